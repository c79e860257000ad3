// MAC configuration against the simulated chip: the order of HwConfigure's writes, the
// per-generation register block, frame limits, receive queues, the firmware interrupt masks,
// locks, and the small routines around it (counters, MAC-OCP pairs, control bytes,
// header-data split, the shutdown PHY modes).

#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

class MacConfigTest : public PhyMacTest {
protected:
    std::vector<std::string> Configure(BOOLEAN noLock = TRUE, BOOLEAN aspm = FALSE)
    {
        AccessLines().clear();
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        Run([&] { status = HwConfigure(a, aspm, noLock); }, noLock ? PASSIVE_LEVEL : DISPATCH_LEVEL);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        return AllWrites();
    }

    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

// The chip configuration register n changed under the unlock, as the trace shows it.
std::vector<std::string> ConfigByte(int n, unsigned value)
{
    return {"MMIO W8 0x50 0xc0", "MMIO W8 " + phymac::TraceHex(0x51 + n) + " " + phymac::TraceHex(value),
            "MMIO W8 0x50 0x0"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(MacConfigTest, CommonStepsRunInOrder)
{
    Start(9);
    const auto writes = Configure();
    ExpectInOrder(writes, Join({
        {"MMIO W8 0x37 0x10"},                                      // software reset
        {"MMIO W32 0x14 0x1", "MMIO W32 0x10 0x7a000040"},           // tally block, no command
        ConfigByte(5, 0x00), ConfigByte(3, 0x00),                    // wake bits cleared
        {"MMIO W16 0xe0 0x40"},                                     // VLAN tag removal
        {"MMIO W32 0x20 0x7b000000", "MMIO W32 0x24 0x1",            // transmit rings
         "MMIO W32 0x28 0x0", "MMIO W32 0x2c 0x0"},
        {"MMIO W32 0xe4 0x7c000000", "MMIO W32 0xe8 0x1"},           // receive ring
        {"MMIO W16 0xda 0x5f3", "MMIO W8 0xec 0x3f"},               // 1514 + 9, no jumbo
        ConfigByte(4, 0x00),                                         // jumbo bits cleared
        {"MMIO W16 0xe0 0x40", "MMIO W16 0xe2 0x0"},
    }));
    EXPECT_FALSE(Contains(writes, "MMIO W16 0x3c 0xa800"));
}

TEST_F(MacConfigTest, HighPriorityRingIsRegisteredWhenItExists)
{
    Start(46, {}, {{"*PriorityVLANTag", 1}});
    ExpectInOrder(Configure(), {"MMIO W32 0x28 0x7b100000", "MMIO W32 0x2c 0x1"});
}

struct PerChipCase {
    int Chip;
    std::vector<std::pair<std::string, uint32_t>> Registry;
    std::function<void(PMP_ADAPTER)> Prepare;
    std::vector<std::string> Block;     // after CtrlRegEC, in order
    std::vector<std::string> Absent;
};

TEST_F(MacConfigTest, PerChipBlockFollowsTheFrameSetUp)
{
    const UCHAR address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<PerChipCase> cases = {
        {14, {}, {}, Join({{"MMIO W8 0xd1 0xf8"}, ConfigByte(1, 0x00)}), {}},
        {14, {{"EnableAspm", 0}}, {}, ConfigByte(1, 0x00), {"MMIO W8 0xd1 0xf8"}},
        {34, {}, {}, Join({ConfigByte(2, 0x08), ConfigByte(5, 0x02), ConfigByte(1, 0x00)}), {}},
        {16, {}, {}, ConfigByte(1, 0x00), {"MMIO W8 0xd1 0xf8", "MMIO W8 0x53 0x8"}},
        {52, {}, {}, ConfigByte(1, 0x00), {"MMIO W8 0xd1 0xf8", "MMIO W8 0x53 0x8"}},
        // The oldest parts and 18-25 have no block at all.
        {20, {}, {}, {}, {"MMIO W8 0x52 0x0", "MMIO W8 0xd1 0xf8", "MMIO W8 0xf1 0x28"}},
        {26, {}, {}, {"MMIO W8 0xf1 0x28", "MMIO W8 0xd3 0x3e"}, {}},
        {36, {}, {},
         Join({ConfigByte(1, 0x00), {"MMIO W8 0xf3 0x20", "MMIO W8 0xf3 0x0", "MMIO W8 0xd3 0x3e",
                                     "MMIO W8 0xd0 0x0", "MMIO W8 0xd1 0xc"}}),
         {"MMIO W8 0xf1 0x76"}},
        {38, {}, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->RegD2Bit3Enable = 1; },
         Join({ConfigByte(1, 0x00), {"MMIO W8 0xf3 0x20", "MMIO W8 0xf3 0x0", "MMIO W8 0xd3 0x3e",
                                     "MMIO W8 0xd0 0x80", "MMIO W8 0xf1 0x76"},
               ConfigByte(5, 0x00), {"MMIO W8 0xd2 0x8", "MMIO W8 0xd1 0xc"}}),
         {}},
        {39, {}, [&](PMP_ADAPTER a) { std::memcpy(a->CurrentAddress, address, 6); },
         {"MMIO W8 0x50 0xc0", "EXTMAC W32 0xf0 0x11000000", "EXTMAC W32 0xf4 0x55443322",
          "MMIO W8 0x50 0x0", "EXTMAC W32 0xc8 0x100002", "EXTMAC W32 0xe8 0x100006",
          "EXTMAC W32 0xd4 0xc00", "MMIO W8 0x1a 0x0", "EXTMAC W32 0x1b0 0x0"},
         {}},
        {41, {}, {},
         {"EXTMAC W32 0xc8 0x100002", "EXTMAC W32 0xe8 0x100006", "EXTMAC W32 0xd4 0xc00",
          "EXTMAC W32 0x1b0 0x0"},
         {"EXTMAC W32 0xf0 0x11000000", "MMIO W8 0x1a 0x0"}},
        {46, {}, {},
         {"EXTMAC W32 0xc8 0x80002", "EXTMAC W8 0xcc 0x38", "EXTMAC W8 0xd0 0x48",
          "EXTMAC W32 0xe8 0x100006", "EXTMAC W32 0xd4 0x1f80", "EXTMAC W16 0x5f0 0x4f87",
          "MMIO W8 0xd0 0x80", "EXTMAC W32 0x1b0 0x0", "EXTMAC W32 0x2fc 0x1"},
         {}},
        // ChipType 44 gets the same block without the 0xD4 change.
        {44, {}, {},
         {"EXTMAC W32 0xe8 0x100006", "EXTMAC W16 0x5f0 0x4f87", "MMIO W8 0xd0 0x80",
          "EXTMAC W32 0x2fc 0x1"},
         {"EXTMAC W32 0xd4 0x1f80", "EXTMAC W32 0xd4 0x1f00"}},
        {59, {}, {},
         {"EXTMAC W32 0xd4 0x1f80", "EXTMAC W32 0x2fc 0x1", "OCP.MAC W16 0xd3c0 0x3a9",
          "OCP.MAC W16 0xd3c2 0x0", "OCP.MAC W16 0xd3c4 0x1"},
         {}},
        {61, {}, [](PMP_ADAPTER a) { a->MacOcpD412Valid = 1; a->MacOcpD412Value = 0x123; },
         {"EXTMAC W32 0xdc 0x10", "EXTMAC W32 0xd4 0x1f00", "EXTMAC W16 0x5f0 0x4f87",
          "MMIO W8 0xd0 0x80", "EXTMAC W32 0x1b0 0x0", "OCP.MAC W16 0xd412 0x123",
          "OCP.MAC W16 0xe056 0x70", "OCP.MAC W16 0xe052 0x8008", "OCP.MAC W16 0xe0d6 0x17f",
          "OCP.MAC W16 0xd420 0x47f"},
         {"EXTMAC W32 0x2fc 0x1"}},
        {57, {}, {},
         {"EXTMAC W32 0xc8 0x80002", "EXTMAC W8 0xcc 0x2f", "EXTMAC W8 0xd0 0x5f",
          "EXTMAC W32 0xe8 0x100006", "EXTMAC W32 0xd4 0x1f80", "EXTMAC W16 0x5f0 0x4f87",
          "MMIO W8 0xd0 0x0", "EXTMAC W32 0x2fc 0x1", "OCP.MAC W16 0xd3e2 0x271",
          "OCP.MAC W16 0xd3e4 0x0", "OCP.MAC W16 0xe860 0x80"},
         {}},
        {55, {}, {}, {"EXTMAC W32 0xd4 0x1f80", "EXTMAC W32 0x2fc 0x1"}, {"MMIO W8 0xd0 0x0"}},
        {60, {}, {}, {"EXTMAC W32 0xc8 0x2", "EXTMAC W32 0xe8 0x6", "EXTMAC W32 0xd4 0xc00"}, {}},
    };
    for (const PerChipCase& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip);
        Start(tc.Chip, {}, tc.Registry);
        if (tc.Prepare) tc.Prepare(a);
        Dev().PokeReg(0xD3, 1, 0);
        const auto writes = Configure();
        std::vector<std::string> expected = {"MMIO W8 0xec 0x3f"};
        expected.insert(expected.end(), tc.Block.begin(), tc.Block.end());
        expected.push_back("MMIO W16 0xe2 0x0");
        ExpectInOrder(writes, expected);
        for (const std::string& absent : tc.Absent) {
            EXPECT_FALSE(Contains(writes, absent)) << absent;
        }
        Next();
    }
}

TEST_F(MacConfigTest, SavedControlWordIsPutBack)
{
    Start(38);
    ASSERT_TRUE(a->RestoreCtrlReg18);
    a->SavedCtrlReg18 = 0x1234;
    a->SavedChipConfig4Bit6 = 1;
    ExpectInOrder(Configure(), Join({{"MMIO W8 0xd1 0xc", "MMIO W16 0x18 0x1234"}, ConfigByte(4, 0x40),
                                     {"MMIO W16 0xe2 0x0"}}));
}

TEST_F(MacConfigTest, JumboFramesSetTheControlByteAndChipBits)
{
    struct Case {
        int Chip;
        uint32_t Jumbo;
        unsigned Ec;
        std::vector<std::string> Bits;
    };
    const Case cases[] = {
        {9, 1514, 0x3F, ConfigByte(4, 0x00)},
        {38, 1514, 0x3F, Join({ConfigByte(3, 0x00), ConfigByte(4, 0x00)})},
        {46, 1514, 0x3F, ConfigByte(3, 0x00)},      // only the bit-1 clear of 0x54
        {9, 9014, 0x27, ConfigByte(4, 0x05)},
        {11, 9014, 0x27, ConfigByte(4, 0x01)},
        {17, 9014, 0x32, Join({ConfigByte(3, 0x04), ConfigByte(4, 0x02)})},
        {38, 9014, 0x24, Join({ConfigByte(3, 0x04), ConfigByte(4, 0x01)})},
        {46, 9014, 0x27, ConfigByte(3, 0x00)},
        {14, 9014, 0x3F, Join({ConfigByte(3, 0x04), ConfigByte(4, 0x02)})},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip << " jumbo " << tc.Jumbo);
        Start(tc.Chip, {}, {{"*JumboPacket", tc.Jumbo}});
        const auto writes = Configure();
        std::vector<std::string> expected = {"MMIO W8 0xec " + phymac::TraceHex(tc.Ec)};
        expected.insert(expected.end(), tc.Bits.begin(), tc.Bits.end());
        ExpectInOrder(writes, expected);
        EXPECT_EQ(Dev().PeekReg(0xDA, 2), tc.Jumbo + 9);
        Next();
    }
}

TEST_F(MacConfigTest, FurtherReceiveRingsByDescriptorFormat)
{
    // One queue: only the ring-0 registers; EXT_MAC 0xD0-0xE4 sees nothing but the clears of
    // the receive-side scaling settings.
    Start(26);
    auto writes = Configure();
    for (const std::string& w : Writes("EXTMAC")) {
        const unsigned long address = std::stoul(w.substr(w.find("0x")), nullptr, 16);
        if (address >= 0xD0 && address <= 0xE4) EXPECT_TRUE(w.size() > 4 && w.compare(w.size() - 4, 4, " 0x0") == 0) << w;
    }

    // Four queues with 16-byte descriptors: rings 1-3 in EXT_MAC 0xD0-0xE4.
    a->RssQueueCount = 4;
    writes = Configure();
    ExpectInOrder(writes, {"MMIO W32 0xe4 0x7c000000", "MMIO W32 0xe8 0x1",
                           "EXTMAC W32 0xd0 0x7c010000", "EXTMAC W32 0xd4 0x1",
                           "EXTMAC W32 0xd8 0x7c020000", "EXTMAC W32 0xdc 0x1",
                           "EXTMAC W32 0xe0 0x7c030000", "EXTMAC W32 0xe4 0x1"});
    Next();

    // Interleaved format: the queue count is programmed and no further ring is written.
    Start(46);
    a->RssQueueCount = 4;
    writes = Configure();
    EXPECT_TRUE(Contains(writes, "EXTMAC W16 0xc0 0x8"));
    EXPECT_FALSE(Contains(writes, "EXTMAC W32 0xd0 0x7c010000"));
}

TEST_F(MacConfigTest, ReceiveChecksumBitFollowsOffloadsAndLargeSends)
{
    struct Case {
        const char* What;
        std::function<void(PMP_ADAPTER)> Set;
        unsigned Word;
    };
    const Case cases[] = {
        {"nothing on", [](PMP_ADAPTER) {}, 0x0040},
        {"IPv6 LSO alone", [](PMP_ADAPTER a) { a->LsoV2IPv6 = 1; }, 0x0060},
        {"UDP/IPv4 check", [](PMP_ADAPTER a) { a->RxChecksumIPv4Udp = 1; }, 0x0060},
        {"software VLAN", [](PMP_ADAPTER a) { a->RxExtra4 = 1; }, 0x0000},
        {"firmware wants checksums",
         [](PMP_ADAPTER a) { a->OobChannelReady = 1; a->OobForceRxChecksum = 1; }, 0x0060},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(46);
        Dev().PokeReg(0xE0, 2, 0x8F9C);     // bits the newest chips do not keep
        tc.Set(a);
        ExpectInOrder(Configure(), {"MMIO W16 0xe0 " + phymac::TraceHex(tc.Word)});
        Next();
    }
    // The oldest PCI part keeps its own bits and adds bits 14, 3 and, for 64-bit DMA, 4.
    Start(2);
    a->DmaAddress64 = 1;
    ExpectInOrder(Configure(), {"MMIO W16 0xe0 0x4058"});
}

TEST_F(MacConfigTest, FirmwareInterruptMaskOnlyOutsideStartUp)
{
    struct Case {
        int Chip;
        UCHAR DashType;
        BOOLEAN NoLock;
        std::vector<std::string> Masks;
    };
    const Case cases[] = {
        {57, 2, FALSE, {"MMIO W8 0xfa 0x4f", "MMIO W16 0x3c 0x9000"}},
        {51, 1, FALSE, {"MMIO W16 0x3c 0xa800"}},
        {57, 2, TRUE, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip << " noLock " << int(tc.NoLock));
        Start(tc.Chip);
        a->DashEnabled = 1;
        a->DashType = tc.DashType;
        const auto writes = Configure(tc.NoLock);
        if (tc.Masks.empty()) {
            EXPECT_FALSE(Contains(writes, "MMIO W16 0x3c 0x9000"));
            EXPECT_FALSE(Contains(writes, "MMIO W8 0xfa 0x4f"));
        } else {
            ExpectInOrder(writes, tc.Masks);
        }
        Next();
    }
}

TEST_F(MacConfigTest, FirmwareRingAddressesByFirmwareGeneration)
{
    Start(51);
    a->DashEnabled = 1;
    a->DashType = 1;
    a->FwRecvDescPa.QuadPart = 0x2AB000100LL;
    a->FwSendDescPa.QuadPart = 0x2AB000200LL;
    ExpectInOrder(Configure(), {"EXTMAC W32 0xf8 0xab000100", "EXTMAC W32 0xfc 0x2",
                                "EXTMAC W32 0xf0 0xab000200", "EXTMAC W32 0xf4 0x2"});
}

TEST_F(MacConfigTest, StartUpTakesNoLockAndTheOtherPathsKeepTheOrder)
{
    for (int chip : {51, 57, 46, 38}) {
        SCOPED_TRACE(testing::Message() << "chip " << chip);
        Start(chip);
        a->DashEnabled = chip == 51 || chip == 57;
        const auto acquires = [&] {
            return Host().CallCount("NdisAcquireSpinLock") + Host().CallCount("NdisDprAcquireSpinLock");
        };
        // The only lock allowed is the driver-wide one that keeps each configuration-port
        // address and data access together (one per address written to 0xCF8).
        const auto portAddresses = [&] {
            return Host().CallCount("__outdword") + Host().CallCount("WRITE_PORT_ULONG");
        };
        const auto before = acquires();
        const auto addressesBefore = portAddresses();
        Configure(TRUE);
        EXPECT_EQ(acquires() - before, portAddresses() - addressesBefore) << "start-up configuration took a lock";
        // Reset, D0 and receive-restart run at dispatch level with locks; the verifier checks
        // their order (teardown fails the test on a violation).
        a->HwAccessSerialize = 1;
        Configure(FALSE, TRUE);
        EXPECT_GT(acquires(), before);
        Next();
    }
}

TEST_F(MacConfigTest, LinkListWaitAndResetRequestComeFirstOnTheNewestMac)
{
    Start(58);
    Dev().PokeReg(0xD3, 1, 0x02);   // link list ready
    ExpectInOrder(Configure(), {"OCP.MAC W16 0xd4de 0x8000", "MMIO W8 0x37 0x10"});
}

TEST_F(MacConfigTest, ChannelTuningByChip)
{
    struct Case {
        int Chip;
        uint32_t Jumbo;
        std::vector<std::string> Writes;
    };
    const Case cases[] = {
        {40, 1514, {"EXTMAC W32 0x1b0 0x10", "EXTMAC W32 0xcc 0x50", "EXTMAC W32 0xd0 0x7ff0060"}},
        {40, 9014, {"EXTMAC W32 0x1b0 0x10", "EXTMAC W32 0xcc 0x28", "EXTMAC W32 0xd0 0x7ff0038"}},
        {42, 1514, {"EXTMAC W32 0x1b0 0x10", "EXTMAC W32 0xcc 0x50", "EXTMAC W32 0xd0 0x60",
                    "EXTMAC W32 0x1d0 0x10", "EXTMAC W32 0xcc 0x50", "EXTMAC W32 0xd0 0x60"}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip << " jumbo " << tc.Jumbo);
        Start(tc.Chip, {}, {{"*JumboPacket", tc.Jumbo}});
        ASSERT_TRUE(a->ExtMacCcTuneEnabled);
        std::vector<std::string> expected = {"MMIO W16 0xe2 0x0"};
        expected.insert(expected.end(), tc.Writes.begin(), tc.Writes.end());
        ExpectInOrder(Configure(), expected);
        Next();
    }
}

TEST_F(MacConfigTest, CounterModesAndTallyResetByChip)
{
    struct Case {
        int Chip;
        ULONG OptionV2;
        UCHAR ResetAtInit, SoftwareOk, Baseline;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0},  {1, 0, 0, 0, 0},  {2, 0, 0, 1, 1},  {6, 0, 0, 1, 0},
        {12, 0, 0, 1, 1}, {14, 0, 1, 1, 0}, {36, 0, 1, 0, 0}, {36, 0x20, 1, 1, 0},
        {43, 0, 1, 1, 0}, {45, 0, 1, 0, 0}, {59, 0, 1, 1, 0}, {62, 0, 1, 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip << " option " << tc.OptionV2);
        Start(tc.Chip);
        a->HwOptionV2 = tc.OptionV2;
        a->GoodTransmits = 5;
        a->GoodReceives = 6;
        a->TxAbort = a->RcvOverrun = a->AlignmentErrors = a->OneCollisions = 7;
        EXPECT_EQ(Call([&] { return HwClearAllCounters(a); }), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->GoodTransmits + a->GoodReceives, 0u);
        EXPECT_EQ(a->TxAbort + a->RcvOverrun + a->AlignmentErrors + a->OneCollisions, 0u);
        EXPECT_EQ(a->TallyResetAtInit, tc.ResetAtInit);
        EXPECT_EQ(a->TallySoftwareOkCount, tc.SoftwareOk);
        EXPECT_EQ(a->TallyBaselineMode, tc.Baseline);
        const std::vector<std::string> reset = {"W32 0x14 0x1", "W32 0x10 0x7a000041"};
        EXPECT_EQ(Writes("MMIO"), tc.ResetAtInit ? reset : std::vector<std::string>{});
        Next();
    }
}

TEST_F(MacConfigTest, MacOcpPairsByModeAndOption)
{
    struct Case {
        UCHAR Mode;
        ULONG Optimize;
        std::vector<std::string> Writes;
    };
    const Case cases[] = {
        {1, 0x400, {"W16 0xe098 0x2"}},
        {1, 0, {"W16 0xe098 0xaa2"}},
        {2, 0x400, {"W16 0xd3c0 0x0", "W16 0xd3c2 0x0"}},
        {2, 0, {"W16 0xd3c0 0x3f8", "W16 0xd3c2 0x0"}},
        {0, 0, {}},
    };
    Start(46);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(tc.Mode) << " optimize " << tc.Optimize);
        a->MacOcpSetMode = tc.Mode;
        a->HwOptimize = tc.Optimize;
        AccessLines().clear();
        Run([&] {
            if (tc.Optimize & 0x400) {
                HwWriteMacOcpSetA(a, TRUE);
            } else {
                HwWriteMacOcpSetB(a, TRUE);
            }
        }, DISPATCH_LEVEL);
        EXPECT_EQ(Writes("OCP.MAC"), tc.Writes);
    }
}

TEST_F(MacConfigTest, ControlBytesAroundTraffic)
{
    struct Case {
        int Chip;
        uint32_t Offset;
        unsigned Start, Cleared, Set;
    };
    const Case cases[] = {
        {24, 0xF4, 0xFF, 0xFC, 0xFD},
        {30, 0xF2, 0xFF, 0xF8, 0xFD},
        {38, 0xF2, 0x02, 0x00, 0x05},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << tc.Chip);
        Start(tc.Chip);
        Dev().PokeReg(tc.Offset, 1, tc.Start);
        Run([&] { HwClearCsrF2F4Bits(a); });
        EXPECT_EQ(Dev().PeekReg(tc.Offset, 1), tc.Cleared);
        Dev().PokeReg(tc.Offset, 1, tc.Start);
        AccessLines().clear();
        Run([&] { HwSetCsrF2F4Bits(a, TRUE); }, DISPATCH_LEVEL);
        EXPECT_EQ(Dev().PeekReg(tc.Offset, 1), tc.Set);
        // The tally address is rewritten first, without a command bit.
        ExpectInOrder(Writes("MMIO"), {"W32 0x14 0x1", "W32 0x10 0x7a000040"});
        Next();
    }
    Start(46);
    Dev().PokeReg(0xF2, 1, 0xFF);
    Run([&] {
        HwClearCsrF2F4Bits(a);
        HwSetCsrF2F4Bits(a, TRUE);
    });
    EXPECT_TRUE(Writes("MMIO").empty());
}

TEST_F(MacConfigTest, HeaderDataSplitWord)
{
    Start(46);
    a->HdsHeaderSize = 256;
    sim::IndirectSpace* space = Dev().GetSpace(sim::Space::ExtMac);
    auto* ext = dynamic_cast<sim::PlainSpace*>(space);
    ASSERT_NE(ext, nullptr);
    ext->Set(0xBC, 0x00060000);     // word 0xBE = 0x0006
    Run([&] { HwSetExtMacBEBit0(a, TRUE); });
    EXPECT_EQ(ext->Get(0xBC) >> 16, 0x2003u);
    Run([&] { HwSetExtMacBEBit0(a, FALSE); });
    EXPECT_EQ(ext->Get(0xBC) >> 16, 0x2002u);

    // HwConfigure turns it on only when the registry asked and NDIS granted it.
    ext->Set(0xBC, 0);
    a->HeaderDataSplit = 1;
    a->HdsActive = 0;
    Configure();
    EXPECT_EQ(ext->Get(0xBC) >> 16, 0u);
    a->HdsActive = 1;
    Configure();
    EXPECT_EQ(ext->Get(0xBC) >> 16, 0x2001u);
}

TEST_F(MacConfigTest, ShutdownPhyModesAreUndone)
{
    Start(38);
    a->ShutdownPhyMode = 1;
    auto& phy = *models.Phy;

    a->ShutdownPhyModeStyle = 1;
    phy.Set(5, 26, 0xFFFF);
    Configure();
    EXPECT_EQ(phy.Get(5, 26), 0xFEFE);
    EXPECT_EQ(phy.Page(), 0);

    // Style 2 comes after the feature switches of the configuration (green Ethernet, the
    // advanced-EEE sub-feature): its writes end the PHY sequence.
    a->ShutdownPhyModeStyle = 2;
    Configure();
    const std::vector<std::string> style2 = {"page=0x7", "p0x7:30=0x2c", "p0x7:22=0x400", "page=0x5",
                                             "p0x5:5=0x8b80", "p0x5:6=0x80", "page=0x0"};
    const auto phyWrites = PhyWrites();
    ASSERT_GE(phyWrites.size(), style2.size());
    EXPECT_EQ(std::vector<std::string>(phyWrites.end() - style2.size(), phyWrites.end()), style2);

    a->ShutdownPhyModeStyle = 3;
    phy.Set(6, 27, 0x1234);
    phy.Set(6, 28, 0x5678);
    Configure();
    EXPECT_EQ(phy.Get(6, 19), 0x1234);
    EXPECT_EQ(phy.Get(6, 20), 0x5678);
    EXPECT_EQ(phy.Get(6, 27), 0x0000);
    EXPECT_EQ(phy.Get(6, 28), 0xFFFF);
    EXPECT_EQ(phy.Get(6, 17) & 0x0200, 0x0200);
    EXPECT_EQ(phy.Get(1, 19) & 0x8000, 0x8000);
    EXPECT_EQ(phy.Page(), 0);

    // Nothing saved (register 27 zero): nothing is copied.
    phy.Set(6, 19, 0);
    Configure();
    EXPECT_EQ(phy.Get(6, 19), 0);
}

}  // namespace
}  // namespace qxe::test
