// Routines the request handlers call whose own code is built with their subsystems (the
// control device, the private diagnostic queries, the power-management requests, the wake
// patterns and protocol offloads, the PC-maker sleep offloads, the moderation thresholds and
// the receive checks). Each definition is the least its contract allows; a body marked "stays"
// is already the full routine and moves with its subsystem.

#include "requests/oid_request.h"
#include "requests/control_device.h"
#include "requests/later_requests.h"
#include "hw_access.h"

// Stays: an internal request is told by the control device's port number.
BOOLEAN MpIsControlDeviceRequest(PNDIS_OID_REQUEST Request)
{
    return Request->PortNumber == MP_CONTROL_REQUEST_PORT;
}

// Stays: the waiting control-device caller gets the status and wakes on its event.
VOID MpCompleteControlOidRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, NDIS_STATUS Status)
{
    auto Control = CONTAINING_RECORD(Request, MP_CONTROL_REQUEST, Request);
    Adapter->PendedInternalRequest = nullptr;
    Control->Status = Status;
    NdisSetEvent(&Control->Event);
}

// Will answer the private diagnostic queries; until then every one is refused.
NDIS_STATUS NICQueryPrivateInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Request);
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Will run the power transition; until then only the parked requests of a low-power entry
// are released, since no watchdog will answer them.
NDIS_STATUS NICSetPower(PMP_ADAPTER Adapter, ULONG DeviceState)
{
    if (DeviceState != NdisDeviceStateD0) {
        NICAbortPendedOidRequests(Adapter, TRUE);
    }
    return NDIS_STATUS_SUCCESS;
}

#if QXE_NDIS_VERSION >= 0x620
// Will validate and store the power-management enables; until then nothing is stored.
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_SUPPORTED;
}
#endif

// Will store a wake-up pattern; until then none is accepted.
NDIS_STATUS NICPmAddWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                  PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Pattern);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Will remove a stored wake-up pattern; none is ever stored yet.
NDIS_STATUS NICRemoveWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                   PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Pattern);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_SUPPORTED;
}

#if QXE_NDIS_VERSION >= 0x620
// Will validate a wake-on-LAN pattern and find it a slot; until then none is accepted.
NDIS_STATUS NICAllocWolPatternSlot(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(WolPattern);
    UNREFERENCED_PARAMETER(Length);
    return NDIS_STATUS_PM_WOL_PATTERN_LIST_FULL;
}

// Will store a pattern the slot check accepted; never reached while that refuses all.
NDIS_STATUS NICPmAddWolPattern(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(WolPattern);
    UNREFERENCED_PARAMETER(Length);
    return NDIS_STATUS_PM_WOL_PATTERN_LIST_FULL;
}

// Will remove a stored pattern by id; an unknown id changes nothing.
NDIS_STATUS NICRemoveWolPattern(PMP_ADAPTER Adapter, ULONG PatternId)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(PatternId);
    return NDIS_STATUS_SUCCESS;
}

// Will store an ARP or NS offload entry; until then none is accepted.
NDIS_STATUS NICPmAddProtocolOffload(PMP_ADAPTER Adapter, PVOID Offload, ULONG Length, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Offload);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_PM_PROTOCOL_OFFLOAD_LIST_FULL;
}

// Will remove an offload entry by id; an unknown id changes nothing.
NDIS_STATUS NICRemoveProtocolOffload(PMP_ADAPTER Adapter, ULONG ProtocolOffloadId, ULONG Length,
                                     PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(ProtocolOffloadId);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_SUCCESS;
}
#endif

// Stays: pattern wake alone is pointless while no pattern slot of either pool is in use.
BOOLEAN NICWakePatternSlotsEmpty(PMP_ADAPTER Adapter)
{
    if (Adapter->PnpWakeUpEnable != NDIS_PNP_WAKE_UP_PATTERN_MATCH) {
        return FALSE;
    }
    ULONG Slots = Adapter->WakeCrcSlotCount + Adapter->WakePatternSlotCount;
    if (Slots > WAKE_PATTERN_SLOTS) {
        Slots = WAKE_PATTERN_SLOTS;
    }
    for (ULONG i = 0; i < Slots; i++) {
        if (Adapter->WakePatternSlotUsed[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

// Will store the keep-alive and wake-match parameters; until then refused as on a chip
// without that engine.
NDIS_STATUS NICSetKeepAliveOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

// Will store the ZLK parameters; until then refused as on a chip without that engine.
NDIS_STATUS NICSetZlkOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

// Will store the Teredo parameters; until then refused as on a chip without that engine.
NDIS_STATUS NICSetTeredoOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                       PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

// Will switch dynamic moderation by the new setting and the link speed; until then the
// thresholds in force stay.
VOID NICUpdateDynamicThreshold(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
}
