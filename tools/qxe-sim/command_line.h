// The command lines of qxe-sim and qxe-stress, read the same way: each option once, its value
// after a space, numbers without leading zeros. A mistake is refused with the word at fault, the
// form expected and the usage, exit status 2, before anything runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text_file.h"

namespace qxe::tools {

// An option as --help lists it: the name, the value it takes ("" for none), what it does.
struct OptionHelp {
    const char* Name;
    const char* Value;
    const char* Meaning;
};

class CommandLine {
public:
    CommandLine(const char* tool, const char* usage, const OptionHelp* options, size_t count, int argc, char** argv)
        : tool_(tool), usage_(usage), options_(options), count_(count), argc_(argc), argv_(argv)
    {
    }

    // Why the command line cannot run as given, and the usage; exit status 2.
    [[noreturn]] void Refuse(const std::string& why) const
    {
        std::fprintf(stderr, "%s: %s\n%s", tool_, Printable(why).c_str(), usage_);
        std::exit(2);
    }

    // The next option into *option; false after the last. An option the table lacks, "--name=value"
    // and an option given a second time (its first value would be lost) are refused.
    bool Next(std::string* option)
    {
        if (++at_ >= argc_) return false;
        std::string arg = argv_[at_];
        if (arg == "-h" && Find("--help") != nullptr) arg = "--help";
        const OptionHelp* known = Find(arg);
        if (known == nullptr) {
            // "--frames=5": the value is the next word, as everywhere on this command line.
            if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
                const OptionHelp* o = Find(arg.substr(0, eq));
                if (o != nullptr && *o->Value != '\0')
                    Refuse("unknown option " + Excerpt(arg) + ": write the value after a space, " + o->Name + " " +
                           Excerpt(arg.substr(eq + 1)));
            }
            Refuse("unknown option " + Excerpt(arg));
        }
        if (Has(arg.c_str())) Refuse(arg + " is given twice: give it once");
        given_.push_back(arg);
        *option = arg;
        return true;
    }

    // The value of the option just read. Never the next option ("--trace --chip 5" lacks the
    // trace's file) and never empty (a shell variable left empty would otherwise drop the option).
    std::string Value()
    {
        const std::string& option = given_.back();
        if (at_ + 1 >= argc_) Refuse("missing value for " + option);
        const std::string next = argv_[at_ + 1];
        if (next.rfind("--", 0) == 0) Refuse(option + " lacks its value: " + next + " is an option, not its value");
        if (next.empty()) Refuse(option + " is given an empty value: it takes " + Find(option)->Value);
        ++at_;
        return next;
    }

    bool Has(const char* option) const
    {
        for (const std::string& g : given_)
            if (g == option) return true;
        return false;
    }

    const OptionHelp* Find(const std::string& name) const
    {
        for (size_t i = 0; i < count_; ++i)
            if (name == options_[i].Name) return &options_[i];
        return nullptr;
    }

    // Every option with its value and meaning, one a line, as --help lists them.
    void PrintOptions() const
    {
        for (size_t i = 0; i < count_; ++i) {
            const OptionHelp& o = options_[i];
            const std::string form = std::string(o.Name) + (*o.Value != '\0' ? " " : "") + o.Value;
            std::printf("  %-22s %s\n", form.c_str(), o.Meaning);
        }
    }

private:
    const char* tool_;
    const char* usage_;
    const OptionHelp* options_;
    size_t count_;
    int argc_;
    char** argv_;
    int at_ = 0;
    std::vector<std::string> given_;
};

// A whole number from min to max: decimal, or hexadecimal after 0x when `hex`. A leading zero is
// refused (it reads as octal elsewhere), and so is a sign or a space.
inline bool ParseNumber(const std::string& text, unsigned long long min, unsigned long long max, bool hex,
                        unsigned long long* value)
{
    const bool isHex = hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = isHex ? text.substr(2) : text;
    bool ok = !digits.empty() && digits.size() <= 16 && (digits[0] != '0' || digits.size() == 1 || isHex);
    for (char c : digits)
        ok = ok && (isHex ? std::strchr("0123456789abcdefABCDEF", c) != nullptr : c >= '0' && c <= '9') && c != '\0';
    if (!ok) return false;
    const unsigned long long v = std::stoull(digits, nullptr, isHex ? 16 : 10);
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

// How to run a driver file of the other architecture: `file64` says which the file is. `tool` is
// this tool's name; `alsoX86`/`alsoX64` another way to start the other one (" (or ...)"), if any.
inline std::string OtherTool(bool file64, const char* tool, const char* alsoX86, const char* alsoX64)
{
    const std::string name = tool;
    return file64 ? "run it with the x86-64 tool, build/x64/tools/" + name + alsoX64
                  : "run it with the 32-bit tool under emulation, qemu-i386 -L /usr/lib32 build/x86/tools/" + name + alsoX86;
}

// What this tool is, beside a driver file of the other architecture.
inline std::string ThisTool(const char* tool)
{
    return std::string(sizeof(void*) == 8 ? "this is the x86-64 " : "this is the 32-bit ") + tool;
}

// A driver file of the other architecture cannot load into this process (the loader says "wrong
// ELF class"): which tool runs it, or "" when the file is not one.
inline std::string OtherArchitecture(const std::string& path, const char* tool, const char* alsoX86 = "",
                                     const char* alsoX64 = "")
{
    unsigned char ident[5] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    const bool read = std::fread(ident, 1, sizeof ident, f) == sizeof ident;
    std::fclose(f);
    constexpr unsigned char kClass32 = 1, kClass64 = 2;
    if (!read || std::memcmp(ident, "\x7f" "ELF", 4) != 0 || (ident[4] != kClass32 && ident[4] != kClass64)) return "";
    const bool file64 = ident[4] == kClass64;
    if (file64 == (sizeof(void*) == 8)) return "";
    return std::string(file64 ? "it is an x86-64" : "it is a 32-bit") + " driver file and " + ThisTool(tool) + ": " +
           OtherTool(file64, tool, alsoX86, alsoX64);
}

// Why a deliverable did not load, as the user can act on it: the other architecture's tool (by
// the file's class, or by its name when this tool's folder has no such file: qxe640x86 is built
// in build/x86 only), or the name without ".so" (the tool adds it), else the loader's reason.
inline std::string LoadFailure(const std::string& path, const std::string& deliverable, const std::string& loader,
                               const char* tool, const char* alsoX86 = "", const char* alsoX64 = "")
{
    if (const std::string other = OtherArchitecture(path, tool, alsoX86, alsoX64); !other.empty()) return other;
    auto endsWith = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return deliverable.size() > n && deliverable.compare(deliverable.size() - n, n, tail) == 0;
    };
    const bool x64 = sizeof(void*) == 8;
    FILE* f = std::fopen(path.c_str(), "rb");
    const bool found = f != nullptr;
    if (found) std::fclose(f);
    if (!found && endsWith(x64 ? "x86" : "x64"))
        return loader + "; " + deliverable + " names a" + (x64 ? " 32-bit" : "n x86-64") + " driver file and " +
               ThisTool(tool) + ": " + OtherTool(!x64, tool, alsoX86, alsoX64);
    if (endsWith(".so"))
        return loader + " (--deliverable takes the name without .so: --deliverable " +
               deliverable.substr(0, deliverable.size() - 3) + ")";
    return loader;
}

// The value of --deliverable: a driver file's name, which the tool looks for in the folder of
// --deliverable-dir. A path would be joined onto that folder ("DIR//abs/qxe640x64.so"): refused
// with the two options that name it.
inline std::string DeliverableName(const CommandLine& line, const std::string& value)
{
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos) return value;
    std::string name = value.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.erase(name.size() - 3);
    const std::string dir = slash == 0 ? "/" : value.substr(0, slash);
    line.Refuse("--deliverable takes a driver file's name, not a path: give its folder with --deliverable-dir, "
                "--deliverable-dir " + Excerpt(dir) + " --deliverable " + Excerpt(name.empty() ? "NAME" : name));
}

}  // namespace qxe::tools
