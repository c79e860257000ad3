// Wake-up patterns and protocol-offload bookkeeping: the records live in the adapter context
// and are chained on WakePatternList, ArpOffloadList and NsOffloadList. Callers hold PmLock,
// except when the adapter is being freed. Nothing here touches the controller.
#pragma once

#include "mp_adapter.h"

// OID_PNP_ADD_WAKE_UP_PATTERN / OID_PNP_REMOVE_WAKE_UP_PATTERN with an NDIS_PM_PACKET_PATTERN
// (mask at byte 24, pattern at PatternOffset). Statuses: SUCCESS; INVALID_LENGTH with
// *BytesNeeded; RESOURCES (no slot, mask and pattern over 144 bytes, a range past 4 GiB);
// FAILURE when removing an unknown pattern. A pattern over 128 bytes counts its first 128.
NDIS_STATUS NICPmAddWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                  PULONG BytesNeeded);
NDIS_STATUS NICRemoveWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                   PULONG BytesNeeded);
// TRUE when the stored pattern equals a validated NDIS_PM_PACKET_PATTERN.
BOOLEAN NICPmPatternEquals(const WAKE_PATTERN_SLOT* Slot, const UCHAR* Pattern);

#if QXE_NDIS_VERSION >= 0x620
// Validates an NDIS_PM_WOL_PATTERN and checks that a slot is free, without reserving it.
// SUCCESS, INVALID_LENGTH, INVALID_PARAMETER, RESOURCES, PM_WOL_PATTERN_LIST_FULL, or FAILURE
// for a chained record.
NDIS_STATUS NICAllocWolPatternSlot(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length);
// The buffer length an NDIS_PM_WOL_PATTERN refused with INVALID_LENGTH needs: the record, or
// the end of the mask or pattern range that lies past the buffer.
ULONG NICWolPatternBytesNeeded(PVOID WolPattern, ULONG Length);
// Stores a pattern NICAllocWolPatternSlot accepted under the same hold of PmLock.
NDIS_STATUS NICPmAddWolPattern(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length);
// Removes the magic-packet pattern or the first bitmap pattern with the id; an unknown id
// changes nothing. Always SUCCESS.
NDIS_STATUS NICRemoveWolPattern(PMP_ADAPTER Adapter, ULONG PatternId);
// OID_PM_ADD_PROTOCOL_OFFLOAD (ARP and NS entries) and OID_PM_REMOVE_PROTOCOL_OFFLOAD. An add
// stores nothing unless it succeeds: a chained record is refused with FAILURE.
NDIS_STATUS NICPmAddProtocolOffload(PMP_ADAPTER Adapter, PVOID Offload, ULONG Length, PULONG BytesNeeded);
NDIS_STATUS NICRemoveProtocolOffload(PMP_ADAPTER Adapter, ULONG ProtocolOffloadId, ULONG Length,
                                     PULONG BytesNeeded);
#endif

// Empty a list: every entry is unlinked and its slot marked free; no memory is freed.
VOID NICFreeWakeUpPatternList(PMP_ADAPTER Adapter);
#if QXE_NDIS_VERSION >= 0x620
VOID NICFreeArpOffloadList(PMP_ADAPTER Adapter);
VOID NICFreeNsOffloadList(PMP_ADAPTER Adapter);
#endif
