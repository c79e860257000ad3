// Resets that race a set-power or a removal on another processor, each at a scheduling point the
// test chooses (a stall, the system's worker threads held busy): a set-power NDIS handed over
// while a reset is under way succeeds, changes the controller's power only once the reset's
// hardware work is over, and reaches NDIS before the reset does; no timer the reset armed runs
// in the sleep; a reset after the removal completes once every send is back.

#include "life/life_fixture.h"

namespace qxe::test {
namespace {

class ResetRaceTest : public LifeTest {};

// Where the reset stands when NDIS hands the set-power over.
enum class ResetStands {
    WaitingForLink,     // its hardware work is done, the watchdog completes it once the link is back
    WorkQueued,         // answered pending at dispatch level, its work item not yet run (link up)
    WorkQueuedNoLink,   // the same with the cable out: the work finishes the reset at once
    HeldAsleep,         // it came in D3 and waits for its work item; the set-power is the one to D0
};

TEST_F(ResetRaceTest, ASetPowerMeetingAResetUnderWaySucceedsAndReachesNdisFirst)
{
    const struct {
        const char* Name;
        ResetStands Stands;
        NDIS_STATUS ResetStatus;  // the hardware was reset: success; else soft errors
    } rows[] = {
        {"reset waiting for the link, into D3", ResetStands::WaitingForLink, NDIS_STATUS_SUCCESS},
        {"reset's work item not yet run, into D3", ResetStands::WorkQueued, NDIS_STATUS_SUCCESS},
        {"reset's work item not yet run, no link, into D3", ResetStands::WorkQueuedNoLink, NDIS_STATUS_SUCCESS},
        {"reset held asleep, back to D0", ResetStands::HeldAsleep, NDIS_STATUS_SOFT_ERRORS},
    };
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        ASSERT_NE(a, nullptr);
        const bool toD0 = row.Stands == ResetStands::HeldAsleep;
        // Before NDIS 6.30 NDIS pauses the adapter before the sleep: here first, so that the
        // reset meets the set-power, not the pause.
        const bool pausedFirst = !toD0 && !NdisAtLeast(0x630);
        if (pausedFirst) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        if (row.Stands == ResetStands::WorkQueuedNoLink) {
            Dev().Partner().Unplug();
            ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
            for (int i = 0; i < 100 && (a->Flags & fMP_ADAPTER_LINK_DETECTION); i++) H().AdvanceTime(100000);
        }
        if (toD0) {
            ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        }
        H().HoldWorkItems(true);
        const bool queued = row.Stands != ResetStands::WaitingForLink;
        // Sends the driver holds (the transmitter does not serve them): those the set-power
        // finds come back with success or for low power, whoever takes them back.
        Dev().SetTransmitHeld(true);
        if (!toD0 && !pausedFirst && row.Stands != ResetStands::WorkQueuedNoLink) {
            Send(4);
        }
        ASSERT_EQ(H().StartReset(Device(), queued ? DISPATCH_LEVEL : PASSIVE_LEVEL, 1), NDIS_STATUS_PENDING);
        ASSERT_TRUE(H().ResetCompletions(Device()).empty());
        // The worker threads stay busy while the set-power is in the driver; the one to D0
        // meets the reset's work item running on one of them.
        if (toD0) {
            H().Schedule(H().Now() + 1, [&] {
                H().HoldWorkItems(false);
                H().HoldWorkItems(true);
            });
        }

        ULONG state = toD0 ? NdisDeviceStateD0 : NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        const NDIS_STATUS answer = H().StartOid(Device(), &request);
        EXPECT_TRUE(H().ResetCompletions(Device()).empty()) << "the reset completed inside the set-power";
        H().HoldWorkItems(false);
        H().RunToIdle();

        ASSERT_NO_FATAL_FAILURE(ExpectSetPowerBeforeReset(request, answer, row.ResetStatus));

        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        Dev().SetTransmitHeld(false);
        if (!toD0) {
            // Asleep for a while: a timer left running would reach the sleeping function.
            H().AdvanceTime(5000000);
            ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        if (pausedFirst) {
            ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        if (row.Stands == ResetStands::WorkQueuedNoLink) {
            Dev().Partner().LinkUp(1000, true);
        }
        ExpectSendsGoOut();
    });
}

// A reset after the removal whose flush released the blocks of two lists that still wait for
// their mappings (another processor's DMA work delivers them 20 ms later): NDIS takes the
// reset's end for the end of every send, so the reset is answered pending and completed with
// hard errors only once both lists went back.
TEST_F(ResetRaceTest, AResetAfterTheRemovalCompletesOnceTheSendsOnTheirWayAreBack)
{
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    knobs.SgDeferredProcessor = 1;
    knobs.SgDeferredDelayUs = 20000;
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
    const uint64_t first = SendFromProcessor2(2);
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;  // those two stay on their way
    ASSERT_EQ(H().SendsOutstanding(Device()), 2u);
    RemovalSeen();
    const uint64_t mappedBy = H().Now() + 20000;

    H().HoldWorkItems(true);
    EXPECT_EQ(H().StartReset(Device(), PASSIVE_LEVEL, 0), NDIS_STATUS_PENDING);
    H().HoldWorkItems(false);
    H().AdvanceTime(30000);  // the mappings arrive in any case
    EXPECT_EQ(H().ResetCompletions(Device()).size(), 1u);
    if (!H().ResetCompletions(Device()).empty()) {
        EXPECT_EQ(static_cast<uint32_t>(H().ResetCompletions(Device()).back().Status),
                  static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
        EXPECT_GE(H().ResetCompletions(Device()).back().TimeUs, mappedBy);
    }
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(first, 0xFFFFFFFF), 2u);
}

// A chain whose first mapping meets a surprise removal on another processor: the removal's flush
// runs while the send call is out of its lock, and what the call would still put on the ring of
// the removed device comes back too, so that nothing keeps the halt waiting.
TEST_F(ResetRaceTest, ASendChainMeetingARemovalInItsMappingGivesEveryListBack)
{
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    int mappings = 0;
    knobs.SgRequested = [&](PNET_BUFFER) {
        if (mappings++ == 0) {
            RemovalSeen();
        }
    };
    const uint64_t first = SendFromProcessor2(6);
    knobs.SgRequested = nullptr;
    ASSERT_EQ(mappings >= 1, true) << "no send was mapped";
    H().AdvanceTime(2000);
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(first, 0xFFFFFFFF), 6u);
}

}  // namespace
}  // namespace qxe::test
