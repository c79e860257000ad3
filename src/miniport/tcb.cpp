// Transmit control blocks and the descriptor writers of the two transmit queues.
//
// Everything here runs with SendLock held at DISPATCH_LEVEL. The controller reads the rings
// concurrently, so every descriptor's ownership byte is its last store and the doorbell
// follows every store of the frame.

#include "miniport/miniport.h"
#include "miniport/send.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// Bytes of the frame header that the header split keeps in the first descriptor.
constexpr ULONG MP_SPLIT_HEADER_BYTES = 54;

// One queue's ring as the writer sees it.
struct MP_TX_RING {
    volatile UCHAR* Base;
    USHORT NumDesc;
    USHORT* Next;
    MP_SHARED<ULONG>* InUse;
    BOOLEAN Hpq;
};

MP_TX_RING MpRingOf(PMP_ADAPTER Adapter, BOOLEAN Hpq)
{
    MP_TX_RING Ring;
    Ring.Hpq = Hpq;
    if (Hpq) {
        Ring.Base = static_cast<volatile UCHAR*>(Adapter->TxDescVaHPQ);
        Ring.NumDesc = Adapter->NumTxDescHPQ;
        Ring.Next = &Adapter->NextTxDescHPQ;
        Ring.InUse = &Adapter->TxDescInUseHPQ;
    } else {
        Ring.Base = static_cast<volatile UCHAR*>(Adapter->TxDescVa);
        Ring.NumDesc = Adapter->NumTxDesc;
        Ring.Next = &Adapter->NextTxDesc;
        Ring.InUse = &Adapter->TxDescInUse;
    }
    return Ring;
}

inline volatile UCHAR* MpSlot(const MP_TX_RING& Ring, ULONG Slot)
{
    return Ring.Base + Slot * TX_DESC_SIZE;
}

inline USHORT MpNextSlot(const MP_TX_RING& Ring, ULONG Slot)
{
    return (USHORT)((Slot + 1 >= Ring.NumDesc) ? 0 : Slot + 1);
}

// Element address plus an offset; with 32-bit DMA addresses the sum stays in the low dword.
inline ULONG64 MpAddToPa(PMP_ADAPTER Adapter, ULONG64 Address, ULONG Offset)
{
    if (!Adapter->DmaAddress64) {
        return (ULONG)((ULONG)Address + Offset);
    }
    return Address + Offset;
}

// The buffer pieces a block's list contributes, in order, taken one at a time: every non-empty
// element of a ready-made list (and, where the caller asks, of a copy), element 0 of any other
// copy, or the elements NDIS mapped, from the NET_BUFFER's current MDL offset on (the bytes
// before it in that MDL are not part of the frame). An element longer than a descriptor's
// 16-bit length field gives several pieces, so that no length is cut.
struct MP_TX_WALK {
    PMP_ADAPTER Adapter;
    PSCATTER_GATHER_LIST List;
    ULONG Elements;         // elements the walk looks at
    ULONG Next;             // the next of them
    ULONG Skip;             // bytes of a mapped list still to skip
    BOOLEAN TakeEmpty;      // a copy's element 0 is taken even when empty
    BOOLEAN Cutting;        // an element is being cut into pieces: what is left of it
    ULONG64 Address;
    ULONG Length;
};

MP_TX_WALK MpStartTxWalk(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind,
                         BOOLEAN EveryElementOfCopy)
{
    MP_TX_WALK Walk = {};
    Walk.Adapter = Adapter;
    Walk.List = List;
    Walk.Elements = List->NumberOfElements;
    if ((Tcb->TcbFlags & TCB_FLAG_READY_LIST) || (EveryElementOfCopy && ListKind == MP_SGL_COPY)) {
        return Walk;
    }
    if (ListKind == MP_SGL_COPY) {
        Walk.Elements = Walk.Elements != 0 ? 1 : 0;
        Walk.TakeEmpty = TRUE;
        return Walk;
    }
    Walk.Skip = Tcb->NetBuffer != nullptr ? NET_BUFFER_CURRENT_MDL_OFFSET(Tcb->NetBuffer) : 0;
    return Walk;
}

// The walk's next piece; FALSE when none is left.
inline BOOLEAN MpNextTxPiece(MP_TX_WALK* Walk, ULONG64* Address, ULONG* Length)
{
    if (!Walk->Cutting) {
        for (;;) {
            if (Walk->Next >= Walk->Elements) {
                return FALSE;
            }
            const SCATTER_GATHER_ELEMENT& Element = Walk->List->Elements[Walk->Next++];
            Walk->Address = (ULONG64)Element.Address.QuadPart;
            Walk->Length = Element.Length;
            if (Walk->TakeEmpty) {
                break;
            }
            // Empty elements, and those wholly before the data offset, give no piece.
            if (Walk->Length <= Walk->Skip) {
                Walk->Skip -= Walk->Length;
                continue;
            }
            if (Walk->Skip != 0) {
                Walk->Address = MpAddToPa(Walk->Adapter, Walk->Address, Walk->Skip);
                Walk->Length -= Walk->Skip;
                Walk->Skip = 0;
            }
            break;
        }
        Walk->Cutting = TRUE;
    }
    *Address = Walk->Address;
    if (Walk->Length > MP_TX_MAX_PIECE) {
        *Length = MP_TX_MAX_PIECE;
        Walk->Address = MpAddToPa(Walk->Adapter, Walk->Address, MP_TX_MAX_PIECE);
        Walk->Length -= MP_TX_MAX_PIECE;
        return TRUE;
    }
    *Length = Walk->Length;
    Walk->Cutting = FALSE;
    return TRUE;
}

// The offload parts of a block's descriptors: the flags half of DescCmdStatus and the options
// half of DescVlanInfo.
inline VOID MpTxOffloadWords(PMP_ADAPTER Adapter, PMP_TCB Tcb, USHORT* Flags, USHORT* Options)
{
    *Flags = 0;
    *Options = 0;
    if (ChipUsesOldDescriptor(Adapter->ChipType)) {
        // The old layout keeps the segment size in the flags half; masking it to its 11 bits
        // keeps a large value from reaching the large-send, frame or ownership bits.
        *Flags = Tcb->Mss != 0 ? (USHORT)((Tcb->Mss & TX_OLD_MSS_MASK) | TX_FLAG_LARGE_SEND)
                               : Tcb->ChecksumCmd;
        return;
    }
    if (Tcb->Mss == 0) {
        *Options = Tcb->ChecksumCmd;
        return;
    }
    *Options = (USHORT)((Tcb->Mss & TX_NEW_MSS_MASK) << 2);
    if (Tcb->LsoVersion == 2) {
        // The send path refuses offsets the 7-bit field cannot hold; the mask keeps the kind
        // bits intact whatever reaches here.
        const USHORT Kind = Tcb->IpVersion == 6 ? TX_LSO2_IPV6 : TX_LSO2_IPV4;
        *Flags = (USHORT)(((Tcb->TcpHeaderOffset & TX_LSO2_MAX_TCP_OFFSET) | Kind) << 2);
    } else {
        *Flags = TX_FLAG_LARGE_SEND;
    }
}

// Writes a block's descriptors into its queue's ring. NDIS_STATUS_RESOURCES, with nothing
// written, when the ring lacks the slots.
// Made once per queue, so that each reaches its own ring fields directly.
template <BOOLEAN Hpq>
NDIS_STATUS MpWriteTxDescriptors(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind)
{
    const MP_TX_RING Ring = MpRingOf(Adapter, Hpq);

    // First pass: how many descriptors, and whether the first one is split.
    ULONG64 Address = 0;
    ULONG Length = 0;
    ULONG FirstLength = 0;
    ULONG Fragments = 0;
    MP_TX_WALK Walk = MpStartTxWalk(Adapter, Tcb, List, ListKind, Hpq);
    while (MpNextTxPiece(&Walk, &Address, &Length)) {
        if (FirstLength == 0) {
            FirstLength = Length;
        }
        Fragments++;
    }
    const ULONG DataLength = Tcb->NetBuffer != nullptr ? NET_BUFFER_DATA_LENGTH(Tcb->NetBuffer) : MP_MIN_FRAME_SIZE;
    // Only a frame that leaves as it is gets the pad: the chip cuts a large send into segments
    // of its own, and a pad behind its data would go out as TCP payload.
    const BOOLEAN Pad = Adapter->NeedPadBuffer && Tcb->Mss == 0 && DataLength < MP_MIN_FRAME_SIZE;
    const BOOLEAN Split = Adapter->TxChecksumNoCoalesce && Tcb->Mss != 0 && Fragments != 0 &&
                          FirstLength >= Tcb->Mss + MP_SPLIT_HEADER_BYTES;
    const ULONG Needed = Fragments + (Pad ? 1 : 0) + (Split ? 1 : 0);
    if (Needed == 0 || Ring.NumDesc == 0 || *Ring.InUse + Needed > Ring.NumDesc) {
        MpDebugPrint(MP_ERROR, "Transmit ring has no room for %u descriptors\n", Needed);
        return NDIS_STATUS_RESOURCES;
    }

    // Second pass: address and length of each descriptor.
    Tcb->FirstDesc = *Ring.Next;
    Tcb->DescCount = 0;
    USHORT Slot = Tcb->FirstDesc;
    auto Place = [&](ULONG64 PieceAddress, ULONG PieceLength) {
        volatile UCHAR* Desc = MpSlot(Ring, Slot);
        *reinterpret_cast<volatile USHORT*>(Desc) = (USHORT)(PieceLength & TX_DESC_LENGTH_MASK);
        *reinterpret_cast<volatile ULONG*>(Desc + 8) = (ULONG)PieceAddress;
        *reinterpret_cast<volatile ULONG*>(Desc + 12) = (ULONG)(PieceAddress >> 32);
        Tcb->DescCount++;
        Slot = MpNextSlot(Ring, Slot);
    };
    BOOLEAN First = TRUE;
    Walk = MpStartTxWalk(Adapter, Tcb, List, ListKind, Hpq);
    while (MpNextTxPiece(&Walk, &Address, &Length)) {
        if (First && Split) {
            // The controller needs the whole header in a descriptor of its own.
            Place(Address, MP_SPLIT_HEADER_BYTES);
            Place(Address + MP_SPLIT_HEADER_BYTES, Length - MP_SPLIT_HEADER_BYTES);
        } else {
            Place(Address, Length);
        }
        First = FALSE;
    }
    if (Pad) {
        Place((ULONG64)Adapter->PadBufferPa.QuadPart, MP_MIN_FRAME_SIZE - DataLength);
    }

    // Ownership pass.
    USHORT OffloadFlags = 0;
    USHORT Options = 0;
    MpTxOffloadWords(Adapter, Tcb, &OffloadFlags, &Options);
    const BOOLEAN Tag = Adapter->PriorityVLANTag != 0 && Tcb->VlanTag != 0;
    USHORT OptionsHalf = Options;   // always 0 in the old layout
    if (Tag) {
        OptionsHalf |= TX_OPT_INSERT_TAG;
    }
    const ULONG VlanInfo = ((ULONG)OptionsHalf << 16) | (Tag ? Tcb->VlanTag : 0);
    const BOOLEAN Reverse = Adapter->TxReverseFill && !Hpq;
    const ULONG Count = Tcb->DescCount;
    for (ULONG n = 0; n < Count; n++) {
        const ULONG i = Reverse ? Count - 1 - n : n;
        const ULONG SlotIndex = (Tcb->FirstDesc + i) % Ring.NumDesc;
        volatile UCHAR* Desc = MpSlot(Ring, SlotIndex);
        USHORT Flags = TX_FLAG_HW_OWNED | OffloadFlags;
        if (SlotIndex == (ULONG)Ring.NumDesc - 1) {
            Flags |= TX_FLAG_RING_END;
        }
        if (i == Count - 1) {
            Flags |= TX_FLAG_LAST_FRAG;
        }
        if (i == 0) {
            Flags |= TX_FLAG_FIRST_FRAG;
        }
        *reinterpret_cast<volatile ULONG*>(Desc + 4) = VlanInfo;
        Desc[2] = (UCHAR)(Flags & 0xFF);
        // Everything else of the descriptor must be visible before the controller may take it.
        KeMemoryBarrier();
        Desc[3] = (UCHAR)(Flags >> 8);
        if (!Hpq) {
            Adapter->TxByteCount += *reinterpret_cast<volatile USHORT*>(Desc);
        }
    }

    if (Hpq) {
        MpAdvanceTxIndexHPQ(Adapter, Count);
    } else {
        MpAdvanceTxIndex(Adapter, Count);
    }
    MpRecordSendingTcb(Adapter, Tcb);
    return NDIS_STATUS_SUCCESS;
}

// Rings the doorbell twice: the controller can miss a single write while it is finishing the
// previous poll.
VOID MpKickTransmit(PMP_ADAPTER Adapter, UCHAR Value)
{
    // The descriptor stores must reach memory before the controller is told to fetch them.
    KeMemoryBarrier();
    HwWriteReg8(Adapter, TxPollingReg, Value);
    HwWriteReg8(Adapter, TxPollingReg, Value);
}

}  // namespace

USHORT NICNextTxDescIndex(PMP_ADAPTER Adapter, USHORT Index)
{
    return (USHORT)((ULONG)Index + 1 >= Adapter->NumTxDesc ? 0 : Index + 1);
}

USHORT NICNextTxDescIndexHPQ(PMP_ADAPTER Adapter, USHORT Index)
{
    return (USHORT)((ULONG)Index + 1 >= Adapter->NumTxDescHPQ ? 0 : Index + 1);
}

VOID MpAdvanceTxIndex(PMP_ADAPTER Adapter, ULONG Count)
{
    if (Adapter->NumTxDesc != 0) {
        Adapter->NextTxDesc = (USHORT)((Adapter->NextTxDesc + Count) % Adapter->NumTxDesc);
    }
    Adapter->TxDescInUse += Count;
}

VOID MpAdvanceTxIndexHPQ(PMP_ADAPTER Adapter, ULONG Count)
{
    if (Adapter->NumTxDescHPQ != 0) {
        Adapter->NextTxDescHPQ = (USHORT)((Adapter->NextTxDescHPQ + Count) % Adapter->NumTxDescHPQ);
    }
    Adapter->TxDescInUseHPQ += Count;
}

BOOLEAN MpTxRingHasRoom(PMP_ADAPTER Adapter, ULONG Count)
{
    return Adapter->TxDescInUse + Count <= Adapter->NumTxDesc;
}

BOOLEAN MpTxRingHasRoomHPQ(PMP_ADAPTER Adapter, ULONG Count)
{
    return Adapter->TxDescInUseHPQ + Count <= Adapter->NumTxDescHPQ;
}

VOID MpRecordSendingTcb(PMP_ADAPTER Adapter, PMP_TCB Tcb)
{
    if (Tcb->IsHpq) {
        Adapter->SendingTcbWriteHPQ->Tcb = Tcb;
        Adapter->SendingTcbWriteHPQ = Adapter->SendingTcbWriteHPQ->Next;
        Adapter->nSendingTcbHPQ++;
    } else {
        Adapter->SendingTcbWrite->Tcb = Tcb;
        Adapter->SendingTcbWrite = Adapter->SendingTcbWrite->Next;
        Adapter->nSendingTcb++;
    }
}

NDIS_STATUS NICSendNetBuffer(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind,
                             UCHAR Kick)
{
    MpDebugPrint(MP_LOUD, "--> NICSendNetBuffer NPQ\n");
    NDIS_STATUS Status = MpWriteTxDescriptors<FALSE>(Adapter, Tcb, List, ListKind);
    if (Status == NDIS_STATUS_SUCCESS && Kick == 1 && Adapter->SendRecvStarted) {
        MpKickTransmit(Adapter, Adapter->TxDescInUseHPQ != 0 ? TX_POLL_BOTH : TX_POLL_NPQ);
    }
    MpDebugPrint(MP_LOUD, "<-- NICSendNetBuffer NPQ\n");
    return Status;
}

NDIS_STATUS NICSendNetBufferHPQ(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List, UCHAR ListKind)
{
    MpDebugPrint(MP_LOUD, "--> NICSendNetBuffer HPQ\n");
    NDIS_STATUS Status = MpWriteTxDescriptors<TRUE>(Adapter, Tcb, List, ListKind);
    if (Status == NDIS_STATUS_SUCCESS && Adapter->SendRecvStarted) {
        MpKickTransmit(Adapter, Adapter->TxDescInUse != 0 ? TX_POLL_BOTH : TX_POLL_HPQ);
    }
    MpDebugPrint(MP_LOUD, "<-- NICSendNetBuffer HPQ\n");
    return Status;
}

// Tag control information (priority in bits 13-15, identifier in 0-11) as the descriptor
// carries it: in network byte order.
static USHORT MpTagWord(ULONG Priority, ULONG VlanId)
{
    const USHORT Tci = (USHORT)(((Priority & 0x7) << 13) | (VlanId & 0xFFF));
    return (USHORT)((Tci >> 8) | ((Tci & 0xFF) << 8));
}

static NDIS_NET_BUFFER_LIST_8021Q_INFO MpTagInfoOf(PNET_BUFFER_LIST NetBufferList)
{
    NDIS_NET_BUFFER_LIST_8021Q_INFO Info;
    Info.Value = NET_BUFFER_LIST_INFO(NetBufferList, Ieee8021QNetBufferListInfo);
    return Info;
}

USHORT NICTxVlanTagWord(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList)
{
    return MpTagWord(MpTagInfoOf(NetBufferList).TagHeader.UserPriority, Adapter->RegVlanid);
}

USHORT NICTxVlanTagWordFromNbl(PNET_BUFFER_LIST NetBufferList, UCHAR PriorityVlanTag)
{
    const NDIS_NET_BUFFER_LIST_8021Q_INFO Info = MpTagInfoOf(NetBufferList);
    const ULONG VlanId = (PriorityVlanTag == 2 || PriorityVlanTag == 3) ? Info.TagHeader.VlanId : 0;
    const ULONG Priority = (PriorityVlanTag == 1 || PriorityVlanTag == 3) ? Info.TagHeader.UserPriority : 0;
    return MpTagWord(Priority, VlanId);
}
