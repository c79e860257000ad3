// For threaded tests that hold a routine of the driver at a scheduling point while other
// processors go on: the hold itself, and waits bounded in virtual and in real time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <qxe_host.h>

namespace qxe::test {

// Holds the calling thread (a routine of the driver, from a hook) until released; the machine
// runs the others meanwhile, and the held processor spins, as a real one held up does.
struct Hold {
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    // From a call hook (the world lock held): the thread gives the world up while it waits.
    void Here(host::Host& h)
    {
        h.Descheduled([this] { Spin(); });
    }
    // From a hook that runs without the world lock (Host::SetRoutineEndHook).
    void Spin()
    {
        held = true;
        while (!released.load()) std::this_thread::yield();
    }
};

// Waits (a minute of real time at most) until done() holds. Returns done().
template <typename Done>
bool WaitFor(Done done)
{
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(100us);
    return done();
}

// Waits until done() holds or the virtual clock has moved `us` past `from` (a minute of real
// time at most). Returns done().
template <typename Done>
bool WaitClock(host::Host& h, uint64_t from, uint64_t us, Done done)
{
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!done() && h.Now() - from < us && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

}  // namespace qxe::test
