// The simulated PHY's own behaviour, driven through its registers without the driver: the
// reset that takes time, the latched link status, and the states that take it off the wire
// (loopback returning the MAC's frames).

#include "phy_mac/phy_mac_fixture.h"

#include <phy_link.h>

namespace qxe::test {
namespace {

class PhyLinkModelTest : public PhyMacTest {
protected:
    void SetUp() override
    {
        PhyMacTest::SetUp();
        Start(38);
        sim::PhyLinkOptions o;
        o.ResetUs = 300;
        o.AutoNegUs = 1000;
        link = sim::InstallPhyLink(Dev(), models.Phy, o);
        phy = models.Phy.get();
    }
    void TearDown() override
    {
        link.reset();
        PhyMacTest::TearDown();
    }
    uint8_t Status() { return static_cast<uint8_t>(Dev().PeekReg(0x6C, 1)); }

    std::shared_ptr<sim::PhyLink> link;
    sim::PhyModel* phy = nullptr;
};

TEST_F(PhyLinkModelTest, ResetTakesItsTimeAndKeepsTheAbilities)
{
    Dev().Partner().Plug();
    Host().AdvanceTime(2000);
    ASSERT_EQ(Status(), 0x93) << "1000 full with signal";

    phy->WriteRegister(4, 0x0061);
    phy->WriteRegister(9, 0x0000);
    phy->WriteRegister(0, 0x9000);
    EXPECT_EQ(Status(), 0x80) << "the link drops at once";
    EXPECT_EQ(phy->ReadRegister(0) & 0x8000, 0x8000);
    phy->WriteRegister(4, 0x01E1);      // ignored while in reset
    Host().AdvanceTime(299);
    EXPECT_TRUE(link->Resetting());
    Host().AdvanceTime(1);
    EXPECT_FALSE(link->Resetting());
    EXPECT_EQ(phy->ReadRegister(0), 0x1140);
    EXPECT_EQ(phy->ReadRegister(4), 0x0061);
    Host().AdvanceTime(1000);
    EXPECT_EQ(Status(), 0x87) << "10 full: only the abilities kept through the reset";
}

TEST_F(PhyLinkModelTest, LinkLossIsLatchedUntilRead)
{
    Dev().Partner().Plug();
    Host().AdvanceTime(1000);
    EXPECT_EQ(phy->ReadRegister(1) & 0x0024, 0x0024);
    link->DropLink(500);
    Host().AdvanceTime(2000);
    EXPECT_EQ(Status() & 0x02, 0x02) << "up again";
    EXPECT_EQ(phy->ReadRegister(1) & 0x0004, 0) << "the loss is reported once";
    EXPECT_EQ(phy->ReadRegister(1) & 0x0004, 0x0004);
}

TEST_F(PhyLinkModelTest, PowerDownAndLoopbackTakeThePhyOffTheWire)
{
    Dev().Partner().Plug();
    Host().AdvanceTime(1000);
    phy->WriteRegister(0, 0x1940);      // power down
    EXPECT_EQ(Status(), 0x00) << "no link and no signal";
    EXPECT_EQ(phy->ReadRegister(27) & 1, 1);
    phy->WriteRegister(0, 0x1140);
    Host().AdvanceTime(1000);
    EXPECT_EQ(Status(), 0x93);
    phy->WriteRegister(0, 0x4100);      // loopback, fixed 10 full
    EXPECT_EQ(Status() & 0x02, 0);
    Host().AdvanceTime(1000000);
    EXPECT_EQ(Status() & 0x02, 0);
    EXPECT_TRUE(Dev().CurrentLinkState().Loopback) << "the MAC's frames come back";
    phy->WriteRegister(0, 0x4900);      // loopback and power down: nothing comes back
    EXPECT_FALSE(Dev().CurrentLinkState().Loopback);
    phy->WriteRegister(0, 0x1140);
    Host().AdvanceTime(1000);
    EXPECT_EQ(Status(), 0x93);
    EXPECT_FALSE(Dev().CurrentLinkState().Loopback);
}

// The advertisement counts from the start of a negotiation: a write while one runs, or while
// the link is up, changes nothing until the next restart, reset end or partner change.
TEST_F(PhyLinkModelTest, AdvertisementIsTakenWhenNegotiationStarts)
{
    Dev().Partner().Plug();
    Host().AdvanceTime(2000);
    ASSERT_EQ(Status(), 0x93) << "1000 full";
    // Register 4: 10 full is 0x0041, 100 half 0x0081 (no pause bits).
    phy->WriteRegister(9, 0x0000);
    phy->WriteRegister(4, 0x0041);
    Host().AdvanceTime(2000);
    EXPECT_EQ(Status(), 0x93) << "written without restart";

    phy->WriteRegister(0, 0x1200);
    phy->WriteRegister(4, 0x0081);      // while the negotiation runs
    Host().AdvanceTime(2000);
    EXPECT_EQ(Status(), 0x87) << "10 full, as the restart took it";

    Dev().Partner().Plug();
    phy->WriteRegister(4, 0x0041);
    Host().AdvanceTime(2000);
    EXPECT_EQ(Status(), 0x8A) << "100 half, as the partner change took it";

    phy->WriteRegister(0, 0x9000);      // reset; registers 4 and 9 keep what was written
    Host().AdvanceTime(300);
    phy->WriteRegister(4, 0x0081);      // after the reset's end
    Host().AdvanceTime(2000);
    EXPECT_EQ(Status(), 0x87) << "10 full, as the reset's end took it";
}

}  // namespace
}  // namespace qxe::test
