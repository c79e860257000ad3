// Chip capabilities, first pass: what the register accessors, the PCI Express link-power code
// and the combo-chip coordination need before the rest of start-up runs.
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw/combo_chip.h"
#include "hw_access.h"
#include "phy_mac/rx_tuning.h"

namespace {

// Per-chip rows of this pass.
struct CHIP_CAPS2_ROW {
    UCHAR DashType;                 // management firmware generation
    UCHAR PhyPowerSave100Capable;
    UCHAR ComboCfgFunction;         // 2 / 1 / 3: selects chip-side function 1 / 2 / 1
    UCHAR RootPortL0sOffChip;
    UCHAR AspmControlEnabled;
    UCHAR AspmStartStopStep;
    UCHAR SetSiblingConfig44Bits;
    UCHAR PowerFeature20000Capable;
    UCHAR ComboType;
    // Chip 60 gets style 1 although its ComboType stays 0, so the two fields must be tested
    // separately.
    UCHAR ComboPciConfigStyle;
    UCHAR PllPowerDownSupported;
    UCHAR LineIntCleared;
    UCHAR SleepPhyStepB;
    UCHAR SleepPhyStepC;
    UCHAR L1L0sLTDefault;           // "L1L0sLT" when the registry left it 0
    UCHAR MrrsDefault;              // "MRRSize" when the registry left it 0
    UCHAR MrrsJumboDependent;       // 5 with 1514-byte frames, else 2
};

// Works out one row from the chip number alone, as a constant expression. The row starts zeroed,
// so a chip that no range names keeps 0, which the code below reads as unsupported or as having no
// default.
constexpr CHIP_CAPS2_ROW MakeCaps2Row(ULONG c)
{
    CHIP_CAPS2_ROW r{};
    r.DashType = ChipIn(ChipRange(51, 54), c) ? 1 : ChipIn(ChipRange(55, 57), c) ? 2 : 0;
    r.PhyPowerSave100Capable =
        ChipIn(ChipBit(46) | ChipRange(56, 57) | ChipBit(59) | ChipRange(61, 62), c);
    r.ComboCfgFunction = ChipIn(ChipRange(55, 57), c)              ? 2
                         : ChipIn(ChipBit(58) | ChipBit(60), c)   ? 1
                         : c == 59                                ? 3
                                                                  : 0;
    r.RootPortL0sOffChip = ChipIn(ChipRange(10, 13) | ChipRange(18, 27), c);
    r.AspmControlEnabled = ChipIn(ChipRange(26, 32) | ChipRange(36, 46) | ChipRange(55, 62), c);
    r.AspmStartStopStep = ChipIn(ChipRange(26, 32) | ChipBit(60), c);
    r.SetSiblingConfig44Bits = ChipIn(ChipRange(51, 54), c);
    r.PowerFeature20000Capable =
        ChipIn(ChipRange(39, 46) | ChipRange(58, 59) | ChipRange(61, 62), c);
    r.ComboType = c == 58 ? 1 : c == 59 ? 2 : 0;
    r.ComboPciConfigStyle = (c == 58 || c == 60) ? 1 : c == 59 ? 2 : 0;
    r.PllPowerDownSupported = ChipIn(ChipRange(15, 62), c);
    r.LineIntCleared = ChipIn(ChipRange(39, 43) | ChipBit(46) | ChipRange(55, 56) |
                                  ChipRange(58, 60), c);
    r.SleepPhyStepB = ChipIn(ChipRange(43, 45) | ChipBit(55), c);
    r.SleepPhyStepC = ChipIn(ChipRange(43, 44), c);
    // The ranges do not overlap, so the order of the tests does not matter. Chips outside them,
    // such as 12 or 31, get 0, and an L1L0sLT that the registry left at 0 then stays 0.
    r.L1L0sLTDefault =
        ChipIn(ChipRange(14, 17) | ChipRange(39, 42) | ChipRange(47, 50) | ChipBit(58) |
                   ChipBit(60), c)                                   ? 39
        : ChipIn(ChipRange(26, 30), c)                               ? 35
        : ChipIn(ChipRange(33, 35), c)                               ? 19
        : ChipIn(ChipRange(36, 38), c)                               ? 32
        : ChipIn(ChipRange(43, 46) | ChipRange(51, 57) | ChipBit(59) | ChipRange(61, 62), c)
            ? 23
            : 0;
    // A chip has either this fixed default or the frame-size choice in the next field, not both.
    // Chips in neither set, such as 26, keep the registry value even when it is 0.
    r.MrrsDefault = ChipIn(ChipRange(36, 46) | ChipRange(51, 62), c) ? 5 : 0;
    r.MrrsJumboDependent =
        ChipIn(ChipRange(7, 11) | ChipRange(14, 17) | ChipRange(33, 35) | ChipRange(47, 50), c);
    return r;
}

// Built at compile time and indexed directly by ChipType, so a new chip number needs its place in
// the ranges above.
constexpr auto Caps2Table = BuildChipRowTable<CHIP_CAPS2_ROW>(MakeCaps2Row);

// Chips whose chip-side dword 0xF74C may report that configuration writes must be blocked.
constexpr uint64_t ChipsWithConfigWriteStrap =
    ChipBit(43) | ChipRange(45, 46) | ChipRange(55, 57) | ChipRange(61, 62);

}  // namespace

// Needs ChipType, IsPciExpress and the variant markers from NICIdentifyChip, and the registry
// options already loaded, because 0 in L1L0sLT, MRRSize and the thresholds is taken as "not
// configured". Several flags are raised here but not cleared, so they rely on the adapter's
// earlier state. Later steps read fields set by earlier ones, so the order matters.
void NICSetHwCapabilities2(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    const CHIP_CAPS2_ROW& row = Caps2Table[chip];

    NICClampTdbRdbSize(Adapter);

    // PHY OCP access and the firmware generation.
    if (ChipIn(ChipGroupLateGigabit, chip)) {
        Adapter->PhyOcpDiagAllowed = 1;
        Adapter->SleepMcuPatchCapable = 1;
    }
    Adapter->DashType = row.DashType;
    // HwOption bit 16 opts out of OCP mode on a chip that would allow it. This must follow the
    // group test above, which may have just raised PhyOcpDiagAllowed.
    Adapter->PhyOcpMode = (Adapter->PhyOcpDiagAllowed && !(Adapter->HwOption & (1u << 16))) ? 1 : 0;
    if (chip == CHIP_QX5200RK_B1 && !Adapter->PhyOcpMode) {
        Adapter->PhySettleDelayFlag = 1;
    }
    Adapter->PhyPowerSave100Capable = row.PhyPowerSave100Capable;
    // Depends on PhyOcpMode, so HwOption bit 16 switches this off too, besides its own opt-out in
    // HwOptionV2 bit 8.
    if (Adapter->PhyPowerSave100Capable && Adapter->PhyOcpMode &&
        !(Adapter->HwOptionV2 & (1u << 8))) {
        Adapter->LedEeeViaPhyOcp = 1;
    }
    // The WW form shares its ChipType with the plain QX3410, so the marker set during
    // identification is what tells them apart.
    if ((chip == CHIP_QX3410 && !Adapter->VariantMarkers[VariantWwForm]) ||
        ChipIn(ChipRange(51, 60), chip)) {
        Adapter->PciConfigViaChip = 1;
    }
    // Must be stored before the function number is derived from it. Chip 58 has 1 here and is read
    // through function 2; chip 59 has 3 and is read through function 1.
    Adapter->ComboCfgFunction = row.ComboCfgFunction;
    Adapter->RootPortL0sOffChip = row.RootPortL0sOffChip;

    // The chip-side function that carries the combo and latency registers.
    const ULONG function = Adapter->ComboCfgFunction == 1 ? 2
                           : Adapter->ComboCfgFunction == 3 ? 1
                                                            : 0;

    // Cleared first, so the flag ends at 0 for a controller that is not PCI Express or whose
    // latency field is not 63.
    Adapter->L1L0sLTDisabled = 0;
    if (Adapter->IsPciExpress) {
        // Byte 3 of dword 0x70C holds the chip's L1/L0s entry latency; 63 means the platform
        // must not program it.
        const ULONG latency = HwPciConfigReadEx(Adapter, function, 0x870C, TRUE);
        // Keeps the low six bits of the top byte: 0x17000000 gives 23, while 0xFF000000 gives 63
        // and so disables programming.
        Adapter->ChipL1L0sLatency = (UCHAR)((latency >> 24) & 0x3F);
        if (Adapter->ChipL1L0sLatency == 63) {
            Adapter->L1L0sLTDisabled = 1;
        }
        if (ChipIn(ChipsWithConfigWriteStrap, chip)) {
            // Boards strapped this way must not see PCIe PHY or configuration writes.
            const ULONG strap = HwPciConfigReadEx(Adapter, function, 0xF74C, TRUE);
            // Either of bits 24 and 25 is enough. The OR adds bits 2 and 3 to HwParaMask and
            // leaves its other bits alone.
            if (strap & 0x03000000) {
                Adapter->HwParaMask |= 0x0C;
                MpDebugPrint(0, "Config write strap 0xF74C=%08x\n", strap);
            }
        }
    }

    Adapter->AspmControlEnabled = row.AspmControlEnabled;
    Adapter->AspmStartStopStep = row.AspmStartStopStep;
    Adapter->SetSiblingConfig44Bits = row.SetSiblingConfig44Bits;
    // Bit 17 forces the step on and bit 18 forces it off; with both set, bit 17 wins. With
    // neither, the step is on except for chips 39 and 40.
    if (Adapter->HwOption & (1u << 17)) {
        Adapter->SleepPcieStep = 1;
    } else if (Adapter->HwOption & (1u << 18)) {
        Adapter->SleepPcieStep = 0;
    } else {
        Adapter->SleepPcieStep = ChipIn(ChipRange(39, 40), chip) ? 0 : 1;
    }

    // RSS and the busy thresholds are overwritten whatever was configured, while the two optimize
    // thresholds are filled in only when they are 0.
    if (Adapter->HwOptimize & 0x1) {
        Adapter->RSS = 0;
        Adapter->RxBusyThreshold = 16;
        Adapter->TxBusyThreshold = 16;
        if (Adapter->TxOptimizeThreshold == 0) Adapter->TxOptimizeThreshold = 100;
        if (Adapter->RxOptimizeThreshold == 0) Adapter->RxOptimizeThreshold = 100;
    }

    // A strap in MAC OCP 0xDC00 tells that no EEPROM is fitted.
    if (ChipIn(ChipRange(43, 44) | ChipBit(46) | ChipRange(61, 62), chip)) {
        // The strap is bit 3 on these chips and bit 4 on the QX5410K. It has to be read before the
        // power feature decision below, which depends on it.
        if (HwMacOcpRead(Adapter, 0xDC00, FALSE) & 0x0008) Adapter->EepromAbsentStrap = 1;
    } else if (chip == CHIP_QX5410K) {
        if (HwMacOcpRead(Adapter, 0xDC00, FALSE) & 0x0010) Adapter->EepromAbsentStrap = 1;
    }

    Adapter->PowerFeature20000Capable = row.PowerFeature20000Capable;
    if (Adapter->PowerFeature20000Capable) {
        // A capable chip starts enabled, and the checks that follow can only withdraw it.
        // PowerFeature20000Capable stays 1 either way.
        Adapter->PowerFeature20000Enabled = 1;
        if (chip == CHIP_QX5200RK_B1 || chip == CHIP_QX5200T_A || chip == CHIP_QX5200T_B) {
            // The low three bits of the register count only when the strap did not report a
            // lacking EEPROM. A register value of 0x02 disables the feature without the strap and
            // leaves it enabled with it.
            if (!Adapter->EepromAbsentStrap && (HwReadReg8(Adapter, ChipConfigReg0) & 0x07)) {
                Adapter->PowerFeature20000Enabled = 0;
            }
        }
        if (ChipIn(ChipRange(44, 46), chip) && (HwReadReg8(Adapter, ChipConfigReg5) & 0x08)) {
            Adapter->PowerFeature20000Enabled = 0;
        }
        // These chips end disabled whatever the register checks above found.
        if (chip == CHIP_QX5200RK_C1 || chip == CHIP_QX5200RK_C2 || chip == CHIP_QX5410K) {
            Adapter->PowerFeature20000Enabled = 0;
        }
    }

    // Combo chip (a second PCI function in the same package).
    Adapter->ComboType = row.ComboType;
    Adapter->ComboPciConfigStyle = row.ComboPciConfigStyle;
    // HwOption bit 11 turns the combo handling off. Chip 60 can be active here and still skip the
    // performance sync below, since that is keyed on ComboType.
    Adapter->ComboActive =
        (Adapter->ComboPciConfigStyle != 0 && !(Adapter->HwOption & (1u << 11))) ? 1 : 0;
    if (Adapter->ComboType != 0) {
        HwComboSyncPerfAdjust(Adapter);
        // ComboPerfAdjust is tested after the sync call. The 600 is a default, so a configured
        // CRSPDThreshold is kept.
        if (Adapter->ComboPerfAdjust == 2 && Adapter->CRSPDThreshold == 0) {
            Adapter->CRSPDThreshold = 600;
        }
    } else {
        Adapter->ComboPerfAdjust = 0;
    }

    // PCI Express defaults for values the registry left at 0.
    if (Adapter->IsPciExpress) {
        if (Adapter->L1L0sLT == 0) {
            Adapter->L1L0sLT = row.L1L0sLTDefault;
        }
        if (Adapter->MRRSize == 0) {
            if (row.MrrsDefault != 0) {
                Adapter->MRRSize = row.MrrsDefault;
            } else if (row.MrrsJumboDependent) {
                // For example, chip 33 with a JumboPacket of 1514 gets 5, and with 9014 it gets 2.
                Adapter->MRRSize = (Adapter->JumboPacket == 1514) ? 5 : 2;
            }
        }
    }

    Adapter->PllPowerDownSupported = row.PllPowerDownSupported;
    // Overrides a configured PowerDownPll on chips 1 to 14, which have no support for it.
    if (!Adapter->PllPowerDownSupported) {
        Adapter->PowerDownPll = 0;
    }

    if (row.LineIntCleared) Adapter->LineIntClearedFlags[0] = 1;
    Adapter->SleepPhyStepB = row.SleepPhyStepB;
    Adapter->SleepPhyStepC = row.SleepPhyStepC;
    // Both are required: option bit 24, and a PriorityVLANTag of 1 or 3.
    if ((Adapter->HwOption & (1u << 24)) &&
        (Adapter->PriorityVLANTag == 1 || Adapter->PriorityVLANTag == 3)) {
        Adapter->HpqSendActive = 1;
    }
    if (chip == CHIP_QX5200R_B && (Adapter->HwOptimize & 0x8)) {
        Adapter->PhyPatchOptimize = 1;
    }
    // HwFiberModeVer equal to 1 is enough on its own, for any chip. Otherwise the chip must be in
    // the list and HwOptimize bit 2 must be set.
    if ((ChipIn(ChipRange(36, 42) | ChipBit(58) | ChipBit(62), chip) &&
         (Adapter->HwOptimize & 0x4)) ||
        Adapter->HwFiberModeVer == 1) {
        Adapter->PhyPatchTailQuirk = 1;
    }
}
