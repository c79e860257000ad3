// The power-feature routines checked whole: every write of the routine (and the reads that
// decide its branches), per chip and option, against a sequence typed from the controller's
// documentation (power_feature_sequences.h); and the tables that decide without writing (the
// link-power flags, the automatic gigabit limit).

#include "phy_mac/phy_mac_fixture.h"

#include <phy_patch_model.h>

#include "hw/combo_chip.h"
#include "hw/hw_io_error.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pci_quirks.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_mac/power_feature_sequences.h"
#include "support/access_sequence.h"
#include "support/write_sequence.h"
#include "support/sim_seed.h"

namespace qxe::test {
namespace {

using feature_seq::Lines;

// Each test starts a simulated chip of a given type, sets the adapter's fields and the registers
// the routine will read, runs one routine, and compares the accesses it made with the lines held
// in a table row. Seeding comes after Start and before the run, because a written value often
// depends on what was there before. Next() closes each case before another chip is started. Tests
// of routines that only decide compare flags or a return value instead, and some tests check
// adapter fields alongside the accesses.
class PowerFeatureSequenceTest : public PhyMacSeriesTest {
protected:
    // Runs the routine at dispatch level and returns what the chip saw of it.
    Lines Sequence(const std::function<void()>& routine, const std::vector<std::string>& gates = {},
                   KIRQL irql = DISPATCH_LEVEL)
    {
        // Clearing first keeps accesses logged earlier, for instance by Start, out of the result.
        // The gates name the reads to keep beside the writes; with none given, a routine's reads
        // do not take part in the comparison. The log stays in AccessLines() until the next clear.
        AccessLines().clear();
        Run(routine, irql);
        return AccessSequence(AccessLines(), Dev(), gates, 1000);
    }

    // The test:: qualifier is needed: this member hides the namespace function of the same name,
    // so an unqualified call with five arguments would find the three-argument member and fail to
    // compile.
    void SeedExtMac(uint32_t address, unsigned bytes, uint32_t value) { test::SeedExtMac(Dev(), address, bytes, value); }
};

TEST_F(PowerFeatureSequenceTest, PowerFeaturesAppliedAtStartUpAndD0PerChipAndOverride)
{
    // A row holds one expected sequence shared by several chips. The chip is started anew for each
    // of them, so the fields and registers changed by one run do not shape the next.
    for (const feature_seq::ApplyRow& row : feature_seq::ApplyRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            Start(chip);
            a->AspmControlEnabled = row.AspmControl;
            a->ParentBridgeL0sRemoved = row.L0sRemoved;
            a->L1L0sLTDisabled = 0;
            a->ComboActive = 0;
            a->ComboCfgFunction = 0;
            // Extras packs three switches. Bit 0 turns on the four capabilities set from late, bit
            // 1 makes DashType 2, and bit 2 turns on SleepPhyStepB by itself. Extras 5 thus gives
            // late 1, DashType 0 and SleepPhyStepB 1, while Extras 4 gives SleepPhyStepB without
            // the other three.
            const UCHAR late = row.Extras & 1;
            a->DashType = (row.Extras & 2) ? 2 : 0;
            a->PhyPowerSave100Capable = late;
            a->SleepPhyStepB = late || (row.Extras & 4) != 0;
            a->RegF2Bit3Capable = late;
            a->OcpD400FeatureCapable = late;
            a->ChipSubVariant = row.SubVariant1;
            a->Is3230Class = row.Is3230Class;
            // F20000 codes a small state: 0 is not capable, 1 is capable and enabled, 2 is the
            // same with HwOption bit 6 also set, and another non-zero value is capable but not
            // enabled.
            a->PowerFeature20000Capable = row.F20000 != 0;
            a->PowerFeature20000Enabled = row.F20000 == 1 || row.F20000 == 2;
            a->ForceEnableClkReq = row.ForceClkReq;
            a->HwFPSM = row.Fpsm;
            // These option bits are cleared before the row's own are added, so a value left by
            // Start cannot select a branch the row does not describe. The other HwOption bits stay
            // as Start left them.
            a->HwOption &= ~((1u << 6) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 22));
            if (row.F20000 == 2) a->HwOption |= 1u << 6;
            a->HwOption |= row.HwOptionBits;
            a->PriorityVLANTag = 0;

            sim::Device& dev = Dev();
            // The starting values are part of the expectation. Where the routine changes single
            // bits, the written value carries the rest of the seed: ones show which bits were
            // cleared, zeros which were set. Changing a seed here means changing the values in the
            // rows.
            dev.PokeReg(0x56, 1, 0xFF);
            dev.PokeReg(0x53, 1, a->IsPciExpress ? 0xFF : 0x01);
            dev.PokeReg(0xF1, 1, 0xFF);
            dev.PokeReg(0xF2, 1, 0x07);
            for (uint32_t reg : {0xF3u, 0xF5u, 0xD1u, 0x6Eu, 0xD2u}) dev.PokeReg(reg, 1, 0x00);
            dev.PokeReg(0xF4, 1, 0x03);
            dev.PokeReg(0xF8, 1, 0x01);
            dev.PokeReg(0xF9, 1, 0x01);
            SeedExtMac(0xDC, 4, 0);
            SeedExtMac(0x1AB, 1, 0);
            models.MacOcp->Set(0xD400, 0xFFFF);
            // The configuration-space seeds are set for PCI Express chips alone. Offset 0x80
            // becomes 0x42 or 0x40, which differ in bit 1, and its read is kept as a gate so the
            // sequence shows which value the routine met.
            if (a->IsPciExpress) {
                dev.PokeCfg(0x70C, 4, 0xC0000000);
                dev.PokeCfg(0x80, 1, row.AspmOn ? 0x42 : 0x40);
                // Bit 0 of 0x81 starts set only if ForceClkReq, Fpsm and AspmOn are all off; any
                // one of them makes the byte 0x00.
                dev.PokeCfg(0x81, 1, row.ForceClkReq || row.Fpsm || row.AspmOn ? 0x00 : 0x01);
            }
            // This run is at PASSIVE_LEVEL, unlike the DISPATCH_LEVEL that Sequence uses by
            // default.
            const Lines seen = Sequence([&] { HwApplyPowerFeatures(a, TRUE); }, {"CFG R8 0x80"}, PASSIVE_LEVEL);
            EXPECT_ACCESS_SEQUENCE(row.Sequence, seen);
            Next();
        }
    }
}

TEST_F(PowerFeatureSequenceTest, LedEeeWordsPerChipAndFeature)
{
    // Shared by both loops below so that they set the same fields. It must follow Start, as it
    // writes to the adapter and to the models of the chip just started. A and B are the words the
    // routine finds in 0xD422 and 0xD420.
    auto prepare = [&](const feature_seq::LedEeeRow& row) {
        a->OcpD400FeatureCapable = row.OcpD400;
        a->EeeCapable = row.EeeCapable;
        a->EEE = row.Eee;
        a->AdvancedEeeStyle = row.AdvancedStyle;
        a->AdvancedEEE = row.AdvancedEee;
        a->GreenEthernetV2Supported = row.GreenV2Supported;
        a->GreenEthernetV2On = row.GreenV2On;
        a->PhyPatchLoaded = row.PatchLoaded;
        a->PhyPowerSaveDisallowed = row.PowerSaveDisallowed;
        a->PhyPowerSave100Capable = row.PowerSave100;
        a->LedEeeViaPhyOcp = row.ViaPhyOcp;
        a->SpeedDuplex = row.SpeedDuplex;
        a->ForceMode = row.ForceMode;
        models.MacOcp->Set(0xD422, row.A);
        models.MacOcp->Set(0xD420, row.B);
    };
    // Keeping these two reads puts the seeded words into the compared sequence, so a new value can
    // be checked against the old one it was made from.
    const std::vector<std::string> reads = {"OCP.MAC R16 0xd422", "OCP.MAC R16 0xd420"};
    for (const feature_seq::LedEeeRow& row : feature_seq::LedEeeRows()) {
        SCOPED_TRACE(row.Name);
        Start(row.Chip);
        prepare(row);
        EXPECT_ACCESS_SEQUENCE(row.Sequence, Sequence([&] { HwSetLedEeeOcp(a, TRUE); }, reads));
        Next();
    }
    // Here only SpeedDuplex and ForceMode vary, on one chip with both words starting at zero, so a
    // difference in the result comes from the speed choice alone.
    for (const feature_seq::LedSpeedRow& speed : feature_seq::LedSpeedRows()) {
        SCOPED_TRACE(testing::Message() << "SpeedDuplex " << speed.SpeedDuplex << " ForceMode " << int(speed.ForceMode));
        Start(62);
        // The values are positional and must follow the order of LedEeeRow's fields; a field
        // inserted in the middle would shift those after it. The empty list at the end is the
        // row's own sequence, which this loop does not use: the expected lines are built by
        // LedEee, with speed.A as the one word that changes.
        feature_seq::LedEeeRow row = {"", 62, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, speed.SpeedDuplex, speed.ForceMode, 0, 0, {}};
        prepare(row);
        EXPECT_ACCESS_SEQUENCE(feature_seq::LedEee("0x0000", "0x0000", speed.A, "0x0000"),
                               Sequence([&] { HwSetLedEeeOcp(a, TRUE); }, reads));
        Next();
    }
}

TEST_F(PowerFeatureSequenceTest, EeeSwitchesPerChipGroupWithTheirValues)
{
    for (const feature_seq::EeeRow& row : feature_seq::EeeRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            // Register 0xEF is given in the device configuration rather than poked later, so its
            // bit 1 is already in place while Start runs.
            Start(chip, [&](sim::DeviceConfig& c) { c.Registers.push_back({0xEF, 1, row.CtrlEfBit1 ? 0x02u : 0x00u}); });
            a->EeeCapable = 1;
            a->PhyPatchLoaded = 1;
            a->ForceMode = row.ForceMode;
            a->AdvancedEeeSubfeatureCapable = row.Subfeature;
            a->AdvancedEeeSubfeature = row.Subfeature;
            a->SavedCtrlReg18 = 0x5A5A;
            SeedExtMac(0x1B0, 2, 0x0100);
            // Bit 0 is set in each of these PHY words before the switch. A routine that changes
            // some bits and keeps the rest writes that 1 back, while one that stores a fixed value
            // does not, so the expected values tell the two apart.
            models.Phy->Set(5, 1, 0x0001);
            models.Phy->SetRam(sim::PhyModel::kRamPage5, 0x8B85, 0x0001);
            models.Phy->SetRam(sim::PhyModel::kRamPage5, 0x8B82, 0x0001);
            models.PhyPatch->SetExtRegister(0x20, 21, 0x0001);
            for (uint32_t ocp : {0xA432u, 0xA4A2u, 0xA428u}) models.Phy->OcpWrite(ocp, 0x0001);
            Dev().PokeReg(0x1B, 1, 0x00);
            // Cleared so that bit 0x10, checked after the enable, can only have been set by the
            // run itself.
            a->FeaturesOnMask = 0;
            EXPECT_ACCESS_SEQUENCE(row.On, Sequence([&] { HwEnableEee(a, TRUE); }));
            EXPECT_EQ(a->FeaturesOnMask & 0x10, 0x10u);
            // The disable works on the registers as the enable left them, with no seeding in
            // between. The values in row.Off therefore depend on those in row.On, and the two runs
            // cannot be swapped.
            EXPECT_ACCESS_SEQUENCE(row.Off, Sequence([&] { HwDisableEee(a, TRUE); }));
            EXPECT_EQ(a->FeaturesOnMask & 0x10, 0u);
            // The PHY must be back on page 0, because a later access that gives just a register
            // number would otherwise reach the register of another page.
            EXPECT_EQ(models.Phy->Page(), 0);
            Next();
        }
    }
}

TEST_F(PowerFeatureSequenceTest, AdvancedEeeHoldsThePhyMicrocontrollerInPatchModeAroundTheSwitch)
{
    for (const feature_seq::AdvancedEeeRow& row : feature_seq::AdvancedEeeRows()) {
        SCOPED_TRACE(row.Name);
        Start(row.Chip);
        a->AdvancedEeeStyle = row.Style;
        a->AdvancedEeeExtra = row.Extra;
        a->HwOptimize = row.Optimize9 ? (1u << 9) : 0;
        // The seeds are the reverse of the state being switched to: mostly zeros before an enable
        // and set bits before a disable. The switch then has something to change, and its effect
        // is visible in the written values.
        SeedExtMac(0x1EA, 1, row.On ? 0x00 : 0xFA);
        models.MacOcp->Set(0xE052, row.On ? 0x0000 : 0x0001);
        models.MacOcp->Set(0xE056, 0x00FF);
        models.Phy->OcpWrite(0xA42C, row.On ? 0x0000 : 0x0002);
        models.Phy->OcpWrite(0xA442, row.On ? 0x0000 : 0x7000);
        models.Phy->OcpWrite(0xC430, row.C430);
        models.Phy->OcpWrite(0xA430, row.State);
        // The three kept reads are the two seeded from the row, 0xA430 and 0xC430, and the
        // patch-mode poll at 0xB800, which shows where the routine waits.
        const Lines seen = Sequence([&] { row.On ? HwEnableAdvancedEee(a, TRUE) : HwDisableAdvancedEee(a, TRUE); },
                                    {"OCP.PHY R16 0xa430", "OCP.PHY R16 0xb800", "OCP.PHY R16 0xc430"});
        EXPECT_ACCESS_SEQUENCE(row.Sequence, seen);
        EXPECT_EQ(a->FeaturesOnMask & 0x40, row.On ? 0x40u : 0u);
        Next();
    }
    // A PHY that never grants patch mode: 1000 reads 100 us apart, then the switch goes on and
    // the request is withdrawn all the same.
    Start(62);
    a->AdvancedEeeStyle = 4;
    a->AdvancedEeeExtra = 1;
    a->HwOptimize = 0;
    models.PhyPatch->SetReadyAfterReads({sim::PhyPatchModel::kNever});
    models.MacOcp->Set(0xE052, 0x0000);
    for (uint32_t ocp : {0xA430u, 0xA442u}) models.Phy->OcpWrite(ocp, 0x0000);
    // Sequence() is not used here because the same log is read twice: raw, to count the polls, and
    // then reduced, to compare the order of the writes.
    AccessLines().clear();
    Run([&] { HwEnableAdvancedEee(a, TRUE); }, DISPATCH_LEVEL);
    size_t polls = 0;
    for (const std::string& line : AccessLines()) {
        AccessLine access;
        // The line must parse before its text is looked at, hence the order around &&. rfind with
        // position 0 tests for a prefix, and the value after it is left out so that a poll counts
        // whatever it returned. Each match adds 1.
        polls += ParseAccessLine(line, &access) && access.Text.rfind("OCP.PHY R16 0xb800 ", 0) == 0;
    }
    EXPECT_EQ(polls, 1000u);
    // The list needs its own parentheses, since the preprocessor would split the commas inside the
    // braces into separate macro arguments. 0xB800 is not a gate this time, so the polls appear as
    // their total delay: 1000 times 100 us is the single "wait 100 ms" between the request, 0x0010
    // to 0xB820, and the first write of the switch.
    EXPECT_ACCESS_SEQUENCE((Lines{"OCP.PHY R16 0xa430 0x0000", "OCP.PHY W16 0xb820 0x0010", "wait 100 ms",
                                  "OCP.MAC W16 0xe052 0x0001", "OCP.PHY R16 0xa430 0x0000", "OCP.PHY W16 0xa430 0x8000",
                                  "OCP.PHY W16 0xa442 0x6000", "OCP.PHY W16 0xb820 0x0000"}),
                           AccessSequence(AccessLines(), Dev(), {"OCP.PHY R16 0xa430"}, 1000));
}

TEST_F(PowerFeatureSequenceTest, L1TimingRegistersAndEnablesPerStyle)
{
    for (const feature_seq::L1Row& row : feature_seq::L1Rows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            Start(chip);
            a->L1Style = row.Style;
            a->LtrCapable = row.Ltr;
            a->ObffCapable = row.Obff;
            // Bits 30 and 31 each veto one feature, as the expected mask below shows, so they
            // start clear and come from the row alone.
            a->HwOption &= ~((1u << 30) | (1u << 31));
            a->HwOption |= row.HwOptionBits;
            a->LtrObffPresent = row.LtrObffState != 0;
            a->LtrObffState = row.LtrObffState;
            SeedExtMac(0x3F2, 2, 0x12A8);
            SeedExtMac(0x3F5, 1, 0x01);
            SeedExtMac(0x5C2, 1, 0x02);
            SeedExtMac(0x5C8, 1, 0x00);
            SeedExtMac(0x3FA, 2, 0x0000);
            SeedExtMac(0x0C0, 2, 0x0000);
            Dev().PokeReg(0xB6, 1, 0x00);
            a->FeaturesOnMask = 0;
            EXPECT_ACCESS_SEQUENCE(row.Sequence, Sequence([&] { HwSetupL1Parameters(a, TRUE); }));
            // Style 0 records nothing. Otherwise OBFF adds 0x400 unless bit 31 is set, and LTR
            // adds 0x800 unless bit 30 is set. With both capable and HwOptionBits 0x40000000, OBFF
            // counts and LTR is vetoed, giving 0x400. The mask with 1 is needed for bit 30 because
            // bit 31 is still above it after the shift.
            const ULONG bits = row.Style == 0 ? 0u
                                              : (row.Obff && !(row.HwOptionBits >> 31) ? 0x400u : 0u) |
                                                    (row.Ltr && !((row.HwOptionBits >> 30) & 1) ? 0x800u : 0u);
            EXPECT_EQ(a->FeaturesOnMask, bits);
            Next();
        }
    }
    // The enables have their own table and a fresh start per chip, so their sequences do not rest
    // on HwSetupL1Parameters having been called by the loop above.
    for (const feature_seq::L1EnableRow& row : feature_seq::L1EnableRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            Start(chip);
            a->L1Style = row.Style;
            a->LtrCapable = row.Ltr;
            a->L1PowerSaveCapable = row.PowerSave;
            SeedExtMac(0x0C7, 1, 0x00);
            SeedExtMac(0x1EA, 1, 0x00);
            SeedExtMac(0x3F8, 1, 0x00);
            EXPECT_ACCESS_SEQUENCE(row.Sequence, Sequence([&] { HwEnableL1(a, TRUE); }));
            Next();
        }
    }
}

// Start-up's link-down options from CtrlReg6D, then the L1 settings the link-down watchdog
// switches off and the link's return (or the sleep) restores, whole with their locks.
TEST_F(PowerFeatureSequenceTest, LinkDownL1SettingsFromCtrlReg6DOffAndRestored)
{
    // With locks named, the reduced sequence also shows which of the two was held, so a write made
    // outside its lock fails the comparison. HeldAsRendered brings the table's lines into the same
    // form.
    SequenceOptions options;
    options.Gates = {"CFG R8 0x80", "CFG R8 0x81"};
    options.Locks = {"HwAccessLock", "EphyLock"};
    for (const feature_seq::L1SettingsRow& row : feature_seq::L1SettingsRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            // Both values must be there when the chip starts. The low two bits of 0x0143 are 3,
            // L0s and L1 both enabled, which is the AspmState asserted below; bit 8 enables clock
            // power management.
            Start(chip, [&](sim::DeviceConfig& c) {
                c.Registers.push_back({0x6D, 1, row.Reg6D});
                c.PcieLinkControl = 0x0143;
            });
            a->ChipSubVariant = row.SubVariant;
            models.Efuse->SetByte(0x30, row.Efuse30);
            // The start-up steps are run again because ChipSubVariant and the efuse byte were set
            // after Start. NICDeriveLinkPowerFlags comes last, since it decides from the ASPM and
            // CLKREQ states.
            Run([&] {
                HwInitLinkDownPowerOptions(a);
                HwInitAspmClkReq(a);
                NICDeriveLinkPowerFlags(a);
            });
            EXPECT_EQ(a->LinkDownL1Enabled, row.LinkDownL1);
            EXPECT_EQ(a->L1RestoreCsr6E, row.Restore6E);
            EXPECT_EQ(a->LinkDownMacPowerSaveEnabled, row.MacPowerSave);
            // The disable and restore rows are written for this state. Should it differ, the test
            // stops here instead of reporting a mismatch for each line that follows.
            ASSERT_EQ(a->AspmState, 3);

            sim::Device& dev = Dev();
            // The bits each switch sets found clear, the bits it clears found set.
            auto seed = [&](uint8_t window, uint16_t ephy19) {
                for (uint32_t reg : {0x6Eu, 0xF3u, 0xF4u, 0x55u}) dev.PokeReg(reg, 1, window);
                // The cast gives null if the device has no Ephy space of this kind; the four
                // registers are then seeded alone.
                auto* ephy = dynamic_cast<sim::PlainSpace*>(dev.GetSpace(sim::Space::Ephy));
                if (ephy != nullptr) ephy->Set(0x19, ephy19);
            };
            WatchHeldLocks();
            // The disable and the restore get opposite seeds because they move the same bits in
            // opposite directions. With the registers left as the first run made them, bits it had
            // not touched could hide a missing write in the second.
            seed(0x00, 0xFFFF);
            AccessLines().clear();
            Run([&] { HwDisableL1Settings(a, TRUE); }, DISPATCH_LEVEL);
            EXPECT_ACCESS_SEQUENCE(HeldAsRendered(row.Disable), AccessSequence(AccessLines(), dev, options));
            // An empty row means that this chip has nothing to switch off, and the flag must then
            // stay 0. After the restore it is 0 in both cases.
            EXPECT_EQ(a->L1SettingsDisabled, row.Disable.empty() ? 0 : 1);
            seed(0xFF, 0x0000);
            AccessLines().clear();
            Run([&] { HwRestoreL1Settings(a, TRUE); }, DISPATCH_LEVEL);
            EXPECT_ACCESS_SEQUENCE(HeldAsRendered(row.Restore), AccessSequence(AccessLines(), dev, options));
            EXPECT_EQ(a->L1SettingsDisabled, 0);
            WatchHeldLocks(false);
            Next();
        }
    }
}

// The flags the link-power state gives the start and stop, the watchdog and the power
// sequences, per chip: every flag is cleared first, so a row names exactly the flags it sets.
TEST_F(PowerFeatureSequenceTest, LinkPowerFlagsPerChip)
{
    struct Case {
        std::vector<int> Chips;   // each sets the same flags
        UCHAR Sub, Aspm, ClkReq, Feature13, LatencyOff, RootPortAspm;
        // The names must stand in the order of flags[] below: the result is collected by walking
        // that table, and the two vectors are compared element by element.
        std::vector<std::string> Set;
    };
    // Rows for the same chip show what an input changes. Chip 14 with Feature13 and LatencyOff
    // both 1 loses L0sLatencyModeA, AspmTrafficModeA, AspmWatchdogActive and RiacpGate. Chip 35 as
    // variant 1 gets L1RestoreAspm in place of ClkReqPhyTune. In the last row the root port's ASPM
    // alone is enough for AspmWatchdogActive.
    const Case cases[] = {
        {{13}, 0, 3, 1, 0, 0, 0, {"RiacpGate"}},
        {{14}, 0, 3, 1, 0, 0, 0,
         {"L0sLatencyModeA", "LinkPowerPciConfigCheck", "AspmTrafficModeA", "ClkReqModeA", "AspmWatchdogActive",
          "RiacpGate"}},
        {{17, 48, 50}, 0, 3, 1, 0, 0, 0, {"L0sLatencyModeA", "LinkPowerPciConfigCheck", "ClkReqModeA", "RiacpGate"}},
        {{18, 20}, 0, 3, 1, 0, 0, 0,
         {"L0sLatencyModeB", "LinkPowerPciConfigCheck", "EphyRetuneInDpc", "ClkReqModeB", "CheckClkReqBeforePllDown",
          "RiacpGate"}},
        {{21, 22}, 0, 3, 1, 0, 0, 0,
         {"L0sLatencyModeB", "LinkPowerPciConfigCheck", "ClkReqModeB", "CheckClkReqBeforePllDown", "RiacpGate"}},
        {{23, 24}, 0, 3, 1, 0, 0, 0,
         {"L1RestoreAspm", "L0sLatencyModeB", "LinkPowerPciConfigCheck", "ClkReqModeB", "L1RestoreClkReq",
          "CheckClkReqBeforePllDown", "RiacpGate"}},
        {{25}, 0, 3, 1, 0, 0, 0,
         {"LinkPowerPciConfigCheck", "ClkReqModeB", "L1RestoreClkReq", "CheckClkReqBeforePllDown", "RiacpGate"}},
        {{26, 40, 46, 55}, 0, 3, 1, 0, 0, 0, {"AspmTrafficModeB", "AspmWatchdogActive", "RiacpGate"}},
        {{33, 34}, 0, 3, 1, 0, 0, 0,
         {"LinkPowerPciConfigCheck", "AspmTrafficModeB", "ClkReqModeA", "AspmWatchdogActive", "RiacpGate"}},
        {{35}, 0, 3, 1, 0, 0, 0, {"AspmTrafficModeB", "ClkReqModeA", "ClkReqPhyTune", "AspmWatchdogActive", "RiacpGate"}},
        {{35}, 1, 3, 1, 0, 0, 0, {"L1RestoreAspm", "AspmTrafficModeB", "ClkReqModeA", "AspmWatchdogActive", "RiacpGate"}},
        {{36, 37}, 0, 3, 1, 0, 0, 0, {"EdtAspmActive", "AspmTrafficModeB", "ClkReqModeA", "AspmWatchdogActive", "RiacpGate"}},
        {{38}, 0, 3, 1, 0, 0, 0, {"AspmTrafficModeB", "ClkReqModeA", "AspmWatchdogActive", "RiacpGate"}},
        {{39}, 0, 3, 1, 0, 0, 0, {"AspmTrafficModeB", "ClkReqModeC", "AspmWatchdogActive", "RiacpGate"}},
        {{47}, 0, 3, 1, 0, 0, 0,
         {"L0sLatencyModeA", "LinkPowerPciConfigCheck", "AspmTrafficModeA", "ClkReqModeA", "AspmWatchdogActive",
          "RiacpGate"}},
        {{51, 54}, 0, 3, 1, 0, 0, 0, {"L0sLatencyModeB", "LinkPowerPciConfigCheck", "RiacpGate"}},
        {{62}, 0, 1, 0, 0, 0, 0, {"AspmTrafficModeB", "AspmWatchdogActive"}},
        {{14}, 0, 3, 1, 1, 1, 0, {"LinkPowerPciConfigCheck", "ClkReqModeA"}},
        {{23}, 0, 0, 0, 0, 0, 1, {"AspmWatchdogActive"}},
    };
    struct Flag {
        const char* Name;
        // A pointer to member lets one table both preset the flags and read them back. A flag of a
        // type other than UCHAR could not be listed here.
        UCHAR MP_ADAPTER::*Field;
    };
    const Flag flags[] = {
        {"L1RestoreAspm", &MP_ADAPTER::L1RestoreAspm},
        {"EdtAspmActive", &MP_ADAPTER::EdtAspmActive},
        {"L0sLatencyModeA", &MP_ADAPTER::L0sLatencyModeA},
        {"L0sLatencyModeB", &MP_ADAPTER::L0sLatencyModeB},
        {"LinkPowerPciConfigCheck", &MP_ADAPTER::LinkPowerPciConfigCheck},
        {"AspmTrafficModeA", &MP_ADAPTER::AspmTrafficModeA},
        {"EphyRetuneInDpc", &MP_ADAPTER::EphyRetuneInDpc},
        {"AspmTrafficModeB", &MP_ADAPTER::AspmTrafficModeB},
        {"ClkReqModeA", &MP_ADAPTER::ClkReqModeA},
        {"ClkReqModeB", &MP_ADAPTER::ClkReqModeB},
        {"ClkReqModeC", &MP_ADAPTER::ClkReqModeC},
        {"L1RestoreClkReq", &MP_ADAPTER::L1RestoreClkReq},
        {"CheckClkReqBeforePllDown", &MP_ADAPTER::CheckClkReqBeforePllDown},
        {"ClkReqPhyTune", &MP_ADAPTER::ClkReqPhyTune},
        {"AspmWatchdogActive", &MP_ADAPTER::AspmWatchdogActive},
        {"RiacpGate", &MP_ADAPTER::RiacpGate},
    };
    for (const Case& c : cases) {
        for (int chip : c.Chips) {
            SCOPED_TRACE(testing::Message() << "ChipType " << chip << " variant " << int(c.Sub) << " ASPM "
                                            << int(c.Aspm) << " CLKREQ " << int(c.ClkReq));
            Start(chip);
            a->ChipSubVariant = c.Sub;
            a->AspmState = c.Aspm;
            a->ClkReqState = c.ClkReq;
            a->PowerFeature13Enabled = c.Feature13;
            a->L1L0sLTDisabled = c.LatencyOff;
            a->ParentBridgeAspmActive = c.RootPortAspm;
            // These inputs are held at 1 in each case, so the differences between rows come from
            // the chip and the fields of Case.
            a->L1SettingsRestore = 1;
            a->EnableEDT = 1;
            a->LineIntClearedFlags[0] = 1;
            a->InterruptModeration = 1;
            // Starting from ones proves the clearing: a flag the routine left alone would show up
            // as an extra name in the set.
            for (const Flag& f : flags) a->*f.Field = 1;
            Run([&] { NICDeriveLinkPowerFlags(a); });
            std::vector<std::string> set;
            for (const Flag& f : flags) {
                if (a->*f.Field) set.push_back(f.Name);
            }
            EXPECT_EQ(set, c.Set);
            Next();
        }
    }
}

TEST_F(PowerFeatureSequenceTest, PeriodicPhyTunePerChip)
{
    for (const feature_seq::TuneRow& row : feature_seq::TuneRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            Start(chip);
            // The count is set to zero once per chip and then carries over from one call to the
            // next, as each call is one tick. Ticks[n] is therefore what call n+1 does after the
            // calls before it, and the entries cannot be checked on their own.
            a->PhyTuneTick = 0;
            for (size_t tick = 0; tick < row.Ticks.size(); ++tick) {
                SCOPED_TRACE(tick);
                EXPECT_ACCESS_SEQUENCE(row.Ticks[tick], Sequence([&] { HwPhyPeriodicTune(a); }));
            }
            Next();
        }
    }
}

// Watchdog B: with no signal on the wire for ten ticks (PHY register 23 bit 15 clear) while the
// link is down and auto-negotiated, the link is programmed again without gigabit and
// auto-negotiation restarted.
TEST_F(PowerFeatureSequenceTest, NoSignalWatchdogRenegotiatesWithoutGigabitOnTheTenthTick)
{
    struct Case {
        const char* Name;
        ULONG SpeedDuplex;
        uint16_t Reg23;
        bool Renegotiates;
    };
    const Case cases[] = {
        {"auto, no signal", 0, 0x0000, true},
        {"1000 full, no signal", 6, 0x0000, true},
        {"auto, signal: the count starts over", 0, 0x8000, false},
        {"100 full: not watched", 4, 0x0000, false},
    };
    // On the tenth tick: page 0, the advertisement with both pause bits (FlowControl 3), the
    // gigabit abilities withdrawn, then the restart with the reset bit (39-42).
    const Lines renegotiation = {"PHY.0000 R16 0x17 0x0000", "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x0de1",
                                 "PHY.0000 W16 0x9 0x0c00", "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x0 0x9200"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Start(40);
        a->SpeedDuplex = c.SpeedDuplex;
        a->AiTempSpeed = 0;
        a->AiForceDpx = 0;
        a->ForceMode = 0;
        a->FlowControl = 3;
        a->WolShutdownLinkSpeed = 2;
        a->PhyNoSignalCount = 0;
        // The 5 and the cleared flag are markers. Renegotiation must turn them into 0 and a set
        // flag, and the other cases must leave them as they are.
        a->LinkWaitCount = 5;
        MP_CLEAR_FLAG(a, fMP_ADAPTER_LINK_DETECTION);
        models.Phy->Set(0, 23, c.Reg23);
        models.Phy->Set(0, 4, 0x0DE1);
        // Bits 8 and 9 of register 9 advertise gigabit half and full duplex. Clearing them turns
        // 0x0F00 into the expected 0x0C00. The 0x0DE1 in register 4 already has both pause bits,
        // so it is written back unchanged.
        models.Phy->Set(0, 9, 0x0F00);
        const std::string read = c.Reg23 ? "PHY.0000 R16 0x17 0x8000" : "PHY.0000 R16 0x17 0x0000";
        // Each tick is compared, not just the tenth, so a renegotiation that came early would fail
        // as well as one that never came.
        for (int tick = 1; tick <= 10; ++tick) {
            SCOPED_TRACE(tick);
            const Lines seen = Sequence([&] { NICPhyLinkWatchdogB(a); }, {"PHY.0000 R16 0x17"});
            // At 100 full the watchdog does not even read register 23, so the expected sequence is
            // empty, whereas a watched link shows one read per tick.
            if (c.SpeedDuplex == 4) {
                EXPECT_ACCESS_SEQUENCE(Lines{}, seen);
            } else if (tick == 10 && c.Renegotiates) {
                // The sequence begins with the tenth tick's own read. Its last write, 0x9200, is
                // reset (0x8000), auto-negotiation enable (0x1000) and restart (0x0200) together.
                EXPECT_ACCESS_SEQUENCE(renegotiation, seen);
            } else {
                EXPECT_ACCESS_SEQUENCE(Lines{read}, seen);
            }
        }
        EXPECT_EQ((MpAdapterFlags(a) & fMP_ADAPTER_LINK_DETECTION) != 0, c.Renegotiates);
        EXPECT_EQ(a->LinkWaitCount, c.Renegotiates ? 0u : 5u);
        // The count ends at 0 on each path: renegotiation resets it, a signal starts it over, and
        // an unwatched link never raises it.
        EXPECT_EQ(a->PhyNoSignalCount, 0u);
        Next();
    }
}

TEST_F(PowerFeatureSequenceTest, GigabitIsWithdrawnAutomaticallyOnlyWhereTheOptionAndTheSpeedAllow)
{
    struct Case {
        UCHAR Gigabit, Active, Option;
        ULONG Profile, SpeedDuplex;
        BOOLEAN Limit;
    };
    // Option 2 limits whatever the profile shown, while option 1 does so with profile 0 and not
    // with 1; options 0 and 3 never limit here. Speed 0 and 6 allow the limit, 4 does not. With
    // gigabit or the active flag at 0 the answer is FALSE even under option 2.
    const Case cases[] = {
        {1, 1, 2, 1, 0, TRUE},   {1, 1, 2, 1, 6, TRUE},   {1, 1, 2, 1, 4, FALSE}, {1, 1, 1, 0, 0, TRUE},
        {1, 1, 1, 1, 0, FALSE},  {1, 1, 0, 0, 0, FALSE},  {1, 0, 2, 0, 0, FALSE}, {0, 1, 2, 0, 0, FALSE},
        {1, 1, 3, 0, 0, FALSE},
    };
    // One start serves all the cases, because each sets the five fields that vary and the routine
    // only returns a decision.
    Start(46);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gigabit " << int(c.Gigabit) << " active " << int(c.Active) << " option "
                                        << int(c.Option) << " profile " << c.Profile << " speed " << c.SpeedDuplex);
        a->IsGigabit = c.Gigabit;
        a->AutoDisableGigabitActive = c.Active;
        a->AutoDisableGigabit = c.Option;
        a->PowerProfile = c.Profile;
        a->SpeedDuplex = c.SpeedDuplex;
        EXPECT_EQ(Call([&] { return NICIsAutoDisableGigabit(a); }), c.Limit);
    }
}

TEST_F(PowerFeatureSequenceTest, PciTimerRegisterAndPcieTweakPerChip)
{
    for (const feature_seq::TimerRow& row : feature_seq::TimerRows()) {
        SCOPED_TRACE(testing::Message() << "ChipType " << row.Chip << " VLAN tag " << int(row.PriorityVlanTag)
                                        << " ChipConfigReg2 0x" << std::hex << int(row.Config2));
        Start(row.Chip);
        a->PriorityVLANTag = row.PriorityVlanTag;
        Dev().PokeReg(0x53, 1, row.Config2);
        EXPECT_ACCESS_SEQUENCE(row.Sequence, Sequence([&] { HwSetPciTimerReg(a); }));
        Next();
    }
    for (const feature_seq::EphyTweakRow& row : feature_seq::EphyTweakRows()) {
        SCOPED_TRACE(testing::Message() << "ChipType " << row.Chip << " variant " << int(row.SubVariant)
                                        << " L1 restore " << int(row.L1Restore));
        Start(row.Chip);
        a->ChipSubVariant = row.SubVariant;
        a->L1SettingsRestore = row.L1Restore;
        sim::PlainSpace* ephy = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::Ephy));
        // The rows expect Ephy writes, so a missing space ends the test here rather than being
        // skipped.
        ASSERT_NE(ephy, nullptr);
        // Register 3 starts with all bits set and 7 and 29 with none, so bits cleared in the first
        // and set in the other two are visible in the written values.
        ephy->Set(3, 0xFFFF);
        ephy->Set(7, 0x0000);
        ephy->Set(29, 0x0000);
        EXPECT_ACCESS_SEQUENCE(row.Sequence, Sequence([&] { HwEphyTweakByChip(a); }));
        Next();
    }
}

TEST_F(PowerFeatureSequenceTest, ComboStopAndHaltHandOffsWithAndWithoutThePartner)
{
    for (const feature_seq::ComboRow& row : feature_seq::ComboRows()) {
        SCOPED_TRACE(row.Name);
        Start(row.Chip);
        a->ComboActive = 1;
        a->ComboPciConfigStyle = row.Style;
        a->ComboCfgFunction = 0;
        a->ParentBridgeFound = 0;
        a->CHNLWTime = 1;
        a->AspmControlEnabled = 1;
        a->HwOption &= ~((1u << 21) | (1u << 22));
        a->PowerFeature12Style = row.Style == 1 ? 1 : 0;
        a->PowerFeature1000Wanted = 1;
        a->HwOptionV2 &= ~(1u << 2);
        // Zeroed so that bit 0x20000000, checked after the run, reflects what this run found out
        // about the partner.
        a->HwIoStatusV1 = 0;
        sim::Device& dev = Dev();
        for (uint32_t reg : {0x56u, 0x53u, 0xF1u}) dev.PokeReg(reg, 1, 0x00);
        SeedExtMac(0x1E2, 1, 0x00);
        // The two styles keep the partner's state at different configuration offsets. For style 1,
        // bit 16 of 0x740 says whether the partner is present, and 0x744 differs by 0x200 between
        // 0x307 and 0x107. For the other style 0x818 is fixed, and 0x74C differs in bit 25.
        if (row.Style == 1) {
            dev.PokeCfg(0x740, 4, row.PartnerPresent ? 0x00010000 : 0);
            dev.PokeCfg(0x744, 4, row.Partner ? 0x00000307 : 0x00000107);
        } else {
            dev.PokeCfg(0x818, 4, 0x04000000);
            dev.PokeCfg(0x74C, 4, row.Partner ? 0x03000000 : 0x01000000);
        }
        // The gate gives no offset, so it covers the 32-bit function 0 reads of either style.
        const Lines seen = Sequence(
            [&] { row.Shutdown ? HwComboSyncOnShutdown(a, TRUE) : HwComboSyncOnStop(a, TRUE); }, {"CFG.F0 R32"});
        EXPECT_ACCESS_SEQUENCE(row.Sequence, seen);
        EXPECT_EQ((a->HwIoStatusV1 & 0x20000000) != 0, row.PartnerPresent);
        Next();
    }
    // A chip without coordination touches nothing.
    Start(58);
    a->ComboActive = 0;
    EXPECT_ACCESS_SEQUENCE(Lines{}, Sequence([&] { HwComboSyncOnStop(a, TRUE); }));
    EXPECT_ACCESS_SEQUENCE(Lines{}, Sequence([&] { HwComboSyncOnShutdown(a, TRUE); }));
}

}  // namespace
}  // namespace qxe::test
