// The receive side: posting of receive buffers to the descriptor rings, recycling and restart of
// the rings, the receive pass and the return of lists from NDIS, and the per-frame checks that
// fill a list's checksum, VLAN, hash and header-data-split information.
#pragma once

#include "mp_adapter.h"
#include "descriptors.h"

// --- rings and receive frame descriptors ---------------------------------------------------
// The caller holds RecvLock of the queue (or all four) unless said otherwise.

// Descriptor of a queue's ring slot: per-queue ring (16 bytes) or interleaved ring (32 bytes),
// where slot s of queue q is descriptor s x RssQueueCount + q.
inline RX_DESC* NICRxDescAt(PMP_ADAPTER Adapter, ULONG Queue, ULONG Slot)
{
    if (Adapter->RxDescFormat == 2) {
        const ULONG queues = Adapter->RssQueueCount == 0 ? 1 : Adapter->RssQueueCount;
        return reinterpret_cast<RX_DESC*>(static_cast<PUCHAR>(Adapter->RxDescVa[0]) +
                                          (Slot * queues + Queue) * RX_DESC_SIZE_LONG);
    }
    return reinterpret_cast<RX_DESC*>(static_cast<PUCHAR>(Adapter->RxDescVa[Queue]) + Slot * RX_DESC_SIZE_SHORT);
}

// Writes a posted descriptor. The ownership byte goes last, after a barrier, so that the
// controller never fetches a half-written descriptor.
inline VOID NICWriteRxDesc(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Slot, ULONG Queue, BOOLEAN Initial)
{
    volatile RX_DESC* desc = NICRxDescAt(Adapter, Queue, Slot);
    volatile UCHAR* bytes = reinterpret_cast<volatile UCHAR*>(desc);

    desc->RxDescBufferAddress = static_cast<ULONG64>(Rfd->BufferPa.QuadPart);
    if (Adapter->RxDescFormat == 2) {
        if (Adapter->HdsActive) {
            desc->RxDescHeaderAddress = static_cast<ULONG64>(Rfd->HeaderPa.QuadPart);
        }
        if (!Initial && Adapter->RssHashWaitQuirk) {
            desc->RxDescRssHash = 0;
        }
    }
    desc->RxDescWord0 = static_cast<USHORT>(Rfd->BufferSize & RX_BUFFER_SIZE_MASK);
    if (Initial) {
        *reinterpret_cast<volatile ULONG*>(bytes + 4) = 0;
    } else {
        desc->RxDescVlanTag = 0;
    }
    bytes[2] = 0;
    KeMemoryBarrier();
    bytes[3] = (Slot + 1 == Adapter->NumRxDesc[Queue]) ? RX_STATUS_BYTE_OWNED_END : RX_STATUS_BYTE_OWNED;
    Rfd->DescIndex = static_cast<USHORT>(Slot);
    // Posted again, the buffer no longer holds the frame it was marked for.
    Rfd->RfdFlags &= ~RFD_FLAG_CHECK_FRAME;
}

// Posts one buffer at the queue's fill index, or parks it as a spare when the ring already
// holds nRecvRfd buffers. Inline: the receive pass posts a buffer for every frame it takes.
inline VOID NICGiveRfdToHardware(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Queue)
{
    Rfd->RfdFlags |= RFD_FLAG_ON_LIST;
    if (Adapter->nRecvHw[Queue] >= Adapter->nRecvRfd[Queue] || Adapter->NumRxDesc[Queue] == 0) {
        InsertTailList(&Adapter->RecvWaitList[Queue], &Rfd->Link);
        Adapter->nWaitRecv[Queue]++;
        return;
    }
    const ULONG slot = Adapter->RxDescFillIdx[Queue];
    Adapter->RxDescFillIdx[Queue] = (slot + 1 >= Adapter->NumRxDesc[Queue]) ? 0 : slot + 1;
    NICWriteRxDesc(Adapter, Rfd, slot, Queue, FALSE);
    InsertTailList(&Adapter->RecvList[Queue], &Rfd->Link);
    Adapter->nRecvHw[Queue]++;
}

// Ring initialisation (start-up): post into a given slot without moving the fill index, or put
// the buffer on the spare list.
VOID NICInitRfdDescriptor(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Slot, ULONG Queue);
VOID NICParkRfd(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Queue);
// Gives every buffer the controller has already filled back to it, dropping those frames.
VOID NICRecycleFilledRfds(PMP_ADAPTER Adapter);
// Restarts every queue's ring from slot 0 with fresh posts.
VOID NICResetRecv(PMP_ADAPTER Adapter);
// Descriptor fields as the controller left them.
// The status word as two bytes: the controller writes its high byte (ownership) last.
inline USHORT NICGetRxDescStatus(PMP_ADAPTER Adapter, const RX_DESC* Desc)
{
    UNREFERENCED_PARAMETER(Adapter);
    const volatile UCHAR* bytes = reinterpret_cast<const volatile UCHAR*>(Desc);
    return static_cast<USHORT>(bytes[2] | (bytes[3] << 8));
}
BOOLEAN NICGetRxDescVlanPresent(PMP_ADAPTER Adapter, const RX_DESC* Desc);
USHORT NICGetRxDescVlanTag(PMP_ADAPTER Adapter, const RX_DESC* Desc);
// Transmit side after a stop: flush the sends, drain the rings and, with ClearRings, zero them
// and program their base registers again. The caller holds SendLock.
VOID NICResetRings(PMP_ADAPTER Adapter, BOOLEAN ClearRings, BOOLEAN AtDispatch);
// Full receive and transmit restart (interrupt closed, optional MAC reconfiguration, rings
// rebuilt, engines started). Takes its own locks; the caller holds none.
VOID NICResetAndRestartDma(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, BOOLEAN Reconfigure);
// Management-firmware ring indexes, wrapping at their ring sizes.
VOID NICDashFwRxAdvanceIndex(PMP_ADAPTER Adapter);
VOID NICDashFwTxAdvanceIndex(PMP_ADAPTER Adapter);

// --- receive pass and return ---------------------------------------------------------------

// The receive pass of one queue (DISPATCH_LEVEL, the caller holding RecvLock[Queue], which the
// pass drops while it indicates). With Limited the pass stops when the lists it indicated reach
// Limit. *IndicatedCount always receives the number of lists indicated (0 when the pass did
// not run).
VOID MpHandleRecvInterrupt(PMP_ADAPTER Adapter, BOOLEAN Limited, ULONG Limit, PULONG IndicatedCount,
                           ULONG Queue);
// TRUE when a pass may take frames: the adapter runs and no transition to low power is under way.
BOOLEAN MpRecvPassAllowed(PMP_ADAPTER Adapter);
// TRUE when the queue's ring holds a completed frame the pass would take now: the pass is
// allowed and the media is connected (caller holds RecvLock[Queue]).
BOOLEAN MpRecvWorkPending(PMP_ADAPTER Adapter, ULONG Queue);

// --- per-frame checks ----------------------------------------------------------------------

// Checksum information (receive form) of the list from the descriptor copy.
VOID MpCheckRxChecksum(PNET_BUFFER_LIST Nbl, RX_DESC* Desc, PMP_ADAPTER Adapter, PMP_RFD Rfd);
// TRUE when the frame's TCP or UDP checksum is right (IPv4 or IPv6 pseudo-header).
BOOLEAN NICVerifyRxChecksum(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
// Frame classifiers; every read is bounded by Length.
BOOLEAN MpRxIsIpv4(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
BOOLEAN MpRxIsIpv6(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
BOOLEAN MpRxIsIpv4Fragment(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
BOOLEAN MpRxIsTcp(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
BOOLEAN MpRxIsUdp(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
// Ethernet CRC-32 (reflected 0xEDB88320, initial all ones, final complement); 0 for no data.
ULONG MpFcsCrc32(const UCHAR* Data, ULONG Length);
// Removes an 802.1Q tag found in the frame data and reports it in the descriptor copy as one
// the controller stripped.
VOID NICStripRxVlanTag(PMP_RFD Rfd, RX_DESC* Desc, BOOLEAN HeaderSplit);
// The CRC the multicast hash is indexed by: MSB-first over each byte's bits taken least
// significant first, initial all ones, no final complement.
ULONG MpMulticastCrc32(const UCHAR* Data, ULONG Length);
// The multicast hash bit of a 6-byte address: byte 0-7 of the 64-bit hash and the bit in it.
VOID NICGetMulticastHashBit(const UCHAR* Address, PULONG ByteIndex, PUCHAR BitMask);
// Hash value and type of the list from the descriptor copy.
VOID MpSetRssHashInfo(PMP_ADAPTER Adapter, PMP_RFD Rfd, const RX_DESC* Desc);
// Describes a header-data-split frame with the list's MDLs.
VOID MpSetupHeaderDataSplitNbl(PMP_ADAPTER Adapter, PMP_RFD Rfd, const RX_DESC* Desc,
                               BOOLEAN HeaderSplit, ULONG Queue);
// RSS off: both indirection maps, the EXT_MAC key and the hash configuration written 0; after a
// reset or D0 they are written back from RssTableCopy and RssKeyCopy. The caller holds
// ExtMacLock; the EXT_MAC writes take the register-access lock.
VOID HwClearRssHashKeyAndTable(PMP_ADAPTER Adapter);
VOID HwRestoreRssHashKeyAndTable(PMP_ADAPTER Adapter);
