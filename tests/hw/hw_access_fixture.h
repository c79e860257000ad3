// Fixture for the register-access tests: one simulated device with the space models plugged
// in, an adapter whose window is mapped, and the device's access trace collected per test.
#pragma once

#include "support/driver_fixture.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <qxe_spaces.h>

#include "support/sequence_lines.h"

#include "hw/hw_io_error.h"
#include "hw_access.h"

namespace qxe::test {

// The access trace of every device the tests add, one program-wide object so that devices
// kept by the host between tests never point at a dead trace.
inline std::vector<std::string>& AccessLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline sim::Trace& AccessTrace()
{
    static sim::Trace trace([](std::string_view line) {
        std::vector<std::string>& lines = AccessLines();
        if (HeldLocksInTrace() && line.find(" EVT") == std::string_view::npos) {
            if (lines.empty()) LastHeldInTrace().clear();
            std::string held;
            for (const std::string& name : host::Get().LocksHeld()) held += " " + name;
            if (held != LastHeldInTrace()) {
                lines.push_back(std::string(line.substr(0, line.find(' '))) + " EVT held" + held);
                LastHeldInTrace() = held;
            }
        }
        lines.emplace_back(line);
    });
    return trace;
}

class HwAccessTest : public DriverTest {
protected:
    // Adds the device, installs the models and allocates an adapter on it. The poll bound is
    // kept short so that time-outs stay cheap; tests that care set it themselves.
    void Start(const sim::DeviceConfig& config = sim::DeviceConfig(),
               const sim::SpaceModelOptions& options = sim::SpaceModelOptions())
    {
        Host().SetAccessTrace(&AccessTrace());
        device_ = AddDevice(config);
        models = sim::InstallSpaceModels(Host().Device(device_), options, &AccessTrace());
        a = AllocAdapter(device_);
        MapRegisters(a, device_);
        a->CHNLWCnt = 50;
        a->CHNLWTime = 0;
        AccessLines().clear();
    }

    // Frees the adapter and starts over with a clean host, for tables of whole set-ups.
    void Restart()
    {
        if (a != nullptr) {
            FreeAdapter(a);
            a = nullptr;
        }
        models = sim::SpaceModels();
        ResetHost();
    }

    sim::Device& Dev() { return Host().Device(device_); }
    int DeviceIndex() const { return device_; }

    // Runs driver code at passive level (or the IRQL given) and returns its result.
    template <class F>
    auto Call(F fn, KIRQL irql = PASSIVE_LEVEL)
    {
        decltype(fn()) result{};
        Run([&] { result = fn(); }, irql);
        return result;
    }

public:
    // Trace lines of one space, as "<R|W><width> <address> <value>". The device suffix
    // ("@N") is ignored; a space given without '.' also matches its sub-spaces ("PHY" matches
    // "PHY.0a43").
    static std::vector<std::string> Ops(const std::string& space)
    {
        std::vector<std::string> out;
        for (const std::string& line : AccessLines()) {
            std::istringstream in(line);
            std::string time, token, op, address, value;
            in >> time >> token >> op >> address >> value;
            token = token.substr(0, token.find('@'));
            const bool match = space.find('.') != std::string::npos
                                   ? token == space
                                   : token.substr(0, token.find('.')) == space;
            if (match && token != "EVT") {
                out.push_back(op + " " + address + " " + value);
            }
        }
        return out;
    }

    // A trace line without its device suffix.
    static std::string Plain(std::string line)
    {
        const size_t at = line.find('@');
        if (at != std::string::npos) {
            line.erase(at, line.find(' ', at) - at);
        }
        return line;
    }

    // Whether any register of the window was read or written since the lines were cleared.
    static bool WindowTouched() { return !Ops("MMIO").empty(); }

    static std::string Hex(unsigned value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return text;
    }

protected:
    PMP_ADAPTER a = nullptr;
    sim::SpaceModels models;

private:
    int device_ = -1;
};

// A device configuration with the management-firmware windows (0xB0 is then the DASH_OCP
// data register, so the MAC OCP door is absent) and the semaphore bytes.
inline sim::DeviceConfig DashDeviceConfig()
{
    sim::DeviceConfig config;
    config.Doors = (config.Doors & ~sim::DoorBit(sim::Door::MacOcp)) |
                   sim::DoorBit(sim::Door::DashOcp) | sim::DoorBit(sim::Door::DashCpu) |
                   sim::DoorBit(sim::Door::DashUsb);
    sim::AddFirmwareSemaphoreConfig(config);
    return config;
}

}  // namespace qxe::test
