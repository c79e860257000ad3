// Energy-efficient Ethernet: the EEE switch per chip group (MAC enables, the PHY's EEE
// registers and the advertisement the partner sees), the MAC-side EEE+ extension, advanced
// EEE with its sub-feature, and the handshake that holds the PHY's microcontroller in patch
// mode while some of those registers change. Each switch holds one sequence lock at a time
// (PhyAccessLock, ExtMacLock or MacOcpLock) when its caller passes take-lock TRUE.

#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_switch_internal.h"

namespace {

// Group is a bit mask over ChipType built from ChipBit and ChipRange, so groups combine with | and
// one call tests them all.
BOOLEAN IsChipIn(PMP_ADAPTER Adapter, uint64_t Group) { return ChipIn(Group, Adapter->ChipType); }

// These three groups do not overlap, so the order of the branches that test them does not matter.
// ChipType 36, 37 and 38 are named separately in the code below; a chip in no branch, such as 44,
// gets no EEE register writes.
constexpr uint64_t EeeFast = ChipRange(26, 32) | ChipBit(60);
// The PHY side of this group goes through the page 5 RAM words and the MMD registers, which chips
// 37 and 38 share.
constexpr uint64_t EeeGigaOld = ChipRange(39, 42) | ChipBit(58);
// These PHYs take the EEE advertisement at page 0xA5D register 16 instead of through an MMD write.
constexpr uint64_t EeeGigaNew = ChipBit(43) | ChipRange(45, 46) | ChipRange(55, 57) | ChipBit(59) |
                                ChipRange(61, 62);

// The EEE advertisement (MMD 7 register 60): bit 1 100BASE-TX, bit 2 1000BASE-T.
constexpr USHORT EeeAdvert100 = 0x0002;
constexpr USHORT EeeAdvert100And1000 = 0x0006;

// The MAC's EEE enables in EXT_MAC word 0x1B0: the low bits on the gigabit chips.
VOID ExtMac1B0(PMP_ADAPTER Adapter, USHORT Clear, USHORT Set, BOOLEAN TakeLock)
{
    // The lock is local to this helper, so ExtMacLock is gone again before the callers take
    // PhyAccessLock. That keeps to one sequence lock at a time.
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x1B0, 2, Clear, Set, TakeLock);
}

// ... the whole word on the fast-Ethernet chips.
VOID PutExtMac1B0(PMP_ADAPTER Adapter, USHORT Value, BOOLEAN TakeLock)
{
    // Nothing is read first: the value passed replaces all 16 bits. Enabling passes 0xED03, which
    // includes the two low bits the gigabit chips use (0x0003), and disabling passes 0.
    PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
    ExtMacPut(Adapter, 0x1B0, 2, Value, TakeLock);
}

// Sets the MAC enable first, where the chip has one here, then the PHY's own EEE bits and the
// advertisement. Every branch leaves the PHY on page 0, which code using the standard registers
// relies on. DisableEeeRegisters takes the same branches and must be kept in step with this one.
VOID EnableEeeRegisters(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (IsChipIn(Adapter, EeeFast)) {
        PutExtMac1B0(Adapter, 0xED03, TakeLock);
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        HwPhySelectPage(Adapter, 4, TakeLock);
        // Inside EeeFast this means chips 26-30; the next test then means 31-32, and the last
        // branch is left with chip 60 alone.
        if (chip <= 30) {
            // Bit 1 of CtrlRegEF picks between two value sets for registers 16 and 25. When it is
            // set they equal those of chip 60 (0x731F and 0x7630); registers 26 and 27 do not
            // depend on it.
            const BOOLEAN alternate = (HwReadReg8(Adapter, CtrlRegEF) & 0x02) != 0;
            HwMdioWriteEx(Adapter, 16, alternate ? 0x731F : 0x711F, TakeLock);
            HwMdioWriteEx(Adapter, 25, alternate ? 0x7630 : 0x7030, TakeLock);
            HwMdioWriteEx(Adapter, 26, 0x1506, TakeLock);
            HwMdioWriteEx(Adapter, 27, 0x0551, TakeLock);
        } else if (chip <= 32) {
            HwMdioWriteEx(Adapter, 16, 0xF31F, TakeLock);
            HwMdioWriteEx(Adapter, 25, 0x7630, TakeLock);
            HwMdioWriteEx(Adapter, 26, 0x1566, TakeLock);
        } else {
            HwMdioWriteEx(Adapter, 16, 0x731F, TakeLock);
            HwMdioWriteEx(Adapter, 25, 0x7630, TakeLock);
            HwMdioWriteEx(Adapter, 26, 0x1506, TakeLock);
        }
        // Register numbers are relative to the selected page, so page 0 must be back before
        // register 0 is written below; on page 4 the same number would reach another register.
        HwPhySelectPage(Adapter, 0, TakeLock);
        PhyMmdWrite(Adapter, 7, 60, EeeAdvert100, TakeLock);
        if (chip <= 30) {
            PhyMmdWrite(Adapter, 3, 21, 0x0002, TakeLock);
        }
        // A forced link takes the new advertisement only through a restart.
        if (Adapter->ForceMode) {
            // 0x1200 in the basic control register is auto-negotiation enable (bit 12) plus
            // restart (bit 9).
            HwMdioWriteEx(Adapter, 0, 0x1200, TakeLock);
        }
    } else if (chip == 36) {
        // Chip 36 has a single PHY bit here, with neither a MAC enable nor an advertisement write.
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        PhyPageModify(Adapter, 5, 1, 0, 0x1000, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
    } else if (chip == 37 || chip == 38 || IsChipIn(Adapter, EeeGigaOld)) {
        // Chips 37 and 38 share the PHY steps below but skip the MAC word. Every EeeGigaOld chip,
        // 58 included, passes this test.
        if (chip >= 39) {
            ExtMac1B0(Adapter, 0, 0x0003, TakeLock);
        }
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        PhyExtPageModify(Adapter, 0x20, 21, 0, 0x0100, TakeLock);
        // PhyRam5Modify is called with page 5 already selected, here and at its other uses in this
        // file, so this select has to stay directly before it.
        HwPhySelectPage(Adapter, 5, TakeLock);
        PhyRam5Modify(Adapter, 0x8B85, 0, 0x2000, TakeLock);
        if (chip <= 38) {
            PhyPagePut(Adapter, 6, 0, 0x5A30, TakeLock);
        }
        HwPhySelectPage(Adapter, 0, TakeLock);
        PhyMmdWrite(Adapter, 7, 60, EeeAdvert100And1000, TakeLock);
    } else if (IsChipIn(Adapter, EeeGigaNew)) {
        ExtMac1B0(Adapter, 0, 0x0003, TakeLock);
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        PhyPageModify(Adapter, 0xA43, 17, 0, 0x0010, TakeLock);
        PhyPagePut(Adapter, 0xA5D, 16, EeeAdvert100And1000, TakeLock);
        // These two extra bits are set only on GigaLiteCapable adapters; DisableEeeRegisters
        // clears them in the opposite order.
        if (Adapter->GigaLiteCapable) {
            PhyPageModify(Adapter, 0xA4A, 17, 0, 0x0200, TakeLock);
            PhyPageModify(Adapter, 0xA42, 20, 0, 0x0080, TakeLock);
        }
        HwPhySelectPage(Adapter, 0, TakeLock);
    }
}

// Undoes EnableEeeRegisters chip group by chip group: the MAC enable goes off first, then the PHY
// bits, and the advertisement is written as 0 so that the partner is no longer offered EEE. Not
// every value returns to zero; some registers get a fixed off value instead.
VOID DisableEeeRegisters(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (IsChipIn(Adapter, EeeFast)) {
        PutExtMac1B0(Adapter, 0, TakeLock);
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        HwPhySelectPage(Adapter, 4, TakeLock);
        // Chips 31 and 32 have their own off value; 26-30 and 60 share the other one.
        HwMdioWriteEx(Adapter, 16, (chip == 31 || chip == 32) ? 0xC07F : 0x401F, TakeLock);
        HwMdioWriteEx(Adapter, 25, 0x7030, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
        PhyMmdWrite(Adapter, 7, 60, 0, TakeLock);
        if (chip <= 30) {
            PhyMmdWrite(Adapter, 3, 21, 0, TakeLock);
        }
    } else if (chip == 36) {
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        // Clears the bit that enabling sets, then writes two page 7 registers that enabling does
        // not touch.
        PhyPageModify(Adapter, 5, 1, 0x1000, 0, TakeLock);
        HwPhySelectPage(Adapter, 7, TakeLock);
        HwMdioWriteEx(Adapter, 30, 0x28, TakeLock);
        HwMdioWriteEx(Adapter, 22, 0xF600, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
    } else if (chip == 37 || chip == 38 || IsChipIn(Adapter, EeeGigaOld)) {
        if (chip >= 39) {
            ExtMac1B0(Adapter, 0x0003, 0, TakeLock);
        }
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        // The RAM word is cleared before the extension page bit, the reverse of the enable order.
        HwPhySelectPage(Adapter, 5, TakeLock);
        PhyRam5Modify(Adapter, 0x8B85, 0x2000, 0, TakeLock);
        PhyExtPageModify(Adapter, 0x20, 21, 0x0100, 0, TakeLock);
        if (chip <= 38) {
            PhyPagePut(Adapter, 6, 0, 0x5A00, TakeLock);
        }
        HwPhySelectPage(Adapter, 0, TakeLock);
        PhyMmdWrite(Adapter, 7, 60, 0, TakeLock);
    } else if (IsChipIn(Adapter, EeeGigaNew)) {
        ExtMac1B0(Adapter, 0x0003, 0, TakeLock);
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        PhyPageModify(Adapter, 0xA43, 17, 0x0010, 0, TakeLock);
        PhyPagePut(Adapter, 0xA5D, 16, 0, TakeLock);
        if (Adapter->GigaLiteCapable) {
            PhyPageModify(Adapter, 0xA42, 20, 0x0080, 0, TakeLock);
            PhyPageModify(Adapter, 0xA4A, 17, 0x0200, 0, TakeLock);
        }
        HwPhySelectPage(Adapter, 0, TakeLock);
    }
}

// MAC side of advanced EEE by style; MAC OCP 0xE052 bit 0 is the idle-entry policy that
// HwOptimize bit 9 keeps off.
VOID AdvancedEeeMacSide(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->AdvancedEeeStyle;
    const BOOLEAN optimize = (Adapter->HwOptimize & (1u << 9)) != 0;
    // Style 1 has one EXT_MAC byte and returns here, so ExtMacLock is released without MacOcpLock
    // ever being taken.
    if (style == 1) {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1EA, On ? 0xFA : 0x00, TakeLock);
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    BOOLEAN setBit0 = FALSE;
    // Bit 0 is set only when switching on with style 2 or 4 and HwOptimize bit 9 clear; every
    // other case clears it. For example, style 2 with HwOptimize 0x200 has the bit cleared even
    // when On is TRUE, and so does style 3.
    if (On && (style == 2 || style == 4)) {
        setBit0 = !optimize;
    }
    MacOcpModify(Adapter, 0xE052, setBit0 ? 0 : 0x0001, setBit0 ? 0x0001 : 0, TakeLock);
    if (On && (style == 2 || style == 3)) {
        // Clears bit 7 and sets bits 4-6, leaving the rest of the word as it was.
        MacOcpModify(Adapter, 0xE056, 0x0080, 0x0070, TakeLock);
    }
}

// The PHY half of the switch. Style 3 has none and returns before the lock is taken; the other
// styles end on page 0.
VOID AdvancedEeePhySide(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->AdvancedEeeStyle;
    if (style == 3) {
        return;
    }
    PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
    if (style == 1 || style == 2) {
        BOOLEAN setBit1 = FALSE;
        if (On) {
            HwPhySelectPage(Adapter, 0xC43, TakeLock);
            // Bit 10 of page 0xC43 register 16 vetoes the setting: when it reads 1, bit 1 below is
            // cleared even though On is TRUE. Switching off needs no such read.
            setBit1 = (HwMdioReadEx(Adapter, 16, TakeLock) & 0x0400) == 0;
        }
        PhyPageModify(Adapter, 0xA42, 22, setBit1 ? 0 : 0x0002, setBit1 ? 0x0002 : 0, TakeLock);
    } else if (style == 4) {
        if (On) {
            // Bit 15 of this register is the one HwPhyReadMcuPatchState tests. With style 4, a
            // repeated enable therefore finds it set and skips the patch handshake.
            PhyPageModify(Adapter, 0xA43, 16, 0, 0x8000, TakeLock);
            // Bits 12-14 become 110b; switching off clears all three.
            PhyPageModify(Adapter, 0xA44, 17, 0x1000, 0x6000, TakeLock);
        } else {
            PhyPageModify(Adapter, 0xA43, 16, 0x8000, 0, TakeLock);
            PhyPageModify(Adapter, 0xA44, 17, 0x7000, 0, TakeLock);
        }
    }
    HwPhySelectPage(Adapter, 0, TakeLock);
}

// Runs the optional patch handshake around the MAC and PHY halves, in that order. Each step takes
// its own lock, so a caller passing TakeLock TRUE must hold none of them, as a spin lock cannot be
// taken twice.
VOID SwitchAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeStyle == 0) {
        return;
    }
    // The PHY's microcontroller must not run its EEE code while the settings change under it.
    BOOLEAN requested = FALSE;
    if (Adapter->AdvancedEeeExtra) {
        const BOOLEAN running = HwPhyReadMcuPatchState(Adapter, TakeLock);
        // The handshake is needed only when the state would change: switching on while not
        // running, or off while running. Otherwise the settings are still written, just without
        // it.
        if (On ? !running : running) {
            (void)HwPhyRequestMcuPatchMode(Adapter, TakeLock);
            // Set even when the PHY did not acknowledge in time, because the request bit is
            // already written and has to be withdrawn below.
            requested = TRUE;
        }
    }
    AdvancedEeeMacSide(Adapter, On, TakeLock);
    AdvancedEeePhySide(Adapter, On, TakeLock);
    if (requested) {
        HwPhyClearPatchRequest(Adapter, TakeLock);
    }
    if (On) {
        FeatureOn(Adapter, FeatureAdvancedEee);
    } else {
        FeatureOff(Adapter, FeatureAdvancedEee);
    }
}

// Chips 37 and 38 keep this setting in PHY RAM words, later ones in the low three bits of
// CtrlReg1B. On any other chip only the feature state changes.
VOID SwitchAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (chip == 37 || chip == 38) {
        PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
        HwPhySelectPage(Adapter, 5, TakeLock);
        if (On) {
            // Register 5 of page 5 takes the RAM address and register 6 the data, so the address
            // must be written first. The word put back at 0x8AC8 comes from SavedCtrlReg18, which
            // must hold its value by then.
            HwMdioWriteEx(Adapter, 5, 0x8AC8, TakeLock);
            HwMdioWriteEx(Adapter, 6, Adapter->SavedCtrlReg18, TakeLock);
            PhyRam5Modify(Adapter, 0x8B82, 0, 0x0010, TakeLock);
        } else {
            HwMdioWriteEx(Adapter, 5, 0x8B82, TakeLock);
            // Read once, before the loop, so both writes carry the same value. The mask 0xFFEF
            // clears just bit 4, the bit that switching on sets.
            const USHORT value = static_cast<USHORT>(HwMdioReadEx(Adapter, 6, TakeLock) & 0xFFEF);
            // The PHY takes this word only when it is written twice.
            for (int i = 0; i < 2; ++i) {
                HwMdioWriteEx(Adapter, 5, 0x8B82, TakeLock);
                HwMdioWriteEx(Adapter, 6, value, TakeLock);
            }
        }
        HwPhySelectPage(Adapter, 0, TakeLock);
    } else if (IsChipIn(Adapter, ChipRange(39, 46) | ChipRange(55, 59) | ChipRange(61, 62))) {
        // A MAC register, changed without any of the sequence locks; TakeLock plays no part on
        // this path.
        Reg8Modify(Adapter, CtrlReg1B, On ? 0 : 0x07, On ? 0x07 : 0);
    }
    if (On) {
        FeatureOn(Adapter, FeatureAdvancedEeeSub);
    } else {
        FeatureOff(Adapter, FeatureAdvancedEeeSub);
    }
}

}  // namespace

// --- EEE (bit 4) --------------------------------------------------------------------------------------

VOID HwEnableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Without the PHY's code patch the EEE registers mean something else.
    if (!Adapter->EeeCapable || !Adapter->PhyPatchLoaded) {
        // HwDisableEee has the same guard, so without the patch neither call touches the registers
        // or the feature state.
        return;
    }
    // The sub-feature goes on before EEE itself, and HwDisableEee takes them down in the opposite
    // order.
    if (Adapter->AdvancedEeeSubfeatureCapable && Adapter->AdvancedEeeSubfeature) {
        HwEnableAdvancedEeeSubfeature(Adapter, TakeLock);
    }
    EnableEeeRegisters(Adapter, TakeLock);
    FeatureOn(Adapter, FeatureEee);
}

VOID HwDisableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->EeeCapable || !Adapter->PhyPatchLoaded) {
        return;
    }
    DisableEeeRegisters(Adapter, TakeLock);
    // Only the capability is tested, not the AdvancedEeeSubfeature setting, so the sub-feature is
    // also switched off when the setting was cleared after it had been enabled.
    if (Adapter->AdvancedEeeSubfeatureCapable) {
        HwDisableAdvancedEeeSubfeature(Adapter, TakeLock);
    }
    FeatureOff(Adapter, FeatureEee);
}

// --- EEE+ (bit 5) -------------------------------------------------------------------------------------

VOID HwEnableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->EeePlusCapable) {
        return;
    }
    {
        // The inner block ends the lock's life before the feature state is updated.
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        if (IsChipIn(Adapter, EeeFast)) {
            // The whole word is written here; 0x4D02 includes bit 1, the only bit the gigabit
            // chips change in 0x1D0.
            ExtMacPut(Adapter, 0x1D0, 2, 0x4D02, TakeLock);
            ExtMacPut(Adapter, 0x1DC, 2, 0x0060, TakeLock);
        } else if (IsChipIn(Adapter, ChipRange(39, 46) | ChipRange(55, 59) | ChipRange(61, 62))) {
            // Only chip 39 needs the word at 0x1DC among these; the others go straight to the
            // enable bit.
            if (Adapter->ChipType == 39) {
                ExtMacPut(Adapter, 0x1DC, 2, 0x0064, TakeLock);
            }
            ExtMacModify(Adapter, 0x1D0, 2, 0, 0x0002, TakeLock);
        }
    }
    FeatureOn(Adapter, FeatureEeePlus);
}

// Takes back the enable in 0x1D0 only, the full word on the fast-Ethernet chips and bit 1 on the
// gigabit ones. The word at 0x1DC keeps its value.
VOID HwDisableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->EeePlusCapable) {
        return;
    }
    {
        PowerSeqLock lock(&Adapter->ExtMacLock, TakeLock);
        if (IsChipIn(Adapter, EeeFast)) {
            ExtMacPut(Adapter, 0x1D0, 2, 0, TakeLock);
        } else if (IsChipIn(Adapter, ChipRange(39, 46) | ChipRange(55, 59) | ChipRange(61, 62))) {
            ExtMacModify(Adapter, 0x1D0, 2, 0x0002, 0, TakeLock);
        }
    }
    FeatureOff(Adapter, FeatureEeePlus);
}

// --- advanced EEE (bit 6) and its sub-feature (bit 24) ----------------------------------------------

VOID HwEnableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { SwitchAdvancedEee(Adapter, TRUE, TakeLock); }
VOID HwDisableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { SwitchAdvancedEee(Adapter, FALSE, TakeLock); }

// Enabling needs both the capability and the setting, while disabling needs just the capability,
// so it can always take the sub-feature down.
VOID HwEnableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeSubfeatureCapable && Adapter->AdvancedEeeSubfeature) {
        SwitchAdvancedEeeSubfeature(Adapter, TRUE, TakeLock);
    }
}

VOID HwDisableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeSubfeatureCapable) {
        SwitchAdvancedEeeSubfeature(Adapter, FALSE, TakeLock);
    }
}

// --- the PHY microcontroller's patch mode -----------------------------------------------------------

// TRUE when the PHY acknowledged the request (page 0xB80 register 16 bit 6) within 1000 reads of
// 100 us. The caller goes on either way.
BOOLEAN HwPhyRequestMcuPatchMode(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // FALSE here means that there was nothing to request, which a caller cannot tell from a
    // timeout.
    if (Adapter->AdvancedEeeStyle == 0) {
        return FALSE;
    }
    PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
    PhyPageModify(Adapter, 0xB82, 16, 0, 0x0010, TakeLock);
    HwPhySelectPage(Adapter, 0, TakeLock);
    HwPhySelectPage(Adapter, 0xB80, TakeLock);
    BOOLEAN granted = FALSE;
    // The delay follows the successful read too, so a grant on the first read still costs 100 us.
    // Without a grant the loop lasts about 100 ms, with PhyAccessLock held throughout when
    // TakeLock is TRUE.
    for (ULONG read = 0; read < 1000 && !granted; ++read) {
        granted = (HwMdioReadEx(Adapter, 16, TakeLock) & 0x0040) != 0;
        NICDelayUs(100);
    }
    HwPhySelectPage(Adapter, 0, TakeLock);
    return granted;
}

// Reads bit 15 of page 0xA43 register 16 and returns to page 0. FALSE also stands for
// AdvancedEeeStyle 0, where the PHY is not read at all.
BOOLEAN HwPhyReadMcuPatchState(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeStyle == 0) {
        return FALSE;
    }
    PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
    HwPhySelectPage(Adapter, 0xA43, TakeLock);
    const BOOLEAN running = (HwMdioReadEx(Adapter, 16, TakeLock) & 0x8000) != 0;
    HwPhySelectPage(Adapter, 0, TakeLock);
    return running;
}

// Withdraws the request by clearing the bit HwPhyRequestMcuPatchMode set. It does not wait for the
// PHY to confirm leaving patch mode.
VOID HwPhyClearPatchRequest(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeStyle == 0) {
        return;
    }
    PowerSeqLock lock(&Adapter->PhyAccessLock, TakeLock);
    PhyPageModify(Adapter, 0xB82, 16, 0x0010, 0, TakeLock);
    HwPhySelectPage(Adapter, 0, TakeLock);
}
