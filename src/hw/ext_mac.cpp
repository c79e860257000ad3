// EXT_MAC window: the extended MAC space, the MSI-X table and the out-of-band register space,
// all through ExtMacCmdReg / ExtMacDataReg with byte enables for byte and word accesses.

#include "hw/channel.h"

namespace {

// Byte position of the datum inside the 32-bit data register; callers multiply it by 8 to get the
// shift. A byte at 0x1D3 sits in lane 3 (shift 24), a word at 0x1D2 in lane 2 (shift 16). A dword
// is never shifted, whatever its low address bits.
ULONG ExtMacLane(ULONG Address, ULONG Size)
{
    return Size == 4 ? 0 : (Address & 3);
}

// Space type in bits 16-19, byte enables in 12-15; addresses from 0x1000 on have their bits
// 12-15 moved to bits 20-23 because the byte enables occupy that field. Byte and word
// accesses name the aligned dword; dword accesses pass the address as it is.
ULONG ExtMacCommand(ULONG SpaceType, ULONG Address, ULONG Size)
{
    ULONG address = Address & 0xFFFF;
    if (Size != 4) {
        address &= ~3u;
    }
    ULONG part = address;
    // Example: 0x1404 becomes 0x100404, while 0x0404 has bits 12-15 clear already and goes through
    // unchanged.
    if (address >= 0x1000) {
        part = ((address >> 12) & 0xF) << ExtMacHighAddrShift | (address & 0xFFF);
    }
    // The enables are derived from the caller's Address because the aligned copy has lost its two
    // low bits.
    return (SpaceType & 0xF) << ExtMacSpaceShift |
           HwByteEnables(Size, Address & 3) << DoorByteEnableShift | part;
}

// A result of 0 means that a time-out in this space is not reported through SetHwIoErr; the caller
// tests for it.
ULONG ExtMacReadReason(ULONG SpaceType)
{
    switch (SpaceType) {
    case EXT_MAC_SPACE_MAC: return HwIoReasonExtMacRead;
    case EXT_MAC_SPACE_OOB: return HwIoReasonOobRead;
    default: return 0;      // the MSI-X table records nothing
    }
}

ULONG ExtMacWriteReason(ULONG SpaceType)
{
    switch (SpaceType) {
    case EXT_MAC_SPACE_MAC: return HwIoReasonExtMacWrite;
    case EXT_MAC_SPACE_OOB: return HwIoReasonOobWrite;
    default: return 0;
    }
}

}  // namespace

// Stores *Value on every path, so the wrappers can pass an uninitialised variable. A latched
// error, an out-of-band channel that is not ready and a time-out give all ones in the access size;
// a refused HwAccessBegin gives 0. Only the return value tells these from real data.
BOOLEAN HwExtMacReadChecked(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Size,
                            BOOLEAN TakeLock, ULONG* Value)
{
    // Used twice: it trims the shifted data to the access size and serves as the all-ones result
    // of a failed read.
    const ULONG mask = HwSizeMask(Size);
    HwTraceEnter("HwExtMacRead", SpaceType << 16 | (Address & 0xFFFF), Size);
    if (HwIsIoErrorActive(Adapter)) {
        *Value = mask;
        HwTraceExit("HwExtMacRead", *Value);
        return FALSE;
    }
    // The out-of-band registers are meaningful only once the channel to them is set up.
    if (SpaceType == EXT_MAC_SPACE_OOB && Adapter->OobRequireReady && !Adapter->OobChannelReady) {
        *Value = mask;
        HwTraceExit("HwExtMacRead", *Value);
        return FALSE;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        *Value = 0;
        HwTraceExit("HwExtMacRead", *Value);
        return FALSE;
    }

    HwWriteReg32(Adapter, ExtMacCmdReg, ExtMacCommand(SpaceType, Address, Size));
    ULONG last;
    const BOOLEAN ready = HwChannelPoll(Adapter, ExtMacCmdReg, DoorFlag, TRUE, &last);
    if (ready) {
        *Value = (HwReadReg32(Adapter, ExtMacDataReg) >> (8 * ExtMacLane(Address, Size))) & mask;
    } else {
        *Value = mask;
        const ULONG reason = ExtMacReadReason(SpaceType);
        if (reason != 0) {
            SetHwIoErr(Adapter, reason, 0);
        }
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwExtMacRead", *Value);
    HwChannelTail();
    return ready;
}

// Handles every write size for the wrappers below. Nothing is returned: a masked, latched or
// refused write is dropped silently, and a time-out shows only through SetHwIoErr, for spaces that
// have a reason code.
VOID HwExtMacWriteSized(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Size,
                        ULONG Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwExtMacWrite", SpaceType << 16 | (Address & 0xFFFF), Value);
    if ((Adapter->HwParaMask & HwParaMaskExtMacWrite) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    // Some chips accept EXT_MAC writes only under the configuration-write unlock.
    if (Adapter->ExtMacWriteUnlock) {
        // Read-modify-write, so the other bits of the register survive the unlock.
        HwWriteReg8(Adapter, EepromCommandReg,
                    static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | EepromModeConfigWrite));
    }
    // The data must be in place before the command, since the command starts the transfer.
    // Example: byte 0xAB for address 0x1D3 is written as 0xAB000000, and the byte enables in the
    // command select that lane.
    HwWriteReg32(Adapter, ExtMacDataReg,
                 (Value & HwSizeMask(Size)) << (8 * ExtMacLane(Address, Size)));
    HwWriteReg32(Adapter, ExtMacCmdReg, DoorFlag | ExtMacCommand(SpaceType, Address, Size));
    ULONG last;
    if (!HwChannelPoll(Adapter, ExtMacCmdReg, DoorFlag, FALSE, &last)) {
        const ULONG reason = ExtMacWriteReason(SpaceType);
        if (reason != 0) {
            SetHwIoErr(Adapter, reason, 0);
        }
    }
    // Runs after a time-out too and before the access guard is released, so the unlock does not
    // outlast this access.
    if (Adapter->ExtMacWriteUnlock) {
        HwWriteReg8(Adapter, EepromCommandReg,
                    static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwExtMacWrite", 0);
    HwChannelTail();
}

// Drops the success flag: a failed read returns 0xFFFFFFFF or 0, which the caller cannot tell from
// register contents. Use HwExtMacReadChecked where that matters.
ULONG HwExtMacReadEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwExtMacReadChecked(Adapter, SpaceType, Address, 4, TakeLock, &value);
    return value;
}

ULONG HwExtMacRead(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address)
{
    return HwExtMacReadEx(Adapter, SpaceType, Address, TRUE);
}

// Skips only the lock; the latch, out-of-band readiness and HwAccessBegin checks still apply.
ULONG HwExtMacReadNoLock(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address)
{
    return HwExtMacReadEx(Adapter, SpaceType, Address, FALSE);
}

// The value is already shifted down and masked, so the cast loses nothing; most failures read as
// 0xFFFF.
USHORT HwExtMacReadWordEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwExtMacReadChecked(Adapter, SpaceType, Address, 2, TakeLock, &value);
    return static_cast<USHORT>(value);
}

USHORT HwExtMacReadWord(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address)
{
    return HwExtMacReadWordEx(Adapter, SpaceType, Address, TRUE);
}

// Unlike the dword and word reads, there is no variant with a preset lock choice: the caller
// passes TakeLock itself.
UCHAR HwExtMacReadByte(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwExtMacReadChecked(Adapter, SpaceType, Address, 1, TakeLock, &value);
    return static_cast<UCHAR>(value);
}

VOID HwExtMacWriteEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Value,
                     BOOLEAN TakeLock)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 4, Value, TakeLock);
}

VOID HwExtMacWrite(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, ULONG Value)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 4, Value, TRUE);
}

// Only the two addressed bytes are enabled, so no read of the surrounding dword is needed first.
VOID HwExtMacWriteWordEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, USHORT Value,
                         BOOLEAN TakeLock)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 2, Value, TakeLock);
}

VOID HwExtMacWriteWord(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, USHORT Value)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 2, Value, TRUE);
}

VOID HwExtMacWriteByteEx(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value,
                         BOOLEAN TakeLock)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 1, Value, TakeLock);
}

VOID HwExtMacWriteByte(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 1, Value, TRUE);
}

// Same checks and unlock sequence as HwExtMacWriteByte, with TakeLock FALSE.
VOID HwExtMacWriteByteNoLock(PMP_ADAPTER Adapter, ULONG SpaceType, ULONG Address, UCHAR Value)
{
    HwExtMacWriteSized(Adapter, SpaceType, Address, 1, Value, FALSE);
}
