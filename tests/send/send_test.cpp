// The send path end to end on the simulated controller: lists of every shape reach the wire
// intact and complete exactly once, the copy and scatter-gather choices, the queue choice, the
// gates, the wait queue, cancel, and the statuses lists complete with.

#include "send/send_fixture.h"

namespace qxe::test {
namespace {

struct Shape {
    const char* Name;
    size_t NetBuffers;
    std::vector<ULONG> Mdls;    // split of each NET_BUFFER (empty: one MDL)
    size_t Length;
};

TEST_F(SendTest, ListsOfEveryShapeReachTheWireAndCompleteOnce)
{
    const Shape shapes[] = {
        {"tiny", 1, {}, 20},
        {"one short of the minimum", 1, {}, 59},
        {"minimum", 1, {}, 60},
        {"full", 1, {}, 1514},
        {"three per list", 3, {}, 600},
        {"eight per list, tiny", 8, {}, 42},
        {"many MDLs", 2, {100, 1, 13, 400, 1000}, 1514},
        {"one byte MDLs", 1, std::vector<ULONG>(60, 1), 60},
        {"longer than the coalesce buffer", 1, {}, 9014},
    };
    // The newest chip (new descriptor layout), an older one (old layout) and a PCI part that
    // pads short frames with a descriptor of its own; at gigabit (copy) and 100 Mbit/s (mapped).
    for (int chip : {62, 9, 4}) {
        for (USHORT speed : {USHORT(1000), USHORT(100)}) {
            SCOPED_TRACE("chip " + std::to_string(chip) + " at " + std::to_string(speed));
            FreshHost();
            PMP_ADAPTER a = StartSending(chip, {}, speed);
            ASSERT_NE(a, nullptr);
            Dev().Partner().SetMaxFrameSize(70000);
            for (const auto& shape : shapes) {
                SCOPED_TRACE(shape.Name);
                Dev().Partner().ClearFrames();
                std::vector<std::vector<uint8_t>> frames;
                for (size_t i = 0; i < shape.NetBuffers; i++) frames.push_back(Frame(shape.Length, uint8_t(i * 31)));
                std::vector<ULONG> mdls = shape.Mdls;
                if (!mdls.empty()) {
                    ULONG sum = 0;
                    for (ULONG m : mdls) sum += m;
                    if (sum < shape.Length) mdls.push_back(ULONG(shape.Length - sum));
                }
                auto ids = Send({List(frames, mdls), List({Frame(shape.Length, 0x55)})});
                Complete(a);
                for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0) << id;
                auto wire = Dev().Partner().Frames();
                ASSERT_EQ(wire.size(), shape.NetBuffers + 1);
                for (size_t i = 0; i < shape.NetBuffers; i++) {
                    EXPECT_EQ(wire[i].Data, OnWire(frames[i])) << i;
                }
                EXPECT_EQ(wire.back().Data, OnWire(Frame(shape.Length, 0x55)));
                EXPECT_EQ(a->nBusySend, 0);
                EXPECT_EQ(a->TxDescInUse, 0u);
            }
            EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
        }
    }
}

TEST_F(SendTest, CopyOrScatterGatherByPolicyAndFragmentCount)
{
    // HwOption bit 0 clears the chip's low-power preference, which otherwise keeps every frame
    // mapped; elements are split only where the MDLs split.
    struct Case {
        const char* Name;
        Registry Reg;
        USHORT Speed;
        std::vector<ULONG> Mdls;
        size_t Length;
        bool Mapped;            // a mapping was asked for
        ULONG Descriptors;      // descriptors the frame used
    } cases[] = {
        {"gigabit copies", {{"HwOption", 1}}, 1000, {}, 1000, false, 1},
        {"gigabit copies a fragmented frame", {{"HwOption", 1}}, 1000, {300, 300}, 1000, false, 1},
        {"low-power preference maps", {}, 1000, {500}, 1000, true, 2},
        {"100 Mbit/s maps", {{"HwOption", 1}}, 100, {300, 300}, 1000, true, 3},
        {"no copy asked: mapped, one element sent as is", {{"HwOption", 1}, {"NoTxPktCopy", 1}}, 1000, {}, 1000,
         true, 1},
        {"no copy asked: several elements coalesced at gigabit", {{"HwOption", 1}, {"NoTxPktCopy", 1}}, 1000,
         {300, 300}, 1000, true, 1},
        {"a jumbo frame fits the raised coalesce buffer", {{"HwOption", 1}, {"*JumboPacket", 9014}, {"MTXCSZ", 2000}},
         1000, {}, 4000, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, c.Reg, c.Speed);
        ASSERT_NE(a, nullptr);
        Host().DeviceKnobsOf(Device()).SgElementSplit = 1u << 30;
        Dev().Partner().SetMaxFrameSize(10000);
        const uint32_t mappings = Host().CallCount("NdisMAllocateNetBufferSGList");
        const ULONG64 descriptors = Dev().Counters().TxDescriptors;
        std::vector<ULONG> mdls = c.Mdls;
        if (!mdls.empty()) {
            ULONG sum = 0;
            for (ULONG m : mdls) sum += m;
            mdls.push_back(ULONG(c.Length - sum));
        }
        auto ids = Send({List({Frame(c.Length, 3)}, mdls)});
        EXPECT_EQ(Host().CallCount("NdisMAllocateNetBufferSGList") - mappings, c.Mapped ? 1u : 0u);
        Complete(a);
        EXPECT_EQ(Dev().Counters().TxDescriptors - descriptors, c.Descriptors);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        const auto wire = Dev().Partner().Frames();
        ASSERT_EQ(wire.size(), 1u);
        EXPECT_EQ(wire[0].Data, Frame(c.Length, 3));
    }
}

TEST_F(SendTest, MoreElementsThanABlockMayUse)
{
    // An older chip with 16 descriptors per block, at 100 Mbit/s (mapped): one element too many
    // is coalesced into the block's buffer; a frame that does not fit the buffer either fails.
    for (size_t length : {size_t(1400), size_t(1800)}) {
        SCOPED_TRACE(length);
        FreshHost();
        PMP_ADAPTER a = StartSending(4, {}, 100);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->TxDescPerTcb, 16u);
        Host().DeviceKnobsOf(Device()).SgElementSplit = 1u << 30;
        Dev().Partner().SetMaxFrameSize(10000);
        std::vector<ULONG> mdls(16, 20);
        mdls.push_back(ULONG(length - 16 * 20));
        const ULONG64 descriptors = Dev().Counters().TxDescriptors;
        auto ids = Send({List({Frame(length, 8)}, mdls)});
        Complete(a);
        if (length <= a->TxCopyBufSize) {
            EXPECT_EQ(StatusOf(ids[0]), 0);
            EXPECT_EQ(Dev().Counters().TxDescriptors - descriptors, 1u);
            const auto wire = Dev().Partner().Frames();
            ASSERT_EQ(wire.size(), 1u);
            EXPECT_EQ(wire[0].Data, Frame(length, 8));
        } else {
            EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_RESOURCES)));
            EXPECT_TRUE(Dev().Partner().Frames().empty());
        }
        EXPECT_EQ(a->nBusySend, 0);
    }
}

// A running transmitter does not wait for the next doorbell: whatever descriptor it finds
// owned it reads whole there and then. Frames handed over while earlier ones are still being
// fetched must go out whole: each descriptor's words stored before it is owned, and on the chips
// that fill in reverse (33-38) a frame's first descriptor owned last.
TEST_F(SendTest, FramesHandedOverWhileTheEngineRunsGoOutWhole)
{
    for (int chip : {62, 9, 33}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        // 100 Mbit/s maps the fragments: one descriptor each.
        PMP_ADAPTER a = StartSending(chip, {{"*PriorityVLANTag", 1}}, 100);
        ASSERT_NE(a, nullptr);
        if (chip == 33) {
            // The transmit configuration of the link-up, which this fixture leaves out: reverse fill.
            Run([&] { HwWriteReg32(a, TCR, HwReadReg32(a, TCR) | 0x01); }, DISPATCH_LEVEL);
        }
        std::vector<std::vector<uint8_t>> sent;
        std::vector<bool> tagged;
        const ULONG64 descriptors = Dev().Counters().TxDescriptors;
        for (int i = 0; i < 30; i++) {
            sent.push_back(Frame(600, uint8_t(i * 13)));
            tagged.push_back(i % 3 == 1);
            host::SendSpec s = List({sent.back()}, {100, 200, 300});
            if (tagged.back()) {
                NDIS_NET_BUFFER_LIST_8021Q_INFO q;
                q.Value = nullptr;
                q.TagHeader.UserPriority = 5;
                s.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
            }
            Send({s});   // no time passes: the engine is still at the frames before
        }
        Complete(a);
        EXPECT_EQ(Dev().Counters().TxErrors, 0u);
        // Three fragments a frame; with reverse fill only the first descriptor is given back.
        EXPECT_GE(Dev().Counters().TxDescriptors - descriptors, chip == 33 ? 30u : 90u);
        const auto wire = Dev().Partner().Frames();
        ASSERT_EQ(wire.size(), sent.size());
        for (size_t i = 0; i < sent.size(); i++) {
            SCOPED_TRACE(i);
            std::vector<uint8_t> want = sent[i];
            if (tagged[i]) {
                const uint8_t tag[4] = {0x81, 0x00, 0xA0, 0x00};   // priority 5, no identifier
                want.insert(want.begin() + 12, tag, tag + 4);
            }
            EXPECT_EQ(wire[i].Data, want);
        }
    }
}

TEST_F(SendTest, ChainGoesToTheHighPriorityQueueByItsFirstList)
{
    auto tagged = [](std::vector<uint8_t> f, ULONG priority) {
        host::SendSpec s = List({std::move(f)});
        NDIS_NET_BUFFER_LIST_8021Q_INFO q;
        q.Value = nullptr;
        q.TagHeader.UserPriority = priority;
        s.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        return s;
    };
    struct Case {
        const char* Name;
        uint32_t HwOption;
        ULONG FirstPriority;
        bool Hpq;
    } cases[] = {
        {"priority 5 with routing", 0x01000000, 5, true},
        {"priority 3 with routing", 0x01000000, 3, false},
        {"priority 5 without routing", 0, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, {{"*PriorityVLANTag", 1}, {"HwOption", c.HwOption}});
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->HpqSendActive != 0, c.HwOption != 0);
        Dev().SetTransmitHeld(true);
        auto ids = Send({tagged(Frame(200, 1), c.FirstPriority), tagged(Frame(200, 2), 0)});
        EXPECT_EQ(a->nBusySendHPQ, c.Hpq ? 2 : 0);
        EXPECT_EQ(a->nBusySend, c.Hpq ? 0 : 2);
        Dev().SetTransmitHeld(false);
        Complete(a);
        for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0);
        ASSERT_EQ(Dev().Partner().Frames().size(), 2u);
        // Priority tagging puts the tag after the addresses when the word is not 0.
        const auto wire = Dev().Partner().Frames();
        const auto& first = wire[0].Data;
        const bool tag = c.FirstPriority != 0;
        EXPECT_EQ(first.size(), tag ? 204u : 200u);
        if (tag) {
            EXPECT_EQ(first[12], 0x81);
            EXPECT_EQ(first[13], 0x00);
            EXPECT_EQ(first[14] >> 5, int(c.FirstPriority));
        }
    }
}

TEST_F(SendTest, VlanTagWordsInNetworkOrder)
{
    PMP_ADAPTER a = StartSending(62, {{"*PriorityVLANTag", 3}, {"RegVlanid", 5}});
    ASSERT_NE(a, nullptr);
    host::SendSpec s = List({Frame(100, 1)});
    NDIS_NET_BUFFER_LIST_8021Q_INFO q;
    q.Value = nullptr;
    q.TagHeader.UserPriority = 3;
    q.TagHeader.VlanId = 77;    // the registry's identifier wins
    s.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
    USHORT word = 0;
    PNET_BUFFER_LIST nbl = Host().BuildSendChain({s});
    word = NICTxVlanTagWord(a, nbl);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    EXPECT_EQ(bytes[0], 0x60);
    EXPECT_EQ(bytes[1], 0x05);
    EXPECT_EQ(NICTxVlanTagWordFromNbl(nbl, 1), 0x0060);     // priority only
    EXPECT_EQ(NICTxVlanTagWordFromNbl(nbl, 2), 0x4D00);     // identifier 77 only
    Host().Send(Device(), nbl, DISPATCH_LEVEL);
    Complete(a);
    const auto wire = Dev().Partner().Frames();
    ASSERT_EQ(wire.size(), 1u);
    const auto& f = wire[0].Data;
    ASSERT_EQ(f.size(), 104u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 12, f.begin() + 16), (std::vector<uint8_t>{0x81, 0x00, 0x60, 0x05}));
}

TEST_F(SendTest, GatesRefuseTheWholeChain)
{
    struct Case {
        const char* Name;
        std::function<void(PMP_ADAPTER)> Arrange;
        NDIS_STATUS Status;
        unsigned MinNdis = 0;     // the gate exists from this build on
    } cases[] = {
        {"forced refusal", [](PMP_ADAPTER a) { a->ForceTxPktNotAccepted = 1; }, NDIS_STATUS_NOT_ACCEPTED},
        {"hardware-test mode", [](PMP_ADAPTER a) { a->HwTestMode = 1; }, NDIS_STATUS_NOT_ACCEPTED},
        {"pausing", [](PMP_ADAPTER a) { a->AdapterState = MP_ADAPTER_PAUSING; }, NDIS_STATUS_PAUSED},
        {"going to D3", [](PMP_ADAPTER a) { a->NextPowerState = NdisDeviceStateD3; }, NDIS_STATUS_LOW_POWER_STATE,
         0x630},
        {"device removed", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_REMOVE_IN_PROGRESS; }, NDIS_STATUS_NOT_ACCEPTED},
        {"overflow recovery", [](PMP_ADAPTER a) { a->RxOverflowRecovery = 1; }, NDIS_STATUS_NOT_ACCEPTED},
        {"transmitter stopped", [](PMP_ADAPTER a) { a->SendRecvStarted = 0; }, NDIS_STATUS_NOT_ACCEPTED},
        {"I/O error latched", [](PMP_ADAPTER a) { a->HwIoErrorLatched = 1; }, NDIS_STATUS_NOT_ACCEPTED},
        {"reset", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_RESET_IN_PROGRESS; }, NDIS_STATUS_RESET_IN_PROGRESS},
        {"no cable", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_NO_CABLE; }, NDIS_STATUS_MEDIA_DISCONNECTED},
        {"low power", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_LOW_POWER; }, NDIS_STATUS_LOW_POWER_STATE},
        {"hardware error", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_HARDWARE_ERROR; }, NDIS_STATUS_HARD_ERRORS},
        {"halting", [](PMP_ADAPTER a) { a->Flags |= fMP_ADAPTER_HALT_IN_PROGRESS; }, NDIS_STATUS_FAILURE},
    };
    for (const auto& c : cases) {
        if (!NdisAtLeast(c.MinNdis)) continue;
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62);
        ASSERT_NE(a, nullptr);
        Run([&] { c.Arrange(a); }, DISPATCH_LEVEL);
        for (KIRQL irql : {KIRQL(PASSIVE_LEVEL), KIRQL(DISPATCH_LEVEL)}) {
            auto ids = Send({List({Frame(100, 1)}), List({Frame(100, 2), Frame(100, 3)})}, irql);
            for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), int64_t(uint32_t(c.Status)));
        }
        EXPECT_TRUE(Dev().Partner().Frames().empty());
        a->HwTestMode = 0;
        a->HwIoErrorLatched = 0;
        a->Flags &= ~(fMP_ADAPTER_REMOVE_IN_PROGRESS | fMP_ADAPTER_RESET_IN_PROGRESS | fMP_ADAPTER_NO_CABLE |
                      fMP_ADAPTER_LOW_POWER | fMP_ADAPTER_HARDWARE_ERROR | fMP_ADAPTER_HALT_IN_PROGRESS);
        a->AdapterState = MP_ADAPTER_RUNNING;
        a->NextPowerState = NdisDeviceStateD0;
    }
}

TEST_F(SendTest, ChecksumRequestsAreRefusedWhileNoOffloadIsOffered)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    host::SendSpec s = List({Frame(100, 1)});
    NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO info;
    info.Value = nullptr;
    info.Transmit.IsIPv4 = 1;
    info.Transmit.TcpChecksum = 1;
    s.Info.push_back({TcpIpChecksumNetBufferListInfo, ULONG_PTR(info.Value)});
    auto ids = Send({s});
    EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_NOT_ACCEPTED)));
}

TEST_F(SendTest, LinkDetectionQueuesAndTheWaitLimitRefuses)
{
    PMP_ADAPTER a = StartSending(62, {{"MaxWaitSendQueueSize", 2}});
    ASSERT_NE(a, nullptr);
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    auto queued = Send({List({Frame(100, 1)}), List({Frame(100, 2), Frame(100, 3)})});
    EXPECT_EQ(a->nWaitSend, 2u);
    for (uint64_t id : queued) EXPECT_EQ(StatusOf(id), -1);
    // Equal to the limit: still accepted (queued).
    auto third = Send({List({Frame(100, 4)})});
    EXPECT_EQ(a->nWaitSend, 3u);
    EXPECT_EQ(StatusOf(third[0]), -1);
    // Above it: refused.
    auto refused = Send({List({Frame(100, 5)})});
    EXPECT_EQ(StatusOf(refused[0]), int64_t(uint32_t(NDIS_STATUS_RESOURCES)));

    // Link detection over: the next completion pass sends the waiting lists in order.
    a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
    Complete(a);
    Complete(a);
    for (uint64_t id : queued) EXPECT_EQ(StatusOf(id), 0);
    EXPECT_EQ(StatusOf(third[0]), 0);
    ASSERT_EQ(Dev().Partner().Frames().size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(Dev().Partner().Frames()[i].Data, Frame(100, uint8_t(i + 1)));
    EXPECT_EQ(a->nWaitSend, 0u);
}

TEST_F(SendTest, ListsWaitForControlBlocksAndResumeWhereTheyStopped)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->NumTcb, 32u);
    Dev().SetTransmitHeld(true);
    std::vector<host::SendSpec> lists;
    for (int i = 0; i < 30; i++) lists.push_back(List({Frame(80, uint8_t(i))}));
    auto first = Send(lists);
    EXPECT_EQ(a->nBusySend, 30);
    // Three NET_BUFFERs with two blocks free: two go, the list waits at the head.
    auto three = Send({List({Frame(90, 100), Frame(90, 101), Frame(90, 102)})});
    EXPECT_EQ(a->nBusySend, 32);
    EXPECT_EQ(a->nWaitSend, 1u);
    PNET_BUFFER_LIST waiting = a->SendWaitQueue.Head;
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(MP_NBL_PENDING(waiting), 3u);
    EXPECT_EQ(MP_NBL_NEXT_NB(waiting), NET_BUFFER_NEXT_NB(NET_BUFFER_NEXT_NB(NET_BUFFER_LIST_FIRST_NB(waiting))));
    // A later list queues behind it.
    auto later = Send({List({Frame(90, 103)})});
    EXPECT_EQ(a->nWaitSend, 2u);
    Dev().SetTransmitHeld(false);
    Complete(a);
    Complete(a);
    for (uint64_t id : first) EXPECT_EQ(StatusOf(id), 0);
    EXPECT_EQ(StatusOf(three[0]), 0);
    EXPECT_EQ(StatusOf(later[0]), 0);
    const auto wire = Dev().Partner().Frames();
    ASSERT_EQ(wire.size(), 34u);
    EXPECT_EQ(wire[30].Data, Frame(90, 100));
    EXPECT_EQ(wire[32].Data, Frame(90, 102));
    EXPECT_EQ(wire[33].Data, Frame(90, 103));
}

TEST_F(SendTest, CancelCompletesWaitingListsOfThatIdOnly)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    Dev().SetTransmitHeld(true);
    std::vector<host::SendSpec> fill;
    for (int i = 0; i < 31; i++) fill.push_back(List({Frame(80, uint8_t(i))}));
    auto busy = Send(fill);
    auto withId = [](host::SendSpec s, ULONG_PTR id) {
        s.Info.push_back({NetBufferListCancelId, id});
        return s;
    };
    // One NET_BUFFER goes out (the last block), two wait; then two more lists wait.
    auto partly = Send({withId(List({Frame(70, 1), Frame(70, 2), Frame(70, 3)}), 0xA)});
    auto other = Send({withId(List({Frame(70, 4)}), 0xB)});
    auto same = Send({withId(List({Frame(70, 5)}), 0xA)});
    EXPECT_EQ(a->nWaitSend, 3u);
    Host().CancelSends(Device(), PVOID(0xA), DISPATCH_LEVEL);
    EXPECT_EQ(StatusOf(same[0]), int64_t(uint32_t(NDIS_STATUS_SEND_ABORTED)));
    EXPECT_EQ(StatusOf(partly[0]), -1);     // its first NET_BUFFER is still in a block
    EXPECT_EQ(StatusOf(other[0]), -1);
    EXPECT_EQ(a->nWaitSend, 1u);
    Dev().SetTransmitHeld(false);
    Complete(a);
    Complete(a);
    EXPECT_EQ(StatusOf(partly[0]), int64_t(uint32_t(NDIS_STATUS_SEND_ABORTED)));
    EXPECT_EQ(StatusOf(other[0]), 0);
    for (uint64_t id : busy) EXPECT_EQ(StatusOf(id), 0);
    EXPECT_EQ(Dev().Partner().Frames().size(), 33u);   // 31, the one block's, and list B
}

TEST_F(SendTest, FailedMappingsAndCopiesCompleteWithResources)
{
    struct Case {
        const char* Name;
        USHORT Speed;
        bool FailSg;
        bool FailMdlMapping;
    } cases[] = {{"mapping refused", 100, true, false}, {"copy cannot map the data", 1000, false, true}};
    // HwOption bit 0: gigabit frames are copied on this chip.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, {{"HwOption", 1}}, c.Speed);
        ASSERT_NE(a, nullptr);
        if (c.FailSg) Host().DeviceKnobsOf(Device()).SgMode = host::DeviceKnobs::SgDelivery::Fail;
        host::SendSpec s = List({Frame(300, 1), Frame(300, 2)});
        s.NetBuffers[0].Unmapped = c.FailMdlMapping;
        s.NetBuffers[0].FailMapping = c.FailMdlMapping;
        auto ids = Send({s, List({Frame(300, 3)})});
        Complete(a);
        EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_RESOURCES)));
        EXPECT_EQ(StatusOf(ids[1]), c.FailSg ? int64_t(uint32_t(NDIS_STATUS_RESOURCES)) : 0);
        EXPECT_EQ(a->nBusySend, 0);
    }
}

TEST_F(SendTest, SentFramesAreCountedByTheirDestination)
{
    // A copied frame takes its class from the copy; a mapped one has it read at completion from
    // its first six bytes, in the current MDL or across the MDLs that hold them. Without
    // HwOption bit 0 this chip maps every frame, with it gigabit frames are copied. A frame of
    // user priority 5 goes to the high-priority queue (HwOption bit 24 with priority tagging),
    // whose completion counts it once: copied by the callback on ChipType 62, mapped on 14.
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const uint8_t kAllOnesButLast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    static const uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    static const uint8_t kStation[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    enum { Directed, Multicast, Broadcast, Nothing };
    const Registry kHpq = {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}};
    struct Case {
        const char* Name;
        const uint8_t* Destination;
        Registry Reg;
        ULONG DataOffset;
        std::vector<ULONG> Mdls;    // all but the last MDL, the bytes before the data included
        bool Unmapped;
        bool FailMapping;
        int Counted;
        UCHAR Priority = 0;
        int Chip = 62;
    } cases[] = {
        {"mapped broadcast in one MDL", kBroadcast, {}, 0, {}, false, false, Broadcast},
        {"mapped directed", kStation, {}, 0, {}, false, false, Directed},
        {"all ones but the last byte is a group", kAllOnesButLast, {}, 0, {}, false, false, Multicast},
        {"address ends where the current MDL ends", kBroadcast, {}, 10, {16}, false, false, Broadcast},
        {"address one byte past the current MDL", kBroadcast, {}, 10, {15}, false, false, Broadcast},
        {"data starts in the second MDL", kGroup, {}, 20, {8}, false, false, Multicast},
        {"unmapped MDL mapped for the read", kBroadcast, {}, 0, {}, true, false, Broadcast},
        {"a read that cannot map counts nothing", kBroadcast, {}, 0, {}, true, true, Nothing},
        {"copied frame", kGroup, {{"HwOption", 1}}, 0, {}, false, false, Multicast},
        {"high-priority queue, copied", kBroadcast, kHpq, 0, {}, false, false, Broadcast, 5},
        {"high-priority queue, mapped", kGroup, kHpq, 0, {}, false, false, Multicast, 5, 14},
    };
    const NDIS_OID oids[3][2] = {{OID_GEN_DIRECTED_FRAMES_XMIT, OID_GEN_DIRECTED_BYTES_XMIT},
                                 {OID_GEN_MULTICAST_FRAMES_XMIT, OID_GEN_MULTICAST_BYTES_XMIT},
                                 {OID_GEN_BROADCAST_FRAMES_XMIT, OID_GEN_BROADCAST_BYTES_XMIT}};
    auto counters = [&] {
        std::array<uint64_t, 6> values{};
        for (int k = Directed; k <= Broadcast; k++) {
            for (int field = 0; field < 2; field++) {
                auto r = Host().Query(Device(), oids[k][field], 8);
                EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
                std::memcpy(&values[2 * k + field], r.Data.data(), sizeof(uint64_t));
            }
        }
        return values;
    };
    // One adapter per chip and registry: the cases add to its counters in turn.
    PMP_ADAPTER a = nullptr;
    const Case* started = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (started == nullptr || started->Reg != c.Reg || started->Chip != c.Chip) {
            FreshHost();
            a = StartSending(c.Chip, c.Reg);
            ASSERT_NE(a, nullptr);
            started = &c;
        }
        const auto before = counters();
        host::SendSpec s = List({Frame(100, 5, c.Destination)}, c.Mdls);
        s.NetBuffers[0].DataOffset = c.DataOffset;
        s.NetBuffers[0].Unmapped = c.Unmapped;
        s.NetBuffers[0].FailMapping = c.FailMapping;
        if (c.Priority != 0) {
            NDIS_NET_BUFFER_LIST_8021Q_INFO q;
            q.Value = nullptr;
            q.TagHeader.UserPriority = c.Priority;
            s.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        }
        Dev().ClearTakenTxDescriptors();
        auto ids = Send({s});
        Complete(a);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        const auto taken = Dev().TakenTxDescriptors();
        ASSERT_FALSE(taken.empty());
        EXPECT_EQ(taken.front().Hpq, c.Priority != 0);
        const auto after = counters();
        for (int k = Directed; k <= Broadcast; k++) {
            EXPECT_EQ(after[2 * k] - before[2 * k], k == c.Counted ? 1u : 0u) << "frames of class " << k;
            EXPECT_EQ(after[2 * k + 1] - before[2 * k + 1], k == c.Counted ? 100u : 0u) << "bytes of class " << k;
        }
    }
}

TEST_F(SendTest, FlushAbortsSendsInFlight)
{
    PMP_ADAPTER a = StartSending(62);
    ASSERT_NE(a, nullptr);
    Dev().SetTransmitHeld(true);
    auto ids = Send({List({Frame(100, 1)}), List({Frame(100, 2), Frame(100, 3)})});
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    auto queued = Send({List({Frame(100, 4)})});
    a->Flags |= fMP_ADAPTER_NO_CABLE;
    Run([&] {
        NdisDprAcquireSpinLock(&a->SendLock);
        MpFreeSendNetBufferLists(a, TRUE);
        MpHandleSendInterrupt(a, TRUE);
        NdisDprReleaseSpinLock(&a->SendLock);
    }, DISPATCH_LEVEL);
    EXPECT_EQ(StatusOf(queued[0]), int64_t(uint32_t(NDIS_STATUS_MEDIA_DISCONNECTED)));
    for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), int64_t(uint32_t(NDIS_STATUS_SEND_ABORTED)));
    EXPECT_EQ(a->nBusySend, 0);
    // The ring still holds their descriptors: the controller is reset before transmission
    // restarts (halt does it here), so the transmitter stays held.
}

// A flush releases the aborted blocks in ring order, also one whose mapping is still on its
// way: the lists behind it complete at once, its own list once the late mapping came and went
// back.
TEST_F(SendTest, FlushReleasesBlocksBehindASlowMapping)
{
    PMP_ADAPTER a = StartSending(62, {}, 100);
    ASSERT_NE(a, nullptr);
    Dev().SetTransmitHeld(true);
    host::DeviceKnobs& knobs = Host().DeviceKnobsOf(Device());
    knobs.SgDeferredProcessor = 1;
    int requests = 0;
    // The first mapping comes from a DPC of processor 1, which runs only when that processor's
    // IRQL drops; the others come at once.
    knobs.SgRequested = [&](PNET_BUFFER) {
        knobs.SgMode = requests++ == 0 ? host::DeviceKnobs::SgDelivery::Deferred
                                       : host::DeviceKnobs::SgDelivery::Immediate;
    };
    const int64_t aborted = int64_t(uint32_t(NDIS_STATUS_SEND_ABORTED));
    Host().RunAt(DISPATCH_LEVEL, [&] {
        PNET_BUFFER_LIST chain =
            Host().BuildSendChain({List({Frame(300, 1)}), List({Frame(300, 2)}), List({Frame(300, 3), Frame(300, 4)})});
        Host().Send(Device(), chain, DISPATCH_LEVEL, 0, 2);
        EXPECT_EQ(a->nSgPending, 1);
        NdisDprAcquireSpinLock(&a->SendLock);
        MpFreeSendNetBufferLists(a, TRUE);
        MpHandleSendInterrupt(a, TRUE);
        NdisDprReleaseSpinLock(&a->SendLock);
        EXPECT_EQ(a->nBusySend, 0);
        EXPECT_EQ(StatusOf(1), -1);     // a list may not complete while its mapping is out
        EXPECT_EQ(StatusOf(2), aborted);
        EXPECT_EQ(StatusOf(3), aborted);
    }, 1, "flush");
    Host().RunToIdle();
    EXPECT_EQ(a->nSgPending, 0);
    EXPECT_EQ(StatusOf(1), aborted);
    EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
    EXPECT_TRUE(Dev().Partner().Frames().empty());
    knobs.SgRequested = nullptr;
}

// A list resumed from the wait queue stays there, at its first NET_BUFFER without a block,
// while the send lock is dropped: a flush then takes it with the NET_BUFFERs left, and nothing
// of it is mapped or queued again afterwards.
TEST_F(SendTest, FlushDuringAResumeTakesTheResumedList)
{
    PMP_ADAPTER a = StartSending(62, {}, 100);
    ASSERT_NE(a, nullptr);
    const uint32_t blocks = a->NumTcb;
    Dev().SetTransmitHeld(true);
    host::DeviceKnobs& knobs = Host().DeviceKnobsOf(Device());
    uint32_t requests = 0;
    // The first two mappings are refused, which frees two blocks for the resume; its first
    // mapping meets a flush from processor 1.
    knobs.SgRequested = [&](PNET_BUFFER) {
        requests++;
        knobs.SgMode = requests <= 2 ? host::DeviceKnobs::SgDelivery::Fail : host::DeviceKnobs::SgDelivery::Immediate;
        if (requests == blocks + 1) {
            Host().RunAt(DISPATCH_LEVEL, [&] {
                NdisDprAcquireSpinLock(&a->SendLock);
                MpFreeSendNetBufferLists(a, TRUE);
                NdisDprReleaseSpinLock(&a->SendLock);
            }, 1, "flush");
        }
    };
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < blocks + 2; i++) frames.push_back(Frame(100, uint8_t(i)));
    auto ids = Send({List(frames)});
    EXPECT_EQ(a->nBusySend, LONG(blocks));
    EXPECT_EQ(a->nWaitSend, 1u);
    Complete(a);
    EXPECT_EQ(requests, blocks + 1);
    EXPECT_EQ(a->nWaitSend, 0u);
    EXPECT_EQ(a->SendWaitQueue.Head, nullptr);
    EXPECT_EQ(StatusOf(ids[0]), -1);    // its blocks are still out
    Complete(a);
    EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_SEND_ABORTED)));
    EXPECT_EQ(a->nBusySend, 0);
    EXPECT_EQ(requests, blocks + 1);    // the last NET_BUFFER was never mapped
    EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
    knobs.SgRequested = nullptr;
}

// A descriptor carries at most 65535 bytes: a longer element goes out in several descriptors,
// or, where a block may not take that many and the frame does not fit the coalesce buffer, the
// NET_BUFFER fails.
TEST_F(SendTest, ElementsLongerThanADescriptorCarries)
{
    struct Case {
        const char* Name;
        int Chip;
        std::vector<ULONG> Mdls;    // the last takes the rest
        size_t Length;
        bool Sent;
        ULONG Descriptors;
    } cases[] = {
        {"just fits one descriptor", 62, {}, 65535, true, 1},
        {"64 KiB", 62, {}, 65536, true, 2},
        {"64 KiB after a header", 62, {54}, 54 + 65536, true, 3},
        {"longer still", 62, {}, 140000, true, 3},
        {"one descriptor too many for the block", 4, std::vector<ULONG>(15, 20), 15 * 20 + 65536, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(c.Chip, {}, 100);
        ASSERT_NE(a, nullptr);
        Host().DeviceKnobsOf(Device()).SgElementSplit = 1u << 31;
        Dev().Partner().SetMaxFrameSize(200000);
        std::vector<ULONG> mdls = c.Mdls;
        if (!mdls.empty()) {
            ULONG sum = 0;
            for (ULONG m : mdls) sum += m;
            mdls.push_back(ULONG(c.Length - sum));
        }
        const ULONG64 descriptors = Dev().Counters().TxDescriptors;
        auto ids = Send({List({Frame(c.Length, 5)}, mdls)});
        Complete(a);
        EXPECT_EQ(Dev().Counters().TxDescriptors - descriptors, c.Descriptors);
        const auto wire = Dev().Partner().Frames();
        if (c.Sent) {
            EXPECT_EQ(StatusOf(ids[0]), 0);
            ASSERT_EQ(wire.size(), 1u);
            EXPECT_EQ(wire[0].Data, Frame(c.Length, 5));
        } else {
            EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_RESOURCES)));
            EXPECT_TRUE(wire.empty());
        }
        EXPECT_EQ(a->nBusySend, 0);
    }
}

TEST_F(SendTest, MappedElementsBeforeTheDataGiveNoDescriptor)
{
    // Elements of 8 bytes (buffers are 16-byte aligned): the bytes before the data offset end
    // on an element boundary, or inside an element, whose rest is the first descriptor.
    struct Case {
        ULONG DataOffset;
        ULONG Descriptors;
    } cases[] = {{8, 8}, {16, 8}, {12, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DataOffset);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, {}, 100);     // mapped at 100 Mbit/s
        ASSERT_NE(a, nullptr);
        Host().DeviceKnobsOf(Device()).SgElementSplit = 8;
        host::SendSpec s = List({Frame(64, 9)});
        s.NetBuffers[0].DataOffset = c.DataOffset;
        const ULONG64 descriptors = Dev().Counters().TxDescriptors;
        auto ids = Send({s});
        Complete(a);
        EXPECT_EQ(Dev().Counters().TxDescriptors - descriptors, c.Descriptors);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        const auto wire = Dev().Partner().Frames();
        ASSERT_EQ(wire.size(), 1u);
        EXPECT_EQ(wire[0].Data, Frame(64, 9));
    }
}

TEST_F(SendTest, DelayedPollingRingsEveryNthAndLast)
{
    PMP_ADAPTER a = StartSending(62, {{"UseDelayTxPolling", 1}, {"DelayTxPollingDivider", 3}});
    ASSERT_NE(a, nullptr);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 7; i++) frames.push_back(Frame(200, uint8_t(i)));
    const ULONG64 polls = Dev().Counters().TxPolls;
    auto ids = Send({List(frames)});
    // Doorbells after the 1st, 4th and 7th NET_BUFFER, each written twice.
    EXPECT_EQ(Dev().Counters().TxPolls - polls, 6u);
    Complete(a);
    EXPECT_EQ(StatusOf(ids[0]), 0);
    EXPECT_EQ(Dev().Partner().Frames().size(), 7u);
}

}  // namespace
}  // namespace qxe::test
