// Small pieces shared by the power-saving switches, the EEE and PHY power-save switches and the
// PCI Express link-power code: the feature record, a scoped sequence lock and the
// read-modify-writes of the register spaces they program.
#pragma once

#include "hw/channel.h"
#include "phy_mac/phy_mac_internal.h"

// Bits of FeaturesOnMask, one per hardware power-saving feature.
enum : ULONG {
    FeatureChipConfig5Aspm = 0x1,
    FeatureChipConfig2ClkReq = 0x2,
    FeatureCsrF1Bit7 = 0x4,
    FeatureCsrD0Bit6 = 0x8,
    FeatureEee = 0x10,
    FeatureEeePlus = 0x20,
    FeatureAdvancedEee = 0x40,
    FeaturePhyPowerSave80 = 0x80,
    FeaturePhyPowerSave100 = 0x100,
    FeaturePhyPowerSave200 = 0x200,
    FeatureMacL1Obff = 0x400,
    FeatureMacL1Ltr = 0x800,
    Feature1000 = 0x1000,
    Feature2000 = 0x2000,
    FeatureMacTimer = 0x4000,
    FeatureMacOcpD400 = 0x8000,
    Feature10000 = 0x10000,
    Feature20000 = 0x20000,
    FeatureRootPortAspm = 0x40000,
    FeatureExtMac17ABit3 = 0x80000,
    FeatureExtMac17ABit0 = 0x100000,
    FeatureGreenEthernet = 0x200000,
    FeatureCsrF2Bit3 = 0x400000,
    Feature800000 = 0x800000,
    FeatureAdvancedEeeSub = 0x1000000,
};

// The switch of one feature bit, with the trace message every switch emits.
inline VOID FeatureOn(PMP_ADAPTER Adapter, ULONG Bit)
{
    Adapter->FeaturesOnMask |= Bit;
    MpDebugPrint(MP_TRACE, "power feature 0x%x on\n", Bit);
}

inline VOID FeatureOff(PMP_ADAPTER Adapter, ULONG Bit)
{
    Adapter->FeaturesOnMask &= ~Bit;
    MpDebugPrint(MP_TRACE, "power feature 0x%x off\n", Bit);
}

// A register-sequence lock held for a scope when the caller's take-lock flag asks for it.
class PowerSeqLock {
public:
    PowerSeqLock(PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock) { HwSeqLockAcquire(&held_, Lock, TakeLock); }
    ~PowerSeqLock() { HwSeqLockRelease(&held_); }
    PowerSeqLock(const PowerSeqLock&) = delete;
    PowerSeqLock& operator=(const PowerSeqLock&) = delete;

private:
    HW_SEQ_LOCK held_;
};

// Window byte read-modify-write.
inline VOID Reg8Modify(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Clear, UCHAR Set)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>((HwReadReg8(Adapter, Offset) & ~Clear) | Set));
}

// EXT_MAC (space type 0 unless given) read-modify-write of Size bytes; a read that did not reach
// the chip writes nothing back.
inline VOID ExtMacModify(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, ULONG Clear, ULONG Set,
                         BOOLEAN TakeLock, ULONG SpaceType = EXT_MAC_SPACE_MAC)
{
    ULONG value;
    if (HwExtMacReadChecked(Adapter, SpaceType, Address, Size, TakeLock, &value)) {
        HwExtMacWriteSized(Adapter, SpaceType, Address, Size, (value & ~Clear) | Set, TakeLock);
    }
}

inline VOID ExtMacPut(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, ULONG Value, BOOLEAN TakeLock)
{
    HwExtMacWriteSized(Adapter, EXT_MAC_SPACE_MAC, Address, Size, Value, TakeLock);
}

// MAC OCP word read-modify-write.
inline VOID MacOcpModify(PMP_ADAPTER Adapter, ULONG Address, USHORT Clear, USHORT Set, BOOLEAN TakeLock)
{
    const USHORT value = HwMacOcpRead(Adapter, Address, TakeLock);
    HwMacOcpWrite(Adapter, Address, static_cast<USHORT>((value & ~Clear) | Set), TakeLock);
}

// PHY register of a page: page select, then the write or read-modify-write. The caller selects
// page 0 at the end of its sequence.
inline VOID PhyPagePut(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, USHORT Value, BOOLEAN TakeLock)
{
    HwPhySelectPage(Adapter, Page, TakeLock);
    HwMdioWriteEx(Adapter, Register, Value, TakeLock);
}

inline VOID PhyPageModify(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, USHORT Clear, USHORT Set,
                          BOOLEAN TakeLock)
{
    HwPhySelectPage(Adapter, Page, TakeLock);
    HwPhyModify(Adapter, Register, Clear, Set, TakeLock);
}

// A register of an extension page of the older gigabit PHYs (page 7, register 30 := page).
inline VOID PhyExtPageModify(PMP_ADAPTER Adapter, USHORT ExtPage, UCHAR Register, USHORT Clear,
                             USHORT Set, BOOLEAN TakeLock)
{
    HwPhySelectPage(Adapter, 7, TakeLock);
    HwMdioWriteEx(Adapter, 30, ExtPage, TakeLock);
    HwPhyModify(Adapter, Register, Clear, Set, TakeLock);
}

// A PHY RAM word through page 5 registers 5 (address) and 6 (data) of the older gigabit PHYs;
// page 5 is selected by the caller.
inline VOID PhyRam5Modify(PMP_ADAPTER Adapter, USHORT Address, USHORT Clear, USHORT Set, BOOLEAN TakeLock)
{
    HwMdioWriteEx(Adapter, 5, Address, TakeLock);
    const USHORT value = HwMdioReadEx(Adapter, 6, TakeLock);
    HwMdioWriteEx(Adapter, 5, Address, TakeLock);
    HwMdioWriteEx(Adapter, 6, static_cast<USHORT>((value & ~Clear) | Set), TakeLock);
}

// A clause-45 register reached through the clause-22 MMD pair (page 0 registers 13 and 14).
inline VOID PhyMmdWrite(PMP_ADAPTER Adapter, USHORT Device, USHORT Register, USHORT Value, BOOLEAN TakeLock)
{
    HwMdioWriteEx(Adapter, 13, Device, TakeLock);
    HwMdioWriteEx(Adapter, 14, Register, TakeLock);
    HwMdioWriteEx(Adapter, 13, static_cast<USHORT>(0x4000 | Device), TakeLock);
    HwMdioWriteEx(Adapter, 14, Value, TakeLock);
    HwMdioWriteEx(Adapter, 13, 0, TakeLock);
}
