// The chip software reset against the reset model: the command, the bounded poll, the
// time-out that latches, the D3 and latch refusals and the TCR bracket of one chip.

#include "hw_access_fixture.h"

namespace qxe::test {
namespace {

class SoftResetTest : public HwAccessTest {
protected:
    size_t Count(const std::string& op)
    {
        size_t n = 0;
        for (const auto& o : Ops("MMIO")) {
            n += o.rfind(op, 0) == 0;
        }
        return n;
    }
};

TEST_F(SoftResetTest, ResetRunsUntilTheChipClearsTheBit)
{
    Start();
    Dev().PokeReg(0x37, 1, 0x0C);
    Run([&] { HwSoftReset(a, TRUE); });
    const auto ops = Ops("MMIO");
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[0], "W8 0x37 0x10");
    EXPECT_EQ(ops[1], "R8 0x37 0x10");                  // 20 us: still resetting
    EXPECT_EQ(ops[2], "R8 0x37 0x00");                  // 40 us: done
    EXPECT_EQ(ops[3], "R16 0x3e 0x0000");               // then every status is acknowledged
    EXPECT_EQ(ops[4], "W16 0x3e 0x0000");
    EXPECT_EQ(models.SoftReset->Resets(), 1u);
    EXPECT_EQ(a->HwIoStatusV1, 0u);
}

TEST_F(SoftResetTest, ResetThatNeverEndsLatches)
{
    Start();
    models.SoftReset->SetNeverEnds(true);
    Host().ClearStalls();
    Run([&] { HwSoftReset(a, TRUE); });
    EXPECT_EQ(Count("R8 0x37 "), 20u);
    EXPECT_EQ(Host().Stalls(), std::vector<ULONG>(20, 20));
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonSoftReset);
    EXPECT_TRUE(HwIsIoErrorActive(a));
    EXPECT_EQ(Count("W16 0x3e "), 1u);                  // the acknowledgement still runs

    AccessLines().clear();
    Run([&] { HwSoftReset(a, TRUE); });                 // latched: nothing is written
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(SoftResetTest, D3RefusesOnlyUnderTheLock)
{
    Start();
    a->HwAccessSerialize = 1;
    a->DevicePowerState = 3;
    Run([&] { HwSoftReset(a, TRUE); });
    EXPECT_TRUE(AccessLines().empty());
    Run([&] { HwSoftReset(a, FALSE); });
    EXPECT_EQ(Count("W8 0x37 0x10"), 1u);
    Run([&] { HwSoftReset(a, TRUE); }, DISPATCH_LEVEL);
    EXPECT_EQ(Count("W8 0x37 0x10"), 1u);
}

TEST_F(SoftResetTest, TcrBracketOfOneChip)
{
    for (bool never : {false, true}) {
        SCOPED_TRACE(never ? "time-out" : "done");
        Restart();
        Start();
        a->ChipType = 12;
        a->HwIoBlockDisabled = 1;
        models.SoftReset->SetNeverEnds(never);
        const ULONG tcr = Dev().PeekReg(0x40, 4);
        Run([&] { HwSoftReset(a, TRUE); });
        const auto ops = Ops("MMIO");
        ASSERT_GE(ops.size(), 4u);
        EXPECT_EQ(ops[0].substr(0, 9), "R32 0x40 ");
        EXPECT_EQ(ops[1].substr(0, 9), "W32 0x40 ");
        EXPECT_EQ(std::stoul(ops[1].substr(9), nullptr, 16), tcr | 0x60000);
        EXPECT_EQ(ops[2], "W8 0x37 0x10");
        EXPECT_EQ(Dev().PeekReg(0x40, 4), tcr);          // cleared again afterwards
        EXPECT_EQ(Count("W32 0x40 "), 2u);
    }
}

}  // namespace
}  // namespace qxe::test
