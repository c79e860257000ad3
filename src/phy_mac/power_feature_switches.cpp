// Power-saving feature switches: power feature 0x800000 (the sleep-time engine's hold on the
// PHY) with its predicates, and the clear of the MAC microcontroller's patch registers.

#include "hw/channel.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_features.h"

namespace {

constexpr ULONG Feature800000 = 0x800000;
constexpr ULONG MacOcpFeature23 = 0xDC20;       // style 1: bit 1
constexpr ULONG MacOcpPhyHeldByMac = 0xDC04;    // bit 9 set: the MAC side has let go
constexpr UCHAR CtrlRegF2Feature23 = 0x20;      // style 2: CtrlRegF2 bit 5

}  // namespace

BOOLEAN HwIsFeature23On(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    switch (Adapter->PowerFeature23Style) {
    case 1: return (HwMacOcpRead(Adapter, MacOcpFeature23, TakeLock) & 0x0002) != 0;
    case 2: return (HwReadReg8(Adapter, CtrlRegF2) & CtrlRegF2Feature23) != 0;
    default: return FALSE;
    }
}

BOOLEAN HwIsMacOcpDC04Bit9Clear(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature23Style != 1 && Adapter->PowerFeature23Style != 2) {
        return FALSE;
    }
    return (HwMacOcpRead(Adapter, MacOcpPhyHeldByMac, TakeLock) & 0x0200) == 0;
}

BOOLEAN NICIsFeature23Active(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    return Adapter->PowerFeature23Enabled && Adapter->PowerFeature23Style &&
           HwIsFeature23On(Adapter, TakeLock) && HwIsMacOcpDC04Bit9Clear(Adapter, TakeLock);
}

namespace {

// The switch itself, by style: MAC OCP 0xDC20 bit 1 (style 1) or CtrlRegF2 bit 5 (style 2).
VOID SwitchFeature23(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature23Style == 1) {
        HW_SEQ_LOCK ocp;
        HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
        const USHORT old = HwMacOcpRead(Adapter, MacOcpFeature23, TakeLock);
        HwMacOcpWrite(Adapter, MacOcpFeature23,
                      static_cast<USHORT>(On ? old | 0x0002 : old & ~0x0002), TakeLock);
        HwSeqLockRelease(&ocp);
    } else if (Adapter->PowerFeature23Style == 2) {
        const UCHAR old = HwReadReg8(Adapter, CtrlRegF2);
        HwWriteReg8(Adapter, CtrlRegF2,
                    static_cast<UCHAR>(On ? old | CtrlRegF2Feature23 : old & ~CtrlRegF2Feature23));
    }
}

}  // namespace

VOID HwEnablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature23Style == 0) return;
    SwitchFeature23(Adapter, TRUE, TakeLock);
    Adapter->FeaturesOnMask |= Feature800000;
    MpDebugPrint(MP_TRACE, "feature 0x800000 on\n");
}

VOID HwDisablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->PowerFeature23Style == 0) return;
    SwitchFeature23(Adapter, FALSE, TakeLock);
    // The engine needs a moment to hand the PHY back.
    NICDelayUs(1000);
    Adapter->FeaturesOnMask &= ~Feature800000;
    MpDebugPrint(MP_TRACE, "feature 0x800000 off\n");
}

// The run-time and sleep-time patches of the MAC microcontroller live behind these registers:
// the breakpoints go first so that no breakpoint fires into code that is being replaced, and
// the switch is turned off only after the microcontroller has had time to leave the patch.
VOID HwClearMacOcpFC26Block(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HwDisableAspmClkReq(Adapter);
    if (!ChipIn(ChipGroupMacMcuPatch, Adapter->ChipType)) {
        return;
    }
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    for (ULONG address = 0xFC28; address <= 0xFC36; address += 2) {
        HwMacOcpWrite(Adapter, address, 0, TakeLock);
    }
    NICDelayUs(3000);
    HwMacOcpWrite(Adapter, 0xFC26, 0, TakeLock);
    HwSeqLockRelease(&ocp);
}
