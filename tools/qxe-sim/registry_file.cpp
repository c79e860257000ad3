#include "registry_file.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "text_file.h"

namespace qxe::tools {
namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ParseNumber(const std::string& text, uint32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseValue(const std::string& text, host::RegValue* value) {
    std::istringstream in(text);
    std::string type;
    in >> type;
    std::string rest;
    std::getline(in, rest);
    rest = Trim(rest);
    if (type == "dword") {
        uint32_t v;
        if (!ParseNumber(rest, &v)) return false;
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
            uint32_t v;
            if (!ParseNumber("0x" + byte, &v) || v > 0xFF) return false;
            bytes.push_back(static_cast<uint8_t>(v));
        }
        *value = host::RegValue::Binary(std::move(bytes));
        return true;
    }
    return false;
}

}  // namespace

bool LoadRegistryFile(const std::string& path, std::vector<RegistryLine>* lines,
                      std::string* error) {
    std::vector<std::string> text;
    if (!ReadLines(path, &text, error)) return false;
    std::string section;
    int adapter = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t number = i + 1;
        std::string line = Trim(text[i]);
        if (line.empty() || line[0] == '#') continue;
        auto bad = [&](const char* why) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        if (line.front() == '[') {
            if (line.back() != ']') return bad("unterminated section");
            std::istringstream head(line.substr(1, line.size() - 2));
            head >> section;
            adapter = -1;
            std::string index;
            if (head >> index) {
                uint32_t v;
                if (section != "adapter" || !ParseNumber(index, &v)) return bad("bad section");
                adapter = static_cast<int>(v);
            }
            if (section != "service" && section != "adapter") return bad("unknown section");
            continue;
        }
        if (section.empty()) return bad("value outside a section");
        size_t eq = line.find('=');
        if (eq == std::string::npos) return bad("expected NAME = TYPE VALUE");
        RegistryLine entry{section, adapter, Trim(line.substr(0, eq)), {}};
        if (entry.Name.empty() || !ParseValue(Trim(line.substr(eq + 1)), &entry.Value))
            return bad("expected NAME = dword N | sz TEXT | binary HEX...");
        lines->push_back(std::move(entry));
    }
    return true;
}

}  // namespace qxe::tools
