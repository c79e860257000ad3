// Platform firmware tables and the upstream root port: the PCI Express configuration window
// found once at driver entry, and the root port's Link Control mapping an adapter keeps.
#pragma once

#include "mp_adapter.h"

// First configuration-space allocation structure of the ACPI MCFG table (16 bytes). Only the
// base address is used; 0 means the legacy configuration ports are used instead.
struct ECAM_BASE {
    ULONG64 BaseAddress;
    USHORT SegmentGroup;
    UCHAR StartBus;
    UCHAR EndBus;
    ULONG Reserved;
};
static_assert(sizeof(ECAM_BASE) == 16, "MCFG allocation structure is 16 bytes");

// Driver-wide; written once during driver entry, read-only afterwards.
extern ECAM_BASE EcamBase;

// Finds EcamBase from the firmware tables (PASSIVE_LEVEL, driver entry only). TRUE when found.
BOOLEAN HwInitEcamBase(VOID);

// Releases the root port's Link Control mapping. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwUnmapRootPortLinkControl(PVOID Mapping, ULONG Length);
