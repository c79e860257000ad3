// The PHY's link behaviour (see phy_link.h and sim/phy/README.md).
#include "phy_link.h"

namespace qxe::sim {

namespace {

// Standard registers of page 0.
constexpr uint8_t kControl = 0, kStatus = 1, kAdvertise = 4, kPartner = 5, kExpansion = 6,
                  kGigaControl = 9, kGigaStatus = 10, kVendorSignal = 23, kVendorNoSignal = 27;

// Control register bits.
constexpr uint16_t kReset = 0x8000, kLoopback = 0x4000, kSpeed100 = 0x2000, kAnEnable = 0x1000,
                   kPowerDown = 0x0800, kRestartAn = 0x0200, kFullDuplex = 0x0100,
                   kSpeed1000 = 0x0040;
// Status register bits.
constexpr uint16_t kStatusLink = 0x0004, kStatusAnComplete = 0x0020;
// Advertisement / partner ability bits.
constexpr uint16_t kAdv10Half = 0x0020, kAdv10Full = 0x0040, kAdv100Half = 0x0080,
                   kAdv100Full = 0x0100, kAdvPause = 0x0400, kAdvAsymPause = 0x0800,
                   kAdvAck = 0x4000, kSelector8023 = 0x0001;
// 1000BASE-T control and status bits.
constexpr uint16_t kGiga1000Half = 0x0100, kGiga1000Full = 0x0200, kGigaManual = 0x1000,
                   kGigaMaster = 0x0800;
constexpr uint16_t kGigaPartnerHalf = 0x0400, kGigaPartnerFull = 0x0800,
                   kGigaReceiversOk = 0x3000, kGigaResolvedMaster = 0x4000;
// Expansion: partner can negotiate (bit 0), page received (bit 1), next page able (bit 2).
constexpr uint16_t kExpPartnerAn = 0x0001, kExpPageReceived = 0x0002, kExpNextPageAble = 0x0004;

// Pause resolution of the negotiated full-duplex link (the symmetric/asymmetric PAUSE table):
// both sides symmetric, or one side asymmetric towards a side offering both.
void ResolvePause(bool localPause, bool localAsym, bool partnerPause, bool partnerAsym,
                  LinkState& state) {
  if (localPause && partnerPause) {
    state.TxPause = state.RxPause = true;
  } else if (!localPause && localAsym && partnerPause && partnerAsym) {
    state.TxPause = true;
  } else if (localPause && localAsym && !partnerPause && partnerAsym) {
    state.RxPause = true;
  }
}

}  // namespace

PhyLink::PhyLink(Device& device, std::shared_ptr<PhyModel> phy, const PhyLinkOptions& options)
    : device_(device), phy_(std::move(phy)), options_(options) {}

PhyLink::~PhyLink() {
  phy_->SetHooks(nullptr);
}

void PhyLink::SetTimes(const PhyLinkOptions& options) { options_ = options; }

void PhyLink::SetResetNeverCompletes(bool never) { resetNeverCompletes_ = never; }

bool PhyLink::Signal() const {
  return device_.Partner().Plugged() && !(Reg(kControl) & kPowerDown);
}

void PhyLink::Cancel() {
  if (pending_ != 0) {
    device_.CancelScheduled(pending_);
    pending_ = 0;
  }
}

void PhyLink::After(uint64_t delayUs, void (PhyLink::*step)()) {
  Cancel();
  std::weak_ptr<PhyLink> self = weak_from_this();
  pending_ = device_.Schedule(device_.Now() + delayUs, [self, step] {
    if (auto link = self.lock()) {
      link->pending_ = 0;
      ((*link).*step)();
    }
  });
}

void PhyLink::Report() {
  state_.Signal = Signal();
  device_.SetLinkState(state_);
}

// The link goes down: the status register remembers the loss until it is read.
void PhyLink::GoDown() {
  if (state_.Up) {
    phy_->LatchLinkLoss();
  }
  state_ = LinkState{};
  result_ = PhyLinkResult{};
  anComplete_ = false;
  Report();
}

void PhyLink::ClearPartnerRegisters() {
  SetReg(kPartner, 0);
  SetReg(kExpansion, kExpNextPageAble);
  SetReg(kGigaStatus, 0);
}

void PhyLink::StartLink() {
  Cancel();
  GoDown();
  ClearPartnerRegisters();
  const uint16_t control = Reg(kControl);
  if (!resetting_ && (control & kLoopback) && !(control & kPowerDown)) {
    state_.Loopback = true;   // the MAC's frames come straight back; no link to the partner
    Report();
    return;
  }
  if (resetting_ || (control & (kPowerDown | kLoopback)) || !device_.Partner().Plugged()) {
    return;     // nothing on the wire to link with; a partner change starts again
  }
  ++negotiations_;
  // The PHY takes its advertisement when a negotiation starts: a later write to registers 4
  // and 9 counts only from the next restart, as on the wire.
  advertised_ = Reg(kAdvertise);
  advertisedGiga_ = phy_->Gigabit() ? Reg(kGigaControl) : 0;
  if (control & kAnEnable) {
    const bool partnerNegotiates = device_.Partner().Abilities().AutoNegotiation;
    After(partnerNegotiates ? options_.AutoNegUs : options_.ParallelDetectUs,
          &PhyLink::CompleteNegotiation);
  } else {
    After(options_.ForcedLinkUs, &PhyLink::CompleteForced);
  }
}

void PhyLink::CompleteNegotiation() {
  const LinkAbilities partner = device_.Partner().Abilities();
  const bool gigabit = phy_->Gigabit();
  const uint16_t adv = advertised_;
  const uint16_t giga = advertisedGiga_;
  LinkState state;

  if (!partner.AutoNegotiation) {
    // Parallel detection: the partner's fixed 10 or 100 Mbit/s mode is taken in half duplex,
    // whatever this side advertises; gigabit cannot be detected this way.
    if (partner.ForcedSpeedMbps == 10 || partner.ForcedSpeedMbps == 100) {
      state.Up = true;
      state.SpeedMbps = partner.ForcedSpeedMbps;
      state.FullDuplex = false;
      anComplete_ = true;
      result_ = PhyLinkResult{true, state.SpeedMbps, false, false, true};
    }
  } else {
    uint16_t partnerBase = kSelector8023 | kAdvAck;
    partnerBase |= partner.Half10 ? kAdv10Half : 0;
    partnerBase |= partner.Full10 ? kAdv10Full : 0;
    partnerBase |= partner.Half100 ? kAdv100Half : 0;
    partnerBase |= partner.Full100 ? kAdv100Full : 0;
    partnerBase |= partner.Pause ? kAdvPause : 0;
    partnerBase |= partner.AsymmetricPause ? kAdvAsymPause : 0;
    SetReg(kPartner, partnerBase);
    SetReg(kExpansion, kExpNextPageAble | kExpPageReceived | kExpPartnerAn);
    anComplete_ = true;

    // The highest common mode.
    const struct {
      bool common;
      uint16_t speed;
      bool full;
    } modes[] = {
        {(giga & kGiga1000Full) && partner.Full1000, 1000, true},
        {(giga & kGiga1000Half) && partner.Half1000, 1000, false},
        {(adv & kAdv100Full) && partner.Full100, 100, true},
        {(adv & kAdv100Half) && partner.Half100, 100, false},
        {(adv & kAdv10Full) && partner.Full10, 10, true},
        {(adv & kAdv10Half) && partner.Half10, 10, false},
    };
    for (const auto& m : modes) {
      if (m.common) {
        state.Up = true;
        state.SpeedMbps = m.speed;
        state.FullDuplex = m.full;
        break;
      }
    }
    if (gigabit) {
      uint16_t status = 0;
      status |= partner.Full1000 ? kGigaPartnerFull : 0;
      status |= partner.Half1000 ? kGigaPartnerHalf : 0;
      if (state.Up && state.SpeedMbps == 1000) {
        status |= kGigaReceiversOk;
        // Master unless this side asked to be slave.
        const bool slave = (giga & kGigaManual) && !(giga & kGigaMaster);
        status |= slave ? 0 : kGigaResolvedMaster;
      }
      SetReg(kGigaStatus, status);
    }
    if (state.Up && state.FullDuplex) {
      ResolvePause(adv & kAdvPause, adv & kAdvAsymPause, partner.Pause, partner.AsymmetricPause,
                   state);
    }
    result_ = PhyLinkResult{state.Up, state.SpeedMbps, state.FullDuplex, state.Up, false};
  }
  state_ = state;
  Report();
}

void PhyLink::CompleteForced() {
  const uint16_t control = Reg(kControl);
  const LinkAbilities partner = device_.Partner().Abilities();
  LinkState state;
  // A fixed gigabit mode does not exist for 1000BASE-T.
  if (!(control & kSpeed1000) || (control & kSpeed100)) {
    const uint16_t speed = (control & kSpeed100) ? 100 : 10;
    const bool partnerHasIt =
        partner.AutoNegotiation
            ? (speed == 100 ? partner.Half100 || partner.Full100 : partner.Half10 || partner.Full10)
            : partner.ForcedSpeedMbps == speed;
    if (partnerHasIt) {
      state.Up = true;
      state.SpeedMbps = speed;
      state.FullDuplex = (control & kFullDuplex) != 0;
    }
  }
  result_ = PhyLinkResult{state.Up, state.SpeedMbps, state.FullDuplex, false, false};
  state_ = state;
  Report();
}

void PhyLink::CompleteReset() {
  // Software reset returns control and status to their defaults; the abilities the driver
  // programmed stay, so that it can keep the PHY from negotiating until it is ready.
  const uint16_t adv = Reg(kAdvertise);
  const uint16_t giga = Reg(kGigaControl);
  resetting_ = false;
  phy_->ResetStandardRegisters();
  SetReg(kAdvertise, adv);
  SetReg(kGigaControl, giga);
  device_.Event("phy reset done");
  StartLink();
}

void PhyLink::DropLink(uint64_t downUs) {
  Cancel();
  GoDown();
  device_.Event("phy link dropped");
  if (downUs != 0) {
    After(downUs, &PhyLink::StartLink);
  }
}

void PhyLink::PartnerChanged() {
  if (!resetting_) {
    StartLink();
  } else {
    Report();
  }
}

void PhyLink::OnRead(uint8_t reg, uint16_t& value) {
  switch (reg) {
    case kStatus: {
      value = static_cast<uint16_t>(value & ~(kStatusLink | kStatusAnComplete));
      if (state_.Up) {
        value |= kStatusLink;   // the register model applies the latch of a loss
      }
      if (anComplete_) {
        value |= kStatusAnComplete;
      }
      break;
    }
    case kVendorSignal:
      value = static_cast<uint16_t>(Signal() ? value | 0x8000 : value & ~0x8000);
      break;
    case kVendorNoSignal:
      value = static_cast<uint16_t>(Signal() ? value & ~0x0001 : value | 0x0001);
      break;
    default:
      break;
  }
}

bool PhyLink::OnWrite(uint8_t reg, uint16_t value) {
  if (resetting_) {
    return true;    // the PHY ignores its registers until the reset is over
  }
  switch (reg) {
    case kControl:
      break;
    case kStatus:
    case kPartner:
    case kExpansion:
    case kGigaStatus:
      return true;  // read only
    default:
      return false;
  }
  if (value & kReset) {
    Cancel();
    GoDown();
    SetReg(kControl, value);
    resetting_ = true;
    ++resetsStarted_;
    phy_->ResetStarted();
    device_.Event("phy reset");
    if (!resetNeverCompletes_) {
      After(options_.ResetUs, &PhyLink::CompleteReset);
    }
    return true;
  }
  const uint16_t old = Reg(kControl);
  SetReg(kControl, static_cast<uint16_t>(value & ~kRestartAn));  // restart clears itself
  const uint16_t fixedBits = kSpeed100 | kSpeed1000 | kFullDuplex;
  const bool modeChanged =
      ((old ^ value) & (kAnEnable | kPowerDown | kLoopback)) != 0 ||
      (!(value & kAnEnable) && ((old ^ value) & fixedBits) != 0);
  if (((value & kAnEnable) && (value & kRestartAn)) || modeChanged) {
    StartLink();
  }
  return true;
}

std::shared_ptr<PhyLink> InstallPhyLink(Device& device, std::shared_ptr<PhyModel> phy,
                                        const PhyLinkOptions& options) {
  auto link = std::make_shared<PhyLink>(device, phy, options);
  phy->SetHooks(link.get());
  // The device keeps the link model alive through its controller.
  device.SetLinkController([link] { link->PartnerChanged(); });
  link->PartnerChanged();
  return link;
}

}  // namespace qxe::sim
