// Routines already reaching the controller when the system shuts down on another processor: a
// reset's hardware work in its work item, NDIS's hang check, a diagnostic tool's request. Each
// is held up at a scheduling point inside its work (the threaded mode) while the power-off
// shutdown runs: the shutdown powers the device down only once the routine is out of the
// controller, and nothing reaches the device after the shutdown handler returned.

#include "life/life_fixture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "life/held_routine.h"
#include "oid_codes.h"
#include "support/device_access_count.h"
#include "support/diag_code.h"

namespace qxe::test {
namespace {


class ShutdownRaceTest : public LifeTest {};

// The routine (on processor 2) counts itself in, then is held at its first lock release after
// that; processor 1 runs the power-off shutdown. For three seconds of virtual time (a processor
// the system does not run meanwhile) the shutdown does not return: it waits for the routine
// for as long as it takes; once the routine is let go it ends its work, the shutdown powers the
// device down and returns, and nothing touches the window afterwards.
TEST_F(ShutdownRaceTest, ThePowerOffShutdownWaitsForARoutineInsideTheController)
{
    enum class Routine { ResetWorkItem, NdisHangCheck, ToolRegisterRead };
    const struct {
        const char* Name;
        Routine Kind;
    } rows[] = {{"reset's hardware work", Routine::ResetWorkItem},
                {"NDIS's hang check", Routine::NdisHangCheck},
                {"a diagnostic tool's register read", Routine::ToolRegisterRead}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        if (row.Kind == Routine::ToolRegisterRead) {
            const std::vector<uint8_t> code(kDiagCode, kDiagCode + 4);
            ASSERT_EQ(H().QueryWithInput(Device(), OID_USERDEF_QNL_ENABLE_DIAG, code).Status, NDIS_STATUS_SUCCESS);
        }
        static thread_local bool inRoutine = false;
        Hold routine;
        // The routine's count-in is its first section under Lock: held right after it.
        auto countedIn = [a] {
            return InterlockedCompareExchange(&a->ChipWorkInside, 0, 0) != 0 ||
                   InterlockedCompareExchange(&a->ChipRequestsInside, 0, 0) != 0;
        };
        H().SetCallReturnHook([&](std::string_view call) {
            if (!inRoutine || call != "NdisReleaseSpinLock" || !countedIn()) {
                return false;
            }
            routine.Here(H());
            return true;
        });
        H().HoldWorkItems(row.Kind == Routine::ResetWorkItem);
        IdleProcessorAndTimer machine(H(), [] {}, 1000);
        std::thread worker([&] {
            H().BindThread(2);
            if (row.Kind == Routine::ResetWorkItem) {
                EXPECT_EQ(H().StartReset(Device(), DISPATCH_LEVEL, 2), NDIS_STATUS_PENDING);
                inRoutine = true;
                H().HoldWorkItems(false);
            } else if (row.Kind == Routine::NdisHangCheck) {
                inRoutine = true;
                (void)H().CheckForHang(Device(), PASSIVE_LEVEL);
            } else {
                // Four bytes of the MAC's register 0x40.
                inRoutine = true;
                const std::vector<uint8_t> read = {0x40, 0, 4, 0, 0, 0, 0, 0};
                EXPECT_EQ(H().QueryWithInput(Device(), OID_USERDEF_QNL_MAC_READ_REG, read).Status, NDIS_STATUS_SUCCESS);
            }
            inRoutine = false;
        });
        ASSERT_TRUE(WaitFor([&] { return routine.held.load(); })) << "the routine did not reach the controller";
        std::atomic<bool> returned{false};
        std::optional<DeviceAccessCount> after;
        std::thread os([&] {
            H().BindThread(1);
            H().Shutdown(Device(), NdisShutdownPowerOff);
            H().Locked([&] { after.emplace(H(), Dev()); });
            returned = true;
        });
        WaitClock(H(), H().Now(), 3000000, [&] { return returned.load(); });
        EXPECT_FALSE(returned.load()) << "the shutdown powered the device down under the routine";
        routine.released = true;
        worker.join();
        os.join();
        EXPECT_TRUE(returned.load());
        // The watchdog's and the hang check's time passes: nothing reaches the device.
        WaitClock(H(), H().Now(), 3000000, [] { return false; });
        machine.Stop();
        H().SetCallReturnHook(nullptr);
        ASSERT_TRUE(after.has_value());
        after->Stop();
        EXPECT_EQ(after->Total(), 0u) << "after the shutdown returned: " << after->Describe();
        if (row.Kind == Routine::ResetWorkItem) {
            EXPECT_FALSE(H().ResetPending(Device())) << "the reset was never answered";
        }
    });
}

// A crashing system's shutdown calls nothing: what waits for the watchdog then (a reset whose
// hardware work ran and that waits for the link; a link query parked while detection runs, the
// cable out) is answered by the tick that meets the shutdown, the reset with NDIS_STATUS_SUCCESS
// once the sends are back, the query with NDIS_STATUS_REQUEST_ABORTED; nothing reaches the
// device meanwhile.
TEST_F(ShutdownRaceTest, TheTickThatMeetsACrashingShutdownAnswersWhatWaitsForIt)
{
    const struct {
        const char* Name;
        bool Reset;  // else the query
    } rows[] = {{"reset waiting for the link", true}, {"parked link query", false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = row.Reset;
        Start(options);
        ULONG speed = 0;
        NDIS_OID_REQUEST query;
        host::Host::InitOidRequest(query, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
        const size_t resets = H().ResetCompletions(Device()).size();
        if (row.Reset) {
            ASSERT_EQ(H().StartReset(Device(), PASSIVE_LEVEL), NDIS_STATUS_PENDING) << "the reset did not wait for the link";
        } else {
            ASSERT_EQ(H().StartOid(Device(), &query), NDIS_STATUS_PENDING) << "the query did not park";
        }
        H().Shutdown(Device(), kCrashing.Action, kCrashing.Irql);
        DeviceAccessCount after(H(), Dev());
        H().AdvanceTime(2000000);
        after.Stop();
        EXPECT_EQ(after.Total(), 0u) << "after the shutdown returned: " << after.Describe();
        if (row.Reset) {
            ASSERT_EQ(H().ResetCompletions(Device()).size(), resets + 1) << "the reset was never answered";
            EXPECT_EQ(H().ResetCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
        } else {
            ASSERT_FALSE(H().OidCompletions(Device()).empty()) << "the query was never answered";
            EXPECT_EQ(H().OidCompletions(Device()).back().Request, &query);
            EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_REQUEST_ABORTED);
        }
    });
}

// NDIS hands a set-power to D3 over on processor 2 while the power-off shutdown runs on
// processor 1: during its power-down (held once it stopped the chip's engines and let go of its
// locks), or before it, the set-power then held inside its own work on the controller, which the
// shutdown waits for. Once NDIS has the answer the bus puts the function into D3, so the answer
// waits for the shutdown's power-down for as long as it takes (six seconds of virtual time
// here): it comes, with success, only once the shutdown's last access to the function is made.
// The platform fails any register access the shutdown would make to the function in D3.
TEST_F(ShutdownRaceTest, ASetPowerToD3IsAnsweredOnlyAfterTheShutdownsPowerDown)
{
    const struct {
        const char* Name;
        bool DuringPowerDown;  // else under way when the shutdown began
    } rows[] = {{"handed over during the power-down", true}, {"under way when the shutdown began", false}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        if (!NdisAtLeast(0x630)) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        static thread_local bool inShutdown = false;
        static thread_local bool inSetPower = false;
        Hold held;
        H().SetCallReturnHook([&](std::string_view call) {
            if (held.held || call.find("Release") == std::string_view::npos) {
                return false;
            }
            // Held with its locks let go: the other routine takes them.
            const bool here = row.DuringPowerDown
                                  ? inShutdown && ReadUCharNoFence(&a->SendRecvShutdownBlocked) != 0 &&
                                        H().CurrentIrql(1) == PASSIVE_LEVEL
                                  : inSetPower && InterlockedCompareExchange(&a->ChipWorkInside, 0, 0) != 0 &&
                                        H().CurrentIrql(2) == PASSIVE_LEVEL;
            if (!here) {
                return false;
            }
            held.Here(H());
            return true;
        });
        IdleProcessorAndTimer machine(H(), [] {}, 1000);
        std::atomic<bool> answered{false};
        std::optional<DeviceAccessCount> afterAnswer;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        auto shutdown = [&] {
            H().BindThread(1);
            inShutdown = true;
            H().Shutdown(Device(), NdisShutdownPowerOff);
            inShutdown = false;
        };
        auto setPower = [&] {
            H().BindThread(2);
            inSetPower = true;
            H().Locked([&] {
                status = H().Set(Device(), OID_PNP_SET_POWER, {uint8_t(NdisDeviceStateD3), 0, 0, 0}).Status;
                afterAnswer.emplace(H(), Dev());
                Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x0103);  // the bus's part
            });
            inSetPower = false;
            answered = true;
        };
        std::thread first(row.DuringPowerDown ? std::function<void()>(shutdown) : std::function<void()>(setPower));
        ASSERT_TRUE(WaitFor([&] { return held.held.load(); })) << "the routine was never held";
        std::thread second(row.DuringPowerDown ? std::function<void()>(setPower) : std::function<void()>(shutdown));
        if (row.DuringPowerDown) {
            WaitClock(H(), H().Now(), 6000000, [&] { return answered.load(); });
            EXPECT_FALSE(answered.load()) << "the set-power was answered under the shutdown's power-down";
        } else {
            ASSERT_TRUE(WaitFor([&] { return MpShutDown(a); }));
        }
        held.released = true;
        first.join();
        second.join();
        machine.Stop();
        H().SetCallReturnHook(nullptr);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(afterAnswer.has_value());
        afterAnswer->Stop();
        EXPECT_EQ(afterAnswer->Total(), 0u) << "after the answer, the shutdown went on: " << afterAnswer->Describe();
    });
}
}  // namespace
}  // namespace qxe::test
