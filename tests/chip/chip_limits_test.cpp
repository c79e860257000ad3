// Resource limits and offload defaults: transmit blocks and descriptors, the jumbo clamp, the
// offloads each chip offers and the registry choices withdrawn with them.
#include "chip_fixture.h"

namespace qxe::test {
namespace {

// Checks the limits and offload settings an adapter ends up with, given a chip, registry requests
// and optional hardware changes. Limits runs the whole chain: Make builds the device and reads the
// registry, RunCapabilities identifies the chip and fills in what it can do, and RunLimits then
// cuts the requests down to that. Tests therefore compare adapter fields with what was asked for.
// Cases that must change chip memory before identification, or look at an earlier stage, call the
// steps themselves.
class ChipLimitsTest : public ChipTest {
protected:
    // Takes registry before adjust, the reverse of Make, because most cases here vary the
    // registry. Chip 1 cannot be used, as its identification fails.
    PMP_ADAPTER Limits(int chip, const std::vector<std::pair<std::string, uint32_t>>& registry = {},
                       const Adjust& adjust = {})
    {
        PMP_ADAPTER a = Make(chip, adjust, registry);
        RunCapabilities(a);
        RunLimits(a);
        return a;
    }
};

TEST_F(ChipLimitsTest, SendResources)
{
    struct Case {
        int Chip;
        uint32_t TransmitBuffers, PriorityTag;
        uint32_t Tcb, PerTcb;
        uint16_t Desc, DescHpq;
    };
    // Desc is Tcb times PerTcb: 42 x 24 = 1008 on chip 8, 64 x 64 = 4096 on chip 20. Of 128
    // requested buffers chip 0 keeps all and chip 6 keeps 64, while chip 16 gets the 100 it asked
    // for. The one row with priority tagging is also the one with high-priority descriptors, 8 x
    // 64 = 512.
    const Case cases[] = {
        {8, 128, 0, 42, 24, 1008, 0},     // 42 blocks of 24 descriptors
        {0, 128, 0, 128, 16, 2048, 0},
        {6, 128, 0, 64, 16, 1024, 0},
        {12, 128, 0, 64, 16, 1024, 0},
        {20, 128, 0, 64, 64, 4096, 0},
        {16, 100, 0, 100, 64, 6400, 0},
        {46, 16, 1, 32, 64, 2048, 512},   // 16 asked: at least 32; eight high-priority blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Limits(c.Chip, {{"*TransmitBuffers", c.TransmitBuffers},
                                        {"*PriorityVLANTag", c.PriorityTag}});
        EXPECT_EQ(a->NumTcb, c.Tcb);
        EXPECT_EQ(a->TxDescPerTcb, c.PerTcb);
        EXPECT_EQ(a->NumTxDesc, c.Desc);
        EXPECT_EQ(a->NumTxDescHPQ, c.DescHpq);
        FreeAdapter(a);
    }
}

TEST_F(ChipLimitsTest, JumboClamp)
{
    struct Case {
        int Chip;
        uint32_t Jumbo;
        Adjust Setup;
        uint16_t Want;
    };
    // Want is normally the smaller of the request and ChipGroupJumbo: chip 9 asks 5000 and gets
    // 4096, chip 17 asks exactly its 9216 and keeps it. Chip 20 has limit 0 and is left alone.
    // Device ID 0xC5B2 on chip 34 and register 0xF1 on chip 37 bring the result down to 1514
    // although both chips otherwise allow 9216.
    const Case cases[] = {
        {15, 9000, {}, 6144},
        {13, 9000, {}, 1514},
        {20, 9000, {}, 9000},
        {0, 9000, {}, 1514},
        {4, 9000, {}, 7168},
        {9, 5000, {}, 4096},
        {17, 9216, {}, 9216},
        {46, 9000, {}, 9000},
        {34, 9000, [](sim::DeviceConfig& c) { c.DeviceId = 0xC5B2; }, 1514},
        {53, 9000, [](sim::DeviceConfig& c) { c.DeviceId = 0xC5B2; }, 9000},  // not family 0x28000000
        {37, 9000, [](sim::DeviceConfig& c) { c.Registers.push_back({0xF1, 1, 1}); }, 1514},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Limits(c.Chip, {{"*JumboPacket", c.Jumbo}}, c.Setup);
        EXPECT_EQ(a->JumboPacket, c.Want);
        FreeAdapter(a);
    }

    // The no-jumbo variants marked by EXT_MAC byte 0xE6.
    for (int chip : {45, 62}) {
        // Limits would identify the chip before the byte could be set, so the steps are spelled
        // out: the device has to exist for SetSpaceByte, and the byte has to be there when
        // RunCapabilities identifies.
        PMP_ADAPTER a = Make(chip, {}, {{"*JumboPacket", 9000}});
        SetSpaceByte(sim::Space::ExtMac, 0xE6, 0x10);
        RunCapabilities(a);
        RunLimits(a);
        EXPECT_EQ(a->JumboPacket, 1514) << chip;
        FreeAdapter(a);
    }
}

TEST_F(ChipLimitsTest, CardbusAdapterLimitsBursts)
{
    // ChipConfigReg3 bit 3 reports a CardBus bridge.
    const auto cardbus = [](sim::DeviceConfig& c) { c.Registers.push_back({0x54, 1, 0x08}); };
    PMP_ADAPTER a = Limits(2, {{"*JumboPacket", 7000}, {"LimitCbJumboFrame", 1}, {"*LsoV1IPv4", 1}},
                           cardbus);
    EXPECT_EQ(a->IsCardbus, 1);
    EXPECT_EQ(a->TallyDisabled, 1);
    // Chip 2 by itself would allow 7168, so the drop from 7000 to 3072 comes from the CardBus
    // limit.
    EXPECT_EQ(a->JumboPacket, 3072);
    EXPECT_EQ(a->LsoV1Capable, 0);
    // The registry asked for 1; the request is withdrawn together with the capability.
    EXPECT_EQ(a->LsoV1IPv4, 0);
    FreeAdapter(a);

    // With the CardBus limit switched off, the request equals the chip's own ceiling and passes
    // unchanged.
    a = Limits(2, {{"*JumboPacket", 7168}, {"LimitCbJumboFrame", 0}}, cardbus);
    EXPECT_EQ(a->JumboPacket, 7168);
    FreeAdapter(a);

    // Forced by the registry on a PCI chip; ChipConfigReg3 bit 2 stops dynamic thresholds.
    a = Limits(3, {{"RunAsCardbusMode", 1}, {"EnableEngMode", 1}},
               [](sim::DeviceConfig& c) { c.Registers.push_back({0x54, 1, 0x04}); });
    EXPECT_EQ(a->IsCardbus, 1);
    // Stays 0 because the register holds 0x04, without bit 3: CardBus mode forced by the registry
    // does not disable the tally as a detected bridge does.
    EXPECT_EQ(a->TallyDisabled, 0);
    EXPECT_EQ(a->ChipConfig3Bit2, 1);
    EXPECT_EQ(a->NoDynamicThreshold, 1);
}

TEST_F(ChipLimitsTest, OffloadsOfferedByChip)
{
    struct Case {
        int Chip;
        uint8_t Attr, LsoV1, Ipv6, IpOpt, TcpOpt, SwLsoV1, SwLsoV2;
        uint32_t LsoV1Max, LsoV2Max, Mtxcsz;
    };
    // Chips 4 and 5 differ only in Mtxcsz, and chips 40 and 46 agree on capabilities but not on
    // SwLsoV2 and the size limits. A LsoV2Max of 0 goes with the chips that have no IPv6 checksum
    // either.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 64000, 64000, 0},
        {4, 1, 1, 0, 0, 0, 0, 0, 32000, 0, 0},
        {5, 1, 1, 0, 0, 0, 0, 0, 32000, 0, 32500},
        {8, 1, 1, 0, 0, 0, 0, 0, 64000, 0, 0},
        {15, 1, 1, 1, 1, 1, 1, 0, 64000, 16000, 64500},
        {40, 1, 0, 1, 1, 1, 0, 1, 64000, 16000, 16500},
        {46, 1, 0, 1, 1, 1, 0, 0, 64000, 64000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Limits(c.Chip, {{"*TCPChecksumOffloadIPv4", 3}});
        EXPECT_EQ(a->OffloadAttrSupported, c.Attr);
        EXPECT_EQ(a->LsoV1Capable, c.LsoV1);
        EXPECT_EQ(a->Ipv6ChecksumCapable, c.Ipv6);
        EXPECT_EQ(a->IpOptionsCapable, c.IpOpt);
        EXPECT_EQ(a->TcpOptionsCapable, c.TcpOpt);
        EXPECT_EQ(a->SwLsoV1, c.SwLsoV1);
        // Shares the SwLsoV1 column because the two agree on these chips; a chip where they differ
        // would need a column of its own.
        EXPECT_EQ(a->SwChecksumIpOptions, c.SwLsoV1);
        EXPECT_EQ(a->SwLsoV2, c.SwLsoV2);
        EXPECT_EQ(a->LsoV1MaxSize, c.LsoV1Max);
        EXPECT_EQ(a->LsoV2Ipv4MaxSize, c.LsoV2Max);
        EXPECT_EQ(a->LsoV2Ipv6MaxSize, c.LsoV2Max);
        EXPECT_EQ(a->MTXCSZ, c.Mtxcsz);
        // The unknown chip registers no offload at all.
        EXPECT_EQ(a->TCPChecksumOffloadIPv4, c.Chip == 0 ? 0 : 3);
        FreeAdapter(a);
    }
}

TEST_F(ChipLimitsTest, JumboFramesWithdrawTransmitChecksums)
{
    PMP_ADAPTER a = Limits(33, {{"*JumboPacket", 9000}, {"*TCPChecksumOffloadIPv4", 3},
                                {"*UDPChecksumOffloadIPv6", 1}, {"*IPChecksumOffloadIPv4", 2},
                                {"*LsoV2IPv4", 1}, {"*LsoV1IPv4", 1}, {"ENPWMode", 1}});
    // In the checksum keywords 1 is transmit, 2 is receive and 3 is both. Jumbo frames remove the
    // transmit part only: 3 becomes 2, the UDP value 1 becomes 0 and the IP value 2 stays.
    EXPECT_EQ(a->TCPChecksumOffloadIPv4, 2);
    EXPECT_EQ(a->UDPChecksumOffloadIPv6, 0);
    EXPECT_EQ(a->IPChecksumOffloadIPv4, 2);
    EXPECT_EQ(a->LsoV2IPv4, 0);
    EXPECT_EQ(a->LsoV1IPv4, 0);
    EXPECT_EQ(a->Ipv6ChecksumCapable, 0);
    EXPECT_EQ(a->ENPWMode, 1);
    FreeAdapter(a);

    // Standard frames keep them, and the ENPW mode is switched off.
    a = Limits(33, {{"*TCPChecksumOffloadIPv4", 3}, {"*LsoV2IPv4", 1}, {"ENPWMode", 1}});
    EXPECT_EQ(a->TCPChecksumOffloadIPv4, 3);
    EXPECT_EQ(a->LsoV2IPv4, 1);
    EXPECT_EQ(a->ENPWMode, 0);
}

TEST_F(ChipLimitsTest, FlowControlWithdrawnByChip)
{
    struct Case {
        int Chip;
        uint32_t Eee, Jumbo, LsoV1;
        uint8_t Want;
    };
    // Each withdrawal has a neighbour that keeps flow control, changing one input at a time where
    // possible. The 4000 for chip 9 is below its 4096 limit, so the clamp that runs earlier leaves
    // it a jumbo frame.
    const Case cases[] = {
        {22, 0, 1514, 0, 0},    // regardless of EEE
        {28, 0, 1514, 0, 3},
        {28, 1, 1514, 0, 0},    // only when EEE is on
        {60, 1, 1514, 0, 0},
        {9, 0, 1514, 0, 3},
        {9, 0, 1514, 1, 0},     // large send version 1 on
        {9, 0, 4000, 0, 0},     // jumbo frames
        {47, 0, 1514, 1, 0},
        {46, 0, 1514, 1, 3},    // not a chip whose flow control competes with large sends
        {40, 1, 1514, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Limits(c.Chip, {{"*FlowControl", 3}, {"EEE", c.Eee},
                                        {"*JumboPacket", c.Jumbo}, {"*LsoV1IPv4", c.LsoV1}});
        EXPECT_EQ(a->FlowControl, c.Want);
        FreeAdapter(a);
    }
}

TEST_F(ChipLimitsTest, TransmitPathQuirksAndBoardNoLsoV2)
{
    PMP_ADAPTER a = Limits(3);
    EXPECT_EQ(a->NeedPadBuffer, 1);
    FreeAdapter(a);
    a = Limits(13);
    EXPECT_EQ(a->TxChecksumNoCoalesce, 1);
    EXPECT_EQ(a->TxShortFrameCopy, 1);
    EXPECT_EQ(a->NeedPadBuffer, 0);
    FreeAdapter(a);
    a = Limits(39);
    EXPECT_EQ(a->NeedPadBuffer, 1);
    EXPECT_EQ(a->TxShortFrameCopy, 1);
    EXPECT_EQ(a->TxChecksumNoCoalesce, 0);
    FreeAdapter(a);
    a = Limits(31, {{"PPSW", 1}});
    EXPECT_EQ(a->PPSW, 0);
    FreeAdapter(a);
    // Chip 46 does offer large send version 2, with a 64000 maximum in the offload table, so the
    // zeros below come from the board's subsystem IDs and not from the chip.
    a = Limits(46, {{"*LsoV2IPv4", 1}, {"*LsoV2IPv6", 1}}, [](sim::DeviceConfig& c) {
        c.SubVendorId = 0x1043;
        c.SubSystemId = 0x849B;
    });
    EXPECT_EQ(a->BoardQuirkNoLsoV2, 1);
    EXPECT_EQ(a->LsoV2IPv4, 0);
    EXPECT_EQ(a->LsoV2IPv6, 0);
}

TEST_F(ChipLimitsTest, ReceiveQueuesMessageInterruptsAndDma)
{
    const std::tuple<int, uint32_t, uint8_t> cases[] = {
        {0, 1, 1}, {5, 1, 0}, {13, 1, 0}, {14, 2, 1}, {25, 2, 1}, {26, 4, 1},
        {47, 2, 1}, {50, 2, 1}, {51, 4, 1}, {62, 4, 1},
    };
    for (auto [chip, queues, msi] : cases) {
        SCOPED_TRACE(chip);
        PMP_ADAPTER a = Limits(chip, {{"*RSS", 1}});
        EXPECT_EQ(a->MaxRssQueues, queues);
        EXPECT_EQ(a->MsiSupported, msi);
        // The request for RSS survives only where the chip has at least two receive queues.
        EXPECT_EQ(a->RSS, queues >= 2 ? 1 : 0);
        EXPECT_EQ(a->DmaConfigDone, 1);
        // The 32-bit builds never use 64-bit descriptors; here memory lies above 4 GB.
#if QXE_X86
        EXPECT_EQ(a->DmaAddress64, 0);
#else
        EXPECT_EQ(a->DmaAddress64, sim::PersonalityRow(chip).PciExpress ? 1 : 0);
#endif
        FreeAdapter(a);
    }
#if !QXE_X86
    // A PCI chip uses them only when the registry says its bridge can.
    PMP_ADAPTER a = Limits(5, {{"HwOptionV2", 1u << 23}});
    // Chip 5 is also in the loop above, where the same field must be 0 without this registry bit.
    EXPECT_EQ(a->DmaAddress64, 1);
#endif
}

TEST_F(ChipLimitsTest, ReceiveThresholdDefaultsAndFamilyFlag)
{
    // Only Make runs here, so these values come from the registry reader alone. The thresholds are
    // not supplied and take defaults, while the RMPT of 0 is supplied and comes back as 32.
    PMP_ADAPTER a = Make(46, {}, {{"RMPT", 0}});
    EXPECT_EQ(a->BusyThreshold1, 10240u);
    EXPECT_EQ(a->BusyThreshold2, 10240u);
    EXPECT_EQ(a->IntrTimerValue, 10240u);
    EXPECT_EQ(a->BusyThresholdPercent, 100u);
    EXPECT_EQ(a->RMPT, 32);
    FreeAdapter(a);

    for (int chip = 0; chip <= 62; ++chip) {
        // Identify returns FALSE for chip 1, which would end the test at the assertion below.
        if (chip == 1) continue;
        a = Make(chip);
        ASSERT_TRUE(Identify(a));
        Run([&] { NICSetChipCapFlag(a); });
        // The condition repeats the member list of ChipGroupFamilyFlag, 26 to 46 and 51 to 62, so
        // a change to that group has to be made here as well.
        EXPECT_EQ(a->ChipFamilyFlag, ((chip >= 26 && chip <= 46) || chip >= 51) ? 1 : 0) << chip;
        FreeAdapter(a);
    }
}

}  // namespace
}  // namespace qxe::test
