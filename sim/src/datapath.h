// Internal: the data path of one device, its descriptor engines, interrupt delivery, tally
// counters and the wire. Lives in Device::Impl; every member runs under the device's lock.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_impl.h"
#include "frames.h"

namespace qxe::sim {

// CommandReg.
inline constexpr uint8_t kCmdTxOn = 0x04;
inline constexpr uint8_t kCmdRxOn = 0x08;
inline constexpr uint8_t kCmdReset = 0x10;
inline constexpr uint8_t kCmdStop = 0x80;
// TxPollingReg.
inline constexpr uint8_t kPollNpq = 0x40;
inline constexpr uint8_t kPollHpq = 0x80;
// InterruptStatusReg and the per-queue status bytes.
inline constexpr uint16_t kIntRxOk = 0x0001;
inline constexpr uint16_t kIntTxOk = 0x0004;
inline constexpr uint16_t kIntRxOverflow = 0x0040;
inline constexpr uint16_t kIntTimer = 0x4000;
inline constexpr uint8_t kQueueRxOk = 0x01;
inline constexpr uint8_t kQueueOverflow = 0x02;

inline constexpr unsigned kNpq = 0;
inline constexpr unsigned kHpq = 1;
inline constexpr unsigned kMaxQueues = 4;

// The hardware statistics block as the dump writes it.
struct TallyCounters {
  uint64_t XmitOk = 0;
  uint64_t RcvOk = 0;
  uint64_t XmitError = 0;
  uint32_t RcvError = 0;
  uint16_t RcvNoBuffer = 0;
  uint64_t RcvDirected = 0;
  uint64_t BroadcastRcv = 0;
  uint32_t MulticastRcv = 0;
  uint32_t XmitOneCollision = 0;
  uint32_t XmitMoreCollisions = 0;
  uint16_t XmitMaxCollisions = 0;
  uint16_t XmitUnderrun = 0;
};

struct TxDesc {
  uint32_t slot = 0;
  uint32_t cmd = 0;    // DescCmdStatus
  uint32_t vlan = 0;   // DescVlanInfo
  uint64_t buffer = 0;
};

// A descriptor to give back once its frame has left.
struct TxWriteBack {
  unsigned queue = 0;
  uint64_t at = 0;     // descriptor address
  uint32_t slot = 0;
  uint32_t cmd = 0;    // DescCmdStatus as fetched
};

// One descriptor a received frame lands in.
struct RxSlot {
  uint32_t slot = 0;
  uint64_t at = 0;        // descriptor address
  uint8_t raw[32] = {};   // as fetched
  size_t take = 0;        // frame bytes placed in its buffer
};

// How a received frame is reported, beside its bytes.
struct RxReport {
  uint16_t word0Flags = 0;
  uint16_t status = 0;
  uint16_t info = 0;
  uint8_t tag[2] = {0, 0};
  uint32_t hash = 0;
  bool hashed = false;
};

struct DataPath {
  explicit DataPath(Device::Impl& impl);

  Device::Impl& d;
  std::unique_ptr<LinkPartner> partner;

  DmaMemory* dma = nullptr;
  std::function<void(const DmaFault&)> faultSink;
  std::function<void(unsigned)> interruptSink;
  std::function<void()> linkController;
  DataPathCounters counters;
  TallyCounters tally;

  // Transmit: the next slot of each queue, the queues a doorbell asked for and the engine's
  // next step (0 when idle), the descriptors of the frame on the wire (given back when it has
  // left), and doorbells held by the stuck-transmit knob.
  std::array<uint32_t, 2> txIndex{};
  uint8_t txRequested = 0;
  uint64_t txStep = 0;
  bool txPollStarts = false;  // the next step begins a poll (older chips take one batch)
  std::vector<TxWriteBack> txOnWire;
  uint64_t txWireNs = 0;      // wire time of the frames sent in the current step
  bool txHeld = false;
  uint8_t heldPolls = 0;
  // A transmitter that ignores being switched off (the knob), and one that did: it keeps its
  // requests, its place in the rings and what it read of them until the chip's reset.
  bool txStopIgnoredKnob = false;
  bool txStopIgnored = false;
  // Descriptors the running engine read ahead (queue, slot): read once, when first seen owned,
  // and used as read when their frame is taken.
  std::map<std::pair<unsigned, uint32_t>, TxDesc> txAhead;
  std::vector<TakenTxDescriptor> txTaken;  // the descriptors of the frames taken, in order

  // Receive: the next slot of each queue and the ring it belongs to.
  std::array<uint32_t, kMaxQueues> rxIndex{};
  std::array<uint64_t, kMaxQueues> rxRing{};
  std::array<uint32_t, kMaxQueues> rxShape{};
  bool rxOverflowKnob = false;
  bool rxStalled = false;
  bool rxFifoBusy = false;
  bool stopHeld = false;
  std::optional<uint16_t> rxLengthOverride;
  struct RxBits {
    uint16_t word0Set, statusSet, statusClear;
  };
  std::optional<RxBits> rxBitsOverride;

  // Tally dump and the interrupt timer.
  bool tallyNever = false;
  uint64_t tallyEvent = 0;
  uint64_t timerEvent = 0;

  // Interrupt delivery.
  InterruptMode lastMode = InterruptMode::Line;
  bool lineWas = false;
  std::array<bool, kMaxQueues> vectorWas{};
  uint32_t heldMessages = 0;

  // The wire.
  LinkState link;
  bool plugged = false;
  uint64_t cableChanges = 0;  // plugs and unplugs so far (a delayed return checks it)
  LinkAbilities abilities;
  bool loopback = false;
  bool keepFrames = true;
  size_t partnerMaxFrame = 1518;
  std::vector<WireFrame> partnerFrames;
  PartnerCounters partnerCounters;
  std::shared_ptr<std::FILE> capture;  // libpcap file of the frames the partner receives

  // --- registers ---
  void Install();
  void OnWrite(uint32_t offset, unsigned bytes, uint32_t previous);
  void OnRead(uint32_t offset, unsigned bytes, uint32_t& value);
  uint8_t Reg8(uint32_t offset) const { return d.regs[offset]; }
  uint64_t Reg64(uint32_t low) const;
  uint32_t ExtMac(uint32_t address) const;
  bool TxIdle() const { return !(txHeld && heldPolls != 0) && txStep == 0; }
  // The transmitter works: switched on, or switched off in vain.
  bool TxOn() const { return (Reg8(win::CommandReg) & kCmdTxOn) != 0 || txStopIgnored; }
  void StopTransmitter();
  void ClearPolls(uint8_t bits) {
    d.regs[win::TxPolling] = static_cast<uint8_t>(d.regs[win::TxPolling] & ~bits);
  }
  void SoftReset();
  // The function's reset behind the driver: what the software reset forgets, and also the ring
  // positions, the tally dump under way, the counters and the messages held back.
  void PowerOnReset();

  // --- DMA ---
  bool CanDma() const;
  bool Transfer(bool write, uint64_t address, void* bytes, size_t n,
                const std::function<std::string()>& what);
  bool DmaRead(uint64_t address, void* dst, size_t n, const std::function<std::string()>& what) {
    return Transfer(false, address, dst, n, what);
  }
  bool DmaWrite(uint64_t address, const void* src, size_t n,
                const std::function<std::string()>& what) {
    return Transfer(true, address, const_cast<void*>(src), n, what);
  }
  void Fault(uint64_t address, size_t n, bool write, std::string what);

  // --- transmit (transmit.cpp) ---
  enum class TxTake { Frame, Empty, Fault };
  void Doorbell(uint8_t bits);
  void ServePolls(uint8_t bits);
  void ScheduleTxStep(uint64_t at);
  void TxStep(uint64_t at);
  // Gives back the descriptors of the frames that left; false on a DMA fault.
  bool FinishTxOnWire();
  void StopTxEngine(bool giveBack);
  TxTake TakeFrame(unsigned queue);
  bool FetchTx(uint64_t base, uint32_t slot, const char* queue, TxDesc& out);
  // The descriptor as the engine has it: read ahead earlier, else read now.
  bool TxDescriptor(unsigned queue, uint64_t base, uint32_t slot, TxDesc& out);
  // While the engine runs it reads ahead on its own, at any moment the driver's stores become
  // visible (the driver's memory barriers).
  void ReadAheadTx();
  // Builds and sends the frame(s) of one descriptor chain; false on a DMA fault.
  bool Transmit(const char* queue, const std::vector<TxDesc>& chain);
  void Emit(frames::Bytes frame);

  // --- receive (receive.cpp) ---
  void Receive(const WireFrame& frame);
  bool Accepts(const frames::Bytes& data, uint32_t rcr) const;
  bool Interleaved() const;
  unsigned ActiveQueues(bool interleaved) const;
  unsigned ChooseQueue(const frames::Bytes& f, const frames::Layout& l, RxReport& report) const;
  // The queue's ring address as programmed.
  uint64_t RxRingAddress(unsigned queue, bool interleaved) const;
  // The queue's ring base; a ring that moved or changed shape starts again at slot 0.
  uint64_t RxRingBase(unsigned queue, bool interleaved, unsigned active);
  bool OwnedRxDescriptorAvailable(unsigned queue);
  void Overflow(unsigned queue);
  void RaiseMain(uint16_t bits);
  void RaiseQueue(unsigned queue, uint8_t bits);

  // --- interrupts, timer, tally (interrupts.cpp) ---
  void Update();
  InterruptMode Mode() const;
  bool Deliverable() const;
  bool LineLevel() const;
  bool VectorLevel(unsigned vector) const;
  uint16_t VectorMask(unsigned vector) const;
  uint16_t VectorRegister(unsigned vector, bool status) const;  // its status or mask register
  unsigned MessageFor(unsigned vector) const;
  bool MessageMasked(unsigned message) const;
  void Fire(unsigned message, bool line);
  void ArmTimer();
  void StartTallyDump();
  void FinishTallyDump();

  // --- link and wire (wire.cpp) ---
  void PartnerChanged();
  void PartnerReceives(const frames::Bytes& frame);
  bool PartnerSends(const WireFrame& frame);

  // EVT line, formatted only when a trace listens.
  template <typename... Args>
  void Evtf(const char* format, Args... args) {
    if (d.trace == nullptr) {
      return;
    }
    char text[200];
    std::snprintf(text, sizeof text, format, args...);
    d.Evt(text);
  }
};

}  // namespace qxe::sim
