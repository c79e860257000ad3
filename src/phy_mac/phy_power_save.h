// Energy-efficient Ethernet and PHY power saving: the calls the chip capability code makes.
#pragma once

#include "mp_adapter.h"

// Reads the PHY code-patch version word where the chip has one: sets PhyPatchVersionCurrent,
// and PhyPatchLoaded when it equals PhyPatchVersion. Leaves the PHY on page 0.
VOID HwPhyCheckPatchVersion(PMP_ADAPTER Adapter);

// --- the switches the MAC and PHY set-up and link programming call -------------------------
// Each switch does nothing unless the chip has the feature; with TakeLock it holds
// PhyAccessLock, ExtMacLock or MacOcpLock (one at a time) around its own sequences. Every PHY
// sequence ends on page 0. No result. PASSIVE_LEVEL or DISPATCH_LEVEL.

// Energy-efficient Ethernet (needs EeeCapable and PhyPatchLoaded).
VOID HwEnableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The MAC-side EEE+ extension (EeePlusCapable).
VOID HwEnableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableEeePlus(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Advanced EEE by AdvancedEeeStyle; may put the PHY microcontroller in patch mode around it.
VOID HwEnableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableAdvancedEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The advanced-EEE sub-feature (AdvancedEeeSubfeatureCapable).
VOID HwEnableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableAdvancedEeeSubfeature(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// PHY power save 0x80 (ChipType 26-32 and 60; the disable waits 20 ms when it acts).
VOID HwEnablePhyPowerSave80(PMP_ADAPTER Adapter);
VOID HwDisablePhyPowerSave80(PMP_ADAPTER Adapter);
// PHY power save 0x100 (PhyPowerSave100Capable).
VOID HwEnablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePhyPowerSave100(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// PHY power save 0x200, the reduced-power gigabit mode (GigaLiteCapable).
VOID HwEnablePhyPowerSave200(PMP_ADAPTER Adapter);
VOID HwDisablePhyPowerSave200(PMP_ADAPTER Adapter);

// The PHY code-patch step of the PHY set-up: with PhyPatchEnabled and HwOption bit 2 clear,
// runs the pre-check, then the patch download (or, with PowerUpOnly, the power-up for the
// patch), sets PhyPatchLoaded and writes the patch version word. Ends on page 0.
VOID HwPhyApplyPatch(PMP_ADAPTER Adapter, UCHAR PowerUpOnly, BOOLEAN TakeLock);

// --- the PHY microcontroller's patch mode (AdvancedEeeStyle non-zero; PhyAccessLock when
// TakeLock) ------------------------------------------------------------------------------------
// Requests patch mode; TRUE when the PHY acknowledged within 1000 reads of 100 us.
BOOLEAN HwPhyRequestMcuPatchMode(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The microcontroller state bit (page 0xA43 register 16 bit 15).
BOOLEAN HwPhyReadMcuPatchState(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Ends the request.
VOID HwPhyClearPatchRequest(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
