// The text files qxe-sim is given (a script, a registry file), read whole before the driver
// loads, so that a path that is wrong stops the run with its reason instead of an empty file.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qxe::tools {

// Text from a file or the command line as it may be printed: a control byte (a NUL would cut
// the message, others act on the terminal) as \xHH.
inline std::string Printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
        out += escaped;
    }
    return out;
}

// A word from the input as an error message echoes it: a long one (a number of 100,000 digits)
// is cut to its start and its length, so that the reason after it stays readable.
inline std::string Excerpt(const std::string& word)
{
    constexpr size_t kShown = 24;
    if (word.size() <= 2 * kShown) return word;
    return word.substr(0, kShown) + "... (" + std::to_string(word.size()) + " characters)";
}

// False with *error saying why when the path is a directory or cannot be opened or read.
inline bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* error)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        *error = path + " is a directory, not a file";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    for (std::string line; std::getline(in, line);) lines->push_back(line);
    // An editor's UTF-8 byte-order mark is not part of the first line's text.
    if (!lines->empty() && lines->front().compare(0, 3, "\xEF\xBB\xBF") == 0) lines->front().erase(0, 3);
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace qxe::tools
