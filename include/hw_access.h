// Accessors of the register window and of the controller's indirect register spaces.
//
// Naming: a body whose name ends in Ex takes the take-lock flag last; the plain name calls it
// with TRUE, the NoLock form with FALSE; a name ending in Raw is the unfiltered body below a
// filtering layer. With take-lock TRUE an accessor takes HwAccessLock (when HwAccessSerialize
// is set) and then refuses in D3; with FALSE it takes no lock at all.
//
// Reads that time out or are refused return all ones of their width (some D3 refusals return
// 0, as noted per accessor); a refused write has no effect. All accessors run at PASSIVE_LEVEL
// or DISPATCH_LEVEL and allocate nothing.
#pragma once

#include "mp_adapter.h"

// --- the register window -------------------------------------------------------------------

inline UCHAR HwReadReg8(PMP_ADAPTER Adapter, ULONG Offset)
{
    return READ_REGISTER_UCHAR(Adapter->CSRAddress + Offset);
}
inline USHORT HwReadReg16(PMP_ADAPTER Adapter, ULONG Offset)
{
    return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(Adapter->CSRAddress + Offset));
}
inline ULONG HwReadReg32(PMP_ADAPTER Adapter, ULONG Offset)
{
    return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(Adapter->CSRAddress + Offset));
}
inline VOID HwWriteReg8(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Value)
{
    WRITE_REGISTER_UCHAR(Adapter->CSRAddress + Offset, Value);
}
inline VOID HwWriteReg16(PMP_ADAPTER Adapter, ULONG Offset, USHORT Value)
{
    WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(Adapter->CSRAddress + Offset), Value);
}
inline VOID HwWriteReg32(PMP_ADAPTER Adapter, ULONG Offset, ULONG Value)
{
    WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(Adapter->CSRAddress + Offset), Value);
}

// EepromCommandReg through the I/O port when a port range is registered, else through the
// window; each access is followed by a full memory barrier. Used by the Microwire routines.
UCHAR HwEepromCmdRead(PMP_ADAPTER Adapter);
VOID HwEepromCmdWrite(PMP_ADAPTER Adapter, UCHAR Value);

// --- PHY -----------------------------------------------------------------------------------

USHORT HwMdioReadEx(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN TakeLock);
USHORT HwMdioRead(PMP_ADAPTER Adapter, UCHAR Register);
USHORT HwMdioReadNoLock(PMP_ADAPTER Adapter, UCHAR Register);
// Filtered write: dropped while a diagnostic tool holds the PHY, while the error latch holds,
// and by the single-PHY restriction.
VOID HwMdioWriteEx(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock);
VOID HwMdioWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value);
VOID HwMdioWriteNoLock(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value);
// Unfiltered write: only HwParaMask bit 0 and D3 stop it. Register 31 records PhyPage.
VOID HwMdioWriteRaw(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock);
VOID HwMdioWriteRawLocked(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value);

USHORT HwPhyOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwPhyOcpWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);
// OCP address of a page and register; 0 for a register below 16 on a non-zero page.
USHORT HwPhyOcpAddr(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register);
USHORT HwPhyOcpReadPaged(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, BOOLEAN TakeLock);
VOID HwPhyOcpWritePaged(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, USHORT Value,
                        BOOLEAN TakeLock);
USHORT HwPhyOcpDiagRead(PMP_ADAPTER Adapter, UCHAR Register);
VOID HwPhyOcpDiagWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock);

// Read, AND NOT ClearMask, OR SetMask, write (filtered); always with take-lock TRUE.
VOID HwPhySetClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT ClearMask, USHORT SetMask);
VOID HwPhyClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask);

// Clause-22 frames to PHY address 0, bit-banged through MAC OCP pin registers.
USHORT HwBitBangMdioRead(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN Preamble,
                         BOOLEAN TakeLock);
VOID HwBitBangMdioWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN Preamble,
                        BOOLEAN TakeLock);

// --- MAC OCP -------------------------------------------------------------------------------

USHORT HwMacOcpReadRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwMacOcpWriteRaw(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);
// Odd addresses are composed from the two aligned words.
USHORT HwMacOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwMacOcpWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);

// --- EXT_MAC -------------------------------------------------------------------------------

constexpr ULONG EXT_MAC_SPACE_MAC = 0;
constexpr ULONG EXT_MAC_SPACE_MSIX = 1;
constexpr ULONG EXT_MAC_SPACE_OOB = 2;

// Reads: latch -> all ones; out-of-band space before the channel is set up -> all ones;
// D3 -> 0; time-out -> all ones.
ULONG HwExtMacReadEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock);
ULONG HwExtMacRead(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address);
ULONG HwExtMacReadNoLock(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address);
USHORT HwExtMacReadWordEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock);
USHORT HwExtMacReadWord(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address);
UCHAR HwExtMacReadByte(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock);

VOID HwExtMacWriteEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Value,
                     BOOLEAN TakeLock);
VOID HwExtMacWrite(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Value);
VOID HwExtMacWriteWordEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, USHORT Value,
                         BOOLEAN TakeLock);
VOID HwExtMacWriteWord(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, USHORT Value);
VOID HwExtMacWriteByteEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value,
                         BOOLEAN TakeLock);
VOID HwExtMacWriteByte(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value);
VOID HwExtMacWriteByteNoLock(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value);

// --- EPHY (PCI Express PHY) ----------------------------------------------------------------

USHORT HwEphyRead(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN TakeLock);
VOID HwEphyWriteEx(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock);
VOID HwEphyWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value);
VOID HwEphySetClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT ClearMask, USHORT SetMask);
VOID HwEphyClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask);

// --- PCI configuration as the chip sees it, and single configuration bytes ------------------

// Address: byte enables in bits 12-15, register offset in bits 0-11 (0xF000 | offset for a
// dword). The function is used only when ComboCfgFunction is non-zero (else 0).
ULONG HwPciConfigReadEx(PMP_ADAPTER Adapter, ULONG Function, ULONG Address, BOOLEAN TakeLock);
// At the combo function.
ULONG HwPciConfigRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwPciConfigWriteEx(PMP_ADAPTER Adapter, ULONG Function, ULONG Address, ULONG Value,
                        BOOLEAN TakeLock = TRUE);
VOID HwPciConfigWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock = TRUE);
// The function number HwPciConfigRead and HwPciConfigWrite use.
ULONG HwComboFunction(PMP_ADAPTER Adapter);

// One byte of the adapter's own configuration space: through the chip window when
// PciConfigViaChip, else through the bus interface (a short read gives 0).
UCHAR HwPciConfigReadByte(PMP_ADAPTER Adapter, ULONG Offset, BOOLEAN TakeLock);
VOID HwPciConfigWriteByte(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Value, BOOLEAN TakeLock);
// Read-modify-write of a 1-4 byte configuration field through the bus interface; nothing is
// written unless every byte was read. With HwParaMask bit 3 only offset 4 is written.
VOID HwPciConfigClearBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Mask, ULONG Length);
VOID HwPciConfigSetBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Bits, ULONG Length);

// Clears the partner flag of a combo chip (bit 16 of 0x744 or bit 24 of 0x750).
VOID HwComboClearFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- the 0xF8 window (write only) ----------------------------------------------------------

VOID HwF8WindowWrite(PMP_ADAPTER Adapter, ULONG Index, USHORT Value, BOOLEAN TakeLock);
VOID HwF8WindowWriteChecked(PMP_ADAPTER Adapter, ULONG Index, USHORT Value, BOOLEAN TakeLock);

// --- DASH windows --------------------------------------------------------------------------

// Dispatchers by DashOcpMethod (1: the DASH_OCP doors, 2: EXT_MAC out-of-band space), each
// bracketed by the driver/firmware semaphore when DashUseFwSemaphore is set.
UCHAR HwDashOcpReadByte(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
ULONG HwDashOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
USHORT HwDashOcpReadWord(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwDashOcpWriteByte(PMP_ADAPTER Adapter, ULONG Address, UCHAR Value, BOOLEAN TakeLock);
VOID HwDashOcpWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock);
VOID HwDashOcpWriteWord(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);
// The DASH_OCP door bodies.
UCHAR HwDashOcpReadByteRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
ULONG HwDashOcpReadRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
USHORT HwDashOcpReadWordRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwDashOcpWriteByteRaw(PMP_ADAPTER Adapter, ULONG Address, UCHAR Value, BOOLEAN TakeLock);
VOID HwDashOcpWriteRaw(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock);
VOID HwDashOcpWriteWordRaw(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);

// Callers hold DashCpuLock / DashUsbLock.
ULONG HwDashCpuRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
VOID HwDashCpuWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock);
ULONG HwDashUsbRead(PMP_ADAPTER Adapter, ULONG Address);
VOID HwDashUsbWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value);

// The indexed wake-frame window on the EXT_MAC doors (no handshake: a fixed 100 us delay).
ULONG HwWakeupRegRead(PMP_ADAPTER Adapter, ULONG Index);
VOID HwWakeupRegWrite(PMP_ADAPTER Adapter, ULONG Index, ULONG Value);

// The firmware's semaphores as the routine running met them (FW_ROUTINE, mp_adapter.h). TRUE
// when an acquire of that semaphore ran out in this routine and no acquire since found the
// firmware out of its window; a context that is no such routine never has one.
enum HW_FW_SEMAPHORE { HwFwDashWindow, HwFwOob };
BOOLEAN HwFwRoutineTimedOut(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore);
VOID HwFwRoutineRanOut(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore);
VOID HwFwSemaphoreFreed(PMP_ADAPTER Adapter, HW_FW_SEMAPHORE Semaphore);

// Driver/firmware mutual exclusion over the DASH_OCP window. A firmware that keeps the window
// past the bound (about 20 ms of waiting) is recorded (reason 0x20000000, no latch) and the
// caller proceeds; until the firmware is next seen to let go, the rest of that routine's
// acquires look once.
VOID HwAcquireDashSemaphore(PMP_ADAPTER Adapter);
VOID HwReleaseDashSemaphore(PMP_ADAPTER Adapter);
// The least time one DASH_OCP access takes, in microseconds: its final stall and one poll of
// the door, and on a window that must be kicked the kick's wait. A wait that counts accesses
// counts time with it.
ULONG HwDashOcpAccessUs(PMP_ADAPTER Adapter);

// --- serial EEPROM -------------------------------------------------------------------------

// Word access by EEPROM kind (two-wire or Microwire); reads give 0 without an EEPROM.
// The writers return TRUE when the part acknowledged and finished every step.
USHORT HwEepromReadWord(PMP_ADAPTER Adapter, ULONG WordAddress);
USHORT HwEepromReadWord8(PMP_ADAPTER Adapter, ULONG WordAddress);
BOOLEAN HwEepromWriteWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word);
BOOLEAN HwEepromWriteWord8(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word);
// TRUE unless there is no EEPROM or both words read 0.
BOOLEAN HwEepromReadIdWords(PMP_ADAPTER Adapter, PUSHORT Word0, PUSHORT Word1);
BOOLEAN HwEepromWriteIdWords(PMP_ADAPTER Adapter, USHORT Word0, USHORT Word1);
// Fills PermanentAddress; TRUE unless it is all zeros or all ones.
BOOLEAN HwEepromReadMacAddress(PMP_ADAPTER Adapter);
// Needs at least 1024 bytes of buffer.
VOID HwEepromDump(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length, BOOLEAN Is93C66);

// Microwire bodies; AddressWidth 6 sends 6 address bits, anything else 8.
USHORT HwEepromMicrowireReadWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT AddressWidth);
BOOLEAN HwEepromMicrowireWriteWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word,
                                   USHORT AddressWidth);
// Microwire pin routines (through HwEepromCmdRead / HwEepromCmdWrite).
VOID HwEepromClockHigh(PMP_ADAPTER Adapter);
VOID HwEepromClockLow(PMP_ADAPTER Adapter);
VOID HwEepromChipSelectPulse(PMP_ADAPTER Adapter);
VOID HwEepromReleaseChipSelect(PMP_ADAPTER Adapter);
VOID HwEepromMicrowireShiftOut(PMP_ADAPTER Adapter, ULONG Value, ULONG BitCount);
USHORT HwEepromMicrowireRead16(PMP_ADAPTER Adapter);
BOOLEAN HwEepromWaitReady(PMP_ADAPTER Adapter);
VOID HwEepromPulseProgramMode(PMP_ADAPTER Adapter);

// Two-wire bodies (24C-series parts of up to 2 KB).
VOID HwEepromI2cRead(PMP_ADAPTER Adapter, ULONG ByteAddress, PUCHAR Buffer, ULONG Count);
BOOLEAN HwEepromI2cWrite(PMP_ADAPTER Adapter, ULONG ByteAddress, const UCHAR* Buffer,
                         ULONG Count);
VOID HwEepromI2cStart(PMP_ADAPTER Adapter);
VOID HwEepromI2cStop(PMP_ADAPTER Adapter);
VOID HwEepromI2cWriteByte(PMP_ADAPTER Adapter, UCHAR Value);
UCHAR HwEepromI2cReadByte(PMP_ADAPTER Adapter);
BOOLEAN HwEepromI2cWaitAck(PMP_ADAPTER Adapter);
VOID HwEepromI2cAck(PMP_ADAPTER Adapter);
VOID HwEepromI2cSetScl(PMP_ADAPTER Adapter, BOOLEAN High);
VOID HwEepromI2cSetSda(PMP_ADAPTER Adapter, BOOLEAN High);

// ChipConfigRegN &= ~Mask under the configuration-write unlock.
VOID HwClearChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Mask);

// --- eFuse ---------------------------------------------------------------------------------

// No access lock, no D3 test. A read while the latch holds, or that times out, gives 0.
UCHAR HwEfuseReadByte(PMP_ADAPTER Adapter, ULONG ByteAddress);
VOID HwEfuseWriteByte(PMP_ADAPTER Adapter, ULONG ByteAddress, UCHAR Value);
VOID HwEfuseDump(PMP_ADAPTER Adapter, PUCHAR Buffer256);
// Whether a byte address lies inside the part of the chip's eFuse array that a read (or a
// write) command can carry; FALSE for every address on a chip without eFuse access. The
// accessors mask an address to their command fields, so a caller with an address from outside
// checks it here first.
BOOLEAN HwEfuseAddressValid(PMP_ADAPTER Adapter, ULONG ByteAddress, BOOLEAN Write);
USHORT HwEfuseDecodeReadValue(PMP_ADAPTER Adapter, ULONG RegisterValue);
ULONG HwEfuseEncodeWriteCommand(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word);

// --- chip software reset -------------------------------------------------------------------

// Resets the MAC through CommandReg and waits up to 20 x 20 us for it to finish.
VOID HwSoftReset(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// Acknowledges whatever is pending on every interrupt status register of the chip.
VOID NICAckInterruptStatus(PMP_ADAPTER Adapter);
