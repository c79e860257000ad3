// The watchdog and link-change handling on the simulated controller: link detection, link-up
// at each speed and its indication, link loss and return, the reset hand-over, parked link
// queries, the watchdog's periods, gigabit withdrawn after a power-profile change and the
// interrupt-moderation adaptation.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "miniport/watchdog.h"
#include "receive/data_path_fixture.h"

#include <phy_link.h>
#include <qxe_spaces.h>

namespace qxe::test {
namespace {

class WatchdogTest : public DataPathTest {
protected:
    std::vector<NDIS_LINK_STATE> LinkStates() const
    {
        std::vector<NDIS_LINK_STATE> out;
        for (const auto& s : host::Get().StatusIndications()) {
            if (s.Code == NDIS_STATUS_LINK_STATE && s.Payload.size() >= sizeof(NDIS_LINK_STATE)) {
                NDIS_LINK_STATE state;
                std::memcpy(&state, s.Payload.data(), sizeof(state));
                out.push_back(state);
            }
        }
        return out;
    }

    // Advances to just after the next watchdog tick.
    void NextTick()
    {
        const ULONG ticks = Adapter()->WatchdogTickCount;
        for (int step = 0; step < 700 && Adapter()->WatchdogTickCount == ticks; step++) {
            Advance(1000);
        }
        ASSERT_EQ(Adapter()->WatchdogTickCount, ticks + 1);
    }
};

TEST_F(WatchdogTest, LinkUpAtEachSpeedIsIndicatedWithItsSpeedDuplexAndPause)
{
    struct Case {
        uint16_t Speed;
        bool Full;
        uint32_t FlowControl;
        NDIS_SUPPORTED_PAUSE_FUNCTIONS Pause;
        ULONG Flags;
    } cases[] = {
        {10, false, 0, NdisPauseFunctionsUnsupported, 0},
        // The registry's "send only" becomes pause both ways.
        {100, true, 1, NdisPauseFunctionsSendAndReceive, 0x08},
        {1000, true, 3, NdisPauseFunctionsSendAndReceive, 0x08},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Speed);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        DataPathOptions options;
        options.Registry = {{"*FlowControl", c.FlowControl}};
        Start(options);
        LinkUp(c.Speed, c.Full);
        const auto states = LinkStates();
        ASSERT_EQ(states.size(), 1u);
        const NDIS_LINK_STATE& s = states.back();
        EXPECT_EQ(s.Header.Type, NDIS_OBJECT_TYPE_DEFAULT);
        EXPECT_EQ(s.Header.Size, 40);
        EXPECT_EQ(s.MediaConnectState, MediaConnectStateConnected);
        EXPECT_EQ(s.MediaDuplexState, c.Full ? MediaDuplexStateFull : MediaDuplexStateHalf);
        EXPECT_EQ(s.XmitLinkSpeed, uint64_t(c.Speed) * 1000000);
        EXPECT_EQ(s.RcvLinkSpeed, uint64_t(c.Speed) * 1000000);
        EXPECT_EQ(s.PauseFunctions, c.Pause);
        // Speed and duplex count as negotiated when the link came up by auto-negotiation.
        EXPECT_EQ(s.AutoNegotiationFlags, c.Flags | (Adapter()->LinkAutoNeg ? 0x07u : 0u));
        EXPECT_EQ(Adapter()->SendRecvStarted, 1);
        EXPECT_FALSE(Adapter()->Flags & fMP_ADAPTER_LINK_DETECTION);
        EXPECT_FALSE(Adapter()->Flags & fMP_ADAPTER_NO_CABLE);
    }
}

// The indication itself, for a link that auto-negotiated 1000 Mbit/s full duplex with flow
// control both ways, and the disconnect that follows it.
TEST_F(WatchdogTest, LinkStateIndicationCarriesTheNegotiatedLink)
{
    DataPathOptions options;
    options.Registry = {{"*FlowControl", 3}, {"LogDisconnectEvent", 1}};
    PMP_ADAPTER a = Start(options);
    Run([&] {
        NdisAcquireSpinLock(&a->Lock);
        a->CurrentSpeed = 1000;
        a->CurrentDuplex = 2;
        a->LinkAutoNeg = 1;
        a->MediaState = MediaConnectStateConnected;
        NICIndicateLinkState(a, FALSE);
        a->MediaState = MediaConnectStateDisconnected;
        NICIndicateLinkState(a, FALSE);
        NdisReleaseSpinLock(&a->Lock);
    });
    const auto states = LinkStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].MediaConnectState, MediaConnectStateConnected);
    EXPECT_EQ(states[0].XmitLinkSpeed, 1000000000u);
    EXPECT_EQ(states[0].MediaDuplexState, MediaDuplexStateFull);
    EXPECT_EQ(states[0].PauseFunctions, NdisPauseFunctionsSendAndReceive);
    EXPECT_EQ(states[0].AutoNegotiationFlags, 0x0Fu);
    EXPECT_EQ(states[1].MediaConnectState, MediaConnectStateDisconnected);
    EXPECT_EQ(states[1].AutoNegotiationFlags, 0u);
    ASSERT_EQ(Host().ErrorLog().size(), 1u);
    EXPECT_EQ(Host().ErrorLog()[0].Code, 0x80000001u);
}

// No cable at start-up: when detection gives up, the unknown state becomes a disconnect.
TEST_F(WatchdogTest, NoCableAtStartIsIndicatedAsDisconnected)
{
    Start();
    Advance(5000000);
    const auto states = LinkStates();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].MediaConnectState, MediaConnectStateDisconnected);
    EXPECT_EQ(states[0].XmitLinkSpeed, NDIS_LINK_SPEED_UNKNOWN);
    EXPECT_EQ(states[0].PauseFunctions, NdisPauseFunctionsUnknown);
    EXPECT_TRUE(Adapter()->Flags & fMP_ADAPTER_NO_CABLE);
}

// Link loss: indicated (and logged), the data path stopped, sends refused, both rings back
// at slot 0; on return frames flow again.
TEST_F(WatchdogTest, LinkLossStopsTheDataPathAndLinkReturnRestartsIt)
{
    DataPathOptions options;
    options.Registry = {{"LogDisconnectEvent", 1}};
    Start(options);
    LinkUp();
    for (uint32_t i = 0; i < 25; i++) ASSERT_TRUE(Partner().Send({UdpFrame(300, i)}));
    Advance(1000);
    ASSERT_EQ(ReceivedData().size(), 25u);
    EXPECT_TRUE(Host().ErrorLog().empty()) << "a connect is not logged";

    Partner().Unplug();
    for (int i = 0; i < 40 && Adapter()->MediaState != MediaConnectStateDisconnected; i++) Advance(100000);
    ASSERT_EQ(Adapter()->MediaState, static_cast<ULONG>(MediaConnectStateDisconnected));
    const auto states = LinkStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].MediaConnectState, MediaConnectStateDisconnected);
    EXPECT_EQ(states[1].XmitLinkSpeed, NDIS_LINK_SPEED_UNKNOWN);
    ASSERT_EQ(Host().ErrorLog().size(), 1u);
    EXPECT_EQ(Host().ErrorLog()[0].Code, 0x80000001u);
    EXPECT_EQ(Adapter()->SendRecvStarted, 0);
    EXPECT_TRUE(Adapter()->Flags & fMP_ADAPTER_LINK_DETECTION);
    EXPECT_EQ(Adapter()->RxDescFillIdx[0], 0u);
    EXPECT_EQ(CONTAINING_RECORD(Adapter()->RecvList[0].Flink, MP_RFD, Link)->DescIndex, 0);
    EXPECT_EQ(Adapter()->NextTxDesc, 0);

    host::SendSpec spec;
    spec.NetBuffers.push_back({UdpFrame(100, 99)});
    const size_t completions = Host().SendCompletions().size();
    Host().Send(DeviceIndex(), Host().BuildSendChain({spec}));
    ASSERT_EQ(Host().SendCompletions().size(), completions + 1);
    EXPECT_EQ(Host().SendCompletions().back().Status, NDIS_STATUS_MEDIA_DISCONNECTED);

    MarkReceived();
    LinkUp();
    for (uint32_t i = 0; i < 25; i++) ASSERT_TRUE(Partner().Send({UdpFrame(400, 100 + i)}));
    Advance(1000);
    const auto frames = ReceivedData();
    ASSERT_EQ(frames.size(), 25u);
    for (uint32_t i = 0; i < 25; i++) EXPECT_EQ(frames[i], UdpFrame(400, 100 + i));
    EXPECT_EQ(Host().ErrorLog().size(), 1u);
}

TEST_F(WatchdogTest, TicksEvery100MsWhileDetectingAnd600MsAfter)
{
    Start();
    NextTick();
    const uint64_t t0 = Host().Now();
    NextTick();
    EXPECT_NEAR(double(Host().Now() - t0), 100000.0, 1000.0);
    LinkUp();
    NextTick();
    const uint64_t t1 = Host().Now();
    NextTick();
    EXPECT_NEAR(double(Host().Now() - t1), 600000.0, 1000.0);
}

// A reset waiting for the link: after the settle ticks it completes on the first tick that
// finds the link up, and NDIS sees no second link indication.
TEST_F(WatchdogTest, ResetCompletesWhenTheLinkIsUpAfterSettling)
{
    DataPathOptions options;
    options.Reset = [](PMP_ADAPTER a, PBOOLEAN addressing) {
        *addressing = TRUE;
        NdisAcquireSpinLock(&a->Lock);
        a->Flags |= fMP_ADAPTER_RESET_IN_PROGRESS;
        a->ResetCompletePending = 1;
        a->ResetSettleTicks = 10;
        a->ResetWaitLimit = 40;
        a->ResetAwaitLinkUp = 1;
        NdisReleaseSpinLock(&a->Lock);
        return NDIS_STATUS_PENDING;
    };
    Start(options);
    LinkUp();
    const size_t indications = LinkStates().size();
    const uint64_t t0 = Host().Now();
    const auto result = Host().ResetAdapter(DeviceIndex());
    EXPECT_TRUE(result.Pended);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(result.AddressingReset);
    const uint64_t elapsed = Host().Now() - t0;
    EXPECT_GE(elapsed, 10 * 600000u);
    EXPECT_LE(elapsed, 12 * 600000u);
    EXPECT_EQ(Adapter()->ResetCompletedCount, 1u);
    EXPECT_FALSE(Adapter()->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
    NextTick();
    EXPECT_EQ(Adapter()->LinkChangeForced, 0);
    EXPECT_EQ(Adapter()->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
    EXPECT_EQ(LinkStates().size(), indications);
}

// Without the link the reset completes when its wait runs out (not counted as a link-up
// completion).
TEST_F(WatchdogTest, ResetCompletesWhenItsWaitRunsOut)
{
    DataPathOptions options;
    options.Reset = [](PMP_ADAPTER a, PBOOLEAN addressing) {
        *addressing = TRUE;
        NdisAcquireSpinLock(&a->Lock);
        a->Flags |= fMP_ADAPTER_RESET_IN_PROGRESS;
        a->ResetCompletePending = 1;
        a->ResetSettleTicks = 10;
        a->ResetWaitLimit = 10;
        a->ResetAwaitLinkUp = 1;
        NdisReleaseSpinLock(&a->Lock);
        return NDIS_STATUS_PENDING;
    };
    Start(options);
    Advance(5000000);   // detection gives up: disconnected
    ASSERT_FALSE(Adapter()->Flags & fMP_ADAPTER_LINK_DETECTION);
    const uint64_t t0 = Host().Now();
    const auto result = Host().ResetAdapter(DeviceIndex());
    EXPECT_TRUE(result.Pended);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = Host().Now() - t0;
    EXPECT_GE(elapsed, 19 * 600000u);
    EXPECT_LE(elapsed, 21 * 600000u);
    EXPECT_EQ(Adapter()->ResetCompletedCount, 0u);
    EXPECT_FALSE(Adapter()->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
    EXPECT_EQ(Adapter()->ResetAwaitLinkUp, 0);
}

// A link-speed query that the driver's request handler parks during detection is answered
// by a later watchdog tick at the speed found.
TEST_F(WatchdogTest, ParkedLinkSpeedQueryIsCompletedByTheWatchdog)
{
    DataPathOptions options;
    options.Oid = [](PMP_ADAPTER a, PNDIS_OID_REQUEST request) { return MPOidRequest(a, request); };
    Start(options);
    ASSERT_TRUE(Adapter()->Flags & fMP_ADAPTER_LINK_DETECTION);
    Partner().LinkUp(100, true);
    const uint64_t t0 = Host().Now();
    const auto result = Host().Query(DeviceIndex(), OID_GEN_LINK_SPEED, 4);
    EXPECT_TRUE(result.Pended);
    EXPECT_GE(Host().Now() - t0, 100000u);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(result.BytesWritten, 4u);
    EXPECT_EQ(result.BytesNeeded, 0u);
    ULONG value = 0;
    std::memcpy(&value, result.Data.data(), 4);
    EXPECT_EQ(value, 1000000u);
    EXPECT_EQ(Adapter()->PendedOidRequest, nullptr);
    EXPECT_FALSE(Adapter()->Flags & fMP_ADAPTER_LINK_DETECTION);
}

// Gigabit withdrawn after a power-profile change: the link is indicated down at once, and six
// ticks later programmed again without gigabit; the PHY negotiates the best speed left.
TEST_F(WatchdogTest, GigabitWithdrawnAfterAPowerProfileChange)
{
    DataPathOptions options;
    options.Registry = {{"AutoDisableGigabit", 2}};
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(Host().SpaceModelsOf(DeviceIndex()), nullptr);
    sim::InstallPhyLink(Dev(), Host().SpaceModelsOf(DeviceIndex())->Phy);
    Partner().Plug();   // a partner offering every mode
    for (int i = 0; i < 100 && a->MediaState != MediaConnectStateConnected; i++) Advance(100000);
    ASSERT_EQ(a->CurrentSpeed, 1000);
    const size_t before = LinkStates().size();
    Run([&] {
        NdisAcquireSpinLock(&a->Lock);
        a->AutoDisableGigabitActive = 1;
        a->AutoDisableGigabitLinkSet = 0;
        a->AutoDisableGigabitTicks = 0;
        a->PowerProfile = 0;
        NdisReleaseSpinLock(&a->Lock);
    });
    NextTick();
    ASSERT_EQ(LinkStates().size(), before + 1);
    EXPECT_EQ(LinkStates().back().MediaConnectState, MediaConnectStateDisconnected);
    for (int tick = 2; tick <= 5; tick++) NextTick();
    EXPECT_EQ(a->AutoDisableGigabitLinkSet, 0);
    NextTick();
    EXPECT_EQ(a->AutoDisableGigabitLinkSet, 1);
    EXPECT_EQ(a->PowerProfile, 1);
    EXPECT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    for (int i = 0; i < 100 && a->Flags & fMP_ADAPTER_LINK_DETECTION; i++) Advance(100000);
    ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
    EXPECT_EQ(a->CurrentSpeed, 100);
    EXPECT_EQ(LinkStates().back().XmitLinkSpeed, 100000000u);
}

// With the single-PHY restriction the watchdog asks the PHY's status register, read twice: a
// loss the register latched between two ticks, the link back by the next, is no disconnect; a
// loss that lasts is.
TEST_F(WatchdogTest, SinglePhyLinkReadsPastALossLatchedBetweenTicks)
{
    DataPathOptions options;
    options.Registry = {{"SinglePhyMode", 1}, {"SinglePhyDebugMode", 0}};
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(Host().SpaceModelsOf(DeviceIndex()), nullptr);
    sim::PhyLinkOptions times;
    times.AutoNegUs = 50000;
    const auto link = sim::InstallPhyLink(Dev(), Host().SpaceModelsOf(DeviceIndex())->Phy, times);
    Partner().Plug();
    for (int i = 0; i < 100 && a->MediaState != MediaConnectStateConnected; i++) Advance(100000);
    ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
    NextTick();
    const size_t before = LinkStates().size();

    link->DropLink(10000);      // down for 10 ms, negotiated again 50 ms later
    for (int tick = 0; tick < 3; tick++) NextTick();
    EXPECT_EQ(LinkStates().size(), before);
    EXPECT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));

    link->DropLink(0);          // down until the next negotiation
    NextTick();
    ASSERT_EQ(LinkStates().size(), before + 1);
    EXPECT_EQ(LinkStates().back().MediaConnectState, MediaConnectStateDisconnected);
}

// Dynamic interrupt moderation: with both directions busy the threshold climbs by 100 every
// third tick up to 300, then jumps by the total throughput (1906 Mbit/s here: 700).
TEST_F(WatchdogTest, ModerationAdaptsToTheTraffic)
{
    Start();
    LinkUp(1000, true);
    PMP_ADAPTER a = Adapter();
    a->DynamicModerationOn = 1;
    a->BusyThresholdPercent = 200;
    a->DimTickCount = 0;
    for (int tick = 1; tick <= 6; tick++) {
        a->RecvFramesTotal[0] = 70000;
        a->RecvBytesTotal[0] = 75000000;
        a->TxDescDoneCount = 30000;
        a->TxByteCount = 75000000;
        NextTick();
        if (tick == 3) EXPECT_EQ(a->BusyThresholdPercent, 300u);
    }
    EXPECT_EQ(a->BusyThresholdPercent, 700u);
    EXPECT_EQ(a->DynModerationLevel, 1);
    EXPECT_TRUE(a->RxQueueWatchFlag[0]);
}

}  // namespace
}  // namespace qxe::test
