// The management-firmware windows: DASH_OCP by door (command words, dword-only writes above
// 0x70, lane-3 words, the kick) and through the out-of-band space, DASH_CPU and DASH_USB, the
// wake-frame window, and the driver/firmware semaphore against the firmware's side.

#include "hw_access_fixture.h"

#include <algorithm>

namespace qxe::test {
namespace {

class DashTest : public HwAccessTest {
protected:
    void StartDash()
    {
        Start(DashDeviceConfig());
        a->DashOcpMethod = 1;
    }

    // Index of the first trace line from `from` on containing `text`, or -1.
    static long LineOf(const std::string& text, long from = 0)
    {
        const auto& lines = AccessLines();
        if (from >= long(lines.size())) return -1;
        auto it = std::find_if(lines.begin() + std::max(from, 0L), lines.end(), [&](const std::string& line) {
            return Plain(line).find(text) != std::string::npos;
        });
        return it == lines.end() ? -1 : long(it - lines.begin());
    }
};

TEST_F(DashTest, OcpDoorCommandWords)
{
    StartDash();
    models.DashOcp->Set(0x30, 0x44332211);
    models.DashOcp->Set(0x80C, 0x01000000);
    struct Case {
        ULONG size, address;
        const char* command;
        ULONG result;
    };
    const Case cases[] = {
        {1, 0x31, "W32 0xb4 0x00002030", 0x22},
        {2, 0x32, "W32 0xb4 0x0000c030", 0x4433},
        {4, 0x80C, "W32 0xb4 0x0000f80c", 0x01000000},
    };
    for (const Case& tc : cases) {
        AccessLines().clear();
        const ULONG value = Call([&]() -> ULONG {
            switch (tc.size) {
            case 1: return HwDashOcpReadByte(a, tc.address, TRUE);
            case 2: return HwDashOcpReadWord(a, tc.address, TRUE);
            default: return HwDashOcpRead(a, tc.address, TRUE);
            }
        });
        EXPECT_EQ(value, tc.result) << Hex(tc.address);
        EXPECT_EQ(Ops("MMIO").front(), tc.command);
    }
}

TEST_F(DashTest, OcpWritesAboveTheDwordOnlyBoundary)
{
    StartDash();
    models.DashOcp->Set(0x6C, 0x00000000);
    models.DashOcp->Set(0x70, 0x44332211);

    Run([&] { HwDashOcpWriteByte(a, 0x6F, 0x55, TRUE); });          // below: one door access
    EXPECT_EQ(Ops("MMIO")[0], "W32 0xb0 0x55000000");
    EXPECT_EQ(Ops("MMIO")[1], "W32 0xb4 0x8000806c");
    EXPECT_EQ(models.DashOcp->Get(0x6C), 0x55000000u);

    AccessLines().clear();
    Run([&] { HwDashOcpWriteByte(a, 0x71, 0xAA, TRUE); });
    EXPECT_EQ(Ops("DASH.OCP"), (std::vector<std::string>{"R32 0x70 0x44332211",
                                                          "W32 0x70 0x4433aa11"}));
    AccessLines().clear();
    Run([&] { HwDashOcpWriteWord(a, 0x72, 0xBEEF, TRUE); });
    EXPECT_EQ(Ops("DASH.OCP"), (std::vector<std::string>{"R32 0x70 0x4433aa11",
                                                          "W32 0x70 0xbeefaa11"}));
    AccessLines().clear();
    Run([&] { HwDashOcpWriteWord(a, 0x73, 0x1234, TRUE); });        // lane 3: one byte, direct
    EXPECT_EQ(Ops("DASH.OCP"), (std::vector<std::string>{"W8 0x73 0x34"}));
    EXPECT_EQ(models.DashOcp->Get(0x70), 0x34EFAA11u);

    // A dword that could not be read is not written back.
    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::DashOcp, true);
    AccessLines().clear();
    Run([&] { HwDashOcpWriteByte(a, 0x71, 0x00, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonDashOcpRead);
    for (const auto& op : Ops("MMIO")) {
        EXPECT_NE(op.rfind("W32 0xb4 0x8", 0), 0u) << op;
    }
}

TEST_F(DashTest, WordAtLaneThreeIsComposedFromTwoBytes)
{
    StartDash();
    models.DashOcp->Set(0x10, 0xAABBCCDD);
    models.DashOcp->Set(0x14, 0x11223344);
    EXPECT_EQ(Call([&] { return HwDashOcpReadWord(a, 0x13, TRUE); }), 0x44AA);
    EXPECT_EQ(Ops("DASH.OCP"), (std::vector<std::string>{"R8 0x13 0xaa", "R8 0x14 0x44"}));
}

TEST_F(DashTest, KickAfterEachCommand)
{
    StartDash();
    a->DashOcpKick = 1;
    Host().ClearStalls();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    const auto ops = Ops("MMIO");
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], "W32 0xb4 0x0000f010");
    EXPECT_EQ(ops[1], "W32 0x7c 0x00000000");
    ULONG waited = 0;
    for (ULONG stall : Host().Stalls()) {
        waited += stall;
    }
    EXPECT_GE(waited, 2000u + 20u);
}

TEST_F(DashTest, MethodTwoUsesTheOutOfBandSpace)
{
    StartDash();
    a->DashOcpMethod = 2;
    models.DashOcp->Set(0x10, 0x00000800);
    EXPECT_EQ(Call([&] { return HwDashOcpReadWord(a, 0x10, TRUE); }), 0x0800);
    EXPECT_EQ(Ops("MMIO").front(), "W32 0x74 0x00023010");   // EXT_MAC, space type 2
    Run([&] { HwDashOcpWriteByte(a, 0x30, 1, TRUE); });
    EXPECT_EQ(models.DashOcp->Get(0x30), 1u);

    a->OobRequireReady = 1;   // the out-of-band channel is not set up
    AccessLines().clear();
    EXPECT_EQ(Call([&] { return HwDashOcpRead(a, 0x10, TRUE); }), 0xFFFFFFFFu);
    EXPECT_TRUE(AccessLines().empty());

    a->DashOcpMethod = 0;     // no firmware window at all
    a->OobRequireReady = 0;
    EXPECT_EQ(Call([&] { return HwDashOcpReadByte(a, 0x10, TRUE); }), 0xFF);
    EXPECT_EQ(Call([&] { return HwDashOcpReadWord(a, 0x10, TRUE); }), 0xFFFF);
    Run([&] { HwDashOcpWrite(a, 0x10, 0, TRUE); });
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(DashTest, TimeOutReasonsOfTheWindows)
{
    StartDash();
    a->HwIoBlockDisabled = 1;
    for (auto door : {sim::Door::DashOcp, sim::Door::DashCpu, sim::Door::DashUsb}) {
        Dev().SetDoorNeverCompletes(door, true);
    }
    struct Case {
        const char* name;
        std::function<void(PMP_ADAPTER)> access;
        ULONG reason;
    };
    const Case cases[] = {
        {"DASH_OCP read", [](PMP_ADAPTER x) { HwDashOcpRead(x, 0x10, TRUE); },
         HwIoReasonDashOcpRead},
        {"DASH_OCP write", [](PMP_ADAPTER x) { HwDashOcpWrite(x, 0x10, 1, TRUE); },
         HwIoReasonDashOcpWrite},
        {"DASH_CPU read", [](PMP_ADAPTER x) { HwDashCpuRead(x, 0x40, TRUE); },
         HwIoReasonDashCpuRead},
        {"DASH_CPU write", [](PMP_ADAPTER x) { HwDashCpuWrite(x, 0x40, 1, TRUE); },
         HwIoReasonDashCpuWrite},
        {"DASH_USB read", [](PMP_ADAPTER x) { HwDashUsbRead(x, 0x40); }, HwIoReasonDashUsbRead},
        {"DASH_USB write", [](PMP_ADAPTER x) { HwDashUsbWrite(x, 0x40, 1); },
         HwIoReasonDashUsbWrite},
    };
    for (const Case& tc : cases) {
        a->HwIoStatusV1 = 0;
        Run([&] { tc.access(a); });
        EXPECT_EQ(a->HwIoStatusV1, tc.reason) << tc.name;
    }
}

TEST_F(DashTest, CpuAndUsbWindows)
{
    StartDash();
    Run([&] {
        HwDashCpuWrite(a, 0x140, 0xCAFE0001, TRUE);
        HwDashUsbWrite(a, 0x24, 0x12345678);
    });
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{
                               "W32 0xd4 0xcafe0001", "W32 0xf0 0x8000f140",
                               "R32 0xf0 0x8000f140", "R32 0xf0 0x0000f140",
                               "W32 0xec 0x12345678", "W32 0xfc 0x8000f024",
                               "R32 0xfc 0x8000f024", "R32 0xfc 0x0000f024",
                           }));
    EXPECT_EQ(Call([&] { return HwDashCpuRead(a, 0x140, TRUE); }), 0xCAFE0001u);
    EXPECT_EQ(Call([&] { return HwDashUsbRead(a, 0x24); }), 0x12345678u);
    EXPECT_EQ(Ops("DASH.USB").back(), "R32 0x24 0x12345678");
}

TEST_F(DashTest, WakeFrameWindow)
{
    sim::DeviceConfig config;
    config.Doors &= ~sim::DoorBit(sim::Door::ExtMac);
    sim::SpaceModelOptions options;
    options.WakeupWindow = true;
    Start(config, options);
    Host().ClearStalls();
    Run([&] { HwWakeupRegWrite(a, 0x4A5, 0x0F0F0F0F); });
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{"W32 0x70 0x0f0f0f0f",
                                                      "W32 0x74 0x000080a5"}));
    EXPECT_EQ((*models.WakeupEntries)[0xA5], 0x0F0F0F0Fu);
    EXPECT_EQ(Host().Stalls(), (std::vector<ULONG>{50, 50}));   // a fixed 100 us, no tail
    EXPECT_EQ(Call([&] { return HwWakeupRegRead(a, 0xA5); }), 0x0F0F0F0Fu);
}

TEST_F(DashTest, SemaphoreBracketsEveryOcpAccess)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    const long door = LineOf("MMIO W32 0xb4");
    const long own = LineOf("CFG W8 0xd4 0x01");
    const long turn = LineOf("CFG W8 0xd6 0x01");
    ASSERT_GE(own, 0);
    ASSERT_GE(turn, 0);
    EXPECT_LT(own, door);
    EXPECT_GT(turn, door);
    EXPECT_FALSE(models.Semaphore->DriverFlag());   // released
    EXPECT_TRUE(models.Semaphore->Turn());          // priority handed to the firmware
    EXPECT_EQ(a->HwIoStatusV1, 0u);
}

TEST_F(DashTest, SemaphoreWaitsForTheFirmwareToHandOver)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    models.Semaphore->HoldFor(300);
    const uint64_t start = Host().Now();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    const long released = LineOf("firmware releases the DASH window");
    ASSERT_GE(released, 0);
    EXPECT_GT(LineOf("MMIO W32 0xb4"), released);
    EXPECT_GE(Host().Now() - start, 300u);
    EXPECT_EQ(a->HwIoStatusV1, 0u);
}

TEST_F(DashTest, SemaphoreTimeOutsAreRecordedAndTheAccessGoesOn)
{
    StartDash();
    a->DashUseFwSemaphore = 1;

    // The firmware keeps the turn longer than one wait: each wait is recorded.
    models.Semaphore->HoldFor(5000);
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake);
    EXPECT_FALSE(HwIsIoErrorActive(a));             // this reason never latches
    EXPECT_GT(LineOf("MMIO W32 0xb4"), LineOf("firmware releases the DASH window"));

    // A firmware that raised its flag and never answers: the passes run out.
    a->HwIoStatusV1 = 0;
    models.Semaphore->WantForever();
    AccessLines().clear();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake);
    EXPECT_GE(LineOf("MMIO W32 0xb4"), 0);          // the access still happened
    EXPECT_FALSE(HwIsIoErrorActive(a));
}

// A firmware that answers may hold the window for milliseconds: the driver keeps stepping back
// while the firmware has the turn (each turn wait that runs out is recorded), and its access
// comes only after the firmware let go.
TEST_F(DashTest, SemaphoreWaitsOutAFirmwareHoldingTheWindowTenMilliseconds)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    models.Semaphore->HoldFor(10000);
    const uint64_t start = Host().Now();
    ASSERT_EQ(a->HwIoStatusV1, 0u);
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    const long released = LineOf("firmware releases the DASH window");
    ASSERT_GE(released, 0);
    EXPECT_GT(LineOf("MMIO W32 0xb4"), released);
    EXPECT_GE(Host().Now() - start, 10000u);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake) << "the turn waits that ran out";
    EXPECT_FALSE(HwIsIoErrorActive(a));
}

// The bounds, counted: the firmware's flag looked at once, then in passes until their count
// exceeds 2000 (about 4 ms); a turn the firmware keeps read once, then again until the count of
// those reads exceeds 2000.
TEST_F(DashTest, SemaphoreBoundsArePassesAndTurnReads)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    auto reads = [](const char* address, long from, long to) {
        size_t n = 0;
        const auto& lines = AccessLines();
        for (long i = std::max(from, 0L); i < to && i < long(lines.size()); ++i) {
            n += Plain(lines[size_t(i)]).find(std::string("CFG R8 ") + address) != std::string::npos;
        }
        return n;
    };
    models.Semaphore->WantForever();
    AccessLines().clear();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    EXPECT_EQ(reads("0xd5", 0, LineOf("MMIO W32 0xb4")), 1u + 2001u);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake);

    // Priority held past one turn wait (about 2 ms of 1 us stalls), then let go: the first
    // wait runs out after its look and 2001 counted reads; the next pass waits the rest.
    Restart();
    StartDash();
    a->DashUseFwSemaphore = 1;
    models.Semaphore->HoldFor(3000);
    AccessLines().clear();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    const long stepBack = LineOf("CFG W8 0xd4 0x00");
    ASSERT_GE(stepBack, 0);
    const long stepIn = LineOf("CFG W8 0xd4 0x01", stepBack);
    ASSERT_GT(stepIn, stepBack);
    EXPECT_EQ(reads("0xd6", stepBack, stepIn), 1u + 2001u);
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake);
    EXPECT_GT(LineOf("MMIO W32 0xb4"), LineOf("firmware releases the DASH window"));
}

// A firmware that holds the window for ever (its flag up, the turn its own): one acquire waits
// about 20 ms (turn waits of 2000 reads, each recorded) and the access goes on as owner; a
// routine at DISPATCH_LEVEL with many accesses must not pay that for each: the rest of that
// routine looks once, whatever other routines begin, run the wait out themselves and end on
// another processor meanwhile. The next routine waits again, up to the bound, as it must for a
// healthy firmware's hold (a firmware that let go meanwhile, then holds 5 ms, is waited out);
// one that stays stuck costs each routine one bounded wait.
TEST_F(DashTest, SemaphoreWaitsTwentyMillisecondsThenLooksOnceForTheRestOfTheRoutine)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    models.Semaphore->HoldForever();
    auto looks = [&] {
        size_t n = 0;
        for (const std::string& line : AccessLines()) n += Plain(line).find("CFG R8 0xd5") != std::string::npos;
        return n;
    };
    // The time n accesses of the routine running take.
    auto reads = [&](int n) {
        const uint64_t start = Host().Now();
        for (int i = 0; i < n; ++i) HwDashOcpRead(a, 0x10, TRUE);
        return Host().Now() - start;
    };
    Run([&] {
        const FW_ROUTINE routine(a);
        const uint64_t first = reads(1);
        EXPECT_GE(first, 20000u);
        EXPECT_LT(first, 22000u);
        EXPECT_EQ(a->HwIoStatusV1, HwIoReasonFwHandshake);
        EXPECT_FALSE(HwIsIoErrorActive(a));
        EXPECT_GE(LineOf("MMIO W32 0xb4"), 0);

        AccessLines().clear();
        EXPECT_LT(reads(3), 300u);
        EXPECT_EQ(looks(), 3u);

        // A deferred call on processor 1 meanwhile: a routine of its own, which waits once.
        Host().RunAt(DISPATCH_LEVEL, [&] {
            const FW_ROUTINE other(a);
            EXPECT_GE(reads(2), 20000u);
        }, 1);
        AccessLines().clear();
        EXPECT_LT(reads(3), 300u);
        EXPECT_EQ(looks(), 3u);
    }, DISPATCH_LEVEL);

    // Still stuck at the next routine: one bounded wait again, then one look per access.
    Run([&] {
        const FW_ROUTINE routine(a);
        const uint64_t spent = reads(3);
        EXPECT_GE(spent, 20000u);
        EXPECT_LT(spent, 22300u);
    }, DISPATCH_LEVEL);

    // It lets go and, seconds later, holds 5 ms as a healthy firmware may: a later routine whose
    // first acquire meets that hold waits it out.
    models.Semaphore->HoldFor(300);
    Host().AdvanceTime(3000000);
    models.Semaphore->HoldFor(5000);
    AccessLines().clear();
    Run([&] {
        const FW_ROUTINE routine(a);
        EXPECT_GE(reads(1), 5000u);
    }, DISPATCH_LEVEL);
    EXPECT_GT(LineOf("MMIO W32 0xb4"), LineOf("firmware releases the DASH window"));

    // So does the routine that ran a 40-ms hold out, once one of its accesses found the window
    // free again.
    const FW_ROUTINE routine(a);
    models.Semaphore->HoldFor(40000);
    EXPECT_GE(Call([&] { return reads(1); }, DISPATCH_LEVEL), 20000u);
    Host().AdvanceTime(30000);
    Call([&] { return reads(1); }, DISPATCH_LEVEL);
    models.Semaphore->HoldFor(5000);
    AccessLines().clear();
    EXPECT_GE(Call([&] { return reads(1); }, DISPATCH_LEVEL), 5000u);
    EXPECT_GT(LineOf("MMIO W32 0xb4"), LineOf("firmware releases the DASH window"));
}

// A deferred call on the processor of a routine below DISPATCH_LEVEL, between two of its
// accesses, is a routine of its own: it waits for a firmware that holds the window for ever
// although the routine it interrupted ran the wait out, and gives that routine its time-out
// back (its next accesses look once); so is a routine nested in it on its thread (a work item
// run inside its wait). Nor does the routine inherit the call's time-out: after a 40-ms hold
// ran the call's acquire out, the routine's next acquire, seconds later, waits a healthy 5-ms
// hold out.
TEST_F(DashTest, ADeferredCallInsideARoutineHasItsOwnTimeOut)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    auto reads = [&](int n, KIRQL irql) {
        const uint64_t start = Host().Now();
        for (int i = 0; i < n; ++i) Run([&] { HwDashOcpRead(a, 0x10, TRUE); }, irql);
        return Host().Now() - start;
    };
    {
        models.Semaphore->HoldForever();
        const FW_ROUTINE routine(a);
        EXPECT_GE(reads(1, PASSIVE_LEVEL), 20000u);
        EXPECT_LT(reads(2, PASSIVE_LEVEL), 300u);
        Run([&] {
            const FW_ROUTINE call(a);
            EXPECT_GE(reads(1, DISPATCH_LEVEL), 20000u);
            EXPECT_LT(reads(2, DISPATCH_LEVEL), 300u);
        }, DISPATCH_LEVEL);
        EXPECT_LT(reads(2, PASSIVE_LEVEL), 300u);
        {
            const FW_ROUTINE nested(a);
            EXPECT_GE(reads(1, PASSIVE_LEVEL), 20000u);
        }
        EXPECT_LT(reads(2, PASSIVE_LEVEL), 300u);
        models.Semaphore->HoldFor(300);
        Host().AdvanceTime(3000000);
    }
    {
        const FW_ROUTINE routine(a);
        reads(1, PASSIVE_LEVEL);
        models.Semaphore->HoldFor(40000);
        Run([&] {
            const FW_ROUTINE call(a);
            EXPECT_GE(reads(1, DISPATCH_LEVEL), 20000u);
        }, DISPATCH_LEVEL);
        Host().AdvanceTime(3000000);
        models.Semaphore->HoldFor(5000);
        AccessLines().clear();
        EXPECT_GE(reads(1, PASSIVE_LEVEL), 5000u);
        EXPECT_GT(LineOf("MMIO W32 0xb4"), LineOf("firmware releases the DASH window"));
    }
}

// A device that no longer answers reads all ones, its semaphore bytes too (they hold bit 0
// only): the acquire stops at the first such read instead of waiting out a firmware that is
// not there, and records nothing against the firmware.
TEST_F(DashTest, SemaphoreEndsAtADeviceThatReadsAllOnes)
{
    StartDash();
    a->DashUseFwSemaphore = 1;
    Dev().SetGone(true);
    const uint64_t start = Host().Now();
    Call([&] { return HwDashOcpRead(a, 0x10, TRUE); });
    EXPECT_LT(Host().Now() - start, 500u);
    EXPECT_EQ(a->HwIoStatusV1 & HwIoReasonFwHandshake, 0u);
}

}  // namespace
}  // namespace qxe::test
