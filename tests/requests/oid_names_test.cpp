// OID name trace: nothing without the driver option, one event per request with it, by name
// from the table or by number.

#include "requests/oid_fixture.h"

#include "miniport/miniport.h"
#include "oid_name_table.h"
#include "requests/oid_request.h"

namespace qxe::test {
namespace {

using OidNamesTest = OidTest;

// Flags has to equal the OID name flag exactly, so other trace output does not disturb the counts.
std::vector<host::TraceEvent> OidEvents(host::Host& h)
{
    std::vector<host::TraceEvent> events;
    for (const auto& e : h.Traces()) {
        if (e.Flags == MP_TRACE_FLAG_OID_NAME) events.push_back(e);
    }
    return events;
}

TEST_F(OidNamesTest, NothingIsTracedWithoutTheOption)
{
    Start();
    // The consumer accepts all flags at verbose level, so an empty result can only come from the
    // driver option being off.
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    DrvOption = 0;
    Query(OID_GEN_LINK_SPEED, 4);
    SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(1));
    EXPECT_TRUE(OidEvents(Host()).empty());
}

TEST_F(OidNamesTest, EachRequestIsTracedOnceByNameOrNumber)
{
    Start();
    Host().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_OID_NAME);
    // The option is not part of the adapter, so it is set back to 0 at the end for the tests that
    // follow.
    DrvOption = DRV_OPTION_DEBUG_PRINT;
    Query(OID_GEN_LINK_SPEED, 4);
    Query(OID_GEN_RECEIVE_SCALE_CAPABILITIES, 20);
    SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(1));
    Query(OID_GEN_GET_TIME_CAPS, 4);     // listed, not answered: traced by name all the same
    Query(0x00FFFF01, 4);                // unknown: by number
    const auto events = OidEvents(Host());
    ASSERT_EQ(events.size(), 5u);
    for (const auto& e : events) EXPECT_EQ(e.Level, TRACE_LEVEL_INFORMATION);
    EXPECT_EQ(events[0].Text, "OID_GEN_LINK_SPEED\n");
    // The receive-scale capabilities code is answered but has no name in the table, so its event
    // carries the number 0x00010203.
    EXPECT_TRUE(events[1].IsNumber);
    EXPECT_EQ(events[1].Number, 0x00010203u);
    EXPECT_EQ(events[2].Text, "OID_GEN_CURRENT_PACKET_FILTER\n");
    EXPECT_EQ(events[3].Text, "OID_GEN_GET_TIME_CAPS\n");
    EXPECT_EQ(events[4].Number, 0x00FFFF01u);
    DrvOption = 0;
}

// The option is on here, but the events are of information level, which a consumer listening at
// warning level does not receive.
TEST_F(OidNamesTest, ConsumerLevelDecides)
{
    Start();
    Host().EnableTrace(TRACE_LEVEL_WARNING, MP_TRACE_FLAG_OID_NAME);
    DrvOption = DRV_OPTION_DEBUG_PRINT;
    Query(OID_GEN_LINK_SPEED, 4);
    EXPECT_TRUE(OidEvents(Host()).empty());
    DrvOption = 0;
}

TEST_F(OidNamesTest, TableEntriesAreTheirOwnNames)
{
    for (const MP_OID_NAME& e : MpOidNameTable) {
        const std::string name = e.Name;
        ASSERT_FALSE(name.empty());
        // The newline is part of the stored name and reaches the trace text unchanged, as the
        // expected texts above show.
        EXPECT_EQ(name.back(), '\n');
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(name.rfind("OID_", 0), 0u) << name;
    }
    // Codes appear once; the handled codes without a name are not listed.
    for (size_t i = 0; i < MpOidNameCount; i++) {
        // Starting at i + 1 compares each pair once and never an entry with itself.
        for (size_t j = i + 1; j < MpOidNameCount; j++) {
            EXPECT_NE(MpOidNameTable[i].Oid, MpOidNameTable[j].Oid) << MpOidNameTable[i].Name;
        }
    }
    for (NDIS_OID unnamed : {NDIS_OID(OID_GEN_RECEIVE_SCALE_PARAMETERS), NDIS_OID(OID_GEN_HD_SPLIT_CURRENT_CONFIG),
                             NDIS_OID(OID_USERDEF_QNL_DASH_FW_NOTIFY), NDIS_OID(OID_ORLO_NDIS_SET_PM_WOL_PATTERN)}) {
        for (const MP_OID_NAME& e : MpOidNameTable) EXPECT_NE(e.Oid, unnamed);
    }
}

}  // namespace
}  // namespace qxe::test
