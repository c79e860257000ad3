/*
 * Forwards each miniport callback that has a matching std::function in the one shared g_mini to
 * that function, and falls back to a fixed answer when it is empty. The functions are looked up at
 * call time, so one replaced after registration takes effect at the next callback. The
 * characteristics and trace switch, by contrast, are read when MiniDriverEntry runs, so Reset has
 * to fill the table and a test has to adjust it before then.
 */
#include "mini_driver.h"

#include <cstring>

namespace {

MiniDriver g_mini;
// Only its address is used, as a non-null adapter context.
int g_context;  // what the adapter context points at

NDIS_STATUS SetOptions(NDIS_HANDLE driverHandle, NDIS_HANDLE)
{
    return g_mini.setOptions ? g_mini.setOptions(driverHandle) : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Initialize(NDIS_HANDLE adapterHandle, NDIS_HANDLE, PNDIS_MINIPORT_INIT_PARAMETERS params)
{
    return g_mini.initialize ? g_mini.initialize(adapterHandle, params) : SetBasicAttributes(adapterHandle, &g_context);
}

void Halt(NDIS_HANDLE context, NDIS_HALT_ACTION action)
{
    // Stored before the callback, so a replaced halt can already read it.
    g_mini.haltAction = action;
    if (g_mini.halt) {
        g_mini.halt(context);
    }
}

void Unload(PDRIVER_OBJECT driverObject)
{
    if (g_mini.unload) {
        g_mini.unload();
    }
    // Tracing outlasts the unload function. The flag must still hold the value MiniDriverEntry
    // saw, or setup and cleanup no longer pair up.
    if (g_mini.traceInit) {
        QxeTraceCleanup(driverObject);
    }
    NdisMDeregisterMiniportDriver(g_mini.driverHandle);
}

NDIS_STATUS Pause(NDIS_HANDLE context, PNDIS_MINIPORT_PAUSE_PARAMETERS)
{
    return g_mini.pause ? g_mini.pause(context) : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Restart(NDIS_HANDLE context, PNDIS_MINIPORT_RESTART_PARAMETERS)
{
    return g_mini.restart ? g_mini.restart(context) : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Oid(NDIS_HANDLE context, PNDIS_OID_REQUEST request)
{
    // Success would claim that the request was carried out, so an unhandled one is refused.
    return g_mini.oid ? g_mini.oid(context, request) : NDIS_STATUS_NOT_SUPPORTED;
}

void Send(NDIS_HANDLE context, PNET_BUFFER_LIST lists, NDIS_PORT_NUMBER, ULONG flags)
{
    if (g_mini.send) {
        g_mini.send(context, lists, flags);
    }
}

void Return(NDIS_HANDLE context, PNET_BUFFER_LIST lists, ULONG flags)
{
    if (g_mini.returnLists) {
        g_mini.returnLists(context, lists, flags);
    }
}

void CancelSend(NDIS_HANDLE, PVOID) {}
BOOLEAN CheckForHang(NDIS_HANDLE context) { return g_mini.checkForHang ? g_mini.checkForHang(context) : FALSE; }

NDIS_STATUS Reset(NDIS_HANDLE context, PBOOLEAN addressingReset)
{
    // The default leaves addressingReset as the caller set it.
    return g_mini.reset ? g_mini.reset(context, addressingReset) : NDIS_STATUS_SUCCESS;
}

void PnP(NDIS_HANDLE, PNET_DEVICE_PNP_EVENT) {}
void Shutdown(NDIS_HANDLE context, NDIS_SHUTDOWN_ACTION action)
{
    if (g_mini.shutdown) {
        g_mini.shutdown(context, action);
    }
}
void CancelOid(NDIS_HANDLE, PVOID) {}

}  // namespace

MiniDriver& Mini() { return g_mini; }

void MiniDriver::Reset()
{
    *this = MiniDriver();
    // The assignment above zeroed the table and dropped every replaced function. Handlers not set
    // below stay null, such as the direct OID pair, which a test adds itself.
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS& c = chars;
    c.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
    c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    c.MajorNdisVersion = 6;
    c.MinorNdisVersion = 40;
    c.MajorDriverVersion = 1;
    c.SetOptionsHandler = SetOptions;
    c.InitializeHandlerEx = Initialize;
    c.HaltHandlerEx = Halt;
    c.UnloadHandler = Unload;
    c.PauseHandler = Pause;
    c.RestartHandler = Restart;
    c.OidRequestHandler = Oid;
    c.SendNetBufferListsHandler = Send;
    c.ReturnNetBufferListsHandler = Return;
    c.CancelSendHandler = CancelSend;
    c.CheckForHangHandlerEx = CheckForHang;
    // The qualifier is needed: plain Reset would name this member function, not the handler.
    c.ResetHandlerEx = ::Reset;
    c.DevicePnPEventNotifyHandler = PnP;
    c.ShutdownHandlerEx = Shutdown;
    c.CancelOidRequestHandler = CancelOid;
}

NDIS_STATUS SetBasicAttributes(NDIS_HANDLE adapterHandle, NDIS_HANDLE context)
{
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    auto& r = attributes.RegistrationAttributes;
    r.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, 2,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_2)};
    r.MiniportAdapterContext = context;
    r.AttributeFlags = NDIS_MINIPORT_ATTRIBUTES_HARDWARE_DEVICE | NDIS_MINIPORT_ATTRIBUTES_BUS_MASTER | g_mini.attributeFlags;
    r.InterfaceType = NdisInterfacePci;
    r.CheckForHangTimeInSeconds = g_mini.checkForHangSeconds;
    NDIS_STATUS status = NdisMSetMiniportAttributes(adapterHandle, &attributes);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    // Static, so the pointer handed over below stays valid after the return.
    static NDIS_OID oids[] = {OID_GEN_SUPPORTED_LIST, OID_GEN_LINK_SPEED};
    // The attributes type is a union, so registration values left in it would be read as general
    // attributes.
    std::memset(&attributes, 0, sizeof(attributes));
    auto& g = attributes.GeneralAttributes;
    g.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, 2,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2)};
    g.MacAddressLength = 6;
    g.SupportedOidList = oids;
    // In bytes, not entries: two 4-byte OIDs give 8.
    g.SupportedOidListLength = sizeof(oids);
    return NdisMSetMiniportAttributes(adapterHandle, &attributes);
}

extern "C" NTSTATUS MiniDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    // Comes first because registration can already call SetOptions.
    if (g_mini.traceInit) {
        QxeTraceInit(driverObject, registryPath);
    }
    NDIS_STATUS status =
        NdisMRegisterMiniportDriver(driverObject, registryPath, nullptr, &g_mini.chars, &g_mini.driverHandle);
    // A driver whose entry fails gets no unload call, so tracing is undone here.
    if (status != NDIS_STATUS_SUCCESS && g_mini.traceInit) {
        QxeTraceCleanup(driverObject);
    }
    return status;
}
