// PCI Express link power management: the calls the chip capability code makes.
#pragma once

#include "mp_adapter.h"

// ASPM bits of the NIC's Link Control (configuration byte 0x80) := Value; writes are skipped
// while HwParaMask blocks configuration writes. ChipType 53-54 also switch CLKREQ on.
VOID HwEnableAspm(PMP_ADAPTER Adapter, UCHAR Value);
// Clock power management (Link Control bit 8, configuration byte 0x81 bit 0) on or off.
VOID HwSetClkReq(PMP_ADAPTER Adapter, BOOLEAN On);
// Recomputes the link-power flags from AspmState, ClkReqState and the chip.
VOID NICDeriveLinkPowerFlags(PMP_ADAPTER Adapter);

// --- the switches the MAC and PHY set-up call ----------------------------------------------
// No result; the chip-configuration switches act only with AspmControlEnabled.

// ChipConfigReg5 bit 0 set (unless HwOption bit 21). Feature bit 0.
VOID HwSetChipConfig5Aspm(PMP_ADAPTER Adapter);
// ChipConfigReg2 bit 7 set (unless HwOption bit 22). Feature bit 1.
VOID HwSetChipConfig2ClkReq(PMP_ADAPTER Adapter);
// CtrlRegF1 bit 7 set / cleared. Feature bit 2.
VOID HwSetCsrF1Bit7(PMP_ADAPTER Adapter);
VOID HwClearCsrF1Bit7(PMP_ADAPTER Adapter);
// CtrlRegD0 bit 6 (and CtrlRegF2 bit 6 on the newer chips) set / cleared. Feature bit 3.
VOID HwSetCsrD0Bit6(PMP_ADAPTER Adapter);
VOID HwClearCsrD0Bit6(PMP_ADAPTER Adapter);
// L1 timing registers by L1Style, then the MAC-side L1 power save (ExtMacLock, MacOcpLock
// when TakeLock).
VOID HwSetupL1Parameters(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Power feature 0x1000 on when PowerFeature12Style is set and PowerFeature1000Wanted.
VOID HwEnablePowerFeature1000IfSet(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Undoes the L1 settings of ChipType 23-25 and 35 (with L1SettingsRestore).
VOID HwRestoreL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC-side L1 power save off (non-zero L1Style); power feature 0x1000 off (PowerFeature12Style).
VOID HwDisableMacL1PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature1000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
