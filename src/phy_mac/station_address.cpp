// The station address: IAAddressReg (and on some chips its mirror at 0xB4/0xB8), writable only
// while the configuration-write unlock of EepromCommandReg is open.

#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_mac_internal.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

constexpr ULONG IAAddressHighReg = IAAddressReg + 4;
constexpr ULONG IAAddressMirrorHighReg = IAAddressMirrorReg + 4;

BOOLEAN AddressIsAll(const UCHAR* Address, UCHAR Byte)
{
    for (ULONG i = 0; i < 6; ++i) {
        if (Address[i] != Byte) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

// Opens (|= 0xC0) and closes (&= 0x3F) the configuration-write unlock, always through the
// register window.
VOID HwConfigWriteUnlock(PMP_ADAPTER Adapter)
{
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | EepromModeConfigWrite));
}

VOID HwConfigWriteRelock(PMP_ADAPTER Adapter)
{
    HwWriteReg8(Adapter, EepromCommandReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
}

// The oldest PCI part needs a short pause after each ring, tally or address register write.
VOID HwChip5Settle(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType == CHIP_QX5100VL_A) {
        NdisStallExecution(1);
    }
}

// PASSIVE_LEVEL or DISPATCH_LEVEL. No lock: the unlock, the writes and the relock run as one
// sequence in the caller's context.
VOID HwWriteMacAddress(PMP_ADAPTER Adapter, const UCHAR* Address)
{
    // An address that was never programmed (or a device that reads all ones) would make the
    // MAC drop every unicast frame; keep what the chip has instead.
    if (AddressIsAll(Address, 0x00) || AddressIsAll(Address, 0xFF)) {
        return;
    }
    const ULONG low = static_cast<ULONG>(Address[0]) | static_cast<ULONG>(Address[1]) << 8 |
                      static_cast<ULONG>(Address[2]) << 16 | static_cast<ULONG>(Address[3]) << 24;
    const USHORT high = static_cast<USHORT>(Address[4] | Address[5] << 8);

    HwConfigWriteUnlock(Adapter);
    HwWriteReg32(Adapter, IAAddressReg, low);
    HwChip5Settle(Adapter);
    if (Adapter->MacAddressMirror) {
        HwWriteReg32(Adapter, IAAddressMirrorReg, low);
        HwChip5Settle(Adapter);
    }
    HwWriteReg32(Adapter, IAAddressHighReg, high);
    HwChip5Settle(Adapter);
    if (Adapter->MacAddressMirror) {
        HwWriteReg16(Adapter, IAAddressMirrorHighReg, high);
        HwChip5Settle(Adapter);
    }
    HwConfigWriteRelock(Adapter);
}

NDIS_STATUS HwSetupIAAddress(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> HwSetupIAAddress\n");
    HwWriteMacAddress(Adapter, Adapter->CurrentAddress);
    return NDIS_STATUS_SUCCESS;
}

// Other engines of the chip match against the mirror; clear it so that nothing keeps matching
// the address while the driver is not in charge.
VOID HwClearMacAddressMirror(PMP_ADAPTER Adapter)
{
    if (!Adapter->MacAddressMirror) {
        return;
    }
    HwConfigWriteUnlock(Adapter);
    HwWriteReg32(Adapter, IAAddressMirrorReg, 0);
    HwWriteReg16(Adapter, IAAddressMirrorHighReg, 0);
    HwConfigWriteRelock(Adapter);
}
