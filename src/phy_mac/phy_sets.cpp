// The per-chip PHY and PCIe-PHY parameter sets (see phy_sets.h for the operation format).

#include "phy_mac/phy_sets.h"
#include "hw_access.h"

namespace {

using namespace phyop;

// Conditions inside a list must not reach past its end.
template <size_t N>
constexpr bool SkipsInRange(const PHY_OP (&ops)[N])
{
    // The index runs over steps, not register numbers: a condition at i guards the steps i+1 to
    // i+Reg, because its Reg field holds a step count.
    for (size_t i = 0; i < N; ++i) {
        if (ops[i].Kind == PhyOpIf && i + ops[i].Reg >= N) {
            // The last guarded step has index i + Reg, which must stay below N. In Chip60 (N = 2)
            // the condition at 0 guards 1 step, and 0 + 1 < 2 passes; a count of 2 would give 2 >=
            // 2 and stop the build.
            return false;
        }
    }
    return true;
}

// The length comes from the array type, so adding a step to a list needs no count changed
// elsewhere. The result holds a pointer to the array and not a copy, so the array must have static
// storage, as the namespace constants here do.
template <size_t N>
constexpr PHY_OP_LIST List(const PHY_OP (&ops)[N])
{
    return {ops, static_cast<ULONG>(N)};
}

// --- PHY sets ---------------------------------------------------------------------------------

// The common ending of the first PCI gigabit parts.
#define QXE_PHY_ENDING_2 Page(1), Wr(16, 0xF41B), Wr(20, 0xFB54), Wr(24, 0xF5C7)

// A Maker step names a whole block but takes one place in the list, which is why a condition in
// front of it has the count 1.
constexpr PHY_OP Chip2To3[] = {
    MacOr8(CtrlReg82, 0x01),
    Maker(MakerChip2To3Base),
    If(PhyCondGigaTuneSpeed, 1), Maker(MakerChip2To3Giga),
    QXE_PHY_ENDING_2, Page(0),
};

// Register 25 is written on page 0, between two visits to page 1, so the page steps around it
// cannot be merged. The shared ending selects page 1 again for itself.
constexpr PHY_OP Chip4[] = {
    Maker(MakerChip4Base),
    If(PhyCondGigaTuneSpeed, 1), Maker(MakerChip4Giga),
    Page(1), Wr(16, 0xF41B), Page(0), Wr(25, 0x8C00),
    QXE_PHY_ENDING_2, Page(0),
};

// The subsystem condition guards its two page switches along with the write, so a board that does
// not match simply stays on page 0. On a match register 16 of page 1 goes from 0xF41B to 0xF01B,
// which drops bit 10; this must follow the shared ending, or that would put 0xF41B back.
#define QXE_PHY_ENDING_5 \
    QXE_PHY_ENDING_2, Wr(23, 0x0CC0), Page(0), \
    If(PhyCondSubsystem1458E000, 3), Page(1), Wr(16, 0xF01B), Page(0)

constexpr PHY_OP Chip5[] = {
    Maker(MakerChip5Base),
    If(PhyCondGigaTuneSpeed, 1), Maker(MakerChip5Giga),
    QXE_PHY_ENDING_5,
};

// The extra block is outside the gigabit condition and runs for every speed setting, after the
// gigabit block and before the ending.
constexpr PHY_OP Chip6[] = {
    Maker(MakerChip6Base),
    If(PhyCondGigaTuneSpeed, 1), Maker(MakerChip6Giga),
    Maker(MakerChip6Extra),
    QXE_PHY_ENDING_5,
};

// The format has no "else", so a choice is written as two opposite conditions with one step each.
// Exactly one of the two blocks applies, provided TCR reads the same both times.
constexpr PHY_OP Chip7[] = {
    If(PhyCondTcrVersionA, 1), Maker(MakerChip7VersionA),
    If(PhyCondNotTcrVersionA, 1), Maker(MakerChip7VersionB),
    Page(0), Wr(13, 0xF8A0),
};

constexpr PHY_OP Chip8To11[] = {Page(1), Wr(11, 0x94B0), Page(3), Wr(18, 0x6096), Page(0)};

constexpr PHY_OP Chip12To13[] = {Page(0), Set(17, 0x1000)};

// Register 23 is written between the base and the optional blocks, so a later block that touches
// it has the last word. The power-save and closing blocks depend on separate settings and may both
// run, one of them, or neither.
constexpr PHY_OP Chip14To17[] = {
    Maker(MakerChip14To17Base),
    Page(1), Wr(23, 0x0CC0),
    If(PhyCondPowerSaveAllowed, 1), Maker(MakerChip14To17PowerSave),
    If(PhyCondConfigOptimize, 1), Maker(MakerChip14To17Closing),
};

constexpr PHY_OP Chip47To50[] = {
    Maker(MakerChip47To50Base),
    Page(1), Wr(23, 0x0CC0),
    If(PhyCondPowerSaveAllowed, 1), Maker(MakerChip47To50PowerSave),
    If(PhyCondConfigOptimize, 1), Maker(MakerChip47To50Closing),
};

// The list starts without a page step, so the PHY must already be on page 0 when it begins. Either
// register 17 bit 12 or the legacy power-save action is used, never both. HwPhyPowerDown in mode 0
// clears that same register 17 bit on these chips.
constexpr PHY_OP Chip18To21[] = {
    If(PhyCondLinkDownMacPowerSave, 1), Set(17, 0x1000),
    If(PhyCondNotLinkDownMacPowerSave, 1), Act(PhyActPowerSave80Legacy),
    Page(3), Wr(8, 0x441D), Page(0),
    Page(3), Wr(1, 0x9100), Page(0),
    Set(16, 0x8000),
};

// The count of 3 keeps the page switch and its write together. With a count of 1 only Page(3)
// would be skipped on a 3230-class part, and 0x441D would go to register 8 of page 0.
constexpr PHY_OP Chip22[] = {
    Act(PhyActPowerSave80Legacy),
    If(PhyCondNot3230Class, 3), Page(3), Wr(8, 0x441D), Page(0),
    Set(16, 0x8000),
};

constexpr PHY_OP Chip23To24[] = {Act(PhyActPowerSave80Legacy), Page(0), Set(16, 0x8000)};

constexpr PHY_OP Chip25[] = {
    Act(PhyActPowerSave80Legacy),
    F8(0x0E, 0x68), F8(0x0E, 0x69), F8(0x0E, 0x6A), F8(0x0E, 0x6B), F8(0x0E, 0x6C),
};

// Two strap-like choices follow opposite patterns: CtrlRegEF bit 3 set writes 0x0004, while bit 4
// set writes 0x0000. With CtrlRegEF at 0x08, page 5 register 26 gets 0x0004 and page 4 register 28
// gets 0x0200. The later Clear(26, 0x4000) is on page 0 and so concerns a different register 26.
constexpr PHY_OP Chip26To30[] = {
    Page(5),
    If(PhyCondCtrlRegEFBit3, 1), Wr(26, 0x0004),
    If(PhyCondNotCtrlRegEFBit3, 1), Wr(26, 0x0000),
    Page(4),
    If(PhyCondCtrlRegEFBit4, 1), Wr(28, 0x0000),
    If(PhyCondNotCtrlRegEFBit4, 1), Wr(28, 0x0200),
    Page(1), Wr(21, 0x7701),
    Page(0), Clear(26, 0x4000),
    If(PhyCondPowerSaveAllowed, 1), Act(PhyActPowerSave80),
};

// Without the power-save action the list ends on page 1. That is acceptable because HwPhyConfig
// selects page 0 as its last step; code that runs in between must choose its own page.
constexpr PHY_OP Chip31To32[] = {
    Page(1), Wr(17, 0x83BA),
    Page(5), Clear(26, 0x0004),
    Page(1),
    If(PhyCondPowerSaveAllowed, 1), Act(PhyActPowerSave80),
};

constexpr PHY_OP Chip60[] = {If(PhyCondPowerSaveAllowed, 1), Act(PhyActPowerSave80)};

constexpr PHY_OP Chip33[] = {Maker(MakerChip33)};
constexpr PHY_OP Chip34[] = {Maker(MakerChip34)};
// Exactly one of the two tuning blocks follows the common one, chosen by ClkReqPhyTune, so values
// that differ between them belong there and not in the common block.
constexpr PHY_OP Chip35[] = {
    Maker(MakerChip35),
    If(PhyCondClkReqPhyTune, 1), Maker(MakerChip35ClkReqTune),
    If(PhyCondNotClkReqPhyTune, 1), Maker(MakerChip35NoClkReqTune),
};

// Register 9 carries the gigabit advertisement, whose bit 0x0200 NICPhyLinkWatchdogA tests.
// Writing 0 withdraws gigabit on parts with the variant marker. Page(0) is inside the condition
// because the block before it may end on another page.
constexpr PHY_OP Chip36[] = {
    Maker(MakerChip36),
    If(PhyCondVariantCsrF1Bit0, 3), Page(0), Wr(9, 0x0000), Wr(20, 0x8040),
};

// One of the two tail blocks always applies. The patch and board blocks are decided independently
// and come last, so their values win over the earlier ones.
constexpr PHY_OP Chip37To38[] = {
    Maker(MakerChip37To38Base),
    If(PhyCondPatchTailQuirk, 1), Maker(MakerChip37To38TailQuirk),
    If(PhyCondNotPatchTailQuirk, 1), Maker(MakerChip37To38NoTailQuirk),
    If(PhyCondPatchAndPowerSave, 1), Maker(MakerChip37To38Patch),
    If(PhyCondBoardQuirkA, 1), Maker(MakerChip37To38BoardA),
};

// The patch and power-save blocks have separate conditions here. With the patch loaded but power
// saving disallowed the patch block still runs, whereas Chip41, Chip42 and Chip58 skip theirs in
// that case.
constexpr PHY_OP Chip39[] = {
    Maker(MakerChip39Base),
    If(PhyCondPatchLoaded, 1), Maker(MakerChip39Patch),
    If(PhyCondPowerSaveAllowed, 1), Maker(MakerChip39PowerSave),
    If(PhyCondBoardQuirkB, 1), Maker(MakerChip39BoardB),
};

constexpr PHY_OP Chip40[] = {
    Maker(MakerChip40Base),
    If(PhyCondPatchLoaded, 1), Maker(MakerChip40Patch),
    If(PhyCondPowerSaveAllowed, 1), Maker(MakerChip40PowerSave),
    If(PhyCondBoardQuirkB, 1), Maker(MakerChip40BoardB),
    If(PhyCondPatchOptimize, 1), Maker(MakerChip40PatchOptimize),
};

constexpr PHY_OP Chip41[] = {
    Maker(MakerChip41Base), If(PhyCondPatchAndPowerSave, 1), Maker(MakerChip41Patch),
};
constexpr PHY_OP Chip42[] = {
    Maker(MakerChip42Base), If(PhyCondPatchAndPowerSave, 1), Maker(MakerChip42Patch),
};
constexpr PHY_OP Chip58[] = {
    Maker(MakerChip58Base), If(PhyCondPatchAndPowerSave, 1), Maker(MakerChip58Patch),
};

// The ending of the PHYs addressed by OCP pages: with the patch and power saving allowed the
// PHY may enter its own power-saving state.
#define QXE_PHY_ENDING_A43 If(PhyCondPatchAndPowerSave, 2), Page(0x0A43), Set(16, 0x0004)

// The two CopyBit steps carry their own page numbers, so they need no Page step in front. The
// ending, when it applies, leaves the PHY on page 0x0A43.
constexpr PHY_OP Chip43[] = {
    CopyBit(0x0A46, 16, 8, 0x0BCC, 18, 15),
    CopyBit(0x0A46, 19, 8, 0x0C41, 21, 1),
    Maker(MakerChip43),
    QXE_PHY_ENDING_A43,
};
// The ending guards both its page switch and its write, so without the patch the PHY stays on
// whatever page the maker block left, and register 16 there is not touched.
constexpr PHY_OP Chip45[] = {Maker(MakerChip45), QXE_PHY_ENDING_A43};
constexpr PHY_OP Chip46[] = {Maker(MakerChip46), QXE_PHY_ENDING_A43};
constexpr PHY_OP Chip55[] = {Maker(MakerChip55), QXE_PHY_ENDING_A43};
constexpr PHY_OP Chip56[] = {Maker(MakerChip56), QXE_PHY_ENDING_A43};
constexpr PHY_OP Chip57[] = {Maker(MakerChip57), QXE_PHY_ENDING_A43};
constexpr PHY_OP Chip59[] = {Maker(MakerChip59), QXE_PHY_ENDING_A43};

// Register 23 is reached on page 1 and register 12 on page 0, so Page(0) has to stay between them.
// Set adds bit 10 to register 12 and keeps its other bits.
#define QXE_PHY_ENDING_51 Page(1), Wr(23, 0x0CC0), Page(0), Set(12, 0x0400)

// The control register is written last, once the other parameters are in place and the ending has
// selected page 0. 0x1200 is auto-negotiation enable (0x1000) plus restart (0x0200).
constexpr PHY_OP Chip51[] = {
    Maker(MakerChip51), QXE_PHY_ENDING_51,
    If(PhyCondForceMode, 1), Wr(0, 0x1200),
};
constexpr PHY_OP Chip52[] = {Maker(MakerChip52), QXE_PHY_ENDING_51};
constexpr PHY_OP Chip53[] = {Maker(MakerChip53), QXE_PHY_ENDING_51};
constexpr PHY_OP Chip54[] = {Maker(MakerChip54), QXE_PHY_ENDING_51};

// The count of 5 covers the action, two page steps and the two changes made under them; adding a
// step to the indented group means raising it. Page(0x0A44) follows outside the group, so both
// paths continue on the same page. The seven closing changes clear bits 13-12 at addresses 8
// apart, from 0x803F to 0x806F, and need page 0x0A43 selected first.
constexpr PHY_OP Chip61[] = {
    Maker(MakerChip61),
    If(PhyCondPatchLoaded, 5),
        Act(PhyActChip61PatchNibble),
        Page(0x0A43), RamModify(0x8011, 0, 0x0800),
        Page(0x0A42), Set(22, 0x0002),
    Page(0x0A44), Set(17, 0x0800),
    Page(0x0BCA), Modify(23, 0x3000, 0x4000),
    Page(0x0A43),
    RamModify(0x803F, 0x3000, 0), RamModify(0x8047, 0x3000, 0), RamModify(0x804F, 0x3000, 0),
    RamModify(0x8057, 0x3000, 0), RamModify(0x805F, 0x3000, 0), RamModify(0x8067, 0x3000, 0),
    RamModify(0x806F, 0x3000, 0),
};

// The first change replaces the low six bits with 0x0A: 0x1234 becomes 0x120A. The guarded change
// at 0x8011 has no page step of its own because the PHY is still on page 0x0A43, so nothing that
// switches the page may be put between them. Page(0) comes before the tuning actions so that they
// start from a known page.
constexpr PHY_OP Chip62[] = {
    Page(0x0A43), RamModify(0x808A, 0x003F, 0x000A),
    If(PhyCondPatchLoaded, 3),
        RamModify(0x8011, 0, 0x0800),
        Page(0x0A42), Set(22, 0x0002),
    Page(0x0A44), Set(17, 0x0800),
    Page(0),
    If(PhyCondPhyTuneValid, 1), Act(PhyActChip62Tune),
    Act(PhyActChip62Nibbles),
};

#undef QXE_PHY_ENDING_2
#undef QXE_PHY_ENDING_5
#undef QXE_PHY_ENDING_A43
#undef QXE_PHY_ENDING_51

// The check runs at compile time and covers just the lists named here, so a list that gains a
// condition needs its own term. SkipsInRange takes PHY_OP arrays; the counts in the PCIe-PHY lists
// below have to be kept right by hand.
static_assert(SkipsInRange(Chip2To3) && SkipsInRange(Chip4) && SkipsInRange(Chip5) &&
              SkipsInRange(Chip6) && SkipsInRange(Chip7) && SkipsInRange(Chip14To17) &&
              SkipsInRange(Chip47To50) && SkipsInRange(Chip18To21) && SkipsInRange(Chip22) &&
              SkipsInRange(Chip26To30) && SkipsInRange(Chip31To32) && SkipsInRange(Chip60) &&
              SkipsInRange(Chip35) && SkipsInRange(Chip36) && SkipsInRange(Chip37To38) &&
              SkipsInRange(Chip39) && SkipsInRange(Chip40) && SkipsInRange(Chip41) &&
              SkipsInRange(Chip42) && SkipsInRange(Chip58) && SkipsInRange(Chip43) &&
              SkipsInRange(Chip45) && SkipsInRange(Chip51) && SkipsInRange(Chip61) &&
              SkipsInRange(Chip62),
              "a condition reaches past the end of its list");

// --- PCIe-PHY sets ----------------------------------------------------------------------------

constexpr EPHY_OP EW(UCHAR reg, USHORT value) { return {EphyOpWrite, reg, 0, value, 0}; }
// The clear mask travels in the field where a plain write keeps its value. Several callers set
// bits that are also in the clear mask, so clearing must come before setting: EM(3, 0xFFF0,
// 0x05F0) then turns 0x856A into 0x05FA.
constexpr EPHY_OP EM(UCHAR reg, USHORT clear, USHORT set) { return {EphyOpModify, reg, 0, clear, set}; }
constexpr EPHY_OP ESet(UCHAR reg, USHORT bits) { return EM(reg, 0, bits); }
constexpr EPHY_OP EClear(UCHAR reg, USHORT bits) { return EM(reg, bits, 0); }
// The number of guarded steps is stored where other operations keep the register number, so a
// condition step has no register of its own.
constexpr EPHY_OP EIf(PHY_COND condition, UCHAR count) { return {EphyOpIf, count, condition, 0, 0}; }
// Register 3 reading 0x00FB marks a part whose register 3 must be left alone.
constexpr EPHY_OP EUnlessReg3FB(UCHAR count) { return {EphyOpUnlessReg3FB, count, 0, 0, 0}; }

// As with List, the pointer refers to the caller's array, which has to outlive every use of the
// result.
template <size_t N>
constexpr EPHY_OP_LIST EList(const EPHY_OP (&ops)[N])
{
    return {ops, static_cast<ULONG>(N)};
}

constexpr EPHY_OP Ephy7To13[] = {EW(1, 0x1BD3)};
constexpr EPHY_OP Ephy14[] = {EClear(6, 0x0080)};
// Register 3 loses bit 10 and gains bit 5 in one step: 0x0400 becomes 0x0020, with the remaining
// bits kept.
constexpr EPHY_OP Ephy15[] = {ESet(1, 0x0001), EM(3, 0x0400, 0x0020)};
constexpr EPHY_OP Ephy16[] = {EM(2, 0x0400, 0x0220)};
// Register 1 bit 14 is pulsed low and high again by the last two writes.
constexpr EPHY_OP Ephy18To19[] = {
    EW(1, 0x6E65), EW(2, 0x091F), EW(3, 0xC0FB), EW(6, 0xAFB5), EW(7, 0x0E00), EW(25, 0xEC80),
    EW(1, 0x2E65), EW(1, 0x6E65),
};
// The two writes of register 1 differ in bit 14 alone and must stay in this order, so that the bit
// goes low and ends high. Merging them would lose the low phase.
constexpr EPHY_OP Ephy20[] = {EW(3, 0xC0FB), EW(6, 0xAF35), EW(1, 0x2E65), EW(1, 0x6E65)};
constexpr EPHY_OP Ephy21[] = {ESet(1, 0x0180), EM(3, 0xC022, 0x0700)};
// The guard covers the register 3 step and nothing else. A reading of 0x00FB leaves the register
// as it is, while 0xC0FB becomes 0x07D9. Register 6 is written on 3230-class parts alone.
constexpr EPHY_OP Ephy22[] = {
    ESet(1, 0x0180),
    EUnlessReg3FB(1), EM(3, 0xC022, 0x0700),
    EIf(PhyCondIs3230Class, 1), EW(6, 0xAF35),
};
constexpr EPHY_OP Ephy23[] = {
    EW(1, 0x6FE5), EUnlessReg3FB(1), EW(3, 0x05D9), EW(6, 0xAF35), EW(25, 0xEC90),
};
// Register 16 bit 2 is cleared or set only when ClkReqState is 1; otherwise it keeps its value.
// The last three conditions exclude one another, so register 2 gets at most one of its values, and
// none at all when AspmState is 0.
constexpr EPHY_OP Ephy24[] = {
    EW(1, 0x6FE5), EUnlessReg3FB(1), EW(3, 0x05D9), EW(6, 0xAF35), EW(25, 0xECFA),
    EIf(PhyCondClkReqL1, 1), EClear(16, 0x0004),
    EIf(PhyCondClkReqNoL1, 1), ESet(16, 0x0004),
    EIf(PhyCondAspmQuirkC, 1), EW(2, 0x121F),
    EIf(PhyCondAspmQuirkB, 1), EW(2, 0x091F),
    EIf(PhyCondAspmNoQuirk, 1), EW(2, 0x011F),
};
constexpr EPHY_OP Ephy25[] = {EW(1, 0x6FE5), EW(3, 0x0599), EW(6, 0xAF25), EW(7, 0x8E68)};

// Register 25 is built up in four separate steps that together add 0x0324. The steps only set
// bits, so whatever else the registers held survives.
#define QXE_EPHY_26_HEAD \
    ESet(7, 0x4000), ESet(25, 0x0200), ESet(25, 0x0020), ESet(30, 0x2000), ESet(3, 0x0001), \
    ESet(25, 0x0100), ESet(25, 0x0004), ESet(10, 0x0020)
constexpr EPHY_OP Ephy26To27[] = {QXE_EPHY_26_HEAD, ESet(5, 0x2000)};
constexpr EPHY_OP Ephy28To30[] = {QXE_EPHY_26_HEAD, ESet(30, 0x8000), ESet(5, 0x2000)};
#undef QXE_EPHY_26_HEAD

// The two masks differ in bit 6. With an EEPROM the bit keeps its old value; without one it is
// forced to 1. A register 3 of 0x0001 becomes 0x05B1 in the first case and 0x05F1 in the second.
constexpr EPHY_OP Ephy34[] = {
    EW(1, 0x7C7F), EW(2, 0x011F),
    EIf(PhyCondEepromPresent, 1), EM(3, 0xFFB0, 0x05B0),
    EIf(PhyCondNoEeprom, 1), EM(3, 0xFFF0, 0x05F0),
    EW(6, 0xB271), EW(7, 0xCE00),
};
// The counts 6 and 7 must match the indented groups exactly, or steps of one variant would leak
// into the other. A sub-variant other than 0 or 1 runs no step at all.
constexpr EPHY_OP Ephy35[] = {
    EIf(PhyCondSubVariant0, 6),
        EW(1, 0x7C7D), EW(2, 0x091F), EW(3, 0xC5BA), EW(6, 0xB279), EW(7, 0xAF00), EW(30, 0xB8EB),
    EIf(PhyCondSubVariant1, 7),
        EW(1, 0x6C7F), EW(2, 0x011F), EM(3, 0xFFF0, 0x01B0), EW(26, 0x0546), EW(28, 0x80C4),
        EW(29, 0x78E5), EW(10, 0x8100),
};
constexpr EPHY_OP Ephy36[] = {
    ESet(0, 0x0004), EW(3, 0x856A), EW(6, 0x9E24), ESet(7, 0x2000), ESet(10, 0x0280),
    EClear(30, 0x4000), EW(25, 0xFE6C), ESet(10, 0x0040),
};
// The closing board condition takes back register 0 bit 5, which an earlier step of this list
// sets. It has to stay behind that step to have an effect.
constexpr EPHY_OP Ephy37To38[] = {
    EM(0, 0x0200, 0x0100), ESet(0, 0x0004), EM(6, 0x0002, 0x0001), ESet(6, 0x0030),
    ESet(7, 0x2000), ESet(0, 0x0020), EM(3, 0x5800, 0x2000), ESet(3, 0x0001),
    EM(1, 0x0800, 0x1000), ESet(7, 0x4000), ESet(30, 0x2000), EW(25, 0xFE6C), ESet(10, 0x0040),
    EIf(PhyCondEphyBoardQuirkA, 1), EClear(0, 0x0020),
};

// The clear mask 0x3DF0 and the set bit 0x0200 together span bits 13-4 of register 12, so that
// range ends up with bit 9 alone set, whatever it held before; bits 15-14 and 3-0 are kept.
#define QXE_EPHY_40 ESet(9, 0x0080), ESet(25, 0x0224), ESet(0, 0x0008), EM(12, 0x3DF0, 0x0200)
// The full writes must come before the shared steps, which add bits to the values just written:
// register 0 gets 0x5027 and then bit 3, ending at 0x502F. In the reverse order the full write
// would drop that bit.
constexpr EPHY_OP Ephy39[] = {
    EW(6, 0xF020), EW(7, 0x01FF), EW(0, 0x5027), EW(1, 0x0003), EW(2, 0x2D16), EW(3, 0x6D49),
    EW(8, 0x0006), EW(10, 0x00C8), QXE_EPHY_40,
};
constexpr EPHY_OP Ephy40And42[] = {QXE_EPHY_40};
constexpr EPHY_OP Ephy41[] = {
    EClear(6, 0x00C0), ESet(6, 0x0020), EClear(8, 0x0001), ESet(8, 0x0002), QXE_EPHY_40,
};
#undef QXE_EPHY_40

// Bits 13-4 of register 12 are replaced as a whole here too, this time by 0x0820, and register 0
// bit 3 is cleared where the previous group sets it.
#define QXE_EPHY_43 EClear(0, 0x0008), EM(12, 0x37D0, 0x0820), ESet(30, 0x0001), EClear(25, 0x8000)
constexpr EPHY_OP Ephy43To44[] = {QXE_EPHY_43};
constexpr EPHY_OP Ephy45[] = {ESet(0, 0x0008), EM(12, 0x3DF0, 0x0200)};
// The full writes of registers 25 and 30 come after the shared steps and decide the final values.
// 0x7C00 has bit 15 clear and 0x20EB has bit 0 set, so both agree with what the shared steps asked
// for.
constexpr EPHY_OP Ephy46[] = {
    QXE_EPHY_43, EW(25, 0x7C00), EW(30, 0x20EB), EW(13, 0x1666), ESet(0, 0x0080), EW(6, 0xF050),
};
// This list keeps to bit changes after the shared steps, so the other bits of registers 25 and 30
// survive, unlike in Ephy46. Register 25 loses 0x8021 in total.
constexpr EPHY_OP Ephy59[] = {
    QXE_EPHY_43, EClear(25, 0x0021), ESet(30, 0x2000), EClear(13, 0x0100), ESet(13, 0x0200),
    ESet(0, 0x0080), ESet(6, 0x0010),
};
#undef QXE_EPHY_43

// This applies to ChipType 47 alone; 48 to 50 share its PHY list but have no PCIe-PHY set.
constexpr EPHY_OP Ephy47[] = {
    ESet(1, 0x0001), EM(2, 0x0800, 0x1000), ESet(3, 0x0042), EClear(6, 0x0080), ESet(7, 0x2000),
};
constexpr EPHY_OP Ephy53To54[] = {
    ESet(11, 0x0048), EM(25, 0x0020, 0x0050), EM(12, 0x0100, 0x0020), EClear(16, 0x0004),
};
// Bits 13-4 of register 12 are cleared with nothing put in their place.
constexpr EPHY_OP Ephy55[] = {
    EW(0, 0x10AB), EW(6, 0xF030), EW(8, 0x2006), EW(13, 0x1666), EClear(12, 0x3FF0),
};
constexpr EPHY_OP Ephy56[] = {EW(0, 0x10A3), EW(25, 0xFC00), EW(30, 0x20EA)};
// Register 25 differs from the Ephy56 value in bit 15 and register 30 in bit 0, so the two lists
// cannot be merged even without the extra register 13 write.
constexpr EPHY_OP Ephy57[] = {EW(0, 0x10A3), EW(25, 0x7C00), EW(30, 0x20EB), EW(13, 0x1666)};
constexpr EPHY_OP Ephy58[] = {
    EClear(6, 0x00C0), ESet(6, 0x0020), EW(15, 0x5200), ESet(30, 0x4000), ESet(25, 0x0224),
    ESet(0, 0x0008), EM(12, 0x3DF0, 0x0200),
};
constexpr EPHY_OP Ephy60[] = {EW(25, 0xFF64)};
constexpr EPHY_OP Ephy61To62[] = {
    EClear(30, 0x0800), ESet(30, 0x0001), ESet(29, 0x0800), EW(5, 0x2089), EW(6, 0x5881),
    EW(4, 0x154A), EW(1, 0x068B),
};

}  // namespace

// The maker's PHY tuning values are not included: each slot stays empty until they are added.
const PHY_OP_LIST PhyMakerBlocks[PhyMakerSlotCount] = {};

// Picks a list without touching the chip; the conditions inside it are decided later through
// PhyConditionHolds. The result refers to constant data, so the caller frees nothing. A chip
// without a set gets a null pointer with a count of 0, so the list must be walked by its count.
PHY_OP_LIST PhySetForChip(ULONG ChipType)
{
    switch (ChipType) {
    case 2: case 3: return List(Chip2To3);
    case 4: return List(Chip4);
    case 5: return List(Chip5);
    case 6: return List(Chip6);
    case 7: return List(Chip7);
    case 8: case 9: case 10: case 11: return List(Chip8To11);
    case 12: case 13: return List(Chip12To13);
    case 14: case 15: case 16: case 17: return List(Chip14To17);
    case 47: case 48: case 49: case 50: return List(Chip47To50);
    case 18: case 19: case 20: case 21: return List(Chip18To21);
    case 22: return List(Chip22);
    case 23: case 24: return List(Chip23To24);
    case 25: return List(Chip25);
    case 26: case 27: case 28: case 29: case 30: return List(Chip26To30);
    case 31: case 32: return List(Chip31To32);
    case 60: return List(Chip60);
    case 33: return List(Chip33);
    case 34: return List(Chip34);
    case 35: return List(Chip35);
    case 36: return List(Chip36);
    case 37: case 38: return List(Chip37To38);
    case 39: return List(Chip39);
    case 40: return List(Chip40);
    case 41: return List(Chip41);
    case 42: return List(Chip42);
    case 58: return List(Chip58);
    case 43: return List(Chip43);
    case 45: return List(Chip45);
    case 46: return List(Chip46);
    case 55: return List(Chip55);
    case 56: return List(Chip56);
    case 57: return List(Chip57);
    case 59: return List(Chip59);
    case 51: return List(Chip51);
    case 52: return List(Chip52);
    case 53: return List(Chip53);
    case 54: return List(Chip54);
    case 61: return List(Chip61);
    case 62: return List(Chip62);
    default: return {nullptr, 0};   // 0, 1, 44 and unknown values: no set
    }
}

// The grouping is independent of PhySetForChip and a new chip has to be placed in both. ChipType
// 44 has a set here but no PHY set, while 40 and 42 share one here and have separate PHY lists.
EPHY_OP_LIST EphySetForChip(ULONG ChipType)
{
    switch (ChipType) {
    case 7: case 8: case 9: case 10: case 11: case 12: case 13: return EList(Ephy7To13);
    case 14: return EList(Ephy14);
    case 15: return EList(Ephy15);
    case 16: return EList(Ephy16);
    case 18: case 19: return EList(Ephy18To19);
    case 20: return EList(Ephy20);
    case 21: return EList(Ephy21);
    case 22: return EList(Ephy22);
    case 23: return EList(Ephy23);
    case 24: return EList(Ephy24);
    case 25: return EList(Ephy25);
    case 26: case 27: return EList(Ephy26To27);
    case 28: case 29: case 30: return EList(Ephy28To30);
    case 34: return EList(Ephy34);
    case 35: return EList(Ephy35);
    case 36: return EList(Ephy36);
    case 37: case 38: return EList(Ephy37To38);
    case 39: return EList(Ephy39);
    case 40: case 42: return EList(Ephy40And42);
    case 41: return EList(Ephy41);
    case 43: case 44: return EList(Ephy43To44);
    case 45: return EList(Ephy45);
    case 46: return EList(Ephy46);
    case 47: return EList(Ephy47);
    case 53: case 54: return EList(Ephy53To54);
    case 55: return EList(Ephy55);
    case 56: return EList(Ephy56);
    case 57: return EList(Ephy57);
    case 58: return EList(Ephy58);
    case 59: return EList(Ephy59);
    case 60: return EList(Ephy60);
    case 61: case 62: return EList(Ephy61To62);
    default: return {nullptr, 0};   // 0-6, 17, 31-33, 48-52 and unknown values: none
    }
}

// Answers conditions for both kinds of list. It reads adapter fields, or chip registers for the
// TCR and CtrlRegEF cases, at the moment of the call, so a field must hold its final value before
// the list that tests it runs.
BOOLEAN PhyConditionHolds(PMP_ADAPTER Adapter, PHY_COND Condition)
{
    const BOOLEAN powerSave = !Adapter->PhyPowerSaveDisallowed;
    switch (Condition) {
    // The values are automatic (0) and 1000 full (6), the same pair NICIsAutoDisableGigabit tests.
    case PhyCondGigaTuneSpeed: return Adapter->SpeedDuplex == 0 || Adapter->SpeedDuplex == 6;
    case PhyCondPowerSaveAllowed: return powerSave;
    // The patch step sets this flag, so it has to run before the parameter set; otherwise the
    // patch-dependent steps are skipped.
    case PhyCondPatchLoaded: return Adapter->PhyPatchLoaded != 0;
    case PhyCondPatchAndPowerSave: return Adapter->PhyPatchLoaded && powerSave;
    case PhyCondConfigOptimize: return Adapter->PhyConfigOptimize != 0;
    case PhyCondPatchTailQuirk: return Adapter->PhyPatchTailQuirk != 0;
    case PhyCondNotPatchTailQuirk: return Adapter->PhyPatchTailQuirk == 0;
    case PhyCondBoardQuirkA: return Adapter->PhyBoardQuirkA != 0;
    case PhyCondBoardQuirkB: return Adapter->PhyBoardQuirkB != 0;
    case PhyCondPatchOptimize: return Adapter->PhyPatchOptimize != 0;
    case PhyCondLinkDownMacPowerSave: return Adapter->LinkDownMacPowerSaveEnabled != 0;
    case PhyCondNotLinkDownMacPowerSave: return Adapter->LinkDownMacPowerSaveEnabled == 0;
    case PhyCondNot3230Class: return Adapter->Is3230Class == 0;
    case PhyCondIs3230Class: return Adapter->Is3230Class != 0;
    case PhyCondVariantCsrF1Bit0: return Adapter->VariantMarkers[1] != 0;
    case PhyCondForceMode: return Adapter->ForceMode != 0;
    case PhyCondSubsystem1458E000:
        return Adapter->SubVendorID == 0x1458 && Adapter->SubSystemID == 0xE000;
    case PhyCondTcrVersionA:
    case PhyCondNotTcrVersionA: {
        // The mask keeps bits 31-26 and 23. 0x20400000 still counts as version A because bit 22 is
        // ignored, while 0x20800000 does not. A device that reads all ones gives 0xFC800000 and so
        // falls under the opposite condition.
        const BOOLEAN versionA = (HwReadReg32(Adapter, TCR) & 0xFC800000) == 0x20000000;
        return Condition == PhyCondTcrVersionA ? versionA : !versionA;
    }
    case PhyCondCtrlRegEFBit3: return (HwReadReg8(Adapter, CtrlRegEF) & 0x08) != 0;
    case PhyCondNotCtrlRegEFBit3: return (HwReadReg8(Adapter, CtrlRegEF) & 0x08) == 0;
    case PhyCondCtrlRegEFBit4: return (HwReadReg8(Adapter, CtrlRegEF) & 0x10) != 0;
    case PhyCondNotCtrlRegEFBit4: return (HwReadReg8(Adapter, CtrlRegEF) & 0x10) == 0;
    case PhyCondClkReqPhyTune: return Adapter->ClkReqPhyTune != 0;
    case PhyCondNotClkReqPhyTune: return Adapter->ClkReqPhyTune == 0;
    case PhyCondPhyTuneValid: return Adapter->PhyTuneValid != 0;
    // This and the next condition are not exact opposites: both are false unless ClkReqState is 1.
    case PhyCondClkReqL1: return Adapter->ClkReqState == 1 && Adapter->LinkDownL1Enabled;
    case PhyCondClkReqNoL1: return Adapter->ClkReqState == 1 && !Adapter->LinkDownL1Enabled;
    case PhyCondAspmQuirkC: return Adapter->AspmState != 0 && Adapter->EphyBoardQuirkC;
    // Quirk C takes precedence. A board with both quirks satisfies the C condition and fails this
    // one, which keeps the three register 2 writes of Ephy24 exclusive.
    case PhyCondAspmQuirkB:
        return Adapter->AspmState != 0 && !Adapter->EphyBoardQuirkC && Adapter->EphyBoardQuirkB;
    case PhyCondAspmNoQuirk:
        return Adapter->AspmState != 0 && !Adapter->EphyBoardQuirkC && !Adapter->EphyBoardQuirkB;
    // Only the value 1 counts as present; any other value, not just 0, satisfies the opposite
    // condition below.
    case PhyCondEepromPresent: return Adapter->EepromPresent == 1;
    case PhyCondNoEeprom: return Adapter->EepromPresent != 1;
    case PhyCondSubVariant0: return Adapter->ChipSubVariant == 0;
    case PhyCondSubVariant1: return Adapter->ChipSubVariant == 1;
    case PhyCondEphyBoardQuirkA: return Adapter->EphyBoardQuirkA != 0;
    }
    // A condition without a case above counts as not holding, so the steps it guards are left out.
    return FALSE;
}
