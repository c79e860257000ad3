// The PHY patch dispatcher and the routines around a download: the ChipType 43 pre-check and
// its MAC-side skip step, the power-up that replaces the download when the PHY stayed powered,
// and the version marker a later start-up or return to D0 reads back.

#include "hw/channel.h"
#include "phy_mac/phy_power_save.h"
#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_internal.h"
#include "miniport/outside_calls.h"

namespace {

constexpr ULONG PrecheckPollReads = 1000;

// The page-5 marker of the older gigabit PHYs, or SRAM 0x801E of the newer ones; none on the
// fast-Ethernet PHYs.
enum PHY_MARKER { MarkerNone, MarkerPage5At8B60, MarkerPage5At8B30, MarkerSram801E };

PHY_MARKER MarkerOf(ULONG Chip)
{
    if (Chip >= 36 && Chip <= 38) return MarkerPage5At8B60;
    if ((Chip >= 39 && Chip <= 42) || Chip == 58) return MarkerPage5At8B30;
    if (Chip == 43 || Chip == 46 || (Chip >= 55 && Chip <= 57) || Chip == 59 || Chip == 61 ||
        Chip == 62) {
        return MarkerSram801E;
    }
    return MarkerNone;
}

// ChipType 38 carries two images; eFuse byte 34 tells which PHY variant is fitted. A failed
// read gives 0 and with it variant B.
BOOLEAN LoadQX5200N3(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK efuse;
    HwSeqLockAcquire(&efuse, &Adapter->EfuseLock, TakeLock);
    const UCHAR variant = HwEfuseReadByte(Adapter, 34);
    HwSeqLockRelease(&efuse);
    return variant == 12 ? HwPhyPatchQX5200N3A(Adapter) : HwPhyPatchQX5200N3B(Adapter);
}

}  // namespace

BOOLEAN HwLoadPhyPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    // The fast-Ethernet PHYs must leave their power save before they take code.
    if ((chip >= 26 && chip <= 32) || chip == 60) {
        HwDisablePhyPowerSave80(Adapter);
    }
    HwPhySelectPage(Adapter, 0);

    BOOLEAN completed = TRUE;
    switch (chip) {
    case 26: case 27: case 28: case 29: case 30: completed = HwPhyPatchQX3250N(Adapter); break;
    case 32: completed = HwPhyPatchQX3260N(Adapter); break;
    case 36: completed = HwPhyPatchQX5200N1(Adapter); break;
    case 37: completed = HwPhyPatchQX5200N2(Adapter); break;
    case 38: completed = LoadQX5200N3(Adapter, TakeLock); break;
    case 39: completed = HwPhyPatchQX5200R1(Adapter); break;
    case 40: completed = HwPhyPatchQX5200R2(Adapter); break;
    case 41: completed = HwPhyPatchQX5200RKA1(Adapter); break;
    case 42: completed = HwPhyPatchQX5200RKA2(Adapter); break;
    case 43: completed = HwPhyPatchQX5200RKB1(Adapter); break;
    case 46: completed = HwPhyPatchQX5200RKC2(Adapter); break;
    case 55: completed = HwPhyPatchQX5200NQ(Adapter); break;
    case 58: completed = HwPhyPatchQX5410(Adapter); break;
    case 59: completed = HwPhyPatchQX5410K(Adapter); break;
    case 60: completed = HwPhyPatchQX3420(Adapter); break;
    case 61: completed = HwPhyPatchQX5200T1(Adapter); break;
    case 62: completed = HwPhyPatchQX5200T2(Adapter); break;
    default: break;  // 31, 33-35, 44, 45, 51-54, 56, 57: nothing to download
    }

    HwPhySelectPage(Adapter, 0);
    return completed;
}

VOID HwPhyPatchWriteVersion(PMP_ADAPTER Adapter)
{
    const USHORT version = Adapter->PhyPatchVersion;
    switch (MarkerOf(Adapter->ChipType)) {
    case MarkerPage5At8B60:
    case MarkerPage5At8B30:
        HwPhySelectPage(Adapter, 5);
        HwMdioWrite(Adapter, 5,
                    MarkerOf(Adapter->ChipType) == MarkerPage5At8B60 ? 0x8B60 : 0x8B30);
        HwMdioWrite(Adapter, 6, version);
        HwPhySelectPage(Adapter, 0);
        break;
    case MarkerSram801E:
        HwPhySelectPage(Adapter, PhySramPage);
        HwPhySramWrite(Adapter, 0x801E, version);
        HwPhySelectPage(Adapter, 0);
        break;
    case MarkerNone:
        break;
    }
    Adapter->PhyPatchVersionCurrent = version;
    HwPhySelectPage(Adapter, 0);
    MpDebugPrint(MP_INFO, "PHY patch version 0x%04x written\n", Adapter->PhyPatchVersionCurrent);
}

VOID HwPhyPowerUpForPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable || !Adapter->PhyPatchEnabled ||
        (Adapter->HwOption & 0x4)) {
        return;
    }
    HwPhySelectPage(Adapter, 0);
    HwPhyPowerUp(Adapter, 1, TakeLock);
    HwPhySelectPage(Adapter, 0);
}

// The PHY of ChipType 43 can be in a state in which a patch must not be loaded: the driver
// parks it twice through the patch request and reads its state word between. Every step runs
// whatever the polls gave; the answer is decided at the end.
BOOLEAN HwPhyPatchPrecheckQX5200RKB1(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType != 43) {
        HwPhySelectPage(Adapter, 0);
        return TRUE;
    }
    HwPhySelectPage(Adapter, 0x0A40);
    HwPhyPatchUpdate(Adapter, 16, 0xF7FF, 0);
    HwPhySelectPage(Adapter, 0x0A00);
    HwPhyPatchUpdate(Adapter, 16, 0x0FFF, 0);
    HwPhySelectPage(Adapter, 0x0A43);
    HwMdioWrite(Adapter, 19, 0x8010);
    HwPhyPatchUpdate(Adapter, 20, 0xF7FF, 0);
    HwPhySelectPage(Adapter, 0x0B82);
    HwPhyPatchUpdate(Adapter, 16, 0xFFFF, 0x0010);
    HwPhySelectPage(Adapter, 0x0B80);
    const BOOLEAN pollA = HwPhyPatchPoll(Adapter, 16, 0x0040, PrecheckPollReads);
    HwPhySelectPage(Adapter, 0x0A40);
    HwMdioWrite(Adapter, 16, 0x0140);
    HwPhySelectPage(Adapter, 0x0A4A);
    HwPhyPatchUpdate(Adapter, 19, 0xFFBF, 0x0080);
    HwPhySelectPage(Adapter, 0x0A44);
    HwPhyPatchUpdate(Adapter, 20, 0xFFFF, 0x0004);
    HwPhySelectPage(Adapter, 0x0A50);
    HwPhyPatchUpdate(Adapter, 17, 0xFFFF, 0x1800);
    HwPhySelectPage(Adapter, 0x0B82);
    HwPhyPatchUpdate(Adapter, 16, 0xFFEF, 0);
    HwPhySelectPage(Adapter, 0x0A22);
    const BOOLEAN pollB = HwPhyPatchPoll(Adapter, 18, 0x0010, PrecheckPollReads);
    HwPhySelectPage(Adapter, 0x0A40);
    HwMdioWrite(Adapter, 16, 0x1040);
    HwPhySelectPage(Adapter, 0x0A4A);
    HwPhyPatchUpdate(Adapter, 19, 0xFF3F, 0);
    HwPhySelectPage(Adapter, 0x0A44);
    HwPhyPatchUpdate(Adapter, 20, 0xFFFB, 0);
    HwPhySelectPage(Adapter, 0x0A50);
    HwPhyPatchUpdate(Adapter, 17, 0xE7FF, 0);
    HwPhySelectPage(Adapter, 0x0A43);
    HwMdioWrite(Adapter, 19, 0x8010);
    HwPhyPatchUpdate(Adapter, 20, 0xFFFF, 0x0800);
    HwPhySelectPage(Adapter, 0x0B82);
    HwPhyPatchUpdate(Adapter, 16, 0xFFFF, 0x0010);
    HwPhySelectPage(Adapter, 0x0B80);
    const BOOLEAN pollC = HwPhyPatchPoll(Adapter, 16, 0x0040, PrecheckPollReads);
    HwPhySelectPage(Adapter, 0x0A20);
    const USHORT state = static_cast<USHORT>(HwMdioRead(Adapter, 19) & 0x0C00);
    HwPhySelectPage(Adapter, 0x0B82);
    HwPhyPatchUpdate(Adapter, 16, 0xFFEF, 0);
    NICDelayUs(2000);
    HwPhySelectPage(Adapter, 0);
    return pollA && pollB && pollC && state != 0x0C00;
}

VOID HwPhyPatchSkipQX5200RKB1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PhyPatchPreCheckFailed || Adapter->ChipType != 43) {
        return;
    }
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    HwMacOcpWrite(Adapter, 0xD3C0,
                  static_cast<USHORT>(HwMacOcpRead(Adapter, 0xD3C0, TakeLock) | 0x0001), TakeLock);
    HwSeqLockRelease(&ocp);
}
