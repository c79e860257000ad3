// PCIe-PHY (EPHY) parameter set-up, run from the per-chip table.

#include "phy_mac/chip_control.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_sets.h"
#include "hw_access.h"

// PASSIVE_LEVEL or DISPATCH_LEVEL; takes no lock of its own (the D0 path holds EphyLock).
VOID HwEphyConfig(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        return;
    }
    const EPHY_OP_LIST list = EphySetForChip(Adapter->ChipType);
    for (ULONG i = 0; i < list.Count; ++i) {
        const EPHY_OP& op = list.Ops[i];
        BOOLEAN skip = FALSE;
        switch (op.Kind) {
        case EphyOpWrite:
            HwEphyWriteEx(Adapter, op.Reg, op.A, TRUE);
            break;
        case EphyOpModify:
            HwEphySetClearBits(Adapter, op.Reg, op.A, op.B);
            break;
        case EphyOpIf:
            skip = !PhyConditionHolds(Adapter, static_cast<PHY_COND>(op.Cond));
            break;
        case EphyOpUnlessReg3FB:
            skip = HwEphyRead(Adapter, 3, TRUE) == 0x00FB;
            break;
        default:
            break;
        }
        if (skip) {
            i += op.Reg;
        }
    }
    if (Adapter->LinkDownL1Enabled) {
        HwEphyTweakByChip(Adapter);
    }
}
