// Expected access sequences of the sleep-offload exit and of the clears that reset what a sleep
// or an earlier run left in the chip, typed from the controller's documentation. Lines are in the
// access trace's form ("<space> <R|W><width> <address> <value>"); "wait <n> ms" is a pause of at
// least that long. kMcuPatch stands for the MAC microcontroller patch that the exit reloads
// between the engines' stop and its last steps: MAC OCP writes only, checked whole by the patch
// tests.
//
// Register contents the routines find (seeded by the test): MacStatusCtrlReg (0xD3) 0xFF, or
// 0x00 where a bit is set (the chip still reads its status bits 1, 4 and 5 set); CtrlRegF3 0x00;
// ChipConfigReg2 0x01; PCI configuration byte 0xB3 0xFF and cache line size 0x04; MAC OCP 0xC0BC
// 0xFFFF and 0xE8DE 0x7FFF; EXT_MAC words 0x174 0x0100, 0xDE 0xFFFF and 0x17A 0xFFFF; PHY page 1
// register 27 0x1230; RDBSize 6.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace qxe::test::exit_seq {

inline const std::string kMcuPatch = "<MAC microcontroller patch>";

// "<prefix> <address> <value>" for every address of [first, last] in steps of `step`.
inline std::vector<std::string> Run(const std::string& prefix, uint32_t first, uint32_t last, uint32_t step,
                                    const std::string& value)
{
    std::vector<std::string> out;
    char address[16];
    for (uint32_t a = first; a <= last; a += step) {
        std::snprintf(address, sizeof address, "0x%x", a);
        out.push_back(prefix + " " + address + " " + value);
    }
    return out;
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ExitRow {
    const char* Name;
    std::vector<int> Chips;            // each takes the same sequence
    UCHAR TeredoRsStyle, KeepAliveStyle, ZlkStyle, ProtocolStyle;
    UCHAR RegF2Bit3, CsrD3Bit7;        // RegF2Bit3Capable, OffloadUsesCsrD3Bit7
    UCHAR PhyModeStyle, SleepMcuStep;  // ShutdownPhyModeStyle, SleepMcuStep
    std::vector<std::string> Sequence;
    UCHAR SubVariant = 0;              // ChipSubVariant
    UCHAR AspmTrafficA = 0;            // AspmTrafficModeA
};

// The keep-alive engine's stop of styles 1 and 2.
inline std::vector<std::string> KeepAliveStop12()
{
    return {"OCP.MAC W16 0xcb52 0x0000", "OCP.MAC W16 0xe420 0x0010", kMcuPatch, "MMIO W32 0x44 0x00000600",
            "CFG W8 0x98 0x10", "CFG.F0 W32 0x108 0x00100000"};
}

// The configuration quirks every exit ends with on a PCI Express chip outside 7-13: Device
// Control 2 := 0x10, chip register 0xF108 (function 0) with bit 20 set.
#define QXE_PCIE_QUIRKS "CFG W8 0x98 0x10", "CFG.F0 W32 0x108 0x00100000"

inline const std::vector<ExitRow>& ExitRows()
{
    static const std::vector<ExitRow> rows = {
        {"5: the PCI timer register, PCI latency and cache line", {5}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x7c 0x000fffff", "MMIO W32 0x44 0x0000e600", "CFG W8 0xd 0x40", "CFG W8 0xc 0x08"}},
        {"25: PCI configuration byte 0xB3 bit 7", {25}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"CFG R8 0xb3 0xff", "CFG W8 0xb3 0x7f", "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"36: CtrlRegF3 bit 2, offload engine style 1, D3 bit 7, sleep microcontroller value", {36}, 0, 0, 0, 1, 0, 1,
         0, 1,
         {"MMIO W8 0xf3 0x04", "MMIO W8 0xd3 0xbf", "MMIO W8 0xd3 0x3f", "EXTMAC W16 0x2f8 0x1d8f",
          "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"40: PHY mode 4, Teredo style 5, EXT_MAC offload enables, the wake engine", {40}, 5, 0, 0, 2, 1, 1, 4, 0,
         {"PHY.0000 W16 0x1f 0x0001", "PHY.0001 W16 0x1b 0x1234", "PHY.0001 W16 0x1f 0x0000",
          "EXTMAC W16 0x174 0x8000", "OCP.MAC W16 0xe428 0x0010", "EXTMAC W16 0xde 0xffe1", "MMIO W8 0xd3 0x7f",
          "OCP.MAC W16 0xe8de 0x3fff", "OCP.MAC W16 0xe8de 0xbfff", "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"Teredo style 3", {40}, 3, 0, 0, 0, 0, 0, 0, 0,
         {"EXTMAC W16 0x174 0x0000", "OCP.MAC W16 0xe428 0x0010", "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"Teredo style 4", {40}, 4, 0, 0, 0, 0, 0, 0, 0,
         {"EXTMAC W16 0x174 0x00ff", "OCP.MAC W16 0xe428 0x0010", "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"keep-alive style 1", {40}, 0, 1, 0, 0, 0, 0, 0, 0, KeepAliveStop12()},
        {"keep-alive style 2", {40}, 0, 2, 0, 0, 0, 0, 0, 0, KeepAliveStop12()},
        {"keep-alive style 3", {40}, 0, 3, 0, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xc0bc 0xfffe", "OCP.MAC W16 0xd2e4 0x0000", "OCP.MAC W16 0xe428 0x0010", kMcuPatch,
          "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"keep-alive style 4", {40}, 0, 4, 0, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xc0bc 0x00ff", "OCP.MAC W16 0xd2e4 0x0000", "OCP.MAC W16 0xe428 0x0010", kMcuPatch,
          "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"ZLK style 1", {40}, 0, 0, 1, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xc8c8 0x0000", "OCP.MAC W16 0xcb52 0x0000", "OCP.MAC W16 0xe420 0x0010",
          "OCP.MAC W16 0xcbc8 0x0000", "OCP.MAC W16 0xcbca 0x0000", "OCP.MAC W16 0xcbc4 0x0000",
          "OCP.MAC W16 0xcbc6 0x0000", kMcuPatch, "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"ZLK style 3", {40}, 0, 0, 3, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xd2e4 0x0000", "OCP.MAC W16 0xc0bc 0xfffe", "OCP.MAC W16 0xe428 0x0010",
          "OCP.MAC W16 0xd2cc 0x0000", "OCP.MAC W16 0xd2ce 0x0000", "OCP.MAC W16 0xd2c8 0x0000",
          "OCP.MAC W16 0xd2ca 0x0000", kMcuPatch, "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"ZLK style 4", {40}, 0, 0, 4, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xd2e4 0x0000", "OCP.MAC W16 0xc0bc 0x7eff", "OCP.MAC W16 0xe428 0x0010",
          "OCP.MAC W16 0xd2cc 0x0000", "OCP.MAC W16 0xd2ce 0x0000", "OCP.MAC W16 0xd2c8 0x0000",
          "OCP.MAC W16 0xd2ca 0x0000", kMcuPatch, "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        {"ZLK style 5", {40}, 0, 0, 5, 0, 0, 0, 0, 0,
         {"OCP.MAC W16 0xc0bc 0x00ff", "OCP.MAC W16 0xe428 0x0010", "OCP.MAC W16 0xd2e8 0x0000",
          "OCP.MAC W16 0xd2cc 0x0000", "OCP.MAC W16 0xd2ce 0x0000", "EXTMAC W16 0x174 0x00ff",
          "OCP.MAC W16 0xe428 0x0010", "OCP.MAC W16 0xd2c8 0x0000", "OCP.MAC W16 0xd2ca 0x0000", kMcuPatch,
          "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        // CtrlRegF3 bit 2 on 36-38 and on 35 of variant 1.
        {"35 of variant 1, 38: CtrlRegF3 bit 2", {35, 38}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W8 0xf3 0x04", "MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}, 1},
        {"35 of variant 0, 39: no CtrlRegF3 bit", {35, 39}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
        // The receive base (2-13, 14-17 and 47-50, the rest) and the configuration quirks (PCI
        // 2-6, 7-13 without Device Control 2, 7-11 with their chip registers 0xF088 and 0xF0B0)
        // at each end of their chip ranges.
        {"2: PCI latency and cache line", {2}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x0000e600", "CFG W8 0xd 0x40", "CFG W8 0xc 0x08"}},
        {"7, 11: chip registers 0xF088 and 0xF0B0", {7, 11}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x0000e600", "CFG.F0 W32 0x108 0x00100000", "CFG.F0 W32 0x88 0x00021c01",
          "CFG.F0 W32 0xb0 0x00004000"}},
        {"12, 13: no Device Control 2", {12, 13}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x0000e600", "CFG.F0 W32 0x108 0x00100000"}},
        {"14, 17, 47, 50: receive base 0x40", {14, 17, 47, 50}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x00004600", QXE_PCIE_QUIRKS}},
        {"14 with the ASPM traffic mode: no 0x40", {14}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}, 0, 1},
        {"18, 51: the plain receive base", {18, 51}, 0, 0, 0, 0, 0, 0, 0, 0,
         {"MMIO W32 0x44 0x00000600", QXE_PCIE_QUIRKS}},
    };
    return rows;
}

// The protocol-offload tables: MAC OCP words 0x8100-0x816E for the image-based engine (styles 1
// and 3), the EXT_MAC table for styles 2 and 4; style 1 also clears window dwords 0xB4 and 0xB8
// under the configuration-write unlock.
struct TableRow {
    const char* Name;
    int Chip;
    UCHAR Style;
    std::vector<std::string> Sequence;
};

inline const std::vector<TableRow>& OffloadTableRows()
{
    static const std::vector<TableRow> rows = {
        {"style 1", 36, 1,
         Join({{"MMIO W8 0xd3 0x72"}, Run("OCP.MAC W16", 0x8100, 0x816E, 2, "0x0000"),
               {"MMIO W8 0xd3 0x32", "MMIO W8 0x50 0xc0", "MMIO W32 0xb4 0x00000000", "MMIO W32 0xb8 0x00000000",
                "MMIO W8 0x50 0x00"}})},
        {"style 3", 36, 3,
         Join({{"MMIO W8 0xd3 0x72"}, Run("OCP.MAC W16", 0x8100, 0x816E, 2, "0x0000"), {"MMIO W8 0xd3 0x32"}})},
        {"style 2", 40, 2,
         Join({{"EXTMAC W32 0x1f0 0x00000000", "EXTMAC W32 0x258 0x00000000", "EXTMAC W16 0x25c 0x0000",
                "EXTMAC W32 0x260 0x00000000", "EXTMAC W16 0x264 0x0000"},
               Run("EXTMAC W32", 0x1F8, 0x254, 4, "0x00000000")})},
        {"style 4", 40, 4,
         Join({{"EXTMAC W32 0x1f0 0x00000000", "EXTMAC W32 0x258 0x00000000", "EXTMAC W16 0x25c 0x0000",
                "EXTMAC W32 0x260 0x00000000", "EXTMAC W16 0x264 0x0000"},
               Run("EXTMAC W32", 0x1F8, 0x254, 4, "0x00000000")})},
        {"no engine", 40, 0, {}},
    };
    return rows;
}

// Receive-side scaling: the indirection table registers of the window, the hash key in EXT_MAC,
// then the per-queue EXT_MAC dwords of the 16-byte descriptor format.
struct RssRow {
    const char* Name;
    UCHAR DescFormatSupported;
    UCHAR MaxQueues;
    std::vector<std::string> Sequence;
};

inline const std::vector<RssRow>& RssRows()
{
    static const std::vector<RssRow> rows = {
        {"four queues, 16-byte format", 1, 4,
         Join({Run("MMIO W32", 0x90, 0xAC, 4, "0x00000000"), Run("EXTMAC W32", 0x90, 0xB8, 4, "0x00000000"),
               Run("EXTMAC W32", 0xD0, 0xE4, 4, "0x00000000")})},
        {"two queues, 16-byte format", 1, 2,
         Join({Run("MMIO W32", 0x90, 0x9C, 4, "0x00000000"), Run("EXTMAC W32", 0x90, 0xB8, 4, "0x00000000"),
               Run("EXTMAC W32", 0xD0, 0xD4, 4, "0x00000000")})},
        {"four queues, 32-byte format", 2, 4,
         Join({Run("MMIO W32", 0x90, 0xAC, 4, "0x00000000"), Run("EXTMAC W32", 0x90, 0xB8, 4, "0x00000000")})},
    };
    return rows;
}

// The wake-packet capture registers.
inline std::vector<std::string> CaptureClear()
{
    return Join({{"EXTMAC W16 0x17a 0xffef", "EXTMAC W16 0x52a 0x0000", "EXTMAC W16 0x52c 0x0000",
                  "EXTMAC W16 0x52e 0x0000"},
                 Run("EXTMAC W32", 0x530, 0x5AC, 4, "0x00000000")});
}

// The early chips' receiver before sleep: receive configuration (RDBSize << 8) | 0xE00D,
// interrupts masked, receiver only, up to 100 polls of the receive-FIFO bit 10 µs apart, the
// command again.
inline std::vector<std::string> OldChipRxSetup(bool fifoBitSet)
{
    std::vector<std::string> polls(fifoBitSet ? 1 : 100, fifoBitSet ? "MMIO R16 0x3e 0x0010" : "MMIO R16 0x3e 0x0000");
    return Join({{"MMIO W32 0x44 0x0000e60d", "MMIO W16 0x3c 0x0000", "MMIO W8 0x37 0x08"}, polls,
                 {"MMIO W8 0x37 0x08"}});
}

#undef QXE_PCIE_QUIRKS

}  // namespace qxe::test::exit_seq
