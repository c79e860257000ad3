// The receive-side scaling parameters a protocol sets: Toeplitz over IPv4 (and TCP/IPv4) with
// the well-known verification key and a 128-entry table spreading entries over the first
// `processors` processors in turn (or over the processors listed, entry i on the (i mod n)-th).
#pragma once

#include <cstring>
#include <vector>

#include <ndis.h>

namespace qxe::test {

inline std::vector<uint8_t> RssParametersOver(const std::vector<uint8_t>& processors)
{
    static const uint8_t key[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67,
                                    0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb,
                                    0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3, 0x80, 0x30,
                                    0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};
    constexpr unsigned kEntries = 128;
    NDIS_RECEIVE_SCALE_PARAMETERS p;
    std::memset(&p, 0, sizeof(p));
    p.Header = {NDIS_OBJECT_TYPE_RSS_PARAMETERS, NDIS_RECEIVE_SCALE_PARAMETERS_REVISION_2,
                static_cast<USHORT>(NDIS_SIZEOF_RECEIVE_SCALE_PARAMETERS_REVISION_2)};
    p.HashInformation = NdisHashFunctionToeplitz | NDIS_HASH_IPV4 | NDIS_HASH_TCP_IPV4;
    p.IndirectionTableSize = static_cast<USHORT>(kEntries * sizeof(PROCESSOR_NUMBER));
    p.IndirectionTableOffset = sizeof(p);
    p.HashSecretKeySize = sizeof(key);
    p.HashSecretKeyOffset = sizeof(p) + p.IndirectionTableSize;
    std::vector<uint8_t> buffer(sizeof(p) + p.IndirectionTableSize + sizeof(key));
    std::memcpy(buffer.data(), &p, sizeof(p));
    for (unsigned i = 0; i < kEntries; i++) {
        PROCESSOR_NUMBER n{};
        n.Number = processors[i % processors.size()];
        std::memcpy(buffer.data() + sizeof(p) + i * sizeof(n), &n, sizeof(n));
    }
    std::memcpy(buffer.data() + p.HashSecretKeyOffset, key, sizeof(key));
    return buffer;
}

inline std::vector<uint8_t> RssParameters(unsigned processors)
{
    std::vector<uint8_t> order(processors);
    for (unsigned i = 0; i < processors; i++) order[i] = static_cast<uint8_t>(i);
    return RssParametersOver(order);
}

}  // namespace qxe::test
