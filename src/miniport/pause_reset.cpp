// Pause, restart, reset and Plug-and-Play events: the handlers that change the adapter's run
// state without halting it, the reset body with its hand-over to the watchdog, and surprise
// removal.

#include "miniport/miniport.h"
#include "miniport/adapter_life.h"
#include "miniport/data_path_services.h"
#include "miniport/initialize.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/scoped_lock.h"
#include "miniport/send.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_mac_internal.h"
#include "power/wake_indications.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// The pause waits for lent receive lists in rounds of 10 ms; after 2000 rounds it says so.
constexpr ULONG MP_PAUSE_ROUNDS_BEFORE_WARNING = 2000;
constexpr ULONG MP_PAUSE_STALLS_PER_ROUND = 200;
constexpr ULONG MP_PAUSE_STALL_US = 50;
constexpr ULONG MP_RESET_SETTLE_TICKS = 10;
// Sends the controller owns at pause: rounds of 1 ms, given up after 100 without progress.
constexpr ULONG MP_PAUSE_SEND_STALLS_PER_ROUND = 20;
constexpr ULONG MP_PAUSE_SEND_IDLE_ROUNDS = 100;

VOID StallTimes(ULONG Count, ULONG Microseconds)
{
    for (ULONG i = 0; i < Count; i++) {
        NdisStallExecution(Microseconds);
    }
}

// Watchdog ticks a reset with the link up waits at most for the link to return.
ULONG ResetWaitLimitFor(ULONG ChipType)
{
    return ChipIn(ChipBit(0) | ChipRange(2, 3) | ChipRange(39, 46) | ChipRange(55, 62), ChipType) ? 40 : 10;
}

// The send path and every receive pass read the run state under their own locks.
VOID SetAdapterState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN AtDispatch)
{
    MpAcquireSendLock(Adapter, AtDispatch);
    MpAcquireRxQueueLocks(Adapter, AtDispatch);
    Adapter->AdapterState = State;
    MpReleaseRxQueueLocks(Adapter, AtDispatch);
    MpReleaseSendLock(Adapter, AtDispatch);
}

// The send completion of both queues, as often as a full ring needs (SendLock held).
VOID ReleaseFinishedSends(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (Adapter->PriorityVLANTag) {
        for (ULONG n = 0; Adapter->nBusySendHPQ > 0 && n <= Adapter->NumTxDesc; n++) {
            MpHandleSendInterruptHPQ(Adapter, AtDispatch);
        }
    }
    for (ULONG n = 0; Adapter->nBusySend > 0 && n <= Adapter->NumTxDesc; n++) {
        MpHandleSendInterrupt(Adapter, AtDispatch);
    }
}

// The mark of the pause's chip reset, refused (FALSE) while a reset's hardware work is under
// way: that resets the chip itself, and keeps the interrupt closed until the link is back. A
// reset that begins later waits for the mark's clear. Any IRQL up to DISPATCH_LEVEL, takes Lock.
BOOLEAN BeginTakeBackReset(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter] {
        const BOOLEAN begun = !Adapter->ResetHardwareRunning;
        if (begun) {
            Adapter->TakeBackResetRunning = 1;
        }
        return begun;
    });
}

// The end of the pause's chip reset, which wakes a reset that waits for it (any IRQL up to
// DISPATCH_LEVEL, takes Lock).
VOID ClearTakeBackResetRunning(PMP_ADAPTER Adapter)
{
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    Adapter->TakeBackResetRunning = 0;
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    MpWakeChipQuietWaiter(Adapter);
}

// Waits, at PASSIVE_LEVEL, for as long as it takes, until `done` holds (read under Lock): each
// end of chip work wakes the wait, each 10-ms round looks again.
template <typename Done>
VOID WaitUnderLockUntil(PMP_ADAPTER Adapter, const char* What, Done done)
{
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_SHUTDOWN_STEP_WAIT_MS,
                     MP_SHUTDOWN_STEP_WAIT_ROUNDS, What, [Adapter, done] { return UnderAdapterLock(Adapter, done); });
}

// The take-back met a reset's hardware work, which gives the sends back itself: it waits for
// that to end, counted out (PASSIVE_LEVEL). FALSE: the caller looks at the sends again.
BOOLEAN LeaveToReset(PMP_ADAPTER Adapter)
{
    MpLeaveChipWork(Adapter);
    WaitUnderLockUntil(Adapter, "pause: a reset's hardware work still under way",
                       [Adapter] { return !Adapter->ResetHardwareRunning; });
    return FALSE;
}

// A transmitter that made no progress for 100 ms (the partner's pause frames can hold it that
// long and longer) still owns descriptors that point into the blocks' buffers: it is switched
// off first, so that it can never read a buffer after the block went back to the protocol.
// What it finished completes normally; the rest is aborted, every descriptor taken back and
// both rings started again from their first slot, in the driver and on the chip (the ring
// bases are written again); then the transmitter goes back on for the restart. A transmitter
// that goes on working once switched off would still read those buffers, and keep its place
// whatever ring base is written: the chip is reset instead, as at a link loss, before anything
// goes back, and the data path and the interrupt start again. A set-power under way (the
// tool's, in hardware-test mode) or the sleep it left own the function, which may be in D1-D3,
// and a reset's hardware work under way resets the chip itself: the take-back waits for either
// to end and leaves the sends to it (the sleep and the reset give them back). PASSIVE_LEVEL, no
// lock held. Returns TRUE when the sends were taken back, FALSE when the caller is to look at
// them again.
BOOLEAN TakeBackStalledRings(PMP_ADAPTER Adapter)
{
    if (!MpEnterChipWorkAwake(Adapter)) {
        if (MpShutDown(Adapter)) {
            MpGiveBackSendsAfterShutdown(Adapter);
            return TRUE;
        }
        WaitUnderLockUntil(Adapter, "pause: a set-power still under way",
                           [Adapter] { return !Adapter->PowerChangeUnderWay; });
        if (MpInLowPower(Adapter)) {
            // The sleep stopped the engines and gave every send back: what is left is only
            // the driver's.
            MpAcquireSendLock(Adapter, FALSE);
            NICResetRings(Adapter, FALSE, FALSE);
            MpReleaseSendLock(Adapter, FALSE);
            return TRUE;
        }
        return FALSE;
    }
    if (UnderAdapterLock(Adapter, [Adapter] { return Adapter->ResetHardwareRunning != 0; })) {
        return LeaveToReset(Adapter);
    }
    BOOLEAN wasOn = FALSE;
    MpAcquireSendLock(Adapter, FALSE);
    if (NICStopSend(Adapter, &wasOn)) {
        ReleaseFinishedSends(Adapter, FALSE);
        NICResetRings(Adapter, TRUE, FALSE);
        if (wasOn) {
            NICStartSend(Adapter);
        }
        MpReleaseSendLock(Adapter, FALSE);
        MpLeaveChipWork(Adapter);
        return TRUE;
    }
    MpReleaseSendLock(Adapter, FALSE);

    MpDebugPrint(MP_WARN, "TakeBackStalledRings: the transmitter did not stop; the chip is reset\n");
    // A receive overflow's deferred call stops, configures and restarts the same engines and
    // rings, and reopens the interrupt at its end: one that entered before the mark ends first,
    // however long its processor is not run; one that enters later leaves both to this reset.
    if (!BeginTakeBackReset(Adapter)) {
        return LeaveToReset(Adapter);
    }
    MpWaitForDeferredCalls(Adapter);
    MpRunSynchronized(Adapter, MpSyncDisableInterrupt);
    MpAcquireDataPathLocks(Adapter, FALSE);
    NICStopSendRecv(Adapter, FALSE, FALSE, TRUE);
    MpReleaseDataPathLocks(Adapter, FALSE);
    NICResetAndRestartDma(Adapter, FALSE, FALSE);
    ClearTakeBackResetRunning(Adapter);
    MpRunSynchronized(Adapter, MpSyncEnableInterrupt);
    MpLeaveChipWork(Adapter);
    return TRUE;
}

// Pause work item (PASSIVE_LEVEL): the sends the controller owns are given the time it needs
// to send them, as long as it makes progress. A controller that stops making progress for
// 100 ms is stuck: its rings are taken back and the blocks released without it.
VOID WaitForBusySends(PMP_ADAPTER Adapter)
{
    LONG last = -1;
    for (ULONG idle = 0;;) {
        MpAcquireSendLock(Adapter, FALSE);
        ReleaseFinishedSends(Adapter, FALSE);
        const LONG busy = Adapter->nBusySend + (Adapter->PriorityVLANTag ? Adapter->nBusySendHPQ : 0);
        MpReleaseSendLock(Adapter, FALSE);
        // After the system shutdown the transmitter never finishes what it held.
        if (busy > 0 && (idle >= MP_PAUSE_SEND_IDLE_ROUNDS || MpShutDown(Adapter))) {
            if (!TakeBackStalledRings(Adapter)) {
                last = -1;
                idle = 0;
                continue;
            }
            idle = MP_PAUSE_SEND_IDLE_ROUNDS;
        }
        if (busy <= 0 || idle >= MP_PAUSE_SEND_IDLE_ROUNDS) {
            // Lists no block counts may still be on their way, on another processor: in a
            // completion pass, or kept by a block released (here, or by a link change's flush)
            // before its mapping arrived. They reach NDIS before the pause completes: each a
            // short window, as the system delivers every mapping it accepted.
            while (MpSendsInFlight(Adapter)) {
                StallTimes(1, MP_PAUSE_STALL_US);
            }
            return;
        }
        idle = busy == last ? idle + 1 : 0;
        last = busy;
        StallTimes(MP_PAUSE_SEND_STALLS_PER_ROUND, MP_PAUSE_STALL_US);
    }
}

// Speed and duplex, then the auto-negotiation restart, in one PHY sequence.
VOID ProgramLinkAndRestart(PMP_ADAPTER Adapter)
{
    MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, TRUE);
    (void)HwSetSpeedDuplex(Adapter, NICIsAutoDisableGigabit(Adapter), 0, TRUE);
    HwPhyRestartAutoNeg(Adapter, 0, TRUE);
}

// A reset held back, the hardware untouched: counted, the hang timer re-armed (it stopped when
// it asked for this reset), the data-path locks the reset handler took released. The timer is
// armed under them: once they are released the watchdog or a set-power may answer the reset,
// and NDIS halt the adapter.
NDIS_STATUS PendReset(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpDebugPrint(MP_INFO, "Reset is pended...\n");
    Adapter->ResetPendedCount++;
    MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_TIMER_DUE);
    MpReleaseDataPathLocks(Adapter, AtDispatch);
    return NDIS_STATUS_PENDING;
}

// The hard-error answer of a reset after the removal. The removal sets its flags before it
// indicates the disconnect and flushes the rings only after that, so a reset on another
// processor may come in between: it flushes them itself (every queued list and busy block goes
// back aborted; the removal's own flush then finds them empty). Lists still on their way to NDIS
// (a mapping the flush released the block of, a completion pass on another processor) come back
// first, as NDIS takes the reset's end for the end of every send: then the reset is answered
// pending and completed from the work item, where the wait may sleep. No lock held.
NDIS_STATUS RemovedResetAnswer(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpAcquireSendLock(Adapter, AtDispatch);
    NICResetRings(Adapter, FALSE, AtDispatch);
    MpReleaseSendLock(Adapter, AtDispatch);
    if (!MpSendsInFlight(Adapter)) {
        return NDIS_STATUS_HARD_ERRORS;
    }
    NdisQueueIoWorkItem(Adapter->ResetWorkItem, MpRemovedResetWorkItem, Adapter);
    return NDIS_STATUS_PENDING;
}

// A reset after the system shutdown began: the device keeps what the shutdown leaves in it, and
// the sends it held go back once the shutdown has stopped its engines, which may be still to
// come. Answered pending, and completed from the work item, where those waits may sleep.
NDIS_STATUS ShutDownResetAnswer(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    // The hardware was not reset: a recoverable outcome.
    Adapter->ResetShutDownStatus = NDIS_STATUS_SOFT_ERRORS;
    MpReleaseDataPathLocks(Adapter, AtDispatch);
    NdisQueueIoWorkItem(Adapter->ResetWorkItem, MpShutDownResetWorkItem, Adapter);
    return NDIS_STATUS_PENDING;
}

// What a power profile changes in the PHY: the chip-50 power setting
// (NICPowerProfileToPhySetting), and the link without gigabit when it follows the profile.
VOID ProfileToPhy(PMP_ADAPTER Adapter)
{
    NICPowerProfileToPhySetting(Adapter);
    if (Adapter->AutoDisableGigabitActive) {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        if (!Adapter->AutoDisableGigabitLinkSet) {
            Adapter->AutoDisableGigabitLinkSet = 1;
            {
                MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, TRUE);
                HwSetupLink(Adapter, TRUE);
            }
            MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
            Adapter->LinkWaitCount = 0;
        } else if (Adapter->MediaState == MediaConnectStateDisconnected) {
            Adapter->LinkWaitCount = 0;
            if (Adapter->AutoDisableGigabit) {
                MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
                ProgramLinkAndRestart(Adapter);
            }
        }
    }
}

VOID PowerProfileChanged(PMP_ADAPTER Adapter, ULONG Profile)
{
    const BOOLEAN onAc = Profile != 0;
    Adapter->PowerProfile = Profile;
    // A sleeping function answers configuration space only: the return to D0 writes the PHY's
    // setting, and the link's next set-up follows the profile. A set-power under way holds the
    // controller: its end writes it (noted under Lock, where the end clears its mark and then
    // looks at the note). After the system shutdown began the PHY keeps what the shutdown set
    // for the wake.
    BOOLEAN open;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        open = MpEnterChipRequestLocked(Adapter);
        if (!open && !MpShutDown(Adapter)) {
            InterlockedExchange(&Adapter->PowerProfileSetAsleep, 1);
        }
    }
    if (open) {
        ProfileToPhy(Adapter);
        MpLeaveChipRequest(Adapter);
    }
    if (Adapter->WolFollowsPowerProfile) {
        MP_SEQ_LOCK pm(&Adapter->PmLock, TRUE);
        Adapter->WakeOnPattern = onAc ? Adapter->WakeOnPatternSaved : 0;
        Adapter->WakeOnMagicPacket = onAc ? Adapter->WakeOnMagicPacketSaved : 0;
        Adapter->WolCap = onAc ? Adapter->WolCapSaved : 0;
    }
}

// A reset's hardware work that met the system shutdown: the device keeps what the shutdown
// leaves in it. The sends the chip held go back once the shutdown has stopped its engines;
// then the reset is answered NDIS_STATUS_SOFT_ERRORS (the hardware was not reset), or
// NDIS_STATUS_PENDING when it is held for a set-power in the driver, which completes it after
// itself. PASSIVE_LEVEL, no lock held.
NDIS_STATUS ResetMeetsShutdown(PMP_ADAPTER Adapter)
{
    MpGiveBackSendsAfterShutdown(Adapter);
    BOOLEAN handed;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        Adapter->ResetHardwareRunning = 0;
        handed = MpHoldResetForPower(Adapter, NDIS_STATUS_SOFT_ERRORS);
        if (!handed) {
            MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
        }
    }
    MpWakeChipQuietWaiter(Adapter);
    return handed ? NDIS_STATUS_PENDING : NDIS_STATUS_SOFT_ERRORS;
}

// The body of MPReset once it has the reset in hand (reset in progress set, counted as
// unanswered, the data-path locks held on entry).
NDIS_STATUS TakeReset(PMP_ADAPTER Adapter, BOOLEAN atDispatch)
{
    if (Adapter->PendedOidRequest != nullptr) {
        MpReleaseDataPathLocks(Adapter, atDispatch);
        NICAbortPendedOidRequests(Adapter, FALSE);
        MpAcquireDataPathLocks(Adapter, atDispatch);
    }

    // A set-power request under way must reach NDIS first (from NDIS 6.30 on no request may be
    // outstanding when a reset completes, and a sleep gives every send back only when it
    // ends): the reset is answered pending and completed after it, the hardware untouched.
    if (Adapter->SetPowerRequest != nullptr) {
        Adapter->ResetHeldForPower = 1;
        Adapter->ResetHeldStatus = NDIS_STATUS_SOFT_ERRORS;
        return PendReset(Adapter, atDispatch);
    }
    // From the start of a low-power entry to the end of the return to D0 the watchdog, which
    // completes a reset held back, is stopped, and NDIS sends no set-power request while a
    // reset is in progress: held back there, the reset is answered pending and completed at
    // once from the work item, the hardware untouched.
    if (MpPowerState(Adapter) >= NdisDeviceStateD1 || Adapter->NextPowerState >= NdisDeviceStateD1) {
        const NDIS_STATUS status = PendReset(Adapter, atDispatch);
        NdisQueueIoWorkItem(Adapter->ResetWorkItem, MpHeldResetWorkItem, Adapter);
        return status;
    }
    // After the system shutdown began no watchdog answers a reset and nothing may reach the
    // device.
    if (MpShutDown(Adapter)) {
        return ShutDownResetAnswer(Adapter, atDispatch);
    }
    // A chip whose registers a lost configuration took is reset now, whatever the link does:
    // held back, it would keep its power-on registers until the next hang check and reset.
    if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) && !MpRegistersLost(Adapter)) {
        Adapter->ResetPending = 1;
        return PendReset(Adapter, atDispatch);
    }

    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_SURPRISE_REMOVED) {
        if (!(MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS)) {
            MP_SET_FLAG(Adapter, fMP_ADAPTER_REMOVE_IN_PROGRESS);
            MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
            MpReleaseDataPathLocks(Adapter, atDispatch);
            NdisWriteErrorLogEntry(Adapter->AdapterHandle, NDIS_ERROR_CODE_HARDWARE_FAILURE, 1,
                                   MP_LOG_RESET_AFTER_REMOVAL);
            NdisMRemoveMiniport(Adapter->AdapterHandle);
            return RemovedResetAnswer(Adapter, atDispatch);
        }
        MpReleaseDataPathLocks(Adapter, atDispatch);
        return RemovedResetAnswer(Adapter, atDispatch);
    }

    // From here until its hardware work ends a set-power waits for the reset (Lock held).
    Adapter->ResetHardwareRunning = 1;
    MpReleaseDataPathLocks(Adapter, atDispatch);
    if (!atDispatch) {
        return NICResetHardware(Adapter);
    }
    NdisQueueIoWorkItem(Adapter->ResetWorkItem, MpResetWorkItem, Adapter);
    return NDIS_STATUS_PENDING;
}

}  // namespace

NDIS_STATUS MPPause(NDIS_HANDLE MiniportAdapterContext, PNDIS_MINIPORT_PAUSE_PARAMETERS MiniportPauseParameters)
{
    UNREFERENCED_PARAMETER(MiniportPauseParameters);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPPause\n");
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    SetAdapterState(Adapter, MP_ADAPTER_PAUSING, atDispatch);
    MpAcquireSendLock(Adapter, atDispatch);
    // Queued sends never reached the controller and complete now; what it finished is released.
    // Sends it still owns are left to the work item: the transmitter keeps running, so their
    // buffers may not go back to the protocol until it has read them.
    MpFreeQueuedSendNetBufferLists(Adapter, atDispatch);
    ReleaseFinishedSends(Adapter, atDispatch);
    MpReleaseSendLock(Adapter, atDispatch);

    NdisQueueIoWorkItem(Adapter->PauseWorkItem, MPPauseWorkItemHandler, Adapter);
    MpDebugPrint(MP_TRACE, "<==== MPPause\n");
    return NDIS_STATUS_PENDING;
}

VOID MPPauseWorkItemHandler(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    auto Adapter = static_cast<PMP_ADAPTER>(WorkItemContext);
    FW_ROUTINE fwRoutine(Adapter);
    MpDebugPrint(MP_TRACE, "====> MPPauseWorkItemHandler\n");
    StallTimes(20, MP_PAUSE_STALL_US);
    WaitForBusySends(Adapter);

    // The base reference goes; lists still lent to NDIS, or a receive pass still running, keep
    // the count up. NDIS may not see the pause complete while it holds any of them.
    if (InterlockedDecrement(&Adapter->RecvRefCount) != 0) {
        for (ULONG round = 1;; round++) {
            StallTimes(MP_PAUSE_STALLS_PER_ROUND, MP_PAUSE_STALL_US);
            MpAcquireRxQueueLocks(Adapter, FALSE);
            const BOOLEAN idle = Adapter->RecvRefCount == 0;
            MpReleaseRxQueueLocks(Adapter, FALSE);
            if (idle) {
                break;
            }
            if (round == MP_PAUSE_ROUNDS_BEFORE_WARNING) {
                MpDebugPrint(MP_WARN, "MPPauseWorkItemHandler: receive lists still with NDIS after 20 s; waiting on\n");
            }
        }
    }

    SetAdapterState(Adapter, MP_ADAPTER_PAUSED, FALSE);

    NdisMPauseComplete(Adapter->AdapterHandle);
    MpDebugPrint(MP_TRACE, "<==== MPPauseWorkItemHandler\n");
}

NDIS_STATUS MPRestart(NDIS_HANDLE MiniportAdapterContext, PNDIS_MINIPORT_RESTART_PARAMETERS MiniportRestartParameters)
{
    UNREFERENCED_PARAMETER(MiniportRestartParameters);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPRestart\n");
    InterlockedIncrement(&Adapter->RecvRefCount);
    SetAdapterState(Adapter, MP_ADAPTER_RUNNING, KeGetCurrentIrql() >= DISPATCH_LEVEL);
    MpDebugPrint(MP_TRACE, "<==== MPRestart\n");
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS MPReset(NDIS_HANDLE MiniportAdapterContext, PBOOLEAN AddressingReset)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    FW_ROUTINE fwRoutine(Adapter);
    Adapter->ResetRequestCount++;
    *AddressingReset = TRUE;
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    MpAcquireDataPathLocks(Adapter, atDispatch);

    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_RESET_IN_PROGRESS) {
        Adapter->ResetPendedCount++;
        // Every answer to a reset starts the hang timer's 2 s again.
        MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_TIMER_DUE);
        MpReleaseDataPathLocks(Adapter, atDispatch);
        return NDIS_STATUS_RESET_IN_PROGRESS;
    }
    MP_SET_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
    MpResetAccepted(Adapter);
    const NDIS_STATUS status = TakeReset(Adapter, atDispatch);
    if (status != NDIS_STATUS_PENDING) {
        // Answered here: what a send call left waiting meanwhile goes back first.
        MpResetGivesBackWaiting(Adapter);
        MpResetAnswered(Adapter);
    }
    return status;
}

VOID MpResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    auto Adapter = static_cast<PMP_ADAPTER>(WorkItemContext);
    FW_ROUTINE fwRoutine(Adapter);
    const NDIS_STATUS status = NICResetHardware(Adapter);
    if (status != NDIS_STATUS_PENDING) {
        MpCompleteReset(Adapter, status);
    }
}

VOID MpRemovedResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    auto Adapter = static_cast<PMP_ADAPTER>(WorkItemContext);
    MpWaitForSendsInFlight(Adapter);
    MpCompleteReset(Adapter, NDIS_STATUS_HARD_ERRORS);
}

VOID MpShutDownResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    auto Adapter = static_cast<PMP_ADAPTER>(WorkItemContext);
    MpGiveBackSendsAfterShutdown(Adapter);
    NDIS_STATUS status;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        status = Adapter->ResetShutDownStatus;
    }
    MpCompleteHeldReset(Adapter, status);
}

VOID MpHandResetToShutdown(PMP_ADAPTER Adapter)
{
    BOOLEAN handed = FALSE;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_RESET_IN_PROGRESS) &&
            (Adapter->ResetCompletePending || Adapter->ResetPending)) {
            // Its hardware work ran (it waited for the link), or link detection held it back.
            Adapter->ResetShutDownStatus = Adapter->ResetCompletePending ? NDIS_STATUS_SUCCESS : NDIS_STATUS_SOFT_ERRORS;
            Adapter->ResetCompletePending = 0;
            Adapter->ResetAwaitLinkUp = 0;
            Adapter->ResetPending = 0;
            handed = TRUE;
        }
    }
    if (handed) {
        NdisQueueIoWorkItem(Adapter->ResetWorkItem, MpShutDownResetWorkItem, Adapter);
    }
}

VOID MpGiveBackSendsAfterShutdown(PMP_ADAPTER Adapter)
{
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_SHUTDOWN_STEP_WAIT_MS,
                     MP_SHUTDOWN_STEP_WAIT_ROUNDS, "shutdown: the chip's engines not stopped yet",
                     [Adapter] { return ReadUCharNoFence(&Adapter->SendRecvShutdownBlocked) != 0; });
    MpAcquireSendLock(Adapter, FALSE);
    NICResetRings(Adapter, FALSE, FALSE);
    MpReleaseSendLock(Adapter, FALSE);
    MpWaitForSendsInFlight(Adapter);
}

VOID MpHeldResetWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    // The hardware was not reset: a recoverable outcome.
    MpCompleteHeldReset(static_cast<PMP_ADAPTER>(WorkItemContext), NDIS_STATUS_SOFT_ERRORS);
}

BOOLEAN MpHoldResetForPower(PMP_ADAPTER Adapter, NDIS_STATUS Status)
{
    if (Adapter->SetPowerRequest == nullptr) {
        return FALSE;
    }
    Adapter->ResetHeldForPower = 1;
    Adapter->ResetHeldStatus = Status;
    return TRUE;
}

VOID MpCompleteHeldReset(PMP_ADAPTER Adapter, NDIS_STATUS Status)
{
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        // A set-power NDIS handed over meanwhile (the return to D0) reaches NDIS first.
        if (MpHoldResetForPower(Adapter, Status)) {
            return;
        }
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
    }
    Adapter->ResetCompletedCount++;
    MpCompleteReset(Adapter, Status);
}

VOID MpTakeResetFromWatchdog(PMP_ADAPTER Adapter)
{
    BOOLEAN complete = FALSE;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_RESET_IN_PROGRESS) &&
            (Adapter->ResetCompletePending || Adapter->ResetPending)) {
            // Its hardware work ran (it waited for the link), or link detection held it back.
            status = Adapter->ResetCompletePending ? NDIS_STATUS_SUCCESS : NDIS_STATUS_SOFT_ERRORS;
            Adapter->ResetCompletePending = 0;
            Adapter->ResetAwaitLinkUp = 0;
            Adapter->ResetPending = 0;
            if (!MpHoldResetForPower(Adapter, status)) {
                MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
                complete = TRUE;
            }
        }
    }
    if (complete) {
        Adapter->ResetCompletedCount++;
        MpCompleteReset(Adapter, status);
    }
}

NDIS_STATUS NICResetHardware(PMP_ADAPTER Adapter)
{
    // From here the watchdog or a set-power may answer this reset (once it waits for the link,
    // or is held for the set-power), and NDIS halt the adapter: it is held until the last
    // access.
    MpHoldAdapter(Adapter);
    BOOLEAN watchdogEnabled;
    BOOLEAN open;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        watchdogEnabled = Adapter->WatchdogEnabled;
        open = MpEnterChipWorkLocked(Adapter);
    }
    if (!open) {
        const NDIS_STATUS status = ResetMeetsShutdown(Adapter);
        MpLetGoOfAdapter(Adapter);
        return status;
    }
    // The pause's chip reset for a stalled transmitter, begun before this reset marked itself,
    // ends first: it stops and restarts the same engines, and reopens the interrupt at its end.
    WaitUnderLockUntil(Adapter, "reset: the pause's chip reset still under way",
                       [Adapter] { return !Adapter->TakeBackResetRunning; });
    if (watchdogEnabled) {
        NICCancelLinkDetectTimer(Adapter, FALSE);
    }
    BOOLEAN inD3;
    {
        MP_SEQ_LOCK access(&Adapter->HwAccessLock, TRUE);
        inD3 = Adapter->DevicePowerState == 3;
    }
    if (inD3) {
        HwSetPciPowerState(Adapter, 0, TRUE);
    }
    // The wake patterns and protocol offloads stay: they are the OS's, which NDIS does not hand
    // back after a reset. The MAC configuration below clears the chip's copy; the next sleep
    // programs them again.
    // A deferred call that entered before ResetHardwareRunning was set may still run a receive
    // overflow's recovery (stop, configure, restart the rings) and reopen the interrupt: it ends
    // before the close and the reprogramming, however long its processor is not run. One that
    // enters later sees the mark, and neither recovers nor reopens.
    MpWaitForDeferredCalls(Adapter);
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_INTERRUPT_IN_USE) {
        NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncDisableInterrupt, Adapter);
    }
    // The function's reset that took the configuration cleared the MAC's own registers too (MAC
    // OCP, EXT_MAC): the power-saving features and what the sleep-offload exit sets, the MAC
    // microcontroller patch among it, are programmed again before the MAC, in the order of the
    // start-up and the return to D0: the link's power management is switched off just before the
    // exit, so that the patch loads with the link awake. No sleep ran: the ZLK engine and its
    // DHCP time-out the OS asked for stay asked for the next one, although the exit takes them
    // back as after a sleep.
    if (MpRegistersLost(Adapter)) {
        HwApplyPowerFeatures(Adapter, TRUE);
        UCHAR zlkActive;
        UCHAR zlkDhcpTimeoutSet;
        {
            MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
            MP_SEQ_LOCK pm(&Adapter->PmLock, TRUE);
            zlkActive = Adapter->ZlkOffloadActive;
            zlkDhcpTimeoutSet = Adapter->ZlkDhcpTimeoutSet;
        }
        HwDisableAspmClkReq(Adapter);
        HwClearCsrF1Bit7(Adapter);
        HwExitSleepOffload(Adapter, TRUE);
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        MP_SEQ_LOCK pm(&Adapter->PmLock, TRUE);
        Adapter->ZlkOffloadActive = zlkActive;
        Adapter->ZlkDhcpTimeoutSet = zlkDhcpTimeoutSet;
    }

    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    MpAcquireDataPathLocks(Adapter, atDispatch);
    HwStopRxTx(Adapter);
    NICStopSendRecv(Adapter, TRUE, FALSE, TRUE);
    {
        MP_SEQ_LOCK control(&Adapter->ControlRegLock, TRUE);
        HwConfigure(Adapter, TRUE, FALSE);
    }
    MpReleaseDataPathLocks(Adapter, atDispatch);

    MpAcquireSendLock(Adapter, atDispatch);
    NICResetRings(Adapter, TRUE, atDispatch);
    MpReleaseSendLock(Adapter, atDispatch);

    NDIS_STATUS status;
    MpAcquireDataPathLocks(Adapter, atDispatch);
    NICResetRecv(Adapter);
    if (Adapter->RssQueueCount >= 2) {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, TRUE);
        HwRestoreRssHashKeyAndTable(Adapter);
    }
    // A removal that came while this reset ran ended link detection for good: the device is
    // gone, and sends wait for nothing but the halt.
    if (!(MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS)) {
        MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
        Adapter->LinkWaitCount = 0;
    }
    {
        MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, TRUE);
        HwPhyPowerUp(Adapter, 1, TRUE);
        if (Adapter->FePowerQuirk) {
            HwPhyReset(Adapter, TRUE);
            HwPhyConfig(Adapter, 0, 0, 0, TRUE);
        }
    }
    ProgramLinkAndRestart(Adapter);
    if (Adapter->MediaState != MediaConnectStateConnected) {
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
        status = NDIS_STATUS_SUCCESS;
    } else {
        // The link was up: the watchdog completes the reset once it is back.
        Adapter->ResetWaitLimit = ResetWaitLimitFor(Adapter->ChipType);
        Adapter->ResetSettleTicks = MP_RESET_SETTLE_TICKS;
        Adapter->ResetCompletePending = 1;
        Adapter->ResetAwaitLinkUp = 1;
        Adapter->ResetPendedCount++;
        status = NDIS_STATUS_PENDING;
    }
    MpReleaseDataPathLocks(Adapter, atDispatch);
    // The flush released blocks whose mappings may still be on their way, and a completion pass
    // on another processor may still be handing lists over: NDIS takes the reset's answer,
    // whoever gives it, for the end of every send.
    MpWaitForSendsInFlight(Adapter);

    // A set-power handed over meanwhile waits for this to end. A sleep stopped the timers,
    // which stay stopped (the return to D0 starts them again); else the watchdog is armed under
    // Lock, where a sleep clears the enable before it stops the timer. The set-power reaches
    // NDIS before the reset does, which it completes afterwards.
    BOOLEAN handed;
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        Adapter->ChipWorkInside--;
        if (!Adapter->SleepBegun && !MpTimersStoppedForGood(Adapter)) {
            Adapter->WatchdogEnabled = watchdogEnabled;
            MpArmTimerLocked(Adapter, MpWatchdogTimerRefs(Adapter), MP_WATCHDOG_LINK_DETECT_DUE);
        }
        MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_TIMER_DUE);
        // The system shutdown that began meanwhile stopped the watchdog for good, unless it
        // has answered the reset already.
        if (status == NDIS_STATUS_PENDING && Adapter->ResetCompletePending && MpShutDown(Adapter)) {
            Adapter->ResetCompletePending = 0;
            Adapter->ResetAwaitLinkUp = 0;
            MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
            status = NDIS_STATUS_SUCCESS;
        }
        Adapter->ResetHardwareRunning = 0;
        // Still this routine's to answer: not taken meanwhile for a sleep or the shutdown.
        handed = (status == NDIS_STATUS_SUCCESS || Adapter->ResetCompletePending) &&
                 MpHoldResetForPower(Adapter, NDIS_STATUS_SUCCESS);
        if (handed) {
            MP_SET_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
            Adapter->ResetCompletePending = 0;
            Adapter->ResetAwaitLinkUp = 0;
            if (status == NDIS_STATUS_SUCCESS) {
                Adapter->ResetPendedCount++;
            }
        }
    }
    MpWakeChipQuietWaiter(Adapter);
    MpLetGoOfAdapter(Adapter);
    return handed ? NDIS_STATUS_PENDING : status;
}

VOID NICApplyHeldPowerProfile(PMP_ADAPTER Adapter)
{
    if (InterlockedCompareExchange(&Adapter->PowerProfileSetAsleep, 0, 0) == 0) {
        return;
    }
    // Still asleep, or the next set-power is under way already: the return to D0 or that
    // one's end writes it.
    if (!MpEnterChipRequest(Adapter)) {
        return;
    }
    if (InterlockedExchange(&Adapter->PowerProfileSetAsleep, 0) != 0) {
        ProfileToPhy(Adapter);
    }
    MpLeaveChipRequest(Adapter);
}

VOID NICPowerProfileToPhySetting(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType != 50) {
        return;
    }
    const BOOLEAN onAc = Adapter->PowerProfile != 0;
    MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, TRUE);
    HwPhySelectPage(Adapter, 2, TRUE);
    HwPhyModify(Adapter, 12, onAc ? 0 : 0x0010, onAc ? 0x0010 : 0, TRUE);
    HwPhySelectPage(Adapter, 0, TRUE);
}

VOID MPPnPEventNotify(NDIS_HANDLE MiniportAdapterContext, PNET_DEVICE_PNP_EVENT NetDevicePnPEvent)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    FW_ROUTINE fwRoutine(Adapter);
    switch (NetDevicePnPEvent->DevicePnPEvent) {
    case NdisDevicePnPEventQueryRemoved:
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventQueryRemoved\n");
        break;
    case NdisDevicePnPEventRemoved:
        MpHandleSurpriseRemoval(Adapter);
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventRemoved\n");
        break;
    case NdisDevicePnPEventSurpriseRemoved:
        MpHandleSurpriseRemoval(Adapter);
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventSurpriseRemoved\n");
        break;
    case NdisDevicePnPEventQueryStopped:
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventQueryStopped\n");
        break;
    case NdisDevicePnPEventStopped:
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventStopped\n");
        break;
    case NdisDevicePnPEventPowerProfileChanged:
        // The profile is a 32-bit value; a shorter buffer carries none.
        if (NetDevicePnPEvent->InformationBuffer != nullptr &&
            NetDevicePnPEvent->InformationBufferLength >= sizeof(ULONG)) {
            ULONG profile = 0;
            NdisMoveMemory(&profile, NetDevicePnPEvent->InformationBuffer, sizeof(profile));
            PowerProfileChanged(Adapter, profile);
        }
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: NdisDevicePnPEventPowerProfileChanged\n");
        break;
    default:
        MpDebugPrint(MP_INFO, "MPPnPEventNotify: unknown PnP event %x \n", NetDevicePnPEvent->DevicePnPEvent);
        break;
    }
}

VOID MpHandleSurpriseRemoval(PMP_ADAPTER Adapter)
{
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    MpAcquireDataPathLocks(Adapter, atDispatch);
    MpMarkHaltShutdown(Adapter, MP_HALT_STATE_SURPRISE_REMOVED);
    if (!Adapter->LinkDownMacPowerSaveActive && !Adapter->L1SettingsDisabled) {
        MP_SET_FLAG(Adapter, fMP_ADAPTER_SURPRISE_REMOVED);
    }
    MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
    MP_SET_FLAG(Adapter, fMP_ADAPTER_REMOVE_IN_PROGRESS);
    MpReleaseDataPathLocks(Adapter, atDispatch);

    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        NICIndicateMediaDisconnect(Adapter, lock.AtDispatch);
    }
    MpAcquireSendLock(Adapter, atDispatch);
    NICResetRings(Adapter, FALSE, atDispatch);
    MpReleaseSendLock(Adapter, atDispatch);
    NICAbortPendedOidRequests(Adapter, FALSE);
}
