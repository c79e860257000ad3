// Ethernet frame arithmetic the data path needs: header parsing, Internet checksums, the frame
// check sequence, the multicast hash CRC, the Toeplitz hash and TCP segmentation. Everything
// works on a frame without its FCS and checks its bounds: frames come from the wire and from
// host memory, and either may be malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxe::sim::frames {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kMacHeader = 14;
inline constexpr size_t kVlanTag = 4;
inline constexpr size_t kMinFrame = 60;  // without the FCS
inline constexpr uint16_t kTypeVlan = 0x8100;
inline constexpr uint16_t kTypeIpv4 = 0x0800;
inline constexpr uint16_t kTypeIpv6 = 0x86DD;
inline constexpr uint8_t kProtoTcp = 6;
inline constexpr uint8_t kProtoUdp = 17;

uint16_t Be16(const uint8_t* p);
uint32_t Be32(const uint8_t* p);
void PutBe16(uint8_t* p, uint16_t v);
void PutBe32(uint8_t* p, uint32_t v);

// One's-complement sum of big-endian 16-bit words (an odd last byte padded with zero), not
// folded, added to `sum`.
uint32_t OnesSum(const uint8_t* p, size_t n, uint32_t sum = 0);
uint16_t Fold(uint32_t sum);

// The IEEE 802.3 frame check sequence (reflected CRC-32, complemented).
uint32_t Fcs(const uint8_t* p, size_t n);
// The CRC the multicast hash filter is indexed by: MSB-first CRC-32 over the bits of each byte
// taken least significant first, initial value all ones, not complemented. The filter uses the
// top six bits of the destination address's CRC.
uint32_t MulticastCrc(const uint8_t* p, size_t n);
// Toeplitz hash of `input` under `key` (at least input length + 4 bytes of key are used).
uint32_t Toeplitz(const uint8_t* key, size_t keyLength, const uint8_t* input, size_t n);

// What a frame carries, as far as the controller looks into it.
struct Layout {
  size_t l3 = 0;          // offset of the IP header (past one 802.1Q tag), 0 when not IP
  bool tagged = false;    // an 802.1Q tag follows the addresses
  bool ipv4 = false;
  bool ipv6 = false;
  bool fragment = false;  // IPv4 fragment, or an IPv6 fragment header on the way
  uint8_t proto = 0;      // transport protocol after any IPv6 extension headers
  size_t l4 = 0;          // transport header offset, 0 when not TCP/UDP or not reachable
  size_t l4Length = 0;    // transport bytes as the IP header gives them, bounded by the frame
  size_t ipEnd = 0;       // end of the IP packet within the frame
};

Layout Parse(const Bytes& frame);

// Checksums in place or checked. `l3` is the IP header, `l4` the transport header and
// `length` the transport bytes covered; all bounded by the caller.
uint32_t PseudoHeaderSum(const Bytes& frame, size_t l3, bool ipv6, uint8_t proto, size_t length);
bool Ipv4HeaderValid(const Bytes& frame, size_t l3);
void FillIpv4HeaderChecksum(Bytes& frame, size_t l3);
// TCP: checksum at l4 + 16; UDP: at l4 + 6 (a computed 0 goes out as 0xFFFF). False when the
// header does not fit.
bool FillTransportChecksum(Bytes& frame, size_t l3, bool ipv6, uint8_t proto, size_t l4,
                           size_t length);
bool TransportChecksumValid(const Bytes& frame, const Layout& layout);

// Cuts a TCP frame whose headers end at l4 + the TCP header length into segments of at most
// `mss` payload bytes, each with its IP length, IPv4 identification, TCP sequence and both
// checksums rewritten; FIN and PSH stay on the last segment only, CWR on the first only. False when the headers do not
// fit the frame.
bool Segment(const Bytes& frame, size_t l3, bool ipv6, size_t l4, uint32_t mss,
             std::vector<Bytes>& out);

void InsertVlanTag(Bytes& frame, uint8_t tciHigh, uint8_t tciLow);

}  // namespace qxe::sim::frames
