// The PHY code-patch step of the PHY set-up and the check whether the PHY already carries the
// expected patch.

#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_internal.h"

// The patch is recorded as present, and the marker written into the PHY, only after a
// download that ran to completion: a marker written after a download the PHY never accepted
// (or after the power-up that stands in for one) would make every later start-up and return
// to D0 skip the patch the PHY does not have.
VOID HwPhyApplyPatch(PMP_ADAPTER Adapter, UCHAR PowerUpOnly, BOOLEAN TakeLock)
{
    if (!Adapter->PhyPatchEnabled || (Adapter->HwOption & 0x4)) {
        return;
    }
    if (!HwPhyPatchPrecheckQX5200RKB1(Adapter)) {
        Adapter->PhyPatchPreCheckFailed = 1;
        HwPhyPatchSkipQX5200RKB1(Adapter, TakeLock);
        return;
    }
    // The sleep-time engine must let go of the PHY while its code is replaced.
    BOOLEAN feature23Off = FALSE;
    if (Adapter->PowerFeature23Style && NICIsFeature23Active(Adapter, TakeLock)) {
        HwDisablePowerFeature800000(Adapter, TakeLock);
        feature23Off = TRUE;
    }
    BOOLEAN downloaded = FALSE;
    if (PowerUpOnly) {
        HwPhyPowerUpForPatch(Adapter, TakeLock);
    } else {
        downloaded = HwLoadPhyPatch(Adapter, TakeLock);
    }
    if (feature23Off) {
        HwEnablePowerFeature800000(Adapter, TakeLock);
    }
    if (downloaded) {
        Adapter->PhyPatchLoaded = 1;
        HwPhyPatchWriteVersion(Adapter);
    }
    HwPhySelectPage(Adapter, 0);
}

VOID HwPhyCheckPatchVersion(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    Adapter->PhyPatchLoaded = 0;
    if (Adapter->PhyPatchEnabled != 1 || Adapter->UnknownRevision) {
        return;
    }
    USHORT page;
    UCHAR addressReg;
    UCHAR dataReg;
    USHORT address;
    if (chip >= 36 && chip <= 38) {
        page = 5, addressReg = 5, address = 0x8B60, dataReg = 6;
    } else if ((chip >= 39 && chip <= 42) || chip == 58) {
        page = 5, addressReg = 5, address = 0x8B30, dataReg = 6;
    } else if (chip == 43 || chip == 46 || (chip >= 55 && chip <= 57) || chip == 59 ||
               chip == 61 || chip == 62) {
        page = PhySramPage, addressReg = PhySramAddressReg, address = 0x801E,
        dataReg = PhySramDataReg;
    } else {
        return;
    }
    HwPhySelectPage(Adapter, page);
    HwMdioWrite(Adapter, addressReg, address);
    const USHORT version = HwMdioRead(Adapter, dataReg);
    HwPhySelectPage(Adapter, 0);
    Adapter->PhyPatchVersionCurrent = version;
    Adapter->PhyPatchLoaded = version == Adapter->PhyPatchVersion;
    MpDebugPrint(MP_INFO, "PHY patch version 0x%04x, expected 0x%04x\n", version,
                 Adapter->PhyPatchVersion);
}
