// Combo-chip coordination with the partner PCI function: the calls the chip capability code
// makes.
#pragma once

#include "mp_adapter.h"

// Takes "ComboPerfAdjust" from the chip when its valid bit is set, then writes the value back
// into the chip. Only with ComboActive and a non-zero ComboType.
VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter);

// The second ASPM field of the shared registers := Value (through the chip-side configuration
// accessors with TakeLock). Only with ComboActive.
VOID HwComboSetMode2(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
// The start and D0 sequence with the partner function (PciConfigLock unless the caller holds
// it). Only with ComboActive.
VOID HwComboSyncOnStart(PMP_ADAPTER Adapter, BOOLEAN CallerHoldsLock);
