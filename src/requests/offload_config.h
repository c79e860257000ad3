// Offload, receive-side scaling and header-data-split configuration: the NDIS configuration
// records the adapter reports, the setters of the offload, RSS and header-data-split requests
// and the programming of the RSS indirection maps, key and hash configuration.
#pragma once

#include "mp_adapter.h"
#include "requests/rss_config.h"

// Rebuilds OffloadHardwareCapabilities and OffloadCurrentConfig (and the receive-checksum
// switches) from the registry switches and the chip's capabilities, and fills the 40-byte
// offload attributes that point at them. *Status := NDIS_STATUS_SUCCESS, *Length := 40.
VOID NICBuildOffloadConfig(PMP_ADAPTER Adapter, PNDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES Attributes,
                           PNDIS_STATUS Status, PULONG Length);
// Both records for a chip whose offloads are not registered: headers only, nothing offered
// or enabled.
VOID NICBuildNoOffloadConfig(PMP_ADAPTER Adapter);
// Applies an NDIS_OFFLOAD_PARAMETERS record (revision 1-3; another revision changes no
// switch), rebuilds the records, copies the new current configuration to *Current and
// rewrites the receive-checksum bit of ControlWordReg. Caller holds the adapter locks.
VOID NICSetOffloadParameters(PMP_ADAPTER Adapter, const NDIS_OFFLOAD_PARAMETERS* Parameters,
                             PNDIS_OFFLOAD Current);

// Power-management capabilities for the attributes and the PC-maker query: the 60-byte record
// (the 16-byte PnP record in the NDIS 6.0 builds). Status left alone on success; when power
// management is not usable NDIS_STATUS_NOT_SUPPORTED and *Length 0.
#if QXE_NDIS_VERSION >= 0x620
VOID NICFillPmCapabilities(PMP_ADAPTER Adapter, PNDIS_PM_CAPABILITIES Capabilities,
                           PNDIS_STATUS Status, PULONG Length);
#else
VOID NICFillPmCapabilities(PMP_ADAPTER Adapter, PNDIS_PNP_CAPABILITIES Capabilities,
                           PNDIS_STATUS Status, PULONG Length);
#endif
VOID NICFillRssCapabilities(PMP_ADAPTER Adapter, PNDIS_RECEIVE_SCALE_CAPABILITIES Capabilities);
// The interrupt-moderation answer (read under SwIntMitiIntervalLock).
VOID NICQueryInterruptModeration(PMP_ADAPTER Adapter, PNDIS_INTERRUPT_MODERATION_PARAMETERS Parameters);

// The 28-byte header-data-split configuration (query answer and status indication).
VOID NICFillHdSplitCurrentConfig(PMP_ADAPTER Adapter, PNDIS_HD_SPLIT_CURRENT_CONFIG Config);

// NDIS_HD_SPLIT_PARAMETERS: BUFFER_TOO_SHORT (BytesNeeded 8), INVALID_DATA for another header,
// else HdsCombineFlags := its flags. Caller holds the adapter locks.
NDIS_STATUS NICSetHdSplitParameters(PMP_ADAPTER Adapter, PVOID Record, ULONG Length, PULONG BytesNeeded);

// NDIS_RECEIVE_SCALE_PARAMETERS. Entered and left with Lock, SendLock and the four receive
// locks held (taken as NICAcquireAdapterLocks returned AtDispatch); they are dropped and taken
// again around the re-initialisation of reception. Every offset and size is checked against
// Length before anything is read.
NDIS_STATUS NICSetReceiveScaleParameters(PMP_ADAPTER Adapter, PVOID Record, ULONG Length,
                                         PULONG BytesNeeded, BOOLEAN AtDispatch);
// Receive-side scaling off and reception rebuilt for one queue; the same lock contract.
// Returns 0.
ULONG NICDisableRss(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// Assigns the first four distinct processors of the indirection table to queues 0-3.
// NDIS_STATUS_FAILURE when no table was set.
NDIS_STATUS NICBuildRssCpuMap(PMP_ADAPTER Adapter);

// Hash configuration word (EXT_MAC 0xB8) bits.
constexpr ULONG RSS_HASH_CFG_TCP_IPV4 = 0x01;
constexpr ULONG RSS_HASH_CFG_IPV4 = 0x02;
constexpr ULONG RSS_HASH_CFG_TCP_IPV6 = 0x04;
constexpr ULONG RSS_HASH_CFG_IPV6 = 0x08;
constexpr ULONG RSS_HASH_CFG_FOUR_QUEUES = 0x10000;
