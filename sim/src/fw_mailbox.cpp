// The management firmware's side of the mailbox: it reads the driver's descriptors by DMA only
// when a doorbell asks, honours the owner bit both ways, writes its replies and messages into
// host memory and raises the events the driver waits for. Also the ASF frames of a peer.

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "datapath.h"
#include "device_impl.h"
#include "qxe_fw_mailbox.h"

namespace qxe::sim {

// --- bus mastering for other blocks ----------------------------------------------------------

bool Device::BlockDmaRead(uint64_t address, void* destination, size_t length, const std::string& what) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  if (!impl_->dp->CanDma()) {
    impl_->dp->Fault(address, length, false, what + " (no bus mastering)");
    return false;
  }
  return impl_->dp->DmaRead(address, destination, length, [&] { return what; });
}

bool Device::BlockDmaWrite(uint64_t address, const void* source, size_t length, const std::string& what) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  if (!impl_->dp->CanDma()) {
    impl_->dp->Fault(address, length, true, what + " (no bus mastering)");
    return false;
  }
  return impl_->dp->DmaWrite(address, source, length, [&] { return what; });
}

namespace {

constexpr uint16_t kOwned = 0x8000;
constexpr uint16_t kRingEnd = 0x4000;
constexpr uint32_t kSlots = 4;
constexpr uint32_t kBufferSize = 1520;
constexpr uint32_t kCtrlF8 = 0xF8;   // bit 0: the firmware may send (receive ring of the driver)
constexpr uint32_t kCtrlF9 = 0xF9;   // bit 0: send ring on; bit 1: a send descriptor was filled
constexpr uint32_t kDashMask = 0xFA;
constexpr uint32_t kDashStatus = 0xFB;
constexpr uint32_t kMainStatus = 0x3E;
constexpr uint32_t kTxPolling = 0x38;
constexpr uint32_t kExtMacData = 0x70;
constexpr uint32_t kExtMacCmd = 0x74;
constexpr uint16_t kMainAnnounce = 0x0800;   // generation 1: message announced
constexpr uint16_t kMainReply = 0x2000;      // reply ready
constexpr uint16_t kMainDelivered = 0x8000;  // message delivered
constexpr uint16_t kMainFirmware = 0x1000;   // generation 2: an event of 0xFB its mask lets through
constexpr uint8_t kDashRxRestart = 0x40;     // generation 2: the send ring is to be restarted

struct Descriptor {
  uint16_t Length = 0;
  uint16_t Flags = 0;
  uint32_t Reserved = 0;
  uint64_t Buffer = 0;
};

class Mailbox : public FwMailboxModel, public RegisterHook, public std::enable_shared_from_this<Mailbox> {
 public:
  Mailbox(Device& device, const FwMailboxOptions& options) : dev_(device), opt_(options) {}

  void Install() {
    if (opt_.Generation == 1) {
      SetReady(true);
      dev_.AddRegisterHook(kTxPolling, kTxPolling, shared_from_this());
      dev_.AddRegisterHook(kExtMacCmd, kExtMacCmd + 3, shared_from_this());
    } else {
      dev_.AddRegisterHook(kCtrlF9, kDashStatus, shared_from_this());
      dev_.AddRegisterHook(kMainStatus, kMainStatus + 1, shared_from_this());
      dev_.AddBarrierHook([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->DeliverWaiting();
      });
    }
  }

  // --- FwMailboxModel ---
  std::vector<FwMessage> Taken() const override { return taken_; }
  void SetReply(std::vector<uint8_t> reply, uint16_t reportedLength) override {
    reply_ = std::move(reply);
    replyLength_ = reportedLength != 0 ? reportedLength : static_cast<uint16_t>(reply_.size());
  }
  void SetReplyDelay(uint32_t us) override { replyDelayUs_ = us; }
  void SetReady(bool ready) override {
    const uint32_t aligned = opt_.StatusWordAddress & ~3u;
    const unsigned shift = 8 * (opt_.StatusWordAddress & 3);
    uint32_t cell = SpaceRead(Space::DashOcp, aligned);
    cell |= 0x8000u << shift;
    cell = ready ? (cell | (0x1000u << shift)) : (cell & ~(0x1000u << shift));
    SpaceWrite(Space::DashOcp, aligned, cell, 0xF);
  }
  bool Deliver(std::vector<uint8_t> message, uint8_t kind, uint16_t reportedLength) override {
    const uint16_t length = reportedLength != 0 ? reportedLength : static_cast<uint16_t>(message.size());
    if (opt_.Generation == 1) {
      pending_ = std::move(message);
      pendingLength_ = length;
      havePending_ = true;
      SetOcpByte(0x35, kind);
      dev_.RaiseInterruptStatus(kMainAnnounce);
      return true;
    }
    if (!(dev_.PeekReg(kCtrlF8, 1) & 1)) {
      return false;
    }
    const uint64_t base = RingBase(0x890);
    if (base != rxBase_) {
      rxBase_ = base;
      rxIndex_ = 0;
    }
    Descriptor d;
    if (!ReadDesc(base + rxIndex_ * 16, d, "firmware receive descriptor")) {
      return false;
    }
    if (!(d.Flags & kOwned)) {
      return false;  // the driver has not handed it back yet
    }
    if (!WriteMessage(base + rxIndex_ * 16, d, message, length)) {
      return false;
    }
    const bool end = (d.Flags & kRingEnd) != 0;
    rxIndex_ = end || rxIndex_ + 1 >= kSlots ? 0 : rxIndex_ + 1;
    RaiseDash(0x01);
    return true;
  }
  void Post(std::vector<uint8_t> message) override {
    if (opt_.Generation == 2) {
      waiting_.push_back(std::move(message));
      DeliverWaiting();
    }
  }
  unsigned Delivered() const override { return delivered_; }
  void RequestRestart() override {
    if (opt_.Generation == 2) {
      RaiseDash(kDashRxRestart);
    }
  }
  void ResetRings() override {
    rxIndex_ = 0;
    txIndex_ = 0;
  }
  std::pair<uint16_t, uint16_t> RxDescriptor(unsigned slot) override {
    Descriptor d;
    const uint64_t base = opt_.Generation == 1 ? ExtMacPair(0xF8) : RingBase(0x890);
    ReadDesc(base + slot * 16, d, "firmware receive descriptor");
    return {d.Length, d.Flags};
  }

  // --- RegisterHook ---
  void OnWrite(Device&, uint32_t offset, unsigned bytes, uint32_t written, uint32_t previous) override {
    bool summary = false;
    for (unsigned i = 0; i < bytes; ++i) {
      const uint32_t reg = offset + i;
      const uint8_t value = static_cast<uint8_t>(written >> (8 * i));
      const uint8_t before = static_cast<uint8_t>(previous >> (8 * i));
      if (opt_.Generation == 1 && reg == kExtMacCmd + 3 && (value & 0x80)) {
        // A write command to EXT_MAC type 0 word 0xC0 rings the doorbell with the kind.
        const uint32_t command = dev_.PeekReg(kExtMacCmd, 4);
        const uint32_t address = (command & 0xFFF) | ((command >> 20) & 0xF) << 12;
        if (((command >> 16) & 0xF) == 0 && address == 0xC0 && ((command >> 12) & 0x3) == 0x3) {
          Doorbell1(static_cast<uint16_t>(dev_.PeekReg(kExtMacData, 4) & 0xFFFF));
        }
      }
      if (opt_.Generation == 1 && reg == kTxPolling && (value & 0x20)) {
        HandBack1();
      }
      if (opt_.Generation == 2 && reg == kDashStatus) {
        // Write one to clear.
        dev_.PokeReg(kDashStatus, 1, before & ~value);
      }
      if (opt_.Generation == 2 && reg == kCtrlF9 && (value & 0x02) && (value & 0x01)) {
        TakeSends2();
        dev_.PokeReg(kCtrlF9, 1, dev_.PeekReg(kCtrlF9, 1) & ~0x02u);
      }
      summary |= opt_.Generation == 2 &&
                 (reg == kDashMask || reg == kDashStatus || reg == kMainStatus || reg == kMainStatus + 1);
    }
    if (summary) {
      Summarize();
    }
  }

  // Generation 1 doorbell: the kind was written after the descriptor.
  void Doorbell1(uint16_t kind) {
    const uint64_t at = ExtMacPair(0xF0);
    Descriptor d;
    if (!ReadDesc(at, d, "firmware send descriptor") || !(d.Flags & kOwned)) {
      return;
    }
    FwMessage m;
    m.Kind = kind;
    m.Flags = d.Flags;
    if (!ReadMessage(d, m)) {
      return;
    }
    taken_.push_back(std::move(m));
    Later([this, at, d](const std::vector<uint8_t>& reply, uint16_t length) {
      Answer(at, d, reply, length);
      dev_.RaiseInterruptStatus(kMainReply);
    });
  }

 private:
  uint32_t SpaceRead(Space space, uint32_t address) const {
    IndirectSpace* s = dev_.GetSpace(space);
    if (s == nullptr) {
      return 0;
    }
    IndirectAccess a;
    a.Via = space == Space::ExtMac ? Door::ExtMac : Door::DashOcp;
    a.SpaceType = space == Space::ExtMac ? 0 : 2;
    a.Address = address & ~3u;
    return s->Read(a);
  }
  void SpaceWrite(Space space, uint32_t address, uint32_t data, uint8_t byteEnables) {
    IndirectSpace* s = dev_.GetSpace(space);
    if (s == nullptr) {
      return;
    }
    IndirectAccess a;
    a.Via = space == Space::ExtMac ? Door::ExtMac : Door::DashOcp;
    a.SpaceType = space == Space::ExtMac ? 0 : 2;
    a.Write = true;
    a.Address = address & ~3u;
    a.ByteEnables = byteEnables;
    a.Data = data;
    s->Write(a);
  }
  void SetOcpByte(uint32_t address, uint8_t value) {
    const unsigned lane = address & 3;
    SpaceWrite(Space::DashOcp, address, uint32_t(value) << (8 * lane), uint8_t(1u << lane));
  }
  uint64_t RingBase(uint32_t low) const {
    return (uint64_t(SpaceRead(Space::DashOcp, low + 4)) << 32) | SpaceRead(Space::DashOcp, low);
  }
  uint64_t ExtMacPair(uint32_t low) const {
    return (uint64_t(SpaceRead(Space::ExtMac, low + 4)) << 32) | SpaceRead(Space::ExtMac, low);
  }

  bool ReadDesc(uint64_t at, Descriptor& d, const char* what) {
    uint8_t raw[16];
    if (!dev_.BlockDmaRead(at, raw, sizeof raw, what)) {
      return false;
    }
    d.Length = uint16_t(raw[0] | raw[1] << 8);
    d.Flags = uint16_t(raw[2] | raw[3] << 8);
    std::memcpy(&d.Reserved, raw + 4, 4);
    std::memcpy(&d.Buffer, raw + 8, 8);
    return true;
  }
  bool WriteHead(uint64_t at, uint16_t length, uint16_t flags) {
    const uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(flags), uint8_t(flags >> 8)};
    return dev_.BlockDmaWrite(at, head, sizeof head, "firmware descriptor write-back");
  }
  bool ReadMessage(const Descriptor& d, FwMessage& m) {
    const size_t n = std::min<size_t>(d.Length, kBufferSize);
    m.Bytes.resize(n);
    return dev_.BlockDmaRead(d.Buffer, m.Bytes.data(), n, "firmware message read");
  }
  // Message into the descriptor's buffer, then the length and the owner bit handed back.
  bool WriteMessage(uint64_t at, const Descriptor& d, const std::vector<uint8_t>& message, uint16_t length) {
    const size_t n = std::min<size_t>(message.size(), kBufferSize);
    if (!dev_.BlockDmaWrite(d.Buffer, message.data(), n, "firmware message write") ||
        !WriteHead(at, length, static_cast<uint16_t>(d.Flags & ~kOwned))) {
      return false;
    }
    ++delivered_;
    return true;
  }

  using Reply = std::function<void(const std::vector<uint8_t>& reply, uint16_t length)>;

  // The answer with the reply set when the message was taken: now, or after the reply delay.
  void Later(Reply answer) {
    if (replyDelayUs_ == 0) {
      answer(reply_, replyLength_);
      return;
    }
    // The model stays alive until its answer is given.
    dev_.Schedule(dev_.Now() + replyDelayUs_, [self = shared_from_this(), answer = std::move(answer),
                                               reply = reply_, length = replyLength_] {
      if (self != nullptr) answer(reply, length);
    });
  }

  // The reply goes into the descriptor given (its buffer), the descriptor keeps its flags
  // without the owner bit.
  void Answer(uint64_t at, const Descriptor& d, const std::vector<uint8_t>& reply, uint16_t length) {
    if (!reply.empty()) {
      const size_t n = std::min<size_t>(reply.size(), kBufferSize);
      dev_.BlockDmaWrite(d.Buffer, reply.data(), n, "firmware reply write");
      WriteHead(at, length, static_cast<uint16_t>(d.Flags & ~kOwned));
    } else {
      WriteHead(at, d.Length, static_cast<uint16_t>(d.Flags & ~kOwned));
    }
  }

  void RaiseDash(uint8_t bits) {
    dev_.PokeReg(kDashStatus, 1, dev_.PeekReg(kDashStatus, 1) | bits);
    Summarize();
  }

  // Generation 2: main status bit 12 stands while an event of 0xFB is let through by the mask
  // in 0xFA; the main mask then decides whether it interrupts. Acknowledging bit 12 while such
  // an event stands does not clear it.
  void Summarize() {
    const bool standing = (dev_.PeekReg(kDashStatus, 1) & dev_.PeekReg(kDashMask, 1)) != 0;
    const uint32_t main = dev_.PeekReg(kMainStatus, 2);
    if (standing && !(main & kMainFirmware)) {
      dev_.RaiseInterruptStatus(kMainFirmware);
    } else if (!standing && (main & kMainFirmware)) {
      dev_.PokeReg(kMainStatus, 2, main & ~kMainFirmware);
    }
  }

  // Generation 2: every owned send descriptor from the firmware's position on is taken; the
  // reply to the last one goes into the slot after it.
  void TakeSends2() {
    const uint64_t base = RingBase(0x898);
    if (base != txBase_) {
      txBase_ = base;
      txIndex_ = 0;
    }
    bool any = false;
    uint32_t last = 0;
    for (uint32_t n = 0; n < kSlots; ++n) {
      Descriptor d;
      const uint64_t at = base + txIndex_ * 16;
      if (!ReadDesc(at, d, "firmware send descriptor") || !(d.Flags & kOwned)) {
        break;
      }
      FwMessage m;
      m.Slot = txIndex_;
      m.Flags = d.Flags;
      if (!ReadMessage(d, m)) {
        return;
      }
      taken_.push_back(std::move(m));
      WriteHead(at, d.Length, static_cast<uint16_t>(d.Flags & ~kOwned));
      last = txIndex_;
      any = true;
      txIndex_ = (d.Flags & kRingEnd) || txIndex_ + 1 >= kSlots ? 0 : txIndex_ + 1;
    }
    if (!any) {
      return;
    }
    const uint64_t at = base + ((last + 1) % kSlots) * 16;
    Later([this, at](const std::vector<uint8_t>& reply, uint16_t length) {
      Descriptor r;
      if (!ReadDesc(at, r, "firmware reply descriptor")) {
        return;
      }
      if (!reply.empty()) {
        const size_t n = std::min<size_t>(reply.size(), kBufferSize);
        dev_.BlockDmaWrite(r.Buffer, reply.data(), n, "firmware reply write");
        WriteHead(at, length, r.Flags);
      }
      RaiseDash(0x04);
    });
  }

  // Generation 2: waiting messages into the descriptors handed back so far.
  void DeliverWaiting() {
    while (!waiting_.empty() && Deliver(waiting_.front(), 0, 0)) {
      waiting_.pop_front();
    }
  }

  // Generation 1: the driver handed the receive slot back; a pending message goes in.
  void HandBack1() {
    if (!havePending_) {
      return;
    }
    const uint64_t at = ExtMacPair(0xF8);
    Descriptor d;
    if (!ReadDesc(at, d, "firmware receive descriptor") || !(d.Flags & kOwned)) {
      return;
    }
    havePending_ = false;
    if (WriteMessage(at, d, pending_, pendingLength_)) {
      // Nothing is about to be delivered any more: the kind byte reads 0 again (the chip stop
      // waits for that).
      SetOcpByte(0x35, 0);
      dev_.RaiseInterruptStatus(kMainDelivered);
    }
  }

  Device& dev_;
  FwMailboxOptions opt_;
  std::vector<FwMessage> taken_;
  std::vector<uint8_t> reply_;
  uint16_t replyLength_ = 0;
  uint32_t replyDelayUs_ = 0;
  std::vector<uint8_t> pending_;
  uint16_t pendingLength_ = 0;
  std::deque<std::vector<uint8_t>> waiting_;
  bool havePending_ = false;
  uint64_t rxBase_ = ~0ull;
  uint64_t txBase_ = ~0ull;
  uint32_t rxIndex_ = 0;
  uint32_t txIndex_ = 0;
  unsigned delivered_ = 0;
};

void PutBe16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v >> 8);
  f[at + 1] = uint8_t(v);
}
void PutBe32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
}

// Ethernet, IPv4 (no options) and UDP to `port`, without a UDP checksum.
std::vector<uint8_t> UdpToHost(const AsfPeer& peer, uint16_t port, size_t payload) {
  std::vector<uint8_t> f(42 + payload, 0);
  std::memcpy(&f[0], peer.HostMac, 6);
  std::memcpy(&f[6], peer.Mac, 6);
  PutBe16(f, 12, 0x0800);
  f[14] = 0x45;
  PutBe16(f, 16, uint16_t(20 + 8 + payload));
  f[22] = 64;
  f[23] = 17;
  PutBe32(f, 26, peer.Ip);
  PutBe32(f, 30, peer.HostIp);
  PutBe16(f, 34, port);
  PutBe16(f, 36, port);
  PutBe16(f, 38, uint16_t(8 + payload));
  uint32_t sum = 0;
  for (size_t i = 14; i < 34; i += 2) sum += uint32_t(f[i] << 8 | f[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  PutBe16(f, 24, uint16_t(~sum));
  if (f.size() < 60) f.resize(60, 0);   // Ethernet padding, outside the IPv4 length
  return f;
}

}  // namespace

std::shared_ptr<FwMailboxModel> InstallFwMailbox(Device& device, const FwMailboxOptions& options) {
  if (options.Generation != 1 && options.Generation != 2) {
    throw std::invalid_argument("mailbox generation 1 or 2");
  }
  auto model = std::make_shared<Mailbox>(device, options);
  model->Install();
  return model;
}

std::vector<uint8_t> AsfRmcpFrame(const AsfPeer& peer, uint8_t rmcpClass, uint8_t messageType) {
  std::vector<uint8_t> f = UdpToHost(peer, 623, 12);
  f[42] = 6;            // RMCP version
  f[44] = 0xFF;         // sequence
  f[45] = rmcpClass;
  PutBe32(f, 46, 4542); // ASF IANA enterprise number
  f[50] = messageType;
  return f;
}

std::vector<uint8_t> AsfSecureFrame(const AsfPeer& peer, uint8_t rmcpClass, uint8_t messageType,
                                    uint8_t dataLength, uint8_t firstData) {
  std::vector<uint8_t> f = UdpToHost(peer, 664, 8 + 12 + std::max<size_t>(dataLength, 1));
  f[50] = 6;
  f[52] = 0xFF;
  f[53] = rmcpClass;
  PutBe32(f, 54, 4542);
  f[58] = messageType;
  f[61] = dataLength;
  f[62] = firstData;
  return f;
}

std::vector<uint8_t> AsfPeerArp(const AsfPeer& peer, uint16_t operation, uint32_t targetIp) {
  std::vector<uint8_t> f(60, 0);
  std::memset(&f[0], 0xFF, 6);
  std::memcpy(&f[6], peer.Mac, 6);
  PutBe16(f, 12, 0x0806);
  PutBe16(f, 14, 1);
  PutBe16(f, 16, 0x0800);
  f[18] = 6;
  f[19] = 4;
  PutBe16(f, 20, operation);
  std::memcpy(&f[22], peer.Mac, 6);
  PutBe32(f, 28, peer.Ip);
  PutBe32(f, 38, targetIp);
  return f;
}

}  // namespace qxe::sim
