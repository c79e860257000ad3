// The receive engine: per-queue and interleaved rings, filters, overflow, classification, RSS,
// header-data split and hostile lengths.
#include <random>

#include "datapath_fixture.h"

namespace qxe::sim::test {
namespace {

// Sends frames from the link partner into the device and judges the result by descriptor words,
// buffer contents, status bits and counters. Restart gives the plain setup with one ring of
// 16-byte descriptors. Tests that need RSS, header split or interleaved 32-byte descriptors call
// Bring and program the registers themselves, choosing the format before the ring is set and the
// engine started. A descriptor belongs to the device while bit 0x8000 of its word at offset 2 is
// set, so that bit tells whether it was used.
class ReceiveTest : public DataPathTest {
 protected:
  void SetUp() override { Restart(DeviceConfig{}); }
  // A fresh device receiving into one ring; with `oneSlot`, of a single posted buffer.
  void Restart(const DeviceConfig& config, bool oneSlot = false) {
    Bring(config);
    SetRxRing(kRxRing);
    Start();
    // The only descriptor also carries the ring end flag, so a second frame finds nothing until it
    // is posted again.
    if (oneSlot) PostRx(kRxRing, 0, Buffer(0), 0x800, true);
  }
  // True means that the frame went onto the wire, not that the device stored it: frames lost to
  // overflow or a stalled engine return true as well.
  bool Deliver(const Bytes& frame, bool badFcs = false) {
    return dev->Partner().Send(Wire(frame, badFcs));
  }
  // RSS over EXT_MAC: the 40-byte key, the hash configuration, and the queue count of the
  // interleaved format.
  void ProgramRss(const uint8_t* key, uint32_t config, unsigned queueLog2) {
    // Offsets here belong to EXT_MAC. The same numbers in the MMIO space are other registers: 0x90
    // is key material here and part of the queue table there.
    auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
    ASSERT_NE(ext, nullptr);
    for (unsigned w = 0; w < 10; ++w) {
      // Key bytes are packed lowest first: 6d 5a 56 da becomes 0xda565a6d at 0x90. Ten words fill
      // 0x90 to 0xB7.
      ext->Set(0x90 + 4 * w, key[4 * w] | (key[4 * w + 1] << 8) | (key[4 * w + 2] << 16) |
                                 (static_cast<uint32_t>(key[4 * w + 3]) << 24));
    }
    ext->Set(0xB8, config);
    // The field starts at bit 2, so four queues (log2 of 2) are written as 0x08.
    ext->Set(0xC0, queueLog2 << 2);
  }
};

TEST_F(ReceiveTest, FrameLandsInTheNextOwnedDescriptorWithItsFcs) {
  PostRx(kRxRing, 0, Buffer(0));
  PostRx(kRxRing, 1, Buffer(1), 0x800, true);
  const Bytes a = IpFrame(false, 17, 60, true), b = IpFrame(false, 6, 70, true),
              c = IpFrame(false, 17, 80, true);
  ASSERT_TRUE(Deliver(a));
  ASSERT_TRUE(Deliver(b));

  Bytes expected = a;
  const uint32_t fcs = RefFcs(a);
  // The FCS is stored behind the frame, least significant byte first.
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
  EXPECT_EQ(mem.Get(Buffer(0), expected.size()), expected);
  EXPECT_EQ(RxWord(kRxRing, 0, 0), a.size() + 4) << "length with the FCS, no failure bits";
  // 0x3004 is 0x2000 first, 0x1000 last and 0x0004 UDP. Slot 1 adds the ring end flag 0x4000,
  // which the device must write back unchanged, and reports TCP as 0x0002.
  EXPECT_EQ(RxWord(kRxRing, 0, 2), 0x3004) << "first, last, UDP; ownership back";
  EXPECT_EQ(RxWord(kRxRing, 0, 6), 0x4000) << "IPv4";
  EXPECT_EQ(RxWord(kRxRing, 1, 2), 0x7002) << "ring end kept, TCP";
  EXPECT_EQ(Status() & 0x0001, 0x0001);

  // The ring wraps: slot 0 again once the driver handed it back.
  EXPECT_TRUE(Deliver(c));
  EXPECT_EQ(Status() & 0x0040, 0x0040) << "nothing owned: overflow";
  // The overflowed frame is lost, not held back, so it has to be sent again. That makes three
  // frames stored and one without a descriptor.
  PostRx(kRxRing, 0, Buffer(2));
  EXPECT_TRUE(Deliver(c));
  EXPECT_EQ(mem.Get(Buffer(2), c.size()), c);
  const DataPathCounters n = dev->Counters();
  EXPECT_EQ(n.RxFrames, 3u);
  EXPECT_EQ(n.RxNoDescriptor, 1u);
}

TEST_F(ReceiveTest, OverflowBitClearsItselfOnceADescriptorIsBack) {
  // Clears the status left by bringing the device up, so that the bits seen below come from this
  // test.
  Ack(0xFFFF);
  EXPECT_TRUE(Deliver(IpFrame(false, 17, 60)));
  EXPECT_EQ(Status() & 0x0040, 0x0040);
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x40, 0x40u) << "still nothing owned";
  // Posting only hands back a descriptor and nothing acknowledges 0x3E, so the bit has to follow
  // the state of the ring.
  PostRx(kRxRing, 0, Buffer(0), 0x800, true);
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x40, 0u);

  dev->SetReceiveOverflow(true);  // the knob: frames find no descriptor whatever is posted
  EXPECT_TRUE(Deliver(IpFrame(false, 17, 60)));
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x40, 0x40u);
  EXPECT_NE(RxWord(kRxRing, 0, 2) & 0x8000, 0) << "the posted descriptor was not used";
  dev->SetReceiveOverflow(false);
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x40, 0u);
}

TEST_F(ReceiveTest, AStalledEngineWritesNothingUntilReleased) {
  Ack(0xFFFF);
  PostRx(kRxRing, 0, Buffer(0), 0x800, true);
  dev->SetReceiveStalled(true);
  EXPECT_TRUE(Deliver(IpFrame(false, 17, 60)));
  EXPECT_NE(RxWord(kRxRing, 0, 2) & 0x8000, 0) << "the posted descriptor was not used";
  EXPECT_EQ(Status(), 0) << "no receive or overflow status";
  EXPECT_EQ(dev->Counters().RxStalled, 1u);
  dev->SetReceiveStalled(false);
  // The frame sent during the stall is gone for good. The buffer holds this longer one, and
  // RxFrames ends at 1.
  const Bytes b = IpFrame(false, 17, 70);
  EXPECT_TRUE(Deliver(b));
  EXPECT_EQ(mem.Get(Buffer(0), b.size()), b);
  EXPECT_EQ(dev->Counters().RxFrames, 1u);
}

TEST_F(ReceiveTest, AcceptBitsAndAddressFilters) {
  uint8_t group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  const uint8_t other[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Position of the group address in the 64-bit hash table, from the reference implementation.
  const unsigned bit = RefHashBit(group);
  struct Case {
    const char* what;
    // Accept bits: 0x01 all physical addresses, 0x02 my address, 0x04 multicast, 0x08 broadcast.
    uint32_t rcr;
    const uint8_t* dst;
    bool hashSet;
    bool reversed;
    bool accepted;
  } cases[] = {
      {"my address", 0x02, kStation, false, true, true},
      {"my address, directed off", 0x08, kStation, false, true, false},
      {"another address", 0x02, other, false, true, false},
      {"another address, all physical", 0x01, other, false, true, true},
      {"broadcast", 0x08, broadcast, false, true, true},
      {"broadcast not accepted", 0x06, broadcast, false, true, false},
      {"multicast in the hash", 0x04, group, true, true, true},
      {"multicast in the hash, older byte order", 0x04, group, true, false, true},
      {"multicast not in the hash", 0x04, group, false, true, false},
      {"multicast in the hash, multicast off", 0x0A, group, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig config;
    config.MulticastHashReversed = c.reversed;
    // A new device for each case, so the counters start at zero and the filter settings of the
    // last case are gone.
    Restart(config, true);
    dev->MmioWrite(0x44, 4, c.rcr);
    if (c.hashSet) {
      // The table is eight bytes from 0x08. For bit 10, byte 1 bit 2, the older order writes 0x09
      // and the reversed one 7 - 1 = 6, so 0x0E.
      const unsigned byte = c.reversed ? 7 - bit / 8 : bit / 8;
      dev->MmioWrite(0x08 + byte, 1, 1u << (bit % 8));
    }
    Deliver(IpFrame(false, 17, 60, true, c.dst));
    EXPECT_EQ(dev->Counters().RxFrames, c.accepted ? 1u : 0u);
    // A refused frame must be counted as filtered, so a frame lost for another reason fails the
    // case.
    EXPECT_EQ(dev->Counters().RxFiltered, c.accepted ? 0u : 1u);
  }
}

TEST_F(ReceiveTest, SizeLimitRuntsAndBadFcs) {
  struct Case {
    const char* what;
    size_t length;  // without the FCS
    bool badFcs;
    uint32_t acceptBits;  // besides my address
    bool accepted;
  } cases[] = {
      {"1518 bytes on the wire: the limit", 1519, false, 0, true},
      {"one byte over the limit", 1520, false, 0, false},
      {"runt", 59, false, 0, false},
      {"runt accepted", 59, false, 0x10, true},
      {"bad FCS", 100, true, 0, false},
      {"bad FCS accepted", 100, true, 0x20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart(DeviceConfig{}, true);
    dev->MmioWrite(0x44, 4, 0x02 | c.acceptBits);
    Bytes frame = MacHeader(kStation, 0x0800);
    // Pads behind the 14-byte header. At 59 bytes the frame has 63 with its FCS, one below the
    // Ethernet minimum of 64.
    frame.resize(c.length, 0xA5);
    Deliver(frame, c.badFcs);
    EXPECT_EQ(dev->Counters().RxFrames, c.accepted ? 1u : 0u);
    if (c.accepted) {
      const uint32_t stored = static_cast<uint32_t>(mem.GetLe(Buffer(0) + c.length, 4));
      // A damaged FCS is stored as it arrived, so it must differ from the reference exactly when
      // the case damaged it.
      EXPECT_EQ(stored == RefFcs(frame), !c.badFcs);
    }
    // A refused frame counts as an error. An accepted runt does not, but an accepted bad FCS
    // counts both as a frame and as an error.
    EXPECT_EQ(dev->Counters().RxErrors, (c.accepted && !c.badFcs) ? 0u : 1u);
  }
}

// What the descriptor says about a frame, per descriptor generation.
TEST_F(ReceiveTest, ChecksumAndVlanReports) {
  Bytes tagged = IpFrame(false, 6, 40, true);
  const uint8_t tag[4] = {0x81, 0x00, 0x60, 0x05};
  // Offset 12 is right behind the two MAC addresses, where a VLAN tag belongs.
  tagged.insert(tagged.begin() + 12, tag, tag + 4);
  Bytes badTcp = IpFrame(false, 6, 40, true);
  // The last byte is payload, so only the TCP checksum breaks. Byte 24 below is 14 + 10, the
  // checksum field of the IPv4 header itself.
  badTcp.back() ^= 0xFF;
  Bytes badIp = IpFrame(false, 17, 40, true);
  badIp[24] ^= 0xFF;
  const Bytes icmp = IpFrame(false, 1, 40, true);
  struct Case {
    const char* what;
    RxChecksumLayout layout;
    Bytes frame;
    // 0x20 turns the checksum checks on and 0x40 the tag stripping, so 0x60 is both.
    uint16_t controlWord;
    // A wrong TCP checksum shows as 0x4000 in word 0 with the Standard and Legacy layouts, and as
    // 0x0200 in the info word with InfoBits. The tag 60 05 is reported byte-swapped as 0x0560.
    uint16_t word0Flags, status, vlanTag, info;
  } cases[] = {
      {"TCP over IPv4", RxChecksumLayout::Standard, IpFrame(false, 6, 40, true), 0x60, 0, 0x3002, 0, 0x4000},
      {"TCP checksum wrong", RxChecksumLayout::Standard, badTcp, 0x60, 0x4000, 0x3002, 0, 0x4000},
      {"IPv4 header wrong", RxChecksumLayout::Standard, badIp, 0x60, 0, 0x3005, 0, 0x4000},
      {"UDP over IPv6", RxChecksumLayout::Standard, IpFrame(true, 17, 40, true), 0x60, 0, 0x3004, 0, 0x8000},
      {"checks off: no failure reported", RxChecksumLayout::Standard, badTcp, 0x40, 0, 0x3002, 0, 0x4000},
      {"tag stripped", RxChecksumLayout::Standard, tagged, 0x60, 0, 0x3002, 0x0560, 0x4001},
      {"tag kept", RxChecksumLayout::Standard, tagged, 0x20, 0, 0x3002, 0, 0x4000},
      {"older chips: TCP field", RxChecksumLayout::Legacy, badTcp, 0x60, 0x4000, 0x3002, 0, 0},
      {"older chips: other IPv4", RxChecksumLayout::Legacy, icmp, 0x60, 0, 0x3006, 0, 0},
      {"older chips: IPv4 header wrong", RxChecksumLayout::Legacy, badIp, 0x60, 0, 0x3005, 0, 0},
      {"older chips: IPv6 not reported", RxChecksumLayout::Legacy, IpFrame(true, 6, 40, true), 0x60, 0, 0x3000, 0, 0},
      {"failure bits in the info word", RxChecksumLayout::InfoBits, badTcp, 0x60, 0, 0x3002, 0, 0x4200},
      {"failure bits in the info word: IP", RxChecksumLayout::InfoBits, badIp, 0x60, 0, 0x3004, 0, 0x4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceConfig config;
    config.RxChecksum = c.layout;
    Restart(config, true);
    dev->MmioWrite(0xE0, 2, c.controlWord);
    ASSERT_TRUE(Deliver(c.frame));
    ASSERT_EQ(dev->Counters().RxFrames, 1u);
    // A case expects stripping when it names a tag value, so a case with a stripped tag of 0 would
    // be misjudged.
    const bool stripped = c.vlanTag != 0;
    EXPECT_EQ(RxWord(kRxRing, 0, 0) & 0xC000, c.word0Flags);
    // The length sits in the low 14 bits and counts the FCS. Stripping takes the tag's 4 bytes off
    // it.
    EXPECT_EQ(RxWord(kRxRing, 0, 0) & 0x3FFF, c.frame.size() + 4 - (stripped ? 4 : 0));
    // The single descriptor is also the ring end, so 0x4000 is expected on top of the status in
    // the table.
    EXPECT_EQ(RxWord(kRxRing, 0, 2), c.status | 0x4000);
    EXPECT_EQ(RxWord(kRxRing, 0, 4), c.vlanTag);
    EXPECT_EQ(RxWord(kRxRing, 0, 6), c.info);
  }
}

// The published Toeplitz verification vectors: 66.9.149.187:2794 -> 161.142.100.80:1766 and
// 3ffe:2501:200:1fff::7:2794 -> 3ffe:2501:200:3::1:1766.
const uint8_t kRssKey[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67,
                             0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb,
                             0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3, 0x80, 0x30,
                             0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

// Only the addresses are replaced. The ports stay those of IpFrame, and the checksums are not
// recomputed, so this frame suits hash tests and not checksum tests. The sources start at 14 + 12
// = 26 for IPv4 and 14 + 8 = 22 for IPv6.
Bytes VectorFrame(bool v6) {
  Bytes f = IpFrame(v6, 6, 20, true);
  if (v6) {
    const uint8_t src[16] = {0x3f, 0xfe, 0x25, 0x01, 0x02, 0x00, 0x1f, 0xff, 0, 0, 0, 0, 0, 0, 0, 7};
    const uint8_t dst[16] = {0x3f, 0xfe, 0x25, 0x01, 0x02, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(&f[22], src, 16);
    std::memcpy(&f[38], dst, 16);
  } else {
    const uint8_t addresses[8] = {66, 9, 149, 187, 161, 142, 100, 80};
    std::memcpy(&f[26], addresses, 8);
  }
  return f;
}

TEST_F(ReceiveTest, RssHashPicksTheQueueOfTheInterleavedRing) {
  struct Case {
    const char* what;
    bool v6;
    // The low bits pick the hash: 1 TCP over IPv4, 2 IPv4, 4 TCP over IPv6, 8 IPv6. Bits 8 and up
    // hold n, and 7 gives 2^7 = 128 entries.
    uint32_t config;  // hash types; 128-entry table (n = 7); four queues
    uint32_t hash;
    uint16_t hashBits;
  } cases[] = {
      {"TCP over IPv4", false, 0x10701, 0x51ccc178, 0x000A},
      {"IPv4 only", false, 0x10702, 0x323e8fc2, 0x0002},
      {"TCP over IPv6", true, 0x10704, 0x40207d3d, 0x000C},
      {"IPv6 only", true, 0x10708, 0x2cc18cd5, 0x0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bring();
    ProgramRss(kRssKey, c.config, 2);
    // The low seven bits index the table. 0x51ccc178 gives 0x78 = 120, which is word 3, bit 24, so
    // registers 0x9C and 0xAC.
    const uint32_t entry = c.hash & 127;
    // The entry selects queue 3 (a bit in both maps); every other entry queue 0.
    dev->MmioWrite(0x90 + 4 * (entry / 32), 4, 1u << (entry % 32));
    // The queue number is split over two bit maps, its low bit from 0x90 and its high bit from
    // 0xA0. Both set means 1 + 2 = 3.
    dev->MmioWrite(0xA0 + 4 * (entry / 32), 4, 1u << (entry % 32));
    // The descriptor format has to be chosen before the ring is programmed and started, which is
    // why this test does not use Restart.
    dev->MmioWrite(0x44, 4, 0x0101000A);  // 32-byte interleaved descriptors
    SetRxRing(kRxRing);
    Start();
    // Slot 0 of queue 3 is descriptor 3 of the shared ring; slot 0 of queue 0 is descriptor 0.
    PostRx(kRxRing, 0, Buffer(0), 0x800, true, 32);
    PostRx(kRxRing, 3, Buffer(3), 0x800, true, 32);
    ASSERT_TRUE(Deliver(VectorFrame(c.v6)));
    EXPECT_EQ(RxWord(kRxRing, 3, 2, 32) & 0x8000, 0) << "queue 3 took it";
    // The 32-byte descriptor has room for the hash at offset 0x14. The type bits checked next tell
    // which hash it is.
    EXPECT_EQ(mem.GetLe(kRxRing + 3 * 32 + 0x14, 4), c.hash);
    EXPECT_EQ(RxWord(kRxRing, 3, 6, 32) & 0x000E, c.hashBits);
    EXPECT_EQ(dev->MmioRead(0xC1, 1), 0x01u) << "queue 3's status";
    // The main status must stay clear, since a frame for queue 3 is reported only in that queue's
    // register.
    EXPECT_EQ(Status() & 0x0001, 0);
  }
}

TEST_F(ReceiveTest, PerQueueRingsTakeTheHashAfterTheFrame) {
  DeviceConfig twoQueues;
  twoQueues.RssQueues = 2;
  twoQueues.InterleavedRxRing = false;
  Bring(twoQueues);
  // 0x00702 selects the IPv4 hash with 128 entries. The queue count is left at 0 because it serves
  // the interleaved format only.
  ProgramRss(kRssKey, 0x00702, 0);
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
  ext->Set(0xD0, static_cast<uint32_t>(kRxQueueRing[1]));  // queue 1's ring
  ext->Set(0xD4, static_cast<uint32_t>(kRxQueueRing[1] >> 32));
  const uint32_t entry = 0x323e8fc2 & 127;
  // Entry 66 is word 2, bit 2. Only the low map is written, so the entry means queue 1.
  dev->MmioWrite(0x90 + 4 * (entry / 32), 4, 1u << (entry % 32));
  SetRxRing(kRxRing);
  Start();
  // Queue 0 has no buffer at all, so a frame steered wrongly would be lost and this descriptor
  // would stay owned.
  PostRx(kRxQueueRing[1], 0, Buffer(1), 0x800, true);
  const Bytes f = VectorFrame(false);
  ASSERT_TRUE(Deliver(f));
  EXPECT_EQ(RxWord(kRxQueueRing[1], 0, 2) & 0x8000, 0);
  // The short descriptor has no field for the hash, so it takes four more bytes of the buffer.
  EXPECT_EQ(mem.Get(Buffer(1) + f.size() + 4, 4), (Bytes{0x32, 0x3e, 0x8f, 0xc2}))
      << "big-endian, right after the FCS";
  EXPECT_EQ(dev->MmioRead(0x86, 2), 0x0001u);
  // The 16-bit access spans the status bytes of queues 1 and 2, and the value 0x0001 touches queue
  // 1 only.
  dev->MmioWrite(0x86, 2, 0x0001);
  EXPECT_EQ(dev->MmioRead(0x86, 2), 0u) << "write one to clear";
}

TEST_F(ReceiveTest, HeaderDataSplit) {
  Bring();
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
  // The settings sit in the upper half: bit 0 turns splitting on and the size starts at bit 5, so
  // 1 | (128 << 5) = 0x1001.
  ext->Set(0xBC, static_cast<uint32_t>(1 | (128 << 5)) << 16);  // on, 128-byte header buffers
  dev->MmioWrite(0x44, 4, 0x0101000A);
  SetRxRing(kRxRing);
  Start();
  PostRx(kRxRing, 0, Buffer(0), 0x800, false, 32, kHeaderBuffers);
  PostRx(kRxRing, 1, Buffer(1), 0x800, true, 32, kHeaderBuffers + 128);
  const Bytes tcp = IpFrame(false, 6, 100, true);
  Bytes other = MacHeader(kStation, 0x88B5);
  other.resize(100, 7);
  ASSERT_TRUE(Deliver(tcp));
  ASSERT_TRUE(Deliver(other));
  // 14 Ethernet, 20 IPv4 and 20 TCP bytes make 54 of headers. The 100 payload bytes start at
  // offset 0 of the normal buffer.
  EXPECT_EQ(mem.Get(kHeaderBuffers, 54), Bytes(tcp.begin(), tcp.begin() + 54));
  EXPECT_EQ(mem.Get(Buffer(0), 100), Bytes(tcp.begin() + 54, tcp.end()));
  // The length still covers both parts and the FCS: 54 + 100 + 4 = 158.
  EXPECT_EQ(RxWord(kRxRing, 0, 0, 32), tcp.size() + 4);
  EXPECT_EQ(RxWord(kRxRing, 0, 2, 32) & 0x0080, 0x0080);
  EXPECT_EQ(RxWord(kRxRing, 0, 0x10, 32), 54) << "header length";
  EXPECT_EQ(RxWord(kRxRing, 0, 0x12, 32), 0x8000) << "split at the payload";
  EXPECT_EQ(RxWord(kRxRing, 1, 2, 32) & 0x0080, 0) << "not IP: not split";
  // An unsplit frame goes whole into the normal buffer, headers included.
  EXPECT_EQ(mem.Get(Buffer(1), 100), other);
}

TEST_F(ReceiveTest, LongFrameSpansDescriptorsAndHostileLengthsAreReported) {
  PostRx(kRxRing, 0, Buffer(0), 64);
  PostRx(kRxRing, 1, Buffer(1), 64);
  PostRx(kRxRing, 2, Buffer(2), 64, true);
  const Bytes f = IpFrame(false, 17, 100, true);  // 142 bytes, 146 with the FCS
  ASSERT_TRUE(Deliver(f));
  EXPECT_EQ(RxWord(kRxRing, 0, 0), 64);
  EXPECT_EQ(RxWord(kRxRing, 0, 2) & 0xF000, 0x2000) << "first fragment";
  EXPECT_EQ(RxWord(kRxRing, 1, 2) & 0xF000, 0x0000);
  // Every fragment reports its own length: 146 = 64 + 64 + 18. The last 4 of those 18 are the FCS,
  // so only 14 bytes are joined below.
  EXPECT_EQ(RxWord(kRxRing, 2, 0), 18);
  EXPECT_EQ(RxWord(kRxRing, 2, 2) & 0xF000, 0x5000) << "ring end, last fragment";
  Bytes joined = mem.Get(Buffer(0), 64);
  for (const Bytes& part : {mem.Get(Buffer(1), 64), mem.Get(Buffer(2), 14)})
    joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(joined, f);

  PostRx(kRxRing, 0, Buffer(0));
  // 16383 is 0x3FFF, the largest value the 14-bit length field can report. The frame itself is
  // unchanged.
  dev->OverrideNextRxLength(16383);
  ASSERT_TRUE(Deliver(f));
  EXPECT_EQ(RxWord(kRxRing, 0, 0), 16383) << "the hostile length, once";
}

// Seeded random frames from the wire (IPv4, IPv6, tagged, with random header fields and
// lengths) into random buffer sizes, with RSS and header split on: nothing is ever written
// outside a posted buffer.
TEST_F(ReceiveTest, HostileFramesStayInsideTheirBuffers) {
  const unsigned seed = 20240611;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // Yields 0 to n - 1, so n must not be 0.
  auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  Bring();
  ProgramRss(kRssKey, 0x1070F, 2);
  // Read together, the two maps send entry i to queue i % 4: for entry 3 both bits are set, for
  // entry 2 only the high one. Just the first 32 entries are filled.
  dev->MmioWrite(0x90, 4, 0xAAAAAAAA);
  dev->MmioWrite(0xA0, 4, 0xCCCCCCCC);
  auto* ext = dynamic_cast<PlainSpace*>(dev->GetSpace(Space::ExtMac));
  ext->Set(0xBC, static_cast<uint32_t>(1 | (64 << 5)) << 16);
  dev->MmioWrite(0x44, 4, 0x0101003F);  // everything, in the interleaved format
  dev->MmioWrite(0xDA, 2, 0x3FFF);
  SetRxRing(kRxRing);
  Start();
  constexpr unsigned kSlots = 8;  // per queue, four queues
  for (unsigned round = 0; round < 300; ++round) {
    // Fresh 0xEE everywhere makes a stray write from this round visible and removes the data of
    // the last one.
    mem.Put(kBuffers, Bytes(32 * 0x800, 0xEE));
    mem.Put(kHeaderBuffers, Bytes(32 * 128, 0xEE));
    uint16_t sizes[32];
    for (unsigned i = 0; i < 32; ++i) {
      // Sizes run from 1 to 0x800, the spacing of the buffers, so a full-size buffer leaves no
      // tail to check.
      sizes[i] = static_cast<uint16_t>(1 + pick(0x800));
      // Descriptor i is slot i / 4 of queue i % 4, so the four queues end at descriptors 28 to 31.
      PostRx(kRxRing, i, Buffer(i), sizes[i], i / 4 == kSlots - 1, 32, kHeaderBuffers + 128 * i);
    }
    Bytes f = IpFrame(pick(2) == 1, pick(2) ? 6 : 17, pick(1500), pick(2) == 1);
    // Overwrites up to five bytes at offset 14 or later. The Ethernet header survives, so the
    // damage hits the IP headers and what follows.
    for (unsigned k = pick(6); k > 0; --k) f[14 + pick(static_cast<unsigned>(f.size() - 14))] = static_cast<uint8_t>(random());
    if (pick(4) == 0) {
      const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
      f.insert(f.begin() + 12, tag, tag + 4);
    }
    // Truncates to between 14 bytes and the full length, since pick returns at most size - 14.
    // Headers may thus promise more than the frame holds.
    f.resize(14 + pick(static_cast<unsigned>(f.size() - 13)));
    dev->MmioWrite(0xE0, 2, pick(2) ? 0x60 : 0x20);
    Deliver(f, pick(8) == 0);
    for (unsigned i = 0; i < 32; ++i) {
      // Everything between the advertised size and the next buffer must still hold the fill
      // pattern.
      const Bytes after = mem.Get(Buffer(i) + sizes[i], 0x800 - sizes[i]);
      ASSERT_EQ(after, Bytes(after.size(), 0xEE)) << "round " << round << " buffer " << i;
    }
    const Bytes headers = mem.Get(kHeaderBuffers, 32 * 128);
    // Header buffers are 128 bytes apart but declared as 64, so the upper half of each is a guard
    // zone.
    for (unsigned i = 0; i < 32; ++i)
      for (unsigned b = 64; b < 128; ++b) ASSERT_EQ(headers[128 * i + b], 0xEE) << "round " << round;
    // Leaving the receiver off for a moment sends the rings back to slot 0, where the next round
    // posts again.
    Start(0x04);  // restart the rings for the next round
    Start();
  }
  EXPECT_TRUE(faults.empty());
  const DataPathCounters n = dev->Counters();
  // Keeps the test from passing on nothing: over 100 of the 300 rounds must really have stored a
  // frame.
  EXPECT_GT(n.RxFrames, 100u) << n.RxNoDescriptor << " overflows, " << n.RxErrors << " errors";
}

TEST_F(ReceiveTest, FramesAreMissedWhileTheReceiverCannotTakeThem) {
  PostRx(kRxRing, 0, Buffer(0), 0x800, true);
  Start(0x04);  // transmitter only
  EXPECT_TRUE(Deliver(IpFrame(false, 17, 60)));
  // 0x0003 lacks bit 2, the bus master enable. The receiver is on again below but may not reach
  // memory.
  dev->CfgWrite(0x04, 2, 0x0003);  // bus mastering off
  Start();
  EXPECT_TRUE(Deliver(IpFrame(false, 17, 60)));
  // Both frames count as missed, although a descriptor was posted the whole time.
  EXPECT_EQ(dev->Counters().RxMissed, 2u);
  EXPECT_NE(RxWord(kRxRing, 0, 2) & 0x8000, 0);
  // The device must not even try to access memory while bus mastering is off.
  EXPECT_TRUE(faults.empty());
}

}  // namespace
}  // namespace qxe::sim::test
