// Whole access sequences as the controller saw them, for tests that compare a routine's ordered
// writes with a sequence typed from the hardware's documentation. Each access is rendered as
// the access trace prints it, without the time and the device suffix:
//
//   "<space> <R|W><width> <address> <value>"      e.g. "PHY.0005 W16 0x1a 0x1335"
//
// Every write is kept. The window's 32-bit door command and data registers are left out (the
// indirect access they carry follows as a line of its own), and of the reads only those a test
// names: the reads whose answer decides a branch of the routine. A test that cares for the
// routine's waits and locks asks for them (support/sequence_lines.h): its waits as "wait <n>
// ms" lines, the locks it names as "held" lines. The locks come from the trace's held-lock
// events, which the test fixture writes while WatchHeldLocks() is on.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <qxe_sim.h>

#include "support/sequence_lines.h"

namespace qxe::test {

struct AccessLine {
    uint64_t TimeUs = 0;
    std::string Space;   // trace token without the device suffix ("MMIO", "PHY.0a43", "CFG")
    bool Write = false;
    unsigned Width = 0;
    uint32_t Address = 0;
    std::string Text;    // "<space> <op> <address> <value>"
};

// FALSE for event lines and anything that is not an access.
inline bool ParseAccessLine(const std::string& line, AccessLine* out)
{
    std::istringstream in(line);
    std::string time, token, op, address, value;
    in >> time >> token >> op >> address >> value;
    token = token.substr(0, token.find('@'));
    if (token == "EVT" || op.size() < 2 || (op[0] != 'R' && op[0] != 'W') || value.empty()) {
        return false;
    }
    out->TimeUs = std::stoull(time);
    out->Space = token;
    out->Write = op[0] == 'W';
    out->Width = static_cast<unsigned>(std::stoul(op.substr(1)));
    out->Address = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    out->Text = token + " " + op + " " + address + " " + value;
    return true;
}

// TRUE for a 32-bit window access of a door command or data register the device has (the
// same offsets carry byte-wide settings on other generations).
inline bool IsDoorAccess(const sim::Device& device, const AccessLine& access)
{
    if (access.Space != "MMIO" || access.Width != 32) return false;
    using sim::Door;
    struct DoorRegs {
        Door Which;
        uint32_t First, Second;
    };
    const DoorRegs doors[] = {
        {Door::Phy, 0x60, 0x60},      {Door::PhyOcp, 0xB8, 0xB8},    {Door::MacOcp, 0xB0, 0xB0},
        {Door::ExtMac, 0x70, 0x74},   {Door::PciConfig, 0x64, 0x68}, {Door::Ephy, 0x80, 0x80},
        {Door::DashOcp, 0xB0, 0xB4},  {Door::DashCpu, 0xD4, 0xF0},   {Door::DashUsb, 0xEC, 0xFC},
        {Door::Efuse, 0xDC, 0xDC},
    };
    for (const DoorRegs& d : doors) {
        if (device.HasDoor(d.Which) && (access.Address == d.First || access.Address == d.Second)) return true;
    }
    return access.Address == 0xF8 && device.HasDoor(Door::F8Window);
}

// The held-lock event a fixture's trace sink puts before an access ("<time> EVT held <names>"):
// TRUE for one, with the names.
inline bool ParseHeldEvent(const std::string& line, std::vector<std::string>* held)
{
    std::istringstream in(line);
    std::string time, token, word;
    in >> time >> token >> word;
    if (token.substr(0, token.find('@')) != "EVT" || word != "held") return false;
    held->clear();
    for (std::string name; in >> name;) held->push_back(name);
    return true;
}

// The writes of `lines` (trace lines of one device) in order, with the reads whose rendered
// text starts with one of the options' gates ("CFG.F0 R32 0x740", "PHY.0b80 R16 0x10"), the
// waits of the options' bound or more and the held lines of the locks they name.
inline std::vector<std::string> AccessSequence(const std::vector<std::string>& lines, const sim::Device& device,
                                               const SequenceOptions& options)
{
    std::vector<std::string> out;
    SequenceMarks marks(options);
    std::vector<std::string> held;
    for (const std::string& line : lines) {
        AccessLine access;
        if (ParseHeldEvent(line, &held)) continue;
        if (!ParseAccessLine(line, &access) || IsDoorAccess(device, access)) continue;
        bool keep = access.Write;
        for (const std::string& gate : options.Gates) {
            keep = keep || access.Text.compare(0, gate.size(), gate) == 0;
        }
        if (!keep) continue;
        marks.Before(access.TimeUs, held, out);
        out.push_back(access.Text);
    }
    marks.End(out);
    return out;
}

// The same with the reads of `gates` and the waits of `waitsFromUs` or more (0: none).
inline std::vector<std::string> AccessSequence(const std::vector<std::string>& lines, const sim::Device& device,
                                               const std::vector<std::string>& gates = {}, uint64_t waitsFromUs = 0)
{
    SequenceOptions options;
    options.Gates = gates;
    options.WaitsFromUs = waitsFromUs;
    return AccessSequence(lines, device, options);
}

// `seen` with each wait line that stands where `expected` has one and lies within its margin
// (support/sequence_lines.h) written as expected: a bounded poll's own reads add to its stalls,
// so a wait is a lower bound with a margin, not an exact figure.
inline std::vector<std::string> WaitsAsExpected(const std::vector<std::string>& expected,
                                                std::vector<std::string> seen)
{
    for (size_t i = 0; i < expected.size() && i < seen.size(); ++i) {
        if (WaitWithin(expected[i], seen[i])) seen[i] = expected[i];
    }
    return seen;
}

// The sequences side by side, for a failure message that shows where they part.
inline std::string SequenceDiff(const std::vector<std::string>& expected, const std::vector<std::string>& seen)
{
    std::string text = "expected | seen\n";
    const size_t n = expected.size() > seen.size() ? expected.size() : seen.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string e = i < expected.size() ? expected[i] : "-";
        const std::string s = i < seen.size() ? seen[i] : "-";
        text += (e == s ? "  " : "! ") + e + std::string(e.size() < 30 ? 30 - e.size() : 1, ' ') + "| " + s + "\n";
    }
    return text;
}

}  // namespace qxe::test

// A whole access sequence compared with the one expected, waits within their margin.
#define EXPECT_ACCESS_SEQUENCE(expected, seen)                                                    \
    do {                                                                                          \
        const std::vector<std::string>& expected_ = (expected);                                   \
        const std::vector<std::string> seen_ = ::qxe::test::WaitsAsExpected(expected_, (seen));   \
        EXPECT_EQ(seen_, expected_) << ::qxe::test::SequenceDiff(expected_, seen_);               \
    } while (0)
