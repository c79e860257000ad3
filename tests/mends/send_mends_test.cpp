// Send-path mends seen from the wire and the completions: a copy that comes up short is a
// failure (never stale bytes on the wire), a list that completes inside its own mapping call
// is not touched afterwards, the destination class is read across split headers, and a list
// without a NET_BUFFER completes once on every queue path.

#include "offload/offload_reference.h"
#include "send/send_fixture.h"

namespace qxe::test {
namespace {

constexpr uint32_t kResources = 0xC000009A;
constexpr uint32_t kInvalidPacket = 0xC001000F;

class SendMendsTest : public SendTest {
protected:
    // Sends one list whose MDL chain ends `missing` bytes before the NET_BUFFER's data does.
    uint64_t SendShortChain(const host::SendSpec& spec, ULONG missing)
    {
        PNET_BUFFER_LIST chain = Host().BuildSendChain({spec});
        PMDL last = NET_BUFFER_FIRST_MDL(NET_BUFFER_LIST_FIRST_NB(chain));
        while (last->Next != nullptr) last = last->Next;
        last->ByteCount -= missing;
        const uint64_t id = ++nextId_;
        Host().Send(Device(), chain, DISPATCH_LEVEL);
        return id;
    }

    uint64_t Counter(uint32_t oid)
    {
        auto r = Host().Query(Device(), oid, 8);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        uint64_t v = 0;
        std::memcpy(&v, r.Data.data(), std::min<size_t>(8, r.Data.size()));
        return v;
    }
};

// A copy that comes up short fails the NET_BUFFER: nothing goes out, neither what the coalesce
// buffer held before nor a cut frame. Both copies: the send routine's (gigabit frames are copied
// before any mapping; HwOption bit 0 lifts the chip's low-power preference) and the
// scatter-gather callback's fallback for a frame in more pieces than a block takes (at 100
// Mbit/s nothing is copied before the mapping). A chain that ends before the data does leaves
// the copy short. NDIS maps no such chain, so for the callback the chain is cut after its
// mapping and made whole again as the mapping goes back: a list changed under the driver, which
// no protocol may do, and the only way the callback's copy can come up short.
TEST_F(SendMendsTest, ShortCopyFailsAndSendsNothing)
{
    struct Case {
        const char* Name;
        USHORT Speed;
        size_t Pieces;    // MDLs of 10 bytes in front of the last (which holds the rest)
        bool CutAfterMapping;
    } cases[] = {{"the send routine's copy", 1000, 0, false}, {"the callback's copy", 100, 70, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, {{"HwOption", 1}}, c.Speed);
        ASSERT_NE(a, nullptr);
        const std::vector<ULONG> pieces(c.Pieces, 10);
        // Every coalesce buffer holds an earlier frame's bytes: what a short copy would resend.
        for (ULONG i = 0; i <= a->NumTcb; ++i) {
            Send({List({Frame(1000, 1)}, pieces)});
            Complete(a);
        }
        const size_t before = Dev().Partner().Frames().size();
        ASSERT_EQ(before, a->NumTcb + 1);

        uint64_t id;
        if (c.CutAfterMapping) {
            host::DeviceKnobs& knobs = Host().DeviceKnobsOf(Device());
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
            knobs.SgDeferredDelayUs = 100;
            PNET_BUFFER_LIST chain = Host().BuildSendChain({List({Frame(1000, 5)}, pieces)});
            id = ++nextId_;
            Host().Send(Device(), chain, DISPATCH_LEVEL);
            ASSERT_EQ(a->nSgPending, 1);
            PMDL last = NET_BUFFER_FIRST_MDL(NET_BUFFER_LIST_FIRST_NB(chain));
            while (last->Next != nullptr) last = last->Next;
            last->ByteCount -= 10;
            knobs.SgFreed = [last](PNET_BUFFER) { last->ByteCount += 10; };
            Host().AdvanceTime(100);
            Host().RunToIdle();
            EXPECT_EQ(a->nSgPending, 0);
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        } else {
            id = SendShortChain(List({Frame(1000, 5)}), 10);
        }
        Complete(a);
        Host().DeviceKnobsOf(Device()).SgFreed = nullptr;
        EXPECT_EQ(StatusOf(id), int64_t(kResources));
        EXPECT_EQ(Dev().Partner().Frames().size(), before);
        EXPECT_EQ(a->nBusySend, 0);

        // The block is free again and the next frame goes out whole.
        const auto ids = Send({List({Frame(1000, 9)}, pieces)});
        Complete(a);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        ASSERT_EQ(Dev().Partner().Frames().size(), before + 1);
        EXPECT_EQ(Dev().Partner().Frames().back().Data, Frame(1000, 9));
    }
}

// Large send version 2 keeps the TCP header offset in seven bits: an offset of 128 or more is
// refused, never cut to its low bits.
TEST_F(SendMendsTest, LargeSendOffsetBeyondItsFieldIsRefused)
{
    PMP_ADAPTER a = StartSending(62, {{"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1}});
    ASSERT_NE(a, nullptr);
    const auto& send = offload::kScapyLargeSends[1];
    for (const ULONG offset : {128u, 130u, 255u}) {
        SCOPED_TRACE(offset);
        Dev().Partner().ClearFrames();
        host::SendSpec s = List({send.Frame});
        s.Info.push_back({TcpLargeSendNetBufferListInfo, offload::LargeSendRequest(send.Mss, offset, true, send.Ipv6)});
        auto ids = Send({s});
        Complete(a);
        EXPECT_NE(StatusOf(ids[0]), -1);
        EXPECT_NE(StatusOf(ids[0]), 0);
        EXPECT_TRUE(Dev().Partner().Frames().empty());
    }
    // The request with the header where it is goes out.
    host::SendSpec s = List({send.Frame});
    s.Info.push_back({TcpLargeSendNetBufferListInfo,
                      offload::LargeSendRequest(send.Mss, ULONG(send.TcpOffset), true, send.Ipv6)});
    auto ids = Send({s});
    Complete(a);
    EXPECT_EQ(StatusOf(ids[0]), 0);
    EXPECT_FALSE(Dev().Partner().Frames().empty());
}

// A list whose only NET_BUFFER fails inside the mapping call is completed there, before the
// call returns; the send path must not read the list (or its NET_BUFFER) after handing it over.
TEST_F(SendMendsTest, ListCompletedInsideItsMappingCall)
{
    PMP_ADAPTER a = StartSending(62, {{"HwOption", 1}}, 100);
    ASSERT_NE(a, nullptr);
    std::vector<ULONG> pieces(70, 10);
    pieces.push_back(300);
    // More pieces than a block may use: copied inside the mapping call, where the copy cannot
    // map the data and the list fails.
    for (int round = 0; round < 4; ++round) {
        host::SendSpec s = List({Frame(1000, uint8_t(round))}, pieces);
        s.NetBuffers[0].Unmapped = true;
        s.NetBuffers[0].FailMapping = true;
        auto ids = Send({s});
        EXPECT_EQ(StatusOf(ids[0]), int64_t(kResources)) << "completed before the send call returned";
    }
    Complete(a);
    EXPECT_EQ(a->nBusySend, 0);
    EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
}

// Mapped frames are classed at completion from their destination address, which may be split
// over several MDLs.
TEST_F(SendMendsTest, DestinationClassAcrossSplitHeaders)
{
    PMP_ADAPTER a = StartSending(62, {{"HwOption", 1}}, 100);
    ASSERT_NE(a, nullptr);
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const uint8_t directed[6] = {0x00, 0x1D, 0x2F, 0x00, 0x00, 0x01};
    Send({List({Frame(200, 1, broadcast)}, {3, 197}), List({Frame(200, 2, broadcast)}, {1, 1, 1, 1, 1, 195}),
          List({Frame(200, 3, multicast)}, {1, 199}), List({Frame(200, 4, directed)}, {5, 195})});
    Complete(a);
    ASSERT_EQ(Dev().Partner().Frames().size(), 4u);
    EXPECT_EQ(Counter(0x00020206), 2u);     // broadcast frames sent
    EXPECT_EQ(Counter(0x00020204), 1u);     // multicast frames sent
    EXPECT_EQ(Counter(0x00020202), 1u);     // directed frames sent
    EXPECT_EQ(Counter(0x00020205), 400u);   // broadcast bytes sent
}

// A list without a NET_BUFFER is answered once, whether it is sent at once, has to wait
// behind another list or arrives while link detection queues everything.
TEST_F(SendMendsTest, ListWithoutNetBufferCompletesOnceOnEveryPath)
{
    PMP_ADAPTER a = StartSending(62, {{"HwOption", 1}}, 1000);
    ASSERT_NE(a, nullptr);
    // At once.
    auto ids = Send({host::SendSpec{}});
    EXPECT_EQ(StatusOf(ids[0]), int64_t(kInvalidPacket));

    // Behind a list that waits for control blocks.
    Dev().SetTransmitHeld(true);
    std::vector<host::SendSpec> many;
    for (ULONG i = 0; i < a->NumTcb + 1; ++i) many.push_back(List({Frame(100, uint8_t(i))}));
    many.push_back(host::SendSpec{});
    ids = Send(many);
    Dev().SetTransmitHeld(false);
    for (int i = 0; i < 4; ++i) Complete(a);
    EXPECT_EQ(StatusOf(ids.back()), int64_t(kInvalidPacket));

    // During link detection.
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    ids = Send({host::SendSpec{}, List({Frame(100, 7)})});
    a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
    Complete(a);
    Complete(a);
    EXPECT_EQ(StatusOf(ids[1]), 0);
    EXPECT_EQ(StatusOf(ids[0]), int64_t(kInvalidPacket));
    EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
}

// A completion pass drops SendLock to free each mapping while the lists it has taken out of
// their blocks are not yet back with NDIS. A pause on another processor that takes SendLock
// then must still find something to wait for: if busy blocks and lists being completed both
// read zero, it would complete the pause with those lists outstanding.
TEST_F(SendMendsTest, PauseSeesListsACompletionPassStillHolds)
{
    PMP_ADAPTER a = StartSending(62, {}, 100);
    ASSERT_NE(a, nullptr);
    host::DeviceKnobs& knobs = Host().DeviceKnobsOf(Device());
    int windows = 0;
    int unseen = 0;
    knobs.SgFreed = [&](PNET_BUFFER) {
        if (Host().SendsOutstanding(Device()) == 0) return;
        ++windows;
        if (a->nBusySend + a->nBusySendHPQ + a->nSendCompleting == 0) ++unseen;
    };
    Send({List({Frame(300, 1)}), List({Frame(300, 2)}), List({Frame(300, 3)})});
    Complete(a);
    knobs.SgFreed = nullptr;
    EXPECT_GT(windows, 0);
    EXPECT_EQ(unseen, 0);
    EXPECT_EQ(Host().SendsOutstanding(Device()), 0u);
}

}  // namespace
}  // namespace qxe::test
