// The receive checksum report of an IPv6 frame whose routing header still has segments left. Its
// sender summed it over the final destination; the chip (and the model) sums it over the fixed
// header's, so the chip's verdict is never what goes up: the driver checks such a frame itself,
// or reports nothing when it cannot tell the final destination. On every chip that reports IPv6
// checksums, with the header split off or not.

#include "wire/wire_fixture.h"
#include "offload/offload_reference.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

using RxRoutedChecksumTest = WireTest;

const WireTest::Registry kChecksV6 = {{"*IPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv4", 3},
                                      {"*UDPChecksumOffloadIPv4", 3}, {"*TCPChecksumOffloadIPv6", 3},
                                      {"*UDPChecksumOffloadIPv6", 3}};

// 0x01 TCP and 0x02 UDP failed, 0x08 TCP and 0x10 UDP ok.
struct Verdicts {
    ULONG_PTR Good;     // scapy's frame, summed over the final destination
    ULONG_PTR Fixed;    // the same frame summed over the fixed header's destination
    ULONG_PTR Spoiled;  // scapy's frame with one payload byte changed
};

// The routed frames: types 0 and 2 (the last address), 4 (Segment List[0]), 3 (the last
// compressed address completed from the fixed destination), TCP and UDP. Nothing is reported of
// a type nobody reads (253), of a second routing header with segments left, nor behind a
// fragment header, which ends the receive side's walk (and the chip's) even when the fragment
// is the whole datagram.
Verdicts Expected(const offload::ScapyChecksumFrame& ref)
{
    const std::string name(ref.Name);
    if (name == "ipv6 unknown routing type segments left udp" || name == "ipv6 segment routing atomic fragment udp" ||
        name == "ipv6 two routing headers segments left udp") {
        return {0, 0, 0};
    }
    return ref.Flags == 1 ? Verdicts{0x08, 0x01, 0x01} : Verdicts{0x10, 0x02, 0x02};
}

std::vector<uint8_t> SummedOverTheFixedDestination(const offload::ScapyFixedDestinationSum& sum)
{
    std::vector<uint8_t> f(offload::kScapyChecksumFrames[sum.Frame].Frame);
    const size_t field = offload::kScapyChecksumFrames[sum.Frame].Fields.back();
    f[field] = uint8_t(sum.Checksum >> 8);
    f[field + 1] = uint8_t(sum.Checksum);
    return f;
}

// Each routed frame three ways, on each chip generation that reports IPv6 (C: 14, 33 with its
// failure bits in the info word, 46, 62; B, whose failures get a second opinion: 39-42, 58).
TEST_F(RxRoutedChecksumTest, TheReportIsOverTheFinalDestination)
{
    ASSERT_EQ(std::size(offload::kScapyFixedDestinationSums), 10u);
    for (int chip : {14, 33, 39, 40, 41, 42, 46, 58, 62}) {
        PMP_ADAPTER a = Bring(chip, kChecksV6);
        ASSERT_NE(a, nullptr) << chip;
        ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x2B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        for (const auto& sum : offload::kScapyFixedDestinationSums) {
            const offload::ScapyChecksumFrame& ref = offload::kScapyChecksumFrames[sum.Frame];
            SCOPED_TRACE(std::string(ref.Name) + ", chip " + std::to_string(chip));
            const Verdicts v = Expected(ref);
            EXPECT_EQ(ReceiveOne(ref.Frame), v.Good);
            EXPECT_EQ(ReceiveOne(SummedOverTheFixedDestination(sum)), v.Fixed);
            std::vector<uint8_t> spoiled(ref.Frame);
            spoiled.back() ^= 0x40;
            EXPECT_EQ(ReceiveOne(spoiled), v.Spoiled);
        }
    }
}

// With the header split off, a routed frame is checked once its header is back in front of its
// data; where the space NDIS leaves there (the backfill) cannot hold it, nothing is reported.
TEST_F(RxRoutedChecksumTest, ASplitRoutedFrameIsCheckedWhole)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no header-data split before NDIS 6.20";
    Registry registry = kChecksV6;
    registry.push_back({"*HeaderDataSplit", 1});
    for (int chip : {40, 46}) {
        for (ULONG backfill : {256u, 64u}) {
            PMP_ADAPTER a = Bring(chip, registry, nullptr, 1000, [&](host::DeviceKnobs& k) {
                k.HdsGranted = true;
                k.HdsBackfillSize = backfill;
                k.HdsMaxHeaderSize = 256;
            });
            ASSERT_NE(a, nullptr);
            ASSERT_TRUE(a->HdsActive) << chip;
            ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x2B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
            for (const auto& sum : offload::kScapyFixedDestinationSums) {
                const offload::ScapyChecksumFrame& ref = offload::kScapyChecksumFrames[sum.Frame];
                SCOPED_TRACE(std::string(ref.Name) + ", chip " + std::to_string(chip) + ", backfill " +
                             std::to_string(backfill));
                // Every routed frame's headers are longer than 64 bytes.
                const Verdicts v = backfill == 64 ? Verdicts{0, 0, 0} : Expected(ref);
                ULONG flags = 0;
                EXPECT_EQ(ReceiveOne(ref.Frame, 0, 0, &flags), v.Good);
                EXPECT_TRUE(flags & NDIS_NBL_FLAGS_HD_SPLIT) << "the header was split off";
                EXPECT_EQ(ReceiveOne(SummedOverTheFixedDestination(sum)), v.Fixed);
            }
        }
    }
}

// Frames without a routing header with segments left keep the chip's verdict, also behind
// extension headers and a routing header with none left, with the header split off or not: a
// frame summed over the fixed destination is good, and the chip's failure bit stands.
TEST_F(RxRoutedChecksumTest, OtherIpv6FramesKeepTheChipsVerdict)
{
    struct Case {
        size_t Frame;
        uint16_t Word0;     // a failure bit forced on the write-back (0: the model's verdict)
        ULONG_PTR Info;
    } cases[] = {{7, 0, 0x08}, {8, 0, 0x10}, {9, 0, 0x08}, {10, 0, 0x10}, {9, 0x4000, 0x01}, {10, 0x8000, 0x02}};
    Registry split = kChecksV6;
    split.push_back({"*HeaderDataSplit", 1});
    const std::pair<int, bool> runs[] = {{14, false}, {46, false}, {46, true}, {62, false}};
    for (const auto& [chip, splitOff] : runs) {
        if (splitOff && !NdisAtLeast(0x620)) continue;    // no header-data split before NDIS 6.20
        PMP_ADAPTER a = Bring(chip, splitOff ? split : kChecksV6, nullptr, 1000, [](host::DeviceKnobs& k) {
            k.HdsBackfillSize = 256;
            k.HdsMaxHeaderSize = 256;
        });
        ASSERT_NE(a, nullptr) << chip;
        ASSERT_EQ(a->HdsActive != 0, splitOff) << chip;
        ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x2B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(offload::kScapyChecksumFrames[c.Frame].Name) + ", chip " + std::to_string(chip) +
                         (splitOff ? ", split" : ""));
            ULONG flags = 0;
            EXPECT_EQ(ReceiveOne(offload::kScapyChecksumFrames[c.Frame].Frame, c.Word0, 0, &flags), c.Info);
            EXPECT_EQ((flags & NDIS_NBL_FLAGS_HD_SPLIT) != 0, splitOff);
        }
    }
}

}  // namespace
}  // namespace qxe::test
