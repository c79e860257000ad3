// Platform firmware tables: the SMBIOS capability test and the helper-path publication that
// the chip capability code calls (NDIS 6.20 and later builds). PASSIVE_LEVEL only.
#pragma once

#include "mp_adapter.h"

#if QXE_NDIS_VERSION >= 0x620
// TRUE when the SMBIOS type-172 record has entry 4 with value 3 (FALSE at once with HwOptionV2
// bit 10).
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER Adapter);
// The target of the symbolic link LinkName in a pool block and the open link handle; the
// caller closes the handle and frees the target. NDIS_STATUS_FAILURE leaves nothing behind.
NDIS_STATUS NICQuerySymbolicLink(PUNICODE_STRING LinkName, PUNICODE_STRING Target, PHANDLE LinkHandle);
// The system directory as a DOS path ("C:\Windows") in a pool block the caller frees;
// STATUS_SUCCESS, or STATUS_UNSUCCESSFUL with nothing held.
NTSTATUS NICGetSystemRootDosPath(PUNICODE_STRING DosPath);
// Writes the path of the maker's helper library as the string value "ZaonHwCapability" of the
// adapter key, with the system drive's letter.
VOID NICPublishZaonHelperPath(PMP_ADAPTER Adapter);
#endif
