// The fuzz targets' common ground: the linked driver on the platform host and the simulated
// controller, with every verifier failure, pool leak or broken completion an abort, so
// libFuzzer keeps the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "miniport/miniport.h"

namespace qxe::fuzz {

// Reads the input front to back; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    std::vector<uint8_t> Bytes(size_t n);  // at most what is left
    std::vector<uint8_t> Rest() { return Bytes(Left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct AdapterOptions {
    int Chip = 46;
    bool TestMode = false;      // the hardware-test facility on
    bool Link = true;           // the partner plugged and the link awaited
    std::vector<std::pair<std::string, uint32_t>> Registry;  // further values of the adapter's key
    std::function<void(host::DeviceKnobs&)> Knobs;
};

// A clean host with the linked driver entered; failures abort from here on.
void FreshHost();
// Adds the device and starts an adapter on it as NDIS does (initialize, restart, a packet
// filter, the link). Aborts when start-up fails. Returns the device index.
int StartAdapter(const AdapterOptions& options = AdapterOptions());
// Halts the adapter and unloads the driver; aborts on anything left behind.
void HaltAndUnload(int device);
// Aborts with the text when the condition does not hold.
void Check(bool condition, const std::string& what);
// Whatever the world still owes runs: held receive lists come back, time moves on.
void Settle(int device, uint64_t us = 2000);

PMP_ADAPTER AdapterOf(int device);

}  // namespace qxe::fuzz
