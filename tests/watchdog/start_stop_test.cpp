// Start and stop of transmission and reception, the link-change handler called directly, and
// the watchdog's ASPM switching around traffic.

#include <gtest/gtest.h>

#include <cstring>

#include "hw_access.h"
#include "miniport/rx_internal.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "receive/data_path_fixture.h"

namespace qxe::test {
namespace {

class StartStopTest : public DataPathTest {
protected:
    size_t LinkIndications() const
    {
        size_t n = 0;
        for (const auto& s : host::Get().StatusIndications()) n += s.Code == NDIS_STATUS_LINK_STATE;
        return n;
    }
};

// The inter-frame gap bits of the transmit configuration.
TEST_F(StartStopTest, TransmitConfigurationCarriesTheInterFrameGap)
{
    struct Case {
        ULONG Force;
        USHORT Duplex;
        UCHAR ParallelDetection;
        ULONG Bits;
    } cases[] = {
        {1, 2, 0, 0x3000000}, {2, 2, 0, 0x1080000}, {3, 2, 0, 0x3080000}, {4, 2, 0, 0x1000000},
        {5, 2, 0, 0x2000000}, {0, 1, 0, 0x2000000}, {0, 2, 1, 0x2000000}, {0, 2, 0, 0x3000000},
    };
    PMP_ADAPTER a = Start();
    for (const Case& c : cases) {
        UnderDataPathLocks([&] {
            a->ForceTxIfg = c.Force;
            a->CurrentDuplex = c.Duplex;
            a->CurrentSpeed = 100;
            a->DmaConfigDone = 1;
            a->LinkParallelDetection = c.ParallelDetection;
            NICStartSendRecv(a, TRUE);
        });
        EXPECT_EQ(Dev().PeekReg(0x40, 4) & 0x03080000u, c.Bits) << "force " << c.Force << " duplex " << c.Duplex;
        EXPECT_EQ(Dev().PeekReg(0x37, 1) & 0x0Cu, 0x0Cu);
        EXPECT_EQ(a->SendRecvStarted, 1);
    }
}

TEST_F(StartStopTest, BlockedStartTouchesNothingAndStopAlwaysResets)
{
    PMP_ADAPTER a = Start();
    UnderDataPathLocks([&] {
        HwWriteReg8(a, CommandReg, 0);
        a->SendRecvStarted = 0;
        a->SendRecvStartBlocked = 1;
        NICStartSendRecv(a, TRUE);
        EXPECT_EQ(HwReadReg8(a, CommandReg), 0);
        EXPECT_EQ(a->SendRecvStarted, 0);
        a->SendRecvStartBlocked = 0;
        a->SendRecvShutdownBlocked = 1;
        a->SendRecvStarted = 1;
        NICStartSendRecv(a, TRUE);
        EXPECT_EQ(HwReadReg8(a, CommandReg), 0);
        EXPECT_EQ(a->SendRecvStarted, 1);
        a->SendRecvShutdownBlocked = 0;

        NICStartSendRecv(a, TRUE);
        HwWriteReg16(a, InterruptMaskReg, 0x115);
        a->RxDescDoneCount = 7;
        // Without the power undo the chip is still reset and the interrupt closed.
        NICStopSendRecv(a, FALSE, FALSE, TRUE);
        EXPECT_EQ(a->SendRecvStarted, 0);
        EXPECT_EQ(HwReadReg16(a, InterruptMaskReg), 0);
        EXPECT_EQ(HwReadReg8(a, CommandReg) & 0x1C, 0);
        EXPECT_EQ(a->RxDescDoneCount, 0u);
    });
}

// A link loss reported while the adapter already believes the link down: no second
// indication, but the data path is stopped and the rings start again at slot 0.
TEST_F(StartStopTest, LinkDownWhenAlreadyDownStillStopsAndResets)
{
    PMP_ADAPTER a = Start();
    LinkUp();
    ASSERT_TRUE(Partner().Send({UdpFrame(100, 1)}));
    Advance(500);
    Partner().Unplug();
    for (int i = 0; i < 40 && a->MediaState != MediaConnectStateDisconnected; i++) Advance(100000);
    const size_t indications = LinkIndications();
    // The data path runs again as if a link had come back meanwhile.
    UnderDataPathLocks([&] { NICStartSendRecv(a, TRUE); });
    ASSERT_TRUE(a->SendRecvStarted);
    Run(
        [&] {
            NdisDprAcquireSpinLock(&a->Lock);
            MpLinkChangeHandler(a, MP_LINK_DOWN, TRUE);
            NdisDprReleaseSpinLock(&a->Lock);
        },
        DISPATCH_LEVEL);
    EXPECT_EQ(LinkIndications(), indications);
    EXPECT_EQ(a->SendRecvStarted, 0);
    EXPECT_EQ(a->RxDescFillIdx[0], 0u);
    EXPECT_EQ(CONTAINING_RECORD(a->RecvList[0].Flink, MP_RFD, Link)->DescIndex, 0);
    EXPECT_FALSE(a->Flags & fMP_ADAPTER_LINK_DETECTION) << "the handler ends detection";
}

// ASPM of the second traffic mode: off as soon as there is traffic, back after more than ten
// quiet ticks.
TEST_F(StartStopTest, AspmGoesOffWithTrafficAndBackAfterElevenQuietTicks)
{
    PMP_ADAPTER a = Start();
    LinkUp(1000, true);
    a->AspmTrafficModeB = 1;
    a->AspmWatchdogActive = 1;
    a->RxOptimizeThreshold = 10;
    a->AspmTrafficOff = 0;
    auto tick = [&] {
        const ULONG ticks = a->WatchdogTickCount;
        for (int i = 0; i < 700 && a->WatchdogTickCount == ticks; i++) Advance(1000);
    };
    a->RecvFramesTotal[0] = 300;    // average 100 frames per tick
    tick();
    EXPECT_EQ(a->RxTrafficHigh, 1);
    EXPECT_EQ(a->AspmTrafficOff, 1);
    // The three-tick average still shows the traffic for two more ticks; then 11 quiet ones.
    int ticks = 0;
    while (a->AspmTrafficOff && ticks < 20) {
        tick();
        ticks++;
    }
    EXPECT_EQ(ticks, 13);
    EXPECT_EQ(a->AspmTrafficOff, 0);
    EXPECT_EQ(a->AspmQuietTicks, 11u);
}

}  // namespace
}  // namespace qxe::test
