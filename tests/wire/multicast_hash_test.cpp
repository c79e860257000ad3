// The multicast list reaches the controller's hash on every chip group, the two chips whose
// hash registers take writes only under the configuration-write unlock included: a frame to a
// listed group arrives, one to an unlisted group whose hash bit differs does not.

#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using MulticastHashTest = WireTest;

TEST_F(MulticastHashTest, ListedGroupsPassOnEveryChipGroup)
{
    // 01:00:5E:00:00:01 and 01:00:5E:00:00:02 fall on different bits of the 64-bit hash.
    const UCHAR listed[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const UCHAR other[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
    for (int chip : {3, 5, 6, 20, 62}) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Bring(chip);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(Host().Set(device, OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(listed, listed + 6)).Status,
                  NDIS_STATUS_SUCCESS);
        const size_t from = Host().Received().size();
        const auto toListed = Ipv4Frame(listed, 200, 1), toOther = Ipv4Frame(other, 200, 2);
        ASSERT_TRUE(Dev().Partner().Send({toListed}));
        ASSERT_TRUE(Dev().Partner().Send({toOther}));
        Host().AdvanceTime(1000);
        EXPECT_EQ(ReceivedSince(from), std::vector<std::vector<uint8_t>>{toListed});
        EXPECT_EQ(Dev().PeekReg(0x50, 1) & 0xC0, 0u) << "the unlock is closed again";
    }
}

// Chips whose hash is always all ones (41; 40, which also takes every address) leave the
// multicast list to the driver. Frames the controller took under the filter the protocol had are
// indicated only when the filter in force at indication lets them through: after a change to
// directed only, or to broadcast only, no group frame goes up, listed or not; after a change to
// directed only, or to multicast only, no broadcast frame goes up either (on 40 its own broadcast
// filter also drops them; 41 has none, the list's filter must).
TEST_F(MulticastHashTest, ChipsHashingEveryGroupDropWhatTheFilterInForceDrops)
{
    const UCHAR listed[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const UCHAR unlisted[6] = {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0x00};
    const UCHAR broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        ULONG Filter;
        bool ListedGoesUp;
        bool BroadcastGoesUp;
    } rows[] = {{0x0B, true, true}, {0x01, false, false}, {0x08, false, true}, {0x02, true, false}};
    for (int chip : {40, 41}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << " filter 0x" << std::hex << row.Filter);
            PMP_ADAPTER a = Bring(chip);
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(Host().Set(device, OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(listed, listed + 6)).Status,
                      NDIS_STATUS_SUCCESS);
            const size_t from = Host().Received().size();
            const auto toListed = Ipv4Frame(listed, 200, 1), toUnlisted = Ipv4Frame(unlisted, 200, 2),
                       toAll = Ipv4Frame(broadcast, 200, 3);
            // Taken by the controller under 0x0B; the deferred call runs after the change.
            Host().HoldInterrupts(device);
            ASSERT_TRUE(Dev().Partner().Send({toListed}));
            ASSERT_TRUE(Dev().Partner().Send({toUnlisted}));
            ASSERT_TRUE(Dev().Partner().Send({toAll}));
            const ULONG filter = row.Filter;
            ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER,
                                 std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&filter),
                                                      reinterpret_cast<const uint8_t*>(&filter) + 4))
                          .Status,
                      NDIS_STATUS_SUCCESS);
            Host().DeliverHeldInterrupts(device);
            Host().AdvanceTime(1000);
            std::vector<std::vector<uint8_t>> expected;
            if (row.ListedGoesUp) expected.push_back(toListed);
            if (row.BroadcastGoesUp) expected.push_back(toAll);
            EXPECT_EQ(ReceivedSince(from), expected);
        }
    }
}

}  // namespace
}  // namespace qxe::test
