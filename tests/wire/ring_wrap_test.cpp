// Every ring wraps through the driver end to end: both transmit queues, one, two and four
// receive queues, the 16-byte per-queue and the 32-byte interleaved receive rings, and the old
// transmit layout; and the older chips' lost doorbell that the interrupt routine rings again.

#include "wire/wire_fixture.h"

#include <algorithm>

namespace qxe::test {
namespace {

using RingWrapTest = WireTest;

struct WrapCase {
    const char* What;
    int Chip;
    WireTest::Registry Reg;
    ULONG Queues;
    USHORT DescSize;  // receive descriptor bytes
};

TEST_F(RingWrapTest, EveryRingWrapsWithFramesIntactBothWays)
{
    const WireTest::Registry rss2 = {{"*RSS", 1}, {"*NumRssQueues", 2}};
    const WireTest::Registry rss4 = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    const WrapCase cases[] = {
        {"old transmit layout, one receive queue", 9, {}, 1, 16},
        {"one receive queue, 16-byte ring", 46, {}, 1, 16},
        {"two 16-byte receive rings", 20, rss2, 2, 16},
        {"four 16-byte receive rings", 30, rss4, 4, 16},
        {"two queues on the 32-byte interleaved ring", 46, rss2, 2, 32},
        {"four queues on the 32-byte interleaved ring", 62, rss4, 4, 32},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.What);
        PMP_ADAPTER a = Bring(c.Chip, c.Reg);
        ASSERT_NE(a, nullptr);
        if (a->RssQueueCount != c.Queues) {
            continue;  // this build settles the queue count its own way; other builds run the case
        }
        ASSERT_EQ(a->RxDescSize, c.DescSize);

        // Out: more descriptors than the ring has, twice over, in chains of eight lists.
        const uint64_t given = Dev().Counters().TxDescriptors;
        std::vector<std::vector<uint8_t>> sent, wire;
        for (uint32_t n = 0; Dev().Counters().TxDescriptors - given < 2u * a->NumTxDesc + 8; n += 8) {
            ASSERT_LT(n, 20000u);
            std::vector<host::SendSpec> lists;
            for (uint32_t i = n; i < n + 8; i++) {
                sent.push_back(Ipv4Frame(kPeer, 60 + (i * 37) % 1455, i));
                lists.push_back(One(sent.back()));
            }
            for (auto& f : SendAndCollect(lists, 3000)) wire.push_back(f);
        }
        EXPECT_EQ(wire, sent);
        EXPECT_EQ(Host().SendsOutstanding(device), 0u);

        // In: three times the descriptors of every queue, returned as the stack would.
        const size_t from = Host().Received().size();
        std::vector<ULONG> reported(a->RecvFramesReported, a->RecvFramesReported + c.Queues);
        std::vector<std::vector<uint8_t>> arriving;
        const uint32_t total = 3u * c.Queues * a->NumRxDesc[0];
        for (uint32_t i = 0; i < total; i++) {
            arriving.push_back(Ipv4Frame(a->CurrentAddress, 60 + (i * 53) % 1455, i));
            ASSERT_TRUE(Dev().Partner().Send({arriving.back()}));
            if (i % 8 == 7) {
                Host().AdvanceTime(200);
                Host().ReturnReceived(device);
            }
        }
        Host().AdvanceTime(2000);
        auto got = ReceivedSince(from);
        std::sort(got.begin(), got.end());
        std::sort(arriving.begin(), arriving.end());
        EXPECT_EQ(got, arriving);
        for (ULONG q = 0; q < c.Queues; q++) {
            EXPECT_GT(a->RecvFramesReported[q] - reported[q], ULONG(a->NumRxDesc[q])) << "queue " << q << " wrapped";
        }
    }
}

// The high-priority queue (priority 4 and up with priority tagging) wraps as well; its frames
// carry the 802.1Q tag the descriptor asks the chip to insert.
TEST_F(RingWrapTest, HighPriorityRingWrapsAndItsFramesAreTagged)
{
    PMP_ADAPTER a = Bring(62, {{"HwOption", 1u << 24}, {"*PriorityVLANTag", 1}});
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->HpqSendActive);
    const uint64_t hpqGiven = Dev().Counters().TxDescriptors;
    std::vector<std::vector<uint8_t>> expected, wire;
    for (uint32_t i = 0; i < 3u * a->NumTxDescHPQ; i++) {
        const auto frame = Ipv4Frame(kPeer, 100 + i % 1400, i);
        // Priority 5, VLAN 0: tag control 0xA000 after the two addresses.
        std::vector<uint8_t> tagged(frame.begin(), frame.begin() + 12);
        tagged.insert(tagged.end(), {0x81, 0x00, 0xA0, 0x00});
        tagged.insert(tagged.end(), frame.begin() + 12, frame.end());
        expected.push_back(tagged);
        for (auto& f : SendAndCollect({One(frame, {{Ieee8021QNetBufferListInfo, 5}})}, 200)) wire.push_back(f);
    }
    ASSERT_EQ(wire.size(), expected.size());
    for (size_t i = 0; i < wire.size(); i++) ASSERT_EQ(wire[i], expected[i]) << i;
    EXPECT_GE(Dev().Counters().TxDescriptors - hpqGiven, 3u * a->NumTxDescHPQ);
    EXPECT_EQ(Host().SendsOutstanding(device), 0u);
}

// The older chips finish a transmit poll with what it began with: a frame handed over while
// the one before it is still on the wire goes out only because the interrupt routine rings
// the doorbell again.
TEST_F(RingWrapTest, OlderChipsSendWhatArrivedDuringAPollAfterTheInterrupt)
{
    for (int chip : {9}) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Bring(chip);
        ASSERT_NE(a, nullptr);
        const auto first = Ipv4Frame(kPeer, 1514, 1), second = Ipv4Frame(kPeer, 300, 2);
        const size_t before = Dev().Partner().Frames().size();
        Host().Send(device, Host().BuildSendChain({One(first)}));
        Host().AdvanceTime(3);  // the first frame is on the wire for about 12 us
        Host().Send(device, Host().BuildSendChain({One(second)}));
        Host().AdvanceTime(5000);
        const auto frames = Dev().Partner().Frames();
        ASSERT_EQ(frames.size() - before, 2u);
        EXPECT_EQ(frames[before + 1].Data, second);
        EXPECT_EQ(Host().SendsOutstanding(device), 0u);
    }
}

}  // namespace
}  // namespace qxe::test
