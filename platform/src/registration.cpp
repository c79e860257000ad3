// Driver loading and registration: the deliverable or the linked entry point, driver entry,
// the miniport characteristics, optional handlers, the resource-requirements filter and
// unload with its leak checks.
#include "world.h"

#include "elf_file.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace qxe::host {

// Carries a miniport driver through its life in the simulated system, with the shared world state
// as the link between steps. A load stores the entry point and the image data; calling the entry
// hands the driver an object and a registry path, which it must pass back when it registers.
// Registration keeps a copy of the handlers and opens a short window in which optional handlers
// may be set. The filter call and the unload then work from those stored copies, and unload
// expects the driver to have deregistered by the time its handler and queued work are done. The
// requirements builder produces the lists given to the filter.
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

// The order must match kHandlerSlotNames index for index, since a slot carries no name of its own:
// index 6, for example, is OidRequestHandler in both. A handler added to one table has to go into
// the other at the same place.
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

// The whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::vector<char>* file)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    file->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file counts as read: the result is true with an empty vector.
    return !in.bad();
}

// The driver image's version text, message table and lock-order record, from its file's bytes.
struct ImageSections {
    std::string Version, MessageText, LockOrder;
};

ImageSections ReadImageSections(const std::vector<char>& file)
{
    // Indexing the map yields an empty string for a section the file does not have, and the code
    // that uses the result takes an empty string to mean that the section is absent.
    std::map<std::string, std::string> sections = ElfSections(file);
    return {sections[".qxe_version"], sections[".qxe_msgtab"], sections[QXE_LOCK_ORDER_SECTION]};
}

// Why a lock-order record is not one this platform reads ("" when it is). An address-sanitized
// image pads its globals, so the section may run past the record; the record's own size field
// says where it ends.
std::string LockOrderFault(const std::string& record)
{
    if (record.empty()) {
        return "no lock order (section " QXE_LOCK_ORDER_SECTION ")";
    }
    QXE_LOCK_ORDER order;
    // Only a record that is too short is refused here. A longer one passes, because padding may
    // follow the record, and the Size field is compared after the copy.
    if (record.size() < sizeof(order)) {
        return "a lock order of " + std::to_string(record.size()) + " bytes, not " + std::to_string(sizeof(order));
    }
    // Copied instead of cast, because the bytes of a string promise no alignment for the
    // structure.
    std::memcpy(&order, record.data(), sizeof(order));
    // The counts are bounded here, before ApplyLockOrder receives the record. A count equal to its
    // maximum is still accepted.
    if (order.Magic != QXE_LOCK_ORDER_MAGIC || order.Size != sizeof(order) || order.LockCount > QXE_LOCK_ORDER_MAX_LOCKS ||
        order.PairCount > QXE_LOCK_ORDER_MAX_PAIRS) {
        return "a lock order this platform cannot read (its magic, size or counts are wrong)";
    }
    return "";
}

// Puts the sections into the image; the lock order, when well formed, becomes the verifier's
// table.
void ApplyImageSections(const ImageSections& sections, host::DriverImage& image)
{
    image.Version = sections.Version;
    image.MessageText = sections.MessageText;
    // A missing or malformed record leaves image.LockOrder as it was, so the loaders assign a
    // fresh DriverImage before they call this. LoadDeliverable has already refused an ELF file
    // with such a record; a linked driver simply goes on without the table.
    if (LockOrderFault(sections.LockOrder).empty()) {
        QXE_LOCK_ORDER order;
        std::memcpy(&order, sections.LockOrder.data(), sizeof(order));
        image.LockOrder = ApplyLockOrder(order);
    }
    // The section holds a number, one space and the text. "0x10 link up" gives MessageId 16 and
    // the text "link up"; base 0 lets strtoul take hexadecimal, octal or decimal. The number is
    // taken first, because the next statement overwrites the string it is read from.
    size_t space = image.MessageText.find(' ');
    if (space != std::string::npos) {
        image.MessageId = static_cast<uint32_t>(std::strtoul(image.MessageText.substr(0, space).c_str(), nullptr, 0));
        image.MessageText = image.MessageText.substr(space + 1);
    } else {
        // Without a space there is no number to pair with the text, so the text is dropped and
        // MessageId keeps its earlier value.
        image.MessageText.clear();
    }
}

// Version data, message table and lock order of the running program (a linked driver). Reading
// a large image costs time; the running program's own image never changes.
void ReadLinkedImageInfo(host::DriverImage& image)
{
    // Filled on the first call and kept for the life of the process. A failed read is kept too, as
    // empty sections, so it is not tried again. The caller must set image.Path beforehand.
    static std::optional<ImageSections> cached;
    if (!cached) {
        std::vector<char> file;
        cached = ReadFile(image.Path, &file) ? ReadImageSections(file) : ImageSections{};
    }
    ApplyImageSections(*cached, image);
}

// Lengths are in bytes: three characters give Length 6 and MaximumLength 8, the latter counting
// the terminator. The result points into storage, which must outlive it and stay unmodified. Both
// fields are 16 bits wide, so storage may hold at most 32766 characters.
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

// Checks the arguments, records a private copy of the characteristics, creates the driver handle
// and runs the set-options handler last. Misuse of the call is reported through Fail as well as by
// status; unacceptable characteristics only return a status, as they would to a driver probing for
// support. The caller's handle stays null on every path but success.
NDIS_STATUS NdisMRegisterMiniportDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                        NDIS_HANDLE MiniportDriverContext,
                                        PNDIS_MINIPORT_DRIVER_CHARACTERISTICS MiniportDriverCharacteristics,
                                        PNDIS_HANDLE NdisMiniportDriverHandle)
{
    ENTER("NdisMRegisterMiniportDriver", Passive);
    WorldState& w = World();
    *NdisMiniportDriverHandle = nullptr;
    // The pointer must be the very object that DriverObject() created and CallDriverEntry passed
    // in; a copy of it is refused.
    if (DriverObject == nullptr || DriverObject != w.driverObject.get()) {
        Fail("handle", "NdisMRegisterMiniportDriver: not the driver object given to DriverEntry");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (RegistryPath == nullptr || RegistryPath->Buffer == nullptr) {
        Fail("registration", "NdisMRegisterMiniportDriver without the registry path");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // Only a live registration blocks a new one. After a deregistration or a failed set-options
    // handler the handle is still stored but no longer alive, so the driver may register again.
    if (w.driverHandle != nullptr && w.driverHandle->alive) {
        Fail("registration", "miniport driver registered twice");
        return NDIS_STATUS_FAILURE;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::RegisterMiniport, &injected)) {
        // A zero here means that the injected fault named no status of its own, so the usual
        // out-of-resources status is returned.
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    const NDIS_MINIPORT_DRIVER_CHARACTERISTICS* c = MiniportDriverCharacteristics;
    if (c == nullptr || c->Header.Type != NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS) {
        return NDIS_STATUS_BAD_CHARACTERISTICS;
    }
    // The size belonging to the declared revision decides how much is read. Header.Size may be
    // larger, but the bytes beyond that revision are ignored.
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
    // Accepts NDIS 6.0 up to and including 6.40.
    if (c->MajorNdisVersion != 6 || c->MinorNdisVersion > 40) {
        return NDIS_STATUS_BAD_VERSION;
    }
    // Zeroed first, so that fields beyond a revision 1 structure read as null handlers instead of
    // whatever follows the caller's structure in memory.
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS copy{};
    std::memcpy(&copy, c, revisionSize);
    // The set-options, check-for-hang and reset handlers are left out because a driver may omit
    // them; the direct OID pair has its own rule below.
    bool mandatory = copy.InitializeHandlerEx && copy.HaltHandlerEx && copy.UnloadHandler && copy.PauseHandler &&
                     copy.RestartHandler && copy.OidRequestHandler && copy.SendNetBufferListsHandler &&
                     copy.ReturnNetBufferListsHandler && copy.CancelSendHandler &&
                     copy.DevicePnPEventNotifyHandler && copy.ShutdownHandlerEx && copy.CancelOidRequestHandler;
    // True when both direct OID handlers are present or both are absent. One without the other
    // makes the registration fail.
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
        // The comparison adds 1 for each slot in use, so a driver with nothing but the mandatory
        // handlers counts 12.
        recorded.HandlerCount += slot != nullptr;
    }
    auto handle = std::make_unique<Object>(Kind::Driver);
    handle->label = "miniport driver";
    w.driverHandle = Track(std::move(handle));
    // Starts the new registration clean: Unload must see a deregistration made after this point,
    // and optional handlers of an earlier registration must not survive. This has to come before
    // the set-options handler, which fills pnp and ss again.
    w.deregistered = false;
    w.pnp.reset();
    w.ss.reset();

    if (copy.SetOptionsHandler != nullptr) {
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        // NdisSetOptionalHandlers accepts calls only while this flag is set. The handle is already
        // tracked by now, because the driver passes it to that call from inside the handler.
        w.inSetOptions = true;
        InvokeDriver("MiniportSetOptions",
                     [&] { status = copy.SetOptionsHandler(w.driverHandle, MiniportDriverContext); });
        w.inSetOptions = false;
        if (status != NDIS_STATUS_SUCCESS) {
            // Undoes the registration: the dead handle permits another attempt, and the cleared
            // flag makes Unload report that no driver is registered. The copied handlers remain in
            // the record.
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
    // Each adapter still initialized gives its own fault, yet the deregistration goes ahead.
    for (Adapter* adapter : w.adapters) {
        if (adapter->initialized) {
            Fail("registration", "miniport driver deregistered while adapter " + std::to_string(adapter->index) +
                                     " is not halted");
        }
    }
    // The object stays in w.driverHandle and is only marked dead, so DriverHandle() returns null
    // from here on. The Registered flag stays set until Unload has run, which still needs the
    // recorded unload handler.
    handle->alive = false;
    w.deregistered = true;
}

// The object type in the header decides which structure the caller passed. A header that fits
// neither known kind, including a known type with an unsuitable revision or size, ends in the
// invalid-parameter status at the bottom.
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
        // Stored by value, so the driver's structure need not outlive the call. Null handlers are
        // accepted here; CallFilterResourceRequirements checks for the one it needs.
        w.pnp = *reinterpret_cast<PNDIS_MINIPORT_PNP_CHARACTERISTICS>(OptionalHandlers);
        return NDIS_STATUS_SUCCESS;
    }
    if (HeaderOk(h, NDIS_OBJECT_TYPE_MINIPORT_SS_CHARACTERISTICS, NDIS_MINIPORT_SS_CHARACTERISTICS_REVISION_1,
                 NDIS_SIZEOF_MINIPORT_SS_CHARACTERISTICS_REVISION_1)) {
        auto* ss = reinterpret_cast<PNDIS_MINIPORT_SS_CHARACTERISTICS>(OptionalHandlers);
        // Idle notification and its cancellation work as a pair, so neither is accepted without
        // the other, and w.ss is left unchanged on refusal.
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

// A null entry is allowed and leaves the image marked as not loaded; CallDriverEntry then reports
// a fault. The path must be set before the image data is read, because ReadLinkedImageInfo opens
// the file through it.
void Host::LoadLinkedDriver(PDRIVER_INITIALIZE entry)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    w.entry = entry;
    w.image = DriverImage{};
    w.image.Loaded = entry != nullptr;
    w.image.Linked = true;
    w.image.Path = "/proc/self/exe";
    ReadLinkedImageInfo(w.image);
}

// Everything that can fail comes before the first assignment to the world, so a refused file
// leaves the earlier entry point and image in place. The reason goes to error when the caller
// supplied one.
bool Host::LoadDeliverable(const std::string& path, std::string* error)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    auto refuse = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (w.dlHandle != nullptr) {
        return refuse("a deliverable is already loaded; Reset() first");
    }
    // The file is checked before the loader maps it: a segment past the end of a cut file kills
    // the process in the loader, and a file without its version data or lock order would run with
    // the verifier's lock-order check silently reduced to cycles. A file that cannot be read, or
    // is no ELF file, is left to the loader, whose message says why.
    std::vector<char> file;
    ImageSections sections;
    if (ReadFile(path, &file) && IsElf(file)) {
        if (const std::string fault = ElfLayoutFault(file); !fault.empty()) {
            return refuse(fault);
        }
        sections = ReadImageSections(file);
        // Both checks run before the refusal, so a file that lacks version data and lock order is
        // told about both in one message, joined by "and".
        std::string missing = sections.Version.empty() ? "no version data (section .qxe_version)" : "";
        if (const std::string fault = LockOrderFault(sections.LockOrder); !fault.empty()) {
            missing += (missing.empty() ? "" : " and ") + fault;
        }
        if (!missing.empty()) {
            return refuse("it carries " + missing + ": not a driver file this tree builds, or one damaged");
        }
    }
    file = {};
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at the first call
    // into the driver. RTLD_LOCAL keeps the driver's symbols from resolving references in
    // libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return refuse(dlerror());
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(handle, "DriverEntry"));
    if (entry == nullptr) {
        // The handle is not stored yet, so it must be closed here or the library would stay mapped
        // with nothing left to release it.
        dlclose(handle);
        return refuse(path + " exports no DriverEntry");
    }
    w.dlHandle = handle;
    w.entry = entry;
    w.image = DriverImage{};
    w.image.Loaded = true;
    w.image.Path = path;
    ApplyImageSections(sections, w.image);
    return true;
}

const DriverImage& Host::Driver() const { return World().image; }

// Created on first use and then returned again, because registration compares the driver's pointer
// with this object by address.
PDRIVER_OBJECT Host::DriverObject()
{
    WorldState& w = World();
    if (!w.driverObject) {
        w.driverObject = std::make_unique<DRIVER_OBJECT>();
    }
    return w.driverObject.get();
}

NTSTATUS Host::CallDriverEntry() { return CallDriverEntry(World().config.ServiceKeyPath); }

// Runs the loaded driver's entry and then whatever work it left ready. The returned status is the
// entry's own; faults found on the way are reported separately.
NTSTATUS Host::CallDriverEntry(std::u16string_view registryPath)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    if (w.entry == nullptr) {
        Fail("registration", "CallDriverEntry with no driver loaded");
        return STATUS_UNSUCCESSFUL;
    }
    // The counted string built below points into this copy, so it has to live in the world and not
    // in a local variable.
    w.registryPath = std::u16string(registryPath);
    static UNICODE_STRING path;  // the system keeps the path alive for the driver's life
    path = CountedString(w.registryPath);
    PDRIVER_OBJECT object = DriverObject();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    unsigned self = CurrentCpu();
    // The deterministic host runs the entry as processor 0, while a threaded one keeps the calling
    // thread's processor. The old value is put back before the scheduler runs.
    CurrentCpu() = g_threaded ? self : 0;
    InvokeDriver("DriverEntry", [&] { status = w.entry(object, &path); });
    CurrentCpu() = self;
    // Lets due actions, interrupts, timers, DPCs and work items run before the caller looks at the
    // outcome, even when the entry returned a failure.
    RunReady();
    return status;
}

// Null before registration, and again once the handle is dead after deregistration or a failed
// set-options handler.
NDIS_HANDLE Host::DriverHandle() const
{
    Object* handle = World().driverHandle;
    return handle != nullptr && handle->alive ? handle : nullptr;
}

// The copy and the slots keep their last values after an unload or a failed set-options handler;
// Registered tells whether they still apply.
const RecordedCharacteristics& Host::Characteristics() const { return World().characteristics; }
std::optional<NDIS_MINIPORT_PNP_CHARACTERISTICS> Host::PnpCharacteristics() const { return World().pnp; }
std::optional<NDIS_MINIPORT_SS_CHARACTERISTICS> Host::SsCharacteristics() const { return World().ss; }

// Presents the list to the driver inside a minimal PnP request built on the stack, so the handler
// may not keep the request after it returns. The result holds the handler's return value and the
// request's final status and information separately, which lets a caller compare them.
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
    // The request starts as not supported, so a handler that never sets the status shows up as
    // exactly that in IrpStatus.
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    // This field carries the list in both directions: the handler may edit it in place or store
    // another pointer, and IrpInformation returns what it holds afterwards. A null list arrives as
    // zero.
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

// Calls the recorded unload handler, lets the remaining work finish and then checks what was left
// behind. The library stays open and the entry point stays set, so LoadDeliverable still refuses
// another file afterwards.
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
    // Work that the handler left queued has to finish first, since the checks below treat the
    // driver as finished.
    RunReady();
    // Cleared only after the handler has run; a second Unload then reports a fault instead of
    // calling the handler again.
    w.characteristics.Registered = false;
    const char* previous = CurrentCall();
    CurrentCall() = "unload";
    if (!w.deregistered) {
        Fail("registration", "driver unloaded without NdisMDeregisterMiniportDriver");
    }
    CheckFreedPool();  // every routine of the driver is over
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
    // Starts another alternative; descriptors added from now on go there. Two calls in a row leave
    // an empty alternative, which Build writes with a count of 0.
    lists_.emplace_back();
    return *this;
}

RequirementsBuilder& RequirementsBuilder::Descriptor(const IO_RESOURCE_DESCRIPTOR& descriptor)
{
    // The first descriptor opens a list by itself, so NewList is needed only between alternatives.
    if (lists_.empty()) {
        NewList();
    }
    lists_.back().push_back(descriptor);
    return *this;
}

// Describes either a message-signaled interrupt, which is exclusive and latched, or a line
// interrupt, which is shared and level-sensitive. Minimum and maximum vector are equal, so there
// is no range to choose from. The extra flags are added by OR and cannot clear the ones set here.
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
    // The maximum is the last address inside the range, so the range fits in one place only:
    // minimum 0x1000 with length 0x100 ends at 0x10FF. A length of 0 would put the maximum below
    // the minimum, so it must be at least 1.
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

// Adds up the size first and then writes the lists back to back into one block. The builder is
// left unchanged, so it can be extended and built again, each result with its own storage.
RequirementsList RequirementsBuilder::Build() const
{
    // Taken from the offset of the trailing array, not from sizeof, which would also count the
    // array element declared in the structure. The same holds for each list's descriptors.
    size_t bytes = offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List);
    for (const auto& list : lists_) {
        bytes += offsetof(IO_RESOURCE_LIST, Descriptors) + list.size() * sizeof(IO_RESOURCE_DESCRIPTOR);
    }
    RequirementsList result;
    // Rounded up to units of eight bytes: 100 bytes take 13 units. bytes_ and ListSize keep the
    // unrounded size, and the zero fill covers the fields not set below.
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
        // This step must equal the amount added per list in the sizing loop above, or the writes
        // would run past the block.
        cursor += offsetof(IO_RESOURCE_LIST, Descriptors) + list.size() * sizeof(IO_RESOURCE_DESCRIPTOR);
    }
    return result;
}

// The pointer leads into this object's own storage, so it is valid only while that storage is, and
// changes made through it are seen by the accessors below.
PIO_RESOURCE_REQUIREMENTS_LIST RequirementsList::Get()
{
    return reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(storage_.data());
}

// Lists differ in length, so the only way to one is to step over those before it, using the counts
// stored in the block at that moment. The index is not checked and must be below ListCount(). The
// result is writable although the method is const.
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

// Neither index is checked: list must be below ListCount() and index below DescriptorCount(list).
// The reference allows editing the descriptor in place.
IO_RESOURCE_DESCRIPTOR& RequirementsList::Descriptor(unsigned list, unsigned index)
{
    auto* base = reinterpret_cast<uint8_t*>(ListAt(list)) + offsetof(IO_RESOURCE_LIST, Descriptors);
    return reinterpret_cast<IO_RESOURCE_DESCRIPTOR*>(base)[index];
}

}  // namespace qxe::host
