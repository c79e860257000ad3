// Packet filter and multicast: the hash bits against an independent CRC-32 of each address,
// the register order per chip, and every filter mode checked by the frames the simulated
// controller then accepts or drops.

#include "requests/oid_fixture.h"

#include <array>
#include <cstring>

#include "requests/packet_filter.h"

namespace qxe::test {
namespace {

using PacketFilterTest = OidTest;
using Mac = std::array<uint8_t, 6>;

// The Ethernet frame check sequence of the bytes (reflected, table-driven).
uint32_t EthernetCrc(const uint8_t* data, size_t length)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The hash bit the controller uses: the top six bits of the CRC register run MSB-first
// without the final complement, which is the bit reversal of the complemented FCS.
unsigned HashBit(const Mac& address)
{
    uint32_t value = ~EthernetCrc(address.data(), 6);
    uint32_t reversed = 0;
    for (int i = 0; i < 32; i++) reversed |= ((value >> i) & 1u) << (31 - i);
    return reversed >> 26;
}

// The eight hash bytes as the window holds them (0x08-0x0F).
std::array<uint8_t, 8> HashRegisters(sim::Device& dev)
{
    std::array<uint8_t, 8> bytes{};
    for (unsigned i = 0; i < 8; i++) bytes[i] = uint8_t(dev.PeekReg(0x08 + i, 1));
    return bytes;
}

std::vector<uint8_t> List(const std::vector<Mac>& addresses)
{
    std::vector<uint8_t> data;
    for (const Mac& m : addresses) data.insert(data.end(), m.begin(), m.end());
    return data;
}

TEST_F(PacketFilterTest, CrcOfTheReferenceTextMatchesTheKnownValue)
{
    // "abc" gives 0xBC7DDB53 in the controller's form.
    const uint8_t abc[] = {'a', 'b', 'c'};
    uint32_t value = ~EthernetCrc(abc, 3), reversed = 0;
    for (int i = 0; i < 32; i++) reversed |= ((value >> i) & 1u) << (31 - i);
    EXPECT_EQ(reversed, 0xBC7DDB53u);
}

TEST_F(PacketFilterTest, HashBitsOfKnownAddressesPerChipOrder)
{
    const std::vector<Mac> addresses = {
        {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA},
        {0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, {0x33, 0x33, 0xFF, 0x12, 0x34, 0x56},
        {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E},
    };
    uint64_t expected = 0;
    for (const Mac& m : addresses) expected |= 1ull << HashBit(m);

    // The PCI parts take the hash as computed; the later chips byte-reversed and swapped, so
    // that every chip holds hash byte k where its receiver looks for it.
    const int chips[] = {3, 20, 46};
    for (int device = 0; device < 3; device++) {
        SCOPED_TRACE(chips[device]);
        Start(chips[device]);
        ASSERT_EQ(Set(OID_802_3_MULTICAST_LIST, List(addresses), device).Status, NDIS_STATUS_SUCCESS);
        const auto bytes = HashRegisters(Dev(device));
        for (unsigned k = 0; k < 8; k++) {
            const uint8_t want = uint8_t(expected >> (8 * k));
            const unsigned offset = chips[device] <= 6 ? k : 7 - k;
            EXPECT_EQ(bytes[offset], want) << "hash byte " << k;
        }
    }
}

TEST_F(PacketFilterTest, AllMulticastAndPromiscuousOpenTheWholeHash)
{
    Start();
    ASSERT_EQ(Set(OID_802_3_MULTICAST_LIST, List({{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}})).Status, 0);
    for (ULONG filter : {ULONG(NDIS_PACKET_TYPE_ALL_MULTICAST), ULONG(NDIS_PACKET_TYPE_PROMISCUOUS),
                         ULONG(NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_DIRECTED)}) {
        ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, filter).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Dev().PeekReg(0x08, 4), 0xFFFFFFFFu);
        EXPECT_EQ(Dev().PeekReg(0x0C, 4), 0xFFFFFFFFu);
    }
    // Back to the list alone.
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_MULTICAST)).Status, 0);
    EXPECT_EQ(__builtin_popcountll(uint64_t(Dev().PeekReg(0x08, 4)) | uint64_t(Dev().PeekReg(0x0C, 4)) << 32), 1);
    // A chip that always takes every multicast.
    Adapter()->ForceAllMulticast = 1;
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_MULTICAST)).Status, 0);
    EXPECT_EQ(Dev().PeekReg(0x08, 4), 0xFFFFFFFFu);
}

struct FilterCase {
    const char* Name;
    ULONG Filter;
    uint32_t AcceptBits;
    bool Directed, Other, Broadcast, Listed, Unlisted;
};

TEST_F(PacketFilterTest, FilterModesDecideWhatTheControllerAccepts)
{
    const Mac listed = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    // An unlisted group address whose hash bit differs from the listed one's.
    Mac unlisted = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
    while (HashBit(unlisted) == HashBit(listed)) unlisted[5]++;
    const uint8_t other[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    Start();
    StartTraffic();
    ASSERT_EQ(Set(OID_802_3_MULTICAST_LIST, List({listed})).Status, NDIS_STATUS_SUCCESS);

    const FilterCase cases[] = {
        {"none", 0, 0x00, false, false, false, false, false},
        {"directed", 0x01, 0x02, true, false, false, false, false},
        {"multicast", 0x02, 0x04, false, false, false, true, false},
        {"all multicast", 0x04, 0x04, false, false, false, true, true},
        {"broadcast", 0x08, 0x08, false, false, true, false, false},
        {"directed+broadcast+multicast", 0x0B, 0x0E, true, false, true, true, false},
        {"promiscuous", 0x20, 0x3F, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, c.Filter).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Adapter()->PacketFilter, c.Filter);
        EXPECT_EQ(Dev().PeekReg(0x44, 4) & 0x3F, c.AcceptBits);
        RearmReceive();
        auto accepted = [&](const uint8_t* to) {
            uint8_t dest[6];
            std::memcpy(dest, to, 6);
            const uint64_t before = Dev().Counters().RxFrames;
            EXPECT_TRUE(Dev().Partner().Send({EthernetFrame(dest, 64), false}));
            return Dev().Counters().RxFrames == before + 1;
        };
        EXPECT_EQ(accepted(kStation), c.Directed);
        EXPECT_EQ(accepted(other), c.Other);
        EXPECT_EQ(accepted(broadcast), c.Broadcast);
        EXPECT_EQ(accepted(listed.data()), c.Listed);
        EXPECT_EQ(accepted(unlisted.data()), c.Unlisted);
    }
}

TEST_F(PacketFilterTest, ReceiveConfigurationOverrides)
{
    Start(39, [](PMP_ADAPTER a) { a->CurrentSpeed = 10; });
    // The register's other bits survive.
    Dev().PokeReg(0x44, 4, 0x0000E700);
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_DIRECTED)).Status, 0);
    EXPECT_EQ(Dev().PeekReg(0x44, 4), 0x0000E703u);  // this chip takes every address at 10 Mbit/s
    Adapter()->CurrentSpeed = 100;
    Adapter()->AcceptErrorFrames = 1;
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_DIRECTED)).Status, 0);
    EXPECT_EQ(Dev().PeekReg(0x44, 4), 0x0000E722u);
    Adapter()->AcceptErrorFrames = 0;
    Adapter()->ForceAcceptAllPhys = 1;
    ASSERT_EQ(SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_BROADCAST)).Status, 0);
    EXPECT_EQ(Dev().PeekReg(0x44, 4), 0x0000E709u);

    Run([&] { NICClearRxAcceptBits(Adapter()); }, DISPATCH_LEVEL);
    EXPECT_EQ(Dev().PeekReg(0x44, 4), 0x0000E700u);
}

TEST_F(PacketFilterTest, FilterIsNeverProgrammedWhenReceptionIsForcedOff)
{
    Start(46, [](PMP_ADAPTER a) { a->ForceRxPktNotAccepted = 1; });
    StartTraffic();
    auto r = SetValue(OID_GEN_CURRENT_PACKET_FILTER, ULONG(NDIS_PACKET_TYPE_PROMISCUOUS));
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev().PeekReg(0x44, 4) & 0x3F, 0u);
    EXPECT_EQ(Adapter()->PacketFilter, ULONG(NDIS_PACKET_TYPE_PROMISCUOUS));
    EXPECT_TRUE(Dev().Partner().Send({EthernetFrame(kStation, 64), false}));
    EXPECT_EQ(Dev().Counters().RxFrames, 0u);
}

}  // namespace
}  // namespace qxe::test
