// The MAC side of L1: its power save with LTR and OBFF (feature bits 10 and 11), the L1 timing
// registers by L1Style, the L1 enable, power feature 0x1000 (bit 12), and the L1 settings the
// fast-Ethernet chips 23-25 and 35 drop while the link is down.

#include "hw/combo_chip.h"
#include "miniport/data_path_services.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_switch_internal.h"

namespace {

// The MAC's L1 control word: bit 0 LTR, bit 1 OBFF.
ULONG MacL1Register(PMP_ADAPTER Adapter)
{
    // ChipType 31 and 32 keep this word at another address. The enable and the disable both ask
    // here, so the word that was set is also the one that gets cleared.
    return (Adapter->ChipType == 31 || Adapter->ChipType == 32) ? 0x00C0 : 0x03F2;
}

BOOLEAN LtrAndStyle3Or6(PMP_ADAPTER Adapter)
{
    return (Adapter->L1Style == 3 || Adapter->L1Style == 6) && Adapter->LtrCapable;
}

// Configuration byte 0x99 (LTR and OBFF enables of Device Control 2), outside any sequence
// lock: the byte access may take PciConfigLock itself.
VOID WriteLtrObff(PMP_ADAPTER Adapter, UCHAR Value, BOOLEAN TakeLock)
{
    if (Adapter->LtrObffPresent) {
        HwPciConfigWriteByte(Adapter, 0x99, Value, TakeLock);
    }
}

// Runs one step while the scoped lock lives. The wrappers below give every ASPM and CLKREQ step
// the same one-argument form, so it can be passed as Step.
VOID UnderAccessLock(PMP_ADAPTER Adapter, BOOLEAN TakeLock, VOID (*Step)(PMP_ADAPTER))
{
    PowerSeqLock lock(&Adapter->HwAccessLock, TakeLock);
    Step(Adapter);
}

VOID AspmOff(PMP_ADAPTER Adapter) { HwDisableAspm(Adapter); }
// ASPM comes back with the bits held in AspmState, not with what Link Control contained before
// AspmOff.
VOID AspmOn(PMP_ADAPTER Adapter) { HwEnableAspm(Adapter, Adapter->AspmState); }
VOID ClkReqOff(PMP_ADAPTER Adapter) { HwSetClkReq(Adapter, FALSE); }
VOID ClkReqOn(PMP_ADAPTER Adapter) { HwSetClkReq(Adapter, TRUE); }

// PCIe-PHY register 0x19 bits 1, 3, 5 and 6 of ChipType 23-24.
VOID EphyReg19(PMP_ADAPTER Adapter, BOOLEAN Set, BOOLEAN TakeLock)
{
    // One lock scope spans the read and the write, so no other holder of EphyLock can change
    // register 0x19 between them.
    PowerSeqLock lock(&Adapter->EphyLock, TakeLock);
    const USHORT value = HwEphyRead(Adapter, 0x19, TakeLock);
    HwEphyWriteEx(Adapter, 0x19, static_cast<USHORT>(Set ? (value | 0x006A) : (value & ~0x006A)), TakeLock);
}

}  // namespace

// --- MAC L1 power save (bits 10 and 11) -------------------------------------------------------------

VOID HwEnableMacL1PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->L1Style == 0) {
        return;
    }
    // A capability alone is not enough: HwOption bit 31 vetoes OBFF and bit 30 vetoes LTR.
    const BOOLEAN obff = Adapter->ObffCapable && !(Adapter->HwOption & (1u << 31));
    const BOOLEAN ltr = Adapter->LtrCapable && !(Adapter->HwOption & (1u << 30));
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        // Both bits are cleared before the wanted ones are set, so a vetoed function is also
        // switched off. With LTR allowed and OBFF vetoed, low bits of 3 become 1.
        ExtMacModify(Adapter, MacL1Register(Adapter), 2, 0x0003, (obff ? 0x0002 : 0) | (ltr ? 0x0001 : 0),
                     TakeLock);
    }
    if (obff) {
        FeatureOn(Adapter, FeatureMacL1Obff);
    }
    if (ltr) {
        FeatureOn(Adapter, FeatureMacL1Ltr);
    }
    // Comes after the ExtMacLock scope has closed, because this access may take PciConfigLock
    // itself.
    WriteLtrObff(Adapter, Adapter->LtrObffState, TakeLock);
}

// On ChipType 59 the partner function may still want OBFF: while it is active the OBFF enable
// stays and the partner is told through EXT_MAC byte 0x5C2.
VOID HwDisableMacL1PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->L1Style == 0) {
        return;
    }
    BOOLEAN keepObff = FALSE;
    // The partner is consulted by L1Style 3, not by chip number. Its flag is read between
    // handshake start and stop, all under PciConfigLock.
    if (Adapter->L1Style == 3) {
        PowerSeqLock pci(&Adapter->PciConfigLock, TakeLock);
        HwPcieExtHandshakeStart(Adapter, TakeLock);
        if (HwComboGetFlag3Status(Adapter, TakeLock)) {
            if (Adapter->LtrCapable) {
                // Under PciConfigLock: no second sequence lock, so the access takes none.
                ExtMacModify(Adapter, 0x05C2, 1, 0, 0x02, FALSE);
            }
            // Set whether or not LTR is present; LtrCapable decides only if the partner is told.
            keepObff = TRUE;
        }
        HwPcieExtHandshakeStop(Adapter, TakeLock);
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        // The clear mask spares bit 1 for the partner: a word ending in 3 ends in 2 with keepObff
        // and in 0 without it.
        ExtMacModify(Adapter, MacL1Register(Adapter), 2, keepObff ? 0x0001 : 0x0003, 0, TakeLock);
    }
    WriteLtrObff(Adapter, 0, TakeLock);
    // Both feature bits go off even when keepObff left the OBFF enable set, so FeatureMacL1Obff
    // does not show that case.
    FeatureOff(Adapter, FeatureMacL1Obff | FeatureMacL1Ltr);
}

VOID HwSetupL1Parameters(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->L1Style;
    if (style == 0) {
        return;
    }
    // Style 5 skips this block and gets only its own registers further down.
    if (style != 5) {
        {
            PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
            if (style == 3 && Adapter->LtrCapable) {
                // Takes back the notice that HwDisableMacL1PowerSave leaves for the partner in bit
                // 1 of this byte.
                ExtMacModify(Adapter, 0x05C2, 1, 0x02, 0, TakeLock);
            }
            // Replaces only the high byte: 0x1203 would become 0xE603. The low byte holds the LTR
            // and OBFF enables, which must survive here.
            ExtMacModify(Adapter, 0x03F2, 2, 0xFF00, 0xE600, TakeLock);
            ExtMacModify(Adapter, 0x03F5, 1, 0, 0xC0, TakeLock);
            if (style == 3) {
                ExtMacPut(Adapter, 0x05C0, 1, 0xFA, TakeLock);
            }
            if (LtrAndStyle3Or6(Adapter)) {
                ExtMacModify(Adapter, 0x05C8, 1, 0, 0x01, TakeLock);
            }
        }
        // ExtMacLock was released at the end of the inner scope, so the two sequence locks are not
        // held together.
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE02C, 0x1880, TakeLock);
        HwMacOcpWrite(Adapter, 0xE02E, 0x4880, TakeLock);
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        struct TIMING {
            USHORT Address;
            USHORT Value;
        };
        // Styles 2 and 5 have their own tables and all other non-zero styles share the last one.
        // That one differs from style 2 only at 0x2E8 and 0x2EA.
        if (style == 2) {
            const TIMING timing[] = {{0x2E8, 0x883C}, {0x2EA, 0x8C12}, {0x2EC, 0x9003},
                                     {0x2E2, 0x883C}, {0x2E4, 0x8C12}, {0x2E6, 0x9003}};
            for (const TIMING& t : timing) ExtMacPut(Adapter, t.Address, 2, t.Value, TakeLock);
        } else if (style == 5) {
            ExtMacModify(Adapter, 0x0C0, 2, 0, 0x000C, TakeLock);
            const TIMING timing[] = {{0x0C8, 0x8C12}, {0x0CA, 0x9003}, {0x0CC, 0x9003}, {0x0CE, 0x9003}};
            for (const TIMING& t : timing) ExtMacPut(Adapter, t.Address, 2, t.Value, TakeLock);
        } else {
            const TIMING timing[] = {{0x2E8, 0x9003}, {0x2EA, 0x9003}, {0x2EC, 0x9003},
                                     {0x2E2, 0x883C}, {0x2E4, 0x8C12}, {0x2E6, 0x9003}};
            for (const TIMING& t : timing) ExtMacPut(Adapter, t.Address, 2, t.Value, TakeLock);
            // Style 6 shares the timings above but leaves bit 14 of 0x3FA alone.
            if (style != 6) {
                ExtMacModify(Adapter, 0x3FA, 2, 0, 0x4000, TakeLock);
            }
        }
    }
    if (LtrAndStyle3Or6(Adapter)) {
        Reg8Modify(Adapter, CtrlRegB6, 0, 0x01);
    }
    // Last on purpose: the timing registers are filled before the LTR and OBFF enables go on. No
    // lock of this function is still held, so the call can take its own.
    HwEnableMacL1PowerSave(Adapter, TakeLock);
}

VOID HwEnableL1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // All three conditions are needed; otherwise no register is touched.
    if (Adapter->L1Style == 0 || !Adapter->LtrCapable || !Adapter->L1PowerSaveCapable) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    if (chip == 31 || chip == 32) {
        ExtMacModify(Adapter, 0x0C7, 1, 0, 0x80, TakeLock);
    } else if (chip == 61 || chip == 62) {
        ExtMacModify(Adapter, 0x1EA, 1, 0, 0x01, TakeLock);
    } else {
        const BOOLEAN timed = ChipIn(ChipRange(43, 44) | ChipBit(55), chip);
        // The dword is written before the enable bit in 0x3F8, so L1 does not start with an old
        // value. ChipType 43, 44 and 55 get 0x083C083C, other chips on this branch 0.
        ExtMacPut(Adapter, 0x3FC, 4, timed ? 0x083C083C : 0, TakeLock);
        ExtMacModify(Adapter, 0x3F8, 1, 0, 0x01, TakeLock);
    }
}

// --- power feature 0x1000 (bit 12) ----------------------------------------------------------------

VOID HwEnablePowerFeature1000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->PowerFeature12Style;
    if (style == 0) {
        return;
    }
    // Selects the second set of values: bit 2 of 0x1E2 cleared instead of set, and 10 instead of
    // 100 in 0x1E9 for style 2. HwDisablePowerFeature1000 writes these same values.
    const BOOLEAN alternate = (Adapter->HwOptionV2 & (1u << 2)) != 0;
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        if (Adapter->ChipType == 46 || Adapter->ChipType == 57) {
            ExtMacModify(Adapter, 0x1E8, 2, 0xFF00, 0x6400, TakeLock);
            ExtMacModify(Adapter, 0x1E4, 2, 0xFF00, 0, TakeLock);
        }
        // The clear and set masks swap with the option, so bit 2 ends in a defined state whatever
        // it was before.
        ExtMacModify(Adapter, 0x1E2, 1, alternate ? 0x04 : 0, alternate ? 0 : 0x04, TakeLock);
        if (style == 2) {
            ExtMacPut(Adapter, 0x1E9, 1, alternate ? 10 : 100, TakeLock);
        }
    }
    {
        PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE094, 0, TakeLock);
    }
    // Recorded as on with either set of values.
    FeatureOn(Adapter, Feature1000);
}

VOID HwDisablePowerFeature1000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->PowerFeature12Style;
    if (style == 0) {
        return;
    }
    {
        // Only 0x1E2 bit 2 and, for style 2, byte 0x1E9 are changed. MAC OCP 0xE094 and word 0x1E4
        // keep what the enable wrote.
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x1E2, 1, 0x04, 0, TakeLock);
        if (style == 2) {
            ExtMacPut(Adapter, 0x1E9, 1, 10, TakeLock);
        }
    }
    FeatureOff(Adapter, Feature1000);
}

VOID HwEnablePowerFeature1000IfSet(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // PowerFeature1000Wanted is tested only here; a direct call of HwEnablePowerFeature1000
    // ignores it.
    if (Adapter->PowerFeature12Style != 0 && Adapter->PowerFeature1000Wanted) {
        HwEnablePowerFeature1000(Adapter, TakeLock);
    }
}

VOID HwClearMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable) {
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    MacOcpModify(Adapter, 0xD408, 0x0001, 0, TakeLock);
}

// --- L1 settings of ChipType 23-25 and 35 -----------------------------------------------------------

VOID HwDisableL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->L1SettingsRestore) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    // The L1Restore flags select which parts are dropped, and HwRestoreL1Settings tests the same
    // flags, so both touch the same parts. ASPM goes first, before the settings beneath it change.
    if (Adapter->L1RestoreAspm) {
        UnderAccessLock(Adapter, TakeLock, AspmOff);
    }
    if (Adapter->L1RestoreClkReq) {
        UnderAccessLock(Adapter, TakeLock, ClkReqOff);
    }
    if (Adapter->L1RestoreCsr6E) {
        // The sense is inverted: this bit is set while the L1 settings are dropped and cleared on
        // restore. CtrlRegF3, CtrlRegF4 and the ChipType 25 configuration bit work the same way.
        Reg8Modify(Adapter, CtrlReg6E, 0, 0x01);
    }
    if (chip == 35 && Adapter->ChipSubVariant == 1) {
        Reg8Modify(Adapter, CtrlRegF3, 0, 0x08);
    }
    if (chip == 23 || chip == 24) {
        EphyReg19(Adapter, FALSE, TakeLock);
        Reg8Modify(Adapter, CtrlRegF4, 0, 0x10);
    }
    if (chip == 25) {
        HwSetChipConfigBits(Adapter, 4, 0x02);
    }
    Adapter->L1SettingsDisabled = 1;
}

VOID HwRestoreL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // L1SettingsDisabled is not consulted, so a call without an earlier disable simply writes the
    // restored values again.
    if (!Adapter->L1SettingsRestore) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    // The steps run in the reverse order of HwDisableL1Settings: chip-specific bits first, then
    // CtrlReg6E, CLKREQ and ASPM.
    if (chip == 35 && Adapter->ChipSubVariant == 1) {
        Reg8Modify(Adapter, CtrlRegF3, 0x08, 0);
    }
    if (chip == 23 || chip == 24) {
        Reg8Modify(Adapter, CtrlRegF4, 0x10, 0);
        EphyReg19(Adapter, TRUE, TakeLock);
    }
    if (chip == 25) {
        HwClearChipConfigBits(Adapter, 4, 0x02);
    }
    if (Adapter->L1RestoreCsr6E) {
        Reg8Modify(Adapter, CtrlReg6E, 0x01, 0);
    }
    if (Adapter->L1RestoreClkReq) {
        UnderAccessLock(Adapter, TakeLock, ClkReqOn);
    }
    // ASPM returns last, once the settings it goes with are back in place.
    if (Adapter->L1RestoreAspm) {
        UnderAccessLock(Adapter, TakeLock, AspmOn);
    }
    Adapter->L1SettingsDisabled = 0;
}
