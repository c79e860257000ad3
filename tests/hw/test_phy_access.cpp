// PHY access against the PHY model: the PHY door protocol and its trace, time-outs by PHY
// power, pages, the PHY_OCP door and OCP mode, the single-PHY and diagnostic filters, the
// bit-banged management interface, and the per-chip paths (firmware window, firmware share
// pulse, pin-register bracket).

#include "hw_access_fixture.h"

namespace qxe::test {
namespace {

class PhyAccessTest : public HwAccessTest {};

TEST_F(PhyAccessTest, ReadFollowsTheDoorProtocol)
{
    Start();
    Host().ClearStalls();
    EXPECT_EQ(Call([&] { return HwMdioRead(a, 2); }), 0x001C);
    // Command with the flag clear, polls until the flag is set, then the data from the door.
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{
                               "W32 0x60 0x00020000",
                               "R32 0x60 0x00020000",
                               "R32 0x60 0x8002001c",
                               "R32 0x60 0x8002001c",
                           }));
    EXPECT_EQ(Ops("PHY"), (std::vector<std::string>{"R16 0x2 0x001c"}));
    EXPECT_EQ(Host().Stalls(), (std::vector<ULONG>{1, 1, 20}));
}

TEST_F(PhyAccessTest, WriteFollowsTheDoorProtocol)
{
    Start();
    Run([&] { HwMdioWrite(a, 4, 0x0DE1); });
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{
                               "W32 0x60 0x80040de1",
                               "R32 0x60 0x80040de1",
                               "R32 0x60 0x00040de1",
                           }));
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0DE1);
}

TEST_F(PhyAccessTest, TimeOutsCountOnlyWhileThePhyIsPowered)
{
    Start();
    Dev().SetDoorNeverCompletes(sim::Door::Phy, true);
    a->HwIoBlockDisabled = 1;
    struct Case {
        UCHAR powered;
        bool write;
        USHORT result;
        ULONG reason;
    };
    const Case cases[] = {
        {1, false, 0xFFFF, HwIoReasonPhyRead},
        {0, false, 0x0000, 0},   // the door's own bits 0-15: the command word held no data
        {1, true, 0, HwIoReasonPhyWrite},
        {0, true, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "powered " << int(tc.powered) << " write " << tc.write);
        a->PhyPowered = tc.powered;
        a->HwIoStatusV1 = 0;
        if (tc.write) {
            Run([&] { HwMdioWrite(a, 9, 0x0300); });
        } else {
            EXPECT_EQ(Call([&] { return HwMdioRead(a, 9); }), tc.result);
        }
        EXPECT_EQ(a->HwIoStatusV1, tc.reason);
    }
}

TEST_F(PhyAccessTest, PagedSequenceEndsOnPageZero)
{
    Start();
    Run([&] {
        HwMdioWrite(a, 31, 0x0A43);
        HwMdioWrite(a, 27, 0x8011);
        HwPhySetClearBits(a, 28, 0x0004, 0x0100);
        HwMdioWrite(a, 31, 0);
    });
    EXPECT_EQ(models.Phy->Page(), 0);
    EXPECT_EQ(a->PhyPage, 0);
    EXPECT_EQ(models.Phy->Get(0x0A43, 27), 0x8011);
    EXPECT_EQ(models.Phy->Get(0x0A43, 28), 0x0100);

    // The page is recorded even when D3 keeps the write off the chip.
    a->HwAccessSerialize = 1;
    a->DevicePowerState = 3;
    AccessLines().clear();
    Run([&] { HwMdioWriteRaw(a, 31, 2, TRUE); });
    EXPECT_EQ(a->PhyPage, 2);
    EXPECT_TRUE(Ops("MMIO").empty());
}

TEST_F(PhyAccessTest, OcpAddressOfPageAndRegister)
{
    Start();
    struct Case {
        USHORT page;
        UCHAR reg;
        USHORT address;
    };
    const Case cases[] = {
        {0, 0, 0xA400}, {0, 31, 0xA43E}, {0, 9, 0xA412}, {0x0A43, 16, 0xA430},
        {0x0A43, 31, 0xA44E}, {5, 16, 0x0050}, {5, 15, 0}, {0x0A43, 3, 0},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(HwPhyOcpAddr(a, tc.page, tc.reg), tc.address)
            << "page " << Hex(tc.page) << " register " << int(tc.reg);
    }
}

TEST_F(PhyAccessTest, OcpModeReachesThePhyThroughItsOcpSpace)
{
    Start();
    a->PhyOcpMode = 1;
    models.Phy->Set(5, 16, 0xBEEF);
    Host().ClearStalls();
    Run([&] { HwMdioWrite(a, 31, 5); });
    EXPECT_TRUE(AccessLines().empty());      // only the page is recorded
    EXPECT_EQ(a->PhyPage, 5);
    EXPECT_EQ(Call([&] { return HwMdioRead(a, 16); }), 0xBEEF);
    EXPECT_EQ(Ops("MMIO").front(), "W32 0xb8 0x00280000");   // OCP 0x50 / 2
    EXPECT_EQ(Ops("OCP.PHY"), (std::vector<std::string>{"R16 0x50 0xbeef"}));
    for (ULONG stall : Host().Stalls()) {
        EXPECT_EQ(stall, 1u);                // no 20 us tail in OCP mode
    }

    // Page 0 registers 0-31 are the standard registers at 0xA400 + 2r.
    Run([&] { HwMdioWrite(a, 31, 0); });
    EXPECT_EQ(Call([&] { return HwMdioRead(a, 3); }), 0xC916);
    Run([&] { HwMdioWrite(a, 4, 0x0061); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0061);

    // A diagnostic tool holding the PHY: the write goes the diagnostic way, which refuses
    // unless diagnostic OCP access is allowed.
    a->PhyLockedByDiag = 1;
    Run([&] { HwMdioWriteRaw(a, 4, 0x01E1, TRUE); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0061);
    a->PhyOcpDiagAllowed = 1;
    Run([&] { HwMdioWriteRaw(a, 4, 0x01E1, TRUE); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x01E1);
}

TEST_F(PhyAccessTest, PhyOcpDoorPollsOneHundredTimes)
{
    Start();
    Dev().SetDoorNeverCompletes(sim::Door::PhyOcp, true);
    a->CHNLWCnt = 7;                         // not used by this door
    a->PhyPowered = 1;
    a->HwIoBlockDisabled = 1;
    Host().ClearStalls();
    EXPECT_EQ(Call([&] { return HwPhyOcpRead(a, 0xA402, TRUE); }), 0xFFFF);
    EXPECT_EQ(Host().Stalls(), std::vector<ULONG>(100, 1));
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonPhyOcp);
    a->HwIoStatusV1 = 0;
    Run([&] { HwPhyOcpWrite(a, 0xA402, 1, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonPhyOcp);
    a->PhyPowered = 0;
    a->HwIoStatusV1 = 0;
    Run([&] { HwPhyOcpWrite(a, 0xA402, 1, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, 0u);
}

TEST_F(PhyAccessTest, SinglePhyFilters)
{
    Start();
    models.Phy->Set(0, 20, 0x1111);
    struct Case {
        UCHAR debug;
        USHORT page;            // the driver's PhyPage before the access
        UCHAR reg;
        bool write;
        USHORT value;
        bool reaches;           // the PHY door is used
    };
    const Case cases[] = {
        {1, 0, 20, false, 0, true},     // debug mode lets reads through
        {0, 0, 20, false, 0, false},    // ... otherwise register 20 reads 0
        {0, 0, 15, false, 0, true},
        {0, 0, 10, false, 0, true},
        {0, 3, 2, false, 0, false},     // any register on another page
        {1, 0, 20, true, 5, false},     // writes are filtered even in debug mode
        {0, 0, 9, true, 5, true},
        {1, 0, 31, true, 0, true},      // back to page 0 is allowed
        {1, 0, 31, true, 2, false},     // changing the page is not
        {1, 2, 4, true, 5, false},
    };
    a->SinglePhyMode = 1;
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "debug " << int(tc.debug) << " page " << tc.page
                                        << " reg " << int(tc.reg) << " write " << tc.write);
        a->SinglePhyDebugMode = tc.debug;
        a->PhyPage = tc.page;
        AccessLines().clear();
        if (tc.write) {
            Run([&] { HwMdioWrite(a, tc.reg, tc.value); });
        } else {
            const USHORT value = Call([&] { return HwMdioRead(a, tc.reg); });
            if (!tc.reaches) {
                EXPECT_EQ(value, 0);
            }
        }
        EXPECT_EQ(!Ops("MMIO").empty(), tc.reaches);
    }
}

TEST_F(PhyAccessTest, DiagnosticLockAndTheRawLockedWrite)
{
    Start();
    a->PhyLockedByDiag = 1;
    Run([&] { HwMdioWrite(a, 4, 0x0021); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x01E1);
    EXPECT_EQ(Call([&] { return HwMdioRead(a, 4); }), 0x01E1);   // reads are unaffected

    a->HwIoErrorLatched = 1;
    Run([&] { HwMdioWriteRawLocked(a, 4, 0x0021); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0021);
    a->HwParaMask = HwParaMaskPhyWrite;
    Run([&] { HwMdioWriteRawLocked(a, 4, 0x0041); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0021);
}

TEST_F(PhyAccessTest, BitBangedFramesReachThePhy)
{
    Start();
    models.MacOcp->Set(0xDC18, 0xFFFF);
    models.MacOcp->Set(0xDC06, 0x0000);
    EXPECT_EQ(Call([&] { return HwBitBangMdioRead(a, 2, FALSE, TRUE); }), 0x001C);
    ASSERT_EQ(models.MacOcp->Frames().size(), 1u);
    const auto first = models.MacOcp->Frames()[0];
    EXPECT_TRUE(first.Read);
    EXPECT_EQ(first.Register, 2);
    EXPECT_EQ(first.PreambleBits, 0u);
    EXPECT_EQ(first.EdgesBeforeTurnaround, 14u);   // start, opcode, PHY address, register
    EXPECT_EQ(models.MacOcp->Get(0xDC18), 0xFFAF);  // set-up: bits 4 and 6 cleared
    EXPECT_EQ(models.MacOcp->Get(0xDC06) & 0x50, 0x50);

    Run([&] { HwBitBangMdioWrite(a, 4, 0x0C61, TRUE, TRUE); });
    EXPECT_EQ(models.Phy->Get(0, 4), 0x0C61);
    ASSERT_EQ(models.MacOcp->Frames().size(), 2u);
    EXPECT_FALSE(models.MacOcp->Frames()[1].Read);
    EXPECT_GE(models.MacOcp->Frames()[1].PreambleBits, 32u);

    EXPECT_EQ(Call([&] { return HwBitBangMdioRead(a, 4, TRUE, FALSE); }), 0x0C61);
    EXPECT_EQ(Ops("PHY"), (std::vector<std::string>{"R16 0x2 0x001c", "W16 0x4 0x0c61",
                                                     "R16 0x4 0x0c61"}));
}

// ChipType 51 without its firmware: the PHY door is reached through DASH_OCP dword 0x60, with
// the DASH sequence lock held around the whole access (outside the access lock).
TEST_F(PhyAccessTest, FirmwareWindowPathOfOneChip)
{
    Start(DashDeviceConfig());
    a->ChipType = 51;
    a->DashOcpMethod = 1;
    a->HwAccessSerialize = 1;
    EXPECT_EQ(Call([&] { return HwMdioRead(a, 3); }), 0xC916);
    Run([&] { HwMdioWrite(a, 9, 0x0200); });
    EXPECT_EQ(models.Phy->Get(0, 9), 0x0200);
    for (const auto& op : Ops("MMIO")) {
        EXPECT_EQ(op.find(" 0x60 "), std::string::npos) << op;   // the window door is unused
    }
    const auto dash = Ops("DASH.OCP");
    ASSERT_FALSE(dash.empty());
    EXPECT_EQ(dash.front(), "W32 0x60 0x00030000");
    EXPECT_EQ(Ops("PHY"), (std::vector<std::string>{"R16 0x3 0xc916", "W16 0x9 0x0200"}));

    a->DashEnabled = 1;   // with its firmware the chip uses the window door
    AccessLines().clear();
    Call([&] { return HwMdioRead(a, 3); });
    EXPECT_TRUE(Ops("DASH.OCP").empty());
}

// ChipType 52 shares the PHY with its firmware through bit 9 of DASH_OCP word 0x10.
TEST_F(PhyAccessTest, FirmwareSharePulseOfOneChip)
{
    Start(DashDeviceConfig());
    a->ChipType = 52;
    a->DashOcpMethod = 1;
    models.DashOcp->Set(0x10, 0x00000200);
    Call([&] { return HwMdioRead(a, 1); });
    EXPECT_EQ(Ops("DASH.OCP"), (std::vector<std::string>{
                                   "R16 0x10 0x0200", "W16 0x10 0x0000",   // before
                                   "R16 0x10 0x0000", "W16 0x10 0x0200",   // after: a pulse
                                   "W16 0x10 0x0000",
                               }));
}

// ChipType 53 and 54 clear bit 1 of I2cEepromReg around the PHY door.
TEST_F(PhyAccessTest, PinRegisterBracketOfTwoChips)
{
    sim::SpaceModelOptions options;
    options.Eeprom = sim::EepromKind::None;
    Start(sim::DeviceConfig(), options);
    Dev().PokeReg(0xD2, 1, 0x06);
    a->ChipType = 53;
    a->HwAccessSerialize = 1;
    Call([&] { return HwMdioRead(a, 1); });
    const auto ops = Ops("MMIO");
    ASSERT_GE(ops.size(), 6u);
    EXPECT_EQ(ops[0], "R8 0xd2 0x06");
    EXPECT_EQ(ops[1], "W8 0xd2 0x04");
    EXPECT_EQ(ops[2], "W32 0x60 0x00010000");
    EXPECT_EQ(ops[ops.size() - 2], "R8 0xd2 0x04");
    EXPECT_EQ(ops.back(), "W8 0xd2 0x06");
}

}  // namespace
}  // namespace qxe::test
