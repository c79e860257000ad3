// The multicast hash as each chip group takes it, from the register writes the controller
// sees: the two words in their order and byte order, and on the two PCI steppings that need
// it the configuration-write unlock around them (with a pause between the words on one).

#include "requests/oid_fixture.h"

#include <sstream>
#include <string>
#include <vector>

namespace qxe::test {
namespace {

std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

sim::Trace& TraceOfTest()
{
    static sim::Trace trace([](std::string_view line) { Lines().emplace_back(line); });
    return trace;
}

struct WindowWrite {
    uint64_t Time;
    uint32_t Offset;
    uint32_t Value;
};

// Window writes to the hash registers and the EEPROM command register, in order.
std::vector<WindowWrite> HashWrites()
{
    std::vector<WindowWrite> out;
    for (const std::string& line : Lines()) {
        std::istringstream in(line);
        std::string time, space, access, offset, value;
        in >> time >> space >> access >> offset >> value;
        if (space.substr(0, space.find('@')) != "MMIO" || access[0] != 'W') continue;
        const uint32_t at = uint32_t(std::stoul(offset, nullptr, 16));
        if ((at >= 0x08 && at <= 0x0F) || at == 0x50) {
            out.push_back({std::stoull(time), at, uint32_t(std::stoul(value, nullptr, 16))});
        }
    }
    return out;
}

using MulticastOrderTest = OidTest;

// 01-00-5E-00-00-01 hashes to bit 31 and 33-33-00-00-00-01 to bit 62: the hash is low word
// 0x80000000, high word 0x40000000.
TEST_F(MulticastOrderTest, HashWordsPerChipGroup)
{
    const std::vector<uint8_t> list = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    Host().SetAccessTrace(&TraceOfTest());
    for (int chip = 0; chip <= 62; ++chip) {
        if (chip == 1) continue;    // refused at start-up: never programs a filter
        SCOPED_TRACE(::testing::Message() << "ChipType " << chip);
        const int device = Start(chip);
        Lines().clear();
        ASSERT_EQ(Set(0x01010103, list, device).Status, NDIS_STATUS_SUCCESS);
        const std::vector<WindowWrite> w = HashWrites();

        const bool pci = chip >= 1 && chip <= 6;
        // The PCI parts take the hash as computed; the others byte-reversed, high word first.
        const uint32_t first = pci ? 0x80000000u : 0x00000040u;
        const uint32_t second = pci ? 0x40000000u : 0x00000080u;
        std::vector<uint32_t> hash;
        for (const WindowWrite& x : w) {
            if (x.Offset != 0x50) hash.push_back(x.Offset);
        }
        ASSERT_EQ(hash, (std::vector<uint32_t>{0x08, 0x0C}));
        size_t i = 0;
        if (chip == 5 || chip == 6) {
            ASSERT_EQ(w.size(), 4u);
            EXPECT_EQ(w[0].Offset, 0x50u);
            EXPECT_EQ(w[0].Value & 0xC0, 0xC0u) << "unlocked before the hash";
            i = 1;
        } else {
            ASSERT_EQ(w.size(), 2u) << "no unlock outside the two PCI steppings";
        }
        EXPECT_EQ(w[i].Value, first);
        EXPECT_EQ(w[i + 1].Value, second);
        if (chip == 5) {
            EXPECT_GE(w[i + 1].Time - w[i].Time, 1u) << "a pause between the words";
        }
        if (chip == 5 || chip == 6) {
            EXPECT_EQ(w[3].Offset, 0x50u);
            EXPECT_EQ(w[3].Value & 0xC0, 0u) << "locked again after the hash";
        }
    }
    Host().SetAccessTrace(nullptr);
}

}  // namespace
}  // namespace qxe::test
