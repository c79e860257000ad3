#include "support/build_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The deliverable's version data, linked in from its objects.
extern "C" const char QxeVersionData[];

namespace qxe::test {

const BuildInfo& Build()
{
    static const BuildInfo info = [] {
        BuildInfo b{};
        unsigned major = 0, minor = 0;
        if (std::sscanf(QxeVersionData, "%15s %u.%u", b.Name, &major, &minor) != 3 ||
            std::strncmp(b.Name, "qxe", 3) != 0 || std::strlen(b.Name) != 9) {
            std::fprintf(stderr, "unreadable version data: %s\n", QxeVersionData);
            std::abort();
        }
        // "qxe640x64": the three digits are the NDIS version, the suffix the processor.
        b.NdisVersion = ((b.Name[3] - '0') << 8) | ((b.Name[4] - '0') << 4) | (b.Name[5] - '0');
        b.X86 = std::strcmp(b.Name + 6, "x86") == 0;
        b.DriverMajor = major;
        b.DriverMinor = minor;
        return b;
    }();
    return info;
}

}  // namespace qxe::test
