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
