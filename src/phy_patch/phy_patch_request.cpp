// Patch-request PHY patch download (ChipType 43, 46, 55, 59, 61, 62). The PHY takes its code
// through its internal memory only while the driver's patch request is raised and the PHY has
// answered it with its ready bit; the request is withdrawn at the end whatever happened, so
// that the PHY's microcontroller is never left halted.

#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_images.h"
#include "phy_patch/phy_patch_internal.h"

namespace {

constexpr USHORT PageRequest = 0x0B82;       // register 16 bit 4: patch request
constexpr USHORT PageReady = 0x0B80;         // register 16 bit 6: the PHY is ready for it
constexpr USHORT RequestBit = 0x0010;
constexpr USHORT ReadyBit = 0x0040;
constexpr ULONG ReadyReads = 1000;

constexpr USHORT SramPatchMode = 0xB820;
constexpr USHORT SramCodeBase = 0xA012;
constexpr USHORT SramCodeData = 0xA014;
constexpr USHORT SramCodeEnd = 0xA01A;
constexpr USHORT SramEntry[4] = {0xA006, 0xA004, 0xA002, 0xA000};

struct SRAM_PATCH {
    const IMAGE_WORDS* Guard;
    USHORT GuardAddress;
    USHORT SetupAddress;            // the set-up word's place and value
    USHORT SetupWord;
    USHORT ModeOpen;                // patch-mode word before / after the code
    USHORT ModeClose;
    const IMAGE_WORDS* Code;
    const IMAGE_WORDS* Entry;
    // The second block (ChipType 43 and 55): its words, where they go, its entry words.
    const IMAGE_WORDS* Second;
    USHORT SecondAddress;
    const IMAGE_WORDS* SecondEntry;
    const USHORT* SecondEntryAddress;
    USHORT SecondMode;
    BOOLEAN SecondEndsOnPage0;      // else SRAM 0xC416 := 0x0500 and 0xB82E := 0xFFFC follow
    // The closing bit of page 0xB82: register and the mask that clears it.
    UCHAR ClosingRegister;
    USHORT ClosingKeep;
    BOOLEAN TailStep;               // register 17 bit 6 of page 0xA43, with PhyPatchTailQuirk
};

constexpr USHORT SecondEntry43[4] = {0xB818, 0xB81A, 0xB81C, 0xB81E};
constexpr USHORT SecondEntry55[3] = {0xB818, 0xB81A, 0xB81E};

const SRAM_PATCH PatchQX5200RKB1 = {
    &PhySramGuardQX5200RKB1, 0x8146, 0xB820, 0x0210, 0x0290, 0x0210,
    &PhySramCodeQX5200RKB1, &PhySramEntryQX5200RKB1,
    &PhySramSecondQX5200RKB1, 0x83A0, &PhySramSecondEntryQX5200RKB1, SecondEntry43, 0x021F, FALSE,
    16, 0xFDFF, TRUE};
const SRAM_PATCH PatchQX5200RKC2 = {
    &PhySramGuardQX5200RKC2, 0x8146, 0xB82E, 0x0001, 0x0290, 0x0210,
    &PhySramCodeQX5200RKC2, &PhySramEntryQX5200RKC2,
    nullptr, 0, nullptr, nullptr, 0, FALSE, 23, 0xFFFE, TRUE};
const SRAM_PATCH PatchQX5200NQ = {
    &PhySramGuardQX5200NQ, 0x8146, 0xB82E, 0x0001, 0x0090, 0x0010,
    &PhySramCodeQX5200NQ, &PhySramEntryQX5200NQ,
    &PhySramSecondQX5200NQ, 0x83B0, &PhySramSecondEntryQX5200NQ, SecondEntry55, 0x021B, TRUE,
    23, 0xFFFE, FALSE};
const SRAM_PATCH PatchQX5410K = {
    &PhySramGuardQX5410K, 0x8146, 0xB82E, 0x0001, 0x0290, 0x0210,
    &PhySramCodeQX5410K, &PhySramEntryQX5410K,
    nullptr, 0, nullptr, nullptr, 0, FALSE, 23, 0xFFFE, FALSE};
const SRAM_PATCH PatchQX5200T1 = {
    &PhySramGuardQX5200T1, 0x8028, 0xB82E, 0x0001, 0x0290, 0x0210,
    &PhySramCodeQX5200T1, &PhySramEntryQX5200T1,
    nullptr, 0, nullptr, nullptr, 0, FALSE, 23, 0xFFFE, FALSE};
const SRAM_PATCH PatchQX5200T2 = {
    &PhySramGuardQX5200T2, 0x8028, 0xB82E, 0x0001, 0x0290, 0x0210,
    &PhySramCodeQX5200T2, &PhySramEntryQX5200T2,
    nullptr, 0, nullptr, nullptr, 0, FALSE, 23, 0xFFFE, TRUE};

// One address write, then every word through the data register.
VOID SramWriteRun(PMP_ADAPTER Adapter, USHORT Address, const IMAGE_WORDS& Words)
{
    HwMdioWrite(Adapter, PhySramAddressReg, Address);
    for (ULONG i = 0; i < Words.Count; ++i) {
        HwMdioWrite(Adapter, PhySramDataReg, Words.Words[i]);
    }
}

// The whole download. No lock of its own; each access is serialised by the accessor.
BOOLEAN SramPatchDownload(PMP_ADAPTER Adapter, const SRAM_PATCH& Patch)
{
    // 1-2: raise the request and wait for the PHY to park its microcontroller.
    HwPhySelectPage(Adapter, PageRequest);
    HwPhyPatchUpdate(Adapter, 16, 0xFFFF, RequestBit);
    HwPhySelectPage(Adapter, PageReady);
    const BOOLEAN ready = HwPhyPatchPoll(Adapter, 16, ReadyBit, ReadyReads);

    // 3-4: the guard word, then the set-up word.
    HwPhySelectPage(Adapter, PhySramPage);
    HwPhySramWrite(Adapter, Patch.GuardAddress, Patch.Guard->Words[0]);
    HwPhySramWrite(Adapter, Patch.SetupAddress, Patch.SetupWord);

    // 5-10: patch mode, the code block and its entry points, patch mode closed.
    HwPhySelectPage(Adapter, PhySramPage);
    HwPhySramWrite(Adapter, SramPatchMode, Patch.ModeOpen);
    HwPhySramWrite(Adapter, SramCodeBase, 0x0000);
    SramWriteRun(Adapter, SramCodeData, *Patch.Code);
    HwPhySramWrite(Adapter, SramCodeEnd, 0x0000);
    for (ULONG i = 0; i < 4; ++i) {
        HwPhySramWrite(Adapter, SramEntry[i], Patch.Entry->Words[i]);
    }
    HwPhySramWrite(Adapter, SramPatchMode, Patch.ModeClose);

    // 11: the second block of the chips that have one.
    if (Patch.Second != nullptr) {
        HwPhySelectPage(Adapter, PhySramPage);
        SramWriteRun(Adapter, Patch.SecondAddress, *Patch.Second);
        for (ULONG i = 0; i < Patch.SecondEntry->Count; ++i) {
            HwPhySramWrite(Adapter, Patch.SecondEntryAddress[i], Patch.SecondEntry->Words[i]);
        }
        HwPhySramWrite(Adapter, SramPatchMode, Patch.SecondMode);
        if (Patch.SecondEndsOnPage0) {
            HwPhySelectPage(Adapter, 0);
        } else {
            HwPhySramWrite(Adapter, 0xC416, 0x0500);
            HwPhySramWrite(Adapter, 0xB82E, 0xFFFC);
        }
    }

    // 12-15: clear SRAM 0, the closing bit, the guard word, and withdraw the request.
    HwPhySelectPage(Adapter, PhySramPage);
    HwPhySramWrite(Adapter, 0x0000, 0x0000);
    HwPhySelectPage(Adapter, PageRequest);
    HwPhyPatchUpdate(Adapter, Patch.ClosingRegister, Patch.ClosingKeep, 0);
    HwPhySelectPage(Adapter, PhySramPage);
    HwPhySramWrite(Adapter, Patch.GuardAddress, 0x0000);
    HwPhySelectPage(Adapter, PageRequest);
    HwPhyPatchUpdate(Adapter, 16, static_cast<USHORT>(~RequestBit), 0);

    // 16: boards that need it get register 17 bit 6 of page 0xA43 cleared.
    if (Patch.TailStep && Adapter->PhyPatchTailQuirk) {
        HwPhySelectPage(Adapter, PhySramPage);
        HwPhyPatchUpdate(Adapter, 17, 0xFFBF, 0);
    }
    return ready;
}

}  // namespace

BOOLEAN HwPhyPatchQX5200RKB1(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5200RKB1);
}

BOOLEAN HwPhyPatchQX5200RKC2(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5200RKC2);
}

BOOLEAN HwPhyPatchQX5200NQ(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5200NQ);
}

BOOLEAN HwPhyPatchQX5410K(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5410K);
}

BOOLEAN HwPhyPatchQX5200T1(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5200T1);
}

BOOLEAN HwPhyPatchQX5200T2(PMP_ADAPTER Adapter)
{
    return SramPatchDownload(Adapter, PatchQX5200T2);
}
