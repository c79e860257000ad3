// How far a long run (the default run's frames, a soak's events) has come, on standard error
// while it is a terminal: one line rewritten in place, a few times a second, and wiped when the
// run moves on. Output sent to a file or a pipe gets none of it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace qxe::tools {

class Progress {
public:
    Progress(std::string what, unsigned long total) : what_(std::move(what)), total_(total)
    {
        static const bool terminal = isatty(STDERR_FILENO) == 1;
        shown_ = terminal;
        Update(0);
    }
    ~Progress() { Wipe(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(unsigned long done)
    {
        if (!shown_ || (drawn_ && std::chrono::steady_clock::now() - last_ < std::chrono::milliseconds(200))) return;
        last_ = std::chrono::steady_clock::now();
        drawn_ = true;
        std::fprintf(stderr, "\r\033[Kqxe-sim: %s %lu of %lu", what_.c_str(), done, total_);
    }

    // Before a line to standard output: on the same terminal the progress line makes room for it
    // (the next Update draws it again below).
    void Hide()
    {
        static const bool outputTerminal = isatty(STDOUT_FILENO) == 1;
        if (outputTerminal) Wipe();
    }

private:
    void Wipe()
    {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

    std::string what_;
    unsigned long total_;
    bool shown_ = false;  // standard error is a terminal
    bool drawn_ = false;  // the line is on it now
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace qxe::tools
