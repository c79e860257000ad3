// The write log beside the trace: every write per device and space in order between named
// marks, door registers apart from the window's own registers, and a context per write.

#include <stdexcept>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

std::vector<std::string> Texts(const std::vector<LoggedWrite>& writes, bool withToken = false) {
  std::vector<std::string> out;
  for (const LoggedWrite& w : writes) out.push_back(withToken ? w.Line() : w.Text());
  return out;
}

class WriteLogTest : public SimTest {
 protected:
  void SetUp() override { Make(); }
  // A PHY register write through the PHY door, completed.
  void PhyWrite(uint8_t reg, uint16_t value) {
    dev->MmioWrite(win::PhyAccess, 4, 0x80000000u | uint32_t{reg} << 16 | value);
    ASSERT_NE(Poll(win::PhyAccess, false), 0u);
  }
};

TEST_F(WriteLogTest, KeepsWritesPerSpaceInOrderFromTheMark) {
  dev->MmioWrite(0x37, 1, 0x10);          // before any mark: not kept
  trace.Mark("start");
  dev->MmioWrite(0x44, 4, 0x0000E70F);
  PhyWrite(4, 0x01E1);
  dev->MmioRead(0x44, 4);                 // reads are not logged
  dev->PortWrite(0x50, 1, 0x80);
  dev->MmioWrite(0x37, 1, 0x0C);
  dev->CfgWrite(0x04, 2, 0x0007);

  EXPECT_EQ(Texts(trace.WritesSince("start", LogSpace::Mmio)),
            (std::vector<std::string>{"W32 0x44 0x0000e70f", "W8 0x37 0x0c"}));
  EXPECT_EQ(Texts(trace.WritesSince("start", LogSpace::Door)),
            std::vector<std::string>{"W32 0x60 0x800401e1"});
  EXPECT_EQ(Texts(trace.WritesSince("start", LogSpace::Phy), true),
            std::vector<std::string>{"PHY.0000 W16 0x4 0x01e1"});
  EXPECT_EQ(Texts(trace.WritesSince("start", LogSpace::Any), true),
            (std::vector<std::string>{"MMIO W32 0x44 0x0000e70f", "MMIO W32 0x60 0x800401e1",
                                      "PHY.0000 W16 0x4 0x01e1", "PORT W8 0x50 0x80",
                                      "MMIO W8 0x37 0x0c", "CFG W16 0x4 0x0007"}));
}

TEST_F(WriteLogTest, MarksBoundTheQueriesAndUnknownMarksThrow) {
  trace.Mark("a");
  dev->MmioWrite(0x37, 1, 0x01);
  trace.Mark("b");
  dev->MmioWrite(0x37, 1, 0x02);
  trace.Mark("c");
  dev->MmioWrite(0x37, 1, 0x03);
  EXPECT_EQ(Texts(trace.WritesBetween("a", "b", LogSpace::Mmio)), std::vector<std::string>{"W8 0x37 0x01"});
  EXPECT_EQ(Texts(trace.WritesBetween("a", "c", LogSpace::Mmio)).size(), 2u);
  EXPECT_EQ(Texts(trace.WritesSince("c", LogSpace::Mmio)), std::vector<std::string>{"W8 0x37 0x03"});
  trace.Mark("a");                        // moved to the end
  EXPECT_TRUE(trace.WritesSince("a", LogSpace::Any).empty());
  EXPECT_THROW(trace.WritesSince("typo", LogSpace::Mmio), std::invalid_argument);
  EXPECT_THROW(trace.WritesBetween("c", "b", LogSpace::Mmio), std::invalid_argument);
  trace.ClearWriteLog();
  EXPECT_THROW(trace.WritesSince("c", LogSpace::Mmio), std::invalid_argument);
}

// Without its door an offset is an ordinary register, and so is its log space.
TEST_F(WriteLogTest, DoorRegistersOnlyWhereTheDeviceHasTheDoor) {
  DeviceConfig config;
  config.Doors &= ~DoorBit(Door::Ephy);
  Make(config);
  trace.Mark("m");
  dev->MmioWrite(0x80, 1, 0x01);
  dev->MmioWrite(0x60, 2, 0x0000);        // part of the PHY door: still the door's register
  // A second device on the trace: its writes are device 1's.
  EXPECT_EQ(Texts(trace.WritesSince("m", LogSpace::Mmio, dev->Index())),
            std::vector<std::string>{"W8 0x80 0x01"});
  EXPECT_EQ(Texts(trace.WritesSince("m", LogSpace::Door, dev->Index())),
            std::vector<std::string>{"W16 0x60 0x0000"});
}

TEST_F(WriteLogTest, EachWriteCarriesTheContextAndItsDevice) {
  std::string held = "none";
  trace.SetWriteContext([&] { return held; });
  Device second(DeviceConfig{}, &now, &trace);
  trace.Mark("m");
  dev->MmioWrite(0x37, 1, 0x0C);
  held = "SwIntMitiIntervalLock:write";
  second.MmioWrite(0x37, 1, 0x10);
  const auto first = trace.WritesSince("m", LogSpace::Mmio, 0);
  const auto other = trace.WritesSince("m", LogSpace::Mmio, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(first[0].Context, "none");
  EXPECT_EQ(other[0].Context, "SwIntMitiIntervalLock:write");
  EXPECT_EQ(other[0].Value, 0x10u);
  EXPECT_TRUE(HasLine("1000 MMIO@1 W8 0x37 0x10")) << "the trace lines are unchanged";
}

}  // namespace
}  // namespace qxe::sim::test
