// Which deliverable a test binary is linked against. The test sources are compiled once per
// architecture and linked once per deliverable, so they ask the driver itself: its version
// data names the build ("qxe620x86 7.103"). Tests never test the build macros.
#pragma once

namespace qxe::test {

struct BuildInfo {
    char Name[16];            // "qxe620x86"
    unsigned NdisVersion;     // 0x600, 0x620, 0x630 or 0x640
    bool X86;                 // 32-bit x86 deliverable
    unsigned DriverMajor;     // version data: 7 in "7.103"
    unsigned DriverMinor;     // 103 in "7.103"

    // The minor NDIS version as a miniport registers it: 0x620 -> 20.
    unsigned char MinorNdisVersion() const
    {
        return static_cast<unsigned char>(((NdisVersion >> 4) & 0xF) * 10 + (NdisVersion & 0xF));
    }
};

const BuildInfo& Build();

inline bool NdisAtLeast(unsigned version) { return Build().NdisVersion >= version; }

}  // namespace qxe::test
