// OID requests: the dispatcher NDIS calls, the query and set handlers it routes to (also
// reached by the control device's internal requests), the parked link-state queries, the
// diagnostic lock of the private requests, and the OID name trace.
#pragma once

#include "mp_adapter.h"
#include "oid_codes.h"

// ---- dispatch ------------------------------------------------------------------------------
// MPOidRequest, MPCancelOidRequest and the direct pair are declared with the other handlers
// in miniport/miniport.h.

// Completes one parked link-state query once link detection has ended: the NDIS request
// first, else the control device's. The caller (the watchdog) holds Lock, taken at dispatch
// level when AtDispatch; it is dropped around the completion and held again on return.
// Returns TRUE when a request was completed. DISPATCH_LEVEL or below.
BOOLEAN NICCompletePendedOidRequest(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// Completes the parked requests with NDIS_STATUS_REQUEST_ABORTED: always the NDIS one, and
// with IncludeInternal the control device's too (halt, timer stop, low-power entry). The
// caller holds no adapter lock. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID NICAbortPendedOidRequests(PMP_ADAPTER Adapter, BOOLEAN IncludeInternal);

// The close of a control-device handle (its file object): the diagnostic lock that handle
// opened closes, unless NDIS holds it open too. A handle that did not open it changes
// nothing. Any IRQL up to DISPATCH_LEVEL; takes Lock.
VOID NICDiagLockHandleClosed(PMP_ADAPTER Adapter, PFILE_OBJECT Handle);

// Reads the diagnostic access code of the adapter key ("DiagAccessCode", REG_DWORD; the
// built-in code when absent) into the adapter. Start-up calls it; until then the lock cannot
// open. PASSIVE_LEVEL.
VOID NICReadDiagAccessCode(PMP_ADAPTER Adapter);

// The built-in diagnostic access code.
constexpr ULONG MP_DIAG_ACCESS_CODE_DEFAULT = 0x2D4E7A35;

// ---- query and set -------------------------------------------------------------------------

// Answers a query OID (also the query-statistics type). Returns the request's status and
// fills BytesWritten and BytesNeeded. Requests from the control device reach it without the
// dispatcher's state gate. DISPATCH_LEVEL or below.
NDIS_STATUS MPQueryInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request);
// Carries out a set OID. Returns the request's status and fills BytesRead and BytesNeeded.
// DISPATCH_LEVEL or below (the firmware-event sets need PASSIVE_LEVEL).
NDIS_STATUS MPSetInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request);

// One NDIS status indication from the adapter with the payload given (copied by NDIS during
// the call). No driver lock may be held. DISPATCH_LEVEL or below.
VOID NICIndicateStatus(PMP_ADAPTER Adapter, NDIS_STATUS Code, PVOID Payload, ULONG Size);

// TRUE when "power management is usable": not a CardBus part, PME from D3cold, a known chip.
BOOLEAN NICPmUsable(PMP_ADAPTER Adapter);

// ---- adapter locks -------------------------------------------------------------------------

// Lock, SendLock and the four receive locks, in that order. Returns TRUE when the caller was
// already at DISPATCH_LEVEL; the release takes the same value.
BOOLEAN NICAcquireAdapterLocks(PMP_ADAPTER Adapter);
VOID NICReleaseAdapterLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// ---- OID name trace ------------------------------------------------------------------------

// Trace category of the OID names.
constexpr ULONG MP_TRACE_FLAG_OID_NAME = 0x800;

// Traces the OID's name when the driver option's debug bit (0x4) is set; else nothing.
VOID MpDebugTraceOidName(NDIS_OID Oid);
// One trace event: the name from the table, or the code as a number when it has none.
VOID MpTraceOidName(NDIS_OID Oid);
