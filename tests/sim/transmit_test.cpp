// The transmit engine: rings of both queues, ownership, ring end, offloads of both descriptor
// layouts, large sends, the stuck-transmit knob and DMA faults.
#include <random>

#include "datapath_fixture.h"

namespace qxe::sim::test {
namespace {

// Each test starts with both rings set and the engine at slot 0. A test that needs another chip
// configuration calls Restart again, which also starts the partner's frame list and the counters
// afresh, so checks after it count from zero.
class TransmitTest : public DataPathTest {
 protected:
  void SetUp() override { Restart(DeviceConfig{}); }
  void Restart(const DeviceConfig& config) {
    Bring(config);
    Start();
    SetTxRing(false, kNpqRing);
    SetTxRing(true, kHpqRing);
  }
  // Puts `frame` into buffer `buffer` as one descriptor at `slot` of `ring`.
  void Queue(uint64_t ring, uint32_t slot, const Bytes& frame, unsigned buffer,
             uint32_t extraCmd = 0, uint32_t vlan = 0) {
    mem.Put(Buffer(buffer), frame);
    // The length shares the command word with the flags: it takes the low 16 bits, so `extraCmd`
    // must stay clear of them and frames must stay below 64 KiB.
    PutTx(ring, slot, kOwn | kFirst | kLast | extraCmd | static_cast<uint32_t>(frame.size()),
          vlan, Buffer(buffer));
  }
  // Returns copies of the frames the link partner received, oldest first. Looped-back frames and
  // those sent without a link are not among them.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (const WireFrame& f : dev->Partner().Frames()) out.push_back(f.Data);
    return out;
  }
};

TEST_F(TransmitTest, BothQueuesGatherFragmentsAndGiveDescriptorsBack) {
  Bytes frame = IpFrame(false, 17, 100);
  // NPQ: the frame in three fragments, the middle one empty.
  mem.Put(Buffer(0), Bytes(frame.begin(), frame.begin() + 14));
  mem.Put(Buffer(1), Bytes(frame.begin() + 14, frame.end()));
  PutTx(kNpqRing, 0, kOwn | kFirst | 14, 0, Buffer(0));
  // The empty fragment adds no bytes, but the engine must step over it to the last one and still
  // clear its ownership, which leaves its command word 0.
  PutTx(kNpqRing, 1, kOwn | 0, 0, Buffer(2));
  PutTx(kNpqRing, 2, kOwn | kLast | static_cast<uint32_t>(frame.size() - 14), 0, Buffer(1));
  const Bytes urgent = IpFrame(false, 6, 10);
  Queue(kHpqRing, 0, urgent, 3);

  // Bit 6 polls the normal queue and bit 7 the high-priority one, so 0xC0 asks for both in one
  // write.
  Doorbell(0xC0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{urgent, frame})) << "the high-priority queue goes first";
  EXPECT_EQ(TxCmd(kNpqRing, 0), kFirst | 14u) << "ownership cleared, nothing else changed";
  EXPECT_EQ(TxCmd(kNpqRing, 1), 0u);
  EXPECT_EQ(TxCmd(kNpqRing, 2), kLast | static_cast<uint32_t>(frame.size() - 14));
  EXPECT_EQ(TxCmd(kHpqRing, 0) & kOwn, 0u);
  EXPECT_EQ(Status() & 0x0004, 0x0004) << "transmit OK";
  EXPECT_EQ(dev->MmioRead(0x38, 1) & 0xC0, 0u) << "the poll request was served";
  // Three fragments and the urgent frame's single descriptor: the counter counts descriptors, not
  // frames.
  EXPECT_EQ(dev->Counters().TxDescriptors, 4u);
  EXPECT_TRUE(faults.empty());
}

// The ring has four slots. Three frames bring the engine to slot 3, so the next frame has to cross
// the ring end.
TEST_F(TransmitTest, RingEndWrapsAndOnlyHandedOverDescriptorsAreSent) {
  const Bytes a = IpFrame(false, 17, 30), b = IpFrame(false, 17, 31), c = IpFrame(false, 17, 32);
  Queue(kNpqRing, 0, a, 0);
  Queue(kNpqRing, 1, a, 0);
  Queue(kNpqRing, 2, a, 0);
  Doorbell(0x40);
  ASSERT_EQ(dev->Partner().Counters().Received, 3u);

  // A frame over the ring's end: slot 3 (ring end) and slot 0.
  mem.Put(Buffer(1), Bytes(b.begin(), b.begin() + 20));
  mem.Put(Buffer(2), Bytes(b.begin() + 20, b.end()));
  PutTx(kNpqRing, 3, kOwn | kRingEnd | kFirst | 20, 0, Buffer(1));
  // Its second half is not handed over yet when the doorbell rings: the frame waits.
  PutTx(kNpqRing, 0, kLast | static_cast<uint32_t>(b.size() - 20), 0, Buffer(2));
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 3u);
  // The engine may not take half a frame: as long as slot 0 is not owned by the chip, slot 3 keeps
  // its ownership bit too, and nothing reaches the partner.
  EXPECT_NE(TxCmd(kNpqRing, 3) & kOwn, 0u);
  EXPECT_FALSE(LinesWith("waits for slot 0").empty());

  // The same descriptor again, now with the ownership bit. The next doorbell sends the waiting
  // frame from slot 3 on, then `c` from slot 1.
  PutTx(kNpqRing, 0, kOwn | kLast | static_cast<uint32_t>(b.size() - 20), 0, Buffer(2));
  Queue(kNpqRing, 1, c, 3);
  // Handed over after the engine found the queue empty: not seen until the next doorbell.
  Doorbell(0x40);
  Queue(kNpqRing, 2, a, 0);
  // Gives the engine time to run without a doorbell. The count of five below shows that slot 2 was
  // left alone.
  Settle();
  ASSERT_EQ(Sent().size(), 5u);
  EXPECT_EQ(Sent()[3], b);
  EXPECT_EQ(Sent()[4], c);
  EXPECT_EQ(TxCmd(kNpqRing, 3), kRingEnd | kFirst | 20u) << "the ring-end bit stays";
  Doorbell(0x40);
  EXPECT_EQ(Sent().size(), 6u);
}

TEST_F(TransmitTest, DoorbellNeedsTheTransmitterAndRestartsAfterAReset) {
  const Bytes a = IpFrame(false, 17, 30);
  Queue(kNpqRing, 0, a, 0);
  Start(0x08);  // receiver only
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 0u);
  EXPECT_NE(TxCmd(kNpqRing, 0) & kOwn, 0u);

  Start();
  // Turning the transmitter on does not make up for the earlier doorbell, so it is rung again.
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 1u);

  // After the chip's software reset the engine starts again at slot 0.
  dev->MmioWrite(0x37, 1, 0x10);
  Start();
  Queue(kNpqRing, 0, a, 0);
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 2u);
}

TEST_F(TransmitTest, HeldTransmitKeepsDescriptorsUntilReleased) {
  Queue(kNpqRing, 0, IpFrame(false, 17, 30), 0);
  dev->SetTransmitHeld(true);
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 0u);
  EXPECT_NE(TxCmd(kNpqRing, 0) & kOwn, 0u);
  EXPECT_EQ(dev->MmioRead(0x38, 1), 0x40u) << "the request stays pending";
  EXPECT_EQ(dev->MmioRead(0x40, 4) & 0x800, 0u) << "TCR: transmitter busy";
  EXPECT_EQ(dev->MmioRead(0xD3, 1) & 0x10, 0u) << "transmit FIFO not empty";
  EXPECT_EQ(Status() & 0x0004, 0u);

  dev->SetTransmitHeld(false);
  // No second doorbell: the request that stayed pending at 0x38 is enough once the hold is lifted.
  Settle();
  EXPECT_EQ(dev->Partner().Counters().Received, 1u);
  EXPECT_EQ(TxCmd(kNpqRing, 0) & kOwn, 0u);
  EXPECT_EQ(dev->MmioRead(0x40, 4) & 0x800, 0x800u);
  EXPECT_EQ(dev->MmioRead(0xD3, 1) & 0x32, 0x32u);
  EXPECT_EQ(Status() & 0x0004, 0x0004);
}

// Checksum requests of both layouts, checked against the reference sums.
TEST_F(TransmitTest, ChecksumsOfBothLayouts) {
  // In the new layout the request sits in the upper half of the VLAN word: 0x6000 and 0xA000 ask
  // for IPv4 with TCP or UDP, 0x5000 and 0x9000 for IPv6, which also needs the transport header's
  // offset shifted left by 2 (54 = 14 + 40). The old layout asks in the command word, for IPv4
  // only in these cases.
  struct Case {
    const char* what;
    bool oldLayout;
    bool v6;
    uint8_t proto;
    uint32_t cmdBits;   // DescCmdStatus bits 16-27
    uint32_t vlanBits;  // DescVlanInfo
    bool filled;        // the checksums come out right
  } cases[] = {
      {"new: IPv4 TCP", false, false, 6, 0, 0x6000u << 16, true},
      {"new: IPv4 UDP", false, false, 17, 0, 0xA000u << 16, true},
      {"new: IPv6 TCP at 54", false, true, 6, 0, (0x5000u | (54u << 2)) << 16, true},
      {"new: IPv6 UDP at 54", false, true, 17, 0, (0x9000u | (54u << 2)) << 16, true},
      {"new: IPv6 UDP without offset", false, true, 17, 0, 0x9000u << 16, false},
      {"new: IPv4 TCP asked on UDP", false, false, 17, 0, 0x6000u << 16, false},
      {"old: IPv4 TCP", true, false, 6, 0x5u << 16, 0, true},
      {"old: IPv4 UDP", true, false, 17, 0x6u << 16, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig config;
    config.OldTxDescriptor = c.oldLayout;
    Restart(config);
    const Bytes frame = IpFrame(c.v6, c.proto, 77);
    Queue(kNpqRing, 0, frame, 0, c.cmdBits, c.vlanBits);
    Doorbell(0x40);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& f = sent[0];
    // The transport length is taken from the frame size. That holds because 77 payload bytes keep
    // every frame above 60 bytes; padding would enter the length and spoil the pseudo-header sum.
    const size_t l3 = 14, l4 = c.v6 ? 54 : 34, l4Length = f.size() - l4;
    const bool transportOk =
        SumsToZero(PseudoSum(f, l3, c.v6, c.proto, l4Length) + WordSum(f, l4, l4Length));
    EXPECT_EQ(transportOk, c.filled);
    // This also covers the case with TCP asked on UDP: the IP header checksum is filled in even
    // though the transport part is skipped.
    if (!c.v6) {
      EXPECT_TRUE(SumsToZero(WordSum(f, l3, 20))) << "the IPv4 header checksum";
    }
    if (!c.filled) {
      EXPECT_EQ(Bytes(f.begin() + l4, f.end()), Bytes(frame.begin() + l4, frame.end()))
          << "transport header sent as it was";
      EXPECT_EQ(dev->Counters().TxChecksumSkipped, 1u);
    }
  }
}

TEST_F(TransmitTest, VlanTagIsInsertedAndShortFramesPadded) {
  // Tag control word 0x6005 (priority 3, VLAN 5) stored in network order.
  const Bytes frame = IpFrame(false, 17, 4);  // 46 bytes
  // Bit 17 asks for the tag, and the low 16 bits hold it byte-swapped, so 0x6005 is written as
  // 0x0560.
  Queue(kNpqRing, 0, frame, 0, 0, (1u << 17) | 0x0560);
  Doorbell(0x40);
  const Bytes sent = Sent().at(0);
  // 46 bytes and a 4-byte tag make 50, so ten zero bytes follow. The tag goes in after the two MAC
  // addresses, at offset 12, and the rest moves up by four.
  ASSERT_EQ(sent.size(), 60u);
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 16), (Bytes{0x81, 0x00, 0x60, 0x05}));
  EXPECT_EQ(Bytes(sent.begin() + 16, sent.begin() + 50), Bytes(frame.begin() + 12, frame.end()));
  EXPECT_EQ(sent.back(), 0u) << "zero padding";

  DeviceConfig noPad;
  noPad.TxAutoPad = false;
  Restart(noPad);
  Queue(kNpqRing, 0, frame, 0);
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Runts, 1u) << "a chip that leaves padding to the driver";
}

// A large send cut by the chip: MSS-sized segments, lengths, IDs, sequence numbers, flags and
// checksums of every segment.
TEST_F(TransmitTest, LargeSendSegmentsOfEveryKind) {
  // Where the segment size goes depends on the layout: bits 18 and up of the VLAN word in the new
  // one, bits 16-26 of the command word in the old one, where 1460 just fits below the flag in bit
  // 27. Version 2 also puts the transport header's offset, 34 or 54, at bit 18 of the command
  // word.
  struct Case {
    const char* what;
    bool oldLayout;
    bool v6;
    uint32_t cmdBits;
    uint32_t vlanBits;
  } cases[] = {
      {"new layout, version 1", false, false, 1u << 27, 1460u << 18},
      {"new layout, version 2 IPv4", false, false, (1u << 26) | (34u << 18), 1460u << 18},
      {"new layout, version 2 IPv6", false, true, (1u << 25) | (54u << 18), 1460u << 18},
      {"old layout, version 1", true, false, (1u << 27) | (1460u << 16), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig config;
    config.OldTxDescriptor = c.oldLayout;
    Restart(config);
    // 2925 = 1460 + 1460 + 5, so there are two full segments and a short third.
    const Bytes frame = IpFrame(c.v6, 6, 2925);
    Queue(kNpqRing, 0, frame, 0, c.cmdBits, c.vlanBits);
    Doorbell(0x40);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    const size_t l4 = c.v6 ? 54 : 34, headers = l4 + 20;
    const size_t payloads[] = {1460, 1460, 5};
    for (size_t i = 0; i < 3; ++i) {
      const Bytes& s = sent[i];
      // Only the last IPv4 segment is padded: 54 + 5 = 59 bytes. With IPv6 it has 74 + 5 = 79.
      ASSERT_EQ(s.size(), std::max<size_t>(60, headers + payloads[i])) << "padded to 60";
      EXPECT_EQ(Bytes(s.begin() + headers, s.begin() + headers + payloads[i]),
                Bytes(frame.begin() + headers + 1460 * i,
                      frame.begin() + headers + 1460 * i + payloads[i]));
      if (c.v6) {
        EXPECT_EQ((s[18] << 8) | s[19], 20 + payloads[i]) << "payload length";
      } else {
        // The length fields leave the padding out: the last IPv4 segment says 45 in a frame of 60
        // bytes.
        EXPECT_EQ((s[16] << 8) | s[17], 40 + payloads[i]) << "total length";
        EXPECT_EQ((s[18] << 8) | s[19], 0x1234 + i) << "identification";
        EXPECT_TRUE(SumsToZero(WordSum(s, 14, 20)));
      }
      const uint32_t seq = (s[l4 + 4] << 24) | (s[l4 + 5] << 16) | (s[l4 + 6] << 8) | s[l4 + 7];
      EXPECT_EQ(seq, 0x01000000u + 1460 * i);
      // 0x19 is ACK, PSH and FIN together, 0x10 is ACK alone.
      EXPECT_EQ(s[l4 + 13], i == 2 ? 0x19 : 0x10) << "FIN and PSH only on the last";
      EXPECT_TRUE(SumsToZero(PseudoSum(s, 14, c.v6, 6, 20 + payloads[i]) +
                             WordSum(s, l4, 20 + payloads[i])));
    }
  }
}

// A bad request costs only itself: the engine counts an error, gives the descriptor back and goes
// on, so the good frame in slot 2 still leaves.
TEST_F(TransmitTest, MalformedChainsAndUnusableLargeSendsMakeNoFrame) {
  const Bytes a = IpFrame(false, 17, 30);
  mem.Put(Buffer(0), a);
  PutTx(kNpqRing, 0, kOwn | kLast | static_cast<uint32_t>(a.size()), 0, Buffer(0));  // no first
  Queue(kNpqRing, 1, IpFrame(false, 17, 30), 1, 1u << 27, 0);  // a UDP frame as large send
  Queue(kNpqRing, 2, a, 0);
  Doorbell(0x40);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{a}));
  EXPECT_EQ(dev->Counters().TxErrors, 2u);
  for (uint32_t slot = 0; slot < 3; ++slot) EXPECT_EQ(TxCmd(kNpqRing, slot) & kOwn, 0u);
}

// Seeded random offload words on random, partly corrupted frames of both layouts: every frame
// is either sent or counted as an error, and every descriptor comes back.
TEST_F(TransmitTest, RandomOffloadRequestsNeverLoseADescriptor) {
  const unsigned seed = 7031;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  for (bool oldLayout : {false, true}) {
    DeviceConfig config;
    config.OldTxDescriptor = oldLayout;
    Restart(config);
    for (uint32_t slot = 0; slot < 200; ++slot) {
      Bytes f = IpFrame(pick(2) == 1, pick(2) ? 6 : 17, pick(3000));
      for (unsigned k = pick(4); k > 0; --k) f[pick(static_cast<unsigned>(f.size()))] = static_cast<uint8_t>(random());
      // Cuts the frame to between 1 byte and its full size, so the lengths in its headers may
      // promise more than is there. It never becomes empty.
      f.resize(1 + pick(static_cast<unsigned>(f.size())));
      // Keeps bits 16-27 only, so that the random bits touch neither the length nor the flags
      // Queue sets.
      const uint32_t cmdBits = static_cast<uint32_t>(random()) & 0x0FFF0000u;
      Queue(kNpqRing, 0, f, 0, cmdBits, static_cast<uint32_t>(random()));
      Doorbell(0x40);
      ASSERT_EQ(TxCmd(kNpqRing, 0) & kOwn, 0u) << "slot " << slot;
      // Writing the ring base again sends the engine back to slot 0, so one descriptor serves all
      // 200 rounds.
      SetTxRing(false, kNpqRing);  // back to slot 0
    }
    const DataPathCounters n = dev->Counters();
    EXPECT_EQ(n.TxDescriptors, 200u);
    // At least, not exactly, 200: a large send can count several frames for its one descriptor.
    EXPECT_GE(n.TxFrames + n.TxErrors, 200u);
    EXPECT_TRUE(faults.empty());
  }
}

TEST_F(TransmitTest, ReverseFillGivesBackOnlyTheFirstDescriptor) {
  dev->MmioWrite(0x40, 4, 0x01);  // TCR: reverse fill
  const Bytes a = IpFrame(false, 17, 30);
  mem.Put(Buffer(0), a);
  PutTx(kNpqRing, 0, kOwn | kFirst | 10, 0, Buffer(0));
  PutTx(kNpqRing, 1, kOwn | kLast | static_cast<uint32_t>(a.size() - 10), 0, Buffer(0) + 10);
  Doorbell(0x40);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{a}));
  EXPECT_EQ(TxCmd(kNpqRing, 0) & kOwn, 0u);
  // The second descriptor keeps its ownership bit although its data was sent, so with reverse fill
  // only the first one tells that the frame is done.
  EXPECT_NE(TxCmd(kNpqRing, 1) & kOwn, 0u);
}

TEST_F(TransmitTest, MacLoopbackAndLinkDown) {
  // The receive buffer is posted before the frame is sent, as a looped frame needs a place to
  // land.
  PostRx(kRxRing, 0, Buffer(8), 0x800, true);
  SetRxRing(kRxRing);
  const Bytes a = IpFrame(false, 17, 30);
  dev->MmioWrite(0x40, 4, 0x20000);  // TCR bits 17-18 = 01b: MAC loopback
  Queue(kNpqRing, 0, a, 0);
  Doorbell(0x40);
  EXPECT_EQ(dev->Partner().Counters().Received, 0u);
  EXPECT_EQ(mem.Get(Buffer(8), a.size()), a) << "looped into the own receiver";

  // Ends the loopback, so that the next frame takes the way to the partner and meets the missing
  // link.
  dev->MmioWrite(0x40, 4, 0);
  dev->Partner().Unplug();
  Queue(kNpqRing, 1, a, 0);
  Doorbell(0x40);
  EXPECT_EQ(dev->Counters().TxNoLink, 1u);
  EXPECT_EQ(TxCmd(kNpqRing, 1) & kOwn, 0u) << "completed all the same";
}

// A function reset behind the driver (its configuration lost) comes back with its transmitter
// off and its ring bases 0: with its configuration written back, a doorbell fetches nothing, as a
// transmitter switched off ignores it; switched on, the engine reads its ring from address 0.
TEST_F(TransmitTest, AfterALostConfigurationOnlyASwitchedOnTransmitterFetches) {
  Queue(kNpqRing, 0, IpFrame(false, 17, 30), 0);
  dev->LoseConfig();
  // Sets the I/O, memory and bus-master enables of the PCI command register, so what holds the
  // engine back below is the transmitter being off.
  dev->CfgWrite(0x04, 2, 0x0007);
  Doorbell(0x40);
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(dev->Counters().TxPolls, 0u);
  EXPECT_EQ(dev->MmioRead(0x38, 1) & 0x40, 0u) << "the request is dropped";
  Start();
  Doorbell(0x40);
  ASSERT_EQ(faults.size(), 1u);
  // The descriptor in kNpqRing is still there, but the engine no longer knows its base. Nothing is
  // mapped at address 0, so the fetch shows up as a fault.
  EXPECT_EQ(faults[0].Address, 0u);
  EXPECT_EQ(faults[0].What, "tx descriptor NPQ slot 0");
}

TEST_F(TransmitTest, UnmappedRingOrBufferIsADmaFault) {
  Queue(kNpqRing, 0, IpFrame(false, 17, 30), 0);
  // Overwrites the descriptor Queue just wrote: the ring stays readable, and only the data fetch
  // can fail.
  PutTx(kNpqRing, 0, kOwn | kFirst | kLast | 60, 0, 0x1000);  // a buffer nobody mapped
  Doorbell(0x40);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].Address, 0x1000u);
  EXPECT_FALSE(faults[0].Write);
  EXPECT_EQ(faults[0].What, "tx data NPQ slot 0");
  EXPECT_NE(TxCmd(kNpqRing, 0) & kOwn, 0u) << "the frame stays with the chip";
  EXPECT_TRUE(HasLine("1001 EVT dma fault read 0x1000 60 tx data NPQ slot 0")) << "one microsecond after the doorbell";

  // Here the ring itself is unmapped, so the descriptor fetch fails before any data is read. The
  // earlier fault on the normal queue does not keep the high-priority one from being served.
  SetTxRing(true, 0x2000);
  Doorbell(0x80);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[1].What, "tx descriptor HPQ slot 0");
  EXPECT_EQ(dev->Counters().DmaFaults, 2u);
}

}  // namespace
}  // namespace qxe::sim::test
