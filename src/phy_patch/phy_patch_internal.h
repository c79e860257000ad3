// Pieces the PHY patch routines share. Private to src/phy_patch.
#pragma once

#include "hw_access.h"
#include "hw/helpers.h"

// Reads the register (of the page selected last), then waits 100 us, up to Reads times; ends
// after the read whose value has a bit of Mask set. TRUE when such a read came, FALSE when
// every read missed it. The PHY's own handshakes are bounded this way; a PHY that never
// answers costs Reads x 100 us and nothing else.
inline BOOLEAN HwPhyPatchPoll(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask, ULONG Reads)
{
    for (ULONG n = 0; n < Reads; ++n) {
        const USHORT value = HwMdioRead(Adapter, Register);
        NICDelayUs(100);
        if (value & Mask) {
            return TRUE;
        }
    }
    return FALSE;
}

// Read-modify-write of a register of the page selected last.
inline VOID HwPhyPatchUpdate(PMP_ADAPTER Adapter, UCHAR Register, USHORT AndMask, USHORT OrMask)
{
    HwMdioWrite(Adapter, Register,
                static_cast<USHORT>((HwMdioRead(Adapter, Register) & AndMask) | OrMask));
}

// The PHY's internal memory window of page 0xA43: register 19 takes an address, each write of
// register 20 stores one word and moves the address to the next word.
constexpr USHORT PhySramPage = 0x0A43;
constexpr UCHAR PhySramAddressReg = 19;
constexpr UCHAR PhySramDataReg = 20;

// SRAM Address := Value (the page 0xA43 must be selected).
inline VOID HwPhySramWrite(PMP_ADAPTER Adapter, USHORT Address, USHORT Value)
{
    HwMdioWrite(Adapter, PhySramAddressReg, Address);
    HwMdioWrite(Adapter, PhySramDataReg, Value);
}

inline VOID HwPhySelectPage(PMP_ADAPTER Adapter, USHORT Page)
{
    HwMdioWrite(Adapter, 31, Page);
}
