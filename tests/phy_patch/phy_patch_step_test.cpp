// The PHY patch step around a download: the dispatcher's choice per chip, the ChipType 43
// pre-check and its skip step, the power-up-only form, the version marker and the D0 path.
#include <numeric>

#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

enum class Download { Request, Nothing, FastEthernet };

TEST_F(PhyPatchTest, DispatcherChoosesByChip)
{
    struct Case {
        int Chip;
        Download Kind;
    };
    const Case cases[] = {
        {43, Download::Request},  {46, Download::Request},  {55, Download::Request},
        {59, Download::Request},  {61, Download::Request},  {62, Download::Request},
        {31, Download::FastEthernet}, {33, Download::Nothing}, {34, Download::Nothing},
        {35, Download::Nothing},  {44, Download::Nothing},  {45, Download::Nothing},
        {51, Download::Nothing},  {52, Download::Nothing},  {53, Download::Nothing},
        {54, Download::Nothing},  {56, Download::Nothing},  {57, Download::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        StartClause22(c.Chip);
        if (c.Kind == Download::FastEthernet) models.Phy->Set(0, 24, 0x8310);
        Host().ClearStalls();
        EXPECT_TRUE(Call([&] { return HwLoadPhyPatch(a, FALSE); }));
        switch (c.Kind) {
        case Download::Request:
            EXPECT_EQ(Patch().Raises(), 1u);
            break;
        case Download::Nothing:
            EXPECT_EQ(Seen(), (Strings{"page=0x0", "page=0x0"}));
            break;
        case Download::FastEthernet: {
            // The PHY leaves its power save (20 ms) before the page-0 bracket; no image.
            EXPECT_EQ(Seen(), (Strings{"page=0x0", "page=0x0", "p0x0:24=0x310", "page=0x0", "page=0x0",
                                       "page=0x0"}));
            const auto& stalls = Host().Stalls();
            EXPECT_GE(std::accumulate(stalls.begin(), stalls.end(), 0ull), 20000ull);
            EXPECT_EQ(a->FeaturesOnMask & 0x80, 0u);
            break;
        }
        }
        Next();
    }
}

// The dispatcher's pre-step on the fast-Ethernet PHYs (26-32, 60): out of power save 0x80, when
// page 0 register 24 bit 15 shows it on, with 20 ms for the PHY to settle before any code goes
// in; the chips beside those ranges go straight to the page-0 bracket. Shown up to the first
// access of the download (the download itself is the stream test's).
TEST_F(PhyPatchTest, PreStepAndItsWaitOnEveryChipThatHasIt)
{
    const Strings leave = {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 R16 0x18 0x8310", "PHY.0000 W16 0x1f 0x0000",
                           "PHY.0000 W16 0x18 0x0310", "PHY.0000 W16 0x1f 0x0000", "wait 20 ms",
                           "PHY.0000 W16 0x1f 0x0000"};
    const Strings stay = {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 R16 0x18 0x0310", "PHY.0000 W16 0x1f 0x0000"};
    const Strings bracket = {"PHY.0000 W16 0x1f 0x0000"};
    struct Case {
        int Chip;
        uint16_t Reg24;
        const Strings* Head;
    };
    const Case cases[] = {
        {25, 0x8310, &bracket}, {26, 0x8310, &leave}, {26, 0x0310, &stay},    {27, 0x8310, &leave},
        {28, 0x8310, &leave},   {29, 0x8310, &leave}, {30, 0x8310, &leave},   {31, 0x8310, &leave},
        {32, 0x8310, &leave},   {33, 0x8310, &bracket}, {59, 0x8310, &bracket}, {60, 0x8310, &leave},
        {60, 0x0310, &stay},    {61, 0x8310, &bracket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ChipType " << c.Chip << " register 24 " << std::hex << c.Reg24);
        StartClause22(c.Chip);
        models.Phy->Set(0, 24, c.Reg24);
        a->FeaturesOnMask = 0x80;
        AccessLines().clear();
        Call([&] { return HwLoadPhyPatch(a, FALSE); });
        const Strings seen = AccessSequence(AccessLines(), Dev(), {"PHY.0000 R16 0x18"}, 1000);
        // The head: the page-0 accesses and waits before the download's first page select.
        Strings head;
        for (const std::string& line : seen) {
            const bool pageZero = line == "PHY.0000 W16 0x1f 0x0000" || line.rfind("PHY.0000 R16 0x18 ", 0) == 0 ||
                                  line.rfind("PHY.0000 W16 0x18 ", 0) == 0 || line.rfind("wait ", 0) == 0;
            if (!pageZero) break;
            head.push_back(line);
        }
        // Without a download the bracket closes on page 0 at once.
        const bool download = c.Chip != 25 && c.Chip != 31 && c.Chip != 33;
        Strings want = *c.Head;
        if (!download) want.push_back("PHY.0000 W16 0x1f 0x0000");
        EXPECT_ACCESS_SEQUENCE(want, head);
        EXPECT_EQ(seen.size() > head.size(), download);
        // The pre-step leaves power save 0x80 recorded off, whether or not it had to act.
        EXPECT_EQ(a->FeaturesOnMask, c.Head == &bracket ? 0x80u : 0u);
        Next();
    }
}

TEST_F(PhyPatchTest, PrecheckOfChip43)
{
    // Page 0xA20 register 19 is the PHY state word the pre-check reads; polls A and C wait for
    // the ready bit of the first and second request, poll B for page 0xA22 register 18 bit 4.
    constexpr int never = sim::PhyPatchModel::kNever;
    struct Case {
        const char* What;
        std::vector<int> Ready;
        int StateAfter;
        USHORT StateWord;
        bool Passes;
    };
    const Case cases[] = {
        {"every poll answered, state 0", {2, 2, 2}, 1, 0x0000, true},
        {"state bit 10 only", {2, 2, 2}, 1, 0x0400, true},
        {"state bit 11 only", {2, 2, 2}, 1, 0x0800, true},
        {"state bits 10 and 11", {2, 2, 2}, 1, 0x0C00, false},
        {"poll A runs out", {never, 2, 2}, 1, 0x0000, false},
        {"poll B runs out", {2, 2, 2}, never, 0x0000, false},
        {"poll C runs out", {2, never, 2}, 1, 0x0000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        StartClause22(43);
        Patch().SetReadyAfterReads(c.Ready);
        Patch().SetStateAfterReads(c.StateAfter);
        models.Phy->Set(0x0A20, 19, c.StateWord);
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        if (c.Passes) {
            EXPECT_EQ(Patch().Raises(), 3u) << "pre-check twice, then the download";
            EXPECT_EQ(a->PhyPatchLoaded, 1);
            EXPECT_EQ(Patch().SramMarker(), 0x0042);
            EXPECT_EQ(a->PhyPatchPreCheckFailed, 0);
            EXPECT_EQ(Mcu().Word(0xD3C0) & 1, 0);
        } else {
            // No download, no marker; the MAC side is told instead.
            EXPECT_EQ(Patch().Raises(), 2u);
            EXPECT_EQ(a->PhyPatchLoaded, 0);
            EXPECT_EQ(Patch().SramMarker(), 0);
            EXPECT_EQ(a->PhyPatchPreCheckFailed, 1);
            EXPECT_EQ(Mcu().Word(0xD3C0) & 1, 1);
        }
        EXPECT_FALSE(Patch().RequestRaised());
        Next();
    }
}

TEST_F(PhyPatchTest, PrecheckStepsInOrder)
{
    // The pre-check on a PHY whose registers read their reset values (control 0x1140, the rest
    // 0): every step in order, read-modify-writes as the values they leave.
    StartClause22(43);
    AccessLines().clear();
    EXPECT_TRUE(Call([&] { return HwPhyPatchPrecheckQX5200RKB1(a); }));
    const Strings want = {
        "page=0xa40", "p0xa40:16=0x1140",
        "page=0xa00", "p0xa00:16=0x0",
        "page=0xa43", "p0xa43:19=0x8010", "p0xa43:20=0x0",
        "page=0xb82", "p0xb82:16=0x10",
        "page=0xb80",
        "page=0xa40", "p0xa40:16=0x140",
        "page=0xa4a", "p0xa4a:19=0x80",
        "page=0xa44", "p0xa44:20=0x4",
        "page=0xa50", "p0xa50:17=0x1800",
        "page=0xb82", "p0xb82:16=0x0",
        "page=0xa22",
        "page=0xa40", "p0xa40:16=0x1040",
        "page=0xa4a", "p0xa4a:19=0x0",
        "page=0xa44", "p0xa44:20=0x0",
        "page=0xa50", "p0xa50:17=0x0",
        "page=0xa43", "p0xa43:19=0x8010", "p0xa43:20=0x800",
        "page=0xb82", "p0xb82:16=0x10",
        "page=0xb80",
        "page=0xa20",
        "page=0xb82", "p0xb82:16=0x0",
        "page=0x0",
    };
    EXPECT_EQ(Seen(), want);
    // The same with the polls' reads and the waits: each poll read is followed by 100 us, the
    // ready bit answering on the second read (poll B at once), and 2 ms pass before page 0.
    const Strings poll = {"PHY.0b80 R16 0x10 0x0000", "wait 100 us", "PHY.0b80 R16 0x10 0x0040", "wait 100 us"};
    Strings whole = {"PHY.0000 W16 0x1f 0x0a40", "PHY.0a40 W16 0x10 0x1140", "PHY.0a40 W16 0x1f 0x0a00",
                     "PHY.0a00 W16 0x10 0x0000", "PHY.0a00 W16 0x1f 0x0a43", "PHY.0a43 W16 0x13 0x8010",
                     "PHY.0a43 W16 0x14 0x0000", "PHY.0a43 W16 0x1f 0x0b82", "PHY.0b82 W16 0x10 0x0010",
                     "PHY.0b82 W16 0x1f 0x0b80"};
    whole.insert(whole.end(), poll.begin(), poll.end());
    for (const char* line : {"PHY.0b80 W16 0x1f 0x0a40", "PHY.0a40 W16 0x10 0x0140", "PHY.0a40 W16 0x1f 0x0a4a",
                             "PHY.0a4a W16 0x13 0x0080", "PHY.0a4a W16 0x1f 0x0a44", "PHY.0a44 W16 0x14 0x0004",
                             "PHY.0a44 W16 0x1f 0x0a50", "PHY.0a50 W16 0x11 0x1800", "PHY.0a50 W16 0x1f 0x0b82",
                             "PHY.0b82 W16 0x10 0x0000", "PHY.0b82 W16 0x1f 0x0a22", "PHY.0a22 R16 0x12 0x0010",
                             "wait 100 us", "PHY.0a22 W16 0x1f 0x0a40", "PHY.0a40 W16 0x10 0x1040",
                             "PHY.0a40 W16 0x1f 0x0a4a", "PHY.0a4a W16 0x13 0x0000", "PHY.0a4a W16 0x1f 0x0a44",
                             "PHY.0a44 W16 0x14 0x0000", "PHY.0a44 W16 0x1f 0x0a50", "PHY.0a50 W16 0x11 0x0000",
                             "PHY.0a50 W16 0x1f 0x0a43", "PHY.0a43 W16 0x13 0x8010", "PHY.0a43 W16 0x14 0x0800",
                             "PHY.0a43 W16 0x1f 0x0b82", "PHY.0b82 W16 0x10 0x0010", "PHY.0b82 W16 0x1f 0x0b80"}) {
        whole.push_back(line);
    }
    whole.insert(whole.end(), poll.begin(), poll.end());
    for (const char* line : {"PHY.0b80 W16 0x1f 0x0a20", "PHY.0a20 R16 0x13 0x0000", "PHY.0a20 W16 0x1f 0x0b82",
                             "PHY.0b82 W16 0x10 0x0000", "wait 2 ms", "PHY.0b82 W16 0x1f 0x0000"}) {
        whole.push_back(line);
    }
    EXPECT_ACCESS_SEQUENCE(whole, AccessSequence(AccessLines(), Dev(), {"PHY.0b80 R16", "PHY.0a22 R16", "PHY.0a20 R16"}, 100));
    Next();

    // Every other chip: page 0 and TRUE.
    for (int chip : {46, 55, 59, 61, 62, 56}) {
        StartClause22(chip);
        EXPECT_TRUE(Call([&] { return HwPhyPatchPrecheckQX5200RKB1(a); })) << chip;
        EXPECT_EQ(Seen(), Strings{"page=0x0"}) << chip;
        Next();
    }
}

TEST_F(PhyPatchTest, StepWithoutDownload)
{
    // "HwOption" bit 2: no PHY access at all, nothing recorded.
    StartClause22(62, {{"HwOption", 0x10004}});
    Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
    EXPECT_TRUE(Seen().empty());
    EXPECT_EQ(a->PhyPatchLoaded, 0);
    Next();

    // Power-up only (the PHY kept its power through low power): the PHY is powered, nothing
    // is downloaded, and neither the flag nor the marker claims a patch.
    StartClause22(61);
    ASSERT_EQ(a->OcpD400FeatureCapable, 1);
    a->PhyPowered = 0;
    Run([&] { HwPhyApplyPatch(a, 1, FALSE); });
    EXPECT_EQ(a->PhyPowered, 1);
    EXPECT_EQ(Patch().Raises(), 0u);
    EXPECT_EQ(a->PhyPatchLoaded, 0);
    EXPECT_EQ(Patch().SramMarker(), 0);
    Next();

    // ChipType 56 and 57 have no image but a marker: it is written, the patch is present.
    for (int chip : {56, 57}) {
        StartClause22(chip);
        Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        EXPECT_EQ(Patch().Raises(), 0u) << chip;
        EXPECT_EQ(a->PhyPatchLoaded, 1) << chip;
        EXPECT_EQ(Patch().SramMarker(), 0x0015) << chip;
        Next();
    }
}

TEST_F(PhyPatchTest, SleepEngineLetsGoOfThePhyForTheDownload)
{
    // ChipType 46 keeps power feature 0x800000 in CtrlRegF2 bit 5; while it is on (and MAC OCP
    // 0xDC04 bit 9 clear) the engine holds the PHY: it is switched off before the request and
    // on again after the request is withdrawn.
    StartClause22(46);
    ASSERT_EQ(a->PowerFeature23Style, 2);
    Dev().PokeReg(CtrlRegF2, 1, 0x20);
    AccessLines().clear();
    Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
    const auto ops = phymac::TraceOps();
    auto find = [&](auto pred) {
        for (size_t i = 0; i < ops.size(); ++i)
            if (pred(ops[i])) return static_cast<long>(i);
        return -1l;
    };
    auto findLast = [&](auto pred) {
        for (size_t i = ops.size(); i-- > 0;)
            if (pred(ops[i])) return static_cast<long>(i);
        return -1l;
    };
    const long off = find([](const phymac::TraceOp& o) { return o.Write && o.Space == "MMIO" && o.Address == 0xF2 && !(o.Value & 0x20); });
    const long on = findLast([](const phymac::TraceOp& o) { return o.Write && o.Space == "MMIO" && o.Address == 0xF2 && (o.Value & 0x20); });
    const long raise = find([](const phymac::TraceOp& o) { return o.Write && o.Space == "PHY.0b82" && o.Address == 16 && o.Value == 0x10; });
    const long withdraw = findLast([](const phymac::TraceOp& o) { return o.Write && o.Space == "PHY.0b82" && o.Address == 16 && o.Value == 0; });
    ASSERT_GE(off, 0);
    ASSERT_GE(raise, 0);
    EXPECT_LT(off, raise);
    EXPECT_LT(withdraw, on);
    EXPECT_EQ(a->FeaturesOnMask & 0x800000, 0x800000u);
    EXPECT_EQ(a->PhyPatchLoaded, 1);
    Next();
}

TEST_F(PhyPatchTest, ReturnToD0LoadsOnlyWhatTheMarkerMisses)
{
    // Start-up's download leaves the marker; the return to D0 checks it under PhyAccessLock at
    // dispatch level and loads nothing while it matches, the whole patch once it is lost.
    StartClause22(62);
    Run([&] { HwPhyConfig(a, 0, 1, 0, FALSE); });
    ASSERT_EQ(Patch().Raises(), 1u);
    ASSERT_EQ(Patch().SramMarker(), 0x0018);
    auto d0 = [&] {
        Run([&] {
            NdisAcquireSpinLock(&a->PhyAccessLock);
            HwPhyCheckPatchVersion(a);
            HwPhyConfig(a, 0, 1, 0, TRUE);
            NdisReleaseSpinLock(&a->PhyAccessLock);
        }, DISPATCH_LEVEL);
    };
    d0();
    EXPECT_EQ(Patch().Raises(), 1u) << "marker matched: no second download";
    EXPECT_EQ(a->PhyPatchLoaded, 1);

    models.Phy->SetRam(sim::PhyModel::kRamPageA43, 0x801E, 0);
    d0();
    EXPECT_EQ(Patch().Raises(), 2u);
    EXPECT_EQ(Patch().SramMarker(), 0x0018);
    EXPECT_EQ(a->PhyPatchLoaded, 1);
    Next();

    // ChipType 43 whose pre-check keeps failing: at D0 the skip step takes MacOcpLock inside
    // PhyAccessLock, and the next D0 tries again.
    StartClause22(43);
    models.Phy->Set(0x0A20, 19, 0x0C00);
    d0();
    d0();
    EXPECT_EQ(Patch().Raises(), 4u) << "two pre-checks of two requests each";
    EXPECT_EQ(a->PhyPatchLoaded, 0);
    EXPECT_EQ(Mcu().Word(0xD3C0) & 1, 1);
    Next();
}

}  // namespace
}  // namespace qxe::test
