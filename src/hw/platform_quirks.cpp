// Platform quirks, BIOS settings and PCI identity: adapts the driver to the machine it runs in
// (the option overrides the platform firmware leaves in BiosSettingReg, the PC-maker board
// table keyed by the PCI subsystem IDs) and keeps the PCI configuration header for recovery.
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "phy_mac/pcie_link_power.h"

namespace {

// --- BiosSettingReg ------------------------------------------------------------------------

// Most options are a pair of bits: the lower switches the option off, the higher on; both or
// neither leave the registry's value.
enum BIOS_OPTION : UCHAR {
    // The entries from here to BiosDeviceRemovable are reached through BiosPairTable.
    BiosLogDisconnectEvent,
    BiosS5KeepOverrideMacAddr,
    BiosPowerDownPll,
    BiosS0MgcPkt,
    BiosEnableEdt,
    BiosPpsw,
    BiosDeviceRemovable,
    // The last two options have no row in BiosPairTable: HwApplyBiosSetting applies them by hand
    // after the table, from the pairs that start at bits 24 and 26.
    BiosPhyPatchOverride,
    BiosAdvancedEeeSubfeature,
};

// Only the lower bit of a pair is stored, because PairState takes the next bit up as the "on" bit.
// The row {13, BiosPowerDownPll} therefore covers bits 13 and 14.
struct BIOS_PAIR_ROW {
    UCHAR OffBit;
    BIOS_OPTION Option;
};

// In the order the bits are applied (after bits 2, 3, 6, 7 and 8).
constexpr BIOS_PAIR_ROW BiosPairTable[] = {
    {9, BiosLogDisconnectEvent},
    {11, BiosS5KeepOverrideMacAddr},
    {13, BiosPowerDownPll},
    {15, BiosS0MgcPkt},
    {17, BiosEnableEdt},
    {19, BiosPpsw},
    {21, BiosDeviceRemovable},
};

// The bit number has to stay below the 32 bits of ULONG, since a longer shift is undefined. The
// highest one used here is 28.
inline bool BitSet(ULONG value, ULONG bit) { return (value >> bit) & 1; }

// 0 off, 1 on, -1 unchanged.
inline int PairState(ULONG value, ULONG offBit)
{
    const bool off = BitSet(value, offBit);
    const bool on = BitSet(value, offBit + 1);
    // With offBit 13, a value of 0x2000 gives 0, 0x4000 gives 1, and both 0x6000 and 0 give -1.
    if (off == on) return -1;
    return on ? 1 : 0;
}

// Takes 0 or 1 only. Callers drop the -1 of PairState first, because the cast to UCHAR would turn
// it into 255, which counts as on.
void ApplyBiosPair(PMP_ADAPTER Adapter, BIOS_OPTION option, UCHAR on)
{
    switch (option) {
    case BiosLogDisconnectEvent: Adapter->LogDisconnectEvent = on; break;
    case BiosS5KeepOverrideMacAddr:
        Adapter->S5NicKeepOverrideMacAddr = on;
        Adapter->S5NicKeepOverrideMacAddrV2 = on;
        break;
    case BiosPowerDownPll: Adapter->PowerDownPll = on; break;
    case BiosS0MgcPkt: Adapter->S0MgcPkt = on; break;
    case BiosEnableEdt: Adapter->EnableEDT = on; break;
    case BiosPpsw: Adapter->PPSW = on; break;
    case BiosDeviceRemovable: Adapter->DeviceRemovable = on; break;
    // Stored as 1 for off and 2 for on, unlike the other options, so an override from the firmware
    // is never written as 0.
    case BiosPhyPatchOverride: Adapter->BiosPhyPatchOverride = on ? 2 : 1; break;
    case BiosAdvancedEeeSubfeature: Adapter->AdvancedEeeSubfeature = on; break;
    }
}

// --- PC-maker boards -------------------------------------------------------------------------

enum PLATFORM_QUIRK : UCHAR {
    QuirkPowerDownPllOff,
    QuirkHwOptimizeBit0,
    QuirkHwOptimizeBit3,
    QuirkHwOptimizeBit2,
    QuirkLogDisconnectEvent,
    QuirkWolFollowsPowerProfile,
    QuirkPhyBoardA,
    QuirkDeviceRemovable,
    QuirkEphyBoardB,
    QuirkEphyBoardC,
    QuirkHwOptimizeBit8,
    QuirkForceSlave,
    QuirkNoLsoV2,
    QuirkSlowChannel,
    QuirkPhyBoardB,
    QuirkSwIml5376,
    QuirkStartStop,
    QuirkSwIml6144,
    QuirkKeepPmeOnSleep,
    QuirkSwIml768,
    QuirkHwOptionV2Bit0,
    QuirkFiberMode,
};

// Works as a wildcard in SubDeviceLo, so a row cannot single out a board whose subsystem device ID
// really is 0xFFFF.
constexpr USHORT AnyDevice = 0xFFFF;
constexpr uint64_t AnyChip = ~uint64_t(0);
// ChipType 22 belongs to this row only in its 3230-class form (checked in code).
constexpr uint64_t Chips3230 = ChipRange(22, 24);

// A row applies when vendor, device range (both ends included) and chip mask all match. Subsystem
// device 0x143A of vendor 0x103C on ChipType 23 gets QuirkEphyBoardB; device 0x1439 on ChipType 24
// gets both QuirkEphyBoardB and QuirkEphyBoardC.
struct PLATFORM_QUIRK_ROW {
    USHORT SubVendor;
    USHORT SubDeviceLo;             // AnyDevice: every board of the vendor
    USHORT SubDeviceHi;
    uint64_t Chips;
    PLATFORM_QUIRK Quirk;
    UCHAR EarlyPass;                // applied before the wake settings are saved
};

// In table order; every row is independent.
constexpr PLATFORM_QUIRK_ROW PlatformQuirkTable[] = {
    {0x144D, AnyDevice, AnyDevice, AnyChip, QuirkPowerDownPllOff, 1},
    {0x144D, AnyDevice, AnyDevice, ChipRange(36, 40), QuirkHwOptimizeBit0, 1},
    {0x144D, 0xC0A6, 0xC0A6, AnyChip, QuirkHwOptimizeBit3, 1},
    {0x144D, 0xC098, 0xC098, AnyChip, QuirkHwOptimizeBit2, 1},
    {0x144D, 0xC0B1, 0xC0B1, AnyChip, QuirkHwOptimizeBit2, 1},
    {0x144D, 0xC0B8, 0xC0B8, AnyChip, QuirkHwOptimizeBit2, 1},
    {0x1028, AnyDevice, AnyDevice, AnyChip, QuirkLogDisconnectEvent, 1},
    {0x104D, 0x9077, 0x9077, AnyChip, QuirkWolFollowsPowerProfile, 1},
    {0x104D, 0x907B, 0x907B, ChipBit(38), QuirkPhyBoardA, 1},
    {0x104D, 0x9083, 0x9083, AnyChip, QuirkDeviceRemovable, 1},
    {0x103C, 0x1439, 0x143C, Chips3230, QuirkEphyBoardB, 0},
    {0x103C, 0x1439, 0x1439, ChipBit(24), QuirkEphyBoardC, 0},
    {0x103C, 0x1992, 0x1992, ChipBit(43), QuirkHwOptimizeBit8, 0},
    {0x103C, 0x2155, 0x2155, ChipBit(43), QuirkHwOptimizeBit8, 0},
    {0x1D2F, 0xC5D2, 0xC5D2, ChipRange(39, 40), QuirkForceSlave, 0},
    {0x1043, 0x849B, 0x849B, AnyChip, QuirkNoLsoV2, 0},
    {0x1043, 0x102B, 0x102B, AnyChip, QuirkSlowChannel, 0},
    {0x1043, 0x13F7, 0x13F7, ChipRange(39, 40), QuirkPhyBoardB, 0},
    {0x1043, 0x8505, 0x8505, ChipRange(41, 42), QuirkSwIml5376, 0},
    {0x1179, 0xFD3C, 0xFD3C, ChipRange(26, 30), QuirkStartStop, 0},
    {0x1462, 0x7680, 0x7680, ChipRange(39, 40), QuirkSwIml6144, 0},
    {0x1462, 0xA623, 0xA623, ChipBit(43), QuirkKeepPmeOnSleep, 0},
    {0x1462, 0xAA8B, 0xAA8B, ChipBit(43), QuirkKeepPmeOnSleep, 0},
    {0x17AA, 0x2131, 0x2131, ChipRange(34, 35), QuirkSwIml768, 0},
    {0x17AA, 0x3975, 0x3975, AnyChip, QuirkSlowChannel, 0},
    {0x10CF, AnyDevice, AnyDevice, ChipRange(43, 44), QuirkHwOptionV2Bit0, 0},
    {0x1170, 0x0612, 0x0612, ChipRange(61, 62), QuirkFiberMode, 0},
};

// Interrupt-moderation defaults of a board, only where the registry left "SwIML" at 0.
void SetSwImlDefault(PMP_ADAPTER Adapter, ULONG value)
{
    // Zero serves as "not configured", so a zero entered on purpose is replaced too, while a
    // nonzero value is kept. Both copies change together with the main field.
    if (Adapter->SwIML == 0) {
        Adapter->SwIML = value;
        Adapter->SwIMLCopy[0] = value;
        Adapter->SwIMLCopy[1] = value;
    }
}

// Runs once for each matching table row, so one board can collect several quirks. The HwOptimize
// and HwOptionV2 cases OR their bit in to keep what the registry or an earlier row has set.
void ApplyPlatformQuirk(PMP_ADAPTER Adapter, PLATFORM_QUIRK quirk, ULONG singleSocketCores)
{
    switch (quirk) {
    case QuirkPowerDownPllOff:
        Adapter->PowerDownPll = 0;
        // The registry value is written along with the field, so that the stored setting agrees
        // with what the driver uses.
        NICWriteRegString(Adapter->AdapterHandle, u"PowerDownPll", u"0");
        break;
    case QuirkHwOptimizeBit0: Adapter->HwOptimize |= 1u << 0; break;
    case QuirkHwOptimizeBit3: Adapter->HwOptimize |= 1u << 3; break;
    case QuirkHwOptimizeBit2: Adapter->HwOptimize |= 1u << 2; break;
    case QuirkLogDisconnectEvent:
        Adapter->LogDisconnectEvent = 1;
        NICWriteRegString(Adapter->AdapterHandle, u"LogDisconnectEvent", u"1");
        break;
    case QuirkWolFollowsPowerProfile: Adapter->WolFollowsPowerProfile = 1; break;
    case QuirkPhyBoardA:
        Adapter->PhyBoardQuirkA = 1;
        // No row of the table sets HwOptimize bit 1, so this second quirk depends on the bit
        // having been set before the quirks are applied.
        if (Adapter->HwOptimize & (1u << 1)) Adapter->EphyBoardQuirkA = 1;
        break;
    case QuirkDeviceRemovable:
        Adapter->DeviceRemovable = 1;
        NICWriteRegString(Adapter->AdapterHandle, u"DeviceRemovable", u"1");
        break;
    case QuirkEphyBoardB:
        // The table selects by ChipType alone, so the finer test is made here: CHIP_QX3230N_A also
        // needs Is3230Class, while the other chips of the row pass at once.
        if (Adapter->ChipType != CHIP_QX3230N_A || Adapter->Is3230Class) {
            Adapter->EphyBoardQuirkB = 1;
        }
        break;
    case QuirkEphyBoardC: Adapter->EphyBoardQuirkC = 1; break;
    case QuirkHwOptimizeBit8: Adapter->HwOptimize |= 1u << 8; break;
    case QuirkForceSlave: Adapter->ForceSlave = 1; break;
    case QuirkNoLsoV2: Adapter->BoardQuirkNoLsoV2 = 1; break;
    case QuirkSlowChannel:
        // These boards need a slower register channel and a longer L1 entry latency.
        Adapter->CHNLWTime = 1;
        Adapter->CHNLWCnt = 1000;
        // Only the latency gives way to a value that is already there; the two channel settings
        // above are overwritten regardless.
        if (Adapter->L1L0sLT == 0) Adapter->L1L0sLT = 23;
        break;
    case QuirkPhyBoardB: Adapter->PhyBoardQuirkB = 1; break;
    case QuirkSwIml5376: SetSwImlDefault(Adapter, 5376); break;
    case QuirkStartStop: Adapter->BoardQuirkStartStop = 1; break;
    case QuirkSwIml6144: SetSwImlDefault(Adapter, 6144); break;
    case QuirkKeepPmeOnSleep: Adapter->KeepPmeOnSleep = 1; break;
    case QuirkSwIml768:
        // A count of 0 stands for several sockets or a failed query, so those machines get no
        // default here, and neither does a single core.
        if (singleSocketCores >= 2) SetSwImlDefault(Adapter, 768);
        break;
    case QuirkHwOptionV2Bit0: Adapter->HwOptionV2 |= 1u << 0; break;
    case QuirkFiberMode: Adapter->HwFiberModeVer = 1; break;
    }
}

// Cores of a single-socket machine, 0 when there are several sockets or the query fails.
ULONG QuerySingleSocketCores(PMP_ADAPTER Adapter)
{
    ULONG cores = 0;
#if QXE_NDIS_VERSION >= 0x620
    SIZE_T needed = 0;
    // This call only asks for the size. Its status is ignored because it is expected to fail
    // without a buffer.
    NdisGetProcessorInformationEx(Adapter->AdapterHandle, nullptr, 0, &needed);
    // The lower bound keeps the buffer large enough for the fixed part of the structure, which is
    // written below even if the size query left needed at 0.
    if (needed < sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX)) {
        needed = sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX);
    }
    auto* info = static_cast<PNDIS_SYSTEM_PROCESSOR_INFO_EX>(NdisAllocateMemoryWithTagPriority(
        Adapter->AdapterHandle, (UINT)needed, MP_MEMORY_TAG, LowPoolPriority));
    if (info == nullptr) {
        return 0;
    }
    NdisZeroMemory(info, needed);
    // NDIS checks the header of the caller's structure, so type, revision and size must be filled
    // in after the zeroing and before the call.
    info->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    info->Header.Revision = NDIS_SYSTEM_PROCESSOR_INFO_EX_REVISION_1;
    info->Header.Size = NDIS_SIZEOF_SYSTEM_PROCESSOR_INFO_EX_REVISION_1;
    // If the call fails, for instance because the buffer has become too small since the size
    // query, cores stays 0 and the buffer is still freed below.
    if (NdisGetProcessorInformationEx(Adapter->AdapterHandle, info, needed, &needed) ==
            NDIS_STATUS_SUCCESS &&
        info->NumSockets <= 1) {
        cores = info->NumCores;
    }
    // Memory from NdisAllocateMemoryWithTagPriority is freed with a length of 0.
    NdisFreeMemory(info, 0, 0);
#else
    // The older structure has a fixed size, so it fits on the stack and needs no size query.
    NDIS_SYSTEM_PROCESSOR_INFO info;
    NdisZeroMemory(&info, sizeof(info));
    if (NdisGetProcessorInformation(&info) == NDIS_STATUS_SUCCESS && info.NumSockets <= 1) {
        cores = info.NumCores;
    }
#endif
    return cores;
}

// PCI configuration read of the adapter's own function; TRUE when every byte came back.
bool ReadConfig(PMP_ADAPTER Adapter, ULONG offset, PVOID buffer, ULONG length)
{
    // A short read may leave part of the buffer filled, so callers use the data only on TRUE.
    // There are no stalls in here; a caller that wants pauses between reads adds them itself.
    return NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, offset, buffer,
                           length) == length;
}

// Description texts.
struct VENDOR_DESCRIPTION {
    const char* Text;
    // Counts the terminating NUL: "Quenlar Ethernet Controller" has 27 characters and a Size of
    // 28.
    ULONG Size;
};

// The argument must be a string literal, because sizeof on a pointer would give the size of the
// pointer.
#define DESCRIPTION(text) {text, sizeof(text)}
constexpr VENDOR_DESCRIPTION DescUnknown = DESCRIPTION("Quenlar Ethernet Controller");
constexpr VENDOR_DESCRIPTION DescPci = DESCRIPTION("Quenlar PCI GBE Family Controller");
constexpr VENDOR_DESCRIPTION DescBranded = DESCRIPTION("Morvik Gigabit Ethernet Controller");
constexpr VENDOR_DESCRIPTION DescPcieGbe = DESCRIPTION("Quenlar PCIe GBE Family Controller");
constexpr VENDOR_DESCRIPTION DescPcieFe = DESCRIPTION("Quenlar PCIe FE Family Controller");
#undef DESCRIPTION

}  // namespace

// Without ChipFamilyFlag neither the register nor the stored BiosSetting is touched. Otherwise the
// options found in the register overwrite the adapter's current values, so those must be loaded
// before this runs.
void HwApplyBiosSetting(PMP_ADAPTER Adapter)
{
    if (!Adapter->ChipFamilyFlag) {
        return;
    }

    const ULONG setting = HwReadReg32(Adapter, BiosSettingReg);
    if (setting != 0) {
        // Bit 2 makes bits 0 and 1 count, and they can only take a wake source away. A setting of
        // 0x5 clears WakeOnMagicPacket and leaves WakeOnPattern as it is.
        if (BitSet(setting, 2)) {
            if (!BitSet(setting, 0)) Adapter->WakeOnPattern = 0;
            if (!BitSet(setting, 1)) Adapter->WakeOnMagicPacket = 0;
        }
        // Bits 3, 23 and 28 have no "off" partner: when clear, they leave the field alone.
        if (BitSet(setting, 3)) Adapter->Diskless = 1;
        if (BitSet(setting, 6)) {
            // Bits 5 and 4 form a number from 0 to 3, used only when bit 6 is set; a setting of
            // 0x60 passes 2.
            HwEnableAspm(Adapter, (UCHAR)((BitSet(setting, 5) << 1) | BitSet(setting, 4)));
        }
        const int clkReq = PairState(setting, 7);
        // The -1 has to be filtered out first, since the comparison with 1 would otherwise switch
        // the clock request off for a pair that says nothing.
        if (clkReq >= 0) HwSetClkReq(Adapter, clkReq == 1);
        for (const BIOS_PAIR_ROW& pair : BiosPairTable) {
            const int state = PairState(setting, pair.OffBit);
            if (state >= 0) ApplyBiosPair(Adapter, pair.Option, (UCHAR)state);
        }
        if (BitSet(setting, 23)) Adapter->PhyPowerSaveDisallowed = 1;
        const int patch = PairState(setting, 24);
        if (patch >= 0) ApplyBiosPair(Adapter, BiosPhyPatchOverride, (UCHAR)patch);
        const int advancedEee = PairState(setting, 26);
        if (advancedEee >= 0) ApplyBiosPair(Adapter, BiosAdvancedEeeSubfeature, (UCHAR)advancedEee);
        if (BitSet(setting, 28)) Adapter->ShutdownPhyMode = 1;
    }

    // Recorded even when it is 0, so that a value from an earlier start does not linger in the
    // registry.
    Adapter->BiosSetting = setting;
    NICWriteRegDword(Adapter->AdapterHandle, u"BiosSetting", setting);
}

// Must run before NICApplyPlatformQuirks, which matches boards by PciSubsystem. The two reads are
// independent: if one fails, its field keeps its old value and the other is still tried.
void NICReadPciIds(PMP_ADAPTER Adapter)
{
    ULONG value = 0;
    if (ReadConfig(Adapter, 0x00, &value, sizeof(value))) {
        Adapter->PciVendorDevice = value;
    }
    value = 0;
    if (ReadConfig(Adapter, 0x2C, &value, sizeof(value))) {
        Adapter->PciSubsystem = value;
    }
}

// Goes through the table twice. The early rows come first, then the wake settings are saved, then
// the remaining rows run, so the saved copies do not include changes made by the later rows.
void NICApplyPlatformQuirks(PMP_ADAPTER Adapter)
{
    const ULONG singleSocketCores = QuerySingleSocketCores(Adapter);
    // The subsystem vendor is the low half of the dword at 0x2C. 0xC0A6144D splits into vendor
    // 0x144D and device 0xC0A6, which matches the vendor-wide rows and the QuirkHwOptimizeBit3
    // row.
    const USHORT subVendor = (USHORT)(Adapter->PciSubsystem & 0xFFFF);
    const USHORT subDevice = (USHORT)(Adapter->PciSubsystem >> 16);

    for (int pass = 1; pass >= 0; --pass) {
        if (pass == 0) {
            // The power-profile handling restores these later.
            Adapter->WakeOnPatternSaved = Adapter->WakeOnPattern;
            Adapter->WakeOnMagicPacketSaved = Adapter->WakeOnMagicPacket;
            Adapter->WolCapSaved = Adapter->WolCap;
        }
        for (const PLATFORM_QUIRK_ROW& row : PlatformQuirkTable) {
            // EarlyPass is compared with the pass number itself, so a row can apply in only one of
            // the two passes.
            if (row.EarlyPass != pass || row.SubVendor != subVendor) continue;
            // The wildcard is tested before the range; as an ordinary lower bound, 0xFFFF would
            // match almost no board.
            if (row.SubDeviceLo != AnyDevice &&
                (subDevice < row.SubDeviceLo || subDevice > row.SubDeviceHi)) {
                continue;
            }
            if (!ChipIn(row.Chips, Adapter->ChipType)) continue;
            ApplyPlatformQuirk(Adapter, row.Quirk, singleSocketCores);
        }
    }
}

// Takes the reference copy of the configuration header, so it has to run while the function still
// answers with its proper settings.
void NICSavePciConfigHeader(PMP_ADAPTER Adapter)
{
    auto& saved = Adapter->SavedPciConfig;
    // A partial copy must never be compared against: stop at the first short read.
    if (!ReadConfig(Adapter, 0x04, &Adapter->SavedPciCommand, 2)) return;
    // Only the low 16 bits of the first base address register are kept.
    if (!ReadConfig(Adapter, 0x10, &saved.Bar0Low, 2)) return;
    for (ULONG i = 0; i < 4; ++i) {
        // Covers offsets 0x18, 0x1C, 0x20 and 0x24; the register at 0x14 is not saved.
        if (!ReadConfig(Adapter, 0x18 + 4 * i, &saved.Bar[i], 4)) return;
    }
    if (!ReadConfig(Adapter, 0x3C, &saved.InterruptLine, 1)) return;
    if (!ReadConfig(Adapter, 0x2C, &saved.Subsystem, 4)) return;
    // These two offsets lie beyond the first 256 bytes, in the extended space of PCI Express.
    // Where that space cannot be read, the function ends here and does not enable the check.
    if (!ReadConfig(Adapter, 0x164, &saved.Ext164, 4)) return;
    if (!ReadConfig(Adapter, 0x168, &saved.Ext168, 4)) return;
    // Set last, so that the check is switched on only after every read above has succeeded.
    Adapter->PciConfigCheckEnabled = 1;
}

// Returns the configuration offset of the MSI-X capability, or 0 when it is not found or a read
// fails. 0 is free for this because the vendor ID lives there.
UCHAR NICFindMsixCapability(PMP_ADAPTER Adapter)
{
    // Holds the offset of the byte that points to the next capability, starting with the header's
    // capabilities pointer. If 0x34 holds 0x50 and the ID there is not 0x11, the next pointer is
    // read from 0x51.
    ULONG position = 0x34;
    for (;;) {
        UCHAR next = 0;
        UCHAR id = 0;
        if (!ReadConfig(Adapter, position, &next, 1)) return 0;
        NdisStallExecution(1);
        // At the end of the list next is 0 and this reads the vendor ID's low byte. That does no
        // harm: a match would return 0, and so does the test on position below.
        if (!ReadConfig(Adapter, next, &id, 1)) return 0;
        NdisStallExecution(1);
        if (id == 0x11) {
            return next;
        }
        // A list that does not move forward would loop for ever.
        if (position >= next) return 0;
        // The pointer to the next capability follows the ID byte. The sum is made in ULONG so that
        // it cannot wrap around at 256.
        position = (ULONG)next + 1;
        if (position >= 255) return 0;
    }
}

// The first matching test decides, so a chip with UdpChecksumCopyCapable gets the branded text
// whatever IsGigabit says. The text is a constant that the caller must not free.
const char* NICGetVendorDescription(PMP_ADAPTER Adapter, ULONG* Size)
{
    const VENDOR_DESCRIPTION* description;
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        description = &DescUnknown;
    } else if (!Adapter->IsPciExpress) {
        description = &DescPci;
    } else if (Adapter->UdpChecksumCopyCapable) {
        description = &DescBranded;
    } else if (Adapter->IsGigabit) {
        description = &DescPcieGbe;
    } else {
        description = &DescPcieFe;
    }
    // Size is optional; a caller that needs only the text passes null.
    if (Size != nullptr) {
        *Size = description->Size;
    }
    return description->Text;
}
