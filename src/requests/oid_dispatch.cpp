// OID request dispatch: the handlers NDIS calls, the state gate every request passes, the two
// parking slots of the link-state queries and the diagnostic lock.

#include "requests/oid_request.h"
#include "requests/control_device.h"
#include "miniport/dpc.h"
#include "miniport/miniport.h"
#include "hw/helpers.h"

// ---- the supported-OID list ----------------------------------------------------------------

extern constexpr NDIS_OID SupportedOidList[] = {
    OID_GEN_SUPPORTED_LIST,
    OID_GEN_HARDWARE_STATUS,
    OID_GEN_MEDIA_SUPPORTED,
    OID_GEN_MEDIA_IN_USE,
    OID_GEN_MAXIMUM_LOOKAHEAD,
    OID_GEN_MAXIMUM_FRAME_SIZE,
    OID_GEN_LINK_SPEED,
    OID_GEN_TRANSMIT_BUFFER_SPACE,
    OID_GEN_RECEIVE_BUFFER_SPACE,
    OID_GEN_TRANSMIT_BLOCK_SIZE,
    OID_GEN_RECEIVE_BLOCK_SIZE,
    OID_GEN_VENDOR_ID,
    OID_GEN_VENDOR_DESCRIPTION,
    OID_GEN_VENDOR_DRIVER_VERSION,
    OID_GEN_CURRENT_PACKET_FILTER,
    OID_GEN_CURRENT_LOOKAHEAD,
    OID_GEN_DRIVER_VERSION,
    OID_GEN_MAXIMUM_TOTAL_SIZE,
    OID_GEN_MAC_OPTIONS,
    OID_GEN_MEDIA_CONNECT_STATUS,
    OID_GEN_MAXIMUM_SEND_PACKETS,
    OID_GEN_XMIT_OK,
    OID_GEN_RCV_OK,
    OID_GEN_XMIT_ERROR,
    OID_GEN_RCV_ERROR,
    OID_GEN_RCV_NO_BUFFER,
    OID_GEN_STATISTICS,
    OID_GEN_RCV_CRC_ERROR,
    OID_GEN_TRANSMIT_QUEUE_LENGTH,
#if QXE_NDIS_VERSION >= 0x620
    OID_GEN_PHYSICAL_MEDIUM_EX,
#else
    OID_GEN_PHYSICAL_MEDIUM,
#endif
    OID_GEN_DIRECTED_BYTES_XMIT,
    OID_GEN_DIRECTED_FRAMES_XMIT,
    OID_GEN_MULTICAST_BYTES_XMIT,
    OID_GEN_MULTICAST_FRAMES_XMIT,
    OID_GEN_BROADCAST_BYTES_XMIT,
    OID_GEN_BROADCAST_FRAMES_XMIT,
    OID_GEN_DIRECTED_BYTES_RCV,
    OID_GEN_DIRECTED_FRAMES_RCV,
    OID_GEN_MULTICAST_BYTES_RCV,
    OID_GEN_MULTICAST_FRAMES_RCV,
    OID_GEN_BROADCAST_BYTES_RCV,
    OID_GEN_BROADCAST_FRAMES_RCV,
    OID_802_3_PERMANENT_ADDRESS,
    OID_802_3_CURRENT_ADDRESS,
    OID_802_3_MULTICAST_LIST,
    OID_802_3_MAXIMUM_LIST_SIZE,
    OID_802_3_RCV_ERROR_ALIGNMENT,
    OID_802_3_XMIT_ONE_COLLISION,
    OID_802_3_XMIT_MORE_COLLISIONS,
    OID_802_3_XMIT_DEFERRED,
    OID_802_3_XMIT_MAX_COLLISIONS,
    OID_802_3_RCV_OVERRUN,
    OID_802_3_XMIT_UNDERRUN,
    OID_802_3_XMIT_HEARTBEAT_FAILURE,
    OID_802_3_XMIT_TIMES_CRS_LOST,
    OID_802_3_XMIT_LATE_COLLISIONS,
#if QXE_NDIS_VERSION < 0x620
    OID_PNP_CAPABILITIES,
#endif
    OID_PNP_SET_POWER,
    OID_PNP_QUERY_POWER,
#if QXE_NDIS_VERSION < 0x620
    OID_PNP_ADD_WAKE_UP_PATTERN,
    OID_PNP_REMOVE_WAKE_UP_PATTERN,
    OID_PNP_ENABLE_WAKE_UP,
#endif
    OID_GEN_INTERRUPT_MODERATION,
    OID_TCP_OFFLOAD_CURRENT_CONFIG,
    OID_TCP_OFFLOAD_PARAMETERS,
    OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES,
    OID_OFFLOAD_ENCAPSULATION,
    OID_GEN_RECEIVE_SCALE_PARAMETERS,
    OID_GEN_RECEIVE_SCALE_CAPABILITIES,
#if QXE_NDIS_VERSION >= 0x620
    OID_GEN_HD_SPLIT_PARAMETERS,
    OID_GEN_HD_SPLIT_CURRENT_CONFIG,
    OID_PM_PARAMETERS,
    OID_PM_ADD_WOL_PATTERN,
    OID_PM_REMOVE_WOL_PATTERN,
    OID_PM_ADD_PROTOCOL_OFFLOAD,
    OID_PM_REMOVE_PROTOCOL_OFFLOAD,
#endif
};
// The explicit extern gives the constexpr list and its count external linkage, so
// MPQueryInformation can build the OID_GEN_SUPPORTED_LIST answer from them.
extern constexpr ULONG SupportedOidCount = sizeof(SupportedOidList) / sizeof(SupportedOidList[0]);
// Both builds share 65 entries. From 0x620 on seven header-data-split and PM codes join them (72),
// before that four PnP codes do (69). A code added to or dropped from the list has to change these
// numbers too.
static_assert(SupportedOidCount == (QXE_NDIS_VERSION >= 0x620 ? 72 : 69));

// ---- locks ---------------------------------------------------------------------------------

BOOLEAN NICAcquireAdapterLocks(PMP_ADAPTER Adapter)
{
    // Lock comes first because the NdisDpr call after it is only legal at DISPATCH_LEVEL. The
    // order Lock, SendLock, receive locks has to be the same wherever they nest, or two processors
    // can deadlock.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    NdisDprAcquireSpinLock(&Adapter->SendLock);
    MpAcquireRxQueueLocks(Adapter, TRUE);
    return AtDispatch;
}

// Undoes NICAcquireAdapterLocks in reverse order. AtDispatch must be the value that call returned,
// since Lock goes last and its release decides the IRQL the caller continues at.
VOID NICReleaseAdapterLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpReleaseRxQueueLocks(Adapter, TRUE);
    NdisDprReleaseSpinLock(&Adapter->SendLock);
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}

// ---- the state gate ------------------------------------------------------------------------

// NDIS_STATUS_SUCCESS when the adapter takes requests; else the refusal. Takes Lock. A
// set-power is never refused for a reset in progress (a reset NDIS issued from another
// processor just after handing it over): NDIS requires it to succeed, and the reset then
// completes after it.
static NDIS_STATUS MpOidStateGate(PMP_ADAPTER Adapter, const NDIS_OID_REQUEST* Request)
{
    // The direct path passes a null request, which therefore never counts as a set-power. The type
    // is checked before the OID because DATA is a union and SET_INFORMATION is meaningful only for
    // a set.
    const BOOLEAN SetPower = Request != nullptr && Request->RequestType == NdisRequestSetInformation &&
                             Request->DATA.SET_INFORMATION.Oid == OID_PNP_SET_POWER;
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    // Removal is tested before reset, so it refuses a set-power as well; the set-power exemption
    // covers the reset case alone.
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS) {
        Status = NDIS_STATUS_NOT_ACCEPTED;
    } else if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_RESET_IN_PROGRESS) && !SetPower) {
        Status = NDIS_STATUS_REQUEST_ABORTED;
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
    return Status;
}

// ---- handlers ------------------------------------------------------------------------------

NDIS_STATUS MPOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPOidRequest\n");

    NDIS_STATUS Status = MpOidStateGate(Adapter, NdisRequest);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // Constructed after the gate, so a refused request never creates it. It stays in scope for the
    // whole dispatch below and is destroyed when the handler returns.
    FW_ROUTINE fwRoutine(Adapter);

    switch (NdisRequest->RequestType) {
    // Both query types go to one handler, which reads its arguments from DATA.QUERY_INFORMATION in
    // either case.
    case NdisRequestQueryInformation:
    case NdisRequestQueryStatistics:
        Status = MPQueryInformation(Adapter, NdisRequest);
        break;
    case NdisRequestSetInformation:
        Status = MPSetInformation(Adapter, NdisRequest);
        break;
    // Any other request type, such as a method request, is refused without its data being looked
    // at.
    default:
        Status = NDIS_STATUS_NOT_SUPPORTED;
        break;
    }

    MpDebugPrint(MP_TRACE, "<==== MPOidRequest\n");
    return Status;
}

VOID MPCancelOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPCancelOidRequest\n");

    // Only the NDIS slot: the control device's request belongs to its own caller.
    PNDIS_OID_REQUEST Cancelled = nullptr;
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    // Match and removal happen under one hold of Lock. Whoever empties the slot owns the
    // completion, so a cancel racing with NICCompletePendedOidRequest or NICAbortPendedOidRequests
    // cannot complete the same request twice. When the id does not match, nothing happens.
    if (Adapter->PendedOidRequest != nullptr && Adapter->PendedOidRequest->RequestId == RequestId) {
        Cancelled = Adapter->PendedOidRequest;
        Adapter->PendedOidRequest = nullptr;
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);

    // Completed after Lock is dropped, because NDIS may call straight back into the driver from
    // the completion and a handler that takes Lock would then deadlock.
    if (Cancelled != nullptr) {
        NdisMOidRequestComplete(Adapter->AdapterHandle, Cancelled, NDIS_STATUS_REQUEST_ABORTED);
    }
    MpDebugPrint(MP_TRACE, "<==== MPCancelOidRequest\n");
}

#if QXE_NDIS_VERSION >= 0x620
NDIS_STATUS MPDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest)
{
    UNREFERENCED_PARAMETER(NdisRequest);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPDirectOidRequest\n");

    // With no request passed there is no set-power exemption: a direct request is refused during a
    // reset as well as during removal.
    NDIS_STATUS Status = MpOidStateGate(Adapter, nullptr);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // No OID is answered on the direct path.
    MpDebugPrint(MP_TRACE, "<==== MPDirectOidRequest\n");
    return NDIS_STATUS_NOT_SUPPORTED;
}

VOID MPCancelDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(RequestId);
    // A direct request never pends, so there is nothing to cancel.
    MpDebugPrint(MP_TRACE, "====> MPCancelDirectOidRequest\n");
    MpDebugPrint(MP_TRACE, "<==== MPCancelDirectOidRequest\n");
}
#endif

// ---- parked link-state queries -------------------------------------------------------------

// The 4-byte answer of a link-state query, as the immediate path gives it.
static ULONG MpLinkStateAnswer(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // The multiplication implies CurrentSpeed in Mbit/s: 1000 becomes 10,000,000 units of 100
    // bit/s, which is 1 Gbit/s.
    if (Oid == OID_GEN_LINK_SPEED) {
        return ULONG(Adapter->CurrentSpeed) * 10000;    // units of 100 bit/s
    }
    // 0 and 1 are the values of NdisMediaStateConnected and NdisMediaStateDisconnected. Any OID
    // other than the link speed gets this answer, which holds because MPQueryInformation parks
    // just these two queries.
    return Adapter->MediaState == MediaConnectStateConnected ? 0u : 1u;
}

// Called with Lock held and returns with it held, but Lock is dropped while an NDIS request
// completes, so the caller must read again whatever it learned under Lock before the call. One
// call answers at most one request, the NDIS slot before the internal one; a TRUE return means the
// other slot may still be occupied.
BOOLEAN NICCompletePendedOidRequest(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    // While detection still runs the link state is not settled, so parked queries stay where they
    // are and the caller gets FALSE.
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) {
        return FALSE;
    }
    PNDIS_OID_REQUEST Request = Adapter->PendedOidRequest;
    BOOLEAN Internal = FALSE;
    if (Request == nullptr) {
        Request = Adapter->PendedInternalRequest;
        Internal = TRUE;
    }
    if (Request == nullptr) {
        return FALSE;
    }

    auto& Query = Request->DATA.QUERY_INFORMATION;
    ULONG Answer = MpLinkStateAnswer(Adapter, Query.Oid);
    // No length check is needed here: MPQueryInformation parks a query only if its buffer holds at
    // least four bytes.
    NdisMoveMemory(Query.InformationBuffer, &Answer, sizeof(Answer));
    Query.BytesWritten = sizeof(Answer);
    Query.BytesNeeded = 0;

    // The control device's request is completed with Lock still held, unlike the NDIS one, and
    // NICAbortPendedOidRequests does the same.
    if (Internal) {
        MpCompleteControlOidRequest(Adapter, Request, NDIS_STATUS_SUCCESS);
    } else {
        // The slot is emptied before Lock is released. Otherwise a cancel or an abort running in
        // the gap would find the request and complete it a second time.
        Adapter->PendedOidRequest = nullptr;
        MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
        NdisMOidRequestComplete(Adapter->AdapterHandle, Request, NDIS_STATUS_SUCCESS);
        MpAcquireSpinLock(&Adapter->Lock);
    }
    return TRUE;
}

// Takes Lock itself, so it must not be called with Lock held. The NDIS request is detached under
// Lock and completed after the release; an empty slot is simply skipped.
VOID NICAbortPendedOidRequests(PMP_ADAPTER Adapter, BOOLEAN IncludeInternal)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    PNDIS_OID_REQUEST Request = Adapter->PendedOidRequest;
    Adapter->PendedOidRequest = nullptr;
    // The control device's caller sleeps until its request completes: without the watchdog
    // nothing else would ever wake it.
    if (IncludeInternal && Adapter->PendedInternalRequest != nullptr) {
        MpCompleteControlOidRequest(Adapter, Adapter->PendedInternalRequest, NDIS_STATUS_REQUEST_ABORTED);
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);

    if (Request != nullptr) {
        NdisMOidRequestComplete(Adapter->AdapterHandle, Request, NDIS_STATUS_REQUEST_ABORTED);
    }
}

// ---- diagnostic lock -----------------------------------------------------------------------

VOID NICReadDiagAccessCode(PMP_ADAPTER Adapter)
{
    ULONG Code = MP_DIAG_ACCESS_CODE_DEFAULT;
    // The registry can be read only at PASSIVE_LEVEL. Returning here leaves DiagAccessCodeRead as
    // it was, and while that is zero MpSetDiagLock accepts no code at all.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return;
    }
    // A failed read leaves the built-in code.
    NICReadRegDword(Adapter->AdapterHandle, u"DiagAccessCode", &Code);
    // The code is stored before the flag that declares it valid, because MpSetDiagLock compares
    // codes only once the flag is set.
    Adapter->DiagAccessCode = Code;
    Adapter->DiagAccessCodeRead = 1;
}

VOID NICDiagLockHandleClosed(PMP_ADAPTER Adapter, PFILE_OBJECT Handle)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    // Only the handle that currently holds the lock open gives it up; closing any other handle
    // changes nothing. The null test keeps a missing handle from matching an empty DiagOpenHandle.
    if (Handle != nullptr && Adapter->DiagOpenHandle == Handle) {
        Adapter->DiagOpenHandle = nullptr;
        // An opening made through NDIS outlives the handle: with DiagOpenedByNdis at 1 the
        // diagnostics stay enabled, with 0 they are switched off.
        Adapter->DiagEnabled = Adapter->DiagOpenedByNdis;
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}
