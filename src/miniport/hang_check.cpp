// Hang detection: whether the adapter needs a reset (a lost PCI configuration, a system error,
// or a send the controller has not finished for four checks), and the driver's own 2-second
// hang timer that asks NDIS for the reset itself.

#include "miniport/miniport.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/outside_calls.h"
#include "miniport/send.h"
#include "hw/hw_io_error.h"

namespace {

// A send whose block heads its queue at this many checks in a row counts as hung.
constexpr ULONG MP_HANG_CHECKS = 3;

// One queue's part of the check (SendLock held, taken as AtDispatch says): blocks that finish
// without the controller are completed first, then the head block is counted.
BOOLEAN QueueHung(PMP_ADAPTER Adapter, BOOLEAN Hpq, BOOLEAN AtDispatch)
{
    PLONG busy = Hpq ? &Adapter->nBusySendHPQ : &Adapter->nBusySend;
    PMP_TCB* head = Hpq ? &Adapter->CurrSendHeadHPQ : &Adapter->CurrSendHead;
    for (ULONG n = 0; n <= Adapter->NumTxDesc && *busy > 0; n++) {
        const PMP_TCB tcb = *head;
        if (tcb == nullptr || !(tcb->SendAborted || tcb->SendFailed || tcb->NblCompleted)) {
            break;
        }
        if (Hpq) {
            MpHandleSendInterruptHPQ(Adapter, AtDispatch);
        } else {
            MpHandleSendInterrupt(Adapter, AtDispatch);
        }
    }
    if (*busy <= 0 || *head == nullptr) {
        return FALSE;
    }
    if (++(*head)->HangCheckCount <= MP_HANG_CHECKS) {
        return FALSE;
    }
    if (Hpq) {
        Adapter->HangCountHPQ++;
    } else {
        Adapter->HangCountNPQ++;
    }
    return TRUE;
}

}  // namespace

BOOLEAN NICCheckForHang(PMP_ADAPTER Adapter)
{
    // A sleeping adapter sends nothing, and its function answers configuration space only: a
    // configuration lost meanwhile is found by the return to D0. After the system shutdown the
    // chip holds what the shutdown armed for the wake, and nothing may change it.
    if (MpInLowPower(Adapter) || MpTimersStoppedForGood(Adapter)) {
        return FALSE;
    }
    // A lost configuration is looked for whatever the link does: the device that lost it reads
    // its link as down, and the link detection that follows (waiting for a PHY that answers all
    // ones) would hide the loss for as long as it runs. Once restored, the chip still holds its
    // power-on registers: every check asks for the reset until one has programmed it again (a
    // request NDIS dropped, or a reset held back meanwhile, is asked for again).
    if (MpRegistersLost(Adapter)) {
        return TRUE;
    }
    if ((Adapter->LinkPowerPciConfigCheck || Adapter->PciConfigSaved) && HwRecoverLostPciConfig(Adapter, TRUE)) {
        return TRUE;
    }

    BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) {
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
        return FALSE;
    }
    if (Adapter->SystemErrorPending) {
        Adapter->SystemErrorPending = 0;
        MpReleaseSpinLock(&Adapter->Lock, atDispatch);
        return TRUE;
    }
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);

    atDispatch = MpAcquireSpinLock(&Adapter->SendLock);
    BOOLEAN hung = FALSE;
    if (Adapter->nBusySendHPQ > 0) {
        hung = QueueHung(Adapter, TRUE, atDispatch);
    } else if (Adapter->nBusySend > 0) {
        hung = QueueHung(Adapter, FALSE, atDispatch);
    }
    MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
    return hung;
}

VOID MpRearmCheckForHangTimer(PMP_ADAPTER Adapter)
{
    // Armed under Lock, where a sleep or halt clears the enable before it stops the timer: a
    // timer armed after the stop would run in the sleep.
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_TIMER_DUE);
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);
}

VOID MpCheckForHangTimerDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                            PVOID SystemSpecific3)
{
    UNREFERENCED_PARAMETER(SystemSpecific1);
    UNREFERENCED_PARAMETER(SystemSpecific2);
    UNREFERENCED_PARAMETER(SystemSpecific3);
    auto Adapter = static_cast<PMP_ADAPTER>(FunctionContext);
    FW_ROUTINE fwRoutine(Adapter);
    const MP_TIMER_REFS timer = MpHangTimerRefs(Adapter);

    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    MpBeginTimerRunLocked(timer, TRUE);
    const BOOLEAN active = Adapter->CheckForHangTimerActive != 0;
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    // A sleep under way (or a halt, the system shutdown) has stopped the timer: a check that
    // begins now leaves the controller alone (after a crashing system's shutdown, which cannot
    // stop it, the check itself does). A set-power waits for a check already past this point.
    if (!active) {
        MpEndTimerRun(Adapter, timer, [] {});
        return;
    }

    const BOOLEAN hung = NICCheckForHang(Adapter);
    if (hung) {
#if QXE_NDIS_VERSION >= 0x630
        NdisMResetMiniport(Adapter->AdapterHandle);
#endif
    }
    // Armed again whatever NDIS does with the request: it drops one while a reset is already
    // in progress, and a timer left to the reset handler would then never run again.
    MpEndTimerRun(Adapter, timer, [Adapter] { MpRearmCheckForHangTimer(Adapter); });  // unless a sleep stopped it meanwhile
}
