// Internal state of a simulated device, shared by the core's source files.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qxe_sim.h"

namespace qxe::sim {

inline constexpr uint32_t kConfigSize = 4096;

// Static description of one door: where its registers sit and how it carries data.
struct DoorLayout {
  Door door;
  uint32_t cmd;       // command register offset
  uint32_t data;      // data register offset (== cmd when the data rides in the command)
  bool byteEnables;   // the command carries byte enables and the data register a dword
  const char* name;   // used in EVT lines
};

const DoorLayout& DoorLayoutOf(Door door);

// The default configuration-door space: function 0 is the device's own configuration, the
// other functions plain storage.
std::shared_ptr<IndirectSpace> MakeChipConfigSpace(Device& device);

struct DoorState {
  bool present = false;
  bool never = false;         // fault knob: the command never completes
  bool busy = false;          // a command waits for completion
  bool unlocked = false;      // the configuration-write unlock was open when it started
  uint32_t latencyUs = 0;
  uint32_t cmd = 0;           // command as written
  uint32_t data = 0;          // data register when the command was written
  uint64_t generation = 0;    // tells a stale scheduled completion from the live one
};

struct DataPath;  // datapath.h
struct WakeLogic;  // wake.h

struct HookEntry {
  uint32_t first;
  uint32_t last;
  std::shared_ptr<RegisterHook> hook;
};

struct Device::Impl {
  Impl(Device& owner, const DeviceConfig& config, const uint64_t* clockUs, Trace* trace);

  Device& self;
  DeviceConfig config;
  const uint64_t* clock;
  Trace* trace;
  unsigned index = 0;
  mutable std::recursive_mutex mutex;

  // Register window, and its power-on contents (what a loss of the configuration brings back).
  std::array<uint8_t, kWindowSize> regs{};
  std::array<uint8_t, kWindowSize> regsPowerOn{};
  std::array<uint8_t, kWindowSize> regWritable{};
  std::array<uint8_t, kWindowSize> regW1c{};
  std::array<bool, kWindowSize> needsUnlock{};
  std::vector<HookEntry> hooks;
  std::vector<std::function<void()>> barrierHooks;

  // The upstream root port's configuration space.
  std::array<uint8_t, 256> rootCfg{};
  void BuildRootPort();

  // Configuration space: current contents, power-on image, masks.
  std::vector<uint8_t> cfg = std::vector<uint8_t>(kConfigSize);
  std::vector<uint8_t> cfgPowerOn = std::vector<uint8_t>(kConfigSize);
  std::vector<uint8_t> cfgWritable = std::vector<uint8_t>(kConfigSize);
  std::vector<uint8_t> cfgW1c = std::vector<uint8_t>(kConfigSize);
  uint8_t pmCap = 0, msiCap = 0, msixCap = 0, pcieCap = 0;
  uint32_t mmioBar = 0;   // configuration offset of the window's BAR
  uint32_t msixBar = 0;   // configuration offset of the MSI-X table BAR, 0 when none

  bool gone = false;

  std::array<std::shared_ptr<IndirectSpace>, kSpaceCount> spaces;
  std::array<DoorState, kDoorCount> doors;
  std::function<void(const DoorFault&)> doorFaultSink;
  std::function<void(const std::string&)> protocolFaultSink;

  // Scheduled work, by (due time, id).
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events;
  std::map<uint64_t, uint64_t> eventDue;  // id -> due time
  uint64_t nextEventId = 1;
  bool running = false;

  // Descriptor engines, interrupts, tally and the wire (datapath.h).
  std::unique_ptr<DataPath> dp;
  // Wake-frame matching and the wake capture (wake.h).
  std::unique_ptr<WakeLogic> wake;

  uint64_t Now() const { return clock != nullptr ? *clock : 0; }
  void Evt(const std::string& text);
  void Log(const char* space, bool write, unsigned bytes, uint32_t offset, uint32_t value,
           bool doorRegister = false);
  void RunDue();

  // Window.
  uint32_t Load(uint32_t offset, unsigned bytes) const;
  void Store(uint32_t offset, unsigned bytes, uint32_t value);
  std::vector<std::shared_ptr<RegisterHook>> HooksAt(uint32_t offset, unsigned bytes) const;
  uint32_t ReadWindow(uint32_t offset, unsigned bytes);
  void WriteWindow(uint32_t offset, unsigned bytes, uint32_t value);
  bool WindowDecoded() const;
  bool PortsDecoded() const;

  // Configuration space (config_space.cpp).
  void BuildConfig();
  void ApplyConfigSetup();
  // Writes through the masks, as the platform firmware or the bus driver writes; TRUE when a
  // byte changed.
  bool SetupWrite(uint32_t offset, unsigned bytes, uint32_t value);
  bool WriteResources();  // the base addresses and the interrupt line
  uint32_t CfgLoad(uint32_t offset, unsigned bytes) const;
  void CfgStoreRaw(std::vector<uint8_t>& image, uint32_t offset, unsigned bytes, uint32_t value);
  void CfgWriteByte(uint32_t offset, uint8_t value);
  void CfgWriteBytes(uint32_t offset, unsigned bytes, uint32_t value, uint8_t lanes);
  void ResetConfig(const char* why);
  // The function's reset behind the driver (a lost configuration, D3hot to D0 without
  // No_Soft_Reset): the window back at its power-on values, doors and engines idle.
  void ResetRegisters();
  uint32_t CfgSize() const { return config.PciExpress ? kConfigSize : 256; }
  uint8_t PowerState() const { return pmCap != 0 ? (cfg[pmCap + 4u] & 3u) : 0; }

  // Doors (doors.cpp).
  void SetUpDoors();
  void DoorWritten(uint32_t offset, unsigned bytes);
  bool IsDoorRegister(uint32_t offset, unsigned bytes) const;  // overlaps a door's registers
  void StartCommand(Door door);
  void ArmCompletion(Door door);
  void CompleteCommand(Door door);
};

inline uint32_t AllOnes(unsigned bytes) {
  return bytes >= 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1u);
}

inline uint32_t LaneMask(uint8_t byteEnables) {
  uint32_t mask = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (byteEnables & (1u << lane)) {
      mask |= 0xFFu << (8 * lane);
    }
  }
  return mask;
}

}  // namespace qxe::sim
