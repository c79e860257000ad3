// The control side of the out-of-band management firmware: the driver-state handshake, the
// acknowledge handshake of the first interface generation, the OOB semaphore shared with the
// firmware, the firmware's stop and reset requests and the set-up of the controller's other
// PCI functions. Register protocol only: nothing here allocates or fails, and every wait on the
// firmware is a bounded poll that the caller's sequence survives.

#include "firmware/mgmt_firmware.h"
#include "hw/channel.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"
#include "miniport/data_path_services.h"
#include "miniport/outside_calls.h"

namespace {

// Codes of the driver-state handshake (EXT_MAC command byte on type 1, DASH_OCP 0x180 on 2).
constexpr UCHAR FwCodeDriverStarts = 5;
constexpr UCHAR FwCodeDriverStops = 6;
constexpr ULONG FwCodeStopAnswer = 0x25;
constexpr ULONG FwCodeResetDone = 0x26;

constexpr ULONG ExtMacFwCommand = 0xE8;
constexpr ULONG DashDoorbell = 0x30;
constexpr ULONG DashCode = 0x180;
constexpr ULONG DashFwRunning = 0x124;          // type 2: bit 0 while the firmware sees us
constexpr ULONG DashEngineReset = 0x150;        // type 2: bit 5 pulsed
constexpr ULONG DashEngineResetFlag = 0x80C;    // type 2: bit 24

constexpr USHORT StatusDriverSeen = 0x0800;     // type 1 bit 11
constexpr USHORT StatusAck = 0x4000;            // type 1 bit 14
constexpr USHORT StatusBit8 = 0x0100;

constexpr ULONG StateAttempts = 10;             // 10 ms apart: at most 100 ms
constexpr ULONG StateStallsPerAttempt = 200;
constexpr ULONG AckAttempts = 2000;             // 100 us apart
constexpr ULONG AckHandshakeUs = 200000;        // the whole handshake, looks and stalls
constexpr ULONG IdleReads = 2000;               // 50 us apart: at most 100 ms
// The OOB semaphore: passes while the firmware's flag stays up, and re-reads of the turn while
// the firmware keeps it, and about 20 ms of looks in all: a healthy firmware holds its window a
// few milliseconds, and the acquire runs at DISPATCH_LEVEL under DashLock (on ChipType 51,
// whose window is kicked, each look costs 2 ms). A device that reads all ones ends the waits.
constexpr ULONG SemaphorePasses = 2000;
constexpr ULONG SemaphoreTurnRereads = 2000;
constexpr ULONG SemaphoreWaitUs = 20000;
// One poll of the acknowledge handshake without waiting: the own flag, the firmware's flag,
// the status word, and the release (the turn byte's dword read and written, the own flag).
constexpr ULONG AckPollLooks = 6;
constexpr UCHAR FlagNotAnswering = 0xFF;        // the bytes hold 0 or 1
constexpr ULONG StallUs = 50;

constexpr UCHAR IdleBit = 0x20;                 // DashInterruptStatusReg bit 5
constexpr UCHAR EngineResetBit = 0x01;          // DashInterruptStatusReg bit 0
constexpr UCHAR I2cDriverRunning = 0x80;        // I2cEepromReg bit 7 on ChipType 54

BOOLEAN ChipIn(PMP_ADAPTER Adapter, ULONG First, ULONG Last)
{
    return Adapter->ChipType >= First && Adapter->ChipType <= Last;
}

// The status word of the first interface generation.
ULONG StatusWordAddress(PMP_ADAPTER Adapter)
{
    return ChipIn(Adapter, 51, 53) ? 0x10 : 0xB8;
}

struct OOB_BYTES {
    ULONG Own;
    ULONG Peer;
    ULONG Turn;
};

OOB_BYTES OobBytes(PMP_ADAPTER Adapter)
{
    if (ChipIn(Adapter, 55, 57)) {
        return {0x114, 0x110, 0x11C};
    }
    if (ChipIn(Adapter, 51, 53)) {
        return {0x17, 0x16, 0x9C};
    }
    return {0x07, 0x06, 0x9C};
}

// How an acquire of the OOB semaphore ended: taken, given up after the bound (the driver goes
// on as owner), or a device that reads all ones (nothing behind the window answers).
enum OOB_ACQUIRE { OobTaken, OobTimedOut, OobNotAnswering };
OOB_ACQUIRE AcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock, ULONG* WaitedUs);

VOID Stall10ms()
{
    for (ULONG i = 0; i < StateStallsPerAttempt; ++i) {
        NICDelayUs(StallUs);
    }
}

VOID RegSetBits8(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Bits)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>(HwReadReg8(Adapter, Offset) | Bits));
}

VOID RegClearBits8(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Bits)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>(HwReadReg8(Adapter, Offset) & ~Bits));
}

// One poll read of the handshake under DashLock; the lock is never held across the stall.
USHORT ReadStatusWord(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
    const USHORT value = HwDashOcpReadWord(Adapter, Address, TakeLock);
    HwSeqLockRelease(&dash);
    return value;
}

UCHAR ReadDashByte(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
    const UCHAR value = HwDashOcpReadByte(Adapter, Address, TakeLock);
    HwSeqLockRelease(&dash);
    return value;
}

VOID Type1DriverState(PMP_ADAPTER Adapter, BOOLEAN Starting, BOOLEAN TakeLock)
{
    const ULONG status = StatusWordAddress(Adapter);
    if (Starting && Adapter->ChipType == 54) {
        RegSetBits8(Adapter, I2cEepromReg, I2cDriverRunning);
    }
    {
        HW_SEQ_LOCK ext;
        HwSeqLockAcquire(&ext, &Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacFwCommand,
                            Starting ? FwCodeDriverStarts : FwCodeDriverStops, TakeLock);
        HwSeqLockRelease(&ext);
    }
    {
        HW_SEQ_LOCK dash;
        HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
        HwDashOcpWriteByte(Adapter, DashDoorbell, 1, TakeLock);
        HwSeqLockRelease(&dash);
    }
    for (ULONG attempt = 0; attempt < StateAttempts; ++attempt) {
        const BOOLEAN seen = (ReadStatusWord(Adapter, status, TakeLock) & StatusDriverSeen) != 0;
        if (seen == Starting) {
            break;
        }
        Stall10ms();
    }
    // Cleared only after the wait, also when it ran out.
    if (!Starting && Adapter->ChipType == 54) {
        RegClearBits8(Adapter, I2cEepromReg, I2cDriverRunning);
    }
}

VOID Type2DriverState(PMP_ADAPTER Adapter, BOOLEAN Starting, BOOLEAN TakeLock)
{
    if (!Starting) {
        HwDashWaitFwIdle(Adapter);
        RegClearBits8(Adapter, DashCtrlRegF8, 0x01);
    }
    {
        HW_SEQ_LOCK dash;
        HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
        HwDashOcpWriteByte(Adapter, DashCode, Starting ? FwCodeDriverStarts : FwCodeDriverStops,
                           TakeLock);
        const UCHAR bell = HwDashOcpReadByte(Adapter, DashDoorbell, TakeLock);
        HwDashOcpWriteByte(Adapter, DashDoorbell, static_cast<UCHAR>(bell | 1), TakeLock);
        HwSeqLockRelease(&dash);
    }
    for (ULONG attempt = 0; attempt < StateAttempts; ++attempt) {
        const BOOLEAN running = (ReadDashByte(Adapter, DashFwRunning, TakeLock) & 1) != 0;
        if (running == Starting) {
            break;
        }
        Stall10ms();
    }
}

// Read-modify-write of one field of the other PCI functions through the chip-side window.
template <typename Change>
VOID EachFunction(PMP_ADAPTER Adapter, ULONG LastFunction, ULONG WindowAddress, BOOLEAN TakeLock,
                  Change change)
{
    for (ULONG function = 1; function <= LastFunction; ++function) {
        HW_SEQ_LOCK cfg;
        HwSeqLockAcquire(&cfg, &Adapter->PciConfigLock, TakeLock);
        const ULONG value = HwPciConfigReadEx(Adapter, function, WindowAddress, TakeLock);
        HwPciConfigWriteEx(Adapter, function, WindowAddress, change(value), TakeLock);
        HwSeqLockRelease(&cfg);
    }
}

}  // namespace

// Any IRQL up to DISPATCH_LEVEL; at most 10 reads and 100 ms, outcome not reported.
VOID HwDashNotifyDriverState(PMP_ADAPTER Adapter, BOOLEAN Starting, BOOLEAN TakeLock)
{
    if (!Adapter->DashEnabled) {
        return;
    }
    // No message traffic may interleave with the handshake.
    HW_SEQ_LOCK send;
    HW_SEQ_LOCK recv;
    HwSeqLockAcquire(&send, &Adapter->FwSendLock, TakeLock);
    HwSeqLockAcquire(&recv, &Adapter->FwRecvLock, TakeLock);
    if (Adapter->DashType == 2) {
        Type2DriverState(Adapter, Starting, TakeLock);
    } else {
        Type1DriverState(Adapter, Starting, TakeLock);
    }
    HwSeqLockRelease(&recv);
    HwSeqLockRelease(&send);
}

// ChipType 51 and 52 after the receiver stops: polls 100 us apart, DashLock dropped between
// them so that other users of the window get through. At most 2000 polls and about 200 ms in
// all (each poll's window accesses counted with its stalls: on ChipType 51 each costs 2 ms).
// Each poll takes the semaphore; the handshake ends at the first acquire that runs out (a
// firmware that holds its window that long is not answering either), and at a device that reads
// all ones, which is told nothing and asked no more.
VOID HwDashNotifyFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG status = StatusWordAddress(Adapter);
    const ULONG lookUs = HwDashOcpAccessUs(Adapter);
    ULONG waitedUs = 0;
    OOB_ACQUIRE acquired;
    {
        HW_SEQ_LOCK dash;
        HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
        acquired = AcquireOobSemaphore(Adapter, TakeLock, &waitedUs);
        if (acquired != OobNotAnswering) {
            const USHORT word = HwDashOcpReadWord(Adapter, status, TakeLock);
            HwDashOcpWriteWord(Adapter, status, static_cast<USHORT>(word & ~StatusAck), TakeLock);
            HwReleaseOobSemaphore(Adapter, TakeLock);
            HwDashOcpWriteByte(Adapter, DashDoorbell, 1, TakeLock);
        }
        HwSeqLockRelease(&dash);
    }
    // The clear and the doorbell cost about what a poll does.
    ULONG spentUs = waitedUs + AckPollLooks * lookUs;
    for (ULONG attempt = 0; acquired == OobTaken && attempt < AckAttempts && spentUs < AckHandshakeUs;
         ++attempt) {
        HW_SEQ_LOCK dash;
        HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
        acquired = AcquireOobSemaphore(Adapter, TakeLock, &waitedUs);
        USHORT word = 0;
        if (acquired != OobNotAnswering) {
            word = HwDashOcpReadWord(Adapter, status, TakeLock);
            HwReleaseOobSemaphore(Adapter, TakeLock);
        }
        HwSeqLockRelease(&dash);
        if ((word & StatusAck) || acquired != OobTaken) {
            break;
        }
        NICDelayUs(StallUs);
        NICDelayUs(StallUs);
        spentUs += waitedUs + AckPollLooks * lookUs + 2 * StallUs;
    }
}

// The caller holds DashLock where it takes locks.
VOID HwDashSetOcp10Bit8(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (!Adapter->DashEnabled || !ChipIn(Adapter, 52, 54)) {
        return;
    }
    const ULONG status = StatusWordAddress(Adapter);
    const USHORT word = HwDashOcpReadWord(Adapter, status, TakeLock);
    HwDashOcpWriteWord(Adapter, status,
                       static_cast<USHORT>(On ? (word | StatusBit8) : (word & ~StatusBit8)),
                       TakeLock);
}

// Called with DashLock held. A firmware that holds the window past the waits' bounds is
// recorded (without latching) and the driver goes on as owner, so a dead firmware cannot stop it.
VOID HwAcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    ULONG waitedUs;
    (void)AcquireOobSemaphore(Adapter, TakeLock, &waitedUs);
}

namespace {

// The semaphore as HwAcquireOobSemaphore takes it, how the acquire ended (so that a caller that
// loops on the firmware can stop asking one that does not answer) and how long it waited: each
// look at a byte is a DASH_OCP access, which paces the waits, and is counted at the least time
// one takes. A firmware that has run an acquire out and not been seen to let go since is looked
// at once for the rest of that routine: one misbehaving firmware costs a routine one wait, not
// one per acquire; the next routine waits for a hold again.
OOB_ACQUIRE AcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock, ULONG* WaitedUs)
{
    *WaitedUs = 0;
    // All ones from a device gone, nothing at all through the blocked window of one whose
    // I/O is latched: no answer from the firmware can come.
    if (MpDeviceGone(Adapter) || HwIsIoErrorActive(Adapter)) {
        return OobNotAnswering;
    }
    const OOB_BYTES b = OobBytes(Adapter);
    const ULONG lookUs = HwDashOcpAccessUs(Adapter);
    HwDashOcpWriteByte(Adapter, b.Own, 1, TakeLock);
    UCHAR peer = HwDashOcpReadByte(Adapter, b.Peer, TakeLock);
    // A byte that reads all ones is a device that no longer answers (a lost configuration): no
    // wait can end that. The bounds are for a firmware.
    if (peer != 0 && peer != FlagNotAnswering && HwFwRoutineTimedOut(Adapter, HwFwOob)) {
        return OobTimedOut;
    }
    ULONG& waited = *WaitedUs;
    for (ULONG pass = 0; peer != 0 && peer != FlagNotAnswering; ) {
        UCHAR turn = HwDashOcpReadByte(Adapter, b.Turn, TakeLock);
        waited += lookUs;
        if (turn != 0 && turn != FlagNotAnswering) {
            // The firmware's turn: step back until it hands the turn over (or the device reads
            // all ones).
            HwDashOcpWriteByte(Adapter, b.Own, 0, TakeLock);
            waited += lookUs;
            for (ULONG reread = 0; turn != 0 && turn != FlagNotAnswering; ) {
                if (reread == SemaphoreTurnRereads || waited >= SemaphoreWaitUs) {
                    SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
                    break;
                }
                turn = HwDashOcpReadByte(Adapter, b.Turn, TakeLock);
                waited += lookUs;
                ++reread;
            }
            HwDashOcpWriteByte(Adapter, b.Own, 1, TakeLock);
            waited += lookUs;
        }
        peer = HwDashOcpReadByte(Adapter, b.Peer, TakeLock);
        waited += lookUs;
        if (peer != 0 && peer != FlagNotAnswering && (++pass == SemaphorePasses || waited >= SemaphoreWaitUs)) {
            SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
            HwFwRoutineRanOut(Adapter, HwFwOob);
            return OobTimedOut;
        }
    }
    if (peer == FlagNotAnswering) {
        return OobNotAnswering;
    }
    HwFwSemaphoreFreed(Adapter, HwFwOob);
    return OobTaken;
}

}  // namespace

// The turn passes to the firmware before the own flag drops.
VOID HwReleaseOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const OOB_BYTES b = OobBytes(Adapter);
    HwDashOcpWriteByte(Adapter, b.Turn, 1, TakeLock);
    HwDashOcpWriteByte(Adapter, b.Own, 0, TakeLock);
}

// DASH type 2 only (tested on DashType alone); at most 100 ms, silent on time-out. The event
// bits of the status register clear where a 1 is written: the acknowledge writes the idle bit
// alone, so that a message, reply or restart raised meanwhile stays for the service routine.
VOID HwDashWaitFwIdle(PMP_ADAPTER Adapter)
{
    if (Adapter->DashType != 2) {
        return;
    }
    RegClearBits8(Adapter, DashCtrlRegF9, 0x01);
    for (ULONG i = 0; i < IdleReads; ++i) {
        if (HwReadReg8(Adapter, DashInterruptStatusReg) & IdleBit) {
            break;
        }
        NICDelayUs(StallUs);
    }
    HwWriteReg8(Adapter, DashInterruptStatusReg, IdleBit);
}

// A code for the type-2 firmware, then its doorbell, under DashLock.
static VOID RingType2Code(PMP_ADAPTER Adapter, ULONG Code, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
    HwDashOcpWrite(Adapter, DashCode, Code, TakeLock);
    HwDashOcpWrite(Adapter, DashDoorbell, 1, TakeLock);
    HwSeqLockRelease(&dash);
}

// The stop answer (DASH type 2). Synchronised with the interrupt (TakeLock FALSE) it may stall
// up to the idle wait's 100 ms.
VOID HwDashNotifyCode25(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->DashType != 2) {
        return;
    }
    Adapter->DashFwStopping = 1;
    HwDashWaitFwIdle(Adapter);
    RegClearBits8(Adapter, DashCtrlRegF8, 0x01);
    RingType2Code(Adapter, FwCodeStopAnswer, TakeLock);
}

// Resets the firmware's message engine (DASH type 2); DashFwStopping is left as it is.
VOID HwDashResetFw(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->DashType != 2) {
        return;
    }
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, TakeLock);
    const ULONG engine = HwDashOcpRead(Adapter, DashEngineReset, TakeLock);
    HwDashOcpWrite(Adapter, DashEngineReset, engine | 0x20, TakeLock);
    HwDashOcpWrite(Adapter, DashEngineReset, engine & ~0x20u, TakeLock);
    // Bit 0 alone: the other event bits clear where a 1 is written.
    HwWriteReg8(Adapter, DashInterruptStatusReg, EngineResetBit);
    const ULONG flag = HwDashOcpRead(Adapter, DashEngineResetFlag, TakeLock);
    HwDashOcpWrite(Adapter, DashEngineResetFlag, flag | 0x01000000, TakeLock);
    HwSeqLockRelease(&dash);
}

VOID HwDashNotifyCode26(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->DashType != 2) {
        return;
    }
    RingType2Code(Adapter, FwCodeResetDone, TakeLock);
}

// PCI command byte of functions 1-4: I/O, memory and bus-master decoding := Value & 7.
VOID HwDashSetFnConfig1004(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    if (!ChipIn(Adapter, 55, 57)) {
        return;
    }
    EachFunction(Adapter, 4, 0x1004, TakeLock,
                 [&](ULONG v) { return (v & ~0x7u) | (Value & 0x7); });
}

// Link control of functions 1-4: ASPM bits 0-1 := Mode & 3, clock power management bit 8 := Flag.
VOID HwDashSetFnConfig3080(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN Flag, BOOLEAN TakeLock)
{
    if (!ChipIn(Adapter, 55, 57)) {
        return;
    }
    EachFunction(Adapter, 4, 0x3080, TakeLock, [&](ULONG v) {
        return (v & ~0x103u) | (Mode & 0x3) | (Flag ? 0x100u : 0u);
    });
}

// Power state of functions 1-3: mode 0 D0, mode 3 D3hot, other modes leave it as it is.
VOID HwDashSetFnConfig1044(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    if (!ChipIn(Adapter, 55, 57)) {
        return;
    }
    EachFunction(Adapter, 3, 0x1044, TakeLock, [&](ULONG v) {
        return Mode == 0 ? (v & ~0x3u) : Mode == 3 ? (v | 0x3u) : v;
    });
}
