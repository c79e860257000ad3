// A fixture for the send path: a started adapter whose transmitter is switched on by hand (the
// watchdog's link-up is another subsystem's business and is kept out of the way), a link
// partner that keeps what it receives, and completion run the way the deferred call runs it.
#pragma once

#include "startup/startup_fixture.h"

#include <cstring>

#include "hw_access.h"
#include "miniport/send.h"
#include "support/send_status.h"

namespace qxe::test {

class SendTest : public StartupTest {
protected:
    using Registry = std::vector<std::pair<const char*, uint32_t>>;

    // Starts the chip, restarts the adapter (running) and opens the transmit path: link up at
    // the given speed, transmitter on, interrupts left masked so that completion runs only when
    // the test asks for it.
    PMP_ADAPTER StartSending(int chip, const Registry& registry = {}, USHORT speed = 1000,
                             std::function<void(sim::DeviceConfig&)> config = nullptr)
    {
        device_ = AddChip(chip, config);
        for (const auto& [k, v] : registry) Host().AdapterKey(device_).SetDword(k, v);
        EXPECT_EQ(Start(device_), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(device_);
        if (a == nullptr) return nullptr;
        Run([&] {
            NdisAcquireSpinLock(&a->Lock);
            MpCancelTimerLocked(MpWatchdogTimerRefs(a));
            NdisReleaseSpinLock(&a->Lock);
        });
        EXPECT_EQ(Host().RestartAdapter(device_), NDIS_STATUS_SUCCESS);
        Dev().Partner().LinkUp(speed, true);
        Run([&] {
            a->Flags &= ~fMP_ADAPTER_LINK_DETECTION;
            a->CurrentSpeed = speed;
            a->MediaState = MediaConnectStateConnected;
            a->SendRecvStarted = 1;
            HwWriteReg8(a, CommandReg, 0x04);   // transmitter on
        }, DISPATCH_LEVEL);
        return a;
    }

    // A fresh host for the next case of a table.
    void FreshHost()
    {
        StartupTest::FreshHost();
        nextId_ = 0;
    }

    sim::Device& Dev() { return Host().Device(device_); }
    int Device() const { return device_; }

    // Lets the controller's engines finish what was handed to them: they fetch and send at
    // their own time, so the clock moves until nothing of theirs is scheduled.
    void Drain()
    {
        for (int i = 0; i < 100000 && Dev().NextEventTime() != UINT64_MAX; i++) Host().AdvanceTime(10);
    }

    // Completion as the deferred call runs it (once the controller is done): high-priority
    // queue first.
    void Complete(PMP_ADAPTER a)
    {
        Drain();
        Run([&] {
            NdisDprAcquireSpinLock(&a->SendLock);
            if (a->PriorityVLANTag) MpHandleSendInterruptHPQ(a, TRUE);
            MpHandleSendInterrupt(a, TRUE);
            NdisDprReleaseSpinLock(&a->SendLock);
        }, DISPATCH_LEVEL);
    }

    // Sends a chain and returns the ids the host gave its lists.
    std::vector<uint64_t> Send(const std::vector<host::SendSpec>& lists, KIRQL irql = DISPATCH_LEVEL)
    {
        PNET_BUFFER_LIST chain = Host().BuildSendChain(lists);
        const uint64_t first = nextId_ + 1;
        nextId_ += lists.size();
        Host().Send(device_, chain, irql);
        std::vector<uint64_t> ids;
        for (uint64_t i = first; i <= nextId_; i++) ids.push_back(i);
        return ids;
    }

    int64_t StatusOf(uint64_t id) { return SendStatusOf(Host(), id); }

    // A directed Ethernet frame of the given length with a recognisable payload.
    static std::vector<uint8_t> Frame(size_t length, uint8_t seed, const uint8_t* destination = nullptr)
    {
        static const uint8_t kDirected[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::vector<uint8_t> f(length);
        for (size_t i = 0; i < length; i++) f[i] = uint8_t(seed + i * 7);
        const uint8_t* d = destination != nullptr ? destination : kDirected;
        for (size_t i = 0; i < 6 && i < length; i++) f[i] = d[i];
        for (size_t i = 6; i < 12 && i < length; i++) f[i] = uint8_t(0x02 + i);
        if (length >= 14) {
            f[12] = 0x88;
            f[13] = 0xB5;
        }
        return f;
    }

    // What the partner sees of a frame: short frames padded with zeros to 60 bytes.
    static std::vector<uint8_t> OnWire(std::vector<uint8_t> f)
    {
        if (f.size() < 60) f.resize(60, 0);
        return f;
    }

    static host::SendSpec List(std::vector<std::vector<uint8_t>> frames, std::vector<ULONG> mdls = {})
    {
        host::SendSpec s;
        for (auto& f : frames) {
            host::NetBufferSpec nb;
            nb.Data = std::move(f);
            nb.MdlSizes = mdls;
            s.NetBuffers.push_back(std::move(nb));
        }
        return s;
    }

    int device_ = -1;
    uint64_t nextId_ = 0;
};

}  // namespace qxe::test
