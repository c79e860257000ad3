// Register map of the controller's 256-byte memory-mapped window.
//
// Offsets are bytes from the start of the window. Where one offset carries two names, the chip
// generation decides which meaning applies; code that knows which chip it drives uses the name
// that fits. Several registers are used at more than one width.
#pragma once

#include <ndis.h>

// --- the window ----------------------------------------------------------------------------

constexpr ULONG HW_WINDOW_SIZE = 256;

constexpr ULONG IAAddressReg = 0x00;            // station address bytes 0-3; 4-5 at 0x04
constexpr ULONG MulticastReg = 0x08;            // multicast hash: 0x08 low word, 0x0C high word
constexpr ULONG TallyDumpAddrLowReg = 0x10;
constexpr ULONG TallyDumpAddrHighReg = 0x14;
constexpr ULONG CtrlReg18 = 0x18;
constexpr ULONG CtrlReg1A = 0x1A;
constexpr ULONG CtrlReg1B = 0x1B;
constexpr ULONG WakeFrameMaskReg = 0x1C;
constexpr ULONG TxDescMemAddrLowReg = 0x20;
constexpr ULONG TxDescMemAddrHighReg = 0x24;
constexpr ULONG TxDescMemHPQAddrLowReg = 0x28;
constexpr ULONG TxDescMemHPQAddrHighReg = 0x2C;
constexpr ULONG CommandReg = 0x37;
constexpr ULONG TxPollingReg = 0x38;
constexpr ULONG InterruptMaskReg = 0x3C;
constexpr ULONG InterruptStatusReg = 0x3E;
constexpr ULONG TCR = 0x40;
constexpr ULONG ReceiveConfigReg = 0x44;
constexpr ULONG CtrlReg48 = 0x48;
constexpr ULONG EepromCommandReg = 0x50;        // also reachable as I/O port base + 0x50
constexpr ULONG ChipConfigReg0 = 0x51;          // ChipConfigRegN is at ChipConfigReg0 + N
constexpr ULONG ChipConfigReg1 = 0x52;
constexpr ULONG ChipConfigReg2 = 0x53;
constexpr ULONG ChipConfigReg3 = 0x54;
constexpr ULONG ChipConfigReg4 = 0x55;
constexpr ULONG ChipConfigReg5 = 0x56;
constexpr ULONG CtrlReg57 = 0x57;
constexpr ULONG InterruptTimerReg = 0x58;
constexpr ULONG InterruptTimerReg1 = 0x5C;
constexpr ULONG PhyAccessReg = 0x60;
constexpr ULONG PciConfigDataReg = 0x64;
constexpr ULONG PciConfigCmdReg = 0x68;
constexpr ULONG LinkStatusReg = 0x6C;
constexpr ULONG CtrlReg6D = 0x6D;
constexpr ULONG CtrlReg6E = 0x6E;
constexpr ULONG CtrlReg6F = 0x6F;
constexpr ULONG ExtMacDataReg = 0x70;
constexpr ULONG ExtMacCmdReg = 0x74;
constexpr ULONG CtrlReg7C = 0x7C;
constexpr ULONG EphyAccessReg = 0x80;
constexpr ULONG CtrlReg82 = 0x82;
constexpr ULONG RssInterruptMaskReg0 = 0x84;
constexpr ULONG RssInterruptMaskReg1 = 0x85;
constexpr ULONG RssInterruptStatusReg0 = 0x86;
constexpr ULONG RssInterruptStatusReg1 = 0x87;
constexpr ULONG WakeFrameReg88 = 0x88;
constexpr ULONG BiosSettingReg = 0x8C;
constexpr ULONG InterruptTimerReg2 = 0x8C;
constexpr ULONG RssTableReg = 0x90;             // eight words, 0x90-0xAC
constexpr ULONG MacOcpAccessReg = 0xB0;
constexpr ULONG DashOcpDataReg = 0xB0;
constexpr ULONG DashOcpCmdReg = 0xB4;
constexpr ULONG IAAddressMirrorReg = 0xB4;      // bytes 0-3; bytes 4-5 at 0xB8
constexpr ULONG CtrlRegB6 = 0xB6;
constexpr ULONG PhyOcpAccessReg = 0xB8;
constexpr ULONG WakeFrameRegBC = 0xBC;
constexpr ULONG RssInterruptMaskReg2 = 0xC0;
constexpr ULONG RssInterruptStatusReg2 = 0xC1;
constexpr ULONG WakeFrameCrcReg = 0xC4;         // 0xC4-0xCD
constexpr ULONG CtrlRegD0 = 0xD0;
constexpr ULONG CtrlRegD1 = 0xD1;
constexpr ULONG I2cEepromReg = 0xD2;
constexpr ULONG MacStatusCtrlReg = 0xD3;
constexpr ULONG DashCpuDataReg = 0xD4;
constexpr ULONG ReceiveSizeLimitReg = 0xDA;
constexpr ULONG EfuseAccessReg = 0xDC;
constexpr ULONG CtrlRegDF = 0xDF;
constexpr ULONG ControlWordReg = 0xE0;
constexpr ULONG CtrlRegE2 = 0xE2;
constexpr ULONG RxDescMemAddrLowReg = 0xE4;
constexpr ULONG RxDescMemAddrHighReg = 0xE8;
constexpr ULONG CtrlRegEC = 0xEC;
constexpr ULONG DashUsbDataReg = 0xEC;
constexpr ULONG CtrlRegEF = 0xEF;
constexpr ULONG DashCpuCmdReg = 0xF0;
constexpr ULONG CtrlRegF1 = 0xF1;
constexpr ULONG CtrlRegF2 = 0xF2;
constexpr ULONG CtrlRegF3 = 0xF3;
constexpr ULONG CtrlRegF4 = 0xF4;
constexpr ULONG InterruptTimerReg3 = 0xF4;
constexpr ULONG CtrlRegF5 = 0xF5;
constexpr ULONG DashCtrlRegF8 = 0xF8;
constexpr ULONG DashCtrlRegF9 = 0xF9;
constexpr ULONG DashInterruptMaskReg = 0xFA;
constexpr ULONG DashInterruptStatusReg = 0xFB;
constexpr ULONG DashUsbCmdReg = 0xFC;

// Port offset of EepromCommandReg from the I/O base.
constexpr ULONG EepromCommandPortOffset = 0x50;

// --- EepromCommandReg ----------------------------------------------------------------------

constexpr UCHAR EepromDataIn = 0x01;            // EEPROM to driver
constexpr UCHAR EepromDataOut = 0x02;           // driver to EEPROM
constexpr UCHAR EepromClock = 0x04;
constexpr UCHAR EepromChipSelect = 0x08;
constexpr UCHAR EepromModeMask = 0xC0;          // bits 7-6
constexpr UCHAR EepromModeConfigWrite = 0xC0;   // unlock for IAAddressReg, ChipConfigRegN, EXT_MAC
constexpr UCHAR EepromModeProgram = 0x80;       // pins drive the Microwire EEPROM
constexpr UCHAR EepromModeReload = 0x40;        // chip reloads its settings from the EEPROM
constexpr UCHAR EepromModeKeepMask = 0x3F;      // AND mask that returns the mode to 00b

// --- I2cEepromReg (two-wire EEPROM pins; bit 1 is a bracket bit of some chips) -------------

constexpr UCHAR I2cScl = 0x80;
constexpr UCHAR I2cSdaLevel = 0x40;
constexpr UCHAR I2cSdaDrive = 0x20;             // 1: the driver drives SDA
constexpr UCHAR I2cSdaIn = 0x10;
constexpr UCHAR I2cEnable = 0x08;               // set for the duration of one transfer
constexpr UCHAR I2cBracketBit = 0x02;           // cleared around PHY, EPHY and DASH_USB access

// --- CommandReg ----------------------------------------------------------------------------

constexpr UCHAR CommandSoftReset = 0x10;        // starts the reset; reads 1 until it is done

// --- door command words --------------------------------------------------------------------

// Bit 31 of every door: written 1 = write command; the hardware sets it when read data is
// ready and clears it when a write is done.
constexpr ULONG DoorFlag = 0x80000000;
constexpr ULONG DoorDataMask = 0x0000FFFF;      // data field of the doors without data register

// PhyAccessReg and EphyAccessReg: register number in bits 16-23.
constexpr ULONG DoorRegShift = 16;
// PhyOcpAccessReg and MacOcpAccessReg: OCP address / 2 in bits 16-30.
constexpr ULONG DoorOcpShift = 16;
// Byte enables in bits 12-15 of ExtMacCmdReg, PciConfigCmdReg and DashOcpCmdReg.
constexpr ULONG DoorByteEnableShift = 12;
constexpr ULONG DoorByteEnableAll = 0xF000;
// ExtMacCmdReg: space type in bits 16-19, address bits 12-15 moved to bits 20-23.
constexpr ULONG ExtMacSpaceShift = 16;
constexpr ULONG ExtMacHighAddrShift = 20;
// PciConfigCmdReg: function number in bits 16-18.
constexpr ULONG PciConfigFunctionShift = 16;
// DashCtrlRegF8 as the 0xF8 window: index in bits 16-23.
constexpr ULONG F8WindowIndexShift = 16;
// Wake-frame window on ExtMacCmdReg: index in bits 0-9, bit 15 = write.
constexpr ULONG WakeupIndexMask = 0x3FF;
constexpr ULONG WakeupWrite = 0x8000;

// EfuseAccessReg flags: bit 31 for styles 1 and 2 and the style-3 read, bit 30 for the
// style-3 write.
constexpr ULONG EfuseStyle3WriteFlag = 0x40000000;

// --- write-block bits of HwParaMask --------------------------------------------------------

constexpr ULONG HwParaMaskPhyWrite = 1u << 0;
constexpr ULONG HwParaMaskF8Write = 1u << 1;
constexpr ULONG HwParaMaskEphyWrite = 1u << 2;
constexpr ULONG HwParaMaskPciConfigWrite = 1u << 3;
constexpr ULONG HwParaMaskExtMacWrite = 1u << 4;
constexpr ULONG HwParaMaskDashOcpWrite = 1u << 6;
constexpr ULONG HwParaMaskEfuseWrite = 1u << 7;
constexpr ULONG HwParaMaskDashCpuWrite = 1u << 8;
constexpr ULONG HwParaMaskDashUsbWrite = 1u << 9;
constexpr ULONG HwParaMaskNoLatch = 1u << 10;       // reasons recorded, latch never set
constexpr ULONG HwParaMaskMacOcpWrite = 1u << 11;
constexpr ULONG HwParaMaskPhyOcpWrite = 1u << 12;

// --- hardware I/O error reasons (version 0) recorded by the accessors ----------------------

constexpr ULONG HwIoReasonPhyReset = 0x1;
constexpr ULONG HwIoReasonSoftReset = 0x2;
constexpr ULONG HwIoReasonPhyWrite = 0x4;
constexpr ULONG HwIoReasonPhyRead = 0x8;
constexpr ULONG HwIoReasonEphyWrite = 0x10;
constexpr ULONG HwIoReasonEphyRead = 0x20;
constexpr ULONG HwIoReasonPciConfigWrite = 0x40;
constexpr ULONG HwIoReasonPciConfigRead = 0x80;
constexpr ULONG HwIoReasonExtMacWrite = 0x100;
constexpr ULONG HwIoReasonExtMacRead = 0x200;
constexpr ULONG HwIoReasonOobWrite = 0x400;
constexpr ULONG HwIoReasonOobRead = 0x800;
constexpr ULONG HwIoReasonDashOcpWrite = 0x8000;
constexpr ULONG HwIoReasonDashOcpRead = 0x10000;
constexpr ULONG HwIoReasonEfuseWrite = 0x20000;
constexpr ULONG HwIoReasonEfuseRead = 0x40000;
constexpr ULONG HwIoReasonDashCpuWrite = 0x200000;
constexpr ULONG HwIoReasonDashCpuRead = 0x400000;
constexpr ULONG HwIoReasonDashUsbWrite = 0x800000;
constexpr ULONG HwIoReasonDashUsbRead = 0x1000000;
constexpr ULONG HwIoReasonF8Write = 0x8000000;
constexpr ULONG HwIoReasonFwHandshake = 0x20000000;  // never latches
constexpr ULONG HwIoReasonPhyOcp = 0x80000000;

// --- the driver/firmware semaphore in the NIC's own PCI configuration space (bit 0 each) --

constexpr ULONG DriverFwSemaphoreDriver = 0xD4;     // driver wants the window
constexpr ULONG DriverFwSemaphoreFirmware = 0xD5;   // firmware wants the window
constexpr ULONG DriverFwSemaphoreTurn = 0xD6;       // 1: the firmware has priority
