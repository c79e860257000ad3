// Routines that start-up, the interrupt service and the send path call in code that is built
// with its own subsystem (link power, PHY power, power features, sleep offloads, the
// management firmware, the control device, the hardware-test facility, the power callback and
// the hang timer). Each contract is stated here once; until a routine's
// own code lands, later_entry_points.cpp holds the least its contract allows.
#pragma once

#include "mp_adapter.h"

// ---- capability and platform set-up (start-up, PASSIVE_LEVEL) --------------------------------

// Looks for the upstream root port and caches its Link Control low byte; TRUE when found.
BOOLEAN NICFindParentBridge(PMP_ADAPTER Adapter);
// Brings the power-saving switches into their configured state; TakeLock FALSE at start-up.
VOID HwApplyPowerFeatures(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// ProcessorCount, RssCpuTableEntries and ProcessorVendor from the processor topology; fewer
// than two cores switch "*RSS" off.
VOID NICGetProcessorInfoForRss(PMP_ADAPTER Adapter);
// Link-down power options and the ASPM/CLKREQ state of the link at start-up.
VOID HwInitLinkDownPowerOptions(PMP_ADAPTER Adapter);
VOID HwInitAspmClkReq(PMP_ADAPTER Adapter);
// "PnPCapabilities" of the adapter key into PnPCapabilities (0 when absent); PmLock with
// TakeLock.
VOID NICReadPnPCapabilities(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
#if QXE_NDIS_VERSION >= 0x620
// Registers the header-data-split attributes and records the grant (HdsActive,
// HdsHeaderOffset, HdsHeaderSize). Its status ends start-up when it is not SUCCESS.
NDIS_STATUS InitializeHDSplitMPConfig(PMP_ADAPTER Adapter);
#endif
// "*JumboPacket" 1514 gives MaxFrameSize 1514, any other value that value less 4.
VOID NICSetMaxFrameSize(PMP_ADAPTER Adapter);

// ---- management firmware --------------------------------------------------------------------

// Tells the firmware that the driver starts (TRUE) or stops; only with DashEnabled.
VOID HwDashNotifyDriverState(PMP_ADAPTER Adapter, BOOLEAN Starting, BOOLEAN TakeLock);
// Bit 8 of the firmware's DASH_OCP control word on ChipType 52-54 with DashEnabled.
VOID HwDashSetOcp10Bit8(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock);
// Rings the firmware doorbell and waits (bounded) for its acknowledge.
VOID HwDashNotifyFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The management-firmware rings (DASH type 2): the descriptor and buffer of the current
// index, and whether it is the last.
PVOID NICDashFwRxDescVa(PMP_ADAPTER Adapter);
NDIS_PHYSICAL_ADDRESS NICDashFwRxBufPa(PMP_ADAPTER Adapter);
BOOLEAN NICDashFwRxIsLastDesc(PMP_ADAPTER Adapter);
PVOID NICDashFwTxDescVa(PMP_ADAPTER Adapter);
NDIS_PHYSICAL_ADDRESS NICDashFwTxBufPa(PMP_ADAPTER Adapter);
BOOLEAN NICDashFwTxIsLastDesc(PMP_ADAPTER Adapter);

// ---- chip bring-up ------------------------------------------------------------------------

// MAC OCP 0xD408 bit 0 on OcpD400FeatureCapable chips (FALSE elsewhere), and its clear.
BOOLEAN HwGetMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwClearMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Waits (bounded) for the PHY to report the given state.
VOID HwWaitPhyState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock);
// Takes the chip back from the sleep offload engines and reloads the MAC microcontroller patch.
VOID HwExitSleepOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Powers the PLL and the PHY up; mode 0 is the link timer's, start-up passes 1.
VOID HwPhyPowerUp(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock);
// ASPM and CLKREQ of the NIC's link off / on, and the root port's ASPM field.
VOID HwDisableAspmClkReq(PMP_ADAPTER Adapter);
VOID HwEnableAspmClkReq(PMP_ADAPTER Adapter);
VOID HwEnableRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value);

// ---- control device, hardware test, power callback ------------------------------------------

#if QXE_NDIS_VERSION >= 0x620
// Creates the adapter's control device; its failure does not fail start-up.
NDIS_STATUS MPRegisterDevice(NDIS_HANDLE NdisDriverHandle, PMP_ADAPTER Adapter);
// Removes it again (nothing when none exists). Always NDIS_STATUS_SUCCESS.
NDIS_STATUS MPDeregisterDevice(PMP_ADAPTER Adapter);
#endif
// Hardware-test resources (only with HwTestMode 1); on failure *ErrorValue names the step.
NDIS_STATUS HwTestAllocResources(PMP_ADAPTER Adapter, PULONG ErrorValue);
// TRUE for a hardware-test send (bit 15 of the send flags).
BOOLEAN HwTestIsTestSend(ULONG SendFlags);
// Registers the system power-state callback; start-up does not test the result.
NDIS_STATUS NICRegisterPowerStateCallback(PMP_ADAPTER Adapter);
// The driver's own 2-second hang timer (NDIS timer function; FunctionContext the adapter).
VOID MpCheckForHangTimerDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                            PVOID SystemSpecific3);

// The software checksum and segmentation routines the send path calls.
#include "miniport/sw_offload.h"
