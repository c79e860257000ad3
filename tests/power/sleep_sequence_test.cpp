// The sleep and the return to D0 checked step by step: the whole access sequence of a numbered
// step, per chip and option, against a sequence typed from the controller's documentation
// (sleep_sequences.h). A wrong value, a dropped or swapped access and a wrong chip row all fail.

#include "power/sleep_sequence_fixture.h"
#include "support/build_info.h"
#include "support/sim_seed.h"

#include <phy_patch_model.h>
#include <qxe_spaces.h>

#include "power/sleep_sequences.h"

namespace qxe::test {
namespace {

using sleep_seq::Wake;

// Nothing but the row's choices may keep the PHY up or arm a wake source.
void QuietSleep(PMP_ADAPTER a)
{
    // These writes go straight into the started adapter, over whatever the start chose. The call
    // has to come after Up and before ArmWake and the row's own settings: it zeroes TargetIsS5 and
    // the three wake-flag fields that those then fill in, so a later call would undo the row.
    a->TargetIsS5 = 0;
    a->DashEnabled = 0;
    a->OobChannelReady = 0;
    a->HwFiberModeVer = 0;
    a->TeredoOffloadCapable = 0;
    a->KeepAliveRequestA = 0;
    a->KeepAliveRequestB = 0;
    a->ZlkOffloadActive = 0;
    a->PmProtocolOffloads = 0;
    a->PmWakeUpFlags = 0;
    a->PmMediaWakeFlags = 0;
    a->PnpWakeUpEnable = 0;
    a->WakeOnLinkUp = 0;
    a->PhyLoopbackRecovery = 0;
    a->PowerFeature23Enabled = 0;
}

// Sets the fields of one wake source, both the option that permits it and the flags that request
// it. Wake::Nothing matches neither branch and changes nothing, so a sleep without wake relies on
// QuietSleep having cleared the flags first.
void ArmWake(PMP_ADAPTER a, Wake wake)
{
    if (wake == Wake::LinkChange) {
        a->WakeOnLinkChg = 1;
        a->PmMediaWakeFlags = 0x1;
    } else if (wake == Wake::MagicPacket) {
        a->WakeOnMagicPacket = 1;
        a->PmWakeUpFlags = 0x2;
        a->PnpWakeUpEnable = NDIS_PNP_WAKE_UP_MAGIC_PACKET;
    }
}

// Each chip of each row gets its own adapter: start it, overwrite the fields the step depends on,
// seed the registers, sleep, and compare only what was recorded under marker 210. Fields that are
// not columns of the row are pinned to fixed values, so the expected sequence does not depend on
// the defaults of the start.
TEST_F(SleepSequenceTest, PhyStepOfTheSleepByChipGroupAndSleepForm)
{
    for (const sleep_seq::PhyStepRow& row : sleep_seq::PhyStepRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            // Up comes first in every pass because it drops the registered step hooks and the
            // recorded lines. An AtStep call or a field write made before it would be lost or
            // would hit the previous adapter.
            PMP_ADAPTER a = Up(chip);
            QuietSleep(a);
            ArmWake(a, row.For);
            a->TargetIsS5 = row.S5;
            // Seeded at the entry of step 210 rather than before the sleep, so that no earlier
            // step can change the byte before it is read.
            if (row.ClkReqOn) AtStep(210, [&] { Dev().PokeCfg(0x81, 1, 0x01); });
            a->SleepPhyStepB = row.StepB;
            a->SleepPhyStepC = row.StepC;
            a->PowerDownPll = row.PllDown;
            a->PllDownDc18Write = 0;
            a->CheckClkReqBeforePllDown = row.ClkReqCheck;
            // The switch is derived from the style: style 0 turns the mode off, while style 2, for
            // example, gives ShutdownPhyMode 1 with ShutdownPhyModeStyle 2.
            a->ShutdownPhyMode = row.PhyModeStyle != 0;
            a->ShutdownPhyModeStyle = row.PhyModeStyle;
            a->WolShutdownLinkSpeed = row.WolLinkSpeed;
            a->WolLinkSpeed = row.WolLinkSpeed;
            a->FePowerQuirk = row.FePowerQuirk;
            a->AutoCrossoverDetPresent = 0;
            a->LinkDownMacPowerSaveEnabled = 0;
            a->PhyPowerSaveDisallowed = 0;
            a->EEE = 0;

            // True for the rows that arm no wake source; it selects the register contents below.
            const bool down = row.For == Wake::Nothing;
            sim::Device& dev = Dev();
            // Starting from all ones makes a read-modify-write visible in the trace: each bit the
            // driver clears is missing from the value it writes back. A bit it sets would not show
            // from this seed.
            dev.PokeReg(0xD0, 1, 0xFF);
            dev.PokeReg(0xF2, 1, 0xFF);
            dev.PokeReg(0x55, 1, 0x01);
            // The two seeds differ in bit 7 alone (0xA5 against 0x25), and those of 0xD1 below in
            // bit 3 alone (0x41 against 0x49).
            dev.PokeReg(0x6F, 1, down ? 0xA5 : 0x25);
            dev.PokeReg(0xD1, 1, down ? 0x41 : 0x49);
            dev.PokeReg(0xE0, 2, 0x0105);
            // EXT_MAC byte 0x1AB through whatever model holds the space (55-57 keep it beside the
            // management firmware's).
            ASSERT_NE(dev.GetSpace(sim::Space::ExtMac), nullptr);
            SeedExtMac(dev, 0x1AB, 1, 0xFF);
            sim::SpaceModels* models = Host().SpaceModelsOf(Device());
            // A failed ASSERT returns from the whole test body, so the remaining rows do not run;
            // the EXPECT checks below let the loop go on to the next chip.
            ASSERT_NE(models, nullptr);
            sim::PhyModel& phy = *models->Phy;
            phy.Set(0, 4, 0x0DE1);
            phy.Set(0, 9, 0x0F00);
            // Page 0 register 16 is the PHY state word (OCP 0xA420) that 61-62 wait for.
            phy.Set(0, 16, a->OcpD400FeatureCapable ? 0x0003 : 0x0000);
            phy.Set(0, 17, 0x0000);
            phy.Set(0, 25, down ? 0xFFFF : 0x0000);
            phy.Set(5, 26, 0x1234);
            phy.SetRam(sim::PhyModel::kRamPage5, 0x8B80, 0xFFFF);
            models->PhyPatch->SetExtRegister(0x2C, 22, 0xFFFF);

            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            // Writes and long waits are kept without being asked for, but a read appears only if
            // it is named here. These two reads are therefore part of the compared order, and
            // other reads in the step cannot fail the row.
            const auto seen = StepSequence(210, {"CFG R8 0x81", "OCP.PHY R16 0xa420"});
            EXPECT_ACCESS_SEQUENCE(row.Step210, seen);
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            // Throws away the host with all its changed fields and registers, so nothing carries
            // over to the next chip. The adapter, device and model pointers of this pass must not
            // be used after it.
            Next();
        }
    }
    }

// One sleep serves two comparisons: the recorded lines carry their step marker, so steps 206 and
// 208 are picked out of the same recording.
TEST_F(SleepSequenceTest, ExtMacAndReceiveStepsOfTheSleepByChip)
{
    for (const sleep_seq::ExtMacStepRow& row : sleep_seq::ExtMacStepRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            PMP_ADAPTER a = Up(chip);
            QuietSleep(a);
            a->GreenEthernetOn = row.GreenOn;
            a->GreenEthernetSupported = row.GreenOn;
            a->ExtMacCcTuneEnabled = row.CcTune;
            a->ShutdownEeeOff = row.ShutdownEeeOff;
            // Both fields take the same value, so a row either has the option on and blocked, or
            // off and not blocked; on without being blocked is not covered here.
            a->EEEPlus = row.EeePlusBlocked;
            a->EeePlusBlocked = row.EeePlusBlocked;
            a->RxDescFormatSupported = row.RxDescFormatSupported;
            a->RxDescFormat = row.RxDescFormat;
            a->RxCfgExtraEnable = row.RxCfgExtraSelect != 0;
            a->RxCfgExtraSelect = row.RxCfgExtraSelect;
            a->RDBSize = 6;
            a->SleepMcuStep = row.SleepMcuStep;
            a->RestoreCtrlReg18 = 0;
            a->LateGenRxConfig = row.Shutdown == sleep_seq::S5::LateGenKeeps || row.Shutdown == sleep_seq::S5::LateGenHeld;
            // Clearing the bit first and setting it only for LateGenHeld fixes bit 15 whatever the
            // start read, and leaves the other option bits alone. Bit 25 of HwOption is handled
            // the same way for KeepMulticast.
            a->HwOptionV2 &= ~(1u << 15);
            if (row.Shutdown == sleep_seq::S5::LateGenHeld) a->HwOptionV2 |= 1u << 15;
            a->HwOption &= ~(1u << 25);
            // S5::No leaves TargetIsS5 at the 0 from QuietSleep, an ordinary sleep. Every other
            // form is a shutdown, and only NotAllowed withholds S5WakeOnLan.
            if (row.Shutdown != sleep_seq::S5::No) {
                a->TargetIsS5 = 1;
                a->S5WakeOnLan = row.Shutdown == sleep_seq::S5::NotAllowed ? 0 : 1;
                a->PmeD3ColdCapable = 1;
                if (row.Shutdown == sleep_seq::S5::KeepMulticast) a->HwOption |= 1u << 25;
            }
            Dev().PokeReg(0x54, 1, 0xFF);
            Dev().PokeReg(0x55, 1, 0xFF);
            Dev().PokeReg(0x50, 1, 0x00);
            // (51-54 keep their EXT_MAC space in another model; no row seeds it there.)
            auto* ext = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
            if (ext != nullptr) ext->Set(0x1D0, 0x00000100);
            if (row.ShutdownEeeOff) {
                // For other rows a space of another kind just goes unseeded, but these rows need
                // 0x1B0 set. Listing a chip without a plain EXT_MAC space in such a row stops the
                // test here instead of comparing against unknown contents.
                ASSERT_NE(ext, nullptr);
                a->EeeCapable = 1;
                a->PhyPatchLoaded = 1;
                ext->Set(0x1B0, 0x00000103);
                Host().SpaceModelsOf(Device())->Phy->OcpWrite(0xA432, 0x0011);
                Dev().PokeReg(0x1B, 1, 0x07);
            }

            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            const auto seen206 = StepSequence(206);
            EXPECT_ACCESS_SEQUENCE(row.Step206, seen206);
            const auto seen208 = StepSequence(208);
            EXPECT_ACCESS_SEQUENCE(row.Step208, seen208);
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            Next();
        }
    }
}

TEST_F(SleepSequenceTest, LinkAndPcieStepOfTheSleepByChip)
{
    for (const sleep_seq::CloseStepRow& row : sleep_seq::CloseStepRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            PMP_ADAPTER a = Up(chip);
            QuietSleep(a);
            a->PowerFeature13Style = 0;
            a->ClkReqModeA = row.ClkReqModeA;
            a->ClearChipConfig2Bit5 = 0;
            a->SleepPllStep = 0;
            a->KeepPmeOnSleep = 0;
            a->ComboActive = 0;
            a->BridgeQuirk = 0;
            // The hook runs when the driver announces step 211, before its first access. Seeding
            // before SetPower would not do, since the steps in between may write the same
            // registers.
            AtStep(211, [&] {
                Dev().PokeReg(0x53, 1, 0x00);
                Dev().PokeReg(0x55, 1, 0x00);
                Dev().PokeCfg(0x81, 1, 0x01);
                auto* ephy = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::Ephy));
                // Skipped without a failure when the chip's EPHY space is not a PlainSpace; such a
                // chip then runs with the contents its own model holds.
                if (ephy != nullptr) ephy->Set(0x10, 0xFFFF);
            });
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            EXPECT_ACCESS_SEQUENCE(row.Step211, StepSequence(211));
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            Next();
        }
    }
}

// Two tables share this test: the first varies the options on chip 46 alone and checks step 207,
// the second goes through several chips and checks step 212.
TEST_F(SleepSequenceTest, LinkPowerStepOfTheSleepByOption)
{
    for (const sleep_seq::AspmStepRow& row : sleep_seq::AspmStepRows()) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = Up(46);
        QuietSleep(a);
        a->AspmControlEnabled = 1;
        a->SleepPhyStepA = row.StepA;
        a->SleepAspmStep = row.SleepAspmStep;
        a->AoacPlatform = row.Aoac;
        // Both bits are cleared before the row's are added, so a row value of 0x200000 gives bit
        // 21 set and bit 22 clear, whatever the start left there. HwOption gets the same treatment
        // below.
        a->HwOptionV2 &= ~((1u << 21) | (1u << 22));
        a->HwOptionV2 |= row.HwOptionV2Bits;
        a->HwOption &= ~((1u << 21) | (1u << 22));
        a->HwOption |= row.HwOptionBits;
        AtStep(207, [&] {
            Dev().PokeReg(0x56, 1, 0x10);
            Dev().PokeReg(0x53, 1, 0x10);
            Dev().PokeReg(0xF1, 1, 0x80);
        });
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        // No reads are named, so just the writes and the waits of a millisecond or more are
        // compared.
        EXPECT_ACCESS_SEQUENCE(row.Step207, StepSequence(207));
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        Next();
    }
    for (const sleep_seq::LastStepRow& row : sleep_seq::LastStepRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            PMP_ADAPTER a = Up(chip);
            QuietSleep(a);
            a->AspmControlEnabled = 1;
            a->HwOptionV2 &= ~1u;
            a->HwOptionV2 |= row.OptionV2Bit0;
            a->RegF2Bit3Capable = row.F2Bit3;
            AtStep(212, [&] {
                Dev().PokeReg(0x56, 1, 0x11);
                Dev().PokeReg(0x53, 1, 0x90);
                Dev().PokeReg(0xF2, 1, 0xFF);
            });
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            EXPECT_ACCESS_SEQUENCE(row.Step212, StepSequence(212));
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            Next();
        }
    }
}

// The link-change wake each style arms at the sleep: the step's accesses to ChipConfigReg3 (with
// the configuration-write unlock around each) and to MAC OCP 0xE0C6, in order.
TEST_F(SleepSequenceTest, SleepArmsTheLinkChangeWakeOfEachStyle)
{
    // Reduces the step to the accesses that concern the link-change wake, keeping their order, so
    // that other work done in step 204 does not have to be listed in the table.
    auto linkWakeRegisters = [](const std::vector<std::string>& seen) {
        // rfind with position 0 is a prefix test, and the trailing space stops a longer address
        // from matching. The bounds check lets the caller ask for i + 1 at the last line.
        auto is54 = [&](size_t i) { return i < seen.size() && seen[i].rfind("MMIO W8 0x54 ", 0) == 0; };
        std::vector<std::string> out;
        for (size_t i = 0; i < seen.size(); ++i) {
            // A write to 0x50 counts only directly beside a write to 0x54. The run 0x50, 0x54,
            // 0x50 is kept whole, while 0x50, 0x53, 0x50 is dropped because that unlock served
            // another register. The i > 0 test keeps i - 1 from wrapping around.
            const bool unlock = seen[i].rfind("MMIO W8 0x50 ", 0) == 0 && (is54(i + 1) || (i > 0 && is54(i - 1)));
            if (is54(i) || unlock || seen[i].rfind("OCP.MAC W16 0xe0c6 ", 0) == 0) out.push_back(seen[i]);
        }
        return out;
    };
    for (const sleep_seq::LinkWakeArmRow& row : sleep_seq::LinkWakeArmRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            PMP_ADAPTER a = Up(chip);
            QuietSleep(a);
            a->WakeOnLinkChg = 1;
            a->PmMediaWakeFlags = row.MediaWake;
            AtStep(204, [&] {
                Dev().PokeReg(0x50, 1, 0x00);
                // 0xEF has only bit 4 clear, so a write that sets that bit shows up as 0xFF.
                Dev().PokeReg(0x54, 1, 0xEF);
                Host().SpaceModelsOf(Device())->MacOcp->Set(0xE0C6, 0xF02C);
            });
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
            EXPECT_ACCESS_SEQUENCE(row.Step204, linkWakeRegisters(StepSequence(204)));
            EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
            Next();
        }
    }
}

// The return from a selective-suspend sleep the OS asked for (the power-management parameters
// with the selective-suspend wake), by "AIPSMode": the PHY powered up and reconfigured, or left
// with its link.
TEST_F(SleepSequenceTest, ResumeAfterSelectiveSuspendByAipsMode)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "selective suspend from NDIS 6.30 on";
    // The reads to keep in both compared steps; the hook for step 107 seeds most of the registers
    // behind them.
    const std::vector<std::string> gates = {"OCP.PHY R16 0xa420", "OCP.PHY R16 0xa438", "OCP.PHY R16 0xa466",
                                            "OCP.PHY R16 0xa464", "OCP.PHY R16 0xbcdc"};
    for (const sleep_seq::AipsResumeRow& row : sleep_seq::AipsResumeRows()) {
        SCOPED_TRACE(row.Name);
        // These options go in as registry values, which Up writes before the start, so the driver
        // takes them up through its own configuration path instead of having its fields
        // overwritten.
        PMP_ADAPTER a = Up(row.Chip, {{"*SelectiveSuspend", 1}, {"AIPSMode", row.AipsMode}});
        QuietSleep(a);
        // Type 0x80, revision 2, size 0x14; no pattern, no offload, wake flags: selective suspend.
        const std::vector<uint8_t> pm = {0x80, 0x02, 0x14, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(Host().Set(Device(), OID_PM_PARAMETERS, pm).Status, NDIS_STATUS_SUCCESS);
        // QuietSleep has just zeroed this field, so the 0x10 can only come from the request: it is
        // the little-endian value at byte 12 of the 20 bytes. Calling QuietSleep after the request
        // would wipe it out again.
        ASSERT_EQ(a->PmMediaWakeFlags, 0x10u);
        sim::SpaceModels* models = Host().SpaceModelsOf(Device());
        AtStep(107, [&] {
            Dev().PokeReg(0xE0, 2, 0x0105);
            Dev().PokeReg(0x6F, 1, 0x25);
            sim::PhyModel& phy = *models->Phy;
            phy.Set(0, 16, 0x0003);
            phy.SetRam(sim::PhyModel::kRamPageA43, 0x808A, 0xFFC5);
            phy.SetRam(sim::PhyModel::kRamPageA43, 0x8011, 0xF7FF);
            for (uint16_t w = 0x827A; w <= 0x827D; ++w) phy.SetRam(sim::PhyModel::kRamPageA43, w, 0x0FFF);
            // Steps of 8 from 0x803F to 0x806F touch seven words: 0x803F, 0x8047, 0x804F, 0x8057,
            // 0x805F, 0x8067 and 0x806F.
            for (uint16_t w = 0x803F; w <= 0x806F; w += 8) phy.SetRam(sim::PhyModel::kRamPageA43, w, 0xFFFF);
            phy.Set(0x0A42, 22, 0xFFFD);
            phy.Set(0x0A44, 17, 0x0080);
            // The OCP address is the page times 16 plus twice the register number above 16.
            // Register 18 of page 0x0A46 is thus 0xA464 and register 19 is 0xA466, while register
            // 22 of page 0x0BCD is 0xBCDC: three of the named reads get their answers from these
            // seeds.
            phy.Set(0x0A46, 18, 0x4000);
            phy.Set(0x0A46, 19, 0x0002);
            phy.Set(0x0BCA, 23, 0xBFFF);
            phy.Set(0x0BCD, 22, 0x0007);
            phy.Set(0, 4, 0x0DE1);
            phy.Set(0, 9, 0x0F00);
        });
        // Registers 4 and 9 are seeded a second time, with other contents, so that step 112 starts
        // from known values even if step 107 has rewritten them.
        AtStep(112, [&] {
            sim::PhyModel& phy = *models->Phy;
            phy.Set(0, 4, 0xFFFF);
            phy.Set(0, 9, 0x0CFF);
            phy.Set(0x0A42, 20, 0xFFFF);
        });
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        // Taken between the sleep and the return, because the check after the return needs the
        // value the sleep left behind. With an empty Step112 the state must be unchanged;
        // otherwise it must be 2.
        const UCHAR phyOffState = a->LinkDownPhyOffState;
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_ACCESS_SEQUENCE(row.Step107, StepSequence(107, gates));
        EXPECT_ACCESS_SEQUENCE(row.Step112, StepSequence(112, gates));
        // The link-down PHY-off cycle starts over only where the link was programmed anew.
        EXPECT_EQ(a->LinkDownPhyOffState, row.Step112.empty() ? phyOffState : 2);
        Next();
    }
}

TEST_F(SleepSequenceTest, ReturnToD0DisarmsEachMediaWakeSourceOfTheSleep)
{
    for (const sleep_seq::MediaWakeRow& row : sleep_seq::MediaWakeRows()) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = Up(row.Chip);
        QuietSleep(a);
        a->WakeOnLinkChg = 1;
        a->AIPSMode = 0;
        a->OcpD400FeatureEnabled = 0;
        a->AspmControlEnabled = 1;
        // The hook waits for step 111 of the return, so the all-ones contents replace whatever the
        // sleep wrote to these registers, and each wake bit the driver disarms shows as a cleared
        // bit in its write.
        AtStep(111, [&] {
            sim::Device& dev = Dev();
            for (uint32_t reg : {0x53u, 0x54u, 0x56u}) dev.PokeReg(reg, 1, 0xFF);
            dev.PokeReg(0x50, 1, 0x00);
            sim::SpaceModels* models = Host().SpaceModelsOf(Device());
            models->MacOcp->Set(0xE0C6, 0xFFFF);
            models->Phy->Set(0, 0, 0x1140);
        });
        a->PmMediaWakeFlags = row.MediaWake;
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        a->PmMediaWakeFlags = row.MediaWake;  // as the sleep left it for the return
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        // Two read names are given for the PHY's control register, one for the paged access path
        // and one for the OCP path, so that one list serves the chips of all rows.
        const auto seen = StepSequence(111, {"PHY.0000 R16 0x0 ", "OCP.PHY R16 0xa400 "});
        EXPECT_ACCESS_SEQUENCE(row.Step111, seen);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
