// What meets the system shutdown: resets, set-powers, the pause, NDIS's and a tool's requests,
// the hang check and PnP events that come after the shutdown handler returned, or were queued
// before it and run after it, and the requests the shutdown finds waiting. After the shutdown
// the device keeps what the shutdown left in it for the wake: each of them leaves it alone (no
// register, port or configuration access, counted here whatever the platform's own rules say)
// and is answered, a reset as one that did not reset the hardware.

#include "life/life_fixture.h"
#include "life/held_routine.h"
#include "support/offload_parameters.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <qxe_fw_mailbox.h>
#include <qxe_spaces.h>

#include "oid_codes.h"
#include "support/build_info.h"
#include "support/device_access_count.h"
#include "support/rss_parameters.h"
#include "support/diag_code.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x7F, 0x00, 0x01};
constexpr ULONG kBattery = 0;  // the power profile of the event's buffer

// I/O control codes of the tool, and the instance its control device is named after.
constexpr ULONG kToolQuery = 0x0012C818;
constexpr ULONG kToolSet = 0x0012C81C;
constexpr const char* kInstance = "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}";

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The tool's request buffer: the OID, 4 bytes, then the data.
Bytes ToolBuffer(NDIS_OID oid, size_t length, const Bytes& data = {})
{
    Bytes b(length, 0);
    std::memcpy(b.data(), &oid, 4);
    std::copy_n(data.begin(), std::min(data.size(), length - 8), b.begin() + 8);
    return b;
}

class ShutdownMeetsTest : public LifeTest {
protected:
    void ShutDown(const ShutdownKind& kind) { H().Shutdown(Device(), kind.Action, kind.Irql); }

    // Runs fn for each row after each kind of shutdown, each pair on a fresh host (what the
    // halt of one pair finds is reported under that pair's name).
    template <class Row, size_t N, class Fn>
    void EachRowAndKind(const Row (&rows)[N], Fn fn)
    {
        std::string previous;
        for (const Row& row : rows) {
            for (const ShutdownKind& kind : kBothKinds) {
                if (!previous.empty()) {
                    SCOPED_TRACE(previous + ", its halt");
                    TearDown();
                    SetUp();
                }
                previous = std::string(row.Name) + ", after the " + kind.Name;
                SCOPED_TRACE(previous);
                fn(row, kind);
            }
        }
    }

    NDIS_STATUS LastResetStatus()
    {
        const auto& resets = H().ResetCompletions(Device());
        return resets.empty() ? NDIS_STATUS_PENDING : resets.back().Status;
    }

    // The options of an adapter whose control device a tool can open.
    static LifeOptions WithControlDevice(LifeOptions options = LifeOptions())
    {
        options.Key = [](host::RegistryKey& key) {
            key.SetString("NetCfgInstanceId", kInstance);
            key.SetString("DeviceInstanceID", "PCI\\VEN_1D2F&DEV_C5A8\\01");
        };
        return options;
    }
    uint64_t OpenControlDevice()
    {
        uint64_t handle = 0;
        EXPECT_EQ(H().OpenDevice(std::string("\\DosDevices\\QuenlarCard") + kInstance,
                                 host::Host::Caller::Administrator, &handle),
                  STATUS_SUCCESS);
        return handle;
    }
    host::Host::IoctlResult ToolQuery(uint64_t handle, NDIS_OID oid, ULONG length, const Bytes& data = {})
    {
        return H().DeviceIoControl(handle, kToolQuery, ToolBuffer(oid, length, data), length);
    }

    void OpenDiagnostics()
    {
        ASSERT_EQ(H().QueryWithInput(Device(), OID_USERDEF_QNL_ENABLE_DIAG, Bytes(kDiagCode, kDiagCode + 4)).Status,
                  NDIS_STATUS_SUCCESS);
    }
    // NDIS's return to D0 on processor 0, held at its first platform call once it no longer
    // counts the adapter as asleep (the function still in D3); meanwhile `during` runs on
    // processor 2. Answers the set-power's status and what reached the device during `during`.
    std::pair<NDIS_STATUS, std::string> DuringTheReturnToD0(PMP_ADAPTER a, const std::function<void()>& during,
                                                           uint64_t* accesses)
    {
        Hold d0;
        H().SetCallHook([&](std::string_view name) {
            if (d0.held.load() || MpInLowPower(a) || !a->PowerChangeUnderWay) return false;
            if (name.find("Release") != std::string_view::npos) return false;   // a lock still held
            d0.Here(H());
            return true;
        });
        NDIS_STATUS d0Status = 0;
        std::thread os([&] {
            H().BindThread(0);
            d0Status = SetPower(NdisDeviceStateD0);
        });
        EXPECT_TRUE(WaitFor([&] { return d0.held.load(); })) << "the return to D0 was not held";
        EXPECT_EQ(Dev().PowerState(), 3u) << "the function is back in D0 already";
        std::optional<DeviceAccessCount> count;
        H().Locked([&] { count.emplace(H(), Dev()); });
        std::thread tool([&] {
            H().BindThread(2);
            during();
        });
        tool.join();
        H().Locked([&] { count->Stop(); });
        d0.released = true;
        os.join();
        H().SetCallHook(nullptr);
        *accesses = count->Total();
        return {d0Status, count->Describe()};
    }
};

// A reset NDIS handed over at dispatch level waits for its work item (the system's worker
// threads are busy) while the system shuts down; then the item runs. Its hardware work leaves
// the controller as the shutdown left it for the wake (the rings' base registers keep what the
// shutdown wrote), the reset is answered with soft errors (the hardware was not reset), and
// the frames the stopped transmitter held are back with NDIS.
TEST_F(ShutdownMeetsTest, AResetWorkItemRunAfterTheShutdownLeavesTheChipAndIsAnswered)
{
    EachRow(kBothKinds, [&](const ShutdownKind& kind) {
        ASSERT_NE(Start(), nullptr);
        Dev().SetTransmitHeld(true);
        const uint64_t first = Send(4);
        H().AdvanceTime(1000);
        ASSERT_EQ(H().SendsOutstanding(Device()), 4u);
        H().HoldWorkItems(true);
        ASSERT_EQ(H().StartReset(Device(), DISPATCH_LEVEL), NDIS_STATUS_PENDING);
        ShutDown(kind);
        const uint32_t txBase = Dev().PeekReg(sim::win::TxDescAddrLow, 4);
        const uint32_t rxBase = Dev().PeekReg(sim::win::RxDescAddrLow, 4);

        DeviceAccessCount accesses(H(), Dev());
        H().HoldWorkItems(false);
        H().AdvanceTime(100000);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        EXPECT_EQ(Dev().PeekReg(sim::win::TxDescAddrLow, 4), txBase);
        EXPECT_EQ(Dev().PeekReg(sim::win::RxDescAddrLow, 4), rxBase);
        ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u) << "the reset was never answered";
        EXPECT_EQ(LastResetStatus(), NDIS_STATUS_SOFT_ERRORS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), 4u);
    });
}

// The resets the watchdog would answer: one whose hardware work is done and that waits for the
// link (answered pending, the link up), and one link detection holds back (answered pending
// while it runs). The power-off shutdown stops the watchdog for good and answers them itself:
// success for the first (the hardware was reset), soft errors for the second (it was not).
// Nothing reaches the device afterwards, and the halt that follows is not held back.
TEST_F(ShutdownMeetsTest, TheShutdownAnswersAResetWaitingForTheWatchdog)
{
    const struct {
        const char* Name;
        bool Link;
        NDIS_STATUS Answer;
    } rows[] = {{"reset waiting for the link", true, NDIS_STATUS_SUCCESS},
                {"reset held back by link detection", false, NDIS_STATUS_SOFT_ERRORS}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = row.Link;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ((a->Flags & fMP_ADAPTER_LINK_DETECTION) != 0, !row.Link);
        ASSERT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING);
        ASSERT_TRUE(H().ResetCompletions(Device()).empty());
        ShutDown(kPowerOff);
        ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u) << "the shutdown left the reset unanswered";
        EXPECT_EQ(LastResetStatus(), row.Answer);

        DeviceAccessCount accesses(H(), Dev());
        H().AdvanceTime(5000000);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        EXPECT_EQ(H().ResetCompletions(Device()).size(), 1u);
        Halt();
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
    });
}

// A link-speed query while link detection runs is parked for the watchdog to answer. The
// power-off shutdown stops the watchdog for good and answers it as aborted; a link query after
// the shutdown is answered at once, never parked where nothing would answer it.
TEST_F(ShutdownMeetsTest, TheShutdownAbortsAParkedLinkQuery)
{
    LifeOptions options;
    options.Link = false;
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    ULONG speed = 0xCCCCCCCC;
    NDIS_OID_REQUEST request;
    host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
    ASSERT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_PENDING);
    ShutDown(kPowerOff);
    ASSERT_EQ(H().OidCompletions(Device()).size(), 1u) << "the parked query was never answered";
    EXPECT_EQ(H().OidCompletions(Device()).back().Request, &request);
    EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_REQUEST_ABORTED);

    ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION) << "no detection under way: nothing would park";
    DeviceAccessCount accesses(H(), Dev());
    const auto after = H().Query(Device(), OID_GEN_LINK_SPEED, 4);
    accesses.Stop();
    EXPECT_FALSE(after.Pended);
    EXPECT_EQ(after.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
}

// The same for a tool's link query through the control device, whose caller sleeps until the
// request ends: the shutdown, 50 ms into the wait, answers it (the tool sees it fail) at once,
// rather than the tool's own bound of 30 s ending it.
TEST_F(ShutdownMeetsTest, TheShutdownAbortsAToolsParkedLinkQuery)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "the NDIS 6.0 builds have no control device";
    LifeOptions options = WithControlDevice();
    options.Link = false;
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
    const uint64_t handle = OpenControlDevice();
    const uint64_t start = H().Now();
    bool shutDown = false;
    H().Schedule(start + 50000, [&] {
        ShutDown(kPowerOff);
        shutDown = true;
    });
    const auto r = ToolQuery(handle, OID_GEN_LINK_SPEED, 12);
    EXPECT_TRUE(shutDown) << "the query was answered before the shutdown";
    EXPECT_EQ(r.Status, STATUS_UNSUCCESSFUL);
    EXPECT_LT(H().Now() - start, 1000000u) << "the query waited for its own bound";
    EXPECT_EQ(H().CloseDevice(handle), STATUS_SUCCESS);
}

// NDIS's set-power to D3 came while the watchdog's routine was between two PHY accesses, and
// waits for its work item (the system's worker threads busy); the system shuts down before the
// item runs. The item leaves the device as the shutdown left it and completes the set-power
// with success, no send left with the driver; the halt then finds the function asleep.
TEST_F(ShutdownMeetsTest, ASetPowerWorkItemRunAfterTheShutdownLeavesTheDevice)
{
    EachRow(kBothKinds, [&](const ShutdownKind& kind) {
        LifeOptions options;
        options.Chip = 10;  // its PHY is reached through the window's PHY access register
        ASSERT_NE(Start(options), nullptr);
        if (!NdisAtLeast(0x630)) {
            ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        }
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        ASSERT_EQ(SleepInsideTheWatchdogsPhyAccess(request), NDIS_STATUS_PENDING);
        ShutDown(kind);

        DeviceAccessCount accesses(H(), Dev());
        H().HoldWorkItems(false);
        H().AdvanceTime(100000);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        ASSERT_EQ(H().OidCompletions(Device()).size(), 1u) << "the set-power was never answered";
        EXPECT_EQ(H().OidCompletions(Device()).back().Request, &request);
        EXPECT_EQ(H().OidCompletions(Device()).back().Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        // The bus puts the function into D3 as the request asked: the fixture's halt that
        // follows brings it back before it stops the chip (the platform fails a halt that
        // reaches the sleeping function).
    });
}

// Frames the transmitter held when the system shut down never finish: the power-off shutdown
// gives them back itself once the chip is stopped; after a crashing system's (no lock, no
// wait) the pause NDIS then runs does. Either way none comes back as sent, the pause completes
// and nothing reaches the controller.
TEST_F(ShutdownMeetsTest, ThePauseAfterTheShutdownGivesBackWhatTheTransmitterHeld)
{
    EachRow(kBothKinds, [&](const ShutdownKind& kind) {
        ASSERT_NE(Start(), nullptr);
        Dev().SetTransmitHeld(true);
        const uint64_t first = Send(6);
        H().AdvanceTime(1000);
        ASSERT_EQ(H().SendsOutstanding(Device()), 6u);
        ShutDown(kind);
        if (kind.Action == NdisShutdownPowerOff) {
            EXPECT_EQ(H().SendsOutstanding(Device()), 0u) << "the power-off shutdown keeps what the stopped chip held";
        }

        DeviceAccessCount accesses(H(), Dev());
        EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(first, 0xFFFFFFFF), 6u);
        EXPECT_EQ(Completed(first, NDIS_STATUS_SUCCESS), 0u) << "a frame the transmitter held reported as sent";
    });
}

// The requests and events that may still come after the shutdown, each alone after each kind
// of shutdown: none reaches the device, and each is answered as it means for a device that
// keeps what the shutdown left in it. A setting is kept (the next start-up or D0 programs
// it), a statistics query answers the driver's counts; what needs the controller (a reset's
// hardware work, a diagnostic register or configuration access, the firmware's mailbox) is
// refused or answered as not done.
TEST_F(ShutdownMeetsTest, RequestsAfterTheShutdownLeaveTheDeviceAndAreAnswered)
{
    enum class Needs { Nothing, SendsHeld, Detecting, Diagnostics, Firmware, LinkDown, Tool, ToolLoopback };
    struct Row {
        const char* Name;
        int Chip;
        Needs Setup;
        std::vector<std::pair<std::string, uint32_t>> Registry;
        unsigned Ndis;  // the first build that has it
        std::function<NDIS_STATUS()> Act;
        NDIS_STATUS Answer;  // NDIS's status, or the tool's I/O status
    };
    uint64_t tool = 0;
    auto set = [this](NDIS_OID oid, Bytes data) { return NDIS_STATUS(H().Set(Device(), oid, std::move(data)).Status); };
    auto query = [this](NDIS_OID oid, size_t length) {
        return NDIS_STATUS(H().Query(Device(), oid, ULONG(length)).Status);
    };
    auto diag = [this](NDIS_OID oid, Bytes record) {
        return NDIS_STATUS(H().QueryWithInput(Device(), oid, std::move(record)).Status);
    };
    const std::vector<std::pair<std::string, uint32_t>> none;
    const Row rows[] = {
        // The frames the stopped transmitter held are back before the answer (NDIS takes it
        // for the end of every send).
        {"reset", 46, Needs::SendsHeld, none, 0x600,
         [&] {
             size_t keptAtAnswer = SIZE_MAX;
             H().DeviceKnobsOf(Device()).ResetCompleted = [&](NDIS_STATUS) {
                 keptAtAnswer = H().SendsOutstanding(Device());
             };
             const auto r = H().ResetAdapter(Device());
             H().DeviceKnobsOf(Device()).ResetCompleted = nullptr;
             EXPECT_TRUE(r.Pended);
             EXPECT_EQ(keptAtAnswer, 0u);
             return NDIS_STATUS(r.Status);
         },
         NDIS_STATUS_SOFT_ERRORS},
        // Link detection, which would hold a reset back for the watchdog, still runs.
        {"reset while link detection runs", 46, Needs::Detecting, none, 0x600,
         [&] {
             const auto r = H().ResetAdapter(Device());
             EXPECT_TRUE(r.Pended);
             return NDIS_STATUS(r.Status);
         },
         NDIS_STATUS_SOFT_ERRORS},
        // No send is left with the driver when the set-power completes (the transmitter held
        // some); from NDIS 6.30 on NDIS sends to a sleeping adapter: each comes back for low
        // power. The set-power back to D0 (before the fixture's halt) leaves the device alone too.
        {"set-power to D3, sends, set-power to D0", 46, Needs::SendsHeld, none, 0x600,
         [&] {
             const NDIS_STATUS status = SetPower(NdisDeviceStateD3);
             EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
             if (status == NDIS_STATUS_SUCCESS && NdisAtLeast(0x630)) {
                 const uint64_t first = Send(3);
                 EXPECT_EQ(Completed(first, NDIS_STATUS_LOW_POWER_STATE), 3u);
             }
             EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
             return status;
         },
         NDIS_STATUS_SUCCESS},
        {"packet filter", 46, Needs::Nothing, none, 0x600,
         [&] {
             return set(OID_GEN_CURRENT_PACKET_FILTER, Le32(NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST));
         },
         NDIS_STATUS_SUCCESS},
        {"multicast list", 46, Needs::Nothing, none, 0x600,
         [&] { return set(OID_802_3_MULTICAST_LIST, Bytes(kGroup, kGroup + 6)); }, NDIS_STATUS_SUCCESS},
        {"receive-scaling parameters", 62, Needs::Nothing, {{"*RSS", 1}, {"*NumRssQueues", 4}}, 0x600,
         [&] { return set(OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(4)); }, NDIS_STATUS_SUCCESS},
        {"offload parameters", 46, Needs::Nothing, none, 0x600,
         [&] { return set(OID_TCP_OFFLOAD_PARAMETERS, OffloadsOff()); }, NDIS_STATUS_SUCCESS},
        {"statistics", 46, Needs::Nothing, none, 0x600,
         [&] { return query(OID_GEN_STATISTICS, sizeof(NDIS_STATISTICS_INFO)); }, NDIS_STATUS_SUCCESS},
        {"frames sent", 46, Needs::Nothing, none, 0x600, [&] { return query(OID_GEN_XMIT_OK, 8); },
         NDIS_STATUS_SUCCESS},
        {"diagnostic MAC register read", 46, Needs::Diagnostics, none, 0x600,
         [&] { return diag(OID_USERDEF_QNL_MAC_READ_REG, {0x40, 0, 4, 0, 0, 0, 0, 0}); },
         NDIS_STATUS_ADAPTER_NOT_READY},
        {"diagnostic configuration-space read", 46, Needs::Diagnostics, none, 0x600,
         [&] { return diag(OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, Bytes(260)); }, NDIS_STATUS_ADAPTER_NOT_READY},
        {"diagnostic configuration write", 46, Needs::Diagnostics, none, 0x600,
         [&] {
             const uint32_t cacheLine = Dev().PeekCfg(0x0C, 1);
             const NDIS_STATUS status = diag(OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, {0x0C, 0, 1, 0, 0x10, 0, 0, 0});
             EXPECT_EQ(Dev().PeekCfg(0x0C, 1), cacheLine);
             return status;
         },
         NDIS_STATUS_ADAPTER_NOT_READY},
        // The check has no status: it answers whether the adapter hangs (it does not).
        {"NDIS's hang check", 46, Needs::Nothing, none, 0x600,
         [&] {
             EXPECT_FALSE(H().CheckForHang(Device()));
             return NDIS_STATUS(NDIS_STATUS_SUCCESS);
         },
         NDIS_STATUS_SUCCESS},
        // A PnP event has no answer; ChipType 50 keeps a PHY setting per profile, and an adapter
        // whose gigabit follows the profile sets its link up again (its link down here).
        {"power-profile event, ChipType 50", 50, Needs::Nothing, none, 0x600,
         [&] {
             H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &kBattery, sizeof(kBattery));
             return NDIS_STATUS(NDIS_STATUS_SUCCESS);
         },
         NDIS_STATUS_SUCCESS},
        {"power-profile event, gigabit off with the profile", 46, Needs::LinkDown, {{"AutoDisableGigabit", 1}}, 0x600,
         [&] {
             H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &kBattery, sizeof(kBattery));
             return NDIS_STATUS(NDIS_STATUS_SUCCESS);
         },
         NDIS_STATUS_SUCCESS},
        {"firmware mailbox message", 55, Needs::Firmware, none, 0x600,
         [&] { return diag(OID_USERDEF_QNL_SEND_TO_FW, {2, 0, 0x55, 0x66, 0x34, 0x12}); },
         NDIS_STATUS_ADAPTER_NOT_READY},
        {"firmware notification", 55, Needs::Firmware, none, 0x600,
         [&] { return diag(OID_USERDEF_QNL_DASH_FW_NOTIFY, Bytes(4)); }, NDIS_STATUS_ADAPTER_NOT_READY},
        // A tool's set-power is refused (the device is not ready for it).
        {"tool's set-power to D3", 46, Needs::Tool, {{"HwOption", 0x20000000}}, 0x620,
         [&] {
             const Bytes request = ToolBuffer(OID_PNP_SET_POWER, 12, Le32(NdisDeviceStateD3));
             return NDIS_STATUS(H().DeviceIoControl(tool, kToolSet, request, 0).Status);
         },
         NDIS_STATUS(STATUS_DEVICE_NOT_READY)},
        // A tool that closes its handle with its loopback test on: the transmit configuration
        // stays as the shutdown left it.
        {"tool's handle closed in its loopback test", 46, Needs::ToolLoopback, none, 0x620,
         [&] { return NDIS_STATUS(H().CloseDevice(tool)); }, NDIS_STATUS(STATUS_SUCCESS)},
    };
    EachRowAndKind(rows, [&](const Row& row, const ShutdownKind& kind) {
        if (!NdisAtLeast(row.Ndis)) return;
        LifeOptions options = row.Setup == Needs::Tool || row.Setup == Needs::ToolLoopback ? WithControlDevice()
                                                                                            : LifeOptions();
        options.Chip = row.Chip;
        options.Registry = row.Registry;
        options.Link = row.Setup != Needs::Detecting;
        if (row.Setup == Needs::Firmware) {
            // The chip's firmware, enabled, with the message mailbox of its second generation.
            options.BeforeStart = [&](int device) {
                ASSERT_NE(H().SpaceModelsOf(device), nullptr);
                ASSERT_NE(H().SpaceModelsOf(device)->MgmtFirmware, nullptr);
                sim::InstallFwMailbox(H().Device(device), sim::FwMailboxOptions());
            };
        }
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        switch (row.Setup) {
        case Needs::Nothing:
            break;
        case Needs::SendsHeld:
            Dev().SetTransmitHeld(true);
            Send(4);
            H().AdvanceTime(1000);
            ASSERT_EQ(H().SendsOutstanding(Device()), 4u);
            break;
        case Needs::Detecting:
            ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
            break;
        case Needs::Diagnostics:
        case Needs::Firmware:
            ASSERT_NO_FATAL_FAILURE(OpenDiagnostics());
            if (row.Setup == Needs::Firmware) ASSERT_EQ(a->DashType, 2);
            break;
        case Needs::LinkDown:
            Dev().Partner().Unplug();
            ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
            H().AdvanceTime(3000000);
            break;
        case Needs::Tool:
            tool = OpenControlDevice();
            break;
        case Needs::ToolLoopback:
            tool = OpenControlDevice();
            ASSERT_EQ(ToolQuery(tool, OID_USERDEF_QNL_ENABLE_DIAG, 12, Bytes(kDiagCode, kDiagCode + 4)).Status,
                      STATUS_SUCCESS);
            ASSERT_EQ(ToolQuery(tool, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
            ASSERT_EQ(a->LoopbackTestActive, 1);
            break;
        }
        ShutDown(kind);

        DeviceAccessCount accesses(H(), Dev());
        const NDIS_STATUS answer = row.Act();
        H().AdvanceTime(100000);  // whatever the request left to a work item or a timer
        accesses.Stop();
        EXPECT_EQ(answer, row.Answer) << std::hex << answer;
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        if (row.Setup == Needs::Tool) H().CloseDevice(tool);
    });
}

// Resets whose work item only answers them: one that came while the adapter slept (held until
// its item runs), and one after the surprise removal whose item waits for two lists still on
// their way to their mappings. The system shuts down before the item runs: each is answered,
// the device untouched.
TEST_F(ShutdownMeetsTest, HeldAndRemovedResetsRunAfterTheShutdownAreAnswered)
{
    const struct {
        const char* Name;
        bool Removed;
        NDIS_STATUS Answer;
    } rows[] = {{"reset held asleep", false, NDIS_STATUS_SOFT_ERRORS},
                {"reset after the removal", true, NDIS_STATUS_HARD_ERRORS}};
    EachRowAndKind(rows, [&](const auto& row, const ShutdownKind& kind) {
        uint64_t first = 0;
        if (row.Removed) {
            ASSERT_NO_FATAL_FAILURE(StartMappingEveryFrame());
            host::DeviceKnobs& knobs = H().DeviceKnobsOf(Device());
            knobs.SgDeferredProcessor = 1;
            knobs.SgDeferredDelayUs = 20000;
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Deferred;
            first = SendFromProcessor2(2);
            knobs.SgMode = host::DeviceKnobs::SgDelivery::Immediate;
            ASSERT_EQ(H().SendsOutstanding(Device()), 2u);
            RemovalSeen();
        } else {
            ASSERT_NE(Start(), nullptr);
            ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        }
        H().HoldWorkItems(true);
        ASSERT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING);
        ShutDown(kind);

        DeviceAccessCount accesses(H(), Dev());
        H().HoldWorkItems(false);
        H().AdvanceTime(30000);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        ASSERT_EQ(H().ResetCompletions(Device()).size(), 1u) << "the reset was never answered";
        EXPECT_EQ(LastResetStatus(), row.Answer);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        if (row.Removed) EXPECT_EQ(Completed(first, 0xFFFFFFFF), 2u);
    });
}

// A power-profile event while NDIS has put the adapter to sleep (no shutdown): ChipType 50's PHY
// setting per profile is not written to the sleeping function (the platform fails a register
// access to a sleeping function by itself; the count here is the test's own check, whatever
// that rule does), and the return to D0 writes it: PHY page 2 register 12 bit 4 set on AC power,
// clear on battery, each after the other profile held before the sleep.
TEST_F(ShutdownMeetsTest, APowerProfileEventWhileAsleepReachesNoRegisterAndHoldsAtD0)
{
    constexpr ULONG kAc = 1;
    const struct {
        const char* Name;
        ULONG Before;
        ULONG Asleep;
        uint16_t Bit4AtD0;
    } rows[] = {{"AC, then battery asleep", kAc, kBattery, 0}, {"battery, then AC asleep", kBattery, kAc, 0x0010}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 50;
        ASSERT_NE(Start(options), nullptr);
        H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &row.Before, sizeof(row.Before));
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        DeviceAccessCount accesses(H(), Dev());
        H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &row.Asleep, sizeof(row.Asleep));
        accesses.Stop();
        EXPECT_EQ(accesses.Registers() + accesses.Ports(), 0u) << accesses.Describe();
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SpaceModelsOf(Device())->Phy->Get(2, 12) & 0x0010, row.Bit4AtD0)
            << "the profile set asleep did not reach the PHY at D0";
    });
}

// A power-profile event during the return to D0, after that return has written the profile set
// asleep (the event comes once it has armed its timers, on another processor): the set-power
// still holds the controller and the event waits for its end, which writes ChipType 50's PHY
// setting: page 2 register 12 bit 4 set on AC power, clear on battery.
TEST_F(ShutdownMeetsTest, APowerProfileEventDuringTheReturnToD0ReachesThePhyAtItsEnd)
{
    constexpr ULONG kAc = 1;
    const struct {
        const char* Name;
        ULONG Before;
        ULONG During;
        uint16_t Bit4;
    } rows[] = {{"AC, then battery", kAc, kBattery, 0}, {"battery, then AC", kBattery, kAc, 0x0010}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 50;
        ASSERT_NE(Start(options), nullptr);
        H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &row.Before, sizeof(row.Before));
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        bool inD0 = false;
        bool armed = false;
        bool sent = false;
        H().SetCallHook([&](std::string_view call) {
            if (!inD0 || call != "NdisSetTimerObject") return false;
            armed = true;
            return true;
        });
        H().SetCallReturnHook([&](std::string_view call) {
            if (!armed || call != "NdisReleaseSpinLock") return false;
            H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &row.During, sizeof(row.During));
            sent = true;
            return true;
        });
        inD0 = true;
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        inD0 = false;
        H().SetCallHook(nullptr);
        H().SetCallReturnHook(nullptr);
        ASSERT_TRUE(sent) << "the return to D0 armed no timer";
        EXPECT_EQ(H().SpaceModelsOf(Device())->Phy->Get(2, 12) & 0x0010, row.Bit4)
            << "the profile of the event during the return to D0 did not reach the PHY";
    });
}

// A tool's firmware notification (DASH type 2, through the control device) comes on processor 2
// while NDIS's set-power to D0 runs on processor 0, held at its first step after it stopped
// counting the adapter as asleep and before the function is back in D0 (the lost-configuration
// check and the power-state write still to come). The request looks at the sleep and the
// shutdown under Lock, but the return to D0 is under way: it is refused, as every tool request
// that reaches the controller is during a power change, and nothing reaches the function while
// it answers its configuration space only.
TEST_F(ShutdownMeetsTest, AToolsFirmwareNotificationLeavesTheReturnToD0Alone)
{
    if (!NdisAtLeast(0x620)) return;   // no control device before NDIS 6.20
    LifeOptions options = WithControlDevice();
    options.Chip = 55;
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->DashType, 2);
    const uint64_t tool = OpenControlDevice();
    if (!NdisAtLeast(0x630)) ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    H().ClearFailures();

    host::Host::IoctlResult r;
    uint64_t accesses = 0;
    const auto [d0Status, what] =
        DuringTheReturnToD0(a, [&] { r = ToolQuery(tool, OID_USERDEF_QNL_DASH_FW_NOTIFY, 12 + 4); }, &accesses);
    EXPECT_EQ(d0Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(accesses, 0u) << "the tool's request (answer 0x" << std::hex << r.Status
                            << ") in a function still in D3: " << what;
    EXPECT_EQ(a->DashNotify25Count, 0u) << "the firmware was told the driver stops while it returned to D0";
    EXPECT_EQ(H().CloseDevice(tool), STATUS_SUCCESS);
}

// A tool runs the MAC loopback test (TCR bit 17 on) when NDIS puts the function to sleep; the
// tool closes its handle while NDIS's return to D0 runs on processor 0, held after it stopped
// counting the adapter as asleep and before the function is back in D0. The handle close
// cannot be refused: it reaches no register while the power change is under way, and once the
// return to D0 has ended the transmit configuration holds no loopback.
TEST_F(ShutdownMeetsTest, ALoopbackEndDuringTheReturnToD0TakesTheLoopbackOut)
{
    if (!NdisAtLeast(0x620)) return;   // no control device before NDIS 6.20
    PMP_ADAPTER a = Start(WithControlDevice());
    ASSERT_NE(a, nullptr);
    const uint64_t tool = OpenControlDevice();
    ASSERT_EQ(ToolQuery(tool, OID_USERDEF_QNL_ENABLE_DIAG, 12, Bytes(kDiagCode, kDiagCode + 4)).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(ToolQuery(tool, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
    uint32_t tcr = 0;
    H().Locked([&] { tcr = Dev().MmioRead(0x40, 4); });
    ASSERT_EQ(tcr & 0x20000u, 0x20000u);
    if (!NdisAtLeast(0x630)) ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    H().ClearFailures();

    uint64_t accesses = 0;
    const auto [d0Status, what] = DuringTheReturnToD0(a, [&] { H().CloseDevice(tool); }, &accesses);
    EXPECT_EQ(d0Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(accesses, 0u) << "the loopback end during the return to D0: " << what;
    H().Locked([&] { tcr = Dev().MmioRead(0x40, 4); });
    EXPECT_EQ(tcr & 0x20000u, 0u) << "the MAC still loops back after the return to D0";
}

}  // namespace
}  // namespace qxe::test
