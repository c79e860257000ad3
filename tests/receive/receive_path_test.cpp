// The receive path end to end on the simulated controller: frames from the link partner
// through the descriptor rings, the interrupt and the deferred calls to NDIS and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "miniport/rss_cpu_map.h"
#include "receive/data_path_fixture.h"

namespace qxe::test {
namespace {

constexpr size_t kSizes[] = {60, 64, 65, 128, 511, 1024, 1514};

class ReceivePathTest : public DataPathTest {
protected:
    // Source address of flow f; the hash spreads flows over the queues.
    static uint32_t FlowIp(uint32_t flow) { return 0x0A000001 + flow * 0x01010101u; }

    struct Sent {
        uint32_t Flow;
        uint32_t Sequence;
        std::vector<uint8_t> Data;
    };

    // Frames of every size class from several flows, spaced so the rings keep up.
    std::vector<Sent> SendStream(uint32_t count, uint32_t flows, uint64_t intervalUs = 20)
    {
        std::vector<Sent> sent;
        std::vector<sim::WireFrame> wire;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t flow = i % flows;
            const uint32_t sequence = i / flows;
            Sent s{flow, sequence, UdpFrame(kSizes[i % std::size(kSizes)], sequence, 1000, 2000, FlowIp(flow))};
            wire.push_back({s.Data, false});
            sent.push_back(std::move(s));
        }
        Partner().SendEvery(Host().Now() + 10, intervalUs, wire);
        // The host moves the devices' clock up to a millisecond at a time; small steps keep
        // a burst between two deferred calls well below a ring's size.
        for (uint64_t waited = 0; waited < intervalUs * count + 10000; waited += intervalUs * 8) {
            Advance(intervalUs * 8);
        }
        return sent;
    }

    // Every frame arrived once, intact, and each flow in its own order.
    void ExpectStreamIntact(const std::vector<Sent>& sent)
    {
        std::map<uint32_t, uint32_t> flowOfIp;
        for (const Sent& s : sent) flowOfIp[FlowIp(s.Flow)] = s.Flow;
        std::map<uint32_t, std::vector<std::vector<uint8_t>>> byFlow;
        for (const std::vector<uint8_t>& f : ReceivedData()) {
            ASSERT_GE(f.size(), 46u);
            const uint32_t ip = uint32_t(f[26]) << 24 | uint32_t(f[27]) << 16 | uint32_t(f[28]) << 8 | f[29];
            ASSERT_TRUE(flowOfIp.count(ip)) << "a frame nobody sent";
            byFlow[flowOfIp[ip]].push_back(f);
        }
        std::map<uint32_t, std::vector<std::vector<uint8_t>>> expected;
        for (const Sent& s : sent) expected[s.Flow].push_back(s.Data);
        ASSERT_EQ(byFlow.size(), expected.size());
        for (auto& [flow, frames] : expected) {
            ASSERT_EQ(byFlow[flow].size(), frames.size()) << "flow " << flow;
            for (size_t i = 0; i < frames.size(); i++) {
                ASSERT_EQ(byFlow[flow][i], frames[i]) << "flow " << flow << " frame " << i;
            }
        }
    }

    // One flow the hash puts on each queue, found by sending one frame of each flow in turn.
    std::vector<uint32_t> FlowPerQueue()
    {
        std::vector<uint32_t> flows(adapterCopy->RssQueueCount, UINT32_MAX);
        for (uint32_t flow = 0; flow < 64; flow++) {
            ULONG before[MP_MAX_RX_QUEUES];
            for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) before[q] = adapterCopy->RecvFramesReported[q];
            EXPECT_TRUE(Partner().Send({UdpFrame(100, 0, 1000, 2000, FlowIp(flow))}));
            Advance(500);
            for (ULONG q = 0; q < flows.size(); q++) {
                if (adapterCopy->RecvFramesReported[q] != before[q] && flows[q] == UINT32_MAX) flows[q] = flow;
            }
        }
        for (uint32_t f : flows) EXPECT_NE(f, UINT32_MAX) << "a queue no flow reaches";
        return flows;
    }

    ULONG QueuesThatReceived() const
    {
        ULONG used = 0;
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            used += adapterCopy->RecvFramesReported[q] != 0;
        }
        return used;
    }

    PMP_ADAPTER adapterCopy = nullptr;
};

// A stream of every size class, many times around each ring, on 1, 2 and 4 queues (16-byte
// per-queue rings for one queue, the 32-byte interleaved ring for several).
TEST_F(ReceivePathTest, StreamsOfEverySizeArriveIntactAndInOrderOnEveryQueueCount)
{
    const ULONG counts[] = {4, 2, 1};
    for (ULONG queues : counts) {
        if (queues == 2 && !NdisAtLeast(0x630)) continue;     // no queue-count keyword before 6.30
        SCOPED_TRACE(queues);
        if (queues != 4) {
            TearDown();
            SetUp();
        }
        DataPathOptions options;
        if (queues > 1) options.Registry = {{"*RSS", 1}, {"*NumRssQueues", queues}};
        adapterCopy = Start(options);
        ASSERT_NE(adapterCopy, nullptr);
        ASSERT_EQ(adapterCopy->RssQueueCount, queues);
        EXPECT_EQ(adapterCopy->RxDescFormat, queues > 1 ? 2 : 1);
        LinkUp();
        const ULONG ring = adapterCopy->NumRxDesc[0];
        const auto sent = SendStream(ring * 6 * queues, 8);
        ExpectStreamIntact(sent);
        EXPECT_EQ(QueuesThatReceived(), queues);
        EXPECT_EQ(Dev().Counters().RxNoDescriptor, 0u);
        EXPECT_EQ(adapterCopy->ReturnUnknownNbl + adapterCopy->RxLengthErrorCount, 0u);
    }
}

// Lists come back late and newest first; meanwhile the spares run out and frames go up with
// the resources flag, their buffers posted again at once.
TEST_F(ReceivePathTest, LateOutOfOrderReturnsAndFramesWithoutSpares)
{
    DataPathOptions options;
    options.Knobs = [](host::DeviceKnobs& k) { k.Returns = host::DeviceKnobs::ReturnMode::Manual; };
    adapterCopy = Start(options);
    LinkUp();
    const ULONG spares = adapterCopy->nWaitRecv[0];
    // Twice the spares: the first half is lent, the rest comes without a spare.
    auto sent = SendStream(spares * 2, 1);
    ExpectStreamIntact(sent);
    size_t resources = 0;
    for (const auto& f : Host().Received()) resources += f.Resources;
    EXPECT_EQ(resources, spares);
    EXPECT_EQ(adapterCopy->RxResourcesCount, spares);
    EXPECT_EQ(Host().ReceivesHeld(DeviceIndex()), spares);
    EXPECT_EQ(adapterCopy->nRecvHw[0], adapterCopy->nRecvRfd[0]) << "the ring stays full";

    Host().ReturnReceived(DeviceIndex(), spares / 2, PASSIVE_LEVEL, true);
    Host().ReturnReceived(DeviceIndex(), SIZE_MAX, DISPATCH_LEVEL, false);
    EXPECT_EQ(adapterCopy->nWaitRecv[0], spares);
    EXPECT_EQ(adapterCopy->RecvRefCount, 0);
    const size_t before = Host().Received().size();
    sent = SendStream(spares, 1);
    ASSERT_EQ(Host().Received().size(), before + spares);
    for (size_t i = before; i < Host().Received().size(); i++) EXPECT_FALSE(Host().Received()[i].Resources);
}

// The throttle: no more lists per call than NDIS allows; the rest follows in the repeated
// call without a new interrupt.
TEST_F(ReceivePathTest, ThrottleLimitsEachCallAndTheRestFollows)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "the NDIS 6.0 deferred call has no throttle";
    DataPathOptions options;
    options.Knobs = [](host::DeviceKnobs& k) { k.ReceiveThrottle = 5; };
    adapterCopy = Start(options);
    LinkUp();
    const uint64_t interruptsBefore = Dev().Counters().Interrupts;
    for (uint32_t i = 0; i < 12; i++) ASSERT_TRUE(Partner().Send({UdpFrame(200, i)}));
    Advance(1000);
    EXPECT_EQ(Host().Received().size(), 12u);
    EXPECT_EQ(adapterCopy->RecvPassFramesMax[0], 5u);
    EXPECT_EQ(Dev().Counters().Interrupts - interruptsBefore, 1u);
}

// One deferred call serving four queues on one processor indicates no more than NDIS allows in
// all: each queue's pass takes from what the ones before it left, also when none reaches the
// limit alone.
TEST_F(ReceivePathTest, QueuesSharingACallShareItsThrottle)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "the NDIS 6.0 deferred call has no throttle";
    DataPathOptions options;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    options.Knobs = [](host::DeviceKnobs& k) { k.ReceiveThrottle = 5; };
    adapterCopy = Start(options);
    ASSERT_EQ(adapterCopy->RssQueueCount, 4u);
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) adapterCopy->RssCpuMaps[adapterCopy->RssCpuMapSeq & 1].QueueCpu[q] = 1;
    LinkUp();
    const std::vector<uint32_t> flows = FlowPerQueue();
    ASSERT_FALSE(HasFailure());
    MarkReceived();
    // Processor 1 is busy while four frames arrive for each queue; then one call runs there.
    NDIS_RECEIVE_THROTTLE_PARAMETERS throttle{};
    throttle.MaxNblsToIndicate = 5;
    Host().RunAt(DISPATCH_LEVEL, [&] {
        for (uint32_t i = 1; i <= 4; i++) {
            for (uint32_t flow : flows) EXPECT_TRUE(Partner().Send({UdpFrame(200, i, 1000, 2000, FlowIp(flow))}));
        }
        MPInterruptDpc(adapterCopy, MpRssDpcContext(adapterCopy, 0), &throttle, nullptr);
        EXPECT_EQ(ReceivedData().size(), 5u);
        EXPECT_EQ(throttle.MoreNblsPending, 1u);
    }, 1, "interrupt DPC");
    // The rest follows in the calls NDIS repeats.
    Advance(1000);
    EXPECT_EQ(ReceivedData().size(), 16u);
    for (ULONG q = 0; q < 4; q++) EXPECT_TRUE(adapterCopy->QueueInterruptEnabled[q]) << q;
}

// More than 0x10000 lists waiting to be sent: every deferred call asks the receive passes to
// halve their bound, which each does while the bound exceeds the control blocks. The bound comes
// back once no list waits any more, not while some still do.
TEST_F(ReceivePathTest, ASendBacklogHalvesTheReceiveBoundUntilNoListWaits)
{
    DataPathOptions options;
    options.Registry = {{"MaxWaitSendQueueSize", 0x20000}, {"*ReceiveBuffers", 1024}, {"*TransmitBuffers", 16}};
    adapterCopy = Start(options);
    LinkUp();
    const ULONG bound = adapterCopy->RecvPassBound[0];
    ASSERT_GT(bound / 4, adapterCopy->NumTcb) << "room for two halvings";
    Dev().SetTransmitHeld(true);
    auto list = [&](ULONG_PTR cancelId) {
        host::SendSpec s;
        host::NetBufferSpec nb;
        nb.Data = UdpFrame(60, 0);
        s.NetBuffers.push_back(nb);
        s.Info.push_back({NetBufferListCancelId, cancelId});
        return s;
    };
    // The control blocks take the first lists; 0x10001 wait with cancel ID A, 5 more with B.
    std::vector<host::SendSpec> lists(adapterCopy->NumTcb + 0x10001, list(0xA));
    lists.insert(lists.end(), 5, list(0xB));
    Host().Send(DeviceIndex(), Host().BuildSendChain(lists), DISPATCH_LEVEL);
    ASSERT_EQ(adapterCopy->nWaitSend, 0x10006u);
    uint32_t sequence = 0;
    auto receive = [&] {
        ASSERT_TRUE(Partner().Send({UdpFrame(100, sequence++)}));
        Advance(1000);
    };
    receive();      // this call sees the backlog
    receive();      // the next halves the bound and sees the backlog again
    EXPECT_EQ(adapterCopy->RecvPassBound[0], bound / 2);
    Host().CancelSends(DeviceIndex(), PVOID(0xA), DISPATCH_LEVEL);
    receive();      // halves once more as asked, and sees five lists waiting
    receive();
    EXPECT_EQ(adapterCopy->RecvPassBound[0], bound / 4) << "restored while lists still wait";
    Host().CancelSends(DeviceIndex(), PVOID(0xB), DISPATCH_LEVEL);
    receive();      // sees none waiting
    receive();
    EXPECT_EQ(adapterCopy->RecvPassBound[0], bound);
    Dev().SetTransmitHeld(false);
    Advance(10000);
    EXPECT_EQ(Host().SendsOutstanding(DeviceIndex()), 0u);
}

// While a transition to low power is under way the pass takes no frame; frames left in the
// ring then do not keep the interrupt closed (the call would repeat for ever), and they arrive
// once the transition is called off.
TEST_F(ReceivePathTest, FramesLeftDuringALowPowerTransitionDoNotRepeatTheCall)
{
    adapterCopy = Start();
    LinkUp();
    MarkReceived();
    adapterCopy->NextPowerState = NdisDeviceStateD3;
    for (uint32_t i = 0; i < 6; i++) ASSERT_TRUE(Partner().Send({UdpFrame(300, i)}));
    Advance(1000);
    EXPECT_TRUE(ReceivedData().empty());
    EXPECT_TRUE(adapterCopy->QueueInterruptEnabled[0]);
    adapterCopy->NextPowerState = NdisDeviceStateD0;
    ASSERT_TRUE(Partner().Send({UdpFrame(300, 6)}));
    Advance(1000);
    const auto got = ReceivedData();
    ASSERT_EQ(got.size(), 7u);
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(got[i], UdpFrame(300, i)) << i;
}

// A pass that ends on its bound with frames left runs again instead of opening the
// interrupt over them.
TEST_F(ReceivePathTest, PassBoundLeavesNoFramesBehind)
{
    adapterCopy = Start();
    LinkUp();
    NdisAcquireSpinLock(&adapterCopy->RecvLock[0]);
    adapterCopy->RecvPassBound[0] = 3;
    NdisReleaseSpinLock(&adapterCopy->RecvLock[0]);
    for (uint32_t i = 0; i < 10; i++) ASSERT_TRUE(Partner().Send({UdpFrame(300, i)}));
    Advance(1000);
    EXPECT_EQ(Host().Received().size(), 10u);
    EXPECT_EQ(adapterCopy->RecvPassFramesMax[0], 3u);
}

// A send backlog halves the pass bound once per request; the bound comes back when the
// backlog is gone.
TEST_F(ReceivePathTest, SendBacklogHalvesThePassBoundUntilItEnds)
{
    DataPathOptions options;
    options.Registry = {{"*ReceiveBuffers", 256}};
    adapterCopy = Start(options);
    LinkUp();
    const ULONG full = adapterCopy->RecvPassBound[0];
    ASSERT_GT(full, adapterCopy->NumTcb);
    auto frame = [&](uint32_t i) {
        ASSERT_TRUE(Partner().Send({UdpFrame(100, i)}));
        Advance(200);
    };
    adapterCopy->nWaitSend = 0x10001;   // as if that many lists waited
    frame(0);                            // asks for the halving
    frame(1);                            // halves
    EXPECT_EQ(adapterCopy->RecvPassBound[0], full / 2);
    EXPECT_EQ(adapterCopy->WaitSendMax, 0xFFFF);
    adapterCopy->nWaitSend = 0;
    frame(2);
    frame(3);
    EXPECT_EQ(adapterCopy->RecvPassBound[0], full);
}

// Four queues whose deferred calls all land on one processor: the requests coalesce into one
// call, which serves every queue.
TEST_F(ReceivePathTest, QueuesSharingAProcessorAreAllServed)
{
    DataPathOptions options;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    adapterCopy = Start(options);
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) adapterCopy->RssCpuMaps[adapterCopy->RssCpuMapSeq & 1].QueueCpu[q] = 1;
    LinkUp();
    const auto sent = SendStream(200, 16);
    ExpectStreamIntact(sent);
    EXPECT_EQ(QueuesThatReceived(), 4u);
    // Every queue's interrupt is open again.
    for (ULONG q = 0; q < 4; q++) EXPECT_TRUE(adapterCopy->QueueInterruptEnabled[q]) << q;
}

// A receive-scaling request rebuilds the processor map while frames arrive: the rebuild fills
// the copy nobody reads, so until it is published the interrupt routine and the deferred call
// still go by the map in force (queue q on processor q), not by the one half-built.
TEST_F(ReceivePathTest, DeferredCallGoesByThePublishedMapWhileARebuildIsUnderWay)
{
    DataPathOptions options;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    adapterCopy = Start(options);
    ASSERT_EQ(adapterCopy->RssQueueCount, 4u);
    LinkUp();
    const std::vector<uint32_t> flows = FlowPerQueue();
    ASSERT_FALSE(HasFailure());
    ULONG before[MP_MAX_RX_QUEUES];
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) before[q] = adapterCopy->RecvFramesReported[q];
    // The rebuild's steps up to its publication: every queue onto processor 1.
    MP_RSS_CPU_MAP* next = nullptr;
    UnderDataPathLocks([&] {
        next = MpRssNextCpuMap(adapterCopy);
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) MpRssAssignQueueCpu(adapterCopy, next, q, 1);
    });
    // Processor 2 is busy while two frames arrive for queue 2; then the call the interrupt asks
    // for runs there and serves queue 2 alone.
    Host().RunAt(DISPATCH_LEVEL, [&] {
        for (uint32_t i = 1; i <= 2; i++) EXPECT_TRUE(Partner().Send({UdpFrame(200, i, 1000, 2000, FlowIp(flows[2]))}));
        EXPECT_EQ(adapterCopy->RecvFramesReported[2], before[2]);  // its call waits for processor 2
        MPInterruptDpc(adapterCopy, adapterCopy, nullptr, nullptr);
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            EXPECT_EQ(adapterCopy->RecvFramesReported[q] - before[q], q == 2 ? 2u : 0u) << q;
        }
    }, 2, "interrupt DPC");
    UnderDataPathLocks([&] { MpRssPublishCpuMap(adapterCopy); });
    Advance(1000);
    for (ULONG q = 0; q < 4; q++) EXPECT_TRUE(adapterCopy->QueueInterruptEnabled[q]) << q;
}

// Descriptor lengths the controller should never report are dropped before any check reads
// the buffer; the next frame is fine.
TEST_F(ReceivePathTest, HostileDescriptorLengthsNeverReachOutsideTheBuffer)
{
    DataPathOptions options;
    options.BeforeRings = [](PMP_ADAPTER a) {
        a->RxExtra4 = 1;        // software tag strip
        a->KeepFrameCrc = 1;
    };
    adapterCopy = Start(options);
    adapterCopy->AcceptErrorFrames = 1;     // software FCS check
    LinkUp();
    // A row is a fixed length, or one past the room (or the buffer) of the descriptor the
    // frame will land in: buffers need not all have the same room.
    enum class Past { None, Room, Buffer };
    struct Row {
        ULONG Length;
        Past Over;
    };
    const Row rows[] = {{0, Past::None}, {3, Past::None},    {4, Past::None},      {15, Past::None},
                        {1, Past::Room}, {4, Past::Room}, {1, Past::Buffer}, {16383, Past::None}};
    uint32_t sequence = 0;
    for (const Row& row : rows) {
        const auto head = CONTAINING_RECORD(adapterCopy->RecvList[0].Flink, MP_RFD, Link);
        // The room a frame may fill: the buffer, cut to what is left of its allocation.
        ULONG room = head->BufferSize;
        if (head->SharedVa != nullptr && adapterCopy->RecvBufAllocSize != 0) {
            const ULONG used = static_cast<ULONG>(static_cast<const UCHAR*>(head->BufferVa) -
                                                  static_cast<const UCHAR*>(head->SharedVa));
            room = std::min(room, adapterCopy->RecvBufAllocSize - used);
        }
        const ULONG length = row.Over == Past::Room     ? room + row.Length
                             : row.Over == Past::Buffer ? ULONG(head->BufferSize) + row.Length
                                                        : row.Length;
        SCOPED_TRACE(length);
        MarkReceived();
        const ULONG errors = adapterCopy->RxLengthErrorCount;
        Dev().OverrideNextRxLength(static_cast<uint16_t>(length));
        ASSERT_TRUE(Partner().Send({UdpFrame(1514, sequence++)}));
        const auto good = UdpFrame(200, sequence++);
        ASSERT_TRUE(Partner().Send({good}));
        Advance(500);
        EXPECT_EQ(adapterCopy->RxLengthErrorCount, errors + 1);
        ASSERT_EQ(ReceivedData().size(), 1u);
        std::vector<uint8_t> withFcs = ReceivedData()[0];
        ASSERT_EQ(withFcs.size(), good.size() + 4);
        EXPECT_TRUE(std::equal(good.begin(), good.end(), withFcs.begin()));
    }
}

// A list returned twice, or one that is not ours, is counted and changes nothing.
TEST_F(ReceivePathTest, DoubleAndForeignReturnsAreCountedAndIgnored)
{
    DataPathOptions options;
    options.Knobs = [](host::DeviceKnobs& k) { k.Returns = host::DeviceKnobs::ReturnMode::Manual; };
    adapterCopy = Start(options);
    LinkUp();
    ASSERT_TRUE(Partner().Send({UdpFrame(100, 1)}));
    Advance(200);
    ASSERT_EQ(Host().Received().size(), 1u);
    PNET_BUFFER_LIST nbl = Host().Received()[0].List;
    Host().ReturnReceived(DeviceIndex());
    const ULONG waiting = adapterCopy->nWaitRecv[0];
    const LONG references = adapterCopy->RecvRefCount;

    Run([&] { MPReturnNetBufferLists(adapterCopy, nbl, 0); });
    EXPECT_EQ(adapterCopy->ReturnUnknownNbl, 1u);

    NET_BUFFER_LIST foreign{};
    foreign.SourceHandle = reinterpret_cast<NDIS_HANDLE>(0x1234);
    foreign.MiniportReserved[0] = reinterpret_cast<PVOID>(0xDEAD0000);   // never followed
    Run([&] { MPReturnNetBufferLists(adapterCopy, &foreign, NDIS_RETURN_FLAGS_DISPATCH_LEVEL); },
        DISPATCH_LEVEL);
    EXPECT_EQ(adapterCopy->ReturnForeignNbl, 1u);
    EXPECT_EQ(adapterCopy->ReturnUnknownNbl, 2u);
    EXPECT_EQ(adapterCopy->nWaitRecv[0], waiting);
    EXPECT_EQ(adapterCopy->RecvRefCount, references);

    // The ring keeps working with the same buffers.
    MarkReceived();
    const auto more = SendStream(adapterCopy->NumRxDesc[0] * 3, 1);
    EXPECT_EQ(ReceivedData().size(), more.size());
}

// The system-error event: counted in the diagnostic mode, else handed to the hang check; the
// acknowledgement the service routine withheld is written either way.
TEST_F(ReceivePathTest, SystemErrorIsAcknowledgedAndCountedOrHandedOver)
{
    adapterCopy = Start();
    LinkUp();
    adapterCopy->SysErrCountMode = 1;
    Dev().RaiseInterruptStatus(0x100);
    Advance(100);
    EXPECT_EQ(adapterCopy->SysErrCount, 1u);
    EXPECT_EQ(adapterCopy->SystemErrorPending, 0);
    EXPECT_EQ(Dev().PeekReg(0x3E, 2) & 0x100, 0u);
    adapterCopy->SysErrCountMode = 0;
    Dev().RaiseInterruptStatus(0x100);
    Advance(100);
    EXPECT_EQ(adapterCopy->SysErrCount, 1u);
    EXPECT_EQ(adapterCopy->SystemErrorPending, 1);
    EXPECT_EQ(Dev().PeekReg(0x3E, 2) & 0x100, 0u);
}

// Receive overflow: frames without an owned descriptor are lost, and reception resumes once
// descriptors are there again. On ChipType 7 the deferred call also rebuilds the rings.
TEST_F(ReceivePathTest, ReceiveOverflowRecovers)
{
    for (int chip : {46, 7}) {
        SCOPED_TRACE(chip);
        if (chip != 46) {
            TearDown();
            SetUp();
        }
        DataPathOptions options;
        options.Chip = chip;
        adapterCopy = Start(options);
        LinkUp();
        Dev().SetReceiveOverflow(true);
        for (uint32_t i = 0; i < 5; i++) Partner().Send({UdpFrame(100, i)});
        Advance(1000);
        EXPECT_EQ(Dev().Counters().RxNoDescriptor, 5u);
        Dev().SetReceiveOverflow(false);
        MarkReceived();
        const auto sent = SendStream(adapterCopy->NumRxDesc[0] * 2, 1);
        ExpectStreamIntact(sent);
        EXPECT_EQ(adapterCopy->RxOverflowRecovery, 0);
    }
}

}  // namespace
}  // namespace qxe::test
