// The watchdog timer and link-change handling: the adapter's one periodic routine, which polls
// the link, completes parked work and adapts the power and moderation settings to the
// traffic; and the link-change handler with the link-state indication.
#pragma once

#include "mp_adapter.h"

// Watchdog periods (relative due times in 100-ns units).
constexpr LONGLONG MP_WATCHDOG_LINK_DETECT_DUE = -1000000;   // 100 ms while detecting the link
constexpr LONGLONG MP_WATCHDOG_IDLE_DUE = -6000000;          // 600 ms otherwise

// NDIS timer function of WatchdogTimer; passes its arguments on to MpLinkDetectionDpc.
VOID MpLinkDetectionTimerThunk(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                               PVOID SystemSpecific3);
// One watchdog tick, as the timer's call (FunctionContext is the adapter). Runs at
// DISPATCH_LEVEL as a timer routine. Re-arms itself unless the timer was stopped.
VOID MpLinkDetectionDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                        PVOID SystemSpecific3);
// The same tick called directly, at DISPATCH_LEVEL or below (every lock is taken by the current
// IRQL), outside the timer's own calls.
VOID MpLinkDetectionNow(PMP_ADAPTER Adapter);

// Link-change handler. State 0 polls the media (link detection), 1 link up, 2 link down. The
// caller holds Lock; the handler drops and re-takes it around the interrupt synchronisation
// and the start and stop of the data path. AtDispatch: Lock was taken at DISPATCH_LEVEL.
constexpr ULONG MP_LINK_POLL = 0;
constexpr ULONG MP_LINK_UP = 1;
constexpr ULONG MP_LINK_DOWN = 2;
VOID MpLinkChangeHandler(PMP_ADAPTER Adapter, ULONG State, BOOLEAN AtDispatch);
// Indicates MediaState (already set by the caller) to NDIS. Called with Lock held; drops it
// around the NDIS calls.
VOID NICIndicateLinkState(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// Completes the reset NDIS asked for, addressing reset TRUE (Lock not held; up to
// DISPATCH_LEVEL). From NDIS 6.30 on a reset may not finish while the driver still holds
// sends: what waits on the queues goes back first, as any send during a reset does.
VOID MpCompleteReset(PMP_ADAPTER Adapter, NDIS_STATUS Status);
// A reset MPReset accepted (SendLock held) and, once its answer is out (returned or completed),
// answered: from NDIS 6.30 on sends are refused in between (MpResetUnanswered).
VOID MpResetAccepted(PMP_ADAPTER Adapter);
VOID MpResetAnswered(PMP_ADAPTER Adapter);
BOOLEAN MpResetUnanswered(PMP_ADAPTER Adapter);
// Up to DISPATCH_LEVEL, SendLock not held: from NDIS 6.30 on, the lists on the wait queues go
// back with NDIS_STATUS_RESET_IN_PROGRESS before a reset's answer (a send call that got past
// the gate before the reset and queued them after its flush).
VOID MpResetGivesBackWaiting(PMP_ADAPTER Adapter);
