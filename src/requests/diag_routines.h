// Routines behind the maker's diagnostic requests: dumps of the register spaces, the EEPROM
// write-and-read-back test with its address-width probe, and the MAC loopback test. The
// requests take the locks each dump needs; the tests take their own.
#pragma once

#include "mp_adapter.h"

// Dumps: a buffer shorter than the dump's minimum, or an absent register space, leaves the
// buffer untouched. Dword dumps write one u32 per 4 register bytes from address 0.
VOID HwDumpAsfRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);        // 1024, ASF space
VOID HwDumpDashCpuRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);    // 256, DashType 1
// DASH_OCP dwords from byte From up to To (To 256.. for the first piece), DashType set.
VOID HwDumpDashOcpRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To);
VOID HwDumpDashUsbRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);    // 256, DashType 1
VOID HwDumpEphyRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);       // 62; HwAccessLock held
VOID HwDumpExtMacRegs512(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);  // 512, DashType 1
VOID HwDumpExtMacRegs(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG Length);     // 256.., newer chips
// 32 PHY registers of the page; page 0 is selected again afterwards. PhyAccessLock held.
VOID HwDumpPhyPage(PMP_ADAPTER Adapter, USHORT Page, PUCHAR Buffer, ULONG Length);
// Micro-code RAM words from byte From up to To (To 1490.. for the first piece), each piece a
// whole access from the page select to page 0 again. PhyAccessLock held.
VOID HwDumpPhyUcRamCode(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To);
// PCS RAM words from byte From up to To (To 2036.. for the first piece), each piece a whole
// access from the page select to page 0 again. PhyAccessLock held.
VOID HwDumpPhyPcsRamCode(PMP_ADAPTER Adapter, PUCHAR Buffer, ULONG From, ULONG To);

// EEPROM test results.
constexpr ULONG HW_EEPROM_TEST_PASSED = 1;
constexpr ULONG HW_EEPROM_TEST_FAILED = 2001;
// Writes 0x5A5A to word 0x2F, reads it back and restores the old word, with every data-path
// lock and ControlRegLock held. PASSIVE_LEVEL or DISPATCH_LEVEL.
ULONG HwEepromTest(PMP_ADAPTER Adapter);
// Microwire: the number of words the part addresses (2 to the number of address bits it
// takes), 0 when the probe fails. ControlRegLock held.
USHORT HwEepromProbeAddressWidth(PMP_ADAPTER Adapter);

// MAC loopback test: TCR saved and loopback set, the receive count cleared; the end restores
// TCR and returns the frames received meanwhile. Take Lock, SendLock and the receive locks.
VOID HwLoopbackTestStart(PMP_ADAPTER Adapter);
ULONG HwLoopbackTestEnd(PMP_ADAPTER Adapter);
// At each end of a set-power (PASSIVE_LEVEL or DISPATCH_LEVEL, no lock held): a loopback test
// that ended while it ran takes the loopback bit out of the transmit configuration once the
// adapter is in D0, unless a diagnostic request keeps the MAC in loopback.
VOID HwLoopbackApplyHeldEnd(PMP_ADAPTER Adapter);
