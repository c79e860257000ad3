/*
 * Gives each test a freshly reset host and tracks in adapters_ the adapters it must release.
 * TryAllocAdapter adds to that list; FreeAdapter and TearDown take from it, both releasing through
 * ReleaseAsHalt. TearDown frees the adapters, then unloads the driver, and only then checks the
 * pool, so memory the driver returns at unload does not count as a leak.
 */
#include "support/driver_fixture.h"

#include <algorithm>

#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "support/sequence_lines.h"

namespace qxe::test {

void DriverTest::SetUp()
{
    // The switch is a static that outlives a test, so a test that left it on would affect the
    // next.
    WatchHeldLocks(false);
    ResetHost();
}

void DriverTest::ResetHost()
{
    // A failure returns at once, leaving the host the listed adapters depend on as it is.
    ASSERT_TRUE(adapters_.empty()) << "free the adapters before resetting the host";
    auto& h = Host();
    h.Reset();
    h.SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
    // A linked driver keeps its globals across loads; a real load starts them at zero.
    DrvOption = 0;
    AoacPlatformFlag = 0;
    NdisMiniportDriverHandle = nullptr;
    for (auto& slot : GlobalAdapterSlots) slot = nullptr;
    EcamBase = ECAM_BASE{};
    h.LoadLinkedDriver(DriverEntry);
    // Tests that start adapters without driver entry still reach the configuration ports.
    Run([] { NdisAllocateSpinLock(&PlatformPciPortLock); });
}

void DriverTest::TearDown()
{
    auto& h = Host();
    for (PMP_ADAPTER adapter : adapters_) {
        ReleaseAsHalt(adapter);
    }
    adapters_.clear();
    if (h.DriverHandle() != nullptr) {
        h.Unload();
    }
    EXPECT_EQ(h.PoolOutstanding(MP_MEMORY_TAG).Blocks, 0u) << h.LeakReport();
    EXPECT_EQ(h.PoolOutstanding().Blocks, 0u) << h.LeakReport();
    EXPECT_TRUE(h.Failures().empty()) << h.Failures().size() << " verifier failure(s)";
    // Removed last, so failures raised while freeing and unloading still reach the test.
    h.SetFailureHook(nullptr);
}

void DriverTest::Run(const std::function<void()>& fn, KIRQL irql)
{
    Host().RunAt(irql, fn, 0, "test");
}

NTSTATUS DriverTest::EnterDriver()
{
    return Host().CallDriverEntry();
}

int DriverTest::AddDevice(const sim::DeviceConfig& config)
{
    Host().AddDevice(config);
    return Host().DeviceCount() - 1;
}

NDIS_STATUS DriverTest::TryAllocAdapter(int device, PMP_ADAPTER* adapter)
{
    if (device < 0) {
        device = AddDevice();
    }
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    *adapter = nullptr;
    NDIS_HANDLE handle = Host().AdapterHandle(device);
    Run([&] { status = NICAllocAdapter(adapter, handle); });
    // Decided by the pointer, not the status: a record left by a failed allocation is listed too,
    // and so gets freed.
    if (*adapter != nullptr) {
        (*adapter)->AdapterHandle = handle;
        Host().BindAdapterContext(device, *adapter, sizeof(MP_ADAPTER));
        adapters_.push_back(*adapter);
    }
    return status;
}

PMP_ADAPTER DriverTest::AllocAdapter(int device)
{
    PMP_ADAPTER adapter = nullptr;
    NDIS_STATUS status = TryAllocAdapter(device, &adapter);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(adapter, nullptr);
    return adapter;
}

void DriverTest::FreeAdapter(PMP_ADAPTER adapter)
{
    auto it = std::find(adapters_.begin(), adapters_.end(), adapter);
    ASSERT_NE(it, adapters_.end());
    // Unlisted before the release, so TearDown cannot free it a second time.
    adapters_.erase(it);
    ReleaseAsHalt(adapter);
}

void DriverTest::ReleaseAsHalt(PMP_ADAPTER adapter)
{
    int device = 0;
    // The last index is taken without a comparison: with three devices, 0 and 1 are compared, and
    // 2 is used when neither matches.
    while (device + 1 < Host().DeviceCount() && Host().AdapterHandle(device) != adapter->AdapterHandle) {
        device++;
    }
    Host().RunAsHalt(device, [&] { NICFreeAdapter(adapter); });
}

void DriverTest::MapRegisters(PMP_ADAPTER adapter, int device)
{
    NDIS_PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(Host().Device(device).Config().MmioBase);
    PVOID va = nullptr;
    // Starts as a failure, so the assertion holds only if the mapping call ran and succeeded.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    Run([&] { status = NdisMMapIoSpace(&va, adapter->AdapterHandle, pa, HW_WINDOW_SIZE); });
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    adapter->CSRAddress = static_cast<PUCHAR>(va);
}

}  // namespace qxe::test
