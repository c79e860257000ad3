// MAC configuration against the simulated chip: the order of HwConfigure's writes, the
// per-generation register block, frame limits, receive queues, the firmware interrupt masks,
// locks, and the small routines around it (counters, MAC-OCP pairs, control bytes,
// header-data split, the shutdown PHY modes).

#include "phy_mac/phy_mac_fixture.h"
#include "support/write_sequence.h"
#include "support/sim_seed.h"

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

// ---- frame set-up and the per-chip block, whole ---------------------------------------------

using Lines = std::vector<std::string>;

// A chip configuration register written under the configuration-write unlock.
Lines Unlocked(unsigned reg, unsigned value)
{
    return {"MMIO W8 0x50 0xc0", "MMIO W8 " + phymac::TraceHex(reg) + " 0x" + (value < 0x10 ? "0" : "") + [&] {
                char text[8];
                std::snprintf(text, sizeof text, "%x", value);
                return std::string(text);
            }(),
            "MMIO W8 0x50 0x00"};
}

// A DASH_OCP byte write of the firmware semaphore's own page, inside the configuration-space
// semaphore that brackets every window access of these chips (driver bit 0xD4 set; the access,
// through EXT_MAC under ExtMacLock; the turn 0xD6 given to the firmware, the driver bit
// cleared). Without a write it brackets a read, which writes nothing of its own. `taken`: the
// lock is taken here (the held line), not still held from the access before.
Lines DashByte(const char* write, bool taken)
{
    Lines out;
    if (taken) out.push_back("held DashLock");
    out.push_back("CFG W8 0xd4 0x01");
    if (write != nullptr) {
        out.push_back("held DashLock ExtMacLock");
        out.push_back(write);
        out.push_back("held DashLock");
    }
    out.push_back("CFG W8 0xd6 0x01");
    out.push_back("CFG W8 0xd4 0x00");
    return out;
}

Lines Cat(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Steps 16-19 and 24 of the configuration, every write from CtrlRegEC to CtrlRegE2, with the
// locks of the per-chip block: CtrlRegEC, the jumbo bits of the chip configuration registers
// (cleared for 1514-byte frames, set otherwise), ChipConfigReg3 bit 1 cleared on 26-32, 43-46 and
// 55-62, the per-chip block, then ControlWordReg bits 0-1 cleared (its value is the receive
// checksum test's) and CtrlRegE2 := 0. The steps between the block and ControlWordReg (the
// MAC OCP pair, the link power, CtrlReg18, the ASF flag) are switched off here; their own
// tables cover them. Registers preset so that every change shows: ChipConfigReg1 0x1F, 2 0x00,
// 3 0xCF (bits 4 and 5 are the wake bits the configuration clears first; 0x00 for jumbo
// frames), 4 0xFF (0x00 for jumbo frames), 5 0x08; CtrlRegD0 0x40,
// CtrlRegF2 0x40, CtrlReg1A 0xFF, the rest 0 (MacStatusCtrlReg keeps the chip's status bits
// 0x32); EXT_MAC 0x1B0 0xFFFFFFFF, 0x2FC 0x0000000E; MAC OCP 0xD3C0, 0xD3C2, 0xD3E2, 0xD3E4,
// 0xE056, 0xE052, 0xE0D6, 0xD420 0xFFFF. "PPSW" 0 and no PHY patch: the PPSW rule clears
// CtrlRegD0 bit 6 (26-32, 36-38: D0 only; 39-46, 56-59, 61, 62: D0 and CtrlRegF2), the
// patch rules leave D0 bit 6 and clear bit 7. Rows at both ends of every chip range of the
// block, of the jumbo-bit table and of the CtrlRegEC values, and just outside them; single-chip
// ranges: 14 and 47, 33, 34, 35, 36, 58, 60 in the block, 8, 9 and 11 in the jumbo bits, 17 and
// 50 in CtrlRegEC.
TEST_F(MacConfigTest, FrameSetUpAndPerChipBlockWhole)
{
    const Lines none;
    // Jumbo bits (ChipConfigReg3 bit / ChipConfigReg4 bits) cleared from 0xFF or set from 0x00.
    const Lines clear8 = Unlocked(0x55, 0xfe);
    const Lines clear9 = Unlocked(0x55, 0xfa);
    const Lines clear14 = Cat({Unlocked(0x54, 0xcb), Unlocked(0x55, 0xfd)});
    const Lines clear36 = Cat({Unlocked(0x54, 0xcb), Unlocked(0x55, 0xfe)});
    const Lines set8 = Unlocked(0x55, 0x01);
    const Lines set9 = Unlocked(0x55, 0x05);
    const Lines set14 = Cat({Unlocked(0x54, 0x04), Unlocked(0x55, 0x02)});
    const Lines set36 = Cat({Unlocked(0x54, 0x04), Unlocked(0x55, 0x01)});
    // ChipConfigReg3 bit 1, after the jumbo bits (0xCF, or 0x00 for jumbo frames).
    const Lines bit1 = Unlocked(0x54, 0xcd);
    const Lines bit1Jumbo = Unlocked(0x54, 0x00);

    // The per-chip block.
    const Lines config1 = Unlocked(0x52, 0x0f);
    const Lines b14 = Cat({{"MMIO W8 0xd1 0xf8"}, config1});
    const Lines b34 = Cat({Unlocked(0x53, 0x08), Unlocked(0x56, 0x0a), config1});
    const Lines b26 = {"MMIO W8 0xf1 0x28", "MMIO W8 0xd3 0x3e", "MMIO W8 0xd0 0x00"};
    const Lines b36 = Cat({config1, {"MMIO W8 0xf3 0x20", "MMIO W8 0xf3 0x00", "MMIO W8 0xd3 0x3e", "MMIO W8 0xd0 0x40",
                                     "MMIO W8 0xd1 0x0c"}});
    const Lines b37 = Cat({config1, {"MMIO W8 0xf3 0x20", "MMIO W8 0xf3 0x00", "MMIO W8 0xd3 0x3e", "MMIO W8 0xd0 0x40",
                                     "MMIO W8 0xf1 0x76"},
                           Unlocked(0x56, 0x00), {"MMIO W8 0xd1 0x0c"}});
    // The station address 00-11-22-33-44-55 in EXT_MAC 0xF0/0xF4 under the unlock.
    const Lines b39 = {"held ExtMacLock", "MMIO W8 0x50 0xc0", "EXTMAC W32 0xf0 0x11000000", "EXTMAC W32 0xf4 0x55443322",
                       "MMIO W8 0x50 0x00", "EXTMAC W32 0xc8 0x00100002", "EXTMAC W32 0xe8 0x00100006",
                       "EXTMAC W32 0xd4 0x00000c00", "held -", "MMIO W8 0xd0 0x00", "MMIO W8 0xf2 0x00",
                       "MMIO W8 0x1a 0xf3", "held ExtMacLock", "EXTMAC W32 0x1b0 0xffffefff", "held -"};
    // 41, 42 and 58 write EXT_MAC under the unlock, each write on its own.
    const Lines b41 = {"held ExtMacLock", "unlocked EXTMAC W32 0xc8 0x00100002", "unlocked EXTMAC W32 0xe8 0x00100006",
                       "unlocked EXTMAC W32 0xd4 0x00000c00", "held -", "MMIO W8 0xd0 0x00", "MMIO W8 0xf2 0x00",
                       "held ExtMacLock", "unlocked EXTMAC W32 0x1b0 0xffffefff", "held -"};
    const Lines lateHead = {"held ExtMacLock", "EXTMAC W32 0xc8 0x00080002", "EXTMAC W8 0xcc 0x38", "EXTMAC W8 0xd0 0x48",
                            "EXTMAC W32 0xe8 0x00100006"};
    const Lines lateTail = {"EXTMAC W16 0x5f0 0x4f87", "held -", "MMIO W8 0xd0 0x00", "MMIO W8 0xf2 0x00",
                            "MMIO W8 0xd0 0x80", "held ExtMacLock", "EXTMAC W32 0x1b0 0xffffefff"};
    const Lines ext2fc = {"EXTMAC W32 0x2fc 0x0000000d"};
    const Lines b43 = Cat({lateHead, {"EXTMAC W32 0xd4 0x00001f80"}, lateTail, ext2fc, {"held -"}});
    const Lines b44 = Cat({lateHead, lateTail, ext2fc, {"held -"}});
    const Lines b59 = Cat({lateHead, {"EXTMAC W32 0xd4 0x00001f80"}, lateTail, ext2fc,
                           {"held MacOcpLock", "OCP.MAC W16 0xd3c0 0xf3a9", "OCP.MAC W16 0xd3c2 0xff00",
                            "OCP.MAC W16 0xd3c4 0x0001", "held -"}});
    const Lines b61 = Cat({lateHead, {"EXTMAC W32 0xdc 0x00000010", "EXTMAC W32 0xd4 0x00001f00"}, lateTail,
                           {"held MacOcpLock", "OCP.MAC W16 0xe056 0xff7f", "OCP.MAC W16 0xe052 0x9fff",
                            "OCP.MAC W16 0xe0d6 0xff7f", "OCP.MAC W16 0xd420 0xf47f", "held -"}});
    // 55-57: the 5F0 word inside the firmware semaphore (own flag 0x114 := 1, the peer flag
    // 0x110 read clear; then the turn 0x11C := 1 and the own flag 0).
    const Lines oob = Cat({DashByte("DASH.OCP W8 0x114 0x01", true), DashByte(nullptr, false),
                           {"held ExtMacLock", "EXTMAC W16 0x5f0 0x4f87"}, DashByte("DASH.OCP W8 0x11c 0x01", true),
                           DashByte("DASH.OCP W8 0x114 0x00", false)});
    const Lines head55 = {"held ExtMacLock", "EXTMAC W32 0xc8 0x00080002", "EXTMAC W8 0xcc 0x2f", "EXTMAC W8 0xd0 0x5f",
                          "EXTMAC W32 0xe8 0x00100006", "EXTMAC W32 0xd4 0x00001f80"};
    const Lines b55 = Cat({head55, oob, {"held ExtMacLock", "EXTMAC W32 0x2fc 0x0000000d", "held -"}});
    const Lines b56 = Cat({head55, oob,
                           {"held -", "MMIO W8 0xd0 0x00", "MMIO W8 0xf2 0x00", "MMIO W8 0xd0 0x00", "held ExtMacLock",
                            "EXTMAC W32 0x2fc 0x0000000d", "held -"}});
    const Lines b57 = Cat({head55, oob,
                           {"held -", "MMIO W8 0xd0 0x00", "MMIO W8 0xf2 0x00", "MMIO W8 0xd0 0x00", "held ExtMacLock",
                            "EXTMAC W32 0x2fc 0x0000000d", "held MacOcpLock", "OCP.MAC W16 0xd3e2 0xf271",
                            "OCP.MAC W16 0xd3e4 0xff00", "OCP.MAC W16 0xe860 0x0080", "held -"}});
    const Lines b60 = {"held ExtMacLock", "unlocked EXTMAC W32 0xc8 0x00000002", "unlocked EXTMAC W32 0xe8 0x00000006",
                       "unlocked EXTMAC W32 0xd4 0x00000c00", "held -"};

    struct Case {
        int Chip;
        uint32_t Jumbo;
        unsigned Ec;
        const Lines* Bits;    // jumbo bits
        const Lines* Bit1;    // ChipConfigReg3 bit 1
        const Lines* Block;
    };
    const Case cases[] = {
        {0, 1514, 0x3f, &none, &none, &none},
        {13, 1514, 0x3f, &none, &none, &none},
        {14, 1514, 0x3f, &clear14, &none, &b14},
        {15, 1514, 0x3f, &clear14, &none, &config1},
        {17, 1514, 0x3f, &clear14, &none, &config1},
        {18, 1514, 0x3f, &none, &none, &none},
        {25, 1514, 0x3f, &none, &none, &none},
        {26, 1514, 0x3f, &none, &bit1, &b26},
        {32, 1514, 0x3f, &none, &bit1, &b26},
        {33, 1514, 0x3f, &clear14, &none, &config1},
        {34, 1514, 0x3f, &clear14, &none, &b34},
        {35, 1514, 0x3f, &clear14, &none, &config1},
        {36, 1514, 0x3f, &clear36, &none, &b36},
        {37, 1514, 0x3f, &clear36, &none, &b37},
        {38, 1514, 0x3f, &clear36, &none, &b37},
        {39, 1514, 0x3f, &none, &none, &b39},
        {40, 1514, 0x3f, &none, &none, &b39},
        {41, 1514, 0x3f, &none, &none, &b41},
        {42, 1514, 0x3f, &none, &none, &b41},
        {43, 1514, 0x3f, &none, &bit1, &b43},
        {44, 1514, 0x3f, &none, &bit1, &b44},
        {45, 1514, 0x3f, &none, &bit1, &b43},
        {46, 1514, 0x3f, &none, &bit1, &b43},
        {47, 1514, 0x3f, &clear14, &none, &b14},
        {48, 1514, 0x3f, &clear14, &none, &config1},
        {54, 1514, 0x3f, &clear14, &none, &config1},
        {55, 1514, 0x3f, &none, &bit1, &b55},
        {56, 1514, 0x3f, &none, &bit1, &b56},
        {57, 1514, 0x3f, &none, &bit1, &b57},
        {58, 1514, 0x3f, &none, &bit1, &b41},
        {59, 1514, 0x3f, &none, &bit1, &b59},
        {60, 1514, 0x3f, &none, &bit1, &b60},
        {61, 1514, 0x3f, &none, &bit1, &b61},
        {62, 1514, 0x3f, &none, &bit1, &b61},
        // Jumbo frames: CtrlRegEC 0x27 on 7-11, 39-46 and 55-62, 0x32 on 17 and 50, 0x24 on 36-38.
        {6, 9014, 0x3f, &none, &none, &none},
        {7, 9014, 0x27, &none, &none, &none},
        {8, 9014, 0x27, &set8, &none, &none},
        {9, 9014, 0x27, &set9, &none, &none},
        {10, 9014, 0x27, &none, &none, &none},
        {11, 9014, 0x27, &set8, &none, &none},
        {12, 9014, 0x3f, &none, &none, &none},
        {13, 9014, 0x3f, &none, &none, &none},
        {14, 9014, 0x3f, &set14, &none, &b14},
        {16, 9014, 0x3f, &set14, &none, &config1},
        {17, 9014, 0x32, &set14, &none, &config1},
        {18, 9014, 0x3f, &none, &none, &none},
        {32, 9014, 0x3f, &none, &bit1Jumbo, &b26},
        {33, 9014, 0x3f, &set14, &none, &config1},
        {35, 9014, 0x3f, &set14, &none, &config1},
        {36, 9014, 0x24, &set36, &none, &b36},
        {38, 9014, 0x24, &set36, &none, &b37},
        {39, 9014, 0x27, &none, &none, &b39},
        {46, 9014, 0x27, &none, &bit1Jumbo, &b43},
        {47, 9014, 0x3f, &set14, &none, &b14},
        {49, 9014, 0x3f, &set14, &none, &config1},
        {50, 9014, 0x32, &set14, &none, &config1},
        {51, 9014, 0x3f, &set14, &none, &config1},
        {54, 9014, 0x3f, &set14, &none, &config1},
        {55, 9014, 0x27, &none, &bit1Jumbo, &b55},
        {62, 9014, 0x27, &none, &bit1Jumbo, &b61},
    };
    const UCHAR address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.Chip << " jumbo " << c.Jumbo);
        Start(c.Chip, {}, {{"*JumboPacket", c.Jumbo}});
        std::memcpy(a->CurrentAddress, address, 6);
        a->MacOcpSetMode = 0;
        a->L1Style = 0;
        a->PowerFeature12Style = 0;
        a->AspmControlEnabled = 0;
        a->L1SettingsRestore = 0;
        a->LinkDownMacPowerSaveCapable = 0;
        a->RestoreCtrlReg18 = 0;
        a->AsfFlagWasSet = 0;
        const bool jumbo = c.Jumbo != 1514;
        const std::pair<uint32_t, uint32_t> window[] = {{0x52, 0x1F}, {0x53, 0x00}, {0x54, jumbo ? 0x00u : 0xCFu},
                                                        {0x55, jumbo ? 0x00u : 0xFFu},
                                                        {0x56, 0x08}, {0xD0, 0x40}, {0xF2, 0x40}, {0x1A, 0xFF},
                                                        {0xD3, 0x00}};
        for (const auto& [offset, value] : window) Dev().PokeReg(offset, 1, value);
        SeedExtMac(Dev(), 0x1B0, 4, 0xFFFFFFFF);
        SeedExtMac(Dev(), 0x2FC, 4, 0x0000000E);
        if (models.MacOcp) {
            for (uint32_t r : {0xD3C0u, 0xD3C2u, 0xD3E2u, 0xD3E4u, 0xE056u, 0xE052u, 0xE0D6u, 0xD420u}) models.MacOcp->Set(r, 0xFFFF);
        }
        WatchHeldLocks();
        AccessLines().clear();
        Run([&] { HwConfigure(a, FALSE, FALSE); }, DISPATCH_LEVEL);
        SequenceOptions options;
        options.Locks = {"ExtMacLock", "MacOcpLock", "DashLock"};
        const Lines all = AccessSequence(AccessLines(), Dev(), options);
        const std::string ec = "MMIO W8 0xec " + phymac::TraceHex(c.Ec);
        auto from = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("MMIO W8 0xec ", 0) == 0; });
        auto to = std::find(from, all.end(), std::string("MMIO W16 0xe2 0x0000"));
        ASSERT_NE(to, all.end());
        const Lines seen(from, to + 1);
        const Lines head = {ec};
        const Lines tail = {"MMIO W16 0xe0 *", "MMIO W16 0xe2 0x0000"};
        EXPECT_TRUE(SameWrites(seen, Expand({&head, c.Bits, c.Bit1, c.Block, &tail})));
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
        MpSetPowerState(a, NdisDeviceStateD0);   // as the start-up leaves it: the routine serves the chip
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
