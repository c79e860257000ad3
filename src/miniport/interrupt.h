// Interrupt service and masking: the six service routines, the per-queue deferred-call
// routing, the mask routines and the callbacks other code runs synchronised with the
// interrupt.
#pragma once

#include "mp_adapter.h"

// Interrupt status bits the service routines act on.
constexpr USHORT ISR_RX_OK = 0x0001;
constexpr USHORT ISR_TX_OK = 0x0004;
constexpr USHORT ISR_RX_FIFO_OVERFLOW = 0x0010;
constexpr USHORT ISR_RX_OVERFLOW = 0x0040;
constexpr USHORT ISR_SYSTEM_ERROR = 0x0100;
constexpr USHORT ISR_DASH1_RX_PREPARE = 0x0800;
constexpr USHORT ISR_DASH2_FIRMWARE = 0x1000;
constexpr USHORT ISR_DASH1_REPLY = 0x2000;
constexpr USHORT ISR_TIMER = 0x4000;
constexpr USHORT ISR_DASH_OOB = 0x8000;
// A status register that reads all ones belongs to a device that no longer answers.
constexpr USHORT ISR_DEVICE_GONE = 0xFFFF;
// Management-firmware status bits of DashInterruptStatusReg and its open mask.
constexpr UCHAR DASH_ISR_RX = 0x01;
constexpr UCHAR DASH_ISR_REPLY = 0x04;
constexpr UCHAR DASH_ISR_RX_RESTART = 0x40;
constexpr UCHAR DASH_ISR_MASK = 0x4F;
// Receive-queue status byte: frame received, queue overflow.
constexpr UCHAR QUEUE_ISR_RX_OK = 0x01;
constexpr UCHAR QUEUE_ISR_OVERFLOW = 0x02;
// Masks left open for the management firmware while the data path is stopped.
constexpr USHORT IDLE_MASK_DASH2 = 0x9000;
constexpr USHORT IDLE_MASK_DASH1 = 0xA800;

// ---- service routines (device IRQL) -----------------------------------------------------------
// Line-based: TRUE when the interrupt was the adapter's. Message-signalled: always TRUE.

BOOLEAN MPIsr(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc,
              PULONG TargetProcessors);
BOOLEAN MPIsr_RSS_2_CPUs(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc,
                         PULONG TargetProcessors);
BOOLEAN MPIsr_RSS_4_CPUs(NDIS_HANDLE MiniportInterruptContext, PBOOLEAN QueueDefaultInterruptDpc,
                         PULONG TargetProcessors);
BOOLEAN MPMessageIsr(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                     PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors);
BOOLEAN MPMessageIsr_RSS_2_CPUs(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                                PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors);
BOOLEAN MPMessageIsr_RSS_4_CPUs(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                                PBOOLEAN QueueDefaultInterruptDpc, PULONG TargetProcessors);

// Queues the deferred call of one receive queue on that queue's processor (device IRQL or
// DISPATCH_LEVEL).
VOID MpQueueRssDpc(UCHAR Queue, USHORT BaseCpu, PMP_ADAPTER Adapter);

// ---- masking ------------------------------------------------------------------------------------

// Closes every interrupt source of the chip and forgets timer mode (outside interrupt
// context). PASSIVE_LEVEL or DISPATCH_LEVEL, or inside a synchronised callback.
VOID NICDisableInterrupt(PMP_ADAPTER Adapter);
// The power-down's close (halt, system shutdown; Crashing: a crashing system's): marks the
// interrupt closed for good and closes every source, synchronised with the interrupt, then
// waits, for as long as they take, for the deferred calls that entered before. From then on no service
// routine, deferred call or re-opening callback touches the device. PASSIVE_LEVEL, no lock
// held; Crashing: any IRQL, no lock taken, no wait.
VOID NICCloseInterruptForGood(PMP_ADAPTER Adapter, BOOLEAN Crashing);
// Closes every source of the queues in use (service routines and timer mode).
VOID NICDisableInterruptInIsr(PMP_ADAPTER Adapter);
// Opens every source from the saved masks.
VOID NICEnableInterrupt(PMP_ADAPTER Adapter);
// Timer mode of dynamic interrupt moderation: enter it, and arm or leave the timer.
VOID NICEnableInterruptAndTimer(PMP_ADAPTER Adapter);
VOID NICSetInterruptTimer(PMP_ADAPTER Adapter);

// ---- interrupt-synchronised callbacks (context the adapter; always FALSE) -----------------------

// Runs one of the callbacks below synchronised with the interrupt, or directly while no
// interrupt is registered. PASSIVE_LEVEL or DISPATCH_LEVEL, no spin lock held.
VOID MpRunSynchronized(PMP_ADAPTER Adapter, MINIPORT_SYNCHRONIZE_INTERRUPT_HANDLER Fn);

BOOLEAN MpSyncRestoreInterruptMask(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncReenableInterrupts(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncRestoreQueueMask84(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncRestoreQueueMask85(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncRestoreQueueMaskC0(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncRestoreRssMasks(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncHandleDashOobRequest(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncSetIdleInterruptMask(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncDisableAndAckInterrupt(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncDisableInterrupt(NDIS_HANDLE SynchronizeContext);
BOOLEAN MpSyncEnableInterrupt(NDIS_HANDLE SynchronizeContext);
