// Chip identification: every family of version bits, the SUB catch-alls, the identity flags
// and the chip messages.
#include "chip_fixture.h"
#include "miniport/miniport.h"

namespace qxe::test {
namespace {

// Feeds chosen version-register values to a simulated device, runs NICIdentifyChip on it and
// compares the chip number, the flags and the traced messages with tables. WithTcr prepares an
// adapter without identifying it, which leaves each test a gap to seed chip memory, clear the
// recorders or make the device vanish. Identify then does the work under test, and ChipMessages
// filters the host's trace down to the identification texts. Those texts are expected only because
// the fixture switches on debug printing and the host trace first.
struct IdentCase {
    uint32_t Tcr;
    uint32_t Chip;
    bool Unknown;          // UnknownRevision
    const char* Message;   // chip message traced, or null for none
};

// Written from the version-bit table: MAIN (bits 23, 26-30) and SUB (bits 20-22).
const IdentCase kIdentCases[] = {
    {0x00800000, 2, false, "Gig Chip Type is QX5100V(M) \n"},
    {0x04700000, 3, false, "Gig Chip Type is QX5100V(N) \n"},
    {0x10000000, 4, false, "Gig Chip Type is QX5100VK \n"},
    {0x18000000, 5, false, "Gig Chip Type is QX5100VL \n"},
    {0x98300000, 6, false, "Gig Chip Type is QX5100VL \n"},
    {0x30000000, 7, false, "Gig Chip Type is QX5200K \n"},
    {0x38000000, 8, false, "Gig Chip Type is QX5200 REV E \n"},
    {0x38500000, 9, false, "Gig Chip Type is QX5200 REV F or REV G \n"},
    {0x30800000, 10, false, "Gig Chip Type is QX3100 \n"},
    {0x38F00000, 11, false, "Gig Chip Type is QX3100 REV E \n"},
    {0x34000000, 12, false, "Gig Chip Type is QX3210\n"},
    {0x34200000, 13, false, "Gig Chip Type is QX3210 REV C\n"},
    {0x34300000, 13, false, "Gig Chip Type is QX3210 REV C\n"},
    {0x34100000, 13, true, "Gig Chip Type is QX3210 REV C\n"},
    {0x34600000, 13, true, "Gig Chip Type is QX3210 REV C\n"},
    {0x3C100000, 14, false, "Gig Chip Type is QX5200L\n"},
    {0x3C200000, 15, false, "Gig Chip Type is QX5200L_REV_G\n"},
    {0x3C300000, 16, false, "Gig Chip Type is QX5200L_REV_K\n"},
    {0x3C400000, 17, false, "Gig Chip Type is QX5200L_REV_M\n"},
    {0x3C000000, 17, true, "Gig Chip Type is QX5200L_REV_M\n"},
    {0x3C700000, 17, true, "Gig Chip Type is QX5200L_REV_M\n"},
    {0x34800000, 18, false, "Gig Chip Type is QX3220N\n"},
    {0x24800000, 19, false, "Gig Chip Type is QX3220NW\n"},
    {0x34900000, 20, false, "Gig Chip Type is QX3220N\n"},
    {0x24900000, 20, false, "Gig Chip Type is QX3220NW\n"},
    {0x24A00000, 21, false, "Gig Chip Type is QX3220NW\n"},
    {0x34B00000, 22, false, nullptr},
    {0x34C00000, 22, false, "Gig Chip Type is QX3230NW\n"},
    {0x24C00000, 22, false, "Gig Chip Type is QX3230NW\n"},
    {0x34D00000, 23, false, "Gig Chip Type is QX3230N\n"},
    {0x24D00000, 23, false, "Gig Chip Type is QX3230NW\n"},
    {0x34E00000, 24, false, "Gig Chip Type is QX3230N\n"},
    {0x24E00000, 24, false, "Gig Chip Type is QX3230N\n"},
    {0x34F00000, 24, true, "Gig Chip Type is QX3230N\n"},
    {0x24F00000, 24, true, "Gig Chip Type is QX3230NW\n"},
    {0x24000000, 25, false, "Gig Chip Type is QX3410\n"},
    {0x40800000, 26, false, "Gig Chip Type is QX3250N\n"},
    {0x40900000, 27, false, "Gig Chip Type is QX3250N\n"},
    {0x40A00000, 28, false, "Gig Chip Type is QX3250N\n"},
    {0x40B00000, 29, false, "Gig Chip Type is QX3250N\n"},
    {0x40C00000, 30, false, "Gig Chip Type is QX3250N\n"},
    {0x40D00000, 30, true, "Gig Chip Type is QX3250N\n"},
    {0x44800000, 31, false, "Gig Chip Type is QX3260N\n"},
    {0x44900000, 32, false, "Gig Chip Type is QX3260N\n"},
    {0x44A00000, 32, true, "Gig Chip Type is QX3260N\n"},
    {0x28000000, 33, false, "Gig Chip Type is QX5200M\n"},
    {0x28100000, 34, false, "Gig Chip Type is QX5200M\n"},
    {0x28200000, 35, false, "Gig Chip Type is QX5200M\n"},
    {0x28300000, 35, false, "Gig Chip Type is QX5200M\n"},
    {0x28400000, 35, true, "Gig Chip Type is QX5200M\n"},
    {0x2C000000, 36, false, "Gig Chip Type is QX5200N\n"},
    {0x2C100000, 37, false, "Gig Chip Type is QX5200N\n"},
    {0x2C200000, 38, false, "Gig Chip Type is QX5200N\n"},
    {0x2C300000, 38, true, "Gig Chip Type is QX5200N\n"},
    {0x2C800000, 39, false, "Gig Chip Type is QX5200R\n"},
    {0x2C900000, 40, false, "Gig Chip Type is QX5200R\n"},
    {0x2CA00000, 40, true, "Gig Chip Type is QX5200R\n"},
    {0x48000000, 41, false, "Gig Chip Type is QX5200RK\n"},
    {0x48100000, 42, false, "Gig Chip Type is QX5200RK\n"},
    {0x48700000, 42, true, "Gig Chip Type is QX5200RK\n"},
    {0x4C000000, 43, false, "Gig Chip Type is QX5200RK\n"},
    {0x4C100000, 44, false, "Gig Chip Type is QX5200RK\n"},
    {0x50800000, 45, false, "Gig Chip Type is QX5200RK\n"},
    {0x50900000, 46, false, "Gig Chip Type is QX5200RK\n"},
    {0x50B00000, 46, true, "Gig Chip Type is QX5200RK\n"},
    {0x3C800000, 47, false, "Gig Chip Type is QX5200LQ\n"},
    {0x3C900000, 48, false, "Gig Chip Type is QX5200LQ\n"},
    {0x3CA00000, 49, false, "Gig Chip Type is QX5200LQ\n"},
    {0x3CB00000, 50, false, "Gig Chip Type is QX5200LQ\n"},
    {0x3CC00000, 50, true, "Gig Chip Type is QX5200LQ\n"},
    {0x28800000, 51, false, "Gig Chip Type is QX5200MQ\n"},
    {0x28900000, 52, false, "Gig Chip Type is QX5200MQ\n"},
    {0x28A00000, 53, false, "Gig Chip Type is QX5200MQ\n"},
    {0x28B00000, 54, false, "Gig Chip Type is QX5200MQ\n"},
    {0x28C00000, 54, true, "Gig Chip Type is QX5200MQ\n"},
    {0x50000000, 55, false, "Gig Chip Type is QX5200NQ\n"},
    {0x50100000, 56, false, "Gig Chip Type is QX5200NQ\n"},
    {0x50200000, 57, false, "Gig Chip Type is QX5200NQ\n"},
    {0x50300000, 57, true, "Gig Chip Type is QX5200NQ\n"},
    {0x48800000, 58, false, "Gig Chip Type is QX5410\n"},
    {0x48900000, 58, true, "Gig Chip Type is QX5410\n"},
    {0x5C800000, 59, false, "Gig Chip Type is QX5410K\n"},
    {0x44000000, 60, false, "Gig Chip Type is QX3420\n"},
    {0x44100000, 60, true, "Gig Chip Type is QX3420\n"},
    {0x54000000, 61, false, "Gig Chip Type is QX5200T\n"},
    {0x54100000, 62, false, "Gig Chip Type is QX5200T\n"},
    {0x54200000, 62, true, "Gig Chip Type is QX5200T\n"},
    // MAIN values of no family.
    {0x60000000, 0, true, "Chip Type Unknown\n"},
    {0x7C800000, 0, true, "Chip Type Unknown\n"},
    {0x0C000000, 0, true, "Chip Type Unknown\n"},
};

// Message checks depend on two switches, the driver's DrvOption and the host's trace; a test that
// resets the host sets both again before it identifies anything.
class ChipIdentTest : public ChipTest {
protected:
    void SetUp() override
    {
        ChipTest::SetUp();
        DrvOption = DRV_OPTION_DEBUG_PRINT;
        Host().EnableTrace(0xFF, 0xFFFFFFFF);
    }
    void TearDown() override
    {
        // Cleared so that the debug-print option does not carry over into tests that run later.
        DrvOption = 0;
        ChipTest::TearDown();
    }

    // Starts from personality 0 and replaces only the version register, so device ID, revision and
    // other registers keep that personality's values unless adjust changes them. The case's adjust
    // runs after the assignment and could therefore override Tcr as well. Capturing by reference
    // works because Make calls the lambda before it returns and does not keep it.
    PMP_ADAPTER WithTcr(uint32_t tcr, const Adjust& adjust = {},
                        const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        return Make(0, [&](sim::DeviceConfig& c) {
            c.Tcr = tcr;
            if (adjust) adjust(c);
        }, registry);
    }

    // Keeps the texts in trace order and drops the rest of the driver's output. The two texts
    // without the common prefix are matched whole, trailing newline and blanks included, so a
    // reworded message would be filtered out and show up as missing.
    std::vector<std::string> ChipMessages()
    {
        std::vector<std::string> out;
        for (const auto& text : Host().TraceTexts()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (text.rfind("Gig Chip Type", 0) == 0 || text == "Chip Type Unknown\n" ||
                text == "Adapter not support \n") {
                out.push_back(text);
            }
        }
        return out;
    }
};

TEST_F(ChipIdentTest, VersionBitsSelectChipTypeRevisionAndMessage)
{
    for (const IdentCase& c : kIdentCases) {
        SCOPED_TRACE(::testing::Message() << "TCR 0x" << std::hex << c.Tcr);
        // Each row gets a fresh host, so neither devices nor traces of the previous row can affect
        // it.
        ResetHost();
        DrvOption = DRV_OPTION_DEBUG_PRINT;
        Host().EnableTrace(0xFF, 0xFFFFFFFF);
        PMP_ADAPTER a = WithTcr(c.Tcr);
        // Cleared after the adapter is built, so that only what Identify itself traces is
        // compared.
        Host().ClearRecorders();
        // Success is required of the rows with no known family too: 0x60000000 ends as chip 0 with
        // UnknownRevision set, not as a failure.
        ASSERT_TRUE(Identify(a));
        EXPECT_EQ(a->ChipType, c.Chip);
        EXPECT_EQ(a->UnknownRevision, c.Unknown ? 1 : 0);
        // Every version but the PCI family is PCI Express, an unknown one included.
        EXPECT_EQ(a->IsPciExpress, (c.Chip >= 2 && c.Chip <= 6) ? 0 : 1);
        // The whole list is compared, so a row with a null message, such as 0x34B00000 for chip
        // 22, demands that no chip message appears at all, and the others demand exactly one.
        std::vector<std::string> expected;
        if (c.Message != nullptr) expected.push_back(c.Message);
        EXPECT_EQ(ChipMessages(), expected);
        FreeAdapter(a);
    }
}

// Chip 1 is recognized and recorded in ChipType, yet identification returns FALSE. It has its own
// test because the table loop above asserts success for each row.
TEST_F(ChipIdentTest, UnsupportedPartFailsAfterBothMessages)
{
    PMP_ADAPTER a = WithTcr(0x00000000);
    Host().ClearRecorders();
    EXPECT_FALSE(Identify(a));
    EXPECT_EQ(a->ChipType, 1u);
    EXPECT_EQ(ChipMessages(), (std::vector<std::string>{"Gig Chip Type is QX5100 MAC ONLY \n",
                                                        "Adapter not support \n"}));
}

TEST_F(ChipIdentTest, DeviceThatReadsAllOnesIsGoneNotNewest)
{
    // The version bits are those of chip 62, the highest number, so a result of 0 shows that the
    // configured value was not used once the device was gone.
    PMP_ADAPTER a = WithTcr(0x54100000);
    Dev().SetGone(true);
    // All ones masked to the MAIN bits is 0x7C800000, which the table above expects to succeed as
    // an unknown chip. A vanished device must instead fail and set DeviceGoneAtIdentify, so the
    // two cases have to be told apart before the family lookup decides.
    EXPECT_FALSE(Identify(a));
    EXPECT_EQ(a->ChipType, 0u);
    EXPECT_EQ(a->DeviceGoneAtIdentify, 1);
}

TEST_F(ChipIdentTest, HwOptionBit3LeavesTheChipUnknown)
{
    // 0x8 is bit 3. Without it the same version value identifies as chip 62; with it
    // identification still succeeds but takes the unknown-chip result.
    PMP_ADAPTER a = WithTcr(0x54100000, {}, {{"HwOption", 0x8}});
    ASSERT_TRUE(Identify(a));
    EXPECT_EQ(a->ChipType, 0u);
    EXPECT_EQ(a->UnknownRevision, 1);
    EXPECT_EQ(a->IsPciExpress, 1);
    EXPECT_EQ(a->HasF8Window, 0);
}

// Holds what ChipType alone cannot tell: two version values can give the same chip number and
// still need different flags, as 0x28200000 and 0x28300000 do for chip 35.
struct FlagCase {
    uint32_t Tcr;
    uint32_t Is3230Class;
    uint8_t HasF8Window;
    uint8_t SkipEepromIdQuirk;
    uint32_t ChipSubVariant;
    uint8_t SinglePhyMode;
};

TEST_F(ChipIdentTest, IdentityFlagsFollowFamilyAndSub)
{
    // Rows come in pairs where the SUB bits matter. 0x34B00000 and 0x34C00000 are both chip 22,
    // but only the second is of the 3230 class; 0x34200000 and 0x34300000 are both chip 13, but
    // only the second skips the EEPROM ID quirk.
    const FlagCase cases[] = {
        {0x34B00000, 0, 1, 0, 0, 0},  // 22 through SUB 0x300000: not of the 3230 class
        {0x34C00000, 1, 1, 0, 0, 0},  // 22 through SUB 0x400000
        {0x24D00000, 1, 1, 0, 0, 0},  // 23
        {0x34F00000, 1, 1, 0, 0, 0},  // 24
        {0x24000000, 1, 1, 0, 0, 0},  // 25
        {0x34800000, 0, 1, 0, 0, 0},  // 18: first family with the 0xF8 window
        {0x3C800000, 0, 0, 0, 0, 0},  // 47: the LQ family has none
        {0x28800000, 0, 1, 0, 0, 0},  // 51
        {0x38100000, 0, 0, 0, 0, 0},  // 9
        {0x34200000, 0, 0, 0, 0, 0},  // 13 via SUB 0x200000: keeps the EEPROM ID quirk
        {0x34300000, 0, 0, 1, 0, 0},  // 13 via SUB 0x300000
        {0x34500000, 0, 0, 1, 0, 0},  // 13 via an unknown SUB
        {0x28200000, 0, 1, 0, 0, 0},  // 35 via SUB 0x200000
        {0x28300000, 0, 1, 0, 1, 0},  // 35 via SUB 0x300000
        {0x28600000, 0, 1, 0, 1, 1},  // 35 via an unknown SUB: single-PHY mode forced
        {0x28100000, 0, 1, 0, 0, 0},  // 34
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TCR 0x" << std::hex << c.Tcr);
        // The host is not reset in this loop, so devices accumulate; the fixture's helpers address
        // the one added last.
        PMP_ADAPTER a = WithTcr(c.Tcr);
        ASSERT_TRUE(Identify(a));
        EXPECT_EQ(a->Is3230Class, c.Is3230Class);
        EXPECT_EQ(a->HasF8Window, c.HasF8Window);
        EXPECT_EQ(a->SkipEepromIdQuirk, c.SkipEepromIdQuirk);
        EXPECT_EQ(a->ChipSubVariant, c.ChipSubVariant);
        EXPECT_EQ(a->SinglePhyMode, c.SinglePhyMode);
        FreeAdapter(a);
    }
}

TEST_F(ChipIdentTest, VariantMarkers)
{
    struct Case {
        uint32_t Tcr;
        // May be empty, in which case WithTcr leaves the configuration as it is.
        Adjust Setup;
        int E6;      // EXT_MAC byte 0xE6, -1 left alone
        int Marker;  // element expected set, -1 none
    };
    // Most markers have a near miss beside them. Revision 6 marks chip 39 while revision 8 does
    // not, yet revision 8 does mark chip 38; register 0xF1 marks chip 37 with 0x01 but not with
    // 0x80; and 0xE6 holding 0x11 marks nothing.
    const Case cases[] = {
        {0x28400000, [](sim::DeviceConfig& c) { c.DeviceId = 0xC5B2; }, -1, 0},
        {0x28100000, [](sim::DeviceConfig& c) { c.DeviceId = 0xC5B3; }, -1, -1},
        {0x2C100000, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF1, 1, 0x01}); }, -1, 1},
        {0x2C100000, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF1, 1, 0x80}); }, -1, -1},
        {0x2C800000, [](sim::DeviceConfig& c) { c.RevisionId = 6; }, -1, 2},
        {0x2C800000, [](sim::DeviceConfig& c) { c.RevisionId = 8; }, -1, -1},
        {0x50900000, {}, 0x10, 3},
        {0x50800000, {}, 0x11, -1},
        {0x54000000, {}, 0x10, 4},
        {0x24000000, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF3, 1, 1}); }, -1, 5},
        // The comparison is with 1, not a bit test.
        {0x24000000, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF3, 1, 3}); }, -1, -1},
        {0x2C200000, [](sim::DeviceConfig& c) { c.RevisionId = 8; }, -1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TCR 0x" << std::hex << c.Tcr);
        PMP_ADAPTER a = WithTcr(c.Tcr, c.Setup);
        // Written between creation and identification, because the device must exist first and
        // Identify has to find the value. The guard keeps -1 from being narrowed to 0xFF and
        // stored. Byte 0xE6 lies in cell 0xE4 at bit 16, and its neighbours are preserved.
        if (c.E6 >= 0) SetSpaceByte(sim::Space::ExtMac, 0xE6, static_cast<uint8_t>(c.E6));
        ASSERT_TRUE(Identify(a));
        // Checks all seven elements, so a second marker set beside the expected one fails too; a
        // Marker of -1 matches no index and demands seven zeros.
        for (int m = 0; m < 7; ++m) {
            EXPECT_EQ(a->VariantMarkers[m], m == c.Marker ? 1 : 0) << "marker " << m;
        }
        FreeAdapter(a);
    }
}

// Same version value as the plain chip 25 row of the table; register 0xF3 reading 1 replaces that
// row's message instead of adding a second one. It is also the condition that sets marker 5.
TEST_F(ChipIdentTest, WwFormOfTheQx3410IsNamedInItsMessage)
{
    PMP_ADAPTER a = WithTcr(0x24000000, [](sim::DeviceConfig& c) {
        c.Registers.push_back({0xF3, 1, 1});
    });
    Host().ClearRecorders();
    ASSERT_TRUE(Identify(a));
    EXPECT_EQ(ChipMessages(), std::vector<std::string>{"Gig Chip Type is QX3230N-WW\n"});
}

// Every personality the model offers identifies as its own ChipType.
TEST_F(ChipIdentTest, EveryPersonalityIdentifiesAsItsChip)
{
    // Uses each personality's own configuration rather than WithTcr, which checks the simulator's
    // table against the driver's identification.
    for (int chip = sim::kFirstPersonality; chip <= sim::kLastPersonality; ++chip) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Make(chip);
        // Only chip 1 is refused, and its ChipType is still expected to be 1 on the next line.
        EXPECT_EQ(Identify(a), chip == 1 ? FALSE : TRUE);
        EXPECT_EQ(a->ChipType, static_cast<uint32_t>(chip));
        EXPECT_EQ(a->IsPciExpress, sim::PersonalityRow(chip).PciExpress ? 1 : 0);
        FreeAdapter(a);
    }
}

}  // namespace
}  // namespace qxe::test
