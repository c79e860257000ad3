// The reference counts of the internal-variable record (OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR)
// as a tool reads them: the adapter's own reference at offset 20, and at offset 24 the watchdog
// timer's creation reference with one more per routine of it running. An armed timer, a
// request of the tool's or a routine's short hold on the adapter is no routine running.

#include "life/life_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "oid_codes.h"

namespace qxe::test {
namespace {

class DiagCountsTest : public LifeTest {
protected:
    // The record through NDIS's OID path, the diagnostic lock open; offsets 20 and 24.
    struct Counts {
        uint32_t Adapter = 0xFFFFFFFF;
        uint32_t Watchdog = 0xFFFFFFFF;
    };
    Counts Read()
    {
        std::vector<uint8_t> record(456, 0xA5);
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR,
                                   record.data(), ULONG(record.size()));
        Counts counts;
        EXPECT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_SUCCESS);
        std::memcpy(&counts.Adapter, &record[20], 4);
        std::memcpy(&counts.Watchdog, &record[24], 4);
        return counts;
    }
    void Unlock()
    {
        uint8_t code[] = {0x35, 0x7A, 0x4E, 0x2D};
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_USERDEF_QNL_ENABLE_DIAG, code,
                                   sizeof(code));
        ASSERT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_SUCCESS);
    }
};

// The link up and the adapter idle, its watchdog armed between ticks: read twice, a few ticks
// apart, the adapter's reference is 1 and the watchdog's 1 (no routine running). Then, in the
// threaded mode, a watchdog tick on processor 0 is held up on its way out (its
// run still counted, Lock let go) while processor 1 reads the record: 2, one routine running.
// Once the tick is out, 1 again.
TEST_F(DiagCountsTest, TheWatchdogCountsItsCreationAndItsRunningRoutines)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    Unlock();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Counts idle = Read();
        EXPECT_EQ(idle.Adapter, 1u);
        EXPECT_EQ(idle.Watchdog, 1u);
        H().AdvanceTime(2'000'000);
    }

    static thread_local bool processor0 = false;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> out{false};
    H().SetCallHook([&](std::string_view call) {
        if (!processor0) return false;
        if (held.load()) {
            // The tick's next call after its arming: it is on its way out.
            out = true;
            return true;
        }
        // A spin lock the tick takes once it let go of Lock (the send lock, or Lock again to
        // arm its timer): a point of its run where the request's own look under Lock gets
        // through.
        if (call != "NdisAcquireSpinLock" && call != "NdisDprAcquireSpinLock") return false;
        const auto locks = H().LocksHeld();
        if (InterlockedCompareExchange(&a->WatchdogTimerRuns, 0, 0) == 0 ||
            std::find(locks.begin(), locks.end(), "Adapter->Lock") != locks.end()) {
            return false;
        }
        H().Descheduled([&] {
            held = true;
            while (!released.load()) std::this_thread::yield();
        });
        return false;
    });
    const auto waitFor = [](const std::atomic<bool>& flag) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!flag.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        return flag.load();
    };
    IdleProcessorAndTimer machine(H(), [] { processor0 = true; }, 5000);
    ASSERT_TRUE(waitFor(held)) << "no watchdog tick ran";
    Counts running;
    std::thread tool([&] {
        H().BindThread(1);
        running = Read();
    });
    tool.join();
    EXPECT_EQ(running.Adapter, 1u);
    EXPECT_EQ(running.Watchdog, 2u);
    released = true;
    EXPECT_TRUE(waitFor(out)) << "the tick did not go on";
    machine.Stop();
    H().SetCallHook(nullptr);
    // The tick's end (its run's count dropped) is past once the machine stopped.
    const Counts after = Read();
    EXPECT_EQ(after.Adapter, 1u);
    EXPECT_EQ(after.Watchdog, 1u);
}

}  // namespace
}  // namespace qxe::test
