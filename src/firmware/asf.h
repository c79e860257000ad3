// The out-of-band (ASF) channel of the management firmware: the calls the chip capability code
// makes. The caller holds ExtMacLock (or runs where no other path touches the chip).
#pragma once

#include "mp_adapter.h"

// OobChannelReady, AsfFlagWasSet and HostIpv4Address := 0; with AsfUsesCtrlRegD0, CtrlRegD0
// bit 7 is set. Never fails.
VOID NICDisableAsf(PMP_ADAPTER Adapter);
// NICDisableAsf, then, with AsfRegsPresent, opens the out-of-band channel and captures the
// firmware's state (TakeLock is handed to the EXT_MAC accessors).
VOID NICSetupAsf(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
