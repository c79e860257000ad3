// Expected access sequences of the sleep's PHY step, typed from the controller's documentation
// (the register values of each sleep form, the PHY and PLL power-down and power-up by chip
// group, the wake link speed). Lines are in the access trace's form: "<space> <R|W><width>
// <address> <value>"; PHY lines carry the page selected at the time ("PHY.0005"); "wait <n>
// ms" is a pause of at least that long between two accesses.
//
// Before each sleep the test seeds the registers the step reads back, so that every
// read-modify-write shows which bits it changed:
//   window: CtrlRegD0 (0xD0) 0xFF, CtrlRegF2 (0xF2) 0xFF, ChipConfigReg4 (0x55) 0x01;
//           powering down: CtrlReg6F (0x6F) 0xA5, CtrlRegD1 (0xD1) 0x41;
//           powering up: CtrlReg6F 0x25, CtrlRegD1 0x49, ControlWordReg (0xE0) 0x0105;
//   EXT_MAC byte 0x1AB 0xFF;
//   PHY page 0: register 4 0x0DE1, 9 0x0F00, 16 0x0000, 17 0x0000, 25 0xFFFF (powering down)
//               or 0x0000 (powering up); page 5 register 26 0x1234; RAM word 0x8B80 0xFFFF;
//               extended page 0x2C register 22 0xFFFF; PHY OCP 0xA420 (the PHY state) 0x0003.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qxe::test::sleep_seq {

// What the sleep is armed for and how the PHY is set up for it.
enum class Wake { Nothing, LinkChange, MagicPacket };

struct PhyStepRow {
    const char* Name;
    std::vector<int> Chips;    // each takes the same sequence
    Wake For;
    UCHAR StepB, StepC;        // SleepPhyStepB, SleepPhyStepC
    UCHAR PllDown;             // the "PowerDownPll" switch (every chip here can power its PLL down)
    UCHAR ClkReqCheck;         // CheckClkReqBeforePllDown
    UCHAR PhyModeStyle;        // ShutdownPhyMode with this ShutdownPhyModeStyle; 0: no mode
    UCHAR WolLinkSpeed;
    UCHAR FePowerQuirk;
    std::vector<std::string> Step210;
    UCHAR ClkReqOn = 0;        // the link's CLKREQ enable (configuration byte 0x81 bit 0) set at the step
    UCHAR S5 = 0;              // TargetIsS5
};

// Powering the PHY up, by chip: the PLL (ControlWordReg bit 2 cleared, CtrlReg6F bit 7 set,
// CtrlRegD1 bit 3 cleared on 18-22), CtrlReg6F bit 6, page 0, PHY control := 0x1000.
#define QXE_POWER_UP_20                                                                        \
    "MMIO W16 0xe0 0x0101", "MMIO W8 0x6f 0xa5", "MMIO W8 0xd1 0x41", "MMIO W8 0x6f 0xe5",      \
        "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x0 0x1000"
#define QXE_POWER_UP_40                                                                        \
    "MMIO W16 0xe0 0x0101", "MMIO W8 0x6f 0xa5", "MMIO W8 0x6f 0xe5", "PHY.0000 W16 0x1f 0x0000", \
        "PHY.0000 W16 0x0 0x1000"

inline const std::vector<PhyStepRow>& PhyStepRows()
{
    static const std::vector<PhyStepRow> rows = {
        {"nothing wakes: PHY and PLL off, 46 keeps the low bits of EXT_MAC 0x1AB", {46}, Wake::Nothing, 1, 1, 1, 0, 0, 1, 0,
         {"EXTMAC W8 0x1ab 0x03", "MMIO W8 0xd0 0xbf", "OCP.PHY W16 0xa400 0x1800", "MMIO W8 0x6f 0x25"}},
        {"nothing wakes: 62 has no EXT_MAC 0x1AB step and clears D0/F2 bit 6 after the power-down", {62}, Wake::Nothing,
         1, 1, 1, 0, 0, 1, 0,
         {"MMIO W8 0xd0 0xbf", "OCP.PHY W16 0xa400 0x1800", "MMIO W8 0x6f 0x25", "MMIO W8 0xd0 0xbf",
          "MMIO W8 0xf2 0xbf"}},
        // The sleep switched CLKREQ off before this step (no wake armed), so the PLL goes down.
        {"nothing wakes: group A PHY, PLL down after the CLKREQ check", {15}, Wake::Nothing, 0, 0, 1, 1, 0, 1, 0,
         {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0xe 0x0200", "PHY.0000 W16 0x0 0x1800", "CFG R8 0x81 0x00",
          "MMIO W8 0x6f 0x25"}},
        {"nothing wakes: group C PHY, legacy power save off, PLL bits of 18-21", {20}, Wake::Nothing, 0, 0, 1, 0, 0, 1, 0,
         {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x19 0xdfff", "PHY.0000 W16 0x1f 0x0000",
          "PHY.0000 W16 0x0 0x1800", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0x11", "MMIO W8 0x50 0x00",
          "MMIO W8 0xd1 0x49", "MMIO W8 0x6f 0x25"}},
        // SleepPhyStepB keeps EXT_MAC 0x1AB's low bits on 43-46 and 55-57 only.
        {"nothing wakes: 43, 55 and 57 keep the low bits of EXT_MAC 0x1AB", {43, 55, 57}, Wake::Nothing, 1, 0, 1, 0,
         0, 1, 0, {"EXTMAC W8 0x1ab 0x03", "OCP.PHY W16 0xa400 0x1800", "MMIO W8 0x6f 0x25"}},
        {"nothing wakes: 42 and 58 have no EXT_MAC 0x1AB step", {42, 58}, Wake::Nothing, 1, 0, 1, 0, 0, 1, 0,
         {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x0 0x1800", "MMIO W8 0x6f 0x25"}},
        // 54 brackets each PHY access by clearing and setting I2cEepromReg bit 1 (bit 7 set: the
        // driver runs).
        {"nothing wakes: 54 (group A) has no EXT_MAC 0x1AB step", {54}, Wake::Nothing, 1, 0, 1, 0, 0, 1, 0,
         {"MMIO W8 0xd2 0x80", "PHY.0000 W16 0x1f 0x0000", "MMIO W8 0xd2 0x82", "MMIO W8 0xd2 0x80",
          "PHY.0000 W16 0xe 0x0200", "MMIO W8 0xd2 0x82", "MMIO W8 0xd2 0x80", "PHY.0000 W16 0x0 0x1800",
          "MMIO W8 0xd2 0x82", "MMIO W8 0x6f 0x25"}},
        {"nothing wakes: CLKREQ on the link keeps the PLL up", {15}, Wake::Nothing, 0, 0, 1, 1, 0, 1, 0,
         {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0xe 0x0200", "PHY.0000 W16 0x0 0x1800", "CFG R8 0x81 0x01"}, 1},
        {"nothing wakes: PLL kept without the PowerDownPll switch", {40}, Wake::Nothing, 0, 0, 0, 0, 0, 1, 0,
         {"PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x0 0x1800"}},
        {"link-change wake: the PHY keeps its link", {46}, Wake::LinkChange, 1, 1, 1, 0, 0, 1, 0, {}},
        // An S5 sleep keeps no link for a link-change wake: the PHY is powered up.
        {"link-change wake on an S5 sleep: the PHY powered up", {46}, Wake::LinkChange, 1, 1, 1, 0, 0, 2, 0,
         {"MMIO W16 0xe0 0x0101", "MMIO W8 0x6f 0xa5", "MMIO W8 0x6f 0xe5", "OCP.PHY W16 0xa400 0x1000"}, 0, 1},
        {"style 1: 10 Mbit only with the PHY's own power saving", {20}, Wake::MagicPacket, 0, 0, 1, 0, 1, 1, 0,
         {QXE_POWER_UP_20, "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x0061", "PHY.0000 W16 0x0 0x1200",
          "PHY.0000 W16 0x18 0x0310", "wait 20 ms", "PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x1a 0x1335",
          "wait 30 ms", "PHY.0005 W16 0x1f 0x0000", "PHY.0000 W16 0x18 0x8310"}},
        {"style 2: 10 Mbit only, no gigabit advertisement", {40}, Wake::MagicPacket, 0, 0, 1, 0, 2, 1, 0,
         {QXE_POWER_UP_40, "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x0061", "PHY.0000 W16 0x9 0x0000",
          "PHY.0000 W16 0x0 0x9200", "PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b80", "PHY.0005 W16 0x6 0xff7f", "wait 1 ms",
          "PHY.0005 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x002c", "PHY.0007 W16 0x16 0xfbff",
          "PHY.0007 W16 0x1f 0x0000"}},
        {"another style: the PHY is only powered up", {40}, Wake::MagicPacket, 0, 0, 1, 0, 3, 1, 0, {QXE_POWER_UP_40}},
        {"powered up on 62: PHY OCP control word, then the wait for PHY state 3", {62}, Wake::MagicPacket, 0, 0, 1, 0, 3,
         1, 0,
         {"MMIO W16 0xe0 0x0101", "MMIO W8 0x6f 0xa5", "MMIO W8 0x6f 0xe5", "OCP.PHY W16 0xa400 0x1000",
          "OCP.PHY R16 0xa420 0x0003"}},
        {"wake link without gigabit: advertisement kept, gigabit withdrawn, restart with reset", {40}, Wake::MagicPacket,
         0, 0, 1, 0, 0, 1, 0,
         {QXE_POWER_UP_40, "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x01e1", "PHY.0000 W16 0x9 0x0c00",
          "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x0 0x9200"}},
        // The reset puts the standard registers back (advertisement 0x01E1) before the speed
        // programming reads them.
        {"wake link 10 Mbit only on a chip that resets and configures its PHY first", {20}, Wake::MagicPacket, 0, 0, 1,
         0, 0, 0, 1,
         {QXE_POWER_UP_20, "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x0c01", "PHY.0000 W16 0x0 0x9000",
          // the PHY set of 18-21 and the common tail
          "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x11 0x1000",
          "PHY.0000 W16 0x19 0x2000", "PHY.0000 W16 0x1f 0x0003", "PHY.0003 W16 0x8 0x441d",
          "PHY.0003 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0003", "PHY.0003 W16 0x1 0x9100",
          "PHY.0003 W16 0x1f 0x0000", "PHY.0000 W16 0x10 0x8000", "PHY.0000 W16 0x1f 0x0000",
          // the wake link: 100 Mbit withdrawn, then the restart
          "PHY.0000 W16 0x1f 0x0000", "PHY.0000 W16 0x4 0x0061", "PHY.0000 W16 0x1f 0x0000",
          "PHY.0000 W16 0x0 0x1200"}},
        {"wake link unchanged: the PHY is only powered up", {40}, Wake::MagicPacket, 0, 0, 1, 0, 0, 2, 0,
         {QXE_POWER_UP_40}},
    };
    return rows;
}

#undef QXE_POWER_UP_20
#undef QXE_POWER_UP_40

}  // namespace qxe::test::sleep_seq

namespace qxe::test::sleep_seq {

// The sleep's EXT_MAC values (step 206) and its receive configuration (step 208), with
// RDBSize 6. Seeds: ChipConfigReg3 (0x54) and ChipConfigReg4 (0x55) 0xFF, EXT_MAC word 0x1D0
// 0x0100, EepromCommandReg bits 7-6 clear.
// S5: TargetIsS5 with S5 wake-on-LAN allowed; multicast kept by HwOption bit 25 or by the late
// generations' rule (LateGenRxConfig with HwOptionV2 bit 15 clear), dropped when that bit holds
// the rule back, or S5 wake-on-LAN not allowed ("S5WakeOnLan" 0).
enum class S5 { No, KeepMulticast, DropMulticast, LateGenKeeps, LateGenHeld, NotAllowed };

struct ExtMacStepRow {
    const char* Name;
    std::vector<int> Chips;    // each takes the same sequences
    UCHAR CcTune;              // ExtMacCcTuneEnabled
    UCHAR GreenOn;             // GreenEthernetOn (with GreenEthernetSupported)
    UCHAR EeePlusBlocked;      // EEEPlus and EeePlusBlocked
    UCHAR RxDescFormatSupported;
    UCHAR RxDescFormat;
    UCHAR RxCfgExtraSelect;    // 0: RxCfgExtraEnable clear
    UCHAR SleepMcuStep;
    S5 Shutdown;
    std::vector<std::string> Step206;
    std::vector<std::string> Step208;
    UCHAR ShutdownEeeOff = 0;  // with EEE and the PHY patch in place (EXT_MAC word 0x1B0 0x0103,
                               // PHY OCP 0xA432 0x0011, CtrlReg1B 0x07)
};

inline const std::vector<ExtMacStepRow>& ExtMacStepRows()
{
    static const std::vector<ExtMacStepRow> rows = {
        {"40: clock tuning 0x1F/0x3F, sleep microcontroller value", {40}, 1, 0, 0, 1, 1, 0, 1, S5::No,
         {"EXTMAC W32 0x1bc 0x0000001f", "EXTMAC W32 0x1dc 0x0000003f"},
         {"MMIO W32 0x44 0x0002460e", "EXTMAC W16 0x2f8 0x0064"}},
        // 58 opens the configuration-write unlock around every EXT_MAC write.
        {"41, 42, 58: clock tuning 0x1F/0x2D", {41, 42, 58}, 1, 0, 0, 1, 1, 0, 0, S5::No,
         {"MMIO W8 0x50 0xc0", "EXTMAC W32 0x1bc 0x0000001f", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0",
          "EXTMAC W32 0x1dc 0x0000002d", "MMIO W8 0x50 0x00"},
         {"MMIO W32 0x44 0x0002460e"}},
        // The EEE switch-off ends with the sub-feature's bits (CtrlReg1B 0x07 before).
        {"43: no clock tuning; EEE switched off", {43}, 1, 0, 0, 1, 1, 0, 0, S5::No,
         {"EXTMAC W16 0x1b0 0x0100", "OCP.PHY W16 0xa432 0x0001", "OCP.PHY W16 0xa5d0 0x0000", "MMIO W8 0x1b 0x00"},
         {"MMIO W32 0x44 0x0002460e"}, 1},
        {"39: no clock tuning; EEE+ switched on with 0x1DC first", {39}, 1, 0, 1, 1, 1, 0, 0, S5::No,
         {"EXTMAC W16 0x1dc 0x0064", "EXTMAC W16 0x1d0 0x0102"}, {"MMIO W32 0x44 0x0002460e"}},
        {"46: 32-byte descriptors stop queue use; S5 keeps multicast", {46}, 1, 0, 0, 2, 2, 1, 0, S5::KeepMulticast,
         {"EXTMAC W16 0xc0 0x0000"},
         {"MMIO W32 0x44 0x01037e0e", "MMIO W32 0x8 0xffffffff", "MMIO W32 0xc 0xffffffff"}},
        {"36: jumbo bits of 36-38; S5 drops multicast", {36}, 0, 0, 0, 1, 1, 0, 0, S5::DropMulticast, {},
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xfb", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0xfe",
          "MMIO W8 0x50 0x00", "MMIO W32 0x44 0x0002460a", "MMIO W32 0x8 0x00000000", "MMIO W32 0xc 0x00000000"}},
        // Nothing wakes: the wake arming cleared the magic-packet bit (0x20) of ChipConfigReg3.
        {"15: green Ethernet at 100 Mbit/s; jumbo bits of 14-17", {15}, 0, 1, 0, 1, 1, 0, 0, S5::No,
         {"PHY.0000 W16 0x1f 0x0003", "PHY.0003 W16 0x18 0xff54", "PHY.0003 W16 0x19 0x3954",
          "PHY.0003 W16 0x19 0x648c", "PHY.0003 W16 0x1f 0x0000", "PHY.0000 W16 0x1f 0x0001",
          "PHY.0001 W16 0x14 0xcaa3", "PHY.0001 W16 0x1c 0x000a", "PHY.0001 W16 0x18 0x65d0",
          "PHY.0001 W16 0x1f 0x0003", "PHY.0003 W16 0x17 0xf000", "PHY.0003 W16 0x18 0x0000",
          "PHY.0003 W16 0x19 0x648c", "PHY.0003 W16 0x1f 0x0002", "PHY.0002 W16 0xd 0x3100",
          "PHY.0002 W16 0xe 0x3104", "PHY.0002 W16 0xf 0x3108", "PHY.0002 W16 0x5 0x261a",
          "PHY.0002 W16 0x6 0x0461", "PHY.0002 W16 0x1f 0x0003", "PHY.0003 W16 0x19 0x648d",
          "PHY.0003 W16 0x1f 0x0000"},
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xdb", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0xfd",
          "MMIO W8 0x50 0x00", "MMIO W32 0x44 0x0000060e"}},
        {"9: jumbo bits 0 and 2 of ChipConfigReg4; receive base of 2-13", {9}, 0, 0, 0, 1, 1, 0, 0, S5::No, {},
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x55 0xfa", "MMIO W8 0x50 0x00", "MMIO W32 0x44 0x0000e60e"}},
        // The late generations keep multicast on an S5 sleep unless HwOptionV2 bit 15 holds the
        // rule back; without S5 wake-on-LAN the receiver keeps every accept bit and the hash.
        {"46: S5, the late generations' rule keeps multicast", {46}, 1, 0, 0, 2, 2, 1, 0, S5::LateGenKeeps,
         {"EXTMAC W16 0xc0 0x0000"},
         {"MMIO W32 0x44 0x01037e0e", "MMIO W32 0x8 0xffffffff", "MMIO W32 0xc 0xffffffff"}},
        {"46: S5, HwOptionV2 bit 15 holds the late generations' rule back", {46}, 1, 0, 0, 2, 2, 1, 0,
         S5::LateGenHeld, {"EXTMAC W16 0xc0 0x0000"},
         {"MMIO W32 0x44 0x01037e0a", "MMIO W32 0x8 0x00000000", "MMIO W32 0xc 0x00000000"}},
        {"46: S5 without S5 wake-on-LAN", {46}, 1, 0, 0, 2, 2, 1, 0, S5::NotAllowed, {"EXTMAC W16 0xc0 0x0000"},
         {"MMIO W32 0x44 0x01037e0e"}},
        // The receive base at each end of its chip ranges (2-13, 14-25 and 47-50, 26-46 and 51-62).
        {"2, 13: receive base of 2-13, no jumbo bits", {2, 13}, 0, 0, 0, 1, 1, 0, 0, S5::No, {},
         {"MMIO W32 0x44 0x0000e60e"}},
        {"14, 47, 50: jumbo bits of 14-17 and 47-54; receive base of 14-25 and 47-50", {14, 47, 50}, 0, 0, 0, 1, 1,
         0, 0, S5::No, {},
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xdb", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0xfd",
          "MMIO W8 0x50 0x00", "MMIO W32 0x44 0x0000060e"}},
        {"25: receive base of 14-25", {25}, 0, 0, 0, 1, 1, 0, 0, S5::No, {}, {"MMIO W32 0x44 0x0000060e"}},
        {"26, 62: receive base of 26-46 and 51-62, the extra bits of select 2", {26, 62}, 0, 0, 0, 1, 1, 2, 0, S5::No,
         {}, {"MMIO W32 0x44 0x00024e0e"}},
        {"51: jumbo bits of 47-54; receive base of 51-62", {51}, 0, 0, 0, 1, 1, 0, 0, S5::No, {},
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xdb", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0xfd",
          "MMIO W8 0x50 0x00", "MMIO W32 0x44 0x0002460e"}},
    };
    return rows;
}

}  // namespace qxe::test::sleep_seq

namespace qxe::test::sleep_seq {

// The return to D0 disarms the media wake sources the sleep armed (step 111), then checks that
// the PHY answers. The step finds ChipConfigReg2, 3 and 5 at 0xFF, EepromCommandReg bits 7-6
// clear, MAC OCP 0xE0C6 at 0xFFFF and PHY control (page 0 register 0) at 0x1140; the ASPM and
// CLKREQ enables of the chip configuration may be switched.
// The PHY check after the disarm: the chip's ASPM and CLKREQ enables off, then PHY control read
// after 1 ms, through the PHY's OCP view or the MDIO door on page 0.
inline std::vector<std::string> PhyCheckOcp()
{
    return {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0xfe", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x7f",
            "MMIO W8 0x50 0x00", "wait 1 ms", "OCP.PHY R16 0xa400 0x1140"};
}
inline std::vector<std::string> PhyCheckMdio()
{
    return {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0xfe", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x7f",
            "MMIO W8 0x50 0x00", "PHY.0000 W16 0x1f 0x0000", "wait 1 ms", "PHY.0000 R16 0x0 0x1140"};
}
// The link wake taken back: MAC OCP 0xE0C6 bit 1 alone (media disconnect, on the chips with a
// style), then ChipConfigReg3 bit 4 (link change), then the PHY check.
inline std::vector<std::string> DisarmLinkWake(bool e0c6, const std::vector<std::string>& check)
{
    std::vector<std::string> out;
    if (e0c6) out.push_back("OCP.MAC W16 0xe0c6 0xfffd");
    for (const char* line : {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xef", "MMIO W8 0x50 0x00"}) out.push_back(line);
    out.insert(out.end(), check.begin(), check.end());
    return out;
}

struct MediaWakeRow {
    const char* Name;
    int Chip;
    ULONG MediaWake;   // PmMediaWakeFlags of the sleep
    std::vector<std::string> Step111;
};

inline const std::vector<MediaWakeRow>& MediaWakeRows()
{
    static const std::vector<MediaWakeRow> rows = {
        {"selective suspend, media disconnect and link change, in that order", 46, 0x13,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8f", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xef",
          "MMIO W8 0x50 0x00", "OCP.MAC W16 0xe0c6 0xfffd", "MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xef",
          "MMIO W8 0x50 0x00",
          // the PHY check: ASPM and CLKREQ enables off, then PHY control read after 1 ms
          "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8e", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x7f",
          "MMIO W8 0x50 0x00", "wait 1 ms", "OCP.PHY R16 0xa400 0x1140"}},
        {"after a selective-suspend sleep", 46, 0x10,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8f", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xef",
          "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8e", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0",
          "MMIO W8 0x53 0x7f", "MMIO W8 0x50 0x00", "wait 1 ms", "OCP.PHY R16 0xa400 0x1140"}},
        {"media disconnect only", 46, 0x02,
         {"OCP.MAC W16 0xe0c6 0xfffd", "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0xfe", "MMIO W8 0x50 0x00",
          "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x7f", "MMIO W8 0x50 0x00", "wait 1 ms", "OCP.PHY R16 0xa400 0x1140"}},
        {"a chip without link-change wake has no media-disconnect bit to clear", 20, 0x12,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8f", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xef",
          "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x8e", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0",
          "MMIO W8 0x53 0x7f", "MMIO W8 0x50 0x00", "PHY.0000 W16 0x1f 0x0000", "wait 1 ms",
          "PHY.0000 R16 0x0 0x1140"}},
        {"no media wake: only the PHY check", 46, 0,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x56 0xfe", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x7f",
          "MMIO W8 0x50 0x00", "wait 1 ms", "OCP.PHY R16 0xa400 0x1140"}},
        // Each link-change wake style (2: 46 and 59, 3: 57, 4: 61-62) takes back bit 1 of MAC OCP
        // 0xE0C6 for the media-disconnect wake and ChipConfigReg3 bit 4 for the link change.
        {"style 2 (59): media disconnect and link change", 59, 0x03, DisarmLinkWake(true, PhyCheckOcp())},
        {"style 3 (57): media disconnect and link change", 57, 0x03, DisarmLinkWake(true, PhyCheckOcp())},
        {"style 4 (61): media disconnect and link change", 61, 0x03, DisarmLinkWake(true, PhyCheckOcp())},
        {"style 4 (62): media disconnect and link change", 62, 0x03, DisarmLinkWake(true, PhyCheckOcp())},
        {"style 4 (62): link change only leaves 0xE0C6 to the configuration", 62, 0x01,
         DisarmLinkWake(false, PhyCheckOcp())},
        // The chips beside them have no 0xE0C6 bit to take back.
        {"45: no link-change wake style", 45, 0x03, DisarmLinkWake(false, PhyCheckOcp())},
        {"56: no link-change wake style", 56, 0x03, DisarmLinkWake(false, PhyCheckOcp())},
        {"58: no link-change wake style", 58, 0x03, DisarmLinkWake(false, PhyCheckMdio())},
        {"60: no link-change wake style", 60, 0x03, DisarmLinkWake(false, PhyCheckMdio())},
    };
    return rows;
}

}  // namespace qxe::test::sleep_seq

namespace qxe::test::sleep_seq {

// The link-change wake armed by the sleep (step 204), shown by its own registers: ChipConfigReg3
// (0x54, each write inside the configuration-write unlock) and MAC OCP 0xE0C6. The step finds
// ChipConfigReg3 at 0xEF and 0xE0C6 at 0xF02C. The link change sets ChipConfigReg3 bit 4 and
// 0xE0C6 bit 1, then style 3 writes 0xE0C6 := (value & 0xFFF3) | 0x0011 and style 4
// (value & 0xFFD3) | 0x0011; style 2 stops after bit 1. The media disconnect sets bit 1 alone.
struct LinkWakeArmRow {
    const char* Name;
    std::vector<int> Chips;    // each takes the same sequence
    ULONG MediaWake;           // PmMediaWakeFlags of the sleep
    std::vector<std::string> Step204;
};

inline const std::vector<LinkWakeArmRow>& LinkWakeArmRows()
{
    static const std::vector<LinkWakeArmRow> rows = {
        {"style 2 (46, 59): bit 4, then 0xE0C6 bit 1", {46, 59}, 0x01,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xff", "MMIO W8 0x50 0x00", "OCP.MAC W16 0xe0c6 0xf02e"}},
        {"style 3 (57): bit 4, bit 1, then bits 0 and 4 with bits 2-3 cleared", {57}, 0x01,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xff", "MMIO W8 0x50 0x00", "OCP.MAC W16 0xe0c6 0xf02e",
          "OCP.MAC W16 0xe0c6 0xf033"}},
        {"style 4 (61, 62): bit 4, bit 1, then bits 0 and 4 with bits 2-3 and 5 cleared", {61, 62}, 0x01,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xff", "MMIO W8 0x50 0x00", "OCP.MAC W16 0xe0c6 0xf02e",
          "OCP.MAC W16 0xe0c6 0xf013"}},
        {"media disconnect alone (46, 57, 62): bit 1 only", {46, 57, 62}, 0x02, {"OCP.MAC W16 0xe0c6 0xf02e"}},
        {"45, 56, 58, 60: no link-change wake style", {45, 56, 58, 60}, 0x03, {}},
        // 47 clears its magic-packet bit (ChipConfigReg3 bit 5) and arms nothing for the link.
        {"47: no link-change wake style", {47}, 0x03, {"MMIO W8 0x50 0xc0", "MMIO W8 0x54 0xcf", "MMIO W8 0x50 0x00"}},
    };
    return rows;
}

// The sleep's closing step for the link and the PCIe PHY (step 211) with every other part of it
// switched off (power feature 0x2000, the configuration bit 5 reasons, PME kept, combo, firmware,
// bridge quirk). The step finds ChipConfigReg2 and ChipConfigReg4 at 0x00, the link's CLKREQ on
// (configuration byte 0x81 0x01) and PCIe-PHY register 0x10 at 0xFFFF.
struct CloseStepRow {
    const char* Name;
    std::vector<int> Chips;    // each takes the same sequence
    UCHAR ClkReqModeA;
    std::vector<std::string> Step211;
};

inline const std::vector<CloseStepRow>& CloseStepRows()
{
    static const std::vector<CloseStepRow> rows = {
        // 47-50 with CLKREQ mode A: ChipConfigReg2 bit 7 and ChipConfigReg4 bit 2, each unlocked,
        // then CLKREQ off; every other chip of that mode only switches CLKREQ off.
        {"47, 50 with CLKREQ mode A: configuration bits, CLKREQ off", {47, 50}, 1,
         {"MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x80", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", "MMIO W8 0x55 0x04",
          "MMIO W8 0x50 0x00", "CFG W8 0x81 0x00"}},
        {"46, 51 with CLKREQ mode A: CLKREQ off", {46, 51}, 1, {"CFG W8 0x81 0x00"}},
        {"47 without CLKREQ mode A: nothing", {47}, 0, {}},
        {"24: PCIe-PHY register 0x10 bit 2 off", {24}, 0, {"EPHY W16 0x10 0xfffb"}},
        {"37, 38: PCIe-PHY register 0x19", {37, 38}, 0, {"EPHY W16 0x19 0xff64"}},
        {"23, 25, 36, 39: nothing", {23, 25, 36, 39}, 0, {}},
    };
    return rows;
}

}  // namespace qxe::test::sleep_seq

namespace qxe::test::sleep_seq {

// The sleep's link-power step (207) on ChipType 46 with the chip's ASPM and CLKREQ enables
// switchable. The step finds ChipConfigReg5 (0x56) and ChipConfigReg2 (0x53) at 0x10 and
// CtrlRegF1 at 0x80; each enable is switched inside the configuration-write unlock.
struct AspmStepRow {
    const char* Name;
    ULONG HwOptionV2Bits;      // of bits 21 and 22
    ULONG HwOptionBits;        // of bits 21 and 22 (the enables kept off)
    UCHAR SleepAspmStep, Aoac, StepA;
    std::vector<std::string> Step207;
};

#define QXE_ASPM_OFF "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x10", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", \
                     "MMIO W8 0x53 0x10", "MMIO W8 0x50 0x00"
#define QXE_ASPM_ON "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x11", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", \
                    "MMIO W8 0x53 0x90", "MMIO W8 0x50 0x00"

inline const std::vector<AspmStepRow>& AspmStepRows()
{
    static const std::vector<AspmStepRow> rows = {
        {"HwOptionV2 bit 22 keeps them off, over bit 21", 0x600000, 0, 0, 0, 0, {QXE_ASPM_OFF}},
        {"HwOptionV2 bit 21 switches them on, over the sleep step", 0x200000, 0, 1, 0, 0, {QXE_ASPM_ON}},
        {"the sleep step switches them off", 0, 0, 1, 0, 0, {QXE_ASPM_OFF}},
        {"not on an always-on platform", 0, 0, 1, 1, 0, {QXE_ASPM_ON}},
        {"without the sleep step: on", 0, 0, 0, 0, 0, {QXE_ASPM_ON}},
        {"HwOption bits 21 and 22 keep each enable off", 0, 0x600000, 0, 0, 0, {}},
        {"SleepPhyStepA: CtrlRegF1 bit 7 off first", 0, 0, 0, 0, 1, {"MMIO W8 0xf1 0x00", QXE_ASPM_ON}},
    };
    return rows;
}

#undef QXE_ASPM_OFF
#undef QXE_ASPM_ON

// The sleep's last register step (212): with HwOptionV2 bit 0 the MAC microcontroller's
// breakpoints are cleared (after the ASPM and CLKREQ enables go off) on the chips that take its
// patch (43, 45, 46, 56, 57, 59, 61, 62): MAC OCP 0xFC28-0xFC36, 3 ms, then the enable 0xFC26;
// RegF2Bit3Capable clears CtrlRegF2 bit 3. The step finds ChipConfigReg5 and ChipConfigReg2 at
// 0x11 and 0x90, CtrlRegF2 at 0xFF.
struct LastStepRow {
    const char* Name;
    std::vector<int> Chips;    // each takes the same sequence
    UCHAR OptionV2Bit0, F2Bit3;
    std::vector<std::string> Step212;
};

#define QXE_ASPM_OFF "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0x10", "MMIO W8 0x50 0x00", "MMIO W8 0x50 0xc0", \
                     "MMIO W8 0x53 0x10", "MMIO W8 0x50 0x00"

inline const std::vector<LastStepRow>& LastStepRows()
{
    static const std::vector<LastStepRow> rows = {
        {"43, 45, 46, 56, 57, 59, 61, 62: the breakpoints cleared", {43, 45, 46, 56, 57, 59, 61, 62}, 1, 0,
         {QXE_ASPM_OFF, "OCP.MAC W16 0xfc28 0x0000", "OCP.MAC W16 0xfc2a 0x0000", "OCP.MAC W16 0xfc2c 0x0000",
          "OCP.MAC W16 0xfc2e 0x0000", "OCP.MAC W16 0xfc30 0x0000", "OCP.MAC W16 0xfc32 0x0000",
          "OCP.MAC W16 0xfc34 0x0000", "OCP.MAC W16 0xfc36 0x0000", "wait 3 ms", "OCP.MAC W16 0xfc26 0x0000"}},
        {"44, 47, 55, 58, 60: only the enables off", {44, 47, 55, 58, 60}, 1, 0, {QXE_ASPM_OFF}},
        {"46 without HwOptionV2 bit 0, with CtrlRegF2 bit 3", {46}, 0, 1, {"MMIO W8 0xf2 0xf7"}},
    };
    return rows;
}

#undef QXE_ASPM_OFF

}  // namespace qxe::test::sleep_seq

namespace qxe::test::sleep_seq {

// The return from a selective-suspend sleep (steps 107 and 112). With "AIPSMode" the chip could
// power its PHY down in the sleep, so the PHY is powered up and configured again (the PHY set of
// the chip and the common tail, then the PHY reset), and the link is programmed anew; without it
// the PHY kept its link and only its patch marker is read. The steps find: ControlWordReg 0x0105,
// CtrlReg6F 0x25, the PHY state word (OCP 0xA420) 3, page 0xA43 RAM words 0x808A 0xFFC5, 0x8011
// 0xF7FF, 0x827A-0x827D 0x0FFF and 0x803F-0x806F 0xFFFF, page 0xA42 register 22 0xFFFD, page 0xA44
// register 17 0x0080, page 0xA46 registers 18 0x4000 and 19 0x0002, page 0xBCA register 23
// 0xBFFF, page 0xBCD register 22 0x0007, registers 4 0x0DE1 and 9 0x0F00; step 112 registers 4
// 0xFFFF and 9 0x0CFF, page 0xA42 register 20 0xFFFF. Shown: the reads of the PHY state, the
// patch marker, and the registers the sets decide by.
struct AipsResumeRow {
    const char* Name;
    int Chip;
    uint32_t AipsMode;          // the "AIPSMode" keyword
    std::vector<std::string> Step107, Step112;
};

// A page 0xA43 RAM word changed: its address written, the word read, the address written again
// before the new word.
inline std::vector<std::string> RamWord(const char* address, const char* old, const char* value)
{
    const std::string a = std::string("OCP.PHY W16 0xa436 ") + address;
    return {a, std::string("OCP.PHY R16 0xa438 ") + old, a, std::string("OCP.PHY W16 0xa438 ") + value};
}

inline std::vector<std::string> JoinLines(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Powered up (the PLL and PHY control := 0x1000, then the PHY state read and 1 ms after it), the
// marker read (the version the start-up wrote).
inline std::vector<std::string> PowerUpAndMarker()
{
    return {"MMIO W16 0xe0 0x0101",      "MMIO W8 0x6f 0xa5", "MMIO W8 0x6f 0xe5", "OCP.PHY W16 0xa400 0x1000",
            "OCP.PHY R16 0xa420 0x0003", "wait 1 ms",         "OCP.PHY W16 0xa436 0x801e",
            "OCP.PHY R16 0xa438 0x0018"};
}
// The common tail (GPPSW off: page 0xA44 register 17 bit 7; power save 0x100 mode 0x0050), then
// the PHY reset (speed abilities withdrawn, control := 0x9000).
inline std::vector<std::string> TailAndReset()
{
    return {"OCP.PHY W16 0xa442 0x0800", "OCP.PHY W16 0xc416 0x0000", "OCP.PHY W16 0xc416 0x0050",
            "OCP.PHY W16 0xa408 0x0c01", "OCP.PHY W16 0xa412 0x0c00", "OCP.PHY W16 0xa400 0x9000"};
}
// The link programmed: 10/100 abilities with no pause bits, gigabit abilities, power feature 0x200
// off (GigaLite not active), auto-negotiation restarted.
inline std::vector<std::string> LinkAgain()
{
    return {"OCP.PHY W16 0xa408 0xf3ff", "OCP.PHY W16 0xa412 0x0fff", "OCP.PHY W16 0xa428 0xfdff",
            "OCP.PHY W16 0xa400 0x1200"};
}

inline const std::vector<AipsResumeRow>& AipsResumeRows()
{
    static const std::vector<AipsResumeRow> rows = {
        {"61 with AIPSMode: powered up, its set, the reset, the link", 61, 1,
         JoinLines({PowerUpAndMarker(),
                // v from page 0xA46: register 19 bits 0-1 (2) as v bits 2-3, register 18 bits 14-15
                // (1) as bits 0-1: 9, bit 3 inverted: 1 into bits 12-15 of four RAM words.
                {"OCP.PHY R16 0xa466 0x0002", "OCP.PHY R16 0xa464 0x4000"},
                RamWord("0x827a", "0x0fff", "0x1fff"), RamWord("0x827b", "0x0fff", "0x1fff"),
                RamWord("0x827c", "0x0fff", "0x1fff"), RamWord("0x827d", "0x0fff", "0x1fff"),
                RamWord("0x8011", "0xf7ff", "0xffff"),
                {"OCP.PHY W16 0xa42c 0xffff", "OCP.PHY W16 0xa442 0x0880", "OCP.PHY W16 0xbcae 0xcfff"},
                RamWord("0x803f", "0xffff", "0xcfff"), RamWord("0x8047", "0xffff", "0xcfff"),
                RamWord("0x804f", "0xffff", "0xcfff"), RamWord("0x8057", "0xffff", "0xcfff"),
                RamWord("0x805f", "0xffff", "0xcfff"), RamWord("0x8067", "0xffff", "0xcfff"),
                RamWord("0x806f", "0xffff", "0xcfff"), TailAndReset()}),
         LinkAgain()},
        {"62 with AIPSMode: powered up, its set, the reset, the link", 62, 1,
         JoinLines({PowerUpAndMarker(), RamWord("0x808a", "0xffc5", "0xffca"), RamWord("0x8011", "0xf7ff", "0xffff"),
                // the factory tune word (0 in the model), then the four nibbles of 7 - 3
                {"OCP.PHY W16 0xa42c 0xffff", "OCP.PHY W16 0xa442 0x0880", "OCP.PHY W16 0xbcfc 0x0000",
                 "OCP.PHY R16 0xbcdc 0x0007", "OCP.PHY W16 0xbcde 0x4444"},
                TailAndReset()}),
         LinkAgain()},
        {"62 without AIPSMode: the PHY kept its link", 62, 0,
         {"OCP.PHY W16 0xa436 0x801e", "OCP.PHY R16 0xa438 0x0018"}, {}},
        {"59: no AIPS on this chip, the keyword goes unheard", 59, 1,
         {"OCP.PHY W16 0xa436 0x801e", "OCP.PHY R16 0xa438 0x0012"}, {}},
    };
    return rows;
}

}  // namespace qxe::test::sleep_seq
