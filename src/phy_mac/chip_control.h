// Chip-control helpers the MAC and PHY set-up and the data path call: chip stop and recovery,
// PHY and PLL power, the PCI quirks, the chip configuration bits, and the LED/EEE and
// selective-suspend control words. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"
#include "phy_mac/chip_config_bits.h"
#include "phy_mac/chip_stop.h"
#include "phy_mac/pci_quirks.h"
#include "phy_mac/phy_power.h"

// PME enable in the PCI configuration as the armed wake sources need it before sleep.
VOID HwSetPmeByState(PMP_ADAPTER Adapter);

// The LED/EEE control words MAC OCP 0xD422 and 0xD420 of ChipType 61-62
// (OcpD400FeatureCapable); MacOcpLock when TakeLock.
VOID HwSetLedEeeOcp(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC OCP 0xD408 bit 1 := On (SelectiveSuspendStyle 2); MacOcpLock when TakeLock.
VOID HwSetMacOcpD408Bit1(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock);

// The PCI timer register of ChipType 5 and 6 (CtrlReg7C); other chips: nothing.
VOID HwSetPciTimerReg(PMP_ADAPTER Adapter);
// PCI configuration the sleep sequences need: PME enabled on the return to D0, PME by the
// armed wake sources before sleep, the PCI timer register (ChipType 5) and the chip-window
// quirks of start-up, repeated when the chip leaves its sleep engines.
VOID HwEnablePciPme(PMP_ADAPTER Adapter);
VOID HwPciConfigQuirksAtInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The PHY answers again after the MAC configuration (reads its identity, resets it when not).
VOID HwCheckPhyReachable(PMP_ADAPTER Adapter);
// The PHY loop-back recovery of the chips with PhyLoopbackRecovery.
VOID HwPhyLoopbackRecover(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
