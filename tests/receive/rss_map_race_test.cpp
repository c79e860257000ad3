// The receive-scaling processor map read without a lock (the deferred call's reader) while NDIS's
// receive-scaling requests rebuild it on another processor, in the threaded mode.

#include "life/life_fixture.h"
#include "life/held_routine.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "miniport/rss_cpu_map.h"
#include "support/rss_parameters.h"

namespace qxe::test {

// The reader copies the map with no platform call between its two reads of the sequence, so no
// call hook can hold it there. This is the driver's own reader compiled once more with a
// scheduling point at its ordered reads of the map's entries: the first read of HoldAt holds the
// reading processor (spinning, as a real one held up by an interrupt does) until Release.
namespace rss_probe {

std::atomic<const volatile ULONG*> HoldAt{nullptr};
std::atomic<bool> Held{false};
std::atomic<bool> Release{false};

inline ULONG ProbeReadULongAcquire(ULONG const volatile* Source)
{
    const volatile ULONG* at = Source;
    if (HoldAt.compare_exchange_strong(at, nullptr)) {
        Held = true;
        while (!Release.load()) std::this_thread::yield();
    }
    return ReadULongAcquire(Source);
}

#define ReadULongAcquire ProbeReadULongAcquire
#include "miniport/rss_cpu_map.cpp"
#undef ReadULongAcquire

}  // namespace rss_probe

namespace {

class RssMapRaceTest : public LifeTest {};

// A deferred call on processor 1 reads the map of queues on processors 0, 1, 2, 3 and is held
// before it reads the last queue's processor. Meanwhile processor 2 hands the driver two new
// tables, so that the second rebuild rewrites the copy the reader is in. Let go, the reader
// finds the sequence moved on and reads the map again: it returns the last one whole (queues on
// processors 3, 2, 1, 0; processor 1 serves queue 2), not the first queues of the old map with
// the rest of the new.
TEST_F(RssMapRaceTest, AReaderThatMeetsARebuildReadsTheMapAgain)
{
    LifeOptions options;
    options.Chip = 40;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    PMP_ADAPTER a = Start(options);
    if (a->RssQueueCount != 4) {
        GTEST_SKIP() << "this build gives the adapter " << a->RssQueueCount << " receive queues";
    }
    ASSERT_EQ(H().Set(Device(), OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParametersOver({0, 1, 2, 3})).Status,
              NDIS_STATUS_SUCCESS);
    rss_probe::Held = false;
    rss_probe::Release = false;
    rss_probe::HoldAt = &a->RssCpuMaps[a->RssCpuMapSeq & 1].QueueCpu[3];

    IdleProcessorAndTimer machine(H(), [] {}, 200);
    MP_RSS_CPU_VIEW view{};
    std::thread reader([&] {
        H().BindThread(1);
        H().RunAt(DISPATCH_LEVEL, [&] { rss_probe::MpRssReadCpuMap(a, MpCurrentProcessor(), &view); }, 1,
                  "interrupt DPC");
    });
    NDIS_STATUS rebuilt[2] = {};
    std::atomic<bool> requestsDone{false};
    std::thread ndis([&] {
        H().BindThread(2);
        if (WaitFor([] { return rss_probe::Held.load(); })) {
            rebuilt[0] = H().Set(Device(), OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParametersOver({1, 2, 3, 0})).Status;
            rebuilt[1] = H().Set(Device(), OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParametersOver({3, 2, 1, 0})).Status;
        }
        requestsDone = true;
    });
    EXPECT_TRUE(WaitFor([] { return rss_probe::Held.load(); })) << "the reader did not reach the last queue";
    WaitFor([&] { return requestsDone.load(); });
    rss_probe::HoldAt = nullptr;
    rss_probe::Release = true;
    ndis.join();
    reader.join();
    machine.Stop();
    EXPECT_EQ(rebuilt[0], NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rebuilt[1], NDIS_STATUS_SUCCESS);
    const ULONG expected[4] = {3, 2, 1, 0};
    for (ULONG q = 0; q < 4; q++) {
        EXPECT_EQ(view.QueueValid[q], 1) << "queue " << q;
        EXPECT_EQ(view.QueueCpu[q], expected[q]) << "queue " << q;
    }
    EXPECT_EQ(view.QueueOfCpu, 2u);
}

}  // namespace
}  // namespace qxe::test
