// Header-data split end to end: the split NDIS grants at start-up reaches the controller, split
// frames are indicated with their header in a buffer of its own or joined again by the rules,
// and a header length the frame cannot hold is never used for a copy.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "receive/data_path_fixture.h"
#include "hw/chip.h"
#include "receive/frame_builder.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

class HeaderSplitTest : public DataPathTest {
protected:
    // ChipType 46 with the split NDIS grants: 128 bytes of backfill, headers up to 128 bytes.
    static DataPathOptions SplitGranted()
    {
        DataPathOptions options;
        options.Chip = 46;
        options.ProgramRss = false;
        options.Registry = {{"*HeaderDataSplit", 1}, {"*RSS", 0}};
        options.Knobs = [](host::DeviceKnobs& k) {
            k.HdsGranted = true;
            k.HdsBackfillSize = 128;
            k.HdsMaxHeaderSize = 128;
        };
        // The registration as start-up makes it, where the build has header-data split.
        options.BeforeRings = [](PMP_ADAPTER adapter) {
            if (InitializeHDSplitMPConfig != nullptr && adapter->HeaderDataSplit) {
                EXPECT_EQ(InitializeHDSplitMPConfig(adapter), NDIS_STATUS_SUCCESS);
                // The harness reads the capabilities before this point; start-up registers first.
                NICSetHwCapabilities(adapter);
            }
        };
        return options;
    }

    // The indication's shape: its split flags (0x100 split, 0x2000 at the header, 0x4000 at the
    // payload) and the byte count of each MDL of its NET_BUFFER, in order.
    static std::string Shape(const host::ReceivedFrame& r)
    {
        char text[32];
        std::snprintf(text, sizeof text, "flags 0x%04lx", static_cast<unsigned long>(r.NblFlags & 0x6100));
        std::string shape = text;
        PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(r.List);
        if (NET_BUFFER_CURRENT_MDL_OFFSET(nb) != 0 || NET_BUFFER_DATA_OFFSET(nb) != 0) shape += " offset";
        for (PMDL m = NET_BUFFER_FIRST_MDL(nb); m != nullptr; m = m->Next) shape += " mdl " + std::to_string(m->ByteCount);
        return shape;
    }
};

TEST_F(HeaderSplitTest, GrantedSplitIsUsedAndHostileHeaderLengthsAreDropped)
{
    PMP_ADAPTER a = Start(SplitGranted());
    ASSERT_NE(a, nullptr);
    if (!NdisAtLeast(0x620)) {
        EXPECT_EQ(a->HdsActive, 0);
        return;
    }
    ASSERT_EQ(a->HdsActive, 1);
    ASSERT_EQ(a->RxDescFormat, 2);
    EXPECT_EQ(a->HdsHeaderOffset, 128u);
    EXPECT_EQ(a->HdsHeaderSize, 128u);
    EXPECT_EQ(a->HdsHardwareCapabilities, 15u);
    LinkUp();

    uint32_t sequence = 0;
    MarkReceived();
    const auto frame = UdpFrame(600, sequence++);
    ASSERT_TRUE(Partner().Send({frame}));
    Advance(500);
    const auto& all = Host().Received();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(all.back().NblFlags & NDIS_NBL_FLAGS_HD_SPLIT);
    ASSERT_EQ(ReceivedData().size(), 1u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), ReceivedData()[0].begin()));
    EXPECT_EQ(a->HdsSplitCount[0], 1u);

    // The controller claims a frame shorter than the header it split off: dropped and counted,
    // the next frame indicated as usual.
    MarkReceived();
    const ULONG errors = a->RxLengthErrorCount;
    Dev().OverrideNextRxLength(30);
    ASSERT_TRUE(Partner().Send({UdpFrame(600, sequence++)}));
    const auto good = UdpFrame(300, sequence++);
    ASSERT_TRUE(Partner().Send({good}));
    Advance(500);
    EXPECT_EQ(a->RxLengthErrorCount, errors + 1);
    ASSERT_EQ(ReceivedData().size(), 1u);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), ReceivedData()[0].begin()));
}

// A split frame is joined again in the receive buffer (the header copied to the front of the room
// kept before the data, the data moved right behind it) when the protocol asked to combine or
// for an 86-byte IPv6 frame, else indicated as the header buffer followed by the data with the
// split flags; an unsplit frame by the data alone.
TEST_F(HeaderSplitTest, JoinedOrSplitByTheRulesWithTheFrameIntact)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no header-data split before NDIS 6.20";
    DataPathOptions options = SplitGranted();
    options.Knobs = [granted = options.Knobs](host::DeviceKnobs& k) {
        granted(k);
        k.Returns = host::DeviceKnobs::ReturnMode::Manual;   // the test reads each list first
    };
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->HdsActive, 1);
    LinkUp();

    using frames::L4;
    auto to = [&](std::vector<uint8_t> f) {
        std::memcpy(f.data(), a->CurrentAddress, 6);
        return f;
    };
    auto otherIpv4 = [&]() {   // 100 bytes, protocol 1: split after the IPv4 header
        std::vector<uint8_t> f = to(frames::Build({false, L4::Udp, 58}));
        f[23] = 1;
        frames::Put16(&f[24], 0);
        frames::Put16(&f[24], frames::Finish(frames::Sum16(&f[14], 20)));
        return f;
    };
    auto notIp = [&]() {
        std::vector<uint8_t> f = to(frames::Build({false, L4::Udp, 58}));
        f[12] = 0x88;
        f[13] = 0xB5;
        return f;
    };
    struct Row {
        const char* Name;
        std::vector<uint8_t> Frame;
        ULONG Combine;      // the protocol's combine flags
        const char* Shape;
        ULONG Counted;      // split frames counted
    } rows[] = {
        {"86-byte IPv6 UDP: joined", to(frames::Build({true, L4::Udp, 24})), 0, "flags 0x0000 mdl 86", 1},
        {"86-byte IPv6 TCP: joined", to(frames::Build({true, L4::Tcp, 12})), 0, "flags 0x0000 mdl 86", 1},
        {"87-byte IPv6 UDP: split at the payload", to(frames::Build({true, L4::Udp, 25})), 0,
         "flags 0x4100 mdl 62 mdl 25", 1},
        {"86-byte IPv4 UDP: split at the payload", to(frames::Build({false, L4::Udp, 44})), 0,
         "flags 0x4100 mdl 42 mdl 44", 1},
        {"other IPv4: split at the header", otherIpv4(), 0, "flags 0x2100 mdl 34 mdl 66", 1},
        {"not IP: not split, the data alone", notIp(), 0, "flags 0x0000 mdl 100", 0},
        {"combine asked: a 600-byte IPv4 UDP frame joined", to(frames::Build({false, L4::Udp, 558})), 1,
         "flags 0x0000 mdl 600", 1},
        {"combine asked: IPv6 TCP joined", to(frames::Build({true, L4::Tcp, 300})), 1, "flags 0x0000 mdl 374", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        a->HdsCombineFlags = row.Combine;
        const ULONG counted = a->HdsSplitCount[0];
        const size_t from = Host().Received().size();
        ASSERT_TRUE(Partner().Send({row.Frame}));
        Advance(500);
        ASSERT_EQ(Host().Received().size(), from + 1);
        const host::ReceivedFrame& r = Host().Received()[from];
        ASSERT_NE(r.List, nullptr);
        EXPECT_EQ(Shape(r), row.Shape);
        EXPECT_EQ(r.Data, row.Frame);
        EXPECT_EQ(a->HdsSplitCount[0] - counted, row.Counted);
        Host().ReturnReceived(DeviceIndex());
    }
}

}  // namespace
}  // namespace qxe::test
