// The factory station address where each chip generation keeps it: the ID registers from
// power-on, the EXT_MAC copy at 0xE0/0xE4 on the newer generations, and the EEPROM image (the
// maker's identification words, the address from word 2 or 7, a two-wire part of some
// generations byte-swapped). Each board of a chip version has an address of its own.

#include <chip_personalities.h>
#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

struct AddressRow {
  const char* Name;
  int Chip;
  uint8_t Board;
  EepromKind Eeprom;
  uint32_t IdLow, IdHigh;              // window 0x00 (4 bytes) and 0x04 (2 bytes)
  uint32_t ExtMacLow, ExtMacHigh;      // EXT_MAC 0xE0 and 0xE4
  std::vector<uint16_t> EepromHead;    // words 0-9
};

// A dword of EXT_MAC space type 0 as the door reads it, whatever model holds the space.
uint32_t ExtMacDword(Device& dev, uint32_t address) {
  IndirectAccess access;
  access.Via = Door::ExtMac;
  access.Address = address;
  return dev.GetSpace(Space::ExtMac)->Read(access);
}

// Addresses: 02-51-58, TCR bits 24-31, TCR bits 20-23 in the high nibble, the board.
const AddressRow kRows[] = {
    {"first PCI part, word 7", 2, 0, EepromKind::Microwire93C46, 0x00585102, 0x0080, 0, 0,
     {0xC5C9, 0x1D2F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x5102, 0x0058, 0x0080}},
    {"last word-7 part of its generation, board 3", 38, 3, EepromKind::Microwire93C46,
     0x2C585102, 0x0320, 0, 0,
     {0xC5C9, 0x1D2F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x5102, 0x2C58, 0x0320}},
    {"its two-wire part stores words byte-swapped", 38, 0, EepromKind::TwoWire24C16, 0x2C585102,
     0x0020, 0, 0,
     {0xC9C5, 0x2F1D, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0251, 0x582C, 0x2000}},
    {"first word-2 part", 39, 1, EepromKind::Microwire93C46, 0x2C585102, 0x0180, 0, 0,
     {0xC5C9, 0x1D2F, 0x5102, 0x2C58, 0x0180, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    {"first EXT_MAC copy", 41, 0, EepromKind::Microwire93C46, 0x48585102, 0x0000, 0x48585102,
     0x0000, {0xC5C9, 0x1D2F, 0x5102, 0x4858, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    {"its two-wire part is not swapped", 46, 2, EepromKind::TwoWire24C16, 0x50585102, 0x0290,
     0x50585102, 0x0290,
     {0xC5C9, 0x1D2F, 0x5102, 0x5058, 0x0290, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    {"last word-7 part without the copy", 54, 0, EepromKind::Microwire93C46, 0x28585102, 0x00B0,
     0, 0, {0xC5C9, 0x1D2F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x5102, 0x2858, 0x00B0}},
    {"first copy of the second range", 55, 0, EepromKind::Microwire93C46, 0x50585102, 0x0000,
     0x50585102, 0x0000,
     {0xC5C9, 0x1D2F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x5102, 0x5058, 0x0000}},
    {"newest part", 62, 4, EepromKind::Microwire93C46, 0x54585102, 0x0410, 0x54585102, 0x0410,
     {0xC5C9, 0x1D2F, 0x5102, 0x5458, 0x0410, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
};

TEST_F(SimTest, FactoryAddressWhereEachGenerationKeepsIt) {
  for (const AddressRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    DeviceConfig config = PersonalityFor(row.Chip);
    config.BoardNumber = row.Board;
    Make(config);
    SpaceModelOptions options;
    options.Eeprom = row.Eeprom;
    const SpaceModels models = InstallSpaceModels(*dev, options, &trace);
    EXPECT_EQ(dev->PeekReg(0x00, 4), row.IdLow);
    EXPECT_EQ(dev->PeekReg(0x04, 2), row.IdHigh);
    EXPECT_EQ(ExtMacDword(*dev, 0xE0), row.ExtMacLow);
    EXPECT_EQ(ExtMacDword(*dev, 0xE4), row.ExtMacHigh);
    std::vector<uint16_t> head;
    for (uint32_t w = 0; w < 10; ++w) head.push_back(models.Eeprom->Word(w));
    EXPECT_EQ(head, row.EepromHead);
  }
}

// A board given an address of its own has it in every place, whatever it is: the invalid
// ones (all zeros, all ones, a group address) too.
TEST_F(SimTest, GivenAddressReplacesTheFactoryOneEverywhere) {
  const std::array<uint8_t, 6> addresses[] = {
      {0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  for (const auto& address : addresses) {
    DeviceConfig config = PersonalityFor(62);
    config.StationAddress = address;
    config.BoardNumber = 7;
    Make(config);
    const SpaceModels models = InstallSpaceModels(*dev, SpaceModelOptions{}, &trace);
    const uint32_t low = address[0] | address[1] << 8 | address[2] << 16 | uint32_t(address[3]) << 24;
    const uint32_t high = address[4] | address[5] << 8;
    EXPECT_EQ(dev->PeekReg(0x00, 4), low);
    EXPECT_EQ(dev->PeekReg(0x04, 2), high);
    EXPECT_EQ(ExtMacDword(*dev, 0xE0), low);
    EXPECT_EQ(ExtMacDword(*dev, 0xE4), high);
    EXPECT_EQ(models.Eeprom->Word(2), low & 0xFFFF);
    EXPECT_EQ(models.Eeprom->Word(3), low >> 16);
    EXPECT_EQ(models.Eeprom->Word(4), high);
  }
}

}  // namespace
}  // namespace qxe::sim::test
