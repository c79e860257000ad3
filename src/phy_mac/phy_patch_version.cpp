// The PHY code-patch version word, where the chip keeps one: the patch step is skipped when
// the PHY already carries the version this driver expects.

#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_switch_internal.h"

// PASSIVE_LEVEL or DISPATCH_LEVEL; the callers serialise the PHY.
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
