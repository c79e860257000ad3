// Interrupt service and masking: the device-IRQL side of the adapter.
//
// The service routines only read, filter, count, note events for the deferred calls,
// acknowledge and mask; they take no lock and call nothing of NDIS but the DPC queueing.
// Every other writer of the mask registers runs synchronised with the interrupt (the
// callbacks below) or while the interrupt is closed.

#include "miniport/miniport.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/dpc.h"
#include "miniport/rss_cpu_map.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// HwOptionV2 bit 4: without management firmware a routine claims nothing while the cable is
// out (a shared line belongs to someone else then).
constexpr ULONG MP_HWOPTV2_ISR_GATE = 0x10;
// NDIS device power state D0 and the disconnected media state.
constexpr ULONG MP_POWER_D0 = 1;
constexpr ULONG MP_MEDIA_DISCONNECTED = 2;

// Which status filter a routine uses.
enum MP_ISR_KIND {
    MpIsrSingle,            // MPIsr, MPMessageIsr
    MpIsrRss2Line,          // MPIsr_RSS_2_CPUs
    MpIsrRss2Message,       // MPMessageIsr_RSS_2_CPUs
    MpIsrRss4,              // both four-queue routines
};

inline BOOLEAN MpDash2(PMP_ADAPTER Adapter)
{
    return Adapter->DashEnabled && Adapter->DashType == 2;
}

inline BOOLEAN MpDash1(PMP_ADAPTER Adapter)
{
    return Adapter->DashEnabled && Adapter->DashType != 2;
}

// The status bits a routine claims. DASH type 2 adds bit 12 when the firmware's own status
// shows an event (and does not read all ones).
inline USHORT MpIsrFilter(PMP_ADAPTER Adapter, MP_ISR_KIND Kind, USHORT Status, UCHAR DashStatus)
{
    USHORT Mask;
    if (MpDash1(Adapter)) {
        Mask = 0xE955;
    } else if (MpDash2(Adapter)) {
        Mask = Kind == MpIsrRss2Line ? 0x41D5 : 0xC1D5;
    } else if (Kind == MpIsrSingle || Kind == MpIsrRss2Line) {
        Mask = Adapter->NewChipInterruptMask ? 0x4155 : 0x41D5;
    } else {
        Mask = 0x41D5;
    }
    USHORT Filtered = (USHORT)(Status & Mask);
    if (MpDash2(Adapter) && (DashStatus & DASH_ISR_MASK) != 0 && DashStatus != 0xFF) {
        Filtered |= ISR_DASH2_FIRMWARE;
    }
    return Filtered;
}

inline VOID MpApplyRiacp(PMP_ADAPTER Adapter)
{
    if (Adapter->RIACP && Adapter->RiacpForce) {
        Adapter->IntrTrafficSeen = 1;
    }
    if (Adapter->RiacpGate && !Adapter->AspmTrafficOff) {
        Adapter->IntrTrafficSeen = 0;
    }
}

// Outside D0 the function may already sleep, where a register read is no answer: the
// routine then touches nothing, whatever HwOptionV2 says. An interrupt the controller raised
// just before the sleep can still reach it afterwards, and a shared line calls it for other
// devices. The state changes only synchronised with the interrupt, together with the masks
// (MpSyncSetPowerStateD3, MpSyncSetPowerStateD0).
inline BOOLEAN MpAsleep(PMP_ADAPTER Adapter)
{
    return MpPowerState(Adapter) != MP_POWER_D0;
}

// TRUE when the interrupt cannot be the adapter's: the power-down closed it for good (after a
// shutdown the routine is still called for a shared line's other devices, or for an interrupt
// raised before the close, and the device must be left as the shutdown left it), asleep, or
// under HwOptionV2 bit 4 the cable out without management firmware.
inline BOOLEAN MpIsrGateClosed(PMP_ADAPTER Adapter)
{
    if (MpInterruptClosedForGood(Adapter)) {
        return TRUE;
    }
    if (MpAsleep(Adapter)) {
        return TRUE;
    }
    return (Adapter->HwOptionV2 & MP_HWOPTV2_ISR_GATE) && !Adapter->DashEnabled &&
           Adapter->MediaState == MP_MEDIA_DISCONNECTED;
}

// Notes the management-firmware events of DASH type 1 from the main status bits.
VOID MpNoteDash1Events(PMP_ADAPTER Adapter, USHORT Status)
{
    if (Status & ISR_DASH1_RX_PREPARE) {
        Adapter->FwRxPrepareEvent = 1;
    }
    if (Status & ISR_DASH_OOB) {
        Adapter->FwRxEvent = 1;
    }
    if (Status & ISR_DASH1_REPLY) {
        Adapter->FwReplyEvent = 1;
    }
}

// Notes the events of DASH type 2 from its own status byte and acknowledges them.
VOID MpNoteDash2Events(PMP_ADAPTER Adapter, UCHAR DashStatus)
{
    if (DashStatus & DASH_ISR_RX) {
        Adapter->FwRxEvent = 1;
    }
    if (DashStatus & DASH_ISR_REPLY) {
        Adapter->FwReplyEvent = 1;
    }
    if (DashStatus & DASH_ISR_RX_RESTART) {
        Adapter->FwRxRestartEvent = 1;
    }
    HwWriteReg8(Adapter, DashInterruptStatusReg, DashStatus);
}

// Acknowledges the main status: the system error is left for the deferred call, and the
// receive overflow when it is not to be acknowledged here.
inline VOID MpAckMainStatus(PMP_ADAPTER Adapter, USHORT Status, BOOLEAN KeepOverflow, BOOLEAN Dash1FromBits,
                            UCHAR DashStatus)
{
    USHORT Ack = Status;
    if (KeepOverflow) {
        Ack &= (USHORT)~ISR_RX_OVERFLOW;
    }
    if (Status & ISR_SYSTEM_ERROR) {
        Adapter->SysErrInterrupt = 1;
        Ack &= (USHORT)~ISR_SYSTEM_ERROR;
    }
    if (Adapter->DashEnabled) {
        if (Dash1FromBits || Adapter->DashType != 2) {
            MpNoteDash1Events(Adapter, Status);
        } else {
            MpNoteDash2Events(Adapter, DashStatus);
        }
    }
    HwWriteReg16(Adapter, InterruptStatusReg, Ack);
}

// The older chips can miss a doorbell rung while the interrupt was being raised; ringing
// again for whatever is still outstanding makes them fetch it.
VOID MpRekickTransmit(PMP_ADAPTER Adapter)
{
    const ULONG Chip = Adapter->ChipType;
    if (Adapter->NewChipInterruptMask || !((Chip >= 7 && Chip <= 14) || Chip == 47) || !Adapter->SendRecvStarted) {
        return;
    }
    if (Adapter->TxDescInUse != 0) {
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);
    }
    if (Adapter->PriorityVLANTag && Adapter->TxDescInUseHPQ != 0) {
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_BOTH);
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_BOTH);
    }
}

// The single-queue routine; a message-signalled interrupt is always the adapter's.
BOOLEAN MpServiceSingle(PMP_ADAPTER Adapter, PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors,
                        BOOLEAN Message)
{
    MpDebugPrint(MP_LOUD, "====> MPIsr\n");
    *QueueDefaultInterruptDpc = FALSE;
    *TargetProcessors = 0;
    const BOOLEAN NotOurs = Message ? TRUE : FALSE;
    if (MpIsrGateClosed(Adapter)) {
        return NotOurs;
    }

    const USHORT Status = HwReadReg16(Adapter, InterruptStatusReg);
    Adapter->IntrTrafficSeen = (Status & (ISR_RX_OK | ISR_TX_OK)) != 0;
    MpApplyRiacp(Adapter);
    const UCHAR DashStatus = MpDash2(Adapter) ? HwReadReg8(Adapter, DashInterruptStatusReg) : 0;
    if (Status == ISR_DEVICE_GONE || MpIsrFilter(Adapter, MpIsrSingle, Status, DashStatus) == 0) {
        return NotOurs;
    }

    if (Status & ISR_RX_FIFO_OVERFLOW) {
        ++Adapter->RxFifoOverflowCount;
    }
    if (Status & ISR_RX_OVERFLOW) {
        ++Adapter->RxOverflowCount;
        MpDebugPrint(MP_WARN, "OVERFLOW\n");
        if (Adapter->ChipType == 7 || Adapter->ChipType == 10) {
            Adapter->RxOverflowRecovery = 1;
        }
    }
    if (MpDash2(Adapter) && (Status & ISR_DASH_OOB)) {
        Adapter->DashOobRequestPending = 1;
    }
    Adapter->LastInterruptStatus = Status;

    // During the overflow recovery the deferred call acknowledges what it handled.
    if (!Adapter->RxOverflowRecovery) {
        MpAckMainStatus(Adapter, Status, (Status & ISR_RX_OVERFLOW) && Adapter->IsPciExpress, FALSE, DashStatus);
    }
    MpRekickTransmit(Adapter);

    *QueueDefaultInterruptDpc = TRUE;
    NICDisableInterruptInIsr(Adapter);
    MpDebugPrint(MP_LOUD, "<==== MPIsr\n");
    return TRUE;
}

// Receive queue q's status and mask registers (q 1-3). Two-queue chips keep queue 1 in
// 16-bit registers.
struct MP_QUEUE_REGS {
    ULONG Status;
    ULONG Mask;
    BOOLEAN Word;
};

MP_QUEUE_REGS MpQueueRegs(PMP_ADAPTER Adapter, ULONG Queue)
{
    switch (Queue) {
    case 1:
        return {RssInterruptStatusReg0, RssInterruptMaskReg0, Adapter->MaxRssQueues < 4};
    case 2:
        return {RssInterruptStatusReg1, RssInterruptMaskReg1, FALSE};
    default:
        return {RssInterruptStatusReg2, RssInterruptMaskReg2, FALSE};
    }
}

inline BOOLEAN MpQueueIdle(UCHAR Status)
{
    return (Status & (QUEUE_ISR_RX_OK | QUEUE_ISR_OVERFLOW)) == 0 || Status == 0xFF;
}

// The receive-side-scaling routines: two or four receive queues, each with its own deferred
// call on its own processor.
// Made once per queue count, so that the loops over the queues are laid out for it.
template <ULONG Queues>
BOOLEAN MpServiceRss(PMP_ADAPTER Adapter, PULONG TargetProcessors, PBOOLEAN QueueDefaultInterruptDpc,
                     BOOLEAN Message, MP_ISR_KIND Kind)
{
    MpDebugPrint(MP_LOUD, Queues == 4 ? "====> MPIsr_RSS_4_CPUs\n" : "====> MPIsr_RSS_2_CPUs\n");
    *QueueDefaultInterruptDpc = FALSE;
    *TargetProcessors = 0;
    const BOOLEAN NotOurs = Message ? TRUE : FALSE;
    if (MpIsrGateClosed(Adapter)) {
        return NotOurs;
    }

    const USHORT Status = HwReadReg16(Adapter, InterruptStatusReg);
    // Each queue's byte once: whether it received and whether it is busy.
    UCHAR QueueStatus[MP_MAX_RX_QUEUES] = {0, 0, 0, 0};
    BOOLEAN QueueBusy[MP_MAX_RX_QUEUES] = {FALSE, FALSE, FALSE, FALSE};
    BOOLEAN QueueReceived = FALSE;
    BOOLEAN AnyQueueBusy = FALSE;
    for (ULONG q = 1; q < Queues; q++) {
        QueueStatus[q] = HwReadReg8(Adapter, MpQueueRegs(Adapter, q).Status);
        QueueBusy[q] = !MpQueueIdle(QueueStatus[q]);
        QueueReceived |= (QueueStatus[q] & QUEUE_ISR_RX_OK) != 0;
        AnyQueueBusy |= QueueBusy[q];
    }
    Adapter->IntrTrafficSeen = (Status & (ISR_RX_OK | ISR_TX_OK)) != 0 || QueueReceived;
    MpApplyRiacp(Adapter);

    const UCHAR DashStatus = MpDash2(Adapter) ? HwReadReg8(Adapter, DashInterruptStatusReg) : 0;
    const BOOLEAN MainIdle = Status == ISR_DEVICE_GONE || MpIsrFilter(Adapter, Kind, Status, DashStatus) == 0;
    if (MainIdle && !AnyQueueBusy) {
        return NotOurs;
    }

    if (!MainIdle) {
        if (Status & ISR_RX_FIFO_OVERFLOW) {
            ++Adapter->RxFifoOverflowCount;
        }
        if (Status & ISR_RX_OVERFLOW) {
            ++Adapter->RxOverflowCount;
        }
        if (MpDash2(Adapter) && (Status & ISR_DASH_OOB)) {
            Adapter->DashOobRequestPending = 1;
        }
    }
    for (ULONG q = 1; q < Queues; q++) {
        if (QueueBusy[q] && (QueueStatus[q] & QUEUE_ISR_OVERFLOW)) {
            Adapter->RxQueueOverflowCount[q - 1]++;
        }
    }

    if (!MainIdle) {
        Adapter->LastInterruptStatus = Status;
        // The overflow stays for the receive pass to see; on the two-queue chips the two-queue
        // routine takes the firmware events from the main status whatever the generation.
        const BOOLEAN Dash1FromBits = Queues == 2 && Adapter->MaxRssQueues < 4;
        MpAckMainStatus(Adapter, Status, TRUE, Dash1FromBits, DashStatus);
    }
    for (ULONG q = 1; q < Queues; q++) {
        if (!QueueBusy[q]) {
            continue;
        }
        const MP_QUEUE_REGS Regs = MpQueueRegs(Adapter, q);
        Adapter->LastQueueInterruptStatus[q - 1] = QueueStatus[q];
        if (Regs.Word) {
            HwWriteReg16(Adapter, Regs.Status, QueueStatus[q]);
        } else {
            HwWriteReg8(Adapter, Regs.Status, QueueStatus[q]);
        }
    }

    if (!MainIdle) {
        HwWriteReg16(Adapter, InterruptMaskReg, 0);
        if (MpDash2(Adapter)) {
            HwWriteReg8(Adapter, DashInterruptMaskReg, 0);
        }
        Adapter->QueueInterruptEnabled[0] = 0;
        MpQueueRssDpc(0, (USHORT)Adapter->RssBaseCpuNumber, Adapter);
    }
    for (ULONG q = 1; q < Queues; q++) {
        if (!QueueBusy[q]) {
            continue;
        }
        if (!Adapter->IntrTimerMode) {
            const MP_QUEUE_REGS Regs = MpQueueRegs(Adapter, q);
            if (q == 1 && Adapter->MaxRssQueues < 4) {
                HwWriteReg16(Adapter, Regs.Mask, 0);
            } else {
                HwWriteReg8(Adapter, Regs.Mask, 0);
            }
            Adapter->QueueInterruptEnabled[q] = 0;
        }
        MpQueueRssDpc((UCHAR)q, (USHORT)Adapter->RssBaseCpuNumber, Adapter);
    }
    MpDebugPrint(MP_LOUD, Queues == 4 ? "<==== MPIsr_RSS_4_CPUs\n" : "<==== MPIsr_RSS_2_CPUs\n");
    return TRUE;
}

// The queue masks of the chip: queue 1 (16-bit below four queues, else a byte), and on
// four-queue chips queues 2 and 3.
VOID MpWriteQueueMasks(PMP_ADAPTER Adapter, ULONG Queues, BOOLEAN Open)
{
    if (Queues < 2) {
        return;
    }
    if (Adapter->MaxRssQueues >= 4) {
        HwWriteReg8(Adapter, RssInterruptMaskReg0, Open ? (UCHAR)Adapter->SavedQueueInterruptMask[0] : 0);
        if (Queues >= 4) {
            HwWriteReg8(Adapter, RssInterruptMaskReg1, Open ? (UCHAR)Adapter->SavedQueueInterruptMask[1] : 0);
            HwWriteReg8(Adapter, RssInterruptMaskReg2, Open ? (UCHAR)Adapter->SavedQueueInterruptMask[2] : 0);
        }
    } else {
        HwWriteReg16(Adapter, RssInterruptMaskReg0, Open ? Adapter->SavedQueueInterruptMask[0] : 0);
    }
}

inline BOOLEAN MpRssInUse(PMP_ADAPTER Adapter)
{
    return Adapter->RssQueueCount >= 2;
}

// Leaves timer mode: the interrupt timer stopped.
VOID MpLeaveTimerMode(PMP_ADAPTER Adapter)
{
    if (Adapter->IntrTimerMode) {
        Adapter->IntrTimerArmed = 0;
        HwWriteReg32(Adapter, InterruptTimerReg, 0);
        HwWriteReg32(Adapter, CtrlReg48, 0);
        Adapter->IntrTimerMode = 0;
    }
}

}  // namespace

BOOLEAN MPIsr(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors)
{
    return MpServiceSingle(static_cast<PMP_ADAPTER>(MiniportInterruptContext), QueueDefaultInterruptDpc,
                           TargetProcessors, FALSE);
}

BOOLEAN MPMessageIsr(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId, PBOOLEAN QueueDefaultInterruptDpc,
                     PULONG TargetProcessors)
{
    UNREFERENCED_PARAMETER(MessageId);
    return MpServiceSingle(static_cast<PMP_ADAPTER>(MiniportInterruptContext), QueueDefaultInterruptDpc,
                           TargetProcessors, TRUE);
}

BOOLEAN MPIsr_RSS_2_CPUs(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc,
                         PULONG TargetProcessors)
{
    return MpServiceRss<2>(static_cast<PMP_ADAPTER>(MiniportInterruptContext), TargetProcessors,
                           QueueDefaultInterruptDpc, FALSE, MpIsrRss2Line);
}

BOOLEAN MPMessageIsr_RSS_2_CPUs(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                                PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors)
{
    UNREFERENCED_PARAMETER(MessageId);
    return MpServiceRss<2>(static_cast<PMP_ADAPTER>(MiniportInterruptContext), TargetProcessors,
                           QueueDefaultInterruptDpc, TRUE, MpIsrRss2Message);
}

BOOLEAN MPIsr_RSS_4_CPUs(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc,
                         PULONG TargetProcessors)
{
    return MpServiceRss<4>(static_cast<PMP_ADAPTER>(MiniportInterruptContext), TargetProcessors,
                           QueueDefaultInterruptDpc, FALSE, MpIsrRss4);
}

BOOLEAN MPMessageIsr_RSS_4_CPUs(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                                PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors)
{
    UNREFERENCED_PARAMETER(MessageId);
    return MpServiceRss<4>(static_cast<PMP_ADAPTER>(MiniportInterruptContext), TargetProcessors,
                           QueueDefaultInterruptDpc, TRUE, MpIsrRss4);
}

VOID MpQueueRssDpc(UCHAR Queue, USHORT BaseCpu, PMP_ADAPTER Adapter)
{
    // Only the queue's own entry of the map: the interrupt routine queues a call per busy queue.
    ULONG Cpu = Queue;
    ULONG Assigned = 0;
    if (MpRssInUse(Adapter) && Queue < MP_MAX_RX_QUEUES && MpRssReadQueueCpu(Adapter, Queue, &Assigned)) {
        Cpu = Assigned;
    }
    Cpu += BaseCpu;
    const ULONG Mask = (ULONG)1 << (Cpu % 32);
#if QXE_NDIS_VERSION >= 0x620
    GROUP_AFFINITY Target;
    NdisZeroMemory(&Target, sizeof(Target));
    Target.Group = 0;
    Target.Mask = Mask;
    // The context names the queue, so the deferred call serves it whatever processor it lands on.
    NdisMQueueDpcEx(Adapter->InterruptHandle, 0, &Target, MpRssDpcContext(Adapter, Queue));
#else
    NdisMQueueDpc(Adapter->InterruptHandle, 0, Mask, MpRssDpcContext(Adapter, Queue));
#endif
}

VOID NICDisableInterruptInIsr(PMP_ADAPTER Adapter)
{
    HwWriteReg16(Adapter, InterruptMaskReg, 0);
    if (MpRssInUse(Adapter)) {
        MpWriteQueueMasks(Adapter, Adapter->MaxRssQueues >= 4 ? Adapter->RssQueueCount : 2, FALSE);
    }
    if (Adapter->DashType == 2) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, 0);
    }
    Adapter->InterruptEnabled = 0;
}

VOID NICDisableInterrupt(PMP_ADAPTER Adapter)
{
    HwWriteReg16(Adapter, InterruptMaskReg, 0);
    MpWriteQueueMasks(Adapter, Adapter->MaxRssQueues, FALSE);
    if (Adapter->DashType == 2) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, 0);
    }
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        Adapter->QueueInterruptEnabled[q] = 0;
    }
    Adapter->IntrTrafficSeen = 0;
    Adapter->IntrTimerMode = 0;
    Adapter->IntrTimerArmed = 0;
    Adapter->InterruptEnabled = 0;
}

VOID NICEnableInterrupt(PMP_ADAPTER Adapter)
{
    HwWriteReg16(Adapter, InterruptMaskReg, Adapter->SavedInterruptMask);
    if (MpDash2(Adapter)) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
    }
    Adapter->QueueInterruptEnabled[0] = 1;
    if (MpRssInUse(Adapter)) {
        const ULONG Queues = Adapter->MaxRssQueues >= 4 ? Adapter->RssQueueCount : 2;
        MpWriteQueueMasks(Adapter, Queues, TRUE);
        Adapter->QueueInterruptEnabled[1] = 1;
        if (Adapter->RssQueueCount == 4) {
            Adapter->QueueInterruptEnabled[2] = 1;
            Adapter->QueueInterruptEnabled[3] = 1;
        }
    }
    Adapter->InterruptEnabled = 1;
}

VOID NICEnableInterruptAndTimer(PMP_ADAPTER Adapter)
{
    if (!Adapter->IntrTimerMode) {
        NICDisableInterruptInIsr(Adapter);
        Adapter->IntrTimerMode = 1;
    }
    HwWriteReg16(Adapter, InterruptMaskReg, Adapter->TimerInterruptMask);
    if (MpDash2(Adapter)) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
    }
    Adapter->QueueInterruptEnabled[0] = 1;
    if (!MpRssInUse(Adapter)) {
        Adapter->InterruptEnabled = 1;
    }
    NICSetInterruptTimer(Adapter);
}

VOID NICSetInterruptTimer(PMP_ADAPTER Adapter)
{
    if (Adapter->IntrTimerValue != 0) {
        Adapter->IntrTimerArmed = 1;
        HwWriteReg32(Adapter, InterruptTimerReg, Adapter->IntrTimerValue);
        HwWriteReg32(Adapter, CtrlReg48, Adapter->IntrTimerValue);
        return;
    }
    // No timer value: back to the normal masks.
    Adapter->IntrTimerArmed = 0;
    if (Adapter->IntrTimerMode) {
        HwWriteReg32(Adapter, InterruptTimerReg, 0);
        HwWriteReg32(Adapter, CtrlReg48, 0);
        Adapter->IntrTimerMode = 0;
    }
    NICEnableInterrupt(Adapter);
}

// ---- interrupt-synchronised callbacks -------------------------------------------------------
//
// The deferred calls' re-opening callbacks open nothing once the adapter is on its way to
// sleep or the power-down has closed the interrupt for good: a call that looked at the state
// before the masks were closed would otherwise open them again behind the close. Inside the
// callback neither can change (both are set synchronised with the interrupt; only a crashing
// system sets the mark without the interrupt's lock, once the other processors are stopped).

namespace {

inline BOOLEAN MpReopenRefused(PMP_ADAPTER Adapter)
{
    return MpAsleep(Adapter) || MpInterruptClosedForGood(Adapter);
}

// The mark first, then the masks: a service routine that runs afterwards (a shared line's,
// a late one) finds the mark and reads nothing.
VOID MpMarkInterruptClosedForGood(PMP_ADAPTER Adapter)
{
    InterlockedOr8(reinterpret_cast<CHAR volatile*>(&Adapter->InterruptClosedForGood), 1);
    NICDisableInterrupt(Adapter);
}

BOOLEAN MpSyncCloseInterruptForGood(NDIS_HANDLE SynchronizeContext)
{
    MpMarkInterruptClosedForGood(static_cast<PMP_ADAPTER>(SynchronizeContext));
    return FALSE;
}

}  // namespace

VOID NICCloseInterruptForGood(PMP_ADAPTER Adapter, BOOLEAN Crashing)
{
    if (Crashing) {
        // No interrupt lock: the crashing system takes none, and has stopped the other
        // processors. The interlocked mark is seen by any routine that starts afterwards.
        MpMarkInterruptClosedForGood(Adapter);
        return;
    }
    MpRunSynchronized(Adapter, MpSyncCloseInterruptForGood);
    // A deferred call that entered before the mark may still be reaching the chip (the system
    // error's acknowledgement, the overflow recovery's ring bases, a retune, the firmware's
    // events): the power-down (the power-off shutdown's, the halt's, both at PASSIVE_LEVEL)
    // goes on only once it has ended, however long its processor is kept from it. One that
    // enters later leaves the chip alone, and no re-opening callback opens anything.
    MpWaitForDeferredCalls(Adapter);
}

VOID MpRunSynchronized(PMP_ADAPTER Adapter, MINIPORT_SYNCHRONIZE_INTERRUPT_HANDLER Fn)
{
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_INTERRUPT_IN_USE) {
        NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, Fn, Adapter);
    } else {
        Fn(Adapter);
    }
}

BOOLEAN MpSyncRestoreInterruptMask(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (MpRssInUse(Adapter)) {
        HwWriteReg16(Adapter, InterruptMaskReg, Adapter->SavedInterruptMask);
        if (MpDash2(Adapter)) {
            HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
        }
        Adapter->QueueInterruptEnabled[0] = 1;
    } else {
        NICEnableInterrupt(Adapter);
    }
    return FALSE;
}

BOOLEAN MpSyncReenableInterrupts(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (Adapter->IntrTrafficSeen) {
        NICEnableInterruptAndTimer(Adapter);
    } else {
        MpLeaveTimerMode(Adapter);
        NICEnableInterrupt(Adapter);
    }
    return FALSE;
}

BOOLEAN MpSyncRestoreQueueMask84(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (!MpRssInUse(Adapter)) {
        NICEnableInterrupt(Adapter);
        return FALSE;
    }
    if (Adapter->MaxRssQueues < 4) {
        HwWriteReg16(Adapter, RssInterruptMaskReg0, Adapter->SavedQueueInterruptMask[0]);
    } else {
        HwWriteReg8(Adapter, RssInterruptMaskReg0, (UCHAR)Adapter->SavedQueueInterruptMask[0]);
    }
    Adapter->QueueInterruptEnabled[1] = 1;
    return FALSE;
}

BOOLEAN MpSyncRestoreQueueMask85(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (!MpRssInUse(Adapter)) {
        NICEnableInterrupt(Adapter);
        return FALSE;
    }
    HwWriteReg8(Adapter, RssInterruptMaskReg1, (UCHAR)Adapter->SavedQueueInterruptMask[1]);
    Adapter->QueueInterruptEnabled[2] = 1;
    return FALSE;
}

BOOLEAN MpSyncRestoreQueueMaskC0(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (!MpRssInUse(Adapter)) {
        NICEnableInterrupt(Adapter);
        return FALSE;
    }
    HwWriteReg8(Adapter, RssInterruptMaskReg2, (UCHAR)Adapter->SavedQueueInterruptMask[2]);
    Adapter->QueueInterruptEnabled[3] = 1;
    return FALSE;
}

BOOLEAN MpSyncRestoreRssMasks(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (MpRssInUse(Adapter)) {
        NICEnableInterruptAndTimer(Adapter);
    }
    return FALSE;
}

// The firmware's request and the semaphore its deferred call took are handed back through the
// chip: once the power-down has closed the interrupt for good (a call held past the shutdown's
// wait for it), the chip is the power-down's, and the semaphore goes with it.
BOOLEAN MpSyncHandleDashOobRequest(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpInterruptClosedForGood(Adapter)) {
        return FALSE;
    }
    NICDashHandleOobRequest(Adapter);
    return FALSE;
}

BOOLEAN MpSyncSetIdleInterruptMask(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    // Shut while the routine is gated for a sleep or the power-down, as SetIdleInterruptMask.
    if (!Adapter->DashEnabled || MpReopenRefused(Adapter)) {
        return FALSE;
    }
    if (Adapter->DashType == 2) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
        HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH2);
    } else {
        HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH1);
    }
    return FALSE;
}

BOOLEAN MpSyncDisableAndAckInterrupt(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    NICDisableInterrupt(Adapter);
    NICAckInterruptStatus(Adapter);
    return FALSE;
}

BOOLEAN MpSyncDisableInterrupt(NDIS_HANDLE SynchronizeContext)
{
    NICDisableInterrupt(static_cast<PMP_ADAPTER>(SynchronizeContext));
    return FALSE;
}

// The link's return, the pause's ring take-back and the receive-scaling set-up open the
// interrupt as every deferred call's re-opening does: never once a sleep or the power-down has
// closed it.
BOOLEAN MpSyncEnableInterrupt(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    if (MpReopenRefused(Adapter)) {
        return FALSE;
    }
    NICEnableInterrupt(Adapter);
    return FALSE;
}
