// The power-down sequence of halt and of a system shutdown, written whole: every write of the
// sequence in every register space, in order, with the locks and waits of its steps, compared
// with the expected writes typed from the hardware description (shutdown_sequence.inc). One
// table of forms: the halt that leaves the PHY's PLL for the next driver, the system shutdown
// that keeps a wake link (by the chip's own PHY programming where the board asks for it), the
// one that powers the PHY and its PLL down, and the one that arms wake-on-LAN for a requested
// keep-alive engine, which a halt never does.

#include "life/write_log_fixture.h"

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
        auto* extMac = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
        ASSERT_NE(extMac, nullptr);
        extMac->Set(0xBC, 0x0BE10000);
        extMac->Set(0xDC, 0x0000A501);
        extMac->Set(0x178, 0xFFFF0000);
        extMac->Set(0x1BC, 0xFFFF0011);
        extMac->Set(0x1DC, 0xFFFF0005);
        extMac->Set(0x1E0, 0x00FF0000);
        extMac->Set(0x2FC, 0x0000000F);
        extMac->Set(0x3F0, 0xE6FF0000);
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

}  // namespace
}  // namespace qxe::test
