// Kernel services outside NDIS: power information, the auxiliary library's firmware-table
// query, callback objects, object references and the tool's event handles.
#include "world.h"

#include <cstring>

extern "C" {
// Default visibility keeps this symbol exported even when the library is built with hidden
// visibility.
__attribute__((visibility("default"))) BOOLEAN Mm64BitPhysicalAddress = TRUE;
}

struct OBJECT_TYPE {
    const char* Name;
};
static OBJECT_TYPE EventObjectType{"Event"};
// ExEventObjectType is a pointer to a pointer, so this variable gives it something to point at.
// ObReferenceObjectByHandle compares the addresses of types; the name plays no part in the match.
static POBJECT_TYPE EventObjectTypePointer = &EventObjectType;
extern "C" {
__attribute__((visibility("default"))) POBJECT_TYPE* ExEventObjectType = &EventObjectTypePointer;
}

namespace qxe::platform {
namespace {

// Platform side of an event the tool owns. Host::CreateUserEvent makes it and files it under a
// numeric handle, and ObReferenceObjectByHandle gives the driver its address as the opaque object
// pointer.
struct UserEvent : RefObject {
    UserEvent() : RefObject(Kind::UserEvent) {}
    ACCESS_MASK granted = GENERIC_ALL;
    bool signalled = false;
};

// One ExRegisterCallback call. FirePowerStateCallback finds these by walking the world's objects
// and picking the live ones of this kind.
struct CallbackRegistration : Object {
    CallbackRegistration() : Object(Kind::CallbackRegistration) {}
    PCALLBACK_FUNCTION function = nullptr;
    PVOID context = nullptr;
    // True just while FirePowerStateCallback is inside the driver's function, which lets
    // ExUnregisterCallback notice that it is being called from there.
    bool running = false;
};

// Creates the callback object on first use and returns the same one afterwards, so references from
// repeated ExCreateCallback calls add up on one counter. It takes no reference itself; the caller
// must do that.
RefObject* PowerStateObject()
{
    WorldState& w = World();
    if (w.powerStateCallback == nullptr) {
        auto object = std::make_unique<RefObject>(Kind::CallbackObject);
        object->label = "\\Callback\\PowerState reference";
        w.powerStateCallback = Track(std::move(object));
    }
    return w.powerStateCallback;
}

// Searches the handle table by pointer value before reading through it, so an unknown pointer
// gives nullptr instead of a stray read. The kinds listed below are what makes the downcast valid:
// add one only if its objects derive from RefObject.
RefObject* ReferencedObject(PVOID object)
{
    auto it = World().handles.find(object);
    if (it == World().handles.end()) {
        return nullptr;
    }
    switch (it->second->kind) {
    case Kind::CallbackObject:
    case Kind::UserEvent:
    case Kind::FileObject:
    case Kind::WmiBlock:
        return static_cast<RefObject*>(it->second);
    default:
        return nullptr;
    }
}

// Only counts; the object is not destroyed here when the count reaches zero. With one reference
// held, the first call takes it from 1 to 0, and a second finds 0, is reported and leaves the
// count at 0.
void Dereference(PVOID Object, const char* call)
{
    RefObject* object = ReferencedObject(Object);
    if (object == nullptr) {
        Fail("object", std::string(call) + " of something that is not a referenced object");
        return;
    }
    if (object->references <= 0) {
        Fail("object", std::string(call) + " drops a reference the driver does not hold");
        return;
    }
    --object->references;
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NTSTATUS ZwPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer, ULONG InputBufferLength,
                            PVOID OutputBuffer, ULONG OutputBufferLength)
{
    ENTER("ZwPowerInformation", Passive);
    (void)InputBuffer;
    (void)InputBufferLength;
    if (InformationLevel != PlatformInformation) {
        Fail("power", "ZwPowerInformation: only the platform information is modelled");
        return STATUS_INVALID_PARAMETER;
    }
    // A missing buffer and a short one get the same status, and both leave before anything is
    // written.
    if (OutputBuffer == nullptr || OutputBufferLength < sizeof(POWER_PLATFORM_INFORMATION)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The knob picks the answer. The Fail case returns at once and leaves the output buffer
    // untouched, while the other two set the flag and fall out to the success return.
    switch (World().knobs.Aoac) {
    case host::AoacAnswer::Fail: return STATUS_UNSUCCESSFUL;
    case host::AoacAnswer::True: static_cast<PPOWER_PLATFORM_INFORMATION>(OutputBuffer)->AoAc = TRUE; break;
    case host::AoacAnswer::False: static_cast<PPOWER_PLATFORM_INFORMATION>(OutputBuffer)->AoAc = FALSE; break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AuxKlibInitialize(void)
{
    ENTER("AuxKlibInitialize", Passive);
    World().auxKlibInitialized = true;
    return STATUS_SUCCESS;
}

NTSTATUS AuxKlibGetSystemFirmwareTable(ULONG FirmwareTableProviderSignature, ULONG FirmwareTableID,
                                       PVOID FirmwareTableBuffer, ULONG BufferLength, PULONG ReturnLength)
{
    ENTER("AuxKlibGetSystemFirmwareTable", Passive);
    WorldState& w = World();
    // The report does not end the call here: if Fail returns, the query carries on and can still
    // deliver a table.
    if (!w.auxKlibInitialized) {
        Fail("auxklib", "AuxKlibGetSystemFirmwareTable before AuxKlibInitialize");
    }
    // Cleared ahead of the failure exits below, so a caller that reads the length after an error
    // sees 0 and not a stale value.
    if (ReturnLength != nullptr) {
        *ReturnLength = 0;
    }
    int32_t injected = 0;
    // A status chosen by the test is returned as it is. A zero would read as STATUS_SUCCESS, so it
    // is turned into STATUS_UNSUCCESSFUL.
    if (ShouldFail(FaultPoint::FirmwareTable, &injected)) {
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    auto it = w.firmwareTables.find({FirmwareTableProviderSignature, FirmwareTableID});
    if (it == w.firmwareTables.end()) {
        return STATUS_NOT_FOUND;
    }
    // The size is published before the buffer is judged, which lets a caller ask twice. For a
    // 36-byte table, a call with a null buffer gives length 36 and STATUS_BUFFER_TOO_SMALL, and a
    // second call with 36 bytes gets the copy.
    auto size = static_cast<ULONG>(it->second.size());
    if (ReturnLength != nullptr) {
        *ReturnLength = size;
    }
    if (FirmwareTableBuffer == nullptr || BufferLength < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(FirmwareTableBuffer, it->second.data(), size);
    return STATUS_SUCCESS;
}

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks)
{
    ENTER("ExCreateCallback", Passive);
    (void)AllowMultipleCallbacks;
    *CallbackObject = nullptr;
    // Nameless requests are turned away before the fault point, so they do not reach the injection
    // logic.
    if (ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::ExCreateCallback, &injected)) {
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    std::string name = Utf8(ObjectAttributes->ObjectName);
    // The caller's attributes decide how the name is compared: without OBJ_CASE_INSENSITIVE,
    // "\callback\powerstate" does not match.
    bool caseless = (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    bool match = caseless ? EqualNoCase(name, "\\Callback\\PowerState") : name == "\\Callback\\PowerState";
    // Other names end as not found whether or not Create is set. Asking to create one is reported
    // as well, since the platform has no such object to offer.
    if (!match) {
        if (Create) {
            Fail("callback", "ExCreateCallback creating \"" + name + "\": only the power-state object is modelled");
        }
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    RefObject* object = PowerStateObject();
    // Each successful call adds a reference that the driver has to give back through one of the
    // ObDereferenceObject routines; two opens need two releases.
    ++object->references;
    *CallbackObject = reinterpret_cast<PCALLBACK_OBJECT>(object);
    return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction, PVOID CallbackContext)
{
    ENTER("ExRegisterCallback", Passive);
    auto* object = static_cast<RefObject*>(LookupObject(CallbackObject, Kind::CallbackObject));
    if (object == nullptr || CallbackFunction == nullptr) {
        return nullptr;
    }
    // Registering after the last reference was dropped is reported, but does not by itself stop
    // the registration.
    if (object->references <= 0) {
        Fail("callback", "ExRegisterCallback on a callback object the driver holds no reference on");
    }
    if (ShouldFail(FaultPoint::ExRegisterCallback)) {
        return nullptr;
    }
    auto registration = std::make_unique<qxe::platform::CallbackRegistration>();
    registration->function = CallbackFunction;
    registration->context = CallbackContext;
    registration->label = "power-state callback registration";
    // The value from Track is the registration handle the driver later passes to
    // ExUnregisterCallback.
    return Track(std::move(registration));
}

void ExUnregisterCallback(PVOID CallbackRegistration)
{
    ENTER("ExUnregisterCallback", Passive);
    auto* registration =
        Lookup<qxe::platform::CallbackRegistration>(CallbackRegistration, Kind::CallbackRegistration);
    if (registration == nullptr) {
        return;
    }
    if (registration->running) {
        Fail("callback", "ExUnregisterCallback from inside its own callback would wait forever");
    }
    // The registration is marked dead and not erased, because FirePowerStateCallback may still
    // hold a raw pointer to it in its local list and reads this flag through it.
    registration->alive = false;
}

void ObDereferenceObject(PVOID Object)
{
    ENTER("ObDereferenceObject", LeDispatch);
    Dereference(Object, "ObDereferenceObject");
}

// Same accounting as ObDereferenceObject; the two differ here just in the name that appears in
// reports.
void ObDereferenceObjectDeferDelete(PVOID Object)
{
    ENTER("ObDereferenceObjectDeferDelete", LeDispatch);
    Dereference(Object, "ObDereferenceObjectDeferDelete");
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation)
{
    ENTER("ObReferenceObjectByHandle", Passive);
    (void)HandleInformation;
    *Object = nullptr;
    WorldState& w = World();
    auto it = w.userHandles.find(reinterpret_cast<uintptr_t>(Handle));
    // Handles are resolved for UserMode alone, so a caller passing another access mode gets an
    // invalid-handle status even for a number that exists.
    if (AccessMode != UserMode || it == w.userHandles.end()) {
        return STATUS_INVALID_HANDLE;
    }
    auto* event = static_cast<UserEvent*>(it->second);
    if (ObjectType != *ExEventObjectType) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Any requested bit outside the granted mask is refused, unless GENERIC_ALL was granted. With
    // granted 0x2 and desired 0x3, bit 0x1 is left over and access is denied.
    if ((DesiredAccess & ~event->granted) != 0 && (event->granted & GENERIC_ALL) == 0) {
        return STATUS_ACCESS_DENIED;
    }
    // Counted after the checks have passed, so a failed call leaves nothing for the driver to
    // release.
    ++event->references;
    *Object = event;
    return STATUS_SUCCESS;
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait)
{
    ENTER("KeSetEvent", LeDispatch);
    (void)Increment;
    (void)Wait;
    RefObject* object = ReferencedObject(Event);
    // The event itself may outlive the driver's references, so the count is tested too: setting it
    // after the last dereference is reported and does not signal it.
    if (object == nullptr || object->kind != Kind::UserEvent || object->references <= 0) {
        Fail("object", "KeSetEvent on an event the driver holds no reference on");
        return 0;
    }
    auto* event = static_cast<UserEvent*>(object);
    // Read before the flag is set, since the return value is the former state: 0 for the first
    // set, 1 for a repeat with no reset between.
    LONG previous = event->signalled ? 1 : 0;
    event->signalled = true;
    return previous;
}

}  // extern "C"

namespace qxe::host {

// Calls the live registrations in the order they stand in the world's object list, with the world
// lock held throughout. The lock is recursive, so the same thread can take it again from inside a
// callback.
void Host::FirePowerStateCallback(PVOID argument1, PVOID argument2)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    // The list is collected before any driver code runs, because a callback may register another
    // one and change w.objects during the walk. A registration added that way waits for the next
    // firing.
    std::vector<qxe::platform::CallbackRegistration*> registrations;
    for (const auto& object : w.objects) {
        if (object->kind == Kind::CallbackRegistration && object->alive) {
            registrations.push_back(static_cast<qxe::platform::CallbackRegistration*>(object.get()));
        }
    }
    unsigned self = CurrentCpu();
    // Outside threaded mode the callbacks run as CPU 0. The caller's CPU number is put back before
    // RunReady.
    CurrentCpu() = g_threaded ? self : 0;
    for (auto* registration : registrations) {
        // An earlier callback in this round may have unregistered a later one, so the flag is
        // tested again just before the call.
        if (!registration->alive) {
            continue;
        }
        registration->running = true;
        InvokeDriver("power-state callback",
                     [&] { registration->function(registration->context, argument1, argument2); });
        registration->running = false;
    }
    CurrentCpu() = self;
    RunReady();
}

// An empty vector removes the table, so a later query answers STATUS_NOT_FOUND and does not
// succeed with zero bytes.
void Host::SetFirmwareTable(ULONG provider, ULONG tableId, std::vector<uint8_t> bytes)
{
    if (bytes.empty()) {
        World().firmwareTables.erase({provider, tableId});
    } else {
        World().firmwareTables[{provider, tableId}] = std::move(bytes);
    }
}

uint64_t Host::CreateUserEvent(ACCESS_MASK granted)
{
    std::lock_guard<std::recursive_mutex> guard(WorldMutex());
    WorldState& w = World();
    auto event = std::make_unique<qxe::platform::UserEvent>();
    event->granted = granted;
    event->label = "reference on a tool's event";
    uint64_t handle = w.nextUserHandle;
    // Handle numbers advance in steps of 4 and are not reused here: if this call returns 0x100,
    // the next returns 0x104.
    w.nextUserHandle += 4;
    w.userHandles[handle] = Track(std::move(event));
    return handle;
}

// An unknown handle also gives false, so the result alone does not tell it from an event that has
// not been set.
bool Host::UserEventSignalled(uint64_t handle) const
{
    auto it = World().userHandles.find(handle);
    return it != World().userHandles.end() && static_cast<qxe::platform::UserEvent*>(it->second)->signalled;
}

}  // namespace qxe::host
