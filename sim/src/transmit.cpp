// The transmit engine: on the doorbell it walks the NPQ and HPQ rings from where it stopped,
// takes every frame whose descriptors the driver had handed over by then, applies the offloads
// the first descriptor asks for, puts the frames on the wire and gives the descriptors back.
#include <algorithm>

#include "datapath.h"

namespace qxe::sim {

namespace {

using frames::Bytes;

constexpr uint32_t kOwn = 1u << 31;
constexpr uint32_t kRingEnd = 1u << 30;
constexpr uint32_t kFirst = 1u << 29;
constexpr uint32_t kLast = 1u << 28;
constexpr uint32_t kLengthMask = 0xFFFF;
constexpr uint32_t kVlanInsert = 1u << 17;

// Offload bits of the older layout (DescCmdStatus).
constexpr uint32_t kOldLargeSend = 1u << 27;
constexpr uint32_t kOldIpChecksum = 1u << 18;
constexpr uint32_t kOldUdpChecksum = 1u << 17;
constexpr uint32_t kOldTcpChecksum = 1u << 16;
// Offload bits of the newer layout (DescCmdStatus, then DescVlanInfo).
constexpr uint32_t kNewLargeSendV1 = 1u << 27;
constexpr uint32_t kNewLargeSendV2Ipv4 = 1u << 26;
constexpr uint32_t kNewLargeSendV2Ipv6 = 1u << 25;
constexpr uint32_t kNewUdpChecksum = 1u << 31;
constexpr uint32_t kNewTcpChecksum = 1u << 30;
constexpr uint32_t kNewIpChecksum = 1u << 29;
constexpr uint32_t kNewIpv6 = 1u << 28;

constexpr uint32_t kTcrReverseFill = 0x01;
constexpr unsigned kMaxFragments = 1024;
constexpr size_t kWireOverhead = 8 + 12;  // preamble and start delimiter, inter-frame gap

// What the first descriptor of a frame asks for.
struct Offload {
  unsigned largeSend = 0;  // 0, or version 1 / 2
  bool ipv6 = false;       // version 2 over IPv6, or an IPv6 checksum request
  uint32_t mss = 0;
  size_t tcpOffset = 0;    // version 2: TCP header from the start of the frame
  bool ipChecksum = false;
  bool tcpChecksum = false;
  bool udpChecksum = false;
  size_t l4Offset = 0;     // IPv6 checksum: transport header from the start of the frame
  bool vlan = false;
  uint8_t tci[2] = {0, 0};  // network order as stored
};

Offload Decode(const TxDesc& first, bool oldLayout) {
  Offload o;
  o.vlan = (first.vlan & kVlanInsert) != 0;
  o.tci[0] = static_cast<uint8_t>(first.vlan);
  o.tci[1] = static_cast<uint8_t>(first.vlan >> 8);
  if (oldLayout) {
    if (first.cmd & kOldLargeSend) {
      o.largeSend = 1;
      o.mss = (first.cmd >> 16) & 0x7FF;
    } else {
      o.ipChecksum = (first.cmd & kOldIpChecksum) != 0;
      o.tcpChecksum = (first.cmd & kOldTcpChecksum) != 0;
      o.udpChecksum = (first.cmd & kOldUdpChecksum) != 0;
    }
    return o;
  }
  const uint32_t options = first.vlan >> 18;
  if (first.cmd & kNewLargeSendV1) {
    o.largeSend = 1;
    o.mss = options & 0x3FFF;
  } else if (first.cmd & (kNewLargeSendV2Ipv4 | kNewLargeSendV2Ipv6)) {
    o.largeSend = 2;
    o.ipv6 = (first.cmd & kNewLargeSendV2Ipv4) == 0;
    o.tcpOffset = (first.cmd >> 18) & 0x7F;
    o.mss = options & 0x3FFF;
  } else {
    o.ipChecksum = (first.vlan & kNewIpChecksum) != 0;
    o.tcpChecksum = (first.vlan & kNewTcpChecksum) != 0;
    o.udpChecksum = (first.vlan & kNewUdpChecksum) != 0;
    o.ipv6 = (first.vlan & kNewIpv6) != 0;
    if (o.ipv6) {
      o.l4Offset = options & 0x3FF;
    }
  }
  return o;
}

// Fills the checksums one ordinary frame asks for. False when its headers do not allow them
// (the frame then goes out as it is).
bool ApplyChecksums(Bytes& f, const Offload& o) {
  const frames::Layout l = frames::Parse(f);
  const uint8_t proto = o.tcpChecksum ? frames::kProtoTcp : frames::kProtoUdp;
  if (o.ipv6) {
    if (!l.ipv6 || !(o.tcpChecksum || o.udpChecksum) || o.l4Offset < l.l3 + 40 ||
        o.l4Offset >= l.ipEnd) {
      return false;
    }
    size_t length = l.ipEnd - o.l4Offset;
    if (proto == frames::kProtoUdp && o.l4Offset + 8 <= f.size()) {
      length = std::min<size_t>(length, frames::Be16(&f[o.l4Offset + 4]));
    }
    return frames::FillTransportChecksum(f, l.l3, true, proto, o.l4Offset, length);
  }
  if (!l.ipv4) {
    return false;
  }
  if (o.ipChecksum) {
    frames::FillIpv4HeaderChecksum(f, l.l3);
  }
  if (!(o.tcpChecksum || o.udpChecksum)) {
    return true;
  }
  if (l.l4 == 0 || l.proto != proto) {
    return false;
  }
  size_t length = l.l4Length;
  if (proto == frames::kProtoUdp) {
    length = std::min<size_t>(length, frames::Be16(&f[l.l4 + 4]));
  }
  return frames::FillTransportChecksum(f, l.l3, false, proto, l.l4, length);
}

// Cuts a large send into frames. The IP length fields of a large send mean nothing, so the
// headers are located from the version nibble, the IPv4 header length and, for version 2, the
// TCP header offset the descriptor carries.
bool SegmentLargeSend(const Bytes& f, const Offload& o, std::vector<Bytes>& out) {
  if (f.size() < frames::kMacHeader + 20) {
    return false;
  }
  size_t l3 = frames::kMacHeader;
  if (frames::Be16(&f[12]) == frames::kTypeVlan) {
    l3 += frames::kVlanTag;
  }
  if (l3 + 20 > f.size()) {
    return false;
  }
  const unsigned version = f[l3] >> 4;
  size_t l4 = o.tcpOffset;
  if (o.largeSend == 1) {
    if (version != 4 || f[l3 + 9] != frames::kProtoTcp) {
      return false;
    }
    l4 = l3 + (f[l3] & 0x0Fu) * 4u;
  } else if (version != (o.ipv6 ? 6u : 4u)) {
    return false;
  }
  return frames::Segment(f, l3, o.ipv6, l4, o.mss, out);
}

}  // namespace

void DataPath::Doorbell(uint8_t bits) {
  bits &= kPollNpq | kPollHpq;
  if (bits == 0) {
    return;
  }
  if (!TxOn()) {
    ClearPolls(bits);
    return;  // a transmitter that is off ignores the doorbell
  }
  if (txHeld) {
    heldPolls |= bits;  // the requests stay pending in the register
    d.regs[win::TxPolling] = static_cast<uint8_t>(d.regs[win::TxPolling] | heldPolls);
    return;
  }
  ServePolls(bits);
}

// A doorbell only asks: the engine fetches at its own time, a little later. The request bits
// stay set until the engine finds the queue empty.
void DataPath::ServePolls(uint8_t bits) {
  if (!CanDma()) {
    d.Evt("tx doorbell ignored: no bus mastering in D0");
    ClearPolls(bits);
    return;
  }
  if (d.config.TxPollOnce && !txOnWire.empty()) {
    ClearPolls(bits);
    Evtf("tx doorbell 0x%02x lost: the poll before it still runs", bits);
    return;
  }
  ++counters.TxPolls;
  txRequested |= bits;
  d.regs[win::TxPolling] = static_cast<uint8_t>(d.regs[win::TxPolling] | bits);
  if (txStep == 0) {
    txPollStarts = true;
    ScheduleTxStep(d.Now() + d.config.TxFetchLatencyUs);
  }
}

void DataPath::ScheduleTxStep(uint64_t at) {
  txStep = d.self.Schedule(at, [this, at] {
    txStep = 0;
    TxStep(at);
  });
}

// One step of the engine at its own time `at`: the frame that was on the wire is done (its
// descriptors go back), then the next frame is fetched from the requested queues, the HPQ
// first. A queue whose next descriptor is not owned leaves the request.
void DataPath::TxStep(uint64_t at) {
  if (!FinishTxOnWire()) {
    txRequested = 0;
    ClearPolls(kPollNpq | kPollHpq);
    return;
  }
  const bool starts = txPollStarts;
  txPollStarts = false;
  if (!TxOn() || !CanDma() || (d.config.TxPollOnce && !starts)) {
    txRequested = 0;
    ClearPolls(kPollNpq | kPollHpq);
    return;
  }
  if (txHeld) {
    heldPolls |= txRequested;  // the stuck transmitter takes nothing more
    txRequested = 0;
    return;
  }
  txWireNs = 0;
  static constexpr unsigned kOrder[2] = {kHpq, kNpq};
  for (unsigned q : kOrder) {
    const uint8_t bit = q == kHpq ? kPollHpq : kPollNpq;
    const uint32_t start = txIndex[q];
    while (txRequested & bit) {
      if (TakeFrame(q) != TxTake::Frame) {
        txRequested = static_cast<uint8_t>(txRequested & ~bit);
        ClearPolls(bit);
      } else if (!d.config.TxPollOnce || txIndex[q] == start) {
        break;  // one frame per step; a batch ends where it began
      }
    }
    if (!txOnWire.empty() && !d.config.TxPollOnce) {
      break;
    }
  }
  if (d.config.TxPollOnce) {
    txRequested = 0;
    ClearPolls(kPollNpq | kPollHpq);
  }
  if (!txOnWire.empty() || txRequested != 0) {
    ScheduleTxStep(at + std::max<uint64_t>(1, (txWireNs + 999) / 1000));
  }
}

bool DataPath::FinishTxOnWire() {
  if (txOnWire.empty()) {
    return true;
  }
  std::vector<TxWriteBack> done;
  done.swap(txOnWire);
  for (const TxWriteBack& w : done) {
    const uint32_t cmd = w.cmd & ~kOwn;
    const uint8_t raw[4] = {static_cast<uint8_t>(cmd), static_cast<uint8_t>(cmd >> 8),
                            static_cast<uint8_t>(cmd >> 16), static_cast<uint8_t>(cmd >> 24)};
    if (!DmaWrite(w.at, raw, sizeof raw, [&] {
          return std::string("tx write-back ") + (w.queue == kNpq ? "NPQ" : "HPQ") + " slot " +
                 std::to_string(w.slot);
        })) {
      return false;
    }
    ++counters.TxDescriptors;
  }
  RaiseMain(kIntTxOk);
  return true;
}

// The transmitter switched off (its frame on the wire finishes and is given back) or the
// chip reset (everything pending is forgotten).
void DataPath::StopTxEngine(bool giveBack) {
  if (giveBack) {
    FinishTxOnWire();
  }
  txOnWire.clear();
  if (txStep != 0) {
    d.self.CancelScheduled(txStep);
    txStep = 0;
  }
  txRequested = 0;
  txPollStarts = false;
  txAhead.clear();
}

bool DataPath::FetchTx(uint64_t base, uint32_t slot, const char* queue, TxDesc& out) {
  uint8_t raw[16];
  const uint64_t at = base + 16ull * slot;
  if (!DmaRead(at, raw, sizeof raw, [&] {
        return std::string("tx descriptor ") + queue + " slot " + std::to_string(slot);
      })) {
    return false;
  }
  auto le32 = [&raw](unsigned i) {
    return static_cast<uint32_t>(raw[i]) | (static_cast<uint32_t>(raw[i + 1]) << 8) |
           (static_cast<uint32_t>(raw[i + 2]) << 16) | (static_cast<uint32_t>(raw[i + 3]) << 24);
  };
  out.slot = slot;
  out.cmd = le32(0);
  out.vlan = le32(4);
  out.buffer = le32(8) | (static_cast<uint64_t>(le32(12)) << 32);
  return true;
}

bool DataPath::TxDescriptor(unsigned q, uint64_t base, uint32_t slot, TxDesc& out) {
  const auto ahead = txAhead.find({q, slot});
  if (ahead != txAhead.end()) {
    out = ahead->second;
    return true;
  }
  return FetchTx(base, slot, q == kNpq ? "NPQ" : "HPQ", out);
}

// A running engine does not wait for the doorbell to read the next descriptors: whatever it
// finds owned it reads whole, there and then, and never reads again. A driver that hands a
// descriptor over before its other words are stored sends what the descriptor held before; one
// that hands over a frame's first descriptor before the rest, on a chip that fills in reverse,
// sends the rest as it was.
void DataPath::ReadAheadTx() {
  if (txStep == 0 || !TxOn() || !CanDma() || txHeld) {
    return;  // an idle or stopped engine reads nothing
  }
  const bool reverseFill = (d.Load(win::Tcr, 4) & kTcrReverseFill) != 0;
  for (unsigned q : {kHpq, kNpq}) {
    if (!(txRequested & (q == kHpq ? kPollHpq : kPollNpq))) {
      continue;
    }
    const uint64_t base = Reg64(q == kNpq ? win::TxDescAddrLow : win::TxDescHpqAddrLow);
    uint32_t slot = txIndex[q];
    bool inFrame = false;  // reverse fill: inside a frame whose first descriptor is owned
    for (unsigned n = 0; n < kMaxFragments; ++n) {
      TxDesc desc;
      if (!TxDescriptor(q, base, slot, desc)) {
        return;
      }
      if (!(desc.cmd & kOwn) && !inFrame) {
        break;
      }
      txAhead.emplace(std::make_pair(q, slot), desc);
      if (reverseFill) {
        inFrame = (desc.cmd & kLast) == 0;
      }
      const uint32_t next = (desc.cmd & kRingEnd) ? 0u : slot + 1;
      if (next == txIndex[q]) {
        break;
      }
      slot = next;
    }
  }
}

// Fetches the frame at the queue's position as the descriptors read now and sends it; the
// descriptors go back when it has left.
DataPath::TxTake DataPath::TakeFrame(unsigned q) {
  const char* name = q == kNpq ? "NPQ" : "HPQ";
  const uint64_t base = Reg64(q == kNpq ? win::TxDescAddrLow : win::TxDescHpqAddrLow);
  const bool reverseFill = (d.Load(win::Tcr, 4) & kTcrReverseFill) != 0;
  auto next = [](const TxDesc& desc) { return (desc.cmd & kRingEnd) ? 0u : desc.slot + 1; };
  TxDesc first;
  if (!TxDescriptor(q, base, txIndex[q], first)) {
    return TxTake::Fault;
  }
  if (!(first.cmd & kOwn)) {
    return TxTake::Empty;
  }
  std::vector<TxDesc> chain{first};
  bool complete = (first.cmd & kLast) != 0;
  uint32_t after = next(first);
  while (!complete && chain.size() < kMaxFragments) {
    TxDesc desc;
    if (!TxDescriptor(q, base, after, desc)) {
      return TxTake::Fault;
    }
    // With reverse fill the driver hands the first descriptor over last, so the engine takes
    // the rest of the frame without looking at their ownership.
    if (!reverseFill && !(desc.cmd & kOwn)) {
      // The rest of the frame is not handed over yet: read again at the next poll.
      Evtf("tx %s frame at slot %u waits for slot %u", name, first.slot, after);
      return TxTake::Empty;
    }
    if (desc.cmd & kFirst) {
      break;  // a new frame starts: the one before it never ended
    }
    chain.push_back(desc);
    complete = (desc.cmd & kLast) != 0;
    after = next(desc);
  }
  if (keepFrames) {
    for (const TxDesc& desc : chain) {
      txTaken.push_back({q == kHpq, desc.slot, desc.cmd, desc.vlan, desc.buffer});
    }
  }
  if (!(first.cmd & kFirst) || !complete) {
    ++counters.TxErrors;
    ++tally.XmitError;
    Evtf("tx %s slots %u-%u dropped: no %s fragment", name, first.slot, chain.back().slot,
         (first.cmd & kFirst) ? "last" : "first");
  } else if (!Transmit(name, chain)) {
    return TxTake::Fault;  // the frame's data could not be fetched: it stays with the chip
  }
  // With reverse fill the driver watches only the frame's first descriptor and cleans up the
  // others itself.
  const size_t giveBack = reverseFill ? 1 : chain.size();
  for (size_t i = 0; i < giveBack; ++i) {
    txOnWire.push_back({q, base + 16ull * chain[i].slot, chain[i].slot, chain[i].cmd});
  }
  for (const TxDesc& desc : chain) {
    txAhead.erase({q, desc.slot});
  }
  txIndex[q] = after;
  return TxTake::Frame;
}

bool DataPath::Transmit(const char* queue, const std::vector<TxDesc>& chain) {
  Bytes f;
  for (const TxDesc& desc : chain) {
    const size_t length = desc.cmd & kLengthMask;
    const size_t at = f.size();
    f.resize(at + length);
    if (!DmaRead(desc.buffer, f.data() + at, length, [&] {
          return std::string("tx data ") + queue + " slot " + std::to_string(desc.slot);
        })) {
      return false;
    }
  }
  const uint32_t firstSlot = chain.front().slot;
  const uint32_t lastSlot = chain.back().slot;
  if (f.empty()) {
    ++counters.TxErrors;
    ++tally.XmitError;
    Evtf("tx %s slots %u-%u dropped: empty frame", queue, firstSlot, lastSlot);
    return true;
  }
  const Offload o = Decode(chain.front(), d.config.OldTxDescriptor);
  std::vector<Bytes> out;
  if (o.largeSend != 0) {
    if (!SegmentLargeSend(f, o, out)) {
      ++counters.TxErrors;
      ++tally.XmitError;
      Evtf("tx %s slots %u-%u dropped: large send (mss %u) with unusable headers", queue,
           firstSlot, lastSlot, o.mss);
      return true;
    }
    Evtf("tx %s slots %u-%u large send %zu bytes, mss %u: %zu frames", queue, firstSlot,
         lastSlot, f.size(), o.mss, out.size());
    ++counters.TxLargeSends;
    counters.TxSegments += out.size();
  } else {
    if ((o.ipChecksum || o.tcpChecksum || o.udpChecksum) && !ApplyChecksums(f, o)) {
      ++counters.TxChecksumSkipped;
      Evtf("tx %s slots %u-%u checksum request does not fit the frame", queue, firstSlot,
           lastSlot);
    } else if (o.ipChecksum || o.tcpChecksum || o.udpChecksum) {
      ++counters.TxChecksumOffloaded;
    }
    Evtf("tx %s slots %u-%u frame %zu bytes", queue, firstSlot, lastSlot, f.size());
    out.push_back(std::move(f));
  }
  for (Bytes& frame : out) {
    if (o.vlan) {
      frames::InsertVlanTag(frame, o.tci[0], o.tci[1]);
    }
    const bool pad = d.config.TxAutoPad || (o.largeSend != 0 && d.config.TxSegmentPad);
    if (pad && frame.size() < frames::kMinFrame) {
      frame.resize(frames::kMinFrame, 0);
    }
    Emit(std::move(frame));
  }
  return true;
}

// One frame leaves the MAC: into its own receiver in MAC loopback (TCR bits 17-18 = 01b) or
// PHY loopback, else onto the wire when the link is up.
void DataPath::Emit(Bytes frame) {
  // Time on the wire: preamble, frame, FCS and the gap before the next one.
  const bool macLoopback = ((d.Load(win::Tcr, 4) >> 17) & 3u) == 1u;
  const uint64_t mbps = (link.Up && !macLoopback && link.SpeedMbps != 0) ? link.SpeedMbps : 1000;
  txWireNs += (frame.size() + 4 + kWireOverhead) * 8 * 1000 / mbps;
  ++counters.TxFrames;
  counters.TxBytes += frame.size();
  ++tally.XmitOk;
  if (macLoopback || link.Loopback) {
    WireFrame looped;
    looped.Data = std::move(frame);
    Receive(looped);
    return;
  }
  if (!link.Up) {
    ++counters.TxNoLink;
    return;
  }
  PartnerReceives(frame);
}

}  // namespace qxe::sim
