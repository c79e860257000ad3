// The device after it was stopped. Once the shutdown handler stopped it (its last access to the
// function), only that handler, a later halt's own thread and the start-up after it reach the
// function: a routine that outlives the power-down (a work item, a timer's routine, an interrupt
// routine or deferred call, the deferred call a halt's release of the interrupt waits for) fails
// the run at its first access of each register, whichever way it reaches the function. And when NdisMDeregisterInterruptEx
// returns, no interrupt source of the controller is left open.
#include "platform_fixture.h"

namespace {

namespace win = qxe::sim::win;

constexpr uint16_t kIntTimer = 0x4000;

// How a routine reaches the function.
enum class Way { WindowRead, WindowWrite, Port, BusData, ConfigPorts, ConfigWindow };
constexpr Way kWays[] = {Way::WindowRead, Way::WindowWrite, Way::Port,
                         Way::BusData,    Way::ConfigPorts, Way::ConfigWindow};
// The memory-mapped configuration window the platform firmware declares; bus 1 is the first
// adapter's.
constexpr uint64_t kEcamBase = 0xE0000000;

// A driver that maps its window, registers its ports and a line interrupt at start-up and gives
// them back at halt; each of its routines may touch the device.
struct StopDriver {
    NDIS_HANDLE adapter = nullptr;
    volatile UCHAR* window = nullptr;
    volatile UCHAR* config = nullptr;  // the function's page of the configuration window
    ULONG ioBase = 0;
    ULONG ioLength = 0;
    NDIS_HANDLE interrupt = nullptr;
    NDIS_HANDLE workItem = nullptr;
    NDIS_HANDLE timer = nullptr;
    bool dpcReopens = false;     // the deferred call opens the mask again as its last step
    uint16_t haltLeavesMask = 0;  // what the halt writes to the mask before it releases the interrupt
    uint32_t haltLeavesQueueMask = 0;  // (offset << 8 | value) of a receive queue's mask, 0: none
};
StopDriver g_stop;

void Touch(Way way)
{
    switch (way) {
    case Way::WindowRead: READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(g_stop.window + win::Tcr)); break;
    case Way::WindowWrite: WRITE_REGISTER_UCHAR(g_stop.window + win::TxPolling, 0); break;
    case Way::Port:
        READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(g_stop.ioBase + qxe::sim::kPortEepromCommand)));
        break;
    case Way::BusData: {
        ULONG id = 0;
        NdisMGetBusData(g_stop.adapter, PCI_WHICHSPACE_CONFIG, 0, &id, sizeof(id));
        break;
    }
    case Way::ConfigPorts:
        // Mechanism one: bus 1, device 0, function 0 is the first adapter's function; its
        // command register.
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(0xCF8)), 0x80010004u);
        READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(0xCFC)));
        break;
    case Way::ConfigWindow: READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(g_stop.config + 8)); break;
    }
}

void TouchEveryWay()
{
    for (Way way : kWays) {
        Touch(way);
    }
}

BOOLEAN Isr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    auto* status = reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptStatus);
    const USHORT pending = READ_REGISTER_USHORT(status);
    if (pending == 0) {
        *queueDpc = FALSE;
        return FALSE;
    }
    WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), 0);
    *queueDpc = TRUE;
    return TRUE;
}

void Dpc(NDIS_HANDLE, PVOID, PVOID, PVOID)
{
    auto* status = reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptStatus);
    WRITE_REGISTER_USHORT(status, READ_REGISTER_USHORT(status));
    if (g_stop.dpcReopens) {
        WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), 0x0115);
    }
}

void TimerRoutine(PVOID, PVOID, PVOID, PVOID) { TouchEveryWay(); }
void WorkItemRoutine(PVOID, NDIS_HANDLE) { TouchEveryWay(); }

// A work item under way when the system shuts down (another processor's shutdown, run here at
// that moment), which reaches the device afterwards.
NDIS_SHUTDOWN_ACTION g_shutdownMeanwhile = NdisShutdownPowerOff;
void WorkItemShutDownMeanwhile(PVOID, NDIS_HANDLE)
{
    qxe::host::Get().Shutdown(0, g_shutdownMeanwhile,
                              g_shutdownMeanwhile == NdisShutdownPowerOff ? PASSIVE_LEVEL : HIGH_LEVEL);
    TouchEveryWay();
}

NDIS_STATUS Initialize(NDIS_HANDLE adapter, PNDIS_MINIPORT_INIT_PARAMETERS)
{
    static int context;
    g_stop.adapter = adapter;
    NDIS_STATUS status = SetBasicAttributes(adapter, &context);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    const auto& config = qxe::host::Get().Device(0).Config();
    PVOID va = nullptr;
    NDIS_PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(config.MmioBase);
    EXPECT_EQ(NdisMMapIoSpace(&va, adapter, pa, 256), NDIS_STATUS_SUCCESS);
    g_stop.window = static_cast<volatile UCHAR*>(va);
    g_stop.ioBase = config.IoBase;
    g_stop.ioLength = config.IoLength;
    PHYSICAL_ADDRESS ecam;
    ecam.QuadPart = static_cast<LONGLONG>(kEcamBase + (1u << 20));
    g_stop.config = static_cast<volatile UCHAR*>(MmMapIoSpace(ecam, 4096, MmNonCached));
    EXPECT_NE(g_stop.config, nullptr);
    PVOID ports = nullptr;
    EXPECT_EQ(NdisMRegisterIoPortRange(&ports, adapter, g_stop.ioBase, g_stop.ioLength), NDIS_STATUS_SUCCESS);
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
    c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
    c.InterruptHandler = Isr;
    c.InterruptDpcHandler = Dpc;
    EXPECT_EQ(NdisMRegisterInterruptEx(adapter, nullptr, &c, &g_stop.interrupt), NDIS_STATUS_SUCCESS);
    g_stop.workItem = NdisAllocateIoWorkItem(adapter);
    NDIS_TIMER_CHARACTERISTICS t{};
    t.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
    t.AllocationTag = 0x544C4E51;
    t.TimerFunction = TimerRoutine;
    EXPECT_EQ(NdisAllocateTimerObject(adapter, &t, &g_stop.timer), NDIS_STATUS_SUCCESS);
    TouchEveryWay();
    return NDIS_STATUS_SUCCESS;
}

void Halt(NDIS_HANDLE)
{
    TouchEveryWay();
    auto* mask = reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask);
    WRITE_REGISTER_USHORT(mask, g_stop.haltLeavesMask);
    if (g_stop.haltLeavesQueueMask != 0) {
        WRITE_REGISTER_UCHAR(g_stop.window + (g_stop.haltLeavesQueueMask >> 8),
                             static_cast<UCHAR>(g_stop.haltLeavesQueueMask));
    }
    NdisMDeregisterInterruptEx(g_stop.interrupt);
    NdisCancelTimerObject(g_stop.timer);
    NdisFreeTimerObject(g_stop.timer);
    NdisFreeIoWorkItem(g_stop.workItem);
    NdisMDeregisterIoPortRange(g_stop.adapter, g_stop.ioBase, g_stop.ioLength,
                               reinterpret_cast<PVOID>(uintptr_t(g_stop.ioBase)));
    NdisMUnmapIoSpace(g_stop.adapter, const_cast<UCHAR*>(g_stop.window), 256);
    MmUnmapIoSpace(const_cast<UCHAR*>(g_stop.config), 4096);
}

class StopTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        g_stop = StopDriver();
        host_.SetEcam(kEcamBase, 4);
        Mini().initialize = Initialize;
        Mini().halt = Halt;
        Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {
            TouchEveryWay();
            WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), 0);
        };
        StartMini();
    }

    // A new life of the adapter after its halt.
    void StartAgain()
    {
        ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    }

    // The device raises its timer interrupt with the mask open: the service routine masks it and
    // queues its deferred call on processor 0.
    void Interrupt()
    {
        host_.RunAt(PASSIVE_LEVEL, [] {
            WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), kIntTimer);
        });
        host_.Device(0).RaiseInterruptStatus(kIntTimer);
        host_.RunToIdle();
    }

    // The routines and registers the verifier named for accesses after the shutdown.
    std::vector<std::string> Reported(size_t from) const
    {
        std::vector<std::string> lines;
        for (size_t i = from; i < host_.Failures().size(); ++i) {
            const auto& f = host_.Failures()[i];
            lines.push_back(f.Check + " " + f.Routine + ": " + f.Message.substr(0, f.Message.find(" after")));
        }
        return lines;
    }
};

}  // namespace

// The shutdown handler's own accesses are its own; once it returned, an access by any routine
// fails the run whichever way it reaches the function (its window, its ports, its configuration
// through bus data, the configuration ports or window), once per routine and register however often it
// polls; the halt that follows brings the function back on its own thread, and the next start-up
// begins a life in which every routine reaches it again.
TEST_F(StopTest, AfterTheShutdownOnlyTheHaltAndTheNextStartUpReachTheDevice)
{
    for (NDIS_SHUTDOWN_ACTION action : {NdisShutdownPowerOff, NdisShutdownBugCheck}) {
        SCOPED_TRACE(action == NdisShutdownPowerOff ? "power-off" : "crashing");
        auto checks = FailuresOf([&] {
            host_.RunAt(DISPATCH_LEVEL, [] { TouchEveryWay(); });
            host_.Shutdown(0, action, action == NdisShutdownPowerOff ? PASSIVE_LEVEL : HIGH_LEVEL);
        });
        EXPECT_EQ(checks, std::vector<std::string>{}) << "before and in the shutdown handler";

        const size_t from = host_.Failures().size();
        FailuresOf([&] {
            host_.RunAt(DISPATCH_LEVEL, [] {
                for (int i = 0; i < 100; ++i) {
                    TouchEveryWay();
                }
            }, 0, "a routine after it");
        });
        if (action == NdisShutdownBugCheck) {
            // A crashed system runs nothing of the driver again: what runs here is not counted.
            EXPECT_EQ(Reported(from), std::vector<std::string>{});
        } else {
        EXPECT_EQ(Reported(from), (std::vector<std::string>{
                                      "shutdown a routine after it: MMIO R32 at 0x40",
                                      "shutdown a routine after it: MMIO W8 at 0x38",
                                      "shutdown a routine after it: PORT R8 at 0x50",
                                      "shutdown a routine after it: CFG R32 at 0x0",
                                      "shutdown a routine after it: CFG R32 at 0x4",
                                      "shutdown a routine after it: CFG R32 at 0x8",
                                  }));
        ASSERT_GT(host_.Failures().size(), from);
        EXPECT_EQ(host_.Failures()[from].Call, "READ_REGISTER_ULONG");
        }

        checks = FailuresOf([&] { host_.HaltAdapter(0); });
        EXPECT_EQ(checks, std::vector<std::string>{}) << "the halt's own thread";
        checks = FailuresOf([&] {
            StartAgain();
            host_.RunAt(DISPATCH_LEVEL, [] { TouchEveryWay(); });
        });
        EXPECT_EQ(checks, std::vector<std::string>{}) << "the start-up after the halt, and its life";
    }
    host_.HaltAdapter(0);
}

// While the shutdown handler runs, what another routine reaches before the handler's last access
// to the function (its power-down) came before the device was stopped; what it reaches after it
// (a work item the handler queued and waits for after its power-down) fails the run when the
// handler returns, naming that routine and the call. A handler that reaches the function no
// more stopped it at its entry.
TEST_F(StopTest, WhileTheShutdownRunsNothingElseReachesTheDeviceAfterItsPowerDown)
{
    const struct Row {
        const char* Name;
        bool PowerDownBefore;  // the handler's power-down before the work item runs
        bool PowerDownAfter;   // and after it
        bool Reported;
    } rows[] = {
        {"the routine before the power-down", false, true, false},
        {"the routine after the power-down", true, false, true},
        {"the routine between two steps of it", true, true, false},
        {"a handler that reaches nothing", false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        static Row current;
        current = row;
        Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {
            auto powerDown = [] {
                WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), 0);
            };
            if (current.PowerDownBefore) {
                powerDown();
            }
            NDIS_EVENT never;
            NdisInitializeEvent(&never);
            NdisQueueIoWorkItem(g_stop.workItem, WorkItemRoutine, nullptr);
            NdisWaitEvent(&never, 1);  // the item runs meanwhile
            if (current.PowerDownAfter) {
                powerDown();
            }
        };
        const size_t from = host_.Failures().size();
        FailuresOf([&] { host_.Shutdown(0, NdisShutdownPowerOff, PASSIVE_LEVEL); });
        const auto reported = Reported(from);
        if (row.Reported) {
            EXPECT_EQ(reported.size(), 6u) << "one per register the work item reached";
            for (const std::string& line : reported) {
                EXPECT_EQ(line.rfind("shutdown work item: ", 0), 0u) << line;
                EXPECT_NE(line.find("while the shutdown handler ran"), std::string::npos) << line;
            }
            ASSERT_GT(host_.Failures().size(), from);
            EXPECT_EQ(host_.Failures()[from].Call, "READ_REGISTER_ULONG");
        } else {
            EXPECT_EQ(reported, std::vector<std::string>{});
        }
        host_.HaltAdapter(0);
        StartAgain();
    }
    host_.HaltAdapter(0);
}

// Routines that outlive the shutdown, each as a real system meets it: a work item queued before
// it that the system's threads run afterwards, a timer due after it, a shared line's service
// routine called for another device, and the deferred call queued before it on a processor busy
// elsewhere, which the halt's release of the interrupt waits for: that call runs inside the halt
// but after its power-down, and is not the halt.
TEST_F(StopTest, ARoutineThatOutlivesTheShutdownIsNamed)
{
    struct Row {
        const char* Name;
        NDIS_SHUTDOWN_ACTION Action;
        std::function<void()> Before;  // queues the routine
        std::function<void()> After;   // lets it run
        const char* Routine;           // the verifier's routine name
    };
    auto& host = host_;
    const Row rows[] = {
        {"work item", NdisShutdownPowerOff,
         [&] {
             host.HoldWorkItems(true);
             host.RunAt(PASSIVE_LEVEL, [] { NdisQueueIoWorkItem(g_stop.workItem, WorkItemRoutine, nullptr); });
         },
         [&] { host.HoldWorkItems(false); }, "work item"},
        {"timer", NdisShutdownPowerOff,
         [&] {
             host.RunAt(PASSIVE_LEVEL, [] {
                 LARGE_INTEGER due;
                 due.QuadPart = -10000;  // 1 ms
                 NdisSetTimerObject(g_stop.timer, due, 0, nullptr);
             });
         },
         [&] { host.AdvanceTime(2000); }, "timer routine"},
        {"shared line", NdisShutdownPowerOff, [] {}, [&] { host.SharedLineInterrupt(0); }, "MiniportInterrupt"},
        {"deferred call the halt waits for", NdisShutdownPowerOff,
         [&] {
             host.HoldDeferredCalls(0, host.Now() + 10000000);
             Interrupt();
         },
         [&] { host.HaltAdapter(0); }, "MiniportInterruptDpc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        row.Before();
        host_.Shutdown(0, row.Action, row.Action == NdisShutdownPowerOff ? PASSIVE_LEVEL : HIGH_LEVEL);
        const size_t from = host_.Failures().size();
        FailuresOf(row.After);
        const auto reported = Reported(from);
        ASSERT_FALSE(reported.empty()) << "nothing reported";
        for (const std::string& line : reported) {
            EXPECT_EQ(line.rfind(std::string("shutdown ") + row.Routine + ":", 0), 0u) << line;
        }
        host_.HoldDeferredCalls(0, 0);
        if (host_.StateOf(0) != qxe::host::AdapterState::Halted) {
            host_.HaltAdapter(0);
        }
        StartAgain();
    }
    host_.HaltAdapter(0);
}

// A crashing system stops every other processor where it is and runs nothing of the driver
// again: neither what its shutdown found under way nor a routine the platform runs afterwards (a
// work item queued after it) is counted. Under a power-off shutdown the routine under way goes
// on, and must leave the device alone.
TEST_F(StopTest, AfterACrashingShutdownBeganNoOtherRoutineIsCounted)
{
    const struct {
        const char* Name;
        NDIS_SHUTDOWN_ACTION Action;
        bool Reported;
    } rows[] = {{"crashing", NdisShutdownBugCheck, false}, {"power-off", NdisShutdownPowerOff, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        g_shutdownMeanwhile = row.Action;
        const size_t from = host_.Failures().size();
        FailuresOf([&] {
            host_.RunAt(PASSIVE_LEVEL, [] { NdisQueueIoWorkItem(g_stop.workItem, WorkItemShutDownMeanwhile, nullptr); });
            host_.AdvanceTime(1000);
        });
        EXPECT_EQ(!Reported(from).empty(), row.Reported);
        if (row.Action == NdisShutdownBugCheck) {
            const size_t later = host_.Failures().size();
            FailuresOf([&] {
                host_.RunAt(PASSIVE_LEVEL, [] { NdisQueueIoWorkItem(g_stop.workItem, WorkItemRoutine, nullptr); });
                host_.AdvanceTime(1000);
            });
            EXPECT_EQ(Reported(later), std::vector<std::string>{}) << "a work item queued after the crash";
        }
        host_.HaltAdapter(0);
        StartAgain();
    }
    host_.HaltAdapter(0);
}

// When NdisMDeregisterInterruptEx returns nothing serves the device's interrupt any more, so no
// source it may raise on its own is open: neither the main mask nor a receive queue's, whoever
// opened it (the deferred call the release waits for, as its last step). A device that cannot
// interrupt is not asked: one removed, or a function in D3, which drops register writes.
TEST_F(StopTest, ReleasingTheInterruptLeavesNoSourceOpen)
{
    const uint32_t pmcsr = host_.Device(0).PmCapOffset() + 4u;
    struct Row {
        const char* Name;
        uint16_t Mask;
        uint32_t QueueMask;   // offset << 8 | value
        bool DpcReopens;      // a deferred call still queued opens the main mask
        bool Gone;
        bool InD3;
        const char* Reported;  // the open sources named, empty: none
    };
    const Row rows[] = {
        {"all closed", 0, 0, false, false, false, ""},
        {"main mask left open", 0x0115, 0, false, false, false, "interrupt mask 0x0115"},
        {"queue 3 mask left open", 0, uint32_t(win::RssInterruptMask2) << 8 | 0x01, false, false, false,
         "receive queue 3 mask 0x0001"},
        {"both", 0x4000, uint32_t(win::RssInterruptMask0) << 8 | 0x03, false, false, false,
         "interrupt mask 0x4000, receive queue 1 mask 0x0003"},
        {"reopened by the deferred call the release runs", 0, 0, true, false, false, "interrupt mask 0x0115"},
        {"open on a removed device", 0x0115, 0, false, true, false, ""},
        {"open on a function in D3", 0x0115, 0, false, false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        g_stop.haltLeavesMask = row.Mask;
        g_stop.haltLeavesQueueMask = row.QueueMask;
        g_stop.dpcReopens = row.DpcReopens;
        if (row.DpcReopens) {
            host_.HoldDeferredCalls(0, host_.Now() + 10000000);
            Interrupt();
        }
        Mini().halt = [](NDIS_HANDLE context) { Halt(context); };
        if (row.Gone || row.InD3) {
            // What the halt writes no longer reaches it: the mask stays as the life left it.
            host_.RunAt(PASSIVE_LEVEL, [&] {
                WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(g_stop.window + win::InterruptMask), row.Mask);
            });
            Mini().halt = [](NDIS_HANDLE context) {
                auto& device = qxe::host::Get().Device(0);
                if (device.IsGone()) {
                    Halt(context);
                    return;
                }
                // The function sleeps: the halt leaves it as it is and only gives back.
                NdisMDeregisterInterruptEx(g_stop.interrupt);
                NdisCancelTimerObject(g_stop.timer);
                NdisFreeTimerObject(g_stop.timer);
                NdisFreeIoWorkItem(g_stop.workItem);
                NdisMDeregisterIoPortRange(g_stop.adapter, g_stop.ioBase, g_stop.ioLength,
                                           reinterpret_cast<PVOID>(uintptr_t(g_stop.ioBase)));
                NdisMUnmapIoSpace(g_stop.adapter, const_cast<UCHAR*>(g_stop.window), 256);
                MmUnmapIoSpace(const_cast<UCHAR*>(g_stop.config), 4096);
            };
            if (row.Gone) {
                host_.Device(0).SetGone(true);
            } else {
                host_.Device(0).CfgWrite(pmcsr, 2, 0x0003);
            }
        }
        const size_t from = host_.Failures().size();
        FailuresOf([&] { host_.HaltAdapter(0); });
        std::vector<std::string> expected;
        if (*row.Reported != '\0') {
            expected.push_back(std::string("[interrupt] NdisMDeregisterInterruptEx returns with interrupt sources ") +
                               "open (" + row.Reported + "): the device may interrupt once its interrupt is gone");
        }
        std::vector<std::string> seen;
        for (size_t i = from; i < host_.Failures().size(); ++i) {
            const auto& f = host_.Failures()[i];
            seen.push_back("[" + f.Check + "] " + f.Message);
            EXPECT_EQ(f.Call, "NdisMDeregisterInterruptEx");
            EXPECT_EQ(f.Routine, "MiniportHaltEx");
        }
        EXPECT_EQ(seen, expected);
        host_.HoldDeferredCalls(0, 0);
        host_.Device(0).SetGone(false);
        host_.Device(0).CfgWrite(pmcsr, 2, 0x0000);
        host_.Device(0).MmioWrite(win::InterruptMask, 2, 0);
        for (uint32_t queueMask : {win::RssInterruptMask0, win::RssInterruptMask1, win::RssInterruptMask2}) {
            host_.Device(0).MmioWrite(queueMask, 1, 0);
        }
        StartAgain();
    }
    host_.HaltAdapter(0);
}
