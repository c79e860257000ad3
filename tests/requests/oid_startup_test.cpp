// Requests on an adapter started by the driver's own start-up: what it registered is what the
// queries answer, the statistics reach the tally block it allocated, the diagnostic access
// code is the one start-up read, and a chip without offloads still answers full records.

#include "startup/startup_fixture.h"

#include <cstring>

#include "oid_codes.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

using OidOnStartedAdapterTest = StartupTest;

TEST_F(OidOnStartedAdapterTest, AnswersMatchTheRegisteredAttributes)
{
    const int device = AddChip(46);
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);

    const auto offload = Host().OffloadAttributesOf(device);
    if (offload.has_value() && offload->DefaultConfiguration.has_value()) {
        auto current = Host().Query(device, OID_TCP_OFFLOAD_CURRENT_CONFIG, sizeof(NDIS_OFFLOAD));
        ASSERT_EQ(current.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(0, std::memcmp(current.Data.data(), &*offload->DefaultConfiguration, current.BytesWritten));
    }

    auto frames = Host().Query(device, OID_GEN_XMIT_OK, 8);
    EXPECT_EQ(frames.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(frames.BytesWritten, 8u);
    auto filter = Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0});
    EXPECT_EQ(filter.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(AdapterOf(device)->PacketFilter, 0x0Bu);
}

// Start-up reads the access code, so the first unlock may come at dispatch level, where the
// registry cannot be read.
TEST_F(OidOnStartedAdapterTest, DiagnosticAccessCodeIsReadAtStartUp)
{
    struct Case {
        const char* Name;
        bool Registry;          // "DiagAccessCode" 0x12345678 in the adapter key
        ULONG Code;
        UCHAR Open;
    } cases[] = {
        {"built-in code", false, 0x2D4E7A35, 1},
        {"configured code", true, 0x12345678, 1},
        {"built-in code once another is configured", true, 0x2D4E7A35, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        const int device = AddChip(46);
        if (c.Registry) Host().AdapterKey(device).SetDword("DiagAccessCode", 0x12345678);
        ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
        ULONG code = c.Code;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_USERDEF_QNL_ENABLE_DIAG, &code, 4);
        EXPECT_EQ(Host().StartOid(device, &request, DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(AdapterOf(device)->DiagEnabled, c.Open);
    }
}

// A chip without offload attributes (ChipType 0, a version the driver does not know) answers
// both offload queries with a whole record that offers and enables nothing.
TEST_F(OidOnStartedAdapterTest, ChipWithoutOffloadsAnswersEmptyRecords)
{
    const int device = AddChip(0);
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(Host().OffloadAttributesOf(device).has_value());
    const ULONG size = NdisAtLeast(0x620) ? 156 : 112;
    for (NDIS_OID oid : {NDIS_OID(OID_TCP_OFFLOAD_CURRENT_CONFIG), NDIS_OID(OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES)}) {
        SCOPED_TRACE(oid);
        auto r = Host().Query(device, oid, 200);
        ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(r.BytesWritten, size);
        EXPECT_EQ(r.BytesNeeded, size);
        EXPECT_EQ(r.Data[0], 0xA7);                                     // offload record
        EXPECT_EQ(r.Data[1], NdisAtLeast(0x620) ? 3 : 1);               // revision
        EXPECT_EQ(r.Data[2] | r.Data[3] << 8, int(size));
        for (ULONG i = 4; i < size; i++) {
            ASSERT_EQ(r.Data[i], 0) << "byte " << i;
        }
        auto shortBuffer = Host().Query(device, oid, size - 1);
        EXPECT_EQ(shortBuffer.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(shortBuffer.BytesNeeded, size);
    }
}

}  // namespace
}  // namespace qxe::test
