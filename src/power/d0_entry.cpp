// D0 entry: undoes what the low-power entry and the sleep engines changed, reports the wake
// reason, reconfigures the PHY and the MAC and leaves the adapter in link detection, so that
// the watchdog starts transmission and reception on the first link-up.
//
// Every step stores its code in PowerTransitionStep before it starts.

#include "power/d0_entry.h"
#include "power/low_power.h"
#include "hw/pci_power_state.h"
#include "power/power_locks.h"
#include "power/power_step.h"
#include "power/wake_indications.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/start_stop.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "hw/combo_chip.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"

namespace {

constexpr USHORT EepromIdUsual = 0xC5C8;
constexpr USHORT EepromVendorId = 0x1D2F;
constexpr ULONG PhyStateReady = 2;
// Before its registers answer, a function needs this long after it left D3hot for D0 (200 us
// after D2; none after D1).
constexpr ULONG D3HotRecoveryUs = 10000;
constexpr ULONG D2RecoveryUs = 200;

// The PHY kept its link through the sleep when that sleep armed a link wake for anything but a
// system shutdown (and not for selective suspend with the PHY allowed to go off by itself).
// What the sleep armed, not what a request asked for since: that is for the next sleep.
BOOLEAN KeptLinkForWake(PMP_ADAPTER Adapter)
{
    const ULONG flags = Adapter->SleepMediaWakeFlags;
    return Adapter->SleepTargetIsS5 == 0 && (flags & MP_PM_WAKE_DEFINED) != 0 &&
           !((flags & MP_PM_WAKE_SELECTIVE_SUSPEND) && Adapter->AIPSMode);
}

// The media wake sources the low-power entry set (Flags: those it armed), disarmed.
VOID DisarmMediaWake(PMP_ADAPTER Adapter, ULONG Flags)
{
    const ULONG flags = Flags;
    if (flags & MP_PM_WAKE_SELECTIVE_SUSPEND) {
        HwClearChipConfigBits(Adapter, 5, 0x70);
        HwClearChipConfigBits(Adapter, 3, 0x10);
    }
    if (flags & MP_PM_WAKE_MEDIA_DISCONNECT) {
        HwDisableLinkChangeWake(Adapter, TRUE);
    }
    if (flags & MP_PM_WAKE_LINK_CHANGE) {
        HwClearChipConfigBits(Adapter, 3, 0x10);
    }
}

VOID ReconfigurePhy(PMP_ADAPTER Adapter, BOOLEAN PhyWasOff, BOOLEAN KeepLinkWake)
{
    PmStepLock phy(&Adapter->PhyAccessLock);
    if (!PhyWasOff && !KeepLinkWake) {
        HwPhyPowerUp(Adapter, 1, TRUE);
    }
    if (Adapter->PhyPatchEnabled == 1) {
        HwPhyCheckPatchVersion(Adapter);
    }
    if (!PhyWasOff && KeepLinkWake) {
        return;
    }
    // The configuration loads the PHY code patch unless PhyPatchSkip or PhyPatchLoaded says
    // otherwise; the MAC-side doors it uses take their own locks inside PhyAccessLock.
    if (Adapter->FePowerQuirk) {
        HwPhyReset(Adapter, TRUE);
        HwPhyConfig(Adapter, 0, TRUE, PhyWasOff, TRUE);
    } else {
        HwPhyConfig(Adapter, 0, TRUE, PhyWasOff, TRUE);
        HwPhyReset(Adapter, TRUE);
    }
}

}  // namespace

VOID HwReturnFunctionToD0(PMP_ADAPTER Adapter)
{
    // A configuration lost while the adapter slept is looked for before the function is put
    // into D0: that step writes the command word itself, the word the check compares, and the
    // loss would go unseen behind it (the base addresses and the interrupt set-up lost for
    // good, the I/O block that the sleep's register polls latched never lifted). Until the
    // function is in D0 only its configuration space answers: the MSI-X table, in memory
    // space, is restored after.
    if (Adapter->PciConfigCheckEnabled) {
        HwRestoreLostPciConfigSpace(Adapter);
    }
    HwSetPciPowerState(Adapter, 0, TRUE);
}

BOOLEAN HwLeaveSleepForStop(PMP_ADAPTER Adapter)
{
    const UCHAR state = HwReadPciPowerState(Adapter);
    if (state == HW_PCI_FUNCTION_GONE) {
        return FALSE;
    }
    HwReturnFunctionToD0(Adapter);
    if (state == 3 || state == 2) {
        NICDelayUs(state == 3 ? D3HotRecoveryUs : D2RecoveryUs);
    }
    if (Adapter->OcpD400FeatureCapable && HwGetMacOcpD408Bit0(Adapter, TRUE)) {
        // The chip powered its PHY down by itself: the stop's PHY steps wait for it to be back.
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwWaitPhyState(Adapter, PhyStateReady, TRUE);
    }
    // The sleep's engines stop answering for the host (a disabled adapter answers no ARP), and
    // the wake logic they fed is left to what the stop arms.
    HwExitSleepOffload(Adapter, TRUE);
    // The stop clears the packet wakes but not the link-change ones the sleep armed; nor does it
    // configure the MAC, which on the way back to D0 clears the rest of the link-change switch.
    if (Adapter->SleepMediaWakeFlags != 0) {
        DisarmMediaWake(Adapter, Adapter->SleepMediaWakeFlags);
        if (Adapter->LinkWakeStyle > 1) {
            HwDisableLinkChangeWake(Adapter, TRUE);
        }
    }
    return TRUE;
}

VOID HwSetPowerD0(PMP_ADAPTER Adapter)
{
    NICSetPowerTransitionStep(Adapter, 102);
    if (Adapter->MsiInUse) {
        HwRestoreMsixTable(Adapter, TRUE);
    }
    BOOLEAN keepLinkWake = KeptLinkForWake(Adapter);
    BOOLEAN phyWasOff = FALSE;

    NICSetPowerTransitionStep(Adapter, 103);
    if (Adapter->L1Style != 0 && Adapter->L1PowerSaveCapable) {
        PmStepLock lock(&Adapter->Lock);
        Adapter->L1PowerSaveActive = 1;
    }
    if (Adapter->OcpD400FeatureCapable && HwGetMacOcpD408Bit0(Adapter, TRUE)) {
        // The chip powered its PHY down by itself: wait for it to come back.
        phyWasOff = TRUE;
        keepLinkWake = FALSE;
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwWaitPhyState(Adapter, PhyStateReady, TRUE);
    }
    if (Adapter->DashEnabled) {
        HwDashNotifyDriverState(Adapter, TRUE, TRUE);
        PmStepLock dash(&Adapter->DashLock);
        HwDashSetOcp10Bit8(Adapter, TRUE, TRUE);
    }

    NICSetPowerTransitionStep(Adapter, 104);
    BOOLEAN engineRequested;
    {
        // The engine this sleep was entered with; a request made since is for the next sleep.
        PmStepLock pm(&Adapter->PmLock);
        engineRequested = Adapter->SleepEngineRequested != 0;
    }
    if (engineRequested) {
        // The engine may have left the PHY at its own link settings.
        PmStepLock phy(&Adapter->PhyAccessLock);
        HwPhyReset(Adapter, TRUE);
    }
    if (Adapter->ComboActive) {
        HwComboSyncOnStart(Adapter, FALSE);
    }

    NICSetPowerTransitionStep(Adapter, 105);
    NICDisableInterrupt(Adapter);
    NICAckInterruptStatus(Adapter);
    ULONG wakeReason = 0;
    if (Adapter->WakeCaptureSupported) {
        BOOLEAN report;
        {
            PmStepLock pm(&Adapter->PmLock);
            report = Adapter->SleepTargetIsS5 == 0 &&
                     NICIsLowPowerActiveFor(Adapter, Adapter->SleepWakeUpFlags, Adapter->SleepMediaWakeFlags);
        }
        if (report) {
            NICIndicateWakeReason(Adapter, &wakeReason);
        }
    }
    // NDIS still holds the link state of the moment the sleep began: a loss since then is
    // told now, so that link detection indicates the link's return.
    NICIndicateLinkLostInSleep(Adapter, keepLinkWake, wakeReason);
    HwEnablePciPme(Adapter);
    HwApplyPowerFeatures(Adapter, TRUE);
    {
        const BOOLEAN atDispatch = NICAcquireAdapterLocks(Adapter);
        NICStopSendRecv(Adapter, FALSE, TRUE, TRUE);
        NICReleaseAdapterLocks(Adapter, atDispatch);
    }

    NICSetPowerTransitionStep(Adapter, 106);
    HwDisableAspmClkReq(Adapter);
    HwClearCsrF1Bit7(Adapter);
    HwExitSleepOffload(Adapter, TRUE);

    NICSetPowerTransitionStep(Adapter, 107);
    ReconfigurePhy(Adapter, phyWasOff, keepLinkWake);

    NICSetPowerTransitionStep(Adapter, 108);
    if (Adapter->OcpD400FeatureEnabled) {
        HwDisableMacOcpD400PowerSave(Adapter, TRUE);
        HwSetMacOcpD408Bit1(Adapter, FALSE, TRUE);
    }
    {
        PmStepLock ephy(&Adapter->EphyLock);
        HwEphyConfig(Adapter);
    }

    NICSetPowerTransitionStep(Adapter, 109);
    {
        PmStepLock control(&Adapter->ControlRegLock);
        HwSoftReset(Adapter, TRUE);
    }
    const ULONG chip = Adapter->ChipType;
    if ((chip == 7 || chip == 8 || chip == 10 || chip == 11) && Adapter->RxDescVa[0] != nullptr) {
        // The reset drops what the receiver was prepared with before sleep.
        NdisMoveMemory(Adapter->RxDescVa[0], Adapter->SavedRxDesc0, sizeof(Adapter->SavedRxDesc0));
    }

    NICSetPowerTransitionStep(Adapter, 110);
    {
        PmStepLock lock(&Adapter->Lock);
        PmStepLock send(&Adapter->SendLock);
        {
            PmStepLock control(&Adapter->ControlRegLock);
            HwConfigure(Adapter, FALSE, FALSE);
            HwSetupIAAddress(Adapter);
        }
        MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
        Adapter->LinkWaitCount = 0;
    }

    NICSetPowerTransitionStep(Adapter, 111);
    if (Adapter->SleepMediaWakeFlags != 0) {
        DisarmMediaWake(Adapter, Adapter->SleepMediaWakeFlags);
    }
    HwCheckPhyReachable(Adapter);

    NICSetPowerTransitionStep(Adapter, 112);
    if (!keepLinkWake) {
        {
            PmStepLock phy(&Adapter->PhyAccessLock);
            (void)HwSetSpeedDuplex(Adapter, NICIsAutoDisableGigabit(Adapter), 0, TRUE);
            HwPhyRestartAutoNeg(Adapter, 0, TRUE);
        }
        Adapter->LinkDownPhyOffState = 2;
    }
    if (Adapter->EepromIdRewritten) {
        Adapter->EepromIdRewritten = 0;
        HwEepromWriteIdWords(Adapter, EepromIdUsual, EepromVendorId);
        for (ULONG i = 0; i < 1000; ++i) {
            NdisStallExecution(10);
        }
    }

    NICSetPowerTransitionStep(Adapter, 113);
    if (Adapter->ParentBridgeL0sRemoved) {
        PmStepLock config(&Adapter->PciConfigLock, Adapter->ComboActive);
        PmStepLock access(&Adapter->HwAccessLock);
        HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
    }

    NICSetPowerTransitionStep(Adapter, 114);
    if (Adapter->CheckClkReqBeforePllDown) {
        PmStepLock access(&Adapter->HwAccessLock);
        HwSetClkReq(Adapter, TRUE);
    }

    NICSetPowerTransitionStep(Adapter, 115);
    {
        PmStepLock access(&Adapter->HwAccessLock);
        HwEnableAspmClkReq(Adapter);
    }
}
