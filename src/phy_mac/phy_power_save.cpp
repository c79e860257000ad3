// PHY power save 0x80 of the fast-Ethernet PHYs (ChipType 26-32 and 60).

#include "hw_access.h"
#include "hw/helpers.h"
#include "phy_mac/phy_power_save.h"

namespace {

constexpr ULONG Feature80 = 0x80;

BOOLEAN HasPowerSave80(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    return (chip >= 26 && chip <= 32) || chip == 60;
}

}  // namespace

VOID HwEnablePhyPowerSave80(PMP_ADAPTER Adapter)
{
    if (HasPowerSave80(Adapter)) {
        HwMdioWrite(Adapter, 31, 0);
        HwMdioWrite(Adapter, 24, 0x8310);
    }
    Adapter->FeaturesOnMask |= Feature80;
    MpDebugPrint(MP_TRACE, "feature 0x80 on\n");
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
    Adapter->FeaturesOnMask &= ~Feature80;
    MpDebugPrint(MP_TRACE, "feature 0x80 off\n");
}
