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
// MAC-side L1 power save off (non-zero L1Style); power feature 0x1000 off (PowerFeature12Style).
VOID HwDisableMacL1PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature1000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Power feature 0x1000 on (PowerFeature12Style); its register lock with TakeLock.
VOID HwEnablePowerFeature1000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Chip-side dword 0x710 bits 12-15 := Value on ChipType 43-44 and 61-62; PciConfigLock with
// TakeLock.
VOID HwPcieSetReg710Nibble(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
// Undoes the L1 settings of ChipType 23-25 and 35 (with L1SettingsRestore).
VOID HwRestoreL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- the rest of the link-power operations ---------------------------------------------------
// ASPM bits of the NIC's Link Control (0 on a PCI chip or when the read fails), and whether
// CLKREQ is on.
UCHAR HwGetAspm(PMP_ADAPTER Adapter);
BOOLEAN NICIsClkReqEnabled(PMP_ADAPTER Adapter);
// ASPM off (ChipType 53-54 also CLKREQ off).
VOID HwDisableAspm(PMP_ADAPTER Adapter);
// ChipConfigReg5 bit 0 / ChipConfigReg2 bit 7 cleared. Feature bits 0 and 1.
VOID HwClearChipConfig5Aspm(PMP_ADAPTER Adapter);
VOID HwClearChipConfig2ClkReq(PMP_ADAPTER Adapter);
// Both clears (ASPM first) / both sets.
VOID HwDisableAspmClkReq(PMP_ADAPTER Adapter);
VOID HwEnableAspmClkReq(PMP_ADAPTER Adapter);
// The root port's ASPM bits, through the partner handshake on a combo chip. Feature bit 18.
// The caller holds HwAccessLock (and PciConfigLock on a combo chip).
VOID HwDisableRootPortAspm(PMP_ADAPTER Adapter);
VOID HwEnableRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value);
// MAC-side L1 power save with LTR and OBFF (L1Style non-zero). Feature bits 10 and 11.
VOID HwEnableMacL1PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The L1 enable (L1Style, LtrCapable and L1PowerSaveCapable); ExtMacLock when TakeLock.
VOID HwEnableL1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC OCP 0xD408 bit 0 cleared (OcpD400FeatureCapable).
VOID HwClearMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The link-down L1 settings of ChipType 23-25 and 35; sets L1SettingsDisabled.
VOID HwDisableL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Chip-side link registers (PciConfigLock when TakeLock; nothing is written after a failed
// read): L1/L0s entry latency (0x70C bits 24-29), maximum read request (Device Control bits
// 12-14), the nibble of 0x710 bits 12-15 (ChipType 43-44, 61-62).
VOID HwPcieSetL1L0sLatency(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
VOID HwPcieSetMaxReadRequest(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
// Start-up (PASSIVE_LEVEL): the link-down power options, the ASPM and CLKREQ state with the
// registry, and the root port search.
VOID HwInitLinkDownPowerOptions(PMP_ADAPTER Adapter);
VOID HwInitAspmClkReq(PMP_ADAPTER Adapter);
BOOLEAN NICFindParentBridge(PMP_ADAPTER Adapter);
// The watchdog's refresh: newly enabled ASPM, CLKREQ or root-port ASPM is taken over.
VOID NICRefreshLinkPowerState(PMP_ADAPTER Adapter);
