// Entry points that the MAC configuration, the PHY set-up and the link programming call in code
// that is built with its own subsystem (the PHY code patch, chip control, the management
// firmware, interrupt masking, receive-side scaling, wake frames, the low-power predicates and
// the sleep-offload clears). Each definition here is the least its contract allows: a switch that
// is not built leaves the chip as it is; the owning subsystem replaces it.

#include "phy_mac/chip_control.h"
#include "phy_mac/phy_power_save.h"
#include "firmware/mgmt_firmware.h"
#include "hw_access.h"
#include "miniport/interrupt.h"
#include "power/low_power.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/rss_config.h"

// --- PHY code patch ---------------------------------------------------------------------------

// Will download the PHY code patch; until then the PHY keeps what it carries and
// PhyPatchLoaded keeps the version check's answer.
VOID HwPhyApplyPatch(PMP_ADAPTER Adapter, UCHAR PowerUpOnly, BOOLEAN TakeLock)
{
    (void)Adapter, (void)PowerUpOnly, (void)TakeLock;
}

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

// Will write the PCI timer register of ChipType 5 and 6; until then it keeps what the chip
// reset left there.
VOID HwSetPciTimerReg(PMP_ADAPTER Adapter) { (void)Adapter; }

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

// --- management firmware -----------------------------------------------------------------------

// Will stop the ring towards the firmware and wait for its idle acknowledge (DASH type 2);
// until then the power-feature application goes on at once, as after the wait's time-out.
VOID HwDashWaitFwIdle(PMP_ADAPTER Adapter) { (void)Adapter; }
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

// Will clear the wake-frame registers of the chip's layout and the wake-packet capture.
VOID HwClearWakeUpFrames(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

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
