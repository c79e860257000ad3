// The MAC microcontroller's run-time patch, loaded at every start-up and every return to D0
// (the chip loses it in D3 and whenever its patch registers are cleared).

#include "firmware/mac_mcu_patch.h"
#include "firmware/mcu_images.h"
#include "hw/channel.h"
#include "phy_mac/power_features.h"

namespace {

constexpr ULONG McuPatchSwitch = 0xFC26;
constexpr USHORT McuPatchOn = 0x8000;
constexpr ULONG McuBreakpointEnable = 0xFC38;

// The run-time patch of a chip: its code and its breakpoint registers.
const IMAGE_WORDS* RuntimeCode(ULONG Chip, const IMAGE_STORES** Breakpoints)
{
    // ChipType 61 and 62 share one image. A null return means the chip has no run-time patch, and
    // the caller must test it before using either pointer.
    switch (Chip) {
    case 43: *Breakpoints = &McuRuntime43Stores; return &McuRuntime43;
    case 45: *Breakpoints = &McuRuntime45Stores; return &McuRuntime45;
    case 46: *Breakpoints = &McuRuntime46Stores; return &McuRuntime46;
    case 56: *Breakpoints = &McuRuntime56Stores; return &McuRuntime56;
    case 57: *Breakpoints = &McuRuntime57Stores; return &McuRuntime57;
    case 59: *Breakpoints = &McuRuntime59Stores; return &McuRuntime59;
    case 61:
    case 62: *Breakpoints = &McuRuntime61Stores; return &McuRuntime61;
    default: *Breakpoints = nullptr; return nullptr;
    }
}

// The base and hook registers of base-register code, as raw stores under MacOcpLock.
VOID RawStores(PMP_ADAPTER Adapter, const IMAGE_STORES& Stores, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    // Stores go out in table order under one hold of the lock, so another holder of MacOcpLock
    // cannot get in between a base register and its hooks.
    for (ULONG i = 0; i < Stores.Count; ++i) {
        MacOcpRawStore(Adapter, Stores.Stores[i].Address, Stores.Stores[i].Value);
    }
    HwSeqLockRelease(&ocp);
}

}  // namespace

VOID MacOcpRawStore(PMP_ADAPTER Adapter, ULONG Address, USHORT Value)
{
    // The halved address fits 15 bits because OCP words sit at even addresses. Address 0xFC26 with
    // value 0x8000 gives 0x7E13 in the upper half and 0xFE138000 in all.
    HwWriteReg32(Adapter, MacOcpAccessReg, 0x80000000u | ((Address >> 1) & 0x7FFF) << 16 | Value);
}

VOID HwLoadMacMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;

    if (Adapter->TeredoOffloadType != 0) {
        HwLoadMcuPatchTeredoV1(Adapter, TakeLock);
        if (Adapter->TeredoOffloadType == 1) {
            RawStores(Adapter, McuBaseHooksTeredoV1, TakeLock);
        }
    }
    // The engine code goes in before the registers that hook it, so a hook does not lead to code
    // that is not there yet. Only ChipType 42 and 58 get hooks here.
    if (Adapter->KeepAliveOffloadStyle != 0) {
        HwLoadMcuPatchKeepAliveV1(Adapter, TakeLock);
        if (chip == 42) {
            RawStores(Adapter, McuBaseHooksKeepAlive42, TakeLock);
        } else if (chip == 58) {
            RawStores(Adapter, McuBaseHooksKeepAlive58, TakeLock);
        }
    }
    if (Adapter->ZlkOffloadStyle != 0) {
        HwLoadMcuPatchZlkV1(Adapter, TakeLock);
        if (chip == 42) {
            RawStores(Adapter, McuBaseHooksZlk42, TakeLock);
        }
    }

    // This skips the run-time patch alone; the engine code and hooks above are already in place.
    if (Adapter->SkipMacMcuPatch) {
        return;
    }
    const IMAGE_STORES* breakpoints;
    const IMAGE_WORDS* code = RuntimeCode(chip, &breakpoints);
    // Leaving here, before the clear below, keeps the patch registers of a chip without an image
    // untouched.
    if (code == nullptr) {
        return;
    }

    HW_SEQ_LOCK ocp;
    // The order counts: 0xE43C is zeroed first and set to 4 only after 0xE434. The lock is dropped
    // again before the clear, which runs outside this hold.
    if (chip == 43) {
        HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE43C, 0x0000, TakeLock);
        HwMacOcpWrite(Adapter, 0xE43E, 0x0000, TakeLock);
        HwMacOcpWrite(Adapter, 0xE434, 0x0004, TakeLock);
        HwMacOcpWrite(Adapter, 0xE43C, 0x0004, TakeLock);
        HwSeqLockRelease(&ocp);
    }
    HwClearMacOcpFC26Block(Adapter, TakeLock);

    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    // Addresses count bytes, so word 3 of an image at 0xF800 lands at 0xF806.
    for (ULONG i = 0; i < code->Count; ++i) {
        HwMacOcpWrite(Adapter, code->FirstAddress + 2 * i, code->Words[i], TakeLock);
    }
    if (chip == 43) {
        HwMacOcpWrite(Adapter, 0xDE30, 0x0080, TakeLock);
    }
    // The patch is switched on before its breakpoints are set; on ChipType 61 and 62 they
    // take effect only with the enable register written last.
    HwMacOcpWrite(Adapter, McuPatchSwitch, McuPatchOn, TakeLock);
    const ULONG mask = Adapter->HwBpMask;
    for (ULONG i = 0; i < breakpoints->Count; ++i) {
        const IMAGE_STORE& bp = breakpoints->Stores[i];
        // A negative MaskBit marks a store that cannot be suppressed, and testing it first also
        // avoids a negative shift. With HwBpMask 0x05, entries with MaskBit 0 or 2 are left out.
        if (bp.MaskBit >= 0 && (mask & 0xFF & (1u << bp.MaskBit))) {
            continue;
        }
        HwMacOcpWrite(Adapter, bp.Address, bp.Value, TakeLock);
    }
    if (chip == 61 || chip == 62) {
        // Each set mask bit removes one enable bit: mask 0x0001 turns 0x003F into 0x003E. The
        // 0x0033 variant starts with bits 2 and 3 already off.
        const USHORT base = Adapter->VariantMarkers[VariantExtMacE6Is10T] ? 0x0033 : 0x003F;
        HwMacOcpWrite(Adapter, McuBreakpointEnable, static_cast<USHORT>(base & ~(mask & 0xFFFF)),
                      TakeLock);
    }
    HwSeqLockRelease(&ocp);
}
