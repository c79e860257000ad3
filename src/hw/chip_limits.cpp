// Chip resource limits and offload defaults: the registry configuration fitted to what the
// chip can do. Pure functions of ChipType, a few identity flags and registry values; none of
// them touches the hardware.
#include "hw/chip.h"

namespace {

constexpr ULONG LsoFullSize = 64000;

// Receive queues and message interrupts by ChipType.
struct RSS_ROW {
    UCHAR FirstChip;
    UCHAR LastChip;
    UCHAR MaxRssQueues;
    UCHAR MsiSupported;
};

// Both ends of a range are inclusive, and the ranges cover ChipType 0 to 62 without gap or
// overlap. ChipType 30, for example, falls in 26-46 and gets four queues with message interrupts.
constexpr RSS_ROW RssTable[] = {
    {0, 0, 1, 1},
    {1, 13, 1, 0},
    {14, 25, 2, 1},
    {26, 46, 4, 1},
    {47, 50, 2, 1},
    {51, 62, 4, 1},
};

// Offload-size rows of the chip FIFO defaults. Sizes: 0xFFFFFFFF keeps the start value.
constexpr ULONG Keep = 0xFFFFFFFF;

// The columns do not share one rule for "no change": sizes use Keep, the capability flags use
// KeepFlag, OffloadAttrSupported is copied as it stands, and the two Sw columns can only switch
// something on.
struct FIFO_ROW {
    uint64_t Chips;
    ULONG LsoV1MaxSize;
    ULONG LsoV2MaxSize;             // IPv4 and IPv6 alike
    ULONG Mtxcsz;                   // Keep: the registry value stays
    UCHAR OffloadAttrSupported;
    UCHAR LsoV1Capable;             // Keep-style: 0xFF keeps the start value
    UCHAR Ipv6ChecksumCapable;
    UCHAR IpOptionsCapable;
    UCHAR TcpOptionsCapable;
    UCHAR SwLsoV1AndIpOptions;
    UCHAR SwLsoV2;
};

// Differs from 0 and 1, so a 0 in a capability column really switches that capability off.
constexpr UCHAR KeepFlag = 0xFF;

// No chip stands in two rows, so the order of the rows does not matter.
constexpr FIFO_ROW FifoTable[] = {
    // ChipType 0: no offload attributes at all.
    {ChipBit(0), Keep, Keep, Keep, 0, KeepFlag, KeepFlag, KeepFlag, KeepFlag, 0, 0},
    {ChipRange(2, 4) | ChipBit(6) | ChipBit(7) | ChipRange(10, 13),
     32000, 0, Keep, 1, KeepFlag, 0, 0, KeepFlag, 0, 0},
    {ChipBit(5), 32000, 0, 32500, 1, KeepFlag, 0, 0, KeepFlag, 0, 0},
    {ChipRange(8, 9), Keep, 0, Keep, 1, KeepFlag, 0, 0, KeepFlag, 0, 0},
    {ChipRange(14, 17) | ChipRange(47, 50), Keep, 16000, 64500, 1, 1, KeepFlag, 1, 1, 1, 0},
    {ChipRange(18, 39) | ChipRange(41, 46) | ChipRange(51, 62),
     Keep, Keep, Keep, 1, 0, KeepFlag, 1, 1, 0, 0},
    {ChipBit(40), Keep, 16000, 16500, 1, 0, KeepFlag, 1, 1, 0, 1},
};

inline void Apply(UCHAR& field, UCHAR value)
{
    if (value != KeepFlag) field = value;
}

// A checksum keyword loses its transmit half: 1 (transmit) becomes 0, 3 (both) becomes 2.
inline UCHAR DropTransmitHalf(UCHAR value)
{
    // 0 and 2 carry no transmit half and pass through unchanged.
    if (value == 1) return 0;
    if (value == 3) return 2;
    return value;
}

}  // namespace

void NICSetChipCapFlag(PMP_ADAPTER Adapter)
{
    Adapter->ChipFamilyFlag = ChipIn(ChipGroupFamilyFlag, Adapter->ChipType) ? 1 : 0;
}

void NICSetRssQueueCapability(PMP_ADAPTER Adapter)
{
    // These values hold for a ChipType beyond the table.
    Adapter->MaxRssQueues = 1;
    Adapter->MsiSupported = 0;
    for (const RSS_ROW& row : RssTable) {
        if (Adapter->ChipType >= row.FirstChip && Adapter->ChipType <= row.LastChip) {
            Adapter->MaxRssQueues = row.MaxRssQueues;
            Adapter->MsiSupported = row.MsiSupported;
            break;
        }
    }
    // With a single queue there is nothing to spread receive traffic over. RSS is only ever
    // cleared here; with two or more queues its earlier value stands.
    if (Adapter->MaxRssQueues < 2) {
        Adapter->RSS = 0;
    }
}

void NICSet64BitDma(PMP_ADAPTER Adapter)
{
    // Set whichever way the choice below goes, so it does not tell whether 64-bit addresses are in
    // use. An x86 build stays at DmaAddress64 = 0.
    Adapter->DmaConfigDone = 1;
    Adapter->DmaAddress64 = 0;
#if !QXE_X86
    // 64-bit descriptors only pay when memory lies above 4 GB; the PCI chips need the
    // registry's consent, since many of their bridges cannot master such addresses.
    if (Mm64BitPhysicalAddress) {
        if (Adapter->IsPciExpress || (Adapter->HwOptionV2 & (1u << 23))) {
            Adapter->DmaAddress64 = 1;
        }
    }
#endif
}

void NICSetRxThresholdDefaults(PMP_ADAPTER Adapter)
{
    Adapter->BusyThreshold1 = 10240;
    Adapter->BusyThreshold2 = 10240;
    Adapter->IntrTimerValue = 10240;
    Adapter->BusyThresholdPercent = 100;
    // Only a zero RMPT gets the default, while the four values above are overwritten on every
    // call.
    if (Adapter->RMPT == 0) {
        Adapter->RMPT = 32;
    }
}

// Start values come first, then the one matching row overrides them, then the fallbacks look at
// the result. ChipType 5 ends with LsoV1MaxSize 32000, both LSOv2 sizes 0 and MTXCSZ 32500, but
// LsoV1Capable still 1. A chip without a row keeps the start values.
void NICSetChipFifoDefaults(PMP_ADAPTER Adapter)
{
    Adapter->OffloadAttrSupported = 1;
    Adapter->LsoV1Capable = 1;
    Adapter->Ipv6ChecksumCapable = 1;
    Adapter->IpOptionsCapable = 1;
    Adapter->LsoV1MaxSize = LsoFullSize;
    Adapter->LsoV2Ipv4MaxSize = LsoFullSize;
    Adapter->LsoV2Ipv6MaxSize = LsoFullSize;

    for (const FIFO_ROW& row : FifoTable) {
        if (!ChipIn(row.Chips, Adapter->ChipType)) {
            continue;
        }
        Adapter->OffloadAttrSupported = row.OffloadAttrSupported;
        if (row.LsoV1MaxSize != Keep) Adapter->LsoV1MaxSize = row.LsoV1MaxSize;
        // 0 is a real limit here, not a request to keep: ChipType 2 ends with both LSOv2 sizes at
        // 0.
        if (row.LsoV2MaxSize != Keep) {
            Adapter->LsoV2Ipv4MaxSize = row.LsoV2MaxSize;
            Adapter->LsoV2Ipv6MaxSize = row.LsoV2MaxSize;
        }
        if (row.Mtxcsz != Keep) Adapter->MTXCSZ = row.Mtxcsz;
        Apply(Adapter->LsoV1Capable, row.LsoV1Capable);
        Apply(Adapter->Ipv6ChecksumCapable, row.Ipv6ChecksumCapable);
        Apply(Adapter->IpOptionsCapable, row.IpOptionsCapable);
        // This field has no start value above, so KeepFlag leaves what it held on entry.
        Apply(Adapter->TcpOptionsCapable, row.TcpOptionsCapable);
        if (row.SwLsoV1AndIpOptions) {
            Adapter->SwLsoV1 = 1;
            Adapter->SwChecksumIpOptions = 1;
        }
        if (row.SwLsoV2) Adapter->SwLsoV2 = 1;
        break;
    }

    // Must follow the table, so that a size given by a row wins: ChipType 40 already has 16500 and
    // never takes this fallback.
    if (Adapter->UdpChecksumCopyCapable && Adapter->MTXCSZ == 0 && Adapter->LowPowerFlag == 0) {
        Adapter->MTXCSZ = LsoFullSize;
    }
    // Clears the settings themselves, so that a configured offload cannot stay on. The capability
    // flags and size limits are left alone.
    if (!Adapter->OffloadAttrSupported) {
        Adapter->UDPChecksumOffloadIPv4 = 0;
        Adapter->UDPChecksumOffloadIPv6 = 0;
        Adapter->IPChecksumOffloadIPv4 = 0;
        Adapter->TCPChecksumOffloadIPv4 = 0;
        Adapter->TCPChecksumOffloadIPv6 = 0;
        Adapter->LsoV1IPv4 = 0;
        Adapter->LsoV2IPv4 = 0;
        Adapter->LsoV2IPv6 = 0;
    }
}

// Must run before NICAdjustOffloadForChip, which takes every JumboPacket other than 1514 for
// jumbo. The steps only lower the size until the last one, which sets the floor.
void NICClampJumboSize(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    const UCHAR* markers = Adapter->VariantMarkers;
    const USHORT limit = ChipGroupJumbo(chip);

    bool noJumboVariant = false;
    if (ChipIn(ChipRange(33, 35) | ChipRange(51, 54), chip)) {
        noJumboVariant = markers[VariantNoJumboDevice] != 0;
    } else if (ChipIn(ChipRange(36, 38), chip)) {
        noJumboVariant = markers[VariantCsrF1Bit0] != 0;
    } else if (ChipIn(ChipRange(39, 46) | ChipRange(55, 62), chip)) {
        noJumboVariant = markers[VariantExtMacE6Is10C] || markers[VariantExtMacE6Is10T];
    }

    // The limit may be a marker instead of a size, so both markers are dealt with before it is
    // used as a number. A no-jumbo variant wins even on a chip that is otherwise not clamped.
    if (limit == ChipJumboForced1514 || noJumboVariant) {
        Adapter->JumboPacket = 1514;
    } else if (limit != ChipJumboNotClamped && Adapter->JumboPacket > limit) {
        Adapter->JumboPacket = limit;
    }

    // A CardBus bridge cannot sustain long bursts.
    if (Adapter->IsCardbus) {
        // Applied on top of the chip limit, so the smaller one wins: 9014 becomes 7168, or 3072
        // with LimitCbJumboFrame.
        const USHORT cardbusLimit = Adapter->LimitCbJumboFrame ? 3072 : 7168;
        if (Adapter->JumboPacket > cardbusLimit) Adapter->JumboPacket = cardbusLimit;
    }
    // 1514 is a full standard Ethernet frame, 14 header bytes plus 1500 of payload. A smaller
    // setting, 0 included, is raised to it.
    if (Adapter->JumboPacket < 1514) {
        Adapter->JumboPacket = 1514;
    }
}

// The order matters: LSO settings are cleared first, and the flow-control tests further down read
// what is left of them.
void NICAdjustOffloadForChip(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;

    if (Adapter->IsCardbus || chip == CHIP_QX5200K || chip == CHIP_QX3100 ||
        chip == CHIP_QX3210) {
        Adapter->LsoV1Capable = 0;
        Adapter->LsoV1IPv4 = 0;
    }

    if (!Adapter->IsPciExpress && Adapter->ChipConfig3Bit2) {
        Adapter->NoDynamicThreshold = 1;
    }

    const bool jumbo = Adapter->JumboPacket != 1514;
    if (jumbo || chip == CHIP_UNKNOWN) {
        // The checksum engine cannot reach the end of a jumbo frame in its transmit FIFO.
        Adapter->LsoV1Capable = 0;
        Adapter->Ipv6ChecksumCapable = 0;
        Adapter->IpOptionsCapable = 0;
        Adapter->LsoV1IPv4 = 0;
        UCHAR* checksums[] = {
            &Adapter->TCPChecksumOffloadIPv4, &Adapter->UDPChecksumOffloadIPv4,
            &Adapter->IPChecksumOffloadIPv4, &Adapter->TCPChecksumOffloadIPv6,
            &Adapter->UDPChecksumOffloadIPv6,
        };
        // On a known chip a jumbo size turns 3 into 2, so receive checksums go on working; on an
        // unknown chip all five become 0.
        for (UCHAR* keyword : checksums) {
            *keyword = (chip == CHIP_UNKNOWN) ? 0 : DropTransmitHalf(*keyword);
        }
        Adapter->LsoV2IPv4 = 0;
        Adapter->LsoV2IPv6 = 0;
    } else {
        Adapter->ENPWMode = 0;
    }

    // Done before the flow-control test, so that LSOv2 switched off here does not cost the board
    // its flow control.
    if (Adapter->BoardQuirkNoLsoV2) {
        Adapter->LsoV2IPv4 = 0;
        Adapter->LsoV2IPv6 = 0;
    }

    if (ChipIn(ChipRange(7, 14) | ChipBit(47), chip)) {
        const bool lsoV1On = Adapter->LsoV1Capable && Adapter->LsoV1IPv4 == 1;
        const bool lsoV2On =
            Adapter->Ipv6ChecksumCapable && (Adapter->LsoV2IPv4 == 1 || Adapter->LsoV2IPv6 == 1);
        // Jumbo needs its own test, because the jumbo branch above has already cleared the LSO
        // settings and both other conditions are then false.
        if (lsoV1On || lsoV2On || jumbo) {
            Adapter->FlowControl = 0;
        }
    }
    if (ChipIn(ChipRange(18, 25), chip)) {
        Adapter->FlowControl = 0;
    }
    // Unlike the group above, these chips lose flow control only while EEE is on.
    if (ChipIn(ChipRange(26, 32) | ChipBit(60), chip) && Adapter->EEE) {
        Adapter->FlowControl = 0;
    }
    if (ChipIn(ChipRange(31, 32), chip)) {
        Adapter->PPSW = 0;
    }

    // The workaround flags from here on are only set, never cleared; other chips keep the values
    // they came with.
    if (ChipIn(ChipRange(2, 6), chip)) {
        Adapter->NeedPadBuffer = 1;
    }
    if (ChipIn(ChipRange(7, 11) | ChipBit(13), chip)) {
        Adapter->TxChecksumNoCoalesce = 1;
        Adapter->TxShortFrameCopy = 1;
    }
    if (ChipIn(ChipRange(39, 40), chip)) {
        Adapter->NeedPadBuffer = 1;
        Adapter->TxShortFrameCopy = 1;
    }
}

void NICAdjustSendResources(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    // This cap is only an upper bound; a smaller configured NumTcb is kept.
    const ULONG maxTcb = ChipIn(ChipGroupLargeTxRing, chip) ? 128 : 64;
    if (Adapter->NumTcb > maxTcb) {
        Adapter->NumTcb = maxTcb;
    }

    if (chip == CHIP_QX5200_REV_E || chip == CHIP_QX5200_REV_FG) {
        Adapter->TxDescPerTcb = 24;
        // 42 blocks of 24 descriptors make 1008, close to the 1024 that 64 blocks of 16 give.
        if (Adapter->NumTcb > 42) Adapter->NumTcb = 42;
    } else if (chip >= CHIP_QX5200L && chip <= CHIP_QX5200T_B) {
        Adapter->TxDescPerTcb = 64;
    } else {
        Adapter->TxDescPerTcb = 16;  // 0-7, 10-13 and values beyond the table
    }

    // Computed after both caps on NumTcb. The largest product, 64 * 128 = 8192, fits a USHORT.
    Adapter->NumTxDesc = (USHORT)(Adapter->TxDescPerTcb * Adapter->NumTcb);
    // Without priority tagging NumTxDescHPQ is not written and keeps its earlier value.
    if (Adapter->PriorityVLANTag) {
        Adapter->NumTxDescHPQ = (USHORT)(Adapter->NumTcbHPQ * Adapter->TxDescPerTcb);
    }
}
