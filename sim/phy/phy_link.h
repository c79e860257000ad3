// The PHY's link behaviour: reset that takes time, auto-negotiation against the link partner,
// parallel detection, forced modes, power-down and loopback, the latched link status, and the
// resolved link driving LinkStatusReg. It layers over the PHY register model (PhyModel) through
// its hooks and takes over the device's link. sim/phy/README.md describes it.
#pragma once

#include <cstdint>
#include <memory>

#include "qxe_sim.h"
#include "qxe_spaces.h"

namespace qxe::sim {

struct PhyLinkOptions {
  uint32_t ResetUs = 300;            // the reset bit clears this long after it was written
  uint32_t AutoNegUs = 1200000;      // restart to link against a negotiating partner
  uint32_t ParallelDetectUs = 800000;  // ... against a partner with a fixed mode
  uint32_t ForcedLinkUs = 300000;    // a fixed mode on this side to link
};

// What the last negotiation (or fixed mode) resolved.
struct PhyLinkResult {
  bool Up = false;
  uint16_t SpeedMbps = 0;
  bool FullDuplex = false;
  bool AutoNegotiated = false;       // both sides negotiated
  bool ParallelDetected = false;     // the partner has a fixed mode, this side negotiated
};

class PhyLink : public PhyModel::Hooks, public std::enable_shared_from_this<PhyLink> {
 public:
  PhyLink(Device& device, std::shared_ptr<PhyModel> phy, const PhyLinkOptions& options);
  ~PhyLink() override;
  PhyLink(const PhyLink&) = delete;
  PhyLink& operator=(const PhyLink&) = delete;

  // PhyModel::Hooks
  void OnRead(uint8_t reg, uint16_t& value) override;
  bool OnWrite(uint8_t reg, uint16_t value) override;

  // Knobs.
  void SetResetNeverCompletes(bool never);  // resets started from now on keep bit 15 set
  // The link drops now (as on a cable glitch) and the PHY links again after `downUs` (0: it
  // stays down until the next restart, reset or partner change).
  void DropLink(uint64_t downUs);
  void SetTimes(const PhyLinkOptions& options);

  // State for tests.
  PhyLinkResult Result() const { return result_; }
  bool Resetting() const { return resetting_; }
  unsigned ResetsStarted() const { return resetsStarted_; }
  unsigned Negotiations() const { return negotiations_; }  // link attempts started

  // Called by the device whenever the partner is plugged, unplugged or changes its abilities.
  void PartnerChanged();

 private:
  uint16_t Reg(uint8_t reg) const { return phy_->Get(0, reg); }
  void SetReg(uint8_t reg, uint16_t value) { phy_->Set(0, reg, value); }
  bool Signal() const;
  void Cancel();
  void After(uint64_t delayUs, void (PhyLink::*step)());
  void GoDown();
  void Report();
  void StartLink();       // negotiation or the fixed mode, by control register 0
  void CompleteNegotiation();
  void CompleteForced();
  void CompleteReset();
  void ClearPartnerRegisters();

  Device& device_;
  std::shared_ptr<PhyModel> phy_;
  PhyLinkOptions options_;
  uint64_t pending_ = 0;             // scheduled step, 0 for none
  bool resetting_ = false;
  bool resetNeverCompletes_ = false;
  bool anComplete_ = false;
  uint16_t advertised_ = 0;          // registers 4 and 9 as the running negotiation took them
  uint16_t advertisedGiga_ = 0;
  PhyLinkResult result_;
  LinkState state_;
  unsigned resetsStarted_ = 0;
  unsigned negotiations_ = 0;
};

// Layers the link behaviour over the device's PHY model and hands it the device's link.
std::shared_ptr<PhyLink> InstallPhyLink(Device& device, std::shared_ptr<PhyModel> phy,
                                        const PhyLinkOptions& options = PhyLinkOptions{});

}  // namespace qxe::sim
