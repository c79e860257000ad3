// The adapter context: allocation with its lists, events, locks and work items, and the
// release of everything an adapter owns.

#include "miniport/miniport.h"
#include "hw/helpers.h"
#include "hw/fw_tables.h"
#include "requests/hw_test.h"
#include "requests/wake_patterns.h"
#include "power/selective_suspend.h"

#include <qxe_lock_order.h>

// Length of the root port's Link Control mapping: the dword holding the register.
constexpr ULONG MP_LINK_CONTROL_MAPPING_LENGTH = 4;

// --- the order in which the adapter's locks nest ---------------------------------------------
// Carried in the image as data (nothing is called for it) so that every host that loads the
// driver checks each acquisition against it and names the locks in its reports.

namespace {

constexpr USHORT MpRankAdapter = 10;
constexpr USHORT MpRankSend = 20;
constexpr USHORT MpRankRecv = 30;  // + queue: the four are always taken in queue order
constexpr USHORT MpRankControlReg = 40;
constexpr USHORT MpRankSequence = 50;  // the register-sequence locks: one at a time, but for the pairs
constexpr USHORT MpRankHwAccess = 60;
constexpr USHORT MpRankI2cEeprom = 70;
constexpr USHORT MpRankLeaf = 80;

constexpr QXE_LOCK_ENTRY MpLock(size_t Offset, USHORT Rank, const char* Name, USHORT Flags = 0)
{
    QXE_LOCK_ENTRY e{};
    e.Offset = static_cast<ULONG>(Offset);
    e.Rank = Rank;
    e.Flags = Flags;
    for (ULONG i = 0; Name[i] != '\0' && i + 1 < QXE_LOCK_NAME_LENGTH; i++) {
        e.Name[i] = Name[i];
    }
    return e;
}

#define MP_LOCK(Field, Rank, ...) MpLock(offsetof(MP_ADAPTER, Field), Rank, #Field __VA_OPT__(, ) __VA_ARGS__)
#define MP_PAIR(Outer, Inner) QXE_LOCK_PAIR{offsetof(MP_ADAPTER, Outer), offsetof(MP_ADAPTER, Inner)}

constexpr QXE_LOCK_ORDER MpMakeLockOrder()
{
    static_assert(MP_MAX_RX_QUEUES == 4);
    const QXE_LOCK_ENTRY locks[] = {
        MP_LOCK(Lock, MpRankAdapter),
        MP_LOCK(SendLock, MpRankSend),
        MP_LOCK(RecvLock[0], MpRankRecv + 0),
        MP_LOCK(RecvLock[1], MpRankRecv + 1),
        MP_LOCK(RecvLock[2], MpRankRecv + 2),
        MP_LOCK(RecvLock[3], MpRankRecv + 3),
        MP_LOCK(ControlRegLock, MpRankControlReg),
        MP_LOCK(PhyAccessLock, MpRankSequence),
        MP_LOCK(ExtMacLock, MpRankSequence),
        MP_LOCK(MacOcpLock, MpRankSequence),
        MP_LOCK(PmLock, MpRankSequence),
        MP_LOCK(EphyLock, MpRankSequence),
        MP_LOCK(PciConfigLock, MpRankSequence),
        MP_LOCK(DashLock, MpRankSequence),
        MP_LOCK(DashCpuLock, MpRankSequence),
        MP_LOCK(DashUsbLock, MpRankSequence),
        MP_LOCK(OobEventLock, MpRankSequence),
        MP_LOCK(FwSendLock, MpRankSequence),
        MP_LOCK(FwRecvLock, MpRankSequence),
        MP_LOCK(TallyLock, MpRankSequence),
        MP_LOCK(WakePatternLock, MpRankSequence),
        MP_LOCK(EfuseLock, MpRankSequence),
        MP_LOCK(HwAccessLock, MpRankHwAccess),
        MP_LOCK(I2cEepromRegLock, MpRankI2cEeprom),
        MP_LOCK(ControlDeviceLock, MpRankLeaf, QXE_LOCK_LEAF),
        // The moderation settings' read-write lock has no documented place: named only.
        MP_LOCK(SwIntMitiIntervalLock, 0),
    };
    const QXE_LOCK_PAIR pairs[] = {
        MP_PAIR(PhyAccessLock, TallyLock),
        MP_PAIR(PmLock, MacOcpLock),
        // Wake frames are written to the chip under PmLock, which guards the stored patterns.
        MP_PAIR(PmLock, ExtMacLock),
        MP_PAIR(PmLock, WakePatternLock),
        MP_PAIR(FwSendLock, FwRecvLock),
        // Multi-register PHY sequences hold PhyAccessLock outside every lock a PHY access
        // takes: DashLock on the chips whose firmware shares the PHY, MacOcpLock for the
        // bit-banged interface. The PHY set-up and the speed programming inside such a
        // sequence take the lock of each MAC-side door they use (MAC OCP, EXT_MAC) as well.
        MP_PAIR(PhyAccessLock, DashLock),
        MP_PAIR(PhyAccessLock, MacOcpLock),
        MP_PAIR(PhyAccessLock, ExtMacLock),
        // The PHY patch step inside PhyAccessLock reads the PHY variant of ChipType 38 from the
        // eFuse.
        MP_PAIR(PhyAccessLock, EfuseLock),
        // A DASH sequence reaches the firmware's OCP space of the second generation through
        // the EXT_MAC window.
        MP_PAIR(DashLock, ExtMacLock),
        // The firmware mailbox reads the firmware's state and rings its doorbells inside the
        // lock of its direction; delivered messages are taken under the event lock. The
        // driver-state handshake holds both message locks around its EXT_MAC command write and
        // its DASH_OCP writes and polls; the firmware's restart request rewrites the ring
        // addresses under DashLock inside FwSendLock. Nothing takes a message lock inside
        // DashLock or ExtMacLock.
        MP_PAIR(FwSendLock, DashLock),
        MP_PAIR(FwSendLock, ExtMacLock),
        MP_PAIR(FwRecvLock, DashLock),
        MP_PAIR(FwRecvLock, ExtMacLock),
        MP_PAIR(FwRecvLock, OobEventLock),
    };
    QXE_LOCK_ORDER order{};
    order.Magic = QXE_LOCK_ORDER_MAGIC;
    order.Size = sizeof(QXE_LOCK_ORDER);
    const char context[] = "Adapter";
    for (ULONG i = 0; i < sizeof(context); i++) {
        order.ContextName[i] = context[i];
    }
    static_assert(sizeof(locks) / sizeof(locks[0]) <= QXE_LOCK_ORDER_MAX_LOCKS);
    static_assert(sizeof(pairs) / sizeof(pairs[0]) <= QXE_LOCK_ORDER_MAX_PAIRS);
    for (const QXE_LOCK_ENTRY& e : locks) {
        order.Locks[order.LockCount++] = e;
    }
    for (const QXE_LOCK_PAIR& p : pairs) {
        order.Pairs[order.PairCount++] = p;
    }
    return order;
}

#undef MP_LOCK
#undef MP_PAIR

}  // namespace

__attribute__((used, section(QXE_LOCK_ORDER_SECTION))) constexpr QXE_LOCK_ORDER MpLockOrder = MpMakeLockOrder();

NDIS_STATUS NICAllocAdapter(PMP_ADAPTER* pAdapter, NDIS_HANDLE AdapterHandle)
{
    MpDebugPrint(MP_TRACE, "--> NICAllocAdapter\n");
    *pAdapter = nullptr;

    // The record starts on the shared-data alignment so that hot fields do not share a cache
    // line with whatever lies before the block.
    ULONG Alignment = NdisGetSharedDataAlignment();
    if (Alignment == 0) {
        Alignment = 1;
    }
    const ULONG RawSize = Alignment + (ULONG)sizeof(MP_ADAPTER);
    PVOID Raw = NdisAllocateMemoryWithTagPriority(AdapterHandle, RawSize, MP_MEMORY_TAG, LowPoolPriority);
    if (Raw == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate memory - ADAPTER\n");
        return NDIS_STATUS_RESOURCES;
    }
    NdisZeroMemory(Raw, RawSize);

    ULONG_PTR Start = ((ULONG_PTR)Raw + Alignment - 1) / Alignment * Alignment;
    PMP_ADAPTER Adapter = reinterpret_cast<PMP_ADAPTER>(Start);
    Adapter->RawAdapterMemory = Raw;
    Adapter->RawAdapterSize = RawSize;
    Adapter->AdapterHandle = AdapterHandle;
    *pAdapter = Adapter;

    InterlockedExchange(&Adapter->RefCount, 1);

    Adapter->SendWaitQueue.Head = Adapter->SendWaitQueue.Tail = nullptr;
    Adapter->SendWaitQueueHPQ.Head = Adapter->SendWaitQueueHPQ.Tail = nullptr;
    Adapter->nWaitSend = 0;
    Adapter->nWaitSendHPQ = 0;
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        InitializeListHead(&Adapter->RecvList[q]);
        InitializeListHead(&Adapter->RecvWaitList[q]);
        InitializeListHead(&Adapter->RecvPendList[q]);
    }
    InitializeListHead(&Adapter->WakePatternList);
    InitializeListHead(&Adapter->ArpOffloadList);
    InitializeListHead(&Adapter->NsOffloadList);

    NdisInitializeEvent(&Adapter->WatchdogTimerDoneEvent);
    NdisInitializeEvent(&Adapter->CheckForHangDoneEvent);
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        NdisInitializeEvent(&Adapter->DpcDoneEvent[q]);
    }
    NdisInitializeEvent(&Adapter->RefDoneEvent);
    NdisInitializeEvent(&Adapter->SendsSettledEvent);
    NdisInitializeEvent(&Adapter->ChipQuietEvent);

    NdisAllocateSpinLock(&Adapter->Lock);
    NdisAllocateSpinLock(&Adapter->SendLock);
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        NdisAllocateSpinLock(&Adapter->RecvLock[q]);
    }
    NdisAllocateSpinLock(&Adapter->PhyAccessLock);
    NdisAllocateSpinLock(&Adapter->ExtMacLock);
    NdisAllocateSpinLock(&Adapter->ControlRegLock);
    NdisAllocateSpinLock(&Adapter->TallyLock);
    NdisAllocateSpinLock(&Adapter->EphyLock);
    NdisAllocateSpinLock(&Adapter->WakePatternLock);
    NdisAllocateSpinLock(&Adapter->HwAccessLock);
    NdisAllocateSpinLock(&Adapter->FwRecvLock);
    NdisAllocateSpinLock(&Adapter->FwSendLock);
    NdisAllocateSpinLock(&Adapter->DashLock);
    NdisAllocateSpinLock(&Adapter->DashCpuLock);
    NdisAllocateSpinLock(&Adapter->DashUsbLock);
    NdisAllocateSpinLock(&Adapter->OobEventLock);
    NdisAllocateSpinLock(&Adapter->EfuseLock);
    NdisAllocateSpinLock(&Adapter->PciConfigLock);
    NdisAllocateSpinLock(&Adapter->I2cEepromRegLock);
    NdisAllocateSpinLock(&Adapter->PmLock);
    NdisAllocateSpinLock(&Adapter->MacOcpLock);
    NdisAllocateSpinLock(&Adapter->ControlDeviceLock);

#if QXE_NDIS_VERSION >= 0x620
    Adapter->SwIntMitiIntervalLock = NdisAllocateRWLock(AdapterHandle);
    if (Adapter->SwIntMitiIntervalLock == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate SwIntMitiIntervalLock RW Lock \n");
        return NDIS_STATUS_RESOURCES;
    }
#endif

    Adapter->ResetWorkItem = NdisAllocateIoWorkItem(AdapterHandle);
    if (Adapter->ResetWorkItem == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Ndis Reset Workitem \n");
        return NDIS_STATUS_RESOURCES;
    }
    Adapter->PauseWorkItem = NdisAllocateIoWorkItem(AdapterHandle);
    if (Adapter->PauseWorkItem == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Ndis Pause Workitem\n");
        return NDIS_STATUS_RESOURCES;
    }
    Adapter->PowerWorkItem = NdisAllocateIoWorkItem(AdapterHandle);
    if (Adapter->PowerWorkItem == nullptr) {
        MpDebugPrint(MP_ERROR, "Failed to allocate Ndis Power Workitem\n");
        return NDIS_STATUS_RESOURCES;
    }

    // A fifth concurrent adapter is served but not recorded.
    for (ULONG i = 0; i < MP_MAX_ADAPTER_SLOTS; i++) {
        if (GlobalAdapterSlots[i] == nullptr) {
            GlobalAdapterSlots[i] = Adapter;
            Adapter->pGlobalAdapterSlot = &GlobalAdapterSlots[i];
            break;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

// Frees the coalesce buffers of one transmit queue: each record's MDL and, unless the buffers
// are slices of one block, its own shared memory; then the block.
static VOID MpFreeSendBuffers(PMP_ADAPTER Adapter, PSINGLE_LIST_ENTRY FreeList, BOOLEAN InOneBlock,
                              MP_SHARED_MEMORY* Block)
{
    for (PSINGLE_LIST_ENTRY Entry = PopEntryList(FreeList); Entry != nullptr; Entry = PopEntryList(FreeList)) {
        auto TxBuf = CONTAINING_RECORD(Entry, MP_TXBUF, Next);
        if (TxBuf->Mdl != nullptr) {
            NdisFreeMdl(TxBuf->Mdl);
            TxBuf->Mdl = nullptr;
        }
        if (!InOneBlock && TxBuf->AllocVa != nullptr) {
            NdisMFreeSharedMemory(Adapter->AdapterHandle, TxBuf->AllocSize, TRUE, TxBuf->AllocVa, TxBuf->AllocPa);
        }
        TxBuf->AllocVa = nullptr;
        TxBuf->BufferVa = nullptr;
    }
    NICFreeSharedMemoryBlock(Adapter, Block);
}

VOID NICEmptyWakeLists(PMP_ADAPTER Adapter)
{
    NICFreeWakeUpPatternList(Adapter);
#if QXE_NDIS_VERSION >= 0x620
    if (Adapter->ProtocolOffloadStyle != 0) {
        NICFreeArpOffloadList(Adapter);
        NICFreeNsOffloadList(Adapter);
    }
#endif
}

// Every step tests that its resource exists; a block exists only when its feature was on
// when start-up allocated it.
VOID NICFreeAdapter(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICFreeAdapter\n");

    // 1. User events of the firmware requests.
    if (Adapter->OobReqEvent != nullptr) {
        ObDereferenceObject(Adapter->OobReqEvent);
        Adapter->OobReqEvent = nullptr;
    }
    Adapter->OobReqEventClaimed = 0;
    if (Adapter->OobAckEvent != nullptr) {
        ObDereferenceObject(Adapter->OobAckEvent);
        Adapter->OobAckEvent = nullptr;
    }
    Adapter->OobAckEventClaimed = 0;

    // 2. System power-state callback.
    NICUnregisterPowerCallback(Adapter);

    // 3. Interrupt.
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_INTERRUPT_IN_USE) {
        NdisMDeregisterInterruptEx(Adapter->InterruptHandle);
        Adapter->InterruptHandle = nullptr;
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_INTERRUPT_IN_USE);
    }

    // 4. Register window and I/O ports.
    if (Adapter->CSRAddress != nullptr) {
        NdisMUnmapIoSpace(Adapter->AdapterHandle, Adapter->CSRAddress, HW_WINDOW_SIZE);
        Adapter->CSRAddress = nullptr;
    }
    if (Adapter->PortOffset != nullptr) {
        NdisMDeregisterIoPortRange(Adapter->AdapterHandle, Adapter->IoBaseAddress, Adapter->IoRange,
                                   Adapter->PortOffset);
        Adapter->PortOffset = nullptr;
    }

    // 5. Receive frame descriptors still posted or parked, back to the lookaside list.
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_RECV_LOOKASIDE) {
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            PLIST_ENTRY Lists[2] = {&Adapter->RecvList[q], &Adapter->RecvWaitList[q]};
            for (PLIST_ENTRY Head : Lists) {
                while (!IsListEmpty(Head)) {
                    auto Rfd = CONTAINING_RECORD(RemoveHeadList(Head), MP_RFD, Link);
                    NICFreeRfd(Adapter, Rfd);
                    NdisFreeToNPagedLookasideList(&Adapter->RecvLookaside, Rfd);
                }
            }
        }
    }

    // 6. Receive buffer blocks and header-data-split header blocks.
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        NICFreeSharedMemoryBlock(Adapter, &Adapter->RfdBlock[q]);
        NICFreeSharedMemoryBlock(Adapter, &Adapter->HdsHeaderMem[q]);
    }

    // 7. Hardware-test resources.
    HwTestFreeResources(Adapter);

    // 8. Receive list pool and the lookaside list.
    if (Adapter->RecvNblPoolHandle != nullptr) {
        NdisFreeNetBufferListPool(Adapter->RecvNblPoolHandle);
        Adapter->RecvNblPoolHandle = nullptr;
    }
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_RECV_LOOKASIDE) {
        NdisDeleteNPagedLookasideList(&Adapter->RecvLookaside);
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RECV_LOOKASIDE);
    }

    // 9. Transmit coalesce buffers with their MDLs; the high-priority queue's are one block.
    MpFreeSendBuffers(Adapter, &Adapter->SendBufferFreeList, Adapter->SendBuffersInOneBlock,
                      &Adapter->SendBufferBlock);
    MpFreeSendBuffers(Adapter, &Adapter->SendBufferFreeListHPQ, TRUE, &Adapter->SendBufferBlockHPQ);

    // 10. The other shared-memory blocks, then the RSS table, pad, firmware and LSO blocks.
    NICFreeSharedMemoryBlock(Adapter, &Adapter->TxPatchBuffer);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->TallyMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->TxDescMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->TxDescMemHPQ);
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        NICFreeSharedMemoryBlock(Adapter, &Adapter->RxDescMem[q]);
    }
    NICFreePool(Adapter->RssCpuToQueueTable);
    Adapter->RssCpuToQueueTableSize = 0;
    Adapter->RssCpuMaps[0].CpuToQueue = nullptr;
    Adapter->RssCpuMaps[1].CpuToQueue = nullptr;
    NICFreeSharedMemoryBlock(Adapter, &Adapter->PadBufferMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->FwSendDescMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->FwSendBufMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->FwRecvDescMem);
    NICFreeSharedMemoryBlock(Adapter, &Adapter->FwRecvBufMem);
    NICFreePool(Adapter->OobRxBuffer);
    Adapter->OobRxBuffer = nullptr;
    NICFreePool(Adapter->OobReplyBuffer);
    Adapter->OobReplyBuffer = nullptr;
    for (ULONG i = 0; i < MP_MAX_TCB; i++) {
        if (Adapter->SwLsoHeaderMemVa[i] != nullptr) {
            NdisMFreeSharedMemory(Adapter->AdapterHandle, MP_SW_LSO_HEADER_SIZE, TRUE,
                                  Adapter->SwLsoHeaderMemVa[i], Adapter->SwLsoHeaderMemPa[i]);
            Adapter->SwLsoHeaderMemVa[i] = nullptr;
        }
    }

    // 11. Scatter-gather DMA, pool blocks, timers and work items.
    if (Adapter->NdisSgDmaHandle != nullptr) {
        NdisMDeregisterScatterGatherDma(Adapter->NdisSgDmaHandle);
        Adapter->NdisSgDmaHandle = nullptr;
    }
    NICFreePool(Adapter->TcbMem);
    NICFreePool(Adapter->SgListMem);
    NICFreePool(Adapter->TcbMemHPQ);
    NICFreePool(Adapter->SgListMemHPQ);
    NICFreePool(Adapter->pMemSendingTcbList);
    NICFreePool(Adapter->pMemSendingTcbListHPQ);
    NICFreePool(Adapter->WpdPacketBuffer);
    Adapter->WpdPacketBufferSize = 0;
    // The halt's stop waited for the timers' references, which a routine drops before it
    // returns: one may still be on its way out on another processor, and the timer object is
    // the system's until its call has returned.
    if (Adapter->WatchdogTimer != nullptr || Adapter->CheckForHangTimer != nullptr) {
        KeFlushQueuedDpcs();
    }
    if (Adapter->WatchdogTimer != nullptr) {
        NdisFreeTimerObject(Adapter->WatchdogTimer);
        Adapter->WatchdogTimer = nullptr;
    }
    if (Adapter->CheckForHangTimer != nullptr) {
        NdisFreeTimerObject(Adapter->CheckForHangTimer);
        Adapter->CheckForHangTimer = nullptr;
    }
    if (Adapter->ResetWorkItem != nullptr) {
        NdisFreeIoWorkItem(Adapter->ResetWorkItem);
        Adapter->ResetWorkItem = nullptr;
    }
    if (Adapter->PauseWorkItem != nullptr) {
        NdisFreeIoWorkItem(Adapter->PauseWorkItem);
        Adapter->PauseWorkItem = nullptr;
    }
    if (Adapter->PowerWorkItem != nullptr) {
        NdisFreeIoWorkItem(Adapter->PowerWorkItem);
        Adapter->PowerWorkItem = nullptr;
    }
    NICFreePool(Adapter->Ipv6UdpParseBuffer);

    // 12. Wake patterns and, on chips with protocol offload, the offload entries.
    NICEmptyWakeLists(Adapter);

    // 13. The root port's Link Control mapping.
    if (Adapter->ParentBridgeLinkCtlMapping != nullptr) {
        HwUnmapRootPortLinkControl(Adapter->ParentBridgeLinkCtlMapping, MP_LINK_CONTROL_MAPPING_LENGTH);
        Adapter->ParentBridgeLinkCtlMapping = nullptr;
        Adapter->ParentBridgeLinkCtlPtr = nullptr;
    }

    // 14. Read-write lock.
#if QXE_NDIS_VERSION >= 0x620
    if (Adapter->SwIntMitiIntervalLock != nullptr) {
        NdisFreeRWLock(Adapter->SwIntMitiIntervalLock);
        Adapter->SwIntMitiIntervalLock = nullptr;
    }
#endif

    // 15. The adapter slot.
    if (Adapter->pGlobalAdapterSlot != nullptr) {
        *Adapter->pGlobalAdapterSlot = nullptr;
        Adapter->pGlobalAdapterSlot = nullptr;
    }

    // 16. The record itself.
    NdisFreeMemory(Adapter->RawAdapterMemory, 0, 0);
    MpDebugPrint(MP_TRACE, "<-- NICFreeAdapter\n");
}
