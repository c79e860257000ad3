// PHY access: the clause-22 registers through the PHY door (or the PHY's OCP space on chips
// that expose it), the diagnostic OCP path, the bit-banged management interface, and the
// filters that keep the PHY untouched while a diagnostic tool owns it or in single-PHY mode.

#include "hw/channel.h"

namespace {

// DASH_OCP address at which ChipType 51 mirrors the PHY door when its firmware is not in use.
constexpr ULONG DashPhyDoorAddress = 0x60;
// DASH_OCP word through which ChipType 52 and its firmware share the PHY.
constexpr ULONG DashPhyShareWord = 0x10;
constexpr USHORT DashPhyShareBit = 0x0200;

constexpr ULONG PhyOcpPollRounds = 100;

BOOLEAN PhyDoorViaDash(PMP_ADAPTER Adapter)
{
    return Adapter->ChipType == 51 && !Adapter->DashEnabled;
}

ULONG PhyDoorReadViaDash(PMP_ADAPTER Adapter, ULONG /*Register*/)
{
    return HwDashOcpRead(Adapter, DashPhyDoorAddress, FALSE);
}

ULONG PhyDoorRead(PMP_ADAPTER Adapter, BOOLEAN ViaDash)
{
    return ViaDash ? PhyDoorReadViaDash(Adapter, PhyAccessReg) : HwReadReg32(Adapter, PhyAccessReg);
}

VOID PhyDoorWrite(PMP_ADAPTER Adapter, BOOLEAN ViaDash, ULONG Command)
{
    if (ViaDash) {
        HwDashOcpWrite(Adapter, DashPhyDoorAddress, Command, FALSE);
    } else {
        HwWriteReg32(Adapter, PhyAccessReg, Command);
    }
}

// ChipType 52: the management firmware drives the PHY too. Before an access the driver drops
// the firmware's share bit; after it, a pulse of the bit hands the PHY back.
VOID PhyFirmwareShareBegin(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, HwAccessLocksAllowed(Adapter, TakeLock));
    ULONG word;
    if (HwDashOcpReadChecked(Adapter, DashPhyShareWord, 2, TakeLock, &word) &&
        (word & DashPhyShareBit) != 0) {
        HwDashOcpWriteWord(Adapter, DashPhyShareWord, static_cast<USHORT>(word & ~DashPhyShareBit),
                           TakeLock);
    }
    HwSeqLockRelease(&dash);
}

VOID PhyFirmwareShareEnd(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK dash;
    HwSeqLockAcquire(&dash, &Adapter->DashLock, HwAccessLocksAllowed(Adapter, TakeLock));
    ULONG word;
    if (HwDashOcpReadChecked(Adapter, DashPhyShareWord, 2, TakeLock, &word)) {
        HwDashOcpWriteWord(Adapter, DashPhyShareWord, static_cast<USHORT>(word | DashPhyShareBit),
                           TakeLock);
        HwDashOcpWriteWord(Adapter, DashPhyShareWord, static_cast<USHORT>(word & ~DashPhyShareBit),
                           TakeLock);
    }
    HwSeqLockRelease(&dash);
}

// The PHY_OCP door has its own short poll: 100 rounds of a 1 us stall and a read.
BOOLEAN PhyOcpPoll(PMP_ADAPTER Adapter, BOOLEAN WantSet, ULONG* LastValue)
{
    ULONG value = 0;
    for (ULONG round = 0; round < PhyOcpPollRounds; ++round) {
        KeStallExecutionProcessor(1);
        value = HwReadReg32(Adapter, PhyOcpAccessReg);
        if (((value & DoorFlag) != 0) == WantSet) {
            *LastValue = value;
            return TRUE;
        }
    }
    *LastValue = value;
    return FALSE;
}

ULONG PhyOcpCommand(ULONG Address)
{
    return ((Address >> 1) & 0x7FFF) << DoorOcpShift;
}

// What surrounds one PHY door access: the firmware share step of ChipType 52, the DASH
// sequence lock of the mirrored door (held around the whole access so that it is always taken
// outside the access lock), the access lock with its D3 refusal and the pin-register bracket.
struct PHY_DOOR_ACCESS {
    BOOLEAN ViaDash;
    BOOLEAN TakeLock;
    HW_SEQ_LOCK Dash;
    HW_ACCESS_GUARD Guard;
    HW_I2C_BRACKET Bracket;
};

// FALSE when D3 refuses the access; nothing is held then.
BOOLEAN PhyDoorBegin(PMP_ADAPTER Adapter, BOOLEAN TakeLock, PHY_DOOR_ACCESS* Access)
{
    Access->ViaDash = PhyDoorViaDash(Adapter);
    Access->TakeLock = TakeLock;
    if (Adapter->ChipType == 52) {
        PhyFirmwareShareBegin(Adapter, TakeLock);
    }
    HwSeqLockAcquire(&Access->Dash, &Adapter->DashLock,
                     HwAccessLocksAllowed(Adapter, TakeLock) && Access->ViaDash);
    if (!HwAccessBegin(Adapter, TakeLock, &Access->Guard)) {
        HwSeqLockRelease(&Access->Dash);
        return FALSE;
    }
    HwI2cBracketEnter(Adapter, TakeLock, &Access->Bracket);
    return TRUE;
}

VOID PhyDoorEnd(PMP_ADAPTER Adapter, PHY_DOOR_ACCESS* Access)
{
    HwI2cBracketLeave(Adapter, &Access->Bracket);
    HwAccessEnd(Adapter, &Access->Guard);
    HwSeqLockRelease(&Access->Dash);
    if (Adapter->ChipType == 52) {
        PhyFirmwareShareEnd(Adapter, Access->TakeLock);
    }
    if (!Adapter->PhyOcpMode) {
        HwChannelTail();
    }
}

}  // namespace

// --- PHY door ------------------------------------------------------------------------------

// Body of every PHY read. PASSIVE or DISPATCH_LEVEL. Returns 0xFFFF while the latch holds or
// after a time-out of a powered PHY, 0 for the single-PHY filter and the D3 refusal.
USHORT HwMdioReadEx(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN TakeLock)
{
    HwTraceEnter("HwMdioReadEx", Register, 0);
    if (HwIsIoErrorActive(Adapter)) {
        HwTraceExit("HwMdioReadEx", 0xFFFF);
        return 0xFFFF;
    }
    // In single-PHY mode only page 0 registers 0-10 and 15 may be read.
    if (Adapter->SinglePhyMode && !Adapter->SinglePhyDebugMode &&
        (Adapter->PhyPage != 0 || (Register > 10 && Register != 15))) {
        HwTraceExit("HwMdioReadEx", 0);
        return 0;
    }

    PHY_DOOR_ACCESS access;
    if (!PhyDoorBegin(Adapter, TakeLock, &access)) {
        HwTraceExit("HwMdioReadEx", 0);
        return 0;
    }
    const BOOLEAN viaDash = access.ViaDash;

    USHORT result;
    if (Adapter->PhyOcpMode) {
        result = HwPhyOcpReadPaged(Adapter, Adapter->PhyPage, Register, FALSE);
    } else {
        PhyDoorWrite(Adapter, viaDash, static_cast<ULONG>(Register) << DoorRegShift);
        ULONG last;
        const BOOLEAN ready = HwChannelPoll(Adapter, PhyAccessReg, DoorFlag, TRUE, &last,
                                            viaDash ? PhyDoorReadViaDash : nullptr);
        if (!ready && Adapter->PhyPowered) {
            SetHwIoErr(Adapter, HwIoReasonPhyRead, 0);
            result = 0xFFFF;
        } else {
            // The oldest PCI parts latch the data a moment after the flag.
            if (Adapter->ChipType == 5 || Adapter->ChipType == 6) {
                KeStallExecutionProcessor(1);
            }
            result = static_cast<USHORT>(PhyDoorRead(Adapter, viaDash) & DoorDataMask);
        }
    }

    PhyDoorEnd(Adapter, &access);
    HwTraceExit("HwMdioReadEx", result);
    return result;
}

USHORT HwMdioRead(PMP_ADAPTER Adapter, UCHAR Register)
{
    return HwMdioReadEx(Adapter, Register, TRUE);
}

USHORT HwMdioReadNoLock(PMP_ADAPTER Adapter, UCHAR Register)
{
    return HwMdioReadEx(Adapter, Register, FALSE);
}

// Unfiltered PHY write: only HwParaMask bit 0 and the D3 refusal stop it. A write of register
// 31 records the page first; in PhyOcpMode that is all it does.
VOID HwMdioWriteRaw(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwMdioWriteRaw", Register, Value);
    if (Adapter->HwParaMask & HwParaMaskPhyWrite) {
        return;
    }
    if (Register == 31) {
        Adapter->PhyPage = Value;
        if (Adapter->PhyOcpMode) {
            return;
        }
    }

    PHY_DOOR_ACCESS access;
    if (!PhyDoorBegin(Adapter, TakeLock, &access)) {
        return;
    }
    const BOOLEAN viaDash = access.ViaDash;

    if (!Adapter->PhyOcpMode) {
        PhyDoorWrite(Adapter, viaDash,
                     DoorFlag | static_cast<ULONG>(Register) << DoorRegShift | Value);
        ULONG last;
        if (!HwChannelPoll(Adapter, PhyAccessReg, DoorFlag, FALSE, &last,
                           viaDash ? PhyDoorReadViaDash : nullptr) &&
            Adapter->PhyPowered) {
            SetHwIoErr(Adapter, HwIoReasonPhyWrite, 0);
        }
    } else if (Adapter->PhyLockedByDiag) {
        HwPhyOcpDiagWrite(Adapter, Register, Value, FALSE);
    } else {
        HwPhyOcpWritePaged(Adapter, Adapter->PhyPage, Register, Value, FALSE);
    }

    PhyDoorEnd(Adapter, &access);
    HwTraceExit("HwMdioWriteRaw", 0);
}

VOID HwMdioWriteRawLocked(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value)
{
    HwMdioWriteRaw(Adapter, Register, Value, TRUE);
}

// Body of every ordinary PHY write. Dropped while a diagnostic tool holds the PHY, while the
// latch holds, and in single-PHY mode for anything but page 0 registers 0-10 and 15 (the page
// may only be set back to 0).
VOID HwMdioWriteEx(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock)
{
    if (Adapter->PhyLockedByDiag || HwIsIoErrorActive(Adapter)) {
        return;
    }
    if (Adapter->SinglePhyMode) {
        const BOOLEAN blocked = Register == 31 ? Value != 0 : (Register > 10 && Register != 15);
        if (blocked || Adapter->PhyPage != 0) {
            return;
        }
    }
    HwMdioWriteRaw(Adapter, Register, Value, TakeLock);
}

VOID HwMdioWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value)
{
    HwMdioWriteEx(Adapter, Register, Value, TRUE);
}

VOID HwMdioWriteNoLock(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value)
{
    HwMdioWriteEx(Adapter, Register, Value, FALSE);
}

VOID HwPhySetClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT ClearMask, USHORT SetMask)
{
    const USHORT value = HwMdioReadEx(Adapter, Register, TRUE);
    HwMdioWriteEx(Adapter, Register, static_cast<USHORT>((value & ~ClearMask) | SetMask), TRUE);
}

VOID HwPhyClearBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask)
{
    HwPhySetClearBits(Adapter, Register, Mask, 0);
}

// --- PHY_OCP door --------------------------------------------------------------------------

// 0xFFFF while the latch holds, in D3 and after a time-out of a powered PHY.
USHORT HwPhyOcpRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    HwTraceEnter("HwPhyOcpRead", Address, 0);
    HW_ACCESS_GUARD guard;
    if (HwIsIoErrorActive(Adapter) || !HwAccessBegin(Adapter, TakeLock, &guard)) {
        HwTraceExit("HwPhyOcpRead", 0xFFFF);
        return 0xFFFF;
    }
    HwWriteReg32(Adapter, PhyOcpAccessReg, PhyOcpCommand(Address));
    ULONG last;
    USHORT result;
    if (!PhyOcpPoll(Adapter, TRUE, &last) && Adapter->PhyPowered) {
        SetHwIoErr(Adapter, HwIoReasonPhyOcp, 0);
        result = 0xFFFF;
    } else {
        result = static_cast<USHORT>(last & DoorDataMask);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwPhyOcpRead", result);
    return result;
}

VOID HwPhyOcpWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwPhyOcpWrite", Address, Value);
    if ((Adapter->HwParaMask & HwParaMaskPhyOcpWrite) || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HwWriteReg32(Adapter, PhyOcpAccessReg, DoorFlag | PhyOcpCommand(Address) | Value);
    ULONG last;
    if (!PhyOcpPoll(Adapter, FALSE, &last) && Adapter->PhyPowered) {
        SetHwIoErr(Adapter, HwIoReasonPhyOcp, 0);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwPhyOcpWrite", 0);
}

// Page 0 registers 0-31 live at OCP 0xA400-0xA43E; on any other page registers 16-31 are
// page * 16 + (register - 16) * 2, e.g. page 0x0A43 register 16 is 0xA430.
USHORT HwPhyOcpAddr(PMP_ADAPTER /*Adapter*/, USHORT Page, UCHAR Register)
{
    ULONG page = Page;
    ULONG reg = Register;
    if (page == 0) {
        page = 0x0A40 + reg / 8;
        reg = 16 + reg % 8;
    }
    if (reg < 16) {
        return 0;
    }
    return static_cast<USHORT>(page * 16 + (reg - 16) * 2);
}

USHORT HwPhyOcpReadPaged(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, BOOLEAN TakeLock)
{
    if (HwIsIoErrorActive(Adapter)) {
        return 0xFFFF;
    }
    return HwOcpComposedRead(Adapter, HwPhyOcpAddr(Adapter, Page, Register), TakeLock,
                             HwPhyOcpRead);
}

VOID HwPhyOcpWritePaged(PMP_ADAPTER Adapter, USHORT Page, UCHAR Register, USHORT Value,
                        BOOLEAN TakeLock)
{
    if (Adapter->PhyLockedByDiag || HwIsIoErrorActive(Adapter)) {
        return;
    }
    HwOcpComposedWrite(Adapter, HwPhyOcpAddr(Adapter, Page, Register), Value, TakeLock,
                       HwPhyOcpRead, HwPhyOcpWrite);
}

USHORT HwPhyOcpDiagRead(PMP_ADAPTER Adapter, UCHAR Register)
{
    if (!Adapter->PhyOcpDiagAllowed) {
        return 0xFFFF;
    }
    return HwOcpComposedRead(Adapter, HwPhyOcpAddr(Adapter, Adapter->PhyPage, Register), TRUE,
                             HwPhyOcpRead);
}

// Register 31 only records the page the following diagnostic accesses use.
VOID HwPhyOcpDiagWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN TakeLock)
{
    if (!Adapter->PhyOcpDiagAllowed || (Adapter->HwParaMask & HwParaMaskPhyOcpWrite)) {
        return;
    }
    if (Register == 31) {
        Adapter->PhyPage = Value;
        return;
    }
    HwOcpComposedWrite(Adapter, HwPhyOcpAddr(Adapter, Adapter->PhyPage, Register), Value,
                       TakeLock, HwPhyOcpRead, HwPhyOcpWrite);
}

// --- bit-banged clause-22 interface --------------------------------------------------------

namespace {

// MAC OCP pin registers of the management interface.
constexpr ULONG MdioPinSetupReg = 0xDC18;    // bits 4 and 6 cleared at the start
constexpr ULONG MdioPinModeReg = 0xDC06;     // bit 6: the data pin is an output
constexpr ULONG MdioPinClockReg = 0xDC08;    // bits 8-11: clock level
constexpr ULONG MdioPinDataOutReg = 0xDC0A;  // bits 0-3: data level driven
constexpr ULONG MdioPinDataInReg = 0xDC04;   // bit 6: data level sampled
constexpr USHORT MdioDataOutput = 0x0040;
constexpr USHORT MdioClockBits = 0x0F00;
constexpr USHORT MdioDataBits = 0x000F;

struct MDIO_PINS {
    PMP_ADAPTER Adapter;
    BOOLEAN TakeLock;
    USHORT Mode;        // pin registers as read after the set-up; other bits are kept
    USHORT Clock;
    USHORT Data;
};

VOID PinWrite(MDIO_PINS* Pins, ULONG Register, USHORT Value)
{
    HwMacOcpWrite(Pins->Adapter, Register, Value, Pins->TakeLock);
}

VOID PinClock(MDIO_PINS* Pins, BOOLEAN High)
{
    PinWrite(Pins, MdioPinClockReg,
             static_cast<USHORT>(High ? (Pins->Clock | MdioClockBits) : (Pins->Clock & ~MdioClockBits)));
}

VOID PinData(MDIO_PINS* Pins, ULONG Bit)
{
    PinWrite(Pins, MdioPinDataOutReg,
             static_cast<USHORT>(Bit ? (Pins->Data | MdioDataBits) : (Pins->Data & ~MdioDataBits)));
}

VOID PinMode(MDIO_PINS* Pins, BOOLEAN Output)
{
    PinWrite(Pins, MdioPinModeReg,
             static_cast<USHORT>(Output ? (Pins->Mode | MdioDataOutput) : (Pins->Mode & ~MdioDataOutput)));
}

// The data line is set while the clock is low and taken by the PHY on the rising edge; the
// second high write stretches the high phase.
VOID SendBit(MDIO_PINS* Pins, ULONG Bit)
{
    PinClock(Pins, FALSE);
    PinData(Pins, Bit);
    PinClock(Pins, TRUE);
    PinClock(Pins, TRUE);
}

VOID SendBits(MDIO_PINS* Pins, ULONG Value, ULONG Count)
{
    while (Count-- > 0) {
        SendBit(Pins, (Value >> Count) & 1);
    }
}

VOID IdleCycles(MDIO_PINS* Pins)
{
    for (ULONG cycle = 0; cycle < 7; ++cycle) {
        PinClock(Pins, FALSE);
        PinClock(Pins, FALSE);
        PinClock(Pins, TRUE);
        PinClock(Pins, TRUE);
    }
}

// Prepares the pins, reads back their base values and starts driving the data pin with the
// clock low.
VOID PinsSetUp(MDIO_PINS* Pins, PMP_ADAPTER Adapter, BOOLEAN TakeLock, ULONG FirstData)
{
    Pins->Adapter = Adapter;
    Pins->TakeLock = TakeLock;
    HwMacOcpWrite(Adapter, MdioPinSetupReg,
                  static_cast<USHORT>(HwMacOcpRead(Adapter, MdioPinSetupReg, TakeLock) & 0xFFAF),
                  TakeLock);
    HwMacOcpWrite(Adapter, MdioPinModeReg,
                  static_cast<USHORT>(HwMacOcpRead(Adapter, MdioPinModeReg, TakeLock) | 0x0050),
                  TakeLock);
    Pins->Mode = HwMacOcpRead(Adapter, MdioPinModeReg, TakeLock);
    Pins->Clock = HwMacOcpRead(Adapter, MdioPinClockReg, TakeLock);
    Pins->Data = HwMacOcpRead(Adapter, MdioPinDataOutReg, TakeLock);
    PinMode(Pins, TRUE);
    PinClock(Pins, FALSE);
    PinData(Pins, FirstData);
}

VOID SendHeader(MDIO_PINS* Pins, ULONG Opcode, UCHAR Register, BOOLEAN Preamble)
{
    if (Preamble) {
        SendBits(Pins, 0xFFFFFFFF, 32);
    }
    SendBits(Pins, 0x1, 2);             // start 01
    SendBits(Pins, Opcode, 2);          // read 10, write 01
    SendBits(Pins, 0, 5);               // PHY address 0
    SendBits(Pins, Register & 0x1F, 5);
}

}  // namespace

USHORT HwBitBangMdioRead(PMP_ADAPTER Adapter, UCHAR Register, BOOLEAN Preamble,
                         BOOLEAN TakeLock)
{
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, HwAccessLocksAllowed(Adapter, TakeLock));
    MDIO_PINS pins;
    PinsSetUp(&pins, Adapter, TakeLock, 0);
    SendHeader(&pins, 0x2, Register, Preamble);

    // Turnaround: the driver lets go of the data pin and the PHY starts driving it.
    PinClock(&pins, FALSE);
    PinClock(&pins, TRUE);
    PinData(&pins, 0);
    PinClock(&pins, FALSE);
    PinData(&pins, 0);
    PinMode(&pins, FALSE);

    USHORT value = 0;
    for (ULONG bit = 0; bit < 16; ++bit) {
        PinClock(&pins, TRUE);
        PinClock(&pins, FALSE);
        const USHORT in = HwMacOcpRead(Adapter, MdioPinDataInReg, TakeLock);
        value = static_cast<USHORT>((value << 1) | ((in >> 6) & 1));
    }
    PinClock(&pins, FALSE);
    PinClock(&pins, TRUE);
    PinClock(&pins, TRUE);
    IdleCycles(&pins);
    PinClock(&pins, FALSE);
    PinMode(&pins, TRUE);
    PinData(&pins, 1);
    HwSeqLockRelease(&ocp);
    return value;
}

VOID HwBitBangMdioWrite(PMP_ADAPTER Adapter, UCHAR Register, USHORT Value, BOOLEAN Preamble,
                        BOOLEAN TakeLock)
{
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, HwAccessLocksAllowed(Adapter, TakeLock));
    MDIO_PINS pins;
    PinsSetUp(&pins, Adapter, TakeLock, 1);
    SendHeader(&pins, 0x1, Register, Preamble);
    SendBits(&pins, 0x2, 2);            // turnaround 10
    SendBits(&pins, Value, 16);
    IdleCycles(&pins);
    PinClock(&pins, FALSE);
    PinData(&pins, 1);
    PinMode(&pins, TRUE);
    HwSeqLockRelease(&ocp);
}
