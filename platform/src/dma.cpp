// Scatter-gather DMA: registration, lists built for NET_BUFFERs and delivered now, later or
// not at all, and the controller's translation of DMA addresses.
#include "world.h"

#include <cstdio>
#include <cstring>

namespace qxe::platform {

// One scatter-gather registration. Adapter::dma points to it while it is live, which is how a
// second registration is noticed, and each list record points to the registration it was built
// for.
struct DmaObject : Object {
    DmaObject() : Object(Kind::Dma) {}
    Adapter* adapter = nullptr;
    // A copy taken at registration. Deliver reads the list handler from it, so later changes to
    // the driver's own structure do not matter.
    NDIS_SG_DMA_DESCRIPTION description{};
    bool dma64 = false;
    std::unique_ptr<DEVICE_OBJECT> deviceObject;
};

namespace {

// Element addresses below 4 GiB run from 0x40000000 to here, then start over, skipping
// what is still mapped, so long runs never leave the 32-bit space.
constexpr uint64_t kSgPaLowBase = 0x40000000;
// An exclusive end: a span including its guard page must fit below it, or the search starts again
// at the base.
constexpr uint64_t kSgPaLowLimit = 0xF0000000;

// Tests the half-open range from first to end. Only the last window starting before end is
// examined, which is enough while windows do not overlap each other. A window ending at 0x6000
// does not clash with a range starting there.
bool Overlaps(uint64_t first, uint64_t end)
{
    const auto& windows = World().dmaWindows;
    auto it = windows.lower_bound(end);
    return it != windows.begin() && std::prev(it)->second.end > first;
}

uint64_t NextSgPa(bool dma64, size_t offsetInPage, size_t length)
{
    WorldState& w = World();
    // Offset 0x100 and length 0x200 round up to one page, 0x1000, and the guard page makes 0x2000.
    // The unmapped gap lets an access that runs past an element be noticed, not land in the next
    // one.
    uint64_t span = ((offsetInPage + length + 4095) & ~uint64_t(4095)) + 4096;  // with a guard page
    // High addresses need both the driver's 64-bit flag and the knob. That range just counts
    // upwards and is not reused here.
    if (dma64 && w.knobs.SharedMemoryAbove4G) {
        uint64_t pa = w.nextSgPaHigh + offsetInPage;
        w.nextSgPaHigh += span;
        return pa;
    }
    for (;;) {
        if (w.nextSgPaLow + span > kSgPaLowLimit) {
            w.nextSgPaLow = kSgPaLowBase;
            w.sgPaWrapped = true;
        }
        uint64_t first = w.nextSgPaLow;
        // Moves on even if the span turns out to be taken, so the next round tries the following
        // one.
        w.nextSgPaLow += span;
        // Until the first wrap all low spans are fresh and need no lookup. After it, one may still
        // belong to an outstanding list and has to be passed over.
        if (!w.sgPaWrapped || !Overlaps(first, first + span)) {
            return first + offsetInPage;
        }
    }
}

// The controller's DMA reads and writes race with the driver's stores by design: on hardware
// the ownership bits and barriers order them. The thread sanitizer is told to look away from
// exactly these copies (the model's side); the driver's own accesses stay checked.
#if defined(__SANITIZE_THREAD__)
#define QXE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Nested in its own #if because a compiler without __has_feature could not parse the call, even
// behind a defined() test on the same line.
#define QXE_TSAN 1
#endif
#endif
#ifdef QXE_TSAN
// Provided by the thread sanitizer's runtime, so these are declared only in builds that use it.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
static void DeviceCopy(void* destination, const void* source, size_t length)
{
    // Reads and writes must both be ignored, since memcpy reads one side and writes the other.
    // Each Begin needs its End, or later accesses of this thread would go unchecked too.
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    std::memcpy(destination, source, length);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
}
#else
static void DeviceCopy(void* destination, const void* source, size_t length)
{
    std::memcpy(destination, source, length);
}
#endif

// A device the driver sent to a low-power state makes no DMA: its engines were stopped first.
// (Halt and shutdown that brought the function back to D0 may see it again; once its recovery
// time is over, so may any routine.)
void CheckDmaPowered(int index, bool write, uint64_t address)
{
    const WorldState& w = World();
    // An index that names no adapter has no power state to check. The call only reports, and the
    // transfer itself still goes ahead.
    if (index < 0 || static_cast<size_t>(index) >= w.adapters.size() || !w.adapters[index]->lowPower ||
        StopPathReaches(*w.adapters[index]) || WokenByStopPath(*w.adapters[index])) {
        return;
    }
    char text[128];
    // The power enumeration starts at 1 for D0, so 1 is taken off for the text: a stored 4 is
    // printed as D3.
    std::snprintf(text, sizeof(text), "controller DMA %s 0x%llx while the device is in D%u",
                  write ? "write to" : "read from", static_cast<unsigned long long>(address),
                  static_cast<unsigned>(w.adapters[index]->devicePower - 1));
    Fail("power", text);
}

// The device's bus-master view of host memory: only what is mapped for its adapter now.
class HostDma : public sim::DmaMemory {
public:
    explicit HostDma(int adapter) : adapter_(adapter) {}
    bool Read(uint64_t address, void* destination, size_t length) override
    {
        std::lock_guard<std::recursive_mutex> guard(WorldMutex());
        CheckDmaPowered(adapter_, false, address);
        // The whole length must lie in one window of this adapter. Otherwise the read returns
        // false and the destination is left as it was.
        const uint8_t* bytes = FindDma(address, length, adapter_);
        if (bytes == nullptr) {
            return false;
        }
        DeviceCopy(destination, bytes, length);
        return true;
    }
    bool Write(uint64_t address, const void* source, size_t length) override
    {
        std::lock_guard<std::recursive_mutex> guard(WorldMutex());
        CheckDmaPowered(adapter_, true, address);
        // Found under the lock that is held through the copy, so a free that takes the same lock
        // cannot unmap the buffer halfway.
        uint8_t* bytes = FindDma(address, length, adapter_);
        if (bytes == nullptr) {
            return false;
        }
        DeviceCopy(bytes, source, length);
        return true;
    }

private:
    int adapter_;
};

// Elements for the bytes from the start of the current MDL through the end of the data.
bool BuildElements(DmaObject* dma, PNET_BUFFER nb, std::vector<DmaRange>& ranges)
{
    // A split of 0 means the usual page size of 4096.
    ULONG split = dma->adapter->knobs.SgElementSplit == 0 ? 4096 : dma->adapter->knobs.SgElementSplit;
    // Counting starts at the front of the MDL, not at the data: offset 100 and length 1400 give
    // 1500 bytes. The driver has to skip the first CurrentMdlOffset bytes of the list itself.
    uint64_t remaining = uint64_t(nb->CurrentMdlOffset) + nb->DataLength;
    for (PMDL mdl = nb->CurrentMdl; remaining > 0; mdl = mdl->Next) {
        if (mdl == nullptr) {
            Fail("sg", "NET_BUFFER data runs past the end of its MDL chain");
            // Nothing has been mapped yet, so a failure here leaves no window to take back.
            return false;
        }
        uint8_t* bytes = MdlBytes(mdl);
        if (bytes == nullptr) {
            Fail("sg", "NET_BUFFER with an MDL the platform cannot resolve");
            return false;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(mdl->ByteCount, remaining));
        size_t done = 0;
        while (done < take) {
            auto address = reinterpret_cast<uintptr_t>(bytes + done);
            // Elements end where the host address reaches a multiple of split. With split 4096,
            // 1000 bytes starting 256 before a boundary become elements of 256 and 744.
            size_t chunk = std::min<size_t>(take - done, split - address % split);
            DmaRange range;
            range.host = bytes + done;
            range.length = chunk;
            // The DMA address keeps the host address's offset in its 4096-byte page, so page
            // crossings fall at the same places in both.
            range.pa = NextSgPa(dma->dma64, address % 4096, chunk);
            ranges.push_back(range);
            done += chunk;
        }
        remaining -= take;
    }
    return true;
}

void Deliver(DmaObject* dma, SgRecord* record, PVOID context)
{
    // Set before the call because the handler may free the list at once, and the free checks this
    // flag.
    record->delivered = true;
    auto handler = dma->description.ProcessSGListHandler;
    // Taken out of the record beforehand. Once the handler has freed the list the record is gone,
    // so nothing may read it after the call.
    PSCATTER_GATHER_LIST list = record->list;
    InvokeDriver("MiniportProcessSGList", [&] { handler(dma->deviceObject.get(), nullptr, list, context); });
}

}  // namespace

void MapDma(uint64_t pa, uint8_t* host, size_t length, int adapter)
{
    // Windows are keyed by their first address and store an exclusive end. Mapping the same
    // address again replaces the old window.
    World().dmaWindows[pa] = DmaWindow{pa + length, host, adapter};
}

// Needs the exact address the window was mapped at; for any other address nothing happens.
void UnmapDma(uint64_t pa) { World().dmaWindows.erase(pa); }

uint8_t* FindDma(uint64_t pa, size_t length, int adapter)
{
    const auto& windows = World().dmaWindows;
    // Finds the first window beyond pa; the one before it is the only candidate when windows are
    // disjoint.
    auto it = windows.upper_bound(pa);
    if (it == windows.begin()) {
        return nullptr;
    }
    --it;
    const DmaWindow& window = it->second;
    // The first test catches a sum that wraps past 64 bits. For a window from 0x1000 to 0x1800, pa
    // 0x1200 with length 0x600 just fits and 0x601 does not. A negative adapter matches any owner.
    if (pa + length < pa || pa + length > window.end || (adapter >= 0 && window.adapter != adapter)) {
        return nullptr;
    }
    return window.host + (pa - it->first);
}

std::unique_ptr<sim::DmaMemory> MakeDmaMemory(int adapter) { return std::make_unique<HostDma>(adapter); }

}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NDIS_STATUS NdisMRegisterScatterGatherDma(NDIS_HANDLE MiniportAdapterHandle, PNDIS_SG_DMA_DESCRIPTION DmaDescription,
                                          PNDIS_HANDLE NdisMiniportDmaHandle)
{
    ENTER("NdisMRegisterScatterGatherDma", Passive);
    *NdisMiniportDmaHandle = nullptr;
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    const NDIS_OBJECT_HEADER& h = DmaDescription->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, NDIS_SG_DMA_DESCRIPTION_REVISION_1,
                  NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)) {
        Fail("header", "scatter-gather DMA description: bad header");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (DmaDescription->ProcessSGListHandler == nullptr || DmaDescription->MaximumPhysicalMapping == 0) {
        Fail("sg", "scatter-gather DMA description without a list handler or a maximum mapping");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // An adapter has one registration at a time. Deregistering clears the pointer and makes a new
    // one possible.
    if (adapter->dma != nullptr) {
        Fail("sg", "scatter-gather DMA registered twice");
        return NDIS_STATUS_FAILURE;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::RegisterScatterGatherDma, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    auto dma = std::make_unique<DmaObject>();
    dma->adapter = adapter;
    dma->owner = adapter->index;
    dma->label = "scatter-gather DMA registration";
    dma->description = *DmaDescription;
    dma->dma64 = (DmaDescription->Flags & NDIS_SG_DMA_64_BIT_ADDRESS) != 0;
    dma->deviceObject = std::make_unique<DEVICE_OBJECT>();
    ULONG size = adapter->knobs.ScatterGatherListSize;
    if (size == 0) {
        // Without a knob the driver is told to reserve room for 32 elements. Longer lists still
        // work, since the allocation falls back to storage of its own.
        size = static_cast<ULONG>(offsetof(SCATTER_GATHER_LIST, Elements) + 32 * sizeof(SCATTER_GATHER_ELEMENT));
    }
    // The answer goes into the driver's structure; the copy above was made earlier and does not
    // contain it.
    DmaDescription->ScatterGatherListSize = size;
    DmaObject* raw = Track(std::move(dma));
    raw->deviceObject->Owner = raw;
    adapter->dma = raw;
    *NdisMiniportDmaHandle = raw;
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterScatterGatherDma(NDIS_HANDLE NdisMiniportDmaHandle)
{
    ENTER("NdisMDeregisterScatterGatherDma", Passive);
    auto* dma = Lookup<DmaObject>(NdisMiniportDmaHandle, Kind::Dma);
    if (dma == nullptr) {
        return;
    }
    size_t outstanding = 0;
    for (const auto& [list, record] : World().sgLists) {
        outstanding += record->dma == dma;
    }
    if (outstanding != 0) {
        // Reported, but deregistration goes on. The lists and their mappings are not removed here.
        Fail("sg", std::to_string(outstanding) + " scatter-gather list(s) outstanding at DMA deregistration");
    }
    dma->alive = false;
    if (dma->adapter->dma == dma) {
        dma->adapter->dma = nullptr;
    }
}

NDIS_STATUS NdisMAllocateNetBufferSGList(NDIS_HANDLE NdisMiniportDmaHandle, PNET_BUFFER NetBuffer, PVOID Context,
                                         ULONG Flags, PVOID ScatterGatherListBuffer, ULONG ScatterGatherListBufferSize)
{
    ENTER("NdisMAllocateNetBufferSGList", Dispatch);
    // The list handler may run inside this very call, and a driver that held a lock here could
    // deadlock when its handler takes it again.
    CheckNoLockHeld("NdisMAllocateNetBufferSGList");
    auto* dma = Lookup<DmaObject>(NdisMiniportDmaHandle, Kind::Dma);
    if (dma == nullptr || NetBuffer == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if ((Flags & NDIS_SG_LIST_WRITE_TO_DEVICE) == 0) {
        Fail("sg", "transmit scatter-gather list without NDIS_SG_LIST_WRITE_TO_DEVICE");
    }
    if (dma->adapter->knobs.SgRequested) {
        // A copy: the test may replace the hook while it runs.
        auto hook = dma->adapter->knobs.SgRequested;
        hook(NetBuffer);
    }
    // Bound after the hook has run, so a mode or status that the hook changes already applies to
    // this request.
    const host::DeviceKnobs& k = dma->adapter->knobs;
    if (k.SgMode == host::DeviceKnobs::SgDelivery::Fail) {
        return k.SgFailStatus != 0 ? k.SgFailStatus : NDIS_STATUS_RESOURCES;
    }
    auto record = std::make_unique<SgRecord>();
    record->dma = dma;
    record->nb = NetBuffer;
    if (!BuildElements(dma, NetBuffer, record->ranges)) {
        return NDIS_STATUS_FAILURE;
    }
    size_t needed = offsetof(SCATTER_GATHER_LIST, Elements) + record->ranges.size() * sizeof(SCATTER_GATHER_ELEMENT);
    PSCATTER_GATHER_LIST list;
    // The driver's buffer is used only if the whole list fits. It must then stay valid until the
    // list is freed.
    if (ScatterGatherListBuffer != nullptr && ScatterGatherListBufferSize >= needed) {
        list = static_cast<PSCATTER_GATHER_LIST>(ScatterGatherListBuffer);
    } else {
        // Rounded up to units of 8 bytes, so 52 bytes take 7. The storage sits in the record and
        // does not move when the record is handed to the map.
        record->own.assign((needed + 7) / 8, 0);
        list = reinterpret_cast<PSCATTER_GATHER_LIST>(record->own.data());
    }
    list->NumberOfElements = static_cast<ULONG>(record->ranges.size());
    list->Reserved = 0;
    for (size_t i = 0; i < record->ranges.size(); ++i) {
        list->Elements[i].Address.QuadPart = static_cast<LONGLONG>(record->ranges[i].pa);
        list->Elements[i].Length = static_cast<ULONG>(record->ranges[i].length);
        list->Elements[i].Reserved = 0;
    }
    record->list = list;
    for (const DmaRange& range : record->ranges) {
        // Mapped before delivery, because the handler may give these addresses to the controller
        // straight away.
        MapDma(range.pa, range.host, range.length, dma->adapter->index);
    }
    SgRecord* raw = record.get();
    // Recorded before delivery too, so that a free from inside the handler finds the list. The raw
    // pointer was taken first because the move empties the owner.
    World().sgLists[list] = std::move(record);
    if (k.SgMode == host::DeviceKnobs::SgDelivery::Deferred) {
        // The remainder keeps the number in range: processor 5 of 4 becomes 1.
        unsigned cpu = k.SgDeferredProcessor % World().cpus.size();
        Dpc dpc{"MiniportProcessSGList", [dma, raw, Context] { Deliver(dma, raw, Context); }, nullptr};
        if (k.SgDeferredDelayUs == 0) {
            QueueDpc(cpu, std::move(dpc));
        } else {
            // With a delay the DPC is not queued until the world clock reaches that time; the
            // driver already has its success status by then.
            World().worldActions.emplace(World().clock + k.SgDeferredDelayUs,
                                         [cpu, dpc] { QueueDpc(cpu, dpc); });
        }
    } else {
        // The handler runs before this function returns and may already have freed the list, so
        // raw is not touched afterwards.
        Deliver(dma, raw, Context);
    }
    return NDIS_STATUS_SUCCESS;
}

void NdisMFreeNetBufferSGList(NDIS_HANDLE NdisMiniportDmaHandle, PSCATTER_GATHER_LIST pSGL, PNET_BUFFER NetBuffer)
{
    ENTER("NdisMFreeNetBufferSGList", Dispatch);
    CheckNoLockHeld("NdisMFreeNetBufferSGList");
    auto* dma = Lookup<DmaObject>(NdisMiniportDmaHandle, Kind::Dma);
    if (dma == nullptr) {
        return;
    }
    if (dma->adapter != nullptr && dma->adapter->knobs.SgFreed) {
        // Called before the list is checked, so the hook also sees frees that are then refused.
        dma->adapter->knobs.SgFreed(NetBuffer);
    }
    auto it = World().sgLists.find(pSGL);
    if (it == World().sgLists.end()) {
        Fail("sg", "NdisMFreeNetBufferSGList of a list that is not outstanding (freed twice?)");
        return;
    }
    // A mismatch leaves the list outstanding and its windows mapped; a later free with the right
    // pair can still succeed.
    if (it->second->dma != dma || it->second->nb != NetBuffer) {
        Fail("sg", "scatter-gather list freed with another NET_BUFFER or DMA handle than it was built for");
        return;
    }
    if (!it->second->delivered) {
        Fail("sg", "scatter-gather list freed before it was delivered to the driver");
    }
    // From here on the controller can no longer reach the buffer.
    for (const DmaRange& range : it->second->ranges) {
        // Every element has its own window, keyed by the same address that was put in the list.
        UnmapDma(range.pa);
    }
    // Destroys the record. If the list was kept in the record's own storage, pSGL is invalid from
    // here on.
    World().sgLists.erase(it);
}

}  // extern "C"

namespace qxe::host {

uint8_t* Host::DmaTranslate(uint64_t pa, size_t length)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    // Passing -1 accepts a window of any adapter. The range still has to fit in one window, so two
    // neighbouring elements cannot be translated together.
    if (uint8_t* bytes = FindDma(pa, length, -1)) {
        return bytes;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "controller DMA to 0x%llx+%zu: not live shared memory or a live element",
                  static_cast<unsigned long long>(pa), length);
    Fail("dma", text);
    return nullptr;
}

}  // namespace qxe::host
