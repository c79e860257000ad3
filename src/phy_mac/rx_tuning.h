// Receive configuration, frame size and tuning thresholds. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// ReceiveConfigReg for leaving sleep (A), for the shutdown sequence (B: accept bits only on a
// system shutdown) and for the low-power entry (C).
VOID HwSetReceiveConfigA(PMP_ADAPTER Adapter);
VOID HwSetReceiveConfigB(PMP_ADAPTER Adapter);
VOID HwSetReceiveConfigC(PMP_ADAPTER Adapter);
// Value with the extra receive bits (RxCfgExtraEnable: 0x3800 or 0x0800 by RxCfgExtraSelect)
// and the 32-byte descriptor layout (RxDescFormat 2: 0x01010000) added.
ULONG HwRxConfigLayoutBits(PMP_ADAPTER Adapter, ULONG Value);
// Both multicast hash words all ones.
VOID HwSetMulticastAll(PMP_ADAPTER Adapter);

// "*JumboPacket" 1514 gives MaxFrameSize 1514, any other value that value less 4.
VOID NICSetMaxFrameSize(PMP_ADAPTER Adapter);
// BusyThreshold1, BusyThreshold2 and IntrTimerValue for the bus, chip and link speed, taken
// from "SwIML"/"SwIML100" when set and scaled by BusyThresholdPercent. The caller holds
// SwIntMitiIntervalLock for writing (NDIS 6.20 and later).
VOID NICComputeBusyThresholds(PMP_ADAPTER Adapter);
// Dynamic moderation on (and the thresholds computed) when "*InterruptModeration" is on, the
// link runs at 100 or 1000 Mbit/s and the chip allows it; off otherwise. The caller holds
// SwIntMitiIntervalLock for writing (NDIS 6.20 and later).
VOID NICUpdateDynamicThreshold(PMP_ADAPTER Adapter);

// LowPowerFlag from HwOption bits 0-1 and the chip. PASSIVE_LEVEL, start-up.
VOID NICSetLowPowerFlag(PMP_ADAPTER Adapter);
// "TDBSize" left unconfigured (above 7) takes the chip's transmit burst; "RDBSize" is cut to 7.
VOID NICClampTdbRdbSize(PMP_ADAPTER Adapter);
// "TxOptimizeThreshold" and "RxOptimizeThreshold" left at 0 take the chip's default.
VOID NICDefaultOptimizeThresholds(PMP_ADAPTER Adapter);
