// The PHY's patch handshake and the MAC microcontroller's patch registers.
#include "phy_patch_model.h"

namespace qxe::sim {

// Both default answers show bit 0x0080 set from the first read, so a driver polling for it goes on
// at once.
PhyPatchModel::PhyPatchModel(PhyModel* phy) : phy_(phy) {
  Script(7, 0x2F, 28, 0x0080, 0x0080, 0x0000, 1);
  Script(5, kNoExt, 0, 0x0080, 0x0080, 0x0000, 1);
}

// Empties the logs and their counters only. The register contents, the scripted answers with their
// own read counts, and the state of the patch request stay.
void PhyPatchModel::ClearWrites() {
  writes_.clear();
  reads_ = 0;
  readsOf_.clear();
  pcsLog_.clear();
  ucLog_.clear();
  table40_.clear();
  table42_.clear();
  stream_.clear();
  pcsStray_ = 0;
  streamStrays_ = 0;
}

uint32_t PhyPatchModel::RegKey(uint16_t page, int ext, uint8_t reg) {
  // Only the low byte of an extended page counts. 0x100 lies outside that range, so a plain
  // register cannot collide with an extended one: page 7, extended page 0x23, register 25 gives
  // 0x70479.
  const uint32_t e = (page == 7 && ext != kNoExt) ? (static_cast<uint32_t>(ext) & 0xFF) : 0x100;
  return static_cast<uint32_t>(page) << 16 | e << 5 | (reg & 0x1F);
}

uint32_t PhyPatchModel::KeyOf(const PhyModel::Access& access) const {
  // Only registers 16-29 change with the extended page; register 30 selects it and must keep one
  // key.
  const bool extReg = access.Page == 7 && access.Register >= 16 && access.Register <= 29;
  return RegKey(access.Page, extReg ? extPage_ : kNoExt, access.Register);
}

uint16_t PhyPatchModel::ExtRegister(uint16_t ext, uint8_t reg) const {
  auto it = ext_.find(RegKey(7, ext, reg));
  return it == ext_.end() ? 0 : it->second;
}

unsigned PhyPatchModel::ReadsOf(uint16_t page, int ext, uint8_t reg) const {
  auto it = readsOf_.find(RegKey(page, ext, reg));
  return it == readsOf_.end() ? 0 : it->second;
}

// Scripting a register again replaces its answer and starts its read count at 0.
void PhyPatchModel::Script(uint16_t page, int ext, uint8_t reg, uint16_t mask, uint16_t met,
                           uint16_t unmet, int after) {
  answers_[RegKey(page, ext, reg)] = {mask, met, unmet, after, 0};
}

void PhyPatchModel::Unscript(uint16_t page, int ext, uint8_t reg) {
  answers_.erase(RegKey(page, ext, reg));
}

void PhyPatchModel::AnswerAsChip(int chip) {
  if (chip == 37 || chip == 38) {
    Script(0, kNoExt, 30, 0x03FF, 0x000C, 0x0000, 1);
  } else if (chip == 39) {
    Script(0, kNoExt, 30, 0x03FF, 0x0014, 0x0000, 1);
    // The bit reads clear the first time and set from the second read on.
    Script(7, 0x23, 23, 0x0800, 0x0800, 0x0000, 2);
  }
}

// Writes of page 7 with an extended page selected.
void PhyPatchModel::OnExtWrite(uint8_t reg, uint16_t value) {
  if (reg == 30) {
    extPage_ = value;
    return;
  }
  if (reg < 16 || reg > 29) {
    return;
  }
  // Stored before the cases below, which pair this value with index or data registers written
  // earlier.
  ext_[RegKey(7, extPage_, reg)] = value;
  // Values other than these two leave the window as it was.
  if (extPage_ == 0x23 && reg == 22) {
    if (value == 0x0307) pcsOpen_ = true;
    else if (value == 0x0300) pcsOpen_ = false;
  } else if (extPage_ == 0x23 && reg == 25) {
    // The index does not advance by itself; each word needs register 21 written first. Words
    // outside the window or past the table are counted as strays.
    const uint16_t index = ExtRegister(0x23, 21);
    if (pcsOpen_ && index < kPcsWords) {
      pcs_[index] = value;
      pcsSet_[index] = true;
      pcsLog_.push_back({index, value});
    } else {
      ++pcsStray_;
    }
  } else if (extPage_ == 0x40 && reg == 25) {
    table40_.push_back({ExtRegister(0x40, 24), value});
  } else if (extPage_ == 0x42 && reg == 21 && (value & 0xFF00) == 0x0E00) {
    table42_.push_back({static_cast<uint16_t>(value & 0x00FF), ExtRegister(0x42, 22)});
  }
}

int PhyPatchModel::ReadyAfter() const {
  if (ready_.empty()) {
    return kNever;
  }
  // Entry k serves raise k + 1, and the last entry serves the later ones. With {3, 1} the first
  // raise needs three reads, the second and third one each.
  const size_t k = raises_ == 0 ? 0 : raises_ - 1;
  return k < ready_.size() ? ready_[k] : ready_.back();
}

uint16_t PhyPatchModel::CodeWord(uint16_t index) const {
  auto it = code_.find(index);
  return it == code_.end() ? 0 : it->second;
}

void PhyPatchModel::OnWrite(const PhyModel::Access& access) {
  writes_.push_back(access);
  if (access.Register != PhyModel::kNoRegister) {
    if (access.Page == 7) {
      OnExtWrite(access.Register, access.Value);
    } else if (access.Page == 4 && access.Register == 25) {
      streamMode_ = access.Value;
    } else if (access.Page == 4 && access.Register == 28) {
      streamControl_ = access.Value;
    } else if (access.Page == 4 && access.Register == 29) {
      if (StreamOpen()) stream_.push_back(access.Value);
      else ++streamStrays_;
    }
  }
  if (access.Ram && access.RamPage == PhyModel::kRamPage5) {
    ucLog_.push_back({access.RamAddress, access.Value});
  }
  if (access.Ram && access.RamPage == PhyModel::kRamPageA43) {
    if (access.RamAddress == kCodeIndex) {
      codeIndex_ = access.Value;
    } else if (access.RamAddress == PhyModel::kSramCodePort) {
      // PhyModel keeps its RAM address on the code port, so successive data writes arrive here and
      // the index moves by one word each.
      code_[codeIndex_++] = access.Value;
      ++codeWrites_;
    }
  }
  // The request register is written through its page or, with the patch mode, through the
  // SRAM window.
  const bool sram = access.Ram && access.RamPage == PhyModel::kRamPageA43;
  // In the SRAM window Ocp is the data port's address, so the RAM address must be compared
  // instead. Page 5 RAM does not reach the register.
  if ((access.Ram && !sram) || (sram ? access.RamAddress : access.Ocp) != kRequestReg) {
    return;
  }
  const bool raise = (access.Value & kRequestBit) != 0;
  // Only a change of the bit counts; rewriting the register with the request still raised does not
  // restart the ready count.
  if (raise && !raised_) {
    ++raises_;
    readyReads_ = 0;
  } else if (!raise && raised_) {
    ++withdrawals_;
    stateReads_ = 0;
  }
  raised_ = raise;
}

void PhyPatchModel::OnRead(const PhyModel::Access& access, uint16_t& value) {
  if (access.Register != PhyModel::kNoRegister &&
      access.Register != 31) {
    ++reads_;
    const uint32_t key = KeyOf(access);
    ++readsOf_[key];
    // PhyModel has one cell per page 7 register whatever the extended page, so the value kept per
    // extended page replaces it.
    auto stored = ext_.find(key);
    if (stored != ext_.end()) {
      value = stored->second;
    }
    if (!access.Ram && access.Page == 7 && extPage_ == 0x23 && access.Register == 25) {
      const uint16_t index = ExtRegister(0x23, 21);
      value = index < kPcsWords ? pcs_[index] : 0;
    }
    // Applied last, so a script overrides stored values, but only in its mask: mask 0x03FF with
    // 0x000C turns 0xFC00 into 0xFC0C.
    auto answer = answers_.find(key);
    if (answer != answers_.end()) {
      Answer& a = answer->second;
      ++a.Reads;
      const bool met = a.After != kNever && a.Reads >= static_cast<unsigned>(a.After);
      value = static_cast<uint16_t>((value & ~a.Mask) | ((met ? a.Met : a.Unmet) & a.Mask));
    }
  }
  if (access.Ram) {
    return;
  }
  if (access.Ocp == kReadyReg) {
    bool ready = false;
    // Reads before the request is raised do not count, and the ready bit reads clear until then.
    if (raised_) {
      ++readyReads_;
      ++readyReadsTotal_;
      const int after = ReadyAfter();
      ready = after != kNever && readyReads_ >= static_cast<unsigned>(after);
    }
    value = static_cast<uint16_t>(ready ? value | kReadyBit : value & ~kReadyBit);
  } else if (access.Ocp == kStateReg) {
    // Counted whether or not a request is up; withdrawing the request starts the count again.
    ++stateReads_;
    const bool set = stateAfter_ != kNever && stateReads_ >= static_cast<unsigned>(stateAfter_);
    value = static_cast<uint16_t>(set ? value | kStateBit : value & ~kStateBit);
  }
}

}  // namespace qxe::sim
