// The polled doors: flag polarity, latency, never-completing doors, command decoding and the
// routing into the indirect spaces.
#include <stdexcept>

#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

// Plays the driver's side of the command registers: write a command, poll the flag while the
// simulated clock advances, then compare the data register, the contents of the space behind the
// door and the time-stamped trace. The usual convention is that a write command carries bit 31 and
// is done when the bit clears, while a read leaves it clear and is done when it sets. A
// table-driven suite applies the same two scenarios to eight doors. The single tests after it
// cover latency changes, replaced commands, field decoding, refused commands and chip options.
constexpr uint32_t kFlag = 0x80000000;
// MacOcp has to leave the set before DashOcp joins it: MacOcp takes its commands at 0xB0, which
// DashOcp uses as its data register, and the Device constructor throws when both are enabled.
constexpr uint32_t kDashDoors = (kDefaultDoors & ~DoorBit(Door::MacOcp)) | DoorBit(Door::DashOcp) |
                                DoorBit(Door::DashCpu) | DoorBit(Door::DashUsb);

// A row pairs a write and a read of the same location, so the read must return what the write
// stored. A new row has to keep the two commands on one address.
struct DoorCase {
  const char* name;
  Door door;
  uint32_t doors;     // DeviceConfig::Doors
  uint32_t cmdReg;
  uint32_t dataReg;   // == cmdReg: data rides in bits 0-15 of the command
  uint32_t readCmd;   // bit 31 clear
  uint32_t writeCmd;  // bit 31 set; for same-register doors the value is in bits 0-15
  // For a same-register door this must equal the low 16 bits of writeCmd, because IssueWrite does
  // not send it separately and ReadResult is compared with it.
  uint32_t value;
  const char* writeLine;  // trace line after the time stamp
  const char* readLine;
};

// The index sits above the data or the byte enables. For phy, 0x8005BEEF is the flag, register 5
// and data 0xBEEF. For phy_ocp the field holds half the address: 0x521D * 2 = 0xA43A. For ext_mac,
// 0xF1B0 is byte enables 0xF in bits 12-15 and address 0x1B0. For pci_config_f1, the 1 in bit 16
// of 0x1F744 selects function 1.
const DoorCase kCases[] = {
    {"phy", Door::Phy, kDefaultDoors, 0x60, 0x60, 0x00050000, 0x8005BEEF, 0xBEEF,
     "PHY.0000 W16 0x5 0xbeef", "PHY.0000 R16 0x5 0xbeef"},
    {"ephy", Door::Ephy, kDefaultDoors, 0x80, 0x80, 0x00190000, 0x8019006A, 0x006A,
     "EPHY W16 0x19 0x006a", "EPHY R16 0x19 0x006a"},
    {"phy_ocp", Door::PhyOcp, kDefaultDoors, 0xB8, 0xB8, 0x521D0000, 0xD21D1234, 0x1234,
     "OCP.PHY W16 0xa43a 0x1234", "OCP.PHY R16 0xa43a 0x1234"},
    {"ext_mac", Door::ExtMac, kDefaultDoors, 0x74, 0x70, 0x0000F1B0, 0x8000F1B0, 0x12345678,
     "EXTMAC W32 0x1b0 0x12345678", "EXTMAC R32 0x1b0 0x12345678"},
    {"pci_config_f1", Door::PciConfig, kDefaultDoors, 0x68, 0x64, 0x0001F744, 0x8001F744,
     0x00010000, "CFG.F1 W32 0x744 0x00010000", "CFG.F1 R32 0x744 0x00010000"},
    {"dash_ocp", Door::DashOcp, kDashDoors, 0xB4, 0xB0, 0x0000F010, 0x8000F010, 0xCAFEF00D,
     "DASH.OCP W32 0x10 0xcafef00d", "DASH.OCP R32 0x10 0xcafef00d"},
    {"dash_cpu", Door::DashCpu, kDashDoors, 0xF0, 0xD4, 0x0000F120, 0x8000F120, 0x00C0FFEE,
     "DASH.CPU W32 0x120 0x00c0ffee", "DASH.CPU R32 0x120 0x00c0ffee"},
    {"dash_usb", Door::DashUsb, kDashDoors, 0xFC, 0xEC, 0x0000F004, 0x8000F004, 0x0BADF00D,
     "DASH.USB W32 0x4 0x0badf00d", "DASH.USB R32 0x4 0x0badf00d"},
};

class PolledDoorTest : public SimTest, public ::testing::WithParamInterface<DoorCase> {
 protected:
  void SetUp() override {
    DeviceConfig config;
    config.Doors = GetParam().doors;
    // Differs from the default of 2 that the plain SimTest cases see, so a device that ignored the
    // configured latency would fail the poll counts.
    config.DoorLatencyUs = 3;
    Make(config);
  }
  void IssueWrite() {
    const DoorCase& c = GetParam();
    // The data register is loaded first because the command write is what starts the access; at
    // latency 0 it even finishes inside that write.
    if (c.dataReg != c.cmdReg) dev->MmioWrite(c.dataReg, 4, c.value);
    dev->MmioWrite(c.cmdReg, 4, c.writeCmd);
  }
  uint32_t ReadResult() {
    const DoorCase& c = GetParam();
    // A same-register door still shows the flag and the index in its upper half, so just the low
    // 16 bits are data.
    return c.dataReg != c.cmdReg ? dev->MmioRead(c.dataReg, 4) : dev->MmioRead(c.cmdReg, 4) & 0xFFFF;
  }
};

TEST_P(PolledDoorTest, WriteClearsAndReadSetsTheFlagAfterTheLatency) {
  const DoorCase& c = GetParam();
  ASSERT_TRUE(dev->HasDoor(c.door));

  IssueWrite();
  // Taken before polling, since Poll moves the clock; the trace line must carry the completion
  // time, which is the issue time plus the latency of 3.
  const uint64_t writtenAt = now;
  EXPECT_TRUE(dev->MmioRead(c.cmdReg, 4) & kFlag) << "busy until the write is done";
  EXPECT_EQ(Poll(c.cmdReg, false), 3u) << "the third 1-us poll is the first to see it done";
  EXPECT_TRUE(HasLine(std::to_string(writtenAt + 3) + " " + c.writeLine));

  dev->MmioWrite(c.cmdReg, 4, c.readCmd);
  const uint64_t readAt = now;
  EXPECT_FALSE(dev->MmioRead(c.cmdReg, 4) & kFlag) << "no data yet";
  EXPECT_EQ(Poll(c.cmdReg, true), 3u);
  EXPECT_EQ(ReadResult(), c.value);
  EXPECT_TRUE(HasLine(std::to_string(readAt + 3) + " " + c.readLine));
}

TEST_P(PolledDoorTest, NeverCompletingDoorKeepsItsFlagUntilReleased) {
  const DoorCase& c = GetParam();
  dev->SetDoorNeverCompletes(c.door, true);

  IssueWrite();
  // Poll returns the number of the successful poll, or 0 when the flag has not reached the wanted
  // state within the limit, here 50.
  EXPECT_EQ(Poll(c.cmdReg, false, 50), 0u);
  // The read replaces the stuck write. Its flag starts clear and would be set on completion, so
  // the wait now goes the other way, and after the release the read is the one command left to
  // finish.
  dev->MmioWrite(c.cmdReg, 4, c.readCmd);
  EXPECT_EQ(Poll(c.cmdReg, true, 50), 0u);
  EXPECT_TRUE(dev->DoorBusy(c.door));
  EXPECT_TRUE(LinesWith(c.writeLine).empty()) << "the space was never reached";

  dev->SetDoorNeverCompletes(c.door, false);
  EXPECT_EQ(Poll(c.cmdReg, true), 3u) << "the pending read completes one latency after release";
  EXPECT_FALSE(dev->DoorBusy(c.door));
}

// GoogleTest builds the test names from this string, so row names must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Doors, PolledDoorTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimTest, PerDoorLatencyAndZeroLatency) {
  Make();
  dev->SetDoorLatency(Door::Phy, 10);
  EXPECT_EQ(dev->DoorLatency(Door::Phy), 10u);
  EXPECT_EQ(dev->DoorLatency(Door::Ephy), 2u) << "the other doors keep the configured latency";
  dev->MmioWrite(0x60, 4, 0x00010000);
  EXPECT_EQ(Poll(0x60, true), 10u);

  dev->SetDoorLatency(Door::Phy, 0);
  dev->MmioWrite(0x60, 4, 0x00010000);
  // No Poll or Step comes between the command and this check, so the flag can have been set only
  // by the command write itself.
  EXPECT_TRUE(dev->MmioRead(0x60, 4) & kFlag) << "latency 0 completes inside the write";
}

TEST_F(SimTest, NewCommandBeforeCompletionAbandonsTheOldOne) {
  Make();
  dev->MmioWrite(0x60, 4, 0x80041111);  // write register 4, then at once another command
  dev->MmioWrite(0x60, 4, 0x80052222);
  // Two polls, the default latency, count from the second command; both were issued at the same
  // clock time.
  EXPECT_EQ(Poll(0x60, false), 2u);
  auto* phy = dynamic_cast<PhySpace*>(dev->GetSpace(Space::Phy));
  ASSERT_NE(phy, nullptr);
  EXPECT_EQ(phy->Get(0, 4), 0u) << "the first write was lost";
  EXPECT_EQ(phy->Get(0, 5), 0x2222u);
  EXPECT_EQ(LinesWith("EVT door PHY abandoned 0x80041111").size(), 1u);
}

TEST_F(SimTest, MacOcpDoorAnswersAtOnce) {
  Make();
  // The register field is the address halved: 0xDD02 / 2 = 0x6E81, so the whole command is
  // 0xEE81807D. The read below is the same field without bit 31 or data.
  dev->MmioWrite(0xB0, 4, 0x80000000 | (0xDD02 / 2) << 16 | 0x807D);
  dev->MmioWrite(0xB0, 4, (0xDD02 / 2) << 16);
  EXPECT_EQ(dev->MmioRead(0xB0, 4) & 0xFFFF, 0x807Du) << "no clock movement needed";
  // Both lines carry 1000, the clock's value at the start of the test, which shows that neither
  // access waited for time to pass.
  EXPECT_TRUE(HasLine("1000 OCP.MAC W16 0xdd02 0x807d"));
  EXPECT_TRUE(HasLine("1000 OCP.MAC R16 0xdd02 0x807d"));
}

TEST_F(SimTest, F8WindowTakesOnlyFlaggedWrites) {
  Make();
  dev->MmioWrite(0xF8, 1, 0x01);  // the control byte of other chips: not a command
  EXPECT_FALSE(dev->DoorBusy(Door::F8Window));
  dev->MmioWrite(0xF8, 4, 0x00123456);  // no flag: nothing to do for a write-only window
  EXPECT_FALSE(dev->DoorBusy(Door::F8Window));

  // Bits 16 and up select entry 0x12 and the low 16 bits, 0x3456, are the value stored there.
  dev->MmioWrite(0xF8, 4, 0x80123456);
  EXPECT_EQ(Poll(0xF8, false), 2u);
  auto* window = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::F8Window));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Get(0x12), 0x3456u);
  EXPECT_EQ(LinesWith("DASH.F8").size(), 1u);
}

TEST_F(SimTest, ExtMacByteEnablesAndHighAddresses) {
  Make();
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
  ASSERT_NE(ext, nullptr);
  // The 16-bit address is split in the command: 0x234 goes in bits 0-11 and the leading 1 of
  // 0x1234 in bits 20-23, with the byte enables between them in bits 12-15. Lanes count from the
  // low byte, so lane 0 holds 0xDD and lane 3 holds 0xAA.
  ext->Set(0x1234, 0xAABBCCDD);

  struct Case {
    uint32_t cmd;
    const char* line;
  } cases[] = {
      {(0x1u << 20) | (0x2u << 12) | 0x234, "EXTMAC R8 0x1235 0xcc"},   // byte at 0x1235
      {(0x1u << 20) | (0x8u << 12) | 0x234, "EXTMAC R8 0x1237 0xaa"},   // word at lane 3
      {(0x1u << 20) | (0xCu << 12) | 0x234, "EXTMAC R16 0x1236 0xaabb"},
      {(0x1u << 20) | (0xFu << 12) | 0x234, "EXTMAC R32 0x1234 0xaabbccdd"},
  };
  for (const Case& c : cases) {
    dev->MmioWrite(0x74, 4, c.cmd);
    const uint64_t at = now;
    ASSERT_EQ(Poll(0x74, true), 2u);
    EXPECT_EQ(dev->MmioRead(0x70, 4), 0xAABBCCDDu) << "the data register carries the dword";
    EXPECT_TRUE(HasLine(std::to_string(at + 2) + " " + c.line)) << c.line;
  }

  // A byte write touches only its lane.
  dev->MmioWrite(0x70, 4, 0x00001100);
  // Enable 0x2 picks lane 1, and the data stays in its own lane: 0x11 sits in bits 8-15 of the
  // data register and replaces 0xCC, leaving the other three bytes alone.
  dev->MmioWrite(0x74, 4, 0x80000000 | (0x1u << 20) | (0x2u << 12) | 0x234);
  ASSERT_EQ(Poll(0x74, false), 2u);
  EXPECT_EQ(ext->Get(0x1234), 0xAABB11DDu);
}

TEST_F(SimTest, ExtMacSpaceTypesRoute) {
  DeviceConfig config;
  config.Doors = kDashDoors;
  Make(config);

  // Type 1: the MSI-X table; at power-on every entry is masked.
  dev->MmioWrite(0x74, 4, (1u << 16) | 0xF000 | 0x0C);
  ASSERT_EQ(Poll(0x74, true), 2u);
  // Bits 16-19 hold the space type. Offset 0x0C is the fourth dword of entry 0, its vector
  // control, where bit 0 is the mask.
  EXPECT_EQ(dev->MmioRead(0x70, 4), 1u);

  // Type 2 and the DASH_OCP door reach the same firmware space.
  dev->MmioWrite(0x70, 4, 0x5A5A0001);
  dev->MmioWrite(0x74, 4, 0x80000000 | (2u << 16) | 0xF000 | 0x34);
  ASSERT_EQ(Poll(0x74, false), 2u);
  // The DASH_OCP command needs no type field: the enables and address 0x34 alone find the value
  // just written through EXT_MAC.
  dev->MmioWrite(0xB4, 4, 0xF000 | 0x34);
  ASSERT_EQ(Poll(0xB4, true), 2u);
  EXPECT_EQ(dev->MmioRead(0xB0, 4), 0x5A5A0001u);
}

// A command the accessors never write reaches no space: the door completes (a read with all
// ones), an EVT line and the fault sink say why. The address has 16 bits, dword-aligned, and
// the byte enables name one byte, an aligned word (at lane 3 its low byte) or the dword.
TEST_F(SimTest, ExtMacCommandsTheAccessorsNeverWriteFail) {
  DeviceConfig config;
  // Four entries of 16 bytes make 0x40 bytes, so the rows at 0x3C and 0x40 lie on either side of
  // the table's end.
  config.MsixTableSize = 4;
  Make(config);
  std::vector<DoorFault> faults;
  dev->SetDoorFaultSink([&](const DoorFault& f) { faults.push_back(f); });
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
  auto* msix = dynamic_cast<MsixTableSpace*>(dev->GetSpace(Space::MsixTable));
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(msix, nullptr);

  // Bits 12-15 of Cmd are the byte enables: 0x7000 names lanes 0-2 and 0x5000 lanes 0 and 2,
  // neither of them a byte, an aligned word or a dword. Low address bits pass with a full dword,
  // so 0x1D2 reaches the dword at 0x1D0, but are refused with a byte or word access, where the
  // enables already give the lane.
  struct Case {
    const char* Name;
    uint32_t Cmd;          // without the write flag
    const char* Why;       // nullptr: carried out
  } cases[] = {
      {"byte", 0x1000 | 0x1D0, nullptr},
      {"byte at lane 3", 0x8000 | 0x1D0, nullptr},
      {"word at lane 1", 0x6000 | 0x1D0, nullptr},
      {"word at lane 2", 0xC000 | 0x1D0, nullptr},
      {"dword", 0xF000 | 0x1D0, nullptr},
      {"last MSI-X word", 0x1F000 | 0x3C, nullptr},
      {"no lane", 0x0000 | 0x1D0, "byte enables no access writes"},
      {"three lanes", 0x7000 | 0x1D0, "byte enables no access writes"},
      {"upper three lanes", 0xE000 | 0x1D0, "byte enables no access writes"},
      {"lanes apart", 0x5000 | 0x1D0, "byte enables no access writes"},
      {"address bit 24", 0x0100F000 | 0x1D0, "address bits above bit 15"},
      {"address bit 30", 0x4000F000 | 0x1D0, "address bits above bit 15"},
      {"dword at its caller's address", 0xF000 | 0x1D2, nullptr},
      {"byte with its lane in the address", 0x2000 | 0x1D1, "lane bits in the address of a byte or word access"},
      {"word with its lane in the address", 0xC000 | 0x1D2, "lane bits in the address of a byte or word access"},
      {"space type 3", 0x3F000 | 0x1D0, "no space of this type"},
      {"space type 15", 0xFF000 | 0x1D0, "no space of this type"},
      {"past the MSI-X table", 0x1F000 | 0x40, "past the MSI-X table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool write : {false, true}) {
      // Faults, trace and both spaces are reset on each pass, because the counts below are exact
      // and the accepted write rows change the very dwords that later rows expect untouched.
      faults.clear();
      lines.clear();
      ext->Set(0x1D0, 0x11223344);
      msix->Set(3, 3, 1);
      // A pattern unlike both 0x11223344 and all ones, so a read that left the data register alone
      // could not pass.
      dev->MmioWrite(0x70, 4, 0xA5A5A5A5);
      dev->MmioWrite(0x74, 4, (write ? 0x80000000 : 0) | c.Cmd);
      ASSERT_EQ(Poll(0x74, !write), 2u) << "the door completes either way";
      if (c.Why == nullptr) {
        EXPECT_TRUE(faults.empty());
        // The MSI-X row is left out because its read returns the table's dword, not the EXTMAC
        // one.
        if (!write && c.Cmd != (0x1F000 | 0x3C)) EXPECT_EQ(dev->MmioRead(0x70, 4), 0x11223344u);
        continue;
      }
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0].Via, Door::ExtMac);
      EXPECT_EQ(faults[0].Command, (write ? 0x80000000 : 0) | c.Cmd);
      EXPECT_EQ(faults[0].Why, c.Why);
      // The trace of the space spells EXTMAC while the event line spells EXT_MAC, so this filter
      // does not pick up the refusal itself.
      EXPECT_EQ(LinesWith("EXTMAC").size(), 0u) << "no space was reached";
      EXPECT_EQ(LinesWith("door EXT_MAC bad command").size(), 1u);
      if (!write) EXPECT_EQ(dev->MmioRead(0x70, 4), 0xFFFFFFFFu);
      EXPECT_EQ(ext->Get(0x1D0), 0x11223344u);
      EXPECT_EQ(msix->Get(3, 3), 1u) << "the last entry stays masked";
    }
  }
}

TEST_F(SimTest, ExtMacWritesNeedTheUnlockWhenTheChipSaysSo) {
  DeviceConfig config;
  config.ExtMacWriteNeedsUnlock = true;
  Make(config);
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));

  dev->MmioWrite(0x70, 4, 0x11);
  dev->MmioWrite(0x74, 4, 0x8000F0F0);
  ASSERT_EQ(Poll(0x74, false), 2u) << "the door still completes";
  EXPECT_EQ(ext->Get(0xF0), 0u);
  EXPECT_EQ(LinesWith("EXT_MAC write dropped").size(), 1u);

  dev->MmioWrite(0x50, 1, 0xC0);
  // The data register still holds 0x11 from the dropped attempt. The lock is closed again while
  // this command is pending, so the write lands only if the unlock is judged when the command is
  // issued, not when it completes.
  dev->MmioWrite(0x74, 4, 0x8000F0F0);
  dev->MmioWrite(0x50, 1, 0x00);  // closing right after the command does not matter
  ASSERT_EQ(Poll(0x74, false), 2u);
  EXPECT_EQ(ext->Get(0xF0), 0x11u);
}

TEST_F(SimTest, ChipSideConfigurationReachesTheFunctionItself) {
  Make();
  dev->MmioWrite(0x68, 4, 0xF000);  // dword 0 of function 0
  ASSERT_EQ(Poll(0x68, true), 2u);
  EXPECT_EQ(dev->MmioRead(0x64, 4), 0xC5A81D2Fu);

  // Link Control low byte through the window; the vendor ID does not take the write.
  dev->MmioWrite(0x64, 4, 0x00000002);
  // Enable 0x1 with address 0x80 makes a one-byte write, which is why the trace shows W8 and the
  // byte at 0x81 is not addressed.
  dev->MmioWrite(0x68, 4, 0x80001080);
  ASSERT_EQ(Poll(0x68, false), 2u);
  EXPECT_EQ(dev->CfgRead(0x80, 1), 0x02u);
  dev->MmioWrite(0x64, 4, 0xFFFFFFFF);
  dev->MmioWrite(0x68, 4, 0x8000F000);
  ASSERT_EQ(Poll(0x68, false), 2u);
  EXPECT_EQ(dev->CfgRead(0x00, 4), 0xC5A81D2Fu);
  EXPECT_EQ(LinesWith("CFG.F0 W8 0x80 0x02").size(), 1u);
}

// eFuse command styles: style 3 inverts the read flag and uses bit 30 for writes.
TEST_F(SimTest, EfuseCommandStyles) {
  // Word address 3 holding 0xFFFF: the 17-bit code word has every bit set but bit 3.
  const uint32_t code = 0x1FFF7;
  for (int s : {1, 2, 3}) {
    const auto style = static_cast<uint8_t>(s);
    SCOPED_TRACE(s);
    DeviceConfig config;
    config.EfuseStyle = style;
    // The three styles share one fixture, so lines from the previous device are dropped before the
    // next one is made.
    lines.clear();
    Make(config);
    auto* fuse = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::Efuse));
    ASSERT_NE(fuse, nullptr);

    if (style == 1) {
      fuse->Set(0x12, 0xA5);
      dev->MmioWrite(0xDC, 4, 0x12u << 8);
      ASSERT_EQ(Poll(0xDC, true), 2u);
      EXPECT_EQ(dev->MmioRead(0xDC, 4) & 0xFF, 0xA5u);
      dev->MmioWrite(0xDC, 4, 0x80000000 | 0x13u << 8 | 0x5A);
      ASSERT_EQ(Poll(0xDC, false), 2u);
      EXPECT_EQ(fuse->Get(0x13), 0x5Au);
      EXPECT_EQ(LinesWith("EFUSE R8 0x12 0xa5").size(), 1u);
    } else if (style == 2) {
      fuse->Set(6, code);
      // The space is keyed by byte address, twice the word address: 6 << 16 equals 3 << 17, which
      // puts word address 3 in the field starting at bit 17, just above the 17-bit code word.
      dev->MmioWrite(0xDC, 4, (6u & 0x7FE) << 16);
      ASSERT_EQ(Poll(0xDC, true), 2u);
      const uint32_t reg = dev->MmioRead(0xDC, 4);
      EXPECT_EQ(reg & 0x1FFFF, code);
      EXPECT_EQ((reg >> 17) & 0x1F, 3u) << "the word address comes back for decoding";
      dev->MmioWrite(0xDC, 4, 0x80000000 | 4u << 17 | 0x0FF00);
      ASSERT_EQ(Poll(0xDC, false), 2u);
      EXPECT_EQ(fuse->Get(8), 0x0FF00u);
    } else {
      fuse->Set(6, code);
      // Shifting by 15 puts the same word address one bit lower than in style 2: 6 << 15 equals 3
      // << 16. The address then occupies bits 16-20, so bit 16 of the code word has to travel
      // elsewhere.
      dev->MmioWrite(0xDC, 4, 0x80000000 | (6u & 0x7FE) << 15);
      EXPECT_TRUE(dev->MmioRead(0xDC, 4) & kFlag) << "style 3 reads wait for bit 31 to clear";
      ASSERT_EQ(Poll(0xDC, false), 2u);
      const uint32_t reg = dev->MmioRead(0xDC, 4);
      EXPECT_EQ(reg & 0xFFFF, code & 0xFFFF);
      EXPECT_EQ((reg >> 23) & 1, 1u) << "code-word bit 16 travels in bit 23";
      EXPECT_EQ((reg >> 16) & 0x1F, 3u);
      // Word address 4 is key 8. Bit 23 supplies bit 16 of the code word and 0x00FF the rest, so
      // 0x100FF is stored.
      dev->MmioWrite(0xDC, 4, 0x40000000 | 4u << 16 | 1u << 23 | 0x00FF);
      // A style 3 write waits on bit 30, so Poll is given that mask in place of the usual flag.
      ASSERT_EQ(Poll(0xDC, false, 100, 0x40000000), 2u);
      EXPECT_EQ(fuse->Get(8), 0x100FFu);
    }
  }
}

TEST(SimConfigTest, ContradictoryDoorsAreRefused) {
  DeviceConfig both;
  both.Doors = kDefaultDoors | DoorBit(Door::DashOcp);  // 0xB0 cannot be both
  EXPECT_THROW(Device(both, nullptr, nullptr), std::invalid_argument);
  DeviceConfig noStyle;
  noStyle.EfuseStyle = 0;
  EXPECT_THROW(Device(noStyle, nullptr, nullptr), std::invalid_argument);
  // The style matters only while the eFuse door exists; with the door removed, style 0 is
  // accepted.
  noStyle.Doors &= ~DoorBit(Door::Efuse);
  EXPECT_NO_THROW(Device(noStyle, nullptr, nullptr));
}

TEST_F(SimTest, AbsentDoorIsAPlainRegister) {
  DeviceConfig config;
  config.Doors = kDefaultDoors & ~DoorBit(Door::PhyOcp);  // 0xB8 is the address mirror here
  Make(config);
  // With the door present this value would be a write command whose bit 31 clears after the
  // latency. Ten microseconds is well past the default of 2, so an unchanged value shows that
  // nothing decoded it.
  dev->MmioWrite(0xB8, 4, 0x80001234);
  Step(10);
  EXPECT_EQ(dev->MmioRead(0xB8, 4), 0x80001234u);
  EXPECT_TRUE(LinesWith("OCP.PHY").empty());
}

}  // namespace
}  // namespace qxe::sim::test
