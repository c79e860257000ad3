// Internal: the wake logic of one device. While the device sleeps with wake armed, frames from
// the partner go to the wake-frame matcher instead of the receiver; a wake fills the capture
// registers and ends the sleep. Lives in Device::Impl; every member runs under the device's lock.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "device_impl.h"

namespace qxe::sim {

struct WakeLogic {
  explicit WakeLogic(Device::Impl& device) : d(device) {}
  void Install();

  // A frame from the partner while armed: consumed (never received), matched against the
  // magic packet (when switched on) and the wake frames; true when armed.
  bool Inspect(const WireFrame& frame);
  void Wake(uint16_t info, int slot, const std::vector<uint8_t>& frame);
  // The link went up or down: a wake when the link wake is switched on for that change.
  void LinkChanged(bool up);
  std::vector<WakeFrameSlot> Frames();
  std::vector<uint8_t> Captured();

  // The index window of layout 5 (on the EXT_MAC door registers of that generation).
  void WindowWritten();

  Device::Impl& d;
  bool armed = false;
  bool woken = false;
  WakeEvent last;
  std::function<void(const WakeEvent&)> sink;
  std::array<uint32_t, 1024> entries{};

 private:
  bool MagicPacket(const std::vector<uint8_t>& data);
  uint32_t ExtMacRead(uint32_t address);
  void ExtMacWrite16(uint32_t address, uint16_t value);
  void ExtMacWrite32(uint32_t address, uint32_t value);
  uint16_t OcpRead(uint32_t address);
  void OcpWrite(uint32_t address, uint16_t value);
};

}  // namespace qxe::sim
