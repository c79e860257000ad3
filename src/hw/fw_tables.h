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

// Serialises the two-step use of the configuration ports 0xCF8/0xCFC: another caller between
// the address and the data access would redirect it to another function's registers.
// Allocated by DriverEntry before the discovery, freed at unload. A leaf lock.
extern NDIS_SPIN_LOCK PlatformPciPortLock;

// Finds EcamBase from the firmware tables (PASSIVE_LEVEL, driver entry only). TRUE when found.
// The methods run in order, first success wins, each skipped by its DrvOption bit.
BOOLEAN HwInitEcamBase(VOID);
#if QXE_NDIS_VERSION >= 0x630
// Through the system firmware-table query ('XSDT', then 'RSDT'; the 32-bit builds 'RSDT' only).
BOOLEAN HwEcamFromFirmwareTable(VOID);
// Reads the table Signature ('XSDT' or 'RSDT' as the query names them) and takes its MCFG.
BOOLEAN HwAcpiReadTableFromFirmware(ULONG Signature);
#endif
// Through the registry copy of the RSDT under "\REGISTRY\MACHINE\HARDWARE\ACPI\RSDT".
BOOLEAN HwEcamFromRegistry(VOID);
// By scanning the BIOS area for the RSDP and following its RSDT.
BOOLEAN HwEcamFromMemoryScan(VOID);
// Image is an RSDT or XSDT of Length bytes; TRUE when one of its entries is an MCFG of exactly
// one allocation structure, copied to *Out. Entries are read only inside both Length and the
// table's own length.
BOOLEAN HwAcpiParseMcfg(const UCHAR* Image, ULONG Length, ECAM_BASE* Out);
// Index 0 "SSDT", 1 "SPMI", 2 "HPET", 3 "MCFG": TRUE and the table's physical address when
// the RSDT found through the RSDP lists it.
BOOLEAN HwAcpiFindTableByScan(ULONG Index, ULONG64* Address);

// Physical memory mapped non-cached (read-write on the NDIS 6.40 builds); NULL on failure.
// PASSIVE_LEVEL or DISPATCH_LEVEL.
PVOID HwMapPhysical(ULONG64 Address, ULONG Length);

// Releases the root port's Link Control mapping. PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwUnmapRootPortLinkControl(PVOID Mapping, ULONG Length);
