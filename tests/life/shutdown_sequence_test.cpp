// The power-down sequence of halt and of a system shutdown, written whole: every write of the
// sequence in every register space, in order, with the locks and waits of its steps, compared
// with the expected writes typed from the hardware description (shutdown_sequence.inc). One
// table of forms: the halt that leaves the PHY's PLL for the next driver, the system shutdown
// that keeps a wake link (by the chip's own PHY programming where the board asks for it), the
// one that powers the PHY and its PLL down, and the one that arms wake-on-LAN for a requested
// keep-alive engine, which a halt never does.

#include "life/write_log_fixture.h"
#include "support/sim_seed.h"

#include <algorithm>

#include <phy_patch_model.h>
#include <qxe_spaces.h>

namespace qxe::test {
namespace {

#include "life/shutdown_sequence.inc"

enum class Down { Halt, Shutdown };

struct Row {
    const char* Name;
    int Chip;
    Down How;
    std::vector<std::pair<std::string, uint32_t>> Registry;
    uint32_t BiosSetting;   // what the platform firmware left in BiosSettingReg before start-up
    std::vector<const WriteLines*> Expected;
    bool Engine = false;    // a ZLK keep-alive engine is requested (interval 800)
};

class ShutdownSequenceTest : public WriteLogLifeTest {
protected:
    // Registers the sequence reads and writes back with a change, set to values that show
    // which bits each step touches (the header of shutdown_sequence.inc lists them).
    void Preset()
    {
        PMP_ADAPTER a = Adapter();
        Run([&] {
            a->RDBSize = 6;
            a->BiosSetting = 0xB105;
        });
        Dev().PokeReg(0x53, 1, 0xDF);
        Dev().PokeReg(0x54, 1, 0xDF);
        Dev().PokeReg(0x56, 1, 0xFF);
        Dev().PokeReg(0xF2, 1, 0x41);
        Dev().PokeReg(0x6F, 1, 0x05);
        Dev().PokeReg(0xE0, 2, 0x0066);
        Dev().PokeCfg(0x45, 1, 0x81);
        // Through the space itself, which on a chip with management firmware is the firmware's
        // view of it.
        const std::pair<uint32_t, uint32_t> extMac[] = {
            {0xBC, 0x0BE10000}, {0xDC, 0x0000A501}, {0x178, 0xFFFF0000}, {0x1BC, 0xFFFF0011}, {0x1DC, 0xFFFF0005},
            {0x1E0, 0x00FF0000}, {0x2FC, 0x0000000F}, {0x3F0, 0xE6FF0000}};
        for (const auto& [address, value] : extMac) SeedExtMac(Dev(), address, 4, value);
        auto* ephy = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::Ephy));
        ASSERT_NE(ephy, nullptr);
        ephy->Set(0x10, 0x0F0F);
        sim::SpaceModels& models = *H().SpaceModelsOf(Device());
        models.Phy->Set(0, 4, 0x0DE1);
        models.Phy->Set(0, 9, 0x0300);
        models.Phy->Set(5, 26, 0x1010);
        // Page 5 registers 5 and 6 reach the PHY's RAM; page 7 register 30 selects an
        // extension page whose registers the patch model keeps.
        models.Phy->SetRam(sim::PhyModel::kRamPage5, 0x8B80, 0x00FF);
        ASSERT_NE(models.PhyPatch, nullptr);
        models.PhyPatch->SetExtRegister(0x2C, 22, 0x0F00);
        // The newest chips: the MAC timer and D400 power saves, and a PHY that reports its
        // state 3 (up) at the first look.
        models.MacOcp->Set(0xE63E, 0xFFFF);
        models.MacOcp->Set(0xD400, 0xFFFF);
        models.Phy->Set(0xA42, 16, 0x0003);
    }
};

// ChipType 46 (four receive queues, 32-byte descriptors): halt against system shutdown, with and
// without a wake source for the sleeping system, and with the PLL power-down allowed
// ("PowerDownPll"). ChipType 30 and 41 with the board's BIOS setting bit 28 (the PHY's own
// shutdown programming): a system shutdown with wake keeps the PHY in the chip's style.
TEST_F(ShutdownSequenceTest, EachFormWritesItsStepsWhole)
{
    const Row rows[] = {
        {"46 halt: PHY down, PLL running, BIOS setting back, no wake", 46, Down::Halt, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k46StopAndReset, &kAckStatus, &kAckStatusAlone, &k46ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOff, &k46SplitOff, &kTimersOff, &k46BiosSettingBack, &kAspmClkReqOffAgain,
          &kRssTableOff, &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PowerSavesOff, &k46PhyDown,
          &k46Feature2000OffMulticastAll, &k46ReceiveHalt, &kPmeCleared, &k46F2Bit3Off}},
        {"46 halt with the PLL power-down allowed: the halt form still leaves the PLL", 46, Down::Halt,
         {{"PowerDownPll", 1}}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k46StopAndReset, &kAckStatus, &kAckStatusAlone, &k46ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOff, &k46SplitOff, &kTimersOff, &k46BiosSettingBack, &kAspmClkReqOffAgain,
          &kRssTableOff, &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PowerSavesOff, &k46PhyDown,
          &k46Feature2000OffMulticastAll, &k46ReceiveHalt, &kPmeCleared, &k46F2Bit3Off}},
        {"46 system shutdown with S5 wake: magic packet, PLL held, wake link, D3hot", 46, Down::Shutdown, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k46StopAndReset, &kAckStatus, &kAckStatusAlone, &k46ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOn, &k46SplitOff, &kTimersOff, &kAspmClkReqOffAgain, &kRssTableOff,
          &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PllHeld, &k46PowerSavesOff, &kPllUp, &k46WakeLink,
          &k46Feature2000OffMulticastAll, &k46ReceiveShutdown, &kPmeCleared, &k46F2Bit3Off, &kD3hot}},
        {"46 system shutdown without wake: PHY and PLL down, D3hot", 46, Down::Shutdown,
         {{"S5WakeOnLan", 0}, {"PowerDownPll", 1}}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k46StopAndReset, &kAckStatus, &kAckStatusAlone, &k46ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOff, &k46SplitOff, &kTimersOff, &kAspmClkReqOffAgain, &kRssTableOff,
          &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PowerSavesOff, &k46PhyDown, &k46PllDown,
          &k46Feature2000OffMulticastAll, &k46ReceiveShutdown, &kPmeCleared, &k46F2Bit3Off, &kD3hot}},
        {"30 system shutdown with S5 wake, PHY style 1", 30, Down::Shutdown, {}, 0x10000000,
         {&kAspmClkReqOff, &kInterruptsOff, &kStopAndResetF2Low, &kAckStatus, &kAckStatusAlone, &k30ClearWakeFrames,
          &kConfigBit4Off, &k30MagicOn, &kTimersOff, &kAspmClkReqOffAgain, &kRssTableOff, &k30RxRingsOff,
          &kTxRingsOff, &k30EeePlusOn, &kPllUp, &k30PhyStyle1, &kReceiveShutdownNoMulticast, &kPmeCleared,
          &kD3hot}},
        // ChipType 62 (the newest, with the keep-alive engine): a halt never arms the engine, a
        // system shutdown arms wake-on-LAN for it at its own step, after the magic-packet wake
        // and before the queue-count word; nothing else of the sequence changes.
        {"62 halt", 62, Down::Halt, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k62StopAndReset, &kAckStatus, &kAckStatusAlone, &k62ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOff, &k62QueueCountOff, &kTimersOff, &k46BiosSettingBack, &kAspmClkReqOffAgain,
          &kRssTableOff, &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k62PowerSavesOff, &k62PhyDown,
          &k46Feature2000OffMulticastAll, &k46ReceiveHalt, &kPmeCleared, &k62F2Bit3OffHalt}},
        {"62 halt with the engine requested: the same", 62, Down::Halt, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k62StopAndReset, &kAckStatus, &kAckStatusAlone, &k62ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOff, &k62QueueCountOff, &kTimersOff, &k46BiosSettingBack, &kAspmClkReqOffAgain,
          &kRssTableOff, &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k62PowerSavesOff, &k62PhyDown,
          &k46Feature2000OffMulticastAll, &k46ReceiveHalt, &kPmeCleared, &k62F2Bit3OffHalt}, true},
        {"62 system shutdown with S5 wake", 62, Down::Shutdown, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k62StopAndReset, &kAckStatus, &kAckStatusAlone, &k62ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOn, &k62QueueCountOff, &kTimersOff, &kAspmClkReqOffAgain, &kRssTableOff,
          &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PllHeld, &k62PowerSavesOff, &kPllUp, &k62WakeLink,
          &k46Feature2000OffMulticastAll, &k46ReceiveShutdown, &kPmeCleared, &k46F2Bit3Off, &kD3hot}},
        {"62 system shutdown with the engine requested: wake-on-LAN armed for it", 62, Down::Shutdown, {}, 0,
         {&kAspmClkReqOff, &kInterruptsOff, &k62StopAndReset, &kAckStatus, &kAckStatusAlone, &k62ClearWakeFrames,
          &kConfigBit4Off, &k46MagicOn, &k62ArmZlk, &k62QueueCountOff, &kTimersOff, &kAspmClkReqOffAgain,
          &kRssTableOff, &k46RxRingsOff, &kTxRingsOff, &k46Ext3A0Off, &k46PllHeld, &k62PowerSavesOff, &kPllUp,
          &k62WakeLink, &k46Feature2000OffMulticastAll, &k46ReceiveShutdown, &kPmeCleared, &k46F2Bit3Off, &kD3hot},
         true},
        {"41 system shutdown with S5 wake, PHY style 2", 41, Down::Shutdown, {}, 0x10000000,
         {&kAspmClkReqOff, &kInterruptsOff, &kStopAndResetF2Low, &kAckStatus, &kAckStatusAlone, &k41ClearWakeFrames,
          &kConfigBit4Off, &k41MagicOn, &k41SplitOff, &kTimersOff, &kAspmClkReqOffAgain, &kRssTableOff,
          &k41RxRingsOff, &kTxRingsOff, &k41ClockTune, &kPllUp, &k41PhyStyle2, &kReceiveShutdownNoMulticast,
          &kPmeCleared, &kD3hot}},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.Registry = row.Registry;
        options.Registry.push_back({"HwWolCrcVal", 0x13572468});
        const uint32_t bios = row.BiosSetting;
        options.Device = [bios](sim::DeviceConfig& c) { c.Registers.push_back({0x8C, 4, bios}); };
        ASSERT_NE(Start(options), nullptr);
        Preset();
        if (row.Engine) {
            Run([&] {
                Adapter()->ZlkOffloadActive = 1;
                Adapter()->ZlkContentInterval = 800;
            });
        }
        const unsigned device = Dev().Index();
        Log().Mark("down");
        if (row.How == Down::Halt) {
            Halt();
        } else {
            H().Shutdown(Device(), NdisShutdownPowerOff);
        }
        EXPECT_TRUE(SameWrites(LoggedLines(Log(), "down", device, {{}, 1000, kShutdownLocks}), Expand(row.Expected)));
    });
}

// The steps of a halt that only some chips take, at both ends of each chip range and just
// outside it (ChipType 46 and 62 are rows of the table above): the writes between the last
// transmit ring register of step 22 and the first PHY step (the PHY power-down of 31 or the
// power save of 30), or the first step outside every lock, whole with their locks. Step 23,
// EXT_MAC 0x3A0-0x3AC := 0 on 43-46, 59, 61 and 62 (59 a range of one); step 26, the clock tune
// for the sleeping link on 40 (alone: 0x1BC := 0x1F, 0x1DC := 0x3F) and 41, 42, 58 (0x1BC := 0x1F,
// 0x1DC := 0x2D; 58 alone at its end); step 28, PCIe PHY register 0x19 := 0xFF64 on 37-38 and
// register 0x10 bit 2 cleared on 24 (alone; preset 0x0F0F); besides them, what each chip's
// capabilities add: EEE+ for the sleeping link (39: 0x1DC := 0x0064 first, then 0x1D0 bit 1;
// 58: 0x1D0 bit 1; 60: 0x1D0 := 0x4D02, 0x1DC := 0x0060), the MAC L1 power save off (0x3F2 bits
// 0-1), power feature 0x1000 off (0x1E2 bit 2), the sleep microcontroller word 0x2F8 := 0x64,
// the MAC OCP 0xD400 power save off, EXT_MAC byte 0x1AB kept to its low bits. 41, 42, 58 and 60
// write EXT_MAC under the configuration-write unlock.
TEST_F(ShutdownSequenceTest, HaltStepsAtTheEndsOfTheirChipRanges)
{
    const WriteLines none;
    const WriteLines ephy24 = {"held EphyLock", "EPHY W16 0x10 0x0f0b"};
    const WriteLines ephy37 = {"held EphyLock", "EPHY W16 0x19 0xff64"};
    const WriteLines eeePlus39 = {"held ExtMacLock", "EXTMAC W16 0x1dc 0x0064", "EXTMAC W16 0x1d0 0x0002"};
    const WriteLines tune40 = {"held ExtMacLock", "EXTMAC W32 0x1bc 0x0000001f", "EXTMAC W32 0x1dc 0x0000003f"};
    const WriteLines tune42 = {"held ExtMacLock", "unlocked EXTMAC W32 0x1bc 0x0000001f",
                               "unlocked EXTMAC W32 0x1dc 0x0000002d"};
    const WriteLines tune58 = {"held ExtMacLock", "unlocked EXTMAC W32 0x1bc 0x0000001f",
                               "unlocked EXTMAC W32 0x1dc 0x0000002d", "unlocked EXTMAC W16 0x1d0 0x0012"};
    const WriteLines eeePlus60 = {"held ExtMacLock", "unlocked EXTMAC W16 0x1d0 0x4d02", "unlocked EXTMAC W16 0x1dc 0x0060"};
    const WriteLines ext3a0 = {"held ExtMacLock", "EXTMAC W32 0x3a0..0x3ac 0x00000000"};
    const WriteLines late43 = {"held ExtMacLock", "EXTMAC W32 0x3a0..0x3ac 0x00000000", "EXTMAC W16 0x3f2 0xe6fc",
                               "EXTMAC W16 0x2f8 0x0064", "EXTMAC W8 0x1ab 0x00"};
    const WriteLines late57 = {"held ExtMacLock", "EXTMAC W16 0x3f2 0xe6fc", "EXTMAC W8 0x1e2 0xfb",
                               "EXTMAC W16 0x2f8 0x0064"};
    const WriteLines late61 = {"held ExtMacLock", "EXTMAC W32 0x3a0..0x3ac 0x00000000", "EXTMAC W16 0x3f2 0xe6fc",
                               "EXTMAC W8 0x1e2 0xfb", "held MacOcpLock", "OCP.MAC W16 0xd400 0xfffe"};
    const struct {
        const char* Name;
        int Chip;
        const WriteLines* Window;
    } rows[] = {
        {"23", 23, &none},        {"24", 24, &ephy24},      {"25", 25, &none},        {"36", 36, &none},
        {"37", 37, &ephy37},      {"38", 38, &ephy37},      {"39", 39, &eeePlus39},   {"40", 40, &tune40},
        {"42", 42, &tune42},      {"43", 43, &late43},      {"47", 47, &none},        {"57", 57, &late57},
        {"58", 58, &tune58},      {"59", 59, &ext3a0},      {"60", 60, &eeePlus60},   {"61", 61, &late61},
    };
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.Registry.push_back({"HwWolCrcVal", 0x13572468});
        ASSERT_NE(Start(options), nullptr);
        Preset();
        const unsigned device = Dev().Index();
        Log().Mark("down");
        Halt();
        const WriteLines all = LoggedLines(Log(), "down", device, {{}, 1000, kShutdownLocks});
        auto from = std::find(all.begin(), all.end(), std::string("MMIO W32 0x2c 0x00000000"));
        ASSERT_NE(from, all.end());
        auto to = std::find_if(from + 1, all.end(), [](const std::string& l) {
            return l == "held -" || l == "held PhyAccessLock";
        });
        EXPECT_TRUE(SameWrites(WriteLines(from + 1, to), Expand({row.Window})));
    });
}

}  // namespace
}  // namespace qxe::test
