// Hardware-test facility: a production tool queues up to 500 frames of its own through the
// control device, sends them through the normal send path and has every received frame
// compared with them (and optionally copied for it to read back).

#include "requests/hw_test.h"
#include "requests/control_device.h"
#include "requests/diag_routines.h"
#include "miniport/miniport.h"
#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "miniport/outside_calls.h"
#include "miniport/data_path_services.h"
#include "hw/helpers.h"
#include "oid_codes.h"

#if QXE_NDIS_VERSION >= 0x620

// HW_TEST_SEND_FLAG is the mark MpTestSendFrames passes as its send flags, so testing this bit
// tells the facility's own list from a list handed down by the protocol stack.
BOOLEAN HwTestIsTestSend(ULONG SendFlags)
{
    return (SendFlags & HW_TEST_SEND_FLAG) != 0;
}

namespace {

// Returns null when memory is short, which LowPoolPriority makes more likely, so callers test the
// result. Zeroing matters for the receive copies: a tool may read them before a frame has arrived
// and must not see old pool contents.
PVOID MpAllocZeroed(PMP_ADAPTER Adapter, ULONG Size)
{
    PVOID Block = NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, Size, MP_MEMORY_TAG, LowPoolPriority);
    if (Block != nullptr) {
        NdisZeroMemory(Block, Size);
    }
    return Block;
}

// Appends one frame: the OID's data from byte 8 of the I/O control buffer, at most 1514 bytes.
NDIS_STATUS MpTestAddFrame(PMP_ADAPTER Adapter, const UCHAR* Buffer, ULONG InputLength)
{
    // HwTestTxCount is both the number of queued frames and the index of the next free slot, so
    // this test also keeps the index inside the arrays.
    if (Adapter->HwTestTxCount >= HW_TEST_MAX_FRAMES) {
        return NDIS_STATUS_RESOURCES;
    }
    if (InputLength < HW_TEST_MIN_ADD_INPUT) {
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    PVOID Target = Adapter->HwTestTxBuffers[Adapter->HwTestTxCount];
    if (Target == nullptr) {
        return NDIS_STATUS_RESOURCES;
    }
    // The header does not count as frame data: an input of 1000 bytes gives a frame of 992, and an
    // input above 1522 is cut to 1514.
    const ULONG Length = (InputLength < HW_TEST_MAX_ADD_INPUT ? InputLength : HW_TEST_MAX_ADD_INPUT) -
                         MP_CONTROL_OID_HEADER;
    NdisMoveMemory(Target, Buffer + MP_CONTROL_OID_HEADER, Length);
    Adapter->HwTestTxLengths[Adapter->HwTestTxCount] = Length;
    // Raised last, because the receive check and the send loop use the slots below this count and
    // expect data and length to be in place.
    Adapter->HwTestTxCount++;
    return NDIS_STATUS_SUCCESS;
}

// TRUE while the one test list is still inside the send path: re-linking its buffers then
// would change frames the controller may be reading.
BOOLEAN MpTestSendInFlight(PMP_ADAPTER Adapter)
{
    // The three fields are read under one hold of SendLock to get a consistent picture. The answer
    // can be out of date as soon as the lock is released.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->SendLock);
    const BOOLEAN Busy = Adapter->nBusySend != 0 || Adapter->nWaitSend != 0 || Adapter->SendingNbl != nullptr;
    MpReleaseSpinLock(&Adapter->SendLock, AtDispatch);
    return Busy;
}

// Sends every queued frame as one list of HwTestTxCount buffers; the queue stays.
NDIS_STATUS MpTestSendFrames(PMP_ADAPTER Adapter)
{
    // The list takes HwTestTxNbs[0] as its first buffer without a further test, so an empty queue
    // has to be turned away here.
    if (Adapter->HwTestTxCount == 0) {
        return NDIS_STATUS_INVALID_DATA;
    }
    PNET_BUFFER_LIST Nbl = Adapter->HwTestNbl;
    if (Adapter->HwTestNblPool == nullptr || Nbl == nullptr) {
        return NDIS_STATUS_SUCCESS;
    }
    // There is a single list and one set of net buffers, so a second send has to wait for the
    // first to leave the send path. The tool gets a resource error and can repeat the request.
    if (MpTestSendInFlight(Adapter)) {
        return NDIS_STATUS_RESOURCES;
    }
    // No protocol driver built this list, so its origin is filled in here, and the next link is
    // cleared so that the send path sees exactly one list.
    Nbl->SourceHandle = Adapter->AdapterHandle;
    NET_BUFFER_LIST_FIRST_NB(Nbl) = Adapter->HwTestTxNbs[0];
    NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
    // The chain is rebuilt for each send because the queue may have grown or been cleared since
    // the last one. With three frames the links run 0 to 1, 1 to 2, and 2 to null.
    for (ULONG i = 0; i < Adapter->HwTestTxCount; i++) {
        PNET_BUFFER Nb = Adapter->HwTestTxNbs[i];
        // The MDL was allocated over the whole HW_TEST_BUFFER_SIZE. Its byte count and the net
        // buffer's data length must both shrink to the frame, or the two would disagree on how
        // much to send.
        Adapter->HwTestTxMdls[i]->ByteCount = Adapter->HwTestTxLengths[i];
        NET_BUFFER_DATA_LENGTH(Nb) = Adapter->HwTestTxLengths[i];
        NET_BUFFER_NEXT_NB(Nb) = i + 1 < Adapter->HwTestTxCount ? Adapter->HwTestTxNbs[i + 1] : nullptr;
    }
    MPSendNetBufferListsDispatch(Adapter, Nbl, 0, HW_TEST_SEND_FLAG);
    return NDIS_STATUS_SUCCESS;
}

// Frames waiting in receive ring 0 are counted first, but only on a running adapter in test
// mode: the receive pass is never run from the tool's thread otherwise.
VOID MpTestCountWaitingFrames(PMP_ADAPTER Adapter)
{
    if (Adapter->HwTestMode != 1 || !MpRecvPassAllowed(Adapter) || MpShutDown(Adapter)) {
        return;
    }
    KIRQL OldIrql;
    // NdisDprAcquireSpinLock requires DISPATCH_LEVEL and does not raise the IRQL itself, so the
    // raise comes first and the lowering follows the release.
    KeRaiseIrql(DISPATCH_LEVEL, &OldIrql);
    NdisDprAcquireSpinLock(&Adapter->RecvLock[0]);
    ULONG Indicated = 0;
    // The indicated count is not used: the caller reads HwTestRxCount after the pass.
    MpHandleRecvInterrupt(Adapter, FALSE, 0, &Indicated, 0);
    NdisDprReleaseSpinLock(&Adapter->RecvLock[0]);
    KeLowerIrql(OldIrql);
}

}  // namespace

// Builds from the bottom up: data buffers, then MDLs over them, then net buffers over the MDLs,
// and last the one list. A failure returns at once and undoes nothing; HwTestFreeResources
// releases what was built. ErrorValue is non-zero only when the list pool fails.
NDIS_STATUS HwTestAllocResources(PMP_ADAPTER Adapter, PULONG ErrorValue)
{
    *ErrorValue = 0;
    // With the facility off nothing is allocated and success is returned, so the array entries
    // must not be assumed to exist elsewhere.
    if (Adapter->HwTestMode != 1) {
        return NDIS_STATUS_SUCCESS;
    }
    NET_BUFFER_LIST_POOL_PARAMETERS ListPool;
    NdisZeroMemory(&ListPool, sizeof(ListPool));
    ListPool.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    ListPool.Header.Revision = NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    ListPool.Header.Size = NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1;
    ListPool.ProtocolId = 0;
    // With DataSize 0, a list from this pool brings a net buffer but no data memory.
    // MpTestSendFrames points the list at the queued frames' net buffers instead.
    ListPool.fAllocateNetBuffer = TRUE;
    ListPool.ContextSize = 0;
    ListPool.PoolTag = MP_MEMORY_TAG;
    ListPool.DataSize = 0;
    Adapter->HwTestNblPool = NdisAllocateNetBufferListPool(Adapter->AdapterHandle, &ListPool);
    if (Adapter->HwTestNblPool == nullptr) {
        *ErrorValue = 0x406;
        return NDIS_STATUS_RESOURCES;
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        Adapter->HwTestTxBuffers[i] = MpAllocZeroed(Adapter, HW_TEST_BUFFER_SIZE);
        if (Adapter->HwTestTxBuffers[i] == nullptr) {
            return NDIS_STATUS_RESOURCES;
        }
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        Adapter->HwTestTxMdls[i] = NdisAllocateMdl(Adapter->AdapterHandle, Adapter->HwTestTxBuffers[i],
                                                   HW_TEST_BUFFER_SIZE);
        if (Adapter->HwTestTxMdls[i] == nullptr) {
            return NDIS_STATUS_RESOURCES;
        }
    }
    for (ULONG i = 0; i < HW_TEST_RX_COPY_BUFFERS; i++) {
        Adapter->HwTestRxCopyBuffers[i] = MpAllocZeroed(Adapter, HW_TEST_BUFFER_SIZE);
        if (Adapter->HwTestRxCopyBuffers[i] == nullptr) {
            return NDIS_STATUS_RESOURCES;
        }
    }
    NET_BUFFER_POOL_PARAMETERS BufferPool;
    NdisZeroMemory(&BufferPool, sizeof(BufferPool));
    BufferPool.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    BufferPool.Header.Revision = NET_BUFFER_POOL_PARAMETERS_REVISION_1;
    BufferPool.Header.Size = NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1;
    BufferPool.PoolTag = MP_MEMORY_TAG;
    // No data memory comes from this pool either: each net buffer describes one of the MDLs made
    // above.
    BufferPool.DataSize = 0;
    Adapter->HwTestNbPool = NdisAllocateNetBufferPool(Adapter->AdapterHandle, &BufferPool);
    if (Adapter->HwTestNbPool == nullptr) {
        return NDIS_STATUS_RESOURCES;
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        Adapter->HwTestTxNbs[i] = NdisAllocateNetBuffer(Adapter->HwTestNbPool, Adapter->HwTestTxMdls[i], 0,
                                                        HW_TEST_BUFFER_SIZE);
        if (Adapter->HwTestTxNbs[i] == nullptr) {
            return NDIS_STATUS_RESOURCES;
        }
    }
    Adapter->HwTestNbl = NdisAllocateNetBufferList(Adapter->HwTestNblPool, 0, 0);
    if (Adapter->HwTestNbl == nullptr) {
        return NDIS_STATUS_RESOURCES;
    }
    return NDIS_STATUS_SUCCESS;
}

// Compares a received frame with the queued one expected at this position, optionally copies it,
// and counts it. The comparison relies on order: after a lost frame, later ones are held against
// the wrong entry until the receive count is cleared.
VOID HwTestCheckRxPacket(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    if (Adapter->HwTestMode != 1) {
        return;
    }
    const auto* Frame = static_cast<const UCHAR*>(Rfd->BufferVa);
    const ULONG Length = Rfd->FrameLength;
    // With an empty queue there is nothing to compare, and the modulo below would divide by zero.
    // Copying and counting still go on.
    if (Adapter->HwTestTxCount != 0) {
        // The queue is expected to repeat: with three queued frames, the eighth frame received
        // finds a count of 7 and is compared with entry 1.
        const ULONG Expected = Adapter->HwTestRxCount % Adapter->HwTestTxCount;
        const ULONG ExpectedLength = Adapter->HwTestTxLengths[Expected];
        // Contents are compared only when the lengths agree, which keeps the comparison inside the
        // queued frame. A frame adds at most one error.
        if (ExpectedLength != Length) {
            Adapter->HwTestRxErrCount++;
            MpDebugPrint(MP_WARN, "PacketSize: %d %d\n", ExpectedLength, Length);
        } else if (NdisEqualMemory(Adapter->HwTestTxBuffers[Expected], Frame, Length) == 0) {
            Adapter->HwTestRxErrCount++;
        }
    }
    if (Adapter->HwTestRxCopy == 1) {
        // The copies form a ring, so the newest frame replaces the oldest: with ten buffers, a
        // count of 23 selects slot 3.
        PVOID Copy = Adapter->HwTestRxCopyBuffers[Adapter->HwTestRxCount % HW_TEST_RX_COPY_BUFFERS];
        if (Copy != nullptr) {
            // A jumbo frame keeps only what fits the copy buffer.
            NdisZeroMemory(Copy, HW_TEST_BUFFER_SIZE);
            NdisMoveMemory(Copy, Frame, Length < HW_TEST_BUFFER_SIZE ? Length : HW_TEST_BUFFER_SIZE);
        }
    }
    // Raised last, since both the expected entry and the copy slot are derived from the count
    // before this frame.
    Adapter->HwTestRxCount++;
}

// HwTestQueryOid treats whatever is not one of the two counters as the request for the copies, so
// an OID must pass this test before it goes there.
BOOLEAN HwTestIsTestQuery(NDIS_OID Oid)
{
    return Oid == OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_ERR_CNT || Oid == OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_CNT ||
           Oid == OID_USERDEF_QNL_HWTEST_GET_FAST_RECV_PKT;
}

// The range is inclusive at both ends. A code inside it that has no case in HwTestSetOid would
// reach the default there and start a send, so a new code needs its own case.
BOOLEAN HwTestIsTestSet(NDIS_OID Oid)
{
    return (Oid >= OID_USERDEF_QNL_HWTEST_SET_MPLAN_RX_COPY && Oid <= OID_USERDEF_QNL_HWTEST_CLR_FAST_RCV_CNT) ||
           Oid == OID_USERDEF_QNL_HWTEST_FAST_SEND_PKT;
}

// The counter cases write four bytes behind the header without looking at OutputLength, so the
// caller must already have made sure of that room.
NDIS_STATUS HwTestQueryOid(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG OutputLength,
                           PULONG_PTR Information)
{
    ULONG Value = 0;
    switch (Oid) {
    case OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_ERR_CNT:
        Value = Adapter->HwTestRxErrCount;
        break;
    case OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_CNT:
        // The error query does not run this pass. A tool that wants the errors of frames still
        // waiting in the ring should ask for the receive count first.
        MpTestCountWaitingFrames(Adapter);
        Value = Adapter->HwTestRxCount;
        break;
    default:
        if (OutputLength < HW_TEST_RECV_PKT_OUTPUT) {
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        // The copy buffers exist only while the facility is on.
        if (Adapter->HwTestMode != 1) {
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        // All buffers are tested before the first copy, so a refusal leaves the output untouched.
        for (ULONG i = 0; i < HW_TEST_RX_COPY_BUFFERS; i++) {
            if (Adapter->HwTestRxCopyBuffers[i] == nullptr) {
                return NDIS_STATUS_NOT_SUPPORTED;
            }
        }
        // The output is in slot order, not in order of arrival: after 23 frames, slots 0 to 2 hold
        // the last three and slots 3 to 9 the seven before them.
        for (ULONG i = 0; i < HW_TEST_RX_COPY_BUFFERS; i++) {
            NdisMoveMemory(Buffer + MP_CONTROL_OID_HEADER + i * HW_TEST_BUFFER_SIZE, Adapter->HwTestRxCopyBuffers[i],
                           HW_TEST_BUFFER_SIZE);
        }
        // The bytes behind the ten buffers are the tool's own output space: zero, not stale.
        NdisZeroMemory(Buffer + HW_TEST_RECV_PKT_OUTPUT, OutputLength - HW_TEST_RECV_PKT_OUTPUT);
        *Information = OutputLength;
        return NDIS_STATUS_SUCCESS;
    }
    NdisMoveMemory(Buffer + MP_CONTROL_OID_HEADER, &Value, sizeof(Value));
    *Information = MP_CONTROL_OID_MIN_BUFFER;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS HwTestSetOid(PMP_ADAPTER Adapter, NDIS_OID Oid, PUCHAR Buffer, ULONG InputLength)
{
    ULONG Value = 0;
    // Read for every OID, even those that ignore it, so the buffer must hold the header and four
    // more bytes in each case.
    NdisMoveMemory(&Value, Buffer + MP_CONTROL_OID_HEADER, sizeof(Value));
    switch (Oid) {
    case OID_USERDEF_QNL_HWTEST_SET_MPLAN_RX_COPY:
        // Reduced to 0 or 1 because the receive check compares with exactly 1.
        Adapter->HwTestRxCopy = Value != 0 ? 1 : 0;
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_HWTEST_CLR_FAST_SEND_BUF:
        // Only the count is reset. The buffers stay allocated, and the next added frame overwrites
        // slot 0.
        Adapter->HwTestTxCount = 0;
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT:
        return MpTestAddFrame(Adapter, Buffer, InputLength);
    case OID_USERDEF_QNL_HWTEST_SET_PKT_NUM:
        Adapter->HwTestPacketNumber = Value;
        return NDIS_STATUS_SUCCESS;
    case OID_USERDEF_QNL_HWTEST_CLR_FAST_RCV_CNT:
        // Clearing the receive count also makes the next frame compare with entry 0 and fill copy
        // slot 0, so it belongs before a new run.
        Adapter->HwTestRxCount = 0;
        Adapter->HwTestRxErrCount = 0;
        return NDIS_STATUS_SUCCESS;
    default:
        return MpTestSendFrames(Adapter);
    }
}

// Undoes what a tool may have left behind when its handle closes, even if it ended in the middle
// of a test: the MAC loopback and its hold on the PHY.
VOID HwTestHandleClosed(PMP_ADAPTER Adapter, PFILE_OBJECT Handle)
{
    UNREFERENCED_PARAMETER(Handle);
    // NDIS holding the diagnostic lock open is another user of the same state.
    if (Adapter->DiagOpenedByNdis) {
        return;
    }
    // A first look without the locks; HwLoopbackTestEnd tests the flag again under them. Its frame
    // count has no reader here and is dropped.
    if (Adapter->LoopbackTestActive) {
        HwLoopbackTestEnd(Adapter);
    }
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
    Adapter->PhyLockedByDiag = 0;
    MpReleaseSpinLock(&Adapter->PhyAccessLock, AtDispatch);
}

#else

// Without a control device no tool can drive the facility: asking for it turns it off.
NDIS_STATUS HwTestAllocResources(PMP_ADAPTER Adapter, PULONG ErrorValue)
{
    *ErrorValue = 0;
    return Adapter->HwTestMode == 1 ? NDIS_STATUS_NOT_SUPPORTED : NDIS_STATUS_SUCCESS;
}

// These two stand-alone bodies let the send and receive paths call the facility without
// conditional code of their own.
BOOLEAN HwTestIsTestSend(ULONG SendFlags)
{
    UNREFERENCED_PARAMETER(SendFlags);
    return FALSE;
}

VOID HwTestCheckRxPacket(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Rfd);
}

#endif

// Copes with a partly built set, since the MDLs, net buffers, pools and list are tested for null,
// and clears those pointers so a repeated call skips them. It does not check for a test send in
// progress: the caller must have stopped sending first.
VOID HwTestFreeResources(PMP_ADAPTER Adapter)
{
    NICFreePool(Adapter->DeviceInstanceIdCache);
#if QXE_NDIS_VERSION >= 0x620
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        NICFreePool(Adapter->HwTestTxBuffers[i]);
    }
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        if (Adapter->HwTestTxMdls[i] != nullptr) {
            NdisFreeMdl(Adapter->HwTestTxMdls[i]);
            Adapter->HwTestTxMdls[i] = nullptr;
        }
    }
    // Net buffers go back before their pool is freed further down, as NDIS requires; the list and
    // its pool follow the same order.
    for (ULONG i = 0; i < HW_TEST_MAX_FRAMES; i++) {
        if (Adapter->HwTestTxNbs[i] != nullptr) {
            NdisFreeNetBuffer(Adapter->HwTestTxNbs[i]);
            Adapter->HwTestTxNbs[i] = nullptr;
        }
    }
    for (ULONG i = 0; i < HW_TEST_RX_COPY_BUFFERS; i++) {
        NICFreePool(Adapter->HwTestRxCopyBuffers[i]);
    }
    if (Adapter->HwTestNbPool != nullptr) {
        NdisFreeNetBufferPool(Adapter->HwTestNbPool);
        Adapter->HwTestNbPool = nullptr;
    }
    if (Adapter->HwTestNbl != nullptr) {
        NdisFreeNetBufferList(Adapter->HwTestNbl);
        Adapter->HwTestNbl = nullptr;
    }
    if (Adapter->HwTestNblPool != nullptr) {
        NdisFreeNetBufferListPool(Adapter->HwTestNblPool);
        Adapter->HwTestNblPool = nullptr;
    }
#endif
}
