// Receive information of tagged frames from the model end to end: the tag taken out of the
// frame (by the controller, or by the driver when the controller leaves it in), its VLAN id
// and priority in the list's 802.1Q information, the "RegVlanid" filter, and the standard
// frame size limit counted after the tag is gone.

#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using RxVlanTest = WireTest;

// Destination, source, then the 802.1Q tag with priority 5 and VLAN id 0x123 (tag control
// 0xA123), then the payload's own type; `length` counts the tag.
std::vector<uint8_t> TaggedFrame(const UCHAR* destination, size_t length)
{
    std::vector<uint8_t> f(length, 0);
    std::memcpy(f.data(), destination, 6);
    f[6] = 0x02;
    f[11] = 0x05;
    f[12] = 0x81;
    f[13] = 0x00;
    f[14] = 0xA1;
    f[15] = 0x23;
    f[16] = 0x88;
    f[17] = 0xB5;
    for (size_t i = 18; i < length; i++) f[i] = uint8_t(i * 7);
    return f;
}

// The frame as the protocol gets it: the four tag bytes gone.
std::vector<uint8_t> Untagged(std::vector<uint8_t> f)
{
    f.erase(f.begin() + 12, f.begin() + 16);
    return f;
}

// 802.1Q information: priority in bits 0-2, the canonical-format bit 3, VLAN id from bit 4.
constexpr ULONG_PTR kPriority5Vlan123 = 0x1235;

TEST_F(RxVlanTest, TagBecomesIdAndPriorityAndRegVlanidFilters)
{
    struct Case {
        const char* What;
        uint32_t HwOption;      // 0x200: the controller leaves the tag in the frame
        uint32_t RegVlanid;
        bool Delivered;
    } cases[] = {
        {"controller strips, no filter", 0, 0, true},
        {"controller strips, filter on the frame's id", 0, 0x123, true},
        {"controller strips, filter on another id", 0, 0x124, false},
        {"driver strips, no filter", 0x200, 0, true},
        {"driver strips, filter on the frame's id", 0x200, 0x123, true},
        {"driver strips, filter on another id", 0x200, 0x321, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        PMP_ADAPTER a = Bring(62, {{"*PriorityVLANTag", 3}, {"HwOption", c.HwOption}, {"RegVlanid", c.RegVlanid}});
        ASSERT_NE(a, nullptr);
        const auto frame = TaggedFrame(a->CurrentAddress, 200);
        const size_t from = Host().Received().size();
        ASSERT_TRUE(Dev().Partner().Send({frame}));
        Host().AdvanceTime(1000);
        if (!c.Delivered) {
            EXPECT_EQ(Host().Received().size(), from);
            continue;
        }
        ASSERT_EQ(Host().Received().size(), from + 1);
        EXPECT_EQ(Host().Received()[from].Data, Untagged(frame));
        EXPECT_EQ(Host().Received()[from].Info[Ieee8021QNetBufferListInfo], kPriority5Vlan123);
        Host().ReturnReceived(device);
    }
}

// Standard frames: 1514 bytes without the FCS is the largest a protocol gets; a tagged frame
// may be four bytes longer on the wire since its tag is taken out.
TEST_F(RxVlanTest, StandardFrameSizeLimitAfterTheTagIsTaken)
{
    PMP_ADAPTER a = Bring(62, {{"*PriorityVLANTag", 3}});
    ASSERT_NE(a, nullptr);
    struct Case {
        size_t Length;
        bool Tagged;
        bool Delivered;
    } cases[] = {{1514, false, true}, {1515, false, false}, {1518, true, true}, {1519, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Length << (c.Tagged ? " tagged" : ""));
        const auto frame = c.Tagged ? TaggedFrame(a->CurrentAddress, c.Length) : Ipv4Frame(a->CurrentAddress, c.Length, 1);
        const size_t from = Host().Received().size();
        ASSERT_TRUE(Dev().Partner().Send({frame}));
        Host().AdvanceTime(1000);
        ASSERT_EQ(Host().Received().size(), from + (c.Delivered ? 1 : 0));
        if (c.Delivered) {
            EXPECT_EQ(Host().Received()[from].Data, c.Tagged ? Untagged(frame) : frame);
            Host().ReturnReceived(device);
        }
    }
}

}  // namespace
}  // namespace qxe::test
