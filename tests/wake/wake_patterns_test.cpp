// Wake-pattern and protocol-offload bookkeeping through the OS's requests: hostile records,
// slot choice between the two pools, removal, WoL patterns and protocol offloads.

#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

class WakePatternsTest : public WakeTest {
protected:
    ULONG SlotsUsed()
    {
        ULONG n = 0;
        for (UCHAR used : Adapter()->WakePatternSlotUsed) n += used;
        return n;
    }
};

Bytes WithU32(Bytes b, size_t at, uint32_t v)
{
    PutU32(b, at, v);
    return b;
}

TEST_F(WakePatternsTest, HostilePacketPatternsAreRefusedWithoutTakingASlot)
{
    StartWake(kLayouts[0]);
    const Bytes good = PacketPattern(Abc().Mask, Abc().Pattern);  // 24 + 1 + 3 = 28 bytes
    struct Case {
        const char* Name;
        Bytes Record;
        NDIS_STATUS Status;
        ULONG BytesNeeded;    // checked when non-zero
    };
    const Case cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 23), NDIS_STATUS_INVALID_LENGTH, 24},
        {"pattern past the buffer", WithU32(good, 16, 5), NDIS_STATUS_INVALID_LENGTH, 30},
        {"pattern range wraps 32 bits", WithU32(WithU32(good, 12, 0xFFFFFFF0), 16, 0x20), NDIS_STATUS_RESOURCES, 24},
        {"mask past the buffer", WithU32(good, 8, 200), NDIS_STATUS_INVALID_LENGTH, 224},
        {"mask size wraps 32 bits", WithU32(good, 8, 0xFFFFFFF0), NDIS_STATUS_RESOURCES, 24},
        {"129-byte pattern, 16-byte mask", PacketPattern(Bytes(16, 0xFF), Bytes(129, 1)), NDIS_STATUS_RESOURCES, 0},
        {"mask and pattern over 144 bytes", PacketPattern(Bytes(20, 0xFF), Bytes(128, 1)), NDIS_STATUS_RESOURCES, 0},
    };
    for (const auto& c : cases) {
        for (NDIS_OID oid : {OID_PNP_ADD_WAKE_UP_PATTERN, OID_PNP_REMOVE_WAKE_UP_PATTERN}) {
            if (oid == OID_PNP_REMOVE_WAKE_UP_PATTERN && c.BytesNeeded == 0) continue;  // sizes: add only
            const auto r = Set(oid, c.Record);
            EXPECT_EQ(r.Status, c.Status) << c.Name << (oid == OID_PNP_ADD_WAKE_UP_PATTERN ? " (add)" : " (remove)");
            if (c.BytesNeeded != 0) EXPECT_EQ(r.BytesNeeded, c.BytesNeeded) << c.Name;
            EXPECT_EQ(SlotsUsed(), 0u) << c.Name;
        }
    }
    EXPECT_TRUE(IsListEmpty(&Adapter()->WakePatternList));
    EXPECT_EQ(AddPattern(Abc()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 1u);
}

TEST_F(WakePatternsTest, SlotFollowsThePatternSizeAndFallsBackToTheOtherPool)
{
    StartWake(kLayouts[0]);  // slots 0-1 for 64-byte patterns, 2-4 for 128-byte ones
    PMP_ADAPTER a = Adapter();
    ASSERT_EQ(AddPattern(FrameFields(), 1), NDIS_STATUS_SUCCESS);  // 40 bytes
    ASSERT_EQ(AddPattern(FrameFields(), 2), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(AddPattern(FrameFields(), 3), NDIS_STATUS_SUCCESS);  // small pool full: a large slot
    EXPECT_EQ(a->WakePatternSlotUsed[0] + a->WakePatternSlotUsed[1] + a->WakePatternSlotUsed[2], 3);
    ASSERT_EQ(AddPattern(Ramp100(), 4), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(AddPattern(Ramp100(), 5), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 5u);

    // Both pools full.
    EXPECT_EQ(AddPattern(Abc(), 6), NDIS_STATUS_RESOURCES);
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(1, Abc().Mask, Abc().Pattern)).Status,
                  NDIS_STATUS_PM_WOL_PATTERN_LIST_FULL);
    }

    // A 100-byte pattern with only a small slot free counts with its first 64 bytes.
    ASSERT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(FrameFields().Mask, FrameFields().Pattern, 1)).Status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlotUsed[0], 0);
    ASSERT_EQ(AddPattern(Ramp100(), 7), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlotUsed[0], 1);
    Program();
    const auto frame = Dev().WakeFrames()[0];
    EXPECT_EQ(frame.Crc, kRamp100First64Crc);
    EXPECT_EQ(frame.Mask, Bytes(8, 0xFF));
}

// The small pool takes patterns of at most 64 bytes: 64 is still small, 65 is large.
TEST_F(WakePatternsTest, SixtyFourBytesIsTheLargestSmallPattern)
{
    StartWake(kLayouts[0]);  // slots 0-1 for 64-byte patterns, 2-4 for 128-byte ones
    PMP_ADAPTER a = Adapter();
    ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(Bytes(8, 0xFF), Ramp(64, 5, 1))).Status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlotUsed[0], 1);
    EXPECT_EQ(a->WakePatternSlotUsed[2], 0);
    ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(Bytes(9, 0xFF), Ramp(65, 5, 2))).Status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlotUsed[1], 0);
    EXPECT_EQ(a->WakePatternSlotUsed[2], 1);
}

// A pattern longer than a wake frame is taken as long as it and its mask fit the slot's 144
// bytes; it goes to the 128-byte pool and its frame counts the first 128 bytes (here the 120
// its mask covers). Both the NDIS 6.0 record and the WoL record.
TEST_F(WakePatternsTest, APatternOver128BytesThatFitsTheRecordCountsItsFirst128)
{
    const struct {
        const char* Name;
        NDIS_OID Oid;
        Bytes Record;
    } rows[] = {{"packet pattern", OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(Ramp129().Mask, Ramp129().Pattern)},
                {"WoL pattern", OID_PM_ADD_WOL_PATTERN, WolPattern(24, Ramp129().Mask, Ramp129().Pattern)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Oid == OID_PM_ADD_WOL_PATTERN && !NdisAtLeast(0x620)) continue;
        Fresh();
        StartWake(kLayouts[0]);  // slots 0-1 for 64-byte patterns, 2-4 for 128-byte ones
        ASSERT_EQ(Set(row.Oid, row.Record).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Adapter()->WakePatternSlotUsed[2], 1);
        EXPECT_EQ(SlotsUsed(), 1u);
        Program();
        const auto frame = Dev().WakeFrames()[2];
        EXPECT_TRUE(frame.Active);
        EXPECT_EQ(frame.Crc, Ramp129().Crc);
        Bytes mask(15, 0xFF);
        mask.push_back(0);
        EXPECT_EQ(frame.Mask, mask);
    }
}

TEST_F(WakePatternsTest, TheSamePatternTwiceTakesTwoSlotsAndGoesOneAtATime)
{
    StartWake(kLayouts[2]);
    PMP_ADAPTER a = Adapter();
    const Bytes record = PacketPattern(Abc().Mask, Abc().Pattern, 3);
    ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, record).Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, record).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 2u);
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, record).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlotUsed[0], 0);
    EXPECT_EQ(a->WakePatternSlotUsed[1], 1);
    // Another priority, mask or pattern is another pattern.
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(Abc().Mask, Abc().Pattern, 4)).Status,
              NDIS_STATUS_FAILURE);
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern({0x05}, Abc().Pattern, 3)).Status,
              NDIS_STATUS_FAILURE);
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(Abc().Mask, {'a', 'b', 'd'}, 3)).Status,
              NDIS_STATUS_FAILURE);
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, record).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 0u);
}

TEST_F(WakePatternsTest, WolPatternRecords)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "WoL pattern requests arrived with NDIS 6.20";
    StartWake(kLayouts[8]);
    PMP_ADAPTER a = Adapter();
    const Bytes good = WolPattern(21, Abc().Mask, Abc().Pattern);
    struct Case {
        const char* Name;
        Bytes Record;
        NDIS_STATUS Status;
        ULONG BytesNeeded = 0;    // checked when non-zero
    };
    Bytes wrongType = good;
    wrongType[0] = 0x81;
    Bytes revision3 = good;
    revision3[1] = 3;
    const Case cases[] = {
        {"shorter than the record", Bytes(good.begin(), good.begin() + 195), NDIS_STATUS_INVALID_LENGTH, 196},
        {"header type", wrongType, NDIS_STATUS_INVALID_PARAMETER},
        {"revision", revision3, NDIS_STATUS_INVALID_PARAMETER},
        {"IPv4 SYN packet type", WithU32(good, 12, 3), NDIS_STATUS_INVALID_PARAMETER},
        {"pattern past the buffer", WithU32(good, 172, 4), NDIS_STATUS_INVALID_LENGTH, 201},
        {"pattern range wraps 32 bits", WithU32(WithU32(good, 168, 0xFFFFFFFF), 172, 2), NDIS_STATUS_RESOURCES},
        {"mask past the buffer", WithU32(good, 160, 0x400), NDIS_STATUS_INVALID_LENGTH, 0x401},
        {"mask range wraps 32 bits", WithU32(good, 164, 0xFFFFFF80), NDIS_STATUS_RESOURCES},
        {"129-byte pattern, 16-byte mask", WolPattern(22, Bytes(16, 0xFF), Bytes(129, 1)), NDIS_STATUS_RESOURCES},
        {"mask and pattern over 144 bytes", WolPattern(23, Bytes(20, 0xFF), Bytes(128, 1)), NDIS_STATUS_RESOURCES},
        {"chained record", WithU32(good, 152, 400), NDIS_STATUS_FAILURE},
    };
    for (const auto& c : cases) {
        const auto r = Set(OID_PM_ADD_WOL_PATTERN, c.Record);
        EXPECT_EQ(r.Status, c.Status) << c.Name;
        if (c.BytesNeeded != 0) EXPECT_EQ(r.BytesNeeded, c.BytesNeeded) << c.Name;
        EXPECT_EQ(SlotsUsed(), 0u) << c.Name;
        EXPECT_EQ(a->MagicPacketPatternSet, 0) << c.Name;
    }

    ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, good).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->WakePatternSlots[0].PatternId, 21u);
    Program();
    EXPECT_EQ(Dev().WakeFrames()[0].Crc, 0x5B86);

    // One magic-packet pattern at a time, kept as a flag and its id.
    const Bytes magic = WolPattern(30, {}, {}, 2);
    EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, magic).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MagicPacketPatternId, 30u);
    EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(31, {}, {}, 2)).Status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(SetValue(OID_PM_REMOVE_WOL_PATTERN, ULONG(30)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MagicPacketPatternSet, 0);
    EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(31, {}, {}, 2)).Status, NDIS_STATUS_SUCCESS);

    // Removal by id; an unknown id changes nothing.
    EXPECT_EQ(SetValue(OID_PM_REMOVE_WOL_PATTERN, ULONG(99)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 1u);
    EXPECT_EQ(SetValue(OID_PM_REMOVE_WOL_PATTERN, ULONG(21)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SlotsUsed(), 0u);
    EXPECT_EQ(a->MagicPacketPatternSet, 1);
}

TEST_F(WakePatternsTest, ProtocolOffloadEntries)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "protocol offloads arrived with NDIS 6.20";
    StartWake(kLayouts[8], [](PMP_ADAPTER a) { a->S5ARPOffload = 1; });
    PMP_ADAPTER a = Adapter();
    auto r = Set(OID_PM_ADD_PROTOCOL_OFFLOAD, Bytes(239));
    EXPECT_EQ(r.Status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.BytesNeeded, 240u);

    // Type 3: an ARP and an NS entry at once.
    ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(3, 7)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ArpOffloadSlotUsed, 1);
    EXPECT_EQ(a->NsOffloadSlotUsed[0], 1);
    EXPECT_EQ(a->ArpSlotForS5, 1);
    EXPECT_EQ(a->ArpOffloadEntries.Flags, 5u);
    EXPECT_EQ(a->ArpOffloadEntries.HostIPv4Address[0], 168);
    EXPECT_EQ(a->ArpOffloadEntries.MacAddress[5], 177);
    EXPECT_EQ(a->NsOffloadEntries[0].SolicitedNodeIPv6Address[0], 180);
    EXPECT_EQ(a->NsOffloadEntries[0].MacAddress[0], 196);
    EXPECT_EQ(a->NsOffloadEntries[0].TargetIPv6Addresses[1][15], 233);

    EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 8)).Status, NDIS_STATUS_PM_PROTOCOL_OFFLOAD_LIST_FULL);
    ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(2, 9)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(2, 10)).Status, NDIS_STATUS_PM_PROTOCOL_OFFLOAD_LIST_FULL);

    // Removing id 7 takes it from both lists; a combined request whose NS half finds no room
    // then stores neither half.
    EXPECT_EQ(SetValue(OID_PM_REMOVE_PROTOCOL_OFFLOAD, ULONG(7)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ArpOffloadSlotUsed, 0);
    EXPECT_EQ(a->NsOffloadSlotUsed[0], 0);
    ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(2, 11)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(3, 12)).Status, NDIS_STATUS_PM_PROTOCOL_OFFLOAD_LIST_FULL);
    EXPECT_EQ(a->ArpOffloadSlotUsed, 0);
    EXPECT_TRUE(IsListEmpty(&a->ArpOffloadList));

    EXPECT_EQ(SetValue(OID_PM_REMOVE_PROTOCOL_OFFLOAD, ULONG(77)).Status, NDIS_STATUS_FILE_NOT_FOUND);

    // A chained record is refused and leaves nothing behind: NDIS never removes what it was
    // refused, so the ARP entry is free for the next add.
    ASSERT_EQ(SetValue(OID_PM_REMOVE_PROTOCOL_OFFLOAD, ULONG(11)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, WithU32(ProtocolOffload(3, 13), 152, 240)).Status, NDIS_STATUS_FAILURE);
    EXPECT_TRUE(IsListEmpty(&a->ArpOffloadList));
    EXPECT_EQ(a->NsOffloadSlotUsed[0], 0);  // id 9 keeps the other NS entry
    EXPECT_EQ(SetValue(OID_PM_REMOVE_PROTOCOL_OFFLOAD, ULONG(13)).Status, NDIS_STATUS_FILE_NOT_FOUND);
    EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 14)).Status, NDIS_STATUS_SUCCESS);
}

}  // namespace
}  // namespace qxe::test
