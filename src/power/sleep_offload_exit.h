// Sleep-offload exit and pre-sleep clears: the calls the MAC configuration makes.
#pragma once

#include "mp_adapter.h"

// Receive-side scaling hash key and table cleared, and with the 16-byte receive format the
// EXT_MAC ring addresses of queues 1-3. The caller holds ExtMacLock.
VOID HwClearRssSettings(PMP_ADAPTER Adapter);
// The protocol-offload tables of the sleep engine (ProtocolOffloadStyle) cleared.
VOID HwClearProtocolOffloadTables(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The wake-packet capture (EXT_MAC 0x17A bit 4, the wake information, the lengths and the
// captured frame) cleared, on chips that capture the wake packet.
VOID HwClearWakePacketCapture(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
