// The receive-engine loopback check on a started adapter: its test frame goes out through the
// normal ring to a partner that sends it straight back, and is looked for in receive queue 0.

#include <cstring>

#include "receive/data_path_fixture.h"
#include "phy_mac/chip_stop.h"

namespace qxe::test {
namespace {

class RxLoopbackCheckTest : public DataPathTest {
protected:
    // ChipType 60 runs the check (its PHY-loopback recovery); the buffer of the test frame is
    // there only on such chips.
    PMP_ADAPTER StartChecked(bool rss = true)
    {
        DataPathOptions options;
        options.Chip = 60;
        options.ProgramRss = rss;
        return Start(options);
    }
    BOOLEAN Check()
    {
        BOOLEAN result = FALSE;
        UnderDataPathLocks([&] { result = HwRxLoopbackCheck(Adapter()); });
        return result;
    }
};

TEST_F(RxLoopbackCheckTest, TheEchoedTestFramePasses)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    Partner().ClearFrames();
    const ULONG filter = a->PacketFilter;
    EXPECT_TRUE(Check());
    EXPECT_EQ(a->PacketFilter, filter);

    // What went on the wire: to our address, from all ones, type 0x8888, payload 0..45.
    const auto frames = Partner().Frames();
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<uint8_t>& f = frames[0].Data;
    ASSERT_GE(f.size(), 60u);
    EXPECT_EQ(std::memcmp(f.data(), a->CurrentAddress, 6), 0);
    for (int i = 6; i < 12; ++i) EXPECT_EQ(f[i], 0xFF);
    EXPECT_EQ(f[12], 0x88);
    EXPECT_EQ(f[13], 0x88);
    for (int i = 14; i < 60; ++i) EXPECT_EQ(f[i], i - 14);
}

// Checks in a row, once round the normal ring and on: each test frame is one descriptor of 60
// bytes from the patch buffer, owned with its first and last fragment bits (0xB0 in the high
// byte), and only the ring's last slot adds the end-of-ring bit (0xF0), after which the next
// check starts at slot 0 again. The engine follows the ring as the descriptors say: a missing
// end bit sends it past the ring, a stray one back to slot 0 early, and the next check fails.
TEST_F(RxLoopbackCheckTest, TheFrameFromTheLastSlotAloneEndsTheRing)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    const ULONG slots = a->NumTxDesc;
    ASSERT_GE(slots, 2u);
    const ULONG first = a->NextTxDesc;
    Dev().ClearTakenTxDescriptors();
    for (ULONG n = 0; n <= slots; ++n) {
        ASSERT_TRUE(Check()) << "check " << n << " from slot " << (first + n) % slots;
    }
    EXPECT_EQ(a->NextTxDesc, (first + 1) % slots + 0u);
    const auto taken = Dev().TakenTxDescriptors();
    ASSERT_EQ(taken.size(), slots + 1);
    for (ULONG n = 0; n <= slots; ++n) {
        const ULONG slot = (first + n) % slots;
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        EXPECT_FALSE(taken[n].Hpq);
        EXPECT_EQ(taken[n].Slot, slot);
        EXPECT_EQ(taken[n].Cmd, slot + 1 == slots ? 0xF000003Cu : 0xB000003Cu);
        EXPECT_EQ(taken[n].Vlan, 0u);
        EXPECT_EQ(taken[n].Buffer, static_cast<uint64_t>(a->TxPatchBufferPa.QuadPart));
    }
}

TEST_F(RxLoopbackCheckTest, ASendThatNeverCompletesFailsAndRestoresTheFilter)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    Dev().SetTransmitHeld(true);
    const ULONG filter = a->PacketFilter;
    const uint64_t before = Host().Now();
    EXPECT_FALSE(Check());
    EXPECT_EQ(a->PacketFilter, filter);
    EXPECT_GE(Host().Now() - before, 10000u);
    EXPECT_LT(Host().Now() - before, 15000u);
    Dev().SetTransmitHeld(false);
}

TEST_F(RxLoopbackCheckTest, NoFreeTransmitSlotMeansNoSend)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    Partner().ClearFrames();
    const ULONG inUse = a->TxDescInUse;
    const USHORT next = a->NextTxDesc;
    a->TxDescInUse = a->NumTxDesc;
    EXPECT_FALSE(Check());
    EXPECT_TRUE(Partner().Frames().empty());
    EXPECT_EQ(a->NextTxDesc, next);
    a->TxDescInUse = inUse;
}

TEST_F(RxLoopbackCheckTest, RecoveryThatNeverWorksReportsFailure)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    Dev().SetTransmitHeld(true);
    BOOLEAN result = TRUE;
    UnderDataPathLocks([&] { result = HwRecoverRxEngine(a, TRUE); });
    EXPECT_FALSE(result);
    Dev().SetTransmitHeld(false);
    // Released, the engine works again.
    UnderDataPathLocks([&] { result = HwRecoverRxEngine(a, TRUE); });
    EXPECT_TRUE(result);
}

TEST_F(RxLoopbackCheckTest, AShortEchoNeverComparesEqualAndItsBufferGoesBack)
{
    PMP_ADAPTER a = StartChecked();
    LinkUp();
    Partner().SetLoopback(true);
    const ULONG onRing = a->nRecvHw[0];
    // The echo's descriptor reports 20 bytes: the buffer's older bytes must not count.
    Dev().OverrideNextRxLength(20);
    EXPECT_FALSE(Check());
    EXPECT_EQ(a->nRecvHw[0], onRing);
}

TEST_F(RxLoopbackCheckTest, TheTestFrameBehindOtherTrafficIsNeverIndicated)
{
    PMP_ADAPTER a = StartChecked(false);   // every frame on queue 0
    LinkUp();
    MarkReceived();
    Partner().SetLoopback(true);
    BOOLEAN result = FALSE;
    const std::vector<uint8_t> first = UdpFrame(100, 7);
    const std::vector<uint8_t> second = UdpFrame(300, 8);
    const ULONG onRing = a->nRecvHw[0] + a->nWaitRecv[0];
    UnderDataPathLocks([&] {
        // Both arrive before the check sends: they are at the head of queue 0.
        Partner().Send({first});
        Partner().Send({second});
        result = HwRxLoopbackCheck(a);
    });
    EXPECT_TRUE(result);
    // Then twice round the ring: the test frame's buffer, posted again, carries frames like
    // any other.
    std::vector<std::vector<uint8_t>> later;
    for (uint32_t n = 0; n < 2 * a->NumRxDesc[0]; n++) {
        later.push_back(UdpFrame(200, 100 + n));
        Partner().Send({later.back()});
        if (n % 16 == 15) Advance(1000);
    }
    Advance(10000);
    // The traffic ahead of the test frame and after it, intact and in order; the test frame,
    // judged where it lay behind the others, never reaches the protocol.
    const auto received = ReceivedData();
    ASSERT_EQ(received.size(), 2 + later.size());
    EXPECT_EQ(received[0], first);
    EXPECT_EQ(received[1], second);
    for (size_t i = 0; i < later.size(); i++) EXPECT_EQ(received[2 + i], later[i]) << i;
    // Every buffer went back to the ring.
    Host().ReturnReceived(DeviceIndex());
    Advance(1000);
    EXPECT_EQ(a->nRecvHw[0] + a->nWaitRecv[0], onRing);
}

}  // namespace
}  // namespace qxe::test
