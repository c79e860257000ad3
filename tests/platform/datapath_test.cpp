// The data path: send ownership and completion, scatter-gather lists, receive indication
// and return, MDL mapping, interrupts and their DPCs.
#include "platform_fixture.h"

#include <cstring>

namespace {

// Returns n bytes counting up from first and wrapping after 0xFF, so Bytes(3, 0xFE) is FE FF 00.
// Neighbouring bytes differ, which lets a test notice data read from the wrong offset.
std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

class DataPathTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        StartMini();
        adapter_ = host_.AdapterHandle(0);
    }

    // The handler is a plain function pointer, so a lambda passed here cannot capture and has to
    // leave its results in statics. The caller deregisters the returned handle once its lists are
    // freed.
    NDIS_HANDLE RegisterDma(MINIPORT_PROCESS_SG_LIST* handler)
    {
        NDIS_HANDLE dma = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_SG_DMA_DESCRIPTION d{};
            d.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, 1,
                        static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
            d.MaximumPhysicalMapping = 1514;
            d.ProcessSGListHandler = handler;
            EXPECT_EQ(NdisMRegisterScatterGatherDma(adapter_, &d, &dma), NDIS_STATUS_SUCCESS);
        });
        return dma;
    }

    NDIS_HANDLE adapter_ = nullptr;
};

}  // namespace

TEST_F(DataPathTest, SentListsAreCompletedOnceAndUnchanged)
{
    static std::vector<PNET_BUFFER_LIST> kept;
    // A static outlives the test, so entries from an earlier run in the same process are dropped.
    kept.clear();
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
        for (PNET_BUFFER_LIST nbl = lists; nbl != nullptr;) {
            // Next is read before it is cleared, or the rest of the chain would be lost. Each list
            // is unlinked because completion takes a whole chain, and the test completes them one
            // at a time.
            PNET_BUFFER_LIST next = nbl->Next;
            nbl->Next = nullptr;
            kept.push_back(nbl);
            nbl = next;
        }
    };
    qxe::host::SendSpec spec;
    spec.NetBuffers.push_back({Bytes(60, 1)});
    spec.Info.emplace_back(TcpLargeSendNetBufferListInfo, 1460);
    host_.Send(0, host_.BuildSendChain({spec, spec, spec}));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(host_.SendsOutstanding(0), 3u);

    host_.RunAt(DISPATCH_LEVEL, [&] {
        kept[0]->Status = NDIS_STATUS_SUCCESS;
        // The large-send slot works both ways: it held 1460 on the way down, and what the driver
        // puts there must arrive in the completion record. This change is allowed, unlike a change
        // to the frame data below.
        kept[0]->NetBufferListInfo[TcpLargeSendNetBufferListInfo] = reinterpret_cast<PVOID>(uintptr_t(0x40000000));
        kept[0]->MiniportReserved[0] = kept[0];  // the driver's own fields may change
        NdisMSendNetBufferListsComplete(adapter_, kept[0], NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
    });
    ASSERT_EQ(host_.SendCompletions().size(), 1u);
    // IDs count from 1 in the order the lists were built.
    EXPECT_EQ(host_.SendCompletions()[0].Id, 1u);
    EXPECT_EQ(host_.SendCompletions()[0].LsoInfo, 0x40000000u);

    auto checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            // The fourth byte of Bytes(60, 1) is 4 and becomes 0xFB. The host compares the frame
            // with what it sent and reports the change when the list is completed.
            static_cast<uint8_t*>(kept[1]->FirstNetBuffer->MdlChain->MappedSystemVa)[3] ^= 0xFF;
            kept[1]->Status = NDIS_STATUS_SEND_ABORTED;
            // The flag claims DISPATCH_LEVEL while the caller is at PASSIVE_LEVEL, which accounts
            // for the irql entry.
            NdisMSendNetBufferListsComplete(adapter_, kept[1], NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
        });
    });
    EXPECT_EQ(checks, (std::vector<std::string>{"irql", "send"})) << "flag below dispatch, data changed";
    EXPECT_EQ(host_.SendCompletions().back().Status, NDIS_STATUS_SEND_ABORTED);

    PNET_BUFFER_LIST last = kept[2];
    checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_SPIN_LOCK lock;
            NdisAllocateSpinLock(&lock);
            NdisAcquireSpinLock(&lock);
            // Holding the spin lock raises the IRQL to DISPATCH_LEVEL, so the flag is right here
            // and the held lock is the one thing reported.
            NdisMSendNetBufferListsComplete(adapter_, last, NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
            NdisReleaseSpinLock(&lock);
            // Back at PASSIVE_LEVEL with no flag, so the second completion is the one thing wrong.
            NdisMSendNetBufferListsComplete(adapter_, last, 0);
        });
    });
    EXPECT_EQ(checks, (std::vector<std::string>{"lock-held", "send"})) << "lock held; completed twice";
    // The double completion must not be counted again: three lists sent, three gone, none
    // outstanding.
    EXPECT_EQ(host_.SendsOutstanding(0), 0u);
}

// Forgetting finished traffic (a long run's memory kept flat) keeps what a send call still
// inside the driver checks when it returns: here a call to a paused adapter, during which the
// records are dropped (as another processor would), is still judged on how it completed its list.
TEST_F(DataPathTest, ForgettingTrafficKeepsWhatARunningSendCallChecks)
{
    const struct {
        const char* what;
        NDIS_STATUS status;
        std::vector<std::string> checks;
    } rows[] = {{"refused as paused", NDIS_STATUS_PAUSED, {}}, {"completed as sent", NDIS_STATUS_SUCCESS, {"send"}}};
    static NDIS_STATUS answer;
    static NDIS_HANDLE adapter;
    adapter = adapter_;
    // The adapter is paused first, because the check under test is the one for sends to a paused
    // adapter.
    ASSERT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS);
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
        lists->Status = answer;
        NdisMSendNetBufferListsComplete(adapter, lists, 0);
        // Drops the records while the host's send call is still on the stack. If the record of
        // this list went too, the wrong status in the second row would go unnoticed.
        qxe::host::Get().ForgetFinishedTraffic();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        answer = row.status;
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({Bytes(60, 1)});
        const auto checks = FailuresOf([&] { host_.Send(0, host_.BuildSendChain({spec})); });
        EXPECT_EQ(checks, row.checks);
        // The call has returned, so its completion counts as finished and can now be dropped.
        host_.ForgetFinishedTraffic();
        EXPECT_TRUE(host_.SendCompletions().empty()) << "once the call has returned";
    }
}

TEST_F(DataPathTest, ScatterGatherListsStartAtTheCurrentMdlAndSplit)
{
    static std::vector<PSCATTER_GATHER_LIST> lists;
    static unsigned processor;
    lists.clear();
    NDIS_HANDLE dma = RegisterDma([](PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST list, PVOID) {
        lists.push_back(list);
        processor = NdisCurrentProcessorIndex();
    });
    // Caps each element at 16 bytes, so a short frame already needs several elements.
    host_.DeviceKnobsOf(0).SgElementSplit = 16;
    static PNET_BUFFER_LIST sent;
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) { sent = lists; };
    qxe::host::SendSpec spec;
    qxe::host::NetBufferSpec nb;
    nb.Data = Bytes(40, 0x30);
    // The buffers hold 8 + 42 = 50 bytes, the offset of 10 plus 40 bytes of data. The offset uses
    // up the first MDL and 10 - 8 = 2 bytes of the second.
    nb.DataOffset = 10;
    nb.MdlSizes = {8, 42};  // the data starts 2 bytes into the second MDL
    spec.NetBuffers.push_back(nb);
    host_.Send(0, host_.BuildSendChain({spec}));
    PNET_BUFFER buffer = sent->FirstNetBuffer;
    EXPECT_EQ(buffer->CurrentMdl, buffer->MdlChain->Next);
    EXPECT_EQ(buffer->CurrentMdlOffset, 2u);

    uint8_t room[512];
    host_.RunAt(DISPATCH_LEVEL, [&] {
        ASSERT_EQ(NdisMAllocateNetBufferSGList(dma, buffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE, room, sizeof(room)),
                  NDIS_STATUS_SUCCESS);
    });
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(static_cast<void*>(lists[0]), room) << "built in the caller's buffer";
    ULONG total = 0;
    // The list covers the current MDL from its start, so the total is 2 + 40 = 42. With at most 16
    // bytes per element that takes at least three of them.
    for (ULONG i = 0; i < lists[0]->NumberOfElements; ++i) {
        total += lists[0]->Elements[i].Length;
        EXPECT_LE(lists[0]->Elements[i].Length, 16u);
    }
    EXPECT_EQ(total, 42u) << "current-MDL offset + data length";
    // The controller reads the frame's first byte after the two skipped ones.
    uint64_t first = static_cast<uint64_t>(lists[0]->Elements[0].Address.QuadPart);
    // Turns the device address into a host pointer. It has to happen before the list is freed,
    // since the same address is refused afterwards.
    uint8_t* seen = host_.DmaTranslate(first, 3);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen[2], 0x30);

    host_.RunAt(DISPATCH_LEVEL, [&] { NdisMFreeNetBufferSGList(dma, lists[0], buffer); });
    auto checks = FailuresOf([&] { host_.DmaTranslate(first, 1); });
    EXPECT_EQ(checks, std::vector<std::string>{"dma"}) << "freed elements are no DMA target";

    // Deferred delivery runs the handler later, as a DPC of processor 1.
    host_.DeviceKnobsOf(0).SgMode = qxe::host::DeviceKnobs::SgDelivery::Deferred;
    host_.RunAt(DISPATCH_LEVEL, [&] {
        lists.clear();
        // Eight bytes cannot hold a list, so the platform must supply the storage. In deferred
        // mode the call succeeds before the handler has run, which is why the vector is still
        // empty inside this block; the DPC runs once the block ends.
        ASSERT_EQ(NdisMAllocateNetBufferSGList(dma, buffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE, room, 8),
                  NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(lists.empty());
    });
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(processor, 1u);
    EXPECT_NE(static_cast<void*>(lists[0]), room) << "too small: the platform's own storage";
    host_.RunAt(DISPATCH_LEVEL, [&] { NdisMFreeNetBufferSGList(dma, lists[0], buffer); });

    // With a delay the DPC is queued only that long after the request.
    host_.DeviceKnobsOf(0).SgDeferredDelayUs = 500;
    host_.RunAt(DISPATCH_LEVEL, [&] {
        lists.clear();
        NdisMAllocateNetBufferSGList(dma, buffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE, room, 8);
    });
    // 499 of the 500 microseconds pass without a list, and the next one brings it, which pins the
    // delay to its exact end.
    host_.AdvanceTime(499);
    EXPECT_TRUE(lists.empty());
    host_.AdvanceTime(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(processor, 1u);
    host_.RunAt(DISPATCH_LEVEL, [&] { NdisMFreeNetBufferSGList(dma, lists[0], buffer); });
    host_.DeviceKnobsOf(0).SgDeferredDelayUs = 0;

    host_.DeviceKnobsOf(0).SgMode = qxe::host::DeviceKnobs::SgDelivery::Fail;
    host_.RunAt(DISPATCH_LEVEL, [&] {
        EXPECT_EQ(NdisMAllocateNetBufferSGList(dma, buffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE, room, sizeof(room)),
                  NDIS_STATUS_RESOURCES);
    });
    host_.DeviceKnobsOf(0).SgMode = qxe::host::DeviceKnobs::SgDelivery::Immediate;
    // Makes one list that stays outstanding while its send is completed below, which is the
    // violation to be reported.
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NdisMAllocateNetBufferSGList(dma, buffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE, room, sizeof(room));
    });
    checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] { NdisMSendNetBufferListsComplete(adapter_, sent, 1); });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"send"}) << "completed with its list outstanding";
    // The vector was not cleared for the last request, so the live list is the last entry; the one
    // before it is already freed.
    host_.RunAt(DISPATCH_LEVEL, [&] { NdisMFreeNetBufferSGList(dma, lists.back(), buffer); });
    // Deregistered last, when no list made with this handle is left.
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisMDeregisterScatterGatherDma(dma); });
}

TEST_F(DataPathTest, UnmappedMdlsAreMappedOnRequest)
{
    static PNET_BUFFER_LIST sent;
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) { sent = lists; };
    qxe::host::SendSpec spec;
    qxe::host::NetBufferSpec mapped{Bytes(20, 9)};
    qxe::host::NetBufferSpec refused{Bytes(20, 9)};
    mapped.Unmapped = true;
    refused.Unmapped = true;
    refused.FailMapping = true;
    spec.NetBuffers = {mapped, refused};
    host_.Send(0, host_.BuildSendChain({spec}));
    host_.RunAt(DISPATCH_LEVEL, [&] {
        PMDL first = sent->FirstNetBuffer->MdlChain;
        // With neither flag set the MDL has no system address yet, so a driver has to map it
        // before it touches the data.
        EXPECT_EQ(first->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL), 0);
        auto* va = static_cast<uint8_t*>(
            MmMapLockedPagesSpecifyCache(first, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority | MdlMappingNoExecute));
        ASSERT_NE(va, nullptr);
        EXPECT_EQ(va[0], 9);
        EXPECT_TRUE(first->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
        // The second buffer's mapping is made to fail. The caller gets null and must be ready for
        // it, even though the first buffer of the same list could be mapped.
        EXPECT_EQ(MmMapLockedPagesSpecifyCache(sent->FirstNetBuffer->Next->MdlChain, KernelMode, MmCached, nullptr,
                                               FALSE, NormalPagePriority),
                  nullptr);
        NdisMSendNetBufferListsComplete(adapter_, sent, 1);
    });
}

TEST_F(DataPathTest, ReceivedListsAreHeldUntilReturnedOnce)
{
    std::vector<PNET_BUFFER_LIST>& returned = RecordReturnedLists();
    // In manual mode the host holds indicated lists until ReturnReceived is called, so the test
    // decides when each goes back.
    host_.DeviceKnobsOf(0).Returns = qxe::host::DeviceKnobs::ReturnMode::Manual;
    // List i is filled with 0x40 + i, so the received bytes show which list they came from.
    OwnReceiveLists own = AllocateReceiveLists(adapter_, 2, 0x40);
    std::vector<PNET_BUFFER_LIST>& nbl = own.nbl;
    host_.RunAt(DISPATCH_LEVEL, [&] {
        nbl[0]->Next = nbl[1];
        NdisMIndicateReceiveNetBufferLists(adapter_, nbl[0], 0, 2, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    });
    ASSERT_EQ(host_.Received().size(), 2u);
    EXPECT_EQ(host_.Received()[1].Data, std::vector<uint8_t>(60, 0x41));
    EXPECT_EQ(host_.ReceivesHeld(0), 2u);
    auto checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            // The chain is cut so that one list is indicated again, giving exactly one entry. It
            // is still with the host, so the driver has no right to use it.
            nbl[0]->Next = nullptr;
            NdisMIndicateReceiveNetBufferLists(adapter_, nbl[0], 0, 1, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"receive"}) << "still held by the host";
    // One list is returned, counting from the newest, so the second comes back before the first.
    host_.ReturnReceived(0, 1, DISPATCH_LEVEL, true);
    EXPECT_EQ(returned, std::vector<PNET_BUFFER_LIST>{nbl[1]}) << "newest first";
    host_.ReturnReceived(0);
    EXPECT_EQ(returned.size(), 2u);

    // With the resources flag the lists come back when the call returns.
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NdisMIndicateReceiveNetBufferLists(adapter_, nbl[0], 0, 1,
                                           NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL | NDIS_RECEIVE_FLAGS_RESOURCES);
    });
    // With the resources flag the driver owns the list again at once, and the host holds nothing.
    EXPECT_EQ(host_.ReceivesHeld(0), 0u);
    EXPECT_TRUE(host_.Received().back().Resources);

    // A pause that succeeds at once is held to what a pended one is: no list with the protocol.
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisMIndicateReceiveNetBufferLists(adapter_, nbl[1], 0, 1, 0); });
    checks = FailuresOf([&] { EXPECT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(checks, std::vector<std::string>{"completion"}) << "a receive list still held";
    // Lists may still be returned while the adapter is paused. Doing so clears the way for the
    // restart.
    host_.ReturnReceived(0);
    ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);

    // Returned at the next scheduling point by default; indications while paused are refused.
    host_.DeviceKnobsOf(0).Returns = qxe::host::DeviceKnobs::ReturnMode::AtSchedulingPoint;
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisMIndicateReceiveNetBufferLists(adapter_, nbl[1], 0, 1, 0); });
    // Two returns came first, one followed the pause, and this is the fourth. The indication with
    // the resources flag added none, because such lists do not pass through the return handler.
    EXPECT_EQ(returned.size(), 4u);
    ASSERT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS);
    checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            // The resources flag keeps the list with the driver even though the indication is
            // refused, so it can be freed below.
            NdisMIndicateReceiveNetBufferLists(adapter_, nbl[1], 0, 1, NDIS_RECEIVE_FLAGS_RESOURCES);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"receive"});
    FreeReceiveLists(own);
    host_.HaltAdapter(0);
}

// A long run drops the records of finished traffic to keep its memory flat: the lists the host
// still holds keep their records, and returning them later marks those records, not others.
TEST_F(DataPathTest, ForgettingFinishedTrafficKeepsTheListsTheHostHolds)
{
    std::vector<PNET_BUFFER_LIST>& returned = RecordReturnedLists();
    static std::vector<PNET_BUFFER_LIST> kept;
    kept.clear();
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) { kept.push_back(lists); };
    host_.DeviceKnobsOf(0).Returns = qxe::host::DeviceKnobs::ReturnMode::Manual;
    // The frames are filled with 0x50, 0x51 and 0x52, which shows later which records are left.
    OwnReceiveLists own = AllocateReceiveLists(adapter_, 3, 0x50);
    std::vector<PNET_BUFFER_LIST>& nbl = own.nbl;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        nbl[0]->Next = nbl[1];
        nbl[1]->Next = nbl[2];
        NdisMIndicateReceiveNetBufferLists(adapter_, nbl[0], 0, 3, 0);
    });
    qxe::host::SendSpec spec;
    spec.NetBuffers.push_back({Bytes(60, 1)});
    host_.Send(0, host_.BuildSendChain({spec}));
    ASSERT_EQ(kept.size(), 1u);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        kept[0]->Status = NDIS_STATUS_SUCCESS;
        NdisMSendNetBufferListsComplete(adapter_, kept[0], NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
    });
    host_.ReturnReceived(0, 1);  // the oldest

    // Two things are finished by now: the completed send and the first returned receive. The
    // records of the second and third list move down to indexes 0 and 1.
    host_.ForgetFinishedTraffic();
    EXPECT_TRUE(host_.SendCompletions().empty());
    ASSERT_EQ(host_.Received().size(), 2u);
    EXPECT_EQ(host_.Received()[0].Data, std::vector<uint8_t>(60, 0x51));
    EXPECT_EQ(host_.Received()[1].Data, std::vector<uint8_t>(60, 0x52));
    EXPECT_EQ(host_.ReceivesHeld(0), 2u);

    host_.ReturnReceived(0, 1, PASSIVE_LEVEL, true);  // the newest
    EXPECT_EQ(returned, (std::vector<PNET_BUFFER_LIST>{nbl[0], nbl[2]}));
    EXPECT_FALSE(host_.Received()[0].Returned);
    // The third list had index 2 before the records moved. The return must mark it at its new
    // index and leave its neighbour alone.
    EXPECT_TRUE(host_.Received()[1].Returned);
    host_.ReturnReceived(0);
    host_.ForgetFinishedTraffic();
    EXPECT_TRUE(host_.Received().empty());
    EXPECT_EQ(host_.ReceivesHeld(0), 0u);
    FreeReceiveLists(own);
    host_.HaltAdapter(0);
}

namespace {

// What the interrupt handlers share with the tests. They are plain functions that ignore their
// context argument, so they log to a global, and a test that reads the log resets it first.
struct InterruptLog {
    NDIS_HANDLE interrupt = nullptr;
    std::vector<std::string> events;
    int dpcRounds = 0;
    bool raiseDuringSync = false;
};
InterruptLog g_irq;

// Claims every interrupt and asks for the DPC. The IRQL goes into the log so that a test can check
// the level as well as the order.
BOOLEAN Isr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    g_irq.events.push_back("isr@" + std::to_string(KeGetCurrentIrql()));
    *queueDpc = TRUE;
    return TRUE;
}

void Dpc(NDIS_HANDLE, PVOID, PVOID throttle, PVOID)
{
    auto* t = static_cast<PNDIS_RECEIVE_THROTTLE_PARAMETERS>(throttle);
    g_irq.events.push_back("dpc@" + std::to_string(KeGetCurrentIrql()) + " max " + std::to_string(t->MaxNblsToIndicate));
    // Asks for another run until the third round: counts 1 and 2 give TRUE, 3 gives FALSE. A test
    // can preset the counter to get fewer runs.
    t->MoreNblsPending = ++g_irq.dpcRounds < 3;
}

// Runs at the interrupt's own IRQL. When asked to, it raises an interrupt from inside; "sync done"
// is logged after that, so its place in the log shows whether the service routine was held off
// until the callback ended.
BOOLEAN Synchronized(NDIS_HANDLE)
{
    g_irq.events.push_back("sync@" + std::to_string(KeGetCurrentIrql()));
    if (g_irq.raiseDuringSync) {
        qxe::host::Get().RaiseInterrupt(0);
        g_irq.events.push_back("sync done");
    }
    return FALSE;
}

}  // namespace

TEST_F(DataPathTest, InterruptsRunTheServiceRoutineThenThrottledDpcs)
{
    g_irq = InterruptLog();
    host_.DeviceKnobsOf(0).ReceiveThrottle = 32;
    // Declared outside the lambda because registration also writes to it: InterruptType is read
    // back below. No message handler is given, so the type must be line based.
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
    host_.RunAt(PASSIVE_LEVEL, [&] {
        c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                    static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        c.InterruptHandler = Isr;
        c.InterruptDpcHandler = Dpc;
        ASSERT_EQ(NdisMRegisterInterruptEx(adapter_, nullptr, &c, &g_irq.interrupt), NDIS_STATUS_SUCCESS);
    });
    EXPECT_EQ(c.InterruptType, NDIS_CONNECT_LINE_BASED);
    // The service routine and its DPC runs have finished when this returns, so the log can be
    // checked at once.
    EXPECT_TRUE(host_.RaiseInterrupt(0));
    EXPECT_EQ(g_irq.events, (std::vector<std::string>{"isr@5", "dpc@2 max 32", "dpc@2 max 32", "dpc@2 max 32"}))
        << "the DPC runs again while it reports more receive work";

    g_irq.events.clear();
    g_irq.raiseDuringSync = true;
    // The next DPC raises the count to 3 and stops, leaving a single DPC entry in the log.
    g_irq.dpcRounds = 2;
    // At DISPATCH_LEVEL a queued DPC has to wait, so "back" is logged before the DPC, which runs
    // when the block ends.
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NdisMSynchronizeWithInterruptEx(g_irq.interrupt, 0, Synchronized, nullptr);
        g_irq.events.push_back("back");
    });
    EXPECT_EQ(g_irq.events, (std::vector<std::string>{"sync@5", "sync done", "isr@5", "back", "dpc@2 max 32"}))
        << "an interrupt during the callback is delivered after it; its DPC when the IRQL drops";

    auto checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_SPIN_LOCK lock;
            NdisAllocateSpinLock(&lock);
            NdisAcquireSpinLock(&lock);
            NdisMSynchronizeWithInterruptEx(g_irq.interrupt, 0, [](NDIS_HANDLE) -> BOOLEAN { return FALSE; }, nullptr);
            NdisReleaseSpinLock(&lock);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"lock-held"});
    // Deregistering is allowed in initialize or halt, so the call is made in the context of a
    // halt.
    host_.RunAsHalt(0, [&] { NdisMDeregisterInterruptEx(g_irq.interrupt); });
    EXPECT_FALSE(host_.RaiseInterrupt(0));
}

namespace {

// Counts calls of the service routine below, whether or not it claims the interrupt.
int g_lateCalls = 0;

// Claims what the device raised and clears it, as a line routine does; "not ours" otherwise.
BOOLEAN ClearingIsr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    ++g_lateCalls;
    *queueDpc = FALSE;
    qxe::sim::Device& device = qxe::host::Get().Device(0);
    const uint32_t status = device.PeekReg(qxe::sim::win::InterruptStatus, 2);
    if (status == 0) {
        return FALSE;
    }
    // Status bits are cleared by writing ones to them, so the value just read is written back.
    device.MmioWrite(qxe::sim::win::InterruptStatus, 2, status);
    return TRUE;
}

}  // namespace

// An interrupt the host holds back reaches its routine only when the host delivers it, then once
// even though the device no longer drives the line (the processor latched it); a shared line
// calls the routine for another device's interrupt.
TEST_F(DataPathTest, HeldInterruptsComeLateAndSharedLinesCallTheRoutine)
{
    g_lateCalls = 0;
    NDIS_HANDLE interrupt = nullptr;
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
    host_.RunAt(PASSIVE_LEVEL, [&] {
        c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                    static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        c.InterruptHandler = ClearingIsr;
        c.InterruptDpcHandler = [](NDIS_HANDLE, PVOID, PVOID, PVOID) {};
        ASSERT_EQ(NdisMRegisterInterruptEx(adapter_, nullptr, &c, &interrupt), NDIS_STATUS_SUCCESS);
    });
    qxe::sim::Device& device = host_.Device(0);
    // The status bit is unmasked first, since the device drives its line for enabled bits.
    device.MmioWrite(qxe::sim::win::InterruptMask, 2, 0x0001);

    host_.HoldInterrupts(0);
    device.RaiseInterruptStatus(0x0001);
    // Time passes to show that the interrupt is noticed and counted as signalled, yet stays held.
    host_.AdvanceTime(1000);
    EXPECT_EQ(host_.InterruptStatsOf(0).Signalled, 1u);
    EXPECT_EQ(g_lateCalls, 0) << "held back";
    device.MmioWrite(qxe::sim::win::InterruptStatus, 2, 0x0001);
    EXPECT_FALSE(device.LineAsserted());
    // The test has cleared the status itself, so the routine finds 0 and declines. That it ran at
    // all shows the held interrupt was kept apart from the state of the line.
    EXPECT_FALSE(host_.DeliverHeldInterrupts(0)) << "the status is gone: not claimed";
    EXPECT_EQ(g_lateCalls, 1) << "delivered once, late";

    device.RaiseInterruptStatus(0x0001);
    // Delivering the held interrupt also ended the hold, so this one reaches the routine without
    // further help.
    host_.RunToIdle();
    EXPECT_EQ(g_lateCalls, 2) << "delivery as usual again";

    // The device has nothing pending, as when another device on the line interrupts: the routine
    // is called and answers that the interrupt is not its own.
    EXPECT_FALSE(host_.SharedLineInterrupt(0, 1));
    EXPECT_EQ(g_lateCalls, 3);
    // Masked before the routine goes away, so the device cannot drive a line that nobody serves.
    device.MmioWrite(qxe::sim::win::InterruptMask, 2, 0);
    host_.RunAsHalt(0, [&] { NdisMDeregisterInterruptEx(interrupt); });
}

namespace {

// Separate from g_irq because the service routine needs the interrupt handle itself in order to
// queue its DPC.
struct ReleaseLog {
    NDIS_HANDLE interrupt = nullptr;
    std::vector<std::string> events;
};
ReleaseLog g_release;

// The service routine aims its DPC at processor 2, whose queue has not run yet.
BOOLEAN IsrForProcessor2(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    // A mask of 1 << 2 selects processor 2. The routine queues this DPC itself and so leaves
    // queueDpc FALSE; TRUE would ask for another one.
    GROUP_AFFINITY target{};
    target.Mask = KAFFINITY(1) << 2;
    NdisMQueueDpcEx(g_release.interrupt, 0, &target, nullptr);
    *queueDpc = FALSE;
    g_release.events.push_back("isr");
    return TRUE;
}

void LoggedDpc(NDIS_HANDLE, PVOID, PVOID, PVOID)
{
    g_release.events.push_back("dpc on " + std::to_string(NdisCurrentProcessorIndex()) + " at " +
                               std::to_string(KeGetCurrentIrql()));
}

}  // namespace

// Releasing an interrupt: the DPCs its service routine already queued run before
// NdisMDeregisterInterruptEx returns, on their processor; the call belongs to initialize or halt.
TEST_F(DataPathTest, ReleasingAnInterruptRunsItsQueuedDpcsFirst)
{
    g_release = ReleaseLog();
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
    c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
    c.InterruptHandler = IsrForProcessor2;
    c.InterruptDpcHandler = LoggedDpc;
    // Used twice, because the first deregistration, though reported as made in the wrong place,
    // still releases the interrupt.
    auto connect = [&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            EXPECT_EQ(NdisMRegisterInterruptEx(adapter_, nullptr, &c, &g_release.interrupt), NDIS_STATUS_SUCCESS);
        });
    };
    connect();
    auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [] { NdisMDeregisterInterruptEx(g_release.interrupt); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"interrupt"}) << "outside initialize and halt";

    connect();
    Mini().halt = [](NDIS_HANDLE) {
        // Raised inside the halt handler, so the DPC is still waiting on processor 2 when the
        // interrupt is released on the next line.
        qxe::host::Get().RaiseInterrupt(0);
        NdisMDeregisterInterruptEx(g_release.interrupt);
        g_release.events.push_back("released");
    };
    host_.HaltAdapter(0);
    // The DPC entry comes before "released", so the release call did not return until processor 2
    // had run it, at DISPATCH_LEVEL (2).
    EXPECT_EQ(g_release.events, (std::vector<std::string>{"isr", "dpc on 2 at 2", "released"}));
}

// A pausing or paused adapter is still handed sends; it must complete each inside the send call
// with NDIS_STATUS_PAUSED.
TEST_F(DataPathTest, SendsToAPausedAdapterAreRefusedAtOnce)
{
    static NDIS_HANDLE adapter;
    static NDIS_STATUS answer;
    static bool keep;
    static PNET_BUFFER_LIST kept;
    adapter = adapter_;
    // Plays three drivers, chosen by the statics: one that refuses, one that reports success, and
    // one that holds on to the lists. Only the first follows the rule for a paused adapter.
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG flags) {
        if (keep) {
            kept = lists;
            return;
        }
        // Walks the chain without unlinking it, since one completion call below takes all of it.
        for (PNET_BUFFER_LIST nbl = lists; nbl != nullptr; nbl = nbl->Next) {
            nbl->Status = answer;
        }
        // The completion flag is derived from the send flag. A fixed value would add an irql
        // failure whenever it did not match the caller's level.
        NdisMSendNetBufferListsComplete(
            adapter, lists, (flags & NDIS_SEND_FLAGS_DISPATCH_LEVEL) ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0);
    };
    ASSERT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS);
    const struct {
        const char* what;
        NDIS_STATUS status;
        bool keep;
        std::vector<std::string> checks;
    } cases[] = {
        {"refused with PAUSED", NDIS_STATUS_PAUSED, false, {}},
        {"completed as sent", NDIS_STATUS_SUCCESS, false, {"send", "send"}},
        {"kept for later", NDIS_STATUS_PAUSED, true, {"send", "send"}},
    };
    qxe::host::SendSpec spec;
    spec.NetBuffers.push_back({Bytes(60, 1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer = c.status;
        keep = c.keep;
        // Two lists are sent, and each is judged for itself, hence two entries in the cases that
        // break the rule.
        auto checks = FailuresOf([&] { host_.Send(0, host_.BuildSendChain({spec, spec}), DISPATCH_LEVEL); });
        EXPECT_EQ(checks, c.checks);
    }
    // The third case completed nothing, so the newest completion is still the one from the second.
    EXPECT_EQ(host_.SendCompletions().back().Status, NDIS_STATUS_SUCCESS);
    // The lists kept by the third case are completed late, so none is outstanding when the adapter
    // is halted.
    host_.RunAt(DISPATCH_LEVEL, [] {
        for (PNET_BUFFER_LIST nbl = kept; nbl != nullptr; nbl = nbl->Next) {
            nbl->Status = NDIS_STATUS_PAUSED;
        }
        NdisMSendNetBufferListsComplete(adapter, kept, NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
    });
    host_.HaltAdapter(0);
}

// A pausing adapter may finish the receive indications under way when its pause handler
// returns (here: one made inside the handler), but starts none afterwards, and the pause may
// complete only once every indication call has returned.
TEST_F(DataPathTest, APausingAdapterStartsNoIndicationAndCompletesAfterThoseUnderWay)
{
    // The three ways the pause handler can overlap with an indication; only the first keeps the
    // rules.
    enum class Pause { IndicatesInside, WorkItemIndicates, CompletesInsideTheIndication };
    static NDIS_HANDLE adapter;
    static NDIS_HANDLE item;
    static NDIS_HANDLE pool;
    static PNET_BUFFER_LIST nbl;
    static PMDL mdl;
    static uint8_t frame[64];
    static Pause mode;
    adapter = adapter_;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NET_BUFFER_LIST_POOL_PARAMETERS p{};
        p.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)};
        // NdisAllocateNetBufferAndNetBufferList needs a pool whose lists come with a NET_BUFFER.
        p.fAllocateNetBuffer = TRUE;
        pool = NdisAllocateNetBufferListPool(adapter_, &p);
        mdl = NdisAllocateMdl(adapter_, frame, sizeof(frame));
        nbl = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, mdl, 0, 60);
        // The source handle ties the list to this adapter when it is indicated and returned.
        nbl->SourceHandle = adapter_;
        item = NdisAllocateIoWorkItem(adapter_);
    });
    // The list comes back inside the indication: the stand-in completes its pause there.
    Mini().returnLists = [](NDIS_HANDLE, PNET_BUFFER_LIST, ULONG) {
        // The host calls this while the indication is still running, so completing the pause here
        // comes too early. The other modes leave it alone.
        if (mode == Pause::CompletesInsideTheIndication) {
            NdisMPauseComplete(adapter);
        }
    };
    Mini().pause = [](NDIS_HANDLE) {
        switch (mode) {
        case Pause::IndicatesInside:
            // The resources flag gives the list back when the call returns, so the same list
            // serves the next case.
            NdisMIndicateReceiveNetBufferLists(adapter, nbl, 0, 1, NDIS_RECEIVE_FLAGS_RESOURCES);
            return NDIS_STATUS_SUCCESS;
        case Pause::WorkItemIndicates:
            // The work item runs after the handler has returned PENDING, so its indication starts
            // too late. It completes the pause afterwards, which is in order, and so one receive
            // failure is expected.
            NdisQueueIoWorkItem(item, [](PVOID, NDIS_HANDLE) {
                NdisMIndicateReceiveNetBufferLists(adapter, nbl, 0, 1, NDIS_RECEIVE_FLAGS_RESOURCES);
                NdisMPauseComplete(adapter);
            }, nullptr);
            return NDIS_STATUS_PENDING;
        case Pause::CompletesInsideTheIndication:
            // Without the resources flag the list comes back through the return handler above,
            // which completes the pause before this call has returned.
            NdisMIndicateReceiveNetBufferLists(adapter, nbl, 0, 1, 0);
            return NDIS_STATUS_PENDING;
        }
        return NDIS_STATUS_SUCCESS;
    };
    // Makes the host return a list from within the indication call, which the third case depends
    // on.
    host_.DeviceKnobsOf(0).Returns = qxe::host::DeviceKnobs::ReturnMode::InsideIndication;
    const struct {
        const char* what;
        Pause mode;
        std::vector<std::string> checks;
    } cases[] = {
        {"under way when the handler returns", Pause::IndicatesInside, {}},
        {"begun afterwards", Pause::WorkItemIndicates, {"receive"}},
        {"pause completed inside the indication", Pause::CompletesInsideTheIndication, {"completion"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mode = c.mode;
        // The result is success for the pended cases too, since their pause is completed before
        // PauseAdapter returns.
        auto checks = FailuresOf([&] { EXPECT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS); });
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Paused);
        // Every case has to start from a running adapter.
        ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    }
    host_.RunAt(PASSIVE_LEVEL, [] {
        // The list is freed before the MDL it refers to and the pool it came from.
        NdisFreeNetBufferList(nbl);
        NdisFreeMdl(mdl);
        NdisFreeNetBufferListPool(pool);
        NdisFreeIoWorkItem(item);
    });
    // This handler would indicate the list that was just freed if a pause ran again, so it is
    // removed before the halt.
    Mini().pause = nullptr;
    host_.HaltAdapter(0);
}

TEST_F(DataPathTest, MessageGrantsDescribeEachMessage)
{
    // The fixture has already started the adapter. It is halted so that the next initialization
    // sees the changed interrupt knobs.
    host_.HaltAdapter(0);
    host_.DeviceKnobsOf(0).MessageInterrupts = true;
    host_.DeviceKnobsOf(0).MessageCount = 4;
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
    static std::vector<ULONG> messages;
    messages.clear();
    // Registration happens inside initialize, where a real driver does it. The characteristics are
    // captured by reference because the test reads back what registration writes into them.
    Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                    static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        c.InterruptHandler = Isr;
        c.InterruptDpcHandler = Dpc;
        // Both kinds of handler are supplied, and the resources granted decide which is used. With
        // message interrupts switched on it is the message handler.
        c.MsiSupported = TRUE;
        c.MessageInterruptHandler = [](NDIS_HANDLE, ULONG id, PBOOLEAN queue, PULONG) -> BOOLEAN {
            messages.push_back(id);
            *queue = FALSE;
            return TRUE;
        };
        c.MessageInterruptDpcHandler = [](NDIS_HANDLE, ULONG, PVOID, PVOID, PVOID) {};
        EXPECT_EQ(NdisMRegisterInterruptEx(a, nullptr, &c, &g_irq.interrupt), NDIS_STATUS_SUCCESS);
        // The address passed along belongs to a global, so it stays valid for as long as the
        // adapter does.
        return SetBasicAttributes(a, &g_irq);
    };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.InterruptType, NDIS_CONNECT_MESSAGE_BASED);
    ASSERT_NE(c.MessageInfoTable, nullptr);
    EXPECT_EQ(c.MessageInfoTable->MessageCount, 4u);
    // The messages must differ in their data, or the device could not tell one from another.
    EXPECT_NE(c.MessageInfoTable->MessageInfo[3].MessageData, c.MessageInfoTable->MessageInfo[0].MessageData);
    EXPECT_TRUE(host_.RaiseInterrupt(0, 2));
    // The handler receives the number of the raised message, and the line-based routine is not
    // used.
    EXPECT_EQ(messages, std::vector<ULONG>{2});
    // Replaces the halt handler with one that leaves the interrupt registered, so the check at
    // halt has something to find.
    Mini().halt = [](NDIS_HANDLE) {};
    auto checks = FailuresOf([&] { host_.HaltAdapter(0); });
    EXPECT_EQ(checks, std::vector<std::string>{"leak"}) << "interrupt not deregistered at halt";
}
