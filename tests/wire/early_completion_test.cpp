// The board of ChipType 61 and 62 that copies UDP-checksum sends (revision 22 with EXT_MAC byte
// 0xE6 = 2) completes a list as soon as its frames are in the coalesce buffers, before the
// controller has sent them. Such a list completes exactly once: inside the send call, or in the
// completion pass that restarts it from the wait queue; never again when its descriptors come
// back or a pause flushes them. Its frames still reach the partner whole from the buffers after
// the host took the list back, and each is counted once.

#include "offload/offload_reference.h"
#include "receive/frame_builder.h"
#include "support/send_status.h"
#include "support/sim_seed.h"
#include "wire/wire_fixture.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr NDIS_OID kDirectedFramesSent = 0x00020202;   // OID_GEN_DIRECTED_FRAMES_XMIT

class EarlyCompletionTest : public WireTest {
protected:
    PMP_ADAPTER Start()
    {
        sent_ = 0;
        PMP_ADAPTER a = Bring(
            61, {{"QuenUdp", 1}, {"*UDPChecksumOffloadIPv4", 3}}, [](sim::DeviceConfig& d) { d.RevisionId = 22; }, 1000,
            [this](host::DeviceKnobs&) { SeedExtMac(Dev(), 0xE6, 1, 2); });
        if (a != nullptr) {
            EXPECT_EQ(a->UdpChecksumCopyCapable, 1);
            EXPECT_EQ(a->UdpCopyEarlyComplete, 1);
        }
        return a;
    }

    // A UDP/IPv4 frame whose payload length tells it apart; its checksum asked of the chip.
    static Bytes Udp(size_t n) { return frames::Build({false, frames::L4::Udp, 40 + n}); }
    static host::SendSpec UdpList(std::vector<size_t> frames)
    {
        host::SendSpec s;
        for (size_t n : frames) s.NetBuffers.push_back({Udp(n)});
        s.Info.push_back({TcpIpChecksumNetBufferListInfo, offload::ChecksumRequest(false, false, true, false)});
        return s;
    }

    // Sends the lists as one chain without letting time pass; the host's numbers of the lists.
    std::vector<uint64_t> Send(const std::vector<host::SendSpec>& lists)
    {
        Host().Send(device, Host().BuildSendChain(lists));
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < lists.size(); i++) ids.push_back(++sent_);
        return ids;
    }

    uint64_t DirectedFramesSent()
    {
        auto r = Host().Query(device, kDirectedFramesSent, 8);
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        uint64_t v = 0;
        std::memcpy(&v, r.Data.data(), std::min<size_t>(8, r.Data.size()));
        return v;
    }

    std::vector<Bytes> WireSince(size_t from)
    {
        std::vector<Bytes> out;
        const auto frames = Dev().Partner().Frames();
        for (size_t i = from; i < frames.size(); i++) out.push_back(frames[i].Data);
        return out;
    }

    int64_t StatusOf(uint64_t id) { return SendStatusOf(Host(), id); }

    uint64_t sent_ = 0;
};

// Lists of one and of three NET_BUFFERs: completed before the send call returns, while the
// controller has sent nothing yet; once the frames went out and the completion pass took their
// descriptors back, still completed once, and counted once.
TEST_F(EarlyCompletionTest, ListsCompleteInsideTheSendCallAndOnlyThere)
{
    ASSERT_NE(Start(), nullptr);
    const uint64_t counted = DirectedFramesSent();
    const size_t before = Dev().Partner().Frames().size();
    const auto ids = Send({UdpList({1}), UdpList({2, 3, 4}), UdpList({5})});
    for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0) << id;
    EXPECT_EQ(Dev().Partner().Frames().size(), before) << "the controller sent before the completion";

    Host().AdvanceTime(5000);
    const auto wire = WireSince(before);
    ASSERT_EQ(wire.size(), 5u);
    for (size_t n = 1; n <= 5; n++) EXPECT_EQ(wire[n - 1], Udp(n)) << n;
    for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0) << id;
    EXPECT_EQ(DirectedFramesSent() - counted, 5u);
    EXPECT_EQ(Host().SendsOutstanding(device), 0u);
}

// More NET_BUFFERs than control blocks: a list of three gets the last block for its first and
// waits for the rest, the lists behind it wait whole. The completion pass that reclaims the
// first blocks restarts them, and each completes there, once.
TEST_F(EarlyCompletionTest, ListsRestartedByTheCompletionPassCompleteThereOnce)
{
    PMP_ADAPTER a = Start();
    ASSERT_NE(a, nullptr);
    const uint64_t counted = DirectedFramesSent();
    const size_t before = Dev().Partner().Frames().size();
    std::vector<host::SendSpec> lists;
    size_t n = 0;
    for (ULONG i = 0; i + 1 < a->NumTcb; i++) lists.push_back(UdpList({++n}));
    lists.push_back(UdpList({n + 1, n + 2, n + 3}));
    n += 3;
    const size_t straddling = lists.size() - 1;
    for (int i = 0; i < 10; i++) lists.push_back(UdpList({++n}));
    const auto ids = Send(lists);
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(StatusOf(ids[i]), i < straddling ? 0 : -1) << i;
    }

    Host().AdvanceTime(20000);
    const auto wire = WireSince(before);
    ASSERT_EQ(wire.size(), n);
    for (size_t k = 1; k <= n; k++) EXPECT_EQ(wire[k - 1], Udp(k)) << k;
    for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0) << id;
    EXPECT_EQ(DirectedFramesSent() - counted, n);
    EXPECT_EQ(Host().SendsOutstanding(device), 0u);
}

// A pause while the controller holds frames whose lists are already back with the host: the
// flush takes the blocks back without completing anything a second time, and after the restart
// frames flow again.
TEST_F(EarlyCompletionTest, APauseFlushesTheBlocksOfCompletedListsWithoutCompletingThemAgain)
{
    ASSERT_NE(Start(), nullptr);
    Dev().SetTransmitHeld(true);
    const auto ids = Send({UdpList({1}), UdpList({2, 3})});
    Host().AdvanceTime(1000);
    EXPECT_EQ(Host().PauseAdapter(device), NDIS_STATUS_SUCCESS);
    for (uint64_t id : ids) EXPECT_EQ(StatusOf(id), 0) << id;
    Dev().SetTransmitHeld(false);
    ASSERT_EQ(Host().RestartAdapter(device), NDIS_STATUS_SUCCESS);
    Host().AdvanceTime(100000);

    const size_t before = Dev().Partner().Frames().size();
    const auto next = Send({UdpList({7})});
    Host().AdvanceTime(5000);
    EXPECT_EQ(WireSince(before), std::vector<Bytes>{Udp(7)});
    EXPECT_EQ(StatusOf(next[0]), 0);
    EXPECT_EQ(Host().SendsOutstanding(device), 0u);
}

}  // namespace
}  // namespace qxe::test
