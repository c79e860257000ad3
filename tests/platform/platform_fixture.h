// Fixture of the platform suite: a clean host per test whose verifier failures become test
// failures unless the test expects them.
#pragma once

#include <gtest/gtest.h>
#include "mini_driver.h"
#include <qxe_host.h>
#include <qxe_sim.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Receive lists a test indicates itself: one pool, and a list of 60 bytes over a 64-byte frame
// of its own each. Not copyable: the MDLs point into the frames.
struct OwnReceiveLists {
    OwnReceiveLists() = default;
    OwnReceiveLists(const OwnReceiveLists&) = delete;
    OwnReceiveLists& operator=(const OwnReceiveLists&) = delete;
    OwnReceiveLists(OwnReceiveLists&&) = default;

    NDIS_HANDLE pool = nullptr;
    std::vector<std::array<uint8_t, 64>> frames;
    std::vector<PMDL> mdl;
    std::vector<PNET_BUFFER_LIST> nbl;
};

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { ResetHost(); }

    // A clean host and mini driver, whose verifier failures fail the test unless it expects
    // them (a reset of the host alone drops that hook).
    void ResetHost(const qxe::host::HostConfig& config = qxe::host::HostConfig())
    {
        host_.Reset(config);
        Mini().Reset();
        host_.SetFailureHook([this](const qxe::host::VerifierFailure& f) {
            if (!expectFailures_) {
                ADD_FAILURE() << f.ToString();
            }
        });
    }

    // Runs fn and returns the checks of the verifier failures it caused.
    template <class Fn>
    std::vector<std::string> FailuresOf(Fn&& fn)
    {
        size_t before = host_.Failures().size();
        expectFailures_ = true;
        fn();
        expectFailures_ = false;
        std::vector<std::string> checks;
        for (size_t i = before; i < host_.Failures().size(); ++i) {
            checks.push_back(host_.Failures()[i].Check);
        }
        return checks;
    }

    NDIS_HANDLE AddAdapter(const qxe::sim::DeviceConfig& config = qxe::sim::DeviceConfig())
    {
        host_.AddDevice(config);
        return host_.AdapterHandle(host_.DeviceCount() - 1);
    }

    // Loads and registers the mini driver; returns DriverEntry's status.
    NTSTATUS LoadMini()
    {
        host_.LoadLinkedDriver(MiniDriverEntry);
        return host_.CallDriverEntry();
    }

    // A registered mini driver with one initialized, running adapter (device 0).
    void StartMini()
    {
        ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
        AddAdapter();
        ASSERT_EQ(host_.InitializeAdapter(0), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host_.RestartAdapter(0), NDIS_STATUS_SUCCESS);
    }

    // Records, oldest first, the lists the mini driver's return handler is given from now on.
    // The record is static: the host may still return lists while it resets for the next test.
    static std::vector<PNET_BUFFER_LIST>& RecordReturnedLists()
    {
        static std::vector<PNET_BUFFER_LIST> returned;
        returned.clear();
        Mini().returnLists = [](NDIS_HANDLE, PNET_BUFFER_LIST lists, ULONG) {
            for (PNET_BUFFER_LIST nbl = lists; nbl != nullptr; nbl = nbl->Next) {
                returned.push_back(nbl);
            }
        };
        return returned;
    }

    // Allocates count receive lists owned by adapter (at PASSIVE_LEVEL); frame i is filled with
    // fill + i.
    OwnReceiveLists AllocateReceiveLists(NDIS_HANDLE adapter, size_t count, uint8_t fill)
    {
        OwnReceiveLists lists;
        lists.frames.resize(count);
        lists.mdl.resize(count);
        lists.nbl.resize(count);
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NET_BUFFER_LIST_POOL_PARAMETERS p{};
            p.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1,
                        static_cast<USHORT>(NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)};
            p.fAllocateNetBuffer = TRUE;
            p.PoolTag = 0x544C4E51;
            lists.pool = NdisAllocateNetBufferListPool(adapter, &p);
            for (size_t i = 0; i < count; ++i) {
                auto& frame = lists.frames[i];
                std::memset(frame.data(), fill + static_cast<int>(i), frame.size());
                lists.mdl[i] = NdisAllocateMdl(adapter, frame.data(), static_cast<UINT>(frame.size()));
                lists.nbl[i] = NdisAllocateNetBufferAndNetBufferList(lists.pool, 0, 0, lists.mdl[i], 0, 60);
                lists.nbl[i]->SourceHandle = adapter;
            }
        });
        return lists;
    }

    // Frees what AllocateReceiveLists made (at PASSIVE_LEVEL).
    void FreeReceiveLists(const OwnReceiveLists& lists)
    {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            for (size_t i = 0; i < lists.nbl.size(); ++i) {
                NdisFreeNetBufferList(lists.nbl[i]);
                NdisFreeMdl(lists.mdl[i]);
            }
            NdisFreeNetBufferListPool(lists.pool);
        });
    }

    qxe::host::Host& host_ = qxe::host::Get();
    bool expectFailures_ = false;
};
