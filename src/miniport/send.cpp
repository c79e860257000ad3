// The send entry: queue choice, the gates, the two wait queues and the per-list routines that
// give each NET_BUFFER a transmit control block and start its copy or mapping; and the flush
// of everything queued or in flight.

#include "miniport/miniport.h"
#include "miniport/send.h"
#include "miniport/adapter_life.h"
#include "miniport/outside_calls.h"
#include "miniport/receive.h"
#include "miniport/watchdog.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"

// Whether NDIS knows the device to be in, or on its way to, a low-power state: the sleep's
// set-power has begun, from the moment it reached the driver (it may wait there for a reset or
// a tool's request before the transition starts).
BOOLEAN MpSendsMeetLowPower(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x630
    const ULONG Next = ReadULongNoFence(&Adapter->NextPowerState);
    if (Next >= NdisDeviceStateD1 && Next <= NdisDeviceStateD3) {
        return TRUE;
    }
#endif
    return ReadULongNoFence(&Adapter->SleepBegun) != 0 || (MpAdapterFlags(Adapter) & fMP_ADAPTER_LOW_POWER) != 0;
}

namespace {

// 802.1p priorities that go to the high-priority queue.
constexpr ULONG MP_HPQ_MIN_PRIORITY = 4;
// Bytes of TCP header without options; a large send's IPv4 TCP header offset without options.
constexpr ULONG MP_TCP_HEADER_SIZE = 20;
constexpr ULONG MP_PLAIN_IPV4_TCP_OFFSET = 34;

ULONG MpCountNetBuffers(PNET_BUFFER_LIST Nbl)
{
    ULONG Count = 0;
    for (PNET_BUFFER Nb = NET_BUFFER_LIST_FIRST_NB(Nbl); Nb != nullptr; Nb = NET_BUFFER_NEXT_NB(Nb)) {
        Count++;
    }
    return Count;
}

// NET_BUFFERs from Nb to the end of its list.
ULONG MpCountFrom(PNET_BUFFER Nb)
{
    ULONG Count = 0;
    for (; Nb != nullptr; Nb = NET_BUFFER_NEXT_NB(Nb)) {
        Count++;
    }
    return Count;
}

VOID MpQueueAppend(MP_NBL_QUEUE* Queue, PNET_BUFFER_LIST Nbl)
{
    NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
    if (Queue->Tail != nullptr) {
        NET_BUFFER_LIST_NEXT_NBL(Queue->Tail) = Nbl;
    } else {
        Queue->Head = Nbl;
    }
    Queue->Tail = Nbl;
}

VOID MpQueuePushHead(MP_NBL_QUEUE* Queue, PNET_BUFFER_LIST Nbl)
{
    NET_BUFFER_LIST_NEXT_NBL(Nbl) = Queue->Head;
    Queue->Head = Nbl;
    if (Queue->Tail == nullptr) {
        Queue->Tail = Nbl;
    }
}

PNET_BUFFER_LIST MpQueuePopHead(MP_NBL_QUEUE* Queue)
{
    PNET_BUFFER_LIST Nbl = Queue->Head;
    if (Nbl != nullptr) {
        Queue->Head = NET_BUFFER_LIST_NEXT_NBL(Nbl);
        if (Queue->Head == nullptr) {
            Queue->Tail = nullptr;
        }
        NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
    }
    return Nbl;
}

NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO MpChecksumInfoOf(PNET_BUFFER_LIST Nbl)
{
    NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info;
    Info.Value = NET_BUFFER_LIST_INFO(Nbl, TcpIpChecksumNetBufferListInfo);
    return Info;
}

// The status a not-ready adapter gives sends, by the state words in this order.
NDIS_STATUS MpNotReadyStatus(PMP_ADAPTER Adapter)
{
    if (Adapter->AdapterState < MP_ADAPTER_RUNNING) {
        return NDIS_STATUS_PAUSED;
    }
    const ULONG Flags = MpAdapterFlags(Adapter);
    if (MpSendsMeetLowPower(Adapter)) {
        return NDIS_STATUS_LOW_POWER_STATE;
    }
    // A chip that lost its registers waits for the reset its hang check asked for.
    if (Flags & (fMP_ADAPTER_RESET_IN_PROGRESS | fMP_ADAPTER_REGISTERS_LOST)) {
        return NDIS_STATUS_RESET_IN_PROGRESS;
    }
    if (Flags & fMP_ADAPTER_HARDWARE_ERROR) {
        return NDIS_STATUS_HARD_ERRORS;
    }
    if (Flags & fMP_ADAPTER_NO_CABLE) {
        return NDIS_STATUS_MEDIA_DISCONNECTED;
    }
    if (Flags & fMP_ADAPTER_REMOVE_IN_PROGRESS) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    return NDIS_STATUS_FAILURE;
}

// No link while the data path is stopped: NDIS was last told the medium is not connected
// (disconnected, or unknown while the device slept), or the link is being brought up again (the
// return to D0 of an adapter that kept its link state through the sleep).
BOOLEAN MpSendsMeetNoLink(PMP_ADAPTER Adapter)
{
    return Adapter->MediaState != MediaConnectStateConnected ||
           (MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) != 0;
}

// Whether a send call that got past its gate may still give the ring work: not once the data
// path stopped, nor once a surprise removal flushed it (the removed device completes nothing).
BOOLEAN MpSendPathOpen(PMP_ADAPTER Adapter)
{
    return Adapter->SendRecvStarted && !(MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS);
}

// The gates of a send call, in order; *QueueAll when link detection holds every list. What NDIS
// itself knows of the adapter decides first, for both queues: a paused or pausing adapter, a
// device going to sleep or asleep, and with the data path stopped a reset under way or no link;
// the other refusals after. NDIS_STATUS_NOT_ACCEPTED is a success code to NT_SUCCESS: a protocol
// would take such a refusal for a sent frame.
NDIS_STATUS MpSendGate(PMP_ADAPTER Adapter, PNET_BUFFER_LIST First, ULONG SendFlags, BOOLEAN Hpq,
                       BOOLEAN* QueueAll)
{
    *QueueAll = FALSE;
    if (Adapter->AdapterState < MP_ADAPTER_RUNNING) {
        return NDIS_STATUS_PAUSED;
    }
    if (MpSendsMeetLowPower(Adapter)) {
        return NDIS_STATUS_LOW_POWER_STATE;
    }
    if ((!Hpq && Adapter->HwTestMode == 1 && !HwTestIsTestSend(SendFlags)) || Adapter->ForceTxPktNotAccepted) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
#if QXE_NDIS_VERSION >= 0x630
    // NDIS takes a reset's answer for the end of every send: a list kept from here until the
    // answer is out (queued while the reset's link detection runs, or on a ring it restarted)
    // would outlive the reset.
    if (MpResetUnanswered(Adapter)) {
        return NDIS_STATUS_RESET_IN_PROGRESS;
    }
#endif
    if (!Adapter->SendRecvStarted) {
        // The data path stopped: for a reset NDIS issued (it waits for the link), or for the
        // link itself.
        if (MpAdapterFlags(Adapter) & fMP_ADAPTER_RESET_IN_PROGRESS) {
            return NDIS_STATUS_RESET_IN_PROGRESS;
        }
        if (MpSendsMeetNoLink(Adapter)) {
            return NDIS_STATUS_MEDIA_DISCONNECTED;
        }
    }
    if (MpNeedSoftwareChecksum(First, Adapter) || Adapter->RxOverflowRecovery == 1 || !Adapter->SendRecvStarted ||
        HwIsIoErrorActive(Adapter)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG Waiting = Hpq ? Adapter->nWaitSendHPQ : Adapter->nWaitSend;
    const ULONG Limit = Adapter->MaxWaitSendQueueSize != 0 ? Adapter->MaxWaitSendQueueSize : MP_DEFAULT_MAX_WAIT_SEND;
    if (Waiting > 0 && Waiting > Limit) {
        return NDIS_STATUS_RESOURCES;
    }
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_NOT_READY_MASK) {
        if (MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) {
            *QueueAll = TRUE;
            return NDIS_STATUS_SUCCESS;
        }
        return MpNotReadyStatus(Adapter);
    }
    return NDIS_STATUS_SUCCESS;
}

// Puts a list at the tail of a wait queue with its whole NET_BUFFER count outstanding.
VOID MpQueueWholeList(PMP_ADAPTER Adapter, PNET_BUFFER_LIST Nbl, BOOLEAN Hpq)
{
    MP_NBL_NEXT_NB(Nbl) = NET_BUFFER_LIST_FIRST_NB(Nbl);
    NET_BUFFER_LIST_STATUS(Nbl) = NDIS_STATUS_SUCCESS;
    if (Hpq) {
        MpQueueAppend(&Adapter->SendWaitQueueHPQ, Nbl);
        Adapter->nWaitSendHPQ++;
    } else {
        MpQueueAppend(&Adapter->SendWaitQueue, Nbl);
        Adapter->nWaitSend++;
    }
}

// The send entry of one queue.
VOID MpSendChain(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferLists, ULONG SendFlags, BOOLEAN Hpq)
{
    const BOOLEAN AtDispatch = (SendFlags & NDIS_SEND_FLAGS_DISPATCH_LEVEL) != 0;
    MpDebugPrint(MP_TRACE, "====> MPSendNetBufferLists\n");
    MpAcquireSendLock(Adapter, AtDispatch);

    BOOLEAN QueueAll = FALSE;
    const NDIS_STATUS Gate = MpSendGate(Adapter, NetBufferLists, SendFlags, Hpq, &QueueAll);
    const ULONG Flushes = Adapter->SendWaitFlushes;
    MP_NBL_CHAIN Complete;
    if (Gate != NDIS_STATUS_SUCCESS) {
        for (PNET_BUFFER_LIST Nbl = NetBufferLists; Nbl != nullptr; Nbl = NET_BUFFER_LIST_NEXT_NBL(Nbl)) {
            NET_BUFFER_LIST_STATUS(Nbl) = Gate;
            if (Nbl == Adapter->SendingNbl) {
                Adapter->SendingNbl = nullptr;
            }
        }
    } else {
        PNET_BUFFER_LIST Next = nullptr;
        for (PNET_BUFFER_LIST Nbl = NetBufferLists; Nbl != nullptr; Nbl = Next) {
            Next = NET_BUFFER_LIST_NEXT_NBL(Nbl);
            const ULONG Count = MpCountNetBuffers(Nbl);
            MP_NBL_SET_PENDING(Nbl, Count);
            if (Count == 0) {
                // A list without data cannot be sent; it is answered at once, never lost.
                NET_BUFFER_LIST_STATUS(Nbl) = NDIS_STATUS_INVALID_PACKET;
                Complete.Add(Nbl);
                continue;
            }
            if (QueueAll) {
                MpDebugPrint(MP_INFO, "MPSendNetBufferLists: link detection - queue NetBufferList %p\n", Nbl);
                MpQueueWholeList(Adapter, Nbl, Hpq);
                continue;
            }
            if (!MpSendPathOpen(Adapter)) {
                // The data path stopped (or the device went) while SendLock was dropped for a
                // mapping: the rest of the chain waits with the queue instead of going to a ring
                // nobody sends from.
                MpQueueWholeList(Adapter, Nbl, Hpq);
                continue;
            }
            BOOLEAN MustWait;
            if (Hpq) {
                MustWait = Adapter->SendWaitQueueHPQ.Head != nullptr || Adapter->nBusySendHPQ >= (LONG)Adapter->NumTcbHPQ ||
                           Adapter->SendingNblHPQ != nullptr;
            } else {
                MustWait = Adapter->SendWaitQueue.Head != nullptr || Adapter->nBusySendHPQ > 0 ||
                           Adapter->nWaitSendHPQ > 0 || Adapter->nBusySend >= (LONG)Adapter->NumTcb ||
                           Adapter->SendingNbl != nullptr;
            }
            if (MustWait) {
                MpQueueWholeList(Adapter, Nbl, Hpq);
                continue;
            }
            NET_BUFFER_LIST_STATUS(Nbl) = NDIS_STATUS_SUCCESS;
            NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
            if (Hpq) {
                Adapter->SendingNblHPQ = Count > 1 ? Nbl : nullptr;
                NDIS_STATUS Status = MiniportSendNetBufferListHPQ(Adapter, Nbl, 0, AtDispatch);
                if (Status == NDIS_STATUS_INVALID_PACKET) {
                    NET_BUFFER_LIST_STATUS(Nbl) = Status;
                    Complete.Add(Nbl);
                }
            } else {
                Adapter->SendingNbl = Count > 1 ? Nbl : nullptr;
                UCHAR Completed = 0;
                NDIS_STATUS Status = MiniportSendNetBufferList(Adapter, Nbl, 0, &Completed, AtDispatch);
                if (Status == NDIS_STATUS_INVALID_PACKET) {
                    NET_BUFFER_LIST_STATUS(Nbl) = Status;
                    Complete.Add(Nbl);
                } else if (Completed) {
                    Complete.Add(Nbl);
                }
            }
        }
    }

    if (Gate == NDIS_STATUS_SUCCESS && !MpSendPathOpen(Adapter) && Adapter->SendWaitFlushes != Flushes) {
        // The stop's flush ran during this call (a sleep, a reset, a removal): what waited or was
        // mapped after it goes back now, not when a controller that no longer sends raises a
        // completion.
        NICResetRings(Adapter, FALSE, AtDispatch);
    }
    MpReleaseSendLock(Adapter, AtDispatch);
    // Hardware-test frames are the driver's own and never go back to NDIS.
    if (!(Adapter->HwTestMode == 1 && HwTestIsTestSend(SendFlags))) {
        MpCompleteSendChain(Adapter, Gate != NDIS_STATUS_SUCCESS ? NetBufferLists : Complete.Head, AtDispatch);
    }
    MpDebugPrint(MP_TRACE, "<==== MPSendNetBufferLists\n");
}

// The large-send offsets the descriptor cannot express: version 2 keeps the TCP header offset
// in a 7-bit field.
BOOLEAN MpLsoOffsetRefused(PMP_TCB Tcb)
{
    return Tcb->Mss != 0 && Tcb->LsoVersion == 2 && Tcb->TcpHeaderOffset > TX_LSO2_MAX_TCP_OFFSET;
}

inline BOOLEAN MpShortLastSegment(ULONG Payload, ULONG Mss)
{
    const ULONG Rest = Payload % Mss;
    return Rest >= 1 && Rest <= 5;
}

// Whether a large send is segmented in software on the chips that need it (SwLso), or its
// headers could not be read (HeaderUnreadable).
VOID MpChooseSwLso(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER Nb)
{
    UCHAR Unreadable = 0;
    BOOLEAN Software = FALSE;
    const ULONG Mss = Tcb->Mss;
    if (Adapter->SwLsoV2) {
        if (Tcb->LsoVersion == 1) {
            Software = MpShortLastSegment(Tcb->LsoTcpLength, Mss);
        } else if (Tcb->IpVersion == 4) {
            Software = MpPktHasIpOrTcpOptions(Adapter, Tcb, Nb, &Unreadable);
            if (!Software && !Unreadable && Tcb->LsoTcpLength >= MP_TCP_HEADER_SIZE) {
                Software = MpShortLastSegment(Tcb->LsoTcpLength - MP_TCP_HEADER_SIZE, Mss);
            }
        }
    }
    if (!Software && !Unreadable && Adapter->SwLsoV1 && Tcb->LsoVersion == 2) {
        if (Tcb->IpVersion == 4) {
            Software = Tcb->TcpHeaderOffset != MP_PLAIN_IPV4_TCP_OFFSET ||
                       MpPktHasIpOrTcpOptions(Adapter, Tcb, Nb, &Unreadable);
        } else {
            Software = MpPktHasTcpOptions(Adapter, Tcb, Nb, &Unreadable);
        }
    }
    if (Unreadable) {
        Tcb->HeaderUnreadable = MP_HEADER_UNMAPPED;
    } else if (Software) {
        Tcb->SwLso = 1;
    }
}

// Marks a block whose NET_BUFFER cannot be sent; completion fails its list.
inline VOID MpFailTcb(PMP_TCB Tcb)
{
    Tcb->SendFailed = 1;
    Tcb->SendDone = 1;
    Tcb->NetBuffer = nullptr;
}

// Per-block fields every send sets when it takes a block.
VOID MpTakeTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER_LIST Nbl, PNET_BUFFER Nb, BOOLEAN Hpq)
{
    Tcb->FirstDesc = 0;
    Tcb->DescCount = 0;
    Tcb->SendFailed = 0;
    Tcb->SendDone = 0;
    Tcb->SendAborted = 0;
    Tcb->NblCompleted = 0;
    Tcb->CompletedEarly = 0;
    Tcb->HeaderUnreadable = 0;
    Tcb->SwLso = 0;
    Tcb->SwChecksum = 0;
    Tcb->SwChecksumFlags = 0;
    Tcb->Adapter = Adapter;
    Tcb->NetBuffer = Nb;
    Tcb->NetBufferList = Nbl;
    Tcb->IsHpq = Hpq ? 1 : 0;
    Tcb->SgList = nullptr;
}

// The large-send and tag fields of a block from the list's values.
VOID MpSetTcbSendValues(PMP_TCB Tcb, PNET_BUFFER Nb, USHORT Tag, ULONG Mss, ULONG TcpOffset, ULONG IpVersion,
                        ULONG LsoVersion)
{
    Tcb->VlanTag = Tag;
    Tcb->Mss = Mss;
    if (Mss != 0) {
        const ULONG Length = NET_BUFFER_DATA_LENGTH(Nb);
        Tcb->TcpHeaderOffset = TcpOffset;
        Tcb->LsoTcpLength = Length > TcpOffset ? Length - TcpOffset : 0;
        Tcb->IpVersion = IpVersion;
        Tcb->LsoVersion = LsoVersion;
    } else {
        Tcb->TcpHeaderOffset = 0;
        Tcb->LsoTcpLength = 0;
        Tcb->IpVersion = 0;
        Tcb->LsoVersion = 0;
    }
}

// Requests the block's mapping with SendLock dropped (the callback takes it); a refused
// request fails the block, or, when a flush released the block meanwhile, answers for the list
// the block kept (SendLock dropped again around its completion).
VOID MpMapTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER Nb, BOOLEAN AtDispatch)
{
    Tcb->TcbFlags |= TCB_FLAG_IN_USE | TCB_FLAG_SG_PENDING;
    Tcb->MappedNetBuffer = Nb;
    Adapter->nSgPending++;
    MpReleaseSendLock(Adapter, AtDispatch);

    // A caller at dispatch level is still there once SendLock is released.
    KIRQL OldIrql = DISPATCH_LEVEL;
    const BOOLEAN Raised = !AtDispatch && KeGetCurrentIrql() < DISPATCH_LEVEL;
    if (Raised) {
        KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    }
    NDIS_STATUS Status = NdisMAllocateNetBufferSGList(Adapter->NdisSgDmaHandle, Nb, Tcb, NDIS_SG_LIST_WRITE_TO_DEVICE,
                                                      Tcb->SgListBuffer, Adapter->ScatterGatherListSize);
    if (Raised) {
        KeLowerIrql(OldIrql);
    }

    MpAcquireSendLock(Adapter, AtDispatch);
    if (Status != NDIS_STATUS_SUCCESS) {
        MpDebugPrint(MP_ERROR, "NetBuffer can't be mapped, NetBuffer= %p\n", Nb);
        Tcb->TcbFlags &= ~TCB_FLAG_SG_PENDING;
        Adapter->nSgPending--;
        if (Tcb->TcbFlags & TCB_FLAG_IN_USE) {
            MpFailTcb(Tcb);
            return;
        }
        // No mapping will come to give back the list the flush left on the block.
        MpCompleteUnlocked(Adapter, MpTakeListOfReleasedTcb(Adapter, Tcb), AtDispatch);
    }
}

// A block is free to take when no earlier send still owns it and no mapping it asked for is
// outstanding (a late mapping must never land on a new send).
inline BOOLEAN MpTcbBusy(PMP_TCB Tcb)
{
    return (Tcb->TcbFlags & (TCB_FLAG_IN_USE | TCB_FLAG_SG_PENDING)) != 0;
}

}  // namespace

ULONG MpGetSendChecksumInfo(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, PUCHAR Tcp, PUCHAR Udp,
                            PUCHAR IpHeader)
{
    UNREFERENCED_PARAMETER(Adapter);
    const NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info = MpChecksumInfoOf(NetBufferList);
    *Tcp = (UCHAR)Info.Transmit.TcpChecksum;
    *Udp = (UCHAR)Info.Transmit.UdpChecksum;
    if (Info.Transmit.IpHeaderChecksum) {
        *IpHeader = 1;
    }
    if (Info.Transmit.IsIPv4) {
        return 4;
    }
    return Info.Transmit.IsIPv6 ? 6 : 0;
}

VOID MPSendNetBufferListsDispatch(NDIS_HANDLE MiniportAdapterContext, PNET_BUFFER_LIST NetBufferLists,
                                  NDIS_PORT_NUMBER PortNumber, ULONG SendFlags)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    if (NetBufferLists == nullptr) {
        MpDebugPrint(MP_WARN, "MPSendNetBufferListsDispatch: no NetBufferList\n");
        return;
    }

    // The whole chain follows its first list.
    BOOLEAN Hpq = FALSE;
    NDIS_NET_BUFFER_LIST_8021Q_INFO Tag;
    Tag.Value = NET_BUFFER_LIST_INFO(NetBufferLists, Ieee8021QNetBufferListInfo);
    if (Adapter->HpqSendActive && Tag.TagHeader.UserPriority >= MP_HPQ_MIN_PRIORITY) {
        ULONG Offset = 0;
        ULONG IpVersion = 0;
        ULONG LsoVersion = 0;
        const BOOLEAN LargeSend = MpGetTxOffloadInfo(Adapter, NetBufferLists, &Offset, &IpVersion, &LsoVersion) != 0;
        UCHAR Tcp = 0;
        UCHAR Udp = 0;
        UCHAR IpHeader = 0;
        Hpq = !((Adapter->SwLsoV1 || Adapter->SwLsoV2) && LargeSend) &&
              !(Adapter->SwChecksumIpOptions &&
                MpGetSendChecksumInfo(Adapter, NetBufferLists, &Tcp, &Udp, &IpHeader) == 4) &&
              !(Adapter->NewSendPath && LargeSend);
    }
    if (Hpq) {
        MPSendNetBufferListsHPQ(Adapter, NetBufferLists, PortNumber, SendFlags);
    } else {
        MPSendNetBufferLists(Adapter, NetBufferLists, PortNumber, SendFlags);
    }
}

VOID MPSendNetBufferLists(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferLists, NDIS_PORT_NUMBER PortNumber,
                          ULONG SendFlags)
{
    UNREFERENCED_PARAMETER(PortNumber);
    MpSendChain(Adapter, NetBufferLists, SendFlags, FALSE);
}

VOID MPSendNetBufferListsHPQ(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferLists, NDIS_PORT_NUMBER PortNumber,
                             ULONG SendFlags)
{
    UNREFERENCED_PARAMETER(PortNumber);
    MpSendChain(Adapter, NetBufferLists, SendFlags, TRUE);
}

NDIS_STATUS MiniportSendNetBufferList(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, UCHAR Resume,
                                      PUCHAR Completed, UCHAR AtDispatch)
{
    MpDebugPrint(MP_LOUD, "--> MiniportSendNetBufferList, NetBufferList=%p\n", NetBufferList);
    *Completed = 0;
    // A resumed list stays at the head of the wait queue until every NET_BUFFER has a block,
    // its first NET_BUFFER without one recorded, so that a flush while SendLock is dropped
    // finds it and accounts for the rest.
    PNET_BUFFER Nb = Resume ? MP_NBL_NEXT_NB(NetBufferList) : NET_BUFFER_LIST_FIRST_NB(NetBufferList);
    const ULONG Flushes = Adapter->SendWaitFlushes;
    if (Nb == nullptr) {
        if (Resume) {
            MpQueuePopHead(&Adapter->SendWaitQueue);
            Adapter->nWaitSend--;
        }
        Adapter->SendingNbl = nullptr;
        return NDIS_STATUS_INVALID_PACKET;
    }

    // Once per list: checksum command (but for an IPv6 UDP header's offset the request does not
    // name, which is each frame's own), tag word and large-send values.
    const ULONG ChecksumRequest = (ULONG)(ULONG_PTR)NET_BUFFER_LIST_INFO(NetBufferList, TcpIpChecksumNetBufferListInfo);
    const NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Checksum = MpChecksumInfoOf(NetBufferList);
    const USHORT Command = MpGetTxChecksumCmd(Adapter, ChecksumRequest);
    const USHORT Tag = Adapter->RegVlanid != 0 ? NICTxVlanTagWord(Adapter, NetBufferList)
                                               : NICTxVlanTagWordFromNbl(NetBufferList, Adapter->PriorityVLANTag);
    ULONG TcpOffset = 0;
    ULONG IpVersion = 4;
    ULONG LsoVersion = 1;
    const ULONG Mss = MpGetTxOffloadInfo(Adapter, NetBufferList, &TcpOffset, &IpVersion, &LsoVersion);
    BOOLEAN EarlyComplete = FALSE;
    if (Checksum.Transmit.UdpChecksum) {
        EarlyComplete = Adapter->UdpChecksumCopyCapable && Adapter->UdpCopyEarlyComplete;
        if (Adapter->UdpRateMonitor) {
            Adapter->UdpSendCount++;
        }
    }
    Adapter->DelayTxPollingCount = 0;

    BOOLEAN AnyCopied = FALSE;
    BOOLEAN ReleasedLast = FALSE;
    ULONG LastLsoTcpLength = 0;
    NDIS_STATUS Status;
    for (;;) {
        PMP_TCB Tcb = Adapter->CurrSendTail;
        if (Adapter->nBusySend >= (LONG)Adapter->NumTcb || MpTcbBusy(Tcb)) {
            // Out of control blocks: the list waits at the head of the queue.
            MP_NBL_NEXT_NB(NetBufferList) = Nb;
            if (!Resume) {
                MpQueuePushHead(&Adapter->SendWaitQueue, NetBufferList);
                Adapter->nWaitSend++;
            }
            Status = NDIS_STATUS_RESOURCES;
            break;
        }
        MpTakeTcb(Adapter, Tcb, NetBufferList, Nb, FALSE);
        const ULONG Length = NET_BUFFER_DATA_LENGTH(Nb);
        PNET_BUFFER Next = NET_BUFFER_NEXT_NB(Nb);
        if (Resume) {
            MP_NBL_NEXT_NB(NetBufferList) = Next;
            if (Next == nullptr && Adapter->SendWaitQueue.Head == NetBufferList) {
                // Every NET_BUFFER has a block now: the blocks answer for the list.
                MpQueuePopHead(&Adapter->SendWaitQueue);
                Adapter->nWaitSend--;
            }
        }

        // Software checksums for short frames, for IPv4 headers with options and for IPv6 frames
        // whose routing header still has segments left.
        if (Adapter->TxShortFrameCopy && Length < MP_MIN_FRAME_SIZE && Command != 0) {
            Tcb->SwChecksum = 1;
            MpSetTcbChecksumFlags(Adapter, ChecksumRequest, Tcb);
            Tcb->ChecksumCmd = 0;
        } else {
            Tcb->ChecksumCmd = Command;
        }
        if (Adapter->SwChecksumIpOptions && Command != 0 && Checksum.Transmit.IsIPv4) {
            UCHAR Unreadable = 0;
            BOOLEAN Options;
            if (Checksum.Transmit.TcpChecksum) {
                Options = MpPktHasIpOrTcpOptions(Adapter, Tcb, Nb, &Unreadable);
            } else if (Checksum.Transmit.UdpChecksum) {
                Options = MpPktHasIpOptionsUdp(Adapter, Tcb, Nb, &Unreadable);
            } else {
                Options = MpPktHasIpOptions(Adapter, Tcb, Nb, &Unreadable);
            }
            if (Unreadable) {
                Tcb->HeaderUnreadable = MP_HEADER_UNMAPPED;
            } else if (Options) {
                Tcb->SwChecksum = 1;
                MpSetTcbChecksumFlags(Adapter, ChecksumRequest, Tcb);
                Tcb->ChecksumCmd = 0;
            }
        }
        if (Mss == 0 && Tcb->ChecksumCmd != 0) {
            MpChooseIpv6SwChecksum(Adapter, ChecksumRequest, Tcb, Nb);
        }

        MpSetTcbSendValues(Tcb, Nb, Tag, Mss, TcpOffset, IpVersion, LsoVersion);
        if (Mss != 0) {
            // Only a large send has a payload count to report.
            MpSetLsoV1Payload(Adapter, Tcb, Nb);
        }
        LastLsoTcpLength = Tcb->LsoTcpLength;
        const BOOLEAN Refused = MpLsoOffsetRefused(Tcb);
        if (Mss != 0 && !Refused && (Adapter->SwLsoV1 || Adapter->SwLsoV2)) {
            MpChooseSwLso(Adapter, Tcb, Nb);
        }

        Tcb->DestClass = MP_DEST_UNKNOWN;
        Adapter->nBusySend++;
        Adapter->CurrSendTail = Tcb->Next;

        if (Adapter->UseDelayTxPolling) {
            const ULONG Divider = Adapter->DelayTxPollingDivider != 0 ? Adapter->DelayTxPollingDivider : 1;
            Tcb->Kick = (Mss != 0 || NET_BUFFER_NEXT_NB(Nb) == nullptr ||
                         Adapter->DelayTxPollingCount % Divider == 0) ? 1 : 0;
            Adapter->DelayTxPollingCount++;
        } else {
            Tcb->Kick = 1;
        }

        // Copy into the coalesce buffer, or map for scatter-gather.
        Tcb->UseSgList = 1;
        BOOLEAN Copy;
        if (Adapter->IsCardbus) {
            Copy = TRUE;
        } else if (Tcb->SwLso || Tcb->HeaderUnreadable || Refused) {
            Copy = FALSE;
        } else if (EarlyComplete) {
            Copy = TRUE;
        } else if (Adapter->NoTxPktCopy || Adapter->LowPowerFlag || Adapter->nSgPending != 0 ||
                   Length > Adapter->TxCopyBufSize || (Adapter->TxChecksumNoCoalesce && Mss != 0)) {
            Copy = FALSE;
        } else if (Adapter->PerformanceSetting == 1) {
            Copy = TRUE;
        } else if (Adapter->PerformanceSetting == 2 && (Adapter->ChipType == 5 || Adapter->CurrentSpeed == 1000)) {
            Copy = TRUE;
        } else {
            Copy = FALSE;
        }
        PVOID* Reserved = NET_BUFFER_LIST_PROTOCOL_RESERVED(NetBufferList);
        if (Adapter->UdpChecksumCopyCapable && Adapter->UdpMatchEnable &&
            (ULONG)(ULONG_PTR)Reserved[0] == Adapter->UdpMatchValue &&
            (ULONG)(ULONG_PTR)Reserved[3] == Adapter->UdpMatchValue) {
            Copy = FALSE;
        }

        if (Copy && !Refused) {
            Tcb->TcbFlags |= TCB_FLAG_IN_USE;
            Tcb->UseSgList = 0;
            PSCATTER_GATHER_LIST List = reinterpret_cast<PSCATTER_GATHER_LIST>(&Adapter->CopySgl);
            if (MpCopyNetBufferToBuffer(Adapter, Tcb, List) &&
                NICSendNetBuffer(Adapter, Tcb, List, MP_SGL_COPY, Adapter->UseDelayTxPolling ? Tcb->Kick : 1) ==
                    NDIS_STATUS_SUCCESS) {
                AnyCopied = TRUE;
                if (Adapter->UdpChecksumCopyCapable) {
                    // The frame lives in the coalesce buffer now: the list need not wait for it.
                    EarlyComplete = TRUE;
                    NICCountSendByClass(Adapter, Tcb, Nb);
                    Tcb->CompletedEarly = 1;
                    Tcb->NetBufferList = nullptr;
                    Tcb->NetBuffer = nullptr;
                    ReleasedLast = MP_NBL_RELEASE_ONE(NetBufferList);
                }
            } else {
                MpFailTcb(Tcb);
            }
        } else if (Tcb->HeaderUnreadable || Refused) {
            Tcb->TcbFlags |= TCB_FLAG_IN_USE;
            MpFailTcb(Tcb);
        } else {
            // Once the last NET_BUFFER is handed to the mapping the list may be completed (and
            // gone) before the call returns: nothing of it is read afterwards.
            MpMapTcb(Adapter, Tcb, Nb, AtDispatch);
            if (Resume && Adapter->SendWaitFlushes != Flushes) {
                // Flushed meanwhile: the flush took the list and the NET_BUFFERs left, and the
                // list may be gone already.
                Status = AnyCopied ? NDIS_STATUS_SUCCESS : NDIS_STATUS_PENDING;
                break;
            }
            if (!Resume && Next != nullptr && !MpSendPathOpen(Adapter)) {
                // The data path stopped meanwhile: the NET_BUFFERs left wait at the head of the
                // queue, where the stop's flush (or the caller's) accounts for them.
                MP_NBL_NEXT_NB(NetBufferList) = Next;
                MpQueuePushHead(&Adapter->SendWaitQueue, NetBufferList);
                Adapter->nWaitSend++;
                Status = NDIS_STATUS_RESOURCES;
                break;
            }
        }

        Nb = Next;
        if (Nb == nullptr) {
            Status = AnyCopied ? NDIS_STATUS_SUCCESS : NDIS_STATUS_PENDING;
            break;
        }
    }

    Adapter->SendingNbl = nullptr;
    if (ReleasedLast) {
        // Every NET_BUFFER went out of the coalesce buffer: the caller completes the list.
        if (Mss != 0) {
            MpSetLsoCompletion(NetBufferList, LsoVersion, LastLsoTcpLength);
        }
        *Completed = 1;
    }
    MpDebugPrint(MP_LOUD, "<-- MiniportSendNetBufferList\n");
    return Status;
}

NDIS_STATUS MiniportSendNetBufferListHPQ(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, UCHAR Resume,
                                         UCHAR AtDispatch)
{
    MpDebugPrint(MP_LOUD, "--> MiniportSendNetBufferList, NetBufferList=%p\n", NetBufferList);
    PNET_BUFFER Nb = Resume ? MP_NBL_NEXT_NB(NetBufferList) : NET_BUFFER_LIST_FIRST_NB(NetBufferList);
    const ULONG Flushes = Adapter->SendWaitFlushes;
    if (Nb == nullptr) {
        if (Resume) {
            MpQueuePopHead(&Adapter->SendWaitQueueHPQ);
            Adapter->nWaitSendHPQ--;
        }
        Adapter->SendingNblHPQ = nullptr;
        return NDIS_STATUS_INVALID_PACKET;
    }

    const ULONG ChecksumRequest = (ULONG)(ULONG_PTR)NET_BUFFER_LIST_INFO(NetBufferList, TcpIpChecksumNetBufferListInfo);
    const USHORT Command = MpGetTxChecksumCmd(Adapter, ChecksumRequest);
    const USHORT Tag = Adapter->RegVlanid != 0 ? NICTxVlanTagWord(Adapter, NetBufferList)
                                               : NICTxVlanTagWordFromNbl(NetBufferList, Adapter->PriorityVLANTag);
    ULONG TcpOffset = 0;
    ULONG IpVersion = 4;
    ULONG LsoVersion = 1;
    const ULONG Mss = MpGetTxOffloadInfo(Adapter, NetBufferList, &TcpOffset, &IpVersion, &LsoVersion);

    NDIS_STATUS Status;
    for (;;) {
        PMP_TCB Tcb = Adapter->CurrSendTailHPQ;
        if (Adapter->nBusySendHPQ >= (LONG)Adapter->NumTcbHPQ || MpTcbBusy(Tcb)) {
            MP_NBL_NEXT_NB(NetBufferList) = Nb;
            if (!Resume) {
                MpQueuePushHead(&Adapter->SendWaitQueueHPQ, NetBufferList);
                Adapter->nWaitSendHPQ++;
            }
            Status = NDIS_STATUS_RESOURCES;
            break;
        }
        MpTakeTcb(Adapter, Tcb, NetBufferList, Nb, TRUE);
        PNET_BUFFER Next = NET_BUFFER_NEXT_NB(Nb);
        if (Resume) {
            MP_NBL_NEXT_NB(NetBufferList) = Next;
            if (Next == nullptr && Adapter->SendWaitQueueHPQ.Head == NetBufferList) {
                // Every NET_BUFFER has a block now: the blocks answer for the list.
                MpQueuePopHead(&Adapter->SendWaitQueueHPQ);
                Adapter->nWaitSendHPQ--;
            }
        }
        if (Adapter->TxShortFrameCopy && NET_BUFFER_DATA_LENGTH(Nb) < MP_MIN_FRAME_SIZE && Command != 0) {
            Tcb->SwChecksum = 1;
            MpSetTcbChecksumFlags(Adapter, ChecksumRequest, Tcb);
            Tcb->ChecksumCmd = 0;
        } else {
            Tcb->ChecksumCmd = Command;
        }
        if (Mss == 0 && Tcb->ChecksumCmd != 0) {
            MpChooseIpv6SwChecksum(Adapter, ChecksumRequest, Tcb, Nb);
        }
        MpSetTcbSendValues(Tcb, Nb, Tag, Mss, TcpOffset, IpVersion, LsoVersion);
        if (Mss != 0) {
            // Only a large send has a payload count to report.
            MpSetLsoV1Payload(Adapter, Tcb, Nb);
        }
        Tcb->DestClass = MP_DEST_UNKNOWN;
        Tcb->Kick = 1;
        Tcb->UseSgList = 1;
        Adapter->nBusySendHPQ++;
        Adapter->CurrSendTailHPQ = Tcb->Next;

        if (MpLsoOffsetRefused(Tcb) || Tcb->HeaderUnreadable) {
            Tcb->TcbFlags |= TCB_FLAG_IN_USE;
            MpFailTcb(Tcb);
        } else {
            MpMapTcb(Adapter, Tcb, Nb, AtDispatch);
            if (Resume && Adapter->SendWaitFlushes != Flushes) {
                Status = NDIS_STATUS_PENDING;
                break;
            }
            if (!Resume && Next != nullptr && !MpSendPathOpen(Adapter)) {
                MP_NBL_NEXT_NB(NetBufferList) = Next;
                MpQueuePushHead(&Adapter->SendWaitQueueHPQ, NetBufferList);
                Adapter->nWaitSendHPQ++;
                Status = NDIS_STATUS_RESOURCES;
                break;
            }
        }

        Nb = Next;
        if (Nb == nullptr) {
            Status = NDIS_STATUS_PENDING;
            break;
        }
    }

    Adapter->SendingNblHPQ = nullptr;
    MpDebugPrint(MP_LOUD, "<-- MiniportSendNetBufferListHPQ\n");
    return Status;
}

VOID MpCompleteSendChain(PMP_ADAPTER Adapter, PNET_BUFFER_LIST Chain, BOOLEAN AtDispatch)
{
    if (Chain != nullptr) {
        NdisMSendNetBufferListsComplete(Adapter->AdapterHandle, Chain,
                                        AtDispatch ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0);
    }
}

// Empties one wait queue with a status; lists whose earlier NET_BUFFERs are still in control
// blocks complete when those are released.
static PNET_BUFFER_LIST MpDrainWaitQueue(MP_NBL_QUEUE* Queue, ULONG* Count, NDIS_STATUS Status)
{
    MP_NBL_CHAIN Chain;
    for (PNET_BUFFER_LIST Nbl = MpQueuePopHead(Queue); Nbl != nullptr; Nbl = MpQueuePopHead(Queue)) {
        MpFailList(Nbl, Status);
        const ULONG NeverTaken = MpCountFrom(MP_NBL_NEXT_NB(Nbl));
        const ULONG Pending = MP_NBL_PENDING(Nbl);
        MP_NBL_SET_PENDING(Nbl, Pending > NeverTaken ? Pending - NeverTaken : 0);
        MP_NBL_NEXT_NB(Nbl) = nullptr;
        if (MP_NBL_PENDING(Nbl) == 0) {
            Chain.Add(Nbl);
        }
    }
    *Count = 0;
    return Chain.Head;
}

VOID MpFreeQueuedSendNetBufferLists(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpFlushWaitQueues(Adapter, AtDispatch, MpNotReadyStatus(Adapter));
}

VOID MpFlushWaitQueues(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, NDIS_STATUS Status)
{
    MpDebugPrint(MP_TRACE, "--> MpFreeQueuedSendNetBufferLists\n");
    Adapter->SendWaitFlushes++;

    PNET_BUFFER_LIST Chain = MpDrainWaitQueue(&Adapter->SendWaitQueue, &Adapter->nWaitSend, Status);
    Adapter->SendingNbl = nullptr;
    // A link change or reset on another processor may run this beside a pause: counted while
    // the lists are on their way to NDIS.
    InterlockedIncrement(&Adapter->nSendCompleting);
    MpReleaseSendLock(Adapter, AtDispatch);
    if (Adapter->HwTestMode != 1) {
        MpCompleteSendChain(Adapter, Chain, AtDispatch);
    }
    MpEndSendCompleting(Adapter);
    MpAcquireSendLock(Adapter, AtDispatch);

    if (Adapter->PriorityVLANTag) {
        Chain = MpDrainWaitQueue(&Adapter->SendWaitQueueHPQ, &Adapter->nWaitSendHPQ, Status);
        Adapter->SendingNblHPQ = nullptr;
        InterlockedIncrement(&Adapter->nSendCompleting);
        MpReleaseSendLock(Adapter, AtDispatch);
        MpCompleteSendChain(Adapter, Chain, AtDispatch);
        MpEndSendCompleting(Adapter);
        MpAcquireSendLock(Adapter, AtDispatch);
    }
    MpDebugPrint(MP_TRACE, "<-- MpFreeQueuedSendNetBufferLists\n");
}

BOOLEAN MpSendsInFlight(PMP_ADAPTER Adapter)
{
    const BOOLEAN AtDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    MpAcquireSendLock(Adapter, AtDispatch);
    const BOOLEAN InFlight =
        Adapter->nSgPending != 0 || InterlockedCompareExchange(&Adapter->nSendCompleting, 0, 0) != 0;
    MpReleaseSendLock(Adapter, AtDispatch);
    return InFlight;
}

VOID MpWaitForSendsInFlight(PMP_ADAPTER Adapter)
{
    // Slept for in rounds of 10 ms, a warning after 5 s, then on for as long as it takes: a
    // stop answered with a list still out would hand NDIS a send the driver completes later.
    constexpr UINT WaitMs = 10;
    constexpr ULONG Rounds = 500;
    MpSleepUntilDone(&Adapter->SendsSettledWaiters, &Adapter->SendsSettledEvent, WaitMs, Rounds,
                     "a send still on its way to NDIS", [Adapter] { return !MpSendsInFlight(Adapter); });
}

VOID MpFreeBusySendNetBufferLists(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> MpFreeBusySendNetBufferLists\n");
    PMP_TCB Tcb = Adapter->CurrSendHead;
    for (LONG i = 0; i < Adapter->nBusySend && Tcb != nullptr; i++, Tcb = Tcb->Next) {
        Tcb->SendAborted = 1;
    }
    if (Adapter->PriorityVLANTag) {
        Tcb = Adapter->CurrSendHeadHPQ;
        for (LONG i = 0; i < Adapter->nBusySendHPQ && Tcb != nullptr; i++, Tcb = Tcb->Next) {
            Tcb->SendAborted = 1;
        }
    }
    MpDebugPrint(MP_TRACE, "<-- MpFreeBusySendNetBufferLists\n");
}

VOID MpFreeSendNetBufferLists(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpFreeQueuedSendNetBufferLists(Adapter, AtDispatch);
    MpFreeBusySendNetBufferLists(Adapter);
}
