// Entry points that chip identification and the capability passes call in code that belongs to
// another subsystem (the out-of-band channel). Each definition here is
// the smallest sound form of its routine; the owning subsystem replaces it.
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "firmware/asf.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "hw/combo_chip.h"
#include "phy_mac/rx_tuning.h"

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

