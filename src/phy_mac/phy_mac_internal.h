// Small helpers shared by the MAC configuration, PHY set-up and link code.
#pragma once

#include "hw/channel.h"
#include "phy_mac/phy_mac.h"

// Configuration-write unlock of EepromCommandReg (bits 7-6), through the register window.
VOID HwConfigWriteUnlock(PMP_ADAPTER Adapter);
VOID HwConfigWriteRelock(PMP_ADAPTER Adapter);

// The 1 us pause ChipType 5 needs after each ring, tally or station-address register write.
VOID HwChip5Settle(PMP_ADAPTER Adapter);

// PHY read-modify-write with the caller's take-lock for the accessors.
inline VOID HwPhyModify(PMP_ADAPTER Adapter, UCHAR Register, USHORT ClearMask, USHORT SetMask,
                        BOOLEAN TakeLock)
{
    const USHORT value = HwMdioReadEx(Adapter, Register, TakeLock);
    HwMdioWriteEx(Adapter, Register, static_cast<USHORT>((value & ~ClearMask) | SetMask),
                  TakeLock);
}

// TRUE when the device itself no longer answers: its transmit configuration register, never
// all ones on a working chip, reads all ones (a lost configuration, a removed device). A PHY
// that reads all ones while this is FALSE is only busy with a reset or power transition.
inline BOOLEAN HwDeviceReadsAllOnes(PMP_ADAPTER Adapter)
{
    return HwReadReg32(Adapter, TCR) == 0xFFFFFFFF;
}

inline VOID HwPhySelectPage(PMP_ADAPTER Adapter, USHORT Page, BOOLEAN TakeLock)
{
    HwMdioWriteEx(Adapter, 31, Page, TakeLock);
}
