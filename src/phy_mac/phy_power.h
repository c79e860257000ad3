// PHY and PLL power, the PHY's own state and reachability, and the PHY watchdogs of the link
// timer. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// PHY power-down by chip group: mode 0 the link timer's link-down power-off, 1 the system
// shutdown, 2 the halt (the PLL keeps running with 0 and 2). TakeLock reaches the PLL step.
VOID HwPhyPowerDown(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock);
// PLL and PHY power-up; mode 0 the link timer's, 1 start-up, shutdown and reset. Nothing while
// the sleep-time engine holds the PHY.
VOID HwPhyPowerUp(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock);
// The PLL (only with PllPowerDownSupported); MacOcpLock around the MAC OCP write with
// TakeLock. The power-down leaves the PLL alone while CLKREQ is on (CheckClkReqBeforePllDown)
// and does nothing without "PowerDownPll".
VOID HwPowerDownPll(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwPowerUpPll(PMP_ADAPTER Adapter);
// The pause after the PHY is powered up, on the chips that need one (PhySettleDelayFlag).
VOID HwPhySettleDelay(PMP_ADAPTER Adapter);
// Waits (100 x 1 ms at most, silently) for the PHY's state machine to report State
// (OcpD400FeatureCapable only); a PHY that reads all ones ends it at once.
VOID HwWaitPhyState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock);
// Waits up to 21 ms for PHY register 0 to read other than all ones; records the hardware I/O
// error (reason 4, version 1) when it never does.
VOID HwCheckPhyReachable(PMP_ADAPTER Adapter);
// PHY register |= Bits through the locked accessors.
VOID HwPhySetBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Bits);

// Link-timer routines (DISPATCH_LEVEL). The periodic tune runs with PhyAccessLock held by the
// caller while a forced-100 link is down; PhyTuneTick counts its calls. The two watchdogs take
// PhyAccessLock themselves.
VOID HwPhyPeriodicTune(PMP_ADAPTER Adapter);
VOID NICPhyLinkWatchdogA(PMP_ADAPTER Adapter);
VOID NICPhyLinkWatchdogB(PMP_ADAPTER Adapter);

// TRUE when gigabit must not be advertised: a gigabit PHY with AutoDisableGigabitActive,
// "AutoDisableGigabit" 2 (or 1 on battery) and "*SpeedDuplex" auto or 1000 full.
BOOLEAN NICIsAutoDisableGigabit(PMP_ADAPTER Adapter);
