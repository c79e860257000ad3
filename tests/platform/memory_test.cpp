// Pool, lookaside lists, MDLs and shared memory: junk fill, red zones, ownership and faults; freed
// pool that is still used.
#include "platform_fixture.h"

#include <cstring>

using MemoryTest = PlatformTest;

namespace {
// The low byte is stored first on a little-endian machine, so 0x51, 0x4E, 0x4C, 0x54 read in
// memory as Q, N, L, T. Reports print the tag in that order.
constexpr ULONG kTag = 0x544C4E51;  // "QNLT"

// What a routine that outlived its adapter still reaches: a lock, an event, a count.
struct Kept {
    // Kept as the first member: FreedPoolStillInUseIsSeen expects the report to place the lock at
    // offset 0x0.
    NDIS_SPIN_LOCK lock;
    NDIS_EVENT event;
    LONG count;
};

// A late write that the address sanitizer of the proof build would stop first: the platform's
// own check is what the test looks at.
__attribute__((no_sanitize("address"))) void WriteUnchecked(volatile LONG* at, LONG value) { *at = value; }
}  // namespace

TEST_F(MemoryTest, PoolIsJunkFilledTaggedAndChecked)
{
    NDIS_HANDLE adapter = AddAdapter();
    host_.RunAt(DISPATCH_LEVEL, [&] {
        auto* p = static_cast<uint8_t*>(NdisAllocateMemoryWithTagPriority(adapter, 40, kTag, LowPoolPriority));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p[0], 0) << "not zeroed: the driver must clear what it uses";
        EXPECT_EQ(std::memcmp(&kTag, "QNLT", 4), 0);
        // The count is the 40 bytes asked for, without any bookkeeping or red zone around them.
        EXPECT_EQ(host_.PoolOutstanding(kTag).Bytes, 40u);
        NdisFreeMemory(p, 0, 0);
        // Called without a tag, this covers blocks of any tag, so nothing at all may be left.
        EXPECT_EQ(host_.PoolOutstanding().Blocks, 0u);
    });
    struct Case {
        const char* what;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"red zone overwrite",
         [] {
             auto* p = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 16, kTag));
             // The block is 16 bytes long, with valid indexes 0 to 15, so this hits the first byte
             // behind it.
             p[16] = 0;
             ExFreePoolWithTag(p, kTag);
         }},
        {"double free",
         [] {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
             ExFreePool(p);
             ExFreePool(p);
         }},
        {"wrong tag",
         [] {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
             ExFreePoolWithTag(p, 0x41414141);
         }},
        {"unknown pointer", [] {
             // A real, readable address that never came from pool, so the report has to come from
             // the host's record of allocations.
             static int notPool;
             NdisFreeMemory(&notPool, 0, 0);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, test.body); });
        // Each misuse must give exactly one report; a second one for the same mistake would fail
        // the test too.
        EXPECT_EQ(checks, std::vector<std::string>{"pool"});
    }
}

TEST_F(MemoryTest, NthAllocationOfATagFails)
{
    NDIS_HANDLE adapter = AddAdapter();
    // Arms one failure, at the second allocation that carries kTag. The first and third with that
    // tag succeed.
    host_.InjectFault({qxe::host::FaultPoint::PoolAllocation, 2, 1, 0, kTag});
    host_.RunAt(PASSIVE_LEVEL, [&] {
        void* other = ExAllocatePoolWithTag(NonPagedPool, 8, 0x41414141);  // other tags do not count
        void* first = NdisAllocateMemoryWithTagPriority(adapter, 8, kTag, LowPoolPriority);
        // The second kTag allocation, although it comes through a different routine than the
        // first: the count follows the tag across both.
        void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
        void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
        EXPECT_NE(other, nullptr);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        ExFreePool(other);
        NdisFreeMemory(first, 0, 0);
        ExFreePool(third);
    });
}

TEST_F(MemoryTest, LookasideEntriesBelongToTheirList)
{
    host_.RunAt(DISPATCH_LEVEL, [&] {
        // Both lists use the same size and tag, so an entry can be told apart only by the list
        // that handed it out.
        NPAGED_LOOKASIDE_LIST a;
        NPAGED_LOOKASIDE_LIST b;
        NdisInitializeNPagedLookasideList(&a, nullptr, nullptr, POOL_NX_ALLOCATION, 64, kTag, 0);
        NdisInitializeNPagedLookasideList(&b, nullptr, nullptr, 0, 64, kTag, 0);
        void* entry = NdisAllocateFromNPagedLookasideList(&a);
        ASSERT_NE(entry, nullptr);
        auto wrongList = FailuresOf([&] { NdisFreeToNPagedLookasideList(&b, entry); });
        EXPECT_EQ(wrongList, std::vector<std::string>{"lookaside"});
        // The refused free above did not consume the entry, so it still has to go back to its own
        // list before that list is deleted.
        NdisFreeToNPagedLookasideList(&a, entry);
        NdisDeleteNPagedLookasideList(&a);
        entry = NdisAllocateFromNPagedLookasideList(&b);
        // Deleting a list with an entry still out is reported, but the entry is not freed along
        // with it; that is why one block is counted and then freed directly.
        auto outstanding = FailuresOf([&] { NdisDeleteNPagedLookasideList(&b); });
        EXPECT_EQ(outstanding, std::vector<std::string>{"lookaside"});
        EXPECT_EQ(host_.PoolOutstanding(kTag).Blocks, 1u) << "the entry is still the driver's";
        ExFreePool(entry);
    });
    // With no further settings the fault hits the next lookaside allocation, which must return
    // null.
    host_.InjectFault({qxe::host::FaultPoint::Lookaside});
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NPAGED_LOOKASIDE_LIST list;
        NdisInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 32, kTag, 0);
        EXPECT_EQ(NdisAllocateFromNPagedLookasideList(&list), nullptr);
        NdisDeleteNPagedLookasideList(&list);
    });
}

TEST_F(MemoryTest, MdlsDescribeNonpagedMemoryOnce)
{
    NDIS_HANDLE adapter = AddAdapter();
    host_.RunAt(DISPATCH_LEVEL, [&] {
        static uint8_t buffer[300];
        // The odd start offset shows that the MDL describes the exact bytes given and does not
        // round down to a page or other boundary.
        PMDL mdl = NdisAllocateMdl(adapter, buffer + 5, 200);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(mdl->MappedSystemVa, buffer + 5);
        EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer + 5);
        EXPECT_EQ(MmGetMdlByteCount(mdl), 200u);
        // With this flag the MDL already has a valid system address, so MappedSystemVa can be used
        // without a mapping step.
        EXPECT_TRUE(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL);
        EXPECT_EQ(mdl->Next, nullptr);
        NdisFreeMdl(mdl);
        auto checks = FailuresOf([&] { NdisFreeMdl(mdl); });
        EXPECT_EQ(checks, std::vector<std::string>{"mdl"});
    });
}

TEST_F(MemoryTest, SharedMemoryNeedsDmaAndMatchesExactly)
{
    NDIS_HANDLE adapter = AddAdapter();
    host_.RunAt(PASSIVE_LEVEL, [&] {
        PVOID va = nullptr;
        NDIS_PHYSICAL_ADDRESS pa{};
        // No scatter-gather DMA has been registered for the adapter yet. The call returns nothing,
        // so a caller learns of the failure only from the null address.
        auto early = FailuresOf([&] { NdisMAllocateSharedMemory(adapter, 512, TRUE, &va, &pa); });
        EXPECT_EQ(early, std::vector<std::string>{"dma"});
        EXPECT_EQ(va, nullptr);

        NDIS_SG_DMA_DESCRIPTION d{};
        d.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, 1, static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
        d.MaximumPhysicalMapping = 1514;
        d.ProcessSGListHandler = [](PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST, PVOID) {};
        NDIS_HANDLE dma = nullptr;
        ASSERT_EQ(NdisMRegisterScatterGatherDma(adapter, &d, &dma), NDIS_STATUS_SUCCESS);
        // Registration writes this field back into the descriptor, telling the driver how much
        // room a scatter-gather list needs.
        EXPECT_GT(d.ScatterGatherListSize, 0u);

        NdisMAllocateSharedMemory(adapter, 512, TRUE, &va, &pa);
        ASSERT_NE(va, nullptr);
        auto pv = reinterpret_cast<uintptr_t>(va);
        auto pp = static_cast<uint64_t>(pa.QuadPart);
        EXPECT_NE(pp % 256, 0u) << "deliberately not 256-aligned";
        EXPECT_EQ(pv % 4096, pp % 4096) << "VA and PA share their page offset";
        // Bytes 500 to 511 are the last 12 of the 512, so the range ends exactly at the end of the
        // block and must still translate.
        EXPECT_EQ(host_.DmaTranslate(pp + 500, 12), static_cast<uint8_t*>(va) + 500);

        auto wrong = FailuresOf([&] {
            NDIS_PHYSICAL_ADDRESS aligned = pa;
            // Rounds up to the next multiple of 256, as a driver aligning its ring would: 0x1010
            // becomes 0x1100. As pa is not aligned, the result always differs from it, and a free
            // must be given the original pair.
            aligned.QuadPart = (aligned.QuadPart + 255) & ~255ll;
            NdisMFreeSharedMemory(adapter, 512, TRUE, reinterpret_cast<PVOID>((pv + 255) & ~uintptr_t(255)), aligned);
        });
        EXPECT_EQ(wrong, std::vector<std::string>{"dma"});
        // The refused free left the block allocated, so the addresses from the allocation still
        // release it.
        NdisMFreeSharedMemory(adapter, 512, TRUE, va, pa);
        auto late = FailuresOf([&] { host_.DmaTranslate(pp, 4); });
        EXPECT_EQ(late, std::vector<std::string>{"dma"}) << "DMA to freed memory";

        // The last value is a size threshold: the request for 4096 bytes fails, while 2048 is
        // below it and succeeds.
        host_.InjectFault({qxe::host::FaultPoint::SharedMemory, 1, 0, 0, 0, 4096});
        NdisMAllocateSharedMemory(adapter, 4096, TRUE, &va, &pa);
        // va still held the address of the block freed above, so null here shows that a failed
        // allocation clears the output.
        EXPECT_EQ(va, nullptr) << "failure above a size";
        NdisMAllocateSharedMemory(adapter, 2048, TRUE, &va, &pa);
        EXPECT_NE(va, nullptr);
        NdisMFreeSharedMemory(adapter, 2048, TRUE, va, pa);
        // Shared memory depends on this registration, so it is given up only after the last block
        // has been freed.
        NdisMDeregisterScatterGatherDma(dma);
    });
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}

// Pool the driver freed stays filled and set aside for a while: a lock or event still used in it
// is an access to freed memory at that call, a write to it is seen when the driver unloads at
// the latest, and a block left alone passes.
TEST_F(MemoryTest, FreedPoolStillInUseIsSeen)
{
    const struct {
        const char* what;
        void (*late)(Kept*);
        std::vector<std::string> checks;
        const char* says;
    } rows[] = {
        {"its lock taken",
         [](Kept* k) {
             // Acquire and release each touch the freed lock, which accounts for the two "pool"
             // entries in this row.
             NdisAcquireSpinLock(&k->lock);
             NdisReleaseSpinLock(&k->lock);
         },
         {"pool", "pool"}, "spin lock at offset 0x0 of the"},
        {"its event set", [](Kept* k) { NdisSetEvent(&k->event); }, {"pool"}, "NDIS event at offset 0x"},
        {"its count written", [](Kept* k) { WriteUnchecked(&k->count, 6); }, {"pool"}, "was written after it was freed"},
        {"left alone", [](Kept*) {}, {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row ends by unloading the driver, so the next needs a fresh host, a newly loaded
        // driver and its own adapter.
        SetUp();
        ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
        NDIS_HANDLE adapter = AddAdapter();
        Kept* kept = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            kept = static_cast<Kept*>(NdisAllocateMemoryWithTagPriority(adapter, sizeof(Kept), kTag, NormalPoolPriority));
            NdisAllocateSpinLock(&kept->lock);
            NdisInitializeEvent(&kept->event);
            kept->count = 7;
            // The lock is freed properly before its memory, so the only thing left to report is
            // what the row does afterwards.
            NdisFreeSpinLock(&kept->lock);
            NdisFreeMemory(kept, 0, 0);
        });
        // Marks where this row's reports begin, so that Failures()[before] is the first of them.
        const size_t before = host_.Failures().size();
        const auto checks = FailuresOf([&] {
            host_.RunAt(PASSIVE_LEVEL, [&] { row.late(kept); });
            // Kept inside the captured section because a plain write makes no call that could
            // notice it; the check at unload is what finds the changed fill.
            host_.Unload();
        });
        EXPECT_EQ(checks, row.checks);
        // The row that leaves the block alone has no message to look at, and the size test avoids
        // indexing past the end when an expected report did not come.
        if (!row.checks.empty() && host_.Failures().size() > before) {
            const std::string said = host_.Failures()[before].Message;
            EXPECT_NE(said.find(row.says), std::string::npos) << said;
            EXPECT_NE(said.find("'QNLT'"), std::string::npos) << said;
            // Besides the tag, the report must name the routine that freed the block and the
            // module that called it.
            EXPECT_NE(said.find("by NdisFreeMemory in test"), std::string::npos) << said;
        }
    }
}
