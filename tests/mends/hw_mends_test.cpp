// Register helpers that must not write what they could not read, or more than their buffer
// holds: the bus-side configuration bits, the firmware share step of the one chip whose PHY
// door is shared with its firmware, the combo partner's shared word and the link-control byte.

#include "hw/hw_access_fixture.h"

#include "hw/channel.h"
#include "hw/combo_chip.h"
#include "phy_mac/pcie_link_power.h"

VOID HwPciConfigSetBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Bits, ULONG Length);
VOID HwPciConfigClearBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Mask, ULONG Length);

namespace qxe::test {
namespace {

class HwMendsTest : public HwAccessTest {};

// A length the 32-bit buffer cannot hold (or none) reaches neither the bus nor the stack.
TEST_F(HwMendsTest, BusConfigurationBitsOnlyForOneToFourBytes)
{
    Start();
    for (ULONG length : {0u, 5u, 8u, 64u}) {
        SCOPED_TRACE(length);
        AccessLines().clear();
        Run([&] {
            HwPciConfigSetBits(a, 0x40, 0x1, length);
            HwPciConfigClearBits(a, 0x40, 0x1, length);
        });
        EXPECT_TRUE(Ops("CFG").empty());
    }
    // Four bytes still work.
    AccessLines().clear();
    Run([&] { HwPciConfigSetBits(a, 0x40, 0x00010000, 4); });
    EXPECT_EQ(Ops("CFG").size(), 2u);
}

// The share word of ChipType 52 is only rewritten from a value that was read.
TEST_F(HwMendsTest, FirmwareShareWordNotWrittenAfterAFailedRead)
{
    Start(DashDeviceConfig());
    a->ChipType = 52;
    a->DashOcpMethod = 1;
    a->HwIoBlockDisabled = 1;   // the time-out's record must not hide the write
    a->CHNLWCnt = 5;
    Dev().SetDoorNeverCompletes(sim::Door::DashOcp, true);
    Call([&] { return HwMdioRead(a, 1); });
    for (const std::string& op : Ops("MMIO")) {
        EXPECT_NE(op.rfind("W32 0xb0 ", 0), 0u) << "data for a DASH_OCP write: " << op;
        if (op.rfind("W32 0xb4 ", 0) == 0) {
            EXPECT_EQ(std::stoul(op.substr(9), nullptr, 16) & 0x80000000u, 0u) << "a write command: " << op;
        }
    }
}

// The performance word shared with the partner function is not rewritten from a failed read.
TEST_F(HwMendsTest, ComboWordNotWrittenBackAfterAFailedRead)
{
    Start();
    a->ComboActive = 1;
    a->ComboType = 1;
    a->ComboCfgFunction = 1;
    a->HwIoBlockDisabled = 1;
    a->CHNLWCnt = 5;
    Dev().SetDoorNeverCompletes(sim::Door::PciConfig, true);
    AccessLines().clear();
    Run([&] { HwComboSyncPerfAdjust(a); });
    for (const std::string& op : Ops("MMIO")) {
        EXPECT_NE(op.rfind("W32 0x64 ", 0), 0u) << "data for a configuration write: " << op;
    }

    // A word that was read is written back with the adjust field.
    Dev().SetDoorNeverCompletes(sim::Door::PciConfig, false);
    AccessLines().clear();
    Run([&] { HwComboSyncPerfAdjust(a); });
    bool wrote = false;
    for (const std::string& op : Ops("MMIO")) wrote = wrote || op.rfind("W32 0x64 ", 0) == 0;
    EXPECT_TRUE(wrote);
}

// ASPM and clock power management change the link-control byte only after reading it.
TEST_F(HwMendsTest, LinkControlNotWrittenAfterAFailedRead)
{
    Start();
    a->IsPciExpress = 1;
    for (const ULONG offset : {0x80u, 0x81u}) {
        SCOPED_TRACE(offset);
        Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[offset] = 0;
        AccessLines().clear();
        Run([&] {
            if (offset == 0x80) {
                HwEnableAspm(a, 3);
            } else {
                HwSetClkReq(a, TRUE);
            }
        });
        for (const std::string& op : Ops("CFG")) {
            EXPECT_EQ(op[0], 'R') << op;
        }
        Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead.erase(offset);
    }
}

}  // namespace
}  // namespace qxe::test
