// Wake-frame registers: the call the MAC configuration makes.
#pragma once

#include "mp_adapter.h"

// Every wake-frame mask register of the chip's layout := 0 and every CRC register :=
// HwWolCrcVal; then, with WakeCaptureStyle, the wake-packet capture is cleared.
VOID HwClearWakeUpFrames(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Every used wake-pattern slot written into the wake-frame registers of the chip's style.
VOID NICProgramWakePatternRegs(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
