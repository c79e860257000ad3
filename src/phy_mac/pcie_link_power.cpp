// PCI Express link power: the chip's own ASPM and CLKREQ enables in the chip configuration
// registers. They may be switched only on chips whose capability set-up allows it.

#include "hw_access.h"
#include "hw/helpers.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"

namespace {

constexpr ULONG FeatureAspm = 0x1;
constexpr ULONG FeatureClkReq = 0x2;

}  // namespace

VOID HwClearChipConfig5Aspm(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) return;
    HwClearChipConfigBits(Adapter, 5, 0x01);
    Adapter->FeaturesOnMask &= ~FeatureAspm;
    MpDebugPrint(MP_TRACE, "feature 0x1 off\n");
}

VOID HwSetChipConfig5Aspm(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) return;
    // The option keeps the enable off; the feature bit then stays off with it.
    if (Adapter->HwOption & (1u << 21)) return;
    HwSetChipConfigBits(Adapter, 5, 0x01);
    Adapter->FeaturesOnMask |= FeatureAspm;
    MpDebugPrint(MP_TRACE, "feature 0x1 on\n");
}

VOID HwClearChipConfig2ClkReq(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) return;
    HwClearChipConfigBits(Adapter, 2, 0x80);
    Adapter->FeaturesOnMask &= ~FeatureClkReq;
    MpDebugPrint(MP_TRACE, "feature 0x2 off\n");
}

VOID HwSetChipConfig2ClkReq(PMP_ADAPTER Adapter)
{
    if (!Adapter->AspmControlEnabled) return;
    // The option keeps the enable off; the feature bit then stays off with it.
    if (Adapter->HwOption & (1u << 22)) return;
    HwSetChipConfigBits(Adapter, 2, 0x80);
    Adapter->FeaturesOnMask |= FeatureClkReq;
    MpDebugPrint(MP_TRACE, "feature 0x2 on\n");
}

VOID HwDisableAspmClkReq(PMP_ADAPTER Adapter)
{
    HwClearChipConfig5Aspm(Adapter);
    HwClearChipConfig2ClkReq(Adapter);
}

VOID HwEnableAspmClkReq(PMP_ADAPTER Adapter)
{
    HwSetChipConfig5Aspm(Adapter);
    HwSetChipConfig2ClkReq(Adapter);
}
