// The chip database: a golden row of capability fields for representative chips of every
// generation (written from the capability tables), and the ordered steps that depend on the
// registry, variant markers, chip registers and the platform.
#include "chip_fixture.h"

namespace qxe::test {
namespace {

// Checks the capability fields that come out for a chip number, first as whole rows over many
// chips and then through tests of single decisions. This list is the one source of the row layout:
// it is expanded once to declare the members of CapRow and once to compare them with the adapter,
// so the two cannot drift apart. The rows of kGolden are plain numbers in the same order, so a
// field added or moved here needs the same change in each row. The later tests vary the registry,
// device registers, revision or board identity, run the capability steps and look at the resulting
// fields and registry writes.
#define CAP_FIELDS(X)                                                                      \
    X(WakeCrcSlotCount) X(WakePatternSlotCount) X(WakeFrameStyle) X(MagicPacketStyle)      \
    X(ExtMac17ABit3Capable) X(WakeCaptureStyle) X(LinkWakeStyle) X(SelectiveSuspendStyle)  \
    X(PowerFeature13Style) X(PowerFeature23Style) X(PowerFeature12Style) X(L1Style)        \
    X(ProtocolOffloadStyle) X(ShutdownPhyModeStyle) X(GppswStyle)                          \
    X(EeeCapable) X(EeePlusCapable) X(AdvancedEeeSubfeatureCapable) X(AdvancedEeeStyle)    \
    X(AdvancedEeeExtra) X(GreenEthernetSupported) X(GreenEthernetV2Supported)              \
    X(PhyResetOnAnRestart) X(AnRestartGuard) X(ExtMacWriteUnlock) X(MacAddressMirror)      \
    X(MacOcpSetMode) X(TxReverseFill) X(TxCfgBit7Src) X(NewSendPath) X(FePowerQuirk)       \
    X(NewChipInterruptMask) X(RxCfgExtraSelect) X(RxDescFormatSupported) X(HdsCapable)     \
    X(LateGenRxConfig) X(SaveCtrlReg18) X(EfuseType) X(PhyPatchEnabled) X(PhyPatchVersion) \
    X(EepromI2cPossible) X(EepromMacLayout2) X(PermAddrInExtMac) X(DashOcpMethod)          \
    X(DashType) X(IsGigabit) X(PhyOcpMode) X(PciConfigViaChip) X(ComboCfgFunction)         \
    X(ComboType) X(ComboPciConfigStyle) X(AspmControlEnabled) X(PllPowerDownSupported)     \
    X(MaxRssQueues) X(MsiSupported) X(ChipFamilyFlag) X(CsrF1Bit7Wanted)                   \
    X(OffloadUsesCsrD3Bit7) X(RegF2Bit3Capable) X(SleepMcuStep) X(SleepPllStep)            \
    X(TimerInterruptMask) X(SavedInterruptMask)

// Each member is uint32_t whatever the adapter's own type is, so one cast serves the whole
// comparison. Values are matched by position: a swapped pair of columns still compiles, and a row
// that is too short is silently filled up with zeros.
struct CapRow {
#define DECLARE(f) uint32_t f;
    CAP_FIELDS(DECLARE)
#undef DECLARE
};

// The row holds what the chip gives with no registry values and no device changes, since the
// golden test calls Make with the chip number alone.
struct GoldenCase {
    int Chip;
    CapRow Row;
};

// Column order as in CAP_FIELDS.
const GoldenCase kGolden[] = {
    {0, {0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 0, 1,  0, 1, 0, 0, 1, 0,  1, 0, 0, 0, 0, 0, 0,
         1, 0, 0, 0, 0, 0, 0, 0,  1, 1, 0, 0, 0, 0, 0, 0, 0x4000, 0x0115}},
    {6, {2, 6, 5, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
         1, 0, 0, 0, 0, 0, 0, 0,  1, 0, 0, 0, 0, 0, 0, 0, 0x4000, 0x0115}},
    {9, {0, 6, 2, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
         1, 0, 0, 0, 0, 0, 0, 0,  1, 0, 0, 0, 0, 0, 0, 0, 0x4000, 0x0195}},
    {13, {2, 6, 4, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 1, 0,  0, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0,  1, 0, 0, 0, 0, 0, 0, 0, 0x4000, 0x0195}},
    {24, {0, 8, 3, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 1, 1,  0, 1, 0, 0, 1, 1,  0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 1,  2, 1, 0, 0, 0, 0, 0, 0, 0x4000, 0x0115}},
    {30, {0, 8, 3, 1, 0, 0, 0, 0,  0, 0, 0, 0, 3, 1, 0,  1, 1, 1, 0, 0, 0, 0,
          0, 1, 0, 1, 0, 0, 0, 1, 0, 1,  0, 1, 0, 0, 1, 2,  1, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 1, 1,  4, 1, 1, 1, 1, 0, 0, 0, 0x4000, 0x0115}},
    {38, {0, 8, 3, 1, 0, 0, 0, 0,  0, 0, 0, 0, 1, 0, 0,  1, 0, 1, 0, 0, 0, 1,
          0, 0, 0, 1, 0, 1, 0, 1, 0, 1,  0, 1, 0, 0, 1, 2,  1, 87, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 0, 0, 1, 1,  4, 1, 1, 1, 1, 0, 0, 0, 0x4000, 0x0115}},
    {40, {0, 8, 6, 2, 0, 0, 0, 0,  0, 1, 0, 0, 2, 0, 0,  1, 1, 1, 0, 0, 0, 1,
          1, 0, 0, 0, 0, 0, 1, 1, 0, 1,  1, 2, 1, 0, 1, 3,  1, 85, 1, 1, 0, 0, 0,
          1, 0, 0, 0, 0, 0, 1, 1,  4, 1, 1, 0, 1, 0, 0, 0, 0x4000, 0x0115}},
    {46, {0, 16, 7, 2, 1, 2, 2, 1,  1, 2, 1, 4, 4, 0, 1,  1, 1, 1, 1, 1, 0, 1,
          0, 0, 0, 0, 2, 0, 1, 1, 0, 1,  2, 2, 1, 1, 1, 3,  1, 1, 1, 1, 1, 0, 0,
          1, 1, 0, 0, 0, 0, 1, 1,  4, 1, 1, 1, 1, 1, 1, 1, 0x4000, 0x0115}},
    {54, {0, 8, 3, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 1, 0, 1,  0, 1, 0, 0, 1, 1,  1, 0, 0, 0, 0, 1, 1,
          1, 0, 1, 0, 0, 0, 0, 1,  4, 1, 1, 0, 0, 0, 0, 0, 0x4000, 0x0115}},
    {57, {0, 32, 8, 2, 2, 2, 3, 1,  1, 2, 1, 4, 4, 0, 0,  1, 1, 1, 3, 0, 0, 1,
          0, 0, 0, 0, 0, 0, 1, 1, 0, 1,  2, 2, 1, 1, 1, 3,  1, 21, 0, 0, 1, 2, 2,
          1, 1, 1, 2, 0, 0, 1, 1,  4, 1, 1, 1, 1, 1, 1, 1, 0x4000, 0x0115}},
    {59, {0, 16, 7, 2, 1, 2, 2, 1,  2, 2, 2, 3, 4, 0, 1,  1, 1, 1, 2, 1, 0, 1,
          0, 0, 0, 0, 0, 0, 1, 1, 0, 1,  2, 2, 1, 1, 1, 3,  1, 18, 1, 1, 1, 0, 0,
          1, 1, 1, 3, 2, 2, 1, 1,  4, 1, 1, 1, 1, 1, 1, 1, 0x4000, 0x0115}},
    {62, {0, 32, 9, 2, 2, 2, 4, 2,  1, 2, 1, 6, 4, 0, 2,  1, 1, 1, 4, 1, 0, 1,
          0, 0, 0, 0, 1, 0, 1, 1, 0, 1,  2, 2, 0, 1, 1, 3,  1, 24, 1, 1, 1, 0, 0,
          1, 1, 0, 0, 0, 0, 1, 1,  4, 1, 1, 1, 1, 1, 0, 1, 0x4000, 0x0115}},
};

// Adds nothing to ChipTest but its own suite name. Each test gets a fresh fixture object, and a
// test that needs several adapters frees one before it makes the next.
class ChipCapsTest : public ChipTest {};

TEST_F(ChipCapsTest, GoldenRowsPerGeneration)
{
    for (const GoldenCase& g : kGolden) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << g.Chip);
        PMP_ADAPTER a = Make(g.Chip);
        RunCapabilities(a);
// The field name is pasted in twice, once for the adapter and once for the expected row, and
// printed on failure, because a bare pair of numbers would not tell which of the columns differs.
// The semicolon belongs to the macro, as CAP_FIELDS puts nothing between its entries.
#define CHECK(f) EXPECT_EQ(static_cast<uint32_t>(a->f), g.Row.f) << #f;
        CAP_FIELDS(CHECK)
#undef CHECK
        FreeAdapter(a);
    }
}

// The edge cases of the capability tables that hang on one chip.
TEST_F(ChipCapsTest, Chip59WakeAndPowerStyles)
{
    // Besides repeating some golden columns by name, this looks at values outside CAP_FIELDS, such
    // as the slot total, the frame dump size and the wake engine switch. The total equals the 16
    // pattern slots, as this chip has no CRC slots in its golden row.
    PMP_ADAPTER a = Make(59);
    RunCapabilities(a);
    EXPECT_EQ(a->WakePatternSlotCount, 16u);
    EXPECT_EQ(a->WakeSlotTotal, 16u);
    EXPECT_EQ(a->WakeFrameDumpSize, 256u);
    EXPECT_EQ(a->WakeFrameStyle, 7);
    EXPECT_EQ(a->MagicPacketStyle, 2);
    EXPECT_EQ(a->PowerFeature13Style, 2);
    EXPECT_EQ(a->PowerFeature12Style, 2);
    EXPECT_EQ(a->L1Style, 3);
    EXPECT_EQ(a->PhyPatchVersion, 18);
    EXPECT_EQ(a->WakeCaptureSupported, 1);
    EXPECT_EQ(a->WakeEngineEnabled, 1);
}

TEST_F(ChipCapsTest, UnknownChipIsGigabitOnlyWithTheListedDeviceIds)
{
    // The device ID is the only thing that varies, so it alone decides on gigabit for chip number
    // 0. The two IDs that end in 0 are the counterexamples: 0xC5A8 gives IsGigabit 0, and the
    // AutoDisableGigabit request of 1 drops to 0 with it.
    const std::pair<uint16_t, uint8_t> cases[] = {
        {0xC5A2, 1}, {0xC5A6, 1}, {0xC5A3, 1}, {0xC5A1, 1}, {0xC5A8, 0}, {0xC5B6, 0},
    };
    for (auto [device, gigabit] : cases) {
        SCOPED_TRACE(device);
        // The name is bound again inside the capture because a structured binding cannot be
        // captured directly before C++20.
        PMP_ADAPTER a = Make(0, [device = device](sim::DeviceConfig& c) { c.DeviceId = device; },
                             {{"AutoDisableGigabit", 1}});
        RunCapabilities(a);
        EXPECT_EQ(a->IsGigabit, gigabit);
        // Without gigabit the automatic gigabit switch-off has nothing to do.
        EXPECT_EQ(a->AutoDisableGigabit, gigabit ? 1 : 0);
        // These three do not depend on the device ID: an unknown chip has the PHY patch machinery
        // and the saved register with or without gigabit, and no wake frame style.
        EXPECT_EQ(a->PhyPatchEnabled, 1);
        EXPECT_EQ(a->SaveCtrlReg18, 1);
        EXPECT_EQ(a->WakeFrameStyle, 0);
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, ReceiveQueuesAndDescriptors)
{
    struct Case {
        int Chip;
        uint32_t Rss, NumRss, ReceiveBuffers;
        uint32_t WantNumRss, WantQueues, WantRfd, WantFormat, WantSize;
        int Builds;     // 0 every build, 1 NDIS 6.30 and later, -1 before NDIS 6.30
    };
    // NumRfd is the buffer count divided by the queues in use, with a floor of 18 per queue where
    // several queues run. 64 buffers on 2 queues give 32 and 512 on 4 give 128, while 64 on 4
    // would be 16 and becomes 18. With RSS off there is one queue, which takes all 64, and chip 46
    // falls back from the 32-byte descriptor to the 16-byte one.
    const Case cases[] = {
        {46, 1, 1, 64, 1, 2, 32, 2, 32, 1},     // one queue asked: still two
        {46, 1, 4, 20, 4, 4, 18, 2, 32, 1},     // 20 / 4 is raised to 18
        {20, 1, 4, 64, 2, 2, 32, 1, 16, 1},     // two-queue chip; the 16-byte format only
        // No "*NumRssQueues" before NDIS 6.30: the chip's own count is used.
        {46, 1, 1, 64, 4, 4, 18, 2, 32, -1},
        {20, 1, 1, 64, 2, 2, 32, 1, 16, -1},
        {46, 1, 4, 512, 4, 4, 128, 2, 32, 0},
        {46, 0, 4, 64, 1, 1, 64, 1, 16, 0},
        {13, 1, 4, 64, 1, 1, 64, 1, 16, 0},     // one-queue chip: RSS is switched off
    };
    for (const Case& c : cases) {
        // A case marked 1 is skipped on builds below NDIS 6.30 and one marked -1 on builds from
        // 6.30 on, because the same registry values lead to different queue counts there.
        if (c.Builds != 0 && (c.Builds > 0) != NdisAtLeast(0x630)) continue;
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip << " queues " << c.NumRss);
        PMP_ADAPTER a = Make(c.Chip, {}, {{"*RSS", c.Rss}, {"*NumRssQueues", c.NumRss},
                                         {"*ReceiveBuffers", c.ReceiveBuffers}});
        RunCapabilities(a);
        EXPECT_EQ(a->NumRssQueues, c.WantNumRss);
        EXPECT_EQ(a->RssQueueCount, c.WantQueues);
        EXPECT_EQ(a->NumRfd, c.WantRfd);
        EXPECT_EQ(a->RxDescFormat, c.WantFormat);
        EXPECT_EQ(a->RxDescSize, c.WantSize);
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, InterruptMaskDefaults)
{
    struct Case {
        int Chip;
        uint32_t HwOptimize;
        uint16_t Timer, Saved, Queue0, Queue1;
    };
    // Chip 10 runs with HwOptimize 0x20 and has bit 2 on top of chip 7's timer mask, 0x4044
    // against 0x4040. Queue masks are separate: chips 47 and 20 have one for queue 0 alone, though
    // chip 20 can run two queues, and chip 46 has 3 for the further queues too.
    const Case cases[] = {
        {7, 0, 0x4040, 0x01D5, 0, 0},
        {10, 0x20, 0x4044, 0x01D5, 0, 0},
        {47, 0, 0x4000, 0x0195, 3, 0},
        {20, 0, 0x4000, 0x0115, 3, 0},
        {46, 0, 0x4000, 0x0115, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, {}, {{"HwOptimize", c.HwOptimize}});
        RunCapabilities(a);
        EXPECT_EQ(a->TimerInterruptMask, c.Timer);
        EXPECT_EQ(a->SavedInterruptMask, c.Saved);
        EXPECT_EQ(a->SavedQueueInterruptMask[0], c.Queue0);
        EXPECT_EQ(a->SavedQueueInterruptMask[1], c.Queue1);
        // Queue 2 is expected to match queue 1, so the further queues are filled alike and not
        // just the second one.
        EXPECT_EQ(a->SavedQueueInterruptMask[2], c.Queue1);
        FreeAdapter(a);
    }
}

// Management firmware: active by the firmware's own status word, and its effects.
TEST_F(ChipCapsTest, ManagementFirmwareDecision)
{
    struct Case {
        int Chip;
        uint32_t Address;
        uint32_t Value;
        uint8_t Enabled;
        uint16_t MaskBits;
        // Last and with a default, so that the rows without a stuck door can leave it out. Zero
        // could not serve as "none", since it may be the number of a real door.
        int StuckDoor = -1;              // a door that never completes its reads
    };
    // The mask bits depend on the firmware type and are added to the normal masks. Type 1 turns
    // 0x4000 into 0xE800 and 0x0115 into 0xA915; type 2 gives 0xD000 and 0x9115. The stuck-door
    // rows hold values that count as running when they can be read. All ones would pass both
    // tests, as bit 0 is set and 0xFFFF is above 0x8000, so a failed read has to be told apart
    // first.
    const Case cases[] = {
        {57, 0x128, 0x01, 1, 0x9000},    // type 2: bit 0 of byte 0x128
        {57, 0x128, 0x02, 0, 0},
        {51, 0x10, 0x8000, 1, 0xA800},   // type 1: word 0x10 at least 0x8000
        {53, 0x10, 0x7FFF, 0, 0},
        {54, 0xB8, 0x8001, 1, 0xA800},   // ChipType 54 keeps it at 0xB8
        {54, 0x10, 0x8001, 0, 0},
        // A failed read gives all ones: that is no running firmware.
        {57, 0x128, 0x01, 0, 0, static_cast<int>(sim::Door::ExtMac)},
        {51, 0x10, 0x8000, 0, 0, static_cast<int>(sim::Door::DashOcp)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip << " @0x" << std::hex
                                          << c.Address << " stuck door " << c.StuckDoor);
        PMP_ADAPTER a = Make(c.Chip);
        Space(sim::Space::DashOcp).Set(c.Address, c.Value);
        RunEarlySteps(a);
        // The door is jammed only after the early steps, so they run on a working device and just
        // the reads of the capability steps fail. This is why the two functions are called by hand
        // below.
        if (c.StuckDoor >= 0) Dev().SetDoorNeverCompletes(static_cast<sim::Door>(c.StuckDoor), true);
        Run([&] {
            // The queue capability is set before the hardware capabilities, and both run inside
            // one Run call.
            NICSetRssQueueCapability(a);
            NICSetHwCapabilities(a);
        });
        EXPECT_EQ(a->DashEnabled, c.Enabled);
        EXPECT_EQ(a->TimerInterruptMask, 0x4000 | c.MaskBits);
        EXPECT_EQ(a->SavedInterruptMask, 0x0115 | c.MaskBits);
        // Running firmware switches both workarounds off. Without it, chips 51 to 53 need
        // RxRecoveryQuirk; the stuck-door row of chip 51 lands here as well, because an unreadable
        // status counts as not running. For chips 54 and 57 nothing is claimed in that state.
        if (c.Enabled) {
            EXPECT_EQ(a->RxRecoveryQuirk, 0);
            EXPECT_EQ(a->HwAccessSerialize, 0);
        } else if (c.Chip >= 51 && c.Chip <= 53) {
            EXPECT_EQ(a->RxRecoveryQuirk, 1);
        }
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, AsfRegistersOnTheOlderFirmwareChips)
{
    // Chip 38 runs with its own register values and is the contrast to chip 48 below: it has the
    // ASF registers, but its out-of-band channel does not have to be ready.
    PMP_ADAPTER a = Make(38);
    RunCapabilities(a);
    EXPECT_EQ(a->AsfRegsPresent, 1);
    EXPECT_EQ(a->AsfUsesCtrlRegD0, 1);
    EXPECT_EQ(a->OobRequireReady, 0);
    FreeAdapter(a);

    // A variant without the registers (CtrlRegF1 bit 0) gets none.
    a = Make(37, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF1, 1, 0x01}); });
    RunCapabilities(a);
    EXPECT_EQ(a->AsfRegsPresent, 0);
    EXPECT_EQ(a->IsGigabit, 0);
    EXPECT_EQ(a->GreenEthernetV2Supported, 0);
    FreeAdapter(a);

    // ChipConfigReg2 bit 6 opens the out-of-band channel.
    a = Make(48, [](sim::DeviceConfig& c) { c.Registers.push_back({0x53, 1, 0x40}); });
    RunCapabilities(a);
    EXPECT_EQ(a->OobChannelReady, 1);
    EXPECT_EQ(a->OobRequireReady, 1);
    EXPECT_EQ(a->OobKeepsLinkSpeed, 1);
    FreeAdapter(a);
}

TEST_F(ChipCapsTest, EnergyEfficientAndGreenEthernetDecisions)
{
    struct Case {
        int Chip;
        std::vector<std::pair<std::string, uint32_t>> Registry;
        uint8_t EfBits;
        uint8_t Eee, EeePlus, EeePlusBlocked, ShutdownEeeOff, Green, GreenV2;
    };
    // In the third row a forced speed switches EEE off but leaves ShutdownEeeOff at 1, whereas the
    // CtrlRegEF bit in the second row clears both. EEEPlus comes out as 1 on chips 28 and 44
    // without a key, so it is on by default where the chip can do it; chip 38 cannot and drops the
    // request. Chip 15 takes the older green Ethernet, 44 the newer one, and 22 neither.
    const Case cases[] = {
        {28, {{"EEE", 1}}, 0x00, 1, 1, 1, 1, 0, 0},
        {28, {{"EEE", 1}}, 0x01, 0, 1, 1, 0, 0, 0},      // CtrlRegEF bit 0 forbids EEE
        {28, {{"EEE", 1}, {"ForceMode", 1}, {"*SpeedDuplex", 4}}, 0x00, 0, 1, 1, 1, 0, 0},
        {41, {{"EEE", 1}, {"EEEPlus", 1}}, 0x00, 1, 1, 0, 0, 0, 0},
        {38, {{"EEE", 1}, {"EEEPlus", 1}}, 0x00, 1, 0, 0, 0, 0, 0},
        {15, {{"EEE", 1}, {"EnableGreenEthernet", 1}}, 0x00, 0, 0, 0, 0, 1, 0},
        {22, {{"EnableGreenEthernet", 1}}, 0x00, 0, 0, 0, 0, 0, 0},
        {44, {{"EnableGreenEthernet", 1}}, 0x00, 0, 1, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            d.Registers.push_back({0xEF, 1, c.EfBits});
        }, c.Registry);
        RunCapabilities(a);
        EXPECT_EQ(a->EEE, c.Eee);
        EXPECT_EQ(a->EEEPlus, c.EeePlus);
        EXPECT_EQ(a->EeePlusBlocked, c.EeePlusBlocked);
        EXPECT_EQ(a->ShutdownEeeOff, c.ShutdownEeeOff);
        EXPECT_EQ(a->GreenEthernetOn, c.Green);
        EXPECT_EQ(a->GreenEthernetV2On, c.GreenV2);
        EXPECT_EQ(a->AdvancedEeeSubfeature, 0);
        FreeAdapter(a);
    }

    // EXT_MAC byte 0xE6 = 0x10 marks the variants of ChipType 45-46 without the newer PHY's
    // green Ethernet: the keyword is withdrawn. Any other value keeps it, and the keyword turns
    // it on.
    struct Marker {
        int Chip;
        uint8_t E6;
        uint8_t GreenV2;
    };
    // 0x11 also has bit 4 set and still keeps the feature, so the whole byte must equal 0x10 and a
    // test of that bit alone would be wrong.
    const Marker markers[] = {{45, 0x10, 0}, {46, 0x10, 0}, {45, 0x00, 1}, {46, 0x11, 1}};
    for (const Marker& m : markers) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << m.Chip << " E6 " << int(m.E6));
        PMP_ADAPTER a = Make(m.Chip, {}, {{"EnableGreenEthernet", 1}});
        // The byte has to be in place before RunCapabilities, which takes its decision from it,
        // and after Make, which sets up the device.
        SetSpaceByte(sim::Space::ExtMac, 0xE6, m.E6);
        RunCapabilities(a);
        EXPECT_EQ(a->GreenEthernetV2Supported, m.GreenV2);
        EXPECT_EQ(a->GreenEthernetV2On, m.GreenV2);
        // The registry keyword itself is cleared along with the capability, so code that reads
        // only the keyword sees the same answer. The older kind stays off even where the newer one
        // is withdrawn; it is no fallback.
        EXPECT_EQ(a->EnableGreenEthernet, m.GreenV2);
        EXPECT_EQ(a->GreenEthernetOn, 0);
        FreeAdapter(a);
    }

    // ChipType 61 with the no-gigabit variant marker: no green Ethernet of either kind.
    PMP_ADAPTER a = Make(61, {}, {{"EnableGreenEthernet", 1}});
    SetSpaceByte(sim::Space::ExtMac, 0xE6, 0x10);
    RunCapabilities(a);
    EXPECT_EQ(a->GreenEthernetV2On, 0);
    EXPECT_EQ(a->GreenEthernetOn, 0);
    EXPECT_EQ(a->EnableGreenEthernet, 0);
    EXPECT_EQ(a->IsGigabit, 0);
}

TEST_F(ChipCapsTest, RegistryChoicesTheChipCannotHonourAreWithdrawn)
{
    // ChipType 18 has no delayed transmit kick.
    PMP_ADAPTER a = Make(18, {}, {{"UseDelayTxPolling", 1}});
    RunCapabilities(a);
    EXPECT_EQ(a->UseDelayTxPolling, 0);
    FreeAdapter(a);

    // All of these are asked for at once, and the chip's row in kGolden shows what can survive:
    // its selective suspend and link wake styles are 0, so those requests go, while header-data
    // split and protocol offload are available and stay.
    a = Make(40, {}, {{"UseDelayTxPolling", 1}, {"*SelectiveSuspend", 1}, {"WakeOnLinkChg", 1},
                      {"AIPSMode", 1}, {"GigaLite", 1}, {"*PMARPOffload", 1},
                      {"*HeaderDataSplit", 1}});
    RunCapabilities(a);
    EXPECT_EQ(a->UseDelayTxPolling, 1);
    EXPECT_EQ(a->DelayTxPollingDivider, 4);
    EXPECT_EQ(a->SelectiveSuspend, 0);
    EXPECT_EQ(a->WakeOnLinkChg, 0);
    EXPECT_EQ(a->AIPSMode, 0);
    EXPECT_EQ(a->GigaLite, 0);
    // These two are compared only on builds from NDIS 6.20 on.
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(a->PMARPOffload, 1);
        EXPECT_EQ(a->HeaderDataSplit, 1);
    }
    // Nothing in the registry asks for these four receive filter settings; chip 40 gets them from
    // the capability steps.
    EXPECT_EQ(a->ForceAcceptAllPhys, 1);
    EXPECT_EQ(a->ForceAllMulticast, 1);
    EXPECT_EQ(a->SwUnicastFilter, 1);
    EXPECT_EQ(a->SwBroadcastFilter, 1);
    FreeAdapter(a);

    // The counterpart to chip 40: the protocol offload style and header-data split columns are 0
    // in this chip's golden row, so all three requests are withdrawn, but EnableEDT is kept.
    a = Make(24, {}, {{"*PMARPOffload", 1}, {"*PMNSOffload", 1}, {"*HeaderDataSplit", 1},
                      {"EnableEDT", 1}});
    RunCapabilities(a);
    EXPECT_EQ(a->PMARPOffload, 0);
    EXPECT_EQ(a->PMNSOffload, 0);
    EXPECT_EQ(a->HeaderDataSplit, 0);
    EXPECT_EQ(a->EnableEDT, 1);
    FreeAdapter(a);

    a = Make(61, {}, {{"*SelectiveSuspend", 1}, {"GigaLite", 1}, {"AIPSMode", 1}});
    RunCapabilities(a);
    // The selective suspend request shows up as OcpD400FeatureEnabled, and it is judged only on
    // builds from NDIS 6.30 on. GigaLite is checked on every build.
    if (NdisAtLeast(0x630)) {
        EXPECT_EQ(a->OcpD400FeatureEnabled, 1);
        EXPECT_EQ(a->AIPSMode, 1);
    }
    EXPECT_EQ(a->GigaLiteActive, 1);
    // HwOptionV2 was not given in the registry, so bit 13 has been set by the capability steps and
    // not by the user.
    EXPECT_NE(a->HwOptionV2 & (1u << 13), 0u);
}

TEST_F(ChipCapsTest, RiacpBoardsForceInterruptModeration)
{
    // Each pair is subsystem vendor and subsystem ID. Moderation is turned on and the limit of 200
    // also reaches the per-entry copies, although the registry asks for neither.
    const std::pair<uint16_t, uint16_t> boards[] = {{0x1179, 0xFF30}, {0x1854, 0x0827},
                                                    {0x17AA, 0x3926}};
    for (const auto& board : boards) {
        PMP_ADAPTER a = Make(40, [=](sim::DeviceConfig& c) {
            c.SubVendorId = board.first;
            c.SubSystemId = board.second;
        });
        RunCapabilities(a);
        EXPECT_EQ(a->RIACP, 1);
        EXPECT_EQ(a->InterruptModeration, 1);
        EXPECT_EQ(a->SwIML, 200u);
        EXPECT_EQ(a->SwIMLCopy[0], 200u);
        EXPECT_EQ(a->SwIMLCopy[1], 200u);
        FreeAdapter(a);
    }
    // The vendor half of the first pair alone is not enough: RIACP stays 0 and the registry's 900
    // is left as it is, where a full match would give 200.
    PMP_ADAPTER a = Make(40, [](sim::DeviceConfig& c) { c.SubVendorId = 0x1179; },
                         {{"SwIML", 900}});
    RunCapabilities(a);
    EXPECT_EQ(a->RIACP, 0);
    EXPECT_EQ(a->SwIML, 900u);
}

// The PC-maker offload table and the "QnHwCapability" value the maker's utilities read.
TEST_F(ChipCapsTest, PcMakerOffloadsAndPublishedCapability)
{
    struct Case {
        int Chip;
        uint8_t Revision;
        uint8_t E6;
        uint8_t KeepAlive, Zlk, Teredo;
        int Published;  // -1: nothing written
    };
    // The published value is a sum of flags: 2 for keep-alive, 4 for Teredo and 8 for Zlk,
    // whatever the style number is. Chip 59 at revision 18 has Zlk style 5 and Teredo style 4,
    // which gives 8 + 4 = 12. Byte 0xE6 chooses between keep-alive and Zlk on chips 42 and 43, and
    // the revision decides whether either is offered: 42 needs more than revision 10.
    const Case cases[] = {
        {42, 11, 1, 1, 0, 0, 2},
        {42, 11, 0, 0, 1, 0, 8},
        {42, 10, 1, 0, 0, 0, -1},
        {43, 17, 1, 3, 0, 0, 2},
        {43, 17, 0, 0, 3, 0, 8},
        {43, 5, 1, 0, 0, 3, 4},
        {46, 1, 0, 0, 0, 4, 4},
        {57, 1, 0, 0, 0, 4, -1},
        {58, 15, 1, 2, 0, 0, 2},
        {58, 15, 0, 0, 0, 0, 0},
        {59, 20, 1, 4, 0, 0, 2},
        {59, 18, 0, 0, 5, 4, 12},
        {61, 1, 0, 0, 4, 5, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip << " rev " << int(c.Revision)
                                          << " E6 " << int(c.E6));
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) { d.RevisionId = c.Revision; });
        SetSpaceByte(sim::Space::ExtMac, 0xE6, c.E6);
        RunCapabilities(a);
        EXPECT_EQ(a->KeepAliveOffloadStyle, c.KeepAlive);
        EXPECT_EQ(a->ZlkOffloadStyle, c.Zlk);
        EXPECT_EQ(a->TeredoRsOffloadStyle, c.Teredo);
        auto writes = Writes("QnHwCapability");
        // Writing nothing and writing 0 are different results. Chip 58 with byte 0xE6 at 0
        // publishes 0, while chip 57 publishes nothing even though it has a Teredo style.
        if (c.Published < 0) {
            EXPECT_TRUE(writes.empty());
        } else {
            // ASSERT and not EXPECT, because the next line indexes the first write and must not
            // run on an empty list.
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].Value.AsDword(), static_cast<uint32_t>(c.Published));
        }
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, KeepAliveChipChecksThePlatformOnce)
{
    // Revision 11 with byte 0xE6 at 1 is the combination that gives chip 42 keep-alive offload in
    // the table of the previous test.
    PMP_ADAPTER a = Make(42, [](sim::DeviceConfig& d) { d.RevisionId = 11; });
    SetSpaceByte(sim::Space::ExtMac, 0xE6, 1);
    RunCapabilities(a);
    if (NdisAtLeast(0x620)) {
        ASSERT_EQ(Writes("ZaonPlatformChecked").size(), 1u);
        // The mark is written as text, although the second half of this test supplies it as a
        // number.
        EXPECT_EQ(Writes("ZaonPlatformChecked")[0].Value.AsString(), "1");
        EXPECT_EQ(a->ZaonPlatformChecked, 1);
    } else {
        EXPECT_TRUE(Writes("ZaonPlatformChecked").empty());
    }
    FreeAdapter(a);

    // Already checked on an earlier start: no second check.
    a = Make(42, [](sim::DeviceConfig& d) { d.RevisionId = 11; }, {{"ZaonPlatformChecked", 1}});
    SetSpaceByte(sim::Space::ExtMac, 0xE6, 1);
    RunCapabilities(a);
    EXPECT_TRUE(Writes("ZaonPlatformChecked").empty());
}

TEST_F(ChipCapsTest, BrandedBoardIsTheUdpChecksumCopyBoard)
{
    // Chip, revision and byte 0xE6 must all fit together: 61 with 22 and 2, or 62 with 23 and 3.
    // Each failing row breaks the match: the third has the wrong byte, the fourth the wrong
    // revision and byte, the last the wrong chip.
    const std::tuple<int, uint8_t, uint8_t, uint8_t> cases[] = {
        {61, 22, 2, 1}, {62, 23, 3, 1}, {61, 22, 3, 0}, {62, 21, 2, 0}, {46, 22, 2, 0},
    };
    for (auto [chip, revision, e6, capable] : cases) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Make(chip, [revision = revision](sim::DeviceConfig& d) {
            d.RevisionId = revision;
        }, {{"QuenUdp", 1}, {"HwOptionV2", 1u << 19}});
        SetSpaceByte(sim::Space::ExtMac, 0xE6, e6);
        RunCapabilities(a);
        EXPECT_EQ(a->UdpChecksumCopyCapable, capable);
        EXPECT_EQ(a->UdpCopyEarlyComplete, capable);
        // The registry is the same in each case, so the copy board alone turns MacTimerLinkUp off;
        // on other boards it comes out as 1.
        EXPECT_EQ(a->MacTimerLinkUp, capable ? 0 : 1);
        FreeAdapter(a);
    }
}

// The low-power flag: HwOption bit 0 clears it and bit 1 sets it before anything else; without
// either it is set on 0, 33-46 and 51-62 and cleared again on a board without large send V2 or
// with the UDP checksum copy, which then gets the full-size transmit coalescing limit.
TEST_F(ChipCapsTest, LowPowerFlagByOptionChipAndBoard)
{
    struct Case {
        const char* Name;
        int Chip;
        uint8_t Revision, E6;
        uint32_t HwOption;
        bool NoLsoV2Board;
        uint8_t UdpCopy, LowPower;
        uint32_t Mtxcsz;
    };
    // The coalescing limit of 64000 needs both the copy board and a cleared flag. Setting the flag
    // with HwOption bit 1 on chip 62 leaves the limit at 0, and clearing it with bit 0 on chip 46,
    // which has no copy, gives none either. The last row shows that bit 1 also wins over the board
    // without large send V2.
    const Case cases[] = {
        {"61, UDP copy (revision 22, byte 2)", 61, 22, 2, 0, false, 1, 0, 64000},
        {"62, UDP copy (revision 23, byte 3)", 62, 23, 3, 0, false, 1, 0, 64000},
        {"61 without the copy", 61, 22, 3, 0, false, 0, 1, 0},
        {"62, UDP copy, HwOption bit 1: set, no coalescing limit", 62, 23, 3, 0x2, false, 1, 1, 0},
        {"62, UDP copy, HwOption bit 0", 62, 23, 3, 0x1, false, 1, 0, 64000},
        {"46, HwOption bit 0", 46, 0, 0, 0x1, false, 0, 0, 0},
        {"46, HwOption bits 0 and 1: bit 0 first", 46, 0, 0, 0x3, false, 0, 0, 0},
        {"32, HwOption bit 1", 32, 0, 0, 0x2, false, 0, 1, 0},
        {"46 on the board without large send V2", 46, 0, 0, 0, true, 0, 0, 0},
        {"46, HwOption bit 1 on that board", 46, 0, 0, 0x2, true, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            // Zero stands for "keep the revision that the simulated chip has", so it must not be
            // written to the device.
            if (c.Revision != 0) d.RevisionId = c.Revision;
            if (c.NoLsoV2Board) {
                d.SubVendorId = 0x1043;
                d.SubSystemId = 0x849B;
            }
        }, {{"HwOption", c.HwOption}});
        SetSpaceByte(sim::Space::ExtMac, 0xE6, c.E6);
        RunCapabilities(a);
        RunLimits(a);
        // The board is recognised even where HwOption overrides its effect on the flag, so the
        // quirk is compared separately from LowPowerFlag.
        EXPECT_EQ(a->BoardQuirkNoLsoV2, c.NoLsoV2Board ? 1 : 0);
        EXPECT_EQ(a->UdpChecksumCopyCapable, c.UdpCopy);
        EXPECT_EQ(a->LowPowerFlag, c.LowPower);
        EXPECT_EQ(a->MTXCSZ, c.Mtxcsz);
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, PowerDownPllIsWithdrawnOnThreeChips)
{
    // Chip 27 is the control: it gets the same registry request, keeps it and causes no write.
    for (int chip : {26, 51, 52, 27}) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Make(chip, {}, {{"PowerDownPll", 1}});
        RunCapabilities(a);
        const bool withdrawn = chip != 27;
        EXPECT_EQ(a->PowerDownPll, withdrawn ? 0 : 1);
        auto writes = Writes("PowerDownPll");
        // Clearing the field is not enough: the withdrawal is also written back under the
        // keyword's name, as the text "0" and exactly once.
        ASSERT_EQ(writes.size(), withdrawn ? 1u : 0u);
        if (withdrawn) EXPECT_EQ(writes[0].Value.AsString(), "0");
        FreeAdapter(a);
    }
}

// LTR and OBFF as the platform left them in configuration byte 0x99, and their publication.
TEST_F(ChipCapsTest, LtrObffState)
{
    struct Case {
        int Chip;
        uint8_t Byte99;
        int Registry;      // "LTROBFF" in the key, -1 none
        uint8_t Ltr, Obff, L1PowerSave, Present;
    };
    // Bit 2 of the byte reports LTR, and the bits in 0x60 report OBFF. 0x64 on chip 45 gives both,
    // while 0x60 on 46 gives neither, since that chip has L1 style 4. Chip 59 has LTR but no L1
    // power saving, so one does not follow from the other.
    const Case cases[] = {
        {43, 0x04, -1, 1, 0, 1, 1},
        {45, 0x64, -1, 1, 1, 1, 0},    // OBFF only with L1 style 1; 45 does not publish
        {46, 0x60, -1, 0, 0, 0, 0},
        {59, 0x04, -1, 1, 0, 0, 1},
        {43, 0x00, 0x04, 1, 0, 1, 1},  // the registry's byte is written to the chip first
        {40, 0x04, -1, 0, 0, 0, 0},    // no L1 style: nothing is read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        std::vector<std::pair<std::string, uint32_t>> registry;
        // For -1 the key is left out altogether, because a key holding 0 would be a value to write
        // to the chip.
        if (c.Registry >= 0) registry.push_back({"LTROBFF", uint32_t(c.Registry)});
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            d.ConfigSetup.push_back({0x99, 1, c.Byte99});
        }, registry);
        RunCapabilities(a);
        EXPECT_EQ(a->LtrCapable, c.Ltr);
        EXPECT_EQ(a->ObffCapable, c.Obff);
        EXPECT_EQ(a->L1PowerSaveCapable, c.L1PowerSave);
        EXPECT_EQ(a->L1PowerSaveActive, c.L1PowerSave);
        EXPECT_EQ(a->LtrObffPresent, c.Present);
        auto writes = Writes("LTROBFF");
        ASSERT_EQ(writes.size(), c.Present ? 1u : 0u);
        // What is published is the state kept on the adapter, so the two must agree whether the
        // byte came from the platform or from the registry.
        if (c.Present) EXPECT_EQ(writes[0].Value.AsDword(), uint32_t(a->LtrObffState));
        FreeAdapter(a);
    }
}

TEST_F(ChipCapsTest, PhyPatchDecision)
{
    struct Case {
        int Chip;
        uint32_t Bios;         // BiosSettingReg
        uint32_t Diskless;
        uint8_t Skip;
        uint32_t Tcr = 0;      // the version register, when not the chip's own
    };
    // The order of decisions is the platform firmware's bits first, then the revision and the
    // diskless boot. Bit 25 gives Skip 0 both on a diskless boot and with the unknown revision,
    // where the same inputs without it give 1. Chips 9 and 22 skip with nothing else set.
    const Case cases[] = {
        {46, 0, 0, 0},
        {46, 1u << 24, 0, 1},     // the platform firmware forbids the patch
        {46, 1u << 25, 1, 0},     // ... or forces it, even on a diskless boot
        {46, 0, 1, 1},            // diskless boot keeps the PHY as it is
        {9, 0, 0, 1},             // no patch machinery
        {22, 0, 0, 1},
        // The platform firmware's word comes before the revision: forced, an unknown revision
        // takes the patch; without it, not.
        {46, 1u << 25, 0, 0, 0x50B00000},
        {46, 0, 0, 1, 0x50B00000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip << " BiosSettingReg 0x" << std::hex << c.Bios
                                          << " TCR 0x" << c.Tcr);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) {
            d.Registers.push_back({0x8C, 4, c.Bios});
            if (c.Tcr != 0) d.Tcr = c.Tcr;
        }, {{"Diskless", c.Diskless}, {"DisklessOption", 1}});
        RunCapabilities(a);
        EXPECT_EQ(a->PhyPatchSkip, c.Skip);
        // Keeping the PHY as it is on a diskless boot also sets ShutdownPhyReconfig. The
        // forced-patch row is left out of this check.
        if (c.Diskless && c.Bios == 0) EXPECT_EQ(a->ShutdownPhyReconfig, 1);
        FreeAdapter(a);
    }
    // An unknown revision never takes the patch or the MAC microcontroller patch.
    PMP_ADAPTER a = Make(46, [](sim::DeviceConfig& d) { d.Tcr = 0x50B00000; });
    RunCapabilities(a);
    EXPECT_EQ(a->PhyPatchSkip, 1);
    EXPECT_EQ(a->SkipMacMcuPatch, 1);
}

TEST_F(ChipCapsTest, EepromKindAndPresence)
{
    // A three-wire part whose address width a receive-configuration strap gives.
    PMP_ADAPTER a = Make(20, [](sim::DeviceConfig& d) { d.Registers.push_back({0x44, 4, 0x40}); });
    RunCapabilities(a);
    EXPECT_EQ(a->EepromIsI2c, 0);
    EXPECT_EQ(a->EepromAddressWidth, 7);
    FreeAdapter(a);

    // The 3230 class tells presence by CtrlRegDF bit 0.
    a = Make(23, [](sim::DeviceConfig& d) { d.Registers.push_back({0xDF, 1, 0x00}); });
    RunCapabilities(a);
    EXPECT_EQ(a->EepromAddressWidth, 6);
    EXPECT_EQ(a->EepromPresent, 1);
    FreeAdapter(a);
    a = Make(23, [](sim::DeviceConfig& d) { d.Registers.push_back({0xDF, 1, 0x01}); });
    RunCapabilities(a);
    EXPECT_EQ(a->EepromPresent, 0);
    FreeAdapter(a);

    // A two-wire part when the chip can have one and its pin says so; a strap that says no
    // EEPROM is fitted withdraws it.
    a = Make(46, [](sim::DeviceConfig& d) { d.Registers.push_back({0xD2, 1, 0x04}); });
    RunCapabilities(a);
    EXPECT_EQ(a->EepromIsI2c, 1);
    FreeAdapter(a);
    a = Make(46, [](sim::DeviceConfig& d) { d.Registers.push_back({0xD2, 1, 0x04}); });
    // The pin register is the same as for the adapter before, so the strap is what changes the
    // result. It has to clear EepromI2cPossible as well as the kind, or the chip would still look
    // able to have a two-wire part.
    Space(sim::Space::MacOcp).Set(0xDC00, 0x0008);
    RunCapabilities(a);
    EXPECT_EQ(a->EepromAbsentStrap, 1);
    EXPECT_EQ(a->NoEeprom, 1);
    EXPECT_EQ(a->EepromI2cPossible, 0);
    EXPECT_EQ(a->EepromIsI2c, 0);
}

TEST_F(ChipCapsTest, FactoryTuningWordsOfTheNewestChips)
{
    PMP_ADAPTER a = Make(62);
    Space(sim::Space::MacOcp).Set(0xDD00, 0x1234);
    Space(sim::Space::PhyOcp).Set(0xC426, 4000);
    RunCapabilities(a);
    // A = 0x807D as written (bit 7 clear), B = 0x1234: fields 0, 9, 1, 12.
    EXPECT_EQ(a->PhyTuneValid, 1);
    // The four fields are packed as one hex digit each, highest first: 0, 9, 1 and 12 give 0x091C.
    EXPECT_EQ(a->PhyTuneValue, 0x091C);
    EXPECT_EQ(a->MacOcpD412Valid, 1);
    // 16000000 / 4000 is 4000 again, or 0xFA0, which fits the 12 bits that are kept.
    EXPECT_EQ(a->MacOcpD412Value, (16000000 / 4000) & 0xFFF);
    FreeAdapter(a);

    // A clock count whose low 14 bits are 0 gives no 0xD412 value.
    a = Make(62);
    // 0xC000 has just the two top bits set, so the count below them is 0 and would be the divisor.
    // The value is marked invalid instead of being computed.
    Space(sim::Space::PhyOcp).Set(0xC426, 0xC000);
    RunCapabilities(a);
    EXPECT_EQ(a->MacOcpD412Valid, 0);
}

}  // namespace
}  // namespace qxe::test
