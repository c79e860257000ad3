// Diagnostic dumps, the EEPROM test and the MAC loopback test.

#include "requests/diag_routines.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "miniport/dpc.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "hw_regs.h"

namespace {

constexpr ULONG TCR_MAC_LOOPBACK = 0x20000;        // bit 17
constexpr UCHAR CMD_TX_RX_ENABLE = 0x0C;           // CommandReg bits 2 and 3
constexpr ULONG EEPROM_TEST_WORD = 0x2F;
constexpr USHORT EEPROM_TEST_PATTERN = 0x5A5A;
constexpr UCHAR PHY_PAGE_SELECT = 31;

VOID PutU32(PUCHAR Buffer, ULONG Index, ULONG Value)
{
    NdisMoveMemory(Buffer + Index * 4, &Value, 4);
}

VOID PutU16(PUCHAR Buffer, ULONG Index, USHORT Value)
{
    NdisMoveMemory(Buffer + Index * 2, &Value, 2);
}

BOOLEAN ChipHasExtMacDump(PMP_ADAPTER Adapter)
{
    return Adapter->ChipType == 0 || (Adapter->ChipType >= 14 && Adapter->ChipType <= 62);
}

}  // namespace

// ---- register dumps ------------------------------------------------------------------------

VOID HwDumpAsfRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 1024 || !Adapter->AsfRegsPresent || (Adapter->OobRequireReady && !Adapter->OobChannelReady)) {
        return;
    }
    for (ULONG Address = 0; Address <= 0x3FC; Address += 4) {
        PutU32(Buffer, Address / 4, HwExtMacReadEx(Adapter, 2, Address, TRUE));
    }
}

VOID HwDumpDashCpuRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 256 || Adapter->DashType != 1) {
        return;
    }
    for (ULONG Address = 0; Address <= 0xFC; Address += 4) {
        PutU32(Buffer, Address / 4, HwDashCpuRead(Adapter, Address, TRUE));
    }
}

VOID HwDumpDashOcpRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To)
{
    if (To < 256 || Adapter->DashType == 0) {
        return;
    }
    for (ULONG Address = From; Address + 4 <= To; Address += 4) {
        PutU32(Buffer, Address / 4, HwDashOcpRead(Adapter, Address, TRUE));
    }
}

VOID HwDumpDashUsbRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 256 || Adapter->DashType != 1) {
        return;
    }
    for (ULONG Address = 0; Address <= 0xFC; Address += 4) {
        PutU32(Buffer, Address / 4, HwDashUsbRead(Adapter, Address));
    }
}

VOID HwDumpEphyRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 62 || !Adapter->IsPciExpress) {
        return;
    }
    for (UCHAR Register = 0; Register <= 30; Register++) {
        PutU16(Buffer, Register, HwEphyRead(Adapter, Register, FALSE));
    }
}

VOID HwDumpExtMacRegs512(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 512 || Adapter->DashType != 1) {
        return;
    }
    for (ULONG Address = 0; Address <= 0x1FC; Address += 4) {
        PutU32(Buffer, Address / 4, HwExtMacReadEx(Adapter, 0, Address, TRUE));
    }
}

VOID HwDumpExtMacRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length)
{
    if (Length < 256 || !ChipHasExtMacDump(Adapter)) {
        return;
    }
    for (ULONG Address = 0; Address + 4 <= Length; Address += 4) {
        PutU32(Buffer, Address / 4, HwExtMacReadEx(Adapter, 0, Address, TRUE));
    }
}

VOID HwDumpPhyPage(PMP_ADAPTER Adapter, USHORT Page, PUCHAR Buffer, ULONG Length)
{
    if (Length < 64) {
        return;
    }
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, Page, TRUE);
    for (UCHAR Register = 0; Register < 32; Register++) {
        PutU16(Buffer, Register, HwMdioReadEx(Adapter, Register, TRUE));
    }
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, 0, TRUE);
}

VOID HwDumpPhyUcRamCode(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To)
{
    if (To < 1490 || !Adapter->PhyPatchEnabled) {
        return;
    }
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, 5, TRUE);
    for (ULONG i = From / 2; i < To / 2; i++) {
        HwMdioWriteRaw(Adapter, 5, static_cast<USHORT>(0x8000 + 2 * i), TRUE);
        PutU16(Buffer, i, HwMdioReadEx(Adapter, 6, TRUE));
    }
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, 0, TRUE);
}

VOID HwDumpPhyPcsRamCode(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To)
{
    if (To < 2036 || !Adapter->PhyPatchEnabled) {
        return;
    }
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, 7, TRUE);
    HwMdioWriteRaw(Adapter, 30, 0x23, TRUE);
    for (ULONG i = From / 2; i < To / 2; i++) {
        HwMdioWriteRaw(Adapter, 21, static_cast<USHORT>(i), TRUE);
        PutU16(Buffer, i, HwMdioReadEx(Adapter, 25, TRUE));
    }
    HwMdioWriteRaw(Adapter, 22, 0x300, TRUE);
    HwMdioWriteRaw(Adapter, PHY_PAGE_SELECT, 0, TRUE);
}

// ---- EEPROM test ---------------------------------------------------------------------------

USHORT HwEepromProbeAddressWidth(PMP_ADAPTER Adapter)
{
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>((HwEepromCmdRead(Adapter) & 0xF8) | 0x88));
    KeStallExecutionProcessor(15);
    HwEepromMicrowireShiftOut(Adapter, 0x6, 3);   // start bit and READ
    ULONG Count = 1;
    for (;;) {
        Count *= 2;
        HwEepromCmdWrite(Adapter, static_cast<UCHAR>((HwEepromCmdRead(Adapter) & ~EepromDataOut) | EepromDataIn));
        KeStallExecutionProcessor(3);
        HwEepromClockHigh(Adapter);
        HwEepromClockLow(Adapter);
        const UCHAR Pins = HwEepromCmdRead(Adapter);
        if (Count > 256) {
            Count = 0;
            break;
        }
        // The part answers its dummy 0 once it has taken its last address bit.
        if ((Pins & EepromDataIn) == 0) {
            break;
        }
    }
    HwEepromMicrowireRead16(Adapter);
    HwEepromReleaseChipSelect(Adapter);
    return static_cast<USHORT>(Count);
}

ULONG HwEepromTest(PMP_ADAPTER Adapter)
{
    if (!Adapter->EepromPresent) {
        return HW_EEPROM_TEST_FAILED;
    }
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    NdisDprAcquireSpinLock(&Adapter->ControlRegLock);
    const ULONG PinRegister = Adapter->EepromIsI2c ? I2cEepromReg : EepromCommandReg;
    const UCHAR SavedPins = HwReadReg8(Adapter, PinRegister);

    HwEepromProbeAddressWidth(Adapter);
    const USHORT Old = HwEepromReadWord(Adapter, EEPROM_TEST_WORD);
    HwEepromWriteWord(Adapter, EEPROM_TEST_WORD, EEPROM_TEST_PATTERN);
    const USHORT ReadBack = HwEepromReadWord(Adapter, EEPROM_TEST_WORD);
    HwEepromWriteWord(Adapter, EEPROM_TEST_WORD, Old);
    const ULONG Result = ReadBack == EEPROM_TEST_PATTERN ? HW_EEPROM_TEST_PASSED : HW_EEPROM_TEST_FAILED;

    HwWriteReg8(Adapter, PinRegister, SavedPins);
    NdisDprReleaseSpinLock(&Adapter->ControlRegLock);
    NICReleaseAdapterLocks(Adapter, AtDispatch);
    return Result;
}

// ---- MAC loopback test ---------------------------------------------------------------------

VOID HwLoopbackTestStart(PMP_ADAPTER Adapter)
{
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    if (Adapter->ChipType >= 2 && Adapter->ChipType <= 6) {
        const UCHAR Command = HwReadReg8(Adapter, CommandReg);
        if ((Command & CMD_TX_RX_ENABLE) != CMD_TX_RX_ENABLE) {
            HwWriteReg8(Adapter, CommandReg, static_cast<UCHAR>(Command | CMD_TX_RX_ENABLE));
        }
    }
    // A second start keeps the TCR of the first: the end must restore the pre-test value.
    if (!Adapter->LoopbackTestActive) {
        Adapter->LoopbackTestSavedTcr = HwReadReg32(Adapter, TCR);
    }
    HwWriteReg32(Adapter, TCR, Adapter->LoopbackTestSavedTcr | TCR_MAC_LOOPBACK);
    Adapter->LoopbackRxCount = 0;
    Adapter->LoopbackTestActive = 1;
    NICReleaseAdapterLocks(Adapter, AtDispatch);
}

ULONG HwLoopbackTestEnd(PMP_ADAPTER Adapter)
{
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    // Without a start there is no saved value: TCR keeps what it holds. A tool that closes its
    // handle while the adapter sleeps leaves the chip alone: the start of transmission after
    // D0 writes the whole transmit configuration. During a set-power the function may still be
    // in D3, or the return to D0 may have written the configuration with the loopback bit
    // already: the set-power's end clears it (HwLoopbackApplyHeldEnd). After the system shutdown
    // began the shutdown's own stop writes it.
    if (Adapter->LoopbackTestActive) {
        if (MpChipOpenLocked(Adapter)) {
            HwWriteReg32(Adapter, TCR, Adapter->LoopbackTestSavedTcr);
        } else if (Adapter->PowerChangeUnderWay && !MpShutDown(Adapter)) {
            InterlockedExchange(&Adapter->LoopbackEndHeld, 1);
        }
    }
    Adapter->LoopbackTestActive = 0;
    const ULONG Count = Adapter->LoopbackRxCount;
    NICReleaseAdapterLocks(Adapter, AtDispatch);
    return Count;
}

VOID HwLoopbackApplyHeldEnd(PMP_ADAPTER Adapter)
{
    if (InterlockedCompareExchange(&Adapter->LoopbackEndHeld, 0, 0) == 0) {
        return;
    }
    // Still asleep, or the next set-power is under way already: the return to D0 or that
    // one's end clears it.
    if (!MpEnterChipRequest(Adapter)) {
        return;
    }
    const BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
    if (InterlockedExchange(&Adapter->LoopbackEndHeld, 0) != 0 && !Adapter->DiagMacLoopback) {
        if (Adapter->LoopbackTestActive) {
            // A test started since: the value it saved is the one its end restores.
            Adapter->LoopbackTestSavedTcr &= ~TCR_MAC_LOOPBACK;
        } else {
            HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) & ~TCR_MAC_LOOPBACK);
        }
    }
    NICReleaseAdapterLocks(Adapter, AtDispatch);
    MpLeaveChipRequest(Adapter);
}
