// Fixture of the platform suite: a clean host per test whose verifier failures become test
// failures unless the test expects them.
#pragma once

#include <gtest/gtest.h>
#include "mini_driver.h"
#include <qxe_host.h>
#include <qxe_sim.h>

#include <string>
#include <vector>

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_.Reset();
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

    qxe::host::Host& host_ = qxe::host::Get();
    bool expectFailures_ = false;
};
