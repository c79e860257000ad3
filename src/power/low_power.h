// Low-power entry: the predicates the MAC configuration asks.
#pragma once

#include "mp_adapter.h"

// TRUE when wake-on-LAN from S5 is allowed: power management available and "S5WakeOnLan" 1,
// or 2 with no PnP capability bits but 0x120.
BOOLEAN NICIsS5WolAllowed(PMP_ADAPTER Adapter);
// TRUE when a wake source is armed (PmMediaWakeFlags or PmWakeUpFlags); takes PmLock.
BOOLEAN NICIsAnyWakeEnabled(PMP_ADAPTER Adapter);
// SavedPciPmeEnable := the PME enable of the configuration space (ChipType 7-13; unchanged on
// other chips and when the read fails).
VOID HwSavePciPmeEnable(PMP_ADAPTER Adapter);
// Bit 6 of ChipConfigReg2: the management firmware wants the out-of-band channel.
BOOLEAN HwGetCsr53Bit6(PMP_ADAPTER Adapter);
