// Image routines of the download protocols that are built with their own chips: the page-4
// stream (ChipType 26-30, 32, 60) and the extended-page protocol (ChipType 36-42, 58). Until
// then each downloads nothing and answers that no download completed, so the patch is not
// recorded as present and no version marker claims it; the PHY keeps what it carries.
#include "phy_patch/phy_patch.h"

// Will push the 510-word stream through page 4 register 29.
BOOLEAN HwPhyPatchQX3250N(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will push the 431-word stream through page 4 register 29.
BOOLEAN HwPhyPatchQX3260N(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will push the 423-word stream through page 4 register 29.
BOOLEAN HwPhyPatchQX3420(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load PCS RAM, the extended page 0x40 table and UC RAM of ChipType 36.
BOOLEAN HwPhyPatchQX5200N1(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load PCS RAM, the extended page 0x40 table and UC RAM of ChipType 37.
BOOLEAN HwPhyPatchQX5200N2(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load variant A of ChipType 38 (with the extended page 0x42 table).
BOOLEAN HwPhyPatchQX5200N3A(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load variant B of ChipType 38.
BOOLEAN HwPhyPatchQX5200N3B(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load the full PCS RAM and UC RAM of ChipType 39.
BOOLEAN HwPhyPatchQX5200R1(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load the PCS RAM entries, the extended page 0x40 table and UC RAM of ChipType 40.
BOOLEAN HwPhyPatchQX5200R2(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load the PCS RAM entries and UC RAM of ChipType 41.
BOOLEAN HwPhyPatchQX5200RKA1(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load the common PCS RAM table and UC RAM of ChipType 42.
BOOLEAN HwPhyPatchQX5200RKA2(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
// Will load the common PCS RAM table and UC RAM of ChipType 58.
BOOLEAN HwPhyPatchQX5410(PMP_ADAPTER Adapter) { (void)Adapter; return FALSE; }
