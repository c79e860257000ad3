// The host in the threaded mode, where each real thread is a processor: its waits end in real
// time when the clock stands still, a halt that waits for a send call starts nothing meanwhile, a
// pre-6.30 set-power goes to the driver only once a reset begun during its pause is over, and the
// host's readers take the world lock. Each window is opened at a point the test chooses.
#include "platform_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;

void Complete(NDIS_HANDLE adapter, PNET_BUFFER_LIST lists, NDIS_STATUS status)
{
    for (PNET_BUFFER_LIST nbl = lists; nbl != nullptr; nbl = nbl->Next) {
        nbl->Status = status;
    }
    NdisMSendNetBufferListsComplete(adapter, lists, 0);
}

void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag.load()) {
        std::this_thread::yield();
    }
}

// A processor thread the machine stops running at a call of its routine, until the test lets
// it go: blocked, it gets no CPU time.
struct Parking {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> parked{false};

    void Stay()
    {
        parked = true;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return released; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
    }
};

thread_local bool t_parkHere = false;

class ThreadedHostTest : public PlatformTest {
protected:
    void TearDown() override { host_.SetThreaded(false); }

    // Runs fn on a thread of its own; a host wait that never ends ends the test program here
    // instead of hanging the suite.
    static void Within(std::chrono::seconds limit, const std::function<void()>& fn)
    {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            fn();
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        if (!done.load()) {
            std::fprintf(stderr, "a host wait still runs after %lld s: it has no bound in real time\n",
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
        thread.join();
    }

    // Processor 0 takes the world once (free of the driver), then is busy outside it from the
    // moment `queued` holds for `busy` of real time, then idles again; a timer thread ticks.
    // Processor 1 runs `routine`. Returns once the routine returned and `done` holds.
    void FreeProcessor0AndRoutineOn1(const std::atomic<bool>& queued, std::chrono::milliseconds busy,
                                     const std::function<void()>& routine, const std::function<bool()>& done)
    {
        std::atomic<bool> free0{false};
        std::atomic<bool> stop{false};
        std::thread processor0([&] {
            host_.BindThread(0);
            host_.Idle();
            free0 = true;
            while (!queued.load()) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(busy);
            while (!stop.load()) {
                host_.Idle();
            }
        });
        std::thread timer([&] {
            while (!stop.load()) {
                host_.Tick(100);
                std::this_thread::sleep_for(50us);
            }
        });
        while (!free0.load()) {
            std::this_thread::yield();
        }
        std::thread processor1([&] {
            host_.BindThread(1);
            routine();
        });
        processor1.join();
        while (!done()) {
            std::this_thread::yield();
        }
        stop = true;
        processor0.join();
        timer.join();
    }

    // Halts the adapter, completing first a reset the test left pending.
    void CompleteResetAndHalt(NDIS_HANDLE adapter)
    {
        if (host_.ResetPending(0)) {
            host_.RunAt(DISPATCH_LEVEL, [adapter] { NdisMResetComplete(adapter, NDIS_STATUS_SUCCESS, TRUE); });
        }
        host_.HaltAdapter(0);
    }

    void SendOne(unsigned processor)
    {
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
        host_.Send(0, host_.BuildSendChain({spec}), PASSIVE_LEVEL, 0, processor);
    }
};

}  // namespace

// With no timer thread the clock stands still: a wait for a completion, for time to pass, or a
// driver's timed wait ends after the host's bound in real time, with a failure that names what
// it waited for.
TEST_F(ThreadedHostTest, AWaitEndsInRealTimeWhenTheClockStandsStill)
{
    const struct {
        const char* what;
        std::function<void(qxe::host::Host&)> wait;
        const char* check;
        const char* says;
    } rows[] = {
        {"a pended reset", [](qxe::host::Host& h) { h.ResetAdapter(0); }, "completion", "reset returned PENDING"},
        {"time to pass", [](qxe::host::Host& h) { h.AdvanceTime(1000); }, "host", "AdvanceTime"},
        {"a driver's timed wait",
         [](qxe::host::Host& h) {
             h.RunAt(PASSIVE_LEVEL, [] {
                 NDIS_EVENT event;
                 NdisInitializeEvent(&event);
                 NdisWaitEvent(&event, 10);
             });
         },
         "host", "NdisWaitEvent of 10 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        static NDIS_HANDLE adapter;
        Mini().reset = [](NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_PENDING; };
        StartMini();
        adapter = host_.AdapterHandle(0);
        host_.HostKnobs().ThreadedWaitBoundMs = 300;
        host_.SetThreaded(true);
        const size_t before = host_.Failures().size();
        const auto checks = FailuresOf([&] {
            Within(20s, [&] {
                host_.BindThread(0);
                row.wait(host_);
            });
        });
        EXPECT_EQ(checks, std::vector<std::string>{row.check});
        if (host_.Failures().size() > before) {
            const std::string said = host_.Failures()[before].Message;
            EXPECT_NE(said.find(row.says), std::string::npos) << said;
            EXPECT_NE(said.find("0.3 s of real time"), std::string::npos) << said;
        }
        host_.SetThreaded(false);
        CompleteResetAndHalt(adapter);
    }
}

// A halt waits for a send call another processor is still inside. NDIS starts nothing more once
// its halt has begun: a reset asked for meanwhile is not issued, and the halt goes ahead when
// the call returns.
TEST_F(ThreadedHostTest, AHaltWaitingForASendCallStartsNoReset)
{
    static std::atomic<bool> inSend;
    static std::atomic<bool> release;
    static std::atomic<int> resets;
    static NDIS_HANDLE adapter;
    inSend = false;
    release = false;
    resets = 0;
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
        inSend = true;
        WaitFor(release);
        Complete(adapter, lists, NDIS_STATUS_PAUSED);
    };
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) {
        ++resets;
        return NDIS_STATUS_PENDING;
    };
    StartMini();
    adapter = host_.AdapterHandle(0);
    host_.HostKnobs().ThreadedWaitBoundMs = 2000;  // a halt held back says so soon
    host_.SetThreaded(true);
    host_.BindThread(0);
    NDIS_STATUS reset = NDIS_STATUS_SUCCESS;
    const auto checks = FailuresOf([&] {
        std::thread sender([&] {
            host_.BindThread(1);
            SendOne(1);
        });
        WaitFor(inSend);
        std::thread halt([&] {
            host_.BindThread(2);
            host_.HaltAdapter(0);
        });
        // The halt has paused the adapter and waits for the send call.
        for (bool paused = false; !paused;) {
            host_.Locked([&] { paused = host_.StateOf(0) == qxe::host::AdapterState::Paused; });
        }
        reset = host_.StartReset(0, PASSIVE_LEVEL, 0);
        release = true;
        sender.join();
        halt.join();
    });
    host_.SetThreaded(false);
    EXPECT_EQ(checks, std::vector<std::string>{});
    EXPECT_EQ(resets.load(), 0);
    EXPECT_EQ(reset, NDIS_STATUS_FAILURE) << "not issued";
    if (host_.StateOf(0) != qxe::host::AdapterState::Halted) {
        CompleteResetAndHalt(adapter);
    }
}

// Before NDIS 6.30 NDIS pauses the adapter before a set-power to D1-D3. A reset another
// processor begins while that pause is under way is over before the request reaches the driver:
// NDIS hands no request to a miniport whose reset is pending.
TEST_F(ThreadedHostTest, APre630SetPowerReachesTheDriverOnlyOnceAResetBegunInItsPauseIsOver)
{
    static std::atomic<bool> inPause;
    static std::atomic<int> setPowers;
    static std::atomic<bool> resetPendingAtSetPower;
    static NDIS_HANDLE adapter;
    inPause = false;
    setPowers = 0;
    resetPendingAtSetPower = false;
    Mini().chars.MinorNdisVersion = 20;
    Mini().pause = [](NDIS_HANDLE) {
        inPause = true;
        return NDIS_STATUS_PENDING;
    };
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_PENDING; };
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        if (request->DATA.SET_INFORMATION.Oid == OID_PNP_SET_POWER) {
            ++setPowers;
            resetPendingAtSetPower = resetPendingAtSetPower || qxe::host::Get().ResetPending(0);
        }
        return NDIS_STATUS_SUCCESS;
    };
    StartMini();
    adapter = host_.AdapterHandle(0);
    host_.SetThreaded(true);
    host_.BindThread(0);
    NDIS_STATUS power = NDIS_STATUS_FAILURE;
    const auto checks = FailuresOf([&] {
        std::thread os([&] {
            host_.BindThread(1);
            power = host_.Set(0, OID_PNP_SET_POWER, {NdisDeviceStateD3, 0, 0, 0}).Status;
        });
        WaitFor(inPause);
        EXPECT_EQ(host_.StartReset(0, PASSIVE_LEVEL, 0), NDIS_STATUS_PENDING);
        host_.RunAt(DISPATCH_LEVEL, [] { NdisMPauseComplete(adapter); });
        // Long enough for the request to go ahead if nothing holds it back.
        std::this_thread::sleep_for(50ms);
        host_.RunAt(DISPATCH_LEVEL, [] { NdisMResetComplete(adapter, NDIS_STATUS_SUCCESS, TRUE); });
        os.join();
    });
    host_.SetThreaded(false);
    EXPECT_EQ(checks, std::vector<std::string>{});
    EXPECT_EQ(power, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(setPowers.load(), 1);
    EXPECT_FALSE(resetPendingAtSetPower.load());
    Mini().pause = nullptr;
    ASSERT_EQ(host_.Set(0, OID_PNP_SET_POWER, {NdisDeviceStateD0, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
    host_.HaltAdapter(0);
}

// What the host reports of the world (a tool's thread reads it while the processors run) is read
// under the world lock: a reader waits while another thread holds it.
TEST_F(ThreadedHostTest, HostReadersTakeTheWorldLock)
{
    StartMini();
    const struct {
        const char* what;
        std::function<void(qxe::host::Host&)> read;
    } readers[] = {
        {"ResetPending", [](qxe::host::Host& h) { (void)h.ResetPending(0); }},
        {"ResetCount", [](qxe::host::Host& h) { (void)h.ResetCount(0); }},
        {"LastSendId", [](qxe::host::Host& h) { (void)h.LastSendId(); }},
        {"NdisHangResets", [](qxe::host::Host& h) { (void)h.NdisHangResets(0); }},
        {"DriverLookedUp", [](qxe::host::Host& h) { (void)h.DriverLookedUp(h.ServiceKey(), "DrvOption"); }},
    };
    host_.SetThreaded(true);
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.what);
        std::atomic<bool> holding{false};
        std::atomic<bool> read{false};
        std::atomic<bool> readWhileHeld{false};
        std::thread holder([&] {
            host_.Locked([&] {
                holding = true;
                std::this_thread::sleep_for(100ms);
                readWhileHeld = read.load();
            });
        });
        WaitFor(holding);
        reader.read(host_);
        read = true;
        holder.join();
        EXPECT_FALSE(readWhileHeld.load()) << "read while another thread held the world";
    }
    host_.SetThreaded(false);
    host_.HaltAdapter(0);
}

// A real processor inside a routine at DISPATCH_LEVEL is not preempted: the time another spends
// in a bounded wait for it is time it runs too. Processor 1 is stopped by the machine at a call
// of such a routine; meanwhile the clock moves on by a bounded wait of stalls on processor 0,
// or by the timer thread. It moves about a millisecond past the time processor 1 last saw and
// then waits for it, so the wait ends on processor 1's work, not on its bound.
TEST_F(ThreadedHostTest, TheClockDoesNotRunAheadOfAProcessorTheMachineDoesNotRun)
{
    const struct {
        const char* what;
        bool stalls;  // else the timer thread's ticks
    } rows[] = {{"a wait of 4000 stalls of 50 us on processor 0", true}, {"the timer thread's ticks of 200 us", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        StartMini();
        host_.SetThreaded(true);
        Parking parking;
        std::atomic<bool> done{false};
        std::atomic<bool> moverOver{false};
        bool sawDone = false;
        uint64_t parkedAt = 0;
        uint64_t resumedAt = 0;
        host_.SetCallHook([&](std::string_view call) {
            if (!t_parkHere || call != "NdisGetSharedDataAlignment") {
                return false;
            }
            parkedAt = host_.Now();
            host_.Descheduled([&] { parking.Stay(); });
            resumedAt = host_.Now();
            return true;
        });
        std::thread processor1([&] {
            host_.BindThread(1);
            t_parkHere = true;
            host_.RunAt(DISPATCH_LEVEL, [&] {
                NdisGetSharedDataAlignment();
                done = true;
            });
            t_parkHere = false;
        });
        while (!parking.parked.load()) {
            std::this_thread::yield();
        }
        std::thread mover([&] {
            if (row.stalls) {
                host_.BindThread(0);
                host_.RunAt(DISPATCH_LEVEL, [&] {
                    for (int poll = 0; poll < 4000 && !done.load(); ++poll) {
                        KeStallExecutionProcessor(50);
                    }
                    sawDone = done.load();
                });
            } else {
                for (int tick = 0; tick < 1000 && !done.load(); ++tick) {
                    host_.Tick(200);
                }
                sawDone = done.load();
            }
            moverOver = true;
        });
        // Processor 1 runs again once the clock waits for it (or, were it not held, once the
        // wait has run out).
        while (!moverOver.load() && !host_.ClockWaitsFor(1)) {
            std::this_thread::sleep_for(50us);
        }
        // Read as the machine lets processor 1 run again: from here on it runs, and the clock
        // may move with it before it gets back into the world.
        const uint64_t releasedAt = host_.Now();
        parking.Release();
        processor1.join();
        mover.join();
        host_.SetThreaded(false);
        EXPECT_TRUE(sawDone) << "the wait ran out while processor 1 stood still";
        EXPECT_LE(releasedAt - parkedAt, 2000u) << "time processor 1 saw pass while the machine did not run it";
        EXPECT_GE(resumedAt, releasedAt);
        host_.HaltAdapter(0);
    }
}

// A processor that spins in its routine at DISPATCH_LEVEL, making no call, for what another does
// after a timed wait is running: the wait's time passes. A clock held back for it would end the
// wait only at the host's bound in real time, with a failure.
TEST_F(ThreadedHostTest, AProcessorSpinningInItsRoutineLetsTheClockMove)
{
    StartMini();
    host_.HostKnobs().ThreadedWaitBoundMs = 2000;
    host_.SetThreaded(true);
    std::atomic<bool> spinning{false};
    std::atomic<bool> over{false};
    uint64_t start = 0;
    uint64_t end = 0;
    const auto checks = FailuresOf([&] {
        std::thread processor1([&] {
            host_.BindThread(1);
            host_.RunAt(DISPATCH_LEVEL, [&] {
                NdisGetSharedDataAlignment();
                spinning = true;
                while (!over.load()) {
                    std::this_thread::yield();
                }
            });
        });
        while (!spinning.load()) {
            std::this_thread::yield();
        }
        host_.Locked([&] { start = host_.Now(); });
        std::thread processor0([&] {
            host_.BindThread(0);
            host_.RunAt(DISPATCH_LEVEL, [&] {
                for (int poll = 0; poll < 100; ++poll) {
                    KeStallExecutionProcessor(50);
                }
                over = true;
            });
        });
        processor0.join();
        processor1.join();
        host_.Locked([&] { end = host_.Now(); });
    });
    host_.SetThreaded(false);
    EXPECT_EQ(checks, std::vector<std::string>{});
    EXPECT_GE(end - start, 5000u);
    host_.HaltAdapter(0);
}

namespace {

// An adapter whose requests are answered by a work item: the item completes the request, and may
// then still reach the adapter's memory (its lock, its event, a count) or nothing of it.
struct LateAdapter {
    NDIS_SPIN_LOCK lock;
    NDIS_EVENT event;
    LONG count;
};
LateAdapter* g_late;
NDIS_HANDLE g_lateHandle;
NDIS_HANDLE g_lateItem;
PNDIS_OID_REQUEST g_lateRequest;
void (*g_lateStep)(LateAdapter*);
std::atomic<bool> g_lateOver;

__attribute__((no_sanitize("address"))) void DecrementUnchecked(volatile LONG* at) { *at = *at - 1; }

void LateItem(PVOID context, NDIS_HANDLE)
{
    auto* adapter = static_cast<LateAdapter*>(context);
    NdisMOidRequestComplete(g_lateHandle, g_lateRequest, NDIS_STATUS_SUCCESS);
    NdisGetSharedDataAlignment();  // where the machine stops running this processor for a while
    g_lateStep(adapter);
    g_lateOver = true;
}

}  // namespace

// NDIS's halt returns only once no routine of the adapter can still reach it. A work item that
// completed its request may still be returning when a halt that the completion let in returns on
// another processor: it may touch nothing of the adapter then. The item is held right after its
// completion until the halt has freed the adapter; what it does next is judged.
TEST_F(ThreadedHostTest, AWorkItemThatOutlivesTheHaltMayTouchNothingOfTheAdapter)
{
    const struct {
        const char* what;
        void (*step)(LateAdapter*);
        std::vector<std::string> checks;
        const char* says;
    } rows[] = {
        {"takes the adapter's lock",
         [](LateAdapter* a) {
             NdisAcquireSpinLock(&a->lock);
             NdisReleaseSpinLock(&a->lock);
         },
         {"pool", "pool"}, "spin lock at offset 0x0 of the"},
        {"sets the adapter's event", [](LateAdapter* a) { NdisSetEvent(&a->event); }, {"pool"}, "NDIS event at offset"},
        {"lowers a count of the adapter", [](LateAdapter* a) { DecrementUnchecked(&a->count); }, {"pool"},
         "was written after it was freed"},
        {"only returns", [](LateAdapter*) {}, {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        g_lateStep = row.step;
        g_lateOver = false;
        Mini().initialize = [](NDIS_HANDLE handle, PNDIS_MINIPORT_INIT_PARAMETERS) {
            g_lateHandle = handle;
            g_late = static_cast<LateAdapter*>(
                NdisAllocateMemoryWithTagPriority(handle, sizeof(LateAdapter), 0x544C4E51, NormalPoolPriority));
            NdisAllocateSpinLock(&g_late->lock);
            NdisInitializeEvent(&g_late->event);
            g_late->count = 1;
            g_lateItem = NdisAllocateIoWorkItem(handle);
            return SetBasicAttributes(handle, g_late);
        };
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
            g_lateRequest = request;
            NdisQueueIoWorkItem(g_lateItem, LateItem, g_late);
            return NDIS_STATUS_PENDING;
        };
        Mini().halt = [](NDIS_HANDLE) {
            NdisFreeIoWorkItem(g_lateItem);  // its routine has begun: it holds the system's reference
            NdisFreeSpinLock(&g_late->lock);
            NdisFreeMemory(g_late, 0, 0);
        };
        StartMini();
        host_.SetThreaded(true);
        Parking parking;
        host_.SetCallHook([&](std::string_view call) {
            if (!t_parkHere || call != "NdisGetSharedDataAlignment") {
                return false;
            }
            host_.Descheduled([&] { parking.Stay(); });
            return true;
        });
        const size_t before = host_.Failures().size();
        const auto checks = FailuresOf([&] {
            Within(60s, [&] {
                std::thread processor1([&] {
                    host_.BindThread(1);
                    t_parkHere = true;
                    NDIS_OID_REQUEST request{};
                    ULONG speed = 0;
                    qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed,
                                                    sizeof(speed));
                    host_.StartOid(0, &request, PASSIVE_LEVEL, false, 1);
                    while (!g_lateOver.load()) {
                        host_.Idle();  // the work item runs here
                    }
                    t_parkHere = false;
                });
                while (!parking.parked.load()) {
                    std::this_thread::yield();
                }
                std::thread processor2([&] {
                    host_.BindThread(2);
                    host_.HaltAdapter(0);
                });
                processor2.join();
                EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Halted);
                parking.Release();
                processor1.join();
            });
            host_.SetThreaded(false);
            host_.Unload();
        });
        EXPECT_TRUE(g_lateOver.load());
        EXPECT_EQ(checks, row.checks);
        if (!row.checks.empty() && host_.Failures().size() > before) {
            const std::string said = host_.Failures()[before].Message;
            EXPECT_NE(said.find(row.says), std::string::npos) << said;
            EXPECT_NE(said.find("by NdisFreeMemory in MiniportHaltEx"), std::string::npos) << said;
        }
    }
}

// A processor busy elsewhere at DISPATCH_LEVEL takes none of its DPCs and, at its scheduling
// points, no work item either; it is inside no routine of the driver, so the timer thread's clock
// goes on without it. Its timer's routine and the work item run there once the hold is over.
TEST_F(ThreadedHostTest, AProcessorBusyElsewhereTakesItsWorkWhenTheHoldEnds)
{
    static std::atomic<uint64_t> timerRanAt;
    static std::atomic<uint64_t> itemRanAt;
    constexpr uint64_t kNotYet = UINT64_MAX;
    timerRanAt = kNotYet;
    itemRanAt = kNotYet;
    StartMini();
    NDIS_HANDLE adapter = host_.AdapterHandle(0);
    NDIS_HANDLE timer = nullptr;
    NDIS_HANDLE item = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_TIMER_CHARACTERISTICS c{};
        c.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                    static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
        c.TimerFunction = [](PVOID, PVOID, PVOID, PVOID) { timerRanAt = qxe::host::Get().Now(); };
        ASSERT_EQ(NdisAllocateTimerObject(adapter, &c, &timer), NDIS_STATUS_SUCCESS);
        item = NdisAllocateIoWorkItem(adapter);
    });
    const uint64_t start = host_.Now();
    host_.HoldDeferredCalls(0, start + 3000);
    host_.SetThreaded(true);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> idles{0};
    bool clockWaited = false;
    const auto checks = FailuresOf([&] {
        Within(60s, [&] {
            std::thread processor0([&] {
                host_.BindThread(0);
                while (!stop.load()) {
                    host_.Idle();
                    ++idles;
                }
            });
            host_.Locked([&] {
                LARGE_INTEGER due;
                due.QuadPart = -10000;  // 1 ms
                NdisSetTimerObject(timer, due, 0, nullptr);
                NdisQueueIoWorkItem(item, [](PVOID, NDIS_HANDLE) { itemRanAt = qxe::host::Get().Now(); }, nullptr);
            });
            // Processor 0 comes to its scheduling point with the item queued before time moves.
            for (const unsigned seen = idles.load(); idles.load() < seen + 2;) {
                std::this_thread::yield();
            }
            while (timerRanAt.load() == kNotYet || itemRanAt.load() == kNotYet) {
                host_.Tick(200);
                clockWaited |= host_.ClockWaitsFor(0);
                std::this_thread::sleep_for(50us);
            }
            stop = true;
            processor0.join();
        });
    });
    host_.SetThreaded(false);
    EXPECT_EQ(checks, std::vector<std::string>{});
    EXPECT_GE(timerRanAt.load(), start + 3000);
    EXPECT_GE(itemRanAt.load(), start + 3000);
    EXPECT_FALSE(clockWaited);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisFreeTimerObject(timer);
        NdisFreeIoWorkItem(item);
    });
    host_.HaltAdapter(0);
}

// A routine that waits at passive level for a work item it queued, while another processor is
// free: the item runs there, as on a system worker thread of its own, and may wait for the
// routine in turn. Run inside the routine's wait, it would wait for a routine that cannot go on
// before it returns. Processor 0 is free, then busy for a moment outside the driver when the
// routine starts waiting.
TEST_F(ThreadedHostTest, AWorkItemGoesToAFreeProcessorNotIntoARoutinesWait)
{
    static NDIS_EVENT itemBegan;
    static NDIS_EVENT routineWent;
    static std::atomic<int> itemSawRoutine;
    itemSawRoutine = -1;
    StartMini();
    NDIS_HANDLE adapter = host_.AdapterHandle(0);
    NDIS_HANDLE item = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisInitializeEvent(&itemBegan);
        NdisInitializeEvent(&routineWent);
        item = NdisAllocateIoWorkItem(adapter);
    });
    host_.HostKnobs().ThreadedWaitBoundMs = 2000;
    host_.SetThreaded(true);
    std::atomic<bool> queued{false};
    const auto checks = FailuresOf([&] {
        Within(60s, [&] {
            FreeProcessor0AndRoutineOn1(
                queued, 20ms,
                [&] {
                    host_.RunAt(PASSIVE_LEVEL, [&] {
                        NdisQueueIoWorkItem(
                            item, [](PVOID, NDIS_HANDLE) {
                                NdisSetEvent(&itemBegan);
                                itemSawRoutine = NdisWaitEvent(&routineWent, 500) ? 1 : 0;
                            },
                            nullptr);
                        queued = true;
                        NdisWaitEvent(&itemBegan, 0);
                        NdisSetEvent(&routineWent);
                    });
                },
                [] { return itemSawRoutine.load() >= 0; });
        });
    });
    host_.SetThreaded(false);
    EXPECT_EQ(itemSawRoutine.load(), 1) << "the work item ran inside the routine's wait";
    EXPECT_EQ(checks, std::vector<std::string>{});
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeIoWorkItem(item); });
    host_.HaltAdapter(0);
}

// What runs after the system shutdown began may wait for the shutdown handler's steps (a
// reset's work item gives the sends back once the handler stopped the engines): the handler's
// own wait never takes a work item while a processor free of the driver is there, however long
// the item has waited. Here the handler waits for the item to begin, which then waits for the
// handler to go on; processor 0, free, comes to the item only after the time a routine's wait
// leaves it to a free processor.
TEST_F(ThreadedHostTest, AWorkItemNeverRunsInsideTheShutdownHandlersWait)
{
    static NDIS_EVENT itemBegan;
    static NDIS_EVENT handlerWent;
    static std::atomic<int> itemSawHandler;
    static NDIS_HANDLE item;
    itemSawHandler = -1;
    StartMini();
    NDIS_HANDLE adapter = host_.AdapterHandle(0);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisInitializeEvent(&itemBegan);
        NdisInitializeEvent(&handlerWent);
        item = NdisAllocateIoWorkItem(adapter);
    });
    static std::atomic<bool> queued;
    queued = false;
    Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {
        NdisQueueIoWorkItem(
            item, [](PVOID, NDIS_HANDLE) {
                NdisSetEvent(&itemBegan);
                itemSawHandler = NdisWaitEvent(&handlerWent, 500) ? 1 : 0;
            },
            nullptr);
        queued = true;
        NdisWaitEvent(&itemBegan, 0);
        NdisSetEvent(&handlerWent);
    };
    host_.HostKnobs().ThreadedWaitBoundMs = 2000;
    host_.HostKnobs().WorkItemLeftToFreeThreadMs = 5;
    host_.SetThreaded(true);
    const auto checks = FailuresOf([&] {
        Within(60s, [&] {
            FreeProcessor0AndRoutineOn1(
                queued, 30ms, [&] { host_.Shutdown(0, NdisShutdownPowerOff, PASSIVE_LEVEL); },
                [] { return itemSawHandler.load() >= 0; });
        });
    });
    host_.SetThreaded(false);
    EXPECT_EQ(itemSawHandler.load(), 1) << "the work item ran inside the shutdown handler's wait";
    EXPECT_EQ(checks, std::vector<std::string>{});
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeIoWorkItem(item); });
    host_.HaltAdapter(0);
}

// While the machine waits for time alone (no processor runs driver code: each is outside the
// driver or waits in NdisWaitEvent, and nothing is queued), the timer thread's tick moves the
// clock as AdvanceTime would, up to its idle time, stopping at what is scheduled next once that
// is due; a processor running driver code, even at passive level, keeps it to the plain step.
TEST_F(ThreadedHostTest, TheTickRunsAheadOnlyWhileTheMachineIsIdle)
{
    static NDIS_EVENT event;
    const struct {
        const char* what;
        int timerDueUs;         // a timer armed this far ahead, or none
        bool passiveRoutine;    // processor 1 runs a routine at passive level meanwhile
        bool waitingRoutine;    // processor 1 waits in NdisWaitEvent meanwhile
        uint64_t moved;
    } rows[] = {
        {"idle", -1, false, false, 5000},
        {"a timer due in 2.5 ms", 2500, false, false, 2500},
        {"a routine running at passive level", -1, true, false, 200},
        {"a routine waiting for an event", -1, false, true, 5000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        StartMini();
        NDIS_HANDLE adapter = host_.AdapterHandle(0);
        NDIS_HANDLE timer = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_TIMER_CHARACTERISTICS c{};
            c.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                        static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
            c.TimerFunction = [](PVOID, PVOID, PVOID, PVOID) {};
            ASSERT_EQ(NdisAllocateTimerObject(adapter, &c, &timer), NDIS_STATUS_SUCCESS);
            if (row.timerDueUs > 0) {
                LARGE_INTEGER due;
                due.QuadPart = -10 * row.timerDueUs;
                NdisSetTimerObject(timer, due, 0, nullptr);
            }
            NdisInitializeEvent(&event);
        });
        host_.SetThreaded(true);
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        uint64_t start = 0;
        uint64_t end = 0;
        Within(60s, [&] {
            std::thread processor1;
            if (row.passiveRoutine || row.waitingRoutine) {
                processor1 = std::thread([&] {
                    host_.BindThread(1);
                    host_.RunAt(PASSIVE_LEVEL, [&] {
                        inside = true;
                        if (row.waitingRoutine) {
                            NdisWaitEvent(&event, 0);
                        }
                        while (!release.load()) {
                            std::this_thread::yield();
                        }
                    });
                });
                while (!inside.load()) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(5ms);  // in its wait by now
            }
            host_.Locked([&] { start = host_.Now(); });
            host_.Tick(200, 5000);
            host_.Locked([&] {
                end = host_.Now();
                NdisSetEvent(&event);
            });
            release = true;
            if (processor1.joinable()) {
                processor1.join();
            }
        });
        host_.SetThreaded(false);
        EXPECT_EQ(end - start, row.moved);
        host_.RunToIdle();  // the timer's routine
        host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeTimerObject(timer); });
        host_.HaltAdapter(0);
    }
}
