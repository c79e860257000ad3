// Shared pieces of the indirect-access doors: lock handling, the access gate, the polled
// channel protocol, byte lanes, odd-address composition and the accessor trace.
// Private to the register-access code.
#pragma once

#include "hw_access.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"

// --- spin locks ----------------------------------------------------------------------------

// Takes a spin lock the way every driver lock is taken: at DISPATCH_LEVEL without an IRQL
// change, below it with a raise whose previous IRQL the lock keeps. Returns the form used,
// which the release needs.
BOOLEAN HwSpinLockAcquire(PNDIS_SPIN_LOCK Lock);
VOID HwSpinLockRelease(PNDIS_SPIN_LOCK Lock, BOOLEAN Raised);

// A register-sequence lock taken only when the caller's take-lock flag asks for it.
struct HW_SEQ_LOCK {
    PNDIS_SPIN_LOCK Lock;       // null when not taken
    BOOLEAN Raised;
};
VOID HwSeqLockAcquire(HW_SEQ_LOCK* Held, PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock);
VOID HwSeqLockRelease(HW_SEQ_LOCK* Held);

// The take-lock an accessor acts on for its own locks (HwAccessLock, the pin-register lock,
// the PHY door's DASH lock): the caller's, but FALSE while a crashing system's shutdown runs.
// Routines without a take-lock of their own (the PHY code download, the power-save switches)
// reach the accessors with TRUE from that shutdown too.
BOOLEAN HwAccessLocksAllowed(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- the access lock and the D3 refusal ----------------------------------------------------

struct HW_ACCESS_GUARD {
    BOOLEAN Held;
    BOOLEAN Raised;
};

// With TakeLock and HwAccessSerialize set, takes HwAccessLock and refuses (returns FALSE,
// nothing held) when the device is in D3. AlwaysTestD3 makes the D3 test whenever
// HwAccessSerialize is set, with or without the lock.
BOOLEAN HwAccessBegin(PMP_ADAPTER Adapter, BOOLEAN TakeLock, HW_ACCESS_GUARD* Guard,
                      BOOLEAN AlwaysTestD3 = FALSE);
VOID HwAccessEnd(PMP_ADAPTER Adapter, HW_ACCESS_GUARD* Guard);

// The bracket some chips need around PHY, EPHY and DASH_USB accesses: I2cEepromRegLock held
// and bit 1 of I2cEepromReg cleared. Does nothing on the other chips.
struct HW_I2C_BRACKET {
    BOOLEAN Active;
    HW_SEQ_LOCK Lock;
};
VOID HwI2cBracketEnter(PMP_ADAPTER Adapter, BOOLEAN TakeLock, HW_I2C_BRACKET* Bracket);
VOID HwI2cBracketLeave(PMP_ADAPTER Adapter, HW_I2C_BRACKET* Bracket);

// --- the polled channel --------------------------------------------------------------------

// Reads a door register; the default reads the window.
typedef ULONG (*HW_DOOR_READER)(PMP_ADAPTER Adapter, ULONG Register);

// Polls a door until (value & FlagMask) is non-zero (WantSet) or zero. Each round waits first
// (CHNLWTime microseconds, or a plain 1 us stall when it is 0), then reads; at most CHNLWCnt
// rounds (20000 when it is 0). Returns TRUE unless the bound ran out with the flag still
// wrong, or the door read all ones with the flag wanted clear (a device that no longer
// answers ends the wait at once); LastValue receives the last value read.
BOOLEAN HwChannelPoll(PMP_ADAPTER Adapter, ULONG Register, ULONG FlagMask, BOOLEAN WantSet,
                      ULONG* LastValue, HW_DOOR_READER Reader = nullptr);

// The 20-microsecond stall every channel access ends with, also after a time-out.
constexpr ULONG HwChannelTailUs = 20;
// What a door register reads when the device behind it does not answer.
constexpr ULONG DoorNotAnswering = 0xFFFFFFFF;
VOID HwChannelTail();

// Byte enables of a byte (Size 1), word (2) or dword (4) access at a byte lane.
ULONG HwByteEnables(ULONG Size, ULONG Lane);

// Mask of an access size: 0xFF, 0xFFFF or 0xFFFFFFFF.
constexpr ULONG HwSizeMask(ULONG Size)
{
    return Size == 1 ? 0xFFu : (Size == 2 ? 0xFFFFu : 0xFFFFFFFFu);
}

// --- composed 16-bit OCP accesses at odd addresses -----------------------------------------

typedef USHORT (*HW_OCP_READ)(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock);
typedef VOID (*HW_OCP_WRITE)(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock);

// An odd address reads the high byte of its own word as bits 0-7 and the low byte of the next
// word as bits 8-15; an odd write is two read-modify-writes. Even addresses are one access.
USHORT HwOcpComposedRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock, HW_OCP_READ Read);
VOID HwOcpComposedWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock,
                        HW_OCP_READ Read, HW_OCP_WRITE Write);

// --- bodies that tell whether a read really reached the hardware ---------------------------

// EXT_MAC access of Size bytes. Read: TRUE with *Value on success; FALSE with the failure
// value in *Value (all ones, or 0 on the D3 refusal).
BOOLEAN HwExtMacReadChecked(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Size,
                            BOOLEAN TakeLock, ULONG* Value);
VOID HwExtMacWriteSized(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Size,
                        ULONG Value, BOOLEAN TakeLock);

// DASH_OCP dispatcher read of Size bytes with the same contract.
BOOLEAN HwDashOcpReadChecked(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, BOOLEAN TakeLock,
                             ULONG* Value);

// Chip-side PCI configuration read with the same contract.
BOOLEAN HwPciConfigReadChecked(PMP_ADAPTER Adapter, ULONG Function, ULONG Address,
                               BOOLEAN TakeLock, ULONG* Value);

// --- accessor trace ------------------------------------------------------------------------

// Software-trace events on entry (space, address, value) and exit (result) of an accessor.
// They have no effect on behaviour.
VOID HwTraceEnter(const char* Accessor, ULONG Address, ULONG Value);
VOID HwTraceExit(const char* Accessor, ULONG Result);
