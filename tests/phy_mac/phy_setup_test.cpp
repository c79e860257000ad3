// PHY parameter set-up: the values and endings each chip's set holds, the conditions they are
// written under, the place the maker's tuning blocks keep in the table, the common tail, the
// fiber PHY, and page 0 at the end.

#include "phy_mac/phy_mac_fixture.h"
#include "phy_mac/phy_sets.h"

namespace qxe::test {
namespace {

// The tests follow one pattern: Start() brings up a chip, the test seeds adapter fields and PHY
// model registers, Config() runs the set-up, and the result is read from the write trace or back
// from the model. Seeds have to come after Start(), which makes the adapter and installs the
// models.
class PhySetupTest : public PhyMacTest {
protected:
    // Runs the set-up and returns only the clause-22 writes of this run. Emptying the trace first
    // drops whatever Start(), the seeding or an earlier Config() left, so a test can call it
    // repeatedly. The model's registers are not reset between calls; a test that repeats it has to
    // seed again what it checks.
    std::vector<std::string> Config(UCHAR loadPatch = 0)
    {
        AccessLines().clear();
        Run([&] { HwPhyConfig(a, 0, loadPatch, 0, TRUE); });
        return PhyWrites();
    }
    // Lets one test go through several chips: the old adapter is freed before the host is reset,
    // and the next Start() builds everything anew. The cleared pointer keeps the freed adapter
    // from being used in between.
    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

using Strings = std::vector<std::string>;

// One row of the set table: a chip, the state it is put in, and the complete write list expected
// from it.
struct SetCase {
    const char* What;
    int Chip;
    // Runs between Start() and Config(), so it can override what start-up put in the adapter and
    // preload registers. Rows that need no change leave it empty, and the loop then skips it.
    std::function<void(sim::PhyModel&, sim::Device&, PMP_ADAPTER)> Prepare;
    Strings Writes;     // every clause-22 write of HwPhyConfig, in order
};

// Compares whole lists, so an extra, missing or reordered write fails the row, including a
// repeated page select.
TEST_F(PhySetupTest, GivenValuesAndConditions)
{
    // Every list opens and closes with a select of page 0; a chip with nothing else to write, such
    // as 36 without its marker, shows just these two. Where a row preloads a register, the
    // expected value shows which bits change and that the rest survive: on 13, register 17 goes
    // from 0x0021 to 0x1021 (bit 12 set), and on 31, page 5 register 26 goes from 0x0006 to 0x2
    // (bit 2 cleared).
    const SetCase cases[] = {
        {"2, 100 full: gigabit block skipped, ending kept", 2,
         [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->SpeedDuplex = 4; },
         {"page=0x0", "page=0x1", "p0x1:16=0xf41b", "p0x1:20=0xfb54", "p0x1:24=0xf5c7", "page=0x0",
          "page=0x0"}},
        {"4", 4, {},
         {"page=0x0", "page=0x1", "p0x1:16=0xf41b", "page=0x0", "p0x0:25=0x8c00", "page=0x1",
          "p0x1:16=0xf41b", "p0x1:20=0xfb54", "p0x1:24=0xf5c7", "page=0x0", "page=0x0"}},
        {"5 on the 0x1458:0xE000 board", 5,
         [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->SubVendorID = 0x1458; a->SubSystemID = 0xE000; },
         {"page=0x0", "page=0x1", "p0x1:16=0xf41b", "p0x1:20=0xfb54", "p0x1:24=0xf5c7",
          "p0x1:23=0xcc0", "page=0x0", "page=0x1", "p0x1:16=0xf01b", "page=0x0", "page=0x0"}},
        {"6 elsewhere", 6, {},
         {"page=0x0", "page=0x1", "p0x1:16=0xf41b", "p0x1:20=0xfb54", "p0x1:24=0xf5c7",
          "p0x1:23=0xcc0", "page=0x0", "page=0x0"}},
        {"7", 7, {}, {"page=0x0", "page=0x0", "p0x0:13=0xf8a0", "page=0x0"}},
        {"9", 9, {},
         {"page=0x0", "page=0x1", "p0x1:11=0x94b0", "page=0x3", "p0x3:18=0x6096", "page=0x0",
          "page=0x0"}},
        {"13", 13, [](sim::PhyModel& phy, sim::Device& dev, PMP_ADAPTER) { phy.Set(0, 17, 0x0021); },
         {"page=0x0", "page=0x0", "p0x0:17=0x1021", "page=0x0"}},
        {"18 with the link-down MAC power save", 18,
         [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->LinkDownMacPowerSaveEnabled = 1; },
         {"page=0x0", "p0x0:17=0x1000", "page=0x3", "p0x3:8=0x441d", "page=0x0", "page=0x3",
          "p0x3:1=0x9100", "page=0x0", "p0x0:16=0x8000", "page=0x0"}},
        {"20 without it", 20, {},
         {"page=0x0", "page=0x3", "p0x3:8=0x441d", "page=0x0", "page=0x3", "p0x3:1=0x9100",
          "page=0x0", "p0x0:16=0x8000", "page=0x0"}},
        {"22 of the 3230 class", 22, [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->Is3230Class = 1; },
         {"page=0x0", "p0x0:16=0x8000", "page=0x0"}},
        {"22 otherwise", 22, [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->Is3230Class = 0; },
         {"page=0x0", "page=0x3", "p0x3:8=0x441d", "page=0x0", "p0x0:16=0x8000", "page=0x0"}},
        {"24", 24, {}, {"page=0x0", "page=0x0", "p0x0:16=0x8000", "page=0x0"}},
        {"26, CtrlRegEF bit 3", 26,
         [](sim::PhyModel& phy, sim::Device& dev, PMP_ADAPTER) {
             dev.PokeReg(0xEF, 1, 0x08);
             // All ones make a cleared bit visible: the expected 0xbfff differs from the seed in
             // bit 14 alone.
             phy.Set(0, 26, 0xFFFF);
         },
         {"page=0x0", "page=0x5", "p0x5:26=0x4", "page=0x4", "p0x4:28=0x200", "page=0x1",
          "p0x1:21=0x7701", "page=0x0", "p0x0:26=0xbfff", "page=0x0", "p0x0:24=0x8310",
          "page=0x0"}},
        {"28, CtrlRegEF bit 4", 28, [](sim::PhyModel& phy, sim::Device& dev, PMP_ADAPTER) { dev.PokeReg(0xEF, 1, 0x10); },
         {"page=0x0", "page=0x5", "p0x5:26=0x0", "page=0x4", "p0x4:28=0x0", "page=0x1",
          "p0x1:21=0x7701", "page=0x0", "p0x0:26=0x0", "page=0x0", "p0x0:24=0x8310",
          "page=0x0"}},
        {"31", 31, [](sim::PhyModel& phy, sim::Device& dev, PMP_ADAPTER) { phy.Set(5, 26, 0x0006); },
         {"page=0x0", "page=0x1", "p0x1:17=0x83ba", "page=0x5", "p0x5:26=0x2", "page=0x1",
          "page=0x0", "p0x0:24=0x8310", "page=0x0"}},
        {"36 with variant marker 1", 36, [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->VariantMarkers[1] = 1; },
         {"page=0x0", "page=0x0", "p0x0:9=0x0", "p0x0:20=0x8040", "page=0x0"}},
        {"36 without it", 36, [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->VariantMarkers[1] = 0; },
         {"page=0x0", "page=0x0"}},
        {"51 in forced mode", 51, [](sim::PhyModel&, sim::Device&, PMP_ADAPTER a) { a->ForceMode = 1; },
         {"page=0x0", "page=0x1", "p0x1:23=0xcc0", "page=0x0", "p0x0:12=0x400", "p0x0:0=0x1200",
          "page=0x0"}},
        {"53", 53, {},
         {"page=0x0", "page=0x1", "p0x1:23=0xcc0", "page=0x0", "p0x0:12=0x400", "page=0x0"}},
        {"15", 15, {}, {"page=0x0", "page=0x1", "p0x1:23=0xcc0", "page=0x0"}},
        {"47", 47, {}, {"page=0x0", "page=0x1", "p0x1:23=0xcc0", "page=0x0"}},
    };
    for (const SetCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(tc.Chip);
        // Must follow Start(), since models.Phy and the adapter it is handed exist only from then
        // on.
        if (tc.Prepare) tc.Prepare(*models.Phy, Dev(), a);
        EXPECT_EQ(Config(), tc.Writes);
        Next();
    }
}

TEST_F(PhySetupTest, UnknownChipGetsNothingAndPartsWithoutASetOnlyTheTail)
{
    Start(0);
    // Called directly and checked against the raw trace, because Config() returns PHY writes only
    // and would hide reads or accesses to other spaces. Start() has already emptied the trace.
    Run([&] { HwPhyConfig(a, 0, 1, 0, TRUE); });
    EXPECT_TRUE(AccessLines().empty()) << "not even the page register";
    Next();

    Start(1);
    EXPECT_EQ(Config(), (Strings{"page=0x0", "page=0x0"}));
    // Only the type is changed; the adapter and models are still those started for chip 1. The two
    // selects are the opening one and the one of the common tail.
    a->ChipType = 63;
    EXPECT_EQ(Config(), (Strings{"page=0x0", "page=0x0"}));
    Next();

    // ChipType 44 reaches its PHY through the OCP view: nothing but the page record.
    Start(44);
    EXPECT_EQ(Config(), Strings{});
    // Looks at the trace the Config() call above left behind, this time for the OCP view, so both
    // routes to the PHY are covered by one run.
    EXPECT_EQ(PhyOcpWrites(), Strings{});
    EXPECT_EQ(a->PhyPage, 0);
}

TEST_F(PhySetupTest, FastEthernetWindowWritesInIndexOrder)
{
    Start(25);
    ASSERT_TRUE(a->HasF8Window);
    Config();
    // The address stays 0xe while the value counts up from 0x68 to 0x6c, so the order can be seen
    // only in the values.
    EXPECT_EQ(Writes("DASH.F8"), (Strings{"W16 0xe 0x68", "W16 0xe 0x69", "W16 0xe 0x6a",
                                        "W16 0xe 0x6b", "W16 0xe 0x6c"}));
    // Same chip and adapter with only the flag cleared, which shows that the flag and not the chip
    // type decides. Config() empties the trace, so the five writes above do not count here.
    a->HasF8Window = 0;
    Config();
    EXPECT_EQ(Writes("DASH.F8"), Strings{});
}

TEST_F(PhySetupTest, EarlyPciPartsSetTheirControlByteFirstInTheirSet)
{
    Start(3);
    Config();
    // The byte write to 0x82 has to fall between the opening page 0 select and the set's first
    // page 1 select. Other writes may stand between these three.
    ExpectInOrder(AllWrites(), {"PHY.0000 W16 0x1f 0x0", "MMIO W8 0x82 0x1", "PHY.0000 W16 0x1f 0x1"});
}

TEST_F(PhySetupTest, FuseBitsAreCopiedOnTheRkB1)
{
    Start(43);
    auto& phy = *models.Phy;
    phy.Set(0x0A46, 16, 0x0100);    // bit 8 set
    phy.Set(0x0A46, 19, 0xFEFF);    // bit 8 clear
    // Both targets are seeded with the opposite of the expected bit, so leaving them alone would
    // fail: 0x0BCC register 18 gains bit 15 (0x0000 to 0x8000), and 0x0C41 register 21 loses bit 1
    // (0xFFFF to 0xFFFD).
    phy.Set(0x0BCC, 18, 0x0000);
    phy.Set(0x0C41, 21, 0xFFFF);
    Config();
    EXPECT_EQ(phy.Get(0x0BCC, 18), 0x8000);
    EXPECT_EQ(phy.Get(0x0C41, 21), 0xFFFD);

    // With the patch and power saving allowed the PHY may enter its own power-saving state.
    a->PhyPatchLoaded = 1;
    a->PhyPowerSaveDisallowed = 0;
    phy.Set(0x0A43, 16, 0);
    Config();
    EXPECT_EQ(phy.Get(0x0A43, 16), 0x0004);
    a->PhyPowerSaveDisallowed = 1;
    // Cleared again because the previous run set bit 2 and the model keeps it; without this the
    // last check would see the old bit.
    phy.Set(0x0A43, 16, 0);
    Config();
    EXPECT_EQ(phy.Get(0x0A43, 16), 0);
}

TEST_F(PhySetupTest, NewestPhysTakeTheirRamWordsAndTrims)
{
    // ChipType 61: a trim from the PHY's fuse bits into four RAM words, with the patch only.
    for (UCHAR patch : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "61, patch " << int(patch));
        Start(61);
        auto& phy = *models.Phy;
        a->PhyPatchLoaded = patch;
        phy.Set(0x0A46, 19, 0x0002);    // bits 0-1 -> trim bits 2-3
        phy.Set(0x0A46, 18, 0xC000);    // bits 14-15 -> trim bits 0-1: trim 0xB, bit 3 inverted 0x3
        // The inverted trim 0x3 goes into the top four bits of each word and the low twelve stay,
        // so 0xFFFF becomes 0x3FFF. Without the patch the words keep 0xFFFF.
        for (USHORT w = 0x827A; w <= 0x827D; ++w) phy.SetRam(0x0A43, w, 0xFFFF);
        // A step of 8 from 0x803F to 0x806F gives seven words. Each loses bits 12 and 13, from
        // 0xFFFF to 0xCFFF, with or without the patch.
        for (USHORT w = 0x803F; w <= 0x806F; w += 8) phy.SetRam(0x0A43, w, 0xFFFF);
        phy.Set(0x0BCA, 23, 0x3000);
        Config();
        for (USHORT w = 0x827A; w <= 0x827D; ++w) {
            EXPECT_EQ(phy.Ram(0x0A43, w), patch ? 0x3FFF : 0xFFFF) << std::hex << w;
        }
        EXPECT_EQ(phy.Ram(0x0A43, 0x8011) & 0x0800, patch ? 0x0800 : 0);
        EXPECT_EQ(phy.Get(0x0A42, 22) & 0x0002, patch ? 0x0002 : 0);
        EXPECT_EQ(phy.Get(0x0A44, 17) & 0x0800, 0x0800);
        // From the seed 0x3000, bits 12 and 13 are cleared and bit 14 is set.
        EXPECT_EQ(phy.Get(0x0BCA, 23), 0x4000);
        for (USHORT w = 0x803F; w <= 0x806F; w += 8) EXPECT_EQ(phy.Ram(0x0A43, w), 0xCFFF) << std::hex << w;
        // 0x8077 is the next address in the same step and was not seeded, so a loop running one
        // word too far would show here.
        EXPECT_EQ(phy.Ram(0x0A43, 0x8077), 0) << "seven words only";
        Next();
    }

    // ChipType 62: RAM word 0x808A, the factory tune value and the nibbles derived from it.
    struct Case {
        UCHAR TuneValid;
        USHORT Reg22, Reg23;
    };
    // In these rows the expected nibble is the low nibble of Reg22 less 3, not going below 0,
    // repeated four times: 0x17 gives 0x14 and so 0x4444, 2 gives 0, and 5 gives 0x2222. The last
    // row shows that the nibbles are derived even when the tune value is not valid.
    for (const Case& tc : {Case{1, 0x0017, 0x4444}, Case{1, 0x0002, 0x0000}, Case{0, 0x0005, 0x2222}}) {
        SCOPED_TRACE(testing::Message() << "62, tune " << int(tc.TuneValid) << " " << tc.Reg22);
        Start(62);
        auto& phy = *models.Phy;
        a->PhyPatchLoaded = 1;
        a->PhyTuneValid = tc.TuneValid;
        a->PhyTuneValue = tc.Reg22;
        phy.Set(0x0BCF, 22, 0x0005);
        phy.Set(0x0BCD, 22, tc.Reg22);
        phy.SetRam(0x0A43, 0x808A, 0xFFC0);
        Config();
        // Only the low nibble changes, from 0 to 0xA; the upper bits of the seed 0xFFC0 are kept.
        EXPECT_EQ(phy.Ram(0x0A43, 0x808A), 0xFFCA);
        EXPECT_EQ(phy.Ram(0x0A43, 0x8011) & 0x0800, 0x0800);
        EXPECT_EQ(phy.Get(0x0A44, 17) & 0x0800, 0x0800);
        EXPECT_EQ(phy.Get(0x0BCF, 22), tc.TuneValid ? tc.Reg22 : 0x0005);
        EXPECT_EQ(phy.Get(0x0BCD, 23), tc.Reg23);
        Next();
    }
}

TEST_F(PhySetupTest, EveryChipEndsOnPageZero)
{
    for (int chip = 0; chip <= 62; ++chip) {
        SCOPED_TRACE(testing::Message() << "chip " << chip);
        Start(chip);
        // This seed and the flags below switch on optional parts of the sets, so that more of the
        // paths that select other pages are run.
        models.Phy->Set(0x0A46, 19, 0x0003);
        a->PhyPatchLoaded = 1;
        a->PhyTuneValid = 1;
        a->HwFiberModeVer = chip == 60 ? 1 : 0;
        Config(1);
        EXPECT_EQ(a->PhyPage, 0);
        // The driver's record and the page the model really has selected are checked separately:
        // if they differed, later register accesses relying on the record could reach the wrong
        // page.
        EXPECT_EQ(models.Phy->Page(), 0);
        Next();
    }
}

TEST_F(PhySetupTest, FiberPhyIsResetAndSetUpOverTheBitBangedInterface)
{
    Start(44);
    a->HwFiberModeVer = 1;
    auto& phy = *models.Phy;
    phy.Set(0x0A43, 25, 0x00FF);
    phy.Set(0x0DCC, 20, 0x0100);
    phy.Set(0x0D40, 22, 0x0001);
    Run([&] { HwPhyConfig(a, 0, 0, 0, TRUE); });
    std::vector<std::pair<bool, int>> frames;
    // Keeps just direction and register number; the data is checked through the model's registers
    // further down. Writes to register 31 are the page selects.
    for (const auto& f : models.MacOcp->Frames()) frames.emplace_back(f.Read, f.Register);
    const std::vector<std::pair<bool, int>> expected = {
        {false, 31}, {true, 25}, {false, 25}, {false, 31}, {true, 0}, {false, 0},
        {true, 0},   // the reset has cleared at the first look
        {false, 31}, {true, 20}, {false, 20}, {false, 31}, {false, 31}, {true, 22}, {false, 22},
        {false, 31},
    };
    EXPECT_EQ(frames, expected);
    // The three read-modify-writes change only their own bits: bit 6 is cleared here (0x00FF to
    // 0x00BF), bits 2 to 4 are set in 0x0DCC register 20 (0x0100 to 0x011C), and bit 5 is set in
    // 0x0D40 register 22 (0x0001 to 0x0021).
    EXPECT_EQ(phy.Get(0x0A43, 25), 0x00BF);
    EXPECT_EQ(phy.Get(0x0DCC, 20), 0x011C);
    EXPECT_EQ(phy.Get(0x0D40, 22), 0x0021);
    EXPECT_EQ(phy.Resets(), 1u);
    // Clause 22 frames start with a preamble of 32 one bits, by which the PHY synchronizes to the
    // management clock.
    EXPECT_EQ(models.MacOcp->Frames().front().PreambleBits, 32u);
}

// The maker's tuning blocks keep their place: which chips have one, under which condition.
TEST_F(PhySetupTest, MakerBlocksKeepTheirPlaceInTheTable)
{
    // (condition or -1 for none, slot) of each maker block in a chip's list.
    const auto slotsOf = [](ULONG chip) {
        std::vector<std::pair<int, int>> out;
        const PHY_OP_LIST list = PhySetForChip(chip);
        for (ULONG i = 0; i < list.Count; ++i) {
            if (list.Ops[i].Kind != PhyOpMaker) continue;
            // A block counts as guarded only if the condition stands directly before it, so
            // putting another operation between the two would turn its entry into -1. The test for
            // i > 0 keeps the first operation from looking before the list.
            const bool guarded = i > 0 && list.Ops[i - 1].Kind == PhyOpIf;
            out.emplace_back(guarded ? list.Ops[i - 1].Reg2 : -1, list.Ops[i].Reg);
        }
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(slotsOf(2), (P{{-1, MakerChip2To3Base}, {PhyCondGigaTuneSpeed, MakerChip2To3Giga}}));
    EXPECT_EQ(slotsOf(6), (P{{-1, MakerChip6Base}, {PhyCondGigaTuneSpeed, MakerChip6Giga},
                             {-1, MakerChip6Extra}}));
    // The two conditions are opposites, so one chip 7 adapter gets one of the two blocks, not
    // both.
    EXPECT_EQ(slotsOf(7), (P{{PhyCondTcrVersionA, MakerChip7VersionA},
                             {PhyCondNotTcrVersionA, MakerChip7VersionB}}));
    EXPECT_EQ(slotsOf(16), (P{{-1, MakerChip14To17Base},
                              {PhyCondPowerSaveAllowed, MakerChip14To17PowerSave},
                              {PhyCondConfigOptimize, MakerChip14To17Closing}}));
    EXPECT_EQ(slotsOf(35), (P{{-1, MakerChip35}, {PhyCondClkReqPhyTune, MakerChip35ClkReqTune},
                              {PhyCondNotClkReqPhyTune, MakerChip35NoClkReqTune}}));
    EXPECT_EQ(slotsOf(38), (P{{-1, MakerChip37To38Base},
                              {PhyCondPatchTailQuirk, MakerChip37To38TailQuirk},
                              {PhyCondNotPatchTailQuirk, MakerChip37To38NoTailQuirk},
                              {PhyCondPatchAndPowerSave, MakerChip37To38Patch},
                              {PhyCondBoardQuirkA, MakerChip37To38BoardA}}));
    EXPECT_EQ(slotsOf(40), (P{{-1, MakerChip40Base}, {PhyCondPatchLoaded, MakerChip40Patch},
                              {PhyCondPowerSaveAllowed, MakerChip40PowerSave},
                              {PhyCondBoardQuirkB, MakerChip40BoardB},
                              {PhyCondPatchOptimize, MakerChip40PatchOptimize}}));
    EXPECT_EQ(slotsOf(58), (P{{-1, MakerChip58Base}, {PhyCondPatchAndPowerSave, MakerChip58Patch}}));
    // Chips whose whole set is given, and those without a set.
    for (ULONG chip : {0u, 1u, 8u, 12u, 18u, 22u, 25u, 26u, 31u, 44u, 60u, 62u, 63u}) {
        EXPECT_TRUE(slotsOf(chip).empty()) << "chip " << chip;
    }
    for (ULONG chip : {3u, 4u, 5u, 14u, 33u, 34u, 36u, 39u, 41u, 42u, 43u, 45u, 46u, 47u, 51u,
                       52u, 53u, 54u, 55u, 56u, 57u, 59u, 61u}) {
        EXPECT_FALSE(slotsOf(chip).empty()) << "chip " << chip;
    }
    // The maker's values are not part of this source: every slot is empty.
    for (ULONG slot = 0; slot < PhyMakerSlotCount; ++slot) {
        // Empty slots add no writes, which is why the lists in GivenValuesAndConditions can be
        // complete for chips that do have maker blocks, such as 4 and 7.
        EXPECT_EQ(PhyMakerBlocks[slot].Count, 0u);
    }
}

// The table's conditions, RAM words and eFuse tests, run on a list of the maker's form.
TEST_F(PhySetupTest, OperationsOfTheMakersForm)
{
    Start(38);
    using namespace phyop;
    // The number in each If form is how many following operations are skipped when it fails.
    // Conditions that hold and conditions that fail alternate, and each guarded write has its own
    // value, so the trace shows which were taken.
    const PHY_OP ops[] = {
        ExtPage(0x2C), Set(22, 0x0400),
        If(PhyCondGigaTuneSpeed, 2), Page(1), Wr(20, 0x1111),
        If(PhyCondBoardQuirkA, 1), Wr(21, 0x2222),
        IfEfuse(0x30, 0x90, 1), Wr(22, 0x3333),
        IfEfuse(0x31, 0x90, 1), Wr(23, 0x4444),
        Page(5), Ram5(0x8B60, 0x1234), Ram5Modify(0x8B60, 0x0030, 0x0001),
        IfRamWord(0x8B60, 0x1205, 1), Wr(20, 0x5555),
        IfRamWord(0x8B60, 0x1234, 1), Wr(21, 0x6666),
        Page(0),
    };
    // Puts 0x90 at eFuse address 0x30 only, so the test of 0x30 passes and the one of 0x31 fails.
    Dev().GetSpace(sim::Space::Efuse)->Write(
        sim::IndirectAccess{sim::Door::Efuse, true, 0x30, 0x1, 0, 0, 0x90});
    a->SpeedDuplex = 4;     // 100 full: the guarded pair is skipped
    a->PhyBoardQuirkA = 1;
    AccessLines().clear();
    Run([&] { HwRunPhyOps(a, PHY_OP_LIST{ops, sizeof ops / sizeof ops[0]}, TRUE); });
    // Skipping the guarded Page(1) leaves the following writes on page 7. RAM access selects the
    // address in register 5 and moves data through register 6; reads are not listed, so the modify
    // shows two selects, one for reading and one for writing, and each IfRamWord shows one.
    EXPECT_EQ(PhyWrites(), (Strings{"page=0x7", "p0x7:30=0x2c", "p0x7:22=0x400", "p0x7:21=0x2222",
                                    "p0x7:22=0x3333", "page=0x5", "p0x5:5=0x8b60",
                                    "p0x5:6=0x1234", "p0x5:5=0x8b60", "p0x5:5=0x8b60",
                                    "p0x5:6=0x1205", "p0x5:5=0x8b60", "p0x5:20=0x5555",
                                    "p0x5:5=0x8b60", "page=0x0"}));
    // The modify clears 0x0030 and then sets 0x0001: 0x1234 becomes 0x1204, then 0x1205. That is
    // also why the test for 0x1205 passes and the one for the old 0x1234 fails.
    EXPECT_EQ(models.Phy->Ram(5, 0x8B60), 0x1205);
}

}  // namespace
}  // namespace qxe::test
