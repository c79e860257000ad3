// Pin- and register-level models that are no door space: the chip software reset, the
// wake-frame index window and the firmware side of the driver/firmware semaphore; and the
// installation of every model of this folder.
#include <array>
#include <stdexcept>

#include "eeprom_models.h"
#include "mgmt_firmware_model.h"
#include "phy_patch_model.h"

namespace qxe::sim {

namespace {

constexpr uint32_t kCommandReg = 0x37;
constexpr uint8_t kSoftReset = 0x10;
constexpr uint32_t kWakeData = 0x70;
constexpr uint32_t kWakeIndex = 0x74;
constexpr uint32_t kWakeIndexMask = 0x3FF;
constexpr uint32_t kWakeWrite = 0x8000;
constexpr uint32_t kSemDriver = 0xD4;
constexpr uint32_t kSemFirmware = 0xD5;
constexpr uint32_t kSemTurn = 0xD6;
constexpr uint32_t kFirmwareRetryUs = 10;
// The maker's EEPROM identification words.
constexpr uint16_t kEepromSignature = 0xC5C9;
constexpr uint16_t kEepromVendor = 0x1D2F;

// The EEPROM as the board leaves the factory: identification words, the station address from
// the configuration's address word on (two bytes a word, the lower-addressed in bits 0-7);
// the rest erased. Some generations' two-wire parts hold every word byte-swapped.
std::vector<uint16_t> FactoryEepromImage(const DeviceConfig& config, EepromKind kind) {
  const std::array<uint8_t, 6> station = StationAddressOf(config);
  std::vector<uint16_t> words(config.EepromAddressWord + 3u, 0xFFFF);
  words[0] = kEepromSignature;
  words[1] = kEepromVendor;
  for (unsigned i = 0; i < 3; ++i) {
    words[config.EepromAddressWord + i] =
        static_cast<uint16_t>(station[2 * i] | station[2 * i + 1] << 8);
  }
  if (kind == EepromKind::TwoWire24C16 && config.TwoWireEepromByteSwapped) {
    for (uint16_t& word : words) {
      word = static_cast<uint16_t>(word << 8 | word >> 8);
    }
  }
  return words;
}

// CommandReg bit 4 starts the reset and reads 1 until it is over; the reset leaves the
// transmitter and receiver off (the whole register 0).
class SoftReset : public SoftResetModel, public RegisterHook {
 public:
  explicit SoftReset(uint32_t durationUs) : durationUs_(durationUs) {}
  void SetDurationUs(uint32_t us) override { durationUs_ = us; }
  void SetNeverEnds(bool never) override { never_ = never; }
  unsigned Resets() const override { return resets_; }

  void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t, uint32_t) override {
    if (kCommandReg < offset || kCommandReg >= offset + bytes) {
      return;
    }
    if (!(device.PeekReg(kCommandReg, 1) & kSoftReset)) {
      return;
    }
    ++resets_;
    const uint64_t generation = ++generation_;
    device.Event("soft reset");
    if (never_) {
      return;
    }
    device.Schedule(device.Now() + durationUs_, [this, &device, generation] {
      if (generation == generation_ && !never_) {
        device.PokeReg(kCommandReg, 1, 0);
        device.Event("soft reset done");
      }
    });
  }

 private:
  uint32_t durationUs_;
  bool never_ = false;
  unsigned resets_ = 0;
  uint64_t generation_ = 0;
};

// The indexed window one chip generation has at 0x70/0x74 instead of the EXT_MAC doors:
// writing the index (bits 0-9) with bit 15 stores the data register into the entry, without it
// loads the entry into the data register. It answers at once.
class WakeupWindow : public RegisterHook {
 public:
  WakeupWindow(std::shared_ptr<std::vector<uint32_t>> entries, Trace* trace)
      : entries_(std::move(entries)), trace_(trace) {}

  void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t, uint32_t) override {
    if (kWakeIndex + 3 < offset || kWakeIndex >= offset + bytes) {
      return;
    }
    const uint32_t command = device.PeekReg(kWakeIndex, 4);
    const uint32_t index = command & kWakeIndexMask;
    const bool write = (command & kWakeWrite) != 0;
    uint32_t& entry = (*entries_)[index];
    if (write) {
      entry = device.PeekReg(kWakeData, 4);
    } else {
      device.PokeReg(kWakeData, 4, entry);
    }
    if (trace_ != nullptr) {
      trace_->Access(device.Now(), device.Index(), "EXTMAC.WAKE", write, 32, index, entry);
    }
  }

 private:
  std::shared_ptr<std::vector<uint32_t>> entries_;
  Trace* trace_;
};

// The firmware's side of Dekker's algorithm. It takes the window when the driver does not
// want it or when the turn is the firmware's; otherwise it withdraws and retries later.
class FirmwareSide : public FirmwareSemaphore {
 public:
  explicit FirmwareSide(Device& device) : device_(device) {}

  void HoldFor(uint32_t us) override {
    holdUs_ = us;
    forever_ = false;
    TryTake();
  }

  void HoldForever() override {
    forever_ = true;
    TryTake();
  }

  void WantForever() override {
    forever_ = true;
    device_.PokeCfg(kSemFirmware, 1, 1);
    device_.PokeCfg(kSemTurn, 1, 0);
  }

  bool DriverFlag() const override { return device_.PeekCfg(kSemDriver, 1) & 1; }
  bool FirmwareFlag() const override { return device_.PeekCfg(kSemFirmware, 1) & 1; }
  bool Turn() const override { return device_.PeekCfg(kSemTurn, 1) & 1; }

 private:
  void TryTake() {
    if (DriverFlag() && !Turn()) {
      // The driver has the window and the priority: wait for its release.
      device_.PokeCfg(kSemFirmware, 1, 0);
      device_.Schedule(device_.Now() + kFirmwareRetryUs, [this] { TryTake(); });
      return;
    }
    device_.PokeCfg(kSemFirmware, 1, 1);
    device_.PokeCfg(kSemTurn, 1, 1);
    device_.Event("firmware holds the DASH window");
    if (forever_) {
      return;
    }
    device_.Schedule(device_.Now() + holdUs_, [this] {
      if (forever_) {
        return;
      }
      device_.PokeCfg(kSemFirmware, 1, 0);
      device_.PokeCfg(kSemTurn, 1, 0);
      device_.Event("firmware releases the DASH window");
    });
  }

  Device& device_;
  uint32_t holdUs_ = 0;
  bool forever_ = false;
};

}  // namespace

void AddFirmwareSemaphoreConfig(DeviceConfig& config) {
  config.ConfigMasks.push_back({kSemDriver, 1, 0x01, 0});
  config.ConfigMasks.push_back({kSemTurn, 1, 0x01, 0});
}

SpaceModels InstallSpaceModels(Device& device, const SpaceModelOptions& options, Trace* trace) {
  SpaceModels models;
  PhyModel::Identity phy = options.Phy;
  phy.ReportsState = phy.ReportsState || device.Config().PhyReportsState;
  models.Phy = std::make_shared<PhyModel>(phy);
  models.Phy->SetClock([&device] { return device.Now(); });
  models.Phy->SetTiming(options.PhyTiming);
  device.SetSpace(Space::Phy, models.Phy);
  device.SetSpace(Space::PhyOcp, std::make_shared<PhyOcpSpace>(models.Phy));
  models.MacOcp = std::make_shared<MacOcpModel>(models.Phy, trace, &device);
  device.SetSpace(Space::MacOcp, models.MacOcp);
  models.DashOcp = std::make_shared<DashOcpModel>(models.Phy, trace, &device);
  device.SetSpace(Space::DashOcp, models.DashOcp);
  models.PhyPatch = std::make_shared<PhyPatchModel>(models.Phy.get());
  models.Phy->SetObserver(models.PhyPatch);
  models.MacMcu = std::make_shared<MacMcuModel>(models.MacOcp.get());
  models.MacOcp->SetObserver(models.MacMcu);
  models.Efuse = std::make_shared<EfuseModel>(device.Config().EfuseStyle, options.EfuseBytes);
  device.SetSpace(Space::Efuse, models.Efuse);

  const std::vector<uint16_t> eepromWords = options.EepromWords.empty()
                                                ? FactoryEepromImage(device.Config(), options.Eeprom)
                                                : options.EepromWords;
  switch (options.Eeprom) {
    case EepromKind::None:
      break;
    case EepromKind::TwoWire24C16: {
      auto part = std::make_shared<TwoWireEeprom>(device, trace, eepromWords,
                                                  options.EepromWriteCycleUs);
      device.AddRegisterHook(0xD2, 0xD2, part);
      models.Eeprom = part;
      break;
    }
    default: {
      auto part = std::make_shared<MicrowireEeprom>(device, trace, options.Eeprom, eepromWords,
                                                    options.EepromWriteCycleUs);
      device.AddRegisterHook(0x50, 0x50, part);
      models.Eeprom = part;
      break;
    }
  }

  auto reset = std::make_shared<SoftReset>(options.SoftResetUs);
  device.AddRegisterHook(kCommandReg, kCommandReg, reset);
  models.SoftReset = reset;

  models.Semaphore = std::make_shared<FirmwareSide>(device);

  if (options.WakeupWindow) {
    if (device.HasDoor(Door::ExtMac)) {
      throw std::invalid_argument("the wake-frame window replaces the EXT_MAC doors");
    }
    models.WakeupEntries = std::make_shared<std::vector<uint32_t>>(kWakeIndexMask + 1, 0);
    device.AddRegisterHook(kWakeData, kWakeIndex + 3,
                           std::make_shared<WakeupWindow>(models.WakeupEntries, trace));
  }
  // Last, over the DASH_OCP model: the firmware runs from power-on.
  if (device.Config().ManagementFirmware != 0) {
    models.MgmtFirmware =
        InstallMgmtFirmware(device, MgmtFirmwareOptions::ForChip(device.Config().ManagementFirmware));
  }
  return models;
}

}  // namespace qxe::sim
