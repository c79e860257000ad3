// The station address: what reaches IAAddressReg and its mirror, under the configuration-write
// unlock, and the addresses that are never written.

#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

class StationAddressTest : public PhyMacTest {};

// Six distinct bytes make a swapped order visible: read little-endian, the first four give
// 0x33221100 and the last two 0x5544.
const UCHAR kAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST_F(StationAddressTest, AddressLandsInTheRegisterAndItsMirror)
{
    for (int chip : {9, 38}) {     // 38 keeps a mirror, 9 does not
        SCOPED_TRACE(testing::Message() << "chip " << chip);
        Start(chip);
        Run([&] { HwWriteMacAddress(a, kAddress); });
        EXPECT_EQ(Dev().PeekReg(0x00, 4), 0x33221100u);
        EXPECT_EQ(Dev().PeekReg(0x04, 4), 0x00005544u);
        const bool mirror = chip == 38;
        EXPECT_EQ(a->MacAddressMirror, mirror ? 1 : 0);
        EXPECT_EQ(Dev().PeekReg(0xB4, 4), mirror ? 0x33221100u : 0u);
        EXPECT_EQ(Dev().PeekReg(0xB8, 2), mirror ? 0x5544u : 0u);
        // Unlock first, relock last, and the address writes between them.
        std::vector<std::string> expected = {"W8 0x50 0xc0", "W32 0x0 0x33221100"};
        if (mirror) expected.push_back("W32 0xb4 0x33221100");
        expected.push_back("W32 0x4 0x5544");
        // The mirror's upper half takes a 16-bit write, while register 0x04 takes a full 32-bit
        // one with its top half zero.
        if (mirror) expected.push_back("W16 0xb8 0x5544");
        expected.push_back("W8 0x50 0x0");
        EXPECT_EQ(Writes("MMIO"), expected);
        // Each pass needs its own adapter and a reset host, or the first chip's state would carry
        // into the second.
        FreeAdapter(a);
        ResetHost();
    }
}

TEST_F(StationAddressTest, UnwrittenAddressesLeaveTheChipAlone)
{
    Start(38);
    const UCHAR zero[6] = {};
    const UCHAR ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Run([&] {
        HwWriteMacAddress(a, zero);
        HwWriteMacAddress(a, ones);
    });
    // An empty list also rules out the unlock at 0x50, so the address check has to come before it.
    EXPECT_TRUE(Writes("MMIO").empty());

    // A group address is written as it stands.
    const UCHAR group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    Run([&] { HwWriteMacAddress(a, group); });
    EXPECT_EQ(Dev().PeekReg(0x00, 4), 0x005E0001u);
}

TEST_F(StationAddressTest, SetupWritesTheAddressInUse)
{
    Start(46);
    // Set after Start, so the value read back below must come from CurrentAddress at the time of
    // the call.
    std::memcpy(a->CurrentAddress, kAddress, 6);
    EXPECT_EQ(Call([&] { return HwSetupIAAddress(a); }), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev().PeekReg(0x00, 4), 0x33221100u);
    // 0xC0 are the bits the unlock sets; both clear means the registers were locked again.
    EXPECT_EQ(Dev().PeekReg(0x50, 1) & 0xC0, 0u);
}

TEST_F(StationAddressTest, OldestPartPausesAfterEachAddressWrite)
{
    Start(5);
    // Drops the stalls of start-up, leaving one of 1 us for each of the two address writes.
    Host().ClearStalls();
    Run([&] { HwWriteMacAddress(a, kAddress); });
    EXPECT_EQ(Host().Stalls(), (std::vector<ULONG>{1, 1}));
}

TEST_F(StationAddressTest, MirrorIsClearedOnlyWhereItExists)
{
    Start(37);
    Run([&] {
        // Written first so that the zeros expected below come from the clear, not from a mirror
        // that was never filled.
        HwWriteMacAddress(a, kAddress);
        HwClearMacAddressMirror(a);
    });
    EXPECT_EQ(Dev().PeekReg(0xB4, 4), 0u);
    EXPECT_EQ(Dev().PeekReg(0xB8, 2), 0u);
    EXPECT_EQ(Dev().PeekReg(0x00, 4), 0x33221100u);
    FreeAdapter(a);
    ResetHost();

    Start(46);
    Run([&] { HwClearMacAddressMirror(a); });
    // The trace holds reads as well as writes, so this is stricter than an empty write list.
    EXPECT_TRUE(phymac::TraceOps().empty()) << "not even EepromCommandReg is touched";
}

}  // namespace
}  // namespace qxe::test
