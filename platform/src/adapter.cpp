// Adapter life: initialize with attributes and resources, pause, restart, reset, halt,
// hang check, PnP events, shutdown, idle notification; OID requests and status indications.
#include "world.h"

#include <cstdio>
#include <cstring>

namespace qxe::platform {

const char* StateName(AdapterState state)
{
    switch (state) {
    case AdapterState::Created: return "created";
    case AdapterState::Initializing: return "initializing";
    case AdapterState::Paused: return "paused";
    case AdapterState::Restarting: return "restarting";
    case AdapterState::Running: return "running";
    case AdapterState::Pausing: return "pausing";
    case AdapterState::Halted: return "halted";
    }
    return "?";
}

namespace {

constexpr uint64_t kCompletionBoundUs = 120ull * 1000 * 1000;  // two virtual minutes

// How a host wait ended: what it waited for came, or a bound ran out (named for the failure).
struct WaitEnd {
    bool Done = true;
    std::string Bound;  // "120 s of virtual time", or the real time of a threaded wait
    explicit operator bool() const { return Done; }
};

// Runs the world (ready work, then time to the next event) until done() or the bound; in the
// threaded mode a bound in real time too (the clock may stand still).
WaitEnd RunWorldUntil(const std::function<bool()>& done, uint64_t boundUs = kCompletionBoundUs)
{
    WorldState& w = World();
    uint64_t deadline = w.clock + boundUs;
    const std::string virtualBound = std::to_string(boundUs / 1000000) + " s of virtual time";
    const RealTimeBound realBound;
    for (;;) {
        if (g_threaded) {
            // The completion comes from the other processors; the clock from the timer thread.
            WaitWorld();
            RunReady();
            if (done()) {
                return {};
            }
            if (w.clock > deadline) {
                return {done(), virtualBound};
            }
            if (realBound.Expired()) {
                return {done(), realBound.Text() + " (the clock moved " + std::to_string(w.clock + boundUs - deadline) +
                                    " us on)"};
            }
            continue;
        }
        RunReady();
        if (done()) {
            return {};
        }
        uint64_t next = NextEventTime();
        if (next == UINT64_MAX || next > deadline) {
            return {done(), virtualBound};
        }
        SetClock(next);
    }
}

// A host wait of the threaded mode that only other processors end (no clock involved).
WaitEnd WaitForProcessors(const std::function<bool()>& done)
{
    const RealTimeBound bound;
    while (!done()) {
        if (bound.Expired()) {
            return {false, bound.Text()};
        }
        YieldWorld();
    }
    return {};
}

Adapter* HostAdapter(int device)
{
    WorldState& w = World();
    if (device < 0 || device >= static_cast<int>(w.adapters.size())) {
        Fail("host", "no device " + std::to_string(device));
        return nullptr;
    }
    return w.adapters[device];
}

const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* Handlers()
{
    WorldState& w = World();
    if (!w.characteristics.Registered) {
        Fail("host", "no miniport driver is registered");
        return nullptr;
    }
    return &w.characteristics.Copy;
}

// Calls a driver handler on a processor at an IRQL, as the host does.
void CallAt(KIRQL irql, const char* routine, const std::function<void()>& fn, unsigned processor = 0)
{
    WorldState& w = World();
    unsigned self = CurrentCpu();
    if (g_threaded) {
        processor = self;  // each thread is its own processor
    }
    CurrentCpu() = processor;
    KIRQL entry = w.cpus[processor].irql;
    w.cpus[processor].irql = irql;
    InvokeDriver(routine, fn);
    CurrentCpu() = processor;
    LowerTo(entry);
    CurrentCpu() = self;
}

// When the halt returns the driver has given its shared memory back, which the system hands to
// others: a controller left able to reach some of it on its own (its receiver on with a ring
// base there, a frame from the wire fetching the next descriptor) would write into their memory.
// A ring base of 0 or in memory still allocated is no such harm (a leak the leak check names).
void CheckNothingReachesFreedMemory(Adapter* adapter)
{
    if (!adapter->device) {
        return;
    }
    for (const sim::Device::DmaReach& reach : adapter->device->DmaReachable()) {
        if (FindDma(reach.Address, 1, adapter->index) != nullptr) {
            continue;
        }
        bool freed = false;
        for (const auto& block : World().dmaBlocks) {
            freed |= !block->alive && block->adapter == adapter->index && reach.Address >= block->pa &&
                     reach.Address < block->pa + block->length;
        }
        if (!freed) {
            continue;
        }
        char text[96];
        std::snprintf(text, sizeof(text), "%s at 0x%llx", reach.What.c_str(),
                      static_cast<unsigned long long>(reach.Address));
        Fail("dma", std::string("the halt returned with the controller able to reach the ") + text +
                        " by DMA on its own, in shared memory the driver freed");
    }
}

bool NeedsRunning(Adapter* adapter, const char* what)
{
    if (adapter->state == AdapterState::Halted || adapter->state == AdapterState::Created) {
        Fail("host", std::string(what) + " on an adapter that is " + StateName(adapter->state));
        return false;
    }
    return true;
}

void BuildResources(Adapter* adapter)
{
    const host::DeviceKnobs& k = adapter->knobs;
    const sim::DeviceConfig& c = adapter->device->Config();
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> list;
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    if (c.HasIoPorts) {
        d = CM_PARTIAL_RESOURCE_DESCRIPTOR{};
        d.Type = CmResourceTypePort;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = 0x1;  // port I/O
        d.u.Port.Start.QuadPart = c.IoBase;
        d.u.Port.Length = k.ZeroLengthPort ? 0 : c.IoLength;
        list.push_back(d);
    }
    if (!k.OmitMemory) {
        d = CM_PARTIAL_RESOURCE_DESCRIPTOR{};
        d.Type = CmResourceTypeMemory;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(c.MmioBase);
        d.u.Memory.Length = sim::kWindowSize;
        list.push_back(d);
    }
    if (k.ExtraMemory) {
        d = CM_PARTIAL_RESOURCE_DESCRIPTOR{};
        d.Type = CmResourceTypeMemory;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(c.MsixBarBase);
        d.u.Memory.Length = 0x1000;
        list.push_back(d);
    }
    if (!k.OmitInterrupt) {
        d = CM_PARTIAL_RESOURCE_DESCRIPTOR{};
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = k.MessageInterrupts ? CmResourceShareDeviceExclusive : CmResourceShareShared;
        d.Flags = k.MessageInterrupts ? CM_RESOURCE_INTERRUPT_MESSAGE | CM_RESOURCE_INTERRUPT_LATCHED
                                      : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        d.u.Interrupt.Level = c.InterruptLine;
        d.u.Interrupt.Vector = c.InterruptVector;
        d.u.Interrupt.Affinity = (KAFFINITY(1) << World().cpus.size()) - 1;
        list.push_back(d);
    }
    size_t bytes = offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) + list.size() * sizeof(d);
    adapter->resources.assign((bytes + 7) / 8 + 1, 0);
    auto* header = reinterpret_cast<PCM_PARTIAL_RESOURCE_LIST>(adapter->resources.data());
    header->Version = 1;
    header->Revision = 1;
    header->Count = static_cast<ULONG>(list.size());
    std::memcpy(header->PartialDescriptors, list.data(), list.size() * sizeof(d));
}

bool NdisAtLeast630()
{
    const auto& c = World().characteristics.Copy;
    return c.MajorNdisVersion > 6 || c.MinorNdisVersion >= 30;
}

// What a completed pause leaves: no send with the driver, no receive indication still under
// way and, unless the test withholds them, no receive list with the protocol. Both ways a pause
// can finish are held to it.
void CheckPausedClean(Adapter* adapter, const char* how)
{
    // A send call still running on another processor is judged when it returns (Host::Send).
    ++adapter->pauseCompletions;
    if (size_t n = SendsKeptOf(adapter->index)) {
        Fail("completion", std::string(how) + " with " + std::to_string(n) + " send list(s) not completed");
    }
    if (adapter->indicating > 0) {
        Fail("completion", std::string(how) + " while a receive indication has not returned");
    }
    if (size_t n = ReceivesHeldOf(adapter->index); n != 0 && !adapter->knobs.WithholdReceives) {
        Fail("completion", std::string(how) + " while the host still holds " + std::to_string(n) + " receive list(s)");
    }
}

// The statuses a reset may finish with, returned or completed.
bool ResetStatusDocumented(NDIS_STATUS status)
{
    return status == NDIS_STATUS_SUCCESS || status == NDIS_STATUS_RESET_IN_PROGRESS ||
           status == NDIS_STATUS_SOFT_ERRORS || status == NDIS_STATUS_HARD_ERRORS;
}

// A reset finishing: its status and, from NDIS 6.30 on, where NDIS no longer cleans up after
// the driver, every send and the pending OID request completed first. The lists of a send call
// still running on another processor are not the driver's yet: the call may refuse them, or
// take them once the reset is over (the adapter runs again), which the completion cannot tell.
void CheckResetFinished(Adapter* adapter, NDIS_STATUS status, const char* how, uint64_t sendsReturnedBy = UINT64_MAX)
{
    if (!ResetStatusDocumented(status)) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s with status 0x%08X", how, static_cast<unsigned>(status));
        Fail("completion", text);
    }
    if (!NdisAtLeast630() || status == NDIS_STATUS_RESET_IN_PROGRESS) {
        return;  // an earlier reset still runs: this call finished nothing
    }
    if (size_t n = SendsKeptOf(adapter->index, sendsReturnedBy)) {
        Fail("completion", std::string(how) + " with " + std::to_string(n) + " send list(s) not completed");
    }
    // Likewise a request whose handler another processor is still running is not pending
    // yet: it may still answer at once.
    if (adapter->oidInFlight != nullptr && !adapter->oidInHandler) {
        Fail("completion", std::string(how) + " with an OID request still pending");
    }
}

// The adapter is going away: NDIS pauses and halts it with the action given, at its next
// scheduling point; requests and sends arriving meanwhile still reach the driver, which must
// refuse them. One removal at a time.
void BeginRemoval(Adapter* adapter, NDIS_HALT_ACTION action)
{
    if (adapter->removal || !adapter->initialized) {
        return;
    }
    adapter->removal = action;
    adapter->removed = true;
    int device = adapter->index;
    World().worldActions.emplace(World().clock, [device] {
        Adapter* a = World().adapters[device];
        if (a->initialized && a->removal) {
            host::Get().HaltAdapter(device, *a->removal);
        }
    });
}

// An OID request that reached the driver after the removal: NDIS_STATUS_NOT_ACCEPTED is the
// only answer, returned or completed.
void CheckRemovalAnswer(const NDIS_OID_REQUEST* request, NDIS_STATUS status)
{
    if (status != NDIS_STATUS_NOT_ACCEPTED) {
        char text[128];
        std::snprintf(text, sizeof(text), "OID 0x%08X answered 0x%08X after the removal; NOT_ACCEPTED is due",
                      static_cast<unsigned>(request->DATA.QUERY_INFORMATION.Oid), static_cast<unsigned>(status));
        Fail("oid", text);
    }
}

// The state an OID_PNP_SET_POWER request asks for; none for any other request.
std::optional<ULONG> SetPowerState(const NDIS_OID_REQUEST* request)
{
    const auto& s = request->DATA.SET_INFORMATION;
    if (request->RequestType != NdisRequestSetInformation || s.Oid != OID_PNP_SET_POWER ||
        s.InformationBufferLength < sizeof(ULONG) || s.InformationBuffer == nullptr) {
        return std::nullopt;
    }
    ULONG state = 0;
    std::memcpy(&state, s.InformationBuffer, sizeof(state));
    return state;
}

bool LowPowerState(ULONG state) { return state >= NdisDeviceStateD1 && state <= NdisDeviceStateD3; }

// Before NDIS 6.30 NDIS pauses an adapter before it sends it to a low-power state and restarts
// it after D0; from 6.30 on it does so unless the driver asked to keep running through a
// suspend (the attribute means nothing to older NDIS).
bool PausesForSuspend(const Adapter* adapter)
{
    return !NdisAtLeast630() || !adapter->registration ||
           (adapter->registration->AttributeFlags & NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND) == 0;
}

// A set-power request handed to the driver: a D0 ends the low-power window at once (the driver
// powers the device up inside the request); for D1-D3 the sends it holds now are noted, each to
// be completed before the request is.
void BeginSetPower(Adapter* adapter, PNDIS_OID_REQUEST request, ULONG state)
{
    adapter->powerRequest = request;
    adapter->powerRequestState = state;
    if (state == NdisDeviceStateD0) {
        adapter->lowPower = false;
        adapter->stopWake = false;
        return;
    }
    adapter->powerSendsAtStart = SendIdsOutstandingOf(adapter->index);
    adapter->powerCompletionsAtStart = SendCompletionsSoFar();
}

// A status that tells a protocol its list did not go out: NT_SUCCESS false (a warning or an
// error). NDIS_STATUS_NOT_ACCEPTED and the other success codes besides NDIS_STATUS_SUCCESS say
// nothing of the kind.
bool FailureStatus(NDIS_STATUS status) { return static_cast<int32_t>(status) < 0; }

// A set-power request finished with the status given. After D1-D3 the driver holds no send:
// those it held at the start went out (success) or came back with a failure status, whichever:
// a flush another processor began first (a link loss, a reset) gives its own. After D0 an
// adapter NDIS paused for the suspend is restarted.
void FinishSetPower(Adapter* adapter, const NDIS_OID_REQUEST* request, NDIS_STATUS status)
{
    if (request != adapter->powerRequest) {
        return;
    }
    adapter->powerRequest = nullptr;
    const ULONG state = adapter->powerRequestState;
    if (status != NDIS_STATUS_SUCCESS) {
        return;
    }
    adapter->devicePower = state;
    if (state == NdisDeviceStateD0) {
        if (adapter->pausedForPower) {
            adapter->pausedForPower = false;
            int device = adapter->index;
            World().worldActions.emplace(World().clock, [device] {
                Adapter* a = World().adapters[device];
                if (a->initialized && !a->removal && !a->halting && a->state == AdapterState::Paused) {
                    host::Get().RestartAdapter(device);
                }
            });
        }
        return;
    }
    const std::string name = "set-power to D" + std::to_string(state - 1);
    if (size_t n = SendsKeptOf(adapter->index)) {
        Fail("power", name + " completed with " + std::to_string(n) + " send list(s) not completed");
    }
    auto [it, end] = SendCompletionsFrom(adapter->powerCompletionsAtStart);
    for (; it != end && !adapter->removed; ++it) {
        if (adapter->powerSendsAtStart.count(it->Id) != 0 && it->Status != NDIS_STATUS_SUCCESS &&
            !FailureStatus(it->Status)) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "%s: a send held at its start completed with 0x%08X, a success code for a list not sent",
                          name.c_str(), static_cast<unsigned>(it->Status));
            Fail("power", text);
        }
    }
    adapter->powerSendsAtStart.clear();
    adapter->sleepAccessesReported.clear();
    adapter->stopWake = false;
    adapter->lowPower = true;
    ++adapter->lowPowerEntries;
}

bool CheckOidResult(const NDIS_OID_REQUEST* request, NDIS_STATUS status)
{
    const auto& q = request->DATA.QUERY_INFORMATION;
    bool ok = true;
    if (q.BytesWritten > q.InformationBufferLength) {
        Fail("oid", "OID 0x" + std::to_string(q.Oid) + ": BytesWritten " + std::to_string(q.BytesWritten) +
                        " exceeds the buffer length " + std::to_string(q.InformationBufferLength));
        ok = false;
    }
    if ((status == NDIS_STATUS_BUFFER_TOO_SHORT || status == NDIS_STATUS_INVALID_LENGTH) && q.BytesNeeded == 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "OID 0x%08X answered a length error without BytesNeeded", q.Oid);
        Fail("oid", text);
        ok = false;
    }
    return ok;
}

void CopyGeneral(Adapter* adapter, const NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES& g)
{
    host::GeneralAttributes copy;
    copy.Record = g;
    copy.Record.PowerManagementCapabilities = nullptr;
    copy.Record.RecvScaleCapabilities = nullptr;
    copy.Record.SupportedOidList = nullptr;
    copy.Record.PowerManagementCapabilitiesEx = nullptr;
    if (g.PowerManagementCapabilities != nullptr) {
        copy.PnpCapabilities = *g.PowerManagementCapabilities;
    }
    if (g.Header.Revision >= NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2 &&
        g.PowerManagementCapabilitiesEx != nullptr) {
        copy.PmCapabilities = *g.PowerManagementCapabilitiesEx;
    }
    if (g.RecvScaleCapabilities != nullptr) {
        copy.RssCapabilities = *g.RecvScaleCapabilities;
    }
    if (g.SupportedOidList != nullptr) {
        copy.SupportedOids.assign(g.SupportedOidList, g.SupportedOidList + g.SupportedOidListLength / sizeof(NDIS_OID));
    }
    adapter->general = std::move(copy);
}

NDIS_STATUS SetAttributes(Adapter* adapter, PNDIS_MINIPORT_ADAPTER_ATTRIBUTES attributes)
{
    const NDIS_OBJECT_HEADER& h = attributes->Header;
    bool registration = h.Type == NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES;
    if (!registration && adapter->attributeKinds.count(NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES) == 0) {
        Fail("attributes", "attributes of type " + std::to_string(h.Type) + " before the registration attributes");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (adapter->attributeKinds.count(h.Type) != 0) {
        Fail("attributes", "attributes of type " + std::to_string(h.Type) + " set twice");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::SetAttributes, &injected, 0, 0, h.Type)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    switch (h.Type) {
    case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES: {
        const auto& r = attributes->RegistrationAttributes;
        if ((h.Revision != 1 && h.Revision != 2) ||
            h.Size < NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1) {
            Fail("header", "registration attributes: bad header");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        if (r.MiniportAdapterContext == nullptr) {
            Fail("attributes", "registration attributes without an adapter context");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        adapter->registration = r;
        adapter->miniportContext = r.MiniportAdapterContext;
        if (adapter->context == nullptr || adapter->context != r.MiniportAdapterContext) {
            BindContext(adapter, r.MiniportAdapterContext, 0);  // lock classes from here on
        }
        break;
    }
    case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES: {
        const auto& g = attributes->GeneralAttributes;
        size_t need = h.Revision == 1   ? NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1
                      : h.Revision == 2 ? NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2
                                        : SIZE_MAX;
        if (h.Size < need) {
            Fail("header", "general attributes: bad header");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        if (g.MacAddressLength > NDIS_MAXIMUM_ADDRESS_LENGTH || g.SupportedOidListLength % sizeof(NDIS_OID) != 0 ||
            (g.SupportedOidListLength != 0 && g.SupportedOidList == nullptr)) {
            Fail("attributes", "general attributes: address length or supported OID list inconsistent");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        CopyGeneral(adapter, g);
        break;
    }
    case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES: {
        const auto& o = attributes->OffloadAttributes;
        if (h.Revision != 1 || h.Size < NDIS_SIZEOF_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES_REVISION_1) {
            Fail("header", "offload attributes: bad header");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        host::OffloadAttributes copy;
        copy.Record = o;
        copy.Record.DefaultOffloadConfiguration = nullptr;
        copy.Record.HardwareOffloadCapabilities = nullptr;
        for (auto [from, to] : {std::pair{o.DefaultOffloadConfiguration, &copy.DefaultConfiguration},
                                std::pair{o.HardwareOffloadCapabilities, &copy.HardwareCapabilities}}) {
            if (from == nullptr) {
                continue;
            }
            if (from->Header.Type != NDIS_OBJECT_TYPE_OFFLOAD || from->Header.Size < NDIS_SIZEOF_NDIS_OFFLOAD_REVISION_1) {
                Fail("header", "offload record: bad header");
                return NDIS_STATUS_INVALID_PARAMETER;
            }
            NDIS_OFFLOAD record{};
            std::memcpy(&record, from, std::min<size_t>(from->Header.Size, sizeof(record)));
            *to = record;
        }
        adapter->offload = copy;
        break;
    }
    case NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES: {
        const auto& a = attributes->HardwareAssistAttributes;
        if (h.Revision < 1 || h.Revision > 3 ||
            h.Size < NDIS_SIZEOF_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES_REVISION_1) {
            Fail("header", "hardware-assist attributes: bad header");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        if (a.HDSplitAttributes != nullptr) {
            PNDIS_HD_SPLIT_ATTRIBUTES hds = a.HDSplitAttributes;
            if (hds->Header.Type != NDIS_OBJECT_TYPE_HD_SPLIT_ATTRIBUTES ||
                hds->Header.Size < NDIS_SIZEOF_HD_SPLIT_ATTRIBUTES_REVISION_1) {
                Fail("header", "header-data split attributes: bad header");
                return NDIS_STATUS_INVALID_PARAMETER;
            }
            const host::DeviceKnobs& k = adapter->knobs;
            hds->HDSplitFlags = k.HdsGranted ? NDIS_HD_SPLIT_ENABLE_HEADER_DATA_SPLIT : 0;
            hds->BackfillSize = k.HdsGranted ? k.HdsBackfillSize : 0;
            hds->MaxHeaderSize = k.HdsGranted ? k.HdsMaxHeaderSize : 0;
            adapter->hdSplit = *hds;
        }
        break;
    }
    default:
        Fail("attributes", "unknown attribute type " + std::to_string(h.Type));
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    adapter->attributeKinds.insert(h.Type);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NDIS_STATUS NdisMSetMiniportAttributes(NDIS_HANDLE MiniportAdapterHandle,
                                       PNDIS_MINIPORT_ADAPTER_ATTRIBUTES MiniportAttributes)
{
    ENTER("NdisMSetMiniportAttributes", Passive);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr || MiniportAttributes == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (!adapter->inInitialize) {
        Fail("attributes", "NdisMSetMiniportAttributes outside the initialize handler");
        return NDIS_STATUS_FAILURE;
    }
    return SetAttributes(adapter, MiniportAttributes);
}

void NdisMPauseComplete(NDIS_HANDLE MiniportAdapterHandle)
{
    ENTER("NdisMPauseComplete", LeDispatch);
    CheckNoLockHeld("NdisMPauseComplete");
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (!adapter->pausePending) {
        Fail("completion", "NdisMPauseComplete without a pending pause");
        return;
    }
    CheckPausedClean(adapter, "pause completed");
    adapter->pausePending = false;
    adapter->pauseCompleted = true;
    adapter->state = AdapterState::Paused;
}

void NdisMResetComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status, BOOLEAN AddressingReset)
{
    ENTER("NdisMResetComplete", LeDispatch);
    CheckNoLockHeld("NdisMResetComplete");
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (!adapter->resetPending) {
        Fail("completion", "NdisMResetComplete without a pending reset");
        return;
    }
    CheckResetFinished(adapter, Status, "reset completed");
    adapter->resetPending = false;
    adapter->hangCheckReset = false;
    const host::ResetCompletion done{Status, AddressingReset, Now(), ++World().completionSequence};
    adapter->resetCompletions.push_back(done);
    // The host's wait for the reset this completion answers, if one waits.
    auto waiter = adapter->resetAnswers.find(++adapter->resetsCompleted);
    if (waiter != adapter->resetAnswers.end()) {
        waiter->second = done;
    }
    if (adapter->knobs.ResetCompleted) {
        adapter->knobs.ResetCompleted(Status);
    }
}

NDIS_STATUS NdisMRemoveMiniport(NDIS_HANDLE MiniportAdapterHandle)
{
    ENTER("NdisMRemoveMiniport", LeDispatch);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // The device failed: pause and halt follow the current handler.
    BeginRemoval(adapter, NdisHaltDeviceFailed);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMResetMiniport(NDIS_HANDLE MiniportAdapterHandle)
{
    ENTER("NdisMResetMiniport", LeDispatch);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // NDIS resets from a thread of its own, which waits there for the completion: reached at a
    // scheduling point inside a driver routine of this thread (a set-power's stall), the reset
    // runs once the thread is out of the driver, since it might be held for that very routine.
    int device = adapter->index;
    World().worldActions.emplace(World().clock, [device] {
        RunOutsideDriver([device] {
            Adapter* a = World().adapters[device];
            if (a->initialized && !a->resetPending && !a->removal && !a->halting) {
                host::Get().ResetAdapter(device, PASSIVE_LEVEL);
            }
        });
    });
    return NDIS_STATUS_SUCCESS;
}

void NdisMIdleNotificationConfirm(NDIS_HANDLE MiniportAdapterHandle, NDIS_DEVICE_POWER_STATE IdlePowerState)
{
    ENTER("NdisMIdleNotificationConfirm", LeDispatch);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (!adapter->idlePending || adapter->idleConfirmed) {
        Fail("completion", "NdisMIdleNotificationConfirm without an outstanding idle notification");
        return;
    }
    if (IdlePowerState < NdisDeviceStateD1 || IdlePowerState > NdisDeviceStateD3) {
        Fail("completion", "idle confirmation with a power state that is not a low-power state");
    }
    adapter->idleConfirmed = true;
    int device = adapter->index;
    ULONG state = static_cast<ULONG>(IdlePowerState);
    // The system answers a confirmation by sending the device to the low-power state.
    World().worldActions.emplace(World().clock, [device, state] {
        Adapter* a = World().adapters[device];
        if (a->initialized && !a->removed && a->oidInFlight == nullptr) {
            std::vector<uint8_t> data(sizeof(state));
            std::memcpy(data.data(), &state, sizeof(state));
            host::Get().Set(device, OID_PNP_SET_POWER, data);
        }
    });
}

void NdisMIdleNotificationComplete(NDIS_HANDLE MiniportAdapterHandle)
{
    ENTER("NdisMIdleNotificationComplete", LeDispatch);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (!adapter->idlePending) {
        Fail("completion", "NdisMIdleNotificationComplete without an outstanding idle notification");
        return;
    }
    adapter->idlePending = false;
    adapter->idleConfirmed = false;
}

void NdisMOidRequestComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_OID_REQUEST OidRequest, NDIS_STATUS Status)
{
    ENTER("NdisMOidRequestComplete", LeDispatch);
    CheckNoLockHeld("NdisMOidRequestComplete");
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (adapter->state == AdapterState::Halted) {
        Fail("completion", "OID request completed after halt");
        return;
    }
    if (OidRequest == nullptr || OidRequest != adapter->oidInFlight) {
        Fail("completion", "NdisMOidRequestComplete of a request that is not pending");
        return;
    }
    if (Status == NDIS_STATUS_PENDING) {
        Fail("completion", "OID request completed with NDIS_STATUS_PENDING");
    }
    CheckOidResult(OidRequest, Status);
    if (adapter->removalRequests.erase(OidRequest) != 0) {
        CheckRemovalAnswer(OidRequest, Status);
    }
    FinishSetPower(adapter, OidRequest, Status);
    adapter->oidInFlight = nullptr;
    adapter->oidCompletions.push_back(host::OidCompletion{OidRequest, Status, Now(), ++World().completionSequence});
    if (adapter->knobs.OidCompleted) {
        adapter->knobs.OidCompleted(OidRequest, Status);
    }
}

void NdisMIndicateStatusEx(NDIS_HANDLE MiniportAdapterHandle, PNDIS_STATUS_INDICATION StatusIndication)
{
    ENTER("NdisMIndicateStatusEx", LeDispatch);
    CheckNoLockHeld("NdisMIndicateStatusEx");
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr || StatusIndication == nullptr) {
        return;
    }
    const NDIS_OBJECT_HEADER& h = StatusIndication->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_STATUS_INDICATION, NDIS_STATUS_INDICATION_REVISION_1,
                  NDIS_SIZEOF_STATUS_INDICATION_REVISION_1)) {
        Fail("header", "status indication: bad header");
        return;
    }
    if (StatusIndication->SourceHandle != MiniportAdapterHandle) {
        Fail("indication", "status indication whose SourceHandle is not the adapter handle");
    }
    if (!adapter->general) {
        Fail("indication", "status indication before the general attributes");
    }
    if (adapter->state == AdapterState::Halted) {
        Fail("indication", "status indication after halt");
        return;
    }
    if (StatusIndication->StatusBufferSize != 0 && StatusIndication->StatusBuffer == nullptr) {
        Fail("indication", "status indication with a size but no buffer");
        return;
    }
    host::StatusIndication record;
    record.Adapter = adapter->index;
    record.Code = StatusIndication->StatusCode;
    auto* bytes = static_cast<const uint8_t*>(StatusIndication->StatusBuffer);
    record.Payload.assign(bytes, bytes + StatusIndication->StatusBufferSize);
    record.TimeUs = Now();
    World().indications.push_back(std::move(record));
}

}  // extern "C"

namespace qxe::host {

using Guard = std::lock_guard<std::recursive_mutex>;

static void ScheduleHangCheck(Adapter* adapter);
static void AwaitHangCheckReset(Adapter* adapter);
static NDIS_STATUS PauseNow(int device, KIRQL irql);

NDIS_STATUS Host::InitializeAdapter(int device)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    if (adapter->state != AdapterState::Created && adapter->state != AdapterState::Halted) {
        Fail("host", std::string("initialize of an adapter that is ") + StateName(adapter->state));
        return NDIS_STATUS_FAILURE;
    }
    CheckFreedPool();  // what an earlier life freed was left alone
    // The PCI bus driver's part of the start: the resources it assigned are written into the
    // function's configuration (one that lost its configuration since gets them back).
    adapter->device->AssignResources();
    PlugSpaceModels(adapter);
    BuildResources(adapter);
    NDIS_MINIPORT_INIT_PARAMETERS params{};
    params.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(sizeof(params))};
    params.AllocatedResources = adapter->knobs.NullResourceList ? nullptr : ResourcesOf(device);
    params.MiniportAddDeviceContext = adapter;
    params.IfIndex = static_cast<NET_IFINDEX>(device + 1);
    adapter->attributeKinds.clear();
    adapter->registration.reset();
    adapter->general.reset();
    adapter->offload.reset();
    adapter->hdSplit.reset();
    adapter->miniportContext = nullptr;
    adapter->oidCompletions.clear();
    adapter->resetCompletions.clear();
    adapter->resetsStarted = 0;
    adapter->removal.reset();
    adapter->removed = false;
    adapter->removalRequests.clear();
    adapter->devicePower = NdisDeviceStateD0;
    adapter->lowPower = false;
    adapter->stopWake = false;
    adapter->shutDown = false;  // a new life: the system is up again
    adapter->crashed = false;
    adapter->accessesAfterShutdownStep.clear();
    adapter->powerRequest = nullptr;
    adapter->pausedForPower = false;
    adapter->halting = false;
    adapter->state = AdapterState::Initializing;
    adapter->inInitialize = true;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    auto initialize = handlers->InitializeHandlerEx;
    CallAt(PASSIVE_LEVEL, "MiniportInitializeEx", [&] { status = initialize(adapter, nullptr, &params); });
    adapter->inInitialize = false;
    if (status == NDIS_STATUS_SUCCESS) {
        if (!adapter->registration) {
            Fail("attributes", "initialize succeeded without registration attributes");
        }
        if (!adapter->general) {
            Fail("attributes", "initialize succeeded without general attributes");
        }
        adapter->state = AdapterState::Paused;
        adapter->initialized = true;
        ++adapter->hangCheckLife;
        adapter->hangCheckReset = false;
        adapter->hangCheckResets.clear();
        if (adapter->knobs.NdisHangCheck && handlers->CheckForHangHandlerEx != nullptr) {
            ScheduleHangCheck(adapter);
        }
    } else {
        adapter->state = AdapterState::Created;
        adapter->initialized = false;
        RunReady();
        const char* previous = CurrentCall();
        CurrentCall() = "after a failed initialize";
        for (const std::string& line : Leaks(device)) {
            Fail("leak", "after a failed initialize: " + line);
        }
        CurrentCall() = previous;
    }
    RunReady();
    return status;
}

void Host::HaltAdapter(int device, NDIS_HALT_ACTION action)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "halt")) {
        return;
    }
    if (InsideDriverRoutine()) {
        // Reached from inside a driver routine on this thread (a scheduling point of a wait,
        // e.g. a tool's parked query): on a real system the halt runs on a thread of its own,
        // and nested here it would wait for the routine below it on the same stack for ever.
        // It runs once this thread is out of the driver.
        World().topLevelActions.emplace_back([device, action] {
            if (World().adapters[device]->initialized) {
                host::Get().HaltAdapter(device, action);
            }
        });
        return;
    }
    if (adapter->halting) {
        return;  // the halt under way (a removal's, say) goes on
    }
    CheckFreedPool();
    // NDIS halts only a paused adapter with nothing outstanding: a pause under way finishes, a
    // running adapter is paused (requests may still come meanwhile). From there it starts
    // nothing more (no reset, request, pause, restart or hang check) and waits for what is under
    // way: a reset, an OID request, in the threaded mode a send call another processor began
    // before the pause (it refuses its lists, judged when it returns).
    const WaitEnd paused = RunWorldUntil([adapter] { return adapter->state != AdapterState::Pausing; });
    if (adapter->state == AdapterState::Running) {
        PauseNow(device, PASSIVE_LEVEL);
    }
    if (adapter->state == AdapterState::Halted || adapter->halting) {
        return;  // a removal's halt got there first, or is under way
    }
    adapter->halting = true;
    const WaitEnd settled = RunWorldUntil([adapter] {
        return adapter->state != AdapterState::Pausing && !adapter->resetPending && adapter->oidInFlight == nullptr &&
               (!g_threaded || adapter->sendCalls == 0);
    });
    if (adapter->state == AdapterState::Halted) {
        return;  // a removal under way got there first
    }
    std::string held;
    if (adapter->state != AdapterState::Paused) {
        held = std::string("the adapter is ") + StateName(adapter->state);
    } else if (adapter->resetPending) {
        held = "a reset never completes";
    } else if (adapter->oidInFlight != nullptr) {
        held = "an OID request never completes";
    } else if (g_threaded && adapter->sendCalls > 0) {
        held = "a send call never returns";
    } else if (size_t n = SendsOutstandingOf(device)) {
        held = std::to_string(n) + " send list(s) are not completed";
    }
    if (!held.empty()) {
        const std::string& bound = !paused ? paused.Bound : settled.Bound;
        Fail("completion", "halt held back: " + held + (bound.empty() ? "" : " (waited " + bound + ")"));
        adapter->halting = false;
        return;
    }
    auto halt = handlers->HaltHandlerEx;
    NDIS_HANDLE context = adapter->miniportContext;
    adapter->inHalt = true;
    CallAt(PASSIVE_LEVEL, "MiniportHaltEx", [&] { halt(context, action); });
    adapter->inHalt = false;
    CheckNothingReachesFreedMemory(adapter);
    if (adapter->oidInFlight != nullptr) {
        Fail("completion", "halt returned with an OID request outstanding");
        adapter->oidInFlight = nullptr;
    }
    if (size_t n = SendsOutstandingOf(device)) {
        Fail("completion", "halt returned with " + std::to_string(n) + " send list(s) not completed");
    }
    adapter->state = AdapterState::Halted;
    adapter->initialized = false;
    adapter->halting = false;
    ++adapter->hangCheckLife;  // NDIS's hang-check timer goes with the adapter
    adapter->removal.reset();
    adapter->removed = false;
    adapter->removalRequests.clear();
    adapter->lowPower = false;
    adapter->stopWake = false;
    adapter->powerRequest = nullptr;
    adapter->pausedForPower = false;
    RunReady();
    const char* previous = CurrentCall();
    CurrentCall() = "after halt";
    for (const std::string& line : Leaks(device)) {
        Fail("leak", "after halt: " + line);
    }
    CurrentCall() = previous;
}

NDIS_STATUS Host::PauseAdapter(int device, KIRQL irql)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    if (adapter != nullptr && adapter->halting) {
        return NDIS_STATUS_FAILURE;  // NDIS starts nothing once a halt has begun
    }
    return PauseNow(device, irql);
}

// The pause NDIS makes (for a halt or a suspend too): the handler, then its completion.
static NDIS_STATUS PauseNow(int device, KIRQL irql)
{
    AwaitHangCheckReset(HostAdapter(device));
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    if (adapter->state != AdapterState::Running) {
        Fail("host", std::string("pause of an adapter that is ") + StateName(adapter->state));
        return NDIS_STATUS_FAILURE;
    }
    adapter->state = AdapterState::Pausing;
    ++adapter->pauseStarts;
    adapter->pauseSerial = UINT64_MAX;  // the driver learns of the pause from its handler
    NDIS_MINIPORT_PAUSE_PARAMETERS params{};
    params.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(sizeof(params))};
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    auto pause = handlers->PauseHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    adapter->pausePending = true;  // a completion may come from inside the handler
    adapter->pauseCompleted = false;
    CallAt(irql, "MiniportPause", [&] { status = pause(context, &params); });
    adapter->pauseSerial = World().routineSerial;  // driver work entered from here on is new
    if (status == NDIS_STATUS_PENDING) {
        if (const WaitEnd end = RunWorldUntil([adapter] { return !adapter->pausePending; }); !end) {
            Fail("completion", "pause returned PENDING and never completed (waited " + end.Bound + ")");
            return NDIS_STATUS_PENDING;
        }
        return NDIS_STATUS_SUCCESS;
    }
    adapter->pausePending = false;
    if (adapter->pauseCompleted) {
        Fail("completion", "pause completed although the handler did not answer PENDING");
    }
    if (status != NDIS_STATUS_SUCCESS) {
        Fail("completion", "pause answered " + std::to_string(status) + "; only SUCCESS or PENDING are allowed");
    } else {
        CheckPausedClean(adapter, "pause succeeded");
    }
    adapter->state = AdapterState::Paused;
    return status;
}

NDIS_STATUS Host::RestartAdapter(int device, KIRQL irql)
{
    Guard guard(WorldMutex());
    AwaitHangCheckReset(HostAdapter(device));
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    if (adapter->halting) {
        return NDIS_STATUS_FAILURE;  // NDIS starts nothing once a halt has begun
    }
    if (adapter->state != AdapterState::Paused) {
        Fail("host", std::string("restart of an adapter that is ") + StateName(adapter->state));
        return NDIS_STATUS_FAILURE;
    }
    // Threaded mode: a send handed over while paused finishes (refused) before the restart.
    if (const WaitEnd end = WaitForProcessors([adapter] { return !g_threaded || adapter->pausedSends == 0; }); !end) {
        Fail("completion", "restart held back: a send call handed over while paused never returns (waited " +
                               end.Bound + ")");
        return NDIS_STATUS_FAILURE;
    }
    adapter->state = AdapterState::Restarting;
    NDIS_MINIPORT_RESTART_PARAMETERS params{};
    params.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(sizeof(params))};
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    auto restart = handlers->RestartHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    CallAt(irql, "MiniportRestart", [&] { status = restart(context, &params); });
    adapter->state = status == NDIS_STATUS_SUCCESS ? AdapterState::Running : AdapterState::Paused;
    if (status == NDIS_STATUS_PENDING) {
        Fail("completion", "restart answered PENDING; this platform has no restart completion");
    }
    RunReady();
    return status;
}

// Calls the reset handler on a processor; false when the host may not (a failure says why) or
// NDIS would not (a halt has begun: result->Issued is false). A reset the handler finished at
// once is checked and over on return. answer: where the number of the completion that will
// answer a pended one goes, the host then waiting for it (resetAnswers).
static bool CallReset(int device, KIRQL irql, unsigned processor, Host::ResetResult* result,
                      uint64_t* answer = nullptr)
{
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "reset")) {
        return false;
    }
    if (handlers->ResetHandlerEx == nullptr) {
        Fail("host", "reset requested but the driver registered no reset handler");
        return false;
    }
    if (adapter->halting) {
        result->Issued = false;  // NDIS starts nothing once a halt has begun
        result->Status = NDIS_STATUS_FAILURE;
        return false;
    }
    if (adapter->resetPending) {
        Fail("host", "a second reset while one is pending");
        return false;
    }
    auto reset = handlers->ResetHandlerEx;
    NDIS_HANDLE context = adapter->miniportContext;
    ++adapter->resetsStarted;
    adapter->resetPending = true;
    // The next completion answers this reset: none other is pending.
    const uint64_t completedBefore = adapter->resetsCompleted;
    if (answer != nullptr) {
        *answer = completedBefore + 1;
        adapter->resetAnswers[*answer].reset();  // noted before a completion can come
    }
    BOOLEAN addressing = FALSE;
    // A reset answered on return is judged as it stood then: a send call on another processor
    // that returns after it (the adapter runs again, the reset is over) is not the reset's.
    uint64_t sendsReturnedBy = UINT64_MAX;
    CallAt(irql, "MiniportResetEx", [&] {
        result->Status = reset(context, &addressing);
        sendsReturnedBy = SendCallsReturned();
    }, processor);
    result->AddressingReset = addressing;
    result->Pended = result->Status == NDIS_STATUS_PENDING;
    if (!result->Pended) {
        if (adapter->resetsCompleted != completedBefore) {
            Fail("completion", "reset completed although the handler did not answer PENDING");
        }
        adapter->resetPending = false;
        CheckResetFinished(adapter, result->Status, "reset returned", sendsReturnedBy);
    }
    return true;
}

// NDIS's own hang check (DeviceKnobs::NdisHangCheck) --------------------------------------

// Whether NDIS calls the hang check now: not from the start of a halt (its pause and waits too).
static bool HangCheckAllowed(const Adapter* adapter)
{
    return adapter->initialized && !adapter->removal && !adapter->resetPending && !adapter->lowPower &&
           adapter->powerRequest == nullptr && !adapter->halting && !adapter->inHalt &&
           (adapter->state == AdapterState::Running || adapter->state == AdapterState::Paused);
}

// One period of NDIS's hang-check timer: the check, the reset it asks for, the next period.
static void HangCheckDue(int device, uint64_t life)
{
    Adapter* adapter = World().adapters[device];
    if (adapter->hangCheckLife != life || !adapter->initialized) {
        return;  // halted since: the timer went with the adapter
    }
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (handlers != nullptr && handlers->CheckForHangHandlerEx != nullptr && HangCheckAllowed(adapter)) {
        BOOLEAN hung = FALSE;
        auto check = handlers->CheckForHangHandlerEx;
        NDIS_HANDLE context = adapter->miniportContext;
        CallAt(PASSIVE_LEVEL, "MiniportCheckForHangEx", [&] { hung = check(context); });
        if (hung && HangCheckAllowed(adapter) && handlers->ResetHandlerEx != nullptr) {
            adapter->hangCheckResets.push_back(World().clock);
            Host::ResetResult result;
            adapter->hangCheckReset = true;
            if (!CallReset(device, PASSIVE_LEVEL, 0, &result) || !result.Pended) {
                adapter->hangCheckReset = false;
            }
        }
        RunReady();
    }
    if (adapter->hangCheckLife == life && adapter->initialized) {
        ScheduleHangCheck(adapter);
    }
}

static void ScheduleHangCheck(Adapter* adapter)
{
    UINT seconds = adapter->registration ? adapter->registration->CheckForHangTimeInSeconds : 0;
    if (seconds == 0) {
        seconds = 2;
    }
    const int device = adapter->index;
    const uint64_t life = adapter->hangCheckLife;
    // A period that falls due inside a driver routine (a stall, a wait) runs once the thread is
    // out of the driver.
    World().worldActions.emplace(World().clock + uint64_t(seconds) * 1000000, [device, life] {
        RunOutsideDriver([device, life] { HangCheckDue(device, life); });
    });
}

// NDIS issues nothing else to an adapter while the reset its hang check started is pending.
static void AwaitHangCheckReset(Adapter* adapter)
{
    if (adapter != nullptr && adapter->hangCheckReset && adapter->resetPending) {
        if (const WaitEnd end = RunWorldUntil([adapter] { return !adapter->resetPending; }); !end) {
            Fail("completion", "the reset NDIS's hang check started never completed (waited " + end.Bound + ")");
        }
    }
}

std::vector<uint64_t> Host::NdisHangResets(int device) const
{
    Guard guard(WorldMutex());
    return World().adapters.at(device)->hangCheckResets;
}

NDIS_STATUS Host::StartReset(int device, KIRQL irql, unsigned processor)
{
    Guard guard(WorldMutex());
    AwaitHangCheckReset(HostAdapter(device));
    ResetResult result;
    if (!CallReset(device, irql, processor, &result)) {
        return NDIS_STATUS_FAILURE;
    }
    RunReady();
    return result.Status;
}

const std::vector<ResetCompletion>& Host::ResetCompletions(int device) const
{
    return World().adapters.at(device)->resetCompletions;
}

bool Host::ResetPending(int device) const
{
    Guard guard(WorldMutex());
    return World().adapters.at(device)->resetPending;
}

uint64_t Host::ResetCount(int device) const
{
    Guard guard(WorldMutex());
    return World().adapters.at(device)->resetsStarted;
}

Host::ResetResult Host::ResetAdapter(int device, KIRQL irql)
{
    Guard guard(WorldMutex());
    AwaitHangCheckReset(HostAdapter(device));
    ResetResult result;
    uint64_t answer = 0;
    const bool called = CallReset(device, irql, 0, &result, &answer);
    Adapter* adapter = HostAdapter(device);
    if (!called || !result.Pended) {
        if (answer != 0) {
            adapter->resetAnswers.erase(answer);
        }
        return result;
    }
    // The completion that answers this call, not whatever reset state another processor's
    // reset leaves by the time this thread looks.
    const auto answered = [adapter, answer] {
        auto it = adapter->resetAnswers.find(answer);
        return it != adapter->resetAnswers.end() && it->second.has_value();
    };
    const WaitEnd end = RunWorldUntil(answered);
    std::optional<ResetCompletion> completion;
    if (auto it = adapter->resetAnswers.find(answer); it != adapter->resetAnswers.end()) {
        completion = it->second;
        adapter->resetAnswers.erase(it);
    }
    if (!end) {
        Fail("completion", "reset returned PENDING and never completed (waited " + end.Bound + ")");
        return result;
    }
    result.Status = completion->Status;
    result.AddressingReset = completion->AddressingReset;
    return result;
}

BOOLEAN Host::CheckForHang(int device, KIRQL irql)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "hang check")) {
        return FALSE;
    }
    if (handlers->CheckForHangHandlerEx == nullptr) {
        Fail("host", "hang check requested but the driver registered no hang-check handler");
        return FALSE;
    }
    BOOLEAN hung = FALSE;
    auto check = handlers->CheckForHangHandlerEx;
    NDIS_HANDLE context = adapter->miniportContext;
    CallAt(irql, "MiniportCheckForHangEx", [&] { hung = check(context); });
    return hung;
}

void Host::PnPEvent(int device, NDIS_DEVICE_PNP_EVENT event, const void* buffer, ULONG length)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "PnP event")) {
        return;
    }
    NET_DEVICE_PNP_EVENT e{};
    e.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(sizeof(e))};
    e.DevicePnPEvent = event;
    e.InformationBuffer = const_cast<void*>(buffer);
    e.InformationBufferLength = length;
    auto notify = handlers->DevicePnPEventNotifyHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    CallAt(PASSIVE_LEVEL, "MiniportDevicePnPEventNotify", [&] { notify(context, &e); });
    if (event == NdisDevicePnPEventSurpriseRemoved) {
        adapter->removed = true;  // the driver knows: what reaches it now must be refused
    }
    RunReady();
}

void Host::SurpriseRemove(int device)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    if (adapter == nullptr || !NeedsRunning(adapter, "surprise removal")) {
        return;
    }
    adapter->device->SetGone(true);
    PnPEvent(device, NdisDevicePnPEventSurpriseRemoved);
    BeginRemoval(adapter, NdisHaltDeviceSurpriseRemoved);
}

void Host::Shutdown(int device, NDIS_SHUTDOWN_ACTION action, KIRQL irql)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "shutdown")) {
        return;
    }
    if (action == NdisShutdownPowerOff && irql != PASSIVE_LEVEL) {
        Fail("host", "a power-off shutdown comes at passive level");
    }
    auto shutdown = handlers->ShutdownHandlerEx;
    NDIS_HANDLE context = adapter->miniportContext;
    bool crash = action != NdisShutdownPowerOff;
    bool before = w.cpus[CurrentCpu()].crashShutdown;
    w.cpus[CurrentCpu()].crashShutdown = crash;
    // Another thread's crashing shutdown runs alone: this one waits for it (CallAt), then, when
    // it crashes too, runs alone in turn.
    AwaitCrashShutdown("MiniportShutdownEx");
    const std::thread::id crashBefore = w.crashShutdownThread;
    if (crash) {
        adapter->crashed = true;
        w.crashShutdownThread = std::this_thread::get_id();
        StopOtherProcessorsForCrash();
    }
    adapter->inShutdown = true;
    adapter->shutdownAccessesReported.clear();
    adapter->accessesAfterShutdownStep.clear();
    CallAt(irql, "MiniportShutdownEx", [&] {
        shutdown(context, action);
        // From its return on, before the processor's IRQL drops and queued DPCs run (the
        // threaded mode runs the handler without the world lock). Accesses other routines made
        // after the handler's last one came after its power-down.
        Guard marking(WorldMutex());
        adapter->shutDown = true;
        for (auto& [access, failure] : adapter->accessesAfterShutdownStep) {
            adapter->shutdownAccessesReported.insert(access);
            Report(std::move(failure));
        }
        adapter->accessesAfterShutdownStep.clear();
        w.crashShutdownThread = crashBefore;
    }, CurrentCpu());
    adapter->inShutdown = false;
    w.cpus[CurrentCpu()].crashShutdown = before;
}

NDIS_STATUS Host::IdleNotification(int device, BOOLEAN forceIdle, KIRQL irql)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = HostAdapter(device);
    if (adapter == nullptr || !NeedsRunning(adapter, "idle notification")) {
        return NDIS_STATUS_FAILURE;
    }
    if (!w.ss) {
        Fail("host", "idle notification but no selective-suspend handlers are registered");
        return NDIS_STATUS_FAILURE;
    }
    if (adapter->idlePending) {
        Fail("host", "a second idle notification while one is outstanding");
        return NDIS_STATUS_FAILURE;
    }
    auto idle = w.ss->IdleNotificationHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    adapter->idlePending = true;
    adapter->idleConfirmed = false;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    CallAt(irql, "MiniportIdleNotification", [&] { status = idle(context, forceIdle); });
    if (status != NDIS_STATUS_PENDING) {
        adapter->idlePending = false;
    }
    RunReady();
    return status;
}

void Host::CancelIdleNotification(int device, KIRQL irql)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = HostAdapter(device);
    if (adapter == nullptr || !w.ss) {
        return;
    }
    if (!adapter->idlePending) {
        Fail("host", "cancel of an idle notification that is not outstanding");
        return;
    }
    auto cancel = w.ss->CancelIdleNotificationHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    CallAt(irql, "MiniportCancelIdleNotification", [&] { cancel(context); });
    RunReady();
}

void Host::RunAsHalt(int device, const std::function<void()>& fn)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    if (adapter == nullptr) {
        return;
    }
    adapter->inHalt = true;
    RunAt(PASSIVE_LEVEL, fn, 0, "MiniportHaltEx");
    adapter->inHalt = false;
}

bool Host::IdleConfirmed(int device) const { return World().adapters.at(device)->idleConfirmed; }
AdapterState Host::StateOf(int device) const { return World().adapters.at(device)->state; }
NDIS_HANDLE Host::AdapterContext(int device) const { return World().adapters.at(device)->miniportContext; }

std::optional<NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES> Host::RegistrationAttributes(int device) const
{
    return World().adapters.at(device)->registration;
}

std::optional<GeneralAttributes> Host::GeneralAttributesOf(int device) const
{
    return World().adapters.at(device)->general;
}

std::optional<OffloadAttributes> Host::OffloadAttributesOf(int device) const
{
    return World().adapters.at(device)->offload;
}

std::optional<NDIS_HD_SPLIT_ATTRIBUTES> Host::HdSplitAttributesOf(int device) const
{
    return World().adapters.at(device)->hdSplit;
}

PCM_PARTIAL_RESOURCE_LIST Host::ResourcesOf(int device)
{
    Adapter* adapter = World().adapters.at(device);
    if (adapter->resources.empty()) {
        BuildResources(adapter);
    }
    return reinterpret_cast<PCM_PARTIAL_RESOURCE_LIST>(adapter->resources.data());
}

void Host::InitOidRequest(NDIS_OID_REQUEST& request, NDIS_REQUEST_TYPE type, NDIS_OID oid, PVOID buffer,
                          ULONG length)
{
    request = NDIS_OID_REQUEST{};
    request.Header = {NDIS_OBJECT_TYPE_OID_REQUEST, NDIS_OID_REQUEST_REVISION_1,
                      static_cast<USHORT>(NDIS_SIZEOF_OID_REQUEST_REVISION_1)};
    request.RequestType = type;
    request.RequestId = &request;
    request.DATA.QUERY_INFORMATION.Oid = oid;
    request.DATA.QUERY_INFORMATION.InformationBuffer = buffer;
    request.DATA.QUERY_INFORMATION.InformationBufferLength = length;
}

NDIS_STATUS Host::StartOid(int device, PNDIS_OID_REQUEST request, KIRQL irql, bool direct, unsigned processor,
                           bool* Issued)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr || !NeedsRunning(adapter, "OID request")) {
        return NDIS_STATUS_FAILURE;
    }
    auto handler = direct ? handlers->DirectOidRequestHandler : handlers->OidRequestHandler;
    if (handler == nullptr) {
        Fail("host", "OID request but the driver registered no handler for it");
        return NDIS_STATUS_FAILURE;
    }
    if (adapter->halting) {
        return NDIS_STATUS_FAILURE;  // NDIS starts nothing once a halt has begun
    }
    if (!direct) {
        AwaitHangCheckReset(adapter);
    }
    if (!direct && adapter->oidInFlight != nullptr) {
        Fail("host", "a second OID request while one is pending");
        return NDIS_STATUS_FAILURE;
    }
    const std::optional<ULONG> power = direct ? std::nullopt : SetPowerState(request);
    if (power && LowPowerState(*power) && adapter->state == AdapterState::Running && !adapter->removed &&
        PausesForSuspend(adapter)) {
        PauseNow(device, PASSIVE_LEVEL);
        adapter->pausedForPower = true;
    }
    // Another processor's reset is under way (one may have begun during that pause, which runs
    // with the world open): NDIS holds the request until it completes. From the check to the
    // handler's call the world stays locked.
    if (g_threaded && !direct && adapter->resetPending) {
        if (const WaitEnd end = RunWorldUntil([adapter] { return !adapter->resetPending; }); !end) {
            Fail("completion", "OID request held back: a reset never completes (waited " + end.Bound + ")");
            return NDIS_STATUS_FAILURE;
        }
    }
    if (adapter->halting || adapter->state == AdapterState::Halted) {
        return NDIS_STATUS_FAILURE;  // a removal's halt began, or ran to its end, meanwhile
    }
    if (!direct && adapter->oidInFlight != nullptr) {
        Fail("host", "a second OID request while one is pending");
        return NDIS_STATUS_FAILURE;
    }
    NDIS_HANDLE context = adapter->miniportContext;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    const bool removed = adapter->removed;
    if (!direct) {
        adapter->oidInFlight = request;  // a completion may come from inside the handler
        if (removed) {
            adapter->removalRequests.insert(request);
        }
    }
    if (power) {
        BeginSetPower(adapter, request, *power);
    }
    // A direct request beside it leaves the mark alone: it is the pending request's.
    if (!direct) {
        adapter->oidInHandler = true;
    }
    if (Issued != nullptr) {
        *Issued = true;
    }
    CallAt(irql, direct ? "MiniportDirectOidRequest" : "MiniportOidRequest",
           [&] { status = handler(context, request); }, processor);
    if (!direct) {
        adapter->oidInHandler = false;
    }
    if (status == NDIS_STATUS_PENDING) {
        if (direct) {
            Fail("completion", "direct OID answered PENDING; this platform has no direct completion");
        }
    } else {
        if (!direct && adapter->oidInFlight != request && !adapter->oidCompletions.empty() &&
            adapter->oidCompletions.back().Request == request) {
            Fail("completion", "OID request completed although the handler did not answer PENDING");
        }
        if (!direct) {
            adapter->oidInFlight = nullptr;
        }
        CheckOidResult(request, status);
        if (removed && (direct || adapter->removalRequests.erase(request) != 0)) {
            CheckRemovalAnswer(request, status);
        }
        if (power) {
            FinishSetPower(adapter, request, status);
        }
    }
    RunReady();
    return status;
}

void Host::CancelOid(int device, PVOID requestId, KIRQL irql, bool direct)
{
    Guard guard(WorldMutex());
    Adapter* adapter = HostAdapter(device);
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* handlers = Handlers();
    if (adapter == nullptr || handlers == nullptr) {
        return;
    }
    auto cancel = direct ? handlers->CancelDirectOidRequestHandler : handlers->CancelOidRequestHandler;
    if (cancel == nullptr) {
        Fail("host", "OID cancel but the driver registered no cancel handler");
        return;
    }
    NDIS_HANDLE context = adapter->miniportContext;
    CallAt(irql, "MiniportCancelOidRequest", [&] { cancel(context, requestId); });
    RunReady();
}

const std::vector<OidCompletion>& Host::OidCompletions(int device) const
{
    return World().adapters.at(device)->oidCompletions;
}

static OidResult RunOid(int device, NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<uint8_t> buffer, KIRQL irql)
{
    OidResult result;
    Adapter* adapter = HostAdapter(device);
    if (adapter == nullptr) {
        return result;
    }
    auto request = std::make_unique<NDIS_OID_REQUEST>();
    Host::InitOidRequest(*request, type, oid, buffer.data(), static_cast<ULONG>(buffer.size()));
    result.Status = Get().StartOid(device, request.get(), irql, false, 0, &result.Issued);
    if (result.Status == NDIS_STATUS_PENDING) {
        result.Pended = true;
        NDIS_OID_REQUEST* pending = request.get();
        if (const WaitEnd end = RunWorldUntil([adapter, pending] { return adapter->oidInFlight != pending; }); !end) {
            char code[16];
            std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(oid));
            Fail("completion", std::string("OID request ") + code + " returned PENDING and never completed (waited " +
                                   end.Bound + ")");
            adapter->oidInFlight = nullptr;
            return result;
        }
        // This request's completion: another processor's request may have completed after it.
        for (auto it = adapter->oidCompletions.rbegin(); it != adapter->oidCompletions.rend(); ++it) {
            if (it->Request == pending) {
                result.Status = it->Status;
                break;
            }
        }
        RunReady();  // what NDIS does after the completion (a restart after D0)
    }
    result.BytesWritten = request->DATA.QUERY_INFORMATION.BytesWritten;
    result.BytesNeeded = request->DATA.QUERY_INFORMATION.BytesNeeded;
    result.Data = std::move(buffer);
    return result;
}

OidResult Host::Query(int device, NDIS_OID oid, ULONG bufferLength, KIRQL irql, NDIS_REQUEST_TYPE type)
{
    Guard guard(WorldMutex());
    return RunOid(device, type, oid, std::vector<uint8_t>(bufferLength, 0xCC), irql);
}

OidResult Host::QueryWithInput(int device, NDIS_OID oid, std::vector<uint8_t> buffer, KIRQL irql)
{
    Guard guard(WorldMutex());
    return RunOid(device, NdisRequestQueryInformation, oid, std::move(buffer), irql);
}

OidResult Host::Set(int device, NDIS_OID oid, std::vector<uint8_t> data, KIRQL irql)
{
    Guard guard(WorldMutex());
    return RunOid(device, NdisRequestSetInformation, oid, std::move(data), irql);
}

}  // namespace qxe::host
