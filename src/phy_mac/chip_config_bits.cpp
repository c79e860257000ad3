// The write-protected chip configuration registers, and the register self-test behind the
// diagnostic request.

#include "phy_mac/chip_config_bits.h"
#include "phy_mac/phy_mac_internal.h"
#include "miniport/dpc.h"
#include "miniport/rx_internal.h"
#include "hw_access.h"

VOID HwSetChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Bits)
{
    const ULONG reg = ChipConfigReg0 + N;
    HwConfigWriteUnlock(Adapter);
    HwWriteReg8(Adapter, reg, static_cast<UCHAR>(HwReadReg8(Adapter, reg) | Bits));
    HwConfigWriteRelock(Adapter);
}

ULONG HwRegisterSelfTest(PMP_ADAPTER Adapter)
{
    const BOOLEAN atDispatch = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    MpAcquireDataPathLocks(Adapter, atDispatch);
    const BOOLEAN controlAtDispatch = MpAcquireSpinLock(&Adapter->ControlRegLock);

    // The hash registers latch writes only under the unlock on some chips; with it open they
    // take any pattern on every chip.
    HwConfigWriteUnlock(Adapter);
    const ULONG saved0 = HwReadReg32(Adapter, MulticastReg);
    const ULONG saved1 = HwReadReg32(Adapter, MulticastReg + 4);
    HwWriteReg32(Adapter, MulticastReg, 0x5A5A9FE1);
    HwWriteReg32(Adapter, MulticastReg + 4, 0xF780EED1);
    const ULONG readBack = HwReadReg32(Adapter, MulticastReg);
    HwWriteReg32(Adapter, MulticastReg, saved0);
    HwChip5Settle(Adapter);
    HwWriteReg32(Adapter, MulticastReg + 4, saved1);
    HwChip5Settle(Adapter);
    HwConfigWriteRelock(Adapter);

    MpReleaseSpinLock(&Adapter->ControlRegLock, controlAtDispatch);
    MpReleaseDataPathLocks(Adapter, atDispatch);
    return readBack == 0x5A5A9FE1 ? 1 : 1005;
}
