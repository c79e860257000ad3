// The adapter's control device: the maker's tools reach the OID handlers, the hardware-test
// requests and the adapter's identity record through it, without the network stack.

#include "requests/control_device.h"
#include "requests/hw_test.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "miniport/miniport.h"
#include "miniport/dpc.h"
#include "miniport/outside_calls.h"
#include "hw/chip.h"
#include "hw/helpers.h"

BOOLEAN MpIsControlDeviceRequest(PNDIS_OID_REQUEST Request)
{
    return Request->PortNumber == MP_CONTROL_REQUEST_PORT;
}

// The waiting tool's thread resumes on its own stack with the status.
VOID MpCompleteControlOidRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, NDIS_STATUS Status)
{
    auto Control = CONTAINING_RECORD(Request, MP_CONTROL_REQUEST, Request);
    Adapter->PendedInternalRequest = nullptr;
    Control->Status = Status;
    NdisSetEvent(&Control->Event);
}

#if QXE_NDIS_VERSION >= 0x620

namespace {

// Only the system and administrators may open a device that reaches registers and EEPROM.
const NDIS_STRING DeviceSecurity = NDIS_STRING_CONST("D:P(A;;GA;;;SY)(A;;GA;;;BA)");

constexpr ULONG MP_NET_CFG_ID_BUFFER = 128;
constexpr USHORT MP_DEVICE_NAME_CAPACITY = 256;
constexpr ULONG MP_REGISTER_ATTEMPTS = 20;

// One attempt: reads the instance identifier, formats both names and registers.
NDIS_STATUS MpRegisterDeviceOnce(NDIS_HANDLE NdisDriverHandle, PMP_ADAPTER Adapter,
                                 PNDIS_DEVICE_OBJECT_ATTRIBUTES Attributes)
{
    auto Id = static_cast<PWCHAR>(
        NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, MP_NET_CFG_ID_BUFFER, MP_MEMORY_TAG, LowPoolPriority));
    if (Id == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    NdisZeroMemory(Id, MP_NET_CFG_ID_BUFFER);
    NDIS_STATUS Status = NICReadRegString(Adapter->AdapterHandle, u"NetCfgInstanceId", Id, MP_NET_CFG_ID_BUFFER);
    if (Status == NDIS_STATUS_FAILURE) {
        NdisFreeMemory(Id, 0, 0);
        return NDIS_STATUS_FAILURE;
    }
    // A value that fills the buffer has no terminator of its own.
    Id[MP_NET_CFG_ID_BUFFER / sizeof(WCHAR) - 1] = 0;

    WCHAR DeviceBuffer[MP_DEVICE_NAME_CAPACITY / sizeof(WCHAR)];
    WCHAR LinkBuffer[MP_DEVICE_NAME_CAPACITY / sizeof(WCHAR)];
    NDIS_STRING DeviceName = {0, MP_DEVICE_NAME_CAPACITY, DeviceBuffer};
    NDIS_STRING LinkName = {0, MP_DEVICE_NAME_CAPACITY, LinkBuffer};
    Status = RtlUnicodeStringPrintf(&DeviceName, u"%s%s", u"\\Device\\QuenlarCard", Id);
    if (Status == STATUS_SUCCESS) {
        Status = RtlUnicodeStringPrintf(&LinkName, u"%s%s", u"\\DosDevices\\QuenlarCard", Id);
    }
    if (Status != STATUS_SUCCESS) {
        NdisFreeMemory(Id, 0, 0);
        return Status;
    }
    Attributes->DeviceName = &DeviceName;
    Attributes->SymbolicName = &LinkName;
    Status = NdisRegisterDeviceEx(NdisDriverHandle, Attributes, &Adapter->ControlDeviceObject,
                                  &Adapter->ControlDeviceHandle);
    Attributes->DeviceName = nullptr;
    Attributes->SymbolicName = nullptr;
    NdisFreeMemory(Id, 0, 0);
    return Status;
}

// Drops a control-device request's reference. Halt waits for the last one: whoever takes the
// count to 0 sets the event, and nothing of the adapter may be touched after that.
VOID MpDereferenceControlAdapter(PMP_ADAPTER Adapter)
{
    if (InterlockedDecrement(&Adapter->RefCount) == 0) {
        NdisSetEvent(&Adapter->RefDoneEvent);
    }
}

// The adapter an IRP of the device may use, referenced so that halt cannot free it underneath;
// null once the deregistration has unbound it (a handle opened before the halt still sends
// its I/O controls, cleanup and close). The pointer is read and the count raised in one step
// under ControlDeviceBindingLock, which the deregistration takes to clear the pointer: halt's
// last drop cannot fall between the two. ForRequest: an adapter being halted or removed is
// refused too. PASSIVE_LEVEL or DISPATCH_LEVEL.
PMP_ADAPTER MpReferenceControlAdapter(PDEVICE_OBJECT DeviceObject, BOOLEAN ForRequest)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&ControlDeviceBindingLock);
    auto Extension = static_cast<PMP_ADAPTER*>(NdisGetDeviceReservedExtension(DeviceObject));
    PMP_ADAPTER Adapter = Extension != nullptr ? *Extension : nullptr;
    if (Adapter != nullptr &&
        (!ForRequest ||
         !(MpAdapterFlags(Adapter) & (fMP_ADAPTER_HALT_IN_PROGRESS | fMP_ADAPTER_REMOVE_IN_PROGRESS)))) {
        InterlockedIncrement(&Adapter->RefCount);
    } else {
        Adapter = nullptr;
    }
    MpReleaseSpinLock(&ControlDeviceBindingLock, AtDispatch);
    return Adapter;
}

// The identity record: only its own fields are written, every other byte stays as sent.
NTSTATUS MpGetAdapterIdentity(PMP_ADAPTER Adapter, PUCHAR Record, ULONG InputLength, ULONG OutputLength,
                              PULONG_PTR Information)
{
    if (InputLength < MP_IDENTITY_RECORD_SIZE || OutputLength < MP_IDENTITY_RECORD_SIZE) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (Adapter->DeviceInstanceIdCache == nullptr) {
        PVOID Cache = NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, MP_DEVICE_INSTANCE_ID_SIZE,
                                                        MP_MEMORY_TAG, LowPoolPriority);
        if (Cache == nullptr) {
            return STATUS_DEVICE_NOT_READY;
        }
        NdisZeroMemory(Cache, MP_DEVICE_INSTANCE_ID_SIZE);
        if (NICReadRegString(Adapter->AdapterHandle, u"DeviceInstanceID", Cache, MP_DEVICE_INSTANCE_ID_SIZE) !=
            NDIS_STATUS_SUCCESS) {
            NICFreePool(Cache);
            return STATUS_DEVICE_NOT_READY;
        }
        Adapter->DeviceInstanceIdCache = Cache;
    }
    NdisMoveMemory(Record + MP_IDENTITY_DEVICE_INSTANCE, Adapter->DeviceInstanceIdCache, MP_DEVICE_INSTANCE_ID_SIZE);
    ULONG Size = 0;
    const char* Description = NICGetVendorDescription(Adapter, &Size);
    if (Size > MP_IDENTITY_DESCRIPTION_MAX) {
        Size = MP_IDENTITY_DESCRIPTION_MAX;
    }
    NdisMoveMemory(Record + MP_IDENTITY_DESCRIPTION, Description, Size);
    NdisMoveMemory(Record + MP_IDENTITY_STATION_ADDRESS, Adapter->CurrentAddress, 6);
    NdisMoveMemory(Record + MP_IDENTITY_VENDOR_ID, &Adapter->VendorID, 2);
    NdisMoveMemory(Record + MP_IDENTITY_DEVICE_ID, &Adapter->DeviceID, 2);
    NdisMoveMemory(Record + MP_IDENTITY_IO_BASE, &Adapter->IoBaseAddress, 4);
    *Information = MP_IDENTITY_RECORD_SIZE;
    return STATUS_SUCCESS;
}

// One I/O control at a time per adapter: a second one while the first is inside the driver
// (another thread of the tool on the same handle) is refused.
BOOLEAN MpClaimControlRequest(PMP_ADAPTER Adapter)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->ControlDeviceLock);
    const BOOLEAN Claimed = Adapter->ControlRequestBusy == 0;
    Adapter->ControlRequestBusy = 1;
    MpReleaseSpinLock(&Adapter->ControlDeviceLock, AtDispatch);
    return Claimed;
}

VOID MpReleaseControlRequest(PMP_ADAPTER Adapter)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->ControlDeviceLock);
    Adapter->ControlRequestBusy = 0;
    MpReleaseSpinLock(&Adapter->ControlDeviceLock, AtDispatch);
}

NTSTATUS MpDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp, PULONG_PTR Information)
{
    PIO_STACK_LOCATION Stack = IoGetCurrentIrpStackLocation(Irp);
    const ULONG Code = Stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG InputLength = Stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG OutputLength = Stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto Buffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);

    if (Code != IOCTL_MP_QUERY_OID && Code != IOCTL_MP_SET_OID && Code != IOCTL_MP_GET_ADAPTER_IDENTITY) {
        return STATUS_NOT_SUPPORTED;
    }
    PMP_ADAPTER Adapter = MpReferenceControlAdapter(DeviceObject, TRUE);
    if (Adapter == nullptr) {
        return STATUS_INTERNAL_ERROR;
    }
    NTSTATUS Status = STATUS_DEVICE_BUSY;
    if (Buffer == nullptr && (InputLength != 0 || OutputLength != 0)) {
        Status = STATUS_INVALID_PARAMETER;
    } else if (MpClaimControlRequest(Adapter)) {
        FW_ROUTINE fwRoutine(Adapter);
        // The system buffer behind the input is not the tool's: nothing of it may go back.
        if (OutputLength > InputLength) {
            NdisZeroMemory(Buffer + InputLength, OutputLength - InputLength);
        }
        if (Code == IOCTL_MP_QUERY_OID) {
            Status = MpControlMapStatus(
                MpControlQueryOid(Adapter, Buffer, InputLength, OutputLength, Information, Stack->FileObject));
        } else if (Code == IOCTL_MP_SET_OID) {
            Status = MpControlMapStatus(MpControlSetOid(Adapter, Buffer, InputLength, Stack->FileObject));
        } else {
            Status = MpGetAdapterIdentity(Adapter, Buffer, InputLength, OutputLength, Information);
        }
        MpReleaseControlRequest(Adapter);
    }
    MpDereferenceControlAdapter(Adapter);
    return Status;
}

}  // namespace

NDIS_STATUS MPRegisterDevice(NDIS_HANDLE NdisDriverHandle, PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "==>MPRegisterDevice\n");
    PDRIVER_DISPATCH Dispatch[IRP_MJ_MAXIMUM_FUNCTION + 1];
    for (ULONG i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) {
        Dispatch[i] = i <= IRP_MJ_SET_QUOTA ? MPDispatch : nullptr;
    }
    NDIS_DEVICE_OBJECT_ATTRIBUTES Attributes;
    NdisZeroMemory(&Attributes, sizeof(Attributes));
    Attributes.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    Attributes.Header.Revision = NDIS_DEVICE_OBJECT_ATTRIBUTES_REVISION_1;
    Attributes.Header.Size = NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1;  // NOLINT(bugprone-sizeof-expression): size through a pointer field
    Attributes.MajorFunctions = Dispatch;
    Attributes.ExtensionSize = sizeof(PMP_ADAPTER);  // NOLINT(bugprone-sizeof-expression): the extension holds the adapter pointer
    Attributes.DefaultSDDLString = &DeviceSecurity;

    NDIS_STATUS Status = NDIS_STATUS_NOT_SUPPORTED;
    for (ULONG Attempt = 0; Attempt < MP_REGISTER_ATTEMPTS && Status == NDIS_STATUS_NOT_SUPPORTED; Attempt++) {
        Status = MpRegisterDeviceOnce(NdisDriverHandle, Adapter, &Attributes);
    }
    if (Status == NDIS_STATUS_SUCCESS) {
        BOOLEAN AtDispatch = MpAcquireSpinLock(&ControlDeviceBindingLock);
        auto Extension = static_cast<PMP_ADAPTER*>(NdisGetDeviceReservedExtension(Adapter->ControlDeviceObject));
        *Extension = Adapter;
        MpReleaseSpinLock(&ControlDeviceBindingLock, AtDispatch);
    } else {
        Adapter->ControlDeviceObject = nullptr;
        Adapter->ControlDeviceHandle = nullptr;
    }
    MpDebugPrint(MP_TRACE, "<==MPRegisterDevice: %x\n", Status);
    return Status;
}

NDIS_STATUS MPDeregisterDevice(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "==>MPDeregisterDevice\n");
    if (Adapter->ControlDeviceHandle != nullptr) {
        // The device object outlives this while a tool's handle is open, and its IRPs still
        // come: they find no adapter from here on, and the ones that already hold a reference
        // are what halt waits for.
        BOOLEAN AtDispatch = MpAcquireSpinLock(&ControlDeviceBindingLock);
        auto Extension = static_cast<PMP_ADAPTER*>(NdisGetDeviceReservedExtension(Adapter->ControlDeviceObject));
        *Extension = nullptr;
        MpReleaseSpinLock(&ControlDeviceBindingLock, AtDispatch);
        NdisDeregisterDeviceEx(Adapter->ControlDeviceHandle);
        Adapter->ControlDeviceHandle = nullptr;
        Adapter->ControlDeviceObject = nullptr;
    }
    MpDebugPrint(MP_TRACE, "<== MPDeregisterDevice: %x\n", 0);
    return NDIS_STATUS_SUCCESS;
}

NTSTATUS MPDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    PIO_STACK_LOCATION Stack = IoGetCurrentIrpStackLocation(Irp);
    ULONG_PTR Information = 0;
    NTSTATUS Status = STATUS_SUCCESS;

    switch (Stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        MpDebugPrint(MP_TRACE, "++++++ IRP MJ CREATE \n");
        Status = STATUS_DEVICE_NOT_READY;
        PMP_ADAPTER Adapter = MpReferenceControlAdapter(DeviceObject, FALSE);
        if (Adapter != nullptr) {
            BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->ControlDeviceLock);
            if (Adapter->ControlDeviceOpenCount == 0) {
                Adapter->ControlDeviceOpenCount = 1;
                Status = STATUS_SUCCESS;
            }
            MpReleaseSpinLock(&Adapter->ControlDeviceLock, AtDispatch);
            MpDereferenceControlAdapter(Adapter);
        }
        break;
    }
    case IRP_MJ_CLOSE: {
        MpDebugPrint(MP_TRACE, "++++++ IRP MJ CLOSE \n");
        // After the halt the handle's state went with the adapter: nothing is left to end.
        PMP_ADAPTER Adapter = MpReferenceControlAdapter(DeviceObject, FALSE);
        if (Adapter != nullptr) {
            // What the handle held ends with it: its diagnostic lock and its loopback test.
            NICDiagLockHandleClosed(Adapter, Stack->FileObject);
            HwTestHandleClosed(Adapter, Stack->FileObject);
            BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->ControlDeviceLock);
            if (Adapter->ControlDeviceOpenCount > 0) {
                Adapter->ControlDeviceOpenCount--;
            }
            MpReleaseSpinLock(&Adapter->ControlDeviceLock, AtDispatch);
            MpDereferenceControlAdapter(Adapter);
        }
        break;
    }
    case IRP_MJ_DEVICE_CONTROL:
        MpDebugPrint(MP_TRACE, "++++++ IRP MJ IOCTL \n");
        if (NdisMiniportDriverHandle == nullptr) {
            MpDebugPrint(MP_TRACE, "++++++ INTERNAL ERROR \n");
            Status = STATUS_INTERNAL_ERROR;
        } else {
            MpDebugPrint(MP_TRACE, "==>MPDispatch \n");
            Status = MpDeviceControl(DeviceObject, Irp, &Information);
        }
        break;
    default:
        Status = STATUS_NOT_SUPPORTED;
        break;
    }
    // Every IRP is completed here, the internal-error one too (an uncompleted IRP would hang
    // the tool).
    if (!NT_SUCCESS(Status)) {
        Information = 0;
    }
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

NTSTATUS MpControlMapStatus(NDIS_STATUS Status)
{
    switch (Status) {
    case NDIS_STATUS_SUCCESS:
    case NDIS_STATUS_PENDING:
    case NDIS_STATUS_BUFFER_OVERFLOW:
    case NDIS_STATUS_FAILURE:
    case NDIS_STATUS_RESOURCES:
    case NDIS_STATUS_NOT_SUPPORTED:
        return Status;
    case NDIS_STATUS_BUFFER_TOO_SHORT:
        return STATUS_BUFFER_TOO_SMALL;
    case NDIS_STATUS_INVALID_LENGTH:
        return STATUS_INVALID_BUFFER_SIZE;
    case NDIS_STATUS_INVALID_DATA:
        return STATUS_INVALID_PARAMETER;
    case NDIS_STATUS_ADAPTER_NOT_FOUND:
        return STATUS_NO_MORE_ENTRIES;
    case NDIS_STATUS_ADAPTER_NOT_READY:
        return STATUS_DEVICE_NOT_READY;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

namespace {

// The OID code and the carried word of an OID I/O control buffer; the name goes to the trace.
NDIS_OID MpReadControlOid(const UCHAR* Buffer, PULONG Carried)
{
    NDIS_OID Oid;
    NdisMoveMemory(&Oid, Buffer, sizeof(Oid));
    NdisMoveMemory(Carried, Buffer + 4, sizeof(*Carried));
    MpDebugTraceOidName(Oid);
    return Oid;
}

}  // namespace

NDIS_STATUS MpControlQueryOid(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG InputLength, ULONG OutputLength,
                              PULONG_PTR Information, PFILE_OBJECT FileObject)
{
    if (OutputLength < MP_CONTROL_OID_MIN_BUFFER || InputLength < MP_CONTROL_OID_HEADER) {
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    ULONG Carried;
    const NDIS_OID Oid = MpReadControlOid(Buffer, &Carried);
    if (HwTestIsTestQuery(Oid)) {
        return HwTestQueryOid(Adapter, Oid, Buffer, OutputLength, Information);
    }
    ULONG ByteCount = 0;
    NDIS_STATUS Status = MpIssueControlOidRequest(Adapter, Carried, NdisRequestQueryInformation, Oid,
                                                  Buffer + MP_CONTROL_OID_HEADER, OutputLength - MP_CONTROL_OID_HEADER,
                                                  &ByteCount, FileObject);
    if (Status == NDIS_STATUS_SUCCESS) {
        *Information = ByteCount + MP_CONTROL_OID_HEADER;
    }
    return Status;
}

NDIS_STATUS MpControlSetOid(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG InputLength, PFILE_OBJECT FileObject)
{
    if (Adapter->HwTestMode != 1) {
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (InputLength < MP_CONTROL_OID_MIN_BUFFER) {
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    ULONG Carried;
    const NDIS_OID Oid = MpReadControlOid(Buffer, &Carried);
    if (HwTestIsTestSet(Oid)) {
        return HwTestSetOid(Adapter, Oid, Buffer, InputLength);
    }
    ULONG ByteCount = 0;
    // NDIS's own sets never overlap its set-power; the tool's may, and its handlers program the
    // controller: each counts itself in so that a set-power waits for it, and is refused while
    // the adapter sleeps or changes power. The tool's set-power keeps its own marks.
    const BOOLEAN Counted = Oid != OID_PNP_SET_POWER;
    if (Counted && !MpEnterChipRequest(Adapter)) {
        return NDIS_STATUS_ADAPTER_NOT_READY;
    }
    const NDIS_STATUS Status =
        MpIssueControlOidRequest(Adapter, Carried, NdisRequestSetInformation, Oid, Buffer + MP_CONTROL_OID_HEADER,
                                 InputLength - MP_CONTROL_OID_HEADER, &ByteCount, FileObject);
    if (Counted) {
        MpLeaveChipRequest(Adapter);
    }
    return Status;
}

NDIS_STATUS MpIssueControlOidRequest(PMP_ADAPTER Adapter, ULONG Carried, NDIS_REQUEST_TYPE Type, NDIS_OID Oid,
                                     PVOID Buffer, ULONG Length, PULONG ByteCount, PFILE_OBJECT FileObject)
{
    UNREFERENCED_PARAMETER(Carried);
    MP_CONTROL_REQUEST Control;
    NdisZeroMemory(&Control, sizeof(Control));
    PNDIS_OID_REQUEST Request = &Control.Request;
    Request->Header.Type = NDIS_OBJECT_TYPE_OID_REQUEST;
    Request->Header.Revision = NDIS_OID_REQUEST_REVISION_1;
    Request->Header.Size = NDIS_SIZEOF_OID_REQUEST_REVISION_1;
    Request->RequestType = Type;
    Request->PortNumber = MP_CONTROL_REQUEST_PORT;
    // Query and set share the layout of the OID, buffer and count fields.
    Request->DATA.QUERY_INFORMATION.Oid = Oid;
    Request->DATA.QUERY_INFORMATION.InformationBuffer = Buffer;
    Request->DATA.QUERY_INFORMATION.InformationBufferLength = Length;
    Control.FileObject = FileObject;
    NdisInitializeEvent(&Control.Event);

    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    *ByteCount = 0;
    if (Type == NdisRequestQueryInformation) {
        Status = MPQueryInformation(Adapter, Request);
    } else if (Type == NdisRequestSetInformation) {
        Status = MPSetInformation(Adapter, Request);
    } else {
        return NDIS_STATUS_SUCCESS;
    }

    if (Status == NDIS_STATUS_PENDING) {
        // The request lives on this stack: it may not stay parked once this routine returns.
        if (!NdisWaitEvent(&Control.Event, MP_CONTROL_REQUEST_WAIT_MS)) {
            BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
            if (Adapter->PendedInternalRequest == Request) {
                Adapter->PendedInternalRequest = nullptr;
                Control.Status = NDIS_STATUS_REQUEST_ABORTED;
            }
            MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
        }
        Status = Control.Status;
    }
    if (Status == NDIS_STATUS_SUCCESS) {
        const ULONG Written = Request->DATA.QUERY_INFORMATION.BytesWritten;
        *ByteCount = Written < Length ? Written : Length;
    }
    return Status;
}

#endif
