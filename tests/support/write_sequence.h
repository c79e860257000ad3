// Whole write sequences as tests type them: one line per write in the model's log format
// ("<space> W<width> <address> <value>", as LoggedWrite::Line prints it), with a shorthand for a
// run of equal writes to consecutive registers ("EXTMAC W32 0x0..0x7c 0x00000000": every
// address from the first to the last, one register width apart). A value of "*" stands for a
// word the hardware's documentation leaves to the maker (the words of a code image): any value
// matches it, the space, width and address must. Tests compare the log of a routine with such
// a list whole: a missing, extra, reordered or wrong write fails. A list may carry the waits
// and the locks of its steps as well ("wait 20 ms", "held PhyAccessLock": support/
// sequence_lines.h) when the log is read with the options that show them; each log entry's
// context then holds the locks of its write (HeldLockContext).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qxe_host.h>
#include <qxe_sim.h>

#include "support/sequence_lines.h"

namespace qxe::test {

using WriteLines = std::vector<std::string>;

// Expands the shorthand of one line into the writes it stands for. A line that starts with
// "unlocked " stands for writes that each need the configuration-write unlock: every one is
// framed by EepromCommandReg := 0xC0 and := 0x00 (bits 7-6 set, then cleared, from 0).
inline void ExpandWriteLine(const std::string& text, WriteLines& out)
{
    static const char kUnlocked[] = "unlocked ";
    const bool unlocked = text.compare(0, sizeof kUnlocked - 1, kUnlocked) == 0;
    const std::string line = unlocked ? text.substr(sizeof kUnlocked - 1) : text;
    auto put = [&](const std::string& write) {
        if (unlocked) out.push_back("MMIO W8 0x50 0xc0");
        out.push_back(write);
        if (unlocked) out.push_back("MMIO W8 0x50 0x00");
    };
    char token[32] = {};
    char width[8] = {};
    char address[48] = {};
    char value[24] = {};
    if (std::sscanf(line.c_str(), "%31s %7s %47s %23s", token, width, address, value) != 4) {
        put(line);
        return;
    }
    const char* dots = std::strstr(address, "..");
    if (dots == nullptr) {
        put(line);
        return;
    }
    const unsigned long first = std::strtoul(address, nullptr, 16);
    const unsigned long last = std::strtoul(dots + 2, nullptr, 16);
    const unsigned long step = std::strtoul(width + 1, nullptr, 10) / 8;
    for (unsigned long a = first; step != 0 && a <= last; a += step) {
        char write[96];
        std::snprintf(write, sizeof write, "%s %s 0x%lx %s", token, width, a, value);
        put(write);
    }
}

// The held lines of a list put as a comparison renders them (support/sequence_lines.h): where
// several held lines and waits stand together before an access, the waits first and then the
// last held line, dropped when it names the locks already held; none after the last access.
// So each block of a sequence may name the locks of its own steps in a held line at its start,
// whatever the block before it held.
inline WriteLines HeldAsRendered(const WriteLines& lines)
{
    WriteLines out;
    std::string state = "held -";
    std::string pending;
    for (const std::string& line : lines) {
        if (line.compare(0, 5, "held ") == 0) {
            pending = line;
            continue;
        }
        unsigned long n = 0;
        bool ms = false;
        if (ParseWaitLine(line, &n, &ms)) {
            out.push_back(line);
            continue;
        }
        if (!pending.empty() && pending != state) {
            out.push_back(pending);
            state = pending;
        }
        pending.clear();
        out.push_back(line);
    }
    return out;
}

// The writes of several blocks of lines, in order, their held lines as rendered.
inline WriteLines Expand(const std::vector<const WriteLines*>& blocks)
{
    WriteLines out;
    for (const WriteLines* block : blocks) {
        for (const std::string& line : *block) ExpandWriteLine(line, out);
    }
    return HeldAsRendered(out);
}

// The device's writes since the mark in every space, the door registers left out (the
// indirect-space lines show what went through them).
inline WriteLines LoggedLines(sim::Trace& log, const char* mark, unsigned device)
{
    WriteLines out;
    for (const sim::LoggedWrite& w : log.WritesSince(mark, sim::LogSpace::Any, device)) {
        if (w.Space != sim::LogSpace::Door) out.push_back(w.Line());
    }
    return out;
}

// The same with the waits and the held lines the options ask for (their Gates do not apply:
// the log keeps writes only). The entries' context must name the locks held
// (Trace::SetWriteContext(HeldLockContext)) for the held lines to show them.
inline WriteLines LoggedLines(sim::Trace& log, const char* mark, unsigned device, const SequenceOptions& options)
{
    WriteLines out;
    SequenceMarks marks(options);
    for (const sim::LoggedWrite& w : log.WritesSince(mark, sim::LogSpace::Any, device)) {
        if (w.Space == sim::LogSpace::Door) continue;
        marks.Before(w.TimeUs, LockNames(w.Context), out);
        out.push_back(w.Line());
    }
    marks.End(out);
    return out;
}

// The same for the writes between two marks.
inline WriteLines LoggedLinesBetween(sim::Trace& log, const char* mark, const char* to, unsigned device,
                                     const SequenceOptions& options)
{
    WriteLines out;
    SequenceMarks marks(options);
    for (const sim::LoggedWrite& w : log.WritesBetween(mark, to, sim::LogSpace::Any, device)) {
        if (w.Space == sim::LogSpace::Door) continue;
        marks.Before(w.TimeUs, LockNames(w.Context), out);
        out.push_back(w.Line());
    }
    return out;
}

// A write log context: the locks the host's current processor holds, outermost first.
inline std::string HeldLockContext()
{
    std::string held;
    for (const std::string& name : host::Get().LocksHeld()) held += (held.empty() ? "" : " ") + name;
    return held;
}

// TRUE when the written line is the expected one; an expected value of "*" takes any value, an
// expected wait any seen wait within its margin.
inline bool WriteMatches(const std::string& actual, const std::string& expected)
{
    if (WaitWithin(expected, actual)) return true;
    const size_t n = expected.size();
    if (n >= 2 && expected.compare(n - 2, 2, " *") == 0) {
        const size_t cut = actual.rfind(' ');
        return cut != std::string::npos && actual.compare(0, cut + 1, expected, 0, n - 1) == 0;
    }
    return actual == expected;
}

// Compares two write lists and, when they differ, names the first difference with the writes
// around it on both sides.
inline ::testing::AssertionResult SameWrites(const WriteLines& actual, const WriteLines& expected)
{
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && WriteMatches(actual[i], expected[i])) i++;
    if (i == actual.size() && i == expected.size()) return ::testing::AssertionSuccess();
    auto window = [i](const WriteLines& lines) {
        std::string text;
        const size_t from = i >= 3 ? i - 3 : 0;
        for (size_t k = from; k < lines.size() && k < i + 6; k++) {
            text += (k == i ? "  > " : "    ") + lines[k] + "\n";
        }
        return text;
    };
    return ::testing::AssertionFailure() << "first difference at write " << i << " (" << actual.size()
                                         << " written, " << expected.size() << " expected)\nwritten:\n"
                                         << window(actual) << "expected:\n" << window(expected);
}

}  // namespace qxe::test
