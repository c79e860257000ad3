// Low-power entry and wake-on-LAN arming, with the predicates that decide what may wake the
// system and whether the PHY may go off. PASSIVE_LEVEL or DISPATCH_LEVEL unless stated.
#pragma once

#include "mp_adapter.h"

// The sleep sequence for a D1-D3 request; takes and drops every lock it needs.
VOID HwSetPowerLow(PMP_ADAPTER Adapter);
// Arms the wake sources for sleep; with TakeLock FALSE (a crashing system) it takes no lock.
VOID HwEnableWakeOnLan(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// TRUE when wake-on-LAN from S5 is allowed: power management available and "S5WakeOnLan" 1,
// or 2 with no PnP capability bits but 0x120.
BOOLEAN NICIsS5WolAllowed(PMP_ADAPTER Adapter);
// TRUE when the PHY may be powered off in this sleep.
BOOLEAN NICCanPowerOffAtDx(PMP_ADAPTER Adapter);
#if QXE_NDIS_VERSION < 0x620
// The NDIS 6.0 form: FALSE while a wake source, the management firmware, the ASF channel, an
// allowed Teredo engine or fiber mode needs the PHY. Takes PmLock, ExtMacLock, PmLock in turn.
BOOLEAN NICCanPowerOffAtDx60(PMP_ADAPTER Adapter);
#endif
// TRUE when the shutdown sequence may power the PHY off: never in fiber mode, never while the
// management firmware needs the link, and on a system shutdown only when S5 wake is not
// allowed (PmLock with TakeLock around that test).
BOOLEAN NICCanPowerOffPhy(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Clears the PME status bit of the PCI power-management register.
VOID HwClearPmeStatus(PMP_ADAPTER Adapter);
// TRUE when a wake source is armed (PmMediaWakeFlags or PmWakeUpFlags); takes PmLock.
BOOLEAN NICIsAnyWakeEnabled(PMP_ADAPTER Adapter);
// SavedPciPmeEnable := the PME enable of the configuration space (ChipType 7-13; unchanged on
// other chips and when the read fails).
VOID HwSavePciPmeEnable(PMP_ADAPTER Adapter);
// TRUE when the sleep needs the chip's wake engine (offloads, PC-maker engines, pattern wake
// of the newer wake-frame styles, wake-packet capture).
BOOLEAN NICNeedSleepWakeEngine(PMP_ADAPTER Adapter);
#if QXE_NDIS_VERSION >= 0x620
// The ARP / NS protocol offloads this sleep arms; either of them.
BOOLEAN NICIsArpOffloadActive(PMP_ADAPTER Adapter);
BOOLEAN NICIsNsOffloadActive(PMP_ADAPTER Adapter);
BOOLEAN NICIsProtocolOffloadActive(PMP_ADAPTER Adapter);
#endif
// TRUE when PnpWakeUpEnable asks for pattern wake only and no pattern slot is in use.
BOOLEAN NICWakePatternSlotsEmpty(PMP_ADAPTER Adapter);
// "PnPCapabilities" of the adapter key into PnPCapabilities (0 when absent); PmLock with
// TakeLock. PASSIVE_LEVEL for the registry read.
VOID NICReadPnPCapabilities(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Bit 6 of ChipConfigReg2: the management firmware wants the out-of-band channel.
BOOLEAN HwGetCsr53Bit6(PMP_ADAPTER Adapter);
