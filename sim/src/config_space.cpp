// PCI configuration space of the function: header, capabilities, masks, power states and the
// loss of the configuration.
#include <algorithm>
#include <string>

#include "datapath.h"
#include "device_impl.h"
#include "wake.h"

namespace qxe::sim {

namespace {

// Models a PCI function's configuration space as byte images: power-on values, writable bits and
// write-one-to-clear bits, plus the live copy that reads return. BuildConfig fills the images from
// the device configuration and must run first, because it also fixes the BAR and capability
// offsets the other methods use. Later writes take one of three routes: bus and chip writes obey
// both masks and may change the power state, setup writes obey the writable mask alone, and pokes
// ignore both. Resets copy the power-on image back over the live one. The upstream root port has a
// separate, much simpler image.
constexpr uint8_t kCapPm = 0x01;
constexpr uint8_t kCapMsi = 0x05;
constexpr uint8_t kCapPcie = 0x10;
constexpr uint8_t kCapMsix = 0x11;

constexpr uint16_t kStatusCapList = 0x0010;
constexpr uint16_t kStatusErrorBits = 0xF900;  // parity, target/master aborts, SERR, parity error
constexpr uint16_t kCommandWritable = 0x0547;  // I/O, memory, bus master, parity, SERR, INTx off
constexpr uint32_t kBar64 = 0x4;
constexpr uint32_t kBarIo = 0x1;
constexpr uint32_t kMsixBarSize = 0x4000;
constexpr uint32_t kMsixPbaOffset = 0x800;
constexpr uint16_t kPmcsrWritable = 0x0103;   // power state, PME enable
constexpr uint16_t kPmcsrPmeStatus = 0x8000;
constexpr uint16_t kPmcsrNoSoftReset = 0x0008;
constexpr uint16_t kPmcD1 = 0x0200;
constexpr uint16_t kPmcD2 = 0x0400;
constexpr uint32_t kLinkCapClockPm = 0x00040000;
constexpr uint32_t kDevCap2Ltr = 0x00000800;
constexpr uint32_t kDevCap2Obff = 0x000C0000;

// Fixed layouts: PCI Express functions put power management first; PCI ones keep it at 0xDC,
// where the PCI chips' PMCSR (0xE0) sits.
constexpr uint8_t kPmCapExpress = 0x40;
constexpr uint8_t kPmCapPci = 0xDC;
constexpr uint8_t kMsiCapAt = 0x50;
constexpr uint8_t kPcieCapAt = 0x70;
constexpr uint8_t kMsixCapAt = 0xB0;

// Doubles a size until it reaches the length, so a length that is no power of two is rounded up:
// 0x100 gives 0xFFFFFF00 and 0x180 gives 0xFFFFFE00. Lengths 0 and 1 both give all ones. The
// length may be at most 0x80000000, the largest power of two in 32 bits.
uint32_t SizeMask(uint32_t length) {
  uint32_t size = 1;
  while (size < length) {
    size <<= 1;
  }
  return ~(size - 1);
}

}  // namespace

// Assembles the value little-endian, lowest offset in the lowest byte. There is no range check
// here, so the caller must keep offset + bytes inside the image.
uint32_t Device::Impl::CfgLoad(uint32_t offset, unsigned bytes) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    value |= static_cast<uint32_t>(cfg[offset + i]) << (8 * i);
  }
  return value;
}

// Ignores the write masks, and works on whichever image it is given, so BuildConfig can fill all
// three with it. Bytes that would land past kConfigSize are dropped.
void Device::Impl::CfgStoreRaw(std::vector<uint8_t>& image, uint32_t offset, unsigned bytes,
                               uint32_t value) {
  for (unsigned i = 0; i < bytes && offset + i < kConfigSize; ++i) {
    image[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The order matters: BAR and capability offsets are settled before the fields that depend on them,
// and the per-chip overrides come last so that they win over the generic layout.
void Device::Impl::BuildConfig() {
  // Sets all three images for the same bytes, so a second call on a field replaces its masks as
  // well as its value. Leaving out w1c clears any write-one-to-clear bits there.
  auto field = [this](uint32_t offset, unsigned bytes, uint32_t powerOn, uint32_t writable,
                      uint32_t w1c = 0) {
    CfgStoreRaw(cfgPowerOn, offset, bytes, powerOn);
    CfgStoreRaw(cfgWritable, offset, bytes, writable);
    CfgStoreRaw(cfgW1c, offset, bytes, w1c);
  };
  const DeviceConfig& c = config;

  field(0x00, 2, c.VendorId, 0);
  field(0x02, 2, c.DeviceId, 0);
  field(0x04, 2, 0, kCommandWritable);
  field(0x06, 2, kStatusCapList, 0, kStatusErrorBits);
  field(0x08, 1, c.RevisionId, 0);
  field(0x09, 3, c.ClassCode, 0);
  field(0x0C, 1, 0, 0xFF);                       // cache line size
  field(0x0D, 1, 0, c.PciExpress ? 0 : 0xFF);    // latency timer: hardwired on PCI Express
  field(0x2C, 2, c.SubVendorId, 0);
  field(0x2E, 2, c.SubSystemId, 0);
  field(0x3C, 1, 0, 0xFF);                       // interrupt line
  field(0x3D, 1, 1, 0);                          // INTA

  // BARs: I/O range first, then the window (64-bit on PCI Express), then the MSI-X table.
  if (c.HasIoPorts) {
    // Bit 0 stays a read-only 1 and marks an I/O range. With a length of 0x100, writing all ones
    // reads back 0xFFFFFF01, from which software works out the size.
    field(0x10, 4, kBarIo, SizeMask(c.IoLength) & ~3u);
  }
  const uint32_t windowMask = SizeMask(kWindowSize);
  if (c.PciExpress) {
    mmioBar = 0x18;
    // The type bits lie outside the writable mask, so they survive any masked write. The next
    // dword holds the upper half of the address and is fully writable.
    field(0x18, 4, kBar64, windowMask);
    field(0x1C, 4, 0, 0xFFFFFFFF);
  } else {
    mmioBar = 0x14;
    field(0x14, 4, 0, windowMask);
  }
  if (c.HasMsix) {
    // The first slot after the window's BAR: 0x18 + 8 on PCI Express, where the window takes two
    // slots, and 0x14 + 4 on PCI.
    msixBar = c.PciExpress ? 0x20 : 0x18;
    field(msixBar, 4, c.PciExpress ? kBar64 : 0, SizeMask(kMsixBarSize));
    if (c.PciExpress) {
      field(msixBar + 4, 4, 0, 0xFFFFFFFF);
    }
  }

  // Capabilities, chained in ascending order so a forward walk finds all of them.
  std::vector<std::pair<uint8_t, uint8_t>> caps;  // offset, id
  pmCap = c.PciExpress ? kPmCapExpress : kPmCapPci;
  // Power management is present in every layout, so the list is never empty and caps.front() below
  // is valid.
  caps.push_back({pmCap, kCapPm});
  if (c.HasMsi) {
    msiCap = kMsiCapAt;
    caps.push_back({msiCap, kCapMsi});
  }
  if (c.PciExpress) {
    pcieCap = kPcieCapAt;
    caps.push_back({pcieCap, kCapPcie});
  }
  if (c.HasMsix) {
    msixCap = kMsixCapAt;
    caps.push_back({msixCap, kCapMsix});
  }
  // Pairs sort by offset first. On a PCI function with MSI, power management is pushed first but
  // ends up last: 0x34 points to 0x50, 0x50 to 0xDC, and 0xDC to 0.
  std::sort(caps.begin(), caps.end());
  field(0x34, 1, caps.front().first, 0);
  for (size_t i = 0; i < caps.size(); ++i) {
    // A next pointer of 0 ends the chain.
    const uint8_t next = i + 1 < caps.size() ? caps[i + 1].first : 0;
    field(caps[i].first, 1, caps[i].second, 0);
    field(caps[i].first + 1u, 1, next, 0);
  }

  field(pmCap + 2u, 2, c.PmCapabilities, 0);
  // The state and PME enable are ordinary writable bits, while PME status is cleared by writing a
  // one. The no-soft-reset bit is only what software reads; CfgWriteBytes takes its decision from
  // the same configuration flag.
  field(pmCap + 4u, 2, c.PmNoSoftReset ? kPmcsrNoSoftReset : 0, kPmcsrWritable, kPmcsrPmeStatus);

  if (msiCap != 0) {
    // Packs the capability's read-only half. Four messages (log2 of 2) with 64-bit addressing give
    // (2 << 1) | 0x80 = 0x84.
    const uint16_t control = static_cast<uint16_t>(((c.MsiMultipleMessageLog2 & 7u) << 1) |
                                                   (c.Msi64Bit ? 0x80 : 0) |
                                                   (c.MsiPerVectorMask ? 0x100 : 0));
    field(msiCap + 2u, 2, control, 0x0071);  // enable, multiple message enable
    field(msiCap + 4u, 4, 0, 0xFFFFFFFC);
    // The fields after the low address move with the options: message data sits at +8 with 32-bit
    // addressing and at +0xC with 64-bit addressing, because the upper address comes in between.
    uint32_t next = msiCap + 8u;
    if (c.Msi64Bit) {
      field(next, 4, 0, 0xFFFFFFFF);
      next += 4;
    }
    field(next, 2, 0, 0xFFFF);  // message data
    // Message data is two bytes wide, but the mask register starts on the next dword.
    next += 4;
    if (c.MsiPerVectorMask) {
      const unsigned vectors = 1u << (c.MsiMultipleMessageLog2 & 7u);
      // One writable mask bit per vector: 4 vectors give 0xF. From 32 vectors up the full mask is
      // chosen directly, since shifting a 32-bit value by 32 is undefined.
      field(next, 4, 0, vectors >= 32 ? 0xFFFFFFFF : (1u << vectors) - 1);  // mask bits
    }
  }

  if (pcieCap != 0) {
    const uint32_t p = pcieCap;
    field(p + 0x02, 2, 0x0002, 0);  // version 2, endpoint
    field(p + 0x04, 4, c.PcieDeviceCap, 0);
    field(p + 0x08, 2, 0x2810, 0x7FFF);  // device control
    field(p + 0x0A, 2, 0, 0, 0x000F);    // device status
    field(p + 0x0C, 4, c.PcieLinkCap, 0);
    // The clock power management enable accepts writes only when the link capabilities advertise
    // the feature, so software reads back 0 on a chip without it.
    field(p + 0x10, 2, 0, 0x00CB | ((c.PcieLinkCap & kLinkCapClockPm) ? 0x0100 : 0));
    // Maximum speed and width sit in the same bit positions as the current ones in link status, so
    // copying them shows a link trained to its full capability. Low capability bits of 0x011 give
    // 0x1011.
    field(p + 0x12, 2, 0x1000 | ((c.PcieLinkCap & 0x3F0) | (c.PcieLinkCap & 0xF)), 0);
    field(p + 0x24, 4, c.PcieDeviceCap2, 0);
    // The LTR and OBFF enables are writable only if device capabilities 2 announces them.
    field(p + 0x28, 2, 0,
          0x001F | ((c.PcieDeviceCap2 & kDevCap2Ltr) ? 0x0400 : 0) |
              ((c.PcieDeviceCap2 & kDevCap2Obff) ? 0x6000 : 0));
    field(p + 0x2C, 4, 0x00000002, 0);  // 2.5 GT/s supported
    field(p + 0x30, 2, 0x0001, 0x003F);
  }

  if (msixCap != 0) {
    // The field holds the entry count minus one, so 4 entries are stored as 3. A count of 0 is
    // stored as 0 rather than wrapping around.
    const uint16_t size = c.MsixTableSize == 0 ? 0 : static_cast<uint16_t>(c.MsixTableSize - 1);
    // Turns the BAR's offset into its index: 0x20 gives 4 and 0x18 gives 2.
    const uint32_t bir = (msixBar - 0x10) / 4;
    field(msixCap + 2u, 2, size & 0x7FFu, 0xC000);  // function mask, enable
    field(msixCap + 4u, 4, bir, 0);
    // The index occupies the low three bits of the register, which is free because the offset is a
    // multiple of 8: 0x800 with index 4 gives 0x804.
    field(msixCap + 8u, 4, kMsixPbaOffset | bir, 0);
  }

  // Extended space: plain storage for whatever a chip keeps there.
  if (c.PciExpress) {
    for (uint32_t i = 0x100; i < kConfigSize; ++i) {
      cfgWritable[i] = 0xFF;
    }
  }

  // Replaces values but leaves the masks set above in force.
  for (const RegValue& v : c.ConfigPowerOn) {
    CfgStoreRaw(cfgPowerOn, v.Offset, v.Bytes, v.Value);
  }
  // Replaces both masks of the named bytes but not their values. An entry must therefore list
  // every bit that should stay writable, not just the additional ones.
  for (const RegMask& m : c.ConfigMasks) {
    CfgStoreRaw(cfgWritable, m.Offset, m.Bytes, m.Writable);
    CfgStoreRaw(cfgW1c, m.Offset, m.Bytes, m.WriteOneToClear);
  }
  cfg = cfgPowerOn;
}

// Merges the value through the writable mask alone. Write-one-to-clear bits are left as they are,
// and no power-state change is acted on. Returns true if at least one byte ended up different, so
// rewriting the same value, or read-only bits, gives false.
bool Device::Impl::SetupWrite(uint32_t offset, unsigned bytes, uint32_t value) {
  bool changed = false;
  for (unsigned i = 0; i < bytes && offset + i < kConfigSize; ++i) {
    const uint8_t b = static_cast<uint8_t>(value >> (8 * i));
    const uint32_t o = offset + i;
    const uint8_t next = static_cast<uint8_t>((cfg[o] & ~cfgWritable[o]) | (b & cfgWritable[o]));
    changed = changed || next != cfg[o];
    cfg[o] = next;
  }
  return changed;
}

// Relies on the offsets found by BuildConfig. Results are gathered with |=, which does not
// short-circuit, so each write runs even after an earlier one reported a change.
bool Device::Impl::WriteResources() {
  const DeviceConfig& c = config;
  bool changed = false;
  if (c.HasIoPorts) {
    changed |= SetupWrite(0x10, 4, c.IoBase);
  }
  // The configured base needs no type bits, since the mask keeps those already in the register.
  changed |= SetupWrite(mmioBar, 4, static_cast<uint32_t>(c.MmioBase));
  if (c.PciExpress) {
    changed |= SetupWrite(mmioBar + 4, 4, static_cast<uint32_t>(c.MmioBase >> 32));
  }
  if (msixBar != 0) {
    changed |= SetupWrite(msixBar, 4, static_cast<uint32_t>(c.MsixBarBase));
    if (c.PciExpress) {
      changed |= SetupWrite(msixBar + 4, 4, static_cast<uint32_t>(c.MsixBarBase >> 32));
    }
  }
  changed |= SetupWrite(0x3C, 1, c.InterruptLine);
  return changed;
}

// What enumeration leaves: BARs, command, interrupt line, link control, the setup list. Each
// goes through the write masks, as a write from the platform firmware would.
void Device::Impl::ApplyConfigSetup() {
  const DeviceConfig& c = config;
  WriteResources();
  if (pcieCap != 0) {
    SetupWrite(pcieCap + 0x10u, 2, c.PcieLinkControl);
  }
  for (const RegValue& v : c.ConfigSetup) {
    SetupWrite(v.Offset, v.Bytes, v.Value);
  }
  // Comes last, so decoding is enabled only once the BARs hold their addresses, and this value has
  // the final word if the setup list also touched the command register.
  SetupWrite(0x04, 2, c.Command);
}

// Writable bits take the new value first, then write-one-to-clear bits that were written as one
// are cleared. In the high byte of PMCSR (writable 0x01, clearable 0x80), a stored 0x81 stays 0x81
// when 0x01 is written and becomes 0x00 when 0x80 is written.
void Device::Impl::CfgWriteByte(uint32_t offset, uint8_t value) {
  const uint8_t writable = cfgWritable[offset];
  uint8_t next = static_cast<uint8_t>((cfg[offset] & ~writable) | (value & writable));
  next = static_cast<uint8_t>(next & ~(value & cfgW1c[offset]));
  cfg[offset] = next;
}

// One configuration write (bus or chip side): the enabled lanes of `value` at `offset`, then
// the power-state change it may carry.
void Device::Impl::CfgWriteBytes(uint32_t offset, unsigned bytes, uint32_t value, uint8_t lanes) {
  // Must be read before the bytes are stored, as it is both the reference for detecting a change
  // and the state to fall back to.
  const uint8_t before = PowerState();
  const uint32_t pmcsr = pmCap + 4u;
  bool touchedState = false;
  for (unsigned i = 0; i < bytes; ++i) {
    // Bit i of lanes enables byte i. Disabled bytes and bytes past the end are skipped one by one,
    // so the rest of the write still takes effect.
    if ((lanes & (1u << i)) == 0 || offset + i >= kConfigSize) {
      continue;
    }
    CfgWriteByte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
    // The state field lies in the lowest byte of PMCSR, so a write that reaches only the PME
    // status byte causes no transition.
    touchedState = touchedState || offset + i == pmcsr;
  }
  if (!touchedState) {
    return;
  }
  uint8_t after = PowerState();
  const uint16_t pmc = static_cast<uint16_t>(CfgLoad(pmCap + 2u, 2));
  // D1 and D2 need their support bit in the power management capabilities. D0 and D3 are always
  // accepted.
  if ((after == 1 && !(pmc & kPmcD1)) || (after == 2 && !(pmc & kPmcD2))) {
    // An unsupported state is not entered: the state field keeps its value.
    cfg[pmcsr] = static_cast<uint8_t>((cfg[pmcsr] & ~3u) | before);
    after = before;
  }
  if (after == before) {
    return;
  }
  Evt(after == 3 ? "power D3hot" : "power D" + std::to_string(after));
  // Going from D3hot to D0 resets the function unless it declares otherwise. The reset replaces
  // the whole live image, including what this write has just stored.
  if (before == 3 && after == 0 && !config.PmNoSoftReset) {
    ResetConfig("config reset");
  }
  // D3hot is the chip's sleep: the receiver becomes the wake logic until D0.
  if (wake && after == 3) {
    wake->armed = true;
    Evt("wake armed");
  } else if (wake && before == 3 && wake->armed) {
    wake->armed = false;
    Evt("wake disarmed");
  }
}

// Shared by the D3hot to D0 transition and LoseConfig, with the given text as the event. BARs and
// command return to their power-on values, so the window has no assigned address until they are
// written again.
void Device::Impl::ResetConfig(const char* why) {
  cfg = cfgPowerOn;
  ResetRegisters();
  // One space may be reachable through several slots. Remembering those already handled makes
  // ConfigLost run once per space, and empty slots are skipped.
  std::vector<IndirectSpace*> seen;
  for (const auto& space : spaces) {
    if (space && std::find(seen.begin(), seen.end(), space.get()) == seen.end()) {
      seen.push_back(space.get());
      space->ConfigLost();
    }
  }
  Evt(why);
}

void Device::Impl::ResetRegisters() {
  // LinkStatusReg shows the PHY's link, which the function's reset does not take down.
  const uint8_t linkStatus = regs[win::LinkStatus];
  regs = regsPowerOn;
  regs[win::LinkStatus] = linkStatus;
  for (DoorState& door : doors) {
    if (door.busy) {
      door.busy = false;
      ++door.generation;  // the pending completion finds a newer generation and does nothing
    }
  }
  // Runs after the registers are restored, so the interrupt status and masks it zeroes stay zero
  // whatever the power-on image holds.
  dp->PowerOnReset();
}

// --- public configuration calls --------------------------------------------------------------

uint32_t Device::CfgSpaceSize() const { return impl_->CfgSize(); }

// Work that is due runs first, so the value reflects it. A bad size, an offset out of range or a
// device that is gone returns all ones, and the access is logged in every case.
uint32_t Device::CfgRead(uint32_t offset, unsigned bytes) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->RunDue();
  uint32_t value = AllOnes(bytes);
  const bool valid = (bytes == 1 || bytes == 2 || bytes == 4) && offset + bytes <= impl_->CfgSize();
  if (valid && !impl_->gone) {
    value = impl_->CfgLoad(offset, bytes);
  }
  impl_->Log("CFG", false, bytes, offset, value);
  return value;
}

void Device::CfgWrite(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->RunDue();
  // Logged before the write is applied, so the access precedes the events it causes.
  impl_->Log("CFG", true, bytes, offset, value & AllOnes(bytes));
  const bool valid = (bytes == 1 || bytes == 2 || bytes == 4) && offset + bytes <= impl_->CfgSize();
  if (valid && !impl_->gone) {
    impl_->CfgWriteBytes(offset, bytes, value, 0xF);
  }
  impl_->dp->Update();  // interrupt enables, bus mastering and power state live here
}

// The chip's own path to the same bytes: the offset is rounded down to a dword, so 0x7D reads
// 0x7C, and nothing is logged.
uint32_t Device::ChipCfgRead(uint32_t offset) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  offset &= ~3u;
  return offset + 4 <= impl_->CfgSize() ? impl_->CfgLoad(offset, 4) : 0xFFFFFFFF;
}

void Device::ChipCfgWrite(uint32_t offset, uint8_t byteEnables, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  offset &= ~3u;
  if (offset + 4 <= impl_->CfgSize()) {
    // Uses the same routine as a bus write, so masks and power-state changes apply here too. Byte
    // enables of 0x2 change only the second byte.
    impl_->CfgWriteBytes(offset, 4, value, byteEnables);
  }
}

uint8_t Device::PmCapOffset() const { return impl_->pmCap; }
uint8_t Device::MsiCapOffset() const { return impl_->msiCap; }
uint8_t Device::MsixCapOffset() const { return impl_->msixCap; }
uint8_t Device::PcieCapOffset() const { return impl_->pcieCap; }

uint8_t Device::PowerState() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->PowerState();
}

// Strips the two low flag bits. A result of 0 means either no I/O range or one without an assigned
// address.
uint32_t Device::IoBarBase() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->config.HasIoPorts ? (impl_->CfgLoad(0x10, 4) & ~3u) : 0;
}

// Drops the four type bits and, on PCI Express, adds the upper half: a low dword of 0xE0000004 and
// a high dword of 1 give 0x1E0000000.
uint64_t Device::MmioBarBase() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  uint64_t base = impl_->CfgLoad(impl_->mmioBar, 4) & ~0xFu;
  if (impl_->config.PciExpress) {
    base |= static_cast<uint64_t>(impl_->CfgLoad(impl_->mmioBar + 4, 4)) << 32;
  }
  return base;
}

// Looks at the stored bytes without running due work, logging, or regard to whether the device is
// gone.
uint32_t Device::PeekCfg(uint32_t offset, unsigned bytes) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return offset + bytes <= kConfigSize ? impl_->CfgLoad(offset, bytes) : AllOnes(bytes);
}

// Bypasses the masks and all side effects: poking PMCSR neither resets the function nor arms the
// wake logic.
void Device::PokeCfg(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->CfgStoreRaw(impl_->cfg, offset, bytes, value);
}

// --- the upstream root port ----------------------------------------------------------------

namespace {
constexpr uint32_t kRootPcieCap = 0x40;
constexpr uint32_t kRootLinkControl = kRootPcieCap + 0x10;
}  // namespace

void Device::Impl::BuildRootPort() {
  auto put = [this](uint32_t offset, unsigned bytes, uint32_t value) {
    for (unsigned i = 0; i < bytes; ++i) rootCfg[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0x00, 2, config.VendorId);
  put(0x02, 2, 0x0001);
  put(0x06, 2, 0x0010);                 // capability list
  put(0x08, 4, 0x06040000);             // PCI-to-PCI bridge
  put(0x0E, 1, 0x01);                   // bridge header
  put(0x34, 1, kRootPcieCap);
  put(kRootPcieCap, 2, 0x0010);         // PCI Express, last capability
  put(kRootPcieCap + 2, 2, 0x0042);     // root port
  // Repeats the function's own link capabilities, so both ends of the link advertise the same.
  put(kRootPcieCap + 0x0C, 4, config.PcieLinkCap);
  put(kRootLinkControl, 2, config.RootPortLinkControl);
}

bool Device::HasRootPort() const { return impl_->config.PciExpress && impl_->config.RootPort; }

// Does not check whether the function is gone, so the bridge still answers when the device behind
// it does not.
uint32_t Device::RootPortCfgRead(uint32_t offset, unsigned bytes) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  uint32_t value = AllOnes(bytes);
  if ((bytes == 1 || bytes == 2 || bytes == 4) && offset + bytes <= impl_->rootCfg.size()) {
    value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint32_t(impl_->rootCfg[offset + i]) << (8 * i);
  }
  impl_->Log("RPCFG", false, bytes, offset, value);
  return value;
}

// Only Link Control (its ASPM, common-clock, extended-synch and clock power management bits)
// takes writes; the rest of the bridge is read-only here.
void Device::RootPortCfgWrite(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->Log("RPCFG", true, bytes, offset, value);
  // One mask per byte of Link Control. Writing 0xFFFF over a zero register stores 0x01FB.
  static constexpr uint8_t kWritable[2] = {0xFB, 0x01};
  for (unsigned i = 0; i < bytes && bytes <= 4; ++i) {
    const uint32_t o = offset + i;
    // Decided byte by byte, so a wider write is applied where it overlaps: a dword at 0x4E updates
    // 0x50 and 0x51 from its upper half and leaves the rest alone.
    if (o < kRootLinkControl || o >= kRootLinkControl + 2) continue;
    const uint8_t mask = kWritable[o - kRootLinkControl];
    impl_->rootCfg[o] = static_cast<uint8_t>((impl_->rootCfg[o] & ~mask) | ((value >> (8 * i)) & mask));
  }
}

// Sets the secondary and subordinate bus numbers alike, so exactly one bus lies below the bridge.
// Configuration writes to the root port cannot change these bytes.
void Device::SetRootPortBus(uint8_t bus) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->rootCfg[0x19] = bus;
  impl_->rootCfg[0x1A] = bus;
}

void Device::PokeRootPortCfg(uint32_t offset, unsigned bytes, uint32_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  for (unsigned i = 0; i < bytes && i < 4 && offset + i < impl_->rootCfg.size(); ++i) {
    impl_->rootCfg[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint16_t Device::RootPortLinkControl() const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return static_cast<uint16_t>(impl_->rootCfg[kRootLinkControl] | impl_->rootCfg[kRootLinkControl + 1] << 8);
}

// Stores both bytes directly, so bits that RootPortCfgWrite would refuse can be set too.
void Device::SetRootPortLinkControl(uint16_t value) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->rootCfg[kRootLinkControl] = static_cast<uint8_t>(value);
  impl_->rootCfg[kRootLinkControl + 1] = static_cast<uint8_t>(value >> 8);
}

void Device::AssignResources() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  bool changed = impl_->WriteResources();
  constexpr uint16_t kDecodeAndBusMaster = 0x0007;
  const uint16_t command = static_cast<uint16_t>(impl_->CfgLoad(0x04, 2));
  // Follows the BAR writes, so decoding never starts on an old address. Only the three low bits
  // are added and none is removed: a command of 0x0400 with a configured 0x0107 becomes 0x0407.
  changed |= impl_->SetupWrite(0x04, 2, command | (impl_->config.Command & kDecodeAndBusMaster));
  // A repeated call that changes no byte records no event.
  if (changed) {
    impl_->Evt("resources assigned");
  }
  impl_->dp->Update();
}

void Device::LoseConfig() {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->ResetConfig("config lost");
  // Losing the configuration in D3 is losing power (D3cold): the function comes back in D0 and
  // its receiver is no longer the wake logic.
  if (impl_->wake && impl_->wake->armed) {
    impl_->wake->armed = false;
    impl_->Evt("wake disarmed");
  }
  impl_->dp->Update();
}

}  // namespace qxe::sim
