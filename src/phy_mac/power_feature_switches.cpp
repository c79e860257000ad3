// Power-saving and wake feature switches: one On and one Off function per feature, each gated by
// the capability field the chip set-up filled in, each recording its feature in FeaturesOnMask.
// Also the switches without a feature bit (wake sources, control bits, the MAC
// microcontroller's patch registers) and the predicates on power feature 0x800000.

#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_features.h"
#include "phy_mac/power_switch_internal.h"

namespace {

BOOLEAN IsChipIn(PMP_ADAPTER Adapter, uint64_t Group) { return ChipIn(Group, Adapter->ChipType); }

constexpr ULONG MacOcpFeature23 = 0xDC20;       // style 1: bit 1
constexpr ULONG MacOcpPhyHeldByMac = 0xDC04;    // bit 9 set: the MAC side has let go of the PHY
constexpr UCHAR CtrlRegF2Feature23 = 0x20;      // style 2: CtrlRegF2 bit 5

// Power feature 0x20000: each step of the engine's stop is acknowledged in EXT_MAC word 0x1AE.
// A chip that never acknowledges is given 200 polls of 50 us per step and then left alone.
VOID WaitWord1AE(PMP_ADAPTER Adapter, USHORT Mask, BOOLEAN WantSet, BOOLEAN TakeLock)
{
    for (ULONG poll = 0; poll < 200; ++poll) {
        const USHORT value = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x1AE, TakeLock);
        if (((value & Mask) != 0) == (WantSet != FALSE)) {
            return;
        }
        NdisStallExecution(50);
    }
}

// The MAC OCP wake-on-link-change word, bit 1 alone.
VOID ModifyLinkChangeWakeBit1(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (Adapter->LinkWakeStyle < 2 || Adapter->LinkWakeStyle > 4) {
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    MacOcpModify(Adapter, 0xE0C6, On ? 0 : 0x0002, On ? 0x0002 : 0, TakeLock);
}

// The eFuse write-enable bits 7-6 by chip: their register, or 0 when the chip has none.
ULONG EfuseWriteEnableRegister(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, ChipRange(21, 25))) return CtrlRegF4;
    if (IsChipIn(Adapter, ChipRange(26, 46) | ChipRange(55, 62))) return CtrlRegF3;
    if (IsChipIn(Adapter, ChipRange(51, 54))) return MacStatusCtrlReg;
    return 0;
}

// GppswStyle 1: the PHY's power-saving switch sits behind an unlock sequence on page 0xBCD.
VOID GppswStyle1(PMP_ADAPTER Adapter, USHORT Setting)
{
    PhyPagePut(Adapter, 0xBCD, 20, 0x5065, TRUE);
    HwMdioWrite(Adapter, 20, 0xD065);
    PhyPagePut(Adapter, 0xBC8, 18, Setting, TRUE);
    PhyPagePut(Adapter, 0xBCD, 20, 0x1065, TRUE);
    HwMdioWrite(Adapter, 20, 0x9065);
    HwMdioWrite(Adapter, 20, 0x1065);
}

}  // namespace

// --- legacy PHY power save (bit 7) ---------------------------------------------------------------

VOID HwEnablePhyPowerSave80Legacy(PMP_ADAPTER Adapter)
{
    if (Adapter->PhyPowerSaveDisallowed) {
        return;
    }
    if (IsChipIn(Adapter, ChipRange(18, 24))) {
        PhyPageModify(Adapter, 0, 17, 0, 0x1000, TRUE);
        HwPhyModify(Adapter, 25, 0, 0x2000, TRUE);
    } else if (Adapter->ChipType == 25) {
        PhyPageModify(Adapter, 0, 17, 0, 0x1000, TRUE);
        PhyPageModify(Adapter, 2, 15, 0, 0x0003, TRUE);
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    FeatureOn(Adapter, FeaturePhyPowerSave80);
}

// Register 17 bit 12 stays set: only the next On call or a PHY reset changes it.
VOID HwDisablePhyPowerSave80Legacy(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, ChipRange(18, 24))) {
        PhyPageModify(Adapter, 0, 25, 0x2000, 0, TRUE);
    } else if (Adapter->ChipType == 25) {
        PhyPageModify(Adapter, 2, 15, 0x0003, 0, TRUE);
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    FeatureOff(Adapter, FeaturePhyPowerSave80);
}

// --- power feature 0x2000 (bit 13) -------------------------------------------------------------

VOID HwEnablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature13Style == 0) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x2FC, 4, 0, 0x4, TakeLock);
    }
    if (Adapter->PowerFeature13Style == 2) {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE01A, 0x0E10, TakeLock);
    }
    FeatureOn(Adapter, Feature2000);
}

VOID HwDisablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature13Style == 0) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x2FC, 4, 0x4, 0, TakeLock);
    }
    FeatureOff(Adapter, Feature2000);
}

// --- MAC timer power save (bit 14) ---------------------------------------------------------------

VOID HwEnableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PowerFeature14Capable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        MacOcpModify(Adapter, 0xE63E, 0x000C, 0x0003, TakeLock);
        HwMacOcpWrite(Adapter, 0xC094, 0x1FFF, TakeLock);
        HwMacOcpWrite(Adapter, 0xC09E, 0x02FF, TakeLock);
    }
    FeatureOn(Adapter, FeatureMacTimer);
}

// The timer is stopped with a pulse of bit 0 while bits 1-3 are held clear.
VOID HwDisableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PowerFeature14Capable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        const USHORT v = HwMacOcpRead(Adapter, 0xE63E, TakeLock);
        HwMacOcpWrite(Adapter, 0xE63E, static_cast<USHORT>(v & 0xFFF1), TakeLock);
        HwMacOcpWrite(Adapter, 0xE63E, static_cast<USHORT>((v & 0xFFF1) | 0x1), TakeLock);
        HwMacOcpWrite(Adapter, 0xE63E, static_cast<USHORT>(v & 0xFFF0), TakeLock);
        HwMacOcpWrite(Adapter, 0xC094, 0, TakeLock);
        HwMacOcpWrite(Adapter, 0xC09E, 0, TakeLock);
    }
    FeatureOff(Adapter, FeatureMacTimer);
}

// --- MAC OCP 0xD400 power save (bit 15) ---------------------------------------------------------

VOID HwEnableMacOcpD400PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        MacOcpModify(Adapter, 0xD400, 0, 0x0001, TakeLock);
    }
    FeatureOn(Adapter, FeatureMacOcpD400);
}

VOID HwDisableMacOcpD400PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        MacOcpModify(Adapter, 0xD400, 0x0001, 0, TakeLock);
    }
    FeatureOff(Adapter, FeatureMacOcpD400);
}

// --- power feature 0x10000 (bit 16) ----------------------------------------------------------------

namespace {
BOOLEAN HasFeature10000Register(PMP_ADAPTER Adapter)
{
    return Adapter->ChipType != 60 && IsChipIn(Adapter, ChipRange(39, 46) | ChipRange(55, 62));
}
}  // namespace

VOID HwEnablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (HasFeature10000Register(Adapter)) {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0xDC, 4, 0, 0x1, TakeLock);
    }
    FeatureOn(Adapter, Feature10000);
}

VOID HwDisablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (HasFeature10000Register(Adapter)) {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0xDC, 4, 0x1, 0, TakeLock);
    }
    FeatureOff(Adapter, Feature10000);
}

// --- power feature 0x20000 (bit 17) ----------------------------------------------------------------

VOID HwEnablePowerFeature20000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PowerFeature20000Capable) {
        return;
    }
    Reg8Modify(Adapter, CtrlReg6E, 0, 0x40);
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x1AE, 0x0403, TakeLock);
    }
    FeatureOn(Adapter, Feature20000);
}

// CtrlReg6E bit 6 stays set: the engine is stopped through its own word.
VOID HwDisablePowerFeature20000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PowerFeature20000Capable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x1AE, 0x0100, TakeLock);
        WaitWord1AE(Adapter, 0x0040, TRUE, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x1AE, 0x0300, TakeLock);
        WaitWord1AE(Adapter, 0x0080, TRUE, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x1AE, 0x0304, TakeLock);
        WaitWord1AE(Adapter, 0x2000, FALSE, TakeLock);
    }
    FeatureOff(Adapter, Feature20000);
}

// --- EXT_MAC word 0x17A bits 3 and 0 (bits 19 and 20); the caller holds ExtMacLock -------------------

VOID HwSetExtMac17ABit3(PMP_ADAPTER Adapter)
{
    if (!Adapter->ExtMac17ABit3Capable) {
        return;
    }
    ExtMacModify(Adapter, 0x17A, 2, 0, 0x0008, TRUE);
    FeatureOn(Adapter, FeatureExtMac17ABit3);
}

VOID HwClearExtMac17ABit3(PMP_ADAPTER Adapter)
{
    if (!Adapter->ExtMac17ABit3Capable) {
        return;
    }
    ExtMacModify(Adapter, 0x17A, 2, 0x0008, 0, TRUE);
    FeatureOff(Adapter, FeatureExtMac17ABit3);
}

VOID HwSetExtMac17ABit0(PMP_ADAPTER Adapter)
{
    if (Adapter->WakeCaptureStyle == 0) {
        return;
    }
    ExtMacModify(Adapter, 0x17A, 2, 0, 0x0001, TRUE);
    FeatureOn(Adapter, FeatureExtMac17ABit0);
}

VOID HwClearExtMac17ABit0(PMP_ADAPTER Adapter)
{
    if (Adapter->WakeCaptureStyle == 0) {
        return;
    }
    ExtMacModify(Adapter, 0x17A, 2, 0x0001, 0, TRUE);
    FeatureOff(Adapter, FeatureExtMac17ABit0);
}

// --- CtrlRegF2 bit 3 (bit 22) -------------------------------------------------------------------------

VOID HwSetCsrF2Bit3(PMP_ADAPTER Adapter)
{
    if (Adapter->RegF2Bit3Capable != 1) {
        return;
    }
    Reg8Modify(Adapter, CtrlRegF2, 0, 0x08);
    FeatureOn(Adapter, FeatureCsrF2Bit3);
}

VOID HwClearCsrF2Bit3(PMP_ADAPTER Adapter)
{
    if (Adapter->RegF2Bit3Capable != 1) {
        return;
    }
    Reg8Modify(Adapter, CtrlRegF2, 0x08, 0);
    FeatureOff(Adapter, FeatureCsrF2Bit3);
}

// --- power feature 0x800000 (bit 23) ----------------------------------------------------------------

VOID HwEnablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->PowerFeature23Style;
    if (style == 0) {
        return;
    }
    if (style == 1) {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        MacOcpModify(Adapter, MacOcpFeature23, 0, 0x0002, TakeLock);
    } else if (style == 2) {
        Reg8Modify(Adapter, CtrlRegF2, 0, CtrlRegF2Feature23);
    }
    FeatureOn(Adapter, Feature800000);
}

// The sleep-time engine needs a moment to hand the PHY back.
VOID HwDisablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->PowerFeature23Style;
    if (style == 0) {
        return;
    }
    if (style == 1) {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        MacOcpModify(Adapter, MacOcpFeature23, 0x0002, 0, TakeLock);
    } else if (style == 2) {
        Reg8Modify(Adapter, CtrlRegF2, CtrlRegF2Feature23, 0);
    }
    NICDelayUs(1000);
    FeatureOff(Adapter, Feature800000);
}

BOOLEAN HwIsFeature23On(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    switch (Adapter->PowerFeature23Style) {
    case 1: return (HwMacOcpRead(Adapter, MacOcpFeature23, TakeLock) & 0x0002) != 0;
    case 2: return (HwReadReg8(Adapter, CtrlRegF2) & CtrlRegF2Feature23) != 0;
    default: return FALSE;
    }
}

BOOLEAN HwIsMacOcpDC04Bit9Clear(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature23Style != 1 && Adapter->PowerFeature23Style != 2) {
        return FALSE;
    }
    return (HwMacOcpRead(Adapter, MacOcpPhyHeldByMac, TakeLock) & 0x0200) == 0;
}

BOOLEAN NICIsFeature23Active(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    return Adapter->PowerFeature23Enabled && Adapter->PowerFeature23Style &&
           HwIsFeature23On(Adapter, TakeLock) && HwIsMacOcpDC04Bit9Clear(Adapter, TakeLock);
}

BOOLEAN HwGetMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable) {
        return FALSE;
    }
    return (HwMacOcpRead(Adapter, 0xD408, TakeLock) & 0x0001) != 0;
}

// --- wake sources --------------------------------------------------------------------------------------

VOID HwEnableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->MagicPacketStyle == 1) {
        HwSetChipConfigBits(Adapter, 3, 0x20);
    } else if (Adapter->MagicPacketStyle == 2) {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0xDC, 4, 0, 0x10000, TakeLock);
    }
}

VOID HwDisableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->MagicPacketStyle == 1) {
        HwClearChipConfigBits(Adapter, 3, 0x20);
    } else if (Adapter->MagicPacketStyle == 2) {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0xDC, 4, 0x10000, 0, TakeLock);
    }
}

VOID HwEnableLinkChangeWakeBit1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    ModifyLinkChangeWakeBit1(Adapter, TRUE, TakeLock);
}

VOID HwEnableLinkChangeWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->LinkWakeStyle;
    if (style < 2 || style > 4) {
        return;
    }
    HwSetChipConfigBits(Adapter, 3, 0x10);
    HwEnableLinkChangeWakeBit1(Adapter, TakeLock);
    if (style == 2) {
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    MacOcpModify(Adapter, 0xE0C6, style == 3 ? 0x000C : 0x002C, 0x0011, TakeLock);
}

// Only bit 1: the other wake-on-link-change bits stay until the next enable or a chip reset.
VOID HwDisableLinkChangeWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    ModifyLinkChangeWakeBit1(Adapter, FALSE, TakeLock);
}

VOID HwEnableAsfFlag(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OobChannelReady) {
        return;
    }
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x0C, 4, 0, 0x2, TakeLock, EXT_MAC_SPACE_OOB);
}

VOID HwDisableAsfFlag(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OobChannelReady) {
        return;
    }
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x0C, 4, 0x2, 0, TakeLock, EXT_MAC_SPACE_OOB);
}

// --- PHY power saving by GppswStyle --------------------------------------------------------------------

VOID HwEnableGPPSW(PMP_ADAPTER Adapter)
{
    if (Adapter->GppswStyle == 1) {
        GppswStyle1(Adapter, 0x00CD);
    } else if (Adapter->GppswStyle == 2) {
        PhyPageModify(Adapter, 0xA44, 17, 0, 0x0080, TRUE);
    } else {
        return;
    }
    HwPhySelectPage(Adapter, 0, TRUE);
}

VOID HwDisableGPPSW(PMP_ADAPTER Adapter)
{
    if (Adapter->GppswStyle == 1) {
        GppswStyle1(Adapter, 0x00ED);
    } else if (Adapter->GppswStyle == 2) {
        PhyPageModify(Adapter, 0xA44, 17, 0x0080, 0, TRUE);
    } else {
        return;
    }
    HwPhySelectPage(Adapter, 0, TRUE);
}

// --- eFuse write enable (the diagnostic eFuse-write requests) ----------------------------------------

// The fuse programming voltage needs 5 ms to settle after the enable.
VOID HwEnableEfuseWrite(PMP_ADAPTER Adapter)
{
    const ULONG reg = EfuseWriteEnableRegister(Adapter);
    if (reg == 0) {
        return;
    }
    Reg8Modify(Adapter, reg, 0, 0xC0);
    for (ULONG i = 0; i < 100; ++i) {
        NdisStallExecution(50);
    }
}

VOID HwDisableEfuseWrite(PMP_ADAPTER Adapter)
{
    const ULONG reg = EfuseWriteEnableRegister(Adapter);
    if (reg != 0) {
        Reg8Modify(Adapter, reg, 0xC0, 0);
    }
}

// --- single control bits ----------------------------------------------------------------------------------

VOID HwSetCsr6EBit0(PMP_ADAPTER Adapter) { Reg8Modify(Adapter, CtrlReg6E, 0, 0x01); }
VOID HwClearCsr6EBit0(PMP_ADAPTER Adapter) { Reg8Modify(Adapter, CtrlReg6E, 0x01, 0); }

VOID HwSetCsrD3Bit6(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, ChipRange(26, 32) | ChipRange(36, 38))) {
        Reg8Modify(Adapter, MacStatusCtrlReg, 0, 0x40);
    }
}

VOID HwClearCsrD3Bit6(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, ChipRange(26, 32) | ChipRange(36, 38))) {
        Reg8Modify(Adapter, MacStatusCtrlReg, 0x40, 0);
    }
}

VOID HwSetCsrD3Bit7(PMP_ADAPTER Adapter)
{
    if (Adapter->OffloadUsesCsrD3Bit7 == 1 && Adapter->OffloadCsrD3Bit7Hold != 1) {
        Reg8Modify(Adapter, MacStatusCtrlReg, 0, 0x80);
    }
}

VOID HwClearCsrD3Bit7(PMP_ADAPTER Adapter)
{
    if (Adapter->OffloadUsesCsrD3Bit7 == 1) {
        Reg8Modify(Adapter, MacStatusCtrlReg, 0x80, 0);
    }
}

VOID HwSetCsr6FBit7(PMP_ADAPTER Adapter)
{
    if (Adapter->IsPciExpress) {
        Reg8Modify(Adapter, CtrlReg6F, 0, 0x80);
    }
}

VOID HwSetCsr6FBit6(PMP_ADAPTER Adapter)
{
    if (Adapter->IsPciExpress) {
        Reg8Modify(Adapter, CtrlReg6F, 0, 0x40);
    }
}

VOID HwClearCsr6FBit7(PMP_ADAPTER Adapter)
{
    if (Adapter->IsPciExpress) {
        Reg8Modify(Adapter, CtrlReg6F, 0x80, 0);
    }
}

VOID HwSetExtMac1ABHighBits(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!IsChipIn(Adapter, ChipRange(43, 46) | ChipRange(55, 57) | ChipRange(61, 62))) {
        return;
    }
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x1AB, 1, 0, 0xFC, TakeLock);
}

VOID HwKeepExtMac1ABLowBits(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!IsChipIn(Adapter, ChipRange(43, 46) | ChipRange(55, 57))) {
        return;
    }
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x1AB, 1, 0xFC, 0, TakeLock);
}

VOID HwSetControlWordBit6(PMP_ADAPTER Adapter)
{
    HwWriteReg16(Adapter, ControlWordReg, static_cast<USHORT>(HwReadReg16(Adapter, ControlWordReg) | 0x0040));
}

// The run-time and sleep-time patches of the MAC microcontroller live behind these registers:
// the breakpoints go first so that no breakpoint fires into code that is being replaced, and
// the switch is turned off only after the microcontroller has had time to leave the patch.
VOID HwClearMacOcpFC26Block(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HwDisableAspmClkReq(Adapter);
    if (!IsChipIn(Adapter, ChipGroupMacMcuPatch)) {
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    for (ULONG address = 0xFC28; address <= 0xFC36; address += 2) {
        HwMacOcpWrite(Adapter, address, 0, TakeLock);
    }
    NICDelayUs(3000);
    HwMacOcpWrite(Adapter, 0xFC26, 0, TakeLock);
}

VOID HwClearInterruptTimers(PMP_ADAPTER Adapter)
{
    HwWriteReg32(Adapter, InterruptTimerReg, 0);
    if (Adapter->MaxRssQueues >= 2) {
        HwWriteReg32(Adapter, InterruptTimerReg1, 0);
    }
    if (Adapter->MaxRssQueues >= 4) {
        HwWriteReg32(Adapter, InterruptTimerReg2, 0);
        HwWriteReg32(Adapter, InterruptTimerReg3, 0);
    }
}
