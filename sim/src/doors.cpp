// The polled doors: command decoding, the flag protocol with its latency, and routing to the
// indirect spaces.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "device_impl.h"

namespace qxe::sim {

namespace {

constexpr uint32_t kFlag = 0x80000000;       // bit 31: write command / read data ready
constexpr uint32_t kEfuse3Write = 0x40000000;  // eFuse style 3 write command and busy bit

constexpr DoorLayout kDoors[kDoorCount] = {
    {Door::Phy, win::PhyAccess, win::PhyAccess, false, "PHY"},
    {Door::PhyOcp, win::PhyOcpAccess, win::PhyOcpAccess, false, "PHY_OCP"},
    {Door::MacOcp, win::MacOcpAccess, win::MacOcpAccess, false, "MAC_OCP"},
    {Door::ExtMac, win::ExtMacCmd, win::ExtMacData, true, "EXT_MAC"},
    {Door::PciConfig, win::PciConfigCmd, win::PciConfigData, true, "PCI_CONFIG"},
    {Door::Ephy, win::EphyAccess, win::EphyAccess, false, "EPHY"},
    {Door::F8Window, win::F8Window, win::F8Window, false, "F8_WINDOW"},
    {Door::DashOcp, win::DashOcpCmd, win::DashOcpData, true, "DASH_OCP"},
    {Door::DashCpu, win::DashCpuCmd, win::DashCpuData, true, "DASH_CPU"},
    {Door::DashUsb, win::DashUsbCmd, win::DashUsbData, true, "DASH_USB"},
    {Door::Efuse, win::EfuseAccess, win::EfuseAccess, false, "EFUSE"},
};

// Byte-enable patterns the EXT_MAC accessors write: one byte, an aligned word (at lane 3 only
// its low byte is in the dword), the whole dword.
constexpr uint16_t kExtMacByteEnables = 1u << 0x1 | 1u << 0x2 | 1u << 0x4 | 1u << 0x8 |
                                        1u << 0x3 | 1u << 0x6 | 1u << 0xC | 1u << 0xF;

// Why the chip cannot carry out an EXT_MAC command as written, or null. Bits 24-30 are no
// address bits (the address has 16: bits 0-11, and 12-15 in 20-23); the byte enables name the
// lanes, so a byte or word access names its dword with bits 0-1 clear (a dword access passes
// its caller's address, and the chip takes the dword that holds it); space types 0-2 exist,
// the MSI-X table only as far as its entries go.
const char* ExtMacFault(uint32_t cmd, uint16_t msixEntries) {
  if (cmd & 0x7F000000) {
    return "address bits above bit 15";
  }
  const uint32_t enables = (cmd >> 12) & 0xF;
  if (!(kExtMacByteEnables & (1u << enables))) {
    return "byte enables no access writes";
  }
  if ((cmd & 3) && enables != 0xF) {
    return "lane bits in the address of a byte or word access";
  }
  const uint32_t type = (cmd >> 16) & 0xF;
  const uint32_t address = ((cmd >> 20) & 0xF) << 12 | (cmd & 0xFFF);
  if (type > 2) {
    return "no space of this type";
  }
  if (type == 1 && address >= 16u * msixEntries) {
    return "past the MSI-X table";
  }
  return nullptr;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// Is `cmd` (as written) a command of this door, and a write?
bool IsCommand(Door door, uint8_t efuseStyle, uint32_t cmd, bool& write) {
  switch (door) {
    case Door::F8Window:
      write = true;
      return (cmd & kFlag) != 0;  // write only: a word without the flag only sets bits
    case Door::Efuse:
      if (efuseStyle == 3) {
        write = (cmd & kEfuse3Write) != 0;
        return write || (cmd & kFlag) != 0;
      }
      write = (cmd & kFlag) != 0;
      return true;
    default:
      write = (cmd & kFlag) != 0;
      return true;
  }
}

IndirectAccess Decode(Door door, uint8_t efuseStyle, uint32_t cmd, uint32_t data, bool write) {
  IndirectAccess a;
  a.Via = door;
  a.Write = write;
  switch (door) {
    case Door::Phy:
    case Door::Ephy:
    case Door::F8Window:
      a.Address = (cmd >> 16) & 0xFF;
      a.ByteEnables = 0x3;
      a.Data = cmd & 0xFFFF;
      break;
    case Door::PhyOcp:
    case Door::MacOcp:
      a.Address = ((cmd >> 16) & 0x7FFF) << 1;
      a.ByteEnables = 0x3;
      a.Data = cmd & 0xFFFF;
      break;
    case Door::ExtMac:
      a.SpaceType = static_cast<uint8_t>((cmd >> 16) & 0xF);
      a.ByteEnables = static_cast<uint8_t>((cmd >> 12) & 0xF);
      a.Address = ((((cmd >> 20) & 0xF) << 12) | (cmd & 0xFFF)) & ~3u;
      a.Data = data;
      break;
    case Door::PciConfig:
      a.Function = static_cast<uint8_t>((cmd >> 16) & 0x7);
      a.ByteEnables = static_cast<uint8_t>((cmd >> 12) & 0xF);
      a.Address = cmd & 0xFFC;
      a.Data = data;
      break;
    case Door::DashOcp:
    case Door::DashCpu:
    case Door::DashUsb:
      a.ByteEnables = static_cast<uint8_t>((cmd >> 12) & 0xF);
      a.Address = cmd & 0xFFC;
      a.Data = data;
      break;
    case Door::Efuse:
      if (efuseStyle == 1) {
        a.Address = (cmd >> 8) & 0x3FF;
        a.ByteEnables = 0x1;
        a.Data = cmd & 0xFF;
      } else if (efuseStyle == 2) {
        a.Address = write ? ((cmd >> 17) & 0x7F) << 1 : (cmd >> 16) & 0x7FE;
        a.Data = cmd & 0x1FFFF;
      } else {
        a.Address = write ? ((cmd >> 16) & 0x7F) << 1 : (cmd >> 15) & 0x7FE;
        a.Data = (cmd & 0xFFFF) | (((cmd >> 23) & 1u) << 16);
      }
      break;
  }
  return a;
}

Space Route(const IndirectAccess& a, bool& routed) {
  routed = true;
  switch (a.Via) {
    case Door::Phy: return Space::Phy;
    case Door::PhyOcp: return Space::PhyOcp;
    case Door::MacOcp: return Space::MacOcp;
    case Door::PciConfig: return Space::PciConfig;
    case Door::Ephy: return Space::Ephy;
    case Door::F8Window: return Space::F8Window;
    case Door::DashOcp: return Space::DashOcp;
    case Door::DashCpu: return Space::DashCpu;
    case Door::DashUsb: return Space::DashUsb;
    case Door::Efuse: return Space::Efuse;
    case Door::ExtMac:
      switch (a.SpaceType) {
        case 0: return Space::ExtMac;
        case 1: return Space::MsixTable;
        case 2: return Space::DashOcp;
        default: break;
      }
      break;
  }
  routed = false;
  return Space::ExtMac;
}

// The trace shape of an indirect access: byte-enabled doors show the enabled lanes as one
// access when they are 1, 2 or 4 contiguous bytes, else the masked dword.
void TraceShape(const DoorLayout& layout, uint8_t efuseStyle, const IndirectAccess& a,
                uint32_t value, unsigned& width, uint32_t& address, uint32_t& shown) {
  address = a.Address;
  if (!layout.byteEnables) {
    width = layout.door == Door::Efuse ? (efuseStyle == 1 ? 8 : 32) : 16;
    shown = value & AllOnes(width / 8);
    return;
  }
  const uint8_t be = a.ByteEnables & 0xF;
  unsigned first = 0;
  while (first < 4 && !(be & (1u << first))) {
    ++first;
  }
  unsigned count = 0;
  while (first + count < 4 && (be & (1u << (first + count)))) {
    ++count;
  }
  const bool contiguous = be != 0 && be == (((1u << count) - 1) << first);
  if (contiguous && (count == 1 || count == 2 || count == 4)) {
    width = 8 * count;
    address = a.Address + first;
    shown = (value >> (8 * first)) & AllOnes(count);
  } else {
    width = 32;
    shown = value & LaneMask(be);
  }
}

}  // namespace

const DoorLayout& DoorLayoutOf(Door door) { return kDoors[static_cast<unsigned>(door)]; }

void Device::Impl::SetUpDoors() {
  std::array<int, kWindowSize> owner;
  owner.fill(-1);
  for (const DoorLayout& layout : kDoors) {
    DoorState& state = doors[static_cast<unsigned>(layout.door)];
    state.present = (config.Doors & DoorBit(layout.door)) != 0;
    state.latencyUs = layout.door == Door::MacOcp ? 0 : config.DoorLatencyUs;
    if (!state.present) {
      continue;
    }
    for (uint32_t reg : {layout.cmd, layout.data}) {
      for (uint32_t o = reg; o < reg + 4; ++o) {
        if (owner[o] >= 0 && owner[o] != static_cast<int>(layout.door)) {
          throw std::invalid_argument(std::string("door ") + layout.name + " overlaps door " +
                                      kDoors[owner[o]].name);
        }
        owner[o] = static_cast<int>(layout.door);
        // Door registers are plain latches, whatever the offset means on other chips.
        regWritable[o] = 0xFF;
        regW1c[o] = 0;
      }
    }
  }
  if ((config.Doors & DoorBit(Door::Efuse)) && (config.EfuseStyle < 1 || config.EfuseStyle > 3)) {
    throw std::invalid_argument("eFuse door needs EfuseStyle 1, 2 or 3");
  }
}

// A window write landed: a write that covers the top byte of a door's command register issues
// a command.
void Device::Impl::DoorWritten(uint32_t offset, unsigned bytes) {
  for (const DoorLayout& layout : kDoors) {
    const uint32_t top = layout.cmd + 3;
    if (doors[static_cast<unsigned>(layout.door)].present && top >= offset && top < offset + bytes) {
      StartCommand(layout.door);
    }
  }
}

bool Device::Impl::IsDoorRegister(uint32_t offset, unsigned bytes) const {
  for (const DoorLayout& layout : kDoors) {
    if (!doors[static_cast<unsigned>(layout.door)].present) {
      continue;
    }
    for (uint32_t reg : {layout.cmd, layout.data}) {
      if (offset < reg + 4 && reg < offset + bytes) {
        return true;
      }
    }
  }
  return false;
}

void Device::Impl::StartCommand(Door door) {
  const DoorLayout& layout = DoorLayoutOf(door);
  DoorState& state = doors[static_cast<unsigned>(door)];
  const uint32_t cmd = Load(layout.cmd, 4);
  bool write = false;
  if (!IsCommand(door, config.EfuseStyle, cmd, write)) {
    return;
  }
  if (state.busy && !state.never) {
    // A new command before the old one finished: the old one is lost. A driver that polls
    // correctly never does this, so the trace shows it.
    Evt(std::string("door ") + layout.name + " abandoned " + Hex32(state.cmd));
  }
  state.busy = true;
  state.cmd = cmd;
  state.data = Load(layout.data, 4);
  state.unlocked = (regs[win::EepromCommand] & kConfigUnlock) == kConfigUnlock;
  ++state.generation;
  if (!state.never) {
    ArmCompletion(door);
  }
}

void Device::Impl::ArmCompletion(Door door) {
  DoorState& state = doors[static_cast<unsigned>(door)];
  if (state.latencyUs == 0) {
    CompleteCommand(door);
    return;
  }
  const uint64_t generation = state.generation;
  self.Schedule(Now() + state.latencyUs, [this, door, generation] {
    DoorState& s = doors[static_cast<unsigned>(door)];
    if (s.busy && !s.never && s.generation == generation) {
      CompleteCommand(door);
    }
  });
}

void Device::Impl::CompleteCommand(Door door) {
  const DoorLayout& layout = DoorLayoutOf(door);
  DoorState& state = doors[static_cast<unsigned>(door)];
  state.busy = false;
  bool write = false;
  IsCommand(door, config.EfuseStyle, state.cmd, write);
  const IndirectAccess access = Decode(door, config.EfuseStyle, state.cmd, state.data, write);
  bool routed = false;
  const Space target = Route(access, routed);
  IndirectSpace* space = routed ? spaces[static_cast<unsigned>(target)].get() : nullptr;
  const char* fault =
      door == Door::ExtMac ? ExtMacFault(state.cmd, config.HasMsix ? config.MsixTableSize : 0)
                           : nullptr;
  // The token names the space as the access finds it (a PHY page select changes the page).
  const std::string token =
      fault == nullptr && space != nullptr ? space->TraceToken(access) : std::string();
  uint32_t value = access.Data;
  if (fault != nullptr) {
    // Not carried out: the run fails rather than the access landing somewhere.
    value = 0xFFFFFFFF;
    Evt(std::string("door ") + layout.name + " bad command " + Hex32(state.cmd) + ": " + fault);
  } else if (write) {
    const bool blocked = door == Door::ExtMac && config.ExtMacWriteNeedsUnlock && !state.unlocked;
    if (blocked) {
      Evt("EXT_MAC write dropped: configuration-write unlock closed");
    } else if (space != nullptr) {
      space->Write(access);
    }
  } else {
    value = space != nullptr ? space->Read(access) : 0xFFFFFFFF;
  }

  if (fault == nullptr && trace != nullptr && space != nullptr) {
    unsigned width = 32;
    uint32_t address = 0;
    uint32_t shown = 0;
    TraceShape(layout, config.EfuseStyle, access, value, width, address, shown);
    trace->Access(Now(), index, token, write, width, address, shown);
  }

  // Publish: the flag moves, and a read's datum lands where the driver picks it up.
  const uint32_t cmd = state.cmd;
  uint32_t reg = cmd;
  if (door == Door::Efuse) {
    if (config.EfuseStyle == 1) {
      reg = write ? cmd & ~kFlag : kFlag | (cmd & 0x7FFFFF00) | (value & 0xFF);
    } else if (config.EfuseStyle == 2) {
      reg = write ? cmd & ~kFlag : kFlag | (cmd & 0x7FFE0000) | (value & 0x1FFFF);
    } else {
      reg = write ? cmd & ~kEfuse3Write
                  : (cmd & 0x7F7F0000) | (value & 0xFFFF) | (((value >> 16) & 1u) << 23);
    }
  } else if (write) {
    reg = cmd & ~kFlag;
  } else if (layout.byteEnables) {
    Store(layout.data, 4, value);
    reg = cmd | kFlag;
  } else {
    reg = (cmd & 0xFFFF0000) | kFlag | (value & 0xFFFF);
  }
  Store(layout.cmd, 4, reg);
  if (fault != nullptr && doorFaultSink) {
    doorFaultSink(DoorFault{door, cmd, fault});
  }
}

// --- knobs -----------------------------------------------------------------------------------

bool Device::HasDoor(Door door) const {
  return impl_->doors[static_cast<unsigned>(door)].present;
}

bool Device::DoorBusy(Door door) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->doors[static_cast<unsigned>(door)].busy;
}

void Device::SetDoorNeverCompletes(Door door, bool never) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  DoorState& state = impl_->doors[static_cast<unsigned>(door)];
  if (state.never == never) {
    return;
  }
  state.never = never;
  const std::string name = DoorLayoutOf(door).name;
  impl_->Evt("door " + name + (never ? " stuck" : " released"));
  if (!never && state.busy) {
    ++state.generation;
    impl_->ArmCompletion(door);
  }
}

void Device::SetDoorFaultSink(std::function<void(const DoorFault&)> sink) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->doorFaultSink = std::move(sink);
}

void Device::SetDoorLatency(Door door, uint32_t latencyUs) {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  impl_->doors[static_cast<unsigned>(door)].latencyUs = latencyUs;
}

uint32_t Device::DoorLatency(Door door) const {
  std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
  return impl_->doors[static_cast<unsigned>(door)].latencyUs;
}

}  // namespace qxe::sim
