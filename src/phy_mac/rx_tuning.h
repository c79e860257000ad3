// Receive configuration, frame size and tuning thresholds: the small derivations that the chip
// capability passes call.
#pragma once

#include "mp_adapter.h"

// LowPowerFlag from HwOption bits 0-1 and the chip. PASSIVE_LEVEL, start-up.
VOID NICSetLowPowerFlag(PMP_ADAPTER Adapter);
// "TDBSize" left unconfigured (above 7) takes the chip's transmit burst; "RDBSize" is cut to 7.
VOID NICClampTdbRdbSize(PMP_ADAPTER Adapter);
// "TxOptimizeThreshold" and "RxOptimizeThreshold" left at 0 take the chip's default.
VOID NICDefaultOptimizeThresholds(PMP_ADAPTER Adapter);
// ReceiveConfigReg for leaving sleep (A) and for a sleeping receiver (C).
VOID HwSetReceiveConfigA(PMP_ADAPTER Adapter);
VOID HwSetReceiveConfigC(PMP_ADAPTER Adapter);
