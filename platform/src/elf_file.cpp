// A driver file's ELF structure, checked against its size before the loader maps it, and its
// named sections (version data, message table, lock order).
#include "elf_file.h"

#include <qxe_lock_order.h>

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace qxe::platform {
namespace {

// Whether `length` bytes from `offset` run past a file of `size` bytes (no overflow).
bool Past(uint64_t size, uint64_t offset, uint64_t length) { return offset > size || length > size - offset; }

std::string Bytes(uint64_t offset, uint64_t length)
{
    return "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length);
}

// Copies the bytes out instead of casting a pointer, because a header's offset in the file need
// not be aligned for T. It checks no bounds: the caller must have shown that sizeof(T) bytes from
// `offset` are inside the file.
template <class T>
T At(const std::vector<char>& file, uint64_t offset)
{
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(value));
    return value;
}

// The name of section `sh` from the section-name table `names` (both inside the file); "" when
// the name does not lie inside the table.
template <class Shdr>
std::string SectionName(const std::vector<char>& file, const Shdr& names, const Shdr& sh)
{
    // The name may have no NUL before the table ends, so the scan stops there: with a 20-byte
    // table and sh_name 15, at most 5 characters are read. An empty table gives "" for each
    // section.
    if (sh.sh_name >= names.sh_size) return "";
    const char* text = file.data() + names.sh_offset + sh.sh_name;
    return std::string(text, strnlen(text, names.sh_size - sh.sh_name));
}

// The checks run in the order of the reads: a table is read only after its place in the file has
// been checked. The first fault found is the one reported.
template <class Ehdr, class Phdr, class Shdr>
std::string LayoutFault(const std::vector<char>& file)
{
    const uint64_t size = file.size();
    const std::string cut = "it is " + std::to_string(size) + " bytes long, but ";
    const std::string damaged = ": the file is cut short or damaged";
    if (size < sizeof(Ehdr)) return cut + "its ELF header takes " + std::to_string(sizeof(Ehdr)) + " bytes" + damaged;
    const auto eh = At<Ehdr>(file, 0);
    if (eh.e_phnum != 0 && eh.e_phentsize != sizeof(Phdr))
        return "its program headers are " + std::to_string(eh.e_phentsize) + " bytes each, not " +
               std::to_string(sizeof(Phdr)) + damaged;
    // The count is a 16-bit field, so the product in 64 bits cannot overflow.
    if (Past(size, eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Phdr)))
        return cut + "its program headers (" + Bytes(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Phdr)) +
               ") lie past its end" + damaged;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const auto ph = At<Phdr>(file, eh.e_phoff + uint64_t(i) * sizeof(Phdr));
        // A segment with no bytes in the file, such as one that is only zero-filled memory, may
        // carry any offset.
        if (ph.p_filesz != 0 && Past(size, ph.p_offset, ph.p_filesz))
            return cut + "its segment " + std::to_string(i) + " (" + Bytes(ph.p_offset, ph.p_filesz) +
                   ") runs past its end" + damaged;
    }
    if (eh.e_shoff == 0 && eh.e_shnum == 0) return "";  // no section headers at all
    if (eh.e_shentsize != sizeof(Shdr))
        return "its section headers are " + std::to_string(eh.e_shentsize) + " bytes each, not " +
               std::to_string(sizeof(Shdr)) + damaged;
    if (Past(size, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Shdr)))
        return cut + "its section headers (" + Bytes(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Shdr)) +
               ") lie past its end" + damaged;
    // This also refuses a file with a section table offset but a count of 0, since no index is
    // below 0. After it, the names' header can be read.
    if (eh.e_shstrndx >= eh.e_shnum)
        return "its section names are in section " + std::to_string(eh.e_shstrndx) + " of " +
               std::to_string(eh.e_shnum) + damaged;
    auto section = [&](unsigned i) { return At<Shdr>(file, eh.e_shoff + uint64_t(i) * sizeof(Shdr)); };
    const Shdr names = section(eh.e_shstrndx);
    // The name table is checked before the loop, because the loop's message looks up the faulty
    // section's name in it.
    if (names.sh_type == SHT_NOBITS || Past(size, names.sh_offset, names.sh_size))
        return cut + "its section names (" + Bytes(names.sh_offset, names.sh_size) + ") lie past its end" + damaged;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Shdr sh = section(i);
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || !Past(size, sh.sh_offset, sh.sh_size)) continue;
        const std::string name = SectionName(file, names, sh);
        return cut + "its section " + (name.empty() ? std::to_string(i) : name) + " (" +
               Bytes(sh.sh_offset, sh.sh_size) + ") runs past its end" + damaged;
    }
    return "";
}

// Works only on a file for which LayoutFault returned "": the offsets and sizes are used here
// without another check.
template <class Ehdr, class Shdr>
std::map<std::string, std::string> Sections(const std::vector<char>& file)
{
    std::map<std::string, std::string> out;
    const auto eh = At<Ehdr>(file, 0);
    // A file without section headers passes the layout check, and its e_shstrndx then points at
    // nothing.
    if (eh.e_shnum == 0) return out;
    auto section = [&](unsigned i) { return At<Shdr>(file, eh.e_shoff + uint64_t(i) * sizeof(Shdr)); };
    const Shdr names = section(eh.e_shstrndx);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Shdr sh = section(i);
        // The layout check passes over the offset and size of such a section, as it has no bytes
        // in the file, so they must not be used for a copy.
        if (sh.sh_type == SHT_NOBITS) continue;
        const std::string name = SectionName(file, names, sh);
        const std::string bytes(file.data() + sh.sh_offset, sh.sh_size);
        if (name == ".qxe_version" || name == ".qxe_msgtab") {
            // Without a NUL, find gives npos and substr keeps the whole section. If two sections
            // share a name, the later one wins.
            out[name] = bytes.substr(0, bytes.find('\0'));
        } else if (name == QXE_LOCK_ORDER_SECTION) {
            out[name] = bytes;  // a binary record
        }
    }
    return out;
}

}  // namespace

bool IsElf(const std::vector<char>& file)
{
    // The size test comes first: more than EI_CLASS bytes cover the four magic bytes and the class
    // byte that the callers read next.
    return file.size() > EI_CLASS && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0;
}

std::string ElfLayoutFault(const std::vector<char>& file)
{
    if (!IsElf(file)) return "it is not an ELF file";
    switch (file[EI_CLASS]) {
    case ELFCLASS64:
        return LayoutFault<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(file);
    case ELFCLASS32:
        return LayoutFault<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(file);
    default:
        // The cast keeps a class byte of 0xFF from printing as -1 where char is signed.
        return "its ELF class " + std::to_string(static_cast<unsigned char>(file[EI_CLASS])) + " is neither 32- nor 64-bit";
    }
}

std::map<std::string, std::string> ElfSections(const std::vector<char>& file)
{
    // The full check is repeated here, so a caller may pass an unchecked file; a damaged one gives
    // the same empty map as one without these sections.
    if (!ElfLayoutFault(file).empty()) return {};
    return file[EI_CLASS] == ELFCLASS64 ? Sections<Elf64_Ehdr, Elf64_Shdr>(file) : Sections<Elf32_Ehdr, Elf32_Shdr>(file);
}

}  // namespace qxe::platform
