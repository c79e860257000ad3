// Chip-control helpers against the simulated controller: the receive configuration values and
// moderation thresholds, the chip stop and drain waits, PHY and PLL power, the PHY watchdog,
// PME by wake state, the chip configuration bits, the register self-test and the combo
// partner handshake.

#include <qxe_spaces.h>

#include "phy_mac/phy_mac_fixture.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/combo_flags.h"
#include "phy_mac/rx_tuning.h"
#include "hw/combo_chip.h"
#include "miniport/rx_internal.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

class ChipControlTest : public PhyMacTest {
protected:
    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
    uint32_t Reg(uint32_t offset, unsigned bytes) { return Dev().PeekReg(offset, bytes); }
    // Plain receive layout: no extra bits, the 16-byte descriptor format.
    static void PlainLayout(PMP_ADAPTER a)
    {
        a->RDBSize = 7;
        a->RxCfgExtraEnable = 0;
        a->RxDescFormat = 1;
    }
};

// ---- receive configuration and thresholds ------------------------------------------------------

TEST_F(ChipControlTest, ReceiveConfigurationValues)
{
    struct Case {
        const char* What;
        int Chip;
        std::function<void(PMP_ADAPTER)> Prepare;
        char Which;
        uint32_t Expected;
    };
    const Case cases[] = {
        {"B halt: no accept bit", 46, [](PMP_ADAPTER a) { a->HaltShutdownState = MP_HALT_STATE_HALT; }, 'B', 0x24700},
        {"B shutdown: multicast dropped", 46,
         [](PMP_ADAPTER a) {
             a->HaltShutdownState = MP_HALT_STATE_SHUTDOWN;
             a->HwOption = 0;
             a->HwOptionV2 = 0x8000;
         },
         'B', 0x2470A},
        {"B shutdown with HwOption bit 25: multicast kept", 46,
         [](PMP_ADAPTER a) {
             a->HaltShutdownState = MP_HALT_STATE_SHUTDOWN;
             a->HwOption = 0x2000000;
         },
         'B', 0x2470E},
        {"B on an old PCI chip", 5, [](PMP_ADAPTER a) { a->HaltShutdownState = MP_HALT_STATE_HALT; }, 'B', 0xE700},
        {"A on 14", 14, [](PMP_ADAPTER a) { a->AspmTrafficModeA = 0; }, 'A', 0x4700},
        {"A on 14 in ASPM traffic mode A", 14, [](PMP_ADAPTER a) { a->AspmTrafficModeA = 1; }, 'A', 0x0700},
        {"A with the extra bits and the 32-byte layout", 46,
         [](PMP_ADAPTER a) {
             a->RxCfgExtraEnable = 1;
             a->RxCfgExtraSelect = 1;
             a->RxDescFormat = 2;
         },
         'A', 0x01013F00},
        {"C always accepts", 46, [](PMP_ADAPTER a) { a->TargetIsS5 = 0; }, 'C', 0x2470E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(c.Chip);
        PlainLayout(a);
        c.Prepare(a);
        Run([&] {
            if (c.Which == 'A') HwSetReceiveConfigA(a);
            if (c.Which == 'B') HwSetReceiveConfigB(a);
            if (c.Which == 'C') HwSetReceiveConfigC(a);
        });
        EXPECT_EQ(Reg(0x44, 4), c.Expected);
        Next();
    }
}

TEST_F(ChipControlTest, BusyThresholdsByBusChipAndSpeed)
{
    struct Case {
        const char* What;
        int Chip;
        std::function<void(PMP_ADAPTER)> Prepare;
        ULONG T1, T2, T3;
    };
    const Case cases[] = {
        {"PCI", 5, [](PMP_ADAPTER a) { a->IsPciExpress = 0; a->CurrentSpeed = 1000; }, 5120, 4608, 4096},
        {"16 gigabit", 16, [](PMP_ADAPTER a) { a->CurrentSpeed = 1000; }, 10240, 10240, 10240},
        {"16 at 100", 16, [](PMP_ADAPTER a) { a->CurrentSpeed = 100; }, 15360, 15360, 15360},
        {"46 gigabit", 46, [](PMP_ADAPTER a) { a->CurrentSpeed = 1000; a->UdpChecksumCopyCapable = 0; }, 29952, 20480, 10240},
        {"46 gigabit with the UDP copy", 46, [](PMP_ADAPTER a) { a->CurrentSpeed = 1000; a->UdpChecksumCopyCapable = 1; },
         24576, 16384, 8192},
        {"46 at 100", 46, [](PMP_ADAPTER a) { a->CurrentSpeed = 100; }, 12288, 24576, 36864},
        {"20 gigabit", 20, [](PMP_ADAPTER a) { a->CurrentSpeed = 1000; }, 9216, 9216, 9216},
        {"20 at 10", 20, [](PMP_ADAPTER a) { a->CurrentSpeed = 10; }, 13824, 13824, 13824},
        {"scaled to half", 46,
         [](PMP_ADAPTER a) {
             a->CurrentSpeed = 1000;
             a->UdpChecksumCopyCapable = 0;
             a->BusyThresholdPercent = 50;
         },
         14976, 10240, 5120},
        {"SwIML copies, scaled", 46,
         [](PMP_ADAPTER a) {
             a->CurrentSpeed = 1000;
             a->SwIML = 3000;
             a->SwIMLCopy[0] = 1000;
             a->SwIMLCopy[1] = 2001;
             a->BusyThresholdPercent = 50;
         },
         1000, 500, 1500},
        {"SwIML100 at 100", 46,
         [](PMP_ADAPTER a) {
             a->CurrentSpeed = 100;
             a->SwIML = 3000;
             a->SwIML100 = 700;
             a->SwIML100Copy[0] = 300;
             a->SwIML100Copy[1] = 600;
         },
         600, 300, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(c.Chip);
        a->BusyThresholdPercent = 100;
        a->SwIML = 0;
        a->SwIML100 = 0;
        c.Prepare(a);
        Run([&] { NICComputeBusyThresholds(a); });
        EXPECT_EQ(a->BusyThreshold1, c.T1);
        EXPECT_EQ(a->BusyThreshold2, c.T2);
        EXPECT_EQ(a->IntrTimerValue, c.T3);
        Next();
    }
}

TEST_F(ChipControlTest, DynamicModerationFollowsSettingAndSpeed)
{
    struct Case {
        USHORT Speed;
        UCHAR Moderation, NoDynamic;
        UCHAR On;
    };
    const Case cases[] = {{1000, 1, 0, 1}, {100, 1, 0, 1}, {10, 1, 0, 0}, {1000, 0, 0, 0}, {1000, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Speed);
        Start(46);
        a->BusyThresholdPercent = 100;
        a->SwIML = 0;
        a->SwIML100 = 0;
        a->UdpChecksumCopyCapable = 0;
        a->CurrentSpeed = c.Speed;
        a->InterruptModeration = c.Moderation;
        a->NoDynamicThreshold = c.NoDynamic;
        a->DynamicModerationOn = 1;
        a->BusyThreshold1 = 1;
        Run([&] { NICUpdateDynamicThreshold(a); });
        EXPECT_EQ(a->DynamicModerationOn, c.On);
        // The thresholds are computed only when dynamic moderation comes on.
        EXPECT_EQ(a->BusyThreshold1, c.On ? (c.Speed == 1000 ? 29952u : 12288u) : 1u);
        Next();
    }
}

TEST_F(ChipControlTest, FrameSizeAndBurstDefaults)
{
    Start(46);
    a->JumboPacket = 9014;
    Run([&] { NICSetMaxFrameSize(a); });
    EXPECT_EQ(a->MaxFrameSize, 9010u);
    a->JumboPacket = 1514;
    Run([&] { NICSetMaxFrameSize(a); });
    EXPECT_EQ(a->MaxFrameSize, 1514u);
    Next();

    const std::pair<int, ULONG> bursts[] = {{7, 5}, {10, 5}, {25, 1}, {46, 7}};
    for (const auto& [chip, tdb] : bursts) {
        SCOPED_TRACE(chip);
        Start(chip);
        a->TDBSize = 0xFFFFFFFF;
        a->RDBSize = 9;
        Run([&] { NICClampTdbRdbSize(a); });
        EXPECT_EQ(a->TDBSize, tdb);
        EXPECT_EQ(a->RDBSize, 7u);
        Next();
    }
}

// ---- chip stop and drain -----------------------------------------------------------------------

// The stop whole, with its waits, at both ends of every chip range it branches on and just
// outside them (ChipType 62 is the last there is). The receive layout carries the extra bits
// (select 1: 0x3800) and the 32-byte format (0x01010000), which only 39-46 and 55-62 add to the
// stop value; 2-13 add 0xE0 to the burst (6). The transmitter runs (CommandReg 0x0C) and the
// chip answers the stop request and reports the transmitter idle at the first look; ChipType
// 38 and 39 also with a chip that never clears the request: every poll to its bound, 10 us
// apart, before the idle transmitter is looked at. The receive ring has nothing to recycle: the hundred rounds are
// the 1 ms wait after the first write. Chips 51-54 look at their transmit ring (free here) and
// at TxPollingReg once.
TEST_F(ChipControlTest, StopWholeAtTheEndsOfEachChipRange)
{
    using Lines = std::vector<std::string>;
    auto poll = [](const std::string& read, int n) {
        Lines out;
        for (int i = 0; i < n; ++i) {
            out.push_back(read);
            out.push_back("wait 10 us");
        }
        return out;
    };
    const Lines plain = {"MMIO W32 0x44 0x00000600", "wait 1 ms"};
    const Lines old = {"MMIO W32 0x44 0x0000e600", "wait 1 ms"};
    const Lines newer = {"MMIO W32 0x44 0x01013e00", "wait 1 ms"};
    const Lines request = {"MMIO R8 0x37 0x0c", "MMIO W8 0x37 0x8c", "MMIO R8 0x37 0x0c"};
    const Lines idle = {"MMIO R32 0x40 *"};
    const Lines ring = {"MMIO R8 0x38 0x00"};
    Lines requestHeld = {"MMIO R8 0x37 0x0c", "MMIO W8 0x37 0x8c"};
    for (const std::string& line : poll("MMIO R8 0x37 0x8c", 20)) requestHeld.push_back(line);
    struct Case {
        int Chip;
        bool Held;
        std::vector<const Lines*> Expected;
    };
    const Case cases[] = {
        {0, false, {&plain}},          {1, false, {&plain}},
        {2, false, {&old}},            {13, false, {&old}},
        {14, false, {&plain, &request}}, {38, false, {&plain, &request}},
        {38, true, {&plain, &requestHeld}},
        {39, false, {&newer, &request, &idle}}, {39, true, {&newer, &requestHeld, &idle}},
        {46, false, {&newer, &request, &idle}},
        {47, false, {&plain, &request}}, {50, false, {&plain, &request}},
        {51, false, {&plain, &ring}},  {54, false, {&plain, &ring}},
        {55, false, {&newer, &request, &idle}}, {62, false, {&newer, &request, &idle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.Chip << (c.Held ? " request held" : ""));
        Start(c.Chip);
        a->RDBSize = 6;
        a->RxCfgExtraEnable = 1;
        a->RxCfgExtraSelect = 1;
        a->RxDescFormat = 2;
        Dev().PokeReg(0x37, 1, 0x0C);
        Dev().SetStopRequestHeld(c.Held);
        Run([&] { HwStopRxTx(a); });
        SequenceOptions options;
        options.Gates = {"MMIO R8 0x37", "MMIO R32 0x40", "MMIO R8 0x38"};
        options.WaitsFromUs = 10;
        options.EndUs = Dev().Now();
        Lines expected;
        for (const Lines* part : c.Expected) expected.insert(expected.end(), part->begin(), part->end());
        EXPECT_TRUE(SameWrites(AccessSequence(AccessLines(), Dev(), options), expected));
        Next();
    }
}

TEST_F(ChipControlTest, StopRequestNeverAcknowledgedEndsAtItsBound)
{
    Start(20);
    Dev().SetStopRequestHeld(true);
    const uint64_t before = Dev().Now();
    Run([&] { HwStopRxTx(a); });
    // 100 recycle rounds of 10 us, then 20 polls of 10 us.
    const uint64_t spent = Dev().Now() - before;
    EXPECT_GE(spent, 1000u + 200u);
    EXPECT_LT(spent, 5000u);
}

TEST_F(ChipControlTest, StopWaitsForTheTransmitRingOnChips51To54)
{
    Start(52);
    // One descriptor the chip never gives back.
    std::vector<uint8_t> ring(16 * 4, 0);
    ring[3] = 0x80;
    a->TxDescVa = ring.data();
    a->NumTxDesc = 4;
    const uint64_t before = Dev().Now();
    Run([&] { HwStopRxTx(a); });
    const uint64_t spent = Dev().Now() - before;
    EXPECT_GE(spent, 200000u);
    EXPECT_LT(spent, 205000u);

    ring[3] = 0;
    const uint64_t again = Dev().Now();
    Run([&] { HwStopRxTx(a); });
    EXPECT_LT(Dev().Now() - again, 5000u);
    a->TxDescVa = nullptr;
}

TEST_F(ChipControlTest, FifoDrainWait)
{
    for (UCHAR capable : {UCHAR(0), UCHAR(1)}) {
        SCOPED_TRACE(int(capable));
        Start(46);
        a->RegF2Bit3Capable = capable;
        Dev().SetReceiveFifoBusy(true);
        EXPECT_FALSE(Call([&] { return HwWaitTxRxFifoEmpty(a); }));
        Dev().SetReceiveFifoBusy(false);
        // Transmitter on and idle: TCR bit 11 reads set.
        Dev().MmioWrite(0x37, 1, 0x0C);
        EXPECT_TRUE(Call([&] { return HwWaitTxRxFifoEmpty(a); }));
        Next();
    }
}

TEST_F(ChipControlTest, LoopbackHoldAndRecoveryFlags)
{
    Start(52);
    a->RxRecoveryQuirk = 1;
    Dev().MmioWrite(0x40, 4, (Reg(0x40, 4) & ~0x60000u) | 0x40000);
    const uint32_t tcr = Reg(0x40, 4);
    Run([&] { HwHoldTxLoopback(a); });
    EXPECT_EQ(Reg(0x40, 4) & 0x60000u, 0x20000u);
    EXPECT_EQ(a->TxLoopbackHeld, 1);
    Run([&] { HwRestoreTCR(a); });
    EXPECT_EQ(Reg(0x40, 4), tcr);
    EXPECT_EQ(a->TxLoopbackHeld, 0);
    Next();

    // Neither recovery flag: nothing touched and TRUE.
    Start(46);
    a->RxRecoveryQuirk = 0;
    a->PhyLoopbackRecovery = 0;
    EXPECT_TRUE(Call([&] { return HwRecoverRxEngine(a, FALSE); }));
    Run([&] { HwRestoreTCR(a); });
    EXPECT_TRUE(AllWrites().empty());
}

// ---- PHY and PLL power, watchdog ---------------------------------------------------------------

TEST_F(ChipControlTest, PhyPowerDownAndThePll)
{
    struct Case {
        const char* What;
        ULONG Mode;
        bool ClkReqOn;
        bool PllDown;
    };
    const Case cases[] = {
        {"halt keeps the PLL", 2, false, false},
        {"link timer keeps the PLL", 0, false, false},
        {"shutdown powers it down", 1, false, true},
        {"shutdown with CLKREQ on keeps it", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Start(30);
        a->IsPciExpress = 1;
        a->PllPowerDownSupported = 1;
        a->PowerDownPll = 1;
        a->PllDownDc18Write = 0;
        a->CheckClkReqBeforePllDown = 1;
        a->PhyDownClearD0Bit6 = 0;
        if (c.ClkReqOn) {
            Dev().CfgWrite(0x80, 2, Dev().CfgRead(0x80, 2) | 0x100);
        }
        Dev().PokeReg(0x6F, 1, 0x80);
        Run([&] { HwPhyPowerDown(a, c.Mode, TRUE); });
        EXPECT_TRUE(Contains(PhyWrites(), "p0x0:0=0x1800"));
        EXPECT_EQ((Reg(0x6F, 1) & 0x80) == 0, c.PllDown);
        EXPECT_EQ(a->PhyPowered, 0);
        Next();
    }
}

// ---- PHY power whole, by group -------------------------------------------------------------

// A write of PHY register `reg` while page `page` is selected, through the clause-22 door.
std::string Phy(unsigned page, unsigned reg, unsigned value)
{
    char line[48];
    std::snprintf(line, sizeof line, "PHY.%04x W16 0x%x 0x%04x", page, reg, value);
    return line;
}

// Every write of the PHY power-up and power-down in every space, with the locks the steps name
// and the PHY state wait, per chip: both ends of each chip range of the three PHY groups and of
// the PLL steps, and the chips just outside them. The caller's PhyAccessLock is held around
// each call, as every caller does. Group A (7-9, 14-17, 33-35, 47-54) writes register 14 before
// register 0, group B (2-6, 10-13, 26-32, 36-46, 55-62) register 0 alone, group C (18-25) adds
// the legacy power save in the link timer's mode 0; ChipType 0 and 1 have no PHY writes. The
// PHY sits behind the clause-22 door (page 0 selected first) or, on 43-46, 55-57, 59, 61 and 62,
// behind the PHY_OCP door (page 0 register 0 at 0xA400); 53 and 54 bracket each door access with
// I2cEepromReg bit 1 under I2cEepromRegLock. The PLL (15-62 only; "PowerDownPll" on, which
// start-up turns off on 26, 51 and 52) goes down after the PHY and up before it: ControlWordReg
// bit 2, CtrlReg6F bit 7, on 18-21 ChipConfigReg4 bit 4 and on 18-22 CtrlRegD1 bit 3; ChipType
// 40 first writes MAC OCP 0xDC18 under MacOcpLock (the only chip that does). Every PCI Express
// chip sets CtrlReg6F bit 6 at power-up; 61-62 clear CtrlRegD0 bit 6 and CtrlRegF2 bit 6 after a
// power-down, and wait up to 100 x 1 ms for the PHY state 3 (page 0xA42 register 16) after a
// power-up, looking once at least.
TEST_F(ChipControlTest, PhyPowerWholeByGroupAtTheRangeEnds)
{
    using Lines = std::vector<std::string>;
    // Mode 1, the shutdown form (PLL down); window presets: down CtrlReg6F 0xC5, CtrlRegD1 0x00,
    // ChipConfigReg4 0x00, CtrlRegD0 0xFF, CtrlRegF2 0xDF; up ControlWordReg 0xFFFF, CtrlReg6F
    // 0x05, CtrlRegD1 0xFF.
    const Lines downA = {Phy(0, 31, 0), Phy(0, 14, 0x0200), Phy(0, 0, 0x1800)};
    const Lines downB = {Phy(0, 31, 0), Phy(0, 0, 0x1800)};
    const Lines downOcp = {"OCP.PHY W16 0xa400 0x1800"};
    const Lines upA = {Phy(0, 31, 0), Phy(0, 14, 0), Phy(0, 0, 0x1000)};
    const Lines upB = {Phy(0, 31, 0), Phy(0, 0, 0x1000)};
    const Lines upOcp = {"OCP.PHY W16 0xa400 0x1000"};
    const Lines pllDown = {"MMIO W8 0x6f 0x45"};
    const Lines pllDown18to21 = {"MMIO W8 0x50 0xc0", "MMIO W8 0x55 0x10", "MMIO W8 0x50 0x00", "MMIO W8 0xd1 0x08",
                                 "MMIO W8 0x6f 0x45"};
    const Lines pllDown22 = {"MMIO W8 0xd1 0x08", "MMIO W8 0x6f 0x45"};
    const Lines pllDown40 = {"held MacOcpLock", "OCP.MAC W16 0xdc18 0x03ee", "held -", "MMIO W8 0x6f 0x45"};
    const Lines d0Bit6Off = {"MMIO W8 0xd0 0xbf", "MMIO W8 0xf2 0x9f"};
    const Lines bit6 = {"MMIO W8 0x6f 0x45"};
    const Lines pllUp = {"MMIO W16 0xe0 0xfffb", "MMIO W8 0x6f 0x85", "MMIO W8 0x6f 0xc5"};
    const Lines pllUp18to22 = {"MMIO W16 0xe0 0xfffb", "MMIO W8 0x6f 0x85", "MMIO W8 0xd1 0xf7", "MMIO W8 0x6f 0xc5"};
    const Lines stateWait = {"OCP.PHY R16 0xa420 0x0003", "wait 1 ms"};
    const Lines downA54 = {"held I2cEepromRegLock",
                           "MMIO W8 0xd2 0x00", Phy(0, 31, 0), "MMIO W8 0xd2 0x02",
                           "MMIO W8 0xd2 0x00", Phy(0, 14, 0x0200), "MMIO W8 0xd2 0x02",
                           "MMIO W8 0xd2 0x00", Phy(0, 0, 0x1800), "MMIO W8 0xd2 0x02", "held -"};
    const Lines upA54 = {"held I2cEepromRegLock",
                         "MMIO W8 0xd2 0x00", Phy(0, 31, 0), "MMIO W8 0xd2 0x02",
                         "MMIO W8 0xd2 0x00", Phy(0, 14, 0), "MMIO W8 0xd2 0x02",
                         "MMIO W8 0xd2 0x00", Phy(0, 0, 0x1000), "MMIO W8 0xd2 0x02"};
    const Lines settle = {"wait 100 us"};
    struct Case {
        int Chip;
        std::vector<const Lines*> Down, Up;
        uint32_t HwOption = 0;
    };
    const Case cases[] = {
        {0, {}, {&bit6}},
        {1, {}, {}},
        {2, {&downB}, {&upB}},                              // PCI: no CtrlReg6F
        {6, {&downB}, {&upB}},
        {7, {&downA}, {&bit6, &upA}},
        {9, {&downA}, {&bit6, &upA}},
        {10, {&downB}, {&bit6, &upB}},
        {13, {&downB}, {&bit6, &upB}},
        {14, {&downA}, {&bit6, &upA}},
        {15, {&downA, &pllDown}, {&pllUp, &upA}},
        {17, {&downA, &pllDown}, {&pllUp, &upA}},
        {18, {&downB, &pllDown18to21}, {&pllUp18to22, &upB}},
        {21, {&downB, &pllDown18to21}, {&pllUp18to22, &upB}},
        {22, {&downB, &pllDown22}, {&pllUp18to22, &upB}},
        {23, {&downB, &pllDown}, {&pllUp, &upB}},
        {25, {&downB, &pllDown}, {&pllUp, &upB}},
        {26, {&downB}, {&pllUp, &upB}},
        {32, {&downB, &pllDown}, {&pllUp, &upB}},
        {33, {&downA, &pllDown}, {&pllUp, &upA}},
        {35, {&downA, &pllDown}, {&pllUp, &upA}},
        {36, {&downB, &pllDown}, {&pllUp, &upB}},
        {39, {&downB, &pllDown}, {&pllUp, &upB}},
        {40, {&downB, &pllDown40}, {&pllUp, &upB}},
        {41, {&downB, &pllDown}, {&pllUp, &upB}},
        // HwOption bit 16 keeps ChipType 43 off the PHY_OCP door: the only chip that then waits
        // 100 us for the PHY to settle after the power-up.
        {43, {&downB, &pllDown}, {&pllUp, &upB, &settle}, 0x10000},
        {46, {&downOcp, &pllDown}, {&pllUp, &upOcp}},
        {47, {&downA, &pllDown}, {&pllUp, &upA}},
        {54, {&downA54, &pllDown}, {&pllUp, &upA54}},
        {55, {&downOcp, &pllDown}, {&pllUp, &upOcp}},
        {60, {&downB, &pllDown}, {&pllUp, &upB}},
        {62, {&downOcp, &pllDown, &d0Bit6Off}, {&pllUp, &upOcp, &stateWait}},
    };
    for (const Case& c : cases) {
        for (bool up : {false, true}) {
            SCOPED_TRACE(testing::Message() << "chip " << c.Chip << (up ? " up" : " down"));
            std::vector<std::pair<std::string, uint32_t>> registry = {{"PowerDownPll", 1}};
            if (c.HwOption != 0) registry.push_back({"HwOption", c.HwOption});
            Start(c.Chip, {}, registry);
            if (up) {
                models.Phy->Set(0xA42, 16, 0x0003);   // the PHY's state: 3 (up)
                Dev().PokeReg(0xE0, 2, 0xFFFF);
                Dev().PokeReg(0x6F, 1, 0x05);
                Dev().PokeReg(0xD1, 1, 0xFF);
            } else {
                Dev().PokeReg(0x6F, 1, 0xC5);
                Dev().PokeReg(0xD1, 1, 0x00);
                Dev().PokeReg(0x55, 1, 0x00);
                Dev().PokeReg(0xD0, 1, 0xFF);
                Dev().PokeReg(0xF2, 1, 0xDF);
            }
            WatchHeldLocks();
            Run([&] {
                NdisAcquireSpinLock(&a->PhyAccessLock);
                if (up) {
                    HwPhyPowerUp(a, 1, TRUE);
                } else {
                    HwPhyPowerDown(a, 1, TRUE);
                }
                NdisReleaseSpinLock(&a->PhyAccessLock);
            });
            SequenceOptions options;
            options.Gates = {"OCP.PHY R16 0xa420"};
            options.WaitsFromUs = 100;
            options.Locks = {"MacOcpLock", "I2cEepromRegLock"};
            options.EndUs = Dev().Now();
            Lines expected;
            for (const Lines* part : up ? c.Up : c.Down) expected.insert(expected.end(), part->begin(), part->end());
            EXPECT_TRUE(SameWrites(AccessSequence(AccessLines(), Dev(), options), expected));
            EXPECT_EQ(a->PhyPowered, up ? 1 : 0);
            Next();
        }
    }
}

// The link timer's mode 0 and the halt's mode 2, whole: the 18-25 parts switch their legacy
// PHY power save off before the power-down (register 25 bit 13, or on 25 page 2 register 15
// bits 0-1; then register 17 bit 12) and on again after the power-up; neither mode touches the
// PLL on the way down. The power-save registers start with their bits set for the power-down
// and clear for the power-up, so each change shows.
TEST_F(ChipControlTest, PhyPowerWholeInTheLinkTimerAndHaltModes)
{
    using Lines = std::vector<std::string>;
    struct Case {
        int Chip;
        bool Up;
        ULONG Mode;
        Lines Expected;
    };
    const Case cases[] = {
        {8, false, 2, {Phy(0, 31, 0), Phy(0, 14, 0x0200), Phy(0, 0, 0x1800)}},
        {30, false, 2, {Phy(0, 31, 0), Phy(0, 0, 0x1800)}},
        {20, false, 2, {Phy(0, 31, 0), Phy(0, 0, 0x1800)}},
        {20, false, 0, {Phy(0, 31, 0), Phy(0, 31, 0), Phy(0, 25, 0), Phy(0, 17, 0), Phy(0, 0, 0x1800)}},
        // Registers 17 and 0 live on page 0, so the page comes back before them.
        {25, false, 0, {Phy(0, 31, 0), Phy(0, 31, 2), Phy(2, 15, 0), Phy(2, 31, 0), Phy(0, 17, 0), Phy(0, 0, 0x1800)}},
        {8, true, 1, {"MMIO W8 0x6f 0x40", Phy(0, 31, 0), Phy(0, 14, 0), Phy(0, 0, 0x1000)}},
        {20, true, 0, {"MMIO W16 0xe0 0x0000", "MMIO W8 0x6f 0x80", "MMIO W8 0xd1 0x00", "MMIO W8 0x6f 0xc0",
                       Phy(0, 31, 0), Phy(0, 0, 0x1000), Phy(0, 31, 0), Phy(0, 17, 0x1000), Phy(0, 25, 0x2000)}},
        {25, true, 0, {"MMIO W16 0xe0 0x0000", "MMIO W8 0x6f 0x80", "MMIO W8 0x6f 0xc0", Phy(0, 31, 0),
                       Phy(0, 0, 0x1000), Phy(0, 31, 0), Phy(0, 17, 0x1000), Phy(0, 31, 2), Phy(2, 15, 0x3),
                       Phy(2, 31, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.Chip << " mode " << c.Mode << (c.Up ? " up" : " down"));
        Start(c.Chip, {}, {{"PowerDownPll", 1}});
        models.Phy->Set(0, 17, c.Up ? 0 : 0x1000);
        models.Phy->Set(0, 25, c.Up ? 0 : 0x2000);
        models.Phy->Set(2, 15, c.Up ? 0 : 0x3);
        Run([&] {
            NdisAcquireSpinLock(&a->PhyAccessLock);
            if (c.Up) {
                HwPhyPowerUp(a, c.Mode, TRUE);
            } else {
                HwPhyPowerDown(a, c.Mode, TRUE);
            }
            NdisReleaseSpinLock(&a->PhyAccessLock);
        });
        EXPECT_TRUE(SameWrites(AccessSequence(AccessLines(), Dev()), c.Expected));
        Next();
    }
}

TEST_F(ChipControlTest, SilentPhyRecordsReasonFourAfter21Ms)
{
    Start(46);
    models.Phy->Set(0, 0, 0xFFFF);
    const uint64_t before = Dev().Now();
    Run([&] { HwCheckPhyReachable(a); });
    EXPECT_GE(Dev().Now() - before, 21000u);
    EXPECT_TRUE(a->HwIoErrV2Flags[2]);
    Next();

    Start(46);
    const uint64_t quick = Dev().Now();
    Run([&] { HwCheckPhyReachable(a); });
    EXPECT_LT(Dev().Now() - quick, 2000u);
    EXPECT_FALSE(a->HwIoErrV2Flags[2]);
}

TEST_F(ChipControlTest, GigabitWatchdogResetsThePhyOnTheSeventhTick)
{
    Start(46);
    Dev().Partner().Unplug();
    a->GigaAdvertNoLinkCount = 0;
    const unsigned resets = models.Phy->Resets();
    for (int tick = 1; tick <= 6; ++tick) {
        Run([&] { NICPhyLinkWatchdogA(a); }, DISPATCH_LEVEL);
    }
    EXPECT_EQ(models.Phy->Resets(), resets);
    Run([&] { NICPhyLinkWatchdogA(a); }, DISPATCH_LEVEL);
    EXPECT_EQ(models.Phy->Resets(), resets + 1);
    EXPECT_EQ(a->GigaAdvertNoLinkCount, 0);
}

// ---- PME by wake state ---------------------------------------------------------------------------

TEST_F(ChipControlTest, WakeArmedSleepOn61KeepsPmeOff)
{
    Start(61);
    a->KeepPmeOnSleep = 1;
    a->PmWakeUpFlags = 1;                                   // a wake pattern (NDIS 6.20 and later)
    a->PnpWakeUpEnable = NDIS_PNP_WAKE_UP_PATTERN_MATCH;    // the same on NDIS 6.0
    a->CheckClkReqBeforePllDown = 0;
    Dev().CfgWrite(0x44, 2, Dev().CfgRead(0x44, 2) | 0x100);
    Run([&] { HwSetPmeByState(a); });
    EXPECT_EQ(Dev().CfgRead(0x44, 2) & 0x100, 0u);
}

TEST_F(ChipControlTest, PmeRestoreOnlyWhenRemembered)
{
    Start(8);
    Dev().CfgWrite(0x44, 2, Dev().CfgRead(0x44, 2) & ~0x100u);
    a->SavedPciPmeEnable = 0;
    Run([&] { HwEnablePciPme(a); });
    EXPECT_EQ(Dev().CfgRead(0x44, 2) & 0x100, 0u);
    a->SavedPciPmeEnable = 1;
    Run([&] { HwEnablePciPme(a); });
    EXPECT_EQ(Dev().CfgRead(0x44, 2) & 0x100, 0x100u);
}

// ---- chip configuration bits and self-test -------------------------------------------------------

TEST_F(ChipControlTest, ChipConfigBitsLeaveTheUnlockClosed)
{
    for (uint8_t before : {uint8_t(0x00), uint8_t(0xC0)}) {
        SCOPED_TRACE(int(before));
        Start(46);
        Dev().PokeReg(0x50, 1, before);
        Dev().PokeReg(0x55, 1, 0x01);
        Run([&] { HwSetChipConfigBits(a, 4, 0x10); });
        EXPECT_EQ(Reg(0x55, 1), 0x11u);
        EXPECT_EQ(Reg(0x50, 1) & 0xC0, 0u);
        Next();
    }
}

TEST_F(ChipControlTest, RegisterSelfTest)
{
    Start(46);
    Dev().PokeReg(0x08, 4, 0x11223344);
    Dev().PokeReg(0x0C, 4, 0x55667788);
    EXPECT_EQ(Call([&] { return HwRegisterSelfTest(a); }), 1u);
    EXPECT_EQ(Reg(0x08, 4), 0x11223344u);
    EXPECT_EQ(Reg(0x0C, 4), 0x55667788u);
    EXPECT_EQ(Reg(0x50, 1) & 0xC0, 0u);
    Next();

    // A hash register that does not hold what is written fails the test.
    Start(46, [](sim::DeviceConfig& config) {
        config.RegisterMasks.push_back({0x08, 4, 0, 0});
    });
    EXPECT_EQ(Call([&] { return HwRegisterSelfTest(a); }), 1005u);
}

// ---- combo partner -------------------------------------------------------------------------------

class ComboTest : public ChipControlTest {
protected:
    // ChipType 58: style 1, ComboType 1, the partner behind chip-side function 2.
    void StartCombo(int chip = 58)
    {
        Start(chip);
        partner = sim::InstallComboPartner(Dev(), chip == 59 ? 1 : 2, chip == 59 ? 2 : 1);
        a->ComboActive = 1;
        a->CHNLWTime = 1;
        std::memset(a->HwIoErrV1Flags, 0, sizeof a->HwIoErrV1Flags);
    }
    std::shared_ptr<sim::ComboPartner> partner;
};

TEST_F(ComboTest, HandshakeWithoutThePartner)
{
    StartCombo();
    Run([&] { HwPcieExtHandshakeStart(a, TRUE); });
    // Request up (byte 1 only), one look, ours.
    EXPECT_EQ(partner->HandshakeWrites(), 1u);
    EXPECT_EQ(partner->HandshakeReads(), 2u);  // the read of the set-bit, then the look
    EXPECT_EQ(partner->PartnerLaneWrites(), 0u);
    EXPECT_EQ(partner->Get(0x740) & 0x100, 0x100u);
    EXPECT_FALSE(a->HwIoErrV1Flags[29]);
    Run([&] { HwPcieExtHandshakeStop(a, TRUE); });
    EXPECT_EQ(partner->Get(0x740) & 0x100, 0u);
    EXPECT_EQ(partner->Get(0x740) & 0x1000000, 0x1000000u);
}

TEST_F(ComboTest, PartnerThatNeverLetsGoIsGivenUpAfterTwoPasses)
{
    StartCombo();
    partner->SetRequesting(true);
    partner->BusyForReads(-1);
    Run([&] { HwPcieExtHandshakeStart(a, TRUE); });
    EXPECT_TRUE(a->HwIoErrV1Flags[29]);
    // CHNLWTime 1: two passes, each waiting at most two reads for the busy bit.
    EXPECT_LE(partner->HandshakeReads(), 2u + 2u * (1u + 2u));
    EXPECT_EQ(partner->PartnerLaneWrites(), 0u);
}

TEST_F(ComboTest, SwitchesDoNothingWhenCoordinationIsOff)
{
    StartCombo();
    a->ComboActive = 0;
    Run([&] {
        HwComboSetFlag1(a, TRUE);
        HwComboSetFlag2(a, TRUE);
        HwComboWriteFlag3(a, TRUE, TRUE);
        HwComboSetMode(a, 3, TRUE);
        HwPcieExtHandshakeStart(a, TRUE);
    });
    EXPECT_EQ(partner->HandshakeReads() + partner->HandshakeWrites(), 0u);
    EXPECT_TRUE(AllWrites().empty());
}

// The partner flag 1 and the performance word live where ComboType puts them: type 1 in the
// dword 0x744 (flag bit 16, its status bit 17, the adjust field in bits 20-21 with valid bit
// 23), type 2 in 0x750 (bits 24, 25, 28-29 and 31); type 0 (ChipType 60, coordinated all the
// same) has neither. Each is a read of the partner's dword and, for a change, one write of it
// with every other bit as read (bit 9 of 0x744 is the partner's active bit, which it drives).
TEST_F(ComboTest, FlagOneAndThePerformanceWordByComboType)
{
    struct Case {
        const char* Name;
        int Chip;
        std::function<void(PMP_ADAPTER)> Call;
        uint32_t Address, Seed;
        std::vector<std::string> Sequence;   // the partner function's reads and writes
        UCHAR PerfAdjust;                    // ComboPerfAdjust after the call (from 2)
        BOOLEAN Status;                      // HwComboGetFlag1Status after the call
    };
    const auto set = [](PMP_ADAPTER a) { HwComboSetFlag1(a, TRUE); };
    const auto clear = [](PMP_ADAPTER a) { HwComboClearFlag1(a, TRUE); };
    const auto status = [](PMP_ADAPTER a) { HwComboGetFlag1Status(a, TRUE); };
    const auto sync = [](PMP_ADAPTER a) { HwComboSyncPerfAdjust(a); };
    const Case cases[] = {
        {"58, type 1: flag 1 set", 58, set, 0x744, 0xFFFEFDFE,
         {"CFG.F2 R32 0x744 0xfffefdfe", "CFG.F2 W32 0x744 0xfffffdfe"}, 2, TRUE},
        {"58, type 1: flag 1 cleared", 58, clear, 0x744, 0xFFFFFDFE,
         {"CFG.F2 R32 0x744 0xfffffdfe", "CFG.F2 W32 0x744 0xfffefdfe"}, 2, TRUE},
        {"58, type 1: status bit 17 alone", 58, status, 0x744, 0x00020000, {"CFG.F2 R32 0x744 0x00020000"}, 2, TRUE},
        {"58, type 1: every bit but the status", 58, status, 0x744, 0xFFFDFDFF, {"CFG.F2 R32 0x744 0xfffdfdff"}, 2,
         FALSE},
        {"58, type 1: valid adjust field 01 taken and kept", 58, sync, 0x744, 0xFFDFFDFE,
         {"CFG.F2 R32 0x744 0xffdffdfe", "CFG.F2 W32 0x744 0xffdffdfe"}, 1, TRUE},
        {"58, type 1: no valid bit, the setting written", 58, sync, 0x744, 0x00300000,
         {"CFG.F2 R32 0x744 0x00300000", "CFG.F2 W32 0x744 0x00200000"}, 2, FALSE},
        {"59, type 2: flag 1 set", 59, set, 0x750, 0xFEFFFFFE,
         {"CFG.F1 R32 0x750 0xfefffffe", "CFG.F1 W32 0x750 0xfffffffe"}, 2, TRUE},
        {"59, type 2: flag 1 cleared", 59, clear, 0x750, 0xFFFFFFFE,
         {"CFG.F1 R32 0x750 0xfffffffe", "CFG.F1 W32 0x750 0xfefffffe"}, 2, TRUE},
        {"59, type 2: status bit 25 alone", 59, status, 0x750, 0x02000000, {"CFG.F1 R32 0x750 0x02000000"}, 2, TRUE},
        {"59, type 2: every bit but the status", 59, status, 0x750, 0xFDFFFFFF, {"CFG.F1 R32 0x750 0xfdffffff"}, 2,
         FALSE},
        {"59, type 2: valid adjust field 01 taken and kept", 59, sync, 0x750, 0xDFFFFFFE,
         {"CFG.F1 R32 0x750 0xdffffffe", "CFG.F1 W32 0x750 0xdffffffe"}, 1, TRUE},
        {"59, type 2: no valid bit, the setting written", 59, sync, 0x750, 0x30000000,
         {"CFG.F1 R32 0x750 0x30000000", "CFG.F1 W32 0x750 0x20000000"}, 2, FALSE},
        {"60, type 0: no flag 1", 60, set, 0x744, 0x00020000, {}, 2, FALSE},
        {"60, type 0: nothing to clear", 60, clear, 0x750, 0x03000000, {}, 2, FALSE},
        {"60, type 0: no performance word", 60, sync, 0x744, 0x00900000, {}, 2, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartCombo(c.Chip);
        ASSERT_EQ(a->ComboActive, 1);
        a->ComboPerfAdjust = 2;
        partner->Set(c.Address, c.Seed);
        AccessLines().clear();
        Run([&] { c.Call(a); }, DISPATCH_LEVEL);
        EXPECT_ACCESS_SEQUENCE(c.Sequence, AccessSequence(AccessLines(), Dev(), {"CFG.F"}));
        EXPECT_EQ(a->ComboPerfAdjust, c.PerfAdjust);
        EXPECT_EQ(Call([&] { return HwComboGetFlag1Status(a, TRUE); }, DISPATCH_LEVEL), c.Status);
        Next();
    }
}

TEST_F(ComboTest, SecondAspmFieldByStyle)
{
    StartCombo(58);
    partner->Set(0x744, 0x00000004);
    Run([&] { HwComboSetMode2(a, 2, TRUE); });
    EXPECT_EQ(partner->Get(0x744) & 0x74, 0x64u);
    Next();

    StartCombo(59);
    partner->Set(0x818, 0x0C000000);
    Run([&] { HwComboSetMode2(a, 2, TRUE); });
    EXPECT_EQ(partner->Get(0x818) & 0x1C000000, 0x10000000u);
}

TEST_F(ComboTest, StartTakesThePartnersRecordOfTheRootPort)
{
    StartCombo();
    a->ParentBridgeFound = 1;
    a->ParentBridgeLinkCtl = 0x42;
    partner->SetActive(true);
    partner->Set(0x744, 0x4 | 0x1);  // copy valid, ASPM copy L0s
    Run([&] { HwComboSyncOnStart(a, FALSE); });
    EXPECT_EQ(a->ParentBridgeLinkCtl, 0x41);
    EXPECT_EQ(partner->Get(0x744) & 0x100, 0x100u);  // our active flag
    Next();

    // Alone: our setting becomes the record.
    StartCombo();
    a->ParentBridgeFound = 1;
    a->ParentBridgeLinkCtl = 0x02;
    Run([&] { HwComboSyncOnStart(a, FALSE); });
    EXPECT_EQ(partner->Get(0x744) & 0x7, 0x6u);
}

}  // namespace
}  // namespace qxe::test
