// The deterministic scheduler: virtual clock, stalls, DPC queues per processor, timers,
// work items, world actions, and the processor information calls.
#include "world.h"

#include <algorithm>
#include <optional>

namespace qxe::platform {

struct TimerObject : Object {
    TimerObject() : Object(Kind::Timer) {}
    PNDIS_TIMER_FUNCTION function = nullptr;
    PVOID context = nullptr;
    bool queued = false;   // armed, not yet due
    bool pending = false;  // due: its DPC is queued or running
    uint64_t due = 0;
    uint64_t serial = 0;   // arming order, breaks ties
    LONG periodMs = 0;
};

struct WorkItemObject : Object {
    WorkItemObject() : Object(Kind::WorkItem) {}
    NDIS_IO_WORKITEM_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    bool queued = false;
    bool running = false;
    int64_t queuedNs = 0;  // when it was queued (SteadyNs)
};

void AdvanceDevices()
{
    for (Adapter* adapter : World().adapters) {
        if (adapter->device) {
            adapter->device->Advance();
        }
    }
}

void SetClock(uint64_t us)
{
    WorldState& w = World();
    if (us > w.clock) {
        w.clock = us;
    }
    AdvanceDevices();
}

void QueueDpc(unsigned cpu, Dpc dpc)
{
    WorldState& w = World();
    auto& queue = w.cpus[cpu % w.cpus.size()].dpcs;
    if (dpc.key != nullptr) {
        for (const Dpc& queued : queue) {
            if (queued.key == dpc.key) {
                return;  // still queued: the request coalesces
            }
        }
    }
    dpc.serial = ++w.dpcSerial;
    queue.push_back(std::move(dpc));
}

static void RunTimerDpc(TimerObject* timer)
{
    InvokeDriver("timer routine", [timer] { timer->function(nullptr, timer->context, nullptr, nullptr); });
    timer->pending = false;
    if (timer->periodMs > 0 && timer->alive && !timer->queued) {
        timer->queued = true;
        timer->due = World().clock + uint64_t(timer->periodMs) * 1000;
        timer->serial = ++World().timerSerial;
    }
}

// Timers whose time has come queue their DPC on processor 0, in due-time order.
bool FireDueTimers()
{
    WorldState& w = World();
    std::vector<TimerObject*> due;
    for (TimerObject* timer : w.timers) {
        if (timer->alive && timer->queued && timer->due <= w.clock) {
            due.push_back(timer);
        }
    }
    std::sort(due.begin(), due.end(), [](const TimerObject* a, const TimerObject* b) {
        return a->due != b->due ? a->due < b->due : a->serial < b->serial;
    });
    for (TimerObject* timer : due) {
        timer->queued = false;
        timer->pending = true;
        QueueDpc(0, Dpc{"timer routine", [timer] { RunTimerDpc(timer); }, nullptr});
    }
    return !due.empty();
}

bool DpcsHeld(const Processor& p) { return World().clock < p.dpcsHeldUntil; }

void RunDpcs(unsigned index)
{
    WorldState& w = World();
    if ((g_threaded && index != CurrentCpu()) || CrashShutdownRuns()) {
        return;  // that processor's own thread runs its queue; a crashed system runs none
    }
    while (!w.cpus[index].dpcs.empty() && w.cpus[index].irql < DISPATCH_LEVEL && !DpcsHeld(w.cpus[index])) {
        Dpc dpc = std::move(w.cpus[index].dpcs.front());
        w.cpus[index].dpcs.pop_front();
        RunDpcOn(index, dpc);
    }
}

void RunDpcOn(unsigned cpu, const Dpc& dpc)
{
    WorldState& w = World();
    unsigned self = CurrentCpu();
    CurrentCpu() = cpu;
    KIRQL before = w.cpus[cpu].irql;
    w.cpus[cpu].irql = DISPATCH_LEVEL;
    const uint64_t outer = w.cpus[cpu].dpcRunning;
    w.cpus[cpu].dpcRunning = dpc.serial;
    const uint64_t start = w.clock;
    InvokeDriver(dpc.routine.c_str(), dpc.run, true);
    w.cpus[cpu].dpcRunning = outer;
    // Another processor's thread may move the clock meanwhile: a measure of the deterministic
    // host, where only this routine's stalls do.
    if (w.clock - start > w.longestDeferred.Microseconds) {
        w.longestDeferred = host::DeferredRun{w.clock - start, dpc.routine, start};
    }
    CurrentCpu() = cpu;
    w.cpus[cpu].irql = before;
    CurrentCpu() = self;
}

// A thread that looked for work outside the driver this recently is there to take a work item.
constexpr int64_t kFreeThreadNs = 100'000'000;

// Threaded mode: whether a work item is left to another processor's thread. On a real system it
// runs on a worker thread of its own; here a thread runs it on its own stack, and inside a
// driver routine's wait (NdisWaitEvent) that routine cannot go on before the work
// item returns: a work item that waits for it would never end. So a thread free of the driver
// takes it while there is one; the wait takes it only when none comes. The shutdown handler's
// wait takes none while there is such a thread, however long the item waited: what runs after
// the system shutdown began waits for the handler's steps (a reset's work item gives the sends
// back once the handler stopped the engines).
static bool LeftToAFreeThread(const WorkItemObject& item)
{
    WorldState& w = World();
    const unsigned self = CurrentCpu();
    const auto& routines = w.cpus[self].routines;
    if (!g_boundThread || routines.empty()) {
        return false;
    }
    const int64_t now = SteadyNs();
    const bool inShutdown = std::find(routines.begin(), routines.end(), "MiniportShutdownEx") != routines.end();
    if (now - item.queuedNs > int64_t(w.knobs.WorkItemLeftToFreeThreadMs) * 1000000 && !inShutdown) {
        return false;
    }
    for (unsigned i = 0; i < w.cpus.size(); ++i) {
        if (i != self && w.cpus[i].threadBound && now - w.cpus[i].freeSeenNs < kFreeThreadNs) {
            return true;
        }
    }
    return false;
}

static bool RunOneWorkItem()
{
    WorldState& w = World();
    if (w.workQueue.empty() || w.workItemsHeld || CrashShutdownRuns()) {
        return false;
    }
    if (g_threaded && LeftToAFreeThread(*w.workQueue.front())) {
        return false;
    }
    WorkItemObject* item = w.workQueue.front();
    w.workQueue.pop_front();
    if (!item->alive) {
        return true;
    }
    unsigned self = CurrentCpu();
    // Work items run on processor 0; in the threaded mode on whichever thread is passive.
    const unsigned worker = g_threaded ? self : 0;
    CurrentCpu() = worker;
    KIRQL before = w.cpus[worker].irql;
    bool ok = before == PASSIVE_LEVEL && w.cpus[worker].held.empty();
    if (!ok) {
        // Processor 0 is busy above passive: the item waits for the next scheduling point.
        w.workQueue.push_front(item);
        CurrentCpu() = self;
        return false;
    }
    item->queued = false;
    item->running = true;
    InvokeDriver("work item", [item] { item->routine(item->context, item); });
    item->running = false;
    CurrentCpu() = self;
    return true;
}

static bool RunDueWorldActions()
{
    WorldState& w = World();
    bool ran = false;
    while (!w.worldActions.empty() && w.worldActions.begin()->first <= w.clock && !CrashShutdownRuns()) {
        auto action = std::move(w.worldActions.begin()->second);
        w.worldActions.erase(w.worldActions.begin());
        action();
        ran = true;
    }
    return ran;
}

bool InsideDriverRoutine()
{
    WorldState& w = World();
    if (g_threaded) {
        return !w.cpus[CurrentCpu()].routines.empty();
    }
    for (const Processor& cpu : w.cpus) {
        if (!cpu.routines.empty()) {
            return true;
        }
    }
    return false;
}

static bool RunTopLevelActions()
{
    WorldState& w = World();
    if (w.topLevelActions.empty() || InsideDriverRoutine() || CrashShutdownRuns()) {
        return false;
    }
    while (!w.topLevelActions.empty()) {
        auto action = std::move(w.topLevelActions.front());
        w.topLevelActions.pop_front();
        action();
    }
    return true;
}

void RunOutsideDriver(std::function<void()> action)
{
    if (InsideDriverRoutine()) {
        World().topLevelActions.emplace_back(std::move(action));
    } else {
        action();
    }
}

void RunReady()
{
    WorldState& w = World();
    if (g_threaded && g_boundThread && w.cpus[CurrentCpu()].routines.empty()) {
        w.cpus[CurrentCpu()].freeSeenNs = SteadyNs();
    }
    // A crashing system runs nothing but its shutdown handler: what is queued stays queued. The
    // crash may begin on another thread while a routine this loop ran had the world unlocked:
    // looked at again each pass, or the DPCs it leaves queued count as progress for ever.
    for (bool progress = true; progress && !CrashShutdownRuns();) {
        progress = RunDueWorldActions();
        progress |= RunTopLevelActions();
        progress |= DeliverInterrupts();
        progress |= FireDueTimers();
        for (unsigned i = 0; i < w.cpus.size(); ++i) {
            if (g_threaded && i != CurrentCpu()) {
                continue;
            }
            if (!w.cpus[i].dpcs.empty() && w.cpus[i].irql < DISPATCH_LEVEL && !DpcsHeld(w.cpus[i])) {
                RunDpcs(i);
                progress = true;
            }
        }
        progress |= RunOneWorkItem();
    }
}

uint64_t NextEventTime()
{
    WorldState& w = World();
    uint64_t next = UINT64_MAX;
    for (TimerObject* timer : w.timers) {
        if (timer->alive && timer->queued) {
            next = std::min(next, timer->due);
        }
    }
    if (!w.worldActions.empty()) {
        next = std::min(next, w.worldActions.begin()->first);
    }
    for (const Processor& cpu : w.cpus) {
        if (!cpu.dpcs.empty() && DpcsHeld(cpu)) {
            next = std::min(next, cpu.dpcsHeldUntil);  // its DPCs run then
        }
    }
    // The controllers' own work (descriptor fetches, frames on the wire, door completions).
    for (Adapter* adapter : w.adapters) {
        if (adapter->device) {
            next = std::min(next, std::max(adapter->device->NextEventTime(), w.clock));
        }
    }
    return next;
}

}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

void KeStallExecutionProcessor(ULONG MicroSeconds)
{
    ENTER("KeStallExecutionProcessor", Hardware);
    WorldState& w = World();
    if (MicroSeconds > 50) {
        Fail("stall", "stall of " + std::to_string(MicroSeconds) + " microseconds; at most 50 per call");
    }
    PaceClock(MicroSeconds, static_cast<int>(CurrentCpu()));
    w.stalls.push_back(MicroSeconds);
    SetClock(w.clock + MicroSeconds);
    if (AtDeliveryPoint()) {
        RunDueWorldActions();
        DeliverInterrupts();
    }
}

void KeMemoryBarrier(void)
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    // Controllers run beside the processor: a descriptor engine that is working may read
    // the driver's stores at any moment; the barrier is the moment they become visible.
    if (g_threaded) {
        // The models are the platform's: one thread at a time.
        std::lock_guard<std::recursive_mutex> world(WorldMutex());
        for (Adapter* adapter : World().adapters) {
            if (adapter->device) {
                adapter->device->DriverBarrier();
            }
        }
        return;
    }
    for (Adapter* adapter : World().adapters) {
        if (adapter->device) {
            adapter->device->DriverBarrier();
        }
    }
}

NDIS_STATUS NdisAllocateTimerObject(NDIS_HANDLE NdisHandle, PNDIS_TIMER_CHARACTERISTICS TimerCharacteristics,
                                    PNDIS_HANDLE pTimerObject)
{
    ENTER("NdisAllocateTimerObject", Passive);
    *pTimerObject = nullptr;
    int owner = -1;
    if (!ValidNdisHandle(NdisHandle, &owner)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    const NDIS_OBJECT_HEADER& h = TimerCharacteristics->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                  NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1) ||
        TimerCharacteristics->TimerFunction == nullptr) {
        Fail("header", "timer characteristics: bad header or no timer function");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t status = 0;
    if (ShouldFail(FaultPoint::Timer, &status)) {
        return status != 0 ? status : NDIS_STATUS_RESOURCES;
    }
    auto timer = std::make_unique<TimerObject>();
    timer->owner = owner;
    timer->function = TimerCharacteristics->TimerFunction;
    timer->context = TimerCharacteristics->FunctionContext;
    TimerObject* raw = Track(std::move(timer));
    World().timers.push_back(raw);
    *pTimerObject = raw;
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN NdisSetTimerObject(NDIS_HANDLE TimerObject, LARGE_INTEGER DueTime, LONG MillisecondsPeriod,
                           PVOID FunctionContext)
{
    ENTER("NdisSetTimerObject", LeDispatch);
    auto* timer = Lookup<qxe::platform::TimerObject>(TimerObject, Kind::Timer);
    if (timer == nullptr) {
        return FALSE;
    }
    WorldState& w = World();
    // Relative times are negative, in 100-ns units; absolute ones count from time 0.
    int64_t ticks = DueTime.QuadPart;
    uint64_t due = ticks < 0 ? w.clock + (uint64_t(-ticks) + 9) / 10 : (uint64_t(ticks) + 9) / 10;
    BOOLEAN wasQueued = timer->queued;
    timer->queued = true;
    timer->due = std::max(due, w.clock);
    timer->serial = ++w.timerSerial;
    timer->periodMs = MillisecondsPeriod;
    timer->context = FunctionContext;
    return wasQueued;
}

BOOLEAN NdisCancelTimerObject(NDIS_HANDLE TimerObject)
{
    ENTER("NdisCancelTimerObject", LeDispatch);
    auto* timer = Lookup<qxe::platform::TimerObject>(TimerObject, Kind::Timer);
    if (timer == nullptr || !timer->queued) {
        return FALSE;
    }
    timer->queued = false;
    timer->periodMs = 0;
    return TRUE;
}

void NdisFreeTimerObject(NDIS_HANDLE TimerObject)
{
    ENTER("NdisFreeTimerObject", Passive);
    auto* timer = Lookup<qxe::platform::TimerObject>(TimerObject, Kind::Timer);
    if (timer == nullptr) {
        return;
    }
    if (timer->queued) {
        Fail("timer", "timer object freed while queued");
    } else if (timer->pending) {
        Fail("timer", "timer object freed while its routine is queued or running");
    }
    timer->queued = false;
    timer->alive = false;
}

// Returns once every DPC queued on any processor before the call has run to its end, a timer's
// routine among them (the one running now too); those queued later are not waited for.
void KeFlushQueuedDpcs(void)
{
    ENTER("KeFlushQueuedDpcs", Passive);
    CheckNoLockHeld("KeFlushQueuedDpcs");
    if (Cpu().crashShutdown) {
        Fail("crash", "KeFlushQueuedDpcs during a crash shutdown");
        return;
    }
    WorldState& w = World();
    const uint64_t upTo = w.dpcSerial;
    auto flushed = [&w, upTo] {
        for (const Processor& p : w.cpus) {
            if (p.dpcRunning != 0 && p.dpcRunning <= upTo) {
                return false;
            }
            for (const Dpc& dpc : p.dpcs) {
                if (dpc.serial <= upTo) {
                    return false;
                }
            }
        }
        return true;
    };
    const unsigned self = CurrentCpu();
    std::optional<RealTimeBound> bound;
    uint64_t seen = w.clock;
    for (;;) {
        RunReady();
        CurrentCpu() = self;
        if (flushed()) {
            return;
        }
        if (g_threaded) {
            // A processor busy elsewhere takes its DPCs once the clock has moved on: only a
            // clock that stands still is a fault of the host.
            if (w.clock != seen) {
                seen = w.clock;
                bound.reset();
            }
            if (!bound) {
                bound.emplace();
            }
            if (bound->Expired()) {
                Fail("host", "KeFlushQueuedDpcs waited " + bound->Text() + " for a DPC, the clock standing still");
                return;
            }
            w.cpus[self].waiting = true;
            WaitWorld();
            w.cpus[self].waiting = false;
            continue;
        }
        const uint64_t next = NextEventTime();
        if (next == UINT64_MAX) {
            Fail("wait", "KeFlushQueuedDpcs: a DPC queued before it can never run");
            return;
        }
        SetClock(next);
    }
}

NDIS_HANDLE NdisAllocateIoWorkItem(NDIS_HANDLE NdisObjectHandle)
{
    ENTER("NdisAllocateIoWorkItem", LeDispatch);
    int owner = -1;
    if (!ValidNdisHandle(NdisObjectHandle, &owner) || ShouldFail(FaultPoint::WorkItem)) {
        return nullptr;
    }
    auto item = std::make_unique<WorkItemObject>();
    item->owner = owner;
    return Track(std::move(item));
}

void NdisQueueIoWorkItem(NDIS_HANDLE NdisIoWorkItemHandle, NDIS_IO_WORKITEM_ROUTINE Routine, PVOID WorkItemContext)
{
    ENTER("NdisQueueIoWorkItem", LeDispatch);
    auto* item = Lookup<WorkItemObject>(NdisIoWorkItemHandle, Kind::WorkItem);
    if (item == nullptr) {
        return;
    }
    if (Routine == nullptr) {
        Fail("workitem", "NdisQueueIoWorkItem without a routine");
        return;
    }
    if (item->queued) {
        Fail("workitem", "work item queued again before it ran");
        return;
    }
    item->queued = true;
    item->queuedNs = SteadyNs();
    item->routine = Routine;
    item->context = WorkItemContext;
    World().workQueue.push_back(item);
}

void NdisFreeIoWorkItem(NDIS_HANDLE NdisIoWorkItemHandle)
{
    ENTER("NdisFreeIoWorkItem", LeDispatch);
    auto* item = Lookup<WorkItemObject>(NdisIoWorkItemHandle, Kind::WorkItem);
    if (item == nullptr) {
        return;
    }
    // A routine that has started holds the system's own reference: its item may be freed
    // (by itself, or by a halt its last action let in) as long as it was not queued again.
    if (item->queued) {
        Fail("workitem", "work item freed while queued");
    }
    item->alive = false;
    auto& queue = World().workQueue;
    queue.erase(std::remove(queue.begin(), queue.end(), item), queue.end());
}

NDIS_STATUS NdisGetProcessorInformationEx(NDIS_HANDLE NdisHandle, PNDIS_SYSTEM_PROCESSOR_INFO_EX SystemProcessorInfo,
                                          SIZE_T Size, PSIZE_T SizeNeeded)
{
    ENTER("NdisGetProcessorInformationEx", LeDispatch);
    int owner = -1;
    if (NdisHandle != nullptr && !ValidNdisHandle(NdisHandle, &owner)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    const host::HostConfig& c = World().config;
    size_t needed = sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX) + c.Processors * sizeof(NDIS_PROCESSOR_INFO_EX);
    *SizeNeeded = needed;
    int32_t status = 0;
    if (ShouldFail(FaultPoint::ProcessorInformation, &status)) {
        return status != 0 ? status : NDIS_STATUS_FAILURE;
    }
    if (SystemProcessorInfo == nullptr || Size < needed) {
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    const NDIS_OBJECT_HEADER& h = SystemProcessorInfo->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_DEFAULT, NDIS_SYSTEM_PROCESSOR_INFO_EX_REVISION_1,
                  NDIS_SIZEOF_SYSTEM_PROCESSOR_INFO_EX_REVISION_1)) {
        Fail("header", "processor information record: bad header");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    SystemProcessorInfo->Flags = 0;
    SystemProcessorInfo->ProcessorVendor = NdisProcessorVendorGenuinIntel;
    SystemProcessorInfo->NumSockets = c.Sockets;
    SystemProcessorInfo->NumCores = c.Sockets * c.CoresPerSocket;
    SystemProcessorInfo->NumCoresPerSocket = c.CoresPerSocket;
    SystemProcessorInfo->MaxHyperThreadingProcsPerCore = c.ThreadsPerCore;
    SystemProcessorInfo->ProcessorInfoOffset = sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX);
    SystemProcessorInfo->NumberOfProcessors = c.Processors;
    SystemProcessorInfo->ProcessorInfoEntrySize = sizeof(NDIS_PROCESSOR_INFO_EX);
    auto* entries = reinterpret_cast<PNDIS_PROCESSOR_INFO_EX>(SystemProcessorInfo + 1);
    for (unsigned i = 0; i < c.Processors; ++i) {
        unsigned threads = std::max(1u, c.ThreadsPerCore);
        unsigned cores = std::max(1u, c.CoresPerSocket);
        entries[i] = NDIS_PROCESSOR_INFO_EX{};
        entries[i].ProcNum.Number = static_cast<UCHAR>(i);
        entries[i].HyperThreadId = i % threads;
        entries[i].CoreId = (i / threads) % cores;
        entries[i].SocketId = i / (threads * cores);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisGetProcessorInformation(PNDIS_SYSTEM_PROCESSOR_INFO SystemProcessorInfo)
{
    ENTER("NdisGetProcessorInformation", LeDispatch);
    int32_t status = 0;
    if (ShouldFail(FaultPoint::ProcessorInformation, &status)) {
        return status != 0 ? status : NDIS_STATUS_FAILURE;
    }
    const host::HostConfig& c = World().config;
    unsigned threads = std::max(1u, c.ThreadsPerCore);
    unsigned cores = std::max(1u, c.CoresPerSocket);
    *SystemProcessorInfo = NDIS_SYSTEM_PROCESSOR_INFO{};
    SystemProcessorInfo->ProcessorVendor = NdisProcessorVendorGenuinIntel;
    SystemProcessorInfo->NumSockets = c.Sockets;
    SystemProcessorInfo->NumCores = c.Sockets * c.CoresPerSocket;
    SystemProcessorInfo->NumCoresPerSocket = c.CoresPerSocket;
    SystemProcessorInfo->MaxHyperThreadingCpusPerCore = c.ThreadsPerCore;
    SystemProcessorInfo->RssBaseCpu = 0;
    // One processor per core takes part in receive-side scaling.
    SystemProcessorInfo->RssCpuCount = std::min<unsigned>(c.Sockets * c.CoresPerSocket, MAXIMUM_PROC_PER_GROUP);
    for (unsigned i = 0; i < c.Processors && i < MAXIMUM_PROC_PER_GROUP; ++i) {
        SystemProcessorInfo->CpuInfo[i].CpuNumber = i;
        SystemProcessorInfo->CpuInfo[i].HyperThreadID = i % threads;
        SystemProcessorInfo->CpuInfo[i].CoreId = (i / threads) % cores;
        SystemProcessorInfo->CpuInfo[i].PhysicalPackageId = i / (threads * cores);
    }
    return NDIS_STATUS_SUCCESS;
}

}  // extern "C"
