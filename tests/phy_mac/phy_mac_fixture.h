// Fixture for the MAC configuration, station address, PHY set-up and link tests: a simulated
// chip of a chosen personality with the space models plugged in, an adapter identified and
// given its capabilities as start-up does, and the device's access trace of the test.
#pragma once

#include <cstdio>
#include <algorithm>
#include <map>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <qxe_spaces.h>

#include "chip/chip_fixture.h"
#include "hw/hw_access_fixture.h"
#include "phy_mac/phy_mac.h"
#include "support/access_sequence.h"

namespace qxe::test {
namespace phymac {

// One access of the trace, split into its fields.
struct TraceOp {
    std::string Space;      // token without the device suffix, e.g. "MMIO", "PHY.3", "EPHY"
    bool Write = false;
    unsigned Width = 0;
    uint32_t Address = 0;
    uint32_t Value = 0;
};

inline std::vector<TraceOp> TraceOps()
{
    std::vector<TraceOp> out;
    for (const std::string& line : AccessLines()) {
        std::istringstream in(line);
        std::string time, token, op, address, value;
        in >> time >> token >> op >> address >> value;
        token = token.substr(0, token.find('@'));
        if (token == "EVT" || op.size() < 2) continue;
        TraceOp t;
        t.Space = token;
        t.Write = op[0] == 'W';
        t.Width = static_cast<unsigned>(std::stoul(op.substr(1)));
        t.Address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        t.Value = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        out.push_back(t);
    }
    return out;
}

inline std::string TraceHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace phymac

class PhyMacTest : public ChipTest {
protected:
    // A chip of the personality with the registry values given, identified and set up as
    // start-up does up to the chip database, with ring and tally addresses (tally at
    // 0x1_7A000040, transmit ring 0x1_7B000000, receive ring q at 0x1_7C000000 + q * 0x10000) and
    // the PHY powered. The trace starts empty.
    // ChipType 1, which identification refuses, gets only its ChipType.
    PMP_ADAPTER Start(int chip, const Adjust& adjust = {},
                      const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        Host().SetAccessTrace(&AccessTrace());
        a = Make(chip, adjust, registry);
        models = sim::InstallSpaceModels(Dev(), SpaceOptionsFor(chip), &AccessTrace());
        if (chip == 1) {
            a->ChipType = 1;
        } else {
            RunCapabilities(a);
        }
        // What the shared-memory set-up gives the MAC configuration.
        a->MaxFrameSize = a->JumboPacket;
        a->TallyPa.QuadPart = 0x17A000040LL;
        a->TxDescPa.QuadPart = 0x17B000000LL;
        a->TxDescPaHPQ.QuadPart = 0x17B100000LL;
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; ++q) {
            a->RxDescPa[q].QuadPart = 0x17C000000LL + q * 0x10000;
        }
        a->CHNLWCnt = 50;
        a->CHNLWTime = 0;
        a->PhyPowered = 1;
        AccessLines().clear();
        return a;
    }

    // The fast-Ethernet chips (10-13, 18-32, 60), written out rather than taken from the
    // driver's group: their PHY has no gigabit registers.
    static bool FastEthernet(int chip)
    {
        return (chip >= 10 && chip <= 13) || (chip >= 18 && chip <= 32) || chip == 60;
    }
    static sim::SpaceModelOptions SpaceOptionsFor(int chip)
    {
        sim::SpaceModelOptions options;
        options.Phy.Gigabit = !FastEthernet(chip);
        return options;
    }

    // Writes of the spaces whose token starts with the prefix, in order, as
    // "W<width> <address> <value>"; door commands of the window are left out.
    std::vector<std::string> Writes(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (!op.Write || op.Space.rfind(prefix, 0) != 0) continue;
            if (op.Space == "MMIO" && IsDoorRegister(op.Address, op.Width)) continue;
            out.push_back("W" + std::to_string(op.Width) + " " + phymac::TraceHex(op.Address) +
                          " " + phymac::TraceHex(op.Value));
        }
        return out;
    }

    // Writes of every space as "<space> W<width> <address> <value>", door commands left out.
    std::vector<std::string> AllWrites()
    {
        std::vector<std::string> out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (!op.Write || (op.Space == "MMIO" && IsDoorRegister(op.Address, op.Width))) continue;
            out.push_back(op.Space + " W" + std::to_string(op.Width) + " " +
                          phymac::TraceHex(op.Address) + " " + phymac::TraceHex(op.Value));
        }
        return out;
    }

    // Checks that `expected` occurs in `all` in this order (other entries may come between).
    static void ExpectInOrder(const std::vector<std::string>& all,
                              const std::vector<std::string>& expected)
    {
        size_t at = 0;
        for (const std::string& want : expected) {
            while (at < all.size() && all[at] != want) ++at;
            if (at == all.size()) {
                std::string text;
                for (const std::string& line : all) text += "  " + line + "\n";
                ADD_FAILURE() << "missing or out of order: " << want << "\nwrites:\n" << text;
                return;
            }
            ++at;
        }
    }

    static bool Contains(const std::vector<std::string>& all, const std::string& item)
    {
        return std::find(all.begin(), all.end(), item) != all.end();
    }

    // PHY register writes through the clause-22 door as "p<page>:<reg>=<value>", page selects
    // as "page=<page>" (hex values, decimal registers).
    static std::vector<std::string> PhyWrites()
    {
        std::vector<std::string> out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (!op.Write || op.Space.rfind("PHY.", 0) != 0) continue;
            const uint32_t page = static_cast<uint32_t>(std::stoul(op.Space.substr(4), nullptr, 16));
            out.push_back(op.Address == 31
                              ? "page=" + phymac::TraceHex(op.Value)
                              : "p" + phymac::TraceHex(page) + ":" + std::to_string(op.Address) +
                                    "=" + phymac::TraceHex(op.Value));
        }
        return out;
    }

    // TRUE for a 32-bit access of a door command or data register of this device (the same
    // offsets carry byte-wide settings on other generations).
    bool IsDoorRegister(uint32_t offset, unsigned width)
    {
        AccessLine access;
        access.Space = "MMIO";
        access.Width = width;
        access.Address = offset;
        return IsDoorAccess(Dev(), access);
    }

    // PHY writes through the PHY's OCP view as "ocp:<address>=<value>".
    static std::vector<std::string> PhyOcpWrites()
    {
        std::vector<std::string> out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (op.Write && op.Space == "OCP.PHY") {
                out.push_back("ocp:" + phymac::TraceHex(op.Address) + "=" + phymac::TraceHex(op.Value));
            }
        }
        return out;
    }

    // Runs driver code at passive level (or the IRQL given) and returns its result.
    template <class F>
    auto Call(F fn, KIRQL irql = PASSIVE_LEVEL)
    {
        decltype(fn()) result{};
        Run([&] { result = fn(); }, irql);
        return result;
    }

    PMP_ADAPTER a = nullptr;
    sim::SpaceModels models;
};

// PhyMacTest for tables of whole set-ups: the adapter is freed at teardown, and Next() starts
// over with a clean host for the next row.
class PhyMacSeriesTest : public PhyMacTest {
protected:
    void TearDown() override
    {
        if (a != nullptr) FreeAdapter(a);
        a = nullptr;
        PhyMacTest::TearDown();
    }

    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

}  // namespace qxe::test
