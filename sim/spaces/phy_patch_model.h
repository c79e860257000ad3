// The PHY's patch handshake and the MAC microcontroller's patch registers, layered over the
// PHY and MAC OCP models (InstallSpaceModels plugs both in). sim/spaces/README.md says what
// they model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "qxe_spaces.h"

namespace qxe::sim {

// The newer PHYs take code only while the driver's patch request (page 0xB82 register 16 bit
// 4, OCP 0xB820) is raised and the PHY has answered it with its ready bit (page 0xB80
// register 16 bit 6, OCP 0xB800). Also the PHY state bit the ChipType 43 pre-check waits for
// (page 0xA22 register 18 bit 4, OCP 0xA224), the version markers, and an ordered log of every
// write that reached the PHY, with the door it came by.
class PhyPatchModel : public PhyModel::Observer {
 public:
  static constexpr uint32_t kRequestReg = 0xB820;
  static constexpr uint16_t kRequestBit = 0x0010;
  static constexpr uint32_t kReadyReg = 0xB800;
  static constexpr uint16_t kReadyBit = 0x0040;
  static constexpr uint32_t kStateReg = 0xA224;
  static constexpr uint16_t kStateBit = 0x0010;
  static constexpr int kNever = -1;
  static constexpr uint16_t kCodeIndex = 0xA012;

  explicit PhyPatchModel(PhyModel* phy);  // the PHY owns its observer

  // How the PHY answers the k-th raise of the request (counted from 0): the ready bit reads
  // set from the n-th read of the ready register on (1: at once), or never (kNever). The last
  // entry holds for every later raise. Default {2}.
  void SetReadyAfterReads(std::vector<int> perRaise) { ready_ = std::move(perRaise); }
  // The state bit reads set from the n-th read after each withdrawal of the request (kNever:
  // never). Default 1.
  void SetStateAfterReads(int n) { stateAfter_ = n; }

  bool RequestRaised() const { return raised_; }
  unsigned Raises() const { return raises_; }
  unsigned Withdrawals() const { return withdrawals_; }
  // Reads of the ready register while the request was raised, over all raises.
  unsigned ReadyReads() const { return readyReadsTotal_; }

  // Every write that reached the PHY, in order.
  const std::vector<PhyModel::Access>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  // The version markers: SRAM 0x801E of the newer PHYs, page-5 RAM words of the older ones.
  uint16_t SramMarker() const { return phy_->Ram(PhyModel::kRamPageA43, 0x801E); }
  uint16_t Page5Word(uint16_t address) const { return phy_->Ram(PhyModel::kRamPage5, address); }
  uint16_t Sram(uint16_t address) const { return phy_->Ram(PhyModel::kRamPageA43, address); }
  // The patch code memory behind the code port: SRAM 0xA012 sets its word index, every write
  // of SRAM 0xA014 stores a word there and moves the index on.
  uint16_t CodeWord(uint16_t index) const;
  size_t CodeWordsWritten() const { return codeWrites_; }

  void OnWrite(const PhyModel::Access& access) override;
  void OnRead(const PhyModel::Access& access, uint16_t& value) override;

 private:
  int ReadyAfter() const;

  PhyModel* phy_;
  std::vector<int> ready_{2};
  int stateAfter_ = 1;
  bool raised_ = false;
  unsigned raises_ = 0;
  unsigned withdrawals_ = 0;
  unsigned readyReads_ = 0;       // since the current raise
  unsigned readyReadsTotal_ = 0;
  unsigned stateReads_ = 0;       // since the last withdrawal
  std::vector<PhyModel::Access> writes_;
  std::map<uint16_t, uint16_t> code_;
  uint16_t codeIndex_ = 0;
  size_t codeWrites_ = 0;
};

// The MAC microcontroller's memory in the MAC OCP space, as the patch loaders write it: the
// code from 0xF800 (enable-register form: switch 0xFC26, breakpoints 0xFC28 + 2n, breakpoint
// enable 0xFC38) or from 0x3000 (base-register form: base 0xFC2E, hooks 0xFC26-0xFC2C), and an
// ordered log of every word written through the MAC OCP door.
class MacMcuModel : public MacOcpModel::Observer {
 public:
  struct Write {
    uint32_t Address;
    uint16_t Value;
  };

  explicit MacMcuModel(MacOcpModel* ocp) : ocp_(ocp) {}  // the MAC OCP model owns it

  bool PatchOn() const { return ocp_->Get(0xFC26) == 0x8000; }
  uint16_t Breakpoint(unsigned n) const { return ocp_->Get(0xFC28 + 2 * n); }
  uint16_t BreakpointEnable() const { return ocp_->Get(0xFC38); }
  uint16_t Word(uint32_t address) const { return ocp_->Get(address); }

  const std::vector<Write>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

  void OnWrite(uint32_t address, uint16_t value) override { writes_.push_back({address, value}); }

 private:
  MacOcpModel* ocp_;
  std::vector<Write> writes_;
};

}  // namespace qxe::sim
