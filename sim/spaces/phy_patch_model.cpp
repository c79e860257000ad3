// The PHY's patch handshake and the MAC microcontroller's patch registers.
#include "phy_patch_model.h"

namespace qxe::sim {

PhyPatchModel::PhyPatchModel(PhyModel* phy) : phy_(phy) {}

int PhyPatchModel::ReadyAfter() const {
  if (ready_.empty()) {
    return kNever;
  }
  const size_t k = raises_ == 0 ? 0 : raises_ - 1;
  return k < ready_.size() ? ready_[k] : ready_.back();
}

uint16_t PhyPatchModel::CodeWord(uint16_t index) const {
  auto it = code_.find(index);
  return it == code_.end() ? 0 : it->second;
}

void PhyPatchModel::OnWrite(const PhyModel::Access& access) {
  writes_.push_back(access);
  if (access.Ram && access.RamPage == PhyModel::kRamPageA43) {
    if (access.RamAddress == kCodeIndex) {
      codeIndex_ = access.Value;
    } else if (access.RamAddress == PhyModel::kSramCodePort) {
      code_[codeIndex_++] = access.Value;
      ++codeWrites_;
    }
  }
  if (access.Ram || access.Ocp != kRequestReg) {
    return;
  }
  const bool raise = (access.Value & kRequestBit) != 0;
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
  if (access.Ram) {
    return;
  }
  if (access.Ocp == kReadyReg) {
    bool ready = false;
    if (raised_) {
      ++readyReads_;
      ++readyReadsTotal_;
      const int after = ReadyAfter();
      ready = after != kNever && readyReads_ >= static_cast<unsigned>(after);
    }
    value = static_cast<uint16_t>(ready ? value | kReadyBit : value & ~kReadyBit);
  } else if (access.Ocp == kStateReg) {
    ++stateReads_;
    const bool set = stateAfter_ != kNever && stateReads_ >= static_cast<unsigned>(stateAfter_);
    value = static_cast<uint16_t>(set ? value | kStateBit : value & ~kStateBit);
  }
}

}  // namespace qxe::sim
