// The out-of-band (ASF) channel on the receive path: which management frames the engine keeps
// from the host (every RMCP message type under each header), what it learns from the peer's
// ARP traffic, and that neither look reads a byte past the frame. Also the channel's set-up per
// chip as the capability pass runs it, and written whole as each MAC configuration runs it.

#include "../chip/chip_fixture.h"
#include "hw/hw_access_fixture.h"

#include <set>

#include <qxe_fw_mailbox.h>

#include "firmware/asf.h"
#include "miniport/data_path_services.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

// 10.0.0.99 as it lies in a frame, first octet in the lowest byte.
constexpr ULONG kPeerIp = 0x6300000A;

class AsfFilterTest : public HwAccessTest {
protected:
    void StartChannel(ULONG hostIp = kPeerIp)
    {
        Start();
        a->AsfRegsPresent = 1;
        a->OobChannelReady = 1;
        a->HostIpv4Address = hostIp;
    }

    // The frame lies whole in a receive buffer of 1520 bytes, but the descriptor says it ends
    // at `length`: a look past the length would still find the bytes that decide.
    bool IsFirmwares(const std::vector<uint8_t>& frame, size_t length)
    {
        std::vector<uint8_t> buffer(1520, 0);
        std::copy(frame.begin(), frame.end(), buffer.begin());
        MP_RFD rfd{};
        rfd.BufferVa = buffer.data();
        rfd.FrameLength = (ULONG)length;
        BOOLEAN result = FALSE;
        Run([&] {
            NdisDprAcquireSpinLock(&a->ExtMacLock);
            result = NICDashIsFirmwarePacket(a, &rfd);
            NdisDprReleaseSpinLock(&a->ExtMacLock);
        }, DISPATCH_LEVEL);
        return result != FALSE;
    }
    void Sniff(const std::vector<uint8_t>& frame, size_t length)
    {
        std::vector<uint8_t> buffer(1520, 0);
        std::copy(frame.begin(), frame.end(), buffer.begin());
        MP_RFD rfd{};
        rfd.BufferVa = buffer.data();
        rfd.FrameLength = (ULONG)length;
        Run([&] {
            NdisDprAcquireSpinLock(&a->ExtMacLock);
            NICDashSniffArp(a, &rfd);
            NdisDprReleaseSpinLock(&a->ExtMacLock);
        }, DISPATCH_LEVEL);
    }

    sim::AsfPeer peer;
};

// Each frame with the first length at which the engine claims it: every shorter cut of the
// same frame goes to the host.
TEST_F(AsfFilterTest, ManagementFramesKeptFromTheHostAndShortFramesAtEveryCut)
{
    StartChannel();
    struct Case {
        const char* Name;
        std::vector<uint8_t> Frame;
        size_t ClaimedFrom;   // 0: never claimed
    };
    auto options = sim::AsfRmcpFrame(peer, 6, 0x80);
    options[14] = 0x46;
    auto tcp = sim::AsfRmcpFrame(peer, 6, 0x80);
    tcp[23] = 6;
    auto oldVersion = sim::AsfRmcpFrame(peer, 0x86, 0x80);
    oldVersion[42] = 7;
    const Case cases[] = {
        {"623 ping", sim::AsfRmcpFrame(peer, 6, 0x80), 51},
        {"623 capabilities", sim::AsfRmcpFrame(peer, 6, 0x81), 51},
        {"623 system state", sim::AsfRmcpFrame(peer, 6, 0x82), 51},
        {"623 open session", sim::AsfRmcpFrame(peer, 6, 0x83), 0},
        {"623 acknowledged class", sim::AsfRmcpFrame(peer, 0x86, 0x00), 46},
        {"623 other version", oldVersion, 0},
        {"664 class 6 ping", sim::AsfSecureFrame(peer, 6, 0x80), 0},
        {"664 class 6 RAKP 3", sim::AsfSecureFrame(peer, 6, 0xC2), 0},
        {"664 acknowledged class", sim::AsfSecureFrame(peer, 0x86, 0x00), 54},
        {"664 class 7 RAKP 1", sim::AsfSecureFrame(peer, 7, 0xC0), 59},
        {"664 class 7 power cycle", sim::AsfSecureFrame(peer, 7, 0x13), 59},
        {"664 class 7 close session", sim::AsfSecureFrame(peer, 7, 0x84), 59},
        {"664 class 7 other", sim::AsfSecureFrame(peer, 7, 0x85), 0},
        {"IPv4 options", options, 0},
        {"TCP", tcp, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (size_t cut = 0; cut <= c.Frame.size(); ++cut) {
            const bool expected = c.ClaimedFrom != 0 && cut >= c.ClaimedFrom;
            ASSERT_EQ(IsFirmwares(c.Frame, cut), expected) << "length " << cut;
        }
    }
    a->OobChannelReady = 0;
    EXPECT_FALSE(IsFirmwares(sim::AsfRmcpFrame(peer, 6, 0x80), 60));
}

// Every ASF message type under each RMCP header: the types the engine answers itself are kept
// from the host, every other frame is the host's.
TEST_F(AsfFilterTest, EveryMessageTypeOfEveryRmcpRow)
{
    StartChannel(0);   // no peer: the session flag stays out of it
    std::set<int> all;
    for (int t = 0; t < 256; ++t) all.insert(t);
    const std::set<int> plainKept = {0x80, 0x81, 0x82};
    const std::set<int> secureKept = {0x10, 0x11, 0x12, 0x13, 0x80, 0x81, 0x82, 0x83, 0x84, 0xC0, 0xC2};
    enum Form { Plain, Secure };
    struct Row {
        const char* Name;
        Form F;
        uint8_t Class;
        uint8_t Version;     // RMCP version byte
        uint16_t Port;       // UDP destination port
        std::set<int> Kept;  // message types kept from the host
    };
    const Row rows[] = {
        {"623, class 6", Plain, 6, 6, 623, plainKept},
        {"623, class 7", Plain, 7, 6, 623, plainKept},
        {"623, acknowledged class", Plain, 0x86, 6, 623, all},
        {"623, version 7", Plain, 0x86, 7, 623, {}},
        {"622", Plain, 0x86, 6, 622, {}},
        {"664, class 6: always the host's", Secure, 6, 6, 664, {}},
        {"664, class 7", Secure, 7, 6, 664, secureKept},
        {"664, acknowledged class", Secure, 0x86, 6, 664, all},
        {"664, version 5", Secure, 0x86, 5, 664, {}},
        {"665", Secure, 0x86, 6, 665, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::set<int> kept;
        for (int t = 0; t < 256; ++t) {
            std::vector<uint8_t> f = row.F == Plain ? sim::AsfRmcpFrame(peer, row.Class, uint8_t(t))
                                                    : sim::AsfSecureFrame(peer, row.Class, uint8_t(t));
            f[row.F == Plain ? 42 : 50] = row.Version;
            f[36] = uint8_t(row.Port >> 8);
            f[37] = uint8_t(row.Port);
            if (IsFirmwares(f, f.size())) kept.insert(t);
        }
        EXPECT_EQ(kept, row.Kept);
    }
}

// The peer's RAKP message 3 (no error) marks the session open in the engine: bit 4 of 0x0C.
TEST_F(AsfFilterTest, PeerSessionHandshakeSetsTheEngineFlag)
{
    struct Case {
        const char* Name;
        ULONG HostIp;
        uint8_t Length, FirstData;
        size_t Cut;
        bool Sets;
    };
    const Case cases[] = {
        {"from the peer", kPeerIp, 0x14, 0, 0, true},
        {"peer unknown", 0, 0x14, 0, 0, false},
        {"another address", 0x0100000A, 0x14, 0, 0, false},
        {"error status", kPeerIp, 0x14, 1, 0, false},
        {"other length", kPeerIp, 0x10, 0, 0, false},
        {"frame ends before the status", kPeerIp, 0x14, 0, 62, false},
        {"frame holds the status", kPeerIp, 0x14, 0, 63, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartChannel(c.HostIp);
        models.DashOcp->Set(0x0C, 0x00000002);
        const auto frame = sim::AsfSecureFrame(peer, 6, 0xC2, c.Length, c.FirstData);
        EXPECT_FALSE(IsFirmwares(frame, c.Cut != 0 ? c.Cut : frame.size()));
        EXPECT_EQ(models.DashOcp->Get(0x0C), c.Sets ? 0x12u : 0x02u);
        Restart();
    }
}

TEST_F(AsfFilterTest, PeerHardwareAddressLearntFromItsArpOnly)
{
    struct Case {
        const char* Name;
        ULONG HostIp;
        std::vector<uint8_t> Frame;
        size_t Cut;
        bool Learns;
    };
    sim::AsfPeer stranger = peer;
    stranger.Ip = 0x0A000064;
    auto rarp = sim::AsfPeerArp(peer, 3, 0x0A000001);
    auto ieee802 = sim::AsfPeerArp(peer, 1, 0x0A000001);
    ieee802[15] = 6;   // hardware type 6 (IEEE 802), not Ethernet
    auto ipv6 = sim::AsfPeerArp(peer, 2, 0x0A000001);
    ipv6[16] = 0x86, ipv6[17] = 0xDD;   // protocol type not IPv4
    // The peer's request with one byte of a 16-bit field changed: each field is compared whole,
    // so a wrong high byte fails it as surely as a wrong low byte.
    auto spoilt = [&](size_t at, uint8_t value) {
        auto f = sim::AsfPeerArp(peer, 1, 0x0A000001);
        f[at] = value;
        return f;
    };
    const Case cases[] = {
        {"request from the peer", kPeerIp, sim::AsfPeerArp(peer, 1, 0x0A000001), 60, true},
        {"reply from the peer", kPeerIp, sim::AsfPeerArp(peer, 2, 0x0A000001), 60, true},
        {"only about the peer", kPeerIp, sim::AsfPeerArp(stranger, 1, 0x0A000063), 60, false},
        {"peer unknown", 0, sim::AsfPeerArp(peer, 1, 0x0A000001), 60, false},
        {"other operation", kPeerIp, rarp, 60, false},
        {"hardware type not Ethernet", kPeerIp, ieee802, 60, false},
        {"protocol type not IPv4", kPeerIp, ipv6, 60, false},
        {"type 0x1806", kPeerIp, spoilt(12, 0x18), 60, false},
        {"type 0x0807", kPeerIp, spoilt(13, 0x07), 60, false},
        {"hardware type 0x0101", kPeerIp, spoilt(14, 0x01), 60, false},
        {"hardware type 0x0000", kPeerIp, spoilt(15, 0x00), 60, false},
        {"protocol type 0x0900", kPeerIp, spoilt(16, 0x09), 60, false},
        {"protocol type 0x0801", kPeerIp, spoilt(17, 0x01), 60, false},
        {"operation 0x0101", kPeerIp, spoilt(20, 0x01), 60, false},
        {"operation 0x0201", kPeerIp, spoilt(20, 0x02), 60, false},
        {"operation 0x0000", kPeerIp, spoilt(21, 0x00), 60, false},
        {"ends inside the sender address", kPeerIp, sim::AsfPeerArp(peer, 1, 0x0A000001), 31, false},
        {"ends at 28 bytes", kPeerIp, sim::AsfPeerArp(peer, 1, 0x0A000001), 28, false},
        {"holds the sender address", kPeerIp, sim::AsfPeerArp(peer, 1, 0x0A000001), 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartChannel(c.HostIp);
        models.DashOcp->Set(0x10, 0);
        models.DashOcp->Set(0x14, 0xC0A80000);
        Sniff(c.Frame, c.Cut);
        // Peer MAC 02:00:00:00:06:23: octets 1-4 at 0x10, 5-6 at 0x14 (the IPv4 half kept).
        EXPECT_EQ(models.DashOcp->Get(0x10), c.Learns ? 0x00000002u : 0u);
        EXPECT_EQ(models.DashOcp->Get(0x14), c.Learns ? 0xC0A82306u : 0xC0A80000u);
        Restart();
    }
}

// The set-up the capability pass runs when the platform leaves ChipConfigReg2 bit 6 set, as the
// engine's registers and CtrlRegD0 see it.
class AsfSetupPerChipTest : public ChipTest {};

sim::Trace& SetupTrace()
{
    static sim::Trace trace{sim::Trace::LineSink([](std::string_view) {})};
    return trace;
}

TEST_F(AsfSetupPerChipTest, SetupWritesPerChip)
{
    struct Case {
        int Chip;
        std::vector<std::pair<uint32_t, uint32_t>> EngineWrites;   // (dword, value) in order
        bool UsesD0;
    };
    const Case cases[] = {
        {36, {{0x0C, 0x00000012}}, true},
        {37, {{0x0C, 0x00000012}}, true},
        {38, {{0x0C, 0x00000012}}, true},
        {47, {{0x0C, 0x00000012}}, false},
        {48, {{0x0C, 0x00000012}}, false},
        {49, {{0x1EC, 0x12345607}, {0x0C, 0x00000012}}, false},
        {50, {{0x1EC, 0x12345607}, {0x0C, 0x00000012}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ChipType " << c.Chip);
        Host().SetAccessTrace(&SetupTrace());
        PMP_ADAPTER a = Make(c.Chip, [](sim::DeviceConfig& d) { d.Registers.push_back({0x53, 1, 0x40}); });
        Space(sim::Space::DashOcp).Set(0x0C, 0x00001416);
        Space(sim::Space::DashOcp).Set(0x14, 0xC0A80000);
        Space(sim::Space::DashOcp).Set(0x18, 0x00000105);
        Space(sim::Space::DashOcp).Set(0x1EC, 0x123456FF);
        SetupTrace().Mark("setup");
        RunCapabilities(a);
        EXPECT_EQ(a->OobChannelReady, 1);
        EXPECT_EQ(a->AsfFlagWasSet, 1);
        EXPECT_EQ(a->HostIpv4Address, 0x0105C0A8u);   // engine bytes 0x16-0x19: 192.168.5.1

        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const auto& w : SetupTrace().WritesSince("setup", sim::LogSpace::DashOcp, Dev().Index())) {
            writes.push_back({w.Address & ~3u, w.Value});
        }
        EXPECT_EQ(writes, c.EngineWrites);
        // CtrlRegD0 bit 7: set while the channel is off, cleared when it comes up.
        std::vector<uint32_t> d0;
        for (const auto& w : SetupTrace().WritesSince("setup", sim::LogSpace::Mmio, Dev().Index())) {
            if (w.Address == 0xD0) d0.push_back(w.Value & 0x80);
        }
        if (c.UsesD0) {
            EXPECT_EQ(d0, (std::vector<uint32_t>{0x80, 0x00}));
        } else {
            EXPECT_TRUE(d0.empty());
        }
        SetupTrace().ClearWriteLog();
        FreeAdapter(a);
    }
}

// The set-up as every MAC configuration runs it again, written whole per chip. The engine's
// registers before it: control word 0x0C as the row gives it, peer address bytes 0x16-0x19 =
// 192.168.5.1, 0x1EC 0x123456FF; CtrlRegD0 0x41.
TEST_F(AsfSetupPerChipTest, SetupWritesWholeAndCopiesTheControlFlag)
{
    struct Row {
        const char* Name;
        int Chip;
        uint32_t Control;   // engine register 0x0C
        WriteLines Expected;
        UCHAR Flag;          // bit 1 of 0x0C as copied
        ULONG Peer;          // the peer's IPv4 address read from the engine
    };
    const Row rows[] = {
        // CtrlRegD0 bit 7 set while the channel is off, cleared once it is up; 0x0C bits 2, 10
        // and 12 cleared.
        {"36, flag set", 36, 0x00001416,
         {"MMIO W8 0xd0 0xc1", "MMIO W8 0xd0 0x41", "DASH.OCP W32 0xc 0x00000012"}, 1, 0x0105C0A8},
        {"37, flag clear, every other bit set", 37, 0xFFFFFFFD,
         {"MMIO W8 0xd0 0xc1", "MMIO W8 0xd0 0x41", "DASH.OCP W32 0xc 0xffffebf9"}, 0, 0x0105C0A8},
        {"47, flag set", 47, 0x00001416, {"DASH.OCP W32 0xc 0x00000012"}, 1, 0x0105C0A8},
        {"48, flag clear", 48, 0xFFFFFFFD, {"DASH.OCP W32 0xc 0xffffebf9"}, 0, 0x0105C0A8},
        // 0x1EC: bits 3-7 cleared and bits 0-2 set, before the control word.
        {"49, flag set", 49, 0x00000002,
         {"DASH.OCP W32 0x1ec 0x12345607", "DASH.OCP W32 0xc 0x00000002"}, 1, 0x0105C0A8},
        {"50, flag clear", 50, 0x00001414,
         {"DASH.OCP W32 0x1ec 0x12345607", "DASH.OCP W32 0xc 0x00000010"}, 0, 0x0105C0A8},
        // No engine: nothing written, the channel stays off.
        {"40, no engine", 40, 0x00001416, {}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Host().SetAccessTrace(&SetupTrace());
        PMP_ADAPTER a = Make(row.Chip, [](sim::DeviceConfig& d) { d.Registers.push_back({0x53, 1, 0x40}); });
        RunCapabilities(a);
        Space(sim::Space::DashOcp).Set(0x0C, row.Control);
        Space(sim::Space::DashOcp).Set(0x14, 0xC0A80000);
        Space(sim::Space::DashOcp).Set(0x18, 0x00000105);
        Space(sim::Space::DashOcp).Set(0x1EC, 0x123456FF);
        Dev().PokeReg(0xD0, 1, 0x41);
        SetupTrace().Mark("again");
        Run([&] { NICSetupAsf(a, TRUE); });
        EXPECT_TRUE(SameWrites(LoggedLines(SetupTrace(), "again", Dev().Index()), row.Expected));
        EXPECT_EQ(a->OobChannelReady, row.Peer != 0 ? 1 : 0);
        EXPECT_EQ(a->AsfFlagWasSet, row.Flag);
        EXPECT_EQ(a->HostIpv4Address, row.Peer);
        SetupTrace().ClearWriteLog();
        FreeAdapter(a);
    }
}

}  // namespace
}  // namespace qxe::test
