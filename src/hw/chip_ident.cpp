// Chip identification: the TCR version bits decoded into ChipType and the identity flags.
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// Chip messages. A family row names one per SUB value; null traces nothing.
constexpr char MsgMacOnly[] = "Gig Chip Type is QX5100 MAC ONLY \n";
constexpr char MsgVM[] = "Gig Chip Type is QX5100V(M) \n";
constexpr char MsgVN[] = "Gig Chip Type is QX5100V(N) \n";
constexpr char MsgVK[] = "Gig Chip Type is QX5100VK \n";
constexpr char MsgVL[] = "Gig Chip Type is QX5100VL \n";
constexpr char Msg5200K[] = "Gig Chip Type is QX5200K \n";
constexpr char Msg5200E[] = "Gig Chip Type is QX5200 REV E \n";
constexpr char Msg5200FG[] = "Gig Chip Type is QX5200 REV F or REV G \n";
constexpr char Msg3100[] = "Gig Chip Type is QX3100 \n";
constexpr char Msg3100E[] = "Gig Chip Type is QX3100 REV E \n";
constexpr char Msg3210[] = "Gig Chip Type is QX3210\n";
constexpr char Msg3210C[] = "Gig Chip Type is QX3210 REV C\n";
constexpr char Msg5200L[] = "Gig Chip Type is QX5200L\n";
constexpr char Msg5200LG[] = "Gig Chip Type is QX5200L_REV_G\n";
constexpr char Msg5200LK[] = "Gig Chip Type is QX5200L_REV_K\n";
constexpr char Msg5200LM[] = "Gig Chip Type is QX5200L_REV_M\n";
constexpr char Msg3220N[] = "Gig Chip Type is QX3220N\n";
constexpr char Msg3220NW[] = "Gig Chip Type is QX3220NW\n";
constexpr char Msg3230N[] = "Gig Chip Type is QX3230N\n";
constexpr char Msg3230NW[] = "Gig Chip Type is QX3230NW\n";
constexpr char Msg3410[] = "Gig Chip Type is QX3410\n";
constexpr char Msg3230NWW[] = "Gig Chip Type is QX3230N-WW\n";
constexpr char Msg3250N[] = "Gig Chip Type is QX3250N\n";
constexpr char Msg3260N[] = "Gig Chip Type is QX3260N\n";
constexpr char Msg5200M[] = "Gig Chip Type is QX5200M\n";
constexpr char Msg5200N[] = "Gig Chip Type is QX5200N\n";
constexpr char Msg5200R[] = "Gig Chip Type is QX5200R\n";
// Shared by three families, so the trace text does not tell chips 41 to 46 apart; ChipType does.
constexpr char Msg5200RK[] = "Gig Chip Type is QX5200RK\n";
constexpr char Msg5200LQ[] = "Gig Chip Type is QX5200LQ\n";
constexpr char Msg5200MQ[] = "Gig Chip Type is QX5200MQ\n";
constexpr char Msg5200NQ[] = "Gig Chip Type is QX5200NQ\n";
constexpr char Msg5410[] = "Gig Chip Type is QX5410\n";
constexpr char Msg5410K[] = "Gig Chip Type is QX5410K\n";
constexpr char Msg3420[] = "Gig Chip Type is QX3420\n";
constexpr char Msg5200T[] = "Gig Chip Type is QX5200T\n";

// One version family: MAIN value, and per SUB value (TCR bits 20-22) the ChipType, the chip
// message and whether the SUB value is one the driver does not know (UnknownRevision).
struct CHIP_FAMILY {
    // Compared with the TCR after masking, so a value with a bit outside TCR_VERSION_MAIN_MASK
    // could not match.
    ULONG Main;
    // Indexed by the SUB value, 0 to 7. The entry is a starting point: NICIdentifyChip replaces it
    // for family 0x18000000.
    UCHAR Chip[8];
    const char* Message[8];
    // An unknown SUB value still yields the chip in its slot. In family 0x34000000 the mask 0xF2
    // marks SUB 1 and 4 to 7, so SUB 1 becomes chip 13 with UnknownRevision raised.
    UCHAR UnknownSubMask;           // bit n: SUB value n is unknown for this family
};

// Fills all eight slots. A shorter initializer would leave the remaining slots at chip 0 or a null
// message.
#define ALL8(x) {x, x, x, x, x, x, x, x}

// In the order the families are compared.
constexpr CHIP_FAMILY ChipFamilies[] = {
    {0x00000000, ALL8(1), ALL8(MsgMacOnly), 0x00},
    {0x00800000, ALL8(2), ALL8(MsgVM), 0x00},
    {0x04000000, ALL8(3), ALL8(MsgVN), 0x00},
    {0x10000000, ALL8(4), ALL8(MsgVK), 0x00},
    // 5 or 6 by TCR bit 31 (decided below).
    {0x18000000, ALL8(5), ALL8(MsgVL), 0x00},
    {0x30000000, ALL8(7), ALL8(Msg5200K), 0x00},
    {0x30800000, ALL8(10), ALL8(Msg3100), 0x00},
    {0x38000000, {8, 9, 9, 9, 9, 9, 9, 9},
     {Msg5200E, Msg5200FG, Msg5200FG, Msg5200FG, Msg5200FG, Msg5200FG, Msg5200FG, Msg5200FG},
     0x00},
    {0x38800000, ALL8(11), ALL8(Msg3100E), 0x00},
    {0x34000000, {12, 13, 13, 13, 13, 13, 13, 13},
     {Msg3210, Msg3210C, Msg3210C, Msg3210C, Msg3210C, Msg3210C, Msg3210C, Msg3210C}, 0xF2},
    // SUB 0 falls into the catch-all of this family.
    {0x3C000000, {17, 14, 15, 16, 17, 17, 17, 17},
     {Msg5200LM, Msg5200L, Msg5200LG, Msg5200LK, Msg5200LM, Msg5200LM, Msg5200LM, Msg5200LM},
     0xE1},
    {0x34800000, {18, 20, 21, 22, 22, 23, 24, 24},
     {Msg3220N, Msg3220N, Msg3220N, nullptr, Msg3230NW, Msg3230N, Msg3230N, Msg3230N}, 0x80},
    {0x24800000, {19, 20, 21, 22, 22, 23, 24, 24},
     {Msg3220NW, Msg3220NW, Msg3220NW, nullptr, Msg3230NW, Msg3230NW, Msg3230N, Msg3230NW},
     0x80},
    {0x40800000, {26, 27, 28, 29, 30, 30, 30, 30}, ALL8(Msg3250N), 0xE0},
    {0x44800000, {31, 32, 32, 32, 32, 32, 32, 32}, ALL8(Msg3260N), 0xFC},
    {0x3C800000, {47, 48, 49, 50, 50, 50, 50, 50}, ALL8(Msg5200LQ), 0xF0},
    {0x28000000, {33, 34, 35, 35, 35, 35, 35, 35}, ALL8(Msg5200M), 0xF0},
    // QX3230N-WW message decided below.
    {0x24000000, ALL8(25), ALL8(Msg3410), 0x00},
    {0x28800000, {51, 52, 53, 54, 54, 54, 54, 54}, ALL8(Msg5200MQ), 0xF0},
    {0x2C000000, {36, 37, 38, 38, 38, 38, 38, 38}, ALL8(Msg5200N), 0xF8},
    {0x2C800000, {39, 40, 40, 40, 40, 40, 40, 40}, ALL8(Msg5200R), 0xFC},
    {0x48000000, {41, 42, 42, 42, 42, 42, 42, 42}, ALL8(Msg5200RK), 0xFC},
    {0x4C000000, {43, 44, 44, 44, 44, 44, 44, 44}, ALL8(Msg5200RK), 0xFC},
    {0x50800000, {45, 46, 46, 46, 46, 46, 46, 46}, ALL8(Msg5200RK), 0xFC},
    {0x54000000, {61, 62, 62, 62, 62, 62, 62, 62}, ALL8(Msg5200T), 0xFC},
    {0x48800000, ALL8(58), ALL8(Msg5410), 0xFE},
    {0x5C800000, ALL8(59), ALL8(Msg5410K), 0xFE},
    {0x44000000, ALL8(60), ALL8(Msg3420), 0xFE},
    {0x50000000, {55, 56, 57, 57, 57, 57, 57, 57}, ALL8(Msg5200NQ), 0xF8},
};

#undef ALL8

// Returns a pointer into the constant table, or null when no family matches. The MAIN values are
// distinct, so at most one row can match. SUB plays no part in the search.
constexpr const CHIP_FAMILY* FindChipFamily(ULONG main)
{
    for (const CHIP_FAMILY& family : ChipFamilies) {
        if (family.Main == main) {
            return &family;
        }
    }
    return nullptr;
}

}  // namespace

// Decodes the TCR in three stages: the table row for MAIN and SUB, then family-specific
// corrections from other registers and IDs, then flags derived from the final chip number. FALSE
// means the device does not answer or is the MAC-only chip. An unknown chip returns TRUE, so
// callers must be ready for CHIP_UNKNOWN. HwOption must be loaded beforehand, and most flags are
// raised but not cleared, so they should start at 0.
BOOLEAN NICIdentifyChip(PMP_ADAPTER Adapter)
{
    // Set first, so that the early return and a failed lookup both leave the type unknown.
    Adapter->ChipType = CHIP_UNKNOWN;
    const ULONG tcr = HwReadReg32(Adapter, TCR);
    const ULONG main = tcr & TCR_VERSION_MAIN_MASK;
    // Moves bits 20 to 22 down to an index from 0 to 7, which fits the eight-slot rows: SUB bits
    // of 0x00300000 give 3.
    const ULONG subIndex = (tcr & TCR_VERSION_SUB_MASK) >> 20;

    // A controller that has dropped off the bus reads all ones. Its MAIN bits match no family,
    // but treating it as the newest chip would go on to program a device that is not there.
    if (tcr == 0xFFFFFFFF) {
        // Lets a caller tell this failure from the FALSE returned for an unsupported chip. The
        // return comes before the unknown-chip fallback, so IsPciExpress is not raised here.
        Adapter->DeviceGoneAtIdentify = 1;
        MpDebugPrint(0, "Adapter not responding, TCR=%08x\n", tcr);
        return FALSE;
    }

    const CHIP_FAMILY* family = nullptr;
    // HwOption bit 3 skips the lookup, which sends any responding chip down the unknown-chip path
    // below.
    if ((Adapter->HwOption & 0x8) == 0) {
        family = FindChipFamily(main);
    }

    if (family != nullptr) {
        ULONG chip = family->Chip[subIndex];
        const char* message = family->Message[subIndex];
        // Must come before the switch, because the 0x28000000 case reads UnknownRevision.
        if (family->UnknownSubMask & (1u << subIndex)) {
            Adapter->UnknownRevision = 1;
        }
        switch (main) {
        case 0x18000000:
            // The table cannot express this choice because it does not depend on SUB, so the 5
            // from the row is replaced here.
            chip = (tcr & TCR_VERSION_BIT31) ? CHIP_QX5100VL_B : CHIP_QX5100VL_A;
            break;
        case 0x34000000:
            // The EEPROM ID quirk of start-up does not apply to these revisions.
            if (chip == CHIP_QX3210_REV_C && subIndex != 2) {
                // SUB 1 and 3 to 7 reach this line. SUB 2 is the same chip number but keeps the
                // quirk, and SUB 0 is a different chip.
                Adapter->SkipEepromIdQuirk = 1;
            }
            break;
        case 0x28000000:
            if (Adapter->DeviceID == 0xC5B2) {
                Adapter->VariantMarkers[VariantNoJumboDevice] = 1;
            }
            // SUB 2 to 7 share this chip number, so ChipSubVariant keeps the difference: 0 for SUB
            // 2 and 1 for the rest. SUB 4 to 7 are also unknown revisions and therefore get
            // SinglePhyMode; SUB 3 does not.
            if (chip == CHIP_QX5200M_C) {
                Adapter->ChipSubVariant = (subIndex == 2) ? 0 : 1;
                if (Adapter->UnknownRevision) {
                    Adapter->SinglePhyMode = 1;
                }
            }
            break;
        case 0x24000000:
            // The chip number stays that of the QX3410; the marker and the trace text carry the
            // difference. NICSetHwCapabilities2 later uses the marker to leave PciConfigViaChip
            // unraised.
            if (HwReadReg8(Adapter, CtrlRegF3) == 1) {
                Adapter->VariantMarkers[VariantWwForm] = 1;
                message = Msg3230NWW;
            }
            break;
        case 0x2C000000:
            // This marker and the revision marker below are independent, and both can be raised on
            // one device.
            if (HwReadReg8(Adapter, CtrlRegF1) & 0x01) {
                Adapter->VariantMarkers[VariantCsrF1Bit0] = 1;
            }
            if (Adapter->RevisionID == 8) {
                Adapter->VariantMarkers[VariantRevision8] = 1;
            }
            break;
        case 0x2C800000:
            if (Adapter->RevisionID == 6) {
                Adapter->VariantMarkers[VariantRevision6] = 1;
            }
            break;
        case 0x50800000:
        case 0x54000000:
            // The whole byte must equal 0x10. Both families share the test but record it in
            // separate markers, chosen by MAIN.
            if (HwExtMacReadByte(Adapter, EXT_MAC_SPACE_MAC, 0xE6, FALSE) == 0x10) {
                Adapter->VariantMarkers[main == 0x50800000 ? VariantExtMacE6Is10C
                                                           : VariantExtMacE6Is10T] = 1;
            }
            break;
        default:
            break;
        }

        // SUB 0x300000 of the QX3230N families leaves the chip outside the 3230 class.
        if ((chip == CHIP_QX3230N_A && subIndex == 4) || chip == CHIP_QX3230N_B ||
            chip == CHIP_QX3230N_C || chip == CHIP_QX3410) {
            // SUB 3 and SUB 4 both map to the same chip number, so the test has to look at
            // subIndex as well to separate them.
            Adapter->Is3230Class = 1;
        }
        // Relies on the numeric order of the chip types. The four QX5200LQ chips are numbered
        // above the starting point and so must be excluded by name; a chip added with a higher
        // number gets the window by default.
        if (chip >= CHIP_QX3220N_A && chip != CHIP_QX5200LQ_A && chip != CHIP_QX5200LQ_B &&
            chip != CHIP_QX5200LQ_C && chip != CHIP_QX5200LQ_D) {
            Adapter->HasF8Window = 1;
        }
        // PCI Express is assumed for whatever is not in the PCI group, so a new PCI chip must be
        // added to that group.
        if (!ChipIn(ChipGroupPciGigabit, chip)) {
            Adapter->IsPciExpress = 1;
        }
        Adapter->ChipType = chip;
        // The message is null for SUB 3 of the two families 0x34800000 and 0x24800000, and a null
        // must not reach the %s format.
        if (message != nullptr) {
            MpDebugPrint(0, "%s", message);
        }
    }

    // Reached when no family matched or the lookup was skipped. The chip is treated as a PCI
    // Express device of unknown revision and start-up may go on, with Is3230Class and HasF8Window
    // not raised here.
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        Adapter->UnknownRevision = 1;
        Adapter->IsPciExpress = 1;
        MpDebugPrint(0, "Chip Type Unknown\n");
    }
    // A TCR with all MAIN bits zero ends here. ChipType keeps the decoded value even though the
    // result is FALSE.
    if (Adapter->ChipType == CHIP_QX5100_MAC_ONLY) {
        MpDebugPrint(0, "Adapter not support \n");
        return FALSE;
    }
    return TRUE;
}
