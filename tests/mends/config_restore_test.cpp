// A configuration space lost behind the driver's back comes back whole, the two extended
// dwords at 0x164 and 0x168 included (with values the platform firmware set, which a lost
// space no longer holds), each write through the bus after a 1 us pause, in a fixed order.

#include "hw/hw_access_fixture.h"

#include "hw/chip.h"
#include "hw/hw_io_error.h"

namespace qxe::test {
namespace {

class ConfigRestoreTest : public HwAccessTest {};

TEST_F(ConfigRestoreTest, ExtendedDwordsAndPausesOfTheRestore)
{
    sim::DeviceConfig config;
    config.ConfigMasks.push_back({0x164, 4, 0xFFFFFFFF, 0});
    config.ConfigMasks.push_back({0x168, 4, 0xFFFFFFFF, 0});
    config.ConfigSetup.push_back({0x164, 4, 0x11223344});
    config.ConfigSetup.push_back({0x168, 4, 0x55667788});
    Start(config);
    ASSERT_EQ(Dev().PeekCfg(0x164, 4), 0x11223344u);

    // The copy start-up keeps.
    a->IsPciExpress = 1;
    Run([&] { NICSavePciConfigHeader(a); });
    ASSERT_EQ(a->PciConfigCheckEnabled, 1);

    Dev().LoseConfig();
    ASSERT_NE(Dev().PeekCfg(0x164, 4), 0x11223344u);
    AccessLines().clear();
    Host().ClearStalls();
    BOOLEAN recovered = FALSE;
    Run([&] { recovered = HwRecoverLostPciConfig(a, TRUE); });
    ASSERT_TRUE(recovered);
    EXPECT_EQ(Dev().PeekCfg(0x164, 4), 0x11223344u);
    EXPECT_EQ(Dev().PeekCfg(0x168, 4), 0x55667788u);

    // The writes in order, each one at least 1 us after what came before it.
    std::vector<std::string> writes;
    uint64_t last = 0;
    bool first = true;
    for (const std::string& line : AccessLines()) {
        std::istringstream in(line);
        std::string time, space, op, address, value;
        in >> time >> space >> op >> address >> value;
        if (space.substr(0, space.find('@')) != "CFG") continue;
        const uint64_t at = std::stoull(time);
        if (op[0] == 'W') {
            writes.push_back(op + " " + address);
            EXPECT_GE(at, last + 1) << line;
        }
        if (!first || op[0] == 'R') last = at;
        first = false;
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"W16 0x4", "W16 0x10", "W32 0x18", "W32 0x1c", "W32 0x20", "W32 0x24",
                                                "W8 0x3c", "W32 0x2c", "W32 0x164", "W32 0x168"}));
    // One 1 us pause before each of the ten writes and one after them.
    EXPECT_EQ(Host().Stalls(), std::vector<ULONG>(11, 1));
}

}  // namespace
}  // namespace qxe::test
