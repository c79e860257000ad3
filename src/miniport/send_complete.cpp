// Send completion: descriptor runs the controller gave back are reclaimed in the order they
// were written, control blocks are released in ring order, lists complete when their last
// NET_BUFFER is released, and waiting lists are restarted. Also the cancel handler and the
// per-class transmit counters.

#include "miniport/miniport.h"
#include "miniport/send.h"
#include "hw/helpers.h"

namespace {

// TRUE while the controller still owns the descriptor in that slot.
inline BOOLEAN MpTxDescOwned(PVOID RingVa, ULONG Slot)
{
    volatile UCHAR* Desc = static_cast<volatile UCHAR*>(RingVa) + Slot * TX_DESC_SIZE;
    return (Desc[3] & (UCHAR)(TX_FLAG_HW_OWNED >> 8)) != 0;
}

// A block may be released once it is done with, also a flushed one whose mapping is still on
// its way (its list then waits for that mapping, see MpFinishFreeTcb).
inline BOOLEAN MpTcbReleasable(PMP_TCB Tcb)
{
    return Tcb->SendDone || Tcb->SendAborted || Tcb->SendFailed || Tcb->NblCompleted;
}

// The statuses of a block being released, and its share of the per-class counters.
inline VOID MpNoteReleasedTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb)
{
    if (Tcb->NblCompleted || Tcb->CompletedEarly || Tcb->NetBufferList == nullptr) {
        return;
    }
    if (Tcb->SendAborted) {
        // Sends the sleep takes back get the reason NDIS expects for a device going to low power.
        MpFailList(Tcb->NetBufferList,
                   MpSendsMeetLowPower(Adapter) ? NDIS_STATUS_LOW_POWER_STATE : NDIS_STATUS_SEND_ABORTED);
    } else if (Tcb->SendFailed) {
        // A frame the driver refuses for what it says would fail again: the protocol must not
        // take it for a lack of resources and try once more.
        MpFailList(Tcb->NetBufferList,
                   Tcb->HeaderUnreadable == MP_HEADER_REFUSED ? NDIS_STATUS_INVALID_PACKET : NDIS_STATUS_RESOURCES);
    } else {
        NICCountSendByClass(Adapter, Tcb, Tcb->NetBuffer);
    }
}

// Drops a block's mapping with SendLock released, at DISPATCH_LEVEL.
VOID MpFreeTcbMapping(PMP_ADAPTER Adapter, PSCATTER_GATHER_LIST List, PNET_BUFFER Nb, BOOLEAN AtDispatch)
{
    MpReleaseSendLock(Adapter, AtDispatch);
    // A caller at dispatch level is still there once SendLock is released.
    KIRQL OldIrql = DISPATCH_LEVEL;
    const BOOLEAN Raised = !AtDispatch && KeGetCurrentIrql() < DISPATCH_LEVEL;
    if (Raised) {
        KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    }
    NdisMFreeNetBufferSGList(Adapter->NdisSgDmaHandle, List, Nb);
    if (Raised) {
        KeLowerIrql(OldIrql);
    }
    MpAcquireSendLock(Adapter, AtDispatch);
}

// Common part of the two release routines, after the queue's head moved on.
PNET_BUFFER_LIST MpFinishFreeTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, BOOLEAN FreeMapping, BOOLEAN AtDispatch)
{
    const BOOLEAN Pending = (Tcb->TcbFlags & TCB_FLAG_SG_PENDING) != 0;
    PNET_BUFFER Nb = Tcb->NetBuffer;
    PSCATTER_GATHER_LIST List = Tcb->SgList;
    PNET_BUFFER_LIST Nbl = Tcb->NetBufferList;
    Tcb->NetBuffer = nullptr;
    Tcb->SgList = nullptr;
    // With its mapping still on its way the block keeps its list: a list may not complete while
    // a mapping of one of its NET_BUFFERs is outstanding, so the late mapping's arrival
    // (MpProcessSGList) frees it and answers for the list.
    Tcb->NetBufferList = Pending ? Nbl : nullptr;
    Tcb->HangCheckCount = 0;
    Tcb->SendFailed = 0;
    Tcb->SendDone = 0;
    Tcb->SendAborted = 0;
    Tcb->NblCompleted = 0;
    Tcb->CompletedEarly = 0;
    if (Nb != nullptr && !Pending && FreeMapping && List != nullptr) {
        Tcb->MappedNetBuffer = nullptr;
        MpFreeTcbMapping(Adapter, List, Nb, AtDispatch);
    }
    // A mapping still on its way keeps the block from being taken again until it arrives.
    Tcb->TcbFlags = Pending ? TCB_FLAG_SG_PENDING : 0;
    if (Nbl != nullptr && !Pending && MP_NBL_RELEASE_ONE(Nbl)) {
        MpDebugPrint(MP_LOUD, "Completing NetBufferList= %p\n", Nbl);
        NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
        return Nbl;
    }
    return nullptr;
}

// One queue's view for the shared completion pass.
struct MP_TX_QUEUE_VIEW {
    BOOLEAN Hpq;
    PVOID RingVa;
    USHORT NumDesc;
    MP_SENDING_ENTRY** Read;
    LONG* nSending;
    MP_SHARED<ULONG>* InUse;
    PMP_TCB* Head;
    LONG* nBusy;
    ULONG NumTcb;
    MP_NBL_QUEUE* WaitQueue;
    PNET_BUFFER_LIST* SendingNbl;
};

MP_TX_QUEUE_VIEW MpQueueView(PMP_ADAPTER Adapter, BOOLEAN Hpq)
{
    if (Hpq) {
        return {TRUE, Adapter->TxDescVaHPQ, Adapter->NumTxDescHPQ, &Adapter->SendingTcbReadHPQ,
                &Adapter->nSendingTcbHPQ, &Adapter->TxDescInUseHPQ, &Adapter->CurrSendHeadHPQ,
                &Adapter->nBusySendHPQ, Adapter->NumTcbHPQ, &Adapter->SendWaitQueueHPQ, &Adapter->SendingNblHPQ};
    }
    return {FALSE, Adapter->TxDescVa, Adapter->NumTxDesc, &Adapter->SendingTcbRead, &Adapter->nSendingTcb,
            &Adapter->TxDescInUse, &Adapter->CurrSendHead, &Adapter->nBusySend, Adapter->NumTcb,
            &Adapter->SendWaitQueue, &Adapter->SendingNbl};
}

// One body for both queues, made once per queue so that each reaches its own fields directly.
template <BOOLEAN Hpq>
NDIS_STATUS MpHandleSendQueue(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpDebugPrint(MP_LOUD, "---> MpHandleSendInterrupt\n");
    const char* const ExitText = Hpq ? "<--- MpHandleSendInterrupt HPQ\n" : "<--- MpHandleSendInterrupt\n";
    const MP_TX_QUEUE_VIEW Q = MpQueueView(Adapter, Hpq);
    if (*Q.nBusy == 0 && Q.WaitQueue->Head == nullptr) {
        MpDebugPrint(MP_LOUD, ExitText);
        return NDIS_STATUS_SUCCESS;
    }

    // Reclaim descriptor runs in the order they were written.
    const BOOLEAN ReverseFill = !Hpq && Adapter->TxReverseFill;
    while (*Q.nSending > 0 && Q.NumDesc != 0) {
        PMP_TCB Tcb = (*Q.Read)->Tcb;
        if (!Tcb->SendAborted && !Tcb->SendFailed) {
            if (ReverseFill) {
                // With reverse fill the controller writes back only the frame's first
                // descriptor; the others keep their ownership bit until cleaned up here.
                if (MpTxDescOwned(Q.RingVa, Tcb->FirstDesc)) {
                    break;
                }
                for (ULONG i = 0; i < Tcb->DescCount; i++) {
                    const ULONG Slot = (Tcb->FirstDesc + i) % Q.NumDesc;
                    (static_cast<volatile UCHAR*>(Q.RingVa) + Slot * TX_DESC_SIZE)[3] = 0;
                }
            } else {
                const ULONG Last = (Tcb->FirstDesc + Tcb->DescCount + Q.NumDesc - 1) % Q.NumDesc;
                if (MpTxDescOwned(Q.RingVa, Last)) {
                    break;
                }
            }
        }
        *Q.Read = (*Q.Read)->Next;
        Tcb->SendDone = 1;
        (*Q.nSending)--;
        *Q.InUse -= Tcb->DescCount;
        if (!Hpq) {
            Adapter->TxDescDoneCount += Tcb->DescCount;
        }
    }

    // Release blocks in ring order. Freeing a mapping drops SendLock: from the first block on,
    // the pass counts as completing, so that a pause on another processor that finds no busy
    // block still waits for the lists this pass holds.
    InterlockedIncrement(&Adapter->nSendCompleting);
    MP_NBL_CHAIN Done;
    while (*Q.nBusy > 0) {
        PMP_TCB Tcb = *Q.Head;
        if (!MpTcbReleasable(Tcb)) {
            break;
        }
        const ULONG Mss = Tcb->Mss;
        const ULONG LsoVersion = Tcb->LsoVersion;
        const ULONG LsoTcpLength = Tcb->LsoTcpLength;
        MpNoteReleasedTcb(Adapter, Tcb);
        PNET_BUFFER_LIST Nbl = Hpq ? NICFreeSendTcbHPQ(Adapter, Tcb, AtDispatch) : NICFreeSendTcb(Adapter, Tcb, AtDispatch);
        if (Nbl != nullptr) {
            if (Mss != 0) {
                MpSetLsoCompletion(Nbl, LsoVersion, LsoTcpLength);
            }
            Done.Add(Nbl);
        }
    }
    // Hardware-test frames of the normal queue are the driver's own. The pass's count covers
    // the hand-over and ends once NDIS has the lists; the pass goes on with the adapter after
    // it (the restarts below, its caller), so the end takes no hold of its own.
    if (Done.Head != nullptr && (Hpq || Adapter->HwTestMode != 1)) {
        MpReleaseSendLock(Adapter, AtDispatch);
        MpCompleteSendChain(Adapter, Done.Head, AtDispatch);
        MpAcquireSendLock(Adapter, AtDispatch);
    }
    MpEndSendCompletingKept(Adapter);

    // Restart lists waiting for control blocks.
    NDIS_STATUS Last = NDIS_STATUS_SUCCESS;
    if (!(MpAdapterFlags(Adapter) & fMP_ADAPTER_NOT_READY_MASK)) {
        MP_NBL_CHAIN Early;
        for (ULONG n = 0; n < MP_MAX_RESTART_PER_PASS && Q.WaitQueue->Head != nullptr; n++) {
            if (*Q.nBusy >= (LONG)Q.NumTcb || *Q.SendingNbl != nullptr) {
                break;
            }
            MpDebugPrint(MP_INFO, "MpHandleSendInterrupt - send a queued NetBufferList\n");
            PNET_BUFFER_LIST Nbl = Q.WaitQueue->Head;
            *Q.SendingNbl = Nbl;
            UCHAR Completed = 0;
            Last = Hpq ? MiniportSendNetBufferListHPQ(Adapter, Nbl, 1, (UCHAR)AtDispatch)
                       : MiniportSendNetBufferList(Adapter, Nbl, 1, &Completed, (UCHAR)AtDispatch);
            if (Last != NDIS_STATUS_SUCCESS && Last != NDIS_STATUS_PENDING) {
                break;
            }
            if (Completed) {
                Early.Add(Nbl);
            }
        }
        if (Hpq || Adapter->HwTestMode != 1) {
            MpCompleteUnlocked(Adapter, Early.Head, AtDispatch);
        }
    }
    MpDebugPrint(MP_LOUD, ExitText);
    return Last;
}

}  // namespace

PNET_BUFFER_LIST MpTakeListOfReleasedTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb)
{
    PNET_BUFFER_LIST Nbl = Tcb->NetBufferList;
    Tcb->NetBufferList = nullptr;
    Tcb->MappedNetBuffer = nullptr;
    if (Nbl == nullptr || !MP_NBL_RELEASE_ONE(Nbl)) {
        return nullptr;
    }
    if (Tcb->Mss != 0) {
        MpSetLsoCompletion(Nbl, Tcb->LsoVersion, Tcb->LsoTcpLength);
    }
    // Hardware-test frames of the normal queue are the driver's own.
    if (!Tcb->IsHpq && Adapter->HwTestMode == 1) {
        return nullptr;
    }
    NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
    return Nbl;
}

VOID MpSetLsoCompletion(PNET_BUFFER_LIST Nbl, ULONG LsoVersion, ULONG LsoTcpLength)
{
    const ULONG Word = LsoVersion == 2 ? MP_LSO_V2_COMPLETION : (LsoTcpLength & MP_LSO_V1_PAYLOAD_MASK);
    NET_BUFFER_LIST_INFO(Nbl, TcpLargeSendNetBufferListInfo) = (PVOID)(ULONG_PTR)Word;
}

NDIS_STATUS MpHandleSendInterrupt(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    return MpHandleSendQueue<FALSE>(Adapter, AtDispatch);
}

NDIS_STATUS MpHandleSendInterruptHPQ(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    return MpHandleSendQueue<TRUE>(Adapter, AtDispatch);
}

PNET_BUFFER_LIST NICFreeSendTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, BOOLEAN AtDispatch)
{
    Adapter->CurrSendHead = Tcb->Next;
    Adapter->nBusySend--;
    return MpFinishFreeTcb(Adapter, Tcb, Tcb->UseSgList != 0, AtDispatch);
}

PNET_BUFFER_LIST NICFreeSendTcbHPQ(PMP_ADAPTER Adapter, PMP_TCB Tcb, BOOLEAN AtDispatch)
{
    Adapter->CurrSendHeadHPQ = Tcb->Next;
    Adapter->nBusySendHPQ--;
    return MpFinishFreeTcb(Adapter, Tcb, TRUE, AtDispatch);
}

VOID NICCountSendByClass(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer)
{
    ULONG Class = Tcb->DestClass;
    if (Class == MP_DEST_UNKNOWN) {
        if (NetBuffer == nullptr) {
            return;
        }
        // The destination address: six bytes from the current MDL offset, read in place when the
        // current MDL holds them all, else gathered across MDLs so that a short MDL is never read
        // past its end.
        UCHAR Gathered[MP_ETH_ADDRESS_SIZE];
        const UCHAR* Address = Gathered;
        ULONG Offset = NET_BUFFER_CURRENT_MDL_OFFSET(NetBuffer);
        PMDL Mdl = NET_BUFFER_CURRENT_MDL(NetBuffer);
        if (Mdl != nullptr && MmGetMdlByteCount(Mdl) >= MP_ETH_ADDRESS_SIZE &&
            Offset <= MmGetMdlByteCount(Mdl) - MP_ETH_ADDRESS_SIZE) {
            PUCHAR Va = MpMdlSystemAddress(Mdl);
            if (Va == nullptr) {
                return;
            }
            Address = Va + Offset;
        } else {
            ULONG Have = 0;
            for (; Mdl != nullptr && Have < MP_ETH_ADDRESS_SIZE; Mdl = Mdl->Next) {
                PUCHAR Va = MpMdlSystemAddress(Mdl);
                if (Va == nullptr) {
                    return;
                }
                const ULONG Bytes = MmGetMdlByteCount(Mdl);
                for (; Offset < Bytes && Have < MP_ETH_ADDRESS_SIZE; Offset++) {
                    Gathered[Have++] = Va[Offset];
                }
                Offset = Offset >= Bytes ? Offset - Bytes : 0;
            }
            if (Have < MP_ETH_ADDRESS_SIZE) {
                return;
            }
        }
        if (NET_BUFFER_DATA_LENGTH(NetBuffer) < MP_ETH_ADDRESS_SIZE) {
            return;
        }
        Class = MpDestClassOf(Address);
    }
    const ULONG Length = NetBuffer != nullptr ? NET_BUFFER_DATA_LENGTH(NetBuffer) : 0;
    if (Class == MP_DEST_BROADCAST) {
        MpCounterAdd(Adapter->BroadcastFramesXmit, 1);
        MpCounterAdd(Adapter->BroadcastBytesXmit, Length);
    } else if (Class == MP_DEST_MULTICAST) {
        MpCounterAdd(Adapter->MulticastFramesXmit, 1);
        MpCounterAdd(Adapter->MulticastBytesXmit, Length);
    } else {
        MpCounterAdd(Adapter->DirectedFramesXmit, 1);
        MpCounterAdd(Adapter->DirectedBytesXmit, Length);
    }
}

// Unlinks the lists of one wait queue that carry the cancel identifier (not the one a sender
// is handing out); those whose earlier NET_BUFFERs are in no control block join the chain.
static VOID MpCancelFromQueue(MP_NBL_QUEUE* Queue, ULONG* Count, PNET_BUFFER_LIST Sending, PVOID CancelId,
                              MP_NBL_CHAIN* Chain)
{
    PNET_BUFFER_LIST Previous = nullptr;
    PNET_BUFFER_LIST Nbl = Queue->Head;
    while (Nbl != nullptr) {
        PNET_BUFFER_LIST Next = NET_BUFFER_LIST_NEXT_NBL(Nbl);
        if (NDIS_GET_NET_BUFFER_LIST_CANCEL_ID(Nbl) != CancelId || Nbl == Sending) {
            Previous = Nbl;
            Nbl = Next;
            continue;
        }
        if (Previous != nullptr) {
            NET_BUFFER_LIST_NEXT_NBL(Previous) = Next;
        } else {
            Queue->Head = Next;
        }
        if (Queue->Tail == Nbl) {
            Queue->Tail = Previous;
        }
        (*Count)--;
        MpFailList(Nbl, NDIS_STATUS_SEND_ABORTED);
        ULONG NeverTaken = 0;
        for (PNET_BUFFER Nb = MP_NBL_NEXT_NB(Nbl); Nb != nullptr; Nb = NET_BUFFER_NEXT_NB(Nb)) {
            NeverTaken++;
        }
        const ULONG Pending = MP_NBL_PENDING(Nbl);
        MP_NBL_SET_PENDING(Nbl, Pending > NeverTaken ? Pending - NeverTaken : 0);
        MP_NBL_NEXT_NB(Nbl) = nullptr;
        if (MP_NBL_PENDING(Nbl) == 0) {
            Chain->Add(Nbl);
        } else {
            NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
        }
        Nbl = Next;
    }
}

VOID MPCancelSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPCancelSendNetBufferLists\n");
    const BOOLEAN AtDispatch = KeGetCurrentIrql() == DISPATCH_LEVEL;
    MpAcquireSendLock(Adapter, AtDispatch);
    MP_NBL_CHAIN Normal;
    MP_NBL_CHAIN High;
    MpCancelFromQueue(&Adapter->SendWaitQueue, &Adapter->nWaitSend, Adapter->SendingNbl, CancelId, &Normal);
    MpCancelFromQueue(&Adapter->SendWaitQueueHPQ, &Adapter->nWaitSendHPQ, Adapter->SendingNblHPQ, CancelId, &High);
    InterlockedIncrement(&Adapter->nSendCompleting);  // a pause waits until NDIS has them
    MpReleaseSendLock(Adapter, AtDispatch);
    MpCompleteSendChain(Adapter, Normal.Head, AtDispatch);
    MpCompleteSendChain(Adapter, High.Head, AtDispatch);
    MpEndSendCompleting(Adapter);
    MpDebugPrint(MP_TRACE, "<==== MPCancelSendNetBufferLists\n");
}
