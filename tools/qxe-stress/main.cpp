// qxe-stress: the driver on several processors at once, on two adapters of different chips in
// one machine. The platform's threaded mode runs one real thread per processor: each sends lists
// to either adapter, returns received ones and takes its own interrupts and DPCs, and has the
// link partners send; a timer thread moves the clock (the watchdog and the controllers), further
// while the machine has nothing to do until time passes. The seed grants each adapter its
// interrupt: a shared line, or one, two or one message per receive queue, each message aimed at
// a processor of its own, or one through plain MSI. Each adapter has a control thread of its
// own, a processor of its own, that issues OID requests and life events at random while the data
// path runs: pause and restart (raced by a reset from another processor), a reset, two resets
// back to back, D3 and back (with its interrupts delivered late, a shared line's routine called
// while it sleeps, a link flap while it sleeps, the return to D0 raced by a reset), a sleep with
// wake armed while the partner sends (and at last its magic packet), link flaps, sends cancelled
// while the driver queues them, receive-side-scaling parameters, the multicast list, interrupt
// moderation, offload parameters, packet filters (the empty one among them), queries, a processor
// busy elsewhere (taking none of its deferred calls) around a reset or a sleep; for one adapter
// or both a system shutdown (power-off, or crashing at any level) that ends its life events,
// meeting a reset whose work item is still queued, a reset waiting for the link, a parked link
// query, a set-power under way or a routine held at its step synchronised with the interrupt,
// while the rest of the machine goes on (sends, tool requests, late interrupts, timers); and at
// the end a surprise removal (during a set-power among them, now and then with a processor busy
// elsewhere until the halt; only the plain one after a shutdown) and the halt. Each adapter also
// has a tool thread, one more processor, that sends its control device queries (the link speed
// among them, which parks while link detection runs) until the halt removes the device, then one
// more on its open handle; and at the removal a second tool opens a handle of its own and races
// the halt with its queries.
//   qxe-stress [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--second-chip N|none]
//              [--threads N] [--seed S] [--seconds T]
//   qxe-stress --help
// Prints the seed, per adapter the counts of lists sent, completed, indicated and returned, of
// the tools' requests and of the life events, and exits 1 on any mismatch, verifier failure or
// leak (a thread sanitizer build fails on its own reports).
#include <qxe_host.h>
#include <qxe_sim.h>
#include <phy_link.h>

#include "../../sim/personalities/chip_personalities.h"
#include "../qxe-sim/command_line.h"
#include "../qxe-sim/frames.h"
#include "../qxe-sim/standard_output.h"
#include "phy_patch_model.h"
#include "support/rss_parameters.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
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
    std::string SecondsText = "10";  // as given, to echo it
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
                "tools query the control device; a system shutdown (power-off or crashing) ends the life\n"
                "events of one adapter or both; at the end a surprise removal and the halt of each. An even\n"
                "seed grants each adapter a shared line, an odd one message interrupts (one, two or one per\n"
                "receive queue, or one through the plain MSI capability of a part that also has MSI-X).\n\n",
                kUsage);
    line.PrintOptions();
    qxe::tools::NoteOutput(std::printf("\nNumbers are decimal, or hexadecimal after 0x, without leading zeros. Each option comes once,\n"
                "its value after a space.\n\n"
                "The last line: stress seed=S threads=N, per adapter i chip<i>= irq<i>= sent<i>= completed<i>=\n"
                "twice<i>= indicated<i>= returned<i>= tool<i>=A/S events<i>=, then verifier= leaks= result=.\n"
                "irq is the interrupt granted: line, or msi:N or msix:N for N messages.\n"
                "sent and completed count the send lists (one frame each) handed to adapter i and those\n"
                "completed, twice those completed more than once; indicated and returned the received lists\n"
                "and those given back. tool<i>=A/S: of the S control-device queries the two tools sent\n"
                "before the halt, the driver answered A with success; it refuses the others as on a real\n"
                "system (a second query while one is inside the driver, one during the removal, one the\n"
                "adapter cannot answer in its state), so A below S is no fault. events counts adapter i's life\n"
                "events, the shutdown, the removal and the halt among them (the log numbers each, from 1).\n"
                "verifier counts the verifier's failures and the run's own findings, each on a line of its own\n"
                "starting \"failure: \" (a set-power that did not succeed, a frame indicated that the receive\n"
                "filter in force had to drop, a kind of frame a filter lets through that never came in, a query\n"
                "answered on a handle left open after the halt; a shutdown handler that never returns, an\n"
                "adapter never halted, with what it waits for: the run ends there, without the last line).\n"
                "pass: sent equals completed, twice is 0, indicated equals returned, verifier and leaks are 0.\n\n"
                "Exit status:\n"
                "  0  every send list completed once, every received list returned, no verifier failure, no\n"
                "     finding of the run's own, no leak\n"
                "  1  a list lost or completed twice, a received list kept, a verifier failure, a finding of the\n"
                "     run's own (a set-power that failed, a frame the filter had to drop indicated, a kind of frame\n"
                "     the filter lets through missing, a query answered after the halt, a shutdown handler that\n"
                "     never returned, an adapter never halted)\n"
                "     or a leak\n"
                "  2  the tool could not do what it was asked: a command line it refuses, a deliverable it\n"
                "     cannot load, an adapter that did not start (but chip 1: start-up must refuse the unsupported\n"
                "     part, which then takes no part in the run), a result line it could not write\n\n"
                "README.md at the top of the source tree tells more (section \"qxe-stress\").\n"));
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

// Seconds: digits with an optional fraction ("30", "0.5"), above 0 and at most an hour, at most
// to the microsecond (the run's clock).
double Seconds(const qxe::tools::CommandLine& line, const std::string& text)
{
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    constexpr size_t kFractionDigits = 6;
    bool ok = !whole.empty() && whole.size() <= 4 && (dot == std::string::npos || !fraction.empty());
    for (char c : whole + fraction) ok = ok && c >= '0' && c <= '9';
    std::string why;
    if (ok && whole.size() > 1 && whole[0] == '0')
        why = ": a leading zero";
    else if (ok && fraction.size() > kFractionDigits)
        why = ": " + std::to_string(fraction.size()) + " digits after the point, finer than the microsecond the run counts";
    const double v = ok ? std::strtod(text.c_str(), nullptr) : 0;
    if (!ok || !why.empty() || v <= 0 || v > 3600)
        line.Refuse("--seconds takes a number of seconds above 0 and at most 3600, decimal with at most 6 digits after "
                    "the point (such as 30 or 0.5), not \"" + qxe::tools::Excerpt(text) + "\"" + why);
    return v;
}

Options Parse(int argc, char** argv)
{
    Options o;
    qxe::tools::CommandLine line("qxe-stress", kUsage, kOptions, std::size(kOptions), argc, argv);
    // --help once the whole command line is read: a word it does not take is refused there too.
    bool help = false;
    for (std::string arg; line.Next(&arg);) {
        if (arg == "--help") help = true;
        else if (arg == "--deliverable-dir") o.DeliverableDir = line.Value();
        else if (arg == "--deliverable") o.Deliverable = qxe::tools::DeliverableName(line, line.Value());
        else if (arg == "--chip") o.Chip = Chip(line, arg, line.Value());
        else if (arg == "--second-chip") {
            const std::string value = line.Value();
            o.SecondChip = value == "none" ? -1 : Chip(line, arg, value);
        } else if (arg == "--threads") o.Threads = static_cast<unsigned>(Number(line, arg, line.Value(), 1, 16, "a thread count"));
        else if (arg == "--seed") o.Seed = static_cast<uint32_t>(Number(line, arg, line.Value(), 0, 0xFFFFFFFF, "a seed"));
        else if (arg == "--seconds") {
            o.SecondsText = line.Value();
            o.Seconds = Seconds(line, o.SecondsText);
        }
    }
    if (help) {
        PrintHelp(line);
        std::exit(qxe::tools::ExitStatus("qxe-stress", 0));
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

using Address = std::array<uint8_t, 6>;

// What the link partners send to an adapter, by what its receive filter makes of the address:
// broadcast, its own station address, a multicast group its list holds, a group the list does
// not hold (nor hashes like one it holds), another station's address.
enum class Dest : uint8_t { Broadcast, Directed, GroupHeld, GroupNotHeld, OtherStation, Count };
constexpr const char* kDestNames[] = {"broadcast", "directed", "listed group", "unlisted group", "other station"};

// The receive filter of the protocol: the packet filter and the multicast list, from the start
// of the request that set them until the end of the one that replaced them (a frame sent or
// indicated while a request runs may meet either).
struct FilterEpoch {
    ULONG Filter = 0;
    std::vector<Address> List;
    uint64_t From = 0;
    uint64_t Until = UINT64_MAX;
};

// A partner frame: the adapter it went to, what its address is to the filter, when it was sent.
struct PartnerFrame {
    int Adapter = 0;
    Dest Kind = Dest::Broadcast;
    Address To{};
    uint64_t SentUs = 0;
};

// A request NDIS handed the adapter on another processor before the system shutdown: the driver
// answers it when it does (at the shutdown, or in the routine that meets it), and the halt waits
// for it.
struct Handed {
    std::string What;
    std::string Answer;               // once answered
    std::atomic<bool> Issued{false};  // the request is in the driver's hands
    std::atomic<bool> Answered{false};
    bool Told = false;                // the log has its answer
    std::thread Thread;
};

// One adapter of the run: its processors, what it was handed and what NDIS guarantees it.
struct Run {
    int Index = 0;
    int Chip = 0;
    bool PciExpress = true;
    ULONG Messages = 0;              // message interrupts granted; 0: a line (shared)
    bool Msix = false;               // the messages come through MSI-X (else MSI)
    std::atomic<bool> Removing{false};  // the surprise removal has begun
    std::string Instance;            // NetCfgInstanceId: names its control device
    unsigned ControlCpu = 0, ToolCpu = 0, RacerCpu = 0, ResetCpu = 0;
    uint8_t Station[6] = {};
    uint32_t SavedCommand = 0;       // the function's command register across a sleep
    // What NDIS guarantees the miniport: no send call runs while it pauses, changes power or
    // halts it. Senders hold the gate shared (trying only: a sender that waited would leave its
    // processor's DPCs, which the pause needs, unserved); the control thread holds it alone.
    std::shared_mutex Gate;
    // A filter probe runs: the other partner traffic to the adapter stops meanwhile, so that the
    // probe's frames are not lost in a receive ring it keeps full.
    std::atomic<bool> Probing{false};
    bool Refused = false;            // the unsupported part, refused at start-up: no part in the run
    std::atomic<uint64_t> Sent{0};
    std::atomic<uint64_t> ToolRequests{0};
    std::atomic<uint64_t> ToolAnswered{0};
    std::atomic<unsigned> Events{0};  // life events so far, the shutdown, removal and halt among them
    uint64_t HangCheckPeriodUs = 2000000;  // NDIS's hang check, or the driver's own hang timer
    // What NDIS was last told of the link (the link-state indications read so far), and the send
    // completions read so far: the control thread's own.
    size_t StatusesRead = 0;
    bool NdisLinkUp = false;
    size_t CompletionsRead = 0;
    bool ShutsDown = false;          // a system shutdown ends its life events
    std::vector<std::unique_ptr<Handed>> HandedOver;  // before the shutdown
    // The receive filter's history and the group the partners send to as a listed one.
    std::mutex FilterMutex;
    std::vector<FilterEpoch> Epochs;
};

std::vector<std::unique_ptr<Run>> g_runs;
std::atomic<bool> g_stop{false};
// Adapters whose run is over: halted, or refused at start-up (there is nothing to halt).
std::atomic<size_t> g_halted{0};
std::atomic<unsigned> g_failures{0};
unsigned g_processors = 0;
unsigned g_senders = 0;  // processors 0 .. g_senders-1 send and receive
// The holds the control threads place on processors (BusyElsewhere), per processor and adapter.
// The host keeps one hold per processor, the longest, and ending it ends every hold there; a
// processor held as a virtual processor its host does not run takes nothing, not even its
// interrupts, while any such hold lasts.
struct ProcessorHold {
    uint64_t UntilUs = 0;
    bool NotRun = false;
};
std::mutex g_holdMutex;
std::array<std::array<ProcessorHold, 2>, 16> g_holds{};
thread_local bool t_sender = false;  // the thread is one of the processors that send and receive
bool g_pmParameters = false;  // the build arms wake with the NDIS 6.20 power-management requests
std::mutex g_partnerMutex;
std::map<uint32_t, PartnerFrame> g_partnerFrames;  // by the tag in the frame
uint32_t g_nextTag = 1;

constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kOtherStation[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x77};

// One of the run's own findings, on a line of its own that starts "failure: " so that a log
// filtered of the event lines still shows why the run failed. One printf for the whole line:
// other threads print meanwhile.
void Failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Failure(const char* format, ...)
{
    ++g_failures;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::printf("failure: %s\n", text);
}

uint64_t Now(Host& host)
{
    uint64_t now = 0;
    host.Locked([&] { now = host.Now(); });
    return now;
}

AdapterState StateOf(Host& host, int adapter)
{
    AdapterState state = AdapterState::Created;
    host.Locked([&] { state = host.StateOf(adapter); });
    return state;
}

bool Running(Host& host, int adapter) { return StateOf(host, adapter) == AdapterState::Running; }

// A processor that waits is still a processor: every 100 us or so it reaches a scheduling point
// at passive level, where it takes the interrupts (a message may be aimed at it) and DPCs queued
// for it.
void Nap(Host& host, std::chrono::microseconds duration)
{
    const auto until = std::chrono::steady_clock::now() + duration;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        host.Idle();
        const std::chrono::steady_clock::duration step = std::chrono::microseconds(100);
        std::this_thread::sleep_for(std::min(step, until - now));
    }
}

void NapMs(Host& host, unsigned milliseconds) { Nap(host, std::chrono::milliseconds(milliseconds)); }

// The adapter holds the processor's deferred calls until untilUs.
void HoldProcessor(Host& host, unsigned cpu, int adapter, uint64_t untilUs, bool notRun)
{
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_holds[cpu][adapter] = ProcessorHold{untilUs, notRun};
    host.HoldDeferredCalls(cpu, untilUs);
}

// The adapter's hold on the processor ends at untilUs instead (0: now); the other adapter's
// hold there stays.
void EndHold(Host& host, unsigned cpu, int adapter, uint64_t untilUs)
{
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_holds[cpu][adapter].UntilUs = untilUs;
    host.Locked([&] {
        uint64_t longest = 0;
        for (const ProcessorHold& h : g_holds[cpu])
            if (h.UntilUs > host.Now()) longest = std::max(longest, h.UntilUs);
        host.HoldDeferredCalls(cpu, 0);
        if (longest != 0) host.HoldDeferredCalls(cpu, longest);
    });
}

// Whether a hold in force on the processor has its host not run it.
bool NotRun(Host& host, unsigned cpu)
{
    const uint64_t now = Now(host);
    std::lock_guard<std::mutex> lock(g_holdMutex);
    for (const ProcessorHold& h : g_holds[cpu])
        if (h.NotRun && h.UntilUs > now) return true;
    return false;
}

// The controller's multicast hash: the top six bits of the frame check sequence's CRC over the
// address, taken most significant bit first.
unsigned GroupHashBit(const Address& group)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : group) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const uint32_t top = crc >> 31;
            crc <<= 1;
            if (top ^ ((byte >> bit) & 1u)) crc ^= 0x04C11DB7;
        }
    }
    return crc >> 26;
}

bool Listed(const std::vector<Address>& list, const Address& group)
{
    for (const Address& a : list)
        if (a == group) return true;
    return false;
}

bool HashedLike(const std::vector<Address>& list, const Address& group)
{
    for (const Address& a : list)
        if (GroupHashBit(a) == GroupHashBit(group)) return true;
    return false;
}

// Whether a filter lets the frame through. A group the list does not hold but that hashes
// like one it holds may pass the controller's hash filter: either answer is taken.
bool Lets(const FilterEpoch& e, Dest kind, const Address& to, bool* either)
{
    *either = false;
    const ULONG f = e.Filter;
    constexpr ULONG directed = 0x01, multicast = 0x02, allMulticast = 0x04, broadcast = 0x08, promiscuous = 0x20;
    switch (kind) {
    case Dest::Broadcast: return (f & (broadcast | promiscuous)) != 0;
    case Dest::Directed: return (f & (directed | promiscuous)) != 0;
    case Dest::OtherStation: return (f & promiscuous) != 0;
    default:
        if (f & (allMulticast | promiscuous)) return true;
        if (!(f & multicast)) return false;
        if (Listed(e.List, to)) return true;
        *either = HashedLike(e.List, to);
        return false;
    }
}

// The partner frame for an adapter, tagged so that an indication names it: the destination, a
// source of the partner's, the experimental type, "QXS", the kind and the tag.
std::vector<uint8_t> TaggedFrame(const Address& to, Dest kind, uint32_t tag, size_t length)
{
    std::vector<uint8_t> f = Frame(to.data(), length, tag);
    f[14] = 'Q';
    f[15] = 'X';
    f[16] = 'S';
    f[17] = static_cast<uint8_t>(kind);
    std::memcpy(f.data() + 18, &tag, 4);
    return f;
}

bool TagOf(const std::vector<uint8_t>& f, uint32_t* tag)
{
    if (f.size() < 22 || f[12] != 0x88 || f[13] != 0xB5 || f[14] != 'Q' || f[15] != 'X' || f[16] != 'S') return false;
    std::memcpy(tag, f.data() + 18, 4);
    return true;
}

// The address the partners use for a kind now: the station, a group of the current list (none
// when it is empty), a group outside it that hashes like none of it, another station.
bool AddressFor(Run& run, Dest kind, std::mt19937& rng, Address* to)
{
    switch (kind) {
    case Dest::Broadcast: std::memcpy(to->data(), kBroadcast, 6); return true;
    case Dest::Directed: std::memcpy(to->data(), run.Station, 6); return true;
    case Dest::OtherStation: std::memcpy(to->data(), kOtherStation, 6); return true;
    default: break;
    }
    std::lock_guard<std::mutex> lock(run.FilterMutex);
    const std::vector<Address>& list = run.Epochs.back().List;
    if (kind == Dest::GroupHeld) {
        if (list.empty()) return false;
        *to = list[rng() % list.size()];
        return true;
    }
    for (uint8_t n = 0;; ++n) {
        *to = {0x01, 0x00, 0x5E, 0x7F, 0xFF, n};  // outside what MulticastList makes
        if (!HashedLike(list, *to)) return true;
    }
}

// The link partner sends a tagged frame of the kind to the adapter (the model is the platform's:
// under its lock); returns the tag, 0 when the kind has no address now.
uint32_t PartnerSends(Host& host, Run& run, Dest kind, std::mt19937& rng, size_t length = 64)
{
    Address to{};
    if (!AddressFor(run, kind, rng, &to)) return 0;
    uint32_t tag;
    {
        std::lock_guard<std::mutex> lock(g_partnerMutex);
        tag = g_nextTag++;
    }
    const std::vector<uint8_t> f = TaggedFrame(to, kind, tag, length);
    host.Locked([&] {
        {
            std::lock_guard<std::mutex> lock(g_partnerMutex);
            g_partnerFrames[tag] = PartnerFrame{run.Index, kind, to, host.Now()};
        }
        host.Device(run.Index).Partner().Send(qxe::sim::WireFrame{f, false});
    });
    return tag;
}

void PartnerSendsRaw(Host& host, int adapter, const std::vector<uint8_t>& frame)
{
    host.Locked([&] { host.Device(adapter).Partner().Send(qxe::sim::WireFrame{frame, false}); });
}

void Processor(Host& host, unsigned cpu, uint32_t seed)
{
    host.BindThread(cpu);
    t_sender = true;
    std::mt19937 rng(seed);
    static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
    uint32_t n = cpu << 24;
    while (!g_stop.load()) {
        Run& run = *g_runs[rng() % g_runs.size()];
        // Busy elsewhere at dispatch level, the processor runs no thread of its own: it only takes
        // its interrupts (at Idle) until the hold is over, or nothing at all when its host does not
        // run it.
        if (host.DeferredCallsHeld(cpu)) {
            if (NotRun(host, cpu)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            } else {
                host.Idle();
            }
            continue;
        }
        if (run.Refused) {
            host.Idle();
            continue;
        }
        const unsigned what = rng() % 4;
        if (what <= 1 && run.Gate.try_lock_shared()) {
            const unsigned count = 1 + rng() % 8;
            std::vector<qxe::host::SendSpec> chain;
            for (unsigned i = 0; i < count; ++i) chain.push_back(Spec(Frame(peer, 60 + rng() % 200, n++)));
            const KIRQL irql = rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL;
            // The state and the call in one step: the halt of a removal cannot come between.
            host.Locked([&] {
                if (host.StateOf(run.Index) != AdapterState::Running) return;
                host.Send(run.Index, host.BuildSendChain(chain), irql, 0, cpu);
                run.Sent += count;
            });
            run.Gate.unlock_shared();
        } else if (what == 2 && !run.Probing.load()) {
            for (unsigned i = 1 + rng() % 4; i > 0; --i) {
                // Mostly broadcast, as before; the other kinds test the receive filter.
                const Dest kind = rng() % 2 ? Dest::Broadcast : static_cast<Dest>(rng() % unsigned(Dest::Count));
                PartnerSends(host, run, kind, rng);
            }
        }
        host.Idle();
    }
}

constexpr ULONG kQueryOid = 0x0012C818;  // the control device's query I/O control
constexpr NDIS_OID kEnableDiag = 0xFF439006;
constexpr uint8_t kDiagCode[4] = {0x35, 0x7A, 0x4E, 0x2D};  // the driver's default access code
// Diagnostic rows that reach the controller: the configuration dump (its extension through the
// chip), the MAC and PHY dumps and the EEPROM dump; with their answer lengths.
constexpr std::pair<NDIS_OID, ULONG> kChipRows[] = {
    {0xFF439001, 256}, {0xFF520004, 256}, {0xFF520002, 64}, {0xFF520008, 1024}};

std::string DeviceName(const Run& run) { return "\\DosDevices\\QuenlarCard" + run.Instance; }

// One query through a tool's handle; false once the device is gone (the halt removed it).
bool ToolQuery(Host& host, Run& run, uint64_t handle, NDIS_OID oid, ULONG answer = 8,
               const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> buffer(8 + std::max<size_t>(answer, data.size()), 0);
    std::memcpy(buffer.data(), &oid, 4);
    if (!data.empty()) std::memcpy(buffer.data() + 8, data.data(), data.size());
    const auto r = host.DeviceIoControl(handle, kQueryOid, buffer, static_cast<ULONG>(buffer.size()));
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
        Failure("%s: a query after the halt was answered", who);
    }
    host.CloseDevice(handle);
}

// The maker's tool on its own processor: query I/O controls (network device type, buffered)
// through the control device, one at a time, until the device is gone. It opens the diagnostic
// lock and reads the controller's registers, PHY, EEPROM and configuration as well, whatever
// power state NDIS has the adapter in.
void Tool(Host& host, Run& run, uint32_t seed)
{
    host.BindThread(run.ToolCpu);
    std::mt19937 rng(seed);
    uint64_t handle = 0;
    if (host.OpenDevice(DeviceName(run), Host::Caller::Administrator, &handle) != STATUS_SUCCESS) {
        return;  // the NDIS 6.0 builds have no control device
    }
    bool more = ToolQuery(host, run, handle, kEnableDiag, 4, std::vector<uint8_t>(kDiagCode, kDiagCode + 4));
    static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_MEDIA_CONNECT_STATUS};
    while (more && !g_stop.load()) {
        if (rng() % 2) {
            more = ToolQuery(host, run, handle, queries[rng() % 3]);
        } else {
            // The EEPROM dump is slow (bit by bit): now and then.
            const auto& row = kChipRows[rng() % 8 == 0 ? 3 : rng() % 3];
            more = ToolQuery(host, run, handle, row.first, row.second);
        }
        Nap(host, std::chrono::microseconds(200 + rng() % 800));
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

// The clock: 200 us a tick, up to 10 ms while the machine has nothing to do until time passes (a
// wait for the link, say), so that a slow build (the thread sanitizer's) still gets through many
// life events.
void Timer(Host& host)
{
    while (!g_stop.load()) {
        host.Tick(200, 10000);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// A request NDIS did not issue: the adapter was halted already.
constexpr NDIS_STATUS kNotIssued = static_cast<NDIS_STATUS>(0xFFFFFFFF);

std::string StatusText(NDIS_STATUS status)
{
    switch (status) {
    case NDIS_STATUS_SUCCESS: return "success";
    case NDIS_STATUS_PENDING: return "pending";
    case kNotIssued: return "not issued";
    default: {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
        return text;
    }
    }
}

// A reset as NDIS issues it, from whichever processor calls: never a second one while one is
// pending, nor to an adapter already halted or whose halt has begun (the check and the call in
// one step). False when none was issued.
bool NdisReset(Host& host, Run& run, KIRQL irql, std::string* text)
{
    bool issued = false;
    Host::ResetResult r;
    host.Locked([&] {
        const AdapterState state = host.StateOf(run.Index);
        if (host.ResetPending(run.Index) || state == AdapterState::Halted || state == AdapterState::Created) return;
        r = host.ResetAdapter(run.Index, irql);
        issued = r.Issued;
    });
    if (text) *text = issued ? (r.Pended ? "pending " : "") + StatusText(r.Status) : "not issued";
    return issued;
}

// Waits until the predicate holds or the adapter's clock moved the bound on. True when the
// predicate held.
bool WaitVirtual(Host& host, Run& run, uint64_t boundUs, const std::function<bool()>& done = [] { return false; })
{
    const uint64_t until = Now(host) + boundUs;
    while (!done()) {
        if (Now(host) >= until) return false;
        Nap(host, std::chrono::microseconds(500));
    }
    return true;
}

// The set-power request with the PCI bus driver's part, as the OS does it: after a request for
// D3 the function goes to D3hot with PME enabled; before the request for D0 it comes back to D0,
// its PME status cleared and its command register restored. A surprise removal on another
// processor may come first: the request then reaches a driver that must refuse it, or none at
// all once NDIS halted the adapter (the state and the call in one step).
NDIS_STATUS OsPower(Host& host, Run& run, ULONG state)
{
    qxe::sim::Device& device = host.Device(run.Index);
    NDIS_STATUS status = kNotIssued;
    host.Locked([&] {
        const AdapterState now = host.StateOf(run.Index);
        if (now == AdapterState::Halted || now == AdapterState::Created) return;
        const uint32_t pmcsr = device.PmCapOffset() + 4u;
        if (state == NdisDeviceStateD0) {
            device.CfgWrite(pmcsr, 2, 0x8000);
            device.CfgWrite(0x04, 2, run.SavedCommand);
        }
        const qxe::host::OidResult answer = host.Set(run.Index, OID_PNP_SET_POWER, Bytes(state));
        // A removal's halt that began meanwhile (during the pause before a sleep on the builds
        // before 6.30) means NDIS never issues the request.
        status = answer.Issued ? answer.Status : kNotIssued;
        if (state != NdisDeviceStateD0) {
            run.SavedCommand = device.CfgRead(0x04, 2);
            device.CfgWrite(pmcsr, 2, 0x0103);
        }
    });
    const bool refusedAfterRemoval = run.Removing && (status == NDIS_STATUS_NOT_ACCEPTED || status == kNotIssued);
    if (status != NDIS_STATUS_SUCCESS && !refusedAfterRemoval) {
        Failure("%d: set-power to D%u answered %s; NDIS requires it to succeed", run.Index, state - 1,
                StatusText(status).c_str());
    }
    return status;
}

// A set-power with the gate held: no send call runs meanwhile.
NDIS_STATUS GatedPower(Host& host, Run& run, ULONG state)
{
    std::unique_lock<std::shared_mutex> gate(run.Gate);
    return OsPower(host, run, state);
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

std::vector<Address> MulticastList(std::mt19937& rng)
{
    std::vector<Address> list;
    for (unsigned i = rng() % 5; i > 0; --i) {
        list.push_back({0x01, 0x00, 0x5E, static_cast<uint8_t>(rng() & 0x7E), static_cast<uint8_t>(rng()),
                        static_cast<uint8_t>(rng())});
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

// A request that changes the receive filter: the history notes the new filter from the
// request's start and the old one up to its end (the old stays if the request failed).
NDIS_STATUS SetReceiveFilter(Host& host, Run& run, const ULONG* filter, const std::vector<Address>* list)
{
    const uint64_t start = Now(host);
    NDIS_STATUS status;
    if (filter) {
        status = host.Set(run.Index, OID_GEN_CURRENT_PACKET_FILTER, Bytes(*filter)).Status;
    } else {
        std::vector<uint8_t> bytes;
        for (const Address& a : *list) bytes.insert(bytes.end(), a.begin(), a.end());
        status = host.Set(run.Index, OID_802_3_MULTICAST_LIST, bytes).Status;
    }
    const uint64_t end = Now(host);
    std::lock_guard<std::mutex> lock(run.FilterMutex);
    FilterEpoch next = run.Epochs.back();
    if (status != NDIS_STATUS_SUCCESS) return status;
    run.Epochs.back().Until = end;
    next.From = start;
    next.Until = UINT64_MAX;
    if (filter) next.Filter = *filter;
    if (list) next.List = *list;
    run.Epochs.push_back(std::move(next));
    return status;
}

// What the protocol asks for between the filter tests: directed, multicast and broadcast.
constexpr ULONG kTrafficFilter = 0x0B;
// Filters of the protocol's: the traffic's, with all multicast, directed only, none, multicast
// and broadcast, broadcast only, multicast only, promiscuous.
constexpr ULONG kFilters[] = {0x0B, 0x0F, 0x01, 0x00, 0x0A, 0x08, 0x02, 0x2B};

// Has the partners send each kind of frame the filter must pass to a running adapter with its
// link up, and checks that each kind comes through (a frame the filter must drop is checked
// for every indication at the end). A probe that finds a kind missing is repeated: a reset or
// a lost configuration under way may drop frames, a wrong filter drops them every time.
void ProbeFilter(Host& host, Run& run, std::mt19937& rng, unsigned event)
{
    const int a = run.Index;
    FilterEpoch now;
    {
        std::lock_guard<std::mutex> lock(run.FilterMutex);
        now = run.Epochs.back();
    }
    std::vector<Dest> expected;
    for (unsigned k = 0; k < unsigned(Dest::Count); ++k) {
        bool either = false;
        Address to{};
        const Dest kind = static_cast<Dest>(k);
        if (kind == Dest::GroupHeld && now.List.empty()) continue;
        if (Lets(now, kind, to, &either) || (kind == Dest::GroupHeld && (now.Filter & 0x02))) expected.push_back(kind);
    }
    if (expected.empty()) return;
    std::vector<Dest> missing;
    uint64_t others = 0;  // indications of the adapter while the probes waited
    struct Quiet {
        std::atomic<bool>& Flag;
        explicit Quiet(std::atomic<bool>& flag) : Flag(flag) { Flag = true; }
        ~Quiet() { Flag = false; }
    } quiet(run.Probing);
    for (unsigned attempt = 0; attempt < 3; ++attempt) {
        // A running adapter in D0 whose link is up (NDIS's view): the watchdog said so.
        const bool ready = WaitVirtual(host, run, 6000000, [&] {
            if (!Running(host, a)) return false;
            const auto r = host.Query(a, OID_GEN_MEDIA_CONNECT_STATUS, 4);
            return r.Status == NDIS_STATUS_SUCCESS && r.Data.size() >= 4 && r.Data[0] == 0;
        });
        if (!ready) continue;
        WaitVirtual(host, run, 20000);  // the frames already sent drain from the ring
        // Taken before the first send: another processor may indicate a probe frame before the
        // last one is sent.
        size_t scanned = 0;
        host.Locked([&] { scanned = host.Received().size(); });
        std::map<uint32_t, Dest> tags;
        for (Dest kind : expected)
            for (int i = 0; i < 3; ++i)
                if (uint32_t tag = PartnerSends(host, run, kind, rng, 64 + rng() % 100)) tags[tag] = kind;
        std::set<Dest> seen;
        // A healthy adapter indicates within moments; the bound only ends a probe that failed.
        WaitVirtual(host, run, 2000000, [&] {
            host.Locked([&] {
                const auto& received = host.Received();
                for (; scanned < received.size(); ++scanned) {
                    if (received[scanned].Adapter != a) continue;
                    ++others;
                    uint32_t tag = 0;
                    if (TagOf(received[scanned].Data, &tag) && tags.count(tag)) {
                        seen.insert(tags[tag]);
                    }
                }
            });
            return seen.size() == expected.size();
        });
        missing.clear();
        for (Dest kind : expected)
            if (!seen.count(kind)) missing.push_back(kind);
        if (missing.empty()) return;
    }
    for (Dest kind : missing) {
        Failure("%d event %u: packet filter 0x%02lx with %zu group(s) listed let no %s frame through (%llu other "
                "frame(s) indicated meanwhile)",
                a, event, static_cast<unsigned long>(now.Filter), now.List.size(), kDestNames[unsigned(kind)],
                static_cast<unsigned long long>(others));
    }
}

// Every partner frame indicated was one the receive filter in force while it travelled lets
// through. Each it had to drop is one of the run's findings (a line each for the first 20);
// false when there was any.
bool CheckIndicatedAgainstFilters(Host& host)
{
    unsigned wrong = 0;
    std::vector<uint64_t> checked(g_runs.size(), 0);
    for (const auto& f : host.Received()) {
        uint32_t tag = 0;
        if (f.Adapter < 0 || static_cast<size_t>(f.Adapter) >= g_runs.size() || !TagOf(f.Data, &tag)) continue;
        auto it = g_partnerFrames.find(tag);
        if (it == g_partnerFrames.end() || it->second.Adapter != f.Adapter) {
            ++wrong;
            std::printf("failure: %d: indicated a partner frame (tag %u) that was not sent to it\n", f.Adapter, tag);
            continue;
        }
        const PartnerFrame& sent = it->second;
        const Run& run = *g_runs[f.Adapter];
        bool allowed = false;
        ULONG filter = 0;
        for (const FilterEpoch& e : run.Epochs) {
            if (e.Until < sent.SentUs || e.From > f.TimeUs) continue;
            bool either = false;
            allowed |= Lets(e, sent.Kind, sent.To, &either) || either;
            filter = e.Filter;
        }
        ++checked[f.Adapter];
        if (!allowed) {
            if (++wrong <= 20) {
                std::printf("failure: %d: indicated a %s frame to %02x:%02x:%02x:%02x:%02x:%02x sent at %llu us, at %llu us, "
                            "which packet filter 0x%02lx drops\n",
                            f.Adapter, kDestNames[unsigned(sent.Kind)], sent.To[0], sent.To[1], sent.To[2], sent.To[3],
                            sent.To[4], sent.To[5], static_cast<unsigned long long>(sent.SentUs),
                            static_cast<unsigned long long>(f.TimeUs), static_cast<unsigned long>(filter));
            }
        }
    }
    for (size_t i = 0; i < checked.size(); ++i) {
        std::printf("%zu: %llu partner frame(s) indicated, each checked against the receive filter\n", i,
                    static_cast<unsigned long long>(checked[i]));
    }
    g_failures += wrong;
    return wrong == 0;
}

// What another processor of the machine does meanwhile (a racing reset, a removal, an interrupt
// it delivers): the thread is that processor for its life. The delay lets what it races get
// into the driver first, or not.
std::thread OnAnotherProcessor(Host& host, Run& run, unsigned delayUs, std::function<void()> action)
{
    return std::thread([&host, &run, delayUs, action = std::move(action)] {
        host.BindThread(run.ResetCpu);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        action();
    });
}

std::thread ResetFromAnotherProcessor(Host& host, Run& run, unsigned delayUs, KIRQL irql, std::string* text)
{
    return OnAnotherProcessor(host, run, delayUs, [&host, &run, irql, text] { NdisReset(host, run, irql, text); });
}

// Mostly within the moments a request takes to enter the driver, else a few milliseconds on.
unsigned RaceDelayUs(std::mt19937& rng) { return rng() % 2 ? rng() % 200 : rng() % 3000; }

KIRQL AnyIrql(std::mt19937& rng) { return rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL; }

// The surprise removal as the PnP manager makes it, on another processor.
void SurpriseRemoval(Host& host, Run& run)
{
    run.Removing = true;
    host.SurpriseRemove(run.Index);
}

// A processor that takes none of its deferred calls for a while: busy elsewhere at dispatch level
// (another driver's long deferred call: it still takes its interrupts), or a virtual processor its
// host does not run (it takes nothing). Mostly processor 0, where every timer's routine is queued,
// else another sender, where messages and receive queues aim. The hold begins leadMs before what
// it surrounds and lasts holdMs at most; returns the processor and names it for the log.
unsigned BusyElsewhere(Host& host, Run& run, std::mt19937& rng, uint64_t leadMs, uint64_t holdMs, std::string* text)
{
    const unsigned cpu = rng() % 3 ? 0 : rng() % g_senders;
    const bool notRun = rng() % 2;
    HoldProcessor(host, cpu, run.Index, Now(host) + holdMs * 1000, notRun);
    WaitVirtual(host, run, leadMs * 1000);
    *text = "processor " + std::to_string(cpu) + (notRun ? " not run by its host" : " busy elsewhere");
    return cpu;
}

// Whether NDIS was last told that the adapter's link is up (the link-state indications it made).
bool NdisSeesLink(Host& host, Run& run)
{
    host.Locked([&] {
        const auto& indications = host.StatusIndications();
        for (; run.StatusesRead < indications.size(); ++run.StatusesRead) {
            const qxe::host::StatusIndication& i = indications[run.StatusesRead];
            if (i.Adapter != run.Index || i.Code != NDIS_STATUS_LINK_STATE ||
                i.Payload.size() < offsetof(NDIS_LINK_STATE, MediaConnectState) + sizeof(ULONG)) {
                continue;
            }
            NDIS_MEDIA_CONNECT_STATE state;
            std::memcpy(&state, i.Payload.data() + offsetof(NDIS_LINK_STATE, MediaConnectState), sizeof(state));
            run.NdisLinkUp = state == MediaConnectStateConnected;
        }
    });
    return run.NdisLinkUp;
}

// The adapter's send lists completed since the last call that the driver gave back aborted
// without the controller (a restart of its transmit ring takes back what the ring held).
uint64_t SendsAborted(Host& host, Run& run)
{
    uint64_t aborted = 0;
    host.Locked([&] {
        const auto& completions = host.SendCompletions();
        for (; run.CompletionsRead < completions.size(); ++run.CompletionsRead) {
            const qxe::host::SendCompletion& c = completions[run.CompletionsRead];
            aborted += c.Adapter == run.Index && c.Status == NDIS_STATUS_SEND_ABORTED;
        }
    });
    return aborted;
}

// The driver's hang check counts a send as hung at the fourth check in a row that finds it at
// the head of its queue.
constexpr unsigned kChecksToFindAHungSend = 4;
// The driver's own hang timer (the NDIS 6.30 and later builds, DrvOption 0x2) runs every 2 s.
constexpr uint64_t kOwnHangTimerPeriodUs = 2000000;

// How a wait for the hang check's reset of a stuck transmitter went, and what kept the check from
// counting meanwhile.
struct HangWait {
    bool Reset = false;
    uint64_t WaitedUs = 0;
    uint64_t ResetPendingUs = 0;  // NDIS had a reset in progress: it makes no hang check
    uint64_t LinkDownUs = 0;      // NDIS was last told the link is down: the driver detects it
    uint64_t Aborted = 0;         // lists the driver took back from its transmit ring
    unsigned Restarts = 0;        // the looks that found such lists (each a restart, or more)
    uint64_t SettledUs = 0;       // none of the above for this long at the end
    uint64_t NoDescriptor = 0;    // frames that found no receive descriptor meanwhile
};

// Waits for the hang check to reset the adapter whose transmitter is stuck. The check counts
// only with no reset in progress (NDIS makes none then), after the driver detected the link (no
// count meanwhile), and the same send at the head (a restart of the transmit ring gives its sends
// back, and the count starts again): the wait lasts the rule's four checks from the moment all of
// that holds, twice over (the driver's own timer may wait for a processor busy elsewhere), and at
// most capUs in all.
HangWait WaitForHangReset(Host& host, Run& run, uint64_t resetsBefore, uint64_t capUs)
{
    const int a = run.Index;
    HangWait w;
    const uint64_t ruleUs = kChecksToFindAHungSend * run.HangCheckPeriodUs;
    const uint64_t start = Now(host);
    uint64_t noDescriptorBefore = 0;
    host.Locked([&] { noDescriptorBefore = host.Device(a).Counters().RxNoDescriptor; });
    SendsAborted(host, run);  // what came before
    uint64_t settled = start, last = start;
    for (;;) {
        bool pending = false;
        uint64_t resets = 0, now = 0;
        host.Locked([&] {
            pending = host.ResetPending(a);
            resets = host.ResetCount(a);
            now = host.Now();
            w.NoDescriptor = host.Device(a).Counters().RxNoDescriptor - noDescriptorBefore;
        });
        w.WaitedUs = now - start;
        if (resets != resetsBefore) {  // the reset it asked for is pending now
            w.Reset = true;
            w.SettledUs = now - settled;
            return w;
        }
        const bool linkDown = !NdisSeesLink(host, run);
        const uint64_t aborted = SendsAborted(host, run);
        w.ResetPendingUs += pending ? now - last : 0;
        w.LinkDownUs += linkDown ? now - last : 0;
        w.Aborted += aborted;
        w.Restarts += aborted != 0;
        if (pending || linkDown || aborted != 0) settled = now;
        last = now;
        w.SettledUs = now - settled;
        if (w.SettledUs >= 2 * ruleUs || w.WaitedUs >= capUs) return w;
        Nap(host, std::chrono::microseconds(500));
    }
}

// What kept the hang check's count off during the wait, for the log of a wait that ended without a
// reset or outlasted the rule's four checks.
std::string CountKeptOff(const Run& run, const HangWait& w)
{
    char text[400];
    std::snprintf(text, sizeof(text),
                  " (the hang check finds a send hung at the %uth check in a row, %llu ms apart; NDIS had a reset "
                  "in progress for %llu ms of the wait and was told the link was down for %llu ms of it, the driver "
                  "gave back %llu list(s) aborted from its transmit ring in %u restart(s), %llu frame(s) found no "
                  "receive descriptor; none of these for the last %llu ms)",
                  kChecksToFindAHungSend,
                  static_cast<unsigned long long>(run.HangCheckPeriodUs / 1000),
                  static_cast<unsigned long long>(w.ResetPendingUs / 1000),
                  static_cast<unsigned long long>(w.LinkDownUs / 1000), static_cast<unsigned long long>(w.Aborted),
                  w.Restarts, static_cast<unsigned long long>(w.NoDescriptor),
                  static_cast<unsigned long long>(w.SettledUs / 1000));
    return text;
}

// The life events of an adapter, chosen at random.
enum Event : unsigned {
    PauseRestart,
    Reset,
    Sleep,
    SleepArmed,
    LinkFlap,
    PacketFilter,
    ReceiveScaling,
    Multicast,
    Moderation,
    Offloads,
    Query,
    StuckTransmitter,      // the hang check (NDIS's, or the driver's own timer) resets the adapter
    LostConfiguration,     // found by the hang check, recovered by the reset
    SleepRacedByReset,     // a reset from another processor meets the set-power to D3
    RequestsWhileAsleep,   // NDIS's requests and a reset reach the sleeping adapter
    SleepWithStuckTransmitter,
    SleepLateInterrupts,   // interrupts delivered late around a sleep; a shared line's routine asleep
    SleepLinkFlap,         // the cable goes while the adapter sleeps
    D0RacedByReset,        // a reset from another processor meets the set-power to D0
    PauseRacedByReset,     // a reset from another processor meets the pause or the restart
    CancelQueuedSends,     // the protocol cancels sends the driver queues
    BusyProcessor,         // a processor takes no deferred call for a while around a reset or a sleep
    EventCount
};
// How often each comes, out of the sum.
constexpr unsigned kEventWeights[EventCount] = {3, 4, 2, 2, 2, 3, 2, 2, 1, 1, 4, 1, 1, 3, 2, 1, 3, 1, 2, 2, 2, 3};

// Whether the event can happen to the adapter. A lost configuration only where the driver brings
// the function back: the PCI parts keep no copy of it to restore (a known limit), and the recovery
// keeps the MSI-X capability and message table of one granted message only.
bool Applies(const Run& run, Event e)
{
    return e != LostConfiguration || (run.PciExpress && (run.Messages == 0 || (run.Messages == 1 && run.Msix)));
}

// One of the events that can happen to the adapter, by their weights.
Event Pick(const Run& run, std::mt19937& rng)
{
    const auto weight = [&run](unsigned e) { return Applies(run, static_cast<Event>(e)) ? kEventWeights[e] : 0; };
    unsigned total = 0;
    for (unsigned e = 0; e < EventCount; ++e) total += weight(e);
    unsigned r = rng() % total;
    for (unsigned e = 0; e < EventCount; ++e) {
        if (r < weight(e)) return static_cast<Event>(e);
        r -= weight(e);
    }
    return Query;
}

// The requests NDIS may hand a sleeping adapter, one at random; the receive filter's changes
// are noted for the checks.
void RequestAsleep(Host& host, Run& run, std::mt19937& rng, std::string* text)
{
    const int a = run.Index;
    char line[96];
    switch (rng() % 7) {
    case 0: {
        const std::vector<Address> list = MulticastList(rng);
        std::snprintf(line, sizeof(line), "multicast list of %zu %s", list.size(),
                      StatusText(SetReceiveFilter(host, run, nullptr, &list)).c_str());
        break;
    }
    case 1: {
        const ULONG filter = kFilters[rng() % std::size(kFilters)];
        std::snprintf(line, sizeof(line), "packet filter 0x%02lx %s", static_cast<unsigned long>(filter),
                      StatusText(SetReceiveFilter(host, run, &filter, nullptr)).c_str());
        break;
    }
    case 2: {
        const unsigned processors = 1 + rng() % g_processors;
        std::snprintf(line, sizeof(line), "receive scaling over %u %s", processors,
                      StatusText(host.Set(a, OID_GEN_RECEIVE_SCALE_PARAMETERS,
                                          qxe::test::RssParameters(processors)).Status).c_str());
        break;
    }
    case 3:
        std::snprintf(line, sizeof(line), "moderation %s",
                      StatusText(host.Set(a, OID_GEN_INTERRUPT_MODERATION, InterruptModeration(rng() % 2)).Status).c_str());
        break;
    case 4:
        std::snprintf(line, sizeof(line), "offload parameters %s",
                      StatusText(host.Set(a, OID_TCP_OFFLOAD_PARAMETERS, OffloadParameters(rng)).Status).c_str());
        break;
    case 5: {
        static const NDIS_OID queries[] = {OID_GEN_LINK_SPEED, OID_GEN_MEDIA_CONNECT_STATUS, OID_GEN_XMIT_OK,
                                           OID_GEN_RCV_OK, OID_GEN_STATISTICS};
        const NDIS_OID oid = queries[rng() % 5];
        std::snprintf(line, sizeof(line), "query 0x%08x %s", static_cast<unsigned>(oid),
                      StatusText(host.Query(a, oid, oid == OID_GEN_STATISTICS ? 512 : 8).Status).c_str());
        break;
    }
    default: {
        std::string reset;
        NdisReset(host, run, rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL, &reset);
        std::snprintf(line, sizeof(line), "reset %s", reset.c_str());
        break;
    }
    }
    *text += std::string(text->empty() ? "" : ", ") + line;
}

// One life event of the adapter, chosen at random; numbered for the log.
void LifeEvent(Host& host, Run& run, std::mt19937& rng, unsigned event)
{
    const int a = run.Index;
    const KIRQL irql = rng() % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL;
    switch (Pick(run, rng)) {
    case PauseRestart: {
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        const NDIS_STATUS paused = host.PauseAdapter(a, irql);
        const NDIS_STATUS restarted = host.RestartAdapter(a, irql);
        std::printf("%d event %u: pause %s, restart %s\n", a, event, StatusText(paused).c_str(),
                    StatusText(restarted).c_str());
        break;
    }
    case Reset: {
        // One reset, or two back to back (the second as soon as the first has finished).
        const unsigned resets = rng() % 2 ? 2 : 1;
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        std::string text;
        for (unsigned i = 0; i < resets; ++i) {
            std::string one;
            NdisReset(host, run, irql, &one);
            text += std::string(i ? ", " : "") + one;
        }
        std::printf("%d event %u: reset %s\n", a, event, text.c_str());
        break;
    }
    case Sleep: {
        // To D3 and back as NDIS does it (the host pauses first where the build wants that).
        // A build that keeps running through a suspend gets sends while the device sleeps,
        // and must refuse them.
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        NapMs(host, 1 + rng() % 20);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: D3 %s, D0 %s\n", a, event, StatusText(d3).c_str(), StatusText(d0).c_str());
        break;
    }
    case SleepArmed: {
        // Asleep with wake on the magic packet armed while the partner sends; at last the
        // partner's magic packet, which may wake the machine before the OS brings it back.
        const NDIS_STATUS armed = ArmMagicPacket(host, a, true);
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        for (unsigned i = rng() % 8; i > 0; --i) {
            PartnerSends(host, run, Dest::Broadcast, rng, 64 + rng() % 200);
            NapMs(host, 1);
        }
        PartnerSendsRaw(host, a, qxe::tools::MagicFrame(run.Station));
        NapMs(host, 1 + rng() % 10);
        bool woken = false;
        host.Locked([&] { woken = (host.Device(a).CfgRead(host.Device(a).PmCapOffset() + 4u, 2) & 0x8000) != 0; });
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        const NDIS_STATUS disarmed = ArmMagicPacket(host, a, false);
        std::printf("%d event %u: wake armed %s, D3 %s, %s, D0 %s, disarmed %s\n", a, event,
                    StatusText(armed).c_str(), StatusText(d3).c_str(), woken ? "woken" : "asleep",
                    StatusText(d0).c_str(), StatusText(disarmed).c_str());
        break;
    }
    case LinkFlap: {
        const uint64_t downUs = 1000ull * (50 + rng() % 3000);
        host.Locked([&] { host.Device(a).Partner().UnplugFor(downUs); });
        std::printf("%d event %u: link down for %llu ms\n", a, event, static_cast<unsigned long long>(downUs / 1000));
        break;
    }
    case PacketFilter: {
        // A filter of the protocol's, the empty one among them, tested with frames of every
        // kind; then back to what the traffic needs.
        const ULONG filter = kFilters[rng() % std::size(kFilters)];
        const NDIS_STATUS status = SetReceiveFilter(host, run, &filter, nullptr);
        std::printf("%d event %u: set packet filter 0x%02lx %s\n", a, event, static_cast<unsigned long>(filter),
                    StatusText(status).c_str());
        ProbeFilter(host, run, rng, event);
        SetReceiveFilter(host, run, &kTrafficFilter, nullptr);
        break;
    }
    case ReceiveScaling: {
        const unsigned processors = 1 + rng() % g_processors;
        const auto r = host.Set(a, OID_GEN_RECEIVE_SCALE_PARAMETERS, qxe::test::RssParameters(processors));
        std::printf("%d event %u: receive scaling over %u processors %s\n", a, event, processors,
                    StatusText(r.Status).c_str());
        break;
    }
    case Multicast: {
        const std::vector<Address> list = MulticastList(rng);
        const NDIS_STATUS status = SetReceiveFilter(host, run, nullptr, &list);
        std::printf("%d event %u: multicast list of %zu %s\n", a, event, list.size(), StatusText(status).c_str());
        ProbeFilter(host, run, rng, event);
        break;
    }
    case Moderation: {
        const bool on = rng() % 2;
        const auto r = host.Set(a, OID_GEN_INTERRUPT_MODERATION, InterruptModeration(on));
        std::printf("%d event %u: interrupt moderation %s %s\n", a, event, on ? "on" : "off",
                    StatusText(r.Status).c_str());
        break;
    }
    case Offloads: {
        const auto r = host.Set(a, OID_TCP_OFFLOAD_PARAMETERS, OffloadParameters(rng));
        std::printf("%d event %u: offload parameters %s\n", a, event, StatusText(r.Status).c_str());
        break;
    }
    case StuckTransmitter: {
        // The transmitter stops serving its doorbells: the hang check finds the sends that no
        // longer finish and the adapter is reset; then the transmitter works again. A reset
        // still in progress from before, a link flap and a restart of the transmit ring put the
        // check's count off (WaitForHangReset); a minute bounds the wait.
        const uint64_t resets = [&] { uint64_t n = 0; host.Locked([&] { n = host.ResetCount(a); }); return n; }();
        host.Locked([&] { host.Device(a).SetTransmitHeld(true); });
        const HangWait wait = WaitForHangReset(host, run, resets, 60000000);
        host.Locked([&] { host.Device(a).SetTransmitHeld(false); });
        const bool late = !wait.Reset || wait.WaitedUs > kChecksToFindAHungSend * run.HangCheckPeriodUs;
        std::printf("%d event %u: stuck transmitter, %s after %llu ms%s\n", a, event, wait.Reset ? "reset" : "no reset",
                    static_cast<unsigned long long>(wait.WaitedUs / 1000), late ? CountKeptOff(run, wait).c_str() : "");
        break;
    }
    case LostConfiguration: {
        // The function's configuration back at its power-on values behind the driver (a hot
        // reset, a power loss): the hang check finds it and the adapter is brought back.
        const uint64_t resets = [&] { uint64_t n = 0; host.Locked([&] { n = host.ResetCount(a); }); return n; }();
        host.Locked([&] { host.Device(a).LoseConfig(); });
        const bool reset = WaitVirtual(host, run, 5000000, [&] {
            uint64_t n = 0;
            host.Locked([&] { n = host.ResetCount(a); });
            return n != resets;
        });
        std::printf("%d event %u: configuration lost, %s\n", a, event, reset ? "reset" : "no reset");
        ProbeFilter(host, run, rng, event);  // frames come in again
        break;
    }
    case SleepRacedByReset: {
        // NDIS resets from another processor while its set-power to D3 is under way (it may come
        // first, or after the sleep).
        std::string reset;
        std::thread racer = ResetFromAnotherProcessor(host, run, RaceDelayUs(rng), AnyIrql(rng), &reset);
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        racer.join();
        NapMs(host, 1 + rng() % 10);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: D3 %s raced by reset %s, D0 %s\n", a, event, StatusText(d3).c_str(), reset.c_str(),
                    StatusText(d0).c_str());
        break;
    }
    case RequestsWhileAsleep: {
        // What NDIS may hand a sleeping adapter; what it sets holds once it is back in D0.
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        std::string text;
        for (unsigned i = 1 + rng() % 4; i > 0; --i) RequestAsleep(host, run, rng, &text);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: D3 %s, asleep: %s; D0 %s\n", a, event, StatusText(d3).c_str(), text.c_str(),
                    StatusText(d0).c_str());
        ProbeFilter(host, run, rng, event);
        SetReceiveFilter(host, run, &kTrafficFilter, nullptr);
        break;
    }
    case SleepWithStuckTransmitter: {
        // The sleep comes while the transmitter holds what it was given: every send must come
        // back before the set-power completes.
        host.Locked([&] { host.Device(a).SetTransmitHeld(true); });
        NapMs(host, 1 + rng() % 10);
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        host.Locked([&] { host.Device(a).SetTransmitHeld(false); });
        NapMs(host, 1 + rng() % 10);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: stuck transmitter, D3 %s, D0 %s\n", a, event, StatusText(d3).c_str(),
                    StatusText(d0).c_str());
        break;
    }
    case SleepLateInterrupts: {
        // Interrupts that reach their routine late, as a machine may deliver them (every processor
        // they aim at busy above the device's level): held across a sleep, or over the request
        // for D0, and delivered after it; or delivered by another processor while a set-power
        // runs, where the routine may meet a device already asleep. On a shared line another
        // device's interrupt calls the routine while the adapter sleeps.
        const unsigned how = rng() % (run.Messages == 0 ? 5 : 4);
        const int after = rng() % 2 ? -1 : static_cast<int>(run.ControlCpu);  // its processor, or this one
        // The interrupts the device signalled while they were held.
        std::atomic<uint64_t> signalledAtHold{0}, held{0};
        const auto hold = [&] {
            host.Locked([&] {
                host.HoldInterrupts(a);
                signalledAtHold = host.InterruptStatsOf(a).Signalled;
            });
        };
        const auto deliver = [&](int cpu) {
            host.Locked([&] {
                held = host.InterruptStatsOf(a).Signalled - signalledAtHold;
                host.DeliverHeldInterrupts(a, cpu);
            });
        };
        NDIS_STATUS d3 = kNotIssued, d0 = kNotIssued;
        const char* what = "";
        // Held while the data path runs, the device signals its traffic before the sleep.
        const auto holdWhileRunning = [&] {
            hold();
            NapMs(host, 1 + rng() % 5);
        };
        const auto sleep = [&] {
            d3 = GatedPower(host, run, NdisDeviceStateD3);
            NapMs(host, 1 + rng() % 10);
        };
        if (how == 0) {
            what = "interrupts held across the sleep, delivered after D0";
            holdWhileRunning();
            sleep();
            d0 = GatedPower(host, run, NdisDeviceStateD0);
            NapMs(host, rng() % 20);
            deliver(after);
        } else if (how == 1) {
            // Held from the request for D0 until the link is back and the data path runs again.
            what = "interrupts held over the request for D0, delivered after it";
            sleep();
            hold();
            d0 = GatedPower(host, run, NdisDeviceStateD0);
            WaitVirtual(host, run, 3000000, [&] {
                uint64_t signalled = 0;
                host.Locked([&] { signalled = host.InterruptStatsOf(a).Signalled; });
                return signalled != signalledAtHold;
            });
            deliver(after);
        } else if (how <= 3) {
            const bool toD0 = how == 3;
            what = toD0 ? "interrupts held across the sleep, delivered by another processor during the set-power to D0"
                        : "interrupts held, delivered by another processor during the set-power to D3";
            holdWhileRunning();
            if (toD0) sleep();
            std::thread other =
                OnAnotherProcessor(host, run, RaceDelayUs(rng), [&] { deliver(static_cast<int>(run.ResetCpu)); });
            (toD0 ? d0 : d3) = GatedPower(host, run, toD0 ? NdisDeviceStateD0 : NdisDeviceStateD3);
            other.join();
            if (!toD0) {
                NapMs(host, 1 + rng() % 10);
                d0 = GatedPower(host, run, NdisDeviceStateD0);
            }
        } else {
            what = "a shared line's routine called while asleep";
            held = 0;
            d3 = GatedPower(host, run, NdisDeviceStateD3);
            for (unsigned i = 1 + rng() % 3; i > 0; --i) {
                host.SharedLineInterrupt(a, run.ControlCpu);
                NapMs(host, 1 + rng() % 3);
            }
            d0 = GatedPower(host, run, NdisDeviceStateD0);
        }
        std::printf("%d event %u: %s (D3 %s, D0 %s; %llu held)\n", a, event, what, StatusText(d3).c_str(),
                    StatusText(d0).c_str(), static_cast<unsigned long long>(held.load()));
        break;
    }
    case SleepLinkFlap: {
        // The cable goes while the adapter sleeps, back before or after the return to D0.
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        const uint64_t downUs = 1000ull * (50 + rng() % 3000);
        host.Locked([&] { host.Device(a).Partner().UnplugFor(downUs); });
        NapMs(host, 1 + rng() % 20);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        std::printf("%d event %u: D3 %s, link down for %llu ms, D0 %s\n", a, event, StatusText(d3).c_str(),
                    static_cast<unsigned long long>(downUs / 1000), StatusText(d0).c_str());
        break;
    }
    case D0RacedByReset: {
        // NDIS resets from another processor while its set-power to D0 is under way.
        const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
        NapMs(host, 1 + rng() % 10);
        std::string reset;
        std::thread racer = ResetFromAnotherProcessor(host, run, RaceDelayUs(rng), AnyIrql(rng), &reset);
        const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
        racer.join();
        std::printf("%d event %u: D3 %s, D0 %s raced by reset %s\n", a, event, StatusText(d3).c_str(),
                    StatusText(d0).c_str(), reset.c_str());
        break;
    }
    case PauseRacedByReset: {
        // NDIS resets from another processor while it pauses the adapter, or restarts it.
        std::unique_lock<std::shared_mutex> gate(run.Gate);
        std::string reset;
        std::thread racer = ResetFromAnotherProcessor(host, run, RaceDelayUs(rng), AnyIrql(rng), &reset);
        const NDIS_STATUS paused = host.PauseAdapter(a, irql);
        const NDIS_STATUS restarted = host.RestartAdapter(a, irql);
        racer.join();
        std::printf("%d event %u: pause %s, restart %s, raced by reset %s\n", a, event, StatusText(paused).c_str(),
                    StatusText(restarted).c_str(), reset.c_str());
        break;
    }
    case CancelQueuedSends: {
        // The protocol cancels lists the driver queues behind a stuck transmitter: each comes back
        // once, aborted or sent.
        host.Locked([&] { host.Device(a).SetTransmitHeld(true); });
        NapMs(host, 2 + rng() % 8);   // the senders fill the ring meanwhile
        static const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x98};
        const ULONG_PTR cancelId = (ULONG_PTR(a + 1) << 24) | event;
        const unsigned count = 8 + rng() % 56;
        std::vector<qxe::host::SendSpec> chain;
        for (unsigned i = 0; i < count; ++i) {
            chain.push_back(Spec(Frame(peer, 60 + rng() % 200, event << 8 | i)));
            if (rng() % 4 != 0) chain.back().Info.push_back({NetBufferListCancelId, cancelId});
        }
        bool sent = false;
        host.Locked([&] {
            if (host.StateOf(a) != AdapterState::Running) return;
            host.Send(a, host.BuildSendChain(chain), irql, 0, run.ControlCpu);
            run.Sent += count;
            sent = true;
        });
        Nap(host, std::chrono::microseconds(rng() % 2000));
        if (sent) host.CancelSends(a, reinterpret_cast<PVOID>(cancelId), AnyIrql(rng));
        host.Locked([&] { host.Device(a).SetTransmitHeld(false); });
        std::printf("%d event %u: %s lists sent behind a stuck transmitter, cancelled\n", a, event,
                    sent ? std::to_string(count).c_str() : "no");
        break;
    }
    case BusyProcessor: {
        // Its timers' routines and the deferred calls of its interrupts wait meanwhile: whatever
        // waits for them waits until the processor is back.
        const uint64_t leadMs = rng() % 300;
        const uint64_t holdMs = leadMs + 20 + rng() % 1000;
        std::string busy;
        BusyElsewhere(host, run, rng, leadMs, holdMs, &busy);
        busy += " for " + std::to_string(holdMs) + " ms from " + std::to_string(leadMs) + " ms before ";
        std::string text;
        if (rng() % 2) {
            std::unique_lock<std::shared_mutex> gate(run.Gate);
            NdisReset(host, run, irql, &text);
            text = "a reset: " + text;
        } else {
            const NDIS_STATUS d3 = GatedPower(host, run, NdisDeviceStateD3);
            NapMs(host, 1 + rng() % 20);
            const NDIS_STATUS d0 = GatedPower(host, run, NdisDeviceStateD0);
            text = "a sleep: D3 " + StatusText(d3) + ", D0 " + StatusText(d0);
        }
        std::printf("%d event %u: %s%s\n", a, event, busy.c_str(), text.c_str());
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

// What a system shutdown meets besides the data path, the tools and the timers.
enum class Meets : unsigned {
    Traffic,
    QueuedReset,        // a reset handed over at dispatch level whose work item is still queued
    ResetAwaitingLink,  // a reset answered pending, waiting for the link (or still at work)
    ParkedQuery,        // a link-speed query parked while link detection runs
    SetPower,           // a set-power to D3, or back to D0, under way
    HeldSynchronised,   // a routine held at its step synchronised with the interrupt
    Count
};

// The call hook is the host's one: one adapter's shutdown holds a routine at a time.
std::atomic<bool> g_callHookTaken{false};

// A routine held on a sender processor at its step synchronised with the interrupt (an interrupt's
// deferred call reopens the interrupt there; the watchdog's and a work item's steps are others)
// until the shutdown returned, 200 ms at most.
struct HeldCall {
    std::atomic<bool> Reached{false};
    std::atomic<bool> Release{false};
};

// A request of NDIS's on another processor, answered whenever the driver answers it.
Handed& HandOver(Host& host, Run& run, std::string what, std::function<std::string(Handed&)> request)
{
    run.HandedOver.push_back(std::make_unique<Handed>());
    Handed& h = *run.HandedOver.back();
    h.What = std::move(what);
    h.Thread = OnAnotherProcessor(host, run, 0, [&h, request = std::move(request)] {
        h.Answer = request(h);
        h.Answered = true;
    });
    return h;
}

// The system shutdown as a real system makes it: NDIS calls the shutdown handler, for the power-off
// at passive level, for a crashing system at any level up to HIGH with the locks other processors
// hold held, while the rest of the machine goes on for a while (the senders still hand lists over,
// the tools send their requests, interrupts come late, timers run, the requests NDIS handed over
// before it are answered when the driver answers them; a crashing system's handler runs alone,
// the platform beginning nothing else until it returns, and counts nothing of them); then, after
// a while, the removal's halt and nothing else. It ends the adapter's life events.
void SystemShutdown(Host& host, Run& run, std::mt19937& rng, unsigned event)
{
    const int a = run.Index;
    std::string how;
    // A processor busy elsewhere from before the shutdown: a timer's routine queued there runs
    // after it.
    if (rng() % 3 == 0) {
        const uint64_t leadMs = rng() % 300;
        const uint64_t holdMs = leadMs + 20 + rng() % 1000;
        std::string busy;
        BusyElsewhere(host, run, rng, leadMs, holdMs, &busy);
        how += "; " + busy + " for " + std::to_string(holdMs) + " ms from " + std::to_string(leadMs) + " ms before it";
    }
    const Meets meets = static_cast<Meets>(rng() % unsigned(Meets::Count));
    Handed* handed = nullptr;
    bool workersBusy = false;
    auto held = std::make_shared<HeldCall>();
    bool hooked = false;
    std::string meeting;
    switch (meets) {
    case Meets::Traffic: meeting = "the data path, the tools and the timers"; break;
    case Meets::QueuedReset:
        // The system's worker threads are busy from before the reset until the shutdown has
        // returned (2 s at most): the reset's work item waits in the queue meanwhile.
        host.HoldWorkItems(true);
        workersBusy = true;
        handed = &HandOver(host, run, "a reset handed over at dispatch level, its work item queued",
                           [&host, &run](Handed& h) {
                               h.Issued = true;
                               std::string text;
                               NdisReset(host, run, DISPATCH_LEVEL, &text);
                               return text;
                           });
        WaitVirtual(host, run, 1000000, [&] {
            bool pending = false;
            host.Locked([&] { pending = host.ResetPending(a); });
            return pending || handed->Answered;
        });
        break;
    case Meets::ResetAwaitingLink: {
        const KIRQL irql = AnyIrql(rng);
        const std::string what = std::string("a reset handed over at ") + (irql ? "dispatch" : "passive") + " level";
        handed = &HandOver(host, run, what, [&host, &run, irql](Handed& h) {
            h.Issued = true;
            std::string text;
            NdisReset(host, run, irql, &text);
            return text;
        });
        WaitVirtual(host, run, 1000000, [&] {
            bool pending = false;
            host.Locked([&] { pending = host.ResetPending(a); });
            return pending || handed->Answered;
        });
        // Into its wait for the link, or still at its work.
        WaitVirtual(host, run, rng() % 500000);
        break;
    }
    case Meets::ParkedQuery: {
        // The cable goes for two to five seconds: once NDIS is told, the driver detects the link
        // (three seconds at most), and a link-speed query waits for it.
        const uint64_t downUs = 1000ull * (2000 + rng() % 3000);
        host.Locked([&] { host.Device(a).Partner().UnplugFor(downUs); });
        const bool down = WaitVirtual(host, run, 3000000, [&] { return !NdisSeesLink(host, run); });
        meeting = "the link down for " + std::to_string(downUs / 1000) + " ms (NDIS " +
                  (down ? "told" : "not told yet") + ")";
        handed = &HandOver(host, run, "a link-speed query", [&host, a](Handed& h) {
            h.Issued = true;
            const qxe::host::OidResult r = host.Query(a, OID_GEN_LINK_SPEED, 8);
            return r.Issued ? (r.Pended ? "pending " : "") + StatusText(r.Status) : std::string("not issued");
        });
        // Handed over before the shutdown: its thread may start late on a loaded machine.
        WaitVirtual(host, run, 1000000, [&] { return handed->Issued.load(); });
        WaitVirtual(host, run, rng() % 50000);
        break;
    }
    case Meets::SetPower: {
        const bool toD0 = rng() % 2;
        if (toD0) {
            meeting = "D3 " + StatusText(GatedPower(host, run, NdisDeviceStateD3));
            NapMs(host, 1 + rng() % 10);
        }
        const std::string what = std::string("a set-power to ") + (toD0 ? "D0" : "D3");
        handed = &HandOver(host, run, what, [&host, &run, toD0](Handed& h) {
            std::unique_lock<std::shared_mutex> gate(run.Gate);
            h.Issued = true;
            return StatusText(OsPower(host, run, toD0 ? NdisDeviceStateD0 : NdisDeviceStateD3));
        });
        WaitVirtual(host, run, 1000000, [&] { return handed->Issued.load(); });
        Nap(host, std::chrono::microseconds(RaceDelayUs(rng)));
        break;
    }
    default: {
        bool expected = false;
        hooked = g_callHookTaken.compare_exchange_strong(expected, true);
        if (!hooked) {
            meeting = "the data path, the tools and the timers (the other adapter holds a routine)";
            break;
        }
        host.SetCallHook([&host, held](std::string_view call) {
            if (!t_sender || call != "NdisMSynchronizeWithInterruptEx") return false;
            held->Reached = true;
            host.Descheduled([&held] {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (!held->Release && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            });
            return true;
        });
        // The partners' frames bring the interrupts whose deferred calls reach that step.
        for (unsigned i = 0; i < 100 && !held->Reached; ++i) {
            PartnerSends(host, run, Dest::Broadcast, rng);
            NapMs(host, 1);
        }
        host.SetCallHook(nullptr);
        meeting = held->Reached
                      ? "a routine held at its step synchronised with the interrupt"
                      : "the data path, the tools and the timers (no routine reached a synchronised step)";
        break;
    }
    }
    if (handed) meeting = (meeting.empty() ? "" : meeting + ", ") + handed->What;
    // Interrupts held from just before it, delivered after it; frames that bring deferred calls
    // under way as it comes.
    const bool late = rng() % 2;
    std::atomic<uint64_t> signalledAtHold{0};
    if (late) {
        host.Locked([&] {
            host.HoldInterrupts(a);
            signalledAtHold = host.InterruptStatsOf(a).Signalled;
        });
    }
    for (unsigned i = rng() % 8; i > 0; --i) PartnerSends(host, run, Dest::Broadcast, rng);
    if (late) NapMs(host, 1 + rng() % 5);

    const bool crash = rng() % 2;
    static const KIRQL kCrashLevels[] = {PASSIVE_LEVEL, DISPATCH_LEVEL, HIGH_LEVEL};
    const KIRQL irql = crash ? kCrashLevels[rng() % 3] : static_cast<KIRQL>(PASSIVE_LEVEL);
    // Another processor watches the call: it frees the worker threads it kept busy, after 2 s
    // at most, and fails the run when the handler does not return.
    std::atomic<bool> returned{false};
    std::thread watch([&] {
        host.BindThread(run.RacerCpu);
        const uint64_t from = Now(host);
        const auto realFrom = std::chrono::steady_clock::now();
        bool busy = workersBusy;
        for (;;) {
            const bool done = returned;
            const uint64_t now = Now(host);
            if (busy && (done || now - from >= 2000000)) {
                host.HoldWorkItems(false);
                busy = false;
            }
            if (done) return;
            if (now - from >= 60000000 || std::chrono::steady_clock::now() - realFrom >= std::chrono::minutes(10)) {
                Failure("%d event %u: the %s shutdown handler has not returned (%llu ms of the machine's time)", a,
                        event, crash ? "crashing" : "power-off", static_cast<unsigned long long>((now - from) / 1000));
                std::fflush(stdout);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    host.Shutdown(a, crash ? NdisShutdownBugCheck : NdisShutdownPowerOff, irql);
    returned = true;
    watch.join();
    held->Release = true;
    if (hooked) g_callHookTaken = false;

    // The machine goes on.
    uint64_t lateHeld = 0;
    if (late) {
        NapMs(host, rng() % 20);
        const int cpu = rng() % 2 ? -1 : static_cast<int>(run.ControlCpu);  // its processor, or this one
        host.Locked([&] {
            lateHeld = host.InterruptStatsOf(a).Signalled - signalledAtHold;
            host.DeliverHeldInterrupts(a, cpu);
        });
        how += "; interrupts held from before it, " + std::to_string(lateHeld) + " delivered after it";
    }
    if (run.Messages == 0 && rng() % 2) {
        const unsigned calls = 1 + rng() % 3;
        for (unsigned i = 0; i < calls; ++i) {
            host.SharedLineInterrupt(a, run.ControlCpu);
            NapMs(host, 1 + rng() % 3);
        }
        how += "; another device's interrupt on the shared line " + std::to_string(calls) + " time(s) after it";
    }
    const uint64_t whileMs = 100 + rng() % 3000;
    WaitVirtual(host, run, whileMs * 1000);
    std::string answer;
    if (handed) {
        handed->Told = handed->Answered;
        answer = handed->Told ? " (answered " + handed->Answer + ")" : " (not answered yet)";
    }
    const std::string action = crash ? "crashing shutdown at IRQL " + std::to_string(irql) : "power-off shutdown";
    std::printf("%d event %u: %s, meeting %s%s%s; then %llu ms of the machine going on\n", a, event, action.c_str(),
                meeting.c_str(), answer.c_str(), how.c_str(), static_cast<unsigned long long>(whileMs));
}

// The end of the adapter's life: a surprise removal, plain, while the device sleeps, with sends
// the stuck transmitter holds and send calls running, raced by a reset from another processor,
// or from another processor while a set-power to D3 or to D0 is under way. NDIS then pauses and
// halts it.
// After a system shutdown only the plain one comes (NDIS hands over nothing more; the senders still
// call).
// *busy: a processor busy elsewhere from up to 1.5 s before the removal until NDIS's halt is over,
// up to 1.5 s after the removal or 5 s after the hold began, whichever comes first, else -1: a
// timer's routine queued meanwhile is still queued when the halt stops the timers, and a halt
// that waits for it waits until the processor is back (the control thread ends the hold once the
// halt is over). The 5 s bound holds when NDIS's halt runs inside one of this thread's own calls
// (the set-power racing the removal), before the hold can be shortened.
void Removal(Host& host, Run& run, std::mt19937& rng, unsigned event, int* busy, bool afterShutdown)
{
    const int a = run.Index;
    std::string how;
    std::string reset;
    std::thread racer;
    std::unique_lock<std::shared_mutex> gate(run.Gate, std::defer_lock);
    bool removed = false;
    *busy = -1;
    uint64_t afterMs = 0;
    if (rng() % 2 == 0) {
        // Held until the removal has been made (what comes before it may wait for the senders),
        // then up to afterMs more.
        const uint64_t leadMs = 100 + rng() % 1400;
        afterMs = 100 + rng() % 1400;
        *busy = static_cast<int>(BusyElsewhere(host, run, rng, leadMs, 5000, &how));
        how += " from " + std::to_string(leadMs) + " ms before the removal until its halt or " +
               std::to_string(afterMs) + " ms after it: ";
    }
    switch (afterShutdown ? 6 : rng() % 6) {
    case 6:
        how += "surprise removal after the shutdown";
        break;
    case 0:
        how += "surprise removal";
        gate.lock();
        break;
    case 1:
        how += "surprise removal while asleep (D3 " + StatusText(GatedPower(host, run, NdisDeviceStateD3)) + ")";
        gate.lock();
        break;
    case 2:
        how += "surprise removal with sends in flight";
        host.Locked([&] { host.Device(a).SetTransmitHeld(true); });
        NapMs(host, 1 + rng() % 5);
        break;
    case 3:
        how += "surprise removal raced by a reset";
        racer = ResetFromAnotherProcessor(host, run, rng() % 2000, AnyIrql(rng), &reset);
        Nap(host, std::chrono::microseconds(rng() % 2000));
        break;
    default: {
        // The removal meets the set-power under way (or comes just before it).
        const bool toD0 = rng() % 2;
        if (toD0) {
            how += "D3 " + StatusText(GatedPower(host, run, NdisDeviceStateD3)) + ", ";
            NapMs(host, 1 + rng() % 10);
        }
        std::thread other = OnAnotherProcessor(host, run, RaceDelayUs(rng), [&] { SurpriseRemoval(host, run); });
        const NDIS_STATUS power = GatedPower(host, run, toD0 ? NdisDeviceStateD0 : NdisDeviceStateD3);
        other.join();
        how += std::string("surprise removal during the set-power to ") + (toD0 ? "D0" : "D3") + " (" +
               StatusText(power) + ")";
        removed = true;
        break;
    }
    }
    if (!removed) SurpriseRemoval(host, run);
    if (*busy >= 0) EndHold(host, static_cast<unsigned>(*busy), a, Now(host) + afterMs * 1000);
    if (gate.owns_lock()) gate.unlock();
    if (racer.joinable()) {
        racer.join();
        how += " (reset " + reset + ")";
    }
    std::printf("%d event %u: %s\n", a, event, how.c_str());
}

void Control(Host& host, Run& run, uint32_t seed, double seconds)
{
    host.BindThread(run.ControlCpu);
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // The removal comes at a random moment of the last quarter; a system shutdown, where one ends
    // the life events, at one from the middle on.
    const double removal = seconds * (0.75 + 0.2 * (rng() % 1000) / 1000.0);
    const double shutdown = removal * (0.5 + 0.45 * (rng() % 1000) / 1000.0);
    unsigned events = 0;
    while (elapsed() < removal && !(run.ShutsDown && elapsed() >= shutdown)) {
        LifeEvent(host, run, rng, ++events);
        NapMs(host, 1 + rng() % 20);
    }
    // Also when a long event went past both moments.
    if (run.ShutsDown) SystemShutdown(host, run, rng, ++events);
    std::thread racer(Racer, std::ref(host), std::ref(run));
    int busy = -1;
    Removal(host, run, rng, ++events, &busy, run.ShutsDown);
    // The senders keep trying while NDIS gets round to its pause and halt (at a scheduling point
    // of whichever processor comes first).
    NapMs(host, 20);
    // Longer than the platform's own two minutes of the machine's time for what the halt waits
    // for (a reset, a request), so that the verifier tells first what held it back; a busy host
    // may stretch it well past that time of its own, and the real-time bound only ends a run whose
    // clock stopped.
    const auto removed = std::chrono::steady_clock::now();
    const uint64_t removedAt = Now(host);
    bool halted = false;
    while (!halted && Now(host) - removedAt < 150000000 &&
           std::chrono::steady_clock::now() - removed < std::chrono::minutes(10)) {
        host.Idle();
        host.Locked([&] { halted = host.StateOf(run.Index) == AdapterState::Halted; });
    }
    if (busy >= 0) EndHold(host, static_cast<unsigned>(busy), run.Index, 0);
    if (!halted) {
        // The halt was held back: NDIS would wait for ever. What the run handed over is named.
        std::string waiting;
        bool pending = false;
        host.Locked([&] { pending = host.ResetPending(run.Index); });
        if (pending) waiting += "; a reset is still pending";
        for (const auto& h : run.HandedOver)
            if (!h->Answered) waiting += "; " + h->What + " before the shutdown is not answered";
        Failure("%d event %u: the adapter was never halted (%llu ms of the machine's time, %lld s of the host's)%s",
                run.Index, ++events, static_cast<unsigned long long>((Now(host) - removedAt) / 1000),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - removed).count()),
                waiting.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::printf("%d event %u: halt\n", run.Index, ++events);
    run.Events = events;
    ++g_halted;
    racer.join();
    // What NDIS handed over before the shutdown was answered by the halt at the latest.
    for (auto& h : run.HandedOver) {
        h->Thread.join();
        if (!h->Told) {
            std::printf("%d: %s before the shutdown, answered %s after it\n", run.Index, h->What.c_str(),
                        h->Answer.c_str());
        }
    }
    // This processor stays until the run ends and every adapter is halted: the other adapter's
    // messages and receive DPCs may be aimed at it.
    while (elapsed() < seconds || g_halted < g_runs.size()) NapMs(host, 10);
}

// The messages the capability can carry: MSI-X up to its table, MSI a power of two up to what
// the function offers.
bool MessagesFit(const qxe::sim::DeviceConfig& config, ULONG count)
{
    if (config.HasMsix) return count <= config.MsixTableSize;
    return config.HasMsi && count <= (1u << config.MsiMultipleMessageLog2) && (count & (count - 1)) == 0;
}

// A device of the chip with its factory contents, its PHY and link partner, its adapter key and
// the interrupt the system grants it: with `messages` 0 a line, else that many messages (one
// when the device's capability cannot carry them), through MSI-X where the device has it unless
// `msi` asks for its MSI capability.
bool AddAdapter(Host& host, Run& run, unsigned threads, ULONG messages, bool msi)
{
    const qxe::sim::DeviceConfig config = qxe::sim::PersonalityFor(run.Chip);
    run.PciExpress = config.PciExpress;
    qxe::sim::Device& device = host.AddDevice(config);
    if (messages != 0) {
        qxe::host::DeviceKnobs& knobs = host.DeviceKnobsOf(run.Index);
        knobs.MessageInterrupts = true;
        knobs.MessageCount = MessagesFit(config, messages) ? messages : 1;
        if (msi && config.HasMsi) {
            knobs.MessageVia = qxe::host::DeviceKnobs::MessageCapability::Msi;
            knobs.MessageCount = 1;
        }
    }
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

// The interrupt granted: "line" (shared), or "msi:N" or "msix:N" for N messages.
std::string InterruptText(const Run& run)
{
    if (run.Messages == 0) return "line";
    return std::string(run.Msix ? "msix:" : "msi:") + std::to_string(run.Messages);
}

// Start-up, restart and the packet filter, then the link against the partner; false when the
// adapter did not start (*init: the initialize's status).
bool StartAdapter(Host& host, Run& run, NDIS_STATUS* init)
{
    const int a = run.Index;
    *init = host.InitializeAdapter(a);
    if (*init != NDIS_STATUS_SUCCESS || host.RestartAdapter(a) != NDIS_STATUS_SUCCESS ||
        host.Set(a, OID_GEN_CURRENT_PACKET_FILTER, Bytes(kTrafficFilter)).Status != NDIS_STATUS_SUCCESS) {
        return false;
    }
    run.Epochs.push_back(FilterEpoch{kTrafficFilter, {}, 0, UINT64_MAX});
    const auto address = host.Query(a, OID_802_3_CURRENT_ADDRESS, 6);
    if (address.Status == NDIS_STATUS_SUCCESS && address.Data.size() >= 6) {
        std::memcpy(run.Station, address.Data.data(), 6);
    }
    // What the system granted: a driver without message support, or a function without the
    // capability, gets the line.
    const qxe::sim::InterruptMode mode = host.Device(a).CurrentInterruptMode();
    run.Messages = mode == qxe::sim::InterruptMode::Line ? 0 : host.DeviceKnobsOf(a).MessageCount;
    run.Msix = mode == qxe::sim::InterruptMode::Msix;
    host.Device(a).Partner().Plug();
    bool linked = false;
    for (int step = 0; step < 100 && !linked; ++step) {
        const auto r = host.Query(a, OID_GEN_MEDIA_CONNECT_STATUS, 4);
        linked = r.Status == NDIS_STATUS_SUCCESS && r.Data.size() >= 4 && r.Data[0] == 0;
        if (!linked) host.AdvanceTime(100000);
    }
    std::printf("adapter %d (chip %d) started, link %s, interrupt %s\n", a, run.Chip, linked ? "up" : "down",
                InterruptText(run).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options opt = Parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a hang still shows how far it got
    std::printf("qxe-stress: seed %u, %u processor threads, %s s, chip %d", opt.Seed, opt.Threads, opt.SecondsText.c_str(),
                opt.Chip);
    if (opt.SecondChip >= 0) std::printf(" and chip %d", opt.SecondChip);
    std::printf("\n");

    const std::vector<int> chips = opt.SecondChip >= 0 ? std::vector<int>{opt.Chip, opt.SecondChip}
                                                       : std::vector<int>{opt.Chip};
    static const char* const kInstances[] = {"{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}",
                                             "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE02}"};
    // Each sender is a processor; so is each adapter's control thread, tool, second tool and
    // the processor its racing resets come from. The senders and the control threads, which
    // last the whole run, come first: message n and a receive queue's DPC aim at processor n
    // (0 to 3).
    const auto n = static_cast<unsigned>(chips.size());
    g_processors = opt.Threads + 4 * n;
    g_senders = opt.Threads;
    for (unsigned i = 0; i < n; ++i) {
        auto run = std::make_unique<Run>();
        run->Index = static_cast<int>(i);
        run->Chip = chips[i];
        run->Instance = kInstances[i];
        run->ControlCpu = opt.Threads + i;
        run->ToolCpu = opt.Threads + n + i;
        run->RacerCpu = opt.Threads + 2 * n + i;
        run->ResetCpu = opt.Threads + 3 * n + i;
        g_runs.push_back(std::move(run));
    }
    // The interrupts by seed: an even seed gives every adapter a line (shared with another
    // device), an odd one messages, per adapter one, two or one per receive queue, or one through
    // the plain MSI capability (not MSI-X) of a part that has both.
    std::mt19937 grants(opt.Seed * 2654435761u);
    std::vector<ULONG> messages(n, 0);
    std::vector<bool> plainMsi(n, false);
    for (unsigned i = 0; i < n; ++i) {
        const unsigned queues = opt.Threads > 1 ? qxe::sim::PersonalityFor(chips[i]).RssQueues : 1;
        const ULONG choice[] = {1, 2, queues, 1};
        const unsigned pick = grants() % 4;
        messages[i] = opt.Seed % 2 ? choice[pick] : 0;
        plainMsi[i] = opt.Seed % 2 && pick == 3;
    }
    // A system shutdown ends the life events of one adapter or both, by seed (the one adapter of a
    // run with one, two seeds in three).
    const unsigned shutdowns = 1 + std::mt19937(opt.Seed * 2246822519u)() % 3;
    for (unsigned i = 0; i < n; ++i) g_runs[i]->ShutsDown = (shutdowns >> i) & 1;

    Host& host = qxe::host::Get();
    qxe::host::HostConfig config;
    config.Processors = g_processors;
    host.Reset(config);
    host.SetFailureHook([](const qxe::host::VerifierFailure& f) {
        ++g_failures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });
    for (auto& run : g_runs) AddAdapter(host, *run, opt.Threads, messages[run->Index], plainMsi[run->Index]);

    const std::string path = opt.DeliverableDir + "/" + opt.Deliverable + ".so";
    std::string error;
    if (!host.LoadDeliverable(path, &error)) {
        std::fprintf(stderr, "qxe-stress: cannot load %s: %s\n", path.c_str(),
                     qxe::tools::LoadFailure(path, opt.Deliverable, error, "qxe-stress").c_str());
        return qxe::tools::ExitStatus("qxe-stress", 2);
    }
    // The NDIS 6.30 and later builds run their own hang timer (DrvOption 0x2), which asks NDIS
    // for the reset itself; the older ones leave the hang check to NDIS. The version is the
    // driver file's own ("qxe630x64 ..."), known before its entry runs.
    const std::string version = host.Driver().Version;
    const bool ownHangTimer = version.size() >= 6 && version.compare(3, 3, "630") >= 0 && version.compare(3, 3, "999") <= 0;
    if (ownHangTimer) host.ServiceKey().SetDword("DrvOption", 0x2);
    if (host.CallDriverEntry() != 0) {
        std::fprintf(stderr, "qxe-stress: driver entry failed\n");
        return qxe::tools::ExitStatus("qxe-stress", 2);
    }
    const auto& chars = host.Characteristics().Copy;
    g_pmParameters = chars.MajorNdisVersion > 6 || chars.MinorNdisVersion >= 20;
    // NDIS's own hang check every 2 s, and its reset, where the driver left the check to NDIS.
    for (auto& run : g_runs) host.DeviceKnobsOf(run->Index).NdisHangCheck = chars.CheckForHangHandlerEx != nullptr;
    for (auto& run : g_runs) {
        NDIS_STATUS init = NDIS_STATUS_FAILURE;
        const bool started = StartAdapter(host, *run, &init);
        // Start-up must refuse the unsupported part, as qxe-sim's runs check; the run goes on
        // without it.
        if (run->Chip == qxe::sim::kUnsupportedPersonality) {
            if (started) {
                Failure("adapter %d (chip %d): start-up took the unsupported part, which it must refuse", run->Index,
                        run->Chip);
            } else {
                std::printf("adapter %d (chip %d): start-up refused the unsupported part (0x%08x), as it must: it "
                            "takes no part in the run\n",
                            run->Index, run->Chip, static_cast<unsigned>(init));
                run->Refused = true;
                ++g_halted;
            }
            continue;
        }
        if (!started) {
            std::fprintf(stderr, "qxe-stress: adapter %d (chip %d) did not start\n", run->Index, run->Chip);
            return qxe::tools::ExitStatus("qxe-stress", 2);
        }
        // The hang check's period: NDIS's, as the registration asks (2 s when it gives 0), or the
        // driver's own timer's.
        const auto attributes = host.RegistrationAttributes(run->Index);
        const UINT seconds = attributes ? attributes->CheckForHangTimeInSeconds : 0;
        run->HangCheckPeriodUs = chars.CheckForHangHandlerEx == nullptr ? kOwnHangTimerPeriodUs
                                                                        : 1000000ull * (seconds != 0 ? seconds : 2);
    }

    host.SetThreaded(true);
    std::vector<std::thread> threads;
    for (unsigned cpu = 0; cpu < opt.Threads; ++cpu)
        threads.emplace_back(Processor, std::ref(host), cpu, opt.Seed * 7919u + cpu);
    threads.emplace_back(Timer, std::ref(host));
    std::vector<std::thread> controls;
    for (auto& run : g_runs) {
        if (run->Refused) continue;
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

    const bool filtersKept = CheckIndicatedAgainstFilters(host);
    host.Unload();
    const std::string leaks = host.LeakReport();
    unsigned leakCount = 0;
    for (char ch : leaks) leakCount += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++leakCount;
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());

    bool ok = g_failures == 0 && leakCount == 0 && filtersKept;
    std::string perAdapter;
    for (size_t i = 0; i < g_runs.size(); ++i) {
        const Run& run = *g_runs[i];
        const Counts& c = counts[i];
        ok &= run.Sent == c.Completed && c.Twice == 0 && c.Indicated == c.Returned;
        char text[288];
        std::snprintf(text, sizeof(text),
                      " chip%zu=%d irq%zu=%s sent%zu=%llu completed%zu=%llu twice%zu=%llu indicated%zu=%llu "
                      "returned%zu=%llu tool%zu=%llu/%llu events%zu=%u",
                      i, run.Chip, i, InterruptText(run).c_str(), i, static_cast<unsigned long long>(run.Sent.load()),
                      i,
                      static_cast<unsigned long long>(c.Completed), i, static_cast<unsigned long long>(c.Twice), i,
                      static_cast<unsigned long long>(c.Indicated), i, static_cast<unsigned long long>(c.Returned), i,
                      static_cast<unsigned long long>(run.ToolAnswered.load()),
                      static_cast<unsigned long long>(run.ToolRequests.load()), i, run.Events.load());
        perAdapter += text;
    }
    qxe::tools::NoteOutput(std::printf("stress seed=%u threads=%u%s verifier=%u leaks=%u result=%s\n", opt.Seed, opt.Threads,
                perAdapter.c_str(), g_failures.load(), leakCount, ok ? "pass" : "fail"));
    return qxe::tools::ExitStatus("qxe-stress", ok ? 0 : 1);
}
