// The PCI function's own power state and PME, through the power-management register (PMCSR)
// of its PCI power-management capability. PASSIVE_LEVEL or DISPATCH_LEVEL; nothing fails.
#pragma once

#include "mp_adapter.h"

// State 0 (D0) or 3 (D3hot); any other state does nothing, as does a chip without a known
// PMCSR (ChipType 1 and above 62). HwAccessLock around DevicePowerState when TakeLock.
VOID HwSetPciPowerState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock);
// TRUE when Width bytes at configuration offset Offset overlap the PMCSR (none on a chip
// without a known PMCSR). Any IRQL.
BOOLEAN HwPciConfigReachesPmcsr(PMP_ADAPTER Adapter, ULONG Offset, ULONG Width);
// TRUE when the function's PMCSR reads D1-D3, whoever put it there: its memory and I/O space
// then answer all ones. FALSE when the register cannot be read or reads all ones (the device
// is gone), and above DISPATCH_LEVEL, where it is not read.
BOOLEAN HwPciFunctionSleeps(PMP_ADAPTER Adapter);
// The power state the function's PMCSR reads (0-3), HW_PCI_FUNCTION_GONE when it reads all
// ones or cannot be read; 0 on a chip without a known PMCSR. PASSIVE_LEVEL or DISPATCH_LEVEL.
constexpr UCHAR HW_PCI_FUNCTION_GONE = 0xFF;
UCHAR HwReadPciPowerState(PMP_ADAPTER Adapter);
// PME status cleared by writing back what was read, twice.
VOID HwClearPmeStatus(PMP_ADAPTER Adapter);
// PME_En remembered in SavedPciPmeEnable on ChipType 7-13.
VOID HwSavePciPmeEnable(PMP_ADAPTER Adapter);
// ChipType 7, 8, 10 and 11 keep their receiver on through a sleep with no descriptor to fill;
// it would still read one for every frame. Their sleep switches bus mastering off in the PCI
// command word until the D0 entry's command write switches it back on.
BOOLEAN HwSleepStopsBusMaster(PMP_ADAPTER Adapter);
VOID HwStopBusMasterForSleep(PMP_ADAPTER Adapter);
