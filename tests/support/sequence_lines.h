// The lines a whole-sequence comparison may carry beside the accesses themselves, so that a
// row that already covers a step also covers its wait and the lock it runs under:
//
//   "wait <n> ms"        a gap of a millisecond or more between two kept accesses (rounded down)
//   "wait <n> us"        a shorter gap, shown only when the test's bound is below a millisecond
//   "held <lock> ..."    the locks held at the accesses that follow, of those the test names,
//                        outermost first, named as the driver names them ("PhyAccessLock",
//                        "RecvLock[0]"); "held -" when none of them is held any more
//
// A wait line stands before the access it delays (or last, for a wait before the routine
// returns, when the test gives the time it returned); a held line follows it (before the same
// access) and appears only where the set of named locks changes, starting from none. A lock
// dropped and taken again between two accesses does not show: the row names the locks each
// write runs under, not every release. Expected waits are lower bounds with a margin: a seen
// wait matches an expected "wait N <unit>" when it has the same unit and lies within N to
// 2N + 1 (a bounded poll's own reads add to its stalls).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxe::test {

struct SequenceOptions {
    std::vector<std::string> Gates;   // reads kept: rendered text starts with one (access sequences)
    uint64_t WaitsFromUs = 0;         // gaps of at least this long shown as waits (0: none)
    std::vector<std::string> Locks;   // locks shown in held lines (empty: none)
    uint64_t EndUs = 0;               // when the routine returned: a wait after the last kept access
                                      // shows as a last line (0: not shown)
};

inline std::string WaitLine(uint64_t gapUs)
{
    return gapUs >= 1000 ? "wait " + std::to_string(gapUs / 1000) + " ms" : "wait " + std::to_string(gapUs) + " us";
}

// TRUE for a wait line; its figure and whether it counts milliseconds.
inline bool ParseWaitLine(const std::string& line, unsigned long* value, bool* ms)
{
    char unit[4] = {};
    if (std::sscanf(line.c_str(), "wait %lu %3s", value, unit) != 2) return false;
    const std::string u = unit;
    if (u != "ms" && u != "us") return false;
    *ms = u == "ms";
    return true;
}

// TRUE when the seen wait line satisfies the expected one (same unit, N <= M <= 2N + 1).
inline bool WaitWithin(const std::string& expected, const std::string& seen)
{
    unsigned long want = 0, got = 0;
    bool wantMs = false, gotMs = false;
    return ParseWaitLine(expected, &want, &wantMs) && ParseWaitLine(seen, &got, &gotMs) && wantMs == gotMs &&
           got >= want && got <= 2 * want + 1;
}

// A verifier lock name without its owner ("Adapter->PhyAccessLock" is "PhyAccessLock").
inline std::string LockShortName(const std::string& name)
{
    const size_t arrow = name.rfind("->");
    return arrow == std::string::npos ? name : name.substr(arrow + 2);
}

// The held line for the locks held (verifier names, outermost first) among those shown.
inline std::string HeldLine(const std::vector<std::string>& held, const std::vector<std::string>& shown)
{
    std::string line = "held";
    for (const std::string& name : held) {
        const std::string s = LockShortName(name);
        for (const std::string& want : shown) {
            if (s == want) {
                line += " " + s;
                break;
            }
        }
    }
    return line == "held" ? "held -" : line;
}

// Splits a space-separated list of lock names (a write log entry's context).
inline std::vector<std::string> LockNames(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at) out.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return out;
}

// Puts the wait and held lines before each kept access of a sequence being rendered.
class SequenceMarks {
public:
    explicit SequenceMarks(const SequenceOptions& options) : options_(options) {}

    void Before(uint64_t timeUs, const std::vector<std::string>& held, std::vector<std::string>& out)
    {
        if (options_.WaitsFromUs != 0 && !first_ && timeUs - last_ >= options_.WaitsFromUs) {
            out.push_back(WaitLine(timeUs - last_));
        }
        first_ = false;
        last_ = timeUs;
        if (!options_.Locks.empty()) {
            std::string line = HeldLine(held, options_.Locks);
            if (line != held_) out.push_back(line);
            held_ = line;
        }
    }

    // The wait between the last kept access and the routine's return, when the options give it.
    void End(std::vector<std::string>& out) const
    {
        if (options_.WaitsFromUs != 0 && options_.EndUs != 0 && !first_ && options_.EndUs - last_ >= options_.WaitsFromUs) {
            out.push_back(WaitLine(options_.EndUs - last_));
        }
    }

private:
    SequenceOptions options_;
    bool first_ = true;
    uint64_t last_ = 0;
    std::string held_ = "held -";
};

// While on, the trace puts an event "<time> EVT held <lock> ..." (the locks the processor
// holds, outermost first, as the verifier names them) before each access whose locks differ
// from the last ones recorded, for access sequences that show the locks of their steps
// (support/access_sequence.h); the access trace of the register tests (hw/hw_access_fixture.h)
// writes them. Off at the start of every test (DriverTest::SetUp).
inline bool& HeldLocksInTrace()
{
    static bool on = false;
    return on;
}
inline std::string& LastHeldInTrace()
{
    static std::string held;
    return held;
}
inline void WatchHeldLocks(bool on = true)
{
    HeldLocksInTrace() = on;
    LastHeldInTrace().clear();
}

}  // namespace qxe::test
