// Frames of the tools' own traffic: a local experimental EtherType, so that neither side does
// checksum work, and a payload that differs per frame number.
#pragma once

#include <algorithm>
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

// The frame made a broadcast IPv4 packet of flow n on an experimental transport (no checksum
// work on either side): the flows differ in their source address, which spreads them over the
// receive queues when receive-side scaling is on.
inline std::vector<uint8_t> FlowFrame(std::vector<uint8_t> f, unsigned long n)
{
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    f[12] = 0x08;
    f[13] = 0x00;
    std::fill(f.begin() + 14, f.begin() + 34, 0);
    f[14] = 0x45;
    f[16] = static_cast<uint8_t>((f.size() - 14) >> 8);
    f[17] = static_cast<uint8_t>(f.size() - 14);
    f[22] = 64;
    f[23] = 253;
    f[26] = 10;
    f[27] = static_cast<uint8_t>(n % 251);
    f[28] = static_cast<uint8_t>(n / 251);
    f[29] = 1;
    f[30] = 10;
    f[33] = 2;
    return f;
}

// The partner's magic packet for `station`: a broadcast frame whose payload is six 0xFF bytes
// and the station address sixteen times, padded to 60 bytes.
inline std::vector<uint8_t> MagicFrame(const uint8_t* station)
{
    std::vector<uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x08, 0x42};
    f.insert(f.end(), 6, 0xFF);
    for (int r = 0; r < 16; ++r) f.insert(f.end(), station, station + 6);
    f.resize(std::max<size_t>(f.size(), 60), 0);
    return f;
}

}  // namespace qxe::tools
