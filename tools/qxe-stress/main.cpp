// qxe-stress: the driver on several processors at once. The platform's threaded mode runs one
// real thread per processor, each sending lists, returning received ones and taking its own
// interrupts and DPCs; a timer thread moves the clock (the watchdog and the controller); a
// control thread, a processor of its own, issues OID requests and, at random, pause and
// restart, reset, D3 and back, link flaps, and at the end a surprise removal and the halt; a
// tool thread, one more processor, sends the adapter's control device its queries (the link
// speed among them, which parks while link detection runs) until the halt removes the device.
//   qxe-stress [--deliverable-dir DIR] [--deliverable NAME] [--chip N] [--threads N]
//              [--seed S] [--seconds T]
// Prints the seed, the counts of lists sent, completed, indicated and returned and of the tool's
// requests, and exits 1 on any mismatch, verifier failure or leak (a thread sanitizer build fails
// on its own reports).
#include <qxe_host.h>
#include <qxe_sim.h>
#include <phy_link.h>

#include "../../sim/personalities/chip_personalities.h"
#include "../qxe-sim/frames.h"
#include "phy_patch_model.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxe::host::AdapterState;
using qxe::host::Host;

struct Options {
    std::string DeliverableDir = QXE_DEFAULT_DELIVERABLE_DIR;
    std::string Deliverable = "qxe640x64";
    int Chip = 46;
    unsigned Threads = 4;
    uint32_t Seed = 1;
    double Seconds = 10;
};

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: qxe-stress [--deliverable-dir DIR] [--deliverable NAME] [--chip N] [--threads N]\n"
                 "                  [--seed S] [--seconds T]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        char* end = nullptr;
        const unsigned long n = std::strtoul(value, &end, 0);
        const bool number = end != value && *end == '\0';
        if (arg == "--deliverable-dir") o.DeliverableDir = value;
        else if (arg == "--deliverable") o.Deliverable = value;
        else if (arg == "--chip" && number && n < 64) o.Chip = static_cast<int>(n);
        else if (arg == "--threads" && number && n >= 1 && n <= 16) o.Threads = static_cast<unsigned>(n);
        else if (arg == "--seed" && number) o.Seed = static_cast<uint32_t>(n);
        else if (arg == "--seconds") o.Seconds = std::atof(value);
        else Usage();
    }
    if (o.Seconds <= 0 || o.Seconds > 3600) Usage();
    return o;
}

std::vector<uint8_t> Frame(const uint8_t* destination, size_t length, uint32_t n)
{
    return qxe::tools::ExperimentalFrame(destination, length, n);
}

qxe::host::SendSpec Spec(std::vector<uint8_t> frame)
{
    qxe::host::SendSpec spec;
    qxe::host::NetBufferSpec nb;
    nb.Data = std::move(frame);
    spec.NetBuffers.push_back(std::move(nb));
    return spec;
}

// What NDIS guarantees the miniport: no send call runs while it pauses, resets, changes power
// or halts it. Senders hold the gate shared (trying only: a sender that waited would leave its
// processor's DPCs, which the pause needs, unserved); the control thread holds it alone.
std::shared_mutex g_gate;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_removed{false};
std::atomic<uint64_t> g_sent{0};
std::atomic<unsigned> g_failures{0};
std::atomic<uint64_t> g_toolRequests{0};
std::atomic<uint64_t> g_toolAnswered{0};

constexpr const char* kInstance = "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}";

bool Running(Host& host)
{
    bool running = false;
    host.Locked([&] { running = host.StateOf(0) == AdapterState::Running; });
    return running;
}

void Processor(Host& host, unsigned cpu, uint32_t seed)
{
    host.BindThread(cpu);
    std::mt19937 rng(seed);
    static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t n = cpu << 24;
    while (!g_stop.load()) {
        const unsigned what = rng() % 4;
        if (what <= 1 && g_gate.try_lock_shared()) {
            if (!g_removed.load() && Running(host)) {
                std::vector<qxe::host::SendSpec> chain;
                const unsigned count = 1 + rng() % 8;
                for (unsigned i = 0; i < count; ++i) chain.push_back(Spec(Frame(peer, 60 + rng() % 200, n++)));
                PNET_BUFFER_LIST lists = host.BuildSendChain(chain);
                host.Send(0, lists, rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL, 0, cpu);
                g_sent += count;
            }
            g_gate.unlock_shared();
        } else if (what == 2) {
            // The link partner's traffic to the adapter (the model is the platform's: under its lock).
            const unsigned count = 1 + rng() % 4;
            host.Locked([&] {
                auto& partner = host.Device(0).Partner();
                for (unsigned i = 0; i < count; ++i) partner.Send(qxe::sim::WireFrame{Frame(broadcast, 64, n++), false});
            });
        }
        host.Idle();
    }
}

// The maker's tool on its own processor: query I/O controls (network device type, buffered)
// through the control device, one at a time, until the device is gone.
void Tool(Host& host, unsigned cpu, uint32_t seed)
{
    host.BindThread(cpu);
    std::mt19937 rng(seed);
    uint64_t handle = 0;
    if (host.OpenDevice(std::string("\\DosDevices\\QuenlarCard") + kInstance, Host::Caller::Administrator,
                        &handle) != STATUS_SUCCESS) {
        return;  // the NDIS 6.0 builds have no control device
    }
    static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_MEDIA_CONNECT_STATUS};
    constexpr ULONG kQueryOid = 0x0012C818;
    while (!g_stop.load()) {
        std::vector<uint8_t> buffer(16, 0);
        const NDIS_OID oid = queries[rng() % 3];
        std::memcpy(buffer.data(), &oid, 4);
        const auto r = host.DeviceIoControl(handle, kQueryOid, buffer, 16);
        bool gone = false;
        host.Locked([&] { gone = host.ControlDevices().empty(); });
        if (gone) {
            break;  // the halt removed the device
        }
        ++g_toolRequests;
        g_toolAnswered += r.Status == STATUS_SUCCESS;
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
    }
    // The handle outlives the device, as on a real system: its requests, cleanup and close still
    // reach the driver after the halt, which must answer them without the freed adapter.
    std::vector<uint8_t> buffer(16, 0);
    std::memcpy(buffer.data(), &queries[0], 4);
    if (host.DeviceIoControl(handle, kQueryOid, buffer, 16).Status == STATUS_SUCCESS) {
        ++g_failures;
        std::printf("tool: a query after the halt was answered\n");
    }
    host.CloseDevice(handle);
}

void Timer(Host& host)
{
    while (!g_stop.load()) {
        host.Tick(200);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

const char* StatusText(NDIS_STATUS status)
{
    switch (status) {
    case NDIS_STATUS_SUCCESS: return "success";
    case NDIS_STATUS_PENDING: return "pending";
    default: return "failure";
    }
}

void Control(Host& host, unsigned cpu, uint32_t seed, double seconds)
{
    host.BindThread(cpu);
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // The removal comes at a random moment of the last quarter.
    const double removal = seconds * (0.75 + 0.2 * (rng() % 1000) / 1000.0);
    unsigned events = 0;
    while (elapsed() < removal) {
        ++events;
        const KIRQL irql = rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL;
        switch (rng() % 8) {
        case 0: {
            std::unique_lock<std::shared_mutex> gate(g_gate);
            const NDIS_STATUS paused = host.PauseAdapter(0, irql);
            const NDIS_STATUS restarted = host.RestartAdapter(0, irql);
            std::printf("event %u: pause %s, restart %s\n", events, StatusText(paused), StatusText(restarted));
            break;
        }
        case 1: {
            std::unique_lock<std::shared_mutex> gate(g_gate);
            const auto r = host.ResetAdapter(0, irql);
            std::printf("event %u: reset %s%s\n", events, r.Pended ? "pending " : "", StatusText(r.Status));
            break;
        }
        case 2: {
            // To D3 and back as NDIS does it (the host pauses first where the build wants that).
            // A build that keeps running through a suspend gets sends while the device sleeps,
            // and must refuse them.
            NDIS_STATUS d3;
            {
                std::unique_lock<std::shared_mutex> gate(g_gate);
                d3 = host.Set(0, OID_PNP_SET_POWER, {4, 0, 0, 0}).Status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
            std::unique_lock<std::shared_mutex> gate(g_gate);
            const auto d0 = host.Set(0, OID_PNP_SET_POWER, {1, 0, 0, 0});
            std::printf("event %u: D3 %s, D0 %s\n", events, StatusText(d3), StatusText(d0.Status));
            break;
        }
        case 3: {
            const uint64_t downUs = 1000ull * (50 + rng() % 3000);
            host.Locked([&] { host.Device(0).Partner().UnplugFor(downUs); });
            std::printf("event %u: link down for %llu ms\n", events, static_cast<unsigned long long>(downUs / 1000));
            break;
        }
        case 4: {
            static const NDIS_OID sets[] = {OID_GEN_CURRENT_PACKET_FILTER};
            static const std::vector<uint8_t> filters[] = {{0x0B, 0, 0, 0}, {0x0F, 0, 0, 0}, {0x01, 0, 0, 0}};
            const auto r = host.Set(0, sets[0], filters[rng() % 3]);
            std::printf("event %u: set packet filter %s\n", events, StatusText(r.Status));
            // Back to what the traffic needs.
            host.Set(0, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0});
            break;
        }
        default: {
            static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MEDIA_CONNECT_STATUS, OID_GEN_XMIT_OK,
                                               OID_GEN_RCV_OK, OID_GEN_STATISTICS};
            const NDIS_OID oid = queries[rng() % 5];
            const auto r = host.Query(0, oid, oid == OID_GEN_STATISTICS ? 512 : 8);
            std::printf("event %u: query 0x%08x %s\n", events, static_cast<unsigned>(oid), StatusText(r.Status));
            break;
        }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
    }
    {
        std::unique_lock<std::shared_mutex> gate(g_gate);
        g_removed = true;
        host.SurpriseRemove(0);
        std::printf("event %u: surprise removal\n", ++events);
    }
    // The senders keep trying while NDIS gets round to its pause and halt (at a scheduling point
    // of whichever processor comes first).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (bool halted = false; !halted;) {
        host.Idle();
        host.Locked([&] { halted = host.StateOf(0) == AdapterState::Halted; });
    }
    std::printf("event %u: halt\n", ++events);
    while (elapsed() < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv)
{
    const Options opt = Parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a hang still shows how far it got
    std::printf("qxe-stress: seed %u, %u processor threads, %.1f s, chip %d\n", opt.Seed, opt.Threads, opt.Seconds,
                opt.Chip);
    std::fflush(stdout);

    Host& host = qxe::host::Get();
    qxe::host::HostConfig config;
    config.Processors = opt.Threads + 2;  // the control thread's and the tool's
    host.Reset(config);
    host.SetFailureHook([](const qxe::host::VerifierFailure& f) {
        ++g_failures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });

    qxe::sim::Device& device = host.AddDevice(qxe::sim::PersonalityFor(opt.Chip));
    qxe::sim::SeedPersonalitySpaces(device, opt.Chip);
    if (auto* models = host.SpaceModelsOf(0)) {
        qxe::sim::InstallPhyLink(device, models->Phy);
        models->PhyPatch->AnswerAsChip(opt.Chip);
    }
    device.Partner().SetKeepFrames(false);
    host.AdapterKey(0).SetString("NetCfgInstanceId", kInstance);
    if (opt.Threads > 1) {
        host.AdapterKey(0).SetDword("*RSS", 1);
        host.AdapterKey(0).SetDword("*NumRssQueues", 4);
    }

    const std::string path = opt.DeliverableDir + "/" + opt.Deliverable + ".so";
    std::string error;
    if (!host.LoadDeliverable(path, &error)) {
        std::fprintf(stderr, "qxe-stress: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    if (host.CallDriverEntry() != 0 || host.InitializeAdapter(0) != NDIS_STATUS_SUCCESS ||
        host.RestartAdapter(0) != NDIS_STATUS_SUCCESS ||
        host.Set(0, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status != NDIS_STATUS_SUCCESS) {
        std::fprintf(stderr, "qxe-stress: the adapter did not start\n");
        return 2;
    }
    device.Partner().Plug();
    bool linked = false;
    for (int step = 0; step < 100 && !linked; ++step) {
        const auto r = host.Query(0, OID_GEN_MEDIA_CONNECT_STATUS, 4);
        linked = r.Status == NDIS_STATUS_SUCCESS && r.Data.size() >= 4 && r.Data[0] == 0;
        if (!linked) host.AdvanceTime(100000);
    }
    std::printf("adapter started, link %s\n", linked ? "up" : "down");

    host.SetThreaded(true);
    std::vector<std::thread> threads;
    for (unsigned cpu = 0; cpu < opt.Threads; ++cpu)
        threads.emplace_back(Processor, std::ref(host), cpu, opt.Seed * 7919u + cpu);
    threads.emplace_back(Timer, std::ref(host));
    threads.emplace_back(Tool, std::ref(host), opt.Threads + 1, opt.Seed * 104729u);
    std::thread control(Control, std::ref(host), opt.Threads, opt.Seed, opt.Seconds);
    control.join();
    g_stop = true;
    for (auto& t : threads) t.join();
    host.SetThreaded(false);
    host.RunToIdle();

    // Every list the senders handed over completed exactly once; every list indicated came back.
    std::map<uint64_t, unsigned> completions;
    for (const auto& c : host.SendCompletions())
        if (c.Adapter == 0) ++completions[c.Id];
    uint64_t twice = 0;
    for (const auto& [id, count] : completions) twice += count - 1;
    uint64_t indicated = 0, returned = 0;
    for (const auto& f : host.Received()) {
        if (f.Adapter != 0 || f.Resources) continue;
        ++indicated;
        returned += f.Returned;
    }
    const uint64_t sent = g_sent.load();
    const uint64_t completed = completions.size();

    host.Unload();
    const std::string leaks = host.LeakReport();
    unsigned leakCount = 0;
    for (char ch : leaks) leakCount += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++leakCount;
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());

    const bool ok = sent == completed && twice == 0 && indicated == returned && g_failures == 0 && leakCount == 0;
    std::printf("stress seed=%u threads=%u sent=%llu completed=%llu twice=%llu indicated=%llu returned=%llu "
                "tool=%llu/%llu verifier=%u leaks=%u result=%s\n",
                opt.Seed, opt.Threads, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(completed),
                static_cast<unsigned long long>(twice), static_cast<unsigned long long>(indicated),
                static_cast<unsigned long long>(returned), static_cast<unsigned long long>(g_toolAnswered.load()),
                static_cast<unsigned long long>(g_toolRequests.load()), g_failures.load(), leakCount,
                ok ? "pass" : "fail");
    return ok ? 0 : 1;
}
