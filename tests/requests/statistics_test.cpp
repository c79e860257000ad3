// Statistics: counters after traffic the simulated controller carried, the modes of the tally
// block (direct, baseline, software counts, none), a dump that never finishes and the
// statistics record.

#include "requests/oid_fixture.h"

#include <cstring>

#include "requests/statistics.h"

namespace qxe::test {
namespace {

using StatisticsTest = OidTest;

// The three destinations differ in what the receive side must make of them: all ones is broadcast,
// the low bit of the first byte marks 01:00:5E:00:00:01 as a group address, and kElsewhere is a
// unicast address used only as the target of transmitted frames.
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kMulticast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const uint8_t kElsewhere[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};

// Sends `tx` frames and lets the partner send the given numbers of directed, broadcast and
// multicast frames and frames with a bad FCS to the adapter.
void RunTraffic(OidTest& t, sim::Device& dev, int tx, int directed, int broadcast, int multicast, int badFcs)
{
    for (int i = 0; i < tx; i++) {
        t.Transmit(EthernetFrame(kElsewhere, 100 + i));
    }
    // ASSERT_TRUE returns from the function it stands in, here the lambda, which must therefore
    // return void. A frame the partner cannot send ends its own group only; the later groups are
    // still sent.
    auto send = [&](const uint8_t (&to)[6], int n, bool bad) {
        for (int i = 0; i < n; i++) {
            ASSERT_TRUE(dev.Partner().Send({EthernetFrame(to, 80), bad}));
        }
    };
    send(OidTest::kStation, directed, false);
    send(kBroadcast, broadcast, false);
    send(kMulticast, multicast, false);
    // Bad frames carry the station address, so only their FCS sets them apart from the directed
    // frames.
    send(OidTest::kStation, badFcs, true);
}

// Each expected value follows from the arguments of RunTraffic: 5 sent, 3 + 2 + 1 = 6 good frames
// received and 1 bad one, which counts as an error and not as received.
TEST_F(StatisticsTest, CountersFollowTheTrafficTheControllerCarried)
{
    Start(46);
    StartTraffic();
    // The low four NDIS filter bits are directed, multicast, all multicast and broadcast, so every
    // class sent below is let in.
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(0x0F)).Status, NDIS_STATUS_SUCCESS);
    RunTraffic(*this, Dev(), 5, 3, 2, 1, 1);
    // The simulation's own counts are asserted first, so a mismatch further down points at the
    // driver's answers and not at the traffic.
    ASSERT_EQ(Dev().Partner().Counters().Received, 5u);
    ASSERT_EQ(Dev().Counters().RxFrames, 6u);

    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 5u);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_OK, 8)), 6u);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_ERROR, 8)), 1u);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_CRC_ERROR, 8)), 1u);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_ERROR, 8)), 0u);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_NO_BUFFER, 8)), 0u);

    auto info = Query(OID_GEN_STATISTICS, 152);
    ASSERT_EQ(info.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(info.BytesWritten, 152u);
    // Read as one little-endian word, the header has the type in the low byte, the revision in the
    // next and the size in the upper half: 0x0098 is 152.
    EXPECT_EQ(U32(info, 0), 0x00980180u);  // type 0x80, revision 1, size 152
    EXPECT_EQ(U32(info, 4), 0x003F87FFu);
    EXPECT_EQ(U64(info, 8), 1u);    // ifInDiscards: no buffer + errors
    EXPECT_EQ(U64(info, 16), 1u);   // ifInErrors
    EXPECT_EQ(U64(info, 32), 3u);   // unicast received
    EXPECT_EQ(U64(info, 40), 1u);   // multicast received
    EXPECT_EQ(U64(info, 48), 2u);   // broadcast received

    // Frames that find no descriptor count as no-buffer.
    Dev().SetReceiveOverflow(true);
    RunTraffic(*this, Dev(), 0, 4, 0, 0, 0);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_NO_BUFFER, 8)), 4u);
    // The counts accumulate over the test: 4 frames without a buffer now plus the 1 bad frame from
    // before.
    EXPECT_EQ(U64(Query(OID_GEN_STATISTICS, 152), 8), 5u);
}

// With the tally off, answers must come from the adapter's software fields. Nearly every preset
// value is different, so an OID wired to the wrong field shows up.
TEST_F(StatisticsTest, SoftwareCountersAndTheRecord)
{
    Start(46, [](PMP_ADAPTER a) {
        a->TallyDisabled = 1;
        a->DirectedFramesXmit = 10;
        a->DirectedBytesXmit = 1000;
        a->MulticastFramesXmit = 2;
        a->MulticastBytesXmit = 200;
        a->BroadcastFramesXmit = 1;
        a->BroadcastBytesXmit = 64;
        a->DirectedFramesRcv = 20;
        a->DirectedBytesRcv = 2000;
        a->MulticastFramesRcvSw = 3;
        a->MulticastBytesRcv = 300;
        a->BroadcastFramesRcvSw = 4;
        a->BroadcastBytesRcv = 256;
        a->TxAbort = 9;
        // ULONG(-2) is 0xFFFFFFFE, while the table expects 0xFFFFFFFFFFFFFFFE for the queue
        // length: the 32-bit count is widened with its sign.
        a->nWaitSend = ULONG(-2);
    });
    struct Case {
        NDIS_OID Oid;
        uint64_t Expected;
    };
    // The two OK counts are sums over the classes, 10 + 2 + 1 = 13 and 20 + 3 + 4 = 27. TxAbort
    // answers the maximum-collisions OID, and the error counts without a software source read 0.
    const Case cases[] = {
        {OID_GEN_XMIT_OK, 13},
        {OID_GEN_RCV_OK, 27},
        {OID_GEN_DIRECTED_FRAMES_XMIT, 10},
        {OID_GEN_DIRECTED_BYTES_XMIT, 1000},
        {OID_GEN_MULTICAST_FRAMES_XMIT, 2},
        {OID_GEN_MULTICAST_BYTES_XMIT, 200},
        {OID_GEN_BROADCAST_FRAMES_XMIT, 1},
        {OID_GEN_BROADCAST_BYTES_XMIT, 64},
        {OID_GEN_DIRECTED_FRAMES_RCV, 20},
        {OID_GEN_DIRECTED_BYTES_RCV, 2000},
        {OID_GEN_MULTICAST_FRAMES_RCV, 3},
        {OID_GEN_MULTICAST_BYTES_RCV, 300},
        {OID_GEN_BROADCAST_FRAMES_RCV, 4},
        {OID_GEN_BROADCAST_BYTES_RCV, 256},
        {OID_GEN_TRANSMIT_QUEUE_LENGTH, uint64_t(-2)},
        {OID_802_3_XMIT_MAX_COLLISIONS, 9},
        {OID_802_3_RCV_ERROR_ALIGNMENT, 0},
        {OID_802_3_XMIT_ONE_COLLISION, 0},
        {OID_802_3_XMIT_MORE_COLLISIONS, 0},
        {OID_802_3_XMIT_DEFERRED, 0},
        {OID_802_3_RCV_OVERRUN, 0},
        {OID_802_3_XMIT_UNDERRUN, 0},
        {OID_802_3_XMIT_HEARTBEAT_FAILURE, 0},
        {OID_802_3_XMIT_TIMES_CRS_LOST, 0},
        {OID_802_3_XMIT_LATE_COLLISIONS, 0},
    };
    for (const auto& c : cases) {
        auto r = Query(c.Oid, 8);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS) << std::hex << c.Oid;
        EXPECT_EQ(U64(r), c.Expected) << std::hex << c.Oid;
    }
    // No dump after all these queries shows that the controller's block was not consulted.
    EXPECT_EQ(Dev().Counters().TallyDumps, 0u);

    // The buffer is larger than the record on purpose: BytesWritten must give the record's 152
    // bytes, not the buffer's 200.
    auto info = Query(OID_GEN_STATISTICS, 200);
    EXPECT_EQ(info.BytesWritten, 152u);
    // Octet totals are sums over the classes: 2000 + 300 + 256 received and 1000 + 200 + 64 sent.
    EXPECT_EQ(U64(info, 24), 2556u);  // ifHCInOctets
    EXPECT_EQ(U64(info, 56), 1264u);  // ifHCOutOctets
    EXPECT_EQ(U64(info, 64), 10u);
    EXPECT_EQ(U64(info, 72), 2u);
    EXPECT_EQ(U64(info, 80), 1u);
    EXPECT_EQ(U64(info, 96), 9u);     // ifOutDiscards
    // The record ends with octets per class, received before sent and each as unicast, multicast,
    // broadcast. Six 8-byte fields from offset 104 end exactly at 152.
    const uint64_t octets[] = {2000, 300, 256, 1000, 200, 64};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(U64(info, 104 + 8 * i), octets[i]);
    }
}

TEST_F(StatisticsTest, SoftwareOkCountAnswersFrameCountsWithoutADump)
{
    Start(46, [](PMP_ADAPTER a) {
        // The presets 4 and 6 differ from the 2 frames sent and 1 received below, so each answer
        // tells which source it came from.
        a->TallySoftwareOkCount = 1;
        a->DirectedFramesXmit = 4;
        a->BroadcastFramesRcvSw = 6;
    });
    StartTraffic();
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(0x0F)).Status, NDIS_STATUS_SUCCESS);
    RunTraffic(*this, Dev(), 2, 1, 0, 0, 1);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 4u);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_OK, 8)), 6u);
    EXPECT_EQ(Dev().Counters().TallyDumps, 0u);
    // Errors still come from the controller; the frame counts stay the software ones.
    EXPECT_EQ(U64(Query(OID_GEN_RCV_ERROR, 8)), 1u);
    EXPECT_EQ(Dev().Counters().TallyDumps, 1u);
    // The dump made for the error count did bring in the controller's own 2 sent and 1 received,
    // yet the next query must still answer 4.
    EXPECT_EQ(Adapter()->TallyShadow[0], 2u);
    EXPECT_EQ(Adapter()->TallyShadow[1], 1u);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 4u);
}

TEST_F(StatisticsTest, BaselineModeReportsDifferencesInEachWidth)
{
    Start(8, [](PMP_ADAPTER a) { a->TallyBaselineMode = 1; });
    StartTraffic();
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(0x0F)).Status, NDIS_STATUS_SUCCESS);
    RunTraffic(*this, Dev(), 2, 0, 0, 0, 0);
    // The snapshot has to fall between the two bursts: the controller then stands at 5 sent, and 5
    // - 2 gives the 3 expected below.
    Run([&] { HwTallySnapshotBase(Adapter()); }, DISPATCH_LEVEL);
    EXPECT_EQ(Adapter()->TallyBaselineTaken, 1);
    EXPECT_EQ(Adapter()->TallyBaseline.XmitOk, 2u);
    RunTraffic(*this, Dev(), 3, 0, 0, 0, 0);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 3u);

    // A 16-bit counter below its baseline still gives the forward distance.
    Adapter()->TallyBaseline.RcvNoBuffer = 65530;
    Dev().SetReceiveOverflow(true);
    RunTraffic(*this, Dev(), 0, 5, 0, 0, 0);
    EXPECT_EQ(U64(Query(OID_GEN_RCV_NO_BUFFER, 8)), 11u);

    // The controller's counters reset behind the driver's back: the zero check drops the
    // baseline, so answers restart from zero instead of wrapping.
    Dev().MmioWrite(0x10, 4, uint32_t(Adapter()->TallyPa.QuadPart) | 0x1);
    Run([&] { HwTallyZeroCheck(Adapter()); }, DISPATCH_LEVEL);
    EXPECT_EQ(Adapter()->TallyBaseline.XmitOk, 0u);
    EXPECT_EQ(Adapter()->TallyBaseline.RcvNoBuffer, 0u);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 0u);
    // A block with any counter set leaves the baseline alone.
    RunTraffic(*this, Dev(), 1, 0, 0, 0, 0);
    // A planted baseline value: the frame just sent makes the block nonzero, so the check must
    // leave this 1 in place.
    Adapter()->TallyBaseline.XmitError = 1;
    Run([&] { HwTallyZeroCheck(Adapter()); }, DISPATCH_LEVEL);
    EXPECT_EQ(Adapter()->TallyBaseline.XmitError, 1u);
}

// Collisions, aborts and underruns the controller counted reach their 802.3 OIDs and the
// outbound discards; in baseline mode they give the forward distance across a wrap.
TEST_F(StatisticsTest, CollisionAndUnderrunCountsReachTheirOids)
{
    Start(46);
    StartTraffic();
    // The arguments are frames with one collision, with more collisions, aborted and underrun.
    // Aborts show up twice, under the maximum-collisions OID and as outbound discards.
    Dev().CountTxEvents(7, 5, 3, 2);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_ONE_COLLISION, 8)), 7u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_MORE_COLLISIONS, 8)), 5u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_MAX_COLLISIONS, 8)), 3u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_UNDERRUN, 8)), 2u);
    EXPECT_EQ(U64(Query(OID_GEN_STATISTICS, 152), 96), 3u);  // ifOutDiscards
}

TEST_F(StatisticsTest, CollisionAndUnderrunCountsAcrossAWrapInBaselineMode)
{
    Start(8, [](PMP_ADAPTER a) { a->TallyBaselineMode = 1; });
    StartTraffic();
    // Start values just below the wrap: 0xFFFFFFF0 + 0x20 wraps to 0x10, 65530 + 10 to 4 and 65533
    // + 6 to 3. Subtracting the baseline in the counter's own width gives back 0x20, 10 and 6.
    Dev().CountTxEvents(0xFFFFFFF0u, 0, 65530, 65533);
    Run([&] { HwTallySnapshotBase(Adapter()); }, DISPATCH_LEVEL);
    Dev().CountTxEvents(0x20, 4, 10, 6);  // both 16-bit counters and the first 32-bit one wrap
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_ONE_COLLISION, 8)), 0x20u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_MORE_COLLISIONS, 8)), 4u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_MAX_COLLISIONS, 8)), 10u);
    EXPECT_EQ(U64(Query(OID_802_3_XMIT_UNDERRUN, 8)), 6u);
}

TEST_F(StatisticsTest, ADumpThatNeverFinishesChangesNothing)
{
    Start(46);
    StartTraffic();
    RunTraffic(*this, Dev(), 3, 0, 0, 0, 0);
    // This query leaves 3 as the last known value. The two frames after it make the true count 5,
    // so a stale answer and a fresh one can be told apart.
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 3u);
    RunTraffic(*this, Dev(), 2, 0, 0, 0, 0);
    Dev().SetTallyDumpNeverCompletes(true);
    // Cleared here so that the sum below holds only the stalls of the one query that waits in
    // vain.
    Host().ClearStalls();
    auto r = Query(OID_GEN_XMIT_OK, 8, 0, DISPATCH_LEVEL);
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(U64(r), 3u);
    ULONG stalled = 0;
    for (ULONG s : Host().Stalls()) stalled += s;
    // The wait for a dump is bounded: the query gives up after this total and still succeeds with
    // the old value.
    EXPECT_EQ(stalled, 210u);
    Dev().SetTallyDumpNeverCompletes(false);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 5u);
}

TEST_F(StatisticsTest, OutsideD0TheLastValuesAreAnsweredWithoutADump)
{
    Start(46);
    StartTraffic();
    RunTraffic(*this, Dev(), 2, 0, 0, 0, 0);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 2u);
    // Dumps made so far are taken as the reference, since the query above already needed one.
    const uint64_t dumps = Dev().Counters().TallyDumps;
    // Only the driver's view of the power state changes; a dump would still work on the simulated
    // controller, so the unchanged count shows that the driver did not ask.
    Adapter()->CurrentPowerState = NdisDeviceStateD3;
    RunTraffic(*this, Dev(), 1, 0, 0, 0, 0);
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8)), 2u);
    EXPECT_EQ(Dev().Counters().TallyDumps, dumps);
}

TEST_F(StatisticsTest, PhyLockSurroundsTheDumpOnTheSharedDoorChip)
{
    Start(51);
    StartTraffic();
    RunTraffic(*this, Dev(), 1, 0, 0, 0, 0);
    // The query runs at DISPATCH_LEVEL, where the path to the dump may not block, and must still
    // return the fresh count.
    EXPECT_EQ(U64(Query(OID_GEN_XMIT_OK, 8, 0, DISPATCH_LEVEL)), 1u);
}

}  // namespace
}  // namespace qxe::test
