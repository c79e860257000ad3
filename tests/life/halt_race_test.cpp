// Routines that may still touch the adapter when NDIS halts it on another processor: a timer's
// call queued but not yet run, a watchdog tick arming its timer again, a work item or a send
// completion past the completion that lets the halt in. Each is held up at its scheduling point
// in the threaded mode while the halt runs: the halt frees nothing, and owes no timer call,
// before the routine's last access. Likewise the system shutdown and the sleep power the device
// down only after a timer run under way.

#include "life/life_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "life/held_routine.h"
#include "support/device_access_count.h"
#include "support/halt_watch.h"

namespace qxe::test {
namespace {

using namespace std::chrono_literals;

class HaltRaceTest : public LifeTest {
protected:
    template <typename Done>
    bool WaitClock(uint64_t from, uint64_t us, Done done)
    {
        return qxe::test::WaitClock(H(), from, us, done);
    }
};

// Processor 0, where the platform queues every timer's call, takes no deferred call from before
// a timer falls due until after the surprise removal's halt has begun. The call queued there
// still counts: the halt frees neither the timer nor the adapter before it has run, and once
// processor 0 runs it, it ends at once without touching the removed device. With the driver's
// own hang timer both timers' calls wait there.
TEST_F(HaltRaceTest, AQueuedTimerCallHoldsTheHaltUntilItHasRun)
{
    const struct {
        const char* Name;
        ULONG DrvOption;
        uint64_t DueUs;   // the timer's longest period: its call is queued after this
    } rows[] = {{"watchdog", 0x04, 600000}, {"own hang timer too", 0x06, 2000000}};
    EachRow(rows, [&](const auto& row) {
        if ((row.DrvOption & 0x02) && !NdisAtLeast(0x630)) return;
        LifeOptions options;
        options.DrvOption = row.DrvOption;
        Start(options);
        IdleProcessorAndTimer machine(H(), [] {}, 5000, false);
        WaitClock(H().Now(), row.DueUs + 500000, [] { return false; });
        std::atomic<bool> halted{false};
        std::thread os([&] {
            H().BindThread(1);
            H().SurpriseRemove(Device());
            H().HaltAdapter(Device(), NdisHaltDeviceSurpriseRemoved);
            halted = true;
        });
        // A halt needs well under 2 s after a removal.
        WaitClock(H().Now(), 5000000, [&] { return halted.load(); });
        EXPECT_FALSE(halted.load()) << "the halt freed the timer while its call waited on processor 0";
        if (!halted.load()) {
            machine.Runs(true);   // else the call would run in freed memory
        }
        os.join();
        machine.Stop();
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
    });
}

// A watchdog tick on processor 0 has looked at its enable under Lock and is arming its timer
// again when the halt's last stop comes on processor 1 (the adapter paused, as NDIS halts it).
// The stop does not come between the tick's look and its arming: it finds the timer armed and
// takes it back out of the queue, so that the halt owes no call. Processor 0 takes no deferred
// call once the tick is out, and the halt still ends.
TEST_F(HaltRaceTest, ATickArmingItsTimerBesideTheLastStopLeavesNoCallOwed)
{
    PMP_ADAPTER a = Start();
    ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    static thread_local bool processor0 = false;
    Hold tick;
    HaltWatch watch(a);
    H().SetCallHook([&](std::string_view call) {
        // The watchdog's is the only timer: processor 0 arms nothing else.
        if (!processor0 || call != "NdisSetTimerObject") return false;
        // The platform calls one hook at a time: the halt's calls are watched by the next.
        H().SetCallHook([&](std::string_view next) {
            watch.Note(next);
            return false;
        });
        tick.Here(H());
        return true;
    });
    // The clock moves slowly enough that the tick's next call (600 ms on) is not due before
    // processor 0 stops.
    IdleProcessorAndTimer machine(H(), [] { processor0 = true; }, 200);
    EXPECT_TRUE(WaitFor([&] { return tick.held.load(); })) << "no tick armed its timer";
    std::atomic<bool> halted{false};
    std::thread os([&] {
        H().BindThread(1);
        HaltWatch::MarkThisThread();
        if (!WaitFor([&] { return tick.held.load(); })) return;
        H().HaltAdapter(Device());
        halted = true;
    });
    EXPECT_TRUE(watch.WaitStuck([&] { return halted.load(); })) << watch.Last();
    machine.Runs(false);
    tick.released = true;
    WaitClock(H().Now(), 2000000, [&] { return halted.load(); });
    EXPECT_TRUE(halted.load()) << "the halt waits for a call of the timer the tick armed after its last stop";
    machine.Runs(true);
    os.join();
    machine.Stop();
    H().SetCallHook(nullptr);
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// NDIS's set-power to D3 pends in its work item (it came while a watchdog tick was between two
// PHY accesses), and the item completes it. NDIS, which has the answer, halts the adapter on
// another processor at once, while the item is held up right after the completion (before it
// looks for a reset held for the request). The item still holds the adapter: the halt frees it
// only once the item is out.
TEST_F(HaltRaceTest, TheSetPowerWorkItemHoldsTheHaltPastItsCompletion)
{
    LifeOptions options;
    options.Chip = 10;  // its PHY is reached through the window's PHY access register
    Start(options);
    if (!NdisAtLeast(0x630)) {
        ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    }
    ULONG state = NdisDeviceStateD3;
    NDIS_OID_REQUEST request;
    host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
    ASSERT_EQ(SleepInsideTheWatchdogsPhyAccess(request), NDIS_STATUS_PENDING);

    Hold item;
    H().DeviceKnobsOf(Device()).OidCompleted = [&](PNDIS_OID_REQUEST completed, NDIS_STATUS) {
        if (completed == &request) item.Here(H());
    };
    IdleProcessorAndTimer machine(H(), [] {}, 5000);
    // A worker thread of the system (processor 2) takes the item.
    std::thread worker([&] {
        H().BindThread(2);
        H().HoldWorkItems(false);
    });
    std::atomic<bool> halted{false};
    std::thread os([&] {
        H().BindThread(1);
        if (!WaitFor([&] { return item.held.load(); })) return;
        H().HaltAdapter(Device());
        halted = true;
    });
    EXPECT_TRUE(WaitFor([&] { return item.held.load(); })) << "the work item did not complete the request";
    WaitClock(H().Now(), 5000000, [&] { return halted.load(); });
    EXPECT_FALSE(halted.load()) << "the halt freed the adapter under the set-power's work item";
    item.released = true;
    worker.join();
    os.join();
    machine.Stop();
    H().DeviceKnobsOf(Device()).OidCompleted = nullptr;
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A reset that comes while the adapter sleeps is answered pending and completed from its work
// item, the hardware untouched. NDIS, which has the answer, halts the adapter on another
// processor at once, while the item is held up right after the completion (before it counts
// the reset answered). The item still holds the adapter: the halt frees it only once the item
// is out.
TEST_F(HaltRaceTest, TheResetWorkItemHoldsTheHaltPastItsCompletion)
{
    Start();
    if (!NdisAtLeast(0x630)) {
        ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    Hold item;
    H().DeviceKnobsOf(Device()).ResetCompleted = [&](NDIS_STATUS) { item.Here(H()); };
    H().HoldWorkItems(true);
    IdleProcessorAndTimer machine(H(), [] {}, 5000);
    std::atomic<bool> queued{false};
    std::atomic<bool> halted{false};
    NDIS_STATUS answer = 0;
    std::thread os([&] {
        H().BindThread(1);
        answer = H().StartReset(Device(), PASSIVE_LEVEL, 1);
        queued = true;
        if (!WaitFor([&] { return item.held.load(); })) return;
        H().HaltAdapter(Device());
        halted = true;
    });
    // A worker thread of the system (processor 2) takes the item.
    std::thread worker([&] {
        H().BindThread(2);
        if (WaitFor([&] { return queued.load(); })) H().HoldWorkItems(false);
    });
    EXPECT_TRUE(WaitFor([&] { return item.held.load(); })) << "the work item did not complete the reset";
    EXPECT_EQ(answer, NDIS_STATUS_PENDING);
    WaitClock(H().Now(), 5000000, [&] { return halted.load(); });
    EXPECT_FALSE(halted.load()) << "the halt freed the adapter under the reset's work item";
    item.released = true;
    worker.join();
    os.join();
    machine.Stop();
    H().DeviceKnobsOf(Device()).ResetCompleted = nullptr;
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A list whose mapping processor 1 delivers after NDIS's set-power to D3 released its block: the
// set-power's work item sleeps until the list is back. The mapping's callback hands the list to
// NDIS and wakes the item, and is held up right at that wake, its count of lists on their way
// already 0: the item completes the request (its wait runs out), and NDIS halts the adapter. The
// callback still holds the adapter: the halt frees it only once the callback is out.
TEST_F(HaltRaceTest, ASendCompletionsWakeHoldsTheHaltPastItsCount)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS pauses the adapter before the sleep, which looks for the lists without sleeping";
    }
    LifeOptions options;
    options.Link = false;
    PMP_ADAPTER a = Start(options);
    Dev().Partner().LinkUp(100, true);   // every frame is mapped at 100 Mbit/s
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;  // processor 1's deferred call
    knobs.SgDeferredDelayUs = 20000;                          // well after the sleep's own steps

    static thread_local bool processor1 = false;
    Hold callback;
    H().SetCallHook([&](std::string_view call) {
        if (!processor1 || call != "NdisSetEvent" || InterlockedCompareExchange(&a->nSendCompleting, 0, 0) != 0 ||
            InterlockedCompareExchange(&a->SendsSettledWaiters, 0, 0) == 0) {
            return false;
        }
        callback.Here(H());
        return true;
    });
    // The item sleeps for 1 s of virtual time at most: a fine step until the callback is held
    // leaves a loaded machine half a second of real time to run processor 1 at least.
    IdleProcessorAndTimer machine(H(), [] {}, 100);
    // Processor 1 takes its deferred calls (the mapping's among them) only once the set-power's
    // work item sleeps.
    std::atomic<bool> sleeps{false};
    std::atomic<bool> stop{false};
    std::thread processor1Thread([&] {
        H().BindThread(1);
        processor1 = true;
        while (!stop.load()) {
            if (sleeps.load() || InterlockedCompareExchange(&a->SendsSettledWaiters, 0, 0) != 0) {
                sleeps = true;
                H().Idle();
            } else {
                std::this_thread::yield();
            }
        }
    });
    ULONG state = NdisDeviceStateD3;
    NDIS_OID_REQUEST request;
    host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
    std::atomic<bool> halting{false};
    std::atomic<bool> halted{false};
    NDIS_STATUS answer = 0;
    std::thread os([&] {
        H().BindThread(2);
        Send(1);
        answer = H().StartOid(Device(), &request);
        const bool completed = WaitFor([&] {
            bool done = false;
            H().Locked([&] { done = !H().OidCompletions(Device()).empty() && H().OidCompletions(Device()).back().Request == &request; });
            return done;
        });
        if (!completed || !callback.held.load()) return;
        halting = true;
        H().HaltAdapter(Device());
        halted = true;
    });
    sleeps = WaitFor([&] { return InterlockedCompareExchange(&a->SendsSettledWaiters, 0, 0) != 0; });
    EXPECT_TRUE(sleeps.load()) << "the set-power's work item did not wait for the list";
    sleeps = true;
    EXPECT_TRUE(WaitFor([&] { return callback.held.load(); })) << "the mapping's callback woke no sleeper";
    machine.Step(1000);
    EXPECT_TRUE(WaitFor([&] { return halting.load(); })) << "the set-power did not complete";
    EXPECT_EQ(answer, NDIS_STATUS_PENDING);
    WaitClock(H().Now(), 5000000, [&] { return halted.load(); });
    EXPECT_FALSE(halted.load()) << "the halt freed the adapter under the send completion's wake";
    callback.released = true;
    os.join();
    stop = true;
    processor1Thread.join();
    machine.Stop();
    H().SetCallHook(nullptr);
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A watchdog tick on processor 0 has dropped its last reference and is held on its way out of
// the timer's routine, still inside the call the system made for the timer, when the halt runs
// on processor 1 (the adapter paused, as NDIS halts it). The halt frees the timer objects only
// once that call has returned.
TEST_F(HaltRaceTest, TheHaltFreesATimerOnlyOnceItsCallHasReturned)
{
    Start();
    ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    std::atomic<bool> armed{false};
    Hold tick;
    H().SetRoutineEndHook([&](std::string_view routine) {
        if (routine != "timer routine" || !armed.exchange(false)) return;
        tick.Spin();
    });
    IdleProcessorAndTimer machine(H(), [] {}, 1000);
    armed = true;
    EXPECT_TRUE(WaitFor([&] { return tick.held.load(); })) << "no watchdog tick ran";
    std::atomic<bool> halted{false};
    std::thread os([&] {
        H().BindThread(1);
        H().HaltAdapter(Device());
        halted = true;
    });
    WaitClock(H().Now(), 2000000, [&] { return halted.load(); });
    EXPECT_FALSE(halted.load()) << "the halt freed the timer while its call had not returned";
    tick.released = true;
    os.join();
    machine.Stop();
    H().SetRoutineEndHook(nullptr);
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A reset handed over at DISPATCH_LEVEL with the link up runs its hardware work in the work item
// (processor 2) and leaves the reset to the watchdog, which completes it once the link is back.
// The item is held right after it released Lock for the last time; meanwhile the watchdog
// completes the reset and NDIS halts the adapter on processor 1. The item still holds the
// adapter: the halt frees it only once the item is out. The item is held again right after it
// let go (its wake of the halt): the halt frees the adapter, and nothing of the item reaches
// the freed adapter afterwards (a set-power waiting for a quiet chip was woken before).
TEST_F(HaltRaceTest, TheResetWorkItemHoldsTheHaltPastTheWatchdogsAnswer)
{
    PMP_ADAPTER a = Start();
    static thread_local bool worker = false;
    std::atomic<bool> finalSection{false};
    Hold item;
    Hold letGo;
    // Then right after its let-go: the halt waits for the item's reference alone, and the last
    // let-go sets the event it waits on.
    auto afterLetGo = [&](std::string_view call) {
        if (!worker || call != "NdisSetEvent" || InterlockedCompareExchange(&a->RefCount, 0, 0) != 0) return false;
        letGo.Here(H());
        return true;
    };
    H().SetCallReturnHook([&](std::string_view call) {
        if (!worker) return false;
        // The watchdog is armed once, in the item's last Lock section.
        if (call == "NdisSetTimerObject") finalSection = true;
        if (!finalSection || call != "NdisReleaseSpinLock" || H().SpinLockHeld(&a->Lock)) return false;
        H().SetCallReturnHook(afterLetGo);
        item.Here(H());
        return true;
    });
    std::atomic<bool> answered{false};
    H().DeviceKnobsOf(Device()).ResetCompleted = [&](NDIS_STATUS) { answered = true; };
    H().HoldWorkItems(true);
    IdleProcessorAndTimer machine(H(), [] {}, 1000);
    std::atomic<bool> queued{false};
    std::atomic<bool> halted{false};
    NDIS_STATUS answer = 0;
    std::thread os([&] {
        H().BindThread(1);
        answer = H().StartReset(Device(), DISPATCH_LEVEL, 1);
        queued = true;
        if (!WaitFor([&] { return item.held.load() && answered.load(); })) return;
        ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        H().HaltAdapter(Device());
        halted = true;
    });
    std::thread system([&] {
        H().BindThread(2);
        worker = true;
        if (WaitFor([&] { return queued.load(); })) H().HoldWorkItems(false);
    });
    EXPECT_TRUE(WaitFor([&] { return item.held.load(); })) << "the work item did not end its hardware work";
    EXPECT_EQ(answer, NDIS_STATUS_PENDING);
    // Ten ticks of up to 600 ms for the link to settle, after the link is back.
    EXPECT_TRUE(WaitClock(H().Now(), 30000000, [&] { return answered.load(); })) << "the watchdog did not complete the reset";
    WaitClock(H().Now(), 3000000, [&] { return halted.load(); });
    EXPECT_FALSE(halted.load()) << "the halt freed the adapter under the reset's work item";
    item.released = true;
    EXPECT_TRUE(WaitFor([&] { return letGo.held.load(); })) << "the work item did not let go of the adapter";
    EXPECT_TRUE(WaitFor([&] { return halted.load(); })) << "the halt waits for the work item past its let-go";
    letGo.released = true;
    system.join();
    os.join();
    machine.Stop();
    H().SetCallReturnHook(nullptr);
    H().DeviceKnobsOf(Device()).ResetCompleted = nullptr;
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A reset that comes while link detection runs is held back for the watchdog, which completes it
// once detection ends. The reset handler (processor 1, at passive level) is held right after it
// released Lock; meanwhile the watchdog completes the reset and NDIS halts the adapter on
// processor 2. What the handler still does on its way out reaches nothing of the freed adapter.
TEST_F(HaltRaceTest, TheResetHandlerReachesNothingOnceTheWatchdogMayAnswerIt)
{
    LifeOptions options;
    options.Link = false;
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(MpAdapterFlags(a) & fMP_ADAPTER_LINK_DETECTION, 0u) << "link detection does not run";
    static thread_local bool handler = false;
    Hold reset;
    H().SetCallReturnHook([&](std::string_view call) {
        if (!handler || call != "NdisReleaseSpinLock" || H().SpinLockHeld(&a->Lock)) return false;
        reset.Here(H());
        return true;
    });
    std::atomic<bool> answered{false};
    H().DeviceKnobsOf(Device()).ResetCompleted = [&](NDIS_STATUS) { answered = true; };
    // Processor 0, where the watchdog runs, takes nothing until the handler is held: detection
    // still runs when the reset comes.
    IdleProcessorAndTimer machine(H(), [] {}, 1000, false);
    NDIS_STATUS answer = 0;
    std::atomic<bool> returned{false};
    std::thread handlerThread([&] {
        H().BindThread(1);
        handler = true;
        answer = H().StartReset(Device(), PASSIVE_LEVEL, 1);
        handler = false;
        returned = true;
    });
    EXPECT_TRUE(WaitFor([&] { return reset.held.load(); })) << "the reset handler released no lock";
    machine.Runs(true);
    // The partner plugs in: detection ends and the watchdog answers the reset.
    H().Locked([&] { Dev().Partner().LinkUp(1000, true); });
    EXPECT_TRUE(WaitClock(H().Now(), 10000000, [&] { return answered.load(); })) << "the watchdog did not complete the reset";
    std::atomic<bool> halted{false};
    std::thread os([&] {
        H().BindThread(2);
        if (H().PauseAdapter(Device()) != NDIS_STATUS_SUCCESS) return;
        H().HaltAdapter(Device());
        halted = true;
    });
    WaitFor([&] { return halted.load(); });
    reset.released = true;
    handlerThread.join();
    os.join();
    machine.Stop();
    H().SetCallReturnHook(nullptr);
    H().DeviceKnobsOf(Device()).ResetCompleted = nullptr;
    EXPECT_EQ(answer, NDIS_STATUS_PENDING);
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// NDIS before 6.30 pauses the adapter before a sleep, and the pause waits here for the lists a
// stuck transmitter holds. A surprise removal comes meanwhile and its halt runs to its end before
// the pause is over: NDIS never issues the set-power to the adapter it halted.
TEST_F(HaltRaceTest, ASleepWhosePauseOutlastsARemovalsHaltIsNeverIssued)
{
    if (NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS 6.30 and later sleep without a pause";
    }
    Start();
    Dev().SetTransmitHeld(true);
    Dev().SetTransmitStopIgnored(true);
    Send(30);
    H().AdvanceTime(1000);
    H().Schedule(H().Now() + 1, [&] {
        H().SurpriseRemove(Device());
        H().HaltAdapter(Device(), NdisHaltDeviceSurpriseRemoved);
    });
    ULONG state = NdisDeviceStateD3;
    NDIS_OID_REQUEST request;
    host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
    bool issued = false;
    EXPECT_EQ(H().StartOid(Device(), &request, PASSIVE_LEVEL, false, 0, &issued), NDIS_STATUS_FAILURE);
    EXPECT_FALSE(issued) << "the set-power reached the halted adapter";
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// The driver's own hang timer (DrvOption 0x2) is in the middle of a run on processor 0, past its
// look at the stop and about to reach the chip, when the power-off shutdown or NDIS's set-power
// to D3 comes on processor 1. The stop waits for that run before it powers the device down or
// puts it to sleep, however long the run is held (the sleep's for 4 s of the machine's time: 2 s
// past the warning of its wait), and goes on once the run is over; nothing reaches the device
// after it. The run is held for a known time on the clock, which moves only as the test ticks
// it, whatever the machine's load.
TEST_F(HaltRaceTest, AStopWaitsForAHangTimerRunUnderWay)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "the driver's own hang timer is on the NDIS 6.30 and later builds";
    }
    const struct {
        const char* Name;
        bool Sleep;
        uint64_t HeldUs;
    } rows[] = {{"power-off shutdown", false, 300000}, {"set-power to D3", true, 4000000}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.DrvOption = 0x02;
        PMP_ADAPTER a = Start(options);
        static thread_local bool processor0 = false;
        Hold run;
        H().SetCallHook([&](std::string_view) {
            // Processor 0 runs the timers' calls; the first call of a hang-timer run that holds
            // no lock comes after its look at the stop, on its way to the chip.
            if (!processor0 || InterlockedCompareExchange(&a->CheckForHangTimerRuns, 0, 0) == 0 ||
                !H().LocksHeld().empty()) {
                return false;
            }
            run.Here(H());
            return true;
        });
        // Processor 0 takes the timers' calls; the clock moves only as the test ticks it.
        IdleProcessorAndTimer machine(H(), [] { processor0 = true; }, 0);
        // Ticks the clock by `us`, then lets the threads run for `pause` of real time, until
        // done() holds or `total` has passed (a minute of real time at most). Returns done().
        auto tick = [&](uint64_t us, std::chrono::microseconds pause, uint64_t total, auto done) {
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            for (uint64_t moved = 0; !done() && moved < total && std::chrono::steady_clock::now() < giveUp;
                 moved += us) {
                H().Tick(us);
                std::this_thread::sleep_for(pause);
            }
            return done();
        };
        // The hang timer is due 2 s after start-up.
        if (!tick(20000, 100us, 10000000, [&] { return run.held.load(); })) {
            H().SetCallHook(nullptr);
            run.released = true;
            FAIL() << "no hang-timer run began";
        }
        std::atomic<bool> stopped{false};
        NDIS_STATUS sleep = NDIS_STATUS_PENDING;
        std::optional<DeviceAccessCount> after;
        std::thread os([&] {
            H().BindThread(1);
            if (row.Sleep) {
                sleep = SetPower(NdisDeviceStateD3);
            } else {
                H().Shutdown(Device(), NdisShutdownPowerOff);
            }
            H().Locked([&] { after.emplace(H(), Dev()); });
            stopped = true;
        });
        // The stop alone ends in far less real time than this.
        tick(10000, 1ms, row.HeldUs, [&] { return stopped.load(); });
        EXPECT_FALSE(stopped.load()) << "the stop went on beside a hang-timer run";
        run.released = true;
        EXPECT_TRUE(tick(10000, 1ms, 2000000, [&] { return stopped.load(); })) << "the stop did not go on after the run";
        os.join();
        machine.Stop();
        H().SetCallHook(nullptr);
        ASSERT_TRUE(after.has_value());
        after->Stop();
        EXPECT_EQ(after->Total(), 0u) << "after the stop: " << after->Describe();
        if (row.Sleep) {
            EXPECT_EQ(sleep, NDIS_STATUS_SUCCESS);
        }
    });
}

}  // namespace
}  // namespace qxe::test
