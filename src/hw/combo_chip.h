// Combo-chip coordination with the partner PCI function that shares the package and the PCI
// Express link: the request/grant handshake, the shared flags and the start, halt and stop
// sequences. Every routine does nothing (getters return 0) unless ComboActive; TakeLock goes to
// the chip-side configuration accessors, which take the register-access lock when access is
// serialised. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"
#include "phy_mac/combo_flags.h"

// Takes the handshake: at most "CHNLWTime" passes (1000000 when 0). One that cannot be had,
// or whose busy bit never clears, records hardware I/O reason 0x20000000 and the caller goes
// on as if it held the handshake.
VOID HwPcieExtHandshakeStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Signals the end of this driver's turn and drops its request.
VOID HwPcieExtHandshakeStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// The root-port ASPM copy (2 bits), the copy-valid flag, the partner's active flag and the
// partner's flag 1 (the last needs a non-zero ComboType).
UCHAR HwComboGetMode(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
BOOLEAN HwComboGetFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
BOOLEAN HwComboGetFlag3Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
BOOLEAN HwComboGetFlag1Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The copy-valid flag cleared.
VOID HwComboClearFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The second ASPM field: style 1 bits 4-5 := Value and bit 6 set; style 2 bits 26-27 := 0 and
// bit 28 set.
VOID HwComboSetMode2(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);

// Takes "ComboPerfAdjust" from the chip when its valid bit is set, then writes the value back
// into the chip. Only with ComboActive and a non-zero ComboType.
VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter);

// Start and D0 entry: this driver announced, the chip's ASPM and CLKREQ off, and the root
// port's ASPM setting agreed with the partner. CallerHoldsLock: PciConfigLock is held already.
VOID HwComboSyncOnStart(PMP_ADAPTER Adapter, BOOLEAN CallerHoldsLock);
// Halt: ASPM handed to the partner when it is active, else the root port's setting put back.
VOID HwComboSyncOnShutdown(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// System shutdown and low-power entry: the root port's setting put back.
// The partner function is told that this one starts (caller holds what TakeLock names not)
// or stops (system shutdown and low-power entry).
VOID HwComboSyncOnStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwComboSyncOnStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
