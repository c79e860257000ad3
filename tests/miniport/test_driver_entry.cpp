// Driver entry, the handler table per build, the driver option word, the optional handlers,
// the always-on query and the resource-requirements filter.

#include "support/driver_fixture.h"

#include <cstring>

#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "power/selective_suspend.h"

namespace qxe::test {
namespace {

using host::FaultPoint;
using host::RegValue;

// Runs driver entry against the host model and reads back what the driver registered: the
// characteristics table, the optional PnP and selective suspend handlers, and the globals it sets.
// Registry values, host answers, faults and tracing have to be set up before EnterDriver, because
// the driver consults them while it starts. Loops that start the driver several times reset the
// host first, so no registration carries over from one round to the next. The option reader is
// also called directly, and the resource filter is called through the host on lists built for the
// test.
class DriverEntryTest : public DriverTest {};

// Expected values below branch on these two. A 6.40 build satisfies both, so it is held to
// everything expected of 6.30.
const bool kNdis630 = NdisAtLeast(0x630);
const bool kNdis620 = NdisAtLeast(0x620);

TEST_F(DriverEntryTest, RegistersCharacteristicsOfThisBuild)
{
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    const auto& c = Host().Characteristics();
    ASSERT_TRUE(c.Registered);
    EXPECT_EQ(c.Copy.Header.Type, 0x8A);
    // Revision and size have to agree: a revision 2 table announced with the revision 1 size, or
    // the reverse, would describe a structure NDIS cannot read correctly.
    EXPECT_EQ(c.Copy.Header.Revision, kNdis620 ? 2 : 1);
    EXPECT_EQ(c.Copy.Header.Size, kNdis620 ? NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2
                                           : NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1);
    EXPECT_EQ(c.Copy.Flags, 0u);

    struct Versions {
        int ndis;
        UCHAR ndisMajor, ndisMinor, driverMajor, driverMinor;
    };
    // One row per supported build. On 0x620, for example, the table must announce NDIS 6.20 and
    // driver version 7.103.
    const Versions table[] = {
        {0x640, 6, 40, 10, 12},
        {0x630, 6, 30, 8, 49},
        {0x620, 6, 20, 7, 103},
        {0x600, 6, 0, 106, 24},
    };
    int matched = 0;
    for (const auto& v : table) {
        if (unsigned(v.ndis) != Build().NdisVersion) continue;
        matched++;
        EXPECT_EQ(c.Copy.MajorNdisVersion, v.ndisMajor);
        EXPECT_EQ(c.Copy.MinorNdisVersion, v.ndisMinor);
        EXPECT_EQ(c.Copy.MajorDriverVersion, v.driverMajor);
        EXPECT_EQ(c.Copy.MinorDriverVersion, v.driverMinor);
    }
    // Guards the loop above: for a build without a row it would compare nothing and still pass.
    EXPECT_EQ(matched, 1) << Build().Name;

    // Counts the filled handler slots, so a handler that is dropped or added shows up even though
    // only five are compared by address below.
    EXPECT_EQ(c.HandlerCount, kNdis620 ? 17u : 15u);
    EXPECT_EQ(reinterpret_cast<void*>(c.Copy.SetOptionsHandler), reinterpret_cast<void*>(&MPSetOptions));
    EXPECT_EQ(reinterpret_cast<void*>(c.Copy.InitializeHandlerEx), reinterpret_cast<void*>(&MPInitializeEx));
    EXPECT_EQ(reinterpret_cast<void*>(c.Copy.UnloadHandler), reinterpret_cast<void*>(&MPUnload));
    EXPECT_EQ(reinterpret_cast<void*>(c.Copy.CheckForHangHandlerEx), reinterpret_cast<void*>(&MPCheckForHang));
    EXPECT_EQ(reinterpret_cast<void*>(c.Copy.ShutdownHandlerEx), reinterpret_cast<void*>(&MPShutdownHandler));
    EXPECT_EQ(Host().DriverHandle(), NdisMiniportDriverHandle);
}

// DrvOption 0x02 drops NDIS's hang check only where the driver has its own hang timer.
TEST_F(DriverEntryTest, OwnHangTimerOptionLeavesHangSlotEmptyOnlyOn630AndLater)
{
    struct Case {
        uint32_t drvOption;
        bool hangSlot;
    };
    // 0x03 shows that a neighbouring bit does not change the outcome, and 0x7D sets the low seven
    // bits except 0x02, so none of the others may empty the slot.
    const Case cases[] = {
        {0x00, true},
        {0x02, !kNdis630},
        {0x03, !kNdis630},
        {0x7D, true},  // every other bit
    };
    for (const auto& tc : cases) {
        ResetHost();
        Host().ServiceKey().SetDword("DrvOption", tc.drvOption);
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
        const auto& c = Host().Characteristics();
        EXPECT_EQ(c.Copy.CheckForHangHandlerEx != nullptr, tc.hangSlot) << "DrvOption " << tc.drvOption;
        // On 6.30 with 0x02 set this gives 17 - 1 = 16. On 6.20 the same option leaves the slot
        // filled and the count at 17.
        unsigned expected = (kNdis620 ? 17u : 15u) - (tc.hangSlot ? 0u : 1u);
        EXPECT_EQ(c.HandlerCount, expected) << "DrvOption " << tc.drvOption;
        Host().Unload();
        EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u);
    }
}

// "DrvOption" is honoured only as a full REG_DWORD.
TEST_F(DriverEntryTest, DrvOptionDecoding)
{
    // An empty optional stands for a value that is not in the registry at all.
    struct Case {
        const char* what;
        std::optional<RegValue> value;
        ULONG expected;
    };
    // Type and length are both checked. Two bytes are refused and not widened, while of the
    // six-byte value the first four count, low byte first, which gives 6.
    const Case cases[] = {
        {"dword", RegValue::Dword(0x45), 0x45},
        {"missing", std::nullopt, 0},
        {"string", RegValue::String("4"), 0},
        {"binary", RegValue::Binary({4, 0, 0, 0}), 0},
        {"short dword", RegValue::Raw(REG_DWORD, {0x04, 0x00}), 0},
        {"empty dword", RegValue::Raw(REG_DWORD, {}), 0},
        {"long dword", RegValue::Raw(REG_DWORD, {0x06, 0, 0, 0, 0xFF, 0xFF}), 0x06},
    };
    for (const auto& tc : cases) {
        // The host is not reset between rounds, so without this the missing case would still find
        // the 0x45 of the round before.
        Host().ServiceKey().Remove("DrvOption");
        if (tc.value) Host().ServiceKey().Set("DrvOption", *tc.value);
        // Starts from a value no case expects, so an expected zero must have been returned by the
        // call.
        ULONG got = 0xDEAD;
        std::u16string path = Host().Config().ServiceKeyPath;
        // Lengths are in bytes, two for each UTF-16 unit, without a terminator. The string only
        // points into path, which has to stay alive until the call is done.
        UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2), path.data()};
        Run([&] { got = NICReadDrvOption(&name); });
        EXPECT_EQ(got, tc.expected) << tc.what;
    }
    EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u) << Host().LeakReport();
}

TEST_F(DriverEntryTest, DrvOptionRegistryFailuresGiveZero)
{
    Host().ServiceKey().SetDword("DrvOption", 0x04);
    struct Case {
        const char* what;
        host::FaultRule rule;
    };
    // The value is read in two queries, the first for its size and the second for its data, with a
    // buffer allocated for it. Each step fails once, and each failure has to end in option 0.
    const Case cases[] = {
        {"key open", {FaultPoint::ZwOpenKey, 1, 1, int32_t(STATUS_ACCESS_DENIED)}},
        {"size probe", {FaultPoint::ZwQueryValueKey, 1, 1, int32_t(STATUS_ACCESS_DENIED)}},
        {"value read", {FaultPoint::ZwQueryValueKey, 2, 1, int32_t(STATUS_ACCESS_DENIED)}},
        {"buffer", {FaultPoint::PoolAllocation, 1, 1, 0, MP_MEMORY_TAG}},
    };
    std::u16string path = Host().Config().ServiceKeyPath;
    UNICODE_STRING name{USHORT(path.size() * 2), USHORT(path.size() * 2), path.data()};
    for (const auto& tc : cases) {
        Host().ClearFaults();
        Host().InjectFault(tc.rule);
        ULONG got = 0xDEAD;
        Run([&] { got = NICReadDrvOption(&name); });
        EXPECT_EQ(got, 0u) << tc.what;
    }
    // With the faults gone the same key yields 0x04, which proves that the zeros above came from
    // the failures and not from a value that could not be found.
    Host().ClearFaults();
    ULONG got = 0;
    Run([&] { got = NICReadDrvOption(&name); });
    EXPECT_EQ(got, 0x04u);
}

TEST_F(DriverEntryTest, SetOptionsRegistersFilterAndSelectiveSuspendOnRequest)
{
    // Bit 0 of the option asks for selective suspend. The PnP characteristics are expected either
    // way.
    for (uint32_t option : {0u, 1u}) {
        ResetHost();
        Host().ServiceKey().SetDword("DrvOption", option);
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);

        auto pnp = Host().PnpCharacteristics();
        ASSERT_TRUE(pnp.has_value());
        EXPECT_EQ(pnp->Header.Type, 0x92);
        EXPECT_EQ(pnp->Header.Revision, 1);
        EXPECT_EQ(reinterpret_cast<void*>(pnp->MiniportFilterResourceRequirementsHandler),
                  reinterpret_cast<void*>(&MPFilterResourceRequirements));
        EXPECT_EQ(pnp->MiniportAddDeviceHandler, nullptr);
        EXPECT_EQ(pnp->MiniportRemoveDeviceHandler, nullptr);
        EXPECT_EQ(pnp->MiniportStartDeviceHandler, nullptr);

        auto ss = Host().SsCharacteristics();
        // Both conditions are needed: on an earlier build the option has no effect, and on 6.30
        // and later nothing is registered without it.
        EXPECT_EQ(ss.has_value(), kNdis630 && option == 1) << "DrvOption " << option;
        if (ss) {
            EXPECT_EQ(ss->Header.Type, 0xB4);
            EXPECT_EQ(ss->Flags, 0u);
            EXPECT_EQ(reinterpret_cast<void*>(ss->IdleNotificationHandler),
                      reinterpret_cast<void*>(&MPIdleNotification));
            EXPECT_EQ(reinterpret_cast<void*>(ss->CancelIdleNotificationHandler),
                      reinterpret_cast<void*>(&MPCancelIdleNotification));
        }
        Host().Unload();
    }
}

TEST_F(DriverEntryTest, AlwaysOnPlatformFlag)
{
    struct Case {
        host::AoacAnswer answer;
        uint32_t drvOption;
        ULONG expectedFlag;
        bool asked;
    };
    // A failed query counts as not always on and does not stop the driver from loading. With
    // option 0x40 the platform is not even asked, so its answer of True must not show.
    const Case cases[] = {
        {host::AoacAnswer::True, 0, kNdis630 ? 1u : 0u, kNdis630},
        {host::AoacAnswer::False, 0, 0, kNdis630},
        {host::AoacAnswer::Fail, 0, 0, kNdis630},
        {host::AoacAnswer::True, 0x40, 0, false},
    };
    for (const auto& tc : cases) {
        ResetHost();
        Host().HostKnobs().Aoac = tc.answer;
        Host().ServiceKey().SetDword("DrvOption", tc.drvOption);
        // The flag is a global of the driver that this test clears itself; otherwise the 1 from
        // the first case could pass for the result of a later one.
        AoacPlatformFlag = 0;
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
        EXPECT_EQ(AoacPlatformFlag, tc.expectedFlag);
        EXPECT_EQ(Host().CallCount("ZwPowerInformation") != 0, tc.asked);
        Host().Unload();
    }
}

TEST_F(DriverEntryTest, NoConfigurationWindowFoundLeavesItCleared)
{
    // Leftover values are planted so that the zeros afterwards prove driver entry cleared the
    // window and did not merely find it empty.
    EcamBase.BaseAddress = 0xE0000000;
    EcamBase.EndBus = 0xFF;
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    EXPECT_EQ(EcamBase.BaseAddress, 0u);
    EXPECT_EQ(EcamBase.EndBus, 0);
    EXPECT_EQ(Host().CallCount("AuxKlibInitialize"), kNdis630 ? 1u : 0u);
}

TEST_F(DriverEntryTest, FailedRegistrationReturnsItsStatusAndCleansUpTracing)
{
    Host().InjectFault({FaultPoint::RegisterMiniport, 1, 1, int32_t(NDIS_STATUS_RESOURCES)});
    EXPECT_EQ(EnterDriver(), NDIS_STATUS_RESOURCES);
    // Windows does not call the unload routine of a driver whose entry failed, so the failure path
    // has to end tracing itself, and exactly once.
    EXPECT_EQ(Host().CallCount("QxeTraceCleanup"), 1u);
    EXPECT_EQ(Host().DriverHandle(), nullptr);
}

TEST_F(DriverEntryTest, UnloadDeregistersAndCleansUpTracing)
{
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    Host().Unload();
    // A count of exactly one also catches a second deregistration, which would use a handle that
    // is no longer valid.
    EXPECT_EQ(Host().CallCount("NdisMDeregisterMiniportDriver"), 1u);
    EXPECT_EQ(Host().CallCount("QxeTraceCleanup"), 1u);
}

TEST_F(DriverEntryTest, SetOptionsAndFilterTraceEntryAndExit)
{
    Host().ServiceKey().SetDword("DrvOption", 0x04);
    // Enabled before the driver starts, because the first expected message is written during its
    // entry.
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    auto list = host::RequirementsBuilder().NewList().Interrupt(true).Build();
    Host().CallFilterResourceRequirements(&list);
    auto texts = Host().TraceTexts();
    // Each text only has to occur somewhere in the trace; their order is not checked.
    for (const char* expected : {"Calling NdisMRegisterMiniportDriver...\n", "====> MPSetOptions\n",
                                 "<==== MPSetOptions\n", "====> MPFilterResourceRequirements\n",
                                 "<==== MPFilterResourceRequirements\n"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
}

// Every message interrupt of every alternative list is pinned to processor 0; line-based
// interrupts and other resources stay as they were.
TEST_F(DriverEntryTest, FilterPinsMessageInterruptsOfEveryAlternativeList)
{
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    auto list = host::RequirementsBuilder()
                    .NewList()
                    .Interrupt(true, IrqPolicyMachineDefault, 0xF)
                    .Interrupt(false, IrqPolicyAllProcessorsInMachine, 0x6)
                    .Memory(0xF7C00000, 256)
                    .NewList()
                    .Port(0xE000, 256)
                    .Interrupt(true, IrqPolicySpreadMessagesAcrossAllProcessors, 0xC)
                    .NewList()
                    .Interrupt(false)
                    .Build();
    // The filter edits the list in place, so everything to be compared is copied first. The array
    // index equals the list number, which lets the loop below use l for both.
    const USHORT messageFlags[2] = {list.Descriptor(0, 0).Flags, list.Descriptor(1, 1).Flags};
    ASSERT_TRUE(messageFlags[0] & CM_RESOURCE_INTERRUPT_MESSAGE);
    const IO_RESOURCE_DESCRIPTOR lineBefore = list.Descriptor(0, 1);
    const IO_RESOURCE_DESCRIPTOR memoryBefore = list.Descriptor(0, 2);
    const IO_RESOURCE_DESCRIPTOR portBefore = list.Descriptor(1, 0);
    const IO_RESOURCE_DESCRIPTOR line2Before = list.Descriptor(2, 0);

    auto result = Host().CallFilterResourceRequirements(&list);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(result.IrpStatus, STATUS_SUCCESS);

    // Visits the message interrupts of lists 0 and 1. The second starts with the spread policy and
    // mask 0xC and must end with specified processors, group 0 and mask 1, the bit of processor 0.
    for (auto [l, i] : {std::pair{0u, 0u}, std::pair{1u, 1u}}) {
        const auto& d = list.Descriptor(l, i);
        const USHORT before = messageFlags[l];
        EXPECT_EQ(d.u.Interrupt.AffinityPolicy, IrqPolicySpecifiedProcessors) << l << "/" << i;
        EXPECT_EQ(d.u.Interrupt.Group, 0);
        EXPECT_EQ(d.u.Interrupt.TargetedProcessors, KAFFINITY(1));
        // The policy flag is added to the flags already there, so the message bit survives. It
        // marks the policy fields of the descriptor as valid.
        EXPECT_EQ(d.Flags, before | CM_RESOURCE_INTERRUPT_POLICY_INCLUDED);
    }
    // Compares whole descriptors byte by byte, so a change to any field of an untouched resource
    // is caught, including the policy and mask of the line interrupts.
    EXPECT_EQ(std::memcmp(&list.Descriptor(0, 1), &lineBefore, sizeof(lineBefore)), 0);
    EXPECT_EQ(std::memcmp(&list.Descriptor(0, 2), &memoryBefore, sizeof(memoryBefore)), 0);
    EXPECT_EQ(std::memcmp(&list.Descriptor(1, 0), &portBefore, sizeof(portBefore)), 0);
    EXPECT_EQ(std::memcmp(&list.Descriptor(2, 0), &line2Before, sizeof(line2Before)), 0);
}

TEST_F(DriverEntryTest, FilterWithoutRequirementsListSucceeds)
{
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    // A device may come without a requirements list. The filter then has nothing to pin, must not
    // fail the request, and leaves its information field at zero.
    auto result = Host().CallFilterResourceRequirements(nullptr);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(result.IrpStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.IrpInformation, 0u);
}

}  // namespace
}  // namespace qxe::test
