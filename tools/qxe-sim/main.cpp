// qxe-sim: loads one deliverable onto a simulated adapter and runs it, printing what happened
// and ending with one stable `summary key=value ...` line that scripts read.
//
//   qxe-sim [--deliverable NAME] [--deliverable-dir DIR] [--chip N | --chips LIST]
//           [--registry FILE] [--trace FILE] [--frames N | --script FILE | --soak N [--seed S]]
//   qxe-sim --tap [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--tap-command CMD]
//   qxe-sim --help
//
// --chips runs the whole job once per chip version of the list ("all", or numbers and ranges
// such as "0,2-62"), each on a fresh host, with one summary line per chip. --script and --soak
// run a life scenario (script.h) instead of the default run. Exit status: 0 when everything
// asked for happened, 1 when a run went wrong, 2 when the tool could not do what it was asked.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qxe_host.h>
#include <qxe_sim.h>
#include <qxe_fw_mailbox.h>
#include <phy_link.h>

#include "../../sim/personalities/chip_personalities.h"
#include "command_line.h"
#include "frames.h"
#include "image_origin.h"
#include "progress.h"
#include "mgmt_firmware_model.h"
#include "phy_patch_model.h"
#include "registry_file.h"
#include "script.h"
#include "standard_output.h"
#include "tap.h"
#include "text_file.h"
#include "support/rss_parameters.h"
#include "offload/offload_reference.h"

namespace {

struct Options {
    std::string Deliverable = QXE_DEFAULT_DELIVERABLE;  // the newest build of this architecture
    std::string DeliverableDir = QXE_DEFAULT_DELIVERABLE_DIR;
    std::vector<int> Chips = {62};  // the newest chip version
    std::string Registry;
    std::string Trace;
    unsigned long Frames = 1000;
    std::string Script;        // life events from a file instead of the default run
    unsigned long Soak = 0;    // random life events instead of the default run
    unsigned long Seed = 0;
    bool SeedGiven = false;
    bool Tap = false;          // real traffic through TAP devices (tap.h) instead of the default run
    std::string TapCommand;
};

constexpr const char* kUsage =
    "usage: qxe-sim [--deliverable NAME] [--deliverable-dir DIR] [--chip N | --chips LIST]\n"
    "               [--registry FILE] [--trace FILE] [--frames N | --script FILE | --soak N [--seed S]]\n"
    "       qxe-sim --tap [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--tap-command CMD]\n"
    "       qxe-sim --help\n";

// The options --help lists, in its order.
constexpr qxe::tools::OptionHelp kOptions[] = {
    {"--deliverable", "NAME", "the driver file NAME.so to load (default " QXE_DEFAULT_DELIVERABLE ")"},
    {"--deliverable-dir", "DIR", "where the driver files are (default: this build's, " QXE_DEFAULT_DELIVERABLE_DIR ")"},
    {"--chip", "N", "the simulated chip version, 0 to 62 (default 62, the newest)"},
    {"--chips", "LIST", "one run per chip version: all, or versions and ranges such as 0,2-62"},
    {"--registry", "FILE", "registry values for the service key and adapter 0's key"},
    {"--trace", "FILE", "write the controller's access trace to FILE"},
    {"--frames", "N", "frames sent each way in the default run (default 1000)"},
    {"--script", "FILE", "run the life script FILE instead of the default run"},
    {"--soak", "N", "run N random life events instead of the default run"},
    {"--seed", "S", "the soak's random seed (default: a random one, printed)"},
    {"--tap", "", "carry the system's own traffic through two TAP devices (root)"},
    {"--tap-command", "CMD", "the command run meanwhile by --tap (default: each side pings the other)"},
    {"--help", "", "this text"},
};

void PrintHelp(const qxe::tools::CommandLine& line) {
    std::printf("%s\nLoads a driver file onto a simulated adapter and runs it: start-up, traffic both ways,\n"
                "link loss, sleep and wake, pause, reset, halt and unload, then one summary line.\n\n",
                kUsage);
    line.PrintOptions();
    qxe::tools::NoteOutput(std::printf("\nNumbers are decimal, without leading zeros. Each option comes once, its value after a space.\n"
                "Chip 1 is the unsupported part: start-up must refuse it (a soak then runs no event).\n\n"
                "Exit status:\n"
                "  0  everything asked for happened\n"
                "  1  a run went wrong: a frame lost or damaged, a check of the default run failed, a leak,\n"
                "     a verifier failure, a halt that never ran, a script outcome other than the expected one\n"
                "  2  the tool could not do what it was asked: a command line it refuses, a file it cannot\n"
                "     read (or a script line it refuses: not an action, or an outcome the action never has),\n"
                "     a deliverable it cannot load, a trace or standard output it cannot write whole\n\n"
                "The script actions and their outcomes, the registry file, the soak and the summary keys are\n"
                "described in README.md at the top of the source tree, section \"qxe-sim\".\n"));
}

// A number in decimal from min to max. A leading zero is refused: it reads as octal elsewhere.
bool ParseDecimal(const std::string& text, unsigned long min, unsigned long max, unsigned long* value) {
    unsigned long long v = 0;
    if (!qxe::tools::ParseNumber(text, min, max, false, &v)) return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

unsigned long Decimal(const qxe::tools::CommandLine& line, const std::string& option, const std::string& text,
                      unsigned long min, unsigned long max) {
    unsigned long v = 0;
    if (!ParseDecimal(text, min, max, &v))
        line.Refuse(option + " takes a decimal number from " + std::to_string(min) + " to " + std::to_string(max) +
                    " without leading zeros, not \"" + qxe::tools::Excerpt(text) + "\"");
    return v;
}

// "all", or a comma-separated list of chip versions and ranges ("0,2-62"), each version once.
std::vector<int> ParseChips(const qxe::tools::CommandLine& line, const std::string& text) {
    const std::string form = "--chips takes all or a list of chip versions and ranges such as 0,2-62 (each from " +
                             std::to_string(qxe::sim::kFirstPersonality) + " to " +
                             std::to_string(qxe::sim::kLastPersonality) + ", decimal without leading zeros)";
    const std::string list = qxe::tools::Excerpt(text);
    std::vector<int> chips;
    if (text == "all") {
        for (int c = qxe::sim::kFirstPersonality; c <= qxe::sim::kLastPersonality; ++c) chips.push_back(c);
        return chips;
    }
    auto chip = [&](const std::string& item, const std::string& part) {
        unsigned long v = 0;
        if (item.empty()) line.Refuse(form + ": \"" + list + "\" has an empty item");
        if (part.empty()) line.Refuse(form + ": \"" + qxe::tools::Excerpt(item) + "\" in \"" + list + "\" lacks a chip version");
        if (!ParseDecimal(part, qxe::sim::kFirstPersonality, qxe::sim::kLastPersonality, &v))
            line.Refuse(form + ": \"" + qxe::tools::Excerpt(part) + "\" in \"" + list + "\" is not a chip version");
        return static_cast<int>(v);
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t dash = item.find('-');
        int first = chip(item, item.substr(0, dash));
        int last = dash == std::string::npos ? first : chip(item, item.substr(dash + 1));
        if (last < first) line.Refuse(form + ": the range " + item + " in \"" + list + "\" is empty (its first is above its last)");
        for (int c = first; c <= last; ++c) {
            // A chip listed twice would run twice, each summary looking like another chip's.
            if (std::find(chips.begin(), chips.end(), c) != chips.end())
                line.Refuse(form + ": chip version " + std::to_string(c) + " comes twice in \"" + list + "\"");
            chips.push_back(c);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return chips;
}

// Whether two names are one file: the same device and inode, which also tells a FIFO, a pipe
// or a terminal (/dev/stdin) apart, where std::filesystem::equivalent cannot compare; by name
// when either cannot be looked up.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    return na == nb;
}

// The trace is written over its file: a file the run reads (the script, the registry file, the
// deliverable), named the same way or another (a link, a relative path), would be lost, and a
// FIFO read and written by the same run never ends. Into the file or pipe that is the standard
// output the trace would bury the lines and the summary that scripts read (a terminal or the
// null device, where nothing is kept to be read back, may take both).
void RefuseTraceOverInput(const qxe::tools::CommandLine& line, const Options& o) {
    const std::pair<const char*, std::string> inputs[] = {
        {"the script", o.Script},
        {"the registry file", o.Registry},
        {"the deliverable", o.DeliverableDir + "/" + o.Deliverable + ".so"},
    };
    for (const auto& [what, path] : inputs) {
        if (!path.empty() && SameFile(o.Trace, path))
            line.Refuse("--trace " + o.Trace + " is " + what + " of this run (" + path + "): the trace would overwrite it");
    }
    const std::pair<int, const char*> outputs[] = {
        {STDOUT_FILENO, "the standard output of this run: the trace would mix with the lines and the summary"},
        {STDERR_FILENO, "the standard error of this run: the trace would mix with the messages and refusals"},
    };
    struct stat trace {};
    for (const auto& [fd, what] : outputs) {
        struct stat out {};
        if (stat(o.Trace.c_str(), &trace) == 0 && fstat(fd, &out) == 0 && trace.st_dev == out.st_dev &&
            trace.st_ino == out.st_ino && !S_ISCHR(out.st_mode))
            line.Refuse("--trace " + o.Trace + " is " + what + "; give the trace a file of its own");
    }
}

Options Parse(int argc, char** argv) {
    Options o;
    qxe::tools::CommandLine line("qxe-sim", kUsage, kOptions, std::size(kOptions), argc, argv);
    // --help once the whole command line is read and checked: a word it does not take is
    // refused there too, and `qxe-sim OPTIONS --help` checks OPTIONS without a run.
    bool help = false;
    for (std::string arg; line.Next(&arg);) {
        if (arg == "--help") help = true;
        else if (arg == "--deliverable") o.Deliverable = qxe::tools::DeliverableName(line, line.Value());
        else if (arg == "--deliverable-dir") o.DeliverableDir = line.Value();
        else if (arg == "--chip")
            o.Chips = {static_cast<int>(Decimal(line, arg, line.Value(), qxe::sim::kFirstPersonality, qxe::sim::kLastPersonality))};
        else if (arg == "--chips") o.Chips = ParseChips(line, line.Value());
        else if (arg == "--registry") o.Registry = line.Value();
        else if (arg == "--trace") o.Trace = line.Value();
        else if (arg == "--frames") o.Frames = Decimal(line, arg, line.Value(), 1, 100000000);
        else if (arg == "--script") o.Script = line.Value();
        else if (arg == "--soak") o.Soak = Decimal(line, arg, line.Value(), 1, 1000000);
        else if (arg == "--seed") { o.Seed = Decimal(line, arg, line.Value(), 0, 0xFFFFFFFF); o.SeedGiven = true; }
        else if (arg == "--tap") o.Tap = true;
        else if (arg == "--tap-command") o.TapCommand = line.Value();
    }
    // Options that would be dropped without a word are refused.
    if (line.Has("--chip") && line.Has("--chips")) line.Refuse("--chip and --chips both name the chips: give one");
    if (line.Has("--script") && line.Has("--soak")) line.Refuse("--script and --soak are both a run of their own: give one");
    if (line.Has("--frames") && (line.Has("--script") || line.Has("--soak")))
        line.Refuse("--frames counts the default run's frames; a script or a soak sends what it says");
    if (line.Has("--seed") && !line.Has("--soak")) line.Refuse("--seed is the soak's: give it with --soak");
    if (line.Has("--tap-command") && !line.Has("--tap")) line.Refuse("--tap-command is run by --tap: give it with --tap");
    if (o.Tap) {
        for (const char* other : {"--chips", "--registry", "--trace", "--frames", "--script", "--soak", "--seed"})
            if (line.Has(other)) line.Refuse(std::string("--tap carries the stack's own traffic on one chip: ") + other +
                                             " is not used with it");
    }
    if (!o.Trace.empty()) RefuseTraceOverInput(line, o);
    if (help) {
        PrintHelp(line);
        std::exit(qxe::tools::ExitStatus("qxe-sim", 0));
    }
    return o;
}

// What start-up left in the model of the code patches: the PHY's version marker (written only
// after a completed download) and the MAC microcontroller code words written from 0xF800.
struct PatchResult {
    std::string PhyMarker = "-";
    unsigned McuWords = 0;
    unsigned PhyCodeWords = 0;
};

PatchResult PatchesLoaded(qxe::host::Host& host, int chip) {
    PatchResult r;
    const qxe::sim::SpaceModels* models = host.SpaceModelsOf(0);
    if (models == nullptr || !models->PhyPatch || !models->MacMcu) return r;
    uint16_t marker = 0;
    if (chip >= 36 && chip <= 38) {
        marker = models->PhyPatch->Page5Word(0x8B60);
    } else if ((chip >= 39 && chip <= 42) || chip == 58) {
        marker = models->PhyPatch->Page5Word(0x8B30);
    } else {
        marker = models->PhyPatch->SramMarker();
    }
    if (marker != 0) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", marker);
        r.PhyMarker = text;
    }
    for (const auto& w : models->MacMcu->Writes())
        if (w.Address >= 0xF800 && w.Address < 0xFC00) ++r.McuWords;
    // The PHY's code words by whichever door its protocol uses: the page-4 stream, the PCS RAM
    // and the UC RAM code area from 0x8000 (not the start bits or the version marker above
    // it), or the SRAM code port.
    const qxe::sim::PhyPatchModel& phy = *models->PhyPatch;
    r.PhyCodeWords = static_cast<unsigned>(phy.Stream().size() + phy.CodeWordsWritten());
    for (unsigned i = 0; i < qxe::sim::PhyPatchModel::kPcsWords; ++i) r.PhyCodeWords += phy.PcsWritten(i);
    for (const auto& w : phy.UcLog()) r.PhyCodeWords += w.first >= 0x8000 && w.first < 0x8800;
    std::printf("patches: PHY version marker %s, %u MAC microcontroller code words from 0xF800, "
                "patch %s (images: %s), %u PHY code words\n",
                r.PhyMarker.c_str(), r.McuWords, models->MacMcu->PatchOn() ? "on" : "off",
                QxeImageOrigin, r.PhyCodeWords);
    return r;
}

// The chip version the driver identified, from its internal-variable record (u32 at offset 40);
// "-" when the driver does not answer it.
std::string IdentifiedChip(qxe::host::Host& host) {
    constexpr NDIS_OID kInternalVariables = 0xFF520019;
    auto r = host.Query(0, kInternalVariables, 456);
    if (r.Status != NDIS_STATUS_SUCCESS || r.Data.size() < 44) return "-";
    uint32_t value = 0;
    std::memcpy(&value, r.Data.data() + 40, sizeof(value));
    return std::to_string(value);
}

// The platform's firmware tables: an MCFG declaring a PCI Express configuration window over
// the simulated bus, reachable through every discovery path (the firmware-table query's XSDT
// and RSDT, the registry copy of the RSDT, the RSDP in the BIOS area); an SMBIOS record that
// marks the platform capable; the system directory on drive D.
constexpr uint64_t kSimEcamBase = 0xE0000000;
void DeclareFirmwareTables(qxe::host::Host& host) {
    constexpr uint64_t acpi = 0x7FFE0000, rsdtAt = acpi, xsdtAt = acpi + 0x40, mcfgAt = acpi + 0x100;
    auto header = [](std::vector<uint8_t>& b, const char* sig) {
        std::memcpy(b.data(), sig, 4);
        const uint32_t length = static_cast<uint32_t>(b.size());
        std::memcpy(b.data() + 4, &length, 4);
    };
    std::vector<uint8_t> mcfg(60, 0), rsdt(40, 0), xsdt(44, 0);
    header(mcfg, "MCFG");
    std::memcpy(mcfg.data() + 44, &kSimEcamBase, 8);
    mcfg[55] = 0xFF;  // buses 0-255
    header(rsdt, "RSDT");
    const uint32_t mcfg32 = static_cast<uint32_t>(mcfgAt);
    std::memcpy(rsdt.data() + 36, &mcfg32, 4);
    header(xsdt, "XSDT");
    std::memcpy(xsdt.data() + 36, &mcfgAt, 8);
    std::vector<uint8_t> area(0x200, 0);
    std::memcpy(area.data() + (rsdtAt - acpi), rsdt.data(), rsdt.size());
    std::memcpy(area.data() + (xsdtAt - acpi), xsdt.data(), xsdt.size());
    std::memcpy(area.data() + (mcfgAt - acpi), mcfg.data(), mcfg.size());
    host.SetPhysicalMemory(acpi, area);
    std::vector<uint8_t> bios(0x20000, 0);
    std::memcpy(bios.data() + 0xA0, "RSD PTR ", 8);
    const uint32_t rsdt32 = static_cast<uint32_t>(rsdtAt);
    std::memcpy(bios.data() + 0xA0 + 16, &rsdt32, 4);
    host.SetPhysicalMemory(0xE0000, bios);
    host.SetFirmwareTable(0x41435049, 0x54445358, xsdt);  // 'ACPI', "XSDT"
    host.SetFirmwareTable(0x41435049, 0x54445352, rsdt);  // 'ACPI', "RSDT"
    host.Registry().SubKey("MACHINE\\HARDWARE\\ACPI\\RSDT\\QNSIM\\QNSIMTBL\\00000001").SetBinary("00000000", rsdt);
    host.SetEcam(kSimEcamBase, 256);
    // SMBIOS: a type-172 record with entry 4 = 3, then the end-of-table structure.
    host.SetSmbios({172, 9, 0, 0, 0, 0, 4, 3, 0, 0, 0, 127, 4, 0, 0, 0, 0});
    host.SetSymbolicLink("\\SystemRoot", "\\Device\\BootDevice\\Windows");
    host.SetSymbolicLink("\\Device\\BootDevice", "\\Device\\HarddiskVolume2");
    host.AddVolume("\\Device\\HarddiskVolume2", "D:");
}

// The configuration window the driver found at driver entry, from its own trace text;
// "ports" when it found none.
std::string EcamFromTrace(qxe::host::Host& host) {
    for (const std::string& text : host.TraceTexts()) {
        unsigned long long base = 0;
        if (std::sscanf(text.c_str(), "PCI Express configuration window at 0x%llx", &base) == 1) {
            char out[24];
            std::snprintf(out, sizeof(out), "0x%llx", base);
            return out;
        }
    }
    return "ports";
}

// The power-saving features in effect, replayed from the driver's own "power feature 0x.. on"
// / "off" trace texts (one per switch, in order); 0x0 when it switched none.
std::string FeaturesFromTrace(qxe::host::Host& host) {
    uint32_t mask = 0;
    for (const std::string& text : host.TraceTexts()) {
        unsigned bit = 0;
        char state[4] = {};
        if (std::sscanf(text.c_str(), "power feature 0x%x %3s", &bit, state) != 2) continue;
        if (std::strcmp(state, "on") == 0) mask |= bit;
        else mask &= ~bit;
    }
    char out[16];
    std::snprintf(out, sizeof(out), "0x%x", static_cast<unsigned>(mask));
    return out;
}

// The adapter's description as the maker's tool reads it: the identity record through the
// control device, opened as an administrator (32-bit builds: 1020 bytes, the description at
// 406; else 1024 and 410). Builds without a control device answer OID_GEN_VENDOR_DESCRIPTION.
// Spaces become '_' so the summary stays one key=value per word; "-" when neither answers.
std::string VendorDescription(qxe::host::Host& host) {
    std::string text;
    uint64_t handle = 0;
    if (host.OpenDevice("\\DosDevices\\QuenlarCard{5153494D-0000-4000-8000-000000000001}",
                        qxe::host::Host::Caller::Administrator, &handle) == STATUS_SUCCESS) {
        const bool x86 = sizeof(void*) == 4;
        const size_t size = x86 ? 1020 : 1024;
        const size_t at = x86 ? 406 : 410;
        auto r = host.DeviceIoControl(handle, 0x0012C820, std::vector<uint8_t>(size, 0), ULONG(size));
        if (r.Status == STATUS_SUCCESS && r.Output.size() == size) {
            text.assign(reinterpret_cast<const char*>(r.Output.data() + at), strnlen(reinterpret_cast<const char*>(r.Output.data() + at), 200));
        }
        host.CloseDevice(handle);
    } else {
        auto r = host.Query(0, OID_GEN_VENDOR_DESCRIPTION, 256);
        if (r.Status == NDIS_STATUS_SUCCESS) {
            text.assign(reinterpret_cast<const char*>(r.Data.data()), strnlen(reinterpret_cast<const char*>(r.Data.data()), r.BytesWritten));
        }
    }
    if (text.empty()) return "-";
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

// Advances the clock until the driver indicates the link state `want` in an indication made
// after the first `from` ones (up to 10 s). The connected speed and duplex go to `linkText`.
bool WaitForLinkState(qxe::host::Host& host, int adapter, size_t from, NDIS_MEDIA_CONNECT_STATE want,
                      std::string* linkText) {
    NDIS_LINK_STATE state;
    if (!qxe::tools::WaitForLinkIndication(host, adapter, from, want, &state)) return false;
    if (linkText != nullptr && want == MediaConnectStateConnected) {
        *linkText = std::to_string(state.XmitLinkSpeed / 1000000) +
                    (state.MediaDuplexState == MediaDuplexStateFull ? "/full" : "/half");
    }
    return true;
}

// Trace category of the driver's power-transition steps.
constexpr uint32_t kPowerStepTraceFlag = 0x1000;

struct SendResult {
    unsigned long Completed = 0;
    unsigned long Succeeded = 0;
    uint64_t Received = 0;
    bool Attempted = false;
};

// Frame n of the default run's traffic, the same each time it is made: what arrives is
// compared with it made again, so that a long run holds no copy of what it sent.
std::vector<uint8_t> TestFrame(unsigned long n) {
    const uint8_t destination[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    return qxe::tools::ExperimentalFrame(destination, 60 + (n * 37) % 1455, static_cast<uint32_t>(n));
}

// The partner's frame n: a broadcast IPv4 packet of flow n.
std::vector<uint8_t> PartnerFrame(unsigned long n) { return qxe::tools::FlowFrame(TestFrame(n), n); }

// The host's records of finished sends and receives are dropped this often (in frames), so that
// the memory a run takes does not grow with --frames.
constexpr unsigned long kFramesBetweenForgets = 1024;

// Sends the frames in chains of up to 16 lists, letting the world run between chains so that
// completions come back, then waits for the last ones.
SendResult SendFrames(qxe::host::Host& host, int adapter, qxe::sim::Device& device, unsigned long frames) {
    SendResult r;
    r.Attempted = true;
    device.Partner().SetKeepFrames(false);
    const uint64_t before = device.Partner().Counters().Received;
    size_t seen = host.SendCompletions().size();
    // The completions so far, counted before their records are dropped.
    auto count = [&] {
        const auto& completions = host.SendCompletions();
        for (; seen < completions.size(); ++seen) {
            if (completions[seen].Adapter != adapter) continue;
            ++r.Completed;
            if (completions[seen].Status == NDIS_STATUS_SUCCESS) ++r.Succeeded;
        }
        host.ForgetFinishedTraffic();
        seen = host.SendCompletions().size();
    };
    unsigned long next = 0;
    qxe::tools::Progress progress("frames sent", frames);
    for (unsigned long chains = 0; next < frames; ++chains) {
        progress.Update(next);
        // A chain goes to the queue its first list asks for: every other chain is tagged.
        const bool tagged = chains % 2 == 1;
        std::vector<qxe::host::SendSpec> chain;
        for (unsigned i = 0; i < 16 && next < frames; ++i, ++next) {
            chain.push_back(qxe::tools::FrameSpec(TestFrame(next), tagged));
        }
        host.Send(adapter, host.BuildSendChain(chain), DISPATCH_LEVEL);
        host.AdvanceTime(1000);
        if (next % kFramesBetweenForgets == 0) count();
    }
    for (int wait = 0; wait < 1000 && host.SendsOutstanding(adapter) != 0; ++wait) host.AdvanceTime(1000);
    count();
    r.Received = device.Partner().Counters().Received - before;
    return r;
}

struct ReceiveResult {
    unsigned long Indicated = 0;  // frames the driver handed to the protocols intact
    unsigned long Returned = 0;   // of those, lists given back to the driver
    unsigned long Damaged = 0;    // frames whose bytes differ from what the partner sent
};

// The partner's frames as they are indicated: the k-th in order must be the partner's frame k;
// as a set (across receive queues), each must be one of the frames sent and not yet seen. Those
// are kept by number and checksum only, the oldest given up as lost once more than a ring's
// worth of later frames has come (a healthy run never has that many in flight).
class Arrivals {
public:
    explicit Arrivals(bool inOrder) : inOrder_(inOrder) {}

    void Sent(unsigned long n) {
        if (inOrder_) return;
        const std::vector<uint8_t> frame = PartnerFrame(n);
        const uint64_t sum = Checksum(frame);
        pending_.emplace(n, sum);
        bySum_.emplace(sum, n);
        if (pending_.size() > kInFlight) Drop(pending_.begin());
    }

    // True when the frame indicated is the one expected (and counts it as seen).
    bool Arrived(const std::vector<uint8_t>& data) {
        if (inOrder_) return data == PartnerFrame(next_++);
        const auto [first, last] = bySum_.equal_range(Checksum(data));
        for (auto it = first; it != last; ++it) {
            if (PartnerFrame(it->second) != data) continue;
            Drop(pending_.find(it->second));
            return true;
        }
        return false;
    }

private:
    static constexpr size_t kInFlight = 65536;

    static uint64_t Checksum(const std::vector<uint8_t>& bytes) {
        uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
        return h;
    }

    void Drop(std::map<unsigned long, uint64_t>::iterator it) {
        const auto [first, last] = bySum_.equal_range(it->second);
        for (auto s = first; s != last; ++s) {
            if (s->second == it->first) {
                bySum_.erase(s);
                break;
            }
        }
        pending_.erase(it);
    }

    bool inOrder_;
    unsigned long next_ = 0;                               // in order: the frame expected next
    std::map<unsigned long, uint64_t> pending_;            // as a set: sent, not yet seen
    std::unordered_multimap<uint64_t, unsigned long> bySum_;
};

// The partner sends `frames` broadcast frames of varied sizes and flows; each must be
// indicated exactly once, intact, and its list returned. On one queue the order is kept too;
// across queues only each queue's own order is defined, so the frames are compared as a set.
// The packet filter is programmed through its OID first, as a protocol binding would. Each
// frame is compared as it is indicated, and the host's records of the lists returned are
// dropped as the run goes: a run of any length takes the same memory.
ReceiveResult ReceiveFrames(qxe::host::Host& host, int adapter, qxe::sim::Device& device,
                            unsigned long frames, bool inOrder) {
    ReceiveResult r;
    ULONG filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
    std::vector<uint8_t> value(sizeof(filter));
    std::memcpy(value.data(), &filter, sizeof(filter));
    host.Set(adapter, OID_GEN_CURRENT_PACKET_FILTER, value);

    const uint64_t start = host.Now();
    size_t seen = host.Received().size();
    unsigned long indicated = 0;  // lists of the adapter indicated since the start
    Arrivals arrivals(inOrder);
    // The indications so far, compared; the records of the lists already returned dropped (the
    // lists the protocol still holds keep theirs, already compared).
    auto compare = [&] {
        const auto& received = host.Received();
        for (; seen < received.size(); ++seen) {
            if (received[seen].Adapter != adapter) continue;
            ++indicated;
            if (arrivals.Arrived(received[seen].Data)) ++r.Indicated;
            else ++r.Damaged;
        }
        host.ForgetFinishedTraffic();
        seen = host.Received().size();
    };
    qxe::tools::Progress progress("frames received", frames);
    for (unsigned long n = 0; n < frames; ++n) {
        progress.Update(n);
        arrivals.Sent(n);
        device.Partner().Send(qxe::sim::WireFrame{PartnerFrame(n), false});
        if (n % 16 == 15) host.AdvanceTime(200);
        if (n % kFramesBetweenForgets == kFramesBetweenForgets - 1) compare();
    }
    for (int wait = 0; wait < 100; ++wait) host.AdvanceTime(1000);
    compare();
    // Every list indicated since the start is returned but those the host still holds.
    unsigned long held = 0;
    for (const auto& f : host.Received())
        held += f.Adapter == adapter && f.TimeUs >= start && !f.Returned && !f.Resources;
    r.Returned = indicated - std::min(indicated, held);
    return r;
}

// ---- ASF management frames ----------------------------------------------------------------

// The chips with the ASF engine; the platform leaves ChipConfigReg2 bit 6 set on them so that
// the driver opens the channel, and the engine knows its peer's IPv4 address (10.0.0.99).
bool AsfChip(int chip) { return (chip >= 36 && chip <= 38) || (chip >= 47 && chip <= 50); }

void PrepareAsf(qxe::host::Host& host, qxe::sim::Device& device, int chip) {
    auto* models = host.SpaceModelsOf(0);
    if (!AsfChip(chip) || models == nullptr) return;
    device.PokeReg(0x53, 1, device.PeekReg(0x53, 1) | 0x40);
    models->DashOcp->Set(0x14, 0x000A0000);   // engine bytes 0x16-0x19: 10.0.0.99
    models->DashOcp->Set(0x18, 0x00006300);
}

// The peer sends a presence ping (the engine's), an open-session request (the host's) and an
// ARP request (the host's, and the engine learns the peer's hardware address from it).
// "kept/indicated/learnt".
std::string RunAsfFrames(qxe::host::Host& host, qxe::sim::Device& device) {
    qxe::sim::AsfPeer peer;
    for (auto& b : peer.HostMac) b = 0xFF;
    const std::vector<std::vector<uint8_t>> frames = {qxe::sim::AsfRmcpFrame(peer, 6, 0x80),
                                                      qxe::sim::AsfRmcpFrame(peer, 6, 0x83),
                                                      qxe::sim::AsfPeerArp(peer, 1, 0x0A000001)};
    const size_t before = host.Received().size();
    for (const auto& f : frames) device.Partner().Send(qxe::sim::WireFrame{f, false});
    for (int wait = 0; wait < 20; ++wait) host.AdvanceTime(1000);
    unsigned indicated = 0;
    const auto& received = host.Received();
    for (size_t i = before; i < received.size(); ++i) {
        if (received[i].Adapter != 0) continue;
        for (const auto& f : frames)
            if (received[i].Data == f) ++indicated;
    }
    bool learnt = false;
    if (auto* models = host.SpaceModelsOf(0))
        learnt = models->DashOcp->Get(0x10) == 0x00000002 && (models->DashOcp->Get(0x14) & 0xFFFF) == 0x2306;
    std::printf("asf: %u of %zu management frames indicated, peer address %s\n", indicated, frames.size(),
                learnt ? "learnt by the engine" : "not learnt");
    return std::to_string(frames.size() - indicated) + "/" + std::to_string(indicated) + "/" + (learnt ? "1" : "0");
}

// A new adapter of the ChipType with its PHY's own link behaviour: the link comes up at what
// the PHY and the partner both offer (100 Mbit/s on a fast-Ethernet part), after a real
// negotiation. A PCI revision other than 0 replaces the model's.
qxe::sim::Device& AddChip(qxe::host::Host& host, int chip, uint8_t revision = 0) {
    qxe::sim::DeviceConfig config = qxe::sim::PersonalityFor(chip);
    if (revision != 0) config.RevisionId = revision;
    qxe::sim::Device& device = host.AddDevice(config);
    qxe::sim::SeedPersonalitySpaces(device, chip);
    if (auto* models = host.SpaceModelsOf(host.DeviceCount() - 1)) {
        qxe::sim::InstallPhyLink(device, models->Phy);
        models->PhyPatch->AnswerAsChip(chip);
    }
    return device;
}

// One more adapter of the same chip with receive-side scaling on `queues` receive queues:
// started, linked, given the protocol's scaling parameters, then `frames` frames each way.
// Returns whether every frame went out and came in intact.
bool RunQueueCount(qxe::host::Host& host, int chip, unsigned queues, unsigned long frames) {
    qxe::sim::Device& device = AddChip(host, chip);
    const int adapter = host.DeviceCount() - 1;
    host.AdapterKey(adapter).SetDword("*RSS", 1);
    host.AdapterKey(adapter).SetDword("*NumRssQueues", queues);
    if (host.InitializeAdapter(adapter) != NDIS_STATUS_SUCCESS) return false;
    bool ok = host.RestartAdapter(adapter) == NDIS_STATUS_SUCCESS;
    if (ok) {
        const size_t mark = host.StatusIndications().size();
        device.Partner().Plug();
        ok = WaitForLinkState(host, adapter, mark, MediaConnectStateConnected, nullptr);
    }
    if (ok) ok = host.Set(adapter, OID_GEN_RECEIVE_SCALE_PARAMETERS, qxe::test::RssParameters(queues)).Status ==
                 NDIS_STATUS_SUCCESS;
    SendResult out;
    ReceiveResult in;
    if (ok) {
        out = SendFrames(host, adapter, device, frames);
        in = ReceiveFrames(host, adapter, device, frames, false);
    }
    ok = ok && out.Succeeded == frames && out.Received == frames && in.Indicated == frames &&
         in.Returned == frames && in.Damaged == 0;
    std::printf("%u receive queues: %lu frames out, %lu in intact, %lu returned, %lu damaged\n", queues,
                out.Succeeded, in.Indicated, in.Returned, in.Damaged);
    host.HaltAdapter(adapter);
    return ok;
}

// ---- management firmware mailbox -------------------------------------------------------------

// The chips with the management firmware's mailbox: one slot each way with register doorbells
// on 51-54, two rings of four descriptors on 55-57.
unsigned MailboxGeneration(int chip) { return chip >= 55 && chip <= 57 ? 2 : chip >= 51 && chip <= 54 ? 1 : 0; }

// A management tool's query (its input in the buffer) through the adapter's OID path.
NDIS_STATUS ToolQuery(qxe::host::Host& host, int adapter, NDIS_OID oid, std::vector<uint8_t>& buffer) {
    NDIS_OID_REQUEST request;
    qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, oid, buffer.data(),
                                    static_cast<ULONG>(buffer.size()));
    return host.StartOid(adapter, &request);
}

// On an adapter of its own, with the firmware enabled and answering: a tool sends a 40-byte
// message, the firmware answers with 24 bytes, then the firmware sends a 60-byte request that
// the tool collects. The firmware's events reach the driver through the interrupt. The result
// is "generation:sent/replied/received", each the byte count that arrived intact (0: lost or
// damaged); "none" on chips without the mailbox.
std::string RunFwMailbox(qxe::host::Host& host, int chip) {
    const unsigned generation = MailboxGeneration(chip);
    if (generation == 0) return "none";
    constexpr NDIS_OID kEnableDiag = 0xFF439006, kReceiveFromFw = 0xFF52003C, kSendToFw = 0xFF52003D,
                       kSendComplete = 0xFF52003E, kWaitRequests = 0xFF520053, kRequestArrived = 0xFF520057;
    constexpr ULONG kAccessCode = 0x5A17C0DE;
    qxe::sim::Device& device = AddChip(host, chip);
    const int adapter = host.DeviceCount() - 1;
    host.AdapterKey(adapter).SetDword("DiagAccessCode", kAccessCode);
    if (dynamic_cast<qxe::sim::MgmtFirmwareModel*>(device.GetSpace(qxe::sim::Space::DashOcp)) == nullptr)
        qxe::sim::InstallMgmtFirmware(device, qxe::sim::MgmtFirmwareOptions::ForChip(chip));
    qxe::sim::FwMailboxOptions options;
    options.Generation = generation;
    options.StatusWordAddress = chip == 54 ? 0xB8 : 0x10;
    auto fw = qxe::sim::InstallFwMailbox(device, options);

    unsigned sent = 0, replied = 0, received = 0;
    if (host.InitializeAdapter(adapter) != NDIS_STATUS_SUCCESS) return "-";
    bool ok = host.RestartAdapter(adapter) == NDIS_STATUS_SUCCESS;
    if (ok) {
        const size_t mark = host.StatusIndications().size();
        device.Partner().Plug();
        ok = WaitForLinkState(host, adapter, mark, MediaConnectStateConnected, nullptr);
    }
    std::vector<uint8_t> code(4);
    std::memcpy(code.data(), &kAccessCode, 4);
    ok = ok && ToolQuery(host, adapter, kEnableDiag, code) == NDIS_STATUS_SUCCESS;
    if (ok) {
        std::vector<uint8_t> message(40), reply(24), request(60);
        for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0x30 + i);
        for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0xC0 + i);
        for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(0x60 + i);
        request[6] = 0x91;   // a request of the firmware's
        fw->SetReply(reply);
        // 16-bit length, the message, 16-bit kind.
        std::vector<uint8_t> send = {static_cast<uint8_t>(message.size()), 0};
        send.insert(send.end(), message.begin(), message.end());
        send.push_back(0x01);
        send.push_back(0x00);
        if (ToolQuery(host, adapter, kSendToFw, send) == NDIS_STATUS_SUCCESS && fw->Taken().size() == 1 &&
            fw->Taken()[0].Bytes == message)
            sent = static_cast<unsigned>(message.size());
        host.AdvanceTime(2000);
        std::vector<uint8_t> answer(2 + 1520);
        if (ToolQuery(host, adapter, kSendComplete, answer) == NDIS_STATUS_SUCCESS &&
            (answer[0] | answer[1] << 8) == static_cast<int>(reply.size()) &&
            std::equal(reply.begin(), reply.end(), answer.begin() + 2))
            replied = static_cast<unsigned>(reply.size());

        std::vector<uint8_t> wait(4);
        ToolQuery(host, adapter, kWaitRequests, wait);
        fw->Deliver(request, 0x91);
        host.AdvanceTime(2000);
        std::vector<uint8_t> arrived(4);
        std::vector<uint8_t> in(2 + 1520 + 2);
        if (ToolQuery(host, adapter, kRequestArrived, arrived) == NDIS_STATUS_SUCCESS && arrived[0] == 1 &&
            ToolQuery(host, adapter, kReceiveFromFw, in) == NDIS_STATUS_SUCCESS &&
            (in[0] | in[1] << 8) == static_cast<int>(request.size()) &&
            std::equal(request.begin(), request.end(), in.begin() + 2) && in[2 + request.size()] == 0x91)
            received = static_cast<unsigned>(request.size());
    }
    const auto interrupts = host.InterruptStatsOf(adapter);
    std::printf("firmware mailbox (generation %u): %u bytes to the firmware, %u-byte reply read back, %u-byte "
                "request from the firmware collected; %llu interrupts claimed\n",
                generation, sent, replied, received, static_cast<unsigned long long>(interrupts.Claimed));
    host.HaltAdapter(adapter);
    return std::to_string(generation) + ":" + std::to_string(sent) + "/" + std::to_string(replied) + "/" +
           std::to_string(received);
}

struct OffloadResult {
    unsigned long Checksummed = 0;  // frames sent with a checksum request that arrived valid
    unsigned long LargeSends = 0;   // large sends that arrived whole and valid
    uint64_t HwSegments = 0;        // segments the chip cut
    uint64_t SwSegments = 0;        // segments the driver cut
    unsigned long Failed = 0;       // requests the adapter advertises that did not arrive right
};

// Every offload the adapter's current configuration advertises, asked for by lists carrying
// reference frames: checksum requests on frames whose checksums were cleared, and large sends.
// Each must complete with success and arrive with every checksum right (large sends: with their
// payload whole, in order).
OffloadResult SendOffloads(qxe::host::Host& host, int adapter, qxe::sim::Device& device) {
    namespace ref = qxe::test::offload;
    OffloadResult r;
    const auto attributes = host.OffloadAttributesOf(adapter);
    if (!attributes || !attributes->DefaultConfiguration) return r;
    const NDIS_OFFLOAD& cur = *attributes->DefaultConfiguration;
    device.Partner().SetKeepFrames(true);
    const uint64_t hwBefore = device.Counters().TxSegments;
    auto send = [&](const std::vector<uint8_t>& frame, NDIS_NET_BUFFER_LIST_INFO kind, ULONG_PTR info,
                    std::vector<std::vector<uint8_t>>* got) {
        device.Partner().ClearFrames();
        qxe::host::SendSpec spec;
        qxe::host::NetBufferSpec nb;
        nb.Data = frame;
        spec.NetBuffers.push_back(std::move(nb));
        spec.Info.push_back({kind, info});
        const size_t before = host.SendCompletions().size();
        host.Send(adapter, host.BuildSendChain({spec}), DISPATCH_LEVEL);
        for (int wait = 0; wait < 100 && host.SendsOutstanding(adapter) != 0; ++wait) host.AdvanceTime(1000);
        bool ok = host.SendCompletions().size() > before && host.SendCompletions().back().Status == NDIS_STATUS_SUCCESS;
        for (const auto& f : device.Partner().Frames()) {
            got->push_back(f.Data);
            ok = ok && ref::ChecksumErrors(f.Data).empty();
        }
        return ok && !got->empty();
    };
    auto checksum = [&](const ref::ScapyChecksumFrame& f, bool v6, bool tcp, bool udp, bool ip) {
        std::vector<uint8_t> cleared(f.Frame);
        for (size_t field : f.Fields) cleared[field] = cleared[field + 1] = 0;
        std::vector<std::vector<uint8_t>> got;
        if (send(cleared, TcpIpChecksumNetBufferListInfo, ref::ChecksumRequest(v6, tcp, udp, ip, (v6 && tcp) ? 54 : 0), &got)) ++r.Checksummed;
        else ++r.Failed;
    };
    auto largeSend = [&](const ref::ScapyLargeSend& ls, bool v2) {
        std::vector<std::vector<uint8_t>> got;
        bool ok = send(ls.Frame, TcpLargeSendNetBufferListInfo,
                       ref::LargeSendRequest(ls.Mss, static_cast<ULONG>(ls.TcpOffset), v2, ls.Ipv6), &got);
        const size_t headers = ls.TcpOffset + (ls.Frame[ls.TcpOffset + 12] >> 4) * 4u;
        std::vector<uint8_t> stream;
        for (const auto& f : got) {
            const size_t start = std::min(f.size(), headers);
            const ref::Headers h = ref::Locate(f);
            stream.insert(stream.end(), f.begin() + start, f.begin() + std::min(f.size(), h.L4 + h.L4Length));
        }
        ok = ok && stream == std::vector<uint8_t>(ls.Frame.begin() + headers, ls.Frame.end());
        if (ok) ++r.LargeSends;
        else ++r.Failed;
        r.SwSegments += got.size();
    };
    const auto& cs = ref::kScapyChecksumFrames;
    if (cur.Checksum.IPv4Transmit.IpChecksum) checksum(cs[6], false, false, false, true);
    if (cur.Checksum.IPv4Transmit.TcpChecksum) checksum(cs[0], false, true, false, true);
    if (cur.Checksum.IPv4Transmit.UdpChecksum) checksum(cs[2], false, false, true, true);
    if (cur.Checksum.IPv6Transmit.TcpChecksum) checksum(cs[7], true, true, false, false);
    if (cur.Checksum.IPv6Transmit.UdpChecksum) checksum(cs[8], true, false, true, false);
    if (cur.LsoV1.IPv4.MaxOffLoadSize != 0) largeSend(ref::kScapyLargeSends[0], false);
    if (cur.LsoV2.IPv4.MaxOffLoadSize != 0) {
        largeSend(ref::kScapyLargeSends[0], true);
        largeSend(ref::kScapyLargeSends[1], true);
    }
    if (cur.LsoV2.IPv6.MaxOffLoadSize != 0) largeSend(ref::kScapyLargeSends[3], true);
    r.HwSegments = device.Counters().TxSegments - hwBefore;
    r.SwSegments -= std::min(r.SwSegments, r.HwSegments);
    device.Partner().SetKeepFrames(false);
    return r;
}

// A 64-bit statistics counter through its OID, as a management tool reads it.
unsigned long long QueryCounter(qxe::host::Host& host, NDIS_OID oid) {
    auto r = host.Query(0, oid, sizeof(ULONG64));
    if (r.Status != NDIS_STATUS_SUCCESS || r.Data.size() < sizeof(ULONG64)) return 0;
    ULONG64 value = 0;
    std::memcpy(&value, r.Data.data(), std::min<size_t>(r.BytesWritten, sizeof(value)));
    return value;
}

// The power-transition steps the driver traced after the first `from` trace events, as
// "a,b-c,d" (runs of consecutive steps folded).
std::string PowerSteps(qxe::host::Host& host, size_t from) {
    std::vector<uint32_t> steps;
    const auto& all = host.Traces();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].IsNumber && all[i].Flags == kPowerStepTraceFlag) steps.push_back(all[i].Number);
    }
    std::string text;
    for (size_t i = 0; i < steps.size();) {
        size_t j = i;
        while (j + 1 < steps.size() && steps[j + 1] == steps[j] + 1) ++j;
        if (!text.empty()) text += ",";
        text += std::to_string(steps[i]);
        if (j > i) text += "-" + std::to_string(steps[j]);
        i = j + 1;
    }
    return text;
}

// Whether the PHY was powered down (control register bit 11) while the adapter slept: the
// power-off test of the low-power entry as the PHY saw it. "-" when no sleep ran.
std::string g_dxPhyOff = "-";

// Sleep and resume through the set-power request: each transition must run its steps in
// order, and after the return to D0 the link must come back and carry frames again both ways,
// the partner's frames indicated byte for byte (a receive ring the resume left pointing at the
// wrong buffers indicates what the buffers held before).
bool SleepAndResume(qxe::host::Host& host, qxe::sim::Device& device, unsigned long frames) {
    auto setPower = [&](ULONG state) {
        std::vector<uint8_t> data(sizeof(state));
        std::memcpy(data.data(), &state, sizeof(state));
        return host.Set(0, OID_PNP_SET_POWER, data).Status;
    };
    host.EnableTrace(TRACE_LEVEL_INFORMATION, kPowerStepTraceFlag);
    size_t from = host.Traces().size();
    const NDIS_STATUS down = setPower(NdisDeviceStateD3);
    const std::string downSteps = PowerSteps(host, from);
    if (const qxe::sim::SpaceModels* models = host.SpaceModelsOf(0); models != nullptr && models->Phy)
        g_dxPhyOff = (models->Phy->Get(0, 0) & 0x0800) ? "1" : "0";
    host.AdvanceTime(500000);
    from = host.Traces().size();
    const size_t mark = host.StatusIndications().size();
    const NDIS_STATUS up = setPower(NdisDeviceStateD0);
    const std::string upSteps = PowerSteps(host, from);
    const bool linked = up == NDIS_STATUS_SUCCESS && WaitForLinkState(host, 0, mark, MediaConnectStateConnected, nullptr);
    const unsigned long count = std::min(frames, 100ul);
    SendResult again;
    ReceiveResult back;
    if (linked && frames != 0) {
        again = SendFrames(host, 0, device, count);
        back = ReceiveFrames(host, 0, device, count, true);
    }
    std::printf("sleep and resume: D3 0x%08x steps %s; D0 0x%08x steps %s; link %s, %lu frames out after it, "
                "%lu of %lu in intact (%lu returned, %lu damaged)\n",
                static_cast<unsigned>(down), downSteps.c_str(), static_cast<unsigned>(up), upSteps.c_str(),
                linked ? "up again" : "not up again", again.Succeeded, back.Indicated, count, back.Returned,
                back.Damaged);
    return down == NDIS_STATUS_SUCCESS && up == NDIS_STATUS_SUCCESS && downSteps == "2,201-213,200" &&
           upSteps == "1,101-115,100" && linked && again.Succeeded == count && again.Received == again.Succeeded &&
           back.Indicated == count && back.Damaged == 0 && back.Returned == count;
}

// ---- Wake-on-LAN: sleep armed through the OS's requests, woken by the partner ------------------

// What one wake run showed: "1" the frame woke the chip (PME) after a frame that matches nothing
// did not, and the driver reported the right wake reason and packet on the return to D0; "pme"
// the same wake on a chip or build that reports no wake reason (and none was reported); "none"
// the adapter offers no power management (the requests were refused); "0" any other outcome.
struct WakeRun {
    std::string Result = "0";
};

// The OS's power requests with the bus driver's part, on adapter 0 (script.h).
NDIS_STATUS OsSetPower(qxe::host::Host& host, qxe::sim::Device& device, ULONG state, uint32_t* savedCommand) {
    return qxe::tools::OsSetPower(host, device, 0, state, savedCommand);
}

template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

// The partner's frames: a magic packet for `station` (frames.h), and a frame to the station
// that the pattern below selects bytes 0-5, 12-13 and 30-33 of.
std::vector<uint8_t> PatternFrame(const uint8_t* station) {
    std::vector<uint8_t> f(60);
    std::copy(station, station + 6, f.begin());
    for (size_t i = 6; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x31 * i + 7);
    f[12] = 0x08;
    f[13] = 0x00;
    return f;
}
const std::vector<uint8_t> kPatternMask = {0x3F, 0x30, 0x00, 0xC0, 0x03};

// One sleep and wake: arms the wake kind through the requests of the build, sleeps, lets the
// partner send `miss` (must not wake) and `hit` (must), wakes the adapter as the OS does and
// reads the wake reason the driver indicates.
WakeRun WakeOnce(qxe::host::Host& host, qxe::sim::Device& device, bool magic, bool reasonExpected) {
    WakeRun run;
    const auto& chars = host.Characteristics().Copy;
    const bool pmParameters = chars.MajorNdisVersion > 6 || chars.MinorNdisVersion >= 20;
    uint8_t station[6] = {};
    auto address = host.Query(0, OID_802_3_CURRENT_ADDRESS, 6);
    if (address.Status != NDIS_STATUS_SUCCESS || address.Data.size() < 6) return run;
    std::memcpy(station, address.Data.data(), 6);
    const std::vector<uint8_t> hit = magic ? qxe::tools::MagicFrame(station) : PatternFrame(station);
    std::vector<uint8_t> miss = hit;
    if (magic) {
        for (size_t r = 0; r < 16; ++r) miss[20 + 6 * r + 5] ^= 0x01;  // another station
    } else {
        miss[31] ^= 0x01;  // a selected byte differs
    }

    constexpr ULONG kPatternId = 5;
    NDIS_STATUS armed = NDIS_STATUS_FAILURE;
    if (pmParameters) {
        NDIS_PM_PARAMETERS p = {};
        p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_PARAMETERS_REVISION_2, NDIS_SIZEOF_NDIS_PM_PARAMETERS_REVISION_2};
        p.EnabledWoLPacketPatterns = magic ? NDIS_PM_WOL_MAGIC_PACKET_ENABLED : NDIS_PM_WOL_BITMAP_PATTERN_ENABLED;
        armed = NDIS_STATUS_SUCCESS;
        if (!magic) {
            NDIS_PM_WOL_PATTERN w = {};
            w.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_WOL_PATTERN_REVISION_1, NDIS_SIZEOF_NDIS_PM_WOL_PATTERN_REVISION_1};
            w.WoLPacketType = NdisPMWoLPacketBitmapPattern;
            w.PatternId = kPatternId;
            w.WoLPattern.WoLBitMapPattern.MaskOffset = sizeof(w);
            w.WoLPattern.WoLBitMapPattern.MaskSize = static_cast<ULONG>(kPatternMask.size());
            w.WoLPattern.WoLBitMapPattern.PatternOffset = static_cast<ULONG>(sizeof(w) + kPatternMask.size());
            w.WoLPattern.WoLBitMapPattern.PatternSize = 40;
            std::vector<uint8_t> record = Bytes(w);
            record.insert(record.end(), kPatternMask.begin(), kPatternMask.end());
            record.insert(record.end(), hit.begin(), hit.begin() + 40);
            armed = host.Set(0, OID_PM_ADD_WOL_PATTERN, record).Status;
        }
        if (armed == NDIS_STATUS_SUCCESS) armed = host.Set(0, OID_PM_PARAMETERS, Bytes(p)).Status;
    } else {
        ULONG enable = magic ? NDIS_PNP_WAKE_UP_MAGIC_PACKET : NDIS_PNP_WAKE_UP_PATTERN_MATCH;
        armed = NDIS_STATUS_SUCCESS;
        if (!magic) {
            NDIS_PM_PACKET_PATTERN pp = {};
            pp.MaskSize = static_cast<ULONG>(kPatternMask.size());
            pp.PatternOffset = static_cast<ULONG>(sizeof(pp) + kPatternMask.size());
            pp.PatternSize = 40;
            std::vector<uint8_t> record = Bytes(pp);
            record.insert(record.end(), kPatternMask.begin(), kPatternMask.end());
            record.insert(record.end(), hit.begin(), hit.begin() + 40);
            armed = host.Set(0, OID_PNP_ADD_WAKE_UP_PATTERN, record).Status;
        }
        if (armed == NDIS_STATUS_SUCCESS) armed = host.Set(0, OID_PNP_ENABLE_WAKE_UP, Bytes(enable)).Status;
    }

    uint32_t command = 0;
    const NDIS_STATUS down = armed == NDIS_STATUS_SUCCESS ? OsSetPower(host, device, NdisDeviceStateD3, &command)
                                                          : NDIS_STATUS_FAILURE;
    const bool asleep = down == NDIS_STATUS_SUCCESS && device.Sleeping();
    const bool slept = asleep && qxe::tools::SendWhileAsleep(host, device, miss) == "asleep";
    const bool pme = slept && qxe::tools::SendWhileAsleep(host, device, hit) == "woken";

    const size_t mark = host.StatusIndications().size();
    const NDIS_STATUS up = down == NDIS_STATUS_SUCCESS ? OsSetPower(host, device, NdisDeviceStateD0, &command)
                                                       : NDIS_STATUS_FAILURE;
    const auto seen = qxe::tools::WakeReasons(host, 0, mark);
    const size_t reasons = seen.size();
    const qxe::tools::WakeReasonSeen last = seen.empty() ? qxe::tools::WakeReasonSeen{} : seen.back();
    const ULONG reason = last.Reason, patternId = last.PatternId, original = last.Original, saved = last.Saved;
    const std::vector<uint8_t>& packet = last.Bytes;
    const bool linked = up == NDIS_STATUS_SUCCESS && WaitForLinkState(host, 0, mark, MediaConnectStateConnected, nullptr);
    if (!magic) {
        if (pmParameters) {
            host.Set(0, OID_PM_REMOVE_WOL_PATTERN, Bytes(kPatternId));
        } else {
            NDIS_PM_PACKET_PATTERN pp = {};
            pp.MaskSize = static_cast<ULONG>(kPatternMask.size());
            pp.PatternOffset = static_cast<ULONG>(sizeof(pp) + kPatternMask.size());
            pp.PatternSize = 40;
            std::vector<uint8_t> record = Bytes(pp);
            record.insert(record.end(), kPatternMask.begin(), kPatternMask.end());
            record.insert(record.end(), hit.begin(), hit.begin() + 40);
            host.Set(0, OID_PNP_REMOVE_WAKE_UP_PATTERN, record);
        }
    }

    std::printf("wake on %s: armed 0x%08x, D3 0x%08x, %s, %s, %s; D0 0x%08x, link %s; ", magic ? "magic packet" : "pattern",
                static_cast<unsigned>(armed), static_cast<unsigned>(down),
                asleep ? "asleep" : "not asleep", slept ? "another frame did not wake it" : "another frame woke it",
                pme ? "woken with PME" : "not woken", static_cast<unsigned>(up), linked ? "up again" : "not up again");
    if (reasons == 0) {
        std::printf("no wake reason indicated\n");
    } else {
        std::printf("wake reason %u, pattern id %u, packet %u bytes (%u saved)%s\n", static_cast<unsigned>(reason),
                    static_cast<unsigned>(patternId), static_cast<unsigned>(original), static_cast<unsigned>(saved),
                    packet == hit ? ", the partner's frame" : ", not the partner's frame");
    }
    const bool woke = armed == NDIS_STATUS_SUCCESS && slept && pme && up == NDIS_STATUS_SUCCESS && linked;
    const bool reported = reasons == 1 && reason == NdisWakeReasonPacket &&
                          patternId == (magic || !pmParameters ? 0 : kPatternId) && original == hit.size() &&
                          saved == hit.size() && packet == hit;
    if (woke && reasonExpected && reported) run.Result = "1";
    if (woke && !reasonExpected && reasons == 0) run.Result = "pme";
    // An adapter without power management refuses the requests and is never put to sleep.
    if (armed != NDIS_STATUS_SUCCESS && down != NDIS_STATUS_SUCCESS && reasons == 0) run.Result = "none";
    return run;
}

// ---- The management firmware and the ARP/NS offload tables ------------------------------------

// The driver-state handshakes the chip's management firmware took in the run, as
// "starts/stops" (commands 5 and 6 rung in); "-" on a chip without the firmware.
std::string FwHandshakes(qxe::host::Host& host) {
    auto* models = host.SpaceModelsOf(0);
    if (models == nullptr || !models->MgmtFirmware) return "-";
    const auto& fw = *models->MgmtFirmware;
    std::printf("management firmware: %u start and %u stop handshakes, the driver %s at the end\n", fw.Starts(),
                fw.Stops(), fw.DriverSeen() ? "still seen" : "let go");
    return std::to_string(fw.Starts()) + "/" + std::to_string(fw.Stops());
}

// Where each layout keeps the entries (first byte of each field): the ARP host address, the
// MAC address of NS position 0 (shared with the ARP entry) and of position 1, the two targets
// and the solicited-node address of each position.
struct OffloadTableLayout {
    char Name;
    bool ExtMac;  // EXT_MAC type 0; else the microcontroller's memory in MAC OCP
    uint32_t Ipv4, Mac[2], Target[2][2], Solicited[2];
};
constexpr OffloadTableLayout kOffloadTableLayouts[] = {
    {'A', false, 0x8100, {0x8104, 0x816A}, {{0x810A, 0x811A}, {0x812A, 0x813A}}, {0x814A, 0x815A}},
    {'B', false, 0x816C, {0x8160, 0x8166}, {{0x8100, 0x8110}, {0x8120, 0x8130}}, {0x8140, 0x8150}},
    {'C', true, 0x1F0, {0x258, 0x260}, {{0x1F8, 0x208}, {0x218, 0x228}}, {0x238, 0x248}},
};

// The offloads the run hands over: ARP for 10.0.0.2 and two NS entries (slot s: MAC 02:5e:00:00:00:s,
// targets fe80::s:t, solicited-node ff02::1:ff00:s).
constexpr uint8_t kOffloadIpv4[4] = {10, 0, 0, 2};
std::array<uint8_t, 6> NsMac(int slot) { return {0x02, 0x5E, 0, 0, 0, static_cast<uint8_t>(slot)}; }
std::array<uint8_t, 16> NsTarget(int slot, int t) {
    std::array<uint8_t, 16> a = {0xFE, 0x80};
    a[13] = static_cast<uint8_t>(slot);
    a[15] = static_cast<uint8_t>(t + 1);
    return a;
}
std::array<uint8_t, 16> NsSolicited(int slot) {
    std::array<uint8_t, 16> a = {0xFF, 0x02};
    a[11] = 1;
    a[12] = 0xFF;
    a[15] = static_cast<uint8_t>(slot);
    return a;
}

// An ARP (type 1) or NS (type 2) offload as the protocol hands it over.
std::vector<uint8_t> ProtocolOffloadRecord(ULONG type, ULONG id, int slot, const uint8_t* station) {
    NDIS_PM_PROTOCOL_OFFLOAD o = {};
    o.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_PROTOCOL_OFFLOAD_REVISION_1,
                NDIS_SIZEOF_NDIS_PM_PROTOCOL_OFFLOAD_REVISION_1};
    o.ProtocolOffloadType = static_cast<NDIS_PM_PROTOCOL_OFFLOAD_TYPE>(type);
    o.ProtocolOffloadId = id;
    if (type == 1) {
        auto& p = o.ProtocolOffloadParameters.IPv4ARPParameters;
        std::memcpy(p.HostIPv4Address, kOffloadIpv4, 4);
        std::memcpy(p.MacAddress, station, 6);
    } else {
        auto& p = o.ProtocolOffloadParameters.IPv6NSParameters;
        std::memcpy(p.SolicitedNodeIPv6Address, NsSolicited(slot).data(), 16);
        std::memcpy(p.MacAddress, NsMac(slot).data(), 6);
        for (int t = 0; t < 2; ++t) std::memcpy(p.TargetIPv6Addresses[t], NsTarget(slot, t).data(), 16);
    }
    std::vector<uint8_t> record = Bytes(o);
    record.resize(std::max<size_t>(record.size(), 240), 0);
    return record;
}

// One sleep with the ARP and both NS offloads enabled, on an adapter that offers them: the
// layout whose fields the model's table memory holds them in, while the chip sleeps, as
// "<layout>:<IPv4 address>:<NS positions>"; "-" when the adapter offers no protocol offload,
// "0" when no layout holds them.
std::string ArpNsSleep(qxe::host::Host& host, qxe::sim::Device& device) {
    const auto attributes = host.GeneralAttributesOf(0);
    if (!attributes || !attributes->PmCapabilities) return "-";
    const NDIS_PM_CAPABILITIES& caps = *attributes->PmCapabilities;
    const ULONG both = NDIS_PM_PROTOCOL_OFFLOAD_ARP_SUPPORTED | NDIS_PM_PROTOCOL_OFFLOAD_NS_SUPPORTED;
    if ((caps.SupportedProtocolOffloads & both) != both || caps.NumNSOffloadIPv6Addresses < 2) return "-";
    auto* models = host.SpaceModelsOf(0);
    auto address = host.Query(0, OID_802_3_CURRENT_ADDRESS, 6);
    if (models == nullptr || address.Status != NDIS_STATUS_SUCCESS || address.Data.size() < 6) return "0";

    NDIS_STATUS added = host.Set(0, OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffloadRecord(1, 21, 0, address.Data.data())).Status;
    for (int slot = 0; slot < 2 && added == NDIS_STATUS_SUCCESS; ++slot)
        added = host.Set(0, OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffloadRecord(2, 22 + slot, slot, address.Data.data())).Status;
    NDIS_PM_PARAMETERS p = {};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_PARAMETERS_REVISION_2, NDIS_SIZEOF_NDIS_PM_PARAMETERS_REVISION_2};
    p.EnabledProtocolOffloads = NDIS_PM_PROTOCOL_OFFLOAD_ARP_ENABLED | NDIS_PM_PROTOCOL_OFFLOAD_NS_ENABLED;
    if (added == NDIS_STATUS_SUCCESS) added = host.Set(0, OID_PM_PARAMETERS, Bytes(p)).Status;

    uint32_t command = 0;
    const NDIS_STATUS down = added == NDIS_STATUS_SUCCESS ? OsSetPower(host, device, NdisDeviceStateD3, &command)
                                                          : NDIS_STATUS_FAILURE;
    // The tables as the chip holds them while it sleeps (the next MAC configuration clears them).
    auto ext = device.SpaceModel(qxe::sim::Space::ExtMac);
    auto byteAt = [&](const OffloadTableLayout& l, uint32_t a) -> uint8_t {
        if (!l.ExtMac) return static_cast<uint8_t>(models->MacOcp->Get(a & ~1u) >> (8 * (a & 1)));
        qxe::sim::IndirectAccess access;
        access.Address = a & ~3u;
        access.ByteEnables = 0xF;
        return static_cast<uint8_t>(ext->Read(access) >> (8 * (a & 3)));
    };
    auto holds = [&](const OffloadTableLayout& l, uint32_t at, const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (byteAt(l, at + static_cast<uint32_t>(i)) != bytes[i]) return false;
        return true;
    };
    std::string result = "0";
    for (const auto& l : kOffloadTableLayouts) {
        if (down != NDIS_STATUS_SUCCESS) break;
        const bool arp = holds(l, l.Ipv4, kOffloadIpv4, 4);
        unsigned positions = 0;
        for (int pos = 0; pos < 2; ++pos) {
            bool ok = holds(l, l.Mac[pos], NsMac(pos).data(), 6) && holds(l, l.Solicited[pos], NsSolicited(pos).data(), 16);
            for (int t = 0; t < 2; ++t) ok = ok && holds(l, l.Target[pos][t], NsTarget(pos, t).data(), 16);
            positions += ok ? 1 : 0;
        }
        if (!arp && positions == 0) continue;
        char text[48];
        std::snprintf(text, sizeof text, "%c:%s:%u", l.Name,
                      arp ? "10.0.0.2" : "none", positions);
        result = text;
        break;
    }

    const size_t mark = host.StatusIndications().size();
    const NDIS_STATUS up = down == NDIS_STATUS_SUCCESS ? OsSetPower(host, device, NdisDeviceStateD0, &command)
                                                       : NDIS_STATUS_FAILURE;
    const bool linked = up == NDIS_STATUS_SUCCESS && WaitForLinkState(host, 0, mark, MediaConnectStateConnected, nullptr);
    for (ULONG id = 21; id <= 23; ++id) host.Set(0, OID_PM_REMOVE_PROTOCOL_OFFLOAD, Bytes(id));
    std::printf("ARP/NS offload sleep: added 0x%08x, D3 0x%08x, tables %s; D0 0x%08x, link %s\n",
                static_cast<unsigned>(added), static_cast<unsigned>(down), result.c_str(), static_cast<unsigned>(up),
                linked ? "up again" : "not up again");
    if (!linked) result = "0";
    return result;
}

// ---- The helper library's path ------------------------------------------------------------

// The boards made for a PC maker whose chip runs the keep-alive sleep offload, marked by the
// chip's PCI revision and EXT_MAC byte 0xE6 = 1. Only their start-up asks the platform's SMBIOS
// record whether the maker's helper library may be used and publishes the library's path.
struct KeepAliveBoard {
    int Chip;
    uint8_t Revision;
};
constexpr KeepAliveBoard kKeepAliveBoards[] = {{42, 11}, {43, 17}, {58, 15}, {59, 20}};

// On an adapter of its own, as such a board: started and halted. Returns the drive of the
// helper-library path its start-up published; "-" when it published none or the chip is on
// no such board.
std::string RunKeepAliveBoard(qxe::host::Host& host, int chip) {
    const auto board = std::find_if(std::begin(kKeepAliveBoards), std::end(kKeepAliveBoards),
                                    [chip](const KeepAliveBoard& b) { return b.Chip == chip; });
    if (board == std::end(kKeepAliveBoards)) return "-";
    qxe::sim::Device& device = AddChip(host, chip, board->Revision);
    const int adapter = host.DeviceCount() - 1;
    auto* ext = dynamic_cast<qxe::sim::PlainSpace*>(device.GetSpace(qxe::sim::Space::ExtMac));
    if (ext == nullptr) return "-";
    ext->Set(0xE4, (ext->Get(0xE4) & ~0x00FF0000u) | 0x00010000u);  // byte 0xE6
    const NDIS_STATUS init = host.InitializeAdapter(adapter);
    const auto path = host.AdapterKey(adapter).GetString("ZaonHwCapability");
    std::printf("keep-alive board (PCI revision %u): initialize 0x%08x, helper library path %s\n",
                static_cast<unsigned>(board->Revision), static_cast<unsigned>(init),
                path ? path->c_str() : "not published");
    if (init == NDIS_STATUS_SUCCESS) host.HaltAdapter(adapter);
    return path ? path->substr(0, 2) : "-";
}

// ---- Start-up ---------------------------------------------------------------------------------

// What start-up itself left: the chip version the driver identified, the power features it
// switched on, the code patches in the model, the adapter's description. Read around the
// adapter's first initialize by the default run and the scenarios alike.
struct Startup {
    std::string Chip = "-";
    std::string Features = "-";
    std::string Vendor = "-";
    PatchResult Patches;
};

// Before the initialize: the driver's debug texts are recorded (its power-feature switches).
void WatchStartup(qxe::host::Host& host) { host.EnableTrace(0xFF, 0xFFFFFFFF); }

// After it: prints and keeps what start-up left.
void ReadStartup(qxe::host::Host& host, int chipVersion, NDIS_STATUS init, Startup* startup) {
    if (init == NDIS_STATUS_SUCCESS) startup->Features = FeaturesFromTrace(host);
    host.EnableTrace(0, 0);
    std::printf("initialize: status 0x%08x\n", static_cast<unsigned>(init));
    std::printf("power features after start-up: %s\n", startup->Features.c_str());
    for (const auto& e : host.ErrorLog()) {
        std::printf("  event log: code 0x%08x", e.Code);
        for (uint32_t v : e.Values) std::printf(" 0x%x", v);
        std::printf("%s%s\n", e.Text.empty() ? "" : " ", e.Text.c_str());
    }
    if (init != NDIS_STATUS_SUCCESS) return;
    startup->Chip = IdentifiedChip(host);
    startup->Patches = PatchesLoaded(host, chipVersion);
    std::printf("chip: %s\n", startup->Chip == "-" ? "not reported" : startup->Chip.c_str());
    startup->Vendor = VendorDescription(host);
    std::printf("vendor: %s\n", startup->Vendor.c_str());
}

// What every chip's run takes from the command line, read once before any driver loads.
struct Inputs {
    std::vector<qxe::tools::RegistryLine> Registry;
    qxe::tools::Script Script;
};

// What a signal that stops the run (Ctrl-C, SIGTERM, SIGHUP) writes of the trace from its
// handler: the whole lines the open trace file holds, published as the buffer fills.
std::atomic<int> g_traceFd{-1};
std::atomic<const char*> g_traceLines{nullptr};
std::atomic<size_t> g_traceWhole{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Writes the trace's whole lines, then ends the run with the signal's own status.
extern "C" void StopWithWholeTrace(int sig) {
    const int fd = g_traceFd.load();
    const char* data = g_traceLines.load();
    for (size_t left = g_traceWhole.load(); fd >= 0 && left > 0;) {
        const ssize_t n = write(fd, data, left);
        if (n <= 0) break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns: the default action ends the process
}

// The controller's access trace file. The file is opened (and an existing one emptied) only once
// the run can start: the lines traced before, while the adapter is set up, wait in memory until
// Open. Lines collect in a buffer of whole lines written with write(2) as it fills, so that a
// signal stopping the run leaves the file ending on a whole line. A write that fails stops the
// run at once (exit status 2): a trace with a gap is no record, and a long run would go on for
// nothing.
class TraceFile {
public:
    TraceFile(const std::string& path, bool append) : path_(path), append_(append) {}
    ~TraceFile() { Close(); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // False with the reason when the file cannot be opened or the lines traced so far written.
    bool Open(std::string* why) {
        if (path_.empty() || fd_ >= 0) return true;
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC), 0666);
        if (fd_ < 0) {
            *why = Reason(errno);
            early_.clear();
            return false;
        }
        buffer_.assign(kBufferSize, '\0');  // never resized: the signal handler reads it
        g_traceLines = buffer_.data();
        g_traceFd = fd_;
        struct sigaction stop {};
        stop.sa_handler = StopWithWholeTrace;
        sigemptyset(&stop.sa_mask);
        for (int sig : kStopSignals) sigaddset(&stop.sa_mask, sig);
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], &stop, &before_[i]);
            // A signal the run was started ignoring (a background job of a script ignores Ctrl-C)
            // stays ignored.
            if (before_[i].sa_handler == SIG_IGN) sigaction(kStopSignals[i], &before_[i], nullptr);
        }
        for (const std::string& line : early_) Append(line);
        early_.clear();
        // At once, so that a file that takes nothing (/dev/full) stops the run before it starts.
        return Flush(why);
    }

    void Write(std::string_view line) {
        if (path_.empty()) return;
        if (fd_ < 0) {
            early_.emplace_back(line);
            return;
        }
        Append(line);
    }

    // Writes what is held and closes the file; false with the reason when it was not written
    // whole.
    bool Close(std::string* why = nullptr) {
        if (fd_ < 0) return true;
        std::string ignored;
        why = why != nullptr ? why : &ignored;
        bool ok = Flush(why);
        g_traceFd = -1;
        g_traceWhole = 0;
        for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &before_[i], nullptr);
        if (close(fd_) != 0 && ok) {
            *why = Reason(errno);
            ok = false;
        }
        fd_ = -1;
        return ok;
    }

private:
    static constexpr size_t kBufferSize = 1 << 16;

    std::string Reason(int error) const { return "cannot write the trace to " + path_ + ": " + std::strerror(error); }

    void Append(std::string_view line) {
        if (used_ + line.size() + 1 > kBufferSize) FlushOrStop();
        if (line.size() + 1 > kBufferSize) {  // a line longer than the buffer goes out on its own
            std::string whole(line);
            whole += '\n';
            WriteOrStop(whole.data(), whole.size());
            return;
        }
        std::memcpy(buffer_.data() + used_, line.data(), line.size());
        buffer_[used_ + line.size()] = '\n';
        used_ += line.size() + 1;
        g_traceWhole = used_;
    }

    // Writes `size` bytes with the stop signals held back meanwhile, so that the handler neither
    // writes the same lines again nor cuts these; false with the reason when a write failed.
    bool WriteHeld(const char* data, size_t size, std::string* why) {
        sigset_t stops, before;
        sigemptyset(&stops);
        for (int sig : kStopSignals) sigaddset(&stops, sig);
        sigprocmask(SIG_BLOCK, &stops, &before);
        bool ok = true;
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *why = Reason(n < 0 ? errno : ENOSPC);
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        if (data == buffer_.data()) {
            used_ = 0;
            g_traceWhole = 0;
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return ok;
    }

    bool Flush(std::string* why) { return WriteHeld(buffer_.data(), used_, why); }

    void WriteOrStop(const char* data, size_t size) {
        std::string why;
        if (WriteHeld(data, size, &why)) return;
        std::fflush(stdout);
        std::fprintf(stderr, "qxe-sim: %s; the run stops here\n", why.c_str());
        _exit(2);
    }
    void FlushOrStop() { WriteOrStop(buffer_.data(), used_); }

    std::string path_;
    bool append_;
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t used_ = 0;                 // whole lines held in buffer_
    std::vector<std::string> early_;  // traced before Open
    struct sigaction before_[std::size(kStopSignals)] {};
};

// The whole job for one chip version on a fresh host; prints its summary line. Returns 0 when
// everything asked for happened, 1 when not, 2 when the job could not run.
int RunChip(const Options& opt, const Inputs& in, int chipVersion, bool appendTrace) {
    auto& host = qxe::host::Get();
    qxe::host::HostConfig machine;
    if (in.Script.Processors != 0) {
        // One socket, one processor per core: every processor takes part in receive-side scaling.
        machine.Processors = in.Script.Processors;
        machine.CoresPerSocket = in.Script.Processors;
        machine.ThreadsPerCore = 1;
    }
    host.Reset(machine);
    g_dxPhyOff = "-";

    unsigned verifierFailures = 0;
    host.SetFailureHook([&](const qxe::host::VerifierFailure& f) {
        ++verifierFailures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });

    // The controller's trace: to the file asked for, and read here for the frames each transmit
    // queue put on the wire. A list of chips writes one trace after the other.
    TraceFile traceFile(opt.Trace, appendTrace);
    std::string traceError;
    unsigned long long wireNpq = 0, wireHpq = 0;
    unsigned rxQueuesSeen = 0;  // bit q: adapter 0's receive queue q took a frame
    auto trace = std::make_unique<qxe::sim::Trace>([&](std::string_view line) {
        if (line.find(" EVT tx NPQ ") != std::string_view::npos) ++wireNpq;
        if (line.find(" EVT tx HPQ ") != std::string_view::npos) ++wireHpq;
        constexpr std::string_view rxQueue = " EVT rx queue ";
        const size_t at = line.find(rxQueue);
        if (at != std::string_view::npos && at + rxQueue.size() < line.size()) {
            const char q = line[at + rxQueue.size()];
            if (q >= '0' && q <= '3') rxQueuesSeen |= 1u << (q - '0');
        }
        traceFile.Write(line);
    });
    host.SetAccessTrace(trace.get());
    // Several chips' runs go into one trace one after the other: each begins with its chip.
    if (opt.Chips.size() > 1) traceFile.Write(std::to_string(host.Now()) + " EVT qxe-sim chip version " + std::to_string(chipVersion));

    qxe::sim::Device& device = AddChip(host, chipVersion);
    PrepareAsf(host, device, chipVersion);
    std::printf("adapter 0: chip version %d, PCI %04x:%04x subsystem %04x:%04x\n", chipVersion,
                device.Config().VendorId, device.Config().DeviceId, device.Config().SubVendorId,
                device.Config().SubSystemId);

    // The frames go out on both transmit queues: priority tagging with the high-priority queue
    // routing on, unless the registry file says otherwise.
    host.AdapterKey(0).SetString("NetCfgInstanceId", "{5153494D-0000-4000-8000-000000000001}");
    host.AdapterKey(0).SetString("DeviceInstanceID", "PCI\\VEN_1D2F&DEV_C5A8\\QXESIM");
    host.AdapterKey(0).SetDword("*PriorityVLANTag", 1);
    host.AdapterKey(0).SetDword("HwOption", 0x01000000);
    // Every checksum offload both ways and every large send the chip may offer.
    for (const char* keyword : {"*IPChecksumOffloadIPv4", "*TCPChecksumOffloadIPv4", "*UDPChecksumOffloadIPv4",
                                "*TCPChecksumOffloadIPv6", "*UDPChecksumOffloadIPv6"})
        host.AdapterKey(0).SetDword(keyword, 3);
    for (const char* keyword : {"*LsoV1IPv4", "*LsoV2IPv4", "*LsoV2IPv6"}) host.AdapterKey(0).SetDword(keyword, 1);
    // Wake on magic packet and on patterns allowed, and the ARP and NS offloads, as the
    // installation sets them.
    for (const char* keyword : {"*WakeOnMagicPacket", "*WakeOnPattern", "*PMARPOffload", "*PMNSOffload"})
        host.AdapterKey(0).SetDword(keyword, 1);

    if (!opt.Registry.empty()) {
        for (const auto& line : in.Registry) {
            if (line.Section == "service") host.ServiceKey().Set(line.Name, line.Value);
            else host.AdapterKey(0).Set(line.Name, line.Value);
        }
        std::printf("registry: %zu values from %s\n", in.Registry.size(), opt.Registry.c_str());
    }

    // The driver's debug texts carry each power-feature switch; start-up's are replayed below.
    host.ServiceKey().SetDword("DrvOption", host.ServiceKey().GetDword("DrvOption").value_or(0) | 0x4);

    std::string path = opt.DeliverableDir + "/" + opt.Deliverable + ".so";
    std::string error;
    if (!host.LoadDeliverable(path, &error)) {
        error = qxe::tools::LoadFailure(path, opt.Deliverable, error, "qxe-sim", " (or bash tools/qxe.sh sim --arch x86)",
                                        " (or bash tools/qxe.sh sim)");
        std::fprintf(stderr, "qxe-sim: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    if (!traceFile.Open(&traceError)) {
        std::fprintf(stderr, "qxe-sim: %s\n", traceError.c_str());
        return 2;
    }
    const auto& image = host.Driver();
    std::printf("loaded %s (version data \"%s\"; locks checked against its lock order)\n", path.c_str(),
                image.Version.c_str());

    DeclareFirmwareTables(host);
    host.EnableTrace(0xFF, 0xFFFFFFFF);
    NTSTATUS status = host.CallDriverEntry();
    const std::string ecam = EcamFromTrace(host);
    host.EnableTrace(0, 0);
    std::printf("DriverEntry: status 0x%08x\n", static_cast<unsigned>(status));
    std::printf("configuration window: %s\n", ecam.c_str());

    const auto& chars = host.Characteristics();
    unsigned handlers = 0;
    if (chars.Registered) {
        const auto& c = chars.Copy;
        std::printf("registered: header 0x%02x revision %u size %u, NDIS %u.%u, driver %u.%u\n",
                    c.Header.Type, c.Header.Revision, c.Header.Size, c.MajorNdisVersion,
                    c.MinorNdisVersion, c.MajorDriverVersion, c.MinorDriverVersion);
        handlers = chars.HandlerCount;
        for (unsigned i = 0; i < qxe::host::kHandlerSlots; ++i)
            std::printf("  %-32s %s\n", qxe::host::kHandlerSlotNames[i],
                        chars.Slots[i] ? "set" : "-");
        auto pnp = host.PnpCharacteristics();
        std::printf("  %-32s %s\n", "FilterResourceRequirements",
                    pnp && pnp->MiniportFilterResourceRequirementsHandler ? "set" : "-");
        auto ss = host.SsCharacteristics();
        std::printf("  %-32s %s\n", "IdleNotification / Cancel", ss ? "set" : "-");
    }

    // A life scenario (script or soak) runs instead of the default run; both read what the
    // adapter's start-up left the same way.
    Startup startup;
    const qxe::tools::StartHooks hooks{[&] { WatchStartup(host); },
                                       [&](NDIS_STATUS init) { ReadStartup(host, chipVersion, init, &startup); }};
    const bool scenario = !opt.Script.empty() || opt.Soak != 0;
    const uint32_t seed = opt.SeedGiven ? static_cast<uint32_t>(opt.Seed) : std::random_device{}();
    std::string scenarioKeys;
    bool scenarioOk = true;
    if (scenario && status == 0 && chars.Registered) {
        if (opt.Soak != 0) std::printf("soak: %lu events, seed %u\n", opt.Soak, static_cast<unsigned>(seed));
        // Several chips' soaks are told apart line by line, so that one chip's replays alone.
        const std::string label = opt.Chips.size() > 1 ? " chip " + std::to_string(chipVersion) : "";
        const bool refusal = chipVersion == qxe::sim::kUnsupportedPersonality;
        const auto r = opt.Soak != 0 ? qxe::tools::RunSoak(host, static_cast<unsigned>(opt.Soak), seed, hooks, label, refusal)
                                     : qxe::tools::RunScript(host, in.Script, hooks);
        scenarioOk = r.Ok;
        scenarioKeys = " " + qxe::tools::ScenarioSummary(r, opt.Soak != 0, static_cast<unsigned>(opt.Soak), seed);
    }

    // Adapter start-up: initialize (paused), the identified chip, restart (running). The
    // unsupported part must be refused here.
    NDIS_STATUS init = NDIS_STATUS_FAILURE;
    bool unsupportedTaken = false;
    bool running = false;
    if (status == 0 && chars.Registered && !scenario) {
        hooks.BeforeInitialize();
        init = host.InitializeAdapter(0);
        hooks.AfterInitialize(init);
        if (init == NDIS_STATUS_SUCCESS && chipVersion == qxe::sim::kUnsupportedPersonality) {
            std::printf("initialize: start-up took the unsupported part, which it must refuse\n");
            unsupportedTaken = true;
        }
        if (init == NDIS_STATUS_SUCCESS) {
            NDIS_STATUS restart = host.RestartAdapter(0);
            std::printf("restart: status 0x%08x\n", static_cast<unsigned>(restart));
            running = restart == NDIS_STATUS_SUCCESS;
        }
    }

    // The link, then the frames in chains of 16: every other chain tagged with a priority that
    // the high-priority queue takes, the others untagged for the normal queue.
    SendResult sent;
    ReceiveResult received;
    std::string linkText = "down";
    unsigned long long statTxOk = 0, statRxOk = 0, txHpq = 0;
    bool relinked = false;
    bool paused = false, reset = false;
    bool resumed = false;
    std::string queueCounts = "-";  // "1" once adapter 0 (one queue) carried the frames
    bool queuesOk = true;
    OffloadResult offloads;
    std::string wakeMagic = "-", wakePattern = "-";
    std::string asf = "-";
    std::string fwMailbox = MailboxGeneration(chipVersion) == 0 && !scenario ? "none" : "-";
    std::string arpNs = "-";
    if (running) {
        if (!device.Partner().Plugged()) device.Partner().Plug();
        bool link = WaitForLinkState(host, 0, 0, MediaConnectStateConnected, &linkText);
        std::printf("link: %s\n", link ? "up" : "not up");
        if (link && opt.Frames != 0) {
            sent = SendFrames(host, 0, device, opt.Frames);
            txHpq = wireHpq;
            std::printf("frames: %lu requested, %lu completed (%lu with success), %llu received by the partner "
                        "(%llu from the normal queue, %llu from the high-priority queue)\n",
                        opt.Frames, sent.Completed, sent.Succeeded,
                        static_cast<unsigned long long>(sent.Received), wireNpq, wireHpq);
        } else {
            std::printf("frames: %lu requested, none sent\n", opt.Frames);
        }
        if (link && opt.Frames != 0) {
            received = ReceiveFrames(host, 0, device, opt.Frames, true);
            queueCounts = "1";
            std::printf("received: %lu of %lu frames indicated, %lu returned, %lu damaged\n",
                        received.Indicated, opt.Frames, received.Returned, received.Damaged);
        }
        if (link) {
            offloads = SendOffloads(host, 0, device);
            std::printf("offloads: %lu checksummed frames valid, %lu large sends whole (%llu segments cut by the "
                        "chip, %llu by the driver), %lu failed\n",
                        offloads.Checksummed, offloads.LargeSends, static_cast<unsigned long long>(offloads.HwSegments),
                        static_cast<unsigned long long>(offloads.SwSegments), offloads.Failed);
        }
        if (link) asf = RunAsfFrames(host, device);
        // Link loss and return: the cable is pulled, the driver must indicate the link down;
        // plugged in again, the link must come back and carry frames once more.
        if (link) {
            size_t mark = host.StatusIndications().size();
            device.Partner().Unplug();
            bool down = WaitForLinkState(host, 0, mark, MediaConnectStateDisconnected, nullptr);
            mark = host.StatusIndications().size();
            device.Partner().Plug();
            bool up = down && WaitForLinkState(host, 0, mark, MediaConnectStateConnected, &linkText);
            SendResult again;
            if (up && opt.Frames != 0) again = SendFrames(host, 0, device, std::min(opt.Frames, 100ul));
            relinked = up && again.Succeeded == std::min(opt.Frames, 100ul) &&
                       again.Received == again.Succeeded;
            std::printf("link loss and return: %s, %s, %lu frames after it\n",
                        down ? "down indicated" : "down not indicated",
                        up ? "up again" : "not up again", again.Succeeded);
        }
        // Pause with sends in flight, restart, reset: frames flow after each.
        if (link && opt.Frames != 0) qxe::tools::RunLifeEvents(host, 0, &paused, &reset);
        if (link) resumed = SleepAndResume(host, device, opt.Frames);
        if (link) {
            // The chips that capture the wake packet report the wake reason (NDIS 6.30 on).
            const auto& c = chars.Copy;
            const bool reason = device.Config().WakeCaptureStyle == 2 && (c.MajorNdisVersion > 6 || c.MinorNdisVersion >= 30);
            wakeMagic = WakeOnce(host, device, true, reason).Result;
            wakePattern = WakeOnce(host, device, false, reason).Result;
        }
        if (link) arpNs = ArpNsSleep(host, device);
        // Every other receive queue count the chip offers, each on an adapter of its own.
        for (unsigned queues = 2; queues <= device.Config().RssQueues; queues *= 2) {
            if (link && opt.Frames != 0) {
                bool ran = RunQueueCount(host, chipVersion, queues, opt.Frames);
                queueCounts += "," + std::to_string(queues);
                queuesOk = queuesOk && ran;
            }
        }
        if (link && MailboxGeneration(chipVersion) != 0) fwMailbox = RunFwMailbox(host, chipVersion);
        statTxOk = QueryCounter(host, OID_GEN_XMIT_OK);
        statRxOk = QueryCounter(host, OID_GEN_RCV_OK);
        std::printf("statistics: OID_GEN_XMIT_OK %llu, OID_GEN_RCV_OK %llu\n", statTxOk, statRxOk);
    } else if (!scenario) {
        std::printf("frames: %lu requested, none sent (adapter not running)\n", opt.Frames);
    }
    if (init == NDIS_STATUS_SUCCESS) {
        host.HaltAdapter(0);
        if (host.StateOf(0) == qxe::host::AdapterState::Halted) std::printf("halt: done\n");
    }
    const std::string fwHandshake = FwHandshakes(host);

    // The helper-library path (its drive) that start-up published on the keep-alive board of
    // this chip, if it has one.
    const std::string helper =
        status == 0 && chars.Registered && !scenario ? RunKeepAliveBoard(host, chipVersion) : "-";

    // The most receive lists one interrupt deferred call indicated, on any adapter of the run.
    unsigned long long dpcRxMax = 0;
    for (int i = 0; i < host.DeviceCount(); ++i)
        dpcRxMax = std::max<unsigned long long>(dpcRxMax, host.InterruptStatsOf(i).MostIndicatedInOneDpc);
    // The longest one deferred call ran (virtual time), on any adapter of the run.
    const qxe::host::DeferredRun longestDpc = host.LongestDeferredRun();
    if (longestDpc.Microseconds != 0)
        std::printf("longest deferred call: %s, %llu us from %llu us\n", longestDpc.Routine.c_str(),
                    static_cast<unsigned long long>(longestDpc.Microseconds),
                    static_cast<unsigned long long>(longestDpc.StartUs));

    // NDIS unloads a driver only once every adapter is halted. A halt the host held back (a
    // reset or a request that never completes) never ran: the driver stays loaded, and what it
    // still holds is no leak of its own but counted apart.
    bool unhalted = false;
    for (int i = 0; i < host.DeviceCount(); ++i) {
        const auto state = host.StateOf(i);
        if (state == qxe::host::AdapterState::Created || state == qxe::host::AdapterState::Halted) continue;
        std::printf("halt: never ran on adapter %d (the host held it back); the driver is not unloaded\n", i);
        unhalted = true;
    }
    unsigned leakCount = 0, unhaltedCount = 0;
    if (!unhalted) host.Unload();
    const std::string leaks = host.LeakReport();
    for (char ch : leaks) (unhalted ? unhaltedCount : leakCount) += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++(unhalted ? unhaltedCount : leakCount);
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());
    if (unhaltedCount)
        std::printf("held: %u resources the driver still holds, no halt or unload having run to free them "
                    "(leaks_unhalted, not leaks)\n",
                    unhaltedCount);

    // A registry value the driver never looked up changes nothing (a misspelt keyword among
    // them): each is named once. Some keywords are read only on a path a run may not take.
    for (const auto& line : in.Registry) {
        const qxe::host::RegistryKey& key = line.Section == "service" ? host.ServiceKey() : host.AdapterKey(0);
        if (!host.DriverLookedUp(key, line.Name))
            std::printf("registry: %s:%u: the driver did not read %s in this run (a keyword it does not know, a "
                        "misspelt one among them, changes nothing)\n",
                        opt.Registry.c_str(), line.Line, qxe::tools::Printable(line.Name).c_str());
    }

    // The frames the default run was asked for; a scenario sends what it says.
    const std::string frames = scenario ? "-" : std::to_string(opt.Frames);

    qxe::tools::NoteOutput(std::printf("summary deliverable=%s handlers=%u leaks=%u verifier=%u chip=%s vendor=%s link=%s tx=%llu tx_done=%lu tx_hpq=%llu"
                " rx=%lu rx_returned=%lu errors=%lu stat_tx_ok=%llu stat_rx_ok=%llu relink=%d resume=%d rx_queues=%s"
                " frames=%s model=%d tx_csum=%lu lso=%lu lso_hw_segments=%llu lso_sw_segments=%llu offload_errors=%lu"
                " features=%s images=%s phy_patch=%s mcu_patch=%u pause=%d reset=%d phy_code=%u%s dx_phy_off=%s wake_magic=%s wake_pattern=%s asf=%s ecam=%s helper=%s fw_mailbox=%s fw_handshake=%s arp_ns=%s"
                " dpc_rx_max=%llu rx_queues_seen=%d dpc_max_us=%llu leaks_unhalted=%u\n",
                opt.Deliverable.c_str(), handlers, leakCount, verifierFailures, startup.Chip.c_str(), startup.Vendor.c_str(),
                linkText.c_str(), static_cast<unsigned long long>(sent.Received), sent.Succeeded, txHpq,
                received.Indicated, received.Returned, received.Damaged, statTxOk, statRxOk,
                relinked ? 1 : 0, resumed ? 1 : 0, queuesOk ? queueCounts.c_str() : "failed", frames.c_str(), chipVersion,
                offloads.Checksummed, offloads.LargeSends, static_cast<unsigned long long>(offloads.HwSegments),
                static_cast<unsigned long long>(offloads.SwSegments), offloads.Failed, startup.Features.c_str(), QxeImageOrigin,
                startup.Patches.PhyMarker.c_str(), startup.Patches.McuWords, paused ? 1 : 0, reset ? 1 : 0,
                startup.Patches.PhyCodeWords, scenarioKeys.c_str(), g_dxPhyOff.c_str(), wakeMagic.c_str(),
                wakePattern.c_str(), asf.c_str(), ecam.c_str(), helper.c_str(), fwMailbox.c_str(), fwHandshake.c_str(),
                arpNs.c_str(), dpcRxMax, __builtin_popcount(rxQueuesSeen),
                static_cast<unsigned long long>(longestDpc.Microseconds), unhaltedCount));
    host.SetAccessTrace(nullptr);
    if (!traceFile.Close(&traceError)) {
        std::fprintf(stderr, "qxe-sim: %s\n", traceError.c_str());
        return 2;
    }
    bool ok = status == 0 && leakCount == 0 && !unhalted && verifierFailures == 0 && scenarioOk && !unsupportedTaken;
    // Once the adapter runs with its link up, every frame asked for must reach the partner and
    // complete with success.
    if (sent.Attempted) ok = ok && sent.Received == opt.Frames && sent.Succeeded == opt.Frames;
    if (sent.Attempted)
        ok = ok && received.Indicated == opt.Frames && received.Returned == opt.Frames && received.Damaged == 0 &&
             relinked && resumed && queuesOk && offloads.Failed == 0 && paused && reset;
    if (sent.Attempted) ok = ok && wakeMagic != "0" && wakePattern != "0";
    if (sent.Attempted) ok = ok && arpNs != "0";
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Each line as it is made, into a file or a pipe too: a long run shows how far it came.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options opt = Parse(argc, argv);
    if (opt.Tap) {
        return qxe::tools::RunTap({opt.DeliverableDir + "/" + opt.Deliverable + ".so", opt.Chips.front(), opt.TapCommand});
    }
    // The files given are read whole before any driver loads.
    Inputs in;
    std::string error;
    if (!opt.Registry.empty() && !qxe::tools::LoadRegistryFile(opt.Registry, &in.Registry, &error)) {
        std::fprintf(stderr, "qxe-sim: %s\n", error.c_str());
        return 2;
    }
    // The file's values go to adapter 0 before it starts; the further adapters of the default
    // run keep their own settings.
    for (const auto& line : in.Registry) {
        if (line.Adapter > 0) {
            std::fprintf(stderr, "qxe-sim: %s:%u: %s in [adapter %lld]: the registry file sets adapter 0 only\n",
                         opt.Registry.c_str(), line.Line, qxe::tools::Printable(line.Name).c_str(),
                         static_cast<long long>(line.Adapter));
            return 2;
        }
    }
    if (!opt.Script.empty() && !qxe::tools::LoadScript(opt.Script, &in.Script, &error)) {
        std::fprintf(stderr, "qxe-sim: %s\n", error.c_str());
        return 2;
    }
    int result = 0;
    for (size_t i = 0; i < opt.Chips.size(); ++i) {
        if (opt.Chips.size() > 1) std::printf("---- chip version %d\n", opt.Chips[i]);
        result = std::max(result, RunChip(opt, in, opt.Chips[i], i > 0));
        // A standard output that takes nothing makes every further chip's run a lost one.
        if (result == 2 || qxe::tools::StandardOutputFailed("qxe-sim")) break;
    }
    return qxe::tools::ExitStatus("qxe-sim", result);
}
