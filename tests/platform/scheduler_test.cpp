// The deterministic scheduler: stalls, timers, work items, waits and world actions.
#include "platform_fixture.h"

using SchedulerTest = PlatformTest;

namespace {

// Filled by LogTimer and read by the tests. The vector keeps one entry per firing, while irql
// holds only the level of the latest one.
struct TimerLog {
    std::vector<std::pair<int, uint64_t>> fired;  // (tag, time)
    KIRQL irql = 0;
};
// Global because a timer routine receives nothing but pointers, and the context pointer already
// carries the tag. It outlives a test, so each test that reads it assigns a fresh TimerLog first.
TimerLog g_log;

// The context is the tag given as the last argument of NdisSetTimerObject, cast back to an
// integer; nothing is dereferenced, so small numbers are valid contexts.
void LogTimer(PVOID, PVOID context, PVOID, PVOID)
{
    g_log.fired.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(context)), qxe::host::Get().Now());
    g_log.irql = KeGetCurrentIrql();
}

// A timer routine that stalls for the context's microseconds, in pieces of 50.
void StallingTimer(PVOID, PVOID context, PVOID, PVOID)
{
    // A context of 120 stalls 50, 50 and 20. The last piece equals what remains, so the unsigned
    // counter lands on zero and cannot wrap. Larger pieces would trip the stall check that 51
    // trips in the first test.
    for (auto us = reinterpret_cast<uintptr_t>(context); us > 0; us -= us < 50 ? us : 50) {
        KeStallExecutionProcessor(static_cast<ULONG>(us < 50 ? us : 50));
    }
}

// Leaves the timer unarmed, and the caller must free it. No context is set here, so the value
// passed when arming is the one that reaches the routine. A failed allocation is recorded as a
// test failure but does not stop the test.
NDIS_HANDLE NewTimer(NDIS_HANDLE owner, PNDIS_TIMER_FUNCTION function = LogTimer)
{
    NDIS_TIMER_CHARACTERISTICS c{};
    c.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
    c.AllocationTag = 0x544C4E51;
    c.TimerFunction = function;
    NDIS_HANDLE timer = nullptr;
    EXPECT_EQ(NdisAllocateTimerObject(owner, &c, &timer), NDIS_STATUS_SUCCESS);
    return timer;
}

LARGE_INTEGER Relative(int64_t hundredNs)
{
    LARGE_INTEGER due;
    // NDIS reads a negative due time as relative to now, in units of 100 ns, so 1000 becomes -1000
    // and means 100 us. A positive value would be an absolute system time.
    due.QuadPart = -hundredNs;
    return due;
}

}  // namespace

TEST_F(SchedulerTest, StallsAdvanceTheClockExactlyAndAreBounded)
{
    host_.RunAt(PASSIVE_LEVEL, [] {
        KeStallExecutionProcessor(50);
        NdisStallExecution(1);
    });
    // 50 + 1: entering and leaving RunAt costs no virtual time.
    EXPECT_EQ(host_.Now(), 51u);
    EXPECT_EQ(host_.Stalls(), (std::vector<ULONG>{50, 1}));
    // 51 is the first value above the accepted 50, so this pins the limit itself.
    auto checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, [] { KeStallExecutionProcessor(51); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"stall"});
}

TEST_F(SchedulerTest, TimersFireInDueOrderAtDispatchAndMoveWhenRearmed)
{
    g_log = TimerLog();
    NDIS_HANDLE adapter = AddAdapter();
    NDIS_HANDLE a = nullptr;
    NDIS_HANDLE b = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        a = NewTimer(adapter);
        b = NewTimer(adapter);
        EXPECT_FALSE(NdisSetTimerObject(a, Relative(6000000), 0, reinterpret_cast<PVOID>(1)));  // 600 ms
        EXPECT_FALSE(NdisSetTimerObject(b, Relative(1000000), 0, reinterpret_cast<PVOID>(2)));  // 100 ms
        // TRUE reports that b was still queued. Rearming replaces both the due time and the
        // context, so tag 2 must never be logged.
        EXPECT_TRUE(NdisSetTimerObject(b, Relative(20000000), 0, reinterpret_cast<PVOID>(3)));  // moved to 2 s
    });
    // Stops one microsecond before a is due at 600000, to catch an early firing.
    host_.AdvanceTime(599999);
    EXPECT_TRUE(g_log.fired.empty());
    // The clock ends at 2599999, yet the log must show 600000 and 2000000: a routine sees the
    // clock at its own due time, not at the end of the advance.
    host_.AdvanceTime(2000000);
    ASSERT_EQ(g_log.fired.size(), 2u);
    EXPECT_EQ(g_log.fired[0], std::make_pair(1, uint64_t(600000)));
    EXPECT_EQ(g_log.fired[1], std::make_pair(3, uint64_t(2000000)));
    EXPECT_EQ(g_log.irql, DISPATCH_LEVEL);

    host_.RunAt(DISPATCH_LEVEL, [&] {
        EXPECT_FALSE(NdisCancelTimerObject(a)) << "already fired";
        // Armed and cancelled within one RunAt, so the clock has no chance to reach the due time 1
        // us away. The later advance of 1000 us shows that the cancelled timer stays silent.
        NdisSetTimerObject(a, Relative(10), 0, nullptr);
        EXPECT_TRUE(NdisCancelTimerObject(a));
    });
    host_.AdvanceTime(1000);
    EXPECT_EQ(g_log.fired.size(), 2u);

    // Only 1 us away, but no time passes before the next RunAt, so the timer is still queued when
    // it is freed.
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisSetTimerObject(a, Relative(10), 0, nullptr); });
    auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeTimerObject(a); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"timer"}) << "freed while queued";
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeTimerObject(b); });
    // Also covers a: its free failed the check, yet must not leave the object in the leak report.
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}

// The longest deferred call is measured in virtual time, from its start to its return, and kept
// until cleared.
TEST_F(SchedulerTest, LongestDeferredCallIsRecorded)
{
    NDIS_HANDLE adapter = AddAdapter();
    NDIS_HANDLE timer = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        timer = NewTimer(adapter, StallingTimer);
        // Due at 100 us and stalling for 120, so the run lasts from 100 to 220.
        NdisSetTimerObject(timer, Relative(1000), 0, reinterpret_cast<PVOID>(120));  // 100 us
    });
    host_.AdvanceTime(1000);
    // A shorter run of 70 us must not replace the record of 120; the start time of 100 checked
    // below still belongs to the first run.
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisSetTimerObject(timer, Relative(1000), 0, reinterpret_cast<PVOID>(70)); });
    host_.AdvanceTime(1000);
    const qxe::host::DeferredRun longest = host_.LongestDeferredRun();
    EXPECT_EQ(longest.Microseconds, 120u);
    EXPECT_EQ(longest.Routine, "timer routine");
    EXPECT_EQ(longest.StartUs, 100u);
    host_.ClearLongestDeferredRun();
    EXPECT_EQ(host_.LongestDeferredRun().Microseconds, 0u);
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeTimerObject(timer); });
}

// Processor 0, where every timer's routine is queued, busy elsewhere at DISPATCH_LEVEL for a
// while: a timer due meanwhile runs when the hold ends, not before; a timer object freed while
// its routine waits there is freed with its routine queued.
TEST_F(SchedulerTest, ATimerDueOnAProcessorBusyElsewhereRunsWhenItIsFree)
{
    g_log = TimerLog();
    NDIS_HANDLE adapter = AddAdapter();
    NDIS_HANDLE timer = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        timer = NewTimer(adapter);
        NdisSetTimerObject(timer, Relative(10000), 0, reinterpret_cast<PVOID>(1));  // 1 ms
    });
    // The second argument is an absolute time, not a duration. It equals one here only because the
    // clock is still at 0; the later hold has to add Now().
    host_.HoldDeferredCalls(0, 5500);
    // One microsecond before the hold ends and well past the timer's due time of 1000, so only the
    // hold can be keeping the log empty.
    host_.AdvanceTime(5499);
    EXPECT_TRUE(g_log.fired.empty());
    EXPECT_TRUE(host_.DeferredCallsHeld(0));
    host_.AdvanceTime(10000);
    ASSERT_EQ(g_log.fired.size(), 1u);
    EXPECT_EQ(g_log.fired[0], std::make_pair(1, uint64_t(5500)));
    EXPECT_FALSE(host_.DeferredCallsHeld(0));

    host_.RunAt(PASSIVE_LEVEL, [&] { NdisSetTimerObject(timer, Relative(10000), 0, reinterpret_cast<PVOID>(2)); });
    // The clock stands at 15499, so the timer is due at 16499 and the hold lasts until 24499.
    // Advancing to 17499 leaves the timer expired with its routine still waiting, which is a
    // different state from a timer not yet due.
    host_.HoldDeferredCalls(0, host_.Now() + 9000);
    host_.AdvanceTime(2000);
    const auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeTimerObject(timer); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"timer"}) << "freed with its routine queued";
    EXPECT_EQ(g_log.fired.size(), 1u);
}

// KeFlushQueuedDpcs returns once a timer's call queued before it has run, on a processor busy
// elsewhere too (the clock moves to the hold's end, 5.5 ms); with nothing queued it returns at
// once; it is a passive-level call.
TEST_F(SchedulerTest, FlushingTheQueuedDpcsWaitsForATimersCall)
{
    g_log = TimerLog();
    NDIS_HANDLE adapter = AddAdapter();
    NDIS_HANDLE timer = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        timer = NewTimer(adapter);
        NdisSetTimerObject(timer, Relative(10000), 0, reinterpret_cast<PVOID>(1));  // 1 ms
    });
    host_.HoldDeferredCalls(0, 5500);
    host_.AdvanceTime(2000);
    ASSERT_TRUE(g_log.fired.empty());
    host_.RunAt(PASSIVE_LEVEL, [&] {
        // Called at 2000 with the hold ending at 5500, so the flush itself must move the clock. It
        // has to come before the free: until the routine has run, freeing the timer fails the
        // check, as in the test above.
        KeFlushQueuedDpcs();
        EXPECT_EQ(g_log.fired.size(), 1u) << "the flush returned before the timer's call ran";
        NdisFreeTimerObject(timer);
    });
    ASSERT_EQ(g_log.fired.size(), 1u);
    EXPECT_EQ(g_log.fired[0], std::make_pair(1, uint64_t(5500)));

    const uint64_t before = host_.Now();
    host_.RunAt(PASSIVE_LEVEL, [] { KeFlushQueuedDpcs(); });
    EXPECT_EQ(host_.Now(), before);
    const auto checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, [] { KeFlushQueuedDpcs(); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"irql"});
}

TEST_F(SchedulerTest, WorkItemsRunOnceAtPassiveAndRefuseRequeue)
{
    NDIS_HANDLE adapter = AddAdapter();
    // Static so that the routine needs no captures and converts to a plain function pointer.
    // Statics survive a repeated run of the test, hence the explicit reset of the count.
    static int runs;
    static KIRQL irql;
    runs = 0;
    NDIS_HANDLE item = nullptr;
    auto routine = [](PVOID, NDIS_HANDLE) {
        ++runs;
        irql = KeGetCurrentIrql();
    };
    host_.RunAt(DISPATCH_LEVEL, [&] {
        item = NdisAllocateIoWorkItem(adapter);
        NdisQueueIoWorkItem(item, routine, nullptr);
    });
    EXPECT_EQ(runs, 1) << "runs when the host regains control";
    EXPECT_EQ(irql, PASSIVE_LEVEL);
    auto checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisQueueIoWorkItem(item, routine, nullptr);
            // The item is still pending from the line before, so this call fails the check and
            // adds no second run: the total goes from 1 to 2, not 3.
            NdisQueueIoWorkItem(item, routine, nullptr);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"workitem"});
    EXPECT_EQ(runs, 2);
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeIoWorkItem(item); });

    // Freed while still queued: the system would run a freed item. Freed by its own routine:
    // the routine has started, the system no longer needs the item.
    checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            item = NdisAllocateIoWorkItem(adapter);
            NdisQueueIoWorkItem(item, routine, nullptr);
            NdisFreeIoWorkItem(item);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"workitem"});
    // Static for the same reason as the counters, and assigned before the item is queued, because
    // the routine frees the item through it.
    static NDIS_HANDLE self;
    checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            self = NdisAllocateIoWorkItem(adapter);
            NdisQueueIoWorkItem(self, [](PVOID, NDIS_HANDLE) { NdisFreeIoWorkItem(self); }, nullptr);
        });
    });
    EXPECT_TRUE(checks.empty());

    // The 2 counts from the injection, not from the start of the test: three items were allocated
    // earlier, yet the next allocation succeeds and the one after it returns null.
    host_.InjectFault({qxe::host::FaultPoint::WorkItem, 2});
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_HANDLE first = NdisAllocateIoWorkItem(adapter);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(NdisAllocateIoWorkItem(adapter), nullptr);
        NdisFreeIoWorkItem(first);
    });
}

TEST_F(SchedulerTest, WaitsRunTheWorldAndTimeOut)
{
    NDIS_EVENT event;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisInitializeEvent(&event);
        // The wait takes milliseconds while the clock counts microseconds, so 2000 becomes
        // 2000000.
        EXPECT_FALSE(NdisWaitEvent(&event, 2000));
    });
    EXPECT_EQ(host_.Now(), 2000000u) << "a time-out costs exactly its time";

    host_.Schedule(host_.Now() + 1500, [&] { NdisSetEvent(&event); });
    // A timeout of 0 waits without limit. The wait itself carries the clock to the scheduled
    // action, which sets the event at 2000000 + 1500.
    host_.RunAt(PASSIVE_LEVEL, [&] { EXPECT_TRUE(NdisWaitEvent(&event, 0)); });
    EXPECT_EQ(host_.Now(), 2001500u);

    // The event stays signalled after a successful wait, so without this reset the next wait would
    // succeed at once.
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisResetEvent(&event); });
    // Nothing is scheduled any more, so an unlimited wait could not end. The host fails the check
    // and returns FALSE instead of hanging.
    auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [&] { EXPECT_FALSE(NdisWaitEvent(&event, 0)); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"wait"}) << "nothing can ever set it";
}

TEST_F(SchedulerTest, WorldActionsRunAtPassiveStallsWithoutSpinLocks)
{
    int ran = 0;
    host_.Schedule(10, [&] { ++ran; });
    NDIS_SPIN_LOCK lock;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisAllocateSpinLock(&lock);
        NdisAcquireSpinLock(&lock);
        // Carries the clock past the action's due time of 10 while the lock is held. The action is
        // postponed, not dropped: the stall of 1 us after the release runs it.
        KeStallExecutionProcessor(20);
        EXPECT_EQ(ran, 0) << "not with a spin lock held";
        NdisReleaseSpinLock(&lock);
        KeStallExecutionProcessor(1);
        EXPECT_EQ(ran, 1);
        NdisFreeSpinLock(&lock);
    });
}

TEST_F(SchedulerTest, ProcessorInformationProbeAndTopology)
{
    qxe::host::HostConfig config;
    config.Processors = 8;
    config.Sockets = 2;
    config.CoresPerSocket = 2;
    config.ThreadsPerCore = 2;
    // The counts agree with each other: 2 sockets x 2 cores x 2 threads = 8 processors. The
    // adapter is added only after the reset, so it belongs to this configuration.
    host_.Reset(config);
    NDIS_HANDLE adapter = AddAdapter();
    host_.RunAt(DISPATCH_LEVEL, [&] {
        SIZE_T needed = 0;
        // The sizing call: no buffer and length 0 yield the needed size, which is the fixed part
        // plus one entry for each of the 8 processors.
        EXPECT_EQ(NdisGetProcessorInformationEx(adapter, nullptr, 0, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(needed, sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX) + 8 * sizeof(NDIS_PROCESSOR_INFO_EX));
        std::vector<uint8_t> buffer(needed);
        auto* info = reinterpret_cast<PNDIS_SYSTEM_PROCESSOR_INFO_EX>(buffer.data());
        info->Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(NDIS_SIZEOF_SYSTEM_PROCESSOR_INFO_EX_REVISION_1)};
        // A failing ASSERT returns from this lambda only; the fault-injection part below still
        // runs.
        ASSERT_EQ(NdisGetProcessorInformationEx(adapter, info, needed, &needed), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(info->NumSockets, 2u);
        // Cores are counted over both sockets, 2 x 2, not per socket.
        EXPECT_EQ(info->NumCores, 4u);
        EXPECT_EQ(info->MaxHyperThreadingProcsPerCore, 2u);
        EXPECT_EQ(info->NumberOfProcessors, 8u);
        NDIS_SYSTEM_PROCESSOR_INFO old{};
        ASSERT_EQ(NdisGetProcessorInformation(&old), NDIS_STATUS_SUCCESS);
        // Matches the 4 cores, not the 8 logical processors.
        EXPECT_EQ(old.RssCpuCount, 4u);
    });
    // No count is given, and the very next query is the one expected to fail.
    host_.InjectFault({qxe::host::FaultPoint::ProcessorInformation});
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_SYSTEM_PROCESSOR_INFO old{};
        EXPECT_EQ(NdisGetProcessorInformation(&old), NDIS_STATUS_FAILURE);
    });
}
