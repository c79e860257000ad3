// ChipType: the chip version decoded from the TCR version bits, and its named groups.
//
// The numeric values and their order are fixed: hardware code compares ranges of them and tests
// 64-bit masks indexed by the value, so a value is never renumbered or inserted. 0 is a version
// the driver does not know (handled as the newest generation), 1 a part it does not support.
#pragma once

#include <stdint.h>

enum CHIP_TYPE : uint32_t {
    CHIP_UNKNOWN = 0,
    CHIP_QX5100_MAC_ONLY = 1,
    CHIP_QX5100VM = 2,
    CHIP_QX5100VN = 3,
    CHIP_QX5100VK = 4,
    CHIP_QX5100VL_A = 5,
    CHIP_QX5100VL_B = 6,
    CHIP_QX5200K = 7,
    CHIP_QX5200_REV_E = 8,
    CHIP_QX5200_REV_FG = 9,
    CHIP_QX3100 = 10,
    CHIP_QX3100_REV_E = 11,
    CHIP_QX3210 = 12,
    CHIP_QX3210_REV_C = 13,
    CHIP_QX5200L = 14,
    CHIP_QX5200L_REV_G = 15,
    CHIP_QX5200L_REV_K = 16,
    CHIP_QX5200L_REV_M = 17,
    CHIP_QX3220N_A = 18,
    CHIP_QX3220NW_A = 19,
    CHIP_QX3220N_B = 20,
    CHIP_QX3220N_C = 21,
    CHIP_QX3230N_A = 22,
    CHIP_QX3230N_B = 23,
    CHIP_QX3230N_C = 24,
    CHIP_QX3410 = 25,
    CHIP_QX3250N_A = 26,
    CHIP_QX3250N_B = 27,
    CHIP_QX3250N_C = 28,
    CHIP_QX3250N_D = 29,
    CHIP_QX3250N_E = 30,
    CHIP_QX3260N_A = 31,
    CHIP_QX3260N_B = 32,
    CHIP_QX5200M_A = 33,
    CHIP_QX5200M_B = 34,
    CHIP_QX5200M_C = 35,
    CHIP_QX5200N_A = 36,
    CHIP_QX5200N_B = 37,
    CHIP_QX5200N_C = 38,
    CHIP_QX5200R_A = 39,
    CHIP_QX5200R_B = 40,
    CHIP_QX5200RK_A1 = 41,
    CHIP_QX5200RK_A2 = 42,
    CHIP_QX5200RK_B1 = 43,
    CHIP_QX5200RK_B2 = 44,
    CHIP_QX5200RK_C1 = 45,
    CHIP_QX5200RK_C2 = 46,
    CHIP_QX5200LQ_A = 47,
    CHIP_QX5200LQ_B = 48,
    CHIP_QX5200LQ_C = 49,
    CHIP_QX5200LQ_D = 50,
    CHIP_QX5200MQ_A = 51,
    CHIP_QX5200MQ_B = 52,
    CHIP_QX5200MQ_C = 53,
    CHIP_QX5200MQ_D = 54,
    CHIP_QX5200NQ_A = 55,
    CHIP_QX5200NQ_B = 56,
    CHIP_QX5200NQ_C = 57,
    CHIP_QX5410 = 58,
    CHIP_QX5410K = 59,
    CHIP_QX3420 = 60,
    CHIP_QX5200T_A = 61,
    CHIP_QX5200T_B = 62,
};

// Indices of MP_ADAPTER::VariantMarkers: chip variants only a PCI ID or a chip register tells
// apart from their family.
enum CHIP_VARIANT_MARKER : uint32_t {
    VariantNoJumboDevice = 0,       // ChipType 33-35 with PCI device ID 0xC5B2
    VariantCsrF1Bit0 = 1,           // ChipType 36-38 whose CtrlRegF1 bit 0 is set
    VariantRevision6 = 2,           // ChipType 39-40 with PCI revision ID 6
    VariantExtMacE6Is10C = 3,       // ChipType 45-46 whose EXT_MAC byte 0xE6 reads 0x10
    VariantExtMacE6Is10T = 4,       // ChipType 61-62 whose EXT_MAC byte 0xE6 reads 0x10
    VariantWwForm = 5,              // ChipType 25 whose CtrlRegF3 reads 1
    VariantRevision8 = 6,           // ChipType 36-38 with PCI revision ID 8
    VariantMarkerCount = 7,
};

// Number of ChipType values (0-62).
constexpr uint32_t ChipTypeCount = 63;

// --- group masks: bit n set = ChipType n is a member ----------------------------------------

// Mask of the values lo..hi inclusive.
constexpr uint64_t ChipRange(uint32_t lo, uint32_t hi)
{
    uint64_t mask = 0;
    for (uint32_t value = lo; value <= hi && value < 64; ++value) {
        mask |= uint64_t(1) << value;
    }
    return mask;
}

constexpr uint64_t ChipBit(uint32_t value) { return ChipRange(value, value); }

// TRUE when chip is a member of group (values above 63 belong to no mask).
constexpr bool ChipIn(uint64_t group, uint32_t chip)
{
    return chip < 64 && ((group >> chip) & 1) != 0;
}

// The PCI (not PCI Express) gigabit family.
constexpr uint64_t ChipGroupPciGigabit = ChipRange(1, 6);
// The old transmit-descriptor offload layout; the test below also puts unknown values above 62
// there, while 0 uses the new layout.
constexpr uint64_t ChipGroupOldDescriptor = ChipRange(1, 13);
// Fast-Ethernet chips (no gigabit PHY).
constexpr uint64_t ChipGroupFastEthernet = ChipRange(10, 13) | ChipRange(18, 32) | ChipBit(60);
// Chips with management firmware: DASH type 1 for 51-54, type 2 for 55-57.
constexpr uint64_t ChipGroupDash = ChipRange(51, 57);
// The newest MAC generation.
constexpr uint64_t ChipGroupLateGigabit =
    ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) | ChipBit(61) | ChipBit(62);
// Up to 128 transmit control blocks (the others 64).
constexpr uint64_t ChipGroupLargeTxRing = ChipBit(0) | ChipRange(14, 17) | ChipRange(33, 62);
// ChipFamilyFlag set; with 0 added, the chips whose PHY-patch machinery is enabled.
constexpr uint64_t ChipGroupFamilyFlag = ChipRange(26, 46) | ChipRange(51, 62);
// Receive and transmit busy-threshold set A (set B, C and D are named below).
constexpr uint64_t ChipGroupBusyThreshold = ChipBit(0) | ChipRange(33, 46) | ChipRange(51, 62);
constexpr uint64_t ChipGroupBusyThresholdB = ChipRange(15, 17) | ChipRange(48, 50);
// Chips for which a PHY code patch exists, and the download protocol of each.
constexpr uint64_t ChipGroupPhyPatchA = ChipRange(26, 30) | ChipBit(32) | ChipBit(60);
constexpr uint64_t ChipGroupPhyPatchB = ChipRange(36, 42) | ChipBit(58);
constexpr uint64_t ChipGroupPhyPatchC =
    ChipBit(43) | ChipBit(46) | ChipBit(55) | ChipBit(59) | ChipBit(61) | ChipBit(62);
constexpr uint64_t ChipGroupPhyPatch = ChipGroupPhyPatchA | ChipGroupPhyPatchB | ChipGroupPhyPatchC;
// Chips that receive the MAC microcontroller patch.
constexpr uint64_t ChipGroupMacMcuPatch = ChipBit(43) | ChipBit(45) | ChipBit(46) | ChipBit(56) |
                                          ChipBit(57) | ChipBit(59) | ChipBit(61) | ChipBit(62);
// Magic-packet wake switched in EXT_MAC 0xDC bit 16 (the others in ChipConfigReg3 bit 5).
constexpr uint64_t ChipGroupMagicStyle2 = ChipRange(39, 46) | ChipRange(55, 62);
// A deferred reset waits up to 40 watchdog ticks for the link (the others 10).
constexpr uint64_t ChipGroupResetWait40 =
    ChipBit(0) | ChipBit(2) | ChipBit(3) | ChipRange(39, 46) | ChipRange(55, 62);
// Chips with the advanced-EEE sub-feature.
constexpr uint64_t ChipGroupEeeSub = ChipRange(37, 46) | ChipRange(55, 62);

// Old transmit-descriptor layout: a known chip below 14, or a value beyond the table.
constexpr bool ChipUsesOldDescriptor(uint32_t chip)
{
    return chip != CHIP_UNKNOWN && (chip < 14 || chip > 62);
}

// --- valued groups ------------------------------------------------------------------------

// Wake-frame register layout by ChipType (values above 62 use layout 1).
constexpr uint8_t ChipGroupWakeFrameStyle(uint32_t chip)
{
    if (chip == 0) return 0;
    if (chip == 6) return 5;
    if (chip == 9) return 2;
    if (chip == 13) return 4;
    if ((chip >= 14 && chip <= 38) || (chip >= 47 && chip <= 54)) return 3;
    if ((chip >= 39 && chip <= 42) || chip == 58 || chip == 60) return 6;
    if ((chip >= 43 && chip <= 46) || chip == 59) return 7;
    if (chip >= 55 && chip <= 57) return 8;
    if (chip == 61 || chip == 62) return 9;
    return 1;
}

// Largest "*JumboPacket" by ChipType: ChipJumboForced1514 forces the standard frame,
// ChipJumboNotClamped leaves the registry value alone. 33-46 and 51-62 drop to 1514 on their
// no-jumbo variants (decided where the variant markers are known).
constexpr uint16_t ChipJumboNotClamped = 0;
constexpr uint16_t ChipJumboForced1514 = 1514;
constexpr uint16_t ChipGroupJumbo(uint32_t chip)
{
    if (chip >= 2 && chip <= 6) return 7168;
    if (chip >= 7 && chip <= 11) return 4096;
    if ((chip >= 14 && chip <= 16) || (chip >= 47 && chip <= 49)) return 6144;
    if (chip == 17 || chip == 50) return 9216;
    if ((chip >= 33 && chip <= 46) || (chip >= 51 && chip <= 62)) return 9216;
    if (chip == 0 || chip == 12 || chip == 13) return ChipJumboForced1514;
    return ChipJumboNotClamped;  // 1, 18-32 and values beyond the table
}
