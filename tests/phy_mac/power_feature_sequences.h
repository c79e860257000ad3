// Expected access sequences of the power-feature routines, typed from the controller's
// documentation: the power-feature application at start-up and D0, EEE and advanced EEE per chip
// group, the L1 timing registers and enables, the PHY watchdog and tune, the PCI timer register,
// the PCIe-PHY tweak and the combo hand-offs. Lines are in the access trace's form ("<space>
// <R|W><width> <address> <value>"; PHY lines carry the page selected at the time, OCP.PHY lines
// the PHY's OCP address page * 16 + (register - 16) * 2); "wait <n> ms" is a pause of at least
// that long between two accesses. Each table says which register contents the test seeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace qxe::test::feature_seq {

using Lines = std::vector<std::string>;

inline Lines Join(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chip configuration register write inside the configuration-write unlock (EepromCommandReg
// bits 7-6 set before, cleared after).
inline Lines Unlocked(const std::string& write) { return {"MMIO W8 0x50 0xc0", write, "MMIO W8 0x50 0x00"}; }

// An MMD register through the clause-22 pair on page 0: 13 := device, 14 := register,
// 13 := 0x4000 | device, 14 := value, 13 := 0.
inline Lines Mmd(unsigned device, unsigned reg, unsigned value)
{
    char text[5][40];
    std::snprintf(text[0], sizeof text[0], "PHY.0000 W16 0xd 0x%04x", device);
    std::snprintf(text[1], sizeof text[1], "PHY.0000 W16 0xe 0x%04x", reg);
    std::snprintf(text[2], sizeof text[2], "PHY.0000 W16 0xd 0x%04x", 0x4000 | device);
    std::snprintf(text[3], sizeof text[3], "PHY.0000 W16 0xe 0x%04x", value);
    std::snprintf(text[4], sizeof text[4], "PHY.0000 W16 0xd 0x0000");
    return {text[0], text[1], text[2], text[3], text[4]};
}

// ---- power-feature application (start-up and D0) ------------------------------------------------
//
// Seeds: ChipConfigReg5 (0x56) and ChipConfigReg2 (0x53) 0xFF, except ChipConfigReg2 0x01 on the
// PCI chips; CtrlRegF1 0xFF; CtrlRegF2 0x07; CtrlRegF3, CtrlRegF5, CtrlRegD1, CtrlReg6E and
// I2cEepromReg (0xD2) 0x00; DashCtrlRegF8 and DashCtrlRegF9 0x01; CtrlRegF4 0x03; EXT_MAC dword 0xDC 0x00000000, byte 0x1AB 0x00 and
// dword 0x70C (chip side) 0xC0000000; MAC OCP 0xD400 0xFFFF; PCI configuration Link Control
// 0x80 0x40 (0x42 where a row wants ASPM on) and 0x81 0x01 (0x00 where a row wants it off).
// The reads of Link Control 0x80 are shown: 53 and 54 decide by them, the ASPM switches read
// the byte they change.
struct ApplyRow {
    const char* Name;
    std::vector<int> Chips;     // each takes the same sequence
    UCHAR AspmControl;          // AspmControlEnabled
    UCHAR Is3230Class, SubVariant1;
    UCHAR F20000;               // 0 none, 1 capable and enabled, 2 capable and enabled with HwOption
                                // bit 6, 3 capable only
    UCHAR ForceClkReq;          // ForceEnableClkReq
    ULONG Fpsm;                 // HwFPSM (bits 1 and 2)
    ULONG HwOptionBits;         // of bits 19 and 20
    UCHAR Extras;               // 1: PhyPowerSave100Capable, SleepPhyStepB, RegF2Bit3Capable and
                                // OcpD400FeatureCapable; 2: DashType 2; 4: SleepPhyStepB alone
    UCHAR L0sRemoved;           // ParentBridgeL0sRemoved
    UCHAR AspmOn;               // the platform left ASPM on (Link Control 0x42)
    Lines Sequence;
};

// Step 1 with the chip's ASPM and CLKREQ enables switchable: both cleared, then CtrlRegF1 bit 7.
inline Lines CommonStart()
{
    return Join({Unlocked("MMIO W8 0x56 0xfe"), Unlocked("MMIO W8 0x53 0x7f"), {"MMIO W8 0xf1 0x7f"}});
}
// Step 6 on 43-46, 55-57, 61, 62 with SleepPhyStepB: EXT_MAC byte 0x1AB bits 2-7 set.
inline Lines HighBits1Ab() { return {"EXTMAC W8 0x1ab 0xfc"}; }
// Step 6 on 39-46, 55-59, 61, 62: EXT_MAC 0xDC bit 0 cleared and set again.
inline Lines ToggleDc() { return {"EXTMAC W32 0xdc 0x00000000", "EXTMAC W32 0xdc 0x00000001"}; }
// ... on 41, 42 and 58, whose EXT_MAC writes each need the configuration-write unlock.
inline Lines ToggleDcUnlocked()
{
    return Join({Unlocked("EXTMAC W32 0xdc 0x00000000"), Unlocked("EXTMAC W32 0xdc 0x00000001")});
}
// Step 11 on 26-32 and 36-42: CtrlRegF2 bits 0-2 cleared (from 0x07).
inline Lines F2Low() { return {"MMIO W8 0xf2 0x00"}; }

// The chip rows (Extras 4) run with SleepPhyStepB set, which only 43-46, 55-57, 61 and 62 act on.
inline const std::vector<ApplyRow>& ApplyRows()
{
    static const std::vector<ApplyRow> rows = {
        // ---- by chip: each end of each range of the steps and the chip just outside ----
        {"21, 47, 50, 60: the common steps only", {21, 47, 50, 60}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, CommonStart()},
        {"22 of the 3230 class, 23: CtrlRegD1 bit 1, F4 bits 0-1 off", {22, 23}, 1, 1, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xd1 0x02", "MMIO W8 0xf4 0x00"}})},
        {"22 of another class: F4 bits 0-1 off only", {22}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xf4 0x00"}})},
        {"24: CtrlRegD1 bit 1, CtrlRegF4 bit 3, CtrlRegF5 bit 2, then F4 bits 0-1 off", {24}, 1, 0, 0, 0, 0, 0, 0, 4, 0,
         0, Join({CommonStart(), {"MMIO W8 0xd1 0x02", "MMIO W8 0xf4 0x0b", "MMIO W8 0xf5 0x04", "MMIO W8 0xf4 0x08"}})},
        {"25: CtrlRegD1 bit 1, CtrlRegF4 bit 3, then F4 bits 0-1 off", {25}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xd1 0x02", "MMIO W8 0xf4 0x0b", "MMIO W8 0xf4 0x08"}})},
        {"26: CtrlRegD1 bit 1, F2 bits 0-2 off", {26}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xd1 0x02"}, F2Low()})},
        {"27, 28, 30: CtrlRegF2 bit 7, CtrlRegD1 bit 1, then F2 bits 0-2 off", {27, 28, 30}, 1, 0, 0, 0, 0, 0, 0, 4, 0,
         0, Join({CommonStart(), {"MMIO W8 0xf2 0x87", "MMIO W8 0xd1 0x02", "MMIO W8 0xf2 0x80"}})},
        {"31, 32: CtrlRegF2 bit 7, then F2 bits 0-2 off", {31, 32}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xf2 0x87", "MMIO W8 0xf2 0x80"}})},
        {"33, 35 of variant 0: CtrlRegD1 bits 7 and 1", {33, 35}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xd1 0x82"}})},
        {"35 variant 1: CtrlRegF3 bit 2, CtrlRegD1 bits 7 and 1", {35}, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xf3 0x04", "MMIO W8 0xd1 0x82"}})},
        {"36, 38: F2 bits 0-2 off", {36, 38}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, Join({CommonStart(), F2Low()})},
        {"39, 40: the 0xDC toggle, F2 bits 0-2 off", {39, 40}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), ToggleDc(), F2Low()})},
        {"42: the 0xDC toggle unlocked, F2 bits 0-2 off", {42}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), ToggleDcUnlocked(), F2Low()})},
        {"43, 46, 55, 57, 62: EXT_MAC 0x1AB high bits, the 0xDC toggle", {43, 46, 55, 57, 62}, 1, 0, 0, 0, 0, 0, 0, 4,
         0, 0, Join({CommonStart(), HighBits1Ab(), ToggleDc()})},
        {"58: the 0xDC toggle unlocked", {58}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, Join({CommonStart(), ToggleDcUnlocked()})},
        {"59: the 0xDC toggle", {59}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0, Join({CommonStart(), ToggleDc()})},
        {"5 (PCI): only the timer register, neither the forced CLKREQ nor HwFPSM", {5}, 0, 0, 0, 0, 1, 0x6, 0, 0, 0,
         0, {"MMIO W32 0x7c 0x000fffff"}},
        // 51-52 drop the registry's forced CLKREQ, so it is not switched on again.
        {"51, 52: CLKREQ off, the forced CLKREQ dropped", {51, 52}, 1, 0, 0, 0, 1, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"CFG W8 0x81 0x00"}})},
        {"53 with ASPM on: CLKREQ on, I2C register bit 1", {53}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1,
         Join({CommonStart(), {"CFG R8 0x80 0x42", "CFG W8 0x81 0x01", "MMIO W8 0xd2 0x02"}})},
        {"54 with ASPM off: CLKREQ off", {54}, 1, 0, 0, 0, 0, 0, 0, 4, 0, 0,
         Join({CommonStart(), {"CFG R8 0x80 0x40", "CFG W8 0x81 0x00"}})},
        {"an unknown chip: ASPM and CLKREQ of the link off", {0}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), {"CFG R8 0x80 0x40", "CFG W8 0x80 0x40", "CFG W8 0x81 0x00"}})},
        // ---- by option: each on, and off in the rows above ----
        {"46: feature 0x20000 on", {46}, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc(), {"MMIO W8 0x6e 0x40", "EXTMAC W16 0x1ae 0x0403"}})},
        // HwOption bit 6 wins over the wish. The chip never raises the acknowledgement bits:
        // each wait runs out after 200 x 50 us.
        {"46: feature 0x20000 forced off", {46}, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc(),
               {"EXTMAC W16 0x1ae 0x0100", "wait 10 ms", "EXTMAC W16 0x1ae 0x0300", "wait 10 ms",
                "EXTMAC W16 0x1ae 0x0304"}})},
        {"46: feature 0x20000 possible but not wanted", {46}, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc()})},
        {"40: CLKREQ forced on, HwFPSM CLKREQ and ASPM", {40}, 1, 0, 0, 0, 1, 0x6, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG W8 0x81 0x01", "CFG W8 0x81 0x01",
                                                    "CFG R8 0x80 0x40", "CFG W8 0x80 0x43"}})},
        {"40: HwFPSM CLKREQ alone", {40}, 1, 0, 0, 0, 0, 0x2, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG W8 0x81 0x01"}})},
        {"40: HwFPSM ASPM alone", {40}, 1, 0, 0, 0, 0, 0x4, 0, 0, 0, 0,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG R8 0x80 0x40", "CFG W8 0x80 0x43"}})},
        {"40: HwOption turns ASPM and CLKREQ off", {40}, 1, 0, 0, 0, 0, 0, 0x180000, 0, 0, 1,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG R8 0x80 0x42", "CFG W8 0x80 0x40", "CFG W8 0x81 0x00"}})},
        {"40: HwOption bit 19 alone: ASPM off", {40}, 1, 0, 0, 0, 0, 0, 0x80000, 0, 0, 1,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG R8 0x80 0x42", "CFG W8 0x80 0x40"}})},
        {"40: HwOption bit 20 alone: CLKREQ off", {40}, 1, 0, 0, 0, 0, 0, 0x100000, 0, 0, 1,
         Join({CommonStart(), ToggleDc(), F2Low(), {"CFG W8 0x81 0x00"}})},
        {"61: PHY power save 0x100 off, EXT_MAC 0x1AB high bits, F2 bit 3, 0xD400 power save off", {61}, 1, 0, 0, 0,
         0, 0, 0, 1, 0, 0,
         Join({CommonStart(), {"OCP.PHY W16 0xc416 0x0000", "OCP.PHY W16 0xc416 0x0500"}, HighBits1Ab(), ToggleDc(),
               {"MMIO W8 0xf2 0x0f", "OCP.MAC W16 0xd400 0xfffe"}})},
        {"40: root port L0s removed: the chip's L1/L0s latency", {40}, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0,
         Join({CommonStart(), {"CFG.F0 W8 0x70f 0xff"}, ToggleDc(), F2Low()})},
        // The management firmware (second generation) is told the driver goes idle and answers
        // with bit 5 of 0xFB, which the driver acknowledges.
        {"56: the management firmware's idle handshake", {56}, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0,
         Join({CommonStart(), {"MMIO W8 0xf9 0x00", "MMIO W8 0xfb 0x20", "MMIO W8 0xf8 0x00"}, ToggleDc()})},
    };
    return rows;
}

// ---- LED/EEE control words (MAC OCP 0xD422 = A, 0xD420 = B) ---------------------------------------
//
// Both words are read, changed and written back, A first; the reads are shown. Seeds: A and B
// as the row gives them.
struct LedEeeRow {
    const char* Name;
    int Chip;
    UCHAR OcpD400;              // OcpD400FeatureCapable
    UCHAR EeeCapable, Eee;
    UCHAR AdvancedStyle, AdvancedEee;
    UCHAR GreenV2Supported, GreenV2On;
    UCHAR PatchLoaded, PowerSaveDisallowed;
    UCHAR PowerSave100, ViaPhyOcp;   // PhyPowerSave100Capable, LedEeeViaPhyOcp
    ULONG SpeedDuplex;
    UCHAR ForceMode;
    uint16_t A, B;              // seeds
    Lines Sequence;
};

inline Lines LedEee(const char* a, const char* b, const char* newA, const char* newB)
{
    return {std::string("OCP.MAC R16 0xd422 ") + a, std::string("OCP.MAC R16 0xd420 ") + b,
            std::string("OCP.MAC W16 0xd422 ") + newA, std::string("OCP.MAC W16 0xd420 ") + newB};
}

inline const std::vector<LedEeeRow>& LedEeeRows()
{
    static const std::vector<LedEeeRow> rows = {
        {"61, every feature on: A bits 8, 4, 5, 7, 3, 0, 2 and 1", 61, 1, 1, 1, 4, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0x0000,
         0x0000, LedEee("0x0000", "0x0000", "0x01bf", "0x0000")},
        {"61, every feature off: their A bits cleared, bit 1 follows the patch", 61, 1, 1, 0, 4, 0, 1, 0, 1, 1, 1, 1,
         0, 0, 0xFFFF, 0xFFFF, LedEee("0xffff", "0xffff", "0xfe43", "0xffff")},
        {"61 without the capabilities: only A bit 0", 61, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0x0000, 0x0000,
         LedEee("0x0000", "0x0000", "0x0005", "0x0000")},
        {"61 without the PHY patch: bit 2 kept, bit 1 cleared", 61, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0xFFFF,
         0xFFFF, LedEee("0xffff", "0xffff", "0xfffd", "0xffff")},
        {"62, every feature on, forced 1000 full: the link-mode field 0x2400", 62, 1, 1, 1, 4, 1, 1, 1, 1, 0, 1, 1, 4,
         1, 0x0000, 0x0000, LedEee("0x0000", "0x0000", "0x67ff", "0x0880")},
        {"62, every feature off, speed 0: the field cleared", 62, 1, 1, 0, 4, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0xFFFF,
         0xFFFF, LedEee("0xffff", "0xffff", "0x8203", "0xf77f")},
        {"60: both words written back unchanged", 60, 1, 1, 1, 4, 1, 1, 1, 1, 0, 1, 1, 4, 1, 0x1234, 0x5678,
         LedEee("0x1234", "0x5678", "0x1234", "0x5678")},
        {"62 without the MAC OCP 0xD400 feature: nothing", 62, 0, 1, 1, 4, 1, 1, 1, 1, 0, 1, 1, 4, 1, 0x0000, 0x0000,
         {}},
        {"an unknown chip: nothing", 0, 1, 1, 1, 4, 1, 1, 1, 1, 0, 1, 1, 4, 1, 0x0000, 0x0000, {}},
    };
    return rows;
}

// The link-mode field of A on ChipType 62 by "*SpeedDuplex" and "ForceMode" (no feature
// capable, A and B seeded 0: A carries bit 9, bit 0 and the field).
struct LedSpeedRow {
    ULONG SpeedDuplex;
    UCHAR ForceMode;
    const char* A;
};

inline const std::vector<LedSpeedRow>& LedSpeedRows()
{
    static const std::vector<LedSpeedRow> rows = {
        {1, 0, "0x0601"}, {2, 0, "0x0a01"}, {3, 0, "0x0e01"}, {4, 0, "0x1201"}, {5, 0, "0x0201"}, {6, 0, "0x0201"},
        {0, 1, "0x0201"}, {1, 1, "0x1a01"}, {2, 1, "0x1e01"}, {3, 1, "0x2201"}, {5, 1, "0x0201"},
    };
    return rows;
}

// ---- EEE --------------------------------------------------------------------------------------------
//
// A PHY RAM word behind the page-5 address/data pair is changed by reading it and writing the
// address again before the data (the data register of a RAM pair may move the address on).
//
// Seeds: EXT_MAC word 0x1B0 0x0100; PHY page 5 register 1 0x0001, page 5 RAM words 0x8B85 and
// 0x8B82 0x0001, extended page 0x20 register 21 0x0001; PHY OCP 0xA432, 0xA4A2 and 0xA428 0x0001
// (0xA5D0 is written whole); CtrlReg1B 0x00.
struct EeeRow {
    const char* Name;
    std::vector<int> Chips;   // each takes the same sequences
    UCHAR CtrlEfBit1;   // CtrlRegEF bit 1 (26-30 pick their register values by it)
    UCHAR ForceMode;
    UCHAR Subfeature;   // the advanced-EEE sub-feature exists and is wanted (CtrlReg18 saved as 0x5A5A,
                        // PHY page 5 RAM word 0x8B82 0x0001)
    Lines On, Off;
};

// 37-38: extension page 0x20 register 21, page 5 RAM word 0x8B85, page 6 register 0, MMD 7.60.
inline Lines Eee37On()
{
    return Join({{"PHY.0000 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0020", "PHY.0007 W16 0x15 0x0101",
                  "PHY.0007 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b85", "PHY.0005 W16 0x5 0x8b85",
                  "PHY.0005 W16 0x6 0x2001", "PHY.0005 W16 0x1f 0x0006", "PHY.0006 W16 0x0 0x5a30",
                  "PHY.0006 W16 0x1f 0x0000"},
                 Mmd(7, 60, 0x0006)});
}
inline Lines Eee37Off()
{
    return Join({{"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b85", "PHY.0005 W16 0x5 0x8b85",
                  "PHY.0005 W16 0x6 0x0001", "PHY.0005 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0020",
                  "PHY.0007 W16 0x15 0x0001", "PHY.0007 W16 0x1f 0x0006", "PHY.0006 W16 0x0 0x5a00",
                  "PHY.0006 W16 0x1f 0x0000"},
                 Mmd(7, 60, 0)});
}
// 39-42 and 58 after the EXT_MAC enables: the 37-38 registers without page 6.
inline Lines Eee39PhyOn()
{
    return Join({{"PHY.0000 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0020", "PHY.0007 W16 0x15 0x0101",
                  "PHY.0007 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b85", "PHY.0005 W16 0x5 0x8b85",
                  "PHY.0005 W16 0x6 0x2001", "PHY.0005 W16 0x1f 0x0000"},
                 Mmd(7, 60, 0x0006)});
}
inline Lines Eee39PhyOff()
{
    return Join({{"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b85", "PHY.0005 W16 0x5 0x8b85",
                  "PHY.0005 W16 0x6 0x0001", "PHY.0005 W16 0x1f 0x0007", "PHY.0007 W16 0x1e 0x0020",
                  "PHY.0007 W16 0x15 0x0001", "PHY.0007 W16 0x1f 0x0000"},
                 Mmd(7, 60, 0)});
}
// 43, 45, 46, 55-57, 59, 61, 62: page 0xA43 register 17 bit 4, the advertisement in page 0xA5D.
inline Lines EeeOcpOn() { return {"EXTMAC W16 0x1b0 0x0103", "OCP.PHY W16 0xa432 0x0011", "OCP.PHY W16 0xa5d0 0x0006"}; }
inline Lines EeeOcpOff() { return {"EXTMAC W16 0x1b0 0x0100", "OCP.PHY W16 0xa432 0x0001", "OCP.PHY W16 0xa5d0 0x0000"}; }
// The sub-feature's CtrlReg1B bits 0-2 on 39-46, 55-59, 61, 62: on first, off last.
inline Lines Sub1bOn() { return {"MMIO W8 0x1b 0x07"}; }
inline Lines Sub1bOff() { return {"MMIO W8 0x1b 0x00"}; }

inline const std::vector<EeeRow>& EeeRows()
{
    static const std::vector<EeeRow> rows = {
        {"26 with CtrlRegEF bit 1, forced link restarted", {26}, 1, 1, 0,
         Join({{"EXTMAC W16 0x1b0 0xed03", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x731f",
                "PHY.0004 W16 0x19 0x7630", "PHY.0004 W16 0x1a 0x1506", "PHY.0004 W16 0x1b 0x0551",
                "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0x0002), Mmd(3, 21, 0x0002), {"PHY.0000 W16 0x0 0x1200"}}),
         Join({{"EXTMAC W16 0x1b0 0x0000", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x401f",
                "PHY.0004 W16 0x19 0x7030", "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0), Mmd(3, 21, 0)})},
        {"27, 30 without CtrlRegEF bit 1", {27, 30}, 0, 0, 0,
         Join({{"EXTMAC W16 0x1b0 0xed03", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x711f",
                "PHY.0004 W16 0x19 0x7030", "PHY.0004 W16 0x1a 0x1506", "PHY.0004 W16 0x1b 0x0551",
                "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0x0002), Mmd(3, 21, 0x0002)}),
         Join({{"EXTMAC W16 0x1b0 0x0000", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x401f",
                "PHY.0004 W16 0x19 0x7030", "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0), Mmd(3, 21, 0)})},
        {"31, 32", {31, 32}, 0, 0, 0,
         Join({{"EXTMAC W16 0x1b0 0xed03", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0xf31f",
                "PHY.0004 W16 0x19 0x7630", "PHY.0004 W16 0x1a 0x1566", "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0x0002)}),
         Join({{"EXTMAC W16 0x1b0 0x0000", "PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0xc07f",
                "PHY.0004 W16 0x19 0x7030", "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0)})},
        // 60 opens the configuration-write unlock around its EXT_MAC writes; it has no sub-feature.
        {"60 forced: the link restarted", {60}, 0, 1, 1,
         Join({Unlocked("EXTMAC W16 0x1b0 0xed03"),
               {"PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x731f", "PHY.0004 W16 0x19 0x7630",
                "PHY.0004 W16 0x1a 0x1506", "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0x0002), {"PHY.0000 W16 0x0 0x1200"}}),
         Join({Unlocked("EXTMAC W16 0x1b0 0x0000"),
               {"PHY.0000 W16 0x1f 0x0004", "PHY.0004 W16 0x10 0x401f", "PHY.0004 W16 0x19 0x7030",
                "PHY.0004 W16 0x1f 0x0000"},
               Mmd(7, 60, 0)})},
        {"36 forced, sub-feature wanted: neither restart nor sub-feature registers", {36}, 0, 1, 1,
         {"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x1 0x1001", "PHY.0005 W16 0x1f 0x0000"},
         {"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x1 0x0001", "PHY.0005 W16 0x1f 0x0007",
          "PHY.0007 W16 0x1e 0x0028", "PHY.0007 W16 0x16 0xf600", "PHY.0007 W16 0x1f 0x0000"}},
        {"37", {37}, 0, 0, 0, Eee37On(), Eee37Off()},
        // The sub-feature of 37-38 lives in the PHY's RAM: the saved CtrlReg18 value, then bit 4
        // of word 0x8B82; the disable writes that word twice.
        {"38 with the sub-feature", {38}, 0, 0, 1,
         Join({{"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8ac8", "PHY.0005 W16 0x6 0x5a5a",
                "PHY.0005 W16 0x5 0x8b82", "PHY.0005 W16 0x5 0x8b82", "PHY.0005 W16 0x6 0x0011",
                "PHY.0005 W16 0x1f 0x0000"},
               Eee37On()}),
         Join({Eee37Off(),
               {"PHY.0000 W16 0x1f 0x0005", "PHY.0005 W16 0x5 0x8b82", "PHY.0005 W16 0x5 0x8b82",
                "PHY.0005 W16 0x6 0x0001", "PHY.0005 W16 0x5 0x8b82", "PHY.0005 W16 0x6 0x0001",
                "PHY.0005 W16 0x1f 0x0000"}})},
        {"39 with the sub-feature: switched on first, off last", {39}, 0, 0, 1,
         Join({Sub1bOn(), {"EXTMAC W16 0x1b0 0x0103"}, Eee39PhyOn()}),
         Join({{"EXTMAC W16 0x1b0 0x0100"}, Eee39PhyOff(), Sub1bOff()})},
        // 41, 42 and 58 open the configuration-write unlock around their EXT_MAC writes.
        {"42, 58 with the sub-feature", {42, 58}, 0, 0, 1,
         Join({Sub1bOn(), Unlocked("EXTMAC W16 0x1b0 0x0103"), Eee39PhyOn()}),
         Join({Unlocked("EXTMAC W16 0x1b0 0x0100"), Eee39PhyOff(), Sub1bOff()})},
        {"43", {43}, 0, 0, 0, EeeOcpOn(), EeeOcpOff()},
        {"44 with the sub-feature: no EEE registers, the sub-feature's bits", {44}, 0, 0, 1, Sub1bOn(), Sub1bOff()},
        {"45, 46, 55, 57, 59 forced, with the sub-feature: no restart", {45, 46, 55, 57, 59}, 0, 1, 1,
         Join({Sub1bOn(), EeeOcpOn()}), Join({EeeOcpOff(), Sub1bOff()})},
        {"61 with GigaLite and the sub-feature", {61}, 0, 0, 1,
         Join({Sub1bOn(), EeeOcpOn(), {"OCP.PHY W16 0xa4a2 0x0201", "OCP.PHY W16 0xa428 0x0081"}}),
         Join({EeeOcpOff(), {"OCP.PHY W16 0xa428 0x0001", "OCP.PHY W16 0xa4a2 0x0001"}, Sub1bOff()})},
        {"62 with GigaLite", {62}, 0, 0, 0,
         Join({EeeOcpOn(), {"OCP.PHY W16 0xa4a2 0x0201", "OCP.PHY W16 0xa428 0x0081"}}),
         Join({EeeOcpOff(), {"OCP.PHY W16 0xa428 0x0001", "OCP.PHY W16 0xa4a2 0x0001"}})},
        {"25, 33, 47, 54 forced, with the sub-feature: nothing but the mask bit", {25, 33, 47, 54}, 1, 1, 1, {}, {}},
    };
    return rows;
}

// ---- advanced EEE -----------------------------------------------------------------------------------
//
// With the PHY microcontroller check: the state word (page 0xA43 register 16, OCP 0xA430) is
// read first (style 4 reads it again to change its bit 15); the patch-mode request raises OCP
// 0xB820 bit 4 and waits for OCP 0xB800 bit 6, which the PHY answers on its second read. Seeds:
// MAC OCP 0xE052 0x0000 (0x0001 before a disable), 0xE056 0x00FF; EXT_MAC byte 0x1EA 0x00 (0xFA
// before a disable); PHY OCP 0xA42C and 0xA442 0x0000 (0x0002 and 0x7000 before a disable),
// 0xC430 and the state word as the row gives them.
struct AdvancedEeeRow {
    const char* Name;
    int Chip;
    UCHAR Style;
    bool On;
    uint16_t State;     // OCP 0xA430 before the switch
    UCHAR Optimize9;    // HwOptimize bit 9
    Lines Sequence;
    UCHAR Extra = 1;    // AdvancedEeeExtra: the PHY microcontroller state is looked at first
    uint16_t C430 = 0;  // PHY OCP 0xC430 (page 0xC43 register 16), whose bit 10 styles 1-2 follow
};

inline Lines PatchRequest(const char* state)
{
    return {std::string("OCP.PHY R16 0xa430 ") + state, "OCP.PHY W16 0xb820 0x0010", "OCP.PHY R16 0xb800 0x0000",
            "OCP.PHY R16 0xb800 0x0040"};
}

inline const std::vector<AdvancedEeeRow>& AdvancedEeeRows()
{
    static const std::vector<AdvancedEeeRow> rows = {
        {"style 2 on with the microcontroller stopped: patch mode around the switch", 59, 2, true, 0x0000, 0,
         Join({PatchRequest("0x0000"),
               {"OCP.MAC W16 0xe052 0x0001", "OCP.MAC W16 0xe056 0x007f", "OCP.PHY R16 0xc430 0x0000",
                "OCP.PHY W16 0xa42c 0x0002", "OCP.PHY W16 0xb820 0x0000"}})},
        {"style 2 on with the microcontroller running: no request", 59, 2, true, 0x8000, 0,
         {"OCP.PHY R16 0xa430 0x8000", "OCP.MAC W16 0xe052 0x0001", "OCP.MAC W16 0xe056 0x007f",
          "OCP.PHY R16 0xc430 0x0000", "OCP.PHY W16 0xa42c 0x0002"}},
        {"style 2 on, HwOptimize bit 9: idle entry bit stays off", 59, 2, true, 0x8000, 1,
         {"OCP.PHY R16 0xa430 0x8000", "OCP.MAC W16 0xe052 0x0000", "OCP.MAC W16 0xe056 0x007f",
          "OCP.PHY R16 0xc430 0x0000", "OCP.PHY W16 0xa42c 0x0002"}},
        {"style 2 off with the microcontroller running", 59, 2, false, 0x8000, 0,
         Join({PatchRequest("0x8000"),
               {"OCP.MAC W16 0xe052 0x0000", "OCP.PHY W16 0xa42c 0x0000", "OCP.PHY W16 0xb820 0x0000"}})},
        {"style 1 on with the microcontroller running: EXT_MAC 0x1EA, PHY 0xA42 register 22 bit 1 set", 46, 1,
         true, 0x8000, 0,
         {"OCP.PHY R16 0xa430 0x8000", "EXTMAC W8 0x1ea 0xfa", "OCP.PHY R16 0xc430 0x0000",
          "OCP.PHY W16 0xa42c 0x0002"}},
        {"style 1 on, PHY 0xC43 register 16 bit 10 set: register 22 bit 1 cleared", 46, 1, true, 0x8000, 0,
         {"OCP.PHY R16 0xa430 0x8000", "EXTMAC W8 0x1ea 0xfa", "OCP.PHY R16 0xc430 0x0400",
          "OCP.PHY W16 0xa42c 0x0000"},
         1, 0x0400},
        {"style 1 off with the microcontroller running", 46, 1, false, 0x8000, 0,
         Join({PatchRequest("0x8000"),
               {"EXTMAC W8 0x1ea 0x00", "OCP.PHY W16 0xa42c 0x0000", "OCP.PHY W16 0xb820 0x0000"}})},
        // Style 3 chips do not look at the microcontroller; the PHY is left alone.
        {"style 3 on: idle entry bit off, 0xE056", 57, 3, true, 0x0000, 0,
         {"OCP.MAC W16 0xe052 0x0000", "OCP.MAC W16 0xe056 0x007f"}, 0},
        {"style 3 off", 57, 3, false, 0x8000, 0, {"OCP.MAC W16 0xe052 0x0000"}, 0},
        {"style 4 on with the microcontroller stopped", 62, 4, true, 0x0000, 0,
         Join({PatchRequest("0x0000"),
               {"OCP.MAC W16 0xe052 0x0001", "OCP.PHY R16 0xa430 0x0000", "OCP.PHY W16 0xa430 0x8000",
                "OCP.PHY W16 0xa442 0x6000", "OCP.PHY W16 0xb820 0x0000"}})},
        {"style 4 on, HwOptimize bit 9", 62, 4, true, 0x8000, 1,
         {"OCP.PHY R16 0xa430 0x8000", "OCP.MAC W16 0xe052 0x0000", "OCP.PHY R16 0xa430 0x8000",
          "OCP.PHY W16 0xa430 0x8000", "OCP.PHY W16 0xa442 0x6000"}},
        {"style 4 off with the microcontroller running", 62, 4, false, 0x8000, 0,
         Join({PatchRequest("0x8000"),
               {"OCP.MAC W16 0xe052 0x0000", "OCP.PHY R16 0xa430 0x8000", "OCP.PHY W16 0xa430 0x0000",
                "OCP.PHY W16 0xa442 0x0000", "OCP.PHY W16 0xb820 0x0000"}})},
    };
    return rows;
}

// ---- L1 ---------------------------------------------------------------------------------------------
//
// Seeds: EXT_MAC word 0x3F2 0x12A8, byte 0x3F5 0x01, byte 0x5C2 0x02, byte 0x5C8 0x00, word 0x3FA
// 0x0000, word 0x0C0 0x0000, word 0x0C6 byte 0x0C7 0x00, byte 0x1EA 0x00, byte 0x3F8 0x00;
// CtrlRegB6 0x00. Then HwEnableMacL1PowerSave writes the LTR (bit 0) and OBFF (bit 1) enables.
struct L1Row {
    const char* Name;
    std::vector<int> Chips;   // each takes the same sequence
    UCHAR Style;
    UCHAR Ltr, Obff;       // LtrCapable, ObffCapable
    ULONG HwOptionBits;    // of bits 30 and 31
    UCHAR LtrObffState;    // written to configuration byte 0x99 when non-zero (LtrObffPresent)
    Lines Sequence;
};

inline Lines L1Head() { return {"EXTMAC W16 0x3f2 0xe6a8", "EXTMAC W8 0x3f5 0xc1"}; }
inline Lines L1Ocp() { return {"OCP.MAC W16 0xe02c 0x1880", "OCP.MAC W16 0xe02e 0x4880"}; }
inline Lines TimingOther()
{
    return {"EXTMAC W16 0x2e8 0x9003", "EXTMAC W16 0x2ea 0x9003", "EXTMAC W16 0x2ec 0x9003",
            "EXTMAC W16 0x2e2 0x883c", "EXTMAC W16 0x2e4 0x8c12", "EXTMAC W16 0x2e6 0x9003"};
}

inline const std::vector<L1Row>& L1Rows()
{
    static const std::vector<L1Row> rows = {
        {"style 1 with LTR and OBFF, the enables written to the link", {46}, 1, 1, 1, 0, 0x64,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe6ab", "CFG W8 0x99 0x64"}})},
        {"style 1; HwOption bit 30 keeps LTR off", {46}, 1, 1, 1, 0x40000000, 0,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe6aa"}})},
        // The enables live in EXT_MAC word 0x0C0 on 31-32, in 0x3F2 on every other chip.
        {"style 1 on 30 and 33: the enables in 0x3F2", {30, 33}, 1, 1, 1, 0, 0,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe6ab"}})},
        {"style 1 on 31 and 32: the enables in 0x0C0", {31, 32}, 1, 1, 1, 0, 0,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0xc0 0x0003"}})},
        {"style 2; HwOption keeps LTR and OBFF off", {46}, 2, 1, 1, 0xC0000000, 0,
         Join({L1Head(), L1Ocp(),
               {"EXTMAC W16 0x2e8 0x883c", "EXTMAC W16 0x2ea 0x8c12", "EXTMAC W16 0x2ec 0x9003",
                "EXTMAC W16 0x2e2 0x883c", "EXTMAC W16 0x2e4 0x8c12", "EXTMAC W16 0x2e6 0x9003",
                "EXTMAC W16 0x3f2 0xe6a8"}})},
        {"style 3 with LTR", {59}, 3, 1, 0, 0, 0,
         Join({{"EXTMAC W8 0x5c2 0x00"}, L1Head(), {"EXTMAC W8 0x5c0 0xfa", "EXTMAC W8 0x5c8 0x01"}, L1Ocp(),
               TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "MMIO W8 0xb6 0x01", "EXTMAC W16 0x3f2 0xe6a9"}})},
        {"style 3 without LTR: neither 0x5C2, 0x5C8 nor CtrlRegB6", {59}, 3, 0, 1, 0, 0,
         Join({L1Head(), {"EXTMAC W8 0x5c0 0xfa"}, L1Ocp(), TimingOther(),
               {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe6aa"}})},
        {"style 4, HwOption bit 31 keeps OBFF off: the common timing", {46}, 4, 1, 1, 0x80000000, 0,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe6a9"}})},
        {"style 5: its own timing words", {46}, 5, 0, 1, 0, 0,
         {"EXTMAC W16 0xc0 0x000c", "EXTMAC W16 0xc8 0x8c12", "EXTMAC W16 0xca 0x9003", "EXTMAC W16 0xcc 0x9003",
          "EXTMAC W16 0xce 0x9003", "EXTMAC W16 0x3f2 0x12aa"}},
        {"style 6 with LTR: no 0x3FA bit", {46}, 6, 1, 0, 0, 0,
         Join({L1Head(), {"EXTMAC W8 0x5c8 0x01"}, L1Ocp(), TimingOther(),
               {"MMIO W8 0xb6 0x01", "EXTMAC W16 0x3f2 0xe6a9"}})},
        {"style 6 without LTR", {46}, 6, 0, 1, 0, 0,
         Join({L1Head(), L1Ocp(), TimingOther(), {"EXTMAC W16 0x3f2 0xe6aa"}})},
        {"style 0: nothing", {46}, 0, 1, 1, 0, 0x64, {}},
    };
    return rows;
}

struct L1EnableRow {
    const char* Name;
    std::vector<int> Chips;   // each takes the same sequence
    UCHAR Ltr;
    Lines Sequence;
    UCHAR PowerSave = 1;      // L1PowerSaveCapable
    UCHAR Style = 1;          // L1Style
};

inline const std::vector<L1EnableRow>& L1EnableRows()
{
    static const std::vector<L1EnableRow> rows = {
        {"31, 32", {31, 32}, 1, {"EXTMAC W8 0xc7 0x80"}},
        {"61, 62", {61, 62}, 1, {"EXTMAC W8 0x1ea 0x01"}},
        {"43, 44, 55: timed", {43, 44, 55}, 1, {"EXTMAC W32 0x3fc 0x083c083c", "EXTMAC W8 0x3f8 0x01"}},
        {"30, 33, 45, 46, 54, 56", {30, 33, 45, 46, 54, 56}, 1, {"EXTMAC W32 0x3fc 0x00000000", "EXTMAC W8 0x3f8 0x01"}},
        // 42 and 60 open the configuration-write unlock around their EXT_MAC writes.
        {"42, 60", {42, 60}, 1,
         Join({Unlocked("EXTMAC W32 0x3fc 0x00000000"), Unlocked("EXTMAC W8 0x3f8 0x01")})},
        {"46 without LTR", {46}, 0, {}},
        {"46 without L1 power save", {46}, 1, {}, 0},
        {"46 of L1 style 0", {46}, 1, {}, 1, 0},
    };
    return rows;
}

// ---- link-down L1 settings (ChipType 23-25, 35) ------------------------------------------------
//
// Start-up reads CtrlReg6D: bit 5 or 6 lets the link-down watchdog switch the L1 settings off on
// ChipType 23-25 (and on 35 of variant 1 whose eFuse byte 0x30 reads 0x90); bit 6 also makes
// CtrlReg6E bit 0 one of them. The platform left ASPM (both states) and CLKREQ on. Each switch
// finds the bits it sets cleared and the bits it clears set, so that every other bit it writes
// shows: before the switch-off CtrlReg6E, CtrlRegF3, CtrlRegF4 and ChipConfigReg4 (0x55) 0x00 and
// PCIe-PHY register 0x19 0xFFFF; before the restore the four 0xFF and register 0x19 0x0000. The
// reads of Link Control (0x80, 0x81) are shown, and the locks HwAccessLock and EphyLock.
struct L1SettingsRow {
    const char* Name;
    std::vector<int> Chips;   // each takes the same sequences
    UCHAR SubVariant;         // ChipSubVariant
    UCHAR Efuse30;            // eFuse byte 0x30
    UCHAR Reg6D;              // CtrlReg6D as the platform left it
    UCHAR LinkDownL1, Restore6E, MacPowerSave;   // LinkDownL1Enabled, L1RestoreCsr6E, LinkDownMacPowerSaveEnabled
    Lines Disable;
    Lines Restore;
};

// ASPM off and back to both states, CLKREQ off and on, each under the register-access lock.
inline Lines AspmOff() { return {"held HwAccessLock", "CFG R8 0x80 0x43", "CFG W8 0x80 0x40", "held -"}; }
inline Lines AspmBack() { return {"held HwAccessLock", "CFG R8 0x80 0x40", "CFG W8 0x80 0x43"}; }
inline Lines ClkReqOff() { return {"held HwAccessLock", "CFG R8 0x81 0x01", "CFG W8 0x81 0x00", "held -"}; }
inline Lines ClkReqBack() { return {"held HwAccessLock", "CFG R8 0x81 0x00", "CFG W8 0x81 0x01", "held -"}; }
// ChipType 23-24: PCIe-PHY register 0x19 bits 1, 3, 5 and 6 and CtrlRegF4 bit 4, as a pair.
inline Lines Pair23Off() { return {"held EphyLock", "EPHY W16 0x19 0xff95", "held -", "MMIO W8 0xf4 0x10"}; }
inline Lines Pair23Back() { return {"MMIO W8 0xf4 0xef", "held EphyLock", "EPHY W16 0x19 0x006a", "held -"}; }

inline const std::vector<L1SettingsRow>& L1SettingsRows()
{
    static const std::vector<L1SettingsRow> rows = {
        {"23, 24: bit 5 alone enables, CtrlReg6E stays out", {23, 24}, 0, 0, 0x20, 1, 0, 0,
         Join({AspmOff(), ClkReqOff(), Pair23Off()}), Join({Pair23Back(), ClkReqBack(), AspmBack()})},
        {"23, 24: bit 6 enables with CtrlReg6E", {23, 24}, 0, 0, 0x40, 1, 1, 0,
         Join({AspmOff(), ClkReqOff(), {"MMIO W8 0x6e 0x01"}, Pair23Off()}),
         Join({Pair23Back(), {"MMIO W8 0x6e 0xfe"}, ClkReqBack(), AspmBack()})},
        {"23: bits 5 and 6", {23}, 0, 0, 0x60, 1, 1, 0,
         Join({AspmOff(), ClkReqOff(), {"MMIO W8 0x6e 0x01"}, Pair23Off()}),
         Join({Pair23Back(), {"MMIO W8 0x6e 0xfe"}, ClkReqBack(), AspmBack()})},
        {"24: bit 7 alone is the MAC power save, not L1", {24}, 0, 0, 0x80, 0, 0, 1,
         Join({AspmOff(), ClkReqOff(), Pair23Off()}), Join({Pair23Back(), ClkReqBack(), AspmBack()})},
        {"23: neither bit", {23}, 0, 0, 0x00, 0, 0, 0, Join({AspmOff(), ClkReqOff(), Pair23Off()}),
         Join({Pair23Back(), ClkReqBack(), AspmBack()})},
        {"25: no ASPM restore, ChipConfigReg4 bit 1", {25}, 0, 0, 0x40, 1, 1, 0,
         Join({ClkReqOff(), {"MMIO W8 0x6e 0x01"}, Unlocked("MMIO W8 0x55 0x02")}),
         Join({Unlocked("MMIO W8 0x55 0xfd"), {"MMIO W8 0x6e 0xfe"}, ClkReqBack()})},
        // ChipType 35 of variant 1 would take its enable from eFuse byte 0x30 (0x90), but the
        // chip has no eFuse access style: the byte reads 0 and the link-down L1 enable never
        // comes. Its L1 settings are the ASPM and CtrlRegF3 bit 3.
        {"35 variant 1: CtrlRegF3 bit 3, never enabled", {35}, 1, 0x90, 0x60, 0, 0, 0,
         Join({AspmOff(), {"MMIO W8 0xf3 0x08"}}), Join({{"MMIO W8 0xf3 0xf7"}, AspmBack()})},
        {"22, 26, 35 variant 0: no L1 settings", {22, 26, 35}, 0, 0x90, 0x60, 0, 0, 0, {}, {}},
    };
    return rows;
}

// ---- PHY watchdog B, periodic tune ------------------------------------------------------------------

// The periodic tune's writes on each of 13 ticks from tick 0.
struct TuneRow {
    const char* Name;
    std::vector<int> Chips;   // each takes the same ticks
    std::vector<Lines> Ticks;
};

inline Lines Tune(const char* value)
{
    return {"PHY.0000 W16 0x1f 0x0001", std::string("PHY.0001 W16 0x19 ") + value, "PHY.0001 W16 0x1f 0x0000"};
}

inline const std::vector<TuneRow>& TuneRows()
{
    static const std::vector<TuneRow> rows = {
        {"18-20: three values on ticks 0, 4 and 8 of every 12", {18, 19, 20},
         {Tune("0x1f00"), {}, {}, {}, Tune("0x1f01"), {}, {}, {}, Tune("0x1f02"), {}, {}, {}, Tune("0x1f00")}},
        {"21: every tick", {21},
         {Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"),
          Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"), Tune("0x1702"),
          Tune("0x1702")}},
        {"17, 22: none", {17, 22}, std::vector<Lines>(13)},
    };
    return rows;
}

// ---- PCI timer register, PCIe-PHY tweak -----------------------------------------------------------

struct TimerRow {
    int Chip;
    UCHAR PriorityVlanTag;
    UCHAR Config2;          // ChipConfigReg2 (its bits 0-2 decide)
    Lines Sequence;
};

inline const std::vector<TimerRow>& TimerRows()
{
    static const std::vector<TimerRow> rows = {
        {5, 0, 0xF9, {"MMIO W32 0x7c 0x000fffff"}},  {5, 0, 0x02, {"MMIO W32 0x7c 0x000fff00"}},
        {6, 1, 0x01, {"MMIO W32 0x7c 0x003fffff"}},  {6, 1, 0x00, {"MMIO W32 0x7c 0x003fff00"}},
        {6, 0, 0x09, {"MMIO W32 0x7c 0x00bfffff"}},  {6, 0, 0x03, {"MMIO W32 0x7c 0x00bfff00"}},
        {7, 0, 0x01, {}},                            {4, 0, 0x01, {}},
    };
    return rows;
}

// Seeds: PCIe-PHY registers 3 0xFFFF, 7 0x0000, 29 0x0000.
struct EphyTweakRow {
    int Chip;
    UCHAR SubVariant;
    UCHAR L1Restore;       // L1SettingsRestore
    Lines Sequence;
};

inline const std::vector<EphyTweakRow>& EphyTweakRows()
{
    static const std::vector<EphyTweakRow> rows = {
        {35, 1, 1, {"EPHY W16 0x3 0xbfff", "EPHY W16 0x1d 0x0001"}},
        {35, 0, 1, {}},
        {23, 0, 1, {"EPHY W16 0x3 0xbfff"}},
        {24, 0, 1, {"EPHY W16 0x3 0xbfff"}},
        {25, 0, 1, {"EPHY W16 0x7 0x0020", "EPHY W16 0x3 0xbfff"}},
        {23, 0, 0, {}},
        {22, 0, 1, {}},
        {26, 0, 1, {}},
    };
    return rows;
}

// ---- combo hand-offs --------------------------------------------------------------------------------
//
// The shared dwords are the chip-side configuration of function 0 here; every read of them is
// shown (the handshake and status reads decide, the others are the reads of read-modify-writes).
// Seeds: ChipConfigReg5, ChipConfigReg2, CtrlRegF1 and EXT_MAC byte 0x1E2 0x00; style 1: 0x740 0,
// 0x744 0x00000107, or 0x00000307 with the partner active (bit 9); style 2: 0x818 0x04000000,
// 0x74C 0x01000000, or 0x03000000 with the partner active (bit 25). The root port is not known.
struct ComboRow {
    const char* Name;
    int Chip;
    UCHAR Style;
    bool Shutdown;        // HwComboSyncOnShutdown, else HwComboSyncOnStop
    bool Partner;
    bool PartnerPresent;  // the partner's request stands (bit 16 of 0x740) the whole time
    Lines Sequence;
};

inline Lines Style1Start() { return {"CFG.F0 R32 0x740 0x00000000", "CFG.F0 W8 0x741 0x01", "CFG.F0 R32 0x740 0x00000100"}; }
inline Lines Style1Stop() { return {"CFG.F0 R32 0x740 0x00000100", "CFG.F0 W8 0x743 0x01", "CFG.F0 W8 0x741 0x00"}; }
inline Lines Style2Start() { return {"CFG.F0 R32 0x818 0x04000000", "CFG.F0 W8 0x818 0x80", "CFG.F0 R32 0x818 0x04000080"}; }
inline Lines Style2Stop(const char* read) { return {std::string("CFG.F0 R32 0x818 ") + read, "CFG.F0 W8 0x81a 0x80", "CFG.F0 W8 0x818 0x00"}; }
// The chip's ASPM and CLKREQ enables and CtrlRegF1 bit 7 handed back to the partner.
inline Lines LinkPowerBack() { return Join({Unlocked("MMIO W8 0x56 0x01"), Unlocked("MMIO W8 0x53 0x80"), {"MMIO W8 0xf1 0x80"}}); }

inline const std::vector<ComboRow>& ComboRows()
{
    static const std::vector<ComboRow> rows = {
        {"style 1 stop", 58, 1, false, false, false,
         Join({Style1Start(),
               {"CFG.F0 R32 0x744 0x00000107", "CFG.F0 W32 0x744 0x00000103", "CFG.F0 R32 0x744 0x00000103",
                "CFG.F0 W32 0x744 0x00000003"},
               Style1Stop()})},
        {"style 1 halt with the partner active: link power handed back", 58, 1, true, true, false,
         Join({Style1Start(), {"CFG.F0 R32 0x744 0x00000307"}, LinkPowerBack(), Unlocked("EXTMAC W8 0x1e2 0x04"),
               {"OCP.MAC W16 0xe094 0x0000", "CFG.F0 R32 0x744 0x00000307", "CFG.F0 W32 0x744 0x00000207"},
               Style1Stop()})},
        {"style 1 halt without the partner", 58, 1, true, false, false,
         Join({Style1Start(),
               {"CFG.F0 R32 0x744 0x00000107", "CFG.F0 R32 0x744 0x00000107", "CFG.F0 W32 0x744 0x00000103",
                "CFG.F0 R32 0x744 0x00000103", "CFG.F0 W32 0x744 0x00000003"},
               Style1Stop()})},
        {"style 2 stop", 59, 2, false, false, false,
         Join({Style2Start(),
               {"CFG.F0 R32 0x818 0x04000080", "CFG.F0 W32 0x818 0x00000080", "CFG.F0 R32 0x74c 0x01000000",
                "CFG.F0 W32 0x74c 0x00000000"},
               Style2Stop("0x00000080")})},
        {"style 2 halt with the partner active", 59, 2, true, true, false,
         Join({Style2Start(), {"CFG.F0 R32 0x74c 0x03000000"}, LinkPowerBack(),
               {"CFG.F0 R32 0x74c 0x03000000", "CFG.F0 W32 0x74c 0x02000000"}, Style2Stop("0x04000080")})},
        // "CHNLWTime" 1: two passes while the partner's request stands, then the sequence goes on.
        {"style 1 stop while the partner keeps its request up", 58, 1, false, false, true,
         {"CFG.F0 R32 0x740 0x00010000", "CFG.F0 W8 0x741 0x01", "CFG.F0 R32 0x740 0x00010100",
          "CFG.F0 R32 0x740 0x00010100", "CFG.F0 R32 0x740 0x00010100", "CFG.F0 R32 0x744 0x00000107",
          "CFG.F0 W32 0x744 0x00000103", "CFG.F0 R32 0x744 0x00000103", "CFG.F0 W32 0x744 0x00000003",
          "CFG.F0 R32 0x740 0x00010100", "CFG.F0 W8 0x743 0x01", "CFG.F0 W8 0x741 0x00"}},
    };
    return rows;
}

}  // namespace qxe::test::feature_seq
