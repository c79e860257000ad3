// The controller model plugged into the platform: bus-master DMA through live shared memory
// and scatter-gather elements only, interrupts taken at once by their processor, the
// interrupt grant programmed into the device, and the space models AddDevice plugs in.
#include "platform_fixture.h"

#include <qxe_spaces.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

namespace win = qxe::sim::win;

constexpr uint16_t kIntRxOk = 0x0001;
constexpr uint16_t kIntTxOk = 0x0004;
constexpr uint16_t kIntTimer = 0x4000;

qxe::sim::Device& Dev(int index = 0) { return qxe::host::Get().Device(index); }

// A tiny driver's interrupt side: the service routine masks the device and asks for its DPC,
// the DPC acknowledges what was pending and opens the mask again.
struct IrqDriver {
    NDIS_HANDLE interrupt = nullptr;
    uint16_t mask = kIntTimer;
    bool acknowledgeOneBit = false;  // the routine clears one status bit per call, masks nothing
    bool neverClaims = false;
    bool raiseInDpc = false;  // the device raises the line again while the next DPC runs
    std::vector<std::string> events;
    std::vector<ULONG> messages;
    std::vector<unsigned> processors;
};
IrqDriver g_drv;

BOOLEAN LineIsr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    auto status = static_cast<uint16_t>(Dev().MmioRead(win::InterruptStatus, 2));
    g_drv.events.push_back("isr");
    if (g_drv.neverClaims) {
        return FALSE;
    }
    if (g_drv.acknowledgeOneBit) {
        Dev().MmioWrite(win::InterruptStatus, 2, status & -status);
        *queueDpc = FALSE;
        return status != 0;
    }
    if ((status & g_drv.mask) == 0) {
        return FALSE;
    }
    Dev().MmioWrite(win::InterruptMask, 2, 0);
    *queueDpc = TRUE;
    return TRUE;
}

void LineDpc(NDIS_HANDLE, PVOID, PVOID, PVOID)
{
    g_drv.events.push_back("dpc");
    Dev().MmioWrite(win::InterruptStatus, 2, Dev().MmioRead(win::InterruptStatus, 2));
    Dev().MmioWrite(win::InterruptMask, 2, g_drv.mask);
    if (g_drv.raiseInDpc) {
        g_drv.raiseInDpc = false;
        Dev().RaiseInterruptStatus(kIntTimer);
        KeGetCurrentIrql();
        g_drv.events.push_back("dpc goes on");
    }
}

BOOLEAN MessageIsr(NDIS_HANDLE, ULONG id, PBOOLEAN queueDpc, PULONG)
{
    g_drv.messages.push_back(id);
    g_drv.processors.push_back(NdisCurrentProcessorIndex());
    *queueDpc = FALSE;
    return TRUE;
}

void MessageDpc(NDIS_HANDLE, ULONG, PVOID, PVOID, PVOID) {}

class HardwarePathTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        g_drv = IrqDriver();
        StartMini();
        adapter_ = host_.AdapterHandle(0);
    }

    NDIS_HANDLE RegisterDma()
    {
        NDIS_HANDLE dma = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_SG_DMA_DESCRIPTION d{};
            d.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, 1,
                        static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
            d.Flags = NDIS_SG_DMA_64_BIT_ADDRESS;
            d.MaximumPhysicalMapping = 1514;
            d.ProcessSGListHandler = [](PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST list, PVOID) { sgList_ = list; };
            EXPECT_EQ(NdisMRegisterScatterGatherDma(adapter_, &d, &dma), NDIS_STATUS_SUCCESS);
        });
        return dma;
    }

    // Connects the line-form routines (the default grant), with the service routine given.
    void ConnectLine(MINIPORT_ISR_HANDLER isr = LineIsr)
    {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
            c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                        static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
            c.InterruptHandler = isr;
            c.InterruptDpcHandler = LineDpc;
            ASSERT_EQ(NdisMRegisterInterruptEx(adapter_, nullptr, &c, &g_drv.interrupt), NDIS_STATUS_SUCCESS);
        });
        Dev().MmioWrite(win::InterruptMask, 2, g_drv.mask);
    }

    void Disconnect()
    {
        Dev().MmioWrite(win::InterruptMask, 2, 0);
        host_.RunAsHalt(0, [&] { NdisMDeregisterInterruptEx(g_drv.interrupt); });
    }

    // The interrupt timer expires after `us` microseconds (8 ns ticks).
    static void StartTimer(uint32_t us) { Dev().MmioWrite(win::InterruptTimer, 4, us * 125); }

    NDIS_HANDLE adapter_ = nullptr;
    static inline PSCATTER_GATHER_LIST sgList_ = nullptr;
};

struct SharedBlock {
    PVOID va = nullptr;
    NDIS_PHYSICAL_ADDRESS pa{};
    ULONG length = 0;
};

SharedBlock AllocShared(NDIS_HANDLE adapter, ULONG length)
{
    SharedBlock b;
    b.length = length;
    qxe::host::Get().RunAt(PASSIVE_LEVEL, [&] { NdisMAllocateSharedMemory(adapter, length, TRUE, &b.va, &b.pa); });
    return b;
}

void FreeShared(NDIS_HANDLE adapter, const SharedBlock& b)
{
    qxe::host::Get().RunAt(PASSIVE_LEVEL, [&] { NdisMFreeSharedMemory(adapter, b.length, TRUE, b.va, b.pa); });
}

void DumpTally(int device, uint64_t pa)
{
    Dev(device).MmioWrite(win::TallyDumpAddrHigh, 4, static_cast<uint32_t>(pa >> 32));
    Dev(device).MmioWrite(win::TallyDumpAddrLow, 4, static_cast<uint32_t>(pa) | 0x8);
    qxe::host::Get().AdvanceTime(10);
}

void PutTxDescriptor(uint8_t* slot, uint32_t cmd, uint64_t address)
{
    uint32_t words[4] = {cmd, 0, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
    std::memcpy(slot, words, sizeof(words));
}

}  // namespace

TEST_F(HardwarePathTest, ControllerDmaReachesOnlyLiveMappingsOfItsAdapter)
{
    NDIS_HANDLE dma = RegisterDma();
    SharedBlock ring = AllocShared(adapter_, 256);
    SharedBlock tally = AllocShared(adapter_, 128);
    ASSERT_NE(ring.va, nullptr);
    ASSERT_NE(tally.va, nullptr);

    // Shared memory: the tally dump lands in the block behind the physical address.
    DumpTally(0, static_cast<uint64_t>(tally.pa.QuadPart));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(tally.va), static_cast<uint8_t*>(tally.va) + 64),
              std::vector<uint8_t>(64, 0));

    // A scatter-gather element: the transmit engine gathers the frame from it.
    static PNET_BUFFER_LIST sent;
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) { sent = lists; };
    qxe::host::SendSpec spec;
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(0x10 + i);
    }
    spec.NetBuffers.push_back({frame});
    host_.Send(0, host_.BuildSendChain({spec}));
    host_.RunAt(DISPATCH_LEVEL, [&] {
        ASSERT_EQ(NdisMAllocateNetBufferSGList(dma, sent->FirstNetBuffer, nullptr, NDIS_SG_LIST_WRITE_TO_DEVICE,
                                               nullptr, 0),
                  NDIS_STATUS_SUCCESS);
    });
    ASSERT_NE(sgList_, nullptr);
    auto* slots = static_cast<uint8_t*>(ring.va);
    std::memset(slots, 0, ring.length);  // shared memory comes junk-filled
    ULONG n = sgList_->NumberOfElements;
    ASSERT_LT(n, 8u);
    for (ULONG i = 0; i < n; ++i) {
        uint32_t cmd = 0x80000000u | (i == 0 ? 0x20000000u : 0) | (i + 1 == n ? 0x10000000u : 0) |
                       sgList_->Elements[i].Length;
        PutTxDescriptor(slots + 16 * i, cmd, static_cast<uint64_t>(sgList_->Elements[i].Address.QuadPart));
    }
    auto ringPa = static_cast<uint64_t>(ring.pa.QuadPart);
    Dev().Partner().LinkUp(1000, true);
    Dev().MmioWrite(win::TxDescAddrLow, 4, static_cast<uint32_t>(ringPa));
    Dev().MmioWrite(win::TxDescAddrLow + 4, 4, static_cast<uint32_t>(ringPa >> 32));
    Dev().MmioWrite(win::CommandReg, 1, 0x0C);
    Dev().MmioWrite(win::TxPolling, 1, 0x40);
    host_.AdvanceTime(20);  // the engine fetches at its own time after the doorbell
    ASSERT_EQ(Dev().Partner().Frames().size(), 1u);
    EXPECT_EQ(Dev().Partner().Frames()[0].Data, frame);
    uint64_t element = static_cast<uint64_t>(sgList_->Elements[0].Address.QuadPart);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NdisMFreeNetBufferSGList(dma, sgList_, sent->FirstNetBuffer);
        sent->Status = NDIS_STATUS_SUCCESS;
        NdisMSendNetBufferListsComplete(adapter_, sent, NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
    });

    // After the free, the same addresses are out of reach: the engine faults and the test fails.
    PutTxDescriptor(slots + 16 * n, 0xB0000000u | 60, element);
    EXPECT_EQ(FailuresOf([&] {
                  Dev().MmioWrite(win::TxPolling, 1, 0x40);
                  host_.AdvanceTime(20);
              }),
              std::vector<std::string>{"dma"})
        << "transmit from a freed scatter-gather element";
    auto tallyPa = static_cast<uint64_t>(tally.pa.QuadPart);
    qxe::sim::DeviceConfig second;
    second.MmioBase = 0xF7D00000;
    host_.AddDevice(second);
    EXPECT_EQ(FailuresOf([&] { DumpTally(1, tallyPa); }), std::vector<std::string>{"dma"})
        << "another adapter's shared memory";
    FreeShared(adapter_, tally);
    EXPECT_EQ(FailuresOf([&] { DumpTally(0, tallyPa); }), std::vector<std::string>{"dma"})
        << "freed shared memory";
    EXPECT_EQ(Dev().Counters().DmaFaults, 2u);

    Dev().MmioWrite(win::CommandReg, 1, 0);
    FreeShared(adapter_, ring);
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisMDeregisterScatterGatherDma(dma); });
}

// A processor takes an interrupt at the next call its code makes below the device's level,
// whatever it holds; the DPC the routine asks for runs once the processor is below
// DISPATCH_LEVEL with no lock.
TEST_F(HardwarePathTest, InterruptsAreTakenAtTheNextCallOfTheirProcessor)
{
    ConnectLine();
    NDIS_SPIN_LOCK lock;
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisAllocateSpinLock(&lock); });
    struct Case {
        const char* name;
        std::function<void()> body;
        std::vector<std::string> expected;
    };
    auto mark = [](const char* text) { g_drv.events.push_back(text); };
    std::vector<Case> cases = {
        {"stall at passive level",
         [&] {
             host_.RunAt(PASSIVE_LEVEL, [&] {
                 StartTimer(5);
                 KeStallExecutionProcessor(10);
                 mark("after stall");
             });
         },
         {"isr", "dpc", "after stall"}},
        {"stall holding a spin lock: the routine at the stall, the DPC when the lock goes",
         [&] {
             host_.RunAt(PASSIVE_LEVEL, [&] {
                 NdisAcquireSpinLock(&lock);
                 StartTimer(5);
                 KeStallExecutionProcessor(10);
                 mark("stalled");
                 NdisReleaseSpinLock(&lock);
                 mark("released");
             });
         },
         {"isr", "stalled", "dpc", "released"}},
        {"at dispatch level: the routine at the stall, the DPC when the routine returns",
         [&] {
             host_.RunAt(DISPATCH_LEVEL, [&] {
                 StartTimer(5);
                 KeStallExecutionProcessor(10);
                 mark("returning");
             });
         },
         {"isr", "returning", "dpc"}},
        {"raised while the processor runs at dispatch level: taken at its next call",
         [&] {
             host_.RunAt(DISPATCH_LEVEL, [&] {
                 Dev().RaiseInterruptStatus(kIntTimer);
                 mark("raised");
                 NdisAcquireSpinLock(&lock);
                 mark("locked");
                 NdisReleaseSpinLock(&lock);
             });
         },
         {"raised", "isr", "locked", "dpc"}},
        {"raised while a DPC that a lock's release started runs: taken at the DPC's next call",
         [&] {
             host_.RunAt(PASSIVE_LEVEL, [&] {
                 g_drv.raiseInDpc = true;
                 NdisAcquireSpinLock(&lock);
                 StartTimer(5);
                 KeStallExecutionProcessor(10);
                 NdisReleaseSpinLock(&lock);
                 mark("released");
             });
         },
         {"isr", "dpc", "isr", "dpc goes on", "dpc", "released"}},
        {"clock advanced by the host",
         [&] {
             StartTimer(300);
             host_.RunToIdle();
             mark("idle");
             host_.AdvanceTime(400);
         },
         {"idle", "isr", "dpc"}},
    };
    for (const Case& c : cases) {
        g_drv.events.clear();
        c.body();
        EXPECT_EQ(g_drv.events, c.expected) << c.name;
    }
    EXPECT_EQ(host_.InterruptStatsOf(0).Signalled, 7u);
    EXPECT_EQ(host_.InterruptStatsOf(0).Claimed, 7u);
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeSpinLock(&lock); });
    Disconnect();
}

TEST_F(HardwarePathTest, ALineStillAssertedAfterTheRoutineIsTakenAgain)
{
    g_drv.mask = kIntRxOk | kIntTxOk;
    g_drv.acknowledgeOneBit = true;
    ConnectLine();
    host_.RunAt(PASSIVE_LEVEL, [&] { Dev().RaiseInterruptStatus(kIntRxOk | kIntTxOk); });
    EXPECT_EQ(g_drv.events, (std::vector<std::string>{"isr", "isr"})) << "one assertion, two pending causes";
    EXPECT_FALSE(Dev().LineAsserted());

    // A routine that never clears the cause is a storm, cut short and reported.
    g_drv.events.clear();
    g_drv.neverClaims = true;
    auto checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [&] { Dev().RaiseInterruptStatus(kIntRxOk); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"interrupt"});
    EXPECT_GT(g_drv.events.size(), 1u);
    EXPECT_EQ(host_.InterruptStatsOf(0).Claimed, 2u);
    Dev().MmioWrite(win::InterruptStatus, 2, 0xFFFF);
    Disconnect();
}

TEST_F(HardwarePathTest, SynchronizedCallbackExcludesTheServiceRoutine)
{
    ConnectLine();
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisMSynchronizeWithInterruptEx(
            g_drv.interrupt, 0,
            [](PVOID) -> BOOLEAN {
                g_drv.events.push_back("sync");
                StartTimer(5);
                KeStallExecutionProcessor(10);  // the device asserts the line meanwhile
                g_drv.events.push_back("sync ends");
                return FALSE;
            },
            nullptr);
        g_drv.events.push_back("back");
    });
    EXPECT_EQ(g_drv.events, (std::vector<std::string>{"sync", "sync ends", "isr", "dpc", "back"}));
    Disconnect();
}

namespace {

std::atomic<bool> g_holdRoutine{false};
std::atomic<int> g_routineRuns{0};

// A service routine that stays inside until the test lets it go; meanwhile its device asserts
// the line again.
BOOLEAN HeldIsr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    if (++g_routineRuns == 1) {
        qxe::host::Get().Locked([] {
            Dev().MmioWrite(win::InterruptMask, 2, kIntTimer);
            Dev().RaiseInterruptStatus(kIntTimer);
        });
        while (g_holdRoutine.load()) {
            std::this_thread::yield();
        }
    }
    *queueDpc = FALSE;
    return TRUE;
}

}  // namespace

// Message DPCs that stay inside until the test lets each go (by message number).
std::atomic<bool> g_dpcHeld[4];
std::atomic<bool> g_dpcInside[4];

BOOLEAN QueueingMessageIsr(NDIS_HANDLE, ULONG, PBOOLEAN queueDpc, PULONG)
{
    *queueDpc = TRUE;
    return TRUE;
}

void HeldMessageDpc(NDIS_HANDLE, ULONG id, PVOID, PVOID, PVOID)
{
    g_dpcInside[id] = true;
    while (g_dpcHeld[id].load()) {
        std::this_thread::yield();
    }
    g_dpcInside[id] = false;
}

// No service routine runs once NdisMDeregisterInterruptEx has returned (the halt unmaps the
// registers next): the call waits for a routine still running on another processor, and marks
// the interrupt dead before it does, so the line that routine leaves asserted is not taken again.
TEST_F(HardwarePathTest, ReleasingAnInterruptWaitsForARoutineOnAnotherProcessor)
{
    ConnectLine(HeldIsr);
    g_routineRuns = 0;
    g_holdRoutine = true;
    host_.SetThreaded(true);
    host_.BindThread(2);
    std::thread isr([&] {
        host_.BindThread(1);
        host_.RaiseInterrupt(0, 0, 1);
    });
    while (g_routineRuns.load() == 0) {
        std::this_thread::yield();
    }
    std::atomic<bool> released{false};
    // The routine leaves its source open on purpose, so that the line stays asserted: the
    // release names that too.
    const auto checks = FailuresOf([&] {
        std::thread halt([&] {
            host_.BindThread(0);
            host_.RunAsHalt(0, [&] { NdisMDeregisterInterruptEx(g_drv.interrupt); });
            released = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(released.load()) << "the deregistration returned while the routine ran on processor 1";
        g_holdRoutine = false;
        isr.join();
        halt.join();
    });
    host_.SetThreaded(false);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(g_routineRuns.load(), 1) << "the line was taken again after the deregistration began";
    EXPECT_EQ(checks, std::vector<std::string>{"interrupt"});
    Dev().MmioWrite(win::InterruptMask, 2, 0);
    Dev().MmioWrite(win::InterruptStatus, 2, 0xFFFF);
}

// Nor does a deferred call: the release waits for every one of the interrupt still running,
// here one per message on processors 1 and 2, whichever ends first.
TEST_F(HardwarePathTest, ReleasingAnInterruptWaitsForEveryDeferredCallStillRunning)
{
    ResetHost();
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    host_.DeviceKnobsOf(0).MessageInterrupts = true;
    host_.DeviceKnobsOf(0).MessageCount = 4;
    Mini().initialize = [](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS ch{};
        ch.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                     static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        ch.InterruptHandler = LineIsr;
        ch.InterruptDpcHandler = LineDpc;
        ch.MsiSupported = TRUE;
        ch.MessageInterruptHandler = QueueingMessageIsr;
        ch.MessageInterruptDpcHandler = HeldMessageDpc;
        EXPECT_EQ(NdisMRegisterInterruptEx(a, nullptr, &ch, &g_drv.interrupt), NDIS_STATUS_SUCCESS);
        return SetBasicAttributes(a, &g_drv);
    };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    for (auto& held : g_dpcHeld) held = true;
    for (auto& inside : g_dpcInside) inside = false;
    host_.SetThreaded(true);
    host_.BindThread(3);
    std::vector<std::thread> processors;
    for (unsigned cpu : {1u, 2u}) {
        processors.emplace_back([&, cpu] {
            host_.BindThread(cpu);
            host_.RaiseInterrupt(0, cpu, cpu);
        });
        while (!g_dpcInside[cpu].load()) {
            std::this_thread::yield();
        }
    }
    std::atomic<bool> released{false};
    std::thread halt([&] {
        host_.BindThread(0);
        host_.RunAsHalt(0, [&] { NdisMDeregisterInterruptEx(g_drv.interrupt); });
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load()) << "returned while both deferred calls ran";
    g_dpcHeld[1] = false;  // the one that began first ends first
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load()) << "returned while the deferred call on processor 2 ran";
    g_dpcHeld[2] = false;
    halt.join();
    for (std::thread& t : processors) t.join();
    host_.SetThreaded(false);
    EXPECT_TRUE(released.load());
}

// Threaded: processor 0 runs a long driver routine holding a spin lock while its device raises
// the line. The processor takes the interrupt at its next call inside the routine, as a real
// one does within microseconds, not once the routine is over; the DPC waits for the lock to go.
TEST_F(HardwarePathTest, AProcessorTakesItsInterruptInsideALongRoutine)
{
    ConnectLine();
    NDIS_SPIN_LOCK lock;
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisAllocateSpinLock(&lock); });
    host_.SetThreaded(true);
    host_.BindThread(2);
    std::atomic<bool> inside{false};
    std::thread processor0([&] {
        host_.BindThread(0);
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NdisAcquireSpinLock(&lock);
            inside = true;
            // The routine and the DPC run on this thread: its own view of the events is safe.
            for (int i = 0; i < 200000 && g_drv.events.empty(); ++i) {
                KeStallExecutionProcessor(1);
                std::this_thread::yield();
            }
            g_drv.events.push_back("still holding the lock");
            NdisReleaseSpinLock(&lock);
            g_drv.events.push_back("released");
        });
    });
    while (!inside.load()) {
        std::this_thread::yield();
    }
    host_.Locked([] { Dev().RaiseInterruptStatus(kIntTimer); });
    processor0.join();
    host_.SetThreaded(false);
    EXPECT_EQ(g_drv.events, (std::vector<std::string>{"isr", "still holding the lock", "dpc", "released"}));
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeSpinLock(&lock); });
    Disconnect();
}

namespace {

std::atomic<bool> g_inSync{false};
std::atomic<bool> g_endSync{false};

BOOLEAN HeldSynchronizedCallback(PVOID)
{
    g_inSync = true;
    while (!g_endSync.load()) {
        std::this_thread::yield();
    }
    return FALSE;
}

}  // namespace

// Threaded: while processor 1 is inside a synchronised callback for the interrupt (its lock
// held), processor 0 takes no routine of it, however many calls it makes; it takes it at its
// first call after the callback ends.
TEST_F(HardwarePathTest, NoRoutineRunsBesideASynchronisedCallbackOnAnotherProcessor)
{
    ConnectLine();
    g_inSync = false;
    g_endSync = false;
    host_.SetThreaded(true);
    host_.BindThread(2);
    std::thread processor1([&] {
        host_.BindThread(1);
        host_.RunAt(PASSIVE_LEVEL, [&] { NdisMSynchronizeWithInterruptEx(g_drv.interrupt, 0, HeldSynchronizedCallback, nullptr); });
    });
    size_t duringSync = 0;
    std::thread processor0([&] {
        host_.BindThread(0);
        host_.RunAt(DISPATCH_LEVEL, [&] {
            while (!g_inSync.load()) {
                std::this_thread::yield();
            }
            qxe::host::Get().Locked([] { Dev().RaiseInterruptStatus(kIntTimer); });
            for (int i = 0; i < 2000; ++i) {
                KeStallExecutionProcessor(1);
            }
            duringSync = g_drv.events.size();
            g_endSync = true;
            for (int i = 0; i < 200000 && g_drv.events.empty(); ++i) {
                KeStallExecutionProcessor(1);
                std::this_thread::yield();
            }
            g_drv.events.push_back("returning");
        });
    });
    processor0.join();
    processor1.join();
    host_.SetThreaded(false);
    EXPECT_EQ(duringSync, 0u) << "a routine ran while another processor held the interrupt's lock";
    EXPECT_EQ(g_drv.events, (std::vector<std::string>{"isr", "returning", "dpc"}));
    Disconnect();
}

TEST_F(HardwarePathTest, TheGrantEnablesTheMatchingMessageCapability)
{
    using Via = qxe::host::DeviceKnobs::MessageCapability;
    struct Case {
        bool message;
        ULONG count;
        Via via;
        qxe::sim::InterruptMode mode;
        unsigned queue;       // 0: main status, else the receive queue that signals
        ULONG expectedMessage;
    };
    const Case cases[] = {
        {false, 1, Via::Auto, qxe::sim::InterruptMode::Line, 0, 0},
        {true, 1, Via::Auto, qxe::sim::InterruptMode::Msix, 0, 0},
        {true, 4, Via::Auto, qxe::sim::InterruptMode::Msix, 2, 2},
        {true, 1, Via::Msi, qxe::sim::InterruptMode::Msi, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.message ? " message(s)" : " line"));
        ResetHost();
        g_drv = IrqDriver();
        ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
        AddAdapter();
        host_.DeviceKnobsOf(0).MessageInterrupts = c.message;
        host_.DeviceKnobsOf(0).MessageCount = c.count;
        host_.DeviceKnobsOf(0).MessageVia = c.via;
        Mini().initialize = [](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
            NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS ch{};
            ch.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                         static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
            ch.InterruptHandler = LineIsr;
            ch.InterruptDpcHandler = LineDpc;
            ch.MsiSupported = TRUE;
            ch.MessageInterruptHandler = MessageIsr;
            ch.MessageInterruptDpcHandler = MessageDpc;
            EXPECT_EQ(NdisMRegisterInterruptEx(a, nullptr, &ch, &g_drv.interrupt), NDIS_STATUS_SUCCESS);
            return SetBasicAttributes(a, &g_drv);
        };
        Mini().halt = [](NDIS_HANDLE) {
            Dev().MmioWrite(win::InterruptMask, 2, 0);
            Dev().MmioWrite(win::RssInterruptMask1, 1, 0);
            NdisMDeregisterInterruptEx(g_drv.interrupt);
        };
        ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Dev().CurrentInterruptMode(), c.mode);
        if (c.message) {
            host_.RunAt(PASSIVE_LEVEL, [&] {
                if (c.queue == 0) {
                    Dev().MmioWrite(win::InterruptMask, 2, kIntRxOk);
                    Dev().RaiseInterruptStatus(kIntRxOk);
                } else {
                    Dev().MmioWrite(win::RssInterruptMask1, 1, 1);  // queue 2
                    Dev().RaiseQueueInterruptStatus(c.queue, 1);
                }
            });
            EXPECT_EQ(g_drv.messages, std::vector<ULONG>{c.expectedMessage});
            EXPECT_EQ(g_drv.processors, std::vector<unsigned>{c.expectedMessage % host_.ProcessorCount()})
                << "the message's target processor";
        }
        host_.HaltAdapter(0);
        EXPECT_EQ(Dev().CurrentInterruptMode(), qxe::sim::InterruptMode::Line) << "disconnected";
    }
}

TEST_F(HardwarePathTest, HeldReceiveListsComeBackLateAndOutOfOrder)
{
    std::vector<PNET_BUFFER_LIST>& returned = RecordReturnedLists();
    host_.DeviceKnobsOf(0).ReturnDelayUs = 500;
    host_.DeviceKnobsOf(0).ReturnNewestFirst = true;
    OwnReceiveLists own = AllocateReceiveLists(adapter_, 3, 0x60);
    std::vector<PNET_BUFFER_LIST>& nbl = own.nbl;
    host_.RunAt(DISPATCH_LEVEL, [&] {
        nbl[0]->Next = nullptr;
        nbl[1]->Next = nbl[2];
        nbl[2]->Next = nullptr;
        NdisMIndicateReceiveNetBufferLists(adapter_, nbl[0], 0, 1, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
        NdisMIndicateReceiveNetBufferLists(adapter_, nbl[1], 0, 2, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    });
    host_.RunToIdle();
    EXPECT_TRUE(returned.empty()) << "held until the delay has passed";
    host_.AdvanceTime(500);
    EXPECT_EQ(returned, (std::vector<PNET_BUFFER_LIST>{nbl[2], nbl[1], nbl[0]}));
    FreeReceiveLists(own);
}

// When the halt returns, the shared memory it gave back is the system's again: a controller
// left with its receiver on and its ring base there would write the next frame from the wire
// into another owner's memory. Stopped, accepting nothing, with bus mastering off or with its
// ring base cleared, it reaches none of it.
TEST_F(HardwarePathTest, TheHaltLeavesNoEngineAbleToReachMemoryItFreed)
{
    const struct {
        const char* Name;
        uint8_t Command;  // CommandReg: bit 3 the receiver
        uint32_t Accept;  // ReceiveConfig bits 0-3: all, own address, multicast, broadcast
        bool BusMaster;
        bool RingCleared;
        bool Reported;
    } rows[] = {
        {"receiver left on", 0x08, 0x0E, true, false, true},
        {"receiver left on, promiscuous only", 0x08, 0x01, true, false, true},
        {"receiver stopped", 0x00, 0x0E, true, false, false},
        {"receiver on, accepting nothing", 0x08, 0x00, true, false, false},
        {"receiver on, bus mastering off", 0x08, 0x0E, false, false, false},
        {"receiver on, ring base cleared", 0x08, 0x0E, true, true, false},
    };
    const uint32_t command = Dev().CfgRead(0x04, 2);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        NDIS_HANDLE dma = RegisterDma();
        const SharedBlock ring = AllocShared(adapter_, 256);
        const auto pa = row.RingCleared ? 0 : static_cast<uint64_t>(ring.pa.QuadPart);
        Dev().MmioWrite(win::RxDescAddrLow, 4, static_cast<uint32_t>(pa));
        Dev().MmioWrite(win::RxDescAddrLow + 4, 4, static_cast<uint32_t>(pa >> 32));
        Dev().MmioWrite(win::ReceiveConfig, 4, row.Accept);
        Dev().MmioWrite(win::CommandReg, 1, row.Command);
        Dev().CfgWrite(0x04, 2, row.BusMaster ? command | 0x4 : command & ~0x4u);
        Mini().halt = [ring, dma](NDIS_HANDLE) {
            NdisMFreeSharedMemory(qxe::host::Get().AdapterHandle(0), ring.length, TRUE, ring.va, ring.pa);
            NdisMDeregisterScatterGatherDma(dma);
        };
        const size_t from = host_.Failures().size();
        const auto checks = FailuresOf([&] { host_.HaltAdapter(0); });
        if (row.Reported) {
            ASSERT_EQ(checks, std::vector<std::string>{"dma"});
            const std::string& message = host_.Failures()[from].Message;
            EXPECT_NE(message.find("receive ring of queue 0"), std::string::npos) << message;
            EXPECT_NE(message.find("freed"), std::string::npos) << message;
        } else {
            EXPECT_EQ(checks, std::vector<std::string>{});
        }
        Dev().MmioWrite(win::CommandReg, 1, 0);
        Dev().MmioWrite(win::ReceiveConfig, 4, 0);
        Dev().CfgWrite(0x04, 2, command);
        Mini().halt = nullptr;
        ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    }
}

// A crashing system runs nothing but its shutdown handler: the lists the protocol gives back at a
// scheduling point and the interrupt the device raises wait while the handler stalls at passive
// level (each stall a scheduling point otherwise), and run once it has returned.
TEST_F(HardwarePathTest, ACrashingShutdownHandlerRunsAlone)
{
    std::vector<PNET_BUFFER_LIST>& returned = RecordReturnedLists();
    host_.DeviceKnobsOf(0).Returns = qxe::host::DeviceKnobs::ReturnMode::AtSchedulingPoint;
    host_.DeviceKnobsOf(0).ReturnDelayUs = 10;
    OwnReceiveLists own = AllocateReceiveLists(adapter_, 1, 0x70);
    ConnectLine();
    static size_t returnedInHandler;
    static size_t eventsInHandler;
    static std::vector<PNET_BUFFER_LIST>* returnedLists;
    returnedLists = &returned;
    Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {
        Dev().RaiseInterruptStatus(kIntTimer);
        for (int i = 0; i < 10; ++i) {
            KeStallExecutionProcessor(50);
        }
        returnedInHandler = returnedLists->size();
        eventsInHandler = g_drv.events.size();
    };
    host_.RunAt(DISPATCH_LEVEL, [&] {
        own.nbl[0]->Next = nullptr;
        NdisMIndicateReceiveNetBufferLists(adapter_, own.nbl[0], 0, 1, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    });
    host_.Shutdown(0, NdisShutdownBugCheck, PASSIVE_LEVEL);
    EXPECT_EQ(returnedInHandler, 0u) << "a list came back inside the crashing shutdown handler";
    EXPECT_EQ(eventsInHandler, 0u) << "an interrupt was taken inside the crashing shutdown handler";
    host_.RunToIdle();
    EXPECT_EQ(returned.size(), 1u) << "once the handler returned";
    EXPECT_FALSE(g_drv.events.empty()) << "once the handler returned";
    Disconnect();
    FreeReceiveLists(own);
}

namespace {

std::atomic<bool> g_crashBesideHeld{false};
std::atomic<bool> g_crashBesideRelease{false};
std::atomic<bool> g_crashBesideRanOn{false};
std::atomic<bool> g_crashBesideCalledAgain{false};
thread_local bool t_crashBesideHoldHere = false;

}  // namespace

// Threaded: a routine on processor 1 is inside a call of the platform when a crashing shutdown
// begins on processor 0, and its call returns while the handler runs. As a real crashing system
// stops every other processor, the routine goes no further (neither its own instructions nor
// its next call) until the handler has returned, and goes on after.
TEST_F(HardwarePathTest, ARoutineWhoseCallReturnsDuringACrashingHandlerStaysStoppedUntilItReturns)
{
    g_crashBesideHeld = false;
    g_crashBesideRelease = false;
    g_crashBesideRanOn = false;
    g_crashBesideCalledAgain = false;
    static bool ranOnInHandler;
    static bool calledAgainInHandler;
    ranOnInHandler = true;
    calledAgainInHandler = true;
    Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {
        g_crashBesideRelease = true;  // processor 1's call returns now
        // Real time enough for processor 1 to run on, were it not stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ranOnInHandler = g_crashBesideRanOn.load();
        calledAgainInHandler = g_crashBesideCalledAgain.load();
    };
    host_.SetThreaded(true);
    host_.BindThread(2);
    host_.SetCallHook([&](std::string_view call) {
        if (!t_crashBesideHoldHere || call != "NdisGetSharedDataAlignment") {
            return false;
        }
        g_crashBesideHeld = true;
        host_.Descheduled([] {
            while (!g_crashBesideRelease.load()) {
                std::this_thread::yield();
            }
        });
        return true;
    });
    std::thread processor1([&] {
        host_.BindThread(1);
        t_crashBesideHoldHere = true;
        host_.RunAt(PASSIVE_LEVEL, [] {
            NdisGetSharedDataAlignment();
            g_crashBesideRanOn = true;
            NdisGetSharedDataAlignment();
            g_crashBesideCalledAgain = true;
        });
        t_crashBesideHoldHere = false;
    });
    while (!g_crashBesideHeld.load()) {
        std::this_thread::yield();
    }
    std::thread processor0([&] {
        host_.BindThread(0);
        host_.Shutdown(0, NdisShutdownBugCheck, PASSIVE_LEVEL);
    });
    processor0.join();
    processor1.join();
    host_.SetThreaded(false);
    EXPECT_FALSE(ranOnInHandler) << "the routine ran on while the crashing handler ran";
    EXPECT_FALSE(calledAgainInHandler) << "the routine called the platform again while the crashing handler ran";
    EXPECT_TRUE(g_crashBesideRanOn.load()) << "once the handler returned";
    EXPECT_TRUE(g_crashBesideCalledAgain.load()) << "once the handler returned";
}

// An EXT_MAC command the chip cannot carry out (here address bits above bit 15) fails the
// run: once per device, since a slip in an accessor repeats on every access and its polls.
TEST_F(HardwarePathTest, AnExtMacCommandNoAccessorWritesFailsTheRunOnce)
{
    const std::vector<std::string> checks = FailuresOf([&] {
        for (int i = 0; i < 3; ++i) {
            Dev().MmioWrite(win::ExtMacCmd, 4, 0x0100F0D0);
            host_.AdvanceTime(10);
            EXPECT_EQ(Dev().MmioRead(win::ExtMacData, 4), 0xFFFFFFFFu) << "nothing was read";
        }
    });
    ASSERT_EQ(checks, std::vector<std::string>{"door"});
    EXPECT_NE(host_.Failures().back().Message.find("0x0100f0d0"), std::string::npos)
        << host_.Failures().back().Message;
    Dev().MmioWrite(win::ExtMacCmd, 4, 0x0000F0D0);
    host_.AdvanceTime(10);
    EXPECT_EQ(Dev().MmioRead(win::ExtMacCmd, 4) >> 31, 1u) << "a good command still completes";
}

TEST_F(HardwarePathTest, SpaceModelsArePluggedInUnlessTheTestBringsItsOwn)
{
    // Started by the host: the models answer behind the doors.
    qxe::sim::SpaceModels* ours = host_.SpaceModelsOf(0);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(Dev().GetSpace(qxe::sim::Space::Phy), ours->Phy.get());
    EXPECT_EQ(host_.SpaceModelsOf(0), ours) << "plugged in once";

    // A test's own models, installed right after AddDevice, stay the only ones: one soft reset
    // hook answers the reset command.
    host_.AddDevice(qxe::sim::DeviceConfig());
    qxe::sim::SpaceModels theirs = qxe::sim::InstallSpaceModels(Dev(1));
    ASSERT_EQ(host_.InitializeAdapter(1), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host_.SpaceModelsOf(1), nullptr);
    Dev(1).MmioWrite(win::CommandReg, 1, 0x10);
    host_.AdvanceTime(100);
    EXPECT_EQ(theirs.SoftReset->Resets(), 1u);
    EXPECT_EQ(Dev(1).PeekReg(win::CommandReg, 1) & 0x10, 0u) << "the reset completed";
    host_.HaltAdapter(1);

    qxe::host::HostConfig config;
    config.InstallSpaceModels = false;
    host_.Reset(config);
    host_.AddDevice(qxe::sim::DeviceConfig());
    EXPECT_EQ(host_.SpaceModelsOf(0), nullptr);
    EXPECT_NE(dynamic_cast<qxe::sim::PhySpace*>(Dev().GetSpace(qxe::sim::Space::Phy)), nullptr) << "the core's plain space";
}
