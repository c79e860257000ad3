// The adapter's life as NDIS runs it with the driver's own handlers: start-up, restart, the
// watchdog's link-up, traffic both ways, and then the events under test (pause, reset, hang
// checks, PnP events, shutdown, halt). Every adapter still started at the end is halted, so
// the platform's halt checks (nothing left behind, no request outstanding) run in every test.
#pragma once

#include "support/driver_fixture.h"

#include <cstring>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chip_personalities.h"

namespace qxe::test {

struct LifeOptions {
    int Chip = 46;
    std::vector<std::pair<std::string, uint32_t>> Registry;
    std::function<void(host::RegistryKey&)> Key;  // further values of the adapter's key
    ULONG DrvOption = 0;                          // the service key's "DrvOption"
    std::function<void(host::DeviceKnobs&)> Knobs;
    std::function<void(sim::DeviceConfig&)> Device;
    std::function<void(int device)> BeforeStart;  // the device exists, start-up has not run
    bool RecordWrites = false;                    // keep the register-window writes (Writes())
    bool Restart = true;                          // NDIS restarts the adapter after start-up
    bool Link = true;                             // the partner is plugged and the link awaited
};

// The two kinds of system shutdown, as table rows: power-off (at passive level) and a crashing
// system's (at the highest level).
struct ShutdownKind {
    const char* Name;
    NDIS_SHUTDOWN_ACTION Action;
    KIRQL Irql;
};
inline constexpr ShutdownKind kPowerOff = {"power-off shutdown", NdisShutdownPowerOff, PASSIVE_LEVEL};
inline constexpr ShutdownKind kCrashing = {"crashing system's shutdown", NdisShutdownBugCheck, HIGH_LEVEL};
inline constexpr ShutdownKind kBothKinds[] = {kPowerOff, kCrashing};

// The two transmit queues as table rows, and the options that give an adapter both.
struct QueueRow {
    const char* Name;
    bool HighPriority;
};
inline constexpr QueueRow kBothQueues[] = {{"normal queue", false}, {"high-priority queue", true}};
inline LifeOptions WithHighPriorityQueue()
{
    LifeOptions options;
    options.Registry = {{"*PriorityVLANTag", 1}, {"HwOption", 0x01000000}};
    return options;
}

class LifeTest : public DriverTest {
protected:
    void TearDown() override;

    // Enters the driver, adds the device and starts it as NDIS does. Asserts success.
    PMP_ADAPTER Start(const LifeOptions& options = LifeOptions());

    host::Host& H() { return Host(); }
    sim::Device& Dev() { return Host().Device(device_); }
    int Device() const { return device_; }
    PMP_ADAPTER Adapter() { return adapter_; }

    // The device is surprise-removed and the driver has the PnP event, before NDIS gets round
    // to its pause and halt (Host::SurpriseRemove does all of it): what the driver does in that
    // window.
    void RemovalSeen();
    // Advances virtual time until the driver's MediaState is the one given (at most the bound).
    bool WaitMedia(ULONG state, uint64_t boundUs = 10000000);
    // Sends `count` frames in one chain at the IRQL given; returns the first list's id.
    uint64_t Send(uint32_t count, KIRQL irql = DISPATCH_LEVEL, bool highPriority = false);
    // The partner sends `count` frames to the adapter.
    void PartnerSends(uint32_t count);
    // Completions with the status given (any status when 0xFFFFFFFF) among lists [first, ...).
    size_t Completed(uint64_t firstId, NDIS_STATUS status = NDIS_STATUS_SUCCESS) const;
    // The driver's debug texts so far (DrvOption 0x04 and the trace consumer are on).
    bool Traced(const std::string& text) const;
    // Halts the adapter now (the platform checks what halt left behind).
    void Halt();
    // The OS's set-power request (OID_PNP_SET_POWER) for the device power state given.
    NDIS_STATUS SetPower(NDIS_DEVICE_POWER_STATE state);
    // NDIS's set-power to D3 (`request`, set up by the caller) handed over on processor 1 while
    // the watchdog's routine is between two of its PHY accesses (chip 10's PHY access register;
    // the partner is unplugged so that the routine powers the PHY up to negotiate again), the
    // system's worker threads busy; `inside` runs there first. Asserts that the routine reached
    // the PHY; returns the set-power's answer.
    NDIS_STATUS SleepInsideTheWatchdogsPhyAccess(NDIS_OID_REQUEST& request, const std::function<void()>& inside = {});
    // Starts the adapter (options as given, the link awaited here) with the partner's link at
    // 100 Mbit/s, where every frame is mapped. Asserts the link.
    void StartMappingEveryFrame(LifeOptions options = LifeOptions());
    // Sends `count` lists of one 200-byte frame each in one chain at DISPATCH_LEVEL, the send
    // call running on processor 2; returns the first list's id.
    uint64_t SendFromProcessor2(size_t count);
    // A 1000-byte frame to a peer (tagged `tag`) in 71 buffers without a system mapping, which
    // the system fails to map.
    host::NetBufferSpec UnmappableScatteredFrame(uint32_t tag) const;
    // Sends `count` frames in one chain and expects every one completed with success within
    // `withinUs` of virtual time.
    void ExpectSent(uint32_t count, uint64_t withinUs);
    // The adapter carries traffic: the link comes up (at most the WaitMedia bound) and eight
    // frames sent go out within 2 ms. Asserts the link.
    void ExpectSendsGoOut();
    // A set-power (request, answered `answer`) that met a reset under way, once both ran: the
    // reset completed once with resetStatus, the set-power succeeded and reached NDIS first, and
    // the adapter is out of its reset. Asserts what the rest of the checks need.
    void ExpectSetPowerBeforeReset(const NDIS_OID_REQUEST& request, NDIS_STATUS answer, NDIS_STATUS resetStatus);

    // Runs fn for each row of a table on a fresh host (each row's Name names its failures).
    template <class Row, size_t N, class Fn>
    void EachRow(const Row (&rows)[N], Fn fn)
    {
        for (size_t i = 0; i < N; i++) {
            SCOPED_TRACE(rows[i].Name);
            if (i != 0) {
                TearDown();
                SetUp();
            }
            fn(rows[i]);
        }
    }

    std::vector<uint8_t> FrameTo(const UCHAR* destination, size_t length, uint32_t n) const;

    // Every MAC OCP word and EXT_MAC dword the chip holds that is not 0, by address (EXT_MAC from
    // 0x10000 on): what the driver programmed into the MAC's own spaces, and the chip's own values.
    std::map<uint32_t, uint32_t> MacRegisters();
    // Each register of `expected` (MacRegisters() of an earlier moment) holds its value again.
    void ExpectMacRegistersBack(const std::map<uint32_t, uint32_t>& expected);

    // Register-window writes seen since start-up (RecordWrites), in order.
    struct Write {
        uint32_t Offset;
        uint32_t Value;
    };
    const std::vector<Write>& Writes() const { return writes_; }
    void ClearWrites() { writes_.clear(); }

private:
    std::vector<Write> writes_;
    std::unique_ptr<sim::Trace> trace_;
    int device_ = -1;
    PMP_ADAPTER adapter_ = nullptr;
    bool started_ = false;
};

// The threaded mode's machine for a test that holds a routine up at a scheduling point:
// processor 0's thread runs what the platform delivers to it (OnProcessor0 first, on that
// thread: where a thread-local mark goes), and a timer thread moves the clock TickUs every
// 50 us of real time. Both end, and the threaded mode with them, at Stop or destruction.
// While Runs(false) (or from the start, with Runs false) processor 0 takes nothing, as a
// processor held above dispatch level for a while: the timers' calls, which the platform
// queues there, wait.
class IdleProcessorAndTimer {
public:
    IdleProcessorAndTimer(host::Host& h, std::function<void()> OnProcessor0, uint64_t TickUs, bool Runs = true);
    ~IdleProcessorAndTimer() { Stop(); }
    void Runs(bool on) { runs_ = on; }
    // The clock's step from the next tick on.
    void Step(uint64_t tickUs) { tickUs_ = tickUs; }
    void Stop();

private:
    host::Host& h_;
    std::atomic<bool> runs_;
    std::atomic<uint64_t> tickUs_;
    std::atomic<bool> stop_{false};
    std::thread processor0_;
    std::thread timer_;
};

}  // namespace qxe::test
