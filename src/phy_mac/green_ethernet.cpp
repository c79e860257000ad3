// Green Ethernet (feature bit 21): the cable-length dependent power reduction of the PHY. The
// older PHYs take fixed register sets per link speed; the newer ones have a switch of their
// own. The caller holds PhyAccessLock; every sequence ends on page 0.

#include "phy_mac/power_features.h"
#include "phy_mac/power_switch_internal.h"

namespace {

// Turns the PHY's Green Ethernet on and off through two pairs of entry points, each gated by its
// own support flag but sharing one feature bit. The first pair picks a table of register writes by
// ChipType and link speed and plays it through WriteRun; the second changes single bits, or one
// switch in PHY RAM, and may restart a forced link. Both enable functions run their disable
// counterpart first, so the new settings go on top of the off state.
struct GREEN_WRITE {
    USHORT Page;
    UCHAR Register;
    USHORT Value;
};

// A run of page:register := value writes; the page is selected when it changes.
template <size_t N>
VOID WriteRun(PMP_ADAPTER Adapter, const GREEN_WRITE (&Run)[N], USHORT* Page)
{
    // Entries go out strictly in array order, and some tables write the same register more than
    // once, so they must not be sorted or merged. *Page carries the selected page between runs and
    // tells the caller afterwards whether page 0 has to be restored.
    for (const GREEN_WRITE& w : Run) {
        if (w.Page != *Page) {
            HwPhySelectPage(Adapter, w.Page, TRUE);
            *Page = w.Page;
        }
        HwMdioWrite(Adapter, w.Register, w.Value);
    }
}

constexpr uint64_t OldGreenA = ChipRange(14, 17) | ChipRange(47, 50);

// Register 25 is written twice in a row and is left with 0x648C.
constexpr GREEN_WRITE OffA[] = {{3, 24, 0xFF54}, {3, 25, 0x3954}, {3, 25, 0x648C}};
constexpr GREEN_WRITE Off33[] = {{3, 25, 0x3228}, {3, 25, 0x3246}};
constexpr GREEN_WRITE Off34[] = {{3, 25, 0x3228}, {3, 16, 0xA87C}};

constexpr GREEN_WRITE On100A[] = {
    {1, 20, 0xCAA3}, {1, 28, 0x000A}, {1, 24, 0x65D0}, {3, 23, 0xF000}, {3, 24, 0x0000},
    {3, 25, 0x648C}, {2, 13, 0x3100}, {2, 14, 0x3104}, {2, 15, 0x3108}, {2, 5, 0x261A},
    {2, 6, 0x0461},  {3, 25, 0x648D},
};
constexpr GREEN_WRITE On1000A[] = {
    {1, 20, 0xCAA3}, {1, 28, 0x000A}, {1, 24, 0x65D0}, {2, 13, 0x310C}, {2, 14, 0x310C},
    {2, 15, 0x311C}, {2, 6, 0x0761},  {3, 23, 0xB580}, {3, 24, 0xFF54}, {3, 25, 0x3954},
    {3, 24, 0xFF55}, {3, 25, 0x3955},
};
constexpr GREEN_WRITE On100_33[] = {
    {2, 21, 0x3600}, {2, 22, 0x3624}, {2, 23, 0x3648}, {3, 16, 0xAC7C}, {3, 23, 0x7800}, {3, 25, 0x3247},
};
constexpr GREEN_WRITE On1000_33[] = {
    {2, 21, 0x3628}, {2, 22, 0x764C}, {2, 23, 0x76B4}, {3, 23, 0x7BC0}, {3, 24, 0xFF46}, {3, 25, 0x3229},
};
// ChipType 34-35: page 2 registers 21-23 by the PHY's trim k (page 2 register 5 & 0xF0FF), then
// a speed tail for every k.
struct GREEN_TRIM {
    USHORT K;
    USHORT At100[3];
    USHORT At1000[3];
};
constexpr GREEN_TRIM Trim34[] = {
    {0x609A, {0x3900, 0x3924, 0x3948}, {0x3928, 0x794C, 0x79B4}},
    {0x6062, {0x3600, 0x3624, 0x3648}, {0x3628, 0x764C, 0x76B4}},
    {0x2042, {0x3400, 0x3424, 0x3448}, {0x3428, 0x344C, 0x34B4}},
};
constexpr GREEN_WRITE Tail100_34[] = {{3, 16, 0xAC7C}, {3, 23, 0x7800}, {3, 25, 0x3246}};
constexpr GREEN_WRITE Tail1000_34[] = {{3, 23, 0x7BC0}, {3, 24, 0xFF46}, {3, 25, 0x3229}};

VOID GreenChip34(PMP_ADAPTER Adapter, ULONG SpeedMbps, USHORT* Page)
{
    // Recording page 2 in *Page keeps WriteRun's view in step with the PHY and makes the caller go
    // back to page 0.
    HwPhySelectPage(Adapter, 2, TRUE);
    *Page = 2;
    // The mask drops bits 8-11 before the lookup: a reading of 0x6F9A becomes 0x609A and picks the
    // first row, so at 100 Mbit registers 21-23 get 0x3900, 0x3924 and 0x3948. A k that is not in
    // the table leaves those three registers as they are.
    const USHORT k = HwMdioRead(Adapter, 5) & 0xF0FF;
    for (const GREEN_TRIM& t : Trim34) {
        if (t.K == k) {
            const USHORT* values = SpeedMbps == 100 ? t.At100 : t.At1000;
            for (UCHAR i = 0; i < 3; ++i) {
                HwMdioWrite(Adapter, static_cast<UCHAR>(21 + i), values[i]);
            }
            break;
        }
    }
    if (SpeedMbps == 100) {
        WriteRun(Adapter, Tail100_34, Page);
    } else {
        WriteRun(Adapter, Tail1000_34, Page);
    }
}

constexpr uint64_t NewGreen = ChipBit(43) | ChipRange(45, 46) | ChipRange(55, 57) | ChipBit(59) |
                              ChipRange(61, 62);

// The newer PHYs: the switch is bit 14 (bit 15 on ChipType 61-62) of the word at PHY RAM 0x8011.
VOID NewGreenSwitch(PMP_ADAPTER Adapter, BOOLEAN On)
{
    const USHORT bit = ChipIn(ChipRange(61, 62), Adapter->ChipType) ? 0x8000 : 0x4000;
    // Register 19 takes the RAM address and register 20 then gives access to the word there, so
    // the two steps must stay together on page 0xA43. The PHY is left on page 0xA40; the callers
    // select page 0 after their restart.
    PhyPagePut(Adapter, 0xA43, 19, 0x8011, TRUE);
    HwPhyModify(Adapter, 20, On ? 0 : bit, On ? bit : 0, TRUE);
    HwPhySelectPage(Adapter, 0xA40, TRUE);
}

// A forced link does not renegotiate on its own: the restart brings the new setting to the wire.
VOID RestartForForcedMode(PMP_ADAPTER Adapter, USHORT Control)
{
    if (Adapter->ForceMode == 1 && !Adapter->DisklessBootActive) {
        HwMdioWrite(Adapter, 0, Control);
    }
}

}  // namespace

VOID HwDisableGreenEthernet(PMP_ADAPTER Adapter)
{
    if (!Adapter->GreenEthernetSupported) {
        return;
    }
    // 0xFFFF stands for "no page selected yet": it makes the first write of a run select its page,
    // and if it is still there at the end, nothing was written and page 0 need not be restored.
    USHORT page = 0xFFFF;
    const ULONG chip = Adapter->ChipType;
    if (ChipIn(OldGreenA, chip)) {
        WriteRun(Adapter, OffA, &page);
    } else if (chip == 33) {
        WriteRun(Adapter, Off33, &page);
    } else if (chip == 34 || chip == 35) {
        WriteRun(Adapter, Off34, &page);
    }
    if (page != 0xFFFF) {
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    // The feature bit is cleared even for a ChipType that has no register sequence.
    FeatureOff(Adapter, FeatureGreenEthernet);
}

VOID HwEnableGreenEthernet(PMP_ADAPTER Adapter, ULONG SpeedMbps)
{
    if (!Adapter->GreenEthernetSupported) {
        return;
    }
    HwDisableGreenEthernet(Adapter);
    USHORT page = 0xFFFF;
    const ULONG chip = Adapter->ChipType;
    // At another speed, such as 10, the off sequence has already run and no on sequence follows,
    // yet the feature bit is still set below.
    if (SpeedMbps == 100 || SpeedMbps == 1000) {
        if (ChipIn(OldGreenA, chip)) {
            if (SpeedMbps == 100) {
                WriteRun(Adapter, On100A, &page);
            } else {
                WriteRun(Adapter, On1000A, &page);
            }
        } else if (chip == 33) {
            if (SpeedMbps == 100) {
                WriteRun(Adapter, On100_33, &page);
            } else {
                WriteRun(Adapter, On1000_33, &page);
            }
        } else if (chip == 34 || chip == 35) {
            GreenChip34(Adapter, SpeedMbps, &page);
        }
    }
    if (page != 0xFFFF) {
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    FeatureOn(Adapter, FeatureGreenEthernet);
}

VOID HwDisableGreenEthernetV2(PMP_ADAPTER Adapter)
{
    if (!Adapter->GreenEthernetV2Supported) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    BOOLEAN wrote = TRUE;
    if (chip == 37 || chip == 38) {
        PhyPageModify(Adapter, 5, 1, 0, 0x0100, TRUE);
        PhyPageModify(Adapter, 3, 16, 0x0400, 0, TRUE);
        // HwPhyModify names no page and works on the one selected just before: register 25 here is
        // on page 3, register 13 below on page 2.
        HwPhyModify(Adapter, 25, 0x0001, 0, TRUE);
        PhyPageModify(Adapter, 2, 6, 0x4000, 0x3000, TRUE);
        HwPhyModify(Adapter, 13, 0x0200, 0x0500, TRUE);
    } else if (ChipIn(ChipRange(39, 42) | ChipBit(58), chip)) {
        PhyPageModify(Adapter, 3, 25, 0x0001, 0, TRUE);
        HwPhyModify(Adapter, 16, 0x0400, 0, TRUE);
    } else if (ChipIn(NewGreen, chip)) {
        NewGreenSwitch(Adapter, FALSE);
        RestartForForcedMode(Adapter, 0x9200);
    } else {
        wrote = FALSE;
    }
    if (wrote) {
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    FeatureOff(Adapter, FeatureGreenEthernet);
}

VOID HwEnableGreenEthernetV2(PMP_ADAPTER Adapter)
{
    if (!Adapter->GreenEthernetV2Supported) {
        return;
    }
    HwDisableGreenEthernetV2(Adapter);
    const ULONG chip = Adapter->ChipType;
    const BOOLEAN older = ChipIn(ChipRange(37, 42) | ChipBit(58), chip);
    if (older) {
        PhyPageModify(Adapter, 3, 16, 0, 0x0400, TRUE);
        HwPhyModify(Adapter, 25, 0, 0x0001, TRUE);
        PhyPageModify(Adapter, 5, 1, 0x0100, 0, TRUE);
        HwPhySelectPage(Adapter, 0, TRUE);
        // Page 0 has to be selected by now, since the restart writes register 0. ChipType 37-38
        // get 0x1200, which enables and restarts auto-negotiation; the others get 0x9200, which
        // adds the PHY reset bit.
        RestartForForcedMode(Adapter, chip <= 38 ? 0x1200 : 0x9200);
    } else if (ChipIn(NewGreen, chip)) {
        NewGreenSwitch(Adapter, TRUE);
        RestartForForcedMode(Adapter, 0x9200);
        HwPhySelectPage(Adapter, 0, TRUE);
    }
    FeatureOn(Adapter, FeatureGreenEthernet);
}
