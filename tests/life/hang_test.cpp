// Hang detection with NDIS's periodic check and with the driver's own 2-second timer: a send
// that heads its queue for four checks, a pending system error, a lost PCI configuration (once,
// and again after its recovery); and the own timer going on after a reset it asked for, or one
// NDIS dropped.

#include "life/life_fixture.h"

namespace qxe::test {
namespace {

class HangTest : public LifeTest {};

// NDIS calls the check; the fourth check that finds the same block at the head of its queue
// answers TRUE, the three before it FALSE.
TEST_F(HangTest, StuckHeadBlockHangsOnTheFourthCheck)
{
    EachRow(kBothQueues, [&](const QueueRow& row) {
        const LifeOptions options = WithHighPriorityQueue();
        PMP_ADAPTER a = Start(options);
        Dev().SetTransmitHeld(true);
        // A stuck normal send, and with it on the second row a stuck high-priority one, which
        // the check looks at first.
        Send(1);
        if (row.HighPriority) Send(1, DISPATCH_LEVEL, true);
        H().AdvanceTime(100);
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_TRUE(H().CheckForHang(Device()));
        EXPECT_EQ(a->HangCountHPQ, row.HighPriority ? 1u : 0u);
        EXPECT_EQ(a->HangCountNPQ, row.HighPriority ? 0u : 1u);
        Dev().SetTransmitHeld(false);
    });
}

// Link detection hides a system error, which answers TRUE once; a lost configuration is
// restored when there is a reason to look for it, and answers TRUE until a reset has programmed
// the chip again.
TEST_F(HangTest, SystemErrorAndLostConfiguration)
{
    PMP_ADAPTER a = Start();
    EXPECT_FALSE(H().CheckForHang(Device()));

    Dev().RaiseInterruptStatus(0x0100);   // the system error bit
    H().AdvanceTime(100);
    Run([&] { a->Flags |= fMP_ADAPTER_LINK_DETECTION; });
    EXPECT_FALSE(H().CheckForHang(Device()));
    Run([&] { a->Flags &= ~fMP_ADAPTER_LINK_DETECTION; });
    EXPECT_TRUE(H().CheckForHang(Device()));
    EXPECT_FALSE(H().CheckForHang(Device()));

    // The configuration is looked at when it was saved or when the link's power states may lose
    // it; either reason alone suffices, and with neither a loss goes unseen.
    const struct {
        UCHAR Saved, LinkPowerCheck;
    } reasons[] = {{1, 0}, {0, 1}, {0, 0}};
    for (const auto& r : reasons) {
        SCOPED_TRACE(testing::Message() << "PciConfigSaved " << int(r.Saved) << " LinkPowerPciConfigCheck "
                                        << int(r.LinkPowerCheck));
        Run([&] {
            a->PciConfigSaved = r.Saved;
            a->LinkPowerPciConfigCheck = r.LinkPowerCheck;
        });
        Dev().LoseConfig();
        const bool seen = r.Saved || r.LinkPowerCheck;
        EXPECT_EQ(H().CheckForHang(Device()), seen);
        EXPECT_EQ(H().CheckForHang(Device()), seen) << "the chip still waits for its reset";
        if (seen) {
            H().ResetAdapter(Device());
            EXPECT_FALSE(H().CheckForHang(Device()));
        }
    }
    Run([&] { a->PciConfigSaved = 1; });
    EXPECT_TRUE(H().CheckForHang(Device()));
    // The configuration is back: the device answers, and after the reset carries frames.
    EXPECT_NE(Dev().MmioBarBase(), 0u);
    H().ResetAdapter(Device());
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    ExpectSent(16, 100000);
}

// The driver's own timer (NDIS 6.30 and later with "DrvOption" 0x02) checks every 2 s and asks
// NDIS for the reset itself; a stuck send is found 8 s after it was sent.
TEST_F(HangTest, OwnTimerAsksForTheResetAfterFourChecks)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no own hang timer before NDIS 6.30";
    LifeOptions options;
    options.DrvOption = 0x02;
    PMP_ADAPTER a = Start(options);
    ASSERT_EQ(H().Characteristics().Copy.CheckForHangHandlerEx, nullptr);
    Dev().SetTransmitHeld(true);
    Send(1);
    const uint32_t before = H().CallCount("NdisMResetMiniport");
    H().AdvanceTime(6000000);
    EXPECT_EQ(H().CallCount("NdisMResetMiniport"), before);
    H().AdvanceTime(2100000);
    EXPECT_EQ(H().CallCount("NdisMResetMiniport"), before + 1);
    EXPECT_EQ(a->HangCountNPQ, 1u);
    EXPECT_EQ(a->ResetRequestCount, 1u);
    Dev().SetTransmitHeld(false);
}

// A reset the timer asked for that the driver pends (outside D0) or refuses (one is already in
// progress: after a surprise removal the reset-in-progress bit stays) leaves the timer running:
// the next hang is reported again.
TEST_F(HangTest, OwnTimerGoesOnAfterAPendedOrRefusedReset)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no own hang timer before NDIS 6.30";
    const struct {
        const char* Name;
        bool Refused;
    } rows[] = {{"pended", false}, {"refused", true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.DrvOption = 0x02;
        PMP_ADAPTER a = Start(options);
        auto systemError = [&] {
            if (row.Refused) {
                Run([&] { a->SystemErrorPending = 1; });   // the removed device raises nothing
            } else {
                Dev().RaiseInterruptStatus(0x0100);
                H().AdvanceTime(100);
            }
        };
        if (row.Refused) {
            RemovalSeen();
            ASSERT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_HARD_ERRORS);
        }
        const uint32_t before = H().CallCount("NdisMResetMiniport");
        const ULONG pended = a->ResetPendedCount;
        systemError();
        if (!row.Refused) {
            Run([&] { a->CurrentPowerState = NdisDeviceStateD3; });
        }
        H().AdvanceTime(2100000);
        ASSERT_EQ(H().CallCount("NdisMResetMiniport"), before + 1);
        EXPECT_EQ(a->ResetPendedCount, pended + 1);
        Run([&] { a->CurrentPowerState = NdisDeviceStateD0; });
        H().AdvanceTime(1000000);   // the watchdog completes a pended reset

        systemError();
        H().AdvanceTime(4100000);
        // (The removed device's configuration reads all ones: every check finds it lost.)
        EXPECT_GE(H().CallCount("NdisMResetMiniport"), before + 2);
    });
}

// NDIS drops a reset request that comes while a reset is already in progress (here the OS's
// own, waiting for the link to come back): the timer must run on all the same, so that a send
// stuck afterwards still resets the adapter.
TEST_F(HangTest, OwnTimerGoesOnWhenNdisDropsItsRequest)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no own hang timer before NDIS 6.30";
    LifeOptions options;
    options.DrvOption = 0x02;
    PMP_ADAPTER a = Start(options);
    Dev().RaiseInterruptStatus(0x0100);   // the system error bit
    H().AdvanceTime(100);
    const uint32_t asked = H().CallCount("NdisMResetMiniport");
    const auto reset = H().ResetAdapter(Device());
    ASSERT_TRUE(reset.Pended);
    ASSERT_EQ(reset.Status, NDIS_STATUS_SUCCESS);
    // The timer asked while the reset waited for the link; NDIS reset nothing more.
    ASSERT_EQ(H().CallCount("NdisMResetMiniport"), asked + 1);
    ASSERT_EQ(a->ResetRequestCount, 1u);

    Dev().SetTransmitHeld(true);
    Send(1);
    H().AdvanceTime(10000000);
    EXPECT_GE(H().CallCount("NdisMResetMiniport"), asked + 2);
    EXPECT_GE(a->ResetRequestCount, 2u);
    Dev().SetTransmitHeld(false);
}

// A PCI configuration lost a second time: the first recovery leaves the I/O block overridden,
// so nothing refuses the device that now reads all ones. No deferred call may spin on it (on
// ChipType 51 and 52, whose stop of the receiver hands the firmware a doorbell: the out-of-band
// semaphore's waits, a door that never clears its flag, the transmit ring's wait; on 12-25 the
// PHY reset's wait for its reset bit; on 61 and 62 the wait for the PHY's state), and the hang
// check and a reset bring the adapter back with traffic.
TEST_F(HangTest, SecondLostConfigurationStallsNoDeferredCall)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"chip 51", 51}, {"chip 52", 52}, {"chip 12", 12}, {"chip 25", 25}, {"chip 62", 62}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        for (int loss = 1; loss <= 2; loss++) {
            SCOPED_TRACE(loss);
            H().ClearLongestDeferredRun();
            Dev().LoseConfig();
            H().AdvanceTime(4000000);
            // Each access costs ChipType 51 a 2 ms kick of its window: a few of them at most.
            EXPECT_LT(H().LongestDeferredRun().Microseconds, 10000u) << H().LongestDeferredRun().Routine;
            EXPECT_TRUE(H().CheckForHang(Device()));
            H().ResetAdapter(Device());
            ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        }
        ExpectSent(16, 100000);
    });
}

// A configuration lost (a hot reset, a power loss behind the driver) while the adapter runs
// with its interrupts open and an event pending: the function comes back with its registers at
// their power-on values too, masks and status closed, so the interrupt line that the lost
// message enable falls back to stays quiet (a service routine that finds the device answering
// all ones could never clear it); the hang check finds the loss and a reset brings the adapter
// back with traffic.
TEST_F(HangTest, LostConfigurationLeavesNoInterruptRaised)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"chip 7", 7}, {"chip 46", 46}, {"chip 62", 62}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        ASSERT_NE(Dev().PeekReg(0x3C, 2), 0u) << "interrupts open";
        Dev().RaiseInterruptStatus(0x0100);   // the system error, an event the mask lets through
        Dev().LoseConfig();
        EXPECT_FALSE(Dev().LineAsserted());
        EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the mask at its power-on value";
        EXPECT_EQ(Dev().PeekReg(0x3E, 2), 0u) << "the status at its power-on value";
        EXPECT_EQ(Dev().PeekReg(0x37, 1), 0u) << "transmitter and receiver off";
        H().AdvanceTime(4000000);
        EXPECT_TRUE(H().CheckForHang(Device()));
        H().ResetAdapter(Device());
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        ExpectSent(16, 100000);
    });
}

}  // namespace
}  // namespace qxe::test
