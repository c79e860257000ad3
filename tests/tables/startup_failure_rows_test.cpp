// Start-up's out-of-resources entries, step by step: every allocation of the ring and buffer
// set-up is failed in turn (and in pairs, for the steps that fall back to a smaller or split
// allocation), and each failed start-up must carry the value of the step its error text
// names. The failures that write no entry are checked beside them.

#include "startup/startup_fixture.h"

#include <map>
#include <set>
#include <string>

namespace qxe::test {
namespace {

using host::FaultPoint;

constexpr uint32_t kOutOfResources = 0xC0001389;

// The texts of the allocation steps and the value each one's entry carries.
const std::map<std::string, uint32_t> kStepValue = {
    {"Failed to allocate MP_TCB's\n", 0x401},
    {"Failed to allocate Scatter Gather list buffer\n", 0x401},
    {"Failed to allocate a big buffer\n", 0x402},
    {"Failed to allocate MDL for a big buffer\n", 0x405},
    {"Failed to allocate QX5200MQ Tx Patch buffer\n", 0x405},
    {"Failed to allocate sending TCB list buffer\n", 0x401},
    {"Failed to allocate Pkt Ipv6 Udp buffer\n", 0x401},
    {"Failed to allocate tally counter memory\n", 0x402},
    {"Failed to allocate TX desc memory\n", 0x402},
    {"Failed to allocate short packet padding memory\n", 0x402},
    {"Failed to allocate SW LSO TCPIP header buffer\n", 0x402},
    {"Failed to allocate Rss Cpu Number to Index Table\n", 0x401},
    {"Failed to allocate WPD Packet Buffer\n", 0x401},
    {"Failed to allocate HPQ MP_TCB's\n", 0x401},
    {"Failed to allocate a big buffer HPQ\n", 0x402},
    {"Failed to allocate HPQ TX desc memory\n", 0x402},
    {"Failed to allocate RX desc memory\n", 0x402},
};

// The buffer set-up of a receive queue fails with the last value it met.
const std::set<uint32_t> kReceiveValues = {0x402, 0x405, 0x407, 0x408};

struct Arrangement {
    const char* Name;
    int Chip;
    std::vector<std::pair<std::string, uint32_t>> Registry;
    std::set<std::string> MustSee;  // error texts the single-fault sweep must reach
    bool WithoutFirmware = false;   // a DASH chip whose management firmware is absent
};

class StartupFailureRowsTest : public StartupTest {
protected:
    int Fresh(const Arrangement& s)
    {
        FreshHost();
        DrvOption |= DRV_OPTION_DEBUG_PRINT;
        Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
        const int device = AddChip(s.Chip, [&](sim::DeviceConfig& c) {
            if (s.WithoutFirmware) c.ManagementFirmware = 0;
        });
        for (const auto& [name, value] : s.Registry) Host().AdapterKey(device).SetDword(name, value);
        return device;
    }

    // Checks one start-up under the fault; returns the error text it failed with ("" when it
    // succeeded or failed without one).
    std::string CheckOne(const Arrangement& s, const host::FaultRule& rule)
    {
        const int device = Fresh(s);
        Host().InjectFault(rule);
        const NDIS_STATUS status = Start(device);
        const auto log = LogEntries();
        const auto texts = Host().TraceTexts();
        Host().ClearFaults();
        if (status == NDIS_STATUS_SUCCESS) {
            EXPECT_TRUE(log.empty());
            return "";
        }
        EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u) << Host().LeakReport();

        // Where start-up was, and the last error text of the ring and buffer set-up.
        std::string where, text;
        for (const std::string& t : texts) {
            if (t == "--> NICAllocMemory\n" || t == "--> NICAllocMemoryHPQ\n" || t == "--> NICInitRecv\n") {
                where = t;
                text.clear();
            }
            if (kStepValue.count(t)) text = t;
        }
        if (!text.empty()) {
            uint32_t value = kStepValue.at(text);
            // The high-priority queue's MDL failure is the one step that writes no entry.
            if (where == "--> NICAllocMemoryHPQ\n" && text == "Failed to allocate MDL for a big buffer\n") {
                EXPECT_TRUE(log.empty()) << text;
                return text;
            }
            EXPECT_EQ(log, (std::vector<std::pair<uint32_t, int64_t>>{{kOutOfResources, value}})) << text;
            EXPECT_EQ(uint32_t(status), uint32_t(NDIS_STATUS_RESOURCES)) << text;
            return text;
        }
        if (where == "--> NICInitRecv\n" && log.size() == 1 && log[0].first == kOutOfResources) {
            EXPECT_TRUE(kReceiveValues.count(uint32_t(log[0].second))) << std::hex << log[0].second;
        }
        return "";
    }

    // Every call of the kind that a clean start-up makes, failed alone (count 1) or with the
    // next one (count 2).
    std::set<std::string> Sweep(const Arrangement& s, FaultPoint point, const char* call, uint32_t count, uint32_t tag)
    {
        const int device = Fresh(s);
        EXPECT_EQ(Start(device), NDIS_STATUS_SUCCESS) << s.Name;
        const uint32_t calls = Host().CallCount(call);
        std::set<std::string> seen;
        for (uint32_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(::testing::Message() << s.Name << ": " << call << " #" << n << " x" << count);
            host::FaultRule rule{point, n, count, 0};
            rule.Tag = tag;
            const std::string text = CheckOne(s, rule);
            if (!text.empty()) seen.insert(text);
        }
        return seen;
    }
};

const std::vector<Arrangement>& Setups()
{
    static const std::vector<Arrangement> setups = {
        // Short-frame padding, driver segmentation, four receive queues, the high-priority
        // queue, and coalesce buffers too large for one block.
        {"ChipType 40", 40, {{"*PriorityVLANTag", 1}, {"*RSS", 1}},
         {"Failed to allocate MP_TCB's\n", "Failed to allocate Scatter Gather list buffer\n",
          "Failed to allocate a big buffer\n", "Failed to allocate MDL for a big buffer\n",
          "Failed to allocate sending TCB list buffer\n", "Failed to allocate Pkt Ipv6 Udp buffer\n",
          "Failed to allocate tally counter memory\n", "Failed to allocate short packet padding memory\n",
          "Failed to allocate SW LSO TCPIP header buffer\n", "Failed to allocate Rss Cpu Number to Index Table\n",
          "Failed to allocate HPQ MP_TCB's\n", "Failed to allocate a big buffer HPQ\n",
          "Failed to allocate HPQ TX desc memory\n"}},
        // The receive-engine check's patch buffer (only while the firmware is not in use).
        {"ChipType 52 without its firmware", 52, {}, {"Failed to allocate QX5200MQ Tx Patch buffer\n"}, true},
    };
    return setups;
}

TEST_F(StartupFailureRowsTest, EachAllocationStepLogsItsOwnValue)
{
    for (const Arrangement& s : Setups()) {
        std::set<std::string> seen;
        for (const auto& [point, call] : {std::pair{FaultPoint::PoolAllocation, "NdisAllocateMemoryWithTagPriority"},
                                          std::pair{FaultPoint::SharedMemory, "NdisMAllocateSharedMemory"},
                                          std::pair{FaultPoint::Mdl, "NdisAllocateMdl"}}) {
            const auto got = Sweep(s, point, call, 1, point == FaultPoint::PoolAllocation ? MP_MEMORY_TAG : 0);
            seen.insert(got.begin(), got.end());
        }
        for (const std::string& text : s.MustSee) {
            EXPECT_TRUE(seen.count(text)) << s.Name << " never failed with " << text;
        }
    }
}

// The buffer of the wake packet exists only where the chip captures it (NDIS 6.30 and later).
TEST_F(StartupFailureRowsTest, WakePacketBuffer)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no wake-packet capture before NDIS 6.30";
    const Arrangement s{"ChipType 59", 59, {}, {}};
    const auto seen = Sweep(s, FaultPoint::PoolAllocation, "NdisAllocateMemoryWithTagPriority", 1, MP_MEMORY_TAG);
    EXPECT_TRUE(seen.count("Failed to allocate WPD Packet Buffer\n"));
}

// Two failures in a row: the transmit ring retries with half the descriptors, the coalesce
// buffers fall back from one block to one allocation each, the receive buffers to smaller
// blocks and single buffers. Each degraded start-up succeeds without an entry; each that
// fails carries its step's value; the transmit ring fails only when its retry fails too.
TEST_F(StartupFailureRowsTest, FallbacksUnderTwoFaults)
{
    const Arrangement setups[] = {
        {"ChipType 46", 46, {}, {}},
        {"ChipType 20", 20, {{"*RSS", 1}}, {}},
    };
    for (const Arrangement& s : setups) {
        const auto seen = Sweep(s, FaultPoint::SharedMemory, "NdisMAllocateSharedMemory", 2, 0);
        EXPECT_TRUE(seen.count("Failed to allocate TX desc memory\n")) << s.Name;
        EXPECT_TRUE(seen.count("Failed to allocate a big buffer\n")) << s.Name;
    }
}

// One failure of the ring or of the one-block coalesce buffers is absorbed.
TEST_F(StartupFailureRowsTest, SingleFallbacksSucceedDegraded)
{
    const Arrangement s{"ChipType 46", 46, {}, {}};
    // The coalesce block (32 blocks of standard frames) is the first shared allocation.
    int device = Fresh(s);
    Host().InjectFault({FaultPoint::SharedMemory, 1, 1, 0});
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(AdapterOf(device)->SendBuffersInOneBlock, 0);
    EXPECT_TRUE(LogEntries().empty());

    // The transmit ring: 64 descriptors per block are halved once (32 blocks by default).
    device = Fresh(s);
    ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(AdapterOf(device)->SendBuffersInOneBlock, 1);
    EXPECT_EQ(AdapterOf(device)->TxDescPerTcb, 64u);
    const uint32_t before = Host().CallCount("NdisMAllocateSharedMemory");
    for (uint32_t n = 1; n <= before; ++n) {
        device = Fresh(s);
        Host().InjectFault({FaultPoint::SharedMemory, n, 1, 0});
        if (Start(device) != NDIS_STATUS_SUCCESS) continue;     // a step without a fallback
        if (AdapterOf(device)->TxDescMemRetry) {
            EXPECT_EQ(AdapterOf(device)->TxDescPerTcb, 32u);
            EXPECT_EQ(AdapterOf(device)->NumTxDesc, 32u * 32u);
            EXPECT_TRUE(LogEntries().empty());
            return;
        }
    }
    ADD_FAILURE() << "no single shared-memory failure hit the transmit ring";
}

// Failures that end or degrade start-up without an event-log entry.
TEST_F(StartupFailureRowsTest, FailuresThatWriteNoEntry)
{
    struct Case {
        const char* Name;
        host::FaultRule Rule;
        bool StartsUp;
    };
    const Case cases[] = {
        // The adapter context is the first allocation of start-up.
        {"adapter context", {FaultPoint::PoolAllocation, 1, 1, 0, MP_MEMORY_TAG}, false},
        {"I/O port range", {FaultPoint::RegisterIoPortRange, 1, 1, int32_t(NDIS_STATUS_RESOURCES)}, true},
        {"watchdog timer", {FaultPoint::Timer, 1, 1, int32_t(NDIS_STATUS_RESOURCES)}, false},
        {"power-state callback", {FaultPoint::ExCreateCallback, 1, 1, int32_t(STATUS_INSUFFICIENT_RESOURCES)}, true},
        {"control device", {FaultPoint::RegisterDevice, 1, 1, int32_t(NDIS_STATUS_RESOURCES)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        const int device = AddChip(46);
        Host().InjectFault(c.Rule);
        const NDIS_STATUS status = Start(device);
        EXPECT_EQ(status == NDIS_STATUS_SUCCESS, c.StartsUp);
        EXPECT_TRUE(LogEntries().empty());
        if (c.StartsUp && std::string(c.Name) == "I/O port range") {
            EXPECT_EQ(AdapterOf(device)->PortOffset, nullptr);
        }
        Host().ClearFaults();
    }
}

}  // namespace
}  // namespace qxe::test
