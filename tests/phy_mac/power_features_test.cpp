// The power-saving feature switches against the simulated chip: what each On and Off function
// writes per chip style and the FeaturesOnMask bit it leaves, the start-up choices of ASPM and
// CLKREQ, the root port above the device, the start-up/D0 application.
#include <functional>

#include "phy_mac/phy_mac_fixture.h"
#include "hw/fw_tables.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_mac/chip_control.h"
#include "miniport/outside_calls.h"
#include "miniport/data_path_services.h"

namespace qxe::test {
namespace {

using Strings = std::vector<std::string>;
using AdapterFn = std::function<void(PMP_ADAPTER)>;

// Fixture that turns a feature switch into a list of text lines, so a table row can spell out the
// expected register traffic. The adapter pointer a, Start, Run and Next come from the base
// fixture. Start has to come first in each test, because the helpers work on the adapter and trace
// it sets up.
class PowerFeaturesTest : public PhyMacSeriesTest {
protected:
    // Every write the device saw, PHY writes as "p<page>:<reg>=<value>", others as
    // "<space> W<width> <address> <value>".
    Strings Seen()
    {
        Strings out;
        // Reads never reach the list. An MMIO write that IsDoorRegister accepts is dropped too, so
        // expected lists hold no door traffic. The test applies to the MMIO space alone: an equal
        // address in EXTMAC or OCP space is still reported.
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (!op.Write || (op.Space == "MMIO" && IsDoorRegister(op.Address, op.Width))) continue;
            if (op.Space.rfind("PHY.", 0) == 0) {
                // The page is taken from the space name: the text after "PHY." is parsed as hex,
                // so "PHY.a" gives page 10 and prints as p0xa. A name with no hex number there
                // would make stoul throw and fail the test.
                const uint32_t page = static_cast<uint32_t>(std::stoul(op.Space.substr(4), nullptr, 16));
                // Register 31 is the page select, so its write is shown as page=<value>, without
                // the page it was made from. Other PHY registers print their number in decimal and
                // their value in hex, which is why the tables read "p0x4:16=0xf31f".
                out.push_back(op.Address == 31 ? "page=" + phymac::TraceHex(op.Value)
                                               : "p" + phymac::TraceHex(page) + ":" + std::to_string(op.Address) +
                                                     "=" + phymac::TraceHex(op.Value));
                continue;
            }
            out.push_back(op.Space + " W" + std::to_string(op.Width) + " " + phymac::TraceHex(op.Address) + " " +
                          phymac::TraceHex(op.Value));
        }
        return out;
    }

    // Runs a switch at dispatch level with take-lock TRUE and returns the writes it made.
    Strings Switch(const AdapterFn& fn)
    {
        // The trace is emptied before the call, so the result covers fn alone. Without this,
        // start-up traffic would mix in, and the Off list would still hold the On writes made just
        // before it.
        AccessLines().clear();
        Run([&] { fn(a); }, DISPATCH_LEVEL);
        return Seen();
    }
};

// One feature on one chip style: the writes On and Off must make (in order, others may come
// between) and the FeaturesOnMask bit (typed from the bit table).
struct SwitchCase {
    const char* What;
    int Chip;
    // Runs after Start and may be empty, which the loop checks. On and Off are called without such
    // a check, so each row must supply both.
    AdapterFn Prepare;
    AdapterFn On;
    AdapterFn Off;
    // A mask, not a bit number, and it may hold more than one bit: the MAC L1 row covers LTR and
    // OBFF together with 0xC00.
    ULONG Bit;
    // Matched as an ordered subsequence. An extra write in between does not fail the row, but a
    // missing or swapped one does.
    Strings OnWrites;
    Strings OffWrites;
};

// Checks each switch as a pair on one started chip. Off runs on the registers On has just changed,
// so its expected values depend on them: 0x53 goes to 0x80 and then back to 0x0.
TEST_F(PowerFeaturesTest, EverySwitchWritesItsRegistersAndRecordsItsBit)
{
    // A feature has several rows where chip styles reach it through different registers, yet all
    // of them share one mask bit. In the EEE rows, 13=0x7, 14=0x3c, 13=0x4007, 14=value is the
    // standard indirect access to MMD device 7, register 0x3c, the EEE advertisement: address
    // first, then data mode, then the value. Chip 31 advertises 0x2 (100 Mbit/s only), chip 39
    // advertises 0x6 (100 and 1000), and Off writes 0. The lambdas take their own parameter a,
    // which hides the fixture's member.
    const SwitchCase cases[] = {
        {"ChipConfigReg5 ASPM", 40, [](PMP_ADAPTER a) { a->AspmControlEnabled = 1; },
         [](PMP_ADAPTER a) { HwSetChipConfig5Aspm(a); }, [](PMP_ADAPTER a) { HwClearChipConfig5Aspm(a); },
         0x1, {"MMIO W8 0x56 0x1"}, {"MMIO W8 0x56 0x0"}},
        {"ChipConfigReg2 CLKREQ", 40, [](PMP_ADAPTER a) { a->AspmControlEnabled = 1; },
         [](PMP_ADAPTER a) { HwSetChipConfig2ClkReq(a); }, [](PMP_ADAPTER a) { HwClearChipConfig2ClkReq(a); },
         0x2, {"MMIO W8 0x53 0x80"}, {"MMIO W8 0x53 0x0"}},
        {"CtrlRegF1 bit 7", 40, [](PMP_ADAPTER a) { a->AspmControlEnabled = 1; },
         [](PMP_ADAPTER a) { HwSetCsrF1Bit7(a); }, [](PMP_ADAPTER a) { HwClearCsrF1Bit7(a); },
         0x4, {"MMIO W8 0xf1 0x80"}, {"MMIO W8 0xf1 0x0"}},
        {"CtrlRegD0/F2 bit 6, newer chips", 40, {},
         [](PMP_ADAPTER a) { HwSetCsrD0Bit6(a); }, [](PMP_ADAPTER a) { HwClearCsrD0Bit6(a); },
         0x8, {"MMIO W8 0xd0 0x40", "MMIO W8 0xf2 0x40"}, {"MMIO W8 0xd0 0x0", "MMIO W8 0xf2 0x0"}},
        {"CtrlRegD0 bit 6, fast Ethernet", 27, {},
         [](PMP_ADAPTER a) { HwSetCsrD0Bit6(a); }, [](PMP_ADAPTER a) { HwClearCsrD0Bit6(a); },
         0x8, {"MMIO W8 0xd0 0x40"}, {"MMIO W8 0xd0 0x0"}},
        {"EEE, fast Ethernet 31", 31, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->AdvancedEeeSubfeatureCapable = 0; },
         [](PMP_ADAPTER a) { HwEnableEee(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableEee(a, TRUE); },
         0x10,
         {"EXTMAC W16 0x1b0 0xed03", "page=0x4", "p0x4:16=0xf31f", "p0x4:25=0x7630", "p0x4:26=0x1566",
          "page=0x0", "p0x0:13=0x7", "p0x0:14=0x3c", "p0x0:13=0x4007", "p0x0:14=0x2", "p0x0:13=0x0"},
         {"EXTMAC W16 0x1b0 0x0", "page=0x4", "p0x4:16=0xc07f", "p0x4:25=0x7030", "page=0x0",
          "p0x0:13=0x7", "p0x0:14=0x3c", "p0x0:13=0x4007", "p0x0:14=0x0", "p0x0:13=0x0"}},
        {"EEE, gigabit 39", 39, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->AdvancedEeeSubfeatureCapable = 0; },
         [](PMP_ADAPTER a) { HwEnableEee(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableEee(a, TRUE); },
         0x10,
         {"page=0x7", "p0x7:30=0x20", "page=0x5", "p0x5:5=0x8b85", "page=0x0", "p0x0:13=0x7", "p0x0:14=0x3c",
          "p0x0:13=0x4007", "p0x0:14=0x6", "p0x0:13=0x0"},
         {"page=0x5", "p0x5:5=0x8b85", "page=0x7", "p0x7:30=0x20", "page=0x0", "p0x0:14=0x0"}},
        {"EEE, newer PHY 62 (GigaLite)", 62, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->AdvancedEeeSubfeatureCapable = 0; },
         [](PMP_ADAPTER a) { HwEnableEee(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableEee(a, TRUE); },
         0x10,
         {"EXTMAC W16 0x1b0 0x3", "OCP.PHY W16 0xa432 0x10", "OCP.PHY W16 0xa5d0 0x6", "OCP.PHY W16 0xa4a2 0x200",
          "OCP.PHY W16 0xa428 0x80"},
         {"EXTMAC W16 0x1b0 0x0", "OCP.PHY W16 0xa432 0x0", "OCP.PHY W16 0xa5d0 0x0", "OCP.PHY W16 0xa428 0x0",
          "OCP.PHY W16 0xa4a2 0x0"}},
        {"EEE+, fast Ethernet 26", 26, {},
         [](PMP_ADAPTER a) { HwEnableEeePlus(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableEeePlus(a, TRUE); },
         0x20, {"EXTMAC W16 0x1d0 0x4d02", "EXTMAC W16 0x1dc 0x60"}, {"EXTMAC W16 0x1d0 0x0"}},
        {"EEE+, 39 writes 0x1DC first", 39, {},
         [](PMP_ADAPTER a) { HwEnableEeePlus(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableEeePlus(a, TRUE); },
         0x20, {"EXTMAC W16 0x1dc 0x64", "EXTMAC W16 0x1d0 0x2"}, {"EXTMAC W16 0x1d0 0x0"}},
        {"advanced EEE, style 1 (46)", 46, [](PMP_ADAPTER a) { a->AdvancedEeeExtra = 0; },
         [](PMP_ADAPTER a) { HwEnableAdvancedEee(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableAdvancedEee(a, TRUE); },
         0x40, {"EXTMAC W8 0x1ea 0xfa", "OCP.PHY W16 0xa42c 0x2"}, {"EXTMAC W8 0x1ea 0x0", "OCP.PHY W16 0xa42c 0x0"}},
        {"advanced EEE, style 3 (56): no PHY change", 56, {},
         [](PMP_ADAPTER a) { HwEnableAdvancedEee(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableAdvancedEee(a, TRUE); },
         0x40, {"OCP.MAC W16 0xe052 0x0", "OCP.MAC W16 0xe056 0x70"}, {"OCP.MAC W16 0xe052 0x0"}},
        {"PHY power save 0x80, fast Ethernet 26", 26, {},
         [](PMP_ADAPTER a) { HwEnablePhyPowerSave80(a); }, [](PMP_ADAPTER a) { HwDisablePhyPowerSave80(a); },
         0x80, {"page=0x0", "p0x0:24=0x8310"}, {"p0x0:24=0x310"}},
        {"PHY power save 0x80, legacy 25", 25, {},
         [](PMP_ADAPTER a) { HwEnablePhyPowerSave80Legacy(a); }, [](PMP_ADAPTER a) { HwDisablePhyPowerSave80Legacy(a); },
         0x80, {"page=0x0", "p0x0:17=0x1000", "page=0x2", "p0x2:15=0x3"}, {"page=0x2", "p0x2:15=0x0"}},
        {"PHY power save 0x100 (61)", 61, [](PMP_ADAPTER a) { a->PhyPowerSave100Capable = 1; },
         [](PMP_ADAPTER a) { HwEnablePhyPowerSave100(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePhyPowerSave100(a, TRUE); },
         0x100, {"OCP.PHY W16 0xc416 0x0", "OCP.PHY W16 0xc416 0x50"}, {"OCP.PHY W16 0xc416 0x0", "OCP.PHY W16 0xc416 0x500"}},
        {"PHY power save 0x200 (GigaLite 62)", 62, {},
         [](PMP_ADAPTER a) { HwEnablePhyPowerSave200(a); }, [](PMP_ADAPTER a) { HwDisablePhyPowerSave200(a); },
         0x200, {"OCP.PHY W16 0xa428 0x200"}, {"OCP.PHY W16 0xa428 0x0"}},
        {"MAC L1 power save, LTR and OBFF", 46,
         [](PMP_ADAPTER a) { a->L1Style = 1; a->LtrCapable = 1; a->ObffCapable = 1; a->HwOption &= ~0xC0000000u; },
         [](PMP_ADAPTER a) { HwEnableMacL1PowerSave(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableMacL1PowerSave(a, TRUE); },
         0xC00, {"EXTMAC W16 0x3f2 0x3"}, {"EXTMAC W16 0x3f2 0x0"}},
        {"power feature 0x1000 (57)", 57, [](PMP_ADAPTER a) { a->HwOptionV2 &= ~0x4u; },
         [](PMP_ADAPTER a) { HwEnablePowerFeature1000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature1000(a, TRUE); },
         0x1000, {"EXTMAC W16 0x1e8 0x6400", "EXTMAC W16 0x1e4 0x0", "EXTMAC W8 0x1e2 0x4", "OCP.MAC W16 0xe094 0x0"},
         {"EXTMAC W8 0x1e2 0x0"}},
        {"power feature 0x2000, style 2", 46, [](PMP_ADAPTER a) { a->PowerFeature13Style = 2; },
         [](PMP_ADAPTER a) { HwEnablePowerFeature2000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature2000(a, TRUE); },
         0x2000, {"EXTMAC W32 0x2fc 0x4", "OCP.MAC W16 0xe01a 0xe10"}, {"EXTMAC W32 0x2fc 0x0"}},
        {"MAC timer power save", 62, [](PMP_ADAPTER a) { a->PowerFeature14Capable = 1; },
         [](PMP_ADAPTER a) { HwEnableMacTimerPowerSave(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableMacTimerPowerSave(a, TRUE); },
         0x4000, {"OCP.MAC W16 0xe63e 0x3", "OCP.MAC W16 0xc094 0x1fff", "OCP.MAC W16 0xc09e 0x2ff"},
         {"OCP.MAC W16 0xe63e 0x1", "OCP.MAC W16 0xe63e 0x1", "OCP.MAC W16 0xe63e 0x0", "OCP.MAC W16 0xc094 0x0",
          "OCP.MAC W16 0xc09e 0x0"}},
        {"MAC OCP 0xD400 power save", 61, [](PMP_ADAPTER a) { a->OcpD400FeatureCapable = 1; },
         [](PMP_ADAPTER a) { HwEnableMacOcpD400PowerSave(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableMacOcpD400PowerSave(a, TRUE); },
         0x8000, {"OCP.MAC W16 0xd400 0x1"}, {"OCP.MAC W16 0xd400 0x0"}},
        {"power feature 0x10000 (40)", 40, {},
         [](PMP_ADAPTER a) { HwEnablePowerFeature10000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature10000(a, TRUE); },
         0x10000, {"EXTMAC W32 0xdc 0x1"}, {"EXTMAC W32 0xdc 0x0"}},
        {"power feature 0x20000", 46, [](PMP_ADAPTER a) { a->PowerFeature20000Capable = 1; },
         [](PMP_ADAPTER a) { HwEnablePowerFeature20000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature20000(a, TRUE); },
         0x20000, {"MMIO W8 0x6e 0x40", "EXTMAC W16 0x1ae 0x403"},
         {"EXTMAC W16 0x1ae 0x100", "EXTMAC W16 0x1ae 0x300", "EXTMAC W16 0x1ae 0x304"}},
        {"EXT_MAC 0x17A bit 3", 46, [](PMP_ADAPTER a) { a->ExtMac17ABit3Capable = 1; },
         [](PMP_ADAPTER a) { HwSetExtMac17ABit3(a); }, [](PMP_ADAPTER a) { HwClearExtMac17ABit3(a); },
         0x80000, {"EXTMAC W16 0x17a 0x8"}, {"EXTMAC W16 0x17a 0x0"}},
        {"EXT_MAC 0x17A bit 0", 46, [](PMP_ADAPTER a) { a->WakeCaptureStyle = 1; },
         [](PMP_ADAPTER a) { HwSetExtMac17ABit0(a); }, [](PMP_ADAPTER a) { HwClearExtMac17ABit0(a); },
         0x100000, {"EXTMAC W16 0x17a 0x1"}, {"EXTMAC W16 0x17a 0x0"}},
        {"green Ethernet V2, 39", 39, [](PMP_ADAPTER a) { a->GreenEthernetV2Supported = 1; a->ForceMode = 0; },
         [](PMP_ADAPTER a) { HwEnableGreenEthernetV2(a); }, [](PMP_ADAPTER a) { HwDisableGreenEthernetV2(a); },
         0x200000, {"page=0x3", "p0x3:16=0x400", "p0x3:25=0x1", "page=0x5", "p0x5:1=0x0", "page=0x0"},
         {"page=0x3", "p0x3:25=0x0", "p0x3:16=0x0", "page=0x0"}},
        {"green Ethernet, 15 at 100", 15, [](PMP_ADAPTER a) { a->GreenEthernetSupported = 1; },
         [](PMP_ADAPTER a) { HwEnableGreenEthernet(a, 100); }, [](PMP_ADAPTER a) { HwDisableGreenEthernet(a); },
         0x200000,
         {"page=0x1", "p0x1:20=0xcaa3", "p0x1:28=0xa", "p0x1:24=0x65d0", "page=0x3", "p0x3:23=0xf000",
          "p0x3:24=0x0", "p0x3:25=0x648c", "page=0x2", "p0x2:13=0x3100", "p0x2:14=0x3104", "p0x2:15=0x3108",
          "p0x2:5=0x261a", "p0x2:6=0x461", "page=0x3", "p0x3:25=0x648d", "page=0x0"},
         {"page=0x3", "p0x3:24=0xff54", "p0x3:25=0x3954", "p0x3:25=0x648c", "page=0x0"}},
        {"CtrlRegF2 bit 3", 46, [](PMP_ADAPTER a) { a->RegF2Bit3Capable = 1; },
         [](PMP_ADAPTER a) { HwSetCsrF2Bit3(a); }, [](PMP_ADAPTER a) { HwClearCsrF2Bit3(a); },
         0x400000, {"MMIO W8 0xf2 0x8"}, {"MMIO W8 0xf2 0x0"}},
        {"power feature 0x800000, style 1", 61, [](PMP_ADAPTER a) { a->PowerFeature23Style = 1; },
         [](PMP_ADAPTER a) { HwEnablePowerFeature800000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature800000(a, TRUE); },
         0x800000, {"OCP.MAC W16 0xdc20 0x2"}, {"OCP.MAC W16 0xdc20 0x0"}},
        {"power feature 0x800000, style 2", 59, [](PMP_ADAPTER a) { a->PowerFeature23Style = 2; },
         [](PMP_ADAPTER a) { HwEnablePowerFeature800000(a, TRUE); }, [](PMP_ADAPTER a) { HwDisablePowerFeature800000(a, TRUE); },
         0x800000, {"MMIO W8 0xf2 0x20"}, {"MMIO W8 0xf2 0x0"}},
        {"advanced-EEE sub-feature, 46", 46,
         [](PMP_ADAPTER a) { a->AdvancedEeeSubfeatureCapable = 1; a->AdvancedEeeSubfeature = 1; },
         [](PMP_ADAPTER a) { HwEnableAdvancedEeeSubfeature(a, TRUE); }, [](PMP_ADAPTER a) { HwDisableAdvancedEeeSubfeature(a, TRUE); },
         0x1000000, {"MMIO W8 0x1b 0x7"}, {"MMIO W8 0x1b 0x0"}},
    };
    for (const SwitchCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        // Each row starts its own chip, so no register value carries over from the row before and
        // rows can be added or reordered freely.
        Start(tc.Chip);
        // Prepare comes after Start so that its capability values replace whatever start-up chose
        // for this chip.
        if (tc.Prepare) tc.Prepare(a);
        // Starting from an empty mask makes the equality check strict: On must set its own bit and
        // no other.
        a->FeaturesOnMask = 0;
        ExpectInOrder(Switch(tc.On), tc.OnWrites);
        EXPECT_EQ(a->FeaturesOnMask, tc.Bit);
        // The reverse for Off: from all ones, exactly its own bit may go. For 0x10 the result must
        // be 0xFFFFFFEF, so an Off that clears a neighbour's bit fails here.
        a->FeaturesOnMask = 0xFFFFFFFFu;
        ExpectInOrder(Switch(tc.Off), tc.OffWrites);
        EXPECT_EQ(a->FeaturesOnMask, ~tc.Bit);
        // A switch must leave the PHY on page 0, or later accesses that expect page 0 would reach
        // registers of another page. This also covers rows whose Off list does not name the
        // closing page select, such as legacy chip 25.
        EXPECT_EQ(models.Phy->Page(), 0);
        Next();
    }
}

// Where the capability or the chip does not allow a switch: what it still writes and records.
struct GuardCase {
    const char* What;
    int Chip;
    AdapterFn Prepare;
    AdapterFn Call;
    // Can be non-zero although nothing is written: EEE on chip 44 still records 0x10, and power
    // feature 0x10000 on chip 60 still records its bit.
    ULONG MaskAfter;   // from 0
    // Whether a write other than a page select is expected.
    bool Writes;
};

// Three outcomes are covered: neither write nor bit, the bit recorded without a write, and, for
// green Ethernet at 10 Mbit/s, the Off values written while the bit is still set. Code that reads
// FeaturesOnMask therefore cannot take a set bit as proof that registers were changed.
TEST_F(PowerFeaturesTest, SwitchesTheChipDoesNotAllowWriteNothing)
{
    // Most rows break one condition that the matching On row above meets. HwOption bit 21 blocks
    // the ChipConfigReg5 switch even with AspmControlEnabled set. The power save 0x80 row calls
    // Off without On: that Off turns 0x8310 into 0x310 by clearing bit 15, so with bit 15 already
    // clear it has nothing to write.
    const GuardCase cases[] = {
        {"EEE before the PHY patch step", 40, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 0; },
         [](PMP_ADAPTER a) { HwEnableEee(a, TRUE); }, 0, false},
        {"EEE on 44: capable, no EEE registers", 44, [](PMP_ADAPTER a) { a->PhyPatchLoaded = 1; a->AdvancedEeeSubfeatureCapable = 0; },
         [](PMP_ADAPTER a) { HwEnableEee(a, TRUE); }, 0x10, false},
        {"EEE+ on 36", 36, {}, [](PMP_ADAPTER a) { HwEnableEeePlus(a, TRUE); }, 0, false},
        {"power feature 0x10000 on 60", 60, {}, [](PMP_ADAPTER a) { HwEnablePowerFeature10000(a, TRUE); }, 0x10000, false},
        {"ChipConfigReg5 ASPM with HwOption bit 21", 40, [](PMP_ADAPTER a) { a->AspmControlEnabled = 1; a->HwOption |= 1u << 21; },
         [](PMP_ADAPTER a) { HwSetChipConfig5Aspm(a); }, 0, false},
        {"link-change wake, LinkWakeStyle 1", 40, [](PMP_ADAPTER a) { a->LinkWakeStyle = 1; },
         [](PMP_ADAPTER a) { HwEnableLinkChangeWake(a, TRUE); }, 0, false},
        {"green Ethernet V2 on 44", 44, [](PMP_ADAPTER a) { a->GreenEthernetV2Supported = 1; },
         [](PMP_ADAPTER a) { HwEnableGreenEthernetV2(a); }, 0x200000, false},
        {"green Ethernet at 10 on 15: only the Off values", 15, [](PMP_ADAPTER a) { a->GreenEthernetSupported = 1; },
         [](PMP_ADAPTER a) { HwEnableGreenEthernet(a, 10); }, 0x200000, true},
        {"eFuse write enable on 48", 48, {}, [](PMP_ADAPTER a) { HwEnableEfuseWrite(a); }, 0, false},
        {"PHY power save 0x80 off with register 24 bit 15 clear", 26, {},
         [](PMP_ADAPTER a) { HwDisablePhyPowerSave80(a); }, 0, false},
        {"PHY power save 0x100 without the capability", 40, [](PMP_ADAPTER a) { a->PhyPowerSave100Capable = 0; },
         [](PMP_ADAPTER a) { HwEnablePhyPowerSave100(a, TRUE); }, 0, false},
    };
    for (const GuardCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        Start(tc.Chip);
        if (tc.Prepare) tc.Prepare(a);
        a->FeaturesOnMask = 0;
        // Simulated time is read before the call, so that a switch that waits for the hardware
        // after doing nothing is caught. The limit also holds for the one row that does write.
        const uint64_t before = Host().Now();
        Strings writes = Switch(tc.Call);
        // Page selects are not counted as writes here. A switch may select a page just to read a
        // register and decide, then go back to page 0, and it still changes nothing.
        writes.erase(std::remove_if(writes.begin(), writes.end(),
                                    [](const std::string& w) { return w.rfind("page=", 0) == 0; }),
                     writes.end());
        // The message names the first unexpected write. It tests for an empty list first, because
        // front() on an empty vector is undefined, and the list is empty when an expected write
        // did not come.
        EXPECT_EQ(!writes.empty(), tc.Writes) << (writes.empty() ? "" : writes.front());
        EXPECT_EQ(a->FeaturesOnMask, tc.MaskAfter);
        EXPECT_LT(Host().Now() - before, 1000u) << "no settle wait";
        Next();
    }
    // The green-Ethernet restore at 10 Mbit/s is exactly the Off sequence of ChipType 14-17.
    Start(15);
    a->GreenEthernetSupported = 1;
    // Compared for full equality, page selects included, unlike the subsequence match in the
    // switch table. The five lines are the OffWrites of the row "green Ethernet, 15 at 100", so a
    // change to that sequence must be made in both places.
    EXPECT_EQ(Switch([](PMP_ADAPTER a) { HwEnableGreenEthernet(a, 10); }),
              (Strings{"page=0x3", "p0x3:24=0xff54", "p0x3:25=0x3954", "p0x3:25=0x648c", "page=0x0"}));
}

// Start-up: what the platform left on the link, "EnableAspm", and the registry's "ASPM" and
// "CLKREQ" applied only where the link may sleep while it is down.
struct AspmCase {
    const char* What;
    // Laid out as the PCI Express Link Control register: bit 0 is L0s, bit 1 is L1 and bit 8
    // enables clock power management (CLKREQ). 0x0102 therefore means L1 with CLKREQ on.
    uint16_t LinkControl;   // as the platform left it
    uint32_t EnableAspm;
    uint32_t RegAspm, RegClkReq;
    bool LinkDownPowerSave;
    // The two bytes of Link Control, at configuration offsets 0x80 and 0x81. A full value of
    // 0x0103 splits into 0x03 for ASPM and 0x01 for CLKREQ.
    uint8_t LinkLowAfter, LinkHighAfter;
    // What the registry holds afterwards: the setting in effect, not the one asked for. In the
    // second row a stored ASPM of 3 and CLKREQ of 1 both end as 0.
    uint32_t AspmWritten, ClkReqWritten;
};

TEST_F(PowerFeaturesTest, StartUpTakesAspmAndClkReqFromThePlatformAndTheRegistry)
{
    // In the third row the link starts at 0x0000, so registry 3 and 1 become bytes 0x03 and 0x01.
    // In the fourth the platform left 0x0102, so registry 3 and 0 lose, the link keeps 0x02 and
    // 0x01, and the registry is rewritten to 2 and 1.
    const AspmCase cases[] = {
        {"EnableAspm 0 switches the platform's ASPM off", 0x0003, 0, 0, 0, false, 0x00, 0x00, 0, 0},
        {"registry ASPM 3 ignored without link-down power save", 0x0000, 1, 3, 1, false, 0x00, 0x00, 0, 0},
        {"registry ASPM 3 and CLKREQ 1 applied with it", 0x0000, 1, 3, 1, true, 0x03, 0x01, 3, 1},
        {"the platform's L1 wins over the registry", 0x0102, 1, 3, 0, true, 0x02, 0x01, 2, 1},
    };
    for (const AspmCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        // Link Control is set in the device configuration, before the driver starts, so that
        // start-up finds it as a platform setting.
        Start(40, [&](sim::DeviceConfig& c) { c.PcieLinkControl = tc.LinkControl; },
              {{"EnableAspm", tc.EnableAspm}, {"ASPM", tc.RegAspm}, {"CLKREQ", tc.RegClkReq}});
        // Set after Start so that the row decides it. LinkDownL1Enabled is held at 0, which leaves
        // LinkDownMacPowerSaveEnabled as the one condition that varies between rows.
        a->LinkDownMacPowerSaveEnabled = tc.LinkDownPowerSave ? 1 : 0;
        a->LinkDownL1Enabled = 0;
        Run([&] { HwInitAspmClkReq(a); });
        EXPECT_EQ(Dev().PeekCfg(0x80, 1), tc.LinkLowAfter);
        EXPECT_EQ(Dev().PeekCfg(0x81, 1), tc.LinkHighAfter);
        // GetDword returns an optional, so a missing value fails the comparison even where 0 is
        // expected.
        EXPECT_EQ(Host().AdapterKey(0).GetDword("ASPM"), tc.AspmWritten);
        EXPECT_EQ(Host().AdapterKey(0).GetDword("CLKREQ"), tc.ClkReqWritten);
        Next();
    }
    // ChipType 53 ties CLKREQ to ASPM: on with it, off with it.
    Start(53, [](sim::DeviceConfig& c) { c.PcieLinkControl = 0x0000; });
    Run([&] { HwEnableAspm(a, 3); });
    // Only ASPM value 3 was requested; the 0x0100 in the result is the CLKREQ bit that came along
    // with it. The Off call has to clear both.
    EXPECT_EQ(Dev().PeekCfg(0x80, 2), 0x0103u);
    Run([&] { HwDisableAspm(a); });
    EXPECT_EQ(Dev().PeekCfg(0x80, 2), 0x0000u);
}

// The root port above the device, reached through the configuration ports (HwOption bit 28).
class RootPortTest : public PowerFeaturesTest {
protected:
    // Starts the chip under a root port with the given Link Control. Call it before
    // NICFindParentBridge, since it also sets the option bit and identity fields on the started
    // adapter. The tests ignore the returned pointer and use the fixture's a.
    PMP_ADAPTER StartBelowRootPort(int chip, uint16_t rootLinkControl,
                                   const std::vector<std::pair<std::string, uint32_t>>& registry)
    {
        Start(chip, [&](sim::DeviceConfig& c) { c.RootPortLinkControl = rootLinkControl; }, registry);
        a->HwOption |= 1u << 28;
        // The IDs and I/O base are copied from the simulated device, so the adapter's fields agree
        // with what configuration space shows for it.
        a->VendorID = Dev().Config().VendorId;
        a->DeviceID = Dev().Config().DeviceId;
        a->IoBaseAddress = Dev().Config().IoBase;
        a->ComboActive = 0;
        return a;
    }
};

TEST_F(RootPortTest, FoundAboveTheDeviceWithItsL0sRemovedAndItsPlaceRecorded)
{
    StartBelowRootPort(20, 0x0043, {{"DisablePBA", 1}});
    // A precondition, hence ASSERT: the L0s checks below mean nothing unless start-up marked this
    // chip as one that wants L0s off at the root port.
    ASSERT_EQ(a->RootPortL0sOffChip, 1);
    EXPECT_TRUE(Call([&] { return NICFindParentBridge(a); }));
    EXPECT_EQ(a->ParentBridgeFound, 1);
    // 0x43 without bit 0 is 0x42: L1 and bit 6 stay. The cached value is what the enable call
    // further down writes, so L0s does not return when ASPM is switched on again.
    EXPECT_EQ(a->ParentBridgeLinkCtl, 0x42) << "L0s cleared in the cached value only";
    EXPECT_EQ(a->ParentBridgeL0sRemoved, 1);
    EXPECT_EQ(a->ParentBridgeAspmActive, 1);
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0043) << "the root port is written later";
    // The place is packed with the bus from bit 16 up, the device from bit 8 and the function in
    // the lowest bits. Device 1 on bus 0 gives 0x100, and bus 1 alone gives 0x10000.
    EXPECT_EQ(Host().AdapterKey(0).GetDword("PBPFA"), 0x100u);    // bus 0, device 1, function 0
    EXPECT_EQ(Host().AdapterKey(0).GetDword("HwPFA"), 0x10000u);  // bus 1, device 0, function 0

    // Its ASPM switches (feature bit 18) reach the root port's Link Control only.
    Run([&] { HwDisableRootPortAspm(a); }, DISPATCH_LEVEL);
    // Off clears both ASPM bits and nothing else: 0x43 becomes 0x40, with bit 6 kept.
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0040);
    EXPECT_EQ(a->FeaturesOnMask & 0x40000, 0u);
    Run([&] { HwEnableRootPortAspm(a, a->ParentBridgeLinkCtl); }, DISPATCH_LEVEL);
    // The cached 0x42 brings back L1 alone, not the 0x43 the port had at the start.
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0042);
    EXPECT_EQ(a->FeaturesOnMask & 0x40000, 0x40000u);
}

TEST_F(RootPortTest, WithoutAReasonToLookTheRootPortIsLeftAndTheReasonsCleared)
{
    // HwFPSM is non-zero here but has bit 0 clear, and that is not enough to start the search. The
    // HwFPSM 0x1 test below, on the same chip, does find the port.
    StartBelowRootPort(40, 0x0003, {{"HwFPSM", 0x6}});
    // Both fields are cleared after Start, so nothing start-up chose for this chip can still
    // trigger the search.
    a->RootPortL0sOffChip = 0;
    a->SetSiblingConfig44Bits = 0;
    EXPECT_FALSE(Call([&] { return NICFindParentBridge(a); }));
    EXPECT_EQ(a->ParentBridgeFound, 0);
    EXPECT_EQ(a->HwFPSM, 0x6u);
    // No value at all, rather than a zero: a search that did not run must not record a place.
    EXPECT_FALSE(Host().AdapterKey(0).GetDword("PBPFA").has_value());
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0003);
}

TEST_F(RootPortTest, WatchdogRefreshTakesOverAspmThePlatformSwitchedOnLater)
{
    StartBelowRootPort(20, 0x0000, {{"DisablePBA", 1}});
    ASSERT_TRUE(Call([&] { return NICFindParentBridge(a); }));
    // The port is found even with its ASPM off. Being found and having ASPM active are separate
    // states, and the refresh below moves the second from 0 to 1.
    EXPECT_EQ(a->ParentBridgeAspmActive, 0);
    a->AspmState = 0;
    // Stands for the platform enabling L0s and L1 after the driver has already looked at the port.
    Dev().SetRootPortLinkControl(0x0003);
    Run([&] { NICRefreshLinkPowerState(a); }, DISPATCH_LEVEL);
    EXPECT_EQ(a->ParentBridgeAspmActive, 1);
    EXPECT_EQ(a->ParentBridgeL0sRemoved, 1);
    // Unlike the search, which only changes its cached copy, the refresh writes the port at once:
    // 0x0003 becomes 0x0002, leaving L1.
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0002) << "L0s taken off the root port";
    EXPECT_EQ(a->AspmWatchdogActive, 1);
}

TEST_F(RootPortTest, HwFpsmBit0TurnsTheRootPortsAspmOnWhileTheChipsStaysOff)
{
    StartBelowRootPort(40, 0x0040, {{"HwFPSM", 0x1}});
    // The search must succeed first, because HwApplyPowerFeatures is expected to act on the root
    // port it found.
    ASSERT_TRUE(Call([&] { return NICFindParentBridge(a); }));
    // Clears HwOption bits 19 and 20 before the features are applied, so the result does not
    // depend on what start-up left in them.
    a->HwOption &= ~(0x80000u | 0x100000u);
    Run([&] { HwApplyPowerFeatures(a, FALSE); });
    // Both ASPM bits are added to 0x0040 and bit 6 is kept, giving 0x0043. L0s stays in this time,
    // unlike on chip 20.
    EXPECT_EQ(Dev().RootPortLinkControl(), 0x0043);
    // Masked to the two ASPM bits of the chip's own Link Control, so other bits of that byte do
    // not affect the check.
    EXPECT_EQ(Dev().PeekCfg(0x80, 1) & 0x3u, 0u);
    EXPECT_EQ(a->FeaturesOnMask & 0x40000, 0x40000u);
}

}  // namespace
}  // namespace qxe::test
