// The named ChipType groups, checked value by value against their member lists.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chip_type.h"

namespace {

// Pins down the chip classification of chip_type.h by value, with no simulated device involved.
// Member lists are written as inclusive number ranges, expanded into sets and compared with the
// group masks for each value from 0 to 63, so a surplus bit fails just as a missing one does. The
// other tests sample the functions that map a chip number to a descriptor choice, wake style or
// jumbo limit, and fix numbers that the chip tests use as bare integers.
struct GroupCase {
    const char* Name;
    uint64_t Mask;
    std::set<uint32_t> Members;
};

// Both ends of a range are included: {43, 46} yields 43, 44, 45 and 46, and {59, 59} yields 59
// alone.
std::set<uint32_t> Span(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
    std::set<uint32_t> out;
    for (auto [lo, hi] : ranges) {
        for (uint32_t v = lo; v <= hi; ++v) out.insert(v);
    }
    return out;
}

TEST(ChipGroups, MembersAreExactlyTheListedValues)
{
    const std::vector<GroupCase> groups = {
        {"PciGigabit", ChipGroupPciGigabit, Span({{1, 6}})},
        {"OldDescriptor", ChipGroupOldDescriptor, Span({{1, 13}})},
        {"FastEthernet", ChipGroupFastEthernet, Span({{10, 13}, {18, 32}, {60, 60}})},
        {"Dash", ChipGroupDash, Span({{51, 57}})},
        {"LateGigabit", ChipGroupLateGigabit, Span({{43, 46}, {55, 57}, {59, 59}, {61, 62}})},
        {"LargeTxRing", ChipGroupLargeTxRing, Span({{0, 0}, {14, 17}, {33, 62}})},
        {"FamilyFlag", ChipGroupFamilyFlag, Span({{26, 46}, {51, 62}})},
        {"BusyThreshold", ChipGroupBusyThreshold, Span({{0, 0}, {33, 46}, {51, 62}})},
        {"PhyPatch", ChipGroupPhyPatch,
         Span({{26, 30}, {32, 32}, {36, 43}, {46, 46}, {55, 55}, {58, 62}})},
        {"PhyPatchA", ChipGroupPhyPatchA, Span({{26, 30}, {32, 32}, {60, 60}})},
        {"PhyPatchB", ChipGroupPhyPatchB, Span({{36, 42}, {58, 58}})},
        {"PhyPatchC", ChipGroupPhyPatchC,
         Span({{43, 43}, {46, 46}, {55, 55}, {59, 59}, {61, 62}})},
        {"MacMcuPatch", ChipGroupMacMcuPatch,
         Span({{43, 43}, {45, 46}, {56, 57}, {59, 59}, {61, 62}})},
        {"MagicStyle2", ChipGroupMagicStyle2, Span({{39, 46}, {55, 62}})},
        {"ResetWait40", ChipGroupResetWait40, Span({{0, 0}, {2, 3}, {39, 46}, {55, 62}})},
        {"EeeSub", ChipGroupEeeSub, Span({{37, 46}, {55, 62}})},
    };
    for (const GroupCase& g : groups) {
        // Going on to 63, one past the last chip number, also catches a stray top bit in a mask.
        for (uint32_t chip = 0; chip < 64; ++chip) {
            EXPECT_EQ(ChipIn(g.Mask, chip), g.Members.count(chip) == 1)
                << g.Name << " ChipType " << chip;
        }
    }
    // Values beyond 63 belong to no mask.
    EXPECT_FALSE(ChipIn(~uint64_t(0), 64));
}

// Value 63 must give true here although the mask ChipGroupOldDescriptor has to reject it in the
// test above, so the function cannot be a plain mask lookup.
TEST(ChipGroups, OldDescriptorTestPutsUnknownValuesAboveTheTableThere)
{
    EXPECT_FALSE(ChipUsesOldDescriptor(0));
    EXPECT_TRUE(ChipUsesOldDescriptor(1));
    EXPECT_TRUE(ChipUsesOldDescriptor(13));
    EXPECT_FALSE(ChipUsesOldDescriptor(14));
    EXPECT_FALSE(ChipUsesOldDescriptor(62));
    EXPECT_TRUE(ChipUsesOldDescriptor(63));
}

TEST(ChipGroups, WakeFrameStyleAndJumboLimit)
{
    const std::pair<uint32_t, uint8_t> styles[] = {
        {0, 0}, {1, 1}, {2, 1}, {5, 1}, {6, 5}, {7, 1}, {8, 1}, {9, 2}, {10, 1}, {12, 1},
        {13, 4}, {14, 3}, {25, 3}, {38, 3}, {39, 6}, {42, 6}, {43, 7}, {46, 7}, {47, 3},
        {54, 3}, {55, 8}, {57, 8}, {58, 6}, {59, 7}, {60, 6}, {61, 9}, {62, 9}, {63, 1},
    };
    for (auto [chip, style] : styles) {
        EXPECT_EQ(ChipGroupWakeFrameStyle(chip), style) << chip;
    }
    // A limit of 0 means no clamp, not a zero-length frame: JumboClamp in chip_limits_test.cpp
    // expects 9000 to stay 9000 on chip 20.
    const std::pair<uint32_t, uint16_t> jumbo[] = {
        {0, 1514}, {1, 0}, {2, 7168}, {6, 7168}, {7, 4096}, {11, 4096}, {12, 1514},
        {13, 1514}, {14, 6144}, {16, 6144}, {17, 9216}, {18, 0}, {32, 0}, {33, 9216},
        {46, 9216}, {47, 6144}, {49, 6144}, {50, 9216}, {51, 9216}, {62, 9216},
    };
    for (auto [chip, limit] : jumbo) {
        EXPECT_EQ(ChipGroupJumbo(chip), limit) << chip;
    }
}

// The tables write chips as plain numbers, so an enumerator inserted mid-list would silently shift
// their meaning; ChipTypeCount is one more than the last value, 62.
TEST(ChipGroups, EnumeratorsKeepTheirFixedValues)
{
    EXPECT_EQ(CHIP_UNKNOWN, 0u);
    EXPECT_EQ(CHIP_QX5100_MAC_ONLY, 1u);
    EXPECT_EQ(CHIP_QX5200_REV_FG, 9u);
    EXPECT_EQ(CHIP_QX3410, 25u);
    EXPECT_EQ(CHIP_QX5200RK_B1, 43u);
    EXPECT_EQ(CHIP_QX5200MQ_A, 51u);
    EXPECT_EQ(CHIP_QX5410K, 59u);
    EXPECT_EQ(CHIP_QX5200T_B, 62u);
    EXPECT_EQ(ChipTypeCount, 63u);
}

}  // namespace
