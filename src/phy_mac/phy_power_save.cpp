// The PHY's own power-saving modes: 0x80 of the fast-Ethernet PHYs, 0x100 behind the PHY's OCP
// space, and 0x200, the reduced-power gigabit mode. None takes a sequence lock of its own:
// they run inside the PHY set-up, the patch download, the link programming and the power
// sequences, whose callers hold PhyAccessLock.

#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_switch_internal.h"

namespace {

BOOLEAN HasPowerSave80(PMP_ADAPTER Adapter)
{
    return ChipIn(ChipRange(26, 32) | ChipBit(60), Adapter->ChipType);
}

// PhyPowerSave100Capable 1: the mode sits in the PHY's OCP space, page 0xC41 register 19; the
// register is cleared before the new mode is written.
VOID PowerSave100(PMP_ADAPTER Adapter, USHORT Mode, BOOLEAN TakeLock)
{
    if (Adapter->PhyPowerSave100Capable != 1) {
        return;
    }
    HwPhyOcpWritePaged(Adapter, 0xC41, 19, 0, TakeLock);
    HwPhyOcpWritePaged(Adapter, 0xC41, 19, Mode, TakeLock);
    HwPhySelectPage(Adapter, 0, TakeLock);
}

}  // namespace

VOID HwEnablePhyPowerSave80(PMP_ADAPTER Adapter)
{
    if (HasPowerSave80(Adapter)) {
        HwMdioWrite(Adapter, 31, 0);
        HwMdioWrite(Adapter, 24, 0x8310);
    }
    FeatureOn(Adapter, FeaturePhyPowerSave80);
}

// The PHY needs 20 ms to come out of its power save; no wait when it was not in it.
VOID HwDisablePhyPowerSave80(PMP_ADAPTER Adapter)
{
    if (HasPowerSave80(Adapter)) {
        HwMdioWrite(Adapter, 31, 0);
        if (HwMdioRead(Adapter, 24) & 0x8000) {
            HwMdioWrite(Adapter, 31, 0);
            HwMdioWrite(Adapter, 24, 0x0310);
            HwMdioWrite(Adapter, 31, 0);
            NICDelayUs(20000);
        }
    }
    FeatureOff(Adapter, FeaturePhyPowerSave80);
}

// Every caller holds PhyAccessLock already (the PHY set-up, the power-feature application, the
// low-power entry); TakeLock goes to the accessors only, so the lock is never taken twice.
VOID HwEnablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PhyPowerSave100Capable) {
        return;
    }
    PowerSave100(Adapter, 0x0050, TakeLock);
    FeatureOn(Adapter, FeaturePhyPowerSave100);
}

VOID HwDisablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PhyPowerSave100Capable) {
        return;
    }
    PowerSave100(Adapter, 0x0500, TakeLock);
    FeatureOff(Adapter, FeaturePhyPowerSave100);
}

VOID HwEnablePhyPowerSave200(PMP_ADAPTER Adapter)
{
    if (!Adapter->GigaLiteCapable) {
        return;
    }
    PhyPageModify(Adapter, 0xA42, 20, 0, 0x0200, TRUE);
    HwPhySelectPage(Adapter, 0xA40, TRUE);
    HwPhySelectPage(Adapter, 0, TRUE);
    FeatureOn(Adapter, FeaturePhyPowerSave200);
}

VOID HwDisablePhyPowerSave200(PMP_ADAPTER Adapter)
{
    if (!Adapter->GigaLiteCapable) {
        return;
    }
    PhyPageModify(Adapter, 0xA42, 20, 0x0200, 0, TRUE);
    HwPhySelectPage(Adapter, 0xA40, TRUE);
    HwPhySelectPage(Adapter, 0, TRUE);
    FeatureOff(Adapter, FeaturePhyPowerSave200);
}
