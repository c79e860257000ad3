// Interrupts: registration with the grant the test chose, the service routine at DIRQL,
// DPC queueing with the receive throttle, and interrupt-synchronised callbacks.
#include "world.h"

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
};

namespace {

bool ThrottledDpcs()
{
    const auto& c = World().characteristics.Copy;
    return c.MajorNdisVersion > 6 || c.MinorNdisVersion >= 20;
}

void RunInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu);

void QueueInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu)
{
    QueueDpc(cpu, Dpc{interrupt->message ? "MiniportMessageInterruptDpc" : "MiniportInterruptDpc",
                      [interrupt, messageId, dpcContext, cpu] { RunInterruptDpc(interrupt, messageId, dpcContext, cpu); },
                      interrupt});
}

void RunInterruptDpc(InterruptObject* interrupt, ULONG messageId, PVOID dpcContext, unsigned cpu)
{
    if (!interrupt->alive) {
        return;
    }
    NDIS_RECEIVE_THROTTLE_PARAMETERS throttle{};
    throttle.MaxNblsToIndicate = interrupt->adapter->knobs.ReceiveThrottle;
    PVOID throttleArgument = ThrottledDpcs() ? &throttle : nullptr;
    if (interrupt->message) {
        interrupt->chars.MessageInterruptDpcHandler(interrupt->context, messageId, dpcContext, throttleArgument,
                                                     nullptr);
    } else {
        interrupt->chars.InterruptDpcHandler(interrupt->context, dpcContext, throttleArgument, nullptr);
    }
    if (throttleArgument != nullptr && throttle.MoreNblsPending) {
        // More receive work: the same DPC again on this processor, the device still masked.
        QueueInterruptDpc(interrupt, messageId, dpcContext, cpu);
    }
}

bool Deliver(InterruptObject* interrupt, ULONG messageId, unsigned cpu)
{
    WorldState& w = World();
    Processor& p = w.cpus[cpu];
    if (p.syncDepth > 0 || p.irql >= interrupt->dirql) {
        interrupt->pending.emplace_back(messageId, cpu);
        return false;
    }
    unsigned self = w.current;
    w.current = cpu;
    KIRQL before = p.irql;
    p.irql = interrupt->dirql;
    ++p.isrDepth;
    BOOLEAN queueDpc = FALSE;
    ULONG targets = 0;
    BOOLEAN claimed = FALSE;
    InvokeDriver(interrupt->message ? "MiniportMessageInterrupt" : "MiniportInterrupt", [&] {
        claimed = interrupt->message
                      ? interrupt->chars.MessageInterruptHandler(interrupt->context, messageId, &queueDpc, &targets)
                      : interrupt->chars.InterruptHandler(interrupt->context, &queueDpc, &targets);
    });
    --w.cpus[cpu].isrDepth;
    w.cpus[cpu].irql = before;
    if (claimed && queueDpc) {
        QueueInterruptDpc(interrupt, messageId, nullptr, cpu);
    }
    if (before < DISPATCH_LEVEL && w.cpus[cpu].held.empty()) {
        RunDpcs(cpu);
    }
    w.current = self;
    return claimed != FALSE;
}

void DeliverPending(InterruptObject* interrupt, unsigned cpu)
{
    for (size_t n = interrupt->pending.size(); n > 0 && interrupt->alive; --n) {
        auto [message, target] = interrupt->pending.front();
        interrupt->pending.pop_front();
        if (target != cpu) {
            interrupt->pending.emplace_back(message, target);
            continue;
        }
        Deliver(interrupt, message, target);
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
    QueueInterruptDpc(interrupt, messageId, context, cpu);
    return mask;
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
    c->InterruptType = message ? NDIS_CONNECT_MESSAGE_BASED : NDIS_CONNECT_LINE_BASED;
    c->MessageInfoTable = nullptr;
    if (message) {
        ULONG count = k.MessageCount == 0 ? 1 : k.MessageCount;
        size_t bytes = offsetof(IO_INTERRUPT_MESSAGE_INFO, MessageInfo) + count * sizeof(IO_INTERRUPT_MESSAGE_INFO_ENTRY);
        object->table.assign((bytes + 7) / 8, 0);
        auto* table = reinterpret_cast<PIO_INTERRUPT_MESSAGE_INFO>(object->table.data());
        table->UnifiedIrql = object->dirql;
        table->MessageCount = count;
        for (ULONG i = 0; i < count; ++i) {
            IO_INTERRUPT_MESSAGE_INFO_ENTRY& e = table->MessageInfo[i];
            e.MessageAddress.QuadPart = 0xFEE00000 + (i << 12);
            e.TargetProcessorSet = KAFFINITY(1) << (i % World().cpus.size());
            e.MessageData = 0x4050 + i;
            e.Vector = 0x50 + i;
            e.Irql = object->dirql;
            e.Mode = 1;  // latched
        }
        c->MessageInfoTable = table;
    }
    InterruptObject* raw = Track(std::move(object));
    adapter->interrupt = raw;
    *NdisInterruptHandle = raw;
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterInterruptEx(NDIS_HANDLE NdisInterruptHandle)
{
    ENTER("NdisMDeregisterInterruptEx", Passive);
    auto* interrupt = Lookup<InterruptObject>(NdisInterruptHandle, Kind::Interrupt);
    if (interrupt == nullptr) {
        return;
    }
    interrupt->alive = false;
    interrupt->pending.clear();
    if (interrupt->adapter->interrupt == interrupt) {
        interrupt->adapter->interrupt = nullptr;
    }
    // Queued DPCs of this interrupt do not run any more.
    for (Processor& cpu : World().cpus) {
        for (auto it = cpu.dpcs.begin(); it != cpu.dpcs.end();) {
            it = it->key == interrupt ? cpu.dpcs.erase(it) : it + 1;
        }
    }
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
    unsigned cpu = w.current;
    KIRQL before = w.cpus[cpu].irql;
    w.cpus[cpu].irql = interrupt->dirql;
    ++w.cpus[cpu].syncDepth;
    BOOLEAN result = FALSE;
    InvokeDriver("interrupt-synchronised callback", [&] { result = SynchronizeFunction(SynchronizeContext); });
    w.current = cpu;
    --w.cpus[cpu].syncDepth;
    w.cpus[cpu].irql = before;
    if (w.cpus[cpu].syncDepth == 0) {
        DeliverPending(interrupt, cpu);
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

}  // namespace qxe::host
