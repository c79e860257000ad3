// Sends the adapter cannot take, reached the way a system reaches them: each is completed inside
// the send call, on both transmit queues, with a failure status that says what NDIS itself knows
// of the adapter (paused or pausing, a device going to sleep or asleep, a reset under way, no
// link), before the driver's own reasons. NDIS_STATUS_NOT_ACCEPTED (0x00010003) is a success
// code to NT_SUCCESS: a protocol handed it would take the frame for sent.
#include "life/life_fixture.h"
#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

class RefusedSendTest : public LifeTest {
protected:
    // Both queues at both levels NDIS sends at; every list must come back with `status`.
    void ExpectRefused(NDIS_STATUS status)
    {
        for (const QueueRow& queue : kBothQueues) {
            for (KIRQL irql : {KIRQL(PASSIVE_LEVEL), KIRQL(DISPATCH_LEVEL)}) {
                SCOPED_TRACE(testing::Message() << queue.Name << " at IRQL " << int(irql));
                const size_t before = H().SendCompletions().size();
                const uint64_t first = Send(3, irql, queue.HighPriority);
                EXPECT_EQ(H().SendCompletions().size(), before + 3) << "completed inside the call";
                EXPECT_EQ(Completed(first, status), 3u) << std::hex << "status 0x" << uint32_t(status);
            }
        }
    }

    // The OS's power-management parameters: wake on a link change, nothing else.
    NDIS_STATUS ArmLinkChangeWake()
    {
        return H().Set(Device(), OID_PM_PARAMETERS, PmParameters(0, 0, NDIS_PM_WAKE_ON_LINK_CHANGE_ENABLED)).Status;
    }
};

// No link as NDIS knows it: before the first link (told disconnected at start-up), after the
// cable is pulled (told disconnected), and after a sleep until the link is back (told unknown at
// the sleep, or nothing at all where the sleep kept the link for link-change wake: the link is
// negotiated again all the same). A reset waiting for the link to return says so.
TEST_F(RefusedSendTest, NoLinkAndAResetUnderWayAreWhatTheRefusalSays)
{
    const struct {
        const char* Name;
        unsigned MinNdis;
        bool Link;   // the first link awaited at start-up
        std::function<void()> Reach;
        NDIS_STATUS Status;
    } rows[] = {
        {"before the first link", 0, false, [] {}, NDIS_STATUS_MEDIA_DISCONNECTED},
        {"the cable pulled", 0, true,
         [this] {
             Dev().Partner().Unplug();
             ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
         },
         NDIS_STATUS_MEDIA_DISCONNECTED},
        {"back from a sleep, the link not yet", 0, true,
         [this] {
             ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(H().StateOf(Device()), host::AdapterState::Running);
         },
         NDIS_STATUS_MEDIA_DISCONNECTED},
        {"back from a sleep that kept the link for link-change wake", 0x630, true,
         [this] {
             ASSERT_EQ(ArmLinkChangeWake(), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
             ASSERT_EQ(Adapter()->MediaState, MediaConnectStateConnected) << "NDIS was told nothing";
         },
         NDIS_STATUS_MEDIA_DISCONNECTED},
        {"a reset waiting for the link", 0, true,
         [this] { ASSERT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING); },
         NDIS_STATUS_RESET_IN_PROGRESS},
    };
    EachRow(rows, [&](const auto& row) {
        if (!NdisAtLeast(row.MinNdis)) return;
        LifeOptions options = WithHighPriorityQueue();
        options.Registry.push_back({"WakeOnLinkChg", 1});
        options.Link = row.Link;
        Start(options);
        row.Reach();
        if (HasFatalFailure()) return;
        ExpectRefused(row.Status);
        // The link comes back and carries frames again on both queues.
        Dev().Partner().LinkUp(1000, true);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        // Link detection ends (NDIS may have been told nothing), and a reset that waited for the
        // link completes (the watchdog's ticks after it).
        for (int i = 0; i < 100 && !Adapter()->SendRecvStarted; i++) H().AdvanceTime(100'000);
        const bool reset = row.Status == NDIS_STATUS_RESET_IN_PROGRESS;
        for (int i = 0; i < 200 && reset && H().ResetCompletions(Device()).empty(); i++) {
            H().AdvanceTime(100'000);
        }
        ASSERT_EQ(H().ResetCompletions(Device()).size(), reset ? 1u : 0u);
        const uint64_t first = Send(3);
        Send(3, DISPATCH_LEVEL, true);
        H().AdvanceTime(5000);
        EXPECT_EQ(Completed(first), 6u);
    });
}

// What NDIS knows comes before the driver's own refusal ("ForceTxPktNotAccepted"): a paused
// adapter, one that pauses (a send handed over at a scheduling point of the pause's work item,
// which the host runs there), and one NDIS sent to sleep (the NDIS 6.0 and 6.20 builds are
// paused before a sleep; the later ones keep running and get sends while the device sleeps).
// The platform checks each status too, inside the send call.
TEST_F(RefusedSendTest, PausedPausingAndAsleepComeBeforeTheDriversOwnRefusal)
{
    const struct {
        const char* Name;
        std::function<void()> Reach;
        std::function<NDIS_STATUS()> Status;
        std::function<void()> Leave;
    } rows[] = {
        {"paused", [this] { ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS); },
         [] { return NDIS_STATUS_PAUSED; },
         [this] { EXPECT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS); }},
        {"asleep", [this] { ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS); },
         [] { return NdisAtLeast(0x630) ? NDIS_STATUS_LOW_POWER_STATE : NDIS_STATUS_PAUSED; },
         [this] { EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS); }},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options = WithHighPriorityQueue();
        options.Registry.push_back({"ForceTxPktNotAccepted", 1});
        Start(options);
        ExpectRefused(NDIS_STATUS_NOT_ACCEPTED);   // running with its link: the driver's own reason
        row.Reach();
        if (HasFatalFailure()) return;
        ExpectRefused(row.Status());
        row.Leave();
    });

    // Pausing: the sends come while the pause's work item waits, before the pause completes.
    TearDown();
    SetUp();
    LifeOptions options = WithHighPriorityQueue();
    options.Registry.push_back({"ForceTxPktNotAccepted", 1});
    Start(options);
    bool sent = false;
    H().Schedule(H().Now() + 1, [&] {
        ASSERT_EQ(H().StateOf(Device()), host::AdapterState::Pausing);
        ExpectRefused(NDIS_STATUS_PAUSED);
        sent = true;
    });
    ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(sent);
    EXPECT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
}

}  // namespace
}  // namespace qxe::test
