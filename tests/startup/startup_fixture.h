// A fixture for adapter start-up: the linked driver entered, simulated devices of chosen chip
// versions, start-up through the host the way NDIS runs it, and every started adapter halted
// again before the host checks for leaks.
#pragma once

#include "support/driver_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chip_personalities.h"
#include "hw/helpers.h"

namespace qxe::test {

class StartupTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        HaltAll();
        DriverTest::TearDown();
    }

    // Halts what runs, unloads with the leak check and starts over with a fresh host.
    void FreshHost()
    {
        HaltAll();
        if (Host().DriverHandle() != nullptr) {
            Host().Unload();
        }
        EXPECT_EQ(Host().PoolOutstanding().Blocks, 0u) << Host().LeakReport();
        ResetHost();
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    }

    // A device of the chip version with its factory space contents.
    int AddChip(int chip, std::function<void(sim::DeviceConfig&)> adjust = nullptr)
    {
        sim::DeviceConfig config = sim::PersonalityFor(chip);
        if (adjust) {
            adjust(config);
        }
        const int device = AddDevice(config);
        sim::SeedPersonalitySpaces(Host().Device(device), chip);
        return device;
    }

    // Start-up of a device; a started adapter is halted at teardown.
    NDIS_STATUS Start(int device)
    {
        const NDIS_STATUS status = Host().InitializeAdapter(device);
        if (status == NDIS_STATUS_SUCCESS) {
            started_.push_back(device);
        }
        return status;
    }

    PMP_ADAPTER AdapterOf(int device) { return static_cast<PMP_ADAPTER>(Host().AdapterContext(device)); }

    // The OS's set-power request: state 1 is D0, 4 is D3.
    host::OidResult SetPower(int device, ULONG state)
    {
        std::vector<uint8_t> data(4);
        std::memcpy(data.data(), &state, 4);
        return Host().Set(device, OID_PNP_SET_POWER, data);
    }

    void HaltAll()
    {
        for (int device : started_) {
            // A removal has the host halt the adapter itself.
            if (Host().StateOf(device) != host::AdapterState::Halted) Host().HaltAdapter(device);
        }
        started_.clear();
    }

    void Halt(int device)
    {
        Host().HaltAdapter(device);
        started_.erase(std::remove(started_.begin(), started_.end(), device), started_.end());
    }

    // The one event-log entry start-up wrote, as "code/value" (value -1 when none).
    std::vector<std::pair<uint32_t, int64_t>> LogEntries() const
    {
        std::vector<std::pair<uint32_t, int64_t>> entries;
        for (const auto& e : host::Get().ErrorLog()) {
            entries.emplace_back(e.Code, e.Values.empty() ? -1 : int64_t(e.Values[0]));
        }
        return entries;
    }

private:
    std::vector<int> started_;
};

}  // namespace qxe::test
