// The write-protected chip configuration registers and the register self-test of the
// diagnostic request.
#pragma once

#include "mp_adapter.h"

// ChipConfigRegN |= Bits under the configuration-write unlock; the unlock bits of
// EepromCommandReg read 00 afterwards.
VOID HwSetChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Bits);
// Writes a pattern into the multicast hash under the configuration-write unlock and reads it
// back, leaving the hash as it was. Takes Lock, SendLock, the receive locks and
// ControlRegLock. 1 when the pattern read back, 1005 when not. PASSIVE_LEVEL or
// DISPATCH_LEVEL.
ULONG HwRegisterSelfTest(PMP_ADAPTER Adapter);
