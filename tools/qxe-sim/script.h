// qxe-sim's life scenarios: a script of adapter life events, each with the outcome it must
// have (--script), a seeded random soak of life events with traffic (--soak), and the life
// events of the default run (pause, restart, reset). The format is in the README.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

namespace qxe::tools {

struct ScenarioResult {
    bool Ok = false;
    unsigned Steps = 0;         // script lines or soak events run
    unsigned Mismatches = 0;    // outcomes other than the expected one (script)
    uint64_t Sent = 0;          // send lists handed to the driver
    uint64_t Completed = 0;     // distinct lists completed
    uint64_t Lost = 0;          // sent, never completed
    uint64_t Twice = 0;         // completions beyond the first of a list
    uint64_t Indicated = 0;     // receive lists indicated (not with the resources flag)
    uint64_t NotReturned = 0;   // of those, still with the protocol at the end
};

// One adapter's life as the host drives it (script.cpp).
class Life;

// One action of a script, checked when the script was read.
struct ScriptStep {
    unsigned Line = 0;
    std::string Action;    // the action's name
    std::string Text;      // the action's words, one space apart
    std::string Expected;  // the outcome it must have; empty: any
    std::function<std::string(Life&)> Run;
};

struct Script {
    std::vector<ScriptStep> Steps;
    unsigned Processors = 0;  // the machine the script asks for (`processors N`); 0: the default
};

// Reads the whole script before anything runs. False when it cannot be read or any line is not
// an action; *error then names the file, or every refused line with its reason.
bool LoadScript(const std::string& path, Script* script, std::string* error);

// Called around the first initialize of a scenario's adapter: the default run reads the
// start-up's own results (identified chip, power features, patches) the same way.
struct StartHooks {
    std::function<void()> BeforeInitialize;
    std::function<void(NDIS_STATUS)> AfterInitialize;
};

// One send list of one frame; tagged with priority 6 (the high-priority queue's) when asked.
qxe::host::SendSpec FrameSpec(std::vector<uint8_t> frame, bool highPriority);

// Advances the clock (up to 10 s) until the adapter indicates the link state `want` in an
// indication made after the first `from` ones; the indicated record goes to *found, its index
// among the host's status indications to *at.
bool WaitForLinkIndication(qxe::host::Host& host, int adapter, size_t from, NDIS_MEDIA_CONNECT_STATE want,
                           NDIS_LINK_STATE* found = nullptr, size_t* at = nullptr);

// Sets the device power state as NDIS does, with the PCI bus driver's part around it: after a
// D3 request the function goes to D3hot with PME enabled; before a D0 request it comes back to
// D0, its PME status cleared and the command register it had before the sleep restored.
NDIS_STATUS OsSetPower(qxe::host::Host& host, qxe::sim::Device& device, int adapter, ULONG state,
                       uint32_t* savedCommand);

// The partner sends the frame to a sleeping adapter (waiting up to 10 s for the sleeping link):
// "asleep" when the chip kept sleeping, "woken" when it woke and signalled PME,
// "woken-without-pme" when it woke without PME; "not-asleep" (nothing sent) when the chip was not
// asleep, "no-link" when the link did not come up.
std::string SendWhileAsleep(qxe::host::Host& host, qxe::sim::Device& device, const std::vector<uint8_t>& frame);

// One wake-reason indication of the driver: the reason and, for a packet, its record and bytes.
struct WakeReasonSeen {
    ULONG Reason = 0;
    bool Packet = false;  // the indication carried a wake-packet record
    ULONG PatternId = 0;
    ULONG Original = 0;   // the packet's size on the wire
    ULONG Saved = 0;      // the bytes the indication carries
    std::vector<uint8_t> Bytes;
};

// The wake-reason indications of the adapter from indication `from` on.
std::vector<WakeReasonSeen> WakeReasons(const qxe::host::Host& host, int adapter, size_t from);

// Runs the script on adapter 0 (the device is added, the driver entered). A script that leaves
// the adapter started is halted at its end. Prints one line per step.
ScenarioResult RunScript(qxe::host::Host& host, const Script& script, const StartHooks& hooks);

// N random life events with traffic on adapter 0, from the seed given. Each event is printed as
// the script lines that replay it, "soak E<label>: <line> => <outcome>" (the label names the
// chip when a run has several). With `refusalExpected` (the unsupported part) start-up must
// refuse the adapter, and no event runs.
ScenarioResult RunSoak(qxe::host::Host& host, unsigned events, uint32_t seed, const StartHooks& hooks,
                       const std::string& label = "", bool refusalExpected = false);

// The default run's life events on a started, linked adapter: a pause with traffic in flight
// and its restart, a reset, each followed by frames both ways. Sets *pauseOk and *resetOk.
void RunLifeEvents(qxe::host::Host& host, int adapter, bool* pauseOk, bool* resetOk);

// "script=pass steps=N" / "soak=N seed=S ..." for the summary line.
std::string ScenarioSummary(const ScenarioResult& r, bool soak, unsigned events, uint32_t seed);

}  // namespace qxe::tools
