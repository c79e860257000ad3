// The adapter's control device as the maker's tool uses it: opened by name as an ordinary
// user, an administrator or the system, I/O controls with buffered buffers, the identity
// record, the hardware-test requests, and random buffers through all of it.
#include "startup/startup_fixture.h"
#include "life/life_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "oid_codes.h"
#include "miniport/adapter_life.h"
#include "power/power_step.h"
#include "requests/oid_request.h"
#include "qxe_spaces.h"
#include "support/halt_watch.h"
#include "support/rss_parameters.h"

namespace qxe::test {
namespace {

// I/O control codes as the tool spells them: network device type, buffered, read and write.
constexpr ULONG kQueryOid = 0x0012C818;
constexpr ULONG kSetOid = 0x0012C81C;
constexpr ULONG kIdentity = 0x0012C820;
constexpr const char* kGuid = "{5A1E0C7D-3B2F-4C11-9E0A-77D0C0FFEE01}";

std::vector<uint8_t> OidBuffer(NDIS_OID oid, size_t length, const std::vector<uint8_t>& data = {})
{
    std::vector<uint8_t> b(length, 0);
    std::memcpy(b.data(), &oid, std::min<size_t>(4, length));
    const size_t n = std::min(data.size(), length >= 8 ? length - 8 : 0);
    if (n != 0) std::memcpy(b.data() + 8, data.data(), n);
    return b;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class ControlDeviceTest : public StartupTest {
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        if (!NdisAtLeast(0x620)) {
            GTEST_SKIP() << "the NDIS 6.0 builds have no control device";
        }
    }

    // A running adapter of the chip whose key names the instance (and optionally the test mode).
    int StartAdapter(int chip = 46, bool testMode = false, unsigned rssQueues = 0)
    {
        const int device = AddChip(chip);
        Host().AdapterKey(device).SetString("NetCfgInstanceId", kGuid);
        Host().AdapterKey(device).SetString("DeviceInstanceID", "PCI\\VEN_1D2F&DEV_C5A8\\01");
        if (testMode) {
            Host().AdapterKey(device).SetDword("HwOption", 0x20000000);   // the hardware-test bit
        }
        if (rssQueues != 0) {
            Host().AdapterKey(device).SetDword("*RSS", 1);
            Host().AdapterKey(device).SetDword("*NumRssQueues", rssQueues);
        }
        EXPECT_EQ(Start(device), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
        return device;
    }

    // Action runs once, inside the driver's power step Step (the number the step traces); the
    // hook stays set until the test clears it.
    void OnceAtPowerStep(ULONG Step, std::function<void()> Action)
    {
        auto done = std::make_shared<bool>(false);
        Host().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_POWER_STEP);
        Host().SetTraceHook([Step, Action = std::move(Action), done](const host::TraceEvent& event) {
            if (!event.IsNumber || event.Flags != MP_TRACE_FLAG_POWER_STEP || event.Number != Step || *done) return;
            *done = true;
            Action();
        });
    }

    // The cable in, the link up and broadcast frames accepted.
    void LinkUp(int device)
    {
        Host().Device(device).Partner().Plug();
        Host().AdvanceTime(5'000'000);
        const ULONG filter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
        std::vector<uint8_t> data(4);
        std::memcpy(data.data(), &filter, 4);
        ASSERT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, data).Status, NDIS_STATUS_SUCCESS);
    }

    uint64_t Open(host::Host::Caller caller = host::Host::Caller::Administrator)
    {
        uint64_t handle = 0;
        EXPECT_EQ(Host().OpenDevice(std::string("\\DosDevices\\QuenlarCard") + kGuid, caller, &handle), STATUS_SUCCESS);
        return handle;
    }

    host::Host::IoctlResult Query(uint64_t handle, NDIS_OID oid, ULONG length, const std::vector<uint8_t>& data = {})
    {
        return Host().DeviceIoControl(handle, kQueryOid, OidBuffer(oid, length, data), length);
    }

    host::Host::IoctlResult SetOid(uint64_t handle, NDIS_OID oid, ULONG length, const std::vector<uint8_t>& data = {})
    {
        return Host().DeviceIoControl(handle, kSetOid, OidBuffer(oid, length, data), 0);
    }

    // Opens the diagnostic lock through the handle with the default access code.
    void Unlock(uint64_t handle)
    {
        auto r = Query(handle, OID_USERDEF_QNL_ENABLE_DIAG, 12, {0x35, 0x7A, 0x4E, 0x2D});
        ASSERT_EQ(r.Status, STATUS_SUCCESS);
    }

    // NDIS pauses the adapter before a sleep before NDIS 6.30, and restarts it after D0.
    bool PauseForSleep(int device)
    {
        const bool paused = !NdisAtLeast(0x630);
        if (paused) {
            EXPECT_EQ(Host().PauseAdapter(device), NDIS_STATUS_SUCCESS);
        }
        return paused;
    }
    void RestartAfterWake(int device, bool paused)
    {
        if (paused) {
            EXPECT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
        }
    }

    // The tool's set-power: OID 0xFD010101, then the state.
    NTSTATUS ToolSetPower(uint64_t handle, ULONG state)
    {
        std::vector<uint8_t> data(4);
        std::memcpy(data.data(), &state, 4);
        return SetOid(handle, OID_PNP_SET_POWER, 12, data).Status;
    }

    // NDIS's set-power as another processor hands it over while the tool's request runs.
    struct PowerRequest {
        ULONG State = 0;
        NDIS_OID_REQUEST Request{};
        NDIS_STATUS Answer = 0;
        bool Sent = false;
    };
    void HandOver(int device, PowerRequest& p, ULONG state)
    {
        p.State = state;
        host::Host::InitOidRequest(p.Request, NdisRequestSetInformation, OID_PNP_SET_POWER, &p.State, sizeof(p.State));
        p.Answer = Host().StartOid(device, &p.Request, PASSIVE_LEVEL, false, 1);
        p.Sent = true;
    }
    // The request completed to NDIS (after the work item, when it pended) with success.
    void ExpectCompleted(int device, const PowerRequest& p)
    {
        ASSERT_TRUE(p.Sent);
        if (p.Answer == NDIS_STATUS_PENDING) {
            ASSERT_FALSE(Host().OidCompletions(device).empty());
            EXPECT_EQ(Host().OidCompletions(device).back().Request, &p.Request);
            EXPECT_EQ(Host().OidCompletions(device).back().Status, NDIS_STATUS_SUCCESS);
        } else {
            EXPECT_EQ(p.Answer, NDIS_STATUS_SUCCESS);
        }
    }
};

TEST_F(ControlDeviceTest, OnlySystemAndAdministratorsOpenItAndOnlyOneHandleAtATime)
{
    const int device = StartAdapter();
    const std::string link = std::string("\\DosDevices\\QuenlarCard") + kGuid;
    const std::string name = std::string("\\Device\\QuenlarCard") + kGuid;
    ASSERT_EQ(Host().ControlDevices(), std::vector<std::string>{name + " " + link});

    uint64_t handle = 0;
    EXPECT_EQ(Host().OpenDevice(link, host::Host::Caller::User, &handle), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Host().OpenDevice(name, host::Host::Caller::User, &handle), STATUS_ACCESS_DENIED);

    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_EQ(Host().OpenDevice(name, host::Host::Caller::System, &first), STATUS_SUCCESS);
    EXPECT_EQ(Host().OpenDevice(link, host::Host::Caller::Administrator, &second), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Host().CloseDevice(first), STATUS_SUCCESS);
    ASSERT_EQ(Host().OpenDevice(link, host::Host::Caller::Administrator, &second), STATUS_SUCCESS);
    EXPECT_EQ(Host().CloseDevice(second), STATUS_SUCCESS);

    // Halt removes the device.
    Halt(device);
    EXPECT_TRUE(Host().ControlDevices().empty());
}

TEST_F(ControlDeviceTest, QueriesAreForwardedAndStatusesMapped)
{
    StartAdapter();
    const uint64_t h = Open();

    // A forwarded query with a 4-byte answer: 8 bytes of header and the answer.
    auto r = Query(h, OID_GEN_MAXIMUM_FRAME_SIZE, 16);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_EQ(r.Information, 12u);
    EXPECT_EQ(U32At(r.Output, 0), OID_GEN_MAXIMUM_FRAME_SIZE);
    EXPECT_EQ(U32At(r.Output, 8), 1500u);

    struct Case {
        const char* what;
        ULONG code;
        std::vector<uint8_t> input;
        ULONG output;
        NTSTATUS status;
    };
    const std::vector<Case> cases = {
        {"11-byte output", kQueryOid, OidBuffer(OID_GEN_MAXIMUM_FRAME_SIZE, 11), 11, STATUS_BUFFER_TOO_SMALL},
        {"answer longer than the buffer (BUFFER_TOO_SHORT)", kQueryOid, OidBuffer(OID_GEN_SUPPORTED_LIST, 12), 12,
         NTSTATUS(0xC0000023)},
        {"input without the header", kQueryOid, std::vector<uint8_t>(4, 0), 64, STATUS_BUFFER_TOO_SMALL},
        {"set outside test mode", kSetOid, OidBuffer(OID_GEN_CURRENT_LOOKAHEAD, 12), 0, STATUS_NOT_SUPPORTED},
        {"test set outside test mode", kSetOid, OidBuffer(OID_USERDEF_QNL_HWTEST_CLR_FAST_SEND_BUF, 12), 0,
         STATUS_NOT_SUPPORTED},
        {"unknown code", 0x0012C824, OidBuffer(OID_GEN_MAXIMUM_FRAME_SIZE, 12), 12, STATUS_NOT_SUPPORTED},
        {"copy buffers outside test mode", kQueryOid, OidBuffer(OID_USERDEF_QNL_HWTEST_GET_FAST_RECV_PKT, 20008),
         20008, STATUS_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        auto out = Host().DeviceIoControl(h, c.code, c.input, c.output);
        EXPECT_EQ(out.Status, c.status) << c.what;
        EXPECT_EQ(out.Information, 0u) << c.what;
    }
    // The test counters read 0 outside test mode, answered without the OID path.
    r = Query(h, OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_CNT, 12);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 12u);
    EXPECT_EQ(U32At(r.Output, 8), 0u);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, IdentityRecordWritesOnlyItsFields)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    const size_t size = Build().X86 ? 1020 : 1024;
    const size_t base = Build().X86 ? 406 : 410;   // the description; every field follows it

    std::vector<uint8_t> sent(size);
    for (size_t i = 0; i < size; i++) {
        sent[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::vector<uint8_t> shortInput(sent.begin(), sent.end() - 1);
    EXPECT_EQ(Host().DeviceIoControl(h, kIdentity, shortInput, ULONG(size)).Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Host().DeviceIoControl(h, kIdentity, sent, ULONG(size - 1)).Status, STATUS_BUFFER_TOO_SMALL);

    auto r = Host().DeviceIoControl(h, kIdentity, sent, ULONG(size));
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_EQ(r.Information, size);
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + long(base), r.Output.begin())) << "bytes before the fields";

    const std::string description(reinterpret_cast<const char*>(&r.Output[base]));
    EXPECT_FALSE(description.empty());
    // Behind the description's terminator the caller's bytes stay.
    const size_t afterText = base + description.size() + 1;
    EXPECT_EQ(r.Output[afterText], sent[afterText]);
    EXPECT_EQ(std::memcmp(&r.Output[base + 200], adapter->CurrentAddress, 6), 0);
    uint16_t vendor = 0;
    uint16_t deviceId = 0;
    std::memcpy(&vendor, &r.Output[base + 206], 2);
    std::memcpy(&deviceId, &r.Output[base + 208], 2);
    EXPECT_EQ(vendor, Host().Device(device).Config().VendorId);
    EXPECT_EQ(deviceId, Host().Device(device).Config().DeviceId);
    EXPECT_EQ(U32At(r.Output, base + 210), adapter->IoBaseAddress);
    // The instance string as UTF-16, zero-filled behind it to 400 bytes.
    const std::u16string instance = u"PCI\\VEN_1D2F&DEV_C5A8\\01";
    EXPECT_EQ(std::memcmp(&r.Output[base + 214], instance.data(), instance.size() * 2), 0);
    for (size_t i = base + 214 + instance.size() * 2; i < base + 614; i++) {
        ASSERT_EQ(r.Output[i], 0) << "offset " << i;
    }
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, IdentityWithoutInstanceStringIsNotReadyAndRetried)
{
    const int device = StartAdapter();
    Host().AdapterKey(device).Remove("DeviceInstanceID");
    const uint64_t h = Open();
    const size_t size = Build().X86 ? 1020 : 1024;
    std::vector<uint8_t> record(size, 0);
    EXPECT_EQ(Host().DeviceIoControl(h, kIdentity, record, ULONG(size)).Status, STATUS_DEVICE_NOT_READY);
    Host().AdapterKey(device).SetString("DeviceInstanceID", "X");
    EXPECT_EQ(Host().DeviceIoControl(h, kIdentity, record, ULONG(size)).Status, STATUS_SUCCESS);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, ParkedLinkQueryWaitsForTheWatchdogHoldingTheAdapter)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    // Link detection runs: the watchdog answers once it ends.
    adapter->Flags |= fMP_ADAPTER_LINK_DETECTION;
    LONG refsDuringWait = 0;
    host::Host::IoctlResult second;
    Host().Schedule(Host().Now() + 50'000, [&] {
        refsDuringWait = adapter->RefCount;
        // A second request on the handle meanwhile (another thread of the tool).
        second = Host().DeviceIoControl(h, kQueryOid, OidBuffer(OID_GEN_MAXIMUM_FRAME_SIZE, 12), 12);
    });
    Host().Schedule(Host().Now() + 300'000, [&] { adapter->Flags &= ~fMP_ADAPTER_LINK_DETECTION; });
    const LONG refsBefore = adapter->RefCount;
    auto r = Query(h, OID_GEN_LINK_SPEED, 12);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 12u);
    EXPECT_EQ(refsDuringWait, refsBefore + 1);
    EXPECT_EQ(adapter->RefCount, refsBefore);
    EXPECT_EQ(second.Status, STATUS_DEVICE_BUSY);
    EXPECT_EQ(adapter->PendedInternalRequest, nullptr);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, AParkedQueryNobodyAnswersIsReleasedAfterItsBound)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    // Link detection runs and the watchdog's timer is lost: nothing will answer.
    adapter->Flags |= fMP_ADAPTER_LINK_DETECTION;
    Run([&] {
        NdisAcquireSpinLock(&adapter->Lock);
        MpCancelTimerLocked(MpWatchdogTimerRefs(adapter));
        NdisReleaseSpinLock(&adapter->Lock);
    });
    const uint64_t start = Host().Now();
    auto r = Query(h, OID_GEN_MEDIA_CONNECT_STATUS, 12);
    EXPECT_EQ(r.Status, STATUS_UNSUCCESSFUL);
    EXPECT_GE(Host().Now() - start, 30'000'000u);
    // The request lived on the returned stack: nothing may point at it any more.
    EXPECT_EQ(adapter->PendedInternalRequest, nullptr);
    adapter->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
    Host().CloseDevice(h);
}

// The tool's set-power is no request of NDIS: it ends on the tool's own thread whatever comes
// meanwhile, here a reset NDIS issues from another processor inside the sleep's entry. NDIS
// gets the reset's answer (soft errors: the hardware was not reset), never a completion of the
// tool's request, and the tool brings the adapter back to D0 afterwards.
TEST_F(ControlDeviceTest, TheToolsSetPowerEndsOnItsOwnThreadWhenAResetComes)
{
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    LinkUp(device);
    const uint64_t h = Open();
    const size_t oidsBefore = Host().OidCompletions(device).size();
    bool arrived = false;
    NDIS_STATUS resetAnswer = 0;
    Host().Schedule(Host().Now() + 1, [&] {
        arrived = adapter->PowerTransitionStep == 2 ||
                  (adapter->PowerTransitionStep >= 201 && adapter->PowerTransitionStep <= 213);
        resetAnswer = Host().StartReset(device, PASSIVE_LEVEL, 1);
    });
    EXPECT_EQ(SetOid(h, OID_PNP_SET_POWER, 12, {NdisDeviceStateD3, 0, 0, 0}).Status, STATUS_SUCCESS);
    Host().RunToIdle();
    ASSERT_TRUE(arrived) << "the reset came outside the set-power";
    EXPECT_EQ(resetAnswer, NDIS_STATUS_PENDING);
    EXPECT_EQ(Host().OidCompletions(device).size(), oidsBefore);
    ASSERT_EQ(Host().ResetCompletions(device).size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(Host().ResetCompletions(device).back().Status),
              static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS));

    EXPECT_EQ(SetOid(h, OID_PNP_SET_POWER, 12, {NdisDeviceStateD0, 0, 0, 0}).Status, STATUS_SUCCESS);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD0));
    EXPECT_FALSE(adapter->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
    Host().CloseDevice(h);
}

// A tool's set-power (the hardware-test mode's) puts the device to sleep behind NDIS's back:
// NDIS neither pauses the adapter nor stops sending. Every send meanwhile comes back at once
// refused for low power, ahead of the test mode's own refusal of NDIS's sends, which is back once
// the tool returned the device to D0.
TEST_F(ControlDeviceTest, SendsWhileTheToolHasTheDeviceAsleepAreRefusedForLowPower)
{
    const int device = StartAdapter(46, true);
    LinkUp(device);
    const uint64_t h = Open();
    auto send = [&](KIRQL irql) {
        std::vector<uint8_t> frame(60, 0xA5);
        std::memcpy(frame.data(), "\x02\x00\x00\x00\x00\x99", 6);
        const size_t before = Host().SendCompletions().size();
        Host().Send(device, Host().BuildSendChain({host::SendSpec{{{frame}}}, host::SendSpec{{{frame}}}}), irql);
        std::vector<uint32_t> statuses;
        for (size_t i = before; i < Host().SendCompletions().size(); ++i) {
            statuses.push_back(uint32_t(Host().SendCompletions()[i].Status));
        }
        return statuses;
    };
    const uint32_t lowPower = uint32_t(NDIS_STATUS_LOW_POWER_STATE);
    const uint32_t notAccepted = uint32_t(NDIS_STATUS_NOT_ACCEPTED);
    ASSERT_EQ(SetOid(h, OID_PNP_SET_POWER, 12, {NdisDeviceStateD3, 0, 0, 0}).Status, STATUS_SUCCESS);
    EXPECT_EQ(send(PASSIVE_LEVEL), (std::vector<uint32_t>{lowPower, lowPower}));
    EXPECT_EQ(send(DISPATCH_LEVEL), (std::vector<uint32_t>{lowPower, lowPower}));
    ASSERT_EQ(SetOid(h, OID_PNP_SET_POWER, 12, {NdisDeviceStateD0, 0, 0, 0}).Status, STATUS_SUCCESS);
    Host().AdvanceTime(5'000'000);
    EXPECT_EQ(send(DISPATCH_LEVEL), (std::vector<uint32_t>{notAccepted, notAccepted}));
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, ClosingTheHandleClosesItsDiagnosticLock)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    uint64_t h = Open();
    Unlock(h);
    EXPECT_EQ(adapter->DiagEnabled, 1);
    adapter->PhyLockedByDiag = 1;
    EXPECT_EQ(Host().CloseDevice(h), STATUS_SUCCESS);
    EXPECT_EQ(adapter->DiagEnabled, 0);
    EXPECT_EQ(adapter->PhyLockedByDiag, 0);
}

// A tool that opened the device before the halt still sends I/O controls, its cleanup and its
// close after it, as the system lets it: the device no longer leads to the adapter the halt
// freed, and each request ends cleanly without touching it (the close's diagnostic-lock and
// loopback steps included).
TEST_F(ControlDeviceTest, AHandleOpenedBeforeTheHaltEndsCleanlyAfterIt)
{
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    Unlock(h);
    PDEVICE_OBJECT object = adapter->ControlDeviceObject;
    ASSERT_NE(object, nullptr);
    Halt(device);
    EXPECT_TRUE(Host().ControlDevices().empty());
    PMP_ADAPTER* bound = nullptr;
    Run([&] { bound = static_cast<PMP_ADAPTER*>(NdisGetDeviceReservedExtension(object)); });
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(*bound, nullptr) << "the device still leads to the freed adapter";
    EXPECT_EQ(Query(h, OID_GEN_MAXIMUM_FRAME_SIZE, 12).Status, STATUS_INTERNAL_ERROR);
    EXPECT_EQ(SetOid(h, OID_GEN_CURRENT_PACKET_FILTER, 12, {0x0B, 0, 0, 0}).Status, STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Host().DeviceIoControl(h, kIdentity, std::vector<uint8_t>(1024), 1024).Status, STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Host().CloseDevice(h), STATUS_SUCCESS);
}

// The device is surprise-removed while the tool's link-speed query is parked. NDIS halts the
// adapter on a thread of its own: the halt goes ahead once the tool's request has let go of
// the adapter, instead of the halt and the request each waiting for the other. Afterwards the
// tool's handle finds no adapter.
TEST_F(ControlDeviceTest, ARemovalWhileAQueryIsParkedHaltsOnceTheToolLetsGo)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    adapter->Flags |= fMP_ADAPTER_LINK_DETECTION;
    bool removed = false;
    Host().Schedule(Host().Now() + 50'000, [&] {
        Host().SurpriseRemove(device);
        removed = true;
    });
    Query(h, OID_GEN_LINK_SPEED, 12);
    EXPECT_TRUE(removed);
    EXPECT_EQ(Host().StateOf(device), host::AdapterState::Halted);
    EXPECT_TRUE(Host().ControlDevices().empty());
    EXPECT_EQ(Query(h, OID_GEN_LINK_SPEED, 12).Status, STATUS_INTERNAL_ERROR);
    EXPECT_EQ(Host().CloseDevice(h), STATUS_SUCCESS);
}

TEST_F(ControlDeviceTest, DeviceControlWithoutDriverRegistrationIsCompletedAsInternalError)
{
    StartAdapter();
    const uint64_t h = Open();
    const NDIS_HANDLE saved = NdisMiniportDriverHandle;
    NdisMiniportDriverHandle = nullptr;
    auto r = Query(h, OID_GEN_MAXIMUM_FRAME_SIZE, 12);
    NdisMiniportDriverHandle = saved;
    // The platform checks that the IRP was completed exactly once.
    EXPECT_EQ(r.Status, STATUS_INTERNAL_ERROR);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, RegistrationRetriesWhileNotSupportedAndBoundsTheInstanceId)
{
    int device = AddChip(46);
    Host().AdapterKey(device).SetString("NetCfgInstanceId", kGuid);
    Host().InjectFault({host::FaultPoint::RegisterDevice, 1, 0, int32_t(NDIS_STATUS_NOT_SUPPORTED)});
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Host().CallCount("NdisRegisterDeviceEx"), 20u);
    EXPECT_TRUE(Host().ControlDevices().empty());
    FreshHost();

    // An identifier that fills the 128-byte buffer is cut to 63 characters before formatting.
    device = AddChip(46);
    const std::string longId(100, 'A');
    Host().AdapterKey(device).SetString("NetCfgInstanceId", longId);
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    const std::string cut(63, 'A');
    EXPECT_EQ(Host().ControlDevices(),
              std::vector<std::string>{"\\Device\\QuenlarCard" + cut + " \\DosDevices\\QuenlarCard" + cut});
}

TEST_F(ControlDeviceTest, HardwareTestFramesGoOutAndComeBackCompared)
{
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    ASSERT_EQ(adapter->HwTestMode, 1u);
    LinkUp(device);
    const uint64_t h = Open();
    auto& partner = Host().Device(device).Partner();

    // Too short (59 bytes of input), then three frames; 2000 bytes of input keep 1514. (The
    // shortest, 52 bytes, would be padded on the wire.)
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT, 59).Status, STATUS_BUFFER_TOO_SMALL);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t n : {68u, 100u, 2000u}) {
        std::vector<uint8_t> frame(n - 8);
        for (size_t i = 0; i < frame.size(); i++) {
            frame[i] = static_cast<uint8_t>(i + n);
        }
        std::memset(frame.data(), 0xFF, 6);   // broadcast, so the loop back is accepted
        frames.push_back(std::vector<uint8_t>(frame.begin(), frame.begin() + long(std::min<size_t>(frame.size(), 1514))));
        EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT, ULONG(n), frame).Status, STATUS_SUCCESS);
    }
    EXPECT_EQ(adapter->HwTestTxCount, 3u);
    EXPECT_EQ(adapter->HwTestTxLengths[2], 1514u);
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_SET_MPLAN_RX_COPY, 12, {1}).Status, STATUS_SUCCESS);

    // Ordinary sends are refused while the facility is on; the queued frames go out in order.
    partner.ClearFrames();
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_FAST_SEND_PKT, 12).Status, STATUS_SUCCESS);
    Host().AdvanceTime(10'000);
    ASSERT_EQ(partner.Frames().size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(partner.Frames()[i].Data, frames[i]) << "frame " << i;
    }
    EXPECT_TRUE(Host().SendCompletions().empty()) << "test lists never go back to NDIS";

    // The partner sends frames 0, 1, 2, 0 and a wrong one: compared with 0, 1, 2, 0, 1.
    for (size_t i : {0u, 1u, 2u, 0u, 0u}) {
        partner.Send(sim::WireFrame{frames[i]});
    }
    auto r = Query(h, OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_CNT, 12);
    EXPECT_EQ(U32At(r.Output, 8), 5u);
    r = Query(h, OID_USERDEF_QNL_HWTEST_GET_FAST_RCV_ERR_CNT, 12);
    EXPECT_EQ(U32At(r.Output, 8), 1u);

    // The copies: frame 0 in buffer 0, frame 1 in buffer 1, zero behind each frame.
    r = Query(h, OID_USERDEF_QNL_HWTEST_GET_FAST_RECV_PKT, 20008 + 16);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_EQ(r.Information, 20008u + 16);
    EXPECT_TRUE(std::equal(frames[0].begin(), frames[0].end(), r.Output.begin() + 8));
    EXPECT_TRUE(std::equal(frames[1].begin(), frames[1].end(), r.Output.begin() + 8 + 2000));
    EXPECT_EQ(r.Output[8 + frames[0].size()], 0);
    for (size_t i = 20008; i < r.Output.size(); i++) {
        ASSERT_EQ(r.Output[i], 0) << "offset " << i;
    }
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_HWTEST_GET_FAST_RECV_PKT, 20007).Status, STATUS_BUFFER_TOO_SMALL);

    // Clearing: counters and queue; sending nothing is invalid data.
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_CLR_FAST_RCV_CNT, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(adapter->HwTestRxCount, 0u);
    EXPECT_EQ(adapter->HwTestRxErrCount, 0u);
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_CLR_FAST_SEND_BUF, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_FAST_SEND_PKT, 12).Status, STATUS_INVALID_PARAMETER);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, TheQueueHoldsFiveHundredFrames)
{
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT, 60).Status, STATUS_SUCCESS);
    }
    EXPECT_EQ(SetOid(h, OID_USERDEF_QNL_HWTEST_ADD_FAST_SEND_PKT, 60).Status, NTSTATUS(0xC000009A));
    EXPECT_EQ(adapter->HwTestTxCount, 500u);
    Host().CloseDevice(h);
}

// ---- the private diagnostic queries, as the tool sends them ----------------------------------

TEST_F(ControlDeviceTest, DiagnosticLockGatesTheRegisterRequests)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    // Locked: refused before the length test (4 bytes of room for an 8-byte record).
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_MAC_READ_REG, 12).Status, STATUS_UNSUCCESSFUL);
    auto r = Query(h, OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, 8 + 456);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 8u + 456);
    EXPECT_EQ(U32At(r.Output, 8 + 0), 2u);     // record version
    EXPECT_EQ(U32At(r.Output, 8 + 40), 46u);   // the chip type identified
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, 8 + 455).Status, STATUS_BUFFER_TOO_SMALL);

    r = Query(h, OID_USERDEF_QNL_DIAG_DEV_INFO, 8 + 40);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(r.Output, 8 + 0), 0u);
    EXPECT_EQ(U32At(r.Output, 8 + 4), 0u);
    EXPECT_EQ(U32At(r.Output, 8 + 8), adapter->IoBaseAddress);
    EXPECT_EQ(U32At(r.Output, 8 + 20), Host().Device(device).Config().VendorId);
    EXPECT_EQ(U32At(r.Output, 8 + 24), Host().Device(device).Config().DeviceId);

    Unlock(h);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_SEND_PKT_REDIRECT, 12).Status, STATUS_UNSUCCESSFUL);
    Host().CloseDevice(h);
}

// The record's reference counts as the tool reads them, the diagnostic lock open: with the link
// up and the adapter idle, the adapter's own reference (offset 20) is 1 and the watchdog's
// (offset 24: its creation reference, no routine running) 1, though the tool's request itself
// holds the adapter and the watchdog is armed. A read that entered before the halt and runs on
// while the halt waits for it (held before the request reaches the record) finds both let go:
// 0 and 0.
TEST_F(ControlDeviceTest, TheRecordsReferenceCountsAsTheToolReadsThem)
{
    const int device = StartAdapter();
    LinkUp(device);
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    Unlock(h);
    auto r = Query(h, OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, 8 + 456);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(r.Output, 8 + 20), 1u);
    EXPECT_EQ(U32At(r.Output, 8 + 24), 1u);

    ASSERT_EQ(Host().PauseAdapter(device), NDIS_STATUS_SUCCESS);
    static thread_local bool tool = false;
    HaltWatch watch(adapter);
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> halted{false};
    // The request's event is set up right before it reaches the query handler.
    Host().SetCallHook([&](std::string_view call) {
        if (!tool || call != "NdisInitializeEvent") return false;
        // The platform calls one hook at a time: the halt's calls are watched by the next.
        Host().SetCallHook([&](std::string_view next) {
            watch.Note(next);
            return false;
        });
        Host().Descheduled([&] {
            held = true;
            while (!released.load()) std::this_thread::yield();
        });
        return true;
    });
    IdleProcessorAndTimer machine(Host(), [] {}, 5000);
    std::thread toolThread([&] {
        Host().BindThread(2);
        tool = true;
        r = Query(h, OID_USERDEF_QNL_DUMP_DRV_INTERNAL_VAR, 8 + 456);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    EXPECT_TRUE(held.load()) << "the tool's read was not held";
    std::thread os([&] {
        Host().BindThread(1);
        HaltWatch::MarkThisThread();
        if (!held.load()) return;
        Host().HaltAdapter(device);
        halted = true;
    });
    EXPECT_TRUE(watch.WaitStuck([&] { return halted.load(); })) << watch.Last();
    EXPECT_FALSE(halted.load()) << "the halt did not wait for the tool's read";
    released = true;
    toolThread.join();
    os.join();
    machine.Stop();
    Host().SetCallHook(nullptr);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(r.Output, 8 + 20), 0u);
    EXPECT_EQ(U32At(r.Output, 8 + 24), 0u);
    EXPECT_EQ(Host().StateOf(device), host::AdapterState::Halted);
    Host().CloseDevice(h);
}

// MAC register record: u16 offset, u16 width, u32 value.
std::vector<uint8_t> MacRecord(uint16_t offset, uint16_t width, uint32_t value = 0)
{
    std::vector<uint8_t> r(8);
    std::memcpy(&r[0], &offset, 2);
    std::memcpy(&r[2], &width, 2);
    std::memcpy(&r[4], &value, 4);
    return r;
}

TEST_F(ControlDeviceTest, MacRegisterAccessStaysInsideTheWindow)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    Unlock(h);
    // The station address registers at 0 read back the current address.
    auto r = Query(h, OID_USERDEF_QNL_MAC_READ_REG, 16, MacRecord(0, 4));
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 16u);
    EXPECT_EQ(std::memcmp(&r.Output[12], adapter->CurrentAddress, 4), 0);

    struct Case {
        NDIS_OID oid;
        uint16_t offset;
        uint16_t width;
        NTSTATUS status;
    };
    for (const Case& c : std::vector<Case>{
             {OID_USERDEF_QNL_MAC_CHG_REG, 0x100, 1, STATUS_UNSUCCESSFUL},
             {OID_USERDEF_QNL_MAC_READ_REG, 0x100, 1, STATUS_UNSUCCESSFUL},
             {OID_USERDEF_QNL_MAC_READ_REG, 0xFE, 4, STATUS_UNSUCCESSFUL},   // would end past the window
             {OID_USERDEF_QNL_MAC_CHG_REG, 0xFD, 4, STATUS_UNSUCCESSFUL},
             {OID_USERDEF_QNL_MAC_READ_REG, 0xFC, 4, STATUS_SUCCESS},
             {OID_USERDEF_QNL_MAC_READ_REG, 0x41, 4, STATUS_UNSUCCESSFUL},   // not naturally aligned
             {OID_USERDEF_QNL_MAC_CHG_REG, 0x42, 4, STATUS_UNSUCCESSFUL},
             {OID_USERDEF_QNL_MAC_READ_REG, 0x43, 2, STATUS_UNSUCCESSFUL},
             {OID_USERDEF_QNL_MAC_READ_REG, 0x42, 2, STATUS_SUCCESS},
             {OID_USERDEF_QNL_MAC_READ_REG, 0x43, 1, STATUS_SUCCESS},
             {OID_USERDEF_QNL_MAC_CHG_REG, 0x10, 3, STATUS_SUCCESS},          // no such width: nothing
         }) {
        EXPECT_EQ(Query(h, c.oid, 16, MacRecord(c.offset, c.width, 0xA5A5A5A5)).Status, c.status)
            << std::hex << c.offset << " width " << c.width;
    }
    // A 4-byte TCR write notes the MAC loopback bit.
    const uint32_t tcr = Host().Device(device).MmioRead(0x40, 4);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_MAC_CHG_REG, 16, MacRecord(0x40, 4, tcr | 0x20000)).Status, STATUS_SUCCESS);
    EXPECT_EQ(adapter->DiagMacLoopback, 1);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_MAC_CHG_REG, 16, MacRecord(0x40, 4, tcr)).Status, STATUS_SUCCESS);
    EXPECT_EQ(adapter->DiagMacLoopback, 0);
    Host().CloseDevice(h);
}

// eFuse record: u16 byte address; the byte to burn (write) or the byte read (read) at offset 2.
std::vector<uint8_t> EfuseRecord(uint16_t address, uint8_t value = 0)
{
    std::vector<uint8_t> r(4, 0);
    std::memcpy(&r[0], &address, 2);
    r[2] = value;
    return r;
}

// The tool's eFuse addresses stay inside the chip's array: style 1 (ChipType 20) takes byte
// addresses up to 0x3FF; styles 2 and 3 (30, 46) read up to 0x7FF but write only the first 128
// words (up to 0xFF); a chip without eFuse access (33) has none. Past that the command field
// would wrap onto a low byte (0x0400 onto 0x000, 0x0810 onto 0x010), and burnt fuses cannot be
// mended: such a request is refused and nothing in the array changes.
TEST_F(ControlDeviceTest, EfuseAddressesOutsideTheArrayAreRefusedNotWrapped)
{
    const struct {
        int Chip;
        std::vector<uint16_t> Writable, Unwritable, Readable, Unreadable;
    } rows[] = {
        {20, {0x000, 0x3FF}, {0x400, 0x410, 0xFFFF}, {0x3FF}, {0x400, 0xFFFF}},
        {30, {0x010, 0x0FF}, {0x100, 0x810, 0xFFFF}, {0x7FF}, {0x800, 0x810}},
        {46, {0x011, 0x0FF}, {0x100, 0x810, 0xFFFF}, {0x7FF}, {0x800, 0x810}},
        {33, {}, {0x000, 0x010}, {}, {0x000}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "ChipType " << row.Chip);
        FreshHost();
        const int device = StartAdapter(row.Chip);
        auto efuse = Host().SpaceModelsOf(device)->Efuse;
        ASSERT_NE(efuse, nullptr);
        const uint64_t h = Open();
        Unlock(h);
        ASSERT_EQ(Query(h, OID_USERDEF_QNL_ENABLE_EFUSE_WRITE, 12).Status, STATUS_SUCCESS);
        auto snapshot = [&] {
            std::vector<uint8_t> bytes(0x800);
            for (uint32_t i = 0; i < bytes.size(); i++) bytes[i] = efuse->Byte(i);
            return bytes;
        };
        for (uint16_t address : row.Unwritable) {
            const auto before = snapshot();
            EXPECT_EQ(Query(h, OID_USERDEF_QNL_EFUSE_WRITE_REG, 12, EfuseRecord(address, 0x00)).Status,
                      STATUS_INVALID_PARAMETER) << std::hex << address;
            EXPECT_TRUE(snapshot() == before) << "a fuse burnt for 0x" << std::hex << address;
        }
        for (uint16_t address : row.Writable) {
            auto expected = snapshot();
            expected[address] &= 0x5A;
            EXPECT_EQ(Query(h, OID_USERDEF_QNL_EFUSE_WRITE_REG, 12, EfuseRecord(address, 0x5A)).Status, STATUS_SUCCESS);
            EXPECT_TRUE(snapshot() == expected) << "only byte 0x" << std::hex << address << " burnt";
        }
        for (uint16_t address : row.Unreadable) {
            EXPECT_EQ(Query(h, OID_USERDEF_QNL_EFUSE_READ_REG, 12, EfuseRecord(address)).Status,
                      STATUS_INVALID_PARAMETER) << std::hex << address;
        }
        for (uint16_t address : row.Readable) {
            efuse->SetByte(address, 0x3C);
            const auto r = Query(h, OID_USERDEF_QNL_EFUSE_READ_REG, 12, EfuseRecord(address));
            ASSERT_EQ(r.Status, STATUS_SUCCESS);
            EXPECT_EQ(r.Output[8 + 2], 0x3C) << std::hex << address;
        }
        Host().CloseDevice(h);
    }
}

TEST_F(ControlDeviceTest, PhyDumpCoversWholePagesAndLeavesPageZero)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    const uint64_t h = Open();
    Unlock(h);
    auto r = Query(h, OID_USERDEF_QNL_PHY_DUMP_REG, 8 + 200);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 8u + 200);
    EXPECT_EQ(adapter->PhyPage, 0);
    // Register 2 of page 0 is the PHY identifier's high word, never 0 on a live PHY.
    uint16_t id = 0;
    std::memcpy(&id, &r.Output[8 + 4], 2);
    EXPECT_NE(id, 0);
    // A register number beyond the 32 of a page is refused.
    std::vector<uint8_t> record = {0, 0, 32, 0, 0, 0};
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_PHY_READ_REG, 14, record).Status, STATUS_INVALID_PARAMETER);
    Host().CloseDevice(h);
}

TEST_F(ControlDeviceTest, LoopbackTestRestoresTheTransmitConfiguration)
{
    const int device = StartAdapter();
    const uint64_t h = Open();
    Unlock(h);
    auto& dev = Host().Device(device);
    const uint32_t tcr = dev.MmioRead(0x40, 4);
    // An end without a start leaves TCR as it is.
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_END, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(dev.MmioRead(0x40, 4), tcr);
    // Started twice, ended once: the value before the first start comes back.
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(dev.MmioRead(0x40, 4), tcr | 0x20000);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_END, 12).Status, STATUS_SUCCESS);
    EXPECT_EQ(dev.MmioRead(0x40, 4), tcr);
    // A test the tool leaves running ends with its handle.
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
    Host().CloseDevice(h);
    EXPECT_EQ(dev.MmioRead(0x40, 4), tcr);
}

// A tool that leaves its loopback test running while the adapter goes to sleep: its requests
// that need the chip are refused as the device not being ready (the function answers
// configuration space only), and its handle's close ends the test without touching the chip.
// The transmit configuration comes back whole when transmission starts after D0.
TEST_F(ControlDeviceTest, ALoopbackTestLeftRunningEndsQuietlyWhileTheAdapterSleeps)
{
    const int device = StartAdapter();
    LinkUp(device);
    const uint64_t h = Open();
    Unlock(h);
    auto& dev = Host().Device(device);
    const uint32_t tcr = dev.MmioRead(0x40, 4);
    ASSERT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_START, 12).Status, STATUS_SUCCESS);
    ASSERT_EQ(dev.MmioRead(0x40, 4), tcr | 0x20000);
    ASSERT_EQ(SetPower(device, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_LOOPBACK_TEST_END, 12).Status, STATUS_DEVICE_NOT_READY);
    Host().CloseDevice(h);
    ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    LinkUp(device);
    EXPECT_EQ(dev.MmioRead(0x40, 4) & 0x20000, 0u) << "no MAC loopback after D0";
}

// Runs an action once, inside the first register read after it is armed: another processor
// acting while a request of the tool is inside the driver, between two of its register reads.
// Counts every register access meanwhile.
class OnFirstRead : public sim::RegisterHook {
public:
    std::function<void()> Action;
    size_t Accesses = 0;
    void OnRead(sim::Device&, uint32_t, unsigned, uint32_t&) override
    {
        ++Accesses;
        if (Action) {
            auto action = std::move(Action);
            Action = nullptr;
            action();
        }
    }
    void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t, uint32_t) override { ++Accesses; }
};

// NDIS's set-power to D3 arrives on another processor while a request of the tool is reading
// the controller (the MAC dump, the configuration dump's extension through the chip's window):
// the set-power waits for it (pending, in its work item, the system's worker threads being
// busy until the tool is done) before the controller goes to sleep, so no read reaches the
// sleeping function, and the tool gets its whole answer. A second request of the tool while
// the set-power still waits to run is refused and reaches nothing; a request after the sleep is
// refused too. A statistics query before, which reads the controller's counters, counts itself
// out again: the set-power after it does not wait.
TEST_F(ControlDeviceTest, ASetPowerWaitsForAToolRequestInsideTheDriver)
{
    const struct {
        const char* Name;
        NDIS_OID Oid;
        ULONG Answer;
        std::vector<uint8_t> Record;
    } rows[] = {{"MAC dump", OID_USERDEF_QNL_MAC_DUMP_REG, 256, {4, 0, 0, 0}},
                {"configuration dump", OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, 512, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TearDown();
        SetUp();
        const int device = StartAdapter();
        LinkUp(device);
        const uint64_t h = Open();
        Unlock(h);
        const bool paused = PauseForSleep(device);
        ASSERT_EQ(Host().Query(device, OID_GEN_STATISTICS, sizeof(NDIS_STATISTICS_INFO)).Status, NDIS_STATUS_SUCCESS);
        {
            ULONG sleep = NdisDeviceStateD3;
            NDIS_OID_REQUEST request;
            host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &sleep, sizeof(sleep));
            const uint64_t start = Host().Now();
            EXPECT_EQ(Host().StartOid(device, &request), NDIS_STATUS_SUCCESS) << "the statistics query is still inside";
            EXPECT_LT(Host().Now() - start, 1000000u);
            ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            LinkUp(device);
        }
        auto hook = std::make_shared<OnFirstRead>();
        Host().Device(device).AddRegisterHook(0, 0xFF, hook);
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        NDIS_STATUS answer = 0;
        hook->Action = [&] {
            Host().HoldWorkItems(true);
            answer = Host().StartOid(device, &request, PASSIVE_LEVEL, false, 1);
        };
        const auto r = Query(h, row.Oid, 8 + row.Answer, row.Record);
        EXPECT_FALSE(hook->Action) << "the request read no register";
        EXPECT_EQ(r.Status, STATUS_SUCCESS);
        EXPECT_EQ(r.Information, 8u + row.Answer);
        EXPECT_EQ(answer, NDIS_STATUS_PENDING) << "the controller slept under the tool's request";
        const size_t accesses = hook->Accesses;
        EXPECT_EQ(Query(h, OID_USERDEF_QNL_MAC_DUMP_REG, 8 + 256, {4, 0, 0, 0}).Status, STATUS_DEVICE_NOT_READY);
        EXPECT_EQ(hook->Accesses, accesses) << "the second request reached the controller";
        Host().HoldWorkItems(false);
        Host().RunToIdle();
        ASSERT_FALSE(Host().OidCompletions(device).empty());
        EXPECT_EQ(Host().OidCompletions(device).back().Request, &request);
        EXPECT_EQ(Host().OidCompletions(device).back().Status, NDIS_STATUS_SUCCESS);
        if (row.Oid == OID_USERDEF_QNL_MAC_DUMP_REG) {
            EXPECT_EQ(Query(h, row.Oid, 8 + row.Answer, row.Record).Status, STATUS_DEVICE_NOT_READY);
        } else {
            EXPECT_EQ(Query(h, row.Oid, 8 + row.Answer).Information, 8u + 256) << "the header alone asleep";
        }
        Host().Device(device).RemoveRegisterHook(hook.get());
        Host().CloseDevice(h);
        ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        RestartAfterWake(device, paused);
    }
}

// Tool requests that end without the work they came for still count themselves out: the tool's
// own sleep and wake, its wake refused while NDIS holds the adapter asleep, and a
// receive-scaling set refused in D0 (a table of 129 entries, more than the 128 the chip has).
// NDIS's set-power after each finds the controller quiet and is answered at once, instead of
// waiting out its whole bound for a request that left long ago.
TEST_F(ControlDeviceTest, AToolRequestThatEndsEarlyLeavesNoSetPowerWaiting)
{
    std::vector<uint8_t> tooLong = RssParameters(4);
    {
        NDIS_RECEIVE_SCALE_PARAMETERS p;
        std::memcpy(&p, tooLong.data(), sizeof(p));
        p.IndirectionTableSize = 129 * sizeof(PROCESSOR_NUMBER);   // still inside the buffer
        std::memcpy(tooLong.data(), &p, sizeof(p));
    }
    enum class Before { ToolSleepAndWake, ToolWakeRefused, ScalingRefused };
    const struct {
        const char* Name;
        Before What;
    } rows[] = {{"the tool's sleep and wake", Before::ToolSleepAndWake},
                {"the tool's wake refused", Before::ToolWakeRefused},
                {"a scaling set refused", Before::ScalingRefused}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        const int device = StartAdapter(40, true, 4);
        LinkUp(device);
        const uint64_t h = Open();
        const bool paused = PauseForSleep(device);
        ULONG next = NdisDeviceStateD3;
        switch (row.What) {
        case Before::ToolSleepAndWake:
            ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);
            ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_SUCCESS);
            break;
        case Before::ToolWakeRefused:
            ASSERT_EQ(SetPower(device, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_DEVICE_NOT_READY);
            next = NdisDeviceStateD0;
            break;
        case Before::ScalingRefused:
            ASSERT_EQ(SetOid(h, OID_GEN_RECEIVE_SCALE_PARAMETERS, 8 + ULONG(tooLong.size()), tooLong).Status,
                      STATUS_INSUFFICIENT_RESOURCES);
            break;
        }
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &next, sizeof(next));
        const uint64_t start = Host().Now();
        EXPECT_EQ(Host().StartOid(device, &request), NDIS_STATUS_SUCCESS) << "a tool request is still counted in";
        Host().RunToIdle();
        EXPECT_LT(Host().Now() - start, 1000000u);
        if (next == NdisDeviceStateD3) {
            ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        }
        RestartAfterWake(device, paused);
        Host().CloseDevice(h);
    }
}

// A tool's request that entered before the halt ends beside it, on another processor, while
// the halt waits for it (the adapter paused, as NDIS halts it): the receive-scaling set of the
// hardware-test mode, held where its rebuild arms the watchdog again, and the tool's return to
// D0, held at its start, before it enables and arms both timers. Neither leaves a timer armed
// behind the halt's last stop of them (the platform fails a halt that frees a queued timer), and
// the halt ends once the request is out.
TEST_F(ControlDeviceTest, AToolRequestEndingBesideTheHaltLeavesNoTimerArmed)
{
    enum class Tool { Scaling, ReturnToD0 };
    const struct {
        const char* Name;
        Tool What;
    } rows[] = {{"receive-scaling set", Tool::Scaling}, {"the tool's return to D0", Tool::ReturnToD0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        const int device = StartAdapter(40, true, 4);
        LinkUp(device);
        PMP_ADAPTER adapter = AdapterOf(device);
        const uint64_t h = Open();
        ASSERT_EQ(Host().PauseAdapter(device), NDIS_STATUS_SUCCESS);
        if (row.What == Tool::ReturnToD0) {
            ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);
        }
        static thread_local bool tool = false;
        HaltWatch watch(adapter);
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        std::atomic<bool> halted{false};
        auto hold = [&] {
            Host().Descheduled([&] {
                held = true;
                while (!released.load()) std::this_thread::yield();
            });
        };
        // The platform calls one hook at a time: the halt's calls are watched by this one.
        auto watchHalt = [&](std::string_view call) {
            watch.Note(call);
            return false;
        };
        if (row.What == Tool::Scaling) {
            Host().SetCallHook([&](std::string_view call) {
                if (!tool || call != "NdisSetTimerObject") return false;
                Host().SetCallHook(watchHalt);
                hold();
                return true;
            });
        } else {
            Host().SetCallHook(watchHalt);
            OnceAtPowerStep(101, [&] {
                if (tool) hold();
            });
        }
        IdleProcessorAndTimer machine(Host(), [] {}, 5000);
        NTSTATUS answer = 0;
        std::thread toolThread([&] {
            Host().BindThread(2);
            tool = true;
            if (row.What == Tool::Scaling) {
                const std::vector<uint8_t> rss = RssParameters(4);
                answer = SetOid(h, OID_GEN_RECEIVE_SCALE_PARAMETERS, 8 + ULONG(rss.size()), rss).Status;
            } else {
                answer = ToolSetPower(h, NdisDeviceStateD0);
            }
        });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!held.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        EXPECT_TRUE(held.load()) << "the tool's request was not held";
        std::thread os([&] {
            Host().BindThread(1);
            HaltWatch::MarkThisThread();
            if (!held.load()) return;
            Host().HaltAdapter(device);
            halted = true;
        });
        EXPECT_TRUE(watch.WaitStuck([&] { return halted.load(); })) << watch.Last();
        EXPECT_FALSE(halted.load()) << "the halt did not wait for the tool's request";
        released = true;
        toolThread.join();
        os.join();
        machine.Stop();
        Host().SetCallHook(nullptr);
        Host().SetTraceHook(nullptr);
        EXPECT_EQ(answer, STATUS_SUCCESS);
        EXPECT_EQ(Host().StateOf(device), host::AdapterState::Halted);
        Host().CloseDevice(h);
    }
}

TEST_F(ControlDeviceTest, PciConfigSpaceStoresOnlyWholeDwords)
{
    const int device = StartAdapter();
    PMP_ADAPTER adapter = AdapterOf(device);
    ASSERT_TRUE(adapter->IsPciExpress);
    const uint64_t h = Open();
    std::vector<uint8_t> data(258, 0x77);
    auto r = Query(h, OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, 8 + 258, data);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_EQ(r.Information, 8u + 258);
    uint16_t vendor = 0;
    std::memcpy(&vendor, &r.Output[8], 2);
    EXPECT_EQ(vendor, Host().Device(device).Config().VendorId);
    EXPECT_EQ(r.Output[8 + 256], 0x77);
    EXPECT_EQ(r.Output[8 + 257], 0x77);
    Host().CloseDevice(h);
}

// The configuration write record (u16 offset, u16 width, u32 value) comes from user mode: it
// must end inside the function's own space, 4096 bytes on PCI Express, 256 on conventional PCI.
TEST_F(ControlDeviceTest, PciConfigWriteStaysInsideTheFunctionsSpace)
{
    struct Case {
        int chip;
        uint16_t offset;
        uint16_t width;
        NTSTATUS status;
    };
    const Case cases[] = {
        {46, 0x3C, 1, STATUS_SUCCESS},             // interrupt line
        {46, 0xFFC, 4, STATUS_SUCCESS},            // last dword of the extended space
        {46, 0xFFF, 1, STATUS_SUCCESS},
        {46, 0xFFE, 4, STATUS_INVALID_PARAMETER},  // would end past it
        {46, 0x1000, 1, STATUS_INVALID_PARAMETER},
        {46, 0xEBF4, 4, STATUS_INVALID_PARAMETER},
        {46, 0xFFFF, 2, STATUS_INVALID_PARAMETER},
        {46, 0xEBF4, 3, STATUS_SUCCESS},           // no such width: nothing is written
        // The power-management control and status register (0x44 on the PCI Express chips,
        // 0xE0 on the PCI ones): any record that reaches one of its two bytes is refused.
        {46, 0x44, 1, STATUS_INVALID_PARAMETER},
        {46, 0x45, 1, STATUS_INVALID_PARAMETER},
        {46, 0x42, 4, STATUS_INVALID_PARAMETER},   // the fuzzer's record
        {46, 0x43, 2, STATUS_INVALID_PARAMETER},
        {46, 0x40, 4, STATUS_SUCCESS},             // the capability's header and PMC
        {46, 0x46, 2, STATUS_SUCCESS},
        {4, 0x3C, 1, STATUS_SUCCESS},
        {4, 0xFC, 4, STATUS_SUCCESS},
        {4, 0xFE, 4, STATUS_INVALID_PARAMETER},
        {4, 0x100, 1, STATUS_INVALID_PARAMETER},
        {4, 0x164, 4, STATUS_INVALID_PARAMETER},   // extended space a PCI function does not have
        {4, 0xE0, 2, STATUS_INVALID_PARAMETER},
        {4, 0xE1, 1, STATUS_INVALID_PARAMETER},
        {4, 0xDE, 4, STATUS_INVALID_PARAMETER},
        {4, 0xDC, 4, STATUS_SUCCESS},
        {4, 0xE2, 2, STATUS_SUCCESS},
    };
    int chip = -1;
    int device = -1;
    uint64_t h = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chip << " offset 0x" << std::hex << c.offset << " width "
                                        << std::dec << c.width);
        if (c.chip != chip) {
            if (chip >= 0) {
                Host().CloseDevice(h);
                Halt(device);
            }
            chip = c.chip;
            device = StartAdapter(chip);
            h = Open();
            Unlock(h);
        }
        std::vector<uint32_t> space;
        for (uint32_t at = 0; at < (c.chip == 4 ? 0x100u : 0x1000u); at += 4) {
            space.push_back(Host().Device(device).PeekCfg(at, 4));
        }
        auto r = Query(h, OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, 16, MacRecord(c.offset, c.width, 0x5A));
        EXPECT_EQ(r.Status, c.status);
        if (r.Status != STATUS_SUCCESS) {
            for (uint32_t at = 0; at < space.size() * 4; at += 4) {
                ASSERT_EQ(Host().Device(device).PeekCfg(at, 4), space[at / 4]) << "written at 0x" << std::hex << at;
            }
        }
    }
    // A write inside the space reaches the function.
    EXPECT_EQ(Host().Device(device).PeekCfg(0x3C, 1), 0x5Au);
    Host().CloseDevice(h);
}

// The ASF set-up record (u32 enable, u32 peer address) on a chip with the out-of-band engine.
// With serialised register access its engine reads and writes take the access lock, which
// also keeps them off a function that went to D3 while the request waited for it.
TEST_F(ControlDeviceTest, AsfSetUpRequestSerialisesItsEngineAccesses)
{
    const int device = StartAdapter(47);
    PMP_ADAPTER adapter = AdapterOf(device);
    ASSERT_TRUE(adapter->AsfRegsPresent);
    auto& oob = *Host().SpaceModelsOf(device)->DashOcp;
    const uint64_t h = Open();
    Unlock(h);
    std::vector<uint8_t> record = {1, 0, 0, 0, 10, 0, 0, 99};

    oob.Set(0x0C, 0x00001416);
    adapter->HwAccessSerialize = 1;
    adapter->DevicePowerState = 3;
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_SETUP_ASF, 16, record).Status, STATUS_SUCCESS);
    EXPECT_EQ(oob.Get(0x0C), 0x00001416u) << "the engine was written in D3";

    adapter->DevicePowerState = 0;
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_SETUP_ASF, 16, record).Status, STATUS_SUCCESS);
    EXPECT_EQ(oob.Get(0x0C), 0x00000012u);   // bits 2, 10 and 12 cleared
    EXPECT_EQ(adapter->OobChannelReady, 1);
    EXPECT_EQ(adapter->HostIpv4Address, 0x6300000Au);
    Host().CloseDevice(h);
}

// Random buffers of every length through every code, with the diagnostic lock open and the
// test facility on: the verifier (IRQL, locks, IRP completion, pool) and the sanitizers must
// see nothing, and no byte the tool did not send or the driver did not answer comes back.
TEST_F(ControlDeviceTest, RandomBuffersFindNothing)
{
    const int device = StartAdapter(46, true);
    (void)device;
    const uint64_t h = Open();
    Unlock(h);
    std::mt19937 rng(0x51C0DE);
    const std::vector<NDIS_OID> oids = {
        OID_GEN_MAXIMUM_FRAME_SIZE, OID_GEN_SUPPORTED_LIST, OID_GEN_CURRENT_PACKET_FILTER, OID_802_3_MULTICAST_LIST,
        OID_GEN_LINK_SPEED, OID_GEN_STATISTICS, OID_USERDEF_QNL_ENABLE_DIAG, 0xFF439001, 0xFF439002, 0xFF439003,
        0xFF439004, 0xFF439005, 0xFF520001, 0xFF520002, 0xFF520004, 0xFF520005, 0xFF520009, 0xFF52000A,
        0xFF520019, 0xFF520017, 0xFF52003F, 0xFF52001A, 0xFF520045, 0xFF520020, 0xFF52003C, 0xFF52003D,
        0xFF52003E, 0xFF520050, 0xFF520051, 0xFF520024, 0xFF520012, 0xFF517000, 0xFF517001, 0xFF517002, 0xFF517003, 0xFF517004, 0xFF517005,
        0xFF517006, 0xFF517008, 0, 0xFFFFFFFF};
    const ULONG codes[] = {kQueryOid, kSetOid, kIdentity, 0x0012C824, kQueryOid | 3};
    for (int i = 0; i < 3000; i++) {
        ULONG code = codes[rng() % 4];
        size_t in = rng() % 3 == 0 ? rng() % 16 : rng() % 1100;
        ULONG out = rng() % 3 == 0 ? rng() % 16 : rng() % 1100;
        if (rng() % 50 == 0) {
            out = 20008 + rng() % 64;
        }
        std::vector<uint8_t> input(in);
        for (auto& b : input) {
            b = static_cast<uint8_t>(rng());
        }
        if (in >= 4 && rng() % 4 != 0) {
            NDIS_OID oid = oids[rng() % oids.size()];
            std::memcpy(input.data(), &oid, 4);
        }
        // Never send the frames; the test queue may fill and empty at random.
        if (in >= 4 && U32At(input, 0) == OID_USERDEF_QNL_HWTEST_FAST_SEND_PKT) {
            continue;
        }
        auto r = Host().DeviceIoControl(h, code, input, out);
        ASSERT_LE(r.Information, out);
        if (!NT_SUCCESS(r.Status)) {
            ASSERT_EQ(r.Information, 0u);
        }
        for (size_t at = std::min<size_t>(in, r.Output.size()); at < r.Output.size(); at++) {
            ASSERT_NE(r.Output[at], 0xDD) << "system-buffer byte " << at << " of code " << code;
        }
        Host().AdvanceTime(1000);
    }
    Host().CloseDevice(h);
}


// ---- the control device against a power change -----------------------------------------------

// Runs an action once, at the first register access of its range (read or write) after it is
// armed.
class OnFirstAccess : public sim::RegisterHook {
public:
    std::function<void()> Action;
    void OnRead(sim::Device&, uint32_t, unsigned, uint32_t&) override { Fire(); }
    void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t, uint32_t) override { Fire(); }

private:
    void Fire()
    {
        if (Action) {
            auto action = std::move(Action);
            Action = nullptr;
            action();
        }
    }
};

// Counts the register accesses of its range while armed.
class CountAccesses : public sim::RegisterHook {
public:
    bool Armed = false;
    size_t Count = 0;
    void OnRead(sim::Device&, uint32_t, unsigned, uint32_t&) override { Count += Armed; }
    void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t, uint32_t) override { Count += Armed; }
};

// A dump that runs to the caller's length stops at the end of its space: past it the addresses
// wrap onto the start again (the configuration window's offset ORed with 0xF000 lands on the
// header), and a buffer of megabytes ran for seconds. The answer is the space, and a buffer of
// twice the space costs the controller no more accesses than one of the space's length.
TEST_F(ControlDeviceTest, ADumpThatRunsToTheCallersLengthReadsAtMostItsSpace)
{
    const struct {
        const char* Name;
        int Chip;
        NDIS_OID Oid;
        ULONG Length;   // the OID's buffer
        ULONG Space;    // what the dump answers
    } rows[] = {
        {"configuration, PCI Express", 46, OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, 4 << 20, 4096},
        {"configuration, PCI", 4, OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, 1024, 256},
        {"PHY pages 0 to 0xFFF", 46, OID_USERDEF_QNL_PHY_DUMP_REG, 2 * 4096 * 64, 4096 * 64},
        {"EXT_MAC, 16-bit addresses", 46, OID_USERDEF_QNL_EXT_MAC_DUMP_REG, 2 * 0x10000, 0x10000},
        {"DASH_OCP door, 12-bit addresses", 52, OID_USERDEF_QNL_DASH_OCP_DUMP_REG, 2 * 0x1000, 0x1000},
        {"DASH_OCP through EXT_MAC, 16-bit", 55, OID_USERDEF_QNL_DASH_OCP_DUMP_REG, 2 * 0x10000, 0x10000},
        {"PHY micro-code RAM, 16384 words", 46, OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, 2 * 0x8000, 0x8000},
        {"PHY PCS RAM, 65536 words", 46, OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, 2 * 0x20000, 0x20000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The bounds are the same on every processor; the 32-bit suites, run under emulation,
        // keep the configuration rows only (the large spaces cost them seconds each).
        if (Build().X86 && row.Oid != OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL) {
            continue;
        }
        FreshHost();
        const int device = StartAdapter(row.Chip);
        const uint64_t h = Open();
        Unlock(h);
        auto counter = std::make_shared<CountAccesses>();
        Host().Device(device).AddRegisterHook(0, 0xFF, counter);
        counter->Armed = true;
        const auto exact = Query(h, row.Oid, 8 + row.Space);
        const size_t accessesForTheSpace = counter->Count;
        counter->Count = 0;
        const auto r = Query(h, row.Oid, 8 + row.Length);
        counter->Armed = false;
        EXPECT_EQ(exact.Information, 8u + row.Space);
        ASSERT_EQ(r.Status, STATUS_SUCCESS);
        EXPECT_EQ(r.Information, 8u + row.Space);
        // The timers' own accesses meanwhile differ by a few dozen; a dump past its space would
        // add as many again as the space costs.
        EXPECT_LT(counter->Count, accessesForTheSpace + accessesForTheSpace / 8 + 100);
        Host().Device(device).RemoveRegisterHook(counter.get());
        Host().CloseDevice(h);
    }
}

// A dump of a whole space can take seconds: every PHY page through the MDIO door (about
// 0.75 ms a page), the DASH_OCP space of ChipType 51 (each access costs the firmware's 2 ms
// kick), the PCS RAM's 65536 words. That is longer than a set-power waits for a tool's request
// inside the driver. NDIS's set-power arriving on another processor after the first read makes
// the dump end at the next boundary of its pieces: it answers what it read, the set-power goes
// ahead well inside its wait, and the function sleeps with nothing of the tool's reaching it.
TEST_F(ControlDeviceTest, ALongDumpEndsBetweenPiecesOnceASetPowerWaits)
{
    const struct {
        const char* Name;
        int Chip;
        NDIS_OID Oid;
        ULONG Length;
        ULONG FirstPiece;   // what is answered: the piece under way when the set-power came
    } rows[] = {
        {"PHY pages, MDIO door", 12, OID_USERDEF_QNL_PHY_DUMP_REG, 4096 * 64, 64},
        {"DASH_OCP, ChipType 51", 51, OID_USERDEF_QNL_DASH_OCP_DUMP_REG, 0x1000, 256},
        {"PHY PCS RAM", 46, OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, 0x20000, 4096},
        {"PHY micro-code RAM", 46, OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, 0x8000, 4096},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        const int device = StartAdapter(row.Chip);
        LinkUp(device);
        const uint64_t h = Open();
        Unlock(h);
        const bool paused = PauseForSleep(device);
        auto hook = std::make_shared<OnFirstAccess>();
        Host().Device(device).AddRegisterHook(0, 0xFF, hook);
        PowerRequest power;
        uint64_t handedAt = 0;
        hook->Action = [&] {
            handedAt = Host().Now();
            HandOver(device, power, NdisDeviceStateD3);
        };
        const auto r = Query(h, row.Oid, 8 + row.Length);
        const uint64_t dumpEnded = Host().Now();
        Host().Device(device).RemoveRegisterHook(hook.get());
        ASSERT_TRUE(power.Sent);
        EXPECT_EQ(power.Answer, NDIS_STATUS_PENDING) << "the set-power did not wait for the dump";
        ASSERT_EQ(r.Status, STATUS_SUCCESS);
        EXPECT_EQ(r.Information, 8u + row.FirstPiece);
        EXPECT_LT(dumpEnded - handedAt, 200'000u);
        Host().RunToIdle();
        ExpectCompleted(device, power);
        EXPECT_EQ(AdapterOf(device)->CurrentPowerState, ULONG(NdisDeviceStateD3));
        EXPECT_EQ(Query(h, row.Oid, 8 + row.FirstPiece).Status, STATUS_DEVICE_NOT_READY);
        Host().CloseDevice(h);
        ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        RestartAfterWake(device, paused);
    }
}

// A dump in pieces lets its lock go between two: held across the whole, the dump keeps its
// processor at dispatch level and every other user of the lock waiting as long as the space
// takes (through the MDIO door the PHY's micro-code RAM about 0.7 s, its PCS RAM about 3 s;
// ChipType 51's DASH_OCP space about 2 s). Over three pieces of each, the lock is never held
// much longer than one piece takes: about 90 ms of PHY accesses, about 130 ms of DASH_OCP ones.
TEST_F(ControlDeviceTest, ADumpInPiecesLetsItsLockGoBetweenTwo)
{
    const struct {
        const char* Name;
        int Chip;
        NDIS_OID Oid;
        ULONG Length;
        NDIS_SPIN_LOCK MP_ADAPTER::*Lock;
        uint64_t PieceUs;   // at most, with margin
    } rows[] = {
        {"PHY micro-code RAM, MDIO door", 41, OID_USERDEF_QNL_PHY_DUMP_UC_RAM_CODE, 3 * 4096,
         &MP_ADAPTER::PhyAccessLock, 120'000},
        {"PHY PCS RAM, MDIO door", 41, OID_USERDEF_QNL_PHY_DUMP_PCS_RAM_CODE, 3 * 4096, &MP_ADAPTER::PhyAccessLock,
         120'000},
        {"DASH_OCP, ChipType 51", 51, OID_USERDEF_QNL_DASH_OCP_DUMP_REG, 3 * 256, &MP_ADAPTER::DashLock, 180'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The same on every processor; the 32-bit suites, run under emulation, keep the
        // DASH_OCP row only (the PHY rows read thousands of words through the MDIO door).
        if (Build().X86 && row.Oid != OID_USERDEF_QNL_DASH_OCP_DUMP_REG) {
            continue;
        }
        FreshHost();
        const int device = StartAdapter(row.Chip);
        const uint64_t h = Open();
        Unlock(h);
        const void* lock = &(AdapterOf(device)->*row.Lock);
        // The lock's longest hold, sampled at every platform call the driver makes: a release is
        // one, and the hold runs up to it.
        uint64_t heldSince = 0, longest = 0;
        bool held = false;
        Host().SetCallHook([&](std::string_view) {
            const bool now = Host().SpinLockHeld(lock);
            if (now && !held) heldSince = Host().Now();
            if (now) longest = std::max(longest, Host().Now() - heldSince);
            held = now;
            return false;
        });
        const uint64_t start = Host().Now();
        const auto r = Query(h, row.Oid, 8 + row.Length);
        const uint64_t took = Host().Now() - start;
        Host().SetCallHook(nullptr);
        Host().CloseDevice(h);
        EXPECT_EQ(r.Status, STATUS_SUCCESS);
        EXPECT_EQ(r.Information, 8u + row.Length);
        EXPECT_GT(took, 2 * row.PieceUs) << "the dump is too short to show the pieces";
        EXPECT_GT(longest, 0u);
        EXPECT_LT(longest, row.PieceUs);
    }
}

// The power state NDIS sets is NDIS's and the bus driver's: the tool's set-power (hardware-test
// mode) is refused while NDIS has the adapter in D1-D3, whoever put it to sleep first, and
// changes nothing. A tool's D3 while NDIS holds D0 stays, and the tool brings its own sleep
// back to D0.
TEST_F(ControlDeviceTest, AToolsSetPowerLeavesTheStateNdisSetAlone)
{
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    LinkUp(device);
    const uint64_t h = Open();
    bool paused = false;
    auto ndisSleeps = [&] {
        paused = PauseForSleep(device);
        ASSERT_EQ(SetPower(device, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    };
    auto ndisWakes = [&] {
        ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        RestartAfterWake(device, paused);
    };

    // NDIS's sleep: the tool's D0 and D3 are refused; the function stays in D3.
    ndisSleeps();
    EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));
    EXPECT_NE(Host().Device(device).PowerState(), 0) << "the function was woken";
    ndisWakes();

    // The tool's own sleep while NDIS holds D0, then NDIS's sleep over it: the tool's D0 is
    // refused from then on.
    ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));
    ndisSleeps();
    EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));
    ndisWakes();
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD0));

    // The tool's own sleep, ended by the tool.
    ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);
    ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_SUCCESS);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD0));
    Host().CloseDevice(h);
}

// The configuration write the tool sends after NDIS's D3 (ChipType 46, power control at 0x44):
// refused as invalid data, the function left in D3. The fuzzer's record (offset 0x42, width 4)
// reaches the same byte.
TEST_F(ControlDeviceTest, AConfigurationWriteLeavesTheFunctionNdisHoldsAsleep)
{
    const int device = StartAdapter();
    LinkUp(device);
    const uint64_t h = Open();
    Unlock(h);
    const bool paused = PauseForSleep(device);
    ASSERT_EQ(SetPower(device, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    const uint32_t pmcsr = Host().Device(device).PeekCfg(0x44, 2);
    ASSERT_EQ(pmcsr & 3, 3u) << "the bus driver left the function in D0";
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, 16, MacRecord(0x44, 2, 0)).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Query(h, OID_USERDEF_QNL_PCICONFIG_CHG_VALUE, 16, MacRecord(0x42, 4, 0)).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Host().Device(device).PeekCfg(0x44, 2), pmcsr);
    Host().CloseDevice(h);
    ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    RestartAfterWake(device, paused);
}

// A tool's set in hardware-test mode counts itself in as its other requests do: NDIS's
// set-power handed over while it is inside the driver (here as the set handler starts, at its
// OID-name trace) waits for it, in its work item, which a worker thread of the system runs
// beside the tool's thread (not on it, under the set). The handler, finding a set-power under
// way, keeps the change for the return to D0, which programs it. A set while the adapter sleeps
// is refused, the device not being ready.
TEST_F(ControlDeviceTest, AToolsSetIsWaitedForByASetPower)
{
    Host().Unload();
    ResetHost();
    Host().ServiceKey().SetDword("DrvOption", DRV_OPTION_DEBUG_PRINT);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    const int device = StartAdapter(46, true);
    PMP_ADAPTER adapter = AdapterOf(device);
    LinkUp(device);
    const uint64_t h = Open();
    const bool paused = PauseForSleep(device);
    // Large send v2 for IPv4 on (its parameter 2), every checksum off: only the large send keeps
    // the chip's receive checksum (ControlWordReg bit 5) on.
    auto offload = [](uint8_t lso) {
        std::vector<uint8_t> p(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1, 0);
        p[0] = NDIS_OBJECT_TYPE_DEFAULT;
        p[1] = NDIS_OFFLOAD_PARAMETERS_REVISION_1;
        p[2] = uint8_t(p.size());
        for (size_t at = offsetof(NDIS_OFFLOAD_PARAMETERS, IPv4Checksum); at <= offsetof(NDIS_OFFLOAD_PARAMETERS, UDPIPv6Checksum); at++) {
            p[at] = NDIS_OFFLOAD_PARAMETERS_TX_RX_DISABLED;
        }
        p[offsetof(NDIS_OFFLOAD_PARAMETERS, LsoV1)] = NDIS_OFFLOAD_PARAMETERS_LSOV1_DISABLED;
        p[offsetof(NDIS_OFFLOAD_PARAMETERS, LsoV2IPv4)] = lso;
        p[offsetof(NDIS_OFFLOAD_PARAMETERS, LsoV2IPv6)] = NDIS_OFFLOAD_PARAMETERS_LSOV2_DISABLED;
        return p;
    };
    ASSERT_EQ(SetOid(h, OID_TCP_OFFLOAD_PARAMETERS, 8 + ULONG(offload(1).size()), offload(NDIS_OFFLOAD_PARAMETERS_LSOV2_DISABLED)).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(Host().Device(device).MmioRead(0xE0, 2) & 0x20, 0u);

    PowerRequest power;
    int names = 0;
    Host().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_OID_NAME);
    Host().SetTraceHook([&](const host::TraceEvent& event) {
        // The I/O control names the OID, then the set handler does.
        if (event.Flags == MP_TRACE_FLAG_OID_NAME && !power.Sent && ++names == 2) {
            HandOver(device, power, NdisDeviceStateD3);
        }
    });
    Host().HoldWorkItems(true);
    const auto r = SetOid(h, OID_TCP_OFFLOAD_PARAMETERS, 8 + ULONG(offload(1).size()),
                          offload(NDIS_OFFLOAD_PARAMETERS_LSOV2_ENABLED));
    Host().SetTraceHook(nullptr);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    ASSERT_TRUE(power.Sent);
    EXPECT_EQ(power.Answer, NDIS_STATUS_PENDING) << "the set-power did not wait for the tool's set";
    Host().HoldWorkItems(false);
    Host().RunToIdle();
    ExpectCompleted(device, power);
    EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));

    EXPECT_EQ(SetOid(h, OID_TCP_OFFLOAD_PARAMETERS, 8 + ULONG(offload(1).size()), offload(NDIS_OFFLOAD_PARAMETERS_LSOV2_DISABLED)).Status,
              STATUS_DEVICE_NOT_READY);
    Host().CloseDevice(h);
    ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    RestartAfterWake(device, paused);
    EXPECT_NE(Host().Device(device).MmioRead(0xE0, 2) & 0x20, 0u) << "the tool's change was lost";
}

// NDIS's set-power to D3 comes on another processor just as a request of the tool reaches the
// lock under which it looks at the power state and counts itself in (the last lock it takes
// before it is counted, found on a run in D0). Nothing is inside yet, so the function goes to
// sleep at once; the request then finds it asleep: refused, or (the configuration dump) the
// header alone, read from configuration space. No register of the sleeping function is touched.
TEST_F(ControlDeviceTest, AToolRequestMeetingASetPowerAtItsEntryLeavesTheSleepingControllerAlone)
{
    const struct {
        const char* Name;
        bool Set;
        NDIS_OID Oid;
        ULONG Length;   // the answer (query) or the record (set)
        std::vector<uint8_t> Record;
        NTSTATUS Asleep;
        ULONG AsleepAnswer;
    } rows[] = {
        {"MAC register read", false, OID_USERDEF_QNL_MAC_READ_REG, 8, MacRecord(0x40, 4), STATUS_DEVICE_NOT_READY, 0},
        {"PHY register read", false, OID_USERDEF_QNL_PHY_READ_REG, 6, {0, 0, 2, 0, 0, 0}, STATUS_DEVICE_NOT_READY, 0},
        {"EEPROM word read", false, OID_USERDEF_QNL_EEPROM_READ_REG, 4, {0, 0, 0, 0}, STATUS_DEVICE_NOT_READY, 0},
        {"configuration dump", false, OID_USERDEF_QNL_GET_PCI_CONFIG_SPACE_ALL, 512, {}, STATUS_SUCCESS, 256},
        {"packet filter set", true, OID_GEN_CURRENT_PACKET_FILTER, 4, {0x09, 0, 0, 0}, STATUS_DEVICE_NOT_READY, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        const int device = StartAdapter(46, true);
        PMP_ADAPTER adapter = AdapterOf(device);
        LinkUp(device);
        const uint64_t h = Open();
        Unlock(h);
        const bool paused = PauseForSleep(device);
        const auto request = [&] {
            return row.Set ? SetOid(h, row.Oid, 8 + row.Length, row.Record) : Query(h, row.Oid, 8 + row.Length, row.Record);
        };

        std::vector<std::string> calls;
        size_t counted = SIZE_MAX;
        Host().SetCallHook([&](std::string_view call) {
            if (counted == SIZE_MAX && adapter->ChipRequestsInside != 0) counted = calls.size();
            calls.emplace_back(call);
            return false;
        });
        const auto awake = request();
        Host().SetCallHook(nullptr);
        ASSERT_EQ(awake.Status, STATUS_SUCCESS);
        ASSERT_NE(counted, SIZE_MAX) << "the request was never counted in";
        size_t entry = counted;
        while (entry > 0 && calls[entry - 1] != "NdisAcquireSpinLock") entry--;
        ASSERT_GT(entry, 0u) << "no lock before the request was counted in";
        --entry;

        auto count = std::make_shared<CountAccesses>();
        Host().Device(device).AddRegisterHook(0, 0xFF, count);
        PowerRequest power;
        size_t call = 0;
        Host().SetCallHook([&](std::string_view) {
            if (call++ != entry) return false;
            HandOver(device, power, NdisDeviceStateD3);
            count->Armed = true;
            return true;
        });
        const auto asleep = request();
        Host().SetCallHook(nullptr);
        Host().Device(device).RemoveRegisterHook(count.get());
        ASSERT_TRUE(power.Sent);
        EXPECT_EQ(power.Answer, NDIS_STATUS_SUCCESS) << "the set-power waited for a request not yet inside";
        EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));
        EXPECT_EQ(asleep.Status, row.Asleep);
        if (row.Asleep == STATUS_SUCCESS) {
            EXPECT_EQ(asleep.Information, 8u + row.AsleepAnswer);
        }
        EXPECT_EQ(count->Count, 0u) << "registers touched in D3";
        Host().CloseDevice(h);
        ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        RestartAfterWake(device, paused);
    }
}

// What NDIS issues from another processor while the tool's set-power to D3 is under way, just
// after its quiet wait (the sleep's first step, before the adapter is marked as going to
// sleep), waits for its end, as for NDIS's own set-power: a reset is held, the hardware
// untouched, and completed with soft errors; NDIS's own set-power pends and completes once the
// tool's is over, the adapter asleep.
TEST_F(ControlDeviceTest, WhatNdisIssuesDuringAToolsSetPowerWaitsForItsEnd)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "NDIS's set-power");
        FreshHost();
        const int device = StartAdapter(46, true);
        PMP_ADAPTER adapter = AdapterOf(device);
        LinkUp(device);
        const bool paused = !reset && PauseForSleep(device);
        const uint64_t h = Open();
        auto counter = std::make_shared<CountAccesses>();
        Host().Device(device).AddRegisterHook(0, 0xFF, counter);
        NDIS_STATUS answer = 0;
        PowerRequest power;
        bool sent = false;
        OnceAtPowerStep(2, [&] {
            sent = true;
            counter->Armed = true;
            if (reset) {
                answer = Host().StartReset(device, PASSIVE_LEVEL, 1);
            } else {
                HandOver(device, power, NdisDeviceStateD3);
                answer = power.Answer;
            }
            counter->Armed = false;
            EXPECT_TRUE(Host().ResetCompletions(device).empty()) << "the reset completed inside the set-power";
            EXPECT_TRUE(Host().OidCompletions(device).empty()) << "NDIS's set-power completed inside the tool's";
        });
        // The system's worker threads are busy meanwhile: NDIS's set-power, once pended, runs
        // its work item after the tool's set-power is back.
        Host().HoldWorkItems(true);
        EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);
        Host().SetTraceHook(nullptr);
        Host().Device(device).RemoveRegisterHook(counter.get());
        ASSERT_TRUE(sent);
        EXPECT_EQ(answer, NDIS_STATUS_PENDING);
        EXPECT_EQ(counter->Count, 0u) << "it reached the controller beside the sleep";
        Host().HoldWorkItems(false);
        Host().RunToIdle();
        EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD3));
        if (reset) {
            ASSERT_EQ(Host().ResetCompletions(device).size(), 1u);
            EXPECT_EQ(static_cast<uint32_t>(Host().ResetCompletions(device).back().Status),
                      static_cast<uint32_t>(NDIS_STATUS_SOFT_ERRORS));
            EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_SUCCESS);
            EXPECT_FALSE(adapter->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
        } else {
            ExpectCompleted(device, power);
            EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_DEVICE_NOT_READY);
            ASSERT_EQ(SetPower(device, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            RestartAfterWake(device, paused);
        }
        EXPECT_EQ(adapter->CurrentPowerState, ULONG(NdisDeviceStateD0));
        Host().CloseDevice(h);
    }
}

// NDIS's offload and receive-scaling sets arriving on another processor while the tool's
// set-power brings its own sleep back to D0 (as the return's register work begins, the
// function in D0 but not yet configured): each finds a set-power under way, keeps what it sets
// and leaves the controller alone; the return to D0 programs it.
TEST_F(ControlDeviceTest, NdisOffloadAndScalingSetsDuringAToolsPowerChangeLeaveTheControllerAlone)
{
    auto RssOff = [] {
        std::vector<uint8_t> b = RssParameters(4);
        NDIS_RECEIVE_SCALE_PARAMETERS p;
        std::memcpy(&p, b.data(), sizeof(p));
        p.HashInformation = 0;
        std::memcpy(b.data(), &p, sizeof(p));
        return b;
    };
    NDIS_OFFLOAD_PARAMETERS lso{};
    lso.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_OFFLOAD_PARAMETERS_REVISION_1,
                  static_cast<USHORT>(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1)};
    lso.IPv4Checksum = lso.TCPIPv4Checksum = lso.UDPIPv4Checksum = lso.TCPIPv6Checksum = lso.UDPIPv6Checksum =
        NDIS_OFFLOAD_PARAMETERS_TX_RX_DISABLED;
    lso.LsoV1 = lso.LsoV2IPv6 = NDIS_OFFLOAD_PARAMETERS_LSOV1_DISABLED;
    lso.LsoV2IPv4 = NDIS_OFFLOAD_PARAMETERS_LSOV2_ENABLED;
    std::vector<uint8_t> lsoBytes(NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1);
    std::memcpy(lsoBytes.data(), &lso, lsoBytes.size());
    NDIS_OFFLOAD_PARAMETERS off = lso;
    off.LsoV2IPv4 = NDIS_OFFLOAD_PARAMETERS_LSOV2_DISABLED;
    std::vector<uint8_t> offBytes(lsoBytes.size());
    std::memcpy(offBytes.data(), &off, offBytes.size());

    const struct {
        const char* Name;
        int Chip;
        unsigned Queues;
        NDIS_OID Oid;
        std::vector<uint8_t> Before;   // set before the tool's sleep
        std::vector<uint8_t> During;
        uint32_t Register;             // what shows the setting after D0
        uint32_t Mask;
        bool On;                       // the masked bits set after D0, or all clear
    } rows[] = {
        // Large send on keeps the receive checksum bit (ControlWordReg bit 5) on.
        {"offload parameters", 46, 0, OID_TCP_OFFLOAD_PARAMETERS, offBytes, lsoBytes, 0xE0, 0x20, true},
        // Four processors on a four-queue chip: entries on queues 1 and 3 set the first map's
        // bits (RssTableReg 0x90).
        {"receive scaling", 40, 4, OID_GEN_RECEIVE_SCALE_PARAMETERS, {}, RssParameters(4), 0x90, 0xFFFFFFFF, true},
        // Scaling turned off again (hash function 0): the maps cleared.
        {"receive scaling off", 40, 4, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(4), RssOff(), 0x90, 0xFFFFFFFF,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        FreshHost();
        const int device = StartAdapter(row.Chip, true, row.Queues);
        LinkUp(device);
        if (!row.Before.empty()) {
            ASSERT_EQ(Host().Set(device, row.Oid, row.Before).Status, NDIS_STATUS_SUCCESS);
        }
        ASSERT_EQ((Host().Device(device).MmioRead(row.Register, 4) & row.Mask) != 0, !row.On);
        const uint64_t h = Open();
        ASSERT_EQ(ToolSetPower(h, NdisDeviceStateD3), STATUS_SUCCESS);

        auto counter = std::make_shared<CountAccesses>();
        Host().Device(device).AddRegisterHook(0, 0xFF, counter);
        std::vector<uint8_t> buffer = row.During;
        NDIS_OID_REQUEST request;
        host::Host::InitOidRequest(request, NdisRequestSetInformation, row.Oid, buffer.data(), ULONG(buffer.size()));
        NDIS_STATUS answer = NDIS_STATUS_FAILURE;
        bool sent = false;
        OnceAtPowerStep(102, [&] {
            sent = true;
            counter->Armed = true;
            answer = Host().StartOid(device, &request, PASSIVE_LEVEL, false, 1);
            counter->Armed = false;
        });
        EXPECT_EQ(ToolSetPower(h, NdisDeviceStateD0), STATUS_SUCCESS);
        Host().SetTraceHook(nullptr);
        Host().Device(device).RemoveRegisterHook(counter.get());
        ASSERT_TRUE(sent);
        EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(counter->Count, 0u) << "the set reached the controller during the return to D0";
        EXPECT_EQ((Host().Device(device).MmioRead(row.Register, 4) & row.Mask) != 0, row.On) << "the setting was lost";
        Host().CloseDevice(h);
    }
}

}  // namespace
}  // namespace qxe::test
