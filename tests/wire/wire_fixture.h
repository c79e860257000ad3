// The driver as NDIS runs it on a chip personality, with the link up, and what the model puts
// on the wire and takes from it: for tests that decode the wire against the hardware's format.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chip_personalities.h"
#include "support/driver_fixture.h"
#include "support/rss_parameters.h"

namespace qxe::test {

class WireTest : public DriverTest {
public:
    using Registry = std::vector<std::pair<std::string, uint32_t>>;

protected:
    // Starts an adapter of the ChipType with the registry values given, brings the link up
    // and sets the usual packet filter. `tune` adjusts the personality first, `knobs` what the
    // host answers the adapter (header-data split, ...).
    PMP_ADAPTER Bring(int chip, const Registry& registry = {},
                      const std::function<void(sim::DeviceConfig&)>& tune = nullptr, USHORT speed = 1000,
                      const std::function<void(host::DeviceKnobs&)>& knobs = nullptr)
    {
        if (device >= 0) {  // a fresh host for the next case of a table
            Stop();
            DriverTest::TearDown();
            DriverTest::SetUp();
        }
        EXPECT_EQ(EnterDriver(), STATUS_SUCCESS);
        sim::DeviceConfig config = sim::PersonalityFor(chip);
        if (tune) tune(config);
        device = AddDevice(config);
        sim::SeedPersonalitySpaces(Host().Device(device), chip);
        for (const auto& [name, value] : registry) Host().AdapterKey(device).SetDword(name, value);
        if (knobs) knobs(Host().DeviceKnobsOf(device));
        EXPECT_EQ(Host().InitializeAdapter(device), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
        started = Host().StateOf(device) == host::AdapterState::Running;
        auto* a = static_cast<PMP_ADAPTER>(Host().AdapterContext(device));
        if (!started || a == nullptr) return nullptr;
        EXPECT_EQ(Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        if (a->RssQueueCount > 1) {
            EXPECT_EQ(Host().Set(device, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(a->RssQueueCount)).Status,
                      NDIS_STATUS_SUCCESS);
        }
        Dev().Partner().LinkUp(speed, true);
        Dev().Partner().SetMaxFrameSize(70000);
        for (int i = 0; i < 100 && a->MediaState != MediaConnectStateConnected; i++) Host().AdvanceTime(100000);
        EXPECT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
        return a;
    }

    void Stop()
    {
        if (started) {
            Host().ReturnReceived(device);
            Host().HaltAdapter(device);
            started = false;
        }
    }

    void TearDown() override
    {
        Stop();
        DriverTest::TearDown();
    }

    sim::Device& Dev() { return Host().Device(device); }

    // Sends the lists, lets the world run until they complete (bounded) and returns what the
    // partner saw of them.
    std::vector<std::vector<uint8_t>> SendAndCollect(const std::vector<host::SendSpec>& lists, uint64_t us = 5000)
    {
        const size_t before = Dev().Partner().Frames().size();
        Host().Send(device, Host().BuildSendChain(lists));
        Host().AdvanceTime(us);
        std::vector<std::vector<uint8_t>> out;
        const auto frames = Dev().Partner().Frames();
        for (size_t i = before; i < frames.size(); i++) out.push_back(frames[i].Data);
        return out;
    }

    static host::SendSpec One(std::vector<uint8_t> frame,
                              std::vector<std::pair<NDIS_NET_BUFFER_LIST_INFO, ULONG_PTR>> info = {})
    {
        host::SendSpec s;
        s.NetBuffers.push_back({std::move(frame)});
        s.Info = std::move(info);
        return s;
    }

    // An IPv4 frame of the given total length with a protocol no checksum concerns; `n`
    // varies the source address so the receive hash spreads the frames.
    static std::vector<uint8_t> Ipv4Frame(const UCHAR* destination, size_t length, uint32_t n)
    {
        std::vector<uint8_t> f(length, 0);
        std::memcpy(f.data(), destination, 6);
        f[6] = 0x02;
        f[11] = static_cast<uint8_t>(n);
        f[12] = 0x08;
        f[14] = 0x45;
        f[16] = static_cast<uint8_t>((length - 14) >> 8);
        f[17] = static_cast<uint8_t>(length - 14);
        f[22] = 64;
        f[23] = 253;
        f[26] = 10;
        f[27] = static_cast<uint8_t>(n);
        f[28] = static_cast<uint8_t>(n >> 8);
        f[29] = 1;
        f[30] = 10;
        f[33] = 2;
        for (size_t i = 34; i < length; i++) f[i] = static_cast<uint8_t>(i * 3 + n);
        return f;
    }

    // Sends one frame from the partner (the failure bits forced on its write-back when asked)
    // and returns the checksum information of its indication, which must carry the frame intact.
    ULONG_PTR ReceiveOne(const std::vector<uint8_t>& frame, uint16_t word0 = 0, uint16_t status = 0,
                         ULONG* nblFlags = nullptr)
    {
        const size_t from = Host().Received().size();
        if (word0 != 0 || status != 0) Dev().OverrideNextRxBits(word0, status, 0);
        EXPECT_TRUE(Dev().Partner().Send({frame}));
        Host().AdvanceTime(1000);
        EXPECT_EQ(Host().Received().size(), from + 1);
        if (Host().Received().size() != from + 1) return ~ULONG_PTR(0);
        const host::ReceivedFrame& r = Host().Received()[from];
        EXPECT_EQ(r.Data, frame);
        if (nblFlags != nullptr) *nblFlags = r.NblFlags;
        const ULONG_PTR info = r.Info[TcpIpChecksumNetBufferListInfo];
        Host().ReturnReceived(device);
        return info;
    }

    // Received frames since `from` (data only).
    std::vector<std::vector<uint8_t>> ReceivedSince(size_t from)
    {
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = from; i < Host().Received().size(); i++) out.push_back(Host().Received()[i].Data);
        return out;
    }

    static constexpr UCHAR kPeer[6] = {0x02, 0, 0, 0, 0, 0x99};
    int device = -1;
    bool started = false;
};

}  // namespace qxe::test
