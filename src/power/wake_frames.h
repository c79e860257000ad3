// Wake-frame registers: the hardware form of a wake pattern (a byte mask and a CRC-16 over the
// bytes it selects), the adapter's image of it, and the chip's registers of each layout
// (WakeFrameStyle 1-9).
#pragma once

#include "mp_adapter.h"

// CRC-16 of the pattern bytes whose mask bit is set (bit i % 8 of mask byte i / 8): initial
// 0xFFFF, polynomial 0x1021 fed least significant data bit first, no final XOR. Any IRQL.
USHORT NICWakePatternCrc16(const UCHAR* Pattern, ULONG Length, const UCHAR* Mask, ULONG MaskSize);

// One wake-frame entry: the pattern is cut to 128 bytes (Use128) or 64; mask byte k goes to
// bits 8(k % 4) of word k / 4 (16 mask bytes at most, 8 for the 64-byte form). The caller
// zeroes MaskWords first.
VOID NICPackWakePattern(const UCHAR* Pattern, ULONG PatternSize, const UCHAR* Mask, ULONG MaskSize,
                        BOOLEAN Use128, USHORT* Crc, ULONG MaskWords[4]);

// Stores an entry in the image row of the slot (the short image for the 64-byte frames of
// layouts 1, 4 and 5); a slot the layout does not have is ignored. PmLock held.
VOID NICStoreWakePatternSlot(PMP_ADAPTER Adapter, ULONG Slot, USHORT Crc, const ULONG MaskWords[4]);

// Writes every used slot's entry into the registers of the chip's layout, then, with the sleep
// wake engine, the raw pattern bytes. PmLock held by the caller; with TakeLock the
// register-sequence locks are taken around their accesses (FALSE: a crashing system).
VOID NICProgramWakePatternRegs(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// Every wake-frame mask register of the chip's layout := 0 and every CRC register :=
// HwWolCrcVal; then, with WakeCaptureStyle, the wake-packet capture is cleared.
VOID HwClearWakeUpFrames(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// The layout's mask registers to and from a diagnostic buffer of at least WakeFrameDumpSize
// bytes, as little-endian dwords (layouts 8 and 9: nothing). PmLock held.
VOID NICDumpWakePatternRegs(PMP_ADAPTER Adapter, PUCHAR Buffer);
VOID NICLoadWakePatternRegs(PMP_ADAPTER Adapter, const UCHAR* Buffer);

// Traces bytes as hex, 16 to a line (wake patterns and the wake packet). Any IRQL.
VOID NICTraceBytes(const UCHAR* Bytes, ULONG Size);
