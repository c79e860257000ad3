// Interrupt service and masking on a started adapter: what each service routine claims,
// acknowledges, notes and masks, the routine chosen for the queue count, and timer mode.

#include "startup/startup_fixture.h"

#include "hw_access.h"
#include "miniport/interrupt.h"

namespace qxe::test {
namespace {

constexpr KIRQL kDirql = 5;

class InterruptTest : public StartupTest {
protected:
    // A started adapter of the chip with the registry values given; interrupts stay masked,
    // so status bits raised in the model reach no routine until a test calls one.
    PMP_ADAPTER StartChip(int chip, std::vector<std::pair<const char*, uint32_t>> registry = {})
    {
        device_ = AddChip(chip);
        for (const auto& [k, v] : registry) Host().AdapterKey(device_).SetDword(k, v);
        EXPECT_EQ(Start(device_), NDIS_STATUS_SUCCESS);
        return AdapterOf(device_);
    }
    sim::Device& Dev() { return Host().Device(device_); }
    USHORT Reg16(ULONG offset) { return USHORT(Dev().PeekReg(offset, 2)); }
    UCHAR Reg8(ULONG offset) { return UCHAR(Dev().PeekReg(offset, 1)); }

    // Calls a service routine as the interrupt would, at device level.
    struct IsrResult {
        BOOLEAN Claimed = FALSE;
        BOOLEAN QueueDpc = FALSE;
    };
    // Then looks at the result right away, before the deferred calls it queued can run.
    template <typename ROUTINE>
    IsrResult CallIsr(ROUTINE routine, PMP_ADAPTER a, const std::function<void()>& check = nullptr)
    {
        IsrResult r;
        Run([&] {
            ULONG targets = 0;
            r.Claimed = routine(a, &r.QueueDpc, &targets);
            if (check) check();
        }, kDirql);
        return r;
    }
    int device_ = -1;
};

BOOLEAN LineIsr(PMP_ADAPTER a, PBOOLEAN dpc, PULONG t) { return MPIsr(a, dpc, t); }
BOOLEAN MessageIsr(PMP_ADAPTER a, PBOOLEAN dpc, PULONG t) { return MPMessageIsr(a, 0, dpc, t); }
BOOLEAN LineIsr4(PMP_ADAPTER a, PBOOLEAN dpc, PULONG t) { return MPIsr_RSS_4_CPUs(a, dpc, t); }

TEST_F(InterruptTest, StatusOutsideTheFilterIsNotClaimedByTheLineRoutine)
{
    PMP_ADAPTER a = StartChip(62);
    Dev().RaiseInterruptStatus(0x0002);     // no bit of the filter
    Run([&] { HwWriteReg16(a, InterruptMaskReg, a->SavedInterruptMask); });
    // The mask now lets nothing through either: the status bit is outside it.
    IsrResult line = CallIsr(LineIsr, a);
    EXPECT_FALSE(line.Claimed);
    EXPECT_FALSE(line.QueueDpc);
    EXPECT_EQ(Reg16(InterruptStatusReg), 0x0002);
    EXPECT_EQ(Reg16(InterruptMaskReg), a->SavedInterruptMask);

    IsrResult message = CallIsr(MessageIsr, a);
    EXPECT_TRUE(message.Claimed);
    EXPECT_FALSE(message.QueueDpc);
    EXPECT_EQ(Reg16(InterruptStatusReg), 0x0002);
}

TEST_F(InterruptTest, SystemErrorIsLeftForTheDeferredCall)
{
    PMP_ADAPTER a = StartChip(62);
    // A mask that lets other sources through, so closing it shows.
    Run([&] { HwWriteReg16(a, InterruptMaskReg, 0x0010); });
    Dev().RaiseInterruptStatus(0x0100 | 0x0004);
    IsrResult r = CallIsr(LineIsr, a, [&] {
        EXPECT_EQ(Reg16(InterruptStatusReg), 0x0100);   // transmit acknowledged, system error kept
        EXPECT_EQ(Reg16(InterruptMaskReg), 0);
    });
    EXPECT_TRUE(r.Claimed);
    EXPECT_TRUE(r.QueueDpc);
    EXPECT_EQ(a->LastInterruptStatus, 0x0104);
    EXPECT_EQ(a->InterruptEnabled, 0);
}

TEST_F(InterruptTest, ReceiveOverflowStartsTheRecoveryOnTheChipsThatNeedIt)
{
    for (int chip : {7, 62}) {
        SCOPED_TRACE(chip);
        FreshHost();
        PMP_ADAPTER a = StartChip(chip);
        Dev().RaiseInterruptStatus(0x0040);
        IsrResult r = CallIsr(LineIsr, a);
        EXPECT_TRUE(r.Claimed);
        EXPECT_TRUE(r.QueueDpc);
        EXPECT_EQ(a->RxOverflowCount, 1u);
        const bool recovery = chip == 7;
        EXPECT_EQ(a->RxOverflowRecovery, recovery ? 1 : 0);
        // During the recovery nothing is acknowledged; on PCI Express the overflow stays set.
        EXPECT_EQ(Reg16(InterruptStatusReg) & 0x0040, 0x0040);
        a->RxOverflowRecovery = 0;      // the deferred call's business
    }
}

// HwOptionV2 bit 4: without management firmware, an adapter whose cable is out claims nothing
// (the routines outside D0 are the sleeping adapter's tests).
TEST_F(InterruptTest, OptionKeepsTheRoutineOffWhileTheCableIsOut)
{
    for (uint32_t option : {0x10u, 0u}) {
        SCOPED_TRACE(option);
        FreshHost();
        PMP_ADAPTER a = StartChip(62, {{"HwOptionV2", option}});
        Host().AdvanceTime(3000000);    // the watchdog finds no link
        ASSERT_EQ(a->MediaState, ULONG(MediaConnectStateDisconnected));
        Dev().RaiseInterruptStatus(0x0004);
        EXPECT_EQ(CallIsr(LineIsr, a).Claimed, option == 0);
        EXPECT_EQ(Reg16(InterruptStatusReg), option == 0 ? 0 : 0x0004);
    }
}

TEST_F(InterruptTest, DeviceGoneIsNotClaimed)
{
    PMP_ADAPTER a = StartChip(62);
    Dev().SetGone(true);
    EXPECT_FALSE(CallIsr(LineIsr, a).Claimed);
    EXPECT_TRUE(CallIsr(MessageIsr, a).Claimed);
    Dev().SetGone(false);
}

// A queue's status byte: bit 0 a frame received on it, bit 1 its overflow. Either alone makes
// the queue busy; an overflow is counted, and only a receive is traffic.
TEST_F(InterruptTest, OneBusyQueueIsAcknowledgedAndMaskedAlone)
{
    struct Case {
        UCHAR Status;
        ULONG Overflows;
        UCHAR Traffic;
    } cases[] = {{0x01, 0, 1}, {0x02, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("queue status " + std::to_string(c.Status));
        FreshHost();
        PMP_ADAPTER a = StartChip(62, {{"*RSS", 1}});
        ASSERT_EQ(a->RssQueueCount, 4u);
        // Queue masks open except queue 2's, whose open bit is not the one raised, so raising its
        // status delivers nothing by itself.
        Run([&] {
            HwWriteReg8(a, RssInterruptMaskReg0, 3);
            HwWriteReg8(a, RssInterruptMaskReg2, 3);
            HwWriteReg16(a, InterruptMaskReg, 0x0010);
        });
        Dev().RaiseQueueInterruptStatus(2, c.Status);
        Run([&] { HwWriteReg8(a, RssInterruptMaskReg1, UCHAR(0x03 & ~c.Status)); });
        IsrResult r = CallIsr(LineIsr4, a, [&] {
            EXPECT_EQ(Reg8(RssInterruptStatusReg1), 0);         // written back
            EXPECT_EQ(Reg8(RssInterruptMaskReg1), 0);           // closed
            EXPECT_EQ(Reg8(RssInterruptMaskReg0), 3);           // the idle parts keep theirs
            EXPECT_EQ(Reg8(RssInterruptMaskReg2), 3);
            EXPECT_EQ(Reg16(InterruptMaskReg), 0x0010);
            EXPECT_EQ(a->QueueInterruptEnabled[2], 0);
            EXPECT_EQ(a->IntrTrafficSeen, c.Traffic);           // a queue's receive is traffic too
        });
        EXPECT_TRUE(r.Claimed);
        EXPECT_FALSE(r.QueueDpc);
        EXPECT_EQ(a->LastQueueInterruptStatus[1], c.Status);
        EXPECT_EQ(a->RxQueueOverflowCount[1], c.Overflows);
        EXPECT_EQ(a->RxQueueOverflowCount[0], 0u);
        EXPECT_EQ(a->RxQueueOverflowCount[2], 0u);
        Run([&] { NdisMSynchronizeWithInterruptEx(a->InterruptHandle, 0, MpSyncDisableInterrupt, a); });
    }
}

TEST_F(InterruptTest, RoutineFollowsTheReceiveQueueCount)
{
    // Only queue 3 has work: the four-queue routine claims it, the others never look there.
    struct Case {
        uint32_t Rss;
        uint32_t Queues;
        bool Claimed;
    } cases[] = {{0, 4, false}, {1, 4, true}, {1, 2, false}};
    for (const auto& c : cases) {
        // The older builds have no queue-count keyword: four queues whatever is asked.
        if (c.Queues == 2 && !NdisAtLeast(0x630)) continue;
        SCOPED_TRACE(std::to_string(c.Rss) + "/" + std::to_string(c.Queues));
        FreshHost();
        PMP_ADAPTER a = StartChip(62, {{"*RSS", c.Rss}, {"*NumRssQueues", c.Queues}});
        Dev().RaiseQueueInterruptStatus(3, 0x01);
        bool claimed = false;
        Run([&] { claimed = Host().RaiseInterrupt(device_); });
        EXPECT_EQ(claimed, c.Claimed);
        (void)a;
    }
}

TEST_F(InterruptTest, TimerModeFallsBackToTheNormalMasksWithoutATimerValue)
{
    PMP_ADAPTER a = StartChip(62);
    Run([&] {
        a->IntrTimerValue = 0x200;
        NICEnableInterruptAndTimer(a);
        NICDisableInterruptInIsr(a);    // keep the model quiet while the test looks
    });
    EXPECT_EQ(a->IntrTimerMode, 1);
    EXPECT_EQ(a->IntrTimerArmed, 1);
    EXPECT_EQ(Dev().PeekReg(InterruptTimerReg, 4), 0x200u);
    Run([&] {
        a->IntrTimerValue = 0;
        NICSetInterruptTimer(a);
    });
    EXPECT_EQ(a->IntrTimerMode, 0);
    EXPECT_EQ(a->IntrTimerArmed, 0);
    EXPECT_EQ(Dev().PeekReg(InterruptTimerReg, 4), 0u);
    EXPECT_EQ(Reg16(InterruptMaskReg), a->SavedInterruptMask);
    EXPECT_EQ(a->InterruptEnabled, 1);
    Run([&] { NdisMSynchronizeWithInterruptEx(a->InterruptHandle, 0, MpSyncDisableInterrupt, a); });
}

}  // namespace
}  // namespace qxe::test
