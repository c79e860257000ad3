// The protocol-offload program and the ARP/NS entry tables before sleep, in every layout,
// checked against what the MAC OCP and EXT_MAC spaces of the simulated chip hold.
#include <phy_patch_model.h>

#include "firmware/sleep_offloads.h"
#include "phy_mac/phy_mac_fixture.h"
#include "requests/power_requests.h"

namespace qxe::test {
namespace {

using OcpWrites = std::vector<std::pair<uint32_t, uint16_t>>;

const UCHAR kHostIp[4] = {192, 168, 1, 20};
const UCHAR kArpMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kNsMac[2][6] = {{0x02, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}, {0x02, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4}};

class ArpNsOffloadTest : public PhyMacTest {
protected:
    void SetUp() override
    {
        PhyMacTest::SetUp();
        if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no protocol offload before NDIS 6.20";
    }

    void StartOffload(int chip)
    {
        Start(chip);
        a->TargetIsS5 = 0;
        a->HaltShutdownState = 0;
        a->KeepAliveRequestA = 0;
    }

    void Arp()
    {
        a->PmProtocolOffloads |= MP_PM_OFFLOAD_ARP;
        memcpy(a->ArpOffloadEntries.HostIPv4Address, kHostIp, 4);
        memcpy(a->ArpOffloadEntries.MacAddress, kArpMac, 6);
        a->ArpOffloadSlotUsed = 1;
    }

    // Slot s: MAC kNsMac[s]; targets 0xF0 + 0x10 * s + t repeated; solicited 0xC0 + s repeated.
    void Ns(int slot)
    {
        a->PmProtocolOffloads |= MP_PM_OFFLOAD_NS;
        PM_NS_OFFLOAD_ENTRY& e = a->NsOffloadEntries[slot];
        memcpy(e.MacAddress, kNsMac[slot], 6);
        for (int t = 0; t < 2; ++t) {
            for (int i = 0; i < 16; ++i) e.TargetIPv6Addresses[t][i] = static_cast<UCHAR>(0x10 * t + i + 0x40 * slot);
        }
        for (int i = 0; i < 16; ++i) e.SolicitedNodeIPv6Address[i] = static_cast<UCHAR>(0xC0 + i + 0x10 * slot);
        a->NsOffloadSlotUsed[slot] = 1;
    }

    uint16_t Ocp(uint32_t address) { return models.MacMcu->Word(address); }
    uint32_t Ext(uint32_t address) { return Space(sim::Space::ExtMac).Get(address); }

    void Next()
    {
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

TEST_F(ArpNsOffloadTest, ArpEntryInEveryLayout)
{
    // Wire bytes c0 a8 01 14: words 0xA8C0 and 0x1401 (first byte at the lower address).
    StartOffload(26);  // style 1
    Arp();
    Run([&] { HwProgramArpOffload(a, TRUE); }, DISPATCH_LEVEL);
    EXPECT_EQ(Ocp(0x8100), 0xA8C0);
    EXPECT_EQ(Ocp(0x8102), 0x1401);
    EXPECT_EQ(Ocp(0x8104), 0x1100);
    EXPECT_EQ(Ocp(0x8106), 0x3322);
    EXPECT_EQ(Ocp(0x8108), 0x5544);
    EXPECT_EQ(models.MacMcu->Writes().size(), 5u);
    Next();

    StartOffload(30);  // style 3
    Arp();
    Run([&] { HwProgramArpOffload(a, TRUE); });
    EXPECT_EQ(Ocp(0x816C), 0xA8C0);
    EXPECT_EQ(Ocp(0x816E), 0x1401);
    EXPECT_EQ(Ocp(0x8160), 0x1100);
    EXPECT_EQ(Ocp(0x8164), 0x5544);
    EXPECT_EQ(Ocp(0x8100), 0);
    Next();

    for (int chip : {40, 44}) {  // styles 2 and 4
        SCOPED_TRACE(chip);
        StartOffload(chip);
        Arp();
        Run([&] { HwProgramArpOffload(a, TRUE); });
        EXPECT_EQ(Ext(0x1F0), 0x1401A8C0u);
        EXPECT_EQ(Ext(0x258), 0x33221100u);
        EXPECT_EQ(Ext(0x25C) & 0xFFFF, 0x5544u);
        EXPECT_TRUE(models.MacMcu->Writes().empty());
        Next();
    }

    // Style 0 writes nothing; an unused slot writes nothing.
    StartOffload(35);
    Arp();
    Run([&] { HwProgramArpOffload(a, TRUE); HwWriteOffloadMacAddress(a, TRUE); });
    EXPECT_EQ(Ext(0x1F0), 0u);
    EXPECT_TRUE(models.MacMcu->Writes().empty());
}

TEST_F(ArpNsOffloadTest, NsPositionsFollowTheSlotsInUse)
{
    // Only slot 1: position 0 of layout A, and no address-mirror write.
    StartOffload(27);
    Arp();
    Ns(1);
    Run([&] {
        HwProgramArpOffload(a, TRUE);
        HwProgramNsOffload(a, TRUE);
    });
    EXPECT_EQ(Ocp(0x8104), 0xB002);  // the shared MAC field ends with the NS entry's
    EXPECT_EQ(Ocp(0x810A), 0x4140);  // targets[0] from 0x810A
    EXPECT_EQ(Ocp(0x811A), 0x5150);  // targets[1] from 0x811A
    EXPECT_EQ(Ocp(0x814A), 0xD1D0);  // solicited-node from 0x814A
    EXPECT_EQ(Ocp(0x812A), 0);       // position 1 untouched
    EXPECT_EQ(Dev().PeekReg(0xB4, 4), 0u);
    Next();

    // Both slots on style 3: slot 1 at position 1, its MAC also in the address mirror.
    StartOffload(31);
    Ns(0);
    Ns(1);
    Run([&] { HwProgramNsOffload(a, TRUE); });
    EXPECT_EQ(Ocp(0x8160), 0xA002);
    EXPECT_EQ(Ocp(0x8166), 0xB002);
    EXPECT_EQ(Ocp(0x816A), 0xB4B3);
    EXPECT_EQ(Ocp(0x8100), 0x0100);  // position 0 targets[0]
    EXPECT_EQ(Ocp(0x8120), 0x4140);  // position 1 targets[0]
    EXPECT_EQ(Ocp(0x8150), 0xD1D0);  // position 1 solicited-node
    EXPECT_EQ(Dev().PeekReg(0xB4, 4), 0xB2B1B002u);
    EXPECT_EQ(Dev().PeekReg(0xB8, 2), 0xB4B3u);
    EXPECT_EQ(Dev().PeekReg(0x50, 1) & 0xC0, 0u);  // unlock closed again
    Next();

    // Layout C: both positions and the station address.
    StartOffload(44);
    Ns(0);
    Ns(1);
    a->CurrentAddress[0] = 0x00, a->CurrentAddress[1] = 0xE0, a->CurrentAddress[2] = 0x4C;
    a->CurrentAddress[3] = 0x68, a->CurrentAddress[4] = 0x00, a->CurrentAddress[5] = 0x01;
    Run([&] {
        HwWriteOffloadMacAddress(a, TRUE);
        HwProgramNsOffload(a, TRUE);
    });
    EXPECT_EQ(Ext(0x0F0), 0xE0000000u);
    EXPECT_EQ(Ext(0x0F4), 0x0100684Cu);
    EXPECT_EQ(Ext(0x258), 0xA2A1A002u);
    EXPECT_EQ(Ext(0x260), 0xB2B1B002u);
    // Each 16-byte field by its first and last word.
    EXPECT_EQ(Ext(0x1F8), 0x03020100u);
    EXPECT_EQ(Ext(0x204), 0x0F0E0D0Cu);
    EXPECT_EQ(Ext(0x208), 0x13121110u);
    EXPECT_EQ(Ext(0x214), 0x1F1E1D1Cu);
    EXPECT_EQ(Ext(0x218), 0x43424140u);
    EXPECT_EQ(Ext(0x224), 0x4F4E4D4Cu);
    EXPECT_EQ(Ext(0x228), 0x53525150u);
    EXPECT_EQ(Ext(0x234), 0x5F5E5D5Cu);
    EXPECT_EQ(Ext(0x238), 0xC3C2C1C0u);
    EXPECT_EQ(Ext(0x244), 0xCFCECDCCu);
    EXPECT_EQ(Ext(0x248), 0xD3D2D1D0u);
    EXPECT_EQ(Ext(0x254), 0xDFDEDDDCu);
    EXPECT_EQ(Ext(0x1F0), 0u);
}

TEST_F(ArpNsOffloadTest, S5PathUsesTheStoredEntries)
{
    // Shutdown without halt with "S5ARPOffload": the slot's flag cleared, its S5 copy set.
    StartOffload(40);
    a->S5ARPOffload = 1;
    a->HaltShutdownState = MP_HALT_STATE_SHUTDOWN;
    Arp();
    a->ArpOffloadSlotUsed = 0;
    a->ArpSlotForS5 = 1;
    Ns(1);
    a->NsOffloadSlotUsed[1] = 0;
    a->S5NsOffloadSlotUsed[1] = 1;
    Run([&] {
        HwProgramArpOffload(a, TRUE);
        HwProgramNsOffload(a, TRUE);
    });
    EXPECT_EQ(Ext(0x1F0), 0x1401A8C0u);
    EXPECT_EQ(Ext(0x1F8), 0x43424140u);
    Next();

    // A slot in use but without its S5 copy is not armed on the S5 path.
    StartOffload(40);
    a->S5ARPOffload = 1;
    a->HaltShutdownState = MP_HALT_STATE_SHUTDOWN;
    Arp();
    Run([&] { HwProgramArpOffload(a, TRUE); });
    EXPECT_EQ(Ext(0x1F0), 0u);
    Next();

    // TargetIsS5 without a shutdown counts after NDIS 6.20 only.
    StartOffload(40);
    a->S5ARPOffload = 1;
    a->TargetIsS5 = 1;
    Arp();
    Run([&] { HwProgramArpOffload(a, TRUE); });
    EXPECT_EQ(Ext(0x1F0), Build().NdisVersion == 0x620 ? 0x1401A8C0u : 0u);
}

TEST_F(ArpNsOffloadTest, ImageChosenByChipGroupAndOffloadSet)
{
    struct Case {
        int Chip;
        bool Arp, Ns;
        size_t CodeWords, DataWords;
        uint32_t LastCode;
        std::pair<uint32_t, uint16_t> LastData;
    };
    const Case cases[] = {
        {29, true, false, 759, 31, 0x05EC, {0x803C, 0xDD86}},
        {31, true, true, 767, 31, 0x05FC, {0x803C, 0xDD86}},
        {30, true, false, 768, 31, 0x05FE, {0x803C, 0xDD86}},
        {37, false, true, 628, 28, 0x04E6, {0x8036, 0x0102}},
        {26, true, true, 627, 28, 0x04E4, {0x8036, 0x0102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        StartOffload(c.Chip);
        if (c.Arp) Arp();
        if (c.Ns) Ns(0);
        Run([&] { HwLoadOffloadFirmware(a, TRUE); }, DISPATCH_LEVEL);
        OcpWrites w;
        for (const auto& x : models.MacMcu->Writes()) w.emplace_back(x.Address, x.Value);
        ASSERT_EQ(w.size(), c.CodeWords + c.DataWords);
        EXPECT_EQ(w.front(), std::make_pair(uint32_t{0}, uint16_t{0x2C00}));
        EXPECT_EQ(w[c.CodeWords - 1].first, c.LastCode);
        EXPECT_EQ(w[c.CodeWords].first, 0x8000u);
        EXPECT_EQ(w.back(), c.LastData);
        // The data segment of the 29 and 30-32 groups starts 0x0000 0x0001 0x0200 0x0E00.
        if (c.DataWords == 31) EXPECT_EQ(w[c.CodeWords + 3].second, 0x0E00);
        EXPECT_EQ(Dev().PeekReg(0xD3, 1) & 0x40, 0u);  // bracket closed again
        Next();
    }
    // Neither offload active: no image.
    StartOffload(28);
    Run([&] { HwLoadOffloadFirmware(a, FALSE); });
    EXPECT_TRUE(models.MacMcu->Writes().empty());
}

}  // namespace
}  // namespace qxe::test
