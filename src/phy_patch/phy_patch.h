// PHY code patches: the dispatcher that chooses and downloads a chip's PHY patch, the ChipType
// 43 pre-check and its MAC-side skip step, the power-up that stands in for a download when the
// PHY kept its patch through low power, the version marker, and the image routines of the
// download protocols.
//
// Every routine runs at PASSIVE_LEVEL during start-up and at DISPATCH_LEVEL on the D0 and
// shutdown paths, where the caller holds PhyAccessLock (not after a system crash); none takes
// a lock across its PHY accesses, and each access is serialised by the accessor. Every
// routine that touches the PHY leaves page 0 selected when it returns to the dispatcher.
#pragma once

#include "mp_adapter.h"

// Downloads the PHY patch of the adapter's ChipType, with the pre-step of the fast-Ethernet
// chips and page 0 selected before and after. ChipType 38 chooses its image by eFuse byte 34
// (under EfuseLock when TakeLock). Returns TRUE when the download ran to completion, or when
// the chip has no image to download; FALSE when the PHY never answered the download's
// handshake, in which case the patch must not be taken as present.
BOOLEAN HwLoadPhyPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// Writes PhyPatchVersion into the PHY's version marker (chips that have one), copies it to
// PhyPatchVersionCurrent and emits a trace event. Ends on page 0.
VOID HwPhyPatchWriteVersion(PMP_ADAPTER Adapter);

// With OcpD400FeatureCapable, PhyPatchEnabled and HwOption bit 2 clear: page 0, the PHY
// power-up, page 0. Otherwise nothing.
VOID HwPhyPowerUpForPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// TRUE when a patch may be loaded: always, except on ChipType 43, where a PHY handshake
// decides (three bounded polls and the state word of page 0xA20 register 19). Ends on page 0.
BOOLEAN HwPhyPatchPrecheckQX5200RKB1(PMP_ADAPTER Adapter);

// ChipType 43 after a failed pre-check: MAC OCP 0xD3C0 bit 0 set (under MacOcpLock when
// TakeLock). Nothing on any other chip or while PhyPatchPreCheckFailed is clear.
VOID HwPhyPatchSkipQX5200RKB1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- image routines ----------------------------------------------------------------------
// Called only by HwLoadPhyPatch, page 0 selected. Each returns TRUE when its download ran to
// completion. They take no lock and test no condition of their own.

// Patch request (ChipType 43, 46, 55, 59, 61, 62): the request bit, the ready poll, the PHY
// SRAM window, the request withdrawn. FALSE when the ready bit never came (the sequence still
// runs to its end and withdraws the request).
BOOLEAN HwPhyPatchQX5200RKB1(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200RKC2(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200NQ(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5410K(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200T1(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200T2(PMP_ADAPTER Adapter);

// Page-4 stream (ChipType 26-30, 32, 60): no handshake, always TRUE.
BOOLEAN HwPhyPatchQX3250N(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX3260N(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX3420(PMP_ADAPTER Adapter);

// Extended-page protocol (ChipType 36-42, 58): FALSE when one of the PHY's handshake polls
// ran out (the sequence still runs to its end); ChipType 36 has none.
BOOLEAN HwPhyPatchQX5200N1(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200N2(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200N3A(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200N3B(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200R1(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200R2(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200RKA1(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5200RKA2(PMP_ADAPTER Adapter);
BOOLEAN HwPhyPatchQX5410(PMP_ADAPTER Adapter);
