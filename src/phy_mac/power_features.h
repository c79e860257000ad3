// Power-saving and wake feature switches: the ones the MAC configuration, the PHY set-up and the
// link programming call. Each switch tests its capability field and does nothing without it;
// with TakeLock it holds MacOcpLock or ExtMacLock around its own accesses (callers that already
// hold the lock pass FALSE). No switch fails or reports. PASSIVE_LEVEL or DISPATCH_LEVEL.
#pragma once

#include "mp_adapter.h"

// The interrupt timers: InterruptTimerReg, and with more receive queues the further ones.
VOID HwClearInterruptTimers(PMP_ADAPTER Adapter);

// Wake on link change (LinkWakeStyle 2-4): MAC OCP 0xE0C6 bit 1 cleared.
VOID HwDisableLinkChangeWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Magic-packet wake by MagicPacketStyle: ChipConfigReg3 bit 5 or EXT_MAC 0xDC bit 16.
VOID HwEnableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableMagicPacketWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC OCP 0xD400 power save off (OcpD400FeatureCapable).
VOID HwDisableMacOcpD400PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// EXT_MAC word 0x17A bit 3 (ExtMac17ABit3Capable) and bit 0 (WakeCaptureStyle) cleared; the
// caller holds ExtMacLock.
VOID HwClearExtMac17ABit3(PMP_ADAPTER Adapter);
VOID HwClearExtMac17ABit0(PMP_ADAPTER Adapter);
// Out-of-band dword 0x0C bit 1 set (only with OobChannelReady).
VOID HwEnableAsfFlag(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// EXT_MAC byte 0x1AB &= 0x03 on ChipType 43-46 and 55-57 (before the PHY goes off).
VOID HwKeepExtMac1ABLowBits(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// ASPM and CLKREQ off, then on the chips with a MAC microcontroller patch its breakpoint words
// MAC OCP 0xFC26-0xFC36 cleared.
VOID HwClearMacOcpFC26Block(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// CtrlReg6E bit 0 cleared.
VOID HwClearCsr6EBit0(PMP_ADAPTER Adapter);

// Green Ethernet of the older PHYs (GreenEthernetSupported) and the newer (V2); the caller
// holds PhyAccessLock. Each enable runs its disable first.
VOID HwEnableGreenEthernet(PMP_ADAPTER Adapter, ULONG SpeedMbps);
VOID HwDisableGreenEthernet(PMP_ADAPTER Adapter);
VOID HwEnableGreenEthernetV2(PMP_ADAPTER Adapter);
VOID HwDisableGreenEthernetV2(PMP_ADAPTER Adapter);

// Power feature 0x2000 (PowerFeature13Style) and the MAC timer power save
// (PowerFeature14Capable).
VOID HwEnablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature2000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// PHY power saving by GppswStyle; ends on page 0.
VOID HwEnableGPPSW(PMP_ADAPTER Adapter);
VOID HwDisableGPPSW(PMP_ADAPTER Adapter);
// The fast-Ethernet PHY power save (ChipType 18-25); the enable needs PHY power saving allowed.
VOID HwEnablePhyPowerSave80Legacy(PMP_ADAPTER Adapter);
VOID HwDisablePhyPowerSave80Legacy(PMP_ADAPTER Adapter);

// CtrlReg6F bit 7 set / cleared and bit 6 set (PCI Express chips): the PLL's enable and its
// companion bit.
VOID HwSetCsr6FBit7(PMP_ADAPTER Adapter);
VOID HwClearCsr6FBit7(PMP_ADAPTER Adapter);
VOID HwSetCsr6FBit6(PMP_ADAPTER Adapter);

// TRUE while the sleep-time engine holds the PHY (power feature 0x800000 enabled and on, and
// MAC OCP 0xDC04 bit 9 clear): the PHY reset, the auto-negotiation restart, the link set-up,
// link detection and the PHY power-up then do nothing.
BOOLEAN NICIsFeature23Active(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- the other switches of the feature table (FeaturesOnMask bits 7, 13-17, 19-23) ----------
// Power feature 0x20000 (PowerFeature20000Capable): the Off function waits up to 200 x 50 us
// for each of the engine's three acknowledges and goes on without them.
VOID HwEnablePowerFeature20000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature20000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// MAC OCP 0xD400 bit 0 on (OcpD400FeatureCapable).
VOID HwEnableMacOcpD400PowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// EXT_MAC word 0x17A bit 3 / bit 0 set; the caller holds ExtMacLock.
VOID HwSetExtMac17ABit3(PMP_ADAPTER Adapter);
VOID HwSetExtMac17ABit0(PMP_ADAPTER Adapter);
// Power feature 0x800000 (PowerFeature23Style): style 1 MAC OCP 0xDC20 bit 1 (MacOcpLock when
// TakeLock), style 2 CtrlRegF2 bit 5; the Off function then waits 1 ms.
VOID HwEnablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwDisablePowerFeature800000(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The feature's switch as the chip shows it, and MAC OCP 0xDC04 bit 9 clear (style 1 or 2).
BOOLEAN HwIsFeature23On(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
BOOLEAN HwIsMacOcpDC04Bit9Clear(PMP_ADAPTER Adapter, BOOLEAN TakeLock);

// --- switches without a feature bit -----------------------------------------------------------
// Wake on link change (LinkWakeStyle 2-4): ChipConfigReg3 bit 4, MAC OCP 0xE0C6 bit 1 and, on
// styles 3 and 4, the rest of its wake bits. MacOcpLock when TakeLock.
// The switches the sleep sequences call (low-power entry, D0 entry, sleep-offload exit).
// MacStatusCtrlReg bit 7 set (OffloadUsesCsrD3Bit7, unless held) / cleared; bit 6 set /
// cleared on ChipType 26-32 and 36-38.
VOID HwSetCsrD3Bit7(PMP_ADAPTER Adapter);
VOID HwClearCsrD3Bit7(PMP_ADAPTER Adapter);
VOID HwSetCsrD3Bit6(PMP_ADAPTER Adapter);
VOID HwClearCsrD3Bit6(PMP_ADAPTER Adapter);
// Wake on link change (LinkWakeStyle 2-4): ChipConfigReg3 bit 4 and MAC OCP 0xE0C6; the bit-1
// step alone.
VOID HwEnableLinkChangeWake(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwEnableLinkChangeWakeBit1(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// Out-of-band dword 0x0C bit 1 cleared (only with OobChannelReady).
VOID HwDisableAsfFlag(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
// The eFuse write enable (bits 7-6 of the chip's register; the On function waits 5 ms).
VOID HwEnableEfuseWrite(PMP_ADAPTER Adapter);
VOID HwDisableEfuseWrite(PMP_ADAPTER Adapter);
// Single control bits.
VOID HwSetCsr6EBit0(PMP_ADAPTER Adapter);
// EXT_MAC byte 0x1AB |= 0xFC (ChipType 43-46, 55-57, 61, 62) / &= 0x03 (43-46, 55-57);
// ExtMacLock when TakeLock.
VOID HwSetExtMac1ABHighBits(PMP_ADAPTER Adapter, BOOLEAN TakeLock);
VOID HwSetControlWordBit6(PMP_ADAPTER Adapter);
// TRUE when a packet or link wake is armed: pattern (WakeOnPattern, PmWakeUpFlags bit 0),
// magic packet (WakeOnMagicPacket, bit 1), or PmMediaWakeFlags bits 0-1.
BOOLEAN NICIsLowPowerActive(PMP_ADAPTER Adapter);
// The same for the wake-up and media flags given (those a sleep armed).
BOOLEAN NICIsLowPowerActiveFor(PMP_ADAPTER Adapter, ULONG WakeUpFlags, ULONG MediaWakeFlags);
