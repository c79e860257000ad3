// The driver as NDIS runs it: its own start-up, restart, the watchdog's first link-up, frames
// both ways on every queue count, link loss and return.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "chip_personalities.h"
#include "support/driver_fixture.h"
#include "support/rss_parameters.h"

namespace qxe::test {
namespace {

class EndToEndTest : public DriverTest {
protected:
    // Starts the adapter of a chip personality with the registry values (and device knobs) given.
    PMP_ADAPTER StartAdapter(int chip, const std::vector<std::pair<std::string, uint32_t>>& registry,
                             const std::function<void(host::DeviceKnobs&)>& knobs = nullptr)
    {
        EXPECT_EQ(EnterDriver(), STATUS_SUCCESS);
        device = AddDevice(sim::PersonalityFor(chip));
        sim::SeedPersonalitySpaces(Host().Device(device), chip);
        for (const auto& [name, value] : registry) Host().AdapterKey(device).SetDword(name, value);
        if (knobs) knobs(Host().DeviceKnobsOf(device));
        EXPECT_EQ(Host().InitializeAdapter(device), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
        started = Host().StateOf(device) == host::AdapterState::Running;
        // What a bound protocol asks for first: directed, multicast and broadcast frames.
        const auto filter = Host().Set(device, OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0});
        EXPECT_EQ(filter.Status, NDIS_STATUS_SUCCESS);
        return static_cast<PMP_ADAPTER>(Host().AdapterContext(device));
    }

    void TearDown() override
    {
        if (started) {
            Host().ReturnReceived(device);
            Host().HaltAdapter(device);
        }
        DriverTest::TearDown();
    }

    // Waits (virtual time) for the link to come up at the watchdog.
    void WaitForLink(PMP_ADAPTER a)
    {
        for (int i = 0; i < 100 && a->MediaState != MediaConnectStateConnected; i++) Host().AdvanceTime(100000);
        ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
    }

    static std::vector<uint8_t> Frame(const UCHAR* destination, size_t length, uint32_t n)
    {
        std::vector<uint8_t> f(length, 0);
        std::memcpy(f.data(), destination, 6);
        f[6] = 0x02;
        f[11] = static_cast<uint8_t>(n);
        f[12] = 0x08;   // IPv4, so the hash spreads the flows
        f[13] = 0x00;
        f[14] = 0x45;
        f[16] = static_cast<uint8_t>((length - 14) >> 8);
        f[17] = static_cast<uint8_t>(length - 14);
        f[22] = 64;
        f[23] = 253;    // an experimental protocol: no transport checksum involved
        f[26] = 10;
        f[27] = static_cast<uint8_t>(n % 7);
        f[29] = 1;
        f[30] = 10;
        f[33] = 2;
        for (size_t i = 34; i < length; i++) f[i] = static_cast<uint8_t>(i + n);
        return f;
    }

    int device = -1;
    bool started = false;
};

TEST_F(EndToEndTest, FramesBothWaysAcrossLinkLossOnEveryQueueCount)
{
    for (uint32_t queues : {1u, 4u}) {
        SCOPED_TRACE(queues);
        if (queues != 1) {
            TearDown();
            SetUp();
        }
        std::vector<std::pair<std::string, uint32_t>> registry;
        if (queues > 1) registry = {{"*RSS", 1}, {"*NumRssQueues", queues}};
        PMP_ADAPTER a = StartAdapter(46, registry);
        ASSERT_TRUE(started);
        ASSERT_EQ(a->RssQueueCount, queues);
        if (queues > 1) {
            const auto rss = Host().Set(device, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(queues));
            ASSERT_EQ(rss.Status, NDIS_STATUS_SUCCESS);
        }
        sim::Device& dev = Host().Device(device);
        for (int round = 0; round < 2; round++) {
            dev.Partner().LinkUp(1000, true);
            WaitForLink(a);
            // Out: every list completes and the partner sees every frame.
            const size_t completions = Host().SendCompletions().size();
            const uint64_t onWire = dev.Partner().Counters().Received;
            std::vector<host::SendSpec> lists;
            for (uint32_t i = 0; i < 40; i++) {
                host::SendSpec spec;
                static const UCHAR peer[6] = {0x02, 0, 0, 0, 0, 0x99};
                spec.NetBuffers.push_back({Frame(peer, 60 + i * 30, i)});
                lists.push_back(spec);
            }
            Host().Send(device, Host().BuildSendChain(lists));
            Host().AdvanceTime(2000);
            ASSERT_EQ(Host().SendCompletions().size(), completions + 40);
            for (size_t i = completions; i < Host().SendCompletions().size(); i++) {
                EXPECT_EQ(Host().SendCompletions()[i].Status, NDIS_STATUS_SUCCESS);
            }
            EXPECT_EQ(dev.Partner().Counters().Received - onWire, 40u);
            // In: every frame arrives intact.
            const size_t received = Host().Received().size();
            std::vector<std::vector<uint8_t>> sent;
            for (uint32_t i = 0; i < 60; i++) {
                sent.push_back(Frame(a->CurrentAddress, 60 + i * 24, 100 + i));
                ASSERT_TRUE(dev.Partner().Send({sent.back()}));
                if (i % 8 == 7) Host().AdvanceTime(100);
            }
            Host().AdvanceTime(1000);
            ASSERT_EQ(Host().Received().size(), received + sent.size());
            std::vector<std::vector<uint8_t>> got;
            for (size_t i = received; i < Host().Received().size(); i++) got.push_back(Host().Received()[i].Data);
            std::sort(got.begin(), got.end());
            std::sort(sent.begin(), sent.end());
            EXPECT_EQ(got, sent);
            for (ULONG q = 0; q < queues; q++) EXPECT_NE(a->RecvFramesReported[q], 0u) << "queue " << q;
            // Link loss: the next round starts from a fresh link-up.
            dev.Partner().Unplug();
            for (int i = 0; i < 40 && a->MediaState != MediaConnectStateDisconnected; i++) Host().AdvanceTime(100000);
            ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateDisconnected));
        }
    }
}

// Receive scaling on eight processors, each receive queue with a message of its own: a frame is
// indicated by the deferred call of its queue, on the processor the scaling table names for the
// entry its hash selects. Two tables in a row, on processors of their own: the first puts entry
// i on processor 4, 6, 7, 5 (i mod 4), the second on 1, 3, 0, 2. A flow's entry stays where it is,
// so each queue moves, and its deferred call with it, from first[i mod 4] to second[i mod 4].
TEST_F(EndToEndTest, EachQueuesDeferredCallMovesWithTheNextScalingTable)
{
    host::HostConfig eight;
    eight.Processors = 8;
    eight.CoresPerSocket = 8;
    Host().Reset(eight);
    Host().SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
    Host().LoadLinkedDriver(DriverEntry);
    PMP_ADAPTER a = StartAdapter(46, {{"*RSS", 1}, {"*NumRssQueues", 4}}, [](host::DeviceKnobs& k) {
        k.MessageInterrupts = true;
        k.MessageCount = 4;
    });
    ASSERT_TRUE(started);
    ASSERT_EQ(a->RssQueueCount, 4u);
    ASSERT_EQ(a->InterruptType, ULONG(NDIS_CONNECT_MESSAGE_BASED));
    ASSERT_EQ(a->MessageInfoTable->MessageCount, 4u);
    Host().Device(device).Partner().LinkUp(1000, true);
    WaitForLink(a);

    std::vector<ULONG> indicatedOn;
    Host().SetCallHook([&](std::string_view call) {
        if (call == "NdisMIndicateReceiveNetBufferLists") indicatedOn.push_back(NdisCurrentProcessorIndex());
        return false;
    });
    struct HookOff {
        ~HookOff() { host::Get().SetCallHook(nullptr); }
    } hookOff;   // before indicatedOn goes, however the test ends
    // The processor one frame of the flow (its source address) is indicated on; -1 when it was
    // not indicated once.
    uint32_t sequence = 0;
    const auto processorOf = [&](uint32_t flow) {
        std::vector<uint8_t> frame = Frame(a->CurrentAddress, 128, sequence++);
        frame[27] = static_cast<uint8_t>(flow);
        frame[28] = static_cast<uint8_t>(flow * 7);
        indicatedOn.clear();
        const size_t received = Host().Received().size();
        EXPECT_TRUE(Host().Device(device).Partner().Send({frame}));
        Host().AdvanceTime(500);
        const bool once = Host().Received().size() == received + 1 && indicatedOn.size() == 1;
        return once ? int(indicatedOn[0]) : -1;
    };

    const std::vector<uint8_t> first = {4, 6, 7, 5}, second = {1, 3, 0, 2};
    ASSERT_EQ(Host().Set(device, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParametersOver(first)).Status,
              NDIS_STATUS_SUCCESS);
    // A flow of each processor of the first table.
    std::map<int, uint32_t> flowOn;
    for (uint32_t flow = 0; flow < 64 && flowOn.size() < first.size(); flow++) {
        const int processor = processorOf(flow);
        ASSERT_NE(std::find(first.begin(), first.end(), processor), first.end())
            << "flow " << flow << " indicated on " << processor;
        flowOn.emplace(processor, flow);
    }
    ASSERT_EQ(flowOn.size(), first.size());
    ASSERT_EQ(Host().Set(device, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParametersOver(second)).Status,
              NDIS_STATUS_SUCCESS);
    for (size_t place = 0; place < first.size(); place++) {
        EXPECT_EQ(processorOf(flowOn[first[place]]), int(second[place])) << "entries " << place << " mod 4";
    }
}

}  // namespace
}  // namespace qxe::test
