// Wake-up patterns and protocol-offload bookkeeping.

#include "requests/wake_patterns.h"

VOID NICFreeWakeUpPatternList(PMP_ADAPTER Adapter)
{
    while (!IsListEmpty(&Adapter->WakePatternList)) {
        auto Slot = CONTAINING_RECORD(RemoveHeadList(&Adapter->WakePatternList), WAKE_PATTERN_SLOT, Link);
        if (Slot->SlotIndex < WAKE_PATTERN_SLOTS) {
            Adapter->WakePatternSlotUsed[Slot->SlotIndex] = 0;
        }
    }
    Adapter->MagicPacketPatternSet = 0;
    Adapter->MagicPacketPatternId = 0;
}

#if QXE_NDIS_VERSION >= 0x620
VOID NICFreeArpOffloadList(PMP_ADAPTER Adapter)
{
    while (!IsListEmpty(&Adapter->ArpOffloadList)) {
        RemoveHeadList(&Adapter->ArpOffloadList);
        Adapter->ArpOffloadSlotUsed = 0;    // there is a single ARP entry
    }
}

VOID NICFreeNsOffloadList(PMP_ADAPTER Adapter)
{
    while (!IsListEmpty(&Adapter->NsOffloadList)) {
        auto Entry = CONTAINING_RECORD(RemoveHeadList(&Adapter->NsOffloadList), PM_NS_OFFLOAD_ENTRY, Link);
        if (Entry->SlotIndex < NS_OFFLOAD_ENTRIES) {
            Adapter->NsOffloadSlotUsed[Entry->SlotIndex] = 0;
        }
    }
}
#endif
