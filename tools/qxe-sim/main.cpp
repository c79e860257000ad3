// qxe-sim: loads one deliverable onto a simulated adapter and runs it, printing what happened
// and ending with one stable `summary key=value ...` line that scripts read.
//
//   qxe-sim [--deliverable NAME] [--deliverable-dir DIR] [--chip N] [--registry FILE]
//           [--trace FILE] [--frames N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "../../sim/personalities/chip_personalities.h"
#include "registry_file.h"

namespace {

struct Options {
    std::string Deliverable = "qxe640x64";
    std::string DeliverableDir = QXE_DEFAULT_DELIVERABLE_DIR;
    int Chip = 62;  // the newest chip version
    std::string Registry;
    std::string Trace;
    unsigned long Frames = 1000;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "qxe-sim: %s\n"
                 "usage: qxe-sim [--deliverable NAME] [--deliverable-dir DIR] [--chip N]\n"
                 "               [--registry FILE] [--trace FILE] [--frames N]\n",
                 why);
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("missing value for " + arg).c_str());
            return argv[++i];
        };
        auto number = [&](unsigned long max) {
            std::string text = value();
            char* end = nullptr;
            unsigned long v = std::strtoul(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || v > max) Usage(("bad number for " + arg).c_str());
            return v;
        };
        if (arg == "--deliverable") o.Deliverable = value();
        else if (arg == "--deliverable-dir") o.DeliverableDir = value();
        else if (arg == "--chip") o.Chip = static_cast<int>(number(62));
        else if (arg == "--registry") o.Registry = value();
        else if (arg == "--trace") o.Trace = value();
        else if (arg == "--frames") o.Frames = number(100000000);
        else if (arg == "--help" || arg == "-h") Usage("help");
        else Usage(("unknown option " + arg).c_str());
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = Parse(argc, argv);
    auto& host = qxe::host::Get();
    host.Reset();

    unsigned verifierFailures = 0;
    host.SetFailureHook([&](const qxe::host::VerifierFailure& f) {
        ++verifierFailures;
        std::printf("verifier: %s\n", f.ToString().c_str());
    });

    std::unique_ptr<qxe::sim::Trace> trace;
    if (!opt.Trace.empty()) {
        trace = std::make_unique<qxe::sim::Trace>(opt.Trace);
        if (!trace->Ok()) {
            std::fprintf(stderr, "qxe-sim: cannot write %s\n", opt.Trace.c_str());
            return 2;
        }
        host.SetAccessTrace(trace.get());
    }

    qxe::sim::Device& device = host.AddDevice(qxe::sim::PersonalityFor(opt.Chip));
    qxe::sim::SeedPersonalitySpaces(device, opt.Chip);
    std::printf("adapter 0: chip version %d, PCI %04x:%04x subsystem %04x:%04x\n", opt.Chip,
                device.Config().VendorId, device.Config().DeviceId, device.Config().SubVendorId,
                device.Config().SubSystemId);

    if (!opt.Registry.empty()) {
        std::vector<qxe::tools::RegistryLine> lines;
        std::string error;
        if (!qxe::tools::LoadRegistryFile(opt.Registry, &lines, &error)) {
            std::fprintf(stderr, "qxe-sim: %s\n", error.c_str());
            return 2;
        }
        for (const auto& line : lines) {
            if (line.Section == "service") {
                host.ServiceKey().Set(line.Name, line.Value);
            } else {
                for (int i = 0; i < host.DeviceCount(); ++i)
                    if (line.Adapter < 0 || line.Adapter == i) host.AdapterKey(i).Set(line.Name, line.Value);
            }
        }
        std::printf("registry: %zu values from %s\n", lines.size(), opt.Registry.c_str());
    }

    std::string path = opt.DeliverableDir + "/" + opt.Deliverable + ".so";
    std::string error;
    if (!host.LoadDeliverable(path, &error)) {
        std::fprintf(stderr, "qxe-sim: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    const auto& image = host.Driver();
    std::printf("loaded %s (version data \"%s\")\n", path.c_str(), image.Version.c_str());

    NTSTATUS status = host.CallDriverEntry();
    std::printf("DriverEntry: status 0x%08x\n", static_cast<unsigned>(status));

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

    // Adapter start-up, the link and the data path are not part of this build yet: the run
    // ends after registration.
    std::printf("frames: %lu requested, none sent (adapter start-up not in this build)\n",
                opt.Frames);

    host.Unload();
    std::string leaks = host.LeakReport();
    unsigned leakCount = 0;
    for (char ch : leaks) leakCount += ch == '\n';
    if (!leaks.empty() && leaks.back() != '\n') ++leakCount;
    if (leakCount) std::printf("leaks:\n%s\n", leaks.c_str());

    std::printf("summary deliverable=%s handlers=%u leaks=%u verifier=%u\n",
                opt.Deliverable.c_str(), handlers, leakCount, verifierFailures);
    bool ok = status == 0 && leakCount == 0 && verifierFailures == 0;
    return ok ? 0 : 1;
}
