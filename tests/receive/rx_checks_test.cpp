// Per-frame receive checks: CRC, classifiers, software checksum verification, the checksum
// information of each descriptor generation, the software tag strip and the hash information.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "miniport/receive.h"
#include "miniport/sw_offload.h"
#include "receive/frame_builder.h"
#include "support/driver_fixture.h"

namespace qxe::test {
namespace {

using frames::Build;
using frames::L4;
using frames::Spec;

// Gives each test an adapter, one receive descriptor and one net buffer list, so that the driver's
// receive routines can be called directly on frames in memory. A test builds a frame, puts the
// descriptor over it with RfdOver, sets the hardware descriptor bits by hand and reads the result
// from the list. GoogleTest makes a new fixture for each test, so adapter settings last only from
// row to row within one test.
class RxChecksTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        a = AllocAdapter();
    }

    // A receive frame descriptor over the test's own buffer.
    PMP_RFD RfdOver(std::vector<uint8_t>& buffer, ULONG frameLength)
    {
        // Both structures are wiped, so a result left by an earlier row cannot pass for a new one.
        // Each call reuses the same descriptor and keeps a bare pointer into the vector: the
        // buffer must not be resized or destroyed while the descriptor is in use.
        std::memset(&rfd, 0, sizeof(rfd));
        std::memset(&nbl, 0, sizeof(nbl));
        rfd.BufferVa = buffer.data();
        rfd.BufferSize = static_cast<USHORT>(buffer.size());
        rfd.FrameLength = frameLength;
        rfd.NetBufferList = &nbl;
        return &rfd;
    }

    ULONG ChecksumInfo() const
    {
        // NDIS keeps the checksum flags in the pointer-sized slot itself, so the pointer's value
        // is the answer and is not dereferenced.
        return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(nbl.NetBufferListInfo[TcpIpChecksumNetBufferListInfo]));
    }

    PMP_ADAPTER a = nullptr;
    MP_RFD rfd{};
    NET_BUFFER_LIST nbl{};
};

TEST_F(RxChecksTest, FcsCrcMatchesTheStandardAndAReferenceImplementation)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(MpFcsCrc32(abc, 3), 0x352441C2u);
    // A null buffer gives 0 even with a length of 10, so the length alone must not start the read.
    EXPECT_EQ(MpFcsCrc32(nullptr, 10), 0u);
    std::vector<uint8_t> data(1517);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
    // The lengths 7, 8 and 9 lie around an eight-byte step, and 1517 leaves five bytes over after
    // 189 such steps.
    for (size_t length : {0u, 1u, 7u, 8u, 9u, 64u, 1517u}) {
        EXPECT_EQ(MpFcsCrc32(data.data(), static_cast<ULONG>(length)), frames::ReferenceCrc32(data.data(), length))
            << "length " << length;
    }
}

TEST_F(RxChecksTest, ClassifiersWalkIpv6ExtensionsAndStayInsideTheFrame)
{
    struct Case {
        const char* Name;
        Spec S;
        // The expected answers. The row with an IPv6 fragment header expects neither TCP nor UDP
        // but still IPv6. In the extension lists, 0 is hop-by-hop, 43 routing and 60 destination
        // options.
        bool Tcp, Udp, V4, V6;
    } cases[] = {
        {"ipv4 tcp", {false, L4::Tcp}, true, false, true, false},
        {"ipv4 udp", {false, L4::Udp}, false, true, true, false},
        {"ipv6 tcp behind hop-by-hop and routing", {true, L4::Tcp, 16, {0, 43}}, true, false, false, true},
        {"ipv6 udp behind destination options", {true, L4::Udp, 16, {60}}, false, true, false, true},
        {"ipv6 tcp behind a fragment header", {true, L4::Tcp, 16, {}, true}, false, false, false, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = Build(c.S);
        const ULONG n = static_cast<ULONG>(f.size());
        EXPECT_EQ(MpRxIsTcp(a, f.data(), n) != FALSE, c.Tcp) << c.Name;
        EXPECT_EQ(MpRxIsUdp(a, f.data(), n) != FALSE, c.Udp) << c.Name;
        EXPECT_EQ(MpRxIsIpv4(a, f.data(), n) != FALSE, c.V4) << c.Name;
        EXPECT_EQ(MpRxIsIpv6(a, f.data(), n) != FALSE, c.V6) << c.Name;
        // A frame cut inside its headers is never read past the length given.
        for (ULONG cut : {0u, 13u, 15u, 23u, 54u, 61u}) {
            // Copying up to a cut beyond the frame's end would be undefined, so shorter frames
            // skip the larger cuts. A cut of 13 is one byte short of the Ethernet header, 23 ends
            // just before the IPv4 protocol byte, and 54 ends right after a plain IPv6 header.
            if (cut >= n) continue;
            std::vector<uint8_t> shortFrame(f.begin(), f.begin() + cut);
            // The copy's storage should end at the cut, so that a read past the given length
            // leaves the allocation, where a memory checker can catch it.
            shortFrame.shrink_to_fit();
            (void)MpRxIsTcp(a, shortFrame.data(), cut);
            (void)MpRxIsUdp(a, shortFrame.data(), cut);
            EXPECT_FALSE(NICVerifyRxChecksum(a, shortFrame.data(), cut)) << c.Name << " cut " << cut;
        }
    }
    // IPv4 marks a fragment in its own header, not in an extension header, so this frame is built
    // with a different flag from the IPv6 fragment above.
    std::vector<uint8_t> fragment = Build({false, L4::Udp, 16, {}, false, true});
    EXPECT_TRUE(MpRxIsIpv4Fragment(a, fragment.data(), static_cast<ULONG>(fragment.size())));
}

TEST_F(RxChecksTest, SoftwareChecksumAcceptsGoodFramesAndRefusesDamagedOnes)
{
    // The payloads of 41 and 3 bytes are odd, so the last byte has to be summed as a 16-bit word
    // padded with zero.
    const Spec specs[] = {
        {false, L4::Tcp, 40}, {false, L4::Udp, 41}, {true, L4::Tcp, 40, {0, 43}}, {true, L4::Udp, 3, {60}},
    };
    for (const Spec& s : specs) {
        size_t field = 0;
        std::vector<uint8_t> f = Build(s, &field);
        EXPECT_TRUE(NICVerifyRxChecksum(a, f.data(), static_cast<ULONG>(f.size())));
        // One flipped bit changes one 16-bit word by 0x40 or 0x4000, which a ones' complement sum
        // cannot hide.
        f.back() ^= 0x40;
        EXPECT_FALSE(NICVerifyRxChecksum(a, f.data(), static_cast<ULONG>(f.size())));
        // A transport length that claims more than the frame holds is refused.
        EXPECT_FALSE(NICVerifyRxChecksum(a, f.data(), static_cast<ULONG>(f.size() - 5)));
    }
}

// A UDP checksum of 0 over IPv4 means none was sent, but only a UDP length the frame holds
// makes the frame UDP at all: 4000 and 3 on a 42-byte frame are refused.
TEST_F(RxChecksTest, UdpChecksumOfZeroCountsOnlyWhenTheLengthsHold)
{
    // The frame has 42 - 34 = 8 bytes from the UDP header on, so 8 just fits and 9 is one too
    // many; 3 is less than the UDP header itself.
    for (const auto& [udpLength, expected] : {std::pair<uint16_t, bool>{8, true}, {4000, false}, {3, false}, {9, false}}) {
        std::vector<uint8_t> f = Build({false, L4::Udp, 0});
        ASSERT_EQ(f.size(), 42u);
        // With 14 bytes of Ethernet and 20 of IPv4 header, UDP starts at 34, its length at 38 and
        // its checksum at 40. The size assertion above guards these offsets.
        frames::Put16(&f[38], udpLength);
        frames::Put16(&f[40], 0);
        EXPECT_EQ(NICVerifyRxChecksum(a, f.data(), 42) != FALSE, expected) << "udp length " << udpLength;
    }
}

// The IPv4 header check reads no further than the frame, whatever the header length says: a
// header of 60 bytes (length 15) behind a 54-byte frame is refused even where the bytes after
// the frame would make its checksum right.
TEST_F(RxChecksTest, Ipv4HeaderCheckStaysInsideTheFrame)
{
    std::vector<uint8_t> f = Build({false, L4::Tcp, 20});   // 74 bytes
    ASSERT_EQ(f.size(), 74u);
    // Version 4 with a header length of 15 words: the header now covers bytes 14 to 73, exactly to
    // the end of the 74-byte frame.
    f[14] = 0x4F;
    // The checksum field must be zero while the sum is taken, or its old value would be counted
    // in. The sum runs over all 60 bytes, so the TCP header and payload count as IPv4 options
    // here.
    frames::Put16(&f[24], 0);
    frames::Put16(&f[24], frames::Finish(frames::Sum16(&f[14], 60)));
    EXPECT_TRUE(NICVerifyIpv4HeaderChecksum(a, f.data(), 74));
    EXPECT_FALSE(NICVerifyIpv4HeaderChecksum(a, f.data(), 54));
    // One byte short of the 60-byte header is already refused.
    EXPECT_FALSE(NICVerifyIpv4HeaderChecksum(a, f.data(), 73));
}

// The checksum information per descriptor generation, from the descriptor bits.
TEST_F(RxChecksTest, ChecksumInformationByGeneration)
{
    struct Case {
        const char* Name;
        ULONG Chip;
        UCHAR V4Ip, V4Tcp, V4Udp, V6Tcp, V6Udp;
        Spec S;
        USHORT Status, Info, Word0;
        bool DamageFrame;
        // The NDIS receive flags: 0x01, 0x02 and 0x04 are TCP, UDP and IP failed; 0x08, 0x10 and
        // 0x20 are the same three succeeded. So 0x28 means TCP and IP good, and 0x30 UDP and IP
        // good.
        ULONG Expected;
    } cases[] = {
        {"C tcp ok, tcp switch only", 46, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, 0, false, 0x08},
        {"C tcp failed", 46, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, RX_WORD0_TCP_FAIL, false, 0x01},
        {"C tcp and ip ok", 46, 1, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, 0, false, 0x28},
        {"C ipv6 udp ok", 46, 0, 0, 0, 0, 1, {true, L4::Udp}, RX_STATUS_UDP, RX_INFO_IPV6, 0, false, 0x10},
        {"C ipv6 never with ipv4 switches", 46, 1, 1, 1, 0, 0, {true, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV6, 0, false, 0},
        {"C other ipv4, ip failed", 46, 1, 0, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_IP_FAIL, RX_INFO_IPV4, 0, false, 0x04},
        {"33 failure in the info word", 33, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4 | RX_INFO_TCP_FAIL_ALT, 0, false, 0x01},
        {"A udp failed with field 0 on chip 2", 2, 1, 0, 1, 0, 0, {false, L4::Udp}, RX_STATUS_UDP, 0, RX_WORD0_UDP_FAIL, false, 0x30},
        {"A tcp failed on chip 7", 7, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, 0, RX_WORD0_TCP_FAIL, false, 0x01},
        {"A other ip", 7, 1, 1, 1, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP | RX_STATUS_UDP, 0, 0, false, 0x20},
        {"B hardware failure, frame good", 40, 1, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, RX_WORD0_TCP_FAIL, false, 0x28},
        {"B hardware failure, frame bad", 40, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, RX_WORD0_TCP_FAIL, true, 0x01},
        {"B chip 39 checks in software", 39, 0, 1, 0, 0, 0, {false, L4::Tcp}, RX_STATUS_TCP, RX_INFO_IPV4, 0, true, 0x01},
    };
    for (const Case& c : cases) {
        // The rows share one adapter, so the chip type and all five switches are set anew each
        // time; one left out would carry over from the row before.
        a->ChipType = c.Chip;
        a->RxChecksumIPv4Ip = c.V4Ip;
        a->RxChecksumIPv4Tcp = c.V4Tcp;
        a->RxChecksumIPv4Udp = c.V4Udp;
        a->RxChecksumIPv6Tcp = c.V6Tcp;
        a->RxChecksumIPv6Udp = c.V6Udp;
        size_t field = 0;
        std::vector<uint8_t> f = Build(c.S, &field);
        // The row's name steers the test: "field 0" in it zeroes the frame's checksum, at the
        // offset Build returned. That UDP frame then counts as sent without a checksum, so the
        // failure bit in its descriptor must still end in 0x30. Renaming the row changes what it
        // tests.
        if (std::string(c.Name).find("field 0") != std::string::npos) {
            f[field] = f[field + 1] = 0;
        }
        // The damage comes after the checksum was built in, so only a check of the frame's own
        // bytes can find it; the row for chip 39 sets no failure bit at all.
        if (c.DamageFrame) f.back() ^= 0x01;
        std::vector<uint8_t> buffer(f);
        buffer.resize(f.size() + 64);
        PMP_RFD r = RfdOver(buffer, static_cast<ULONG>(f.size()));
        RX_DESC desc{};
        desc.RxDescStatus = c.Status;
        desc.RxDescInfo = c.Info;
        // The length in the descriptor includes the four FCS bytes, which FrameLength leaves out.
        // The failure bits share the word, so the length must stay clear of them.
        desc.RxDescWord0 = static_cast<USHORT>((f.size() + 4) | c.Word0);
        const ULONG failuresBefore = a->RxChecksumErrorCount[0] + a->RxChecksumErrorCount[1] +
                                     a->RxChecksumErrorCount[2] + a->RxChecksumErrorCount[3] +
                                     a->RxChecksumErrorCount[4];
        MpCheckRxChecksum(&nbl, &desc, a, r);
        EXPECT_EQ(ChecksumInfo(), c.Expected) << c.Name;
        const ULONG failuresAfter = a->RxChecksumErrorCount[0] + a->RxChecksumErrorCount[1] +
                                    a->RxChecksumErrorCount[2] + a->RxChecksumErrorCount[3] +
                                    a->RxChecksumErrorCount[4];
        // The counters run on from row to row, so only the difference counts. Mask 0x07 picks the
        // three failed flags: 0x04 must add exactly one failure, 0x28 none, even where the
        // descriptor reported one that the frame disproved.
        EXPECT_EQ(failuresAfter - failuresBefore, (c.Expected & 0x07) ? 1u : 0u) << c.Name;
    }
}

TEST_F(RxChecksTest, TagStripMovesTheFrameAndReportsTheTag)
{
    std::vector<uint8_t> f = Build({false, L4::Udp, 10});
    std::vector<uint8_t> tagged(f.begin(), f.begin() + 12);
    const uint8_t tag[4] = {0x81, 0x00, 0x20, 0xC8};   // priority 1, VLAN 200
    tagged.insert(tagged.end(), tag, tag + 4);
    // The tag goes in after the two addresses, at offset 12, making the 52-byte frame 56 bytes
    // long.
    tagged.insert(tagged.end(), f.begin() + 12, f.end());
    std::vector<uint8_t> buffer(tagged);
    buffer.resize(tagged.size() + 16);
    PMP_RFD r = RfdOver(buffer, static_cast<ULONG>(tagged.size()));
    RX_DESC desc{};
    NICStripRxVlanTag(r, &desc, FALSE);
    EXPECT_EQ(r->FrameLength, f.size());
    // The comparison starts at the buffer's first byte: the frame must still begin there, with
    // everything behind the tag moved down by four.
    EXPECT_TRUE(std::equal(f.begin(), f.end(), buffer.begin()));
    EXPECT_TRUE(desc.RxDescInfo & RX_INFO_VLAN_PRESENT);
    // The tag bytes 0x20 0xC8 are read as a little-endian word, so VLAN 200 (0xC8) lands in the
    // high byte.
    EXPECT_EQ(desc.RxDescVlanTag, 0xC820);   // bytes as they stand

    // Too short to carry a tag and a type: nothing moves.
    std::vector<uint8_t> tiny(tagged.begin(), tagged.begin() + 17);
    // Addresses, tag and type need 12 + 4 + 2 = 18 bytes. The buffer is made larger than that, so
    // only the frame length of 17 can stop the strip.
    tiny.resize(32);
    PMP_RFD t = RfdOver(tiny, 17);
    RX_DESC none{};
    NICStripRxVlanTag(t, &none, FALSE);
    EXPECT_EQ(t->FrameLength, 17u);
    EXPECT_EQ(none.RxDescInfo, 0);

    // A split header of 16 bytes holds no whole tag: nothing changes.
    std::vector<uint8_t> header(tagged.begin(), tagged.begin() + 16);
    std::vector<uint8_t> data(64);
    PMP_RFD s = RfdOver(data, 60);
    // Set after RfdOver, which clears the whole descriptor.
    s->HeaderVa = header.data();
    RX_DESC split{};
    split.RxDescHeaderLength = 16;
    NICStripRxVlanTag(s, &split, TRUE);
    EXPECT_EQ(s->FrameLength, 60u);
    EXPECT_EQ(split.RxDescHeaderLength, 16);
    EXPECT_EQ(split.RxDescInfo, 0);
}

TEST_F(RxChecksTest, HashInformationFromBothDescriptorFormats)
{
    a->RssActive = 1;
    std::vector<uint8_t> buffer(256, 0);
    // Short format: the hash follows the frame and its FCS, big-endian.
    a->RxDescFormat = 1;
    // A frame of 96 bytes and its FCS end at 100, the length given in the descriptor, so the hash
    // lies in bytes 100 to 103.
    PMP_RFD r = RfdOver(buffer, 96);
    RX_DESC desc{};
    desc.RxDescWord0 = 100;
    desc.RxDescInfo = RX_INFO_HASH_IPV4 | RX_INFO_HASH_TCP;
    buffer[100] = 0x12, buffer[101] = 0x34, buffer[102] = 0x56, buffer[103] = 0x78;
    MpSetRssHashInfo(a, r, &desc);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_VALUE(&nbl), 0x12345678u);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_TYPE(&nbl), static_cast<ULONG>(NDIS_HASH_TCP_IPV4));
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_FUNCTION(&nbl), static_cast<ULONG>(NdisHashFunctionToeplitz));
    // A hash that would lie past the buffer is not reported.
    desc.RxDescWord0 = 254;
    // The hash would take bytes 254 to 257 of a 256-byte buffer. The list still holds the type
    // from the call before, so a result of 0 also shows that the old one is cleared.
    MpSetRssHashInfo(a, r, &desc);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_TYPE(&nbl), 0u);
    // Long format: the descriptor carries it; IPv6 wins over IPv4.
    a->RxDescFormat = 2;
    desc.RxDescWord0 = 100;
    desc.RxDescRssHash = 0xCAFEF00D;
    desc.RxDescInfo = RX_INFO_HASH_IPV4 | RX_INFO_HASH_IPV6;
    MpSetRssHashInfo(a, r, &desc);
    // Here the value comes through as the descriptor holds it, with no bytes to put in order.
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_VALUE(&nbl), 0xCAFEF00Du);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_TYPE(&nbl), static_cast<ULONG>(NDIS_HASH_IPV6));
    // Without receive-side scaling: nothing.
    a->RssActive = 0;
    // The descriptor still carries a hash and its type bits, and the list the previous result;
    // with scaling off, both value and type must go back to 0.
    MpSetRssHashInfo(a, r, &desc);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_VALUE(&nbl), 0u);
    EXPECT_EQ(NET_BUFFER_LIST_GET_HASH_TYPE(&nbl), 0u);
}

}  // namespace
}  // namespace qxe::test
