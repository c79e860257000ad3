// The management firmware: the calls the MAC configuration makes (firmware ring enables, the
// PCI-function set-up of ChipType 55-57 and the driver/firmware semaphore of the out-of-band
// window). PASSIVE_LEVEL or DISPATCH_LEVEL; none fails.
#pragma once

#include "mp_adapter.h"

// With DashEnabled and DASH type 2: bit 0 of DashCtrlRegF9 (firmware receive enable) /
// DashCtrlRegF8 (firmware transmit enable) set; otherwise nothing.
VOID HwDashEnableFwRx(PMP_ADAPTER Adapter);
VOID HwDashEnableFwTx(PMP_ADAPTER Adapter);

// ChipType 55-57 only, chip-side configuration of the sibling functions (PciConfigLock per
// read-modify-write when TakeLock): register 0x1004 bits 0-2 := Value (functions 1-4);
// register 0x3080 bits 0-1 := Value and bit 8 := Flag (functions 1-4); register 0x1044 bits
// 0-1 cleared (Value 0) or set (Value 3) (functions 1-3).
VOID HwDashSetFnConfig1004(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);
VOID HwDashSetFnConfig3080(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN Flag, BOOLEAN TakeLock);
VOID HwDashSetFnConfig1044(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock);

// Driver/firmware mutual exclusion over three DASH_OCP bytes; the caller holds DashLock. A
// firmware that never lets go is recorded (reason 0x20000000, no latch) and the window is
// taken all the same.
VOID HwAcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwReleaseOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// DASH type 2: the ring towards the firmware stopped and the firmware's idle acknowledged
// (bounded, silent on time-out). No lock of its own.
VOID HwDashWaitFwIdle(PMP_ADAPTER Adapter);
