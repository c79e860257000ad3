// The threaded mode's host side: binding threads to processors, a processor's scheduling
// point, the timer thread's tick.
#include "world.h"

#include <thread>

namespace qxe::host {

using Guard = std::lock_guard<std::recursive_mutex>;

void Host::SetThreaded(bool on)
{
    Guard guard(qxe::platform::WorldMutex());
    qxe::platform::g_threaded = on;
    if (!on) {
        qxe::platform::CurrentCpu() = 0;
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
}

void Host::Idle()
{
    {
        Guard guard(qxe::platform::WorldMutex());
        if (qxe::platform::AtDeliveryPoint()) {
            qxe::platform::RunReady();
        }
    }
    std::this_thread::yield();
}

void Host::Tick(uint64_t microseconds)
{
    Guard guard(qxe::platform::WorldMutex());
    qxe::platform::SetClock(qxe::platform::World().clock + microseconds);
    qxe::platform::FireDueTimers();
}

void Host::Locked(const std::function<void()>& fn)
{
    Guard guard(qxe::platform::WorldMutex());
    fn();
}

}  // namespace qxe::host
