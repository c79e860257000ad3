// Data-path benchmarks: the driver (the deliverable, loaded as NDIS would load it) on the
// simulated controller, measured per frame in both directions, against a reference ring that
// does only what any driver must do for a frame.
//
//   qxe_datapath_bench [google benchmark options]
//       send → wire → completion and wire → indication → return, 64- and 1518-byte frames,
//       one receive queue and four; frames per second, time per frame and the ratio to the
//       reference ring (descriptor, ownership, doorbell, completion poll; no payload work).
//   qxe_datapath_bench --count send|receive SIZE QUEUES FRAMES
//       runs one scenario with the instruction counter of callgrind switched on around the
//       measured frames only (instructions.sh reads the counts).

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without valgrind's headers the counting mode still runs; there is just nothing to switch.
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "chip_personalities.h"
#include "support/rss_parameters.h"

namespace {

constexpr int kChip = 46;
constexpr int kBatch = 32;  // frames per measured step: one interrupt's worth of work

// ---- the rig: one adapter of the driver, started, link up --------------------------------

struct Rig {
    unsigned Queues = 0;
    bool Ready = false;
};
Rig g_rig;

void Fail(const char* what)
{
    std::fprintf(stderr, "qxe_datapath_bench: %s\n", what);
    std::exit(1);
}

void TearDownRig()
{
    auto& h = qxe::host::Get();
    if (g_rig.Ready) {
        h.ReturnReceived(0);
        h.HaltAdapter(0);
        h.Unload();
    }
    g_rig = Rig();
}

// The adapter on its own host: loaded, started, the protocol's filter and RSS set, link up.
void SetUpRig(unsigned queues)
{
    if (g_rig.Ready && g_rig.Queues == queues) {
        return;
    }
    TearDownRig();
    auto& h = qxe::host::Get();
    h.Reset();
    h.SetFailureHook([](const qxe::host::VerifierFailure& f) {
        std::fprintf(stderr, "verifier: %s\n", f.ToString().c_str());
        std::exit(1);
    });
    std::string error;
    if (!h.LoadDeliverable(QXE_BENCH_DELIVERABLE_PATH, &error)) Fail(error.c_str());
    if (h.CallDriverEntry() != STATUS_SUCCESS) Fail("driver entry failed");
    h.AddDevice(qxe::sim::PersonalityFor(kChip));
    qxe::sim::SeedPersonalitySpaces(h.Device(0), kChip);
    if (queues > 1) {
        h.AdapterKey(0).SetDword("*RSS", 1);
        h.AdapterKey(0).SetDword("*NumRssQueues", queues);
    }
    if (h.InitializeAdapter(0) != NDIS_STATUS_SUCCESS) Fail("start-up failed");
    if (h.RestartAdapter(0) != NDIS_STATUS_SUCCESS) Fail("restart failed");
    if (h.Set(0, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status != NDIS_STATUS_SUCCESS) {
        Fail("packet filter refused");
    }
    if (queues > 1 && h.Set(0, OID_GEN_RECEIVE_SCALE_PARAMETERS, qxe::test::RssParameters(queues)).Status != NDIS_STATUS_SUCCESS) {
        Fail("RSS parameters refused");
    }
    auto& partner = h.Device(0).Partner();
    partner.SetKeepFrames(false);
    partner.LinkUp(1000, true);
    // The watchdog sees the link and starts the data path.
    bool up = false;
    for (int i = 0; i < 100 && !up; i++) {
        h.AdvanceTime(100000);
        for (const auto& s : h.StatusIndications()) {
            NDIS_LINK_STATE state;
            if (s.Code == NDIS_STATUS_LINK_STATE && s.Payload.size() >= sizeof(state)) {
                std::memcpy(&state, s.Payload.data(), sizeof(state));
                up = state.MediaConnectState == MediaConnectStateConnected;
            }
        }
    }
    if (!up) Fail("the link did not come up");
    g_rig.Queues = queues;
    g_rig.Ready = true;
}

// Frame n of a stream to (or from) the adapter: IPv4 with an experimental protocol number, so
// no checksum work is involved, and addresses that spread the stream over the queues.
std::vector<uint8_t> Frame(size_t wireLength, uint32_t n, bool toAdapter)
{
    const size_t length = wireLength - 4;     // the FCS is the controller's
    std::vector<uint8_t> f(length, 0);
    static const uint8_t adapter[6] = {0x00, 0x1D, 0x2F, 0x00, 0x00, 0x00};
    static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    std::memcpy(f.data(), toAdapter ? adapter : peer, 6);
    std::memcpy(f.data() + 6, toAdapter ? peer : adapter, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = static_cast<uint8_t>((length - 14) >> 8);
    f[17] = static_cast<uint8_t>(length - 14);
    f[22] = 64;
    f[23] = 253;
    f[26] = 10;
    f[27] = static_cast<uint8_t>(n);
    f[28] = static_cast<uint8_t>(n >> 8);
    f[29] = 1;
    f[30] = 10;
    f[33] = 2;
    for (size_t i = 34; i < length; i++) f[i] = static_cast<uint8_t>(i + n);
    return f;
}

// The adapter's station address as the driver reports it.
void AddressFrames(std::vector<std::vector<uint8_t>>& frames)
{
    auto r = qxe::host::Get().Query(0, OID_802_3_CURRENT_ADDRESS, 6);
    if (r.Status != NDIS_STATUS_SUCCESS || r.Data.size() < 6) Fail("no station address");
    for (auto& f : frames) std::memcpy(f.data(), r.Data.data(), 6);
}

// ---- one step of each direction -------------------------------------------------------------

std::vector<qxe::host::SendSpec> SendSpecs(size_t wireLength)
{
    std::vector<qxe::host::SendSpec> specs(kBatch);
    for (int i = 0; i < kBatch; i++) {
        specs[i].NetBuffers.push_back({Frame(wireLength, static_cast<uint32_t>(i), false)});
    }
    return specs;
}

// A batch of sends handed to the driver at dispatch level; the doorbell, the controller's
// transmit, the interrupt and the completion all happen before the host is idle again.
// The controller fetches descriptors a moment after the doorbell and writes received frames on
// its own time, so a step moves the clock in 1 µs ticks until the whole batch is through; a
// batch that never gets through stops the bench (it would measure a path that does nothing).
constexpr int kTickLimit = 10000;

void SendStep(PNET_BUFFER_LIST chain)
{
    auto& h = qxe::host::Get();
    const size_t want = h.SendCompletions().size() + kBatch;
    h.Send(0, chain, DISPATCH_LEVEL);
    h.RunToIdle();
    for (int tick = 0; h.SendCompletions().size() < want; tick++) {
        if (tick == kTickLimit) Fail("a send batch was not completed");
        h.AdvanceTime(1);
    }
}

// A batch from the wire: written by the controller, one interrupt, the deferred call
// indicates, the host returns the lists at its next scheduling point.
void ReceiveStep(const std::vector<qxe::sim::WireFrame>& frames)
{
    auto& h = qxe::host::Get();
    auto& partner = h.Device(0).Partner();
    const size_t want = h.Received().size() + frames.size();
    for (const auto& f : frames) partner.Send(f);
    h.RunToIdle();
    for (int tick = 0; h.Received().size() < want; tick++) {
        if (tick == kTickLimit) Fail("a received batch was not indicated");
        h.AdvanceTime(1);
    }
}

std::vector<qxe::sim::WireFrame> WireFrames(size_t wireLength)
{
    std::vector<std::vector<uint8_t>> data;
    for (int i = 0; i < kBatch; i++) data.push_back(Frame(wireLength, static_cast<uint32_t>(i), true));
    AddressFrames(data);
    std::vector<qxe::sim::WireFrame> frames;
    for (auto& d : data) frames.push_back({std::move(d), false});
    return frames;
}

// ---- the reference: the least a driver does per frame on a descriptor ring -----------------

// One 16-byte descriptor as the controller reads it.
struct RefDesc {
    uint32_t CmdStatus;  // ownership (bit 31), ring end (bit 30), first and last segment, length
    uint32_t Vlan;
    uint64_t Buffer;
};
constexpr uint32_t kRefOwn = 0x80000000u;
constexpr uint32_t kRefRingEnd = 0x40000000u;
constexpr uint32_t kRefFirstLast = 0x30000000u;
constexpr unsigned kRefRing = 256;

// Per frame, under a spin lock as a driver's send lock: write the descriptor's address and tag
// words, then its ownership word, then ring the doorbell (a store to a mapped page, as the
// register window is); the controller's side takes ownership back; the completion pass polls
// the ownership bit and frees the slot. The payload is never read or copied: that is the
// controller's DMA, not driver work.
struct Reference {
    RefDesc* Ring = nullptr;
    volatile uint32_t* Doorbell = nullptr;
    std::atomic<bool> Locked{false};
    unsigned Next = 0;       // the driver's next free slot
    unsigned Device = 0;     // the controller's next slot to fetch
    unsigned Complete = 0;   // the driver's next slot to complete

    Reference()
    {
        void* ring = mmap(nullptr, kRefRing * sizeof(RefDesc), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ring == MAP_FAILED || page == MAP_FAILED) Fail("reference: mmap failed");
        Ring = static_cast<RefDesc*>(ring);
        Doorbell = static_cast<volatile uint32_t*>(page);
    }
    ~Reference()
    {
        munmap(Ring, kRefRing * sizeof(RefDesc));
        munmap(const_cast<uint32_t*>(Doorbell), 4096);
    }

    void Lock()
    {
        while (Locked.exchange(true, std::memory_order_acquire)) {
        }
    }
    void Unlock() { Locked.store(false, std::memory_order_release); }

    void Post(const uint8_t* buffer, size_t length)
    {
        Lock();
        RefDesc& d = Ring[Next];
        d.Buffer = reinterpret_cast<uint64_t>(buffer);
        d.Vlan = 0;
        std::atomic_thread_fence(std::memory_order_release);
        const uint32_t end = Next == kRefRing - 1 ? kRefRingEnd : 0;
        reinterpret_cast<volatile uint32_t&>(d.CmdStatus) = kRefOwn | end | kRefFirstLast | static_cast<uint32_t>(length);
        *Doorbell = 0x40;
        Next = (Next + 1) % kRefRing;
        Unlock();
    }

    // The controller: fetch the owned descriptor, hand it back.
    void Fetch()
    {
        volatile uint32_t& status = reinterpret_cast<volatile uint32_t&>(Ring[Device].CmdStatus);
        const uint32_t value = status;
        if ((value & kRefOwn) != 0) {
            status = value & ~kRefOwn;
            Device = (Device + 1) % kRefRing;
        }
    }

    // The completion pass: every slot whose ownership came back. Returns the frames completed.
    unsigned Poll()
    {
        unsigned done = 0;
        Lock();
        while (Complete != Next &&
               (reinterpret_cast<volatile uint32_t&>(Ring[Complete].CmdStatus) & kRefOwn) == 0) {
            std::atomic_thread_fence(std::memory_order_acquire);
            Complete = (Complete + 1) % kRefRing;
            ++done;
        }
        Unlock();
        return done;
    }

    unsigned Frame(const std::vector<uint8_t>& frame)
    {
        Post(frame.data(), frame.size());
        Fetch();
        return Poll();
    }
};

// Seconds per frame of the reference loop for a frame size (measured once).
double ReferenceSecondsPerFrame(size_t wireLength)
{
    static double cached[2] = {0, 0};
    const int index = wireLength > 64 ? 1 : 0;
    if (cached[index] == 0) {
        Reference ref;
        const auto frame = Frame(wireLength, 1, true);
        uint32_t sink = 0;
        constexpr int kFrames = 2000000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; i++) sink += ref.Frame(frame);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(sink);
        cached[index] = std::chrono::duration<double>(elapsed).count() / kFrames;
    }
    return cached[index];
}

// Frames per second (items), time per frame and its ratio to the reference loop, from the
// time spent in the measured steps only.
void ReportPerFrame(benchmark::State& state, size_t wireLength, double measuredSeconds)
{
    const double frames = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    const double perFrame = frames > 0 ? measuredSeconds / frames : 0;
    state.counters["ns_per_frame"] = perFrame * 1e9;
    state.counters["x_reference"] = perFrame / ReferenceSecondsPerFrame(wireLength);
}

// Accumulates the wall time of the measured steps.
struct StepClock {
    double Seconds = 0;
    template <typename FN>
    void Time(FN fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// ---- benchmarks: args are the frame size on the wire and the receive queue count ----------

void BM_Send(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    SetUpRig(static_cast<unsigned>(state.range(1)));
    const auto specs = SendSpecs(size);
    auto& h = qxe::host::Get();
    StepClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        PNET_BUFFER_LIST chain = h.BuildSendChain(specs);   // the protocol's part
        state.ResumeTiming();
        clock.Time([&] { SendStep(chain); });
    }
    ReportPerFrame(state, size, clock.Seconds);
}

void BM_Receive(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    SetUpRig(static_cast<unsigned>(state.range(1)));
    const auto frames = WireFrames(size);
    StepClock clock;
    for (auto _ : state) {
        clock.Time([&] { ReceiveStep(frames); });
    }
    ReportPerFrame(state, size, clock.Seconds);
}

void BM_Reference(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Reference ref;
    const auto frame = Frame(size, 1, true);
    uint32_t sink = 0;
    StepClock clock;
    for (auto _ : state) {
        clock.Time([&] {
            for (int i = 0; i < kBatch; i++) sink += ref.Frame(frame);
        });
    }
    benchmark::DoNotOptimize(sink);
    ReportPerFrame(state, size, clock.Seconds);
}

BENCHMARK(BM_Send)->ArgsProduct({{64, 1518}, {1, 4}})->ArgNames({"bytes", "queues"});
BENCHMARK(BM_Receive)->ArgsProduct({{64, 1518}, {1, 4}})->ArgNames({"bytes", "queues"});
BENCHMARK(BM_Reference)->Arg(64)->Arg(1518)->ArgNames({"bytes"});

// ---- instruction counting under callgrind -----------------------------------------------------

// Allocation calls the driver made so far (pool, lists, MDLs, lookaside entries).
uint64_t Allocations()
{
    auto& h = qxe::host::Get();
    uint64_t n = 0;
    for (const char* call : {"NdisAllocateMemoryWithTagPriority", "ExAllocatePoolWithTag", "NdisAllocateMdl",
                             "NdisAllocateNetBufferAndNetBufferList", "NdisAllocateNetBufferList",
                             "NdisAllocateFromNPagedLookasideList", "NdisMAllocateSharedMemory"}) {
        n += h.CallCount(call);
    }
    return n;
}

int Count(const std::string& direction, size_t size, unsigned queues, long frames)
{
    SetUpRig(queues);
    auto& h = qxe::host::Get();
    const uint64_t allocationsBefore = Allocations();
    const long steps = (frames + kBatch - 1) / kBatch;
    if (direction == "send") {
        const auto specs = SendSpecs(size);
        for (long s = 0; s < steps; s++) {
            PNET_BUFFER_LIST chain = h.BuildSendChain(specs);
            CALLGRIND_START_INSTRUMENTATION;
            SendStep(chain);
            CALLGRIND_STOP_INSTRUMENTATION;
        }
    } else if (direction == "receive") {
        const auto wire = WireFrames(size);
        for (long s = 0; s < steps; s++) {
            CALLGRIND_START_INSTRUMENTATION;
            ReceiveStep(wire);
            CALLGRIND_STOP_INSTRUMENTATION;
        }
    } else if (direction == "reference") {
        Reference ref;
        const auto frame = Frame(size, 1, true);
        uint32_t sink = 0;
        CALLGRIND_START_INSTRUMENTATION;
        for (long i = 0; i < steps * kBatch; i++) sink += ref.Frame(frame);
        CALLGRIND_STOP_INSTRUMENTATION;
        benchmark::DoNotOptimize(sink);
    } else {
        Fail("--count takes send, receive or reference");
    }
    for (const auto& c : h.SendCompletions()) {
        if (c.Status != NDIS_STATUS_SUCCESS) Fail("a send list completed with a failure");
    }
    std::printf("frames=%ld\nallocations=%llu\n", steps * kBatch,
                static_cast<unsigned long long>(Allocations() - allocationsBefore));
    TearDownRig();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) {
        if (argc != 6) Fail("usage: --count send|receive|reference SIZE QUEUES FRAMES");
        return Count(argv[2], std::strtoul(argv[3], nullptr, 0), static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)),
                     std::strtol(argv[5], nullptr, 0));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDownRig();
    return 0;
}
