// The 0xF8 window: an indexed, write-only window of one fast-Ethernet chip, reached by writing
// DashCtrlRegF8 as a 32-bit word (index in bits 16-23, data in bits 0-15).

#include "hw/channel.h"

// The unfiltered write: the latch is tested by HwF8WindowWriteChecked, not here.
VOID HwF8WindowWrite(PMP_ADAPTER Adapter, ULONG Index, USHORT Value, BOOLEAN TakeLock)
{
    HwTraceEnter("HwF8WindowWrite", Index, Value);
    if (Adapter->HwParaMask & HwParaMaskF8Write) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    HwWriteReg32(Adapter, DashCtrlRegF8, DoorFlag | (Index & 0xFF) << F8WindowIndexShift | Value);
    ULONG last;
    if (!HwChannelPoll(Adapter, DashCtrlRegF8, DoorFlag, FALSE, &last) && Adapter->PhyPowered) {
        SetHwIoErr(Adapter, HwIoReasonF8Write, 0);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwF8WindowWrite", 0);
    HwChannelTail();
}

// The form the PHY set-up uses: nothing while a diagnostic tool holds the PHY, while the latch
// holds, or on a chip without the window.
VOID HwF8WindowWriteChecked(PMP_ADAPTER Adapter, ULONG Index, USHORT Value, BOOLEAN TakeLock)
{
    if (Adapter->PhyLockedByDiag || HwIsIoErrorActive(Adapter) || !Adapter->HasF8Window) {
        return;
    }
    HwF8WindowWrite(Adapter, Index, Value, TakeLock);
}
