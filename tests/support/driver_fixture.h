// A small fixture for driver tests: a clean platform host with the linked driver loaded, the
// verifier's failures reported as test failures, simulated devices, adapters allocated through
// NICAllocAdapter and bound so that the driver's own lock order applies to their locks, and at
// teardown a check that the verifier saw nothing and no pool is left.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "miniport/miniport.h"
#include "support/build_info.h"
#include "support/build_only.h"

namespace qxe::test {

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    host::Host& Host() { return host::Get(); }

    // A clean host with the linked driver loaded (what SetUp does); for tests that run
    // several driver lifetimes in a row.
    void ResetHost();

    // Runs driver code as a routine the host calls at the given IRQL (passive by default).
    void Run(const std::function<void()>& fn, KIRQL irql = PASSIVE_LEVEL);

    // Calls DriverEntry with the service key; the driver is unloaded at teardown when it
    // registered.
    NTSTATUS EnterDriver();

    // Adds a simulated device (default configuration unless given) and returns its index.
    int AddDevice(const sim::DeviceConfig& config = sim::DeviceConfig());

    // NICAllocAdapter for a device (added when the index is -1), with its AdapterHandle bound
    // and its context bound, so its locks are checked against the driver's lock order.
    // Asserts success; freed at teardown unless the test freed it with FreeAdapter.
    PMP_ADAPTER AllocAdapter(int device = -1);
    // NICAllocAdapter without assertions; *adapter may be a partly built record (freed at
    // teardown) or null.
    NDIS_STATUS TryAllocAdapter(int device, PMP_ADAPTER* adapter);
    void FreeAdapter(PMP_ADAPTER adapter);

    // Maps the device's register window into the adapter (CSRAddress), as start-up would.
    void MapRegisters(PMP_ADAPTER adapter, int device);

private:
    // NICFreeAdapter as the halt handler runs it (the interrupt is released only there).
    void ReleaseAsHalt(PMP_ADAPTER adapter);

    std::vector<PMP_ADAPTER> adapters_;
};

}  // namespace qxe::test
