// Entry points that chip identification and the capability passes call in code that belongs to
// other subsystems (receive tuning, PCI Express link power, PHY power saving, combo-chip
// coordination, platform firmware tables, the out-of-band channel). Each definition here is
// the smallest sound form of its routine; the owning subsystem replaces it.
#include "hw/chip.h"
#include "hw/combo_chip.h"
#include "hw/helpers.h"
#include "hw/platform_tables.h"
#include "hw_access.h"
#include "firmware/asf.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/rx_tuning.h"

// --- receive tuning -------------------------------------------------------------------------

// Will stay as is: LowPowerFlag from HwOption bits 0-1, the chip and two board/branding flags.
VOID NICSetLowPowerFlag(PMP_ADAPTER Adapter)
{
    if (Adapter->HwOption & 0x1) {
        Adapter->LowPowerFlag = 0;
    } else if (Adapter->HwOption & 0x2) {
        Adapter->LowPowerFlag = 1;
    } else {
        if (ChipIn(ChipBit(0) | ChipRange(33, 46) | ChipRange(51, 62), Adapter->ChipType)) {
            Adapter->LowPowerFlag = 1;
        }
        if (Adapter->BoardQuirkNoLsoV2 || Adapter->UdpChecksumCopyCapable) {
            Adapter->LowPowerFlag = 0;
        }
    }
}

// Will stay as is: transmit and receive DMA burst defaults.
VOID NICClampTdbRdbSize(PMP_ADAPTER Adapter)
{
    if (Adapter->TDBSize > 7) {
        if (Adapter->ChipType == CHIP_QX5200K || Adapter->ChipType == CHIP_QX3100) {
            Adapter->TDBSize = 5;
        } else if (Adapter->ChipType == CHIP_QX3410) {
            Adapter->TDBSize = 1;
        } else {
            Adapter->TDBSize = 7;
        }
    }
    if (Adapter->RDBSize > 7) {
        Adapter->RDBSize = 7;
    }
}

// Will stay as is: optimisation thresholds left at 0 take the chip's default.
VOID NICDefaultOptimizeThresholds(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    ULONG threshold = 100;
    if (chip >= 26 && chip <= 27) {
        threshold = 1;
    } else if (ChipIn(ChipRange(28, 32) | ChipRange(36, 46) | ChipRange(55, 62), chip)) {
        threshold = 10;
    }
    if (Adapter->TxOptimizeThreshold == 0) Adapter->TxOptimizeThreshold = threshold;
    if (Adapter->RxOptimizeThreshold == 0) Adapter->RxOptimizeThreshold = threshold;
}

// --- PCI Express link power -------------------------------------------------------------------

namespace {

// Read-modify-write of one byte of the adapter's own configuration space through the bus
// interface, with the 1-microsecond settle stalls the link registers need. Nothing is written
// when the read fails or configuration writes are blocked.
VOID LinkControlByteUpdate(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Clear, UCHAR Set)
{
    UCHAR value = 0;
    if (!Adapter->IsPciExpress) return;
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, 1) != 1) {
        return;
    }
    NdisStallExecution(1);
    value = (UCHAR)((value & ~Clear) | Set);
    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, 1);
    }
    NdisStallExecution(1);
}

}  // namespace

// Will also be used by the ASPM switches of the link-power code (and gain its feature mask).
VOID HwEnableAspm(PMP_ADAPTER Adapter, UCHAR Value)
{
    LinkControlByteUpdate(Adapter, 0x80, 0x03, (UCHAR)(Value & 0x03));
    if (Adapter->ChipType == CHIP_QX5200MQ_C || Adapter->ChipType == CHIP_QX5200MQ_D) {
        HwSetClkReq(Adapter, TRUE);
    }
}

// Will stay as is: clock power management of the NIC's link.
VOID HwSetClkReq(PMP_ADAPTER Adapter, BOOLEAN On)
{
    LinkControlByteUpdate(Adapter, 0x81, 0x01, On ? 0x01 : 0x00);
}

// Will derive the ASPM, L0s-latency and CLKREQ traffic flags from AspmState, ClkReqState and
// the chip; until the link-power code exists no flag is set, so ASPM is never switched
// around traffic.
VOID NICDeriveLinkPowerFlags(PMP_ADAPTER Adapter)
{
    (void)Adapter;
}

// --- PHY power saving -------------------------------------------------------------------------

// Will stay as is: the PHY code-patch version word, where the chip keeps one.
VOID HwPhyCheckPatchVersion(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    Adapter->PhyPatchLoaded = 0;
    if (!Adapter->PhyPatchEnabled || Adapter->UnknownRevision) return;

    USHORT page;
    UCHAR addressReg;
    UCHAR dataReg;
    USHORT address;
    if (ChipIn(ChipRange(36, 38), chip)) {
        page = 5, addressReg = 5, address = 0x8B60, dataReg = 6;
    } else if (ChipIn(ChipRange(39, 42) | ChipBit(58), chip)) {
        page = 5, addressReg = 5, address = 0x8B30, dataReg = 6;
    } else if (ChipIn(ChipBit(43) | ChipBit(46) | ChipRange(55, 57) | ChipBit(59) |
                          ChipRange(61, 62), chip)) {
        page = 0xA43, addressReg = 19, address = 0x801E, dataReg = 20;
    } else {
        return;
    }
    HwMdioWrite(Adapter, 31, page);
    HwMdioWrite(Adapter, addressReg, address);
    const USHORT version = HwMdioRead(Adapter, dataReg);
    HwMdioWrite(Adapter, 31, 0);
    Adapter->PhyPatchVersionCurrent = version;
    Adapter->PhyPatchLoaded = version == Adapter->PhyPatchVersion;
}

// --- combo-chip coordination ------------------------------------------------------------------

// Will stay as is: the performance-adjust field shared with the partner function.
VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter)
{
    if (!Adapter->ComboActive || Adapter->ComboType == 0) return;
    const ULONG address = Adapter->ComboType == 1 ? 0xF744 : 0xF750;
    const ULONG shift = Adapter->ComboType == 1 ? 20 : 28;
    const ULONG valid = Adapter->ComboType == 1 ? (1u << 23) : (1u << 31);

    ULONG value = HwPciConfigRead(Adapter, address, TRUE);
    // A failed read gives all ones; writing that back would clobber the partner's flags.
    if (value == 0xFFFFFFFF) return;
    if (value & valid) {
        const ULONG field = (value >> shift) & 3;
        Adapter->ComboPerfAdjust = (field == 1 || field == 2) ? (UCHAR)field : 0;
    }
    value = (value & ~(3u << shift)) | ((ULONG)(Adapter->ComboPerfAdjust & 3) << shift);
    HwPciConfigWrite(Adapter, address, value, TRUE);
}

// --- platform firmware tables -----------------------------------------------------------------

#if QXE_NDIS_VERSION >= 0x620
// Will read the SMBIOS tables through WMI and look for type-172 entry 4 with value 3; until
// then no platform is reported capable, so the helper path is never published.
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER Adapter)
{
    (void)Adapter;
    return FALSE;
}

// Will put the system drive's letter in place of "C"; until then the path is published as it
// stands, which is what the routine does when it cannot resolve the drive.
VOID NICPublishZaonHelperPath(PMP_ADAPTER Adapter)
{
#if QXE_X86
    NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability",
                      u"C:\\Program Files\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL");
#else
    NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability",
                      u"C:\\Program Files (x86)\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL");
#endif
}
#endif

// --- out-of-band channel ----------------------------------------------------------------------

// Will stay as is.
VOID NICDisableAsf(PMP_ADAPTER Adapter)
{
    Adapter->OobChannelReady = 0;
    Adapter->AsfFlagWasSet = 0;
    Adapter->HostIpv4Address = 0;
    if (Adapter->AsfUsesCtrlRegD0) {
        HwWriteReg8(Adapter, CtrlRegD0, (UCHAR)(HwReadReg8(Adapter, CtrlRegD0) | 0x80));
    }
}

// Will stay as is: opens the out-of-band channel and captures what the firmware left there.
VOID NICSetupAsf(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    NICDisableAsf(Adapter);
    if (!Adapter->AsfRegsPresent) return;

    Adapter->OobChannelReady = 1;
    if (Adapter->AsfUsesCtrlRegD0) {
        HwWriteReg8(Adapter, CtrlRegD0, (UCHAR)(HwReadReg8(Adapter, CtrlRegD0) & ~0x80));
    }
    if (Adapter->AsfFlagCapture) {
        Adapter->AsfFlagWasSet =
            (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x0C, TakeLock) >> 1) & 1;
    }
    Adapter->HostIpv4Address = (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x18, TakeLock) << 16) |
                               (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x14, TakeLock) >> 16);
    // A read that failed comes back as all ones; written back, it would set every bit of the
    // firmware's register.
    if (Adapter->AsfExtraRegs) {
        const ULONG old = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x1EC, TakeLock);
        if (old != 0xFFFFFFFF) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, 0x1EC, (old & ~0xF8u) | 0x07, TakeLock);
        }
    }
    if (Adapter->AsfRegsC) {
        const ULONG old = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_OOB, 0x0C, TakeLock);
        if (old != 0xFFFFFFFF) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_OOB, 0x0C, old & ~0x1404u, TakeLock);
        }
    }
}
