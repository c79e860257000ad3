// The building blocks of the extended-page PHY patch download and the runner of the per-chip
// step lists.

#include <ntddk.h>

#include "phy_mac/power_features.h"
#include "phy_patch/phy_patch_ext_page.h"

namespace {

// Runs an EXT_IMAGE as a small program: HwPhyExtPageDownload walks the image's two step lists in
// order and turns each step into register accesses, with the helpers before it doing the bulk
// writes. The UC RAM, PCS and table helpers select no page themselves, so a list must place the
// matching page step ahead of them. The selected page is thus the state that the steps share.
// Apart from PcsOwn and Table40Optional, the image's data pointers are used without a null check,
// so an image must supply the data for each step it lists.
constexpr USHORT ExtGatewayPage = 7;
constexpr UCHAR ExtSelectReg = 30;
constexpr UCHAR UcAddressReg = 5;
constexpr UCHAR UcDataReg = 6;
constexpr UCHAR PcsIndexReg = 21;
constexpr UCHAR PcsWindowReg = 22;
constexpr UCHAR PcsDataReg = 25;
constexpr UCHAR Table40AddressReg = 24;
constexpr UCHAR Table40DataReg = 25;

// 100 us as two 50-us stalls: the PHY's handshakes are paced this way.
VOID Stall100us()
{
    KeStallExecutionProcessor(50);
    KeStallExecutionProcessor(50);
}

// Each attempt reads, waits 100 us and then counts; TRUE when a read met the condition.
BOOLEAN PollFor(PMP_ADAPTER Adapter, UCHAR Register, USHORT Mask, USHORT Want, ULONG Attempts)
{
    // With Attempts at 0 the register is not read and the result is FALSE; 200 attempts take at
    // least 20 ms.
    for (ULONG n = 0; n < Attempts; ++n) {
        const USHORT value = HwMdioRead(Adapter, Register);
        Stall100us();
        // The whole masked field is compared, so Want 0 waits for bits to clear: with Mask 0x0040,
        // 0x0050 goes on polling and 0x0010 ends it. A Want bit outside Mask could never match.
        if ((value & Mask) == Want) {
            return TRUE;
        }
    }
    return FALSE;
}

VOID SelectExtPage(PMP_ADAPTER Adapter, USHORT ExtPage)
{
    // The gateway page comes first because register 30 picks an extended page only while page 7 is
    // selected; page 7 then stays selected for the steps that follow.
    HwPhySelectPage(Adapter, ExtGatewayPage);
    HwMdioWrite(Adapter, ExtSelectReg, ExtPage);
}

// UC RAM start: the word at 0xFFF6 := 0x0080 before the microcontroller's memory is written.
VOID UcStart(PMP_ADAPTER Adapter)
{
    HwMdioWrite(Adapter, UcAddressReg, 0xFFF6);
    HwMdioWrite(Adapter, UcDataReg, 0x0080);
}

// One address write; the PHY moves on one word per data write.
VOID UcBlock(PMP_ADAPTER Adapter, const IMAGE_WORDS& Block)
{
    HwMdioWrite(Adapter, UcAddressReg, 0x8000);
    for (ULONG i = 0; i < Block.Count; ++i) {
        HwMdioWrite(Adapter, UcDataReg, Block.Words[i]);
    }
}

// The start bits of the newer PHYs: bit 0 of the UC RAM words 0xE142, then 0xE140.
VOID UcStartBits(PMP_ADAPTER Adapter)
{
    HwMdioWrite(Adapter, UcAddressReg, 0xE142);
    HwPhyPatchUpdate(Adapter, UcDataReg, 0xFFFF, 0x0001);
    // The address is set anew because 0xE140 lies below 0xE142, where moving on from the first
    // word would not lead.
    HwMdioWrite(Adapter, UcAddressReg, 0xE140);
    HwPhyPatchUpdate(Adapter, UcDataReg, 0xFFFF, 0x0001);
}

VOID PcsEntries(PMP_ADAPTER Adapter, const IMAGE_PAIRS& Entries)
{
    for (ULONG i = 0; i < Entries.Count; ++i) {
        HwMdioWrite(Adapter, PcsIndexReg, Entries.Index[i]);
        HwMdioWrite(Adapter, PcsDataReg, Entries.Data[i]);
    }
}

// The window opens with 0x0306 then 0x0307 and closes with 0x0306 then 0x0300.
VOID PcsDownload(PMP_ADAPTER Adapter, const EXT_IMAGE& Image, BOOLEAN IndexZeroWrite)
{
    HwMdioWrite(Adapter, PcsWindowReg, 0x0306);
    HwMdioWrite(Adapter, PcsWindowReg, 0x0307);
    // The image's own entries go first, so where both lists name the same index the value from Pcs
    // is the one written last.
    if (Image.PcsOwn != nullptr) {
        PcsEntries(Adapter, *Image.PcsOwn);
    }
    PcsEntries(Adapter, *Image.Pcs);
    if (IndexZeroWrite) {
        HwMdioWrite(Adapter, PcsIndexReg, 0x0000);
    }
    HwMdioWrite(Adapter, PcsWindowReg, 0x0306);
    HwMdioWrite(Adapter, PcsWindowReg, 0x0300);
}

VOID Table40Entries(PMP_ADAPTER Adapter, const IMAGE_PAIRS& Entries)
{
    // Register 25 is also the PCS data register; the extended page selected beforehand decides
    // which memory these pairs reach.
    for (ULONG i = 0; i < Entries.Count; ++i) {
        HwMdioWrite(Adapter, Table40AddressReg, Entries.Index[i]);
        HwMdioWrite(Adapter, Table40DataReg, Entries.Data[i]);
    }
}

// Each word is staged in register 22 under its entry number and taken by the 0x0E00 write.
VOID Table42(PMP_ADAPTER Adapter, const IMAGE_WORDS& Words)
{
    // Entry 3 goes out as 0x0F03, the word, 0x0E03, 0x0F03. The entry number shares the register
    // with the command bits, so it must stay below 0x100: 0x0E00 + 0x100 would already read as
    // 0x0F00.
    for (USHORT n = 0; n < Words.Count; ++n) {
        HwMdioWrite(Adapter, 21, static_cast<USHORT>(0x0F00 + n));
        HwMdioWrite(Adapter, 22, Words.Words[n]);
        HwMdioWrite(Adapter, 21, static_cast<USHORT>(0x0E00 + n));
        HwMdioWrite(Adapter, 21, static_cast<USHORT>(0x0F00 + n));
    }
}

}  // namespace

BOOLEAN HwPhyExtPageDownload(PMP_ADAPTER Adapter, const EXT_IMAGE& Image)
{
    // Once a poll clears this it stays FALSE; a list without handshake polls returns TRUE.
    BOOLEAN answered = TRUE;
    for (const EXT_STEPS& part : Image.Parts) {
        for (ULONG i = 0; i < part.Count; ++i) {
            const EXT_STEP& s = part.Steps[i];
            switch (s.Op) {
            case ExtOpPage:
                HwPhySelectPage(Adapter, s.A);
                break;
            case ExtOpSelectVia4:
                HwPhySelectPage(Adapter, 4);
                SelectExtPage(Adapter, s.A);
                break;
            case ExtOpSelect:
                SelectExtPage(Adapter, s.A);
                break;
            case ExtOpWrite:
                HwMdioWrite(Adapter, s.Reg, s.A);
                break;
            case ExtOpUpdate:
                HwPhyPatchUpdate(Adapter, s.Reg, s.A, s.B);
                break;
            case ExtOpPoll:
                if (!PollFor(Adapter, s.Reg, s.A, s.B, s.C)) {
                    answered = FALSE;
                }
                break;
            case ExtOpPollSoft:
                PollFor(Adapter, s.Reg, s.A, s.B, s.C);
                break;
            case ExtOpIf:
                if ((HwMdioRead(Adapter, s.Reg) & s.A) != s.B) {
                    // The loop's own increment adds one more: at i = 4 with C = 3, i becomes 7 and
                    // then 8, so steps 5 to 7 are skipped. A skip past the end finishes this list
                    // only and does not reach into the next part.
                    i += s.C;
                }
                break;
            case ExtOpAckPoll: {
                const USHORT value = HwMdioRead(Adapter, s.Reg);
                // A bit that is already set needs neither the write nor the poll. Otherwise the
                // value just read is written back, which keeps its other bits.
                if (!(value & s.A)) {
                    HwMdioWrite(Adapter, s.Reg, static_cast<USHORT>(value | s.B));
                    if (!PollFor(Adapter, s.Reg, s.A, s.A, s.C)) {
                        answered = FALSE;
                    }
                }
                break;
            }
            case ExtOpWait20ms:
                // 200 x 100 us, spent stalling the processor rather than sleeping.
                for (ULONG n = 0; n < 200; ++n) {
                    Stall100us();
                }
                break;
            case ExtOpUcStart:
                UcStart(Adapter);
                break;
            case ExtOpUcLoad:
                UcStart(Adapter);
                UcBlock(Adapter, *Image.UcRam);
                break;
            case ExtOpUcBlock:
                UcBlock(Adapter, *Image.UcRam);
                break;
            case ExtOpUcDownload:
                UcStart(Adapter);
                UcBlock(Adapter, *Image.UcRam);
                // The start bits come last, once the whole block is in the UC RAM.
                UcStartBits(Adapter);
                break;
            case ExtOpUcWrite:
                HwMdioWrite(Adapter, UcAddressReg, s.A);
                HwMdioWrite(Adapter, UcDataReg, s.B);
                break;
            case ExtOpUcClear:
                HwMdioWrite(Adapter, UcAddressReg, s.A);
                // Relies on the address moving on by itself: C = 3 from 0x9000 clears 0x9000,
                // 0x9002 and 0x9004.
                for (ULONG n = 0; n < s.C; ++n) {
                    HwMdioWrite(Adapter, UcDataReg, 0x0000);
                }
                break;
            case ExtOpPcs:
                PcsDownload(Adapter, Image, s.A != 0);
                break;
            case ExtOpTable40:
                if (Image.Table40Optional != nullptr && Adapter->PhyPatchOptimize) {
                    Table40Entries(Adapter, *Image.Table40Optional);
                }
                Table40Entries(Adapter, *Image.Table40);
                break;
            case ExtOpTable42:
                Table42(Adapter, *Image.Table42);
                break;
            case ExtOpRelease: {
                USHORT value = static_cast<USHORT>((HwMdioRead(Adapter, s.Reg) & s.A) | s.B);
                // Bit 2 is cleared after B is merged in, so the quirk wins even when B sets that
                // bit, and the single write below carries the final value: 0x1234 with A = 0xFF00
                // and B = 0x0006 gives 0x1206, or 0x1202 with the quirk.
                if (Adapter->PhyPatchTailQuirk) {
                    value = static_cast<USHORT>(value & ~0x0004);
                }
                HwMdioWrite(Adapter, s.Reg, value);
                break;
            }
            case ExtOpGreen:
                if (Adapter->GreenEthernetV2Supported) {
                    if (Adapter->GreenEthernetV2On) {
                        HwEnableGreenEthernetV2(Adapter);
                    } else {
                        HwDisableGreenEthernetV2(Adapter);
                    }
                }
                break;
            default:
                // An unknown op is passed over without affecting the result.
                break;
            }
        }
    }
    return answered;
}
