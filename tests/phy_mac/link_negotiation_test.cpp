// Link against the simulated link partner: the driver programs the PHY, the PHY negotiates (or
// detects the partner's fixed mode), and link detection reads back speed, duplex and pause.
// Also every chip from configuration to link, link drops and partner changes, and PHY resets
// that never finish.

#include "phy_mac/phy_mac_fixture.h"

#include <phy_link.h>

namespace qxe::test {
namespace {

class LinkNegotiationTest : public PhyMacTest {
protected:
    // Times short enough for many cases, long enough that the driver's waits see them pass.
    static sim::PhyLinkOptions FastLink()
    {
        sim::PhyLinkOptions o;
        o.ResetUs = 300;
        o.AutoNegUs = 250000;
        o.ParallelDetectUs = 150000;
        o.ForcedLinkUs = 50000;
        return o;
    }

    PMP_ADAPTER StartLinked(int chip, const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        Start(chip, {}, registry);
        link = sim::InstallPhyLink(Dev(), models.Phy, FastLink());
        a->WatchdogEnabled = 1;
        return a;
    }

    // What start-up and the power paths do to the PHY: reset, parameters, link programming.
    void BringUpPhy()
    {
        Run([&] {
            HwPhyReset(a, TRUE);
            HwPhyConfig(a, 0, 1, 0, TRUE);
            HwEphyConfig(a);
            HwSetupLink(a, TRUE);
        });
    }

    // Watchdog ticks of link detection (100 ms each) until it stops waiting; the ticks taken.
    ULONG Detect(ULONG limit = 60)
    {
        a->Flags |= fMP_ADAPTER_LINK_DETECTION;
        a->LinkWaitCount = 0;
        for (ULONG tick = 1; tick <= limit; ++tick) {
            Host().AdvanceTime(100000);
            if (Call([&] { return HwDetectLinkMode(a); }, DISPATCH_LEVEL) != NDIS_STATUS_PENDING) {
                a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
                return tick;
            }
        }
        ADD_FAILURE() << "link detection never ended";
        return limit;
    }

    ULONG Media() { return Call([&] { return HwGetMediaConnectState(a, FALSE); }, DISPATCH_LEVEL); }

    void Next()
    {
        link.reset();
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }

    std::shared_ptr<sim::PhyLink> link;
};

sim::LinkAbilities Partner(bool h10, bool f10, bool h100, bool f100, bool h1000, bool f1000,
                           bool pause = true, bool asym = false)
{
    sim::LinkAbilities p;
    p.Half10 = h10, p.Full10 = f10, p.Half100 = h100, p.Full100 = f100;
    p.Half1000 = h1000, p.Full1000 = f1000, p.Pause = pause, p.AsymmetricPause = asym;
    return p;
}

sim::LinkAbilities Fixed(uint16_t speed, bool full)
{
    sim::LinkAbilities p;
    p.AutoNegotiation = false;
    p.ForcedSpeedMbps = speed;
    p.ForcedFullDuplex = full;
    return p;
}

struct NegotiationCase {
    const char* What;
    int Chip;
    UCHAR SpeedDuplex;
    sim::LinkAbilities Partner;
    USHORT Speed, Duplex;
    UCHAR AutoNeg, Parallel;
    UCHAR RxPause, TxPause;     // LinkStatusReg bits 5 and 6
};

TEST_F(LinkNegotiationTest, EverySpeedAndDuplexAgainstPartnersOfDifferentAbilities)
{
    const auto all = Partner(true, true, true, true, true, true);
    const NegotiationCase cases[] = {
        {"auto vs everything", 38, 0, all, 1000, 2, 1, 0, 1, 1},
        {"auto vs 1000 half and lower", 38, 0, Partner(true, false, true, false, true, false), 1000, 1, 1, 0, 0, 0},
        {"auto vs 100 full", 38, 0, Partner(true, true, true, true, false, false), 100, 2, 1, 0, 1, 1},
        {"auto vs 100 half", 38, 0, Partner(true, true, true, false, false, false), 100, 1, 1, 0, 0, 0},
        {"auto vs 10 full", 38, 0, Partner(true, true, false, false, false, false), 10, 2, 1, 0, 1, 1},
        {"auto vs 10 half", 38, 0, Partner(true, false, false, false, false, false), 10, 1, 1, 0, 0, 0},
        {"10 half vs everything", 38, 1, all, 10, 1, 1, 0, 0, 0},
        {"10 full vs everything", 38, 2, all, 10, 2, 1, 0, 1, 1},
        {"100 half vs everything", 38, 3, all, 100, 1, 1, 0, 0, 0},
        {"100 full vs everything", 38, 4, all, 100, 2, 1, 0, 1, 1},
        {"1000 full vs everything", 38, 6, all, 1000, 2, 1, 0, 1, 1},
        {"1000 full vs a 100 partner: lower speeds advertised", 38, 6,
         Partner(true, true, true, true, false, false), 100, 2, 1, 0, 1, 1},
        {"partner pauses one way only", 38, 0, Partner(true, true, true, true, true, true, false, true),
         1000, 2, 1, 0, 1, 0},
        {"partner without pause", 38, 0, Partner(true, true, true, true, true, true, false, false),
         1000, 2, 1, 0, 0, 0},
        {"fast Ethernet vs everything", 26, 0, all, 100, 2, 1, 0, 1, 1},
        {"newest generation vs everything", 62, 0, all, 1000, 2, 1, 0, 1, 1},
        {"partner fixed at 100 full: parallel detection, half duplex", 38, 0, Fixed(100, true),
         100, 1, 0, 1, 0, 0},
        {"partner fixed at 10 half", 26, 0, Fixed(10, false), 10, 1, 0, 1, 0, 0},
    };
    for (const NegotiationCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        StartLinked(tc.Chip, {{"*SpeedDuplex", tc.SpeedDuplex}, {"*FlowControl", 3}});
        Dev().Partner().Plug(tc.Partner);
        BringUpPhy();
        Detect();
        EXPECT_EQ(Media(), 1u);
        EXPECT_EQ(a->CurrentSpeed, tc.Speed);
        EXPECT_EQ(a->CurrentDuplex, tc.Duplex);
        EXPECT_EQ(a->LinkAutoNeg, tc.AutoNeg);
        EXPECT_EQ(a->LinkParallelDetection, tc.Parallel);
        EXPECT_EQ(a->LinkStatusPauseBit5, tc.RxPause);
        EXPECT_EQ(a->LinkStatusPauseBit6, tc.TxPause);
        EXPECT_EQ(a->PhyPage, 0);
        Next();
    }
}

TEST_F(LinkNegotiationTest, NoCommonModeOrNoPartnerMeansNoLink)
{
    // A partner with gigabit only, the request limited to 100.
    StartLinked(38, {{"*SpeedDuplex", 4}});
    Dev().Partner().Plug(Partner(false, false, false, false, true, true));
    BringUpPhy();
    Detect();
    EXPECT_EQ(Media(), 2u);
    EXPECT_EQ(a->CurrentSpeed, 10);
    EXPECT_EQ(a->CurrentDuplex, 1);
    Next();

    // No cable: a chip that senses the signal stops waiting at once, one that does not waits
    // the whole "LDWTime".
    StartLinked(38);
    BringUpPhy();
    EXPECT_EQ(Detect(), 1u);
    EXPECT_EQ(Media(), 2u);
    Next();
    StartLinked(9);
    BringUpPhy();
    EXPECT_EQ(Detect(), 30u);
    EXPECT_EQ(Media(), 2u);
}

TEST_F(LinkNegotiationTest, AutoDisableGigabitLinksBelowGigabit)
{
    StartLinked(38, {{"AutoDisableGigabit", 2}});
    a->AutoDisableGigabitActive = 1;
    Dev().Partner().Plug(Partner(true, true, true, true, true, true));
    BringUpPhy();
    Detect();
    EXPECT_EQ(a->CurrentSpeed, 100);
    EXPECT_EQ(a->CurrentDuplex, 2);
}

TEST_F(LinkNegotiationTest, ParallelDetectionWithAHundredFullRequestForcesThePhy)
{
    StartLinked(38, {{"*SpeedDuplex", 4}});
    Dev().Partner().Plug(Fixed(100, true));
    BringUpPhy();
    Detect();
    EXPECT_EQ(a->LinkParallelDetection, 1);
    // The PHY now runs forced 100 full; it links again without negotiating.
    EXPECT_EQ(models.Phy->Get(0, 0) & 0x3140, 0x2100);
    Host().AdvanceTime(100000);
    Run([&] { NICGetLinkSpeedDuplex(a); });
    EXPECT_EQ(a->CurrentSpeed, 100);
    EXPECT_EQ(a->CurrentDuplex, 2);
    EXPECT_FALSE(link->Result().AutoNegotiated);
}

TEST_F(LinkNegotiationTest, ForcedModeLinksWithoutNegotiation)
{
    StartLinked(26, {{"*SpeedDuplex", 3}, {"ForceMode", 1}});
    Dev().Partner().Plug(Fixed(100, false));
    BringUpPhy();
    Host().AdvanceTime(100000);
    EXPECT_EQ(Media(), 1u);
    Run([&] { NICGetLinkSpeedDuplex(a); });
    EXPECT_EQ(a->CurrentSpeed, 100);
    EXPECT_EQ(a->CurrentDuplex, 1);
    // The restart left the forced mode alone.
    EXPECT_EQ(models.Phy->Get(0, 0) & 0x1000, 0);
    EXPECT_FALSE(link->Result().AutoNegotiated);
}

TEST_F(LinkNegotiationTest, SinglePhyModeReadsTheNegotiatedRegisters)
{
    StartLinked(38, {{"SinglePhyMode", 1}, {"SinglePhyDebugMode", 0}});
    Dev().Partner().Plug(Partner(true, true, true, true, true, true));
    BringUpPhy();
    Detect();
    EXPECT_EQ(Media(), 1u);
    EXPECT_EQ(a->CurrentSpeed, 1000);
    EXPECT_EQ(a->CurrentDuplex, 2);

    Dev().Partner().Plug(Partner(true, true, true, false, false, false));
    Host().AdvanceTime(300000);
    Run([&] { NICGetLinkSpeedDuplex(a); });
    EXPECT_EQ(a->CurrentSpeed, 100);
    EXPECT_EQ(a->CurrentDuplex, 1);
}

TEST_F(LinkNegotiationTest, LinkDropAndPartnerChange)
{
    StartLinked(46);
    Dev().Partner().Plug(Partner(true, true, true, true, true, true));
    BringUpPhy();
    Detect();
    ASSERT_EQ(Media(), 1u);
    a->MediaState = 1;

    // A glitch: the link is gone, and the PHY status keeps the loss until read.
    link->DropLink(0);
    EXPECT_EQ(Media(), 2u);
    a->MediaState = 2;
    EXPECT_EQ(Call([&] { return HwGetMediaConnectState(a, TRUE); }), 2u);

    // The partner comes back with fewer abilities: a new negotiation, a slower link.
    Dev().Partner().Plug(Partner(true, true, true, true, false, false));
    EXPECT_EQ(Media(), 2u) << "negotiation takes its time";
    Run([&] { HwSetupLink(a, TRUE); });
    Detect();
    EXPECT_EQ(Call([&] { return HwGetMediaConnectState(a, TRUE); }), 1u);
    EXPECT_EQ(a->CurrentSpeed, 100);

    // Unplugged.
    Dev().Partner().Unplug();
    EXPECT_EQ(Media(), 2u);
    EXPECT_FALSE(Call([&] { return HwPhySignalDetected(a); }));
}

// The PHY takes its advertisement when a negotiation starts: a new speed programmed without the
// restart, even while a negotiation runs, leaves the link at the old one; the link set-up, which
// restarts, moves it.
TEST_F(LinkNegotiationTest, NewAdvertisementCountsFromTheRestart)
{
    StartLinked(38);
    Dev().Partner().Plug(Partner(true, true, true, true, true, true));
    BringUpPhy();
    Detect();
    ASSERT_EQ(a->CurrentSpeed, 1000);
    Dev().Partner().Plug(Partner(true, true, true, true, true, true));    // negotiates again
    a->SpeedDuplex = 2;     // 10 full
    a->AiTempSpeed = 10;
    a->AiForceDpx = 2;
    Run([&] { HwSetSpeedDuplex(a, FALSE, 0, TRUE); });
    Detect();
    EXPECT_EQ(a->CurrentSpeed, 1000) << "no restart, no new link";
    Run([&] { HwSetupLink(a, TRUE); });
    Detect();
    EXPECT_EQ(a->CurrentSpeed, 10);
    EXPECT_EQ(a->CurrentDuplex, 2);
}

// "*FlowControl" 1 and 2 are both kept as pause both ways: both pause bits are advertised, so a
// partner offering only asymmetric pause gives a link that receives pause frames.
TEST_F(LinkNegotiationTest, FlowControlOneAndTwoAdvertiseBothPauseBits)
{
    for (uint32_t value : {1u, 2u}) {
        SCOPED_TRACE(value);
        StartLinked(38, {{"*FlowControl", value}});
        Dev().Partner().Plug(Partner(true, true, true, true, true, true, false, true));
        BringUpPhy();
        Detect();
        EXPECT_EQ(models.Phy->Get(0, 4) & 0x0C00, 0x0C00);
        EXPECT_EQ(Dev().PeekReg(0x6C, 1) & 0x60, 0x20) << "receive pause only";
        Next();
    }
}

TEST_F(LinkNegotiationTest, EveryChipConfiguresAndReachesTheNegotiatedLink)
{
    // ChipType 1 is the part the driver refuses at identification; every other personality
    // goes from MAC configuration to a negotiated link.
    for (int chip = 0; chip <= 62; ++chip) {
        if (chip == 1) continue;
        SCOPED_TRACE(testing::Message() << "chip " << chip);
        StartLinked(chip, {{"*FlowControl", 3}});
        Dev().Partner().Plug(Partner(true, true, true, true, true, true));
        Run([&] { HwConfigure(a, FALSE, TRUE); });
        BringUpPhy();
        Run([&] {
            HwSetupIAAddress(a);
            HwClearAllCounters(a);
        });
        Detect();
        EXPECT_EQ(Media(), 1u);
        const bool gigabit = !FastEthernet(chip);
        EXPECT_EQ(a->CurrentSpeed, gigabit ? 1000 : 100);
        EXPECT_EQ(a->CurrentDuplex, 2);
        EXPECT_EQ(a->LinkAutoNeg, 1);
        EXPECT_EQ(a->PhyPage, 0);
        EXPECT_EQ(a->HwIoStatusV1, 0u);
        Next();
    }
}

// A PHY reset that does not complete: the wait gives up after its bound and, on a powered PHY,
// records the failure; the crossover set-up still follows. A device that reads all ones (its
// configuration lost, no I/O error latched yet) ends the wait at its first read: that failure is
// recorded, which latches the I/O block, and nothing more is written to the device.
TEST_F(LinkNegotiationTest, PhyResetThatNeverCompletes)
{
    const struct {
        const char* Name;
        UCHAR Powered;
        bool Gone;
    } rows[] = {{"powered", 1, false}, {"powered down", 0, false}, {"device reads all ones", 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        StartLinked(38);
        a->PhyPowered = row.Powered;
        a->AutoCrossoverDetPresent = 1;
        a->AutoCrossoverDet = 1;
        // The device stops answering once the reset command went through the PHY's door, as
        // the wait's first read command arrives.
        struct GoneAtReset : sim::RegisterHook {
            bool Reset = false;
            void OnWrite(sim::Device& device, uint32_t, unsigned, uint32_t written, uint32_t) override
            {
                if (Reset) device.SetGone(true);
                Reset = Reset || written == 0x80009000;
            }
        };
        auto gone = std::make_shared<GoneAtReset>();
        if (row.Gone) {
            Dev().AddRegisterHook(0x60, 0x63, gone);
        } else {
            a->HwIoBlockDisabled = 1;       // keep the crossover write visible after the record
            link->SetResetNeverCompletes(true);
        }
        const uint64_t before = Host().Now();
        AccessLines().clear();
        Run([&] { HwPhyReset(a, TRUE); });
        EXPECT_EQ(a->HwIoStatusV1, row.Powered ? HwIoReasonPhyReset : 0u);
        if (row.Gone) {
            EXPECT_LT(Host().Now() - before, 1000u) << "the wait went on at a device that reads all ones";
            EXPECT_TRUE(HwIsIoErrorActive(a));
            // The PHY door's command with the reset (0x9000 to register 0), then the wait's read
            // command, and nothing written after it.
            size_t reset = AccessLines().size();
            std::vector<std::string> after;
            for (size_t i = 0; i < AccessLines().size(); ++i) {
                const std::string& line = AccessLines()[i];
                const size_t at = line.find(" MMIO");
                if (at == std::string::npos || line.find(" W", at) == std::string::npos) continue;
                if (reset < i) after.push_back(line.substr(line.find(' ', at + 1) + 1));
                if (line.find(" W32 0x60 0x80009000") != std::string::npos) reset = i;
            }
            ASSERT_LT(reset, AccessLines().size()) << "no reset command";
            EXPECT_EQ(after, std::vector<std::string>{"W32 0x60 0x00000000"});
            Dev().RemoveRegisterHook(gone.get());
            Next();
            continue;
        }
        EXPECT_GE(Host().Now() - before, 5000u * 100u) << "5000 polls, 100 us apart";
        // The wait gives up after its bound: exactly 5000 reads of the control register after
        // the reset write.
        unsigned polls = 0;
        bool reset = false;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (op.Space != "PHY.0000" || op.Address != 0) continue;
            if (op.Write) reset = reset || op.Value == 0x9000;
            else polls += reset;
        }
        EXPECT_EQ(polls, 5000u);
        Dev().RemoveRegisterHook(gone.get());
        // The crossover mode is still set up; it reaches a PHY that is still in reset.
        EXPECT_TRUE(Contains(PhyWrites(), "p0x1:25=0x3"));
        // The control-register wait is bounded the same way and records nothing.
        a->HwIoStatusV1 = 0;
        Run([&] { HwPhyWriteControlRegAndWait(a, 0x9140); });
        EXPECT_EQ(a->HwIoStatusV1, 0u);
        Next();
    }
}

TEST_F(LinkNegotiationTest, FiberPhyLeftInResetStillGetsItsSettings)
{
    StartLinked(44);
    a->HwFiberModeVer = 1;
    link->SetResetNeverCompletes(true);
    const uint64_t before = Host().Now();
    Run([&] { HwFiberPhyInit(a, TRUE); });
    EXPECT_GE(Host().Now() - before, 20000u);
    unsigned controlReads = 0;
    for (const auto& f : models.MacOcp->Frames()) controlReads += f.Read && f.Register == 0;
    EXPECT_EQ(controlReads, 21u) << "one read to set the reset bit, then 20 polls";
    EXPECT_EQ(models.Phy->Get(0x0DCC, 20) & 0x1C, 0x1C);
    EXPECT_EQ(models.Phy->Get(0x0D40, 22) & 0x20, 0x20);
}

}  // namespace
}  // namespace qxe::test
