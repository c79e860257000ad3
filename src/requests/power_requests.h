// Power-management requests: the bookkeeping around a device power transition and the NDIS
// power-management parameters. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// Power-management bits the requests define.
constexpr ULONG MP_PM_WOL_BITMAP = 0x1;           // PmWakeUpFlags: bitmap patterns
constexpr ULONG MP_PM_WOL_MAGIC = 0x2;            // PmWakeUpFlags: magic packet
constexpr ULONG MP_PM_OFFLOAD_ARP = 0x1;          // PmProtocolOffloads
constexpr ULONG MP_PM_OFFLOAD_NS = 0x2;
constexpr ULONG MP_PM_WAKE_LINK_CHANGE = 0x1;     // PmMediaWakeFlags
constexpr ULONG MP_PM_WAKE_MEDIA_DISCONNECT = 0x2;
constexpr ULONG MP_PM_WAKE_SELECTIVE_SUSPEND = 0x10;
constexpr ULONG MP_PM_WAKE_DEFINED = MP_PM_WAKE_LINK_CHANGE | MP_PM_WAKE_MEDIA_DISCONNECT | MP_PM_WAKE_SELECTIVE_SUSPEND;

// The device power transition for an NDIS device state (1 D0, 2-4 D1-D3); the caller has
// refused any other value. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS NICSetPower(PMP_ADAPTER Adapter, ULONG DeviceState);
// OID_PNP_SET_POWER as NDIS hands it over: the transition, then the request's end. SUCCESS;
// PENDING when sends another processor holds have yet to come back from a sleep, or a reset
// arrived meanwhile (it waits for the request), or a sleep came at DISPATCH_LEVEL (its wait for
// the deferred calls sleeps): MpSetPowerWorkItem then runs the transition, waits for the sends,
// sleeping, completes the request and after it the reset. The request must not be touched
// once PENDING is returned. The control device's request (PASSIVE_LEVEL) waits here, holds a
// reset back until its end as NDIS's does, and is refused (NDIS_STATUS_ADAPTER_NOT_READY)
// while NDIS has the adapter in D1-D3 or another set-power is under way.
NDIS_STATUS NICSetPowerRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, ULONG DeviceState);
VOID MpSetPowerWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// A request that reaches the controller (a diagnostic row, a statistics dump) counts itself in
// while the adapter is in D0, no set-power is under way and the system shutdown has not begun:
// TRUE, and MpLeaveChipRequest once it is done with the controller; FALSE (the function sleeps
// or is about to, or the system is going down) and the request leaves the controller alone.
// A set-power, and the power-off shutdown, wait for the count to drain before the controller
// changes power. PASSIVE_LEVEL or DISPATCH_LEVEL, no lock held.
BOOLEAN MpEnterChipRequest(PMP_ADAPTER Adapter);
VOID MpLeaveChipRequest(PMP_ADAPTER Adapter);
// The same with Lock held by the caller: for a handler that decides under Lock whether it
// programs the controller and then drops the lock while it still does.
BOOLEAN MpEnterChipRequestLocked(PMP_ADAPTER Adapter);
// Whether the controller is open to requests as above, with Lock held by the caller, for a
// request that programs it under Lock without counting itself in.
BOOLEAN MpChipOpenLocked(PMP_ADAPTER Adapter);
VOID MpLeaveChipRequestLocked(PMP_ADAPTER Adapter);
// Routines that reach the device outside the requests above (a reset's hardware work, a
// set-power's transition, the pause's take-back of a stalled ring, NDIS's hang check, a tool's
// configuration-space row) count themselves in before they do, unless the system shutdown has
// begun: TRUE, and MpLeaveChipWork once done with the controller; FALSE and the routine leaves
// the device alone. The power-off shutdown and a set-power wait for the count to drain. The
// Locked form with Lock held; the others PASSIVE_LEVEL or DISPATCH_LEVEL, no lock held.
BOOLEAN MpEnterChipWorkLocked(PMP_ADAPTER Adapter);
BOOLEAN MpEnterChipWork(PMP_ADAPTER Adapter);
VOID MpLeaveChipWork(PMP_ADAPTER Adapter);
// Work that is no part of a power change counts itself in the same way, and is refused besides
// while a set-power (NDIS's or the tool's) is under way or the adapter sleeps: the function is
// then the set-power's. NDIS's hang check enters so (a configuration lost meanwhile is found by
// the return to D0), as does the pause's take-back of stalled rings. Takes Lock; PASSIVE_LEVEL
// or DISPATCH_LEVEL.
BOOLEAN MpEnterChipWorkAwake(PMP_ADAPTER Adapter);
BOOLEAN MpEnterHangCheck(PMP_ADAPTER Adapter);
// Whether nothing but the caller reaches the controller: no request or routine counted in and
// no timer routine under way. Takes Lock; PASSIVE_LEVEL or DISPATCH_LEVEL.
BOOLEAN MpNothingReachesChip(PMP_ADAPTER Adapter);
// A request counted in that runs long looks between its steps: TRUE once a set-power is under
// way (or the adapter sleeps, or the system shutdown began), and the request then ends where it
// stands. Takes Lock.
BOOLEAN MpPowerChangeWaiting(PMP_ADAPTER Adapter);
VOID NICSetPowerD0(PMP_ADAPTER Adapter);
// The low-power entry: stops the timers, closes the interrupt, waits for the deferred calls
// under way however long they take, then arms the sleep. PASSIVE_LEVEL, no lock held. SUCCESS.
NDIS_STATUS NICSetPowerLow(PMP_ADAPTER Adapter, ULONG DeviceState);
// TRUE when the adapter offers power management: not CardBus, PME from D3cold, a known chip.
BOOLEAN NICIsPmAvailable(PMP_ADAPTER Adapter);
// A request changed the wake enables; PmLock held. Made while the adapter sleeps, it is for
// the next sleep: the return to D0 keeps it instead of clearing the enables of the sleep.
VOID NICNoteWakeRequest(PMP_ADAPTER Adapter);
#if QXE_NDIS_VERSION >= 0x620
// Before a low-power entry: enables without their lists dropped, the S5 wake added. PmLock held.
VOID NICAdjustWakeFlags(PMP_ADAPTER Adapter);
// Validates an NDIS_PM_PARAMETERS record and stores its enables; PmLock held. SUCCESS,
// NDIS_STATUS_INVALID_LENGTH with *BytesNeeded 20, or NDIS_STATUS_INVALID_PARAMETER.
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, PULONG BytesNeeded);
#endif
