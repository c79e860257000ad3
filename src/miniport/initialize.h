// Adapter start-up: the routines MPInitializeEx runs besides the common ones. PASSIVE_LEVEL.
#pragma once

#include "mp_adapter.h"

// Event-log values of the start-up steps that log one.
constexpr ULONG MP_LOG_BUS_MASTER_READ = 0x101;
constexpr ULONG MP_LOG_BUS_MASTER_WRITE = 0x102;
constexpr ULONG MP_LOG_BUS_MASTER_STUCK = 0x201;
constexpr ULONG MP_LOG_MAC_CONFIGURATION = 0x502;
constexpr ULONG MP_LOG_EEPROM_ID_RESTORE = 0x504;   // with NDIS_ERROR_CODE_HARDWARE_FAILURE; start-up goes on
constexpr ULONG MP_LOG_WINDOW_MAP = 0x601;
constexpr ULONG MP_LOG_NO_RESOURCES = 0x602;
constexpr ULONG MP_LOG_NO_INTERRUPT = 0x604;
constexpr ULONG MP_LOG_NO_MEMORY = 0x605;
constexpr ULONG MP_LOG_SG_DMA = 0x409;

// PCI identity, bus mastering and the resources. NDIS_STATUS_SUCCESS,
// NDIS_STATUS_ADAPTER_NOT_FOUND (bus mastering, no resource list) or
// NDIS_STATUS_RESOURCE_CONFLICT (no interrupt or no memory resource); each failure is logged.
NDIS_STATUS MpFindAdapter(PMP_ADAPTER Adapter, PNDIS_RESOURCE_LIST AllocatedResources);
// PermanentAddress and CurrentAddress. NDIS_STATUS_INVALID_ADDRESS for a group or broadcast
// permanent address.
NDIS_STATUS NICReadAdapterInfo(PMP_ADAPTER Adapter);
// Registers scatter-gather DMA; the registration's status.
NDIS_STATUS NICInitScatterGatherDma(PMP_ADAPTER Adapter);
// MAC configuration, station address and counters; the first failing step's status.
NDIS_STATUS NICInitializeAdapter(PMP_ADAPTER Adapter);
// Always NDIS_STATUS_SUCCESS.
NDIS_STATUS NICSelfTest(PMP_ADAPTER Adapter);
