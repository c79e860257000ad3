// Halt and shutdown through the driver's own handlers: halt from every state start-up can leave
// the adapter in, with nothing left behind and no request outstanding; a halt that waits for a
// routine still holding its reference; halt against a system shutdown; a crashing system's
// shutdown that takes no lock.

#include "life/life_fixture.h"

#include <qxe_spaces.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace qxe::test {
namespace {

class HaltTest : public LifeTest {};

enum class State {
    Initialized,      // started, never restarted
    Detecting,        // running, no cable
    Traffic,          // running, frames both ways, lists back
    ListsHeld,        // running, the protocol still holds receive lists
    Paused,
    SendsStuck,       // sends the controller never finishes, more waiting behind them
    QueryParked,      // a link-speed query parked during link detection
    AfterReset,
    SurpriseRemoved,
    SystemShutdown,
    CrashShutdown,
};

// The platform checks after every halt that the adapter left nothing behind (pool, shared
// memory, timers, work items, interrupt, DMA, mappings) and that no request is outstanding.
TEST_F(HaltTest, HaltFromEveryStateLeavesNothingBehind)
{
    const struct {
        const char* Name;
        State Before;
    } rows[] = {
        {"initialized", State::Initialized},   {"detecting", State::Detecting},
        {"traffic", State::Traffic},           {"lists held", State::ListsHeld},
        {"paused", State::Paused},             {"sends stuck", State::SendsStuck},
        {"query parked", State::QueryParked},  {"after reset", State::AfterReset},
        {"surprise removed", State::SurpriseRemoved}, {"system shutdown", State::SystemShutdown},
        {"crash shutdown", State::CrashShutdown},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Restart = row.Before != State::Initialized;
        options.Link = row.Before != State::Initialized && row.Before != State::Detecting &&
                       row.Before != State::QueryParked;
        if (row.Before == State::ListsHeld) {
            options.Knobs = [](host::DeviceKnobs& k) { k.Returns = host::DeviceKnobs::ReturnMode::Manual; };
        }
        Start(options);
        NDIS_OID_REQUEST request;
        ULONG speed = 0;
        switch (row.Before) {
        case State::Traffic:
            Send(20);
            PartnerSends(20);
            break;
        case State::ListsHeld:
            PartnerSends(6);
            // The protocol gives them back while NDIS pauses the adapter for the halt.
            H().Schedule(H().Now() + 3000000, [&] { H().ReturnReceived(Device()); });
            break;
        case State::Paused:
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
            break;
        case State::SendsStuck:
            Dev().SetTransmitHeld(true);
            Send(60);
            break;
        case State::QueryParked:
            host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
            ASSERT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_PENDING);
            break;
        case State::AfterReset:
            ASSERT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
            break;
        case State::SurpriseRemoved:
            H().SurpriseRemove(Device());
            break;
        case State::SystemShutdown:
            H().Shutdown(Device(), NdisShutdownPowerOff);
            break;
        case State::CrashShutdown:
            H().Shutdown(Device(), NdisShutdownBugCheck, HIGH_LEVEL);
            break;
        case State::Initialized:
        case State::Detecting:
            break;
        }
        const size_t completions = H().OidCompletions(Device()).size();
        H().HaltAdapter(Device());
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        if (row.Before == State::QueryParked) {
            // NDIS waits for the query before it halts: link detection's end answers it.
            ASSERT_EQ(H().OidCompletions(Device()).size(), completions + 1);
            EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
        }
    });
}

// A watchdog tick, a hang-timer run, a deferred call or a tool's control-device request (a long
// dump, or the parked query the timer stop releases) still running elsewhere when halt stops
// them holds its reference past the 20 s halt normally waits (a deferred call already past the
// 5 s of the power-down's wait, which comes first): halt waits on, warns, and the adapter is
// freed only after the routine dropped its reference.
TEST_F(HaltTest, HaltWaitsForARoutineThatStillRuns)
{
    const struct {
        const char* Name;
        size_t Count;   // offset of the reference count in MP_ADAPTER
        size_t Event;
        bool OwnTimer;
        const char* Warning = "still running after 20 s";
    } rows[] = {
        {"watchdog", offsetof(MP_ADAPTER, WatchdogTimerRefCount), offsetof(MP_ADAPTER, WatchdogTimerDoneEvent), false},
        {"hang timer", offsetof(MP_ADAPTER, CheckForHangTimerRefCount), offsetof(MP_ADAPTER, CheckForHangDoneEvent),
         true},
        {"deferred call", offsetof(MP_ADAPTER, DpcRefCount), offsetof(MP_ADAPTER, DpcDoneEvent), false,
         "a deferred call still reaches the controller: still waiting"},
        {"control-device request", offsetof(MP_ADAPTER, RefCount), offsetof(MP_ADAPTER, RefDoneEvent), false},
    };
    EachRow(rows, [&](const auto& row) {
        if (row.OwnTimer && !NdisAtLeast(0x630)) return;
        LifeOptions options;
        options.DrvOption = row.OwnTimer ? 0x06 : 0x04;
        PMP_ADAPTER a = Start(options);
        auto* base = reinterpret_cast<UCHAR*>(a);
        auto* count = reinterpret_cast<LONG*>(base + row.Count);
        auto* done = reinterpret_cast<NDIS_EVENT*>(base + row.Event);
        // The routine takes its reference on another processor and drops it 30 s later, as its
        // own end does.
        InterlockedIncrement(count);
        bool halted = false;
        bool droppedAfterHalt = false;
        const uint64_t t0 = H().Now();
        H().Schedule(t0 + 30000000, [&] {
            if (halted) {
                droppedAfterHalt = true;   // the adapter is gone already: touch nothing
                return;
            }
            if (InterlockedDecrement(count) == 0) NdisSetEvent(done);
        });
        H().HaltAdapter(Device());
        halted = true;
        EXPECT_GE(H().Now() - t0, 30000000u);
        H().AdvanceTime(31000000);
        EXPECT_FALSE(droppedAfterHalt) << "halt freed the adapter while the routine still ran";
        EXPECT_TRUE(Traced(row.Warning));
    });
}

// A watchdog tick has dropped its reference on the timer and is about to arm it again when an
// interrupt holds its processor (0) up; the surprise removal's halt comes on processor 1
// meanwhile, with nothing left to wait for on the removed device. The tick still holds the
// adapter: the halt waits for it (past the 20 s it normally waits for a routine) and frees the
// adapter only once the tick is out.
TEST_F(HaltTest, HaltWaitsForATimerRunPastItsTimerReference)
{
    PMP_ADAPTER a = Start();
    static thread_local bool parkHere = false;
    std::atomic<bool> parked{false};
    std::atomic<bool> released{false};
    std::atomic<bool> halted{false};
    ULONG ticks = 0;
    H().Locked([&] { ticks = a->WatchdogTickCount; });
    // The tick counts itself just before it drops its reference; its next lock is the re-arm.
    H().SetCallHook([&](std::string_view call) {
        if (!parkHere || call.find("AcquireSpinLock") == std::string_view::npos || a->WatchdogTickCount == ticks) {
            return false;
        }
        // Held up, not descheduled: its processor runs, so the clock goes on for the others.
        H().Descheduled([&] {
            parked = true;
            while (!released.load()) std::this_thread::yield();
        });
        return true;
    });
    IdleProcessorAndTimer machine(H(), [] { parkHere = true; }, 5000);
    while (!parked.load()) std::this_thread::yield();
    const uint64_t t0 = H().Now();
    std::thread os([&] {
        H().BindThread(1);
        H().SurpriseRemove(Device());
        H().HaltAdapter(Device(), NdisHaltDeviceSurpriseRemoved);
        halted = true;
    });
    // The halt is let go on by the tick once it has waited past its usual 20 s.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!halted.load() && H().Now() - t0 < 25000000 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(halted.load()) << "the halt freed the adapter while the tick still ran in it";
    EXPECT_GE(H().Now() - t0, 25000000u);
    released = true;
    os.join();
    machine.Stop();
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
}

// A surprise-removed adapter reads all ones everywhere, configuration space included, so every
// firmware semaphore and handshake the halt path polls on the management-firmware chips sees a
// peer that never lets go. Each of those polls is bounded; together they must still leave halt
// quick (the OS gives a halting miniport seconds, not minutes).
TEST_F(HaltTest, HaltAfterSurpriseRemovalIsQuickOnFirmwareChips)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"51", 51}, {"52", 52}, {"53", 53}, {"54", 54}, {"55", 55}, {"56", 56}, {"57", 57}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_TRUE(a->DashEnabled);
        H().SurpriseRemove(Device());
        const uint64_t t0 = H().Now();
        H().HaltAdapter(Device());
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
        EXPECT_LT(H().Now() - t0, 2000000u) << "halt took " << (H().Now() - t0) << " us";
    });
}

// Halt and system shutdown run one sequence; the halt writes the BIOS setting back, a system
// shutdown keeps an overriding station address when the board asks for it, and both leave no
// ring address behind and the transmitter and receiver off.
TEST_F(HaltTest, HaltAgainstSystemShutdown)
{
    const struct {
        const char* Name;
        bool Halt;
        bool BiosSettingWritten;
        bool OverrideKept;
    } rows[] = {{"halt", true, true, false}, {"system shutdown", false, false, true}};
    static const uint8_t override[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    static constexpr uint32_t bios = 0x00A50003;   // what the platform firmware left in BiosSettingReg
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 40;
        options.RecordWrites = true;
        options.Registry = {{"S5NicKeepOverrideMacAddr", 1}};
        options.Key = [](host::RegistryKey& key) { key.SetString("NetworkAddress", "02AABBCCDDEE"); };
        options.Device = [](sim::DeviceConfig& c) {
            c.Registers.push_back({0x8C, 4, bios});
            c.Registers.push_back({0x00, 4, 0x33221100});   // the address the chip loaded
            c.Registers.push_back({0x04, 2, 0x5544});
        };
        PMP_ADAPTER a = Start(options);
        ASSERT_EQ(a->PermAddrInExtMac, 0);
        ASSERT_TRUE(a->NetworkAddressOverride);
        uint8_t permanent[6];
        std::memcpy(permanent, a->PermanentAddress, 6);
        ASSERT_NE(std::memcmp(permanent, override, 6), 0);
        ClearWrites();
        if (row.Halt) {
            Halt();
        } else {
            H().Shutdown(Device(), NdisShutdownPowerOff);
        }
        size_t biosWrites = 0;
        for (const auto& w : Writes()) biosWrites += w.Offset == 0x8C && w.Value == bios;
        EXPECT_EQ(biosWrites, row.BiosSettingWritten ? 1u : 0u);
        uint8_t address[6];
        for (uint32_t i = 0; i < 6; i++) address[i] = static_cast<uint8_t>(Dev().PeekReg(i, 1));
        EXPECT_EQ(std::memcmp(address, row.OverrideKept ? override : permanent, 6), 0)
            << std::hex << int(address[0]) << ":" << int(address[1]) << ":" << int(address[5]) << " permanent "
            << int(permanent[0]) << ":" << int(permanent[1]) << ":" << int(permanent[5]);
        for (uint32_t reg : {0x20u, 0x24u, 0x28u, 0x2Cu, 0xE4u, 0xE8u}) {
            EXPECT_EQ(Dev().PeekReg(reg, 4), 0u) << std::hex << reg;
        }
        EXPECT_EQ(Dev().PeekReg(0x37, 1) & 0x0C, 0u);
    });
}

// Boards behind the bridge that needs a temporary device ID: whatever the ID words hold when
// the adapter goes down (a sleep may have left the temporary one), halt and shutdown write the
// real ID back for the next boot.
TEST_F(HaltTest, BridgeBoardGetsItsIdWordsBack)
{
    const struct {
        const char* Name;
        bool Halt;
    } rows[] = {{"halt", true}, {"system shutdown", false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 12;
        options.Device = [](sim::DeviceConfig& c) { c.ConfigPowerOn.push_back({0x42, 2, 0xFE02}); };
        options.BeforeStart = [&](int device) {
            H().SpaceModelsOf(device)->Eeprom->SetWord(0, 0xC5C8);
            H().SpaceModelsOf(device)->Eeprom->SetWord(1, 0x1D2F);
        };
        PMP_ADAPTER a = Start(options);
        ASSERT_TRUE(a->BridgeQuirk);
        sim::EepromModel& eeprom = *H().SpaceModelsOf(Device())->Eeprom;
        eeprom.SetWord(0, 0xC5C9);
        if (row.Halt) {
            Halt();
        } else {
            H().Shutdown(Device(), NdisShutdownPowerOff);
        }
        EXPECT_EQ(eeprom.Word(0), 0xC5C8);
        EXPECT_EQ(eeprom.Word(1), 0x1D2F);
    });
}

// A crashing system's shutdown comes at any level with locks possibly held by the context that
// crashed: the sequence takes none (the platform fails any lock taken, and a lock already held
// here would be a deadlock) and waits on nothing. Each way the chips reach their PHY takes
// locks of its own in its accessor: the MDIO door, the PHY's OCP door, the DASH window that
// mirrors the door when no firmware runs, the share bit of a firmware that drives the PHY too,
// the pin-register bracket. The shutdown's PHY step runs with the PHY kept up for the wake
// link, with it powered off, and (with serialised register access) as a diskless boot's PHY
// reconfiguration with its code download; Green Ethernet is on throughout.
TEST_F(HaltTest, CrashShutdownTakesNoLock)
{
    enum class Door { Mdio, PhyOcp };
    enum class Phy { KeptForWake, PoweredOff, Reconfigured };
    const std::vector<std::pair<std::string, uint32_t>> kept = {{"EnableGreenEthernet", 1}};
    const std::vector<std::pair<std::string, uint32_t>> off = {{"EnableGreenEthernet", 1}, {"S5WakeOnLan", 0}};
    const std::vector<std::pair<std::string, uint32_t>> diskless = {
        {"EnableGreenEthernet", 1}, {"AutoLinkDownPcieMacOff", 1}, {"Diskless", 1}, {"DisklessOption", 1}};
    const struct {
        const char* Name;
        int Chip;
        bool Firmware;
        Door Via;
        Phy Step;
        std::vector<std::pair<std::string, uint32_t>> Registry;
    } rows[] = {
        {"40 MDIO door, PHY kept", 40, false, Door::Mdio, Phy::KeptForWake, kept},
        {"40 MDIO door, PHY off", 40, false, Door::Mdio, Phy::PoweredOff, off},
        {"40 MDIO door, reconfigured", 40, false, Door::Mdio, Phy::Reconfigured, diskless},
        {"61 PHY OCP door, PHY kept", 61, false, Door::PhyOcp, Phy::KeptForWake, kept},
        {"61 PHY OCP door, PHY off", 61, false, Door::PhyOcp, Phy::PoweredOff, off},
        {"61 PHY OCP door, reconfigured", 61, false, Door::PhyOcp, Phy::Reconfigured, diskless},
        {"51 DASH mirror, PHY kept", 51, false, Door::Mdio, Phy::KeptForWake, kept},
        {"51 DASH mirror, PHY off", 51, false, Door::Mdio, Phy::PoweredOff, off},
        // The firmware keeps the PHY up and register access unserialised on 51-57.
        {"51 firmware", 51, true, Door::Mdio, Phy::KeptForWake, diskless},
        {"52 firmware share bit", 52, true, Door::Mdio, Phy::KeptForWake, diskless},
        {"53 pin bracket", 53, true, Door::Mdio, Phy::KeptForWake, diskless},
        {"54 pin bracket", 54, true, Door::Mdio, Phy::KeptForWake, diskless},
        {"55 firmware, OCP door", 55, true, Door::PhyOcp, Phy::KeptForWake, diskless},
        {"56 firmware, OCP door", 56, true, Door::PhyOcp, Phy::KeptForWake, diskless},
        {"57 firmware, OCP door", 57, true, Door::PhyOcp, Phy::KeptForWake, diskless},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.Registry = row.Registry;
        options.Device = [&](sim::DeviceConfig& c) {
            if (!row.Firmware) c.ManagementFirmware = 0;
        };
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->DashEnabled != 0, row.Firmware);
        ASSERT_EQ(a->PhyOcpMode != 0, row.Via == Door::PhyOcp);
        if (row.Step == Phy::Reconfigured) {
            ASSERT_TRUE(a->HwAccessSerialize);
            ASSERT_EQ(a->ShutdownPhyReconfig, 1);
            ASSERT_EQ(a->PhyPatchLoaded, 0);
        }
        Send(4);
        Run(
            [&] {
                NdisDprAcquireSpinLock(&a->Lock);
                NdisDprAcquireSpinLock(&a->SendLock);
                H().Shutdown(Device(), NdisShutdownBugCheck, HIGH_LEVEL);
                NdisDprReleaseSpinLock(&a->SendLock);
                NdisDprReleaseSpinLock(&a->Lock);
            },
            DISPATCH_LEVEL);
        EXPECT_TRUE(a->HaltShutdownState & MP_HALT_STATE_SHUTDOWN);
        EXPECT_EQ(Dev().PeekReg(0x37, 1) & 0x0C, 0u);
        // The PHY step ran: the control register's power-down bit (0x0800) as it left it, and
        // the code download of the reconfiguration went through.
        const bool powerDown = (H().SpaceModelsOf(Device())->Phy->Get(0, 0) & 0x0800) != 0;
        EXPECT_EQ(powerDown, row.Step == Phy::PoweredOff);
        if (row.Step == Phy::Reconfigured) {
            EXPECT_EQ(a->PhyPatchLoaded, 1);
        }
        // Nothing follows a crash; the fixture's halt finds a device that answers nothing.
        RemovalSeen();
    });
}

// The system comes back to its working state while the halt runs (its power-state callback, at
// the callback's unregistration): whatever the callback publishes then, the halt leaves the
// link-power values of the registry at 0 ("ASPM", "CLKREQ", "LTROBFF"), as the next start-up
// must find them. ChipType 43 with L1 and CLKREQ on from the platform and LTR reported.
TEST_F(HaltTest, AReturnToTheWorkingStateDuringTheHaltLeavesTheLinkPowerValuesCleared)
{
    LifeOptions options;
    options.Chip = 43;
    options.Device = [](sim::DeviceConfig& c) {
        c.PcieLinkControl = 0x0102;
        c.ConfigSetup.push_back({0x99, 1, 0x04});
    };
    Start(options);
    constexpr ULONG_PTR kBackInWorkingState = 1;  // the callback's second argument
    const auto back = [this] {
        H().FirePowerStateCallback(reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK),
                                   reinterpret_cast<PVOID>(kBackInWorkingState));
    };
    // What the callback publishes: every value is one the halt must take back.
    back();
    for (const char* value : {"ASPM", "CLKREQ", "LTROBFF"}) {
        ASSERT_NE(H().AdapterKey(Device()).GetDword(value).value_or(0), 0u) << value;
    }
    bool fired = false;
    H().SetCallHook([&](std::string_view call) {
        if (call != "ExUnregisterCallback") return false;
        back();
        fired = true;
        return true;
    });
    Halt();
    H().SetCallHook(nullptr);
    EXPECT_TRUE(fired);
    for (const char* value : {"ASPM", "CLKREQ", "LTROBFF"}) {
        EXPECT_EQ(H().AdapterKey(Device()).GetDword(value), std::optional<uint32_t>(0)) << value;
    }
}

}  // namespace
}  // namespace qxe::test
