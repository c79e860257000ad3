// Low-power entry: the predicates the MAC configuration asks.
#pragma once

#include "mp_adapter.h"

// TRUE when wake-on-LAN from S5 is allowed: power management available and "S5WakeOnLan" 1,
// or 2 with no PnP capability bits but 0x120.
BOOLEAN NICIsS5WolAllowed(PMP_ADAPTER Adapter);
// TRUE when the shutdown sequence may power the PHY off: never in fiber mode, never while the
// management firmware needs the link, and on a system shutdown only when S5 wake is not
// allowed (PmLock with TakeLock around that test).
BOOLEAN NICCanPowerOffPhy(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Arms the wake sources for sleep; with TakeLock FALSE (a crashing system) it takes no lock.
VOID HwEnableWakeOnLan(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Clears the PME status bit of the PCI power-management register.
VOID HwClearPmeStatus(PMP_ADAPTER Adapter);
// TRUE when a wake source is armed (PmMediaWakeFlags or PmWakeUpFlags); takes PmLock.
BOOLEAN NICIsAnyWakeEnabled(PMP_ADAPTER Adapter);
// SavedPciPmeEnable := the PME enable of the configuration space (ChipType 7-13; unchanged on
// other chips and when the read fails).
VOID HwSavePciPmeEnable(PMP_ADAPTER Adapter);
// Bit 6 of ChipConfigReg2: the management firmware wants the out-of-band channel.
BOOLEAN HwGetCsr53Bit6(PMP_ADAPTER Adapter);
