// A driver file for the platform suite: built like a deliverable (no C runtime, only
// DriverEntry exported), it reads a registry value, registers every handler and unloads.
#include <ndis.h>
#include <qxe_lock_order.h>

namespace {

// Written by NdisMRegisterMiniportDriver in DriverEntry and read again only by Unload, so it holds
// a usable handle only once registration has succeeded.
NDIS_HANDLE g_driver;

// Refusing every adapter means no miniport instance comes up; the data path and OID handlers below
// mainly give the registration table valid entries.
NDIS_STATUS Initialize(NDIS_HANDLE, NDIS_HANDLE, PNDIS_MINIPORT_INIT_PARAMETERS) { return NDIS_STATUS_FAILURE; }
void Halt(NDIS_HANDLE, NDIS_HALT_ACTION) {}
NDIS_STATUS Pause(NDIS_HANDLE, PNDIS_MINIPORT_PAUSE_PARAMETERS) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS Restart(NDIS_HANDLE, PNDIS_MINIPORT_RESTART_PARAMETERS) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS Oid(NDIS_HANDLE, PNDIS_OID_REQUEST) { return NDIS_STATUS_NOT_SUPPORTED; }
void Send(NDIS_HANDLE, PNET_BUFFER_LIST, NDIS_PORT_NUMBER, ULONG) {}
void Return(NDIS_HANDLE, PNET_BUFFER_LIST, ULONG) {}
void CancelSend(NDIS_HANDLE, PVOID) {}
BOOLEAN Hang(NDIS_HANDLE) { return FALSE; }
NDIS_STATUS Reset(NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_SUCCESS; }
void PnP(NDIS_HANDLE, PNET_DEVICE_PNP_EVENT) {}
void Shutdown(NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {}
void CancelOid(NDIS_HANDLE, PVOID) {}

// Undoes what a successful DriverEntry set up: tracing and the miniport registration. A failed
// load cleans up inside DriverEntry instead.
void Unload(PDRIVER_OBJECT driverObject)
{
    QxeTraceCleanup(driverObject);
    NdisMDeregisterMiniportDriver(g_driver);
}

// Reads a REG_DWORD of the service key with the size probe; 0 when anything fails.
ULONG ReadAnswer(PUNICODE_STRING registryPath)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) {
        return 0;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Answer");
    ULONG needed = 0;
    ULONG value = 0;
    // The null buffer of length 0 makes this call fail on purpose: its result is the byte count in
    // needed, which sizes the allocation below.
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    // Either status means the value exists and needed was filled in. Anything else, such as a name
    // that is not found, leaves value at 0.
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
        auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, needed, 0x544C4E51));
        if (info != nullptr) {
            // The second query can fail too, and the type check keeps a string's bytes from being
            // taken for a number; in both cases value stays 0.
            if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, needed, &needed)) &&
                info->Type == REG_DWORD) {
                NdisMoveMemory(&value, info->Data, sizeof(value));
            }
            ExFreePoolWithTag(info, 0x544C4E51);
        }
    }
    ZwClose(key);
    return value;
}

}  // namespace

extern "C" {

// Nothing refers to this constant, so "used" is what makes the compiler keep it.
__attribute__((used, section(".qxe_version"))) const char LoadableVersion[] = "loadable 3.4";

// The lock order of a context holding two spin locks, Outer (offset 0) before Inner.
__attribute__((used, section(QXE_LOCK_ORDER_SECTION))) const QXE_LOCK_ORDER LoadableLockOrder = {
    QXE_LOCK_ORDER_MAGIC, sizeof(QXE_LOCK_ORDER), "Ctx", 2, 0,
    {{0, 10, 0, "Outer"}, {sizeof(NDIS_SPIN_LOCK), 20, 0, "Inner"}}, {}};

__attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    QxeTraceInit(driverObject, registryPath);
    // Only an Answer of 42 lets the load go on. An absent key or value reads as 0 and takes this
    // exit, where tracing is the one thing to undo.
    if (ReadAnswer(registryPath) != 42) {
        QxeTraceCleanup(driverObject);
        return STATUS_UNSUCCESSFUL;
    }
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS c;
    // Clears the stack contents first, so a field not assigned below reads as zero or null.
    NdisZeroMemory(&c, sizeof(c));
    c.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
    c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    // Size and Revision describe the same structure layout and have to change together.
    c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    c.MajorNdisVersion = 6;
    c.MinorNdisVersion = 30;
    c.InitializeHandlerEx = Initialize;
    c.HaltHandlerEx = Halt;
    c.UnloadHandler = Unload;
    c.PauseHandler = Pause;
    c.RestartHandler = Restart;
    c.OidRequestHandler = Oid;
    c.SendNetBufferListsHandler = Send;
    c.ReturnNetBufferListsHandler = Return;
    c.CancelSendHandler = CancelSend;
    c.CheckForHangHandlerEx = Hang;
    c.ResetHandlerEx = Reset;
    c.DevicePnPEventNotifyHandler = PnP;
    c.ShutdownHandlerEx = Shutdown;
    c.CancelOidRequestHandler = CancelOid;
    // Direct requests have the same signature as ordinary ones, so both paths share Oid and
    // CancelOid.
    c.DirectOidRequestHandler = Oid;
    c.CancelDirectOidRequestHandler = CancelOid;
    c.SetOptionsHandler = [](NDIS_HANDLE, NDIS_HANDLE) -> NDIS_STATUS { return NDIS_STATUS_SUCCESS; };
    NDIS_STATUS status = NdisMRegisterMiniportDriver(driverObject, registryPath, nullptr, &c, &g_driver);
    // Unload is not called for a driver whose DriverEntry fails, so tracing has to be stopped
    // here.
    if (status != NDIS_STATUS_SUCCESS) {
        QxeTraceCleanup(driverObject);
    }
    return status;
}

}  // extern "C"
