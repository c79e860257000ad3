// The management firmware's control side (mgmt_firmware_model.h).
#include "mgmt_firmware_model.h"

#include <algorithm>
#include <cstdio>

namespace qxe::sim {
namespace {

constexpr uint32_t kDoorbell = 0x30;
constexpr uint32_t kCode = 0x180;          // type 2 code byte
constexpr uint32_t kRunning = 0x124;       // type 2: bit 0 while the firmware sees the driver
constexpr uint32_t kEnabled2 = 0x128;      // type 2: bit 0 firmware enabled
constexpr uint32_t kRequest = 0x2C20;
constexpr uint32_t kCommand = 0xE8;        // type 1 command byte, EXT_MAC type 0
constexpr uint32_t kRingToFw = 0xF9;
constexpr uint32_t kFwIntStatus = 0xFB;
constexpr uint32_t kI2c = 0xD2;
constexpr uint32_t kSharedMacWord = 0x5F0; // EXT_MAC type 0, taken under the OOB semaphore

unsigned FirstLane(uint8_t enables) {
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (enables & (1u << lane)) return lane;
  }
  return 0;
}

unsigned LaneCount(uint8_t enables) {
  unsigned n = 0;
  for (unsigned lane = 0; lane < 4; ++lane) n += (enables >> lane) & 1;
  return n;
}

MgmtFirmwareModel::FwWrite Logged(char where, const IndirectAccess& a) {
  const unsigned lane = FirstLane(a.ByteEnables);
  const unsigned width = LaneCount(a.ByteEnables);
  const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  return {where, a.Address + lane, width, (a.Data >> (8 * lane)) & mask};
}

uint32_t StoredByte(IndirectSpace& space, uint32_t address) {
  IndirectAccess a;
  a.Address = address & ~3u;
  a.ByteEnables = 0xF;
  return (space.Read(a) >> (8 * (address & 3))) & 0xFF;
}

void StoreByte(IndirectSpace& space, uint32_t address, uint8_t value) {
  IndirectAccess a;
  a.Write = true;
  a.Address = address & ~3u;
  a.ByteEnables = static_cast<uint8_t>(1u << (address & 3));
  a.Data = static_cast<uint32_t>(value) << (8 * (address & 3));
  space.Write(a);
}

}  // namespace

MgmtFirmwareOptions MgmtFirmwareOptions::ForChip(int chip) {
  MgmtFirmwareOptions o;
  if (chip >= 55 && chip <= 57) {
    o.DashType = 2;
    o.OwnFlag = 0x114, o.PeerFlag = 0x110, o.Turn = 0x11C;
  } else if (chip >= 51 && chip <= 53) {
    o.DashType = 1;
    o.StatusWord = 0x10;
  } else {
    o.DashType = 1;
    o.StatusWord = 0xB8;
    o.OwnFlag = 0x07, o.PeerFlag = 0x06;
  }
  return o;
}

// The EXT_MAC type-0 space with the command byte's writes logged.
class ExtMacTap : public IndirectSpace {
 public:
  ExtMacTap(MgmtFirmwareModel* fw, std::shared_ptr<IndirectSpace> inner)
      : fw_(fw), inner_(std::move(inner)) {}
  uint32_t Read(const IndirectAccess& a) override { return inner_->Read(a); }
  void Write(const IndirectAccess& a) override {
    // The word the firmware shares with the MAC set-up of the second generation.
    if (a.SpaceType == 0 && a.Address == (kSharedMacWord & ~3u) && (a.ByteEnables & 0x3)) {
      fw_->CheckWindowAccess("EXT_MAC write 0x5f0");
    }
    inner_->Write(a);
    // The command byte is the first generation's; the second has another register there.
    const bool command = fw_->options_.DashType != 2 && a.Address == (kCommand & ~3u) &&
                         (a.ByteEnables & 1u << (kCommand & 3));
    if (command) {
      fw_->writes_.push_back(Logged('E', a));
      fw_->freshCode_ = true;
    }
  }
  std::string TraceToken(const IndirectAccess& a) const override { return inner_->TraceToken(a); }
  void ConfigLost() override { inner_->ConfigLost(); }

 private:
  MgmtFirmwareModel* fw_;
  std::shared_ptr<IndirectSpace> inner_;
};

class MgmtFirmwareModel::WindowHook : public RegisterHook {
 public:
  explicit WindowHook(MgmtFirmwareModel* fw) : fw_(fw) {}
  void OnRead(Device& device, uint32_t offset, unsigned bytes, uint32_t& value) override {
    if (kFwIntStatus < offset || kFwIntStatus >= offset + bytes) return;
    ++fw_->statusReads_;
    if (fw_->options_.DashType != 2) return;
    if (fw_->dead_ || !fw_->ringStopped_ || fw_->idleAfter_ == kNever) return;
    if (++fw_->idleReads_ < fw_->idleAfter_) return;
    const uint32_t shift = 8 * (kFwIntStatus - offset);
    device.PokeReg(kFwIntStatus, 1, device.PeekReg(kFwIntStatus, 1) | 0x20);
    value |= 0x20u << shift;
  }
  void OnWrite(Device& device, uint32_t offset, unsigned bytes, uint32_t written,
               uint32_t previous) override {
    for (unsigned k = 0; k < bytes; ++k) {
      const uint32_t reg = offset + k;
      const uint8_t now = static_cast<uint8_t>(written >> (8 * k));
      const uint8_t before = static_cast<uint8_t>(previous >> (8 * k));
      if (reg == kI2c) {
        // Only the driver-running bit concerns the firmware; the pins are the EEPROM's.
        if ((now ^ before) & 0x80) fw_->writes_.push_back({'R', reg, 1, now});
        continue;
      }
      if (reg < 0xF8 || reg > 0xFB) continue;
      fw_->writes_.push_back({'R', reg, 1, now});
      if (reg == kRingToFw) {
        fw_->ringStopped_ = (now & 1) == 0;
        fw_->idleReads_ = 0;
      }
      if (reg == kFwIntStatus && fw_->options_.DashType == 2) {
        // Each event bit is latched until a 1 is written to it; a 0 leaves it standing, so a
        // write of the whole byte read earlier also clears events the driver never looked at.
        device.PokeReg(kFwIntStatus, 1, before & ~now);
        // The idle acknowledge: the bit goes until the firmware idles again.
        if (now & 0x20) fw_->idleReads_ = 0;
      }
    }
  }

 private:
  MgmtFirmwareModel* fw_;
};

MgmtFirmwareModel::MgmtFirmwareModel(Device& device, const MgmtFirmwareOptions& options,
                                     std::shared_ptr<IndirectSpace> dashOcp,
                                     std::shared_ptr<IndirectSpace> extMac)
    : device_(device), options_(options), dash_(std::move(dashOcp)), ext_(std::move(extMac)) {
  if (options_.Enabled) {
    if (options_.DashType == 2) {
      StoreByte(*dash_, kEnabled2, 1);
    } else {
      StoreByte(*dash_, options_.StatusWord + 1,
                static_cast<uint8_t>(StoredByte(*dash_, options_.StatusWord + 1) | 0x80));
    }
  }
}

void MgmtFirmwareModel::SetPeerBusy(uint32_t peerReads, uint32_t turnReads) {
  peerBusy_ = peerReads;
  turnBusy_ = turnReads;
}

void MgmtFirmwareModel::HoldSemaphoreFor(uint64_t us) {
  holdUs_ = us;
  wanting_ = true;
  inside_ = false;
  StepSemaphore();
}

bool MgmtFirmwareModel::HoldsWindow() {
  StepSemaphore();
  return inside_;
}

void MgmtFirmwareModel::GiveTurnToDriver() { StoreByte(*dash_, options_.Turn, 0); }

// Lazily, at each access: the firmware's own steps happen between the driver's, and only an
// access can see them.
void MgmtFirmwareModel::StepSemaphore() {
  const uint64_t now = device_.Now();
  if (wanting_ && !inside_ && StoredByte(*dash_, options_.OwnFlag) == 0) {
    inside_ = true;
    enteredAt_ = now;
    faultReported_ = false;
    device_.Event("firmware holds the OOB semaphore's window");
  }
  if (inside_ && holdUs_ != kHoldForever && now - enteredAt_ >= holdUs_) {
    inside_ = false;
    wanting_ = false;
    StoreByte(*dash_, options_.Turn, 0);
    device_.Event("firmware releases the OOB semaphore's window");
  }
}

bool MgmtFirmwareModel::SemaphoreDword(uint32_t address) const {
  for (uint32_t byte : {options_.OwnFlag, options_.PeerFlag, options_.Turn}) {
    if ((byte & ~3u) == (address & ~3u)) return true;
  }
  return false;
}

// Both parties in the window: the driver's flag is up (it holds the semaphore, as it thinks)
// and it reaches what the semaphore guards while the firmware is in. Once the firmware has held
// the window past a healthy firmware's longest hold, the driver's bounded wait may have ended
// and it goes on as owner: that is no fault of the driver's.
void MgmtFirmwareModel::CheckWindowAccess(const std::string& what) {
  StepSemaphore();
  if (!inside_ || faultReported_ || StoredByte(*dash_, options_.OwnFlag) == 0) return;
  const uint64_t held = device_.Now() - enteredAt_;
  if (held >= kHealthyHoldUs) return;
  faultReported_ = true;
  device_.ProtocolFault(what + " while the firmware holds the OOB semaphore's window (" + std::to_string(held) +
                        " us into its hold)");
}

void MgmtFirmwareModel::SetDead() {
  dead_ = true;
  answerAfter_ = kNever;
  idleAfter_ = kNever;
  peerBusy_ = kNever;
  turnBusy_ = 0;
}

void MgmtFirmwareModel::PostRequest(uint8_t character) {
  IndirectAccess a;
  a.Write = true;
  a.Address = kRequest;
  a.Data = character;
  dash_->Write(a);
  device_.RaiseInterruptStatus(0x8000);
}

uint32_t MgmtFirmwareModel::Reads(uint32_t address) const {
  auto it = reads_.find(address);
  return it == reads_.end() ? 0 : it->second;
}

uint32_t MgmtFirmwareModel::Byte(uint32_t address) const { return StoredByte(*dash_, address); }

std::string MgmtFirmwareModel::Describe(const MgmtFirmwareModel::FwWrite& w) {
  char text[48];
  std::snprintf(text, sizeof text, "%c W%u 0x%x 0x%x", w.Where, w.Width, w.Address, w.Value);
  return text;
}

// The firmware's side of a read of one byte: the semaphore peer, and the handshake answer
// showing from the scripted poll read on (stored, so that it stays).
uint8_t MgmtFirmwareModel::AnswerByte(uint32_t address, uint8_t stored) {
  if (address == options_.PeerFlag) {
    if (inside_) return 1;
    if (wanting_) {
      // It withdraws while the driver is in or trying with the turn its own.
      const bool driverFirst = StoredByte(*dash_, options_.OwnFlag) != 0 && StoredByte(*dash_, options_.Turn) == 0;
      return driverFirst ? 0 : 1;
    }
    if (peerBusy_ == 0) return 0;
    if (peerBusy_ != kNever && --peerBusy_ == 0) StoreByte(*dash_, options_.Turn, 0);
    return 1;
  }
  if (address == options_.Turn) {
    if (turnBusy_ == 0) return stored;
    if (turnBusy_ != kNever && --turnBusy_ == 0) StoreByte(*dash_, options_.Turn, 0);
    return 1;
  }
  const uint32_t answerByte = options_.DashType == 2 ? kRunning : options_.StatusWord + 1;
  if (address != answerByte) return stored;
  if (dead_ || answerAfter_ == kNever || ++pollReads_ < answerAfter_) return stored;
  uint8_t value = stored;
  if (options_.DashType == 2) {
    value = static_cast<uint8_t>(driverSeen_ ? (value | 1) : (value & ~1));
  } else {
    value = static_cast<uint8_t>(driverSeen_ ? (value | 0x08) : (value & ~0x08));
    if (ackPending_) value |= 0x40;
  }
  ackPending_ = false;
  StoreByte(*dash_, address, value);
  return value;
}

uint32_t MgmtFirmwareModel::Read(const IndirectAccess& access) {
  WindowAccess(access);
  uint32_t value = dash_->Read(access);
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (!(access.ByteEnables & (1u << lane))) continue;
    const uint32_t address = access.Address + lane;
    ++reads_[address];
    const uint8_t answered = AnswerByte(address, static_cast<uint8_t>(value >> (8 * lane)));
    value = (value & ~(0xFFu << (8 * lane))) | static_cast<uint32_t>(answered) << (8 * lane);
  }
  return value;
}

void MgmtFirmwareModel::Write(const IndirectAccess& access) {
  WindowAccess(access);
  dash_->Write(access);
  writes_.push_back(Logged('O', access));
  if (access.Address == kCode && (access.ByteEnables & 1)) freshCode_ = true;
  const bool bell = access.Address == kDoorbell && (access.ByteEnables & 1) && (access.Data & 1);
  if (bell) Doorbell();
}

// A DASH_OCP access: the semaphore's own bytes (and the rest of their dwords, which a byte
// write on the first window reads and writes whole) are how the parties meet, the rest is the
// window.
void MgmtFirmwareModel::WindowAccess(const IndirectAccess& access) {
  StepSemaphore();
  if (SemaphoreDword(access.Address)) return;
  char what[64];
  std::snprintf(what, sizeof what, "DASH_OCP %s 0x%x", access.Write ? "write" : "read",
                access.Address + FirstLane(access.ByteEnables));
  CheckWindowAccess(what);
}

uint32_t MgmtFirmwareModel::Starts() const {
  return static_cast<uint32_t>(std::count(commands_.begin(), commands_.end(), 5u));
}

uint32_t MgmtFirmwareModel::Stops() const {
  return static_cast<uint32_t>(std::count(commands_.begin(), commands_.end(), 6u));
}

void MgmtFirmwareModel::Doorbell() {
  ++doorbells_;
  const uint32_t code = options_.DashType == 2 ? StoredByte(*dash_, kCode) : StoredByte(*ext_, kCommand);
  // What reached the firmware's mailbox of codes, whether or not it is alive to answer.
  if (freshCode_) commands_.push_back(code);
  freshCode_ = false;
  if (dead_) return;
  if (code == 5) driverSeen_ = true;
  if (code == 6) driverSeen_ = false;
  ackPending_ = options_.DashType != 2;
  pollReads_ = 0;
}

std::string MgmtFirmwareModel::TraceToken(const IndirectAccess& access) const {
  return dash_->TraceToken(access);
}

std::shared_ptr<MgmtFirmwareModel> InstallMgmtFirmware(Device& device,
                                                       const MgmtFirmwareOptions& options) {
  auto ext = device.SpaceModel(Space::ExtMac);
  auto fw = std::make_shared<MgmtFirmwareModel>(device, options, device.SpaceModel(Space::DashOcp), ext);
  device.SetSpace(Space::DashOcp, fw);
  device.SetSpace(Space::ExtMac, std::make_shared<ExtMacTap>(fw.get(), ext));
  fw->hook_ = std::make_shared<MgmtFirmwareModel::WindowHook>(fw.get());
  device.AddRegisterHook(kI2c, kI2c, fw->hook_);
  device.AddRegisterHook(0xF8, 0xFB, fw->hook_);
  return fw;
}

}  // namespace qxe::sim
