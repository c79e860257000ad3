// The world: call entry, IRQL rules, handle validation, fault rules, lock tracking and the
// verifier's failure reports.
#include "world.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

namespace qxe::platform {

WorldState& World()
{
    // Never destroyed: driver code may still run during process exit.
    static WorldState* world = [] {
        auto* state = new WorldState();
        state->cpus.resize(state->config.Processors);
        state->registry = std::make_unique<host::RegistryKey>();
        return state;
    }();
    return *world;
}

std::recursive_mutex& WorldMutex()
{
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

__thread unsigned g_currentCpu __attribute__((tls_model("initial-exec"))) = 0;
__thread const char* g_currentCall __attribute__((tls_model("initial-exec"))) = "";
bool g_threaded = false;
__thread bool g_boundThread __attribute__((tls_model("initial-exec"))) = false;

// Exported calls this thread is inside, counted from the driver code running on it (0 while
// the driver's own instructions run): a call the driver makes itself is where its processor
// takes the interrupts that came meanwhile, on the way in and on the way out.
static __thread unsigned g_callDepth __attribute__((tls_model("initial-exec"))) = 0;
// Driver routines this thread runs beside the other processors (threaded mode), innermost
// first: while above 0 and outside a call of the platform, it runs the driver's instructions.
static __thread unsigned g_driverUnlockedDepth __attribute__((tls_model("initial-exec"))) = 0;

// The recursive world lock keeps its owner and depth in the mutex itself (glibc's fields of a
// recursive mutex); reading them here costs the deterministic mode nothing.
static unsigned DepthHeldHere()
{
    const pthread_mutex_t* m = WorldMutex().native_handle();
    return m->__data.__owner == static_cast<int>(gettid()) ? static_cast<unsigned>(m->__data.__count) : 0;
}

WorldUnlocked::WorldUnlocked() : depth_(DepthHeldHere())
{
    for (unsigned i = 0; i < depth_; ++i) {
        WorldMutex().unlock();
    }
}

WorldUnlocked::~WorldUnlocked()
{
    for (unsigned i = 0; i < depth_; ++i) {
        WorldMutex().lock();
    }
    if (depth_ > 0) {
        NoteProcessorRan();
    }
}

void YieldWorld()
{
    WorldUnlocked unlocked;
    std::this_thread::yield();
}

void WaitWorld()
{
    WorldUnlocked unlocked;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

RealTimeBound::RealTimeBound() : boundMs_(World().knobs.ThreadedWaitBoundMs)
{
    deadlineNs_ = SteadyNs() + int64_t(boundMs_) * 1000000;
}

bool RealTimeBound::Expired() const { return SteadyNs() > deadlineNs_; }

std::string RealTimeBound::Text() const
{
    char text[48];
    std::snprintf(text, sizeof(text), "%.3g s of real time", boundMs_ / 1000.0);
    return text;
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Driver: return "driver handle";
    case Kind::Adapter: return "adapter handle";
    case Kind::Config: return "configuration handle";
    case Kind::Timer: return "timer object";
    case Kind::WorkItem: return "work item";
    case Kind::RwLock: return "read-write lock";
    case Kind::RegKey: return "registry key handle";
    case Kind::Interrupt: return "interrupt handle";
    case Kind::Dma: return "DMA handle";
    case Kind::NblPool: return "NET_BUFFER_LIST pool";
    case Kind::NbPool: return "NET_BUFFER pool";
    case Kind::DeviceObject: return "device object";
    case Kind::CallbackObject: return "callback object";
    case Kind::CallbackRegistration: return "callback registration";
    case Kind::Lookaside: return "lookaside list";
    case Kind::WmiBlock: return "WMI data block";
    case Kind::SymbolicLink: return "symbolic link handle";
    case Kind::FileObject: return "file object";
    case Kind::UserEvent: return "event object";
    }
    return "object";
}

Processor& Cpu() { return World().cpus[CurrentCpu()]; }
unsigned CpuIndex() { return CurrentCpu(); }
uint64_t Now() { return World().clock; }

void CountCall(const char* name)
{
    auto& counts = World().callCounts;
    auto it = counts.find(std::string_view(name));
    if (it == counts.end()) {
        counts.emplace(name, 1);
    } else {
        ++it->second;
    }
}

static const char* RuleText(IrqlRule rule)
{
    switch (rule) {
    case IrqlRule::Passive: return "PASSIVE_LEVEL";
    case IrqlRule::LeDispatch: return "IRQL <= DISPATCH_LEVEL";
    case IrqlRule::Dispatch: return "DISPATCH_LEVEL";
    default: return "any IRQL";
    }
}

// The test's scheduling point (Host::SetCallHook), out of the world while it runs so that the
// calls it makes do not call it again.
static void RunCallHook(host::CallHook& slot, const char* call)
{
    host::CallHook hook = std::move(slot);
    slot = nullptr;
    if (!hook(call) && !slot) {
        slot = std::move(hook);
    }
}

Entry::Entry(const char* call, IrqlRule rule) : lock_(WorldMutex())
{
    NoteProcessorRan();
    if (g_callDepth == 0 && g_driverUnlockedDepth > 0) {
        World().driverCodeRunning--;
        StopBesideCrash();
    }
    if (World().callHook) {
        RunCallHook(World().callHook, call);
    }
    previous_ = CurrentCall();
    CurrentCall() = call;
    CountCall(call);
    Processor& cpu = Cpu();
    bool ok = true;
    switch (rule) {
    case IrqlRule::Passive: ok = cpu.irql == PASSIVE_LEVEL; break;
    case IrqlRule::LeDispatch: ok = cpu.irql <= DISPATCH_LEVEL; break;
    case IrqlRule::Dispatch: ok = cpu.irql == DISPATCH_LEVEL; break;
    case IrqlRule::BusData:
        if (cpu.syncDepth > 0 && cpu.isrDepth == 0) {
            CountCall("BusDataFromSynchronizedCallback");
        } else {
            ok = cpu.irql <= DISPATCH_LEVEL || cpu.crashShutdown;
        }
        break;
    case IrqlRule::Any:
    case IrqlRule::Hardware: break;
    }
    if (!ok) {
        char text[160];
        std::snprintf(text, sizeof(text), "%s called at IRQL %u; it needs %s", call, cpu.irql,
                      RuleText(rule == IrqlRule::BusData ? IrqlRule::LeDispatch : rule));
        Fail("irql", text);
    }
    if (g_callDepth++ == 0) {
        TakeInterrupts();
    }
}

Entry::~Entry()
{
    if (g_callDepth == 1 && World().callReturnHook) {
        RunCallHook(World().callReturnHook, CurrentCall());
    }
    if (--g_callDepth == 0) {
        TakeInterrupts();
    }
    // Back to the driver's own instructions: not while another thread's crashing handler runs.
    if (g_callDepth == 0 && g_driverUnlockedDepth > 0) {
        StopBesideCrash();
        World().driverCodeRunning++;
    }
    CurrentCall() = previous_;
}

// A processor takes an interrupt within microseconds, whatever it is doing below the device's
// level: at each call the driver makes on it. Not during a crash shutdown (the system runs
// with interrupts off then), nor for host code that is no driver routine.
void TakeInterrupts()
{
    const Processor& cpu = Cpu();
    if (cpu.crashShutdown || cpu.routines.empty()) {
        return;
    }
    DeliverInterrupts();
}

void Fail(std::string_view check, std::string message) { Report(MakeFailure(check, std::move(message))); }

void Report(host::VerifierFailure failure)
{
    WorldState& w = World();
    w.failures.push_back(failure);
    if (w.hook) {
        w.hook(failure);
    }
}

host::VerifierFailure MakeFailure(std::string_view check, std::string message)
{
    WorldState& w = World();
    host::VerifierFailure f;
    f.Check = std::string(check);
    f.Message = std::move(message);
    f.Call = CurrentCall();
    f.Processor = CurrentCpu();
    if (!w.cpus.empty()) {
        Processor& cpu = Cpu();
        f.Irql = cpu.irql;
        f.HeldLocks = HeldLockNames();
        if (!cpu.routines.empty()) {
            f.Routine = cpu.routines.back();
        }
    }
    f.TimeUs = w.clock;
    return f;
}

Object* LookupObject(const void* handle, Kind kind, bool allowDead)
{
    WorldState& w = World();
    if (handle == nullptr) {
        Fail("handle", std::string("NULL ") + KindName(kind));
        return nullptr;
    }
    auto it = w.handles.find(handle);
    if (it == w.handles.end()) {
        char text[96];
        std::snprintf(text, sizeof(text), "%p is not a %s the platform issued", handle, KindName(kind));
        Fail("handle", text);
        return nullptr;
    }
    Object* object = it->second;
    if (object->kind != kind) {
        Fail("handle", std::string("a ") + KindName(object->kind) + " passed where a " + KindName(kind) +
                           " belongs");
        return nullptr;
    }
    if (!object->alive && !allowDead) {
        Fail("handle", std::string("stale ") + KindName(kind) + " (already freed or deregistered)");
        return nullptr;
    }
    return object;
}

Adapter* LookupAdapter(const void* handle) { return Lookup<Adapter>(handle, Kind::Adapter); }

bool ValidNdisHandle(const void* handle, int* owner)
{
    WorldState& w = World();
    auto it = w.handles.find(handle);
    if (handle == nullptr || it == w.handles.end() ||
        (it->second->kind != Kind::Adapter && it->second->kind != Kind::Driver) || !it->second->alive) {
        char text[96];
        std::snprintf(text, sizeof(text), "%p is neither the driver handle nor a live adapter handle", handle);
        Fail("handle", text);
        return false;
    }
    *owner = it->second->kind == Kind::Adapter ? static_cast<Adapter*>(it->second)->index : -1;
    return true;
}

bool ShouldFail(FaultPoint point, int32_t* status, uint32_t tag, uint64_t size, uint32_t kind)
{
    bool fail = false;
    for (FaultState& state : World().faults) {
        const host::FaultRule& rule = state.rule;
        if (rule.Point != point) {
            continue;
        }
        if (rule.Tag != 0 && rule.Tag != tag) {
            continue;
        }
        if (rule.MinSize != 0 && size < rule.MinSize) {
            continue;
        }
        if (rule.Kind != 0 && rule.Kind != kind) {
            continue;
        }
        uint32_t n = ++state.seen;
        bool hit = n >= rule.Nth && (rule.Count == 0 || n < rule.Nth + rule.Count);
        if (hit && !fail) {
            fail = true;
            if (status != nullptr) {
                *status = rule.Status;
            }
        }
    }
    return fail;
}

// ---- locks ------------------------------------------------------------------------------------

static constexpr uint64_t kAdapterClassBit = 1ull << 62;

void SetLockTable(std::vector<host::LockRank> table, const std::vector<std::pair<size_t, size_t>>& allowed)
{
    WorldState& w = World();
    w.ranks = std::move(table);
    w.rankAt.clear();
    for (size_t i = 0; i < w.ranks.size(); ++i) {
        w.rankAt[w.ranks[i].Offset] = i;
    }
    w.allowedNesting = std::set<std::pair<size_t, size_t>>(allowed.begin(), allowed.end());
}

bool ApplyLockOrder(const QXE_LOCK_ORDER& order)
{
    if (order.Magic != QXE_LOCK_ORDER_MAGIC || order.Size != sizeof(QXE_LOCK_ORDER) ||
        order.LockCount > QXE_LOCK_ORDER_MAX_LOCKS || order.PairCount > QXE_LOCK_ORDER_MAX_PAIRS) {
        return false;
    }
    auto text = [](const CHAR* chars) { return std::string(chars, strnlen(chars, QXE_LOCK_NAME_LENGTH)); };
    const std::string context = text(order.ContextName);
    std::vector<host::LockRank> table;
    for (ULONG i = 0; i < order.LockCount; ++i) {
        const QXE_LOCK_ENTRY& e = order.Locks[i];
        table.push_back({e.Offset, e.Rank, context + "->" + text(e.Name), (e.Flags & QXE_LOCK_LEAF) != 0});
    }
    std::vector<std::pair<size_t, size_t>> allowed;
    for (ULONG i = 0; i < order.PairCount; ++i) {
        allowed.emplace_back(order.Pairs[i].Outer, order.Pairs[i].Inner);
    }
    SetLockTable(std::move(table), allowed);
    return true;
}

static const host::LockRank* RankOf(uint64_t cls)
{
    if ((cls & kAdapterClassBit) == 0) {
        return nullptr;
    }
    WorldState& w = World();
    auto it = w.rankAt.find(static_cast<size_t>(cls & ~kAdapterClassBit));
    return it == w.rankAt.end() ? nullptr : &w.ranks[it->second];
}

// The class of a lock: its offset inside a bound adapter context (shared by all adapters),
// else its own address.
static uint64_t ClassOf(const void* lock)
{
    for (Adapter* adapter : World().adapters) {
        if (adapter->context != nullptr) {
            auto p = static_cast<const uint8_t*>(lock);
            if (p >= adapter->context && p < adapter->context + adapter->contextSize) {
                return kAdapterClassBit | static_cast<uint64_t>(p - adapter->context);
            }
        }
    }
    return reinterpret_cast<uintptr_t>(lock);
}

// Read-write locks live in platform memory; the adapter keeps a pointer to one. Its class is
// the offset of the table's field that holds that pointer in the context of the adapter that
// allocated the lock. Only those fields are read: the driver writes them when it allocates and
// frees the lock, while the rest of every context changes under other processors at any time.
static uint64_t ClassOfRwLock(const void* lock)
{
    WorldState& w = World();
    auto it = w.handles.find(lock);
    const int owner = it != w.handles.end() ? it->second->owner : -1;
    if (owner < 0 || static_cast<size_t>(owner) >= w.adapters.size()) {
        return reinterpret_cast<uintptr_t>(lock);
    }
    const Adapter* adapter = w.adapters[static_cast<size_t>(owner)];
    if (adapter->context == nullptr) {
        return reinterpret_cast<uintptr_t>(lock);
    }
    for (const host::LockRank& rank : w.ranks) {
        const void* value;
        if (rank.Offset + sizeof(value) <= adapter->contextSize) {
            std::memcpy(&value, adapter->context + rank.Offset, sizeof(value));
            if (value == lock) {
                return kAdapterClassBit | rank.Offset;
            }
        }
    }
    return reinterpret_cast<uintptr_t>(lock);
}

std::string LockClassName(uint64_t cls)
{
    if (const host::LockRank* rank = RankOf(cls)) {
        return rank->Name;
    }
    char text[48];
    if (cls & kAdapterClassBit) {
        std::snprintf(text, sizeof(text), "adapter+0x%llx", static_cast<unsigned long long>(cls & ~kAdapterClassBit));
    } else {
        std::snprintf(text, sizeof(text), "lock@%p", reinterpret_cast<void*>(static_cast<uintptr_t>(cls)));
    }
    return text;
}

std::string LockName(const void* lock) { return LockClassName(ClassOf(lock)); }

std::vector<std::string> HeldLockNames()
{
    std::vector<std::string> names;
    for (const HeldLock& held : Cpu().held) {
        names.push_back(LockClassName(held.cls));
    }
    return names;
}

static bool Reaches(uint64_t from, uint64_t to, std::set<uint64_t>& seen)
{
    if (from == to) {
        return true;
    }
    if (!seen.insert(from).second) {
        return false;
    }
    auto it = World().lockEdges.find(from);
    if (it == World().lockEdges.end()) {
        return false;
    }
    for (uint64_t next : it->second) {
        if (Reaches(next, to, seen)) {
            return true;
        }
    }
    return false;
}

// Checks taking a lock of class cls while `held` is held: the documented order, then cycles.
static void CheckNesting(const HeldLock& held, uint64_t cls, const host::LockRank* newRank)
{
    WorldState& w = World();
    const host::LockRank* heldRank = RankOf(held.cls);
    if (heldRank != nullptr && heldRank->Leaf) {
        Fail("lock-order", LockClassName(cls) + " taken while holding " + heldRank->Name + ", which must be innermost");
    } else if (heldRank != nullptr && newRank != nullptr && held.cls != cls && heldRank->Rank > 0 &&
               newRank->Rank > 0 && heldRank->Rank >= newRank->Rank &&
               w.allowedNesting.count({heldRank->Offset, newRank->Offset}) == 0) {
        Fail("lock-order", newRank->Name + " taken while holding " + heldRank->Name + " (documented order: " +
                               (heldRank->Rank == newRank->Rank ? "these two may not nest" : newRank->Name + " first") +
                               ")");
    }
    if (w.lockEdges[held.cls].insert(cls).second) {
        std::set<uint64_t> seen;
        if (Reaches(cls, held.cls, seen) && w.reportedEdges.insert({held.cls, cls}).second) {
            Fail("lock-cycle", "taking " + LockClassName(cls) + " while holding " + LockClassName(held.cls) +
                                   " closes a cycle with an order seen earlier");
        }
    }
}

bool PushLock(const void* lock, LockForm form)
{
    WorldState& w = World();
    bool rw = form == LockForm::RwRead || form == LockForm::RwWrite;
    uint64_t cls = rw ? ClassOfRwLock(lock) : ClassOf(lock);

    for (unsigned i = 0; i < w.cpus.size(); ++i) {
        for (const HeldLock& held : w.cpus[i].held) {
            if (held.lock != lock) {
                continue;
            }
            bool bothRead = form == LockForm::RwRead && held.form == LockForm::RwRead;
            if (!bothRead && g_threaded && i != CurrentCpu()) {
                // Another processor really holds it: spin until it lets go, then look again.
                // A spinning processor still takes interrupts; the DPCs they queue wait.
                DeliverInterrupts(false);
                YieldWorld();
                i = ~0u;
                break;
            }
            if (!bothRead) {
                Fail("lock", LockClassName(cls) +
                                 (i == CurrentCpu() ? " acquired while this processor already holds it"
                                                 : " acquired while processor " + std::to_string(i) +
                                                       " holds it (single-threaded host: a deadlock)"));
                return false;
            }
        }
    }

    const host::LockRank* newRank = RankOf(cls);
    for (const HeldLock& held : Cpu().held) {
        CheckNesting(held, cls, newRank);
    }
    Cpu().held.push_back(HeldLock{lock, form, cls, ++w.lockAcquisitions});
    return true;
}

Popped PopLock(const void* lock, LockForm form, bool mustBeTop)
{
    auto& held = Cpu().held;
    for (size_t i = held.size(); i-- > 0;) {
        if (held[i].lock != lock) {
            continue;
        }
        bool rw = form == LockForm::RwRead || form == LockForm::RwWrite;
        bool heldRw = held[i].form == LockForm::RwRead || held[i].form == LockForm::RwWrite;
        if (rw != heldRw) {
            continue;
        }
        bool top = i + 1 == held.size();
        // A spin lock taken with a raise keeps the level to go back to in the lock itself: let
        // go without the lowering (or the other way round), that level is lost, and another
        // processor taking the lock meanwhile writes its own there.
        const bool raiseForm = form == LockForm::Raise;
        if (!rw && (held[i].form == LockForm::Raise) != raiseForm) {
            Fail("lock", LockClassName(held[i].cls) +
                             (raiseForm ? " taken with NdisDprAcquireSpinLock, released with NdisReleaseSpinLock"
                                        : " taken with NdisAcquireSpinLock, released with NdisDprReleaseSpinLock") +
                             " (the level saved at the raise is lost)");
        }
        if (mustBeTop && !top) {
            Fail("lock", LockClassName(held[i].cls) + " released while " + LockClassName(held.back().cls) +
                             ", taken after it, is still held (the restored IRQL would be wrong)");
        }
        held.erase(held.begin() + static_cast<long>(i));
        return top ? Popped::Top : Popped::NotTop;
    }
    Fail("lock", LockName(lock) + " released but not held by this processor");
    return Popped::NotHeld;
}

void CheckNoLockHeld(const char* what)
{
    if (!Cpu().held.empty()) {
        Fail("lock-held", std::string(what) + " called with a driver lock held");
    }
}

// ---- IRQL --------------------------------------------------------------------------------------

void RaiseTo(KIRQL irql) { Cpu().irql = irql; }

void LowerTo(KIRQL irql)
{
    Processor& cpu = Cpu();
    cpu.irql = irql;
    if (irql < DISPATCH_LEVEL && cpu.held.empty()) {
        // Interrupts the device raised meanwhile are taken first, then the DPCs run.
        if (AtDeliveryPoint()) {
            DeliverInterrupts();
        }
        RunDpcs(CurrentCpu());
    }
}

bool CrashShutdownRuns() { return World().crashShutdownThread != std::thread::id(); }

// A routine another thread would begin during a crashing system's shutdown: that processor is
// stopped on a real system until... never; here until the handler returned, so that the host's
// bookkeeping stays whole for what it does afterwards (a halt).
void AwaitCrashShutdown(const char* routine)
{
    WorldState& w = World();
    if (!CrashShutdownRuns() || w.crashShutdownThread == std::this_thread::get_id()) {
        return;
    }
    const RealTimeBound bound;
    while (CrashShutdownRuns()) {
        if (bound.Expired()) {
            Fail("host", std::string(routine) + " waited " + bound.Text() +
                             " for a crashing system's shutdown handler to return");
            return;
        }
        WaitWorld();
        NoteProcessorRan();  // a stopped processor holds no other's clock back
    }
}

// A routine under way on another processor when a crashing system's handler begins: a real
// system stops that processor where it is, and never resumes it. Here it stops at its call of
// the platform until the handler has returned (its accesses afterwards are not counted against
// the device), so that the handler runs alone, as on the real system.
void StopBesideCrash()
{
    WorldState& w = World();
    while (CrashShutdownRuns() && w.crashShutdownThread != std::this_thread::get_id()) {
        WaitWorld();
        NoteProcessorRan();  // a stopped processor holds no other's clock back
    }
}

void StopOtherProcessorsForCrash()
{
    WorldState& w = World();
    const RealTimeBound bound;
    while (w.driverCodeRunning > 0) {
        if (bound.Expired()) {
            Fail("host", "a driver routine ran " + bound.Text() +
                             " without a call of the platform while the crashing system stopped its processors");
            return;
        }
        WaitWorld();
        NoteProcessorRan();
    }
}

void InvokeDriver(const char* routine, const std::function<void()>& fn, bool platformCode)
{
    AwaitCrashShutdown(routine);
    WorldState& w = World();
    unsigned index = CurrentCpu();
    KIRQL entryIrql = w.cpus[index].irql;
    size_t entryHeld = w.cpus[index].held.size();
    NoteProcessorRan();
    w.cpus[index].routines.push_back(routine);
    w.cpus[index].routineSerials.push_back(++w.routineSerial);
    // The routine's own calls are the driver's, wherever it was entered from.
    const unsigned callDepth = g_callDepth;
    g_callDepth = 0;
    if (g_threaded && !platformCode) {
        const std::shared_ptr<const host::RoutineEndHook> endHook = w.routineEndHook;
        w.driverCodeRunning++;
        g_driverUnlockedDepth++;
        {
            WorldUnlocked unlocked;  // the driver runs beside the other processors
            fn();
        }
        g_driverUnlockedDepth--;
        w.driverCodeRunning--;
        if (endHook) {
            WorldUnlocked unlocked;
            (*endHook)(routine);
        }
    } else {
        fn();
    }
    g_callDepth = callDepth;
    CurrentCpu() = index;
    Processor& cpu = w.cpus[index];
    const char* previousCall = CurrentCall();
    CurrentCall() = routine;
    if (cpu.held.size() > entryHeld) {
        std::string names;
        for (size_t i = entryHeld; i < cpu.held.size(); ++i) {
            names += " " + LockClassName(cpu.held[i].cls);
        }
        Fail("lock-held", std::string(routine) + " returned with lock(s) held:" + names);
        cpu.held.resize(entryHeld);
    }
    if (cpu.irql != entryIrql) {
        Fail("irql", std::string(routine) + " returned at IRQL " + std::to_string(cpu.irql) +
                         ", entered at " + std::to_string(entryIrql));
        cpu.irql = entryIrql;
    }
    CurrentCall() = previousCall;
    cpu.routines.pop_back();
    cpu.routineSerials.pop_back();
}

}  // namespace qxe::platform

namespace qxe::host {

std::string VerifierFailure::ToString() const
{
    std::string text = "[" + Check + "] " + Message;
    text += " (call " + (Call.empty() ? std::string("-") : Call) + ", routine " +
            (Routine.empty() ? std::string("-") : Routine) + ", processor " +
            std::to_string(Processor) + ", IRQL " + std::to_string(Irql) + ", t=" +
            std::to_string(TimeUs) + "us";
    if (!HeldLocks.empty()) {
        text += ", held:";
        for (const auto& name : HeldLocks) {
            text += " " + name;
        }
    }
    return text + ")";
}

}  // namespace qxe::host
