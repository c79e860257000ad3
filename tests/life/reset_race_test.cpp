// Resets that race a set-power, a send or a removal on another processor, each at a scheduling
// point the test chooses (a stall, the system's worker threads held busy, a platform call of the
// reset): a set-power NDIS handed over while a reset is under way succeeds, changes the
// controller's power only once the reset's hardware work is over, and reaches NDIS before the
// reset does; no timer the reset armed runs in the sleep; a send handed over until the reset's
// answer is out goes back at once, and one whose mapping was on its way comes back before it; a
// reset after the removal completes once every send is back, one the removal meets re-arms no
// link detection, one link detection held back ends at the removal, and one that comes between
// the removal's flags and its flush is answered only once that flush (its own) and every
// mapping are done.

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

// NDIS takes a reset's answer for the end of every send (from NDIS 6.30 on). A send another
// processor hands over while the reset runs, here at the last moment before the answer (the
// reset of a link that was down has set link detection, which holds every list, and returns; a
// pended one's completion is on its way), goes back at once with the reset's status, and the
// adapter carries frames again once the link is back.
TEST_F(ResetRaceTest, ASendDuringAResetComesBackBeforeItsAnswer)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "before NDIS 6.30 NDIS cleans up after a reset itself";
    const struct {
        const char* Name;
        bool Link;
        KIRQL Irql;
        bool AtCompletion;  // the send comes as NdisMResetComplete is called (else in the handler)
    } rows[] = {
        {"link down, answered at once", false, PASSIVE_LEVEL, false},
        {"link down, completed by its work item", false, DISPATCH_LEVEL, true},
        {"link up, completed by the watchdog", true, PASSIVE_LEVEL, true},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = row.Link;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 200 && (a->Flags & fMP_ADAPTER_LINK_DETECTION); i++) H().AdvanceTime(100000);
        uint64_t id = 0;
        H().SetCallHook([&](std::string_view call) {
            const bool there = row.AtCompletion ? call == "NdisMResetComplete"
                                                : (a->Flags & fMP_ADAPTER_LINK_DETECTION) && H().LocksHeld().empty();
            if (!there) return false;
            id = H().LastSendId() + 1;
            SendFromProcessor2(1);
            return true;
        });
        const auto result = H().ResetAdapter(Device(), row.Irql);
        H().SetCallHook(nullptr);
        EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
        ASSERT_NE(id, 0u) << "the reset made no call there";
        EXPECT_EQ(Completed(id, NDIS_STATUS_RESET_IN_PROGRESS), 1u);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        Dev().Partner().LinkUp(1000, true);
        ExpectSendsGoOut();
    });
}

// A surprise removal that comes while a reset's hardware work runs (it got past the reset's
// look at the removal): the reset finds no link and ends, but sets no link detection on the
// removed adapter, whose sends are refused until NDIS halts it.
TEST_F(ResetRaceTest, AResetTheRemovalMeetsReArmsNoLinkDetection)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    bool removed = false;
    H().SetCallHook([&](std::string_view) {
        if (!a->ResetHardwareRunning || !H().LocksHeld().empty()) return false;
        H().SurpriseRemove(Device());
        removed = true;
        return true;
    });
    const auto result = H().ResetAdapter(Device(), PASSIVE_LEVEL);
    H().SetCallHook(nullptr);
    ASSERT_TRUE(removed);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    H().RunToIdle();
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A reset that link detection held back (the cable out) when a surprise removal comes: the removal
// ends link detection, and the reset it held, which nothing else would end, is answered at the
// next tick as not repaired; NDIS then halts the adapter.
TEST_F(ResetRaceTest, AResetHeldForLinkDetectionEndsAtTheRemoval)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    Dev().Partner().Unplug();
    ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
    ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    ASSERT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING);
    ASSERT_TRUE(H().ResetCompletions(Device()).empty());
    H().SurpriseRemove(Device());
    H().AdvanceTime(1000000);
    ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(H().ResetCompletions(Device())[0].Status),
              static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS));
    H().RunToIdle();
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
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
// the removed device comes back too, so that nothing keeps the halt waiting. The flush released
// the first list's block with its mapping still asked for: whether the system then delivers the
// mapping or refuses the request at once, that list comes back, with the send at dispatch level
// or at passive level.
TEST_F(ResetRaceTest, ASendChainMeetingARemovalInItsMappingGivesEveryListBack)
{
    const struct {
        const char* Name;
        bool Refused;
        KIRQL Irql;
    } rows[] = {
        {"mapping delivered", false, DISPATCH_LEVEL},
        {"mapping refused, send at dispatch level", true, DISPATCH_LEVEL},
        {"mapping refused, send at passive level", true, PASSIVE_LEVEL},
    };
    EachRow(rows, [&](const auto& row) {
        ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        int mappings = 0;
        knobs.SgRequested = [&](PNET_BUFFER) {
            if (mappings++ == 0) {
                RemovalSeen();
                if (row.Refused) {
                    knobs.SgMode = host::DeviceKnobs::SgDelivery::Fail;
                }
            }
        };
        static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
        std::vector<host::SendSpec> lists(6);
        for (size_t l = 0; l < lists.size(); l++) {
            lists[l].NetBuffers.push_back({FrameTo(peer, 200, uint32_t(l))});
        }
        const uint64_t first = H().SendCompletions().size() + 1;
        H().Send(Device(), H().BuildSendChain(lists), row.Irql, 0, 2);
        knobs.SgRequested = nullptr;
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        ASSERT_EQ(mappings >= 1, true) << "no send was mapped";
        H().AdvanceTime(2000);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), 6u);
    });
}

// A reset that finds the link down answers as soon as its hardware work is over. A list whose
// mapping was still on its way when the link went down (the link change's flush released its
// block; the mapping comes 100 ms after the reset is issued) is back before that answer, which
// NDIS takes for the end of every send: in the handler's own answer and in its work item's. The
// chip lost its configuration (the hang check finds it and asks for the reset), so that link
// detection does not hold the reset back.
TEST_F(ResetRaceTest, AResetWithAMappingOnItsWayIsAnsweredOnceItsListIsBack)
{
    const struct {
        const char* Name;
        KIRQL Irql;  // passive: answered on return; dispatch: completed by its work item
    } rows[] = {{"answered by the handler", PASSIVE_LEVEL}, {"completed by its work item", DISPATCH_LEVEL}};
    EachRow(rows, [&](const auto& row) {
        ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
        PMP_ADAPTER a = Adapter();
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        knobs.SgDeferredProcessor = 1;
        knobs.SgDeferredDelayUs = 800000;
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
        const uint64_t mappedBy = H().Now() + 800000;
        SendFromProcessor2(1);
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        Dev().LoseConfig();
        H().AdvanceTime(700000);  // a watchdog tick reads the link down
        ASSERT_EQ(a->MediaState, ULONG(MediaConnectStateDisconnected));
        ASSERT_EQ(a->nSgPending, 1) << "the mapping came before the reset";
        ASSERT_EQ(H().SendsOutstanding(Device()), 1u);
        ASSERT_TRUE(H().CheckForHang(Device())) << "the hang check asks for the reset";

        size_t keptAtCompletion = SIZE_MAX;
        H().SetCallHook([&](std::string_view call) {
            if (call != "NdisMResetComplete") return false;
            keptAtCompletion = H().SendsOutstanding(Device());
            return true;
        });
        const auto result = H().ResetAdapter(Device(), row.Irql);
        const size_t keptAtReturn = H().SendsOutstanding(Device());
        const uint64_t returnedAt = H().Now();
        H().SetCallHook(nullptr);
        EXPECT_EQ(static_cast<uint32_t>(result.Status), static_cast<uint32_t>(NDIS_STATUS_SUCCESS));
        EXPECT_EQ(result.Pended, row.Irql == DISPATCH_LEVEL);
        if (result.Pended) {
            EXPECT_EQ(keptAtCompletion, 0u);
            ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
            EXPECT_GE(H().ResetCompletions(Device())[0].TimeUs, mappedBy);
        } else {
            EXPECT_EQ(keptAtReturn, 0u);
            EXPECT_GE(returnedAt, mappedBy);
        }
        H().RunToIdle();
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        ExpectSendsGoOut();
    });
}

// The removal sets its flags, indicates the disconnect and only then flushes the rings; a reset
// another processor issues in between (here at the removal's first platform call without a lock
// held, the ring still full) is answered only once no list is on a ring, a queue or a mapping:
// at once with hard errors when its own flush leaves nothing on its way (it takes back the
// high-priority ring's lists too), else pending and completed with hard errors once the late
// mappings brought their lists back.
TEST_F(ResetRaceTest, AResetRacingTheRemovalIsAnsweredOnceEverySendIsBack)
{
    const struct {
        const char* Name;
        size_t OnRing;    // lists the held transmitter keeps on the ring
        size_t Mappings;  // lists whose mappings another processor delivers 20 ms later
        KIRQL Irql;
        bool Pended;
        bool HighPriority = false;  // the lists on the ring are on the high-priority ring
    } rows[] = {
        {"lists on the ring, at passive level", 3, 0, PASSIVE_LEVEL, false},
        {"lists on the ring, at dispatch level", 3, 0, DISPATCH_LEVEL, false},
        {"lists on the ring and two mappings outstanding", 3, 2, PASSIVE_LEVEL, true},
        {"a mapping outstanding, at dispatch level", 0, 1, DISPATCH_LEVEL, true},
        {"nothing in flight", 0, 0, PASSIVE_LEVEL, false},
        {"lists on the high-priority ring", 3, 0, PASSIVE_LEVEL, false, true},
    };
    EachRow(rows, [&](const auto& row) {
        ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame(row.HighPriority ? WithHighPriorityQueue() : LifeOptions()));
        PMP_ADAPTER a = Adapter();
        Dev().SetTransmitHeld(true);
        if (row.HighPriority) {
            Send(uint32_t(row.OnRing), DISPATCH_LEVEL, true);
        } else if (row.OnRing != 0) {
            SendFromProcessor2(row.OnRing);
        }
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        if (row.Mappings != 0) {
            knobs.SgDeferredProcessor = 1;
            knobs.SgDeferredDelayUs = 20000;
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
            SendFromProcessor2(row.Mappings);
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        }
        const size_t sent = row.OnRing + row.Mappings;
        ASSERT_EQ(H().SendsOutstanding(Device()), sent);
        const uint64_t mappedBy = H().Now() + 20000;

        bool issued = false;
        LONG busyThen = -1;
        NDIS_STATUS answer = 0;
        size_t keptAtAnswer = SIZE_MAX;
        size_t keptAtCompletion = SIZE_MAX;
        H().SetCallHook([&](std::string_view) {
            if (!(a->Flags & fMP_ADAPTER_REMOVE_IN_PROGRESS) || !H().LocksHeld().empty()) return false;
            issued = true;
            busyThen = a->nBusySend + a->nBusySendHPQ;
            H().SetCallHook([&](std::string_view call) {
                if (call != "NdisMResetComplete") return false;
                keptAtCompletion = H().SendsOutstanding(Device());
                return true;
            });
            answer = H().StartReset(Device(), row.Irql, 1);
            keptAtAnswer = H().SendsOutstanding(Device());
            // The removal's processor stays here while the mappings arrive and the reset's work
            // item runs.
            H().AdvanceTime(30000);
            return true;
        });
        RemovalSeen();
        H().SetCallHook(nullptr);
        ASSERT_TRUE(issued) << "the removal made no call between its flags and its flush";
        EXPECT_EQ(busyThen, LONG(sent)) << "the removal had flushed the rings already";
        H().AdvanceTime(30000);

        if (!row.Pended) {
            EXPECT_EQ(static_cast<uint32_t>(answer), static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
            EXPECT_EQ(keptAtAnswer, 0u);
            EXPECT_TRUE(H().ResetCompletions(Device()).empty());
        } else {
            EXPECT_EQ(static_cast<uint32_t>(answer), static_cast<uint32_t>(NDIS_STATUS_PENDING));
            ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
            EXPECT_EQ(static_cast<uint32_t>(H().ResetCompletions(Device())[0].Status),
                      static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
            EXPECT_GE(H().ResetCompletions(Device())[0].TimeUs, mappedBy);
            EXPECT_EQ(keptAtCompletion, 0u);
        }
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(H().SendCompletions().size(), sent);
    });
}

// A reset after the removal while a list's mapping is still on its way, the system slow to
// deliver it (1.5 s after the request): the reset waits for the list however long that takes,
// then completes with hard errors; NDIS never has its answer with the list still out.
TEST_F(ResetRaceTest, AResetWaitsForAMappingOnItsWayHoweverLate)
{
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    knobs.SgDeferredProcessor = 1;
    knobs.SgDeferredDelayUs = 1500000;
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
    const uint64_t sentAt = H().Now();
    const uint64_t first = SendFromProcessor2(1);
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
    RemovalSeen();
    const NDIS_STATUS answer = H().StartReset(Device(), PASSIVE_LEVEL, 0);
    EXPECT_EQ(static_cast<uint32_t>(answer), static_cast<uint32_t>(NDIS_STATUS_PENDING));
    H().AdvanceTime(2000000);
    ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
    const auto reset = H().ResetCompletions(Device())[0];
    EXPECT_EQ(static_cast<uint32_t>(reset.Status), static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
    EXPECT_GE(reset.TimeUs - sentAt, 1500000u) << "the reset was answered with the list still on its way";
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(first, 0xFFFFFFFF), 1u);
}

// A mapping that arrives for a frame the driver cannot send (more pieces than a block takes, and
// the copy cannot reach them) fails its list in the scatter-gather callback. A removal and a
// reset on other processors while that list goes back, after the callback gave up the mapping's
// count: the reset is answered only once the list is with NDIS.
TEST_F(ResetRaceTest, AResetAsAFailedMappingGoesBackIsAnsweredAfterItsList)
{
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    host::SendSpec list;
    list.NetBuffers.push_back(UnmappableScatteredFrame(1));
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    knobs.SgDeferredProcessor = 1;
    knobs.SgDeferredDelayUs = 100;
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
    H().Send(Device(), H().BuildSendChain({list}), DISPATCH_LEVEL, 0, 2);
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
    ASSERT_EQ(Adapter()->nSgPending, 1);

    bool issued = false;
    NDIS_STATUS answer = 0;
    size_t keptAtAnswer = SIZE_MAX;
    size_t keptAtCompletion = SIZE_MAX;
    knobs.SgFreed = [&](PNET_BUFFER) {
        if (issued) return;
        issued = true;
        RemovalSeen();
        H().SetCallHook([&](std::string_view call) {
            if (call != "NdisMResetComplete") return false;
            keptAtCompletion = H().SendsOutstanding(Device());
            return true;
        });
        // The worker threads are busy until this processor is out of the callback: here it
        // cannot go on while a work item waits.
        H().HoldWorkItems(true);
        answer = H().StartReset(Device(), PASSIVE_LEVEL, 0);
        keptAtAnswer = H().SendsOutstanding(Device());
    };
    H().AdvanceTime(1000);
    H().HoldWorkItems(false);
    H().RunToIdle();
    knobs.SgFreed = nullptr;
    H().SetCallHook(nullptr);

    ASSERT_TRUE(issued) << "the mapping went back nowhere";
    ASSERT_EQ(H().SendCompletions().size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(H().SendCompletions()[0].Status), static_cast<uint32_t>(NDIS_STATUS_RESOURCES));
    if (answer == NDIS_STATUS_PENDING) {
        ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(H().ResetCompletions(Device())[0].Status),
                  static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
        EXPECT_EQ(keptAtCompletion, 0u);
    } else {
        EXPECT_EQ(static_cast<uint32_t>(answer), static_cast<uint32_t>(NDIS_STATUS_HARD_ERRORS));
        EXPECT_EQ(keptAtAnswer, 0u) << "the reset was answered before the failed list went back";
    }
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
}

}  // namespace
}  // namespace qxe::test
