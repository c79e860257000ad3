// The reset handler at its edges: a reset that arrives while the device is in a low-power
// state touches no register at all (it ends at once, the hardware untouched), and
// the bound on the wait for the link after a reset, at both edges of each range of chips.

#include "life/write_log_fixture.h"

namespace qxe::test {
namespace {

class ResetSequenceTest : public WriteLogLifeTest {};

// D1 is the first state that is not D0: from there on (the OS's set-power request) the reset is
// answered untouched. D0 is the row that shows the same reset does reach the chip.
TEST_F(ResetSequenceTest, OutsideD0TheResetWritesNothing)
{
    const struct {
        const char* Name;
        NDIS_DEVICE_POWER_STATE State;
        bool Writes;
    } rows[] = {{"D0", NdisDeviceStateD0, true}, {"D1", NdisDeviceStateD1, false}, {"D3", NdisDeviceStateD3, false}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        ASSERT_NE(a, nullptr);
        const ULONG pended = a->ResetPendedCount;
        if (row.State != NdisDeviceStateD0) {
            ASSERT_EQ(SetPower(row.State), NDIS_STATUS_SUCCESS);
        }
        Log().Mark("reset");
        const auto result = H().ResetAdapter(Device());
        EXPECT_TRUE(result.Pended);
        EXPECT_TRUE(result.AddressingReset);
        EXPECT_EQ(a->ResetPendedCount, pended + 1);
        // Held back while asleep, the reset ends at once: a recoverable outcome.
        EXPECT_EQ(static_cast<uint32_t>(result.Status),
                  static_cast<uint32_t>(row.Writes ? NDIS_STATUS_SUCCESS : NDIS_STATUS_SOFT_ERRORS));
        const WriteLines written = WritesSince("reset");
        if (row.Writes) {
            EXPECT_FALSE(written.empty());
        } else {
            EXPECT_TRUE(SameWrites(written, {}));
            EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        EXPECT_FALSE(a->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
    });
}

// A reset with the link up leaves the watchdog ten ticks to settle and then waits for the link
// at most 40 ticks on ChipType 0, 2-3, 39-46 and 55-62 and 10 on the others: each range with
// the chips on both sides of its ends (ChipType 1 is never started).
TEST_F(ResetSequenceTest, WaitLimitAtTheEdgesOfTheChipRanges)
{
    const struct {
        const char* Name;
        int Chip;
        ULONG Limit;
    } rows[] = {{"0", 0, 40},   {"2", 2, 40},   {"3", 3, 40},   {"4", 4, 10},   {"38", 38, 10}, {"39", 39, 40},
                {"46", 46, 40}, {"47", 47, 10}, {"54", 54, 10}, {"55", 55, 40}, {"62", 62, 40}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        const auto result = H().ResetAdapter(Device());
        ASSERT_TRUE(result.Pended);
        EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->ResetWaitLimit, row.Limit);
    });
}

}  // namespace
}  // namespace qxe::test
