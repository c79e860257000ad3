// Hardware I/O error latch and PCI configuration recovery.
//
// When the controller stops answering, a reason is recorded in HwIoStatusV1 (version 0) or
// HwIoStatusV2 (version 1) and, for most reasons, the latch is set: every gated accessor then
// refuses I/O until the override HwIoBlockDisabled is set. Separately the driver notices when
// the platform has lost the device's PCI configuration or MSI-X table and restores them.
#pragma once

#include "mp_adapter.h"
#include "hw_regs.h"

// Version-0 reasons are the HwIoReason* values of hw_regs.h. Version-1 reasons:
constexpr ULONG HwIoReasonV2PciConfigRestored = 0x1;    // no latch
constexpr ULONG HwIoReasonV2MsixRestored = 0x2;         // no latch
constexpr ULONG HwIoReasonV2PhyUnreachable = 0x4;

// Records a reason (one or more bits) of the given version and latches the I/O block as the
// reason asks. Takes no lock; any IRQL up to DISPATCH_LEVEL, also inside accessors.
VOID SetHwIoErr(PMP_ADAPTER Adapter, ULONG Reason, ULONG Version);

// TRUE while the latch holds and no override is set.
BOOLEAN HwIsIoErrorActive(PMP_ADAPTER Adapter);

// TRUE when the PCI configuration was found lost and has been restored (which also sets the
// override): the configuration space, then the MSI-X table when it is in use. The chip's
// registers were lost with it: the adapter is marked fMP_ADAPTER_REGISTERS_LOST until
// HwConfigure programs the chip again. PASSIVE_LEVEL or DISPATCH_LEVEL.
BOOLEAN HwRecoverLostPciConfig(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The configuration-space half of it alone (the header, the extended registers, the MSI-X
// capability), with the same result: safe while the function may still be in D3hot, which
// answers configuration space only. The MSI-X table is memory space.
BOOLEAN HwRestoreLostPciConfigSpace(PMP_ADAPTER Adapter);

// Saves each MSI-X table entry's contents for HwRestoreMsixTable: entry 0 is the granted
// message (MsiMessageAddress, MsiMessageData, unmasked); the other entries are read from the
// chip. HwRestoreMsixTable calls it itself on its first run when nothing was saved yet.
VOID HwSaveMsixTable(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// Rewrites every MSI-X table word that differs from its entry's saved copy. TRUE when at
// least one word had to be rewritten. PASSIVE_LEVEL or DISPATCH_LEVEL.
BOOLEAN HwRestoreMsixTable(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
