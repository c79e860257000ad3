// The values derived from the registry parameters and the network-address override.

#include "support/driver_fixture.h"

#include <cstring>
#include <string>

#include "hw/helpers.h"

namespace qxe::test {
namespace {

using host::RegValue;

// Feeds the adapter's registry key with chosen values, runs NICReadRegParameters and checks the
// fields it leaves in the adapter. A test fills the key through Key() and then calls Read(), which
// allocates a new adapter for the same device and reads into it. Both go through the device
// member, so after ResetHost() a test has to call AddDevice() and store its result before using
// either.
class RegistryParamsTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        device = AddDevice();
    }
    host::RegistryKey& Key() { return Host().AdapterKey(device); }
    // The status starts as a failure, so a call that never stored a result cannot pass for a
    // success. A mismatch is recorded without stopping the test, and the adapter is returned
    // either way; the table-driven tests release it with FreeAdapter before the next reset.
    PMP_ADAPTER Read(NDIS_STATUS expected = NDIS_STATUS_SUCCESS)
    {
        PMP_ADAPTER a = AllocAdapter(device);
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        Run([&] { status = NICReadRegParameters(a); });
        EXPECT_EQ(status, expected);
        return a;
    }
    int device = -1;
};

// With an empty key: the values derived beside the table.
TEST_F(RegistryParamsTest, EmptyKeyDerivedValues)
{
    // Cleared after SetUp has added the device, so the numbers below rest on no stored value.
    Key().Clear();
    PMP_ADAPTER a = Read();
    EXPECT_EQ(a->RxDpcMaxPktInd, 0);          // engineering mode off
    EXPECT_EQ(a->PerformanceSetting, 2);
    EXPECT_EQ(a->MaxWaitSendQueueSize, 32000u);
    // The same 32 is the floor: the table below asks for 16 transmit buffers and still gets 32.
    EXPECT_EQ(a->NumTcb, 32u);
    EXPECT_EQ(a->NumTcbHPQ, 0u);
    EXPECT_EQ(a->AdvertiseLowerSpeeds, 1u);
    EXPECT_EQ(a->WolLinkSpeed, 1);
    EXPECT_EQ(a->AutoCrossoverDetPresent, 0);
    EXPECT_EQ(a->NetworkAddressOverride, 0);
    EXPECT_EQ(a->HwTestMode, 0u);
}

// Registry values and what they end as in the adapter context.
TEST_F(RegistryParamsTest, BoundsAndDerivedValues)
{
    struct Case {
        // Written to the key in this order before a single read, so a row can show how several
        // values act together.
        std::vector<std::pair<const char*, RegValue>> values;
        const char* what;
        std::function<void(PMP_ADAPTER)> check;
    };
    // An out-of-range *JumboPacket falls back to 1514 instead of being clamped: 9216 is kept, 9217
    // is not. The binary row holds F8 0F 00 00, which is 4088 in little-endian order, the very
    // number the string row accepts, so it is refused for its type and not for its size.
    const std::vector<Case> cases = {
        {{{"*JumboPacket", RegValue::Dword(1000)}}, "below minimum", [](PMP_ADAPTER a) { EXPECT_EQ(a->JumboPacket, 1514); }},
        {{{"*JumboPacket", RegValue::Dword(9216)}}, "maximum", [](PMP_ADAPTER a) { EXPECT_EQ(a->JumboPacket, 9216); }},
        {{{"*JumboPacket", RegValue::Dword(9217)}}, "above maximum", [](PMP_ADAPTER a) { EXPECT_EQ(a->JumboPacket, 1514); }},
        {{{"*JumboPacket", RegValue::String("4088")}}, "decimal string counts", [](PMP_ADAPTER a) { EXPECT_EQ(a->JumboPacket, 4088); }},
        {{{"*JumboPacket", RegValue::Binary({0xF8, 0x0F, 0, 0})}}, "binary is missing", [](PMP_ADAPTER a) { EXPECT_EQ(a->JumboPacket, 1514); }},
        {{{"*SpeedDuplex", RegValue::Dword(5)}}, "speed 5",
         [](PMP_ADAPTER a) {
             // 5 ends as 0, just as the out-of-range 7 does, and the derived speed and duplex are
             // 0 as well.
             EXPECT_EQ(a->SpeedDuplex, 0);
             EXPECT_EQ(a->AiTempSpeed, 0);
             EXPECT_EQ(a->AiForceDpx, 0);
         }},
        {{{"*SpeedDuplex", RegValue::Dword(7)}}, "speed out of range", [](PMP_ADAPTER a) { EXPECT_EQ(a->SpeedDuplex, 0); }},
        {{{"*SpeedDuplex", RegValue::Dword(3)}}, "100 half",
         [](PMP_ADAPTER a) {
             EXPECT_EQ(a->SpeedDuplex, 3);
             // One setting yields two fields: 3 gives speed 100 with duplex 1 (half), 6 gives 1000
             // with duplex 2 (full).
             EXPECT_EQ(a->AiTempSpeed, 100);
             EXPECT_EQ(a->AiForceDpx, 1);
         }},
        {{{"*SpeedDuplex", RegValue::Dword(6)}}, "1000 full",
         [](PMP_ADAPTER a) {
             EXPECT_EQ(a->AiTempSpeed, 1000);
             EXPECT_EQ(a->AiForceDpx, 2);
         }},
        {{{"*TransmitBuffers", RegValue::Dword(16)}}, "tcb floor", [](PMP_ADAPTER a) { EXPECT_EQ(a->NumTcb, 32u); }},
        {{{"*TransmitBuffers", RegValue::Dword(100)}}, "tcb", [](PMP_ADAPTER a) { EXPECT_EQ(a->NumTcb, 100u); }},
        {{{"*PriorityVLANTag", RegValue::Dword(1)}}, "hpq", [](PMP_ADAPTER a) { EXPECT_EQ(a->NumTcbHPQ, 8u); }},
        {{{"*FlowControl", RegValue::Dword(1)}}, "flow control", [](PMP_ADAPTER a) { EXPECT_EQ(a->FlowControl, 3); }},
        {{{"*FlowControl", RegValue::Dword(0)}}, "no flow control", [](PMP_ADAPTER a) { EXPECT_EQ(a->FlowControl, 0); }},
        {{{"RxBusyThreshold", RegValue::Dword(8000)}, {"RxDpcMaxPktInd", RegValue::Dword(64)}},
         "engineering values reset",
         [](PMP_ADAPTER a) {
             // Without EnableEngMode the stored 8000 and 64 give way to 20480 and 0; the next row
             // stores the same two with the mode on and keeps them.
             EXPECT_EQ(a->RxBusyThreshold, 20480u);
             EXPECT_EQ(a->RxDpcMaxPktInd, 0);
         }},
        {{{"EnableEngMode", RegValue::Dword(1)}, {"RxBusyThreshold", RegValue::Dword(8000)},
          {"RxDpcMaxPktInd", RegValue::Dword(64)}, {"PerformanceSetting", RegValue::Dword(1)}},
         "engineering values kept",
         [](PMP_ADAPTER a) {
             EXPECT_EQ(a->RxBusyThreshold, 8000u);
             EXPECT_EQ(a->RxDpcMaxPktInd, 64);
             EXPECT_EQ(a->PerformanceSetting, 1);
         }},
        {{{"LDWTime", RegValue::Dword(0)}, {"CHNLWCnt", RegValue::Dword(0)}, {"CHNLWTime", RegValue::Dword(0)},
          {"CFHTime", RegValue::Dword(0)}},
         "zero replaced",
         [](PMP_ADAPTER a) {
             // A stored zero does not survive in these four; each gets its own non-zero
             // replacement.
             EXPECT_EQ(a->LDWTime, 30u);
             EXPECT_EQ(a->CHNLWCnt, 20000u);
             EXPECT_EQ(a->CHNLWTime, 1u);
             EXPECT_EQ(a->CFHTime, 2u);
         }},
        {{{"HwOptionV2", RegValue::Dword(0x20000)}}, "test mode by V2", [](PMP_ADAPTER a) { EXPECT_EQ(a->HwTestMode, 1u); }},
        {{{"HwOption", RegValue::Dword(0x20000620)}}, "HwOption bits",
         [](PMP_ADAPTER a) {
             // 0x20000620 sets bits 5, 9, 10 and 29 together, so the row proves the four fields as
             // a group, not which bit drives which. HwTestMode can also come from HwOptionV2
             // alone, as the row above shows.
             EXPECT_EQ(a->HwTestMode, 1u);
             EXPECT_EQ(a->NoBlockNewChipType, 1);
             EXPECT_EQ(a->RxExtra4, 1);
             EXPECT_EQ(a->AcceptErrorFrames, 1);
         }},
        {{{"S5ARPOffload", RegValue::Dword(1)}}, "S5 ARP sets V2 bit 0", [](PMP_ADAPTER a) { EXPECT_EQ(a->HwOptionV2, 1u); }},
        {{{"SwIML", RegValue::Dword(0x1234)}, {"SwIML100", RegValue::Dword(0x55)}}, "moderation copies",
         [](PMP_ADAPTER a) {
             EXPECT_EQ(a->SwIMLCopy[0], 0x1234u);
             EXPECT_EQ(a->SwIMLCopy[1], 0x1234u);
             EXPECT_EQ(a->SwIML100Copy[0], 0x55u);
             EXPECT_EQ(a->SwIML100Copy[1], 0x55u);
         }},
        {{{"WolShutdownLinkSpeed", RegValue::Dword(2)}}, "wake link speed", [](PMP_ADAPTER a) { EXPECT_EQ(a->WolLinkSpeed, 2); }},
        {{{"autocrossoverdet", RegValue::Dword(0)}}, "keyword case-insensitive",
         [](PMP_ADAPTER a) {
             // The presence flag tells a stored 0 from a missing value: with an empty key it is 0,
             // here it is 1 although the value itself is 0.
             EXPECT_EQ(a->AutoCrossoverDetPresent, 1);
             EXPECT_EQ(a->AutoCrossoverDet, 0);
         }},
        {{{"*NumRssQueues", RegValue::Dword(2)}, {"*HeaderDataSplit", RegValue::Dword(1)}}, "rows of later builds",
         [](PMP_ADAPTER a) {
             // The values are stored on every build, but before NDIS 6.30 and 6.20 respectively
             // the fields must stay 0.
             EXPECT_EQ(a->NumRssQueues, NdisAtLeast(0x630) ? 2u : 0u);
             EXPECT_EQ(a->HeaderDataSplit, NdisAtLeast(0x620) ? 1 : 0);
         }},
    };
    for (const auto& tc : cases) {
        // A new host and device for each row keep one row's values out of the next.
        ResetHost();
        device = AddDevice();
        for (const auto& [name, value] : tc.values) Key().Set(name, value);
        PMP_ADAPTER a = Read();
        SCOPED_TRACE(tc.what);
        tc.check(a);
        FreeAdapter(a);
    }
}

TEST_F(RegistryParamsTest, NetworkAddressOverride)
{
    struct Case {
        const char* value;  // nullptr: missing
        bool accepted;
    };
    // The lowest bit of the first byte marks a group address: 0x01 and 0xFF have it and are
    // refused, while 0x02 sets only the locally administered bit and is accepted.
    const Case cases[] = {
        {"001D2F123456", true},
        {"02AABBCCDDEE", true},   // locally administered
        {"01005E000001", false},  // group address
        {"FFFFFFFFFFFF", false},  // broadcast
        {"000000000000", false},  // no address at all
        {"001D2F1234", false},    // five bytes
        {"001D2F12345678", false},
        {nullptr, false},
    };
    for (const auto& tc : cases) {
        ResetHost();
        device = AddDevice();
        // A null entry leaves the value absent, which is a different case from storing an empty
        // string.
        if (tc.value) Key().SetString("NetworkAddress", tc.value);
        PMP_ADAPTER a = Read();
        EXPECT_EQ(a->NetworkAddressOverride, tc.accepted ? 1 : 0) << (tc.value ? tc.value : "missing");
        if (tc.accepted) {
            uint8_t expected[6];
            // Two hex digits make one byte: for "001D2F123456", i = 1 takes "1D" and gives 0x1D.
            // Only accepted rows get here, and they have all twelve digits.
            for (int i = 0; i < 6; i++) expected[i] = uint8_t(std::stoul(std::string(tc.value + 2 * i, 2), nullptr, 16));
            EXPECT_EQ(std::memcmp(a->CurrentAddress, expected, 6), 0) << tc.value;
        } else {
            // A refused override must leave no partial bytes behind, even where its first five
            // were well formed.
            const uint8_t zero[6] = {};
            EXPECT_EQ(std::memcmp(a->CurrentAddress, zero, 6), 0);
        }
        FreeAdapter(a);
    }
}

TEST_F(RegistryParamsTest, InvalidOverrideIsTraced)
{
    Host().ServiceKey().SetDword("DrvOption", 0x04);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    // Tracing has to be on before Read() for the messages to be captured.
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    Key().SetString("NetworkAddress", "01005E000001");
    Read();
    auto texts = Host().TraceTexts();
    // Whole strings are compared, newline included; the address is stored without separators and
    // traced with hyphens.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Overriding NetworkAddress is invalid - 01-00-5e-00-00-01\n"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "--> NICReadRegParameters\n"), texts.end());
}

TEST_F(RegistryParamsTest, FailedOpenIsReturnedAndNothingIsDerived)
{
    // The injected status must come back from NICReadRegParameters unchanged.
    Host().InjectFault({host::FaultPoint::ConfigOpen, 1, 1, int32_t(NDIS_STATUS_RESOURCES)});
    PMP_ADAPTER a = Read(NDIS_STATUS_RESOURCES);
    // A read that went through would leave non-zero values here even without stored ones (1514, 1
    // and 32), so the zeros show that neither defaults nor derived values were applied.
    EXPECT_EQ(a->JumboPacket, 0);
    EXPECT_EQ(a->AdvertiseLowerSpeeds, 0u);
    EXPECT_EQ(a->NumTcb, 0u);
}

}  // namespace
}  // namespace qxe::test
