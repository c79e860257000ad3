// OID dispatch: the state gate, the request types, the parked link-state
// queries with their completion, cancel and abort, and the diagnostic lock.

#include "requests/oid_fixture.h"

#include <algorithm>
#include <cstring>

#include "miniport/adapter_life.h"
#include "requests/control_device.h"
#include "requests/oid_request.h"
#include "miniport/miniport.h"

namespace qxe::test {
namespace {

using OidDispatchTest = OidTest;

// Both gate bits as one mask, so a case can clear what the case before it set.
constexpr ULONG kGateFlags = fMP_ADAPTER_REMOVE_IN_PROGRESS | fMP_ADAPTER_RESET_IN_PROGRESS;

struct GateCase {
    const char* Name;
    ULONG Flags;
    NDIS_STATUS Expected;
};

TEST_F(OidDispatchTest, StateGateRefusesEveryRequestType)
{
    Start();
    // The last case sets both flags and expects NDIS_STATUS_NOT_ACCEPTED, so removal must be
    // tested before reset. With the order swapped it would return NDIS_STATUS_REQUEST_ABORTED.
    const GateCase cases[] = {
        {"removed", fMP_ADAPTER_REMOVE_IN_PROGRESS, NDIS_STATUS_NOT_ACCEPTED},
        {"reset", fMP_ADAPTER_RESET_IN_PROGRESS, NDIS_STATUS_REQUEST_ABORTED},
        {"removed during reset", fMP_ADAPTER_REMOVE_IN_PROGRESS | fMP_ADAPTER_RESET_IN_PROGRESS,
         NDIS_STATUS_NOT_ACCEPTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only the two gate bits are replaced. The other adapter flags keep the state Start left,
        // so a refusal can come only from the gate.
        Adapter()->Flags = (Adapter()->Flags & ~kGateFlags) | c.Flags;
        EXPECT_EQ(Query(OID_GEN_SUPPORTED_LIST, 512).Status, c.Expected);
        EXPECT_EQ(Query(OID_GEN_XMIT_OK, 8, 0, DISPATCH_LEVEL).Status, c.Expected);
        EXPECT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(1)).Status, c.Expected);
        // A method request on an open adapter gets NDIS_STATUS_NOT_SUPPORTED (see the next test).
        // Getting the gate's status here shows that the gate is consulted before the request type.
        EXPECT_EQ(Host().Query(0, OID_GEN_SUPPORTED_LIST, 512, PASSIVE_LEVEL, NdisRequestMethod).Status, c.Expected);
        if (NdisAtLeast(0x620)) {
            NDIS_OID_REQUEST direct;
            ULONG buffer[128];
            host::Host::InitOidRequest(direct, NdisRequestQueryInformation, OID_GEN_SUPPORTED_LIST, buffer, sizeof(buffer));
            // The last argument selects the direct path, which also answers
            // NDIS_STATUS_NOT_SUPPORTED when the gate is open. The request and its buffer live on
            // this stack frame, so the answer has to be immediate.
            EXPECT_EQ(Host().StartOid(0, &direct, PASSIVE_LEVEL, true), c.Expected);
        }
        // Nothing ran: the filter was not stored.
        EXPECT_EQ(Adapter()->PacketFilter, 0u);
    }
    // The same query that was refused in each case now succeeds, so the gate depends on the
    // current flags and leaves no lasting state behind.
    Adapter()->Flags &= ~kGateFlags;
    EXPECT_EQ(Query(OID_GEN_SUPPORTED_LIST, 512).Status, NDIS_STATUS_SUCCESS);
}

TEST_F(OidDispatchTest, RequestTypesAndDirectPath)
{
    Start();
    // A statistics query for an ordinary OID is accepted like a plain information query.
    EXPECT_EQ(Host().Query(0, OID_GEN_MAXIMUM_SEND_PACKETS, 4, PASSIVE_LEVEL, NdisRequestQueryStatistics).Status,
              NDIS_STATUS_SUCCESS);
    auto method = Host().Query(0, OID_GEN_SUPPORTED_LIST, 512, PASSIVE_LEVEL, NdisRequestMethod);
    EXPECT_EQ(method.Status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(method.BytesWritten, 0u);
    if (!NdisAtLeast(0x620)) return;     // no direct path in NDIS 6.0
    // OID_GEN_SUPPORTED_LIST succeeds on the regular path, so the refusal here is due to the
    // direct path and not to the OID. OID_GEN_LINK_SPEED is one of the OIDs that can park on the
    // regular path.
    for (NDIS_OID oid : {NDIS_OID(OID_GEN_SUPPORTED_LIST), NDIS_OID(OID_GEN_LINK_SPEED)}) {
        NDIS_OID_REQUEST direct;
        ULONG buffer[128] = {};
        host::Host::InitOidRequest(direct, NdisRequestQueryInformation, oid, buffer, sizeof(buffer));
        EXPECT_EQ(Host().StartOid(0, &direct, DISPATCH_LEVEL, true), NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(direct.DATA.QUERY_INFORMATION.BytesWritten, 0u);
    }
    // The address of a local serves as an id that belongs to no request. Nothing is expected of
    // the call except that it returns.
    Host().CancelOid(0, &method, PASSIVE_LEVEL, true);
}

// A link-state query started while link detection runs; the request stays the test's.
struct ParkedQuery {
    // While parked, the adapter holds a pointer to this request, so the object must stay alive
    // until the request is completed, cancelled or aborted.
    NDIS_OID_REQUEST Request;
    // A fill pattern that differs from every expected answer, so a test can tell whether the
    // driver wrote to the buffer.
    ULONG Buffer = 0xCCCCCCCC;
};

TEST_F(OidDispatchTest, LinkStateQueriesParkDuringDetectionAndCompleteFromTheWatchdog)
{
    // OID_GEN_LINK_SPEED is reported in units of 100 bit/s. A CurrentSpeed of 100 (Mbit/s) is
    // 100,000,000 bit/s, hence the 1,000,000 expected below.
    Start(46, [](PMP_ADAPTER a) { a->CurrentSpeed = 100; });
    struct Case {
        NDIS_OID Oid;
        ULONG MediaState;
        ULONG Expected;
    };
    // The two connect enumerations number their states differently: MediaConnectStateConnected is
    // 1 but NdisMediaStateConnected is 0, and disconnected is 2 against 1. Copying MediaState
    // straight into the buffer would fail both media cases.
    const Case cases[] = {
        {OID_GEN_LINK_SPEED, MediaConnectStateConnected, 1000000},
        {OID_GEN_MEDIA_CONNECT_STATUS, MediaConnectStateConnected, NdisMediaStateConnected},
        {OID_GEN_MEDIA_CONNECT_STATUS, MediaConnectStateDisconnected, NdisMediaStateDisconnected},
    };
    for (const auto& c : cases) {
        PMP_ADAPTER a = Adapter();
        // This flag alone makes the driver park the query; no real link detection has to run.
        a->Flags |= fMP_ADAPTER_LINK_DETECTION;
        ParkedQuery q;
        host::Host::InitOidRequest(q.Request, NdisRequestQueryInformation, c.Oid, &q.Buffer, sizeof(q.Buffer));
        // An assertion, because the rest of the iteration needs a parked request. It must also be
        // completed before the iteration ends, since q goes out of scope there.
        ASSERT_EQ(Host().StartOid(0, &q.Request), NDIS_STATUS_PENDING);
        EXPECT_EQ(a->PendedOidRequest, &q.Request);
        EXPECT_EQ(q.Request.DATA.QUERY_INFORMATION.BytesWritten, 0u);

        // The watchdog does nothing while detection still runs.
        BOOLEAN done = TRUE;
        // NICCompletePendedOidRequest is called with the adapter lock held. The Dpr lock routines
        // do not raise the IRQL themselves, so the code has to run at DISPATCH_LEVEL already.
        Run([&] {
            NdisDprAcquireSpinLock(&a->Lock);
            done = NICCompletePendedOidRequest(a, TRUE);
            NdisDprReleaseSpinLock(&a->Lock);
        }, DISPATCH_LEVEL);
        EXPECT_FALSE(done);

        a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
        // The media state is set only after the query was parked, so the expected value can come
        // only from an answer worked out at completion time.
        a->MediaState = c.MediaState;
        // Completions pile up over the cases, so the check is for one more than before rather than
        // for a fixed count.
        const size_t before = Host().OidCompletions(0).size();
        Run([&] {
            NdisDprAcquireSpinLock(&a->Lock);
            done = NICCompletePendedOidRequest(a, TRUE);
            NdisDprReleaseSpinLock(&a->Lock);
        }, DISPATCH_LEVEL);
        EXPECT_TRUE(done);
        ASSERT_EQ(Host().OidCompletions(0).size(), before + 1);
        EXPECT_EQ(Host().OidCompletions(0).back().Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(q.Buffer, c.Expected);
        EXPECT_EQ(q.Request.DATA.QUERY_INFORMATION.BytesWritten, 4u);
        EXPECT_EQ(a->PendedOidRequest, nullptr);
    }
}

TEST_F(OidDispatchTest, ParkedQueryCancelledOnlyByItsOwnId)
{
    Start();
    PMP_ADAPTER a = Adapter();
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    ParkedQuery q;
    host::Host::InitOidRequest(q.Request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &q.Buffer, 4);
    ASSERT_EQ(Host().StartOid(0, &q.Request), NDIS_STATUS_PENDING);

    // Only the address matters: it is an id that no request carries.
    int other = 0;
    Host().CancelOid(0, &other, DISPATCH_LEVEL);
    EXPECT_EQ(a->PendedOidRequest, &q.Request);
    EXPECT_TRUE(Host().OidCompletions(0).empty());

    // The matching id completes the request exactly once, as aborted, and empties the slot. The
    // buffer must keep its fill pattern, because a cancelled query has no answer to give.
    Host().CancelOid(0, q.Request.RequestId);
    ASSERT_EQ(Host().OidCompletions(0).size(), 1u);
    EXPECT_EQ(Host().OidCompletions(0)[0].Status, NDIS_STATUS_REQUEST_ABORTED);
    EXPECT_EQ(a->PendedOidRequest, nullptr);
    EXPECT_EQ(q.Buffer, 0xCCCCCCCCu);
}

TEST_F(OidDispatchTest, ShortLinkQueryIsNotParkedAndOtherOidsNeverPark)
{
    Start();
    Adapter()->Flags |= fMP_ADAPTER_LINK_DETECTION;
    // The length check comes before parking: 2 bytes cannot hold the 4-byte answer, so the query
    // fails at once even though link detection is flagged.
    auto r = Query(OID_GEN_LINK_SPEED, 2);
    EXPECT_FALSE(r.Pended);
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.BytesNeeded, 4u);
    // These requests do not depend on the link state, so they are answered directly while the flag
    // is set.
    EXPECT_FALSE(Query(OID_GEN_MAXIMUM_FRAME_SIZE, 4).Pended);
    EXPECT_FALSE(SetValue(OID_GEN_CURRENT_LOOKAHEAD, ULONG(100)).Pended);
    EXPECT_EQ(Adapter()->PendedOidRequest, nullptr);
}

// In D3 the watchdog is stopped: a tool's PHY restart, which would start link detection, is
// refused while the function sleeps (it answers no register), and a link-state query is
// answered at once, never parked where nothing would answer it.
TEST_F(OidDispatchTest, LinkQueryInD3IsAnsweredAtOnce)
{
    Start();
    // Opening the diagnostic lock first rules it out as the reason for the refusal below. The four
    // bytes are the access code in little-endian order, the same value the lock tests pass as a
    // ULONG.
    ASSERT_EQ(Host().QueryWithInput(0, OID_USERDEF_QNL_ENABLE_DIAG, {0x35, 0x7A, 0x4E, 0x2D}).Status,
              NDIS_STATUS_SUCCESS);
    // 4 is NdisDeviceStateD3; the 1 set at the end is NdisDeviceStateD0, which wakes the adapter
    // again.
    ASSERT_EQ(SetValue(OID_PNP_SET_POWER, ULONG(4)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Host().QueryWithInput(0, OID_USERDEF_QNL_PHY_RESTART_NWAY, {0, 0, 0, 0}).Status,
              NDIS_STATUS_ADAPTER_NOT_READY);
    const auto r = Query(OID_GEN_MEDIA_CONNECT_STATUS, 4);
    EXPECT_FALSE(r.Pended);
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(SetValue(OID_PNP_SET_POWER, ULONG(1)).Status, NDIS_STATUS_SUCCESS);
}

// Nothing answers a parked query once the watchdog stops (reset, sleep, halt): the stop aborts it.
TEST_F(OidDispatchTest, StoppingTheWatchdogAbortsAParkedQuery)
{
    Start();
    Adapter()->Flags |= fMP_ADAPTER_LINK_DETECTION;
    ParkedQuery q;
    host::Host::InitOidRequest(q.Request, NdisRequestQueryInformation, OID_GEN_MEDIA_CONNECT_STATUS, &q.Buffer, 4);
    ASSERT_EQ(Host().StartOid(0, &q.Request), NDIS_STATUS_PENDING);
    // The abort happens inside this call: the completion is expected as soon as it returns, with
    // no later tick of the watchdog.
    Host().RunAt(PASSIVE_LEVEL, [&] { NICCancelLinkDetectTimer(Adapter(), FALSE); });
    ASSERT_EQ(Host().OidCompletions(0).size(), 1u);
    EXPECT_EQ(Host().OidCompletions(0)[0].Status, NDIS_STATUS_REQUEST_ABORTED);
}

// The control device's internal request: a request with its event and status slot.
struct InternalQuery {
    // The request is embedded in the control block, so the driver can get from the parked request
    // to the Event and Status it must fill in.
    MP_CONTROL_REQUEST Control;
    ULONG Buffer = 0;
};

void InitInternal(InternalQuery& q, NDIS_OID oid)
{
    // Clearing comes first, since it would wipe the request set up next. It also leaves FileObject
    // null.
    std::memset(&q.Control, 0, sizeof(q.Control));
    host::Host::InitOidRequest(q.Control.Request, NdisRequestQueryInformation, oid, &q.Buffer, sizeof(q.Buffer));
    // This port number marks the request as internal. It then parks in PendedInternalRequest and
    // finishes through Status and Event instead of an NDIS completion.
    q.Control.Request.PortNumber = MP_CONTROL_REQUEST_PORT;
    // The event starts unsignalled, so a later signal can come only from the driver finishing the
    // request.
    NdisInitializeEvent(&q.Control.Event);
}

TEST_F(OidDispatchTest, InternalRequestParksInItsOwnSlotOnlyOnce)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start();
    PMP_ADAPTER a = Adapter();
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    InternalQuery first, second;
    InitInternal(first, OID_GEN_LINK_SPEED);
    InitInternal(second, OID_GEN_MEDIA_CONNECT_STATUS);
    NDIS_STATUS s1 = 0, s2 = 0;
    // MPQueryInformation is called directly because an internal request does not arrive through
    // NDIS. Both calls are made while detection is flagged, so the second finds the internal slot
    // taken.
    Run([&] {
        s1 = MPQueryInformation(a, &first.Control.Request);
        s2 = MPQueryInformation(a, &second.Control.Request);
    });
    EXPECT_EQ(s1, NDIS_STATUS_PENDING);
    EXPECT_EQ(a->PendedInternalRequest, &first.Control.Request);
    // The second must not take the first's place: its caller would wait for ever.
    EXPECT_EQ(s2, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(a->PendedOidRequest, nullptr);

    // An NDIS query parks beside it; the watchdog completes the NDIS one first.
    ParkedQuery ndis;
    host::Host::InitOidRequest(ndis.Request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &ndis.Buffer, 4);
    // The two slots are independent: a parked internal request does not keep an NDIS query from
    // parking.
    ASSERT_EQ(Host().StartOid(0, &ndis.Request), NDIS_STATUS_PENDING);
    a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
    // One tick finishes at most one request, so two parked requests need two ticks.
    auto tick = [&] {
        Run([&] {
            NdisDprAcquireSpinLock(&a->Lock);
            NICCompletePendedOidRequest(a, TRUE);
            NdisDprReleaseSpinLock(&a->Lock);
        }, DISPATCH_LEVEL);
    };
    tick();
    EXPECT_EQ(Host().OidCompletions(0).size(), 1u);
    EXPECT_EQ(a->PendedInternalRequest, &first.Control.Request);
    tick();
    EXPECT_EQ(a->PendedInternalRequest, nullptr);
    EXPECT_EQ(first.Control.Status, NDIS_STATUS_SUCCESS);
    // Ten million units of 100 bit/s is 1 Gbit/s, the speed in effect after a plain Start.
    EXPECT_EQ(first.Buffer, 10000000u);
    BOOLEAN signalled = FALSE;
    Run([&] { signalled = NdisWaitEvent(&first.Control.Event, 0); });
    EXPECT_TRUE(signalled);
}

TEST_F(OidDispatchTest, AbortReleasesTheInternalRequestOnlyWhenAsked)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start();
    PMP_ADAPTER a = Adapter();
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    InternalQuery q;
    InitInternal(q, OID_GEN_LINK_SPEED);
    ParkedQuery ndis;
    host::Host::InitOidRequest(ndis.Request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &ndis.Buffer, 4);
    // Both slots are filled before the first abort, so each abort shows which of them it empties.
    Run([&] { EXPECT_EQ(MPQueryInformation(a, &q.Control.Request), NDIS_STATUS_PENDING); });
    ASSERT_EQ(Host().StartOid(0, &ndis.Request), NDIS_STATUS_PENDING);

    // A reset releases the NDIS request; the tool's stays with the watchdog.
    Run([&] { NICAbortPendedOidRequests(a, FALSE); }, DISPATCH_LEVEL);
    ASSERT_EQ(Host().OidCompletions(0).size(), 1u);
    EXPECT_EQ(Host().OidCompletions(0)[0].Status, NDIS_STATUS_REQUEST_ABORTED);
    EXPECT_EQ(a->PendedInternalRequest, &q.Control.Request);

    // Low-power entry and halt release it too.
    Run([&] { NICAbortPendedOidRequests(a, TRUE); });
    EXPECT_EQ(a->PendedInternalRequest, nullptr);
    EXPECT_EQ(q.Control.Status, NDIS_STATUS_REQUEST_ABORTED);
    // The count stays at 1: releasing the internal request reports through its own Status and
    // produces no NDIS completion.
    EXPECT_EQ(Host().OidCompletions(0).size(), 1u);
}

// ---- diagnostic lock ----

// The unlock query, through NDIS or (with a handle) as the control device's internal request
// carrying the file object of the tool's handle.
NDIS_STATUS QueryEnableDiag(OidTest& t, PMP_ADAPTER a, ULONG code, ULONG* answer, PFILE_OBJECT handle = nullptr)
{
    ULONG scratch = 0;
    // The query needs a 4-byte buffer in any case, because the code goes in and the answer comes
    // out through the same memory. Callers that don't want the answer may pass null.
    if (answer == nullptr) answer = &scratch;
    MP_CONTROL_REQUEST control;
    std::memset(&control, 0, sizeof(control));
    *answer = code;
    host::Host::InitOidRequest(control.Request, NdisRequestQueryInformation, OID_USERDEF_QNL_ENABLE_DIAG, answer, 4);
    // Without a handle the request keeps the port from InitOidRequest and is treated as coming
    // from NDIS. FileObject then stays null.
    if (handle != nullptr) {
        control.Request.PortNumber = MP_CONTROL_REQUEST_PORT;
        control.FileObject = handle;
    }
    NDIS_STATUS status = 0;
    // The control block is local to this function, so the helper suits only a query that is
    // answered before the call returns, as this one is.
    t.Host().RunAt(PASSIVE_LEVEL, [&] { status = MPQueryInformation(a, &control.Request); });
    return status;
}

TEST_F(OidDispatchTest, DiagnosticLockFollowsTheAccessCode)
{
    Start();
    PMP_ADAPTER a = Adapter();
    EXPECT_EQ(a->DiagEnabled, 0);
    ULONG answer = 0;
    EXPECT_EQ(QueryEnableDiag(*this, a, 0x2D4E7A35, &answer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->DiagEnabled, 1);
    EXPECT_EQ(answer, 0u);  // the code is not echoed back
    // A code that is off by one closes the open lock, yet the query still returns success.
    // DiagEnabled is what shows the difference.
    EXPECT_EQ(QueryEnableDiag(*this, a, 0x2D4E7A36, &answer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->DiagEnabled, 0);

    // A short buffer leaves the lock as it was.
    EXPECT_EQ(QueryEnableDiag(*this, a, 0x2D4E7A35, &answer), NDIS_STATUS_SUCCESS);
    // Three bytes cannot hold the code, so the query is rejected before any comparison. Treating
    // it as a wrong code would have closed the lock, which was opened again just above for this
    // check.
    auto r = Query(OID_USERDEF_QNL_ENABLE_DIAG, 3);
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.BytesNeeded, 4u);
    EXPECT_EQ(a->DiagEnabled, 1);

    // Closed, the locked private sets are refused before anything else.
    EXPECT_EQ(QueryEnableDiag(*this, a, 0, &answer), NDIS_STATUS_SUCCESS);
    // BytesNeeded stays 0, so the refusal is given without reporting any length requirement.
    auto refused = Set(OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO, {1});
    EXPECT_EQ(refused.Status, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(refused.BytesNeeded, 0u);
}

// The diagnostic lock belongs to whoever opened it: NDIS, or the control-device handle the
// unlock came through. A handle's close takes back only its own hold; a wrong code closes the
// lock for everyone.
TEST_F(OidDispatchTest, DiagnosticLockIsHeldByTheHandleThatOpenedIt)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no control device in this build";
    Start();
    PMP_ADAPTER a = Adapter();
    // The addresses of two integers stand for two handles. They work purely as distinct
    // identities; there is no file object behind them.
    int handleA = 0, handleB = 0;
    const auto A = reinterpret_cast<PFILE_OBJECT>(&handleA);
    const auto B = reinterpret_cast<PFILE_OBJECT>(&handleB);
    constexpr ULONG kRight = 0x2D4E7A35;
    constexpr ULONG kWrong = 0x2D4E7A34;
    enum Kind { Unlock, Close };
    struct Step {
        Kind What;
        PFILE_OBJECT Handle;    // null: through NDIS
        // Ignored for a Close step, where the tables put 0.
        ULONG Code;
        UCHAR Open;             // the lock afterwards
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    // In the first case A unlocks (1), B's close finds no hold of its own (1), and A's close drops
    // the last hold (0). When NDIS has unlocked too, before or after A, its hold survives A's
    // close. A wrong code drops all holds, so in the fifth case the lock reopened by NDIS stays
    // open when A closes. In the last case A's second close has nothing left to take back and must
    // not touch B's hold.
    const Case cases[] = {
        {"another handle's close", {{Unlock, A, kRight, 1}, {Close, B, 0, 1}, {Close, A, 0, 0}}},
        {"opened through NDIS first", {{Unlock, nullptr, kRight, 1}, {Unlock, A, kRight, 1}, {Close, A, 0, 1}}},
        {"opened through NDIS after", {{Unlock, A, kRight, 1}, {Unlock, nullptr, kRight, 1}, {Close, A, 0, 1}}},
        {"a wrong code closes it for everyone",
         {{Unlock, nullptr, kRight, 1}, {Unlock, A, kRight, 1}, {Unlock, A, kWrong, 0}, {Close, A, 0, 0}}},
        {"closed and opened again through NDIS",
         {{Unlock, A, kRight, 1}, {Unlock, nullptr, kWrong, 0}, {Unlock, nullptr, kRight, 1}, {Close, A, 0, 1}}},
        {"the handle's hold ends with it",
         {{Unlock, A, kRight, 1}, {Close, A, 0, 0}, {Unlock, B, kRight, 1}, {Close, A, 0, 1}, {Close, B, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one adapter. The fifth ends with NDIS still holding the lock, and
        // without this reset A's close in the sixth would leave it at 1 instead of 0.
        QueryEnableDiag(*this, a, kWrong, nullptr);   // start closed, held by no one
        ASSERT_EQ(a->DiagEnabled, 0);
        int index = 0;
        for (const Step& step : c.Steps) {
            // The trace adds the step's position, counted from 0, to a failure message, since the
            // steps have no names.
            SCOPED_TRACE(index++);
            if (step.What == Unlock) {
                ULONG answer = 0;
                EXPECT_EQ(QueryEnableDiag(*this, a, step.Code, &answer, step.Handle), NDIS_STATUS_SUCCESS);
                EXPECT_EQ(answer, 0u);
            } else {
                // The close notification is called directly, at DISPATCH_LEVEL, whereas the unlock
                // query runs at PASSIVE_LEVEL.
                Run([&] { NICDiagLockHandleClosed(a, step.Handle); }, DISPATCH_LEVEL);
            }
            // Checked after every step, so a failure points at the step that went wrong and not
            // just at the end of the sequence.
            EXPECT_EQ(a->DiagEnabled, step.Open);
        }
    }
}

}  // namespace
}  // namespace qxe::test
