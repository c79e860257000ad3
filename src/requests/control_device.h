// Control device: the parts the OID handlers use. The device's own registration, dispatch
// routine and I/O controls are declared with its implementation.
#pragma once

#include "mp_adapter.h"

// The internal request the control device builds around a tool's OID: the OID request, then
// the event its caller waits on, then the completion status, then the file object of the
// tool's open handle (the diagnostic lock is tied to it).
struct MP_CONTROL_REQUEST {
    NDIS_OID_REQUEST Request;
    NDIS_EVENT Event;
    NDIS_STATUS Status;
    PFILE_OBJECT FileObject;
};

// TRUE when the request is the control device's own (its port number). Any IRQL.
BOOLEAN MpIsControlDeviceRequest(PNDIS_OID_REQUEST Request);

// Completes a parked internal request: clears PendedInternalRequest, stores the status in the
// request's status slot and wakes its waiting caller. Called with Lock held. DISPATCH_LEVEL or
// below.
VOID MpCompleteControlOidRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, NDIS_STATUS Status);
