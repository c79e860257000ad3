// Combo-chip coordination with the partner PCI function: the calls the chip capability code
// makes.
#pragma once

#include "mp_adapter.h"

// Takes "ComboPerfAdjust" from the chip when its valid bit is set, then writes the value back
// into the chip. Only with ComboActive and a non-zero ComboType.
VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter);

// The partner function is told that this one starts (caller holds what TakeLock names not)
// or stops (system shutdown and low-power entry).
VOID HwComboSyncOnStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwComboSyncOnStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
