// Reset as NDIS asks for it, through the driver's own handler: every outcome of the reset
// handler in one table, the watchdog's completion of a reset that waits for the link, and the
// per-chip bound on that wait.

#include "life/life_fixture.h"

#include <mgmt_firmware_model.h>
#include <qxe_spaces.h>

namespace qxe::test {
namespace {

class ResetTest : public LifeTest {};

// How a row prepares the adapter before NDIS asks for the reset.
enum class Before {
    LinkUp,             // running with the link up
    LinkDown,           // running, no cable, link detection over
    Detecting,          // running, link detection still going on
    OutsideD0,          // the OS has put the adapter into D3 (its set-power request)
    SurpriseRemoved,    // the device was surprise-removed
    SecondAfterRemoval, // a reset already answered after the removal
    RemovalFlagOnly,    // surprise removal seen, the adapter not yet marked removed
};

struct ResetRow {
    const char* Name;
    Before Setup;
    KIRQL Irql;
    NDIS_STATUS Answer;      // what the reset handler returns
    NDIS_STATUS Completion;  // the completion's status for a pended reset
    ULONG PendedCount;       // resets the driver counts as refused, pended or left to the watchdog
    bool EventLog0x503;      // the hardware-failure entry with 0x503 and a removal request
};

TEST_F(ResetTest, OutcomesOfTheResetHandler)
{
    const ResetRow rows[] = {
        {"link up, passive", Before::LinkUp, PASSIVE_LEVEL, NDIS_STATUS_PENDING, NDIS_STATUS_SUCCESS, 1, false},
        {"link up, dispatch", Before::LinkUp, DISPATCH_LEVEL, NDIS_STATUS_PENDING, NDIS_STATUS_SUCCESS, 1, false},
        {"link down, passive", Before::LinkDown, PASSIVE_LEVEL, NDIS_STATUS_SUCCESS, 0, 0, false},
        {"link down, dispatch", Before::LinkDown, DISPATCH_LEVEL, NDIS_STATUS_PENDING, NDIS_STATUS_SUCCESS, 0, false},
        {"during link detection", Before::Detecting, PASSIVE_LEVEL, NDIS_STATUS_PENDING, NDIS_STATUS_SOFT_ERRORS, 1,
         false},
        {"outside D0", Before::OutsideD0, DISPATCH_LEVEL, NDIS_STATUS_PENDING, NDIS_STATUS_SOFT_ERRORS, 1, false},
        {"after surprise removal", Before::SurpriseRemoved, PASSIVE_LEVEL, NDIS_STATUS_HARD_ERRORS, 0, 0, false},
        {"in progress", Before::SecondAfterRemoval, PASSIVE_LEVEL, NDIS_STATUS_RESET_IN_PROGRESS, 0, 1, false},
        {"removal seen, not yet marked", Before::RemovalFlagOnly, PASSIVE_LEVEL, NDIS_STATUS_HARD_ERRORS, 0, 0, true},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = row.Setup != Before::LinkDown && row.Setup != Before::Detecting;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        switch (row.Setup) {
        case Before::LinkDown:
            for (int i = 0; i < 200 && (a->Flags & fMP_ADAPTER_LINK_DETECTION); i++) H().AdvanceTime(100000);
            ASSERT_FALSE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
            break;
        case Before::Detecting:
            ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
            break;
        case Before::OutsideD0:
            ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
            break;
        case Before::SurpriseRemoved:
            RemovalSeen();
            break;
        case Before::SecondAfterRemoval:
            RemovalSeen();
            ASSERT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_HARD_ERRORS);
            break;
        case Before::RemovalFlagOnly:
            Run([&] { a->Flags |= fMP_ADAPTER_SURPRISE_REMOVED; });
            break;
        case Before::LinkUp:
            break;
        }
        const ULONG requests = a->ResetRequestCount;
        const ULONG pended = a->ResetPendedCount;
        const size_t log = H().ErrorLog().size();
        const auto result = H().ResetAdapter(Device(), row.Irql);
        EXPECT_TRUE(result.AddressingReset);
        EXPECT_EQ(result.Pended, row.Answer == NDIS_STATUS_PENDING);
        if (row.Answer == NDIS_STATUS_PENDING) {
            EXPECT_EQ(static_cast<uint32_t>(result.Status), static_cast<uint32_t>(row.Completion));
        } else {
            EXPECT_EQ(static_cast<uint32_t>(result.Status), static_cast<uint32_t>(row.Answer));
        }
        if (row.EventLog0x503) {
            ASSERT_EQ(H().ErrorLog().size(), log + 1);
            EXPECT_EQ(H().ErrorLog().back().Code, 0xC000138Au);
            EXPECT_EQ(H().ErrorLog().back().Values, std::vector<uint32_t>{0x503});
            // NDIS was asked to remove the miniport: it halts the adapter.
            H().RunToIdle();
            EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
            return;
        }
        EXPECT_EQ(H().ErrorLog().size(), log);
        EXPECT_EQ(a->ResetRequestCount, requests + 1);
        EXPECT_EQ(a->ResetPendedCount, pended + row.PendedCount);
        if (row.Setup == Before::OutsideD0) {
            EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        if (row.Setup == Before::LinkUp || row.Setup == Before::LinkDown) {
            // The adapter carries frames again once the link is back after the reset.
            Dev().Partner().LinkUp(1000, true);
            ExpectSendsGoOut();
        }
    });
}

// A reset with the link up is completed by the watchdog: link detection first, then ten ticks
// to settle, then as soon as the link is up.
TEST_F(ResetTest, LinkUpResetCompletesAfterDetectionAndTenTicks)
{
    PMP_ADAPTER a = Start();
    const uint64_t t0 = H().Now();
    const auto result = H().ResetAdapter(Device());
    ASSERT_TRUE(result.Pended);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = H().Now() - t0;
    EXPECT_GE(elapsed, 10 * 600000u);
    EXPECT_LE(elapsed, 10 * 600000u + 5000000u);   // link detection takes a few seconds
    EXPECT_FALSE(a->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
}

// When the link does not come back, the reset completes anyway after the settle ticks and the
// chip's wait limit: 40 ticks on ChipType 0, 2, 3, 39-46 and 55-62, 10 on the others.
TEST_F(ResetTest, ResetWithoutTheLinkCompletesAfterTheChipsWaitLimit)
{
    const struct {
        const char* Name;
        int Chip;
        ULONG Limit;
    } rows[] = {{"ChipType 46", 46, 40}, {"ChipType 3", 3, 40}, {"ChipType 57", 57, 40}, {"ChipType 36", 36, 10},
                {"ChipType 47", 47, 10}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        // The cable is pulled just after the reset starts; detection gives up, then the wait.
        H().Schedule(H().Now() + 1, [&] { Dev().Partner().Unplug(); });
        const uint64_t t0 = H().Now();
        const auto result = H().ResetAdapter(Device());
        ASSERT_TRUE(result.Pended);
        EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
        const uint64_t ticks = (H().Now() - t0) / 600000;
        // Link detection (with the PHY watchdog's resets of a link that does not come up) takes
        // at most about seven seconds on top of the settle ticks and the limit.
        EXPECT_GE(ticks, 10 + row.Limit - 1);
        EXPECT_LE(ticks, 10 + row.Limit + 12);
    });
}

// A reset that arrives while the OS has the adapter in D3 (its set-power request): the watchdog
// that completes a held-back reset is stopped until D0, and NDIS sends no set-power request
// while a reset is in progress, so the reset must end by itself. It is answered pending and
// completed at once, before any watchdog period, with soft errors (the hardware not reset);
// the request that returns the adapter to D0 then succeeds, the adapter carries frames again
// and the halt at the end is not held back.
TEST_F(ResetTest, ResetInLowPowerEndsAndTheReturnToD0Succeeds)
{
    const struct {
        const char* Name;
        int Chip;
        KIRQL Irql;
    } rows[] = {{"62, passive", 62, PASSIVE_LEVEL}, {"62, dispatch", 62, DISPATCH_LEVEL}, {"2, passive", 2, PASSIVE_LEVEL}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        const ULONG pended = a->ResetPendedCount;
        const uint64_t t0 = H().Now();
        const auto result = H().ResetAdapter(Device(), row.Irql);
        EXPECT_TRUE(result.Pended);
        EXPECT_TRUE(result.AddressingReset);
        EXPECT_EQ(static_cast<uint32_t>(result.Status), static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS));
        EXPECT_LT(H().Now() - t0, 100000u);
        EXPECT_EQ(a->ResetPendedCount, pended + 1);
        H().AdvanceTime(5000000);

        EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ExpectSendsGoOut();
    });
}

// A reset from another processor while a set-power request is in the driver, either way: it
// arrives at a scheduling point inside the transition (a stall), and a worker thread runs what
// it queued right away. NDIS must see the set-power complete first (from NDIS 6.30 on the
// platform refuses a reset that completes with a request outstanding, and the sleep gives the
// sends back only at its end): the reset waits, is completed after the request, with soft
// errors (the hardware was not reset), and the adapter comes back afterwards.
TEST_F(ResetTest, AResetDuringASetPowerCompletesAfterIt)
{
    const struct {
        const char* Name;
        NDIS_DEVICE_POWER_STATE State;
    } rows[] = {{"into D3", NdisDeviceStateD3}, {"back to D0", NdisDeviceStateD0}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        ASSERT_NE(a, nullptr);
        const uint64_t sent = Send(8);
        H().AdvanceTime(2000);
        ASSERT_EQ(Completed(sent), 8u);
        const bool toD0 = row.State == NdisDeviceStateD0;
        // Before NDIS 6.30 NDIS pauses the adapter before the sleep (and restarts it after D0):
        // here first, so that the reset meets the set-power, not the pause.
        const bool pausedFirst = !toD0 && !NdisAtLeast(0x630);
        if (toD0) {
            ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        } else if (pausedFirst) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }

        ULONG state = row.State;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        bool arrived = false;
        NDIS_STATUS resetAnswer = 0;
        H().Schedule(H().Now() + 1, [&] {
            const ULONG step = a->PowerTransitionStep;
            arrived = toD0 ? (step == 1 || (step >= 101 && step <= 115)) : (step == 2 || (step >= 201 && step <= 213));
            resetAnswer = H().StartReset(Device(), PASSIVE_LEVEL, 1);
            EXPECT_TRUE(H().ResetCompletions(Device()).empty()) << "completed inside the set-power";
        });
        const NDIS_STATUS answer = H().StartOid(Device(), &request);
        H().RunToIdle();
        ASSERT_TRUE(arrived) << "the reset came outside the set-power";
        EXPECT_EQ(resetAnswer, NDIS_STATUS_PENDING);
        ASSERT_NO_FATAL_FAILURE(ExpectSetPowerBeforeReset(request, answer, NDIS_STATUS_SOFT_ERRORS));

        if (!toD0) {
            ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        if (pausedFirst) {
            ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        ExpectSendsGoOut();
    });
}

// A link query parked during link detection is answered by nobody once NDIS resets: the reset
// completes it as aborted before it pends itself.
TEST_F(ResetTest, ResetAbortsAParkedQuery)
{
    LifeOptions options;
    options.Link = false;
    Start(options);
    NDIS_OID_REQUEST request;
    ULONG speed = 0;
    host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
    ASSERT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_PENDING);
    const size_t completions = H().OidCompletions(Device()).size();
    Dev().Partner().LinkUp(1000, true);   // detection would end with a link-speed answer
    const auto result = H().ResetAdapter(Device());
    EXPECT_TRUE(result.Pended);
    ASSERT_EQ(H().OidCompletions(Device()).size(), completions + 1);
    EXPECT_EQ(H().OidCompletions(Device())[completions].Request, &request);
    EXPECT_EQ(static_cast<uint32_t>(H().OidCompletions(Device())[completions].Status), 0xC001000Cu);
}

// From NDIS 6.30 on a reset may not complete while the driver holds sends. While link detection
// runs with the data path up (a power-profile change restarting auto-negotiation) every list
// waits on the queue, and a reset then is parked until the watchdog's next tick: the waiting
// lists go back with the reset's own send status before the completion (the platform checks
// the order).
TEST_F(ResetTest, SendsQueuedDuringAParkedResetCompleteBeforeIt)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS completes what older drivers hold";
    }
    PMP_ADAPTER a = Start();
    Run([&] { a->Flags |= fMP_ADAPTER_LINK_DETECTION; });
    const uint64_t first = Send(8);
    ASSERT_EQ(a->nWaitSend, 8u);
    const auto result = H().ResetAdapter(Device());
    ASSERT_TRUE(result.Pended);
    EXPECT_EQ(static_cast<uint32_t>(result.Status), static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS));
    EXPECT_EQ(Completed(first, NDIS_STATUS_RESET_IN_PROGRESS), 8u);
}

// From NDIS 6.30 on a reset completes with no send left with the driver; the lists of a send
// call still running on another processor are not with it yet. Here a chain's first mapping
// meets a reset (handed over at dispatch level; its work item runs on processor 0): the reset
// waits for the mapping on its way, so the watchdog completes it only after the call went on.
// The completion is clean, and every list of the chain still comes back.
TEST_F(ResetTest, AResetCompletedWhileASendCallRunsElsewhere)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS completes what older drivers hold";
    }
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    int mappings = 0;
    knobs.SgRequested = [&](PNET_BUFFER) {
        if (mappings++ != 0) {
            return;
        }
        H().HoldWorkItems(true);
        EXPECT_EQ(H().StartReset(Device(), DISPATCH_LEVEL, 0), NDIS_STATUS_PENDING);
    };
    const uint64_t first = SendFromProcessor2(4);
    knobs.SgRequested = nullptr;
    ASSERT_GE(mappings, 1);
    EXPECT_TRUE(H().ResetCompletions(Device()).empty()) << "the reset completed inside the send call";
    H().HoldWorkItems(false);
    // The link returns and the watchdog completes the reset after its settling ticks.
    for (int i = 0; i < 300 && H().ResetCompletions(Device()).empty(); i++) {
        H().AdvanceTime(100000);
    }
    ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(H().ResetCompletions(Device()).back().Status),
              static_cast<uint32_t>(NDIS_STATUS_SUCCESS));
    H().AdvanceTime(2000);
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(first, 0xFFFFFFFF), 4u);
}

// A management firmware that held the OOB semaphore's window past the driver's bound once (a
// routine's acquire ran out), went back to healthy holds, and seconds later holds the window
// 5 ms as the next routine takes it: that routine waits the hold out instead of reaching the
// window beside the firmware (the model's verifier check fails the test). And a firmware that
// holds its window for ever costs each routine one bounded wait, not one per acquire: on
// ChipType 52 the DASH window's semaphore, which each PHY access takes twice (one wait reads the
// firmware's configuration bytes about once per 1-us stall of the bound's 20 ms), elsewhere the
// OOB semaphore (one wait reads the turn for the 20 ms, a look costing at least 21 us: the
// window's 20-us tail and 1). One row per routine NDIS or the driver starts that takes a
// semaphore: the reset handler, the reset's work item (a reset at dispatch level), the halt, the
// start-up, the pause work item that takes stalled rings back by resetting the chip, and the
// power-profile event (its PHY accesses take the DASH window's semaphore alone: it is timed); a
// reset also on the chips whose receiver stop or MAC set-up takes the OOB semaphore.
TEST_F(ResetTest, AResetAfterOneThatRanTheFirmwaresSemaphoreOutWaitsForItAgain)
{
    enum class Entry { ResetHandler, ResetWorkItem, Halt, StartUp, StalledRingsPause, PowerProfile };
    const struct {
        const char* Name;
        int Chip;
        Entry What;
    } rows[] = {
        {"reset handler, 52", 52, Entry::ResetHandler},
        {"reset handler, 55", 55, Entry::ResetHandler},
        {"reset handler, 57", 57, Entry::ResetHandler},
        {"reset work item", 52, Entry::ResetWorkItem},
        {"halt", 52, Entry::Halt},
        {"start-up", 52, Entry::StartUp},
        {"pause work item's chip reset", 52, Entry::StalledRingsPause},
        {"power-profile event", 52, Entry::PowerProfile},
    };
    constexpr uint32_t kTurnReadsPerWait = 20000 / (20 + 1);
    constexpr uint32_t kWindowReadsPerWait = 20000 / 1;
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        if (row.What == Entry::PowerProfile) {
            options.Registry = {{"AutoDisableGigabit", 1}};
        }
        PMP_ADAPTER a = Start(options);
        ASSERT_EQ(a->DashEnabled, 1);
        sim::MgmtFirmwareModel& fw = *H().SpaceModelsOf(Device())->MgmtFirmware;
        sim::FirmwareSemaphore& window = *H().SpaceModelsOf(Device())->Semaphore;
        const uint32_t turn = sim::MgmtFirmwareOptions::ForChip(row.Chip).Turn;
        // What the row's routine meets as it begins.
        auto prepare = [&] {
            switch (row.What) {
            case Entry::StalledRingsPause:
                Dev().SetTransmitHeld(true);
                Dev().SetTransmitStopIgnored(true);
                Send(30);
                H().AdvanceTime(1000);
                break;
            case Entry::PowerProfile:
                Dev().Partner().Unplug();
                ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
                H().AdvanceTime(3000000);
                break;
            default:
                break;
            }
        };
        // The routine, and for a reset its completion (`whole`), or the routine alone.
        auto run = [&](bool whole) {
            switch (row.What) {
            case Entry::ResetHandler:
                if (whole) {
                    EXPECT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
                } else {
                    EXPECT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING);
                }
                break;
            case Entry::ResetWorkItem:
                if (whole) {
                    EXPECT_EQ(H().ResetAdapter(Device(), DISPATCH_LEVEL).Status, NDIS_STATUS_SUCCESS);
                } else {
                    EXPECT_EQ(H().StartReset(Device(), DISPATCH_LEVEL), NDIS_STATUS_PENDING);
                    H().AdvanceTime(1);
                }
                break;
            case Entry::Halt:
                Halt();
                break;
            case Entry::StartUp:
                EXPECT_EQ(H().InitializeAdapter(Device()), NDIS_STATUS_SUCCESS);
                break;
            case Entry::StalledRingsPause:
                EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
                Dev().SetTransmitHeld(false);
                Dev().SetTransmitStopIgnored(false);
                EXPECT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
                break;
            case Entry::PowerProfile: {
                const ULONG battery = 0;
                H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &battery, sizeof(battery));
                break;
            }
            }
        };

        // A routine runs an acquire out (the halt before a start-up, else a reset).
        if (row.What == Entry::PowerProfile) {
            window.HoldFor(40000);
        } else {
            fw.HoldSemaphoreFor(40000);
        }
        if (row.What == Entry::StartUp) {
            Halt();
        } else {
            EXPECT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
        }
        if (row.What != Entry::StartUp) {  // the halt freed its adapter
            EXPECT_NE(a->HwIoStatusV1 & 0x20000000u, 0u) << "the first routine's acquire ran out";
        }
        H().AdvanceTime(3000000);
        ASSERT_NO_FATAL_FAILURE(prepare());
        if (row.What == Entry::PowerProfile) {
            window.HoldFor(5000);
        } else {
            fw.HoldSemaphoreFor(5000);
        }
        const uint64_t held = H().Now();
        run(true);
        if (row.What == Entry::PowerProfile) {
            EXPECT_GE(H().Now() - held, 5000u) << "the event's PHY accesses waited the hold out";
        }
        EXPECT_FALSE(fw.HoldsWindow());

        // Stuck for good: one bounded wait for the whole routine.
        if (row.What == Entry::StartUp) {
            Halt();
        } else if (row.What == Entry::Halt) {
            ASSERT_EQ(H().InitializeAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        ASSERT_NO_FATAL_FAILURE(prepare());
        const uint32_t turnReads = fw.Reads(turn);
        const uint32_t busReads = H().CallCount("NdisMGetBusData");
        if (row.Chip == 52) {
            window.HoldForever();
        } else {
            fw.HoldSemaphoreFor(sim::MgmtFirmwareModel::kHoldForever);
        }
        run(false);
        if (row.Chip == 52) {
            EXPECT_GE(H().CallCount("NdisMGetBusData") - busReads, kWindowReadsPerWait / 2);
            EXPECT_LT(H().CallCount("NdisMGetBusData") - busReads, 2 * kWindowReadsPerWait);
        } else {
            EXPECT_GE(fw.Reads(turn) - turnReads, kTurnReadsPerWait);
            EXPECT_LT(fw.Reads(turn) - turnReads, 2 * kTurnReadsPerWait);
        }
    });
}

}  // namespace
}  // namespace qxe::test
