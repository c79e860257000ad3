// Statistics: the controller's tally block (dump command, folding into the adapter's counters,
// the baseline of the chips whose counters are reported as differences) and the answers of
// every statistics OID.
#pragma once

#include "mp_adapter.h"

// Answers one statistics OID. For OID_GEN_STATISTICS Output is the caller's 152-byte buffer
// (any alignment); for every other OID it is one ULONG64, set to 0 first. Returns
// NDIS_STATUS_SUCCESS or NDIS_STATUS_NOT_SUPPORTED. DISPATCH_LEVEL or below.
NDIS_STATUS NICGetStatsCounters(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Output);

// Refreshes the adapter's counters for the OID being answered: from the software counters, or
// by a tally dump (D0 only). A dump that does not finish changes nothing.
VOID HwReadTallyCounters(PMP_ADAPTER Adapter, NDIS_OID Oid);

// Link-change helpers: a dump that is all zeros (counters reset behind the driver's back)
// clears the baseline; the snapshot takes a new baseline.
VOID HwTallyZeroCheck(PMP_ADAPTER Adapter);
VOID HwTallySnapshotBase(PMP_ADAPTER Adapter);
