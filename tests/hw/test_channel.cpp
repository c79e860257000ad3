// The polled channel every door shares (bound, wait, last-poll success, time-out recording),
// the gates every accessor family applies before touching the window, the access lock at both
// IRQLs, and the port path to EepromCommandReg.

#include "hw_access_fixture.h"

#include <functional>
#include <optional>

namespace qxe::test {
namespace {

// Drives the register accessors against a simulated device and judges them by return value,
// adapter state and the trace of what reached the device. Tests call Start first, which builds
// device, models and adapter, then set adapter fields, clear the trace and run an accessor through
// Call or Run. Gate checks are table driven: a Family row pairs one accessor's read and write with
// the answers expected, and CheckGates puts it through the closed and open states. Error state
// stays on the adapter between accesses, so it has to be reset wherever one test makes several.
class ChannelTest : public HwAccessTest {};

// Counts entries that begin with op; rfind with position 0 can match only at the start, so this is
// a prefix test. Callers end the prefix with a space: "R32 0x80 " accepts whatever value was read
// but not a longer address such as 0x800.
size_t CountOf(const std::vector<std::string>& ops, const std::string& op)
{
    size_t n = 0;
    for (const auto& o : ops) {
        n += o.rfind(op, 0) == 0;
    }
    return n;
}

TEST_F(ChannelTest, PollBoundAndWaitFollowTheRegistryValues)
{
    // count and time go into the adapter; polls is the number of door reads expected, and stall
    // the length in microseconds of the wait that goes with each.
    struct Case {
        ULONG count, time;
        size_t polls;
        ULONG stall;
    };
    const Case cases[] = {
        {0, 0, 20000, 1},   // 0 means 20000 polls of a plain 1 us stall
        {3, 0, 3, 1},
        {4, 7, 4, 7},       // CHNLWTime microseconds between polls
    };
    Start();
    // With a door that never completes, each read runs to its bound, so the number of polls equals
    // the limit being tested.
    Dev().SetDoorNeverCompletes(sim::Door::Ephy, true);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "CHNLWCnt " << tc.count << " CHNLWTime " << tc.time);
        a->CHNLWCnt = tc.count;
        a->CHNLWTime = tc.time;
        a->HwIoStatusV1 = 0;
        a->HwIoBlockDisabled = 1;   // keep later cases going after the latch is set
        AccessLines().clear();
        // The size check below counts every recorded stall, so waits from Start or an earlier row
        // must not remain in the list.
        Host().ClearStalls();
        EXPECT_EQ(Call([&] { return HwEphyRead(a, 3, TRUE); }), 0xFFFF);
        EXPECT_EQ(CountOf(Ops("MMIO"), "R32 0x80 "), tc.polls);
        EXPECT_EQ(a->HwIoStatusV1, HwIoReasonEphyRead);
        const auto& stalls = Host().Stalls();
        // One wait per poll plus the tail stall. The row {4, 7} gives five entries, the first 7
        // and the last 20; the row {0, 0} gives 20001.
        ASSERT_EQ(stalls.size(), tc.polls + 1);
        EXPECT_EQ(stalls.front(), tc.stall);
        EXPECT_EQ(stalls.back(), 20u);   // the tail stall also follows a time-out
    }
}

// Tests both sides of the bound with the same door latency. With a limit of 5 the flag is seen in
// the fifth poll and nothing is recorded; with 4 the read gives up one poll early, returns 0xFFFF
// and records the reason. The time-out comes second because no override is set here, and an error
// latched by it would stop a later read.
TEST_F(ChannelTest, FlagInTheLastAllowedPollIsSuccess)
{
    Start();
    Dev().SetDoorLatency(sim::Door::Ephy, 5);   // one 1 us wait per poll: ready in poll 5
    a->CHNLWCnt = 5;
    EXPECT_EQ(Call([&] { return HwEphyRead(a, 1, TRUE); }), 0u);
    EXPECT_EQ(a->HwIoStatusV1, 0u);
    a->CHNLWCnt = 4;
    EXPECT_EQ(Call([&] { return HwEphyRead(a, 1, TRUE); }), 0xFFFF);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonEphyRead);
}

TEST_F(ChannelTest, NoLatchBitStillRecordsAndLaterAccessesReachTheChip)
{
    Start();
    // This bit separates recording from latching: the time-out still fills HwIoStatusV1, but
    // HwIsIoErrorActive stays false, so the next access is not refused.
    a->HwParaMask = HwParaMaskNoLatch;
    Dev().SetDoorNeverCompletes(sim::Door::ExtMac, true);
    EXPECT_EQ(Call([&] { return HwExtMacRead(a, EXT_MAC_SPACE_MAC, 0x10); }), 0xFFFFFFFFu);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonExtMacRead);
    EXPECT_FALSE(HwIsIoErrorActive(a));
    Dev().SetDoorNeverCompletes(sim::Door::ExtMac, false);
    // Drops the trace of the timed-out read, so an EXTMAC line found afterwards can come only from
    // the second one.
    AccessLines().clear();
    Call([&] { return HwExtMacRead(a, EXT_MAC_SPACE_MAC, 0x10); });
    EXPECT_FALSE(Ops("EXTMAC").empty());
}

// One row per accessor family: how its read and write answer each gate. An empty optional
// means the family does not apply that gate and the access goes through.
struct Family {
    const char* name;
    // An empty function skips this half of the checks, as in the write-only rows; latchRead and
    // d3Read are then unused.
    std::function<ULONG(PMP_ADAPTER)> read;
    ULONG latchRead;
    // A value of 0 is a real expectation, that the read returns 0 without touching the window;
    // only nullopt says that the read goes ahead in D3.
    std::optional<ULONG> d3Read;
    std::function<void(PMP_ADAPTER)> write;
    // Bit number in HwParaMask, not a mask: 4 stands for 0x10.
    std::optional<ULONG> blockBit;
    bool writeTestsLatch;
    bool writeTestsD3;
};

// Checks one family by closing one gate at a time and looking at whether the window was touched.
// Each case starts with reset, so that neither a state nor a trace line from the case before can
// decide the result. The caller supplies run, which executes the accessor in the driver
// environment.
void CheckGates(HwAccessTest& t, PMP_ADAPTER a, const Family& f,
                const std::function<void(const std::function<void()>&)>& run)
{
    SCOPED_TRACE(f.name);
    // Opens every gate and empties the trace; touched therefore reports only accesses made since
    // the last reset.
    auto reset = [&] {
        a->HwIoErrorLatched = 0;
        a->HwIoBlockDisabled = 0;
        a->HwAccessSerialize = 0;
        a->DevicePowerState = 0;
        a->HwParaMask = 0;
        AccessLines().clear();
    };
    auto touched = [] { return HwAccessTest::WindowTouched(); };
    ULONG value = 0;
    if (f.read) {
        reset();
        a->HwIoErrorLatched = 1;
        run([&] { value = f.read(a); });
        EXPECT_EQ(value, f.latchRead) << "latch";
        EXPECT_FALSE(touched()) << "latch";

        reset();
        a->HwIoErrorLatched = 1;
        // The override beats a set latch, so the read must reach the window again.
        a->HwIoBlockDisabled = 1;
        run([&] { value = f.read(a); });
        EXPECT_TRUE(touched()) << "override";

        reset();
        a->HwAccessSerialize = 1;
        a->DevicePowerState = 3;
        run([&] { value = f.read(a); });
        if (f.d3Read) {
            EXPECT_EQ(value, *f.d3Read) << "D3";
            EXPECT_FALSE(touched()) << "D3";
        } else {
            EXPECT_TRUE(touched()) << "no D3 test";
        }

        // Power state 3 alone closes nothing: the D3 gate needs HwAccessSerialize as well, so even
        // families with a D3 test must get through here.
        reset();
        a->DevicePowerState = 3;
        run([&] { value = f.read(a); });
        EXPECT_TRUE(touched()) << "D3 without serialised access";
    }
    if (f.write) {
        if (f.blockBit) {
            reset();
            a->HwParaMask = 1u << *f.blockBit;
            run([&] { f.write(a); });
            EXPECT_FALSE(touched()) << "write-block bit";
            reset();
            // The reverse of the case above: every bit is set except the family's own and the
            // no-latch bit. For bit 4 that leaves 0x10 clear, and a write that tested a wrong bit
            // would be stopped.
            a->HwParaMask = ~(1u << *f.blockBit) & ~HwParaMaskNoLatch;
            run([&] { f.write(a); });
            EXPECT_TRUE(touched()) << "other write-block bits";
        }
        reset();
        a->HwIoErrorLatched = 1;
        run([&] { f.write(a); });
        // Families that ignore the latch must still write, so the expectation is the negated flag
        // rather than a fixed false.
        EXPECT_EQ(touched(), !f.writeTestsLatch) << "write, latch";

        reset();
        a->HwAccessSerialize = 1;
        a->DevicePowerState = 3;
        run([&] { f.write(a); });
        EXPECT_EQ(touched(), !f.writeTestsD3) << "write, D3";
    }
    reset();
}

TEST_F(ChannelTest, GatesOfEveryAccessorFamily)
{
    sim::SpaceModelOptions options;
    options.Eeprom = sim::EepromKind::None;
    Start(sim::DeviceConfig(), options);
    a->EfuseType = 3;
    a->HasF8Window = 1;
    // Refusal values differ by family and are part of what is checked. A PHY read gives 0xFFFF
    // when latched but 0 in D3, PHY_OCP gives 0xFFFF for both, and the eFuse read gives 0 when
    // latched and has no D3 test. The raw PHY write passes a latched error while the filtered one,
    // under the same block bit 0, does not.
    const Family families[] = {
        {"PHY", [](PMP_ADAPTER x) { return ULONG(HwMdioRead(x, 1)); }, 0xFFFF, 0,
         [](PMP_ADAPTER x) { HwMdioWriteRaw(x, 4, 0x1E1, TRUE); }, 0, false, true},
        {"PHY filtered write", nullptr, 0, 0,
         [](PMP_ADAPTER x) { HwMdioWrite(x, 4, 0x1E1); }, 0, true, true},
        {"PHY_OCP", [](PMP_ADAPTER x) { return ULONG(HwPhyOcpRead(x, 0xA430, TRUE)); }, 0xFFFF,
         0xFFFF, [](PMP_ADAPTER x) { HwPhyOcpWrite(x, 0xA430, 1, TRUE); }, 12, true, true},
        {"MAC OCP", [](PMP_ADAPTER x) { return ULONG(HwMacOcpRead(x, 0xE000, TRUE)); }, 0xFFFF,
         0xFFFF, [](PMP_ADAPTER x) { HwMacOcpWrite(x, 0xE000, 1, TRUE); }, 11, true, true},
        {"EXT_MAC", [](PMP_ADAPTER x) { return HwExtMacRead(x, EXT_MAC_SPACE_MAC, 0x20); },
         0xFFFFFFFF, 0, [](PMP_ADAPTER x) { HwExtMacWrite(x, EXT_MAC_SPACE_MAC, 0x20, 5); }, 4,
         true, true},
        {"EXT_MAC byte", [](PMP_ADAPTER x) { return ULONG(HwExtMacReadByte(x, 0, 0x21, TRUE)); },
         0xFF, 0, [](PMP_ADAPTER x) { HwExtMacWriteByte(x, 0, 0x21, 5); }, 4, true, true},
        {"EPHY", [](PMP_ADAPTER x) { return ULONG(HwEphyRead(x, 2, TRUE)); }, 0xFFFF, 0,
         [](PMP_ADAPTER x) { HwEphyWrite(x, 2, 7); }, 2, true, true},
        {"PCI window", [](PMP_ADAPTER x) { return HwPciConfigReadEx(x, 0, 0xF000, TRUE); },
         0xFFFFFFFF, 0, [](PMP_ADAPTER x) { HwPciConfigWriteEx(x, 0, 0xF00C, 0, TRUE); }, 3,
         true, true},
        {"0xF8 window", nullptr, 0, 0,
         [](PMP_ADAPTER x) { HwF8WindowWrite(x, 3, 0x55, TRUE); }, 1, false, true},
        {"0xF8 window checked", nullptr, 0, 0,
         [](PMP_ADAPTER x) { HwF8WindowWriteChecked(x, 3, 0x55, TRUE); }, 1, true, true},
        {"eFuse", [](PMP_ADAPTER x) { return ULONG(HwEfuseReadByte(x, 4)); }, 0, std::nullopt,
         [](PMP_ADAPTER x) { HwEfuseWriteByte(x, 4, 0xFE); }, 7, false, false},
    };
    for (const Family& f : families) {
        CheckGates(*this, a, f, [&](const std::function<void()>& fn) { Run(fn); });
    }

    // The wake-frame window sits where the other chips have the EXT_MAC door.
    Restart();
    // The doors are fixed when the device is added, so this layout needs a fresh host. Start also
    // replaces the adapter, which is why a is passed to CheckGates only after it.
    sim::DeviceConfig window;
    window.Doors &= ~sim::DoorBit(sim::Door::ExtMac);
    Start(window, options);
    const Family wakeWindow = {"wake-frame window", [](PMP_ADAPTER x) { return HwWakeupRegRead(x, 3); },
                               0xFFFFFFFF, 0xFFFFFFFF, [](PMP_ADAPTER x) { HwWakeupRegWrite(x, 3, 9); },
                               std::nullopt, true, true};
    CheckGates(*this, a, wakeWindow, [&](const std::function<void()>& fn) { Run(fn); });
}

// Kept apart from the table above because this device has no MAC OCP door. Here too the D3 answers
// differ: DASH_CPU reads as all ones, the other three as 0.
TEST_F(ChannelTest, GatesOfTheFirmwareWindows)
{
    Start(DashDeviceConfig());
    a->DashOcpMethod = 1;
    const Family families[] = {
        {"DASH_OCP", [](PMP_ADAPTER x) { return HwDashOcpRead(x, 0x10, TRUE); }, 0xFFFFFFFF, 0,
         [](PMP_ADAPTER x) { HwDashOcpWrite(x, 0x10, 1, TRUE); }, 6, true, true},
        {"DASH_OCP word", [](PMP_ADAPTER x) { return ULONG(HwDashOcpReadWord(x, 0x12, TRUE)); },
         0xFFFF, 0, [](PMP_ADAPTER x) { HwDashOcpWriteWord(x, 0x12, 1, TRUE); }, 6, true, true},
        {"DASH_CPU", [](PMP_ADAPTER x) { return HwDashCpuRead(x, 0x40, TRUE); }, 0xFFFFFFFF,
         0xFFFFFFFF, [](PMP_ADAPTER x) { HwDashCpuWrite(x, 0x40, 1, TRUE); }, 8, true, true},
        {"DASH_USB", [](PMP_ADAPTER x) { return HwDashUsbRead(x, 0x40); }, 0xFFFFFFFF, 0,
         [](PMP_ADAPTER x) { HwDashUsbWrite(x, 0x40, 1); }, 9, true, true},
    };
    for (const Family& f : families) {
        CheckGates(*this, a, f, [&](const std::function<void()>& fn) { Run(fn); });
    }
}

// The access lock is taken with a raise below dispatch level and without one at dispatch
// level; the verifier checks the saved IRQL and the nesting.
TEST_F(ChannelTest, AccessLockAtPassiveAndDispatchLevel)
{
    Start();
    // Turns on serialised access, on which the D3 gate also depends; the power state is left
    // alone, so the reads still go through.
    a->HwAccessSerialize = 1;
    models.Phy->Set(0, 2, 0x1234);
    for (KIRQL irql : {KIRQL(PASSIVE_LEVEL), KIRQL(DISPATCH_LEVEL)}) {
        // Two families run one after the other at each level, so the second read also shows that
        // the first left the lock usable.
        EXPECT_EQ(Call([&] { return HwMdioRead(a, 2); }, irql), 0x1234);
        EXPECT_EQ(Call([&] { return HwExtMacRead(a, 0, 0x40); }, irql), 0u);
    }
}

TEST_F(ChannelTest, EepromCommandRegByPortWhenTheRangeIsRegistered)
{
    Start();
    // No port range is registered yet, so both accesses must appear as MMIO.
    EXPECT_EQ(Call([&] { return HwEepromCmdRead(a); }), 0u);
    Run([&] { HwEepromCmdWrite(a, 0x80); });
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{"R8 0x50 0x00", "W8 0x50 0x80"}));

    const sim::DeviceConfig& config = Dev().Config();
    a->IoBaseAddress = config.IoBase;
    a->IoRange = config.IoLength;
    // Starts as a failure so that only the registration call itself can satisfy the assertion,
    // which ends the test before any port access if it fails.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    Run([&] {
        status = NdisMRegisterIoPortRange(&a->PortOffset, a->AdapterHandle, config.IoBase,
                                          config.IoLength);
    });
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    AccessLines().clear();
    // Reads back the 0x80 written through the window above, showing that both paths reach the same
    // register.
    EXPECT_EQ(Call([&] { return HwEepromCmdRead(a); }), 0x80);
    Run([&] { HwEepromCmdWrite(a, 0x00); });
    EXPECT_EQ(Ops("PORT"), (std::vector<std::string>{"R8 0x50 0x80", "W8 0x50 0x00"}));
    EXPECT_TRUE(Ops("MMIO").empty());
}

}  // namespace
}  // namespace qxe::test
