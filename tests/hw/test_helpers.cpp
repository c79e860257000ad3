// The bounded delay, the debug print and the single-value registry routines.

#include "support/driver_fixture.h"

#include <string>
#include <vector>

#include "hw/helpers.h"

namespace qxe::test {
namespace {

// Calls the driver's helper routines through Run, some of them at DISPATCH_LEVEL, and judges them
// by what the simulated host recorded: stalls and clock, trace events, registry writes and call
// counts. The debug-print tests enable the host's trace first, because the global DrvOption is
// then the only gate left to test. The registry tests prepare the adapter's key through Host() and
// reach the same key through the handle the driver routines take.
class HelpersTest : public DriverTest {};

// Full 50 us stalls come first and the remainder last: 120 gives 50, 50, 20. An exact multiple
// such as 100 gives 50, 50 with no empty stall after it.
TEST_F(HelpersTest, DelayIsSplitIntoStallsOfAtMost50Us)
{
    // A zero delay stalls nothing only on the x86-64 builds for NDIS 6.0 and 6.20.
    const bool zeroIsFree = !QXE_X86 && !NdisAtLeast(0x630);
    struct Case {
        ULONG us;
        std::vector<ULONG> stalls;
    };
    const Case cases[] = {
        {0, zeroIsFree ? std::vector<ULONG>{} : std::vector<ULONG>{50}},
        {1, {1}},
        {49, {49}},
        {50, {50}},
        {51, {50, 1}},
        {100, {50, 50}},
        {101, {50, 50, 1}},
        {120, {50, 50, 20}},
        {1000, std::vector<ULONG>(20, 50)},
    };
    for (const auto& tc : cases) {
        Host().ClearStalls();
        const uint64_t before = Host().Now();
        Run([&] { NICDelayUs(tc.us); });
        EXPECT_EQ(Host().Stalls(), tc.stalls) << tc.us << " us";
        // Summed from the expected stalls rather than taken from tc.us, because a zero delay still
        // costs 50 us on the builds where it is not free.
        ULONG total = 0;
        for (ULONG s : tc.stalls) total += s;
        EXPECT_EQ(Host().Now() - before, total) << "the clock moved by the stalls";
    }
}

// Code at DISPATCH_LEVEL may not sleep, so the delay has to consist of stalls there too, with the
// same split: 75 gives 50 and 25.
TEST_F(HelpersTest, DelayWorksAtDispatchLevel)
{
    Host().ClearStalls();
    Run([&] { NICDelayUs(75); }, DISPATCH_LEVEL);
    EXPECT_EQ(Host().Stalls(), (std::vector<ULONG>{50, 25}));
}

TEST_F(HelpersTest, DebugPrintOnlyWhenTheOptionAsks)
{
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    DrvOption = 0;
    Run([&] { MpDebugPrint(MP_TRACE, "quiet %d\n", 1); });
    EXPECT_TRUE(Host().Traces().empty());

    DrvOption = DRV_OPTION_DEBUG_PRINT;
    Run([&] { MpDebugPrint(MP_ERROR, "value=0x%x name=%s at %02x\n", 0xBEEFu, "qxe", 7); });
    // A null format emits nothing, so the count below stays at one.
    Run([&] { MpDebugPrint(MP_TRACE, nullptr); });
    ASSERT_EQ(Host().Traces().size(), 1u);
    const auto& e = Host().Traces()[0];
    EXPECT_FALSE(e.IsNumber);
    // The event is expected at the verbose level although the call passed MP_ERROR.
    EXPECT_EQ(e.Level, TRACE_LEVEL_VERBOSE);
    EXPECT_EQ(e.Text, "value=0xbeef name=qxe at 07\n");
}

TEST_F(HelpersTest, DebugPrintTooLongEmitsOverflowInsteadOfText)
{
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    DrvOption = DRV_OPTION_DEBUG_PRINT;
    // 255 characters is the longest text that still comes out whole; one more and the event
    // carries a number and an empty text, not a truncated string.
    const std::string fits(255, 'a');
    const std::string tooLong(256, 'b');
    Run([&] { MpDebugPrint(MP_TRACE, "%s", fits.c_str()); });
    Run([&] { MpDebugPrint(MP_TRACE, "%s", tooLong.c_str()); }, DISPATCH_LEVEL);
    ASSERT_EQ(Host().Traces().size(), 2u);
    EXPECT_FALSE(Host().Traces()[0].IsNumber);
    EXPECT_EQ(Host().Traces()[0].Text, fits);
    EXPECT_TRUE(Host().Traces()[1].IsNumber);
    EXPECT_EQ(Host().Traces()[1].Number, 0x80000005u);
    EXPECT_TRUE(Host().Traces()[1].Text.empty());
}

// The base SetUp has to run first, since the device is added to the host it prepares, and the
// handle is then looked up by that device's index.
class RegistryHelpersTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        device = AddDevice();
        handle = Host().AdapterHandle(device);
    }
    int device = -1;
    NDIS_HANDLE handle = nullptr;
};

TEST_F(RegistryHelpersTest, ReadDword)
{
    Host().AdapterKey(device).SetDword("LinkPowerValue", 0x1234);
    Host().AdapterKey(device).SetString("TextNumber", "17");
    struct Case {
        const char16_t* keyword;
        NDIS_STATUS status;
        ULONG value;
    };
    // Keywords match without regard to case, and a value stored as the text "17" is read as the
    // number 17.
    const Case cases[] = {
        {u"LinkPowerValue", NDIS_STATUS_SUCCESS, 0x1234},
        {u"linkpowervalue", NDIS_STATUS_SUCCESS, 0x1234},
        {u"TextNumber", NDIS_STATUS_SUCCESS, 17},
        {u"Missing", NDIS_STATUS_FAILURE, 0xAAAA},  // untouched
    };
    for (const auto& tc : cases) {
        // A recognisable start value shows that a failed read leaves the caller's variable alone.
        ULONG value = 0xAAAA;
        NDIS_STATUS status = 0;
        Run([&] { status = NICReadRegDword(handle, reinterpret_cast<PCWSTR>(tc.keyword), &value); });
        EXPECT_EQ(status, tc.status);
        EXPECT_EQ(value, tc.value);
    }
}

TEST_F(RegistryHelpersTest, RefusedAboveRegistryLevel)
{
    Host().AdapterKey(device).SetDword("LinkPowerValue", 5);
    ULONG value = 0xAAAA;
    // Zero is NDIS_STATUS_SUCCESS and exists starts as TRUE, so each refusal checked below must
    // come from the routine itself.
    NDIS_STATUS read = 0, write = 0, writeString = 0;
    BOOLEAN exists = TRUE;
    Run(
        [&] {
            read = NICReadRegDword(handle, u"LinkPowerValue", &value);
            write = NICWriteRegDword(handle, u"ASPM", 3);
            writeString = NICWriteRegString(handle, u"Path", u"C:\\x");
            exists = NICRegStringExists(handle, u"LinkPowerValue");
        },
        DISPATCH_LEVEL);
    EXPECT_EQ(read, NDIS_STATUS_FAILURE);
    EXPECT_EQ(write, NDIS_STATUS_FAILURE);
    EXPECT_EQ(writeString, NDIS_STATUS_FAILURE);
    EXPECT_FALSE(exists);
    EXPECT_EQ(value, 0xAAAAu);
    EXPECT_TRUE(Host().RegistryWrites().empty());
    // The level is checked before the configuration is opened, not after a failed attempt.
    EXPECT_EQ(Host().CallCount("NdisOpenConfigurationEx"), 0u);
}

TEST_F(RegistryHelpersTest, WritesReachTheAdapterKey)
{
    NDIS_STATUS dword = 0, text = 0;
    Run([&] {
        dword = NICWriteRegDword(handle, u"ASPM", 3);
        text = NICWriteRegString(handle, u"ZaonHwCapability", u"D:\\Program Files\\x.dll");
    });
    EXPECT_EQ(dword, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(text, NDIS_STATUS_SUCCESS);
    // Stops here on a wrong count, because the lines below index the list, which holds the writes
    // in call order.
    ASSERT_EQ(Host().RegistryWrites().size(), 2u);
    EXPECT_EQ(Host().RegistryWrites()[0].Keyword, "ASPM");
    EXPECT_EQ(Host().RegistryWrites()[0].Value, host::RegValue::Dword(3));
    EXPECT_EQ(Host().AdapterKey(device).GetDword("ASPM"), 3u);
    EXPECT_EQ(Host().AdapterKey(device).GetString("ZaonHwCapability"), "D:\\Program Files\\x.dll");
}

TEST_F(RegistryHelpersTest, StringExistence)
{
    Host().AdapterKey(device).SetString("NetCfgInstanceId", "{1234}");
    // Each flag starts at the opposite of its expected result, so a call that did nothing would
    // fail the test.
    BOOLEAN present = FALSE, missing = TRUE;
    Run([&] {
        present = NICRegStringExists(handle, u"NetCfgInstanceId");
        missing = NICRegStringExists(handle, u"DeviceInstanceID");
    });
    EXPECT_TRUE(present);
    EXPECT_FALSE(missing);
}

TEST_F(RegistryHelpersTest, OpenFailureAndUnusableKeyword)
{
    Host().InjectFault({host::FaultPoint::ConfigOpen, 1, 1, int32_t(NDIS_STATUS_RESOURCES)});
    ULONG value = 1;
    NDIS_STATUS status = 0, noKeyword = 0;
    Run([&] {
        status = NICReadRegDword(handle, u"ASPM", &value);
        noKeyword = NICWriteRegDword(handle, nullptr, 1);
    });
    // A failed open passes its own status on to the caller, whereas a missing value or a null
    // keyword gives NDIS_STATUS_FAILURE.
    EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(noKeyword, NDIS_STATUS_FAILURE);
    EXPECT_EQ(value, 1u);
}

}  // namespace
}  // namespace qxe::test
