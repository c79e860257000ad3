// Entry points that the MAC configuration, the PHY set-up and the link programming call in code
// that is built with its own subsystem (power-feature switches, EEE and PHY power saving, PCI
// Express link power, chip control, the management firmware, interrupt masking, receive-side
// scaling, wake frames, the low-power predicates, the sleep-offload clears and the platform's
// configuration access). Each definition here is the least its contract allows: a switch that
// is not built leaves the chip as it is; the owning subsystem replaces it.

#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "firmware/mgmt_firmware.h"
#include "hw/platform_pci.h"
#include "hw_access.h"
#include "miniport/interrupt.h"
#include "power/low_power.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/rss_config.h"

// --- power-saving feature switches --------------------------------------------------------

// Will stay as is: the interrupt timers of every receive queue the chip has.
VOID HwClearInterruptTimers(PMP_ADAPTER Adapter)
{
    HwWriteReg32(Adapter, InterruptTimerReg, 0);
    if (Adapter->MaxRssQueues >= 2) {
        HwWriteReg32(Adapter, InterruptTimerReg1, 0);
    }
    if (Adapter->MaxRssQueues >= 4) {
        HwWriteReg32(Adapter, InterruptTimerReg2, 0);
        HwWriteReg32(Adapter, InterruptTimerReg3, 0);
    }
}

// Will clear MAC OCP 0xE0C6 bit 1 on LinkWakeStyle 2-4.
VOID HwDisableLinkChangeWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will set the magic-packet wake bit of the chip's MagicPacketStyle.
VOID HwEnableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will clear the magic-packet wake bit of the chip's MagicPacketStyle.
VOID HwDisableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will clear MAC OCP 0xD400 bit 0 and the feature bit.
VOID HwDisableMacOcpD400PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will clear EXT_MAC word 0x17A bit 3 with ExtMac17ABit3Capable.
VOID HwClearExtMac17ABit3(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will clear EXT_MAC word 0x17A bit 0 with WakeCaptureStyle.
VOID HwClearExtMac17ABit0(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set out-of-band dword 0x0C bit 1 while the out-of-band channel is ready.
VOID HwEnableAsfFlag(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will clear CtrlReg6E bit 0.
VOID HwClearCsr6EBit0(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch green Ethernet of the older PHYs on for the link speed.
VOID HwEnableGreenEthernet(PMP_ADAPTER Adapter, ULONG SpeedMbps) { (void)Adapter, (void)SpeedMbps; }
// Will write the green-Ethernet off values of the older PHYs.
VOID HwDisableGreenEthernet(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch green Ethernet of the newer PHYs on.
VOID HwEnableGreenEthernetV2(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch green Ethernet of the newer PHYs off.
VOID HwDisableGreenEthernetV2(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set EXT_MAC 0x2FC bit 2 (and MAC OCP 0xE01A on style 2).
VOID HwEnablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will clear EXT_MAC 0x2FC bit 2.
VOID HwDisablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will stop the MAC timer power save through MAC OCP 0xE63E, 0xC094 and 0xC09E.
VOID HwDisableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch the PHY power saving of GppswStyle on.
VOID HwEnableGPPSW(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch the PHY power saving of GppswStyle off.
VOID HwDisableGPPSW(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch the fast-Ethernet PHY power save on (ChipType 18-25).
VOID HwEnablePhyPowerSave80Legacy(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will switch the fast-Ethernet PHY power save off (ChipType 18-25).
VOID HwDisablePhyPowerSave80Legacy(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will report the sleep-time engine's hold on the PHY; FALSE keeps the link routines working,
// which is right for every chip without power feature 0x800000 enabled.
BOOLEAN NICIsFeature23Active(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    (void)Adapter, (void)TakeLock;
    return FALSE;
}

// --- EEE and PHY power saving -----------------------------------------------------------------

// Will switch EEE on by chip group (with EeeCapable and PhyPatchLoaded).
VOID HwEnableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch EEE off by chip group.
VOID HwDisableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch the EEE+ extension on.
VOID HwEnableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch the EEE+ extension off.
VOID HwDisableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch advanced EEE on by AdvancedEeeStyle.
VOID HwEnableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch advanced EEE off by AdvancedEeeStyle.
VOID HwDisableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch the advanced-EEE sub-feature on.
VOID HwEnableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch the advanced-EEE sub-feature off.
VOID HwDisableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will write page 0 register 24 := 0x8310 on ChipType 26-32 and 60.
VOID HwEnablePhyPowerSave80(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will write page 0 register 24 := 0x0310 (and wait 20 ms) when its bit 15 is set.
VOID HwDisablePhyPowerSave80(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will write PHY OCP page 0xC41 register 19 := 0, then 0x0050.
VOID HwEnablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will write PHY OCP page 0xC41 register 19 := 0, then 0x0500.
VOID HwDisablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will set page 0xA42 register 20 bit 9 on GigaLite chips.
VOID HwEnablePhyPowerSave200(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will clear page 0xA42 register 20 bit 9 on GigaLite chips.
VOID HwDisablePhyPowerSave200(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will download the PHY code patch; until then the PHY keeps what it carries and
// PhyPatchLoaded keeps the version check's answer.
VOID HwPhyApplyPatch(PMP_ADAPTER Adapter, UCHAR PowerUpOnly, BOOLEAN TakeLock)
{
    (void)Adapter, (void)PowerUpOnly, (void)TakeLock;
}

// --- PCI Express link power ---------------------------------------------------------------------

// Will set ChipConfigReg5 bit 0 with AspmControlEnabled.
VOID HwSetChipConfig5Aspm(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set ChipConfigReg2 bit 7 with AspmControlEnabled.
VOID HwSetChipConfig2ClkReq(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set CtrlRegF1 bit 7 with AspmControlEnabled.
VOID HwSetCsrF1Bit7(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will clear CtrlRegF1 bit 7 with AspmControlEnabled.
VOID HwClearCsrF1Bit7(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set CtrlRegD0 bit 6 (and CtrlRegF2 bit 6 on the newer chips).
VOID HwSetCsrD0Bit6(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will clear CtrlRegD0 bit 6 (and CtrlRegF2 bit 6 on the newer chips).
VOID HwClearCsrD0Bit6(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will write the L1 timing registers by L1Style and enable the MAC L1 power save.
VOID HwSetupL1Parameters(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will switch power feature 0x1000 on when it is wanted.
VOID HwEnablePowerFeature1000IfSet(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will undo the L1 settings of ChipType 23-25 and 35.
VOID HwRestoreL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

// --- chip control -------------------------------------------------------------------------------

// Will stay as is: the MAC reports its link list ready in MacStatusCtrlReg bit 1.
BOOLEAN HwWaitLinkListReady(PMP_ADAPTER Adapter)
{
    for (ULONG poll = 0; poll < 20; ++poll) {
        if (HwReadReg8(Adapter, MacStatusCtrlReg) & 0x02) {
            return TRUE;
        }
        NdisStallExecution(50);
    }
    return FALSE;
}

// Will stay as is: gigabit is withdrawn on a gigabit PHY when the link-down power option is
// active and "AutoDisableGigabit" asks for it always (2) or on battery (1), for the requests
// that would advertise gigabit (auto and 1000 full).
BOOLEAN NICIsAutoDisableGigabit(PMP_ADAPTER Adapter)
{
    if (!Adapter->IsGigabit || !Adapter->AutoDisableGigabitActive) {
        return FALSE;
    }
    const BOOLEAN wanted = Adapter->AutoDisableGigabit == 2 ||
                           (Adapter->AutoDisableGigabit == 1 && Adapter->PowerProfile == 0);
    return wanted && (Adapter->SpeedDuplex == 0 || Adapter->SpeedDuplex == 6);
}

// Will stay as is: the PCIe-PHY settings that go with the L1 settings.
VOID HwEphyTweakByChip(PMP_ADAPTER Adapter)
{
    if (!Adapter->L1SettingsRestore) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    if (chip == 35 && Adapter->ChipSubVariant == 1) {
        HwEphySetClearBits(Adapter, 3, 0x4000, 0);
        HwEphySetClearBits(Adapter, 29, 0, 0x0001);
    } else if (chip == 23 || chip == 24) {
        HwEphySetClearBits(Adapter, 3, 0x4000, 0);
    } else if (chip == 25) {
        HwEphySetClearBits(Adapter, 7, 0, 0x0020);
        HwEphySetClearBits(Adapter, 3, 0x4000, 0);
    }
}

// Will stay as is: the set-bits counterpart of HwClearChipConfigBits.
VOID HwSetChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Bits)
{
    const ULONG reg = ChipConfigReg0 + N;
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | EepromModeConfigWrite));
    HwWriteReg8(Adapter, reg, static_cast<UCHAR>(HwReadReg8(Adapter, reg) | Bits));
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
}

// Will write the LED/EEE control words of ChipType 61-62 from the feature switches.
VOID HwSetLedEeeOcp(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will set MAC OCP 0xD408 bit 1 to On with SelectiveSuspendStyle 2.
VOID HwSetMacOcpD408Bit1(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    (void)Adapter, (void)On, (void)TakeLock;
}

// --- management firmware -----------------------------------------------------------------------

// Will set DashCtrlRegF9 bit 0 with DASH type 2.
VOID HwDashEnableFwRx(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set DashCtrlRegF8 bit 0 with DASH type 2.
VOID HwDashEnableFwTx(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will write register 0x1004 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig1004(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)TakeLock;
}
// Will write register 0x3080 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig3080(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN Flag, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)Flag, (void)TakeLock;
}
// Will write register 0x1044 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig1044(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)TakeLock;
}
// Will take the driver/firmware semaphore of the out-of-band window.
VOID HwAcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will hand the out-of-band window back to the firmware.
VOID HwReleaseOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

// --- interrupt, receive-side scaling, wake, sleep offloads ----------------------------------------

// Will stay as is: the receive queue count of the interleaved format, as log2.
VOID NICSetRssQueueCount(PMP_ADAPTER Adapter)
{
    ULONG k = 0;
    for (ULONG count = Adapter->RssQueueCount; count > 1 && k < 3; count >>= 1) {
        ++k;
    }
    const USHORT old = HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0xC0);
    HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0xC0,
                      static_cast<USHORT>((old & ~0x001C) | (k << 2)));
}

// Will stay as is: the fifteen queue slots of the interleaved format are reset.
VOID NICInitRssQueueRegisters(PMP_ADAPTER Adapter)
{
    if (Adapter->RssQueueCount == 0) {
        return;
    }
    for (ULONG i = 1; i <= 15; ++i) {
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xF0 + 8 * i, 0xFFFF0000);
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xF4 + 8 * i, 0xFFFFFFFF);
    }
}

// Will clear the wake-packet capture registers.
VOID HwClearWakePacketCapture(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

// Will answer from the power-management availability and "S5WakeOnLan"; FALSE leaves
// magic-packet wake off while the adapter runs.
BOOLEAN NICIsS5WolAllowed(PMP_ADAPTER Adapter)
{
    (void)Adapter;
    return FALSE;
}

// Will stay as is: the firmware's request for the out-of-band channel.
BOOLEAN HwGetCsr53Bit6(PMP_ADAPTER Adapter)
{
    return (HwReadReg8(Adapter, ChipConfigReg2) & 0x40) != 0;
}

// Will clear the receive-side scaling hash key and table and the extra ring addresses.
VOID HwClearRssSettings(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will clear the protocol-offload tables of the sleep engine.
VOID HwClearProtocolOffloadTables(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

// --- platform configuration access -------------------------------------------------------------

// Will read through the platform's configuration window or the legacy ports; until then no
// other function is reachable.
UCHAR HwPlatformPciReadByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register)
{
    (void)Adapter, (void)Bus, (void)Device, (void)Function, (void)Register;
    return 0xFF;
}

// Will write through the platform's configuration window or the legacy ports.
VOID HwPlatformPciWriteByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register, UCHAR Value)
{
    (void)Adapter, (void)Bus, (void)Device, (void)Function, (void)Register, (void)Value;
}
