// Expected accesses of the management firmware's control routines (the OOB semaphore and the
// acknowledge handshake), typed from the hardware description of the firmware registers and of
// the DASH_OCP window: every write, and every read of the firmware's space and of the
// window's own semaphore byte, whose answers decide where the routine goes next.
//
// Every DASH_OCP access of these chips runs inside the window's configuration-space semaphore:
// own bit 0xD4 set, the firmware's bit 0xD5 read (clear: the window is ours), the access, the
// turn 0xD6 given to the firmware, own bit cleared. On the first window (ChipType 51-54) a byte
// written at 0x70 or above goes as a read-modify-write of its whole dword, each half a window
// access of its own, the outer bracket let go around them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "support/write_sequence.h"

namespace qxe::test::mgmt_seq {

// The firmware's semaphore bytes and status word by chip.
struct FwLayout {
    int Chip;
    unsigned Own, Peer, Turn;
    unsigned Status;   // first generation's status word, 0 on the second
};
inline FwLayout LayoutOf(int chip)
{
    if (chip >= 55) return {chip, 0x114, 0x110, 0x11C, 0};
    if (chip == 54) return {chip, 0x07, 0x06, 0x9C, 0xB8};
    return {chip, 0x17, 0x16, 0x9C, 0x10};
}

inline std::string Access(char op, unsigned width, unsigned address, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof text, "DASH.OCP %c%u 0x%x 0x%0*x", op, width, address, static_cast<int>(width / 4), value);
    return text;
}

inline const WriteLines kWindowTaken = {"CFG W8 0xd4 0x01", "CFG R8 0xd5 0x00"};
inline const WriteLines kWindowLetGo = {"CFG W8 0xd6 0x01", "CFG W8 0xd4 0x00"};

inline void Add(WriteLines& out, const WriteLines& more) { out.insert(out.end(), more.begin(), more.end()); }

// One DASH_OCP access inside the window's semaphore. ChipType 51's window needs a kick after
// each command: CtrlReg7C := 0 (then 2 ms before the access completes).
inline WriteLines Window(const FwLayout& f, const std::string& access)
{
    WriteLines out = kWindowTaken;
    if (f.Chip == 51) out.push_back("MMIO W32 0x7c 0x00000000");
    out.push_back(access);
    Add(out, kWindowLetGo);
    return out;
}
inline WriteLines Read8(const FwLayout& f, unsigned address, unsigned value)
{
    return Window(f, Access('R', 8, address, value));
}
// `was`: the byte before the write, which the first window's read-modify-write reads back.
inline WriteLines Write8(const FwLayout& f, unsigned address, unsigned value, unsigned was = 0)
{
    if (f.Chip > 54 || address < 0x70) return Window(f, Access('W', 8, address, value));
    // The first window's byte write at 0x70 and above: the dword around it, read and written.
    // The other bytes of the dword read 0 in these tests.
    WriteLines out = kWindowTaken;
    Add(out, kWindowLetGo);
    Add(out, Window(f, Access('R', 32, address & ~3u, was << (8 * (address & 3)))));
    Add(out, Window(f, Access('W', 32, address & ~3u, value << (8 * (address & 3)))));
    Add(out, kWindowTaken);
    Add(out, kWindowLetGo);
    return out;
}

// The OOB semaphore's accesses as steps: "own:=1" and "turn:=1" write the driver's flag and the
// turn, "peer=1" and "turn=0" read the firmware's flag and the turn with the answer given;
// "xN" after a step, or after a group in brackets, repeats it N times.
inline WriteLines Steps(const FwLayout& f, const std::string& text)
{
    auto step = [&](std::string token) {
        const size_t eq = token.find('=');
        const bool write = eq > 0 && token[eq - 1] == ':';
        const std::string name = token.substr(0, write ? eq - 1 : eq);
        const unsigned address = name == "own" ? f.Own : name == "peer" ? f.Peer : f.Turn;
        const unsigned value = static_cast<unsigned>(std::stoul(token.substr(eq + 1)));
        return write ? Write8(f, address, value) : Read8(f, address, value);
    };
    WriteLines out;
    std::vector<std::string> group;
    bool inGroup = false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        std::string token = text.substr(at, end - at);
        at = end + 1;
        unsigned times = 1;
        const size_t x = token.rfind('x');
        if (x != std::string::npos && x + 1 < token.size() && std::isdigit(static_cast<unsigned char>(token[x + 1]))) {
            times = static_cast<unsigned>(std::stoul(token.substr(x + 1)));
            token.erase(x);
        }
        if (token[0] == '[') {
            inGroup = true;
            token.erase(0, 1);
        }
        const bool closes = !token.empty() && token.back() == ']';
        if (closes) token.pop_back();
        if (inGroup) {
            group.push_back(token);
            if (!closes) continue;
            inGroup = false;
        } else {
            group = {token};
        }
        for (unsigned i = 0; i < times; ++i) {
            for (const std::string& g : group) Add(out, step(g));
        }
        group.clear();
    }
    return out;
}

// Taken when the firmware's flag is down; released: the turn passes to the firmware before the
// own flag drops.
inline WriteLines Taken(const FwLayout& f) { return Steps(f, "own:=1 peer=0"); }
// The turn stays the firmware's after a release until the firmware hands it back: `turnWas` is
// what the release finds there.
inline WriteLines Released(const FwLayout& f, unsigned turnWas = 0)
{
    WriteLines out = Write8(f, f.Turn, 1, turnWas);
    Add(out, Steps(f, "own:=0"));
    return out;
}

}  // namespace qxe::test::mgmt_seq
