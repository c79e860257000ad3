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

// The length of the UTF-8 sequence that starts text[at] and the character it encodes; 0 when
// the bytes there are not valid UTF-8 (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a character past U+10FFFF).
inline size_t Utf8Sequence(const std::string& text, size_t at, char32_t* character)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *character = c;
    return length;
}

// Text from a file or the command line as it may be printed: a control character (a NUL would
// cut the message, others act on the terminal), a byte that is not valid UTF-8 (a binary file)
// and a byte-order mark inside the text (two files joined), which shows as nothing, as \xHH
// for each of its bytes.
inline std::string Printable(const std::string& text)
{
    std::string out;
    auto escape = [&](size_t at, size_t length) {
        for (size_t i = at; i < at + length; ++i) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(text[i]));
            out += escaped;
        }
    };
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            else escape(at, 1);
            ++at;
            continue;
        }
        char32_t character = 0;
        const size_t length = Utf8Sequence(text, at, &character);
        if (length == 0) {
            escape(at, 1);
            ++at;
            continue;
        }
        const bool hidden = character == 0xFEFF || character <= 0x9F;  // the mark, or a C1 control
        if (hidden) escape(at, length);
        else out.append(text, at, length);
        at += length;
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
