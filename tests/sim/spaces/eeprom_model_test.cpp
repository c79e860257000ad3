// The serial EEPROM parts as their data sheets describe them, driven pin by pin from the test:
// Microwire 93C46/56/66 on EepromCommandReg (opcodes, address width, the dummy bit before the
// data, write enable and the ready status) and the two-wire 24C16 on I2cEepromReg (device
// address and acknowledge, random and sequential reads, page writes that wrap in their page and
// start at the stop only, no acknowledge during the write cycle).

#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

// EepromCommandReg: bits 7-6 10b programming mode, bit 3 chip select, bit 2 clock, bit 1 data
// to the part, bit 0 data from the part.
class MicrowirePins {
 public:
  explicit MicrowirePins(Device& dev, uint8_t mode = 0x80) : dev_(dev), mode_(mode) {}
  void Set(bool select, bool clock, bool data) {
    dev_.MmioWrite(0x50, 1, mode_ | (select ? 0x08 : 0) | (clock ? 0x04 : 0) | (data ? 0x02 : 0));
  }
  bool DataOut() { return (dev_.MmioRead(0x50, 1) & 0x01) != 0; }
  void Select() { Set(true, false, false); }
  void Deselect() { Set(false, false, false); }
  // A bit is taken on the rising clock edge.
  void Send(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      const bool b = ((value >> i) & 1) != 0;
      Set(true, false, b);
      Set(true, true, b);
    }
    Set(true, false, false);
  }
  // Each rising edge puts the next data bit out, most significant first.
  uint16_t Receive16() {
    uint16_t word = 0;
    for (int i = 0; i < 16; ++i) {
      Set(true, true, false);
      word = static_cast<uint16_t>(word << 1 | DataOut());
      Set(true, false, false);
    }
    return word;
  }
  // One command: start bit 1, two opcode bits, the address; the chip select stays up.
  void Command(unsigned opcode, uint32_t address, unsigned addressBits) {
    Select();
    Send(1u << (2 + addressBits) | opcode << addressBits | address, 3 + addressBits);
  }

 private:
  Device& dev_;
  uint8_t mode_;
};

struct MicrowirePart {
  EepromKind Kind;
  unsigned AddressBits;
  uint32_t Words;
};

class MicrowireTest : public SimTest, public ::testing::WithParamInterface<MicrowirePart> {
 protected:
  void SetUp() override {
    Make();
    SpaceModelOptions options;
    options.Eeprom = GetParam().Kind;
    for (uint32_t i = 0; i < GetParam().Words; ++i) {
      options.EepromWords.push_back(static_cast<uint16_t>(0xA500 + i));
    }
    models = InstallSpaceModels(*dev, options, &trace);
  }
  uint16_t Read(uint32_t address) {
    MicrowirePins pins(*dev);
    pins.Command(0b10, address, GetParam().AddressBits);
    EXPECT_FALSE(pins.DataOut()) << "the dummy 0 before the data";
    const uint16_t word = pins.Receive16();
    pins.Deselect();
    return word;
  }
  void Ewen() { Enable(0b11); }
  void Ewds() { Enable(0b00); }
  void Enable(unsigned sub) {
    MicrowirePins pins(*dev);
    const unsigned n = GetParam().AddressBits;
    pins.Command(0b00, sub << (n - 2), n);
    pins.Deselect();
  }
  void Write(uint32_t address, uint16_t value) {
    MicrowirePins pins(*dev);
    pins.Command(0b01, address, GetParam().AddressBits);
    pins.Send(value, 16);
    pins.Deselect();
  }
  void Erase(uint32_t address) {
    MicrowirePins pins(*dev);
    pins.Command(0b11, address, GetParam().AddressBits);
    pins.Deselect();
  }
  // Chip select raised again after a program command shows busy (0) or ready (1).
  bool ReadyStatus() {
    MicrowirePins pins(*dev);
    pins.Select();
    const bool ready = pins.DataOut();
    pins.Deselect();
    return ready;
  }

  SpaceModels models;
};

TEST_P(MicrowireTest, ReadGivesTheWordAndContinuesWithTheNext) {
  const uint32_t last = GetParam().Words - 1;
  EXPECT_EQ(Read(0), 0xA500);
  EXPECT_EQ(Read(last), 0xA500 + last);

  // Sequential read: after the sixteenth bit the next word follows without a dummy bit, and
  // the last word is followed by word 0.
  MicrowirePins pins(*dev);
  pins.Command(0b10, last, GetParam().AddressBits);
  EXPECT_EQ(pins.Receive16(), 0xA500 + last);
  EXPECT_EQ(pins.Receive16(), 0xA500);
  EXPECT_EQ(pins.Receive16(), 0xA501);
  pins.Deselect();
}

TEST_P(MicrowireTest, ProgrammingNeedsWriteEnableAndShowsBusyUntilTheCycleEnds) {
  // Write-disabled from power-on.
  Write(3, 0x1234);
  Erase(4);
  EXPECT_EQ(Read(3), 0xA503);
  EXPECT_EQ(Read(4), 0xA504);
  EXPECT_EQ(models.Eeprom->Writes(), 0u);

  Ewen();
  Write(3, 0x1234);
  EXPECT_FALSE(ReadyStatus()) << "busy right after the write";
  Step(2999);
  EXPECT_FALSE(ReadyStatus());
  Step(1);
  EXPECT_TRUE(ReadyStatus());
  EXPECT_EQ(Read(3), 0x1234);

  Erase(4);
  Step(3000);
  EXPECT_EQ(Read(4), 0xFFFF) << "erase sets every bit";

  Ewds();
  Write(5, 0x0000);
  Step(3000);
  EXPECT_EQ(Read(5), 0xA505) << "disabled again";
  EXPECT_EQ(models.Eeprom->Writes(), 2u);
}

TEST_P(MicrowireTest, ThePartListensOnlyInProgrammingMode) {
  // The configuration-write unlock (11b) and normal mode (00b) leave the part alone.
  for (uint8_t mode : {uint8_t{0xC0}, uint8_t{0x00}}) {
    MicrowirePins pins(*dev, mode);
    pins.Command(0b00, 0b11u << (GetParam().AddressBits - 2), GetParam().AddressBits);
    pins.Deselect();
    MicrowirePins write(*dev, mode);
    write.Command(0b01, 6, GetParam().AddressBits);
    write.Send(0x0000, 16);
    write.Deselect();
  }
  Ewen();     // only now enabled: the writes above did nothing
  EXPECT_EQ(Read(6), 0xA506);
  EXPECT_EQ(models.Eeprom->Writes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parts, MicrowireTest,
                         ::testing::Values(MicrowirePart{EepromKind::Microwire93C46, 6, 64},
                                           MicrowirePart{EepromKind::Microwire93C56, 8, 128},
                                           MicrowirePart{EepromKind::Microwire93C66, 8, 256}));

// The 93C56 takes eight address bits but has 128 words: the top bit is ignored.
TEST_F(SimTest, Microwire93C56IgnoresTheTopAddressBit) {
  Make();
  SpaceModelOptions options;
  options.Eeprom = EepromKind::Microwire93C56;
  options.EepromWords = {0x1111, 0x2222, 0x3333};
  auto models = InstallSpaceModels(*dev, options, &trace);
  MicrowirePins pins(*dev);
  pins.Command(0b10, 0x82, 8);
  EXPECT_FALSE(pins.DataOut());
  EXPECT_EQ(pins.Receive16(), 0x3333);
  pins.Deselect();
}

// I2cEepromReg: bit 7 SCL, bit 6 SDA level, bit 5 SDA driven, bit 4 the line, bit 3 enable.
class TwoWireTest : public SimTest {
 protected:
  void SetUp() override {
    Make();
    SpaceModelOptions options;
    options.Eeprom = EepromKind::TwoWire24C16;
    for (uint32_t i = 0; i < 1024; ++i) {  // byte n holds n ^ 0x5A (low 8 bits)
      const uint8_t lo = static_cast<uint8_t>((2 * i) ^ 0x5A);
      const uint8_t hi = static_cast<uint8_t>((2 * i + 1) ^ 0x5A);
      options.EepromWords.push_back(static_cast<uint16_t>(hi << 8 | lo));
    }
    models = InstallSpaceModels(*dev, options, &trace);
  }
  static uint8_t Initial(uint32_t address) { return static_cast<uint8_t>(address ^ 0x5A); }

  void Pins(bool scl, bool drive, bool level) {
    dev->MmioWrite(0xD2, 1, 0x08 | (scl ? 0x80 : 0) | (level ? 0x40 : 0) | (drive ? 0x20 : 0));
  }
  bool Line() { return (dev->MmioRead(0xD2, 1) & 0x10) != 0; }
  void Start() { Pins(false, true, true); Pins(true, true, true); Pins(true, true, false); Pins(false, true, false); }
  void Stop() { Pins(false, true, false); Pins(true, true, false); Pins(true, true, true); }
  // Sends a byte, most significant bit first; true when the part acknowledged it.
  bool Send(uint8_t byte) {
    for (int i = 7; i >= 0; --i) {
      const bool b = ((byte >> i) & 1) != 0;
      Pins(false, true, b);
      Pins(true, true, b);
    }
    Pins(false, false, true);   // release SDA for the acknowledge clock
    Pins(true, false, true);
    const bool ack = !Line();
    Pins(false, false, true);
    return ack;
  }
  uint8_t Receive(bool ack) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      Pins(true, false, true);
      byte = static_cast<uint8_t>(byte << 1 | Line());
      Pins(false, false, true);
    }
    Pins(false, true, !ack);
    Pins(true, true, !ack);
    Pins(false, true, !ack);
    return byte;
  }
  // Device address 1010 bbb r/w, bbb the address bits 10-8.
  static uint8_t DeviceAddress(uint32_t address, bool read) {
    return static_cast<uint8_t>(0xA0 | ((address >> 8) & 7) << 1 | (read ? 1 : 0));
  }
  std::vector<uint8_t> RandomRead(uint32_t address, size_t count) {
    std::vector<uint8_t> out;
    Start();
    EXPECT_TRUE(Send(DeviceAddress(address, false)));
    EXPECT_TRUE(Send(static_cast<uint8_t>(address)));
    Start();
    EXPECT_TRUE(Send(DeviceAddress(address, true)));
    for (size_t i = 0; i < count; ++i) out.push_back(Receive(i + 1 < count));
    Stop();
    return out;
  }
  bool PageWrite(uint32_t address, const std::vector<uint8_t>& bytes) {
    Start();
    bool ack = Send(DeviceAddress(address, false)) && Send(static_cast<uint8_t>(address));
    for (uint8_t b : bytes) ack = Send(b) && ack;
    Stop();
    return ack;
  }

  SpaceModels models;
};

TEST_F(TwoWireTest, RandomAndSequentialReadsAcrossBlocks) {
  EXPECT_EQ(RandomRead(0x000, 1), std::vector<uint8_t>{Initial(0)});
  // Block 5 (device address 0xAA), word address 0xA5.
  EXPECT_EQ(RandomRead(0x5A5, 2), (std::vector<uint8_t>{Initial(0x5A5), Initial(0x5A6)}));
  // A sequential read is not bound to a page or a block and wraps at the end of the part.
  EXPECT_EQ(RandomRead(0x0FF, 2), (std::vector<uint8_t>{Initial(0x0FF), Initial(0x100)}));
  EXPECT_EQ(RandomRead(0x7FF, 2), (std::vector<uint8_t>{Initial(0x7FF), Initial(0x000)}));
}

TEST_F(TwoWireTest, OnlyItsOwnDeviceTypeIsAcknowledged) {
  Start();
  EXPECT_FALSE(Send(0xB0));
  Stop();
  Start();
  EXPECT_TRUE(Send(0xA0));
  Stop();
}

TEST_F(TwoWireTest, PageWriteWrapsInsideItsPageAndCommitsAtTheStop) {
  // Four bytes from offset 14 of the page at 0x130: 0x13E, 0x13F, then 0x130, 0x131.
  ASSERT_TRUE(PageWrite(0x13E, {0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(models.Eeprom->Writes(), 4u);
  Step(3000);
  EXPECT_EQ(RandomRead(0x13E, 2), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(RandomRead(0x130, 3), (std::vector<uint8_t>{0x03, 0x04, Initial(0x132)}));
  EXPECT_EQ(RandomRead(0x140, 1), std::vector<uint8_t>{Initial(0x140)}) << "next page untouched";
}

TEST_F(TwoWireTest, NoAcknowledgeDuringTheWriteCycle) {
  ASSERT_TRUE(PageWrite(0x010, {0x77}));
  Step(10);
  Start();
  EXPECT_FALSE(Send(0xA0)) << "acknowledge polling: busy";
  Stop();
  Step(2990);
  Start();
  EXPECT_TRUE(Send(0xA0)) << "the cycle is over";
  Stop();
  EXPECT_EQ(RandomRead(0x010, 1), std::vector<uint8_t>{0x77});
}

// The write cycle starts with the stop condition only: data bytes followed by a new start, or
// by the interface being switched off, are never written.
TEST_F(TwoWireTest, DataWithoutStopIsNotWritten) {
  Start();
  ASSERT_TRUE(Send(0xA0));
  ASSERT_TRUE(Send(0x20));
  ASSERT_TRUE(Send(0x99));
  dev->MmioWrite(0xD2, 1, 0x00);
  Start();
  ASSERT_TRUE(Send(0xA0));
  ASSERT_TRUE(Send(0x21));
  ASSERT_TRUE(Send(0x98));
  EXPECT_EQ(RandomRead(0x20, 2), (std::vector<uint8_t>{Initial(0x20), Initial(0x21)}));
  EXPECT_EQ(models.Eeprom->Writes(), 0u);
}

}  // namespace
}  // namespace qxe::sim::test
