// Shared memory and descriptor rings: the allocations start-up makes for the data path and the
// initial state of the rings. Everything runs at PASSIVE_LEVEL during start-up, before the
// interrupt is registered; NICFreeAdapter releases it all.
#pragma once

#include "mp_adapter.h"

// Control blocks, coalesce buffers, the normal-queue ring, tally, pad and firmware blocks, the
// receive lookaside list and list pool. NDIS_STATUS_SUCCESS or NDIS_STATUS_RESOURCES (with one
// event-log entry naming the kind of allocation that failed).
NDIS_STATUS NICAllocMemory(PMP_ADAPTER Adapter);
// The high-priority queue's blocks, buffers and ring (with priority tagging). Same results.
NDIS_STATUS NICAllocMemoryHPQ(PMP_ADAPTER Adapter);
// Link the control blocks and clear the transmit rings.
VOID NICInitSend(PMP_ADAPTER Adapter);
VOID NICInitSendHPQ(PMP_ADAPTER Adapter);
// Receive buffers, descriptor ring and header buffers of one queue; at least 18 buffers must be
// posted. NDIS_STATUS_SUCCESS or NDIS_STATUS_RESOURCES.
NDIS_STATUS NICInitRecv(PMP_ADAPTER Adapter, ULONG Queue);
// One receive buffer of its own, or a slice of the queue's buffer block: 0 or the event-log value
// of the failure (nothing of the record is left allocated then).
ULONG NICAllocRfd(PMP_ADAPTER Adapter, PVOID HeaderVa, NDIS_PHYSICAL_ADDRESS HeaderPa, PMP_RFD Rfd, ULONG Queue);
ULONG NICInitRfdFromBlock(PMP_ADAPTER Adapter, PVOID BufferVa, NDIS_PHYSICAL_ADDRESS BufferPa, PVOID HeaderVa,
                          NDIS_PHYSICAL_ADDRESS HeaderPa, PMP_RFD Rfd, ULONG Queue);
NDIS_STATUS NICAllocHdsHeaderMemory(PMP_ADAPTER Adapter, ULONG Queue);
// Fill the management-firmware rings (DASH type 2 only); also used when those rings are reset.
VOID NICDashInitRxRing(PMP_ADAPTER Adapter);
VOID NICDashInitTxRing(PMP_ADAPTER Adapter);
