// The ARP and NS offload entries into the offload engine's table before sleep: MAC OCP
// 0x8100-0x816E in two layouts (ProtocolOffloadStyle 1 and 3, read by the offload program), or
// EXT_MAC 0x1F0-0x265 (styles 2 and 4). Each field goes in wire order, first byte at the lowest
// address.

#include "firmware/mac_mcu_patch.h"
#include "firmware/sleep_offloads.h"
#include "hw/channel.h"
#include "hw_access.h"
#include "phy_mac/power_features.h"

#if QXE_NDIS_VERSION >= 0x620

namespace {

// Start address of each field; [position] for the NS fields, Mac[0] shared with the ARP entry.
struct OFFLOAD_LAYOUT {
    ULONG ArpHost;
    ULONG Mac[2];
    ULONG Target[2][2];
    ULONG Solicited[2];
};

const OFFLOAD_LAYOUT LayoutA = {0x8100, {0x8104, 0x816A}, {{0x810A, 0x811A}, {0x812A, 0x813A}},
                                {0x814A, 0x815A}};
const OFFLOAD_LAYOUT LayoutB = {0x816C, {0x8160, 0x8166}, {{0x8100, 0x8110}, {0x8120, 0x8130}},
                                {0x8140, 0x8150}};
const OFFLOAD_LAYOUT LayoutC = {0x1F0, {0x258, 0x260}, {{0x1F8, 0x208}, {0x218, 0x228}},
                                {0x238, 0x248}};

constexpr ULONG ExtMacOffloadMac0 = 0x0F0;
constexpr ULONG ExtMacStationLow = 0x0F2;
constexpr ULONG ExtMacStationHigh = 0x0F4;

BOOLEAN OcpStyle(UCHAR Style)
{
    return Style == 1 || Style == 3;
}

BOOLEAN ExtMacStyle(UCHAR Style)
{
    return Style == 2 || Style == 4;
}

// The last known entries are armed instead of the live ones on a shutdown that is not a halt
// (and, after NDIS 6.20, on any transition treated as one) when "S5ARPOffload" asks for it.
BOOLEAN OnS5Path(PMP_ADAPTER Adapter)
{
    if (!Adapter->S5ARPOffload) {
        return FALSE;
    }
    const BOOLEAN shutdown = MpInSystemShutdown(Adapter);
#if QXE_NDIS_VERSION >= 0x630
    return shutdown || Adapter->TargetIsS5 == 1;
#else
    return shutdown;
#endif
}

ULONG Le32(const UCHAR* b)
{
    return b[0] | static_cast<ULONG>(b[1]) << 8 | static_cast<ULONG>(b[2]) << 16 |
           static_cast<ULONG>(b[3]) << 24;
}

USHORT Le16(const UCHAR* b)
{
    return static_cast<USHORT>(b[0] | b[1] << 8);
}

VOID OcpField(PMP_ADAPTER Adapter, ULONG Address, const UCHAR* Bytes, ULONG Length)
{
    for (ULONG k = 0; k < Length / 2; ++k) {
        MacOcpRawStore(Adapter, Address + 2 * k, Le16(Bytes + 2 * k));
    }
}

VOID ExtMacField(PMP_ADAPTER Adapter, ULONG Address, const UCHAR* Bytes, ULONG Length,
                 BOOLEAN TakeLock)
{
    for (ULONG k = 0; k + 4 <= Length; k += 4) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, Address + k, Le32(Bytes + k), TakeLock);
    }
    if (Length % 4 == 2) {
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, Address + Length - 2,
                            Le16(Bytes + Length - 2), TakeLock);
    }
}

// Position 1's MAC address also takes the address mirror that these chips otherwise use as
// the second copy of the station address.
VOID WriteAddressMirror(PMP_ADAPTER Adapter, const UCHAR* Mac)
{
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | 0xC0));
    HwWriteReg32(Adapter, IAAddressMirrorReg, Le32(Mac));
    HwWriteReg16(Adapter, IAAddressMirrorReg + 4, Le16(Mac + 4));
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & 0x3F));
}

VOID ProgramNsPosition(PMP_ADAPTER Adapter, const PM_NS_OFFLOAD_ENTRY& Entry, ULONG Position,
                       BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->ProtocolOffloadStyle;
    if (OcpStyle(style)) {
        const OFFLOAD_LAYOUT& l = style == 1 ? LayoutA : LayoutB;
        HwSetCsrD3Bit6(Adapter);
        HW_SEQ_LOCK ocp;
        HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
        OcpField(Adapter, l.Mac[Position], Entry.MacAddress, 6);
        OcpField(Adapter, l.Target[Position][0], Entry.TargetIPv6Addresses[0], 16);
        OcpField(Adapter, l.Target[Position][1], Entry.TargetIPv6Addresses[1], 16);
        OcpField(Adapter, l.Solicited[Position], Entry.SolicitedNodeIPv6Address, 16);
        if (Position == 1) {
            WriteAddressMirror(Adapter, Entry.MacAddress);
        }
        HwSeqLockRelease(&ocp);
        HwClearCsrD3Bit6(Adapter);
    } else if (ExtMacStyle(style)) {
        const OFFLOAD_LAYOUT& l = LayoutC;
        HW_SEQ_LOCK ext;
        HwSeqLockAcquire(&ext, &Adapter->ExtMacLock, TakeLock);
        ExtMacField(Adapter, l.Mac[Position], Entry.MacAddress, 6, TakeLock);
        ExtMacField(Adapter, l.Target[Position][0], Entry.TargetIPv6Addresses[0], 16, TakeLock);
        ExtMacField(Adapter, l.Target[Position][1], Entry.TargetIPv6Addresses[1], 16, TakeLock);
        ExtMacField(Adapter, l.Solicited[Position], Entry.SolicitedNodeIPv6Address, 16, TakeLock);
        HwSeqLockRelease(&ext);
    }
}

}  // namespace

// Caller holds PmLock when TakeLock. The accessors always take their own access lock here.
VOID HwWriteOffloadMacAddress(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!ExtMacStyle(Adapter->ProtocolOffloadStyle)) {
        return;
    }
    HW_SEQ_LOCK ext;
    HwSeqLockAcquire(&ext, &Adapter->ExtMacLock, TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacOffloadMac0, 0, TRUE);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacStationLow, Le16(Adapter->CurrentAddress),
                        TRUE);
    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacStationHigh, Le32(Adapter->CurrentAddress + 2),
                    TRUE);
    HwSeqLockRelease(&ext);
}

// Caller holds PmLock when TakeLock. The remote address is not part of the table.
VOID HwProgramArpOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR used = OnS5Path(Adapter) ? Adapter->ArpSlotForS5 : Adapter->ArpOffloadSlotUsed;
    if (used != 1) {
        return;
    }
    const PM_ARP_OFFLOAD_ENTRY& entry = Adapter->ArpOffloadEntries;
    const UCHAR style = Adapter->ProtocolOffloadStyle;
    if (OcpStyle(style)) {
        const OFFLOAD_LAYOUT& l = style == 1 ? LayoutA : LayoutB;
        HwSetCsrD3Bit6(Adapter);
        HW_SEQ_LOCK ocp;
        HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
        OcpField(Adapter, l.ArpHost, entry.HostIPv4Address, 4);
        OcpField(Adapter, l.Mac[0], entry.MacAddress, 6);
        HwSeqLockRelease(&ocp);
        HwClearCsrD3Bit6(Adapter);
    } else if (ExtMacStyle(style)) {
        HW_SEQ_LOCK ext;
        HwSeqLockAcquire(&ext, &Adapter->ExtMacLock, TakeLock);
        ExtMacField(Adapter, LayoutC.ArpHost, entry.HostIPv4Address, 4, TakeLock);
        ExtMacField(Adapter, LayoutC.Mac[0], entry.MacAddress, 6, TakeLock);
        HwSeqLockRelease(&ext);
    }
}

// Caller holds PmLock when TakeLock. In-use slots fill table positions 0 and 1 in slot order;
// each slot is its own locked sequence.
VOID HwProgramNsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const BOOLEAN s5 = OnS5Path(Adapter);
    ULONG position = 0;
    for (ULONG slot = 0; slot < NS_OFFLOAD_ENTRIES; ++slot) {
        const UCHAR used = s5 ? Adapter->S5NsOffloadSlotUsed[slot] : Adapter->NsOffloadSlotUsed[slot];
        if (used != 1) {
            continue;
        }
        ProgramNsPosition(Adapter, Adapter->NsOffloadEntries[slot], position, TakeLock);
        ++position;
    }
}

#endif
