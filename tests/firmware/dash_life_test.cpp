// Whole adapter lives on the DASH chips against the management firmware the controller carries
// from power-on: start-up, sleep (D3 and back) and halt, with nothing set by hand.
#include "startup/startup_fixture.h"
#include "life/life_fixture.h"
#include "life/held_routine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <mgmt_firmware_model.h>
#include <qxe_spaces.h>

#include "oid_codes.h"

namespace qxe::test {
namespace {

using sim::MgmtFirmwareModel;
using Log = std::vector<std::string>;

class DashLifeTest : public StartupTest {
protected:
    int Up(int chip)
    {
        const int d = AddChip(chip);
        fw = Host().SpaceModelsOf(d)->MgmtFirmware;
        statusWord = chip <= 53 ? 0x10 : 0xB8;
        seen = 0;  // a new model: its handshake traffic from the start
        bit8 = false;
        return d;
    }

    // The handshake traffic the firmware saw since the last call, as steps: "code N" (the
    // command byte, or DASH_OCP 0x180), "bell" (0x30 bit 0), "pin on/off" (0xD2 bit 7), and of
    // the status word "bit8 on/off" when bit 8 changes and "ack clear" when bit 14 is written 0.
    // Ring addresses, enables and the semaphore bytes are left out.
    Log Steps()
    {
        Log out;
        const auto& all = fw->Writes();
        for (size_t i = seen; i < all.size(); ++i) {
            const auto& w = all[i];
            if (w.Where == 'E' || (w.Where == 'O' && w.Address == 0x180)) {
                out.push_back("code " + std::to_string(w.Value & 0xFF));
            } else if (w.Where == 'O' && w.Address == 0x30) {
                out.push_back("bell");
            } else if (w.Where == 'R' && w.Address == 0xD2) {
                out.push_back((w.Value & 0x80) ? "pin on" : "pin off");
            } else if (w.Where == 'O' && w.Address == statusWord) {
                const bool on = (w.Value & 0x0100) != 0;
                if (on != bit8) out.push_back(on ? "bit8 on" : "bit8 off");
                bit8 = on;
                if (!(w.Value & 0x4000)) out.push_back("ack clear");
            }
        }
        seen = all.size();
        return out;
    }

    std::shared_ptr<MgmtFirmwareModel> fw;
    uint32_t statusWord = 0x10;
    size_t seen = 0;
    bool bit8 = false;
};

// What each phase must show, typed from the firmware's register protocol: the start command 5
// and the stop command 6 each rung in with doorbell 0x30; on 52-54 bit 8 of the status word set
// after the start and cleared early in the sleep; on 51 and 52 the acknowledge handshake (bit 14
// cleared, doorbell) at start-up and whenever the receiver stops, and the command byte cleared
// by the chip reset, 52 also pulsing bit 8 off and on there; on 54 the driver-running pin (0xD2
// bit 7) raised before the start command and dropped after the stop wait.
struct DashRow {
    int Chip;
    Log Init, Sleep, Wake, Halt;
};

const DashRow kDashRows[] = {
    {51,
     {"code 5", "bell", "ack clear", "bell", "code 0"},
     {"code 0", "ack clear", "bell", "code 6", "bell"},
     {"code 5", "bell", "code 0", "ack clear", "bell"},
     {"code 0", "ack clear", "bell", "code 6", "bell"}},
    {52,
     {"code 5", "bell", "bit8 on", "ack clear", "bell", "code 0", "bit8 off", "bit8 on"},
     {"bit8 off", "code 0", "bit8 on", "ack clear", "bell", "code 6", "bell"},
     {"code 5", "bell", "code 0", "bit8 off", "bit8 on", "ack clear", "bell"},
     {"code 0", "bit8 off", "bit8 on", "ack clear", "bell", "code 6", "bell"}},
    {53,
     {"code 5", "bell", "bit8 on"},
     {"bit8 off", "code 6", "bell"},
     {"code 5", "bell", "bit8 on"},
     {"code 6", "bell"}},
    {54,
     {"pin on", "code 5", "bell", "bit8 on"},
     {"bit8 off", "code 6", "bell", "pin off"},
     {"pin on", "code 5", "bell", "bit8 on"},
     {"code 6", "bell", "pin off"}},
    {55, {"code 5", "bell"}, {"code 6", "bell"}, {"code 5", "bell"}, {"code 6", "bell"}},
    {56, {"code 5", "bell"}, {"code 6", "bell"}, {"code 5", "bell"}, {"code 6", "bell"}},
    {57, {"code 5", "bell"}, {"code 6", "bell"}, {"code 5", "bell"}, {"code 6", "bell"}},
};

// The byte whose bit carries the firmware's answer to the driver-state handshake: status word
// bit 11 (high byte of 0x10 or 0xB8), or 0x124 bit 0.
uint32_t AnswerByte(int chip)
{
    return chip <= 53 ? 0x11 : chip == 54 ? 0xB9 : 0x124;
}

TEST_F(DashLifeTest, StartSleepAndHaltDriveTheHandshakes)
{
    for (const DashRow& row : kDashRows) {
        SCOPED_TRACE(row.Chip);
        const int d = Up(row.Chip);
        ASSERT_NE(fw, nullptr);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(AdapterOf(d)->DashEnabled, 1);
        EXPECT_EQ(Steps(), row.Init);
        EXPECT_TRUE(fw->DriverSeen());
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Steps(), row.Sleep);
        EXPECT_FALSE(fw->DriverSeen());
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Steps(), row.Wake);
        EXPECT_TRUE(fw->DriverSeen());
        Halt(d);
        EXPECT_EQ(Steps(), row.Halt);
        EXPECT_FALSE(fw->DriverSeen());
        // The firmware answered every wait at once: nothing recorded.
        EXPECT_FALSE(Host().AdapterKey(d).GetDword("HwIoStatusV1").has_value());
        FreshHost();
    }
}

// A halt or a system shutdown of a sleeping adapter: the firmware heard that the driver stops
// when the adapter went to sleep, and hears nothing of it again (no second stop command), though
// the halt and the shutdown bring the function back to D0 to stop the chip.
TEST_F(DashLifeTest, HaltOrShutdownOfASleepingAdapterTellsTheFirmwareNoMore)
{
    for (int chip = 51; chip <= 57; ++chip) {
        for (const bool halt : {true, false}) {
            SCOPED_TRACE(std::to_string(chip) + (halt ? ", halt" : ", shutdown"));
            const int d = Up(chip);
            ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
            EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(fw->Stops(), 1u);
            if (!halt) Host().Shutdown(d, NdisShutdownPowerOff);
            Halt(d);
            EXPECT_EQ(fw->Stops(), 1u);
            EXPECT_FALSE(fw->DriverSeen());
            FreshHost();
        }
    }
}

// A firmware that never answers, never idles and holds the semaphore: every phase still
// finishes, each driver-state wait ends by its 10 reads, and where the semaphore is used
// (the acknowledge handshake of 51 and 52, the MAC configuration of 55-57) its time-out reaches
// the hardware error status the driver publishes at halt. On 51 and 52 the firmware lets its
// flag go after the first acquire's 2000 passes: held for ever it would make each of the
// acknowledge handshake's 2000 polls a whole semaphore time-out (on 51, 2 ms a look).
TEST_F(DashLifeTest, DeadFirmwareNeitherStopsNorHoldsTheDriver)
{
    for (int chip = 51; chip <= 57; ++chip) {
        SCOPED_TRACE(chip);
        const int d = Up(chip);
        fw->SetDead();
        if (chip <= 52) fw->SetPeerBusy(2001, 0);
        // On 55-57 only the handshake reads its answer byte (on 51-54 the status word has other
        // readers).
        const bool counted = chip >= 55;
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        if (counted) EXPECT_EQ(fw->Reads(AnswerByte(chip)), 10u);
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        Halt(d);
        // The answer bit never comes: start-up and the return to D0 wait their 10 reads; it
        // never went up either, so the sleep's and the halt's stop waits end at their first.
        if (counted) EXPECT_EQ(fw->Reads(AnswerByte(chip)), 22u);
        EXPECT_EQ(fw->Starts(), 2u);
        EXPECT_EQ(fw->Stops(), 2u);
        const auto io = Host().AdapterKey(d).GetDword("HwIoStatusV1");
        const bool semaphore = chip <= 52 || chip >= 55;
        ASSERT_EQ(io.has_value(), semaphore);
        if (semaphore) EXPECT_EQ(*io & 0x20000000u, 0x20000000u);
        FreshHost();
    }
}


// A firmware still busy with its own traffic when the chip is stopped for good (OCP byte 0x34,
// which ChipType 51 and 52 wait on before the chip's reset, never reads idle): the stop gives up
// after its ten reads and the soft reset is not tried, yet the power-down leaves no source of
// the interrupt open, the firmware's own among them (the stop opens those for a sleep). After
// the halt the platform looks at the masks as the interrupt is released; after the power-off
// shutdown the mask at 0x3C reads 0.
class DashStopTest : public LifeTest {};

TEST_F(DashStopTest, APowerDownBesideABusyFirmwareLeavesNoSourceOpen)
{
    const struct {
        const char* Name;
        int Chip;
        bool Halt;
    } rows[] = {{"51, halt", 51, true}, {"52, halt", 52, true}, {"51, shutdown", 51, false}, {"52, shutdown", 52, false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_EQ(a->DashEnabled, 1);
        H().SpaceModelsOf(Device())->DashOcp->Set(0x34, 0x01);
        if (row.Halt) {
            Halt();
            return;
        }
        H().Shutdown(Device(), NdisShutdownPowerOff);
        EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "an interrupt source open after the power-down";
    });
}

// The firmware's stop request ('*' in 0x2C20 with interrupt status bit 15) on a running adapter:
// the service routine and the deferred call answer it synchronised with the interrupt. A
// firmware that never goes idle holds that answer for the idle wait's 2000 reads, no longer.
class DashRequestTest : public LifeTest {};

TEST_F(DashRequestTest, StopRequestAnsweredWithinTheIdleWait)
{
    LifeOptions options;
    options.Chip = 55;
    PMP_ADAPTER a = Start(options);
    auto fw = H().SpaceModelsOf(Device())->MgmtFirmware;
    ASSERT_NE(fw, nullptr);
    fw->SetIdleAfterReads(MgmtFirmwareModel::kNever);
    fw->ClearLog();
    const uint32_t before = fw->InterruptStatusReads();
    fw->PostRequest('*');
    H().AdvanceTime(300000);
    EXPECT_EQ(a->DashFwStopping, 1);
    Log answer;
    for (const auto& w : fw->Writes()) {
        if (w.Where == 'O') answer.push_back(MgmtFirmwareModel::Describe(w));
    }
    // The request taken (0x2C20 := 0), then the stop answer 0x25 and the doorbell.
    EXPECT_EQ(answer, (Log{"O W4 0x2c20 0x0", "O W4 0x180 0x25", "O W4 0x30 0x1"}));
    const uint32_t reads = fw->InterruptStatusReads() - before;
    EXPECT_GE(reads, 2000u);
    EXPECT_LE(reads, 2010u);  // the idle wait's 2000, and the service routine's own
}

// The firmware's run-again request ('&') while it holds the DASH window's semaphore for ever:
// the deferred call that answers it (the request taken, the ring addresses written again, each
// a window access under that semaphore) is one routine: it pays one bounded wait of about 20 ms,
// not one per access.
TEST_F(DashRequestTest, RequestOnAWindowHeldForEverCostsTheDeferredCallOneWait)
{
    LifeOptions options;
    options.Chip = 55;
    PMP_ADAPTER a = Start(options);
    ASSERT_EQ(a->DashUseFwSemaphore, 1);
    auto fw = H().SpaceModelsOf(Device())->MgmtFirmware;
    ASSERT_NE(fw, nullptr);
    H().SpaceModelsOf(Device())->Semaphore->HoldForever();
    fw->ClearLog();
    H().ClearLongestDeferredRun();
    fw->PostRequest('&');
    H().AdvanceTime(300000);
    Log answer;
    for (const auto& w : fw->Writes()) {
        if (w.Where == 'O' && w.Address == 0x2c20) answer.push_back(MgmtFirmwareModel::Describe(w));
    }
    EXPECT_EQ(answer, (Log{"O W4 0x2c20 0x0"}));
    const host::DeferredRun longest = H().LongestDeferredRun();
    EXPECT_GE(longest.Microseconds, 20000u) << longest.Routine;
    EXPECT_LT(longest.Microseconds, 40000u) << longest.Routine;
}

// The watchdog's ticks while the firmware holds the DASH window's semaphore for ever on
// ChipType 52, whose PHY accesses each take it twice: the link lost and back, each tick that
// looks at the PHY is one routine and pays one bounded wait of about 20 ms, not one per access.
TEST_F(DashRequestTest, LinkDetectionTicksOnAWindowHeldForEverPayOneWaitEach)
{
    LifeOptions options;
    options.Chip = 52;
    PMP_ADAPTER a = Start(options);
    ASSERT_EQ(a->DashUseFwSemaphore, 1);
    H().SpaceModelsOf(Device())->Semaphore->HoldForever();
    H().ClearLongestDeferredRun();
    Dev().Partner().Unplug();
    ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
    Dev().Partner().Plug();
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    const host::DeferredRun longest = H().LongestDeferredRun();
    EXPECT_EQ(longest.Routine, "timer routine");
    EXPECT_GE(longest.Microseconds, 20000u);
    EXPECT_LT(longest.Microseconds, 40000u);
}

// Two routines on two threads meet a firmware that holds the DASH window's semaphore for good
// (ChipType 52, the threaded mode): NDIS's DASH_OCP dump on processor 1 and the tool's DASH_OCP
// read through the control device on processor 2, each below DISPATCH_LEVEL, where its time-out
// record is its thread's. The tool's request begins first and is held before its access; the
// dump runs its first piece, pays the one bounded wait (about 20 ms) and is held between two
// pieces. The tool's access then pays a wait of its own although the dump's routine, which
// began after it, ran one out; and once the tool's routine has ended the rest of the dump still
// looks once per access. Each phase runs alone, so the clock (moved by the routines' own
// stalls) times it.
TEST_F(DashRequestTest, TwoRoutinesOnTwoThreadsEachPayTheirOwnWaitForAWindowHeldForGood)
{
    if (!NdisAtLeast(0x620)) {
        GTEST_SKIP() << "the NDIS 6.0 builds have no control device";
    }
    const std::string guid = "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}";
    LifeOptions options;
    options.Chip = 52;
    options.Key = [&](host::RegistryKey& key) {
        key.SetString("NetCfgInstanceId", guid);
        key.SetString("DeviceInstanceID", "PCI\\VEN_1D2F&DEV_C5A8\\01");
    };
    PMP_ADAPTER a = Start(options);
    ASSERT_EQ(a->DashUseFwSemaphore, 1);
    const std::vector<uint8_t> diagCode = {0x35, 0x7A, 0x4E, 0x2D};
    ASSERT_EQ(H().QueryWithInput(Device(), OID_USERDEF_QNL_ENABLE_DIAG, diagCode).Status, NDIS_STATUS_SUCCESS);
    uint64_t handle = 0;
    ASSERT_EQ(H().OpenDevice("\\DosDevices\\QuenlarCard" + guid, host::Host::Caller::Administrator, &handle),
              STATUS_SUCCESS);
    // The tool's query: the OID, 4 bytes of nothing, then its record.
    auto toolQuery = [&](NDIS_OID oid, const std::vector<uint8_t>& record) {
        std::vector<uint8_t> buffer(8 + record.size(), 0);
        std::memcpy(buffer.data(), &oid, 4);
        std::copy(record.begin(), record.end(), buffer.begin() + 8);
        return H().DeviceIoControl(handle, 0x0012C818, buffer, ULONG(buffer.size()));
    };
    ASSERT_EQ(toolQuery(OID_USERDEF_QNL_ENABLE_DIAG, diagCode).Status, STATUS_SUCCESS);
    H().SpaceModelsOf(Device())->Semaphore->HoldForever();

    static thread_local int role = 0;   // 1: NDIS's dump, 2: the tool's read
    static thread_local bool begun = false;
    static thread_local bool inPiece = false;
    Hold dump;
    Hold tool;
    host::CallHook hook;
    // The platform calls one hook at a time, and none while a hook runs: the one that holds a
    // routine sets the hook again for the other thread first.
    auto holdHere = [&](Hold& h) {
        H().SetCallHook(hook);
        h.Here(H());
        return true;
    };
    hook = [&](std::string_view call) {
        const std::vector<std::string> locks = H().LocksHeld();
        if (role == 2 && !tool.held.load()) {
            // The routine begins with its thread's record; its first call holding no lock
            // after that comes before its access.
            if (begun && locks.empty()) return holdHere(tool);
            begun = begun || call == "KeGetCurrentThread";
        } else if (role == 1 && !dump.held.load()) {
            // Between two pieces the dump holds no lock.
            if (inPiece && locks.empty()) return holdHere(dump);
            inPiece = inPiece || std::find(locks.begin(), locks.end(), "Adapter->DashLock") != locks.end();
        }
        return false;
    };
    H().SetCallHook(hook);
    H().SetThreaded(true);
    host::Host::IoctlResult read;
    std::thread toolThread([&] {
        H().BindThread(2);
        role = 2;
        read = toolQuery(OID_USERDEF_QNL_DASH_OCP_READ_REG, std::vector<uint8_t>(6, 0));
    });
    host::OidResult dumped;
    std::atomic<bool> dumpDone{false};
    std::atomic<uint64_t> from{0};
    std::thread ndis([&] {
        H().BindThread(1);
        role = 1;
        if (!WaitFor([&] { return tool.held.load(); })) return;
        from = H().Now();
        // Two pieces of 64 dwords.
        dumped = H().QueryWithInput(Device(), OID_USERDEF_QNL_DASH_OCP_DUMP_REG, std::vector<uint8_t>(512, 0));
        dumpDone = true;
    });
    EXPECT_TRUE(WaitFor([&] { return tool.held.load(); })) << "the tool's request was not held";
    EXPECT_TRUE(WaitFor([&] { return dump.held.load() || dumpDone.load(); }));
    EXPECT_TRUE(dump.held.load()) << "the dump was not held between two pieces";
    // Both held: the clock stands still until one is let go.
    const uint64_t firstPiece = H().Now() - from;
    EXPECT_GE(firstPiece, 20000u) << "the dump's first access did not wait for the firmware";

    from = H().Now();
    tool.released = true;
    toolThread.join();
    const uint64_t toolRead = H().Now() - from;
    EXPECT_GE(toolRead, 20000u) << "the tool's routine took the dump's time-out for its own";

    from = H().Now();
    dump.released = true;
    ndis.join();
    const uint64_t secondPiece = H().Now() - from;
    EXPECT_LT(secondPiece, 10000u) << "the rest of the dump waited again";

    H().SetThreaded(false);
    H().SetCallHook(nullptr);
    EXPECT_EQ(read.Status, STATUS_SUCCESS);
    EXPECT_EQ(dumped.Status, NDIS_STATUS_SUCCESS);
    H().CloseDevice(handle);
}

}  // namespace
}  // namespace qxe::test
