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
  void ClearWrites();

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

  // --- The older PHYs' code memories, seen through the clause-22 door ---------------------
  // Extended pages: with page 7 selected, register 30 picks an extended page and registers
  // 16-29 are that page's own (unwritten ones read what the page-7 register holds).
  static constexpr int kNoExt = -1;
  uint16_t ExtPage() const { return extPage_; }
  uint16_t ExtRegister(uint16_t ext, uint8_t reg) const;
  void SetExtRegister(uint16_t ext, uint8_t reg, uint16_t value) { ext_[RegKey(7, ext, reg)] = value; }
  // PCS RAM, 1,024 words on extended page 0x23: register 22 := 0x0307 opens the write window,
  // 0x0300 closes it; while open each register-25 write stores the word at the index register
  // 21 holds. Writes outside the window or past index 1023 store nothing and are counted. A read
  // of register 25 gives the word at the index register 21 holds (0 past the last), window open
  // or not.
  static constexpr unsigned kPcsWords = 1024;
  uint16_t PcsWord(uint16_t index) const { return index < kPcsWords ? pcs_[index] : 0; }
  void SetPcsWord(uint16_t index, uint16_t value) { if (index < kPcsWords) pcs_[index] = value; }
  bool PcsWritten(uint16_t index) const { return index < kPcsWords && pcsSet_[index]; }
  const std::vector<std::pair<uint16_t, uint16_t>>& PcsLog() const { return pcsLog_; }
  bool PcsWindowOpen() const { return pcsOpen_; }
  unsigned PcsStrayWrites() const { return pcsStray_; }
  // UC RAM words written through page 5 register 6, in order (address, word).
  const std::vector<std::pair<uint16_t, uint16_t>>& UcLog() const { return ucLog_; }
  // The extended page 0x40 table (register 24 address word, register 25 data word) and the
  // extended page 0x42 table (register 22 staged, taken by register 21 := 0x0E00 + n), in the
  // order written.
  const std::vector<std::pair<uint16_t, uint16_t>>& Table40() const { return table40_; }
  const std::vector<std::pair<uint16_t, uint16_t>>& Table42() const { return table42_; }
  // The page-4 stream: register 29 words taken while register 25 holds 0x7070 and register 28
  // 0x0600; StreamStrays counts register-29 writes outside that state.
  const std::vector<uint16_t>& Stream() const { return stream_; }
  unsigned StreamStrays() const { return streamStrays_; }
  bool StreamOpen() const { return streamMode_ == 0x7070 && streamControl_ == 0x0600; }

  // Scripted answers: reads of register `reg` of `page` (of extended page `ext` when page is
  // 7 and ext is not kNoExt) return their bits `mask` as `met` from the `after`-th read after
  // the script was set on (1: at once), as `unmet` before, or never (kNever). Other bits keep
  // the stored value. The defaults: extended page 0x2F register 28 bit 7 and page-5 register
  // 0 bit 7 read set at once (the PHY's handshakes answered).
  void Script(uint16_t page, int ext, uint8_t reg, uint16_t mask, uint16_t met, uint16_t unmet,
              int after);
  void Unscript(uint16_t page, int ext, uint8_t reg);
  // The answers of one chip generation's PHY: its patch-ready state in page-0 register 30
  // (0x00C on ChipType 37 and 38, 0x014 on 39) and, on 39, extended page 0x23 register 23
  // bit 11 acknowledging bit 0 from the second read on.
  void AnswerAsChip(int chip);

  // Register reads (not the OCP view) since the last ClearWrites, in all and per
  // register (page, extended page or kNoExt, register).
  unsigned ReadCount() const { return reads_; }
  unsigned ReadsOf(uint16_t page, int ext, uint8_t reg) const;

 private:
  int ReadyAfter() const;
  static uint32_t RegKey(uint16_t page, int ext, uint8_t reg);
  uint32_t KeyOf(const PhyModel::Access& access) const;
  void OnExtWrite(uint8_t reg, uint16_t value);
  struct Answer {
    uint16_t Mask, Met, Unmet;
    int After;
    unsigned Reads;
  };
  uint16_t extPage_ = 0;
  std::map<uint32_t, uint16_t> ext_;
  std::vector<uint16_t> pcs_ = std::vector<uint16_t>(kPcsWords, 0);
  std::vector<bool> pcsSet_ = std::vector<bool>(kPcsWords, false);
  std::vector<std::pair<uint16_t, uint16_t>> pcsLog_, ucLog_, table40_, table42_;
  bool pcsOpen_ = false;
  unsigned pcsStray_ = 0;
  std::vector<uint16_t> stream_;
  unsigned streamStrays_ = 0;
  uint16_t streamMode_ = 0, streamControl_ = 0;
  std::map<uint32_t, Answer> answers_;
  std::map<uint32_t, unsigned> readsOf_;
  unsigned reads_ = 0;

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
