// An interrupt's deferred call under way on one processor while another runs the power-down (the
// system shutdown with the function left in D0, a crashing system's shutdown, the halt) or the
// sleep. Each call is held up at a scheduling point in the threaded mode: processor 1 takes the
// interrupt and runs the call, processor 2 the stop, processor 0 the timers' calls. Once the
// power-down has closed the interrupt, nothing opens it again, and after the shutdown or the
// sleep has returned the call touches nothing, however long it was held.

#include "life/life_fixture.h"
#include "life/held_routine.h"
#include "support/build_info.h"
#include "support/device_access_count.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <algorithm>
#include <cstring>
#include <vector>

#include <mgmt_firmware_model.h>
#include <qxe_fw_mailbox.h>
#include <qxe_spaces.h>

#include "oid_codes.h"

namespace qxe::test {
namespace {

using namespace std::chrono_literals;

enum class PowerDown { Shutdown, Crash, Halt };

class PowerDownRaceTest : public LifeTest {
protected:
    template <typename Done>
    bool WaitClock(uint64_t from, uint64_t us, Done done)
    {
        return qxe::test::WaitClock(H(), from, us, done);
    }

    // ChipType 46 with its function left in D0 by the shutdown (HwOption bit 18), its interrupts
    // held so that the test hands the next one to processor 1. Mailbox: the management
    // firmware's message mailbox of the second generation (Firmware()).
    PMP_ADAPTER UpInD0(int chip = 46, bool mailbox = false)
    {
        LifeOptions options;
        options.Chip = chip;
        options.Registry = {{"HwOption", 0x40000}};
        if (mailbox) {
            options.BeforeStart = [this](int device) {
                firmware_ = sim::InstallFwMailbox(H().Device(device), sim::FwMailboxOptions());
            };
        }
        PMP_ADAPTER a = Start(options);
        H().HoldInterrupts(Device());
        return a;
    }
    sim::FwMailboxModel& Firmware() { return *firmware_; }

    // The transmitter takes 5 sends and holds them, and ignores its switch-off: a pause takes
    // them back only by resetting the chip.
    void StallTransmitterIgnoringItsSwitchOff()
    {
        Dev().SetTransmitHeld(true);
        Dev().SetTransmitStopIgnored(true);
        Send(5);
        ASSERT_EQ(H().SendsOutstanding(Device()), 5u);
    }

    // The controller raises `status`; processor 1 takes the interrupt.
    void InterruptOnProcessor1(uint16_t status)
    {
        H().Locked([&] { Dev().RaiseInterruptStatus(status); });
        H().DeliverHeldInterrupts(Device(), 1);
    }

    static bool DeferredCallInside(PMP_ADAPTER a) { return InterlockedCompareExchange(&a->DpcRefCount[0], 0, 0) > 1; }

    // The writes of the firmware's ring addresses (DASH_OCP 0x890-0x89C) in its log, from entry
    // `from` on.
    size_t FirmwareRingWritesFrom(size_t from)
    {
        const auto& writes = H().SpaceModelsOf(Device())->MgmtFirmware->Writes();
        size_t n = 0;
        for (size_t i = from; i < writes.size(); i++) {
            n += writes[i].Where == 'O' && writes[i].Address >= 0x890 && writes[i].Address <= 0x89F;
        }
        return n;
    }

    // Moves the clock `us` every `pause` of real time (the processors' stalls move it too) until
    // done() holds or it has moved `total` from now on (a minute of real time at most). Returns
    // done().
    template <typename Done>
    bool Tick(uint64_t us, std::chrono::microseconds pause, uint64_t total, Done done)
    {
        const uint64_t from = H().Now();
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!done() && H().Now() - from < total && std::chrono::steady_clock::now() < giveUp) {
            H().Tick(us);
            std::this_thread::sleep_for(pause);
        }
        return done();
    }

private:
    std::shared_ptr<sim::FwMailboxModel> firmware_;
};

// Which processor the thread is: processor 1 takes the interrupt, processor 2 runs the power-down.
thread_local bool processor1 = false;
thread_local bool processor2 = false;

// Counts the register writes for which `pick` holds, asked on the writing thread.
struct WritesWhere : sim::RegisterHook {
    explicit WritesWhere(std::function<bool()> pick) : pick_(std::move(pick)) {}
    void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t, uint32_t) override
    {
        if (pick_()) count++;
    }
    std::atomic<int> count{0};

private:
    std::function<bool()> pick_;
};

// The tool's I/O control for a set request, its buffer (the OID, 4 bytes, then the data), and
// the instance its control device is named after.
constexpr ULONG kToolSetIoctl = 0x0012C81C;
constexpr const char* kPauseToolInstance = "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}";
std::vector<uint8_t> ToolBufferOf(NDIS_OID oid, size_t length, const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> b(length, 0);
    std::memcpy(b.data(), &oid, 4);
    if (!data.empty()) std::memcpy(b.data() + 8, data.data(), std::min(data.size(), length - 8));
    return b;
}
std::vector<uint8_t> ToolSetPowerBuffer(ULONG state)
{
    return ToolBufferOf(OID_PNP_SET_POWER, 12, {uint8_t(state), 0, 0, 0});
}

// The name of the platform call a thread made last (call names are the platform's literals).
thread_local std::string_view lastPlatformCall;

// Processor 1's thread: takes its interrupts and deferred calls until stopped.
class Processor1 {
public:
    explicit Processor1(host::Host& h)
        : thread_([this, &h] {
              h.BindThread(1);
              processor1 = true;
              while (!stop_.load()) h.Idle();
          })
    {
    }
    ~Processor1()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The call is held up right before its synchronised re-opening (the interrupt's masks closed by
// the routine, the call's receive and send work done) or inside it (it has looked at the state
// under the interrupt's lock and is about to write the masks) while processor 2 runs the power-
// down; it goes on once the power-down, past its close, waits for it, or the close waits for the
// interrupt's lock. The masks read 0 once both ended, and after the shutdown's return the call
// reads and writes no register. On the firmware's request to restart its ring, the call is held
// before the step that precedes the restart: from the close on, the ring is not restarted (its
// addresses are not written again).
TEST_F(PowerDownRaceTest, ADeferredCallReopensNothingBesideThePowerDown)
{
    const struct {
        const char* Name;
        PowerDown Kind;
        bool InsideCallback;
        int Chip = 46;
        uint16_t Status = 0x0001;
        bool RingRestart = false;   // the firmware asks for its ring's restart instead
    } rows[] = {
        {"power-off shutdown, before its re-opening", PowerDown::Shutdown, false},
        {"crashing system, before its re-opening", PowerDown::Crash, false},
        {"halt, before its re-opening", PowerDown::Halt, false},
        {"power-off shutdown, inside its re-opening", PowerDown::Shutdown, true},
        {"halt, inside its re-opening", PowerDown::Halt, true},
        // Its first synchronised step hands the firmware's request back (and its semaphore).
        {"power-off shutdown, before the firmware request's step, ChipType 55", PowerDown::Shutdown, false, 55, 0x8001},
        // The firmware asks for its ring's restart, which the call makes after that step.
        {"power-off shutdown, before the step, a ring restart asked, ChipType 55", PowerDown::Shutdown, false, 55, 0, true},
        {"halt, before the step, a ring restart asked, ChipType 55", PowerDown::Halt, false, 55, 0, true},
    };
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = UpInD0(row.Chip, row.RingRestart);
        ASSERT_NE(a, nullptr);
        if (row.Kind == PowerDown::Halt) {
            // NDIS halts a paused adapter: the pause is over before the call is held.
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        Hold call;
        std::atomic<bool> closing{false};       // processor 2's close of the interrupt has begun
        std::atomic<bool> deregistering{false};
        size_t firmwareWritesAtClose = SIZE_MAX;
        // Processor 2's calls, watched from the moment the call is held.
        auto watch = [&](std::string_view name) {
            if (processor2 && name == "NdisMDeregisterInterruptEx") deregistering = true;
            if (processor2 && name == "NdisMSynchronizeWithInterruptEx" &&
                (MpHaltShutdownState(a) & MP_HALT_STATE_SHUTDOWN) && !closing.exchange(true) && row.RingRestart) {
                firmwareWritesAtClose = H().SpaceModelsOf(Device())->MgmtFirmware->Writes().size();
            }
            return false;
        };
        auto holdHere = [&] {
            H().SetCallHook(watch);
            call.Here(H());
            return true;
        };
        H().SetCallHook([&](std::string_view name) {
            if (!processor1 || name != "NdisMSynchronizeWithInterruptEx" || !DeferredCallInside(a)) return false;
            if (!row.InsideCallback) return holdHere();
            // Its first access inside the callback.
            H().SetCallHook([&](std::string_view) { return processor1 && holdHere(); });
            return true;
        });

        IdleProcessorAndTimer machine(H(), [] {}, 1000);
        std::unique_ptr<Processor1> cpu1 = std::make_unique<Processor1>(H());
        if (row.RingRestart) {
            H().Locked([&] { Firmware().RequestRestart(); });
            H().DeliverHeldInterrupts(Device(), 1);
        } else {
            InterruptOnProcessor1(row.Status);
        }
        ASSERT_TRUE(WaitFor([&] { return call.held.load(); })) << "no deferred call re-opened the interrupt";
        ASSERT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the routine left the interrupt open";

        std::atomic<bool> returned{false};
        std::optional<DeviceAccessCount> after;
        std::thread os([&] {
            H().BindThread(2);
            processor2 = true;
            if (row.Kind == PowerDown::Halt) {
                H().HaltAdapter(Device());
            } else {
                H().Shutdown(Device(), row.Kind == PowerDown::Shutdown ? NdisShutdownPowerOff : NdisShutdownBugCheck,
                             row.Kind == PowerDown::Shutdown ? PASSIVE_LEVEL : HIGH_LEVEL);
                H().Locked([&] { after.emplace(H(), Dev()); });
            }
            returned = true;
        });
        // The call goes on once the power-down has passed the point under test: it has closed the
        // interrupt and waits for the call, or the close waits for the interrupt's lock.
        EXPECT_TRUE(WaitFor([&] {
            return returned.load() || deregistering.load() || (row.InsideCallback && closing.load()) ||
                   (MpInterruptClosedForGood(a) && InterlockedCompareExchange(&a->ChipQuietWaiters, 0, 0) != 0);
        })) << "the power-down neither ended nor waited for the call";
        if (row.InsideCallback && !returned.load()) {
            WaitClock(H().Now(), 2000, [] { return false; });   // the close is waiting
        }
        call.released = true;
        os.join();
        // The halt waited for the call and freed the adapter: only a shutdown leaves it to look at.
        if (row.Kind != PowerDown::Halt) {
            EXPECT_TRUE(WaitFor([&] { return !DeferredCallInside(a); })) << "the call never ended";
        }
        machine.Stop();
        cpu1.reset();
        H().SetCallHook(nullptr);

        EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the interrupt was opened again after the power-down";
        if (row.RingRestart) {
            ASSERT_NE(firmwareWritesAtClose, SIZE_MAX) << "the power-down closed no interrupt";
            EXPECT_EQ(FirmwareRingWritesFrom(firmwareWritesAtClose), 0u) << "the ring was restarted after the close";
        }
        if (after) {
            after->Stop();
            EXPECT_EQ(after->Total(), 0u) << "after the shutdown: " << after->Describe();
        }
        if (row.Kind == PowerDown::Crash) {
            RemovalSeen();   // nothing follows a crash: the fixture's halt finds a device that answers nothing
        }
    });
}

// A deferred call has entered (it is held at its first call of the platform, past its look at
// the state) when processor 2 runs a stop: the power-off shutdown, the halt, or NDIS's set-power
// to D3. What the call has left to do reaches the device: the system error's acknowledgement,
// the recovery from a receive overflow (ChipType 7: the receiver stopped, the chip configured
// again, the rings' base registers written), or the management firmware's request. Its processor
// is then not run for 2.2 s of the machine's time (a virtual machine's processor descheduled):
// the stop waits for the call however long that takes, and goes on only after it. Nothing of the
// call reaches the device after the shutdown or the sleep has returned, and the rings' base
// registers hold what the stop left in them (the halt frees the rings once it has cleared them).
TEST_F(PowerDownRaceTest, AStopWaitsForADeferredCallUnderWayHoweverLong)
{
    enum class Stop { Shutdown, Halt, Sleep };
    const struct {
        const char* Name;
        int Chip;
        uint16_t Status;
        Stop Kind;
        KIRQL Irql = PASSIVE_LEVEL;   // the set-power's
    } rows[] = {
        {"system error, ChipType 46, power-off shutdown", 46, 0x0101, Stop::Shutdown},
        {"receive overflow, ChipType 7, power-off shutdown", 7, 0x0041, Stop::Shutdown},
        {"receive overflow, ChipType 7, halt", 7, 0x0041, Stop::Halt},
        {"firmware request, ChipType 55, power-off shutdown", 55, 0x8001, Stop::Shutdown},
        {"system error, ChipType 46, set-power to D3", 46, 0x0101, Stop::Sleep},
        // Handed over at dispatch level, where no wait may sleep.
        {"system error, ChipType 46, set-power to D3 at DISPATCH_LEVEL", 46, 0x0101, Stop::Sleep, DISPATCH_LEVEL},
    };
    // The machine's time the call is held for once the stop waits for it: 2 s past the 200 ms a
    // stop could have given it.
    constexpr uint64_t kHeldUs = 2200000;
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = UpInD0(row.Chip);
        ASSERT_NE(a, nullptr);
        if (row.Chip == 55) ASSERT_TRUE(a->DashEnabled);
        const bool overflow = row.Status & 0x0040;
        if (row.Kind == Stop::Halt || (row.Kind == Stop::Sleep && !NdisAtLeast(0x630))) {
            // NDIS halts a paused adapter, and pauses it before a sleep before 6.30.
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        Hold call;
        H().SetCallHook([&](std::string_view) {
            if (!processor1 || !DeferredCallInside(a)) return false;
            call.Here(H());
            return true;
        });

        // The clock moves only as the test ticks it (and as the processors stall).
        IdleProcessorAndTimer machine(H(), [] {}, 0);
        std::unique_ptr<Processor1> cpu1 = std::make_unique<Processor1>(H());
        H().Locked([&] { Dev().SetReceiveOverflow(overflow); });
        InterruptOnProcessor1(row.Status);
        ASSERT_TRUE(WaitFor([&] { return call.held.load(); })) << "no deferred call ran";
        H().Locked([&] { Dev().SetReceiveOverflow(false); });

        std::atomic<bool> returned{false};
        std::optional<DeviceAccessCount> after;
        NDIS_STATUS sleep = NDIS_STATUS_PENDING;
        std::thread os([&] {
            H().BindThread(2);
            processor2 = true;
            if (row.Kind == Stop::Halt) {
                H().HaltAdapter(Device());
            } else {
                if (row.Kind == Stop::Shutdown) {
                    H().Shutdown(Device(), NdisShutdownPowerOff);
                } else {
                    sleep = H().Set(Device(), OID_PNP_SET_POWER, {NdisDeviceStateD3, 0, 0, 0}, row.Irql).Status;
                }
                H().Locked([&] { after.emplace(H(), Dev()); });
            }
            returned = true;
        });
        // The stop comes to its wait for the call: the power-down has closed the interrupt, the
        // sleep has taken the power state out of D0.
        const bool waits = Tick(1000, 200us, 10000000, [&] {
            return returned.load() || (row.Kind == Stop::Sleep ? MpPowerState(a) != NdisDeviceStateD0
                                                                 : MpInterruptClosedForGood(a) != 0);
        });
        EXPECT_TRUE(waits) << "the stop did not come to its wait for the call";
        Tick(10000, 500us, kHeldUs, [&] { return returned.load(); });
        EXPECT_FALSE(returned.load()) << "the stop went on beside the call";
        call.released = true;
        Tick(10000, 500us, 10000000, [&] { return returned.load(); });
        os.join();
        // The halt freed the adapter: only the shutdown and the sleep leave it to look at.
        if (row.Kind != Stop::Halt) {
            EXPECT_TRUE(WaitFor([&] { return !DeferredCallInside(a); })) << "the call never ended";
        }
        machine.Stop();
        cpu1.reset();
        H().SetCallHook(nullptr);

        if (after) {
            after->Stop();
            EXPECT_EQ(after->Total(), 0u) << "after the stop: " << after->Describe();
        }
        if (overflow) {
            EXPECT_EQ(Dev().PeekReg(0x20, 4), 0u) << "the transmit ring's base written again after the stop";
            EXPECT_EQ(Dev().PeekReg(0xE4, 4), 0u) << "the receive ring's base written again after the stop";
        }
        if (row.Kind == Stop::Sleep) {
            EXPECT_EQ(sleep, NDIS_STATUS_SUCCESS);
        } else if (row.Kind == Stop::Shutdown && row.Chip == 46) {
            EXPECT_EQ(a->SystemErrorPending, 1) << "the call did not reach the hang check";
        }
    });
}

// A receive overflow's deferred call (ChipType 7) has entered on processor 1 (held at its first
// call of the platform, past its look at the state, its recovery of the receiver still to come)
// when a chip reset comes on another processor: NDIS's reset at passive level, or a pause whose
// transmitter stalls with 5 sends and ignores its switch-off (the pause resets the chip before
// the lists go). Each closes the interrupt and stops and reprograms the chip; the call's
// recovery stops, configures and restarts the same engines and rings. The call's processor is
// then not run for 2.2 s of the machine's time: the chip reset waits for it, however long that
// takes, and nothing of the call reaches the controller once the reset or the pause has ended.
TEST_F(PowerDownRaceTest, AChipResetWaitsForADeferredCallUnderWay)
{
    constexpr uint64_t kHeldUs = 2200000;
    const struct {
        const char* Name;
        bool Pause;
    } rows[] = {{"NDIS's reset", false}, {"the pause's chip reset", true}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = UpInD0(7);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->MediaState, MediaConnectStateConnected);
        if (row.Pause) {
            ASSERT_NO_FATAL_FAILURE(StallTransmitterIgnoringItsSwitchOff());
        }
        Hold call;
        H().SetCallHook([&](std::string_view) {
            if (!processor1 || !DeferredCallInside(a)) return false;
            call.Here(H());
            return true;
        });
        // The call's register writes once the chip reset has ended.
        std::atomic<bool> resetDone{false};
        auto late = std::make_shared<WritesWhere>([&] { return processor1 && resetDone.load(); });
        Dev().AddRegisterHook(0, sim::kWindowSize - 1, late);
        IdleProcessorAndTimer machine(H(), [] {}, 0);
        std::unique_ptr<Processor1> cpu1 = std::make_unique<Processor1>(H());
        H().Locked([&] { Dev().SetReceiveOverflow(true); });
        InterruptOnProcessor1(0x0041);
        ASSERT_TRUE(WaitFor([&] { return call.held.load(); })) << "no deferred call ran";
        H().Locked([&] { Dev().SetReceiveOverflow(false); });
        ASSERT_EQ(a->RxOverflowRecovery, 1);

        std::atomic<bool> returned{false};
        NDIS_STATUS answer = 0;
        std::thread os([&] {
            H().BindThread(2);
            processor2 = true;
            answer = row.Pause ? H().PauseAdapter(Device()) : H().StartReset(Device(), PASSIVE_LEVEL, 2);
            resetDone = true;
            returned = true;
        });
        Tick(10000, 500us, kHeldUs, [&] { return returned.load(); });
        EXPECT_FALSE(returned.load()) << "the chip was reset beside the deferred call (answer 0x" << std::hex
                                      << answer << ")";
        call.released = true;
        Tick(10000, 500us, 10000000, [&] { return returned.load(); });
        os.join();
        EXPECT_TRUE(WaitFor([&] { return !DeferredCallInside(a); })) << "the call never ended";
        machine.Stop();
        cpu1.reset();
        H().SetCallHook(nullptr);
        Dev().RemoveRegisterHook(late.get());
        EXPECT_EQ(late->count.load(), 0) << "the call's recovery wrote registers after the chip reset";
        EXPECT_EQ(a->RxOverflowRecovery, 0);
        if (row.Pause) {
            EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        }
    });
}

// The overflow's service routine has run on processor 1 before a chip reset (NDIS's reset, or
// the pause's for a transmitter that ignores its switch-off), but its deferred call has not
// entered (the processor is busy elsewhere at dispatch level): the reset's wait finds nothing
// under way. The call then runs while the reset, on another processor, has closed the interrupt
// and is held before it stops the chip: it finds the reset's mark, and neither recovers the
// receiver (stop, configure, restart) nor reopens the interrupt beside it.
TEST_F(PowerDownRaceTest, ADeferredCallEnteringDuringAChipResetLeavesTheChipToIt)
{
    const struct {
        const char* Name;
        bool Pause;
    } rows[] = {{"NDIS's reset", false}, {"the pause's chip reset", true}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = UpInD0(7);
        ASSERT_NE(a, nullptr);
        if (row.Pause) {
            ASSERT_NO_FATAL_FAILURE(StallTransmitterIgnoringItsSwitchOff());
        }
        Hold reset;
        H().SetCallReturnHook([&](std::string_view call) {
            const bool resetting = row.Pause ? a->TakeBackResetRunning : a->ResetHardwareRunning;
            if (processor1 || call != "NdisMSynchronizeWithInterruptEx" || !resetting) return false;
            reset.Here(H());
            return true;
        });
        auto writes = std::make_shared<WritesWhere>([] { return processor1; });
        IdleProcessorAndTimer machine(H(), [] {}, 0);
        std::unique_ptr<Processor1> cpu1 = std::make_unique<Processor1>(H());
        H().Locked([&] { H().HoldDeferredCalls(1, H().Now() + 60000000); });
        H().Locked([&] { Dev().SetReceiveOverflow(true); });
        InterruptOnProcessor1(0x0041);
        ASSERT_TRUE(WaitFor([&] { return a->RxOverflowRecovery == 1; })) << "the service routine did not run";
        H().Locked([&] { Dev().SetReceiveOverflow(false); });

        std::atomic<bool> returned{false};
        NDIS_STATUS answer = 0;
        std::thread os([&] {
            H().BindThread(2);
            processor2 = true;
            answer = row.Pause ? H().PauseAdapter(Device()) : H().StartReset(Device(), PASSIVE_LEVEL, 2);
            returned = true;
        });
        ASSERT_TRUE(Tick(10000, 500us, 5000000, [&] { return reset.held.load(); })) << "no chip reset";
        Dev().AddRegisterHook(0, sim::kWindowSize - 1, writes);
        H().Locked([&] { H().HoldDeferredCalls(1, 0); });
        EXPECT_TRUE(WaitFor([&] { return a->RxOverflowRecovery == 0 && !DeferredCallInside(a); }))
            << "the call never ran";
        Dev().RemoveRegisterHook(writes.get());
        reset.released = true;
        Tick(10000, 500us, 10000000, [&] { return returned.load(); });
        os.join();
        machine.Stop();
        cpu1.reset();
        H().SetCallReturnHook(nullptr);
        EXPECT_EQ(writes->count.load(), 0) << "the call reached the chip beside the chip reset";
        if (row.Pause) {
            EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        }
    });
}

// A pause whose transmitter stalls with 5 sends and ignores its switch-off, and NDIS's reset at
// passive level on processor 2, each of which stops and reprograms the chip: the reset leaves
// the interrupt closed until the link is back, the pause's chip reset opens it at its end. One
// is held inside its work (the pause once it has marked its chip reset, the reset once its
// hardware work has closed the interrupt) while the other comes: the other reaches nothing of
// the chip meanwhile, and the interrupt stays as the first left it. Both are answered, and every
// send is back.
TEST_F(PowerDownRaceTest, ThePausesChipResetAndAResetNeverRunTogether)
{
    const struct {
        const char* Name;
        bool PauseFirst;
    } rows[] = {{"the pause's chip reset under way", true}, {"the reset's hardware work under way", false}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = UpInD0(7);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->MediaState, MediaConnectStateConnected);
        ASSERT_NO_FATAL_FAILURE(StallTransmitterIgnoringItsSwitchOff());

        Hold pause;
        Hold reset;
        H().SetCallHook([&](std::string_view call) {
            // The pause's work item, at passive level (processor 0's deferred calls go on).
            if (processor2 || !a->TakeBackResetRunning || call == "NdisReleaseSpinLock" || call == "KeGetCurrentIrql" ||
                KeGetCurrentIrql() != PASSIVE_LEVEL) {
                return false;
            }
            pause.Here(H());
            return true;
        });
        H().SetCallReturnHook([&](std::string_view call) {
            if (!processor2 || call != "NdisMSynchronizeWithInterruptEx" || !a->ResetHardwareRunning) return false;
            reset.Here(H());
            return true;
        });
        // Register writes of the routine that comes second while the first is held.
        std::atomic<bool> counting{false};
        auto writes = std::make_shared<WritesWhere>([&] { return counting.load() && processor2 == row.PauseFirst; });
        Dev().AddRegisterHook(0, sim::kWindowSize - 1, writes);
        IdleProcessorAndTimer machine(H(), [] {}, 0);

        std::atomic<bool> paused{false};
        NDIS_STATUS pauseAnswer = 0;
        auto startPause = [&] {
            return std::thread([&] {
                H().BindThread(3);
                pauseAnswer = H().PauseAdapter(Device());
                paused = true;
            });
        };
        std::atomic<bool> resetReturned{false};
        NDIS_STATUS resetAnswer = 0;
        auto startReset = [&] {
            return std::thread([&] {
                H().BindThread(2);
                processor2 = true;
                resetAnswer = H().StartReset(Device(), PASSIVE_LEVEL, 2);
                resetReturned = true;
            });
        };
        Hold& first = row.PauseFirst ? pause : reset;
        std::thread firstThread = row.PauseFirst ? startPause() : startReset();
        ASSERT_TRUE(Tick(10000, 500us, 5000000, [&] { return first.held.load(); })) << "the first never got there";
        const uint32_t maskHeld = Dev().PeekReg(0x3C, 2);
        counting = true;
        std::thread secondThread = row.PauseFirst ? startReset() : startPause();
        // The pause's own wait gives the stalled sends 100 ms before it takes the rings back.
        Tick(10000, 500us, 500000, [&] { return false; });
        counting = false;
        EXPECT_EQ(writes->count.load(), 0) << "the second reached the chip while the first was under way";
        EXPECT_EQ(Dev().PeekReg(0x3C, 2), maskHeld) << "the interrupt mask changed beside the first";

        pause.released = true;
        reset.released = true;
        Tick(10000, 500us, 10000000, [&] { return paused.load() && resetReturned.load(); });
        firstThread.join();
        secondThread.join();
        machine.Stop();
        H().SetCallHook(nullptr);
        H().SetCallReturnHook(nullptr);
        Dev().RemoveRegisterHook(writes.get());
        EXPECT_EQ(pauseAnswer, NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(resetAnswer == NDIS_STATUS_SUCCESS || resetAnswer == NDIS_STATUS_PENDING) << std::hex << resetAnswer;
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        if (resetAnswer == NDIS_STATUS_PENDING) H().AdvanceTime(3000000);
    });
}

// A pause whose transmitter stalls with 5 sends (hardware-test mode): its work item has seen the
// sends busy for the 100th round and is about to take the rings back (held at its next platform
// call) when the tool's set-power to D3 runs on processor 2 and puts the function to sleep. The
// pause then goes on: nothing of it reaches the sleeping function.
TEST_F(PowerDownRaceTest, ThePausesTakeBackLeavesAFunctionTheToolPutToSleepAlone)
{
    if (!NdisAtLeast(0x620)) {
        GTEST_SKIP() << "no control device";
    }
    LifeOptions options;
    options.Registry = {{"HwOption", 0x20000000}};
    options.Key = [](host::RegistryKey& key) {
        key.SetString("NetCfgInstanceId", kPauseToolInstance);
        key.SetString("DeviceInstanceID", "PCI\\VEN_1D2F&DEV_C5A8\\01");
    };
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    uint64_t tool = 0;
    ASSERT_EQ(H().OpenDevice(std::string("\\DosDevices\\QuenlarCard") + kPauseToolInstance,
                             host::Host::Caller::Administrator, &tool),
              STATUS_SUCCESS);
    // The tool's own frames (NDIS's are refused in this mode): five in one list, which the
    // transmitter holds.
    Dev().SetTransmitHeld(true);
    std::vector<uint8_t> frame(60, 0x5A);
    std::memset(frame.data(), 0xFF, 6);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(H().DeviceIoControl(tool, kToolSetIoctl, ToolBufferOf(OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT, 68, frame), 0)
                      .Status,
                  STATUS_SUCCESS);
    }
    ASSERT_EQ(H().DeviceIoControl(tool, kToolSetIoctl, ToolBufferOf(OID_USERDEF_QNL_HWTEST_FAST_SEND_PKT, 12), 0).Status,
              STATUS_SUCCESS);
    H().AdvanceTime(1000);
    ASSERT_EQ(a->nBusySend, 5);

    // Each round of the pause's wait (a work item, at passive level) looks at the busy sends
    // under SendLock and stalls; the round that gives up on them goes from that lock's release
    // straight to the take-back.
    Hold pause;
    const uint64_t pausedAt = H().Now();
    H().SetCallHook([&](std::string_view call) {
        if (call == "KeGetCurrentIrql") return false;
        const std::string_view previous = lastPlatformCall;
        lastPlatformCall = call;
        if (processor2 || pause.held.load() || H().Now() - pausedAt < 50000 || call != "NdisAcquireSpinLock" ||
            previous != "NdisReleaseSpinLock" || KeGetCurrentIrql() != PASSIVE_LEVEL) {
            return false;
        }
        pause.Here(H());
        return true;
    });
    IdleProcessorAndTimer machine(H(), [] {}, 0);
    std::atomic<bool> paused{false};
    NDIS_STATUS pauseAnswer = 0;
    std::thread pauser([&] {
        H().BindThread(3);
        pauseAnswer = H().PauseAdapter(Device());
        paused = true;
    });
    const bool held = Tick(10000, 500us, 5000000, [&] { return pause.held.load(); });
    EXPECT_TRUE(held) << "the pause never took the rings back";

    std::atomic<bool> slept{false};
    NTSTATUS sleepAnswer = 0;
    std::thread toolThread([&] {
        H().BindThread(2);
        processor2 = true;
        sleepAnswer = H().DeviceIoControl(tool, kToolSetIoctl, ToolSetPowerBuffer(NdisDeviceStateD3), 0).Status;
        slept = true;
    });
    Tick(10000, 500us, 5000000, [&] { return slept.load(); });
    EXPECT_TRUE(slept.load()) << "the tool's set-power never returned";
    EXPECT_EQ(sleepAnswer, STATUS_SUCCESS);
    EXPECT_EQ(a->DevicePowerState, 3u);

    std::optional<DeviceAccessCount> reached;
    reached.emplace(H(), Dev());
    pause.released = true;
    Tick(10000, 500us, 5000000, [&] { return paused.load(); });
    reached->Stop();
    if (held) EXPECT_EQ(reached->Total(), 0u) << "the pause reached the function in D3: " << reached->Describe();

    std::atomic<bool> woke{false};
    std::thread wake([&] {
        H().BindThread(2);
        processor2 = true;
        H().DeviceIoControl(tool, kToolSetIoctl, ToolSetPowerBuffer(NdisDeviceStateD0), 0);
        woke = true;
    });
    Tick(10000, 500us, 5000000, [&] { return woke.load(); });
    pauser.join();
    toolThread.join();
    wake.join();
    machine.Stop();
    H().SetCallHook(nullptr);
    EXPECT_EQ(pauseAnswer, NDIS_STATUS_SUCCESS);
    H().CloseDevice(tool);
}

}  // namespace
}  // namespace qxe::test
