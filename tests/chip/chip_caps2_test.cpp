// The first capability pass: access modes, the chip-side latency and write-block straps, the
// combo chips, the PCI Express defaults and the power feature 0x20000.
#include "chip_fixture.h"

namespace qxe::test {
namespace {

// Checks the fields that the early capability steps leave on an adapter for a given chip number.
// The device side is prepared through the setup function handed to Make, or through the simulated
// spaces right after Make, but before RunEarlySteps either way, because those steps read it.
// Registry values go in as Make's third argument. Most tests walk a case table whose last columns
// are the expected results, and a test that makes several adapters frees one before it makes the
// next.
class ChipCaps2Test : public ChipTest {};

TEST_F(ChipCaps2Test, ChipLatencyFieldOf63DisablesTheLatencySetting)
{
    // Both values are stored as read. 62 is the neighbour that shows the setting stays on one step
    // below 63.
    for (uint32_t latency : {63u, 62u}) {
        PMP_ADAPTER a = Make(40, [=](sim::DeviceConfig& c) {
            c.ConfigPowerOn.push_back({0x70F, 1, latency});
        });
        RunEarlySteps(a);
        EXPECT_EQ(a->ChipL1L0sLatency, latency);
        EXPECT_EQ(a->L1L0sLTDisabled, latency == 63 ? 1 : 0);
        FreeAdapter(a);
    }
}

// Boards strapped in chip-side dword 0xF74C must not see PCIe PHY or configuration writes.
TEST_F(ChipCaps2Test, WriteBlockStrapAddsHwParaMaskBits)
{
    struct Case {
        int Chip;
        uint32_t Strap;
        uint32_t Mask;
    };
    // Bit 24 is tried on chip 43 and bit 25 on chip 62, and both give 0x0C. Bit 26 does nothing on
    // 43, and 44 ignores the same bit 24 that 43 obeys.
    const Case cases[] = {
        {43, 0x01000000, 0x0C}, {62, 0x02000000, 0x0C}, {43, 0x04000000, 0}, {44, 0x01000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            d.ConfigPowerOn.push_back({0x74C, 4, c.Strap});
        });
        RunEarlySteps(a);
        // Only bits 2 and 3 are compared, so other bits of HwParaMask may change without failing
        // this test.
        EXPECT_EQ(a->HwParaMask & 0x0C, c.Mask);
        FreeAdapter(a);
    }
}

TEST_F(ChipCaps2Test, ComboChips)
{
    struct Case {
        int Chip;
        uint32_t HwOption;
        uint8_t Type, Style, Active, Function;
    };
    // HwOption bit 11 clears only ComboActive on chip 60; its style and function stay. Chip 57 has
    // configuration function 2 although it is no combo chip.
    const Case cases[] = {
        {58, 0, 1, 1, 1, 1}, {59, 0, 2, 2, 1, 3}, {60, 0, 0, 1, 1, 1},
        {60, 1u << 11, 0, 1, 0, 1}, {57, 0, 0, 0, 0, 2}, {40, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        // The key asks for 2, so a result of 0 proves that the value was forced off and not merely
        // left at its default.
        PMP_ADAPTER a = Make(c.Chip, {}, {{"HwOption", c.HwOption}, {"ComboPerfAdjust", 2}});
        RunEarlySteps(a);
        EXPECT_EQ(a->ComboType, c.Type);
        EXPECT_EQ(a->ComboPciConfigStyle, c.Style);
        EXPECT_EQ(a->ComboActive, c.Active);
        EXPECT_EQ(a->ComboCfgFunction, c.Function);
        // Without a combo kind the performance adjustment is forced off.
        if (c.Type == 0) EXPECT_EQ(a->ComboPerfAdjust, 0);
        FreeAdapter(a);
    }
}

TEST_F(ChipCaps2Test, ComboPerformanceAdjustTakesTheChipsValue)
{
    // ChipType 59 keeps the field in bits 28-29 of chip-side dword 0x750 of function 1.
    PMP_ADAPTER a = Make(59, {}, {{"ComboPerfAdjust", 0}});
    auto& cfg = OtherFunctions();
    // Bit 31 is the valid bit, so the word is 0xA0001234 and the chip's 2 replaces the registry's
    // 0. The same word is expected afterwards, low half included.
    cfg.Cells[{1, 0x750}] = 0x80000000u | (2u << 28) | 0x1234;
    RunEarlySteps(a);
    EXPECT_EQ(a->ComboPerfAdjust, 2);
    EXPECT_EQ(a->CRSPDThreshold, 600u);
    EXPECT_EQ((cfg.Cells[{1, 0x750}]), 0x80000000u | (2u << 28) | 0x1234);
    FreeAdapter(a);

    // Without the valid bit the registry's value goes into the chip.
    a = Make(59, {}, {{"ComboPerfAdjust", 1}, {"CRSPDThreshold", 5}});
    auto& cfg2 = OtherFunctions();
    cfg2.Cells[{1, 0x750}] = 0x00000055;
    RunEarlySteps(a);
    EXPECT_EQ(a->ComboPerfAdjust, 1);
    EXPECT_EQ(a->CRSPDThreshold, 5u);
    // The field goes in at bit 28 and the rest is kept: 0x00000055 becomes 0x10000055, with the
    // valid bit still clear.
    EXPECT_EQ((cfg2.Cells[{1, 0x750}]), 0x00000055u | (1u << 28));
    FreeAdapter(a);

    // Field 11 reads as 0 and is written back as 00.
    a = Make(58, {}, {{"ComboPerfAdjust", 2}});
    auto& cfg3 = OtherFunctions();
    // Chip 58 uses function 2, offset 0x744, with the valid bit at 23 and the field in bits 20-21.
    // The word 0x00B00000 therefore becomes 0x00800000, and the registry's 2 is not used.
    cfg3.Cells[{2, 0x744}] = (1u << 23) | (3u << 20);
    RunEarlySteps(a);
    EXPECT_EQ(a->ComboPerfAdjust, 0);
    EXPECT_EQ((cfg3.Cells[{2, 0x744}]), 1u << 23);
}

TEST_F(ChipCaps2Test, PciExpressDefaultsForValuesLeftAtZero)
{
    struct Case {
        int Chip;
        uint32_t L1L0sLT, MRRSize, Jumbo;
        uint32_t WantLT, WantMrrs;
    };
    // Zero in the registry columns means "choose for me". The packet size matters on chip 15,
    // where 9000 gives MRRSize 2 and 1514 gives 5, but chip 37 has 5 even at 9000.
    const Case cases[] = {
        {15, 0, 0, 9000, 39, 2}, {15, 0, 0, 1514, 39, 5}, {28, 0, 0, 1514, 35, 0},
        {34, 0, 0, 1514, 19, 5}, {37, 0, 0, 9000, 32, 5}, {46, 0, 0, 1514, 23, 5},
        {31, 0, 0, 1514, 0, 0},   // no default for ChipType 31
        {46, 10, 3, 1514, 10, 3}, // registry values stay
        {5, 0, 0, 1514, 0, 0},    // PCI chips get none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, {}, {{"L1L0sLT", c.L1L0sLT}, {"MRRSize", c.MRRSize},
                                         {"*JumboPacket", c.Jumbo}});
        RunEarlySteps(a);
        EXPECT_EQ(a->L1L0sLT, c.WantLT);
        EXPECT_EQ(a->MRRSize, c.WantMrrs);
        FreeAdapter(a);
    }
}

TEST_F(ChipCaps2Test, PowerFeature20000)
{
    struct Case {
        int Chip;
        uint8_t Config0, Config5;
        uint16_t StrapDc00;
        uint8_t Capable, Enabled;
    };
    // Chip 43 is enabled with ChipConfigReg0 at 0 and disabled at 0x02. Chips 44, 45 and 59 are
    // capable but stay disabled with the values given here, so capable must not be taken to mean
    // enabled.
    const Case cases[] = {
        {43, 0x00, 0x00, 0x0000, 1, 1}, {43, 0x02, 0x00, 0x0000, 1, 0},
        {43, 0x02, 0x00, 0x0008, 1, 1},  // the EEPROM-absent strap ignores ChipConfigReg0
        {44, 0x00, 0x08, 0x0000, 1, 0}, {45, 0x00, 0x00, 0x0000, 1, 0},
        {59, 0x00, 0x00, 0x0000, 1, 0}, {58, 0x07, 0x08, 0x0000, 1, 1},
        {38, 0x00, 0x00, 0x0000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            d.Registers.push_back({0x51, 1, c.Config0});
            d.Registers.push_back({0x56, 1, c.Config5});
        });
        Space(sim::Space::MacOcp).Set(0xDC00, c.StrapDc00);
        RunEarlySteps(a);
        EXPECT_EQ(a->PowerFeature20000Capable, c.Capable);
        EXPECT_EQ(a->PowerFeature20000Enabled, c.Enabled);
        FreeAdapter(a);
    }
}

TEST_F(ChipCaps2Test, AccessModesAndSleepSteps)
{
    struct Case {
        int Chip;
        uint32_t HwOption;
        std::function<void(sim::DeviceConfig&)> Setup;
        uint8_t PhyOcpMode, SettleDelay, PciViaChip, SleepPcie, PllDown;
    };
    // HwOption bit 16 takes chip 43 off PhyOcpMode and sets the settle delay instead. Chip 25
    // loses PciConfigViaChip when register 0xF3 reads 1, and bit 17 gives chip 40 the sleep step
    // it otherwise lacks.
    const Case cases[] = {
        {43, 0, {}, 1, 0, 0, 1, 1},
        {43, 1u << 16, {}, 0, 1, 0, 1, 1},
        {25, 0, {}, 0, 0, 1, 1, 1},
        {25, 0, [](sim::DeviceConfig& d) { d.Registers.push_back({0xF3, 1, 1}); }, 0, 0, 0, 1, 1},
        {40, 0, {}, 0, 0, 0, 0, 1},
        {40, 1u << 17, {}, 0, 0, 0, 1, 1},
        {46, 1u << 18, {}, 1, 0, 0, 0, 1},
        {14, 0, {}, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, c.Setup, {{"HwOption", c.HwOption}, {"PowerDownPll", 1}});
        RunEarlySteps(a);
        EXPECT_EQ(a->PhyOcpMode, c.PhyOcpMode);
        EXPECT_EQ(a->PhySettleDelayFlag, c.SettleDelay);
        EXPECT_EQ(a->PciConfigViaChip, c.PciViaChip);
        EXPECT_EQ(a->SleepPcieStep, c.SleepPcie);
        EXPECT_EQ(a->PllPowerDownSupported, c.PllDown);
        // The key asks for PowerDownPll in each case, so the result equals the chip's support;
        // chip 14 has the request withdrawn.
        EXPECT_EQ(a->PowerDownPll, c.PllDown);
        FreeAdapter(a);
    }
}

TEST_F(ChipCaps2Test, HwOptimizeBit0TradesReceiveScalingForThresholds)
{
    // RxOptimizeThreshold is the one threshold set in the registry and keeps its 7, while the
    // other three receive their values from the option.
    PMP_ADAPTER a = Make(46, {}, {{"HwOptimize", 1}, {"*RSS", 1}, {"RxOptimizeThreshold", 7}});
    RunEarlySteps(a);
    EXPECT_EQ(a->RSS, 0);
    EXPECT_EQ(a->RxBusyThreshold, 16u);
    EXPECT_EQ(a->TxBusyThreshold, 16u);
    EXPECT_EQ(a->TxOptimizeThreshold, 100u);
    EXPECT_EQ(a->RxOptimizeThreshold, 7u);
}

}  // namespace
}  // namespace qxe::test
