// Fixture of the request tests: a driver registration whose OID handlers are the driver's own
// and whose initialize builds just what the request code reads (adapter context, register
// window, scatter-gather DMA, the tally block, the offload records, the general attributes
// with the supported-OID list). Requests then reach the driver through the platform's OID
// path, with its completion and length checks. A small ring set-up lets a test drive traffic
// through the simulated controller to check the counters and the receive filter.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "support/driver_fixture.h"
#include "oid_codes.h"
#include "descriptors.h"

namespace qxe::test {

class OidTest : public DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    using DriverTest::Host;
    using DriverTest::Run;

    // Adds a device of the chip type and starts an adapter on it; Configure runs on the
    // adapter before the offload records and attributes are built. Returns the device index.
    int Start(int chipType = 46, const std::function<void(PMP_ADAPTER)>& configure = {});
    PMP_ADAPTER Adapter(int device = 0);
    sim::Device& Dev(int device = 0) { return Host().Device(device); }

    host::OidResult Query(NDIS_OID oid, ULONG length, int device = 0, KIRQL irql = PASSIVE_LEVEL);
    host::OidResult Set(NDIS_OID oid, const std::vector<uint8_t>& data, int device = 0,
                        KIRQL irql = PASSIVE_LEVEL);
    template <typename T>
    host::OidResult SetValue(NDIS_OID oid, const T& value, int device = 0)
    {
        std::vector<uint8_t> data(sizeof(T));
        std::memcpy(data.data(), &value, sizeof(T));
        return Set(oid, data, device);
    }
    static uint32_t U32(const host::OidResult& r, size_t offset = 0);
    static uint64_t U64(const host::OidResult& r, size_t offset = 0);

    // Traffic through the simulated controller, as a user of the hardware would drive it:
    // a 16-slot transmit ring and a 64-slot receive ring of 2 KiB buffers in the adapter's
    // shared memory, both engines on, the link up at 1000/full and the station address set.
    void StartTraffic(int device = 0);
    // Sends one frame through the transmit ring and rings the doorbell.
    void Transmit(const std::vector<uint8_t>& frame, int device = 0);
    // Makes every receive descriptor the controller's again.
    void RearmReceive(int device = 0);

    static constexpr uint8_t kStation[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

private:
    int nextTx_[4] = {};
    bool traffic_[4] = {};  // StartTraffic turned the engines on
};

// An Ethernet frame of the given length (at least 60) to the destination.
std::vector<uint8_t> EthernetFrame(const uint8_t (&destination)[6], size_t length = 64, uint8_t fill = 0);

}  // namespace qxe::test
