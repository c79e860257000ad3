// PCI Express link power: ASPM and CLKREQ of the NIC's link (configuration bytes 0x80/0x81),
// the chip's own enables for them, the root port's ASPM, what the platform and the registry
// chose at start-up, the flags derived from it for the traffic-driven switching, the watchdog's
// refresh, and the chip-side link registers (L1/L0s entry latency, read-request size).

#include "hw/combo_chip.h"
#include "hw/fw_tables.h"
#include "hw/root_port.h"
#include "miniport/data_path_services.h"
#include "miniport/outside_calls.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_switch_internal.h"

namespace {

BOOLEAN IsChipIn(PMP_ADAPTER Adapter, uint64_t Group) { return ChipIn(Group, Adapter->ChipType); }

constexpr ULONG LinkControlLow = 0x80;      // ASPM control, bits 0-1
constexpr ULONG LinkControlHigh = 0x81;     // bit 0: clock power management (CLKREQ)

// Read-modify-write of one byte of the adapter's own configuration space through the bus
// interface, with the 1-microsecond settle stalls the link registers need. Nothing is written
// when the read fails or configuration writes are blocked.
VOID LinkControlByteUpdate(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Clear, UCHAR Set)
{
    UCHAR value = 0;
    if (!Adapter->IsPciExpress) {
        return;
    }
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, 1) != 1) {
        return;
    }
    NdisStallExecution(1);
    value = static_cast<UCHAR>((value & ~Clear) | Set);
    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, 1);
    }
    NdisStallExecution(1);
}

// The root port's ASPM: on a combo chip the partner function may be relying on it, so the
// change goes through the shared handshake and, while the partner is active, only into the
// field the partner reads.
VOID RootPortAspm(PMP_ADAPTER Adapter, BOOLEAN On, UCHAR Value)
{
    if (Adapter->ComboActive) {
        HwPcieExtHandshakeStart(Adapter, FALSE);
        if (HwComboGetFlag3Status(Adapter, FALSE)) {
            HwComboSetMode2(Adapter, On ? static_cast<ULONG>(Value) : 0u, FALSE);
        } else if (On) {
            HwSetRootPortAspm(Adapter, Value);
        } else {
            HwClearRootPortAspm(Adapter);
        }
        HwPcieExtHandshakeStop(Adapter, FALSE);
    } else if (On) {
        HwSetRootPortAspm(Adapter, Value);
    } else {
        HwClearRootPortAspm(Adapter);
    }
}

// Chip-side configuration dword of the combo function: the byte lanes in Lanes (1 bit each)
// rewritten from (dword & ~Clear) | Set; nothing is written when the read fails.
VOID ChipConfigModify(PMP_ADAPTER Adapter, ULONG Offset, ULONG Lanes, ULONG Clear, ULONG Set,
                      BOOLEAN TakeLock)
{
    PowerSeqLock lock(&Adapter->PciConfigLock, TakeLock);
    ULONG value;
    if (HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), DoorByteEnableAll | Offset, TakeLock, &value)) {
        HwPciConfigWrite(Adapter, (Lanes << 12) | Offset, (value & ~Clear) | Set, TakeLock);
    }
}

BOOLEAN ReadRegistryDword(PMP_ADAPTER Adapter, PCWSTR Keyword, ULONG* Value)
{
    *Value = 0;
    return NICReadRegDword(Adapter->AdapterHandle, Keyword, Value) == NDIS_STATUS_SUCCESS;
}

}  // namespace

// --- the NIC's own link -----------------------------------------------------------------------------

UCHAR HwGetAspm(PMP_ADAPTER Adapter)
{
    UCHAR value = 0;
    if (!Adapter->IsPciExpress ||
        NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, LinkControlLow, &value, 1) != 1) {
        return 0;
    }
    return value & 0x03;
}

BOOLEAN NICIsClkReqEnabled(PMP_ADAPTER Adapter)
{
    UCHAR value = 0;
    if (!Adapter->IsPciExpress) {
        return FALSE;
    }
    const ULONG read = NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, LinkControlHigh, &value, 1);
    NdisStallExecution(1);
    return read == 1 && (value & 0x01) != 0;
}

// ChipType 53-54 tie clock power management to ASPM.
VOID HwDisableAspm(PMP_ADAPTER Adapter)
{
    LinkControlByteUpdate(Adapter, LinkControlLow, 0x03, 0);
    if (IsChipIn(Adapter, ChipRange(53, 54))) {
        HwSetClkReq(Adapter, FALSE);
    }
}

VOID HwEnableAspm(PMP_ADAPTER Adapter, UCHAR Value)
{
    LinkControlByteUpdate(Adapter, LinkControlLow, 0x03, static_cast<UCHAR>(Value & 0x03));
    if (IsChipIn(Adapter, ChipRange(53, 54))) {
        HwSetClkReq(Adapter, TRUE);
    }
}

VOID HwSetClkReq(PMP_ADAPTER Adapter, BOOLEAN On)
{
    LinkControlByteUpdate(Adapter, LinkControlHigh, 0x01, On ? 0x01 : 0x00);
}

// --- the chip's own enables (feature bits 0-3) -----------------------------------------------------

VOID HwClearChipConfig5Aspm(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) {
        return;
    }
    HwClearChipConfigBits(Adapter, 5, 0x01);
    FeatureOff(Adapter, FeatureChipConfig5Aspm);
}

// HwOption bit 21 keeps the enable off; the feature bit then stays off with it.
VOID HwSetChipConfig5Aspm(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled || (Adapter->HwOption & (1u << 21))) {
        return;
    }
    HwSetChipConfigBits(Adapter, 5, 0x01);
    FeatureOn(Adapter, FeatureChipConfig5Aspm);
}

VOID HwClearChipConfig2ClkReq(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) {
        return;
    }
    HwClearChipConfigBits(Adapter, 2, 0x80);
    FeatureOff(Adapter, FeatureChipConfig2ClkReq);
}

// HwOption bit 22 keeps the enable off.
VOID HwSetChipConfig2ClkReq(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled || (Adapter->HwOption & (1u << 22))) {
        return;
    }
    HwSetChipConfigBits(Adapter, 2, 0x80);
    FeatureOn(Adapter, FeatureChipConfig2ClkReq);
}

VOID HwDisableAspmClkReq(PMP_ADAPTER Adapter)
{
    HwClearChipConfig5Aspm(Adapter);
    HwClearChipConfig2ClkReq(Adapter);
}

VOID HwEnableAspmClkReq(PMP_ADAPTER Adapter)
{
    HwSetChipConfig5Aspm(Adapter);
    HwSetChipConfig2ClkReq(Adapter);
}

VOID HwClearCsrF1Bit7(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) {
        return;
    }
    Reg8Modify(Adapter, CtrlRegF1, 0x80, 0);
    FeatureOff(Adapter, FeatureCsrF1Bit7);
}

VOID HwSetCsrF1Bit7(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) {
        return;
    }
    Reg8Modify(Adapter, CtrlRegF1, 0, 0x80);
    FeatureOn(Adapter, FeatureCsrF1Bit7);
}

namespace {
constexpr uint64_t CsrD0Only = ChipRange(26, 32) | ChipRange(36, 38);
constexpr uint64_t CsrD0AndF2 = ChipRange(39, 46) | ChipRange(56, 59) | ChipRange(61, 62);
}  // namespace

VOID HwClearCsrD0Bit6(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, CsrD0Only | CsrD0AndF2)) {
        Reg8Modify(Adapter, CtrlRegD0, 0x40, 0);
    }
    if (IsChipIn(Adapter, CsrD0AndF2)) {
        Reg8Modify(Adapter, CtrlRegF2, 0x40, 0);
    }
    FeatureOff(Adapter, FeatureCsrD0Bit6);
}

// The sleep offload engine owns CtrlRegF2 bit 6 while it is programmed.
VOID HwSetCsrD0Bit6(PMP_ADAPTER Adapter)
{
    if (IsChipIn(Adapter, CsrD0Only | CsrD0AndF2)) {
        Reg8Modify(Adapter, CtrlRegD0, 0, 0x40);
    }
    if (IsChipIn(Adapter, CsrD0AndF2) && !Adapter->SleepOffloadUsesCsrF2Bit6) {
        Reg8Modify(Adapter, CtrlRegF2, 0, 0x40);
    }
    FeatureOn(Adapter, FeatureCsrD0Bit6);
}

// --- the root port (feature bit 18); the caller holds HwAccessLock (and PciConfigLock on a
// combo chip) ----------------------------------------------------------------------------------------

VOID HwDisableRootPortAspm(PMP_ADAPTER Adapter)
{
    RootPortAspm(Adapter, FALSE, 0);
    FeatureOff(Adapter, FeatureRootPortAspm);
}

VOID HwEnableRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value)
{
    RootPortAspm(Adapter, TRUE, Value);
    FeatureOn(Adapter, FeatureRootPortAspm);
}

// --- start-up ------------------------------------------------------------------------------------------

// PASSIVE_LEVEL. TRUE when the root port above the NIC was found and its Link Control reached.
BOOLEAN NICFindParentBridge(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        return FALSE;
    }
    const BOOLEAN wanted = Adapter->DisablePBA == 1 || (Adapter->HwFPSM & 0x1) ||
                           Adapter->RootPortL0sOffChip == 1 || Adapter->SetSiblingConfig44Bits == 1;
    const BOOLEAN reachable = EcamBase.BaseAddress != 0 || (Adapter->HwOption & (1u << 28));
    if (wanted && reachable && HwFindRootPort(Adapter) && HwMapRootPortLinkControl(Adapter)) {
        Adapter->ParentBridgeFound = 1;
    }
    if (Adapter->ComboActive) {
        HwComboSyncOnStart(Adapter, TRUE);
    }
    if (!Adapter->ParentBridgeFound) {
        // Every switch that would act on the root port is off without one.
        Adapter->HwFPSM &= ~0x1u;
        Adapter->DisablePBA = 0;
        Adapter->RootPortL0sOffChip = 0;
        Adapter->SetSiblingConfig44Bits = 0;
        return FALSE;
    }
    // The root port itself loses L0s later, when the callers of HwEnableRootPortAspm write the
    // cached value.
    if ((Adapter->ParentBridgeLinkCtl & 0x01) && Adapter->RootPortL0sOffChip == 1) {
        Adapter->ParentBridgeLinkCtl &= static_cast<UCHAR>(~0x01);
        Adapter->ParentBridgeL0sRemoved = 1;
    }
    if ((Adapter->ParentBridgeLinkCtl & 0x03) && Adapter->DisablePBA == 1) {
        Adapter->ParentBridgeAspmActive = 1;
    }
    NICWriteRegDword(Adapter->AdapterHandle, u"PBPFA", Adapter->PBPFA);
    NICWriteRegDword(Adapter->AdapterHandle, u"HwPFA", Adapter->HwPFA);
    return TRUE;
}

// PASSIVE_LEVEL.
VOID HwInitLinkDownPowerOptions(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (Adapter->IsPciExpress && Adapter->AutoLinkDownPcieMacOff) {
        Adapter->HwAccessSerialize = 1;
    }
    if (ChipIn(ChipRange(10, 13), chip)) {
        Adapter->LinkDownPhyOffActive = 0;
    } else if (ChipIn(ChipBit(0) | ChipRange(2, 9) | ChipRange(14, 62), chip)) {
        if (Adapter->AutoDisableGigabit) {
            Adapter->AutoDisableGigabitActive = 1;
            if (Adapter->AutoLinkDownPhyOff) {
                Adapter->LinkDownPhyOffActive = 1;
            }
        }
    }
    if (ChipIn(ChipRange(14, 17) | ChipRange(22, 24) | ChipRange(33, 35) | ChipRange(47, 54), chip)) {
        Adapter->LinkDownMacPowerSaveCapable = 1;
    }
    if (ChipIn(ChipRange(23, 25), chip) || (chip == 35 && Adapter->ChipSubVariant == 1)) {
        Adapter->L1SettingsRestore = 1;
    }
    const UCHAR reg6D = HwReadReg8(Adapter, CtrlReg6D);
    Adapter->LinkDownMacPowerSaveEnabled =
        (Adapter->LinkDownMacPowerSaveCapable && (reg6D & 0x80)) ? 1 : 0;
    Adapter->LinkDownL1Enabled = 0;
    if (Adapter->L1SettingsRestore &&
        (ChipIn(ChipRange(23, 25), chip) || (chip == 35 && HwEfuseReadByte(Adapter, 0x30) == 0x90))) {
        if (reg6D & 0x60) {
            Adapter->LinkDownL1Enabled = 1;
        }
        if (reg6D & 0x40) {
            Adapter->L1RestoreCsr6E = 1;
        }
    }
    if (Adapter->LinkDownL1Enabled) {
        Adapter->LinkDownMacPowerSaveEnabled = 0;
        Adapter->LinkDownMacPowerSaveHold = 0;
    }
    if (Adapter->LinkDownMacPowerSaveEnabled || Adapter->LinkDownL1Enabled) {
        Adapter->LinkDownPhyOffActive = 0;
        Adapter->HwAccessSerialize = 0;
    }
}

// PASSIVE_LEVEL. The registry choices are applied only where the platform lets the link sleep
// while it is down; "ASPM" and "CLKREQ" are written back with what is in effect.
VOID HwInitAspmClkReq(PMP_ADAPTER Adapter)
{
    if (!Adapter->IsPciExpress) {
        return;
    }
    Adapter->AspmState = 0;
    Adapter->ClkReqState = 0;
    if (Adapter->EnableAspm) {
        Adapter->AspmState = HwGetAspm(Adapter);
    } else {
        HwDisableAspm(Adapter);
    }
    Adapter->ClkReqState = NICIsClkReqEnabled(Adapter) ? 1 : 0;

    ULONG aspm;
    ULONG clkReq;
    ReadRegistryDword(Adapter, u"ASPM", &aspm);
    ReadRegistryDword(Adapter, u"CLKREQ", &clkReq);
    aspm &= 0x3;
    clkReq &= 0x1;
    if (Adapter->LinkDownMacPowerSaveEnabled || Adapter->LinkDownL1Enabled) {
        if (Adapter->AspmState == 0 && aspm != 0) {
            HwEnableAspm(Adapter, static_cast<UCHAR>(aspm));
            Adapter->AspmState = static_cast<UCHAR>(aspm);
        }
        if (Adapter->ClkReqState == 0 && clkReq == 1) {
            HwSetClkReq(Adapter, TRUE);
            Adapter->ClkReqState = 1;
        }
    }
    NICWriteRegDword(Adapter->AdapterHandle, u"ASPM", Adapter->AspmState);
    NICWriteRegDword(Adapter->AdapterHandle, u"CLKREQ", Adapter->ClkReqState);
}

// Any IRQL up to DISPATCH_LEVEL. Every flag is recomputed from the current state.
VOID NICDeriveLinkPowerFlags(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    const BOOLEAN a = Adapter->AspmState != 0;
    const BOOLEAN c = Adapter->ClkReqState != 0;
    const BOOLEAN p = Adapter->PowerFeature13Enabled != 0;
    const BOOLEAN d = Adapter->L1L0sLTDisabled != 0;
    const BOOLEAN sub1 = chip == 35 && Adapter->ChipSubVariant == 1;
    auto in = [&](uint64_t group) { return ChipIn(group, chip); };

    Adapter->L1RestoreAspm = Adapter->L1SettingsRestore && a && (in(ChipRange(23, 24)) || sub1);
    Adapter->EdtAspmActive = in(ChipRange(36, 37)) && Adapter->EnableEDT == 1 && a;
    Adapter->L0sLatencyModeA = in(ChipRange(14, 17) | ChipRange(47, 50)) && a && !d;
    Adapter->L0sLatencyModeB = in(ChipRange(18, 24) | ChipRange(51, 54)) && a && !d;
    Adapter->LinkPowerPciConfigCheck = a && in(ChipRange(14, 25) | ChipRange(33, 34) | ChipRange(47, 54));
    Adapter->AspmTrafficModeA = !p && in(ChipBit(14) | ChipBit(47)) && a;
    Adapter->EphyRetuneInDpc = !p && in(ChipRange(18, 20)) && a;
    Adapter->AspmTrafficModeB = !p && in(ChipRange(26, 46) | ChipRange(55, 62)) && a;
    Adapter->ClkReqModeA = c && in(ChipRange(14, 17) | ChipRange(33, 38) | ChipRange(47, 50));
    Adapter->ClkReqModeB = c && in(ChipRange(18, 25));
    Adapter->ClkReqModeC = c && chip == 39;
    Adapter->L1RestoreClkReq = c && in(ChipRange(23, 25));
    Adapter->CheckClkReqBeforePllDown = c && in(ChipRange(18, 25));
    Adapter->ClkReqPhyTune = c && chip == 35 && Adapter->ChipSubVariant == 0;
    Adapter->AspmWatchdogActive =
        Adapter->AspmTrafficModeA || Adapter->AspmTrafficModeB || Adapter->ParentBridgeAspmActive;
    Adapter->RiacpGate = !p && Adapter->LineIntClearedFlags[0] && (Adapter->AspmState & 0x02) &&
                         Adapter->InterruptModeration;
}

// DISPATCH_LEVEL, under HwAccessLock: the link power the platform switched on since start-up
// is taken over, never one it switched off.
VOID NICRefreshLinkPowerState(PMP_ADAPTER Adapter)
{
    BOOLEAN changed = FALSE;
    if (Adapter->ParentBridgeFound && Adapter->DisablePBA == 1 && !Adapter->ParentBridgeAspmActive) {
        Adapter->ParentBridgeLinkCtl = HwReadRootPortLinkControl(Adapter);
        if (Adapter->RootPortL0sOffChip == 1 && !Adapter->ParentBridgeL0sRemoved &&
            (Adapter->ParentBridgeLinkCtl & 0x01)) {
            Adapter->ParentBridgeLinkCtl &= static_cast<UCHAR>(~0x01);
            Adapter->ParentBridgeL0sRemoved = 1;
            HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
        }
        if (Adapter->ParentBridgeLinkCtl & 0x03) {
            Adapter->ParentBridgeAspmActive = 1;
            changed = TRUE;
        }
    }
    if (Adapter->IsPciExpress) {
        if (Adapter->AspmState == 0) {
            Adapter->AspmState = HwGetAspm(Adapter);
            changed |= Adapter->AspmState != 0;
        }
        if (Adapter->ClkReqState == 0) {
            Adapter->ClkReqState = NICIsClkReqEnabled(Adapter) ? 1 : 0;
            changed |= Adapter->ClkReqState != 0;
        }
    }
    if (changed) {
        NICDeriveLinkPowerFlags(Adapter);
    }
}

// --- chip-side link registers ------------------------------------------------------------------------

// Only byte 3 is written: the rest of the dword belongs to other link settings.
VOID HwPcieSetL1L0sLatency(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    if (!Adapter->IsPciExpress || Adapter->L1L0sLTDisabled || (Value & 0x3F) == 0) {
        return;
    }
    ChipConfigModify(Adapter, 0x70C, 0x8, 0x3F000000, (Value & 0x3F) << 24, TakeLock);
}

// Only byte 1 is written: the status half of the dword is write-one-to-clear.
VOID HwPcieSetMaxReadRequest(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    if (!Adapter->IsPciExpress) {
        return;
    }
    const ULONG offset = IsChipIn(Adapter, ChipRange(7, 13)) ? 0x68 : 0x78;
    ChipConfigModify(Adapter, offset, 0x2, 0x7000, (Value & 0x7) << 12, TakeLock);
}

VOID HwPcieSetReg710Nibble(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    if (!IsChipIn(Adapter, ChipRange(43, 44) | ChipRange(61, 62))) {
        return;
    }
    ChipConfigModify(Adapter, 0x710, 0x2, 0xF000, (Value & 0xF) << 12, TakeLock);
}
