// Interrupt status, masks and delivery (line, MSI, MSI-X), the interrupt timer, the tally dump,
// the software reset of the engines, and the wire: link state, loopback and injected streams.
#include "datapath_fixture.h"
#include "qxe_fw_mailbox.h"

namespace qxe::sim::test {
namespace {

// Checks how status bits turn into interrupts by raising causes, through traffic or directly, and
// reading back registers, trace lines and the vector numbers collected in `messages`. That list
// records the line as well as messages, so comparing it shows both the order and the number of
// deliveries. Status persists until it is acknowledged, so later steps of a test build on what
// earlier ones left pending.
class InterruptTest : public DataPathTest {
 protected:
  void SetUp() override { Setup(DeviceConfig{}); }
  // Rings are programmed before Start. SetUp already runs this with a default configuration, so a
  // test that calls it again continues on a second device.
  void Setup(const DeviceConfig& config) {
    Bring(config);
    SetRxRing(kRxRing);
    SetTxRing(false, kNpqRing);
    Start();
  }
  // The frame fits one descriptor, hence first and last together, with the length OR-ed in below
  // the flags. Buffer 20 is reused by successive calls and lies apart from the low buffers the
  // tests post for reception. The caller advances `slot` itself.
  void SendOne(uint32_t slot, const Bytes& frame) {
    mem.Put(Buffer(20), frame);
    PutTx(kNpqRing, slot, kOwn | kFirst | kLast | static_cast<uint32_t>(frame.size()), 0,
          Buffer(20));
    Doorbell(0x40);
  }
};

TEST_F(InterruptTest, LineFollowsStatusAndMask) {
  PostRx(kRxRing, 0, Buffer(0));
  PostRx(kRxRing, 1, Buffer(1), 0x800, true);
  ASSERT_EQ(dev->CurrentInterruptMode(), InterruptMode::Line);
  dev->MmioWrite(0x3C, 2, 0x0005);  // receive and transmit OK
  // 0x0100 & 0x0005 is 0, so the bit is stored without raising anything.
  dev->RaiseInterruptStatus(0x0100);  // not in the mask
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(dev->LineAsserted());

  // Reception sets status bit 0, which the mask 0x0005 lets through. The line is reported as
  // vector 0.
  dev->Partner().Send(Wire(IpFrame(false, 17, 60)));
  EXPECT_EQ(messages, (std::vector<unsigned>{0}));
  EXPECT_TRUE(dev->LineAsserted());
  EXPECT_TRUE(HasLine("1000 EVT interrupt line"));
  dev->Partner().Send(Wire(IpFrame(false, 17, 60)));
  EXPECT_EQ(messages.size(), 1u) << "a level: no second assertion while it stays up";

  // Closing the mask drops the line but keeps the status, which is why opening it again below
  // counts as a new assertion.
  dev->MmioWrite(0x3C, 2, 0);  // the service routine masks
  EXPECT_FALSE(dev->LineAsserted());
  dev->MmioWrite(0x3C, 2, 0x0005);  // the deferred call re-opens with work still pending
  EXPECT_EQ(messages.size(), 2u);
  // Status bits are cleared by writing ones, so writing back the value just read acknowledges
  // exactly what was seen.
  dev->MmioWrite(0x3E, 2, dev->MmioRead(0x3E, 2));  // acknowledged
  EXPECT_FALSE(dev->LineAsserted());
  EXPECT_EQ(dev->MmioRead(0x3E, 2), 0u);

  // 0x0407 is 0x0007 plus bit 10, the PCI interrupt disable. The cause raised next stays pending
  // on vector 0 but must not reach the pin.
  dev->CfgWrite(0x04, 2, 0x0407);  // INTx disabled
  dev->RaiseInterruptStatus(0x0001);
  EXPECT_FALSE(dev->LineAsserted());
  EXPECT_TRUE(dev->VectorPending(0));
  EXPECT_EQ(messages.size(), 2u);
}

// The second firmware generation keeps its events in 0xFB; they reach the interrupt as main
// status bit 12 while the mask in 0xFA lets one through, including one raised while it was closed.
TEST_F(InterruptTest, SecondGenerationFirmwareEventsShowInBit12) {
  auto fw = InstallFwMailbox(*dev, FwMailboxOptions{});
  // Bit 12 is open in the main mask from the start, so only the firmware's own mask at 0xFA holds
  // the event back.
  dev->MmioWrite(0x3C, 2, 0x9000);
  dev->MmioWrite(0xFA, 1, 0x00);
  fw->RequestRestart();
  EXPECT_EQ(dev->MmioRead(0xFB, 1), 0x40u);
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x1000, 0u);
  EXPECT_TRUE(messages.empty());

  // 0x4F contains the 0x40 of the waiting event. Opening the mask must deliver it although no new
  // event is raised.
  dev->MmioWrite(0xFA, 1, 0x4F);  // the deferred call opens the firmware's mask
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x1000, 0x1000u);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(dev->LineAsserted());
  // Bit 12 mirrors the state of 0xFB under its mask, so writing a one to it has no lasting effect
  // until the event itself is cleared.
  dev->MmioWrite(0x3E, 2, 0x1000);  // acknowledged while the event still stands
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x1000, 0x1000u);
  dev->MmioWrite(0xFB, 1, 0x40);  // the event acknowledged where it is kept
  EXPECT_EQ(dev->MmioRead(0xFB, 1), 0u);
  EXPECT_EQ(dev->MmioRead(0x3E, 2) & 0x1000, 0u);
  EXPECT_FALSE(dev->LineAsserted());
}

TEST_F(InterruptTest, MessagesPerQueue) {
  DeviceConfig config;
  // Without MSI-X the device falls back to MSI, and a log2 of 2 lets it offer 2^2 = 4 messages.
  config.HasMsix = false;
  config.MsiMultipleMessageLog2 = 2;
  Setup(config);
  const uint32_t control = dev->MsiCapOffset() + 2u;
  // Bit 0 enables MSI and bits 4 to 6 hold the log2 of the messages granted: 0x0021 gives 2, so
  // four.
  dev->CfgWrite(control, 2, 0x0021);  // enabled, four messages
  ASSERT_EQ(dev->CurrentInterruptMode(), InterruptMode::Msi);
  dev->MmioWrite(0x3C, 2, 0x0001);
  // One byte per queue: 0x84 masks queue 1 and 0x85 queue 2. Their status bytes follow at 0x86 and
  // 0x87.
  dev->MmioWrite(0x84, 2, 0x0303);  // queues 1 and 2
  dev->MmioWrite(0xC0, 1, 0x03);    // queue 3

  // Queue 2 is raised before the main status, so the expected list is {2, 0}, the order of the
  // causes and not of the vectors.
  dev->RaiseQueueInterruptStatus(2, 0x01);
  dev->RaiseInterruptStatus(0x0001);
  dev->RaiseQueueInterruptStatus(2, 0x02);  // still pending: no new message
  EXPECT_EQ(messages, (std::vector<unsigned>{2, 0}));
  EXPECT_TRUE(HasLine("1000 EVT@1 interrupt message 2")) << "the second device of this test";
  // Both bits raised for queue 2 must go. If one stayed pending, the next raise would not count as
  // new.
  dev->MmioWrite(0x87, 1, 0x03);  // queue 2 acknowledged
  dev->RaiseQueueInterruptStatus(2, 0x01);
  EXPECT_EQ(messages, (std::vector<unsigned>{2, 0, 2}));

  // The count field is now 0, so 2^0 = 1 message. The list ended in 2, so a 0 at its end proves
  // that a further message was sent.
  dev->CfgWrite(control, 2, 0x0001);  // one message: every vector uses it
  dev->RaiseQueueInterruptStatus(3, 0x01);
  EXPECT_EQ(messages.back(), 0u);
  EXPECT_FALSE(dev->LineAsserted());
}

TEST_F(InterruptTest, MaskedMsixEntryHoldsItsMessage) {
  // Bit 15 of the MSI-X message control word enables the capability.
  dev->CfgWrite(dev->MsixCapOffset() + 2u, 2, 0x8000);
  ASSERT_EQ(dev->CurrentInterruptMode(), InterruptMode::Msix);
  dev->MmioWrite(0x3C, 2, 0x0004);
  dev->RaiseInterruptStatus(0x0004);
  EXPECT_TRUE(messages.empty()) << "entries are masked at power-on";
  auto* table = dynamic_cast<MsixTableSpace*>(dev->GetSpace(Space::MsixTable));
  ASSERT_NE(table, nullptr);
  // Word 3 of a table entry is its vector control, whose bit 0 is the mask. The cause raised
  // earlier was held, so it goes out without being raised again.
  table->Set(0, 3, 0);  // unmask entry 0
  Step(1);
  EXPECT_EQ(messages, (std::vector<unsigned>{0}));

  // 0xC000 keeps the enable bit and adds bit 14, which masks all vectors whatever their entries
  // say.
  dev->CfgWrite(dev->MsixCapOffset() + 2u, 2, 0xC000);  // function mask
  // The old cause is acknowledged first, so that the raise below is a new one for the function
  // mask to hold.
  dev->MmioWrite(0x3E, 2, 0x0004);
  dev->RaiseInterruptStatus(0x0004);
  EXPECT_EQ(messages.size(), 1u);
  dev->CfgWrite(dev->MsixCapOffset() + 2u, 2, 0x8000);
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(InterruptTest, TimerExpiresOnceAfterItsValue) {
  dev->MmioWrite(0x3C, 2, 0x4000);
  // The exact time is 10240 * 8 ns = 81.92 us, so bit 14 is still clear after 81 steps and set
  // after the 82nd.
  dev->MmioWrite(0x58, 4, 10240);  // 10240 ticks of 8 ns: 82 us
  Step(81);
  EXPECT_EQ(Status() & 0x4000, 0);
  Step(1);
  EXPECT_EQ(Status() & 0x4000, 0x4000);
  EXPECT_EQ(messages.size(), 1u);
  Ack(0x4000);
  Step(200);
  EXPECT_EQ(Status() & 0x4000, 0) << "one expiry per write";

  dev->MmioWrite(0x58, 4, 10240);
  // Stopped after 40 of 82 us. The 100 us that follow run well past the old deadline, so a timer
  // that was merely delayed would show.
  Step(40);
  dev->MmioWrite(0x58, 4, 0);  // stopped
  Step(100);
  EXPECT_EQ(Status() & 0x4000, 0);
}

TEST_F(InterruptTest, TallyDumpWritesTheCounters) {
  // Traffic: two frames sent, a directed and a broadcast frame received, one receive overflow
  // and one frame with a bad FCS.
  PostRx(kRxRing, 0, Buffer(0));
  PostRx(kRxRing, 1, Buffer(1), 0x800, true);
  SendOne(0, IpFrame(false, 17, 60));
  SendOne(1, IpFrame(false, 17, 60));
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The order decides the counts. The first two frames use up both buffers, the third finds none,
  // and the damaged fourth counts as a receive error and not as a second missing buffer.
  dev->Partner().Send(Wire(IpFrame(false, 17, 60)));
  dev->Partner().Send(Wire(IpFrame(false, 17, 60, false, broadcast)));
  dev->Partner().Send(Wire(IpFrame(false, 17, 60)));
  dev->Partner().Send(Wire(IpFrame(false, 17, 60), true));

  // The high half goes first because the write to the low half carries the command bit 0x08 and
  // starts the dump with whatever address is then in place.
  dev->MmioWrite(0x14, 4, static_cast<uint32_t>(kTally >> 32));
  dev->MmioWrite(0x10, 4, static_cast<uint32_t>(kTally) | 0x08);
  EXPECT_EQ(dev->MmioRead(0x10, 4) & 0x08, 0x08u) << "busy until the dump is done";
  // A nonzero result means the busy bit cleared within the bound; 0 means the bound ran out.
  ASSERT_GT(Poll(0x10, false, 21, 0x08), 0u);
  EXPECT_EQ(mem.GetLe(kTally + 0x00, 8), 2u) << "transmitted";
  EXPECT_EQ(mem.GetLe(kTally + 0x08, 8), 2u) << "received";
  EXPECT_EQ(mem.GetLe(kTally + 0x10, 8), 0u);
  EXPECT_EQ(mem.GetLe(kTally + 0x18, 4), 1u) << "receive errors";
  EXPECT_EQ(mem.GetLe(kTally + 0x1C, 2), 1u) << "no buffer";
  EXPECT_EQ(mem.GetLe(kTally + 0x28, 8), 1u) << "directed";
  EXPECT_EQ(mem.GetLe(kTally + 0x30, 8), 1u) << "broadcast";
  EXPECT_EQ(mem.GetLe(kTally + 0x38, 4), 0u) << "multicast";

  dev->MmioWrite(0x10, 4, static_cast<uint32_t>(kTally) | 0x01);  // reset the counters
  EXPECT_EQ(dev->MmioRead(0x10, 4) & 0x01, 0u);
  dev->SetTallyDumpNeverCompletes(true);
  dev->MmioWrite(0x10, 4, static_cast<uint32_t>(kTally) | 0x08);
  EXPECT_EQ(Poll(0x10, false, 21, 0x08), 0u) << "the driver's bound runs out";
  // The device's counters are already zero here. The 2 is left in memory from the first dump and
  // so proves that the stalled one wrote nothing.
  EXPECT_EQ(mem.GetLe(kTally + 0x00, 8), 2u) << "nothing written";
  // The pending dump finishes without a new command and now writes the zeroed counters.
  dev->SetTallyDumpNeverCompletes(false);
  ASSERT_GT(Poll(0x10, false, 21, 0x08), 0u);
  EXPECT_EQ(mem.GetLe(kTally + 0x00, 8), 0u);
  // The stalled dump counts once, and the counter reset does not count as a dump.
  EXPECT_EQ(dev->Counters().TallyDumps, 2u);
}

TEST_F(InterruptTest, SoftwareResetClearsStatusMasksAndRingPositions) {
  PostRx(kRxRing, 0, Buffer(0));
  PostRx(kRxRing, 1, Buffer(1), 0x800, true);
  // Moves the receive position to slot 1 and leaves status bit 0 set, so the reset has both to
  // clear.
  dev->Partner().Send(Wire(IpFrame(false, 17, 60)));
  dev->MmioWrite(0x3C, 2, 0x0005);
  dev->RaiseQueueInterruptStatus(1, 0x01);
  dev->MmioWrite(0x37, 1, 0x10);
  // Four bytes from 0x3C cover the mask and, in the upper half, the status at 0x3E. The read at
  // 0x84 likewise covers the masks and status of queues 1 and 2.
  EXPECT_EQ(dev->PeekReg(0x3C, 4), 0u) << "mask and status";
  EXPECT_EQ(dev->PeekReg(0x84, 4), 0u);
  Start();
  // Slot 1 is still owned by the device from before the reset. Had the position survived, the
  // frame would land there and slot 0 would not show the 61-byte payload's length.
  PostRx(kRxRing, 0, Buffer(2));
  dev->Partner().Send(Wire(IpFrame(false, 17, 61)));
  EXPECT_EQ(RxWord(kRxRing, 0, 0), IpFrame(false, 17, 61).size() + 4) << "slot 0 again";
}

TEST_F(InterruptTest, LinkStateRegisterAndPhyController) {
  struct Case {
    const char* what;
    LinkAbilities abilities;
    // Comparing the cases gives the bits: 0x01 full duplex, 0x02 link, 0x04, 0x08 and 0x10 for 10,
    // 100 and 1000, 0x60 pause, 0x80 signal. So 0x8A is 0x80 + 0x08 + 0x02, 100 half, and 0x80
    // alone is a plugged cable without a link.
    uint8_t status;
  } cases[] = {
      {"gigabit full duplex with pause", LinkAbilities{}, 0xF3},
      {"100 half only", [] {
         LinkAbilities a;
         a.Half10 = a.Full10 = a.Full100 = a.Half1000 = a.Full1000 = false;
         return a;
       }(), 0x8A},
      {"no auto-negotiation: forced 10 full", [] {
         LinkAbilities a;
         a.AutoNegotiation = false;
         a.ForcedSpeedMbps = 10;
         a.ForcedFullDuplex = true;
         return a;
       }(), 0x87},
      {"nothing in common", [] {
         LinkAbilities a;
         a.Half10 = a.Full10 = a.Half100 = a.Full100 = a.Half1000 = a.Full1000 = false;
         return a;
       }(), 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dev->Partner().Plug(c.abilities);
    EXPECT_EQ(dev->MmioRead(0x6C, 1), c.status);
  }
  dev->Partner().LinkUp(100, true);
  EXPECT_TRUE(HasLine("1000 EVT link up 100/full"));
  dev->Partner().Unplug();
  EXPECT_EQ(dev->MmioRead(0x6C, 1), 0u);
  EXPECT_TRUE(HasLine("1000 EVT link down"));
  // Without a link the partner refuses the frame and counts it on its own side.
  EXPECT_FALSE(dev->Partner().Send(Wire(IpFrame(false, 17, 60))));
  EXPECT_EQ(dev->Partner().Counters().SendDropped, 1u);

  // A PHY model takes the link over: it sees the partner's offer and reports its outcome.
  int calls = 0;
  // Installing the controller does not call it: `calls` is still 1 after the Plug below. From then
  // on the link is what the callback passes to SetLinkState.
  dev->SetLinkController([&] {
    ++calls;
    if (dev->Partner().Plugged()) {
      LinkState s;
      s.Up = dev->Partner().Abilities().Full100;
      s.SpeedMbps = 100;
      s.FullDuplex = true;
      s.Signal = true;
      dev->SetLinkState(s);
    }
  });
  dev->Partner().Plug();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dev->MmioRead(0x6C, 1), 0x8Bu) << "the PHY model chose 100 full";
  EXPECT_EQ(dev->CurrentLinkState().SpeedMbps, 100);
}

TEST_F(InterruptTest, PartnerLoopsBackCountsAndSendsStreams) {
  for (uint32_t i = 0; i < 4; ++i) PostRx(kRxRing, i, Buffer(i), 0x800, i == 3);
  dev->Partner().SetLoopback(true);
  const Bytes a = IpFrame(false, 17, 60);
  SendOne(0, a);
  EXPECT_EQ(mem.Get(Buffer(0), a.size()), a) << "came back";
  dev->Partner().SetLoopback(false);

  // The limit only classifies: the 1642-byte frame is counted as oversize but still as received,
  // and it is kept in Frames().
  dev->Partner().SetMaxFrameSize(1518);
  Bytes jumbo = IpFrame(false, 17, 1600);
  SendOne(1, jumbo);
  PartnerCounters p = dev->Partner().Counters();
  EXPECT_EQ(p.Received, 2u);
  EXPECT_EQ(p.LoopedBack, 1u);
  EXPECT_EQ(p.Oversize, 1u);
  EXPECT_EQ(dev->Partner().Frames().size(), 2u);

  // A stream at one frame per 5 us, starting 10 us from now.
  dev->Partner().SendEvery(now + 10, 5, {Wire(IpFrame(false, 17, 61)), Wire(IpFrame(false, 17, 62)),
                                         Wire(IpFrame(false, 17, 63))});
  // The count is still 1, from the looped frame. The stream arrives at 10, 15 and 20 us, which
  // gives 2 after ten steps and 4 after twenty.
  Step(9);
  EXPECT_EQ(dev->Counters().RxFrames, 1u);
  Step(1);
  EXPECT_EQ(dev->Counters().RxFrames, 2u);
  Step(10);
  EXPECT_EQ(dev->Counters().RxFrames, 4u);
  // The looped frame took slot 0 and the stream slots 1 to 3, so the last slot holds the last
  // frame.
  EXPECT_EQ(RxWord(kRxRing, 3, 0), IpFrame(false, 17, 63).size() + 4);
}

// A link that returns after a delay comes back with the partner's abilities, unless the cable
// was handled in between.
TEST_F(InterruptTest, LinkReturnsAfterADelay) {
  dev->Partner().LinkUp(100, true);
  dev->Partner().UnplugFor(5000);
  EXPECT_FALSE(dev->Partner().Plugged());
  Step(4999);
  // Bit 0x02 is the link: still down one microsecond before the 5000 are over.
  EXPECT_EQ(dev->MmioRead(0x6C, 1) & 0x02, 0u);
  Step(1);
  EXPECT_TRUE(dev->Partner().Plugged());
  EXPECT_EQ(dev->MmioRead(0x6C, 1) & 0x0B, 0x0Bu) << "up again at 100 full";

  // Handling the cable cancels the scheduled return. Otherwise the partner would be plugged in
  // again after 5000 of the 6000 us stepped below.
  dev->Partner().UnplugFor(5000);
  dev->Partner().LinkUp(10, false);
  dev->Partner().Unplug();
  Step(6000);
  EXPECT_FALSE(dev->Partner().Plugged()) << "the cable was pulled again meanwhile";
}

}  // namespace
}  // namespace qxe::sim::test
