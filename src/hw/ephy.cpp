// EPHY: the registers of the PCI Express PHY, one door carrying register number and data.

#include "hw/channel.h"

// 0xFFFF while the latch holds and after a time-out; 0 in D3.
USHORT HwEphyRead(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN TakeLock)
{
    HwTraceEnter("HwEphyRead", Register, 0);
    if (HwIsIoErrorActive(Adapter)) {
        HwTraceExit("HwEphyRead", 0xFFFF);
        return 0xFFFF;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        HwTraceExit("HwEphyRead", 0);
        return 0;
    }
    HW_I2C_BRACKET bracket;
    HwI2cBracketEnter(Adapter, TakeLock, &bracket);
    // A read command carries the register number with DoorFlag clear; the flag coming up later
    // tells that the data has arrived. A write uses the opposite polarity.
    HwWriteReg32(Adapter, EphyAccessReg, static_cast<ULONG>(Register) << DoorRegShift);
    ULONG last;
    USHORT result;
    // The data comes from a fresh register read made after the flag is seen, not from the value
    // the poll left in last.
    if (HwChannelPoll(Adapter, EphyAccessReg, DoorFlag, TRUE, &last)) {
        result = static_cast<USHORT>(HwReadReg32(Adapter, EphyAccessReg) & DoorDataMask);
    } else {
        SetHwIoErr(Adapter, HwIoReasonEphyRead, 0);
        result = 0xFFFF;
    }
    // Reached after success and time-out alike, so the bracket and then the access guard are
    // released in the reverse order of entry.
    HwI2cBracketLeave(Adapter, &bracket);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwEphyRead", result);
    HwChannelTail();
    return result;
}

VOID HwEphyWriteEx(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwEphyWriteEx", Register, Value);
    if ((Adapter->HwParaMask & HwParaMaskEphyWrite) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HW_I2C_BRACKET bracket;
    HwI2cBracketEnter(Adapter, TakeLock, &bracket);
    // The command goes out with DoorFlag set, and the poll waits for it to drop, which marks the
    // write as taken.
    HwWriteReg32(Adapter, EphyAccessReg,
                 DoorFlag | static_cast<ULONG>(Register) << DoorRegShift | Value);
    ULONG last;
    if (!HwChannelPoll(Adapter, EphyAccessReg, DoorFlag, FALSE, &last)) {
        SetHwIoErr(Adapter, HwIoReasonEphyWrite, 0);
    }
    HwI2cBracketLeave(Adapter, &bracket);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwEphyWriteEx", 0);
    HwChannelTail();
}

VOID HwEphyWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value)
{
    HwEphyWriteEx(Adapter, Register, Value, TRUE);
}

// Clearing comes before setting, so a bit present in both masks ends up set. Example: value 0x1234
// with ClearMask 0x00F0 and SetMask 0x0050 becomes 0x1204, then 0x1254.
VOID HwEphySetClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT ClearMask, USHORT SetMask)
{
    const USHORT value = HwEphyRead(Adapter, Register, TRUE);
    HwEphyWriteEx(Adapter, Register, static_cast<USHORT>((value & ~ClearMask) | SetMask), TRUE);
}

VOID HwEphyClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask)
{
    HwEphySetClearBits(Adapter, Register, Mask, 0);
}
