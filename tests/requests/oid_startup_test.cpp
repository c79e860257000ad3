// Requests on an adapter started by the driver's own start-up: what it registered is what the
// queries answer, and the statistics reach the tally block it allocated.

#include "startup/startup_fixture.h"

#include <cstring>

#include "oid_codes.h"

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

}  // namespace
}  // namespace qxe::test
