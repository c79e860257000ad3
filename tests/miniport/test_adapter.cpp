// The adapter context: allocation, every allocation failure freed cleanly, the adapter slot
// table, and NICFreeAdapter releasing every kind of resource an adapter can own.

#include "support/driver_fixture.h"

#include <cstring>

#include "hw/helpers.h"
#include "requests/wake_patterns.h"

namespace qxe::test {
namespace {

using host::FaultPoint;

// Exercises the life of an adapter record: how it is allocated and aligned, what it looks like
// when an allocation fails half way, how it is entered in GlobalAdapterSlots, and what its release
// gives back. The plain cases allocate a record, inspect its fields and free it again. The release
// cases first hang real host resources on the record by hand, filling the same fields the driver
// frees from, then free it once and judge the result by the host's leak report, pool count and
// call counts. The order inside that filling step matters, because later resources are carved from
// pools, blocks and sizes set up earlier.
class AdapterTest : public DriverTest {};

TEST_F(AdapterTest, AllocationAlignsZeroesAndInitialises)
{
    // The alignment is a host setting that has to be in place before the record is allocated, so
    // each round starts from a reset host. The rounds run from 8 bytes up to 4096, where a raw
    // block starting at 0x1010 could hold the record no earlier than 0x2000.
    for (ULONG alignment : {8u, 64u, 128u, 4096u}) {
        ResetHost();
        Host().HostKnobs().SharedDataAlignment = alignment;
        PMP_ADAPTER a = AllocAdapter();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignment, 0u) << alignment;
        auto raw = static_cast<const uint8_t*>(a->RawAdapterMemory);
        // The record lies somewhere inside a larger raw block. Its start must not precede the
        // block, and a + 1, the first byte after the record, must not pass the block's end;
        // otherwise rounding up for alignment would push the tail into foreign memory.
        EXPECT_GE(reinterpret_cast<const uint8_t*>(a), raw);
        EXPECT_LE(reinterpret_cast<const uint8_t*>(a + 1), raw + a->RawAdapterSize);

        EXPECT_EQ(a->RefCount, 1);
        EXPECT_EQ(a->Flags, 0u);
        EXPECT_EQ(a->CSRAddress, nullptr);
        EXPECT_EQ(a->PortOffset, nullptr);
        EXPECT_EQ(a->HwIoErrorLatched, 0);
        EXPECT_EQ(a->SendWaitQueue.Head, nullptr);
        EXPECT_EQ(a->SendWaitQueueHPQ.Tail, nullptr);
        for (unsigned q = 0; q < MP_MAX_RX_QUEUES; q++) {
            EXPECT_TRUE(IsListEmpty(&a->RecvList[q]));
            EXPECT_TRUE(IsListEmpty(&a->RecvWaitList[q]));
            EXPECT_TRUE(IsListEmpty(&a->RecvPendList[q]));
        }
        EXPECT_TRUE(IsListEmpty(&a->WakePatternList));
        EXPECT_TRUE(IsListEmpty(&a->ArpOffloadList));
        EXPECT_TRUE(IsListEmpty(&a->NsOffloadList));
        EXPECT_NE(a->ResetWorkItem, nullptr);
        EXPECT_NE(a->PauseWorkItem, nullptr);
        // Compares two truth values, so it fails both when the lock is missing on 6.20 and later
        // and when it exists on an earlier build.
        EXPECT_EQ(a->SwIntMitiIntervalLock != nullptr, NdisAtLeast(0x620));
        // Slot 0 is expected in every round because the FreeAdapter at the end of the round
        // empties it again. The record and the table must point at each other.
        EXPECT_EQ(a->pGlobalAdapterSlot, &GlobalAdapterSlots[0]);
        EXPECT_EQ(GlobalAdapterSlots[0], a);

        // The locks work and nest in the documented order.
        Run([&] {
            // The outer acquire raises the processor to DISPATCH_LEVEL, which the Dpr variants
            // require and do not arrange themselves. It therefore comes first, and its release,
            // which lowers the level again, comes last.
            NdisAcquireSpinLock(&a->Lock);
            NdisDprAcquireSpinLock(&a->SendLock);
            NdisDprAcquireSpinLock(&a->ControlRegLock);
            NdisDprAcquireSpinLock(&a->HwAccessLock);
            NdisDprReleaseSpinLock(&a->HwAccessLock);
            NdisDprReleaseSpinLock(&a->ControlRegLock);
            NdisDprReleaseSpinLock(&a->SendLock);
            NdisReleaseSpinLock(&a->Lock);
        });
        FreeAdapter(a);
        EXPECT_EQ(GlobalAdapterSlots[0], nullptr);
    }
}

// Every allocation point fails once; the partly built record (if any) is returned and frees
// cleanly, leaving no pool, work item or lock behind (checked at teardown).
TEST_F(AdapterTest, EveryAllocationFailureReturnsResourcesAndFreesCleanly)
{
    // One failing allocation and the state it must leave. The work item flags tell how far the
    // allocation got before it stopped.
    struct Case {
        const char* what;
        host::FaultRule rule;
        bool record;          // the partly built record comes back
        bool resetWorkItem;
        bool pauseWorkItem;
        bool powerWorkItem;
        unsigned minNdis = 0;     // the read-write lock exists from NDIS 6.20 on
    };
    // The three work item rules differ only in which request fails, and that fixes the order of
    // creation: when the second one fails, the reset work item exists while the pause and power
    // work items are still null.
    const Case cases[] = {
        {"adapter block", {FaultPoint::PoolAllocation, 1, 1, 0, MP_MEMORY_TAG}, false, false, false, false},
        {"read-write lock", {FaultPoint::RwLock, 1, 1}, true, false, false, false, 0x620},
        {"reset work item", {FaultPoint::WorkItem, 1, 1}, true, false, false, false},
        {"pause work item", {FaultPoint::WorkItem, 2, 1}, true, true, false, false},
        {"power work item", {FaultPoint::WorkItem, 3, 1}, true, true, true, false},
    };
    for (const auto& tc : cases) {
        // On an earlier build the lock is never requested, so the fault would not fire and the
        // allocation would succeed against the expectation.
        if (!NdisAtLeast(tc.minNdis)) continue;
        ResetHost();
        int device = AddDevice();
        // Injected only after the device has been added, so that it is the adapter allocation that
        // runs into it.
        Host().InjectFault(tc.rule);
        PMP_ADAPTER a = nullptr;
        // A failure status and a non-null record can come back together. The caller then owns the
        // partly built record and has to pass it to FreeAdapter, as done below.
        EXPECT_EQ(TryAllocAdapter(device, &a), NDIS_STATUS_RESOURCES) << tc.what;
        ASSERT_EQ(a != nullptr, tc.record) << tc.what;
        if (a != nullptr) {
            EXPECT_EQ(a->ResetWorkItem != nullptr, tc.resetWorkItem) << tc.what;
            EXPECT_EQ(a->PauseWorkItem != nullptr, tc.pauseWorkItem) << tc.what;
            EXPECT_EQ(a->PowerWorkItem != nullptr, tc.powerWorkItem) << tc.what;
            // A record that failed to build must not be entered in the table, since others could
            // find it there. The loop after the release checks all slots for the same reason.
            EXPECT_EQ(a->pGlobalAdapterSlot, nullptr) << tc.what;
            FreeAdapter(a);
        }
        for (auto slot : GlobalAdapterSlots) EXPECT_EQ(slot, nullptr) << tc.what;
        EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u) << tc.what << "\n" << Host().LeakReport();
        EXPECT_EQ(Host().LeakReport(), "") << tc.what;
    }
}

// The table has room for four adapters. A fifth is allocated like the others but carries a null
// slot pointer, which its release has to respect.
TEST_F(AdapterTest, FifthAdapterIsServedButNotRecorded)
{
    PMP_ADAPTER a[5];
    for (auto& adapter : a) adapter = AllocAdapter();
    for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(GlobalAdapterSlots[i], a[i]);
        EXPECT_EQ(a[i]->pGlobalAdapterSlot, &GlobalAdapterSlots[i]);
    }
    EXPECT_EQ(a[4]->pGlobalAdapterSlot, nullptr);

    // The unrecorded adapter goes first, while the table is full: its release must not clear a
    // slot that belongs to one of the other four.
    FreeAdapter(a[4]);
    for (unsigned i = 0; i < 4; i++) EXPECT_EQ(GlobalAdapterSlots[i], a[i]);

    // A freed slot is reused first.
    FreeAdapter(a[1]);
    EXPECT_EQ(GlobalAdapterSlots[1], nullptr);
    // Slots 0, 2 and 3 are still taken here, so the new record can only land in slot 1.
    PMP_ADAPTER b = AllocAdapter();
    EXPECT_EQ(GlobalAdapterSlots[1], b);
}

// ---- NICFreeAdapter on an adapter that owns one of every kind of resource ------------------

VOID TestTimerRoutine(PVOID, PVOID, PVOID, PVOID) {}
// The handlers around here have no work to do. Populate needs their addresses for its
// registrations and never triggers them.
VOID TestProcessSgList(PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST, PVOID) {}
// FALSE tells NDIS that the interrupt was not raised by this device.
BOOLEAN TestIsr(NDIS_HANDLE, PBOOLEAN, PULONG) { return FALSE; }
VOID TestDpc(NDIS_HANDLE, PVOID, PVOID, PVOID) {}
VOID TestPowerCallback(PVOID, PVOID, PVOID) {}

// Adds helpers that give the adapter in member a real resources. That member must be set before
// any helper runs, because they all allocate through its AdapterHandle or its pools.
class FreeAdapterTest : public AdapterTest {
protected:
    // Allocates cached shared memory and notes its length in the block, because shared memory must
    // be freed with the length it was allocated with. If the allocation fails, the assertion
    // leaves this helper before AllocSize is written.
    void Shared(MP_SHARED_MEMORY* block, ULONG size)
    {
        NdisMAllocateSharedMemory(a->AdapterHandle, size, TRUE, &block->AllocVa, &block->AllocPa);
        ASSERT_NE(block->AllocVa, nullptr);
        block->AllocSize = size;
    }
    // The memory comes back unzeroed, so callers clear what they need cleared. The check is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    PVOID Pool(ULONG size)
    {
        PVOID p = NdisAllocateMemoryWithTagPriority(a->AdapterHandle, size, MP_MEMORY_TAG, LowPoolPriority);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // A receive frame descriptor with its list, MDL and (unless from the block) own buffer.
    PMP_RFD Rfd(bool fromBlock)
    {
        // Needs the lookaside list, the list pool, RecvBufAllocSize and, for fromBlock,
        // RfdBlock[0] to be ready. Lookaside entries hold old bytes, hence the clearing, which
        // also leaves the flags at zero for a descriptor that owns its buffer.
        auto rfd = static_cast<PMP_RFD>(NdisAllocateFromNPagedLookasideList(&a->RecvLookaside));
        EXPECT_NE(rfd, nullptr);
        std::memset(rfd, 0, sizeof(*rfd));
        if (fromBlock) {
            // This buffer is part of RfdBlock[0] and goes back with that block. The flag sets the
            // descriptor apart from one with its own allocation; freeing the buffer by itself as
            // well would release the same memory twice.
            rfd->RfdFlags = RFD_FLAG_FROM_BLOCK;
            rfd->SharedVa = a->RfdBlock[0].AllocVa;
            rfd->SharedPa = a->RfdBlock[0].AllocPa;
        } else {
            NdisMAllocateSharedMemory(a->AdapterHandle, a->RecvBufAllocSize, TRUE, &rfd->SharedVa, &rfd->SharedPa);
        }
        rfd->BufferVa = rfd->SharedVa;
        // Describes 1518 bytes of a buffer of 1514 + 79 = 1593. It has to exist before the next
        // line, which builds the list and its NET_BUFFER on top of it.
        rfd->Mdl = NdisAllocateMdl(a->AdapterHandle, rfd->BufferVa, 1518);
        rfd->NetBufferList = NdisAllocateNetBufferAndNetBufferList(a->RecvNblPoolHandle, 0, 0, rfd->Mdl, 0, 0);
        EXPECT_NE(rfd->NetBufferList, nullptr);
        return rfd;
    }

    // Fills the record in dependency order: sizes and pools before whatever is taken from them.
    // The Flags bits are set only after the matching registration has succeeded, since a failed
    // ASSERT returns from here first.
    void Populate(int device)
    {
        NDIS_HANDLE h = a->AdapterHandle;
        const auto& cfg = Host().Device(device).Config();

        // Ports and the register window.
        a->IoBaseAddress = cfg.IoBase;
        // Base and length stay in the record because deregistering the port range takes both
        // again, along with the mapped offset.
        a->IoRange = cfg.IoLength;
        ASSERT_EQ(NdisMRegisterIoPortRange(&a->PortOffset, h, a->IoBaseAddress, a->IoRange), NDIS_STATUS_SUCCESS);
        NDIS_PHYSICAL_ADDRESS pa;
        pa.QuadPart = LONGLONG(cfg.MmioBase);
        PVOID csr = nullptr;
        ASSERT_EQ(NdisMMapIoSpace(&csr, h, pa, HW_WINDOW_SIZE), NDIS_STATUS_SUCCESS);
        a->CSRAddress = static_cast<PUCHAR>(csr);

        // Scatter-gather DMA, then shared memory.
        NDIS_SG_DMA_DESCRIPTION dma{};
        dma.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, NDIS_SG_DMA_DESCRIPTION_REVISION_1,
                      USHORT(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
        dma.MaximumPhysicalMapping = 1514;
        dma.ProcessSGListHandler = TestProcessSgList;
        ASSERT_EQ(NdisMRegisterScatterGatherDma(h, &dma, &a->NdisSgDmaHandle), NDIS_STATUS_SUCCESS);
        a->Flags |= fMP_ADAPTER_SG_DMA_REGISTERED;

        // Transmit side: control blocks with their coalesce-buffer records, each record with
        // its own buffer; the high-priority queue's buffers as one block.
        const ULONG tcbs = 2;
        a->TcbMem = Pool(tcbs * (sizeof(MP_TCB) + sizeof(MP_TXBUF)));
        // One allocation holds both arrays: two control blocks, then two buffer records, which
        // therefore start 2 * sizeof(MP_TCB) bytes in. Freeing TcbMem takes the records with it,
        // so their buffers and MDLs have to be released before that.
        auto records = reinterpret_cast<MP_TXBUF*>(static_cast<MP_TCB*>(a->TcbMem) + tcbs);
        for (ULONG i = 0; i < tcbs; i++) {
            MP_TXBUF* r = &records[i];
            std::memset(r, 0, sizeof(*r));
            // AllocSize is the full 1600 bytes handed to the allocator, while BufferSize and the
            // MDL cover only the 1536 in use. The free has to go by the former.
            r->AllocSize = 64 + 1536;
            NdisMAllocateSharedMemory(h, r->AllocSize, TRUE, &r->AllocVa, &r->AllocPa);
            r->BufferVa = r->AllocVa;
            r->BufferSize = 1536;
            r->Mdl = NdisAllocateMdl(h, r->BufferVa, r->BufferSize);
            PushEntryList(&a->SendBufferFreeList, &r->Next);
        }
        a->SgListMem = Pool(tcbs * 256);
        a->TcbMemHPQ = Pool(sizeof(MP_TCB) + sizeof(MP_TXBUF));
        auto hpq = reinterpret_cast<MP_TXBUF*>(static_cast<MP_TCB*>(a->TcbMemHPQ) + 1);
        std::memset(hpq, 0, sizeof(*hpq));
        Shared(&a->SendBufferBlockHPQ, 2048);
        // This record borrows its buffer from SendBufferBlockHPQ, so its AllocSize stays 0 from
        // the clearing above. Only the MDL is its own; the memory is returned once, with the
        // block.
        hpq->AllocVa = hpq->BufferVa = a->SendBufferBlockHPQ.AllocVa;
        hpq->Mdl = NdisAllocateMdl(h, hpq->BufferVa, 1552);
        PushEntryList(&a->SendBufferFreeListHPQ, &hpq->Next);
        a->SgListMemHPQ = Pool(256);
        a->pMemSendingTcbList = static_cast<MP_SENDING_ENTRY*>(Pool(tcbs * sizeof(MP_SENDING_ENTRY)));
        a->pMemSendingTcbListHPQ = static_cast<MP_SENDING_ENTRY*>(Pool(sizeof(MP_SENDING_ENTRY)));
        a->Ipv6UdpParseBuffer = Pool(1514);
        Shared(&a->TxPatchBuffer, 1514 + 255);
        Shared(&a->TallyMem, 127);
        Shared(&a->TxDescMem, 64 * 16 + 255);
        Shared(&a->TxDescMemHPQ, 8 * 16 + 255);
        Shared(&a->PadBufferMem, 256);
        Shared(&a->FwSendDescMem, 319);
        Shared(&a->FwSendBufMem, 6335);
        Shared(&a->FwRecvDescMem, 319);
        Shared(&a->FwRecvBufMem, 6335);
        for (ULONG i = 0; i < tcbs; i++) {
            // No length is kept per header buffer, since all share the constant
            // MP_SW_LSO_HEADER_SIZE. Only the first two entries of the arrays are filled here.
            NdisMAllocateSharedMemory(h, MP_SW_LSO_HEADER_SIZE, TRUE, &a->SwLsoHeaderMemVa[i], &a->SwLsoHeaderMemPa[i]);
        }
        a->RssCpuToQueueTable = static_cast<PULONG>(Pool(4 * 4));
        // Counted in bytes: four entries of four bytes make 16.
        a->RssCpuToQueueTableSize = 16;

        // Receive side: rings, a buffer block, a header block, the lookaside list and the list
        // pool, and descriptors both posted and parked, from the block and on their own.
        a->RecvBufAllocSize = 1514 + 79;
        for (unsigned q = 0; q < MP_MAX_RX_QUEUES; q++) Shared(&a->RxDescMem[q], 64 * 16 + 255);
        // Room for four buffers of 1593 bytes, 6372 in all. It must exist before Rfd(true) takes
        // its address.
        Shared(&a->RfdBlock[0], 4 * a->RecvBufAllocSize);
        // Only entry 1 is filled, so a release that looked at entry 0 alone would show up as a
        // leak.
        Shared(&a->HdsHeaderMem[1], 2 * 64 * 128);
        NdisInitializeNPagedLookasideList(&a->RecvLookaside, nullptr, nullptr, 0, sizeof(MP_RFD), MP_MEMORY_TAG, 0);
        // The lookaside list is embedded in the record and has no handle to compare with null, so
        // this bit alone says that it was initialised.
        a->Flags |= fMP_ADAPTER_RECV_LOOKASIDE;
        NET_BUFFER_LIST_POOL_PARAMETERS pool{};
        pool.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                       USHORT(NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)};
        // NdisAllocateNetBufferAndNetBufferList, used by Rfd, works only with a pool created this
        // way.
        pool.fAllocateNetBuffer = TRUE;
        pool.PoolTag = MP_MEMORY_TAG;
        a->RecvNblPoolHandle = NdisAllocateNetBufferListPool(h, &pool);
        ASSERT_NE(a->RecvNblPoolHandle, nullptr);
        InsertTailList(&a->RecvList[0], &Rfd(true)->Link);
        InsertTailList(&a->RecvList[0], &Rfd(false)->Link);
        // Parked on queue 3, so the release has to walk the wait lists beyond the first queue as
        // well as the posted descriptors.
        InsertTailList(&a->RecvWaitList[3], &Rfd(false)->Link);

        a->WpdPacketBuffer = static_cast<PUCHAR>(Pool(1706));
        a->WpdPacketBufferSize = 1706;

        if (NdisAtLeast(0x620)) {
        // Hardware-test resources and the control device's identity cache.
        a->DeviceInstanceIdCache = Pool(400);
        a->HwTestNblPool = NdisAllocateNetBufferListPool(h, &pool);
        for (ULONG i = 0; i < 3; i++) {
            a->HwTestTxBuffers[i] = Pool(2000);
            a->HwTestTxMdls[i] = NdisAllocateMdl(h, a->HwTestTxBuffers[i], 2000);
        }
        // A lone entry at index 9 with nothing set here before it: a release loop that stopped at
        // the first null pointer would miss it.
        a->HwTestRxCopyBuffers[9] = Pool(2000);
        NET_BUFFER_POOL_PARAMETERS nbPool{};
        nbPool.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_POOL_PARAMETERS_REVISION_1,
                         USHORT(NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1)};
        nbPool.PoolTag = MP_MEMORY_TAG;
        a->HwTestNbPool = NdisAllocateNetBufferPool(h, &nbPool);
        for (ULONG i = 0; i < 3; i++) {
            // Each NET_BUFFER covers the whole 2000 bytes of its MDL. The three are not linked to
            // HwTestNbl, so they have to be found through this array, and before their pool is
            // freed.
            a->HwTestTxNbs[i] = NdisAllocateNetBuffer(a->HwTestNbPool, a->HwTestTxMdls[i], 0, 2000);
        }
        a->HwTestNbl = NdisAllocateNetBufferList(a->HwTestNblPool, 0, 0);
        }

        // Timers.
        NDIS_TIMER_CHARACTERISTICS timer{};
        timer.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                        USHORT(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
        timer.AllocationTag = MP_MEMORY_TAG;
        timer.TimerFunction = TestTimerRoutine;
        timer.FunctionContext = a;
        // Both timers are built from the same description and are never armed here, so only the
        // objects themselves have to be released.
        ASSERT_EQ(NdisAllocateTimerObject(h, &timer, &a->WatchdogTimer), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(NdisAllocateTimerObject(h, &timer, &a->CheckForHangTimer), NDIS_STATUS_SUCCESS);

        // The interrupt.
        NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS interrupt{};
        interrupt.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, NDIS_MINIPORT_INTERRUPT_REVISION_1,
                            USHORT(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        interrupt.InterruptHandler = TestIsr;
        interrupt.InterruptDpcHandler = TestDpc;
        ASSERT_EQ(NdisMRegisterInterruptEx(h, a, &interrupt, &a->InterruptHandle), NDIS_STATUS_SUCCESS);
        a->Flags |= fMP_ADAPTER_INTERRUPT_IN_USE;

        // The system power-state callback.
        UNICODE_STRING name = RTL_CONSTANT_STRING("\\Callback\\PowerState");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        PCALLBACK_OBJECT object = nullptr;
        // With FALSE as its third argument the call opens the existing system object instead of
        // creating one. It returns a reference, and the registration below is a second resource,
        // so two things have to be given back.
        ASSERT_EQ(ExCreateCallback(&object, &attributes, FALSE, TRUE), STATUS_SUCCESS);
        a->PowerStateCallbackObject = object;
        a->PowerStateCallbackHandle = ExRegisterCallback(object, TestPowerCallback, a);
        ASSERT_NE(a->PowerStateCallbackHandle, nullptr);

        // The root port's Link Control mapping (here: a dword of the firmware area).
        Host().SetPhysicalMemory(0xE0000, std::vector<uint8_t>(16, 0));
        PHYSICAL_ADDRESS linkControl;
        linkControl.QuadPart = 0xE0000;
        a->ParentBridgeLinkCtlMapping = MmMapIoSpace(linkControl, 4, MmNonCached);
        ASSERT_NE(a->ParentBridgeLinkCtlMapping, nullptr);
        // Both fields hold the same address here. The mapping field is the value that unmapping
        // needs; this one is the byte pointer for access.
        a->ParentBridgeLinkCtlPtr = static_cast<PUCHAR>(a->ParentBridgeLinkCtlMapping);
    }

    PMP_ADAPTER a = nullptr;
};

TEST_F(FreeAdapterTest, ReleasesEveryResourceTheAdapterOwns)
{
    int device = AddDevice();
    a = AllocAdapter(device);
    // The device number has to match the one the adapter was allocated on, because Populate takes
    // port and memory ranges from that device's configuration.
    Run([&] { Populate(device); });
    FreeAdapter(a);
    EXPECT_EQ(Host().LeakReport(), "");
    EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u);
    EXPECT_EQ(GlobalAdapterSlots[0], nullptr);
}

// Halting an adapter whose start-up registered no I/O port range or interrupt skips their
// release.
TEST_F(FreeAdapterTest, SkipsWhatWasNeverCreated)
{
    a = AllocAdapter();
    FreeAdapter(a);
    EXPECT_EQ(Host().CallCount("NdisMDeregisterIoPortRange"), 0u);
    EXPECT_EQ(Host().CallCount("NdisMDeregisterInterruptEx"), 0u);
    // With CSRAddress null and no power-state callback registered, these two releases must be
    // skipped as well.
    EXPECT_EQ(Host().CallCount("NdisMUnmapIoSpace"), 0u);
    EXPECT_EQ(Host().CallCount("ExUnregisterCallback"), 0u);
}

// Entries live in arrays inside the record, so freeing one means unlinking it and clearing its
// used mark; no pool memory is involved.
TEST_F(AdapterTest, EmptyingTheWakeListsFreesTheirSlots)
{
    PMP_ADAPTER a = AllocAdapter();
    for (ULONG slot : {3u, 17u, 31u}) {
        a->WakePatternSlots[slot].SlotIndex = slot;
        a->WakePatternSlotUsed[slot] = 1;
        InsertTailList(&a->WakePatternList, &a->WakePatternSlots[slot].Link);
    }
    a->WakePatternSlotUsed[5] = 1;  // used but not on the list: left alone
    a->MagicPacketPatternSet = 1;
    a->MagicPacketPatternId = 7;
    NICFreeWakeUpPatternList(a);
    EXPECT_TRUE(IsListEmpty(&a->WakePatternList));
    for (ULONG slot : {3u, 17u, 31u}) EXPECT_EQ(a->WakePatternSlotUsed[slot], 0) << slot;
    // Shows that the release follows the list and not the used marks: slot 5 was marked but never
    // linked.
    EXPECT_EQ(a->WakePatternSlotUsed[5], 1);
    EXPECT_EQ(a->MagicPacketPatternSet, 0);
    EXPECT_EQ(a->MagicPacketPatternId, 0u);

    if (!NdisAtLeast(0x620)) return;     // protocol offloads arrived with NDIS 6.20
    a->ArpOffloadSlotUsed = 1;
    InsertTailList(&a->ArpOffloadList, &a->ArpOffloadEntries.Link);
    for (ULONG i = 0; i < NS_OFFLOAD_ENTRIES; i++) {
        a->NsOffloadEntries[i].SlotIndex = i;
        a->NsOffloadSlotUsed[i] = 1;
        InsertTailList(&a->NsOffloadList, &a->NsOffloadEntries[i].Link);
    }
    // Set before both lists are emptied, so that the last check can tell whether either call
    // touched it.
    a->ArpSlotForS5 = 1;
    NICFreeArpOffloadList(a);
    NICFreeNsOffloadList(a);
    EXPECT_TRUE(IsListEmpty(&a->ArpOffloadList));
    EXPECT_TRUE(IsListEmpty(&a->NsOffloadList));
    EXPECT_EQ(a->ArpOffloadSlotUsed, 0);
    EXPECT_EQ(a->NsOffloadSlotUsed[0], 0);
    EXPECT_EQ(a->NsOffloadSlotUsed[1], 0);
    EXPECT_EQ(a->ArpSlotForS5, 1);  // removals do not clear it
}

}  // namespace
}  // namespace qxe::test
