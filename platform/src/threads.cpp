// The threaded mode's host side: binding threads to processors, a processor's scheduling
// point, the timer thread's tick, and the pace at which the shared clock may move.
#include "world.h"

#include <pthread.h>

#include <algorithm>

#include <string>
#include <thread>

namespace qxe::platform {

namespace {

// A real processor inside a routine at dispatch level or above is not preempted: an interrupt
// or a slow cache line holds it up for microseconds, not for a millisecond of the others' time.
constexpr uint64_t kPaceLagUs = 1000;
// CPU time its thread must have had for a processor that made no call meanwhile to count as
// running (spinning in driver code): a thread the machine does not run gets none.
constexpr int64_t kRanCpuNs = 20000;

// The CPU time a thread has had, or -1 when it is gone.
int64_t ThreadCpuNs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Whether processor p, which made no call for a while, has been running meanwhile (it is
// spinning in driver code): CPU time counted from the first look.
bool RanMeanwhile(Processor& p)
{
    const int64_t now = ThreadCpuNs(p.threadClock);
    if (now < 0) {
        return true;
    }
    if (p.lagCpuNs < 0) {
        p.lagCpuNs = now;
        return false;
    }
    return now - p.lagCpuNs >= kRanCpuNs;
}

// The longest step the controllers' models take when nothing is scheduled for them.
constexpr uint64_t kLongestIdleStepUs = 1000;

// Whether the machine has nothing to do until time passes: no processor runs driver code (each is
// outside the driver, or in a driver's wait with the world given up), and no DPC of a processor
// that takes them, work item, interrupt or host action waits to be taken.
bool MachineIdle()
{
    WorldState& w = World();
    for (const Processor& p : w.cpus) {
        if ((!p.routines.empty() && !p.waiting) || (!p.dpcs.empty() && !DpcsHeld(p))) {
            return false;
        }
    }
    return (w.workQueue.empty() || w.workItemsHeld) && w.topLevelActions.empty() && !InterruptsWaiting() &&
           (w.worldActions.empty() || w.worldActions.begin()->first > w.clock);
}

std::string ProcessorText(unsigned index, const Processor& p)
{
    return "processor " + std::to_string(index) + " (" + (p.routines.empty() ? std::string("-") : p.routines.back()) +
           ", IRQL " + std::to_string(p.irql) + ")";
}

}  // namespace

// One processor's stall moves the clock of all. Unpaced, a processor thread the machine does not
// run for a few milliseconds would see another's bounded wait for it (hundreds of stalls) run
// out meanwhile, as no real machine shows: there that processor is not preempted.
void PaceClock(uint64_t step, int self)
{
    WorldState& w = World();
    if (!g_threaded) {
        return;
    }
    std::optional<RealTimeBound> bound;
    for (;;) {
        const uint64_t target = w.clock + step;
        int behind = -1;
        for (unsigned i = 0; i < w.cpus.size() && behind < 0; ++i) {
            Processor& p = w.cpus[i];
            if (static_cast<int>(i) == self || !p.threadBound || p.routines.empty() || p.irql < DISPATCH_LEVEL ||
                target <= p.seenClock + kPaceLagUs || p.seenClock >= w.clock) {
                continue;
            }
            if (RanMeanwhile(p)) {
                p.seenClock = w.clock;
                p.lagCpuNs = -1;
                continue;
            }
            behind = static_cast<int>(i);
        }
        if (behind < 0) {
            return;
        }
        Processor& p = w.cpus[behind];
        if (!bound) {
            bound.emplace();
        }
        if (bound->Expired()) {
            Fail("host", "the clock waited " + bound->Text() + " for " + ProcessorText(behind, p) +
                             ", whose thread did not run");
            p.seenClock = w.clock;
            p.lagCpuNs = -1;
            continue;
        }
        ++p.clockWaits;
        WaitWorld();
        --w.cpus[behind].clockWaits;
    }
}

}  // namespace qxe::platform

namespace qxe::host {

using Guard = std::lock_guard<std::recursive_mutex>;

void Host::SetThreaded(bool on)
{
    Guard guard(qxe::platform::WorldMutex());
    qxe::platform::g_threaded = on;
    if (!on) {
        qxe::platform::CurrentCpu() = 0;
        qxe::platform::g_boundThread = false;
    }
}

bool Host::Threaded() const { return qxe::platform::g_threaded; }

void Host::BindThread(unsigned processor)
{
    Guard guard(qxe::platform::WorldMutex());
    if (processor >= qxe::platform::World().cpus.size()) {
        qxe::platform::Fail("host", "thread bound to processor " + std::to_string(processor) + " of " +
                                        std::to_string(qxe::platform::World().cpus.size()));
        return;
    }
    qxe::platform::CurrentCpu() = processor;
    qxe::platform::CurrentCall() = "";
    qxe::platform::g_boundThread = true;
    qxe::platform::Processor& p = qxe::platform::World().cpus[processor];
    p.threadBound = pthread_getcpuclockid(pthread_self(), &p.threadClock) == 0;
    qxe::platform::NoteProcessorRan();
}

void Host::Idle()
{
    {
        Guard guard(qxe::platform::WorldMutex());
        if (qxe::platform::AtDeliveryPoint()) {
            if (qxe::platform::DpcsHeld(qxe::platform::Cpu())) {
                qxe::platform::DeliverInterrupts();  // busy elsewhere: its interrupts only
            } else {
                qxe::platform::RunReady();
            }
        }
    }
    std::this_thread::yield();
}

void Host::HoldDeferredCalls(unsigned processor, uint64_t untilUs)
{
    Guard guard(qxe::platform::WorldMutex());
    auto& cpus = qxe::platform::World().cpus;
    if (processor >= cpus.size()) {
        qxe::platform::Fail("host", "HoldDeferredCalls on processor " + std::to_string(processor) + " of " +
                                        std::to_string(cpus.size()));
        return;
    }
    uint64_t& until = cpus[processor].dpcsHeldUntil;
    until = untilUs == 0 ? 0 : std::max(until, untilUs);
    if (until == 0 && !qxe::platform::g_threaded) {
        qxe::platform::RunReady();
    }
}

bool Host::DeferredCallsHeld(unsigned processor) const
{
    Guard guard(qxe::platform::WorldMutex());
    const auto& cpus = qxe::platform::World().cpus;
    return processor < cpus.size() && qxe::platform::DpcsHeld(cpus[processor]);
}

void Host::Tick(uint64_t microseconds, uint64_t idleMicroseconds)
{
    Guard guard(qxe::platform::WorldMutex());
    qxe::platform::WorldState& w = qxe::platform::World();
    // Idle, the machine waits for time alone: the clock goes on in steps the controllers' models
    // take (to what is scheduled next, at most 1 ms), until something is to be done or the
    // tick's idle time is used up. No processor is inside a routine then: nothing to pace.
    uint64_t moved = 0;
    while (moved < idleMicroseconds && qxe::platform::MachineIdle()) {
        const uint64_t next = qxe::platform::NextEventTime();
        const uint64_t step = std::min(idleMicroseconds - moved,
                                       std::max(microseconds, std::min(qxe::platform::kLongestIdleStepUs,
                                                                       next > w.clock ? next - w.clock : 0)));
        qxe::platform::SetClock(w.clock + step);
        qxe::platform::FireDueTimers();
        moved += step;
    }
    if (moved != 0) {
        return;
    }
    const int self = qxe::platform::g_boundThread ? static_cast<int>(qxe::platform::CurrentCpu()) : -1;
    qxe::platform::PaceClock(microseconds, self);
    qxe::platform::SetClock(w.clock + microseconds);
    qxe::platform::FireDueTimers();
}

void Host::Locked(const std::function<void()>& fn)
{
    Guard guard(qxe::platform::WorldMutex());
    fn();
}

void Host::Descheduled(const std::function<void()>& fn)
{
    qxe::platform::WorldUnlocked unlocked;
    fn();
}

bool Host::ClockWaitsFor(unsigned processor) const
{
    Guard guard(qxe::platform::WorldMutex());
    const auto& cpus = qxe::platform::World().cpus;
    return processor < cpus.size() && cpus[processor].clockWaits > 0;
}

}  // namespace qxe::host
