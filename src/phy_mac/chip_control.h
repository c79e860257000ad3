// Chip-control helpers the MAC and PHY set-up call: the link-list wait, the gigabit limit, the
// PCIe-PHY tweak of the L1 settings, the chip configuration set-bits routine and the LED/EEE
// and selective-suspend control words. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// TRUE when MacStatusCtrlReg bit 1 (link list ready) became set within 20 polls of 50 us.
BOOLEAN HwWaitLinkListReady(PMP_ADAPTER Adapter);

// TRUE when gigabit must not be advertised: a gigabit PHY with AutoDisableGigabitActive,
// "AutoDisableGigabit" 2 (or 1 on battery) and "*SpeedDuplex" auto or 1000 full.
BOOLEAN NICIsAutoDisableGigabit(PMP_ADAPTER Adapter);

// The PCIe-PHY adjustment that goes with the L1 settings (only with L1SettingsRestore).
VOID HwEphyTweakByChip(PMP_ADAPTER Adapter);

// ChipConfigRegN |= Bits under the configuration-write unlock; the unlock bits of
// EepromCommandReg read 00 afterwards.
VOID HwSetChipConfigBits(PMP_ADAPTER Adapter, ULONG N, UCHAR Bits);

// The LED/EEE control words MAC OCP 0xD422 and 0xD420 of ChipType 61-62
// (OcpD400FeatureCapable); MacOcpLock when TakeLock.
VOID HwSetLedEeeOcp(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC OCP 0xD408 bit 1 := On (SelectiveSuspendStyle 2); MacOcpLock when TakeLock.
VOID HwSetMacOcpD408Bit1(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock);

// PCI configuration the sleep sequences need: PME enabled on the return to D0, PME by the
// armed wake sources before sleep, the PCI timer register (ChipType 5) and the chip-window
// quirks of start-up, repeated when the chip leaves its sleep engines.
VOID HwEnablePciPme(PMP_ADAPTER Adapter);
VOID HwSetPmeByState(PMP_ADAPTER Adapter);
VOID HwSetPciTimerReg(PMP_ADAPTER Adapter);
VOID HwPciConfigQuirksAtInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The PHY answers again after the MAC configuration (reads its identity, resets it when not).
VOID HwCheckPhyReachable(PMP_ADAPTER Adapter);
// The PHY loop-back recovery of the chips with PhyLoopbackRecovery.
VOID HwPhyLoopbackRecover(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
