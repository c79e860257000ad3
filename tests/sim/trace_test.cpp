// The access trace: exact line formats, device suffixes and sinks.
#include <cstdio>
#include <cstring>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

// Values are padded to the width of the access (two digits for 8 bits, eight for 32), register
// offsets are not. The whole list is compared, so an extra or reordered line fails too.
TEST_F(SimTest, TraceLinesHaveTheirFixedFormat) {
  Make();
  dev->MmioWrite(0x37, 1, 0x0C);
  dev->MmioRead(0x3E, 2);
  dev->MmioRead(0x40, 4);
  dev->CfgRead(0x44, 1);
  dev->PortWrite(0x50, 1, 0x80);
  now = 1234567;
  dev->Event("link up 1000/full");
  const std::vector<std::string> expected = {
      "1000 MMIO W8 0x37 0x0c",
      "1000 MMIO R16 0x3e 0x0000",
      "1000 MMIO R32 0x40 0x54100800",  // bit 11: the transmitter is on and idle
      "1000 CFG R8 0x44 0x08",
      "1000 PORT W8 0x50 0x80",
      "1234567 EVT link up 1000/full",
  };
  EXPECT_EQ(lines, expected);
}

// A line names the page in force before the access: the write that selects 0x0a43 is itself logged
// under page 0, the read after it under 0a43. Each access takes 2 us, hence 1002 and 1004.
TEST_F(SimTest, PhyLinesCarryThePageOfTheAccess) {
  Make();
  dev->MmioWrite(0x60, 4, 0x801F0A43);  // page select
  ASSERT_EQ(Poll(0x60, false), 2u);
  dev->MmioWrite(0x60, 4, 0x00100000);  // register 16 of that page
  ASSERT_EQ(Poll(0x60, true), 2u);
  EXPECT_EQ(LinesWith("PHY.").size(), 2u);
  EXPECT_TRUE(HasLine("1002 PHY.0000 W16 0x1f 0x0a43"));
  EXPECT_TRUE(HasLine("1004 PHY.0a43 R16 0x10 0x0000"));
}

TEST_F(SimTest, LaterDevicesCarryTheirNumber) {
  Make();
  Device second(DeviceConfig{}, &now, &trace);
  EXPECT_EQ(dev->Index(), 0u);
  EXPECT_EQ(second.Index(), 1u);
  second.MmioRead(0x6C, 1);
  second.SetGone(true);
  // A write to a device that is gone still gets its line.
  second.MmioWrite(0x60, 4, 0x00010000);
  EXPECT_TRUE(HasLine("1000 MMIO@1 R8 0x6c 0x00"));
  EXPECT_TRUE(HasLine("1000 EVT@1 device gone"));
  EXPECT_TRUE(HasLine("1000 MMIO@1 W32 0x60 0x00010000"));

  second.SetGone(false);
  second.MmioWrite(0x60, 4, 0x00010000);
  // The PHY read needs its 2 us, so its line appears once Advance runs with the time at 1002.
  now += 2;
  second.Advance();
  EXPECT_TRUE(HasLine("1002 PHY.0000@1 R16 0x1 0x0000"));
}

TEST(SimTraceTest, FileSinkWritesOneLinePerAccess) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The trace leaves a FILE handed to it open: the scope ends the trace first, then the test
    // rewinds, reads and closes the stream itself.
    Trace trace(file);
    uint64_t now = 7;
    Device dev(DeviceConfig{}, &now, &trace);
    dev.MmioWrite(0x38, 1, 0x40);
    dev.Event("tx doorbell");
  }
  std::rewind(file);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_STREQ(std::string(text, n).c_str(), "7 MMIO W8 0x38 0x40\n7 EVT tx doorbell\n");

  Trace missing(std::string("/nonexistent-dir/trace.txt"));
  EXPECT_FALSE(missing.Ok());
  uint64_t now = 0;
  Device dev(DeviceConfig{}, &now, &missing);  // a failed sink traces nothing and harms nothing
  dev.MmioRead(0, 4);
  // Ok() tells of a sink that failed to open, so a trace without a sink is still Ok.
  Trace none;
  EXPECT_TRUE(none.Ok());
}

TEST(SimTraceTest, FormatHelpers) {
  EXPECT_EQ(Trace::FormatAccess(0, 0, "EXTMAC.MSIX", true, 32, 0xC, 1),
            "0 EXTMAC.MSIX W32 0xc 0x00000001");
  EXPECT_EQ(Trace::FormatAccess(99, 3, "EEPROM", false, 16, 0x7, 0xC5C9),
            "99 EEPROM@3 R16 0x7 0xc5c9");
  EXPECT_EQ(Trace::FormatEvent(5, 2, "interrupt asserted"), "5 EVT@2 interrupt asserted");
}

}  // namespace
}  // namespace qxe::sim::test
