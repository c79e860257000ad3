// Receive information from what the controller reports: a good TCP/IPv4 frame whose write-back
// carries checksum-failure bits (the model's hostile-status knob) is reported as the hardware
// said, bit by bit, in the list's checksum information.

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
        const size_t from = Host().Received().size();
        if (c.Word0 != 0 || c.Status != 0) Dev().OverrideNextRxBits(c.Word0, c.Status, 0);
        const auto frame = GoodTcpFrame(a->CurrentAddress);
        ASSERT_TRUE(Dev().Partner().Send({frame}));
        Host().AdvanceTime(1000);
        ASSERT_EQ(Host().Received().size(), from + 1);
        EXPECT_EQ(Host().Received()[from].Data, frame);
        EXPECT_EQ(Host().Received()[from].Info[TcpIpChecksumNetBufferListInfo], c.Info);
        Host().ReturnReceived(device);
    }
}

}  // namespace
}  // namespace qxe::test
