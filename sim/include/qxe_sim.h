// The simulated controller: one PCI function with its configuration space, the 256-byte
// register window, the optional I/O range, the polled doors into the indirect register spaces,
// the data path (descriptor engines, interrupts, tally dump, the wire and its link partner),
// fault knobs and the access trace. sim/README.md describes the model and its gaps.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxe::sim {

// ---------------------------------------------------------------------------------------------
// Register window offsets the core itself gives a meaning to.
inline constexpr uint32_t kWindowSize = 256;
// Interrupt vectors: the main status and mask, and receive queues 1-3's own pairs.
inline constexpr unsigned kInterruptVectors = 4;

namespace win {
inline constexpr uint32_t IAAddress = 0x00;
inline constexpr uint32_t Multicast = 0x08;
inline constexpr uint32_t TallyDumpAddrLow = 0x10;
inline constexpr uint32_t TallyDumpAddrHigh = 0x14;
inline constexpr uint32_t TxDescAddrLow = 0x20;
inline constexpr uint32_t TxDescHpqAddrLow = 0x28;
inline constexpr uint32_t CommandReg = 0x37;
inline constexpr uint32_t TxPolling = 0x38;
inline constexpr uint32_t InterruptMask = 0x3C;
inline constexpr uint32_t InterruptStatus = 0x3E;
inline constexpr uint32_t Tcr = 0x40;
inline constexpr uint32_t ReceiveConfig = 0x44;
inline constexpr uint32_t InterruptTimer = 0x58;
inline constexpr uint32_t EepromCommand = 0x50;
inline constexpr uint32_t ChipConfig0 = 0x51;
inline constexpr uint32_t PhyAccess = 0x60;
inline constexpr uint32_t PciConfigData = 0x64;
inline constexpr uint32_t PciConfigCmd = 0x68;
inline constexpr uint32_t LinkStatus = 0x6C;
inline constexpr uint32_t ExtMacData = 0x70;
inline constexpr uint32_t ExtMacCmd = 0x74;
inline constexpr uint32_t EphyAccess = 0x80;
inline constexpr uint32_t RssInterruptMask0 = 0x84;
inline constexpr uint32_t RssInterruptMask1 = 0x85;
inline constexpr uint32_t RssInterruptStatus0 = 0x86;
inline constexpr uint32_t RssInterruptStatus1 = 0x87;
inline constexpr uint32_t RssTable = 0x90;
inline constexpr uint32_t RssInterruptMask2 = 0xC0;
inline constexpr uint32_t RssInterruptStatus2 = 0xC1;
inline constexpr uint32_t MacOcpAccess = 0xB0;
inline constexpr uint32_t DashOcpData = 0xB0;
inline constexpr uint32_t DashOcpCmd = 0xB4;
inline constexpr uint32_t PhyOcpAccess = 0xB8;
inline constexpr uint32_t MacStatusCtrl = 0xD3;
inline constexpr uint32_t DashCpuData = 0xD4;
inline constexpr uint32_t ReceiveSizeLimit = 0xDA;
inline constexpr uint32_t EfuseAccess = 0xDC;
inline constexpr uint32_t ControlWord = 0xE0;
inline constexpr uint32_t RxDescAddrLow = 0xE4;
inline constexpr uint32_t DashUsbData = 0xEC;
inline constexpr uint32_t CtrlRegEF = 0xEF;
inline constexpr uint32_t DashCpuCmd = 0xF0;
inline constexpr uint32_t F8Window = 0xF8;
inline constexpr uint32_t DashUsbCmd = 0xFC;
}  // namespace win

// The TCR bits the chip's version is decoded from; they never change.
inline constexpr uint32_t kTcrVersionBits = 0xFCF00000;
// The one meaningful offset of the I/O range.
inline constexpr uint32_t kPortEepromCommand = 0x50;
// EepromCommandReg bits 7-6 at 11b open the configuration-write unlock.
inline constexpr uint8_t kConfigUnlock = 0xC0;

// ---------------------------------------------------------------------------------------------
// Doors (command registers of the window that reach an indirect space) and the spaces.

enum class Door : uint8_t {
  Phy,        // PhyAccessReg 0x60, data in bits 0-15 of the same register
  PhyOcp,     // PhyOcpAccessReg 0xB8
  MacOcp,     // MacOcpAccessReg 0xB0, no handshake
  ExtMac,     // ExtMacCmdReg 0x74 / ExtMacDataReg 0x70
  PciConfig,  // PciConfigCmdReg 0x68 / PciConfigDataReg 0x64
  Ephy,       // EphyAccessReg 0x80
  F8Window,   // DashCtrlRegF8 0xF8 as a 32-bit word, write only
  DashOcp,    // DashOcpCmdReg 0xB4 / DashOcpDataReg 0xB0
  DashCpu,    // DashCpuCmdReg 0xF0 / DashCpuDataReg 0xD4
  DashUsb,    // DashUsbCmdReg 0xFC / DashUsbDataReg 0xEC
  Efuse,      // EfuseAccessReg 0xDC, command style by DeviceConfig::EfuseStyle
};
inline constexpr unsigned kDoorCount = 11;

constexpr uint32_t DoorBit(Door door) { return 1u << static_cast<unsigned>(door); }

// The newest chips: no management-firmware windows, so 0xB0 is the MAC OCP door.
inline constexpr uint32_t kDefaultDoors =
    DoorBit(Door::Phy) | DoorBit(Door::PhyOcp) | DoorBit(Door::MacOcp) | DoorBit(Door::ExtMac) |
    DoorBit(Door::PciConfig) | DoorBit(Door::Ephy) | DoorBit(Door::F8Window) |
    DoorBit(Door::Efuse);

enum class Space : uint8_t {
  Phy,        // PHY registers by page (register 31 selects the page)
  PhyOcp,     // the PHY's OCP space (16-bit registers at even byte addresses)
  MacOcp,     // the MAC's OCP space
  ExtMac,     // EXT_MAC space type 0
  MsixTable,  // EXT_MAC space type 1
  DashOcp,    // the firmware's OCP space: EXT_MAC space type 2 and the DASH_OCP door
  PciConfig,  // configuration of functions 0-7 as the chip sees it (function 0 is this device)
  Ephy,       // PCI Express PHY registers
  F8Window,   // the indexed write-only window behind 0xF8
  DashCpu,    // management CPU registers
  DashUsb,    // management USB block registers
  Efuse,      // the eFuse array
};
inline constexpr unsigned kSpaceCount = 12;

// One decoded door command, as an indirect space receives it.
struct IndirectAccess {
  Door Via = Door::Phy;
  bool Write = false;
  // PHY, EPHY: register number; F8 window: index; OCP spaces: byte address of the 16-bit word;
  // spaces with byte enables (EXT_MAC, PCI configuration, DASH): the dword-aligned byte address;
  // eFuse: byte address (style 1) or the even byte address of the 16-bit fuse word (2, 3).
  uint32_t Address = 0;
  // Lanes of the 32-bit datum that take part (bit n = byte n). Doors without byte enables pass
  // the lanes of their natural width: 0x3 for 16-bit data, 0x1 for eFuse style 1, 0xF else.
  uint8_t ByteEnables = 0xF;
  uint8_t SpaceType = 0;  // EXT_MAC space type (bits 16-19 of the command)
  uint8_t Function = 0;   // PCI configuration door: function number (bits 16-18)
  // Write data, lanes in place (bits 0-15 for 16-bit spaces; the 17-bit code word for eFuse
  // styles 2 and 3).
  uint32_t Data = 0;
};

// A register space behind a door. The core runs the channel protocol and calls Read or Write
// once, when the command completes.
class IndirectSpace {
 public:
  virtual ~IndirectSpace() = default;
  // Returns the datum the door delivers: a full dword for spaces with byte enables (the driver
  // picks its lanes), bits 0-15 for 16-bit spaces, bits 0-7 for eFuse style 1, the code word
  // for eFuse styles 2 and 3.
  virtual uint32_t Read(const IndirectAccess& access) = 0;
  virtual void Write(const IndirectAccess& access) = 0;
  // The trace token of this access (see sim/README.md), without the device suffix.
  virtual std::string TraceToken(const IndirectAccess& access) const = 0;
  // The function lost its PCI configuration (the lose-configuration knob, or a reset on the way
  // from D3hot to D0): the function was reset. Spaces the function's reset returns to their
  // power-on values (the MSI-X table, MAC OCP, EXT_MAC) reset here.
  virtual void ConfigLost() {}
};

// Plain backing store: a sparse array of 32-bit cells keyed by address (and the access's
// Function, which only the configuration door sets), written through the byte enables.
// Unwritten cells read `fill`. A space of the MAC (ResetsWithFunction) goes back to its power-on
// values when the function is reset: what Set gave each cell (the chip's own values), `fill`
// where it gave none; what came through the door is gone.
class PlainSpace : public IndirectSpace {
 public:
  explicit PlainSpace(std::string token, uint32_t fill = 0);
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;
  void ConfigLost() override;
  uint32_t Get(uint32_t address, uint8_t selector = 0) const;
  void Set(uint32_t address, uint32_t value, uint8_t selector = 0);
  void SetResetsWithFunction(bool on) { resetsWithFunction_ = on; }

 private:
  static uint64_t Key(uint32_t address, uint8_t selector);
  std::string token_;
  uint32_t fill_;
  bool resetsWithFunction_ = false;
  std::map<uint64_t, uint32_t> cells_;
  std::map<uint64_t, uint32_t> powerOn_;  // what Set gave
};

// PHY registers with pages: register 31 holds the page and selects the bank of registers 0-30.
class PhySpace : public IndirectSpace {
 public:
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;  // "PHY.<page>"
  uint16_t Page() const;
  uint16_t Get(uint16_t page, uint8_t reg) const;
  void Set(uint16_t page, uint8_t reg, uint16_t value);

 private:
  PlainSpace store_{"PHY"};
  uint16_t page_ = 0;
};

// The MSI-X table: `entries` entries of four dwords (address low, address high, data, vector
// control). Power-on state: zero, every entry masked. Addresses past the table read 0 and
// ignore writes.
class MsixTableSpace : public IndirectSpace {
 public:
  explicit MsixTableSpace(uint16_t entries);
  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;
  void ConfigLost() override;
  uint16_t Entries() const { return static_cast<uint16_t>(words_.size() / 4); }
  uint32_t Get(uint16_t entry, unsigned word) const;
  void Set(uint16_t entry, unsigned word, uint32_t value);

 private:
  std::vector<uint32_t> words_;
};

// ---------------------------------------------------------------------------------------------
// Configuration of one device. A plain aggregate: a chip personality fills it.

struct RegValue {
  uint32_t Offset = 0;
  uint8_t Bytes = 1;  // 1, 2 or 4, little-endian
  uint32_t Value = 0;
};

struct RegMask {
  uint32_t Offset = 0;
  uint8_t Bytes = 1;
  uint32_t Writable = 0;         // bits a write changes
  uint32_t WriteOneToClear = 0;  // bits a written 1 clears
};

struct ByteRange {
  uint32_t First = 0;
  uint32_t Count = 0;
};

// How a receive descriptor reports the checksum results (sim/README.md, receive descriptors).
enum class RxChecksumLayout : uint8_t {
  Legacy,    // older chips: status bits 1-2 are one field (01 TCP, 10 UDP, 11 other IPv4)
  Standard,  // TCP/UDP in status bits 1-2, IPv4/IPv6 in the info word, failures in word 0
  InfoBits,  // as Standard, but the failure bits sit in info bits 9-11
};

struct DeviceConfig {
  // PCI identity.
  uint16_t VendorId = 0x1D2F;
  uint16_t DeviceId = 0xC5A8;
  uint16_t SubVendorId = 0x1D2F;
  uint16_t SubSystemId = 0x0001;
  uint8_t RevisionId = 0x01;
  uint32_t ClassCode = 0x020000;  // Ethernet controller
  bool PciExpress = true;
  // The internal PHY has 1000BASE-T (fast-Ethernet parts have a 10/100 PHY).
  bool GigabitPhy = true;
  // The internal PHY reports its power state (powered down, starting, ready) in PHY OCP 0xA420
  // bits 0-2 (sim/spaces/README.md, PHY).
  bool PhyReportsState = true;

  // Resources as the platform firmware assigned them (configured at construction).
  bool HasIoPorts = true;
  uint32_t IoBase = 0xE000;
  uint32_t IoLength = 256;
  uint64_t MmioBase = 0xF7C00000;     // the 256-byte window
  uint64_t MsixBarBase = 0xF7C04000;  // PCI Express with MSI-X: the table BAR at 0x20
  uint32_t InterruptLine = 11;  // configuration byte 0x3C
  uint32_t InterruptVector = 11;
  uint16_t Command = 0x0007;  // I/O, memory and bus-master enable

  // TCR at 0x40; its version bits identify the chip. The default reads as the newest part.
  uint32_t Tcr = 0x54100000;

  // The factory station address (sim/README.md, the station address): in the ID registers
  // 0x00-0x05 from power-on, at EXT_MAC 0xE0 (bytes 0-3) and 0xE4 (bytes 4-5) on the chips
  // that keep a copy there, and in the EEPROM image the space models build. Unset: the
  // maker's own, one per chip version and board (FactoryStationAddress). A test gives zeros,
  // all ones or a group address here for a board with an invalid one.
  std::optional<std::array<uint8_t, 6>> StationAddress;
  uint8_t BoardNumber = 0;              // the platform numbers its adapters' boards
  bool StationAddressInExtMac = true;
  // The EEPROM image: the address from this word on (2 or 7; each word holds two address
  // bytes, the lower-addressed in bits 0-7), and whether a two-wire part on this chip stores
  // every word byte-swapped.
  uint8_t EepromAddressWord = 2;
  bool TwoWireEepromByteSwapped = false;

  // Which doors exist (DoorBit mask). 0xB0 is either the MAC OCP door or the DASH_OCP data
  // register, so Door::MacOcp and Door::DashOcp exclude each other.
  uint32_t Doors = kDefaultDoors;
  uint8_t EfuseStyle = 3;           // 1, 2 or 3: the eFuse command format
  uint32_t DoorLatencyUs = 2;       // every polled door; the MAC OCP door completes at once
  bool ExtMacWriteNeedsUnlock = false;  // EXT_MAC writes are dropped unless 0x50 bits 7-6 = 11b

  // Power management capability.
  uint16_t PmCapabilities = 0xC803;  // PMC: PME from D0, D3hot and D3cold; version 3
  bool PmNoSoftReset = true;         // D3hot -> D0 keeps the configuration

  // Message interrupts.
  bool HasMsi = true;
  uint8_t MsiMultipleMessageLog2 = 0;
  bool Msi64Bit = true;
  bool MsiPerVectorMask = false;
  bool HasMsix = true;
  uint16_t MsixTableSize = 4;

  // PCI Express capability (PciExpress only).
  uint32_t PcieDeviceCap = 0x00008FC1;
  uint32_t PcieLinkCap = 0x00077C11;  // x1, 2.5 GT/s, L0s and L1, clock power management
  uint16_t PcieLinkControl = 0x0000;  // as left by the platform firmware
  uint32_t PcieDeviceCap2 = 0x00040800;  // LTR and OBFF supported
  // The root port above the device (PciExpress only): a PCI-to-PCI bridge on bus 0 whose
  // secondary bus is the device's, with a PCI Express capability at 0x40 and its Link Control
  // at 0x50 as the platform firmware left it.
  bool RootPort = true;
  uint16_t RootPortLinkControl = 0x0000;

  // Window registers at power-on (after TCR), extra register masks, and the bytes that take
  // writes only under the configuration-write unlock of EepromCommandReg.
  std::vector<RegValue> Registers;
  std::vector<RegMask> RegisterMasks;
  std::vector<ByteRange> UnlockRequired = {{0x00, 6}, {0x51, 6}};

  // Configuration bytes: power-on values (kept when the configuration is lost; may set
  // read-only bits), values written by enumeration (lost with the configuration), and masks
  // for bytes the core does not model (default: read-only).
  std::vector<RegValue> ConfigPowerOn;
  std::vector<RegValue> ConfigSetup;
  std::vector<RegMask> ConfigMasks;

  // Data path shape. With 2 or more receive queues the per-queue interrupt registers exist
  // (mask 0x84 and write-one-to-clear status 0x86-0x87; with 4 also 0xC0 and 0xC1).
  uint8_t RssQueues = 4;             // receive queues: 1, 2 or 4
  bool InterleavedRxRing = true;     // offers the 32-byte interleaved receive descriptors
  bool OldTxDescriptor = false;      // transmit offload bits in the older layout
  RxChecksumLayout RxChecksum = RxChecksumLayout::Standard;
  bool MulticastHashReversed = true; // 0x08-0x0F hold the 64-bit hash bytes in reverse order
  bool TxAutoPad = true;             // the MAC pads frames shorter than 60 bytes itself
  // The segmentation engine pads each segment it builds shorter than 60 bytes, whatever
  // TxAutoPad says (what the real chips without it do here is not known: a test may clear it).
  bool TxSegmentPad = true;
  // The transmit engine starts fetching this long after a doorbell (never inside the write).
  uint32_t TxFetchLatencyUs = 1;
  // Older chips: a poll sends what was handed over when it began and then stops; a doorbell
  // that arrives while it runs is lost (the driver re-kicks from its interrupt routine).
  bool TxPollOnce = false;

  // Wake logic (sim/README.md, wake): the wake-frame register layout (0 none, 1-9), the
  // wake-packet capture (0 none, 1 in EXT_MAC registers, 2 in MAC OCP memory) and the MAC OCP
  // address the second kind's frame offset counts from.
  uint8_t WakeFrameStyle = 9;
  // Where magic-packet wake is switched on: 1 window 0x54 bit 5, 2 EXT_MAC 0xDC bit 16 (0 none).
  uint8_t MagicPacketStyle = 2;
  uint8_t WakeCaptureStyle = 2;
  uint16_t WakeCaptureOcpBase = 0x18;
  // The link-change wake's switch settings (0 none; 2-4 the generation's, sim/README.md wake).
  uint8_t LinkWakeStyle = 4;

  // The out-of-band management firmware the chip carries from power-on: the ChipType of its
  // layout (51-57), 0 for none. The space models install its model (sim/spaces, management
  // firmware) with the enabled bit set, so the driver finds it as it does on hardware.
  int ManagementFirmware = 0;
};

// The maker's station address for a chip version and board: 02-51-58 (a locally administered
// block), TCR bits 24-31, TCR bits 20-23 in the high nibble, the board number.
std::array<uint8_t, 6> FactoryStationAddress(uint32_t tcr, uint8_t board);
// The address a device of this configuration holds: StationAddress, or the factory's.
std::array<uint8_t, 6> StationAddressOf(const DeviceConfig& config);

// ---------------------------------------------------------------------------------------------
// The write log beside the access trace: every write, per device and space, in order, between
// named marks (sim/README.md, the write log).

enum class LogSpace : uint8_t {
  Mmio,       // the register window, door registers excluded
  Door,       // writes to the command or data register of a door the device has
  Port, Cfg,  // the I/O range; configuration through the bus
  Phy, PhyOcp, MacOcp, ExtMac, MsixTable, DashOcp, PciConfig, Ephy, F8Window, DashCpu, DashUsb,
  Efuse, Eeprom,
  Other,      // tokens of other models (the wake-frame window)
  Any,        // (a query only) every space
};
// The space of a trace token ("PHY.0a43", "OCP.MAC", "CFG.F1", ...).
LogSpace LogSpaceOf(std::string_view token);

struct LoggedWrite {
  unsigned Device = 0;
  LogSpace Space = LogSpace::Mmio;
  std::string Token;          // the trace token without the device suffix
  unsigned WidthBits = 0;
  uint32_t Address = 0;
  uint32_t Value = 0;
  uint64_t TimeUs = 0;
  std::string Context;        // what the context callback said at the write ("" without one)
  std::string Text() const;   // "W<width> <address> <value>" as in the trace
  std::string Line() const;   // "<token> " + Text()
};

// ---------------------------------------------------------------------------------------------
// The access trace. One line per access:
//   <time_us> <space> <R|W><width> <address> <value>
// and <time_us> EVT <text> for events. Tokens of devices after the first carry "@N".

class Trace {
 public:
  using LineSink = std::function<void(std::string_view line)>;  // line without newline

  Trace();  // no sink: lines are formatted nowhere
  explicit Trace(FILE* file);  // not owned
  explicit Trace(const std::string& path);  // created (truncated) and owned
  explicit Trace(LineSink sink);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  bool Ok() const;  // false when a path could not be opened
  unsigned Attach();  // a new device's index: 0, 1, ...

  // `doorRegister`: a window write that reaches a door's command or data register.
  void Access(uint64_t timeUs, unsigned device, std::string_view space, bool write,
              unsigned widthBits, uint32_t address, uint32_t value, bool doorRegister = false);
  void Event(uint64_t timeUs, unsigned device, std::string_view text);

  // The write log. Off until the first Mark; from then on every write access is kept. A mark
  // names the current end of the log (marking a name again moves it). The queries return the
  // writes of one device and space after `mark` (up to `to`, or now), in order; an unknown
  // mark throws std::invalid_argument.
  void Mark(const std::string& name);
  std::vector<LoggedWrite> WritesSince(std::string_view mark, LogSpace space,
                                       unsigned device = 0) const;
  std::vector<LoggedWrite> WritesBetween(std::string_view mark, std::string_view to,
                                         LogSpace space, unsigned device = 0) const;
  // Called at every logged write (outside the trace's lock); its answer is the write's Context,
  // for example the locks the host's processor holds.
  void SetWriteContext(std::function<std::string()> context);
  void ClearWriteLog();  // entries and marks; the log is off again

  static std::string FormatAccess(uint64_t timeUs, unsigned device, std::string_view space,
                                  bool write, unsigned widthBits, uint32_t address,
                                  uint32_t value);
  static std::string FormatEvent(uint64_t timeUs, unsigned device, std::string_view text);

 private:
  void Emit(const std::string& line);
  size_t MarkAt(std::string_view name) const;
  std::vector<LoggedWrite> Collect(size_t begin, size_t end, LogSpace space,
                                   unsigned device) const;
  void Record(uint64_t timeUs, unsigned device, std::string_view space, unsigned widthBits,
              uint32_t address, uint32_t value, bool doorRegister);
  mutable std::mutex mutex_;
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool failed_ = false;
  LineSink sink_;
  unsigned devices_ = 0;
  bool logging_ = false;
  std::vector<LoggedWrite> log_;
  std::map<std::string, size_t, std::less<>> marks_;
  std::function<std::string()> context_;
};

// ---------------------------------------------------------------------------------------------
// The data path's outside world: host memory reached by DMA, the interrupt sink, the link.

// Host memory as the controller reaches it by bus-master DMA, implemented by the platform over
// its shared memory and scatter-gather mappings. A false result is a DMA fault: the address
// range is not (or no longer) mapped for the device.
class DmaMemory {
 public:
  virtual ~DmaMemory() = default;
  virtual bool Read(uint64_t address, void* destination, size_t length) = 0;
  virtual bool Write(uint64_t address, const void* source, size_t length) = 0;
};

struct DmaFault {
  uint64_t Address = 0;
  size_t Length = 0;
  bool Write = false;
  std::string What;  // what the engine was doing ("tx descriptor NPQ slot 3", ...)
};

// A door command the chip cannot carry out as written (sim/README.md, doors): an EXT_MAC
// command outside the three spaces or their 16-bit addresses, or with byte enables no accessor
// writes. Nothing is accessed.
struct DoorFault {
  Door Via = Door::ExtMac;
  uint32_t Command = 0;
  std::string Why;
};

// How the function signals interrupts, as its configuration space selects: MSI-X when its
// enable bit is set, else MSI when enabled, else the line.
enum class InterruptMode : uint8_t { Line, Msi, Msix };

// Link state as the MAC sees it; LinkStatusReg (0x6C) shows it: bit 0 full duplex, bit 1 link
// up, bits 2/3/4 10/100/1000 Mbit/s, bit 5 receive pause, bit 6 transmit pause, bit 7 signal.
struct LinkState {
  bool Up = false;
  uint16_t SpeedMbps = 0;  // 10, 100 or 1000 while up
  bool FullDuplex = false;
  bool RxPause = false;
  bool TxPause = false;
  bool Signal = false;     // a live partner is on the cable
  bool Loopback = false;   // PHY loopback: off the wire (down), what the MAC sends comes back
};
uint8_t LinkStatusByte(const LinkState& state);

// What the far end of the cable offers. A PHY model negotiates against it; without one the
// link comes up at the best mode offered.
struct LinkAbilities {
  bool AutoNegotiation = true;
  bool Half10 = true, Full10 = true;
  bool Half100 = true, Full100 = true;
  bool Half1000 = true, Full1000 = true;
  bool Pause = true;
  bool AsymmetricPause = false;
  // Without auto-negotiation the partner runs this fixed mode (parallel detection).
  uint16_t ForcedSpeedMbps = 100;
  bool ForcedFullDuplex = false;
};

// A frame on the wire: destination address to the last payload byte, without the FCS.
struct WireFrame {
  std::vector<uint8_t> Data;
  bool BadFcs = false;  // the frame check sequence that goes with it is wrong
};

// What the partner saw and did.
struct PartnerCounters {
  uint64_t Received = 0;       // frames the device put on the wire
  uint64_t ReceivedBytes = 0;
  uint64_t Runts = 0;          // shorter than 60 bytes
  uint64_t Oversize = 0;       // longer than the partner's maximum frame
  uint64_t Sent = 0;           // frames handed to the device
  uint64_t SendDropped = 0;    // not sent: the link was down
  uint64_t LoopedBack = 0;
};

// What the data path did, for tests and the host's summary.
struct DataPathCounters {
  uint64_t TxPolls = 0;             // doorbells acted on
  uint64_t TxFrames = 0;            // frames the MAC sent (after segmentation)
  uint64_t TxBytes = 0;
  uint64_t TxDescriptors = 0;       // descriptors given back to the driver
  uint64_t TxErrors = 0;            // descriptor chains or large sends that made no frame
  uint64_t TxChecksumSkipped = 0;   // offload requests the frame's headers did not allow
  uint64_t TxChecksumOffloaded = 0; // frames whose checksums the MAC filled
  uint64_t TxLargeSends = 0;        // large sends the MAC cut into segments
  uint64_t TxSegments = 0;          // the frames those large sends made
  uint64_t TxNoLink = 0;            // frames lost because the link was down
  uint64_t RxFrames = 0;            // frames written to host memory
  uint64_t RxBytes = 0;
  uint64_t RxFiltered = 0;          // refused by the accept bits or the address filters
  uint64_t RxNoDescriptor = 0;      // receive overflow: no descriptor owned by the chip
  uint64_t RxErrors = 0;            // bad FCS, runts, over the size limit
  uint64_t RxMissed = 0;            // receiver off, device not in D0, no bus mastering
  uint64_t RxStalled = 0;           // taken off the wire while the receive engine was stalled
  uint64_t TallyDumps = 0;
  uint64_t DmaFaults = 0;
  uint64_t Interrupts = 0;          // line assertions and messages sent
};

// A transmit descriptor as the engine read it for a frame it took (sent or dropped), in the
// order it took them: what the driver handed over, seen from the chip's side.
struct TakenTxDescriptor {
  bool Hpq = false;      // the high-priority queue
  uint32_t Slot = 0;
  uint32_t Cmd = 0;      // DescCmdStatus (ownership still set)
  uint32_t Vlan = 0;     // DescVlanInfo
  uint64_t Buffer = 0;
};

// A wake of a sleeping device.
struct WakeEvent {
  // As the chip reports it in EXT_MAC 0x52A: bit 0 magic packet, bit 1 another packet, bit 6
  // link change, bits 8-13 the matching wake-frame slot (a pattern wake has no low bit).
  uint16_t Info = 0;
  int Slot = -1;                 // the matching wake-frame slot, -1 for other wakes
  std::vector<uint8_t> Frame;    // the frame that woke the device, without its FCS
  uint64_t TimeUs = 0;
};

// One slot of the wake-frame registers as the wake logic reads them.
struct WakeFrameSlot {
  std::vector<uint8_t> Mask;     // bit i of byte i / 8: frame byte i counts (8 or 16 bytes)
  uint16_t Crc = 0;
  bool Active = false;           // the slot takes part: a mask bit set and not marked free
};

// ---------------------------------------------------------------------------------------------
// Register hooks: models of chip blocks (software reset, EEPROM pins, wake-frame registers)
// attach to a byte range of the window without changing the core.

class Device;
class LinkPartner;
struct DataPath;

class RegisterHook {
 public:
  virtual ~RegisterHook() = default;
  // A read overlapping the hook's range; `value` holds what the core read (after the masks);
  // change it to supply the hardware's answer.
  virtual void OnRead(Device& device, uint32_t offset, unsigned bytes, uint32_t& value) {
    (void)device, (void)offset, (void)bytes, (void)value;
  }
  // A write overlapping the hook's range, after the core stored it. `previous` is the access's
  // bytes before the write; PeekReg shows what was stored.
  virtual void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t written,
                       uint32_t previous) {
    (void)device, (void)offset, (void)bytes, (void)written, (void)previous;
  }
};

// ---------------------------------------------------------------------------------------------

class Device {
 public:
  // `clockUs` is the host's virtual clock (read, never written; may be null for time 0);
  // `trace` may be null, else it outlives the device. Throws std::invalid_argument for a
  // contradictory configuration.
  Device(const DeviceConfig& config, const uint64_t* clockUs, Trace* trace);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceConfig& Config() const;
  unsigned Index() const;  // the device's number in the trace
  uint64_t Now() const;

  // PCI configuration space through the bus. Offsets past CfgSpaceSize read all ones and
  // ignore writes. `bytes` is 1, 2 or 4.
  uint32_t CfgSpaceSize() const;  // 256 (PCI) or 4096 (PCI Express)
  uint32_t CfgRead(uint32_t offset, unsigned bytes);
  void CfgWrite(uint32_t offset, unsigned bytes, uint32_t value);
  // What the PCI bus driver writes at each start of the device: the base addresses and the
  // interrupt line it assigned, and the command register's decode and bus-master enables (ORed
  // in). Nothing changes for a function that kept them; one whose configuration was lost gets
  // them back as at enumeration (EVT `resources assigned`).
  void AssignResources();
  uint8_t PmCapOffset() const;    // 0 when absent
  uint8_t MsiCapOffset() const;
  uint8_t MsixCapOffset() const;
  uint8_t PcieCapOffset() const;
  // The upstream root port's configuration space (256 bytes; only Link Control at 0x50 takes
  // writes), and its Link Control as the link sees it. HasRootPort: PciExpress and RootPort.
  bool HasRootPort() const;
  uint32_t RootPortCfgRead(uint32_t offset, unsigned bytes);
  void RootPortCfgWrite(uint32_t offset, unsigned bytes, uint32_t value);
  uint16_t RootPortLinkControl() const;
  void SetRootPortLinkControl(uint16_t value);  // the platform changes it behind the driver
  void SetRootPortBus(uint8_t bus);  // the device's bus: the bridge's secondary and subordinate
  // Raw bytes of the root port's configuration (read-only ones included), for a bridge of
  // another shape: a longer capability list, a list that loops.
  void PokeRootPortCfg(uint32_t offset, unsigned bytes, uint32_t value);
  uint8_t PowerState() const;     // PMCSR bits 0-1
  uint32_t IoBarBase() const;     // current BAR values (0 after a loss)
  uint64_t MmioBarBase() const;

  // The register window and the I/O range (offset from the I/O BAR base; only
  // EepromCommandReg at +0x50 answers, everything else reads 0).
  uint32_t MmioRead(uint32_t offset, unsigned bytes);
  void MmioWrite(uint32_t offset, unsigned bytes, uint32_t value);
  uint32_t PortRead(uint32_t offset, unsigned bytes);
  void PortWrite(uint32_t offset, unsigned bytes, uint32_t value);

  // The host calls this whenever its clock moved: due door completions and scheduled model
  // work run, in time order.
  void Advance();
  // The driver issued a memory barrier: its stores so far are visible, and a running
  // descriptor engine may read them now, before any doorbell.
  void DriverBarrier();

  // Fault knobs.
  void SetGone(bool gone);  // every read answers all ones, writes are dropped
  bool IsGone() const;
  void LoseConfig();  // the configuration goes back to its power-on values
  void SetDoorNeverCompletes(Door door, bool never);
  void SetDoorLatency(Door door, uint32_t latencyUs);
  uint32_t DoorLatency(Door door) const;
  bool HasDoor(Door door) const;
  bool DoorBusy(Door door) const;  // a command is waiting for completion
  // A command that cannot be carried out writes an EVT line, completes without reaching a
  // space (a read delivers all ones) and calls the sink; the host turns it into a test failure.
  void SetDoorFaultSink(std::function<void(const DoorFault&)> sink);
  // A rule of the hardware that the driver broke and that only a block model sees (the
  // management firmware's window entered while the firmware holds it): the model reports it
  // here, which writes an EVT line and calls the sink; the host turns it into a test failure.
  void ProtocolFault(std::string_view what);
  void SetProtocolFaultSink(std::function<void(const std::string&)> sink);

  // Extension points.
  void AddRegisterHook(uint32_t first, uint32_t last, std::shared_ptr<RegisterHook> hook);
  void RemoveRegisterHook(const RegisterHook* hook);
  // Runs `hook` at every driver barrier (DriverBarrier), after the data path's read-ahead, in
  // the order added: a block that works beside the processor sees the driver's stores there.
  void AddBarrierHook(std::function<void()> hook);
  void SetSpace(Space space, std::shared_ptr<IndirectSpace> model);
  IndirectSpace* GetSpace(Space space) const;
  // The model itself, shared: for a model that wraps the one it replaces.
  std::shared_ptr<IndirectSpace> SpaceModel(Space space) const;
  // Runs `work` when the clock reaches `atUs` (at once on the next Advance when already
  // past). Returns an id for CancelScheduled.
  uint64_t Schedule(uint64_t atUs, std::function<void()> work);
  bool CancelScheduled(uint64_t id);
  // Due time of the earliest scheduled work (door completions, the engines, frames from the
  // partner), UINT64_MAX when none: the host steps its clock there.
  uint64_t NextEventTime() const;
  void Event(std::string_view text);  // an EVT trace line

  // Raw state for models and tests: no masks, hooks, knobs or trace.
  uint32_t PeekReg(uint32_t offset, unsigned bytes) const;
  void PokeReg(uint32_t offset, unsigned bytes, uint32_t value);
  uint32_t PeekCfg(uint32_t offset, unsigned bytes) const;
  void PokeCfg(uint32_t offset, unsigned bytes, uint32_t value);

  // This function's configuration as the chip-side configuration door reaches it: a dword
  // read, and a write through byte enables with the same masks and effects as the bus.
  uint32_t ChipCfgRead(uint32_t offset);
  void ChipCfgWrite(uint32_t offset, uint8_t byteEnables, uint32_t value);

  // --- Data path (sim/README.md: the data path) ---
  // Host memory for descriptor fetch, frame data, write-back and the tally dump; not owned,
  // may be null (then every DMA faults). A fault writes an EVT line, counts in
  // Counters().DmaFaults and calls the fault sink; the host turns it into a test failure.
  void SetDmaMemory(DmaMemory* memory);
  void SetDmaFaultSink(std::function<void(const DmaFault&)> sink);
  // Called under the device's lock from inside the access, clock step or wire event that
  // raised the interrupt: the host notes it and runs the service routine at its own delivery
  // point. Line form: called with 0 each time the line goes from idle to asserted (level: the
  // host re-checks LineAsserted()). Message forms: called with the message number each time a
  // vector's (status & mask) goes from 0 to non-zero; vector 0 is the main status, vectors
  // 1-3 the receive queues' status registers, each sent as message v when that many messages
  // are enabled, else message 0; a masked message is held until unmasked.
  void SetInterruptSink(std::function<void(unsigned message)> sink);
  InterruptMode CurrentInterruptMode() const;
  bool LineAsserted() const;
  bool VectorPending(unsigned vector) const;  // (status & mask) != 0
  // The sources the vector's mask register enables (0 for a vector the chip lacks), each able
  // to raise the interrupt on its own; and whether the function can signal at all (present and
  // in D0: outside D0 it drops register writes and raises nothing).
  uint16_t VectorMask(unsigned vector) const;
  bool CanSignalInterrupts() const;
  // Where the function's engines may reach host memory by DMA on their own now, with no further
  // doorbell or command of the driver: each active receive queue's ring while the receiver is
  // on and accepts some frames (a frame from the wire fetches its next descriptor), a transmit
  // queue's ring while the transmitter works on a request of it, the tally block while a dump
  // is under way. Empty for a function that makes no DMA (removed, outside D0, bus mastering
  // off).
  struct DmaReach {
    uint64_t Address = 0;
    std::string What;  // "receive ring of queue 0", ...
  };
  std::vector<DmaReach> DmaReachable() const;

  // The wire: the partner at the far end, and the MAC's link state. A PHY model takes over the
  // link by setting a controller: it is called whenever the partner is plugged, unplugged or
  // changes its abilities, reads Partner().Abilities() and reports the outcome of its
  // negotiation with SetLinkState. Without a controller the link follows the cable at once.
  LinkPartner& Partner();
  void SetLinkController(std::function<void()> onPartnerChange);
  void SetLinkState(const LinkState& state);
  LinkState CurrentLinkState() const;

  // Data-path knobs.
  void SetTransmitHeld(bool held);          // stuck transmit: doorbells are held, not served
  // A transmitter that ignores being switched off (CommandReg bit 2 cleared): it keeps its
  // requests (the poll bits stay set), its place in the rings and what it read of them, and
  // goes on sending, until the chip's software reset; releasing the knob stops it then.
  void SetTransmitStopIgnored(bool ignored);
  void SetReceiveOverflow(bool on);         // arriving frames find no descriptor
  // A stalled receive engine: arriving frames (the MAC's own loopback too) never reach a
  // descriptor, and no reset of the chip frees it; only the knob does.
  void SetReceiveStalled(bool stalled);
  // A receive FIFO that does not drain: MacStatusCtrlReg bit 5 reads 0.
  void SetReceiveFifoBusy(bool busy);
  // A stop request (CommandReg bit 7) that is not acknowledged: the bit stays set.
  void SetStopRequestHeld(bool held);
  void SetTallyDumpNeverCompletes(bool never);
  void OverrideNextRxLength(uint16_t length);  // the next receive write-back reports this length
  // The next frame's (last) write-back: these word 0 bits (14 TCP, 15 UDP checksum failed) and
  // status bits set, those status bits cleared, whatever the frame was: hostile status for the
  // driver (error bits on a good frame, a first fragment without its last).
  void OverrideNextRxBits(uint16_t word0Set, uint16_t statusSet, uint16_t statusClear);
  // Transmit events the model does not produce (a half-duplex wire, a starved FIFO): added to
  // the tally counters, which wrap in their widths.
  void CountTxEvents(uint32_t oneCollision, uint32_t moreCollisions, uint16_t maxCollisions,
                     uint16_t underruns);
  void RaiseInterruptStatus(uint16_t bits);    // events the data path does not model (bit 8 ...)
  void RaiseQueueInterruptStatus(unsigned queue, uint8_t bits);  // queues 1-3
  DataPathCounters Counters() const;
  // Every descriptor of every frame the transmit engine took, in order, while the partner keeps
  // frames (LinkPartner::SetKeepFrames); cleared by ClearTakenTxDescriptors.
  std::vector<TakenTxDescriptor> TakenTxDescriptors() const;
  void ClearTakenTxDescriptors();

  // --- Wake (sim/README.md: wake) ---
  // The sleeping switch, driven by the power-state model: while armed, a frame from the partner
  // is not received but matched against the wake frames; a match wakes the device.
  void SetWakeArmed(bool armed);
  bool Sleeping() const;
  // Ends the sleep for any wake source (other models call it for a magic packet or a link
  // change): the capture registers take the frame when capture is on, the sink is called. A
  // link change while asleep wakes the device by itself when its link wake is switched on.
  void Wake(uint16_t info, const std::vector<uint8_t>& frame);
  void SetWakeSink(std::function<void(const WakeEvent&)> sink);
  bool LastWake(WakeEvent* event) const;   // false before the first wake
  // The wake frames of the configured layout as the registers hold them now.
  std::vector<WakeFrameSlot> WakeFrames();
  // The captured frame as the driver reads it back (without its FCS); empty when none.
  std::vector<uint8_t> CapturedWakePacket();

  // --- Other blocks of the chip (sim/README.md: the firmware mailbox) ---
  // Bus-master transfers made by another block (the management firmware): the data path's
  // memory, conditions (bus mastering, D0) and fault reporting. False when it faulted.
  bool BlockDmaRead(uint64_t address, void* destination, size_t length, const std::string& what);
  bool BlockDmaWrite(uint64_t address, const void* source, size_t length, const std::string& what);

  struct Impl;

 private:
  friend class LinkPartner;
  std::unique_ptr<Impl> impl_;
};

// The far end of the cable (Device::Partner()). It counts and keeps what the device sends,
// can loop it back, and sends frames of its own, well-formed or not.
class LinkPartner {
 public:
  // The cable. Plugging brings a live partner with these abilities; the link then comes up as
  // the PHY model (or, without one, the best common mode) decides.
  void Plug(const LinkAbilities& abilities = LinkAbilities{});
  void Unplug();
  // A link that returns after a delay: unplugged now, plugged again with the same abilities
  // once `downUs` have passed (unless the cable was handled meanwhile).
  void UnplugFor(uint64_t downUs);
  // Plugs a partner offering exactly one mode, so the link comes up at it.
  void LinkUp(uint16_t speedMbps, bool fullDuplex);
  bool Plugged() const;
  LinkAbilities Abilities() const;

  // Frames from the device.
  void SetLoopback(bool on);           // every frame received goes straight back
  void SetKeepFrames(bool keep);       // keep copies (default); counting goes on regardless
  void SetMaxFrameSize(size_t bytes);  // longer frames count as oversize (default 1518)
  std::vector<WireFrame> Frames() const;
  void ClearFrames();
  // Writes every frame from the device to a capture file (libpcap format, Ethernet, the
  // device's clock as time stamps) until called with an empty path. False when the file cannot
  // be written.
  bool CaptureTo(const std::string& path);
  PartnerCounters Counters() const;

  // Frames to the device. Send delivers now and returns false when the link is down; SendAt
  // delivers when the clock reaches the time; SendEvery spaces a stream `intervalUs` apart
  // starting at `firstUs` (a chosen rate).
  bool Send(const WireFrame& frame);
  void SendAt(uint64_t atUs, WireFrame frame);
  void SendEvery(uint64_t firstUs, uint64_t intervalUs, std::vector<WireFrame> frames);

 private:
  friend struct DataPath;  // the device's data path makes it
  explicit LinkPartner(Device& device) : device_(device) {}
  Device& device_;
};

}  // namespace qxe::sim
