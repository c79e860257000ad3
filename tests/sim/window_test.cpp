// The register window and the I/O range: register rules, the device-gone knob, hooks and
// scheduled work.
#include "sim_fixture.h"

namespace qxe::sim::test {
namespace {

// Drives one simulated device through its memory window, I/O range and configuration space and
// checks what the accesses store, return or set off. Each test builds its device with Make, brings
// registers to a known state by MmioWrite, or by PokeReg where the register's rules must be passed
// by, and reads the result back or looks for lines in the trace. The fixture's clock, now, starts
// at 1000 microseconds. Work scheduled on the device runs when Step, or a register access after
// now has moved, catches up with that clock. Hooks see the accesses to their offsets and can
// change the value a read returns.
TEST_F(SimTest, RegisterRules) {
  Make();
  struct Case {
    const char* what;
    uint32_t offset;
    unsigned bytes;
    uint32_t poked;
    uint32_t written;
    uint32_t expected;
  } cases[] = {
      {"interrupt status: write one to clear", 0x3E, 2, 0x8025, 0x0021, 0x8004},
      {"link status: read only", 0x6C, 1, 0x02, 0x00, 0x02},
      {"TCR: version bits read only", 0x40, 4, 0x54100000, 0x0F0E0700, 0x571E0700},
      {"capability byte: read only", 0xEF, 1, 0x5A, 0xFF, 0x5A},
      {"EEPROM data-in pin: driven by the EEPROM", 0x50, 1, 0x00, 0x0F, 0x0E},
      {"ordinary register", 0x44, 4, 0, 0x0000E70F, 0x0000E70F},
  };
  for (const Case& c : cases) {
    // The poke gives the write a known value to act on, even in read-only registers. Interrupt
    // status: 0x8025 with the bits of 0x0021 cleared leaves 0x8004. TCR: bits 30, 28 and 20 keep
    // their poked 1 although 0 is written, and the 1 written to bit 27 is dropped, which gives
    // 0x571E0700.
    dev->PokeReg(c.offset, c.bytes, c.poked);
    dev->MmioWrite(c.offset, c.bytes, c.written);
    EXPECT_EQ(dev->MmioRead(c.offset, c.bytes), c.expected) << c.what;
  }
}

TEST_F(SimTest, StationAddressAndChipConfigNeedTheUnlock) {
  Make();
  dev->MmioWrite(0x00, 4, 0x33221100);
  dev->MmioWrite(0x54, 1, 0x20);  // ChipConfigReg3
  EXPECT_EQ(dev->MmioRead(0x00, 4), 0x54585102u) << "the factory address stays";
  EXPECT_EQ(dev->MmioRead(0x54, 1), 0u);

  // Setting bits 6 and 7 of 0x50 opens the lock, and the read beforehand keeps the other bits as
  // they were. Clearing both closes it again before the values are read back, so reading needs no
  // unlock.
  dev->MmioWrite(0x50, 1, dev->MmioRead(0x50, 1) | 0xC0);
  dev->MmioWrite(0x00, 4, 0x33221100);
  dev->MmioWrite(0x04, 4, 0x00005544);
  dev->MmioWrite(0x54, 1, 0x20);
  dev->MmioWrite(0x50, 1, dev->MmioRead(0x50, 1) & 0x3F);
  EXPECT_EQ(dev->MmioRead(0x00, 4), 0x33221100u);
  EXPECT_EQ(dev->MmioRead(0x04, 4), 0x00005544u);
  EXPECT_EQ(dev->MmioRead(0x54, 1), 0x20u);
  dev->MmioWrite(0x04, 2, 0);
  EXPECT_EQ(dev->MmioRead(0x04, 2), 0x5544u) << "locked again";
}

TEST_F(SimTest, GoneDeviceAnswersAllOnesAndDropsWrites) {
  Make();
  dev->MmioWrite(0x08, 4, 0x01020304);
  dev->SetGone(true);
  EXPECT_EQ(dev->MmioRead(0x08, 1), 0xFFu);
  EXPECT_EQ(dev->MmioRead(0x08, 2), 0xFFFFu);
  EXPECT_EQ(dev->MmioRead(0x08, 4), 0xFFFFFFFFu);
  EXPECT_EQ(dev->CfgRead(0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(dev->CfgRead(0x44, 1), 0xFFu);
  EXPECT_EQ(dev->PortRead(0x50, 1), 0xFFu);
  dev->MmioWrite(0x08, 4, 0);
  dev->CfgWrite(0x04, 2, 0);
  // Bit 31 set in 0x60 starts a PHY write, so the door would turn busy if this got through.
  dev->MmioWrite(0x60, 4, 0x80010000);
  EXPECT_FALSE(dev->DoorBusy(Door::Phy)) << "no command reaches the door";
  EXPECT_TRUE(dev->MmioRead(0x60, 4) & 0x80000000) << "a read poll sees its flag at once";

  dev->SetGone(false);
  // The old contents show that the writes made while the device was gone were dropped, not kept
  // for its return.
  EXPECT_EQ(dev->MmioRead(0x08, 4), 0x01020304u);
  EXPECT_EQ(dev->CfgRead(0x04, 2), 0x0007u);
  EXPECT_EQ(LinesWith("EVT device gone").size(), 1u);
  EXPECT_EQ(LinesWith("EVT device back").size(), 1u);
}

TEST_F(SimTest, PortPathReachesOnlyTheEepromRegister) {
  Make();
  dev->PortWrite(0x50, 1, 0x8E);
  EXPECT_EQ(dev->MmioRead(0x50, 1), 0x8Eu) << "the data-in bit is not the driver's";
  dev->MmioWrite(0x50, 1, 0x08);
  EXPECT_EQ(dev->PortRead(0x50, 1), 0x08u);
  EXPECT_EQ(dev->PortRead(0x50, 4), 0x08u) << "the neighbours of +0x50 read 0";

  dev->MmioWrite(0x51, 1, 0x77);
  dev->PortWrite(0x51, 1, 0x11);
  EXPECT_EQ(dev->PortRead(0x51, 1), 0u);
  EXPECT_EQ(dev->PortRead(0x00, 4), 0u);
  EXPECT_EQ(dev->PeekReg(0x51, 1), 0u) << "the port write did not reach the window";
  EXPECT_EQ(dev->PortRead(0x100, 1), 0xFFu) << "outside the range";

  dev->CfgWrite(0x04, 2, 0x0006);  // I/O decoding off
  EXPECT_EQ(dev->PortRead(0x50, 1), 0xFFu);

  DeviceConfig noPorts;
  noPorts.HasIoPorts = false;
  Make(noPorts);
  EXPECT_EQ(dev->PortRead(0x50, 1), 0xFFu);
}

// A model in the style of the chip's software reset: bit 4 of CommandReg reads 1 for 50 us
// after it was written, then clears by itself.
class SelfClearingBit : public RegisterHook {
 public:
  // Records the access, and when bit 4 is set schedules its clearing 50 us ahead. The clearing
  // goes through PeekReg and PokeReg, which do not call the hook, so the counts in the test below
  // stay those of the driver's accesses. The callback holds the device by reference, so the device
  // must outlive it.
  void OnWrite(Device& dev, uint32_t, unsigned, uint32_t written, uint32_t previous) override {
    writes.push_back({written, previous});
    if (written & 0x10) {
      dev.Schedule(dev.Now() + 50, [&dev] {
        dev.PokeReg(0x37, 1, dev.PeekReg(0x37, 1) & ~0x10u);
        dev.Event("reset done");
      });
    }
  }
  void OnRead(Device&, uint32_t, unsigned, uint32_t&) override { ++reads; }
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  int reads = 0;
};

TEST_F(SimTest, HooksPlugModelsIntoTheWindow) {
  Make();
  auto hook = std::make_shared<SelfClearingBit>();
  dev->AddRegisterHook(0x37, 0x37, hook);

  dev->MmioWrite(0x37, 1, 0x10);
  EXPECT_EQ(hook->writes.size(), 1u);
  Step(49);
  EXPECT_EQ(dev->MmioRead(0x37, 1), 0x10u);
  Step(1);
  EXPECT_EQ(dev->MmioRead(0x37, 1), 0x00u);
  // The write came at 1000, so the bit clears at 1050: still set after 49 us, gone one step later.
  EXPECT_EQ(LinesWith("1050 EVT reset done").size(), 1u);

  // The hook is handed the whole dword, not just its own byte. Offset 0x37 is the top byte here,
  // 0x0C.
  dev->MmioWrite(0x34, 4, 0x0C000000);  // a dword covering the hooked byte
  ASSERT_EQ(hook->writes.size(), 2u);
  EXPECT_EQ(hook->writes[1].first, 0x0C000000u);
  EXPECT_EQ(hook->writes[1].second, 0u);
  dev->MmioRead(0x38, 1);  // outside the range
  // The two reads of 0x37 above; the hook's own peek and the read of 0x38 do not count.
  EXPECT_EQ(hook->reads, 2);

  dev->RemoveRegisterHook(hook.get());
  dev->MmioWrite(0x37, 1, 0x10);
  EXPECT_EQ(hook->writes.size(), 2u);
}

class AnswerHook : public RegisterHook {
 public:
  // The value comes in by reference, and what is set here is what the caller gets and what the
  // trace line shows.
  void OnRead(Device&, uint32_t offset, unsigned, uint32_t& value) override {
    if (offset == 0x50) value |= 0x01;  // the EEPROM drives its data-out pin high
  }
};

TEST_F(SimTest, ReadHookSuppliesTheAnswerOnBothPaths) {
  Make();
  dev->AddRegisterHook(0x50, 0x50, std::make_shared<AnswerHook>());
  EXPECT_EQ(dev->MmioRead(0x50, 1), 0x01u);
  EXPECT_EQ(dev->PortRead(0x50, 1), 0x01u);
  EXPECT_TRUE(HasLine("1000 PORT R8 0x50 0x01"));
}

TEST_F(SimTest, ScheduledWorkRunsInTimeOrder) {
  Make();
  std::vector<int> order;
  // Two entries share a due time and must run in the order they were scheduled, while the one
  // added third is due first.
  dev->Schedule(now + 5, [&] { order.push_back(2); });
  dev->Schedule(now + 5, [&] { order.push_back(3); });
  dev->Schedule(now + 1, [&] { order.push_back(1); });
  const uint64_t cancelled = dev->Schedule(now + 2, [&] { order.push_back(99); });
  EXPECT_TRUE(dev->CancelScheduled(cancelled));
  EXPECT_FALSE(dev->CancelScheduled(cancelled));
  // Reaches only the entry due at +1; the one at +2 was cancelled and those at +5 must wait.
  Step(4);
  EXPECT_EQ(order, (std::vector<int>{1}));
  now += 10;  // a register access also catches up with the clock
  dev->MmioRead(0, 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A block beside the processor sees the driver's stores at its barriers; a gone device's
// blocks see nothing.
TEST_F(SimTest, BarrierHooksRunAtEachDriverBarrier) {
  Make();
  std::vector<int> order;
  dev->AddBarrierHook([&] { order.push_back(1); });
  dev->AddBarrierHook([&] { order.push_back(2); });
  dev->DriverBarrier();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  dev->SetGone(true);
  dev->DriverBarrier();
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(SimTest, WindowAccessesOutsideTheWindowAnswerAllOnes) {
  Make();
  // The window ends at 0x100. An access that starts inside but runs past the end is refused whole:
  // 0xFE plus 4 bytes reaches 0x102, and its two valid bytes are not returned.
  EXPECT_EQ(dev->MmioRead(0xFE, 4), 0xFFFFFFFFu);
  EXPECT_EQ(dev->MmioRead(0x100, 1), 0xFFu);
  dev->MmioWrite(0xFD, 4, 0);  // ignored, not a crash
}

TEST_F(SimTest, InitialRegistersAndMasksFromTheConfiguration) {
  DeviceConfig config;
  config.Tcr = 0x18000000 | 0x80000000;  // a version that needs TCR bit 31
  config.Registers = {{0x8C, 4, 0x00000070}, {0xF3, 1, 0x01}};
  // The last field marks bits that are cleared by writing one, so 0x0003 with 0x0001 written
  // becomes 0x0002 below.
  config.RegisterMasks = {{0x86, 2, 0, 0xFFFF}};
  // Six bytes from 0xB4 reach to 0xB9, so the write of two bytes at 0xB8 falls at the very end of
  // the locked range.
  config.UnlockRequired.push_back({0xB4, 6});
  config.Doors = kDefaultDoors & ~DoorBit(Door::PhyOcp);
  Make(config);
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0x98000000u);
  dev->MmioWrite(0x40, 4, 0);
  EXPECT_EQ(dev->MmioRead(0x40, 4), 0x98000000u);
  EXPECT_EQ(dev->MmioRead(0x8C, 4), 0x70u);
  EXPECT_EQ(dev->MmioRead(0xF3, 1), 1u);
  dev->PokeReg(0x86, 2, 0x0003);
  dev->MmioWrite(0x86, 2, 0x0001);
  EXPECT_EQ(dev->MmioRead(0x86, 2), 0x0002u);
  dev->MmioWrite(0xB8, 2, 0x5544);
  EXPECT_EQ(dev->MmioRead(0xB8, 2), 0u) << "the address mirror takes writes only unlocked";
}

}  // namespace
}  // namespace qxe::sim::test
