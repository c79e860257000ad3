// A started adapter whose every access the controller sees is kept with the power-transition
// step the driver was in (its progress marker, followed through the software trace), so that a
// test can compare the whole access sequence of one numbered step of the sleep or the return to
// D0 with a sequence typed from the hardware's documentation. A test may also set the chip up
// at the moment a step begins, so that the step finds known register contents whatever the
// steps before it did.
#pragma once

#include "startup/startup_fixture.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "power/power_step.h"
#include "support/access_sequence.h"

namespace qxe::test {

class SleepSequenceTest : public StartupTest {
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        Watch();
    }

    // A started adapter of the chip (with the adapter key's values given); its accesses are
    // kept from now on.
    PMP_ADAPTER Up(int chip, const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        Host().SetAccessTrace(&Log());
        device_ = AddChip(chip);
        for (const auto& [name, value] : registry) Host().AdapterKey(device_).SetDword(name, value);
        EXPECT_EQ(Start(device_), NDIS_STATUS_SUCCESS);
        Lines().clear();
        Step() = 0;
        atStep_.clear();
        return AdapterOf(device_);
    }

    // Halts the adapter and starts over with a fresh host, for the next row of a table.
    void Next()
    {
        atStep_.clear();
        FreshHost();
        Watch();
    }

    // Runs `fn` when the driver enters `step`, before the step's first access.
    void AtStep(ULONG step, std::function<void()> fn) { atStep_[step] = std::move(fn); }

    sim::Device& Dev() { return Host().Device(device_); }
    int Device() const { return device_; }

    // The accesses made while the driver was in `step`: writes, the named reads and the waits
    // of a millisecond or more.
    std::vector<std::string> StepSequence(ULONG step, const std::vector<std::string>& gates = {})
    {
        std::vector<std::string> lines;
        for (const auto& [at, line] : Lines()) {
            if (at == step) lines.push_back(line);
        }
        return AccessSequence(lines, Dev(), gates, 1000);
    }

private:
    void Watch()
    {
        Host().EnableTrace(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_POWER_STEP);
        Host().SetTraceHook([this](const host::TraceEvent& event) {
            if (!event.IsNumber || event.Flags != MP_TRACE_FLAG_POWER_STEP) return;
            Step() = event.Number;
            auto it = atStep_.find(event.Number);
            if (it != atStep_.end()) it->second();
        });
    }

    // One trace for every device the tests add: devices kept by the host between tests never
    // point at a dead trace. Each line is kept with the step the driver was in.
    static std::vector<std::pair<ULONG, std::string>>& Lines()
    {
        static std::vector<std::pair<ULONG, std::string>> lines;
        return lines;
    }
    static ULONG& Step()
    {
        static ULONG step = 0;
        return step;
    }
    static sim::Trace& Log()
    {
        static sim::Trace trace([](std::string_view line) { Lines().emplace_back(Step(), std::string(line)); });
        return trace;
    }

    int device_ = -1;
    std::map<ULONG, std::function<void()>> atStep_;
};

}  // namespace qxe::test
