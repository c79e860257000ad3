// The send path: transmit control blocks and descriptor writers, the send entry with its two
// wait queues, the scatter-gather and copy paths, completion and cancel.
//
// Queue and control-block state is guarded by SendLock. Calls into NDIS (completion,
// scatter-gather mapping and its release) are made with SendLock released.
#pragma once

#include "mp_adapter.h"
#include "miniport/adapter_life.h"

// ---- NET_BUFFER_LIST bookkeeping while the driver holds a sent list ----------------------------
// MiniportReserved[0]: the first NET_BUFFER not yet given a control block;
// MiniportReserved[1]: NET_BUFFERs not yet released (the list completes at 0).

inline PNET_BUFFER& MP_NBL_NEXT_NB(PNET_BUFFER_LIST Nbl)
{
    return reinterpret_cast<PNET_BUFFER&>(NET_BUFFER_LIST_MINIPORT_RESERVED(Nbl)[0]);
}
inline ULONG MP_NBL_PENDING(PNET_BUFFER_LIST Nbl)
{
    return (ULONG)(ULONG_PTR)NET_BUFFER_LIST_MINIPORT_RESERVED(Nbl)[1];
}
inline VOID MP_NBL_SET_PENDING(PNET_BUFFER_LIST Nbl, ULONG Count)
{
    NET_BUFFER_LIST_MINIPORT_RESERVED(Nbl)[1] = (PVOID)(ULONG_PTR)Count;
}
// Lowers the count by one; TRUE when it reached 0 (the list is to be completed).
inline BOOLEAN MP_NBL_RELEASE_ONE(PNET_BUFFER_LIST Nbl)
{
    ULONG Count = MP_NBL_PENDING(Nbl);
    if (Count != 0) {
        Count--;
    }
    MP_NBL_SET_PENDING(Nbl, Count);
    return Count == 0;
}

// A list's failure as one of its NET_BUFFERs gives it: a list that can never go (one of its
// frames refused for what it says) stays so, whatever its other NET_BUFFERs meet, in whatever
// order, or the protocol would try again a list that fails again.
inline VOID MpFailList(PNET_BUFFER_LIST Nbl, NDIS_STATUS Status)
{
    if (NET_BUFFER_LIST_STATUS(Nbl) != NDIS_STATUS_INVALID_PACKET) {
        NET_BUFFER_LIST_STATUS(Nbl) = Status;
    }
}

// A chain of lists gathered for one completion call.
struct MP_NBL_CHAIN {
    PNET_BUFFER_LIST Head = nullptr;
    PNET_BUFFER_LIST Tail = nullptr;
    VOID Add(PNET_BUFFER_LIST Nbl)
    {
        NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
        if (Tail != nullptr) {
            NET_BUFFER_LIST_NEXT_NBL(Tail) = Nbl;
        } else {
            Head = Nbl;
        }
        Tail = Nbl;
    }
};

// SendLock taken at dispatch level when the caller is already there, else with a raise.
inline VOID MpAcquireSendLock(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (AtDispatch) {
        NdisDprAcquireSpinLock(&Adapter->SendLock);
    } else {
        NdisAcquireSpinLock(&Adapter->SendLock);
    }
}
inline VOID MpReleaseSendLock(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (AtDispatch) {
        NdisDprReleaseSpinLock(&Adapter->SendLock);
    } else {
        NdisReleaseSpinLock(&Adapter->SendLock);
    }
}

// The end of a hand-over counted in nSendCompleting (its lists are with NDIS now): the last one
// wakes a set-power waiting for the sends in flight. For a caller that goes on with the adapter
// afterwards, so that whatever keeps the adapter for the rest of its routine keeps it for the
// wake too: the completion pass, inside a deferred call, a timer run or a request NDIS does not
// overlap with the halt. Up to DISPATCH_LEVEL.
inline VOID MpEndSendCompletingKept(PMP_ADAPTER Adapter)
{
    if (InterlockedDecrement(&Adapter->nSendCompleting) == 0 &&
        InterlockedCompareExchange(&Adapter->SendsSettledWaiters, 0, 0) != 0) {
        NdisSetEvent(&Adapter->SendsSettledEvent);
    }
}
// The same as a routine's last access to the adapter (a mapping's callback, a cancel): once the
// count is 0 a pause may complete and the halt follow on another processor, so the wake holds
// the adapter from before.
inline VOID MpEndSendCompleting(PMP_ADAPTER Adapter)
{
    MpHoldAdapter(Adapter);
    MpEndSendCompletingKept(Adapter);
    MpLetGoOfAdapter(Adapter);
}

// Destination classes of DestClass.
constexpr ULONG MP_DEST_UNKNOWN = 0;
constexpr ULONG MP_DEST_BROADCAST = 1;
constexpr ULONG MP_DEST_MULTICAST = 2;
constexpr ULONG MP_DEST_DIRECTED = 3;

// HeaderUnreadable: the headers could not be mapped (another try may work), or they say the frame
// can never go as asked (a routing header whose final destination the driver cannot read).
constexpr UCHAR MP_HEADER_UNMAPPED = 1;
constexpr UCHAR MP_HEADER_REFUSED = 2;

// Shortest frame on the wire without its FCS; the copy paths pad up to it.
constexpr ULONG MP_MIN_FRAME_SIZE = 60;
constexpr ULONG MP_ETH_HEADER_SIZE = 14;
constexpr ULONG MP_ETH_ADDRESS_SIZE = 6;
// Most bytes one transmit descriptor carries (its length field is 16 bits); longer elements
// take several descriptors.
constexpr ULONG MP_TX_MAX_PIECE = TX_DESC_LENGTH_MASK;
inline ULONG MpTxPieces(ULONG Length)
{
    return Length <= MP_TX_MAX_PIECE ? 1 : (Length + MP_TX_MAX_PIECE - 1) / MP_TX_MAX_PIECE;
}
// List kinds of the descriptor writers.
constexpr UCHAR MP_SGL_MAPPED = 0;
constexpr UCHAR MP_SGL_COPY = 1;
// Waiting lists restarted per completion pass.
constexpr ULONG MP_MAX_RESTART_PER_PASS = 128;
// "MaxWaitSendQueueSize" 0 means this.
constexpr ULONG MP_DEFAULT_MAX_WAIT_SEND = 32000;
// Large-send completion word of version 2: the type bit only.
constexpr ULONG MP_LSO_V2_COMPLETION = 0x40000000;
constexpr ULONG MP_LSO_V1_PAYLOAD_MASK = 0x3FFFFFFF;
// Software segmentation: 256-byte header slots, at most 32 segments per large send.
constexpr ULONG MP_SW_LSO_SLOT_SIZE = 256;
constexpr ULONG MP_SW_LSO_MAX_SEGMENTS = 32;

// ---- control blocks and descriptor writers ----------------------------------------------------

// The descriptor writers: turn a list into descriptors of the block's queue, ownership byte
// last, and ring the doorbell (the NPQ writer only when Kick is 1). List kind 1 is a
// one-element list of a copy path; any other kind is the list NDIS built for the block's
// NET_BUFFER. NDIS_STATUS_SUCCESS; NDIS_STATUS_RESOURCES, with nothing written, when the
// ring lacks the free slots the block needs (the caller fails the NET_BUFFER).
NDIS_STATUS NICSendNetBuffer(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind,
                             UCHAR Kick);
NDIS_STATUS NICSendNetBufferHPQ(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind);
USHORT NICNextTxDescIndex(PMP_ADAPTER Adapter, USHORT Index);
USHORT NICNextTxDescIndexHPQ(PMP_ADAPTER Adapter, USHORT Index);
VOID MpAdvanceTxIndex(PMP_ADAPTER Adapter, ULONG Count);
VOID MpAdvanceTxIndexHPQ(PMP_ADAPTER Adapter, ULONG Count);
// TRUE when the NPQ (HPQ) ring has Count free slots.
BOOLEAN MpTxRingHasRoom(PMP_ADAPTER Adapter, ULONG Count);
BOOLEAN MpTxRingHasRoomHPQ(PMP_ADAPTER Adapter, ULONG Count);
// Records a block whose descriptors were written on its queue's sending list.
VOID MpRecordSendingTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb);
// The 802.1Q tag control word in network byte order (0: no tag).
USHORT NICTxVlanTagWord(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList);
USHORT NICTxVlanTagWordFromNbl(PNET_BUFFER_LIST NetBufferList, UCHAR PriorityVlanTag);

// ---- send entry and wait queues -------------------------------------------------------------

VOID MPSendNetBufferLists(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferLists, NDIS_PORT_NUMBER PortNumber,
                          ULONG SendFlags);
VOID MPSendNetBufferListsHPQ(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferLists, NDIS_PORT_NUMBER PortNumber,
                             ULONG SendFlags);
// Gives the list's NET_BUFFERs control blocks (SendLock held; dropped around the mapping).
// NDIS_STATUS_INVALID_PACKET without a NET_BUFFER, NDIS_STATUS_RESOURCES when the list had to
// wait, NDIS_STATUS_SUCCESS when a NET_BUFFER went through the copy path, else
// NDIS_STATUS_PENDING. *Completed is 1 when the list was completed early and the caller
// completes it.
NDIS_STATUS MiniportSendNetBufferList(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, UCHAR Resume,
                                      PUCHAR Completed, UCHAR AtDispatch);
NDIS_STATUS MiniportSendNetBufferListHPQ(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, UCHAR Resume,
                                         UCHAR AtDispatch);
// 4 for an IPv4 request, 6 for IPv6, else 0; copies the TCP, UDP and IP-header requests.
ULONG MpGetSendChecksumInfo(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, PUCHAR Tcp, PUCHAR Udp,
                            PUCHAR IpHeader);
// Completes queued lists and aborts busy blocks (SendLock held; dropped around completion).
VOID MpFreeSendNetBufferLists(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
VOID MpFreeQueuedSendNetBufferLists(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// The same with a status of the caller's (SendLock held; dropped around each completion).
VOID MpFlushWaitQueues(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, NDIS_STATUS Status);
// IRQL <= DISPATCH_LEVEL, SendLock not held. TRUE while lists no block counts are still on their
// way to NDIS: a completion pass handing them over, or a block released with its mapping still
// on its way, whose list completes when the mapping comes (MpProcessSGList).
BOOLEAN MpSendsInFlight(PMP_ADAPTER Adapter);
// Whether NDIS knows the device to be in, or on its way to, a low-power state: a send it
// refuses, or one the sleep takes back, completes with NDIS_STATUS_LOW_POWER_STATE.
BOOLEAN MpSendsMeetLowPower(PMP_ADAPTER Adapter);
// NDIS wants every send back before a low-power request, or from NDIS 6.30 on a reset, completes.
// Another processor may still hold some after a flush: a completion pass handing lists over, or
// a mapping on its way for a block the flush released, whose list completes when it comes.
// PASSIVE_LEVEL, no lock held. Sleeps until no send is in flight: the hand-over of the last one
// wakes it, each round looks again (a late mapping that fails wakes nobody). Both end by
// themselves, however late the system delivers a mapping: the wait warns after 5 s and goes on
// waiting, never answering the stop with a list still out.
VOID MpWaitForSendsInFlight(PMP_ADAPTER Adapter);
VOID MpFreeBusySendNetBufferLists(PMP_ADAPTER Adapter);
// Completes a chain of sent lists to NDIS (no lock held).
VOID MpCompleteSendChain(PMP_ADAPTER Adapter, PNET_BUFFER_LIST Chain, BOOLEAN AtDispatch);
// The same with SendLock held, dropped around the call, counted in nSendCompleting meanwhile.
// Inline: a completion pass ends so when it restarted waiting lists.
inline VOID MpCompleteUnlocked(PMP_ADAPTER Adapter, PNET_BUFFER_LIST Chain, BOOLEAN AtDispatch)
{
    if (Chain == nullptr) {
        return;
    }
    // Counted before SendLock goes: the lists are no longer busy, but NDIS does not have them
    // yet, and a pause on another processor must not complete in between.
    InterlockedIncrement(&Adapter->nSendCompleting);
    MpReleaseSendLock(Adapter, AtDispatch);
    MpCompleteSendChain(Adapter, Chain, AtDispatch);
    MpEndSendCompleting(Adapter);
    MpAcquireSendLock(Adapter, AtDispatch);
}

// ---- scatter-gather and copy paths ----------------------------------------------------------

VOID MpProcessSGList(PDEVICE_OBJECT DeviceObject, PVOID Reserved, PSCATTER_GATHER_LIST ScatterGatherList,
                     PVOID Context);
// The copy loop of every copy routine: up to Limit bytes of the NET_BUFFER's data into
// Destination; returns the bytes copied, *MapFailed when an MDL could not be mapped.
ULONG MpCopyLoop(PNET_BUFFER Nb, PUCHAR Destination, ULONG Limit, BOOLEAN* MapFailed);
ULONG MpCopyNetBuffer(PMP_ADAPTER Adapter, PNET_BUFFER NetBuffer, PMP_TXBUF TxBuf);
// The frame into the adapter's parse buffer: the bytes copied, 0 when it is longer than a frame
// or an MDL could not be mapped (*MapFailed then, when given).
ULONG MpCopyNetBufferToParseBuffer(PMP_ADAPTER Adapter, PNET_BUFFER NetBuffer, PUCHAR Buffer,
                                   BOOLEAN* MapFailed = nullptr);
BOOLEAN MpCopyNetBufferToBuffer(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List);
ULONG MpCopyNetBufferChainAndChecksum(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST Mapped,
                                      PSCATTER_GATHER_LIST List);
BOOLEAN MpCopyNetBufferChain(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List);
// Destination class of a frame from its first six bytes. Inline, as the next one: completion
// classes every mapped frame with them.
inline ULONG MpDestClassOf(const UCHAR* Frame)
{
    static const UCHAR Broadcast[MP_ETH_ADDRESS_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (NdisEqualMemory(Frame, Broadcast, sizeof(Broadcast))) {
        return MP_DEST_BROADCAST;
    }
    return (Frame[0] & 0x01) ? MP_DEST_MULTICAST : MP_DEST_DIRECTED;
}
// The system address of an MDL's bytes, mapping the MDL when it has none yet; NULL when the
// mapping fails.
inline PUCHAR MpMdlSystemAddress(PMDL Mdl)
{
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
        return static_cast<PUCHAR>(Mdl->MappedSystemVa);
    }
    return static_cast<PUCHAR>(MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE,
                                                            NormalPagePriority | MdlMappingNoExecute));
}

// ---- completion and cancel --------------------------------------------------------------------

// Called with SendLock held (taken as AtDispatch says); return with it held.
NDIS_STATUS MpHandleSendInterrupt(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
NDIS_STATUS MpHandleSendInterruptHPQ(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// A block a flush released while its mapping was on its way kept its list: the end of that
// mapping, delivered or refused, answers for the NET_BUFFER (SendLock held). Returns the list
// when it is to go back to NDIS now, else NULL.
PNET_BUFFER_LIST MpTakeListOfReleasedTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb);
PNET_BUFFER_LIST NICFreeSendTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, BOOLEAN AtDispatch);
PNET_BUFFER_LIST NICFreeSendTcbHPQ(PMP_ADAPTER Adapter, PMP_TCB Tcb, BOOLEAN AtDispatch);
VOID NICCountSendByClass(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer);
// The large-send completion word of a completed large send: version 1 the TCP payload count,
// version 2 the type bit only.
VOID MpSetLsoCompletion(PNET_BUFFER_LIST NetBufferList, ULONG LsoVersion, ULONG LsoTcpLength);
