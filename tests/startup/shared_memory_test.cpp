// Shared memory and descriptor rings built at start-up: coalesce buffers (one block or one
// each, aligned, never smaller than the largest frame), the transmit ring's retry with fewer
// descriptors, receive blocks halving, short receive rings that still wrap, and the
// management-firmware rings.

#include "startup/startup_fixture.h"

#include "descriptors.h"
#include "miniport/receive.h"
#include "miniport/shared_memory.h"

namespace qxe::test {
namespace {

using host::FaultPoint;

// Starts adapters under chosen registry values, DMA alignments and allocation faults, then
// inspects the driver's adapter structure to see how its buffers and rings were laid out. Start
// does the allocating, so settings and faults have to be in place between AddChip and Start. Tests
// that loop over rows call FreshHost first, so that one row's faults and registry values do not
// carry into the next. The final test starts no device: it fills in an adapter by hand and calls
// the ring initialisers on static memory. Physical addresses go through Pa to become plain
// unsigned numbers for the arithmetic.
ULONG64 Pa(const NDIS_PHYSICAL_ADDRESS& a) { return ULONG64(a.QuadPart); }

TEST_F(StartupTest, CoalesceBuffersOneBlockOrOneEachAligned)
{
    struct Case {
        uint32_t TransmitBuffers;
        ULONG DmaAlignment;
        bool OneBlock;
    } cases[] = {{32, 64, true}, {64, 128, true}, {128, 8, false}, {128, 0, false}};
    // The layout follows the buffer count in these rows: 32 and 64 buffers share one block, 128
    // get an allocation each. The alignment must hold in both layouts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TransmitBuffers);
        FreshHost();
        const int d = AddChip(62);
        Host().AdapterKey(d).SetDword("*TransmitBuffers", c.TransmitBuffers);
        Host().DeviceKnobsOf(d).DmaAlignment = c.DmaAlignment;
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        EXPECT_EQ(a->NumTcb, c.TransmitBuffers);
        EXPECT_EQ(a->SendBuffersInOneBlock != 0, c.OneBlock);
        EXPECT_EQ(a->CacheFillSize, c.DmaAlignment);
        auto tcbs = static_cast<PMP_TCB>(a->TcbMem);
        for (ULONG i = 0; i < a->NumTcb; i++) {
            PMP_TXBUF buf = tcbs[i].TxBuf;
            ASSERT_NE(buf, nullptr);
            // The transmit control blocks form a closed ring, the last one pointing back to the
            // first.
            EXPECT_EQ(tcbs[i].Next, &tcbs[(i + 1) % a->NumTcb]);
            EXPECT_EQ(buf->BufferSize, a->TxCopyBufSize);
            // An alignment of 0 asks for nothing, and would also divide by zero here.
            if (c.DmaAlignment > 1) EXPECT_EQ(Pa(buf->BufferPa) % c.DmaAlignment, 0u);
            // Aligning must move the virtual and the physical start by the same distance, or the
            // processor would fill other bytes than the device reads.
            EXPECT_EQ(static_cast<PUCHAR>(buf->BufferVa) - static_cast<PUCHAR>(buf->AllocVa),
                      LONG_PTR(Pa(buf->BufferPa) - Pa(buf->AllocPa)));
            // Moving the start up for alignment must not push the buffer's end out of its
            // allocation.
            EXPECT_LE(Pa(buf->BufferPa) + buf->BufferSize, Pa(buf->AllocPa) + buf->AllocSize);
            EXPECT_EQ(buf->Mdl->ByteCount, buf->BufferSize);
        }
    }
}

TEST_F(StartupTest, CoalesceBufferNeverSmallerThanTheLargestFrame)
{
    struct Case {
        uint32_t Mtxcsz;
        uint32_t Jumbo;
        ULONG Expected;
    } cases[] = {{0, 1514, 1520}, {100, 1514, 1520}, {2000, 1514, 2000}, {2001, 1514, 2016}, {0, 9014, 9024},
                 {1600, 9014, 9024}};
    // The size is the larger of MTXCSZ and the frame size, rounded up to a multiple of 16. So 100
    // with 1514 gives 1520, 2000 stays as it is, 2001 becomes 2016, and 1600 with 9014 gives 9024.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mtxcsz) + "/" + std::to_string(c.Jumbo));
        FreshHost();
        const int d = AddChip(62);
        Host().AdapterKey(d).SetDword("MTXCSZ", c.Mtxcsz);
        Host().AdapterKey(d).SetDword("*JumboPacket", c.Jumbo);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(AdapterOf(d)->TxCopyBufSize, c.Expected);
        EXPECT_GE(AdapterOf(d)->TxCopyBufSize, AdapterOf(d)->MaxFrameSize);
    }
}

TEST_F(StartupTest, TransmitRingRetriesWithFewerDescriptorsPerBlock)
{
    // Coalesce block, tally block, then the ring: the ring's first attempt fails.
    const int d = AddChip(62);
    // Fails the third shared allocation once, so the second attempt at the ring goes through.
    Host().InjectFault({FaultPoint::SharedMemory, 3, 1, 0});
    ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
    PMP_ADAPTER a = AdapterOf(d);
    EXPECT_EQ(a->TxDescMemRetry, 1);
    EXPECT_EQ(a->TxDescPerTcb, 32u);
    EXPECT_EQ(a->NumTxDesc, a->NumTcb * 32);
    // Descriptors take 16 bytes each. The 255 spare bytes let the ring start on a 256-byte
    // boundary wherever the allocation lands; the worst case, one byte past a boundary, uses them
    // all.
    EXPECT_EQ(a->TxDescMem.AllocSize, a->NumTxDesc * 16u + 255);
    EXPECT_EQ(Pa(a->TxDescPa) % 256, 0u);
}

TEST_F(StartupTest, HighPriorityQueueGetsItsOwnBlocksAndRing)
{
    const int d = AddChip(62);
    Host().AdapterKey(d).SetDword("*PriorityVLANTag", 1);
    ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
    PMP_ADAPTER a = AdapterOf(d);
    EXPECT_EQ(a->NumTcbHPQ, 8u);
    ASSERT_NE(a->TcbMemHPQ, nullptr);
    EXPECT_NE(a->SendBufferBlockHPQ.AllocVa, nullptr);
    EXPECT_EQ(Pa(a->TxDescPaHPQ) % 256, 0u);
    EXPECT_EQ(a->NumTxDescHPQ, a->NumTcbHPQ * a->TxDescPerTcb);
    auto tcbs = static_cast<PMP_TCB>(a->TcbMemHPQ);
    // Buffers of this queue are 16 bytes longer than those of the normal queue.
    EXPECT_EQ(tcbs[0].TxBuf->BufferSize, a->TxCopyBufSize + 16);
    EXPECT_EQ(a->CurrSendHeadHPQ, &tcbs[0]);
}

// Status byte (byte 3) of a receive ring slot.
UCHAR SlotStatus(PMP_ADAPTER a, ULONG q, ULONG slot)
{
    // Takes a single byte of the descriptor, volatile because the ring is shared with the device.
    // In the tests below 0x80 marks a posted slot, 0x40 added to it marks the ring's end, and 0 is
    // a slot never filled.
    return reinterpret_cast<volatile UCHAR*>(NICRxDescAt(a, q, slot))[3];
}

TEST_F(StartupTest, ReceiveBlockHalvesThenFallsBackToOneBufferEach)
{
    struct Case {
        uint64_t FailFrom;      // shared allocations of at least this many bytes fail
        bool Block;
        ULONG Slots;
    } cases[] = {{0, true, 256}, {128 * 1593 + 1, true, 64}, {64 * 1593, false, 256}};
    // Buffers take 1593 bytes each. The second row's limit of 203905 bytes rules out a block of
    // 256 (407808 bytes) and the driver settles at 64. The third row's limit is 64 * 1593 =
    // 101952, so a block of 64 fails too; each buffer then gets its own allocation and the ring is
    // back at 256 slots.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FailFrom);
        FreshHost();
        const int d = AddChip(62);
        Host().AdapterKey(d).SetDword("*ReceiveBuffers", 256);
        if (c.FailFrom != 0) {
            // The count of 0 keeps the rule in force after its first hit, since the smaller blocks
            // tried next may have to fail as well. MinSize lets requests below the limit through.
            host::FaultRule rule{FaultPoint::SharedMemory, 1, 0, 0};
            rule.MinSize = c.FailFrom;
            Host().InjectFault(rule);
        }
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        ASSERT_EQ(a->RecvBufAllocSize, 1593u);
        EXPECT_EQ(a->RfdBlock[0].AllocVa != nullptr, c.Block);
        EXPECT_EQ(a->NumRxDesc[0], c.Slots);
        EXPECT_EQ(a->nRecvRfd[0], c.Slots);
        // The list is circular, so the walk ends when it is back at the head.
        for (PLIST_ENTRY e = a->RecvList[0].Flink; e != &a->RecvList[0]; e = e->Flink) {
            auto rfd = CONTAINING_RECORD(e, MP_RFD, Link);
            EXPECT_EQ((rfd->RfdFlags & RFD_FLAG_FROM_BLOCK) != 0, c.Block);
            EXPECT_EQ(Pa(rfd->BufferPa) % 64, 0u);
        }
    }
}

TEST_F(StartupTest, ShortReceiveRingEndsAtItsLastPostedSlot)
{
    // 20 slots of the 16-byte format; the first k slots get no receive frame descriptor.
    for (uint32_t failed : {0u, 2u, 3u}) {
        SCOPED_TRACE(failed);
        FreshHost();
        const int d = AddChip(62);
        Host().AdapterKey(d).SetDword("*ReceiveBuffers", 20);
        if (failed != 0) {
            Host().InjectFault({FaultPoint::Lookaside, 1, failed, 0});
        }
        const NDIS_STATUS status = Start(d);
        // Start needs at least 18 posted slots: two failures leave 18 and pass, three leave 17 and
        // end in a resource error with exactly one log entry.
        if (20 - failed < 18) {
            EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
            EXPECT_EQ(LogEntries(), (std::vector<std::pair<uint32_t, int64_t>>{{0xC0001389, 0x408}}));
            continue;
        }
        ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        ASSERT_EQ(a->RxDescFormat, 1);
        const ULONG posted = 20 - failed;
        EXPECT_EQ(a->nRecvRfd[0], posted);
        EXPECT_EQ(a->NumRxDesc[0], posted);
        EXPECT_EQ(a->RecvPassBound[0], posted);
        // The controller wraps at the last posted slot, and the next post follows the fill.
        for (ULONG s = 0; s < posted; s++) {
            EXPECT_EQ(SlotStatus(a, 0, s), s + 1 == posted ? 0xC0 : 0x80) << s;
        }
        // The ring has shrunk to the posted count, so the index after the last fill has wrapped to
        // 0.
        EXPECT_EQ(a->RxDescFillIdx[0], 0u);
    }
}

TEST_F(StartupTest, ShortInterleavedRingFillsOnAfterItsPostedSlots)
{
    const int d = AddChip(62);
    Host().AdapterKey(d).SetDword("*RSS", 1);
    Host().AdapterKey(d).SetDword("*ReceiveBuffers", 128);
    // Both failures fall on queue 0, which leaves the other queues full for comparison.
    Host().InjectFault({FaultPoint::Lookaside, 1, 2, 0});
    ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
    PMP_ADAPTER a = AdapterOf(d);
    ASSERT_EQ(a->RxDescFormat, 2);
    // Queue 0 lost two slots; the shared ring keeps its size and the next post goes right
    // after the filled slots, so the ring's end is reached in turn.
    EXPECT_EQ(a->nRecvRfd[0] + 2, a->NumRxDesc[0]);
    EXPECT_EQ(a->RxDescFillIdx[0], a->nRecvRfd[0]);
    EXPECT_EQ(SlotStatus(a, 0, a->nRecvRfd[0] - 1), 0x80);
    EXPECT_EQ(SlotStatus(a, 0, a->nRecvRfd[0]), 0x00);
    for (ULONG q = 1; q < a->RssQueueCount; q++) {
        // A full queue has wrapped to 0, whereas queue 0 stopped two slots short of its end.
        EXPECT_EQ(a->RxDescFillIdx[q], a->nRecvRfd[q] % a->NumRxDesc[q]);
        EXPECT_EQ(SlotStatus(a, q, a->NumRxDesc[q] - 1), 0xC0);
    }
}

TEST_F(StartupTest, FirmwareRingsHoldFourEntriesEachWay)
{
    // Stands in for a started adapter: the initialisers need just the fields set here.
    PMP_ADAPTER a = AllocAdapter();
    alignas(256) static UCHAR rx[4 * 16];
    alignas(256) static UCHAR tx[4 * 16];
    a->DashEnabled = 1;
    a->DashType = 2;
    a->FwRecvDescVa = rx;
    a->FwSendDescVa = tx;
    a->FwRecvBufPa.QuadPart = 0x10000;
    a->FwSendBufPa.QuadPart = 0x20000;
    a->FwRecvRingSize = a->FwSendRingSize = 4;
    a->FwRecvBufSize = a->FwSendBufSize = 1520;
    Run([&] {
        NICDashInitRxRing(a);
        NICDashInitTxRing(a);
    });
    for (ULONG i = 0; i < 4; i++) {
        auto word = [](const UCHAR* p, ULONG o) { return USHORT(p[o] | p[o + 1] << 8); };
        EXPECT_EQ(word(rx, i * 16), 1520);
        // The fourth entry carries 0x4000 on top of the others' value, in both directions, to mark
        // the end of the ring. Receive entries start with 0x8000 set, transmit entries with it
        // clear.
        EXPECT_EQ(word(rx, i * 16 + 2), i == 3 ? 0xC000 : 0x8000);
        EXPECT_EQ(word(tx, i * 16 + 2), i == 3 ? 0x7000 : 0x3000);
        ULONG64 rxAddress = 0;
        memcpy(&rxAddress, rx + i * 16 + 8, 8);
        // Buffers lie back to back, 1520 bytes apart: entry 3 points at 0x10000 + 4560 = 0x111D0.
        EXPECT_EQ(rxAddress, 0x10000u + i * 1520);
    }
    EXPECT_EQ(a->FwRecvRingIndex, 0u);
    EXPECT_EQ(a->FwSendRingIndex, 0u);
}

}  // namespace
}  // namespace qxe::test
