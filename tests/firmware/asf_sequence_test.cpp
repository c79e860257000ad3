// The out-of-band (ASF) channel: its set-up written whole per chip, with the engine's control
// flag as found copied or not, and the receive filter's classification of every RMCP message
// type for each port, version and class, typed from the hardware description of the engine.

#include "../chip/chip_fixture.h"
#include "hw/hw_access_fixture.h"

#include <set>

#include <qxe_fw_mailbox.h>

#include "firmware/asf.h"
#include "miniport/data_path_services.h"
#include "support/write_sequence.h"

namespace qxe::test {
namespace {

sim::Trace& AsfTrace()
{
    static sim::Trace trace{sim::Trace::LineSink([](std::string_view) {})};
    return trace;
}

class AsfSequenceTest : public ChipTest {};

// The engine's registers before the set-up: control word 0x0C as the row gives it, peer
// address bytes 0x16-0x19 = 192.168.5.1, 0x1EC 0x123456FF; CtrlRegD0 0x41.
TEST_F(AsfSequenceTest, SetupWritesWholePerChipAndCopiesTheControlFlag)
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
        Host().SetAccessTrace(&AsfTrace());
        PMP_ADAPTER a = Make(row.Chip, [](sim::DeviceConfig& d) { d.Registers.push_back({0x53, 1, 0x40}); });
        RunCapabilities(a);
        Space(sim::Space::DashOcp).Set(0x0C, row.Control);
        Space(sim::Space::DashOcp).Set(0x14, 0xC0A80000);
        Space(sim::Space::DashOcp).Set(0x18, 0x00000105);
        Space(sim::Space::DashOcp).Set(0x1EC, 0x123456FF);
        Dev().PokeReg(0xD0, 1, 0x41);
        AsfTrace().Mark("setup");
        Run([&] { NICSetupAsf(a, TRUE); });
        EXPECT_TRUE(SameWrites(LoggedLines(AsfTrace(), "setup", Dev().Index()), row.Expected));
        EXPECT_EQ(a->OobChannelReady, row.Peer != 0 ? 1 : 0);
        EXPECT_EQ(a->AsfFlagWasSet, row.Flag);
        EXPECT_EQ(a->HostIpv4Address, row.Peer);
        AsfTrace().ClearWriteLog();
        FreeAdapter(a);
    }
}

class AsfClassificationTest : public HwAccessTest {
protected:
    bool IsFirmwares(const std::vector<uint8_t>& frame)
    {
        std::vector<uint8_t> buffer(frame);
        buffer.resize(1520, 0);
        MP_RFD rfd{};
        rfd.BufferVa = buffer.data();
        rfd.FrameLength = static_cast<ULONG>(frame.size());
        BOOLEAN result = FALSE;
        Run([&] {
            NdisDprAcquireSpinLock(&a->ExtMacLock);
            result = NICDashIsFirmwarePacket(a, &rfd);
            NdisDprReleaseSpinLock(&a->ExtMacLock);
        }, DISPATCH_LEVEL);
        return result != FALSE;
    }
};

// Every ASF message type under each RMCP header: the types the engine answers itself are kept
// from the host, every other frame is the host's.
TEST_F(AsfClassificationTest, EveryMessageTypeOfEveryRmcpRow)
{
    Start();
    a->AsfRegsPresent = 1;
    a->OobChannelReady = 1;
    a->HostIpv4Address = 0;   // no peer: the session flag stays out of it
    sim::AsfPeer peer;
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
            if (IsFirmwares(f)) kept.insert(t);
        }
        EXPECT_EQ(kept, row.Kept);
    }
}

}  // namespace
}  // namespace qxe::test
