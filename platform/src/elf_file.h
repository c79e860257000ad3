// A driver file's ELF structure as the platform reads it before the loader maps it: whether its
// own headers describe a whole file, and the contents of its named sections.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qxe::platform {

// Whether the bytes open with the ELF magic.
bool IsElf(const std::vector<char>& file);

// Why the file's own headers cannot describe it ("" when they can): the header, the program
// and section header tables and every segment and section with bytes in the file must lie
// inside it. The loader maps segments without looking at the file's size, and a read of a page
// past the end kills the process (SIGBUS) instead of failing the load.
std::string ElfLayoutFault(const std::vector<char>& file);

// The named sections' contents (".qxe_version", ".qxe_msgtab" up to their first NUL, the lock
// order record whole) of a file whose layout is whole; sections that are missing are absent.
std::map<std::string, std::string> ElfSections(const std::vector<char>& file);

}  // namespace qxe::platform
