// Frames of the tools' own traffic: a local experimental EtherType, so that neither side does
// checksum work, and a payload that differs per frame number.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qxe::tools {

inline std::vector<uint8_t> ExperimentalFrame(const uint8_t* destination, size_t length, uint32_t n)
{
    std::vector<uint8_t> f(length);
    for (size_t i = 0; i < length; ++i) f[i] = static_cast<uint8_t>(n + i * 7);
    std::memcpy(f.data(), destination, 6);
    for (size_t i = 6; i < 12; ++i) f[i] = static_cast<uint8_t>(0x02 + i);
    f[12] = 0x88;
    f[13] = 0xB5;
    return f;
}

}  // namespace qxe::tools
