// The receive-engine recovery on a running adapter: a receive engine that stays stalled through
// every attempt leaves an event-log entry, from both paths that run the recovery.

#include "wire/wire_fixture.h"
#include "phy_mac/chip_stop.h"

#include <phy_link.h>

namespace qxe::test {
namespace {

class RxEngineRecoveryTest : public WireTest {
protected:
    // Event-log entries of a stalled receive engine: hardware failure 0xC000138A, value 0x505.
    size_t StalledEntries() const
    {
        size_t n = 0;
        for (const auto& e : host::Get().ErrorLog()) {
            if (e.Code == 0xC000138Au && e.Values == std::vector<uint32_t>{0x505}) n++;
        }
        return n;
    }

    void WaitForMedia(PMP_ADAPTER a, ULONG state)
    {
        for (int i = 0; i < 100 && a->MediaState != state; i++) Host().AdvanceTime(100000);
        ASSERT_EQ(a->MediaState, state);
    }
};

// ChipType 52 without its management firmware runs the recovery on every link up, the
// transmitter held in loopback.
TEST_F(RxEngineRecoveryTest, AStalledEngineAtLinkUpIsLogged)
{
    PMP_ADAPTER a = Bring(52, {}, [](sim::DeviceConfig& c) { c.ManagementFirmware = 0; });
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->RxRecoveryQuirk, 1);
    EXPECT_EQ(StalledEntries(), 0u) << "the first link up found the engine working";

    Dev().SetReceiveStalled(true);
    Dev().Partner().Unplug();
    WaitForMedia(a, MediaConnectStateDisconnected);
    Dev().Partner().LinkUp(1000, true);
    WaitForMedia(a, MediaConnectStateConnected);
    EXPECT_EQ(StalledEntries(), 1u);
    EXPECT_GT(Dev().Counters().RxStalled, 0u) << "the check's frames reached the stalled engine";
}

// ChipType 60 runs it after putting the PHY in loopback, where the PHY model (installed over
// the link here) takes the test frames back into the receiver.
TEST_F(RxEngineRecoveryTest, AStalledEngineAfterThePhyLoopbackIsLogged)
{
    PMP_ADAPTER a = Bring(60);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->PhyLoopbackRecovery, 1);
    ASSERT_NE(Host().SpaceModelsOf(device), nullptr);
    const auto link = sim::InstallPhyLink(Dev(), Host().SpaceModelsOf(device)->Phy);
    Dev().Partner().Unplug();               // the PHY model negotiates from here on
    Dev().Partner().Plug();
    for (int i = 0; i < 100 && !Dev().CurrentLinkState().Up; i++) Host().AdvanceTime(100000);
    ASSERT_TRUE(Dev().CurrentLinkState().Up);

    Run([&] { HwPhyLoopbackRecover(a, FALSE); });
    EXPECT_EQ(StalledEntries(), 0u) << "a working engine";
    EXPECT_TRUE(Dev().CurrentLinkState().Loopback);

    Dev().SetReceiveStalled(true);
    Run([&] { HwPhyLoopbackRecover(a, FALSE); });
    EXPECT_EQ(StalledEntries(), 1u);
    EXPECT_GT(Dev().Counters().RxStalled, 0u) << "the check's frames reached the stalled engine";
}

}  // namespace
}  // namespace qxe::test
