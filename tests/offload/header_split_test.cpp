// Header-data split end to end: the split NDIS grants at start-up reaches the controller, split
// frames are indicated with their header in a buffer of its own, and a header length the
// frame cannot hold is never used for a copy.

#include <gtest/gtest.h>

#include "receive/data_path_fixture.h"
#include "hw/chip.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

class HeaderSplitTest : public DataPathTest {};

TEST_F(HeaderSplitTest, GrantedSplitIsUsedAndHostileHeaderLengthsAreDropped)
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
    PMP_ADAPTER a = Start(options);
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

}  // namespace
}  // namespace qxe::test
