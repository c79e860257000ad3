// The registry file qxe-sim loads: sections of typed values.
//
//   # comment
//   [service]                      the driver's service key
//   DrvOption = dword 0x2
//   [adapter]                      the adapter's key ([adapter N]: adapter N only)
//   *JumboPacket = dword 9014
//   NetworkAddress = sz 02AABBCCDDEE
//   Blob = binary 01 02 03
//
// Numbers (dword values, adapter numbers) are decimal without leading zeros or 0x hexadecimal.
// A value set twice in one key is refused, as is any line that is not a section, a value or a
// comment; a UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qxe_host.h>

namespace qxe::tools {

struct RegistryLine {
    std::string Section;  // "service" or "adapter"
    int64_t Adapter = -1; // -1: every adapter
    unsigned Line = 0;    // in the file
    std::string Name;
    host::RegValue Value;
};

// Parses `path`; on a malformed line returns false with `error` naming the line and the reason.
bool LoadRegistryFile(const std::string& path, std::vector<RegistryLine>* lines,
                      std::string* error);

}  // namespace qxe::tools
