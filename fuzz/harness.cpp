/*
 * Turns fuzz bytes into bounded reads and takes the linked driver through load, start, traffic
 * settling, halt and unload on the single host behind host::Get(). FreshHost comes first, because
 * it resets that host and the driver's globals; StartAdapter then adds a device and returns the
 * index the later calls take. HaltAndUnload ends the cycle by checking for leftover pool. A broken
 * expectation aborts the process through Check or the verifier hook.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chip_personalities.h>

#include "hw/fw_tables.h"
#include "hw/helpers.h"

namespace qxe::fuzz {

uint8_t Input::U8()
{
    return at_ < size_ ? data_[at_++] : 0;
}

uint16_t Input::U16()
{
    return static_cast<uint16_t>(U8() | (U8() << 8));
}

uint32_t Input::U32()
{
    return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16);
}

std::vector<uint8_t> Input::Bytes(size_t n)
{
    // Clamping first keeps the end pointer inside the input: asked for 10 with 3 left, it returns
    // 3 bytes, so callers needing a fixed size must resize.
    n = std::min(n, Left());
    std::vector<uint8_t> b(data_ + at_, data_ + at_ + n);
    at_ += n;
    return b;
}

void Check(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
        std::abort();
    }
}

void FreshHost()
{
    auto& h = host::Get();
    h.Reset();
    // Installed before the driver is loaded, so a verifier failure inside DriverEntry aborts too.
    h.SetFailureHook([](const host::VerifierFailure& f) {
        std::fprintf(stderr, "verifier: %s\n", f.ToString().c_str());
        std::abort();
    });
    // A linked driver keeps its globals across loads; a real load starts them at zero.
    DrvOption = 0;
    AoacPlatformFlag = 0;
    NdisMiniportDriverHandle = nullptr;
    for (auto& slot : GlobalAdapterSlots) slot = nullptr;
    EcamBase = ECAM_BASE{};
    h.LoadLinkedDriver(DriverEntry);
    Check(h.CallDriverEntry() == STATUS_SUCCESS, "driver entry");
}

PMP_ADAPTER AdapterOf(int device)
{
    return static_cast<PMP_ADAPTER>(host::Get().AdapterContext(device));
}

int StartAdapter(const AdapterOptions& options)
{
    auto& h = host::Get();
    h.AddDevice(sim::PersonalityFor(options.Chip));
    const int device = h.DeviceCount() - 1;
    sim::SeedPersonalitySpaces(h.Device(device), options.Chip);
    h.AdapterKey(device).SetString("NetCfgInstanceId", "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}");
    if (options.TestMode) {
        h.AdapterKey(device).SetDword("HwOption", 0x20000000);
    }
    // Knobs and registry values must be in place before InitializeAdapter, so that start-up runs
    // with them.
    if (options.Knobs) {
        options.Knobs(h.DeviceKnobsOf(device));
    }
    for (const auto& [name, value] : options.Registry) {
        h.AdapterKey(device).SetDword(name, value);
    }
    const NDIS_STATUS status = h.InitializeAdapter(device);
    Check(status == NDIS_STATUS_SUCCESS, "start-up of chip " + std::to_string(options.Chip) + ": status " +
                                             std::to_string(status));
    Check(h.RestartAdapter(device) == NDIS_STATUS_SUCCESS, "restart");
    // Directed, multicast and broadcast frames, as a bound protocol asks first.
    Check(h.Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status == NDIS_STATUS_SUCCESS,
          "packet filter");
    if (options.Link) {
        h.Device(device).Partner().LinkUp(1000, true);
        // Waits at most 100 steps of 100000 µs, 10 seconds of simulated time, and stops as soon as
        // the driver itself reports the link.
        for (int i = 0; i < 100 && AdapterOf(device)->MediaState != MediaConnectStateConnected; i++) {
            h.AdvanceTime(100000);
        }
        Check(AdapterOf(device)->MediaState == MediaConnectStateConnected, "link up");
    }
    return device;
}

void Settle(int device, uint64_t us)
{
    auto& h = host::Get();
    h.AdvanceTime(us);
    if (h.StateOf(device) != host::AdapterState::Halted && h.StateOf(device) != host::AdapterState::Created) {
        h.ReturnReceived(device);
    }
}

void HaltAndUnload(int device)
{
    auto& h = host::Get();
    // An adapter that never started or is already halted skips this, so a refused start-up can
    // still be unloaded and checked.
    if (h.StateOf(device) != host::AdapterState::Halted && h.StateOf(device) != host::AdapterState::Created) {
        h.ReturnReceived(device);
        h.HaltAdapter(device);
    }
    if (h.DriverHandle() != nullptr) {
        h.Unload();
    }
    // Checked only after the unload, when the driver has had its last chance to free memory.
    Check(h.PoolOutstanding().Blocks == 0, "pool left behind: " + h.LeakReport());
    Check(h.Failures().empty(), "verifier failures");
}

}  // namespace qxe::fuzz
