// Serial EEPROM: the three-wire Microwire part bit-banged through EepromCommandReg (I/O port or
// window) and the two-wire part bit-banged through I2cEepromReg; the word, identification and
// station-address readers built on them; and the chip configuration byte clear under the
// configuration-write unlock.
//
// The routines take no lock: callers that may run beside another EEPROM user serialise.

#include "hw/channel.h"

namespace {

// Microwire timing: data set-up before a clock edge, and each half clock period.
constexpr ULONG MicrowireSetupUs = 3;
constexpr ULONG MicrowireHalfClockUs = 15;
constexpr ULONG MicrowireReadyPolls = 5000;     // about 50 ms
constexpr ULONG MicrowireReadyPollUs = 10;
constexpr ULONG MicrowireReadySettleUs = 18;

// Microwire commands, start bit included.
constexpr ULONG MicrowireRead = 0x6;            // 110b
constexpr ULONG MicrowireErase = 0x7;           // 111b
constexpr ULONG MicrowireWrite = 0x5;           // 101b
constexpr ULONG MicrowireWriteEnable = 0x13;    // 10011b, then address bits as don't-care
constexpr ULONG MicrowireWriteDisable = 0x10;   // 10000b

// Chip select and programming mode, keeping bits 5-4 of the register.
constexpr UCHAR MicrowireSelect = EepromModeProgram | EepromChipSelect;

// Two-wire timing.
constexpr ULONG I2cPinSettleUs = 3;
constexpr ULONG I2cStopDelayUs = 5000;          // covers the part's internal write cycle
constexpr ULONG I2cAckPolls = 1000;
constexpr UCHAR I2cDeviceWrite = 0xA0;

ULONG MicrowireAddressBits(USHORT AddressWidth)
{
    return AddressWidth == 6 ? 6 : 8;
}

VOID MicrowireStall(ULONG First, ULONG Second)
{
    KeStallExecutionProcessor(First);
    KeStallExecutionProcessor(Second);
}

// Puts the pins into programming mode with the chip selected.
VOID MicrowireSelectChip(PMP_ADAPTER Adapter)
{
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>((HwEepromCmdRead(Adapter) & 0x30) | MicrowireSelect));
    KeStallExecutionProcessor(MicrowireHalfClockUs);
}

// --- two-wire pins ---

VOID I2cPinUpdate(PMP_ADAPTER Adapter, UCHAR Clear, UCHAR Set)
{
    HwWriteReg8(Adapter, I2cEepromReg,
                static_cast<UCHAR>((HwReadReg8(Adapter, I2cEepromReg) & ~Clear) | Set));
    KeStallExecutionProcessor(I2cPinSettleUs);
}

VOID I2cReleaseSda(PMP_ADAPTER Adapter)
{
    I2cPinUpdate(Adapter, I2cSdaDrive, 0);
}

UCHAR I2cDeviceAddress(ULONG ByteAddress)
{
    return static_cast<UCHAR>(I2cDeviceWrite | ((ByteAddress >> 8) & 7) << 1);
}

// Start, device address for writing and the word address: the common head of both transfers.
// TRUE when both were acknowledged.
BOOLEAN I2cAddressPart(PMP_ADAPTER Adapter, ULONG ByteAddress)
{
    HwEepromI2cStart(Adapter);
    HwEepromI2cWriteByte(Adapter, I2cDeviceAddress(ByteAddress));
    BOOLEAN acked = HwEepromI2cWaitAck(Adapter);
    HwEepromI2cWriteByte(Adapter, static_cast<UCHAR>(ByteAddress));
    acked = HwEepromI2cWaitAck(Adapter) && acked;
    return acked;
}

// Saves EepromCommandReg and leaves programming mode for the configuration reads.
UCHAR EepromSessionBegin(PMP_ADAPTER Adapter)
{
    const UCHAR saved = HwReadReg8(Adapter, EepromCommandReg);
    HwEepromPulseProgramMode(Adapter);
    return saved;
}

// Back to mode 00b with bits 5-4 as they were.
VOID EepromSessionEnd(PMP_ADAPTER Adapter, UCHAR Saved)
{
    HwEepromPulseProgramMode(Adapter);
    HwWriteReg8(Adapter, EepromCommandReg, static_cast<UCHAR>(Saved & 0x30));
    KeStallExecutionProcessor(MicrowireHalfClockUs);
}

}  // namespace

// --- Microwire pins ------------------------------------------------------------------------

VOID HwEepromClockHigh(PMP_ADAPTER Adapter)
{
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>(HwEepromCmdRead(Adapter) | EepromClock));
    MicrowireStall(MicrowireSetupUs, MicrowireHalfClockUs);
}

VOID HwEepromClockLow(PMP_ADAPTER Adapter)
{
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>(HwEepromCmdRead(Adapter) & ~EepromClock));
    MicrowireStall(MicrowireSetupUs, MicrowireHalfClockUs);
}

// A low pulse of chip select ends one command and lets the part start the next (or report
// busy/ready on its data pin).
VOID HwEepromChipSelectPulse(PMP_ADAPTER Adapter)
{
    const UCHAR value = static_cast<UCHAR>(HwEepromCmdRead(Adapter) & 0xF3);
    HwEepromCmdWrite(Adapter, value);
    MicrowireStall(MicrowireSetupUs, MicrowireHalfClockUs);
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>(value | EepromChipSelect));
}

// Deselect: chip select and data-out low, then one clock cycle.
VOID HwEepromReleaseChipSelect(PMP_ADAPTER Adapter)
{
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>(HwEepromCmdRead(Adapter) & 0xF5));
    HwEepromClockHigh(Adapter);
    HwEepromClockLow(Adapter);
}

// Most significant bit first; each bit is set on the data-out pin and taken by the part on the
// rising clock edge.
VOID HwEepromMicrowireShiftOut(PMP_ADAPTER Adapter, ULONG Value, ULONG BitCount)
{
    UCHAR pins = static_cast<UCHAR>(HwEepromCmdRead(Adapter) & ~(EepromDataOut | EepromDataIn));
    while (BitCount-- > 0) {
        if ((Value >> BitCount) & 1) {
            pins = static_cast<UCHAR>(pins | EepromDataOut);
        } else {
            pins = static_cast<UCHAR>(pins & ~EepromDataOut);
        }
        HwEepromCmdWrite(Adapter, pins);
        KeStallExecutionProcessor(MicrowireSetupUs);
        HwEepromClockHigh(Adapter);
        HwEepromClockLow(Adapter);
    }
    HwEepromCmdWrite(Adapter, static_cast<UCHAR>(pins & ~EepromDataOut));
}

// The part puts each data bit on its data pin after the rising edge, most significant first.
USHORT HwEepromMicrowireRead16(PMP_ADAPTER Adapter)
{
    USHORT value = 0;
    for (ULONG bit = 0; bit < 16; ++bit) {
        HwEepromClockHigh(Adapter);
        const UCHAR pins = HwEepromCmdRead(Adapter);
        HwEepromClockLow(Adapter);
        value = static_cast<USHORT>((value << 1) | (pins & EepromDataIn));
    }
    return value;
}

// After an erase or write the part holds its data pin low until the cycle is done.
BOOLEAN HwEepromWaitReady(PMP_ADAPTER Adapter)
{
    HwEepromChipSelectPulse(Adapter);
    for (ULONG poll = 0; poll < MicrowireReadyPolls; ++poll) {
        KeStallExecutionProcessor(MicrowireReadyPollUs);
        if (HwEepromCmdRead(Adapter) & EepromDataIn) {
            KeStallExecutionProcessor(MicrowireReadySettleUs);
            return TRUE;
        }
    }
    return FALSE;
}

// A short clock pulse in programming mode, through the window only. Not for two-wire parts.
VOID HwEepromPulseProgramMode(PMP_ADAPTER Adapter)
{
    if (Adapter->EepromIsI2c) {
        return;
    }
    HwWriteReg8(Adapter, EepromCommandReg, EepromModeProgram);
    HwWriteReg8(Adapter, EepromCommandReg, static_cast<UCHAR>(EepromModeProgram | EepromClock));
    KeStallExecutionProcessor(MicrowireHalfClockUs);
    HwWriteReg8(Adapter, EepromCommandReg, EepromModeProgram);
}

USHORT HwEepromMicrowireReadWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT AddressWidth)
{
    MicrowireSelectChip(Adapter);
    HwEepromMicrowireShiftOut(Adapter, MicrowireRead, 3);
    HwEepromMicrowireShiftOut(Adapter, WordAddress, MicrowireAddressBits(AddressWidth));
    const USHORT value = HwEepromMicrowireRead16(Adapter);
    HwEepromReleaseChipSelect(Adapter);
    return value;
}

// Write enable, erase, write, write disable. TRUE when the part finished both its erase and
// its write cycle within the bound.
BOOLEAN HwEepromMicrowireWriteWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word,
                                   USHORT AddressWidth)
{
    const ULONG bits = MicrowireAddressBits(AddressWidth);
    MicrowireSelectChip(Adapter);

    HwEepromMicrowireShiftOut(Adapter, MicrowireWriteEnable, 5);
    HwEepromMicrowireShiftOut(Adapter, WordAddress, bits - 2);
    HwEepromChipSelectPulse(Adapter);

    HwEepromMicrowireShiftOut(Adapter, MicrowireErase, 3);
    HwEepromMicrowireShiftOut(Adapter, WordAddress, bits);
    const BOOLEAN erased = HwEepromWaitReady(Adapter);
    HwEepromChipSelectPulse(Adapter);

    HwEepromMicrowireShiftOut(Adapter, MicrowireWrite, 3);
    HwEepromMicrowireShiftOut(Adapter, WordAddress, bits);
    HwEepromMicrowireShiftOut(Adapter, Word, 16);
    const BOOLEAN written = HwEepromWaitReady(Adapter);
    HwEepromChipSelectPulse(Adapter);

    HwEepromMicrowireShiftOut(Adapter, MicrowireWriteDisable, 5);
    HwEepromMicrowireShiftOut(Adapter, WordAddress, bits - 2);
    HwEepromReleaseChipSelect(Adapter);
    return erased && written;
}

// --- two-wire pins -------------------------------------------------------------------------

VOID HwEepromI2cSetScl(PMP_ADAPTER Adapter, BOOLEAN High)
{
    I2cPinUpdate(Adapter, High ? 0 : I2cScl, High ? I2cScl : 0);
}

VOID HwEepromI2cSetSda(PMP_ADAPTER Adapter, BOOLEAN High)
{
    I2cPinUpdate(Adapter, High ? 0 : I2cSdaLevel, static_cast<UCHAR>(I2cSdaDrive | (High ? I2cSdaLevel : 0)));
}

// Start condition: SDA falls while SCL is high.
VOID HwEepromI2cStart(PMP_ADAPTER Adapter)
{
    HwEepromI2cSetScl(Adapter, FALSE);
    HwEepromI2cSetSda(Adapter, TRUE);
    HwEepromI2cSetScl(Adapter, TRUE);
    HwEepromI2cSetSda(Adapter, FALSE);
    HwEepromI2cSetScl(Adapter, FALSE);
}

// Stop condition: SDA rises while SCL is high; then the part's write cycle runs.
VOID HwEepromI2cStop(PMP_ADAPTER Adapter)
{
    HwEepromI2cSetScl(Adapter, FALSE);
    HwEepromI2cSetSda(Adapter, FALSE);
    HwEepromI2cSetScl(Adapter, TRUE);
    HwEepromI2cSetSda(Adapter, TRUE);
    NICDelayUs(I2cStopDelayUs);
}

VOID HwEepromI2cWriteByte(PMP_ADAPTER Adapter, UCHAR Value)
{
    for (ULONG bit = 8; bit-- > 0;) {
        HwEepromI2cSetScl(Adapter, FALSE);
        HwEepromI2cSetSda(Adapter, (Value >> bit) & 1);
        HwEepromI2cSetScl(Adapter, TRUE);
    }
}

// TRUE when the part pulled SDA low within the bound.
BOOLEAN HwEepromI2cWaitAck(PMP_ADAPTER Adapter)
{
    HwEepromI2cSetScl(Adapter, FALSE);
    I2cReleaseSda(Adapter);
    HwEepromI2cSetScl(Adapter, TRUE);
    for (ULONG poll = 0; poll < I2cAckPolls; ++poll) {
        if ((HwReadReg8(Adapter, I2cEepromReg) & I2cSdaIn) == 0) {
            return TRUE;
        }
        KeStallExecutionProcessor(1);
    }
    return FALSE;
}

UCHAR HwEepromI2cReadByte(PMP_ADAPTER Adapter)
{
    HwEepromI2cSetScl(Adapter, FALSE);
    I2cReleaseSda(Adapter);
    UCHAR value = 0;
    for (ULONG bit = 0; bit < 8; ++bit) {
        HwEepromI2cSetScl(Adapter, TRUE);
        value = static_cast<UCHAR>((value << 1) | ((HwReadReg8(Adapter, I2cEepromReg) & I2cSdaIn) ? 1 : 0));
        if (bit != 7) {
            HwEepromI2cSetScl(Adapter, FALSE);
        }
    }
    return value;
}

VOID HwEepromI2cAck(PMP_ADAPTER Adapter)
{
    HwEepromI2cSetScl(Adapter, FALSE);
    HwEepromI2cSetSda(Adapter, FALSE);
    HwEepromI2cSetScl(Adapter, TRUE);
}

// Random read followed by a sequential read of Count bytes.
VOID HwEepromI2cRead(PMP_ADAPTER Adapter, ULONG ByteAddress, PUCHAR Buffer, ULONG Count)
{
    if (Count == 0) {
        return;
    }
    I2cPinUpdate(Adapter, 0, I2cEnable);
    I2cAddressPart(Adapter, ByteAddress);
    HwEepromI2cStart(Adapter);
    HwEepromI2cWriteByte(Adapter, static_cast<UCHAR>(I2cDeviceAddress(ByteAddress) | 1));
    HwEepromI2cWaitAck(Adapter);
    for (ULONG index = 0; index < Count; ++index) {
        if (index != 0) {
            HwEepromI2cAck(Adapter);
        }
        Buffer[index] = HwEepromI2cReadByte(Adapter);
    }
    HwEepromI2cStop(Adapter);
    I2cPinUpdate(Adapter, I2cEnable, 0);
}

// TRUE when the part acknowledged its address and every byte.
BOOLEAN HwEepromI2cWrite(PMP_ADAPTER Adapter, ULONG ByteAddress, const UCHAR* Buffer, ULONG Count)
{
    I2cPinUpdate(Adapter, 0, I2cEnable);
    BOOLEAN acked = I2cAddressPart(Adapter, ByteAddress);
    for (ULONG index = 0; index < Count; ++index) {
        HwEepromI2cWriteByte(Adapter, Buffer[index]);
        acked = HwEepromI2cWaitAck(Adapter) && acked;
    }
    HwEepromI2cStop(Adapter);
    I2cPinUpdate(Adapter, I2cEnable, 0);
    return acked;
}

// --- words ---------------------------------------------------------------------------------

// On a two-wire part word n is the byte pair at 2n (bits 0-7) and 2n + 1.
USHORT HwEepromReadWord(PMP_ADAPTER Adapter, ULONG WordAddress)
{
    if (Adapter->NoEeprom) {
        return 0;
    }
    if (Adapter->EepromIsI2c) {
        UCHAR bytes[2];
        HwEepromI2cRead(Adapter, 2 * WordAddress, bytes, 2);
        return static_cast<USHORT>(bytes[0] | bytes[1] << 8);
    }
    return HwEepromMicrowireReadWord(Adapter, WordAddress, Adapter->EepromAddressWidth);
}

USHORT HwEepromReadWord8(PMP_ADAPTER Adapter, ULONG WordAddress)
{
    return HwEepromReadWord(Adapter, WordAddress);
}

// FALSE without an EEPROM, or when the part did not acknowledge or finish the write.
BOOLEAN HwEepromWriteWord(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word)
{
    if (Adapter->NoEeprom) {
        return FALSE;
    }
    if (Adapter->EepromIsI2c) {
        const UCHAR bytes[2] = {static_cast<UCHAR>(Word), static_cast<UCHAR>(Word >> 8)};
        return HwEepromI2cWrite(Adapter, 2 * WordAddress, bytes, 2);
    }
    return HwEepromMicrowireWriteWord(Adapter, WordAddress, Word, Adapter->EepromAddressWidth);
}

BOOLEAN HwEepromWriteWord8(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word)
{
    return HwEepromWriteWord(Adapter, WordAddress, Word);
}

BOOLEAN HwEepromReadIdWords(PMP_ADAPTER Adapter, PUSHORT Word0, PUSHORT Word1)
{
    if (Adapter->NoEeprom) {
        return FALSE;
    }
    const UCHAR saved = EepromSessionBegin(Adapter);
    const USHORT word0 = HwEepromReadWord(Adapter, 0);
    const USHORT word1 = HwEepromReadWord(Adapter, 1);
    EepromSessionEnd(Adapter, saved);
    if (word0 == 0 && word1 == 0) {
        return FALSE;
    }
    *Word0 = word0;
    *Word1 = word1;
    return TRUE;
}

BOOLEAN HwEepromWriteIdWords(PMP_ADAPTER Adapter, USHORT Word0, USHORT Word1)
{
    if (Adapter->NoEeprom) {
        return FALSE;
    }
    const BOOLEAN first = HwEepromWriteWord(Adapter, 0, Word0);
    const BOOLEAN second = HwEepromWriteWord(Adapter, 1, Word1);
    return first && second;
}

// The address stays in PermanentAddress even when it is refused.
BOOLEAN HwEepromReadMacAddress(PMP_ADAPTER Adapter)
{
    if (Adapter->NoEeprom) {
        return FALSE;
    }
    const UCHAR saved = EepromSessionBegin(Adapter);
    const ULONG first = Adapter->EepromMacLayout2 ? 2 : 7;
    for (ULONG index = 0; index < 3; ++index) {
        const USHORT word = HwEepromReadWord(Adapter, first + index);
        Adapter->PermanentAddress[2 * index] = static_cast<UCHAR>(word);
        Adapter->PermanentAddress[2 * index + 1] = static_cast<UCHAR>(word >> 8);
    }
    EepromSessionEnd(Adapter, saved);
    // Parts stored byte-swapped hold each address pair the other way round.
    if (Adapter->EepromByteSwapped) {
        for (ULONG index = 0; index < 6; index += 2) {
            const UCHAR low = Adapter->PermanentAddress[index];
            Adapter->PermanentAddress[index] = Adapter->PermanentAddress[index + 1];
            Adapter->PermanentAddress[index + 1] = low;
        }
    }

    BOOLEAN allZero = TRUE;
    BOOLEAN allOnes = TRUE;
    for (ULONG index = 0; index < 6; ++index) {
        allZero = allZero && Adapter->PermanentAddress[index] == 0x00;
        allOnes = allOnes && Adapter->PermanentAddress[index] == 0xFF;
    }
    return !allZero && !allOnes;
}

VOID HwEepromDump(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length, BOOLEAN Is93C66)
{
    if (Length < 1024) {
        return;
    }
    if (Adapter->EepromIsI2c) {
        HwEepromI2cRead(Adapter, 0, Buffer, 512);
        return;
    }
    const ULONG words = Is93C66 ? 256 : (Adapter->EepromAddressWidth == 6 ? 64 : 128);
    for (ULONG index = 0; index < words; ++index) {
        const USHORT word = HwEepromMicrowireReadWord(Adapter, index, Adapter->EepromAddressWidth);
        Buffer[2 * index] = static_cast<UCHAR>(word);
        Buffer[2 * index + 1] = static_cast<UCHAR>(word >> 8);
    }
}

// --- chip configuration bytes --------------------------------------------------------------

VOID HwClearChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Mask)
{
    const ULONG reg = ChipConfigReg0 + N;
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | EepromModeConfigWrite));
    HwWriteReg8(Adapter, reg, static_cast<UCHAR>(HwReadReg8(Adapter, reg) & ~Mask));
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
}
