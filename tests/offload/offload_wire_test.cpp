// Transmit offloads end to end: lists with checksum and large-send requests go through the
// driver to the simulated controller, and what the link partner receives is checked against
// scapy's frames and an independent checksum check. Every offload the driver advertises must be
// done, by the chip or in software; the chip's segments and the driver's must agree.
//
// With QXE_OFFLOAD_CAPTURE_DIR set, the software-segmented sends are also written as capture
// files there, with the payload each stream must reassemble to, for the tshark check.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "offload/offload_reference.h"
#include "send/send_fixture.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;
using offload::Get16;

constexpr UCHAR kAllOn = 3;

const std::vector<std::pair<const char*, uint32_t>> kOffloadsOn = {
    {"*IPChecksumOffloadIPv4", kAllOn}, {"*TCPChecksumOffloadIPv4", kAllOn}, {"*UDPChecksumOffloadIPv4", kAllOn},
    {"*TCPChecksumOffloadIPv6", kAllOn}, {"*UDPChecksumOffloadIPv6", kAllOn}, {"*LsoV1IPv4", 1},
    {"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1},
};

class OffloadWireTest : public SendTest {
protected:
    static host::SendSpec ChecksumList(const Bytes& frame, bool v6, bool tcp, bool udp, bool ip, ULONG offset = 0)
    {
        host::SendSpec s = List({frame});
        s.Info.push_back({TcpIpChecksumNetBufferListInfo, offload::ChecksumRequest(v6, tcp, udp, ip, offset)});
        return s;
    }

    static host::SendSpec LargeSendList(const offload::ScapyLargeSend& ls, bool v2, uint32_t mss = 0)
    {
        host::SendSpec s = List({ls.Frame});
        s.Info.push_back({TcpLargeSendNetBufferListInfo,
                          offload::LargeSendRequest(mss != 0 ? mss : ls.Mss, ULONG(ls.TcpOffset), v2, ls.Ipv6)});
        return s;
    }

    // Sends one list, runs completion, and returns what reached the partner.
    std::vector<Bytes> SendOne(PMP_ADAPTER a, const host::SendSpec& list, int64_t* status, ULONG_PTR* lso = nullptr)
    {
        Dev().Partner().ClearFrames();
        const auto ids = Send({list});
        Complete(a);
        *status = StatusOf(ids[0]);
        if (lso != nullptr) {
            for (const auto& c : Host().SendCompletions()) {
                if (c.Id == ids[0]) *lso = c.LsoInfo;
            }
        }
        std::vector<Bytes> got;
        for (const auto& f : Dev().Partner().Frames()) got.push_back(f.Data);
        return got;
    }

    static Bytes Cleared(const offload::ScapyChecksumFrame& ref)
    {
        Bytes f(ref.Frame);
        for (size_t field : ref.Fields) f[field] = f[field + 1] = 0;
        return f;
    }

    // The payload of a large send as the segments carry it, in order.
    static Bytes Stream(const std::vector<Bytes>& segments, size_t headers)
    {
        Bytes s;
        for (const auto& f : segments) {
            const offload::Headers h = offload::Locate(f);
            const size_t tcpEnd = h.L4 + (f[h.L4 + 12] >> 4) * 4u;
            const size_t end = std::min(f.size(), h.L4 + h.L4Length);
            EXPECT_EQ(tcpEnd, headers);
            s.insert(s.end(), f.begin() + tcpEnd, f.begin() + end);
        }
        return s;
    }

    static size_t HeadersOf(const offload::ScapyLargeSend& ls)
    {
        return ls.TcpOffset + (ls.Frame[ls.TcpOffset + 12] >> 4) * 4u;
    }
};

// For every offload the current configuration advertises, a list that asks for it is sent with
// success and arrives with every checksum right (and, for checksums, exactly as scapy built it).
TEST_F(OffloadWireTest, EveryAdvertisedOffloadIsDoneOnTheWire)
{
    const auto& cs = offload::kScapyChecksumFrames;
    const auto& ls = offload::kScapyLargeSends;
    for (int chip : {62, 8, 40, 14}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        PMP_ADAPTER a = StartSending(chip, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        const NDIS_OFFLOAD& cur = a->OffloadCurrentConfig;
        unsigned checked = 0;
        auto expectChecksum = [&](const offload::ScapyChecksumFrame& ref, host::SendSpec list) {
            int64_t status = 0;
            const auto got = SendOne(a, list, &status);
            EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS)) << ref.Name;
            ASSERT_EQ(got.size(), 1u) << ref.Name;
            // A short frame may arrive padded with zeros.
            Bytes sent(got[0]);
            if (sent.size() > ref.Frame.size() && ref.Frame.size() < 60 &&
                std::all_of(sent.begin() + ref.Frame.size(), sent.end(), [](uint8_t b) { return b == 0; })) {
                sent.resize(ref.Frame.size());
            }
            EXPECT_EQ(sent, ref.Frame) << ref.Name;
            checked++;
        };
        const auto& v4 = cur.Checksum.IPv4Transmit;
        if (v4.IpChecksum) expectChecksum(cs[6], ChecksumList(Cleared(cs[6]), false, false, false, true));
        if (v4.TcpChecksum) {
            expectChecksum(cs[0], ChecksumList(Cleared(cs[0]), false, true, false, true));
            if (v4.IpOptionsSupported) expectChecksum(cs[1], ChecksumList(Cleared(cs[1]), false, true, false, true));
        }
        if (v4.UdpChecksum) {
            for (size_t i : {2, 4, 5}) expectChecksum(cs[i], ChecksumList(Cleared(cs[i]), false, false, true, true));
            if (v4.IpOptionsSupported) expectChecksum(cs[3], ChecksumList(Cleared(cs[3]), false, false, true, true));
        }
        const auto& v6 = cur.Checksum.IPv6Transmit;
        if (v6.TcpChecksum) {
            expectChecksum(cs[7], ChecksumList(Cleared(cs[7]), true, true, false, false, 54));
            if (v6.IpExtensionHeadersSupported) {
                expectChecksum(cs[9], ChecksumList(Cleared(cs[9]), true, true, false, false, 94));
            }
        }
        if (v6.UdpChecksum) {
            expectChecksum(cs[8], ChecksumList(Cleared(cs[8]), true, false, true, false));
            if (v6.IpExtensionHeadersSupported) expectChecksum(cs[10], ChecksumList(Cleared(cs[10]), true, false, true, false));
        }

        auto expectLargeSend = [&](const offload::ScapyLargeSend& send, bool v2) {
            int64_t status = 0;
            const auto got = SendOne(a, LargeSendList(send, v2), &status);
            EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS)) << send.Name;
            const size_t headers = HeadersOf(send);
            const size_t payload = send.Frame.size() - headers;
            EXPECT_EQ(got.size(), (payload + send.Mss - 1) / send.Mss) << send.Name;
            for (const auto& f : got) EXPECT_EQ(offload::ChecksumErrors(f), "") << send.Name;
            EXPECT_TRUE(Stream(got, headers) == Bytes(send.Frame.begin() + headers, send.Frame.end())) << send.Name;
            checked++;
        };
        if (cur.LsoV1.IPv4.MaxOffLoadSize != 0) expectLargeSend(ls[0], false);
        if (cur.LsoV2.IPv4.MaxOffLoadSize != 0) {
            for (size_t i : {0, 1, 2}) expectLargeSend(ls[i], true);
        }
        if (cur.LsoV2.IPv6.MaxOffLoadSize != 0) {
            expectLargeSend(ls[3], true);
            if (cur.LsoV2.IPv6.IpExtensionHeadersSupported) expectLargeSend(ls[4], true);
        }
        EXPECT_GT(checked, 3u) << "the chip advertises hardly anything";
    }
}

// An IPv6 frame whose routing header still has segments left is checksummed over the final
// destination, as scapy does (0x6af1 for the UDP one of type 0): the routing header's last
// address (type 0, with one and with two addresses; type 2 as Mobile IPv6 sends it behind a
// hop-by-hop header), Segment List[0] (type 4, segment routing: 0xdb78 for the UDP one), the last
// compressed address completed from the fixed header's destination (type 3). The driver fills it
// itself rather than hand it to the chip, on every chip that offers IPv6 checksums, also behind
// an atomic fragment. A routing header without segments left still goes to the chip. IPv6 large
// sends are offered without extension headers.
TEST_F(OffloadWireTest, ARoutedIpv6ChecksumTakesTheFinalDestination)
{
    const auto& cs = offload::kScapyChecksumFrames;
    ASSERT_EQ(std::string(cs[16].Name), "ipv6 routing segments left udp");
    ASSERT_EQ(Get16(cs[16].Frame, 84), 0x6AF1);
    ASSERT_EQ(std::string(cs[19].Name), "ipv6 segment routing udp");
    ASSERT_EQ(Get16(cs[19].Frame, 100), 0xDB78);
    struct Case {
        size_t Frame;
        bool Tcp;
        ULONG Offset;    // the request's transport header offset (0: the driver finds it)
        bool Chip;       // the chip fills it
    } cases[] = {{16, false, 0, false}, {16, false, 78, false}, {17, true, 86, false}, {18, true, 94, false},
                 {19, false, 0, false},  {19, false, 94, false}, {20, true, 126, false}, {21, false, 0, false},
                 {22, true, 94, false},  {24, false, 0, false},  {9, true, 94, true}};
    for (int chip : {14, 33, 39, 40, 46, 62}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        PMP_ADAPTER a = StartSending(chip, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        const NDIS_OFFLOAD& cur = a->OffloadCurrentConfig;
        ASSERT_TRUE(cur.Checksum.IPv6Transmit.TcpChecksum && cur.Checksum.IPv6Transmit.UdpChecksum &&
                    cur.Checksum.IPv6Transmit.IpExtensionHeadersSupported);
        EXPECT_NE(cur.LsoV2.IPv6.MaxOffLoadSize, 0u);
        EXPECT_EQ(cur.LsoV2.IPv6.IpExtensionHeadersSupported, 0u);
        EXPECT_EQ(a->OffloadHardwareCapabilities.LsoV2.IPv6.IpExtensionHeadersSupported, 0u);
        for (const Case& c : cases) {
            const offload::ScapyChecksumFrame& ref = cs[c.Frame];
            SCOPED_TRACE(std::string(ref.Name) + ", offset " + std::to_string(c.Offset));
            const uint64_t byChip = Dev().Counters().TxChecksumOffloaded;
            int64_t status = 0;
            const auto got = SendOne(a, ChecksumList(Cleared(ref), true, c.Tcp, !c.Tcp, false, c.Offset), &status);
            EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], ref.Frame);
            EXPECT_EQ(Dev().Counters().TxChecksumOffloaded - byChip, c.Chip ? 1u : 0u);
        }
    }
    // The high-priority queue (user priority 5, tag inserted by the chip) takes the same care.
    FreshHost();
    auto registry = kOffloadsOn;
    registry.push_back({"*PriorityVLANTag", 1});
    registry.push_back({"HwOption", 0x01000000});
    PMP_ADAPTER a = StartSending(62, registry);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->HpqSendActive);
    for (const Case& c : {cases[0], cases[2], cases[6], cases[7]}) {
        const size_t i = c.Frame;
        SCOPED_TRACE(std::string(cs[i].Name) + ", high-priority queue");
        host::SendSpec list = ChecksumList(Cleared(cs[i]), true, c.Tcp, !c.Tcp, false, c.Offset);
        NDIS_NET_BUFFER_LIST_8021Q_INFO q;
        q.Value = nullptr;
        q.TagHeader.UserPriority = 5;
        list.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
        Dev().ClearTakenTxDescriptors();
        int64_t status = 0;
        const auto got = SendOne(a, list, &status);
        EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
        ASSERT_EQ(got.size(), 1u);
        Bytes expected(cs[i].Frame);
        const uint8_t tag[4] = {0x81, 0x00, 0xA0, 0x00};
        expected.insert(expected.begin() + 12, tag, tag + 4);
        EXPECT_EQ(got[0], expected);
        const auto taken = Dev().TakenTxDescriptors();
        ASSERT_FALSE(taken.empty());
        EXPECT_TRUE(taken.front().Hpq);
    }
}

// A routing header with segments left whose final destination the driver cannot read (type 253),
// or a second one with segments left behind the first (which of the two names the final
// destination is not the driver's to guess), leaves no checksum anyone computed: the list fails
// as a frame that can never go (NDIS_STATUS_INVALID_PACKET, not the lack of resources a protocol
// tries again after) and nothing reaches the wire, on either queue, whether the driver finds the
// UDP header or the request names it. Nothing counts it: not as sent, not as the chip's transmit
// error. A routed frame whose headers cannot be mapped fails for lack of resources, as does any
// IPv6 UDP frame whose headers cannot be mapped when the request names no UDP header offset.
TEST_F(OffloadWireTest, AnUnreadableRoutingHeaderFailsTheSend)
{
    const auto& cs = offload::kScapyChecksumFrames;
    ASSERT_EQ(std::string(cs[25].Name), "ipv6 unknown routing type segments left udp");
    ASSERT_EQ(std::string(cs[26].Name), "ipv6 two routing headers segments left udp");
    ASSERT_EQ(std::string(cs[8].Name), "ipv6 udp");
    ASSERT_EQ(std::string(cs[19].Name), "ipv6 segment routing udp");
    const std::pair<size_t, ULONG> refused[] = {{25, 0}, {25, 78}, {26, 0}};
    auto hpq = kOffloadsOn;
    hpq.push_back({"*PriorityVLANTag", 1});
    hpq.push_back({"HwOption", 0x01000000});
    const std::pair<int, bool> runs[] = {{33, false}, {39, false}, {40, false}, {46, false}, {62, false}, {62, true}};
    for (const auto& run : runs) {
        const int chip = run.first;
        const bool highPriority = run.second;  // a lambda below takes it: no structured binding
        SCOPED_TRACE("chip " + std::to_string(chip) + (highPriority ? ", high-priority queue" : ""));
        FreshHost();
        PMP_ADAPTER a = StartSending(chip, highPriority ? hpq : kOffloadsOn);
        ASSERT_NE(a, nullptr);
        auto prioritised = [&](host::SendSpec list) {
            if (highPriority) {
                NDIS_NET_BUFFER_LIST_8021Q_INFO q;
                q.Value = nullptr;
                q.TagHeader.UserPriority = 5;
                list.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
            }
            return list;
        };
        auto counters = [&] {
            std::array<uint64_t, 3> values{};
            const NDIS_OID oids[] = {OID_GEN_XMIT_OK, OID_GEN_XMIT_ERROR, OID_GEN_DIRECTED_FRAMES_XMIT};
            for (size_t i = 0; i < values.size(); i++) {
                auto r = Host().Query(Device(), oids[i], 8);
                EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
                std::memcpy(&values[i], r.Data.data(), sizeof(uint64_t));
            }
            return values;
        };
        const auto before = counters();
        for (const auto& [frame, offset] : refused) {
            SCOPED_TRACE(std::string(cs[frame].Name) + ", offset " + std::to_string(offset));
            int64_t status = 0;
            const auto got = SendOne(a, prioritised(ChecksumList(Cleared(cs[frame]), true, false, true, false, offset)),
                                     &status);
            EXPECT_EQ(status, int64_t(uint32_t(NDIS_STATUS_INVALID_PACKET)));
            EXPECT_TRUE(got.empty());
        }
        EXPECT_EQ(counters(), before);
        // A readable routed frame whose data cannot be mapped may go on another try; so may one
        // whose UDP header the request does not name, routed or not: its headers cannot be read
        // to find it, and without it the frame would leave with no checksum.
        const std::pair<size_t, ULONG> unmappedRows[] = {{19, 94}, {19, 0}, {8, 0}};
        int64_t status = 0;
        for (const auto& [frame, offset] : unmappedRows) {
            SCOPED_TRACE(std::string("unmapped ") + cs[frame].Name + ", offset " + std::to_string(offset));
            host::SendSpec unmapped = prioritised(ChecksumList(Cleared(cs[frame]), true, false, true, false, offset));
            unmapped.NetBuffers[0].Unmapped = true;
            unmapped.NetBuffers[0].FailMapping = true;
            EXPECT_TRUE(SendOne(a, unmapped, &status).empty());
            EXPECT_EQ(status, int64_t(uint32_t(NDIS_STATUS_RESOURCES)));
        }
        // The adapter sends on: a routed frame it can read goes out right after, counted once.
        const auto got = SendOne(a, ChecksumList(Cleared(cs[19]), true, false, true, false), &status);
        EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], cs[19].Frame);
        const auto after = counters();
        EXPECT_EQ(after[0] - before[0], 1u);
        EXPECT_EQ(after[1], before[1]);
        EXPECT_EQ(after[2] - before[2], 1u);
    }
}

// A list of two frames, one with an unreadable routing header (it can never go) and one that
// fails for lack of resources or is taken back (another try may send it): the list fails as one
// that can never go, whichever of the two ends last. The other frame fails at the send (its
// headers cannot be mapped: its block is released after the refused frame's or before it, by
// ring order), or when its late mapping arrives after the completion released the refused
// frame's block (more pieces than a block takes and longer than the coalesce buffer, so it
// cannot be copied either), or it waits on the ring of a held transmitter until a pause takes it
// back, with the frames the ring had no block for drained from the wait queue or cancelled.
TEST_F(OffloadWireTest, AListWithAFrameThatCanNeverGoFailsAsSuchWhateverItsOtherFrameMeets)
{
    const auto& cs = offload::kScapyChecksumFrames;
    ASSERT_EQ(std::string(cs[25].Name), "ipv6 unknown routing type segments left udp");
    host::NetBufferSpec refused = ChecksumList(Cleared(cs[25]), true, false, true, false).NetBuffers[0];
    host::NetBufferSpec unmapped = ChecksumList(Cleared(cs[19]), true, false, true, false).NetBuffers[0];
    unmapped.Unmapped = true;
    unmapped.FailMapping = true;
    host::NetBufferSpec uncopyable = List({Frame(3000, 9)}).NetBuffers[0];
    uncopyable.MdlSizes.assign(70, 40);
    // 40 frames behind the refused one: more than the 32 control blocks the adapter has.
    std::vector<host::NetBufferSpec> waiting{refused};
    for (int i = 0; i < 40; ++i) waiting.push_back(List({Frame(300, i)}).NetBuffers[0]);
    const struct {
        const char* Name;
        std::vector<host::NetBufferSpec> Frames;
        bool LateMapping;
        bool TakenBack;  // the other frame is on the ring, taken back by a pause
        bool Cancelled = false;  // what waits for a block is cancelled before the pause
    } rows[] = {
        {"refused frame first", {refused, unmapped}, false, false},
        {"refused frame last", {unmapped, refused}, false, false},
        {"the other's mapping fails after the refused frame's block went", {refused, uncopyable}, true, false},
        {"the other taken back after the refused frame's block went", {refused, List({Frame(300, 4)}).NetBuffers[0]},
         false, true},
        {"more than the blocks: the rest drained from the wait queue after the refused frame's block went",
         waiting, false, true},
        {"more than the blocks: the rest cancelled after the refused frame's block went", waiting, false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        PMP_ADAPTER a = StartSending(62, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        host::DeviceKnobs& knobs = Host().DeviceKnobsOf(Device());
        if (row.LateMapping) {
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
            knobs.SgDeferredDelayUs = 10000;
        }
        // The request names the refused frame's UDP header, so that each frame's headers are
        // read whichever comes first.
        host::SendSpec list = ChecksumList(Cleared(cs[25]), true, false, true, false, 78);
        list.NetBuffers = row.Frames;
        list.Info.push_back({NetBufferListCancelId, 0x5});
        Dev().SetTransmitHeld(row.TakenBack);
        const auto ids = Send({list});
        Complete(a);
        if (row.LateMapping || row.TakenBack) {
            EXPECT_EQ(StatusOf(ids[0]), -1) << "completed while the other frame was still in its block";
        }
        if (row.LateMapping) {
            Host().AdvanceTime(20000);
            Complete(a);
        }
        if (row.Cancelled) {
            Host().CancelSends(Device(), PVOID(0x5));
        }
        if (row.TakenBack) {
            EXPECT_EQ(Host().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        EXPECT_EQ(StatusOf(ids[0]), int64_t(uint32_t(NDIS_STATUS_INVALID_PACKET)));
        EXPECT_TRUE(Dev().Partner().Frames().empty());
        EXPECT_EQ(a->nBusySend, 0);
    }
}

// A list whose request names no UDP header offset may carry frames with different extension
// headers: each frame's UDP header is found in its own headers, on either queue. Frames of
// one list behind no extension header, a destination options header or a routing header with
// segments left each arrive as scapy built them; a frame with an unknown routing type that
// still has segments left is refused behind a first frame that has no UDP header (a fragment)
// or whose headers cannot be read, and the list fails as one that can never go.
TEST_F(OffloadWireTest, EachFrameOfAListHasItsUdpHeaderFoundInItsOwnHeaders)
{
    const auto& cs = offload::kScapyChecksumFrames;
    ASSERT_EQ(std::string(cs[8].Name), "ipv6 udp");
    ASSERT_EQ(std::string(cs[10].Name), "ipv6 destination udp");
    ASSERT_EQ(std::string(cs[12].Name), "ipv6 fragment udp");
    ASSERT_EQ(std::string(cs[19].Name), "ipv6 segment routing udp");
    ASSERT_EQ(std::string(cs[25].Name), "ipv6 unknown routing type segments left udp");
    auto frame = [&](size_t i, bool unreadable = false) {
        host::NetBufferSpec nb = List({Cleared(cs[i])}).NetBuffers[0];
        nb.Unmapped = unreadable;
        nb.FailMapping = unreadable;
        return nb;
    };
    const struct {
        const char* Name;
        std::vector<host::NetBufferSpec> Frames;
        std::vector<Bytes> Arrive;   // empty: the list is refused
    } rows[] = {
        {"no extension, then a destination header", {frame(8), frame(10)}, {cs[8].Frame, cs[10].Frame}},
        {"a destination header, then none", {frame(10), frame(8)}, {cs[10].Frame, cs[8].Frame}},
        {"no extension, then routed", {frame(8), frame(19)}, {cs[8].Frame, cs[19].Frame}},
        {"routed, then no extension", {frame(19), frame(8)}, {cs[19].Frame, cs[8].Frame}},
        {"a fragment, then an unknown routing type", {frame(12), frame(25)}, {}},
        {"unreadable headers, then an unknown routing type", {frame(8, true), frame(25)}, {}},
    };
    auto hpq = kOffloadsOn;
    hpq.push_back({"*PriorityVLANTag", 1});
    hpq.push_back({"HwOption", 0x01000000});
    const std::pair<int, bool> runs[] = {{33, false}, {40, false}, {62, false}, {62, true}};
    for (const auto& [chip, highPriority] : runs) {
        SCOPED_TRACE("chip " + std::to_string(chip) + (highPriority ? ", high-priority queue" : ""));
        FreshHost();
        PMP_ADAPTER a = StartSending(chip, highPriority ? hpq : kOffloadsOn);
        ASSERT_NE(a, nullptr);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.Name);
            host::SendSpec list = ChecksumList(Bytes(), true, false, true, false);
            list.NetBuffers = row.Frames;
            if (highPriority) {
                NDIS_NET_BUFFER_LIST_8021Q_INFO q;
                q.Value = nullptr;
                q.TagHeader.UserPriority = 5;
                list.Info.push_back({Ieee8021QNetBufferListInfo, ULONG_PTR(q.Value)});
            }
            int64_t status = 0;
            auto got = SendOne(a, list, &status);
            if (highPriority) {
                // The chip inserts the tag.
                for (Bytes& f : got) {
                    ASSERT_GE(f.size(), 16u);
                    EXPECT_EQ(Get16(f, 12), 0x8100);
                    f.erase(f.begin() + 12, f.begin() + 16);
                }
            }
            if (row.Arrive.empty()) {
                EXPECT_EQ(status, int64_t(uint32_t(NDIS_STATUS_INVALID_PACKET)));
                // Whatever the first frame meets, no routed frame leaves.
                for (const Bytes& f : got) EXPECT_FALSE(Get16(f, 12) == 0x86DD && f[20] == 43);
            } else {
                EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
                EXPECT_EQ(got, row.Arrive);
            }
        }
    }
}

// The header copies a routed frame's checksum is chosen and filled from take the NET_BUFFER's
// bytes across its MDLs: split into two at every offset, the routed frames arrive as scapy built
// them, and the unreadable one fails at every split.
TEST_F(OffloadWireTest, ARoutedChecksumIsRightAtEveryBufferSplit)
{
    const auto& cs = offload::kScapyChecksumFrames;
    struct Case {
        size_t Frame;
        bool Tcp;
        ULONG Offset;
    } cases[] = {{19, false, 0}, {22, true, 94}, {25, false, 0}};
    PMP_ADAPTER a = StartSending(62, kOffloadsOn);
    ASSERT_NE(a, nullptr);
    for (const Case& c : cases) {
        const offload::ScapyChecksumFrame& ref = cs[c.Frame];
        for (ULONG split = 1; split < ref.Frame.size(); split++) {
            SCOPED_TRACE(std::string(ref.Name) + ", split at " + std::to_string(split));
            host::SendSpec list = ChecksumList(Cleared(ref), true, c.Tcp, !c.Tcp, false, c.Offset);
            list.NetBuffers[0].MdlSizes = {split, ULONG(ref.Frame.size()) - split};
            int64_t status = 0;
            const auto got = SendOne(a, list, &status);
            if (ref.Unchanged) {
                EXPECT_EQ(status, int64_t(uint32_t(NDIS_STATUS_INVALID_PACKET)));
                EXPECT_TRUE(got.empty());
            } else {
                EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0], ref.Frame);
            }
        }
    }
}

// A UDP datagram behind an atomic fragment header (offset 0, M 0) is whole: with no transport
// offset in the request the driver finds its header and the chip fills the checksum scapy
// computes (0xd422). A real fragment (M 1, or an offset with M 0) has no UDP header of its own
// and leaves as it came.
TEST_F(OffloadWireTest, UdpBehindAnAtomicFragmentGetsItsChecksum)
{
    const auto& cs = offload::kScapyChecksumFrames;
    const offload::ScapyChecksumFrame& atomic = cs[23];
    ASSERT_EQ(std::string(atomic.Name), "ipv6 atomic fragment udp");
    ASSERT_EQ(Get16(atomic.Frame, 68), 0xD422);
    Bytes lastFragment = Cleared(atomic);
    lastFragment[57] = 0x08;    // offset 1 (8 bytes), M 0
    for (int chip : {33, 40, 62}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        PMP_ADAPTER a = StartSending(chip, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        struct Case {
            const char* What;
            Bytes Sent;
            Bytes Arrives;
        } sends[] = {{"atomic fragment", Cleared(atomic), atomic.Frame},
                     {"more fragments", Cleared(cs[12]), Cleared(cs[12])},
                     {"a later fragment", lastFragment, lastFragment}};
        for (const Case& c : sends) {
            int64_t status = 0;
            const auto got = SendOne(a, ChecksumList(c.Sent, true, false, true, false), &status);
            EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS)) << c.What;
            ASSERT_EQ(got.size(), 1u) << c.What;
            EXPECT_EQ(got[0], c.Arrives) << c.What;
        }
    }
}

// The driver's software segments and the chip's own are the same frames, but for the one
// difference the rules give: software keeps 15 bits of IPv4 identification, the chip 16.
TEST_F(OffloadWireTest, SoftwareAndHardwareSegmentsAgree)
{
    const char* dir = std::getenv("QXE_OFFLOAD_CAPTURE_DIR");
    std::string streams;
    for (const auto& send : offload::kScapyLargeSends) {
        SCOPED_TRACE(send.Name);
        // A chip that segments this send in software (a short last segment or options over IPv4,
        // TCP options over IPv6), then the newest chip, which does it itself.
        const int softwareChip = send.Ipv6 ? 14 : 40;
        FreshHost();
        PMP_ADAPTER a = StartSending(softwareChip, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        if (dir != nullptr) {
            const std::string file = std::string(dir) + "/" + std::to_string(&send - offload::kScapyLargeSends) + ".pcap";
            ASSERT_TRUE(Dev().Partner().CaptureTo(file));
        }
        int64_t status = 0;
        const auto software = SendOne(a, LargeSendList(send, true), &status);
        EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
        EXPECT_EQ(Dev().Counters().TxLargeSends, 0u) << "the chip was not asked to segment";
        Dev().Partner().CaptureTo("");
        const size_t headers = HeadersOf(send);
        char port[8];
        std::snprintf(port, sizeof port, "%u", Get16(send.Frame, send.TcpOffset));
        streams += std::string(port) + " ";
        for (size_t i = headers; i < send.Frame.size(); i++) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", send.Frame[i]);
            streams += hex;
        }
        streams += "\n";

        FreshHost();
        a = StartSending(62, kOffloadsOn);
        ASSERT_NE(a, nullptr);
        const auto hardware = SendOne(a, LargeSendList(send, true), &status);
        EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
        EXPECT_EQ(Dev().Counters().TxLargeSends, 1u);

        ASSERT_EQ(software.size(), hardware.size());
        for (size_t i = 0; i < software.size(); i++) {
            Bytes hw(hardware[i]);
            if (!send.Ipv6 && Get16(send.Frame, 18) + i > 0x7FFF) {
                // Named difference: past 0x7FFF the software identification starts again at 0.
                EXPECT_EQ(Get16(software[i], 18), uint16_t(Get16(send.Frame, 18) + i - 0x8000)) << "segment " << i;
                EXPECT_EQ(Get16(hw, 18), uint16_t(Get16(send.Frame, 18) + i)) << "segment " << i;
                hw[18] = software[i][18];
                hw[19] = software[i][19];
                hw[24] = software[i][24];
                hw[25] = software[i][25];
                EXPECT_EQ(offload::ChecksumErrors(hw), "");
            }
            EXPECT_EQ(software[i], hw) << "segment " << i;
        }
    }
    if (dir != nullptr) {
        FILE* f = std::fopen((std::string(dir) + "/streams.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(streams.c_str(), f);
        std::fclose(f);
    }
}

// The completion of a version-1 large send reports the TCP payload; options are header.
TEST_F(OffloadWireTest, LargeSendV1CompletionCountsThePayloadOnly)
{
    PMP_ADAPTER a = StartSending(62, kOffloadsOn);
    ASSERT_NE(a, nullptr);
    const auto& send = offload::kScapyLargeSends[1];    // 12 bytes of TCP options, 4000 of payload
    int64_t status = 0;
    ULONG_PTR lso = 0;
    const auto got = SendOne(a, LargeSendList(send, false), &status, &lso);
    EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
    EXPECT_EQ(got.size(), 4u);
    NDIS_TCP_LARGE_SEND_OFFLOAD_NET_BUFFER_LIST_INFO info;
    info.Value = PVOID(lso);
    EXPECT_EQ(info.LsoV1TransmitComplete.TcpPayload, 4000u);
}

// A large send the driver would have to cut into more segments than a block holds fails with a
// status; none of it goes out.
TEST_F(OffloadWireTest, LargeSendBeyondTheSegmentLimitFailsWhole)
{
    PMP_ADAPTER a = StartSending(40, kOffloadsOn);
    ASSERT_NE(a, nullptr);
    int64_t status = 0;
    const auto got = SendOne(a, LargeSendList(offload::kScapyLargeSends[1], true, 100), &status);
    EXPECT_EQ(status, int64_t(uint32_t(NDIS_STATUS_RESOURCES)));
    EXPECT_TRUE(got.empty());
    // The same send at a segment size the block can hold goes out whole.
    const auto again = SendOne(a, LargeSendList(offload::kScapyLargeSends[1], true, 1000), &status);
    EXPECT_EQ(status, int64_t(NDIS_STATUS_SUCCESS));
    EXPECT_EQ(again.size(), 4u);
}

}  // namespace
}  // namespace qxe::test
