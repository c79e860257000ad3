// The extended-page PHY downloads (ChipType 36-42, 58): access counts per image, what the PHY's
// code memories and tables took, the handshake polls and what a PHY that never answers costs.
#include <algorithm>

#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

using Routine = BOOLEAN (*)(PMP_ADAPTER);

class ExtPageTest : public PhyPatchTest {
protected:
    // The chip on the clause-22 door with its PHY's answers; the Green step is left out (its
    // accesses are the Green routine's) unless a test turns it on.
    void StartExt(int chip)
    {
        StartClause22(chip);
        Patch().AnswerAsChip(chip);
        a->GreenEthernetV2Supported = 0;
        a->PhyPatchTailQuirk = 0;
        a->PhyPatchOptimize = 0;
    }
    bool Wrote(const std::string& w)
    {
        const Strings seen = Seen();
        return std::find(seen.begin(), seen.end(), w) != seen.end();
    }
};

TEST_F(ExtPageTest, AccessCountsPerImage)
{
    // Every poll answered at its first read; writes and reads of the image routine alone.
    struct Case {
        const char* Name;
        int Chip;
        Routine Image;
        bool Optimize;
        size_t Writes;
        unsigned Reads;
    };
    const Case cases[] = {
        {"36", 36, HwPhyPatchQX5200N1, false, 2383, 0},
        {"37", 37, HwPhyPatchQX5200N2, false, 1332, 9},
        // The steps give 1,371 writes here (1,381 with the ten recovery writes).
        {"38 A", 38, HwPhyPatchQX5200N3A, false, 1371, 12},
        {"38 B", 38, HwPhyPatchQX5200N3B, false, 1319, 9},
        // Bit 11 of extended page 0x23 register 23 is clear at first: its write happens.
        {"39", 39, HwPhyPatchQX5200R1, false, 2487, 12},
        {"40", 40, HwPhyPatchQX5200R2, false, 922, 7},
        {"40 optimized", 40, HwPhyPatchQX5200R2, true, 930, 7},
        {"41", 41, HwPhyPatchQX5200RKA1, false, 847, 7},
        {"42", 42, HwPhyPatchQX5200RKA2, false, 310, 5},
        {"58", 58, HwPhyPatchQX5410, false, 534, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartExt(c.Chip);
        a->PhyPatchOptimize = c.Optimize;
        Host().ClearStalls();
        EXPECT_TRUE(Call([&] { return c.Image(a); }));
        EXPECT_EQ(Seen().size(), c.Writes);
        EXPECT_EQ(Patch().ReadCount(), c.Reads);
        EXPECT_EQ(Seen().back(), c.Chip >= 40 ? "p0x0:0=0x9200" : c.Chip == 36 ? "p0x0:21=0x1006" : "page=0x0");
        EXPECT_EQ(Patch().PcsStrayWrites(), 0u);
        EXPECT_FALSE(Patch().PcsWindowOpen());
        // Each poll read costs two 50-us stalls; the images with a fixed wait add 20 ms of them
        // (the accessors' own short stalls are not counted here).
        const size_t fixed = (c.Chip == 36 || c.Chip == 39) ? 400 : 0;
        const size_t pollReads = c.Chip == 36 ? 0 : c.Chip == 39 ? 4 : c.Chip == 42 ? 1 : 3;
        const auto& stalls = Host().Stalls();
        EXPECT_EQ(static_cast<size_t>(std::count(stalls.begin(), stalls.end(), 50u)), fixed + 2 * pollReads);
        Next();
    }
}

TEST_F(ExtPageTest, CodeMemoriesAndTablesTakeTheImage)
{
    struct Case {
        int Chip;
        Routine Image;
        size_t PcsEntries;
        uint16_t FirstIndex, LastIndex;
        bool IndexZeroWrite;
        size_t UcWords;
        size_t Table40;
    };
    const Case cases[] = {
        {36, HwPhyPatchQX5200N1, 456, 0x000, 0x1C7, true, 126, 636},
        {37, HwPhyPatchQX5200N2, 279, 0x00E, 0x3EF, false, 557, 76},
        {38, HwPhyPatchQX5200N3A, 240, 0x00E, 0x3F7, false, 805, 0},
        {38, HwPhyPatchQX5200N3B, 239, 0x00E, 0x3F7, false, 805, 0},
        {39, HwPhyPatchQX5200R1, 1023, 0x000, 0x3FE, true, 375, 0},
        {40, HwPhyPatchQX5200R2, 47, 0x0AF, 0x225, true, 730, 22},
        {41, HwPhyPatchQX5200RKA1, 37, 0x194, 0x225, true, 730, 0},
        {42, HwPhyPatchQX5200RKA2, 36, 0x098, 0x225, true, 209, 0},
        {58, HwPhyPatchQX5410, 36, 0x098, 0x225, true, 419, 0},
    };
    std::vector<std::pair<uint16_t, uint16_t>> common;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        StartExt(c.Chip);
        Call([&] { return c.Image(a); });
        const auto& pcs = Patch().PcsLog();
        ASSERT_EQ(pcs.size(), c.PcsEntries);
        EXPECT_EQ(pcs.front().first, c.FirstIndex);
        EXPECT_EQ(pcs.back().first, c.LastIndex);
        // The window closes with 0x0306, 0x0300, after the index-0 write where the image has it.
        const Strings seen = Seen();
        auto close = std::find(seen.begin(), seen.end(), "p0x7:22=0x300");
        ASSERT_NE(close, seen.end());
        EXPECT_EQ(*(close - 1), "p0x7:22=0x306");
        EXPECT_EQ(*(close - 2) == "p0x7:21=0x0", c.IndexZeroWrite);
        // The UC RAM block lies word after word from 0x8000, one address write before it.
        size_t block = 0;
        for (const auto& [address, word] : Patch().UcLog()) block += address >= 0x8000 && address < 0x8800;
        EXPECT_EQ(block, c.UcWords);
        EXPECT_EQ(Patch().Page5Word(0xFFF6), 0x0080) << "UC RAM start";
        EXPECT_EQ(Patch().Table40().size(), c.Table40);
        // 40, 41, 42 and 58 end with the same 36 entries.
        const std::vector<std::pair<uint16_t, uint16_t>> last36(pcs.end() - std::min<size_t>(36, pcs.size()), pcs.end());
        if (c.Chip == 42) common = last36;
        if (c.Chip == 40 || c.Chip == 41 || c.Chip == 58) EXPECT_EQ(last36.front().first, 0x098);
        if (c.Chip == 58) EXPECT_EQ(last36, common);
        if (c.Chip >= 39) {
            EXPECT_EQ(Patch().Page5Word(0xE142) & 1, 1) << "start bits";
            EXPECT_EQ(Patch().Page5Word(0xE140) & 1, 1);
        }
        Next();
    }
}

TEST_F(ExtPageTest, OlderImagesDetails)
{
    // 36: the extended page 0x40 addresses 0x0004 + 0x10 i (636 of them), a lone 0x0004 before.
    StartExt(36);
    Call([&] { return HwPhyPatchQX5200N1(a); });
    ASSERT_EQ(Patch().Table40().size(), 636u);
    for (size_t i = 0; i < 636; ++i) ASSERT_EQ(Patch().Table40()[i].first, 0x0004 + 0x10 * i) << i;
    EXPECT_EQ(Patch().Table40().back().first, 0x27B4);
    EXPECT_TRUE(Wrote("p0x7:24=0x4"));
    EXPECT_EQ(Patch().Page5Word(0x8000 + 2 * 125), PhyUcRamQX5200N1.Words[125]);
    Next();

    // 37: four words cleared from 0x8B88, the single UC RAM writes (one at the odd 0x8B85).
    StartExt(37);
    models.Phy->SetRam(5, 0x8B8E, 0x1111);
    Call([&] { return HwPhyPatchQX5200N2(a); });
    EXPECT_EQ(Patch().Page5Word(0x8B8E), 0);
    EXPECT_EQ(Patch().Page5Word(0x8B85), 0x2000);
    EXPECT_EQ(Patch().Page5Word(0x8B94), 0x82CD);
    EXPECT_EQ(Patch().Page5Word(0x8AEE), 0x03B8);
    EXPECT_EQ(Patch().Page5Word(0x8AE8), 0x0002);
    EXPECT_EQ(Patch().Table40().front().first, 0x0645);
    EXPECT_EQ(Patch().Table40().back().first, 0x2C74);
    Next();

    // 38 A: the seven words of extended page 0x42 in order; B never touches page 1, page-0
    // register 23 or extended pages 0x20, 0x28, 0x41, 0x42.
    StartExt(38);
    Call([&] { return HwPhyPatchQX5200N3A(a); });
    const std::vector<std::pair<uint16_t, uint16_t>> table42 = {
        {0, 0x7408}, {1, 0x4000}, {2, 0x9400}, {3, 0x7408}, {4, 0x4008}, {5, 0x9400}, {6, 0x0803}};
    EXPECT_EQ(Patch().Table42(), table42);
    EXPECT_EQ(Patch().PcsWord(0x2E7), 0);
    EXPECT_TRUE(Patch().PcsWritten(0x2E7));
    Next();
    StartExt(38);
    Call([&] { return HwPhyPatchQX5200N3B(a); });
    EXPECT_TRUE(Patch().Table42().empty());
    EXPECT_FALSE(Patch().PcsWritten(0x2E7));
    for (const std::string& w : Seen()) {
        EXPECT_NE(w, "page=0x1");
        EXPECT_NE(w.rfind("p0x0:23=", 0), 0u) << w;
        for (const char* ext : {"p0x7:30=0x20", "p0x7:30=0x28", "p0x7:30=0x41", "p0x7:30=0x42"}) EXPECT_NE(w, ext);
    }
    Next();
}

TEST_F(ExtPageTest, Chip40OptionalEntriesComeFirst)
{
    for (bool optimize : {true, false}) {
        SCOPED_TRACE(optimize);
        StartExt(40);
        a->PhyPatchOptimize = optimize;
        Call([&] { return HwPhyPatchQX5200R2(a); });
        const auto& t = Patch().Table40();
        ASSERT_EQ(t.size(), optimize ? 26u : 22u);
        const size_t fixed = optimize ? 4 : 0;
        if (optimize) {
            const std::vector<std::pair<uint16_t, uint16_t>> first4 = {
                {0x0724, 0xFE00}, {0x0734, 0xFD00}, {0x1824, 0xFC00}, {0x1834, 0xFD00}};
            const std::vector<std::pair<uint16_t, uint16_t>> head(t.begin(), t.begin() + 4);
            EXPECT_EQ(head, first4);
        }
        EXPECT_EQ(t[fixed].first, 0x09D4);
        EXPECT_EQ(t.back().first, 0x1B94);
        Next();
    }
}

TEST_F(ExtPageTest, ReleaseStepAndTailQuirk)
{
    // Extended page 0x23 register 23 as it is written at the release step.
    struct Case {
        int Chip;
        Routine Image;
        bool Quirk;
        uint16_t Before;   // preset (37 and 38 write 0x0117 in their set-up)
        uint16_t After;
    };
    const Case cases[] = {
        {37, HwPhyPatchQX5200N2, false, 0, 0x0116},  {37, HwPhyPatchQX5200N2, true, 0, 0x0112},
        {38, HwPhyPatchQX5200N3B, false, 0, 0x0116}, {38, HwPhyPatchQX5200N3B, true, 0, 0x0112},
        {40, HwPhyPatchQX5200R2, false, 0x0024, 0x0024}, {40, HwPhyPatchQX5200R2, true, 0x0024, 0x0020},
        {41, HwPhyPatchQX5200RKA1, false, 0x0005, 0x0007}, {41, HwPhyPatchQX5200RKA1, true, 0x0005, 0x0003},
        {42, HwPhyPatchQX5200RKA2, true, 0x0005, 0x0003}, {58, HwPhyPatchQX5410, false, 0x0004, 0x0006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Chip) + (c.Quirk ? " quirk" : ""));
        StartExt(c.Chip);
        a->PhyPatchTailQuirk = c.Quirk;
        Patch().SetExtRegister(0x23, 23, c.Before);
        Call([&] { return c.Image(a); });
        EXPECT_EQ(Patch().ExtRegister(0x23, 23), c.After);
        Next();
    }
    // 36 writes 0x0112 plainly; 39 clears bit 0 and sets bit 2 whatever the quirk says.
    for (bool quirk : {false, true}) {
        StartExt(36);
        a->PhyPatchTailQuirk = quirk;
        Call([&] { return HwPhyPatchQX5200N1(a); });
        EXPECT_EQ(Patch().ExtRegister(0x23, 23), 0x0112);
        Next();
        StartExt(39);
        a->PhyPatchTailQuirk = quirk;
        Call([&] { return HwPhyPatchQX5200R1(a); });
        EXPECT_EQ(Patch().ExtRegister(0x23, 23) & 0x0005, 0x0004);
        Next();
    }
}

TEST_F(ExtPageTest, PhyThatNeverAnswersCostsBoundedWaitAndRecordsNothing)
{
    // One handshake left unanswered at a time: the poll makes all its attempts, the sequence
    // runs to its end, and the patch is not taken as present (no marker).
    struct Case {
        const char* Name;
        int Chip;
        uint16_t Page;
        int Ext;
        uint8_t Reg;
        uint16_t Mask, Never;   // the bits as the PHY keeps them
        unsigned Attempts;
        uint16_t Marker;        // at 0x8B60 (36-38) or 0x8B30 when answered
    };
    const int none = sim::PhyPatchModel::kNoExt;
    const Case cases[] = {
        {"37 state", 37, 0, none, 30, 0x03FF, 0x0000, 200, 0x0057},
        {"37 ready", 37, 5, none, 0, 0x0080, 0x0000, 200, 0x0057},
        {"38 state", 38, 0, none, 30, 0x03FF, 0x0000, 200, 0x0057},
        {"39 ack", 39, 7, 0x23, 23, 0x0800, 0x0000, 200, 0x0055},
        {"39 state", 39, 0, none, 30, 0x03FF, 0x000C, 200, 0x0055},
        {"40 stop", 40, 7, 0x2F, 28, 0x0080, 0x0000, 1000, 0x0055},
        {"40 bit 0", 40, 7, 0x23, 23, 0x0001, 0x0001, 200, 0x0055},
        {"41 bit 0", 41, 7, 0x23, 24, 0x0001, 0x0001, 200, 0x0044},
        {"42 stop", 42, 7, 0x2F, 28, 0x0080, 0x0000, 1000, 0x0044},
        {"58 ready", 58, 5, none, 0, 0x0080, 0x0000, 200, 0x0044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint16_t markerAt = c.Chip <= 38 ? 0x8B60 : 0x8B30;
        // Answered: recorded, marker written.
        StartExt(c.Chip);
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        EXPECT_EQ(a->PhyPatchLoaded, 1);
        EXPECT_EQ(Patch().Page5Word(markerAt), c.Marker);
        const size_t answeredWrites = Seen().size();
        Next();

        StartExt(c.Chip);
        Patch().Script(c.Page, c.Ext, c.Reg, c.Mask, 0, c.Never, sim::PhyPatchModel::kNever);
        Host().ClearStalls();
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        EXPECT_EQ(Patch().ReadsOf(c.Page, c.Ext, c.Reg), c.Attempts + (c.Chip == 39 && c.Reg == 23 ? 3 : 0)
                  + (c.Chip == 37 && c.Page == 5 ? 2 : 0) + (c.Chip == 40 && c.Reg == 23 ? 1 : 0));
        const auto& stalls = Host().Stalls();
        EXPECT_GE(static_cast<size_t>(std::count(stalls.begin(), stalls.end(), 50u)), 2u * c.Attempts);
        EXPECT_EQ(a->PhyPatchLoaded, 0);
        EXPECT_EQ(Patch().Page5Word(markerAt), 0) << "no marker";
        // The rest of the sequence still ran: all but the marker's five writes (page 5, address,
        // word, page 0 twice).
        EXPECT_EQ(Seen().size() + 5, answeredWrites);
        Next();
    }
}

TEST_F(ExtPageTest, RecoveryWritesWhenRegister7Bit5StaysSet)
{
    // 37: the ten recovery writes between the poll and step 8; 39: twelve, through page 4.
    for (int chip : {37, 39}) {
        SCOPED_TRACE(chip);
        StartExt(chip);
        Routine image = chip == 37 ? HwPhyPatchQX5200N2 : HwPhyPatchQX5200R1;
        Call([&] { return image(a); });
        const size_t plain = Seen().size();
        Next();
        StartExt(chip);
        Patch().Script(5, sim::PhyPatchModel::kNoExt, 7, 0x0020, 0, 0x0020, sim::PhyPatchModel::kNever);
        EXPECT_TRUE(Call([&] { return image(a); })) << "the recovery answers it";
        EXPECT_EQ(Seen().size(), plain + (chip == 37 ? 10 : 12));
        EXPECT_EQ(Patch().ReadsOf(5, sim::PhyPatchModel::kNoExt, 7), 201u);
        Strings want = {"p0x7:23=0x1000", "p0x7:23=0x0", "p0x7:23=0x2000", "p0x7:30=0x2f",
                        "p0x7:24=0x9bfb", "page=0x5", "p0x5:7=0x0"};
        const Strings seen = Seen();
        auto at = std::find(seen.begin(), seen.end(), "p0x7:30=0xa1");
        ASSERT_NE(at, seen.end());
        EXPECT_EQ(Strings(at + 1, at + 8), want);
        EXPECT_EQ(Patch().ExtRegister(0x2F, 24), 0x9BFB);
        Next();
    }
}

TEST_F(ExtPageTest, GreenStepFollowsTheRegistry)
{
    for (UCHAR on : {0, 1}) {
        SCOPED_TRACE(on);
        StartExt(58);
        a->GreenEthernetV2Supported = 1;
        a->GreenEthernetV2On = on;
        a->FeaturesOnMask = on ? 0 : 0x200000;
        Call([&] { return HwPhyPatchQX5410(a); });
        EXPECT_EQ((a->FeaturesOnMask & 0x200000) != 0, on == 1);
        EXPECT_TRUE(Wrote("p0x3:9=0xa20f"));
        EXPECT_TRUE(Wrote("p0x3:1=0x328a"));
        EXPECT_EQ(Seen().back(), "p0x0:0=0x9200");
        Next();
    }
}

TEST_F(ExtPageTest, DispatcherPicksVariantByEfuseAndMarkersFollow)
{
    struct Case {
        int Chip;
        uint8_t Efuse34;
        size_t Table42;
        uint16_t At, Marker;
    };
    const Case cases[] = {
        {36, 0xFF, 0, 0x8B60, 0x0057}, {38, 12, 7, 0x8B60, 0x0057}, {38, 0, 0, 0x8B60, 0x0057},
        {38, 13, 0, 0x8B60, 0x0057}, {39, 0xFF, 0, 0x8B30, 0x0055}, {42, 0xFF, 0, 0x8B30, 0x0044},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Chip) + " efuse " + std::to_string(c.Efuse34));
        StartExt(c.Chip);
        models.Efuse->SetByte(34, c.Efuse34);
        Run([&] { HwPhyApplyPatch(a, 0, TRUE); });
        EXPECT_EQ(Patch().Table42().size(), c.Table42);
        EXPECT_EQ(Patch().Page5Word(c.At), c.Marker);
        EXPECT_EQ(a->PhyPatchLoaded, 1);
        EXPECT_EQ(models.Phy->Page(), 0);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
