// Chip tests: an adapter on a simulated chip of a chosen personality, with the registry read
// as start-up reads it, and helpers that run the identification and capability steps in the
// order start-up runs them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chip_personalities.h"
#include "hw/chip.h"
#include "support/driver_fixture.h"

namespace qxe::test {

// The chip-side configuration space with the other PCI functions of a combo package made
// visible: function 0 is the device's own configuration, the others plain dwords.
class FunctionConfigSpace : public sim::IndirectSpace {
public:
    explicit FunctionConfigSpace(sim::Device& device) : device_(device) {}
    uint32_t Read(const sim::IndirectAccess& a) override
    {
        if (a.Function == 0) return device_.ChipCfgRead(a.Address);
        auto it = Cells.find({a.Function, a.Address});
        return it == Cells.end() ? 0 : it->second;
    }
    void Write(const sim::IndirectAccess& a) override
    {
        if (a.Function == 0) {
            device_.ChipCfgWrite(a.Address, a.ByteEnables, a.Data);
            return;
        }
        uint32_t mask = 0;
        for (int lane = 0; lane < 4; ++lane) {
            if (a.ByteEnables & (1 << lane)) mask |= 0xFFu << (8 * lane);
        }
        uint32_t& cell = Cells[{a.Function, a.Address}];
        cell = (cell & ~mask) | (a.Data & mask);
    }
    std::string TraceToken(const sim::IndirectAccess& a) const override
    {
        return "CFG.F" + std::to_string(a.Function);
    }
    std::map<std::pair<uint8_t, uint32_t>, uint32_t> Cells;  // (function, dword address)

private:
    sim::Device& device_;
};

class ChipTest : public DriverTest {
protected:
    using Adjust = std::function<void(sim::DeviceConfig&)>;

    // Adds a device of the chip's personality (adjusted), sets the adapter key's values,
    // allocates and maps an adapter, fills the PCI identity as start-up's device search would
    // and reads the registry parameter table.
    PMP_ADAPTER Make(int chip, const Adjust& adjust = {},
                     const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        sim::DeviceConfig config = sim::PersonalityFor(chip);
        if (adjust) adjust(config);
        device_ = AddDevice(config);
        sim::SeedPersonalitySpaces(Host().Device(device_), chip);
        for (const auto& [name, value] : registry) {
            Host().AdapterKey(device_).SetDword(name, value);
        }
        PMP_ADAPTER adapter = AllocAdapter(device_);
        MapRegisters(adapter, device_);
        adapter->VendorID = config.VendorId;
        adapter->DeviceID = config.DeviceId;
        adapter->RevisionID = config.RevisionId;
        adapter->SubVendorID = config.SubVendorId;
        adapter->SubSystemID = config.SubSystemId;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        Run([&] { status = NICReadRegParameters(adapter); });
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        return adapter;
    }

    sim::Device& Dev() { return Host().Device(device_); }
    int DeviceIndex() const { return device_; }

    BOOLEAN Identify(PMP_ADAPTER adapter)
    {
        BOOLEAN ok = FALSE;
        Run([&] { ok = NICIdentifyChip(adapter); });
        return ok;
    }

    // Identification through the first capability pass, as start-up orders them.
    void RunEarlySteps(PMP_ADAPTER adapter)
    {
        ASSERT_TRUE(Identify(adapter));
        Run([&] {
            NICSetChipCapFlag(adapter);
            HwApplyBiosSetting(adapter);
            NICReadPciIds(adapter);
            NICApplyPlatformQuirks(adapter);
            NICSetHwCapabilities2(adapter);
        });
    }

    // Everything up to and including the chip database.
    void RunCapabilities(PMP_ADAPTER adapter)
    {
        RunEarlySteps(adapter);
        Run([&] {
            NICSetRssQueueCapability(adapter);
            NICSetHwCapabilities(adapter);
        });
    }

    // The chip-limit steps that follow the chip's reset at start-up.
    void RunLimits(PMP_ADAPTER adapter)
    {
        Run([&] {
            NICSet64BitDma(adapter);
            NICSetChipFifoDefaults(adapter);
            NICClampJumboSize(adapter);
            NICAdjustOffloadForChip(adapter);
            NICAdjustSendResources(adapter);
        });
    }

    // Registry values the driver wrote to this device's key, in order.
    std::vector<host::RegistryWrite> Writes(const std::string& keyword)
    {
        std::vector<host::RegistryWrite> out;
        for (const auto& w : Host().RegistryWrites()) {
            if (w.Adapter == device_ && w.Keyword == keyword) out.push_back(w);
        }
        return out;
    }

    // Replaces the chip-side configuration space so that other functions can be seeded.
    FunctionConfigSpace& OtherFunctions()
    {
        auto space = std::make_shared<FunctionConfigSpace>(Dev());
        Dev().SetSpace(sim::Space::PciConfig, space);
        return *space;
    }

    // Indirect-space contents of the simulated chip.
    sim::PlainSpace& Space(sim::Space which)
    {
        auto* space = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(which));
        EXPECT_NE(space, nullptr);
        return *space;
    }
    // One byte of a space addressed by dword-aligned cells (EXT_MAC, DASH OCP).
    void SetSpaceByte(sim::Space which, uint32_t address, uint8_t value, uint8_t selector = 0)
    {
        auto& space = Space(which);
        const uint32_t cell = address & ~3u;
        const unsigned shift = 8 * (address & 3);
        uint32_t v = space.Get(cell, selector);
        v = (v & ~(0xFFu << shift)) | (uint32_t(value) << shift);
        space.Set(cell, v, selector);
    }

private:
    int device_ = -1;
};

}  // namespace qxe::test
