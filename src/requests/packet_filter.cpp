// Packet filter and multicast: accept bits of the receive configuration and the 64-bit
// multicast hash.

#include "requests/packet_filter.h"
#include "requests/request_services.h"
#include "miniport/receive.h"
#include "hw_access.h"
#include "hw/helpers.h"
#include "phy_mac/phy_mac_internal.h"

// Maps an NDIS packet filter and the adapter's multicast list onto the hash words at MulticastReg
// and the accept bits in ReceiveConfigReg. NICSetPacketFilter updates the hash first, through
// NICSetMulticastList and NICWriteMulticastRegisters, and then the accept bits. Those are changed
// by read-modify-write, so callers must keep other writers of that register out. The byte swap
// here turns 0x11223344 into 0x44332211 for chips that take the hash reversed.
static ULONG MpByteSwap32(ULONG Value)
{
    return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) | (Value << 24);
}

VOID NICWriteMulticastRegisters(PMP_ADAPTER Adapter, ULONG First, ULONG Second)
{
    // The PCI parts latch the hash only while the configuration registers are unlocked.
    const BOOLEAN Unlock = Adapter->ChipType == 5 || Adapter->ChipType == 6;
    if (Unlock) {
        HwConfigWriteUnlock(Adapter);
    }
    HwWriteReg32(Adapter, MulticastReg, First);
    if (Adapter->ChipType == 5) {
        NICDelayUs(1);
    }
    HwWriteReg32(Adapter, MulticastReg + 4, Second);
    if (Unlock) {
        HwConfigWriteRelock(Adapter);
    }
}

VOID NICSetMulticastList(PMP_ADAPTER Adapter, ULONG PacketFilter)
{
    // All ones opens every hash bucket; this stays in force when the list is bypassed below.
    ULONG Low = 0xFFFFFFFF;
    ULONG High = 0xFFFFFFFF;
    if (!Adapter->ForceAllMulticast &&
        (PacketFilter & (NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_PROMISCUOUS)) == 0) {
        UCHAR Hash[8] = {};
        // Entries past MP_MAX_MCAST_LIST are not hashed. A count of 0 leaves the hash at zero,
        // with no bucket open.
        ULONG Count = Adapter->MCAddressCount < MP_MAX_MCAST_LIST ? Adapter->MCAddressCount : MP_MAX_MCAST_LIST;
        for (ULONG i = 0; i < Count; i++) {
            const UCHAR* Address = Adapter->MCList[i];
            MpDebugPrint(MP_LOUD, " %d-th multicast address :%02x:%02x:%02x:%02x:%02x:%02x ", i, Address[0],
                         Address[1], Address[2], Address[3], Address[4], Address[5]);
            ULONG ByteIndex = 0;
            UCHAR BitMask = 0;
            NICGetMulticastHashBit(Address, &ByteIndex, &BitMask);
            MpDebugPrint(MP_LOUD, " %% byte:%d /bit:%d\n ", ByteIndex, BitMask);
            // Addresses may share a bucket, hence the OR; the mask keeps the index inside the
            // eight bytes.
            Hash[ByteIndex & 7] |= BitMask;
        }
        Low = Hash[0] | (ULONG(Hash[1]) << 8) | (ULONG(Hash[2]) << 16) | (ULONG(Hash[3]) << 24);
        High = Hash[4] | (ULONG(Hash[5]) << 8) | (ULONG(Hash[6]) << 16) | (ULONG(Hash[7]) << 24);
    }
    MpDebugPrint(MP_LOUD, "Multicast %x - %x \n", Low, High);

    ULONG First = Low;
    ULONG Second = High;
    // Every chip after the PCI gigabit parts takes the hash bytes in reverse order.
    if (Adapter->ChipType == 0 || Adapter->ChipType >= 7) {
        // Both the words and their bytes swap: Low 0x00000001 with High 0 becomes First 0 and
        // Second 0x01000000.
        First = MpByteSwap32(High);
        Second = MpByteSwap32(Low);
        MpDebugPrint(MP_LOUD, "5200 Revise Multicast %x - %x \n", First, Second);
    }
    NICWriteMulticastRegisters(Adapter, First, Second);
    MpDebugPrint(MP_LOUD, "Set multicast registers to :%08x %08x\n", First, Second);
}

NDIS_STATUS NICSetPacketFilter(PMP_ADAPTER Adapter, ULONG PacketFilter)
{
    MpDebugPrint(MP_TRACE, "--> NICSetPacketFilter, PacketFilter=%08x\n", PacketFilter);
    // Leaves both the hash and the accept bits as they are, yet reports success.
    if (Adapter->ForceRxPktNotAccepted) {
        return NDIS_STATUS_SUCCESS;
    }
    // While held, only the accept bits follow the filter; NICSetPowerD0 drops the hold and
    // programs the hash from the stored filter.
    if (!Adapter->MulticastHold) {
        NICSetMulticastList(Adapter, PacketFilter);
    }

    const BOOLEAN Promiscuous = (PacketFilter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0;
    // Start from no accept bits, so that those of the previous filter do not linger. Directed plus
    // broadcast then gives 0x0A, promiscuous 0x3F.
    ULONG Rcr = HwReadReg32(Adapter, ReceiveConfigReg) & ~RCR_ACCEPT_MASK;
    if (PacketFilter & (NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_PROMISCUOUS)) {
        Rcr |= RCR_ACCEPT_MULTICAST;
    }
    if (Promiscuous) {
        Rcr |= RCR_ACCEPT_ALL_PHYS | RCR_ACCEPT_RUNT | RCR_ACCEPT_ERROR;
    }
    if (Promiscuous || (PacketFilter & NDIS_PACKET_TYPE_BROADCAST)) {
        Rcr |= RCR_ACCEPT_BROADCAST;
    }
    if (Promiscuous || (PacketFilter & NDIS_PACKET_TYPE_DIRECTED)) {
        Rcr |= RCR_ACCEPT_MY_PHYS;
    }
    // One chip filters its own address wrongly at 10 Mbit/s, so it takes every address there.
    if (Adapter->ForceAcceptAllPhys || (Adapter->ChipType == 39 && Adapter->CurrentSpeed == 10)) {
        Rcr |= RCR_ACCEPT_ALL_PHYS;
    }
    // Applies whatever the filter asks for, even a filter of 0.
    if (Adapter->AcceptErrorFrames) {
        Rcr |= RCR_ACCEPT_ERROR;
    }
    HwWriteReg32(Adapter, ReceiveConfigReg, Rcr);
    return NDIS_STATUS_SUCCESS;
}

VOID NICClearRxAcceptBits(PMP_ADAPTER Adapter)
{
    // The hash and the other configuration bits survive.
    HwWriteReg32(Adapter, ReceiveConfigReg, HwReadReg32(Adapter, ReceiveConfigReg) & ~RCR_ACCEPT_MASK);
}
