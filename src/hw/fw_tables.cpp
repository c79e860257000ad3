// Platform firmware tables and the upstream root port.

#include "hw/fw_tables.h"

ECAM_BASE EcamBase;

VOID HwUnmapRootPortLinkControl(PVOID Mapping, ULONG Length)
{
    if (Mapping != nullptr) {
        MmUnmapIoSpace(Mapping, Length);
    }
}
