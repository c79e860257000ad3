// What a sleep and a reset wait for before they go on: a routine already under way when NDIS's
// set-power to D3 or its reset arrives (a watchdog tick past its look at the enable, a send whose
// mapping the system delivers late) is held longer than any bound the stop has. The stop is not
// answered, and does not reprogram the chip, while the routine is held. And after the sleep has
// closed the interrupt, nothing opens a source the closed service routine would leave asserted.

#include "life/life_fixture.h"
#include "life/held_routine.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "oid_codes.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

using namespace std::chrono_literals;

thread_local bool processor0 = false;

class SleepWaitTest : public LifeTest {
protected:
    // Ticks the clock by `us`, then lets the threads run for `pause` of real time, until done()
    // holds or `total` has passed (a minute of real time at most). Returns done().
    template <typename Done>
    bool Tick(uint64_t us, std::chrono::microseconds pause, uint64_t total, Done done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        for (uint64_t moved = 0; !done() && moved < total && std::chrono::steady_clock::now() < giveUp; moved += us) {
            H().Tick(us);
            std::this_thread::sleep_for(pause);
        }
        return done();
    }
};

// A send's mapping the system accepted is delivered late (its map registers held elsewhere
// meanwhile) when NDIS's set-power to D3 comes, or a reset: the list is on its way, its block
// released by the sleep's or the reset's flush. It comes past the time each would otherwise be
// answered (the reset's once the link is back, from the watchdog). Neither is answered before
// the list is back with NDIS, however long the system takes: NDIS takes the sleep's and the
// reset's answer for the end of every send (the platform's rule reports a list still held).
TEST_F(SleepWaitTest, TheSleepAndTheResetWaitForAMappingDeliveredLate)
{
    if (!NdisAtLeast(0x630)) {
        GTEST_SKIP() << "NDIS pauses the adapter before a sleep, and the reset's sends are NDIS's to clean up";
    }
    const struct {
        const char* Name;
        bool Reset;
        uint64_t LateUs;   // the mapping's delay
    } rows[] = {{"set-power to D3", false, 1500000}, {"reset", true, 15000000}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = false;
        Start(options);
        Dev().Partner().LinkUp(100, true);   // every frame is mapped at 100 Mbit/s
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
        knobs.SgDeferredDelayUs = row.LateUs;
        const uint64_t first = Send(1);
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        if (row.Reset) {
            (void)H().StartReset(Device());
        } else {
            (void)H().StartOid(Device(), &request);
        }
        H().AdvanceTime(row.LateUs + 500000);
        knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), 1u) << "the late list never came back";
        std::string kept;
        for (const auto& f : H().Failures()) {
            if (f.Message.find("send list(s) not completed") != std::string::npos) kept += f.Message + "\n";
        }
        EXPECT_EQ(kept, "") << "answered with the list still on its way";
        H().ClearFailures();
        if (!row.Reset) ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    });
}

// The sleep closes the interrupt (from then on the service routine, its gate shut for the
// sleep, neither claims, acknowledges nor masks), then its stop of the data path opens the
// management firmware's sources again (DASH type 1: 0xA800, type 2: 0x9000) while the function
// is still in D0. A firmware event at the first platform call after that finds a line interrupt
// nobody takes: the line stays asserted. Nothing opens a source after the sleep's close, nor in
// the return to D0 before the routine serves them again; the return opens them with its gate.
TEST_F(SleepWaitTest, TheSleepOpensNoFirmwareSourceAfterItsClose)
{
    const struct {
        const char* Name;
        int Chip;
        uint16_t Mask;     // the firmware's sources in the main mask
        uint16_t Status;   // the event raised
    } rows[] = {{"DASH type 1, ChipType 52", 52, 0xA800, 0x0800}, {"DASH type 2, ChipType 55", 55, 0x9000, 0x1000}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_TRUE(a->DashEnabled);
        ASSERT_EQ(a->InterruptType, NDIS_CONNECT_LINE_BASED);
        if (!NdisAtLeast(0x630)) ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);

        // A write of the firmware's bits once the sleep has closed the interrupt (the service
        // routine's gate shut: the power state is no longer D0).
        struct MaskWatch : sim::RegisterHook {
            PMP_ADAPTER Adapter = nullptr;
            uint16_t Mask = 0;
            bool Reopened = false;
            void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t written, uint32_t) override
            {
                if ((written & Mask) && MpPowerState(Adapter) != NdisDeviceStateD0) Reopened = true;
            }
        };
        auto watch = std::make_shared<MaskWatch>();
        watch->Adapter = a;
        watch->Mask = row.Mask;
        const uint64_t calls = H().InterruptStatsOf(Device()).ServiceCalls;
        Dev().AddRegisterHook(0x3C, 0x3D, watch);
        H().SetCallHook([&](std::string_view) {
            if (!watch->Reopened) return false;
            Dev().RaiseInterruptStatus(row.Status);
            return true;
        });
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        Dev().PokeReg(0x3E, 2, 0);
        // The return to D0 opens them only with the routine's gate: when it is answered, the
        // data path still stopped, they are open.
        ULONG d0 = NdisDeviceStateD0;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &d0, sizeof(d0));
        ASSERT_EQ(H().StartOid(Device(), &request, PASSIVE_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Dev().PeekReg(0x3C, 2) & row.Mask, row.Mask) << "the return to D0 left the firmware's sources shut";
        H().SetCallHook(nullptr);
        Dev().RemoveRegisterHook(watch.get());
        std::string storms;
        for (const auto& f : H().Failures()) {
            if (f.Message.find("stays asserted") != std::string::npos) storms += f.Message + "\n";
        }
        EXPECT_EQ(storms, "") << (H().InterruptStatsOf(Device()).ServiceCalls - calls) << " service-routine calls";
        H().ClearFailures();
        if (!NdisAtLeast(0x630)) ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    });
}

// The partner drops the link and the watchdog's tick that sees it, past its look at the enable,
// is held on processor 0 where its link-down lets go of Lock to tell NDIS (its stop of the
// engines and its flush of the rings still to come) when NDIS's reset comes at passive level on
// processor 1. The reset stops the watchdog, then stops and reprograms the chip: it waits for
// the tick under way first, however long the tick is held (here 100 ms of the machine's time,
// far past any bound a stop at dispatch level could afford), so that the two never program the
// chip at once.
TEST_F(SleepWaitTest, AResetWaitsForAWatchdogTickHeldPastItsBound)
{
    PMP_ADAPTER a = Start();
    static thread_local bool processor1 = false;
    Hold tick;
    std::atomic<int> resetWrites{0};   // the reset's register writes while the tick is held
    H().SetCallHook([&](std::string_view call) {
        if (!processor0 || call != "NdisMIndicateStatusEx" ||
            InterlockedCompareExchange(&a->WatchdogTimerRuns, 0, 0) == 0 || !H().LocksHeld().empty()) {
            return false;
        }
        H().SetCallHook([&](std::string_view next) {
            if (processor1 && tick.held.load() && !tick.released.load() && next.substr(0, 14) == "WRITE_REGISTER") {
                ++resetWrites;
            }
            return false;
        });
        tick.Here(H());
        return true;
    });
    IdleProcessorAndTimer machine(H(), [] { processor0 = true; }, 0);
    H().Locked([&] { Dev().Partner().Unplug(); });
    ASSERT_TRUE(Tick(5000, 1ms, 5000000, [&] { return tick.held.load(); })) << "no tick saw the link go";

    std::atomic<bool> answered{false};
    std::atomic<bool> stop{false};
    std::thread os([&] {
        H().BindThread(1);
        processor1 = true;
        (void)H().StartReset(Device(), PASSIVE_LEVEL, 1);
        answered = true;
        while (!stop.load()) H().Idle();
    });
    Tick(1000, 1ms, 100000, [&] { return resetWrites.load() != 0; });
    EXPECT_EQ(resetWrites.load(), 0) << "the reset reprogrammed the chip beside a watchdog tick under way";
    tick.released = true;
    EXPECT_TRUE(Tick(1000, 1ms, 10000000, [&] {
        return answered.load() && InterlockedCompareExchange(&a->WatchdogTimerRuns, 0, 0) == 0;
    })) << "the reset or the tick never ended";
    // A reset answered pending ends from the watchdog, once link detection is over.
    Tick(10000, 1ms, 10000000, [&] {
        bool done = false;
        H().Locked([&] { done = !H().ResetPending(Device()); });
        return done;
    });
    stop = true;
    os.join();
    machine.Stop();
    H().SetCallHook(nullptr);
}

}  // namespace
}  // namespace qxe::test
