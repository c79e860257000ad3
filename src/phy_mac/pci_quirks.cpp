// PCI configuration adjustments the chip needs when it comes up, the chip timer of two PCI
// chips, the PCIe-PHY tweaks of a few fast-Ethernet chips and the PME enable of the
// power-management control register by wake state.

#include "phy_mac/pci_quirks.h"
#include "phy_mac/pcie_link_power.h"
#include "miniport/data_path_services.h"
#include "miniport/dpc.h"
#include "power/low_power.h"
#include "hw/channel.h"
#include "hw_access.h"

namespace {

// Power-management control and status of the PCI Express chips (word at 0x44: PME enable bit
// 8, i.e. bit 0 of byte 0x45) and of the PCI chips 2-6 (byte 0xE1 holds bits 8-15).
constexpr ULONG PcieCfgPmcsr = 0x44;
constexpr ULONG PcieCfgPmcsrHigh = 0x45;
constexpr ULONG PciCfgPmcsrHigh = 0xE1;
constexpr ULONG PcieCfgPmcHigh = 0x43;          // PMC bit 15 (PME from D3cold) as bit 7
constexpr ULONG PciCfgPmcHigh = 0xDF;
constexpr USHORT PmcsrPmeEnable = 0x0100;

BOOLEAN ReadCfg(PMP_ADAPTER Adapter, ULONG Offset, PVOID Value, ULONG Length)
{
    return NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, Value, Length) == Length;
}

VOID WriteCfg(PMP_ADAPTER Adapter, ULONG Offset, PVOID Value, ULONG Length)
{
    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, Value, Length);
    }
}

// The PME enable of ChipType 7-13 set or cleared, with the settle the register needs around it.
VOID WritePmeEnableOldPcie(PMP_ADAPTER Adapter, BOOLEAN On)
{
    const ULONG chip = Adapter->ChipType;
    if (chip == 9 || chip == 13) {
        UCHAR value = 0;
        if (!ReadCfg(Adapter, PcieCfgPmcsrHigh, &value, 1)) {
            return;
        }
        NdisStallExecution(1);
        value = static_cast<UCHAR>(On ? (value | 0x01) : (value & ~0x01));
        WriteCfg(Adapter, PcieCfgPmcsrHigh, &value, 1);
    } else {
        USHORT value = 0;
        if (!ReadCfg(Adapter, PcieCfgPmcsr, &value, 2)) {
            return;
        }
        NdisStallExecution(1);
        value = static_cast<USHORT>(On ? (value | PmcsrPmeEnable) : (value & ~PmcsrPmeEnable));
        WriteCfg(Adapter, PcieCfgPmcsr, &value, 2);
    }
    NdisStallExecution(1);
}

// Byte 0xE1 of the PCI chips 2-6: bit 0 PME enable; bit 7 PME status (a written 1 clears it).
VOID ModifyPciPmcsrHigh(PMP_ADAPTER Adapter, UCHAR Clear, UCHAR Set)
{
    UCHAR value = 0;
    if (ReadCfg(Adapter, PciCfgPmcsrHigh, &value, 1)) {
        value = static_cast<UCHAR>((value & ~Clear) | Set);
        WriteCfg(Adapter, PciCfgPmcsrHigh, &value, 1);
    }
}

// Chip-side register := (its value & ~Clear) | Set, from the combo function; a failed read is
// not written back.
VOID ModifyChipCfg(PMP_ADAPTER Adapter, ULONG Address, ULONG Clear, ULONG Set, BOOLEAN TakeLock)
{
    ULONG value;
    if (HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), Address, TakeLock, &value)) {
        HwPciConfigWrite(Adapter, Address, (value & ~Clear) | Set, TakeLock);
    }
}

}  // namespace

VOID HwPciConfigQuirksAtInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    const BOOLEAN pcie = Adapter->IsPciExpress;
    if (pcie && Adapter->ParentBridgeL0sRemoved) {
        HwPcieSetL1L0sLatency(Adapter, Adapter->ChipL1L0sLatency, TakeLock);
    }
    UCHAR pmcHigh = 0;
    if (ReadCfg(Adapter, pcie ? PcieCfgPmcHigh : PciCfgPmcHigh, &pmcHigh, 1) && (pmcHigh & 0x80)) {
        Adapter->PmeD3ColdCapable = 1;
    }
    if (!pcie) {
        UCHAR latency = 0x40;
        WriteCfg(Adapter, 0x0D, &latency, 1);
    } else if (!ChipIn(ChipRange(7, 13), chip)) {
        UCHAR deviceControl2 = 0x10;
        WriteCfg(Adapter, 0x98, &deviceControl2, 1);
    }
    if (pcie) {
        HW_SEQ_LOCK config;
        HwSeqLockAcquire(&config, &Adapter->PciConfigLock, TakeLock);
        if (Adapter->HwOptimize & 0x80) {
            HwPciConfigWrite(Adapter, 0xF108, Adapter->UCEM, TakeLock);
        } else {
            ModifyChipCfg(Adapter, 0xF108, 0, 1u << 20, TakeLock);
        }
        HwSeqLockRelease(&config);
    }
    if (ChipIn(ChipRange(2, 6), chip)) {
        UCHAR cacheLine = 0;
        if (ReadCfg(Adapter, 0x0C, &cacheLine, 1) && (cacheLine == 0 || cacheLine == 4)) {
            cacheLine = 8;
            WriteCfg(Adapter, 0x0C, &cacheLine, 1);
        }
    }
    if (ChipIn(ChipRange(7, 11), chip)) {
        HW_SEQ_LOCK config;
        HwSeqLockAcquire(&config, &Adapter->PciConfigLock, TakeLock);
        HwPciConfigWrite(Adapter, 0xF088, 0x00021C01, TakeLock);
        HwPciConfigWrite(Adapter, 0xF0B0, 0x00004000, TakeLock);
        HwSeqLockRelease(&config);
    }
    if (pcie) {
        if (Adapter->MRRSize != 0) {
            HwPcieSetMaxReadRequest(Adapter, Adapter->MRRSize, TakeLock);
        }
        if (Adapter->HwOptimize & 0x100) {
            HwPcieSetReg710Nibble(Adapter, 15, TakeLock);
        }
        if (Adapter->L1L0sLT != 0) {
            HwPcieSetL1L0sLatency(Adapter, Adapter->L1L0sLT, TakeLock);
        }
    }
}

VOID HwSetPciTimerReg(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (chip != 5 && chip != 6) {
        return;
    }
    const BOOLEAN full = (HwReadReg8(Adapter, ChipConfigReg2) & 0x07) == 1;
    ULONG high;
    if (chip == 5) {
        high = 0x000FFF00;
    } else {
        high = Adapter->PriorityVLANTag ? 0x003FFF00 : 0x00BFFF00;
    }
    HwWriteReg32(Adapter, CtrlReg7C, full ? (high | 0xFF) : high);
}

VOID HwRestorePciPmeEnable(PMP_ADAPTER Adapter)
{
    if (ChipIn(ChipRange(7, 13), Adapter->ChipType) && Adapter->SavedPciPmeEnable) {
        WritePmeEnableOldPcie(Adapter, TRUE);
    }
}

VOID HwEnablePciPme(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (ChipIn(ChipRange(2, 6), chip)) {
        // Bit 7 of the byte is the PME status: writing it 1 clears a wake that was signalled;
        // the enable (bit 0) goes back as it was read.
        ModifyPciPmcsrHigh(Adapter, 0, 0x80);
    } else if (ChipIn(ChipRange(7, 13), chip)) {
        HwRestorePciPmeEnable(Adapter);
    }
}

VOID HwSetPmeByState(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (NICIsAnyWakeEnabled(Adapter)) {
        if (ChipIn(ChipRange(2, 6), chip)) {
            ModifyPciPmcsrHigh(Adapter, 0, 0x01);
        } else if (ChipIn(ChipRange(7, 13), chip)) {
            HwSavePciPmeEnable(Adapter);
        } else if (ChipIn(ChipRange(43, 44) | ChipBit(46) | ChipBit(57) | ChipBit(59) | ChipRange(61, 62), chip) &&
                   Adapter->KeepPmeOnSleep) {
            // These chips wake through their own engine; PME stays off in the configuration.
            USHORT value = 0;
            NdisStallExecution(1);
            if (ReadCfg(Adapter, PcieCfgPmcsr, &value, 2)) {
                value = static_cast<USHORT>(value & ~PmcsrPmeEnable);
                WriteCfg(Adapter, PcieCfgPmcsr, &value, 2);
            }
            NdisStallExecution(1);
        }
        return;
    }
    if (ChipIn(ChipRange(2, 6), chip)) {
        ModifyPciPmcsrHigh(Adapter, 0x01, 0);
    } else if (ChipIn(ChipRange(7, 13), chip)) {
        WritePmeEnableOldPcie(Adapter, FALSE);
    }
    if (Adapter->CheckClkReqBeforePllDown) {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->HwAccessLock);
        HwSetClkReq(Adapter, FALSE);
        MpReleaseSpinLock(&Adapter->HwAccessLock, atDispatch);
    }
}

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
