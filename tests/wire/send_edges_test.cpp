// Frames at the edges of the send path, as the link partner receives them: a short frame leaves
// with zero pad bytes wherever the driver pads it (its copy into a coalesce buffer that last
// carried a full-size frame, the pad buffer of the chips whose MAC does not pad, the last segment
// of a large send the driver cuts itself); a frame with more fragments than a control block may
// hand to the controller is copied and sent whole, or refused when it cannot be.

#include "offload/offload_reference.h"
#include "receive/frame_builder.h"
#include "support/send_status.h"
#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kResources = 0xC000009A;

// A frame to the peer whose every byte after the addresses is non-zero.
Bytes Frame(size_t length, uint8_t seed)
{
    Bytes f(length);
    for (size_t i = 0; i < length; i++) f[i] = uint8_t(0x80 | (seed + i * 13));
    const uint8_t peer[6] = {0x02, 0, 0, 0, 0, 0x99};
    for (size_t i = 0; i < 6 && i < length; i++) f[i] = peer[i];
    return f;
}

// What the partner gets: the frame, zeros up to `length`, the 802.1Q tag of user priority 5
// inserted after the addresses when asked.
Bytes OnWire(Bytes f, size_t length, bool tagged = false)
{
    if (f.size() < length) f.resize(length, 0);
    if (tagged) {
        const uint8_t tag[4] = {0x81, 0x00, 0xA0, 0x00};
        f.insert(f.begin() + 12, tag, tag + 4);
    }
    return f;
}

class SendEdgesTest : public WireTest {
protected:
    // An adapter of the chip with its link up; a mapped list keeps each MDL as one element.
    PMP_ADAPTER Start(int chip, const Registry& registry = {}, USHORT speed = 1000)
    {
        sent_ = 0;
        return Bring(chip, registry, nullptr, speed, [](host::DeviceKnobs& k) { k.SgElementSplit = 1u << 30; });
    }

    // One list of one NET_BUFFER in `pieces` MDLs (the last one takes the rest), of the given
    // 802.1Q user priority (0: none).
    static host::SendSpec Split(Bytes frame, size_t pieces, ULONG priority = 0)
    {
        host::SendSpec s;
        host::NetBufferSpec nb;
        nb.Data = std::move(frame);
        if (pieces > 1) nb.MdlSizes.assign(pieces, 1);
        s.NetBuffers.push_back(std::move(nb));
        if (priority != 0) {
            NDIS_NET_BUFFER_LIST_8021Q_INFO q;
            q.Value = nullptr;
            q.TagHeader.UserPriority = priority;
            s.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        }
        return s;
    }

    // Sends the lists as one chain and lets the world run; the partner's frames and the
    // host's numbers of the lists.
    std::vector<Bytes> SendChain(const std::vector<host::SendSpec>& lists, std::vector<uint64_t>* ids = nullptr)
    {
        for (size_t i = 0; i < lists.size(); i++) {
            if (ids != nullptr) ids->push_back(sent_ + 1 + i);
        }
        sent_ += lists.size();
        return SendAndCollect(lists, 20000);
    }

    // Every control block of the queue copies a full-size frame of more fragments than it may
    // hand over into its coalesce buffer, so that the next frames land in buffers holding
    // another frame's bytes.
    void FillCoalesceBuffers(PMP_ADAPTER a, ULONG priority = 0)
    {
        const ULONG blocks = priority != 0 ? a->NumTcbHPQ : a->NumTcb;
        std::vector<host::SendSpec> lists;
        for (ULONG i = 0; i < blocks; i++) {
            lists.push_back(Split(Frame(1514, uint8_t(0x40 + i)), a->TxDescPerTcb + 1, priority));
        }
        EXPECT_EQ(SendChain(lists).size(), blocks);
    }

    int64_t StatusOf(uint64_t id) { return SendStatusOf(Host(), id); }

    uint64_t sent_ = 0;
};

// Frames reach the partner whole after every coalesce buffer carried a full-size frame, in a
// burst that takes every control block of their queue. The callback copies into the block's
// buffer a frame of more fragments than the block may hand over (and every frame of the newer
// send path's high-priority queue): one descriptor, a short frame's element stretched to 60 bytes
// whose tail the copy zeroed. On the chips whose MAC does not pad, a short frame is followed by a
// descriptor of the zeroed pad buffer for what its own length lacks of 60 bytes, however it went:
// mapped, copied whole by the send routine, coalesced by the callback, or copied to 60 already.
TEST_F(SendEdgesTest, FramesLeaveWholeAndShortOnesPaddedWithZeros)
{
    struct Row {
        const char* Name;
        int Chip;
        Registry Reg;
        USHORT Speed;
        size_t Length;
        size_t Pieces;
        ULONG Priority;
        size_t Wire;          // the frame, then zeros up to this length
        ULONG Descriptors;    // per frame, a pad's included
    } rows[] = {
        // Copied: 24 descriptors per block on ChipType 9, 16 on 4, 64 on 62.
        {"short, more fragments than a block takes, older layout", 9, {}, 100, 30, 30, 0, 60, 1},
        // Fifteen fragments and the pad would fill the block: a 60-byte element and a pad of 30.
        {"short, fragments and pad too many, MAC without padding", 4, {}, 100, 30, 16, 0, 90, 2},
        {"short, high-priority queue", 62, {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}}, 1000, 30, 1, 5, 60, 1},
        {"full-size, newer layout", 62, {}, 1000, 1514, 65, 0, 1514, 1},
        {"full-size, MAC without padding", 4, {}, 100, 1514, 17, 0, 1514, 1},
        {"jumbo", 62, {{"*JumboPacket", 9014}}, 1000, 9014, 100, 0, 9014, 1},
        // The pad buffer.
        {"short, mapped", 4, {}, 100, 42, 1, 0, 60, 2},
        {"short, copied by the send routine", 4, {}, 1000, 30, 1, 0, 60, 2},
        {"short, coalesced by the callback", 4, {{"NoTxPktCopy", 1}}, 1000, 30, 3, 0, 60, 2},
        {"short, mapped, newer layout", 40, {}, 100, 59, 2, 0, 60, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = Start(row.Chip, row.Reg, row.Speed);
        ASSERT_NE(a, nullptr);
        FillCoalesceBuffers(a, row.Priority);
        const ULONG blocks = row.Priority != 0 ? a->NumTcbHPQ : a->NumTcb;
        std::vector<host::SendSpec> lists;
        for (ULONG i = 0; i < blocks; i++) lists.push_back(Split(Frame(row.Length, uint8_t(i)), row.Pieces, row.Priority));
        const uint64_t descriptors = Dev().Counters().TxDescriptors;
        std::vector<uint64_t> ids;
        const auto wire = SendChain(lists, &ids);
        ASSERT_EQ(wire.size(), blocks);
        for (ULONG i = 0; i < blocks; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(StatusOf(ids[i]), 0);
            EXPECT_EQ(wire[i], OnWire(Frame(row.Length, uint8_t(i)), row.Wire, row.Priority != 0));
        }
        EXPECT_EQ(Dev().Counters().TxDescriptors - descriptors, blocks * row.Descriptors);
        EXPECT_EQ(Host().SendsOutstanding(device), 0u);
    }
}

// A large send the driver cuts itself may end in a segment of 1 to 5 payload bytes; on ChipType
// 40, whose MAC does not pad, that frame is completed to 60 bytes from the pad buffer: 54 bytes
// of headers, the last payload bytes of the send, zeros.
TEST_F(SendEdgesTest, ALastSoftwareSegmentIsPaddedWithZeros)
{
    PMP_ADAPTER a = Start(40, {{"*TCPChecksumOffloadIPv4", 3}, {"*LsoV1IPv4", 1}, {"*LsoV2IPv4", 1}});
    ASSERT_NE(a, nullptr);
    for (const size_t last : {size_t(1), size_t(5)}) {
        SCOPED_TRACE(last);
        const Bytes f = frames::Build({false, frames::L4::Tcp, 2000 + last});
        host::SendSpec s = Split(f, 1);
        s.Info.push_back({TcpLargeSendNetBufferListInfo, offload::LargeSendRequest(1000, 34, true, false)});
        std::vector<uint64_t> ids;
        const auto wire = SendChain({s}, &ids);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        EXPECT_EQ(Dev().Counters().TxLargeSends, 0u) << "the chip was asked to segment";
        ASSERT_EQ(wire.size(), 3u);
        const Bytes& tail = wire[2];
        ASSERT_EQ(tail.size(), 60u);
        EXPECT_EQ(Bytes(tail.begin() + 54, tail.begin() + 54 + last), Bytes(f.end() - last, f.end()));
        EXPECT_EQ(Bytes(tail.begin() + 54 + last, tail.end()), Bytes(6 - last, 0));
        EXPECT_EQ(offload::Get16(tail, 16), 40 + last) << "IPv4 total length";
        EXPECT_EQ(offload::ChecksumErrors(tail), "");
    }
}

// A large send under 60 bytes on the chips whose MAC does not pad (ChipType 2-6 with version 1,
// 39-40 with version 2): its segments carry its payload bytes and nothing else, whether the chip
// cuts them (and pads them, or sends them short: the model lets a test choose) or the driver
// does (ChipType 40 for the three bytes at segment size 2), which completes every segment under 60
// bytes from the pad buffer. The send is mapped, copied by the send routine, or copied by the
// callback when it comes in more pieces than a block may hand over.
TEST_F(SendEdgesTest, ALargeSendUnder60BytesSendsNoPadBytesAsData)
{
    struct Row {
        int Chip;
        bool V2;
        size_t Send;      // of kScapyShortLargeSends
        size_t Pieces;
        bool Mapped;      // else the send routine copies it (at 1000 Mbit/s)
        bool Software;    // the driver cuts it
    } rows[] = {
        {2, false, 0, 1, true, false},  {6, false, 0, 1, true, false},  {2, false, 0, 1, false, false},
        {2, false, 0, 17, true, false}, {6, false, 1, 1, true, false},  {39, true, 0, 1, true, false},
        {40, true, 0, 1, true, false},  {39, true, 0, 1, false, false}, {39, true, 1, 1, true, false},
        {40, true, 1, 1, true, true},
    };
    for (const Row& row : rows) {
        for (const bool chipPads : {true, false}) {
            const offload::ScapySegmentedSend& send = offload::kScapyShortLargeSends[row.Send];
            SCOPED_TRACE(std::string(send.Name) + ", chip " + std::to_string(row.Chip) + ", " +
                         std::to_string(row.Pieces) + " pieces, " + (row.Mapped ? "mapped" : "copied") +
                         ", segments padded by the chip: " + (chipPads ? "yes" : "no"));
            sent_ = 0;
            Registry registry = {{"*TCPChecksumOffloadIPv4", 3}, {"*LsoV1IPv4", 1}, {"*LsoV2IPv4", 1}};
            if (row.Mapped) registry.push_back({"NoTxPktCopy", 1});
            PMP_ADAPTER a = Bring(row.Chip, registry, [&](sim::DeviceConfig& c) { c.TxSegmentPad = chipPads; }, 1000,
                                  [](host::DeviceKnobs& k) { k.SgElementSplit = 1u << 30; });
            ASSERT_NE(a, nullptr);
            ASSERT_TRUE(a->NeedPadBuffer);
            host::SendSpec s = Split(send.Frame, row.Pieces);
            s.Info.push_back({TcpLargeSendNetBufferListInfo,
                              offload::LargeSendRequest(send.Mss, ULONG(send.TcpOffset), row.V2, false)});
            std::vector<uint64_t> ids;
            const auto wire = SendChain({s}, &ids);
            EXPECT_EQ(StatusOf(ids[0]), 0);
            EXPECT_EQ(Dev().Counters().TxLargeSends, row.Software ? 0u : 1u);
            const size_t padded = chipPads || row.Software ? 60 : 0;
            ASSERT_EQ(wire.size(), send.Segments.size());
            for (size_t i = 0; i < wire.size(); i++) EXPECT_EQ(wire[i], OnWire(send.Segments[i], padded)) << "segment " << i;
            EXPECT_EQ(Host().SendsOutstanding(device), 0u);
        }
    }
}

// A NET_BUFFER longer than the coalesce buffer is never copied into it: its list completes once
// with NDIS_STATUS_RESOURCES, nothing of it reaches the wire, and the frames around it go out.
// A large send with more fragments than a block may hand over cannot be mapped either; on the
// high-priority queue every frame is copied, into a buffer 16 bytes longer than the coalesce
// buffer (1520 bytes here: the 1514-byte frame raised to a multiple of 16), so a frame of 1521
// bytes would fit it and must still be refused.
TEST_F(SendEdgesTest, AFrameLongerThanTheCoalesceBufferIsRefused)
{
    struct Row {
        const char* Name;
        Registry Reg;
        ULONG Priority;
        host::SendSpec Long;
    } rows[] = {
        {"large send of more fragments than a block takes", {{"*LsoV1IPv4", 1}}, 0,
         Split(frames::Build({false, frames::L4::Tcp, 20000}), 70)},
        {"high-priority queue, one byte past the buffer",
         {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}}, 5, Split(Frame(1521, 3), 1, 5)},
    };
    rows[0].Long.Info.push_back({TcpLargeSendNetBufferListInfo, offload::LargeSendRequest(1460, 14, false, false)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = Start(62, row.Reg);
        ASSERT_NE(a, nullptr);
        FillCoalesceBuffers(a, row.Priority);
        const size_t pieces = row.Priority != 0 ? 1 : 70;
        std::vector<uint64_t> ids;
        const auto wire = SendChain(
            {Split(Frame(300, 1), pieces, row.Priority), row.Long, Split(Frame(300, 2), pieces, row.Priority)}, &ids);
        EXPECT_EQ(StatusOf(ids[0]), 0);
        EXPECT_EQ(StatusOf(ids[1]), kResources);
        EXPECT_EQ(StatusOf(ids[2]), 0);
        EXPECT_EQ(wire, (std::vector<Bytes>{OnWire(Frame(300, 1), 0, row.Priority != 0),
                                            OnWire(Frame(300, 2), 0, row.Priority != 0)}));
        EXPECT_EQ(Host().SendsOutstanding(device), 0u);
    }
}

}  // namespace
}  // namespace qxe::test
