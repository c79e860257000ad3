#include "support/driver_fixture.h"

#include <algorithm>
#include <cstddef>

#include "hw/fw_tables.h"
#include "hw/helpers.h"

namespace qxe::test {

std::vector<host::LockRank> AdapterLockRanks()
{
    std::vector<host::LockRank> ranks = {
        {offsetof(MP_ADAPTER, Lock), 10, "Lock"},
        {offsetof(MP_ADAPTER, SendLock), 20, "SendLock"},
    };
    for (unsigned q = 0; q < MP_MAX_RX_QUEUES; q++) {
        ranks.push_back({offsetof(MP_ADAPTER, RecvLock) + q * sizeof(NDIS_SPIN_LOCK), int(30 + q),
                         "RecvLock" + std::to_string(q)});
    }
    ranks.push_back({offsetof(MP_ADAPTER, ControlRegLock), 40, "ControlRegLock"});
    // The other register-sequence locks share one rank: only the allowed pairs may nest.
    const std::pair<size_t, const char*> sequence[] = {
        {offsetof(MP_ADAPTER, PhyAccessLock), "PhyAccessLock"},
        {offsetof(MP_ADAPTER, ExtMacLock), "ExtMacLock"},
        {offsetof(MP_ADAPTER, MacOcpLock), "MacOcpLock"},
        {offsetof(MP_ADAPTER, PmLock), "PmLock"},
        {offsetof(MP_ADAPTER, EphyLock), "EphyLock"},
        {offsetof(MP_ADAPTER, PciConfigLock), "PciConfigLock"},
        {offsetof(MP_ADAPTER, DashLock), "DashLock"},
        {offsetof(MP_ADAPTER, DashCpuLock), "DashCpuLock"},
        {offsetof(MP_ADAPTER, DashUsbLock), "DashUsbLock"},
        {offsetof(MP_ADAPTER, OobEventLock), "OobEventLock"},
        {offsetof(MP_ADAPTER, FwSendLock), "FwSendLock"},
        {offsetof(MP_ADAPTER, FwRecvLock), "FwRecvLock"},
        {offsetof(MP_ADAPTER, TallyLock), "TallyLock"},
        {offsetof(MP_ADAPTER, WakePatternLock), "WakePatternLock"},
        {offsetof(MP_ADAPTER, EfuseLock), "EfuseLock"},
    };
    for (const auto& [offset, name] : sequence) {
        ranks.push_back({offset, 50, name});
    }
    ranks.push_back({offsetof(MP_ADAPTER, HwAccessLock), 60, "HwAccessLock"});
    ranks.push_back({offsetof(MP_ADAPTER, I2cEepromRegLock), 70, "I2cEepromRegLock"});
    ranks.push_back({offsetof(MP_ADAPTER, ControlDeviceLock), 80, "ControlDeviceLock", true});
    return ranks;
}

std::vector<std::pair<std::string, std::string>> AdapterAllowedNesting()
{
    return {
        {"PhyAccessLock", "TallyLock"},
        {"PmLock", "MacOcpLock"},
        {"FwSendLock", "FwRecvLock"},
        // The firmware's OCP space of the second generation is reached through the EXT_MAC
        // window, so a DASH sequence holds DashLock around the EXT_MAC accesses.
        {"DashLock", "ExtMacLock"},
        // On the chip whose PHY door sits behind the firmware's window, a PHY sequence holds
        // DashLock around each PHY access.
        {"PhyAccessLock", "DashLock"},
        // The PHY patch step runs inside the caller's PhyAccessLock and takes EfuseLock for the
        // PHY variant of ChipType 38, MacOcpLock for the skip step of ChipType 43.
        {"PhyAccessLock", "EfuseLock"},
        {"PhyAccessLock", "MacOcpLock"},
    };
}

void DriverTest::SetUp()
{
    ResetHost();
}

void DriverTest::ResetHost()
{
    ASSERT_TRUE(adapters_.empty()) << "free the adapters before resetting the host";
    auto& h = Host();
    h.Reset();
    h.SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
    h.SetLockRanks(AdapterLockRanks(), AdapterAllowedNesting());
    // A linked driver keeps its globals across loads; a real load starts them at zero.
    DrvOption = 0;
    AoacPlatformFlag = 0;
    NdisMiniportDriverHandle = nullptr;
    for (auto& slot : GlobalAdapterSlots) slot = nullptr;
    EcamBase = ECAM_BASE{};
    h.LoadLinkedDriver(DriverEntry);
}

void DriverTest::TearDown()
{
    auto& h = Host();
    for (PMP_ADAPTER adapter : adapters_) {
        Run([&] { NICFreeAdapter(adapter); });
    }
    adapters_.clear();
    if (h.DriverHandle() != nullptr) {
        h.Unload();
    }
    EXPECT_EQ(h.PoolOutstanding(MP_MEMORY_TAG).Blocks, 0u) << h.LeakReport();
    EXPECT_EQ(h.PoolOutstanding().Blocks, 0u) << h.LeakReport();
    EXPECT_TRUE(h.Failures().empty()) << h.Failures().size() << " verifier failure(s)";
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
    adapters_.erase(it);
    Run([&] { NICFreeAdapter(adapter); });
}

void DriverTest::MapRegisters(PMP_ADAPTER adapter, int device)
{
    NDIS_PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(Host().Device(device).Config().MmioBase);
    PVOID va = nullptr;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    Run([&] { status = NdisMMapIoSpace(&va, adapter->AdapterHandle, pa, HW_WINDOW_SIZE); });
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    adapter->CSRAddress = static_cast<PUCHAR>(va);
}

}  // namespace qxe::test
