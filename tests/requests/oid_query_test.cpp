// Query information: every answered query with a short buffer, the answers of the general,
// address, capability and power queries, and the per-build differences.

#include "requests/oid_fixture.h"

#include <algorithm>
#include <cstring>

#include "hw/chip.h"

namespace qxe::test {
namespace {

// Every feature a query can report, switched on.
void FullFeatured(PMP_ADAPTER a)
{
    a->OffloadAttrSupported = 1;
    a->Ipv6ChecksumCapable = 1;
    a->TcpOptionsCapable = 1;
    a->IpOptionsCapable = 1;
    a->LsoV1Capable = 1;
    a->LsoV1MaxSize = 64000;
    // Two or more queues are what makes Initialize report receive-scale capabilities.
    a->RssQueueCount = 4;
    a->MaxRssQueues = 4;
    a->NumRssQueues = 4;
    a->HeaderDataSplit = 1;
    a->PmeD3ColdCapable = 1;
    // The two slot counts add up to 12, the pattern total that PowerManagementAnswers expects.
    a->WakePatternSlotCount = 8;
    a->WakeCrcSlotCount = 4;
    // The descriptor counts show up in the buffer space answers: 32 * 1514 = 48448 bytes to send
    // and 256 * 1514 = 387584 to receive.
    a->NumTcb = 32;
    a->nRecvRfd[0] = 256;
}

class OidQueryTest : public OidTest {
protected:
    void StartFull() { Start(46, FullFeatured); }
};

const ULONG kOffloadSize = NdisAtLeast(0x620) ? 156 : 112;

struct LengthCase {
    NDIS_OID Oid;
    ULONG Length;   // answer length; the shortest buffer that succeeds
    ULONG Needed;   // BytesNeeded of a short buffer
    int Builds = 0; // 0 every build, 1 NDIS 6.20 and later, -1 NDIS 6.0 only
};

// Checks both sides of each limit: one byte too few has to fail and leave the buffer alone, and
// the exact length has to succeed and be filled completely.
TEST_F(OidQueryTest, EveryQueryWithAShortBufferAsksForItsLength)
{
    StartFull();
    // The description's length is taken from the driver's own function, so the case follows the
    // text if it changes.
    ULONG descriptionSize = 0;
    NICGetVendorDescription(Adapter(), &descriptionSize);
    const ULONG listSize = NdisAtLeast(0x620) ? 288 : 276;   // 72 or 69 codes
    std::vector<LengthCase> cases = {
        {OID_GEN_SUPPORTED_LIST, listSize, listSize},
        {OID_GEN_HARDWARE_STATUS, 4, 4},
        {OID_GEN_MEDIA_SUPPORTED, 4, 4},
        {OID_GEN_MEDIA_IN_USE, 4, 4},
        {OID_GEN_MAXIMUM_LOOKAHEAD, 4, 4},
        {OID_GEN_MAXIMUM_FRAME_SIZE, 4, 4},
        {OID_GEN_LINK_SPEED, 4, 4},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, 4, 4},
        {OID_GEN_RECEIVE_BUFFER_SPACE, 4, 4},
        {OID_GEN_TRANSMIT_BLOCK_SIZE, 4, 4},
        {OID_GEN_RECEIVE_BLOCK_SIZE, 4, 4},
        {OID_GEN_VENDOR_ID, 4, 4},
        {OID_GEN_VENDOR_DESCRIPTION, descriptionSize, descriptionSize},
        {OID_GEN_VENDOR_DRIVER_VERSION, 4, 4},
        {OID_GEN_CURRENT_LOOKAHEAD, 4, 4},
        {OID_GEN_DRIVER_VERSION, 2, 2},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, 4, 4},
        {OID_GEN_MAC_OPTIONS, 4, 4},
        {OID_GEN_MEDIA_CONNECT_STATUS, 4, 4},
        {OID_GEN_MAXIMUM_SEND_PACKETS, 4, 4},
        {OID_GEN_STATISTICS, 152, 152},
        {OID_GEN_PHYSICAL_MEDIUM_EX, 4, 4, 1},
        {OID_GEN_HD_SPLIT_PARAMETERS, 8, 8, 1},
        {OID_GEN_HD_SPLIT_CURRENT_CONFIG, 28, 28, 1},
        {OID_PM_PARAMETERS, 20, 20, 1},
        {OID_GEN_PHYSICAL_MEDIUM, 4, 4, -1},
        {OID_PNP_CAPABILITIES, 16, 16, -1},
        {OID_802_3_PERMANENT_ADDRESS, 6, 6},
        {OID_802_3_CURRENT_ADDRESS, 6, 6},
        {OID_802_3_MAXIMUM_LIST_SIZE, 4, 4},
        {OID_PNP_QUERY_POWER, 4, 4},
        {OID_GEN_INTERRUPT_MODERATION, 12, 12},
        {OID_TCP_OFFLOAD_CURRENT_CONFIG, kOffloadSize, kOffloadSize},
        {OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES, kOffloadSize, kOffloadSize},
        {OID_OFFLOAD_ENCAPSULATION, 28, 28},
        {OID_GEN_RECEIVE_SCALE_CAPABILITIES, 20, 20},
        {OID_GEN_RECEIVE_SCALE_PARAMETERS, 40, 40},
    };
    // Statistics: four bytes suffice, less asks for eight.
    for (NDIS_OID oid = OID_GEN_XMIT_OK; oid <= OID_GEN_RCV_NO_BUFFER; oid++) cases.push_back({oid, 4, 8});
    // These loops step through the numeric codes, so each number between the two ends has to be an
    // answered counter. Separate ranges skip the codes in between.
    for (NDIS_OID oid = OID_GEN_DIRECTED_BYTES_XMIT; oid <= OID_GEN_TRANSMIT_QUEUE_LENGTH; oid++) cases.push_back({oid, 4, 8});
    for (NDIS_OID oid = OID_802_3_RCV_ERROR_ALIGNMENT; oid <= OID_802_3_XMIT_MORE_COLLISIONS; oid++) cases.push_back({oid, 4, 8});
    for (NDIS_OID oid = OID_802_3_XMIT_DEFERRED; oid <= OID_802_3_XMIT_LATE_COLLISIONS; oid++) cases.push_back({oid, 4, 8});

    for (const auto& c : cases) {
        // A case marked 1 is skipped before NDIS 6.20, since true differs from false; one marked
        // -1 is skipped from 6.20 on; 0 runs everywhere.
        if (c.Builds != 0 && (c.Builds > 0) != NdisAtLeast(0x620)) continue;
        SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << c.Oid);
        auto shortResult = Query(c.Oid, c.Length - 1);
        EXPECT_EQ(shortResult.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(shortResult.BytesNeeded, c.Needed);
        EXPECT_EQ(shortResult.BytesWritten, 0u);
        // The buffer holds 0xCC before the request, so any other byte shows that the driver wrote
        // to it despite the error.
        for (uint8_t b : shortResult.Data) {
            ASSERT_EQ(b, 0xCC) << "a short buffer was written";
        }
        auto exact = Query(c.Oid, c.Length);
        EXPECT_EQ(exact.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(exact.BytesWritten, c.Length);
    }
}

struct ValueCase {
    NDIS_OID Oid;
    uint32_t Expected;
};

TEST_F(OidQueryTest, GeneralAnswers)
{
    StartFull();
    // Link speed is counted in units of 100 bit/s, so 1000 Mbit/s reads as 10000000. The vendor ID
    // is the first four station address bytes, 02 11 22 33, read as a little-endian number.
    const ValueCase cases[] = {
        {OID_GEN_HARDWARE_STATUS, 0},
        {OID_GEN_MEDIA_SUPPORTED, 0},
        {OID_GEN_MEDIA_IN_USE, 0},
        {OID_GEN_MAXIMUM_FRAME_SIZE, 1500},
        {OID_GEN_LINK_SPEED, 10000000},
        {OID_GEN_MEDIA_CONNECT_STATUS, 0},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, 32 * 1514},
        {OID_GEN_RECEIVE_BUFFER_SPACE, 256 * 1514},
        {OID_GEN_TRANSMIT_BLOCK_SIZE, 1514},
        {OID_GEN_RECEIVE_BLOCK_SIZE, 1514},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, 1514},
        {OID_GEN_VENDOR_ID, 0x33221102},
        {OID_GEN_MAC_OPTIONS, 0x0D},
        {OID_GEN_MAXIMUM_SEND_PACKETS, 10},
        {NdisAtLeast(0x620) ? NDIS_OID(OID_GEN_PHYSICAL_MEDIUM_EX) : NDIS_OID(OID_GEN_PHYSICAL_MEDIUM), 14},
        {OID_802_3_MAXIMUM_LIST_SIZE, 32},
        {OID_PNP_QUERY_POWER, 0},
    };
    for (const auto& c : cases) {
        auto r = Query(c.Oid, 4);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS) << std::hex << c.Oid;
        EXPECT_EQ(U32(r), c.Expected) << std::hex << c.Oid;
    }
    const uint32_t versions[] = {0x006A0018, 0x00070067, 0x00080031, 0x000A000C};
    // Picks the version by build: index 0 below 6.20, 1 below 6.30, 2 below 6.40 and 3 from there
    // on.
    EXPECT_EQ(U32(Query(OID_GEN_VENDOR_DRIVER_VERSION, 4)),
              versions[!NdisAtLeast(0x620) ? 0 : !NdisAtLeast(0x630) ? 1 : !NdisAtLeast(0x640) ? 2 : 3]);

    // The answer stays two bytes long in a four-byte buffer. The bytes 00 06 make 0x0600, major
    // version 6 and minor 0.
    auto version = Query(OID_GEN_DRIVER_VERSION, 4);
    EXPECT_EQ(version.BytesWritten, 2u);
    EXPECT_EQ(version.Data[0] | (version.Data[1] << 8), 0x0600);

    // Priority and VLAN support add the option bits 0x40 and 0x200, turning 0x0D into 0x24D. The
    // field is changed on the running adapter, so the answer has to be worked out at query time.
    Adapter()->PriorityVLANTag = 1;
    EXPECT_EQ(U32(Query(OID_GEN_MAC_OPTIONS, 4)), 0x24Du);
    Adapter()->MediaState = MediaConnectStateDisconnected;
    EXPECT_EQ(U32(Query(OID_GEN_MEDIA_CONNECT_STATUS, 4)), 1u);

    for (NDIS_OID oid : {NDIS_OID(OID_802_3_PERMANENT_ADDRESS), NDIS_OID(OID_802_3_CURRENT_ADDRESS)}) {
        auto r = Query(oid, 16);
        EXPECT_EQ(r.BytesWritten, 6u);
        EXPECT_EQ(0, std::memcmp(r.Data.data(), kStation, 6));
    }

    ULONG size = 0;
    const char* text = NICGetVendorDescription(Adapter(), &size);
    auto description = Query(OID_GEN_VENDOR_DESCRIPTION, 256);
    // The reported size includes the terminating zero, which the last check below confirms.
    EXPECT_EQ(description.BytesWritten, size);
    EXPECT_EQ(0, std::memcmp(description.Data.data(), text, size));
    EXPECT_EQ(description.Data[size - 1], 0);
}

TEST_F(OidQueryTest, LookaheadStartsAtTheFrameSizeAndStays)
{
    Start();
    // Zero means that no lookahead has been chosen yet. The first query stores 1500 in the
    // adapter, and after the set to 256 the maximum query answers 256 too, since it returns the
    // stored value.
    EXPECT_EQ(Adapter()->CurrentLookahead, 0u);
    EXPECT_EQ(U32(Query(OID_GEN_MAXIMUM_LOOKAHEAD, 4)), 1500u);
    EXPECT_EQ(Adapter()->CurrentLookahead, 1500u);
    EXPECT_EQ(SetValue(OID_GEN_CURRENT_LOOKAHEAD, ULONG(256)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U32(Query(OID_GEN_CURRENT_LOOKAHEAD, 4)), 256u);
    EXPECT_EQ(U32(Query(OID_GEN_MAXIMUM_LOOKAHEAD, 4)), 256u);
}

TEST_F(OidQueryTest, SetOnlyAndUnknownOidsAreNotSupported)
{
    StartFull();
    const NDIS_OID oids[] = {OID_GEN_CURRENT_PACKET_FILTER, OID_802_3_MULTICAST_LIST, OID_GEN_PROTOCOL_OPTIONS,
                             OID_PNP_SET_POWER, OID_GEN_BYTES_RCV, OID_GEN_BYTES_XMIT, 0x00FFFFFF,
                             0xFF5200FF /* an unknown private code */, OID_ORLO_KEEP_ALIVE_QUERY};
    for (NDIS_OID oid : oids) {
        // With 512 bytes on offer the refusal cannot be about length, and BytesNeeded has to stay
        // 0 so that the caller is not invited to retry with a larger buffer.
        auto r = Query(oid, 512);
        EXPECT_EQ(r.Status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
        EXPECT_EQ(r.BytesWritten, 0u);
        EXPECT_EQ(r.BytesNeeded, 0u);
    }
}

TEST_F(OidQueryTest, StatisticsAnswerFourOrEightBytes)
{
    // The counter is 2^32 + 2, so its low half is 2 and a four-byte answer can be told from a full
    // one. With TallyDisabled set, the answer is the value stored here.
    Start(46, [](PMP_ADAPTER a) { a->TallyDisabled = 1; a->DirectedFramesXmit = 0x100000002ull; });
    auto four = Query(OID_GEN_XMIT_OK, 4);
    EXPECT_EQ(four.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(four.BytesWritten, 4u);
    // Four bytes succeed, yet the full size is still reported, so a caller can tell that the
    // counter was cut.
    EXPECT_EQ(four.BytesNeeded, 8u);
    EXPECT_EQ(U32(four), 2u);
    auto sixteen = Query(OID_GEN_XMIT_OK, 16);
    EXPECT_EQ(sixteen.BytesWritten, 8u);
    EXPECT_EQ(U64(sixteen), 0x100000002ull);
    // A larger buffer gets eight bytes and no more; the ninth keeps its fill.
    EXPECT_EQ(sixteen.Data[8], 0xCC);
}

TEST_F(OidQueryTest, ByteCountersAreNotKeptWithFrameStatisticsOnly)
{
    Start(46, [](PMP_ADAPTER a) {
        a->UseStatPkts = 1;
        a->TallyDisabled = 1;
        a->DirectedFramesRcv = 7;
    });
    EXPECT_EQ(Query(OID_GEN_DIRECTED_BYTES_RCV, 8).Status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Query(OID_GEN_BROADCAST_BYTES_XMIT, 8).Status, NDIS_STATUS_NOT_SUPPORTED);
    auto frames = Query(OID_GEN_DIRECTED_FRAMES_RCV, 8);
    EXPECT_EQ(frames.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U64(frames), 7u);
    // Offset 4 skips the object header and reads the mask of supported statistics. 0x1C7 is 0x007
    // for received frames plus 0x1C0 for sent frames, with the byte counter bits absent.
    EXPECT_EQ(U32(Query(OID_GEN_STATISTICS, 152), 4), 0x000001C7u);
}

TEST_F(OidQueryTest, FeatureQueriesRefuseWhileTheFeatureIsOff)
{
    Start(46, [](PMP_ADAPTER a) { a->RssQueueCount = 1; a->HeaderDataSplit = 0; a->PmeD3ColdCapable = 0; });
    // The buffer is far larger than the 20-byte answer, so only the missing feature can cause the
    // refusal.
    EXPECT_EQ(Query(OID_GEN_RECEIVE_SCALE_CAPABILITIES, 1024).Status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Query(OID_GEN_RECEIVE_SCALE_PARAMETERS, 1024).Status, NDIS_STATUS_NOT_SUPPORTED);
    // The encapsulation tests its length before the feature.
    auto encapsulation = Query(OID_OFFLOAD_ENCAPSULATION, 27);
    EXPECT_EQ(encapsulation.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(encapsulation.BytesNeeded, 28u);
    EXPECT_EQ(Query(OID_OFFLOAD_ENCAPSULATION, 28).Status, NDIS_STATUS_NOT_SUPPORTED);
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(Query(OID_GEN_HD_SPLIT_PARAMETERS, 64).Status, NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Query(OID_GEN_HD_SPLIT_CURRENT_CONFIG, 64).Status, NDIS_STATUS_NOT_SUPPORTED);
        // The two power queries refuse differently: the parameters with an invalid parameter
        // status, the capabilities as not supported.
        EXPECT_EQ(Query(OID_PM_PARAMETERS, 64).Status, NDIS_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Query(OID_ORLO_NDIS_QUERY_PM_PARAMETERS, 64).Status, NDIS_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Query(OID_ORLO_NDIS_QUERY_PM_CAPABILITIES, 64).Status, NDIS_STATUS_NOT_SUPPORTED);
    } else {
        EXPECT_EQ(Query(OID_PNP_CAPABILITIES, 64).Status, NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Query(OID_GEN_PHYSICAL_MEDIUM_EX, 4).Status, NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Query(OID_PM_PARAMETERS, 64).Status, NDIS_STATUS_NOT_SUPPORTED);
    }
}

TEST_F(OidQueryTest, PowerManagementAnswers)
{
    Start(46, [](PMP_ADAPTER a) {
        // Runs first, so the assignments after it win. The three power fields get different
        // values, 3, 1 and 2, so that swapped fields would show.
        FullFeatured(a);
        a->PmWakeUpFlags = 3;
        a->PmProtocolOffloads = 1;
        a->PmMediaWakeFlags = 2;
        a->AoacPlatform = 1;
        a->OrloPmOffloadRecord[0] = 0xA5;
        // Marking the first and last of the 240 bytes shows that the whole record is copied.
        a->OrloPmOffloadRecord[239] = 0x5A;
    });
    auto power = Query(OID_PNP_QUERY_POWER, 4);
    EXPECT_EQ(power.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->AoacPlatform, 0);
    Adapter()->AoacPlatform = 1;
    Query(OID_PNP_QUERY_POWER, 1);  // the flag is cleared whatever the buffer
    EXPECT_EQ(Adapter()->AoacPlatform, 0);
    if (NdisAtLeast(0x620)) {
        for (NDIS_OID oid : {NDIS_OID(OID_PM_PARAMETERS), NDIS_OID(OID_ORLO_NDIS_QUERY_PM_PARAMETERS)}) {
            auto r = Query(oid, 20);
            ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(U32(r, 0), 0x00140280u);  // type 0x80, revision 2, size 20
            EXPECT_EQ(U32(r, 4), 3u);
            EXPECT_EQ(U32(r, 8), 1u);
            EXPECT_EQ(U32(r, 12), 2u);
            EXPECT_EQ(U32(r, 16), 0u);
        }
        auto caps = Query(OID_ORLO_NDIS_QUERY_PM_CAPABILITIES, 60);
        ASSERT_EQ(caps.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(caps.BytesWritten, 60u);
        EXPECT_EQ(U32(caps, 12), 12u);  // NumTotalWoLPatterns
        auto record = Query(OID_ORLO_NDIS_QUERY_PM_PROTOCOL_OFFLOAD, 240);
        EXPECT_EQ(record.BytesWritten, 240u);
        EXPECT_EQ(record.Data[0], 0xA5);
        EXPECT_EQ(record.Data[239], 0x5A);
        auto pattern = Query(OID_ORLO_NDIS_QUERY_PM_WOL_PATTERN, 196);
        EXPECT_EQ(pattern.BytesWritten, 196u);
        // All 196 bytes have to be zero, which also proves that they were written, since an
        // untouched buffer holds 0xCC.
        EXPECT_EQ(std::count(pattern.Data.begin(), pattern.Data.end(), 0), 196);
    } else {
        auto pnp = Query(OID_PNP_CAPABILITIES, 16);
        ASSERT_EQ(pnp.Status, NDIS_STATUS_SUCCESS);
        // The value 7 combines the wake flags for magic packet, pattern and link change. The next
        // two fields give D3, numbered 4, as the deepest state for magic packet and pattern wake;
        // 0 leaves link change unspecified.
        EXPECT_EQ(U32(pnp, 0), 7u);
        EXPECT_EQ(U32(pnp, 4), 4u);
        EXPECT_EQ(U32(pnp, 8), 4u);
        EXPECT_EQ(U32(pnp, 12), 0u);
        EXPECT_EQ(Query(OID_ORLO_NDIS_QUERY_PM_CAPABILITIES, 60).Status, NDIS_STATUS_NOT_SUPPORTED);
    }
}

TEST_F(OidQueryTest, PowerManagementNeedsAKnownChip)
{
    // The features match those of StartFull, so chip type 0 alone makes the power queries refuse.
    Start(0, [](PMP_ADAPTER a) { FullFeatured(a); });
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(Query(OID_PM_PARAMETERS, 20).Status, NDIS_STATUS_INVALID_PARAMETER);
    } else {
        EXPECT_EQ(Query(OID_PNP_CAPABILITIES, 16).Status, NDIS_STATUS_NOT_SUPPORTED);
    }
}

}  // namespace
}  // namespace qxe::test
