// Interrupt delivery (line or message), the interrupt timer and the tally dump.
#include <algorithm>

#include "datapath.h"

namespace qxe::sim {

namespace {

constexpr uint16_t kCommandBusMaster = 0x0004;
constexpr uint16_t kCommandIntxDisable = 0x0400;
constexpr uint16_t kMsiEnable = 0x0001;
constexpr uint16_t kMsixEnable = 0x8000;
constexpr uint16_t kMsixFunctionMask = 0x4000;
constexpr uint32_t kTimerTickNs = 8;  // the interrupt timer counts a 125 MHz clock
constexpr uint32_t kTallyDumpUs = 5;
constexpr uint8_t kTallyDump = 0x08;
constexpr size_t kTallySize = 64;

void PutLe(uint8_t* p, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace

InterruptMode DataPath::Mode() const {
  if (d.msixCap != 0 && (d.CfgLoad(d.msixCap + 2u, 2) & kMsixEnable)) {
    return InterruptMode::Msix;
  }
  if (d.msiCap != 0 && (d.CfgLoad(d.msiCap + 2u, 2) & kMsiEnable)) {
    return InterruptMode::Msi;
  }
  return InterruptMode::Line;
}

bool DataPath::Deliverable() const { return !d.gone && d.PowerState() == 0; }

// The sources a vector has enabled (its mask register) and those it has raised: vector 0 is
// the main pair, 1-3 the receive queues' (a chip with fewer queues has none for the rest).
uint16_t DataPath::VectorMask(unsigned vector) const {
  return VectorRegister(vector, false);
}

uint16_t DataPath::VectorRegister(unsigned vector, bool status) const {
  if (vector == 0) {
    return static_cast<uint16_t>(d.Load(status ? win::InterruptStatus : win::InterruptMask, 2));
  }
  const unsigned queues = d.config.RssQueues;
  if (vector >= queues || vector >= kMaxQueues) {
    return 0;
  }
  if (queues < 4) {  // one 16-bit status and mask pair for the second queue
    return static_cast<uint16_t>(d.Load(status ? win::RssInterruptStatus0 : win::RssInterruptMask0, 2));
  }
  static constexpr uint32_t kStatus[] = {win::RssInterruptStatus0, win::RssInterruptStatus1,
                                         win::RssInterruptStatus2};
  static constexpr uint32_t kMask[] = {win::RssInterruptMask0, win::RssInterruptMask1,
                                       win::RssInterruptMask2};
  return Reg8(status ? kStatus[vector - 1] : kMask[vector - 1]);
}

bool DataPath::VectorLevel(unsigned vector) const {
  return (VectorRegister(vector, true) & VectorRegister(vector, false)) != 0;
}

bool DataPath::LineLevel() const {
  if (!Deliverable() || (d.CfgLoad(0x04, 2) & kCommandIntxDisable)) {
    return false;
  }
  for (unsigned v = 0; v < kMaxQueues; ++v) {
    if (VectorLevel(v)) {
      return true;
    }
  }
  return false;
}

unsigned DataPath::MessageFor(unsigned vector) const {
  unsigned count = 1;
  if (lastMode == InterruptMode::Msi) {
    count = 1u << ((d.CfgLoad(d.msiCap + 2u, 2) >> 4) & 7);
  } else if (lastMode == InterruptMode::Msix) {
    count = d.config.MsixTableSize;
  }
  return vector < count ? vector : 0;
}

bool DataPath::MessageMasked(unsigned message) const {
  if (!(d.CfgLoad(0x04, 2) & kCommandBusMaster)) {
    return true;  // a message is a memory write of the device
  }
  if (lastMode == InterruptMode::Msi) {
    if (!d.config.MsiPerVectorMask) {
      return false;
    }
    const uint32_t maskBits = d.msiCap + (d.config.Msi64Bit ? 0x10u : 0x0Cu);
    return (d.CfgLoad(maskBits, 4) >> message) & 1u;
  }
  if (d.CfgLoad(d.msixCap + 2u, 2) & kMsixFunctionMask) {
    return true;
  }
  IndirectSpace* table = d.spaces[static_cast<unsigned>(Space::MsixTable)].get();
  if (table == nullptr) {
    return false;
  }
  IndirectAccess access;
  access.Via = Door::ExtMac;
  access.Address = message * 16 + 12;  // vector control, bit 0 masks the entry
  access.SpaceType = 1;
  return (table->Read(access) & 1u) != 0;
}

void DataPath::Fire(unsigned message, bool line) {
  ++counters.Interrupts;
  if (line) {
    d.Evt("interrupt line");
  } else {
    Evtf("interrupt message %u", message);
  }
  if (interruptSink) {
    interruptSink(message);
  }
}

// Runs after every access and clock step. State is brought up to date before the sink is
// called, so a sink that reads registers (and so comes back here) sees no edge twice.
void DataPath::Update() {
  // The receive-overflow bit clears itself once queue 0 has a descriptor again.
  const uint16_t status = static_cast<uint16_t>(d.Load(win::InterruptStatus, 2));
  if ((status & kIntRxOverflow) && !rxOverflowKnob && (Reg8(win::CommandReg) & kCmdRxOn) &&
      CanDma() && OwnedRxDescriptorAvailable(0)) {
    d.Store(win::InterruptStatus, 2, status & ~kIntRxOverflow);
  }

  const InterruptMode mode = Mode();
  if (mode != lastMode) {
    lastMode = mode;
    lineWas = false;
    vectorWas.fill(false);
    heldMessages = 0;
  }
  if (mode == InterruptMode::Line) {
    const bool line = LineLevel();
    const bool rising = line && !lineWas;
    lineWas = line;
    if (rising) {
      Fire(0, true);
    }
    return;
  }
  const bool live = Deliverable();
  for (unsigned v = 0; v < kMaxQueues; ++v) {
    const bool level = live && VectorLevel(v);
    if (level && !vectorWas[v]) {
      heldMessages |= 1u << MessageFor(v);
    }
    vectorWas[v] = level;
  }
  for (unsigned m = 0; m < 32 && live && heldMessages != 0; ++m) {
    if ((heldMessages >> m) & 1u) {
      if (!MessageMasked(m)) {
        heldMessages &= ~(1u << m);
        Fire(m, false);
      }
    }
  }
}

// A non-zero InterruptTimerReg (re)starts the timer; it expires once, setting status bit 14.
void DataPath::ArmTimer() {
  if (timerEvent != 0) {
    d.self.CancelScheduled(timerEvent);
    timerEvent = 0;
  }
  const uint32_t value = d.Load(win::InterruptTimer, 4);
  if (value == 0) {
    return;
  }
  const uint64_t us = std::max<uint64_t>(1, (uint64_t{value} * kTimerTickNs + 999) / 1000);
  timerEvent = d.self.Schedule(d.Now() + us, [this] {
    timerEvent = 0;
    RaiseMain(kIntTimer);
  });
}

void DataPath::StartTallyDump() {
  if (tallyNever) {
    d.Evt("tally dump stuck");
    return;
  }
  if (tallyEvent == 0) {
    tallyEvent = d.self.Schedule(d.Now() + kTallyDumpUs, [this] {
      tallyEvent = 0;
      FinishTallyDump();
    });
  }
}

void DataPath::FinishTallyDump() {
  if (tallyNever) {
    return;
  }
  if (!CanDma()) {
    d.Evt("tally dump waits: no bus mastering in D0");
    return;
  }
  // The block is 64-byte aligned; the low bits of the address register carry the command.
  const uint64_t address = (static_cast<uint64_t>(d.Load(win::TallyDumpAddrHigh, 4)) << 32) |
                           (d.Load(win::TallyDumpAddrLow, 4) & ~0x3Fu);
  uint8_t block[kTallySize] = {};
  PutLe(block + 0x00, tally.XmitOk, 8);
  PutLe(block + 0x08, tally.RcvOk, 8);
  PutLe(block + 0x10, tally.XmitError, 8);
  PutLe(block + 0x18, tally.RcvError, 4);
  PutLe(block + 0x1C, tally.RcvNoBuffer, 2);
  PutLe(block + 0x28, tally.RcvDirected, 8);
  PutLe(block + 0x30, tally.BroadcastRcv, 8);
  PutLe(block + 0x38, tally.MulticastRcv, 4);
  PutLe(block + 0x20, tally.XmitOneCollision, 4);
  PutLe(block + 0x24, tally.XmitMoreCollisions, 4);
  PutLe(block + 0x3C, tally.XmitMaxCollisions, 2);
  PutLe(block + 0x3E, tally.XmitUnderrun, 2);
  // Collisions and underruns (0x20, 0x24, 0x3C, 0x3E) never happen on this wire.
  DmaWrite(address, block, sizeof block, [] { return std::string("tally dump"); });
  ++counters.TallyDumps;
  Evtf("tally dump to 0x%llx", static_cast<unsigned long long>(address));
  d.regs[win::TallyDumpAddrLow] = static_cast<uint8_t>(d.regs[win::TallyDumpAddrLow] & ~kTallyDump);
}

}  // namespace qxe::sim
