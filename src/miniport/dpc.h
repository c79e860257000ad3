// Deferred interrupt processing: the two NDIS deferred calls, the bodies of the additional
// receive queues, the management-firmware events, and the pair of routines that take and
// release the four receive locks in their fixed order.
#pragma once

#include "mp_adapter.h"

// --- the four receive locks ----------------------------------------------------------------

// Takes RecvLock 0, 1, 2, 3 in this order. AtDispatch: the caller runs at DISPATCH_LEVEL and the
// locks are taken without an IRQL change; otherwise each is taken with a raise whose previous
// IRQL the lock keeps. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID MpAcquireRxQueueLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// Releases RecvLock 3, 2, 1, 0 in this order, with the same AtDispatch the acquire had.
VOID MpReleaseRxQueueLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// A spin lock taken the way the caller's IRQL needs: at DISPATCH_LEVEL without a change, below
// it with a raise. Returns the form used; the release needs it.
inline BOOLEAN MpAcquireSpinLock(PNDIS_SPIN_LOCK Lock)
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        NdisDprAcquireSpinLock(Lock);
        return TRUE;
    }
    NdisAcquireSpinLock(Lock);
    return FALSE;
}
inline VOID MpReleaseSpinLock(PNDIS_SPIN_LOCK Lock, BOOLEAN AtDispatch)
{
    if (AtDispatch) {
        NdisDprReleaseSpinLock(Lock);
    } else {
        NdisReleaseSpinLock(Lock);
    }
}
// What Look() answers under the adapter's Lock (PASSIVE_LEVEL or DISPATCH_LEVEL, no lock held).
template <typename Look>
BOOLEAN UnderAdapterLock(PMP_ADAPTER Adapter, Look look)
{
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    const BOOLEAN answer = look();
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    return answer;
}

// --- deferred calls ------------------------------------------------------------------------

// The deferred-call context that names receive queue Queue. The service routines pass it to
// NdisMQueueDpc(Ex) so that the call knows its queue from its context, whatever processor it
// runs on. A null context (the default deferred call of a line interrupt) or the adapter itself
// leaves the queue to the processor the call runs on.
inline PVOID MpRssDpcContext(PMP_ADAPTER Adapter, ULONG Queue)
{
    return &Adapter->DpcRefCount[Queue & (MP_MAX_RX_QUEUES - 1)];
}

// NDIS deferred calls of the line-based and the message-signalled interrupt (DISPATCH_LEVEL).
// The first argument is the adapter; the throttle record may be null (no limit).
VOID MPInterruptDpc(NDIS_HANDLE MiniportInterruptContext, PVOID MiniportDpcContext,
                    PVOID ReceiveThrottleParameters, PVOID NdisReserved2);
VOID MPMessageInterruptDpc(NDIS_HANDLE MiniportInterruptContext, ULONG MessageId,
                           PVOID MiniportDpcContext, PVOID ReceiveThrottleParameters,
                           PVOID NdisReserved2);

// Body of the deferred call of receive queue 1, 2 or 3 (DISPATCH_LEVEL): the receive pass of
// the queue, then the re-opening of its interrupt unless more work is pending.
VOID MpRssQueueDpc(PMP_ADAPTER Adapter, PNDIS_RECEIVE_THROTTLE_PARAMETERS Throttle, ULONG Queue);
// The receive step of one additional queue under its RecvLock; sets the more-pending bit when
// the throttle limit was reached or frames are left in the ring.
VOID MpRssQueueReceive(PMP_ADAPTER Adapter, PNDIS_RECEIVE_THROTTLE_PARAMETERS Throttle, ULONG Queue);

// The low-power entry, after the power state left D0, and the power-down, after it closed the
// interrupt for good: waits until no deferred call that looked at the state before is still
// running (one that enters later leaves the chip alone), for as long as it takes: in rounds of
// 10 ms, with a warning after 5 s. PASSIVE_LEVEL, no lock held (the crashing shutdown, which
// cannot wait, does not call it).
VOID MpWaitForDeferredCalls(PMP_ADAPTER Adapter);

// Management-firmware events noted by the service routine (only with DashEnabled).
VOID NICDashProcessIsrEvents(PMP_ADAPTER Adapter);
// The out-of-band request of DASH type 2; runs synchronised with the interrupt.
VOID NICDashHandleOobRequest(PMP_ADAPTER Adapter);
