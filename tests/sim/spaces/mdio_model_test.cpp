// The bit-banged clause-22 management interface on the MAC OCP pins, driven edge by edge from
// the test: 0xDC06 bit 6 makes the data pin an output, 0xDC08 bits 8-11 the clock, 0xDC0A bits
// 0-3 the data, 0xDC04 bit 6 the line. Frames: preamble ones (optional), start 01, opcode 10
// read / 01 write, PHY address, register, turnaround, 16 data bits, most significant first.

#include <qxe_spaces.h>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

class MdioTest : public SimTest {
 protected:
  void SetUp() override {
    Make();
    models = InstallSpaceModels(*dev, {}, &trace);
  }
  // The MAC OCP door completes inside the command write.
  void Ocp(uint32_t address, uint16_t value) {
    dev->MmioWrite(0xB0, 4, 0x80000000u | (address / 2) << 16 | value);
  }
  uint16_t OcpRead(uint32_t address) {
    dev->MmioWrite(0xB0, 4, (address / 2) << 16);
    return static_cast<uint16_t>(dev->MmioRead(0xB0, 4));
  }
  void Clock(bool high) { Ocp(0xDC08, high ? 0x0F00 : 0x0000); }
  void Data(bool bit) { Ocp(0xDC0A, bit ? 0x000F : 0x0000); }
  void Output(bool on) { Ocp(0xDC06, on ? 0x0040 : 0x0000); }
  bool Line() { return (OcpRead(0xDC04) & 0x0040) != 0; }
  // The PHY takes a bit on the rising edge.
  void Send(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      Clock(false);
      Data(((value >> i) & 1) != 0);
      Clock(true);
    }
  }
  // After the register bits of a read: the line as sampled after each of the next 18 rising
  // edges with the data pin released (turnaround, 16 data bits, release).
  std::vector<bool> ReadPhase() {
    Output(false);
    std::vector<bool> line;
    for (int edge = 0; edge < 18; ++edge) {
      Clock(false);
      Clock(true);
      line.push_back(Line());
    }
    Clock(false);
    return line;
  }
  static std::vector<bool> Expected(uint16_t word) {
    std::vector<bool> out{false};   // the PHY's turnaround 0
    for (int i = 15; i >= 0; --i) out.push_back(((word >> i) & 1) != 0);
    out.push_back(true);            // released: the pull-up
    return out;
  }

  SpaceModels models;
};

TEST_F(MdioTest, WriteFrameWithPreambleReachesThePhy) {
  Output(true);
  Send(0xFFFFFFFF, 32);
  Send(0b0101, 4);          // start, write
  Send(0b00000, 5);         // PHY address 0
  Send(4, 5);               // register 4
  Send(0b10, 2);            // turnaround
  Send(0x05E1, 16);
  Clock(false);
  EXPECT_EQ(models.Phy->Get(0, 4), 0x05E1);
  ASSERT_EQ(models.MacOcp->Frames().size(), 1u);
  const auto& f = models.MacOcp->Frames()[0];
  EXPECT_FALSE(f.Read);
  EXPECT_EQ(f.Register, 4);
  EXPECT_EQ(f.PreambleBits, 32u);
  EXPECT_TRUE(HasLine("1000 PHY.0000 W16 0x4 0x05e1"));
}

TEST_F(MdioTest, ReadFrameWithoutPreambleTakesFourteenBitsThenThePhyAnswers) {
  models.Phy->Set(0, 3, 0xB5A3);
  Output(true);
  Send(0b0110, 4);          // start, read
  Send(0b00000, 5);
  Send(3, 5);
  EXPECT_EQ(ReadPhase(), Expected(0xB5A3));
  ASSERT_EQ(models.MacOcp->Frames().size(), 1u);
  EXPECT_TRUE(models.MacOcp->Frames()[0].Read);
  EXPECT_EQ(models.MacOcp->Frames()[0].EdgesBeforeTurnaround, 14u);
  EXPECT_EQ(models.MacOcp->Frames()[0].PreambleBits, 0u);
}

TEST_F(MdioTest, OnlyPhyAddressZeroAnswers) {
  models.Phy->Set(0, 4, 0x0101);
  Output(true);
  Send(0b0101, 4);
  Send(0b00001, 5);         // PHY address 1: nobody takes the write
  Send(4, 5);
  Send(0b10, 2);
  Send(0x1234, 16);
  EXPECT_EQ(models.Phy->Get(0, 4), 0x0101);

  Output(true);
  Send(0b0110, 4);
  Send(0b00001, 5);
  Send(4, 5);
  EXPECT_EQ(ReadPhase(), std::vector<bool>(18, true)) << "the line stays at the pull-up";
}

TEST_F(MdioTest, AnInvalidOpcodeIsNoFrameAndTheNextStartCounts) {
  models.Phy->Set(0, 2, 0x001C);
  Output(true);
  Send(0b0111, 4);          // start, opcode 11
  Send(0b0100, 4);          // start, opcode 00
  Send(0b0110, 4);          // a read frame after all
  Send(0b00000, 5);
  Send(2, 5);
  EXPECT_EQ(ReadPhase(), Expected(0x001C));
  ASSERT_EQ(models.MacOcp->Frames().size(), 1u);
  EXPECT_EQ(models.MacOcp->Frames()[0].Register, 2);
}

}  // namespace
}  // namespace qxe::sim::test
