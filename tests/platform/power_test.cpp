// Device power as OID_PNP_SET_POWER sets it: from a set-power to D1-D3 until D0 the driver
// holds no send, refuses new ones with NDIS_STATUS_LOW_POWER_STATE, indicates no receive, and
// its controller raises no interrupt and makes no DMA; before NDIS 6.30 (or without the
// no-pause attribute) NDIS pauses the adapter first and restarts it after D0.
#include "platform_fixture.h"

#include <qxe_sim.h>

#include <cstring>

namespace {

namespace win = qxe::sim::win;

// What the stand-in does with the sends it holds when it goes to D3 (completes them for low
// power, aborted, with a success code that is no success, or keeps them), and with sends in D3.
enum class Held { Refused, Aborted, NotAccepted, Kept };
enum class Later { Refused, Paused, Sent, Kept };

struct PowerDriver {
    NDIS_HANDLE adapter = nullptr;
    Held held = Held::Refused;
    Later later = Later::Refused;
    bool sleeping = false;
    PNET_BUFFER_LIST holding = nullptr;  // lists the stand-in keeps
    std::vector<std::string> calls;       // pause, restart and set-power, in order
};
PowerDriver g_pm;

void Complete(PNET_BUFFER_LIST lists, NDIS_STATUS status)
{
    for (PNET_BUFFER_LIST nbl = lists; nbl != nullptr; nbl = nbl->Next) {
        nbl->Status = status;
    }
    NdisMSendNetBufferListsComplete(g_pm.adapter, lists, 0);
}

// Appends a chain to the lists the stand-in keeps.
void Keep(PNET_BUFFER_LIST lists)
{
    PNET_BUFFER_LIST* tail = &g_pm.holding;
    while (*tail != nullptr) {
        tail = &(*tail)->Next;
    }
    *tail = lists;
}

NDIS_STATUS PowerOid(NDIS_HANDLE, PNDIS_OID_REQUEST request)
{
    const auto& s = request->DATA.SET_INFORMATION;
    if (s.Oid != OID_PNP_SET_POWER) {
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    ULONG state = 0;
    std::memcpy(&state, s.InformationBuffer, sizeof(state));
    g_pm.calls.push_back("D" + std::to_string(state - 1));
    g_pm.sleeping = state != NdisDeviceStateD0;
    if (g_pm.sleeping && g_pm.held != Held::Kept && g_pm.holding != nullptr) {
        PNET_BUFFER_LIST lists = g_pm.holding;
        g_pm.holding = nullptr;
        Complete(lists, g_pm.held == Held::Refused   ? NDIS_STATUS_LOW_POWER_STATE
                        : g_pm.held == Held::Aborted ? NDIS_STATUS_SEND_ABORTED
                                                     : NDIS_STATUS_NOT_ACCEPTED);
    }
    return NDIS_STATUS_SUCCESS;
}

void PowerSend(NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG)
{
    if (!g_pm.sleeping || g_pm.later == Later::Kept) {
        Keep(lists);
        return;
    }
    Complete(lists, g_pm.later == Later::Refused  ? NDIS_STATUS_LOW_POWER_STATE
                    : g_pm.later == Later::Paused ? NDIS_STATUS_PAUSED
                                                  : NDIS_STATUS_SUCCESS);
}

class PowerTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        g_pm = PowerDriver();
        Mini().oid = PowerOid;
        Mini().send = [](NDIS_HANDLE context, PNET_BUFFER_LIST lists, ULONG flags) { PowerSend(context, lists, flags); };
        Mini().pause = [](NDIS_HANDLE) {
            g_pm.calls.push_back("pause");
            return NDIS_STATUS_SUCCESS;
        };
        Mini().restart = [](NDIS_HANDLE) {
            g_pm.calls.push_back("restart");
            return NDIS_STATUS_SUCCESS;
        };
    }

    void Start()
    {
        StartMini();
        g_pm.adapter = host_.AdapterHandle(0);
        g_pm.calls.clear();
    }

    // Maps the controller's register window (its first 256 bytes) as the driver does, at
    // PASSIVE_LEVEL; nullptr when the mapping fails.
    volatile UCHAR* MapWindow()
    {
        volatile UCHAR* window = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            PVOID va = nullptr;
            NDIS_PHYSICAL_ADDRESS pa;
            pa.QuadPart = static_cast<LONGLONG>(host_.Device(0).Config().MmioBase);
            ASSERT_EQ(NdisMMapIoSpace(&va, g_pm.adapter, pa, 256), NDIS_STATUS_SUCCESS);
            window = static_cast<volatile UCHAR*>(va);
        });
        return window;
    }

    NDIS_STATUS SetPower(ULONG state)
    {
        std::vector<uint8_t> data(sizeof(state));
        std::memcpy(data.data(), &state, sizeof(state));
        return host_.Set(0, OID_PNP_SET_POWER, data).Status;
    }

    void SendOne()
    {
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
        host_.Send(0, host_.BuildSendChain({spec}));
    }

    // One list indicated as a driver's receive DPC would (with the resources flag: back at once).
    void Indicate()
    {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NET_BUFFER_LIST_POOL_PARAMETERS p{};
            p.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1,
                        static_cast<USHORT>(NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)};
            p.fAllocateNetBuffer = TRUE;
            NDIS_HANDLE pool = NdisAllocateNetBufferListPool(g_pm.adapter, &p);
            static uint8_t frame[64];
            PMDL mdl = NdisAllocateMdl(g_pm.adapter, frame, sizeof(frame));
            PNET_BUFFER_LIST nbl = NdisAllocateNetBufferAndNetBufferList(pool, 0, 0, mdl, 0, 60);
            nbl->SourceHandle = g_pm.adapter;
            NdisMIndicateReceiveNetBufferLists(g_pm.adapter, nbl, 0, 1,
                                               NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL | NDIS_RECEIVE_FLAGS_RESOURCES);
            NdisFreeNetBufferList(nbl);
            NdisFreeMdl(mdl);
            NdisFreeNetBufferListPool(pool);
        });
    }

    // Completes whatever the stand-in still keeps, so that the halt may go ahead.
    void GiveBack()
    {
        host_.RunAt(PASSIVE_LEVEL, [] {
            if (g_pm.holding != nullptr) {
                PNET_BUFFER_LIST lists = g_pm.holding;
                g_pm.holding = nullptr;
                Complete(lists, NDIS_STATUS_LOW_POWER_STATE);
            }
        });
    }
};

}  // namespace

// A stand-in that breaks one rule of the low-power state at a time, and one that keeps them all.
TEST_F(PowerTest, ALowPowerStateIsHeldToItsRules)
{
    enum class Act { Nothing, Send, Receive, Interrupt, Dma };
    const struct {
        const char* what;
        Held held;
        Act act;  // what happens in D3
        Later later;
        std::vector<std::string> checks;
    } cases[] = {
        {"sends held and sent in D3 refused", Held::Refused, Act::Send, Later::Refused, {}},
        {"a held send kept through D3", Held::Kept, Act::Nothing, Later::Refused, {"power"}},
        {"a held send aborted", Held::Aborted, Act::Nothing, Later::Refused, {}},
        {"a held send not accepted", Held::NotAccepted, Act::Nothing, Later::Refused, {"power"}},
        {"a send in D3 completed as sent", Held::Refused, Act::Send, Later::Sent, {"send"}},
        {"a send in D3 refused as paused", Held::Refused, Act::Send, Later::Paused, {"send"}},
        {"a send in D3 kept", Held::Refused, Act::Send, Later::Kept, {"send"}},
        {"a receive indicated in D3", Held::Refused, Act::Receive, Later::Refused, {"power"}},
        {"the interrupt timer left running", Held::Refused, Act::Interrupt, Later::Refused, {"power"}},
        {"a counter dump in D3", Held::Refused, Act::Dma, Later::Refused, {"power"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;  // NDIS 6.40: no pause
        Start();
        g_pm.held = c.held;
        g_pm.later = c.later;
        SendOne();  // held by the stand-in when the set-power comes
        PVOID tallyVa = nullptr;
        NDIS_PHYSICAL_ADDRESS tallyPa{};
        NDIS_HANDLE dma = nullptr;
        if (c.act == Act::Dma) {
            host_.RunAt(PASSIVE_LEVEL, [&] {
                NDIS_SG_DMA_DESCRIPTION d{};
                d.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, 1,
                            static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
                d.MaximumPhysicalMapping = 1514;
                d.ProcessSGListHandler = [](PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST, PVOID) {};
                ASSERT_EQ(NdisMRegisterScatterGatherDma(g_pm.adapter, &d, &dma), NDIS_STATUS_SUCCESS);
                NdisMAllocateSharedMemory(g_pm.adapter, 128, TRUE, &tallyVa, &tallyPa);
            });
        }
        auto& dev = host_.Device(0);
        auto checks = FailuresOf([&] {
            ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
            switch (c.act) {
            case Act::Nothing:
                break;
            case Act::Send:
                SendOne();
                break;
            case Act::Receive:
                Indicate();
                break;
            case Act::Interrupt:
                dev.MmioWrite(win::InterruptMask, 2, 0x4000);
                dev.MmioWrite(win::InterruptTimer, 4, 125);  // 1 microsecond
                host_.AdvanceTime(10);
                dev.MmioWrite(win::InterruptMask, 2, 0);
                break;
            case Act::Dma: {
                const auto pa = static_cast<uint64_t>(tallyPa.QuadPart);
                dev.MmioWrite(win::TallyDumpAddrHigh, 4, static_cast<uint32_t>(pa >> 32));
                dev.MmioWrite(win::TallyDumpAddrLow, 4, static_cast<uint32_t>(pa) | 0x8);
                host_.AdvanceTime(10);
                break;
            }
            }
        });
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Running) << "no pause with the attribute from 6.30 on";
        GiveBack();

        // Back in D0 the same is allowed again.
        g_pm.later = Later::Sent;
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        SendOne();
        Indicate();
        GiveBack();
        if (dma != nullptr) {
            host_.RunAt(PASSIVE_LEVEL, [&] {
                NdisMFreeSharedMemory(g_pm.adapter, 128, TRUE, tallyVa, tallyPa);
                NdisMDeregisterScatterGatherDma(dma);
            });
        }
        EXPECT_EQ(g_pm.calls, (std::vector<std::string>{"D3", "D0"}));
        host_.HaltAdapter(0);
    }
}

// Before NDIS 6.30 the no-pause attribute means nothing: NDIS pauses the adapter before the
// set-power to a low-power state and restarts it after D0. From 6.30 on only a driver with the
// attribute keeps running through the suspend.
TEST_F(PowerTest, NdisPausesAroundTheSuspendWhereTheBuildWantsIt)
{
    const std::vector<std::string> paused = {"pause", "D1", "D0", "restart"};
    const std::vector<std::string> running = {"D1", "D0"};
    const struct {
        const char* what;
        UCHAR minor;
        bool attribute;
        std::vector<std::string> calls;
    } cases[] = {
        {"6.0 with the attribute", 0, true, paused},
        {"6.20 with the attribute", 20, true, paused},
        {"6.30 with the attribute", 30, true, running},
        {"6.40 without it", 40, false, paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().chars.MinorNdisVersion = c.minor;
        Mini().attributeFlags = c.attribute ? NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND : 0;
        Start();
        ASSERT_EQ(SetPower(NdisDeviceStateD1), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host_.StateOf(0), c.calls == paused ? qxe::host::AdapterState::Paused : qxe::host::AdapterState::Running);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Running);
        EXPECT_EQ(g_pm.calls, c.calls);
        host_.HaltAdapter(0);
    }
}

// A reset NDIS issues while the device is in D3 reaches the driver: a driver that leaves it for
// the return to D0 is named, because nothing else will complete it.
TEST_F(PowerTest, AResetInD3ReachesTheDriver)
{
    Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
    static int resets;
    resets = 0;
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) {
        ++resets;
        return NDIS_STATUS_PENDING;
    };
    Start();
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    auto checks = FailuresOf([&] { host_.ResetAdapter(0); });
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(checks, std::vector<std::string>{"completion"}) << "the reset never completes";
    host_.RunAt(DISPATCH_LEVEL, [] { NdisMResetComplete(g_pm.adapter, NDIS_STATUS_SUCCESS, FALSE); });
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    host_.HaltAdapter(0);
}

// A send call another processor is still inside when the set-power to D3 (or a pause) completes
// is judged when it returns: it may refuse its lists, not keep them.
TEST_F(PowerTest, ASendCallRunningAcrossTheSuspendIsJudgedWhenItReturns)
{
    const struct {
        const char* what;
        bool pause;  // a pause completes during the call instead of the set-power
        bool keep;
        std::vector<std::string> checks;
    } cases[] = {
        {"refused after the suspend", false, false, {}},
        {"kept through the suspend", false, true, {"power"}},
        {"refused after the pause", true, false, {}},
        {"kept through the pause", true, true, {"completion"}},
    };
    static bool pauseInside;
    static bool keepInside;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
        Start();
        pauseInside = c.pause;
        keepInside = c.keep;
        Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
            // As another processor would meanwhile.
            if (pauseInside) {
                qxe::host::Get().PauseAdapter(0);
            } else {
                qxe::host::Get().Set(0, OID_PNP_SET_POWER, {4, 0, 0, 0});
            }
            if (keepInside) {
                Keep(lists);
            } else {
                Complete(lists, pauseInside ? NDIS_STATUS_PAUSED : NDIS_STATUS_LOW_POWER_STATE);
            }
        };
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
        auto checks = FailuresOf([&] { host_.Send(0, host_.BuildSendChain({spec}), PASSIVE_LEVEL, 0, 1); });
        EXPECT_EQ(checks, c.checks);
        GiveBack();
        if (!c.pause) {
            ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        host_.HaltAdapter(0);
    }
}

// A send handed to a device in D3 meets a pause another processor begins during the call (a
// removal's, say) before the driver looks at its state: the driver may then refuse it as paused.
// Only a refusal counts: the lists must still come back at once, with a failure of the two.
TEST_F(PowerTest, ASendInD3MeetingAPauseBegunMeanwhileMayBeRefusedAsPaused)
{
    const struct {
        const char* what;
        bool pause;           // another processor begins a pause inside the call
        NDIS_STATUS status;   // the driver's answer
        std::vector<std::string> checks;
    } cases[] = {
        {"paused meanwhile, refused as paused", true, NDIS_STATUS_PAUSED, {}},
        {"paused meanwhile, refused for low power", true, NDIS_STATUS_LOW_POWER_STATE, {}},
        {"no pause, refused as paused", false, NDIS_STATUS_PAUSED, {"send"}},
        {"paused meanwhile, sent", true, NDIS_STATUS_SUCCESS, {"send"}},
    };
    static bool pauseInside;
    static NDIS_STATUS answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
        Start();
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        pauseInside = c.pause;
        answer = c.status;
        Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
            if (pauseInside) {
                qxe::host::Get().PauseAdapter(0);  // as another processor would meanwhile
            }
            Complete(lists, answer);
        };
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
        auto checks = FailuresOf([&] { host_.Send(0, host_.BuildSendChain({spec}), PASSIVE_LEVEL, 0, 1); });
        EXPECT_EQ(checks, c.checks);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        host_.HaltAdapter(0);
    }
}

// A set-power to D3 finds sends the driver holds: each comes back, sent (success) or with any
// failure status: a flush another processor began first (a link loss, a reset that came before
// the driver had the set-power in hand) gives its own. A success code other than success says
// the list went out when it did not.
TEST_F(PowerTest, SendsHeldAtASleepComeBackWithSuccessOrAFailureStatus)
{
    const struct {
        const char* what;
        bool reset;
        NDIS_STATUS status;
        std::vector<std::string> checks;
    } cases[] = {
        {"a reset under way, its status", true, NDIS_STATUS_RESET_IN_PROGRESS, {}},
        {"a link loss's flush, aborted", false, NDIS_STATUS_SEND_ABORTED, {}},
        {"the reset status, no reset", false, NDIS_STATUS_RESET_IN_PROGRESS, {}},
        {"no cable", false, NDIS_STATUS_MEDIA_DISCONNECTED, {}},
        {"hard errors (a warning code)", false, NDIS_STATUS_HARD_ERRORS, {}},
        {"sent", false, NDIS_STATUS_SUCCESS, {}},
        {"not accepted, a success code", false, NDIS_STATUS_NOT_ACCEPTED, {"power"}},
        {"pending, a success code", true, NDIS_STATUS_PENDING, {"power"}},
    };
    static NDIS_STATUS heldStatus;
    static PNDIS_OID_REQUEST pended;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
        Mini().reset = [](NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_PENDING; };
        Start();
        SendOne();
        pended = nullptr;
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
            pended = request;
            return NDIS_STATUS_PENDING;
        };
        ULONG state = NdisDeviceStateD3;
        NDIS_OID_REQUEST request;
        qxe::host::Host::InitOidRequest(request, NdisRequestSetInformation, OID_PNP_SET_POWER, &state, sizeof(state));
        ASSERT_EQ(host_.StartOid(0, &request), NDIS_STATUS_PENDING);
        if (c.reset) {
            ASSERT_EQ(host_.StartReset(0, PASSIVE_LEVEL, 1), NDIS_STATUS_PENDING);
        }
        heldStatus = c.status;
        auto checks = FailuresOf([&] {
            host_.RunAt(DISPATCH_LEVEL, [] {
                PNET_BUFFER_LIST lists = g_pm.holding;
                g_pm.holding = nullptr;
                Complete(lists, heldStatus);
            });
            host_.RunAt(DISPATCH_LEVEL, [] { NdisMOidRequestComplete(g_pm.adapter, pended, NDIS_STATUS_SUCCESS); });
            if (c.reset) {  // after the set-power, as NDIS wants it
                host_.RunAt(DISPATCH_LEVEL, [] { NdisMResetComplete(g_pm.adapter, NDIS_STATUS_SUCCESS, TRUE); });
            }
        });
        EXPECT_EQ(checks, c.checks);
        Mini().oid = PowerOid;
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        host_.HaltAdapter(0);
    }
}

// From NDIS 6.30 on a reset completes with no send left with the driver and no OID request
// pending; what a call still running on another processor holds is not with the driver yet (the
// send call may refuse its lists, or take them once the reset is over; the OID handler may
// still answer at once, also when a direct request ran beside it). What the driver kept, or a
// request it answered PENDING, is.
TEST_F(PowerTest, AResetCompletesWithNothingTheDriverKeepsOrPended)
{
    const struct {
        const char* what;
        bool send;        // the reset completes inside a send call (else inside an OID handler)
        bool keptBefore;  // the driver kept a list of an earlier call
        bool pended;      // the OID handler answered PENDING before the reset completed
        bool direct;      // a direct request another processor makes returns first
        std::vector<std::string> checks;
    } cases[] = {
        {"inside a send call that refuses its list", true, false, false, false, {}},
        {"inside a send call, a list kept earlier", true, true, false, false, {"completion"}},
        {"inside an OID handler that answers at once", false, false, false, false, {}},
        {"inside an OID handler, a direct request beside it", false, false, false, true, {}},
        {"after an OID handler answered pending", false, false, true, false, {"completion"}},
    };
    static bool completeInside;
    static bool directBeside;
    static PNDIS_OID_REQUEST pended;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Mini().reset = [](NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_PENDING; };
        Mini().chars.DirectOidRequestHandler = [](NDIS_HANDLE, PNDIS_OID_REQUEST) { return NDIS_STATUS_SUCCESS; };
        Mini().chars.CancelDirectOidRequestHandler = [](NDIS_HANDLE, PVOID) {};
        Start();
        if (c.keptBefore) {
            SendOne();
        }
        ASSERT_EQ(host_.StartReset(0, PASSIVE_LEVEL, 1), NDIS_STATUS_PENDING);
        completeInside = !c.pended;
        directBeside = c.direct;
        pended = nullptr;
        // As another processor would meanwhile: the reset completes.
        Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
            NdisMResetComplete(g_pm.adapter, NDIS_STATUS_SUCCESS, TRUE);
            Complete(lists, NDIS_STATUS_RESET_IN_PROGRESS);
        };
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
            if (directBeside) {
                ULONG speed = 0;
                NDIS_OID_REQUEST direct;
                qxe::host::Host::InitOidRequest(direct, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed,
                                                sizeof(speed));
                EXPECT_EQ(qxe::host::Get().StartOid(0, &direct, PASSIVE_LEVEL, true, 3), NDIS_STATUS_SUCCESS);
            }
            if (completeInside) {
                NdisMResetComplete(g_pm.adapter, NDIS_STATUS_SUCCESS, TRUE);
                return NDIS_STATUS_SUCCESS;
            }
            pended = request;
            return NDIS_STATUS_PENDING;
        };
        NDIS_OID_REQUEST request;
        ULONG value = 0;
        qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &value, sizeof(value));
        auto checks = FailuresOf([&] {
            if (c.send) {
                qxe::host::SendSpec spec;
                spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
                host_.Send(0, host_.BuildSendChain({spec}), PASSIVE_LEVEL, 0, 2);
            } else {
                host_.StartOid(0, &request, PASSIVE_LEVEL, false, 2);
                if (c.pended) {
                    host_.RunAt(DISPATCH_LEVEL, [] { NdisMResetComplete(g_pm.adapter, NDIS_STATUS_SUCCESS, TRUE); });
                }
            }
        });
        EXPECT_EQ(checks, c.checks);
        if (pended != nullptr) {
            host_.RunAt(DISPATCH_LEVEL, [] { NdisMOidRequestComplete(g_pm.adapter, pended, NDIS_STATUS_SUCCESS); });
        }
        GiveBack();
        host_.HaltAdapter(0);
    }
}

// A function NDIS sent to D1-D3 answers configuration space only: from the completion of that
// set-power until the set-power to D0 begins, any access to the controller's memory window or
// I/O ports fails; its configuration space stays open. The requests themselves may reach the
// controller: the set-power to D3 until it completes, the set-power to D0 from its start.
TEST_F(PowerTest, ASleepingFunctionAnswersConfigurationSpaceOnly)
{
    static volatile UCHAR* window;
    static USHORT port;
    static std::vector<std::string> inside;  // verifier checks the accesses inside the requests made
    window = nullptr;
    inside.clear();
    Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
    Start();
    const auto& config = host_.Device(0).Config();
    port = static_cast<USHORT>(config.IoBase + qxe::sim::kPortEepromCommand);
    window = MapWindow();
    host_.RunAt(PASSIVE_LEVEL, [&] {
        PVOID offset = nullptr;
        ASSERT_EQ(NdisMRegisterIoPortRange(&offset, g_pm.adapter, config.IoBase, config.IoLength), NDIS_STATUS_SUCCESS);
    });
    auto touch = [] {
        READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr));
        WRITE_REGISTER_UCHAR(window + win::InterruptMask, 0);
        __outbyte(port, 0);
    };
    Mini().oid = [](NDIS_HANDLE context, PNDIS_OID_REQUEST request) {
        auto& host = qxe::host::Get();
        const size_t before = host.Failures().size();
        READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr));
        for (size_t i = before; i < host.Failures().size(); ++i) inside.push_back(host.Failures()[i].Check);
        return PowerOid(context, request);
    };
    host_.RunAt(PASSIVE_LEVEL, touch);  // awake: allowed

    auto checks = FailuresOf([&] { ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(checks, std::vector<std::string>{}) << "the set-power to D3 itself may reach the controller";
    checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, touch); });
    EXPECT_EQ(checks, (std::vector<std::string>{"power", "power", "power"})) << "window read, window write, port";
    // A poll that runs on against the sleeping function is one fault per register, not one line
    // per read: the same accesses again in this sleep add nothing, another register does.
    checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            for (int i = 0; i < 1000; ++i) touch();
            READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::InterruptMask));
            WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr), 0);
        });
    });
    EXPECT_EQ(checks, (std::vector<std::string>{"power", "power"})) << "one read and one write not made before";
    host_.RunAt(PASSIVE_LEVEL, [] {
        USHORT command = 0;
        EXPECT_EQ(NdisMGetBusData(g_pm.adapter, PCI_WHICHSPACE_CONFIG, 4, &command, 2), 2u);
        EXPECT_EQ(NdisMSetBusData(g_pm.adapter, PCI_WHICHSPACE_CONFIG, 4, &command, 2), 2u);
    });

    checks = FailuresOf([&] { ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(checks, std::vector<std::string>{}) << "the set-power to D0 may reach the controller from its start";
    EXPECT_EQ(inside, std::vector<std::string>{});
    host_.RunAt(PASSIVE_LEVEL, touch);
    // The next sleep reports the same accesses afresh.
    ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, touch); });
    EXPECT_EQ(checks, (std::vector<std::string>{"power", "power", "power"})) << "the next sleep";
    ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisMDeregisterIoPortRange(g_pm.adapter, config.IoBase, config.IoLength,
                                   reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(config.IoBase)));
        NdisMUnmapIoSpace(g_pm.adapter, const_cast<UCHAR*>(window), 256);
    });
    host_.HaltAdapter(0);
}

// Halt and shutdown are the two handlers that may reach a function NDIS put to D3 again, once the
// driver itself wrote D0 to its power-state register from that handler and the function's
// recovery time from D3hot (10 ms) has passed: the register, interrupt and DMA checks then let
// them through. Anything else that brings the function back (a request), or reaches it without
// that write (a halt that just touches it), or before the recovery ends, fails the run.
TEST_F(PowerTest, OnlyHaltOrShutdownThatReturnedTheFunctionToD0ReachesItAsleep)
{
    static volatile UCHAR* window;
    static uint32_t pmcsr;
    static bool wake;        // the handler writes D0 to the power-state register first
    static ULONG waitUs;     // and waits this long before it touches the window
    static std::vector<std::string> seen;  // verifier checks the handler caused
    Mini().attributeFlags = NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
    Start();
    pmcsr = host_.Device(0).PmCapOffset() + 4u;
    window = MapWindow();
    // The bus driver's part of a sleep: D3hot with PME enabled.
    auto sleep = [&] {
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        host_.Device(0).CfgWrite(pmcsr, 2, 0x0103);
    };
    // What the stop handler does: D0 through the power-state register, the wait, a read and a
    // write of the window, the controller's interrupt unmasked and raised.
    static auto stop = [] {
        auto& host = qxe::host::Get();
        const size_t before = host.Failures().size();
        if (wake) {
            USHORT state = 0x0100;
            NdisMSetBusData(g_pm.adapter, PCI_WHICHSPACE_CONFIG, pmcsr, &state, 2);
        }
        for (ULONG waited = 0; waited < waitUs; waited += 50) NdisStallExecution(50);
        READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr));
        WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(window + win::InterruptMask), 0xFFFF);
        host.Device(0).RaiseInterruptStatus(0x0100);
        WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(window + win::InterruptMask), 0);
        for (size_t i = before; i < host.Failures().size(); ++i) seen.push_back(host.Failures()[i].Check);
    };
    Mini().shutdown = [](NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) { stop(); };

    struct Row {
        const char* Name;
        bool Wake;
        ULONG WaitUs;
        size_t Failures;  // "power" lines
    };
    const Row rows[] = {
        {"D0 written, recovery waited", true, 10000, 0},
        {"no D0 written", false, 10000, 2},   // a read and the writes of one register (in D3hot: no interrupt)
        {"D0 written, no recovery", true, 0, 2},   // the read and the write
        {"D0 written, 9.95 ms", true, 9950, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        wake = row.Wake;
        waitUs = row.WaitUs;
        sleep();
        seen.clear();
        auto checks = FailuresOf([&] { host_.Shutdown(0, NdisShutdownPowerOff); });
        EXPECT_EQ(seen, std::vector<std::string>(row.Failures, "power")) << "system shutdown";
        EXPECT_EQ(checks, seen);
        // After a shutdown NDIS calls nothing but the halt: the next row is the next boot's
        // adapter, its function back in D0 from power-on.
        Mini().halt = [](NDIS_HANDLE) { NdisMUnmapIoSpace(g_pm.adapter, const_cast<UCHAR*>(window), 256); };
        host_.HaltAdapter(0);
        host_.Device(0).CfgWrite(pmcsr, 2, 0x8000);
        ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
        g_pm.sleeping = false;
        window = MapWindow();
    }

    // A request that brings the sleeping function back fails the run, and so does what it then
    // reaches.
    sleep();
    Mini().oid = [](NDIS_HANDLE context, PNDIS_OID_REQUEST request) {
        if (request->DATA.SET_INFORMATION.Oid == OID_PNP_SET_POWER) return PowerOid(context, request);
        USHORT state = 0x0100;
        NdisMSetBusData(g_pm.adapter, PCI_WHICHSPACE_CONFIG, pmcsr, &state, 2);
        for (int i = 0; i < 200; ++i) NdisStallExecution(50);
        READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr));
        return NDIS_STATUS_SUCCESS;
    };
    auto checks = FailuresOf([&] { host_.Set(0, OID_GEN_CURRENT_LOOKAHEAD, {0, 1, 0, 0}); });
    EXPECT_EQ(checks, (std::vector<std::string>{"power", "power"})) << "the D0 write and the read";

    // The halt that returned it to D0 reaches it, and so do the interrupt routine and the
    // deferred call the halt's own interrupt starts once the recovery is over (here taken at the
    // halt's next call): the function is back in D0, whoever reaches it.
    host_.Device(0).CfgWrite(pmcsr, 2, 0x0103);
    static std::vector<std::string> routines;
    static NDIS_HANDLE interrupt;
    routines.clear();
    host_.RunAt(PASSIVE_LEVEL, [] {
        NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS c{};
        c.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, 1,
                    static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        c.InterruptHandler = [](NDIS_HANDLE, PBOOLEAN queueDpc, PULONG) -> BOOLEAN {
            auto* status = reinterpret_cast<volatile USHORT*>(window + win::InterruptStatus);
            const USHORT pending = READ_REGISTER_USHORT(status);
            WRITE_REGISTER_USHORT(status, pending);
            if (pending != 0) {
                routines.push_back("isr");
            }
            *queueDpc = pending != 0;
            return pending != 0;
        };
        c.InterruptDpcHandler = [](NDIS_HANDLE, PVOID, PVOID, PVOID) {
            READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(window + win::Tcr));
            routines.push_back("dpc");
        };
        ASSERT_EQ(NdisMRegisterInterruptEx(g_pm.adapter, nullptr, &c, &interrupt), NDIS_STATUS_SUCCESS);
    });
    wake = true;
    waitUs = 10000;
    seen.clear();
    Mini().halt = [](NDIS_HANDLE) {
        stop();
        NdisMDeregisterInterruptEx(interrupt);
        NdisMUnmapIoSpace(g_pm.adapter, const_cast<UCHAR*>(window), 256);
    };
    checks = FailuresOf([&] { host_.HaltAdapter(0); });
    EXPECT_EQ(checks, std::vector<std::string>{});
    EXPECT_EQ(seen, std::vector<std::string>{});
    // Once as the mask opens on what the shutdowns above left raised, once for the halt's own.
    EXPECT_EQ(routines, (std::vector<std::string>{"isr", "dpc", "isr", "dpc"}));
}
