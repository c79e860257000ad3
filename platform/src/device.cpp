// Control devices with their security descriptor and the tool's side of them; the WMI
// SMBIOS block, symbolic links and volume names.
#include "world.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace qxe::platform {
namespace {

// A registered device, tracked among World().objects. Deregistration only clears alive and leaves
// the record in place, because a ToolHandle points straight at it and still sends IRPs through its
// dispatch table.
struct ControlDevice : Object {
    ControlDevice() : Object(Kind::DeviceObject) {}
    std::string deviceName;
    std::string linkName;
    // A copy of the driver's table, indexed by major function code. An entry may be null, and
    // SendIrp then answers without calling the driver.
    std::vector<PDRIVER_DISPATCH> dispatch;
    // Tells "no descriptor given" from "a descriptor that grants nothing". Without one Permits
    // lets every caller in; with one and an empty allowed set it lets nobody in.
    bool hasDescriptor = false;
    std::set<std::string> allowed;  // SIDs granted access: SY, BA, WD, AU, BU
    // Held by pointer so that the address handed to the driver stays the same for the life of the
    // record. Its Owner points back to the record.
    std::unique_ptr<DEVICE_OBJECT> deviceObject;
    int openHandles = 0;
};

struct ToolHandle {
    ControlDevice* device = nullptr;
    bool open = true;
    // The handle's file object as the driver sees it in every IRP of the handle (opaque).
    std::shared_ptr<uint64_t> fileObject;
};

// The reference-counted object behind the PFILE_OBJECT that IoGetDeviceObjectPointer returns. It
// starts with one reference, which belongs to the driver.
struct VolumeFile : RefObject {
    VolumeFile() : RefObject(Kind::FileObject) {}
};

// An open symbolic link. The target is copied in at open, so a query answers from the handle and
// does not search the list of links again.
struct LinkHandle : Object {
    LinkHandle() : Object(Kind::SymbolicLink) {}
    std::string target;
};

struct DeviceState {
    std::map<uint64_t, ToolHandle> handles;
    // Raised by 4 before it is used, so the first handle is 0x1004. Zero is left to mean that no
    // handle was given.
    uint64_t nextHandle = 0x1000;
    // IRPs that are inside a dispatch routine now. They live on SendIrp's stack, so an entry has
    // to go before that function returns.
    std::set<const IRP*> inDispatch;
    // How often each IRP in dispatch was completed. IofCompleteRequest counts up and SendIrp
    // judges the total once the handler is back.
    std::map<const IRP*, int> completions;
    // Pairs of link name and target, searched from the front: of two entries with the same name
    // the earlier one wins.
    std::vector<std::pair<std::string, std::string>> links;
    // Pairs of device name and DOS name, in the order they were added.
    std::vector<std::pair<std::string, std::string>> volumes;
    // Made at the first open of a volume and keyed by the name as it stands in volumes. Later
    // opens of that volume get the same address, which is what IoVolumeDeviceToDosName recognises
    // it by.
    std::map<std::string, std::unique_ptr<DEVICE_OBJECT>> volumeObjects;
    std::vector<uint8_t> smbios;
    std::array<uint8_t, 4> smbiosVersion{};
};

DeviceState& State()
{
    // Allocated once and not deleted, so the state can still be used while other static objects
    // are being destroyed at exit.
    static DeviceState* state = new DeviceState();
    return *state;
}

// The descriptors a control device may carry: a protected DACL of allow-all ACEs for
// well-known accounts, e.g. "D:P(A;;GA;;;SY)(A;;GA;;;BA)". Anything else is refused.
bool ParseDescriptor(const std::string& text, std::set<std::string>& allowed)
{
    std::string rest = text;
    if (rest.rfind("D:", 0) != 0) {
        return false;
    }
    // After "D:" and an optional "P" the list may be empty. "D:P" alone therefore parses, leaves
    // allowed empty and admits nobody.
    rest = rest.substr(2);
    if (!rest.empty() && rest[0] == 'P') {
        rest = rest.substr(1);
    }
    while (!rest.empty()) {
        if (rest[0] != '(') {
            return false;
        }
        size_t close = rest.find(')');
        if (close == std::string::npos) {
            return false;
        }
        std::string ace = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        std::vector<std::string> fields;
        size_t at = 0;
        // Empty fields are kept, because their position counts: "A;;GA;;;SY" splits into "A", "",
        // "GA", "", "" and "SY".
        for (size_t semi; (semi = ace.find(';', at)) != std::string::npos; at = semi + 1) {
            fields.push_back(ace.substr(at, semi - at));
        }
        fields.push_back(ace.substr(at));
        // Fields 1, 3 and 4 are not looked at. Only the type, the rights and, below, the account
        // decide whether an entry is accepted.
        if (fields.size() != 6 || fields[0] != "A" || (fields[2] != "GA" && fields[2] != "GRGW")) {
            return false;
        }
        static const std::set<std::string> kKnown = {"SY", "BA", "WD", "AU", "BU"};
        if (kKnown.count(fields[5]) == 0) {
            return false;
        }
        // Accounts from earlier entries stay in the set even if a later entry is refused, so the
        // caller must drop the set when the result is false.
        allowed.insert(fields[5]);
    }
    return true;
}

// Decides an open from the caller's class alone. With SY and BA granted, System and Administrator
// get in and User does not; adding WD lets in all three.
bool Permits(const ControlDevice& device, host::Host::Caller caller)
{
    if (!device.hasDescriptor) {
        return true;
    }
    const auto& a = device.allowed;
    // Each of these three groups is taken to cover every kind of caller, so one of them is enough
    // whatever else the descriptor lists.
    bool anyone = a.count("WD") || a.count("AU") || a.count("BU");
    switch (caller) {
    case host::Host::Caller::System: return anyone || a.count("SY") != 0;
    case host::Host::Caller::Administrator: return anyone || a.count("BA") != 0;
    case host::Host::Caller::User: return anyone;
    }
    return false;
}

// Sends one IRP through the device's dispatch table at passive level, as the I/O manager
// does, and checks that it was completed exactly once with the status returned.
NTSTATUS SendIrp(ControlDevice* device, UCHAR major, IO_STACK_LOCATION stack, PVOID systemBuffer,
                 ULONG_PTR* information)
{
    WorldState& w = World();
    // The bounds check comes first, so a major code past the end of the table is treated like a
    // null entry.
    PDRIVER_DISPATCH handler = major < device->dispatch.size() ? device->dispatch[major] : nullptr;
    if (handler == nullptr) {
        *information = 0;
        return STATUS_NOT_SUPPORTED;
    }
    IRP irp{};
    // The stack location was passed by value. CloseDevice can use one template for cleanup and
    // close without the first IRP's changes reaching the second.
    stack.MajorFunction = major;
    stack.DeviceObject = device->deviceObject.get();
    irp.CurrentStackLocation = &stack;
    irp.AssociatedIrp.SystemBuffer = systemBuffer;
    irp.RequestorMode = UserMode;
    // Seeded so that a routine which completes the IRP without setting a status does not look
    // successful. If it returns STATUS_SUCCESS, the comparison below reports the mismatch.
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    DeviceState& state = State();
    // The IRP must be known before the handler runs, since the driver normally completes it inside
    // that call and IofCompleteRequest rejects an IRP it does not find here.
    state.inDispatch.insert(&irp);
    state.completions[&irp] = 0;
    NTSTATUS returned = STATUS_UNSUCCESSFUL;
    unsigned self = CurrentCpu();
    // Without threads the dispatch runs on processor 0; with threads it stays on the caller's own
    // processor. The old number is put back after the call.
    CurrentCpu() = g_threaded ? self : 0;
    KIRQL entry = w.cpus[CurrentCpu()].irql;
    InvokeDriver("control-device dispatch", [&] { returned = handler(device->deviceObject.get(), &irp); });
    // The IRQL goes back to its entry value on the processor that ran the handler, so a level left
    // raised there does not carry over into later calls.
    w.cpus[g_threaded ? self : 0].irql = entry;
    CurrentCpu() = self;
    // Both records go now because the IRP's address is a stack address that a later request may
    // use again. The count is read before its entry is erased.
    state.inDispatch.erase(&irp);
    int completed = state.completions[&irp];
    state.completions.erase(&irp);
    const char* previous = CurrentCall();
    CurrentCall() = "control-device dispatch";
    if (completed != 1) {
        Fail("irp", "IRP completed " + std::to_string(completed) + " times; exactly once on every path");
    }
    // A pending answer is reported by itself. The else keeps it from being reported a second time
    // as a status mismatch.
    if (returned == STATUS_PENDING) {
        Fail("irp", "control-device dispatch answered STATUS_PENDING; this platform completes IRPs synchronously");
    } else if (returned != irp.IoStatus.Status) {
        Fail("irp", "dispatch returned a status other than the IRP's");
    }
    CurrentCall() = previous;
    *information = irp.IoStatus.Information;
    // The caller gets the IRP's own status, not the handler's return value, even when the two
    // differ.
    return irp.IoStatus.Status;
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

// Builds the device in a local owner and tracks it only after every check has passed. A refusal on
// the way therefore leaves nothing registered and both output pointers null.
NDIS_STATUS NdisRegisterDeviceEx(NDIS_HANDLE NdisHandle, PNDIS_DEVICE_OBJECT_ATTRIBUTES DeviceObjectAttributes,
                                 PDEVICE_OBJECT* pDeviceObject, PNDIS_HANDLE NdisDeviceHandle)
{
    ENTER("NdisRegisterDeviceEx", Passive);
    *pDeviceObject = nullptr;
    *NdisDeviceHandle = nullptr;
    if (LookupObject(NdisHandle, Kind::Driver) == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    PNDIS_DEVICE_OBJECT_ATTRIBUTES a = DeviceObjectAttributes;
    const NDIS_OBJECT_HEADER& h = a->Header;
    // The generic default type is accepted as well as the specific one, while revision and minimum
    // size are required in both cases.
    if ((h.Type != NDIS_OBJECT_TYPE_DEFAULT && h.Type != NDIS_OBJECT_TYPE_DEVICE_OBJECT_ATTRIBUTES) ||
        h.Revision != NDIS_DEVICE_OBJECT_ATTRIBUTES_REVISION_1 || h.Size < NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1) {
        Fail("header", "device object attributes: bad header");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    if (a->DeviceName == nullptr || a->MajorFunctions == nullptr) {
        Fail("device", "device object attributes without a device name or dispatch table");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t injected = 0;
    // An injected value of 0 means that the test named no status, and the general failure code is
    // used.
    if (ShouldFail(FaultPoint::RegisterDevice, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_FAILURE;
    }
    auto device = std::make_unique<ControlDevice>();
    device->deviceName = Utf8(a->DeviceName);
    device->linkName = a->SymbolicName != nullptr ? Utf8(a->SymbolicName) : std::string();
    // Only live devices hold a name, and case does not matter. A driver can register the same name
    // again after deregistering, even while a tool still holds a handle to the old device.
    for (const auto& object : World().objects) {
        if (object->kind == Kind::DeviceObject && object->alive &&
            EqualNoCase(static_cast<ControlDevice*>(object.get())->deviceName, device->deviceName)) {
            return NDIS_STATUS_FAILURE;  // the name is taken
        }
    }
    // The driver's table must have IRP_MJ_MAXIMUM_FUNCTION + 1 entries. It is copied, so changes
    // the driver makes to it later have no effect here.
    device->dispatch.assign(a->MajorFunctions, a->MajorFunctions + IRP_MJ_MAXIMUM_FUNCTION + 1);
    if (a->DefaultSDDLString != nullptr) {
        device->hasDescriptor = true;
        if (!ParseDescriptor(Utf8(a->DefaultSDDLString), device->allowed)) {
            Fail("device", "security descriptor \"" + Utf8(a->DefaultSDDLString) + "\" is not understood");
            return NDIS_STATUS_INVALID_PARAMETER;
        }
    }
    device->label = "control device " + device->deviceName;
    device->deviceObject = std::make_unique<DEVICE_OBJECT>();
    // The extension has the requested size and starts zeroed; NdisGetDeviceReservedExtension hands
    // out its address.
    device->deviceObject->Extension.assign(a->ExtensionSize, 0);
    ControlDevice* raw = Track(std::move(device));
    // The back pointer can be set only now that the record is tracked. It leads from the
    // DEVICE_OBJECT the driver holds to its control device.
    raw->deviceObject->Owner = raw;
    *pDeviceObject = raw->deviceObject.get();
    *NdisDeviceHandle = raw;
    return NDIS_STATUS_SUCCESS;
}

void NdisDeregisterDeviceEx(NDIS_HANDLE NdisDeviceHandle)
{
    ENTER("NdisDeregisterDeviceEx", Passive);
    auto* device = Lookup<ControlDevice>(NdisDeviceHandle, Kind::DeviceObject);
    if (device == nullptr) {
        return;
    }
    // No new open from now on. As on the real system the device object lives on while a tool
    // holds a handle: that handle's I/O controls, cleanup and close still reach the dispatch
    // routine, and a request already inside it on another processor is not waited for. The
    // driver must find no adapter through the device any more.
    device->alive = false;
}

PVOID NdisGetDeviceReservedExtension(PDEVICE_OBJECT DeviceObject)
{
    ENTER("NdisGetDeviceReservedExtension", LeDispatch);
    // The test is on the owner's kind and not on alive, so the extension can still be reached from
    // a dispatch routine after deregistration. The device object of a DMA registration has another
    // kind and is refused.
    if (DeviceObject == nullptr || DeviceObject->Owner == nullptr || DeviceObject->Owner->kind != Kind::DeviceObject) {
        Fail("device", "NdisGetDeviceReservedExtension of something that is not a control device");
        return nullptr;
    }
    // A device registered with an extension size of 0 has no extension, and the driver gets null
    // without a failure being reported.
    return DeviceObject->Extension.empty() ? nullptr : DeviceObject->Extension.data();
}

void IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost)
{
    ENTER("IofCompleteRequest", LeDispatch);
    (void)PriorityBoost;
    DeviceState& state = State();
    // The IRP is looked up by address and not read, so a stale pointer is reported without being
    // followed.
    if (state.inDispatch.count(Irp) == 0) {
        Fail("irp", "IofCompleteRequest of an IRP the platform did not send (or after its dispatch returned)");
        return;
    }
    // A second completion is not stopped here. It makes the count 2, and SendIrp reports that when
    // the handler returns.
    ++state.completions[Irp];
}

NTSTATUS IoWMIOpenBlock(LPCGUID DataBlockGuid, ULONG DesiredAccess, PVOID* DataBlockObject)
{
    ENTER("IoWMIOpenBlock", Passive);
    *DataBlockObject = nullptr;
    static const GUID kSmbios = {0x8F680850, 0xA584, 0x11D1, {0xBF, 0x38, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};
    // The block is matched before the access is checked, so an unknown GUID gives STATUS_NOT_FOUND
    // whatever access was asked for.
    if (DataBlockGuid == nullptr || std::memcmp(DataBlockGuid, &kSmbios, sizeof(GUID)) != 0) {
        return STATUS_NOT_FOUND;
    }
    if ((DesiredAccess & WMIGUID_QUERY) == 0) {
        return STATUS_ACCESS_DENIED;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::WmiOpenBlock, &injected)) {
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    auto block = std::make_unique<RefObject>(Kind::WmiBlock);
    // The open hands the driver one reference. IoWMIQueryAllData refuses the block once the count
    // has dropped to 0.
    block->references = 1;
    block->label = "reference on the SMBIOS data block";
    *DataBlockObject = Track(std::move(block));
    return STATUS_SUCCESS;
}

NTSTATUS IoWMIQueryAllData(PVOID DataBlockObject, PULONG InOutBufferSize, PVOID OutBuffer)
{
    ENTER("IoWMIQueryAllData", Passive);
    auto* block = static_cast<RefObject*>(LookupObject(DataBlockObject, Kind::WmiBlock, true));
    if (block == nullptr || block->references <= 0) {
        Fail("object", "IoWMIQueryAllData on a data block the driver holds no reference on");
        return STATUS_INVALID_HANDLE;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::WmiQuery, &injected)) {
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    DeviceState& state = State();
    // Rounds the header up to a multiple of 8 so that the data block is aligned: 60 would become
    // 64, and 64 stays 64.
    size_t offset = (sizeof(WNODE_ALL_DATA) + 7) & ~size_t(7);
    // The 8 bytes in front of the table are 4 of version and 4 of table length. A 100-byte table
    // makes an instance of 108 bytes.
    size_t size = offset + 8 + state.smbios.size();
    // Drivers usually call twice: first with no buffer or a small one to learn the size, then with
    // one that is large enough. Nothing is written to a buffer that is too small.
    if (OutBuffer == nullptr || *InOutBufferSize < size) {
        *InOutBufferSize = static_cast<ULONG>(size);
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<uint8_t*>(OutBuffer);
    std::memset(out, 0, size);
    auto* node = reinterpret_cast<PWNODE_ALL_DATA>(out);
    node->WnodeHeader.BufferSize = static_cast<ULONG>(size);
    node->DataBlockOffset = static_cast<ULONG>(offset);
    node->InstanceCount = 1;
    node->FixedInstanceSize = static_cast<ULONG>(8 + state.smbios.size());
    std::memcpy(out + offset, state.smbiosVersion.data(), 4);
    // The knob changes only the length that is announced. The bytes copied and the sizes in the
    // header still follow the real table, so a test can make the two disagree.
    auto tableSize = static_cast<ULONG>(World().knobs.SmbiosTableSize.value_or(state.smbios.size()));
    std::memcpy(out + offset + 4, &tableSize, 4);
    // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
    if (!state.smbios.empty()) {
        std::memcpy(out + offset + 8, state.smbios.data(), state.smbios.size());
    }
    *InOutBufferSize = static_cast<ULONG>(size);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    ENTER("ZwOpenSymbolicLinkObject", Passive);
    (void)DesiredAccess;
    *LinkHandle = nullptr;
    if (ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The missing flag is reported, but the open goes on and can still succeed.
    if ((ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) == 0) {
        Fail("handle", "ZwOpenSymbolicLinkObject without OBJ_KERNEL_HANDLE");
    }
    std::string name = Utf8(ObjectAttributes->ObjectName);
    for (const auto& [link, target] : State().links) {
        if (EqualNoCase(link, name)) {
            // The qualified name is needed because the parameter LinkHandle hides the struct of
            // that name.
            auto handle = std::make_unique<qxe::platform::LinkHandle>();
            handle->target = target;
            handle->label = "symbolic link handle " + link;
            *LinkHandle = Track(std::move(handle));
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget, PULONG ReturnedLength)
{
    ENTER("ZwQuerySymbolicLinkObject", Passive);
    auto* link = Lookup<qxe::platform::LinkHandle>(LinkHandle, Kind::SymbolicLink);
    if (link == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    std::u16string target = host::ToUtf16(link->target);
    // Lengths are in bytes, not characters: a target of 10 UTF-16 units needs 20. No terminator is
    // counted or written.
    auto bytes = static_cast<ULONG>(target.size() * sizeof(WCHAR));
    // Set before the size check, so a caller whose buffer was too small learns how much to
    // allocate.
    if (ReturnedLength != nullptr) {
        *ReturnedLength = bytes;
    }
    if (LinkTarget->Buffer == nullptr || LinkTarget->MaximumLength < bytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(LinkTarget->Buffer, target.data(), bytes);
    LinkTarget->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                  PDEVICE_OBJECT* DeviceObject)
{
    ENTER("IoGetDeviceObjectPointer", Passive);
    (void)DesiredAccess;
    *FileObject = nullptr;
    *DeviceObject = nullptr;
    std::string name = Utf8(ObjectName);
    DeviceState& state = State();
    for (const auto& [device, dos] : state.volumes) {
        if (EqualNoCase(device, name)) {
            auto file = std::make_unique<VolumeFile>();
            file->references = 1;
            file->label = "file object of " + device;
            *FileObject = reinterpret_cast<PFILE_OBJECT>(Track(std::move(file)));
            // The index operator makes an empty slot on first use, which is filled below. The
            // reference taken is on the file object; the device object is not counted and stays in
            // the map.
            auto& object = state.volumeObjects[device];
            if (!object) {
                object = std::make_unique<DEVICE_OBJECT>();
            }
            *DeviceObject = object.get();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoVolumeDeviceToDosName(PVOID VolumeDeviceObject, PUNICODE_STRING DosName)
{
    ENTER("IoVolumeDeviceToDosName", Passive);
    // Cleared before anything can fail, so the caller finds an empty string, and not old contents,
    // after an error.
    DosName->Length = DosName->MaximumLength = 0;
    DosName->Buffer = nullptr;
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::VolumeDosName, &injected)) {
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    DeviceState& state = State();
    for (const auto& [device, object] : state.volumeObjects) {
        // The driver's pointer is only compared with known objects and not followed, so a foreign
        // one ends in STATUS_INVALID_PARAMETER.
        if (object.get() != VolumeDeviceObject) {
            continue;
        }
        for (const auto& [name, dos] : state.volumes) {
            // An exact comparison is enough, because the key was copied from this same list when
            // the volume was opened.
            if (name == device) {
                std::u16string wide = host::ToUtf16(dos);
                // Room for the terminator is in MaximumLength but not in Length: "C:" gives 4 and
                // 6. The pool buffer belongs to the caller.
                size_t bytes = (wide.size() + 1) * sizeof(WCHAR);
                auto* buffer = static_cast<WCHAR*>(PoolAllocate(bytes, 0x656E6F4E, -1, false, true));
                std::memcpy(buffer, wide.c_str(), bytes);
                DosName->Buffer = buffer;
                DosName->Length = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
                DosName->MaximumLength = static_cast<USHORT>(bytes);
                return STATUS_SUCCESS;
            }
        }
    }
    return STATUS_INVALID_PARAMETER;
}

}  // extern "C"

namespace qxe::platform {
// Tool handles are dropped without cleanup or close IRPs, and volume device objects are destroyed,
// so pointers to them must not be used afterwards. Control devices are kept in World() and are not
// touched.
void ResetDevices() { State() = DeviceState(); }
// Handles to deregistered devices count too. CloseDevice removes its handle before it sends
// cleanup, so that handle is already gone from the count while the driver runs.
size_t OpenToolHandles() { return State().handles.size(); }
}  // namespace qxe::platform

namespace qxe::host {

using Guard = std::lock_guard<std::recursive_mutex>;

void Host::SetSymbolicLink(std::string_view name, std::string_view target)
{
    State().links.emplace_back(std::string(name), std::string(target));
}

void Host::AddVolume(std::string_view deviceName, std::string_view dosName)
{
    State().volumes.emplace_back(std::string(deviceName), std::string(dosName));
}

void Host::SetSmbios(std::vector<uint8_t> structures, std::array<uint8_t, 4> version)
{
    State().smbios = std::move(structures);
    State().smbiosVersion = version;
}

NTSTATUS Host::OpenDevice(std::string_view name, Caller caller, uint64_t* handle)
{
    Guard guard(WorldMutex());
    *handle = 0;
    for (const auto& object : World().objects) {
        if (object->kind != Kind::DeviceObject || !object->alive) {
            continue;
        }
        auto* device = static_cast<ControlDevice*>(object.get());
        if (!EqualNoCase(device->deviceName, name) && !EqualNoCase(device->linkName, name)) {
            continue;
        }
        // Checked before the create IRP, so the driver is not called for a caller whom the
        // descriptor shuts out.
        if (!Permits(*device, caller)) {
            return STATUS_ACCESS_DENIED;
        }
        ULONG_PTR information = 0;
        auto file = std::make_shared<uint64_t>(0x46494C45);
        IO_STACK_LOCATION stack{};
        stack.FileObject = reinterpret_cast<PFILE_OBJECT>(file.get());
        // Every path from here leaves the function. The loop does not go on over World().objects
        // after the driver has run and may have changed that list.
        NTSTATUS status = SendIrp(device, IRP_MJ_CREATE, stack, nullptr, &information);
        // Only a successful create yields a handle. After a refused one the file object goes away,
        // and no cleanup or close follows.
        if (NT_SUCCESS(status)) {
            DeviceState& state = State();
            *handle = state.nextHandle += 4;
            state.handles[*handle] = ToolHandle{device, true, file};
        }
        RunReady();
        return status;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS Host::CloseDevice(uint64_t handle)
{
    Guard guard(WorldMutex());
    DeviceState& state = State();
    auto it = state.handles.find(handle);
    if (it == state.handles.end()) {
        return STATUS_INVALID_HANDLE;
    }
    ControlDevice* device = it->second.device;
    // This extra owner keeps the file object alive past the erase below, so both IRPs carry the
    // same valid pointer as the create did.
    std::shared_ptr<uint64_t> file = it->second.fileObject;
    // Removed before the driver is called, so a second close of this handle gets
    // STATUS_INVALID_HANDLE and sends no IRP.
    state.handles.erase(it);
    // A deregistered device still gets the handle's cleanup and close.
    ULONG_PTR information = 0;
    IO_STACK_LOCATION stack{};
    stack.FileObject = reinterpret_cast<PFILE_OBJECT>(file.get());
    // Cleanup has to come before close. Its status is not used; the result of the whole call is
    // that of the close.
    SendIrp(device, IRP_MJ_CLEANUP, stack, nullptr, &information);
    NTSTATUS status = SendIrp(device, IRP_MJ_CLOSE, stack, nullptr, &information);
    RunReady();
    return status;
}

Host::IoctlResult Host::DeviceIoControl(uint64_t handle, ULONG code, const std::vector<uint8_t>& input,
                                        ULONG outputLength)
{
    Guard guard(WorldMutex());
    IoctlResult result;
    DeviceState& state = State();
    auto it = state.handles.find(handle);
    if (it == state.handles.end()) {
        result.Status = STATUS_INVALID_HANDLE;
        return result;
    }
    // A handle opened before the deregistration still reaches the dispatch routine.
    ControlDevice* device = it->second.device;
    // The low two bits of a control code give the transfer method. The others would need MDLs or
    // user addresses, and the driver is not called for them.
    if ((code & 3) != METHOD_BUFFERED) {
        Fail("host", "only METHOD_BUFFERED I/O controls are modelled");
        result.Status = STATUS_NOT_SUPPORTED;
        return result;
    }
    // One system buffer of max(in, out) bytes: the input, then poison the driver must not leak.
    std::vector<uint8_t> buffer(std::max<size_t>(input.size(), outputLength), 0xDD);
    // With 4 bytes of input and room for 16 of output, the driver sees its 4 bytes followed by 12
    // of 0xDD.
    std::copy(input.begin(), input.end(), buffer.begin());
    IO_STACK_LOCATION stack{};
    stack.FileObject = reinterpret_cast<PFILE_OBJECT>(it->second.fileObject.get());
    stack.Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
    stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack.Parameters.DeviceIoControl.IoControlCode = code;
    result.Status = SendIrp(device, IRP_MJ_DEVICE_CONTROL, stack, buffer.empty() ? nullptr : buffer.data(),
                            &result.Information);
    // The cut also protects the copy below: the buffer has at least outputLength bytes, so a
    // clamped count stays inside it.
    if (result.Information > outputLength) {
        Fail("irp", "IRP Information " + std::to_string(result.Information) + " exceeds the output length " +
                        std::to_string(outputLength));
        result.Information = outputLength;
    }
    // Information alone decides how much is copied, whatever the status. If it counts bytes the
    // driver did not write, the output shows input or poison there.
    result.Output.assign(buffer.begin(), buffer.begin() + static_cast<long>(result.Information));
    RunReady();
    return result;
}

std::vector<std::string> Host::ControlDevices() const
{
    std::vector<std::string> names;
    for (const auto& object : World().objects) {
        if (object->kind == Kind::DeviceObject && object->alive) {
            auto* device = static_cast<ControlDevice*>(object.get());
            // A device registered without a symbolic name appears as its device name followed by a
            // single space.
            names.push_back(device->deviceName + " " + device->linkName);
        }
    }
    return names;
}

}  // namespace qxe::host
