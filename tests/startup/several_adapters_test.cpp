// Several adapters in one machine: each device sits behind its own root port with resources
// of its own, as the platform firmware assigns them, and each adapter finds its own device and
// root port by them and changes nothing of another's.

#include "startup/startup_fixture.h"

#include <map>
#include <string>
#include <vector>

namespace qxe::test {
namespace {

// Root-port configuration writes by device, without time: "RPCFG W8 0x50 0x40".
std::map<std::string, std::vector<std::string>>& RootPortWrites()
{
    static std::map<std::string, std::vector<std::string>> writes;
    return writes;
}

sim::Trace& RootPortTrace()
{
    static sim::Trace trace([](std::string_view line) {
        const size_t at = line.find(" RPCFG");
        if (at == std::string_view::npos) return;
        const std::string_view rest = line.substr(at + 1);
        const size_t space = rest.find(' ');
        if (space == std::string_view::npos || rest.substr(space + 1, 1) != "W") return;
        const std::string device(rest.substr(0, space));  // RPCFG, RPCFG@1, ...
        RootPortWrites()[device].emplace_back(rest.substr(space + 1));
    });
    return trace;
}

class SeveralAdaptersTest : public StartupTest {};

// Two adapters of one chip, started and linked: the second records device 0 on bus 2 behind
// bus 0 device 2 (the first: bus 1 behind bus 0 device 1), and each root port takes the same
// writes, from its own adapter only. The rows: the chips that take L0s off their
// root port or set their sibling functions up, at both ends of their ranges.
TEST_F(SeveralAdaptersTest, EachAdapterTouchesOnlyItsOwnRootPort)
{
    for (int chip : {10, 13, 18, 27, 51, 54}) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        RootPortWrites().clear();
        Host().SetAccessTrace(&RootPortTrace());
        const int first = AddChip(chip, [](sim::DeviceConfig& c) { c.RootPortLinkControl = 0x0003; });
        const int second = AddChip(chip, [](sim::DeviceConfig& c) { c.RootPortLinkControl = 0x0003; });
        Host().SetAccessTrace(nullptr);
        for (int device : {first, second}) {
            // The root port reached through the configuration ports (no window declared).
            Host().AdapterKey(device).SetDword("HwOption", 0x10000000);
        }
        EXPECT_NE(Host().Device(first).Config().IoBase, Host().Device(second).Config().IoBase);
        EXPECT_NE(Host().Device(first).Config().MmioBase, Host().Device(second).Config().MmioBase);

        // Both start, run and bring their links up against their partners.
        for (int device : {first, second}) {
            ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
            Host().Device(device).Partner().Plug();
        }
        Host().AdvanceTime(5000000);
        const std::vector<std::string> firstWrites = RootPortWrites()["RPCFG"];
        EXPECT_EQ(RootPortWrites()["RPCFG@1"], firstWrites) << "each root port written once, by its own adapter";
        EXPECT_EQ(Host().Device(second).RootPortLinkControl(), Host().Device(first).RootPortLinkControl());

        EXPECT_EQ(Host().AdapterKey(first).GetDword("HwPFA"), 0x10000u);   // bus 1, device 0, function 0
        EXPECT_EQ(Host().AdapterKey(first).GetDword("PBPFA"), 0x100u);     // bus 0, device 1, function 0
        EXPECT_EQ(Host().AdapterKey(second).GetDword("HwPFA"), 0x20000u);  // bus 2, device 0, function 0
        EXPECT_EQ(Host().AdapterKey(second).GetDword("PBPFA"), 0x200u);    // bus 0, device 2, function 0
    }
}

}  // namespace
}  // namespace qxe::test
