// Routines the deferred calls, the receive path, the start and stop of the data path, the
// watchdog and the link-change handler call in code that is built with its own subsystem (chip
// stop and receive-engine recovery, PCI Express link power, power-feature switches, PHY power
// and PHY watchdogs, receive tuning, combo-chip coordination, the management firmware, the
// hardware-test facility, wake indications and PCI power state). Each
// contract is stated here once; until a routine's own code lands, later_entry_points.cpp holds
// the least its contract allows.
#pragma once

#include "mp_adapter.h"

// ---- chip stop and receive-engine recovery -------------------------------------------------

// Stops the receiver and transmitter. Called with Lock, SendLock and the receive locks held.
VOID HwStopRxTx(PMP_ADAPTER Adapter);
// TRUE when the transmit and receive FIFOs drained (bounded wait).
BOOLEAN HwWaitTxRxFifoEmpty(PMP_ADAPTER Adapter);
// Transmit held in loopback around a receive-engine recovery, and TCR put back afterwards.
VOID HwHoldTxLoopback(PMP_ADAPTER Adapter);
VOID HwRestoreTCR(PMP_ADAPTER Adapter);
// Recovers a stuck receive engine; called with Lock, SendLock and the four receive locks held,
// which it may drop and take again (AtDispatch: how they were taken). Always TRUE.
BOOLEAN HwRecoverRxEngine(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// ---- PCI Express link power ----------------------------------------------------------------

// The watchdog's refresh of the link-power state; the caller holds HwAccessLock.
VOID NICRefreshLinkPowerState(PMP_ADAPTER Adapter);
// ASPM bits of the NIC's own link cleared (ChipType 53-54 also switch CLKREQ off).
VOID HwDisableAspm(PMP_ADAPTER Adapter);
// The root port's ASPM field cleared (the counterpart of HwEnableRootPortAspm).
VOID HwDisableRootPortAspm(PMP_ADAPTER Adapter);
// L1/L0s entry latency (chip-side dword 0x70C bits 24-29); PciConfigLock with TakeLock.
VOID HwPcieSetL1L0sLatency(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
// PCI Express maximum read request (Device Control bits 12-14); PciConfigLock with TakeLock.
VOID HwPcieSetMaxReadRequest(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
// The MAC L1 power-save enable; ExtMacLock with TakeLock.
VOID HwEnableL1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The link-down L1 settings (undone by HwRestoreL1Settings); sets L1SettingsDisabled.
VOID HwDisableL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// ---- power-feature switches -----------------------------------------------------------------

// MAC timer power save on at 100 Mbit/s; MacOcpLock with TakeLock.
VOID HwEnableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// EXT_MAC dword 0xDC bit 0 (ChipType 39-46 and 55-62 but 60); ExtMacLock with TakeLock.
VOID HwEnablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// CtrlRegF2 bit 3 (RegF2Bit3Capable).
VOID HwSetCsrF2Bit3(PMP_ADAPTER Adapter);
VOID HwClearCsrF2Bit3(PMP_ADAPTER Adapter);

// ---- PHY power and PHY watchdogs ------------------------------------------------------------

// Powers the PHY down; mode 0 is the watchdog's link-down power-off.
VOID HwPhyPowerDown(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock);
// Per-chip PHY watchdogs of the link timer.
VOID NICPhyLinkWatchdogA(PMP_ADAPTER Adapter);
VOID NICPhyLinkWatchdogB(PMP_ADAPTER Adapter);
// Periodic PHY tune while a forced-100 link is down; PhyTuneTick counts its calls. The caller
// holds PhyAccessLock.
VOID HwPhyPeriodicTune(PMP_ADAPTER Adapter);

// ---- receive tuning --------------------------------------------------------------------------

// Interrupt-moderation thresholds from BusyThresholdPercent; the caller holds
// SwIntMitiIntervalLock for writing.
VOID NICComputeBusyThresholds(PMP_ADAPTER Adapter);

// ---- combo-chip coordination (chip-side configuration of the combo function) ----------------

VOID HwPcieExtHandshakeStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwPcieExtHandshakeStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwComboSetFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Partner flag 1 and the partner-active flag 3.
BOOLEAN HwComboGetFlag1Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
BOOLEAN HwComboGetFlag3Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// ---- management firmware (DASH) --------------------------------------------------------------

// Firmware mailbox events noted by the service routine.
VOID NICFwMailboxHandleRx(PMP_ADAPTER Adapter);
VOID NICFwMailboxRxPrepare(PMP_ADAPTER Adapter);
VOID NICFwMailboxFetchReply(PMP_ADAPTER Adapter);
// Firmware receive ring enabled again once the firmware is idle (bounded wait).
VOID HwDashRestartFwRx(PMP_ADAPTER Adapter);
// The two firmware ring addresses to DASH_OCP 0x890-0x89C; DashLock with TakeLock.
VOID HwDashSetFwRingAddresses(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The firmware's stop ('*'), restart ('%') handshakes of the out-of-band request.
VOID HwDashNotifyCode25(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDashResetFw(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDashResetFwRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDashNotifyCode26(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Receive-side sniffing of the out-of-band channel; the caller holds ExtMacLock. The second
// returns TRUE for a frame that belongs to the firmware (the pass drops it).
VOID NICDashSniffArp(PMP_ADAPTER Adapter, PMP_RFD Rfd);
BOOLEAN NICDashIsFirmwarePacket(PMP_ADAPTER Adapter, PMP_RFD Rfd);

// ---- hardware test, wake indication, PCI power -----------------------------------------------

// The hardware-test facility's check of a received frame (BufferVa, FrameLength); nothing
// unless HwTestMode is 1.
VOID HwTestCheckRxPacket(PMP_ADAPTER Adapter, PMP_RFD Rfd);
// Indicates the captured wake packet; TRUE when it was indicated. No lock held.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter);
// PCI power state 0 (D0) or 3 (D3hot); HwAccessLock around DevicePowerState with TakeLock.
VOID HwSetPciPowerState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock);
