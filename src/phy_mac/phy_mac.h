// MAC configuration, the station address, PHY and PCIe-PHY parameter set-up, and link
// programming and detection.
//
// Conventions: a final BOOLEAN TakeLock asks a routine to take the sequence lock of the space it
// uses around its own accesses and to pass TRUE to the accessors; FALSE takes nothing. Every
// PHY routine here leaves the PHY on page 0.
#pragma once

#include "mp_adapter.h"

// --- MAC configuration ---------------------------------------------------------------------

// Resets the chip and brings it into its configured state: interrupts masked, wake features
// and receive-side scaling cleared, ring, tally and firmware-ring addresses registered, frame
// limits, offloads and the per-chip settings and power features applied. The receiver and
// transmitter stay stopped. NoLock (start-up only, PASSIVE_LEVEL) takes no lock and passes
// FALSE to the accessors; otherwise (DISPATCH_LEVEL, the caller holding ControlRegLock) each
// multi-register step takes its sequence lock. EnableAspmClkReq re-enables the chip's ASPM and
// CLKREQ bits at the end. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS HwConfigure(PMP_ADAPTER Adapter, BOOLEAN EnableAspmClkReq, BOOLEAN NoLock);

// Zeroes the software counters, chooses the counter modes of the chip and resets the tally
// counters where the chip takes that command. Always NDIS_STATUS_SUCCESS. PASSIVE_LEVEL.
NDIS_STATUS HwClearAllCounters(PMP_ADAPTER Adapter);

// Jumbo-frame enable bits of ChipConfigReg3/4 for the chip.
VOID HwSetJumboConfigBits(PMP_ADAPTER Adapter);
VOID HwClearJumboConfigBits(PMP_ADAPTER Adapter);
// ChipConfigReg3 bit 1 cleared on ChipType 26-32, 43-46 and 55-62.
VOID HwClearChipConfig3Bit1(PMP_ADAPTER Adapter);

// The MAC-OCP register pair chosen by MacOcpSetMode: set A (HwOptimize bit 10) or set B.
// MacOcpLock when TakeLock.
VOID HwWriteMacOcpSetA(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwWriteMacOcpSetB(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// Advanced EEE on or off by "AdvancedEEE", inside the driver/firmware semaphore where the
// chip needs it (DashLock around the semaphore when TakeLock).
VOID HwConfigureEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// With RestoreCtrlReg18: CtrlReg18 := SavedCtrlReg18 and ChipConfigReg4 bit 6 as saved.
VOID HwRestoreCtrlReg18(PMP_ADAPTER Adapter);

// Header-data-split enable word EXT_MAC 0xBE. The caller holds ExtMacLock.
VOID HwSetExtMacBEBit0(PMP_ADAPTER Adapter, BOOLEAN On);

// Control bytes 0xF4 (ChipType 22-25) or 0xF2 (26-32, 36-42) around traffic: the clear form
// drops the bits, the set form first rewrites the tally address (TallyLock when TakeLock).
VOID HwClearCsrF2F4Bits(PMP_ADAPTER Adapter);
VOID HwSetCsrF2F4Bits(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- station address -----------------------------------------------------------------------

// Writes CurrentAddress to the chip. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS HwSetupIAAddress(PMP_ADAPTER Adapter);
// Writes a 6-byte address (and its mirror) under the configuration-write unlock; an all-zero
// or all-ones address is not written.
VOID HwWriteMacAddress(PMP_ADAPTER Adapter, const UCHAR* Address);
// Clears the address mirror of the chips that keep one (before sleep).
VOID HwClearMacAddressMirror(PMP_ADAPTER Adapter);

// --- PHY and PCIe-PHY set-up ---------------------------------------------------------------

// The per-chip PHY parameter set, after the PHY code patch when LoadPatch is 1 and the PHY does
// not carry it yet; then the fiber PHY, the PHY power-saving switches and page 0. The second
// argument is not used. PatchArg is the patch step's power-up-only selector (chips with
// OcpD400FeatureCapable). TakeLock goes to the patch step, the fiber set-up and the final power
// feature; the parameter writes themselves take only the access lock. Callers that hold
// PhyAccessLock pass TRUE: the MAC-side doors of the patch step and the power features then
// take their own locks inside it.
VOID HwPhyConfig(PMP_ADAPTER Adapter, ULONG Unused, UCHAR LoadPatch, UCHAR PatchArg,
                 BOOLEAN TakeLock);
// The per-chip PCIe-PHY parameter set, then the L1-settings tweak when LinkDownL1Enabled.
VOID HwEphyConfig(PMP_ADAPTER Adapter);
// The external fiber PHY of HwFiberModeVer 1 boards.
VOID HwFiberModePhyConfig(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwFiberPhyInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- link programming and detection --------------------------------------------------------

// HwSetSpeedDuplex with the automatic gigabit limit, then the auto-negotiation restart unless
// the sleep-time engine holds the PHY. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS HwSetupLink(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Programs the advertisement (registers 4 and 9) from "*SpeedDuplex" and "*FlowControl", or the
// sleeping link's reduced advertisement with SleepMode 1. NDIS_STATUS_FAILURE (nothing
// written) for a request the PHY cannot do or an unknown sleep setting. A PHY sequence: after
// start-up its callers hold PhyAccessLock, inside which it takes ExtMacLock (with TakeLock) for
// the sleeping link's speed decision.
NDIS_STATUS HwSetSpeedDuplex(PMP_ADAPTER Adapter, BOOLEAN DisableGigabit, ULONG SleepMode,
                             BOOLEAN TakeLock);
// Restarts auto-negotiation (not in forced 10/100 mode). The second argument is not used.
VOID HwPhyRestartAutoNeg(PMP_ADAPTER Adapter, ULONG Unused, BOOLEAN TakeLock);
// Resets the PHY with every speed ability withdrawn and waits up to 5000 x 100 us for the reset
// to finish, holding the access lock throughout; then the crossover mode.
VOID HwPhyReset(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Writes fixed speed and duplex into PHY control register 0. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS HwForceSpeedDuplex(PMP_ADAPTER Adapter);
// Writes PHY control register 0 and waits (bounded, silently) for its reset bit to clear.
VOID HwPhyWriteControlRegAndWait(PMP_ADAPTER Adapter, USHORT Value);
// One watchdog tick of link detection: NDIS_STATUS_PENDING while auto-negotiation is awaited,
// else NDIS_STATUS_SUCCESS with the link's speed, duplex and kind recorded. The caller holds
// PhyAccessLock. DISPATCH_LEVEL.
NDIS_STATUS HwDetectLinkMode(PMP_ADAPTER Adapter);
// CurrentSpeed, CurrentDuplex and the pause bits from LinkStatusReg (or, in single-PHY mode,
// from the standard PHY registers).
VOID NICGetLinkSpeedDuplex(PMP_ADAPTER Adapter);
// NDIS media connect state: MediaConnectStateConnected (1) or MediaConnectStateDisconnected (2). ConfirmWithPhy asks the PHY before a
// disconnected adapter is reported connected.
ULONG HwGetMediaConnectState(PMP_ADAPTER Adapter, BOOLEAN ConfirmWithPhy);
// TRUE when the PHY sees a signal on the wire.
BOOLEAN HwPhySignalDetected(PMP_ADAPTER Adapter);
// With AnRestartGuard: PHY page 4 register 25 bit 6 set / cleared around writes of the PHY
// control register.
VOID HwPhySetPage4Reg25Bit6(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwPhyClearPage4Reg25Bit6(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
