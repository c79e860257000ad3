// Sleep-offload exit and the pre-sleep clears: the sleep engines taken back under the driver's
// control, and the tables a sleep or an earlier run left in the chip reset. PASSIVE_LEVEL or
// DISPATCH_LEVEL; nothing fails and every poll is bounded.
#pragma once

#include "mp_adapter.h"

// Every sleep engine stopped, the ZLK request flags cleared and the MAC microcontroller patch
// loaded again; safe on a chip that never slept. With TakeLock each register sequence takes its
// own lock; the caller holds none.
VOID HwExitSleepOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Both multicast hash registers := 0 (before sleep and at shutdown).
VOID HwClearMulticastHash(PMP_ADAPTER Adapter);
// The protocol-offload tables of the sleep engine (ProtocolOffloadStyle) cleared.
VOID HwClearProtocolOffloadTables(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Receive-side scaling hash key and table cleared, and with the 16-byte receive format the
// EXT_MAC ring addresses of queues 1-3. The caller holds ExtMacLock.
VOID HwClearRssSettings(PMP_ADAPTER Adapter);
// The receiver of ChipType 7, 8, 10 and 11 prepared for sleep; the caller holds the receive
// locks.
VOID HwSetupRxForSleepOldChip(PMP_ADAPTER Adapter);
// The wake-packet capture registers cleared (chips that capture wake packets); ExtMacLock
// when TakeLock.
VOID HwClearWakePacketCapture(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
