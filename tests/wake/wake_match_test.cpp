// Pattern wake end to end: the programmed wake frames wake the sleeping model on a matching
// frame from the partner and not on another, and the driver reports the wake reason and the
// captured packet, bounded by its buffers.

#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

constexpr ULONG kWpdBufferSize = 1706;
// Where the wake-reason buffer puts things: NDIS_PM_WAKE_PACKET at 24 (20 rounded up to 8),
// the packet bytes at 24 + 160 (156 rounded up so that they start on 8 bytes).
constexpr size_t kPacketRecord = 24;
constexpr size_t kPacketBytes = 184;

uint32_t U32At(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class WakeMatchTest : public WakeTest {
protected:
    // An adapter that reports wakes: the wake-reason buffer start-up gives such chips, a receive
    // pool, pattern and magic-packet wake enabled by the OS, the link up, capture on.
    int StartReporting(const WakeChip& c, const std::function<void(PMP_ADAPTER)>& more = {})
    {
        const int dev = StartWake(c, [more](PMP_ADAPTER a) {
            a->WpdPacketBuffer = static_cast<PUCHAR>(
                NdisAllocateMemoryWithTagPriority(a->AdapterHandle, kWpdBufferSize, MP_MEMORY_TAG, LowPoolPriority));
            a->WpdPacketBufferSize = kWpdBufferSize;
            NET_BUFFER_LIST_POOL_PARAMETERS pool{};
            pool.Header = {NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                           USHORT(NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)};
            pool.fAllocateNetBuffer = TRUE;
            pool.PoolTag = MP_MEMORY_TAG;
            a->RecvNblPoolHandle = NdisAllocateNetBufferListPool(a->AdapterHandle, &pool);
            a->WakeOnPattern = 1;
            a->WakeOnMagicPacket = 1;
            a->PmWakeUpFlags = 3;
            if (more) more(a);
        });
        sim::LinkState up;
        up.Up = true;
        up.SpeedMbps = 1000;
        up.FullDuplex = true;
        up.Signal = true;
        Dev(dev).SetLinkState(up);
        SetExtMac(0x178, 0x00010000, 0xC, dev);  // EXT_MAC word 0x17A bit 0: capture on
        EXPECT_EQ(Host().RestartAdapter(dev), NDIS_STATUS_SUCCESS);  // the OS lets it receive
        return dev;
    }

    // The return to D0 reports the wake of the sleep that ended: what its low-power entry armed
    // (the enables and patterns stored now) is taken as that entry takes it, then the reason read.
    BOOLEAN WakeReason(int dev = 0)
    {
        BOOLEAN indicated = FALSE;
        PMP_ADAPTER a = Adapter(dev);
        Run([&] {
            NdisAcquireSpinLock(&a->PmLock);
            NICKeepSleepArming(a);
            NdisReleaseSpinLock(&a->PmLock);
            indicated = NICIndicateWakeReason(a);
        });
        return indicated;
    }
    BOOLEAN WakePacket(int dev = 0)
    {
        BOOLEAN indicated = FALSE;
        PMP_ADAPTER a = Adapter(dev);
        Run([&] { indicated = NICIndicateWakePacket(a); });
        return indicated;
    }
    Bytes LastWakeReason()
    {
        for (auto it = Host().StatusIndications().rbegin(); it != Host().StatusIndications().rend(); ++it) {
            if (it->Code == NDIS_STATUS(0x40030055)) return it->Payload;
        }
        return {};
    }
    size_t WakeReasonCount()
    {
        size_t n = 0;
        for (const auto& s : Host().StatusIndications()) n += s.Code == NDIS_STATUS(0x40030055);
        return n;
    }
};

TEST_F(WakeMatchTest, OnlyAMatchingFrameWakesTheModel)
{
    for (const WakeChip& c : kLayouts) {
        SCOPED_TRACE("layout " + std::to_string(c.Style));
        Fresh();
        const int dev = StartWake(c);
        ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(AddPattern(Abc()), NDIS_STATUS_SUCCESS);
        Program(dev);
        sim::LinkState up;
        up.Up = true;
        up.SpeedMbps = 1000;
        up.FullDuplex = true;
        Dev(dev).SetLinkState(up);
        Dev(dev).SetWakeArmed(true);

        Bytes other = WakeFrame();
        other[31] ^= 0x01;  // a selected byte (30-33) differs
        ASSERT_TRUE(Dev(dev).Partner().Send({other}));
        Bytes unselected = WakeFrame();
        unselected[20] ^= 0xFF;  // a byte the mask leaves out
        EXPECT_TRUE(Dev(dev).Sleeping());
        sim::WakeEvent wake;
        EXPECT_FALSE(Dev(dev).LastWake(&wake));

        ASSERT_TRUE(Dev(dev).Partner().Send({unselected}));
        EXPECT_FALSE(Dev(dev).Sleeping());
        ASSERT_TRUE(Dev(dev).LastWake(&wake));
        EXPECT_EQ(wake.Slot, 0);
        EXPECT_EQ(wake.Info, 0x0000);
        EXPECT_EQ(Dev(dev).Counters().RxFrames, 0u);  // asleep nothing is received
    }
}

// A magic packet: six 0xFF bytes and the station address sixteen times, anywhere in the frame.
Bytes MagicPacket(const uint8_t (&station)[6], size_t leading)
{
    Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x42};
    f.insert(f.end(), leading, 0x5A);
    f.insert(f.end(), 6, 0xFF);
    for (int r = 0; r < 16; r++) f.insert(f.end(), station, station + 6);
    return f;
}

TEST_F(WakeMatchTest, MagicPacketWakesOnlyWhenItsSwitchIsOn)
{
    struct Case {
        WakeChip Chip;
        char Space;            // where the switch is: window 0x54 bit 5, or EXT_MAC 0xDC bit 16
    };
    const Case cases[] = {{kLayouts[2], 'W'}, {kLayouts[8], 'E'}};
    const uint8_t other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chip.Chip);
        Fresh();
        const int dev = StartWake(c.Chip);
        for (int i = 0; i < 6; i++) Dev(dev).PokeReg(i, 1, kStation[i]);
        sim::LinkState up;
        up.Up = true;
        up.SpeedMbps = 1000;
        up.FullDuplex = true;
        Dev(dev).SetLinkState(up);
        Dev(dev).SetWakeArmed(true);

        ASSERT_TRUE(Dev(dev).Partner().Send({MagicPacket(kStation, 3)}));
        EXPECT_TRUE(Dev(dev).Sleeping()) << "switch off";
        if (c.Space == 'W') {
            Dev(dev).PokeReg(0x54, 1, Dev(dev).PeekReg(0x54, 1) | 0x20);
        } else {
            SetExtMac(0xDC, ExtMac(0xDC, dev) | 0x10000, 0xF, dev);
        }
        ASSERT_TRUE(Dev(dev).Partner().Send({MagicPacket(other, 3)}));
        EXPECT_TRUE(Dev(dev).Sleeping()) << "another station's magic packet";
        Bytes cut = MagicPacket(kStation, 3);
        cut.pop_back();
        ASSERT_TRUE(Dev(dev).Partner().Send({cut}));
        EXPECT_TRUE(Dev(dev).Sleeping()) << "fifteen and a half repeats";

        ASSERT_TRUE(Dev(dev).Partner().Send({MagicPacket(kStation, 3)}));
        EXPECT_FALSE(Dev(dev).Sleeping());
        sim::WakeEvent wake;
        ASSERT_TRUE(Dev(dev).LastWake(&wake));
        EXPECT_EQ(wake.Info, 0x0001);
        EXPECT_EQ(wake.Slot, -1);
    }
}

TEST_F(WakeMatchTest, WakeReasonAndPacketAreIndicated)
{
    const bool wol = NdisAtLeast(0x620);
    const WakeChip chips[] = {kLayouts[8], kLayouts[7]};  // capture in MAC OCP memory; chip 57 from 0x28
    for (const WakeChip& c : chips) {
        SCOPED_TRACE(c.Chip);
        Fresh();
        const int dev = StartReporting(c);
        if (wol) {
            ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(7, FrameFields().Mask, FrameFields().Pattern)).Status,
                      NDIS_STATUS_SUCCESS);
        } else {
            ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
        }
        Program(dev);
        Dev(dev).SetWakeArmed(true);
        ASSERT_TRUE(Dev(dev).Partner().Send({WakeFrame()}));
        ASSERT_FALSE(Dev(dev).Sleeping());
        EXPECT_EQ(Dev(dev).CapturedWakePacket(), WakeFrame());

        ASSERT_TRUE(WakeReason(dev));
        const Bytes r = LastWakeReason();
        ASSERT_EQ(r.size(), kWpdBufferSize);
        EXPECT_EQ(r[0], 0x80);
        EXPECT_EQ(U32At(r, 8), 1u);                              // WakeReason: packet
        EXPECT_EQ(U32At(r, 12), kPacketRecord);                  // InfoBufferOffset
        EXPECT_EQ(U32At(r, 16), kWpdBufferSize - kPacketRecord);
        EXPECT_EQ(r[kPacketRecord + 2], 156);                    // record size
        EXPECT_EQ(U32At(r, kPacketRecord + 8), wol ? 7u : 0u);   // PatternId
        EXPECT_EQ(U32At(r, kPacketRecord + 144), 60u);           // OriginalPacketSize
        EXPECT_EQ(U32At(r, kPacketRecord + 148), 60u);           // SavedPacketSize
        EXPECT_EQ(U32At(r, kPacketRecord + 152), 160u);          // SavedPacketOffset
        EXPECT_EQ(Bytes(r.begin() + kPacketBytes, r.begin() + kPacketBytes + 60), WakeFrame());
        EXPECT_EQ(ExtMac(0x17A, dev) & 0x10, 0u) << "capture acknowledged";

        // Re-indicated once, as a received frame, when the receive path runs.
        PMP_ADAPTER a = Adapter(dev);
        EXPECT_FALSE(WakePacket(dev));
        a->SendRecvStarted = 1;
        a->MediaState = MediaConnectStateDisconnected;
        EXPECT_FALSE(WakePacket(dev));
        a->MediaState = MediaConnectStateConnected;
        ASSERT_TRUE(WakePacket(dev));
        ASSERT_FALSE(Host().Received().empty());
        EXPECT_EQ(Host().Received().back().Data, WakeFrame());
        EXPECT_TRUE(Host().Received().back().Resources);
        EXPECT_FALSE(WakePacket(dev));
    }
}

// The chip reports the frame's length as it came off the wire: a jumbo frame is cut to what
// each buffer holds, and the original size is still reported.
TEST_F(WakeMatchTest, LongWakeFramesAreCutToTheBuffers)
{
    const int dev = StartReporting(kLayouts[8]);
    ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
    Program(dev);
    Dev(dev).SetWakeArmed(true);
    Bytes jumbo = WakeFrame();
    const Bytes tail = Ramp(9000 - jumbo.size(), 5, 1);
    jumbo.insert(jumbo.end(), tail.begin(), tail.end());
    ASSERT_TRUE(Dev(dev).Partner().Send({jumbo}));
    ASSERT_FALSE(Dev(dev).Sleeping());

    ASSERT_TRUE(WakeReason(dev));
    const Bytes r = LastWakeReason();
    const size_t room = kWpdBufferSize - kPacketBytes;
    EXPECT_EQ(U32At(r, kPacketRecord + 144), 9000u);
    EXPECT_EQ(U32At(r, kPacketRecord + 148), room);
    EXPECT_EQ(Bytes(r.begin() + kPacketBytes, r.end()), Bytes(jumbo.begin(), jumbo.begin() + room));

    Adapter(dev)->SendRecvStarted = 1;
    ASSERT_TRUE(WakePacket(dev));
    EXPECT_EQ(Host().Received().back().Data, Bytes(jumbo.begin(), jumbo.begin() + 1514));
}

TEST_F(WakeMatchTest, CaptureInRegistersIsCutTo128Bytes)
{
    // Capture in EXT_MAC registers: forced on to reach that form.
    const WakeChip chip43 = {43, 7, 0, 16, 1, 1};
    const int dev = StartReporting(chip43, [](PMP_ADAPTER a) { a->WakeCaptureSupported = 1; });
    ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
    Program(dev);
    Dev(dev).SetWakeArmed(true);
    Bytes frame = WakeFrame();
    const Bytes tail = Ramp(200 - frame.size(), 9, 2);
    frame.insert(frame.end(), tail.begin(), tail.end());
    ASSERT_TRUE(Dev(dev).Partner().Send({frame}));
    // A saved length beyond the 128 captured bytes.
    SetExtMac(0x52C, 0x7FFF0000, 0xC, dev);
    ASSERT_TRUE(WakeReason(dev));
    const Bytes r = LastWakeReason();
    EXPECT_EQ(U32At(r, kPacketRecord + 144), 200u);
    EXPECT_EQ(U32At(r, kPacketRecord + 148), 128u);
    EXPECT_EQ(Bytes(r.begin() + kPacketBytes, r.begin() + kPacketBytes + 128), Bytes(frame.begin(), frame.begin() + 128));
    EXPECT_EQ(r[kPacketBytes + 128], 0);
    // This capture form is never re-indicated as a receive.
    Adapter(dev)->SendRecvStarted = 1;
    EXPECT_FALSE(WakePacket(dev));
}

TEST_F(WakeMatchTest, WakesThatAreNotReported)
{
    struct Case {
        const char* Name;
        uint16_t Status;      // EXT_MAC 0x17A
        uint16_t Info;
        uint16_t Length;
        bool Acknowledged;
    };
    const Case cases[] = {
        {"no wake captured", 0x0001, 0x0000, 64, false},
        {"capture was off", 0x0010, 0x0000, 64, true},
        {"a reason that is not reported", 0x0011, 0x0004, 64, true},
        {"shorter than its CRC", 0x0011, 0x0000, 3, true},
        {"a slot without a pattern", 0x0011, 0x0500, 64, true},
    };
    const int dev = StartReporting(kLayouts[8]);
    ASSERT_EQ(AddPattern(FrameFields()), NDIS_STATUS_SUCCESS);
    for (const auto& c : cases) {
        SetExtMac(0x178, uint32_t(c.Status) << 16, 0xC, dev);
        SetExtMac(0x528, uint32_t(c.Info) << 16, 0xC, dev);
        SetExtMac(0x52C, c.Length, 0x3, dev);
        EXPECT_FALSE(WakeReason(dev)) << c.Name;
        EXPECT_EQ(ExtMac(0x17A, dev) & 0xFFFF, c.Acknowledged ? c.Status & ~0x10u : c.Status) << c.Name;
    }
    // Pattern wake not enabled by the OS.
    Adapter(dev)->PmWakeUpFlags = 2;
    SetExtMac(0x178, 0x00110000, 0xC, dev);
    SetExtMac(0x528, 0x0000, 0xC, dev);
    SetExtMac(0x52C, 64, 0x3, dev);
    EXPECT_FALSE(WakeReason(dev));
    EXPECT_EQ(WakeReasonCount(), 0u);
}

TEST_F(WakeMatchTest, MagicPacketAndLinkChangeReasons)
{
    const int dev = StartReporting(kLayouts[8]);
    PMP_ADAPTER a = Adapter(dev);
    struct Case {
        const char* Name;
        uint16_t Info;
        ULONG MediaAtSleep;
        bool MagicRegistered;
        uint32_t Reason;
        uint32_t PatternId;
    };
    const bool wol = NdisAtLeast(0x620);
    const Case cases[] = {
        {"magic packet", 0x0001, 1, false, 1, 0},
        {"magic packet of a registered pattern", 0x0001, 1, wol, 1, wol ? 40u : 0u},
        {"link change while connected", 0x0040, MediaConnectStateConnected, false, 2, 0},
        {"link change while disconnected", 0x0040, MediaConnectStateDisconnected, false, 3, 0},
    };
    for (const auto& c : cases) {
        a->MediaStateAtSleep = c.MediaAtSleep;
        if (c.MagicRegistered) {
            ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(40, {}, {}, 2)).Status, NDIS_STATUS_SUCCESS);
        }
        Dev(dev).Wake(c.Info, c.Info == 0x0001 ? WakeFrame() : Bytes{});
        ASSERT_TRUE(WakeReason(dev)) << c.Name;
        const Bytes r = LastWakeReason();
        EXPECT_EQ(U32At(r, 8), c.Reason) << c.Name;
        if (c.Reason == 1) {
            EXPECT_EQ(U32At(r, kPacketRecord + 8), c.PatternId) << c.Name;
        } else {
            EXPECT_EQ(U32At(r, 12), 0u) << c.Name;
            EXPECT_EQ(U32At(r, 16), kWpdBufferSize) << c.Name;
        }
    }
}

TEST_F(WakeMatchTest, LinkStateIndications)
{
    const int dev = StartWake(kLayouts[8]);
    PMP_ADAPTER a = Adapter(dev);
    struct Case {
        void (*Indicate)(PMP_ADAPTER, BOOLEAN);
        uint32_t State;
    };
    const Case cases[] = {{NICIndicateMediaStateUnknown, 0}, {NICIndicateMediaDisconnect, 2}};
    for (const auto& c : cases) {
        a->MediaState = MediaConnectStateConnected;
        Run([&] {
            NdisAcquireSpinLock(&a->Lock);
            c.Indicate(a, FALSE);
            NdisReleaseSpinLock(&a->Lock);
        });
        const auto& s = Host().StatusIndications().back();
        EXPECT_EQ(s.Code, NDIS_STATUS(0x40010017));
        EXPECT_EQ(U32At(s.Payload, 4), c.State);            // MediaConnectState
        EXPECT_EQ(U32At(s.Payload, 8), 0u);                 // duplex unknown
        EXPECT_EQ(a->MediaState, c.State);
        EXPECT_EQ(a->LinkSpeedBps, ~0ull);
        EXPECT_NE(a->Flags & 0x2000000u, 0u);               // no cable
    }
}

}  // namespace
}  // namespace qxe::test
