// Power-management requests: the request-side half of a device power transition (progress
// markers, the power-state words, the wake-flag clean-up, the timers, the receive drain) and
// the NDIS power-management parameters. The register work is the D0 entry and the low-power
// entry sequences of the power code.

#include "requests/power_requests.h"
#include "requests/control_device.h"
#include "requests/diag_routines.h"
#include "requests/oid_request.h"
#include "requests/packet_filter.h"
#include "requests/rss_config.h"
#include "miniport/miniport.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/send.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "miniport/receive.h"
#include "power/d0_entry.h"
#include "power/low_power.h"
#include "hw/pci_power_state.h"
#include "power/power_locks.h"
#include "power/power_step.h"
#include "power/wake_indications.h"
#include "hw/helpers.h"

namespace {

constexpr ULONG MP_HWOPTV2_NOT_S5 = 0x2;
constexpr ULONG MP_DRVOPTION_HANG_TIMER = 0x2;
constexpr LONGLONG MP_WATCHDOG_DUE = -1000000LL;      // 100 ms
constexpr LONGLONG MP_HANG_CHECK_DUE = -20000000LL;   // 2 s
// Receive drain: polls per queue and the stall between them.
constexpr ULONG MP_RX_DRAIN_POLLS = 200;
constexpr ULONG MP_RX_DRAIN_POLL_US = 1000;
// A reset's hardware work, a tool's request or NDIS's hang check still reaching the controller
// when a set-power comes: slept for in rounds of 10 ms, with a warning after 2 s (an EEPROM dump, bit by bit,
// takes the longest: a few hundred milliseconds).
constexpr UINT MP_QUIET_CHIP_WAIT_MS = 10;
constexpr ULONG MP_QUIET_CHIP_WAIT_ROUNDS = 200;
// NDIS_PM_PARAMETERS as the request carries it.
constexpr ULONG MP_PM_PARAMETERS_SIZE = 20;
constexpr ULONG MP_PM_MAX_OFFLOADS = 3;
constexpr ULONG MP_PM_MAX_PATTERNS = 3;

// NextPowerState is read by the send path under SendLock and by the receive paths under
// their queue locks: it changes only with all of them held. Requests read it without them
// (MpInLowPower): it is stored whole.
VOID SetNextPowerState(PMP_ADAPTER Adapter, ULONG State)
{
    const BOOLEAN atDispatch = NICAcquireAdapterLocks(Adapter);
    WriteULongNoFence(&Adapter->NextPowerState, State);
    NICReleaseAdapterLocks(Adapter, atDispatch);
}

// The PHY lost its code patch while powered down: the configuration that follows loads it
// again unless the board or the diskless boot forbids it.
VOID RearmPhyPatch(PMP_ADAPTER Adapter)
{
    if (!Adapter->PhyPatchEnabled) {
        Adapter->PhyPatchSkip = 1;
        return;
    }
    Adapter->PhyPatchSkip = 0;
    Adapter->ShutdownPhyReconfig = 0;
    Adapter->PhyPatchLoaded = 0;
    if (Adapter->BiosPhyPatchOverride & 0x1) {
        Adapter->PhyPatchSkip = 1;
    } else if (Adapter->UnknownRevision == 1) {
        Adapter->PhyPatchSkip = 1;
    }
    if (Adapter->Diskless) {
        Adapter->PhyPatchSkip = 1;
        if (Adapter->DisklessOption) {
            Adapter->ShutdownPhyReconfig = 1;
        }
    }
}

// Waits, queue by queue, for a receive pass that is indicating frames to NDIS to finish; a
// queue still busy after 200 polls is left behind.
VOID DrainReceiveIndications(PMP_ADAPTER Adapter)
{
    for (ULONG queue = 0; queue < MP_MAX_RX_QUEUES; ++queue) {
        for (ULONG poll = 0; poll < MP_RX_DRAIN_POLLS; ++poll) {
            BOOLEAN idle;
            {
                PmStepLock lock(&Adapter->RecvLock[queue]);
                idle = Adapter->RecvIndicating[queue] == 0;
            }
            if (idle) {
                break;
            }
            NICDelayUs(MP_RX_DRAIN_POLL_US);
        }
    }
}

// A timer routine of the adapter is under way on some processor (each counts itself in while
// it runs).
BOOLEAN TimerRoutineRunning(PMP_ADAPTER Adapter)
{
    return InterlockedCompareExchange(&Adapter->WatchdogTimerRuns, 0, 0) != 0 ||
           InterlockedCompareExchange(&Adapter->CheckForHangTimerRuns, 0, 0) != 0;
}

// Lock held, at the start of a set-power: whether something else still reaches the controller
// (a reset's hardware work, a request of the control device, a routine counted in ChipWorkInside
// such as NDIS's hang check, a timer routine): what the system shutdown waits for. For a sleep
// the timers are stopped first: a routine that begins from now on looks at its enable under Lock
// and leaves the controller alone, so that only one already under way is left to wait for.
BOOLEAN ChipBusyAtPowerChange(PMP_ADAPTER Adapter, ULONG DeviceState)
{
    if (DeviceState != NdisDeviceStateD0) {
        Adapter->WatchdogEnabled = 0;
        Adapter->CheckForHangTimerActive = 0;
        WriteULongNoFence(&Adapter->SleepBegun, 1);
    }
    return Adapter->ChipRequestsInside != 0 || Adapter->ChipWorkInside != 0 || Adapter->ResetHardwareRunning ||
           TimerRoutineRunning(Adapter);
}

// Whether nothing but the set-power reaches the controller now (Lock taken here). Own: the
// requests the set-power itself counts in (the tool's counts itself); the set-power counts
// itself into ChipWorkInside only once the controller is quiet.
BOOLEAN ChipQuiet(PMP_ADAPTER Adapter, LONG Own)
{
    return UnderAdapterLock(Adapter, [Adapter, Own] {
        return Adapter->ChipRequestsInside == Own && Adapter->ChipWorkInside == 0 && !Adapter->ResetHardwareRunning &&
               !TimerRoutineRunning(Adapter);
    });
}

// Counts a routine out of *Count under Lock; the last one out wakes a set-power or the
// shutdown waiting for the controller to be quiet.
VOID LeaveCount(PMP_ADAPTER Adapter, LONG* Count)
{
    const BOOLEAN last = UnderAdapterLock(Adapter, [Count] { return --*Count == 0; });
    if (last) {
        MpWakeChipQuietWaiter(Adapter);
    }
}

// A set-power changes the controller's power only once nothing else reaches it: a reset's
// hardware work on another processor, the tool requests already inside the driver, NDIS's hang
// check and a timer routine under way end first (no new one starts while the set-power is under
// way), however long their processors are kept from them: one let go on by a bound would reach
// a function asleep. Each ends by itself and waits for no set-power. PASSIVE_LEVEL, no lock
// held; sleeps, woken by the last one to leave.
VOID WaitForQuietChip(PMP_ADAPTER Adapter, LONG Own)
{
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_QUIET_CHIP_WAIT_MS,
                     MP_QUIET_CHIP_WAIT_ROUNDS, "set-power: a routine still reaches the controller",
                     [Adapter, Own] { return ChipQuiet(Adapter, Own); });
}

// Once NDIS has the answer to a request for sleep the bus driver powers the function down: after
// the system shutdown began, not before the shutdown's own power-down has ended. PASSIVE_LEVEL.
VOID WaitForShutdownPowerDown(PMP_ADAPTER Adapter, ULONG DeviceState)
{
    if (DeviceState == NdisDeviceStateD0 || !MpShutDown(Adapter)) {
        return;
    }
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_SHUTDOWN_STEP_WAIT_MS,
                     MP_SHUTDOWN_STEP_WAIT_ROUNDS, "set-power: the shutdown's power-down under way",
                     [Adapter] { return ReadUCharNoFence(&Adapter->ShutdownPoweredDown) != 0; });
}

// The end of a set-power, Lock held: its marks are cleared, and a reset held for it is handed
// to the caller (TRUE, with its status), only while they are still its own (Serial). NDIS may
// have handed the next set-power over meanwhile, even in the same memory.
BOOLEAN EndOwnSetPowerLocked(PMP_ADAPTER Adapter, ULONG Serial, NDIS_STATUS* ResetStatus)
{
    if (Adapter->SetPowerRequest == nullptr || Adapter->SetPowerSerial != Serial) {
        return FALSE;
    }
    Adapter->SetPowerRequest = nullptr;
    Adapter->PowerChangeUnderWay = 0;
    const BOOLEAN resetHeld = Adapter->ResetHeldForPower;
    *ResetStatus = Adapter->ResetHeldStatus;
    Adapter->ResetHeldForPower = 0;
    return resetHeld;
}

// The tool's set-power (hardware-test mode), on the tool's thread at PASSIVE_LEVEL, where its
// waits may sleep; nothing completes it to NDIS. The power state NDIS set last is NDIS's and
// the bus driver's: while it is D1-D3, or while another set-power is under way, the tool's is
// refused and changes nothing. From D0, or from a sleep the tool made itself, it marks the
// adapter as NDIS's does, so that a reset arriving meanwhile is held and completed after it,
// and counts itself in as a tool request, so that a set-power NDIS hands over meanwhile waits
// for it. SUCCESS, or NDIS_STATUS_ADAPTER_NOT_READY when refused.
NDIS_STATUS ToolSetPower(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, ULONG DeviceState)
{
    BOOLEAN refused;
    ULONG serial = 0;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        refused = Adapter->NdisDeviceState >= NdisDeviceStateD1 || Adapter->PowerChangeUnderWay || MpShutDown(Adapter);
        if (!refused) {
            Adapter->SetPowerRequest = Request;
            serial = ++Adapter->SetPowerSerial;
            Adapter->PowerChangeUnderWay = 1;
            Adapter->ChipRequestsInside++;
            (void)ChipBusyAtPowerChange(Adapter, DeviceState);
        }
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    if (refused) {
        return NDIS_STATUS_ADAPTER_NOT_READY;
    }
    WaitForQuietChip(Adapter, 1);
    NICSetPower(Adapter, DeviceState);
    MpWaitForSendsInFlight(Adapter);

    // A set-power NDIS handed over meanwhile took the marks: its own end clears them and
    // completes a reset held for it.
    BOOLEAN resetHeld;
    NDIS_STATUS resetStatus = NDIS_STATUS_SUCCESS;
    BOOLEAN last;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        resetHeld = EndOwnSetPowerLocked(Adapter, serial, &resetStatus);
        last = --Adapter->ChipRequestsInside == 0;
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    if (last) {
        MpWakeChipQuietWaiter(Adapter);
    }
    NICApplyHeldPowerProfile(Adapter);
    HwLoopbackApplyHeldEnd(Adapter);
    if (resetHeld) {
        MpCompleteHeldReset(Adapter, resetStatus);
    }
    return NDIS_STATUS_SUCCESS;
}

// Armed under Lock: a tool's return to D0 may end beside the halt, whose last stop then
// refuses them.
VOID ArmTimers(PMP_ADAPTER Adapter)
{
    PmStepLock lock(&Adapter->Lock);
    MpArmTimerLocked(Adapter, MpWatchdogTimerRefs(Adapter), MP_WATCHDOG_DUE);
    MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_CHECK_DUE);
}

}  // namespace

BOOLEAN NICIsPmAvailable(PMP_ADAPTER Adapter)
{
    return NICPmUsable(Adapter);
}

BOOLEAN MpChipOpenLocked(PMP_ADAPTER Adapter)
{
    return MpPowerState(Adapter) == NdisDeviceStateD0 && !MpInLowPower(Adapter) && !Adapter->PowerChangeUnderWay &&
           !MpShutDown(Adapter);
}

BOOLEAN MpEnterChipRequestLocked(PMP_ADAPTER Adapter)
{
    const BOOLEAN open = MpChipOpenLocked(Adapter);
    if (open) {
        Adapter->ChipRequestsInside++;
    }
    return open;
}

VOID MpLeaveChipRequestLocked(PMP_ADAPTER Adapter)
{
    if (--Adapter->ChipRequestsInside == 0) {
        MpWakeChipQuietWaiter(Adapter);
    }
}

BOOLEAN MpEnterChipRequest(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter] { return MpEnterChipRequestLocked(Adapter); });
}

VOID MpLeaveChipRequest(PMP_ADAPTER Adapter)
{
    LeaveCount(Adapter, &Adapter->ChipRequestsInside);
}

BOOLEAN MpEnterChipWorkLocked(PMP_ADAPTER Adapter)
{
    if (MpShutDown(Adapter)) {
        return FALSE;
    }
    Adapter->ChipWorkInside++;
    return TRUE;
}

BOOLEAN MpEnterChipWork(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter] { return MpEnterChipWorkLocked(Adapter); });
}

BOOLEAN MpEnterChipWorkAwake(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter]() -> BOOLEAN {
        if (Adapter->PowerChangeUnderWay || MpInLowPower(Adapter)) {
            return FALSE;
        }
        return MpEnterChipWorkLocked(Adapter);
    });
}

BOOLEAN MpEnterHangCheck(PMP_ADAPTER Adapter)
{
    return MpEnterChipWorkAwake(Adapter);
}

VOID MpLeaveChipWork(PMP_ADAPTER Adapter)
{
    LeaveCount(Adapter, &Adapter->ChipWorkInside);
}

BOOLEAN MpNothingReachesChip(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter] {
        return Adapter->ChipRequestsInside == 0 && Adapter->ChipWorkInside == 0 && !TimerRoutineRunning(Adapter);
    });
}

BOOLEAN MpPowerChangeWaiting(PMP_ADAPTER Adapter)
{
    return UnderAdapterLock(Adapter, [Adapter] {
        return Adapter->PowerChangeUnderWay || MpInLowPower(Adapter) || MpShutDown(Adapter);
    });
}

VOID NICNoteWakeRequest(PMP_ADAPTER Adapter)
{
    if (MpInLowPower(Adapter)) {
        Adapter->PmWakeSetAsleep = 1;
    }
}

NDIS_STATUS NICSetPower(PMP_ADAPTER Adapter, ULONG DeviceState)
{
    if (DeviceState == NdisDeviceStateD0) {
        NICSetPowerTransitionStep(Adapter, 1);
        NICSetPowerD0(Adapter);
        {
            PmStepLock lock(&Adapter->PmLock);
#if QXE_NDIS_VERSION >= 0x620
            if (!(Adapter->HwOptionV2 & MP_HWOPTV2_NOT_S5) && !Adapter->PmWakeSetAsleep) {
                Adapter->TargetIsS5 = 1;
            }
            if (AoacPlatformFlag & 0x1) {
                Adapter->AoacPlatform = 1;
            }
#endif
            Adapter->WakeOnLinkUpArmed = 0;
            // The enables of the sleep that ended go; those a request made while it lasted are
            // for the next sleep.
            if (!Adapter->PmWakeSetAsleep) {
                Adapter->PnpWakeUpEnable = 0;
                Adapter->PmMediaWakeFlags = 0;
#if QXE_NDIS_VERSION >= 0x620
                // Chips with a keep-alive engine keep their enables across a resume.
                if (Adapter->KeepAliveOffloadStyle == 0) {
                    Adapter->PmWakeUpFlags = 0;
                    Adapter->PmProtocolOffloads = 0;
                }
#endif
            }
            Adapter->PmWakeSetAsleep = 0;
        }
        NICSetPowerTransitionStep(Adapter, 100);
        return NDIS_STATUS_SUCCESS;
    }

    // NDIS asks for a low-power state from D0 only. One that comes while the adapter already
    // sleeps (repeated, or from another state than D0) finds a function that answers
    // configuration space only: the sleep it armed stays as it is and the chip is not touched.
    if (MpInLowPower(Adapter)) {
        return NDIS_STATUS_SUCCESS;
    }

    NICSetPowerTransitionStep(Adapter, 2);
    {
        PmStepLock lock(&Adapter->PmLock);
#if QXE_NDIS_VERSION >= 0x620
        NICAdjustWakeFlags(Adapter);
#else
        if (IsListEmpty(&Adapter->WakePatternList)) {
            Adapter->PnpWakeUpEnable &= ~NDIS_PNP_WAKE_UP_PATTERN_MATCH;
        }
#endif
    }
    const NDIS_STATUS status = NICSetPowerLow(Adapter, DeviceState);
    NICSetPowerTransitionStep(Adapter, 200);
    return status;
}

#if QXE_NDIS_VERSION >= 0x620
VOID NICAdjustWakeFlags(PMP_ADAPTER Adapter)
{
    if (!Adapter->PmParametersLocked) {
        if (IsListEmpty(&Adapter->WakePatternList)) {
            Adapter->PmWakeUpFlags &= ~MP_PM_WOL_BITMAP;
        }
        if (IsListEmpty(&Adapter->ArpOffloadList)) {
            Adapter->PmProtocolOffloads &= ~MP_PM_OFFLOAD_ARP;
        }
        if (IsListEmpty(&Adapter->NsOffloadList)) {
            Adapter->PmProtocolOffloads &= ~MP_PM_OFFLOAD_NS;
        }
    }
    if (Adapter->TargetIsS5 == 1 && NICIsS5WolAllowed(Adapter)) {
        Adapter->PmWakeUpFlags |= MP_PM_WOL_MAGIC;
        if (Adapter->S5ARPOffload) {
            Adapter->PmProtocolOffloads |= MP_PM_OFFLOAD_ARP;
        }
    }
}
#endif

VOID NICSetPowerD0(PMP_ADAPTER Adapter)
{
    SetNextPowerState(Adapter, NdisDeviceStateD0);
    NICSetPowerTransitionStep(Adapter, 101);
    if (!Adapter->Diskless) {
        Adapter->DisklessBootActive = 0;
    }
    RearmPhyPatch(Adapter);
    HwReturnFunctionToD0(Adapter);
    MpRunSynchronized(Adapter, MpSyncDisableAndAckInterrupt);

    HwSetPowerD0(Adapter);

    {
        const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
        MpAcquireRxQueueLocks(Adapter, atDispatch);
        Adapter->MulticastHold = 0;
        NICSetMulticastList(Adapter, Adapter->PacketFilter);
        if (Adapter->RssQueueCount >= 2) {
            PmStepLock lock(&Adapter->ExtMacLock);
            HwRestoreRssHashKeyAndTable(Adapter);
        }
        Adapter->SendRecvStartBlocked = 0;
        MpReleaseRxQueueLocks(Adapter, atDispatch);
    }
    MpRunSynchronized(Adapter, MpSyncSetPowerStateD0);

    {
        PmStepLock lock(&Adapter->Lock);
        WriteULongNoFence(&Adapter->SleepBegun, 0);
        Adapter->WatchdogEnabled = 1;
        if (DrvOption & MP_DRVOPTION_HANG_TIMER) {
            Adapter->CheckForHangTimerActive = 1;
        }
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LOW_POWER);
    }

    // A power profile that came while the function slept reaches the PHY now.
    if (InterlockedExchange(&Adapter->PowerProfileSetAsleep, 0) != 0) {
        NICPowerProfileToPhySetting(Adapter);
    }

    // The media wake of the sleep that just ended.
    if (Adapter->WakeCaptureSupported && Adapter->WakePacketPending && Adapter->SleepMediaWakeFlags) {
        // The watchdog routine brings the link state up to date before the packet goes up;
        // it runs at the level of a timer routine.
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        MpLinkDetectionNow(Adapter);
        KeLowerIrql(old);
        NICIndicateWakePacket(Adapter);
    }
    ArmTimers(Adapter);
}

NDIS_STATUS NICSetPowerLow(PMP_ADAPTER Adapter, ULONG DeviceState)
{
    // Sends fail from here on.
    SetNextPowerState(Adapter, DeviceState);
    if (Adapter->TallyBaselineMode) {
        Adapter->TallyRecheckPending = 1;
    }
    NICCancelTimers(Adapter, FALSE);
    // No watchdog answers a parked request while the adapter sleeps, nor completes a reset
    // that waited for it.
    NICAbortPendedOidRequests(Adapter, TRUE);
    MpTakeResetFromWatchdog(Adapter);

    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        MP_SET_FLAG(Adapter, fMP_ADAPTER_LOW_POWER);
        Adapter->MediaStateAtSleep = Adapter->MediaState;
        {
            // What this sleep arms: the D0 entry (or a halt or shutdown meanwhile) undoes that,
            // whatever a request made asleep asks for the next sleep.
            PmStepLock pm(&Adapter->PmLock);
            NICKeepSleepArming(Adapter);
        }
        if (Adapter->PmMediaWakeFlags == 0) {
            NICIndicateMediaStateUnknown(Adapter, atDispatch);
        }
        if (Adapter->HwAccessSerialize) {
            // A function still in D3hot answers no register: bring it to D0 first.
            const BOOLEAN accessAtDispatch = MpAcquireSpinLock(&Adapter->HwAccessLock);
            const BOOLEAN inD3 = Adapter->DevicePowerState == 3;
            MpReleaseSpinLock(&Adapter->HwAccessLock, accessAtDispatch);
            if (inD3) {
                HwSetPciPowerState(Adapter, 0, TRUE);
            }
        }
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }

    DrainReceiveIndications(Adapter);
    // The interrupt closes and the power state leaves D0 at once; deferred calls that began
    // before may still be reaching the chip, and must be done before it goes to sleep, however
    // long that takes (the sleep runs at PASSIVE_LEVEL: one handed over at DISPATCH_LEVEL goes
    // to the work item).
    MpRunSynchronized(Adapter, MpSyncSetPowerStateD3);
    MpWaitForDeferredCalls(Adapter);
    HwSetPowerLow(Adapter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICSetPowerRequest(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request, ULONG DeviceState)
{
    // The control device's request is no request of NDIS: nothing may complete it to NDIS, and
    // its caller waits at passive level on its own thread, where the wait can sleep.
    if (MpIsControlDeviceRequest(Request)) {
        return ToolSetPower(Adapter, Request, DeviceState);
    }
    // From here on no tool request reaches the controller; one already inside, or a reset's
    // hardware work, ends first: then the work item, where a wait may sleep, runs the
    // transition. After the system shutdown began the device keeps what the shutdown leaves in
    // it (its wake): the work item then only gives the sends back, once the shutdown has
    // stopped the chip, and completes the request once its power-down has ended.
    BOOLEAN deferred;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        Adapter->SetPowerRequest = Request;
        Adapter->SetPowerSerial++;
        Adapter->SetPowerState = DeviceState;
        Adapter->NdisDeviceState = DeviceState;
        Adapter->PowerChangeUnderWay = 1;
        // Run here, the transition counts itself in for the shutdown's wait. A sleep handed over
        // at DISPATCH_LEVEL runs in the work item: it waits, sleeping, for the deferred calls
        // still under way.
        deferred = ChipBusyAtPowerChange(Adapter, DeviceState) ||
                   (atDispatch && DeviceState != NdisDeviceStateD0) || !MpEnterChipWorkLocked(Adapter);
        Adapter->SetPowerDeferred = deferred;
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    if (deferred) {
        NdisQueueIoWorkItem(Adapter->PowerWorkItem, MpSetPowerWorkItem, Adapter);
        return NDIS_STATUS_PENDING;
    }
    NICSetPower(Adapter, DeviceState);
    MpLeaveChipWork(Adapter);

    // Sends another processor still hands back, a reset that came meanwhile and the power-down
    // of a shutdown that began meanwhile are waited for where a wait may sleep: in the work
    // item, which completes the request.
    BOOLEAN pend;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        pend = Adapter->ResetHeldForPower || MpSendsInFlight(Adapter) ||
               (DeviceState != NdisDeviceStateD0 && MpShutDown(Adapter));
        if (!pend) {
            Adapter->SetPowerRequest = nullptr;
            Adapter->PowerChangeUnderWay = 0;
        }
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    if (!pend) {
        // A power-profile event refused while the transition ran.
        NICApplyHeldPowerProfile(Adapter);
        HwLoopbackApplyHeldEnd(Adapter);
        return NDIS_STATUS_SUCCESS;
    }
    NdisQueueIoWorkItem(Adapter->PowerWorkItem, MpSetPowerWorkItem, Adapter);
    return NDIS_STATUS_PENDING;
}

VOID MpSetPowerWorkItem(PVOID WorkItemContext, NDIS_HANDLE NdisIoWorkItemHandle)
{
    UNREFERENCED_PARAMETER(NdisIoWorkItemHandle);
    auto Adapter = static_cast<PMP_ADAPTER>(WorkItemContext);
    FW_ROUTINE fwRoutine(Adapter);
    BOOLEAN deferred;
    ULONG state;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        deferred = Adapter->SetPowerDeferred;
        Adapter->SetPowerDeferred = 0;
        state = Adapter->SetPowerState;
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    // After the system shutdown began the device keeps what the shutdown armed; the sends its
    // stopped chip held go back (a sleep gives every one back). The bus still puts the function
    // into the state asked for: a later halt finds it there, and brings it back first.
    if (deferred) {
        WaitForQuietChip(Adapter, 0);
        if (MpEnterChipWork(Adapter)) {
            NICSetPower(Adapter, state);
            MpLeaveChipWork(Adapter);
        } else {
            MpGiveBackSendsAfterShutdown(Adapter);
            SetNextPowerState(Adapter, state);
        }
    }
    MpWaitForSendsInFlight(Adapter);
    WaitForShutdownPowerDown(Adapter, state);
    PNDIS_OID_REQUEST request;
    ULONG serial;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        request = Adapter->SetPowerRequest;
        serial = Adapter->SetPowerSerial;
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    // Once NDIS has the answer it may halt the adapter on another processor: what follows
    // holds it.
    MpHoldAdapter(Adapter);
    NdisMOidRequestComplete(Adapter->AdapterHandle, request, NDIS_STATUS_SUCCESS);
    // The request stays marked until NDIS has it: a reset arriving up to here is held too. Once
    // NDIS has it, it may hand the next set-power over on another processor at once, even in
    // the same memory; that one's marks, and a reset held for it, are its own.
    BOOLEAN resetHeld;
    NDIS_STATUS resetStatus = NDIS_STATUS_SUCCESS;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
        resetHeld = EndOwnSetPowerLocked(Adapter, serial, &resetStatus);
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    }
    // Still held: a halt NDIS begins now waits for this before it powers the device down.
    NICApplyHeldPowerProfile(Adapter);
    HwLoopbackApplyHeldEnd(Adapter);
    if (resetHeld) {
        MpCompleteHeldReset(Adapter, resetStatus);
    }
    MpLetGoOfAdapter(Adapter);
}

#if QXE_NDIS_VERSION >= 0x620
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, PULONG BytesNeeded)
{
    if (Length < MP_PM_PARAMETERS_SIZE) {
        *BytesNeeded = MP_PM_PARAMETERS_SIZE;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    NDIS_PM_PARAMETERS params;
    NdisMoveMemory(&params, Buffer, MP_PM_PARAMETERS_SIZE);
    if (params.Header.Type != NDIS_OBJECT_TYPE_DEFAULT ||
        (params.Header.Revision != NDIS_PM_PARAMETERS_REVISION_1 &&
         params.Header.Revision != NDIS_PM_PARAMETERS_REVISION_2) ||
        params.EnabledProtocolOffloads > MP_PM_MAX_OFFLOADS || params.EnabledWoLPacketPatterns > MP_PM_MAX_PATTERNS) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }

    ULONG patterns = params.EnabledWoLPacketPatterns;
    if (!Adapter->WakeOnPattern) patterns &= ~MP_PM_WOL_BITMAP;
    if (!Adapter->WakeOnMagicPacket) patterns &= ~MP_PM_WOL_MAGIC;
    ULONG offloads = params.EnabledProtocolOffloads;
    if (!Adapter->PMARPOffload) offloads &= ~MP_PM_OFFLOAD_ARP;
    if (!Adapter->PMNSOffload) offloads &= ~MP_PM_OFFLOAD_NS;
    // Only the wake events the sleep sequences know are kept: an unknown bit would otherwise
    // count as a media wake and keep the PHY up for nothing.
    ULONG media = params.WakeUpFlags & MP_PM_WAKE_DEFINED;
    if (!Adapter->SelectiveSuspend) media &= ~MP_PM_WAKE_SELECTIVE_SUSPEND;
    if (!Adapter->WakeOnLinkChg) media &= ~(MP_PM_WAKE_LINK_CHANGE | MP_PM_WAKE_MEDIA_DISCONNECT);

    Adapter->PmWakeUpFlags = patterns;
    Adapter->PmProtocolOffloads = offloads;
    Adapter->PmMediaWakeFlags = media;
    MpDebugPrint(MP_TRACE, "PM parameters: WoL patterns 0x%x, offloads 0x%x, wake flags 0x%x\n", patterns, offloads,
                 media);
    return NDIS_STATUS_SUCCESS;
}
#endif
