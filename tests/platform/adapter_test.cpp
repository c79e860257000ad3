// Adapter life: attributes, leaks after failure and halt, pending pause and reset, OID
// requests and status indications.
#include "platform_fixture.h"

#include <cstring>

using AdapterTest = PlatformTest;

namespace {

// Only the address matters: Registration() hands it over as the adapter context, and a test
// compares the pointer the host gives back with it. The value is never read here.
int g_context;

// Builds the smallest registration block: a header and a context pointer, everything else zero. It
// returns by value, so each caller keeps its own copy and passes that copy's address.
NDIS_MINIPORT_ADAPTER_ATTRIBUTES Registration()
{
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES a;
    // The attributes type is a union, so the memset clears the whole of it; brace initialisation
    // would only be sure to clear the first member.
    std::memset(&a, 0, sizeof(a));
    a.RegistrationAttributes.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, 1,
                                       static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1)};
    a.RegistrationAttributes.MiniportAdapterContext = &g_context;
    return a;
}

// Fills in nothing but a revision 1 header. A caller that sets fields of a later revision must
// raise both Revision and Size, as the split grant test does.
NDIS_MINIPORT_ADAPTER_ATTRIBUTES General()
{
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES a;
    std::memset(&a, 0, sizeof(a));
    a.GeneralAttributes.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, 1,
                                  static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1)};
    return a;
}

// Sends one indication on behalf of the adapter. NdisMIndicateStatusEx returns nothing, so the
// SUCCESS returned here is fixed and does not mean the indication was accepted; tests learn of a
// refusal through FailuresOf.
NDIS_STATUS Indicate(NDIS_HANDLE adapter, NDIS_STATUS code, PVOID payload, ULONG size)
{
    NDIS_STATUS_INDICATION s{};
    s.Header = {NDIS_OBJECT_TYPE_STATUS_INDICATION, NDIS_STATUS_INDICATION_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_STATUS_INDICATION_REVISION_1)};
    s.SourceHandle = adapter;
    s.StatusCode = code;
    s.StatusBuffer = payload;
    s.StatusBufferSize = size;
    NdisMIndicateStatusEx(adapter, &s);
    return NDIS_STATUS_SUCCESS;
}

// Allocates a timer owned by the given handle and returns null if the allocation gives none, since
// the status is dropped. The function is a plain pointer, so a lambda passed here cannot capture;
// callbacks reach their test's state through static variables. The caller frees the timer.
NDIS_HANDLE NewTimer(NDIS_HANDLE owner, PNDIS_TIMER_FUNCTION function)
{
    NDIS_TIMER_CHARACTERISTICS c{};
    c.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, 1, static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
    c.TimerFunction = function;
    NDIS_HANDLE timer = nullptr;
    NdisAllocateTimerObject(owner, &c, &timer);
    return timer;
}

}  // namespace

// Runs three initialize handlers that each break one rule of the attribute order, then makes a
// call from outside initialize. Each is expected to raise exactly one "attributes" check.
TEST_F(AdapterTest, AttributesComeFirstOnceAndOnlyInsideInitialize)
{
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    struct Case {
        const char* what;
        std::function<NDIS_STATUS(NDIS_HANDLE)> initialize;
        std::vector<std::string> checks;
    };
    const Case cases[] = {
        {"general before registration",
         [](NDIS_HANDLE a) {
             auto g = General();
             NdisMSetMiniportAttributes(a, &g);
             // Returning failure keeps the case to one broken rule: a success here would also
             // bring in the missing general attributes, which the third case tests by itself.
             return NDIS_STATUS_FAILURE;
         },
         {"attributes"}},
        {"registration twice",
         [](NDIS_HANDLE a) {
             auto r = Registration();
             NdisMSetMiniportAttributes(a, &r);
             // The repeat is the call under test; the first one is in order.
             NdisMSetMiniportAttributes(a, &r);
             return NDIS_STATUS_FAILURE;
         },
         {"attributes"}},
        {"success without general attributes",
         [](NDIS_HANDLE a) {
             auto r = Registration();
             // Passes on the status of a correct registration, so initialize can report success
             // although the general attributes never came.
             return NdisMSetMiniportAttributes(a, &r);
         },
         {"attributes"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Capturing the row by reference works because InitializeAdapter calls the handler within
        // the same loop pass.
        Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) { return test.initialize(a); };
        auto checks = FailuresOf([&] {
            host_.InitializeAdapter(0);
            // A start that failed leaves nothing to halt. If the host did bring the adapter to
            // Paused, it is halted so that the next row can initialize it again.
            if (host_.StateOf(0) == qxe::host::AdapterState::Paused) {
                host_.HaltAdapter(0);
            }
        });
        EXPECT_EQ(checks, test.checks);
    }
    // No initialize is running now, so a registration that would be correct inside it must return
    // failure as well as raise the check.
    auto late = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            auto r = Registration();
            EXPECT_EQ(NdisMSetMiniportAttributes(host_.AdapterHandle(0), &r), NDIS_STATUS_FAILURE);
        });
    });
    EXPECT_EQ(late, std::vector<std::string>{"attributes"});
}

// The OID list and power capabilities are locals of the initialize handler and are gone when the
// test reads them back, so the expectations hold only if the host made deep copies. The split
// attributes go the other way: the host writes its grant into the driver's structure.
TEST_F(AdapterTest, GeneralAttributesAreCopiedAndTheSplitGrantWrittenBack)
{
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    auto& knobs = host_.DeviceKnobsOf(0);
    // These two limits must be set before the adapter starts; they come back below as the granted
    // backfill size and maximum header size.
    knobs.HdsBackfillSize = 64;
    knobs.HdsMaxHeaderSize = 256;
    NDIS_HD_SPLIT_ATTRIBUTES granted{};
    Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        auto r = Registration();
        NdisMSetMiniportAttributes(a, &r);
        NDIS_OID oids[] = {OID_GEN_SUPPORTED_LIST, OID_GEN_STATISTICS, OID_PNP_SET_POWER};
        NDIS_PM_CAPABILITIES pm{};
        pm.Header = {NDIS_OBJECT_TYPE_DEFAULT, 2, static_cast<USHORT>(NDIS_SIZEOF_NDIS_PM_CAPABILITIES_REVISION_2)};
        pm.SupportedWoLPacketPatterns = NDIS_PM_WOL_MAGIC_PACKET_SUPPORTED;
        auto g = General();
        // General() wrote revision 1. PowerManagementCapabilitiesEx belongs to revision 2, so the
        // revision and size are raised together before it is filled in.
        g.GeneralAttributes.Header.Revision = 2;
        g.GeneralAttributes.Header.Size = static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2);
        g.GeneralAttributes.SupportedOidList = oids;
        // The length is in bytes, not entries: three 4-byte OIDs give 12, and the host must turn
        // that back into three list elements.
        g.GeneralAttributes.SupportedOidListLength = sizeof(oids);
        g.GeneralAttributes.PowerManagementCapabilitiesEx = &pm;
        g.GeneralAttributes.MacAddressLength = 6;
        NdisMSetMiniportAttributes(a, &g);
        NDIS_HD_SPLIT_ATTRIBUTES hds{};
        hds.Header = {NDIS_OBJECT_TYPE_HD_SPLIT_ATTRIBUTES, 1, static_cast<USHORT>(NDIS_SIZEOF_HD_SPLIT_ATTRIBUTES_REVISION_1)};
        hds.HardwareCapabilities = hds.CurrentCapabilities = 15;
        NDIS_MINIPORT_ADAPTER_ATTRIBUTES assist;
        std::memset(&assist, 0, sizeof(assist));
        assist.HardwareAssistAttributes.Header = {
            NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES, 3,
            static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES_REVISION_3)};
        assist.HardwareAssistAttributes.HDSplitAttributes = &hds;
        NdisMSetMiniportAttributes(a, &assist);
        // The grant arrives through the HDSplitAttributes pointer, so it is copied out after the
        // call and before hds goes out of scope with the handler.
        granted = hds;
        return NDIS_STATUS_SUCCESS;
    };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host_.AdapterContext(0), &g_context);
    auto general = host_.GeneralAttributesOf(0);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->SupportedOids, (std::vector<NDIS_OID>{OID_GEN_SUPPORTED_LIST, OID_GEN_STATISTICS, OID_PNP_SET_POWER}));
    ASSERT_TRUE(general->PmCapabilities);
    EXPECT_EQ(general->PmCapabilities->SupportedWoLPacketPatterns, NDIS_PM_WOL_MAGIC_PACKET_SUPPORTED);
    // hds began zeroed and the handler never set this flag, the backfill size or the header size,
    // so all three values must come from the host.
    EXPECT_EQ(granted.HDSplitFlags, NDIS_HD_SPLIT_ENABLE_HEADER_DATA_SPLIT);
    EXPECT_EQ(granted.BackfillSize, 64u);
    EXPECT_EQ(granted.MaxHeaderSize, 256u);
    host_.HaltAdapter(0);
}

// Leaves a memory block and a timer behind a failed start, then a timer behind a halt. One "leak"
// check is expected for each object left over.
TEST_F(AdapterTest, EverythingOfAFailedStartOrAHaltIsReleased)
{
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    NDIS_HANDLE timer = nullptr;
    void* block = nullptr;
    Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        SetBasicAttributes(a, &g_context);
        block = NdisAllocateMemoryWithTagPriority(a, 100, 0x544C4E51, LowPoolPriority);
        timer = NewTimer(a, [](PVOID, PVOID, PVOID, PVOID) {});
        // The failure comes after both allocations, so the host has something to find when it
        // looks at what the start left.
        return NDIS_STATUS_RESOURCES;
    };
    auto checks = FailuresOf([&] { EXPECT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_RESOURCES); });
    EXPECT_EQ(checks, (std::vector<std::string>{"leak", "leak"}));
    // Of the two leaks, the one recorded last must name the timer object, which was allocated
    // after the memory block.
    EXPECT_NE(host_.Failures().back().Message.find("timer object"), std::string::npos);
    // The reported objects still exist and are freed here by hand, so that the second half starts
    // with nothing left over and can expect exactly one leak.
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisFreeMemory(block, 0, 0);
        NdisFreeTimerObject(timer);
    });

    Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        timer = NewTimer(a, [](PVOID, PVOID, PVOID, PVOID) {});
        return SetBasicAttributes(a, &g_context);
    };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    checks = FailuresOf([&] { host_.HaltAdapter(0); });
    EXPECT_EQ(checks, std::vector<std::string>{"leak"});
    // A leak is reported but does not stop the halt: the adapter still reaches Halted.
    EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Halted);
}

// Follows a pended pause and pended resets through their completion calls, then a pause whose
// completion does not come. The handles are static because the callbacks are captureless lambdas.
TEST_F(AdapterTest, PendingPauseAndResetWaitForTheirCompletion)
{
    StartMini();
    static NDIS_HANDLE adapter;
    adapter = host_.AdapterHandle(0);
    static NDIS_HANDLE item;
    host_.RunAt(PASSIVE_LEVEL, [&] { item = NdisAllocateIoWorkItem(adapter); });
    // Pends the pause and leaves its completion to a work item. PauseAdapter must run that item
    // before it returns, which is why the caller sees SUCCESS and not PENDING.
    Mini().pause = [](NDIS_HANDLE) {
        NdisQueueIoWorkItem(item, [](PVOID, NDIS_HANDLE) { NdisMPauseComplete(adapter); }, nullptr);
        return NDIS_STATUS_PENDING;
    };
    EXPECT_EQ(host_.PauseAdapter(0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Paused);

    // The pause has already completed, so a second completion has nothing to answer and must be
    // reported.
    auto checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, [] { NdisMPauseComplete(adapter); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"completion"}) << "nothing pending";

    static NDIS_HANDLE timer;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        timer = NewTimer(adapter, [](PVOID, PVOID, PVOID, PVOID) {
            NdisMResetComplete(adapter, NDIS_STATUS_SUCCESS, TRUE);
        });
    });
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) {
        LARGE_INTEGER due;
        due.QuadPart = -20000000;  // 2 s
        NdisSetTimerObject(timer, due, 0, nullptr);
        return NDIS_STATUS_PENDING;
    };
    // Timer due times are in 100 ns units, negative for relative, while the host clock counts
    // microseconds: 20,000,000 units are 2,000,000 on the clock, the exact time the reset must
    // take.
    uint64_t before = host_.Now();
    auto result = host_.ResetAdapter(0, DISPATCH_LEVEL);
    EXPECT_TRUE(result.Pended);
    // The handler itself returned PENDING, so this status and the addressing flag below are the
    // ones the timer passed to NdisMResetComplete.
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(result.AddressingReset);
    EXPECT_EQ(host_.Now() - before, 2000000u);

    // A reset another processor issues is not waited for: its completion is recorded, in
    // order with the OID requests' completions.
    before = host_.Now();
    // StartReset returns as soon as the handler has pended: the clock has not moved and no second
    // completion is recorded yet.
    EXPECT_EQ(host_.StartReset(0, PASSIVE_LEVEL, 1), NDIS_STATUS_PENDING);
    EXPECT_EQ(host_.Now(), before);
    EXPECT_EQ(host_.ResetCompletions(0).size(), 1u) << "the reset above only";
    static PNDIS_OID_REQUEST pended;
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        pended = request;
        return NDIS_STATUS_PENDING;
    };
    // Advances exactly to the timer's due time, which is enough for the completion to be recorded
    // with the time before + 2000000.
    host_.AdvanceTime(2000000);
    ASSERT_EQ(host_.ResetCompletions(0).size(), 2u);
    const auto reset = host_.ResetCompletions(0).back();
    EXPECT_EQ(reset.Status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(reset.AddressingReset);
    EXPECT_EQ(reset.TimeUs, before + 2000000);
    NDIS_OID_REQUEST request;
    ULONG value = 0;
    qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &value, sizeof(value));
    // The request goes out after the second reset has completed, so its completion must come next
    // in the recorded order.
    ASSERT_EQ(host_.StartOid(0, &request), NDIS_STATUS_PENDING);
    host_.RunAt(DISPATCH_LEVEL, [] { NdisMOidRequestComplete(adapter, pended, NDIS_STATUS_SUCCESS); });
    ASSERT_FALSE(host_.OidCompletions(0).empty());
    // OID and reset completions draw on one sequence counter: if the first reset has number n, the
    // second has n + 1 and this request n + 2.
    EXPECT_EQ(host_.OidCompletions(0).back().Sequence, reset.Sequence + 1);
    EXPECT_EQ(host_.ResetCompletions(0).front().Sequence + 1, reset.Sequence);

    Mini().pause = [](NDIS_HANDLE) { return NDIS_STATUS_PENDING; };
    // The adapter has been paused since the first part of the test, so it is restarted to give the
    // next pause something to stop.
    ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    checks = FailuresOf([&] { EXPECT_EQ(host_.PauseAdapter(0), NDIS_STATUS_PENDING); });
    EXPECT_EQ(checks, std::vector<std::string>{"completion"}) << "a pause that never completes";
    // Answers the pause that is still pending and frees the work item and timer, so that the halt
    // below finds nothing outstanding or left over.
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisMPauseComplete(adapter);
        NdisFreeIoWorkItem(item);
        NdisFreeTimerObject(timer);
    });
    host_.HaltAdapter(0);
}

// The host's wait for a pended reset is answered by that reset's own completion, whatever the
// adapter's reset state says by the time the host looks: here another processor's reset, which
// the driver answers at once (a removal's, say), follows the completion before the waiter runs.
TEST_F(AdapterTest, AResetWaitIsAnsweredByItsOwnCompletion)
{
    StartMini();
    static NDIS_HANDLE adapter;
    static NDIS_HANDLE timer;
    static int calls;
    adapter = host_.AdapterHandle(0);
    // Statics keep their value between runs of a test in one process, so the counter is set back
    // here.
    calls = 0;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        // Completes the first reset, then schedules the second at the current time, so it runs
        // without the clock moving and before the waiting ResetAdapter looks at the result.
        timer = NewTimer(adapter, [](PVOID, PVOID, PVOID, PVOID) {
            NdisMResetComplete(adapter, NDIS_STATUS_SOFT_ERRORS, TRUE);
            auto& host = qxe::host::Get();
            host.Schedule(host.Now(), [] { qxe::host::Get().StartReset(0, PASSIVE_LEVEL, 1); });
        });
    });
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) {
        // The first call pends and arms the timer; the second returns HARD_ERRORS at once. The
        // differing statuses show which of the two resets the waiter was given.
        if (++calls > 1) {
            return NDIS_STATUS_HARD_ERRORS;
        }
        LARGE_INTEGER due;
        due.QuadPart = -10000000;  // 1 s
        NdisSetTimerObject(timer, due, 0, nullptr);
        return NDIS_STATUS_PENDING;
    };
    const auto result = host_.ResetAdapter(0);
    EXPECT_TRUE(result.Pended);
    // SOFT_ERRORS belongs to the first reset's completion. A host that read the adapter's latest
    // reset result would give HARD_ERRORS here.
    EXPECT_EQ(result.Status, NDIS_STATUS_SOFT_ERRORS);
    EXPECT_TRUE(result.AddressingReset);
    EXPECT_EQ(calls, 2) << "the second reset came before the waiter looked";
    host_.RunAt(PASSIVE_LEVEL, [] { NdisFreeTimerObject(timer); });
    host_.HaltAdapter(0);
}

// A request the host hands to the handler says so; one NDIS would not issue (here a halt is under
// way; in a threaded run a removal's halt may begin during a set-power's pause) is answered
// failure without the handler, and says it was not issued: the failure is not the driver's.
TEST_F(AdapterTest, ARequestNdisWouldNotIssueSaysSo)
{
    StartMini();
    static int calls;
    calls = 0;
    // Answers with NOT_SUPPORTED, which differs from the FAILURE expected for a request that never
    // gets here, so the status alone tells the two paths apart.
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST) {
        ++calls;
        return NDIS_STATUS_NOT_SUPPORTED;
    };
    const auto issued = host_.Query(0, OID_GEN_LINK_SPEED, 8);
    EXPECT_TRUE(issued.Issued);
    EXPECT_EQ(issued.Status, NDIS_STATUS_NOT_SUPPORTED);
    qxe::host::OidResult refused;
    // Preset to true so that the false expected later can only come from the query made during the
    // halt.
    refused.Issued = true;
    // Asks from inside the halt handler, when the halt is certainly under way. The captured locals
    // are still alive because HaltAdapter is called from this test.
    Mini().halt = [&](NDIS_HANDLE) { refused = host_.Query(0, OID_GEN_LINK_SPEED, 8); };
    host_.HaltAdapter(0);
    EXPECT_FALSE(refused.Issued);
    EXPECT_EQ(refused.Status, NDIS_STATUS_FAILURE);
    // The count stays at the one issued request: the handler was not entered for the refused one.
    EXPECT_EQ(calls, 1);
}

// One request pends and completes properly. After that come three mistakes: more bytes claimed
// than the buffer holds, a short-buffer answer without the needed size, and a second completion of
// the same request.
TEST_F(AdapterTest, OidRequestsCompleteOnceWithinTheirBuffer)
{
    StartMini();
    static NDIS_HANDLE adapter;
    adapter = host_.AdapterHandle(0);
    static PNDIS_OID_REQUEST parked;
    static NDIS_HANDLE timer;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        // Finishes the parked request as a driver would: it writes the data into the request's own
        // buffer, sets the byte count, and only then completes it.
        timer = NewTimer(adapter, [](PVOID, PVOID, PVOID, PVOID) {
            ULONG speed = 1000;
            std::memcpy(parked->DATA.QUERY_INFORMATION.InformationBuffer, &speed, 4);
            parked->DATA.QUERY_INFORMATION.BytesWritten = 4;
            NdisMOidRequestComplete(adapter, parked, NDIS_STATUS_SUCCESS);
        });
    });
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        // A reference, so that BytesWritten is set in the request itself and not in a copy.
        auto& q = request->DATA.QUERY_INFORMATION;
        switch (q.Oid) {
        case OID_GEN_LINK_SPEED: {
            parked = request;
            LARGE_INTEGER due;
            // 1,000,000 units of 100 ns, that is 0.1 s; Query has to wait that long for its
            // answer.
            due.QuadPart = -1000000;
            NdisSetTimerObject(timer, due, 0, nullptr);
            return NDIS_STATUS_PENDING;
        }
        case OID_GEN_VENDOR_ID:
            // With the 4-byte buffer used below this claims 5 bytes written, one more than fits.
            q.BytesWritten = q.InformationBufferLength + 1;
            return NDIS_STATUS_SUCCESS;
        default:
            return NDIS_STATUS_BUFFER_TOO_SHORT;  // and forgets BytesNeeded
        }
    };
    auto result = host_.Query(0, OID_GEN_LINK_SPEED, 4);
    EXPECT_TRUE(result.Pended);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(result.BytesWritten, 4u);
    ULONG speed;
    std::memcpy(&speed, result.Data.data(), 4);
    EXPECT_EQ(speed, 1000u);
    // One completion is recorded for the one pended request.
    EXPECT_EQ(host_.OidCompletions(0).size(), 1u);

    // The three calls match the three expected checks in order: BytesWritten too large,
    // BytesNeeded not set, and the link speed request completed again.
    auto checks = FailuresOf([&] {
        host_.Query(0, OID_GEN_VENDOR_ID, 4);
        host_.Query(0, OID_GEN_MAC_OPTIONS, 2);
        host_.RunAt(DISPATCH_LEVEL, [] { NdisMOidRequestComplete(adapter, parked, NDIS_STATUS_SUCCESS); });
    });
    EXPECT_EQ(checks, (std::vector<std::string>{"oid", "oid", "completion"}));
    host_.RunAt(PASSIVE_LEVEL, [] { NdisFreeTimerObject(timer); });
    host_.HaltAdapter(0);
}

// Indicates status at three moments: inside initialize before the general attributes, on a started
// adapter, and after the halt. The first and last must raise an "indication" check.
TEST_F(AdapterTest, StatusIndicationsNeedTheGeneralAttributesAndALiveAdapter)
{
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    Mini().initialize = [](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        auto r = Registration();
        NdisMSetMiniportAttributes(a, &r);
        NDIS_LINK_STATE early{};
        // Falls between the registration and the general attributes, which is too early. The start
        // itself still succeeds, because the handler goes on to set the general attributes.
        Indicate(a, NDIS_STATUS_LINK_STATE, &early, sizeof(early));
        auto g = General();
        return NdisMSetMiniportAttributes(a, &g);
    };
    auto checks = FailuresOf([&] { ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(checks, std::vector<std::string>{"indication"});
    NDIS_HANDLE adapter = host_.AdapterHandle(0);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NDIS_LINK_STATE state{};
        state.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(NDIS_SIZEOF_LINK_STATE_REVISION_1)};
        state.MediaConnectState = MediaConnectStateConnected;
        state.XmitLinkSpeed = 1000000000;
        Indicate(adapter, NDIS_STATUS_LINK_STATE, &state, sizeof(state));
        state.MediaConnectState = MediaConnectStateDisconnected;  // the host kept its own copy
    });
    // The early indication counts too: it raised a check but was recorded all the same, so the one
    // just sent is the second.
    ASSERT_EQ(host_.StatusIndications().size(), 2u);
    const auto& last = host_.StatusIndications().back();
    EXPECT_EQ(last.Code, NDIS_STATUS_LINK_STATE);
    // Asserted before the memcpy so that the copy cannot read past the payload. The 40 bytes are
    // the full size of NDIS_LINK_STATE, alignment padding included.
    ASSERT_EQ(last.Payload.size(), 40u);
    NDIS_LINK_STATE copy;
    std::memcpy(&copy, last.Payload.data(), sizeof(copy));
    EXPECT_EQ(copy.MediaConnectState, MediaConnectStateConnected);
    EXPECT_EQ(copy.XmitLinkSpeed, 1000000000u);
    host_.HaltAdapter(0);
    // The handle was saved before the halt. What is refused here is an indication from an adapter
    // that is no longer alive, so an empty payload is enough.
    checks = FailuresOf([&] { host_.RunAt(PASSIVE_LEVEL, [&] { Indicate(adapter, NDIS_STATUS_LINK_STATE, nullptr, 0); }); });
    EXPECT_EQ(checks, std::vector<std::string>{"indication"});
}

// The ranks are given as offsets into the driver's context, so the host can recognise a lock only
// once the registration attributes have told it where the context lies.
TEST_F(AdapterTest, RegistrationAttributesBindTheContextForLockRanks)
{
    struct Context {
        NDIS_SPIN_LOCK Lock;
        NDIS_SPIN_LOCK SendLock;
    };
    // Each entry holds an offset, a rank and a name. Locks must be taken in rising rank: Lock (10)
    // before SendLock (20).
    host_.SetLockRanks({{offsetof(Context, Lock), 10, "Lock"}, {offsetof(Context, SendLock), 20, "SendLock"}});
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    Context* context = nullptr;
    Mini().initialize = [&](NDIS_HANDLE a, PNDIS_MINIPORT_INIT_PARAMETERS) {
        context = static_cast<Context*>(NdisAllocateMemoryWithTagPriority(a, sizeof(Context), 0x544C4E51, LowPoolPriority));
        NdisAllocateSpinLock(&context->Lock);
        NdisAllocateSpinLock(&context->SendLock);
        // Passes the allocated block as the adapter context, which turns the offsets above into
        // the addresses of these two locks.
        return SetBasicAttributes(a, context);
    };
    Mini().halt = [&](NDIS_HANDLE) { NdisFreeMemory(context, 0, 0); };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    auto checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            // Takes rank 20 first and then asks for rank 10, the wrong way round, which must give
            // one "lock-order" check.
            NdisDprAcquireSpinLock(&context->SendLock);
            NdisDprAcquireSpinLock(&context->Lock);
            NdisDprReleaseSpinLock(&context->Lock);
            NdisDprReleaseSpinLock(&context->SendLock);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"lock-order"});
    // The failure lists what was held when Lock was requested. Seeing the name SendLock proves
    // that the address was matched to its table entry through the context.
    EXPECT_EQ(host_.Failures().back().HeldLocks, std::vector<std::string>{"SendLock"});
    host_.HaltAdapter(0);
}

// NDIS halts only a paused adapter with nothing outstanding: it pauses a running one and waits
// for a request the driver answered PENDING; while one stays outstanding it never calls halt.
TEST_F(AdapterTest, HaltOnlyFromPausedWithNothingOutstanding)
{
    StartMini();
    static NDIS_HANDLE adapter;
    adapter = host_.AdapterHandle(0);
    static PNDIS_OID_REQUEST parked;
    static int halts;
    halts = 0;
    // Parks the request without arranging a completion, so it stays outstanding until the test
    // completes it.
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        parked = request;
        return NDIS_STATUS_PENDING;
    };
    Mini().halt = [](NDIS_HANDLE) { ++halts; };
    NDIS_OID_REQUEST request;
    ULONG speed = 0;
    qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
    ASSERT_EQ(host_.StartOid(0, &request), NDIS_STATUS_PENDING);
    // The first halt cannot finish: the adapter gets as far as Paused, the outstanding request is
    // reported, and the halt handler is not called.
    auto checks = FailuresOf([&] { host_.HaltAdapter(0); });
    EXPECT_EQ(checks, std::vector<std::string>{"completion"}) << "the request never completes";
    EXPECT_EQ(halts, 0);
    EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Paused);

    // Completed a second later: the halt waits for it, then goes ahead.
    host_.Schedule(host_.Now() + 1000000, [] {
        qxe::host::Get().RunAt(DISPATCH_LEVEL, [] { NdisMOidRequestComplete(adapter, parked, NDIS_STATUS_SUCCESS); });
    });
    host_.HaltAdapter(0);
    EXPECT_EQ(halts, 1);
    EXPECT_EQ(host_.OidCompletions(0).size(), 1u);

    // A send kept through the pause: the pause says so, and halt is held back.
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    // Takes the list and never completes it, so the send is still outstanding when the halt pauses
    // the adapter.
    Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST, ULONG) {};
    qxe::host::SendSpec spec;
    spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
    host_.Send(0, host_.BuildSendChain({spec}));
    checks = FailuresOf([&] { host_.HaltAdapter(0); });
    EXPECT_EQ(checks, (std::vector<std::string>{"completion", "completion"})) << "pause, then halt";
    // Still the one halt from before: the kept send held back the second.
    EXPECT_EQ(halts, 1);
}

// After a surprise removal, or when the driver asks for its removal, NDIS goes on to pause and
// halt the adapter (halt action surprise-removed, or device-failed). OID requests arriving in
// between still reach the driver, whose answer must be NDIS_STATUS_NOT_ACCEPTED.
TEST_F(AdapterTest, RemovalPausesAndHaltsAndHandsRequestsToTheDriverToRefuse)
{
    const struct {
        const char* what;
        bool surprise;
        NDIS_HALT_ACTION action;
        NDIS_STATUS answer;
        std::vector<std::string> checks;
    } cases[] = {
        {"surprise removal", true, NdisHaltDeviceSurpriseRemoved, NDIS_STATUS_NOT_ACCEPTED, {}},
        {"the driver asks", false, NdisHaltDeviceFailed, NDIS_STATUS_NOT_ACCEPTED, {}},
        {"surprise removal, answered", true, NdisHaltDeviceSurpriseRemoved, NDIS_STATUS_SUCCESS, {"oid"}},
        {"the driver asks, answered", false, NdisHaltDeviceFailed, NDIS_STATUS_INVALID_LENGTH, {"oid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the fixture up again for each row, because the row before has left its adapter
        // halted.
        SetUp();
        StartMini();
        static int oidsSeen;
        static NDIS_STATUS answer;
        static NDIS_STATUS between;
        oidsSeen = 0;
        answer = c.answer;
        between = NDIS_STATUS_SUCCESS;
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
            ++oidsSeen;
            // Fills in the needed size so that the INVALID_LENGTH row is reported for its answer
            // alone and not also for a missing length.
            request->DATA.QUERY_INFORMATION.BytesNeeded = 4;
            return answer;
        };
        // The pause handler runs between the removal and the halt, so a query made here falls
        // exactly into the window under test.
        Mini().pause = [](NDIS_HANDLE) {
            between = qxe::host::Get().Query(0, OID_GEN_LINK_SPEED, 4).Status;
            return NDIS_STATUS_SUCCESS;
        };
        NDIS_HANDLE adapter = host_.AdapterHandle(0);
        auto checks = FailuresOf([&] {
            if (c.surprise) {
                host_.SurpriseRemove(0);
            } else {
                // The call only asks for the removal and returns success at once; the pause and
                // halt follow when RunToIdle lets the host go on.
                host_.RunAt(DISPATCH_LEVEL, [&] { EXPECT_EQ(NdisMRemoveMiniport(adapter), NDIS_STATUS_SUCCESS); });
            }
            host_.RunToIdle();
        });
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Halted);
        // Tells the two causes apart: the halt handler must be given the surprise-removed action
        // for one and device-failed for the other.
        EXPECT_EQ(Mini().haltAction, c.action);
        EXPECT_EQ(oidsSeen, 1) << "the request reaches the driver";
        EXPECT_EQ(between, c.answer);
    }
}

// From the surprise-removal event on, before NDIS gets round to its pause, the driver is still
// handed OID requests and sends: each request must be answered NDIS_STATUS_NOT_ACCEPTED (at
// once or through its completion), each send list completed inside the send call with a
// failure status.
TEST_F(AdapterTest, AfterTheRemovalEventRequestsAndSendsAreRefusedAtOnce)
{
    enum class Send { Refuse, Succeed, Keep };
    const struct {
        const char* what;
        bool removed;
        NDIS_STATUS answer;
        bool pend;  // the request completes later, through NdisMOidRequestComplete
        Send send;
        std::vector<std::string> checks;
    } cases[] = {
        {"refused", true, NDIS_STATUS_NOT_ACCEPTED, false, Send::Refuse, {}},
        {"refused through the completion", true, NDIS_STATUS_NOT_ACCEPTED, true, Send::Refuse, {}},
        {"request answered", true, NDIS_STATUS_SUCCESS, false, Send::Refuse, {"oid"}},
        {"request completed with success", true, NDIS_STATUS_SUCCESS, true, Send::Refuse, {"oid"}},
        {"send completed as sent", true, NDIS_STATUS_NOT_ACCEPTED, false, Send::Succeed, {"send"}},
        {"send kept", true, NDIS_STATUS_NOT_ACCEPTED, false, Send::Keep, {"send"}},
        {"before the removal", false, NDIS_STATUS_SUCCESS, true, Send::Keep, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartMini();
        static NDIS_HANDLE adapter;
        static NDIS_HANDLE item;
        static PNDIS_OID_REQUEST parked;
        static NDIS_STATUS answer;
        static bool pend;
        static Send mode;
        static PNET_BUFFER_LIST kept;
        // The statics outlive each row, so all that the handlers read is set again before they can
        // run.
        adapter = host_.AdapterHandle(0);
        answer = c.answer;
        pend = c.pend;
        mode = c.send;
        kept = nullptr;
        host_.RunAt(PASSIVE_LEVEL, [] { item = NdisAllocateIoWorkItem(adapter); });
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
            if (!pend) {
                return answer;
            }
            parked = request;
            // The completion carries the same answer as the direct return would, so the pended
            // rows must be judged by the completion status and not by PENDING.
            NdisQueueIoWorkItem(item, [](PVOID, NDIS_HANDLE) { NdisMOidRequestComplete(adapter, parked, answer); },
                                nullptr);
            return NDIS_STATUS_PENDING;
        };
        Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
            // Keeps the list past the end of the send call. The pointer is saved so that the test
            // can complete it afterwards.
            if (mode == Send::Keep) {
                kept = lists;
                return;
            }
            lists->Status = mode == Send::Refuse ? NDIS_STATUS_NOT_ACCEPTED : NDIS_STATUS_SUCCESS;
            NdisMSendNetBufferListsComplete(adapter, lists, 0);
        };
        if (c.removed) {
            // The device is marked gone before the driver hears of it. The event is sent alone, so
            // the adapter is still running when the request and send arrive.
            host_.Device(0).SetGone(true);
            host_.PnPEvent(0, NdisDevicePnPEventSurpriseRemoved);
        }
        qxe::host::SendSpec spec;
        spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
        auto checks = FailuresOf([&] {
            EXPECT_EQ(host_.Query(0, OID_GEN_LINK_SPEED, 4).Status, c.answer);
            host_.Send(0, host_.BuildSendChain({spec}));
        });
        EXPECT_EQ(checks, c.checks);
        // Runs after the checks have been compared: completes a kept send and frees the work item,
        // so the row leaves neither behind.
        host_.RunAt(PASSIVE_LEVEL, [] {
            if (kept != nullptr) {
                kept->Status = NDIS_STATUS_NOT_ACCEPTED;
                NdisMSendNetBufferListsComplete(adapter, kept, 0);
            }
            NdisFreeIoWorkItem(item);
        });
    }
}

// How a reset may finish: with a documented status, returned or completed; from NDIS 6.30 on
// with every send and the pending OID request completed first (NDIS no longer does it).
TEST_F(AdapterTest, ResetFinishesWithADocumentedStatusAndNothingOutstanding)
{
    const struct {
        const char* what;
        UCHAR minor;           // the driver's NDIS 6.x
        bool pend;             // completed later instead of returned
        NDIS_STATUS status;
        bool sendHeld;
        bool oidHeld;
        std::vector<std::string> checks;
    } cases[] = {
        {"soft errors, returned", 40, false, NDIS_STATUS_SOFT_ERRORS, false, false, {}},
        {"hard errors, completed", 40, true, NDIS_STATUS_HARD_ERRORS, false, false, {}},
        {"not ready, returned", 40, false, NDIS_STATUS_ADAPTER_NOT_READY, false, false, {"completion"}},
        {"not ready, completed", 40, true, NDIS_STATUS_ADAPTER_NOT_READY, false, false, {"completion"}},
        {"a send held, 6.30", 30, false, NDIS_STATUS_SUCCESS, true, false, {"completion"}},
        {"a send held at completion, 6.40", 40, true, NDIS_STATUS_SUCCESS, true, false, {"completion"}},
        {"an OID request held, 6.40", 40, false, NDIS_STATUS_SUCCESS, false, true, {"completion"}},
        {"a send held, 6.20", 20, false, NDIS_STATUS_SUCCESS, true, false, {}},
        {"an earlier reset still runs", 40, false, NDIS_STATUS_RESET_IN_PROGRESS, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Must come before StartMini, which loads the driver with these characteristics.
        Mini().chars.MinorNdisVersion = c.minor;
        StartMini();
        static NDIS_HANDLE adapter;
        static NDIS_HANDLE item;
        static NDIS_STATUS status;
        static bool pend;
        adapter = host_.AdapterHandle(0);
        status = c.status;
        pend = c.pend;
        host_.RunAt(PASSIVE_LEVEL, [] { item = NdisAllocateIoWorkItem(adapter); });
        // Neither the send nor the OID handler ever completes its work, so whatever a row issues
        // is still outstanding when the reset finishes.
        Mini().send = [](NDIS_HANDLE, PNET_BUFFER_LIST, ULONG) {};
        Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST) { return NDIS_STATUS_PENDING; };
        Mini().reset = [](NDIS_HANDLE, PBOOLEAN) {
            // Finishes the reset by its return value; otherwise the work item passes the same
            // status to NdisMResetComplete.
            if (!pend) {
                return status;
            }
            NdisQueueIoWorkItem(item, [](PVOID, NDIS_HANDLE) { NdisMResetComplete(adapter, status, FALSE); }, nullptr);
            return NDIS_STATUS_PENDING;
        };
        if (c.sendHeld) {
            qxe::host::SendSpec spec;
            spec.NetBuffers.push_back({std::vector<uint8_t>(60, 0x5A)});
            host_.Send(0, host_.BuildSendChain({spec}));
        }
        // Declared outside the block because a pended request must stay alive until the reset
        // below has finished.
        NDIS_OID_REQUEST request;
        ULONG speed = 0;
        if (c.oidHeld) {
            qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed,
                                            sizeof(speed));
            ASSERT_EQ(host_.StartOid(0, &request), NDIS_STATUS_PENDING);
        }
        auto checks = FailuresOf([&] { host_.ResetAdapter(0); });
        EXPECT_EQ(checks, c.checks);
    }
}

// A halt that waits for a request under way (after its pause) is part of the halt: NDIS's
// hang check, whose periods fall due meanwhile, stays off until the adapter is gone.
TEST_F(AdapterTest, NdisHangCheckStaysOffWhileTheHaltWaits)
{
    static int checks;
    static NDIS_HANDLE adapter;
    static NDIS_HANDLE timer;
    static PNDIS_OID_REQUEST parked;
    checks = 0;
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    // Set before the adapter is initialized, since the check period is counted from there.
    host_.DeviceKnobsOf(0).NdisHangCheck = true;
    // Answers TRUE, so a check let through would not only be counted but also lead to a reset.
    Mini().checkForHang = [](NDIS_HANDLE) {
        ++checks;
        return static_cast<BOOLEAN>(TRUE);
    };
    Mini().reset = [](NDIS_HANDLE, PBOOLEAN) { return NDIS_STATUS_SUCCESS; };
    // A request the driver completes 5 s after it came.
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        parked = request;
        LARGE_INTEGER due;
        // 50,000,000 units of 100 ns are 5 s, or the 5,000,000 microseconds by which the clock
        // must move during the halt.
        due.QuadPart = -50000000;
        NdisSetTimerObject(timer, due, 0, nullptr);
        return NDIS_STATUS_PENDING;
    };
    // The timer has to live until the halt handler runs, because it is what completes the request
    // the halt is waiting for.
    Mini().halt = [](NDIS_HANDLE) { NdisFreeTimerObject(timer); };
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    adapter = host_.AdapterHandle(0);
    host_.RunAt(PASSIVE_LEVEL, [] {
        timer = NewTimer(adapter, [](PVOID, PVOID, PVOID, PVOID) {
            NdisMOidRequestComplete(adapter, parked, NDIS_STATUS_SUCCESS);
        });
    });
    ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    NDIS_OID_REQUEST request;
    ULONG speed = 0;
    qxe::host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
    ASSERT_EQ(host_.StartOid(0, &request), NDIS_STATUS_PENDING);
    const uint64_t start = host_.Now();
    host_.HaltAdapter(0);
    EXPECT_EQ(host_.Now() - start, 5000000u) << "the halt waited for the request";
    EXPECT_EQ(checks, 0) << "hang checks during the halt";
    EXPECT_EQ(host_.StateOf(0), qxe::host::AdapterState::Halted);
}

// NDIS's own hang check (a device knob, as a real system runs it): every
// CheckForHangTimeInSeconds from the initialize (2 s when the driver gives 0), at passive level
// and never inside a driver routine; a TRUE answer resets the adapter. No check while that reset
// is pending or the device sleeps, none after the halt; a reset the host is asked for meanwhile
// waits for NDIS's own first.
TEST_F(AdapterTest, NdisHangCheckRunsPeriodicallyAndResetsOnTrue)
{
    static std::vector<uint64_t> checks;
    static std::vector<uint64_t> resets;
    static bool hung;
    static bool inOid;
    static NDIS_HANDLE adapter;
    static NDIS_HANDLE timer;
    checks.clear();
    resets.clear();
    hung = false;
    inOid = false;
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    AddAdapter();
    host_.DeviceKnobsOf(0).NdisHangCheck = true;
    Mini().checkForHang = [this](NDIS_HANDLE) {
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        EXPECT_FALSE(inOid) << "a check inside a driver routine";
        checks.push_back(host_.Now());
        // The test switches hung to decide whether the next check asks for a reset.
        return static_cast<BOOLEAN>(hung);
    };
    // A reset that takes 3 s.
    Mini().reset = [this](NDIS_HANDLE, PBOOLEAN) {
        resets.push_back(host_.Now());
        LARGE_INTEGER due;
        // 30,000,000 units of 100 ns; every reset in this test, NDIS's or the host's, takes this
        // long.
        due.QuadPart = -30000000;
        NdisSetTimerObject(timer, due, 0, nullptr);
        return NDIS_STATUS_PENDING;
    };
    Mini().oid = [](NDIS_HANDLE, PNDIS_OID_REQUEST request) {
        // The Oid is the first field of both the query and the set part of the union, so this one
        // test serves both kinds of request.
        if (request->DATA.SET_INFORMATION.Oid != OID_PNP_SET_POWER) {
            // A request that waits 2.5 s for an event that never comes.
            inOid = true;
            NDIS_EVENT event;
            NdisInitializeEvent(&event);
            // The timeout is in milliseconds. The host's clock moves on by 2.5 s while the driver
            // is still inside its handler, so a check period can fall due there.
            NdisWaitEvent(&event, 2500);
            inOid = false;
        }
        return NDIS_STATUS_SUCCESS;
    };
    const uint64_t start = host_.Now();
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    adapter = host_.AdapterHandle(0);
    host_.RunAt(PASSIVE_LEVEL, [] {
        timer = NewTimer(adapter, [](PVOID, PVOID, PVOID, PVOID) { NdisMResetComplete(adapter, NDIS_STATUS_SUCCESS, TRUE); });
    });
    ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    // Stops one microsecond short of 2 s to show that the check is not early; the next single step
    // must bring it.
    host_.AdvanceTime(1999999);
    EXPECT_TRUE(checks.empty());
    host_.AdvanceTime(1);
    EXPECT_EQ(checks, std::vector<uint64_t>{start + 2000000});

    // A period that falls due inside a request runs once the request has returned; the next
    // follows a period later.
    host_.AdvanceTime(1000000);
    ULONG value = 0;
    EXPECT_EQ(host_.Query(0, OID_GEN_LINK_SPEED, sizeof(value)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(checks, (std::vector<uint64_t>{start + 2000000, start + 5500000}));

    // TRUE: NDIS resets the adapter, and checks no more while the reset is pending.
    hung = true;
    // From 5.5 s this reaches 7.5 s, one period after the delayed check. The check answers TRUE
    // and the reset starts at the same moment.
    host_.AdvanceTime(2000000);
    EXPECT_EQ(resets, std::vector<uint64_t>{start + 7500000});
    EXPECT_EQ(host_.NdisHangResets(0), std::vector<uint64_t>{start + 7500000});
    hung = false;
    // Goes on to 10 s, past the period due at 9.5 s but short of the reset's end at 10.5 s.
    host_.AdvanceTime(2500000);
    EXPECT_EQ(checks.size(), 3u) << "none at 9.5 s: the reset is pending";
    // The host's reset waits for NDIS's own, completed at 10.5 s.
    const auto second = host_.ResetAdapter(0);
    EXPECT_TRUE(second.Pended);
    EXPECT_EQ(resets, (std::vector<uint64_t>{start + 7500000, start + 10500000}));
    ASSERT_EQ(host_.ResetCompletions(0).size(), 2u);
    EXPECT_EQ(host_.Now(), start + 13500000);

    // None while the device sleeps.
    std::vector<uint8_t> d3 = {NdisDeviceStateD3, 0, 0, 0};
    std::vector<uint8_t> d0 = {NdisDeviceStateD0, 0, 0, 0};
    ASSERT_EQ(host_.Set(0, OID_PNP_SET_POWER, d3).Status, NDIS_STATUS_SUCCESS);
    // Taken after the adapter has gone to sleep and used as the base for the counts below, so they
    // do not depend on how many checks came before.
    const size_t asleep = checks.size();
    host_.AdvanceTime(5000000);
    EXPECT_EQ(checks.size(), asleep);
    ASSERT_EQ(host_.Set(0, OID_PNP_SET_POWER, d0).Status, NDIS_STATUS_SUCCESS);
    host_.AdvanceTime(2000000);
    EXPECT_EQ(checks.size(), asleep + 1);

    // None after the halt; a new initialize starts the period again, the driver's own.
    host_.RunAt(PASSIVE_LEVEL, [] { NdisFreeTimerObject(timer); });
    host_.HaltAdapter(0);
    host_.AdvanceTime(5000000);
    EXPECT_EQ(checks.size(), asleep + 1);
    Mini().checkForHangSeconds = 3;
    const uint64_t again = host_.Now();
    ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
    // No restart is needed: the period runs from the initialize, and the driver's 3 s now replaces
    // the default of 2 s.
    host_.AdvanceTime(3000000);
    ASSERT_EQ(checks.size(), asleep + 2);
    EXPECT_EQ(checks.back(), again + 3000000);
    // The earlier hang reset at 7.5 s is no longer listed: the record starts empty with the new
    // initialize.
    EXPECT_TRUE(host_.NdisHangResets(0).empty());
    host_.HaltAdapter(0);
}
