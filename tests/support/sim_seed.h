// Values a test puts into the chip's indirect spaces before the routine under test runs, as
// the firmware or an earlier driver would have left them. They go straight into the model's
// space, not through the register window, so they appear in no trace and no write log.
#pragma once

#include <cstdint>

#include <qxe_sim.h>

namespace qxe::test {

// A byte, word or dword of EXT_MAC at any byte address, through whatever model holds the space
// on this chip; nothing on a chip without it.
inline void SeedExtMac(sim::Device& dev, uint32_t address, unsigned bytes, uint32_t value)
{
    sim::IndirectSpace* space = dev.GetSpace(sim::Space::ExtMac);
    if (space == nullptr) return;
    sim::IndirectAccess access;
    access.Via = sim::Door::ExtMac;
    access.Write = true;
    access.Address = address & ~3u;
    access.ByteEnables = static_cast<uint8_t>(((1u << bytes) - 1) << (address & 3));
    access.Data = value << (8 * (address & 3));
    space->Write(access);
}

}  // namespace qxe::test
