// Link programming: what the PHY is told to advertise for each request and sleep setting,
// forced modes, the auto-negotiation restart, the PHY reset, the media state, the speed read
// and the link-detection wait.

#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

// Calls the link routines one at a time on registers the test has preset, and checks the register
// values they leave, the ordered PHY writes or the adapter fields they fill in. No link partner
// negotiates here: link state, partner abilities and speed bits are put straight into the PHY
// model or the MAC register at 0x6C. A test starts a chip, presets fields and registers, clears
// the trace if it compares writes, and then runs the routine. Tests that loop on one adapter must
// set again what the previous row changed; the others call Next to begin with a new adapter.
class LinkProgramTest : public PhyMacTest {
protected:
    // Ends the current adapter so that Start can be called again in the same test. The pointer is
    // cleared because it would otherwise still refer to the freed adapter.
    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
    // Sets "*SpeedDuplex" as the registry read decodes it.
    void Request(UCHAR speedDuplex)
    {
        // Indexed by the request, which must be 0 to 6. Request 4 gives 100 and duplex 2 (full),
        // request 1 gives 10 and duplex 1 (half); 0 stands for auto. The three adapter fields have
        // to agree, so tests go through this helper and change a single field only to build a
        // combination it cannot give.
        static const USHORT speeds[] = {0, 10, 10, 100, 100, 0, 1000};
        static const UCHAR duplexes[] = {0, 1, 2, 1, 2, 0, 2};
        a->SpeedDuplex = speedDuplex;
        a->AiTempSpeed = speeds[speedDuplex];
        a->AiForceDpx = duplexes[speedDuplex];
    }
    // Reads the model by explicit page and register, without going through the driver, so the page
    // the driver has selected does not matter.
    USHORT Reg(USHORT page, UCHAR reg) { return models.Phy->Get(page, reg); }
};

TEST_F(LinkProgramTest, AdvertisementByRequest)
{
    struct Case {
        UCHAR SpeedDuplex;
        UCHAR FlowControl;
        BOOLEAN DisableGigabit;
        USHORT Reg4, Reg9;
    };
    // Register 4 carries the 10/100 abilities in bits 5 to 8 and the selector in bit 0; register 9
    // carries 1000 half and full in bits 8 and 9. Asking for 100 half gives 0x00E1: bits 5, 6 and
    // 7, thus both 10 modes as well but not 100 full.
    const Case cases[] = {
        {0, 3, FALSE, 0x0DE1, 0x0300},     // auto: every ability and both pause bits
        {0, 0, FALSE, 0x01E1, 0x0300},
        {0, 1, FALSE, 0x09E1, 0x0300},     // bit 0: asymmetric pause (bit 11) only
        {0, 2, FALSE, 0x05E1, 0x0300},     // bit 1: pause (bit 10) only
        {0, 3, TRUE, 0x0DE1, 0x0000},      // gigabit withdrawn
        {1, 0, FALSE, 0x0021, 0x0000},     // 10 half alone, lower speeds or not
        {2, 0, FALSE, 0x0061, 0x0000},
        {3, 0, FALSE, 0x00E1, 0x0000},
        {4, 3, FALSE, 0x0DE1, 0x0000},     // 100 full brings all four 10/100 abilities
        {6, 0, FALSE, 0x01E1, 0x0300},
        {6, 0, TRUE, 0x01E1, 0x0000},
    };
    Start(38);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "speed/duplex " << int(tc.SpeedDuplex) << " flow "
                                        << int(tc.FlowControl) << " no-gigabit " << int(tc.DisableGigabit));
        // Both registers start with bits that have to go: the pause bits in register 4 for the
        // rows without flow control, and the gigabit abilities in register 9 for the rows without
        // gigabit. They are set for each row because the previous one rewrote them.
        models.Phy->Set(0, 4, 0x0C01);
        models.Phy->Set(0, 9, 0x0F00);
        Request(tc.SpeedDuplex);
        a->FlowControl = tc.FlowControl;
        EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, tc.DisableGigabit, 0, TRUE); }),
                  NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Reg(0, 4), tc.Reg4);
        EXPECT_EQ(Reg(0, 9), tc.Reg9 | 0x0C00);     // bits other than the 1000 abilities stay
        EXPECT_EQ(a->PhyPage, 0);
    }
    // Slave forced on the gigabit link.
    a->ForceSlave = 1;
    // Register 9 still holds 0x0C00 from the last row. The expected 0x1700 keeps bit 10, adds both
    // gigabit abilities (0x0300), sets bit 12 for manual master/slave configuration and clears bit
    // 11, which selects slave.
    Request(0);
    Run([&] { HwSetSpeedDuplex(a, FALSE, 0, TRUE); });
    EXPECT_EQ(Reg(0, 9), 0x1700);
}

TEST_F(LinkProgramTest, RequestsThePhyCannotDoLeaveItAlone)
{
    Start(26);      // fast Ethernet: no 1000BASE-T registers
    Request(6);
    AccessLines().clear();
    EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, FALSE, 0, TRUE); }), NDIS_STATUS_FAILURE);
    // The refusal comes after the page select but before any advertisement is written, so the PHY
    // keeps its earlier abilities.
    EXPECT_EQ(PhyWrites(), (std::vector<std::string>{"page=0x0"}));
    // The restart of auto-negotiation still runs in the link set-up.
    AccessLines().clear();
    // The link set-up reports success although the speed request inside it is refused. 0x1200 is
    // auto-negotiation enable (0x1000) with restart (0x0200).
    EXPECT_EQ(Call([&] { return HwSetupLink(a, TRUE); }), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Contains(PhyWrites(), "p0x0:0=0x1200"));

    Request(4);
    // Overrides the duplex that Request has just set to full. A speed of 100 without a definite
    // duplex is refused as well.
    a->AiForceDpx = 0;      // 100 with duplex auto
    EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, FALSE, 0, TRUE); }), NDIS_STATUS_FAILURE);
}

TEST_F(LinkProgramTest, OldestPartsNudgeRegister23ForHundred)
{
    Start(2);
    Request(3);
    AccessLines().clear();
    Run([&] { HwSetSpeedDuplex(a, FALSE, 0, TRUE); });
    // The two writes to register 23 differ only in bit 4 (0x10), which is low first and then high,
    // and both come before the advertisement in register 4.
    ExpectInOrder(PhyWrites(), {"p0x0:23=0x128", "p0x0:23=0x138", "p0x0:4=0xe1"});
}

TEST_F(LinkProgramTest, SleepingLinkSpeed)
{
    struct Case {
        const char* What;
        UCHAR Registry;         // "WolShutdownLinkSpeed"
        BOOLEAN Dash;
        UCHAR SpeedDuplex;
        NDIS_STATUS Status;
        USHORT Reg4, Reg9;
    };
    // Settings 0 and 1 drop the pause bits although flow control is on in each row: 0x0061 is just
    // the two 10 modes, 0x01E1 the four 10/100 modes. Setting 2 keeps pause, and with a 1000
    // request also gigabit, even though the call passes TRUE to disable it: 0x0800 becomes 0x0B00.
    // With firmware present, setting 0 gives the result of setting 1. An unknown setting leaves
    // both registers at their presets.
    const Case cases[] = {
        {"10 only", 0, FALSE, 0, NDIS_STATUS_SUCCESS, 0x0061, 0x0800},
        {"no gigabit", 1, FALSE, 0, NDIS_STATUS_SUCCESS, 0x01E1, 0x0800},
        {"unchanged, auto: register 9 not written", 2, FALSE, 0, NDIS_STATUS_SUCCESS, 0x0DE1, 0x0800},
        {"unchanged, 1000: gigabit kept", 2, FALSE, 6, NDIS_STATUS_SUCCESS, 0x0DE1, 0x0B00},
        {"firmware overrides 10 only", 0, TRUE, 0, NDIS_STATUS_SUCCESS, 0x01E1, 0x0800},
        {"firmware keeps unchanged", 2, TRUE, 6, NDIS_STATUS_SUCCESS, 0x0DE1, 0x0B00},
        {"unknown setting", 3, FALSE, 0, NDIS_STATUS_FAILURE, 0x0C01, 0x0800},
    };
    Start(38);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.What);
        models.Phy->Set(0, 4, 0x0C01);
        models.Phy->Set(0, 9, 0x0800);
        a->WolShutdownLinkSpeed = tc.Registry;
        a->WolLinkSpeed = tc.Registry;
        a->DashEnabled = tc.Dash;
        a->FlowControl = 3;
        Request(tc.SpeedDuplex);
        // The third argument, 1, selects the sleeping speed instead of the normal request, which
        // passes 0.
        EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, TRUE, 1, TRUE); }, DISPATCH_LEVEL), tc.Status);
        EXPECT_EQ(Reg(0, 4), tc.Reg4);
        EXPECT_EQ(Reg(0, 9), tc.Reg9);
    }
    EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, TRUE, 2, TRUE); }), NDIS_STATUS_FAILURE);
}

TEST_F(LinkProgramTest, ForcedModeWritesTheControlRegister)
{
    struct Case {
        UCHAR SpeedDuplex;
        USHORT Control;
    };
    // In the control register 0x2000 selects 100 and 0x0100 full duplex. Auto-negotiation enable
    // (0x1000) is absent from each value, which is what makes the mode forced.
    const Case cases[] = {{1, 0x0000}, {2, 0x0100}, {3, 0x2000}, {4, 0x2100}};
    Start(26);
    a->ForceMode = 1;
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "speed/duplex " << int(tc.SpeedDuplex));
        models.Phy->Set(0, 0, 0xBBFF);      // every bit the forced value clears, and some it keeps
        Request(tc.SpeedDuplex);
        EXPECT_EQ(Call([&] { return HwSetSpeedDuplex(a, FALSE, 0, TRUE); }), NDIS_STATUS_SUCCESS);
        // The mask 0x44BF removes reset, speed, auto-negotiation, power-down, restart and duplex
        // and keeps the rest. From 0xBBFF that leaves 0x00BF, so a request for 100 full ends at
        // 0x21BF.
        EXPECT_EQ(Reg(0, 0), (0xBBFF & 0x44BF) | tc.Control);
        // Auto-negotiation is not restarted over the forced mode.
        AccessLines().clear();
        Run([&] { HwPhyRestartAutoNeg(a, 0, TRUE); });
        // Other registers may still be written by the restart; only a write to register 0 would
        // undo the forced mode. The colon in the pattern keeps register 10 or 20 from matching.
        for (const std::string& w : PhyWrites()) EXPECT_EQ(w.find(":0="), std::string::npos) << w;
    }
    // Auto stays auto-negotiated even with ForceMode.
    Request(0);
    // ForceMode is still 1 here. With speed 0 there is nothing to force, so the restart has to go
    // out as usual.
    AccessLines().clear();
    Run([&] { HwSetupLink(a, TRUE); });
    EXPECT_TRUE(Contains(PhyWrites(), "p0x0:0=0x1200"));
}

TEST_F(LinkProgramTest, AutoNegotiationRestartByChip)
{
    struct Case {
        int Chip;
        std::function<void(PMP_ADAPTER)> Prepare;
        std::vector<std::string> Writes;
    };
    // Chips 26 and 60 wrap the restart in a guard: bit 6 of page 4 register 25 is set before
    // register 0 is written and cleared after it, with a return to page 0 each time. With the
    // patch loaded and EEE on, chip 26 first clears bits 10 and 11 of page 4 register 16, so the
    // preset 0xFFFF becomes 0xF3FF.
    const Case cases[] = {
        {38, {}, {"page=0x0", "p0x0:0=0x1200"}},
        {39, {}, {"page=0x0", "p0x0:0=0x9200"}},     // reset with the restart
        {2, {},
         {"page=0x0", "page=0x1", "p0x1:16=0xf41b", "page=0x0", "p0x0:23=0x2108", "p0x0:0=0x1200"}},
        {51, {}, {"page=0x0", "p0x0:16=0x1ee", "p0x0:0=0x1200"}},
        {26, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->EEE = 1; },
         {"page=0x0", "page=0x4", "p0x4:16=0xf3ff", "page=0x0",
          "page=0x4", "p0x4:25=0x40", "page=0x0", "p0x0:0=0x1200",
          "page=0x4", "p0x4:25=0x0", "page=0x0"}},
        {60, {}, {"page=0x0", "page=0x4", "p0x4:25=0x40", "page=0x0", "p0x0:0=0x1200",
                  "page=0x4", "p0x4:25=0x0", "page=0x0"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip);
        Start(tc.Chip);
        if (tc.Prepare) tc.Prepare(a);
        // Known contents for the registers that are modified in place; without them the values in
        // the table could not be predicted.
        models.Phy->Set(4, 16, 0xFFFF);
        models.Phy->Set(4, 25, 0x0000);
        AccessLines().clear();
        Run([&] { HwPhyRestartAutoNeg(a, 0, TRUE); });
        EXPECT_EQ(PhyWrites(), tc.Writes);
        Next();
    }
}

TEST_F(LinkProgramTest, PhyResetWithdrawsAbilitiesAndSetsCrossover)
{
    struct Case {
        const char* What;
        std::function<void(PMP_ADAPTER)> Prepare;
        const char* Crossover;      // null: not written
    };
    // The crossover write follows the reset. The last row has the same flags as the plain "off"
    // row, and only the five identity fields turn the value from 0x1 into 0x0.
    const Case cases[] = {
        {"no registry value", [](PMP_ADAPTER a) { a->AutoCrossoverDetPresent = 0; }, nullptr},
        {"on", [](PMP_ADAPTER a) { a->AutoCrossoverDetPresent = 1; a->AutoCrossoverDet = 1; }, "p0x1:25=0x3"},
        {"off", [](PMP_ADAPTER a) { a->AutoCrossoverDetPresent = 1; a->AutoCrossoverDet = 0; }, "p0x1:25=0x1"},
        {"off on the one board",
         [](PMP_ADAPTER a) {
             a->AutoCrossoverDetPresent = 1;
             a->AutoCrossoverDet = 0;
             a->VendorID = 0x1D2F;
             a->DeviceID = 0xC5B1;
             a->SubVendorID = 0x1179;
             a->SubSystemID = 0xFF10;
             a->RevisionID = 1;
         },
         "p0x1:25=0x0"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(38);
        tc.Prepare(a);
        a->HwAccessSerialize = 1;
        models.Phy->Set(0, 4, 0x0DE1);
        models.Phy->Set(0, 9, 0x0300);
        AccessLines().clear();
        // At dispatch level with serialised access: the access lock is held across the whole
        // reset, so a second acquisition inside would be caught by the verifier.
        Run([&] { HwPhyReset(a, TRUE); }, DISPATCH_LEVEL);
        // The abilities are withdrawn before the reset: 0x0DE1 loses bits 5 to 8 and becomes
        // 0x0C01, keeping the pause bits and the selector, and register 9 loses both gigabit bits.
        // The reset (0x8000) then goes out with auto-negotiation enabled (0x1000), giving 0x9000.
        std::vector<std::string> expected = {"page=0x0", "p0x0:4=0xc01", "p0x0:9=0x0", "p0x0:0=0x9000"};
        // Without a registry value even page 1 is not visited, so the expected list ends with the
        // reset.
        if (tc.Crossover) {
            expected.insert(expected.end(), {"page=0x1", tc.Crossover, "page=0x0"});
        }
        EXPECT_EQ(PhyWrites(), expected);
        EXPECT_EQ(models.Phy->Resets(), 1u);
        EXPECT_EQ(a->HwIoStatusV1, 0u);
        Next();
    }
}

TEST_F(LinkProgramTest, PhyResetDoesNothingInD3OrWithTheLatchSet)
{
    Start(38);
    a->HwAccessSerialize = 1;
    a->DevicePowerState = 3;
    AccessLines().clear();
    Run([&] { HwPhyReset(a, TRUE); }, DISPATCH_LEVEL);
    EXPECT_TRUE(AccessLines().empty());
    // Power is restored first, so the second half shows that the error latch alone stops the
    // reset.
    a->DevicePowerState = 0;
    a->HwIoErrorLatched = 1;
    Run([&] { HwPhyReset(a, TRUE); });
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(LinkProgramTest, AutoDisableGigabitWithdrawsTheGigabitAdvertisement)
{
    struct Case {
        UCHAR Setting;
        ULONG PowerProfile;
        UCHAR SpeedDuplex;
        USHORT Reg9;
    };
    // Setting 2 withdraws gigabit under power profile 1, while setting 1 does so under profile 0
    // and not under profile 1. Register 9 is not preset: the first row leaves 0x0300, so the
    // second has to clear it, and the fourth has to bring it back after the third.
    const Case cases[] = {
        {0, 0, 0, 0x0300}, {2, 1, 0, 0x0000}, {1, 0, 0, 0x0000},
        {1, 1, 0, 0x0300}, {2, 1, 6, 0x0000}, {2, 1, 4, 0x0000},
    };
    Start(38);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << int(tc.Setting) << " profile "
                                        << tc.PowerProfile << " speed/duplex " << int(tc.SpeedDuplex));
        a->AutoDisableGigabit = tc.Setting;
        a->AutoDisableGigabitActive = tc.Setting != 0;
        a->PowerProfile = tc.PowerProfile;
        Request(tc.SpeedDuplex);
        Run([&] { HwSetupLink(a, TRUE); });
        EXPECT_EQ(Reg(0, 9) & 0x0300, tc.Reg9);
    }
}

TEST_F(LinkProgramTest, MediaStateSources)
{
    struct Case {
        const char* What;
        std::function<void(PMP_ADAPTER, sim::Device&, sim::PhyModel&)> Prepare;
        BOOLEAN Confirm;
        ULONG State;
    };
    using Dev_ = sim::Device;
    using Phy = sim::PhyModel;
    // State 1 is connected and 2 is disconnected. The link is bit 1 (0x02) of the MAC register at
    // 0x6C, so 0x91 means no link despite its other bits. Several rows set that bit and still
    // expect 2, which shows that the error latch, D3 with serialised access or a disagreeing PHY
    // outranks it.
    const Case cases[] = {
        {"watchdog off", [](PMP_ADAPTER a, Dev_& d, Phy&) { a->WatchdogEnabled = 0; d.PokeReg(0x6C, 1, 0x02); }, FALSE, 2},
        {"link bit", [](PMP_ADAPTER, Dev_& d, Phy&) { d.PokeReg(0x6C, 1, 0x02); }, FALSE, 1},
        {"no link bit", [](PMP_ADAPTER, Dev_& d, Phy&) { d.PokeReg(0x6C, 1, 0x91); }, FALSE, 2},
        {"all ones, chip still there", [](PMP_ADAPTER, Dev_& d, Phy&) { d.PokeReg(0x6C, 1, 0xFF); }, FALSE, 1},
        {"all ones, device gone", [](PMP_ADAPTER, Dev_& d, Phy&) { d.SetGone(true); }, FALSE, 2},
        {"hardware test forces it", [](PMP_ADAPTER a, Dev_&, Phy&) { a->HwTestMode = 1; a->HwOptionV2 = 0x20000; }, FALSE, 1},
        {"error latch", [](PMP_ADAPTER a, Dev_& d, Phy&) { a->HwIoErrorLatched = 1; d.PokeReg(0x6C, 1, 0x02); }, FALSE, 2},
        {"serialised and in D3", [](PMP_ADAPTER a, Dev_& d, Phy&) {
             a->HwAccessSerialize = 1; a->DevicePowerState = 3; d.PokeReg(0x6C, 1, 0x02); }, FALSE, 2},
        {"loopback test", [](PMP_ADAPTER a, Dev_&, Phy&) { a->LoopbackTestActive = 1; }, FALSE, 1},
        {"confirmed by the PHY", [](PMP_ADAPTER a, Dev_& d, Phy& p) {
             a->MediaState = 2; d.PokeReg(0x6C, 1, 0x02); p.SetLink(true); }, TRUE, 1},
        {"PHY disagrees", [](PMP_ADAPTER a, Dev_& d, Phy& p) {
             a->MediaState = 2; d.PokeReg(0x6C, 1, 0x02); p.SetLink(false); }, TRUE, 2},
        // The status register's link bit latches a loss: the first read reports the past.
        {"PHY lost the link since its last read and has it again", [](PMP_ADAPTER a, Dev_& d, Phy& p) {
             a->MediaState = 2; d.PokeReg(0x6C, 1, 0x02);
             p.SetLink(true); p.SetLink(false); p.SetLink(true); }, TRUE, 1},
        {"no need to confirm while connected", [](PMP_ADAPTER a, Dev_& d, Phy& p) {
             // The PHY has no link here, yet the answer is connected: confirmation applies when
             // the adapter was disconnected before, and otherwise the MAC's bit decides.
             a->MediaState = 1; d.PokeReg(0x6C, 1, 0x02); p.SetLink(false); }, TRUE, 1},
        {"single PHY, debug", [](PMP_ADAPTER a, Dev_&, Phy&) { a->SinglePhyMode = 1; a->SinglePhyDebugMode = 1; }, FALSE, 1},
        {"single PHY asks the PHY", [](PMP_ADAPTER a, Dev_& d, Phy& p) {
             // The MAC register claims a link and the PHY denies it; in single-PHY mode without
             // debug the PHY is the one believed.
             a->SinglePhyMode = 1; a->SinglePhyDebugMode = 0; d.PokeReg(0x6C, 1, 0x02); p.SetLink(false); }, FALSE, 2},
        {"single PHY past a latched loss", [](PMP_ADAPTER a, Dev_&, Phy& p) {
             a->SinglePhyMode = 1; a->SinglePhyDebugMode = 0;
             p.SetLink(true); p.SetLink(false); p.SetLink(true); }, FALSE, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(38);
        // Set before Prepare, so that the watchdog row can turn it off again.
        a->WatchdogEnabled = 1;
        tc.Prepare(a, Dev(), *models.Phy);
        EXPECT_EQ(Call([&] { return HwGetMediaConnectState(a, tc.Confirm); }, DISPATCH_LEVEL), tc.State);
        // Brings the device back before the teardown in Next, which would otherwise free the
        // adapter of a device that no longer answers.
        Dev().SetGone(false);
        Next();
    }
    // The first PCI parts forget their no-signal count once connected.
    Start(2);
    a->WatchdogEnabled = 1;
    // The count is nonzero beforehand, so the zero checked below can only come from the call that
    // found the link.
    a->PhyNoSignalCount = 7;
    Dev().PokeReg(0x6C, 1, 0x02);
    EXPECT_EQ(Call([&] { return HwGetMediaConnectState(a, FALSE); }), 1u);
    EXPECT_EQ(a->PhyNoSignalCount, 0u);
}

TEST_F(LinkProgramTest, SpeedAndDuplexFromTheLinkStatus)
{
    struct Case {
        UCHAR Status;
        BOOLEAN GigaLite;
        USHORT Speed, Duplex;
        UCHAR Pause6, Pause5;
    };
    // In the status byte bit 0 is full duplex, bit 1 link, bits 2, 3 and 4 are 10, 100 and 1000,
    // and bits 5 and 6 are pause. 0x03 has no speed bit: it reads as 10, or as 1000 with
    // GigaLiteActive set. In 0x2B the 100 bit is present and wins over GigaLiteActive.
    const Case cases[] = {
        {0x13, FALSE, 1000, 2, 0, 0}, {0x0A, FALSE, 100, 1, 0, 0}, {0x67, FALSE, 10, 2, 1, 1},
        {0x03, FALSE, 10, 2, 0, 0},   {0x03, TRUE, 1000, 2, 0, 0}, {0x2B, TRUE, 100, 2, 0, 1},
    };
    Start(61);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "status " << phymac::TraceHex(tc.Status));
        Dev().PokeReg(0x6C, 1, tc.Status);
        a->GigaLiteActive = tc.GigaLite;
        Run([&] { NICGetLinkSpeedDuplex(a); });
        EXPECT_EQ(a->CurrentSpeed, tc.Speed);
        EXPECT_EQ(a->CurrentDuplex, tc.Duplex);
        EXPECT_EQ(a->LinkStatusPauseBit6, tc.Pause6);
        EXPECT_EQ(a->LinkStatusPauseBit5, tc.Pause5);
    }
}

TEST_F(LinkProgramTest, SpeedFromThePhyInSinglePhyMode)
{
    struct Case {
        UCHAR AutoNeg;
        USHORT Control, Adv, Partner, Giga, GigaStatus;
        USHORT Speed, Duplex;
    };
    // With auto-negotiation the best mode common to both sides counts. In the second row the PHY
    // offers only 1000 half (0x0100) and the partner only 1000 full (0x0800), so the result falls
    // back to 100 full, shared in registers 4 and 5. The fifth row shares no mode and ends at 10
    // half. Without auto-negotiation only the speed comes from the control register: 0x2100
    // reports half duplex although its duplex bit is set.
    const Case cases[] = {
        {1, 0x1000, 0x01E1, 0x41E1, 0x0200, 0x0800, 1000, 2},
        {1, 0x1000, 0x01E1, 0x41E1, 0x0100, 0x0800, 100, 2},
        {1, 0x1000, 0x00E1, 0x40E1, 0x0000, 0x0000, 100, 1},
        {1, 0x1000, 0x0061, 0x4061, 0x0000, 0x0000, 10, 2},
        {1, 0x1000, 0x0021, 0x4001, 0x0000, 0x0000, 10, 1},
        {0, 0x2100, 0, 0, 0, 0, 100, 1},
        {0, 0x0100, 0, 0, 0, 0, 10, 1},
    };
    Start(38);
    a->SinglePhyMode = 1;
    a->SinglePhyDebugMode = 1;
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "adv " << phymac::TraceHex(tc.Adv));
        auto& phy = *models.Phy;
        phy.Set(0, 0, tc.Control);
        phy.Set(0, 4, tc.Adv);
        phy.Set(0, 5, tc.Partner);
        phy.Set(0, 9, tc.Giga);
        phy.Set(0, 10, tc.GigaStatus);
        a->LinkAutoNeg = tc.AutoNeg;
        Run([&] { NICGetLinkSpeedDuplex(a); });
        EXPECT_EQ(a->CurrentSpeed, tc.Speed);
        EXPECT_EQ(a->CurrentDuplex, tc.Duplex);
        EXPECT_EQ(a->LinkStatusPauseBit6 + a->LinkStatusPauseBit5, 0);
    }
}

TEST_F(LinkProgramTest, FirstPciPartsReportHundredAfterParallelDetection)
{
    Start(5);
    Request(4);
    a->LinkParallelDetection = 1;
    // The MAC reports 10 full with link (0x07), but after parallel detection with a request for
    // 100 this chip must report 100.
    Dev().PokeReg(0x6C, 1, 0x07);
    Run([&] { NICGetLinkSpeedDuplex(a); });
    EXPECT_EQ(a->CurrentSpeed, 100);
}

TEST_F(LinkProgramTest, DetectionWaitsUpToItsLimit)
{
    struct Case {
        int Chip;
        ULONG Limit;
        ULONG Pending;      // ticks answered PENDING before the result
    };
    // Pending answers are one fewer than the limit because the last tick delivers the result: a
    // limit of 30 gives 29. With the byte counter the wait ends at tick 255, after 254 pending
    // answers, whatever larger limit is set.
    const Case cases[] = {
        {9, 30, 29},      // no signal sense: the whole wait
        {38, 30, 0},      // the signal is sensed: no cable ends it at once
        {9, 1000, 254},   // the tick count is a byte: the wait ends at its top
        {9, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip << " limit " << tc.Limit);
        Start(tc.Chip);
        a->LDWTime = tc.Limit;
        a->Flags |= fMP_ADAPTER_LINK_DETECTION;
        a->LinkWaitCount = 0;
        // Neither link nor signal is reported, so only the tick limit or the missing signal can
        // end the wait.
        Dev().PokeReg(0x6C, 1, 0x00);
        ULONG pending = 0;
        NDIS_STATUS status;
        while ((status = Call([&] { return HwDetectLinkMode(a); }, DISPATCH_LEVEL)) == NDIS_STATUS_PENDING) {
            // Turns a wait that never ends into a test failure. The bound lies above the largest
            // limit in the table.
            ASSERT_LT(++pending, 2000u);
        }
        EXPECT_EQ(pending, tc.Pending);
        // Running out of ticks is not an error: detection succeeds and reports 10 half with
        // neither negotiation nor parallel detection.
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->CurrentSpeed, 10);
        EXPECT_EQ(a->CurrentDuplex, 1);
        EXPECT_EQ(a->LinkAutoNeg + a->LinkParallelDetection, 0);
        Next();
    }
}

TEST_F(LinkProgramTest, SignalSense)
{
    Start(38);
    // Makes sure that this chip takes the signal from bit 7 of the MAC status, which the next
    // lines drive.
    ASSERT_TRUE(a->SignalInLinkStatus);
    Dev().PokeReg(0x6C, 1, 0x80);
    EXPECT_TRUE(Call([&] { return HwPhySignalDetected(a); }));
    Dev().PokeReg(0x6C, 1, 0x00);
    EXPECT_FALSE(Call([&] { return HwPhySignalDetected(a); }));
    Next();

    Start(9);
    ASSERT_FALSE(a->SignalInLinkStatus);
    // On this chip the signal comes from PHY register 27, and the sense is inverted: 0 means a
    // signal is present and 1 means none.
    models.Phy->Set(0, 27, 0x0000);
    EXPECT_TRUE(Call([&] { return HwPhySignalDetected(a); }));
    models.Phy->Set(0, 27, 0x0001);
    EXPECT_FALSE(Call([&] { return HwPhySignalDetected(a); }));
}

// PHY programming leaves the PHY on page 0, also on the chips whose routines visit other pages.
TEST_F(LinkProgramTest, EveryRoutineLeavesPageZero)
{
    // The routines run in this order on one adapter, each starting from the state the previous one
    // left.
    const std::pair<const char*, std::function<void(PMP_ADAPTER)>> routines[] = {
        {"speed/duplex", [](PMP_ADAPTER a) { HwSetSpeedDuplex(a, FALSE, 0, TRUE); }},
        {"sleeping speed", [](PMP_ADAPTER a) { HwSetSpeedDuplex(a, TRUE, 1, TRUE); }},
        {"restart", [](PMP_ADAPTER a) { HwPhyRestartAutoNeg(a, 0, TRUE); }},
        {"reset", [](PMP_ADAPTER a) { HwPhyReset(a, TRUE); }},
        {"forced", [](PMP_ADAPTER a) { HwForceSpeedDuplex(a); }},
        {"control and wait", [](PMP_ADAPTER a) { HwPhyWriteControlRegAndWait(a, 0x1200); }},
        {"detection", [](PMP_ADAPTER a) { HwDetectLinkMode(a); }},
        {"signal", [](PMP_ADAPTER a) { HwPhySignalDetected(a); }},
        {"guard", [](PMP_ADAPTER a) { HwPhySetPage4Reg25Bit6(a, TRUE); HwPhyClearPage4Reg25Bit6(a, TRUE); }},
        {"set-up", [](PMP_ADAPTER a) { HwPhyConfig(a, 0, 0, 0, TRUE); }},
    };
    for (int chip : {2, 9, 26, 38, 39, 51}) {
        Start(chip);
        // These settings open the optional paths through other pages: page 1 for the crossover
        // mode after a reset, and page 4 for the EEE bits before a restart.
        a->AutoCrossoverDetPresent = 1;
        a->PhyPatchLoaded = 1;
        a->EEE = 1;
        Request(3);
        for (const auto& row : routines) {
            SCOPED_TRACE(testing::Message() << "chip " << chip << " " << row.first);
            Run([&] { row.second(a); });
            // The driver's record of the page and the page the PHY is really on are checked
            // separately. If they differed, a later access could reach the wrong register.
            EXPECT_EQ(a->PhyPage, 0);
            EXPECT_EQ(models.Phy->Page(), 0);
        }
        Next();
    }
}

TEST_F(LinkProgramTest, ControlRegisterWriteWaitsForTheReset)
{
    Start(60);      // with the guard bit
    models.Phy->Set(4, 25, 0);
    AccessLines().clear();
    Run([&] { HwPhyWriteControlRegAndWait(a, 0x9140); });
    // The guard bit is raised before the control write and lowered after it. Page 0 appears twice
    // in a row because the guard returns to it and the control write selects it again.
    EXPECT_EQ(PhyWrites(), (std::vector<std::string>{"page=0x4", "p0x4:25=0x40", "page=0x0",
                                                     "page=0x0", "p0x0:0=0x9140", "page=0x4",
                                                     "p0x4:25=0x0", "page=0x0"}));
    // 0x9140 contains the reset bit (0x8000), and the model must have seen exactly one reset from
    // this call.
    EXPECT_EQ(models.Phy->Resets(), 1u);
}

}  // namespace
}  // namespace qxe::test
