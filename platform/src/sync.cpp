// IRQL, spin locks with the saved IRQL, the read-write lock and NDIS events.
#include "world.h"

namespace qxe::platform {

// Lock words of NDIS_SPIN_LOCK.SpinLock.
constexpr KSPIN_LOCK kLockFree = 0x51C0F7EE;
// The low 12 bits hold the processor index, so masking with ~0xFFF recognises a lock held by any
// processor. Processor 3 stores 0x51C0B003, which masks back to 0x51C0B000, while the free and
// freed words mask to other values.
constexpr KSPIN_LOCK kLockHeldBase = 0x51C0B000;  // + processor
constexpr KSPIN_LOCK kLockFreed = 0x51C0DEAD;

constexpr ULONG kEventMagic = 0x45564E54;

// Bookkeeping behind a PNDIS_RW_LOCK_EX, which is this object's pointer after a cast. The counts
// mirror what PushLock and PopLock accepted and let NdisFreeRWLock notice a lock that is still
// held.
struct RwLockObject : Object {
    RwLockObject() : Object(Kind::RwLock) {}
    int readers = 0;
    bool writer = false;
};

// The tests go from the pointer to the memory to the lock word, so the word is read only once the
// memory is known not to be freed. A held lock passes, because Release and NdisFreeSpinLock use
// this check too.
static bool CheckSpinLockUsable(PNDIS_SPIN_LOCK lock)
{
    if (lock == nullptr) {
        Fail("lock", "NULL spin lock");
        return false;
    }
    if (!CheckNotFreed(lock, "spin lock")) {
        return false;
    }
    if (lock->SpinLock == kLockFreed) {
        Fail("lock", LockName(lock) + " used after NdisFreeSpinLock");
        return false;
    }
    // Zeroed memory fails here, since 0 is neither the free word nor in the held range.
    if (lock->SpinLock != kLockFree && (lock->SpinLock & ~KSPIN_LOCK(0xFFF)) != kLockHeldBase) {
        Fail("lock", LockName(lock) + " used without NdisAllocateSpinLock");
        return false;
    }
    return true;
}

// A lock in freed memory is left alone, but the IRQL goes up and down as the driver asked, so
// that the late access is what is reported, not what follows from it.
static void Acquire(PNDIS_SPIN_LOCK lock, bool raise)
{
    // A null lock skips this branch and is reported by CheckSpinLockUsable instead.
    if (lock != nullptr && !CheckNotFreed(lock, "spin lock")) {
        if (raise) {
            // The IRQL to return to is kept in the world, keyed by lock and processor, because
            // OldIrql inside the freed lock must not be written.
            World().freedLockIrqls[{lock, CpuIndex()}] = Cpu().irql;
            RaiseTo(DISPATCH_LEVEL);
        }
        return;
    }
    if (!CheckSpinLockUsable(lock)) {
        return;
    }
    if (Cpu().crashShutdown) {
        Fail("crash", LockName(lock) + " taken during a crash shutdown");
    }
    // This has to be read before RaiseTo. Read afterwards it would be DISPATCH_LEVEL, and the
    // release would lower to that instead of to the caller's level.
    KIRQL old = Cpu().irql;
    // When PushLock refuses, the lock word, OldIrql and the IRQL all stay as they were, so a
    // refused acquire cannot overwrite the level saved by the current holder.
    if (!PushLock(lock, raise ? LockForm::Raise : LockForm::Dpr)) {
        return;
    }
    lock->SpinLock = kLockHeldBase + CpuIndex();
    if (raise) {
        RaiseTo(DISPATCH_LEVEL);
        lock->OldIrql = old;
    }
}

static void Release(PNDIS_SPIN_LOCK lock, bool raise)
{
    if (lock != nullptr && !CheckNotFreed(lock, "spin lock")) {
        auto it = World().freedLockIrqls.find({lock, CpuIndex()});
        if (raise && it != World().freedLockIrqls.end()) {
            // The level is copied out first because erasing the entry invalidates the iterator.
            const KIRQL old = it->second;
            World().freedLockIrqls.erase(it);
            LowerTo(old);
        }
        return;
    }
    if (!CheckSpinLockUsable(lock)) {
        return;
    }
    Popped popped = PopLock(lock, raise ? LockForm::Raise : LockForm::Dpr, raise);
    if (popped == Popped::NotHeld) {
        return;
    }
    lock->SpinLock = kLockFree;
    // The lock word is freed for every result except NotHeld, but only Top lowers the IRQL. In the
    // other case the processor stays at its present level, and the Dpr form leaves the level alone
    // altogether.
    if (raise && popped == Popped::Top) {
        if (Cpu().irql != DISPATCH_LEVEL) {
            Fail("irql", LockName(lock) + " released at IRQL " + std::to_string(Cpu().irql));
        }
        LowerTo(lock->OldIrql);
    }
}

// False when the event lies in freed memory: the call leaves it alone.
static bool CheckEvent(PNDIS_EVENT event)
{
    if (event != nullptr && !CheckNotFreed(event, "NDIS event")) {
        return false;
    }
    if (event == nullptr || event->Magic != kEventMagic) {
        Fail("event", "NDIS event used without NdisInitializeEvent");
    }
    return true;
}

}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

KIRQL KeGetCurrentIrql(void)
{
    ENTER("KeGetCurrentIrql", Any);
    return Cpu().irql;
}

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql)
{
    ENTER("KeRaiseIrql", LeDispatch);
    *OldIrql = Cpu().irql;
    // Asking for the current level is accepted. The caller's OldIrql has already been filled in,
    // even when the raise is then refused.
    if (NewIrql < Cpu().irql) {
        Fail("irql", "KeRaiseIrql to a lower level");
        return;
    }
    if (NewIrql > DISPATCH_LEVEL) {
        Fail("irql", "KeRaiseIrql above DISPATCH_LEVEL");
        return;
    }
    RaiseTo(NewIrql);
}

void KeLowerIrql(KIRQL NewIrql)
{
    ENTER("KeLowerIrql", LeDispatch);
    if (NewIrql > Cpu().irql) {
        Fail("irql", "KeLowerIrql to a higher level");
        return;
    }
    // This is reported, yet the IRQL is still lowered. Lowering from DISPATCH_LEVEL to
    // DISPATCH_LEVEL with a lock held passes both tests.
    if (NewIrql < DISPATCH_LEVEL && !Cpu().held.empty()) {
        Fail("irql", "KeLowerIrql below DISPATCH_LEVEL with a spin lock held");
    }
    LowerTo(NewIrql);
}

ULONG KeGetCurrentProcessorNumber(void)
{
    ENTER("KeGetCurrentProcessorNumber", Any);
    return CpuIndex();
}

PKTHREAD KeGetCurrentThread(void)
{
    ENTER("KeGetCurrentThread", Any);
    // Only the address matters: it stays the same within one host thread and differs between
    // threads that exist at the same time. The result is an identity to compare, not a thread
    // object to read.
    static thread_local char thread;
    return reinterpret_cast<PKTHREAD>(&thread);
}

ULONG NdisCurrentProcessorIndex(void)
{
    ENTER("NdisCurrentProcessorIndex", Any);
    return CpuIndex();
}

void NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisAllocateSpinLock", LeDispatch);
    if (!CheckNotFreed(SpinLock, "spin lock")) {
        return;
    }
    // Only the held pattern is reported. A lock that is free or was freed by NdisFreeSpinLock may
    // be initialised again and starts afresh.
    if ((SpinLock->SpinLock & ~KSPIN_LOCK(0xFFF)) == kLockHeldBase) {
        Fail("lock", LockName(SpinLock) + " initialised while held");
    }
    SpinLock->SpinLock = kLockFree;
    SpinLock->OldIrql = PASSIVE_LEVEL;
}

void NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisFreeSpinLock", LeDispatch);
    if (!CheckSpinLockUsable(SpinLock)) {
        return;
    }
    if (SpinLock->SpinLock != kLockFree) {
        Fail("lock", LockName(SpinLock) + " freed while held");
    }
    // The freed word makes CheckSpinLockUsable report a later acquire, release or second free, as
    // long as the memory itself remains.
    SpinLock->SpinLock = kLockFreed;
}

void NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisAcquireSpinLock", LeDispatch);
    Acquire(SpinLock, true);
}

void NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisReleaseSpinLock", Dispatch);
    Release(SpinLock, true);
}

// The Dpr pair neither saves nor restores the IRQL, so the caller must already be at
// DISPATCH_LEVEL. PushLock and PopLock are told which form was used.
void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisDprAcquireSpinLock", Dispatch);
    Acquire(SpinLock, false);
}

void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock)
{
    ENTER("NdisDprReleaseSpinLock", Dispatch);
    Release(SpinLock, false);
}

PNDIS_RW_LOCK_EX NdisAllocateRWLock(NDIS_HANDLE NdisHandle)
{
    ENTER("NdisAllocateRWLock", Passive);
    int owner = -1;
    // ShouldFail is asked only for a valid handle, so a bad handle does not reach the fault point.
    // Either case gives the driver a null lock.
    if (!ValidNdisHandle(NdisHandle, &owner) || ShouldFail(FaultPoint::RwLock)) {
        return nullptr;
    }
    auto lock = std::make_unique<RwLockObject>();
    lock->owner = owner;
    return reinterpret_cast<PNDIS_RW_LOCK_EX>(Track(std::move(lock)));
}

void NdisFreeRWLock(PNDIS_RW_LOCK_EX Lock)
{
    ENTER("NdisFreeRWLock", Passive);
    auto* lock = Lookup<RwLockObject>(Lock, Kind::RwLock);
    if (lock == nullptr) {
        return;
    }
    if (lock->readers != 0 || lock->writer) {
        Fail("lock", "read-write lock freed while held");
    }
    // The object is marked dead rather than destroyed here, and that happens even after a held
    // lock was reported.
    lock->alive = false;
}

// The old IRQL goes into the caller's LockState and not into the lock, because several readers may
// hold the lock at once and each has its own level to return to.
static void AcquireRw(PNDIS_RW_LOCK_EX Lock, PLOCK_STATE_EX LockState, UCHAR Flags, bool write)
{
    if (!CheckNotFreed(LockState, "read-write lock state")) {
        return;
    }
    auto* lock = Lookup<RwLockObject>(Lock, Kind::RwLock);
    if (lock == nullptr) {
        return;
    }
    // The flag is a statement by the caller about its own IRQL. A false one is reported, but the
    // acquire goes on and RaiseTo below is called either way.
    if ((Flags & NDIS_RWL_AT_DISPATCH_LEVEL) != 0 && Cpu().irql != DISPATCH_LEVEL) {
        Fail("irql", "NDIS_RWL_AT_DISPATCH_LEVEL passed at IRQL " + std::to_string(Cpu().irql));
    }
    if (Cpu().crashShutdown) {
        Fail("crash", "read-write lock taken during a crash shutdown");
    }
    KIRQL old = Cpu().irql;
    if (!PushLock(Lock, write ? LockForm::RwWrite : LockForm::RwRead)) {
        return;
    }
    if (write) {
        lock->writer = true;
    } else {
        ++lock->readers;
    }
    RaiseTo(DISPATCH_LEVEL);
    LockState->OldIrql = old;
    // The value 1 means read, 2 means write and 0 means nothing held. NdisReleaseRWLock has no
    // side argument and learns it from here.
    LockState->LockState = write ? 2 : 1;
    LockState->Flags = Flags;
    if (World().rwObserver) {
        World().rwObserver(Lock, write ? host::RwLockSide::Write : host::RwLockSide::Read, true);
    }
}

void NdisAcquireRWLockRead(PNDIS_RW_LOCK_EX Lock, PLOCK_STATE_EX LockState, UCHAR Flags)
{
    ENTER("NdisAcquireRWLockRead", LeDispatch);
    AcquireRw(Lock, LockState, Flags, false);
}

void NdisAcquireRWLockWrite(PNDIS_RW_LOCK_EX Lock, PLOCK_STATE_EX LockState, UCHAR Flags)
{
    ENTER("NdisAcquireRWLockWrite", LeDispatch);
    AcquireRw(Lock, LockState, Flags, true);
}

void NdisReleaseRWLock(PNDIS_RW_LOCK_EX Lock, PLOCK_STATE_EX LockState)
{
    ENTER("NdisReleaseRWLock", Dispatch);
    if (!CheckNotFreed(LockState, "read-write lock state")) {
        return;
    }
    auto* lock = Lookup<RwLockObject>(Lock, Kind::RwLock);
    if (lock == nullptr) {
        return;
    }
    // Releasing twice with the same state ends here, because the first release set LockState to 0.
    if (LockState->LockState != 1 && LockState->LockState != 2) {
        Fail("lock", "NdisReleaseRWLock with a lock state that holds nothing");
        return;
    }
    bool write = LockState->LockState == 2;
    // The observer hears of a release before PopLock and of an acquire after PushLock, so for a
    // lock that is properly held both calls fall inside the locked stretch.
    if (World().rwObserver) {
        World().rwObserver(Lock, write ? host::RwLockSide::Write : host::RwLockSide::Read, false);
    }
    Popped popped = PopLock(Lock, write ? LockForm::RwWrite : LockForm::RwRead, true);
    if (popped == Popped::NotHeld) {
        return;
    }
    if (write) {
        lock->writer = false;
    } else {
        --lock->readers;
    }
    LockState->LockState = 0;
    if (popped == Popped::Top) {
        LowerTo(LockState->OldIrql);
    }
}

void NdisInitializeEvent(PNDIS_EVENT Event)
{
    ENTER("NdisInitializeEvent", LeDispatch);
    if (!CheckNotFreed(Event, "NDIS event")) {
        return;
    }
    Event->Signalled = 0;
    Event->Magic = kEventMagic;
    Event->PlatformState = nullptr;
    Event->Reserved = nullptr;
}

void NdisSetEvent(PNDIS_EVENT Event)
{
    ENTER("NdisSetEvent", LeDispatch);
    if (!CheckEvent(Event)) {
        return;
    }
    // The sequentially consistent store pairs with the load in NdisWaitEvent, which may run on
    // another processor's thread. The event stays signalled until NdisResetEvent, as a successful
    // wait does not clear it.
    __atomic_store_n(&Event->Signalled, 1, __ATOMIC_SEQ_CST);
}

void NdisResetEvent(PNDIS_EVENT Event)
{
    ENTER("NdisResetEvent", LeDispatch);
    if (!CheckEvent(Event)) {
        return;
    }
    __atomic_store_n(&Event->Signalled, 0, __ATOMIC_SEQ_CST);
}

// With threads the loop sleeps in WaitWorld and lets others move the clock. Without them it moves
// the clock itself, from one scheduled event to the next, until the event is signalled or the
// deadline is reached.
BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait)
{
    ENTER("NdisWaitEvent", Passive);
    if (!CheckEvent(Event)) {
        return FALSE;
    }
    CheckNoLockHeld("NdisWaitEvent");
    if (Cpu().crashShutdown) {
        Fail("crash", "NdisWaitEvent during a crash shutdown");
        return FALSE;
    }
    WorldState& w = World();
    // The clock counts microseconds and 0 means no time-out. A wait of 50 ms begun at clock 2000
    // ends at 52000. Widening before the multiplication keeps long waits from overflowing 32 bits.
    uint64_t deadline = MsToWait == 0 ? UINT64_MAX : w.clock + uint64_t(MsToWait) * 1000;
    // Work run by RunReady may change the current processor, so the waiter's own index is kept and
    // put back after each call.
    unsigned self = CurrentCpu();
    const RealTimeBound bound;
    for (;;) {
        if (g_threaded) {
            // The signal may come from another processor; the clock from the timer thread.
            w.cpus[self].waiting = true;
            WaitWorld();
            w.cpus[self].waiting = false;
            RunReady();
            CurrentCpu() = self;
            // The signal is tested before the clock, so an event set just as the time runs out
            // still counts as a success.
            if (__atomic_load_n(&Event->Signalled, __ATOMIC_SEQ_CST) != 0) {
                return TRUE;
            }
            if (w.clock >= deadline) {
                return FALSE;
            }
            // This limits real time, not simulated time, and ends a timed wait whose clock does
            // not advance far enough. A wait without time-out is not bounded by it.
            if (MsToWait != 0 && bound.Expired()) {
                Fail("host", "NdisWaitEvent of " + std::to_string(MsToWait) + " ms waited " + bound.Text() +
                                 " for the timer thread to move the clock");
                return FALSE;
            }
            continue;
        }
        RunReady();
        CurrentCpu() = self;
        if (__atomic_load_n(&Event->Signalled, __ATOMIC_SEQ_CST) != 0) {
            return TRUE;
        }
        uint64_t next = NextEventTime();
        // The comparison is strict, so work due exactly at the deadline still runs and may set the
        // event. With a deadline of 52000 and work at 52000, the clock moves there and the loop
        // goes round once more.
        if (next > deadline) {
            SetClock(deadline);
            return FALSE;
        }
        // Only a wait without time-out gets here with UINT64_MAX, since any finite deadline was
        // handled above. Nothing is scheduled, so looping on would not end.
        if (next == UINT64_MAX) {
            Fail("wait", "NdisWaitEvent without time-out on an event nothing can set any more");
            return FALSE;
        }
        SetClock(next);
    }
}

}  // extern "C"
