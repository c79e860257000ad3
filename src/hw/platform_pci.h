// Configuration space of other PCI functions, through the platform's configuration window
// (or the legacy configuration ports without one). PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// One configuration byte; 0xFF when the function cannot be reached.
UCHAR HwPlatformPciReadByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register);
VOID HwPlatformPciWriteByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register, UCHAR Value);
