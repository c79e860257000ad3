// Handlers and routines whose full bodies are built with their own subsystems. Until then
// each does the least its contract allows: the adapter never starts, so nothing below ever
// runs on an adapter; driver entry, registration and unload work completely.

#include "miniport/miniport.h"
#include "hw/helpers.h"
#include "hw/fw_tables.h"

// Start-up: will build the adapter and bring the chip up. Fails having allocated nothing.
NDIS_STATUS MPInitializeEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportDriverContext,
                           PNDIS_MINIPORT_INIT_PARAMETERS MiniportInitParameters)
{
    UNREFERENCED_PARAMETER(MiniportAdapterHandle);
    UNREFERENCED_PARAMETER(MiniportDriverContext);
    UNREFERENCED_PARAMETER(MiniportInitParameters);
    return NDIS_STATUS_FAILURE;
}

// Halt: will stop the hardware and free the adapter.
VOID MPHalt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(HaltAction);
}

// Pause: will stop receive indications and drain sends, completing later.
NDIS_STATUS MPPause(NDIS_HANDLE MiniportAdapterContext, PNDIS_MINIPORT_PAUSE_PARAMETERS MiniportPauseParameters)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(MiniportPauseParameters);
    return NDIS_STATUS_SUCCESS;
}

// Restart: will mark the adapter running.
NDIS_STATUS MPRestart(NDIS_HANDLE MiniportAdapterContext,
                      PNDIS_MINIPORT_RESTART_PARAMETERS MiniportRestartParameters)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(MiniportRestartParameters);
    return NDIS_STATUS_SUCCESS;
}

// OID requests: will dispatch queries and sets to their handlers.
NDIS_STATUS MPOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(NdisRequest);
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Send: will hand every NET_BUFFER to a transmit control block. For now every list is
// completed at once with a failure, so none is lost.
VOID MPSendNetBufferListsDispatch(NDIS_HANDLE MiniportAdapterContext, PNET_BUFFER_LIST NetBufferLists,
                                  NDIS_PORT_NUMBER PortNumber, ULONG SendFlags)
{
    UNREFERENCED_PARAMETER(PortNumber);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    for (PNET_BUFFER_LIST Nbl = NetBufferLists; Nbl != nullptr; Nbl = NET_BUFFER_LIST_NEXT_NBL(Nbl)) {
        NET_BUFFER_LIST_STATUS(Nbl) = NDIS_STATUS_FAILURE;
    }
    if (NetBufferLists != nullptr) {
        NdisMSendNetBufferListsComplete(Adapter->AdapterHandle, NetBufferLists,
                                        (SendFlags & NDIS_SEND_FLAGS_DISPATCH_LEVEL)
                                            ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL
                                            : 0);
    }
}

// Return: will re-post the receive buffers; the driver indicates nothing yet.
VOID MPReturnNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PNET_BUFFER_LIST NetBufferLists, ULONG ReturnFlags)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(NetBufferLists);
    UNREFERENCED_PARAMETER(ReturnFlags);
}

// Cancel send: will complete queued lists of that cancel id; nothing is ever queued yet.
VOID MPCancelSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(CancelId);
}

// Reset: will reset the hardware, completing at once or from the watchdog.
NDIS_STATUS MPReset(NDIS_HANDLE MiniportAdapterContext, PBOOLEAN AddressingReset)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    *AddressingReset = TRUE;
    return NDIS_STATUS_SUCCESS;
}

// PnP events: will handle surprise removal and power-profile changes.
VOID MPPnPEventNotify(NDIS_HANDLE MiniportAdapterContext, PNET_DEVICE_PNP_EVENT NetDevicePnPEvent)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(NetDevicePnPEvent);
}

// Cancel OID: will abort a parked request with that id.
VOID MPCancelOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(RequestId);
}

#if QXE_NDIS_VERSION >= 0x620
// Direct OIDs: will refuse every direct request the same way.
NDIS_STATUS MPDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(NdisRequest);
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Cancel direct OID: will do nothing either (no direct request is ever pending).
VOID MPCancelDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(RequestId);
}
#endif

// Hang check: will look at stuck sends, lost configuration and the receive engine.
BOOLEAN NICCheckForHang(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
}

// Shutdown: will power the controller down into its wake state.
VOID MPShutdown(PMP_ADAPTER Adapter, NDIS_SHUTDOWN_ACTION ShutdownAction)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(ShutdownAction);
}

// Configuration-window discovery: will read the MCFG table from the firmware tables, the
// registry copy or a memory scan. Finds nothing, so the legacy configuration ports are used.
BOOLEAN HwInitEcamBase(VOID)
{
    return FALSE;
}
