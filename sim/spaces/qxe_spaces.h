// Models of the controller's indirect register spaces and pin-driven parts, plugged into the
// simulated device's extension points: the PHY (pages, standard registers, its OCP view and the
// bit-banged management interface), MAC OCP, the serial EEPROM (Microwire through
// EepromCommandReg, two-wire through I2cEepromReg), the eFuse array, the chip software reset,
// the wake-frame index window and the firmware side of the driver/firmware semaphore.
// sim/spaces/README.md describes what is modelled and how.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qxe_sim.h"

namespace qxe::sim {

class PhyPatchModel;
class MacMcuModel;

// ---------------------------------------------------------------------------------------------
// PHY

// Clause-22 registers by page. Page 0 holds the standard registers (0 control, 1 status,
// 2-3 identifier, 4 advertisement, 5 partner ability, 6 expansion, 9 gigabit control, 10
// gigabit status, 15 extended status); register 31 selects the page. Any other page is its
// own bank of registers 0-30. The same registers form the PHY's OCP space: page 0 register r
// at OCP 0xA400 + 2r, page P register r (16-31) at P * 16 + (r - 16) * 2.
class PhyModel : public IndirectSpace {
 public:
  struct Identity {
    uint16_t Id1 = 0x001C;
    uint16_t Id2 = 0xC916;
    bool Gigabit = true;
    // The PHY reports its power state in OCP 0xA420 (page 0xA42 register 16, the same word as
    // page 0 register 16) bits 0-2 (DeviceConfig::PhyReportsState): kStateDown while powered
    // down, kStateStarting after a power-up until it is ready, then kStateReady.
    bool ReportsState = false;
  };
  static constexpr uint16_t kStateStarting = 1;
  static constexpr uint16_t kStateDown = 2;
  static constexpr uint16_t kStateReady = 3;
  static constexpr uint32_t kStateWord = 0xA420;

  // How long the PHY takes over its transitions, in microseconds of the device's clock (only
  // with a clock: without one every transition is immediate).
  struct Timing {
    // After a reset starts, and on a PHY that reports its state also after a power-up, the
    // standard block (page 0 registers 0-31, OCP 0xA400-0xA43E, the state word among them)
    // answers every read with all ones for this long; the other pages answer, and writes are
    // taken as at any other time. 0: never.
    uint32_t UnreachableUs = 200;
    // A power-up to the ready state (PHYs that report their state).
    uint32_t StateReadyUs = 1500;
  };

  PhyModel();
  explicit PhyModel(const Identity& identity);

  // The device's clock (InstallSpaceModels sets it) and the transition times.
  void SetClock(std::function<uint64_t()> now) { clock_ = std::move(now); }
  void SetTiming(const Timing& timing) { timing_ = timing; }
  // Whether the standard block answers reads now, and the state bits 0-2 of kStateWord now.
  bool Answering();
  uint16_t State();
  // A reset of the standard registers begins (control bit 15): the PHY stops answering for
  // UnreachableUs. The model calls it for the writes it takes itself; a link model that takes
  // the reset over (sim/phy) calls it when its reset begins.
  void ResetStarted();

  // The clause-22 door (Space::Phy). Trace token "PHY.<page>".
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;

  // Clause-22 access at the selected page, as every management path sees it.
  uint16_t ReadRegister(uint8_t reg);
  void WriteRegister(uint8_t reg, uint16_t value);
  // The OCP view: a 16-bit register at an even byte address.
  uint16_t OcpRead(uint32_t address);
  void OcpWrite(uint32_t address, uint16_t value);

  uint16_t Page() const { return page_; }
  bool Gigabit() const { return identity_.Gigabit; }
  // Raw contents without side effects (page 31 reads the page select).
  uint16_t Get(uint16_t page, uint8_t reg) const;
  void Set(uint16_t page, uint8_t reg, uint16_t value);
  // Link as the status register reports it (bit 2 link, bit 5 auto-negotiation complete).
  // Bit 2 latches low, as on standard PHYs: after a loss the next read of the status register
  // (by either path) shows the link down, later reads the current state.
  void SetLink(bool up);
  // A link model's loss of the link, for the latch of status bit 2.
  void LatchLinkLoss() { linkLatchedDown_ = true; }
  // Control-register resets seen (bit 15 written), or done through ResetStandardRegisters.
  unsigned Resets() const { return resets_; }

  // Behaviour layered over the registers (the link model of sim/phy): consulted on every read
  // and write of page 0's registers 0-31 (OCP 0xA400-0xA43E), by the clause-22 door and the
  // OCP view alike. Get and Set stay raw.
  class Hooks {
   public:
    virtual ~Hooks() = default;
    // May change what a read returns; `value` holds the stored contents.
    virtual void OnRead(uint8_t reg, uint16_t& value) { (void)reg, (void)value; }
    // Returns true when it took the write over: the model then stores nothing itself.
    virtual bool OnWrite(uint8_t reg, uint16_t value) { (void)reg, (void)value; return false; }
  };
  void SetHooks(Hooks* hooks) { hooks_ = hooks; }  // not owned; null removes them

  // PHY RAM behind its address/data register pairs: page 5 registers 5 (address) and 6
  // (data) on the older gigabit PHYs, page 0xA43 registers 19 and 20 (OCP 0xA436/0xA438) on
  // the newer ones. Writing the address register selects a word; the data register reads and
  // writes that word. A write through the data register then moves the address to the next
  // word (the SRAM window; the UC RAM of the older pair, byte-addressed, by 2), except at the
  // code port kSramCodePort; reads leave it. Unwritten words read 0.
  static constexpr uint16_t kRamPage5 = 5;
  static constexpr uint16_t kRamPageA43 = 0x0A43;
  static constexpr uint16_t kSramCodePort = 0xA014;
  uint16_t Ram(uint16_t page, uint16_t address) const;
  void SetRam(uint16_t page, uint16_t address, uint16_t value);
  // Returns the standard registers to their power-on values, as control bit 15 does without
  // hooks, and counts a reset.
  void ResetStandardRegisters();

  // Every access that reaches the PHY, as the PHY saw it: the door that carried it, the page
  // and register of a clause-22 access (the page select included) or the OCP address of the
  // OCP view, and the RAM word of a RAM data register. For the PHY patch model
  // (phy_patch_model.h); the PHY keeps it alive, null removes it.
  enum class Path : uint8_t { Clause22, Ocp, Other };
  struct Access {
    Path Via = Path::Other;
    uint16_t Page = 0;          // clause-22 page at the time; kNoPage for the OCP view
    uint8_t Register = 0;       // clause-22 register; kNoRegister for the OCP view
    uint32_t Ocp = 0;           // OCP address reached, or kNoOcp (page bank, page select)
    bool Ram = false;           // through a RAM data register
    uint16_t RamPage = 0;       // kRamPage5 or kRamPageA43
    uint16_t RamAddress = 0;    // the word it reached
    uint16_t Value = 0;
  };
  static constexpr uint16_t kNoPage = 0xFFFF;
  static constexpr uint8_t kNoRegister = 0xFF;
  static constexpr uint32_t kNoOcp = 0xFFFFFFFF;
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnWrite(const Access& access) { (void)access; }
    // May change what a read returns.
    virtual void OnRead(const Access& access, uint16_t& value) { (void)access, (void)value; }
  };
  void SetObserver(std::shared_ptr<Observer> observer) { observer_ = std::move(observer); }
  // The door the next accesses arrive by (set by the doors around their access).
  void SetPath(Path via) { via_ = via; }

 private:
  // Storage key of a register: its OCP address, or for registers 0-15 of a page other than 0
  // the page's own bank.
  static uint32_t Key(uint16_t page, uint8_t reg);
  static uint32_t OcpKey(uint32_t address);
  // The page-0 register (0-31) an OCP address holds, or -1.
  static int HookedRegister(uint32_t address);
  uint16_t Load(uint32_t key) const;
  void Store(uint32_t key, uint16_t value);
  // The OCP-view access with the RAM pair of page 0xA43 (not when a clause-22 access of page
  // 0 reaches the same addresses as its own registers 27 and 28).
  uint16_t OcpReadAs(uint32_t address, bool ramPair);
  void OcpWriteAs(uint32_t address, uint16_t value, bool ramPair);
  void ResetStandard();
  // Follows control bit 11 (power-down): a power-up starts the way to the ready state.
  void TrackPower();
  uint64_t Now() const { return clock_ ? clock_() : 0; }
  Access DescribeRegister(uint8_t reg, uint16_t value) const;
  Access DescribeOcp(uint32_t address, uint16_t value) const;

  Identity identity_;
  std::map<uint32_t, uint16_t> cells_;
  uint16_t page_ = 0;
  bool link_ = false;
  bool linkLatchedDown_ = false;
  unsigned resets_ = 0;
  Hooks* hooks_ = nullptr;
  std::map<uint32_t, uint16_t> ram_;   // (page << 16 | address) -> word
  uint16_t ramAddress5_ = 0;
  uint16_t ramAddressA43_ = 0;
  std::shared_ptr<Observer> observer_;
  Path via_ = Path::Other;
  std::function<uint64_t()> clock_;
  Timing timing_;
  bool poweredDown_ = false;   // control bit 11 as last seen
  uint64_t silentUntil_ = 0;   // reads answer all ones before this time
  uint64_t readyAt_ = 0;       // the state reads ready from this time on
};

// The PHY's OCP space behind the PHY_OCP door (Space::PhyOcp). Trace token "OCP.PHY".
class PhyOcpSpace : public IndirectSpace {
 public:
  explicit PhyOcpSpace(std::shared_ptr<PhyModel> phy) : phy_(std::move(phy)) {}
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;

 private:
  std::shared_ptr<PhyModel> phy_;
};

// ---------------------------------------------------------------------------------------------
// MAC OCP, with the pins of the bit-banged clause-22 management interface

// 16-bit registers at even byte addresses (Space::MacOcp, trace token "OCP.MAC"). Registers
// 0xDC04-0xDC18 carry the management pins: 0xDC06 bit 6 makes the data pin an output, 0xDC08
// bits 8-11 are the clock (all ones high, all zeros low), 0xDC0A bits 0-3 the data driven,
// 0xDC04 bit 6 the data line as sampled. Frames go to a PHY at address 0.
class MacOcpModel : public IndirectSpace {
 public:
  struct MdioFrame {
    bool Read = false;
    uint8_t PhyAddress = 0;
    uint8_t Register = 0;
    uint16_t Data = 0;
    unsigned PreambleBits = 0;        // ones seen before the start bits
    unsigned EdgesBeforeTurnaround = 0;  // rising clock edges since the previous frame ended
  };

  explicit MacOcpModel(std::shared_ptr<PhyModel> phy, Trace* trace = nullptr,
                       Device* device = nullptr);

  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;
  // The function's reset: every register back to its power-on value (what Set gave it, else
  // 0), the management pins released.
  void ConfigLost() override;

  uint16_t Get(uint32_t address) const;
  void Set(uint32_t address, uint16_t value);
  const std::vector<MdioFrame>& Frames() const { return frames_; }

  // Sees every word written through the door, in order (the MAC microcontroller model of
  // phy_patch_model.h); the model keeps it alive, null removes it.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnWrite(uint32_t address, uint16_t value) = 0;
  };
  void SetObserver(std::shared_ptr<Observer> observer) { observer_ = std::move(observer); }

 private:
  enum class Mdio { Idle, Start, Opcode, PhyAddress, Register, ReadData, WriteTurnaround,
                    WriteData };
  void ClockRisingEdge();
  bool DataLine() const;
  void EndFrame();

  std::shared_ptr<PhyModel> phy_;
  Trace* trace_;
  Device* device_;
  std::map<uint32_t, uint16_t> cells_;
  std::map<uint32_t, uint16_t> powerOn_;  // what Set gave
  bool clock_ = false;
  Mdio state_ = Mdio::Idle;
  unsigned bits_ = 0;
  uint32_t shift_ = 0;
  unsigned ones_ = 0;
  unsigned edges_ = 0;
  bool phyDriving_ = false;
  bool phyBit_ = true;
  uint16_t readValue_ = 0;
  MdioFrame frame_;
  std::vector<MdioFrame> frames_;
  std::shared_ptr<Observer> observer_;
};

// ---------------------------------------------------------------------------------------------
// The management firmware's OCP space

// Space::DashOcp, reached through the DASH_OCP doors and EXT_MAC space type 2 (trace token
// "DASH.OCP"): plain dwords, except dword 0x60, which mirrors the PHY door for the chip whose
// PHY the driver reaches through the firmware window. The mirrored door answers at once.
class DashOcpModel : public IndirectSpace {
 public:
  DashOcpModel(std::shared_ptr<PhyModel> phy, Trace* trace, Device* device);
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;
  uint32_t Get(uint32_t address) const { return store_.Get(address & ~3u); }
  void Set(uint32_t address, uint32_t value) { store_.Set(address & ~3u, value); }

 private:
  PlainSpace store_{"DASH.OCP"};
  std::shared_ptr<PhyModel> phy_;
  Trace* trace_;
  Device* device_;
  uint32_t phyDoor_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Serial EEPROM

enum class EepromKind : uint8_t {
  None,
  Microwire93C46,   // 64 words, 6 address bits
  Microwire93C56,   // 128 words, 8 address bits (the top one ignored)
  Microwire93C66,   // 256 words, 8 address bits
  TwoWire24C16,     // 2048 bytes, 16-byte pages
};

class EepromModel {
 public:
  virtual ~EepromModel() = default;
  // Contents as 16-bit words (a two-wire part: word n = bytes 2n and 2n + 1).
  virtual uint16_t Word(uint32_t index) const = 0;
  virtual void SetWord(uint32_t index, uint16_t value) = 0;
  virtual uint32_t Words() const = 0;
  // Program cycle length; a part that never finishes keeps reporting busy (Microwire) or
  // refusing to acknowledge (two-wire).
  virtual void SetWriteCycleUs(uint32_t us) = 0;
  virtual void SetNeverReady(bool never) = 0;
  // A two-wire part that never acknowledges anything.
  virtual void SetNoAcknowledge(bool never) { (void)never; }
  // Completed word (Microwire) or byte (two-wire) writes.
  virtual unsigned Writes() const = 0;
};

// ---------------------------------------------------------------------------------------------
// eFuse

// The array behind EfuseAccessReg (Space::Efuse, trace token "EFUSE"), 256 bytes. Fuses burn
// one way: a write clears the bits that are 0 in the written data and leaves the others, so
// the 0xFF half of a word write keeps the other byte.
class EfuseModel : public IndirectSpace {
 public:
  EfuseModel(uint8_t style, std::vector<uint8_t> bytes);
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;
  uint8_t Byte(uint32_t address) const;
  void SetByte(uint32_t address, uint8_t value);
  // The 17-bit code word of a 16-bit word at a word address (styles 2 and 3).
  static uint32_t Encode(uint32_t wordAddress, uint16_t word);
  static uint16_t Decode(uint32_t wordAddress, uint32_t code);

 private:
  uint8_t style_;
  std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------------------------------------
// Chip software reset, wake-frame window, firmware semaphore

class SoftResetModel {
 public:
  virtual ~SoftResetModel() = default;
  virtual void SetDurationUs(uint32_t us) = 0;
  virtual void SetNeverEnds(bool never) = 0;
  virtual unsigned Resets() const = 0;   // resets started
};

// The firmware's half of the driver/firmware semaphore in configuration bytes 0xD4 (driver
// flag), 0xD5 (firmware flag) and 0xD6 (turn: 1 = the firmware has priority).
class FirmwareSemaphore {
 public:
  virtual ~FirmwareSemaphore() = default;
  // The firmware takes the window with priority for `us` microseconds, then releases it and
  // hands the turn to the driver.
  virtual void HoldFor(uint32_t us) = 0;
  // A firmware that takes the window with priority and never answers again.
  virtual void HoldForever() = 0;
  // A firmware that raised its flag without priority and never lowers it.
  virtual void WantForever() = 0;
  virtual bool DriverFlag() const = 0;
  virtual bool FirmwareFlag() const = 0;
  virtual bool Turn() const = 0;
};

// Adds to a device configuration what the semaphore needs: configuration bytes 0xD4 and 0xD6
// writable in bit 0 (the firmware's byte 0xD5 stays read-only for the driver).
void AddFirmwareSemaphoreConfig(DeviceConfig& config);

// ---------------------------------------------------------------------------------------------
// Combo partner function

// The chip-side configuration space (Space::PciConfig) with the partner function of a combo
// chip behind the shared dwords of function `function`. Style 1: handshake dword 0x740
// (partner present bit 16, busy bit 24), partner active 0x744 bit 9; style 2: 0x818 (bits 15
// and 23), 0x74C bit 25. Function 0 stays this device's configuration, the rest is storage.
// The partner-present and partner-active bits read as the partner's state and ignore writes;
// the busy bit reads set for the next BusyForReads reads of the handshake dword (-1: always)
// and otherwise as stored.
class ComboPartner : public IndirectSpace {
 public:
  ComboPartner(Device& device, uint8_t function, int style);
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;

  void SetRequesting(bool on) { requesting_ = on; }
  void SetActive(bool on) { active_ = on; }
  void BusyForReads(int reads) { busyReads_ = reads; }
  // Reads and writes of the handshake dword so far; writes whose lanes held the partner's bit.
  unsigned HandshakeReads() const { return handshakeReads_; }
  unsigned HandshakeWrites() const { return handshakeWrites_; }
  unsigned PartnerLaneWrites() const { return partnerLaneWrites_; }
  // Stored contents of a dword of the partner's function (no overlay).
  uint32_t Get(uint32_t address) const;
  void Set(uint32_t address, uint32_t value);

 private:
  Device& device_;
  uint8_t function_;
  int style_;
  PlainSpace others_;
  bool requesting_ = false;
  bool active_ = false;
  int busyReads_ = 0;
  unsigned handshakeReads_ = 0, handshakeWrites_ = 0, partnerLaneWrites_ = 0;
};

// Replaces the device's configuration-door space with a combo partner and returns it.
std::shared_ptr<ComboPartner> InstallComboPartner(Device& device, uint8_t function, int style);

// ---------------------------------------------------------------------------------------------
// Installation

struct SpaceModelOptions {
  PhyModel::Identity Phy;
  PhyModel::Timing PhyTiming;
  EepromKind Eeprom = EepromKind::Microwire93C46;
  // Initial contents (the rest 0xFFFF). Empty: the factory image, the maker's identification
  // words 0xC5C9 and 0x1D2F and the device's station address (DeviceConfig).
  std::vector<uint16_t> EepromWords;
  uint32_t EepromWriteCycleUs = 3000;
  std::vector<uint8_t> EfuseBytes;          // initial contents (the rest 0xFF)
  uint32_t SoftResetUs = 30;
  // Without an EXT_MAC door the doors at 0x70/0x74 are the wake-frame index window.
  bool WakeupWindow = false;
};

class MgmtFirmwareModel;  // mgmt_firmware_model.h

struct SpaceModels {
  std::shared_ptr<PhyModel> Phy;
  std::shared_ptr<MacOcpModel> MacOcp;
  std::shared_ptr<DashOcpModel> DashOcp;
  std::shared_ptr<EfuseModel> Efuse;
  std::shared_ptr<EepromModel> Eeprom;      // null for EepromKind::None
  std::shared_ptr<SoftResetModel> SoftReset;
  std::shared_ptr<FirmwareSemaphore> Semaphore;
  // Wake-frame window entries (index 0-1023), when installed.
  std::shared_ptr<std::vector<uint32_t>> WakeupEntries;
  // The PHY's patch handshake and the MAC microcontroller's patch registers, with their
  // write logs (phy_patch_model.h).
  std::shared_ptr<PhyPatchModel> PhyPatch;
  std::shared_ptr<MacMcuModel> MacMcu;
  // The management firmware (mgmt_firmware_model.h), on a device whose configuration names
  // one (DeviceConfig::ManagementFirmware); null elsewhere.
  std::shared_ptr<MgmtFirmwareModel> MgmtFirmware;
};

// Plugs the models into a device. `trace` (the device's trace, may be null) receives the
// EEPROM and bit-banged PHY accesses, which no door carries.
SpaceModels InstallSpaceModels(Device& device, const SpaceModelOptions& options = {},
                               Trace* trace = nullptr);

}  // namespace qxe::sim
