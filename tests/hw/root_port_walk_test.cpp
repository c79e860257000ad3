// The walk of the upstream root port's capability list that finds its PCI Express capability
// (for the Link Control register behind it): every configuration read it makes, in order,
// against bridges whose list is long, longer than the walk follows, or loops.

#include "support/driver_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "hw/fw_tables.h"
#include "hw/root_port.h"

namespace qxe::test {
namespace {

std::vector<std::string>& RootPortReads()
{
    static std::vector<std::string> lines;
    return lines;
}

// Outlives the devices of every test: only the root port's accesses are kept, without time.
sim::Trace& RootPortTrace()
{
    static sim::Trace trace([](std::string_view line) {
        const size_t at = line.find(" RPCFG ");
        if (at != std::string_view::npos) RootPortReads().emplace_back(line.substr(at + 7));
    });
    return trace;
}

std::string Read32(uint32_t offset, uint32_t value)
{
    char text[48];
    std::snprintf(text, sizeof text, "R32 0x%x 0x%08x", offset, value);
    return text;
}

class RootPortWalkTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        EcamBase = ECAM_BASE{};   // the configuration ports: one dword read per byte asked for
        Host().SetAccessTrace(&RootPortTrace());
        AddDevice();
        a = AllocAdapter(0);
        // The root port above device 0: bus 0, device 1, function 0.
        a->ParentBridgeBusDevFn[0] = 0;
        a->ParentBridgeBusDevFn[1] = 1;
        a->ParentBridgeBusDevFn[2] = 0;
    }
    PMP_ADAPTER a = nullptr;
};

// A list of `links` capabilities at 0x40, 0x44, ...: each a power-management capability (ID 1)
// pointing at the next, the last (or, with `loop`, none) the PCI Express one (ID 0x10), whose
// Link Control low byte (capability + 0x10) holds 0x42. The walk reads the status register's
// capability bit, the first pointer, then per capability its ID and, when it is not the one
// looked for, its next pointer (each byte one dword read), and gives up after 25 capabilities.
TEST_F(RootPortWalkTest, FollowsTwentyFiveCapabilitiesAtMost)
{
    const struct {
        const char* Name;
        unsigned Links;
        bool Loop;       // the last capability points back at the first; none is PCI Express
        bool Found;
    } rows[] = {
        {"PCI Express capability 25th", 25, false, true},
        {"PCI Express capability 26th", 26, false, false},
        {"a list that loops", 3, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        sim::Device& dev = Host().Device(0);
        dev.PokeRootPortCfg(0x34, 1, 0x40);
        std::vector<uint32_t> dwords;
        for (unsigned k = 0; k < row.Links; k++) {
            const uint32_t at = 0x40 + 4 * k;
            const bool last = k + 1 == row.Links;
            const uint32_t id = last && !row.Loop ? 0x10 : 0x01;
            const uint32_t next = last ? (row.Loop ? 0x40 : 0x00) : at + 4;
            dwords.push_back(id | next << 8);
            dev.PokeRootPortCfg(at, 4, dwords.back());
        }
        const uint32_t pcie = 0x40 + 4 * (row.Links - 1);
        dev.PokeRootPortCfg(pcie + 0x10, 4, 0x00000042);
        a->ParentBridgePcieCapOffset = 0;
        a->ParentBridgeLinkCtl = 0;

        std::vector<std::string> expected = {Read32(0x04, 0x00100000), Read32(0x34, 0x00000040)};
        for (unsigned link = 0; link < 25; link++) {
            const unsigned k = link % row.Links;
            const uint32_t at = 0x40 + 4 * k;
            expected.push_back(Read32(at, dwords[k]));
            if (row.Found && link + 1 == row.Links) break;
            expected.push_back(Read32(at, dwords[k]));
        }
        if (row.Found) expected.push_back(Read32(pcie + 0x10, 0x00000042));

        RootPortReads().clear();
        BOOLEAN found = FALSE;
        Run([&] { found = HwMapRootPortLinkControl(a); }, DISPATCH_LEVEL);
        EXPECT_EQ(found != FALSE, row.Found);
        EXPECT_EQ(RootPortReads(), expected);
        EXPECT_EQ(a->ParentBridgePcieCapOffset, row.Found ? pcie : 0u);
        EXPECT_EQ(a->ParentBridgeLinkCtl, row.Found ? 0x42 : 0);
    }
}

}  // namespace
}  // namespace qxe::test
