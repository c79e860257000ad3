// The out-of-band (ASF) channel set-up against the model: what it captures from the firmware's
// registers, the two registers it adjusts, and that a read which failed is never written back.

#include "hw/hw_access_fixture.h"

#include "firmware/asf.h"

namespace qxe::test {
namespace {

class AsfTest : public HwAccessTest {
protected:
    // A chip with every out-of-band register the set-up touches; its reads need the channel.
    void StartAsf()
    {
        Start();
        a->AsfRegsPresent = 1;
        a->AsfFlagCapture = 1;
        a->AsfExtraRegs = 1;
        a->AsfRegsC = 1;
        a->OobRequireReady = 1;
    }
};

TEST_F(AsfTest, SetupCapturesTheFirmwareStateAndAdjustsItsRegisters)
{
    StartAsf();
    models.DashOcp->Set(0x0C, 0x00001416);
    models.DashOcp->Set(0x14, 0xC0A80000);
    models.DashOcp->Set(0x18, 0x00000105);
    models.DashOcp->Set(0x1EC, 0x123456FF);
    Run([&] { NICSetupAsf(a, TRUE); });
    EXPECT_EQ(a->OobChannelReady, 1);
    EXPECT_EQ(a->AsfFlagWasSet, 1);
    EXPECT_EQ(a->HostIpv4Address, 0x0105C0A8u);
    EXPECT_EQ(models.DashOcp->Get(0x1EC), 0x12345607u);   // bits 3-7 cleared, 0-2 set
    EXPECT_EQ(models.DashOcp->Get(0x0C), 0x00000012u);    // bits 2, 10 and 12 cleared

    Run([&] { NICDisableAsf(a); });
    EXPECT_EQ(a->OobChannelReady, 0);
    EXPECT_EQ(a->AsfFlagWasSet, 0);
    EXPECT_EQ(a->HostIpv4Address, 0u);
}

// A channel that never answers reads as all ones: written back, that would set every bit of
// the firmware's registers.
TEST_F(AsfTest, FailedReadsAreNotWrittenBack)
{
    StartAsf();
    a->HwIoBlockDisabled = 1;     // the error latch would otherwise refuse the writes itself
    Dev().SetDoorNeverCompletes(sim::Door::ExtMac, true);
    AccessLines().clear();
    Run([&] { NICSetupAsf(a, TRUE); });
    const auto ops = Ops("MMIO");
    ASSERT_FALSE(ops.empty());
    for (const std::string& op : ops) {
        EXPECT_NE(op.rfind("W32 0x70 ", 0), 0u) << op;      // no data for a write
        EXPECT_NE(op.rfind("W32 0x74 0x8", 0), 0u) << op;   // no write command
    }
}

}  // namespace
}  // namespace qxe::test
