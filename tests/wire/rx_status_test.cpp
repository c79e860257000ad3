// Receive information from what the controller reports: a good TCP/IPv4 frame whose write-back
// carries checksum-failure bits (the model's hostile-status knob) is reported as the hardware
// said, bit by bit, in the list's checksum information; ChipType 2's failures of a checksum field
// of 0 or all ones are taken back.

#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using RxStatusTest = WireTest;

uint32_t Sum16(const std::vector<uint8_t>& f, size_t from, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i < n; i++) sum += (i % 2 == 0) ? uint32_t(f[from + i]) << 8 : f[from + i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// Ethernet, IPv4 (20 bytes) and TCP (20 bytes) with both checksums right, 100 payload bytes.
std::vector<uint8_t> GoodTcpFrame(const UCHAR* destination)
{
    std::vector<uint8_t> f(14 + 20 + 20 + 100, 0);
    std::memcpy(f.data(), destination, 6);
    f[6] = 0x02;
    f[11] = 0x07;
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = 140;
    f[22] = 64;
    f[23] = 6;
    const uint8_t addresses[8] = {10, 0, 0, 2, 10, 0, 0, 1};
    std::memcpy(&f[26], addresses, 8);
    const uint16_t ip = uint16_t(~Sum16(f, 14, 20));
    f[24] = uint8_t(ip >> 8);
    f[25] = uint8_t(ip);
    f[34] = 0x10;  // ports 4096 -> 8192
    f[36] = 0x20;
    f[46] = 0x50;  // header length 20
    f[47] = 0x10;  // ACK
    for (size_t i = 54; i < f.size(); i++) f[i] = uint8_t(i);
    const uint32_t pseudo = Sum16(f, 26, 8) + 6 + 120;
    const uint16_t tcp = uint16_t(~Sum16(f, 34, 120, pseudo));
    f[50] = uint8_t(tcp >> 8);
    f[51] = uint8_t(tcp);
    return f;
}

TEST_F(RxStatusTest, ChecksumInformationFollowsTheReportedBits)
{
    struct Case {
        const char* What;
        uint16_t Word0;
        uint16_t Status;
        ULONG_PTR Info;  // failed: 0x01 TCP, 0x04 IP; succeeded: 0x08 TCP, 0x20 IP
    } cases[] = {
        {"as the frame is", 0, 0, 0x28},
        {"TCP failure bit on a good frame", 0x4000, 0, 0x21},
        {"IPv4 header failure bit on a good frame", 0, 0x0001, 0x0C},
    };
    PMP_ADAPTER a = Bring(62, {{"*TCPChecksumOffloadIPv4", 3}, {"*IPChecksumOffloadIPv4", 3}});
    ASSERT_NE(a, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReceiveOne(GoodTcpFrame(a->CurrentAddress), c.Word0, c.Status), c.Info);
    }
}

// Ethernet, IPv4 with `options` bytes of no-operation options and a correct header checksum,
// then a TCP header (20 bytes, acknowledgement number `ack`) or a UDP header (destination
// port `port`) whose checksum field holds `field` as it stands, and 40 payload bytes.
std::vector<uint8_t> Ipv4WithOptions(const UCHAR* destination, size_t options, bool tcp, uint16_t field,
                                     uint32_t ack = 0, uint16_t port = 7)
{
    const size_t ihl = 20 + options;
    const size_t l4 = tcp ? 20 : 8;
    std::vector<uint8_t> f(14 + ihl + l4 + 40, 0);
    std::memcpy(f.data(), destination, 6);
    f[6] = 0x02;
    f[11] = 0x07;
    f[12] = 0x08;
    f[14] = uint8_t(0x40 | (ihl / 4));
    f[17] = uint8_t(ihl + l4 + 40);
    f[22] = 64;
    f[23] = tcp ? 6 : 17;
    const uint8_t addresses[8] = {10, 0, 0, 2, 10, 0, 0, 1};
    std::memcpy(&f[26], addresses, 8);
    for (size_t i = 34; i < 14 + ihl; i++) f[i] = 0x01;
    const uint16_t ip = uint16_t(~Sum16(f, 14, ihl));
    f[24] = uint8_t(ip >> 8);
    f[25] = uint8_t(ip);
    const size_t t = 14 + ihl;
    f[t] = 0x10;    // source port 4096
    if (tcp) {
        f[t + 2] = 0x20;
        for (int i = 0; i < 4; i++) f[t + 8 + i] = uint8_t(ack >> (24 - 8 * i));
        f[t + 12] = 0x50;
        f[t + 13] = ack == 0 ? 0x02 : 0x10;    // SYN, or ACK
        f[t + 16] = uint8_t(field >> 8);
        f[t + 17] = uint8_t(field);
    } else {
        f[t + 2] = uint8_t(port >> 8);
        f[t + 3] = uint8_t(port);
        f[t + 5] = 48;
        f[t + 6] = uint8_t(field >> 8);
        f[t + 7] = uint8_t(field);
    }
    for (size_t i = t + l4; i < f.size(); i++) f[i] = uint8_t(0x30 + i);
    return f;
}

// ChipType 2 flags a TCP or UDP checksum field of 0 or all ones as failed, and the driver takes
// such a frame as good. The field is the transport header's own, behind any IPv4 options: with
// 8 bytes of options the word at byte 50 is half of the acknowledgement number (0 on a SYN), with
// 4 the word at 40 is the UDP destination port, and neither makes a bad checksum good.
TEST_F(RxStatusTest, ChipTwosZeroChecksumRuleReadsTheTransportHeadersField)
{
    struct Case {
        const char* What;
        std::vector<uint8_t> (*Frame)(const UCHAR*);
        uint16_t Word0;    // a failure bit forced on the write-back (0: the model's own verdict)
        ULONG_PTR Info;    // failed: 0x01 TCP, 0x02 UDP; succeeded: 0x08 TCP, 0x10 UDP, 0x20 IP
    } cases[] = {
        {"tcp syn, 8 bytes of options, bad checksum", [](const UCHAR* d) { return Ipv4WithOptions(d, 8, true, 0x1234); },
         0, 0x21},
        {"udp to port 0, 4 bytes of options, bad checksum",
         [](const UCHAR* d) { return Ipv4WithOptions(d, 4, false, 0x1234, 0, 0); }, 0, 0x22},
        {"udp to port 65535, 4 bytes of options, bad checksum",
         [](const UCHAR* d) { return Ipv4WithOptions(d, 4, false, 0x1234, 0, 0xFFFF); }, 0, 0x22},
        {"tcp field all ones, 8 bytes of options, flagged",
         [](const UCHAR* d) { return Ipv4WithOptions(d, 8, true, 0xFFFF, 0x12345678); }, 0x4000, 0x28},
        {"udp field 0, 4 bytes of options, flagged",
         [](const UCHAR* d) { return Ipv4WithOptions(d, 4, false, 0x0000, 0, 53); }, 0x8000, 0x30},
        {"tcp field 0, no options, flagged", [](const UCHAR* d) { return Ipv4WithOptions(d, 0, true, 0, 0x12345678); },
         0x4000, 0x28},
        {"tcp field 0x1234, no options, flagged",
         [](const UCHAR* d) { return Ipv4WithOptions(d, 0, true, 0x1234, 0x12345678); }, 0x4000, 0x21},
    };
    PMP_ADAPTER a = Bring(2, {{"*TCPChecksumOffloadIPv4", 3}, {"*UDPChecksumOffloadIPv4", 3},
                              {"*IPChecksumOffloadIPv4", 3}});
    ASSERT_NE(a, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReceiveOne(c.Frame(a->CurrentAddress), c.Word0), c.Info);
    }
}

}  // namespace
}  // namespace qxe::test
