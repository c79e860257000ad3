// The transmit-offload routines on their own: software checksums against scapy's, the command
// words and large-send values of each request, the inspections' bounds, software segmentation
// and the receive-side checksum verification of UDP's two zero forms.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "miniport/receive.h"
#include "miniport/send.h"
#include "miniport/sw_offload.h"
#include "offload/offload_reference.h"
#include "support/driver_fixture.h"

namespace qxe::test {
namespace {

using offload::Get16;
using offload::Get32;

class SwOffloadTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        a = AllocAdapter();
        a->ChipType = 62;
        a->TCPChecksumOffloadIPv4 = a->UDPChecksumOffloadIPv4 = a->IPChecksumOffloadIPv4 = 3;
        a->TCPChecksumOffloadIPv6 = a->UDPChecksumOffloadIPv6 = 3;
    }

    static ULONG Request(bool v4, bool v6, bool tcp, bool udp, bool ip, ULONG offset = 0)
    {
        return (v4 || v6) ? ULONG(offload::ChecksumRequest(v6, tcp, udp, ip, offset)) : 0;
    }

    static ULONG LargeSend(ULONG mss, ULONG offset, bool v2, bool ipv6)
    {
        return ULONG(offload::LargeSendRequest(mss, offset, v2, ipv6));
    }

    // Segments a large send with the driver's routine into whole frames (header slot + slice).
    std::vector<std::vector<uint8_t>> Segment(const std::vector<uint8_t>& frame, bool ipv6, ULONG offset, ULONG mss,
                                              ULONG maxSegments = 32, ULONG* count = nullptr)
    {
        std::vector<uint8_t> copy(frame);
        std::vector<uint8_t> headers(32 * 256, 0xEE);
        USHORT headerLength = 0, segments = 0;
        const ULONG n = ipv6 ? MpSegmentTcpIpv6(headers.data(), maxSegments, 256, &headerLength, &segments, copy.data(),
                                                ULONG(copy.size()), offset, mss)
                             : MpSegmentTcpIpv4(headers.data(), maxSegments, 256, &headerLength, &segments, copy.data(),
                                                ULONG(copy.size()), offset, mss);
        if (count != nullptr) *count = n;
        EXPECT_EQ(n, segments);
        std::vector<std::vector<uint8_t>> out;
        size_t at = headerLength;
        for (ULONG i = 0; i < n; i++) {
            std::vector<uint8_t> s(headers.begin() + i * 256, headers.begin() + i * 256 + headerLength);
            const size_t chunk = std::min<size_t>(mss, frame.size() - at);
            s.insert(s.end(), copy.begin() + at, copy.begin() + at + chunk);
            at += chunk;
            out.push_back(s);
        }
        return out;
    }

    PMP_ADAPTER a = nullptr;
};

// The driver's software checksums equal scapy's; frames the routine does not handle are left
// alone.
TEST_F(SwOffloadTest, SoftwareChecksumsEqualScapys)
{
    for (const auto& ref : offload::kScapyChecksumFrames) {
        std::vector<uint8_t> f(ref.Frame);
        for (size_t field : ref.Fields) f[field] = f[field + 1] = 0;
        const std::vector<uint8_t> cleared(f);
        NICFillChecksums(a, f.data(), USHORT(f.size()), UCHAR(ref.Flags));
        EXPECT_EQ(f, ref.Unchanged ? cleared : ref.Frame) << ref.Name;
    }
    // A UDP field of all ones is taken as "leave it" and a switch of 0 as "not this checksum".
    std::vector<uint8_t> f(offload::kScapyChecksumFrames[2].Frame);
    f[40] = f[41] = 0xFF;
    const std::vector<uint8_t> ones(f);
    NICFillChecksums(a, f.data(), USHORT(f.size()), 2);
    EXPECT_EQ(f, ones);
    a->TCPChecksumOffloadIPv6 = 0;
    std::vector<uint8_t> v6(offload::kScapyChecksumFrames[7].Frame);
    v6[70] ^= 0x55;
    const std::vector<uint8_t> wrong(v6);
    NICFillChecksums(a, v6.data(), USHORT(v6.size()), 1);
    EXPECT_EQ(v6, wrong);
}

// Length fields that claim more than the frame holds are never followed.
TEST_F(SwOffloadTest, LengthFieldsAreBoundedByTheFrame)
{
    struct Case {
        const char* Name;
        size_t Frame;        // index into the scapy frames
        size_t LengthField;  // the field made to lie
        uint16_t Value;
        size_t Checksum;     // the field that must stay as it was
        int Flags;
    } cases[] = {
        {"ipv4 total length past the frame", 0, 16, 1500, 50, 1},
        {"ipv4 header length past a short copy", 6, 14, 0x4F, 24, 4},
        {"udp length past the ip packet", 2, 38, 1000, 40, 2},
        {"ipv6 payload length past the frame", 7, 18, 1400, 70, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f(offload::kScapyChecksumFrames[c.Frame].Frame);
        if (c.LengthField == 14) {
            f[14] = uint8_t(c.Value);
            f.resize(14 + 40);   // a header of 60 bytes claimed, 40 there
        } else {
            f[c.LengthField] = uint8_t(c.Value >> 8);
            f[c.LengthField + 1] = uint8_t(c.Value);
        }
        f[c.Checksum] = 0x12;
        f[c.Checksum + 1] = 0x34;
        const std::vector<uint8_t> before(f);
        NICFillChecksums(a, f.data(), USHORT(f.size()), UCHAR(c.Flags));
        EXPECT_EQ(f, before) << c.Name;
    }
}

TEST_F(SwOffloadTest, ChecksumCommandWordsOfBothLayouts)
{
    const auto& v6udp = offload::kScapyChecksumFrames[10].Frame;     // behind a destination header
    const auto& v6fragment = offload::kScapyChecksumFrames[12].Frame;
    const auto& v6atomic = offload::kScapyChecksumFrames[23].Frame;
    std::vector<uint8_t> parse(2048);
    a->Ipv6UdpParseBuffer = parse.data();
    a->MaxFrameSize = 1514;
    struct Case {
        const char* Name;
        ULONG Chip;
        ULONG Request;
        const std::vector<uint8_t>* Frame;
        USHORT Expected;
    } cases[] = {
        {"new ipv4 header", 62, Request(true, false, false, false, true), nullptr, 0x2000},
        {"new ipv4 tcp", 62, Request(true, false, true, false, true), nullptr, 0x6000},
        {"new ipv4 udp", 62, Request(true, false, false, true, false), nullptr, 0xA000},
        {"old ipv4 header", 7, Request(true, false, false, false, true), nullptr, 0x4},
        {"old ipv4 tcp", 7, Request(true, false, true, false, false), nullptr, 0x5},
        {"old ipv4 udp", 7, Request(true, false, false, true, true), nullptr, 0x6},
        {"new ipv6 tcp at 54", 62, Request(false, true, true, false, false, 54), nullptr, 0x5000 | (54 << 2)},
        {"new ipv6 udp with its offset", 62, Request(false, true, false, true, false, 54), nullptr, 0x9000 | (54 << 2)},
        {"new ipv6 udp found behind an extension", 62, Request(false, true, false, true, false), &v6udp, 0x9000 | (62 << 2)},
        {"new ipv6 udp behind a fragment header", 62, Request(false, true, false, true, false), &v6fragment, 0x9000},
        {"new ipv6 udp behind an atomic fragment", 62, Request(false, true, false, true, false), &v6atomic,
         0x9000 | (62 << 2)},
        {"old ipv6", 7, Request(false, true, true, false, false, 54), nullptr, 0},
        {"no request", 62, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        a->ChipType = c.Chip;
        USHORT got = 0;
        if (c.Frame != nullptr) {
            PNET_BUFFER_LIST nbl = Host().BuildSendChain({host::SendSpec{{host::NetBufferSpec{*c.Frame}}}});
            Run([&] {
                got = MpGetTxChecksumCmdOfFrame(a, MpGetTxChecksumCmd(a, c.Request), NET_BUFFER_LIST_FIRST_NB(nbl));
            }, DISPATCH_LEVEL);
        } else {
            Run([&] { got = MpGetTxChecksumCmd(a, c.Request); }, DISPATCH_LEVEL);
        }
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
    // An offset the 10-bit field cannot hold is no offset, never a stray command bit.
    std::vector<uint8_t> far(v6udp);
    far[20] = 60;                       // destination options, 8 + 8 x 124 bytes
    far.insert(far.begin() + 54, {17, 124});
    far.resize(54 + 8 + 8 * 124 + 64, 0);
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(far.size()), far.data()), 54u + 1000u);
    a->MaxFrameSize = 9000;
    parse.resize(9000);
    a->Ipv6UdpParseBuffer = parse.data();
    PNET_BUFFER_LIST nbl = Host().BuildSendChain({host::SendSpec{{host::NetBufferSpec{far}}}});
    USHORT got = 0xFFFF;
    Run([&] {
        got = MpGetTxChecksumCmdOfFrame(a, MpGetTxChecksumCmd(a, Request(false, true, false, true, false)),
                                        NET_BUFFER_LIST_FIRST_NB(nbl));
    }, DISPATCH_LEVEL);
    EXPECT_EQ(got, 0x9000);
    a->Ipv6UdpParseBuffer = nullptr;
}

TEST_F(SwOffloadTest, LargeSendValuesAndTheRequestsRefused)
{
    struct Case {
        const char* Name;
        ULONG Chip;
        ULONG LargeSend;
        ULONG Mss, Offset, IpVersion, Version;
    } cases[] = {
        {"v1 new layout", 62, LargeSend(1460, 34, false, false), 1460, 54, 4, 1},
        {"v1 old layout", 7, LargeSend(536, 34, false, false), 536, 54, 4, 1},
        {"v2 ipv4", 62, LargeSend(1000, 38, true, false), 1000, 38, 4, 2},
        {"v2 ipv6", 62, LargeSend(1440, 54, true, true), 1440, 54, 6, 2},
        {"v2 on the old layout is none", 7, LargeSend(1440, 54, true, false), 0, 0, 4, 1},
        {"none", 62, 0, 0, 0, 4, 1},
    };
    NET_BUFFER_LIST nbl{};
    for (const Case& c : cases) {
        a->ChipType = c.Chip;
        nbl.NetBufferListInfo[TcpLargeSendNetBufferListInfo] = PVOID(ULONG_PTR(c.LargeSend));
        ULONG offset = 99, ip = 99, version = 99;
        EXPECT_EQ(MpGetTxOffloadInfo(a, &nbl, &offset, &ip, &version), c.Mss) << c.Name;
        EXPECT_EQ(offset, c.Offset) << c.Name;
        EXPECT_EQ(ip, c.IpVersion) << c.Name;
        EXPECT_EQ(version, c.Version) << c.Name;
    }

    struct Need {
        const char* Name;
        UCHAR Switch;       // every checksum switch
        ULONG Checksum;
        ULONG LargeSend;
        bool Refused;
    } needs[] = {
        {"tcp v4 with transmit", 1, Request(true, false, true, false, false), 0, false},
        {"tcp v4 receive only", 2, Request(true, false, true, false, false), 0, true},
        {"ip header off", 0, Request(true, false, false, false, true), 0, true},
        {"udp v6 receive only", 2, Request(false, true, false, true, false), 0, true},
        {"udp v6 both", 3, Request(false, true, false, true, false), 0, false},
        {"v2 ipv6 offset 130", 0, 0, LargeSend(1440, 130, true, true), true},
        {"v2 ipv6 offset 120", 0, 0, LargeSend(1440, 120, true, true), false},
        {"v2 ipv4 offset 130", 0, 0, LargeSend(1440, 130, true, false), false},
    };
    a->ChipType = 62;
    for (const Need& n : needs) {
        a->TCPChecksumOffloadIPv4 = a->UDPChecksumOffloadIPv4 = a->IPChecksumOffloadIPv4 = n.Switch;
        a->TCPChecksumOffloadIPv6 = a->UDPChecksumOffloadIPv6 = n.Switch;
        nbl.NetBufferListInfo[TcpIpChecksumNetBufferListInfo] = PVOID(ULONG_PTR(n.Checksum));
        nbl.NetBufferListInfo[TcpLargeSendNetBufferListInfo] = PVOID(ULONG_PTR(n.LargeSend));
        EXPECT_EQ(MpNeedSoftwareChecksum(&nbl, a) != FALSE, n.Refused) << n.Name;
    }

    PMP_TCB tcb = nullptr;
    MP_TCB block{};
    tcb = &block;
    Run([&] { MpSetTcbChecksumFlags(a, Request(true, false, true, true, true), tcb); });
    EXPECT_EQ(block.SwChecksumFlags, 0x7);
}

TEST_F(SwOffloadTest, UdpHeaderSearchStopsAtFragmentsAndTheFrameEnd)
{
    // Behind a fragment header (at 54, its offset and M in bytes 56-57): only an atomic fragment,
    // offset 0 and M 0, holds the UDP header, at 62; the two reserved bits do not count.
    struct Fragment {
        const char* What;
        uint8_t Byte56, Byte57;
        size_t Length;    // 0: the whole frame
        ULONG Udp;
    } fragments[] = {
        {"atomic", 0x00, 0x00, 0, 62},       {"atomic, reserved bits set", 0x00, 0x06, 0, 62},
        {"more fragments", 0x00, 0x01, 0, 0}, {"offset 1, last", 0x00, 0x08, 0, 0},
        {"offset 8192, last", 0x80, 0x00, 0, 0}, {"fragment header cut by the length", 0x00, 0x00, 61, 0},
    };
    for (const Fragment& c : fragments) {
        std::vector<uint8_t> f(offload::kScapyChecksumFrames[23].Frame);
        f[56] = c.Byte56;
        f[57] = c.Byte57;
        EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(c.Length != 0 ? c.Length : f.size()), f.data()), c.Udp) << c.What;
    }
    const auto& dest = offload::kScapyChecksumFrames[10].Frame;
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(dest.size()), dest.data()), 62u);
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(offload::kScapyChecksumFrames[8].Frame.size()),
                                  offload::kScapyChecksumFrames[8].Frame.data()), 54u);
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(offload::kScapyChecksumFrames[12].Frame.size()),
                                  offload::kScapyChecksumFrames[12].Frame.data()), 0u) << "fragment header";
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(offload::kScapyChecksumFrames[7].Frame.size()),
                                  offload::kScapyChecksumFrames[7].Frame.data()), 0u) << "tcp";
    EXPECT_EQ(MpFindUdpHeaderIPv6(60, dest.data()), 0u) << "the extension header ends past the length";
    EXPECT_EQ(MpFindUdpHeaderIPv6(55, dest.data()), 0u) << "its length byte lies past the length";
    EXPECT_EQ(MpFindUdpHeaderIPv6(ULONG(offload::kScapyChecksumFrames[2].Frame.size()),
                                  offload::kScapyChecksumFrames[2].Frame.data()), 0u) << "ipv4";
}

// Segments cut by the driver: each a valid frame, payload in order, the flags and
// identifications as the rules say.
TEST_F(SwOffloadTest, SegmentsOfEveryReferenceSend)
{
    for (const auto& ls : offload::kScapyLargeSends) {
        SCOPED_TRACE(ls.Name);
        std::vector<uint8_t> f(ls.Frame);
        // Whatever the checksum fields held must not enter the segments' sums.
        f[24] = 0xAB;
        f[ls.TcpOffset + 16] = 0xCD;
        const auto segments = Segment(f, ls.Ipv6, ls.TcpOffset, ls.Mss);
        const size_t tcpLength = (f[ls.TcpOffset + 12] >> 4) * 4u;
        const size_t headers = ls.TcpOffset + tcpLength;
        const size_t payload = f.size() - headers;
        ASSERT_EQ(segments.size(), (payload + ls.Mss - 1) / ls.Mss);
        std::vector<uint8_t> stream;
        const uint8_t flags = f[ls.TcpOffset + 13];
        for (size_t i = 0; i < segments.size(); i++) {
            const auto& s = segments[i];
            EXPECT_EQ(offload::ChecksumErrors(s), "") << "segment " << i;
            EXPECT_EQ(Get32(s, ls.TcpOffset + 4), Get32(f, ls.TcpOffset + 4) + uint32_t(i * ls.Mss));
            const bool last = i + 1 == segments.size();
            uint8_t want = flags & 0x50;                        // ACK and ECE on every segment
            if (i == 0) want |= flags & 0x80;                   // CWR on the first
            if (last) want |= flags & 0x09;                     // FIN and PSH on the last
            EXPECT_EQ(s[ls.TcpOffset + 13], want) << "flags of segment " << i;
            stream.insert(stream.end(), s.begin() + headers, s.end());
        }
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), f.begin() + headers) && stream.size() == payload);
    }
    // 2925 bytes at 1460: two full segments and one of 5.
    const auto tail = Segment(offload::kScapyLargeSends[0].Frame, false, 34, 1460);
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(Get16(tail[2], 16), 20 + 20 + 5);
}

TEST_F(SwOffloadTest, IdentificationKeepsFifteenBits)
{
    for (const auto& [start, second] : {std::pair<uint16_t, uint16_t>{0x7FFF, 0x0000}, {0xFFFF, 0x0000}, {0x1234, 0x1235}}) {
        std::vector<uint8_t> f(offload::kScapyLargeSends[0].Frame);
        f[18] = uint8_t(start >> 8);
        f[19] = uint8_t(start);
        const auto segments = Segment(f, false, 34, 1460);
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(Get16(segments[0], 18), start);
        EXPECT_EQ(Get16(segments[1], 18), second) << std::hex << start;
    }
}

// A send that needs more segments than a block can build is refused whole, never cut short.
TEST_F(SwOffloadTest, TooManySegmentsBuildsNone)
{
    ULONG count = 99;
    const auto& f = offload::kScapyLargeSends[0].Frame;     // 2925 bytes of payload
    EXPECT_TRUE(Segment(f, false, 34, 90, 32, &count).empty()) << "33 segments";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Segment(f, false, 34, 100, 32).size(), 30u);
    EXPECT_TRUE(Segment(f, false, 34, 100, 29).empty());
    // Headers that do not fit a slot or the frame build nothing.
    std::vector<uint8_t> cut(f.begin(), f.begin() + 40);
    EXPECT_TRUE(Segment(cut, false, 34, 100).empty());
    EXPECT_TRUE(Segment(offload::kScapyLargeSends[3].Frame, true, 40, 1440).empty());
}

// Receive: a UDP checksum of 0 over IPv4 is "none"; 0xFFFF is a computed 0 and is checked; over
// IPv6, 0 is no valid checksum.
TEST_F(SwOffloadTest, ReceivedUdpChecksumsOfZeroAndAllOnes)
{
    const auto& zero = offload::kScapyChecksumFrames[5].Frame;   // computes to 0, sent as 0xFFFF
    ASSERT_EQ(Get16(zero, 40), 0xFFFF);
    EXPECT_TRUE(NICVerifyRxChecksum(a, zero.data(), ULONG(zero.size())));
    std::vector<uint8_t> damaged(zero);
    damaged.back() ^= 0x01;
    EXPECT_FALSE(NICVerifyRxChecksum(a, damaged.data(), ULONG(damaged.size()))) << "0xFFFF is checked";
    std::vector<uint8_t> none(offload::kScapyChecksumFrames[2].Frame);
    none[40] = none[41] = 0;
    none.back() ^= 0x01;
    EXPECT_TRUE(NICVerifyRxChecksum(a, none.data(), ULONG(none.size()))) << "no checksum over ipv4";
    // A sum of all ones would take 0 as well as 0xFFFF: over IPv6, 0 is refused all the same.
    std::vector<uint8_t> v6(offload::kScapyChecksumFrames[11].Frame);
    ASSERT_EQ(Get16(v6, 60), 0xFFFF);
    EXPECT_TRUE(NICVerifyRxChecksum(a, v6.data(), ULONG(v6.size())));
    v6[60] = v6[61] = 0;
    EXPECT_FALSE(NICVerifyRxChecksum(a, v6.data(), ULONG(v6.size()))) << "0 over ipv6";
    EXPECT_TRUE(NICVerifyRxChecksum(a, offload::kScapyChecksumFrames[8].Frame.data(),
                                    ULONG(offload::kScapyChecksumFrames[8].Frame.size())));
    // The IPv4 header check of the receive path's second opinion.
    std::vector<uint8_t> ip(offload::kScapyChecksumFrames[1].Frame);
    EXPECT_TRUE(NICVerifyIpv4HeaderChecksum(a, ip.data(), ULONG(ip.size())));
    ip[22] ^= 0x01;
    EXPECT_FALSE(NICVerifyIpv4HeaderChecksum(a, ip.data(), ULONG(ip.size())));
}

// Chip 2 flags UDP checksums of 0 as failed; its fixed offset is believed only inside the frame.
TEST_F(SwOffloadTest, ChipTwoChecksumErratumStaysInsideTheFrame)
{
    a->ChipType = 2;
    a->RxChecksumIPv4Udp = 1;
    std::vector<uint8_t> buffer(offload::kScapyChecksumFrames[2].Frame);
    buffer[40] = buffer[41] = 0;
    buffer.resize(buffer.size() + 64, 0);
    for (const auto& [length, expected] : {std::pair<ULONG, ULONG>{ULONG(offload::kScapyChecksumFrames[2].Frame.size()), 0x10},
                                           {41, 0x02}}) {
        MP_RFD rfd{};
        NET_BUFFER_LIST nbl{};
        rfd.BufferVa = buffer.data();
        rfd.BufferSize = USHORT(buffer.size());
        rfd.FrameLength = length;
        rfd.NetBufferList = &nbl;
        RX_DESC desc{};
        desc.RxDescStatus = RX_STATUS_UDP;
        desc.RxDescWord0 = USHORT((length + 4) | RX_WORD0_UDP_FAIL);
        MpCheckRxChecksum(&nbl, &desc, a, &rfd);
        EXPECT_EQ(ULONG(ULONG_PTR(nbl.NetBufferListInfo[TcpIpChecksumNetBufferListInfo])), expected) << length;
    }
}

TEST_F(SwOffloadTest, MulticastCrcOfTheStandardString)
{
    const UCHAR abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(MpMulticastCrc32(abc, 3), 0xBC7DDB53u);
}

// The 16-byte format keeps the hash right behind the frame and FCS the controller wrote, also
// when the pass has since taken a tag out of the frame.
TEST_F(SwOffloadTest, ShortFormatHashFollowsTheDescriptorLength)
{
    a->RssActive = 1;
    a->RxDescFormat = 1;
    std::vector<uint8_t> buffer(256, 0);
    MP_RFD rfd{};
    NET_BUFFER_LIST nbl{};
    rfd.BufferVa = buffer.data();
    rfd.BufferSize = USHORT(buffer.size());
    rfd.NetBufferList = &nbl;
    rfd.FrameLength = 96 - 4;    // 100 bytes with the FCS written, a tag of 4 taken out since
    RX_DESC desc{};
    desc.RxDescWord0 = 100;
    desc.RxDescInfo = RX_INFO_HASH_IPV4;
    buffer[100] = 0x32, buffer[101] = 0x3E, buffer[102] = 0x8F, buffer[103] = 0xC2;
    MpSetRssHashInfo(a, &rfd, &desc);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_VALUE(&nbl), 0x323E8FC2u);
}

}  // namespace
}  // namespace qxe::test
