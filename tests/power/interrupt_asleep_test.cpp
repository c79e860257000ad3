// Interrupts and deferred calls that reach a sleeping adapter: an interrupt the controller raised
// just before the sleep and taken after it, another device's interrupt on a shared line, and a
// deferred call queued before the sleep that runs after it. A function in D1-D3 answers its
// configuration space only: none of them may touch a register (the platform fails any access),
// a line routine says the interrupt is not its own, and the adapter comes back at D0.

#include "life/life_fixture.h"

#include <string>

#include "power/power_step.h"

namespace qxe::test {
namespace {

// Every service routine: line or message, one queue or receive-side scaling on two or four.
struct RoutineRow {
    const char* Name;
    int Chip;
    bool Message;
    ULONG Queues;
};

constexpr RoutineRow kRoutines[] = {
    {"line, one queue, ChipType 9", 9, false, 1},
    {"line, one queue, ChipType 62", 62, false, 1},
    {"message, one queue, ChipType 46", 46, true, 1},
    {"line, two queues, ChipType 20", 20, false, 2},
    {"message, two queues, ChipType 48", 48, true, 2},
    {"line, four queues, ChipType 33", 33, false, 4},
    {"message, four queues, ChipType 57", 57, true, 4},
    {"message, four queues, ChipType 62", 62, true, 4},
};

class InterruptAsleepTest : public LifeTest {
protected:
    PMP_ADAPTER Up(int chip, bool message, ULONG queues)
    {
        LifeOptions options;
        options.Chip = chip;
        options.Registry = {{"*RSS", queues > 1 ? 1u : 0u}};
        options.Knobs = [message](host::DeviceKnobs& k) { k.MessageInterrupts = message; };
        PMP_ADAPTER a = Start(options);
        if (a != nullptr) {
            EXPECT_EQ(a->RssQueueCount < 2 ? 1u : a->RssQueueCount, queues);
            EXPECT_EQ(a->InterruptType, message ? NDIS_CONNECT_MESSAGE_BASED : NDIS_CONNECT_LINE_BASED);
        }
        return a;
    }

    uint64_t Signalled() { return H().InterruptStatsOf(Device()).Signalled; }
    uint64_t ServiceCalls() { return H().InterruptStatsOf(Device()).ServiceCalls; }
    uint32_t DpcsQueued() { return H().CallCount("NdisMQueueDpcEx") + H().CallCount("NdisMQueueDpc"); }

    // Back at D0 the link returns and the partner's frames are indicated again.
    void ComesBack()
    {
        EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const size_t before = H().Received().size();
        PartnerSends(8);
        H().AdvanceTime(10000);
        EXPECT_EQ(H().Received().size() - before, 8u);
        H().ReturnReceived(Device());
    }
};

TEST_F(InterruptAsleepTest, AnInterruptTakenAfterTheSleepTouchesNoRegister)
{
    EachRow(kRoutines, [&](const RoutineRow& row) {
        PMP_ADAPTER a = Up(row.Chip, row.Message, row.Queues);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->InterruptEnabled, 1);
        // The partner's frames make the controller signal while the adapter is in D0; every
        // processor is busy, so the routine runs only once the sleep has completed.
        H().HoldInterrupts(Device());
        const uint64_t signalled = Signalled();
        PartnerSends(4);
        ASSERT_GT(Signalled(), signalled);
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);

        const uint64_t calls = ServiceCalls();
        const uint32_t dpcs = DpcsQueued();
        const bool claimed = H().DeliverHeldInterrupts(Device());
        EXPECT_GT(ServiceCalls(), calls);
        // A message is always the adapter's; a line may be another device's.
        EXPECT_EQ(claimed, row.Message);
        if (!row.Message) {
            EXPECT_FALSE(H().SharedLineInterrupt(Device(), 1));
        }
        H().RunToIdle();
        EXPECT_EQ(DpcsQueued(), dpcs);
        ComesBack();
    });
}

// Processor 1 is busy at DISPATCH_LEVEL while the interrupt it took asks for a deferred call and
// processor 0 puts the adapter to sleep: the call runs once the sleep has completed. What the
// routine left to it: a system error's acknowledgement, on ChipType 7 the recovery from a
// receive overflow (no descriptor left), during which the routine acknowledges nothing, and on a
// chip with the management firmware a request of the firmware's (its semaphore and window are
// the chip's too).
TEST_F(InterruptAsleepTest, ADeferredCallQueuedBeforeTheSleepLeavesTheChipAlone)
{
    struct Row {
        const char* Name;
        int Chip;
        bool Message;
        uint16_t Status;
    };
    const Row rows[] = {
        {"line, ChipType 7, overflow", 7, false, 0x0041},
        {"line, ChipType 62, system error", 62, false, 0x0101},
        {"message, ChipType 46, system error", 46, true, 0x0101},
        {"line, ChipType 55, firmware request and system error", 55, false, 0x8101},
    };
    EachRow(rows, [&](const Row& row) {
        PMP_ADAPTER a = Up(row.Chip, row.Message, 1);
        ASSERT_NE(a, nullptr);
        const bool recovery = row.Status & 0x0040;
        H().HoldInterrupts(Device());
        Dev().SetReceiveOverflow(recovery);
        Dev().RaiseInterruptStatus(row.Status);
        H().RunAt(DISPATCH_LEVEL, [&] {
            EXPECT_TRUE(H().DeliverHeldInterrupts(Device(), 1));
            EXPECT_EQ(a->SysErrInterrupt, recovery ? 0 : 1);
            EXPECT_EQ(a->RxOverflowRecovery, recovery ? 1 : 0);
            EXPECT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
            // The call has not run yet.
            EXPECT_EQ(a->SysErrInterrupt, recovery ? 0 : 1);
            EXPECT_EQ(a->RxOverflowRecovery, recovery ? 1 : 0);
        }, 1, "busy processor");
        Dev().SetReceiveOverflow(false);
        // It ran as processor 1 came down: a system error still reaches the hang check, and the
        // recovery is left to the return to D0, which starts the rings afresh.
        EXPECT_EQ(a->SysErrInterrupt, 0);
        EXPECT_EQ(a->SystemErrorPending, recovery ? 0 : 1);
        EXPECT_EQ(a->RxOverflowRecovery, 0);
        ComesBack();
    });
}

// The sleep closes the interrupt in the same step that tells the routines the adapter sleeps:
// a frame arriving while the sleep sequence runs raises nothing, so no line is left asserted for
// a routine that no longer claims it.
TEST_F(InterruptAsleepTest, TheControllerRaisesNothingOnceTheSleepBegins)
{
    const RoutineRow rows[] = {kRoutines[1], kRoutines[2], kRoutines[5]};
    EachRow(rows, [&](const RoutineRow& row) {
        PMP_ADAPTER a = Up(row.Chip, row.Message, row.Queues);
        ASSERT_NE(a, nullptr);
        bool looked = false;
        H().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_POWER_STEP);
        H().SetTraceHook([&](const host::TraceEvent& event) {
            if (!event.IsNumber || event.Flags != MP_TRACE_FLAG_POWER_STEP || event.Number != 201) return;
            looked = true;
            EXPECT_EQ(a->CurrentPowerState, ULONG(NdisDeviceStateD3));
            const uint64_t signalled = Signalled();
            Dev().RaiseInterruptStatus(0x0001 | 0x0004);
            Dev().RaiseQueueInterruptStatus(1, 0x01);
            EXPECT_FALSE(Dev().LineAsserted());
            EXPECT_EQ(Signalled(), signalled);
        });
        EXPECT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        H().SetTraceHook(nullptr);
        EXPECT_TRUE(looked);
        ComesBack();
    });
}

// The return to D0 lets no routine reach the chip before the function is in D0 and configured
// again: a shared line's call during the steps of the return reads nothing.
TEST_F(InterruptAsleepTest, TheReturnToD0KeepsTheRoutineOffUntilItEnds)
{
    size_t accesses = 0;
    sim::Trace trace([&](std::string_view line) {
        // "<time> MMIO R16 ...", the space followed by the device's number after the first.
        if (line.find(" MMIO") != std::string_view::npos || line.find(" PORT") != std::string_view::npos) {
            accesses++;
        }
    });
    for (int chip : {9, 62}) {
        SCOPED_TRACE(chip);
        LifeOptions options;
        options.Chip = chip;
        options.Device = [&](sim::DeviceConfig&) { H().SetAccessTrace(&trace); };
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        std::vector<uint32_t> steps;
        H().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_POWER_STEP);
        H().SetTraceHook([&](const host::TraceEvent& event) {
            if (!event.IsNumber || event.Flags != MP_TRACE_FLAG_POWER_STEP || event.Number < 101 ||
                event.Number > 115) {
                return;
            }
            steps.push_back(event.Number);
            const size_t before = accesses;
            EXPECT_FALSE(H().SharedLineInterrupt(Device(), 1)) << event.Number;
            EXPECT_EQ(accesses, before) << "step " << event.Number;
        });
        EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        H().SetTraceHook(nullptr);
        // The return's steps in their order (the request's own marks 1 and 100 bracket them).
        EXPECT_EQ(steps, (std::vector<uint32_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
                                                114, 115}));
        // Once the return has ended (and the link is back: some chips claim nothing while the
        // cable is out) the routine looks at the chip again.
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const size_t before = accesses;
        EXPECT_FALSE(H().SharedLineInterrupt(Device(), 1));
        EXPECT_GT(accesses, before);
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace qxe::test
