// Chip identification, the per-chip capability database, resource limits and platform quirks.
//
// Start-up runs these once per adapter, at passive level and before the interrupt exists, in
// this order: NICIdentifyChip, NICSetChipCapFlag, HwApplyBiosSetting, NICReadPciIds,
// NICApplyPlatformQuirks, NICSetHwCapabilities2, (parent bridge, power features),
// NICSetRssQueueCapability, (link power), NICSetHwCapabilities; after the chip's soft reset
// NICSet64BitDma; then NICSetChipFifoDefaults, NICClampJumboSize, (maximum frame size),
// NICAdjustOffloadForChip and NICAdjustSendResources. NICSetRxThresholdDefaults runs inside
// the registry read.
#pragma once

#include "mp_adapter.h"

// --- per-chip tables -------------------------------------------------------------------------

// A constant row per ChipType, built at compile time from the per-field chip lists; values
// outside the table read row 0 (the unknown chip).
template <typename ROW>
struct CHIP_ROW_TABLE {
    ROW Row[ChipTypeCount];
    constexpr const ROW& operator[](ULONG chip) const { return Row[chip < ChipTypeCount ? chip : 0]; }
};

template <typename ROW, typename MAKE_ROW>
constexpr CHIP_ROW_TABLE<ROW> BuildChipRowTable(MAKE_ROW makeRow)
{
    CHIP_ROW_TABLE<ROW> table{};
    for (ULONG chip = 0; chip < ChipTypeCount; ++chip) {
        table.Row[chip] = makeRow(chip);
    }
    return table;
}

// --- identification ------------------------------------------------------------------------

// Version bits of TCR.
constexpr ULONG TCR_VERSION_MAIN_MASK = 0x7C800000;
constexpr ULONG TCR_VERSION_SUB_MASK = 0x00700000;
constexpr ULONG TCR_VERSION_BIT31 = 0x80000000;

// Reads TCR once and decodes ChipType and the identity flags. PASSIVE_LEVEL, right after the
// register window is mapped. Returns FALSE for the unsupported part (ChipType 1) and for a
// device that no longer answers (TCR reads all ones; DeviceGoneAtIdentify is then set).
BOOLEAN NICIdentifyChip(PMP_ADAPTER Adapter);

// --- capabilities (the two passes) ---------------------------------------------------------

// First capability step of start-up (after the platform quirks): PHY access mode, firmware
// generation, chip-side configuration access, combo kind, ASPM control, PCIe defaults.
void NICSetHwCapabilities2(PMP_ADAPTER Adapter);

// The chip database: capability, style and quirk fields, registry choices withdrawn, the
// management firmware decision, the receive layout and three published registry values.
void NICSetHwCapabilities(PMP_ADAPTER Adapter);

// Interrupt-mask defaults; the last-but-two step of NICSetHwCapabilities.
void NICSetInterruptMaskDefaults(PMP_ADAPTER Adapter);

// --- resource limits and offload defaults --------------------------------------------------

void NICSetChipCapFlag(PMP_ADAPTER Adapter);
void NICSetRssQueueCapability(PMP_ADAPTER Adapter);
void NICSet64BitDma(PMP_ADAPTER Adapter);
void NICSetRxThresholdDefaults(PMP_ADAPTER Adapter);
void NICSetChipFifoDefaults(PMP_ADAPTER Adapter);
void NICClampJumboSize(PMP_ADAPTER Adapter);
void NICAdjustOffloadForChip(PMP_ADAPTER Adapter);
void NICAdjustSendResources(PMP_ADAPTER Adapter);

// --- platform quirks, BIOS settings and PCI identity ---------------------------------------

// Decodes BiosSettingReg into option overrides (ChipFamilyFlag chips only) and publishes the
// raw value as "BiosSetting".
void HwApplyBiosSetting(PMP_ADAPTER Adapter);
// PciVendorDevice and PciSubsystem from configuration dwords 0x00 and 0x2C.
void NICReadPciIds(PMP_ADAPTER Adapter);
// The PC-maker quirk table, matched by the PCI subsystem IDs.
void NICApplyPlatformQuirks(PMP_ADAPTER Adapter);
// Saves the configuration header that the lost-configuration recovery restores.
void NICSavePciConfigHeader(PMP_ADAPTER Adapter);
// Configuration offset of the MSI-X capability, 0 when there is none.
UCHAR NICFindMsixCapability(PMP_ADAPTER Adapter);
// The adapter's description text (ANSI, constant) and its size including the NUL. Any IRQL.
const char* NICGetVendorDescription(PMP_ADAPTER Adapter, ULONG* Size);
