// The platform's internal state: processors, clock, handle objects, adapters, pool, the
// scheduler's queues, recorders and the verifier. One instance per process (World()).
//
// Every exported call enters through ENTER(), which takes the world lock, counts the call,
// remembers its name for failure messages and checks its IRQL rule.
#pragma once

#include <ndis.h>
#include <qxe_host.h>
#include <qxe_lock_order.h>
#include <qxe_sim.h>
#include <qxe_spaces.h>

#include <time.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qxe::platform {

using host::FaultPoint;

// ---- handle objects --------------------------------------------------------------------------
enum class Kind {
    Driver,
    Adapter,
    Config,
    Timer,
    WorkItem,
    RwLock,
    RegKey,
    Interrupt,
    Dma,
    NblPool,
    NbPool,
    DeviceObject,
    CallbackObject,
    CallbackRegistration,
    Lookaside,
    WmiBlock,
    SymbolicLink,
    FileObject,
    UserEvent,
};
const char* KindName(Kind kind);

// Base of everything a handle can name. Objects are never destroyed before Reset(), so a
// stale handle is recognised instead of aliasing a new object.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    int owner = -1;     // adapter index, -1 = driver-wide
    bool alive = true;
    std::string label;  // for leak reports
    virtual bool Leaked() const { return alive; }
};

// A system object the driver holds references on.
struct RefObject : Object {
    using Object::Object;
    int references = 0;
    bool Leaked() const override { return references > 0; }
};

// ---- per-processor state ----------------------------------------------------------------------
enum class LockForm { Raise, Dpr, RwRead, RwWrite };

// Names are made only when a report needs them (LockClassName): an acquisition formats nothing.
struct HeldLock {
    const void* lock = nullptr;  // NDIS_SPIN_LOCK* or NDIS_RW_LOCK_EX*
    LockForm form = LockForm::Raise;
    uint64_t cls = 0;            // lock class
    uint64_t acquisition = 0;    // ordinal of this acquisition (tells two holds of one lock apart)
};

struct Dpc {
    std::string routine;
    std::function<void()> run;
    const void* key = nullptr;  // coalescing key (interrupt DPC per processor), may be null
    uint64_t serial = 0;        // queueing order over all processors (KeFlushQueuedDpcs)
};

struct Processor {
    KIRQL irql = PASSIVE_LEVEL;
    std::vector<HeldLock> held;
    std::deque<Dpc> dpcs;
    std::vector<std::string> routines;  // driver routines running, innermost last
    std::vector<uint64_t> routineSerials;  // when each of them was entered (WorldState::routineSerial)
    int isrDepth = 0;                   // service routine running
    uint64_t dpcRunning = 0;            // serial of the DPC running here; 0: none
    int syncDepth = 0;                  // interrupt-synchronised callback running
    bool crashShutdown = false;         // IRQL rules waived for register, port, bus, stall
    int64_t dpcIndicated = -1;          // receive lists the running interrupt DPC indicated; -1: none runs
    // Threaded mode: what PaceClock knows of the thread that runs this processor.
    bool threadBound = false;     // a thread of its own runs it (Host::BindThread)
    clockid_t threadClock = 0;    // that thread's CPU-time clock
    uint64_t seenClock = 0;       // the clock when the thread last held the world lock
    int64_t lagCpuNs = -1;        // its CPU time when a move of the clock began to wait for it
    unsigned clockWaits = 0;      // moves of the clock waiting for it now (Host::ClockWaitsFor)
    // Busy elsewhere until the clock reaches this (Host::HoldDeferredCalls): its queued DPCs wait.
    uint64_t dpcsHeldUntil = 0;
    bool waiting = false;  // in a driver's wait at passive level (NdisWaitEvent), the world given up
    // Threaded mode: when its thread last looked for work outside any driver routine (SteadyNs);
    // such a thread takes a queued work item as a system worker thread would.
    int64_t freeSeenNs = 0;
};
// Whether the processor takes none of its queued DPCs now (Host::HoldDeferredCalls).
bool DpcsHeld(const Processor& p);

// ---- pool ------------------------------------------------------------------------------------
struct PoolBlock {
    size_t size = 0;
    uint32_t tag = 0;
    int owner = -1;
    bool ndis = false;        // NdisAllocateMemoryWithTagPriority (else ExAllocatePoolWithTag)
    bool systemOwned = false; // allocated by the platform for the driver (freed with ExFreePool)
    uint8_t* base = nullptr;  // start of the front red zone
    uint64_t serial = 0;
};
constexpr size_t kRedZone = 32;
constexpr uint8_t kRedZoneByte = 0xFD;
constexpr uint8_t kJunkByte = 0xA5;
constexpr uint8_t kFreedByte = 0xDB;

// A pool block the driver freed, kept a while filled with kFreedByte before it goes back to the
// C heap (a thread-sanitizer build gives it back at once, so that the sanitizer sees every late
// access itself): a lock or event the driver still uses inside it, or a write that changed its
// fill, is an access to freed memory.
struct FreedBlock {
    uint8_t* base = nullptr;  // start of the front red zone
    size_t size = 0;
    uint32_t tag = 0;
    uint64_t freedUs = 0;
    std::string freedBy;      // "NdisFreeMemory in MiniportHaltEx"
    bool reported = false;    // a write to it was reported already
};

// ---- adapters ------------------------------------------------------------------------------
struct Mapping;
struct InterruptObject;
struct DmaObject;

using host::AdapterState;
const char* StateName(AdapterState state);

struct SentList;
struct HeldReceive;

struct Adapter : Object {
    Adapter() : Object(Kind::Adapter) {}
    int index = -1;
    std::unique_ptr<sim::DmaMemory> dmaMemory;  // outlives the device that reaches it
    std::unique_ptr<sim::Device> device;
    std::unique_ptr<sim::SpaceModels> spaceModels;  // plugged in by the host, else null
    // Interrupts the device signalled, waiting for a delivery point: message numbers (0 for
    // the line), and the counters of Host::InterruptStatsOf.
    std::deque<unsigned> signalled;
    // The host holds them back (HoldInterrupts) until it delivers them late itself.
    bool interruptsHeld = false;
    host::Host::InterruptStats interruptStats;
    host::RegistryKey key;
    host::DeviceKnobs knobs;
    const uint8_t* context = nullptr;  // bound adapter context (lock classes)
    size_t contextSize = 0;
    AdapterState state = AdapterState::Created;
    bool inInitialize = false;
    bool inHalt = false;
    bool inShutdown = false;  // the shutdown handler is running
    // A shutdown handler returned (power-off or crashing) and no start-up began since: from
    // then on only the shutdown handler itself and a later halt's own thread reach the device
    // (CheckAfterShutdown). The accesses reported since, by routine and register, so that a
    // routine's poll makes one line per register.
    bool shutDown = false;
    std::set<std::pair<std::string, uint64_t>> shutdownAccessesReported;
    // While the shutdown handler runs: the accesses other routines made since the handler's own
    // last access to the function (or its entry), one per routine and register. The handler's
    // next access shows them to have come before its power-down and forgets them; those left
    // when it returns came after it, and fail the run then.
    std::vector<std::pair<std::pair<std::string, uint64_t>, host::VerifierFailure>> accessesAfterShutdownStep;
    // A crashing system's shutdown began (until the next start-up): a real crashing system stops
    // every other processor where it is and runs nothing of the driver again, so nothing another
    // routine does from then on is counted against the device.
    bool crashed = false;
    // A removal is under way (surprise removal, or the driver asked for it): NDIS pauses and
    // halts the adapter with this action.
    std::optional<NDIS_HALT_ACTION> removal;
    // The driver knows the device is going (it had the surprise-removal event, or asked for its
    // removal): until the halt, each OID request must be answered NOT_ACCEPTED and each send
    // completed at once with a failure status.
    bool removed = false;
    std::set<PNDIS_OID_REQUEST> removalRequests;  // pended requests that arrived in that window
    // Device power as OID_PNP_SET_POWER set it. lowPower: a set-power to D1-D3 completed and no
    // set-power to D0 has been handed over since: sends are refused with LOW_POWER_STATE, no
    // receive is indicated, the controller raises no interrupt and makes no DMA, and the driver
    // reaches its window and ports no more (configuration space only).
    ULONG devicePower = NdisDeviceStateD0;
    bool lowPower = false;
    // The accesses of this sleep already reported (space, direction, width, offset): a poll that
    // runs on against the sleeping function fails the run once per register, not once per read.
    std::set<uint64_t> sleepAccessesReported;
    // Halt and shutdown may reach a function NDIS put to D1-D3 once the driver itself returned it
    // to D0 through its power-state register (from one of those two handlers), and only after
    // the state's recovery time: set at that write, until the function leaves D0 again or the
    // low-power window ends.
    bool stopWake = false;
    uint64_t stopWakeReadyUs = 0;  // virtual time from which its registers may be reached
    PNDIS_OID_REQUEST powerRequest = nullptr;  // the set-power under way (pended)
    ULONG powerRequestState = 0;
    std::set<uint64_t> powerSendsAtStart;  // ids of the sends the driver held when it began
    uint64_t powerCompletionsAtStart = 0;  // the send completions so far then (SendCompletionsSoFar)
    bool pausedForPower = false;  // NDIS paused it before the set-power; restarts it after D0
    // The routine serial when the pause handler returned: a receive indication from driver work
    // entered later is a new one, which a pausing adapter may not make.
    uint64_t pauseSerial = 0;
    int indicating = 0;  // receive indication calls not yet returned
    // Pauses completed and low-power states entered: a send call that saw one of them happen
    // while it ran must have completed its lists.
    uint64_t pauseCompletions = 0;
    uint64_t lowPowerEntries = 0;
    uint64_t pauseStarts = 0;  // pauses begun: a send call that met one may refuse as paused
    int pausedSends = 0;               // send calls of the paused state still inside the driver
    int sendCalls = 0;                 // send calls still inside the driver (threaded mode)
    bool initialized = false;          // initialize succeeded and no halt yet
    NDIS_HANDLE miniportContext = nullptr;
    std::set<UCHAR> attributeKinds;    // attribute header types set during this initialize
    std::optional<NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES> registration;
    std::optional<host::GeneralAttributes> general;
    std::optional<host::OffloadAttributes> offload;
    std::optional<NDIS_HD_SPLIT_ATTRIBUTES> hdSplit;
    std::vector<uint64_t> resources;   // CM_PARTIAL_RESOURCE_LIST storage
    std::vector<std::pair<UINT, UINT>> portRanges;  // registered (first, count)
    DmaObject* dma = nullptr;          // scatter-gather DMA registration
    InterruptObject* interrupt = nullptr;
    bool pausePending = false;
    bool resetPending = false;
    // NDIS has begun to halt the adapter (Host::HaltAdapter): it starts nothing more (no reset,
    // OID request, pause, restart or hang check) and waits for what is under way.
    bool halting = false;
    bool oidInHandler = false;   // the handler of the pending (not direct) OID request has not returned
    uint64_t resetsStarted = 0;  // reset handler calls in this life
    // Every NdisMResetComplete of the adapter, over all its lives; a host wait for the reset it
    // issued is answered by the completion of the number it took at the call (resetAnswers).
    uint64_t resetsCompleted = 0;
    std::map<uint64_t, std::optional<host::ResetCompletion>> resetAnswers;
    // NDIS's own hang check (DeviceKnobs::NdisHangCheck): the adapter life its timer belongs to
    // (a new initialize starts another), whether the pending reset is the one it started, and
    // when it reset the adapter.
    uint64_t hangCheckLife = 0;
    bool hangCheckReset = false;
    std::vector<uint64_t> hangCheckResets;
    bool pauseCompleted = false;
    bool idlePending = false;
    bool idleConfirmed = false;
    PNDIS_OID_REQUEST oidInFlight = nullptr;  // request the driver answered PENDING
    bool oidDirect = false;
    std::vector<host::OidCompletion> oidCompletions;
    std::vector<host::ResetCompletion> resetCompletions;
};

// Shared memory and other memory the controller may reach by DMA.
struct DmaBlock {
    uint8_t* raw = nullptr;  // host allocation
    uint8_t* va = nullptr;
    uint64_t pa = 0;
    size_t length = 0;
    bool cached = true;
    int adapter = -1;
    bool alive = true;
};

// Host memory the controller may reach, by bus address: live shared memory and live
// scatter-gather elements.
struct DmaWindow {
    uint64_t end = 0;
    uint8_t* host = nullptr;
    int adapter = -1;
};

// A scatter-gather list the platform built for a NET_BUFFER, with the DMA ranges it
// exposes to the controller until freed.
struct DmaRange {
    uint64_t pa = 0;
    uint8_t* host = nullptr;
    size_t length = 0;
};

struct SgRecord {
    DmaObject* dma = nullptr;
    PNET_BUFFER nb = nullptr;
    PSCATTER_GATHER_LIST list = nullptr;
    std::vector<uint64_t> own;  // storage when the caller's buffer was too small
    std::vector<DmaRange> ranges;
    bool delivered = false;
};

// NET_BUFFER_LISTs and NET_BUFFERs from the driver's pools.
struct PoolItem {
    Object* pool = nullptr;
    std::unique_ptr<NET_BUFFER_LIST> nbl;
    std::unique_ptr<NET_BUFFER> nb;  // for a list: the NET_BUFFER allocated with it
};

// A send list the host built, with the bytes and fields the driver must leave alone.
struct BuiltList {
    std::unique_ptr<NET_BUFFER_LIST> nbl;
    std::vector<std::unique_ptr<NET_BUFFER>> nbs;
    std::vector<std::unique_ptr<MDL>> mdls;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
    uint64_t id = 0;
    int adapter = -1;
    bool sent = false;
    bool inCall = false;            // its send call has not returned yet
    uint64_t returnedAt = 0;        // SendCallsReturned() counted its call's return
    std::vector<uint8_t> snapshot;  // protocol-owned state at send time
};

struct HostMdl {
    uint8_t* backing = nullptr;
    bool failMapping = false;
};

struct HeldReceive {
    PNET_BUFFER_LIST nbl = nullptr;
    size_t frame = 0;
};

// ---- the register window and physical mappings -----------------------------------------------
struct Mapping {
    uint8_t* va = nullptr;
    size_t length = 0;
    uint64_t pa = 0;
    bool alive = true;
    bool window = false;     // NdisMMapIoSpace of a device window (token region)
    bool token = false;      // register calls only
    int adapter = -1;
    std::vector<uint8_t>* memory = nullptr;  // plain simulated memory backing
    size_t memoryOffset = 0;
};

// ---- scheduler --------------------------------------------------------------------------------
struct TimerObject;
struct WorkItemObject;

// ---- fault rules ------------------------------------------------------------------------------
struct FaultState {
    host::FaultRule rule;
    uint32_t seen = 0;
};

// ---- the world --------------------------------------------------------------------------------
// Moved wholesale on Reset(); the lock lives outside (WorldMutex()).
struct WorldState {
    host::HostConfig config;
    host::Knobs knobs;
    uint64_t clock = 0;
    std::vector<Processor> cpus;

    // objects and handles
    std::vector<std::unique_ptr<Object>> objects;
    std::unordered_map<const void*, Object*> handles;

    // driver
    host::DriverImage image;
    void* dlHandle = nullptr;
    PDRIVER_INITIALIZE entry = nullptr;
    std::unique_ptr<DRIVER_OBJECT> driverObject;
    std::u16string registryPath;
    Object* driverHandle = nullptr;
    bool inSetOptions = false;
    bool deregistered = false;
    host::RecordedCharacteristics characteristics;
    std::optional<NDIS_MINIPORT_PNP_CHARACTERISTICS> pnp;
    std::optional<NDIS_MINIPORT_SS_CHARACTERISTICS> ss;
    int traceProviders = 0;  // init minus cleanup

    // adapters
    std::vector<Adapter*> adapters;
    sim::Trace* accessTrace = nullptr;

    // pool
    std::unordered_map<const void*, PoolBlock> pool;
    std::unordered_map<const void*, uint64_t> freedPool;  // recently freed user pointers
    std::map<uintptr_t, FreedBlock> freedBlocks;         // by user address (the quarantine)
    std::deque<uintptr_t> freedOrder;                    // oldest first
    size_t freedBytes = 0;
    // A spin lock in freed pool taken with NdisAcquireSpinLock (lock, processor): the IRQL before.
    std::map<std::pair<const void*, unsigned>, KIRQL> freedLockIrqls;
    uint64_t poolSerial = 0;

    // shared memory
    std::vector<std::unique_ptr<DmaBlock>> dmaBlocks;
    uint64_t nextPaLow = 0x10000000;
    uint64_t nextPaHigh = 0x100000000ull;

    // scatter-gather lists
    std::unordered_map<const void*, std::unique_ptr<SgRecord>> sgLists;
    uint64_t nextSgPaLow = 0x40000000;
    uint64_t nextSgPaHigh = 0x200000000ull;
    bool sgPaWrapped = false;  // low element addresses are being reused
    std::map<uint64_t, DmaWindow> dmaWindows;  // by first bus address

    // data path
    std::unordered_map<const void*, PoolItem> poolItems;
    std::unordered_map<const void*, std::unique_ptr<BuiltList>> builtLists;
    std::set<const void*> completedLists;  // addresses of lists completed and freed
    std::unordered_map<const void*, HostMdl> hostMdls;
    uint64_t nextSendId = 0;
    // The send completions not forgotten yet (Host::ForgetFinishedTraffic); the first is number
    // forgottenSendCompletions of all so far (SendCompletionsSoFar counts them all).
    std::vector<host::SendCompletion> sendCompletions;
    uint64_t forgottenSendCompletions = 0;
    // For each send call still inside the driver, the number of completions there were at its
    // start: it checks those made since when it returns.
    std::multiset<uint64_t> sendCallsFrom;
    std::vector<host::ReceivedFrame> received;
    std::map<int, std::deque<HeldReceive>> held;
    std::vector<std::string> warnings;

    // lookaside entries and MDLs the driver holds
    std::unordered_map<const void*, Object*> lookasideEntries;  // entry → its list
    std::unordered_map<const void*, int> mdls;                  // MDL → owner
    std::set<const void*> freedMdls;

    // mappings (the token region itself lives for the process)
    std::vector<std::unique_ptr<Mapping>> mappings;

    // registry
    std::unique_ptr<host::RegistryKey> registry;

    // scheduler
    std::vector<TimerObject*> timers;           // every timer object ever allocated
    std::deque<WorkItemObject*> workQueue;
    bool workItemsHeld = false;  // the system's worker threads are busy (Host::HoldWorkItems)
    uint64_t timerSerial = 0;
    uint64_t dpcSerial = 0;  // DPCs queued so far, on any processor
    std::vector<ULONG> stalls;
    std::multimap<uint64_t, std::function<void()>> worldActions;
    // Host work that calls into the driver from a thread of its own on a real system (a halt):
    // run at the next scheduling point of a thread that is not inside a driver routine.
    std::deque<std::function<void()>> topLevelActions;

    // recorders
    uint8_t traceLevel = 0;
    uint32_t traceFlags = 0;
    std::vector<host::TraceEvent> traces;
    host::TraceHook traceHook;
    std::vector<host::ErrorLogEntry> errorLog;
    std::vector<host::RegistryWrite> registryWrites;
    // Values the driver looked up (found or not): the key and the name in lower case.
    std::set<std::pair<const host::RegistryKey*, std::string>> registryLookups;
    std::vector<host::StatusIndication> indications;
    std::map<std::string, uint32_t, std::less<>> callCounts;
    host::DeferredRun longestDeferred;  // the longest deferred call so far, in virtual time

    // verifier
    std::vector<host::VerifierFailure> failures;
    host::FailureHook hook;
    host::CallHook callHook;  // Host::SetCallHook
    host::CallHook callReturnHook;  // Host::SetCallReturnHook
    std::shared_ptr<const host::RoutineEndHook> routineEndHook;  // Host::SetRoutineEndHook
    host::RwLockObserver rwObserver;
    std::vector<host::LockRank> ranks;
    std::unordered_map<size_t, size_t> rankAt;          // context offset → index in ranks
    std::set<std::pair<size_t, size_t>> allowedNesting;  // (outer, inner) context offsets
    std::map<uint64_t, std::set<uint64_t>> lockEdges;  // class → classes taken while it was held
    uint64_t lockAcquisitions = 0;                      // ordinal source for HeldLock::acquisition
    std::set<std::pair<uint64_t, uint64_t>> reportedEdges;

    // fault injection
    std::vector<FaultState> faults;

    // system objects
    RefObject* powerStateCallback = nullptr;
    bool auxKlibInitialized = false;
    std::map<std::pair<ULONG, ULONG>, std::vector<uint8_t>> firmwareTables;
    std::vector<std::pair<uint64_t, std::unique_ptr<std::vector<uint8_t>>>> physicalMemory;
    uint64_t ecamBase = 0;
    unsigned ecamBuses = 0;
    std::map<uint64_t, RefObject*> userHandles;  // the tool's handle table
    uint64_t nextUserHandle = 0x100;

    // The thread that runs a crashing system's shutdown handler now (none: no such handler
    // runs). A real crashing system stops every other processor and runs nothing but that
    // handler: until it returns, no other driver routine begins (CrashShutdownRuns), and one
    // already under way on another thread stops at its next call of the platform
    // (StopBesideCrash).
    std::thread::id crashShutdownThread;
    // Threads that run the driver's own instructions now (threaded mode): inside a driver
    // routine and not inside a call of the platform. A crashing handler begins once no other is.
    unsigned driverCodeRunning = 0;

    uint64_t completionSequence = 0;  // OID and reset completions so far
    int hostDepth = 0;  // host calls in progress (RunAt nesting)
    uint64_t routineSerial = 0;  // driver routines entered so far
};

WorldState& World();
std::recursive_mutex& WorldMutex();

// The processor the calling thread is: one thread plays every processor in turn in the
// deterministic mode; in the threaded mode each thread is one processor for its whole life.
extern __thread unsigned g_currentCpu __attribute__((tls_model("initial-exec")));
inline unsigned& CurrentCpu() { return g_currentCpu; }
extern __thread const char* g_currentCall __attribute__((tls_model("initial-exec")));
inline const char*& CurrentCall() { return g_currentCall; }

// Threaded mode (opt-in): every exported call still takes the world lock, but driver routines
// run without it, so several threads run the driver at once.
extern bool g_threaded;
// The calling thread runs a processor of its own (Host::BindThread), not host work alone.
extern __thread bool g_boundThread __attribute__((tls_model("initial-exec")));
// Threaded mode, world lock held: a bound thread's processor has run up to the clock now.
inline void NoteProcessorRan()
{
    if (g_threaded && g_boundThread && CurrentCpu() < World().cpus.size()) {
        Processor& p = World().cpus[CurrentCpu()];
        p.seenClock = World().clock;
        p.lagCpuNs = -1;
    }
}
// Threaded mode, world lock held: returns once the clock may move `step` us on, that is when no
// processor but `self` (the caller's, or -1 for host work) inside a driver routine at
// DISPATCH_LEVEL or above lags behind it by more than a real processor can. The lock is given
// up while it waits, so the clock may have moved.
void PaceClock(uint64_t step, int self);
// Gives the world lock up wholly (threaded mode), lets other threads run, and takes it back at
// the depth it was held.
void YieldWorld();
// A host wait in the threaded mode: the world lock given up for a moment of real time; the
// timer thread, not the waiter, moves the clock on.
void WaitWorld();
// Real time, for the threaded mode's bounds (ns of the steady clock).
int64_t SteadyNs();
// The real time a threaded host wait may last (Knobs::ThreadedWaitBoundMs), counted from its
// start: a clock that stands still (the timer thread stopped) or a processor that never lets go
// ends the wait with a failure that names what it waited for, never a hang.
class RealTimeBound {
public:
    RealTimeBound();
    bool Expired() const;
    std::string Text() const;  // "N s of real time"

private:
    int64_t deadlineNs_;
    uint32_t boundMs_;
};
class WorldUnlocked {
public:
    WorldUnlocked();
    ~WorldUnlocked();
    WorldUnlocked(const WorldUnlocked&) = delete;
    WorldUnlocked& operator=(const WorldUnlocked&) = delete;

private:
    unsigned depth_;
};

// ---- entry of every exported call ---------------------------------------------------------------
enum class IrqlRule {
    Passive,       // P only
    LeDispatch,    // ≤ D
    Dispatch,      // D exactly
    Any,           // any level, also from a service routine
    BusData,       // ≤ D, or from an interrupt-synchronised callback (counted)
    Hardware,      // any; register, port access (crash shutdown exempt)
};

class Entry {
public:
    Entry(const char* call, IrqlRule rule);
    ~Entry();

private:
    std::unique_lock<std::recursive_mutex> lock_;
    const char* previous_;
};

#define ENTER(name, rule) ::qxe::platform::Entry qxeEntry_((name), ::qxe::platform::IrqlRule::rule)

// ---- verifier and helpers ---------------------------------------------------------------------
void Fail(std::string_view check, std::string message);
// A failure as Fail would report it here and now (call, routine, processor, IRQL, locks, time),
// to be reported later with Report.
host::VerifierFailure MakeFailure(std::string_view check, std::string message);
void Report(host::VerifierFailure failure);
Processor& Cpu();
// A function NDIS put to D1-D3 that the driver returned to D0 through its power-state register
// from its halt or shutdown handler: TRUE while that handler is the innermost driver routine of
// this processor (an interrupt-synchronised callback of it aside), which may then reach it.
bool StopPathReaches(const Adapter& adapter);
// That function back in D0 with its recovery time over: it answers whatever routine reaches it
// (the halt's interrupt routine or deferred call too), and its controller may signal and DMA.
bool WokenByStopPath(const Adapter& adapter);
// After a configuration write of the driver (Bytes at Offset): when it wrote the function's
// power state (before: the state it was in), what that means for the low-power window.
void NoteDriverPowerWrite(Adapter& adapter, uint32_t offset, uint32_t bytes, uint8_t before);
unsigned CpuIndex();
uint64_t Now();

template <class T>
T* Track(std::unique_ptr<T> object)
{
    T* raw = object.get();
    WorldState& w = World();
    w.handles[raw] = raw;
    w.objects.push_back(std::move(object));
    return raw;
}

// Looks a handle up; reports a foreign, stale or mismatched handle and answers null.
Object* LookupObject(const void* handle, Kind kind, bool allowDead = false);
template <class T>
T* Lookup(const void* handle, Kind kind)
{
    return static_cast<T*>(LookupObject(handle, kind));
}
// Adapter handle (or, where allowed, the driver handle: returns null adapter then).
Adapter* LookupAdapter(const void* handle);
// An NDIS handle that may be either the driver or an adapter; false when neither.
bool ValidNdisHandle(const void* handle, int* owner);

// A record header of the type and revision given, at least size bytes long.
inline bool HeaderOk(const NDIS_OBJECT_HEADER& h, UCHAR type, UCHAR revision, size_t size)
{
    return h.Type == type && h.Revision == revision && h.Size >= size;
}

// Fault injection: true when this call must fail; *status gets the rule's status (or 0).
bool ShouldFail(FaultPoint point, int32_t* status = nullptr, uint32_t tag = 0, uint64_t size = 0,
                uint32_t kind = 0);
void CountCall(const char* name);

// Locks.
void CheckNoLockHeld(const char* what);
// False when the lock cannot be taken (already held: a deadlock on a real system).
bool PushLock(const void* lock, LockForm form);
enum class Popped { NotHeld, Top, NotTop };
Popped PopLock(const void* lock, LockForm form, bool mustBeTop);
std::vector<std::string> HeldLockNames();
std::string LockName(const void* lock);
std::string LockClassName(uint64_t cls);
// The verifier's lock table (replaces the one in force).
void SetLockTable(std::vector<host::LockRank> table, const std::vector<std::pair<size_t, size_t>>& allowed);
// A driver image's lock-order record as the table; false (nothing changed) when malformed.
bool ApplyLockOrder(const QXE_LOCK_ORDER& order);

// IRQL changes made by the platform; lowering below D runs the processor's DPCs.
void RaiseTo(KIRQL irql);
void LowerTo(KIRQL irql);

// Calls a driver routine as the host does: records the routine's name, and afterwards checks
// that no lock is held and the IRQL is what it was.
// platformCode: fn is the platform's own (a DPC it queued), which calls the driver through
// InvokeDriver itself; the threaded mode keeps the world lock for it.
void InvokeDriver(const char* routine, const std::function<void()>& fn, bool platformCode = false);

// Scheduler.
// A crashing system's shutdown handler runs: the scheduling points run nothing (no DPC, work
// item, timer, interrupt or host action), and a driver routine another thread would begin waits
// until the handler returned (AwaitCrashShutdown, from InvokeDriver).
bool CrashShutdownRuns();
void AwaitCrashShutdown(const char* routine);
// The crashing handler's thread, before the handler runs: waits until every other thread that
// runs driver code has stopped at a call of the platform (threaded mode).
void StopOtherProcessorsForCrash();
// A thread running driver code, at a call of the platform: stops there while another thread's
// crashing handler runs.
void StopBesideCrash();
void RunDpcs(unsigned cpu);
// One DPC on its processor at DISPATCH_LEVEL; the caller's processor is current again after.
void RunDpcOn(unsigned cpu, const Dpc& dpc);
void RunReady();  // DPCs, work items, due timers; until none is ready
// Whether this thread is inside a driver routine (single-threaded: on any processor, they share
// the one stack).
bool InsideDriverRoutine();
// Runs the action now, or, inside a driver routine, once this thread is out of the driver
// (as NDIS's own thread would meet the routine running beside it).
void RunOutsideDriver(std::function<void()> action);
bool FireDueTimers();  // due timers queue their DPCs (processor 0); true when one did
uint64_t NextEventTime();  // UINT64_MAX when nothing is scheduled
void SetClock(uint64_t us);
void AdvanceDevices();
void QueueDpc(unsigned cpu, Dpc dpc);

// DMA windows (dma.cpp): what the controller reaches, and the device's side of it.
void MapDma(uint64_t pa, uint8_t* host, size_t length, int adapter);
void UnmapDma(uint64_t pa);
// Host bytes behind [pa, pa + length) inside one live window of the adapter (-1: any), or null.
uint8_t* FindDma(uint64_t pa, size_t length, int adapter);
std::unique_ptr<sim::DmaMemory> MakeDmaMemory(int adapter);

// Devices (host.cpp): plugs the space models into a device that still has the core's plain
// spaces (unless switched off).
void PlugSpaceModels(Adapter* adapter);

// Interrupts (interrupt.cpp). The device's sink notes; the service routines run where a
// processor takes them: at each call the driver makes below the device's level (Entry), a
// processor spinning for a lock, the host getting control back (RunReady); their DPCs once
// the processor is below dispatch with no lock (a stall at passive level, IRQL dropping).
void NoteInterrupt(int adapter, unsigned message);
// True when the current processor may take interrupts now (passive, no lock, no service
// routine or synchronised callback running).
bool AtDeliveryPoint();
// Interrupts taken now by the processors that can (threaded mode: the calling thread's own);
// true when a service routine ran. runDpcs: the DPCs they queue run at once on a processor
// below DISPATCH_LEVEL without a lock (else when its IRQL next drops).
bool DeliverInterrupts(bool runDpcs = true);
// The calling processor takes what came meanwhile: at each call the driver makes.
void TakeInterrupts();
void ConnectLineIfAsserted(Adapter* adapter);
// Interrupts a device signalled that no service routine has taken yet (held ones aside).
bool InterruptsWaiting();

// Data path bookkeeping (nbl.cpp).
// Every send completion so far, forgotten ones included: an absolute place in the record.
uint64_t SendCompletionsSoFar();
// The completions from absolute place `from` on that are still recorded.
std::pair<std::vector<host::SendCompletion>::const_iterator, std::vector<host::SendCompletion>::const_iterator>
SendCompletionsFrom(uint64_t from);
size_t SendsOutstandingOf(int adapter);
// Ids of the lists the driver holds; the number it holds outside send calls still running.
std::set<uint64_t> SendIdsOutstandingOf(int adapter);
// The lists the driver holds outside send calls still running; returnedBy: only those whose
// call returned by that count of SendCallsReturned() (a driver routine ran beside the others in
// a threaded run, and the host judges what it left only once it has the world again).
size_t SendsKeptOf(int adapter, uint64_t returnedBy = UINT64_MAX);
// Send calls returned from the driver so far; read without the world lock.
uint64_t SendCallsReturned();
uint8_t* MdlBytes(const MDL* mdl);  // the bytes an MDL describes, mapped or not (null: unknown)
size_t ReceivesHeldOf(int adapter);

// Pool (shared with the platform's own buffers handed to the driver).
void* PoolAllocate(size_t size, uint32_t tag, int owner, bool ndis, bool systemOwned);
// Bytes from p to the end of the pool block holding it; 0 when p is in no block.
size_t PoolBlockRest(const void* p);
// Binds an adapter context: its locks get classes by offset (and ranks from the table).
void BindContext(Adapter* adapter, const void* context, size_t size);
bool PoolFree(void* p, const char* call, const uint32_t* tag);
// A driver call given memory (a lock, an event) inside a freed pool block: a failure that names
// the block and who freed it; false then, and the call must not touch it.
bool CheckNotFreed(const void* p, const char* what);
// Every freed block still kept whose fill was changed (written after it was freed): a failure
// each, once. Run where no routine of a halted adapter may run any more.
void CheckFreedPool();
// Gives every kept freed block back to the C heap (Reset).
void ReleaseFreedPool();

// Leak report for one adapter (index) or everything (-1); one line per resource.
std::vector<std::string> Leaks(int adapter);

// Registry helpers.
std::string Utf8(const UNICODE_STRING* s);
std::u16string U16(const UNICODE_STRING* s);
bool EqualNoCase(std::string_view a, std::string_view b);
std::string LowerCase(std::string_view text);  // ASCII letters, as EqualNoCase compares them

// State kept outside the world (it outlives a Reset of the world's fields) goes back to
// its start here.
void ResetMappings();
void ResetDevices();
// Tool handles still open on control devices (deregistered ones included).
size_t OpenToolHandles();

}  // namespace qxe::platform

// Platform sources outside the namespace name the host API's types as host::.
namespace host = ::qxe::host;
namespace sim = ::qxe::sim;

// The opaque system objects of the headers, defined here.
struct DRIVER_OBJECT {
    uint32_t Magic = 0x44525642;
};

struct DEVICE_OBJECT {
    uint32_t Magic = 0x44455643;
    qxe::platform::Object* Owner = nullptr;  // control device, or the adapter for DMA calls
    std::vector<uint8_t> Extension;
};
