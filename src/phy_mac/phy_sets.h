// The per-chip PHY and PCIe-PHY (EPHY) parameter sets as data: a list of operations per
// ChipType, run by HwPhyConfig and HwEphyConfig.
//
// The long analogue tuning blocks of the PHY sets come from the chip maker and are not part
// of this source. Each such block keeps its place in the lists as a PhyOpMaker operation that
// names a slot of PhyMakerBlocks, under the condition the block is written with; the maker's
// operations drop in there as data (a block may itself hold conditions, PHY RAM words and the
// identification and eFuse tests its values depend on). Empty slots write nothing.
#pragma once

#include "mp_adapter.h"

// --- conditions -----------------------------------------------------------------------------

// A condition on the adapter's flags, tested by PhyOpIf / EphyOpIf.
enum PHY_COND : UCHAR {
    PhyCondGigaTuneSpeed,           // "*SpeedDuplex" auto (0) or 1000 full (6)
    PhyCondPowerSaveAllowed,        // PhyPowerSaveDisallowed clear
    PhyCondPatchLoaded,             // PhyPatchLoaded
    PhyCondPatchAndPowerSave,       // PhyPatchLoaded and PHY power saving allowed
    PhyCondConfigOptimize,          // PhyConfigOptimize
    PhyCondPatchTailQuirk,          // PhyPatchTailQuirk
    PhyCondNotPatchTailQuirk,
    PhyCondBoardQuirkA,             // PhyBoardQuirkA
    PhyCondBoardQuirkB,             // PhyBoardQuirkB
    PhyCondPatchOptimize,           // PhyPatchOptimize
    PhyCondLinkDownMacPowerSave,    // LinkDownMacPowerSaveEnabled
    PhyCondNotLinkDownMacPowerSave,
    PhyCondNot3230Class,            // Is3230Class clear
    PhyCondIs3230Class,
    PhyCondVariantCsrF1Bit0,        // VariantMarkers element 1
    PhyCondForceMode,               // "ForceMode"
    PhyCondSubsystem1458E000,       // PCI subsystem 0x1458:0xE000
    PhyCondTcrVersionA,             // TCR & 0xFC800000 == 0x20000000 (ChipType 7)
    PhyCondNotTcrVersionA,
    PhyCondCtrlRegEFBit3,           // CtrlRegEF bit 3
    PhyCondNotCtrlRegEFBit3,
    PhyCondCtrlRegEFBit4,           // CtrlRegEF bit 4
    PhyCondNotCtrlRegEFBit4,
    PhyCondClkReqPhyTune,           // ClkReqPhyTune
    PhyCondNotClkReqPhyTune,
    PhyCondPhyTuneValid,            // PhyTuneValid
    // PCIe-PHY conditions.
    PhyCondClkReqL1,                // ClkReqState 1 with LinkDownL1Enabled
    PhyCondClkReqNoL1,              // ClkReqState 1 without LinkDownL1Enabled
    PhyCondAspmQuirkC,              // AspmState non-zero with EphyBoardQuirkC
    PhyCondAspmQuirkB,              // ... without C, with EphyBoardQuirkB
    PhyCondAspmNoQuirk,             // ... with neither
    PhyCondEepromPresent,           // EepromPresent 1
    PhyCondNoEeprom,
    PhyCondSubVariant0,             // ChipSubVariant 0
    PhyCondSubVariant1,             // ChipSubVariant 1
    PhyCondEphyBoardQuirkA,         // EphyBoardQuirkA
};

// TRUE when the condition holds for the adapter.
BOOLEAN PhyConditionHolds(PMP_ADAPTER Adapter, PHY_COND Condition);

// --- PHY operations -----------------------------------------------------------------------

enum PHY_OP_KIND : UCHAR {
    PhyOpPage,          // register 31 := A
    PhyOpWrite,         // register Reg := A
    PhyOpModify,        // register Reg := (value & ~A) | B
    PhyOpExtPage,       // page 7, register 30 := A (extension page)
    PhyOpRamWrite,      // register Reg := A (RAM address), register Reg2 := B (selected page)
    PhyOpRamModify,     // RAM word A := (word & ~B) | C through registers Reg / Reg2
    PhyOpIf,            // skip the next Reg operations unless condition Reg2 holds
    PhyOpIfRamWord,     // skip the next Reg operations unless RAM word A (registers 5/6 of the
                        // selected page) reads B
    PhyOpIfEfuse,       // skip the next Reg operations unless eFuse byte A reads B
    PhyOpMacOr8,        // window byte A |= B
    PhyOpF8Write,       // 0xF8 window index A := B
    PhyOpCopyBit,       // page C register Reg2 bit (B >> 8) := page A register Reg bit (B & 0xFF)
    PhyOpAction,        // a power-feature switch or a computed step (PHY_ACTION in Reg)
    PhyOpMaker,         // the maker's block in slot Reg of PhyMakerBlocks
};

enum PHY_ACTION : UCHAR {
    PhyActPowerSave80Legacy,        // HwEnablePhyPowerSave80Legacy
    PhyActPowerSave80,              // HwEnablePhyPowerSave80
    PhyActChip61PatchNibble,        // ChipType 61: RAM words 0x827A-0x827D from the PHY's fuses
    PhyActChip62Tune,               // ChipType 62: page 0xBCF register 22 := PhyTuneValue
    PhyActChip62Nibbles,            // ChipType 62: page 0xBCD register 23 from register 22
};

struct PHY_OP {
    UCHAR Kind;
    UCHAR Reg;
    UCHAR Reg2;
    USHORT A;
    USHORT B;
    USHORT C;
};

struct PHY_OP_LIST {
    const PHY_OP* Ops;
    ULONG Count;
};

// Slots of the maker's analogue tuning blocks, in the order of their lists.
enum PHY_MAKER_SLOT : UCHAR {
    MakerChip2To3Base,
    MakerChip2To3Giga,              // written with "*SpeedDuplex" auto or 1000 full only
    MakerChip4Base,
    MakerChip4Giga,
    MakerChip5Base,
    MakerChip5Giga,
    MakerChip6Base,
    MakerChip6Giga,
    MakerChip6Extra,                // the one further block of ChipType 6
    MakerChip7VersionA,             // TCR version 0x20000000
    MakerChip7VersionB,
    MakerChip14To17Base,            // variants by ChipType inside
    MakerChip14To17PowerSave,       // with PHY power saving allowed
    MakerChip14To17Closing,         // with PhyConfigOptimize
    MakerChip47To50Base,
    MakerChip47To50PowerSave,
    MakerChip47To50Closing,
    MakerChip33,                    // RAM blocks guarded by the PHY identification word
    MakerChip34,                    // ... and one eFuse byte
    MakerChip35,                    // ... three eFuse bytes
    MakerChip35ClkReqTune,          // with ClkReqPhyTune
    MakerChip35NoClkReqTune,
    MakerChip36,
    MakerChip37To38Base,
    MakerChip37To38TailQuirk,       // extension page register 23 bit group with PhyPatchTailQuirk
    MakerChip37To38NoTailQuirk,
    MakerChip37To38Patch,           // with PhyPatchLoaded and PHY power saving allowed
    MakerChip37To38BoardA,          // with PhyBoardQuirkA
    MakerChip39Base,
    MakerChip39Patch,
    MakerChip39PowerSave,
    MakerChip39BoardB,
    MakerChip40Base,
    MakerChip40Patch,
    MakerChip40PowerSave,
    MakerChip40BoardB,
    MakerChip40PatchOptimize,
    MakerChip41Base,
    MakerChip41Patch,               // with PhyPatchLoaded and PHY power saving allowed
    MakerChip42Base,
    MakerChip42Patch,
    MakerChip58Base,
    MakerChip58Patch,
    MakerChip43,                    // pages 0xA44, 0xBCC, 0xC42 and RAM words
    MakerChip45,
    MakerChip46,
    MakerChip55,
    MakerChip56,
    MakerChip57,
    MakerChip59,
    MakerChip51,
    MakerChip52,
    MakerChip53,
    MakerChip54,
    MakerChip61,                    // about 40 RAM words from 0x809B and bit operations
    PhyMakerSlotCount,
};

// The maker's blocks by slot. The maker's PHY tuning values are not included: every slot is
// empty until they are dropped in.
extern const PHY_OP_LIST PhyMakerBlocks[PhyMakerSlotCount];

// Builders of PHY operations, for the tables and the maker's blocks.
namespace phyop {

constexpr PHY_OP Page(USHORT page) { return {PhyOpPage, 0, 0, page, 0, 0}; }
constexpr PHY_OP Wr(UCHAR reg, USHORT value) { return {PhyOpWrite, reg, 0, value, 0, 0}; }
constexpr PHY_OP Modify(UCHAR reg, USHORT clear, USHORT set)
{
    return {PhyOpModify, reg, 0, clear, set, 0};
}
constexpr PHY_OP Set(UCHAR reg, USHORT bits) { return Modify(reg, 0, bits); }
constexpr PHY_OP Clear(UCHAR reg, USHORT bits) { return Modify(reg, bits, 0); }
constexpr PHY_OP ExtPage(USHORT page) { return {PhyOpExtPage, 0, 0, page, 0, 0}; }
// A RAM word of the older gigabit PHYs: page 5 registers 5 (address) and 6 (data).
constexpr PHY_OP Ram5(USHORT address, USHORT value) { return {PhyOpRamWrite, 5, 6, address, value, 0}; }
constexpr PHY_OP Ram5Modify(USHORT address, USHORT clear, USHORT set)
{
    return {PhyOpRamModify, 5, 6, address, clear, set};
}
// A RAM word of the newer PHYs: page 0xA43 registers 19 (address) and 20 (data).
constexpr PHY_OP RamA43(USHORT address, USHORT value) { return {PhyOpRamWrite, 19, 20, address, value, 0}; }
constexpr PHY_OP RamModify(USHORT address, USHORT clear, USHORT set)
{
    return {PhyOpRamModify, 19, 20, address, clear, set};
}
// The next `count` operations run only when the condition holds.
constexpr PHY_OP If(PHY_COND condition, UCHAR count) { return {PhyOpIf, count, condition, 0, 0, 0}; }
// ... only when the RAM word at `address` (page 5 registers 5/6) reads `value`.
constexpr PHY_OP IfRamWord(USHORT address, USHORT value, UCHAR count)
{
    return {PhyOpIfRamWord, count, 0, address, value, 0};
}
// ... only when eFuse byte `address` reads `value`.
constexpr PHY_OP IfEfuse(USHORT address, UCHAR value, UCHAR count)
{
    return {PhyOpIfEfuse, count, 0, address, value, 0};
}
constexpr PHY_OP Maker(PHY_MAKER_SLOT slot) { return {PhyOpMaker, slot, 0, 0, 0, 0}; }
constexpr PHY_OP Act(PHY_ACTION action) { return {PhyOpAction, action, 0, 0, 0, 0}; }
constexpr PHY_OP MacOr8(USHORT offset, USHORT bits) { return {PhyOpMacOr8, 0, 0, offset, bits, 0}; }
constexpr PHY_OP F8(USHORT index, USHORT value) { return {PhyOpF8Write, 0, 0, index, value, 0}; }
// Page `toPage` register `toReg` bit `toBit` := page `fromPage` register `fromReg` bit `fromBit`.
constexpr PHY_OP CopyBit(USHORT fromPage, UCHAR fromReg, UCHAR fromBit, USHORT toPage, UCHAR toReg,
                         UCHAR toBit)
{
    return {PhyOpCopyBit, fromReg, toReg, fromPage, static_cast<USHORT>(toBit << 8 | fromBit),
            toPage};
}

}  // namespace phyop

// Runs a list of PHY operations (the PHY accessors with the access lock only; TakeLock is for
// the eFuse tests). PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwRunPhyOps(PMP_ADAPTER Adapter, PHY_OP_LIST List, BOOLEAN TakeLock);

// The PHY set of a ChipType (empty for 0, 1, 44 and values above 62).
PHY_OP_LIST PhySetForChip(ULONG ChipType);

// --- PCIe-PHY operations ------------------------------------------------------------------

enum EPHY_OP_KIND : UCHAR {
    EphyOpWrite,            // register Reg := A
    EphyOpModify,           // register Reg := (value & ~A) | B
    EphyOpIf,               // skip the next Skip operations unless condition Cond holds
    EphyOpUnlessReg3FB,     // skip the next Skip operations when register 3 reads 0x00FB
};

struct EPHY_OP {
    UCHAR Kind;
    UCHAR Reg;              // register, or the skip count of the tests
    UCHAR Cond;
    USHORT A;
    USHORT B;
};

struct EPHY_OP_LIST {
    const EPHY_OP* Ops;
    ULONG Count;
};

// The EPHY set of a ChipType (empty for 0-6, 17, 31-33, 48-52 and values above 62).
EPHY_OP_LIST EphySetForChip(ULONG ChipType);
