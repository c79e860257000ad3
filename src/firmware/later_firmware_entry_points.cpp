// Entry points the MAC microcontroller patch calls in code that is built with its own engine.
#include "firmware/mac_mcu_patch.h"

// Will write the code of Teredo engine type 1. No chip sets TeredoOffloadType and no shape of
// that code is known, so nothing is written.
VOID HwLoadMcuPatchTeredoV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    (void)Adapter, (void)TakeLock;
}
