// Wake-up patterns and protocol-offload bookkeeping: the records live in the adapter context
// and are chained on WakePatternList, ArpOffloadList and NsOffloadList. Callers hold PmLock,
// except when the adapter is being freed.
#pragma once

#include "mp_adapter.h"

// Empty a list: every entry is unlinked and its slot marked free; no memory is freed.
VOID NICFreeWakeUpPatternList(PMP_ADAPTER Adapter);
#if QXE_NDIS_VERSION >= 0x620
VOID NICFreeArpOffloadList(PMP_ADAPTER Adapter);
VOID NICFreeNsOffloadList(PMP_ADAPTER Adapter);
#endif
