// Standard output of qxe-sim and qxe-stress is the run's record: its lines and the summary or
// result line that scripts read. A write there that failed (a full disk, /dev/full) fails the
// run as a trace that cannot be written does, instead of ending it with the status of a run
// whose record nobody got.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qxe::tools {

// The reason the last write noted failed (0: none failed). Line by line, a failed write leaves
// nothing for a later flush to fail on: the error of the last line is kept where it is printed.
inline int& OutputError()
{
    static int error = 0;
    return error;
}

// Notes what a print call returned (negative: it failed, errno says why).
inline void NoteOutput(int printed)
{
    if (printed < 0 && OutputError() == 0) OutputError() = errno != 0 ? errno : EIO;
}

// True, with the reason on standard error (once), when a write to standard output failed or what
// it still holds cannot be written.
inline bool StandardOutputFailed(const char* tool)
{
    static bool told = false;
    errno = 0;
    NoteOutput(std::fflush(stdout) == 0 ? 0 : -1);
    if (!std::ferror(stdout) && OutputError() == 0) return false;
    if (!told)
        std::fprintf(stderr, "%s: cannot write standard output%s%s\n", tool,
                     OutputError() != 0 ? ": " : "", OutputError() != 0 ? std::strerror(OutputError()) : "");
    told = true;
    return true;
}

// The exit status of a run that ends now: 2 when its standard output was not written whole, else
// `status`.
inline int ExitStatus(const char* tool, int status) { return StandardOutputFailed(tool) ? 2 : status; }

}  // namespace qxe::tools
