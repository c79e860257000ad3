// qxe-stress: the driver on several processors at once, on two adapters of different chips in
// one machine. The platform's threaded mode runs one real thread per processor: each sends lists
// to either adapter, returns received ones and takes its own interrupts and DPCs, and has the
// link partners send; a timer thread moves the clock (the watchdog and the controllers). Each
// adapter has a control thread of its own, a processor of its own, that issues OID requests and
// life events at random while the data path runs: pause and restart, a reset, two resets back to
// back, D3 and back, a sleep with wake armed while the partner sends (and at last its magic
// packet), link flaps, receive-side-scaling parameters, the multicast list, interrupt
// moderation, offload parameters, packet filters (the empty one among them), queries; and at the
// end a surprise removal and the halt. Each adapter also has a tool thread, one more processor,
// that sends its control device queries (the link speed among them, which parks while link
// detection runs) until the halt removes the device, then one more on its open handle; and at
// the removal a second tool opens a handle of its own and races the halt with its queries.
//   qxe-stress [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--second-chip N|none]
//              [--threads N] [--seed S] [--seconds T]
//   qxe-stress --help
// Prints the seed, per adapter the counts of lists sent, completed, indicated and returned and
// of the tools' requests, and exits 1 on any mismatch, verifier failure or leak (a thread
// sanitizer build fails on its own reports).
#include <qxe_host.h>
#include <qxe_sim.h>
#include <phy_link.h>

#include "../../sim/personalities/chip_personalities.h"
#include "../qxe-sim/command_line.h"
#include "../qxe-sim/frames.h"
#include "phy_patch_model.h"
#include "support/rss_parameters.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
    std::string Deliverable = QXE_DEFAULT_DELIVERABLE;  // the newest build of this architecture
    int Chip = 46;
    int SecondChip = 62;  // -1: one adapter
    unsigned Threads = 4;
    uint32_t Seed = 1;
    double Seconds = 10;
};

constexpr const char* kUsage =
    "usage: qxe-stress [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--second-chip N|none]\n"
    "                  [--threads N] [--seed S] [--seconds T]\n"
    "       qxe-stress --help\n";

constexpr qxe::tools::OptionHelp kOptions[] = {
    {"--deliverable", "NAME", "the driver file NAME.so to load (default " QXE_DEFAULT_DELIVERABLE ")"},
    {"--deliverable-dir", "DIR", "where the driver files are (default: this build's, " QXE_DEFAULT_DELIVERABLE_DIR ")"},
    {"--chip", "N", "the first adapter's chip version, 0 to 62 (default 46)"},
    {"--second-chip", "N|none", "the second adapter's chip version, 0 to 62, or none for one adapter (default 62)"},
    {"--threads", "N", "processor threads that send and receive, 1 to 16 (default 4)"},
    {"--seed", "S", "the random seed, 0 to 4294967295 (default 1)"},
    {"--seconds", "T", "how long the run lasts, above 0 and at most 3600, such as 30 or 0.5 (default 10)"},
    {"--help", "", "this text"},
};

void PrintHelp(const qxe::tools::CommandLine& line)
{
    std::printf("%s\nRuns the driver on several processors at once, on two adapters (each of its chip) in one\n"
                "machine, while a control thread per adapter issues life events and requests at random and\n"
                "tools query the control device; at the end a surprise removal and the halt of each.\n\n",
                kUsage);
    line.PrintOptions();
    std::printf("\nNumbers are decimal, or hexadecimal after 0x, without leading zeros. Each option comes once,\n"
                "its value after a space.\n\n"
                "The last line: stress seed=S threads=N, per adapter i chip<i>= sent<i>= completed<i>=\n"
                "twice<i>= indicated<i>= returned<i>= tool<i>=A/S, then verifier= leaks= result=.\n"
                "sent and completed count the send lists (one frame each) handed to adapter i and those\n"
                "completed, twice those completed more than once; indicated and returned the received lists\n"
                "and those given back. tool<i>=A/S: of the S control-device queries the two tools sent\n"
                "before the halt, the driver answered A with success; it refuses the others as on a real\n"
                "system (a second query while one is inside the driver, one during the removal, one the\n"
                "adapter cannot answer in its state), so A below S is no fault. pass: sent equals completed,\n"
                "twice is 0, indicated equals returned, no verifier failure, no leak.\n\n"
                "Exit status:\n"
                "  0  every send list completed once, every received list returned, no verifier failure or leak\n"
                "  1  a list lost or completed twice, a received list kept, a verifier failure or a leak\n"
                "  2  the tool could not do what it was asked: a command line it refuses, a deliverable it\n"
                "     cannot load, an adapter that did not start\n\n"
                "README.md at the top of the source tree tells more (section on the proof build).\n");
}

// A number of the command line from min to max, decimal or hexadecimal after 0x.
unsigned long long Number(const qxe::tools::CommandLine& line, const std::string& option, const std::string& text,
                          unsigned long long min, unsigned long long max, const char* what)
{
    unsigned long long v = 0;
    if (!qxe::tools::ParseNumber(text, min, max, true, &v))
        line.Refuse(option + " takes " + what + " from " + std::to_string(min) + " to " + std::to_string(max) +
                    " (decimal, or hexadecimal after 0x; no leading zeros), not \"" + qxe::tools::Excerpt(text) + "\"");
    return v;
}

// A chip version the model has: the personalities 0 to 62.
int Chip(const qxe::tools::CommandLine& line, const std::string& option, const std::string& text)
{
    return static_cast<int>(Number(line, option, text, qxe::sim::kFirstPersonality, qxe::sim::kLastPersonality,
                                   "a chip version the model has,"));
}

// Seconds: digits with an optional fraction ("30", "0.5"), above 0 and at most an hour.
double Seconds(const qxe::tools::CommandLine& line, const std::string& text)
{
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    bool ok = !whole.empty() && whole.size() <= 4 && (whole[0] != '0' || whole.size() == 1) &&
              (dot == std::string::npos || (!fraction.empty() && fraction.size() <= 6));
    for (char c : whole + fraction) ok = ok && c >= '0' && c <= '9';
    const double v = ok ? std::strtod(text.c_str(), nullptr) : 0;
    if (!ok || v <= 0 || v > 3600)
        line.Refuse("--seconds takes a number of seconds above 0 and at most 3600, decimal (such as 30 or 0.5), not \"" +
                    qxe::tools::Excerpt(text) + "\"");
    return v;
}

Options Parse(int argc, char** argv)
{
    Options o;
    qxe::tools::CommandLine line("qxe-stress", kUsage, kOptions, std::size(kOptions), argc, argv);
    for (std::string arg; line.Next(&arg);) {
        if (arg == "--help") {
            PrintHelp(line);
            std::exit(0);
        }
        if (arg == "--deliverable-dir") o.DeliverableDir = line.Value();
        else if (arg == "--deliverable") o.Deliverable = line.Value();
        else if (arg == "--chip") o.Chip = Chip(line, arg, line.Value());
        else if (arg == "--second-chip") {
            const std::string value = line.Value();
            o.SecondChip = value == "none" ? -1 : Chip(line, arg, value);
        } else if (arg == "--threads") o.Threads = static_cast<unsigned>(Number(line, arg, line.Value(), 1, 16, "a thread count"));
        else if (arg == "--seed") o.Seed = static_cast<uint32_t>(Number(line, arg, line.Value(), 0, 0xFFFFFFFF, "a seed"));
        else if (arg == "--seconds") o.Seconds = Seconds(line, line.Value());
    }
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

template <class T>
std::vector<uint8_t> Bytes(const T& value)
{
    std::vector<uint8_t> b(sizeof(value));
    std::memcpy(b.data(), &value, sizeof(value));
    return b;
}

// One adapter of the run: its processors, what it was handed and what NDIS guarantees it.
struct Run {
    int Index = 0;
    int Chip = 0;
    std::string Instance;            // NetCfgInstanceId: names its control device
    unsigned ControlCpu = 0, ToolCpu = 0, RacerCpu = 0;
    uint8_t Station[6] = {};
    uint32_t SavedCommand = 0;       // the function's command register across a sleep
    // What NDIS guarantees the miniport: no send call runs while it pauses, resets, changes
    // power or halts it. Senders hold the gate shared (trying only: a sender that waited would
    // leave its processor's DPCs, which the pause needs, unserved); the control thread holds it
    // alone.
    std::shared_mutex Gate;
    std::atomic<bool> Removed{false};
    std::atomic<uint64_t> Sent{0};
    std::atomic<uint64_t> ToolRequests{0};
    std::atomic<uint64_t> ToolAnswered{0};
};

std::vector<std::unique_ptr<Run>> g_runs;
std::atomic<bool> g_stop{false};
std::atomic<unsigned> g_failures{0};
unsigned g_processors = 0;
bool g_pmParameters = false;  // the build arms wake with the NDIS 6.20 power-management requests

bool Running(Host& host, int adapter)
{
    bool running = false;
    host.Locked([&] { running = host.StateOf(adapter) == AdapterState::Running; });
    return running;
}

// The link partner sends (the model is the platform's: under its lock).
void PartnerSends(Host& host, int adapter, const std::vector<uint8_t>& frame)
{
    host.Locked([&] { host.Device(adapter).Partner().Send(qxe::sim::WireFrame{frame, false}); });
}

void Processor(Host& host, unsigned cpu, uint32_t seed)
{
    host.BindThread(cpu);
    std::mt19937 rng(seed);
    static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t n = cpu << 24;
    while (!g_stop.load()) {
        Run& run = *g_runs[rng() % g_runs.size()];
        const unsigned what = rng() % 4;
        if (what <= 1 && run.Gate.try_lock_shared()) {
            if (!run.Removed.load() && Running(host, run.Index)) {
                std::vector<qxe::host::SendSpec> chain;
                const unsigned count = 1 + rng() % 8;
                for (unsigned i = 0; i < count; ++i) chain.push_back(Spec(Frame(peer, 60 + rng() % 200, n++)));
                PNET_BUFFER_LIST lists = host.BuildSendChain(chain);
                host.Send(run.Index, lists, rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL, 0, cpu);
                run.Sent += count;
            }
            run.Gate.unlock_shared();
        } else if (what == 2) {
            const unsigned count = 1 + rng() % 4;
            for (unsigned i = 0; i < count; ++i) PartnerSends(host, run.Index, Frame(broadcast, 64, n++));
        }
        host.Idle();
    }
}

constexpr ULONG kQueryOid = 0x0012C818;  // the control device's query I/O control

std::string DeviceName(const Run& run) { return "\\DosDevices\\QuenlarCard" + run.Instance; }

// One query through a tool's handle; false once the device is gone (the halt removed it).
bool ToolQuery(Host& host, Run& run, uint64_t handle, NDIS_OID oid)
{
    std::vector<uint8_t> buffer(16, 0);
    std::memcpy(buffer.data(), &oid, 4);
    const auto r = host.DeviceIoControl(handle, kQueryOid, buffer, 16);
    bool gone = false;
    host.Locked([&] {
        gone = true;
        for (const std::string& device : host.ControlDevices()) gone &= device.find(run.Instance) == std::string::npos;
    });
    if (gone) return false;
    ++run.ToolRequests;
    run.ToolAnswered += r.Status == STATUS_SUCCESS;
    return true;
}

// After the halt a handle still open reaches the driver, which must refuse the query without
// the freed adapter; then the handle is closed.
void QueryAfterHalt(Host& host, uint64_t handle, const char* who)
{
    std::vector<uint8_t> buffer(16, 0);
    const NDIS_OID oid = OID_GEN_LINK_SPEED;
    std::memcpy(buffer.data(), &oid, 4);
    if (host.DeviceIoControl(handle, kQueryOid, buffer, 16).Status == STATUS_SUCCESS) {
        ++g_failures;
        std::printf("%s: a query after the halt was answered\n", who);
    }
    host.CloseDevice(handle);
}

// The maker's tool on its own processor: query I/O controls (network device type, buffered)
// through the control device, one at a time, until the device is gone.
void Tool(Host& host, Run& run, uint32_t seed)
{
    host.BindThread(run.ToolCpu);
    std::mt19937 rng(seed);
    uint64_t handle = 0;
    if (host.OpenDevice(DeviceName(run), Host::Caller::Administrator, &handle) != STATUS_SUCCESS) {
        return;  // the NDIS 6.0 builds have no control device
    }
    static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_MEDIA_CONNECT_STATUS};
    while (!g_stop.load() && ToolQuery(host, run, handle, queries[rng() % 3])) {
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 800));
    }
    QueryAfterHalt(host, handle, "tool");
}

// A second tool that opens its own handle as the device goes away and races the halt with its
// queries, without a pause between them.
void Racer(Host& host, Run& run)
{
    host.BindThread(run.RacerCpu);
    uint64_t handle = 0;
    if (host.OpenDevice(DeviceName(run), Host::Caller::Administrator, &handle) != STATUS_SUCCESS) {
        return;  // the device was gone already, or the build has none
    }
    while (ToolQuery(host, run, handle, OID_GEN_MEDIA_CONNECT_STATUS)) {
    }
    QueryAfterHalt(host, handle, "second tool");
}

void Timer(Host& host)
{
    while (!g_stop.load()) {
        host.Tick(200);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

std::string StatusText(NDIS_STATUS status)
{
    switch (status) {
    case NDIS_STATUS_SUCCESS: return "success";
    case NDIS_STATUS_PENDING: return "pending";
    default: {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
        return text;
    }
    }
}

// The set-power request with the PCI bus driver's part, as the OS does it: after a request for
// D3 the function goes to D3hot with PME enabled; before the request for D0 it comes back to D0,
// its PME status cleared and its command register restored.
NDIS_STATUS OsPower(Host& host, Run& run, ULONG state)
{
    qxe::sim::Device& device = host.Device(run.Index);
    if (state == NdisDeviceStateD0) {
        host.Locked([&] {
            const uint32_t pmcsr = device.PmCapOffset() + 4u;
            device.CfgWrite(pmcsr, 2, 0x8000);
            device.CfgWrite(0x04, 2, run.SavedCommand);
        });
    }
    const NDIS_STATUS status = host.Set(run.Index, OID_PNP_SET_POWER, Bytes(state)).Status;
    if (state != NdisDeviceStateD0) {
        host.Locked([&] {
            const uint32_t pmcsr = device.PmCapOffset() + 4u;
            run.SavedCommand = device.CfgRead(0x04, 2);
            device.CfgWrite(pmcsr, 2, 0x0103);
        });
    }
    return status;
}

// Wake on the magic packet armed (or disarmed) through the requests of the build.
NDIS_STATUS ArmMagicPacket(Host& host, int adapter, bool on)
{
    if (g_pmParameters) {
        NDIS_PM_PARAMETERS p = {};
        p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_PARAMETERS_REVISION_2, NDIS_SIZEOF_NDIS_PM_PARAMETERS_REVISION_2};
        p.EnabledWoLPacketPatterns = on ? NDIS_PM_WOL_MAGIC_PACKET_ENABLED : 0;
        return host.Set(adapter, OID_PM_PARAMETERS, Bytes(p)).Status;
    }
    const ULONG enable = on ? NDIS_PNP_WAKE_UP_MAGIC_PACKET : 0;
    return host.Set(adapter, OID_PNP_ENABLE_WAKE_UP, Bytes(enable)).Status;
}

std::vector<uint8_t> MulticastList(std::mt19937& rng)
{
    std::vector<uint8_t> list;
    for (unsigned i = rng() % 5; i > 0; --i) {
        const uint8_t address[6] = {0x01, 0x00, 0x5E, static_cast<uint8_t>(rng() & 0x7F), static_cast<uint8_t>(rng()),
                                    static_cast<uint8_t>(rng())};
        list.insert(list.end(), address, address + 6);
    }
    return list;
}

std::vector<uint8_t> InterruptModeration(bool on)
{
    NDIS_INTERRUPT_MODERATION_PARAMETERS p = {};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_INTERRUPT_MODERATION_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_INTERRUPT_MODERATION_PARAMETERS_REVISION_1)};
    p.InterruptModeration = on ? NdisInterruptModerationEnabled : NdisInterruptModerationDisabled;
    return Bytes(p);
}

std::vector<uint8_t> OffloadParameters(std::mt19937& rng)
{
    NDIS_OFFLOAD_PARAMETERS p = {};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_OFFLOAD_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1)};
    static const UCHAR settings[] = {NDIS_OFFLOAD_PARAMETERS_NO_CHANGE, 1, NDIS_OFFLOAD_PARAMETERS_TX_RX_ENABLED};
    for (UCHAR* field : {&p.IPv4Checksum, &p.TCPIPv4Checksum, &p.UDPIPv4Checksum, &p.TCPIPv6Checksum,
                         &p.UDPIPv6Checksum}) {
        *field = settings[rng() % 3];
    }
    p.LsoV2IPv4 = rng() % 2 ? 1 : 2;  // off or on
    p.LsoV2IPv6 = rng() % 2 ? 1 : 2;
    std::vector<uint8_t> b = Bytes(p);
    b.resize(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1);
    return b;
}

// One life event of the adapter, chosen at random; numbered for the log.
void LifeEvent(Host& host, Run& run, std::mt19937& rng, unsigned event)
{
    const int a = run.Index;
    const KIRQL irql = rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL;
    switch (rng() % 14) {
    case 0: {
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        const NDIS_STATUS paused = host.PauseAdapter(a, irql);
        const NDIS_STATUS restarted = host.RestartAdapter(a, irql);
        std::printf("%d event %u: pause %s, restart %s\n", a, event, StatusText(paused).c_str(),
                    StatusText(restarted).c_str());
        break;
    }
    case 1:
    case 2: {
        // One reset, or two back to back (the second as soon as the first has finished).
        const unsigned resets = rng() % 2 ? 2 : 1;
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        std::string text;
        for (unsigned i = 0; i < resets; ++i) {
            const auto r = host.ResetAdapter(a, irql);
            text += std::string(i ? ", " : "") + (r.Pended ? "pending " : "") + StatusText(r.Status);
        }
        std::printf("%d event %u: reset %s\n", a, event, text.c_str());
        break;
    }
    case 3: {
        // To D3 and back as NDIS does it (the host pauses first where the build wants that).
        // A build that keeps running through a suspend gets sends while the device sleeps,
        // and must refuse them.
        NDIS_STATUS d3;
        {
            std::unique_lock<std::shared_mutex> gate(run.Gate);
            d3 = OsPower(host, run, NdisDeviceStateD3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        const NDIS_STATUS d0 = OsPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: D3 %s, D0 %s\n", a, event, StatusText(d3).c_str(), StatusText(d0).c_str());
        break;
    }
    case 4: {
        // Asleep with wake on the magic packet armed while the partner sends; at last the
        // partner's magic packet, which may wake the machine before the OS brings it back.
        const NDIS_STATUS armed = ArmMagicPacket(host, a, true);
        NDIS_STATUS d3;
        {
            std::unique_lock<std::shared_mutex> gate(run.Gate);
            d3 = OsPower(host, run, NdisDeviceStateD3);
        }
        static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (unsigned i = rng() % 8; i > 0; --i) {
            PartnerSends(host, a, Frame(broadcast, 64 + rng() % 200, rng()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        PartnerSends(host, a, qxe::tools::MagicFrame(run.Station));
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 10));
        bool woken = false;
        host.Locked([&] { woken = (host.Device(a).CfgRead(host.Device(a).PmCapOffset() + 4u, 2) & 0x8000) != 0; });
        NDIS_STATUS d0;
        {
            std::unique_lock<std::shared_mutex> gate(run.Gate);
            d0 = OsPower(host, run, NdisDeviceStateD0);
        }
        const NDIS_STATUS disarmed = ArmMagicPacket(host, a, false);
        std::printf("%d event %u: wake armed %s, D3 %s, %s, D0 %s, disarmed %s\n", a, event,
                    StatusText(armed).c_str(), StatusText(d3).c_str(), woken ? "woken" : "asleep",
                    StatusText(d0).c_str(), StatusText(disarmed).c_str());
        break;
    }
    case 5: {
        const uint64_t downUs = 1000ull * (50 + rng() % 3000);
        host.Locked([&] { host.Device(a).Partner().UnplugFor(downUs); });
        std::printf("%d event %u: link down for %llu ms\n", a, event, static_cast<unsigned long long>(downUs / 1000));
        break;
    }
    case 6: {
        // A filter of the protocol's, the empty one among them; then back to what the traffic needs.
        static const std::vector<uint8_t> filters[] = {{0x0B, 0, 0, 0}, {0x0F, 0, 0, 0}, {0x01, 0, 0, 0}, {0, 0, 0, 0}};
        const auto& filter = filters[rng() % 4];
        const auto r = host.Set(a, OID_GEN_CURRENT_PACKET_FILTER, filter);
        std::printf("%d event %u: set packet filter 0x%02x %s\n", a, event, filter[0], StatusText(r.Status).c_str());
        host.Set(a, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0});
        break;
    }
    case 7: {
        const unsigned processors = 1 + rng() % g_processors;
        const auto r = host.Set(a, OID_GEN_RECEIVE_SCALE_PARAMETERS, qxe::test::RssParameters(processors));
        std::printf("%d event %u: receive scaling over %u processors %s\n", a, event, processors,
                    StatusText(r.Status).c_str());
        break;
    }
    case 8: {
        const std::vector<uint8_t> list = MulticastList(rng);
        const auto r = host.Set(a, OID_802_3_MULTICAST_LIST, list);
        std::printf("%d event %u: multicast list of %zu %s\n", a, event, list.size() / 6, StatusText(r.Status).c_str());
        break;
    }
    case 9: {
        const bool on = rng() % 2;
        const auto r = host.Set(a, OID_GEN_INTERRUPT_MODERATION, InterruptModeration(on));
        std::printf("%d event %u: interrupt moderation %s %s\n", a, event, on ? "on" : "off",
                    StatusText(r.Status).c_str());
        break;
    }
    case 10: {
        const auto r = host.Set(a, OID_TCP_OFFLOAD_PARAMETERS, OffloadParameters(rng));
        std::printf("%d event %u: offload parameters %s\n", a, event, StatusText(r.Status).c_str());
        break;
    }
    default: {
        static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MEDIA_CONNECT_STATUS, OID_GEN_XMIT_OK,
                                           OID_GEN_RCV_OK, OID_GEN_STATISTICS};
        const NDIS_OID oid = queries[rng() % 5];
        const auto r = host.Query(a, oid, oid == OID_GEN_STATISTICS ? 512 : 8);
        std::printf("%d event %u: query 0x%08x %s\n", a, event, static_cast<unsigned>(oid),
                    StatusText(r.Status).c_str());
        break;
    }
    }
}

void Control(Host& host, Run& run, uint32_t seed, double seconds)
{
    host.BindThread(run.ControlCpu);
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // The removal comes at a random moment of the last quarter.
    const double removal = seconds * (0.75 + 0.2 * (rng() % 1000) / 1000.0);
    unsigned events = 0;
    while (elapsed() < removal) {
        LifeEvent(host, run, rng, ++events);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 20));
    }
    std::thread racer(Racer, std::ref(host), std::ref(run));
    {
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        run.Removed = true;
        host.SurpriseRemove(run.Index);
        std::printf("%d event %u: surprise removal\n", run.Index, ++events);
    }
    // The senders keep trying while NDIS gets round to its pause and halt (at a scheduling point
    // of whichever processor comes first).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (bool halted = false; !halted;) {
        host.Idle();
        host.Locked([&] { halted = host.StateOf(run.Index) == AdapterState::Halted; });
    }
    std::printf("%d event %u: halt\n", run.Index, ++events);
    racer.join();
    while (elapsed() < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A device of the chip with its factory contents, its PHY and link partner, and its adapter key.
bool AddAdapter(Host& host, Run& run, unsigned threads)
{
    qxe::sim::Device& device = host.AddDevice(qxe::sim::PersonalityFor(run.Chip));
    qxe::sim::SeedPersonalitySpaces(device, run.Chip);
    if (auto* models = host.SpaceModelsOf(run.Index)) {
        qxe::sim::InstallPhyLink(device, models->Phy);
        models->PhyPatch->AnswerAsChip(run.Chip);
    }
    device.Partner().SetKeepFrames(false);
    host.AdapterKey(run.Index).SetString("NetCfgInstanceId", run.Instance);
    if (threads > 1) {
        host.AdapterKey(run.Index).SetDword("*RSS", 1);
        host.AdapterKey(run.Index).SetDword("*NumRssQueues", 4);
    }
    return true;
}

// Start-up, restart and the packet filter, then the link against the partner; false when the
// adapter did not start.
bool StartAdapter(Host& host, Run& run)
{
    const int a = run.Index;
    if (host.InitializeAdapter(a) != NDIS_STATUS_SUCCESS || host.RestartAdapter(a) != NDIS_STATUS_SUCCESS ||
        host.Set(a, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status != NDIS_STATUS_SUCCESS) {
        return false;
    }
    const auto address = host.Query(a, OID_802_3_CURRENT_ADDRESS, 6);
    if (address.Status == NDIS_STATUS_SUCCESS && address.Data.size() >= 6) {
        std::memcpy(run.Station, address.Data.data(), 6);
    }
    host.Device(a).Partner().Plug();
    bool linked = false;
    for (int step = 0; step < 100 && !linked; ++step) {
        const auto r = host.Query(a, OID_GEN_MEDIA_CONNECT_STATUS, 4);
        linked = r.Status == NDIS_STATUS_SUCCESS && r.Data.size() >= 4 && r.Data[0] == 0;
        if (!linked) host.AdvanceTime(100000);
    }
    std::printf("adapter %d (chip %d) started, link %s\n", a, run.Chip, linked ? "up" : "down");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options opt = Parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a hang still shows how far it got
    std::printf("qxe-stress: seed %u, %u processor threads, %.1f s, chip %d", opt.Seed, opt.Threads, opt.Seconds,
                opt.Chip);
    if (opt.SecondChip >= 0) std::printf(" and chip %d", opt.SecondChip);
    std::printf("\n");

    const std::vector<int> chips = opt.SecondChip >= 0 ? std::vector<int>{opt.Chip, opt.SecondChip}
                                                       : std::vector<int>{opt.Chip};
    static const char* const kInstances[] = {"{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}",
                                             "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE02}"};
    // Each sender is a processor; so is each adapter's control thread, tool and second tool.
    g_processors = opt.Threads + 3 * static_cast<unsigned>(chips.size());
    for (size_t i = 0; i < chips.size(); ++i) {
        auto run = std::make_unique<Run>();
        run->Index = static_cast<int>(i);
        run->Chip = chips[i];
        run->Instance = kInstances[i];
        run->ControlCpu = opt.Threads + 3 * static_cast<unsigned>(i);
        run->ToolCpu = run->ControlCpu + 1;
        run->RacerCpu = run->ControlCpu + 2;
        g_runs.push_back(std::move(run));
    }

    Host& host = qxe::host::Get();
    qxe::host::HostConfig config;
    config.Processors = g_processors;
    host.Reset(config);
    host.SetFailureHook([](const qxe::host::VerifierFailure& f) {
        ++g_failures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });
    for (auto& run : g_runs) AddAdapter(host, *run, opt.Threads);

    const std::string path = opt.DeliverableDir + "/" + opt.Deliverable + ".so";
    std::string error;
    if (!host.LoadDeliverable(path, &error)) {
        std::fprintf(stderr, "qxe-stress: cannot load %s: %s\n", path.c_str(),
                     qxe::tools::LoadFailure(path, opt.Deliverable, error, "qxe-stress").c_str());
        return 2;
    }
    const auto& chars = host.Characteristics().Copy;
    g_pmParameters = chars.MajorNdisVersion > 6 || chars.MinorNdisVersion >= 20;
    if (host.CallDriverEntry() != 0) {
        std::fprintf(stderr, "qxe-stress: driver entry failed\n");
        return 2;
    }
    for (auto& run : g_runs) {
        if (!StartAdapter(host, *run)) {
            std::fprintf(stderr, "qxe-stress: adapter %d (chip %d) did not start\n", run->Index, run->Chip);
            return 2;
        }
    }

    host.SetThreaded(true);
    std::vector<std::thread> threads;
    for (unsigned cpu = 0; cpu < opt.Threads; ++cpu)
        threads.emplace_back(Processor, std::ref(host), cpu, opt.Seed * 7919u + cpu);
    threads.emplace_back(Timer, std::ref(host));
    std::vector<std::thread> controls;
    for (auto& run : g_runs) {
        const uint32_t salt = static_cast<uint32_t>(run->Index) * 15485863u;
        threads.emplace_back(Tool, std::ref(host), std::ref(*run), opt.Seed * 104729u + salt);
        controls.emplace_back(Control, std::ref(host), std::ref(*run), opt.Seed + salt, opt.Seconds);
    }
    for (auto& t : controls) t.join();
    g_stop = true;
    for (auto& t : threads) t.join();
    host.SetThreaded(false);
    host.RunToIdle();

    // Per adapter: every list the senders handed over completed exactly once; every list
    // indicated came back.
    struct Counts {
        uint64_t Completed = 0, Twice = 0, Indicated = 0, Returned = 0;
    };
    std::vector<Counts> counts(g_runs.size());
    std::vector<std::map<uint64_t, unsigned>> completions(g_runs.size());
    for (const auto& c : host.SendCompletions())
        if (c.Adapter >= 0 && static_cast<size_t>(c.Adapter) < g_runs.size()) ++completions[c.Adapter][c.Id];
    for (size_t i = 0; i < g_runs.size(); ++i) {
        counts[i].Completed = completions[i].size();
        for (const auto& [id, count] : completions[i]) counts[i].Twice += count - 1;
    }
    for (const auto& f : host.Received()) {
        if (f.Adapter < 0 || static_cast<size_t>(f.Adapter) >= g_runs.size() || f.Resources) continue;
        ++counts[f.Adapter].Indicated;
        counts[f.Adapter].Returned += f.Returned;
    }

    host.Unload();
    const std::string leaks = host.LeakReport();
    unsigned leakCount = 0;
    for (char ch : leaks) leakCount += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++leakCount;
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());

    bool ok = g_failures == 0 && leakCount == 0;
    std::string perAdapter;
    for (size_t i = 0; i < g_runs.size(); ++i) {
        const Run& run = *g_runs[i];
        const Counts& c = counts[i];
        ok &= run.Sent == c.Completed && c.Twice == 0 && c.Indicated == c.Returned;
        char text[256];
        std::snprintf(text, sizeof(text),
                      " chip%zu=%d sent%zu=%llu completed%zu=%llu twice%zu=%llu indicated%zu=%llu returned%zu=%llu "
                      "tool%zu=%llu/%llu",
                      i, run.Chip, i, static_cast<unsigned long long>(run.Sent.load()), i,
                      static_cast<unsigned long long>(c.Completed), i, static_cast<unsigned long long>(c.Twice), i,
                      static_cast<unsigned long long>(c.Indicated), i, static_cast<unsigned long long>(c.Returned), i,
                      static_cast<unsigned long long>(run.ToolAnswered.load()),
                      static_cast<unsigned long long>(run.ToolRequests.load()));
        perAdapter += text;
    }
    std::printf("stress seed=%u threads=%u%s verifier=%u leaks=%u result=%s\n", opt.Seed, opt.Threads,
                perAdapter.c_str(), g_failures.load(), leakCount, ok ? "pass" : "fail");
    return ok ? 0 : 1;
}
