// The offload parameters a protocol sets to switch every checksum and large send off, as the
// request's record (NDIS_OFFLOAD_PARAMETERS, revision 1).
#pragma once

#include <cstring>
#include <vector>

#include <ndis.h>

namespace qxe::test {

inline std::vector<uint8_t> OffloadsOff()
{
    NDIS_OFFLOAD_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_OFFLOAD_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1)};
    p.IPv4Checksum = p.TCPIPv4Checksum = p.UDPIPv4Checksum = p.TCPIPv6Checksum = p.UDPIPv6Checksum = 1;
    p.LsoV1 = p.LsoV2IPv4 = p.LsoV2IPv6 = 1;
    std::vector<uint8_t> b(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1);
    std::memcpy(b.data(), &p, b.size());
    return b;
}

}  // namespace qxe::test
