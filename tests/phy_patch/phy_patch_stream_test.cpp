// The page-4 stream PHY download of the fast-Ethernet chips: the bracket around the words, the
// word count per chip, and what the PHY's stream took.
#include <algorithm>

#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

TEST_F(PhyPatchTest, StreamBracketAndWordsPerChip)
{
    struct Case {
        int Chip;
        size_t Words;
        size_t Writes;
    };
    const Case cases[] = {
        {26, 510, 518}, {27, 510, 518}, {28, 510, 518}, {29, 510, 518}, {30, 510, 518},
        {32, 431, 439}, {60, 423, 431},
    };
    std::vector<uint16_t> first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        StartClause22(c.Chip);
        EXPECT_TRUE(Call([&] { return HwLoadPhyPatch(a, FALSE); }));
        const Strings all = Seen();
        // From the download's first write on; the dispatcher's page 0 follows it.
        const auto start = std::find(all.begin(), all.end(), "page=0x4");
        ASSERT_NE(start, all.end());
        const Strings seen(start, all.end() - 1);
        EXPECT_EQ(all.back(), "page=0x0");
        ASSERT_EQ(seen.size(), c.Writes);
        const Strings head(seen.begin(), seen.begin() + 4);
        EXPECT_EQ(head, (Strings{"page=0x4", "page=0x4", "p0x4:25=0x7070", "p0x4:28=0x600"}));
        const Strings tail(seen.end() - 4, seen.end());
        EXPECT_EQ(tail, (Strings{"page=0x4", "p0x4:28=0x200", "p0x4:25=0x7030", "page=0x0"}));
        // Every word went into the open stream, none outside it, and the stream is closed.
        EXPECT_EQ(Patch().Stream().size(), c.Words);
        EXPECT_EQ(Patch().StreamStrays(), 0u);
        EXPECT_FALSE(Patch().StreamOpen());
        EXPECT_EQ(models.Phy->Page(), 0);
        if (c.Chip == 26) first = Patch().Stream();
        if (c.Chip >= 27 && c.Chip <= 30) EXPECT_EQ(Patch().Stream(), first) << "one image for 26-30";
        if (c.Chip == 32 || c.Chip == 60) EXPECT_NE(Patch().Stream(), first);
        Next();
    }
}

TEST_F(PhyPatchTest, StreamChipsDownloadAtEveryStepWithoutMarker)
{
    // No marker on these PHYs: the step records the patch but writes nothing after the download.
    StartClause22(60);
    Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
    EXPECT_EQ(a->PhyPatchLoaded, 1);
    EXPECT_EQ(Patch().Stream().size(), 423u);
    const Strings seen = Seen();
    EXPECT_EQ(seen.back(), "page=0x0");
    for (const std::string& w : seen) EXPECT_EQ(w.find("p0x5:"), std::string::npos) << w;
    Next();
}

}  // namespace
}  // namespace qxe::test
