// Deferred interrupt processing: the work the service routines only noted (system error,
// receive-overflow recovery, management-firmware events), reception within the NDIS receive
// throttle, send completion and the re-opening of the interrupt sources; one body per
// additional receive queue; and the routines that take and release the four receive locks.

#include "miniport/dpc.h"
#include "miniport/adapter_life.h"
#include "miniport/rss_cpu_map.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/start_stop.h"
#include "miniport/interrupt.h"
#include "miniport/send.h"
#include "miniport/data_path_services.h"
#include "hw/helpers.h"
#include "hw_access.h"

// ---- the four receive locks --------------------------------------------------------------------

VOID MpAcquireRxQueueLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        if (AtDispatch) {
            NdisDprAcquireSpinLock(&Adapter->RecvLock[q]);
        } else {
            NdisAcquireSpinLock(&Adapter->RecvLock[q]);
        }
    }
}

VOID MpReleaseRxQueueLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    for (ULONG q = MP_MAX_RX_QUEUES; q > 0; q--) {
        MpReleaseSpinLock(&Adapter->RecvLock[q - 1], AtDispatch);
    }
}

VOID MpAcquireDataPathLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (AtDispatch) {
        NdisDprAcquireSpinLock(&Adapter->Lock);
        NdisDprAcquireSpinLock(&Adapter->SendLock);
    } else {
        NdisAcquireSpinLock(&Adapter->Lock);
        NdisAcquireSpinLock(&Adapter->SendLock);
    }
    MpAcquireRxQueueLocks(Adapter, AtDispatch);
}

VOID MpReleaseDataPathLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpReleaseRxQueueLocks(Adapter, AtDispatch);
    MpReleaseSpinLock(&Adapter->SendLock, AtDispatch);
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}

namespace {

constexpr ULONG MP_NO_LIMIT = 0xFFFFFFFF;
// A send backlog that asks the receive passes to halve their bound.
constexpr ULONG MP_SEND_BACKLOG = 0x10000;

// One run of a deferred call: the throttle NDIS passed and what is left of its limit, shared
// by every queue the call services.
struct DPC_RUN {
    PNDIS_RECEIVE_THROTTLE_PARAMETERS Throttle;     // null: no throttle record (no limit)
    BOOLEAN Limited;
    ULONG Remaining;
    PVOID Context;
    BOOLEAN Requeued;       // no throttle record: the call was queued again by the driver
};

// The processor a receive queue's deferred call is queued on, by the map the call took.
ULONG QueueProcessor(PMP_ADAPTER Adapter, const MP_RSS_CPU_VIEW* Map, ULONG Queue)
{
    const ULONG index = (Adapter->RssQueueCount >= 2 && Map->QueueValid[Queue]) ? Map->QueueCpu[Queue] : Queue;
    return (index + Adapter->RssBaseCpuNumber) % 32;
}

// Asks for another run of this deferred call with the interrupt still closed: through the
// throttle's more-pending bit, or, without a throttle record, by queueing the call again on
// this processor. None once the power-down has closed the interrupt for good: it stops the
// engines and takes back what the rings hold, and its wait for the calls under way ends only
// once no call keeps another coming.
VOID AskForMore(PMP_ADAPTER Adapter, DPC_RUN* Run)
{
    if (MpInterruptClosedForGood(Adapter)) {
        return;
    }
    if (Run->Throttle != nullptr) {
        Run->Throttle->MoreNblsPending = 1;
        return;
    }
    if (Run->Requeued) {
        return;
    }
    Run->Requeued = TRUE;
    const ULONG cpu = MpCurrentProcessor() % 32;
#if QXE_NDIS_VERSION >= 0x620
    GROUP_AFFINITY target{};
    target.Group = 0;
    target.Mask = static_cast<KAFFINITY>(1) << cpu;
    NdisMQueueDpcEx(Adapter->InterruptHandle, 0, &target, Run->Context);
#else
    NdisMQueueDpc(Adapter->InterruptHandle, 0, 1u << cpu, Run->Context);
#endif
}

// The receive step of one queue under its receive lock. TRUE when the queue's interrupt must
// stay closed: the throttle limit was reached or completed frames are left in the ring.
BOOLEAN ReceiveOnQueue(PMP_ADAPTER Adapter, DPC_RUN* Run, ULONG Queue)
{
    NdisDprAcquireSpinLock(&Adapter->RecvLock[Queue]);
    if (Adapter->RecvPassHalve[Queue]) {
        Adapter->RecvPassHalve[Queue] = 0;
        if (Adapter->RecvPassBound[Queue] > Adapter->NumTcb) {
            if (Adapter->RecvPassBoundSaved[Queue] == 0) {
                Adapter->RecvPassBoundSaved[Queue] = Adapter->RecvPassBound[Queue];
            }
            Adapter->RecvPassBound[Queue] /= 2;
        }
    } else if (Adapter->RecvPassRestore[Queue]) {
        Adapter->RecvPassRestore[Queue] = 0;
        if (Adapter->RecvPassBoundSaved[Queue] != 0) {
            Adapter->RecvPassBound[Queue] = Adapter->RecvPassBoundSaved[Queue];
            Adapter->RecvPassBoundSaved[Queue] = 0;
        }
    }
    Adapter->RecvPassFrames[Queue] = 0;
    Adapter->RecvPassBytes[Queue] = 0;
    ULONG indicated = 0;
    MpHandleRecvInterrupt(Adapter, Run->Limited, Run->Remaining, &indicated, Queue);

    const ULONG frames = Adapter->RecvPassFrames[Queue];
    Adapter->RecvFramesTotal[Queue] += frames;
    Adapter->RecvBytesTotal[Queue] += Adapter->RecvPassBytes[Queue];
    Adapter->RecvFramesReported[Queue] += frames;
    if (frames > Adapter->RecvPassFramesMax[Queue]) {
        Adapter->RecvPassFramesMax[Queue] = static_cast<USHORT>(frames);
    }

    BOOLEAN keepClosed = FALSE;
    if (Run->Limited) {
        if (indicated >= Run->Remaining) {
            Run->Remaining = 0;
            keepClosed = TRUE;
        } else {
            Run->Remaining -= indicated;
        }
    }
    // A pass that ended on its bound with frames still waiting: opening the interrupt now
    // would leave them until the next frame arrives. Frames the pass may not take (paused,
    // going to low power) are not counted, or the call would repeat without progress.
    if (!keepClosed && MpRecvWorkPending(Adapter, Queue)) {
        keepClosed = TRUE;
    }
    NdisDprReleaseSpinLock(&Adapter->RecvLock[Queue]);
    if (keepClosed) {
        AskForMore(Adapter, Run);
    }
    return keepClosed;
}

inline VOID PcieRetune(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType < 18 || Adapter->ChipType > 20 || !Adapter->EphyRetuneInDpc) {
        return;
    }
    NdisDprAcquireSpinLock(&Adapter->PciConfigLock);
    const ULONG value = HwPciConfigRead(Adapter, 0xF110, TRUE);
    NdisDprReleaseSpinLock(&Adapter->PciConfigLock);
    if ((value & 0x180) == 0x180) {
        NdisDprAcquireSpinLock(&Adapter->EphyLock);
        HwEphyWrite(Adapter, 1, 0x2E65);
        HwEphyWrite(Adapter, 1, 0x6E65);
        NdisDprReleaseSpinLock(&Adapter->EphyLock);
    }
}

// Receive configuration that stops reception during the overflow recovery.
ULONG ReceiveStopValue(PMP_ADAPTER Adapter)
{
    ULONG value = Adapter->RDBSize;
    if (Adapter->ChipType >= 2 && Adapter->ChipType <= 13) {
        value |= 0xE0;
    }
    value <<= 8;
    if (Adapter->RxCfgExtraEnable) {
        if (Adapter->RxCfgExtraSelect == 1) {
            value |= 0x3800;
        } else if (Adapter->RxCfgExtraSelect == 2) {
            value |= 0x800;
        }
    }
    if (Adapter->RxDescFormat == 2) {
        value |= 0x1010000;
    }
    return value;
}

BOOLEAN EnterDeferredCall(PMP_ADAPTER Adapter, ULONG Queue)
{
    // A count of 1 means halt has dropped its reference: nothing may run any more.
    return InterlockedIncrement(&Adapter->DpcRefCount[Queue]) != 1;
}

VOID LeaveDeferredCall(PMP_ADAPTER Adapter, ULONG Queue)
{
    if (InterlockedDecrement(&Adapter->DpcRefCount[Queue]) == 0) {
        NdisSetEvent(&Adapter->DpcDoneEvent[Queue]);
    }
}

// Whether a deferred call that has entered may reach the chip. A call queued before the sleep
// can run after it, when the function answers its configuration space only, and one queued
// before the power-down (shutdown, halt) after it, when the device must be left as the
// power-down left it: it then still takes back what the rings hold in memory, but touches no
// register. The low-power entry and the power-down set the state or the mark first and then
// wait, for as long as it takes, for the calls that entered before (MpWaitForDeferredCalls):
// the interlocked entry count and the state are each looked at after the other was written.
// The device steps of a call that entered before therefore look at nothing again.
BOOLEAN ChipReachable(PMP_ADAPTER Adapter)
{
    return MpPowerState(Adapter) == NdisDeviceStateD0 && !MpInterruptClosedForGood(Adapter);
}

// Whether a reset's hardware work, or the pause's chip reset, has begun and not ended
// (DISPATCH_LEVEL, takes Lock, where each sets its mark). Each closes the interrupt, stops the
// chip and restarts the rings, and reopens itself when done: a call that sees the mark neither
// recovers the receiver nor reopens. Both wait for the calls that entered before the mark was
// set (read here after the entry's interlocked count).
BOOLEAN ResetHardwareUnderWay(PMP_ADAPTER Adapter)
{
    NdisDprAcquireSpinLock(&Adapter->Lock);
    const BOOLEAN running = Adapter->ResetHardwareRunning != 0 || Adapter->TakeBackResetRunning != 0;
    NdisDprReleaseSpinLock(&Adapter->Lock);
    return running;
}

// Queue 0 with everything that only the main deferred call does.
VOID MainQueueWork(PMP_ADAPTER Adapter, DPC_RUN* Run)
{
    if (!EnterDeferredCall(Adapter, 0)) {
        LeaveDeferredCall(Adapter, 0);
        return;
    }
    const BOOLEAN reachable = ChipReachable(Adapter);
    const BOOLEAN resetRunning = ResetHardwareUnderWay(Adapter);

    if (Adapter->SysErrInterrupt) {
        Adapter->SysErrInterrupt = 0;
        NdisDprAcquireSpinLock(&Adapter->Lock);
        if (Adapter->SysErrCountMode) {
            Adapter->SysErrCount++;
        } else {
            Adapter->SystemErrorPending = 1;
        }
        // The acknowledgement the service routine withheld (asleep, the return to D0
        // acknowledges every status bit).
        if (reachable) {
            HwWriteReg16(Adapter, InterruptStatusReg, ISR_SYSTEM_ERROR);
        }
        NdisDprReleaseSpinLock(&Adapter->Lock);
    }

    if (!reachable || resetRunning) {
        // The sleep resets the rings and the return to D0 starts them afresh, as a reset's
        // hardware work does: no recovery is left to run. The firmware's events wait for the
        // first call after the return.
        Adapter->RxOverflowRecovery = 0;
    } else if (Adapter->RxOverflowRecovery &&
        (Adapter->ChipType == CHIP_QX5200K || Adapter->ChipType == CHIP_QX3100)) {
        MpAcquireDataPathLocks(Adapter, TRUE);
        HwWriteReg32(Adapter, ReceiveConfigReg, ReceiveStopValue(Adapter));
        HwWriteReg16(Adapter, InterruptStatusReg, Adapter->LastInterruptStatus);
        HwStopRxTx(Adapter);
        NICStopSendRecv(Adapter, FALSE, FALSE, TRUE);
        MpReleaseDataPathLocks(Adapter, TRUE);
        NICResetAndRestartDma(Adapter, TRUE, TRUE);
        Adapter->RxOverflowRecovery = 0;
    }

    if (reachable) {
        PcieRetune(Adapter);
        if (Adapter->DashEnabled) {
            NICDashProcessIsrEvents(Adapter);
        }
    }

    BOOLEAN keepClosed = ReceiveOnQueue(Adapter, Run, 0);

    NdisDprAcquireSpinLock(&Adapter->SendLock);
    if (Adapter->PriorityVLANTag != 0) {
        MpHandleSendInterruptHPQ(Adapter, TRUE);
    }
    MpHandleSendInterrupt(Adapter, TRUE);
    const ULONG waiting = Adapter->nWaitSend;
    // Under a send backlog the receive passes take fewer frames; their bound comes back once
    // the backlog is gone.
    if (waiting > MP_SEND_BACKLOG) {
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            Adapter->RecvPassHalve[q] = 1;
            Adapter->RecvPassRestore[q] = 0;
        }
    } else if (waiting == 0) {
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            if (Adapter->RecvPassBoundSaved[q] != 0) {
                Adapter->RecvPassRestore[q] = 1;
            }
        }
    }
    if (waiting > Adapter->WaitSendMax) {
        Adapter->WaitSendMax = static_cast<USHORT>(waiting > 0xFFFF ? 0xFFFF : waiting);
    }
    if ((Adapter->HwOptionV2 & 0x10000) && !keepClosed && Adapter->SendWaitQueue.Head != nullptr &&
        Run->Throttle != nullptr) {
        Run->Throttle->MoreNblsPending = 1;
        keepClosed = TRUE;
    }
    NdisDprReleaseSpinLock(&Adapter->SendLock);

    if (MpPowerState(Adapter) == NdisDeviceStateD0 && !keepClosed && !resetRunning) {
        NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0,
                                        Adapter->DynamicModerationOn ? MpSyncReenableInterrupts
                                                                     : MpSyncRestoreInterruptMask,
                                        Adapter);
    }
    LeaveDeferredCall(Adapter, 0);
}

VOID RssQueueWork(PMP_ADAPTER Adapter, DPC_RUN* Run, ULONG Queue)
{
    if (!EnterDeferredCall(Adapter, Queue)) {
        LeaveDeferredCall(Adapter, Queue);
        return;
    }
    if (ChipReachable(Adapter)) {
        PcieRetune(Adapter);
    }
    const BOOLEAN resetRunning = ResetHardwareUnderWay(Adapter);
    BOOLEAN keepClosed = FALSE;
    if (Queue >= 1 && Queue <= 3) {
        keepClosed = ReceiveOnQueue(Adapter, Run, Queue);
    }
    if (!keepClosed && !resetRunning && MpPowerState(Adapter) == NdisDeviceStateD0) {
        MINIPORT_SYNCHRONIZE_INTERRUPT_HANDLER reopen;
        if (Adapter->DynamicModerationOn) {
            reopen = MpSyncRestoreRssMasks;
        } else if (Queue == 1) {
            reopen = MpSyncRestoreQueueMask84;
        } else if (Queue == 2) {
            reopen = MpSyncRestoreQueueMask85;
        } else {
            reopen = MpSyncRestoreQueueMaskC0;
        }
        NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, reopen, Adapter);
    }
    LeaveDeferredCall(Adapter, Queue);
}

// The queue a deferred call serves: named by its context, or (the default call of a line
// interrupt) found from the processor it runs on.
ULONG QueueOfCall(PMP_ADAPTER Adapter, const MP_RSS_CPU_VIEW* Map, PVOID Context)
{
    const auto* first = reinterpret_cast<const UCHAR*>(&Adapter->DpcRefCount[0]);
    const auto* named = static_cast<const UCHAR*>(Context);
    if (named >= first && named < first + sizeof(Adapter->DpcRefCount) &&
        (named - first) % sizeof(Adapter->DpcRefCount[0]) == 0) {
        return static_cast<ULONG>((named - first) / sizeof(Adapter->DpcRefCount[0]));
    }
    return Map->QueueOfCpu & (Adapter->RssQueueCount < 4 ? 1u : 3u);
}

// TRUE when queue Queue is owed a run on this processor: its interrupt is closed or its ring
// holds a completed frame. Requests of queues that share a processor coalesce into one
// deferred call, which therefore serves them all.
BOOLEAN QueueOwed(PMP_ADAPTER Adapter, const MP_RSS_CPU_VIEW* Map, ULONG Queue, ULONG Cpu)
{
    if (QueueProcessor(Adapter, Map, Queue) != Cpu) {
        return FALSE;
    }
    if (!Adapter->QueueInterruptEnabled[Queue]) {
        return TRUE;
    }
    NdisDprAcquireSpinLock(&Adapter->RecvLock[Queue]);
    const BOOLEAN pending = MpRecvWorkPending(Adapter, Queue);
    NdisDprReleaseSpinLock(&Adapter->RecvLock[Queue]);
    return pending;
}

VOID DeferredCall(PMP_ADAPTER Adapter, PVOID Context, PVOID ThrottleParameters)
{
    DPC_RUN run{};
#if QXE_NDIS_VERSION >= 0x620
    run.Throttle = static_cast<PNDIS_RECEIVE_THROTTLE_PARAMETERS>(ThrottleParameters);
#else
    UNREFERENCED_PARAMETER(ThrottleParameters);
#endif
    run.Context = Context;
    if (run.Throttle != nullptr) {
        run.Throttle->MoreNblsPending = 0;
        run.Limited = run.Throttle->MaxNblsToIndicate != MP_NO_LIMIT;
        run.Remaining = run.Throttle->MaxNblsToIndicate;
    } else {
        run.Remaining = MP_NO_LIMIT;
    }

    // With one receive queue there is only the main work and no processor map to consult.
    const ULONG queues = Adapter->RssQueueCount;
    if (queues < 2) {
        MainQueueWork(Adapter, &run);
        return;
    }
    // One map for the whole call: a rebuild meanwhile must not make it skip a queue whose
    // interrupt it leaves closed.
    const ULONG processor = MpCurrentProcessor();
    MP_RSS_CPU_VIEW map;
    MpRssReadCpuMap(Adapter, processor, &map);
    const ULONG first = QueueOfCall(Adapter, &map, Context);
    if (first == 0) {
        MainQueueWork(Adapter, &run);
    } else {
        RssQueueWork(Adapter, &run, first);
    }
    if (Adapter->SendRecvStarted == 0) {
        return;
    }
    const ULONG cpu = processor % 32;
    for (ULONG q = 0; q < queues && q < MP_MAX_RX_QUEUES; q++) {
        if (q == first || (run.Limited && run.Remaining == 0) || !QueueOwed(Adapter, &map, q, cpu)) {
            continue;
        }
        if (q == 0) {
            MainQueueWork(Adapter, &run);
        } else {
            RssQueueWork(Adapter, &run, q);
        }
    }
}

}  // namespace

VOID MPInterruptDpc(NDIS_HANDLE MiniportInterruptContext, PVOID MiniportDpcContext, PVOID ReceiveThrottleParameters,
                    PVOID NdisReserved2)
{
    UNREFERENCED_PARAMETER(NdisReserved2);
    DeferredCall(static_cast<PMP_ADAPTER>(MiniportInterruptContext), MiniportDpcContext, ReceiveThrottleParameters);
}

VOID MPMessageInterruptDpc(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId, PVOID MiniportDpcContext,
                           PVOID ReceiveThrottleParameters, PVOID NdisReserved2)
{
    UNREFERENCED_PARAMETER(MessageId);
    UNREFERENCED_PARAMETER(NdisReserved2);
    DeferredCall(static_cast<PMP_ADAPTER>(MiniportInterruptContext), MiniportDpcContext, ReceiveThrottleParameters);
}

VOID MpRssQueueDpc(PMP_ADAPTER Adapter, PNDIS_RECEIVE_THROTTLE_PARAMETERS Throttle, ULONG Queue)
{
    DPC_RUN run{};
    run.Throttle = Throttle;
    run.Context = MpRssDpcContext(Adapter, Queue);
    run.Limited = Throttle != nullptr && Throttle->MaxNblsToIndicate != MP_NO_LIMIT;
    run.Remaining = Throttle != nullptr ? Throttle->MaxNblsToIndicate : MP_NO_LIMIT;
    RssQueueWork(Adapter, &run, Queue);
}

VOID MpRssQueueReceive(PMP_ADAPTER Adapter, PNDIS_RECEIVE_THROTTLE_PARAMETERS Throttle, ULONG Queue)
{
    DPC_RUN run{};
    run.Throttle = Throttle;
    run.Context = MpRssDpcContext(Adapter, Queue);
    run.Limited = Throttle != nullptr && Throttle->MaxNblsToIndicate != MP_NO_LIMIT;
    run.Remaining = Throttle != nullptr ? Throttle->MaxNblsToIndicate : MP_NO_LIMIT;
    ReceiveOnQueue(Adapter, &run, Queue);
}

VOID MpWaitForDeferredCalls(PMP_ADAPTER Adapter)
{
    // A call that entered before the state changed goes on to the device whenever its processor
    // runs it again (a virtual machine's processor descheduled, a run of higher-level
    // interrupts): a bound would let it reach a device asleep or powered down, and rings the
    // halt frees. Nothing wakes this wait (a call's exit may be the last thing it does before
    // the halt frees the adapter): it looks every 10 ms. The interlocked read orders it after
    // the state's store: a call that entered before the state changed is seen here, one that
    // enters after sees the state.
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_SHUTDOWN_STEP_WAIT_MS,
                     MP_SHUTDOWN_STEP_WAIT_ROUNDS, "stop: a deferred call still reaches the controller", [Adapter] {
                         for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
                             if (InterlockedExchangeAdd(&Adapter->DpcRefCount[q], 0) > 1) {
                                 return FALSE;
                             }
                         }
                         return TRUE;
                     });
}

// ---- management firmware -------------------------------------------------------------------

VOID NICDashProcessIsrEvents(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled) {
        return;
    }
    // The deferred call's only work that waits for the firmware: its routine begins here, off
    // the frames' path.
    FW_ROUTINE fwRoutine(Adapter);
    if (Adapter->FwRxEvent) {
        Adapter->FwRxEvent = 0;
        NICFwMailboxHandleRx(Adapter);
    }
    if (Adapter->FwRxPrepareEvent) {
        Adapter->FwRxPrepareEvent = 0;
        NICFwMailboxRxPrepare(Adapter);
    }
    if (Adapter->FwReplyEvent) {
        Adapter->FwReplyEvent = 0;
        NICFwMailboxFetchReply(Adapter);
    }
    if (Adapter->DashType != 2) {
        return;
    }
    if (Adapter->DashUseFwSemaphore) {
        HwAcquireDashSemaphore(Adapter);
    }
    NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncHandleDashOobRequest, Adapter);

    // No message may be handed to the firmware between the ring's restart and the rewrite of
    // its addresses; the rewrite takes DashLock inside FwSendLock, as a first-generation send
    // does.
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->FwSendLock);
    if (Adapter->FwRxRestartEvent && !MpInterruptClosedForGood(Adapter)) {
        Adapter->FwRxRestartEvent = 0;
        HwDashRestartFwRx(Adapter);
        HwDashSetFwRingAddresses(Adapter, TRUE);
    }
    MpReleaseSpinLock(&Adapter->FwSendLock, atDispatch);
}

VOID NICDashHandleOobRequest(PMP_ADAPTER Adapter)
{
    if (Adapter->DashType != 2) {
        return;
    }
    if (Adapter->DashUseFwSemaphore) {
        HwReleaseDashSemaphore(Adapter);
    }
    if (!Adapter->DashOobRequestPending) {
        return;
    }
    Adapter->DashOobRequestPending = 0;
    constexpr ULONG requestAddress = 0x2C20;
    const UCHAR request = static_cast<UCHAR>(HwDashOcpRead(Adapter, requestAddress, FALSE));
    switch (request) {
    case '*':   // the firmware stops
        HwDashOcpWrite(Adapter, requestAddress, 0, FALSE);
        Adapter->DashOobStopCount++;
        HwDashNotifyCode25(Adapter, FALSE);
        break;
    case '%':   // the firmware restarts from scratch
        HwDashOcpWrite(Adapter, requestAddress, 0, FALSE);
        HwDashResetFw(Adapter, FALSE);
        HwDashResetFwRings(Adapter, FALSE);
        HwDashNotifyCode26(Adapter, FALSE);
        break;
    case '&':   // the firmware runs again
        HwDashOcpWrite(Adapter, requestAddress, 0, FALSE);
        Adapter->DashFwStopping = 0;
        HwDashSetFwRingAddresses(Adapter, FALSE);
        break;
    default:
        break;
    }
}
