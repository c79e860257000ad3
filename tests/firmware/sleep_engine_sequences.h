// Expected writes of the sleep engines' set-up at low-power entry (Teredo, keep-alive, ZLK), typed
// from the hardware description of each engine type, step by step. A parameter block goes to
// the controller by a rule (a byte array as words, first byte in the low half); those runs are
// built here from the test's own input bytes by that rule. Everything else is typed.
//
// Registers the test presets (sleep_engine_sequence_test.cpp), so that each read-modify-write
// shows which bits it touches:
//   MacStatusCtrlReg (0xD3) 0x04 (reads 0x36: the chip adds status bits 1, 4 and 5),
//   CtrlReg6E 0xC3, CtrlRegF2 0xC1, ControlWordReg 0x0022, ChipConfigReg5 0xFF,
//   ChipConfigReg2 0xDF; EXT_MAC dword 0xDC 0x8021A501 (power feature 0x10000 in bit 0 of
//   0xDC, the engines' word 0xDE in its high half), word 0x5F0 0x5A5F, word 0x174 0x0042;
//   MAC OCP 0xE8DE 0x8001, 0xC0BE 0x1001, 0xC0C0 0x0101, 0xC0B6 0x0003, 0xE90A 0xFFFF,
//   0xE85A 0x00C0, 0xE0C0 0x1234.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/write_sequence.h"

namespace qxe::test::sleep_seq {

// The test's inputs.
const unsigned char kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const unsigned char kIp[4] = {0xC0, 0xA8, 0x01, 0x14};
constexpr unsigned kPort[2] = {0x1234, 0x5678};
inline std::vector<unsigned char> Counting(size_t n, unsigned first)
{
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}
// Slot packets (100 bytes each), the acknowledgement and wake descriptions (64 bytes), the
// wake-match data (120 bytes), the Teredo router solicitation (104 bytes).
inline std::vector<unsigned char> Packet(unsigned slot) { return Counting(100, slot == 0 ? 0x01 : 0xA0); }
inline std::vector<unsigned char> AckInfo() { return Counting(64, 0x80); }
inline std::vector<unsigned char> WakeInfo() { return Counting(64, 0x60); }
inline std::vector<unsigned char> Match() { return Counting(120, 0x40); }
inline std::vector<unsigned char> RsPacket() { return Counting(104, 0x01); }
// Teredo tunnel information: IPv4 address, MAC address, port 0x1234, then counting bytes.
inline std::vector<unsigned char> TeredoInfo()
{
    std::vector<unsigned char> b = Counting(68, 0xA0);
    const unsigned char head[12] = {0xC0, 0xA8, 0x01, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x34, 0x12};
    std::copy(head, head + 12, b.begin());
    return b;
}
// ZLK: interval 800 and DHCP timeout 100000 give the count 100000 x 1000 / 800 = 125000.
constexpr unsigned kZlkInterval = 800;
constexpr unsigned kZlkDhcpTimeout = 100000;
// Keep-alive timer value 70000: the engine takes 70.
constexpr unsigned kTimerWake = 70000;

inline std::string Line(const char* space, unsigned width, unsigned address, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s W%u 0x%x 0x%0*x", space, width, address, static_cast<int>(width / 4), value);
    return text;
}
inline std::string Ocp(unsigned address, unsigned value) { return Line("OCP.MAC", 16, address, value); }
inline std::string Ext32(unsigned address, unsigned value) { return Line("EXTMAC", 32, address, value); }
inline std::string Ext16(unsigned address, unsigned value) { return Line("EXTMAC", 16, address, value); }
inline std::string Ext8(unsigned address, unsigned value) { return Line("EXTMAC", 8, address, value); }
inline std::string Mmio8(unsigned address, unsigned value) { return Line("MMIO", 8, address, value); }
inline std::string Mmio16(unsigned address, unsigned value) { return Line("MMIO", 16, address, value); }

inline void Add(WriteLines& out, const WriteLines& more) { out.insert(out.end(), more.begin(), more.end()); }

// `count` bytes from MAC OCP `first` on, a word per two bytes, the first byte in the low half.
inline WriteLines OcpBytes(unsigned first, const std::vector<unsigned char>& bytes, size_t count)
{
    WriteLines out;
    for (size_t i = 0; i + 1 < count; i += 2) out.push_back(Ocp(first + unsigned(i), bytes[i] | bytes[i + 1] << 8));
    return out;
}
// Every word of [first, last] the same.
inline WriteLines OcpFill(unsigned first, unsigned last, unsigned value)
{
    WriteLines out;
    for (unsigned a = first; a <= last; a += 2) out.push_back(Ocp(a, value));
    return out;
}
// A code image of the maker's: `count` words from `first` on, only the first fixed.
inline WriteLines OcpCode(unsigned first, unsigned count, unsigned firstWord)
{
    WriteLines out{Ocp(first, firstWord)};
    for (unsigned i = 1; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "OCP.MAC W16 0x%x *", first + 2 * i);
        out.push_back(text);
    }
    return out;
}

// ChipType 41, 42, 58 and 60 take EXT_MAC writes only under the configuration-write unlock:
// each is framed by EepromCommandReg := 0xC0 and := 0x00.
inline WriteLines ForChip(int chip, const WriteLines& lines)
{
    if (chip != 41 && chip != 42 && chip != 58 && chip != 60) return lines;
    WriteLines out;
    for (const std::string& line : lines) ExpandWriteLine(line.rfind("EXTMAC W", 0) == 0 ? "unlocked " + line : line, out);
    return out;
}

// ---- steps several engines share ---------------------------------------------------------------

// Bit 0 of MacStatusCtrlReg set (0x36 read, so 0x37).
inline const WriteLines kD3Bit0 = {Mmio8(0xD3, 0x37)};
// Power feature 0x10000 off: EXT_MAC dword 0xDC bit 0 cleared (the high half as it stands).
inline WriteLines Feature10000Off(unsigned highHalf) { return {Ext32(0xDC, highHalf << 16 | 0xA500)}; }
inline WriteLines Feature10000On(unsigned highHalf) { return {Ext32(0xDC, highHalf << 16 | 0xA501)}; }

// The older engines' address block at MAC OCP 0xC700 (marker word, the MAC address) and in
// EXT_MAC 0x258; the rest of 0xC700-0xC77F all ones; the IPv4 address at EXT_MAC 0x1F0.
inline WriteLines OlderAddressBlock()
{
    WriteLines out = {Ocp(0xC700, 0xFFFF), Ocp(0xC702, 0x1100), Ocp(0xC704, 0x3322), Ocp(0xC706, 0x5544),
                      Ext32(0x258, 0x33221100), Ext16(0x25C, 0x5544)};
    Add(out, OcpFill(0xC708, 0xC77E, 0xFFFF));
    out.push_back(Ext32(0x1F0, 0x1401A8C0));
    return out;
}

// The station address into EXT_MAC 0xF0-0xF7 (after the all-ones word) and 0x258-0x25D.
inline const WriteLines kExtStationAddress = {Ext16(0xF0, 0xFFFF), Ext16(0xF2, 0x1100), Ext32(0xF4, 0x55443322),
                                              Ext32(0x258, 0x33221100), Ext16(0x25C, 0x5544)};
// The 30 dwords 0xF8-0x16C all ones, ascending.
inline const WriteLines kExtFillF8 = {"EXTMAC W32 0xf8..0x16c 0xffffffff"};

// The patch registers cleared before sleep-time code goes in: ASPM (ChipConfigReg5 bit 0) and
// CLKREQ (ChipConfigReg2 bit 7) off, each behind the configuration-write unlock; the eight
// breakpoints, then (3 ms later) the patch enable.
inline const WriteLines kClearPatch = {
    "MMIO W8 0x50 0xc0", "MMIO W8 0x56 0xfe", "MMIO W8 0x50 0x00",
    "MMIO W8 0x50 0xc0", "MMIO W8 0x53 0x5f", "MMIO W8 0x50 0x00",
    "OCP.MAC W16 0xfc28..0xfc36 0x0000", "OCP.MAC W16 0xfc26 0x0000",
};

// ---- ZLK ------------------------------------------------------------------------------------

struct ZlkRow {
    const char* Name;
    int Chip;
    unsigned char Type;
    unsigned AckControl;
    bool Dhcp;
};

// The parameter block of types 3, 4 and 5 at 0x6800-0x6947.
inline WriteLines ZlkContentBlock()
{
    WriteLines out = {Ocp(0x6802, 0x0204), Ocp(0x6800, 0x400A)};
    Add(out, OcpBytes(0x6880, Packet(0), 100));
    Add(out, OcpBytes(0x68E4, Packet(1), 100));
    Add(out, OcpBytes(0x6808, WakeInfo(), 64));
    Add(out, OcpBytes(0x6848, AckInfo(), 48));   // the first 48 bytes of the description
    return out;
}

// Slot lengths 4 and 2 (0xCB48 / 0x6802: slot 1 high), description lengths: acknowledgement 64,
// wake 10 (0xCB4A / 0x6800: acknowledgement high).
inline WriteLines ZlkExpected(const ZlkRow& r)
{
    const unsigned count = kZlkDhcpTimeout * 1000 / kZlkInterval;
    WriteLines out = kD3Bit0;
    Add(out, Feature10000Off(0x8021));
    unsigned de = 0x8021;
    if (r.Type == 1) {
        Add(out, OlderAddressBlock());
        out.push_back(Ocp(0xCB50, 0));
        de = 0x315F;   // (0x8021 & 1) | 0x315E
        Add(out, {Ext32(0x274, 0x56781234), Ext16(0xDE, de)});
        Add(out, {Ocp(0xCB4C, r.AckControl), Ocp(0xCB4E, 0), Ocp(0xCB48, 0x0204), Ocp(0xCB4A, 0x400A)});
        Add(out, OcpBytes(0xCA80, Packet(0), 100));
        Add(out, OcpBytes(0xCAE4, Packet(1), 100));
        Add(out, OcpBytes(0xCB54, WakeInfo(), 64));
        Add(out, OcpBytes(0xCB94, AckInfo(), 48));
        if (r.AckControl != 0) out.push_back(Ocp(0xC8C8, 1));
        out.push_back(Ocp(0xCB52, 1));
        if (r.Dhcp) Add(out, {Ocp(0xCBC8, 0), Ocp(0xCBCA, 0), Ocp(0xCBC4, count & 0xFFFF), Ocp(0xCBC6, count >> 16)});
    } else if (r.Type == 3 || r.Type == 4) {
        const bool t3 = r.Type == 3;
        Add(out, kExtStationAddress);
        Add(out, Expand({&kExtFillF8}));
        out.push_back(Ext32(0x1F0, 0x1401A8C0));
        out.push_back(t3 ? Ocp(0xC0BC, 0x0000) : Ocp(0xC0C4, 0x00FF));
        Add(out, {Ocp(0xD2E4, 0), Ocp(0xD2E8, 0)});
        de = 0x8423;   // | 0x0402
        Add(out, {Ext16(0x2C2, 0x1234), Ext16(0x2C4, 0x5678), Ext16(0x176, 0x0860), Ext16(0x178, 0x0060), Ext16(0xDE, de)});
        Add(out, {Ocp(0xD2E6, r.AckControl), Mmio8(0x6E, 0x83)});
        if (t3) Add(out, {Mmio8(0xF2, 0x81), Ext16(0x5F0, 0x5050)});
        out.push_back(Ocp(0xE8DE, 0xC001));
        Add(out, Expand({&kClearPatch}));
        if (t3) Add(out, OcpCode(0xF800, 463, 0xE008));
        Add(out, ZlkContentBlock());
        if (t3) {
            Add(out, {Ocp(0xFC26, 0x8000), Ocp(0xFC28, 0x0075), Ocp(0xFC2C, 0x152F), Ocp(0xFC2E, 0x1617),
                      Ocp(0xFC30, 0x1961), Ocp(0xFC32, 0x18E7), Ocp(0xFC34, 0x0323)});
        }
        if (r.AckControl != 0) out.push_back(Ocp(0xD2E4, 1));
        out.push_back(Ocp(0xC0BC, t3 ? 0x0001 : 0x0100));
        if (r.Dhcp) Add(out, {Ocp(0xD2CC, 0), Ocp(0xD2CE, 0), Ocp(0xD2C8, count & 0xFFFF), Ocp(0xD2CA, count >> 16)});
    } else {
        Add(out, {Ext16(0xF0, 0xFFFF), Ext16(0xF2, 0x1100), Ext32(0xF4, 0x55443322), Ext32(0x1F0, 0x1401A8C0),
                  Ext32(0x258, 0x33221100), Ext16(0x25C, 0x5544)});
        Add(out, Expand({&kClearPatch}));
        out.push_back(Ocp(0xE434, 0x0004));
        Add(out, OcpCode(0xF800, 498, 0xE008));
        Add(out, {Ocp(0xFC26, 0x8000), Ocp(0xFC28, 0x1C81), Ocp(0xFC2A, 0x0743), Ocp(0xFC2C, 0x0801),
                  Ocp(0xFC2E, 0x0465), Ocp(0xC0C4, 0x00FF), Ocp(0xD2E4, 0), Ocp(0xD2E8, 0),
                  Ocp(0xCDB2, 0x1234), Ocp(0xCDB4, 0x5678)});
        de = 0x8423;   // | 0x0402
        Add(out, {Ext16(0xDE, de), Ocp(0xC0BE, 0x1821), Ocp(0xC0C0, 0x0121), Ocp(0xC0B6, 0x0403),
                  Ocp(0xD2E6, r.AckControl), Ocp(0xE90A, 0xFFBF), Ocp(0xE85A, 0x0080), Ocp(0xE0C0, 0x1030)});
        // MacStatusCtrlReg bit 7 (the engine's offload bit), then bit 0.
        Add(out, {Mmio8(0xD3, 0xB7), Mmio8(0xD3, 0xB7), Ocp(0xE8DE, 0xC001)});
        Add(out, ZlkContentBlock());
        Add(out, {Ocp(0xD2E4, r.AckControl != 0 ? 1 : 0), Ocp(0xC0BC, 0x8100)});
        const unsigned c = r.Dhcp ? count : 0;
        Add(out, {Ocp(0xD2CC, 0), Ocp(0xD2CE, 0), Ocp(0xD2C8, c & 0xFFFF), Ocp(0xD2CA, c >> 16)});
    }
    Add(out, Feature10000On(de));
    return out;
}

// ---- keep-alive -----------------------------------------------------------------------------

struct KeepAliveRow {
    const char* Name;
    int Chip;
    unsigned char Type;
    bool TimerMode;            // the last request was the timer wake (else keep-alive)
    unsigned char SlotValid;   // network information given for slot 0 (bit 0) and slot 1 (bit 1)
};

// Slot lengths 0x20 and 0x30, each 0 without its slot's network information. With the locks
// each run of writes holds (of ExtMacLock and MacOcpLock): the newer types hold MacOcpLock from
// their parameter block through the hooks and the mode to the engine start.
inline WriteLines KeepAliveExpected(const KeepAliveRow& r)
{
    const bool v0 = r.SlotValid & 1, v1 = r.SlotValid & 2;
    const unsigned lengths = (v1 ? 0x30u << 8 : 0u) | (v0 ? 0x20u : 0u);
    const std::string ext = "held ExtMacLock", ocp = "held MacOcpLock", none = "held -";
    WriteLines out;
    if (r.Type >= 3) Add(out, {ext, Ext32(0xC8, 0x01800003), Ext8(0xCC, 0x4A), Ext8(0xD0, 0x5A)});
    Add(out, {none, kD3Bit0[0]});
    Add(out, {ext, Feature10000Off(0x8021)[0]});
    // The older engines' address block: its MAC OCP runs and its EXT_MAC writes, each under
    // its own lock.
    const WriteLines block = OlderAddressBlock();
    for (const std::string& line : block) {
        out.push_back(line.rfind("OCP.MAC", 0) == 0 ? ocp : ext);
        out.push_back(line);
    }
    unsigned de;
    if (r.Type <= 2) {
        out.push_back(Ext32(0x274, (v1 ? 0x5678u << 16 : 0u) | (v0 ? 0x1234u : 0u)));
        Add(out, {ocp, Ocp(0xCB48, lengths), Ocp(0xCB4A, 120)});
        de = 0x315F;   // (0x8021 & 1) | 0x315E
        Add(out, {ext, Ext16(0xDE, de), ocp});
        if (r.Type == 1) out.push_back(Ocp(0xCB52, 1));   // no timer mode on type 1
        Add(out, OcpBytes(0xCB54, Match(), 120));
        Add(out, OcpBytes(0xCA80, Packet(0), 100));
        Add(out, OcpBytes(0xCAE4, Packet(1), 100));
        if (r.Type == 2) Add(out, {Ocp(0xC8CA, kTimerWake / 1000), r.TimerMode ? Ocp(0xC8C8, 1) : Ocp(0xCB52, 1)});
        out.push_back(Ocp(0xCB50, 0));
        if (r.Type == 2) out.push_back(Ocp(0xC8CC, 0));
    } else {
        const bool t3 = r.Type == 3;
        Add(out, {ocp, Ocp(0xD2E8, 0), Ocp(0xD2F0, 0), t3 ? Ocp(0xC0BC, 0x0000) : Ocp(0xC0C4, 0x00FF), ext});
        if (v0) out.push_back(Ext16(0x2C2, 0x1234));
        if (v1) out.push_back(Ext16(0x2C4, 0x5678));
        de = 0x8421;   // | 0x0400
        Add(out, {Ext16(0x176, 0x0860), Ext16(0x178, 0x0060), Ext16(0xDE, de)});
        Add(out, {ocp, Ocp(0xD2E6, kTimerWake / 1000), Ocp(0xD2EA, 0x0029), Ocp(0xD2EC, 0x0005),
                  Ocp(0xD2EE, 0x0002)});
        Add(out, {none, Mmio8(0x6E, 0x83), Mmio8(0xF2, 0x81), ext, Ext16(0x5F0, 0x5A50)});
        // ControlWordReg bit 6, then MAC OCP 0xE8DE bit 14.
        Add(out, {none, Mmio16(0xE0, 0x0062), ocp, Ocp(0xE8DE, 0xC001)});
        // The patch registers cleared: the enables without a lock, the MAC OCP words under it.
        for (const std::string& line : Expand({&kClearPatch})) {
            out.push_back(line.rfind("OCP.MAC", 0) == 0 ? ocp : none);
            out.push_back(line);
        }
        if (t3) {
            Add(out, OcpCode(0x6400, 318, 0xC209));
            Add(out, OcpCode(0xF800, 168, 0xE008));
        } else {
            Add(out, OcpCode(0xF800, 133, 0xE008));
            Add(out, OcpCode(0x6400, 323, 0xC25D));
        }
        // From here to the engine start under one hold of MacOcpLock.
        Add(out, {ocp, Ocp(0x6802, lengths), Ocp(0x6800, 120)});
        Add(out, OcpBytes(0x6808, Match(), 108));   // 108 of the 120 bytes
        Add(out, OcpBytes(0x6880, Packet(0), 100));
        Add(out, OcpBytes(0x68E4, Packet(1), 100));
        if (t3) {
            Add(out, {Ocp(0xFC26, 0x8000), Ocp(0xFC28, 0x0075), Ocp(0xFC2C, r.TimerMode ? 0x0000 : 0x152F),
                      Ocp(0xFC2E, 0x1617), Ocp(0xFC30, 0x1961), Ocp(0xFC32, 0x0323)});
        } else {
            Add(out, {Ocp(0xFC26, 0x8000), Ocp(0xFC2C, 0x1C81), Ocp(0xFC2E, 0x0465)});
        }
        out.push_back(r.TimerMode ? Ocp(0xD2E4, 1) : Ocp(0xC0BC, t3 ? 0x0001 : 0x0100));
        Add(out, {Ocp(0xE42A, 0x0002), Ocp(0xE428, 0x0019)});
    }
    Add(out, {ext, Feature10000On(de)[0]});
    return HeldAsRendered(out);
}

// ---- Teredo ---------------------------------------------------------------------------------

struct TeredoRow {
    const char* Name;
    int Chip;
    unsigned char Type;
    unsigned Word174;   // what the type leaves in EXT_MAC word 0x174 (0x0042 before)
};

inline WriteLines TeredoExpected(const TeredoRow& r)
{
    WriteLines out = Feature10000Off(0x8021);
    Add(out, {Mmio8(0x6E, 0x83), Mmio8(0xF2, 0x81), Ext16(0x5F0, 0x5A50)});
    Add(out, kD3Bit0);
    Add(out, kExtStationAddress);
    Add(out, Expand({&kExtFillF8}));
    Add(out, {Ext32(0x1F0, 0x1401A8C0), Ext16(0xDE, 0x823F), Ext16(0x174, r.Word174), Ext16(0x274, 0x1234),
              Ext32(0x2C8, 0xAFAEADAC), Ext32(0x2CC, 0xB3B2B1B0), Ext32(0x2D0, 0xB7B6B5B4), Ext32(0x2D4, 0xBBBAB9B8)});
    Add(out, OcpBytes(0xD1C0, RsPacket(), 104));
    Add(out, {Ocp(0xE42A, 0x0700), Ocp(0xE428, 0x0019)});
    Add(out, Feature10000On(0x823F));
    return out;
}

}  // namespace qxe::test::sleep_seq
