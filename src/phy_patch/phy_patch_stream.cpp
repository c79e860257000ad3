// Page-4 stream PHY patch download (ChipType 26-30, 32, 60). The fast-Ethernet PHYs take their
// code as one run of words through page 4 register 29 while register 28 holds the stream open;
// the words carry no addresses, so nothing may come between them.

#include "phy_patch/phy_patch.h"
#include "phy_patch/phy_patch_images.h"
#include "phy_patch/phy_patch_internal.h"

namespace {

constexpr USHORT StreamPage = 4;
constexpr UCHAR StreamModeReg = 25;
constexpr UCHAR StreamControlReg = 28;
constexpr UCHAR StreamDataReg = 29;

// No reads and no waits: the PHY answers nothing here, so the download always completes as far
// as the driver can tell.
BOOLEAN StreamDownload(PMP_ADAPTER Adapter, const IMAGE_WORDS& Image)
{
    // Page 4 goes out twice in a row: the stream sequence opens that way on these PHYs.
    HwPhySelectPage(Adapter, StreamPage);
    HwPhySelectPage(Adapter, StreamPage);
    HwMdioWrite(Adapter, StreamModeReg, 0x7070);
    HwMdioWrite(Adapter, StreamControlReg, 0x0600);
    for (ULONG i = 0; i < Image.Count; ++i) {
        HwMdioWrite(Adapter, StreamDataReg, Image.Words[i]);
    }
    HwPhySelectPage(Adapter, StreamPage);
    HwMdioWrite(Adapter, StreamControlReg, 0x0200);
    HwMdioWrite(Adapter, StreamModeReg, 0x7030);
    HwPhySelectPage(Adapter, 0);
    return TRUE;
}

}  // namespace

BOOLEAN HwPhyPatchQX3250N(PMP_ADAPTER Adapter)
{
    return StreamDownload(Adapter, PhyStreamQX3250N);
}

BOOLEAN HwPhyPatchQX3260N(PMP_ADAPTER Adapter)
{
    return StreamDownload(Adapter, PhyStreamQX3260N);
}

BOOLEAN HwPhyPatchQX3420(PMP_ADAPTER Adapter)
{
    return StreamDownload(Adapter, PhyStreamQX3420);
}
