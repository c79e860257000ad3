// Pause and restart through the driver's own handlers: a pause completes only when NDIS has
// every receive list back and no send is outstanding; a restart carries traffic again.

#include "life/life_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace qxe::test {
namespace {

class PauseTest : public LifeTest {};

// Lists held by the protocol for 25 s: the pause waits for them (virtual time), says after
// 20 s that it still waits, and completes when they are back, never with lists outstanding.
TEST_F(PauseTest, CompletesOnlyWhenEveryLentListIsBack)
{
    LifeOptions options;
    options.DrvOption = 0x04;   // debug output, for the warning
    options.Knobs = [](host::DeviceKnobs& k) { k.Returns = host::DeviceKnobs::ReturnMode::Manual; };
    Start(options);
    PartnerSends(5);
    ASSERT_EQ(H().ReceivesHeld(Device()), 5u);

    const uint64_t t0 = H().Now();
    H().Schedule(t0 + 25000000, [&] { H().ReturnReceived(Device()); });
    EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Paused);
    EXPECT_GE(H().Now() - t0, 25000000u);
    EXPECT_LE(H().Now() - t0, 25000000u + 20000u);
    EXPECT_EQ(H().ReceivesHeld(Device()), 0u);
    EXPECT_TRUE(Traced("receive lists still with NDIS after 20 s"));

    // While paused nothing is indicated; after the restart frames flow both ways again.
    const size_t received = H().Received().size();
    Dev().Partner().Send({FrameTo(Adapter()->CurrentAddress, 100, 1)});
    H().AdvanceTime(10000);
    EXPECT_EQ(H().Received().size(), received);
    ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    H().DeviceKnobsOf(Device()).Returns = host::DeviceKnobs::ReturnMode::AtSchedulingPoint;
    PartnerSends(4);
    EXPECT_GE(H().Received().size(), received + 4);
    const uint64_t id = Send(6);
    H().AdvanceTime(2000);
    EXPECT_EQ(Completed(id), 6u);
}

// Sends handed to the controller just before the pause: it fetches them after the pause has
// begun. Each is sent and completed with success; none goes back to the protocol while the
// controller may still read its data (the platform fails DMA from a completed list's memory).
TEST_F(PauseTest, SendsTheControllerOwnsAreSentBeforeThePauseCompletes)
{
    EachRow(kBothQueues, [&](const QueueRow& row) {
        const LifeOptions options = WithHighPriorityQueue();
        Start(options);
        const size_t wire = Dev().Partner().Frames().size();
        const uint64_t id = Send(8, DISPATCH_LEVEL, row.HighPriority);
        EXPECT_EQ(H().PauseAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(id), 8u);
        EXPECT_EQ(Dev().Partner().Frames().size(), wire + 8);
    });
}

// Sends the controller never finishes (its transmitter held, as a partner's pause frames can
// hold it) and sends still waiting for a control block: the pause completes every one of them
// before it completes. Before it hands back a list whose descriptors the controller owns, it
// stops the transmitter and takes the ring back: when the transmitter moves again after the
// restart it reads no returned buffer (the platform fails DMA from memory a completed list
// gave back) and sends exactly the new frames, from where the driver wrote them. Each ring
// form: the newer descriptors (ChipType 62), the older ones (ChipType 9), the ring filled in
// reverse (ChipType 33), the high-priority ring (ChipType 46), and both rings at once.
TEST_F(PauseTest, StalledTransmitterGivesItsRingBackBeforeTheListsGo)
{
    const struct {
        const char* Name;
        int Chip;
        bool Hpq;
        bool Npq;
    } rows[] = {{"newer descriptors", 62, false, true}, {"older descriptors", 9, false, true},
                {"filled in reverse", 33, false, true}, {"high-priority ring", 46, true, false},
                {"both rings", 46, true, true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options = WithHighPriorityQueue();
        options.Chip = row.Chip;
        Start(options);
        Dev().SetTransmitHeld(true);
        const uint32_t count = 60;
        const uint64_t npq = row.Npq ? Send(count) : 0;
        const uint64_t hpq = row.Hpq ? Send(count, DISPATCH_LEVEL, true) : 0;
        const uint32_t lists = (row.Npq ? count : 0) + (row.Hpq ? count : 0);
        H().AdvanceTime(1000);
        ASSERT_EQ(H().SendsOutstanding(Device()), lists);
        EXPECT_EQ(H().PauseAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        const uint64_t first = row.Npq ? npq : hpq;
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), lists);
        EXPECT_EQ(Completed(first), 0u);

        ASSERT_EQ(H().RestartAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        const size_t wire = Dev().Partner().Frames().size();
        Dev().SetTransmitHeld(false);
        H().AdvanceTime(2000);
        EXPECT_EQ(Dev().Partner().Frames().size(), wire) << "a taken-back descriptor went out";
        const uint64_t again = Send(10, DISPATCH_LEVEL, row.Hpq);
        H().AdvanceTime(2000);
        EXPECT_EQ(Completed(again), 10u);
        EXPECT_EQ(Dev().Partner().Frames().size(), wire + 10);
    });
}


// A send whose mapping the system delivers late, on another processor: the pause finds its
// block waiting (nothing written for the controller) and after 100 ms without progress takes
// the rings back, which releases the block; the list the block keeps completes only when the
// mapping comes. The pause waits for it: NDIS may not see the pause complete while the driver
// still holds a list. NoTxPktCopy has every send mapped, none copied.
TEST_F(PauseTest, AListWhoseMappingIsStillOnItsWayIsBackBeforeThePauseCompletes)
{
    LifeOptions options;
    options.Key = [](host::RegistryKey& key) { key.SetDword("NoTxPktCopy", 1); };
    Start(options);
    host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
    knobs.SgDeferredProcessor = 1;
    H().SetThreaded(true);
    H().BindThread(0);
    const uint64_t id = Send(1, PASSIVE_LEVEL);
    const uint64_t t0 = H().Now();
    // Processor 1 runs its queue, and so delivers the mapping, only once the pause has given
    // the block up.
    std::atomic<bool> paused{false};
    std::thread late([&] {
        H().BindThread(1);
        while (!paused.load()) {
            bool due = false;
            H().Locked([&] { due = H().Now() >= t0 + 150000; });
            if (due) {
                H().Idle();
            } else {
                std::this_thread::yield();
            }
        }
    });
    EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    paused = true;
    late.join();
    H().SetThreaded(false);
    EXPECT_GE(H().Now() - t0, 150000u) << "the pause completed before the mapping came";
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(id, 0xFFFFFFFF), 1u);
    knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
}

// A list of two frames whose first mapping arrives for a frame the driver cannot send (more
// pieces than a block takes, and the copy cannot reach them): the callback fails it, the second
// goes out, and the list comes back for lack of resources. Nothing of it is still on its way
// then: a pause afterwards waits for no send.
TEST_F(PauseTest, AListWhoseFirstMappingFailsOnArrivalKeepsNoLaterPauseWaiting)
{
    ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
    static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    const host::NetBufferSpec scattered = UnmappableScatteredFrame(1);
    host::SendSpec list;
    list.NetBuffers = {scattered, {FrameTo(peer, 200, 2)}};
    const size_t wire = Dev().Partner().Frames().size();
    const uint64_t id = H().SendCompletions().size() + 1;
    H().Send(Device(), H().BuildSendChain({list}), DISPATCH_LEVEL);
    H().AdvanceTime(2000);
    ASSERT_EQ(Completed(id, NDIS_STATUS_RESOURCES), 1u);
    EXPECT_EQ(Dev().Partner().Frames().size(), wire + 1);

    // The pause's wait for sends on their way has no bound of its own (each takes moments): one
    // still waiting after a second waits for good, and ends the run here instead of hanging it.
    const uint64_t t0 = H().Now();
    H().SetCallHook([&](std::string_view) {
        if (H().Now() - t0 < 1000000) return false;
        ADD_FAILURE() << "the pause still waits for a send after 1 s";
        std::fflush(nullptr);
        std::_Exit(1);
    });
    EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    H().SetCallHook(nullptr);
}

// The same stalled transmitter, one that also goes on working when it is switched off: its
// queue requests stay pending, and it keeps its place in the ring whatever ring base is
// written. The pause does not give the lists back on the word of a switch-off it cannot see
// taken: it resets the chip first. After the restart the transmitter starts from the ring's
// first slot with the driver, so every new send goes out, in order, and nothing stale does.
// The transmitter has sent a few frames before it stalls, so that its place is not the first
// slot. Both rings stalled, and the normal ring alone on a chip of the older descriptors.
TEST_F(PauseTest, StalledTransmitterThatIgnoresTheSwitchOffIsResetBeforeTheListsGo)
{
    const struct {
        const char* Name;
        int Chip;
        bool Hpq;
    } rows[] = {{"both rings", 46, true}, {"older descriptors", 9, false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options = WithHighPriorityQueue();
        options.Chip = row.Chip;
        Start(options);
        const uint64_t before = Send(5);
        H().AdvanceTime(2000);
        ASSERT_EQ(Completed(before), 5u);
        Dev().SetTransmitHeld(true);
        Dev().SetTransmitStopIgnored(true);
        const uint64_t first = Send(30);
        if (row.Hpq) Send(30, DISPATCH_LEVEL, true);
        H().AdvanceTime(1000);
        EXPECT_EQ(H().PauseAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(first), 0u);

        ASSERT_EQ(H().RestartAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        Dev().SetTransmitHeld(false);
        H().AdvanceTime(2000);
        const size_t wire = Dev().Partner().Frames().size();
        const uint64_t again = Send(10);
        H().AdvanceTime(2000);
        EXPECT_EQ(Completed(again), 10u);
        ASSERT_EQ(Dev().Partner().Frames().size(), wire + 10);
        for (uint32_t i = 0; i < 10; i++) {
            EXPECT_EQ(Dev().Partner().Frames()[wire + i].Data[11], i) << "frame " << i;
        }
    });
}

// A completion pass on processor 0 has released the block of a sent list and is held right where
// it hands the list to NDIS, SendLock let go. A pause on processor 1 finds no busy block, and
// still waits until NDIS has the list: it completes only once the pass goes on.
TEST_F(PauseTest, AListOnItsWayOutOfACompletionPassHoldsThePause)
{
    Start();
    static thread_local bool processor0 = false;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    H().SetCallHook([&](std::string_view call) {
        if (!processor0 || call != "NdisMSendNetBufferListsComplete") return false;
        H().Descheduled([&] {
            held = true;
            while (!released.load()) std::this_thread::yield();
        });
        return true;
    });
    IdleProcessorAndTimer machine(H(), [] { processor0 = true; }, 200);
    uint64_t id = 0;
    std::thread sender([&] {
        H().BindThread(2);
        id = SendFromProcessor2(1);
    });
    sender.join();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_TRUE(held.load()) << "no completion pass handed the list over";
    std::atomic<bool> paused{false};
    NDIS_STATUS status = 0;
    std::thread os([&] {
        H().BindThread(1);
        status = H().PauseAdapter(Device());
        paused = true;
    });
    // The pause looks for sends in flight every 50 us; 20 ms is many looks.
    const uint64_t t0 = H().Now();
    while (!paused.load() && H().Now() - t0 < 20000 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(paused.load()) << "the pause completed while the pass still held the list";
    released = true;
    os.join();
    machine.Stop();
    H().SetCallHook(nullptr);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(id), 1u);
}

}  // namespace
}  // namespace qxe::test
