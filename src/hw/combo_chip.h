// Combo-chip coordination with the partner PCI function: the calls the chip capability code
// makes.
#pragma once

#include "mp_adapter.h"

// Takes "ComboPerfAdjust" from the chip when its valid bit is set, then writes the value back
// into the chip. Only with ComboActive and a non-zero ComboType.
VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter);
// The partner function is told that this function stops: for a system shutdown or low-power
// entry, and for a halt.
VOID HwComboSyncOnStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwComboSyncOnShutdown(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
