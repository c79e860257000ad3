// Host memory, rings and frames for the data-path tests: a device wired as the platform wires
// it (DMA memory, interrupt sink, link partner), plus frame builders and reference checksums
// written independently of the model's.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace qxe::sim::test {

using Bytes = std::vector<uint8_t>;

// One window of host memory at a physical base above 4 GiB; anything outside it is unmapped.
class TestMemory : public DmaMemory {
 public:
  static constexpr uint64_t kBase = 0x123400000ull;
  static constexpr size_t kSize = 0x100000;

  bool Read(uint64_t address, void* dst, size_t n) override {
    if (!Inside(address, n)) return false;
    std::memcpy(dst, &bytes_[address - kBase], n);
    return true;
  }
  bool Write(uint64_t address, const void* src, size_t n) override {
    if (!Inside(address, n)) return false;
    std::memcpy(&bytes_[address - kBase], src, n);
    return true;
  }
  void Put(uint64_t address, const Bytes& data) {
    std::memcpy(&bytes_[address - kBase], data.data(), data.size());
  }
  Bytes Get(uint64_t address, size_t n) const {
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(address - kBase),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(address - kBase + n));
  }
  void PutLe(uint64_t address, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) bytes_[address - kBase + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint64_t GetLe(uint64_t address, unsigned bytes) const {
    uint64_t v = 0;
    for (unsigned i = bytes; i-- > 0;) v = (v << 8) | bytes_[address - kBase + i];
    return v;
  }

 private:
  bool Inside(uint64_t address, size_t n) const {
    return address >= kBase && address + n <= kBase + kSize;
  }
  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSize);
};

inline constexpr uint64_t kNpqRing = TestMemory::kBase + 0x0000;
inline constexpr uint64_t kHpqRing = TestMemory::kBase + 0x0400;
inline constexpr uint64_t kRxRing = TestMemory::kBase + 0x0800;
inline constexpr uint64_t kRxQueueRing[4] = {kRxRing, TestMemory::kBase + 0x1000,
                                             TestMemory::kBase + 0x1400, TestMemory::kBase + 0x1800};
inline constexpr uint64_t kTally = TestMemory::kBase + 0x1C00;
inline constexpr uint64_t kHeaderBuffers = TestMemory::kBase + 0x2000;
inline constexpr uint64_t kBuffers = TestMemory::kBase + 0x10000;  // 2 KiB apiece
inline constexpr uint64_t Buffer(unsigned i) { return kBuffers + 0x800ull * i; }

inline constexpr uint8_t kStation[6] = {0x00, 0x1D, 0x2F, 0x12, 0x34, 0x56};
inline constexpr uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

inline constexpr uint32_t kOwn = 1u << 31, kRingEnd = 1u << 30, kFirst = 1u << 29,
                          kLast = 1u << 28;

// --- reference arithmetic, written the long way ---------------------------------------------

// One's-complement sums are congruent modulo 0xFFFF: a region with a correct checksum in it
// sums to 0 modulo 0xFFFF.
inline uint64_t WordSum(const Bytes& b, size_t from, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += (i % 2 == 0) ? uint64_t{b[from + i]} << 8 : b[from + i];
  return s;
}

inline uint64_t PseudoSum(const Bytes& f, size_t l3, bool v6, uint8_t proto, size_t length) {
  return (v6 ? WordSum(f, l3 + 8, 32) : WordSum(f, l3 + 12, 8)) + proto + length;
}

inline bool SumsToZero(uint64_t s) { return s % 0xFFFF == 0; }

inline void StoreChecksum(Bytes& f, size_t at, uint64_t sumWithFieldZero) {
  const uint16_t c = static_cast<uint16_t>(0xFFFF - sumWithFieldZero % 0xFFFF);
  f[at] = static_cast<uint8_t>(c >> 8);
  f[at + 1] = static_cast<uint8_t>(c);
}

// The Ethernet FCS, bit by bit.
inline uint32_t RefFcs(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : b) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((crc ^ (byte >> bit)) & 1) != 0;
      crc = (crc >> 1) ^ (mix ? 0xEDB88320u : 0u);
    }
  }
  return ~crc;
}

// The multicast hash bit of an address: the top six bits of its CRC (MSB-first, data bits
// least significant first, no final complement).
inline unsigned RefHashBit(const uint8_t* address) {
  uint32_t crc = 0xFFFFFFFF;
  for (int i = 0; i < 6; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t in = (address[i] >> bit) & 1u;
      crc = ((crc >> 31) ^ in) ? ((crc << 1) ^ 0x04C11DB7u) : (crc << 1);
    }
  }
  return crc >> 26;
}

// --- frame builders --------------------------------------------------------------------------

inline Bytes MacHeader(const uint8_t* dst, uint16_t type) {
  Bytes f(14);
  std::memcpy(&f[0], dst, 6);
  std::memcpy(&f[6], kPeer, 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  return f;
}

inline void Be16At(Bytes& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}

inline void Be32At(Bytes& f, size_t at, uint32_t v) {
  Be16At(f, at, static_cast<uint16_t>(v >> 16));
  Be16At(f, at + 2, static_cast<uint16_t>(v));
}

// IPv4 (20-byte header) or IPv6 carrying TCP (20-byte header) or UDP, payload bytes 0, 1, 2...
// Checksums are left 0 unless `checksums`.
inline Bytes IpFrame(bool v6, uint8_t proto, size_t payload, bool checksums = false,
                     const uint8_t* dst = kStation) {
  Bytes f = MacHeader(dst, v6 ? 0x86DD : 0x0800);
  const size_t l3 = f.size();
  const size_t l4Header = proto == 6 ? 20 : 8;
  const size_t l4Length = l4Header + payload;
  if (v6) {
    f.resize(l3 + 40);
    f[l3] = 0x60;
    Be16At(f, l3 + 4, static_cast<uint16_t>(l4Length));
    f[l3 + 6] = proto;
    f[l3 + 7] = 64;
    for (int i = 0; i < 16; ++i) {
      f[l3 + 8 + i] = static_cast<uint8_t>(0x20 + i);
      f[l3 + 24 + i] = static_cast<uint8_t>(0x40 + i);
    }
  } else {
    f.resize(l3 + 20);
    f[l3] = 0x45;
    Be16At(f, l3 + 2, static_cast<uint16_t>(20 + l4Length));
    Be16At(f, l3 + 4, 0x1234);
    Be16At(f, l3 + 6, 0x4000);
    f[l3 + 8] = 64;
    f[l3 + 9] = proto;
    const uint8_t addresses[8] = {10, 0, 0, 2, 10, 0, 0, 1};
    std::memcpy(&f[l3 + 12], addresses, 8);
  }
  const size_t l4 = f.size();
  f.resize(l4 + l4Header);
  Be16At(f, l4, 2794);
  Be16At(f, l4 + 2, 1766);
  if (proto == 6) {
    Be32At(f, l4 + 4, 0x01000000);
    f[l4 + 12] = 0x50;
    f[l4 + 13] = 0x19;  // FIN, PSH, ACK
  } else {
    Be16At(f, l4 + 4, static_cast<uint16_t>(l4Length));
  }
  for (size_t i = 0; i < payload; ++i) f.push_back(static_cast<uint8_t>(i));
  if (checksums) {
    if (!v6) StoreChecksum(f, l3 + 10, WordSum(f, l3, 20));
    StoreChecksum(f, l4 + (proto == 6 ? 16 : 6),
                  PseudoSum(f, l3, v6, proto, l4Length) + WordSum(f, l4, l4Length));
  }
  return f;
}

inline WireFrame Wire(Bytes data, bool badFcs = false) {
  WireFrame w;
  w.Data = std::move(data);
  w.BadFcs = badFcs;
  return w;
}

// --- the device as a driver would have set it up ---------------------------------------------

class DataPathTest : public SimTest {
 protected:
  void Bring(const DeviceConfig& config = DeviceConfig{}) {
    Make(config);
    dev->SetDmaMemory(&mem);
    dev->SetDmaFaultSink([this](const DmaFault& f) { faults.push_back(f); });
    dev->SetInterruptSink([this](unsigned m) { messages.push_back(m); });
    for (int i = 0; i < 6; ++i) dev->PokeReg(i, 1, kStation[i]);
    dev->MmioWrite(0xDA, 2, 1523);  // ReceiveSizeLimitReg: 1514 + 9
    dev->MmioWrite(0x44, 4, 0x0A);  // accept my address and broadcast
    dev->MmioWrite(0xE0, 2, 0x0060);  // hardware VLAN strip and receive checksums
    dev->Partner().LinkUp(1000, true);
  }

  void Start(uint8_t command = 0x0C) { dev->MmioWrite(0x37, 1, command); }

  // Lets the device's own scheduled work (descriptor fetches, frames on the wire) run until
  // none is left, the clock moving from one due time to the next.
  void Settle(uint64_t boundUs = 100000) {
    const uint64_t end = now + boundUs;
    for (uint64_t next = dev->NextEventTime(); next != UINT64_MAX && next <= end;
         next = dev->NextEventTime()) {
      now = std::max(now, next);
      dev->Advance();
    }
  }
  // The transmit doorbell, then the engine's work to its end.
  void Doorbell(uint8_t bits) {
    dev->MmioWrite(0x38, 1, bits);
    Settle();
  }

  void SetTxRing(bool hpq, uint64_t pa) {
    dev->MmioWrite(hpq ? 0x28 : 0x20, 4, static_cast<uint32_t>(pa));
    dev->MmioWrite(hpq ? 0x2C : 0x24, 4, static_cast<uint32_t>(pa >> 32));
  }
  void SetRxRing(uint64_t pa) {
    dev->MmioWrite(0xE4, 4, static_cast<uint32_t>(pa));
    dev->MmioWrite(0xE8, 4, static_cast<uint32_t>(pa >> 32));
  }
  void PutTx(uint64_t ring, uint32_t slot, uint32_t cmd, uint32_t vlan, uint64_t buffer) {
    const uint64_t at = ring + 16ull * slot;
    mem.PutLe(at + 4, vlan, 4);
    mem.PutLe(at + 8, buffer, 8);
    mem.PutLe(at, cmd, 4);
  }
  uint32_t TxCmd(uint64_t ring, uint32_t slot) {
    return static_cast<uint32_t>(mem.GetLe(ring + 16ull * slot, 4));
  }
  // Posts a receive buffer: descriptor `index` of a ring of `descSize`-byte descriptors.
  void PostRx(uint64_t ring, uint32_t index, uint64_t buffer, uint16_t size = 0x800,
              bool ringEnd = false, unsigned descSize = 16, uint64_t header = 0) {
    const uint64_t at = ring + uint64_t{descSize} * index;
    mem.PutLe(at + 4, 0, 4);
    mem.PutLe(at + 8, buffer, 8);
    if (descSize == 32) mem.PutLe(at + 0x18, header, 8);
    mem.PutLe(at, size, 2);
    mem.PutLe(at + 2, ringEnd ? 0xC000 : 0x8000, 2);
  }
  uint16_t RxWord(uint64_t ring, uint32_t index, unsigned offset, unsigned descSize = 16) {
    return static_cast<uint16_t>(mem.GetLe(ring + uint64_t{descSize} * index + offset, 2));
  }
  uint16_t Status() { return static_cast<uint16_t>(dev->PeekReg(0x3E, 2)); }
  void Ack(uint16_t bits) { dev->MmioWrite(0x3E, 2, bits); }

  TestMemory mem;
  std::vector<DmaFault> faults;
  std::vector<unsigned> messages;
};

}  // namespace qxe::sim::test
