// Wake-frame registers. A stored pattern reaches the controller as a mask of the frame bytes
// that count and a CRC-16 over those bytes; the controller computes the same CRC over every
// frame it receives while asleep and wakes the system on a match. The register layout
// differs by generation (WakeFrameStyle 1-9).

#include "power/wake_frames.h"
#include "power/sleep_offload_exit.h"
#include "hw_access.h"
#include "hw/channel.h"
#include "hw/helpers.h"

namespace {

constexpr ULONG WakeCrcPolynomial = 0x1021;

// A register-sequence lock held for one group of accesses when the caller asks.
class SeqLock {
public:
    SeqLock(PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock) { HwSeqLockAcquire(&held_, Lock, TakeLock); }
    ~SeqLock() { HwSeqLockRelease(&held_); }
    // Copying is barred because two destructors would then release the same lock.
    SeqLock(const SeqLock&) = delete;
    SeqLock& operator=(const SeqLock&) = delete;

private:
    HW_SEQ_LOCK held_;
};

// --- layouts 1, 2, 4 and 5: mask words in the register window ----------------------------

struct WINDOW_SLOT {
    UCHAR Words;            // 2: a 64-byte frame, 4: a 128-byte frame
    UCHAR Reg[4];
};

// Layout 1, and slots 0-4 of layouts 4 and 5: two 64-byte frames, then three 128-byte ones.
constexpr WINDOW_SLOT WindowSlotsA[5] = {
    {2, {0x84, 0x88}},
    {2, {0x8C, 0x90}},
    {4, {0x94, 0x98, 0x9C, 0xA0}},
    {4, {0xA4, 0xA8, 0xAC, 0xB0}},
    {4, {0xB4, 0xB8, 0xBC, 0xC0}},
};
// Layout 2: six 128-byte frames; the second and the sixth sit apart from the others.
constexpr WINDOW_SLOT WindowSlotsB[6] = {
    {4, {0x84, 0x88, 0x8C, 0x90}},
    {4, {0xF0, 0xF4, 0xF8, 0xFC}},
    {4, {0x94, 0x98, 0x9C, 0xA0}},
    {4, {0xA4, 0xA8, 0xAC, 0xB0}},
    {4, {0xB4, 0xB8, 0xBC, 0xC0}},
    {4, {0x18, 0x1C, 0x70, 0x74}},
};
constexpr ULONG WindowCrcReg = 0xC4;        // 16-bit, one per slot: 0xC4 + 2 * slot
// This is where the formula above would put slot 4 (0xC4 + 8), so layout 2 covers its last two
// slots with one 32-bit write.
constexpr ULONG WindowCrcPairReg = 0xCC;    // layout 2: slot 4 low, slot 5 high

// Layouts 4 and 5 put slots 5-7 elsewhere: EXT_MAC rows 0x10 apart, or index-window entries
// five apart (four mask words, then the CRC).
constexpr ULONG Style4ExtMacCrcPair = 0x80;   // slot 5 low, slot 6 high
constexpr ULONG Style4ExtMacCrcSlot7 = 0x84;
constexpr ULONG IndexEntriesPerSlot = 5;

// --- layouts 3 and 6-9 --------------------------------------------------------------------

constexpr ULONG ExtMacCrcPairs = 0x80;        // slots 2k (low) and 2k + 1 (high)
constexpr ULONG ExtMacCrcPairsHigh = 0x310;   // layout 7: slots 8-15
constexpr ULONG ExtMacMaskHigh = 0x480;       // layout 7: transposed masks of slots 8-15
constexpr ULONG OcpMaskBase = 0x7C00;         // layouts 8, 9: all 32 slots
// The masks take 16 rows of 32 bytes, 0x7C00 to 0x7DFF, so this area starts right behind them.
// Clearing 0x7C00 to 0x7FFE covers both.
constexpr ULONG OcpMaskShadow = 0x7E00;       // written 0 beside each group
constexpr ULONG OcpNibbleHigh = 0x10;         // layout 9: high nibbles after the low ones
// The 24 CRC words end at 0xC12F, just below the tail words at 0xC130.
constexpr ULONG OcpCrcWords = 0xC100;         // layouts 8, 9: slots 8-31, 16-bit each
constexpr ULONG OcpFreeSlots = 0xC140;        // a clear bit per used slot: 0-15, then 16-31
constexpr ULONG OcpFreeSlotsTail = 0xC130;    // 0xC130-0xC13E cleared after the bits

// Raw pattern bytes for the sleep wake engine.
constexpr ULONG EngineRawA = 0x7800;          // ExtMac17ABit3Capable 1: 0x80 bytes a slot
constexpr ULONG EngineRawASlotBytes = 0x80;
constexpr ULONG EngineRawB = 0x6A00;          // ExtMac17ABit3Capable 2: a lead word, 0x88 bytes
// The stride is the two-byte lead word plus the 0x88 pattern bytes.
constexpr ULONG EngineRawBStride = 0x8A;
constexpr ULONG EngineRawBSlotBytes = 0x88;

// The range test comes first, so callers may ask for any slot their layout has room for, even past
// the arrays, and are told it is free.
BOOLEAN SlotUsed(PMP_ADAPTER Adapter, ULONG Slot)
{
    return Slot < WAKE_PATTERN_SLOTS && Adapter->WakePatternSlotUsed[Slot] != 0;
}

// Marks the slots whose registers hold only two mask words, the first two rows of WindowSlotsA.
// NICStoreWakePatternSlot and SlotMaskWord both choose the image by this test; if they disagreed,
// a pattern would be stored in one array and read from the other.
BOOLEAN UsesShortImage(PMP_ADAPTER Adapter, ULONG Slot)
{
    const UCHAR style = Adapter->WakeFrameStyle;
    return Slot < 2 && (style == 1 || style == 4 || style == 5);
}

// Mask word W of a slot as programmed: zero for a free slot.
ULONG SlotMaskWord(PMP_ADAPTER Adapter, ULONG Slot, ULONG Word)
{
    if (!SlotUsed(Adapter, Slot)) {
        return 0;
    }
    if (UsesShortImage(Adapter, Slot)) {
        return Word < 2 ? Adapter->WakeFrameShortMaskImage[Slot][Word] : 0;
    }
    // The index is masked to 0-3, so it cannot leave the four-word row.
    return Adapter->WakeFrameMaskImage[Slot][Word & 3];
}

// Byte 0 is the low byte of word 0. Byte 6 comes from word 1 shifted right by 16, so a word of
// 0x00AB0000 yields 0xAB.
ULONG SlotMaskByte(PMP_ADAPTER Adapter, ULONG Slot, ULONG Byte)
{
    return (SlotMaskWord(Adapter, Slot, Byte / 4) >> (8 * (Byte % 4))) & 0xFF;
}

USHORT SlotCrc(PMP_ADAPTER Adapter, ULONG Slot)
{
    return SlotUsed(Adapter, Slot) ? Adapter->WakeFrameCrcImage[Slot] : 0;
}

// CRCs 0x1234 and 0xABCD give 0xABCD1234; a free slot contributes 0 to its half. The cast comes
// before the shift because a USHORT promotes to int, where bit 31 would be the sign bit.
ULONG CrcPair(PMP_ADAPTER Adapter, ULONG LowSlot)
{
    return SlotCrc(Adapter, LowSlot) | static_cast<ULONG>(SlotCrc(Adapter, LowSlot + 1)) << 16;
}

// Byte J of four consecutive slots' masks, slot First in bits 0-7.
ULONG TransposedBytes(PMP_ADAPTER Adapter, ULONG First, ULONG J)
{
    // Turns the per-slot masks into per-position words: register J tells, for four slots at once,
    // which of frame bytes 8J to 8J + 7 count. Mask bytes 0x11, 0x22, 0x33 and 0x44 of the four
    // slots give 0x44332211.
    ULONG value = 0;
    for (ULONG k = 0; k < 4; k++) {
        value |= SlotMaskByte(Adapter, First + k, J) << (8 * k);
    }
    return value;
}

// One nibble of byte J of eight consecutive slots' masks, slot First in bits 0-3.
ULONG TransposedNibbles(PMP_ADAPTER Adapter, ULONG First, ULONG J, BOOLEAN High)
{
    // Eight slots fit in one word because each adds four bits. A mask byte 0xA5 in slot First + 2
    // adds 0x500 to the low-nibble word and 0xA00 to the high-nibble word.
    ULONG value = 0;
    for (ULONG k = 0; k < 8; k++) {
        const ULONG byte = SlotMaskByte(Adapter, First + k, J);
        value |= ((High ? byte >> 4 : byte) & 0xF) << (4 * k);
    }
    return value;
}

VOID WriteOcpDword(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    // MAC OCP registers are 16 bits wide, so 0x12345678 goes out as 0x5678 at Address and 0x1234
    // at Address + 2. The caller holds MacOcpLock around both halves.
    HwMacOcpWrite(Adapter, Address, static_cast<USHORT>(Value), TakeLock);
    HwMacOcpWrite(Adapter, Address + 2, static_cast<USHORT>(Value >> 16), TakeLock);
}

// Consecutive 32-bit window writes to the mask registers stall 1 us on ChipType 5, whose
// window drops a write that follows the previous one too closely.
VOID WriteWindowMask(PMP_ADAPTER Adapter, ULONG Reg, ULONG Value, BOOLEAN Stall)
{
    HwWriteReg32(Adapter, Reg, Value);
    if (Stall) {
        NICDelayUs(1);
    }
}

// Layouts without window registers (3 and 6-9) get a count of 0, so callers can loop without
// testing the style; the table returned for them must not be indexed.
const WINDOW_SLOT* WindowSlots(UCHAR Style, ULONG* Count)
{
    if (Style == 2) {
        *Count = 6;
        return WindowSlotsB;
    }
    *Count = (Style == 1 || Style == 4 || Style == 5) ? 5 : 0;
    return WindowSlotsA;
}

// --- programming ---------------------------------------------------------------------------

VOID ProgramWindowLayout(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->WakeFrameStyle;
    const BOOLEAN stall = style == 1 && Adapter->ChipType == 5;
    ULONG count = 0;
    const WINDOW_SLOT* slots = WindowSlots(style, &count);
    for (ULONG s = 0; s < count; s++) {
        // Mask registers of a free slot are left untouched, so anything an earlier pattern wrote
        // there stays until HwClearWakeUpFrames removes it.
        if (SlotUsed(Adapter, s)) {
            for (ULONG w = 0; w < slots[s].Words; w++) {
                WriteWindowMask(Adapter, slots[s].Reg[w], SlotMaskWord(Adapter, s, w), stall);
            }
            // Layout 2 writes slots 4 and 5 together below, so only its first four CRCs go out
            // singly. In the other layouts slot 4 lands at 0xC4 + 8 = 0xCC.
            if (style != 2 || s < 4) {
                HwWriteReg16(Adapter, WindowCrcReg + 2 * s, SlotCrc(Adapter, s));
            }
        }
    }
    if (style == 2) {
        HwWriteReg32(Adapter, WindowCrcPairReg, CrcPair(Adapter, 4));
    }

    if (style == 4) {
        SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
        for (ULONG s = 5; s < 8; s++) {
            if (SlotUsed(Adapter, s)) {
                for (ULONG w = 0; w < 4; w++) {
                    // Slots 5 to 7 become rows 0 to 2: word 2 of slot 6 goes to 0x10 + 8 = 0x18.
                    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x10 * (s - 5) + 4 * w,
                                    SlotMaskWord(Adapter, s, w), TakeLock);
                }
            }
        }
        // The pair is written even when one or both slots are free, with 0 in the free half; slot
        // 7 has a register to itself and is written only when used.
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, Style4ExtMacCrcPair, CrcPair(Adapter, 5), TakeLock);
        if (SlotUsed(Adapter, 7)) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, Style4ExtMacCrcSlot7, SlotCrc(Adapter, 7), TakeLock);
        }
    } else if (style == 5) {
        // HwWakeupRegWrite has no lock parameter, so the protection of the index window comes from
        // this hold alone.
        SeqLock window(&Adapter->WakePatternLock, TakeLock);
        for (ULONG s = 5; s < 8; s++) {
            if (SlotUsed(Adapter, s)) {
                // Slot 6 starts at entry 5: its mask words take entries 5 to 8 and its CRC entry
                // 9.
                const ULONG entry = IndexEntriesPerSlot * (s - 5);
                for (ULONG w = 0; w < 4; w++) {
                    HwWakeupRegWrite(Adapter, entry + w, SlotMaskWord(Adapter, s, w));
                }
                HwWakeupRegWrite(Adapter, entry + 4, SlotCrc(Adapter, s));
            }
        }
    }
}

VOID ProgramExtMacRows(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
    for (ULONG s = 0; s < 8; s++) {
        if (SlotUsed(Adapter, s)) {
            for (ULONG w = 0; w < 4; w++) {
                // Rows are 16 bytes, so slot 7 ends at 0x7C, right below the CRC pairs at 0x80.
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x10 * s + 4 * w, SlotMaskWord(Adapter, s, w),
                                TakeLock);
            }
        }
    }
    // Unlike the masks, the CRC registers are rewritten for free slots too, with 0, because two
    // slots share each register.
    for (ULONG k = 0; k < 4; k++) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacCrcPairs + 4 * k, CrcPair(Adapter, 2 * k), TakeLock);
    }
}

// The loop runs over the 16 mask bytes, not over slots, since one register mixes several slots.
// Free slots supply zeros, so the mask registers of the layout are fully rewritten. ExtMacLock and
// MacOcpLock are taken one after the other for each row and not nested, which also keeps each hold
// short.
VOID ProgramTransposed(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->WakeFrameStyle;
    for (ULONG j = 0; j < 16; j++) {
        {
            SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
            // Both forms fill eight bytes per row for slots 0 to 7. Style 9 splits them into low
            // and high nibbles of all eight slots; the other styles split them into whole bytes of
            // slots 0-3 and slots 4-7.
            if (style == 9) {
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 8 * j, TransposedNibbles(Adapter, 0, j, FALSE), TakeLock);
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 8 * j + 4, TransposedNibbles(Adapter, 0, j, TRUE), TakeLock);
            } else {
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 8 * j, TransposedBytes(Adapter, 0, j), TakeLock);
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 8 * j + 4, TransposedBytes(Adapter, 4, j), TakeLock);
            }
            if (style == 7) {
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacMaskHigh + 8 * j, TransposedBytes(Adapter, 8, j),
                                TakeLock);
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacMaskHigh + 8 * j + 4,
                                TransposedBytes(Adapter, 12, j), TakeLock);
            }
        }
        if (style == 8 || style == 9) {
            SeqLock macOcp(&Adapter->MacOcpLock, TakeLock);
            for (ULONG g = 0; g < 4; g++) {
                if (style == 8) {
                    // Group g holds slots 8g to 8g + 7. For j = 2 and g = 1 the offset is 0x48, so
                    // slots 8-11 go to 0x7C48 and slots 12-15 to 0x7C4C. Group 0 repeats the slots
                    // already written to EXT_MAC.
                    const ULONG at = 32 * j + 8 * g;
                    WriteOcpDword(Adapter, OcpMaskBase + at, TransposedBytes(Adapter, 8 * g, j), TakeLock);
                    WriteOcpDword(Adapter, OcpMaskBase + at + 4, TransposedBytes(Adapter, 8 * g + 4, j), TakeLock);
                    WriteOcpDword(Adapter, OcpMaskShadow + at, 0, TakeLock);
                    WriteOcpDword(Adapter, OcpMaskShadow + at + 4, 0, TakeLock);
                } else {
                    // The four low-nibble words of a row come first and the high ones 0x10 later.
                    // For j = 2 and g = 3 the offset is 0x4C: slots 24-31 have their low nibbles
                    // at 0x7C4C and their high ones at 0x7C5C.
                    const ULONG at = 32 * j + 4 * g;
                    WriteOcpDword(Adapter, OcpMaskBase + at, TransposedNibbles(Adapter, 8 * g, j, FALSE), TakeLock);
                    WriteOcpDword(Adapter, OcpMaskBase + OcpNibbleHigh + at,
                                  TransposedNibbles(Adapter, 8 * g, j, TRUE), TakeLock);
                    WriteOcpDword(Adapter, OcpMaskShadow + at, 0, TakeLock);
                    WriteOcpDword(Adapter, OcpMaskShadow + OcpNibbleHigh + at, 0, TakeLock);
                }
            }
        }
    }

    {
        SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
        for (ULONG k = 0; k < 4; k++) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacCrcPairs + 4 * k, CrcPair(Adapter, 2 * k), TakeLock);
        }
        if (style == 7) {
            for (ULONG k = 0; k < 4; k++) {
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, ExtMacCrcPairsHigh + 4 * k, CrcPair(Adapter, 8 + 2 * k),
                                TakeLock);
            }
        }
    }
    if (style == 7 || style == 8 || style == 9) {
        SeqLock macOcp(&Adapter->MacOcpLock, TakeLock);
        if (style != 7) {
            // The first eight CRCs went to the EXT_MAC pairs above, so this area starts at slot 8;
            // slot 9 is at 0xC102.
            for (ULONG s = 8; s < 32; s++) {
                HwMacOcpWrite(Adapter, OcpCrcWords + 2 * (s - 8), SlotCrc(Adapter, s), TakeLock);
            }
        }
        // The engine skips a slot whose bit is set; only slots of the pattern pool count.
        const ULONG words = style == 7 ? 1 : 2;
        for (ULONG w = 0; w < words; w++) {
            // Starts with every slot marked free and clears the bits of used ones: slots 0 and 3
            // in use give 0xFFF6. Slots at or past WakePatternSlotCount keep their bit set even if
            // the used flag says otherwise.
            USHORT free = 0xFFFF;
            for (ULONG b = 0; b < 16; b++) {
                const ULONG slot = 16 * w + b;
                if (slot < Adapter->WakePatternSlotCount && SlotUsed(Adapter, slot)) {
                    free = static_cast<USHORT>(free & ~(1u << b));
                }
            }
            HwMacOcpWrite(Adapter, OcpFreeSlots + 2 * w, free, TakeLock);
        }
        if (style != 7) {
            for (ULONG a = OcpFreeSlotsTail; a < OcpFreeSlots; a += 2) {
                HwMacOcpWrite(Adapter, a, 0, TakeLock);
            }
        }
    }
}

// The sleep wake engine matches the stored pattern bytes themselves. Each slot's area holds
// at most SlotBytes: a longer record must not spill into the next slot's area.
VOID ProgramEngineRawPatterns(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    SeqLock macOcp(&Adapter->MacOcpLock, TakeLock);
    // The configured count is capped at the array size, since WakePatternSlots is indexed directly
    // below.
    const ULONG slots = Adapter->WakePatternSlotCount < WAKE_PATTERN_SLOTS ? Adapter->WakePatternSlotCount
                                                                          : WAKE_PATTERN_SLOTS;
    for (ULONG s = 0; s < slots; s++) {
        if (!SlotUsed(Adapter, s)) {
            continue;
        }
        const WAKE_PATTERN_SLOT& record = Adapter->WakePatternSlots[s];
        // MaskSize is tested first so that the subtraction cannot wrap. Together the two tests
        // keep mask and pattern inside the record's buffer.
        if (record.MaskSize > WAKE_PATTERN_BYTES || record.PatternSize > WAKE_PATTERN_BYTES - record.MaskSize) {
            continue;   // never stored so: the add paths refuse it
        }
        // The record stores the mask first, so the pattern begins MaskSize bytes in.
        const UCHAR* pattern = record.MaskAndPattern + record.MaskSize;
        const ULONG slotBytes = Adapter->ExtMac17ABit3Capable == 1 ? EngineRawASlotBytes : EngineRawBSlotBytes;
        const ULONG size = record.PatternSize < slotBytes ? record.PatternSize : slotBytes;
        if (Adapter->ExtMac17ABit3Capable == 1) {
            const ULONG base = EngineRawA + EngineRawASlotBytes * s;
            for (ULONG i = 0; i < size; i += 2) {
                // Bytes are paired with the first one low, and an odd last byte gets a zero
                // partner. The bytes AA BB CC become 0xBBAA and then 0x00CC, without reading past
                // the pattern.
                const USHORT word = static_cast<USHORT>(pattern[i] | (i + 1 < size ? pattern[i + 1] << 8 : 0));
                HwMacOcpWrite(Adapter, base + i, word, TakeLock);
            }
        } else if (Adapter->ExtMac17ABit3Capable == 2) {
            // The zero lead word comes before the data: slot 2 has its lead at 0x6A00 + 0x114 =
            // 0x6B14 and its first pattern word at 0x6B16.
            const ULONG lead = EngineRawB + EngineRawBStride * s;
            HwMacOcpWrite(Adapter, lead, 0, TakeLock);
            // This form writes the full 0x88 bytes and pads with zeros, so the tail of a longer
            // earlier pattern does not remain behind a shorter new one.
            for (ULONG i = 0; i < EngineRawBSlotBytes; i += 2) {
                const USHORT lo = i < size ? pattern[i] : 0;
                const USHORT hi = i + 1 < size ? pattern[i + 1] : 0;
                HwMacOcpWrite(Adapter, lead + 2 + i, static_cast<USHORT>(lo | hi << 8), TakeLock);
            }
        }
    }
}

// --- clearing and the diagnostic copy -------------------------------------------------------

VOID ClearWindowLayout(PMP_ADAPTER Adapter, BOOLEAN Stall)
{
    ULONG count = 0;
    const WINDOW_SLOT* slots = WindowSlots(Adapter->WakeFrameStyle, &count);
    for (ULONG s = 0; s < count; s++) {
        for (ULONG w = 0; w < slots[s].Words; w++) {
            WriteWindowMask(Adapter, slots[s].Reg[w], 0, Stall);
        }
    }
    // Cleared CRC registers get HwWolCrcVal, not 0. The 16-bit registers take its low half, while
    // the layout 2 pair register below takes the full 32 bits.
    const USHORT crc = static_cast<USHORT>(Adapter->HwWolCrcVal);
    if (Adapter->WakeFrameStyle == 2) {
        for (ULONG s = 0; s < 4; s++) {
            HwWriteReg16(Adapter, WindowCrcReg + 2 * s, crc);
        }
        HwWriteReg32(Adapter, WindowCrcPairReg, Adapter->HwWolCrcVal);
    } else {
        for (ULONG s = 0; s < 5; s++) {
            HwWriteReg16(Adapter, WindowCrcReg + 2 * s, crc);
        }
    }
}

// Last is included: 0x00 to 0x7C is 32 writes. The caller must hold ExtMacLock when TakeLock is
// set.
VOID ClearExtMacRange(PMP_ADAPTER Adapter, ULONG First, ULONG Last, ULONG Value, BOOLEAN TakeLock)
{
    for (ULONG a = First; a <= Last; a += 4) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, a, Value, TakeLock);
    }
}

VOID ClearOcpRange(PMP_ADAPTER Adapter, ULONG First, ULONG Last, USHORT Value, BOOLEAN TakeLock)
{
    for (ULONG a = First; a <= Last; a += 2) {
        HwMacOcpWrite(Adapter, a, Value, TakeLock);
    }
}

// Index-window mask entries of slots 5-7 in buffer order; the CRC entries are skipped.
constexpr UCHAR IndexMaskEntries[12] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13};

VOID PutLe32(PUCHAR Buffer, ULONG Value)
{
    for (ULONG i = 0; i < 4; i++) {
        Buffer[i] = static_cast<UCHAR>(Value >> (8 * i));
    }
}

ULONG GetLe32(const UCHAR* Buffer)
{
    // The top byte is widened before its shift, because in a plain int a value of 0x80 or more
    // would reach the sign bit. Reading bytewise also spares the buffer any alignment rule.
    return Buffer[0] | Buffer[1] << 8 | Buffer[2] << 16 | static_cast<ULONG>(Buffer[3]) << 24;
}

// One pass over the layout's mask registers in buffer order: Dump reads them into the
// buffer, otherwise they are written from it.
VOID CopyMaskRegisters(PMP_ADAPTER Adapter, PUCHAR Dump, const UCHAR* Load)
{
    const UCHAR style = Adapter->WakeFrameStyle;
    ULONG at = 0;
    // One helper serves both directions and advances the shared offset by four each time. Since
    // the register walk is common, a loaded buffer lands exactly where a dump took it from.
    auto step = [&](auto Read, auto Write) {
        if (Dump != nullptr) {
            PutLe32(Dump + at, Read());
        } else {
            Write(GetLe32(Load + at));
        }
        at += 4;
    };

    ULONG count = 0;
    const WINDOW_SLOT* slots = WindowSlots(style, &count);
    const BOOLEAN stall = style == 1 && Adapter->ChipType == 5;
    for (ULONG s = 0; s < count; s++) {
        for (ULONG w = 0; w < slots[s].Words; w++) {
            const ULONG reg = slots[s].Reg[w];
            step([&] {
                     const ULONG v = HwReadReg32(Adapter, reg);
                     // ChipType 5 is given the same 1 us pause after reads as after writes.
                     if (stall) NICDelayUs(1);
                     return v;
                 },
                 [&](ULONG v) { WriteWindowMask(Adapter, reg, v, stall); });
        }
    }

    if (style == 3 || style == 4 || style == 6 || style == 7) {
        // Layout 4 keeps only slots 5 to 7 in EXT_MAC, three rows ending at 0x2C; the other
        // layouts here have eight rows.
        const ULONG last = style == 4 ? 0x2C : 0x7C;
        SeqLock extMac(&Adapter->ExtMacLock, TRUE);
        for (ULONG a = 0; a <= last; a += 4) {
            step([&] { return HwExtMacReadEx(Adapter, EXT_MAC_SPACE_MAC, a, TRUE); },
                 [&](ULONG v) { HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, a, v, TRUE); });
        }
    } else if (style == 5) {
        SeqLock window(&Adapter->WakePatternLock, TRUE);
        for (UCHAR entry : IndexMaskEntries) {
            step([&] { return HwWakeupRegRead(Adapter, entry); },
                 [&](ULONG v) { HwWakeupRegWrite(Adapter, entry, v); });
        }
    }
}

}  // namespace

// Starts from 0xFFFF and applies no final inversion. Pattern bits enter lowest first while the
// register shifts left. An unselected byte is skipped outright, not fed in as zero, so the result
// depends only on the chosen bytes. With nothing selected the result is 0xFFFF; a single selected
// byte 0xFF gives 0xFF00.
USHORT NICWakePatternCrc16(const UCHAR* Pattern, ULONG Length, const UCHAR* Mask, ULONG MaskSize)
{
    ULONG crc = 0xFFFF;
    for (ULONG i = 0; i < Length; i++) {
        // The size test precedes the mask access, so a short mask is not overrun and the frame
        // bytes beyond it do not count.
        if (i / 8 >= MaskSize || (Mask[i / 8] & (1u << (i % 8))) == 0) {
            continue;
        }
        ULONG data = Pattern[i];
        for (ULONG bit = 0; bit < 8; bit++) {
            // The outgoing top bit is combined with the data bit before the shift; afterwards it
            // would be gone. The polynomial is applied only when the two differ.
            const ULONG feedback = (data ^ (crc >> 15)) & 1;
            crc = (crc << 1) & 0xFFFF;
            if (feedback) {
                crc ^= WakeCrcPolynomial;
            }
            data >>= 1;
        }
    }
    return static_cast<USHORT>(crc);
}

VOID NICPackWakePattern(const UCHAR* Pattern, ULONG PatternSize, const UCHAR* Mask, ULONG MaskSize,
                        BOOLEAN Use128, USHORT* Crc, ULONG MaskWords[4])
{
    const ULONG frameBytes = Use128 ? 128 : 64;
    // Pattern bytes past the frame window are ignored, so the CRC covers only positions whose mask
    // bits can also be packed.
    const ULONG length = PatternSize < frameBytes ? PatternSize : frameBytes;
    // One mask bit per frame byte: 16 mask bytes cover 128 frame bytes, 8 cover 64.
    const ULONG maskBytes = frameBytes / 8;
    const ULONG packed = MaskSize < maskBytes ? MaskSize : maskBytes;
    for (ULONG k = 0; k < packed; k++) {
        // Bits are ORed in, so the caller must pass MaskWords zeroed. A mask of 0x3F, 0x70 gives
        // MaskWords[0] = 0x703F.
        MaskWords[k / 4] |= static_cast<ULONG>(Mask[k]) << (8 * (k % 4));
    }
    *Crc = NICWakePatternCrc16(Pattern, length, Mask, MaskSize);
}

// Fills only the driver's copy of the registers: nothing reaches the chip until
// NICProgramWakePatternRegs runs, and SlotMaskWord still reports zeros until WakePatternSlotUsed
// is set for the slot.
VOID NICStoreWakePatternSlot(PMP_ADAPTER Adapter, ULONG Slot, USHORT Crc, const ULONG MaskWords[4])
{
    const UCHAR style = Adapter->WakeFrameStyle;
    ULONG rows;
    // The row limit follows the layout: five slots for layout 1, eight for 4 and 5, and the
    // configured count otherwise. A slot beyond it is dropped without an error.
    if (style == 1) {
        rows = 5;
    } else if (style == 4 || style == 5) {
        rows = 8;
    } else {
        rows = Adapter->WakePatternSlotCount;
    }
    if (Slot >= rows || Slot >= WAKE_PATTERN_SLOTS) {
        return;
    }
    // The short image has room for two words only, so the upper two mask words are discarded for
    // these slots. A pattern stored there must have been packed for 64 bytes.
    if (UsesShortImage(Adapter, Slot)) {
        Adapter->WakeFrameShortMaskImage[Slot][0] = MaskWords[0];
        Adapter->WakeFrameShortMaskImage[Slot][1] = MaskWords[1];
    } else {
        for (ULONG w = 0; w < 4; w++) {
            Adapter->WakeFrameMaskImage[Slot][w] = MaskWords[w];
        }
    }
    Adapter->WakeFrameCrcImage[Slot] = Crc;
}

// Writes the stored images for the layout in use. It takes the register locks itself when TakeLock
// is set, so the caller must not hold them. An unknown style programs no masks.
VOID NICProgramWakePatternRegs(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    switch (Adapter->WakeFrameStyle) {
    case 1: case 2: case 4: case 5:
        ProgramWindowLayout(Adapter, TakeLock);
        break;
    case 3:
        ProgramExtMacRows(Adapter, TakeLock);
        break;
    case 6: case 7: case 8: case 9:
        ProgramTransposed(Adapter, TakeLock);
        break;
    default:
        break;
    }
    // The raw pattern bytes are loaded in addition to the masks and CRCs, not in place of them.
    if (Adapter->WakeEngineEnabled) {
        ProgramEngineRawPatterns(Adapter, TakeLock);
    }
}

// Resets the registers of unused slots too, since it works from fixed ranges and does not look at
// the used flags. The stored images stay intact, so NICProgramWakePatternRegs can write the
// patterns again afterwards.
VOID HwClearWakeUpFrames(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->WakeFrameStyle;
    const ULONG crc = Adapter->HwWolCrcVal;
    switch (style) {
    case 1: case 2:
        ClearWindowLayout(Adapter, style == 1 && Adapter->ChipType == 5);
        break;
    case 3: {
        SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
        ClearExtMacRange(Adapter, 0x00, 0x7C, 0, TakeLock);
        ClearExtMacRange(Adapter, 0x80, 0x8C, crc, TakeLock);
        break;
    }
    case 4: {
        ClearWindowLayout(Adapter, FALSE);
        SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
        ClearExtMacRange(Adapter, 0x00, 0x2C, 0, TakeLock);
        // The range is two registers, 0x80 for slots 5 and 6 and 0x84 for slot 7.
        ClearExtMacRange(Adapter, Style4ExtMacCrcPair, Style4ExtMacCrcSlot7, crc, TakeLock);
        break;
    }
    case 5: {
        ClearWindowLayout(Adapter, FALSE);
        SeqLock window(&Adapter->WakePatternLock, TakeLock);
        for (UCHAR entry : IndexMaskEntries) {
            HwWakeupRegWrite(Adapter, entry, 0);
        }
        // The CRC entries that IndexMaskEntries leaves out are 4, 9 and 14.
        for (ULONG s = 0; s < 3; s++) {
            HwWakeupRegWrite(Adapter, IndexEntriesPerSlot * s + 4, crc & 0xFFFF);
        }
        break;
    }
    case 6: case 7: case 8: case 9: {
        {
            SeqLock extMac(&Adapter->ExtMacLock, TakeLock);
            ClearExtMacRange(Adapter, 0x00, 0x7C, 0, TakeLock);
            ClearExtMacRange(Adapter, 0x80, 0x8C, crc, TakeLock);
            if (style == 7) {
                // The CRCs of the high slots are cleared to 0, while the low eight above get
                // HwWolCrcVal.
                ClearExtMacRange(Adapter, ExtMacCrcPairsHigh, ExtMacCrcPairsHigh + 0x0C, 0, TakeLock);
                ClearExtMacRange(Adapter, ExtMacMaskHigh, ExtMacMaskHigh + 0x7C, 0, TakeLock);
            }
        }
        if (style != 6) {
            SeqLock macOcp(&Adapter->MacOcpLock, TakeLock);
            if (style == 7) {
                // All bits set marks the 16 slots as free, so the engine skips them.
                HwMacOcpWrite(Adapter, OcpFreeSlots, 0xFFFF, TakeLock);
            } else {
                ClearOcpRange(Adapter, OcpCrcWords, OcpCrcWords + 0x2E, 0, TakeLock);
                // One pass clears the masks and the shadow area behind them.
                ClearOcpRange(Adapter, OcpMaskBase, 0x7FFE, 0, TakeLock);
                HwMacOcpWrite(Adapter, OcpFreeSlots, 0xFFFF, TakeLock);
                HwMacOcpWrite(Adapter, OcpFreeSlots + 2, 0xFFFF, TakeLock);
            }
        }
        break;
    }
    default:
        break;
    }
    if (Adapter->WakeCaptureStyle != 0) {
        // The EXT_MAC and MAC OCP holds above ended with their case blocks. This matters because
        // the callee takes ExtMacLock itself, and a second acquisition on the same processor would
        // deadlock.
        HwClearWakePacketCapture(Adapter, TakeLock);
    }
}

VOID NICDumpWakePatternRegs(PMP_ADAPTER Adapter, PUCHAR Buffer)
{
    CopyMaskRegisters(Adapter, Buffer, nullptr);
}

// Buffer must come from NICDumpWakePatternRegs under the same WakeFrameStyle, because the bytes
// carry no layout tag and would otherwise go to the wrong registers.
VOID NICLoadWakePatternRegs(PMP_ADAPTER Adapter, const UCHAR* Buffer)
{
    CopyMaskRegisters(Adapter, nullptr, Buffer);
}

VOID NICTraceBytes(const UCHAR* Bytes, ULONG Size)
{
    static const char hex[] = "0123456789abcdef";
    for (ULONG line = 0; line < Size; line += 16) {
        // Sixteen bytes take three characters each, plus the terminator, 49 in total. A 20-byte
        // input prints one line of 16 bytes and one of 4; size 0 prints nothing.
        char text[16 * 3 + 1];
        ULONG n = 0;
        for (ULONG i = line; i < Size && i < line + 16; i++) {
            text[n++] = hex[Bytes[i] >> 4];
            text[n++] = hex[Bytes[i] & 0xF];
            text[n++] = ' ';
        }
        text[n] = '\0';
        MpDebugPrint(MP_TRACE, "%s\n", text);
    }
}
