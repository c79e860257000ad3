// Pool, lookaside lists, MDLs and shared memory: junk fill, red zones, ownership and faults.
#include "platform_fixture.h"

#include <cstring>

using MemoryTest = PlatformTest;

namespace {
constexpr ULONG kTag = 0x544C4E51;  // "QNLT"
}

TEST_F(MemoryTest, PoolIsJunkFilledTaggedAndChecked)
{
    NDIS_HANDLE adapter = AddAdapter();
    host_.RunAt(DISPATCH_LEVEL, [&] {
        auto* p = static_cast<uint8_t*>(NdisAllocateMemoryWithTagPriority(adapter, 40, kTag, LowPoolPriority));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p[0], 0) << "not zeroed: the driver must clear what it uses";
        EXPECT_EQ(std::memcmp(&kTag, "QNLT", 4), 0);
        EXPECT_EQ(host_.PoolOutstanding(kTag).Bytes, 40u);
        NdisFreeMemory(p, 0, 0);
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
             static int notPool;
             NdisFreeMemory(&notPool, 0, 0);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, test.body); });
        EXPECT_EQ(checks, std::vector<std::string>{"pool"});
    }
}

TEST_F(MemoryTest, NthAllocationOfATagFails)
{
    NDIS_HANDLE adapter = AddAdapter();
    host_.InjectFault({qxe::host::FaultPoint::PoolAllocation, 2, 1, 0, kTag});
    host_.RunAt(PASSIVE_LEVEL, [&] {
        void* other = ExAllocatePoolWithTag(NonPagedPool, 8, 0x41414141);  // other tags do not count
        void* first = NdisAllocateMemoryWithTagPriority(adapter, 8, kTag, LowPoolPriority);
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
        NPAGED_LOOKASIDE_LIST a;
        NPAGED_LOOKASIDE_LIST b;
        NdisInitializeNPagedLookasideList(&a, nullptr, nullptr, POOL_NX_ALLOCATION, 64, kTag, 0);
        NdisInitializeNPagedLookasideList(&b, nullptr, nullptr, 0, 64, kTag, 0);
        void* entry = NdisAllocateFromNPagedLookasideList(&a);
        ASSERT_NE(entry, nullptr);
        auto wrongList = FailuresOf([&] { NdisFreeToNPagedLookasideList(&b, entry); });
        EXPECT_EQ(wrongList, std::vector<std::string>{"lookaside"});
        NdisFreeToNPagedLookasideList(&a, entry);
        NdisDeleteNPagedLookasideList(&a);
        entry = NdisAllocateFromNPagedLookasideList(&b);
        auto outstanding = FailuresOf([&] { NdisDeleteNPagedLookasideList(&b); });
        EXPECT_EQ(outstanding, std::vector<std::string>{"lookaside"});
        EXPECT_EQ(host_.PoolOutstanding(kTag).Blocks, 1u) << "the entry is still the driver's";
        ExFreePool(entry);
    });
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
        PMDL mdl = NdisAllocateMdl(adapter, buffer + 5, 200);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(mdl->MappedSystemVa, buffer + 5);
        EXPECT_EQ(MmGetMdlVirtualAddress(mdl), buffer + 5);
        EXPECT_EQ(MmGetMdlByteCount(mdl), 200u);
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
        auto early = FailuresOf([&] { NdisMAllocateSharedMemory(adapter, 512, TRUE, &va, &pa); });
        EXPECT_EQ(early, std::vector<std::string>{"dma"});
        EXPECT_EQ(va, nullptr);

        NDIS_SG_DMA_DESCRIPTION d{};
        d.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, 1, static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
        d.MaximumPhysicalMapping = 1514;
        d.ProcessSGListHandler = [](PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST, PVOID) {};
        NDIS_HANDLE dma = nullptr;
        ASSERT_EQ(NdisMRegisterScatterGatherDma(adapter, &d, &dma), NDIS_STATUS_SUCCESS);
        EXPECT_GT(d.ScatterGatherListSize, 0u);

        NdisMAllocateSharedMemory(adapter, 512, TRUE, &va, &pa);
        ASSERT_NE(va, nullptr);
        auto pv = reinterpret_cast<uintptr_t>(va);
        auto pp = static_cast<uint64_t>(pa.QuadPart);
        EXPECT_NE(pp % 256, 0u) << "deliberately not 256-aligned";
        EXPECT_EQ(pv % 4096, pp % 4096) << "VA and PA share their page offset";
        EXPECT_EQ(host_.DmaTranslate(pp + 500, 12), static_cast<uint8_t*>(va) + 500);

        auto wrong = FailuresOf([&] {
            NDIS_PHYSICAL_ADDRESS aligned = pa;
            aligned.QuadPart = (aligned.QuadPart + 255) & ~255ll;
            NdisMFreeSharedMemory(adapter, 512, TRUE, reinterpret_cast<PVOID>((pv + 255) & ~uintptr_t(255)), aligned);
        });
        EXPECT_EQ(wrong, std::vector<std::string>{"dma"});
        NdisMFreeSharedMemory(adapter, 512, TRUE, va, pa);
        auto late = FailuresOf([&] { host_.DmaTranslate(pp, 4); });
        EXPECT_EQ(late, std::vector<std::string>{"dma"}) << "DMA to freed memory";

        host_.InjectFault({qxe::host::FaultPoint::SharedMemory, 1, 0, 0, 0, 4096});
        NdisMAllocateSharedMemory(adapter, 4096, TRUE, &va, &pa);
        EXPECT_EQ(va, nullptr) << "failure above a size";
        NdisMAllocateSharedMemory(adapter, 2048, TRUE, &va, &pa);
        EXPECT_NE(va, nullptr);
        NdisMFreeSharedMemory(adapter, 2048, TRUE, va, pa);
        NdisMDeregisterScatterGatherDma(dma);
    });
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}
