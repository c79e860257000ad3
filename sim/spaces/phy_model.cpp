// The PHY: clause-22 registers by page and the same registers as the PHY's OCP space.
#include <algorithm>
#include <cstdio>

#include "qxe_spaces.h"

namespace qxe::sim {

namespace {

// Register 31 is answered from page_ on whatever page is current, so the register methods test for
// it before they build a key.
constexpr uint8_t kPageSelect = 31;
constexpr uint32_t kStandardBase = 0xA400;  // page 0 register r at 0xA400 + 2r
constexpr uint32_t kOcpTag = 0x01000000;
constexpr uint32_t kBankTag = 0x02000000;

// Standard registers of page 0.
constexpr uint8_t kControl = 0, kStatus = 1, kId1 = 2, kId2 = 3, kAdvertise = 4,
                  kPartner = 5, kExpansion = 6, kGigaControl = 9, kGigaStatus = 10,
                  kExtStatus = 15;
constexpr uint16_t kControlReset = 0x8000;
constexpr uint16_t kControlPowerDown = 0x0800;
constexpr uint16_t kStateMask = 0x0007;
constexpr uint16_t kNotAnswering = 0xFFFF;
constexpr uint16_t kControlRestartAn = 0x0200;
constexpr uint16_t kStatusLink = 0x0004;
// PHY RAM pairs: page 5 registers 5/6; page 0xA43 registers 19/20 at OCP 0xA436/0xA438.
constexpr uint8_t kRamAddress5 = 5, kRamData5 = 6;
constexpr uint32_t kRamAddressA43 = 0xA436, kRamDataA43 = 0xA438;
constexpr uint16_t kStatusAnComplete = 0x0020;

bool ReadOnlyStandard(uint8_t reg) {
  return reg == kStatus || reg == kId1 || reg == kId2 || reg == kPartner || reg == kExpansion ||
         reg == kGigaStatus || reg == kExtStatus;
}

// The standard register an OCP address holds, or -1.
int StandardRegister(uint32_t address) {
  // Thirty-two bytes hold the sixteen registers 0-15. HookedRegister spans twice that, since hooks
  // also see registers 16-31 of page 0.
  if (address >= kStandardBase && address < kStandardBase + 32 && (address & 1) == 0) {
    const int reg = static_cast<int>((address - kStandardBase) / 2);
    return reg < 16 ? reg : -1;
  }
  return -1;
}

}  // namespace

PhyModel::PhyModel() : PhyModel(Identity{}) {}

PhyModel::PhyModel(const Identity& identity) : identity_(identity) {
  ResetStandard();
}

// Maps a register to its cell so that aliases share storage. Page 0 lies at 0xA400 + 2r; registers
// 16 and up of other pages give page * 16 + (reg - 16) * 2. Page 0xA43 register 19 is thus 0xA430
// + 6 = 0xA436, and page 0xA40 register 16 is the same cell as page 0 register 0.
uint32_t PhyModel::Key(uint16_t page, uint8_t reg) {
  if (page == 0) {
    return OcpKey(kStandardBase + 2u * reg);
  }
  if (reg >= 16) {
    return OcpKey((page * 16u + (reg - 16u) * 2u) & 0xFFFF);
  }
  // Registers 0-15 of a page other than 0 have no OCP address. The page reaches bit 23 at most, so
  // this key stays below the tag bits and cannot equal an OCP key.
  return kBankTag | static_cast<uint32_t>(page) << 8 | reg;
}

// Dropping bit 0 makes an odd address share the word of the even one below it.
uint32_t PhyModel::OcpKey(uint32_t address) { return kOcpTag | (address & 0xFFFE); }

uint16_t PhyModel::Load(uint32_t key) const {
  auto it = cells_.find(key);
  return it == cells_.end() ? 0 : it->second;
}

void PhyModel::Store(uint32_t key, uint16_t value) { cells_[key] = value; }

// Stores straight into the cells, past the read-only check and the hooks. The link bits come from
// link_, so a reset while the link is up shows it up at once. Cells not set here keep their
// values.
void PhyModel::ResetStandard() {
  const bool giga = identity_.Gigabit;
  auto set = [this](uint8_t reg, uint16_t value) { Store(Key(0, reg), value); };
  set(kControl, giga ? 0x1140 : 0x3100);
  set(kStatus, static_cast<uint16_t>((giga ? 0x7949 : 0x7849) |
                                     (link_ ? kStatusLink | kStatusAnComplete : 0)));
  set(kId1, identity_.Id1);
  set(kId2, identity_.Id2);
  set(kAdvertise, 0x01E1);
  set(kPartner, link_ ? 0xC5E1 : 0);
  set(kExpansion, link_ ? 0x0007 : 0x0004);
  set(kGigaControl, giga ? 0x0300 : 0);
  set(kGigaStatus, link_ && giga ? 0x3C00 : 0);
  set(kExtStatus, giga ? 0x3000 : 0);
}

// Updates each register that depends on the link; the values must match those of ResetStandard, or
// a reset would change what the link looks like. A gigabit status of 0x7949 becomes 0x796D with
// the link up.
void PhyModel::SetLink(bool up) {
  // Only the change from up to down latches a loss; repeating SetLink(false) does not latch
  // another.
  if (link_ && !up) {
    LatchLinkLoss();
  }
  link_ = up;
  const uint16_t status = Load(Key(0, kStatus));
  Store(Key(0, kStatus), static_cast<uint16_t>(up ? status | kStatusLink | kStatusAnComplete
                                                  : status & ~(kStatusLink | kStatusAnComplete)));
  Store(Key(0, kPartner), up ? 0xC5E1 : 0);
  Store(Key(0, kExpansion), up ? 0x0007 : 0x0004);
  Store(Key(0, kGigaStatus), up && identity_.Gigabit ? 0x3C00 : 0);
}

// Gives the page 0 register number 0-31 of an address in 0xA400-0xA43F, else -1. The RAM pair
// 0xA436/0xA438 falls inside as registers 27 and 28.
int PhyModel::HookedRegister(uint32_t address) {
  address &= 0xFFFE;
  return address >= kStandardBase && address < kStandardBase + 64
             ? static_cast<int>((address - kStandardBase) / 2)
             : -1;
}

// Unlike a write of the reset bit, this does not call ResetStarted. TrackPower is still needed,
// because the reset value of the control register has the power-down bit clear and may end a
// power-down.
void PhyModel::ResetStandardRegisters() {
  ++resets_;
  ResetStandard();
  TrackPower();
}

// Without a clock no silence can be timed, so the PHY answers at all times.
bool PhyModel::Answering() { return !clock_ || Now() >= silentUntil_; }

void PhyModel::ResetStarted() {
  if (clock_ && timing_.UnreachableUs != 0) {
    // The later end wins, so a new reset cannot shorten a silence already running.
    silentUntil_ = std::max(silentUntil_, Now() + timing_.UnreachableUs);
  }
}

// Compares the power-down bit with the last state seen and acts only on a change, so rewriting the
// control register with the same bit does not restart the start-up time.
void PhyModel::TrackPower() {
  const bool down = (Load(Key(0, kControl)) & kControlPowerDown) != 0;
  if (down == poweredDown_) {
    return;
  }
  poweredDown_ = down;
  if (!down && identity_.ReportsState && clock_) {
    // The PHY starts up: its management interface answers again only after a while, and its
    // state machine reaches the ready state later still.
    readyAt_ = Now() + timing_.StateReadyUs;
    if (timing_.UnreachableUs != 0) {
      silentUntil_ = std::max(silentUntil_, Now() + timing_.UnreachableUs);
    }
  }
}

uint16_t PhyModel::State() {
  // Set can change the control register without calling TrackPower; such a change is caught here,
  // and the start-up time then counts from this read.
  TrackPower();
  if (poweredDown_) {
    return kStateDown;
  }
  return !clock_ || Now() >= readyAt_ ? kStateReady : kStateStarting;
}

// The patch-control registers of page 0xB82 (registers 16-23, OCP 0xB820-0xB82E) are reached
// by the SRAM window as well: the download sets its patch mode (with the request bit the
// register holds) and its closing bit there, and reads and clears them through the page.
static bool SramReachesRegister(uint16_t page, uint16_t address) {
  return page == PhyModel::kRamPageA43 && address >= 0xB820 && address <= 0xB82F;
}

// Reads a RAM word, or the PHY register behind it where the window overlaps one. A word not yet
// written reads 0.
uint16_t PhyModel::Ram(uint16_t page, uint16_t address) const {
  if (SramReachesRegister(page, address)) {
    return Load(OcpKey(address));
  }
  auto it = ram_.find(static_cast<uint32_t>(page) << 16 | address);
  return it == ram_.end() ? 0 : it->second;
}

void PhyModel::SetRam(uint16_t page, uint16_t address, uint16_t value) {
  if (SramReachesRegister(page, address)) {
    Store(OcpKey(address), value);
    return;
  }
  ram_[static_cast<uint32_t>(page) << 16 | address] = value;
}

// What an access of the clause-22 register reg at the current page reaches.
PhyModel::Access PhyModel::DescribeRegister(uint8_t reg, uint16_t value) const {
  Access a;
  a.Via = via_;
  a.Page = page_;
  a.Register = reg;
  a.Value = value;
  a.Ocp = kNoOcp;
  if (reg == kPageSelect) {
    return a;
  }
  if (page_ == kRamPage5 && reg == kRamData5) {
    a.Ram = true, a.RamPage = kRamPage5, a.RamAddress = ramAddress5_;
    return a;
  }
  const uint32_t key = Key(page_, reg);
  if (key & kOcpTag) {
    a.Ocp = key & 0xFFFF;
    // Page 0 register 28 has the same OCP address, 0xA438, but is an ordinary register when
    // reached through page 0.
    if (page_ != 0 && a.Ocp == kRamDataA43) {
      a.Ram = true, a.RamPage = kRamPageA43, a.RamAddress = ramAddressA43_;
    }
  }
  return a;
}

PhyModel::Access PhyModel::DescribeOcp(uint32_t address, uint16_t value) const {
  Access a;
  a.Via = via_;
  a.Page = kNoPage;
  a.Register = kNoRegister;
  a.Ocp = address & 0xFFFE;
  a.Value = value;
  if (a.Ocp == kRamDataA43) {
    a.Ram = true, a.RamPage = kRamPageA43, a.RamAddress = ramAddressA43_;
  }
  return a;
}

uint16_t PhyModel::ReadRegister(uint8_t reg) {
  reg &= 0x1F;
  // The page select register answers even during the silence. The early return below skips the
  // hooks, the observer and the link latch, so a latched loss is still there for the first read
  // that is answered.
  if (reg != kPageSelect && !Answering()) {
    const uint32_t key = Key(page_, reg);
    if ((key & kOcpTag) && HookedRegister(key & 0xFFFF) >= 0) {
      return kNotAnswering;   // the standard block, whichever page reaches it
    }
  }
  uint16_t value;
  if (reg == kPageSelect) {
    value = page_;
  } else if (page_ == kRamPage5 && reg == kRamData5) {
    value = Ram(kRamPage5, ramAddress5_);
  } else {
    const uint32_t key = Key(page_, reg);
    // Page 0 passes false: its registers 27 and 28 share addresses with the RAM pair but must not
    // act as its ports.
    value = (key & kOcpTag) ? OcpReadAs(key & 0xFFFF, page_ != 0) : Load(key);
  }
  if (observer_ != nullptr) {
    // The observer gets the value by reference and can replace what the caller reads; the Access
    // keeps the value from before that.
    observer_->OnRead(DescribeRegister(reg, value), value);
  }
  return value;
}

void PhyModel::WriteRegister(uint8_t reg, uint16_t value) {
  reg &= 0x1F;
  // Described before the write takes effect, because the write may change the page or move the RAM
  // address on, and the observer must see the ones that were used.
  const Access seen = DescribeRegister(reg, value);
  if (reg == kPageSelect) {
    page_ = value;
  } else if (page_ == kRamPage5 && reg == kRamData5) {
    SetRam(kRamPage5, ramAddress5_, value);
    // The UC RAM counts bytes: each data write moves on to the next word.
    ramAddress5_ = static_cast<uint16_t>(ramAddress5_ + 2);
  } else {
    // The address is also stored in the register's cell below. Data writes advance ramAddress5_
    // but not the cell, so register 5 reads back the address last written.
    if (page_ == kRamPage5 && reg == kRamAddress5) {
      ramAddress5_ = value;
    }
    const uint32_t key = Key(page_, reg);
    if (key & kOcpTag) {
      OcpWriteAs(key & 0xFFFF, value, page_ != 0);
    } else {
      Store(key, value);
    }
  }
  if (observer_ != nullptr) {
    observer_->OnWrite(seen);
  }
}

uint16_t PhyModel::OcpRead(uint32_t address) {
  if (HookedRegister(address) >= 0 && !Answering()) {
    return kNotAnswering;
  }
  // A direct OCP address has no page, so 0xA436 and 0xA438 act as the RAM pair here.
  uint16_t value = OcpReadAs(address, true);
  if (observer_ != nullptr) {
    observer_->OnRead(DescribeOcp(address, value), value);
  }
  return value;
}

void PhyModel::OcpWrite(uint32_t address, uint16_t value) {
  const Access seen = DescribeOcp(address, value);
  OcpWriteAs(address, value, true);
  if (observer_ != nullptr) {
    observer_->OnWrite(seen);
  }
}

// Layers the answer: the stored cell, then the hooks, then the latched link loss, then the live
// state bits. The cell itself is not changed by a read.
uint16_t PhyModel::OcpReadAs(uint32_t address, bool ramPair) {
  // Reading leaves the RAM address where it is, unlike writing, so a second read returns the same
  // word.
  if (ramPair && (address & 0xFFFE) == kRamDataA43) {
    return Ram(kRamPageA43, ramAddressA43_);
  }
  uint16_t value = Load(OcpKey(address));
  const int hooked = HookedRegister(address);
  if (hooks_ != nullptr && hooked >= 0) {
    hooks_->OnRead(static_cast<uint8_t>(hooked), value);
  }
  // Applied after the hooks, so a loss shows even in a status value they supply. If the link is
  // back and the cell holds 0x796D, the first read gives 0x7969 and the next 0x796D.
  if (hooked == kStatus && linkLatchedDown_) {
    value = static_cast<uint16_t>(value & ~kStatusLink);  // the loss, reported once
    linkLatchedDown_ = false;
  }
  if (identity_.ReportsState && (address & 0xFFFE) == kStateWord) {
    value = static_cast<uint16_t>((value & ~kStateMask) | State());
  }
  return value;
}

void PhyModel::OcpWriteAs(uint32_t address, uint16_t value, bool ramPair) {
  if (ramPair && (address & 0xFFFE) == kRamDataA43) {
    SetRam(kRamPageA43, ramAddressA43_, value);
    // The code port streams into the patch code memory (phy_patch_model.h) and stays put.
    if (ramAddressA43_ != kSramCodePort) {
      ramAddressA43_ = static_cast<uint16_t>(ramAddressA43_ + 2);
    }
    return;
  }
  // Falls through on purpose: the address is taken for the port, and the write still reaches the
  // hooks and the cell.
  if (ramPair && (address & 0xFFFE) == kRamAddressA43) {
    ramAddressA43_ = value;
  }
  const int hooked = HookedRegister(address);
  // A hook that returns true has dealt with the write, so nothing is stored here. It may have
  // changed the control register, hence the power check.
  if (hooks_ != nullptr && hooked >= 0 && hooks_->OnWrite(static_cast<uint8_t>(hooked), value)) {
    if (hooked == kControl) {
      TrackPower();
    }
    return;
  }
  const int standard = StandardRegister(address & 0xFFFE);
  if (standard < 0) {
    Store(OcpKey(address), value);
    return;
  }
  const uint8_t reg = static_cast<uint8_t>(standard);
  if (ReadOnlyStandard(reg)) {
    return;
  }
  if (reg == kControl) {
    // The other bits written together with the reset bit are dropped.
    if (value & kControlReset) {
      // The reset returns the standard registers to their power-on values and clears itself.
      ++resets_;
      ResetStandard();
      ResetStarted();
      TrackPower();
      return;
    }
    // A write of 0x1340 is therefore stored as 0x1140.
    value = static_cast<uint16_t>(value & ~kControlRestartAn);  // self-clearing
  }
  Store(OcpKey(address), value);
  if (reg == kControl) {
    TrackPower();
  }
}

// Get and Set reach the cells directly: no hooks, observer, silence, read-only check or RAM ports.
// Set on a RAM address register does not move the port.
uint16_t PhyModel::Get(uint16_t page, uint8_t reg) const {
  return reg == kPageSelect ? page_ : Load(Key(page, reg));
}

void PhyModel::Set(uint16_t page, uint8_t reg, uint16_t value) {
  if (reg == kPageSelect) {
    page_ = value;
  } else {
    Store(Key(page, reg), value);
  }
}

uint32_t PhyModel::Read(const IndirectAccess& access) {
  // The path is what the observer finds in Access.Via, so it must be set before the register call.
  via_ = Path::Clause22;
  const uint16_t value = ReadRegister(static_cast<uint8_t>(access.Address));
  via_ = Path::Other;
  return value;
}

void PhyModel::Write(const IndirectAccess& access) {
  via_ = Path::Clause22;
  WriteRegister(static_cast<uint8_t>(access.Address), static_cast<uint16_t>(access.Data));
  via_ = Path::Other;
}

std::string PhyModel::TraceToken(const IndirectAccess&) const {
  char token[16];
  std::snprintf(token, sizeof token, "PHY.%04x", static_cast<unsigned>(page_));
  return token;
}

uint32_t PhyOcpSpace::Read(const IndirectAccess& access) {
  phy_->SetPath(PhyModel::Path::Ocp);
  const uint16_t value = phy_->OcpRead(access.Address);
  phy_->SetPath(PhyModel::Path::Other);
  return value;
}

void PhyOcpSpace::Write(const IndirectAccess& access) {
  phy_->SetPath(PhyModel::Path::Ocp);
  phy_->OcpWrite(access.Address, static_cast<uint16_t>(access.Data));
  phy_->SetPath(PhyModel::Path::Other);
}

std::string PhyOcpSpace::TraceToken(const IndirectAccess&) const { return "OCP.PHY"; }

}  // namespace qxe::sim

namespace qxe::sim {

namespace {
constexpr uint32_t kDashPhyDoor = 0x60;
constexpr uint32_t kDoorFlag = 0x80000000;
}  // namespace

DashOcpModel::DashOcpModel(std::shared_ptr<PhyModel> phy, Trace* trace, Device* device)
    : phy_(std::move(phy)), trace_(trace), device_(device) {}

uint32_t DashOcpModel::Read(const IndirectAccess& access) {
  return access.Address == kDashPhyDoor ? phyDoor_ : store_.Read(access);
}

void DashOcpModel::Write(const IndirectAccess& access) {
  // Only a full 32-bit write starts a PHY access; a partial one goes to the plain store.
  if (access.Address != kDashPhyDoor || access.ByteEnables != 0xF) {
    store_.Write(access);
    return;
  }
  // The mirrored PHY door: register in bits 16-23, data in 0-15, bit 31 write / data ready.
  const uint32_t command = access.Data;
  const uint8_t reg = static_cast<uint8_t>((command >> 16) & 0x1F);
  char space[16];
  // The page is named before the access, since a write of register 31 changes it.
  std::snprintf(space, sizeof space, "PHY.%04x", static_cast<unsigned>(phy_->Page()));
  const bool write = (command & kDoorFlag) != 0;
  uint16_t value;
  if (write) {
    value = static_cast<uint16_t>(command);
    phy_->WriteRegister(reg, value);
    phyDoor_ = command & ~kDoorFlag;
  } else {
    value = phy_->ReadRegister(reg);
    // The access completes within this write, so the next read of the door finds the flag already
    // turned. Command 0x00010000 reads register 1; with 0x796D there the door then holds
    // 0x8001796D. A write command leaves the flag clear instead.
    phyDoor_ = (command & 0xFFFF0000) | kDoorFlag | value;
  }
  if (trace_ != nullptr && device_ != nullptr) {
    trace_->Access(device_->Now(), device_->Index(), space, write, 16, reg, value);
  }
}

std::string DashOcpModel::TraceToken(const IndirectAccess&) const { return "DASH.OCP"; }

}  // namespace qxe::sim
