// The PC-maker sleep engines' code that lives in the MAC microcontroller from start-up on
// (base-register form, code from MAC OCP 0x3000): written again at every start-up and return
// to D0, before the run-time patch, because the chip loses it in D3.

#include "firmware/mac_mcu_patch.h"
#include "firmware/mcu_images.h"
#include "hw/channel.h"

namespace {

VOID RawCode(PMP_ADAPTER Adapter, const IMAGE_WORDS& Code, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    for (ULONG i = 0; i < Code.Count; ++i) {
        MacOcpRawStore(Adapter, Code.FirstAddress + 2 * i, Code.Words[i]);
    }
    HwSeqLockRelease(&ocp);
}

}  // namespace

VOID HwLoadMcuPatchKeepAliveV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->KeepAliveOffloadStyle == 1) {
        RawCode(Adapter, McuKeepAliveV1Type1, TakeLock);
    } else if (Adapter->KeepAliveOffloadStyle == 2) {
        RawCode(Adapter, McuKeepAliveV1Type2, TakeLock);
    }
}

VOID HwLoadMcuPatchZlkV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->ZlkOffloadStyle == 1) {
        RawCode(Adapter, McuZlkV1, TakeLock);
    }
}
