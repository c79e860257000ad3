// The chips whose receive checksum failures get a second opinion in software (ChipType 39-42
// and 58; 39 checks every frame): frames from the partner whose length fields lie, and split
// headers the driver cannot join to their data, must never go up as checksum successes.

#include "wire/wire_fixture.h"
#include "offload/offload_reference.h"
#include "receive/frame_builder.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

using frames::Build;
using frames::L4;
using frames::Put16;

using RxSecondOpinionTest = WireTest;

const WireTest::Registry kChecks = {
    {"*IPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv4", 3}, {"*UDPChecksumOffloadIPv4", 3}};
const WireTest::Registry kChecksV6 = {{"*IPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv4", 3},
                                      {"*UDPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv6", 3},
                                      {"*UDPChecksumOffloadIPv6", 3}};

std::vector<uint8_t> FromHex(const char* hex)
{
    std::vector<uint8_t> out;
    for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
        out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// A UDP length the frame cannot hold (or shorter than the UDP header) with a checksum of 0 ("none
// sent"): the hardware flags the frame, and the software check must agree, not wave the 0
// through. An IPv4 header length of 15 (60 bytes) on a 54-byte frame: no result can be
// confirmed. The frames are shorter than the minimum, so the filter takes runts.
TEST_F(RxSecondOpinionTest, HostileLengthFieldsAreNeverReportedAsGood)
{
    struct Case {
        const char* What;
        std::vector<uint8_t> Frame;
        ULONG_PTR Info;        // ChipType 40-42 and 58: 0x02 UDP failed, 0x10 UDP ok, 0x20 IP ok
        ULONG_PTR InfoChip39;  // 0x01 TCP failed, 0x04 IP failed
    };
    auto udpWith = [](uint16_t udpLength) {
        std::vector<uint8_t> f = Build({false, L4::Udp, 0});   // 42 bytes: Ethernet, IPv4, UDP
        Put16(&f[38], udpLength);
        Put16(&f[40], 0);
        return f;
    };
    auto headerLength15 = [](uint8_t protocol) {
        std::vector<uint8_t> f = Build({false, L4::Tcp, 0});   // 54 bytes: Ethernet, IPv4, TCP
        f[14] = 0x4F;
        f[23] = protocol;
        return f;
    };
    const Case cases[] = {
        {"udp length 4000, checksum 0", udpWith(4000), 0x22, 0x22},
        {"udp length 3, checksum 0", udpWith(3), 0x22, 0x22},
        {"udp length 8, checksum 0: no checksum sent", udpWith(8), 0x30, 0x30},
        {"ip header length 15, tcp", headerLength15(6), 0, 0x05},
        {"ip header length 15, other protocol", headerLength15(47), 0, 0x04},
    };
    for (int chip : {39, 40, 41, 42, 58}) {
        PMP_ADAPTER a = Bring(chip, kChecks);
        ASSERT_NE(a, nullptr) << chip;
        ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x2B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + ", chip " + std::to_string(chip));
            EXPECT_EQ(ReceiveOne(c.Frame), chip == 39 ? c.InfoChip39 : c.Info);
        }
    }
}

// A UDP datagram whose length field runs past its IP packet into the bytes behind it, with a
// checksum computed over all of them: IPv4 (total length 38, UDP length 26) and IPv6 (payload
// length 18, UDP length 26). The hardware flags it, and the software check must agree: the
// datagram is not good, whatever its sum. The same datagrams whose lengths agree stay good.
TEST_F(RxSecondOpinionTest, ADatagramLongerThanItsPacketIsAFailure)
{
    const std::vector<uint8_t> v4 = FromHex(
        "0251582c9000020000000009" "0800" "4500002612340000401154910a0000010a000002" "04d20050001a39a4"
        "010e1b2835424f5c6976" "a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8");
    const std::vector<uint8_t> v6 = FromHex(
        "0251582c900002000000000986dd600000000012114020010db8000000000000000000000001"
        "20010db8000000000000000000000002" "04d20050001af231" "010e1b2835424f5c6976"
        "a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8");
    struct Case {
        const char* What;
        const std::vector<uint8_t>& Frame;
        ULONG_PTR Info;    // 0x02 UDP failed, 0x10 UDP ok, 0x20 IP ok
    } cases[] = {
        {"ipv4, udp length 8 past the packet", v4, 0x22},
        {"ipv6, udp length 8 past the packet", v6, 0x02},
        {"ipv4 udp, lengths agree", offload::kScapyChecksumFrames[2].Frame, 0x30},
        {"ipv6 udp, lengths agree", offload::kScapyChecksumFrames[8].Frame, 0x10},
    };
    for (int chip : {39, 40, 41, 42, 58}) {
        PMP_ADAPTER a = Bring(chip, kChecksV6);
        ASSERT_NE(a, nullptr) << chip;
        ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x2B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + ", chip " + std::to_string(chip));
            EXPECT_EQ(ReceiveOne(c.Frame), c.Info);
        }
    }
}

// A split header goes in front of its data for the software check only when the space NDIS
// leaves there (the backfill) holds it. When it does not, the frame cannot be checked again:
// no result at all, not the hardware's successes without its failures.
TEST_F(RxSecondOpinionTest, ASplitHeaderThatCannotBeJoinedGivesNoResult)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no header-data split before NDIS 6.20";
    struct Case {
        const char* What;
        ULONG Backfill;     // the UDP frame's headers are 42 bytes
        uint16_t Word0, Status;
        ULONG_PTR Info;
        ULONG_PTR InfoChip39;
    };
    const Case cases[] = {
        {"joined: udp failure bit on a good frame", 128, 0x8000, 0, 0x30, 0x30},
        {"joined: the backfill just holds the headers", 42, 0x8000, 0, 0x30, 0x30},
        {"not joined: the backfill one byte short of the headers", 41, 0x8000, 0, 0, 0},
        {"not joined: udp failure bit", 16, 0x8000, 0, 0, 0},
        {"not joined: ip header failure bit", 16, 0, 0x0001, 0, 0},
        {"not joined: no failure bit", 16, 0, 0, 0x30, 0},
    };
    Registry registry = kChecks;
    registry.push_back({"*HeaderDataSplit", 1});
    for (int chip : {39, 40, 41, 42, 58}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + ", chip " + std::to_string(chip));
            PMP_ADAPTER a = Bring(chip, registry, nullptr, 1000,
                                  [&](host::DeviceKnobs& k) {
                                      k.HdsGranted = true;
                                      k.HdsBackfillSize = c.Backfill;
                                      k.HdsMaxHeaderSize = 128;
                                  });
            ASSERT_NE(a, nullptr);
            if (!a->HdsActive) {
                // This chip's variant in the model has no header-data split.
                ASSERT_EQ(chip, 39);
                break;
            }
            std::vector<uint8_t> f = Build({false, L4::Udp, 200});
            std::memcpy(f.data(), a->CurrentAddress, 6);
            ULONG flags = 0;
            EXPECT_EQ(ReceiveOne(f, c.Word0, c.Status, &flags), chip == 39 ? c.InfoChip39 : c.Info);
            EXPECT_TRUE(flags & NDIS_NBL_FLAGS_HD_SPLIT) << "the header was split off";
        }
    }
}

}  // namespace
}  // namespace qxe::test
