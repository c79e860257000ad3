// Large sends the driver segments itself, seen from the controller's side: every descriptor the
// transmit engine took for them (header slot, payload slice, the pad of a short segment, the
// frame bits, the tag word), and the pads counted against the descriptors a block may use.

#include "offload/offload_reference.h"
#include "receive/frame_builder.h"
#include "send/send_fixture.h"
#include "send/taken_descriptors.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ChipType 40 segments in software the large sends whose last segment is 1-5 bytes and the
// version-2 IPv4 ones with options, and pads short frames with a descriptor of its own.
constexpr int kPadChip = 40;

const std::vector<std::pair<const char*, uint32_t>> kLargeSendsOn = {
    {"*TCPChecksumOffloadIPv4", 3}, {"*LsoV1IPv4", 1}, {"*LsoV2IPv4", 1}};

class SwLsoDescriptorsTest : public SendTest {
protected:
    // A TCP/IPv4 large send: Ethernet, a 20-byte IPv4 header, a TCP header of 20 + options
    // bytes, then the payload.
    static Bytes LargeSend(size_t payload, size_t options = 0)
    {
        Bytes f = frames::Build({false, frames::L4::Tcp, payload + options});
        f[46] = static_cast<uint8_t>(((20 + options) / 4) << 4);
        return f;
    }

    static host::SendSpec LargeSendList(Bytes frame, uint32_t mss, bool v2)
    {
        host::SendSpec s = List({std::move(frame)});
        s.Info.push_back({TcpLargeSendNetBufferListInfo, offload::LargeSendRequest(mss, 34, v2, false)});
        return s;
    }

    // The block whose header buffer the first descriptor points into.
    static PMP_TCB BlockOf(PMP_ADAPTER a, uint64_t headerPa)
    {
        auto* tcbs = static_cast<PMP_TCB>(a->TcbMem);
        for (ULONG i = 0; i < a->NumTcb; i++) {
            if (static_cast<uint64_t>(tcbs[i].SwLsoHeaderPa.QuadPart) == headerPa) return &tcbs[i];
        }
        return nullptr;
    }
};

// Descriptor words: bit 31 owned, 30 ring end, 29 first and 28 last fragment, the length below;
// a block's header slots are 256 bytes apart, its payload slices follow the headers in the
// copy of the frame, and the pad fills the last frame to 60 bytes.
TEST_F(SwLsoDescriptorsTest, EachSegmentIsAHeaderAndPayloadPairAndAShortOneIsPadded)
{
    struct Row {
        const char* Name;
        size_t Payload, Options;
        bool V2;
        bool Tagged;
        WriteLines Expected;
        bool Wrap = false;   // the ring's last three slots are the next ones to fill
        uint32_t Mss = 1000;
        size_t Frames = 3;
    } rows[] = {
        {"version 1, last segment of 3 bytes: 57-byte frame padded by 3", 2003, 0, false, false,
         {"NPQ +0 0xa0000036 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x36",
          "NPQ +2 0xa0000036 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x41e",
          "NPQ +4 0xa0000036 0x00000000 hdr+0x200",
          "NPQ +5 0x80000003 0x00000000 buf+0x806",
          "NPQ +6 0x90000003 0x00000000 pad+0x0"}},
        {"version 2, last segment of 5 bytes: 59-byte frame padded by 1", 2005, 0, true, false,
         {"NPQ +0 0xa0000036 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x36",
          "NPQ +2 0xa0000036 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x41e",
          "NPQ +4 0xa0000036 0x00000000 hdr+0x200",
          "NPQ +5 0x80000005 0x00000000 buf+0x806",
          "NPQ +6 0x90000001 0x00000000 pad+0x0"}},
        {"version 2 with TCP options: a 69-byte last frame needs no pad", 2003, 12, true, false,
         {"NPQ +0 0xa0000042 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x42",
          "NPQ +2 0xa0000042 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x42a",
          "NPQ +4 0xa0000042 0x00000000 hdr+0x200",
          "NPQ +5 0x90000003 0x00000000 buf+0x812"}},
        // Four bytes of TCP options (58 bytes of headers): a last segment of 2 bytes makes a
        // frame of exactly 60, which needs no pad; one of 1 byte a frame of 59, padded by 1.
        {"version 2, last frame of exactly 60 bytes: no pad", 2002, 4, true, false,
         {"NPQ +0 0xa000003a 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x3a",
          "NPQ +2 0xa000003a 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x422",
          "NPQ +4 0xa000003a 0x00000000 hdr+0x200",
          "NPQ +5 0x90000002 0x00000000 buf+0x80a"}},
        {"version 2, last frame of 59 bytes: padded by 1", 2001, 4, true, false,
         {"NPQ +0 0xa000003a 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x3a",
          "NPQ +2 0xa000003a 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x422",
          "NPQ +4 0xa000003a 0x00000000 hdr+0x200",
          "NPQ +5 0x80000001 0x00000000 buf+0x80a",
          "NPQ +6 0x90000001 0x00000000 pad+0x0"}},
        // The segments from the ring's third-last slot on: the ring-end bit on the last slot
        // (the second header), the next descriptor in slot 0.
        {"wrapping the ring: the ring end on the third descriptor", 2003, 0, false, false,
         {"NPQ +0 0xa0000036 0x00000000 hdr+0x0",
          "NPQ +1 0x900003e8 0x00000000 buf+0x36",
          "NPQ +2 0xe0000036 0x00000000 hdr+0x100",
          "NPQ +3 0x900003e8 0x00000000 buf+0x41e",
          "NPQ +4 0xa0000036 0x00000000 hdr+0x200",
          "NPQ +5 0x80000003 0x00000000 buf+0x806",
          "NPQ +6 0x90000003 0x00000000 pad+0x0"}, true},
        // Priority 3, identifier 5 from the registry: tag bytes 0x60 0x05, bit 17 inserts it.
        {"tagged: every descriptor carries the tag word", 2003, 0, false, true,
         {"NPQ +0 0xa0000036 0x00020560 hdr+0x0",
          "NPQ +1 0x900003e8 0x00020560 buf+0x36",
          "NPQ +2 0xa0000036 0x00020560 hdr+0x100",
          "NPQ +3 0x900003e8 0x00020560 buf+0x41e",
          "NPQ +4 0xa0000036 0x00020560 hdr+0x200",
          "NPQ +5 0x80000003 0x00020560 buf+0x806",
          "NPQ +6 0x90000003 0x00020560 pad+0x0"}},
        // Segment size 2, three bytes: frames of 56 and 55 bytes, each completed to 60 by a pad
        // of its own (the header, the payload without a frame bit, the pad last).
        {"segment size 2: every short segment padded", 3, 0, true, false,
         {"NPQ +0 0xa0000036 0x00000000 hdr+0x0",
          "NPQ +1 0x80000002 0x00000000 buf+0x36",
          "NPQ +2 0x90000004 0x00000000 pad+0x0",
          "NPQ +3 0xa0000036 0x00000000 hdr+0x100",
          "NPQ +4 0x80000001 0x00000000 buf+0x38",
          "NPQ +5 0x90000005 0x00000000 pad+0x0"}, false, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        auto registry = kLargeSendsOn;
        if (row.Tagged) {
            registry.push_back({"*PriorityVLANTag", 3});
            registry.push_back({"RegVlanid", 5});
        }
        PMP_ADAPTER a = StartSending(kPadChip, registry, 100);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->NeedPadBuffer && a->SwLsoV2);
        if (row.Wrap) {
            // Frames mapped fragment by fragment (30 bytes each, at most a block's 64) take
            // all but the ring's last three slots.
            Host().DeviceKnobsOf(Device()).SgElementSplit = 1u << 30;
            for (ULONG left = a->NumTxDesc - 3; left != 0;) {
                const ULONG n = left < 64 ? left : 64;
                ASSERT_GT(n, 1u);
                Send({List({Frame(30 * n, 1)}, std::vector<ULONG>(n, 30))});
                Complete(a);
                left -= n;
            }
            ASSERT_EQ(a->TxDescInUse, 0u);
            Dev().Partner().ClearFrames();
        }
        host::SendSpec list = LargeSendList(LargeSend(row.Payload, row.Options), row.Mss, row.V2);
        if (row.Tagged) {
            NDIS_NET_BUFFER_LIST_8021Q_INFO q;
            q.Value = nullptr;
            q.TagHeader.UserPriority = 3;
            list.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        }
        Dev().ClearTakenTxDescriptors();
        const auto ids = Send({list});
        Complete(a);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        EXPECT_EQ(Dev().Counters().TxLargeSends, 0u) << "the chip was asked to segment";
        const auto taken = Dev().TakenTxDescriptors();
        ASSERT_FALSE(taken.empty());
        PMP_TCB tcb = BlockOf(a, taken.front().Buffer);
        ASSERT_NE(tcb, nullptr) << "the first descriptor is not a block's first header slot";
        const std::vector<HostRegion> regions = {
            {"hdr", static_cast<uint64_t>(tcb->SwLsoHeaderPa.QuadPart), 8192},
            {"buf", static_cast<uint64_t>(tcb->TxBuf->BufferPa.QuadPart), tcb->TxBuf->BufferSize},
            {"pad", static_cast<uint64_t>(a->PadBufferPa.QuadPart), 60},
        };
        EXPECT_TRUE(SameWrites(DescriptorLines(taken, regions, a->NumTxDesc), row.Expected));
        EXPECT_EQ(Dev().Partner().Frames().size(), row.Frames);
        EXPECT_EQ(a->TxDescInUse, 0u);
    }
}

// The pad descriptors of short segments count against the 64 descriptors a block of this chip
// may use: 31 segments and a pad (63) go out, 32 segments and a pad (65) fail the list with no
// descriptor handed over, 32 segments without a pad (64) go out; at segment size 2 every segment
// has its pad: 21 of them (63) go out, 22 (66) fail.
TEST_F(SwLsoDescriptorsTest, ThePadCountsAgainstTheBlocksDescriptors)
{
    struct Row {
        const char* Name;
        size_t Payload, Options;
        bool V2;
        NDIS_STATUS Status;
        size_t Descriptors, Frames;
        uint32_t Mss = 500;
    } rows[] = {
        {"31 segments and a pad", 30 * 500 + 3, 0, false, NDIS_STATUS_SUCCESS, 63, 31},
        {"32 segments and a pad", 31 * 500 + 3, 0, false, NDIS_STATUS_RESOURCES, 0, 0},
        {"32 segments, no pad", 31 * 500 + 3, 12, true, NDIS_STATUS_SUCCESS, 64, 32},
        {"21 segments of 2 bytes or less, each padded", 41, 0, true, NDIS_STATUS_SUCCESS, 63, 21, 2},
        {"22 segments of 2 bytes or less, each padded", 43, 0, true, NDIS_STATUS_RESOURCES, 0, 0, 2},
    };
    PMP_ADAPTER a = StartSending(kPadChip, kLargeSendsOn);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->TxDescPerTcb, 64u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Dev().ClearTakenTxDescriptors();
        Dev().Partner().ClearFrames();
        const auto ids = Send({LargeSendList(LargeSend(row.Payload, row.Options), row.Mss, row.V2)});
        Complete(a);
        EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(row.Status)));
        EXPECT_EQ(Dev().TakenTxDescriptors().size(), row.Descriptors);
        EXPECT_EQ(Dev().Partner().Frames().size(), row.Frames);
        EXPECT_EQ(a->TxDescInUse, 0u);
        EXPECT_EQ(a->nBusySend, 0);
    }
}

}  // namespace
}  // namespace qxe::test
