// The receive engine: a frame from the wire passes the receive filters, is classified (VLAN tag,
// checksums, RSS hash and queue), and is written into the next descriptor the driver handed to
// the chip on its queue's ring; the descriptor is written back with ownership cleared, the
// status word last.
#include <algorithm>
#include <cstring>

#include "datapath.h"

namespace qxe::sim {

namespace {

using frames::Bytes;

// ReceiveConfigReg.
constexpr uint32_t kAcceptAllPhys = 0x01;
constexpr uint32_t kAcceptMyPhys = 0x02;
constexpr uint32_t kAcceptMulticast = 0x04;
constexpr uint32_t kAcceptBroadcast = 0x08;
constexpr uint32_t kAcceptRunt = 0x10;
constexpr uint32_t kAcceptError = 0x20;
// Both bits of this pattern must be set for the 32-byte format; one alone leaves the per-queue
// format in force.
constexpr uint32_t kInterleavedFormat = 0x01010000;
// ControlWordReg.
constexpr uint16_t kCwRxChecksum = 0x0020;
constexpr uint16_t kCwVlanStrip = 0x0040;

// RX_DESC.
constexpr uint16_t kRxOwn = 0x8000;
// Read from the descriptor to decide where the ring wraps, and carried over into the write-back so
// that the next pass wraps at the same place.
constexpr uint16_t kRxRingEnd = 0x4000;
constexpr uint16_t kRxFirst = 0x2000;
constexpr uint16_t kRxLast = 0x1000;
constexpr uint16_t kRxMulticast = 0x0800;
constexpr uint16_t kRxBroadcast = 0x0200;
constexpr uint16_t kRxHeaderSplit = 0x0080;
constexpr uint16_t kRxUdp = 0x0004;
constexpr uint16_t kRxTcp = 0x0002;
constexpr uint16_t kRxIpBad = 0x0001;
// Shares its value with kRxRingEnd, and kRxUdpBad shares one with kRxOwn: these two belong in the
// length word, the others in the status word. Mixing the words up would corrupt ring control.
constexpr uint16_t kRxTcpBad = 0x4000;  // word 0
constexpr uint16_t kRxUdpBad = 0x8000;  // word 0
constexpr uint16_t kInfoVlan = 0x0001;
constexpr uint16_t kInfoHashIpv4 = 0x0002;
constexpr uint16_t kInfoHashIpv6 = 0x0004;
constexpr uint16_t kInfoHashTcp = 0x0008;
constexpr uint16_t kInfoTcpBad = 0x0200;
constexpr uint16_t kInfoUdpBad = 0x0400;
constexpr uint16_t kInfoIpBad = 0x0800;
constexpr uint16_t kInfoIpv4 = 0x4000;
constexpr uint16_t kInfoIpv6 = 0x8000;
// The length takes 14 bits, at most 16383, which leaves the top two bits of word 0 free for the
// checksum flags.
constexpr uint16_t kLengthMask = 0x3FFF;
constexpr uint16_t kSplitAtPayload = 0x8000;

// RSS: hash configuration bits (EXT_MAC 0xB8) and registers.
constexpr uint32_t kHashTcpIpv4 = 0x1;
constexpr uint32_t kHashIpv4 = 0x2;
constexpr uint32_t kHashTcpIpv6 = 0x4;
constexpr uint32_t kHashIpv6 = 0x8;
constexpr uint32_t kHashFourQueues = 0x10000;
constexpr uint32_t kExtMacRssKey = 0x90;
constexpr uint32_t kExtMacRssConfig = 0xB8;
constexpr uint32_t kExtMacHeaderSplit = 0xBC;  // the word at 0xBE, upper half of this dword
constexpr uint32_t kExtMacQueueCount = 0xC0;
constexpr uint32_t kExtMacQueueRings = 0xD0;   // queues 1-3 of the per-queue format, 8 apart
constexpr uint32_t kRssSecondMap = 0xA0;

// Bounds the descriptor walk for one frame, so a ring of tiny buffers cannot keep Receive fetching
// without end.
constexpr unsigned kMaxRxFragments = 64;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Works from the highest byte down, so the byte at p[0] ends up least significant whatever the
// host's byte order.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool IsBroadcast(const uint8_t* address) {
  return std::all_of(address, address + 6, [](uint8_t b) { return b == 0xFF; });
}

// Protocol and checksum bits as the chip's descriptor generation reports them.
void Classify(const Bytes& f, const frames::Layout& l, bool verify, RxChecksumLayout layout,
              RxReport& r) {
  // An l4 offset of zero means no transport header was located, so such a frame is reported as
  // neither TCP nor UDP even if its protocol field says so.
  const bool tcp = l.l4 != 0 && l.proto == frames::kProtoTcp;
  const bool udp = l.l4 != 0 && l.proto == frames::kProtoUdp;
  // With verify off, both results stay false and a damaged frame carries no bad-checksum flag,
  // while the protocol bits are still reported.
  const bool ipBad = verify && l.ipv4 && !frames::Ipv4HeaderValid(f, l.l3);
  const bool l4Bad = verify && (tcp || udp) && !frames::TransportChecksumValid(f, l);
  if (layout == RxChecksumLayout::Legacy) {
    if (l.ipv4) {
      // In the legacy layout both bits together mean IPv4 with some other protocol. An IPv6 frame
      // gets neither bit, even when it carries TCP.
      r.status |= tcp ? kRxTcp : udp ? kRxUdp : static_cast<uint16_t>(kRxTcp | kRxUdp);
    }
  } else {
    r.status |= tcp ? kRxTcp : 0;
    r.status |= udp ? kRxUdp : 0;
    r.info |= l.ipv4 ? kInfoIpv4 : 0;
    r.info |= l.ipv6 ? kInfoIpv6 : 0;
  }
  if (layout == RxChecksumLayout::InfoBits) {
    r.info |= ipBad ? kInfoIpBad : 0;
    r.info |= (l4Bad && tcp) ? kInfoTcpBad : 0;
    r.info |= (l4Bad && udp) ? kInfoUdpBad : 0;
  } else {
    // Outside the InfoBits layout the failures are split: the IP one goes into the status word,
    // the transport one into the top bits of the length word.
    r.status |= ipBad ? kRxIpBad : 0;
    r.word0Flags |= (l4Bad && tcp) ? kRxTcpBad : 0;
    r.word0Flags |= (l4Bad && udp) ? kRxUdpBad : 0;
  }
}

}  // namespace

// ORs into the status so that causes already pending survive. Nothing is delivered here: Update
// later compares the status with the mask and fires on a rising level.
void DataPath::RaiseMain(uint16_t bits) {
  d.Store(win::InterruptStatus, 2, d.Load(win::InterruptStatus, 2) | bits);
}

// Takes queues 1 to 3. Entry 0 of the table is a placeholder, because queue 0 reports through
// RaiseMain. These status registers are updated as single bytes.
void DataPath::RaiseQueue(unsigned queue, uint8_t bits) {
  static constexpr uint32_t kStatus[kMaxQueues] = {0, win::RssInterruptStatus0,
                                                   win::RssInterruptStatus1,
                                                   win::RssInterruptStatus2};
  d.regs[kStatus[queue]] = static_cast<uint8_t>(d.regs[kStatus[queue]] | bits);
}

bool DataPath::Interleaved() const {
  return d.config.InterleavedRxRing &&
         (d.Load(win::ReceiveConfig, 4) & kInterleavedFormat) == kInterleavedFormat;
}

// Receive uses the result minus one as a bit mask on the queue number, so it relies on a power of
// two. The result is also the stride between one queue's descriptors in the interleaved ring.
unsigned DataPath::ActiveQueues(bool interleaved) const {
  const unsigned chip = d.config.RssQueues;
  if (chip < 2) {
    return 1;
  }
  if (interleaved) {
    // A field of 0 gives one queue, 1 gives two, and 2 or more gives four, capped by what the chip
    // has.
    const unsigned log2 = (ExtMac(kExtMacQueueCount) >> 2) & 7;
    return std::min(chip, log2 >= 2 ? 4u : 1u << log2);
  }
  // The per-queue format has no count field of its own here: with every hash type disabled all
  // traffic stays on queue 0, otherwise the four-queue bit decides between two and four.
  const uint32_t config = ExtMac(kExtMacRssConfig);
  if ((config & (kHashTcpIpv4 | kHashIpv4 | kHashTcpIpv6 | kHashIpv6)) == 0) {
    return 1;
  }
  return (config & kHashFourQueues) && chip >= 4 ? 4 : 2;
}

// The Toeplitz hash over the addresses (and ports, for TCP when enabled) with the programmed
// key, and the indirection table entry it selects: one bit of queue number per 128-bit map.
unsigned DataPath::ChooseQueue(const Bytes& f, const frames::Layout& l, RxReport& r) const {
  if (d.config.RssQueues < 2) {
    return 0;
  }
  const uint32_t config = ExtMac(kExtMacRssConfig);
  const bool tcp = l.l4 != 0 && l.proto == frames::kProtoTcp;
  uint16_t type = 0;
  size_t addresses = 0;
  size_t addressLength = 0;
  if (l.ipv4) {
    // TCP hashing wins when enabled and the frame is TCP. Otherwise the address-only hash is
    // tried, so a TCP frame can still be hashed without its ports.
    type = (config & kHashTcpIpv4) && tcp ? (kInfoHashIpv4 | kInfoHashTcp)
                                          : (config & kHashIpv4) ? kInfoHashIpv4 : 0;
    // Source and destination address lie next to each other in the IP header, so one copy takes
    // both: 8 bytes from offset 12 for IPv4, 32 bytes from offset 8 for IPv6.
    addresses = l.l3 + 12;
    addressLength = 8;
  } else if (l.ipv6) {
    type = (config & kHashTcpIpv6) && tcp ? (kInfoHashIpv6 | kInfoHashTcp)
                                          : (config & kHashIpv6) ? kInfoHashIpv6 : 0;
    addresses = l.l3 + 8;
    addressLength = 32;
  }
  // An unhashed frame goes to queue 0 and leaves r.hashed untouched, so Receive appends no hash to
  // it.
  if (type == 0) {
    return 0;
  }
  // Sized for the largest input: 32 bytes of IPv6 addresses plus 4 bytes of ports.
  uint8_t input[36];
  std::memcpy(input, &f[addresses], addressLength);
  size_t n = addressLength;
  if (type & kInfoHashTcp) {
    // The two ports are the first four bytes of the TCP header.
    std::memcpy(input + n, &f[l.l4], 4);
    n += 4;
  }
  uint8_t key[40];
  for (unsigned word = 0; word < 10; ++word) {
    const uint32_t v = ExtMac(kExtMacRssKey + 4 * word);
    for (unsigned b = 0; b < 4; ++b) {
      // Each key register holds four key bytes, the lowest one first.
      key[4 * word + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  }
  r.hash = frames::Toeplitz(key, sizeof key, input, n);
  r.hashed = true;
  r.info |= type;
  // The 3-bit field gives a table of 1 to 128 entries, always a power of two, so the mask below
  // can pick the index from the low hash bits.
  const uint32_t entries = 1u << ((config >> 8) & 7);
  const uint32_t index = r.hash & (entries - 1);
  auto bit = [this, index](uint32_t map) {
    // For example, a hash ending in 0x45 with 128 entries gives index 69: the register at map + 8,
    // bit 5.
    return (d.Load(map + 4 * (index / 32), 4) >> (index % 32)) & 1u;
  };
  unsigned queue = bit(win::RssTable);
  if (d.config.RssQueues >= 4) {
    // The second map supplies the high bit of the queue number: 1 here with 0 in the first map
    // selects queue 2.
    queue |= bit(kRssSecondMap) << 1;
  }
  return queue;
}

// In the interleaved format all queues share the main ring address. Otherwise queues 1, 2 and 3
// read theirs from 0xD0, 0xD8 and 0xE0 in the EXT_MAC space.
uint64_t DataPath::RxRingAddress(unsigned q, bool interleaved) const {
  if (!interleaved && q != 0) {
    const uint32_t at = kExtMacQueueRings + 8 * (q - 1);
    return ExtMac(at) | (static_cast<uint64_t>(ExtMac(at + 4)) << 32);
  }
  return Reg64(win::RxDescAddrLow);
}

// Notices a reprogrammed ring by comparing address, format and queue count with the last ones
// seen, and restarts at slot 0 on a change. Callers must call it before they use rxIndex[q], or
// they would apply an old index to a new ring.
uint64_t DataPath::RxRingBase(unsigned q, bool interleaved, unsigned active) {
  const uint64_t base = RxRingAddress(q, interleaved);
  const uint32_t shape = (interleaved ? 0x100u : 0u) | active;
  if (rxRing[q] != base || rxShape[q] != shape) {
    rxRing[q] = base;
    rxShape[q] = shape;
    rxIndex[q] = 0;
  }
  return base;
}

bool DataPath::Accepts(const Bytes& data, uint32_t rcr) const {
  const uint8_t* destination = data.data();
  // Tested before multicast because the broadcast address also has the group bit set and would
  // otherwise be matched against the hash filter.
  if (IsBroadcast(destination)) {
    return (rcr & kAcceptBroadcast) != 0;
  }
  if (destination[0] & 1) {
    if (!(rcr & kAcceptMulticast)) {
      return false;
    }
    // The top six CRC bits choose one of 64 filter bits. With v = 42 that is byte 5, bit 2, or
    // byte 2, bit 2 when the chip stores the bytes in reverse.
    const uint32_t v = frames::MulticastCrc(destination, 6) >> 26;
    const uint32_t byte = d.config.MulticastHashReversed ? 7 - (v >> 3) : (v >> 3);
    return (Reg8(win::Multicast + byte) >> (v & 7)) & 1;
  }
  // Accept-all covers unicast destinations; group addresses were already decided above.
  if (rcr & kAcceptAllPhys) {
    return true;
  }
  return (rcr & kAcceptMyPhys) && std::memcmp(destination, &d.regs[win::IAAddress], 6) == 0;
}

void DataPath::Overflow(unsigned q) {
  ++counters.RxNoDescriptor;
  ++tally.RcvNoBuffer;
  if (q == 0) {
    RaiseMain(kIntRxOverflow);
  } else {
    RaiseQueue(q, kQueueOverflow);
  }
  Evtf("rx overflow queue %u", q);
}

// Lets Update decide whether the overflow status may clear. It uses the same ring position and the
// same test of ownership and length as Receive, so both agree on what a usable descriptor is.
bool DataPath::OwnedRxDescriptorAvailable(unsigned q) {
  const bool interleaved = Interleaved();
  const unsigned active = ActiveQueues(interleaved);
  if (q >= active || dma == nullptr) {
    return false;
  }
  const uint64_t base = RxRingBase(q, interleaved, active);
  // With index 3, four active queues and q = 1, the interleaved offset is 32 * 13 = 416 bytes; in
  // the per-queue format it is 16 * 3 = 48.
  const uint64_t at = interleaved ? base + 32ull * (rxIndex[q] * active + q) : base + 16ull * rxIndex[q];
  uint8_t raw[4];
  // A look of the model's own, not a transfer of the chip's: a miss is no fault.
  return dma->Read(at, raw, sizeof raw) && (Le16(raw + 2) & kRxOwn) && (Le16(raw) & kLengthMask);
}

// Runs in stages: filter, classify, collect enough descriptors, copy the data, write back, then
// advance the index and raise the interrupt. An early return leaves rxIndex at the frame's first
// slot, so the next frame starts there again.
void DataPath::Receive(const WireFrame& in) {
  if (!(Reg8(win::CommandReg) & kCmdRxOn) || !CanDma()) {
    ++counters.RxMissed;
    return;
  }
  if (rxStalled) {
    ++counters.RxStalled;
    Evtf("rx dropped %zu bytes: receive engine stalled", in.Data.size());
    return;
  }
  const Bytes& data = in.Data;
  const uint32_t rcr = d.Load(win::ReceiveConfig, 4);
  auto error = [this, &data](const char* why) {
    ++counters.RxErrors;
    ++tally.RcvError;
    Evtf("rx dropped %zu bytes: %s", data.size(), why);
  };
  // Holds even when runts are accepted, since the address filter and the tag check read these
  // bytes without further tests.
  if (data.size() < frames::kMacHeader) {
    error("shorter than a MAC header");
    return;
  }
  if (in.BadFcs && !(rcr & kAcceptError)) {
    error("bad FCS");
    return;
  }
  if (data.size() < frames::kMinFrame && !(rcr & kAcceptRunt)) {
    error("runt");
    return;
  }
  // The data comes without its FCS, so four bytes are added: a 1514-byte frame just passes a limit
  // of 1518.
  if (data.size() + 4 > d.Load(win::ReceiveSizeLimit, 2)) {
    error("over the size limit");
    return;
  }
  // A bad frame the driver asked to see is counted as an error here and, once delivered, as a
  // received frame too.
  if (in.BadFcs) {
    ++counters.RxErrors;
    ++tally.RcvError;
  }
  if (!Accepts(data, rcr)) {
    ++counters.RxFiltered;
    return;
  }

  RxReport r;
  // A copy, because the tag is cut out of it while the original is still needed for the FCS.
  Bytes f = data;
  const uint16_t controlWord = static_cast<uint16_t>(d.Load(win::ControlWord, 2));
  if ((controlWord & kCwVlanStrip) && f.size() >= frames::kMacHeader + frames::kVlanTag &&
      frames::Be16(&f[12]) == frames::kTypeVlan) {
    // The tag bytes are kept in wire order and go into the descriptor unchanged.
    r.tag[0] = f[14];
    r.tag[1] = f[15];
    r.info |= kInfoVlan;
    f.erase(f.begin() + 12, f.begin() + 16);
  }
  const bool broadcast = IsBroadcast(f.data());
  const bool multicast = !broadcast && (f[0] & 1);
  r.status |= broadcast ? kRxBroadcast : multicast ? kRxMulticast : 0;
  // Parsed after the tag is removed, so the header offsets fit f and not the original data.
  const frames::Layout l = frames::Parse(f);
  Classify(f, l, (controlWord & kCwRxChecksum) != 0, d.config.RxChecksum, r);

  const bool interleaved = Interleaved();
  const unsigned active = ActiveQueues(interleaved);
  // ChooseQueue may name a queue that is not active; the mask folds it back, for example 3 to 1
  // with two active queues.
  const unsigned q = ChooseQueue(f, l, r) & (active - 1);
  const uint64_t base = RxRingBase(q, interleaved, active);
  const size_t descSize = interleaved ? 32 : 16;
  auto address = [&](uint32_t slot) {
    return interleaved ? base + 32ull * (static_cast<uint64_t>(slot) * active + q)
                       : base + 16ull * slot;
  };
  auto fetch = [&](RxSlot& s) {
    s.at = address(s.slot);
    return DmaRead(s.at, s.raw, descSize, [&] {
      return "rx descriptor queue " + std::to_string(q) + " slot " + std::to_string(s.slot);
    });
  };
  auto usable = [](const RxSlot& s) {
    // A zero-length buffer counts as unusable, since it would take no bytes and the frame would
    // make no progress.
    return (Le16(s.raw + 2) & kRxOwn) && (Le16(s.raw) & kLengthMask) != 0;
  };

  std::vector<RxSlot> slots(1);
  slots[0].slot = rxIndex[q];
  // A failed descriptor read ends reception without counting an overflow.
  if (!fetch(slots[0])) {
    return;
  }
  if (rxOverflowKnob || !usable(slots[0])) {
    Overflow(q);
    return;
  }

  // The frame as the host gets it: with its FCS as it came off the wire.
  const uint32_t fcs = in.BadFcs ? ~frames::Fcs(data.data(), data.size())
                                 : frames::Fcs(data.data(), data.size());
  // The FCS was computed over the untouched data, so it still covers a stripped tag. For a bad
  // frame it is inverted, which guarantees a mismatch.
  Bytes body = f;
  for (unsigned i = 0; i < 4; ++i) {
    body.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
  }

  // Header-data split (32-byte format): headers into the descriptor's header buffer, the rest
  // into its data buffer, when both fit.
  size_t headerLength = 0;
  bool atPayload = false;
  if (interleaved) {
    const uint16_t hds = static_cast<uint16_t>(ExtMac(kExtMacHeaderSplit) >> 16);
    const uint64_t headerBuffer = Le64(slots[0].raw + 0x18);
    if ((hds & 1) && headerBuffer != 0) {
      if (l.l4 != 0) {
        // The TCP header length is the upper nibble in 32-bit words: with l4 = 34 and a nibble of
        // 5 the headers take 34 + 20 = 54 bytes.
        headerLength = l.l4 + (l.proto == frames::kProtoTcp ? (f[l.l4 + 12] >> 4) * 4u : 8u);
        atPayload = true;
      } else if (l.ipv4) {
        headerLength = l.l3 + (f[l.l3] & 0x0Fu) * 4u;
      } else if (l.ipv6) {
        headerLength = l.l3 + 40;
      }
      // Counts the FCS as data; the min keeps the subtraction from wrapping when the header fields
      // claim more than the frame holds.
      const size_t dataPart = body.size() - std::min(headerLength, body.size());
      if (headerLength == 0 || headerLength > (hds >> 5) || headerLength >= f.size() ||
          dataPart > (Le16(slots[0].raw) & kLengthMask)) {
        // Falls back to an unsplit frame when no headers were found, they exceed the programmed
        // limit, they leave no data, or the data would need a second descriptor. atPayload may
        // stay true, so later code tests headerLength with it.
        headerLength = 0;
      } else if (!DmaWrite(headerBuffer, f.data(), headerLength, [&] {
                   return "rx header buffer queue " + std::to_string(q) + " slot " +
                          std::to_string(slots[0].slot);
                 })) {
        return;
      }
    }
  }
  const uint8_t* payload = body.data() + headerLength;
  // For a 1514-byte frame with 54 header bytes split off, 1518 - 54 = 1464 bytes remain, FCS
  // included.
  size_t remaining = body.size() - headerLength;

  // Descriptors for the rest: a frame longer than one buffer continues in the next ones.
  for (size_t i = 0;; ++i) {
    RxSlot& s = slots[i];
    // A body of 4000 bytes over 2048-byte buffers takes 2048 and then 1952.
    s.take = std::min<size_t>(remaining, Le16(s.raw) & kLengthMask);
    remaining -= s.take;
    if (remaining == 0) {
      break;
    }
    if (slots.size() == kMaxRxFragments) {
      error("needs too many descriptors");
      return;
    }
    RxSlot nextSlot;
    nextSlot.slot = (Le16(s.raw + 2) & kRxRingEnd) ? 0 : s.slot + 1;
    if (!fetch(nextSlot)) {
      return;
    }
    if (!usable(nextSlot)) {
      // No descriptor has been written back at this point, so those already collected still belong
      // to the chip and can serve a later frame.
      Overflow(q);
      return;
    }
    // s refers into this vector and may dangle once it grows, so it must not be used after this
    // line.
    slots.push_back(nextSlot);
  }

  size_t offset = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    RxSlot& s = slots[i];
    const bool first = i == 0;
    const bool last = i + 1 == slots.size();
    const uint64_t buffer = Le64(s.raw + 8);
    auto what = [&] {
      return "rx buffer queue " + std::to_string(q) + " slot " + std::to_string(s.slot);
    };
    // Data goes out before the write-back, so the driver does not find a finished descriptor with
    // a stale buffer.
    if (!DmaWrite(buffer, payload + offset, s.take, what)) {
      return;
    }
    offset += s.take;
    // The per-queue format has no hash field: the hash follows the frame, big-endian.
    if (last && r.hashed && !interleaved && s.take + 4 <= (Le16(s.raw) & kLengthMask)) {
      // These four bytes are not counted in the reported length. If the buffer has no room for
      // them the hash is left out and the frame is still delivered.
      uint8_t hash[4];
      frames::PutBe32(hash, r.hash);
      if (!DmaWrite(buffer + s.take, hash, sizeof hash, what)) {
        return;
      }
    }
    // The first descriptor reports headers and data together, although a split puts them in
    // different buffers.
    uint16_t length = static_cast<uint16_t>((first ? headerLength : 0) + s.take);
    if (last && rxLengthOverride) {
      // Applies to one frame: the override is consumed by the last descriptor.
      length = *rxLengthOverride;
      rxLengthOverride.reset();
    }
    uint16_t word0 = static_cast<uint16_t>((length & kLengthMask) | r.word0Flags);
    // kRxOwn is not among these bits, so storing this word is what hands the descriptor to the
    // driver.
    uint16_t status = static_cast<uint16_t>((Le16(s.raw + 2) & kRxRingEnd) |
                                            (first ? kRxFirst : 0) | (last ? kRxLast : 0) |
                                            (first && headerLength ? kRxHeaderSplit : 0) |
                                            r.status);
    if (last && rxBitsOverride) {
      word0 |= rxBitsOverride->word0Set;
      // Ownership is masked out again because the override could otherwise set it and the driver
      // would not see the descriptor as finished.
      status = static_cast<uint16_t>((status | rxBitsOverride->statusSet) &
                                     ~rxBitsOverride->statusClear & ~kRxOwn);
      rxBitsOverride.reset();
    }
    uint8_t w[32] = {};
    PutLe16(w + 0, word0);
    PutLe16(w + 2, status);
    w[4] = r.tag[0];
    w[5] = r.tag[1];
    PutLe16(w + 6, r.info);
    auto where = [&] {
      return "rx write-back queue " + std::to_string(q) + " slot " + std::to_string(s.slot);
    };
    // The write-back goes out in pieces: tag and info first, then the split and hash fields, then
    // the length. The buffer addresses at offsets 8 and 0x18 are left as the driver wrote them.
    bool ok = DmaWrite(s.at + 4, w + 4, 4, where);
    if (ok && interleaved) {
      PutLe16(w + 0x10, static_cast<uint16_t>(first ? headerLength : 0));
      PutLe16(w + 0x12, first && atPayload && headerLength ? kSplitAtPayload : 0);
      for (unsigned b = 0; b < 4; ++b) {
        w[0x14 + b] = static_cast<uint8_t>(r.hash >> (8 * b));
      }
      ok = DmaWrite(s.at + 0x10, w + 0x10, 8, where);
    }
    // Ownership goes back last.
    if (!ok || !DmaWrite(s.at, w, 2, where) || !DmaWrite(s.at + 2, w + 2, 2, where)) {
      return;
    }
  }
  // Reached after every descriptor was written back. The next frame starts behind the last slot
  // used, or at 0 if that slot ended the ring.
  rxIndex[q] = (Le16(slots.back().raw + 2) & kRxRingEnd) ? 0 : slots.back().slot + 1;

  ++counters.RxFrames;
  // Counts the frame without its FCS and without a stripped tag.
  counters.RxBytes += f.size();
  ++tally.RcvOk;
  if (broadcast) {
    ++tally.BroadcastRcv;
  } else if (multicast) {
    ++tally.MulticastRcv;
  } else {
    ++tally.RcvDirected;
  }
  // Raised after the write-back, so a driver that responds to the interrupt finds the descriptors
  // complete.
  if (q == 0) {
    RaiseMain(kIntRxOk);
  } else {
    RaiseQueue(q, kQueueRxOk);
  }
  Evtf("rx queue %u slot %u frame %zu bytes", q, slots.front().slot, f.size());
}

}  // namespace qxe::sim
