// For a test that holds a routine up at a scheduling point while NDIS halts the adapter on a
// thread of its own (the threaded mode): where that halt has got to, seen from the platform
// calls its thread makes. The held routine is let go once the halt can get no further
// without it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mp_adapter.h"

namespace qxe::test {

class HaltWatch {
public:
    explicit HaltWatch(PMP_ADAPTER Adapter) : adapter_(Adapter) {}

    // On the thread that is about to halt the adapter.
    static void MarkThisThread() { Halting() = true; }

    // From the test's call hook, at each platform call of any thread (the world lock held).
    void Note(std::string_view call)
    {
        if (!Halting()) return;
        std::lock_guard<std::mutex> lock(m_);
        last_ = std::string(call);
        at_ = std::chrono::steady_clock::now();
        // Only the adapter's base reference or the held routine's is left: the halt sleeps
        // until a routine lets go (its last stop of the timers, or the wait for the routines
        // holding the adapter).
        waitsAlone_ = call == "NdisWaitEvent" && InterlockedCompareExchange(&adapter_->RefCount, 0, 0) <= 1;
    }

    // The halt sleeps on an event (see Note), or it has been in one spin-lock acquire for
    // 200 ms of real time: the held routine has that lock.
    std::string Last() const { std::lock_guard<std::mutex> lock(m_); return last_; }
    bool Stuck() const
    {
        std::lock_guard<std::mutex> lock(m_);
        const bool spins = (last_ == "NdisAcquireSpinLock" || last_ == "NdisDprAcquireSpinLock") &&
                           std::chrono::steady_clock::now() - at_ > std::chrono::milliseconds(200);
        return waitsAlone_ || spins;
    }

    // Waits for Stuck() or done(), a minute of real time at most. Returns Stuck().
    template <typename Done>
    bool WaitStuck(Done done) const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Stuck() && !done() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Stuck();
    }

private:
    static bool& Halting()
    {
        static thread_local bool halting = false;
        return halting;
    }

    PMP_ADAPTER adapter_;
    mutable std::mutex m_;
    std::string last_;
    std::chrono::steady_clock::time_point at_{};
    bool waitsAlone_ = false;
};

}  // namespace qxe::test
