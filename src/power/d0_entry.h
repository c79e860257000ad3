// D0 entry: the register sequence that brings the controller back from its sleep settings to a
// freshly configured adapter in link detection.
#pragma once

#include "mp_adapter.h"

// The D0 entry's configuration-space start: a configuration lost while the adapter slept is
// restored, then the PCI function is put into D0. It comes before any register access of the
// return to D0, the interrupt's included: until then the function may still sit in D3hot,
// which answers its configuration space only. PASSIVE_LEVEL or DISPATCH_LEVEL, no lock held.
VOID HwReturnFunctionToD0(PMP_ADAPTER Adapter);

// The rest of it. PASSIVE_LEVEL or DISPATCH_LEVEL; the caller holds no lock, has run
// HwReturnFunctionToD0 and has disabled and acknowledged the interrupt. Leaves the interrupt
// disabled and the transmitter and receiver stopped.
VOID HwSetPowerD0(PMP_ADAPTER Adapter);

// Halt and shutdown of an adapter NDIS put to D1-D3: the function comes back to D0 through its
// power-state register as the D0 entry brings it (a configuration lost meanwhile restored
// first), waits out its recovery time, and what the sleep left running that the stop sequence
// would not undo is taken back (a PHY the chip powered down itself, the sleep engines, the
// link-change wake), so that the stop runs as from D0. PASSIVE_LEVEL, no lock held. FALSE, with
// nothing written, when the function no longer answers its configuration space (the device is
// gone).
BOOLEAN HwLeaveSleepForStop(PMP_ADAPTER Adapter);
