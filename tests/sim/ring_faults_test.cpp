// The engines read the rings at their own time, as a driver's slips show on hardware: a test-only
// descriptor writer seeds each slip (ownership stored before the other words, no ring-end bit, a
// ring that never wraps) and the frame is lost or corrupted; written right, it arrives intact.
#include <functional>

#include "datapath_fixture.h"

namespace qxe::sim::test {
namespace {

constexpr uint32_t kSlots = 4;  // a four-slot ring; slot 4 would be the memory after it

enum class Slip { None, OwnershipFirst, NoRingEnd, NeverWraps };

class RingFaultTest : public DataPathTest {
 protected:
  void SetUp() override {
    mem = TestMemory();  // each case of a table starts from clean memory
    Bring();
    Start();
    SetTxRing(false, kNpqRing);
    SetRxRing(kRxRing);
  }

  // The driver-side writer of one transmit descriptor. `between` runs between its stores, as
  // the controller may run while the processor writes.
  void WriteTx(Slip slip, uint32_t slot, uint32_t cmd, uint64_t buffer,
               const std::function<void()>& between) {
    const uint64_t at = kNpqRing + 16ull * slot;
    if (slot == kSlots - 1 && slip != Slip::NoRingEnd) cmd |= kRingEnd;
    if (slip == Slip::OwnershipFirst) {
      mem.PutLe(at, cmd, 4);
      between();
      mem.PutLe(at + 4, 0, 4);
      mem.PutLe(at + 8, buffer, 8);
    } else {
      mem.PutLe(at + 4, 0, 4);
      mem.PutLe(at + 8, buffer, 8);
      between();
      mem.PutLe(at, cmd, 4);
    }
  }

  // The driver-side writer of one receive descriptor (post), the same way.
  void PostRxAs(Slip slip, uint32_t slot, uint64_t buffer, const std::function<void()>& between) {
    const uint64_t at = kRxRing + 16ull * slot;
    const uint16_t status = (slot == kSlots - 1 && slip != Slip::NoRingEnd) ? 0xC000 : 0x8000;
    if (slip == Slip::OwnershipFirst) {
      mem.PutLe(at + 2, status, 2);
      between();
      mem.PutLe(at + 8, buffer, 8);
      mem.PutLe(at, 0x800, 2);
    } else {
      mem.PutLe(at + 8, buffer, 8);
      mem.PutLe(at, 0x800, 2);
      between();
      mem.PutLe(at + 2, status, 2);
    }
  }

  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (const WireFrame& f : dev->Partner().Frames()) out.push_back(f.Data);
    return out;
  }
};

// Transmit: a long frame is on the wire when the driver writes the next one; the engine fetches
// that next descriptor when the long frame has left, whatever the driver's stores have reached.
TEST_F(RingFaultTest, TransmitOwnershipStoredFirstSendsStaleWords) {
  for (Slip slip : {Slip::None, Slip::OwnershipFirst}) {
    SCOPED_TRACE(slip == Slip::None ? "ownership last" : "ownership first");
    SetUp();
    dev->Partner().ClearFrames();
    const Bytes stale = IpFrame(false, 17, 100), longFrame = IpFrame(false, 17, 1472),
                next = IpFrame(false, 6, 200);
    // Slot 1 still holds an earlier frame's words, given back long ago.
    mem.Put(Buffer(5), stale);
    PutTx(kNpqRing, 1, kFirst | kLast | static_cast<uint32_t>(stale.size()), 0, Buffer(5));
    mem.Put(Buffer(0), longFrame);
    PutTx(kNpqRing, 0, kOwn | kFirst | kLast | static_cast<uint32_t>(longFrame.size()), 0,
          Buffer(0));
    dev->MmioWrite(0x38, 1, 0x40);
    Step(2);  // the engine fetched the long frame; it is on the wire for about 12 us
    ASSERT_EQ(dev->Partner().Counters().Received, 1u);

    mem.Put(Buffer(6), next);
    WriteTx(slip, 1, kOwn | kFirst | kLast | static_cast<uint32_t>(next.size()), Buffer(6),
            [this] { Step(20); });
    Doorbell(0x40);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    if (slip == Slip::None) {
      EXPECT_EQ(sent[1], next);
    } else {
      EXPECT_NE(sent[1], next) << "the engine took the descriptor before its address was stored";
    }
  }
}

// Transmit: five frames through a four-slot ring. The fifth belongs in slot 0 again.
TEST_F(RingFaultTest, TransmitRingEndAndWrap) {
  for (Slip slip : {Slip::None, Slip::NoRingEnd, Slip::NeverWraps}) {
    SCOPED_TRACE(static_cast<int>(slip));
    SetUp();
    dev->Partner().ClearFrames();
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 5; ++n) {
      frames.push_back(IpFrame(false, 17, 40 + n));
      mem.Put(Buffer(n), frames.back());
      const uint32_t slot = (slip == Slip::NeverWraps) ? n : n % kSlots;
      WriteTx(slip, slot, kOwn | kFirst | kLast | static_cast<uint32_t>(frames.back().size()),
              Buffer(n), [] {});
      Doorbell(0x40);
    }
    if (slip == Slip::None) {
      EXPECT_EQ(Sent(), frames);
    } else {
      EXPECT_EQ(Sent(), std::vector<Bytes>(frames.begin(), frames.begin() + 4))
          << "the fifth frame is never fetched";
      EXPECT_NE(TxCmd(kNpqRing, slip == Slip::NeverWraps ? 4 : 0) & kOwn, 0u);
    }
  }
}

// Receive: slot 1 is posted again while a frame arrives between the writer's stores.
TEST_F(RingFaultTest, ReceiveOwnershipStoredFirstFillsTheOldBuffer) {
  for (Slip slip : {Slip::None, Slip::OwnershipFirst}) {
    SCOPED_TRACE(slip == Slip::None ? "ownership last" : "ownership first");
    SetUp();
    const Bytes frame = IpFrame(false, 17, 90);
    PostRx(kRxRing, 0, Buffer(0));
    // Slot 1 was filled before and still names the buffer now lent to the stack.
    mem.PutLe(kRxRing + 16, 0x5EE, 2);
    mem.PutLe(kRxRing + 16 + 8, Buffer(5), 8);
    mem.Put(Buffer(5), Bytes(0x80, 0xEE));
    ASSERT_TRUE(dev->Partner().Send(Wire(IpFrame(false, 17, 30))));  // into slot 0
    ASSERT_EQ(RxWord(kRxRing, 0, 2) & 0x8000, 0);
    PostRxAs(slip, 1, Buffer(6), [&] { dev->Partner().Send(Wire(frame)); });
    if (slip == Slip::None) {
      EXPECT_EQ(mem.Get(Buffer(5), 0x80), Bytes(0x80, 0xEE)) << "the lent buffer is untouched";
      EXPECT_NE(RxWord(kRxRing, 1, 2) & 0x8000, 0) << "still posted: the frame found no buffer";
      ASSERT_TRUE(dev->Partner().Send(Wire(frame)));
      EXPECT_EQ(mem.Get(Buffer(6), frame.size()), frame);
    } else {
      EXPECT_EQ(mem.Get(Buffer(5), frame.size()), frame) << "written into the lent buffer";
      EXPECT_EQ(RxWord(kRxRing, 1, 2) & 0x8000, 0) << "and reported as slot 1's frame";
      EXPECT_NE(mem.Get(Buffer(6), frame.size()), frame);
    }
  }
}

// Receive: five frames through a four-slot ring, each descriptor posted again as its frame is
// taken; the fifth needs slot 0 again.
TEST_F(RingFaultTest, ReceiveRingEndAndWrap) {
  for (Slip slip : {Slip::None, Slip::NoRingEnd, Slip::NeverWraps}) {
    SCOPED_TRACE(static_cast<int>(slip));
    SetUp();
    for (uint32_t slot = 0; slot < kSlots; ++slot) PostRxAs(slip, slot, Buffer(slot), [] {});
    const uint64_t missedBefore = dev->Counters().RxNoDescriptor;
    std::vector<Bytes> frames;
    for (uint32_t n = 0; n < 5; ++n) {
      frames.push_back(IpFrame(false, 17, 50 + n));
      dev->Partner().Send(Wire(frames.back()));
      // The driver takes the frame and posts the slot after the ring's last (wrapping or not).
      const uint32_t repost = (slip == Slip::NeverWraps) ? n + kSlots : n;
      if (repost < 5) PostRxAs(slip, repost, Buffer(8 + n), [] {});
    }
    const bool fifthArrived = mem.Get(Buffer(8), frames[4].size()) == frames[4];
    if (slip == Slip::None) {
      EXPECT_TRUE(fifthArrived);
      EXPECT_EQ(dev->Counters().RxNoDescriptor, missedBefore);
    } else {
      EXPECT_FALSE(fifthArrived);
      EXPECT_EQ(dev->Counters().RxNoDescriptor, missedBefore + 1) << "the fifth frame is lost";
    }
  }
}

}  // namespace
}  // namespace qxe::sim::test
