// The power-saving switches brought into their configured state at start-up (no locks) and on
// the return to D0; the LED/EEE control words of ChipType 61-62; the MAC OCP 0xD408 bit 1
// switch around selective suspend; and whether a wake source is requested.

#include "firmware/mgmt_firmware.h"
#include "miniport/data_path_services.h"
#include "miniport/outside_calls.h"
#include "miniport/start_stop.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_mac/power_switch_internal.h"

namespace {

// Drives ASPM, CLKREQ and a set of chip-specific register bits from the capability fields,
// ChipType and option words in the adapter. The main routine first turns link power saving off,
// then enables selected parts again, and ends with steps that can only turn off, so its order
// decides which setting wins. The MAC OCP routines read a word, change the bits they own and write
// it back under MacOcpLock. Locks are scoped objects that do nothing when TakeLock is FALSE. The
// wake test at the end only evaluates flags and touches no register.
BOOLEAN IsChipIn(PMP_ADAPTER Adapter, uint64_t Group) { return ChipIn(Group, Adapter->ChipType); }

// The root port's switches: PciConfigLock on a combo chip (the partner handshake), then the
// access lock.
class RootPortLocks {
public:
    RootPortLocks(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
        : pci_(&Adapter->PciConfigLock, TakeLock && Adapter->ComboActive),
          access_(&Adapter->HwAccessLock, TakeLock)
    {
    }

private:
    // Declaration order is the lock order: members are constructed top to bottom and destroyed in
    // reverse, so swapping these two lines would swap the order in which the locks are taken.
    PowerSeqLock pci_;
    PowerSeqLock access_;
};

// Bit Mask of A := On.
VOID Assign(USHORT* A, USHORT Mask, BOOLEAN On)
{
    *A = static_cast<USHORT>(On ? (*A | Mask) : (*A & ~Mask));
}

// Bits 3, 0, 2 and 1 of 0xD422, common to ChipType 61 and 62.
VOID LedEeeCommonBits(PMP_ADAPTER Adapter, USHORT* A)
{
    // Without the capability bit 3 keeps the value read from the chip, while bit 0 below is set in
    // every case.
    if (Adapter->GreenEthernetV2Supported) {
        Assign(A, 0x0008, Adapter->GreenEthernetV2On != 0);
    }
    *A |= 0x0001;
    if (Adapter->PhyPatchLoaded == 1) {
        Assign(A, 0x0004, !Adapter->PhyPowerSaveDisallowed);
    }
    // Unlike bit 2, which is left alone until the patch is loaded, bit 1 is actively cleared when
    // PhyPatchLoaded is not 1.
    if (Adapter->PhyPowerSave100Capable && Adapter->LedEeeViaPhyOcp) {
        Assign(A, 0x0002, Adapter->PhyPatchLoaded == 1);
    }
}

// The link-mode field (bits 10-13) of 0xD422 on ChipType 62, by "*SpeedDuplex" and "ForceMode".
USHORT LedSpeedField(PMP_ADAPTER Adapter)
{
    // Both tables are indexed by SpeedDuplex. Mode 3 gives 0x0C00 (field value 3) normally and
    // 0x2000 (field value 8) with ForceMode; modes 0, 5 and 6 give an empty field.
    static const USHORT autoModes[] = {0, 0x0400, 0x0800, 0x0C00, 0x1000, 0, 0};
    static const USHORT forcedModes[] = {0, 0x1800, 0x1C00, 0x2000, 0x2400, 0, 0};
    const ULONG mode = Adapter->SpeedDuplex;
    // Keeps the index inside the seven entries; 7 and above count as mode 0.
    if (mode >= sizeof(autoModes) / sizeof(autoModes[0])) {
        return 0;
    }
    return Adapter->ForceMode ? forcedModes[mode] : autoModes[mode];
}

}  // namespace

VOID HwApplyPowerFeatures(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;

    // Has to come first: the CLKREQ and ASPM enables further down build on this off state and
    // would be undone by a later call.
    HwDisableAspmClkReq(Adapter);
    HwClearCsrF1Bit7(Adapter);

    if (Adapter->ParentBridgeL0sRemoved) {
        HwPcieSetL1L0sLatency(Adapter, 0x3F, TakeLock);
        // Held to the end of the block for HwDisableRootPortAspm, which takes no TakeLock
        // argument. The latency call above gets TakeLock itself and runs before these locks are
        // held.
        RootPortLocks locks(Adapter, TakeLock);
        HwDisableRootPortAspm(Adapter);
    }
    if (Adapter->DashType == 2) {
        // Both firmware locks span the idle wait and the register change, so no send or receive
        // sequence using them can start between the two.
        PowerSeqLock send(&Adapter->FwSendLock, TakeLock);
        PowerSeqLock recv(&Adapter->FwRecvLock, TakeLock);
        HwDashWaitFwIdle(Adapter);
        Reg8Modify(Adapter, DashCtrlRegF8, 0x01, 0);
    }
    if (Adapter->PhyPowerSave100Capable) {
        PowerSeqLock phy(&Adapter->PhyAccessLock, TakeLock);
        HwDisablePhyPowerSave100(Adapter, TakeLock);
    }
    if (chip == 35 && Adapter->ChipSubVariant == 1) {
        Reg8Modify(Adapter, CtrlRegF3, 0, 0x04);
    }
    if (Adapter->SleepPhyStepB) {
        HwSetExtMac1ABHighBits(Adapter, TakeLock);
    }
    HwToggleExtMacDcBit0(Adapter, TakeLock);
    if (Adapter->PowerFeature20000Capable) {
        // HwOption bit 6 wins over the enable field; with neither set the feature stays as it is.
        // The Off call can wait 200 x 50 us for each of three acknowledges, so up to 30 ms.
        if (Adapter->HwOption & (1u << 6)) {
            HwDisablePowerFeature20000(Adapter, TakeLock);
        } else if (Adapter->PowerFeature20000Enabled) {
            HwEnablePowerFeature20000(Adapter, TakeLock);
        }
    }
    if (IsChipIn(Adapter, ChipRange(27, 32))) {
        Reg8Modify(Adapter, CtrlRegF2, 0, 0x80);
    }
    if (Adapter->RegF2Bit3Capable) {
        HwSetCsrF2Bit3(Adapter);
    }
    // Chips 31 and 32 match neither branch. Chip 24, for example, gets bit 1 here, then bit 3 of
    // CtrlRegF4 and bit 2 of CtrlRegF5 below.
    if ((chip == 22 && Adapter->Is3230Class == 1) || IsChipIn(Adapter, ChipRange(23, 30))) {
        Reg8Modify(Adapter, CtrlRegD1, 0, 0x02);
    } else if (IsChipIn(Adapter, ChipRange(33, 35))) {
        Reg8Modify(Adapter, CtrlRegD1, 0, 0x82);
    }
    if (chip == 24 || chip == 25) {
        Reg8Modify(Adapter, CtrlRegF4, 0, 0x08);
    }
    if (chip == 24) {
        Reg8Modify(Adapter, CtrlRegF5, 0, 0x04);
    }
    HwSetPciTimerReg(Adapter);
    HwClearCsrF2F4Bits(Adapter);

    if (chip == 51 || chip == 52) {
        // Cleared in the adapter itself, so the forced enable further down is skipped on these
        // chips, in this call and until something sets the field again.
        Adapter->ForceEnableClkReq = 0;
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        HwSetClkReq(Adapter, FALSE);
    } else if (chip == 53 || chip == 54) {
        // These chips follow the link: CLKREQ only while ASPM is on.
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        UCHAR linkControl = 0;
        // If the byte cannot be read, CLKREQ is left as the opening disable put it. A value of
        // 0x42 has ASPM bits 2 and turns CLKREQ on; 0x40 turns it off.
        if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, 0x80, &linkControl, 1) == 1) {
            HwSetClkReq(Adapter, (linkControl & 0x03) != 0);
        }
    }
    if (chip == 53) {
        PowerSeqLock i2c(&Adapter->I2cEepromRegLock, TakeLock);
        Reg8Modify(Adapter, I2cEepromReg, 0, 0x02);
    }
    // Runs after the chip cases, so on chips 53 and 54 it overrides a CLKREQ that was just turned
    // off to follow the link.
    if (Adapter->ForceEnableClkReq && Adapter->IsPciExpress) {
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        HwSetClkReq(Adapter, TRUE);
    }
    // Each bit acts alone: 0x5 enables ASPM on the root port and the adapter but leaves CLKREQ
    // untouched. Bit 0 can also bring back the root port ASPM disabled near the top, and its 0x03
    // stays in ParentBridgeLinkCtl.
    if (Adapter->HwFPSM != 0 && Adapter->IsPciExpress) {
        RootPortLocks locks(Adapter, TakeLock);
        if (Adapter->HwFPSM & 0x1) {
            Adapter->ParentBridgeLinkCtl |= 0x03;
            HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
        }
        if (Adapter->HwFPSM & 0x2) {
            HwSetClkReq(Adapter, TRUE);
        }
        if (Adapter->HwFPSM & 0x4) {
            HwEnableAspm(Adapter, 3);
        }
    }
    if (Adapter->OcpD400FeatureCapable) {
        HwDisableMacOcpD400PowerSave(Adapter, TakeLock);
    }
    // From here on steps only turn off, and they must stay last to beat HwFPSM. With HwFPSM 0x6
    // and HwOption 0x100000, ASPM ends on and CLKREQ off.
    if (chip == CHIP_UNKNOWN) {
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        HwDisableAspm(Adapter);
        HwSetClkReq(Adapter, FALSE);
    }
    if (Adapter->HwOption & 0x80000) {
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        HwDisableAspm(Adapter);
    }
    if (Adapter->HwOption & 0x100000) {
        PowerSeqLock access(&Adapter->HwAccessLock, TakeLock);
        HwSetClkReq(Adapter, FALSE);
    }
}

VOID HwSetLedEeeOcp(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (chip == CHIP_UNKNOWN || !Adapter->OcpD400FeatureCapable) {
        return;
    }
    // One hold covers both reads and both writes, so a change made to either word under MacOcpLock
    // cannot be lost in between.
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    USHORT a = HwMacOcpRead(Adapter, 0xD422, TakeLock);
    USHORT b = HwMacOcpRead(Adapter, 0xD420, TakeLock);
    if (chip == 61) {
        if (Adapter->EeeCapable) {
            Assign(&a, 0x0100, Adapter->EEE != 0);
        }
        if (Adapter->AdvancedEeeStyle) {
            Assign(&a, 0x00B0, Adapter->AdvancedEEE != 0);
        }
        LedEeeCommonBits(Adapter, &a);
    } else if (chip == 62) {
        a |= 0x0200;
        if (Adapter->EeeCapable) {
            Assign(&a, 0x4100, Adapter->EEE != 0);
            Assign(&b, 0x0080, Adapter->EEE != 0);
        }
        if (Adapter->AdvancedEeeStyle) {
            // Covers bit 6 as well, which the chip 61 mask 0x00B0 leaves alone.
            Assign(&a, 0x00F0, Adapter->AdvancedEEE != 0);
            Assign(&b, 0x0800, Adapter->AdvancedEEE != 0);
        }
        LedEeeCommonBits(Adapter, &a);
        // The old field must be cleared before the OR: 0x2400 left in place under a new 0x1C00
        // would read 0x3C00.
        a = static_cast<USHORT>((a & ~0x3C00) | LedSpeedField(Adapter));
    }
    // On a capable chip other than 61 or 62 both words go back unchanged.
    HwMacOcpWrite(Adapter, 0xD422, a, TakeLock);
    HwMacOcpWrite(Adapter, 0xD420, b, TakeLock);
}

VOID HwSetMacOcpD408Bit1(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (Adapter->SelectiveSuspendStyle != 2) {
        return;
    }
    PowerSeqLock lock(&Adapter->MacOcpLock, TakeLock);
    MacOcpModify(Adapter, 0xD408, On ? 0 : 0x0002, On ? 0x0002 : 0, TakeLock);
}

BOOLEAN NICIsLowPowerActive(PMP_ADAPTER Adapter)
{
    return NICIsLowPowerActiveFor(Adapter, Adapter->PmWakeUpFlags, Adapter->PmMediaWakeFlags);
}

BOOLEAN NICIsLowPowerActiveFor(PMP_ADAPTER Adapter, ULONG WakeUpFlags, ULONG MediaWakeFlags)
{
    // Pattern and magic packet each need the adapter setting and the requested flag; the media
    // flags need no setting. WakeUpFlags 0x2 with WakeOnMagicPacket 0 and no media flag gives
    // FALSE.
    return (Adapter->WakeOnPattern && (WakeUpFlags & 0x1)) || (Adapter->WakeOnMagicPacket && (WakeUpFlags & 0x2)) ||
           (MediaWakeFlags & 0x3) != 0;
}
