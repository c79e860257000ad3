// Frame arithmetic of the data path (see frames.h).
#include "frames.h"

#include <algorithm>
#include <array>

namespace qxe::sim::frames {

namespace {

// Reads, checks and rewrites Ethernet frames held as byte vectors, keeping no state beyond a
// constant CRC table. Parse turns a frame into header offsets, which TransportChecksumValid takes
// as a Layout and the other checksum functions take as plain offsets. Those functions share one
// scheme: OnesSum accumulates, optionally seeded by PseudoHeaderSum, and Fold reduces the result
// to 16 bits. Segment builds on them, copying the headers for each piece, patching the fields and
// only then filling the checksums. The CRC and Toeplitz hashes stand apart and work on raw byte
// ranges.
constexpr std::array<uint32_t, 256> MakeFcsTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) {
      // The register shifts right, so the polynomial appears bit-reversed and the bit falling out
      // at the low end decides the XOR.
      c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kFcsTable = MakeFcsTable();

constexpr uint8_t kIpv6HopByHop = 0;
constexpr uint8_t kIpv6Routing = 43;
constexpr uint8_t kIpv6Fragment = 44;
constexpr uint8_t kIpv6DestOptions = 60;
constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpCwr = 0x80;

// Smallest header that can be read: TCP without options, or the fixed UDP header. Any protocol
// other than TCP gets 8.
size_t TransportMinimum(uint8_t proto) { return proto == kProtoTcp ? 20 : 8; }

}  // namespace

// Assembling from single bytes works at odd offsets and on any host byte order.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, static_cast<uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<uint16_t>(v));
}

// Sums can be chained through `sum`, but only the last piece may have an odd length, because the
// odd byte is padded as the high half of a word.
uint32_t OnesSum(const uint8_t* p, size_t n, uint32_t sum) {
  uint64_t s = sum;
  for (size_t i = 0; i + 1 < n; i += 2) {
    s += Be16(p + i);
  }
  if (n & 1) {
    s += static_cast<uint32_t>(p[n - 1]) << 8;
  }
  // Carries out of bit 31 are added back at the bottom, which keeps the value unchanged in
  // one's-complement arithmetic.
  while (s >> 32) {
    s = (s & 0xFFFFFFFF) + (s >> 32);
  }
  return static_cast<uint32_t>(s);
}

// Repeats because adding the carry can carry again: 0x1FFFF becomes 0x10000, then 0x0001.
uint16_t Fold(uint32_t sum) {
  while (sum >> 16) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint16_t>(sum);
}

uint32_t Fcs(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc = kFcsTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

uint32_t MulticastCrc(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    // Input bits enter least significant first while the register shifts left, so the
    // right-shifting table of Fcs cannot be used here.
    for (unsigned bit = 0; bit < 8; ++bit) {
      const uint32_t in = (p[i] >> bit) & 1u;
      const uint32_t top = crc >> 31;
      crc <<= 1;
      if (top ^ in) {
        crc ^= 0x04C11DB7;
      }
    }
  }
  return crc;
}

uint32_t Toeplitz(const uint8_t* key, size_t keyLength, const uint8_t* input, size_t n) {
  auto keyBit = [key, keyLength](size_t bit) -> uint32_t {
    // Key bits past the end read as zero, so a short key never causes a read out of bounds.
    return bit / 8 < keyLength ? (key[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
  };
  uint32_t window = 0;
  for (size_t bit = 0; bit < 32; ++bit) {
    window = (window << 1) | keyBit(bit);
  }
  uint32_t result = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      if ((input[i] >> b) & 1) {
        result ^= window;
      }
      // The window holds the 32 key bits that start at the current input bit. After the top bit of
      // byte 0 it takes in key bit 32, after the lowest bit of byte 1 key bit 47.
      window = (window << 1) | keyBit(32 + i * 8 + static_cast<size_t>(7 - b));
    }
  }
  return result;
}

Layout Parse(const Bytes& f) {
  Layout l;
  if (f.size() < kMacHeader) {
    return l;
  }
  size_t typeAt = 12;
  uint16_t type = Be16(&f[typeAt]);
  if (type == kTypeVlan) {
    if (f.size() < kMacHeader + kVlanTag) {
      return l;
    }
    l.tagged = true;
    typeAt += kVlanTag;
    type = Be16(&f[typeAt]);
  }
  const size_t l3 = typeAt + 2;
  if (type == kTypeIpv4) {
    if (f.size() < l3 + 20 || (f[l3] >> 4) != 4) {
      return l;
    }
    const size_t ihl = (f[l3] & 0x0Fu) * 4u;
    const size_t total = Be16(&f[l3 + 2]);
    if (ihl < 20 || f.size() < l3 + ihl || total < ihl) {
      return l;
    }
    l.ipv4 = true;
    l.l3 = l3;
    // Short frames carry Ethernet padding after the packet: with a total length of 40 in an
    // untagged 60-byte frame, ipEnd is 54.
    l.ipEnd = std::min(l3 + total, f.size());
    // The mask keeps the more-fragments bit and the 13-bit offset and leaves out don't-fragment,
    // so a first fragment counts as well.
    l.fragment = (Be16(&f[l3 + 6]) & 0x3FFF) != 0;
    l.proto = f[l3 + 9];
    if (!l.fragment && (l.proto == kProtoTcp || l.proto == kProtoUdp) &&
        l.ipEnd >= l3 + ihl + TransportMinimum(l.proto)) {
      l.l4 = l3 + ihl;
      l.l4Length = l.ipEnd - l.l4;
    }
    return l;
  }
  if (type == kTypeIpv6) {
    if (f.size() < l3 + 40 || (f[l3] >> 4) != 6) {
      return l;
    }
    l.ipv6 = true;
    l.l3 = l3;
    l.ipEnd = std::min(l3 + 40 + Be16(&f[l3 + 4]), f.size());
    uint8_t next = f[l3 + 6];
    size_t pos = l3 + 40;
    // Hop-by-hop, routing and destination options are skipped; a fragment header ends the
    // walk without a transport header.
    for (unsigned hops = 0; hops < 16; ++hops) {
      if (next == kIpv6Fragment) {
        l.fragment = true;
        l.proto = next;
        return l;
      }
      if (next != kIpv6HopByHop && next != kIpv6Routing && next != kIpv6DestOptions) {
        break;
      }
      // The next-header and length bytes are read below, so the extension header's first 8 bytes
      // must lie inside the packet.
      if (pos + 8 > l.ipEnd) {
        l.proto = next;
        return l;
      }
      next = f[pos];
      // The length byte counts 8-byte units beyond the first: a value of 2 skips 24 bytes. A jump
      // past ipEnd is caught by the next check.
      pos += 8u + 8u * f[pos + 1];
    }
    l.proto = next;
    if ((next == kProtoTcp || next == kProtoUdp) && l.ipEnd >= pos + TransportMinimum(next)) {
      l.l4 = pos;
      l.l4Length = l.ipEnd - pos;
    }
  }
  return l;
}

uint32_t PseudoHeaderSum(const Bytes& f, size_t l3, bool ipv6, uint8_t proto, size_t length) {
  uint32_t sum = ipv6 ? OnesSum(&f[l3 + 8], 32) : OnesSum(&f[l3 + 12], 8);
  sum = OnesSum(nullptr, 0, sum + proto);
  return OnesSum(nullptr, 0,
                 sum + static_cast<uint32_t>(length >> 16) + static_cast<uint32_t>(length & 0xFFFF));
}

bool Ipv4HeaderValid(const Bytes& f, size_t l3) {
  const size_t ihl = (f[l3] & 0x0Fu) * 4u;
  // Summing the header with its stored checksum included gives all ones when it is intact.
  return l3 + ihl <= f.size() && Fold(OnesSum(&f[l3], ihl)) == 0xFFFF;
}

void FillIpv4HeaderChecksum(Bytes& f, size_t l3) {
  const size_t ihl = (f[l3] & 0x0Fu) * 4u;
  if (ihl < 20 || l3 + ihl > f.size()) {
    return;
  }
  // The field is part of the summed range, so the old value must be cleared first.
  PutBe16(&f[l3 + 10], 0);
  PutBe16(&f[l3 + 10], static_cast<uint16_t>(~Fold(OnesSum(&f[l3], ihl))));
}

bool FillTransportChecksum(Bytes& f, size_t l3, bool ipv6, uint8_t proto, size_t l4,
                           size_t length) {
  const size_t field = proto == kProtoTcp ? 16 : 6;
  if (length < TransportMinimum(proto) || l4 + length > f.size() ||
      l3 + (ipv6 ? 40u : 20u) > f.size()) {
    return false;
  }
  PutBe16(&f[l4 + field], 0);
  uint16_t sum = static_cast<uint16_t>(
      ~Fold(OnesSum(&f[l4], length, PseudoHeaderSum(f, l3, ipv6, proto, length))));
  // Zero in UDP means that no checksum was sent; 0xFFFF is the same value in one's complement.
  if (proto == kProtoUdp && sum == 0) {
    sum = 0xFFFF;
  }
  PutBe16(&f[l4 + field], sum);
  return true;
}

bool TransportChecksumValid(const Bytes& f, const Layout& l) {
  if (l.l4 == 0) {
    return false;
  }
  size_t length = l.l4Length;
  if (l.proto == kProtoUdp) {
    // UDP is summed over its own length field, which may be shorter than what the IP header
    // leaves.
    length = Be16(&f[l.l4 + 4]);
    if (length < 8 || l.l4 + length > l.ipEnd) {
      return false;
    }
    if (Be16(&f[l.l4 + 6]) == 0) {
      return l.ipv4;  // no checksum sent; IPv6 makes it mandatory
    }
  }
  return Fold(OnesSum(&f[l.l4], length, PseudoHeaderSum(f, l.l3, l.ipv6, l.proto, length))) ==
         0xFFFF;
}

bool Segment(const Bytes& f, size_t l3, bool ipv6, size_t l4, uint32_t mss,
             std::vector<Bytes>& out) {
  if (mss == 0 || l4 + 20 > f.size() || l3 + (ipv6 ? 40u : 20u) > l4) {
    return false;
  }
  const size_t tcpLength = (f[l4 + 12] >> 4) * 4u;
  if (tcpLength < 20 || l4 + tcpLength > f.size()) {
    return false;
  }
  const size_t headers = l4 + tcpLength;
  // Runs to the end of the frame, whatever the IP length says.
  const size_t payload = f.size() - headers;
  const uint16_t id = Be16(&f[l3 + 4]);
  const uint32_t seq = Be32(&f[l4 + 4]);
  const uint8_t flags = f[l4 + 13];
  size_t offset = 0;
  unsigned index = 0;
  // The body runs once even without payload, so a bare header still yields one segment.
  do {
    const size_t chunk = std::min<size_t>(mss, payload - offset);
    const bool last = offset + chunk >= payload;
    Bytes s(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(headers));
    s.insert(s.end(), f.begin() + static_cast<std::ptrdiff_t>(headers + offset),
             f.begin() + static_cast<std::ptrdiff_t>(headers + offset + chunk));
    if (ipv6) {
      // The IPv6 length leaves out the fixed 40 bytes but counts extension headers.
      PutBe16(&s[l3 + 4], static_cast<uint16_t>(headers - l3 - 40 + chunk));
    } else {
      PutBe16(&s[l3 + 2], static_cast<uint16_t>(headers - l3 + chunk));
      PutBe16(&s[l3 + 4], static_cast<uint16_t>(id + index));
      FillIpv4HeaderChecksum(s, l3);
    }
    // Wraps modulo 2^32 as TCP does. With mss 1460 and 3000 payload bytes, the segments carry
    // 1460, 1460 and 80 bytes at seq +0, +1460 and +2920.
    PutBe32(&s[l4 + 4], seq + static_cast<uint32_t>(offset));
    uint8_t segmentFlags = last ? flags : static_cast<uint8_t>(flags & ~(kTcpFin | kTcpPsh));
    if (index != 0) {
      segmentFlags = static_cast<uint8_t>(segmentFlags & ~kTcpCwr);  // the window was reduced once
    }
    s[l4 + 13] = segmentFlags;
    // Must come after the sequence and flags are set, since the checksum covers both.
    FillTransportChecksum(s, l3, ipv6, kProtoTcp, l4, tcpLength + chunk);
    out.push_back(std::move(s));
    offset += chunk;
    ++index;
  } while (offset < payload);
  return true;
}

void InsertVlanTag(Bytes& f, uint8_t tciHigh, uint8_t tciLow) {
  if (f.size() < 12) {
    return;
  }
  const uint8_t tag[kVlanTag] = {0x81, 0x00, tciHigh, tciLow};
  // The tag goes between the addresses and the old type field, which moves from offset 12 to 16,
  // where Parse looks for it.
  f.insert(f.begin() + 12, tag, tag + kVlanTag);
}

}  // namespace qxe::sim::frames
