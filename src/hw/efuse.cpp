// eFuse array through the single door EfuseAccessReg, in one of three command styles.
//
// Styles 2 and 3 keep each 16-bit word as a 17-bit code word: a 0 bit is inserted at a
// position that depends on the word address (p = k for k < 16, 16 - (k & 15) otherwise, with
// k = word address & 31). Example: word address 3 puts the 0 at bit 3, word address 16 at bit
// 16, word address 17 at bit 15.
//
// No access lock and no D3 test: callers that share the array hold EfuseLock.

#include "hw/channel.h"

namespace {

ULONG CodeBitPosition(ULONG WordAddress)
{
    const ULONG k = WordAddress & 31;
    return k < 16 ? (k & 15) : 16 - (k & 15);
}

ULONG InsertZeroBit(USHORT Word, ULONG Position)
{
    const ULONG low = Word & ((1u << Position) - 1);
    const ULONG high = static_cast<ULONG>(Word) >> Position;
    return low | high << (Position + 1);
}

USHORT RemoveBit(ULONG Code, ULONG Position)
{
    const ULONG low = Code & ((1u << Position) - 1);
    const ULONG high = Code >> (Position + 1);
    return static_cast<USHORT>(low | high << Position);
}

}  // namespace

USHORT HwEfuseDecodeReadValue(PMP_ADAPTER Adapter, ULONG RegisterValue)
{
    ULONG wordAddress;
    ULONG code;
    switch (Adapter->EfuseType) {
    case 2:
        wordAddress = RegisterValue >> 17;
        code = RegisterValue & 0x1FFFF;
        break;
    case 3:
        wordAddress = RegisterValue >> 16;
        code = (RegisterValue & 0xFFFF) | ((RegisterValue >> 23) & 1) << 16;
        break;
    default:
        return static_cast<USHORT>(RegisterValue);
    }
    return RemoveBit(code, CodeBitPosition(wordAddress));
}

ULONG HwEfuseEncodeWriteCommand(PMP_ADAPTER Adapter, ULONG WordAddress, USHORT Word)
{
    const ULONG code = InsertZeroBit(Word, CodeBitPosition(WordAddress));
    switch (Adapter->EfuseType) {
    case 2:
        return DoorFlag | (WordAddress & 0x7F) << 17 | code;
    case 3:
        return EfuseStyle3WriteFlag | (WordAddress & 0x7F) << 16 | (code & 0xFFFF) |
               ((code >> 16) & 1) << 23;
    default:
        return 0;
    }
}

// 0 while the latch holds, after a time-out, and without an eFuse.
UCHAR HwEfuseReadByte(PMP_ADAPTER Adapter, ULONG ByteAddress)
{
    HwTraceEnter("HwEfuseReadByte", ByteAddress, 0);
    if (HwIsIoErrorActive(Adapter)) {
        HwTraceExit("HwEfuseReadByte", 0);
        return 0;
    }
    ULONG command;
    BOOLEAN doneWhenSet;
    switch (Adapter->EfuseType) {
    case 1:
        command = (ByteAddress & 0x3FF) << 8;
        doneWhenSet = TRUE;
        break;
    case 2:
        command = (ByteAddress & 0x7FE) << 16;
        doneWhenSet = TRUE;
        break;
    case 3:
        command = DoorFlag | (ByteAddress & 0x7FE) << 15;
        doneWhenSet = FALSE;
        break;
    default:
        HwTraceExit("HwEfuseReadByte", 0);
        return 0;
    }
    HwWriteReg32(Adapter, EfuseAccessReg, command);
    ULONG last;
    if (!HwChannelPoll(Adapter, EfuseAccessReg, DoorFlag, doneWhenSet, &last)) {
        SetHwIoErr(Adapter, HwIoReasonEfuseRead, 0);
        HwTraceExit("HwEfuseReadByte", 0);
        HwChannelTail();
        return 0;
    }
    const ULONG value = HwReadReg32(Adapter, EfuseAccessReg);
    UCHAR result;
    if (Adapter->EfuseType == 1) {
        result = static_cast<UCHAR>(value);
    } else {
        const USHORT word = HwEfuseDecodeReadValue(Adapter, value);
        result = static_cast<UCHAR>((ByteAddress & 1) ? word >> 8 : word);
    }
    HwTraceExit("HwEfuseReadByte", result);
    HwChannelTail();
    return result;
}

// Only HwParaMask bit 7 stops it; the latch is tested by the callers that need it. In styles 2
// and 3 the other byte of the word is written as 0xFF, which leaves its fuses untouched.
VOID HwEfuseWriteByte(PMP_ADAPTER Adapter, ULONG ByteAddress, UCHAR Value)
{
    HwTraceEnter("HwEfuseWriteByte", ByteAddress, Value);
    if (Adapter->HwParaMask & HwParaMaskEfuseWrite) {
        return;
    }
    ULONG command;
    ULONG busyFlag;
    switch (Adapter->EfuseType) {
    case 1:
        command = DoorFlag | (ByteAddress & 0x3FF) << 8 | Value;
        busyFlag = DoorFlag;
        break;
    case 2:
    case 3: {
        const USHORT word = (ByteAddress & 1) ? static_cast<USHORT>(Value << 8 | 0x00FF)
                                              : static_cast<USHORT>(0xFF00 | Value);
        command = HwEfuseEncodeWriteCommand(Adapter, ByteAddress >> 1, word);
        busyFlag = Adapter->EfuseType == 2 ? DoorFlag : EfuseStyle3WriteFlag;
        break;
    }
    default:
        return;
    }
    HwWriteReg32(Adapter, EfuseAccessReg, command);
    ULONG last;
    if (!HwChannelPoll(Adapter, EfuseAccessReg, busyFlag, FALSE, &last)) {
        SetHwIoErr(Adapter, HwIoReasonEfuseWrite, 0);
    }
    HwTraceExit("HwEfuseWriteByte", 0);
    HwChannelTail();
}

namespace {

// Bytes each command style can address: style 1 carries a 10-bit byte address in both
// commands; styles 2 and 3 read by an 11-bit byte address but write by a 7-bit word address
// (128 words). Past these the command field would wrap onto a lower address.
struct EFUSE_REACH {
    ULONG ReadBytes;
    ULONG WriteBytes;
};
constexpr EFUSE_REACH EfuseReach[] = {
    {0, 0},          // no eFuse access
    {0x400, 0x400},  // style 1
    {0x800, 0x100},  // style 2
    {0x800, 0x100},  // style 3
};

}  // namespace

BOOLEAN HwEfuseAddressValid(PMP_ADAPTER Adapter, ULONG ByteAddress, BOOLEAN Write)
{
    const ULONG style = Adapter->EfuseType < sizeof(EfuseReach) / sizeof(EfuseReach[0]) ? Adapter->EfuseType : 0;
    return ByteAddress < (Write ? EfuseReach[style].WriteBytes : EfuseReach[style].ReadBytes);
}

VOID HwEfuseDump(PMP_ADAPTER Adapter, PUCHAR Buffer256)
{
    for (ULONG address = 0; address < 256; ++address) {
        Buffer256[address] = HwEfuseReadByte(Adapter, address);
    }
}
