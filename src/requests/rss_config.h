// Receive-side scaling registers: the calls the MAC configuration makes on chips with the
// interleaved receive descriptor format. The caller holds ExtMacLock.
#pragma once

#include "mp_adapter.h"

// EXT_MAC word 0xC0 bits 2-4 := log2(RssQueueCount) (0 for one queue, at most 3).
VOID NICSetRssQueueCount(PMP_ADAPTER Adapter);
// With RssQueueCount non-zero, the fifteen queue slots at EXT_MAC 0xF8-0x16C are reset.
VOID NICInitRssQueueRegisters(PMP_ADAPTER Adapter);
