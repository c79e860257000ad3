// The patch-request PHY download: every write in its order against the image, the write
// counts, and a PHY that never answers the request.
#include <numeric>

#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

struct RequestImage {
    int Chip;
    const IMAGE_WORDS* Guard;
    const IMAGE_WORDS* Code;
    const IMAGE_WORDS* Entry;
    const IMAGE_WORDS* Second;
    const IMAGE_WORDS* SecondEntry;
};

const RequestImage Images[] = {
    {43, &PhySramGuardQX5200RKB1, &PhySramCodeQX5200RKB1, &PhySramEntryQX5200RKB1,
     &PhySramSecondQX5200RKB1, &PhySramSecondEntryQX5200RKB1},
    {46, &PhySramGuardQX5200RKC2, &PhySramCodeQX5200RKC2, &PhySramEntryQX5200RKC2, nullptr, nullptr},
    {55, &PhySramGuardQX5200NQ, &PhySramCodeQX5200NQ, &PhySramEntryQX5200NQ,
     &PhySramSecondQX5200NQ, &PhySramSecondEntryQX5200NQ},
    {59, &PhySramGuardQX5410K, &PhySramCodeQX5410K, &PhySramEntryQX5410K, nullptr, nullptr},
    {61, &PhySramGuardQX5200T1, &PhySramCodeQX5200T1, &PhySramEntryQX5200T1, nullptr, nullptr},
    {62, &PhySramGuardQX5200T2, &PhySramCodeQX5200T2, &PhySramEntryQX5200T2, nullptr, nullptr},
};

// The download as its step list gives it, on a PHY whose registers read 0 before it (page 0xA43
// register 17 reads 0x0043), with the words of the image: the request, the ready poll, the guard
// and set-up words, patch mode, the code and its entry words, the second block, the closing
// steps, the tail step.
Strings Expected(const RequestImage& img, bool tail)
{
    const int chip = img.Chip;
    Strings w;
    auto page = [&](uint32_t p) { w.push_back("page=" + phymac::TraceHex(p)); };
    auto sram = [&](uint32_t address, uint32_t value) { PhyPatchTest::Sram(w, address, value); };
    auto run = [&](uint32_t address, const IMAGE_WORDS& words) {
        w.push_back("p0xa43:19=" + phymac::TraceHex(address));
        for (ULONG i = 0; i < words.Count; ++i) w.push_back("p0xa43:20=" + phymac::TraceHex(words.Words[i]));
    };
    const uint32_t guardAt = (chip == 61 || chip == 62) ? 0x8028 : 0x8146;
    page(0xB82);
    w.push_back("p0xb82:16=0x10");
    page(0xB80);
    page(0xA43);
    sram(guardAt, img.Guard->Words[0]);
    if (chip == 43) sram(0xB820, 0x0210); else sram(0xB82E, 0x0001);
    page(0xA43);
    sram(0xB820, chip == 55 ? 0x0090 : 0x0290);
    sram(0xA012, 0);
    run(0xA014, *img.Code);
    sram(0xA01A, 0);
    sram(0xA006, img.Entry->Words[0]);
    sram(0xA004, img.Entry->Words[1]);
    sram(0xA002, img.Entry->Words[2]);
    sram(0xA000, img.Entry->Words[3]);
    sram(0xB820, chip == 55 ? 0x0010 : 0x0210);
    if (chip == 43) {
        page(0xA43);
        run(0x83A0, *img.Second);
        sram(0xB818, img.SecondEntry->Words[0]);
        sram(0xB81A, img.SecondEntry->Words[1]);
        sram(0xB81C, img.SecondEntry->Words[2]);
        sram(0xB81E, img.SecondEntry->Words[3]);
        sram(0xB820, 0x021F);
        sram(0xC416, 0x0500);
        sram(0xB82E, 0xFFFC);
    } else if (chip == 55) {
        page(0xA43);
        run(0x83B0, *img.Second);
        sram(0xB818, img.SecondEntry->Words[0]);
        sram(0xB81A, img.SecondEntry->Words[1]);
        sram(0xB81E, img.SecondEntry->Words[2]);
        sram(0xB820, 0x021B);
        page(0);
    }
    page(0xA43);
    sram(0x0000, 0x0000);
    page(0xB82);
    // The closing bit, read back from what the window wrote: register 16 bit 9 on ChipType 43
    // (0x021F last written, the request bit still up), register 23 bit 0 (0x0001, the set-up
    // word) on the others.
    w.push_back(chip == 43 ? "p0xb82:16=0x1f" : "p0xb82:23=0x0");
    page(0xA43);
    sram(guardAt, 0);
    page(0xB82);
    // The request withdrawn from the last patch-mode word: 0x021F less bit 9 on 43, 0x021B on
    // 55, 0x0210 on the others.
    w.push_back(chip == 43 ? "p0xb82:16=0xf" : chip == 55 ? "p0xb82:16=0x20b" : "p0xb82:16=0x200");
    if (tail && (chip == 43 || chip == 46 || chip == 62)) {
        // Page 0xA43 register 17 preset 0x0043: bit 6 cleared.
        page(0xA43);
        w.push_back("p0xa43:17=0x3");
    }
    return w;
}

TEST_F(PhyPatchTest, EveryWriteInItsOrderAgainstTheImage)
{
    for (const RequestImage& img : Images) {
        for (bool tail : {false, true}) {
            SCOPED_TRACE(std::to_string(img.Chip) + (tail ? " with the tail quirk" : ""));
            StartClause22(img.Chip);
            a->PhyPatchTailQuirk = tail;
            models.Phy->Set(0x0A43, 17, 0x0043);
            EXPECT_TRUE(Call([&] { return HwLoadPhyPatch(a, FALSE); }));
            Strings want = Expected(img, tail);
            want.insert(want.begin(), "page=0x0");
            want.push_back("page=0x0");
            EXPECT_EQ(Seen(), want);
            // The code went through its port word by word; the second block lies in SRAM.
            ASSERT_EQ(Patch().CodeWordsWritten(), img.Code->Count);
            for (ULONG i = 0; i < img.Code->Count; ++i) {
                ASSERT_EQ(Patch().CodeWord(static_cast<uint16_t>(i)), img.Code->Words[i]) << i;
            }
            if (img.Second != nullptr) {
                const uint16_t base = img.Chip == 43 ? 0x83A0 : 0x83B0;
                for (ULONG i = 0; i < img.Second->Count; ++i) {
                    ASSERT_EQ(Patch().Sram(static_cast<uint16_t>(base + 2 * i)), img.Second->Words[i]) << i;
                }
            }
            EXPECT_FALSE(Patch().RequestRaised());
            Next();
        }
    }
}

TEST_F(PhyPatchTest, WriteCountsPerDownload)
{
    // PHY writes of one download, plus the dispatcher's page-0 select before and after it.
    struct Case {
        int Chip;
        bool Tail;
        size_t Writes;
    };
    const Case cases[] = {
        {43, true, 1045}, {43, false, 1043}, {55, true, 975}, {55, false, 975},
        {46, true, 45},   {46, false, 43},   {59, true, 43},  {61, true, 52},
        {62, true, 47},   {62, false, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Chip) + (c.Tail ? " with the tail quirk" : ""));
        StartClause22(c.Chip);
        a->PhyPatchTailQuirk = c.Tail;
        Call([&] { return HwLoadPhyPatch(a, FALSE); });
        EXPECT_EQ(Seen().size(), c.Writes + 2);
        EXPECT_EQ(Patch().Raises(), 1u);
        EXPECT_EQ(Patch().Withdrawals(), 1u);
        Next();
    }
}

TEST_F(PhyPatchTest, SameImageThroughTheOcpView)
{
    // The newer chips reach the PHY through its OCP view; the page selects then stay in the
    // driver, and every other write lands where the clause-22 path puts it.
    Start(62);
    ASSERT_EQ(a->PhyOcpMode, 1);
    Patch().ClearWrites();
    a->PhyPatchTailQuirk = 1;
    EXPECT_TRUE(Call([&] { return HwLoadPhyPatch(a, FALSE); }));
    size_t sramWrites = 0;
    for (const auto& w : Patch().Writes()) {
        EXPECT_EQ(w.Via, sim::PhyModel::Path::Ocp);
        sramWrites += w.Ram;
    }
    // 47 writes, of them 9 page selects; 21 SRAM data writes (guard, set-up, mode, 0xA012,
    // 9 code words, 0xA01A, 4 entry words, mode, SRAM 0, guard cleared).
    EXPECT_EQ(Patch().Writes().size(), 47u - 9u);
    EXPECT_EQ(sramWrites, 21u);
    for (ULONG i = 0; i < PhySramCodeQX5200T2.Count; ++i) {
        EXPECT_EQ(Patch().CodeWord(static_cast<uint16_t>(i)), PhySramCodeQX5200T2.Words[i]);
    }
    EXPECT_EQ(Patch().Sram(0x8028), 0) << "guard word cleared";
    Next();
}

TEST_F(PhyPatchTest, ReadyBitThatNeverComesCostsTheWaitAndRecordsNothing)
{
    const struct {
        int Chip;
        USHORT Version;
    } chips[] = {{43, 0x0042}, {46, 0x0001}, {55, 0x0015}, {59, 0x0012}, {61, 0x0018}, {62, 0x0018}};
    for (const auto& c : chips) {
        SCOPED_TRACE(c.Chip);
        // Answered on the 5th read: five reads, the patch recorded and its marker written.
        StartClause22(c.Chip);
        Patch().SetReadyAfterReads({5});
        // On ChipType 43 the pre-check raises the request twice before the download.
        if (c.Chip == 43) Patch().SetReadyAfterReads({1, 1, 5});
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        EXPECT_EQ(a->PhyPatchLoaded, 1);
        EXPECT_EQ(Patch().SramMarker(), c.Version);
        EXPECT_EQ(a->PhyPatchVersionCurrent, c.Version);
        const size_t answered = Seen().size();
        Next();

        // Never answered: all 1000 reads, 100 us each; the download still runs to its end and
        // withdraws the request, but the patch is not taken as present.
        StartClause22(c.Chip);
        Patch().SetReadyAfterReads({sim::PhyPatchModel::kNever});
        if (c.Chip == 43) Patch().SetReadyAfterReads({1, 1, sim::PhyPatchModel::kNever});
        Host().ClearStalls();
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        EXPECT_EQ(a->PhyPatchLoaded, 0);
        EXPECT_EQ(Patch().SramMarker(), 0) << "no marker for a patch the PHY never took";
        EXPECT_FALSE(Patch().RequestRaised());
        EXPECT_EQ(Seen().size(), answered - 5) << "the same writes, without the marker's five";
        const auto& stalls = Host().Stalls();
        EXPECT_GE(std::accumulate(stalls.begin(), stalls.end(), 0ull), 1000ull * 100);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
