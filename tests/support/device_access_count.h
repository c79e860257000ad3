// Every access the driver makes to a device from a moment on: register reads and writes, port
// accesses, and configuration reads and writes through the bus. A test that says "nothing
// reaches the device" counts them itself rather than leaning on a platform rule.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <qxe_host.h>
#include <qxe_sim.h>

namespace qxe::test {

class DeviceAccessCount {
public:
    // Counts from now on. The platform's register calls are counted, not only what reaches the
    // window: a function in D1-D3 decodes no window, and its accesses would pass a window hook.
    DeviceAccessCount(host::Host& h, sim::Device& device) : h_(h), device_(device)
    {
        hook_ = std::make_shared<WindowHook>();
        device_.AddRegisterHook(0, sim::kWindowSize - 1, hook_);
        start_ = Now();
    }
    ~DeviceAccessCount() { Stop(); }
    DeviceAccessCount(const DeviceAccessCount&) = delete;
    DeviceAccessCount& operator=(const DeviceAccessCount&) = delete;

    // Counts no more (what the test itself then reads of the device is not the driver's).
    void Stop()
    {
        if (stopped_) return;
        end_ = Now();
        device_.RemoveRegisterHook(hook_.get());
        stopped_ = true;
    }

    uint32_t Registers() const { return Since(kRegister); }
    uint32_t Ports() const { return Since(kPort); }
    uint32_t Configuration() const { return Since(kConfig); }
    uint32_t Total() const { return Registers() + Ports() + Configuration(); }

    // For a failure message: the counts, and the first window offset reached.
    std::string Describe() const
    {
        std::ostringstream out;
        out << Registers() << " register, " << Ports() << " port, " << Configuration() << " configuration accesses";
        if (hook_->Accesses != 0) out << "; the first in the window at 0x" << std::hex << hook_->First;
        return out.str();
    }

private:
    enum Kind { kRegister, kPort, kConfig, kKinds };
    using Counts = std::array<uint32_t, kKinds>;

    struct WindowHook : sim::RegisterHook {
        size_t Accesses = 0;
        uint32_t First = 0;
        void OnRead(sim::Device&, uint32_t offset, unsigned, uint32_t&) override { Count(offset); }
        void OnWrite(sim::Device&, uint32_t offset, unsigned, uint32_t, uint32_t) override { Count(offset); }
        void Count(uint32_t offset)
        {
            if (Accesses++ == 0) First = offset;
        }
    };

    Counts Now() const
    {
        static constexpr std::string_view kRegisterCalls[] = {
            "READ_REGISTER_UCHAR",  "READ_REGISTER_USHORT",  "READ_REGISTER_ULONG",
            "WRITE_REGISTER_UCHAR", "WRITE_REGISTER_USHORT", "WRITE_REGISTER_ULONG"};
        static constexpr std::string_view kPortCalls[] = {"READ_PORT_UCHAR",  "READ_PORT_ULONG", "WRITE_PORT_UCHAR",
                                                          "WRITE_PORT_ULONG", "__inbyte",        "__indword",
                                                          "__outbyte",        "__outdword"};
        static constexpr std::string_view kConfigCalls[] = {"NdisMGetBusData", "NdisMSetBusData"};
        Counts c{};
        for (auto call : kRegisterCalls) c[kRegister] += h_.CallCount(call);
        for (auto call : kPortCalls) c[kPort] += h_.CallCount(call);
        for (auto call : kConfigCalls) c[kConfig] += h_.CallCount(call);
        return c;
    }
    uint32_t Since(Kind k) const { return (stopped_ ? end_ : Now())[k] - start_[k]; }

    host::Host& h_;
    sim::Device& device_;
    std::shared_ptr<WindowHook> hook_;
    Counts start_{};
    Counts end_{};
    bool stopped_ = false;
};

}  // namespace qxe::test
