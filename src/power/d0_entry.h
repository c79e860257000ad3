// D0 entry: the register sequence that brings the controller back from its sleep settings to a
// freshly configured adapter in link detection.
#pragma once

#include "mp_adapter.h"

// PASSIVE_LEVEL or DISPATCH_LEVEL; the caller holds no lock and has disabled and acknowledged
// the interrupt. Leaves the interrupt disabled and the transmitter and receiver stopped.
VOID HwSetPowerD0(PMP_ADAPTER Adapter);
