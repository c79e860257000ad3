/*
 * Turns the text of a registry file into typed entries in file order, stopping at the first line
 * it refuses. LoadRegistryFile walks the lines and remembers the section last opened, which each
 * value line below it takes on. The part after the equals sign goes to ParseValue, which hands
 * dword numbers to ParseNumber; adapter numbers in section heads go there too. The helpers only
 * give a reason, and the loader puts path and line number before it.
 */
#include "registry_file.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "text_file.h"

namespace qxe::tools {
namespace {

// Strips the carriage return too, so a CRLF line ending never ends up in a value. Blank text gives
// "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A 32-bit number: decimal, or hexadecimal after 0x (flag words read best in hexadecimal). A
// leading zero is refused, as it would read as octal elsewhere. False with *why.
bool ParseNumber(const std::string& text, uint32_t* value, std::string* why) {
    // A bare "0x" does not count as hexadecimal: it is checked as decimal and fails on the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Empty text fails here, and a sign fails the digit check: "-1" is refused.
    bool ok = !digits.empty();
    for (char c : digits)
        ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    if (!ok) {
        *why = "\"" + Excerpt(text) + "\" is not a number (decimal, or hexadecimal after 0x)";
        return false;
    }
    if (!hex && digits[0] == '0' && digits.size() > 1) {
        *why = Excerpt(text) + " has a leading zero, which would read as octal: write it in decimal without one, or in "
                      "hexadecimal after 0x";
        return false;
    }
    // Leading zeros after 0x are harmless; more than 32 bits are not.
    const size_t first = digits.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
    // The length is checked before converting, so stoull cannot throw: ten decimal digits always
    // fit in 64 bits. 4294967296 has ten digits and is caught by the comparison below.
    const unsigned long long v =
        significant.size() > (hex ? 8u : 10u) ? ~0ull : std::stoull(significant, nullptr, hex ? 16 : 10);
    if (v > 0xFFFFFFFFull) {
        *why = Excerpt(text) + " does not fit in 32 bits";
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseValue(const std::string& text, host::RegValue* value, std::string* why) {
    std::istringstream in(text);
    std::string type;
    in >> type;
    std::string rest;
    // Whatever follows the type word, inner spaces included. With nothing there, dword is refused,
    // while sz gives an empty string and binary no bytes.
    std::getline(in, rest);
    rest = Trim(rest);
    if (type == "dword") {
        uint32_t v = 0;
        if (!ParseNumber(rest, &v, why)) return false;
        *value = host::RegValue::Dword(v);
        return true;
    }
    if (type == "sz") {
        *value = host::RegValue::String(rest);
        return true;
    }
    if (type == "binary") {
        std::vector<uint8_t> bytes;
        std::istringstream hex(rest);
        std::string byte;
        while (hex >> byte) {
            // At most two hex digits, so stoul below cannot throw and its result fits in a byte.
            bool ok = byte.size() <= 2;
            for (char c : byte) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
            if (!ok) {
                *why = "\"" + Excerpt(byte) + "\" is not a byte: binary takes pairs of hex digits";
                return false;
            }
            bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
        }
        *value = host::RegValue::Binary(std::move(bytes));
        return true;
    }
    *why = "expected NAME = dword N | sz TEXT | binary HEX...";
    return false;
}

}  // namespace

// Entries read before a refused line stay in *lines, so use them only when this returns true.
bool LoadRegistryFile(const std::string& path, std::vector<RegistryLine>* lines,
                      std::string* error) {
    std::vector<std::string> text;
    if (!ReadLines(path, &text, error)) return false;
    std::string section;
    int64_t adapter = -1;
    // Where each value was set, by key and name as the registry compares names (ignoring case):
    // a second setting would silently replace the first.
    std::map<std::string, unsigned> setAt;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned number = static_cast<unsigned>(i + 1);
        std::string line = Trim(text[i]);
        if (line.empty() || line[0] == '#') continue;
        auto bad = [&](const std::string& why) {
            *error = path + ":" + std::to_string(number) + ": " + Printable(why);
            return false;
        };
        if (line.front() == '[') {
            constexpr const char* form = "expected [service], [adapter] or [adapter N]";
            const std::string shown = Excerpt(line);
            // This also refuses a lone "[", so the substr below has at least two characters to
            // drop.
            if (line.back() != ']') return bad(shown + ": unterminated section; " + form);
            std::istringstream head(line.substr(1, line.size() - 2));
            std::vector<std::string> words;
            for (std::string w; head >> w;) words.push_back(w);
            if (words.empty() || (words[0] != "service" && words[0] != "adapter"))
                return bad(shown + ": unknown section; " + form);
            if (words.size() > (words[0] == "adapter" ? 2u : 1u)) return bad(shown + ": " + form);
            section = words[0];
            // Without this, a plain [adapter] after [adapter 3] would still be tied to adapter 3.
            adapter = -1;
            if (words.size() == 2) {
                uint32_t v = 0;
                std::string why;
                if (!ParseNumber(words[1], &v, &why)) return bad(shown + ": the adapter number " + why);
                // Widened to 64 bits, so even 0xFFFFFFFF stays distinct from the -1 of a head
                // without a number.
                adapter = v;
            }
            continue;
        }
        if (section.empty()) return bad("value outside a section");
        // The first equals sign splits the line; later ones belong to the value: "A = sz x=y" sets
        // A to "x=y".
        size_t eq = line.find('=');
        if (eq == std::string::npos) return bad("expected NAME = TYPE VALUE");
        RegistryLine entry{section, adapter, number, Trim(line.substr(0, eq)), {}};
        if (entry.Name.empty()) return bad("expected NAME = TYPE VALUE");
        std::string why;
        if (!ParseValue(Trim(line.substr(eq + 1)), &entry.Value, &why)) return bad(entry.Name + ": " + why);
        // [adapter] counts as number 0 here, so it clashes with [adapter 0] but not with [adapter
        // 1]: *JumboPacket under either of the first two gives "adapter 0 *jumbopacket".
        std::string key = section + " " + std::to_string(std::max<int64_t>(adapter, 0)) + " " + entry.Name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        // emplace leaves an existing entry alone, so at->second is still the line of the first
        // setting.
        if (const auto [at, first] = setAt.emplace(key, number); !first)
            return bad(entry.Name + " is set again: line " + std::to_string(at->second) +
                       " sets it in the same key already (names ignore case); give it once");
        lines->push_back(std::move(entry));
    }
    return true;
}

}  // namespace qxe::tools
