// The transmit descriptors the controller took, as lines tests type: one per descriptor, "<queue>
// +<slot from the queue's first one taken> <DescCmdStatus> <DescVlanInfo> <buffer>", the buffer
// named by the region of host memory it lies in ("hdr+0x100", "buf+0x36", "pad+0x0", "mdl1+0x4";
// "?0x..." for an address in no region given). Tests compare the whole list with one typed from
// the descriptor format: a missing, extra, reordered or wrong descriptor fails
// (support/write_sequence.h, SameWrites).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <qxe_host.h>
#include <qxe_sim.h>

#include "support/write_sequence.h"

namespace qxe::test {

// A named range of host memory: by physical address (shared memory the driver allocated), or
// by virtual address (a mapped MDL's data, found through the mapping the controller uses).
struct HostRegion {
    const char* Name;
    uint64_t Base;
    uint64_t Size;
    bool Virtual = false;
};

// Call while the frames' mappings still stand (before completion frees them) when a region is
// virtual.
inline WriteLines DescriptorLines(const std::vector<sim::TakenTxDescriptor>& taken,
                                  const std::vector<HostRegion>& regions, uint32_t npqRing,
                                  uint32_t hpqRing = 0)
{
    WriteLines out;
    bool seen[2] = {false, false};
    uint32_t firstOf[2] = {0, 0};
    for (const sim::TakenTxDescriptor& d : taken) {
        if (!seen[d.Hpq]) {
            seen[d.Hpq] = true;
            firstOf[d.Hpq] = d.Slot;
        }
        const uint32_t first = firstOf[d.Hpq];
        const uint32_t ringSize = d.Hpq ? hpqRing : npqRing;
        std::string where;
        char text[48];
        auto name = [&](const HostRegion& r, uint64_t at) {
            if (at < r.Base || at >= r.Base + r.Size) return false;
            std::snprintf(text, sizeof text, "%s+0x%llx", r.Name, (unsigned long long)(at - r.Base));
            where = text;
            return true;
        };
        for (const HostRegion& r : regions) {
            if (!r.Virtual && name(r, d.Buffer)) break;
        }
        for (const HostRegion& r : regions) {
            if (!where.empty()) break;
            if (!r.Virtual) continue;
            // Only an address in no shared block is looked up: a live mapping's element.
            const uint64_t va = reinterpret_cast<uint64_t>(host::Get().DmaTranslate(d.Buffer, 1));
            for (const HostRegion& v : regions) {
                if (v.Virtual && name(v, va)) break;
            }
            break;
        }
        if (where.empty()) {
            std::snprintf(text, sizeof text, "?0x%llx", (unsigned long long)d.Buffer);
            where = text;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%s +%u 0x%08x 0x%08x %s", d.Hpq ? "HPQ" : "NPQ",
                      ringSize != 0 ? (d.Slot + ringSize - first) % ringSize : d.Slot - first, d.Cmd, d.Vlan,
                      where.c_str());
        out.push_back(line);
    }
    return out;
}

}  // namespace qxe::test
