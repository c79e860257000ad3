// Halt, shutdown, pause, restart, reset, Plug-and-Play events and the hang check: the routines
// of the adapter's life that other code calls besides the NDIS handlers (miniport.h).
#pragma once

#include "mp_adapter.h"
#include "hw/helpers.h"

// ---- timers -------------------------------------------------------------------------------

// One of the adapter's two timers, as its routine, its arming and its stops see it.
struct MP_TIMER_REFS {
    NDIS_HANDLE Timer;
    PUCHAR Enabled;          // WatchdogEnabled, CheckForHangTimerActive
    PUCHAR Armed;
    PLONG RefCount;
    PLONG Runs;
    PNDIS_EVENT DoneEvent;
};
inline MP_TIMER_REFS MpWatchdogTimerRefs(PMP_ADAPTER Adapter)
{
    return {Adapter->WatchdogTimer,           &Adapter->WatchdogEnabled,
            &Adapter->WatchdogTimerArmed,     &Adapter->WatchdogTimerRefCount,
            &Adapter->WatchdogTimerRuns,      &Adapter->WatchdogTimerDoneEvent};
}
inline MP_TIMER_REFS MpHangTimerRefs(PMP_ADAPTER Adapter)
{
    return {Adapter->CheckForHangTimer,       &Adapter->CheckForHangTimerActive,
            &Adapter->CheckForHangTimerArmed, &Adapter->CheckForHangTimerRefCount,
            &Adapter->CheckForHangTimerRuns,  &Adapter->CheckForHangDoneEvent};
}

// The halt's last timer stop or the system shutdown has begun: nothing arms a timer any more,
// and a timer routine or hang check that starts leaves the device alone. Any IRQL.
inline BOOLEAN MpTimersStoppedForGood(const MP_ADAPTER* Adapter)
{
    return ReadULongNoFence(&Adapter->TimersStopped) != 0;
}

// Lock held (up to DISPATCH_LEVEL): arms the timer for Due (relative, 100-ns units) while it is
// enabled and the timers are not stopped for good. The arming holds a reference on the timer
// until its routine starts or a stop takes the timer back out of the queue.
VOID MpArmTimerLocked(PMP_ADAPTER Adapter, const MP_TIMER_REFS& Timer, LONGLONG Due);
// Lock held (up to DISPATCH_LEVEL): takes the timer out of the queue. When it was still there
// its call never comes, and the arming's reference goes (never the last: the creation
// reference is still held). A call already queued keeps it, and runs.
VOID MpCancelTimerLocked(const MP_TIMER_REFS& Timer);

// Stop the watchdog timer, then the hang-check timer. Final (halt only, PASSIVE_LEVEL): for
// good, dropping the timers' creation references and waiting until no routine of theirs runs
// or is still to come. Not final (a sleep, a reset's hardware work; PASSIVE_LEVEL, no lock
// held): a routine that is running is waited for, however long it takes (a warning after 2 s);
// the timers stay stopped until they are armed again.
VOID NICCancelTimers(PMP_ADAPTER Adapter, BOOLEAN Final);
VOID NICCancelLinkDetectTimer(PMP_ADAPTER Adapter, BOOLEAN Final);
VOID NICCancelCheckForHangTimer(PMP_ADAPTER Adapter, BOOLEAN Final);
// The system shutdown's start, before the power-down: marks the shutdown (MpShutDown) and
// stops the timers for good. At PASSIVE_LEVEL (Crashing FALSE) it marks under Lock, answers the
// parked link queries (nothing parks one any more) and waits for the timer routines, requests
// and resets still reaching the controller, for as long as they take. A crashing
// system's (any IRQL) takes no lock and calls nothing: the routines that start afterwards leave
// the device alone.
VOID NICBeginShutdown(PMP_ADAPTER Adapter, BOOLEAN Crashing);
// The power-off shutdown's end (PASSIVE_LEVEL), after its power-down: the sends the stopped chip
// held go back, and a reset waiting for the link (or for link detection) is answered.
VOID NICEndShutdown(PMP_ADAPTER Adapter);

// Waits (PASSIVE_LEVEL) until Event is signalled: ten waits of 2 s, then a warning and further
// waits for as long as it takes, so that nothing the reference guards is freed under a routine
// that still runs.
VOID MpWaitForReferenceRelease(PNDIS_EVENT Event, const char* What);

// Sleeps (PASSIVE_LEVEL, no lock held) until Done() holds, looked at again whenever Event is
// set and every Ms milliseconds besides; gives up after Rounds looks. *Waiters counts the
// sleepers, so that the side that ends the wait sets Event only when someone sleeps on it.
template <typename Done>
VOID MpSleepUntil(LONG* Waiters, PNDIS_EVENT Event, UINT Ms, ULONG Rounds, Done done)
{
    InterlockedIncrement(Waiters);
    for (ULONG round = 0; round < Rounds; round++) {
        NdisResetEvent(Event);
        if (done()) {
            break;
        }
        NdisWaitEvent(Event, Ms);
    }
    InterlockedDecrement(Waiters);
}

// A routine that met the system shutdown waits for one of its steps (the stop of the chip's
// engines, the end of its power-down) in rounds of 10 ms, and warns after 5 s: the shutdown first
// waits for what still reaches the controller. A stop's wait for the deferred calls under way
// (MpWaitForDeferredCalls) goes in the same rounds.
constexpr UINT MP_SHUTDOWN_STEP_WAIT_MS = 10;
constexpr ULONG MP_SHUTDOWN_STEP_WAIT_ROUNDS = 500;

// As MpSleepUntil, but for a wait that keeps two routines off the device at once (the power-down
// and a routine still reaching the controller, the bus's power-down and the shutdown's): after
// Rounds looks a warning, then further looks for as long as it takes. Each routine waited for
// ends by itself, its own waits bounded; a processor the system does not run meanwhile only
// makes the wait longer.
template <typename Done>
VOID MpSleepUntilDone(LONG* Waiters, PNDIS_EVENT Event, UINT Ms, ULONG Rounds, const char* What, Done done)
{
    MpSleepUntil(Waiters, Event, Ms, Rounds, done);
    if (done()) {
        return;
    }
    MpDebugPrint(MP_WARN, "%s: still waiting\n", What);
    InterlockedIncrement(Waiters);
    for (;;) {
        NdisResetEvent(Event);
        if (done()) {
            break;
        }
        NdisWaitEvent(Event, Ms);
    }
    InterlockedDecrement(Waiters);
}

// Drops the adapter's own reference (PASSIVE_LEVEL) and waits, as above, until no
// control-device request holds one any more; the adapter may be freed on return.
VOID MpReleaseAdapterReference(PMP_ADAPTER Adapter);

// ---- pause and reset ------------------------------------------------------------------------

// Pause work item (PASSIVE_LEVEL): waits for every receive list lent to NDIS, then completes
// the pause.
VOID MPPauseWorkItemHandler(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// The reset body (PASSIVE_LEVEL): NDIS_STATUS_SUCCESS when the reset is complete,
// NDIS_STATUS_PENDING when the watchdog completes it once the link is back, or when a set-power
// request NDIS handed over meanwhile completes it after itself. It first waits for a watchdog
// tick under way, and before it ends for the lists its flush left on their way to NDIS, each for
// as long as it takes. The caller set ResetHardwareRunning under Lock.
NDIS_STATUS NICResetHardware(PMP_ADAPTER Adapter);
// Reset work item (PASSIVE_LEVEL) for a reset that arrived at DISPATCH_LEVEL.
VOID MpResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// Reset work item (PASSIVE_LEVEL) for a reset after the system shutdown began, or one it took
// from the watchdog: gives back the sends once the shutdown has stopped the chip
// (MpGiveBackSendsAfterShutdown) and completes it with ResetShutDownStatus, the hardware
// untouched.
VOID MpShutDownResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// A watchdog tick that meets the system shutdown (any IRQL up to DISPATCH_LEVEL, no lock held):
// a reset that waits for the watchdog, stopped for good now, goes to MpShutDownResetWorkItem,
// completed with NDIS_STATUS_SUCCESS when its hardware work ran, NDIS_STATUS_SOFT_ERRORS when
// link detection held it back. A crashing system's shutdown answers nothing itself.
VOID MpHandResetToShutdown(PMP_ADAPTER Adapter);
// For a routine that answers NDIS without touching the device once the system shutdown began
// (PASSIVE_LEVEL, no lock held): waits until the shutdown has stopped the chip's
// engines, then gives back every send the driver holds (the chip reads no buffer any more) and
// waits, for as long as it takes, for those on their way to NDIS.
VOID MpGiveBackSendsAfterShutdown(PMP_ADAPTER Adapter);
// Reset work item (PASSIVE_LEVEL) for a reset that arrived in low power: completes it with
// NDIS_STATUS_SOFT_ERRORS, the hardware untouched.
VOID MpHeldResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// Reset work item (PASSIVE_LEVEL) for a reset after the removal while sends were still on their
// way to NDIS: waits for them, then completes it with NDIS_STATUS_HARD_ERRORS.
VOID MpRemovedResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle);
// Completes a reset held back (low power, a set-power request under way) with the status given:
// NDIS_STATUS_SOFT_ERRORS when the hardware was not reset. While NDIS has a set-power request
// in the driver the reset is held for it instead (it reaches NDIS first). No lock held;
// PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID MpCompleteHeldReset(PMP_ADAPTER Adapter, NDIS_STATUS Status);
// Lock held: while NDIS has a set-power request in the driver, marks the reset in progress to
// be completed with Status after it (TRUE); else FALSE and nothing changes.
BOOLEAN MpHoldResetForPower(PMP_ADAPTER Adapter, NDIS_STATUS Status);
// A sleep stops the watchdog, which completes a reset waiting for the link or for link
// detection to end: such a reset is completed here instead, or held for the set-power request
// NDIS has in the driver. No lock held; PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID MpTakeResetFromWatchdog(PMP_ADAPTER Adapter);
// The power profile's PHY setting (ChipType 50: page 2 register 12 bit 4, set on AC power): by
// a profile event, and by the return to D0 for one that came while the function slept. No lock
// held, up to DISPATCH_LEVEL.
VOID NICPowerProfileToPhySetting(PMP_ADAPTER Adapter);
// The end of a set-power, once its mark is cleared: a profile event refused while it was under
// way (noted in PowerProfileSetAsleep) reaches the PHY now, when the adapter is in D0 and no
// other set-power has begun. No lock held, PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID NICApplyHeldPowerProfile(PMP_ADAPTER Adapter);
// Surprise removal (PASSIVE_LEVEL): marks the adapter removed and completes what is
// outstanding (sends, the parked NDIS request).
VOID MpHandleSurpriseRemoval(PMP_ADAPTER Adapter);

// A set-power may be waiting for the controller to be quiet (WaitForQuietChip): called by a
// reset or request that just stopped reaching it.
inline VOID MpWakeChipQuietWaiter(PMP_ADAPTER Adapter)
{
    if (InterlockedCompareExchange(&Adapter->ChipQuietWaiters, 0, 0) != 0) {
        NdisSetEvent(&Adapter->ChipQuietEvent);
    }
}

// A routine past the point NDIS may halt the adapter (a work item that completed its request,
// a completion's tail): it holds the adapter from before that point, and lets go as its last
// access. The halt frees nothing before the last one let go (MpReleaseAdapterReference). Up to
// DISPATCH_LEVEL.
inline VOID MpHoldAdapter(PMP_ADAPTER Adapter) { InterlockedIncrement(&Adapter->RefCount); }
inline VOID MpLetGoOfAdapter(PMP_ADAPTER Adapter)
{
    if (InterlockedDecrement(&Adapter->RefCount) == 0) {
        NdisSetEvent(&Adapter->RefDoneEvent);
    }
}

// Lock held, at the start of a timer routine's run (FromTimer: its timer's call, whose arming
// reference becomes the run's; else a direct call, which takes one of its own).
inline VOID MpBeginTimerRunLocked(const MP_TIMER_REFS& Timer, BOOLEAN FromTimer)
{
    InterlockedIncrement(Timer.Runs);
    if (FromTimer && *Timer.Armed) {
        *Timer.Armed = 0;
    } else {
        InterlockedIncrement(Timer.RefCount);
    }
}

// The end of a timer routine's run (any IRQL up to DISPATCH_LEVEL): arms the timer again
// (Rearm, under Lock, refused once the timers are stopped for good) while the run still
// counts, then drops the run's reference (the last one sets DoneEvent, which the halt's last
// stop waits for) and wakes a set-power waiting for the routine. Once the run's reference is
// gone a halt may go on, so the wake holds the adapter, which the halt waits for after it
// stops the timers.
template <typename Rearm>
inline VOID MpEndTimerRun(PMP_ADAPTER Adapter, const MP_TIMER_REFS& Timer, Rearm rearm)
{
    rearm();
    MpHoldAdapter(Adapter);
    InterlockedDecrement(Timer.Runs);
    if (InterlockedDecrement(Timer.RefCount) == 0) {
        NdisSetEvent(Timer.DoneEvent);
    }
    MpWakeChipQuietWaiter(Adapter);
    MpLetGoOfAdapter(Adapter);
}

// ---- hang check ---------------------------------------------------------------------------

// The driver's own hang timer checks every 2 s (relative due time, 100-ns units).
constexpr LONGLONG MP_HANG_TIMER_DUE = -20000000LL;

// The driver's own hang timer (NDIS timer function; FunctionContext the adapter): checks for a
// hang, asks NDIS for the reset when there is one, else arms itself again.
VOID MpCheckForHangTimerDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                            PVOID SystemSpecific3);
// Arms the driver's own hang timer for its next check when it is active (MpArmTimerLocked).
// Up to DISPATCH_LEVEL; the caller holds no adapter lock.
VOID MpRearmCheckForHangTimer(PMP_ADAPTER Adapter);
