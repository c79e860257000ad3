// Fixture for the PHY code-patch tests: a chip set up as start-up does, with the PHY's patch
// model (its request/ready handshake, its SRAM window and the write log), and helpers that
// render the PHY writes the model saw.
#pragma once

#include <phy_patch_model.h>

#include "phy_mac/phy_mac_fixture.h"
#include "phy_mac/phy_power_save.h"
#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_images.h"

namespace qxe::test {

using Strings = std::vector<std::string>;

class PhyPatchTest : public PhyMacTest {
protected:
    // The chip with its PHY reached through the clause-22 door, so that the model sees every
    // page select: "HwOption" bit 16 keeps the newer chips off their OCP view of the PHY.
    PMP_ADAPTER StartClause22(int chip, std::vector<std::pair<std::string, uint32_t>> registry = {})
    {
        bool merged = false;
        for (auto& [name, value] : registry) {
            if (name == "HwOption") value |= 0x10000, merged = true;
        }
        if (!merged) registry.emplace_back("HwOption", 0x10000);
        Start(chip, {}, registry);
        EXPECT_EQ(a->PhyOcpMode, 0);
        Patch().ClearWrites();
        return a;
    }

    sim::PhyPatchModel& Patch() { return *models.PhyPatch; }
    sim::MacMcuModel& Mcu() { return *models.MacMcu; }

    // The PHY writes the model saw since the last clear: "page=<p>" for a page select,
    // "p<page>:<reg>=<value>" otherwise (hex page and value, decimal register).
    Strings Seen()
    {
        Strings out;
        for (const sim::PhyModel::Access& w : Patch().Writes()) {
            if (w.Register == 31) {
                out.push_back("page=" + phymac::TraceHex(w.Value));
            } else {
                out.push_back("p" + phymac::TraceHex(w.Page) + ":" + std::to_string(w.Register) +
                              "=" + phymac::TraceHex(w.Value));
            }
        }
        return out;
    }

    // The PHY accesses of the clause-22 door in the access trace: "page=<p>" for a page select,
    // "p<page>:<reg>=<value>" for a write and "p<page>:<reg>?" for a read.
    static Strings PhyAccesses()
    {
        Strings out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (op.Space.rfind("PHY.", 0) != 0) continue;
            const uint32_t page = static_cast<uint32_t>(std::stoul(op.Space.substr(4), nullptr, 16));
            if (op.Address == 31) {
                out.push_back(op.Write ? "page=" + phymac::TraceHex(op.Value) : "page?");
                continue;
            }
            const std::string text = "p" + phymac::TraceHex(page) + ":" + std::to_string(op.Address);
            out.push_back(op.Write ? text + "=" + phymac::TraceHex(op.Value) : text + "?");
        }
        return out;
    }

public:
    // SRAM A := W on page 0xA43, as the two writes the PHY sees.
    static void Sram(Strings& out, uint32_t address, uint32_t value)
    {
        out.push_back("p0xa43:19=" + phymac::TraceHex(address));
        out.push_back("p0xa43:20=" + phymac::TraceHex(value));
    }

protected:
    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

}  // namespace qxe::test
