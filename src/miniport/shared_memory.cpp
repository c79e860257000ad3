// Shared memory and descriptor rings: what start-up allocates for the data path (control
// blocks, coalesce buffers, the transmit and receive rings, the tally block, receive buffers,
// the management-firmware rings) and its release.

#include "miniport/miniport.h"
#include "miniport/shared_memory.h"
#include "miniport/send.h"
#include "miniport/outside_calls.h"
#include "miniport/receive.h"
#include "hw/helpers.h"
#include "requests/hw_test.h"

// Releases a block that MpAllocShared recorded. The size, cached flag and both unaligned addresses
// must be those of the allocation, so callers pass the record itself and not the aligned pointers
// derived from it. Clearing the record makes a second call, or a call for a block that was never
// allocated, do nothing. NDIS frees shared memory only at PASSIVE_LEVEL.
VOID NICFreeSharedMemoryBlock(PMP_ADAPTER Adapter, MP_SHARED_MEMORY* Block)
{
    if (Block->AllocVa != nullptr) {
        NdisMFreeSharedMemory(Adapter->AdapterHandle, Block->AllocSize, TRUE, Block->AllocVa, Block->AllocPa);
        Block->AllocVa = nullptr;
        Block->AllocPa.QuadPart = 0;
        Block->AllocSize = 0;
    }
}

// Undoes whatever part of an MP_RFD has been set up, in any state between cleared and complete:
// each resource is tested, freed and set to null. NICAllocRfd and NICInitRfdFromBlock rely on this
// after a failure halfway. The MP_RFD's own memory is not freed; the caller returns it to the
// lookaside list.
VOID NICFreeRfd(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    if (Rfd->Mdl != nullptr) {
        NdisFreeMdl(Rfd->Mdl);
        Rfd->Mdl = nullptr;
    }
    if (Rfd->NetBufferList != nullptr) {
        NdisFreeNetBufferList(Rfd->NetBufferList);
        Rfd->NetBufferList = nullptr;
    }
    // A slice of the queue's buffer block goes back with the block.
    if (!(Rfd->RfdFlags & RFD_FLAG_FROM_BLOCK) && Rfd->SharedVa != nullptr) {
        // The length is not kept per record but taken from RecvBufAllocSize, so that value must
        // not change while separately allocated buffers exist. The unshifted SharedVa and SharedPa
        // are passed, as BufferVa may have been moved by alignment and by HdsHeaderOffset.
        NdisMFreeSharedMemory(Adapter->AdapterHandle, Adapter->RecvBufAllocSize, TRUE, Rfd->SharedVa,
                              Rfd->SharedPa);
    }
    // Cleared for block slices too, so a released record keeps no pointer into a block that may be
    // freed later.
    Rfd->SharedVa = nullptr;
    Rfd->BufferVa = nullptr;
    if (Rfd->HeaderMdl != nullptr) {
        NdisFreeMdl(Rfd->HeaderMdl);
        Rfd->HeaderMdl = nullptr;
    }
    if (Rfd->DataMdl != nullptr) {
        NdisFreeMdl(Rfd->DataMdl);
        Rfd->DataMdl = nullptr;
    }
}

// ---- allocation at start-up --------------------------------------------------------------------

namespace {

// Event-log values of the allocation kinds.
constexpr ULONG MP_LOG_POOL = 0x401;
constexpr ULONG MP_LOG_SHARED = 0x402;
constexpr ULONG MP_LOG_SIZE_OR_MDL = 0x405;
constexpr ULONG MP_LOG_NBL_POOL = 0x406;
constexpr ULONG MP_LOG_NBL = 0x407;
constexpr ULONG MP_LOG_RFD = 0x408;

// Alignments the controller needs.
constexpr ULONG MP_RING_ALIGN = 256;
constexpr ULONG MP_TALLY_ALIGN = 64;
constexpr ULONG MP_RX_BUFFER_ALIGN = 64;
// With 64-byte alignment the start moves by at most 63 bytes, which leaves 127 - 63 = 64 usable
// bytes in the worst case.
constexpr ULONG MP_TALLY_ALLOC = 127;
// Allocated with alignment 0, so the zeros start at the block's own address and no slack is added
// to the size.
constexpr ULONG MP_PAD_BUFFER_SIZE = 256;
// Management-firmware rings: four 16-byte descriptors and four 1520-byte buffers each way.
constexpr ULONG MP_FW_RING_ENTRIES = 4;
// Must match the layout MpFillFwDesc writes, whose last field ends at byte 16.
constexpr ULONG MP_FW_DESC_SIZE = 16;
constexpr ULONG MP_FW_BUFFER_SIZE = 1520;
// The wake-packet capture buffer.
constexpr ULONG MP_WPD_BUFFER_SIZE = 1706;
// Coalesce buffers come from one block only with standard frames and a small ring.
constexpr ULONG MP_ONE_BLOCK_MAX_TCB = 64;
constexpr ULONG MP_ONE_BLOCK_MAX_BUFFER = 4096;
constexpr ULONG MP_STANDARD_JUMBO = 1514;
// Receive buffers: extra bytes past the largest frame, the smallest block worth trying, the
// fewest descriptors a ring may shrink to, and the fewest buffers a queue may start with.
constexpr ULONG MP_RX_BUFFER_SLACK = 79;
// NICInitRecv halves the block after each failure and stops before going under this: 256 buffers
// are followed by 128 and 64, but not by 32.
constexpr ULONG MP_RX_MIN_BLOCK_BUFFERS = 36;
// Applies to the shared ring of the interleaved format, which MpAllocRxRing halves: 72 may become
// 36 and then 18, but never 9.
constexpr ULONG MP_RX_MIN_RING = 18;
constexpr ULONG MP_RX_MIN_POSTED = 18;
// Added to the length of the receive MDLs, so that they also cover the checksum behind a frame of
// the largest size.
constexpr ULONG MP_RX_FCS_BYTES = 4;

// Sizes are computed in 64 bits and compared with this before they are narrowed, since the NDIS
// allocation calls take 32-bit lengths. A product cut to 32 bits would give a block smaller than
// the code that fills it expects.
constexpr ULONG64 MP_MAX_ULONG = 0xFFFFFFFFull;

inline VOID MpLogOutOfResources(PMP_ADAPTER Adapter, ULONG Value)
{
    NdisWriteErrorLogEntry(Adapter->AdapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 1, Value);
}

// Pool memory with the driver's tag; NULL when the size does not fit 32 bits or the pool has
// none.
PVOID MpAllocPool(PMP_ADAPTER Adapter, ULONG64 Size, BOOLEAN Zero)
{
    // A zero size is refused as well, so a count or element size of 0 reaches the caller as an
    // ordinary allocation failure.
    if (Size == 0 || Size > MP_MAX_ULONG) {
        return nullptr;
    }
    // With low priority the request may be turned down while pool is scarce, so each caller has to
    // expect NULL even for small sizes.
    PVOID Block = NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, (UINT)Size, MP_MEMORY_TAG,
                                                    LowPoolPriority);
    if (Block != nullptr && Zero) {
        NdisZeroMemory(Block, (SIZE_T)Size);
    }
    return Block;
}

// One cached shared-memory block, recorded for its release.
BOOLEAN MpAllocShared(PMP_ADAPTER Adapter, ULONG64 Size, MP_SHARED_MEMORY* Block, BOOLEAN Zero)
{
    // Block is written only after success. A failed call leaves the record as it was, and a record
    // that was zero stays one NICFreeSharedMemoryBlock ignores.
    if (Size == 0 || Size > MP_MAX_ULONG) {
        return FALSE;
    }
    PVOID Va = nullptr;
    NDIS_PHYSICAL_ADDRESS Pa;
    Pa.QuadPart = 0;
    // Cached memory is requested here, and the calls to NdisMFreeSharedMemory pass the same TRUE;
    // the two must agree. The call may only be made at PASSIVE_LEVEL.
    NdisMAllocateSharedMemory(Adapter->AdapterHandle, (ULONG)Size, TRUE, &Va, &Pa);
    if (Va == nullptr) {
        return FALSE;
    }
    Block->AllocVa = Va;
    Block->AllocPa = Pa;
    Block->AllocSize = (ULONG)Size;
    if (Zero) {
        NdisZeroMemory(Va, (SIZE_T)Size);
    }
    return TRUE;
}

// Raises a shared address pair to the next multiple of Align: the distance is computed on the
// physical address's low dword and added to both. Align 0 leaves them as they are.
VOID MpAlignPair(PVOID Va, NDIS_PHYSICAL_ADDRESS Pa, ULONG Align, PVOID* AlignedVa, PNDIS_PHYSICAL_ADDRESS AlignedPa)
{
    // For example, a physical address ending in 0x1010 with Align 256 has remainder 16, so Adjust
    // is 240 and both addresses move up to end in 0x1100. An aligned address gives (256 - 0) % 256
    // = 0. The low dword is enough because the alignments used are powers of two. The caller must
    // have allocated Align - 1 spare bytes, as nothing is checked here.
    ULONG Adjust = 0;
    if (Align > 1) {
        Adjust = (Align - (Pa.LowPart % Align)) % Align;
    }
    *AlignedVa = static_cast<PUCHAR>(Va) + Adjust;
    AlignedPa->QuadPart = Pa.QuadPart + Adjust;
}

inline VOID MpAlignBlock(const MP_SHARED_MEMORY& Block, ULONG Align, PVOID* Va, PNDIS_PHYSICAL_ADDRESS Pa)
{
    MpAlignPair(Block.AllocVa, Block.AllocPa, Align, Va, Pa);
}

// An aligned, zeroed shared block (rings, tally, pad, firmware rings). FALSE on failure.
BOOLEAN MpAllocAlignedBlock(PMP_ADAPTER Adapter, ULONG64 Size, ULONG Align, MP_SHARED_MEMORY* Block, PVOID* Va,
                            PNDIS_PHYSICAL_ADDRESS Pa)
{
    if (!MpAllocShared(Adapter, Size, Block, TRUE)) {
        return FALSE;
    }
    // Only the returned pair is aligned; Block keeps the original addresses, which the release
    // needs. Size must already include the slack of Align - 1 bytes.
    MpAlignBlock(*Block, Align, Va, Pa);
    return TRUE;
}

// Carves the coalesce buffers of a queue: record i gets slice i of Block (when the block exists)
// or its own allocation, aligned to CacheFillSize, with an MDL over the usable buffer. Returns
// 0 or the event-log value of the failure (*MdlFailed tells an MDL failure apart).
ULONG MpCarveSendBuffers(PMP_ADAPTER Adapter, PMP_TXBUF Records, ULONG Count, ULONG BufferSize,
                         const MP_SHARED_MEMORY* Block, PSINGLE_LIST_ENTRY FreeList, BOOLEAN* MdlFailed)
{
    *MdlFailed = FALSE;
    // Alignment moves a buffer by at most CacheFillSize - 1 bytes, so BufferSize usable bytes
    // always remain. A caller that passes a block must have sized it as Count times this same sum,
    // or the last slices run past its end.
    const ULONG AllocSize = Adapter->CacheFillSize + BufferSize;
    for (ULONG i = 0; i < Count; i++) {
        PMP_TXBUF TxBuf = &Records[i];
        TxBuf->AllocSize = AllocSize;
        TxBuf->BufferSize = BufferSize;
        if (Block != nullptr) {
            // The virtual and physical addresses advance by the same distance, which holds because
            // a shared block is physically contiguous. Each slice is then aligned on its own, so
            // the distance between two BufferVa values need not be exactly AllocSize.
            TxBuf->AllocVa = static_cast<PUCHAR>(Block->AllocVa) + (SIZE_T)i * AllocSize;
            TxBuf->AllocPa.QuadPart = Block->AllocPa.QuadPart + (LONGLONG)i * AllocSize;
        } else {
            MP_SHARED_MEMORY Own = {};
            if (!MpAllocShared(Adapter, AllocSize, &Own, FALSE)) {
                MpDebugPrint(MP_ERROR, "Failed to allocate a big buffer\n");
                return MP_LOG_SHARED;
            }
            TxBuf->AllocVa = Own.AllocVa;
            TxBuf->AllocPa = Own.AllocPa;
        }
        MpAlignPair(TxBuf->AllocVa, TxBuf->AllocPa, Adapter->CacheFillSize, &TxBuf->BufferVa, &TxBuf->BufferPa);
        TxBuf->Mdl = NdisAllocateMdl(Adapter->AdapterHandle, TxBuf->BufferVa, BufferSize);
        if (TxBuf->Mdl == nullptr) {
            MpDebugPrint(MP_ERROR, "Failed to allocate MDL for a big buffer\n");
            // Only a separately allocated buffer is given back here. A slice belongs to the block,
            // which stays recorded in the adapter. Clearing the addresses below keeps this record
            // from naming memory it no longer holds; the records before it are complete and
            // already on the free list.
            if (Block == nullptr) {
                NdisMFreeSharedMemory(Adapter->AdapterHandle, AllocSize, TRUE, TxBuf->AllocVa, TxBuf->AllocPa);
            }
            TxBuf->AllocVa = nullptr;
            TxBuf->BufferVa = nullptr;
            *MdlFailed = TRUE;
            return MP_LOG_SIZE_OR_MDL;
        }
        // Reached only when buffer and MDL both exist, so the free list never holds a half-built
        // record. The list works as a stack: the last record carved is the first to be taken.
        PushEntryList(FreeList, &TxBuf->Next);
    }
    return 0;
}

// Links control blocks into a ring, each with its coalesce-buffer record and list slice.
VOID MpLinkTcbs(PMP_TCB Tcbs, PMP_TXBUF Records, PUCHAR SgListMem, ULONG Count, ULONG SgListSize)
{
    // The modulo closes the ring at both ends. With Count 4, block 3 has block 0 as Next, and
    // block 0 has (0 + 4 - 1) % 4 = 3 as Prev. Adding Count before subtracting keeps the unsigned
    // index of block 0 from wrapping below zero.
    for (ULONG i = 0; i < Count; i++) {
        PMP_TCB Tcb = &Tcbs[i];
        Tcb->TxBuf = &Records[i];
        Tcb->SgListBuffer = SgListMem + (SIZE_T)i * SgListSize;
        Tcb->Next = &Tcbs[(i + 1) % Count];
        Tcb->Prev = &Tcbs[(i + Count - 1) % Count];
    }
}

VOID MpLinkSendingList(MP_SENDING_ENTRY* Entries, ULONG Count)
{
    // Writes Next and Tcb of every entry, which is why the list memory can be allocated without
    // zeroing. The last entry points back to the first.
    for (ULONG i = 0; i < Count; i++) {
        Entries[i].Next = &Entries[(i + 1) % Count];
        Entries[i].Tcb = nullptr;
    }
}

// Performs the allocations of NICAllocMemory in order and stops at the first one the adapter
// cannot do without. ErrorValue is set before each failing return so that the caller can log it.
// Nothing allocated by earlier steps is undone on failure; it stays recorded in the adapter for
// the general release.
NDIS_STATUS MpAllocMemorySteps(PMP_ADAPTER Adapter, PULONG ErrorValue)
{
    const ULONG NumTcb = Adapter->NumTcb;

    // 1. Control blocks with their coalesce-buffer records, and the list buffers.
    const ULONG64 TcbBytes = (ULONG64)NumTcb * (sizeof(MP_TCB) + sizeof(MP_TXBUF));
    // Zero must be refused here, because later steps multiply by NumTcb and NICInitSend takes the
    // address of element 0. The upper limit also bounds the index used for the header buffer
    // arrays in step 10.
    if (NumTcb == 0 || NumTcb > MP_MAX_TCB || TcbBytes > MP_MAX_ULONG) {
        MpDebugPrint(MP_ERROR, "Integer overflow caused by invalid NumTcb\n");
        *ErrorValue = MP_LOG_POOL;
        return NDIS_STATUS_RESOURCES;
    }
    // One allocation holds NumTcb control blocks followed by NumTcb buffer records. NICInitSend
    // finds the records again as Tcbs + Count, so this layout and that calculation must change
    // together. Zeroing leaves the pointers of records that are never reached null.
    Adapter->TcbMem = MpAllocPool(Adapter, TcbBytes, TRUE);
    if (Adapter->TcbMem == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate MP_TCB's\n");
        *ErrorValue = MP_LOG_POOL;
        return NDIS_STATUS_RESOURCES;
    }
    // The product is left to MpAllocPool to check: a ScatterGatherListSize of 0, or a total beyond
    // 32 bits, also ends in the failure below.
    Adapter->SgListMem = MpAllocPool(Adapter, (ULONG64)NumTcb * Adapter->ScatterGatherListSize, TRUE);
    if (Adapter->SgListMem == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Scatter Gather list buffer\n");
        *ErrorValue = MP_LOG_POOL;
        return NDIS_STATUS_RESOURCES;
    }

    // 2. Buffer sizes. A coalesce buffer smaller than the largest frame would make every copy
    // of a long frame fail or overrun it, so "MTXCSZ" is never taken below that.
    Adapter->CacheFillSize = NdisMGetDmaAlignment(Adapter->AdapterHandle);
    MpDebugPrint(MP_TRACE, "CacheFillSize=%d\n", Adapter->CacheFillSize);
    ULONG64 CopySize = Adapter->MTXCSZ != 0 ? Adapter->MTXCSZ : Adapter->MaxFrameSize;
    if (CopySize < Adapter->MaxFrameSize) {
        CopySize = Adapter->MaxFrameSize;
    }
    // Rounds up to a multiple of 16: 1514 + 15 = 1529, and clearing the low four bits gives 1520.
    // A value that is already a multiple is unchanged.
    CopySize = (CopySize + 15) & ~15ull;
    const ULONG64 AllocSize = (ULONG64)Adapter->CacheFillSize + CopySize;
    // The first test keeps the 32-bit sum in MpCarveSendBuffers from wrapping. It also bounds both
    // factors of the second product, which therefore cannot overflow 64 bits. The total is limited
    // even when the buffers end up in separate allocations.
    if (AllocSize > MP_MAX_ULONG || (ULONG64)NumTcb * AllocSize > MP_MAX_ULONG) {
        MpDebugPrint(MP_ERROR, "Integer overflow while allocating send buffers\n");
        *ErrorValue = MP_LOG_SHARED;
        return NDIS_STATUS_RESOURCES;
    }
    Adapter->TxCopyBufSize = (ULONG)CopySize;

    // 3. Coalesce buffers: one block when it is small, else one allocation each.
    PMP_TXBUF Records = reinterpret_cast<PMP_TXBUF>(static_cast<PMP_TCB>(Adapter->TcbMem) + NumTcb);
    // The allocation stands last in the condition, so it is tried only when the other tests pass.
    // If it fails, SendBuffersInOneBlock is not set and the carving below falls back to one
    // allocation per buffer, so failing to get the large block is not an error.
    if (Adapter->JumboPacket == MP_STANDARD_JUMBO && NumTcb <= MP_ONE_BLOCK_MAX_TCB &&
        Adapter->TxCopyBufSize <= MP_ONE_BLOCK_MAX_BUFFER &&
        MpAllocShared(Adapter, (ULONG64)NumTcb * AllocSize, &Adapter->SendBufferBlock, FALSE)) {
        Adapter->SendBuffersInOneBlock = 1;
    }
    BOOLEAN MdlFailed = FALSE;
    *ErrorValue = MpCarveSendBuffers(Adapter, Records, NumTcb, Adapter->TxCopyBufSize,
                                     Adapter->SendBuffersInOneBlock ? &Adapter->SendBufferBlock : nullptr,
                                     &Adapter->SendBufferFreeList, &MdlFailed);
    if (*ErrorValue != 0) {
        return NDIS_STATUS_RESOURCES;
    }

    // 4. The buffer of the receive-engine loopback check.
    if (Adapter->RxRecoveryQuirk || Adapter->PhyLoopbackRecovery) {
        // The extra 255 bytes let the start move to a 256-byte boundary and still leave room for a
        // frame of MaxFrameSize.
        if (!MpAllocShared(Adapter, (ULONG64)Adapter->MaxFrameSize + MP_RING_ALIGN - 1, &Adapter->TxPatchBuffer,
                           FALSE)) {
            MpDebugPrint(MP_ERROR, "Failed to allocate QX5200MQ Tx Patch buffer\n");
            *ErrorValue = MP_LOG_SIZE_OR_MDL;
            return NDIS_STATUS_RESOURCES;
        }
        MpAlignBlock(Adapter->TxPatchBuffer, MP_RING_ALIGN, &Adapter->TxPatchBufferVa, &Adapter->TxPatchBufferPa);
        // Without DmaAddress64 the aligned address is cut to its low dword. TxPatchBuffer itself
        // keeps the full address, which the release has to pass back.
        if (!Adapter->DmaAddress64) {
            Adapter->TxPatchBufferPa.HighPart = 0;
        }
    }

    // 5. Sending lists and the IPv6 parse buffer.
    Adapter->pMemSendingTcbList =
        static_cast<MP_SENDING_ENTRY*>(MpAllocPool(Adapter, (ULONG64)NumTcb * sizeof(MP_SENDING_ENTRY), FALSE));
    if (Adapter->pMemSendingTcbList == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate sending TCB list buffer\n");
        *ErrorValue = MP_LOG_POOL;
        return NDIS_STATUS_RESOURCES;
    }
    // The sending list of the high-priority queue is allocated here and not in NICAllocMemoryHPQ.
    // NICInitSendHPQ writes to it without a check, so PriorityVLANTag must be set before this step
    // whenever that queue is going to be used.
    if (Adapter->PriorityVLANTag) {
        const ULONG64 Bytes = (ULONG64)Adapter->NumTcbHPQ * sizeof(MP_SENDING_ENTRY);
        if (Adapter->NumTcbHPQ == 0 || Bytes > MP_MAX_ULONG) {
            MpDebugPrint(MP_ERROR, "Integer overflow while allocating pMemSendingTcbListHPQ\n");
            *ErrorValue = MP_LOG_SIZE_OR_MDL;
            return NDIS_STATUS_RESOURCES;
        }
        Adapter->pMemSendingTcbListHPQ = static_cast<MP_SENDING_ENTRY*>(MpAllocPool(Adapter, Bytes, FALSE));
        if (Adapter->pMemSendingTcbListHPQ == nullptr) {
            MpDebugPrint(MP_ERROR, "Failed to allocate sending TCB list buffer\n");
            *ErrorValue = MP_LOG_POOL;
            return NDIS_STATUS_RESOURCES;
        }
    }
    Adapter->Ipv6UdpParseBuffer = MpAllocPool(Adapter, Adapter->MaxFrameSize, FALSE);
    if (Adapter->Ipv6UdpParseBuffer == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Pkt Ipv6 Udp buffer\n");
        *ErrorValue = MP_LOG_POOL;
        return NDIS_STATUS_RESOURCES;
    }

    // 6. The tally block the controller dumps its counters into.
    if (!MpAllocAlignedBlock(Adapter, MP_TALLY_ALLOC, MP_TALLY_ALIGN, &Adapter->TallyMem, &Adapter->TallyVa,
                             &Adapter->TallyPa)) {
        MpDebugPrint(MP_ERROR, "Failed to allocate tally counter memory\n");
        *ErrorValue = MP_LOG_SHARED;
        return NDIS_STATUS_RESOURCES;
    }

    // 7. The normal-queue ring; one retry with fewer descriptors per control block.
    for (ULONG Attempt = 0;; Attempt++) {
        // Recomputed on each pass because a failed first attempt changes NumTxDesc. For 1024
        // descriptors this is 1024 * TX_DESC_SIZE plus the 255 bytes of alignment slack.
        const ULONG64 RingBytes = (ULONG64)Adapter->NumTxDesc * TX_DESC_SIZE + MP_RING_ALIGN - 1;
        if (Adapter->NumTxDesc == 0 || RingBytes > MP_MAX_ULONG) {
            MpDebugPrint(MP_ERROR, "Integer overflow while allocating TxDescMem\n");
            *ErrorValue = MP_LOG_SIZE_OR_MDL;
            return NDIS_STATUS_RESOURCES;
        }
        if (MpAllocAlignedBlock(Adapter, RingBytes, MP_RING_ALIGN, &Adapter->TxDescMem, &Adapter->TxDescVa,
                                &Adapter->TxDescPa)) {
            break;
        }
        if (Attempt == 1) {
            MpDebugPrint(MP_ERROR, "Failed to allocate TX desc memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
        Adapter->TxDescMemRetry = 1;
        // Halving only from 16 upwards keeps at least 8 descriptors per control block. With 64
        // control blocks and 32 descriptors each, the ring goes from 2048 to 1024. Below 16 the
        // value stays, and the second attempt asks for NumTcb times the same number.
        if (Adapter->TxDescPerTcb >= 16) {
            Adapter->TxDescPerTcb /= 2;
        }
        // NumTxDesc must follow TxDescPerTcb, as it is the length of the ring that is actually
        // allocated on the next pass.
        Adapter->NumTxDesc = (USHORT)(NumTcb * Adapter->TxDescPerTcb);
    }

    // 8. The zeros that pad short frames on chips that cannot pad them themselves.
    if (Adapter->NeedPadBuffer &&
        !MpAllocAlignedBlock(Adapter, MP_PAD_BUFFER_SIZE, 0, &Adapter->PadBufferMem, &Adapter->PadBufferVa,
                             &Adapter->PadBufferPa)) {
        MpDebugPrint(MP_ERROR, "Failed to allocate short packet padding memory\n");
        *ErrorValue = MP_LOG_SHARED;
        return NDIS_STATUS_RESOURCES;
    }

    // 9. The management-firmware rings.
    if (Adapter->DashEnabled) {
        Adapter->FwSendRingSize = MP_FW_RING_ENTRIES;
        Adapter->FwSendBufSize = MP_FW_BUFFER_SIZE;
        Adapter->FwRecvRingSize = MP_FW_RING_ENTRIES;
        Adapter->FwRecvBufSize = MP_FW_BUFFER_SIZE;
        // Four descriptors of 16 bytes plus 255 bytes of slack make 319 bytes, and four buffers of
        // 1520 bytes plus the slack make 6335. Only the start of each buffer area is aligned to
        // 256; the buffers follow one another within it.
        const ULONG64 DescBytes = MP_FW_RING_ENTRIES * MP_FW_DESC_SIZE + MP_RING_ALIGN - 1;
        const ULONG64 BufBytes = MP_FW_RING_ENTRIES * MP_FW_BUFFER_SIZE + MP_RING_ALIGN - 1;
        if (!MpAllocAlignedBlock(Adapter, DescBytes, MP_RING_ALIGN, &Adapter->FwSendDescMem, &Adapter->FwSendDescVa,
                                 &Adapter->FwSendDescPa)) {
            MpDebugPrint(MP_ERROR, "Failed to allocate send to fw desc memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
        if (!MpAllocAlignedBlock(Adapter, BufBytes, MP_RING_ALIGN, &Adapter->FwSendBufMem, &Adapter->FwSendBufVa,
                                 &Adapter->FwSendBufPa)) {
            MpDebugPrint(MP_ERROR, "Failed to allocate send to fw memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
        if (!MpAllocAlignedBlock(Adapter, DescBytes, MP_RING_ALIGN, &Adapter->FwRecvDescMem, &Adapter->FwRecvDescVa,
                                 &Adapter->FwRecvDescPa)) {
            MpDebugPrint(MP_ERROR, "Failed to allocate recv from fw desc memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
        if (!MpAllocAlignedBlock(Adapter, BufBytes, MP_RING_ALIGN, &Adapter->FwRecvBufMem, &Adapter->FwRecvBufVa,
                                 &Adapter->FwRecvBufPa)) {
            MpDebugPrint(MP_ERROR, "Failed to allocate recv from fw memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
        // The last request from the firmware and the reply to the last send, for the tools.
        Adapter->OobRxBuffer = static_cast<PUCHAR>(MpAllocPool(Adapter, MP_FW_BUFFER_SIZE, TRUE));
        // Both are requested before either is tested. If just one succeeds, its pointer is already
        // in the adapter and is not lost by the failing return.
        Adapter->OobReplyBuffer = static_cast<PUCHAR>(MpAllocPool(Adapter, MP_FW_BUFFER_SIZE, TRUE));
        if (Adapter->OobRxBuffer == nullptr || Adapter->OobReplyBuffer == nullptr) {
            MpDebugPrint(MP_ERROR, "Failed to allocate fw message memory\n");
            *ErrorValue = MP_LOG_SHARED;
            return NDIS_STATUS_RESOURCES;
        }
    }

    // 10. Header buffers of software segmentation, one per control block.
    if (Adapter->SwLsoV1 || Adapter->SwLsoV2) {
        // Only the two addresses survive the loop, not the MP_SHARED_MEMORY record, so a release
        // has to supply MP_SW_LSO_HEADER_SIZE as the length itself. NICInitSend later copies the
        // addresses into the control block of the same index.
        for (ULONG i = 0; i < NumTcb; i++) {
            MP_SHARED_MEMORY Headers = {};
            if (!MpAllocShared(Adapter, MP_SW_LSO_HEADER_SIZE, &Headers, TRUE)) {
                MpDebugPrint(MP_ERROR, "Failed to allocate SW LSO TCPIP header buffer\n");
                *ErrorValue = MP_LOG_SHARED;
                return NDIS_STATUS_RESOURCES;
            }
            Adapter->SwLsoHeaderMemVa[i] = Headers.AllocVa;
            Adapter->SwLsoHeaderMemPa[i] = Headers.AllocPa;
        }
    }

    // 11. The receive frame descriptors' lookaside list.
#if QXE_NDIS_VERSION >= 0x630
    const ULONG LookasideFlags = POOL_NX_ALLOCATION;
#else
    // No-execute pool came with Windows 8, whose NDIS version is 6.30, so builds for older
    // versions pass no flag.
    const ULONG LookasideFlags = 0;
#endif
    // The null callbacks select the default pool routines. Entries come back with whatever they
    // held before, which is why MpClearRfd zeroes each one before it is filled.
    NdisInitializeNPagedLookasideList(&Adapter->RecvLookaside, nullptr, nullptr, LookasideFlags, sizeof(MP_RFD),
                                      MP_MEMORY_TAG, 0);
    // Marked at once: a failure of the next step must still have the list deleted.
    MP_SET_FLAG(Adapter, fMP_ADAPTER_RECV_LOOKASIDE);

    // 12. The processor-to-queue table of receive-side scaling, one for each copy of the map.
    if (Adapter->RssQueueCount >= 2 && Adapter->RssCpuTableEntries != 0) {
        const ULONG64 Bytes = (ULONG64)Adapter->RssCpuTableEntries * sizeof(ULONG);
        // One allocation holds both maps. With 64 table entries, Bytes is 256 and the allocation
        // 512, and the second map starts at element 64. RssCpuToQueueTableSize counts one map
        // only. The pointers in RssCpuMaps lie inside this allocation, so only RssCpuToQueueTable
        // may be freed.
        Adapter->RssCpuToQueueTable = static_cast<PULONG>(MpAllocPool(Adapter, 2 * Bytes, TRUE));
        if (Adapter->RssCpuToQueueTable == nullptr) {
            MpDebugPrint(MP_ERROR, "Failed to allocate Rss Cpu Number to Index Table\n");
            *ErrorValue = MP_LOG_POOL;
            return NDIS_STATUS_RESOURCES;
        }
        Adapter->RssCpuToQueueTableSize = (ULONG)Bytes;
        Adapter->RssCpuMaps[0].CpuToQueue = Adapter->RssCpuToQueueTable;
        Adapter->RssCpuMaps[1].CpuToQueue = Adapter->RssCpuToQueueTable + Adapter->RssCpuTableEntries;
    }

    // 13.
    MpDebugPrint(MP_TRACE, "NumRfd = %d\n", Adapter->NumRfd);

    // 14. The pool of receive lists, each with its NET_BUFFER.
    NET_BUFFER_LIST_POOL_PARAMETERS PoolParameters;
    NdisZeroMemory(&PoolParameters, sizeof(PoolParameters));
    PoolParameters.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    PoolParameters.Header.Revision = NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    PoolParameters.Header.Size = NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    PoolParameters.ProtocolId = NDIS_PROTOCOL_ID_DEFAULT;
    // Needed because MpSetupRfdBuffer calls NdisAllocateNetBufferAndNetBufferList, which takes a
    // list and its NET_BUFFER from the pool together. DataSize stays 0 since each list is given an
    // MDL over the driver's own receive buffer.
    PoolParameters.fAllocateNetBuffer = TRUE;
    PoolParameters.ContextSize = 0;
    PoolParameters.PoolTag = MP_MEMORY_TAG;
    PoolParameters.DataSize = 0;
    Adapter->RecvNblPoolHandle = NdisAllocateNetBufferListPool(Adapter->AdapterHandle, &PoolParameters);
    if (Adapter->RecvNblPoolHandle == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate NetBufferList pool\n");
        *ErrorValue = MP_LOG_NBL_POOL;
        return NDIS_STATUS_RESOURCES;
    }

    // 15-17. Hardware-test resources: a failure turns the test mode off, not the adapter.
    ULONG TestValue = 0;
    // The status is kept and judged only at the end, after the wake-packet buffer, so a failure
    // here does not stop start-up.
    const NDIS_STATUS TestStatus = HwTestAllocResources(Adapter, &TestValue);

    if (Adapter->WakeCaptureSupported) {
#if QXE_NDIS_VERSION >= 0x630
        Adapter->WpdPacketBuffer = static_cast<PUCHAR>(MpAllocPool(Adapter, MP_WPD_BUFFER_SIZE, TRUE));
        if (Adapter->WpdPacketBuffer == nullptr) {
            MpDebugPrint(MP_ERROR, "Failed to allocate WPD Packet Buffer\n");
            *ErrorValue = MP_LOG_POOL;
            return NDIS_STATUS_RESOURCES;
        }
        Adapter->WpdPacketBufferSize = MP_WPD_BUFFER_SIZE;
#endif
    }

    // Test mode is switched off before its partial resources are released, and the function still
    // reports success. When HwTestMode is not 1, the status has no effect.
    if (Adapter->HwTestMode == 1 && TestStatus != NDIS_STATUS_SUCCESS) {
        Adapter->HwTestMode = 0;
        HwTestFreeResources(Adapter);
    }
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Runs the allocation steps and turns a failure into a single event-log entry that carries the
// value of the failing step. It has to succeed before NICAllocMemoryHPQ, NICInitSend and
// NICInitRecv, which use the sizes, rings, pools and lists set up here.
NDIS_STATUS NICAllocMemory(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICAllocMemory\n");
    MpDebugPrint(MP_TRACE, "NumTcb=%d\n", Adapter->NumTcb);
    ULONG ErrorValue = 0;
    const NDIS_STATUS Status = MpAllocMemorySteps(Adapter, &ErrorValue);
    if (Status != NDIS_STATUS_SUCCESS) {
        MpLogOutOfResources(Adapter, ErrorValue);
    }
    return Status;
}

// Allocates the high-priority queue's control blocks, coalesce buffers and ring. CacheFillSize and
// TxCopyBufSize must already have been set by NICAllocMemory. Unlike the normal queue, the buffers
// always come from one block and the ring is not retried with a smaller size. On failure, what was
// already allocated stays recorded in the adapter.
NDIS_STATUS NICAllocMemoryHPQ(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICAllocMemoryHPQ\n");
    const ULONG Count = Adapter->NumTcbHPQ;
    MpDebugPrint(MP_TRACE, "NumTcbHPQ=%d\n", Count);
    const ULONG64 TcbBytes = (ULONG64)Count * (sizeof(MP_TCB) + sizeof(MP_TXBUF));
    if (Count == 0 || TcbBytes > MP_MAX_ULONG) {
        MpDebugPrint(MP_ERROR, "Integer overflow caused by invalid NumTcbHPQ\n");
        MpLogOutOfResources(Adapter, MP_LOG_POOL);
        return NDIS_STATUS_RESOURCES;
    }
    Adapter->TcbMemHPQ = MpAllocPool(Adapter, TcbBytes, TRUE);
    if (Adapter->TcbMemHPQ == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate HPQ MP_TCB's\n");
        MpLogOutOfResources(Adapter, MP_LOG_POOL);
        return NDIS_STATUS_RESOURCES;
    }
    Adapter->SgListMemHPQ = MpAllocPool(Adapter, (ULONG64)Count * Adapter->ScatterGatherListSize, TRUE);
    if (Adapter->SgListMemHPQ == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Scatter Gather list buffer\n");
        MpLogOutOfResources(Adapter, MP_LOG_POOL);
        return NDIS_STATUS_RESOURCES;
    }

    // Each buffer is 16 bytes longer than one of the normal queue, for example 1536 against 1520.
    // BlockBytes uses the same sum of CacheFillSize and BufferSize as MpCarveSendBuffers, so the
    // last slice ends exactly at the end of the block.
    const ULONG BufferSize = Adapter->TxCopyBufSize + 16;
    const ULONG64 BlockBytes = (ULONG64)Count * ((ULONG64)Adapter->CacheFillSize + BufferSize);
    if (BlockBytes > MP_MAX_ULONG) {
        MpDebugPrint(MP_ERROR, "Integer overflow while allocating HPQ send buffers\n");
        MpLogOutOfResources(Adapter, MP_LOG_SHARED);
        return NDIS_STATUS_RESOURCES;
    }
    if (!MpAllocShared(Adapter, BlockBytes, &Adapter->SendBufferBlockHPQ, FALSE)) {
        MpDebugPrint(MP_ERROR, "Failed to allocate a big buffer HPQ\n");
        MpLogOutOfResources(Adapter, MP_LOG_SHARED);
        return NDIS_STATUS_RESOURCES;
    }
    // Same layout as the normal queue: the records follow the last control block, and
    // NICInitSendHPQ relies on it.
    PMP_TXBUF Records = reinterpret_cast<PMP_TXBUF>(static_cast<PMP_TCB>(Adapter->TcbMemHPQ) + Count);
    BOOLEAN MdlFailed = FALSE;
    if (MpCarveSendBuffers(Adapter, Records, Count, BufferSize, &Adapter->SendBufferBlockHPQ,
                           &Adapter->SendBufferFreeListHPQ, &MdlFailed) != 0) {
        return NDIS_STATUS_RESOURCES;
    }

    const ULONG64 RingBytes = (ULONG64)Adapter->NumTxDescHPQ * TX_DESC_SIZE + MP_RING_ALIGN - 1;
    // Zero descriptors must be caught separately, because the 255 slack bytes would still make the
    // size valid and the allocation would succeed without room for a ring.
    if (Adapter->NumTxDescHPQ == 0 ||
        !MpAllocAlignedBlock(Adapter, RingBytes, MP_RING_ALIGN, &Adapter->TxDescMemHPQ, &Adapter->TxDescVaHPQ,
                             &Adapter->TxDescPaHPQ)) {
        MpDebugPrint(MP_ERROR, "Failed to allocate HPQ TX desc memory\n");
        MpLogOutOfResources(Adapter, MP_LOG_SHARED);
        return NDIS_STATUS_RESOURCES;
    }
    return NDIS_STATUS_SUCCESS;
}

// Puts the normal send queue into its empty state, using only memory NICAllocMemory has provided
// and allocating nothing. Control blocks and sending entries are linked afresh, the ring is
// cleared and the counters return to 0. The free list of coalesce buffers is not rebuilt here;
// MpCarveSendBuffers filled it.
VOID NICInitSend(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICInitSend\n");
    const ULONG Count = Adapter->NumTcb;
    auto Tcbs = static_cast<PMP_TCB>(Adapter->TcbMem);
    MpLinkTcbs(Tcbs, reinterpret_cast<PMP_TXBUF>(Tcbs + Count), static_cast<PUCHAR>(Adapter->SgListMem), Count,
               Adapter->ScatterGatherListSize);
    // Copies the header buffer addresses from step 10 of the allocation. Without software
    // segmentation that step is skipped, and the array entries are copied as they stand.
    for (ULONG i = 0; i < Count; i++) {
        Tcbs[i].SwLsoHeaderVa = Adapter->SwLsoHeaderMemVa[i];
        Tcbs[i].SwLsoHeaderPa = Adapter->SwLsoHeaderMemPa[i];
    }
    Adapter->CurrSendHead = Adapter->CurrSendTail = &Tcbs[0];
    Adapter->nBusySend = 0;
    MpLinkSendingList(Adapter->pMemSendingTcbList, Count);
    Adapter->SendingTcbRead = Adapter->SendingTcbWrite = &Adapter->pMemSendingTcbList[0];

    // Clears the whole allocation from its unaligned start, so AllocSize is the right length.
    // Using TxDescVa with the same length would run past the end by the alignment shift.
    NdisZeroMemory(Adapter->TxDescMem.AllocVa, Adapter->TxDescMem.AllocSize);
    Adapter->TxDescInUse = 0;
    Adapter->NextTxDesc = 0;
    Adapter->nSendingTcb = 0;
    NICDashInitTxRing(Adapter);
    MpDebugPrint(MP_TRACE, "<-- NICInitSend\n");
}

// The counterpart of NICInitSend for the high-priority queue, without segmentation header buffers
// and firmware ring. It needs the control blocks and ring from NICAllocMemoryHPQ, and also
// pMemSendingTcbListHPQ, which NICAllocMemory provides.
VOID NICInitSendHPQ(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICInitSendHPQ\n");
    const ULONG Count = Adapter->NumTcbHPQ;
    auto Tcbs = static_cast<PMP_TCB>(Adapter->TcbMemHPQ);
    MpLinkTcbs(Tcbs, reinterpret_cast<PMP_TXBUF>(Tcbs + Count), static_cast<PUCHAR>(Adapter->SgListMemHPQ), Count,
               Adapter->ScatterGatherListSize);
    Adapter->CurrSendHeadHPQ = Adapter->CurrSendTailHPQ = &Tcbs[0];
    Adapter->nBusySendHPQ = 0;
    MpLinkSendingList(Adapter->pMemSendingTcbListHPQ, Count);
    Adapter->SendingTcbReadHPQ = Adapter->SendingTcbWriteHPQ = &Adapter->pMemSendingTcbListHPQ[0];

    NdisZeroMemory(Adapter->TxDescMemHPQ.AllocVa, Adapter->TxDescMemHPQ.AllocSize);
    Adapter->TxDescInUseHPQ = 0;
    Adapter->NextTxDescHPQ = 0;
    Adapter->nSendingTcbHPQ = 0;
    MpDebugPrint(MP_TRACE, "<-- NICInitSendHPQ\n");
}

// ---- receive buffers -------------------------------------------------------------------------

// Describes the buffer of an MP_RFD: MDLs, header buffer and its receive list. The buffer
// addresses are set; returns 0 or the event-log value of the failure (the record's own
// allocations are then released again, the buffer itself is the caller's).
static ULONG MpSetupRfdBuffer(PMP_ADAPTER Adapter, PVOID HeaderVa, NDIS_PHYSICAL_ADDRESS HeaderPa, PMP_RFD Rfd)
{
    // Covers the buffer from its aligned start: the header offset, the largest frame and the 4
    // checksum bytes. This fits because RecvBufAllocSize has 79 extra bytes, of which alignment
    // uses at most 63, leaving 16.
    Rfd->Mdl = NdisAllocateMdl(Adapter->AdapterHandle, Rfd->BufferVa,
                               Adapter->HdsHeaderOffset + Adapter->MaxFrameSize + MP_RX_FCS_BYTES);
    if (Rfd->Mdl == nullptr) {
        return MP_LOG_SIZE_OR_MDL;
    }
    if (Adapter->HdsActive) {
        // Header split cannot work without a header buffer, so a missing one counts as a failure
        // here. Rfd->Mdl already exists by then; the callers release it through NICFreeRfd.
        if (HeaderVa == nullptr) {
            return MP_LOG_SIZE_OR_MDL;
        }
        // Begins HdsHeaderOffset bytes into the buffer and ends at the same byte as Rfd->Mdl, so
        // the two MDLs overlap and describe the same memory.
        Rfd->DataMdl = NdisAllocateMdl(Adapter->AdapterHandle, static_cast<PUCHAR>(Rfd->BufferVa) + Adapter->HdsHeaderOffset,
                                       Adapter->MaxFrameSize + MP_RX_FCS_BYTES);
        if (Rfd->DataMdl == nullptr) {
            return MP_LOG_SIZE_OR_MDL;
        }
        Rfd->HeaderVa = HeaderVa;
        Rfd->HeaderPa = HeaderPa;
        Rfd->HeaderMdl = NdisAllocateMdl(Adapter->AdapterHandle, HeaderVa, Adapter->HdsHeaderSize);
        if (Rfd->HeaderMdl == nullptr) {
            return MP_LOG_SIZE_OR_MDL;
        }
    }
    // Data offset and length are 0 because the buffer holds no frame yet.
    Rfd->NetBufferList = NdisAllocateNetBufferAndNetBufferList(Adapter->RecvNblPoolHandle, 0, 0, Rfd->Mdl, 0, 0);
    if (Rfd->NetBufferList == nullptr) {
        return MP_LOG_NBL;
    }
    // NDIS requires a miniport to put its adapter handle here in the lists it indicates. The
    // reserved slot set next leads from a list back to its MP_RFD.
    Rfd->NetBufferList->SourceHandle = Adapter->AdapterHandle;
    NET_BUFFER_LIST_MINIPORT_RESERVED(Rfd->NetBufferList)[0] = Rfd;
    if (Adapter->HdsActive) {
        NET_BUFFER_CURRENT_MDL(NET_BUFFER_LIST_FIRST_NB(Rfd->NetBufferList)) = Rfd->DataMdl;
        // Moved only after the MDLs are built, because both are computed from the unshifted
        // address and would otherwise start HdsHeaderOffset too late. Virtual and physical address
        // move together. SharedVa and SharedPa stay put for the release.
        Rfd->BufferVa = static_cast<PUCHAR>(Rfd->BufferVa) + Adapter->HdsHeaderOffset;
        Rfd->BufferPa.QuadPart += Adapter->HdsHeaderOffset;
    }
    return 0;
}

// Places an MP_RFD on the 64-aligned start of its buffer allocation.
static VOID MpPlaceRfdBuffer(PMP_ADAPTER Adapter, PMP_RFD Rfd, PVOID SharedVa, NDIS_PHYSICAL_ADDRESS SharedPa)
{
    Rfd->SharedVa = SharedVa;
    Rfd->SharedPa = SharedPa;
    PVOID Va = nullptr;
    NDIS_PHYSICAL_ADDRESS Pa;
    MpAlignPair(SharedVa, SharedPa, MP_RX_BUFFER_ALIGN, &Va, &Pa);
    Rfd->BufferVa = Va;
    Rfd->BufferPa = Pa;
    // What remains after alignment. With 1593 allocated bytes and a start moved by 48, BufferSize
    // is 1545.
    Rfd->BufferSize = (USHORT)(Adapter->RecvBufAllocSize - (ULONG)(static_cast<PUCHAR>(Va) - static_cast<PUCHAR>(SharedVa)));
}

// Lookaside entries are not zeroed when handed out. Without this, NICFreeRfd could take old
// contents for live MDLs or buffers after an early failure, and RfdFlags could still mark a block
// slice.
static VOID MpClearRfd(PMP_RFD Rfd, ULONG Queue)
{
    NdisZeroMemory(Rfd, sizeof(*Rfd));
    Rfd->QueueIndex = (USHORT)Queue;
}

// Builds an MP_RFD over a buffer of its own. RfdFlags stays 0, which tells NICFreeRfd to free that
// buffer together with the rest. Returns 0 or the event-log value; on failure everything is
// released except the MP_RFD memory, which remains the caller's.
ULONG NICAllocRfd(PMP_ADAPTER Adapter, PVOID HeaderVa, NDIS_PHYSICAL_ADDRESS HeaderPa, PMP_RFD Rfd, ULONG Queue)
{
    MpClearRfd(Rfd, Queue);
    MP_SHARED_MEMORY Buffer = {};
    if (!MpAllocShared(Adapter, Adapter->RecvBufAllocSize, &Buffer, FALSE)) {
        return MP_LOG_SHARED;
    }
    MpPlaceRfdBuffer(Adapter, Rfd, Buffer.AllocVa, Buffer.AllocPa);
    const ULONG Value = MpSetupRfdBuffer(Adapter, HeaderVa, HeaderPa, Rfd);
    if (Value != 0) {
        NICFreeRfd(Adapter, Rfd);
    }
    return Value;
}

ULONG NICInitRfdFromBlock(PMP_ADAPTER Adapter, PVOID BufferVa, NDIS_PHYSICAL_ADDRESS BufferPa, PVOID HeaderVa,
                          NDIS_PHYSICAL_ADDRESS HeaderPa, PMP_RFD Rfd, ULONG Queue)
{
    MpClearRfd(Rfd, Queue);
    // Set before anything can fail, so that the NICFreeRfd call below does not try to free a slice
    // as if it were an allocation of its own.
    Rfd->RfdFlags = RFD_FLAG_FROM_BLOCK;
    MpPlaceRfdBuffer(Adapter, Rfd, BufferVa, BufferPa);
    const ULONG Value = MpSetupRfdBuffer(Adapter, HeaderVa, HeaderPa, Rfd);
    if (Value != 0) {
        NICFreeRfd(Adapter, Rfd);
    }
    return Value;
}

NDIS_STATUS NICAllocHdsHeaderMemory(PMP_ADAPTER Adapter, ULONG Queue)
{
    // Two header buffers per descriptor, one for the posted buffer and one for its spare.
    // NumRxDesc must be final for this, so NICInitRecv calls it after MpAllocRxRing, which may
    // lower the count.
    const ULONG64 Size = 2ull * Adapter->NumRxDesc[Queue] * Adapter->HdsHeaderSize;
    if (Size > MP_MAX_ULONG) {
        MpDebugPrint(MP_ERROR, "Integer overflow while allocating RX HDSplit Header memory\n");
        return NDIS_STATUS_RESOURCES;
    }
    if (!MpAllocShared(Adapter, Size, &Adapter->HdsHeaderMem[Queue], TRUE)) {
        MpDebugPrint(MP_ERROR, "Failed to allocate RX HDSplit Header memory\n");
        return NDIS_STATUS_RESOURCES;
    }
    return NDIS_STATUS_SUCCESS;
}

// Sets up one MP_RFD over buffer Index of the queue (a slice of the block, or its own
// allocation) with header buffer Index. 0 or the event-log value of the failure.
static ULONG MpSetupRecvBuffer(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Queue, ULONG Index)
{
    PVOID HeaderVa = nullptr;
    NDIS_PHYSICAL_ADDRESS HeaderPa;
    HeaderPa.QuadPart = 0;
    const MP_SHARED_MEMORY& Headers = Adapter->HdsHeaderMem[Queue];
    // Without header split, HeaderVa stays null and MpSetupRfdBuffer does not look at it.
    if (Adapter->HdsActive && Headers.AllocVa != nullptr) {
        HeaderVa = static_cast<PUCHAR>(Headers.AllocVa) + (SIZE_T)Index * Adapter->HdsHeaderSize;
        HeaderPa.QuadPart = Headers.AllocPa.QuadPart + (LONGLONG)Index * Adapter->HdsHeaderSize;
    }
    const MP_SHARED_MEMORY& Block = Adapter->RfdBlock[Queue];
    // The presence of the queue's block decides between slices and separate buffers, so all
    // buffers of one queue are of the same kind. Index must be below the number of buffers the
    // block was sized for.
    if (Block.AllocVa == nullptr) {
        return NICAllocRfd(Adapter, HeaderVa, HeaderPa, Rfd, Queue);
    }
    NDIS_PHYSICAL_ADDRESS SlicePa;
    SlicePa.QuadPart = Block.AllocPa.QuadPart + (LONGLONG)Index * Adapter->RecvBufAllocSize;
    return NICInitRfdFromBlock(Adapter, static_cast<PUCHAR>(Block.AllocVa) + (SIZE_T)Index * Adapter->RecvBufAllocSize,
                               SlicePa, HeaderVa, HeaderPa, Rfd, Queue);
}

// The descriptor ring of a queue: one per queue in the 16-byte format; in the interleaved
// format one for all queues, allocated by queue 0. 0 or the event-log value of the failure.
static ULONG MpAllocRxRing(PMP_ADAPTER Adapter, ULONG Queue)
{
    if (Adapter->RxDescFormat != 2) {
        const ULONG64 Bytes = (ULONG64)Adapter->NumRxDesc[Queue] * RX_DESC_SIZE_SHORT + MP_RING_ALIGN - 1;
        if (!MpAllocAlignedBlock(Adapter, Bytes, MP_RING_ALIGN, &Adapter->RxDescMem[Queue], &Adapter->RxDescVa[Queue],
                                 &Adapter->RxDescPa[Queue])) {
            MpDebugPrint(MP_ERROR, "Failed to allocate RX desc memory\n");
            return MP_LOG_SHARED;
        }
        return 0;
    }
    // Later queues have no ring of their own and are limited to the length of queue 0's, which is
    // final only after queue 0 has been set up. Queue 0 therefore has to be initialised first.
    if (Queue != 0) {
        if (Adapter->NumRxDesc[Queue] > Adapter->NumRxDesc[0]) {
            Adapter->NumRxDesc[Queue] = Adapter->NumRxDesc[0];
        }
        return 0;
    }
    const ULONG Queues = Adapter->RssQueueCount != 0 ? Adapter->RssQueueCount : 1;
    for (;;) {
        // The ring holds NumRxDesc[0] descriptors for each queue. An RssQueueCount of 0 is taken
        // as one queue, since the product would otherwise leave only the slack.
        const ULONG64 Bytes = (ULONG64)Adapter->RxDescSize * Adapter->NumRxDesc[0] * Queues + MP_RING_ALIGN - 1;
        if (Bytes > MP_MAX_ULONG) {
            MpDebugPrint(MP_ERROR, "Integer overflow while allocating RX desc memory\n");
            return MP_LOG_SIZE_OR_MDL;
        }
        if (MpAllocAlignedBlock(Adapter, Bytes, MP_RING_ALIGN, &Adapter->RxDescMem[0], &Adapter->RxDescVa[0],
                                &Adapter->RxDescPa[0])) {
            return 0;
        }
        // Halves queue 0's length until the ring fits: 36 may still become 18, but 35 would become
        // 17 and fails. The buffer block has been sized by then, so a shorter ring leaves part of
        // it unused and never makes it too small.
        if (Adapter->NumRxDesc[0] / 2 < MP_RX_MIN_RING) {
            MpDebugPrint(MP_ERROR, "Failed to allocate RX desc memory\n");
            return MP_LOG_SHARED;
        }
        Adapter->NumRxDesc[0] /= 2;
    }
}

// Builds one receive queue: buffer block, descriptor ring, header buffers, then the posted and
// spare buffers. NICAllocMemory must have set up the lookaside list and the list pool. A failure
// returns without undoing earlier steps, which stay recorded in the adapter.
NDIS_STATUS NICInitRecv(PMP_ADAPTER Adapter, ULONG Queue)
{
    MpDebugPrint(MP_TRACE, "--> NICInitRecv\n");
    // With a largest frame of 1514 bytes and neither a header offset nor RxExtra4, this is 1514 +
    // 79 = 1593. It is also the distance between two slices of a block.
    Adapter->RecvBufAllocSize = Adapter->MaxFrameSize + MP_RX_BUFFER_SLACK + Adapter->HdsHeaderOffset +
                                (Adapter->RxExtra4 ? 4 : 0);
    // Two buffers per descriptor, one posted and one spare. The test below limits NumRfd to 1
    // through 65535, so the later cast of the descriptor count to USHORT loses nothing.
    const ULONG64 Wanted = 2ull * Adapter->NumRfd;
    ULONG LastValue = 0;
    if (Wanted == 0 || Wanted / 2 > 0xFFFF) {
        MpDebugPrint(MP_ERROR, "Integer overflow caused by invalid NumTcb\n");
        MpLogOutOfResources(Adapter, MP_LOG_POOL);
        return NDIS_STATUS_RESOURCES;
    }

    // Standard frames: one block for all buffers, smaller blocks after failures.
    ULONG Buffers = (ULONG)Wanted;
    BOOLEAN InBlock = FALSE;
    if (Adapter->JumboPacket == MP_STANDARD_JUMBO) {
        for (;;) {
            const ULONG64 Bytes = (ULONG64)Buffers * Adapter->RecvBufAllocSize;
            if (Bytes > MP_MAX_ULONG) {
                MpDebugPrint(MP_ERROR, "Integer overflow caused by invalid NumTcb\n");
                LastValue = MP_LOG_POOL;
                break;
            }
            if (MpAllocShared(Adapter, Bytes, &Adapter->RfdBlock[Queue], FALSE)) {
                InBlock = TRUE;
                break;
            }
            // Leaves the loop with InBlock still FALSE, which is not a failure: separate
            // allocations are tried instead.
            if (Buffers / 2 < MP_RX_MIN_BLOCK_BUFFERS) {
                break;
            }
            Buffers /= 2;
        }
    }
    // Separate buffers need no large contiguous range, so the full count is used again and not the
    // last halved one.
    if (!InBlock) {
        Buffers = (ULONG)Wanted;
    }
    // After a block was obtained for only 128 buffers, the queue gets 64 descriptors. Ring, header
    // memory and posting loop all take their size from this value.
    Adapter->NumRxDesc[Queue] = (USHORT)(Buffers / 2);

    ULONG Value = MpAllocRxRing(Adapter, Queue);
    if (Value != 0) {
        MpLogOutOfResources(Adapter, Value);
        return NDIS_STATUS_RESOURCES;
    }
    if (Adapter->HdsActive && NICAllocHdsHeaderMemory(Adapter, Queue) != NDIS_STATUS_SUCCESS) {
        MpLogOutOfResources(Adapter, MP_LOG_SHARED);
        return NDIS_STATUS_RESOURCES;
    }

    // Post one buffer per slot from slot 0 without gaps, each with a spare.
    const ULONG Slots = Adapter->NumRxDesc[Queue];
    // Serves both as the number of buffers posted and as the next free slot.
    Adapter->nRecvRfd[Queue] = 0;
    for (ULONG i = 0; i < Slots; i++) {
        auto Posted = static_cast<PMP_RFD>(NdisAllocateFromNPagedLookasideList(&Adapter->RecvLookaside));
        if (Posted == nullptr) {
            LastValue = MP_LOG_RFD;
            continue;
        }
        Value = MpSetupRecvBuffer(Adapter, Posted, Queue, i);
        if (Value != 0) {
            // The setup functions have already released the MDLs, the list and any separate
            // buffer, so only the record itself goes back. The same holds for Spare further down.
            NdisFreeToNPagedLookasideList(&Adapter->RecvLookaside, Posted);
            LastValue = Value;
            continue;
        }
        auto Spare = static_cast<PMP_RFD>(NdisAllocateFromNPagedLookasideList(&Adapter->RecvLookaside));
        // Spares use the upper half of the buffers: with 64 slots, step 0 takes buffers 0 and 64,
        // and step 63 takes 63 and 127.
        Value = Spare == nullptr ? MP_LOG_RFD : MpSetupRecvBuffer(Adapter, Spare, Queue, Slots + i);
        if (Value != 0) {
            // A buffer is not posted without its spare, so the finished one is taken apart again.
            // It has not reached the ring yet, so the controller cannot be using it.
            NICFreeRfd(Adapter, Posted);
            NdisFreeToNPagedLookasideList(&Adapter->RecvLookaside, Posted);
            if (Spare != nullptr) {
                NdisFreeToNPagedLookasideList(&Adapter->RecvLookaside, Spare);
            }
            LastValue = Value;
            continue;
        }
        // Slot falls behind i after a failure: if step 3 fails, the buffer of step 4 goes into
        // slot 3. The ring therefore stays filled from the start without a hole, whichever steps
        // failed.
        const ULONG Slot = Adapter->nRecvRfd[Queue]++;
        NICInitRfdDescriptor(Adapter, Posted, Slot, Queue);
        NICParkRfd(Adapter, Spare, Queue);
    }

    const ULONG Posted = Adapter->nRecvRfd[Queue];
    if (Posted != Slots) {
        MpDebugPrint(MP_WARN, "NICInitRecv: queue %d posted %d of %d buffers\n", Queue, Posted, Slots);
    }
    // A queue may start with fewer buffers than planned, but not with fewer than 18. LastValue is
    // still 0 when nothing failed and the ring was simply too short, for instance with NumRfd 10;
    // a general value is logged then.
    if (Posted < MP_RX_MIN_POSTED) {
        MpLogOutOfResources(Adapter, LastValue != 0 ? LastValue : MP_LOG_POOL);
        return NDIS_STATUS_RESOURCES;
    }

    // The interleaved ring keeps its length because all queues share it. With 60 of 64 slots
    // posted, its fill index becomes 60; in the other format the ring shrinks to 60 and the index
    // wraps to 0.
    if (Adapter->RxDescFormat != 2) {
        // The ring shrinks to the buffers posted: its end must be the last of them, or the
        // controller would run on into slots nobody posted and stall after one lap.
        Adapter->NumRxDesc[Queue] = (USHORT)Posted;
        // The status byte is the highest byte of the descriptor's first dword. The mark is OR-ed
        // in to keep the bits already there. Posted is at least 18 here, so Posted - 1 is a valid
        // slot.
        volatile UCHAR* LastStatus = reinterpret_cast<volatile UCHAR*>(NICRxDescAt(Adapter, Queue, Posted - 1)) + 3;
        *LastStatus = (UCHAR)(*LastStatus | RX_STATUS_BYTE_RING_END);
    }
    // The next post goes right after the filled slots.
    Adapter->RxDescFillIdx[Queue] = Posted % Adapter->NumRxDesc[Queue];
    Adapter->RecvPassBound[Queue] = Posted;
    NICDashInitRxRing(Adapter);
    return NDIS_STATUS_SUCCESS;
}

// ---- management-firmware rings -----------------------------------------------------------------

// One firmware ring entry: the flags half is the last store.
static VOID MpFillFwDesc(PVOID DescVa, NDIS_PHYSICAL_ADDRESS BufferPa, USHORT Flags)
{
    volatile UCHAR* Desc = static_cast<volatile UCHAR*>(DescVa);
    *reinterpret_cast<volatile ULONG*>(Desc + 4) = 0;
    *reinterpret_cast<volatile ULONG*>(Desc + 8) = BufferPa.LowPart;
    *reinterpret_cast<volatile ULONG*>(Desc + 12) = (ULONG)BufferPa.HighPart;
    *reinterpret_cast<volatile USHORT*>(Desc) = (USHORT)MP_FW_BUFFER_SIZE;
    // Keeps the flags from becoming visible before the length and buffer address. Otherwise the
    // other side could act on an entry whose address is still the old one.
    KeMemoryBarrier();
    *reinterpret_cast<volatile USHORT*>(Desc + 2) = Flags;
}

// Fills the four receive entries, each with its buffer address. The helper functions take only the
// adapter, so the position lives there and may be advanced only after the entry has been written.
// Without firmware support, with a DashType other than 2, or before the ring exists, it does
// nothing, so NICInitRecv can call it unconditionally.
VOID NICDashInitRxRing(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled || Adapter->DashType != 2 || Adapter->FwRecvDescVa == nullptr) {
        return;
    }
    for (ULONG i = 0; i < MP_FW_RING_ENTRIES; i++) {
        // The first three entries get 0x8000 and the one the helper reports as last gets 0xC000.
        const USHORT Flags = (USHORT)(0x8000 | (NICDashFwRxIsLastDesc(Adapter) ? 0x4000 : 0));
        MpFillFwDesc(NICDashFwRxDescVa(Adapter), NICDashFwRxBufPa(Adapter), Flags);
        NICDashFwRxAdvanceIndex(Adapter);
    }
    // Sets the position back to entry 0, the first one filled.
    Adapter->FwRecvRingIndex = 0;
}

// Does for the send ring what NICDashInitRxRing does for the receive ring, with the same
// conditions for doing nothing. NICInitSend calls it after resetting its own queue.
VOID NICDashInitTxRing(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled || Adapter->DashType != 2 || Adapter->FwSendDescVa == nullptr) {
        return;
    }
    for (ULONG i = 0; i < MP_FW_RING_ENTRIES; i++) {
        // Gives 0x3000 for ordinary entries and 0x7000 for the one reported as last.
        const USHORT Flags = (USHORT)(0x3000 | (NICDashFwTxIsLastDesc(Adapter) ? 0x4000 : 0));
        MpFillFwDesc(NICDashFwTxDescVa(Adapter), NICDashFwTxBufPa(Adapter), Flags);
        NICDashFwTxAdvanceIndex(Adapter);
    }
}
