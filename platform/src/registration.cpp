// Driver loading and registration: the deliverable or the linked entry point, driver entry,
// the miniport characteristics, optional handlers, the resource-requirements filter and
// unload with its leak checks.
#include "world.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qxe::host {

const std::array<const char*, kHandlerSlots> kHandlerSlotNames = {
    "SetOptionsHandler",          "InitializeHandlerEx",       "HaltHandlerEx",
    "UnloadHandler",              "PauseHandler",              "RestartHandler",
    "OidRequestHandler",          "SendNetBufferListsHandler", "ReturnNetBufferListsHandler",
    "CancelSendHandler",          "CheckForHangHandlerEx",     "ResetHandlerEx",
    "DevicePnPEventNotifyHandler", "ShutdownHandlerEx",        "CancelOidRequestHandler",
    "DirectOidRequestHandler",    "CancelDirectOidRequestHandler",
};

}  // namespace qxe::host

namespace qxe::platform {
namespace {

std::array<void*, host::kHandlerSlots> SlotsOf(const NDIS_MINIPORT_DRIVER_CHARACTERISTICS& c)
{
    return {reinterpret_cast<void*>(c.SetOptionsHandler),
            reinterpret_cast<void*>(c.InitializeHandlerEx),
            reinterpret_cast<void*>(c.HaltHandlerEx),
            reinterpret_cast<void*>(c.UnloadHandler),
            reinterpret_cast<void*>(c.PauseHandler),
            reinterpret_cast<void*>(c.RestartHandler),
            reinterpret_cast<void*>(c.OidRequestHandler),
            reinterpret_cast<void*>(c.SendNetBufferListsHandler),
            reinterpret_cast<void*>(c.ReturnNetBufferListsHandler),
            reinterpret_cast<void*>(c.CancelSendHandler),
            reinterpret_cast<void*>(c.CheckForHangHandlerEx),
            reinterpret_cast<void*>(c.ResetHandlerEx),
            reinterpret_cast<void*>(c.DevicePnPEventNotifyHandler),
            reinterpret_cast<void*>(c.ShutdownHandlerEx),
            reinterpret_cast<void*>(c.CancelOidRequestHandler),
            reinterpret_cast<void*>(c.DirectOidRequestHandler),
            reinterpret_cast<void*>(c.CancelDirectOidRequestHandler)};
}

// Reads the named sections of an ELF file of either class.
template <class Ehdr, class Shdr>
bool ReadSections(const std::vector<char>& file, std::map<std::string, std::string>& out)
{
    if (file.size() < sizeof(Ehdr)) {
        return false;
    }
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof(eh));
    if (eh.e_shoff == 0 || eh.e_shstrndx >= eh.e_shnum ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Shdr) > file.size()) {
        return false;
    }
    auto section = [&](unsigned i) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof(sh));
        return sh;
    };
    Shdr names = section(eh.e_shstrndx);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh = section(i);
        if (sh.sh_name >= names.sh_size || sh.sh_type == SHT_NOBITS ||
            uint64_t(sh.sh_offset) + sh.sh_size > file.size()) {
            continue;
        }
        std::string name(file.data() + names.sh_offset + sh.sh_name);
        if (name == ".qxe_version" || name == ".qxe_msgtab") {
            std::string text(file.data() + sh.sh_offset, sh.sh_size);
            out[name] = text.substr(0, text.find('\0'));
        } else if (name == QXE_LOCK_ORDER_SECTION) {
            out[name] = std::string(file.data() + sh.sh_offset, sh.sh_size);  // binary record
        }
    }
    return true;
}

void ReadImageSections(const std::string& path, host::DriverImage& image, std::string& lockOrder);

// Version data, message table and lock order of a driver image; the lock order, when the image
// has a well-formed one, becomes the verifier's table.
void ReadImageInfo(const std::string& path, host::DriverImage& image)
{
    // Reading a large image costs time; the running program's own image never changes.
    struct Cached {
        std::string Version, MessageText, LockOrder;
    };
    static std::map<std::string, Cached> cache;
    bool cacheable = path == "/proc/self/exe";
    std::string lockOrder;
    if (cacheable && cache.count(path) != 0) {
        image.Version = cache[path].Version;
        image.MessageText = cache[path].MessageText;
        lockOrder = cache[path].LockOrder;
    } else {
        ReadImageSections(path, image, lockOrder);
        if (cacheable) {
            cache[path] = {image.Version, image.MessageText, lockOrder};
        }
    }
    // An address-sanitized image pads its globals, so the section may run past the record;
    // the record's own size field says where it ends.
    QXE_LOCK_ORDER order;
    if (lockOrder.size() >= sizeof(order)) {
        std::memcpy(&order, lockOrder.data(), sizeof(order));
        if (order.Size == sizeof(order)) {
            image.LockOrder = ApplyLockOrder(order);
        }
    }
    size_t space = image.MessageText.find(' ');
    if (space != std::string::npos) {
        image.MessageId = static_cast<uint32_t>(std::strtoul(image.MessageText.substr(0, space).c_str(), nullptr, 0));
        image.MessageText = image.MessageText.substr(space + 1);
    } else {
        image.MessageText.clear();
    }
}

// Version text, the raw message-table entry ("<id> <text>") and the raw lock-order record of a
// driver file.
void ReadImageSections(const std::string& path, host::DriverImage& image, std::string& lockOrder)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> sections;
    if (file.size() > EI_CLASS && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0) {
        if (file[EI_CLASS] == ELFCLASS64) {
            ReadSections<Elf64_Ehdr, Elf64_Shdr>(file, sections);
        } else {
            ReadSections<Elf32_Ehdr, Elf32_Shdr>(file, sections);
        }
    }
    image.Version = sections[".qxe_version"];
    image.MessageText = sections[".qxe_msgtab"];
    lockOrder = sections[QXE_LOCK_ORDER_SECTION];
}

UNICODE_STRING CountedString(std::u16string& storage)
{
    UNICODE_STRING s;
    s.Length = static_cast<USHORT>(storage.size() * sizeof(WCHAR));
    s.MaximumLength = static_cast<USHORT>(s.Length + sizeof(WCHAR));
    s.Buffer = storage.data();
    return s;
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NDIS_STATUS NdisMRegisterMiniportDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                        NDIS_HANDLE MiniportDriverContext,
                                        PNDIS_MINIPORT_DRIVER_CHARACTERISTICS MiniportDriverCharacteristics,
                                        PNDIS_HANDLE NdisMiniportDriverHandle)
{
    ENTER("NdisMRegisterMiniportDriver", Passive);
    WorldState& w = World();
    *NdisMiniportDriverHandle = nullptr;
    if (DriverObject == nullptr || DriverObject != w.driverObject.get()) {
        Fail("handle", "NdisMRegisterMiniportDriver: not the driver object given to DriverEntry");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (RegistryPath == nullptr || RegistryPath->Buffer == nullptr) {
        Fail("registration", "NdisMRegisterMiniportDriver without the registry path");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (w.driverHandle != nullptr && w.driverHandle->alive) {
        Fail("registration", "miniport driver registered twice");
        return NDIS_STATUS_FAILURE;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::RegisterMiniport, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* c = MiniportDriverCharacteristics;
    if (c == nullptr || c->Header.Type != NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS) {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    size_t revisionSize = 0;
    if (c->Header.Revision == NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1) {
        revisionSize = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    } else if (c->Header.Revision == NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2) {
        revisionSize = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    } else {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    if (c->Header.Size < revisionSize) {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    if (c->MajorNdisVersion != 6 || c->MinorNdisVersion > 40) {
        return NDIS_STATUS_BAD_VERSION;
    }
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS copy{};
    std::memcpy(&copy, c, revisionSize);
    bool mandatory = copy.InitializeHandlerEx && copy.HaltHandlerEx && copy.UnloadHandler && copy.PauseHandler &&
                     copy.RestartHandler && copy.OidRequestHandler && copy.SendNetBufferListsHandler &&
                     copy.ReturnNetBufferListsHandler && copy.CancelSendHandler &&
                     copy.DevicePnPEventNotifyHandler && copy.ShutdownHandlerEx && copy.CancelOidRequestHandler;
    bool directPair = (copy.DirectOidRequestHandler == nullptr) == (copy.CancelDirectOidRequestHandler == nullptr);
    if (!mandatory || !directPair) {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }

    host::RecordedCharacteristics& recorded = w.characteristics;
    recorded.Registered = true;
    recorded.Copy = copy;
    recorded.Slots = SlotsOf(copy);
    recorded.HandlerCount = 0;
    for (void* slot : recorded.Slots) {
        recorded.HandlerCount += slot != nullptr;
    }
    auto handle = std::make_unique<Object>(Kind::Driver);
    handle->label = "miniport driver";
    w.driverHandle = Track(std::move(handle));
    w.deregistered = false;
    w.pnp.reset();
    w.ss.reset();

    if (copy.SetOptionsHandler != nullptr) {
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        w.inSetOptions = true;
        InvokeDriver("MiniportSetOptions",
                     [&] { status = copy.SetOptionsHandler(w.driverHandle, MiniportDriverContext); });
        w.inSetOptions = false;
        if (status != NDIS_STATUS_SUCCESS) {
            w.driverHandle->alive = false;
            recorded.Registered = false;
            return status;
        }
    }
    *NdisMiniportDriverHandle = w.driverHandle;
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterMiniportDriver(NDIS_HANDLE NdisMiniportDriverHandle)
{
    ENTER("NdisMDeregisterMiniportDriver", Passive);
    WorldState& w = World();
    Object* handle = LookupObject(NdisMiniportDriverHandle, Kind::Driver);
    if (handle == nullptr) {
        return;
    }
    for (Adapter* adapter : w.adapters) {
        if (adapter->initialized) {
            Fail("registration", "miniport driver deregistered while adapter " + std::to_string(adapter->index) +
                                     " is not halted");
        }
    }
    handle->alive = false;
    w.deregistered = true;
}

NDIS_STATUS NdisSetOptionalHandlers(NDIS_HANDLE NdisHandle, PNDIS_DRIVER_OPTIONAL_HANDLERS OptionalHandlers)
{
    ENTER("NdisSetOptionalHandlers", Passive);
    WorldState& w = World();
    if (LookupObject(NdisHandle, Kind::Driver) == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (!w.inSetOptions) {
        Fail("registration", "NdisSetOptionalHandlers outside the set-options handler");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (OptionalHandlers == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    const NDIS_OBJECT_HEADER& h = OptionalHandlers->Header;
    if (HeaderOk(h, NDIS_OBJECT_TYPE_MINIPORT_PNP_CHARACTERISTICS, NDIS_MINIPORT_PNP_CHARACTERISTICS_REVISION_1,
                 NDIS_SIZEOF_MINIPORT_PNP_CHARACTERISTICS_REVISION_1)) {
        w.pnp = *reinterpret_cast<PNDIS_MINIPORT_PNP_CHARACTERISTICS>(OptionalHandlers);
        return NDIS_STATUS_SUCCESS;
    }
    if (HeaderOk(h, NDIS_OBJECT_TYPE_MINIPORT_SS_CHARACTERISTICS, NDIS_MINIPORT_SS_CHARACTERISTICS_REVISION_1,
                 NDIS_SIZEOF_MINIPORT_SS_CHARACTERISTICS_REVISION_1)) {
        auto* ss = reinterpret_cast<PNDIS_MINIPORT_SS_CHARACTERISTICS>(OptionalHandlers);
        if (ss->IdleNotificationHandler == nullptr || ss->CancelIdleNotificationHandler == nullptr) {
            return NDIS_STATUS_INVALID_PARAMETER;
        }
        w.ss = *ss;
        return NDIS_STATUS_SUCCESS;
    }
    return NDIS_STATUS_INVALID_PARAMETER;
}

}  // extern "C"

namespace qxe::host {

void Host::LoadLinkedDriver(PDRIVER_INITIALIZE entry)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    w.entry = entry;
    w.image = DriverImage{};
    w.image.Loaded = entry != nullptr;
    w.image.Linked = true;
    w.image.Path = "/proc/self/exe";
    ReadImageInfo(w.image.Path, w.image);
}

bool Host::LoadDeliverable(const std::string& path, std::string* error)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    if (w.dlHandle != nullptr) {
        if (error != nullptr) {
            *error = "a deliverable is already loaded; Reset() first";
        }
        return false;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = dlerror();
        }
        return false;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(handle, "DriverEntry"));
    if (entry == nullptr) {
        if (error != nullptr) {
            *error = path + " exports no DriverEntry";
        }
        dlclose(handle);
        return false;
    }
    w.dlHandle = handle;
    w.entry = entry;
    w.image = DriverImage{};
    w.image.Loaded = true;
    w.image.Path = path;
    ReadImageInfo(path, w.image);
    return true;
}

const DriverImage& Host::Driver() const { return World().image; }

PDRIVER_OBJECT Host::DriverObject()
{
    WorldState& w = World();
    if (!w.driverObject) {
        w.driverObject = std::make_unique<DRIVER_OBJECT>();
    }
    return w.driverObject.get();
}

NTSTATUS Host::CallDriverEntry() { return CallDriverEntry(World().config.ServiceKeyPath); }

NTSTATUS Host::CallDriverEntry(std::u16string_view registryPath)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    if (w.entry == nullptr) {
        Fail("registration", "CallDriverEntry with no driver loaded");
        return STATUS_UNSUCCESSFUL;
    }
    w.registryPath = std::u16string(registryPath);
    static UNICODE_STRING path;  // the system keeps the path alive for the driver's life
    path = CountedString(w.registryPath);
    PDRIVER_OBJECT object = DriverObject();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    unsigned self = CurrentCpu();
    CurrentCpu() = g_threaded ? self : 0;
    InvokeDriver("DriverEntry", [&] { status = w.entry(object, &path); });
    CurrentCpu() = self;
    RunReady();
    return status;
}

NDIS_HANDLE Host::DriverHandle() const
{
    Object* handle = World().driverHandle;
    return handle != nullptr && handle->alive ? handle : nullptr;
}

const RecordedCharacteristics& Host::Characteristics() const { return World().characteristics; }
std::optional<NDIS_MINIPORT_PNP_CHARACTERISTICS> Host::PnpCharacteristics() const { return World().pnp; }
std::optional<NDIS_MINIPORT_SS_CHARACTERISTICS> Host::SsCharacteristics() const { return World().ss; }

FilterResult Host::CallFilterResourceRequirements(RequirementsList* list)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    FilterResult result;
    if (!w.pnp || w.pnp->MiniportFilterResourceRequirementsHandler == nullptr) {
        Fail("registration", "no resource-requirements filter is registered");
        return result;
    }
    IRP irp{};
    IO_STACK_LOCATION stack{};
    irp.CurrentStackLocation = &stack;
    stack.MajorFunction = IRP_MJ_PNP;
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp.IoStatus.Information = reinterpret_cast<ULONG_PTR>(list != nullptr ? list->Get() : nullptr);
    NDIS_HANDLE context = w.adapters.empty() ? static_cast<NDIS_HANDLE>(w.driverHandle) : w.adapters[0];
    auto handler = w.pnp->MiniportFilterResourceRequirementsHandler;
    unsigned self = CurrentCpu();
    CurrentCpu() = g_threaded ? self : 0;
    InvokeDriver("MiniportFilterResourceRequirements", [&] { result.Status = handler(context, &irp); });
    CurrentCpu() = self;
    result.IrpStatus = irp.IoStatus.Status;
    result.IrpInformation = irp.IoStatus.Information;
    return result;
}

void Host::Unload()
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    if (!w.characteristics.Registered) {
        Fail("registration", "Unload with no registered miniport driver");
        return;
    }
    if (size_t open = OpenToolHandles()) {
        // The system keeps a driver loaded while a handle to one of its device objects is open;
        // the handle's close would call into a driver that is gone.
        Fail("host", "driver unloaded while a tool holds " + std::to_string(open) +
                         " handle(s) to its control devices; the system unloads it after the last close");
    }
    auto unload = w.characteristics.Copy.UnloadHandler;
    unsigned self = CurrentCpu();
    CurrentCpu() = g_threaded ? self : 0;
    InvokeDriver("MiniportDriverUnload", [&] { unload(DriverObject()); });
    CurrentCpu() = self;
    RunReady();
    w.characteristics.Registered = false;
    const char* previous = CurrentCall();
    CurrentCall() = "unload";
    if (!w.deregistered) {
        Fail("registration", "driver unloaded without NdisMDeregisterMiniportDriver");
    }
    for (const std::string& line : Leaks(-1)) {
        Fail("leak", "at unload: " + line);
    }
    if (w.traceProviders > 0) {
        Fail("leak", "at unload: software-trace provider not cleaned up");
    }
    CurrentCall() = previous;
}

// ---- requirements lists -----------------------------------------------------------------------

RequirementsBuilder& RequirementsBuilder::NewList()
{
    lists_.emplace_back();
    return *this;
}

RequirementsBuilder& RequirementsBuilder::Descriptor(const IO_RESOURCE_DESCRIPTOR& descriptor)
{
    if (lists_.empty()) {
        NewList();
    }
    lists_.back().push_back(descriptor);
    return *this;
}

RequirementsBuilder& RequirementsBuilder::Interrupt(bool message, IRQ_DEVICE_POLICY policy, KAFFINITY targeted,
                                                    USHORT extraFlags)
{
    IO_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeInterrupt;
    d.ShareDisposition = message ? CmResourceShareDeviceExclusive : CmResourceShareShared;
    d.Flags = static_cast<USHORT>((message ? CM_RESOURCE_INTERRUPT_MESSAGE | CM_RESOURCE_INTERRUPT_LATCHED
                                           : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE) |
                                  extraFlags);
    d.u.Interrupt.MinimumVector = message ? 0xFFFFFFFE : 11;
    d.u.Interrupt.MaximumVector = message ? 0xFFFFFFFE : 11;
    d.u.Interrupt.AffinityPolicy = policy;
    d.u.Interrupt.TargetedProcessors = targeted;
    return Descriptor(d);
}

// A port or memory range: the two share their layout.
static IO_RESOURCE_DESCRIPTOR RangeDescriptor(UCHAR type, uint64_t minimum, ULONG length)
{
    IO_RESOURCE_DESCRIPTOR d{};
    d.Type = type;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    d.u.Memory.Length = length;
    d.u.Memory.Alignment = length;
    d.u.Memory.MinimumAddress.QuadPart = static_cast<LONGLONG>(minimum);
    d.u.Memory.MaximumAddress.QuadPart = static_cast<LONGLONG>(minimum + length - 1);
    return d;
}

RequirementsBuilder& RequirementsBuilder::Memory(uint64_t minimum, ULONG length)
{
    return Descriptor(RangeDescriptor(CmResourceTypeMemory, minimum, length));
}

RequirementsBuilder& RequirementsBuilder::Port(uint64_t minimum, ULONG length)
{
    return Descriptor(RangeDescriptor(CmResourceTypePort, minimum, length));
}

RequirementsList RequirementsBuilder::Build() const
{
    size_t bytes = offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List);
    for (const auto& list : lists_) {
        bytes += offsetof(IO_RESOURCE_LIST, Descriptors) + list.size() * sizeof(IO_RESOURCE_DESCRIPTOR);
    }
    RequirementsList result;
    result.storage_.assign((bytes + 7) / 8, 0);
    result.bytes_ = bytes;
    auto* header = reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(result.storage_.data());
    header->ListSize = static_cast<ULONG>(bytes);
    header->InterfaceType = PCIBus;
    header->AlternativeLists = static_cast<ULONG>(lists_.size());
    auto* cursor = reinterpret_cast<uint8_t*>(header) + offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List);
    for (const auto& list : lists_) {
        auto* l = reinterpret_cast<PIO_RESOURCE_LIST>(cursor);
        l->Version = 1;
        l->Revision = 1;
        l->Count = static_cast<ULONG>(list.size());
        std::memcpy(cursor + offsetof(IO_RESOURCE_LIST, Descriptors), list.data(),
                    list.size() * sizeof(IO_RESOURCE_DESCRIPTOR));
        cursor += offsetof(IO_RESOURCE_LIST, Descriptors) + list.size() * sizeof(IO_RESOURCE_DESCRIPTOR);
    }
    return result;
}

PIO_RESOURCE_REQUIREMENTS_LIST RequirementsList::Get()
{
    return reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(storage_.data());
}

PIO_RESOURCE_LIST RequirementsList::ListAt(unsigned list) const
{
    auto* header = reinterpret_cast<const IO_RESOURCE_REQUIREMENTS_LIST*>(storage_.data());
    auto* cursor = reinterpret_cast<const uint8_t*>(header) + offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List);
    for (unsigned i = 0; i < list; ++i) {
        auto* l = reinterpret_cast<const IO_RESOURCE_LIST*>(cursor);
        cursor += offsetof(IO_RESOURCE_LIST, Descriptors) + l->Count * sizeof(IO_RESOURCE_DESCRIPTOR);
    }
    return reinterpret_cast<PIO_RESOURCE_LIST>(const_cast<uint8_t*>(cursor));
}

unsigned RequirementsList::ListCount() const
{
    return reinterpret_cast<const IO_RESOURCE_REQUIREMENTS_LIST*>(storage_.data())->AlternativeLists;
}

unsigned RequirementsList::DescriptorCount(unsigned list) const { return ListAt(list)->Count; }

IO_RESOURCE_DESCRIPTOR& RequirementsList::Descriptor(unsigned list, unsigned index)
{
    auto* base = reinterpret_cast<uint8_t*>(ListAt(list)) + offsetof(IO_RESOURCE_LIST, Descriptors);
    return reinterpret_cast<IO_RESOURCE_DESCRIPTOR*>(base)[index];
}

}  // namespace qxe::host
