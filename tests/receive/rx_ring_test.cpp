// Receive rings: slot addressing of both formats, posting with the ring end, parking when the
// ring is full, recycling, and the restart of a ring while buffers are lent to NDIS.

#include <gtest/gtest.h>

#include <vector>

#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "receive/data_path_fixture.h"

namespace qxe::test {
namespace {

class RxRingTest : public DataPathTest {
protected:
    // Runs fn at DISPATCH_LEVEL holding the four receive locks.
    void UnderRxLocks(const std::function<void()>& fn)
    {
        Run(
            [&] {
                MpAcquireRxQueueLocks(Adapter(), TRUE);
                fn();
                MpReleaseRxQueueLocks(Adapter(), TRUE);
            },
            DISPATCH_LEVEL);
    }

    static UCHAR OwnByte(const RX_DESC* d) { return reinterpret_cast<const UCHAR*>(d)[3]; }
};

TEST_F(RxRingTest, InterleavedSlotsAndTheRingEnd)
{
    DataPathOptions options;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    PMP_ADAPTER a = Start(options);
    ASSERT_EQ(a->RxDescFormat, 2);
    ASSERT_EQ(a->RssQueueCount, 4u);
    // Slot 5 of queue 3 is descriptor 23 of the shared ring.
    EXPECT_EQ(reinterpret_cast<PUCHAR>(NICRxDescAt(a, 3, 5)) - static_cast<PUCHAR>(a->RxDescVa[0]), 736);
    const ULONG last = a->NumRxDesc[2] - 1;
    EXPECT_EQ(OwnByte(NICRxDescAt(a, 2, last)), RX_STATUS_BYTE_OWNED_END);
    EXPECT_EQ(OwnByte(NICRxDescAt(a, 2, last - 1)), RX_STATUS_BYTE_OWNED);
}

TEST_F(RxRingTest, PostsWrapParkWhenFullAndRecycleOnlyWhatTheControllerFilled)
{
    PMP_ADAPTER a = Start();
    UnderRxLocks([&] {
        const ULONG slots = a->NumRxDesc[0];
        ASSERT_EQ(a->nRecvHw[0], a->nRecvRfd[0]);
        // Full ring: a post is parked and the fill index stays.
        auto spare = CONTAINING_RECORD(RemoveHeadList(&a->RecvWaitList[0]), MP_RFD, Link);
        a->nWaitRecv[0]--;
        const ULONG fill = a->RxDescFillIdx[0];
        NICGiveRfdToHardware(a, spare, 0);
        EXPECT_EQ(a->RxDescFillIdx[0], fill);
        EXPECT_EQ(a->RecvWaitList[0].Blink, &spare->Link);

        // Nothing filled yet: recycling changes nothing.
        auto head = CONTAINING_RECORD(a->RecvList[0].Flink, MP_RFD, Link);
        NICRecycleFilledRfds(a);
        EXPECT_EQ(CONTAINING_RECORD(a->RecvList[0].Flink, MP_RFD, Link), head);

        // The controller filled the last slot's buffer: it goes back at the fill index, which
        // wraps from the last slot to slot 0.
        for (ULONG n = 0; n + 1 < slots; n++) {
            auto rfd = CONTAINING_RECORD(RemoveHeadList(&a->RecvList[0]), MP_RFD, Link);
            a->nRecvHw[0]--;
            rfd->RfdFlags &= ~RFD_FLAG_ON_LIST;
            NICGiveRfdToHardware(a, rfd, 0);
        }
        head = CONTAINING_RECORD(a->RecvList[0].Flink, MP_RFD, Link);
        ASSERT_EQ(head->DescIndex, slots - 1);
        RX_DESC* d = NICRxDescAt(a, 0, head->DescIndex);
        reinterpret_cast<volatile UCHAR*>(d)[3] = 0x40;   // written back: ring end kept, not owned
        NICRecycleFilledRfds(a);
        auto tail = CONTAINING_RECORD(a->RecvList[0].Blink, MP_RFD, Link);
        EXPECT_EQ(tail, head);
        EXPECT_EQ(head->DescIndex, slots - 1);
        EXPECT_EQ(OwnByte(d), RX_STATUS_BYTE_OWNED_END);
        EXPECT_EQ(a->RxDescFillIdx[0], 0u);
    });
}

// A restart while most buffers are lent: only what the spare list holds is posted, and no slot
// beyond is left owned with a buffer that now lives elsewhere.
TEST_F(RxRingTest, RestartWithBuffersLentLeavesNoStaleSlotOwned)
{
    PMP_ADAPTER a = Start();
    UnderRxLocks([&] {
        const ULONG slots = a->NumRxDesc[0];
        // Lend every spare and all but ten posted buffers.
        std::vector<PMP_RFD> lent;
        while (!IsListEmpty(&a->RecvWaitList[0])) {
            lent.push_back(CONTAINING_RECORD(RemoveHeadList(&a->RecvWaitList[0]), MP_RFD, Link));
            a->nWaitRecv[0]--;
        }
        while (a->nRecvHw[0] > 10) {
            lent.push_back(CONTAINING_RECORD(RemoveTailList(&a->RecvList[0]), MP_RFD, Link));
            a->nRecvHw[0]--;
        }
        NICResetRecv(a);
        EXPECT_EQ(a->nRecvHw[0], 10u);
        EXPECT_EQ(a->RxDescFillIdx[0], 10u);
        for (ULONG slot = 0; slot < slots; slot++) {
            const UCHAR own = OwnByte(NICRxDescAt(a, 0, slot));
            EXPECT_EQ((own & 0x80) != 0, slot < 10) << "slot " << slot;
            EXPECT_EQ((own & 0x40) != 0, slot == slots - 1) << "slot " << slot;
        }
        // The lent buffers come back as spares.
        for (PMP_RFD rfd : lent) {
            InsertTailList(&a->RecvWaitList[0], &rfd->Link);
            a->nWaitRecv[0]++;
        }
    });
}

}  // namespace
}  // namespace qxe::test
