// Set information: length and value checks of the general sets, the moderation and
// encapsulation settings, the private sets and the gates of the power-management and
// PC-maker sets.

#include "requests/oid_fixture.h"

#include <cstring>

#include "requests/oid_request.h"
#include "requests/packet_filter.h"
#include "requests/control_device.h"

namespace qxe::test {
namespace {

using OidSetTest = OidTest;

// Each test starts an adapter through the fixture, sends set requests with Set for raw bytes or
// SetValue for a typed value, and compares the returned status and byte counts with the adapter's
// own fields. The multicast test also reads the hash registers of the simulated device. Adapter
// state carries over from one request to the next within a test, so later steps rely on what
// earlier ones stored. Gates are opened and closed by writing adapter fields directly, either in
// the callback given to Start or between requests. Tests for sets that depend on the NDIS version
// branch or skip on NdisAtLeast(0x620).
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> data;
    for (uint32_t w : words) {
        // The low byte goes first, so Bytes({0x2F}) gives 2F 00 00 00, the layout a little-endian
        // ULONG has in a request buffer.
        for (int i = 0; i < 4; i++) data.push_back(uint8_t(w >> (8 * i)));
    }
    return data;
}

// The filter must be exactly four bytes. Three bytes and eight bytes fail with different statuses,
// yet both report 4 as the needed length; a filter with an unsupported bit has the right length
// and so reports 0.
TEST_F(OidSetTest, PacketFilterLengthAndBits)
{
    Start();
    struct Case {
        std::vector<uint8_t> Data;
        NDIS_STATUS Status;
        ULONG Needed;
    };
    // The refused rows come first, so they are compared with the filter left by start-up. 0x2F
    // combines directed, multicast, all-multicast, broadcast and promiscuous (1 + 2 + 4 + 8 +
    // 0x20); 0x10 and 0x40 lie outside that set and are refused even when alone.
    const Case cases[] = {
        {{0x01, 0x00, 0x00}, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
        {Bytes({0x01, 0}), NDIS_STATUS_INVALID_LENGTH, 4},
        {Bytes({0x10}), NDIS_STATUS_NOT_SUPPORTED, 0},
        {Bytes({0x40}), NDIS_STATUS_NOT_SUPPORTED, 0},
        {Bytes({0x2F}), NDIS_STATUS_SUCCESS, 0},
        {Bytes({0x0B}), NDIS_STATUS_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        // Read again for every row, because an accepted filter stays in the adapter and becomes
        // the starting value of the next row.
        const ULONG before = Adapter()->PacketFilter;
        auto r = Set(OID_GEN_CURRENT_PACKET_FILTER, c.Data);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.BytesNeeded, c.Needed);
        if (c.Status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(r.BytesWritten, 4u);  // BytesRead
            ULONG value = 0;
            std::memcpy(&value, c.Data.data(), 4);
            EXPECT_EQ(Adapter()->PacketFilter, value);
        } else {
            EXPECT_EQ(Adapter()->PacketFilter, before);
        }
    }
}

// The list is an array of 6-byte addresses with room for 32. Seven bytes is not a whole number of
// addresses and fails on length; 33 * 6 = 198 bytes is well formed but too many, so it fails as
// invalid data and stores nothing.
TEST_F(OidSetTest, MulticastListLengthAndCount)
{
    Start();
    PMP_ADAPTER a = Adapter();
    auto seven = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(7, 0x01));
    EXPECT_EQ(seven.Status, NDIS_STATUS_INVALID_LENGTH);
    // Only a nonzero value is required here; the exact length reported for a malformed list is
    // left open.
    EXPECT_NE(seven.BytesNeeded, 0u);
    auto tooMany = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(33 * 6, 0x01));
    EXPECT_EQ(tooMany.Status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a->MCAddressCount, 0u);

    // All 32 entries are the same address, 01:01:01:01:01:01. Duplicates are neither refused nor
    // merged: the count is 32 for 192 bytes.
    auto full = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(32 * 6, 0x01));
    EXPECT_EQ(full.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(full.BytesWritten, 192u);
    EXPECT_EQ(a->MCAddressCount, 32u);
    // The two registers together hold the 64-bit hash. Equal addresses share one hash bit, which
    // may fall in either half, so the halves are ORed before the test.
    EXPECT_NE(Dev().PeekReg(0x08, 4) | Dev().PeekReg(0x0C, 4), 0u);

    // An empty list is valid and clears both the count and the hash. It also gives the hold step
    // below a zero hash to start from, so any write of the new address's bit would show.
    auto empty = Set(OID_802_3_MULTICAST_LIST, {});
    EXPECT_EQ(empty.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MCAddressCount, 0u);
    EXPECT_EQ(Dev().PeekReg(0x08, 4) | Dev().PeekReg(0x0C, 4), 0u);

    // While the hold is set the list is kept but the hash stays.
    a->MulticastHold = 1;
    EXPECT_EQ(Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(6, 0x01)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MCAddressCount, 1u);
    EXPECT_EQ(Dev().PeekReg(0x08, 4) | Dev().PeekReg(0x0C, 4), 0u);
}

// The bound is inclusive: 1500 is stored, 1501 is refused and the earlier 1500 remains.
TEST_F(OidSetTest, LookaheadBound)
{
    Start();
    EXPECT_EQ(SetValue(OID_GEN_CURRENT_LOOKAHEAD, ULONG(1500)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->CurrentLookahead, 1500u);
    EXPECT_EQ(SetValue(OID_GEN_CURRENT_LOOKAHEAD, ULONG(1501)).Status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Adapter()->CurrentLookahead, 1500u);
    auto shortSet = Set(OID_GEN_CURRENT_LOOKAHEAD, {1, 2});
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 4u);
}

// The set answers success even when it ignores the record, so the status proves nothing about the
// effect. The adapter field and a following query are what show whether the setting was taken.
TEST_F(OidSetTest, InterruptModeration)
{
    Start();
    PMP_ADAPTER a = Adapter();
    // The record is zeroed first, so its flags are 0, and the header size is the true structure
    // size.
    auto record = [](UCHAR revision, ULONG value) {
        NDIS_INTERRUPT_MODERATION_PARAMETERS p{};
        p.Header = {NDIS_OBJECT_TYPE_DEFAULT, revision, USHORT(sizeof(p))};
        p.InterruptModeration = NDIS_INTERRUPT_MODERATION(value);
        return p;
    };
    struct Case {
        UCHAR Revision;
        ULONG Value;
        UCHAR Riacp;
        UCHAR Before;
        UCHAR After;
    };
    // A revision 1 record switches moderation on or off while RIACP is 0. With RIACP at 1 a
    // disable is ignored, and so are a revision 2 record and the not-supported value. In the
    // ignored rows Before is chosen so that acting on the request would change it; the third row,
    // for example, starts at 1 and asks for a disable.
    const Case cases[] = {
        {1, NdisInterruptModerationEnabled, 0, 0, 1},
        {1, NdisInterruptModerationDisabled, 0, 1, 0},
        {1, NdisInterruptModerationDisabled, 1, 1, 1},
        {2, NdisInterruptModerationEnabled, 0, 0, 0},
        {1, NdisInterruptModerationNotSupported, 0, 1, 1},
    };
    for (const auto& c : cases) {
        a->RIACP = c.Riacp;
        a->InterruptModeration = c.Before;
        auto r = SetValue(OID_GEN_INTERRUPT_MODERATION, record(c.Revision, c.Value));
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->InterruptModeration, c.After);
        // The setting sits at offset 8, after the 4-byte object header and the 4-byte flags. The
        // query reports the adapter's state, so an ignored request reads back the old setting.
        EXPECT_EQ(U32(Query(OID_GEN_INTERRUPT_MODERATION, 12), 8),
                  c.After ? ULONG(NdisInterruptModerationEnabled) : ULONG(NdisInterruptModerationDisabled));
    }
    // A value no enumerator has (read as bytes, never as the enumeration) changes nothing.
    a->InterruptModeration = 1;
    // The bytes are a valid header (type 0x80, revision 1, size 12), zero flags and the value
    // 0xFF000001, low byte first. Building the record by hand avoids holding such a value in the
    // enumeration type.
    const std::vector<uint8_t> outside = {0x80, 1, 12, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0xFF};
    EXPECT_EQ(Set(OID_GEN_INTERRUPT_MODERATION, outside).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->InterruptModeration, 1);
    auto shortSet = Set(OID_GEN_INTERRUPT_MODERATION, std::vector<uint8_t>(11));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 12u);
}

// The record is 28 bytes: a 4-byte header and 12 bytes for each IP version. It must be complete,
// pass validation and meet an adapter with offload attributes; the query then returns the same
// bytes.
TEST_F(OidSetTest, EncapsulationIsStoredAndAnswered)
{
    Start(46, [](PMP_ADAPTER a) { a->OffloadAttrSupported = 1; });
    NDIS_OFFLOAD_ENCAPSULATION e{};
    e.Header = {NDIS_OBJECT_TYPE_OFFLOAD_ENCAPSULATION, 1, 28};
    e.IPv4 = {1, NDIS_ENCAPSULATION_IEEE_802_3, 14};
    e.IPv6 = {1, NDIS_ENCAPSULATION_IEEE_802_3, 14};
    // Both halves ask for the offload to be on (1), and this combination is refused. Changing only
    // the IPv6 half to 2, which is off, makes the same record acceptable.
    EXPECT_EQ(SetValue(OID_OFFLOAD_ENCAPSULATION, e).Status, NDIS_STATUS_INVALID_PARAMETER);
    e.IPv6.Enabled = 2;
    auto ok = SetValue(OID_OFFLOAD_ENCAPSULATION, e);
    EXPECT_EQ(ok.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ok.BytesWritten, 28u);
    auto answer = Query(OID_OFFLOAD_ENCAPSULATION, 28);
    ASSERT_EQ(answer.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(answer.Data.data(), &e, 28));
    auto shortSet = Set(OID_OFFLOAD_ENCAPSULATION, std::vector<uint8_t>(27));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 28u);
    // The record was accepted a moment ago, so the new status can only come from the cleared
    // offload flag.
    Adapter()->OffloadAttrSupported = 0;
    EXPECT_EQ(SetValue(OID_OFFLOAD_ENCAPSULATION, e).Status, NDIS_STATUS_NOT_SUPPORTED);
}

// The odd length of 13 shows that no fixed size is demanded; the whole buffer is reported as read.
TEST_F(OidSetTest, TeamingSettingIsAcceptedWithoutEffect)
{
    Start();
    auto r = Set(OID_USERDEF_QNL_TEAMING_SETTING, std::vector<uint8_t>(13, 0x5A));
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.BytesWritten, 13u);
}

// DiagEnabled is the lock: while it is 0 the set is refused and the field keeps its value. Once it
// is open, any nonzero value is stored as 1, so 7 reads back as 1.
TEST_F(OidSetTest, PrivateSetsBehindTheDiagnosticLock)
{
    Start();
    PMP_ADAPTER a = Adapter();
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO, ULONG(1)).Status, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(a->HwIoBlockDisabled, 0);
    a->DiagEnabled = 1;
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO, ULONG(7)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->HwIoBlockDisabled, 1);
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO, ULONG(0)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->HwIoBlockDisabled, 0);
    // The lock is still open here, so the answer comes from the length check and not from the
    // lock.
    auto shortSet = Set(OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO, {1});
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 4u);
}

// Walks one event registration through its gates in turn: the diagnostic lock, DashEnabled, the
// interrupt level and the length. It then covers a claim, a second claim, a detach and a failed
// claim. The order matters, since each step depends on the flags left by the one before.
TEST_F(OidSetTest, FirmwareRequestEvents)
{
    Start();
    PMP_ADAPTER a = Adapter();
    const uint64_t handle = Host().CreateUserEvent();
    std::vector<uint8_t> data(8);
    std::memcpy(data.data(), &handle, 8);

    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, data).Status, NDIS_STATUS_NOT_ACCEPTED);
    a->DiagEnabled = 1;
    // Without management firmware the request does nothing.
    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, data).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->OobReqEvent, nullptr);
    a->DashEnabled = 1;
    // Turning a user handle into an object reference requires passive level, so the same request
    // at dispatch level is refused although every other gate is open.
    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, data, 0, DISPATCH_LEVEL).Status, NDIS_STATUS_NOT_ACCEPTED);
    auto shortSet = Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, std::vector<uint8_t>(7));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 8u);

    // Success sets both the event pointer and the claim flag. A second registration is refused
    // while the claim stands, even with the same handle; it does not replace the first.
    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, data).Status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(a->OobReqEvent, nullptr);
    EXPECT_EQ(a->OobReqEventClaimed, 1);
    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_REQ_EVENT, data).Status, NDIS_STATUS_NOT_ACCEPTED);

    // Set by hand to show that a detach also clears a pending busy mark, along with the pointer
    // and the claim.
    a->FwSendBusy = 1;
    EXPECT_EQ(Set(OID_USERDEF_QNL_DETACH_OOB_REQ_EVENT, {}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->OobReqEvent, nullptr);
    EXPECT_EQ(a->OobReqEventClaimed, 0);
    EXPECT_EQ(a->FwSendBusy, 0);

    // A handle that does not reference leaves the registration free for the next try.
    uint64_t bad = 0xDEAD0;
    std::memcpy(data.data(), &bad, 8);
    EXPECT_NE(Set(OID_USERDEF_QNL_SET_OOB_ACK_EVENT, data).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->OobAckEventClaimed, 0);
    // The good handle is accepted right after the bad one, which proves that the failed attempt
    // did not leave the claim taken. The detach then drops the registration before the test ends.
    std::memcpy(data.data(), &handle, 8);
    EXPECT_EQ(Set(OID_USERDEF_QNL_SET_OOB_ACK_EVENT, data).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(OID_USERDEF_QNL_DETACH_OOB_ACK_EVENT, {}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->OobAckEvent, nullptr);
}

// One ULONG drives the queue size and the UDP match fields together. The first request is refused
// and the next one passes once UdpChecksumCopyCapable and QuenUdp are set, with no diagnostic
// unlock.
TEST_F(OidSetTest, MaximumWaitQueueAndUdpMatch)
{
    Start();
    PMP_ADAPTER a = Adapter();
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_CHG_MAX_WAIT_SEND_QUEUE_SIZE, ULONG(5)).Status, NDIS_STATUS_NOT_ACCEPTED);
    a->UdpChecksumCopyCapable = 1;
    a->QuenUdp = 1;
    // The top bit is not part of the size: 0x80000005 stores 5 as both the queue size and the
    // match value, enables the match and turns early completion off.
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_CHG_MAX_WAIT_SEND_QUEUE_SIZE, ULONG(0x80000005)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MaxWaitSendQueueSize, 5u);
    EXPECT_EQ(a->UdpMatchEnable, 1);
    EXPECT_EQ(a->UdpMatchValue, 5u);
    EXPECT_EQ(a->UdpCopyEarlyComplete, 0);
    // With the low bits zero, the size becomes 32000 rather than 0. The match is disabled, its
    // value goes to all ones and early completion is turned on.
    EXPECT_EQ(SetValue(OID_USERDEF_QNL_CHG_MAX_WAIT_SEND_QUEUE_SIZE, ULONG(0x80000000)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MaxWaitSendQueueSize, 32000u);
    EXPECT_EQ(a->UdpMatchEnable, 0);
    EXPECT_EQ(a->UdpMatchValue, 0xFFFFFFFFu);
    EXPECT_EQ(a->UdpCopyEarlyComplete, 1);
}

// Requested wake bits are trimmed to what WolCap allows, and the request still succeeds, so a
// caller cannot tell from the status that bits were dropped.
TEST_F(OidSetTest, WakeUpEnableFollowsTheWakeCapability)
{
    Start(46, [](PMP_ADAPTER a) { a->PmeD3ColdCapable = 1; });
    PMP_ADAPTER a = Adapter();
    struct Case {
        UCHAR WolCap;
        ULONG Requested;
        ULONG Kept;
    };
    // Capability bit 1 lets pattern wake (0x2) through and bit 2 lets magic packet (0x1) through;
    // link change (0x4) needs neither. A request of 7 with WolCap 1 therefore keeps 2 + 4 = 6, and
    // with WolCap 2 keeps 1 + 4 = 5.
    const Case cases[] = {
        {3, 0x7, 0x7}, {1, 0x7, 0x6}, {2, 0x7, 0x5}, {0, 0x7, 0x4},
        // Pattern wake alone without a stored pattern is switched off.
        {3, NDIS_PNP_WAKE_UP_PATTERN_MATCH, 0},
    };
    for (const auto& c : cases) {
        a->WolCap = c.WolCap;
        auto r = SetValue(OID_PNP_ENABLE_WAKE_UP, c.Requested);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->PnpWakeUpEnable, c.Kept) << int(c.WolCap) << " " << c.Requested;
    }
    a->PmeD3ColdCapable = 0;
    EXPECT_EQ(SetValue(OID_PNP_ENABLE_WAKE_UP, ULONG(3)).Status, NDIS_STATUS_NOT_SUPPORTED);
}

// With no wake from D3cold these sets are refused. OID_PM_PARAMETERS answers with an invalid
// parameter where the others answer not supported, so the two statuses must not be merged.
TEST_F(OidSetTest, PowerManagementSetsNeedPowerManagement)
{
    Start();  // no PME from D3cold
    EXPECT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, std::vector<uint8_t>(64)).Status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, std::vector<uint8_t>(64)).Status, NDIS_STATUS_NOT_SUPPORTED);
    if (NdisAtLeast(0x620)) {
        EXPECT_EQ(Set(OID_PM_PARAMETERS, std::vector<uint8_t>(20)).Status, NDIS_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, std::vector<uint8_t>(196)).Status, NDIS_STATUS_NOT_SUPPORTED);
        EXPECT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, std::vector<uint8_t>(240)).Status, NDIS_STATUS_NOT_SUPPORTED);
    }
}

TEST_F(OidSetTest, PcMakerParametersStayInForce)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start(46, [](PMP_ADAPTER a) { a->PmeD3ColdCapable = 1; });
    PMP_ADAPTER a = Adapter();
    // The saved values (2 and 1), the current ones (0 and 3) and the zeros in the request below
    // all differ, so the final check shows which source won.
    a->PmParametersLocked = 1;
    a->OrloSavedProtocolOffloads = 2;
    a->OrloSavedWakeUpFlags = 1;
    a->PmProtocolOffloads = 0;
    a->PmWakeUpFlags = 3;
    a->TargetIsS5 = 1;
    NDIS_PM_PARAMETERS p{};
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, 2, 20};
    p.EnabledWoLPacketPatterns = 2;
    // The request is accepted, but the locked values are put in force in place of its own. It
    // still clears TargetIsS5.
    EXPECT_EQ(SetValue(OID_PM_PARAMETERS, p).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->PmProtocolOffloads, 2u);
    EXPECT_EQ(a->PmWakeUpFlags, 1u);
    EXPECT_EQ(a->TargetIsS5, 0);

    // Patterns locked by the PC maker: an NDIS pattern is accepted and not stored.
    a->OrloPatternsLocked = 1;
    EXPECT_EQ(Set(OID_PM_ADD_WOL_PATTERN, std::vector<uint8_t>(196)).Status, NDIS_STATUS_SUCCESS);
    // This counter records refusals, so zero means the pattern was passed over without counting as
    // a failure.
    EXPECT_EQ(a->RefusedWolPatternCount, 0u);
    EXPECT_EQ(SetValue(OID_PM_REMOVE_WOL_PATTERN, ULONG(1)).Status, NDIS_STATUS_SUCCESS);

    // Unlocked, a pattern that cannot be stored is counted.
    a->OrloPatternsLocked = 0;
    EXPECT_NE(Set(OID_PM_ADD_WOL_PATTERN, {}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RefusedWolPatternCount, 1u);
}

// Both removals take a 4-byte id and share the length check; they differ only in how they answer
// an unknown id.
TEST_F(OidSetTest, PowerManagementRemovalsReadTheirId)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start(46, [](PMP_ADAPTER a) { a->PmeD3ColdCapable = 1; });
    for (NDIS_OID oid : {NDIS_OID(OID_PM_REMOVE_WOL_PATTERN), NDIS_OID(OID_PM_REMOVE_PROTOCOL_OFFLOAD)}) {
        auto shortSet = Set(oid, {1, 0});
        EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(shortSet.BytesNeeded, 4u);
        // An id that is not stored changes nothing: a pattern removal succeeds, an offload
        // removal answers that the id was not found.
        auto r = SetValue(oid, ULONG(77));
        if (oid == OID_PM_REMOVE_WOL_PATTERN) {
            EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(r.BytesWritten, 4u);
        } else {
            EXPECT_EQ(r.Status, NDIS_STATUS(0xC001001B));
        }
    }
}

// Each family is refused with "not accepted" while its engine is off. That differs from the "not
// supported" an NDIS 6.0 build gives for the same requests.
TEST_F(OidSetTest, PcMakerFamiliesAreGatedByTheirEngine)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start(46, [](PMP_ADAPTER a) { a->PmeD3ColdCapable = 1; });
    PMP_ADAPTER a = Adapter();
    const NDIS_OID keepAlive[] = {OID_ORLO_KEEP_ALIVE_SET, OID_ORLO_WAKEUP_MATCH_SET, OID_ORLO_WAKEUP_DISABLE,
                                  OID_ORLO_SET_PM_MODE, OID_ORLO_NDIS_SET_PM_PARAMETERS,
                                  OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD, OID_ORLO_NDIS_SET_PM_WOL_PATTERN,
                                  OID_ORLO_TIMERWAKEUP_SET, OID_ORLO_NETINFO_SET};
    const NDIS_OID zlk[] = {OID_KORVANE_SET_ZLK_DISABLE, OID_KORVANE_SET_ZLK_INFO, OID_KORVANE_SET_ZLK_CONTENT,
                            OID_KORVANE_SET_ZLK_ACKPKTINFO, OID_KORVANE_SET_ZLK_WPINFO,
                            OID_KORVANE_SET_ZLK_DHCP_TIMEOUT};
    // The 240-byte buffer is the full size of the protocol-offload record tested below, so for
    // that request the refusal comes from the gate and not from the length.
    for (NDIS_OID oid : keepAlive) {
        EXPECT_EQ(Set(oid, std::vector<uint8_t>(240)).Status, NDIS_STATUS_NOT_ACCEPTED) << std::hex << oid;
    }
    for (NDIS_OID oid : zlk) {
        EXPECT_EQ(Set(oid, std::vector<uint8_t>(112)).Status, NDIS_STATUS_NOT_ACCEPTED) << std::hex << oid;
    }
    EXPECT_EQ(Set(OID_USERDEF_QNL_TEREDO_SET_INFO, std::vector<uint8_t>(68)).Status, NDIS_STATUS_NOT_ACCEPTED);

    // With the engine, the protocol-offload record is kept whole for the PC maker's query.
    a->KeepAliveOffloadStyle = 1;
    auto shortSet = Set(OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD, std::vector<uint8_t>(239));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 240u);
    std::vector<uint8_t> record(240);
    // The bytes run from 0 to 239 without repeating, so a shifted, truncated or partly cleared
    // copy would not compare equal.
    for (size_t i = 0; i < record.size(); i++) record[i] = uint8_t(i);
    auto stored = Set(OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD, record);
    EXPECT_EQ(stored.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(stored.BytesWritten, 240u);
    EXPECT_EQ(Query(OID_ORLO_NDIS_QUERY_PM_PROTOCOL_OFFLOAD, 240).Data, record);
}

// Both engine flags are switched on, so a refusal here cannot come from the engine gate; the
// requests are unknown to this build.
TEST_F(OidSetTest, PcMakerSetsDoNotExistInThisBuild)
{
    if (NdisAtLeast(0x620)) GTEST_SKIP() << "NDIS 6.0 only";
    Start(46, [](PMP_ADAPTER a) { a->KeepAliveOffloadStyle = 1; a->ZlkOffloadStyle = 1; });
    const NDIS_OID oids[] = {OID_ORLO_KEEP_ALIVE_SET, OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD, OID_KORVANE_SET_ZLK_INFO,
                             OID_PM_PARAMETERS, OID_GEN_HD_SPLIT_PARAMETERS};
    for (NDIS_OID oid : oids) {
        EXPECT_EQ(Set(oid, std::vector<uint8_t>(240)).Status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
    }
}

// One byte is too short even though it could hold the state; a full ULONG is read and reported as
// 4 bytes.
TEST_F(OidSetTest, SetPowerReadsFourBytes)
{
    Start();
    auto shortSet = Set(OID_PNP_SET_POWER, {4});
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortSet.BytesNeeded, 4u);
    auto d0 = SetValue(OID_PNP_SET_POWER, ULONG(NdisDeviceStateD0));
    EXPECT_EQ(d0.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(d0.BytesWritten, 4u);
}

// A link-speed query is parked inside the adapter, then a move to D3 must complete it. Otherwise
// its owner would wait across the power change.
TEST_F(OidSetTest, LowPowerEntryReleasesTheControlDevicesParkedQuery)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "not in this build";
    Start();
    PMP_ADAPTER a = Adapter();
    // Link detection in progress is what makes the query below pend instead of answering at once.
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;
    // The request lives on this test's stack while the adapter holds a pointer to it, so it has to
    // be released before the test returns.
    MP_CONTROL_REQUEST control;
    std::memset(&control, 0, sizeof(control));
    ULONG buffer = 0;
    host::Host::InitOidRequest(control.Request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &buffer, 4);
    control.Request.PortNumber = MP_CONTROL_REQUEST_PORT;
    // The event must be initialised before the request is handed over, because completion may
    // signal it.
    NdisInitializeEvent(&control.Event);
    // The handler is called directly, so the test sees the raw pending status itself.
    Run([&] { EXPECT_EQ(MPQueryInformation(a, &control.Request), NDIS_STATUS_PENDING); });

    // The set itself succeeds; the parked query is the one that ends, with its aborted status
    // written into the control request and the adapter's pointer cleared.
    EXPECT_EQ(SetValue(OID_PNP_SET_POWER, ULONG(NdisDeviceStateD3)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->PendedInternalRequest, nullptr);
    EXPECT_EQ(control.Status, NDIS_STATUS_REQUEST_ABORTED);
}

}  // namespace
}  // namespace qxe::test
