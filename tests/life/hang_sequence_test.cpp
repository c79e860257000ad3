// The hang check against a queue whose head send was aborted by the driver itself: the check
// completes such blocks without the controller (no register is written) and counts only the
// block that really waits for it.

#include "life/write_log_fixture.h"

namespace qxe::test {
namespace {

class HangSequenceTest : public WriteLogLifeTest {};

// Two sends the controller holds on one queue; the driver aborted the first (or both). The
// first check completes the aborted ones as aborted and starts counting the block behind
// them: the fourth check that finds it at the head answers TRUE. With every block aborted
// there is nothing left to count.
TEST_F(HangSequenceTest, AbortedHeadBlocksAreCompletedNotCounted)
{
    const struct {
        const char* Name;
        bool HighPriority;
        int Aborted;   // blocks aborted from the head
    } rows[] = {{"normal queue, head aborted", false, 1},
                {"high-priority queue, head aborted", true, 1},
                {"normal queue, both aborted", false, 2}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start(WithHighPriorityQueue());
        ASSERT_NE(a, nullptr);
        Dev().SetTransmitHeld(true);
        const uint64_t first = Send(1, DISPATCH_LEVEL, row.HighPriority);
        Send(1, DISPATCH_LEVEL, row.HighPriority);
        H().AdvanceTime(100);
        Run([&] {
            PMP_TCB tcb = row.HighPriority ? a->CurrSendHeadHPQ : a->CurrSendHead;
            for (int i = 0; i < row.Aborted && tcb != nullptr; i++, tcb = tcb->Next) tcb->SendAborted = 1;
        });
        Log().Mark("checks");
        const ULONG hangs = row.HighPriority ? a->HangCountHPQ : a->HangCountNPQ;

        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_EQ(Completed(first, NDIS_STATUS_SEND_ABORTED), static_cast<size_t>(row.Aborted));
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), static_cast<size_t>(row.Aborted));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_EQ(H().CheckForHang(Device()), row.Aborted == 1);
        EXPECT_EQ(row.HighPriority ? a->HangCountHPQ : a->HangCountNPQ, hangs + (row.Aborted == 1 ? 1 : 0));
        EXPECT_TRUE(SameWrites(WritesSince("checks"), {}));
    });
}

}  // namespace
}  // namespace qxe::test
