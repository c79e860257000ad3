// The upstream root port and the platform's configuration space: the root port above the NIC
// found on bus 0, its PCI Express Link Control reached through the configuration window (a
// mapping kept for the adapter's life) or the configuration ports. PASSIVE_LEVEL or
// DISPATCH_LEVEL; the searches run at start-up.
#pragma once

#include "mp_adapter.h"

// One configuration dword of another function; 0xFFFFFFFF when it cannot be reached.
ULONG HwPlatformPciReadDword(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                             ULONG Register);

// TRUE when a PCI-to-PCI bridge on bus 0 has the NIC on its secondary bus; fills
// ParentBridgeBusDevFn and PBPFA (device << 8 | function).
BOOLEAN HwFindRootPort(PMP_ADAPTER Adapter);
// TRUE when the NIC (its identity and resources) answers on that bus; fills NicBusDevFn and
// HwPFA (bus << 16 | device << 8 | function).
BOOLEAN HwFindNicOnBus(PMP_ADAPTER Adapter, ULONG Bus);
// TRUE when the root port's PCI Express capability was found; sets up the Link Control access
// and caches its low byte in ParentBridgeLinkCtl.
BOOLEAN HwMapRootPortLinkControl(PMP_ADAPTER Adapter);

// The root port's Link Control low byte (0 while no capability is known) and its writer.
UCHAR HwReadRootPortLinkControl(PMP_ADAPTER Adapter);
VOID HwWriteRootPortLinkControl(PMP_ADAPTER Adapter, UCHAR Value);
// The root port's ASPM bits (Link Control bits 0-1) cleared / := Value & 3.
VOID HwClearRootPortAspm(PMP_ADAPTER Adapter);
VOID HwSetRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value);
