// The partner function of a combo chip (a card reader sharing the package and the PCI Express
// link), as the network driver meets it in the shared dwords of the chip-side configuration
// space: its request bit of the handshake, its busy bit and its active flag.
#include "qxe_spaces.h"

namespace qxe::sim {

namespace {

struct Layout {
  uint32_t HandshakeDword, PartnerPresent, Busy, ActiveDword, PartnerActive;
};
constexpr Layout kStyle1 = {0x740, 1u << 16, 1u << 24, 0x744, 1u << 9};
constexpr Layout kStyle2 = {0x818, 1u << 15, 1u << 23, 0x74C, 1u << 25};

}  // namespace

ComboPartner::ComboPartner(Device& device, uint8_t function, int style)
    : device_(device), function_(function), style_(style), others_("CFG") {}

uint32_t ComboPartner::Read(const IndirectAccess& access) {
  if (access.Function == 0) {
    return device_.ChipCfgRead(access.Address);
  }
  uint32_t value = others_.Read(access);
  if (access.Function != function_) {
    return value;
  }
  const Layout& l = style_ == 1 ? kStyle1 : kStyle2;
  if (access.Address == l.HandshakeDword) {
    ++handshakeReads_;
    value = requesting_ ? (value | l.PartnerPresent) : (value & ~l.PartnerPresent);
    if (busyReads_ != 0) {
      value |= l.Busy;
      if (busyReads_ > 0) {
        --busyReads_;
      }
    }
  }
  if (access.Address == l.ActiveDword) {
    value = active_ ? (value | l.PartnerActive) : (value & ~l.PartnerActive);
  }
  return value;
}

void ComboPartner::Write(const IndirectAccess& access) {
  if (access.Function == 0) {
    device_.ChipCfgWrite(access.Address, access.ByteEnables, access.Data);
    return;
  }
  const Layout& l = style_ == 1 ? kStyle1 : kStyle2;
  if (access.Function == function_ && access.Address == l.HandshakeDword) {
    ++handshakeWrites_;
    // The partner's bits are its own: a write that covers their lane does not change them.
    IndirectAccess kept = access;
    uint32_t partnerLanes = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      if ((access.ByteEnables & (1u << lane)) && (l.PartnerPresent & (0xFFu << (8 * lane)))) {
        partnerLanes |= 1u << lane;
      }
    }
    if (partnerLanes != 0) {
      ++partnerLaneWrites_;
    }
    kept.Data = access.Data & ~l.PartnerPresent;
    others_.Write(kept);
    return;
  }
  others_.Write(access);
}

std::string ComboPartner::TraceToken(const IndirectAccess& access) const {
  return "CFG.F" + std::to_string(access.Function);
}

uint32_t ComboPartner::Get(uint32_t address) const { return others_.Get(address, function_); }

void ComboPartner::Set(uint32_t address, uint32_t value) { others_.Set(address, value, function_); }

std::shared_ptr<ComboPartner> InstallComboPartner(Device& device, uint8_t function, int style) {
  auto partner = std::make_shared<ComboPartner>(device, function, style);
  device.SetSpace(Space::PciConfig, partner);
  return partner;
}

}  // namespace qxe::sim
