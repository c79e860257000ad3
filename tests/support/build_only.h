// Entry points that only some builds contain. The test sources are compiled once and linked
// with every deliverable, so these are referenced weakly: in a build without them the address
// is null, and a test calls one only after asking Build() whether the build has it.
#pragma once

#include "miniport/miniport.h"
#include "miniport/outside_calls.h"
#include "power/selective_suspend.h"
#include "requests/request_services.h"
#include "requests/offload_config.h"
#include "requests/wake_patterns.h"
#include "hw/platform_tables.h"

#define QXE_BUILD_ONLY __attribute__((weak))

// NDIS 6.20 and later.
NDIS_STATUS MPDirectOidRequest(NDIS_HANDLE, PNDIS_OID_REQUEST) QXE_BUILD_ONLY;
VOID MPCancelDirectOidRequest(NDIS_HANDLE, PVOID) QXE_BUILD_ONLY;
NDIS_STATUS InitializeHDSplitMPConfig(PMP_ADAPTER) QXE_BUILD_ONLY;
NDIS_STATUS MPRegisterDevice(NDIS_HANDLE, PMP_ADAPTER) QXE_BUILD_ONLY;
NDIS_STATUS MPDeregisterDevice(PMP_ADAPTER) QXE_BUILD_ONLY;
VOID NICFreeArpOffloadList(PMP_ADAPTER) QXE_BUILD_ONLY;
VOID NICFreeNsOffloadList(PMP_ADAPTER) QXE_BUILD_ONLY;
NDIS_STATUS NICSetPmParameters(PMP_ADAPTER, PVOID, ULONG, PULONG) QXE_BUILD_ONLY;
VOID NICAdjustWakeFlags(PMP_ADAPTER) QXE_BUILD_ONLY;
NDIS_STATUS NICAllocWolPatternSlot(PMP_ADAPTER, PVOID, ULONG) QXE_BUILD_ONLY;
NDIS_STATUS NICPmAddWolPattern(PMP_ADAPTER, PVOID, ULONG) QXE_BUILD_ONLY;
NDIS_STATUS NICRemoveWolPattern(PMP_ADAPTER, ULONG) QXE_BUILD_ONLY;
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER) QXE_BUILD_ONLY;
VOID NICPublishZaonHelperPath(PMP_ADAPTER) QXE_BUILD_ONLY;
NTSTATUS NICGetSystemRootDosPath(PUNICODE_STRING) QXE_BUILD_ONLY;
VOID NICFillPmCapabilities(PMP_ADAPTER, PNDIS_PM_CAPABILITIES, PNDIS_STATUS, PULONG) QXE_BUILD_ONLY;
NTSTATUS MpControlMapStatus(NDIS_STATUS) QXE_BUILD_ONLY;

// NDIS 6.20 and later: the protocol-offload images and tables.
VOID HwLoadOffloadFirmware(PMP_ADAPTER, BOOLEAN) QXE_BUILD_ONLY;
VOID HwWriteOffloadMacAddress(PMP_ADAPTER, BOOLEAN) QXE_BUILD_ONLY;
VOID HwProgramArpOffload(PMP_ADAPTER, BOOLEAN) QXE_BUILD_ONLY;
VOID HwProgramNsOffload(PMP_ADAPTER, BOOLEAN) QXE_BUILD_ONLY;

// NDIS 6.0 only.
VOID NICFillPmCapabilities(PMP_ADAPTER, PNDIS_PNP_CAPABILITIES, PNDIS_STATUS, PULONG) QXE_BUILD_ONLY;

// NDIS 6.30 and later.
NDIS_STATUS MPIdleNotification(NDIS_HANDLE, BOOLEAN) QXE_BUILD_ONLY;
VOID MPCancelIdleNotification(NDIS_HANDLE) QXE_BUILD_ONLY;
