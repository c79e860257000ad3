// The management firmware's control side, seen from the bus: the driver-state handshake of both
// interface generations, the acknowledge bit, the OOB semaphore peer with its turn, the idle
// bit, the stop/reset/resume request characters and a dead-firmware mode. It wraps the DASH_OCP
// space (and the EXT_MAC type-0 space, for the command byte) and hooks the window registers
// 0xD2 and 0xF8-0xFB. Everything written to them is kept, in order, in one log.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qxe_sim.h"

namespace qxe::sim {

struct MgmtFirmwareOptions {
  int DashType = 1;              // 1: status word and EXT_MAC command byte; 2: code at 0x180
  uint32_t StatusWord = 0x10;    // type 1: DASH_OCP word of the status bits
  uint32_t OwnFlag = 0x17;       // the driver's semaphore flag, the firmware's flag, the turn
  uint32_t PeerFlag = 0x16;
  uint32_t Turn = 0x9C;
  bool Enabled = true;           // type 1 status bit 15 / type 2 byte 0x128 bit 0
  // The layout of a DASH-group chip (ChipType 51-57); other chips get the defaults.
  static MgmtFirmwareOptions ForChip(int chipType);
};

class MgmtFirmwareModel : public IndirectSpace {
 public:
  static constexpr uint32_t kNever = std::numeric_limits<uint32_t>::max();

  // One write the firmware saw. Where: 'O' DASH_OCP, 'E' EXT_MAC type 0, 'R' window register.
  // Address is the first enabled byte, Width the number of enabled bytes, Value those bytes.
  struct FwWrite {
    char Where;
    uint32_t Address;
    unsigned Width;
    uint32_t Value;
    bool operator==(const FwWrite&) const = default;
  };

  MgmtFirmwareModel(Device& device, const MgmtFirmwareOptions& options,
                    std::shared_ptr<IndirectSpace> dashOcp, std::shared_ptr<IndirectSpace> extMac);

  uint32_t Read(const IndirectAccess& access) override;
  void Write(const IndirectAccess& access) override;
  std::string TraceToken(const IndirectAccess& access) const override;

  // Knobs. The handshake answer (type 1 bits 11 and 14, type 2 byte 0x124 bit 0) shows from the
  // n-th poll read after the doorbell (default 1: the first); kNever: never.
  void SetAnswerAfterReads(uint32_t n) { answerAfter_ = n; }
  // The peer flag reads set for the next n reads, the turn byte 1 for the next m reads
  // (kNever: for ever); each time a count runs out the firmware hands the turn to the driver
  // (stores 0). Otherwise the turn reads as stored: the driver's release leaves it at 1.
  void SetPeerBusy(uint32_t peerReads, uint32_t turnReads);
  // The firmware takes the OOB semaphore's window as Dekker's algorithm lets it: its flag goes
  // up now, and it goes in once the driver's own flag is down (while the driver is in, or
  // trying with the turn its own, the firmware waits; it withdraws its flag while the driver
  // has the turn). It holds the window `us` microseconds from going in (kHoldForever: for
  // ever), then lets go: its flag down and the turn handed to the driver. A driver access of
  // the window (a DASH_OCP byte outside the semaphore's dwords) while it holds it, in its first
  // kHealthyHoldUs, is a protocol fault: a firmware may take that long, and the driver must
  // wait it out.
  static constexpr uint64_t kHoldForever = std::numeric_limits<uint64_t>::max();
  static constexpr uint64_t kHealthyHoldUs = 10000;
  void HoldSemaphoreFor(uint64_t us);
  bool HoldsWindow();                 // the firmware is in the window now
  // The firmware has been in and out of the window: the turn byte is the driver's (0).
  void GiveTurnToDriver();
  // Type 2 idle bit (0xFB bit 5) from the n-th read after the driver stops the ring towards
  // the firmware (0xF9 bit 0 cleared); kNever: never.
  void SetIdleAfterReads(uint32_t n) { idleAfter_ = n; }
  // Dead firmware: no answer, no idle, the peer flag held for ever (the turn stays the driver's).
  void SetDead();
  // Type 2: posts a request character in 0x2C20 and raises interrupt status bit 15.
  void PostRequest(uint8_t character);

  const std::vector<MgmtFirmwareModel::FwWrite>& Writes() const { return writes_; }
  void ClearLog() { writes_.clear(); reads_.clear(); }
  // Reads of the byte (a DASH_OCP read counts for every byte it enables).
  uint32_t Reads(uint32_t address) const;
  uint32_t Byte(uint32_t address) const;   // as stored, without the firmware's answers
  bool DriverSeen() const { return driverSeen_; }   // the last handshake code was "starts"
  uint32_t Doorbells() const { return doorbells_; }
  // The codes the firmware took, in order: one per doorbell that follows a write of the code
  // (type 1: the EXT_MAC command byte; type 2: DASH_OCP 0x180). A doorbell without a fresh
  // code (the acknowledge handshake) adds nothing. Kept across ClearLog.
  const std::vector<uint32_t>& Commands() const { return commands_; }
  // Commands 5 (the driver starts) and 6 (it stops) so far.
  uint32_t Starts() const;
  uint32_t Stops() const;
  // Reads of DashInterruptStatusReg (0xFB) through the window since install.
  uint32_t InterruptStatusReads() const { return statusReads_; }
  static std::string Describe(const MgmtFirmwareModel::FwWrite& w);

 private:
  class WindowHook;
  uint8_t AnswerByte(uint32_t address, uint8_t stored);
  void Doorbell();
  // The firmware's side of the semaphore at the time of an access: it goes in or lets go.
  void StepSemaphore();
  bool SemaphoreDword(uint32_t address) const;
  void WindowAccess(const IndirectAccess& access);
  void CheckWindowAccess(const std::string& what);

  Device& device_;
  MgmtFirmwareOptions options_;
  std::shared_ptr<IndirectSpace> dash_;
  std::shared_ptr<IndirectSpace> ext_;
  std::shared_ptr<WindowHook> hook_;
  std::vector<MgmtFirmwareModel::FwWrite> writes_;
  std::map<uint32_t, uint32_t> reads_;
  uint32_t answerAfter_ = 1;
  uint32_t pollReads_ = 0;          // poll reads since the last doorbell
  uint32_t peerBusy_ = 0;
  uint32_t turnBusy_ = 0;
  bool wanting_ = false;            // HoldSemaphoreFor: the flag up, not in yet
  bool inside_ = false;             // in the window
  uint64_t holdUs_ = 0;
  uint64_t enteredAt_ = 0;
  bool faultReported_ = false;      // one report per hold
  uint32_t idleAfter_ = 1;
  uint32_t idleReads_ = 0;
  bool ringStopped_ = false;
  bool dead_ = false;
  bool driverSeen_ = false;
  bool ackPending_ = false;
  uint32_t doorbells_ = 0;
  bool freshCode_ = false;
  uint32_t statusReads_ = 0;
  std::vector<uint32_t> commands_;
  friend class WindowHook;
  friend class ExtMacTap;
  friend std::shared_ptr<MgmtFirmwareModel> InstallMgmtFirmware(Device&, const MgmtFirmwareOptions&);
};

// Wraps the device's DASH_OCP (and EXT_MAC) spaces and hooks the window. Call after
// InstallSpaceModels.
std::shared_ptr<MgmtFirmwareModel> InstallMgmtFirmware(Device& device,
                                                       const MgmtFirmwareOptions& options);

}  // namespace qxe::sim
