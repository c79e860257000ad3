// Start-up failures: every failing step writes its event-log entry (code, value) and returns
// its status, and the roll-back leaves nothing behind (the host checks every resource kind
// after a failed initialize). Then every allocation and registration start-up makes is
// failed in turn.

#include "startup/startup_fixture.h"

#include <array>
#include <set>

namespace qxe::test {
namespace {

using host::FaultPoint;
using host::FaultRule;

// Drives adapter start-up into failure and checks what is left. The first test walks a table of
// arranged failures, each with the status and log entry it must give. The second counts the
// acquisition calls of a clean start, then repeats the start once per call with that call failing.
// Both rebuild the host through FreshHost before each start, which also unloads the driver and
// leak-checks the run before. The constant here matches the -1 that LogEntries reports for an
// entry carrying no values.
constexpr int64_t kNoValue = -1;

struct FailureCase {
    const char* Name;
    int Chip;
    // Runs inside AddChip, before the device exists, so it can only change the device description.
    // Null leaves the chip's defaults.
    std::function<void(sim::DeviceConfig&)> Config;
    // Runs after AddChip and before Start, because the knobs and the registry key are reached
    // through the device index, passed as the second argument.
    std::function<void(host::Host&, int)> Arrange;
    // NDIS_STATUS_SUCCESS is itself 0, so 0 can't be mistaken for an expected failure status.
    NDIS_STATUS Status;         // 0: whatever the failing call answered (not SUCCESS)
    uint32_t Code;              // 0: no entry
    // Compared only when Code is not 0. It is the first value of the entry, or kNoValue when the
    // entry has none.
    int64_t Value;
};

TEST_F(StartupTest, EveryFailingStepLogsItsEntryAndRollsBack)
{
    // 0x0003 leaves bit 2 (0x4), the PCI bus master enable, clear. Start-up then has to set it in
    // the command register at offset 4, which is the access the three bus master cases disturb.
    // With the bit already set those faults might never be reached.
    const auto busMasterOff = [](sim::DeviceConfig& c) { c.Command = 0x0003; };
    // A board whose every copy of the address holds it.
    const auto stationAddress = [](std::array<uint8_t, 6> a) {
        // Captures the address by copy, since the returned function runs long after the parameter
        // is gone.
        return [a](sim::DeviceConfig& c) { c.StationAddress = a; };
    };
    const FailureCase cases[] = {
        {"registry not readable", 62, nullptr,
         [](host::Host& h, int) { h.InjectFault({FaultPoint::ConfigOpen, 1, 1, int32_t(NDIS_STATUS_FAILURE)}); },
         NDIS_STATUS_FAILURE, 0xC0001391, kNoValue},
        {"registration attributes refused", 62, nullptr,
         [](host::Host& h, int) {
             // Kind narrows the rule to the registration attributes, as NdisMSetMiniportAttributes
             // also takes other attribute types. The rule names no status, so the case expects
             // only some failure and an empty log.
             FaultRule r{FaultPoint::SetAttributes, 1, 1, 0};
             r.Kind = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES;
             h.InjectFault(r);
         },
         0, 0, 0},
        {"bus master write short", 62, busMasterOff,
         [](host::Host& h, int d) { h.DeviceKnobsOf(d).ShortBusWrite[4] = 0; },
         NDIS_STATUS_ADAPTER_NOT_FOUND, 0xC000138B, 0x102},
        {"bus master read-back short", 62, busMasterOff,
         [](host::Host& h, int d) { h.DeviceKnobsOf(d).ShortBusRead[4] = 0; },
         NDIS_STATUS_ADAPTER_NOT_FOUND, 0xC000138B, 0x101},
        {"bus master does not stick", 62, busMasterOff,
         [](host::Host& h, int d) { h.DeviceKnobsOf(d).WriteDoesNotStick.insert(4); },
         NDIS_STATUS_ADAPTER_NOT_FOUND, 0x80001396, 0x201},
        {"no resource list", 62, nullptr, [](host::Host& h, int d) { h.DeviceKnobsOf(d).NullResourceList = true; },
         NDIS_STATUS_ADAPTER_NOT_FOUND, 0xC0001388, 0x602},
        {"no interrupt", 62, nullptr, [](host::Host& h, int d) { h.DeviceKnobsOf(d).OmitInterrupt = true; },
         NDIS_STATUS_RESOURCE_CONFLICT, 0xC0001388, 0x604},
        {"no memory", 62, nullptr, [](host::Host& h, int d) { h.DeviceKnobsOf(d).OmitMemory = true; },
         NDIS_STATUS_RESOURCE_CONFLICT, 0xC0001388, 0x605},
        {"window not mapped", 62, nullptr,
         [](host::Host& h, int) { h.InjectFault({FaultPoint::MapIoSpace, 1, 1, int32_t(NDIS_STATUS_RESOURCES)}); },
         NDIS_STATUS_RESOURCES, 0xC0001388, 0x601},
        {"unsupported chip", 1, nullptr, nullptr, NDIS_STATUS_ADAPTER_NOT_FOUND, 0xC000138B, kNoValue},
        {"broadcast station address", 62, stationAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         [](host::Host& h, int d) { h.AdapterKey(d).SetDword("HwOption", 0); },
         NDIS_STATUS_INVALID_ADDRESS, 0xC0001390, kNoValue},
        {"group station address from the EEPROM", 40, stationAddress({0x03, 0x51, 0x58, 0x2C, 0x90, 0x00}),
         nullptr, NDIS_STATUS_INVALID_ADDRESS, 0xC0001390, kNoValue},
        {"scatter-gather registration", 62, nullptr,
         [](host::Host& h, int) {
             h.InjectFault({FaultPoint::RegisterScatterGatherDma, 1, 1, int32_t(NDIS_STATUS_RESOURCES)});
         },
         NDIS_STATUS_RESOURCES, 0xC0001389, 0x409},
        {"no shared memory", 62, nullptr,
         [](host::Host& h, int) { h.InjectFault({FaultPoint::SharedMemory, 1, 0, 0}); }, NDIS_STATUS_RESOURCES,
         0xC0001389, 0x402},
        {"no list pool", 62, nullptr, [](host::Host& h, int) { h.InjectFault({FaultPoint::NblPool, 1, 0, 0}); },
         NDIS_STATUS_RESOURCES, 0xC0001389, 0x406},
        {"no receive lists", 62, nullptr, [](host::Host& h, int) { h.InjectFault({FaultPoint::Nbl, 1, 0, 0}); },
         NDIS_STATUS_RESOURCES, 0xC0001389, 0x407},
        {"no receive descriptors", 62, nullptr,
         [](host::Host& h, int) { h.InjectFault({FaultPoint::Lookaside, 1, 0, 0}); }, NDIS_STATUS_RESOURCES,
         0xC0001389, 0x408},
        {"interrupt registration", 62, nullptr,
         [](host::Host& h, int) {
             h.InjectFault({FaultPoint::RegisterInterrupt, 1, 1, int32_t(NDIS_STATUS_RESOURCE_CONFLICT)});
         },
         NDIS_STATUS_RESOURCE_CONFLICT, 0xC000138C, kNoValue},
        {"watchdog timer", 62, nullptr,
         [](host::Host& h, int) { h.InjectFault({FaultPoint::Timer, 1, 1, int32_t(NDIS_STATUS_RESOURCES)}); },
         NDIS_STATUS_RESOURCES, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Start records only adapters that came up, so after a failed case there is nothing to
        // halt, and the unload in here runs straight on what the roll-back left.
        FreshHost();
        const int d = AddChip(c.Chip, c.Config);
        if (c.Arrange) {
            c.Arrange(Host(), d);
        }
        const NDIS_STATUS status = Start(d);
        EXPECT_NE(status, NDIS_STATUS_SUCCESS);
        if (c.Status != 0) {
            EXPECT_EQ(uint32_t(status), uint32_t(c.Status));
        }
        std::vector<std::pair<uint32_t, int64_t>> expected;
        // Code 0 leaves the list empty, so the watchdog timer case demands an empty log. "window
        // not mapped" demands exactly {0xC0001388, 0x601}. As whole lists are compared, a second
        // entry fails the case too.
        if (c.Code != 0) {
            expected.emplace_back(c.Code, c.Value);
        }
        EXPECT_EQ(LogEntries(), expected);
        // Checked while the driver is still loaded, so memory freed only at unload counts as a
        // leak. Only the driver's own tag is looked at here.
        EXPECT_EQ(Host().PoolOutstanding(MP_MEMORY_TAG).Blocks, 0u) << Host().LeakReport();
        Host().ClearFaults();
    }
}

// Each allocation or registration of a clean start-up failed once, in turn: start-up either
// copes (receive buffers may come up short) or fails with at most one entry of its own table;
// the host reports any leak of the roll-back.
TEST_F(StartupTest, EveryAcquisitionFailsCleanly)
{
    // Only the code is matched, not the value, because the failing step differs from run to run.
    const std::set<uint32_t> codes = {0xC0001391, 0xC000138B, 0x80001396, 0xC0001388,
                                      0xC0001389, 0xC000138C, 0xC000138A, 0xC0001390};
    // Kind selects what to fail and Call is the name the host counts it under. Both must mean the
    // same function, or the loop below runs to the wrong count.
    struct Point {
        FaultPoint Kind;
        const char* Call;
    } points[] = {
        {FaultPoint::PoolAllocation, "NdisAllocateMemoryWithTagPriority"},
        {FaultPoint::SharedMemory, "NdisMAllocateSharedMemory"},
        {FaultPoint::Mdl, "NdisAllocateMdl"},
        {FaultPoint::Nbl, "NdisAllocateNetBufferAndNetBufferList"},
        {FaultPoint::Lookaside, "NdisAllocateFromNPagedLookasideList"},
        {FaultPoint::NblPool, "NdisAllocateNetBufferListPool"},
        {FaultPoint::Timer, "NdisAllocateTimerObject"},
        {FaultPoint::WorkItem, "NdisAllocateIoWorkItem"},
        {FaultPoint::RwLock, "NdisAllocateRWLock"},
        {FaultPoint::SetAttributes, "NdisMSetMiniportAttributes"},
        {FaultPoint::RegisterInterrupt, "NdisMRegisterInterruptEx"},
        {FaultPoint::RegisterScatterGatherDma, "NdisMRegisterScatterGatherDma"},
        {FaultPoint::RegisterIoPortRange, "NdisMRegisterIoPortRange"},
        {FaultPoint::MapIoSpace, "NdisMMapIoSpace"},
        {FaultPoint::ConfigOpen, "NdisOpenConfigurationEx"},
    };
    // A chip with management firmware rings, and one with the high-priority queue.
    struct Setup {
        // The keyword is set alike in the clean run and in every failing run. Otherwise the call
        // numbers counted in one would not fit the other.
        int Chip;
        const char* Keyword;
        uint32_t Value;
    } setups[] = {{55, "*PriorityVLANTag", 0}, {62, "*PriorityVLANTag", 1}};
    for (const auto& setup : setups) {
        FreshHost();
        int d = AddChip(setup.Chip);
        Host().AdapterKey(d).SetDword(setup.Keyword, setup.Value);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        std::map<std::string, uint32_t> calls;
        // The counts are copied out now because the FreshHost in the inner loop replaces the host
        // that holds them.
        for (const auto& p : points) calls[p.Call] = Host().CallCount(p.Call);
        for (const auto& p : points) {
            // Call numbers start at 1: a function called three times gives three runs, failing
            // call 1, 2 and 3. One that is never called gives none.
            for (uint32_t n = 1; n <= calls[p.Call]; n++) {
                SCOPED_TRACE(std::string(p.Call) + " #" + std::to_string(n) + " chip " + std::to_string(setup.Chip));
                FreshHost();
                d = AddChip(setup.Chip);
                Host().AdapterKey(d).SetDword(setup.Keyword, setup.Value);
                Host().InjectFault({p.Kind, n, 1, 0});
                const NDIS_STATUS status = Start(d);
                const auto& log = Host().ErrorLog();
                // A start that coped must not have logged anything. The pool check is skipped
                // because the running adapter rightly holds memory; the next FreshHost or the
                // teardown halts it.
                if (status == NDIS_STATUS_SUCCESS) {
                    EXPECT_TRUE(log.empty());
                    continue;
                }
                // No entry at all is allowed too: a failed watchdog timer, for one, fails start-up
                // without logging.
                EXPECT_LE(log.size(), 1u);
                for (const auto& e : log) EXPECT_TRUE(codes.count(e.Code)) << std::hex << e.Code;
                // Counts blocks of every tag, unlike the check in the test above, again before the
                // driver is unloaded.
                EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u) << Host().LeakReport();
            }
        }
    }
}

}  // namespace
}  // namespace qxe::test
