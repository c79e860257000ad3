// Which routine met a time-out of the management firmware's semaphores. A firmware that holds a
// semaphore past the driver's bound costs the routine that meets it one bounded wait; the rest
// of that routine looks once, and every other routine waits again, as a healthy firmware's hold
// must be waited out. A routine's record is the thread's while it runs below DISPATCH_LEVEL (a
// thread may be preempted and move to another processor; another thread may run meanwhile on
// the one it left) and the processor's at DISPATCH_LEVEL (nothing else runs there until it
// ends). Neither is adapter memory: a routine may end after its adapter is freed.

#include "hw_access.h"

namespace {

// Processors beyond these, and threads beyond these at once, get no record: their routines
// wait at each acquire, which costs time, never safety.
constexpr ULONG FwProcessors = 256;
constexpr ULONG FwThreads = 64;

struct FW_THREAD_ROUTINE {
    PVOID Thread;               // the owner, nullptr while free; only the owner touches Routine
    MP_FW_ROUTINE Routine;
};

MP_FW_ROUTINE ProcessorRoutines[FwProcessors];
FW_THREAD_ROUTINE ThreadRoutines[FwThreads];

MP_FW_ROUTINE* ThreadRoutine(PVOID Thread)
{
    for (FW_THREAD_ROUTINE& entry : ThreadRoutines) {
        if (ReadPointerNoFence(&entry.Thread) == Thread) {
            return &entry.Routine;
        }
    }
    return nullptr;
}

// The record of the routine running now, for this adapter; nullptr outside one. At
// DISPATCH_LEVEL and above (an interrupt-synchronised callback is part of the routine that
// called it) the processor's record, while a routine begun there runs; else the thread's, of a
// routine that raised the IRQL. A deferred call that begins no routine reaches neither
// semaphore, nor does the interrupt service routine.
MP_FW_ROUTINE* CurrentRoutine(PMP_ADAPTER Adapter)
{
    MP_FW_ROUTINE* record = nullptr;
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        const ULONG processor = MpCurrentProcessor();
        if (processor < FwProcessors && ProcessorRoutines[processor].Adapter != nullptr) {
            record = &ProcessorRoutines[processor];
        }
    }
    if (record == nullptr) {
        record = ThreadRoutine(KeGetCurrentThread());
    }
    return record != nullptr && record->Adapter == Adapter ? record : nullptr;
}

ULONG64 volatile* FreedCount(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore)
{
    return Semaphore == HwFwDashWindow ? &Adapter->DashFwSemaphoreFreed : &Adapter->OobSemaphoreFreed;
}

ULONG64& TimedOut(MP_FW_ROUTINE* Record, HW_FW_SEMAPHORE Semaphore)
{
    return Semaphore == HwFwDashWindow ? Record->DashTimedOut : Record->OobTimedOut;
}

}  // namespace

FW_ROUTINE::FW_ROUTINE(PMP_ADAPTER Adapter) : Record(nullptr), Outer{}, ClaimedThread(FALSE)
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        const ULONG processor = MpCurrentProcessor();
        if (processor < FwProcessors) {
            Record = &ProcessorRoutines[processor];
        }
    } else {
        // A routine nested in another of this thread (a work item run inside a wait) takes the
        // thread's record over until it ends.
        const PVOID self = KeGetCurrentThread();
        Record = ThreadRoutine(self);
        for (ULONG i = 0; Record == nullptr && i < FwThreads; i++) {
            if (InterlockedCompareExchangePointer(&ThreadRoutines[i].Thread, self, nullptr) == nullptr) {
                Record = &ThreadRoutines[i].Routine;
                ClaimedThread = TRUE;
            }
        }
    }
    if (Record != nullptr) {
        Outer = *Record;
        *Record = MP_FW_ROUTINE{Adapter, 0, 0};
    }
}

FW_ROUTINE::~FW_ROUTINE()
{
    if (Record == nullptr) {
        return;
    }
    *Record = Outer;
    if (ClaimedThread) {
        // The record is clean before another thread may take it.
        InterlockedExchangePointer(&CONTAINING_RECORD(Record, FW_THREAD_ROUTINE, Routine)->Thread, nullptr);
    }
}

BOOLEAN HwFwRoutineTimedOut(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore)
{
    MP_FW_ROUTINE* record = CurrentRoutine(Adapter);
    if (record == nullptr) {
        return FALSE;
    }
    const ULONG64 mark = TimedOut(record, Semaphore);
    return mark != 0 && mark == ReadULong64NoFence(FreedCount(Adapter, Semaphore)) + 1;
}

VOID HwFwRoutineRanOut(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore)
{
    MP_FW_ROUTINE* record = CurrentRoutine(Adapter);
    if (record != nullptr) {
        TimedOut(record, Semaphore) = ReadULong64NoFence(FreedCount(Adapter, Semaphore)) + 1;
    }
}

// A firmware seen out of its window may hold it again at any time, as a healthy one does: every
// routine that met a time-out before waits again.
VOID HwFwSemaphoreFreed(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore)
{
    InterlockedExchangeAdd64(reinterpret_cast<LONG64 volatile*>(FreedCount(Adapter, Semaphore)), 1);
}
