// The four switches in the chip-side configuration registers of the combo function through
// which this driver signals the partner function's driver. Each is a read-modify-write of one
// register (nothing is written when the read fails) and does nothing unless ComboActive.
// TakeLock goes to the configuration accessors. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// Flag 1 (the performance request) set; needs a non-zero ComboType.
VOID HwComboSetFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The copy-valid flag of the root-port ASPM copy set.
VOID HwComboSetFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// This driver's active flag := On.
VOID HwComboWriteFlag3(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock);
// The root-port ASPM copy := Mode & 3.
VOID HwComboSetMode(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock);
