// The chip personality table. Each controller version is told apart by the version bits of
// TCR (MAIN = bits 23 and 26-30, SUB = bits 20-22, and bit 31 for the two QX5100VL steppings);
// the rest of a personality is the bus, the PCI identity and which register doors the
// generation has.
#include "chip_personalities.h"

#include <array>
#include <stdexcept>

namespace qxe::sim {
namespace {

constexpr uint16_t kPciGigabit = 0xC5A9;     // the PCI family
constexpr uint16_t kPcieGigabit = 0xC5A8;
constexpr uint16_t kPcieFastEthernet = 0xC5B6;
// A device ID the driver counts as gigabit when it cannot identify the version.
constexpr uint16_t kUnknownGigabit = 0xC5A2;

constexpr std::array<ChipPersonality, 63> kTable = {{
    // Version bits no family uses: a chip newer than the driver.
    {0, 0x60000000, kUnknownGigabit, true, "unknown"},
    {1, 0x00000000, kPciGigabit, false, "QX5100 MAC only"},
    {2, 0x00800000, kPciGigabit, false, "QX5100V(M)"},
    {3, 0x04000000, kPciGigabit, false, "QX5100V(N)"},
    {4, 0x10000000, kPciGigabit, false, "QX5100VK"},
    {5, 0x18000000, kPciGigabit, false, "QX5100VL"},
    {6, 0x98000000, kPciGigabit, false, "QX5100VL"},
    {7, 0x30000000, kPcieGigabit, true, "QX5200K"},
    {8, 0x38000000, kPcieGigabit, true, "QX5200 rev. E"},
    {9, 0x38100000, kPcieGigabit, true, "QX5200 rev. F/G"},
    {10, 0x30800000, kPcieFastEthernet, true, "QX3100"},
    {11, 0x38800000, kPcieFastEthernet, true, "QX3100 rev. E"},
    {12, 0x34000000, kPcieFastEthernet, true, "QX3210"},
    {13, 0x34200000, kPcieFastEthernet, true, "QX3210 rev. C"},
    {14, 0x3C100000, kPcieGigabit, true, "QX5200L"},
    {15, 0x3C200000, kPcieGigabit, true, "QX5200L rev. G"},
    {16, 0x3C300000, kPcieGigabit, true, "QX5200L rev. K"},
    {17, 0x3C400000, kPcieGigabit, true, "QX5200L rev. M"},
    {18, 0x34800000, kPcieFastEthernet, true, "QX3220N"},
    {19, 0x24800000, kPcieFastEthernet, true, "QX3220NW"},
    {20, 0x34900000, kPcieFastEthernet, true, "QX3220N"},
    {21, 0x34A00000, kPcieFastEthernet, true, "QX3220N"},
    {22, 0x34C00000, kPcieFastEthernet, true, "QX3230NW"},
    {23, 0x34D00000, kPcieFastEthernet, true, "QX3230N"},
    {24, 0x34E00000, kPcieFastEthernet, true, "QX3230N"},
    {25, 0x24000000, kPcieFastEthernet, true, "QX3410"},
    {26, 0x40800000, kPcieFastEthernet, true, "QX3250N"},
    {27, 0x40900000, kPcieFastEthernet, true, "QX3250N"},
    {28, 0x40A00000, kPcieFastEthernet, true, "QX3250N"},
    {29, 0x40B00000, kPcieFastEthernet, true, "QX3250N"},
    {30, 0x40C00000, kPcieFastEthernet, true, "QX3250N"},
    {31, 0x44800000, kPcieFastEthernet, true, "QX3260N"},
    {32, 0x44900000, kPcieFastEthernet, true, "QX3260N"},
    {33, 0x28000000, kPcieGigabit, true, "QX5200M"},
    {34, 0x28100000, kPcieGigabit, true, "QX5200M"},
    {35, 0x28200000, kPcieGigabit, true, "QX5200M"},
    {36, 0x2C000000, kPcieGigabit, true, "QX5200N"},
    {37, 0x2C100000, kPcieGigabit, true, "QX5200N"},
    {38, 0x2C200000, kPcieGigabit, true, "QX5200N"},
    {39, 0x2C800000, kPcieGigabit, true, "QX5200R"},
    {40, 0x2C900000, kPcieGigabit, true, "QX5200R"},
    {41, 0x48000000, kPcieGigabit, true, "QX5200RK"},
    {42, 0x48100000, kPcieGigabit, true, "QX5200RK"},
    {43, 0x4C000000, kPcieGigabit, true, "QX5200RK"},
    {44, 0x4C100000, kPcieGigabit, true, "QX5200RK"},
    {45, 0x50800000, kPcieGigabit, true, "QX5200RK"},
    {46, 0x50900000, kPcieGigabit, true, "QX5200RK"},
    {47, 0x3C800000, kPcieGigabit, true, "QX5200LQ"},
    {48, 0x3C900000, kPcieGigabit, true, "QX5200LQ"},
    {49, 0x3CA00000, kPcieGigabit, true, "QX5200LQ"},
    {50, 0x3CB00000, kPcieGigabit, true, "QX5200LQ"},
    {51, 0x28800000, kPcieGigabit, true, "QX5200MQ"},
    {52, 0x28900000, kPcieGigabit, true, "QX5200MQ"},
    {53, 0x28A00000, kPcieGigabit, true, "QX5200MQ"},
    {54, 0x28B00000, kPcieGigabit, true, "QX5200MQ"},
    {55, 0x50000000, kPcieGigabit, true, "QX5200NQ"},
    {56, 0x50100000, kPcieGigabit, true, "QX5200NQ"},
    {57, 0x50200000, kPcieGigabit, true, "QX5200NQ"},
    {58, 0x48800000, kPcieGigabit, true, "QX5410"},
    {59, 0x5C800000, kPcieGigabit, true, "QX5410K"},
    {60, 0x44000000, kPcieFastEthernet, true, "QX3420"},
    {61, 0x54000000, kPcieGigabit, true, "QX5200T"},
    {62, 0x54100000, kPcieGigabit, true, "QX5200T"},
}};

bool In(int chip, int lo, int hi) { return chip >= lo && chip <= hi; }

// The newest MAC generation: the PHY is reached through the PHY_OCP door.
bool HasPhyOcpDoor(int chip) {
  return In(chip, 43, 46) || In(chip, 55, 57) || chip == 59 || chip == 61 || chip == 62;
}

// eFuse command format of the generation (0: no eFuse).
uint8_t EfuseStyleOf(int chip) {
  if (In(chip, 18, 25) || In(chip, 51, 54)) return 1;
  if (In(chip, 26, 32) || In(chip, 36, 38)) return 2;
  if (In(chip, 39, 46) || In(chip, 55, 62)) return 3;
  return 0;
}

// Wake-frame register layout of the generation (0: none).
uint8_t WakeFrameStyleOf(int chip) {
  if (chip == 0) return 0;
  if (chip == 6) return 5;
  if (chip == 9) return 2;
  if (chip == 13) return 4;
  if (In(chip, 14, 38) || In(chip, 47, 54)) return 3;
  if (In(chip, 39, 42) || chip == 58 || chip == 60) return 6;
  if (In(chip, 43, 46) || chip == 59) return 7;
  if (In(chip, 55, 57)) return 8;
  if (chip == 61 || chip == 62) return 9;
  return 1;
}

// Wake-packet capture: in EXT_MAC registers (1) or in MAC OCP memory (2).
uint8_t WakeCaptureStyleOf(int chip) {
  if (In(chip, 43, 45) || In(chip, 55, 56)) return 1;
  if (chip == 46 || chip == 57 || chip == 59 || chip == 61 || chip == 62) return 2;
  return 0;
}

// Which switch settings arm the link-change wake (0: the chip has none).
uint8_t LinkWakeStyleOf(int chip) {
  if (chip == 46 || chip == 59) return 2;
  if (chip == 57) return 3;
  if (chip == 61 || chip == 62) return 4;
  return 0;
}

}  // namespace

const ChipPersonality& PersonalityRow(int chipType) {
  if (chipType < kFirstPersonality || chipType > kLastPersonality) {
    throw std::out_of_range("no chip personality for ChipType " + std::to_string(chipType));
  }
  return kTable[static_cast<size_t>(chipType)];
}

DeviceConfig PersonalityFor(int chipType) {
  const ChipPersonality& row = PersonalityRow(chipType);
  DeviceConfig config;
  config.Tcr = row.Tcr;
  config.DeviceId = row.DeviceId;
  config.PciExpress = row.PciExpress;
  config.GigabitPhy = row.DeviceId != kPcieFastEthernet;
  // The newest PHY generation reports its power state.
  config.PhyReportsState = chipType == 61 || chipType == 62;
  if (!row.PciExpress) {
    config.HasMsix = false;
  }

  uint32_t doors = DoorBit(Door::Phy) | DoorBit(Door::ExtMac) | DoorBit(Door::PciConfig);
  if (row.PciExpress) {
    doors |= DoorBit(Door::Ephy);
  }
  // 0xB0 is the DASH_OCP data register on the first firmware generation, the MAC OCP door
  // elsewhere. Only that generation has the management CPU's door at 0xF0-0xF3: on the second
  // (55-57) 0xF1-0xF3 are the MAC's own control bytes, as on the chips around it.
  if (In(chipType, 51, 54)) {
    doors |= DoorBit(Door::DashOcp) | DoorBit(Door::DashCpu) | DoorBit(Door::DashUsb);
  } else if (chipType == 0 || chipType >= 7) {
    doors |= DoorBit(Door::MacOcp);
  }
  if (In(chipType, 55, 57)) {
    doors |= DoorBit(Door::DashUsb);
  }
  if (HasPhyOcpDoor(chipType) || chipType == 0) {
    doors |= DoorBit(Door::PhyOcp);
  }
  // The second firmware generation keeps its control bytes at 0xF8-0xF9.
  if ((In(chipType, 18, 46) || In(chipType, 51, 54) || In(chipType, 58, 62))) {
    doors |= DoorBit(Door::F8Window);
  }
  const uint8_t efuse = chipType == 0 ? 3 : EfuseStyleOf(chipType);
  if (efuse != 0) {
    doors |= DoorBit(Door::Efuse);
    config.EfuseStyle = efuse;
  }
  config.WakeFrameStyle = WakeFrameStyleOf(chipType);
  config.MagicPacketStyle = chipType == 0 ? 0 : (In(chipType, 39, 46) || In(chipType, 55, 62)) ? 2 : 1;
  config.WakeCaptureStyle = WakeCaptureStyleOf(chipType);
  config.WakeCaptureOcpBase = chipType == 57 ? 0x28 : 0x18;
  config.LinkWakeStyle = LinkWakeStyleOf(chipType);
  // These generations keep wake-frame registers where later ones have the EXT_MAC door
  // (0x70-0x74) and the MAC OCP door (0xB0).
  if (config.WakeFrameStyle == 2 || config.WakeFrameStyle == 5) {
    doors &= ~DoorBit(Door::ExtMac);
  }
  if (config.WakeFrameStyle == 1 || config.WakeFrameStyle == 2 || config.WakeFrameStyle == 4 ||
      config.WakeFrameStyle == 5) {
    doors &= ~DoorBit(Door::MacOcp);
  }
  config.Doors = doors;

  // Data-path shape of the generation: receive queues, descriptor layouts, how receive
  // checksum results are reported, the multicast hash byte order and transmit padding.
  config.RssQueues = chipType <= 13 ? 1 : chipType <= 25 ? 2 : chipType <= 46 ? 4
                   : chipType <= 50 ? 2 : 4;
  config.InterleavedRxRing = In(chipType, 39, 46) || In(chipType, 55, 62);
  config.OldTxDescriptor = In(chipType, 1, 13);
  config.RxChecksum = In(chipType, 1, 13) ? RxChecksumLayout::Legacy
                    : chipType == 33     ? RxChecksumLayout::InfoBits
                                         : RxChecksumLayout::Standard;
  config.MulticastHashReversed = !In(chipType, 1, 6);
  config.TxAutoPad = !(In(chipType, 2, 6) || In(chipType, 39, 40));
  // These generations finish a transmit poll with what it began with and miss a doorbell
  // written meanwhile: their driver rings again from the interrupt routine.
  config.TxPollOnce = In(chipType, 7, 14) || chipType == 47;
  // The multicast hash takes writes only under the configuration-write unlock on these two.
  if (chipType == 5 || chipType == 6) {
    config.UnlockRequired.push_back({0x08, 8});
  }
  config.ExtMacWriteNeedsUnlock = chipType == 41 || chipType == 42 || chipType == 58 ||
                                  chipType == 60;
  // Where the factory station address is kept besides the ID registers: a copy in EXT_MAC on
  // the newer generations, and the EEPROM layout (words 2-4 or 7-9; a two-wire part of these
  // generations stores its words byte-swapped).
  config.StationAddressInExtMac = In(chipType, 41, 46) || In(chipType, 55, 62);
  config.EepromAddressWord = In(chipType, 39, 46) || In(chipType, 58, 62) ? 2 : 7;
  config.TwoWireEepromByteSwapped = In(chipType, 26, 32) || In(chipType, 36, 38);
  // The DASH parts run their management firmware from power-on.
  if (In(chipType, 51, 57)) config.ManagementFirmware = chipType;
  return config;
}

void SeedPersonalitySpaces(Device& device, int chipType) {
  if (chipType == 61 || chipType == 62) {
    // The PHY's clock measurement (page 0xC42, register 19 as an OCP address).
    if (auto* phyOcp = dynamic_cast<PlainSpace*>(device.GetSpace(Space::PhyOcp))) {
      phyOcp->Set(0xC426, 4000);
    }
  }
  if (chipType == 62) {
    // Factory PHY tuning fields, read through MAC OCP 0xDD00 once 0xDD02 selects them.
    if (auto* macOcp = dynamic_cast<PlainSpace*>(device.GetSpace(Space::MacOcp))) {
      macOcp->Set(0xDD00, 0x1234);
    }
  }
}

}  // namespace qxe::sim
