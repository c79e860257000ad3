// The scatter-gather callback and the copy paths: a mapped NET_BUFFER goes to the descriptor
// writer as its fragments, or is first coalesced into its control block's buffer, or is
// segmented in software; the copy routines gather a NET_BUFFER's data from its MDL chain.

#include "miniport/miniport.h"
#include "miniport/send.h"
#include "miniport/outside_calls.h"
#include "hw/helpers.h"

// The copy loop of every copy routine: up to Limit bytes of the NET_BUFFER's data into
// Destination. Returns the bytes copied; *MapFailed when an MDL could not be mapped.
ULONG MpCopyLoop(PNET_BUFFER Nb, PUCHAR Destination, ULONG Limit, BOOLEAN* MapFailed)
{
    *MapFailed = FALSE;
    ULONG Skip = NET_BUFFER_DATA_OFFSET(Nb);
    ULONG Remaining = NET_BUFFER_DATA_LENGTH(Nb) < Limit ? NET_BUFFER_DATA_LENGTH(Nb) : Limit;
    ULONG Copied = 0;
    for (PMDL Mdl = NET_BUFFER_FIRST_MDL(Nb); Mdl != nullptr && Remaining != 0; Mdl = Mdl->Next) {
        PUCHAR Va = MpMdlSystemAddress(Mdl);
        if (Va == nullptr) {
            *MapFailed = TRUE;
            return Copied;
        }
        const ULONG Bytes = MmGetMdlByteCount(Mdl);
        if (Skip >= Bytes) {
            Skip -= Bytes;
            continue;
        }
        ULONG Take = Bytes - Skip;
        if (Take > Remaining) {
            Take = Remaining;
        }
        NdisMoveMemory(Destination + Copied, Va + Skip, Take);
        Copied += Take;
        Remaining -= Take;
        Skip = 0;
    }
    return Copied;
}

namespace {

// A copy into the block's coalesce buffer, bounded by the buffer: 0 when the data does not fit,
// there is no MDL chain or an MDL cannot be mapped.
ULONG MpCopyToTxBuf(PMP_TCB Tcb)
{
    PNET_BUFFER Nb = Tcb->NetBuffer;
    PMP_TXBUF TxBuf = Tcb->TxBuf;
    if (Nb == nullptr || NET_BUFFER_FIRST_MDL(Nb) == nullptr || NET_BUFFER_DATA_LENGTH(Nb) > TxBuf->BufferSize) {
        return 0;
    }
    BOOLEAN MapFailed = FALSE;
    const ULONG Copied = MpCopyLoop(Nb, static_cast<PUCHAR>(TxBuf->BufferVa), TxBuf->BufferSize, &MapFailed);
    return MapFailed ? 0 : Copied;
}

inline VOID MpSetOneElementList(PSCATTER_GATHER_LIST List, NDIS_PHYSICAL_ADDRESS Address, ULONG Length)
{
    List->NumberOfElements = 1;
    List->Elements[0].Address = Address;
    List->Elements[0].Length = Length;
    List->Elements[0].Reserved = 0;
}

inline ULONG64 MpAddToPa(PMP_ADAPTER Adapter, ULONG64 Address, ULONG Offset)
{
    return Adapter->DmaAddress64 ? Address + Offset : (ULONG)((ULONG)Address + Offset);
}

// Software segmentation of a mapped large send: copied whole into the coalesce buffer, then
// sent as header and payload pairs. FALSE when it cannot be sent.
BOOLEAN MpSendSwLso(PMP_ADAPTER Adapter, PMP_TCB Tcb)
{
    PSCATTER_GATHER_LIST List = reinterpret_cast<PSCATTER_GATHER_LIST>(&Adapter->CopySgl);
    if (Tcb->SwLsoHeaderVa == nullptr || Tcb->Mss == 0 || !MpCopyNetBufferChain(Adapter, Tcb, List)) {
        return FALSE;
    }
    Tcb->SwLsoFrameLength = (USHORT)List->Elements[0].Length;
    USHORT HeaderLength = 0;
    USHORT Segments = 0;
    PUCHAR Frame = static_cast<PUCHAR>(Tcb->TxBuf->BufferVa);
    PUCHAR Headers = static_cast<PUCHAR>(Tcb->SwLsoHeaderVa);
    if (Tcb->IpVersion == 6) {
        MpSegmentTcpIpv6(Headers, MP_SW_LSO_MAX_SEGMENTS, MP_SW_LSO_SLOT_SIZE, &HeaderLength, &Segments, Frame,
                         Tcb->SwLsoFrameLength, Tcb->TcpHeaderOffset, Tcb->Mss);
    } else {
        MpSegmentTcpIpv4(Headers, MP_SW_LSO_MAX_SEGMENTS, MP_SW_LSO_SLOT_SIZE, &HeaderLength, &Segments, Frame,
                         Tcb->SwLsoFrameLength, Tcb->TcpHeaderOffset, Tcb->Mss);
    }
    Tcb->SwLsoHeaderLength = HeaderLength;
    Tcb->SwLsoSegments = Segments;
    if (Segments == 0 || Segments > MP_SW_LSO_MAX_SEGMENTS || HeaderLength > Tcb->SwLsoFrameLength ||
        HeaderLength > MP_SW_LSO_SLOT_SIZE) {
        return FALSE;
    }

    // The segments, and the pad descriptor each segment shorter than 60 bytes needs, must fit
    // the block's share of the ring.
    ULONG Remaining = Tcb->SwLsoFrameLength - HeaderLength;
    const ULONG BeforeLast = (ULONG)(Segments - 1) * Tcb->Mss;
    ULONG LastPayload = Remaining > BeforeLast ? Remaining - BeforeLast : 0;
    if (LastPayload > Tcb->Mss) {
        LastPayload = Tcb->Mss;
    }
    ULONG Pads = 0;
    if (Adapter->NeedPadBuffer) {
        if (Segments > 1 && (USHORT)(HeaderLength + Tcb->Mss) < MP_MIN_FRAME_SIZE) {
            Pads = Segments - 1U;
        }
        if ((USHORT)(HeaderLength + LastPayload) < MP_MIN_FRAME_SIZE) {
            Pads++;
        }
    }
    if (2 * (ULONG)Segments + Pads > Adapter->TxDescPerTcb) {
        return FALSE;
    }

    const ULONG64 HeaderPa = (ULONG64)Tcb->SwLsoHeaderPa.QuadPart;
    ULONG64 PayloadPa = MpAddToPa(Adapter, (ULONG64)Tcb->TxBuf->BufferPa.QuadPart, HeaderLength);
    for (ULONG i = 0; i < Segments; i++) {
        const ULONG Payload = Remaining < Tcb->Mss ? Remaining : Tcb->Mss;
        List->Elements[2 * i].Address.QuadPart = (LONGLONG)MpAddToPa(Adapter, HeaderPa, MP_SW_LSO_SLOT_SIZE * i);
        List->Elements[2 * i].Length = HeaderLength;
        List->Elements[2 * i].Reserved = 0;
        List->Elements[2 * i + 1].Address.QuadPart = (LONGLONG)PayloadPa;
        List->Elements[2 * i + 1].Length = Payload;
        List->Elements[2 * i + 1].Reserved = 0;
        PayloadPa = MpAddToPa(Adapter, PayloadPa, Tcb->Mss);
        Remaining -= Payload;
    }
    List->NumberOfElements = 2 * (ULONG)Segments;
    return NICSendSwLsoSegments(Adapter, Tcb, List) == NDIS_STATUS_SUCCESS;
}

// The descriptor writer of the block's queue.
NDIS_STATUS MpWriteTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind, UCHAR Kick)
{
    if (Tcb->IsHpq) {
        return NICSendNetBufferHPQ(Adapter, Tcb, List, ListKind);
    }
    return NICSendNetBuffer(Adapter, Tcb, List, ListKind, Kick);
}

}  // namespace

ULONG MpCopyNetBuffer(PMP_ADAPTER Adapter, PNET_BUFFER NetBuffer, PMP_TXBUF TxBuf)
{
    MpDebugPrint(MP_LOUD, "--> MpCopyNetBuffer\n");
    const ULONG Length = NET_BUFFER_DATA_LENGTH(NetBuffer);
    if (Length > Adapter->TxCopyBufSize || Length > TxBuf->BufferSize) {
        return 0;
    }
    BOOLEAN MapFailed = FALSE;
    PUCHAR Buffer = static_cast<PUCHAR>(TxBuf->BufferVa);
    ULONG Copied = MpCopyLoop(NetBuffer, Buffer, TxBuf->BufferSize, &MapFailed);
    if (MapFailed) {
        Copied = 0;
    }
    if (Copied != 0 && Copied < MP_MIN_FRAME_SIZE) {
        // A short frame goes out padded with zeros, never with an earlier frame's bytes.
        NdisZeroMemory(Buffer + Copied, MP_MIN_FRAME_SIZE - Copied);
    }
    TxBuf->Mdl->ByteCount = Copied;
#if QXE_NDIS_VERSION >= 0x640
    KeFlushIoBuffers(TxBuf->Mdl, FALSE, TRUE);
#endif
    MpDebugPrint(MP_LOUD, "<-- MpCopyNetBuffer\n");
    return Copied;
}

ULONG MpCopyNetBufferToParseBuffer(PMP_ADAPTER Adapter, PNET_BUFFER NetBuffer, PUCHAR Buffer, BOOLEAN* MapFailed)
{
    if (NET_BUFFER_DATA_LENGTH(NetBuffer) > Adapter->MaxFrameSize) {
        return 0;
    }
    BOOLEAN Failed = FALSE;
    const ULONG Copied = MpCopyLoop(NetBuffer, Buffer, Adapter->MaxFrameSize, &Failed);
    if (MapFailed != nullptr) {
        *MapFailed = Failed;
    }
    return Failed ? 0 : Copied;
}

BOOLEAN MpCopyNetBufferToBuffer(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List)
{
    const ULONG Length = NET_BUFFER_DATA_LENGTH(Tcb->NetBuffer);
    const ULONG Copied = MpCopyToTxBuf(Tcb);
    // A copy that stopped short would send whatever the buffer held before.
    if (Copied == 0 || Copied < Length) {
        return FALSE;
    }
    PUCHAR Frame = static_cast<PUCHAR>(Tcb->TxBuf->BufferVa);
    if (Copied >= MP_ETH_HEADER_SIZE) {
        Tcb->DestClass = MpDestClassOf(Frame);
    }
    MpSetOneElementList(List, Tcb->TxBuf->BufferPa, Length);
    if (Tcb->SwChecksum) {
        NICFillChecksums(Adapter, Frame, (USHORT)Length, Tcb->SwChecksumFlags);
    }
    return TRUE;
}

ULONG MpCopyNetBufferChainAndChecksum(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST Mapped,
                                      PSCATTER_GATHER_LIST List)
{
    const ULONG Length = NET_BUFFER_DATA_LENGTH(Tcb->NetBuffer);
    if (Adapter->TxChecksumNoCoalesce && Tcb->Mss != 0) {
        return 0;
    }
    if (!Tcb->SwChecksum) {
        if (Adapter->PerformanceSetting == 0 || Mapped->NumberOfElements == 1 || Adapter->LowPowerFlag ||
            Adapter->CurrentSpeed == 10 || Adapter->CurrentSpeed == 100) {
            return 0;
        }
    }
    // Coalescing is only for frames that fit the buffer; a longer one goes out as mapped.
    if (Length > Tcb->TxBuf->BufferSize) {
        return 0;
    }
    const ULONG Copied = MpCopyToTxBuf(Tcb);
    if (Copied == 0) {
        return 0;
    }
    PUCHAR Frame = static_cast<PUCHAR>(Tcb->TxBuf->BufferVa);
    if (Copied >= MP_ETH_HEADER_SIZE) {
        Tcb->DestClass = MpDestClassOf(Frame);
    }
    MpSetOneElementList(List, Tcb->TxBuf->BufferPa, Copied);
    if (Copied != Length) {
        return 2;
    }
    if (Tcb->SwChecksum) {
        NICFillChecksums(Adapter, Frame, (USHORT)Length, Tcb->SwChecksumFlags);
    }
    return 1;
}

BOOLEAN MpCopyNetBufferChain(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List)
{
    UNREFERENCED_PARAMETER(Adapter);
    const ULONG Length = NET_BUFFER_DATA_LENGTH(Tcb->NetBuffer);
    const ULONG Copied = MpCopyToTxBuf(Tcb);
    if (Copied == 0) {
        return FALSE;
    }
    if (Copied >= MP_ETH_HEADER_SIZE) {
        Tcb->DestClass = MpDestClassOf(static_cast<PUCHAR>(Tcb->TxBuf->BufferVa));
    }
    MpSetOneElementList(List, Tcb->TxBuf->BufferPa, Copied);
    return Copied == Length;
}

VOID MpProcessSGList(PDEVICE_OBJECT DeviceObject, PVOID Reserved, PSCATTER_GATHER_LIST ScatterGatherList,
                     PVOID Context)
{
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Reserved);
    auto Tcb = static_cast<PMP_TCB>(Context);
    PMP_ADAPTER Adapter = Tcb->Adapter;
    MpDebugPrint(MP_LOUD, "--> MpProcessSGList\n");

    NdisDprAcquireSpinLock(&Adapter->SendLock);
    Adapter->nSgPending--;
    const BOOLEAN Released = (Tcb->TcbFlags & TCB_FLAG_IN_USE) == 0;
    Tcb->TcbFlags &= ~TCB_FLAG_SG_PENDING;
    if (Released) {
        // The block was flushed and released before its mapping arrived: the mapping goes
        // straight back, and only then may the list the block kept be completed.
        PNET_BUFFER Mapped = Tcb->MappedNetBuffer;
        PNET_BUFFER_LIST Nbl = MpTakeListOfReleasedTcb(Adapter, Tcb);
        // Counted before SendLock goes, as a completion pass does: a pause or sleep that sees
        // no mapping outstanding any more still waits for this list.
        InterlockedIncrement(&Adapter->nSendCompleting);
        NdisDprReleaseSpinLock(&Adapter->SendLock);
        NdisMFreeNetBufferSGList(Adapter->NdisSgDmaHandle, ScatterGatherList, Mapped);
        if (Nbl != nullptr) {
            NdisMSendNetBufferListsComplete(Adapter->AdapterHandle, Nbl, NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
        }
        MpEndSendCompleting(Adapter);
        MpDebugPrint(MP_LOUD, "<-- MpProcessSGList\n");
        return;
    }
    Tcb->SgList = ScatterGatherList;

    if (Tcb->SendAborted || !Adapter->SendRecvStarted) {
        // Flushed, or transmission stopped meanwhile: finished without touching the ring.
        Tcb->SendDone = 1;
        Tcb->SendAborted = 1;
        Tcb->FirstDesc = 0;
        Tcb->DescCount = 0;
        NdisDprReleaseSpinLock(&Adapter->SendLock);
        MpDebugPrint(MP_LOUD, "<-- MpProcessSGList\n");
        return;
    }

    BOOLEAN Failed = FALSE;
    BOOLEAN TraceFailure = TRUE;
    PNET_BUFFER Nb = Tcb->NetBuffer;
    const ULONG Length = NET_BUFFER_DATA_LENGTH(Nb);
    PSCATTER_GATHER_LIST CopyList = reinterpret_cast<PSCATTER_GATHER_LIST>(&Adapter->CopySgl);
    const UCHAR Kick = Adapter->UseDelayTxPolling ? Tcb->Kick : 1;
    if (Tcb->SwLso) {
        Failed = !MpSendSwLso(Adapter, Tcb);
        TraceFailure = FALSE;
    } else {
        // Descriptors the mapped list needs: an element longer than one descriptor carries
        // takes several.
        ULONG Elements = 0;
        for (ULONG i = 0; i < ScatterGatherList->NumberOfElements; i++) {
            Elements += MpTxPieces(ScatterGatherList->Elements[i].Length);
        }
        BOOLEAN Copy = FALSE;
        if (Adapter->IsCardbus) {
            Copy = TRUE;
        } else if (Adapter->NewSendPath && Tcb->IsHpq) {
            Copy = TRUE;
        } else if (Adapter->NeedPadBuffer && Length < MP_MIN_FRAME_SIZE && Elements + 1 > Adapter->TxDescPerTcb) {
            Copy = TRUE;
        } else if (Adapter->TxChecksumNoCoalesce && Tcb->Mss != 0 && Elements + 1 > Adapter->TxDescPerTcb) {
            Failed = TRUE;
        } else if (Elements > Adapter->TxDescPerTcb) {
            Copy = TRUE;
        } else {
            const ULONG Result = MpCopyNetBufferChainAndChecksum(Adapter, Tcb, ScatterGatherList, CopyList);
            NDIS_STATUS Status = Result == 1 ? MpWriteTcb(Adapter, Tcb, CopyList, MP_SGL_COPY, Kick)
                                             : MpWriteTcb(Adapter, Tcb, ScatterGatherList, MP_SGL_MAPPED, Kick);
            Failed = Status != NDIS_STATUS_SUCCESS;
        }
        if (Copy) {
            const ULONG Copied = MpCopyNetBuffer(Adapter, Nb, Tcb->TxBuf);
            if (Copied == 0 || Copied < Length) {
                Failed = TRUE;
            } else {
                if (Copied >= MP_ETH_HEADER_SIZE) {
                    Tcb->DestClass = MpDestClassOf(static_cast<PUCHAR>(Tcb->TxBuf->BufferVa));
                }
                Tcb->TcbFlags |= TCB_FLAG_READY_LIST;
                // A short frame goes out of its zeroed copy at 60 bytes; a large send keeps its
                // own length, or the zeros would become payload of its last segment.
                const ULONG Element = Tcb->Mss == 0 && Copied < MP_MIN_FRAME_SIZE ? MP_MIN_FRAME_SIZE : Copied;
                MpSetOneElementList(CopyList, Tcb->TxBuf->BufferPa, Element);
                if (Tcb->SwChecksum) {
                    NICFillChecksums(Adapter, static_cast<PUCHAR>(Tcb->TxBuf->BufferVa), (USHORT)Copied,
                                     Tcb->SwChecksumFlags);
                }
                Failed = MpWriteTcb(Adapter, Tcb, CopyList, MP_SGL_COPY, 1) != NDIS_STATUS_SUCCESS;
            }
        }
    }

    if (!Failed) {
        NdisDprReleaseSpinLock(&Adapter->SendLock);
        MpDebugPrint(MP_LOUD, "<-- MpProcessSGList\n");
        return;
    }

    // The NET_BUFFER cannot be sent: its list learns it now, the block is left for completion.
    if (TraceFailure) {
        MpDebugPrint(MP_ERROR, "Copy NetBuffer NDIS_STATUS_RESOURCES, NetBuffer= %p\n", Nb);
    }
    PNET_BUFFER_LIST Nbl = Tcb->NetBufferList;
    BOOLEAN CompleteList = FALSE;
    if (Nbl != nullptr) {
        MpFailList(Nbl, NDIS_STATUS_RESOURCES);
        if (MP_NBL_RELEASE_ONE(Nbl)) {
            Tcb->NblCompleted = 1;
            CompleteList = TRUE;
        }
    }
    Tcb->SendDone = 1;
    Tcb->NetBufferList = nullptr;
    Tcb->NetBuffer = nullptr;
    Tcb->HangCheckCount = 0;
    Tcb->SgList = nullptr;
    // No mapping is counted outstanding any more: counted on its way to NDIS instead, or a reset
    // or pause on another processor would take the list for back already.
    InterlockedIncrement(&Adapter->nSendCompleting);
    NdisDprReleaseSpinLock(&Adapter->SendLock);
    NdisMFreeNetBufferSGList(Adapter->NdisSgDmaHandle, ScatterGatherList, Nb);
    if (CompleteList) {
        NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
        NdisMSendNetBufferListsComplete(Adapter->AdapterHandle, Nbl, NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
    }
    MpEndSendCompleting(Adapter);
    MpDebugPrint(MP_LOUD, "<-- MpProcessSGList\n");
}
