// The data path's register side, DMA and the public calls that reach it.
#include "datapath.h"

#include <stdexcept>

namespace qxe::sim {

namespace {

// Gives meaning to the register window accesses that drive the transmit and receive engines, and
// holds the controls by which a caller steers them. Install attaches one hook to the relevant
// ranges; after a write the hook passes the earlier value on, and the handler compares it with the
// stored registers to find what was switched, while reads have live status bits laid over the
// stored value. Resets nest, the power-on reset building on the software reset. The public calls
// take the device mutex, change the shared state, and in many cases call Update so that interrupts
// follow.
constexpr uint8_t kTallyReset = 0x01;
constexpr uint8_t kTallyDump = 0x08;
constexpr uint8_t kTcrIdleByte1 = 0x08;  // TCR bit 11, in the register's second byte
constexpr uint8_t kMacLinkListReady = 0x02;
constexpr uint8_t kMacTxFifoEmpty = 0x10;
constexpr uint8_t kMacRxFifoEmpty = 0x20;
constexpr uint16_t kCommandBusMaster = 0x0004;

// The end is exclusive: a 4-byte access at 0x34 covers 0x37 but not 0x38.
bool Covers(uint32_t offset, unsigned bytes, uint32_t reg) {
  return reg >= offset && reg < offset + bytes;
}

// Here last is inclusive, so an access that touches a single byte of a multi-byte register counts.
bool Overlaps(uint32_t offset, unsigned bytes, uint32_t first, uint32_t last) {
  return first < offset + bytes && last >= offset;
}

// Forwards the window accesses the data path gives a meaning to.
class DataPathHook : public RegisterHook {
 public:
  explicit DataPathHook(DataPath& dp) : dp_(dp) {}
  void OnRead(Device&, uint32_t offset, unsigned bytes, uint32_t& value) override {
    dp_.OnRead(offset, bytes, value);
  }
  // The written value is not forwarded, because the data path reads the result from the registers.
  // It needs the earlier value to recognise a bit going from on to off.
  void OnWrite(Device&, uint32_t offset, unsigned bytes, uint32_t, uint32_t previous) override {
    dp_.OnWrite(offset, bytes, previous);
  }

 private:
  DataPath& dp_;
};

}  // namespace

DataPath::DataPath(Device::Impl& impl) : d(impl), partner(new LinkPartner(impl.self)) {}

// Must run before the window is used, since without the hooks these registers would be plain
// storage.
void DataPath::Install() {
  // Taking the byte out of the writable mask keeps written ones from being stored. They only
  // clear.
  auto w1c = [this](uint32_t offset) {
    d.regWritable[offset] = 0;
    d.regW1c[offset] = 0xFF;
  };
  if (d.config.RssQueues >= 2) {
    w1c(win::RssInterruptStatus0);
    w1c(win::RssInterruptStatus1);
  }
  if (d.config.RssQueues >= 4) {
    w1c(win::RssInterruptStatus2);
  }
  // All ranges share one hook object, which holds a reference to this data path, so the data path
  // must outlive the hook list's use of it.
  auto hook = std::make_shared<DataPathHook>(*this);
  // Both ends are inclusive. The second range runs over the normal-priority and the high-priority
  // ring base.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {win::TallyDumpAddrLow, win::TallyDumpAddrLow + 3},
      {win::TxDescAddrLow, win::TxDescHpqAddrLow + 7},
      {win::CommandReg, win::TxPolling},
      {win::Tcr, win::Tcr + 3},
      {win::InterruptTimer, win::InterruptTimer + 3},
      {win::MacStatusCtrl, win::MacStatusCtrl},
      {win::RxDescAddrLow, win::RxDescAddrLow + 7},
  };
  for (const auto& [first, last] : ranges) {
    d.hooks.push_back({first, last, hook});
  }
}

// Combines two dwords, the high one four bytes above the low one.
uint64_t DataPath::Reg64(uint32_t low) const {
  return d.Load(low, 4) | (static_cast<uint64_t>(d.Load(low + 4, 4)) << 32);
}

// Reads a full dword through the ExtMac door. A chip without that space yields 0 instead of
// failing.
uint32_t DataPath::ExtMac(uint32_t address) const {
  IndirectSpace* space = d.spaces[static_cast<unsigned>(Space::ExtMac)].get();
  if (space == nullptr) {
    return 0;
  }
  IndirectAccess access;
  access.Via = Door::ExtMac;
  access.Address = address;
  access.ByteEnables = 0xF;
  return space->Read(access);
}

void DataPath::OnWrite(uint32_t offset, unsigned bytes, uint32_t previous) {
  if (Covers(offset, bytes, win::TallyDumpAddrLow)) {
    // The low address register also carries the command bits. Reset is handled before dump, so a
    // write with both set dumps counters that have just been cleared.
    const uint8_t command = Reg8(win::TallyDumpAddrLow);
    if (command & kTallyReset) {
      tally = TallyCounters{};
      // The reset bit clears itself, while the address and a dump request in the same byte are
      // kept.
      d.regs[win::TallyDumpAddrLow] = static_cast<uint8_t>(command & ~kTallyReset);
      d.Evt("tally counters reset");
    }
    if (command & kTallyDump) {
      StartTallyDump();
    }
  }
  // A ring base written: the engine starts that ring again from its first slot (one still
  // working after it was switched off keeps its place).
  if (Overlaps(offset, bytes, win::TxDescAddrLow, win::TxDescAddrLow + 7) && !txStopIgnored) {
    txIndex[kNpq] = 0;
    // Also drops what was kept ahead for this queue, which belonged to the former ring position.
    // Entries of the other queue stay.
    std::erase_if(txAhead, [](const auto& e) { return e.first.first == kNpq; });
  }
  if (Overlaps(offset, bytes, win::TxDescHpqAddrLow, win::TxDescHpqAddrLow + 7) && !txStopIgnored) {
    txIndex[kHpq] = 0;
    std::erase_if(txAhead, [](const auto& e) { return e.first.first == kHpq; });
  }
  if (Overlaps(offset, bytes, win::RxDescAddrLow, win::RxDescAddrLow + 7)) {
    // Restarts every receive queue, although only the one base address was written.
    rxIndex.fill(0);
  }
  if (Covers(offset, bytes, win::CommandReg)) {
    // The earlier value spans the whole access, so the command byte is shifted out of it: for an
    // access starting three bytes below the register the shift is 24.
    const uint8_t before = static_cast<uint8_t>(previous >> (8 * (win::CommandReg - offset)));
    uint8_t now = Reg8(win::CommandReg);
    if (now & kCmdReset) {
      SoftReset();
    }
    // Acts only on the change from on to off, so writing the register again with the transmitter
    // already off does nothing here.
    if ((before & kCmdTxOn) && !(now & kCmdTxOn)) {
      if (txStopIgnoredKnob) {
        // Remembers that the engine is still working although its bit is off. While this is set,
        // ring base writes do not move the transmit position.
        txStopIgnored = true;
        d.Evt("tx stop ignored");
      } else {
        StopTransmitter();
      }
    }
    // Switching the transmitter on again ends the ignored stop, so a later ring base write
    // restarts the ring as usual.
    if (now & kCmdTxOn) {
      txStopIgnored = false;
    }
    if ((before & kCmdRxOn) && !(now & kCmdRxOn)) {
      rxIndex.fill(0);
    }
    // While the request is held the bit stays set, and a driver polling for completion keeps
    // waiting until SetStopRequestHeld releases it.
    if ((now & kCmdStop) && !stopHeld) {
      // Frames leave whole here (the one on the wire is already out), so the stop completes
      // at once.
      now = static_cast<uint8_t>(now & ~kCmdStop);
      d.regs[win::CommandReg] = now;
    }
  }
  if (Covers(offset, bytes, win::TxPolling)) {
    Doorbell(Reg8(win::TxPolling));
    // Requests not yet served stay visible whatever the write held.
    d.regs[win::TxPolling] =
        static_cast<uint8_t>(d.regs[win::TxPolling] | txRequested | (txHeld ? heldPolls : 0));
  }
  if (Overlaps(offset, bytes, win::InterruptTimer, win::InterruptTimer + 3)) {
    // A write to any one of the timer's four bytes is enough to arm it again.
    ArmTimer();
  }
}

void DataPath::OnRead(uint32_t offset, unsigned bytes, uint32_t& value) {
  // Changes only the value handed back, not the stored register. With the transmitter off, the
  // stored bit is returned as it is.
  if (Covers(offset, bytes, win::Tcr + 1) && TxOn()) {
    // Places the bit relative to the access: a dword read at Tcr shifts 0x08 by 8 to 0x800, and a
    // byte read at Tcr + 1 does not shift it.
    const uint32_t bit = static_cast<uint32_t>(kTcrIdleByte1) << (8 * (win::Tcr + 1 - offset));
    value = TxIdle() ? (value | bit) : (value & ~bit);
  }
  if (Covers(offset, bytes, win::MacStatusCtrl)) {
    const unsigned shift = 8 * (win::MacStatusCtrl - offset);
    value |= static_cast<uint32_t>(kMacLinkListReady) << shift;
    const uint32_t rx = static_cast<uint32_t>(kMacRxFifoEmpty) << shift;
    // The receive FIFO reports empty unless SetReceiveFifoBusy says otherwise, while the transmit
    // bit below follows the engine itself.
    value = rxFifoBusy ? (value & ~rx) : (value | rx);
    const uint32_t tx = static_cast<uint32_t>(kMacTxFifoEmpty) << shift;
    value = TxIdle() ? (value | tx) : (value & ~tx);
  }
}

// The transmitter switched off: its frame on the wire finishes and is given back, and it
// drops its requests and its place in the rings.
void DataPath::StopTransmitter() {
  StopTxEngine(true);
  txIndex.fill(0);
  heldPolls = 0;
  ClearPolls(kPollNpq | kPollHpq);
}

// The chip's software reset: the engines forget their positions and what was pending.
void DataPath::SoftReset() {
  // A stop that was being ignored does not outlive the reset. The control that causes it, like the
  // held and stalled settings, is left alone.
  txStopIgnored = false;
  StopTxEngine(false);
  txIndex.fill(0);
  rxIndex.fill(0);
  heldPolls = 0;
  ClearPolls(kPollNpq | kPollHpq);
  // The pending timer event is cancelled, otherwise it would fire into the freshly reset state.
  if (timerEvent != 0) {
    d.self.CancelScheduled(timerEvent);
    timerEvent = 0;
  }
  d.Store(win::InterruptStatus, 2, 0);
  d.Store(win::InterruptMask, 2, 0);
  if (d.config.RssQueues >= 2) {
    d.Store(win::RssInterruptMask0, 4, 0);  // masks 0x84-0x85, status 0x86-0x87
  }
  if (d.config.RssQueues >= 4) {
    d.Store(win::RssInterruptMask2, 2, 0);
  }
}

// Goes beyond the software reset, which leaves the tally counters, a running dump, the remembered
// receive ring state and the held messages untouched.
void DataPath::PowerOnReset() {
  SoftReset();
  rxRing.fill(0);
  rxShape.fill(0);
  // Cancelled before the counters are cleared, so no dump from before the reset completes
  // afterwards.
  if (tallyEvent != 0) {
    d.self.CancelScheduled(tallyEvent);
    tallyEvent = 0;
  }
  tally = TallyCounters{};
  heldMessages = 0;
}

// --- DMA -------------------------------------------------------------------------------------

bool DataPath::CanDma() const {
  // Three conditions together: the device is present, it is in D0, and bus mastering is enabled in
  // the command register. A write to PMCSR or the command register can therefore end DMA at once.
  return !d.gone && d.PowerState() == 0 && (d.CfgLoad(0x04, 2) & kCommandBusMaster) != 0;
}

// The fault is counted and recorded as an event whether or not a sink is set. The text is moved
// into the sink's record only after the event has used it.
void DataPath::Fault(uint64_t address, size_t n, bool write, std::string what) {
  ++counters.DmaFaults;
  Evtf("dma fault %s 0x%llx %zu %s", write ? "write" : "read",
       static_cast<unsigned long long>(address), n, what.c_str());
  if (faultSink) {
    DmaFault fault;
    fault.Address = address;
    fault.Length = n;
    fault.Write = write;
    fault.What = std::move(what);
    faultSink(fault);
  }
}

// One bus-master transfer; `what` names it only when it faults.
bool DataPath::Transfer(bool write, uint64_t address, void* bytes, size_t n,
                        const std::function<std::string()>& what) {
  // An empty transfer succeeds even with no memory attached, and it is never reported as a fault.
  if (n == 0) {
    return true;
  }
  // A missing memory and a refused access end the same way, in a fault. The description is a
  // callable so that its string is built only then.
  if (dma != nullptr && (write ? dma->Write(address, bytes, n) : dma->Read(address, bytes, n))) {
    return true;
  }
  Fault(address, n, write, what());
  return false;
}

// --- public calls ----------------------------------------------------------------------------

void Device::SetDmaMemory(DmaMemory* memory) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Only the pointer is kept, so the memory must stay alive while it is set. With null, every
  // transfer of at least one byte faults.
  impl_->dp->dma = memory;
}

void Device::SetDmaFaultSink(std::function<void(const DmaFault&)> sink) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->faultSink = std::move(sink);
}

void Device::SetInterruptSink(std::function<void(unsigned message)> sink) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->interruptSink = std::move(sink);
  // The update comes after the sink is in place, so it already runs with the new one.
  impl_->dp->Update();
}

InterruptMode Device::CurrentInterruptMode() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->Mode();
}

bool Device::LineAsserted() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Both parts are needed: a raised level does not count as an asserted line while messages are in
  // use.
  return impl_->dp->Mode() == InterruptMode::Line && impl_->dp->LineLevel();
}

bool Device::VectorPending(unsigned vector) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->VectorLevel(vector);
}

uint16_t Device::VectorMask(unsigned vector) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->VectorMask(vector);
}

bool Device::CanSignalInterrupts() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->Deliverable();
}

// Lists the addresses the device may use next in its present state, each with a readable name. The
// list is empty when DMA is not possible at all.
std::vector<Device::DmaReach> Device::DmaReachable() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  const DataPath& dp = *impl_->dp;
  std::vector<DmaReach> reach;
  if (!dp.CanDma()) {
    return reach;
  }
  // A receiver whose accept bits (all, own address, multicast, broadcast) are all clear takes
  // no frame: it fetches no descriptor.
  if ((dp.Reg8(win::CommandReg) & kCmdRxOn) && (impl_->Load(win::ReceiveConfig, 4) & 0x0F) != 0) {
    // The layout decides both how many queues are active and where each ring lies, so the same
    // answer is used for both.
    const bool interleaved = dp.Interleaved();
    const unsigned active = dp.ActiveQueues(interleaved);
    for (unsigned q = 0; q < active; ++q) {
      reach.push_back({dp.RxRingAddress(q, interleaved), "receive ring of queue " + std::to_string(q)});
    }
  }
  if (dp.TxOn() && (dp.txStep != 0 || dp.txRequested != 0)) {
    // A ring counts only while a request for it is outstanding; a programmed base address alone
    // does not put it on the list.
    if (dp.txRequested & kPollNpq) {
      reach.push_back({dp.Reg64(win::TxDescAddrLow), "normal-priority transmit ring"});
    }
    if (dp.txRequested & kPollHpq) {
      reach.push_back({dp.Reg64(win::TxDescHpqAddrLow), "high-priority transmit ring"});
    }
  }
  if (dp.tallyEvent != 0) {
    // The low six bits hold commands, not address, and are masked off: a low dword of 0x12345008
    // gives 0x12345000.
    const uint64_t address = (static_cast<uint64_t>(impl_->Load(win::TallyDumpAddrHigh, 4)) << 32) |
                             (impl_->Load(win::TallyDumpAddrLow, 4) & ~0x3Fu);
    reach.push_back({address, "tally dump"});
  }
  return reach;
}

LinkPartner& Device::Partner() { return *impl_->dp->partner; }

void Device::SetTransmitHeld(bool held) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DataPath& dp = *impl_->dp;
  // Setting the same state again returns early, so it records no event and serves no polls.
  if (dp.txHeld == held) {
    return;
  }
  dp.txHeld = held;
  impl_->Evt(held ? "tx held" : "tx released");
  if (!held && dp.heldPolls != 0) {
    // The held polls are copied and cleared before being served, so whatever serving adds to them
    // is not wiped afterwards.
    const uint8_t polls = dp.heldPolls;
    dp.heldPolls = 0;
    dp.ServePolls(polls);
  }
  dp.Update();
}

// Switching this on does not touch the engine by itself; it takes effect at the next write that
// turns the transmitter off.
void Device::SetTransmitStopIgnored(bool ignored) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DataPath& dp = *impl_->dp;
  if (dp.txStopIgnoredKnob == ignored) {
    return;
  }
  dp.txStopIgnoredKnob = ignored;
  impl_->Evt(ignored ? "tx ignores stop" : "tx obeys stop");
  // A switch-off that was ignored takes effect now.
  if (!ignored && dp.txStopIgnored) {
    dp.txStopIgnored = false;
    dp.StopTransmitter();
  }
  dp.Update();
}

void Device::SetReceiveOverflow(bool on) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->rxOverflowKnob = on;
  impl_->dp->Update();
}

void Device::SetReceiveStalled(bool stalled) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // The event marks a change only, so repeated calls do not fill the log.
  if (impl_->dp->rxStalled != stalled) {
    impl_->dp->rxStalled = stalled;
    impl_->Evt(stalled ? "rx stalled" : "rx runs");
  }
}

void Device::SetReceiveFifoBusy(bool busy) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  if (impl_->dp->rxFifoBusy != busy) {
    impl_->dp->rxFifoBusy = busy;
    impl_->Evt(busy ? "rx fifo busy" : "rx fifo drains");
  }
}

void Device::SetStopRequestHeld(bool held) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DataPath& dp = *impl_->dp;
  if (dp.stopHeld == held) {
    return;
  }
  dp.stopHeld = held;
  impl_->Evt(held ? "stop request held" : "stop request released");
  // Releasing completes a stop that arrived in the meantime by clearing its bit, just as OnWrite
  // does when nothing is held.
  if (!held && (dp.Reg8(win::CommandReg) & kCmdStop)) {
    impl_->regs[win::CommandReg] = static_cast<uint8_t>(impl_->regs[win::CommandReg] & ~kCmdStop);
  }
}

void Device::SetTallyDumpNeverCompletes(bool never) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DataPath& dp = *impl_->dp;
  dp.tallyNever = never;
  // A dump bit still set with no event pending means a dump that was left hanging, so it is
  // started again. The event check keeps a dump already under way from being started twice.
  if (!never && (dp.Reg8(win::TallyDumpAddrLow) & kTallyDump) && dp.tallyEvent == 0) {
    dp.StartTallyDump();
  }
}

void Device::OverrideNextRxLength(uint16_t length) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->rxLengthOverride = length;
}

void Device::OverrideNextRxBits(uint16_t word0Set, uint16_t statusSet, uint16_t statusClear) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->rxBitsOverride = DataPath::RxBits{word0Set, statusSet, statusClear};
}

void Device::CountTxEvents(uint32_t oneCollision, uint32_t moreCollisions,
                           uint16_t maxCollisions, uint16_t underruns) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  TallyCounters& t = impl_->dp->tally;
  t.XmitOneCollision += oneCollision;
  t.XmitMoreCollisions += moreCollisions;
  // These two counters are 16 bits wide and wrap: 0xFFFF plus 1 gives 0.
  t.XmitMaxCollisions = static_cast<uint16_t>(t.XmitMaxCollisions + maxCollisions);
  t.XmitUnderrun = static_cast<uint16_t>(t.XmitUnderrun + underruns);
}

void Device::RaiseInterruptStatus(uint16_t bits) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // The status bits are raised first, so the update that follows sees them.
  impl_->dp->RaiseMain(bits);
  impl_->dp->Update();
}

void Device::RaiseQueueInterruptStatus(unsigned queue, uint8_t bits) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Queue 0 is refused, and the upper limit follows the chip: with two queues only queue 1 is
  // accepted, with four queues 1 to 3. The exception leaves before any state has changed.
  if (queue == 0 || queue >= impl_->config.RssQueues) {
    throw std::invalid_argument("receive queue 1-3 of a multi-queue chip");
  }
  impl_->dp->RaiseQueue(queue, bits);
  impl_->dp->Update();
}

DataPathCounters Device::Counters() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->dp->counters;
}

std::vector<TakenTxDescriptor> Device::TakenTxDescriptors() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // Returns a copy made under the lock, so the caller's list does not change as more descriptors
  // are taken.
  return impl_->dp->txTaken;
}

void Device::ClearTakenTxDescriptors() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->dp->txTaken.clear();
}

}  // namespace qxe::sim
