// The MAC microcontroller's patch code: the run-time patch loaded at every start-up and return
// to D0, and the two register forms the loaders of the sleep-time code share. PASSIVE_LEVEL at
// start-up, DISPATCH_LEVEL otherwise; nothing fails, nothing is read back.
#pragma once

#include "mp_adapter.h"

// One MAC OCP word as a single posted store into MacOcpAccessReg: bit 31, the address / 2 in
// bits 30-16, the word in bits 15-0. It passes none of the checks of HwMacOcpWrite (write
// block, error latch, D3), which the long code runs need to reach the chip unbroken.
VOID MacOcpRawStore(PMP_ADAPTER Adapter, ULONG Address, USHORT Value);

// The PC-maker engine code in the base-register form (code from MAC OCP 0x3000), then, on
// ChipType 43, 45, 46, 56, 57, 59, 61 and 62 unless SkipMacMcuPatch, the chip's run-time patch:
// patch registers cleared, code from 0xF800, the switch 0xFC26 on, the breakpoints ("HwBpMask"
// suppresses them per bit; on ChipType 61 and 62 it masks the enable register 0xFC38 instead).
// With TakeLock each register sequence holds MacOcpLock; the caller holds no spin lock.
VOID HwLoadMacMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// The engine code that HwLoadMacMcuPatch installs before its own patch; each writes only for
// its own engine types and holds MacOcpLock (when TakeLock) around its writes.
VOID HwLoadMcuPatchKeepAliveV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);   // types 1 and 2
VOID HwLoadMcuPatchZlkV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);         // type 1
VOID HwLoadMcuPatchTeredoV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);      // type 1
