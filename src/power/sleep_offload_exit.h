// Sleep-offload exit and pre-sleep clears: the calls the MAC configuration makes.
#pragma once

#include "mp_adapter.h"

// Receive-side scaling hash key and table cleared, and with the 16-byte receive format the
// EXT_MAC ring addresses of queues 1-3. The caller holds ExtMacLock.
VOID HwClearRssSettings(PMP_ADAPTER Adapter);
// Both multicast hash registers := 0 (before sleep and at shutdown).
VOID HwClearMulticastHash(PMP_ADAPTER Adapter);
// The receiver of ChipType 7, 8, 10 and 11 prepared for sleep; the caller holds the receive
// locks.
VOID HwSetupRxForSleepOldChip(PMP_ADAPTER Adapter);
// The protocol-offload tables of the sleep engine (ProtocolOffloadStyle) cleared.
VOID HwClearProtocolOffloadTables(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
