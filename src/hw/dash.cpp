// Windows into the management firmware's spaces (DASH_OCP, DASH_CPU, DASH_USB), the
// driver/firmware semaphore that keeps the two sides out of the DASH_OCP window at the same
// time, and the indexed wake-frame window that shares the EXT_MAC doors.

#include "hw/channel.h"

namespace {

// From this address on the firmware's OCP space takes byte and word writes only as part of a
// whole dword, so those writes become read-modify-writes of the aligned dword.
constexpr ULONG DashOcpDwordOnlyBase = 0x70;
// Wait after a DASH_OCP command on chips whose window must be kicked through CtrlReg7C.
constexpr ULONG DashOcpKickDelayUs = 2000;
constexpr ULONG WakeupWindowDelayUs = 100;
// The driver/firmware semaphore: a firmware that answers may keep its flag up for 2000 passes
// and the turn for 2000 re-reads of it (about 2 us and 1 us each), and one acquire waits for
// it about 20 ms at most (a healthy firmware holds the window a few milliseconds): the acquire
// runs at DISPATCH_LEVEL under the caller's locks. The bytes hold bit 0 only.
constexpr ULONG SemaphorePasses = 2000;
constexpr ULONG SemaphoreTurnReads = 2000;
constexpr ULONG SemaphoreWaitUs = 20000;
constexpr UCHAR SemaphoreNotAnswering = 0xFF;

ULONG DashOcpLane(ULONG Address, ULONG Size)
{
    return Size == 4 ? 0 : (Address & 3);
}

ULONG DashOcpCommand(ULONG Address, ULONG Size)
{
    if (Size == 4) {
        return Address | DoorByteEnableAll;
    }
    return HwByteEnables(Size, Address & 3) << DoorByteEnableShift | (Address & 0xFFC);
}

VOID DashOcpKick(PMP_ADAPTER Adapter)
{
    if (Adapter->DashOcpKick) {
        HwWriteReg32(Adapter, CtrlReg7C, 0);
        NICDelayUs(DashOcpKickDelayUs);
    }
}

// One DASH_OCP door read without the final stall. TRUE when the data came from the door.
BOOLEAN DashOcpDoorRead(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, BOOLEAN TakeLock,
                        ULONG* Value)
{
    const ULONG mask = HwSizeMask(Size);
    if (HwIsIoErrorActive(Adapter)) {
        *Value = mask;
        return FALSE;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        *Value = 0;
        return FALSE;
    }
    HwWriteReg32(Adapter, DashOcpCmdReg, DashOcpCommand(Address, Size));
    DashOcpKick(Adapter);
    ULONG last;
    const BOOLEAN ready = HwChannelPoll(Adapter, DashOcpCmdReg, DoorFlag, TRUE, &last);
    if (ready) {
        *Value = (HwReadReg32(Adapter, DashOcpDataReg) >> (8 * DashOcpLane(Address, Size))) & mask;
    } else {
        *Value = mask;
        SetHwIoErr(Adapter, HwIoReasonDashOcpRead, 0);
    }
    HwAccessEnd(Adapter, &guard);
    return ready;
}

// The method-1 read body of any size, with its final stall.
BOOLEAN DashOcpRawRead(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, BOOLEAN TakeLock,
                       ULONG* Value)
{
    HwTraceEnter("HwDashOcpReadRaw", Address, Size);
    BOOLEAN ok = DashOcpDoorRead(Adapter, Address, Size, TakeLock, Value);
    if (ok && Size == 2 && (Address & 3) == 3) {
        // A word at lane 3 straddles two dwords: the door gave its low byte only, the high
        // byte is the next address. The dispatcher takes the semaphore itself.
        if (Adapter->DashUseFwSemaphore) {
            HwReleaseDashSemaphore(Adapter);
        }
        ULONG high;
        ok = HwDashOcpReadChecked(Adapter, Address + 1, 1, TakeLock, &high);
        *Value = (*Value & 0xFF) | (high & 0xFF) << 8;
        if (Adapter->DashUseFwSemaphore) {
            HwAcquireDashSemaphore(Adapter);
        }
    }
    HwTraceExit("HwDashOcpReadRaw", *Value);
    HwChannelTail();
    return ok;
}

// The method-1 write body of any size.
VOID DashOcpRawWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, ULONG Value,
                     BOOLEAN TakeLock)
{
    HwTraceEnter("HwDashOcpWriteRaw", Address, Value);
    if ((Adapter->HwParaMask & HwParaMaskDashOcpWrite) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    const ULONG lane = DashOcpLane(Address, Size);
    if (Size != 4 && Address >= DashOcpDwordOnlyBase && (Size == 1 || lane == 0 || lane == 2)) {
        const ULONG aligned = Address & ~3u;
        if (Adapter->DashUseFwSemaphore) {
            HwReleaseDashSemaphore(Adapter);
        }
        // A dword that could not be read is not written back: all ones would land in the
        // neighbouring bytes.
        ULONG dword;
        if (HwDashOcpReadChecked(Adapter, aligned, 4, TakeLock, &dword)) {
            const ULONG shift = 8 * lane;
            const ULONG mask = HwSizeMask(Size) << shift;
            HwDashOcpWrite(Adapter, aligned, (dword & ~mask) | ((Value << shift) & mask), TakeLock);
        }
        if (Adapter->DashUseFwSemaphore) {
            HwAcquireDashSemaphore(Adapter);
        }
        return;
    }

    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HwWriteReg32(Adapter, DashOcpDataReg, (Value & HwSizeMask(Size)) << (8 * lane));
    HwWriteReg32(Adapter, DashOcpCmdReg, DoorFlag | DashOcpCommand(Address, Size));
    DashOcpKick(Adapter);
    ULONG last;
    if (!HwChannelPoll(Adapter, DashOcpCmdReg, DoorFlag, FALSE, &last)) {
        SetHwIoErr(Adapter, HwIoReasonDashOcpWrite, 0);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwDashOcpWriteRaw", 0);
    HwChannelTail();
}

VOID DashOcpDispatchWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, ULONG Value,
                          BOOLEAN TakeLock)
{
    HwAcquireDashSemaphore(Adapter);
    if (Adapter->DashOcpMethod == 1) {
        DashOcpRawWrite(Adapter, Address, Size, Value, TakeLock);
    } else if (Adapter->DashOcpMethod == 2) {
        HW_SEQ_LOCK extMac;
        HwSeqLockAcquire(&extMac, &Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteSized(Adapter, EXT_MAC_SPACE_OOB, Address, Size, Value, TakeLock);
        HwSeqLockRelease(&extMac);
    }
    HwReleaseDashSemaphore(Adapter);
}

BOOLEAN BusReadByte(PMP_ADAPTER Adapter, ULONG Offset, UCHAR* Value)
{
    return NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, Value, 1) == 1;
}

}  // namespace

// --- DASH_OCP ------------------------------------------------------------------------------

BOOLEAN HwDashOcpReadChecked(PMP_ADAPTER Adapter, ULONG Address, ULONG Size, BOOLEAN TakeLock,
                             ULONG* Value)
{
    BOOLEAN ok = FALSE;
    HwAcquireDashSemaphore(Adapter);
    if (Adapter->DashOcpMethod == 1) {
        ok = DashOcpRawRead(Adapter, Address, Size, TakeLock, Value);
    } else if (Adapter->DashOcpMethod == 2) {
        HW_SEQ_LOCK extMac;
        HwSeqLockAcquire(&extMac, &Adapter->ExtMacLock, TakeLock);
        ok = HwExtMacReadChecked(Adapter, EXT_MAC_SPACE_OOB, Address, Size, TakeLock, Value);
        HwSeqLockRelease(&extMac);
    } else {
        *Value = HwSizeMask(Size);
    }
    HwReleaseDashSemaphore(Adapter);
    return ok;
}

UCHAR HwDashOcpReadByte(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwDashOcpReadChecked(Adapter, Address, 1, TakeLock, &value);
    return static_cast<UCHAR>(value);
}

ULONG HwDashOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwDashOcpReadChecked(Adapter, Address, 4, TakeLock, &value);
    return value;
}

USHORT HwDashOcpReadWord(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwDashOcpReadChecked(Adapter, Address, 2, TakeLock, &value);
    return static_cast<USHORT>(value);
}

VOID HwDashOcpWriteByte(PMP_ADAPTER Adapter, ULONG Address, UCHAR Value, BOOLEAN TakeLock)
{
    DashOcpDispatchWrite(Adapter, Address, 1, Value, TakeLock);
}

VOID HwDashOcpWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    DashOcpDispatchWrite(Adapter, Address, 4, Value, TakeLock);
}

VOID HwDashOcpWriteWord(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock)
{
    DashOcpDispatchWrite(Adapter, Address, 2, Value, TakeLock);
}

UCHAR HwDashOcpReadByteRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    DashOcpRawRead(Adapter, Address, 1, TakeLock, &value);
    return static_cast<UCHAR>(value);
}

ULONG HwDashOcpReadRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    DashOcpRawRead(Adapter, Address, 4, TakeLock, &value);
    return value;
}

USHORT HwDashOcpReadWordRaw(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    DashOcpRawRead(Adapter, Address, 2, TakeLock, &value);
    return static_cast<USHORT>(value);
}

VOID HwDashOcpWriteByteRaw(PMP_ADAPTER Adapter, ULONG Address, UCHAR Value, BOOLEAN TakeLock)
{
    DashOcpRawWrite(Adapter, Address, 1, Value, TakeLock);
}

// Takes the access lock only with TakeLock: the PHY door of one chip calls it while holding it.
VOID HwDashOcpWriteRaw(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    DashOcpRawWrite(Adapter, Address, 4, Value, TakeLock);
}

VOID HwDashOcpWriteWordRaw(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock)
{
    DashOcpRawWrite(Adapter, Address, 2, Value, TakeLock);
}

// --- DASH_CPU and DASH_USB ----------------------------------------------------------------

namespace {

// The two windows differ only in their registers, reasons and write-block bit, in what a D3
// refusal reads, and in the pin-register bracket the USB window needs on two chips.
struct DASH_WINDOW {
    const char* Name;
    ULONG CmdReg;
    ULONG DataReg;
    ULONG ReadReason;
    ULONG WriteReason;
    ULONG BlockBit;
    ULONG D3Read;
    BOOLEAN Bracket;
};

constexpr DASH_WINDOW DashCpuWindow = {"HwDashCpu", DashCpuCmdReg, DashCpuDataReg,
                                       HwIoReasonDashCpuRead, HwIoReasonDashCpuWrite,
                                       HwParaMaskDashCpuWrite, 0xFFFFFFFF, FALSE};
constexpr DASH_WINDOW DashUsbWindow = {"HwDashUsb", DashUsbCmdReg, DashUsbDataReg,
                                       HwIoReasonDashUsbRead, HwIoReasonDashUsbWrite,
                                       HwParaMaskDashUsbWrite, 0, TRUE};

// 0xFFFFFFFF while the latch holds and after a time-out; the window's D3 value in D3.
ULONG DashWindowRead(PMP_ADAPTER Adapter, const DASH_WINDOW& Window, ULONG Address,
                     BOOLEAN TakeLock)
{
    HwTraceEnter(Window.Name, Address, 0);
    if (HwIsIoErrorActive(Adapter)) {
        HwTraceExit(Window.Name, 0xFFFFFFFF);
        return 0xFFFFFFFF;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        HwTraceExit(Window.Name, Window.D3Read);
        return Window.D3Read;
    }
    HW_I2C_BRACKET bracket = {};
    if (Window.Bracket) {
        HwI2cBracketEnter(Adapter, TakeLock, &bracket);
    }
    HwWriteReg32(Adapter, Window.CmdReg, Address | DoorByteEnableAll);
    ULONG last;
    ULONG result;
    if (HwChannelPoll(Adapter, Window.CmdReg, DoorFlag, TRUE, &last)) {
        result = HwReadReg32(Adapter, Window.DataReg);
    } else {
        result = 0xFFFFFFFF;
        SetHwIoErr(Adapter, Window.ReadReason, 0);
    }
    HwI2cBracketLeave(Adapter, &bracket);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit(Window.Name, result);
    HwChannelTail();
    return result;
}

VOID DashWindowWrite(PMP_ADAPTER Adapter, const DASH_WINDOW& Window, ULONG Address, ULONG Value,
                     BOOLEAN TakeLock)
{
    HwTraceEnter(Window.Name, Address, Value);
    if ((Adapter->HwParaMask & Window.BlockBit) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HW_I2C_BRACKET bracket = {};
    if (Window.Bracket) {
        HwI2cBracketEnter(Adapter, TakeLock, &bracket);
    }
    HwWriteReg32(Adapter, Window.DataReg, Value);
    HwWriteReg32(Adapter, Window.CmdReg, DoorFlag | Address | DoorByteEnableAll);
    ULONG last;
    if (!HwChannelPoll(Adapter, Window.CmdReg, DoorFlag, FALSE, &last)) {
        SetHwIoErr(Adapter, Window.WriteReason, 0);
    }
    HwI2cBracketLeave(Adapter, &bracket);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit(Window.Name, 0);
    HwChannelTail();
}

}  // namespace

ULONG HwDashCpuRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    return DashWindowRead(Adapter, DashCpuWindow, Address, TakeLock);
}

VOID HwDashCpuWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    DashWindowWrite(Adapter, DashCpuWindow, Address, Value, TakeLock);
}

// No take-lock argument: the access lock is taken whenever access is serialised.
ULONG HwDashUsbRead(PMP_ADAPTER Adapter, ULONG Address)
{
    return DashWindowRead(Adapter, DashUsbWindow, Address, TRUE);
}

VOID HwDashUsbWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value)
{
    DashWindowWrite(Adapter, DashUsbWindow, Address, Value, TRUE);
}

// --- wake-frame window ---------------------------------------------------------------------

// No handshake: the chip answers within a fixed 100 us. 0xFFFFFFFF while the latch holds and
// in D3.
ULONG HwWakeupRegRead(PMP_ADAPTER Adapter, ULONG Index)
{
    HwTraceEnter("HwWakeupRegRead", Index, 0);
    HW_ACCESS_GUARD guard;
    if (HwIsIoErrorActive(Adapter) || !HwAccessBegin(Adapter, TRUE, &guard)) {
        HwTraceExit("HwWakeupRegRead", 0xFFFFFFFF);
        return 0xFFFFFFFF;
    }
    HwWriteReg32(Adapter, ExtMacCmdReg, Index & WakeupIndexMask);
    NICDelayUs(WakeupWindowDelayUs);
    const ULONG result = HwReadReg32(Adapter, ExtMacDataReg);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwWakeupRegRead", result);
    return result;
}

VOID HwWakeupRegWrite(PMP_ADAPTER Adapter, ULONG Index, ULONG Value)
{
    HwTraceEnter("HwWakeupRegWrite", Index, Value);
    HW_ACCESS_GUARD guard;
    if (HwIsIoErrorActive(Adapter) || !HwAccessBegin(Adapter, TRUE, &guard)) {
        return;
    }
    HwWriteReg32(Adapter, ExtMacDataReg, Value);
    HwWriteReg32(Adapter, ExtMacCmdReg, (Index & WakeupIndexMask) | WakeupWrite);
    NICDelayUs(WakeupWindowDelayUs);
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwWakeupRegWrite", 0);
}

// --- driver/firmware semaphore -------------------------------------------------------------

// Two-party mutual exclusion with the firmware (Dekker's algorithm) over three configuration
// bytes: our flag, the firmware's flag, and the turn. Bounded by the passes, the turn re-reads
// and the time waited (its 1 us stalls): a firmware that holds the window past the bound is
// recorded (no latch) and the caller goes on with its access. A firmware that has run an
// acquire out costs the routine that met it one such wait, not one per access: until it is seen
// to let go, that routine's acquires look once; the next routine waits for a hold again, as a
// healthy firmware's holds must be waited out. A byte that reads all ones is a device that no
// longer answers, which no wait can change: it ends the waits.
VOID HwAcquireDashSemaphore(PMP_ADAPTER Adapter)
{
    // A removed device reads all ones: its flag and turn would look held on every access.
    if (!Adapter->DashUseFwSemaphore || MpDeviceGone(Adapter)) {
        return;
    }
    HwPciConfigSetBits(Adapter, DriverFwSemaphoreDriver, 1, 1);
    UCHAR peer;
    if (!BusReadByte(Adapter, DriverFwSemaphoreFirmware, &peer)) {
        return;
    }
    if ((peer & 1) != 0 && peer != SemaphoreNotAnswering && HwFwRoutineTimedOut(Adapter, HwFwDashWindow)) {
        return;
    }
    ULONG waitedUs = 0;
    for (ULONG passes = 0;;) {
        if ((peer & 1) == 0 || peer == SemaphoreNotAnswering) {
            HwFwSemaphoreFreed(Adapter, HwFwDashWindow);
            return;
        }
        UCHAR turn;
        if (BusReadByte(Adapter, DriverFwSemaphoreTurn, &turn) && (turn & 1) != 0) {
            // The firmware has priority: step back until it hands the turn over.
            HwPciConfigClearBits(Adapter, DriverFwSemaphoreDriver, 1, 1);
            ULONG reads = 0;
            BOOLEAN ok = BusReadByte(Adapter, DriverFwSemaphoreTurn, &turn);
            while (ok && (turn & 1) != 0 && turn != SemaphoreNotAnswering) {
                ok = BusReadByte(Adapter, DriverFwSemaphoreTurn, &turn);
                KeStallExecutionProcessor(1);
                ++waitedUs;
                if (++reads > SemaphoreTurnReads || waitedUs >= SemaphoreWaitUs) {
                    SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
                    break;
                }
            }
            HwPciConfigSetBits(Adapter, DriverFwSemaphoreDriver, 1, 1);
        }
        const BOOLEAN ok = BusReadByte(Adapter, DriverFwSemaphoreFirmware, &peer);
        KeStallExecutionProcessor(1);
        ++waitedUs;
        if (++passes > SemaphorePasses || waitedUs >= SemaphoreWaitUs) {
            SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
            if (ok && (peer & 1) != 0 && peer != SemaphoreNotAnswering) {
                HwFwRoutineRanOut(Adapter, HwFwDashWindow);
            }
            return;
        }
        KeStallExecutionProcessor(1);
        ++waitedUs;
        if (!ok) {
            return;
        }
    }
}

ULONG HwDashOcpAccessUs(PMP_ADAPTER Adapter)
{
    return HwChannelTailUs + 1 + (Adapter->DashOcpKick ? DashOcpKickDelayUs : 0);
}

VOID HwReleaseDashSemaphore(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashUseFwSemaphore || MpDeviceGone(Adapter)) {
        return;
    }
    HwPciConfigSetBits(Adapter, DriverFwSemaphoreTurn, 1, 1);
    HwPciConfigClearBits(Adapter, DriverFwSemaphoreDriver, 1, 1);
}
