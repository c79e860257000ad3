// Register writes of the data-path start and of link-up checked whole with the model's write
// log (nothing missing, extra or reordered between two marks), the pause functions indicated
// for each flow-control setting, and the interrupt-moderation settings changed only under the
// write side of their read-write lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "miniport/rx_internal.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "receive/data_path_fixture.h"
#include "requests/oid_request.h"

namespace qxe::test {
namespace {

std::string W(unsigned width, uint32_t address, uint32_t value)
{
    char text[48];
    std::snprintf(text, sizeof text, "W%u 0x%x 0x%0*x", width, address, static_cast<int>(width / 4), value);
    return text;
}

class WriteSequenceTest : public DataPathTest {
protected:
    void SetUp() override
    {
        DataPathTest::SetUp();
        Log().ClearWriteLog();
        Log().SetWriteContext(nullptr);
        Host().SetAccessTrace(&Log());
    }
    // Outlives the devices of every test.
    static sim::Trace& Log()
    {
        static sim::Trace trace;
        return trace;
    }

    // The writes of this test's device (the log outlives the devices, which count on).
    std::vector<std::string> Writes(const char* mark, sim::LogSpace space)
    {
        std::vector<std::string> out;
        for (const auto& w : Log().WritesSince(mark, space, Dev().Index())) out.push_back(w.Text());
        return out;
    }

    // A fresh host and adapter of the chip for each case of a table.
    PMP_ADAPTER StartChip(int chip)
    {
        if (looped_) {
            TearDown();
            SetUp();
        }
        looped_ = true;
        DataPathOptions options;
        options.Chip = chip;
        return Start(options);
    }
    bool looped_ = false;


    // Inputs of the start fixed, every optional step switched off; the multicast hash is held
    // so that the packet filter is the one receive-configuration write.
    static void Quiet(PMP_ADAPTER a)
    {
        a->RDBSize = 6;
        a->TDBSize = 5;
        a->TxReverseFill = 0;
        a->TxCfgBit7Src = 0;
        a->ForceTxIfg = 0;
        a->CurrentSpeed = 1000;
        a->CurrentDuplex = 2;
        a->DmaConfigDone = 1;
        a->LinkParallelDetection = 0;
        a->HwOptimize = 0;
        a->RxCfgExtraEnable = 0;
        a->EnableEDT = 0;
        a->RegF2Bit3Capable = 0;
        a->DiagMacLoopback = 0;
        a->LoopbackTestActive = 0;
        a->L0sLatencyModeB = 0;
        a->AspmTrafficModeA = 0;
        a->AspmTrafficModeB = 0;
        a->ClkReqModeA = 0;
        a->ClkReqModeC = 0;
        a->BoardQuirkStartStop = 0;
        a->ParentBridgeAspmActive = 0;
        a->TxLoopbackHeld = 0;
        a->DashEnabled = 0;
        a->PowerFeature20000Capable = 0;
        a->PowerFeature14Capable = 0;
        a->MulticastHold = 1;
        a->ForceRxPktNotAccepted = 0;
        a->ForceAcceptAllPhys = 0;
        a->AcceptErrorFrames = 0;
        a->PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_BROADCAST;
    }
};

// The order of the start's writes by chip group, with receive buffer size 6, transmit buffer
// size 5, full duplex and no parallel detection (T = 0x500 | 0x3000000). The packet filter
// writes the receive configuration again with "my address" (bit 1) and broadcast (bit 3).
TEST_F(WriteSequenceTest, StartWritesEachChipGroupInItsOrder)
{
    enum Kind { Rcr, RcrFiltered, Tcr, Cmd, Reg57 };
    struct Case {
        int Chip;
        uint32_t Base;              // R without the 32-byte descriptor bits
        std::vector<Kind> Order;
        uint8_t Value57;
    };
    const Case cases[] = {
        {5, 0xE600, {Cmd, Rcr, RcrFiltered, Tcr}, 0},
        {10, 0xE600, {Rcr, Tcr, Cmd, RcrFiltered}, 0},
        {15, 0x4600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 8},
        {26, 0x0600, {Rcr, Tcr, Cmd, RcrFiltered}, 0},
        {36, 0x0600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 8},
        {40, 0x0600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 8},
        {41, 0x0600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 8},
        {46, 0x0600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 4},
        {62, 0x0600, {Rcr, Tcr, Reg57, Cmd, RcrFiltered}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ChipType " << c.Chip);
        PMP_ADAPTER a = StartChip(c.Chip);
        Quiet(a);
        // The 32-byte descriptors add 0x1010000 to R.
        const uint32_t r = c.Base | (a->RxDescFormat == 2 ? 0x1010000u : 0u);
        std::vector<std::string> expected;
        for (Kind k : c.Order) {
            switch (k) {
            case Rcr: expected.push_back(W(32, 0x44, r)); break;
            case RcrFiltered: expected.push_back(W(32, 0x44, r | 0x0A)); break;
            case Tcr: expected.push_back(W(32, 0x40, 0x03000500)); break;
            case Cmd: expected.push_back(W(8, 0x37, 0x0C)); break;
            case Reg57: expected.push_back(W(8, 0x57, c.Value57)); break;
            }
        }
        Log().Mark("start");
        UnderDataPathLocks([&] { NICStartSendRecv(a, TRUE); });
        EXPECT_EQ(Writes("start", sim::LogSpace::Mmio), expected);
        EXPECT_EQ(a->SendRecvStarted, 1);
    }
}

// ChipType 62 at 10 Mbit/s half duplex widens the inter-frame gap: T carries 0x80000 and two
// EXT_MAC words change their bits, D4 := (old & 0x1FFE) | 0xA000, 2F8 := (old & 0xFDF4) | 0x1F4.
TEST_F(WriteSequenceTest, TenHalfOnTheNewestChipAdjustsTheGapWords)
{
    DataPathOptions options;
    options.Chip = 62;
    PMP_ADAPTER a = Start(options);
    Quiet(a);
    a->CurrentSpeed = 10;
    a->CurrentDuplex = 1;
    auto* extMac = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
    ASSERT_NE(extMac, nullptr);
    extMac->Set(0xD4, 0xFFFF1234);
    extMac->Set(0x2F8, 0xFFFF1234);
    const uint32_t r = 0x0600 | (a->RxDescFormat == 2 ? 0x1010000u : 0u);
    Log().Mark("start");
    UnderDataPathLocks([&] { NICStartSendRecv(a, TRUE); });
    EXPECT_EQ(Writes("start", sim::LogSpace::ExtMac),
              (std::vector<std::string>{W(16, 0xD4, 0xB234), W(16, 0x2F8, 0x11F4)}));
    EXPECT_EQ(Writes("start", sim::LogSpace::Mmio),
              (std::vector<std::string>{W(32, 0x44, r), W(32, 0x40, 0x00080500), W(8, 0x57, 4), W(8, 0x37, 0x0C),
                                        W(32, 0x44, r | 0x0A)}));
}

// The stop: accept bits cleared, the software reset, then every interrupt source closed.
TEST_F(WriteSequenceTest, StopClearsAcceptBitsResetsAndMasks)
{
    PMP_ADAPTER a = Start();    // ChipType 46
    Quiet(a);
    UnderDataPathLocks([&] { NICStartSendRecv(a, TRUE); });
    const uint32_t r = 0x0600 | (a->RxDescFormat == 2 ? 0x1010000u : 0u);
    std::vector<std::string> expected = {W(32, 0x44, r), W(8, 0x37, 0x10), W(16, 0x3C, 0)};
    // The queue masks by what the chip has: one 16-bit pair for two queues, three bytes for four.
    if (a->MaxRssQueues == 2) {
        expected.push_back(W(16, 0x84, 0));
    } else if (a->MaxRssQueues == 4) {
        expected.insert(expected.end(), {W(8, 0x84, 0), W(8, 0x85, 0), W(8, 0xC0, 0)});
    }
    Log().Mark("stop");
    UnderDataPathLocks([&] { NICStopSendRecv(a, FALSE, FALSE, TRUE); });
    EXPECT_EQ(Writes("stop", sim::LogSpace::Mmio), expected);
}

// Link-up writes EXT_MAC 0x1BC and 0x1DC by speed on the chips that tune them; link loss writes
// the 10 Mbit/s pair. The power-feature register 0xDC that the start toggles is left aside (its
// switch is not built yet).
TEST_F(WriteSequenceTest, LinkUpTunesTheExtMacPairBySpeed)
{
    struct Case {
        int Chip;
        uint16_t Speed;
        uint32_t First, Second;
    };
    const Case cases[] = {
        {40, 1000, 0x11, 0x05}, {40, 100, 0x1F, 0x05}, {40, 10, 0x1F, 0x3F},
        {41, 1000, 0x11, 0x1F}, {41, 100, 0x1F, 0x1F}, {41, 10, 0x1F, 0x2D},
        {46, 1000, 0, 0},       // no tuning on this chip
    };
    auto tuning = [&](const char* mark) {
        std::vector<std::string> out;
        for (const auto& w : Log().WritesSince(mark, sim::LogSpace::ExtMac, Dev().Index())) {
            if (w.Address != 0xDC) out.push_back(w.Text());
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ChipType " << c.Chip << " at " << c.Speed);
        StartChip(c.Chip);
        std::vector<std::string> up;
        if (c.First != 0) up = {W(32, 0x1BC, c.First), W(32, 0x1DC, c.Second)};
        Log().Mark("up");
        LinkUp(c.Speed, true);
        EXPECT_EQ(tuning("up"), up);

        // Then the ring reset clears EXT_MAC 0x3A0-0x3AC on the chips that have them.
        std::vector<std::string> down;
        if (c.First != 0) down = {W(32, 0x1BC, 0x1F), W(32, 0x1DC, c.Chip == 40 ? 0x3F : 0x2D)};
        if (c.Chip == 46) down = {W(32, 0x3A0, 0), W(32, 0x3A4, 0), W(32, 0x3A8, 0), W(32, 0x3AC, 0)};
        Log().Mark("down");
        Partner().Unplug();
        for (int i = 0; i < 40 && Adapter()->MediaState != MediaConnectStateDisconnected; i++) Advance(100000);
        ASSERT_EQ(Adapter()->MediaState, static_cast<ULONG>(MediaConnectStateDisconnected));
        EXPECT_EQ(tuning("down"), down);
    }
}

// At gigabit the early chips get a PHY word on page 1 at link-up, page 0 selected again after
// it; other speeds and later chips get none.
TEST_F(WriteSequenceTest, GigabitLinkUpPhyWordOnTheEarlyChips)
{
    const struct {
        int Chip;
        uint16_t Speed;
        bool Written;
    } cases[] = {{2, 1000, true}, {3, 1000, true}, {7, 1000, true}, {9, 1000, true},
                 {2, 100, false}, {6, 1000, false}, {10, 1000, false}};
    const std::vector<std::string> word = {W(16, 0x1F, 1), W(16, 0x10, 0xF01B), W(16, 0x1F, 0)};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ChipType " << c.Chip << " at " << c.Speed);
        StartChip(c.Chip);
        Log().Mark("up");
        LinkUp(c.Speed, true);
        const std::vector<std::string> phy = Writes("up", sim::LogSpace::Phy);
        const bool found = std::search(phy.begin(), phy.end(), word.begin(), word.end()) != phy.end();
        EXPECT_EQ(found, c.Written) << testing::PrintToString(phy);
        EXPECT_EQ(std::count(phy.begin(), phy.end(), word[1]), c.Written ? 1 : 0);
    }
}

// Pause functions of the link-state indication from the flow-control setting: 1 send only,
// 2 and 3 both ways, anything else unsupported.
TEST_F(WriteSequenceTest, PauseFunctionsFollowTheFlowControlSetting)
{
    const struct {
        UCHAR FlowControl;
        ULONG Pause;
        ULONG Flags;
    } cases[] = {
        {0, NdisPauseFunctionsUnsupported, 0x07}, {1, NdisPauseFunctionsSendOnly, 0x0F},
        {2, NdisPauseFunctionsSendAndReceive, 0x0F}, {3, NdisPauseFunctionsSendAndReceive, 0x0F},
        {4, NdisPauseFunctionsUnsupported, 0x0F},
    };
    PMP_ADAPTER a = Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.FlowControl));
        Host().ClearRecorders();
        Run(
            [&] {
                NdisDprAcquireSpinLock(&a->Lock);
                a->FlowControl = c.FlowControl;
                a->LinkAutoNeg = 1;
                a->CurrentSpeed = 1000;
                a->CurrentDuplex = 2;
                a->MediaState = MediaConnectStateConnected;
                NICIndicateLinkState(a, TRUE);
                NdisDprReleaseSpinLock(&a->Lock);
            },
            DISPATCH_LEVEL);
        const auto& all = Host().StatusIndications();
        ASSERT_EQ(all.size(), 1u);
        NDIS_LINK_STATE state;
        ASSERT_GE(all[0].Payload.size(), sizeof(state));
        std::memcpy(&state, all[0].Payload.data(), sizeof(state));
        EXPECT_EQ(state.PauseFunctions, c.Pause);
        EXPECT_EQ(state.AutoNegotiationFlags, c.Flags);
    }
}

// The moderation settings (the setting itself, the dynamic switch, the busy percentage and its
// tick count, the thresholds) change only while SwIntMitiIntervalLock is held for writing: by
// the watchdog's traffic sampling, the link-up update and the moderation request.
TEST_F(WriteSequenceTest, ModerationChangesOnlyUnderTheWriteSide)
{
    if (!NdisAtLeast(0x620)) {
        GTEST_SKIP() << "the NDIS 6.0 builds have no read-write lock here";
    }
    DataPathOptions options;
    options.Oid = [](PMP_ADAPTER a, PNDIS_OID_REQUEST request) { return MPSetInformation(a, request); };
    options.Registry = {{"*InterruptModeration", 1}};   // link-up computes thresholds only then
    PMP_ADAPTER a = Start(options);
    auto snapshot = [a] {
        return std::vector<ULONG>{a->InterruptModeration, a->DynamicModerationOn, a->BusyThresholdPercent,
                                  a->DimTickCount, a->BusyThreshold1, a->BusyThreshold2, a->IntrTimerValue};
    };
    std::vector<ULONG> last = snapshot();
    unsigned writeSections = 0;
    unsigned changedInside = 0;
    std::vector<std::string> outside;
    Host().SetRwLockObserver([&](const void* lock, host::RwLockSide side, bool acquired) {
        if (lock != a->SwIntMitiIntervalLock) return;
        const std::vector<ULONG> now = snapshot();
        const bool leavingWrite = side == host::RwLockSide::Write && !acquired;
        if (now != last) {
            if (leavingWrite) {
                changedInside++;
            } else {
                outside.push_back(std::string(acquired ? "before taking" : "releasing") + " the " +
                                  (side == host::RwLockSide::Write ? "write" : "read") + " side");
            }
        }
        writeSections += side == host::RwLockSide::Write && acquired;
        last = now;
    });

    LinkUp(1000, true);
    for (int tick = 0; tick < 12; tick++) {
        Partner().Send({UdpFrame(1000, tick)});
        Advance(100000);
    }
    // Link-up recomputes the thresholds for the new speed: a link that comes back at 100 Mbit/s
    // after one at 1000 changes them inside the link-up's own write section.
    const ULONG gigabitThreshold1 = a->BusyThreshold1;
    Partner().Unplug();
    for (int i = 0; i < 40 && a->MediaState != MediaConnectStateDisconnected; i++) Advance(100000);
    ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateDisconnected));
    const unsigned beforeLinkUp = changedInside;
    LinkUp(100, true);
    EXPECT_NE(a->BusyThreshold1, gigabitThreshold1) << "the link-up at 100 Mbit/s changed nothing";
    EXPECT_GT(changedInside, beforeLinkUp) << "the link-up changed nothing under the write side";
    NDIS_INTERRUPT_MODERATION_PARAMETERS p;
    std::memset(&p, 0, sizeof(p));
    p.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_INTERRUPT_MODERATION_PARAMETERS_REVISION_1,
                static_cast<USHORT>(NDIS_SIZEOF_INTERRUPT_MODERATION_PARAMETERS_REVISION_1)};
    for (auto setting : {NdisInterruptModerationDisabled, NdisInterruptModerationEnabled}) {
        p.InterruptModeration = setting;
        std::vector<uint8_t> data(reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + sizeof(p));
        EXPECT_EQ(Host().Set(DeviceIndex(), OID_GEN_INTERRUPT_MODERATION, data, DISPATCH_LEVEL).Status,
                  NDIS_STATUS_SUCCESS);
    }
    Host().SetRwLockObserver(nullptr);
    if (snapshot() != last) outside.push_back("after the last release");

    EXPECT_TRUE(outside.empty()) << outside.size() << " change(s) outside the write side, first "
                                 << (outside.empty() ? "" : outside[0]);
    EXPECT_GE(writeSections, 4u);
    EXPECT_GE(changedInside, 2u) << "the sampling and the request changed something";
}

}  // namespace
}  // namespace qxe::test
