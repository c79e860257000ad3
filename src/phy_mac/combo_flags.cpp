// The switches in the chip-side configuration registers of the combo function with which this
// driver signals the partner function's driver.

#include "phy_mac/combo_flags.h"
#include "hw/channel.h"

namespace {

constexpr ULONG ComboReg744 = 0xF744;   // all byte enables, dword 0x744
constexpr ULONG ComboReg74C = 0xF74C;
constexpr ULONG ComboReg750 = 0xF750;
constexpr ULONG ComboReg818 = 0xF818;

// Read-modify-write of one shared register. The partner's driver owns other bits of the same
// dword, so a read that failed (all ones) is never written back.
VOID ComboModify(PMP_ADAPTER Adapter, ULONG Address, ULONG Clear, ULONG Set, BOOLEAN TakeLock)
{
    ULONG value;
    if (HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), Address, TakeLock, &value)) {
        HwPciConfigWrite(Adapter, Address, (value & ~Clear) | Set, TakeLock);
    }
}

BOOLEAN Style1(PMP_ADAPTER Adapter)
{
    return Adapter->ComboPciConfigStyle == 1;
}

}  // namespace

VOID HwComboSetFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive || Adapter->ComboType == 0) {
        return;
    }
    if (Adapter->ComboType == 1) {
        ComboModify(Adapter, ComboReg744, 0, 1u << 16, TakeLock);
    } else {
        ComboModify(Adapter, ComboReg750, 0, 1u << 24, TakeLock);
    }
}

VOID HwComboSetFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    if (Style1(Adapter)) {
        ComboModify(Adapter, ComboReg744, 0, 1u << 2, TakeLock);
    } else {
        ComboModify(Adapter, ComboReg818, 0, 1u << 26, TakeLock);
    }
}

VOID HwComboWriteFlag3(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const ULONG bit = Style1(Adapter) ? (1u << 8) : (1u << 24);
    ComboModify(Adapter, Style1(Adapter) ? ComboReg744 : ComboReg74C, bit, On ? bit : 0, TakeLock);
}

VOID HwComboSetMode(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const ULONG shift = Style1(Adapter) ? 0 : 24;
    ComboModify(Adapter, Style1(Adapter) ? ComboReg744 : ComboReg818, 3u << shift, (Mode & 3) << shift, TakeLock);
}
