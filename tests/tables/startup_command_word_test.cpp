// What start-up keeps of the PCI command word: memory-write-and-invalidate (bit 4) stays on
// only when both the device has it and the registry asks for it.

#include "startup/startup_fixture.h"

namespace qxe::test {
namespace {

TEST_F(StartupTest, MemoryWriteInvalidateNeedsTheCommandBitAndTheKeyword)
{
    struct Case {
        uint16_t Command;
        uint32_t Keyword;
        uint8_t Want;
    };
    const Case cases[] = {{0x0017, 1, 1}, {0x0007, 1, 0}, {0x0017, 0, 0}, {0x0007, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command " << c.Command << " keyword " << c.Keyword);
        // A PCI part, whose command word keeps the bit the firmware set.
        const int device = AddChip(4, [&](sim::DeviceConfig& config) {
            config.ConfigMasks.push_back({0x04, 2, 0x0557, 0});
            config.Command = c.Command;
        });
        Host().AdapterKey(device).SetDword("MWIEnable", c.Keyword);
        ASSERT_EQ(Start(device), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(AdapterOf(device)->MWIEnable, c.Want);
        Halt(device);
    }
}

}  // namespace
}  // namespace qxe::test
