// Interrupts: registration with the grant the test chose, the service routine at DIRQL,
// DPC queueing with the receive throttle, and interrupt-synchronised callbacks.
#include "world.h"

#include <algorithm>

namespace qxe::platform {

struct InterruptObject : Object {
    InterruptObject() : Object(Kind::Interrupt) {}
    Adapter* adapter = nullptr;
    NDIS_HANDLE context = nullptr;
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS chars{};
    bool message = false;
    std::vector<uint64_t> table;  // IO_INTERRUPT_MESSAGE_INFO storage
    KIRQL dirql = 5;
    std::deque<std::pair<ULONG, unsigned>> pending;  // (message, processor) waiting for delivery
    int syncActive = 0;  // synchronised callbacks running: the service routine waits
    int isrActive = 0;   // service routines running (threaded mode: on another processor)
    bool connected = true;  // false from the start of its deregistration: no routine starts
    // The interrupt DPC running now (processor, or -1) and its round: a DPC that queues itself
    // again continues the count, as one that answers MoreNblsPending does.
    int dpcCpu = -1;
    unsigned dpcRound = 0;
    int dpcsRunning = 0;  // interrupt DPCs inside the driver now, on any processor
};

// A line that stays asserted after this many service-routine calls in a row is a storm.
constexpr unsigned kLineStormLimit = 100;
// A DPC that keeps answering MoreNblsPending this many times in a row never finishes.
constexpr unsigned kMorePendingLimit = 100000;

namespace {

bool ThrottledDpcs()
{
    const auto& c = World().characteristics.Copy;
    return c.MajorNdisVersion > 6 || c.MinorNdisVersion >= 20;
}

void RunInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu, unsigned round);

// One DPC object per message and processor: a request while it is still queued coalesces.
const void* DpcKey(InterruptObject* interrupt, ULONG messageId)
{
    return reinterpret_cast<const char*>(interrupt) + (messageId % 32);
}

bool IsDpcOf(const InterruptObject* interrupt, const void* key)
{
    auto base = reinterpret_cast<const char*>(interrupt);
    auto at = static_cast<const char*>(key);
    return at >= base && at < base + 32;
}

void QueueInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu,
                       unsigned round = 0)
{
    QueueDpc(cpu, Dpc{interrupt->message ? "MiniportMessageInterruptDpc" : "MiniportInterruptDpc",
                      [interrupt, messageId, dpcContext, cpu, round] {
                          RunInterruptDpc(interrupt, messageId, dpcContext, cpu, round);
                      },
                      DpcKey(interrupt, messageId)});
}

// A DPC queued again by its own run: false (and a failure) when that has gone on too long.
bool NextRoundAllowed(unsigned round)
{
    if (round + 1 >= kMorePendingLimit) {
        Fail("dpc", "the interrupt DPC reported more receive work " + std::to_string(kMorePendingLimit) +
                        " times in a row");
        return false;
    }
    return true;
}

void RunInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu, unsigned round)
{
    if (!interrupt->alive) {
        return;
    }
    NDIS_RECEIVE_THROTTLE_PARAMETERS throttle{};
    throttle.MaxNblsToIndicate = interrupt->adapter->knobs.ReceiveThrottle;
    PVOID throttleArgument = ThrottledDpcs() ? &throttle : nullptr;
    const int outerCpu = interrupt->dpcCpu;
    const unsigned outerRound = interrupt->dpcRound;
    const int64_t outerIndicated = World().cpus[cpu].dpcIndicated;
    interrupt->dpcCpu = static_cast<int>(cpu);
    interrupt->dpcRound = round;
    ++interrupt->dpcsRunning;
    World().cpus[cpu].dpcIndicated = 0;
    {
        // The handler is the driver's: in the threaded mode it runs without the world lock.
        std::optional<WorldUnlocked> unlocked;
        if (g_threaded) {
            unlocked.emplace();
        }
        if (interrupt->message) {
            interrupt->chars.MessageInterruptDpcHandler(interrupt->context, messageId, dpcContext, throttleArgument,
                                                         nullptr);
        } else {
            interrupt->chars.InterruptDpcHandler(interrupt->context, dpcContext, throttleArgument, nullptr);
        }
    }
    --interrupt->dpcsRunning;
    interrupt->dpcCpu = outerCpu;
    interrupt->dpcRound = outerRound;
    uint64_t& most = interrupt->adapter->interruptStats.MostIndicatedInOneDpc;
    most = std::max(most, static_cast<uint64_t>(World().cpus[cpu].dpcIndicated));
    World().cpus[cpu].dpcIndicated = outerIndicated;
    if (throttleArgument != nullptr && throttle.MoreNblsPending && interrupt->alive) {
        // More receive work: the same DPC again on this processor, the device still masked.
        if (NextRoundAllowed(round)) {
            QueueInterruptDpc(interrupt, messageId, dpcContext, cpu, round + 1);
        }
    }
}

// Calls the service routine once on the processor, at DIRQL.
bool CallServiceRoutine(InterruptObject* interrupt, ULONG messageId, unsigned cpu)
{
    // Before the routine counts as running (a synchronised callback of the crashing shutdown
    // would wait for it).
    AwaitCrashShutdown(interrupt->message ? "MiniportMessageInterrupt" : "MiniportInterrupt");
    WorldState& w = World();
    Processor& p = w.cpus[cpu];
    unsigned self = CurrentCpu();
    CurrentCpu() = cpu;
    KIRQL before = p.irql;
    p.irql = interrupt->dirql;
    ++p.isrDepth;
    ++interrupt->isrActive;
    BOOLEAN queueDpc = FALSE;
    ULONG targets = 0;
    BOOLEAN claimed = FALSE;
    InvokeDriver(interrupt->message ? "MiniportMessageInterrupt" : "MiniportInterrupt", [&] {
        claimed = interrupt->message
                      ? interrupt->chars.MessageInterruptHandler(interrupt->context, messageId, &queueDpc, &targets)
                      : interrupt->chars.InterruptHandler(interrupt->context, &queueDpc, &targets);
    });
    --w.cpus[cpu].isrDepth;
    --interrupt->isrActive;
    w.cpus[cpu].irql = before;
    CurrentCpu() = self;
    host::Host::InterruptStats& stats = interrupt->adapter->interruptStats;
    ++stats.ServiceCalls;
    stats.Claimed += claimed != FALSE;
    if (claimed && queueDpc && interrupt->alive) {
        QueueInterruptDpc(interrupt, messageId, nullptr, cpu);
    }
    return claimed != FALSE;
}

bool Deliver(InterruptObject* interrupt, ULONG messageId, unsigned cpu, bool runDpcs = true)
{
    WorldState& w = World();
    Processor& p = w.cpus[cpu];
    if (!interrupt->connected) {
        return false;
    }
    if (interrupt->syncActive > 0 || p.syncDepth > 0 || p.irql >= interrupt->dirql ||
        (g_threaded && (cpu != CurrentCpu() || interrupt->isrActive > 0))) {
        // Masked on that processor for now (its level, or the interrupt's lock held); threaded
        // mode: the target processor's own thread takes it at its next call, one routine at a
        // time.
        interrupt->pending.emplace_back(messageId, cpu);
        return false;
    }
    KIRQL before = p.irql;
    bool claimed = CallServiceRoutine(interrupt, messageId, cpu);
    if (!interrupt->message) {
        // A level-triggered line: while the device still asserts it, the routine runs again.
        sim::Device& device = *interrupt->adapter->device;
        for (unsigned n = 1; interrupt->connected && device.LineAsserted(); ++n) {
            if (n >= kLineStormLimit) {
                Fail("interrupt", "the interrupt line stays asserted after " + std::to_string(n) +
                                      " service-routine calls (the routine neither clears nor masks it)");
                break;
            }
            claimed |= CallServiceRoutine(interrupt, messageId, cpu);
        }
    }
    // Its DPCs run now when the processor was below dispatch, unless that would run them
    // beside code of this processor that holds a lock or sits above passive.
    Processor& self = w.cpus[CurrentCpu()];
    bool selfIdle = cpu == CurrentCpu() || (self.irql == PASSIVE_LEVEL && self.held.empty());
    if (runDpcs && before < DISPATCH_LEVEL && w.cpus[cpu].held.empty() && selfIdle) {
        RunDpcs(cpu);
    }
    return claimed;
}

constexpr unsigned kAnyProcessor = ~0u;

void DeliverPending(InterruptObject* interrupt, unsigned cpu, bool runDpcs = true)
{
    // A delivery can run DPCs that deliver this interrupt's pending entries themselves: the
    // count taken here is an upper bound, the queue may run dry before it.
    for (size_t n = interrupt->pending.size(); n > 0 && interrupt->connected && !interrupt->pending.empty(); --n) {
        auto [message, target] = interrupt->pending.front();
        interrupt->pending.pop_front();
        if (cpu != kAnyProcessor && target != cpu) {
            interrupt->pending.emplace_back(message, target);
            continue;
        }
        Deliver(interrupt, message, target, runDpcs);
    }
}

unsigned LowestProcessor(KAFFINITY mask)
{
    for (unsigned i = 0; i < sizeof(KAFFINITY) * 8; ++i) {
        if (mask & (KAFFINITY(1) << i)) {
            return i;
        }
    }
    return 0;
}

KAFFINITY QueueDpcOn(NDIS_HANDLE handle, ULONG messageId, KAFFINITY mask, PVOID context)
{
    auto* interrupt = Lookup<InterruptObject>(handle, Kind::Interrupt);
    if (interrupt == nullptr) {
        return 0;
    }
    if (Cpu().irql < DISPATCH_LEVEL) {
        Fail("irql", "DPC queued below DISPATCH_LEVEL");
    }
    unsigned cpu = LowestProcessor(mask);
    if (mask == 0 || cpu >= World().cpus.size()) {
        Fail("dpc", "DPC queued for a processor the system does not have");
        return 0;
    }
    unsigned round = 0;
    if (interrupt->dpcCpu == static_cast<int>(cpu) && CurrentCpu() == cpu) {
        // Queued again from its own run on this processor.
        if (!NextRoundAllowed(interrupt->dpcRound)) {
            return mask;
        }
        round = interrupt->dpcRound + 1;
    }
    QueueInterruptDpc(interrupt, messageId, context, cpu, round);
    return mask;
}

// ---- the grant as the system programs it into the device ----

enum class Via { Line, Msi, Msix };

const char* ViaName(Via via)
{
    switch (via) {
    case Via::Line: return "the line";
    case Via::Msi: return "MSI";
    case Via::Msix: return "MSI-X";
    }
    return "?";
}

Via ViaOf(sim::InterruptMode mode)
{
    switch (mode) {
    case sim::InterruptMode::Line: return Via::Line;
    case sim::InterruptMode::Msi: return Via::Msi;
    case sim::InterruptMode::Msix: return Via::Msix;
    }
    return Via::Line;
}

constexpr uint32_t kMessageAddress = 0xFEE00000;
constexpr uint32_t kMessageDataBase = 0x4040;  // 32-aligned: MSI puts the message number in the low bits

// Which capability can carry `count` messages on this device; false when none can.
bool ChooseCapability(sim::Device& device, ULONG count, host::DeviceKnobs::MessageCapability wanted, Via* via)
{
    bool msixFits = false;
    if (uint8_t cap = device.MsixCapOffset()) {
        msixFits = count <= (device.PeekCfg(cap + 2, 2) & 0x7FF) + 1;
    }
    bool msiFits = false;
    if (uint8_t cap = device.MsiCapOffset()) {
        uint32_t capable = 1u << ((device.PeekCfg(cap + 2, 2) >> 1) & 7);
        msiFits = count <= capable && (count & (count - 1)) == 0;
    }
    using C = host::DeviceKnobs::MessageCapability;
    if (msixFits && wanted != C::Msi) {
        *via = Via::Msix;
        return true;
    }
    if (msiFits && wanted != C::Msix) {
        *via = Via::Msi;
        return true;
    }
    return false;
}

void WriteMsixEntry(sim::Device& device, uint16_t entry, unsigned word, uint32_t value)
{
    sim::IndirectSpace* table = device.GetSpace(sim::Space::MsixTable);
    if (table == nullptr) {
        return;
    }
    sim::IndirectAccess access;
    access.Via = sim::Door::ExtMac;
    access.Write = true;
    access.Address = entry * 16u + word * 4u;
    access.ByteEnables = 0xF;
    access.SpaceType = 1;
    access.Data = value;
    table->Write(access);
}

// Enables the capability with the table's messages, as the system does before it connects
// message interrupts; the line form leaves both capabilities off. These are the system's
// configuration writes, not the driver's: they stay out of the access trace.
void ProgramGrant(sim::Device& device, Via via, const IO_INTERRUPT_MESSAGE_INFO* table)
{
    uint8_t msi = device.MsiCapOffset();
    uint8_t msix = device.MsixCapOffset();
    if (msix != 0) {
        device.PokeCfg(msix + 2, 2, device.PeekCfg(msix + 2, 2) & 0x7FF);
    }
    if (msi != 0) {
        device.PokeCfg(msi + 2, 2, device.PeekCfg(msi + 2, 2) & ~0x71u);
    }
    if (via == Via::Msix) {
        for (ULONG i = 0; i < table->MessageCount; ++i) {
            const IO_INTERRUPT_MESSAGE_INFO_ENTRY& e = table->MessageInfo[i];
            auto entry = static_cast<uint16_t>(i);
            WriteMsixEntry(device, entry, 0, static_cast<uint32_t>(e.MessageAddress.QuadPart));
            WriteMsixEntry(device, entry, 1, static_cast<uint32_t>(e.MessageAddress.QuadPart >> 32));
            WriteMsixEntry(device, entry, 2, e.MessageData);
            WriteMsixEntry(device, entry, 3, 0);  // unmasked
        }
        device.PokeCfg(msix + 2, 2, (device.PeekCfg(msix + 2, 2) & 0x7FF) | 0x8000);
    } else if (via == Via::Msi) {
        uint32_t control = device.PeekCfg(msi + 2, 2);
        bool wide = (control & 0x80) != 0;
        device.PokeCfg(msi + 4, 4, kMessageAddress);
        if (wide) {
            device.PokeCfg(msi + 8, 4, 0);
        }
        device.PokeCfg(msi + (wide ? 0xC : 8), 2, kMessageDataBase);
        uint32_t log2 = 0;
        while ((1u << log2) < table->MessageCount) {
            ++log2;
        }
        device.PokeCfg(msi + 2, 2, (control & ~0x70u) | (log2 << 4) | 1);
    }
}

// Message v goes to the first processor of its entry's target set.
unsigned TargetOf(InterruptObject* interrupt, ULONG messageId)
{
    if (!interrupt->message) {
        return 0;
    }
    auto* table = reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(interrupt->table.data());
    return LowestProcessor(table->MessageInfo[messageId].TargetProcessorSet) % World().cpus.size();
}

// Whether what the device signalled reaches the connected routine: it came the way the grant
// says (line or message) and, for messages, within the granted count. A latched line was taken
// by the processor while the device drove it, so it is delivered even after the device let go.
bool Deliverable(Adapter* adapter, InterruptObject* interrupt, unsigned message, bool latched)
{
    if (interrupt == nullptr || !interrupt->alive) {
        ++adapter->interruptStats.Dropped;  // nothing connected
        return false;
    }
    Via used = ViaOf(adapter->device->CurrentInterruptMode());
    if ((used != Via::Line) != interrupt->message) {
        ++adapter->interruptStats.Dropped;
        World().warnings.push_back("adapter " + std::to_string(adapter->index) + ": interrupt signalled through " +
                                   ViaName(used) + " while the grant is " +
                                   (interrupt->message ? "message-based" : "line-based") + "; not delivered");
        return false;
    }
    if (interrupt->message) {
        auto* table = reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(interrupt->table.data());
        if (message >= table->MessageCount) {
            Fail("interrupt", "the device sent message " + std::to_string(message) + " beyond the " +
                                  std::to_string(table->MessageCount) + " granted");
            return false;
        }
    } else if (!latched && !adapter->device->LineAsserted()) {
        return false;  // the level went away before the processor took it
    }
    return true;
}

// Delivery passes under way on this thread: an interrupt taken inside a DPC or a routine that
// an earlier one started nests (a processor takes it at any level below the device's), within a
// bound that keeps a device that never lets go from recursing without end.
__thread int g_delivering = 0;
constexpr int kDeliveryNesting = 8;

}  // namespace

void NoteInterrupt(int index, unsigned message)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    if (index < 0 || static_cast<size_t>(index) >= w.adapters.size()) {
        return;
    }
    Adapter* adapter = w.adapters[index];
    if (adapter->lowPower && !StopPathReaches(*adapter) && !WokenByStopPath(*adapter)) {
        Fail("power", "the controller signalled an interrupt while the device is in D" +
                          std::to_string(adapter->devicePower - 1));
    }
    ++adapter->interruptStats.Signalled;
    adapter->signalled.push_back(message);
}

bool AtDeliveryPoint()
{
    const Processor& cpu = Cpu();
    return cpu.irql == PASSIVE_LEVEL && cpu.held.empty() && cpu.isrDepth == 0 && cpu.syncDepth == 0;
}

bool DeliverInterrupts(bool runDpcs)
{
    if (g_delivering >= kDeliveryNesting || CrashShutdownRuns()) {
        return false;  // an outer pass picks up what arrives meanwhile; a crashed system takes none
    }
    ++g_delivering;
    WorldState& w = World();
    bool ran = false;
    for (size_t i = 0; i < w.adapters.size(); ++i) {
        Adapter* adapter = w.adapters[i];
        if (InterruptObject* interrupt = adapter->interrupt; interrupt != nullptr && !interrupt->pending.empty()) {
            size_t before = interrupt->pending.size();
            DeliverPending(interrupt, kAnyProcessor, runDpcs);
            ran |= interrupt->pending.size() < before;
        }
        while (!adapter->interruptsHeld && !adapter->signalled.empty()) {
            unsigned message = adapter->signalled.front();
            adapter->signalled.pop_front();
            InterruptObject* interrupt = adapter->interrupt;
            if (!Deliverable(adapter, interrupt, message, false)) {
                continue;
            }
            Deliver(interrupt, message, TargetOf(interrupt, message), runDpcs);
            ran = true;
        }
    }
    --g_delivering;
    return ran;
}

bool InterruptsWaiting()
{
    for (Adapter* adapter : World().adapters) {
        if ((adapter->interrupt != nullptr && !adapter->interrupt->pending.empty()) ||
            (!adapter->interruptsHeld && !adapter->signalled.empty())) {
            return true;
        }
    }
    return false;
}

// A line the device already asserts when the routine is connected fires at once.
void ConnectLineIfAsserted(Adapter* adapter)
{
    if (adapter->interrupt != nullptr && !adapter->interrupt->message && adapter->device->LineAsserted() &&
        adapter->device->CurrentInterruptMode() == sim::InterruptMode::Line) {
        NoteInterrupt(adapter->index, 0);
    }
}

namespace {

// When NdisMDeregisterInterruptEx returns nothing serves the device's interrupt any more: an
// interrupt it raises then is unclaimed (on a shared line a storm for the other devices). Every
// source the controller may raise on its own (the main mask, each receive queue's mask) must be
// closed by then, whoever closed it and whatever ran meanwhile (a deferred call the call waited
// for). A function that cannot signal (removed, or outside D0 where it drops register writes
// and raises nothing) is not asked. The message tables' masks only hold back what a source
// raised: they are no source.
void CheckSourcesClosed(Adapter& adapter)
{
    sim::Device& device = *adapter.device;
    if (!device.CanSignalInterrupts()) {
        return;
    }
    std::string open;
    for (unsigned vector = 0; vector < sim::kInterruptVectors; ++vector) {
        if (const uint16_t mask = device.VectorMask(vector)) {
            char value[8];
            std::snprintf(value, sizeof(value), "0x%04X", static_cast<unsigned>(mask));
            const std::string name = vector == 0 ? "interrupt" : "receive queue " + std::to_string(vector);
            open += (open.empty() ? "" : ", ") + name + " mask " + value;
        }
    }
    if (!open.empty()) {
        Fail("interrupt", "NdisMDeregisterInterruptEx returns with interrupt sources open (" + open +
                              "): the device may interrupt once its interrupt is gone");
    }
}

// Runs the interrupt's queued DPCs, each on its own processor at DISPATCH_LEVEL, including
// those they queue again, until none is left. Threaded mode: another processor's thread runs
// its own queue; the caller waits for it and for a DPC still running there.
void RunQueuedDpcsOf(InterruptObject* interrupt)
{
    WorldState& w = World();
    for (bool more = true; more;) {
        more = false;
        for (unsigned cpu = 0; cpu < w.cpus.size(); ++cpu) {
            auto& queue = w.cpus[cpu].dpcs;
            auto it = std::find_if(queue.begin(), queue.end(),
                                   [interrupt](const Dpc& dpc) { return IsDpcOf(interrupt, dpc.key); });
            if (it == queue.end()) {
                continue;
            }
            more = true;
            if (g_threaded && cpu != CurrentCpu()) {
                continue;
            }
            Dpc dpc = std::move(*it);
            queue.erase(it);
            RunDpcOn(cpu, dpc);
        }
        // One still running on another processor (the release is at passive level: never one
        // of its own processor's).
        bool elsewhere = g_threaded && interrupt->dpcsRunning > 0;
        if (g_threaded && (more || elsewhere)) {
            YieldWorld();
            more = true;
        }
    }
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NDIS_STATUS NdisMRegisterInterruptEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportInterruptContext,
                                     PNDIS_MINIPORT_INTERRUPT_CHARACTERISTICS MiniportInterruptCharacteristics,
                                     PNDIS_HANDLE NdisInterruptHandle)
{
    ENTER("NdisMRegisterInterruptEx", Passive);
    *NdisInterruptHandle = nullptr;
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    PNDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c = MiniportInterruptCharacteristics;
    if (!HeaderOk(c->Header, NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, NDIS_MINIPORT_INTERRUPT_REVISION_1,
                  NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)) {
        Fail("header", "interrupt characteristics: bad header");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (c->InterruptHandler == nullptr || c->InterruptDpcHandler == nullptr) {
        Fail("interrupt", "interrupt characteristics without the line-based routines");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (adapter->interrupt != nullptr) {
        Fail("interrupt", "interrupt registered twice");
        return NDIS_STATUS_FAILURE;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::RegisterInterrupt, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    const host::DeviceKnobs& k = adapter->knobs;
    bool message = k.MessageInterrupts && c->MsiSupported;
    if (message && (c->MessageInterruptHandler == nullptr || c->MessageInterruptDpcHandler == nullptr)) {
        Fail("interrupt", "message interrupts supported but the message routines are missing");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    auto object = std::make_unique<InterruptObject>();
    object->adapter = adapter;
    object->owner = adapter->index;
    object->label = "interrupt";
    object->context = MiniportInterruptContext;
    object->chars = *c;
    object->message = message;
    object->dirql = static_cast<KIRQL>(5 + adapter->index % 8);
    ULONG count = k.MessageCount == 0 ? 1 : k.MessageCount;
    Via via = Via::Line;
    if (message && !ChooseCapability(*adapter->device, count, k.MessageVia, &via)) {
        Fail("host", "the device has no MSI or MSI-X capability that takes a grant of " + std::to_string(count) +
                         " message(s)");
        return NDIS_STATUS_RESOURCES;
    }
    c->InterruptType = message ? NDIS_CONNECT_MESSAGE_BASED : NDIS_CONNECT_LINE_BASED;
    c->MessageInfoTable = nullptr;
    if (message) {
        size_t bytes = offsetof(IO_INTERRUPT_MESSAGE_INFO, MessageInfo) + count * sizeof(IO_INTERRUPT_MESSAGE_INFO_ENTRY);
        object->table.assign((bytes + 7) / 8, 0);
        auto* table = reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(object->table.data());
        table->UnifiedIrql = object->dirql;
        table->MessageCount = count;
        for (ULONG i = 0; i < count; ++i) {
            IO_INTERRUPT_MESSAGE_INFO_ENTRY& e = table->MessageInfo[i];
            // MSI messages share one address; MSI-X entries each have their own.
            e.MessageAddress.QuadPart = kMessageAddress + (via == Via::Msix ? (i << 12) : 0);
            e.TargetProcessorSet = KAFFINITY(1) << (i % World().cpus.size());
            e.MessageData = kMessageDataBase + i;
            e.Vector = 0x50 + i;
            e.Irql = object->dirql;
            e.Mode = 1;  // latched
        }
        c->MessageInfoTable = table;
    }
    ProgramGrant(*adapter->device, via, reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(object->table.data()));
    InterruptObject* raw = Track(std::move(object));
    adapter->interrupt = raw;
    *NdisInterruptHandle = raw;
    ConnectLineIfAsserted(adapter);
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterInterruptEx(NDIS_HANDLE NdisInterruptHandle)
{
    ENTER("NdisMDeregisterInterruptEx", Passive);
    auto* interrupt = Lookup<InterruptObject>(NdisInterruptHandle, Kind::Interrupt);
    if (interrupt == nullptr) {
        return;
    }
    Adapter* adapter = interrupt->adapter;
    if (!adapter->inInitialize && !adapter->inHalt) {
        Fail("interrupt", "NdisMDeregisterInterruptEx outside the initialize and halt handlers");
    }
    // Disconnected first: no service routine starts from here on.
    interrupt->connected = false;
    interrupt->pending.clear();
    if (adapter->interrupt == interrupt) {
        adapter->interrupt = nullptr;
        // The system turns the message capability off again.
        if (interrupt->message) {
            ProgramGrant(*adapter->device, Via::Line, nullptr);
        }
    }
    // A routine still running on another processor ends before the call returns: the halt
    // unmaps the register window it may be reading next.
    while (g_threaded && interrupt->isrActive > 0) {
        YieldWorld();
    }
    // What the service routines queued still runs before the call returns.
    RunQueuedDpcsOf(interrupt);
    interrupt->alive = false;
    CheckSourcesClosed(*adapter);
}

BOOLEAN NdisMSynchronizeWithInterruptEx(NDIS_HANDLE NdisInterruptHandle, ULONG MessageId,
                                        MINIPORT_SYNCHRONIZE_INTERRUPT_HANDLER SynchronizeFunction,
                                        PVOID SynchronizeContext)
{
    ENTER("NdisMSynchronizeWithInterruptEx", LeDispatch);
    (void)MessageId;
    CheckNoLockHeld("NdisMSynchronizeWithInterruptEx");
    auto* interrupt = Lookup<InterruptObject>(NdisInterruptHandle, Kind::Interrupt);
    if (interrupt == nullptr || SynchronizeFunction == nullptr) {
        return FALSE;
    }
    WorldState& w = World();
    unsigned cpu = CurrentCpu();
    // Threaded mode: the interrupt's lock; the routine or a callback on another processor ends first.
    while (g_threaded && interrupt->alive &&
           (interrupt->isrActive > 0 || (interrupt->syncActive > 0 && w.cpus[cpu].syncDepth == 0))) {
        YieldWorld();
    }
    KIRQL before = w.cpus[cpu].irql;
    w.cpus[cpu].irql = interrupt->dirql;
    ++w.cpus[cpu].syncDepth;
    ++interrupt->syncActive;
    BOOLEAN result = FALSE;
    InvokeDriver("interrupt-synchronised callback", [&] { result = SynchronizeFunction(SynchronizeContext); });
    CurrentCpu() = cpu;
    --interrupt->syncActive;
    --w.cpus[cpu].syncDepth;
    w.cpus[cpu].irql = before;
    // What arrived meanwhile is delivered now.
    if (w.cpus[cpu].syncDepth == 0 && interrupt->syncActive == 0) {
        DeliverPending(interrupt, kAnyProcessor);
        if (AtDeliveryPoint()) {
            DeliverInterrupts();
        }
    }
    return result;
}

KAFFINITY NdisMQueueDpcEx(NDIS_HANDLE NdisInterruptHandle, ULONG MessageId, PGROUP_AFFINITY TargetProcessors,
                          PVOID MiniportDpcContext)
{
    ENTER("NdisMQueueDpcEx", Any);
    if (TargetProcessors == nullptr || TargetProcessors->Group != 0) {
        Fail("dpc", "NdisMQueueDpcEx needs a group-0 affinity");
        return 0;
    }
    return QueueDpcOn(NdisInterruptHandle, MessageId, TargetProcessors->Mask, MiniportDpcContext);
}

ULONG NdisMQueueDpc(NDIS_HANDLE NdisInterruptHandle, ULONG MessageId, ULONG TargetProcessors,
                    PVOID MiniportDpcContext)
{
    ENTER("NdisMQueueDpc", Any);
    return static_cast<ULONG>(QueueDpcOn(NdisInterruptHandle, MessageId, TargetProcessors, MiniportDpcContext));
}

}  // extern "C"

namespace qxe::host {

bool Host::RaiseInterrupt(int device, ULONG messageId, unsigned processor)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = w.adapters.at(device);
    if (processor >= w.cpus.size()) {
        Fail("host", "interrupt for a processor the system does not have");
        return false;
    }
    InterruptObject* interrupt = adapter->interrupt;
    if (interrupt == nullptr) {
        return false;
    }
    if (interrupt->message) {
        auto* table = reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(interrupt->table.data());
        if (messageId >= table->MessageCount) {
            Fail("host", "interrupt message beyond the granted messages");
            return false;
        }
    }
    return Deliver(interrupt, messageId, processor);
}

void Host::HoldInterrupts(int device)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    World().adapters.at(device)->interruptsHeld = true;
}

bool Host::DeliverHeldInterrupts(int device, int processor)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = w.adapters.at(device);
    adapter->interruptsHeld = false;
    if (processor >= static_cast<int>(w.cpus.size())) {
        Fail("host", "interrupt for a processor the system does not have");
        return false;
    }
    bool claimed = false;
    while (!adapter->signalled.empty()) {
        const unsigned message = adapter->signalled.front();
        adapter->signalled.pop_front();
        InterruptObject* interrupt = adapter->interrupt;
        if (!Deliverable(adapter, interrupt, message, true)) {
            continue;
        }
        const unsigned cpu = processor >= 0 ? static_cast<unsigned>(processor) : TargetOf(interrupt, message);
        claimed |= Deliver(interrupt, message, cpu);
    }
    return claimed;
}

bool Host::SharedLineInterrupt(int device, unsigned processor)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    InterruptObject* interrupt = w.adapters.at(device)->interrupt;
    if (processor >= w.cpus.size()) {
        Fail("host", "interrupt for a processor the system does not have");
        return false;
    }
    if (interrupt == nullptr || !interrupt->alive) {
        return false;
    }
    if (interrupt->message) {
        Fail("host", "a shared line for an adapter whose interrupt is message-based");
        return false;
    }
    return Deliver(interrupt, 0, processor);
}

Host::InterruptStats Host::InterruptStatsOf(int device) const
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    return World().adapters.at(device)->interruptStats;
}

}  // namespace qxe::host
