// PCI configuration adjustments at start-up, the chip timer of two PCI chips, the PCIe-PHY
// tweaks of the L1 settings and the PME enable by wake state. Configuration writes through the
// bus interface are skipped while HwParaMask bit 3 blocks them. PASSIVE_LEVEL or
// DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// Latency timer, cache line size, Device Control 2, the chip-side registers 0xF108, 0xF088 and
// 0xF0B0, L1/L0s latency and maximum read request. PciConfigLock around the chip-window steps
// with TakeLock.
VOID HwPciConfigQuirksAtInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// CtrlReg7C on ChipType 5 and 6.
VOID HwSetPciTimerReg(PMP_ADAPTER Adapter);
// PME enable put back on ChipType 7-13 when it was remembered (SavedPciPmeEnable).
VOID HwRestorePciPmeEnable(PMP_ADAPTER Adapter);
// On the return to D0: the PME status cleared on ChipType 2-6, the PME enable put back on 7-13.
VOID HwEnablePciPme(PMP_ADAPTER Adapter);
// Before sleep: PME enabled, remembered or cleared by whether a wake source is armed; CLKREQ
// off (HwAccessLock) when none is and CheckClkReqBeforePllDown is set.
VOID HwSetPmeByState(PMP_ADAPTER Adapter);
// The PCIe-PHY adjustment that goes with the L1 settings (only with L1SettingsRestore).
VOID HwEphyTweakByChip(PMP_ADAPTER Adapter);
