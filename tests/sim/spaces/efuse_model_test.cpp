// The eFuse array behind EfuseAccessReg in its three command formats: style 1 bytes, styles 2
// and 3 as 17-bit code words (the 16-bit word with a 0 inserted at bit p, p = k below 16, else
// 16 - (k & 15), k = word address & 31), read and written through the door as a driver does.

#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

struct CodeCase {
  uint32_t WordAddress;
  uint16_t Word;
  uint32_t Code;
};

class EfuseTest : public SimTest {
 protected:
  void Start(uint8_t style, std::vector<uint8_t> bytes = {}) {
    DeviceConfig config;
    config.EfuseStyle = style;
    Make(config);
    SpaceModelOptions options;
    options.EfuseBytes = std::move(bytes);
    models = InstallSpaceModels(*dev, options, &trace);
  }
  // Writes the command and polls until the flag shows completion; the register then.
  uint32_t Command(uint32_t command, uint32_t flag, bool doneWhenSet) {
    dev->MmioWrite(0xDC, 4, command);
    EXPECT_NE(Poll(0xDC, doneWhenSet, 20, flag), 0u) << std::hex << command;
    return dev->MmioRead(0xDC, 4);
  }
  // The style's device with the case's word stored, the rest unwritten.
  void StartWith(uint8_t style, const CodeCase& c);
  SpaceModels models;
};

TEST_F(EfuseTest, StyleOneReadsAndWritesBytes) {
  std::vector<uint8_t> bytes(0x200, 0xFF);
  bytes[0x155] = 0x37;
  Start(1, bytes);
  // Read: address in bits 8-17, bit 31 clear; done when bit 31 is set, the byte in bits 0-7.
  EXPECT_EQ(Command(0x155 << 8, 0x80000000, true) & 0xFF, 0x37u);
  // Write: bit 31, the address and the byte; done when bit 31 clears.
  Command(0x80000000 | 0x156 << 8 | 0xA4, 0x80000000, false);
  EXPECT_EQ(models.Efuse->Byte(0x156), 0xA4);
  EXPECT_EQ(Command(0x156 << 8, 0x80000000, true) & 0xFF, 0xA4u);
}

// Typed from the code-word rule, not computed.
constexpr CodeCase kCodes[] = {
    {3, 0xFFFF, 0x1FFF7},   // p = 3
    {3, 0x1234, 0x02464},
    {16, 0xFFFF, 0x0FFFF},  // p = 16: the 0 is the top bit
    {17, 0xFFFF, 0x17FFF},  // p = 15
    {20, 0xAB12, 0x14B12},  // p = 12
    {32, 0x8001, 0x10002},  // k = 0: p = 0
};

void EfuseTest::StartWith(uint8_t style, const CodeCase& c) {
  std::vector<uint8_t> bytes(0x100, 0xFF);
  bytes[2 * c.WordAddress] = static_cast<uint8_t>(c.Word);
  bytes[2 * c.WordAddress + 1] = static_cast<uint8_t>(c.Word >> 8);
  Start(style, bytes);
}

TEST_F(EfuseTest, StyleTwoCarriesCodeWordsWithTheWordAddress) {
  for (const CodeCase& c : kCodes) {
    StartWith(2, c);
    // Read: byte address AND 0x7FE in bits 16-26; done with bit 31 set, the code word in bits
    // 0-16 and the word address still in bits 17-21.
    const uint32_t reg = Command((2 * c.WordAddress + 1) << 16 & 0x7FE0000, 0x80000000, true);
    EXPECT_EQ(reg & 0x1FFFF, c.Code) << "word address " << c.WordAddress;
    EXPECT_EQ(reg >> 17 & 0x1F, c.WordAddress & 0x1F);

    // Write into an unwritten word: bit 31, word address in bits 17-23, the code word.
    Start(2);
    Command(0x80000000 | c.WordAddress << 17 | c.Code, 0x80000000, false);
    EXPECT_EQ(models.Efuse->Byte(2 * c.WordAddress), c.Word & 0xFF) << "word address " << c.WordAddress;
    EXPECT_EQ(models.Efuse->Byte(2 * c.WordAddress + 1), c.Word >> 8);
  }
}

TEST_F(EfuseTest, StyleThreeMovesTheTopCodeBitToBit23) {
  for (const CodeCase& c : kCodes) {
    StartWith(3, c);
    // Read: bit 31 with the byte address AND 0x7FE in bits 15-25; done when bit 31 clears,
    // code bits 0-15 in place, code bit 16 in bit 23, the word address in bits 16-20.
    const uint32_t reg = Command(0x80000000 | (2 * c.WordAddress) << 15, 0x80000000, false);
    EXPECT_EQ(reg & 0xFFFF, c.Code & 0xFFFF) << "word address " << c.WordAddress;
    EXPECT_EQ(reg >> 23 & 1, c.Code >> 16);
    EXPECT_EQ(reg >> 16 & 0x1F, c.WordAddress & 0x1F);

    // Write: bit 30, word address in bits 16-22, code bits 0-15, code bit 16 in bit 23; done
    // when bit 30 clears.
    Start(3);
    Command(0x40000000 | c.WordAddress << 16 | (c.Code & 0xFFFF) | (c.Code >> 16) << 23,
            0x40000000, false);
    EXPECT_EQ(models.Efuse->Byte(2 * c.WordAddress), c.Word & 0xFF) << "word address " << c.WordAddress;
    EXPECT_EQ(models.Efuse->Byte(2 * c.WordAddress + 1), c.Word >> 8);
  }
}

}  // namespace
}  // namespace qxe::sim::test
