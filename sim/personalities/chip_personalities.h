// Chip personalities: how each controller version looks to the driver (the TCR version bits
// it is identified by, its PCI identity, which doors it has and a few register contents), as
// one table. ChipType 0 is a version the driver does not know, 1 the unsupported PCI part.
#pragma once

#include <cstdint>
#include <string>

#include "qxe_sim.h"

namespace qxe::sim {

// One row of the table.
struct ChipPersonality {
  int ChipType = 0;
  uint32_t Tcr = 0;        // version bits (MAIN and SUB) as the chip reports them
  uint16_t DeviceId = 0;
  bool PciExpress = true;
  const char* Model = "";  // as the chip message names it
};

inline constexpr int kFirstPersonality = 0;
inline constexpr int kLastPersonality = 62;
// The unsupported PCI part: start-up must refuse it.
inline constexpr int kUnsupportedPersonality = 1;

// The row of a ChipType 0-62; throws std::out_of_range for anything else.
const ChipPersonality& PersonalityRow(int chipType);

// A device configuration for the ChipType: TCR, PCI identity, bus, doors, eFuse style and the
// EXT_MAC write lock of that chip. Tests adjust the result (subsystem IDs, revision, register
// contents) before adding the device.
DeviceConfig PersonalityFor(int chipType);

// Contents of the indirect spaces a freshly powered chip of this kind holds (factory PHY
// tuning words, the PHY's clock measurement). Call after the device was created.
void SeedPersonalitySpaces(Device& device, int chipType);

}  // namespace qxe::sim
