// The code-image tables: the documented tables carried word for word, every image's shape
// (counts, address ranges, fixed first words), and which records hold stand-in words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/mcu_images.h"
#include "phy_patch/phy_patch_images.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

// The lookup goes through the PHY patch catalogue first and the MCU catalogue second, so a name
// held by both would give the PHY entry. A name in neither gives nullptr, which the tests also use
// to check that a build leaves an image out.
const IMAGE_CATALOGUE_ENTRY* Find(const char* name)
{
    for (ULONG i = 0; i < PhyPatchImageCatalogueCount; ++i)
        if (std::strcmp(PhyPatchImageCatalogue[i].Name, name) == 0) return &PhyPatchImageCatalogue[i];
    for (ULONG i = 0; i < McuImageCatalogueCount; ++i)
        if (std::strcmp(McuImageCatalogue[i].Name, name) == 0) return &McuImageCatalogue[i];
    return nullptr;
}

// An unknown name and an image of another kind both give an empty vector, so a caller that indexes
// the result needs a name known to be a word image. The Kind check has to come before the cast,
// because Record is untyped and its layout depends on Kind.
std::vector<USHORT> WordsOf(const char* name)
{
    const IMAGE_CATALOGUE_ENTRY* e = Find(name);
    if (e == nullptr || e->Kind != ImageKindWords) return {};
    const auto* w = static_cast<const IMAGE_WORDS*>(e->Record);
    return std::vector<USHORT>(w->Words, w->Words + w->Count);
}

TEST(CodeImages, DocumentedTablesWordForWord)
{
    // The protocol-offload programs' data segments, by group.
    const std::vector<USHORT> data = {
        0x0000, 0x0001, 0x0200, 0x0008, 0x0004, 0x0002, 0x0040, 0x0100, 0x0406, 0x0060,
        0xFF3A, 0x3A00, 0x0087, 0x1000, 0x0800, 0x0600, 0x005A, 0x0052, 0x2000, 0x3333,
        0x1800, 0x0101, 0xFFFF, 0x8000, 0x0088, 0x02FF, 0x0020, 0x0102};
    const std::vector<USHORT> data29 = {
        0x0000, 0x0001, 0x0200, 0x0E00, 0x0060, 0xFF3A, 0x3A00, 0x0087, 0x1000, 0x0800, 0x0600,
        0x005A, 0x0052, 0x2000, 0x3333, 0x1800, 0x0101, 0xFFFF, 0x8000, 0x0100, 0x0088, 0x02FF,
        0x0020, 0x0102, 0x0040, 0x0008, 0x0406, 0x002E, 0x0004, 0x0002, 0xDD86};
    const std::vector<USHORT> data30 = {
        0x0000, 0x0001, 0x0200, 0x0E00, 0x0060, 0xFF3A, 0x0100, 0x3A00, 0x0087, 0x1000, 0x0800,
        0x0600, 0x005A, 0x0052, 0x2000, 0x3333, 0x0101, 0x1800, 0xFFFF, 0x8000, 0x0088, 0x02FF,
        0x0020, 0x0102, 0x0040, 0x0008, 0x0406, 0x002E, 0x0004, 0x0002, 0xDD86};
    // The offload images depend on the NDIS version the build targets, so each side of this branch
    // has its own expectation: exact words from 6.20 on, absence from the catalogue below it.
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(WordsOf("OffloadData"), data);
        EXPECT_EQ(WordsOf("OffloadDataT29"), data29);
        EXPECT_EQ(WordsOf("OffloadDataT30"), data30);
        // Words at 0x800C and 0x803C, as the raw stores that carry them.
        EXPECT_EQ(0x80000000u | (0x800Cu / 2) << 16 | WordsOf("OffloadData")[6], 0xC0060040u);
        // Word 30 of the segment lies at byte address 0x8000 + 2 * 30 = 0x803C. Halved, that is
        // 0x401E, which goes in the upper half under the top bit to give 0xC01E0000, and the word
        // 0xDD86 fills the lower half.
        EXPECT_EQ(0x80000000u | (0x803Cu / 2) << 16 | WordsOf("OffloadDataT29")[30], 0xC01EDD86u);
    } else {
        // The NDIS 6.0 builds have no protocol offload and carry none of its images.
        EXPECT_EQ(Find("OffloadData"), nullptr);
        EXPECT_EQ(Find("OffloadCodeArp"), nullptr);
        EXPECT_EQ(Find("McuSleep42"), nullptr);
    }

    // This check stands outside the NDIS branch, so the image must be present in both kinds of
    // build.
    EXPECT_EQ(WordsOf("PhyExt42QX5200N3A"),
              (std::vector<USHORT>{0x7408, 0x4000, 0x9400, 0x7408, 0x4008, 0x9400, 0x0803}));

    const IMAGE_PAIRS& opt = PhyExt40OptionalQX5200R2;
    // A wrong count ends the test here, before the loop below indexes four entries of both
    // parallel arrays.
    ASSERT_EQ(opt.Count, 4u);
    const USHORT optIndex[] = {0x0724, 0x0734, 0x1824, 0x1834};
    const USHORT optData[] = {0xFE00, 0xFD00, 0xFC00, 0xFD00};
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(opt.Index[i], optIndex[i]);
        EXPECT_EQ(opt.Data[i], optData[i]);
    }
    // Origin tells the two kinds of record apart: this one is marked as printed, while each row of
    // EveryImageHasItsShape must be marked ImageOriginSynthetic.
    EXPECT_EQ(opt.Origin, ImageOriginPrinted);
}

TEST(CodeImages, DocumentedIndexLists)
{
    // Turning the counted array into a vector lets one comparison cover length, values and order
    // together.
    auto indexes = [](const IMAGE_PAIRS& p) { return std::vector<USHORT>(p.Index, p.Index + p.Count); };
    std::vector<USHORT> common = {0x098, 0x099, 0x0EB, 0x0F8, 0x0FE, 0x0DB, 0x0DC, 0x0DD, 0x0DE,
                                  0x0DF, 0x0E0, 0x20C};
    // The range is inclusive and adds 24 indexes to the 12 listed above, 36 in all, with 0x20D
    // left out. The listed ones are not in ascending order (0x0FE comes before 0x0DB), and the
    // comparison holds the table to that same order.
    for (USHORT i = 0x20E; i <= 0x225; ++i) common.push_back(i);
    EXPECT_EQ(indexes(PhyPcsCommon), common);
    EXPECT_EQ(indexes(PhyPcsOwnQX5200R2),
              (std::vector<USHORT>{0x0AF, 0x0B0, 0x0B1, 0x0B2, 0x0B3, 0x0B4, 0x101, 0x103, 0x105, 0x106, 0x107}));
    EXPECT_EQ(indexes(PhyPcsOwnQX5200RKA1), std::vector<USHORT>{0x194});
    EXPECT_EQ(indexes(PhyExt40FixedQX5200R2),
              (std::vector<USHORT>{0x09D4, 0x09E4, 0x09F4, 0x0A04, 0x0A14, 0x0A24, 0x0A74, 0x1A24,
                                   0x1A64, 0x1A74, 0x1A84, 0x1A94, 0x1AA4, 0x1AC4, 0x1AD4, 0x1AF4,
                                   0x1B04, 0x1B14, 0x1B24, 0x1B34, 0x1B44, 0x1B94}));
    // Version 37: 279 sparse PCS RAM indexes from 0x00E to 0x3EF, 24 of whose words are 0.
    const IMAGE_PAIRS& n2 = PhyPcsQX5200N2;
    ASSERT_EQ(n2.Count, 279u);
    EXPECT_EQ(n2.Index[0], 0x00E);
    EXPECT_EQ(n2.Index[1], 0x010);
    EXPECT_EQ(n2.Index[278], 0x3EF);
    unsigned zeros = 0;
    for (ULONG i = 0; i < n2.Count; ++i) zeros += n2.Data[i] == 0;
    EXPECT_EQ(zeros, 24u);
    // Version 36: PCS RAM 0x000-0x1C7 and the extended page 0x40 addresses 0x0004-0x27B4.
    EXPECT_EQ(PhyPcsQX5200N1.Count, 456u);
    // 0x1C7 is 455, so the last index equals its own position, as it must in a run from 0x000
    // without gaps.
    EXPECT_EQ(PhyPcsQX5200N1.Index[455], 0x1C7);
    EXPECT_EQ(PhyExt40QX5200N1.Count, 636u);
    EXPECT_EQ(PhyExt40QX5200N1.Index[635], 0x27B4);
    // Version 37's extended page 0x40 runs.
    const IMAGE_PAIRS& e2 = PhyExt40QX5200N2;
    // The entries checked below are run boundaries. Entries 2 to 17 go from 0x0D05 to 0x0DF5, 15
    // steps of 0x10, and entries 20 to 75 from 0x2904 to 0x2C74, 55 such steps. Entry 18 starts
    // elsewhere, at 0x16D5.
    ASSERT_EQ(e2.Count, 76u);
    EXPECT_EQ(e2.Index[0], 0x0645);
    EXPECT_EQ(e2.Index[2], 0x0D05);
    EXPECT_EQ(e2.Index[17], 0x0DF5);
    EXPECT_EQ(e2.Index[18], 0x16D5);
    EXPECT_EQ(e2.Index[20], 0x2904);
    EXPECT_EQ(e2.Index[75], 0x2C74);
    // Version 38: variant B is variant A without its entry 0x2E7 (whose word is 0).
    const IMAGE_PAIRS& va = PhyPcsQX5200N3A;
    const IMAGE_PAIRS& vb = PhyPcsQX5200N3B;
    ASSERT_EQ(va.Count, 240u);
    ASSERT_EQ(vb.Count, 239u);
    EXPECT_EQ(va.Index[0], 0x00E);
    EXPECT_EQ(va.Index[239], 0x3F7);
    // i walks variant A and j variant B. j stays put at the one skipped entry, so 240 entries of A
    // line up with 239 of B, and from there on j is one behind i.
    ULONG j = 0;
    for (ULONG i = 0; i < va.Count; ++i) {
        if (va.Index[i] == 0x2E7) {
            EXPECT_EQ(va.Data[i], 0);
            // The neighbours fix where the extra entry sits in A, between 0x2DF and 0x2F4.
            EXPECT_EQ(va.Index[i - 1], 0x2DF);
            EXPECT_EQ(va.Index[i + 1], 0x2F4);
            continue;
        }
        EXPECT_EQ(vb.Index[j], va.Index[i]);
        EXPECT_EQ(vb.Data[j], va.Data[i]);
        ++j;
    }
}

TEST(CodeImages, EveryImageHasItsShape)
{
    struct Shape {
        const char* Name;
        ULONG Count;
        // Compared even when it is 0: an image without an address must hold 0 in FirstAddress.
        // FirstWord differs, as a 0 there skips the check.
        ULONG First;        // first address, where the image has one
        USHORT FirstWord;   // 0 when not fixed
    };
    const Shape shapes[] = {
        {"PhyStreamQX3250N", 510, 0, 0},   {"PhyStreamQX3260N", 431, 0, 0},
        {"PhyStreamQX3420", 423, 0, 0},    {"PhyUcRamQX5200N1", 126, 0, 0},
        {"PhyUcRamQX5200N2", 557, 0, 0},   {"PhyUcRamQX5200N3", 805, 0, 0},
        {"PhyUcRamQX5200R1", 375, 0, 0},   {"PhyUcRamQX5200R2", 730, 0, 0},
        {"PhyUcRamQX5200RKA1", 730, 0, 0}, {"PhyUcRamQX5200RKA2", 209, 0, 0},
        {"PhyUcRamQX5410", 419, 0, 0},
        {"PhySramCodeQX5200RKB1", 436, 0, 0}, {"PhySramSecondQX5200RKB1", 555, 0, 0},
        {"PhySramSecondEntryQX5200RKB1", 4, 0, 0}, {"PhySramCodeQX5200RKC2", 7, 0, 0},
        {"PhySramCodeQX5200NQ", 443, 0, 0}, {"PhySramSecondQX5200NQ", 485, 0, 0},
        {"PhySramSecondEntryQX5200NQ", 3, 0, 0}, {"PhySramCodeQX5410K", 7, 0, 0},
        {"PhySramCodeQX5200T1", 16, 0, 0}, {"PhySramCodeQX5200T2", 9, 0, 0},
        {"McuRuntime43", 201, 0xF800, 0xE008}, {"McuRuntime45", 111, 0xF800, 0xE008},
        {"McuRuntime46", 131, 0xF800, 0xE008}, {"McuRuntime56", 235, 0xF800, 0xE008},
        {"McuRuntime57", 45, 0xF800, 0xE008},  {"McuRuntime59", 111, 0xF800, 0xE008},
        {"McuRuntime61", 129, 0xF800, 0xE008},
        {"McuTeredo43", 300, 0xF800, 0xE008},  {"McuTeredo46", 233, 0xF800, 0xE008},
        {"McuTeredo59", 238, 0xF800, 0xE008},
        {"McuZlkV1", 379, 0x3000, 0xE177},     {"McuZlkV3Type3", 463, 0xF800, 0xE008},
        {"McuZlkV3Type5", 498, 0xF800, 0xE008},
        {"McuKeepAliveV1Type1", 323, 0x3000, 0xE13F}, {"McuKeepAliveV1Type2", 510, 0x3000, 0xE1F6},
        {"McuKeepAliveV3Type3Block", 318, 0x6400, 0xC209}, {"McuKeepAliveV3Type3Patch", 168, 0xF800, 0xE008},
        {"McuKeepAliveV3Type4Patch", 133, 0xF800, 0xE008}, {"McuKeepAliveV3Type4Block", 323, 0x6400, 0xC25D},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.Name);
        const IMAGE_CATALOGUE_ENTRY* e = Find(s.Name);
        ASSERT_NE(e, nullptr);
        // Record is read as IMAGE_WORDS without looking at Kind, so a row added to the table must
        // name a word image.
        const auto* w = static_cast<const IMAGE_WORDS*>(e->Record);
        EXPECT_EQ(w->Count, s.Count);
        EXPECT_EQ(w->FirstAddress, s.First);
        if (s.FirstWord) EXPECT_EQ(w->Words[0], s.FirstWord);
        EXPECT_EQ(e->Origin, ImageOriginSynthetic);
    }
    // The run-time and sleep-time enable-register images open with eight ascending 0xE0nn.
    for (const char* name : {"McuRuntime43", "McuRuntime45", "McuRuntime46", "McuRuntime56", "McuRuntime57",
                             "McuRuntime59", "McuRuntime61", "McuTeredo43", "McuTeredo46", "McuTeredo59"}) {
        const std::vector<USHORT> w = WordsOf(name);
        // The rows above fix word 0 of these images at 0xE008, so the strict rise leaves the other
        // seven distinct values from 0xE009 to 0xE0FF.
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(w[k] & 0xFF00, 0xE000) << name << " word " << k;
            if (k) EXPECT_GT(w[k], w[k - 1]) << name << " word " << k;
        }
    }
    // ChipType 46 and 59 share their PHY code and entry words, not their guard words.
    EXPECT_EQ(WordsOf("PhySramCodeQX5200RKC2"), WordsOf("PhySramCodeQX5410K"));
    EXPECT_EQ(WordsOf("PhySramEntryQX5200RKC2"), WordsOf("PhySramEntryQX5410K"));
    // Guards against one chip's guard words being copied to the other along with the shared code
    // and entry words.
    EXPECT_NE(WordsOf("PhySramGuardQX5200RKC2"), WordsOf("PhySramGuardQX5410K"));
    // The UC RAM blocks of versions 38 to 42 and 58 begin with the same seven words.
    const std::vector<USHORT> head = WordsOf("PhyUcRamQX5200N3");
    for (const char* name : {"PhyUcRamQX5200R1", "PhyUcRamQX5200R2", "PhyUcRamQX5200RKA1",
                             "PhyUcRamQX5200RKA2", "PhyUcRamQX5410"}) {
        const std::vector<USHORT> w = WordsOf(name);
        // This form of std::equal takes no end for the second range, so w needs at least seven
        // words; the shortest of these blocks has 209.
        EXPECT_TRUE(std::equal(head.begin(), head.begin() + 7, w.begin())) << name;
    }
    // Both blocks have 730 words, so the count alone cannot tell them apart.
    EXPECT_NE(WordsOf("PhyUcRamQX5200R2"), WordsOf("PhyUcRamQX5200RKA1"));
    if (NdisAtLeast(0x620)) {
        // The offload programs: the first write of each is word 0x2C00 to address 0; all nine
        // share 15 words; the ARP-and-NS and NS programs of groups 29 and 30-32 differ only at
        // code address 0x001E.
        const char* nine[] = {"OffloadCodeArp", "OffloadCodeArpNs", "OffloadCodeNs",
                              "OffloadCodeArpT29", "OffloadCodeArpNsT29", "OffloadCodeNsT29",
                              "OffloadCodeArpT30", "OffloadCodeArpNsT30", "OffloadCodeNsT30"};
        // Matched to the names above by position, so the two lists must change together.
        const ULONG counts[] = {628, 627, 628, 759, 758, 758, 768, 767, 767};
        const std::vector<USHORT> first = WordsOf(nine[0]);
        for (size_t i = 0; i < 9; ++i) {
            const std::vector<USHORT> w = WordsOf(nine[i]);
            EXPECT_EQ(w.size(), counts[i]) << nine[i];
            EXPECT_EQ(w[0], 0x2C00) << nine[i];
            EXPECT_TRUE(std::equal(first.begin(), first.begin() + 15, w.begin())) << nine[i];
        }
        for (auto [x, y] : {std::pair{"OffloadCodeArpNsT29", "OffloadCodeNsT29"},
                            std::pair{"OffloadCodeArpNsT30", "OffloadCodeNsT30"}}) {
            // Both programs of a pair have the same length (758 or 767 words), which lets one
            // index run over both.
            const std::vector<USHORT> a = WordsOf(x), b = WordsOf(y);
            std::vector<size_t> differ;
            for (size_t k = 0; k < a.size(); ++k) if (a[k] != b[k]) differ.push_back(k);
            // Code addresses count bytes and the vector counts words, so 0x1E becomes index 15,
            // the first word after the 15 that all nine programs share.
            EXPECT_EQ(differ, std::vector<size_t>{0x1E / 2}) << x;
        }
        EXPECT_EQ(WordsOf("McuSleep42").size(), 30u);
        // Checked inside the branch because the older builds do not carry McuSleep42.
        EXPECT_NE(WordsOf("McuSleep42"), WordsOf("McuSleep58"));
    }
}

TEST(CodeImages, BreakpointAndHookValues)
{
    // Flattens the stores to address and value pairs in table order, so a missing, extra or
    // reordered store fails the comparison.
    auto stores = [](const IMAGE_STORES& s) {
        std::vector<std::pair<USHORT, USHORT>> out;
        for (ULONG i = 0; i < s.Count; ++i) out.emplace_back(s.Stores[i].Address, s.Stores[i].Value);
        return out;
    };
    using P = std::vector<std::pair<USHORT, USHORT>>;
    EXPECT_EQ(stores(McuTeredo59Stores), (P{{0xFC28, 0x1C81}, {0xFC2A, 0x0743}, {0xFC2C, 0x0801},
                                             {0xFC2E, 0x00A9}, {0xFC30, 0x012D}, {0xFC32, 0x07C1},
                                             {0xFC34, 0x081B}}));
    // The stores to 0xFC28, 0xFC2A and 0xFC2C match those of McuTeredo59Stores; the value for
    // 0xFC2E differs, and 0xFC26 is written first.
    EXPECT_EQ(stores(McuZlkV3Type5Stores), (P{{0xFC26, 0x8000}, {0xFC28, 0x1C81}, {0xFC2A, 0x0743},
                                               {0xFC2C, 0x0801}, {0xFC2E, 0x0465}}));
    // Unlike the two lists above, this one is not in address order: 0xFC2E comes first. The two
    // zero values are real stores and must be present.
    EXPECT_EQ(stores(McuBaseHooksTeredoV1), (P{{0xFC2E, 0x3000}, {0xFC26, 0}, {0xFC28, 0},
                                                {0xFC2A, 0x0203}, {0xFC2C, 0x18BB}}));
}

}  // namespace
}  // namespace qxe::test
