// The hang check against a queue whose head send the driver finished itself (aborted, failed, its
// list completed): the check completes such blocks without the controller (no register is
// written) and counts only the block that really waits for it.

#include "life/write_log_fixture.h"

namespace qxe::test {
namespace {

class HangSequenceTest : public WriteLogLifeTest {};

// Two sends the controller holds on one queue; the driver finished the first (or both) without
// the controller: aborted, failed or with its list already completed. The first check
// completes such blocks (an aborted one as aborted, a failed one for want of resources, one
// whose list is done with the status it has) and starts counting the block behind them: the
// fourth check that finds it at the head answers TRUE. With every block done there is nothing
// left to count.
TEST_F(HangSequenceTest, HeadBlocksDoneWithoutTheControllerAreCompletedNotCounted)
{
    enum class Done { Aborted, Failed, ListCompleted };
    const struct {
        const char* Name;
        bool HighPriority;
        int Finished;   // blocks finished from the head
        Done How;
        NDIS_STATUS Status;
    } rows[] = {{"normal queue, head aborted", false, 1, Done::Aborted, NDIS_STATUS_SEND_ABORTED},
                {"high-priority queue, head aborted", true, 1, Done::Aborted, NDIS_STATUS_SEND_ABORTED},
                {"normal queue, both aborted", false, 2, Done::Aborted, NDIS_STATUS_SEND_ABORTED},
                {"normal queue, head failed", false, 1, Done::Failed, NDIS_STATUS_RESOURCES},
                {"high-priority queue, head's list completed", true, 1, Done::ListCompleted, NDIS_STATUS_SUCCESS}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start(WithHighPriorityQueue());
        ASSERT_NE(a, nullptr);
        Dev().SetTransmitHeld(true);
        const uint64_t first = Send(1, DISPATCH_LEVEL, row.HighPriority);
        Send(1, DISPATCH_LEVEL, row.HighPriority);
        H().AdvanceTime(100);
        Run([&] {
            PMP_TCB tcb = row.HighPriority ? a->CurrSendHeadHPQ : a->CurrSendHead;
            for (int i = 0; i < row.Finished && tcb != nullptr; i++, tcb = tcb->Next) {
                (row.How == Done::Aborted ? tcb->SendAborted
                 : row.How == Done::Failed ? tcb->SendFailed
                                           : tcb->NblCompleted) = 1;
            }
        });
        Log().Mark("checks");
        const ULONG hangs = row.HighPriority ? a->HangCountHPQ : a->HangCountNPQ;

        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_EQ(Completed(first, row.Status), static_cast<size_t>(row.Finished));
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), static_cast<size_t>(row.Finished));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_FALSE(H().CheckForHang(Device()));
        EXPECT_EQ(H().CheckForHang(Device()), row.Finished == 1);
        EXPECT_EQ(row.HighPriority ? a->HangCountHPQ : a->HangCountNPQ, hangs + (row.Finished == 1 ? 1 : 0));
        EXPECT_TRUE(SameWrites(WritesSince("checks"), {}));
    });
}

}  // namespace
}  // namespace qxe::test
