// Frames for the receive tests, built independently of the driver: Ethernet II with IPv4 or
// IPv6 (optionally behind extension headers) carrying TCP or UDP with correct checksums.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qxe::test::frames {

// Adds big-endian 16-bit words without folding, so carries collect in the upper half and a result
// can seed the next call. Only the last piece may have odd length, because its final byte is
// padded with a zero low byte.
inline uint32_t Sum16(const uint8_t* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length & 1) {
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    }
    return sum;
}

inline uint16_t Finish(uint32_t sum)
{
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

enum class L4 { Tcp, Udp };

struct Spec {
    bool Ipv6 = false;
    L4 Transport = L4::Tcp;
    // Short payloads are not padded to the Ethernet minimum: IPv4 with UDP and no payload gives 42
    // bytes.
    size_t Payload = 32;
    std::vector<uint8_t> Ipv6Extensions;    // next-header codes walked before the transport
    bool FragmentHeader = false;            // an IPv6 fragment header (44) before the transport
    // Sets only the flag, at offset 0, and is ignored for IPv6; the transport header and checksum
    // stay complete.
    bool Ipv4MoreFragments = false;
};

// The frame without FCS. Checksums are correct; offsets of the transport checksum field are
// returned through checksumOffset when asked.
inline std::vector<uint8_t> Build(const Spec& s, size_t* checksumOffset = nullptr)
{
    const uint8_t proto = s.Transport == L4::Tcp ? 6 : 17;
    const size_t l4Header = s.Transport == L4::Tcp ? 20 : 8;
    std::vector<uint8_t> f(14, 0);
    const uint8_t dst[6] = {0x00, 0x1D, 0x2F, 0x12, 0x34, 0x56};
    const uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    uint32_t pseudo = 0;
    size_t l4Start = 0;
    const size_t l4Length = l4Header + s.Payload;
    if (!s.Ipv6) {
        Put16(f.data() + 12, 0x0800);
        std::vector<uint8_t> ip(20, 0);
        ip[0] = 0x45;
        Put16(ip.data() + 2, static_cast<uint16_t>(20 + l4Length));
        if (s.Ipv4MoreFragments) Put16(ip.data() + 6, 0x2000);
        ip[8] = 64;
        ip[9] = proto;
        const uint8_t a[8] = {10, 0, 0, 1, 10, 0, 0, 2};
        std::memcpy(ip.data() + 12, a, 8);
        // Must follow every other header field, and sums while bytes 10 and 11 are still zero.
        Put16(ip.data() + 10, Finish(Sum16(ip.data(), 20)));
        f.insert(f.end(), ip.begin(), ip.end());
        pseudo = Sum16(ip.data() + 12, 8) + proto + static_cast<uint32_t>(l4Length);
    } else {
        Put16(f.data() + 12, 0x86DD);
        std::vector<uint8_t> ip(40, 0);
        ip[0] = 0x60;
        std::vector<uint8_t> chain = s.Ipv6Extensions;
        // The fragment header goes last, right before the transport.
        if (s.FragmentHeader) chain.push_back(44);
        const size_t extBytes = chain.size() * 8;
        // Counts the extensions but not the fixed 40 bytes: two extensions and the default TCP
        // segment give 16 + 52 = 68.
        Put16(ip.data() + 4, static_cast<uint16_t>(extBytes + l4Length));
        ip[6] = chain.empty() ? proto : chain[0];
        ip[7] = 64;
        for (int i = 0; i < 16; i++) {
            ip[8 + i] = static_cast<uint8_t>(0x20 + i);
            ip[24 + i] = static_cast<uint8_t>(0x40 + i);
        }
        f.insert(f.end(), ip.begin(), ip.end());
        for (size_t i = 0; i < chain.size(); i++) {
            std::vector<uint8_t> ext(8, 0);
            // Each header names its successor. With extensions {0} and a fragment header before
            // TCP, ip[6] is 0, then come 44 and 6.
            ext[0] = i + 1 < chain.size() ? chain[i + 1] : proto;
            ext[1] = 0;     // (0 + 1) * 8 bytes
            f.insert(f.end(), ext.begin(), ext.end());
        }
        // The pseudo-header takes the transport's own protocol and length, whatever extensions
        // stand between.
        pseudo = Sum16(ip.data() + 8, 32) + static_cast<uint32_t>(l4Length) + proto;
    }
    l4Start = f.size();
    // Zero fill leaves the checksum field zero for the sum below; the pointer is taken afterwards
    // because resizing may move the buffer.
    f.resize(f.size() + l4Length, 0);
    uint8_t* l4 = f.data() + l4Start;
    Put16(l4, 1234);
    Put16(l4 + 2, 80);
    if (s.Transport == L4::Tcp) {
        l4[12] = 0x50;
    } else {
        Put16(l4 + 4, static_cast<uint16_t>(l4Length));
    }
    for (size_t i = 0; i < s.Payload; i++) {
        l4[l4Header + i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const size_t field = l4Start + (s.Transport == L4::Tcp ? 16 : 6);
    uint16_t sum = Finish(Sum16(l4, l4Length, pseudo));
    // In UDP a zero field means no checksum, so a computed zero is sent as its ones' complement
    // equal.
    if (s.Transport == L4::Udp && sum == 0) sum = 0xFFFF;
    Put16(f.data() + field, sum);
    if (checksumOffset != nullptr) *checksumOffset = field;
    return f;
}

// Bitwise IEEE 802.3 CRC-32 (reflected), the reference for the driver's table form.
inline uint32_t ReferenceCrc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    // Empty input yields 0, the inverted start value.
    return ~crc;
}

}  // namespace qxe::test::frames
