// A PHY that does not answer at once after a reset or a power transition: during its reset its
// standard registers read all ones for a while, and the newest PHY, once powered up, answers
// nothing until its state machine starts and reports ready later. A healthy PHY like that must
// not leave the adapter dead: start-up, the link, traffic, a sleep and the return to D0 all go
// through, and nothing records a hardware failure. The PHY's own link behaviour (sim/phy) carries
// the link, so the driver's PHY reset and negotiation are what bring it up.

#include "life/life_fixture.h"

#include <phy_link.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

class PhySlowToAnswerTest : public LifeTest {
protected:
    void TearDown() override
    {
        link_.reset();
        LifeTest::TearDown();
    }

    // Starts the chip with a PHY whose reset takes 300 us and that answers all ones throughout
    // it (and for 300 us after a power-up on a PHY that reports its state, ready 1.5 ms after
    // the power-up).
    void StartSlowPhy(int chip, std::vector<std::pair<std::string, uint32_t>> registry = {})
    {
        Host().SetAccessTrace(&trace_);
        LifeOptions options;
        options.Chip = chip;
        options.Registry = std::move(registry);
        options.Link = false;
        options.BeforeStart = [this](int device) {
            auto phy = Host().SpaceModelsOf(device)->Phy;
            sim::PhyModel::Timing timing;
            timing.UnreachableUs = 300;
            timing.StateReadyUs = 1500;
            phy->SetTiming(timing);
            sim::PhyLinkOptions times;
            times.ResetUs = 300;
            link_ = sim::InstallPhyLink(Host().Device(device), phy, times);
        };
        ASSERT_NE(Start(options), nullptr);
        Dev().Partner().Plug(sim::LinkAbilities{});
    }

    // The link comes up and 64 frames go out with success.
    void ExpectLinkAndTraffic(const char* when)
    {
        SCOPED_TRACE(when);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected)) << "no link indication";
        ExpectSent(64, 20000);
        EXPECT_EQ(Adapter()->HwIoErrorLatched, 0);
        EXPECT_EQ(Adapter()->HwIoStatusV1, 0u) << "a slow PHY is no hardware failure";
    }

    std::vector<std::string> lines_;
    sim::Trace trace_{[this](std::string_view line) {
        if (line.find(" OCP.PHY ") != std::string_view::npos || line.find(" PHY.") != std::string_view::npos) {
            lines_.emplace_back(line);
        }
    }};
    std::shared_ptr<sim::PhyLink> link_;
};

// ChipType 2 (the PCI part), 12 and 20 (fast Ethernet), 33, 46 and 62 (the PHY behind the OCP
// door, with its state): start-up resets the PHY and waits the reset out; a sleep without
// wake powers the PHY down and the return to D0 powers it up, resets it and checks that it
// answers, and the link and traffic come back.
TEST_F(PhySlowToAnswerTest, StartAndSleepWaitForAPhyThatAnswersAllOnesAWhile)
{
    struct Row {
        const char* Name;
        int Chip;
    };
    const Row rows[] = {{"ChipType 2", 2},   {"ChipType 12", 12}, {"ChipType 20", 20},
                        {"ChipType 33", 33}, {"ChipType 46", 46}, {"ChipType 62", 62}};
    EachRow(rows, [&](const Row& row) {
        StartSlowPhy(row.Chip);
        EXPECT_GE(link_->ResetsStarted(), 1u);
        ExpectLinkAndTraffic("after start-up");
        const unsigned resets = link_->ResetsStarted();
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        H().AdvanceTime(100000);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_GT(link_->ResetsStarted(), resets) << "the return to D0 resets the PHY";
        ExpectLinkAndTraffic("after a sleep");
    });
}

// The newest PHY after its power-up: the driver reads its state until it reports ready (3)
// before it touches the PHY for anything else, though the first reads answer all ones and the
// next ones "starting" (1). A sleep the OS arms no wake for powers it down (control 0x1800,
// state 2) and the return to D0 powers it up.
TEST_F(PhySlowToAnswerTest, PowerUpWaitsForTheReadyStateBeforeAnythingElse)
{
    // The NDIS 6.0 builds plan every sleep as a system shutdown: wake from one not allowed.
    StartSlowPhy(62, {{"S5WakeOnLan", 0}});
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    // The OS arms no wake for this sleep.
    if (NdisAtLeast(0x620)) {
        ASSERT_EQ(H().Set(Device(), OID_PM_PARAMETERS, PmParameters(0, 0, 0)).Status, NDIS_STATUS_SUCCESS);
    } else {
        ASSERT_EQ(H().Set(Device(), OID_PNP_ENABLE_WAKE_UP, {0, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Host().SpaceModelsOf(Device())->Phy->State(), sim::PhyModel::kStateDown) << "powered down asleep";
    H().AdvanceTime(100000);
    lines_.clear();
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);

    size_t up = 0;
    while (up < lines_.size() && lines_[up].find("OCP.PHY W16 0xa400 0x1000") == std::string::npos) up++;
    ASSERT_LT(up, lines_.size()) << "no power-up at D0";
    std::vector<unsigned> states;
    size_t next = up + 1;
    for (; next < lines_.size(); next++) {
        unsigned value = 0;
        if (std::sscanf(lines_[next].c_str(), "%*u OCP.PHY R16 0xa420 %x", &value) != 1) break;
        states.push_back(value);
    }
    ASSERT_FALSE(states.empty()) << "no look at the state after the power-up";
    EXPECT_EQ(states.front(), 0xFFFFu) << "the PHY answers nothing at first";
    EXPECT_EQ(states.back() & 7, 3u) << "the next access, " << (next < lines_.size() ? lines_[next] : "none")
                                     << ", comes before the PHY reports ready";
    ExpectLinkAndTraffic("after the sleep");
}

}  // namespace
}  // namespace qxe::test
