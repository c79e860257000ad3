// Chip stop, FIFO drain and receive-engine recovery, with the receive-engine loopback check the
// recovery runs. PASSIVE_LEVEL or DISPATCH_LEVEL; every wait is a bounded poll.
#pragma once

#include "mp_adapter.h"

// ReceiveConfigReg value that accepts nothing: the receive burst field (with 0xE0 on ChipType
// 2-13), and on ChipType 39-46 and 55-62 the extra bits and the 32-byte descriptor layout.
ULONG HwReceiveStopValue(PMP_ADAPTER Adapter);

// Stops the receiver and transmitter the chip's way. Called with Lock, SendLock, the receive
// locks and (where the caller does so) ControlRegLock held. Gives up silently at its bounds.
VOID HwStopRxTx(PMP_ADAPTER Adapter);
// TRUE when MacStatusCtrlReg bit 1 (link list ready) became set within 20 polls of 50 us.
BOOLEAN HwWaitLinkListReady(PMP_ADAPTER Adapter);
// TRUE when the transmit and receive FIFOs reported empty within 20 polls of 50 us (and, with
// RegF2Bit3Capable, the transmitter idle as well).
BOOLEAN HwWaitTxRxFifoEmpty(PMP_ADAPTER Adapter);

// The transmitter held in MAC loopback around a receive-engine recovery, and TCR put back
// (both only with RxRecoveryQuirk).
VOID HwHoldTxLoopback(PMP_ADAPTER Adapter);
VOID HwRestoreTCR(PMP_ADAPTER Adapter);

// Re-runs the loopback check, resetting and restarting the DMA engines after each failure, up
// to 10 times (only with RxRecoveryQuirk or PhyLoopbackRecovery). Called with Lock, SendLock and
// the four receive locks held (AtDispatch: taken at DISPATCH_LEVEL); it drops and re-takes
// them around each restart. TRUE when a check passed or the chip needs no recovery, FALSE when
// every attempt failed: its callers then log MP_LOG_RX_ENGINE_STALLED.
BOOLEAN HwRecoverRxEngine(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// Event-log value, with NDIS_ERROR_CODE_HARDWARE_FAILURE, of a receive engine still stalled
// after every recovery attempt: reception stays dead until a reset, so the fault must be seen.
constexpr ULONG MP_LOG_RX_ENGINE_STALLED = 0x505;
// PHY loopback, then the receive-engine recovery (only with PhyLoopbackRecovery). Takes its
// own locks; the caller holds none. A recovery that fails is logged.
VOID HwPhyLoopbackRecover(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// Sends one test frame to the adapter's own address on the normal queue and looks for it in
// receive queue 0. TRUE when exactly that frame came back intact. The caller holds Lock,
// SendLock and the four receive locks, with the receiver and transmitter started; busy-waits
// about 20 ms at most.
BOOLEAN HwRxLoopbackCheck(PMP_ADAPTER Adapter);
