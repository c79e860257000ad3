// Platform firmware tables: the SMBIOS capability test and the helper-path publication that
// the chip capability code calls (NDIS 6.20 and later builds).
#pragma once

#include "mp_adapter.h"

#if QXE_NDIS_VERSION >= 0x620
// TRUE when the SMBIOS type-172 record has entry 4 with value 3. PASSIVE_LEVEL.
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER Adapter);
// Writes the path of the maker's helper library as the string value "ZaonHwCapability" of the
// adapter key, with the system drive's letter. PASSIVE_LEVEL.
VOID NICPublishZaonHelperPath(PMP_ADAPTER Adapter);
#endif
