// The device: register window, I/O range, scheduling, hooks and the simple knobs.
#include <algorithm>
#include <stdexcept>

#include "datapath.h"
#include "device_impl.h"
#include "wake.h"

namespace qxe::sim {

namespace {

// Carries each driver access to one simulated device through the same path: take the lock, run the
// scheduled work that is due, check that the access is decoded, touch the register window, then
// let the data path update its interrupt state. Window writes pass through per-byte masks, then
// the doors, then the hooks, while raw peeks and pokes skip all three. Scheduled work sits in two
// maps kept in step, one ordered by due time and one by id. The constructor builds everything in a
// fixed order, since later masks and register values override earlier ones.
constexpr uint16_t kCommandIo = 0x0001;
constexpr uint16_t kCommandMemory = 0x0002;
constexpr uint8_t kEepromDataIn = 0x01;  // driven by the EEPROM, never by a write
// The chips with the EXT_MAC copy keep address bytes 0-3 and 4-5 in these dwords.
constexpr uint32_t kExtMacStationLow = 0xE0;
constexpr uint32_t kExtMacStationHigh = 0xE4;

// The first byte lands in the lowest bits: 02 51 58 54 gives 0x54585102. A count above 4 would
// shift past the 32-bit result.
uint32_t LittleEndian(const uint8_t* bytes, unsigned count) {
  uint32_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

bool ValidWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

}  // namespace

// Binds references and configuration only; the engines, masks and spaces are filled in by the
// Device constructor.
Device::Impl::Impl(Device& owner, const DeviceConfig& cfgIn, const uint64_t* clockUs, Trace* tr)
    : self(owner), config(cfgIn), clock(clockUs), trace(tr) {}

void Device::Impl::Evt(const std::string& text) {
  if (trace != nullptr) {
    trace->Event(Now(), index, text);
  }
}

void Device::Impl::Log(const char* space, bool write, unsigned bytes, uint32_t offset,
                       uint32_t value, bool doorRegister) {
  if (trace != nullptr) {
    trace->Access(Now(), index, space, write, 8 * bytes, offset, value, doorRegister);
  }
}

// Runs work in order of due time, then id. Work may call back into the device, since the mutex is
// recursive; the running flag makes such a nested call return at once instead of starting a second
// loop. Time is read once, but the map is looked at afresh on each turn, so work that schedules
// more work for now or earlier has it run in the same pass.
void Device::Impl::RunDue() {
  if (running) {
    return;
  }
  running = true;
  // Clears the flag also when work throws; otherwise no event would run again.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{running};
  const uint64_t now = Now();
  while (!events.empty()) {
    auto it = events.begin();
    if (it->first.first > now) {
      break;
    }
    // The entry leaves both maps before it runs, so the work may schedule or cancel freely without
    // touching an iterator in use. Cancelling its own id from inside returns false.
    std::function<void()> work = std::move(it->second);
    eventDue.erase(it->first.second);
    events.erase(it);
    work();
  }
  dp->Update();
}

// Bytes beyond the window's end read as zero: four bytes at the last offset give that register in
// bits 0-7 and nothing above.
uint32_t Device::Impl::Load(uint32_t offset, unsigned bytes) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes && offset + i < kWindowSize; ++i) {
    value |= static_cast<uint32_t>(regs[offset + i]) << (8 * i);
  }
  return value;
}

// Raw store: no masks, no unlock check, no door command and no hooks. Bytes beyond the window are
// dropped.
void Device::Impl::Store(uint32_t offset, unsigned bytes, uint32_t value) {
  for (unsigned i = 0; i < bytes && offset + i < kWindowSize; ++i) {
    regs[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// A copy, so that a hook may remove itself while it runs.
std::vector<std::shared_ptr<RegisterHook>> Device::Impl::HooksAt(uint32_t offset,
                                                                 unsigned bytes) const {
  std::vector<std::shared_ptr<RegisterHook>> hit;
  for (const HookEntry& entry : hooks) {
    // Both ends of a hook's range are inclusive. A hook on 0x10-0x13 is hit by a four-byte access
    // at 0x12, as 0x10 < 0x16 and 0x13 >= 0x12.
    if (entry.first < offset + bytes && entry.last >= offset) {
      hit.push_back(entry.hook);
    }
  }
  return hit;
}

// The value goes through the hooks in the order they were added, so a later hook sees what an
// earlier one left. The result is returned without being stored back.
uint32_t Device::Impl::ReadWindow(uint32_t offset, unsigned bytes) {
  uint32_t value = Load(offset, bytes);
  for (const auto& hook : HooksAt(offset, bytes)) {
    hook->OnRead(self, offset, bytes, value);
  }
  return value;
}

// The caller must have checked that the access fits in the window, as the loop has no bound of its
// own.
void Device::Impl::WriteWindow(uint32_t offset, unsigned bytes, uint32_t value) {
  const uint32_t previous = Load(offset, bytes);
  // Sampled before any byte is stored, so a write that spans the unlock register itself is judged
  // by the old state.
  const bool unlocked = (regs[win::EepromCommand] & kConfigUnlock) == kConfigUnlock;
  for (unsigned i = 0; i < bytes; ++i) {
    const uint32_t o = offset + i;
    if (needsUnlock[o] && !unlocked) {
      continue;  // configuration-write protected
    }
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    // Bits outside the writable mask keep their old value: 0xA5 written with 0x3C under mask 0x0F
    // becomes 0xAC.
    uint8_t next = static_cast<uint8_t>((regs[o] & ~regWritable[o]) | (b & regWritable[o]));
    // Ones written to write-one-to-clear bits clear them: a status byte of 0x45 written with 0x04
    // becomes 0x41.
    regs[o] = static_cast<uint8_t>(next & ~(b & regW1c[o]));
  }
  // Doors go before hooks, so a door without latency has already completed and published its
  // result when the hooks run. The hooks get the value as the driver wrote it, before masking.
  DoorWritten(offset, bytes);
  for (const auto& hook : HooksAt(offset, bytes)) {
    hook->OnWrite(self, offset, bytes, value, previous);
  }
}

// Needs memory decoding switched on in the PCI command register and power state D0. Otherwise
// reads give all ones and writes are dropped.
bool Device::Impl::WindowDecoded() const {
  return !gone && (CfgLoad(0x04, 2) & kCommandMemory) != 0 && PowerState() == 0;
}

bool Device::Impl::PortsDecoded() const {
  return !gone && config.HasIoPorts && (CfgLoad(0x04, 2) & kCommandIo) != 0 &&
         PowerState() == 0;
}

// --- construction ----------------------------------------------------------------------------

Device::Device(const DeviceConfig& config, const uint64_t* clockUs, Trace* trace)
    : impl_(std::make_unique<Impl>(*this, config, clockUs, trace)) {
  Impl& d = *impl_;
  if (config.IoLength == 0 || config.IoLength > 0x10000) {
    throw std::invalid_argument("IoLength must be 1..65536");
  }
  d.index = trace != nullptr ? trace->Attach() : 0;

  d.BuildConfig();
  d.ApplyConfigSetup();
  d.BuildRootPort();

  // Window: everything is a plain read-write register unless a rule below says otherwise.
  d.regWritable.fill(0xFF);
  d.regW1c.fill(0);
  // Spreads both masks over the bytes from the lowest up, replacing whatever an earlier rule set
  // there.
  auto mask = [&d](uint32_t offset, unsigned bytes, uint32_t writable, uint32_t w1c) {
    for (unsigned i = 0; i < bytes && offset + i < kWindowSize; ++i) {
      d.regWritable[offset + i] = static_cast<uint8_t>(writable >> (8 * i));
      d.regW1c[offset + i] = static_cast<uint8_t>(w1c >> (8 * i));
    }
  };
  mask(win::Tcr, 4, ~kTcrVersionBits, 0);
  // Not writable at all, yet every bit can be cleared by writing a one to it.
  mask(win::InterruptStatus, 2, 0, 0xFFFF);
  mask(win::LinkStatus, 1, 0, 0);
  mask(win::CtrlRegEF, 1, 0, 0);
  mask(win::EepromCommand, 1, static_cast<uint8_t>(~kEepromDataIn), 0);
  // Comes after the built-in masks because it turns the registers of present doors back into plain
  // latches. The configured masks further down come later still and have the last word.
  d.SetUpDoors();
  d.dp = std::make_unique<DataPath>(d);
  d.dp->Install();
  d.wake = std::make_unique<WakeLogic>(d);
  d.wake->Install();
  for (const RegMask& m : config.RegisterMasks) {
    mask(m.Offset, m.Bytes, m.Writable, m.WriteOneToClear);
  }
  for (const ByteRange& range : config.UnlockRequired) {
    for (uint32_t o = range.First; o < range.First + range.Count && o < kWindowSize; ++o) {
      d.needsUnlock[o] = true;
    }
  }
  // Stored raw, so the read-only version bits get their value too.
  d.Store(win::Tcr, 4, config.Tcr);
  // The ID registers hold the station address from power-on (the chip loads them itself).
  const std::array<uint8_t, 6> station = StationAddressOf(config);
  std::copy(station.begin(), station.end(), d.regs.begin() + win::IAAddress);
  // Applied last, so a configured register value wins over the Tcr and station address above.
  for (const RegValue& v : config.Registers) {
    d.Store(v.Offset, v.Bytes, v.Value);
  }
  // Taken once all initial values are in place; anything stored later is not part of the power-on
  // image.
  d.regsPowerOn = d.regs;

  auto plain = [](const char* token) { return std::make_shared<PlainSpace>(token); };
  // The MAC's own spaces go back to their power-on values with the function's reset.
  auto mac = [](const char* token) {
    auto space = std::make_shared<PlainSpace>(token);
    space->SetResetsWithFunction(true);
    return space;
  };
  auto set = [&d](Space s, std::shared_ptr<IndirectSpace> model) {
    d.spaces[static_cast<unsigned>(s)] = std::move(model);
  };
  set(Space::Phy, std::make_shared<PhySpace>());
  set(Space::PhyOcp, plain("OCP.PHY"));
  set(Space::MacOcp, mac("OCP.MAC"));
  set(Space::ExtMac, mac("EXTMAC"));
  set(Space::MsixTable,
      std::make_shared<MsixTableSpace>(config.HasMsix ? config.MsixTableSize : 0));
  set(Space::DashOcp, plain("DASH.OCP"));
  set(Space::PciConfig, MakeChipConfigSpace(*this));
  set(Space::Ephy, plain("EPHY"));
  set(Space::F8Window, plain("DASH.F8"));
  set(Space::DashCpu, plain("DASH.CPU"));
  set(Space::DashUsb, plain("DASH.USB"));
  set(Space::Efuse, plain("EFUSE"));
  if (config.StationAddressInExtMac) {
    // The cast holds because this space was set to a PlainSpace just above. Station bytes 02 51 58
    // 54 10 01 are kept as 0x54585102 and 0x0110.
    auto* extMac = static_cast<PlainSpace*>(d.spaces[static_cast<unsigned>(Space::ExtMac)].get());
    extMac->Set(kExtMacStationLow, LittleEndian(station.data(), 4));
    extMac->Set(kExtMacStationHigh, LittleEndian(station.data() + 4, 2));
  }
}

// Derives a repeatable address from the chip version and board number. Tcr 0x54100000 gives 0x54
// and 0x10 as the fourth and fifth bytes; bits 16-19 are masked off and make no difference. The
// leading 0x02 marks a locally administered unicast address.
std::array<uint8_t, 6> FactoryStationAddress(uint32_t tcr, uint8_t board) {
  return {0x02, 0x51, 0x58, static_cast<uint8_t>(tcr >> 24), static_cast<uint8_t>((tcr >> 16) & 0xF0),
          board};
}

std::array<uint8_t, 6> StationAddressOf(const DeviceConfig& config) {
  return config.StationAddress ? *config.StationAddress
                               : FactoryStationAddress(config.Tcr, config.BoardNumber);
}

// Defined here because Impl owns DataPath and WakeLogic through unique_ptr, and deleting them
// needs their complete types.
Device::~Device() = default;

const DeviceConfig& Device::Config() const { return impl_->config; }
unsigned Device::Index() const { return impl_->index; }
uint64_t Device::Now() const { return impl_->Now(); }

// --- window and ports ------------------------------------------------------------------------

uint32_t Device::MmioRead(uint32_t offset, unsigned bytes) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  Impl& d = *impl_;
  // Due work goes first so the driver sees the state as of now: a door command issued at 100 with
  // a latency of 20 shows its flag to a read at 120.
  d.RunDue();
  uint32_t value = AllOnes(bytes);
  if (ValidWidth(bytes) && offset + bytes <= kWindowSize && d.WindowDecoded()) {
    value = d.ReadWindow(offset, bytes);
  }
  // Logged even when the access was not decoded, with the all-ones value the driver got.
  d.Log("MMIO", false, bytes, offset, value);
  return value;
}

void Device::MmioWrite(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  Impl& d = *impl_;
  d.RunDue();
  value &= AllOnes(bytes);
  // Logged before the write takes effect, so a door access completed by this write follows it in
  // the trace.
  d.Log("MMIO", true, bytes, offset, value, d.trace != nullptr && d.IsDoorRegister(offset, bytes));
  if (ValidWidth(bytes) && offset + bytes <= kWindowSize && d.WindowDecoded()) {
    d.WriteWindow(offset, bytes, value);
  }
  d.dp->Update();
}

uint32_t Device::PortRead(uint32_t offset, unsigned bytes) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  Impl& d = *impl_;
  d.RunDue();
  uint32_t value = AllOnes(bytes);
  if (ValidWidth(bytes) && offset + bytes <= d.config.IoLength && d.PortsDecoded()) {
    // Once decoded, port bytes other than the EEPROM command read as zero.
    value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      if (offset + i == kPortEepromCommand) {
        // Placed by its position in the access: a two-byte read starting one port below it returns
        // it in bits 8-15.
        value |= d.ReadWindow(win::EepromCommand, 1) << (8 * i);
      }
    }
  }
  d.Log("PORT", false, bytes, offset, value);
  return value;
}

void Device::PortWrite(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  Impl& d = *impl_;
  d.RunDue();
  value &= AllOnes(bytes);
  d.Log("PORT", true, bytes, offset, value);
  if (ValidWidth(bytes) && offset + bytes <= d.config.IoLength && d.PortsDecoded()) {
    for (unsigned i = 0; i < bytes; ++i) {
      if (offset + i == kPortEepromCommand) {
        // Goes through the window as a one-byte write, so masks and hooks apply just as for a
        // memory access.
        d.WriteWindow(win::EepromCommand, 1, (value >> (8 * i)) & 0xFF);
      }
    }
  }
  d.dp->Update();
}

// --- time and events -------------------------------------------------------------------------

void Device::Advance() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // The clock belongs to the caller and is only read here; move it first, then call this to run
  // what has become due.
  impl_->RunDue();
}

void Device::DriverBarrier() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  if (!impl_->gone) {
    impl_->dp->ReadAheadTx();
    for (const auto& hook : impl_->barrierHooks) {
      hook();
    }
  }
}

// Ids grow, so work for the same time runs in the order it was scheduled. A time already past is
// accepted and runs at the next pass, not inside this call. Ids start at 1, which leaves 0 free to
// mean no event.
uint64_t Device::Schedule(uint64_t atUs, std::function<void()> work) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  const uint64_t id = impl_->nextEventId++;
  impl_->events.emplace(std::make_pair(atUs, id), std::move(work));
  impl_->eventDue.emplace(id, atUs);
  return id;
}

// The largest value means nothing is scheduled.
uint64_t Device::NextEventTime() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->events.empty() ? UINT64_MAX : impl_->events.begin()->first.first;
}

// The due time is looked up by id to rebuild the key of the ordered map. Returns false for an id
// that is unknown, already run or already cancelled.
bool Device::CancelScheduled(uint64_t id) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  auto it = impl_->eventDue.find(id);
  if (it == impl_->eventDue.end()) {
    return false;
  }
  impl_->events.erase(std::make_pair(it->second, id));
  impl_->eventDue.erase(it);
  return true;
}

void Device::Event(std::string_view text) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->Evt(std::string(text));
}

void Device::ProtocolFault(std::string_view what) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->Evt("protocol fault: " + std::string(what));
  // Called with the lock held; the recursive mutex lets the sink call back into the device from
  // the same thread.
  if (impl_->protocolFaultSink) {
    impl_->protocolFaultSink(std::string(what));
  }
}

void Device::SetProtocolFaultSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->protocolFaultSink = std::move(sink);
}

// --- knobs, hooks, spaces, raw state ---------------------------------------------------------

void Device::SetGone(bool gone) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  // The trace line appears only on a real change, while the update below runs on every call.
  if (impl_->gone != gone) {
    impl_->gone = gone;
    impl_->Evt(gone ? "device gone" : "device back");
  }
  impl_->dp->Update();
}

bool Device::IsGone() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->gone;
}

void Device::AddRegisterHook(uint32_t first, uint32_t last, std::shared_ptr<RegisterHook> hook) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  if (hook == nullptr || first > last || last >= kWindowSize) {
    throw std::invalid_argument("register hook needs a range inside the window");
  }
  impl_->hooks.push_back({first, last, std::move(hook)});
}

void Device::AddBarrierHook(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->barrierHooks.push_back(std::move(hook));
}

// Matches by identity and removes every range registered for that hook. An access already under
// way still calls it, as it works from its own copy of the list.
void Device::RemoveRegisterHook(const RegisterHook* hook) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  auto& hooks = impl_->hooks;
  hooks.erase(std::remove_if(hooks.begin(), hooks.end(),
                             [hook](const HookEntry& e) { return e.hook.get() == hook; }),
              hooks.end());
}

// A null model is accepted: door reads routed to it then return all ones and writes have no
// effect.
void Device::SetSpace(Space space, std::shared_ptr<IndirectSpace> model) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->spaces[static_cast<unsigned>(space)] = std::move(model);
}

// The raw pointer lasts only while the model stays in place or is owned elsewhere; SpaceModel
// shares ownership instead.
IndirectSpace* Device::GetSpace(Space space) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->spaces[static_cast<unsigned>(space)].get();
}

std::shared_ptr<IndirectSpace> Device::SpaceModel(Space space) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->spaces[static_cast<unsigned>(space)];
}

// Runs no due work or hooks, leaves no trace and works even when the device is gone.
uint32_t Device::PeekReg(uint32_t offset, unsigned bytes) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->Load(offset, bytes);
}

// Does not run the data path's update, so a poked interrupt bit has no effect on delivery until a
// later call that does.
void Device::PokeReg(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->Store(offset, bytes, value);
}

}  // namespace qxe::sim
