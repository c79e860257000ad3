// Routines the request handlers call that are built with their own subsystems: the private
// diagnostic queries, the power-management requests, the wake patterns and protocol offloads,
// the PC-maker sleep-offload parameters, the wake-pattern registry read and the moderation
// thresholds.
#pragma once

#include "mp_adapter.h"

// ---- private diagnostic queries ------------------------------------------------------------

// Answers a private diagnostic query (register, EEPROM, eFuse and firmware access, dumps,
// self-tests, counters) with the query frame, honouring the diagnostic lock. Fills
// BytesWritten and BytesNeeded; NDIS_STATUS_NOT_SUPPORTED for a code it does not know.
NDIS_STATUS NICQueryPrivateInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request);

// Routines the diagnostic queries call that their own subsystems build: the firmware mailbox
// send (Length message bytes of the kind; its status passes through), the eFuse write switch,
// the register self-test (its result code), and the wake-pattern registers' dump and load
// (Length bytes, the dump size the adapter reports).
NDIS_STATUS NICFwMailboxSend(PMP_ADAPTER Adapter, const UCHAR* Message, ULONG Length, USHORT Kind);
VOID HwEnableEfuseWrite(PMP_ADAPTER Adapter);
VOID HwDisableEfuseWrite(PMP_ADAPTER Adapter);
ULONG HwRegisterSelfTest(PMP_ADAPTER Adapter);

// ---- power-management requests -------------------------------------------------------------

// The device power transition of OID_PNP_SET_POWER (1 D0 ... 4 D3). Always
// NDIS_STATUS_SUCCESS. PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS NICSetPower(PMP_ADAPTER Adapter, ULONG DeviceState);
#if QXE_NDIS_VERSION >= 0x620
// Validates an NDIS_PM_PARAMETERS record and stores its enables; PmLock held. Returns
// SUCCESS, NDIS_STATUS_INVALID_LENGTH with *BytesNeeded 20, or NDIS_STATUS_INVALID_PARAMETER.
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, PULONG BytesNeeded);
#endif

// ---- wake patterns and protocol offloads (PmLock held) -------------------------------------

NDIS_STATUS NICPmAddWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                  PULONG BytesNeeded);
NDIS_STATUS NICRemoveWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                   PULONG BytesNeeded);
#if QXE_NDIS_VERSION >= 0x620
// Validates an NDIS_PM_WOL_PATTERN and checks that a slot is free, without reserving it.
NDIS_STATUS NICAllocWolPatternSlot(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length);
// Stores a pattern NICAllocWolPatternSlot accepted under the same hold of PmLock.
NDIS_STATUS NICPmAddWolPattern(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length);
NDIS_STATUS NICRemoveWolPattern(PMP_ADAPTER Adapter, ULONG PatternId);
NDIS_STATUS NICPmAddProtocolOffload(PMP_ADAPTER Adapter, PVOID Offload, ULONG Length, PULONG BytesNeeded);
NDIS_STATUS NICRemoveProtocolOffload(PMP_ADAPTER Adapter, ULONG ProtocolOffloadId, ULONG Length,
                                     PULONG BytesNeeded);
#endif

// ---- power-management requests -------------------------------------------------------------

// The device power transition of OID_PNP_SET_POWER (1 D0 ... 4 D3). Always
// NDIS_STATUS_SUCCESS. PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS NICSetPower(PMP_ADAPTER Adapter, ULONG DeviceState);
#if QXE_NDIS_VERSION >= 0x620
// Validates an NDIS_PM_PARAMETERS record and stores its enables; PmLock held. Returns
// SUCCESS, NDIS_STATUS_INVALID_LENGTH with *BytesNeeded 20, or NDIS_STATUS_INVALID_PARAMETER.
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, PULONG BytesNeeded);
#endif

// ---- low-power entry -----------------------------------------------------------------------

// "PnPCapabilities" of the adapter key into PnPCapabilities (0 when absent); PmLock with
// TakeLock. PASSIVE_LEVEL for the registry read.
VOID NICReadPnPCapabilities(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// TRUE when PnpWakeUpEnable asks for pattern wake only and no pattern slot is in use.
BOOLEAN NICWakePatternSlotsEmpty(PMP_ADAPTER Adapter);

// ---- PC-maker sleep offloads ---------------------------------------------------------------

// Stores the parameters of a keep-alive/wake-match request (the ORLO family and the network
// part of the power-management offload record), of a ZLK request (the KORVANE family) or of a
// Teredo request. The family's gate has been passed; each checks its own lengths and layout,
// stores under Lock and PmLock (Teredo: Lock), and fills BytesRead and BytesNeeded.
NDIS_STATUS NICSetKeepAliveOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead, PULONG BytesNeeded);
NDIS_STATUS NICSetZlkOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead, PULONG BytesNeeded);
NDIS_STATUS NICSetTeredoOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                       PULONG BytesRead, PULONG BytesNeeded);

// ---- receive tuning --------------------------------------------------------------------------

// NICUpdateDynamicThreshold
#include "phy_mac/rx_tuning.h"
