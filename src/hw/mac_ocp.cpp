// MAC OCP: the 16-bit register space of the MAC and its microcontroller. The door has no
// handshake: the read data is in the register as soon as the command is written, and a write
// is taken at once.

#include "hw/channel.h"

namespace {

ULONG MacOcpCommand(ULONG Address)
{
    return ((Address >> 1) & 0x7FFF) << DoorOcpShift;
}

}  // namespace

// 0xFFFF while the latch holds and in D3.
USHORT HwMacOcpReadRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    HwTraceEnter("HwMacOcpReadRaw", Address, 0);
    HW_ACCESS_GUARD guard;
    if (HwIsIoErrorActive(Adapter) || !HwAccessBegin(Adapter, TakeLock, &guard)) {
        HwTraceExit("HwMacOcpReadRaw", 0xFFFF);
        return 0xFFFF;
    }
    HwWriteReg32(Adapter, MacOcpAccessReg, MacOcpCommand(Address));
    const USHORT result = static_cast<USHORT>(HwReadReg32(Adapter, MacOcpAccessReg) & DoorDataMask);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwMacOcpReadRaw", result);
    return result;
}

VOID HwMacOcpWriteRaw(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwMacOcpWriteRaw", Address, Value);
    if ((Adapter->HwParaMask & HwParaMaskMacOcpWrite) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HwWriteReg32(Adapter, MacOcpAccessReg, DoorFlag | MacOcpCommand(Address) | Value);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwMacOcpWriteRaw", 0);
}

// Callers that need an odd-address write to be atomic hold MacOcpLock: it is two independent
// read-modify-writes.
USHORT HwMacOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    return HwOcpComposedRead(Adapter, Address, TakeLock, HwMacOcpReadRaw);
}

VOID HwMacOcpWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock)
{
    HwOcpComposedWrite(Adapter, Address, Value, TakeLock, HwMacOcpReadRaw, HwMacOcpWriteRaw);
}
