// Fixture of the wake tests: an adapter on a simulated chip of a given wake-frame layout, the
// OS's pattern records built byte by byte, and the known patterns with the CRC-16 values of the
// reference in wake_crc_reference.py (written independently of the driver).
#pragma once

#include <cstring>
#include <vector>

#include "requests/oid_fixture.h"
#include "hw_access.h"
#include "hw/helpers.h"
#include "power/wake_frames.h"
#include "power/wake_indications.h"
#include "requests/wake_patterns.h"

namespace qxe::test {

using Bytes = std::vector<uint8_t>;

// A chip and its wake hardware as the hardware description gives them.
struct WakeChip {
    int Chip;
    UCHAR Style;            // wake-frame register layout
    ULONG CrcSlots;         // first pool: 64-byte patterns
    ULONG PatternSlots;     // second pool: 128-byte patterns
    UCHAR RawStyle;         // where the sleep wake engine keeps raw pattern bytes (0 none)
    UCHAR Capture;          // wake-packet capture style (0 none)
};

inline constexpr WakeChip kLayouts[] = {
    {5, 1, 2, 3, 0, 0},   {9, 2, 0, 6, 0, 0},   {14, 3, 0, 8, 0, 0},
    {13, 4, 2, 6, 0, 0},  {6, 5, 2, 6, 0, 0},   {39, 6, 0, 8, 0, 0},
    {59, 7, 0, 16, 1, 2}, {57, 8, 0, 32, 2, 2}, {62, 9, 0, 32, 2, 2},
};

inline Bytes Ramp(size_t n, uint8_t step, uint8_t start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(start + step * i);
    return b;
}

// A 60-byte IPv4 frame to the station: header, then a ramp (as the reference builds it).
inline Bytes WakeFrame()
{
    Bytes f = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x00};
    Bytes tail = Ramp(46, 3, 0x45);
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

inline Bytes WakeFramePrefix(size_t n)
{
    const Bytes frame = WakeFrame();
    return Bytes(frame.begin(), frame.begin() + n);
}

// The reference's vectors.
struct KnownPattern {
    Bytes Pattern;
    Bytes Mask;
    uint16_t Crc;
};
inline KnownPattern FrameFields()
{
    return {WakeFramePrefix(40), {0x3F, 0x30, 0x00, 0xC0, 0x03}, 0x99FD};
}
inline KnownPattern Ramp100() { return {Ramp(100, 7, 3), Bytes(13, 0xFF), 0x8B06}; }
constexpr uint16_t kRamp100First64Crc = 0x8361;
// 129 bytes and a 15-byte mask: 144 bytes, what a slot's record holds.
inline KnownPattern Ramp129() { return {Ramp(129, 7, 3), Bytes(15, 0xFF), 0x08FF}; }
inline KnownPattern Abc() { return {{'a', 'b', 'c'}, {0x07}, 0x5B86}; }

// NDIS_PM_PACKET_PATTERN: Priority, Reserved, MaskSize, PatternOffset, PatternSize, Flags; the
// mask at 24, the pattern right after it.
inline Bytes PacketPattern(const Bytes& mask, const Bytes& pattern, uint32_t priority = 0)
{
    Bytes b(24);
    const uint32_t f[6] = {priority, 0, uint32_t(mask.size()), uint32_t(24 + mask.size()), uint32_t(pattern.size()), 0};
    std::memcpy(b.data(), f, sizeof f);
    b.insert(b.end(), mask.begin(), mask.end());
    b.insert(b.end(), pattern.begin(), pattern.end());
    return b;
}

inline void PutU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// NDIS_PM_PARAMETERS (20 bytes): header 0x80/2/20, EnabledWoLPacketPatterns at 4,
// EnabledProtocolOffloads at 8, WakeUpFlags at 12.
inline Bytes PmParameters(uint32_t patterns, uint32_t offloads, uint32_t wakeUpFlags)
{
    Bytes b(20);
    b[0] = 0x80;
    b[1] = 2;
    b[2] = 20;
    PutU32(b, 4, patterns);
    PutU32(b, 8, offloads);
    PutU32(b, 12, wakeUpFlags);
    return b;
}

// NDIS_PM_WOL_PATTERN (196 bytes): header 0x80/1/196, Priority at 8, type at 12, PatternId at
// 148, NextWoLPatternOffset at 152, bitmap MaskOffset/MaskSize/PatternOffset/PatternSize at
// 160-175; mask and pattern follow the record.
inline Bytes WolPattern(uint32_t id, const Bytes& mask, const Bytes& pattern, uint32_t type = 1)
{
    Bytes b(196);
    b[0] = 0x80;
    b[1] = 1;
    b[2] = 196;
    PutU32(b, 12, type);
    PutU32(b, 148, id);
    PutU32(b, 160, 196);
    PutU32(b, 164, uint32_t(mask.size()));
    PutU32(b, 168, uint32_t(196 + mask.size()));
    PutU32(b, 172, uint32_t(pattern.size()));
    b.insert(b.end(), mask.begin(), mask.end());
    b.insert(b.end(), pattern.begin(), pattern.end());
    return b;
}

// NDIS_PM_PROTOCOL_OFFLOAD (240 bytes): type at 12 (1 ARP, 2 NS, 3 both), id at 148, next at
// 152, parameters at 160.
inline Bytes ProtocolOffload(uint32_t type, uint32_t id)
{
    Bytes b(240);
    b[0] = 0x80;
    b[1] = 1;
    b[2] = 240;
    PutU32(b, 12, type);
    PutU32(b, 148, id);
    PutU32(b, 160, 0x5);
    for (size_t i = 164; i < 234; i++) b[i] = uint8_t(i);
    return b;
}

class WakeTest : public OidTest {
protected:
    // A new host for the next case of a table: the previous one is checked for leaks and
    // verifier failures on the way out.
    void Fresh()
    {
        TearDown();
        SetUp();
    }

    // An adapter on the chip with its wake hardware and power management usable; More runs last.
    int StartWake(const WakeChip& c, const std::function<void(PMP_ADAPTER)>& more = {})
    {
        return Start(c.Chip, [c, more](PMP_ADAPTER a) {
            a->PmeD3ColdCapable = 1;
            a->WakeFrameStyle = c.Style;
            a->WakeCrcSlotCount = c.CrcSlots;
            a->WakePatternSlotCount = c.PatternSlots;
            a->ExtMac17ABit3Capable = c.RawStyle;
            a->WakeEngineEnabled = c.RawStyle != 0;
            a->WakeCaptureStyle = c.Capture;
            a->WakeCaptureSupported = c.Capture == 2;
            if (more) more(a);
        });
    }

    NDIS_STATUS AddPattern(const KnownPattern& p, uint32_t priority = 0)
    {
        return Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(p.Mask, p.Pattern, priority)).Status;
    }

    // The sleep path's call: PmLock held.
    void Program(int device = 0)
    {
        PMP_ADAPTER a = Adapter(device);
        Run([a] {
            NdisAcquireSpinLock(&a->PmLock);
            NICProgramWakePatternRegs(a, TRUE);
            NdisReleaseSpinLock(&a->PmLock);
        });
    }
    void Clear(int device = 0)
    {
        PMP_ADAPTER a = Adapter(device);
        Run([a] { HwClearWakeUpFrames(a, TRUE); });
    }

    // The indirect spaces as the chip holds them (no door, no trace).
    uint32_t ExtMac(uint32_t address, int device = 0)
    {
        sim::IndirectAccess access;
        access.Via = sim::Door::ExtMac;
        access.Address = address & ~3u;
        return Dev(device).GetSpace(sim::Space::ExtMac)->Read(access) >> (8 * (address & 2));
    }
    uint16_t Ocp(uint32_t address, int device = 0)
    {
        sim::IndirectAccess access;
        access.Via = sim::Door::MacOcp;
        access.Address = address & ~1u;
        access.ByteEnables = 0x3;
        return uint16_t(Dev(device).GetSpace(sim::Space::MacOcp)->Read(access));
    }
    void SetExtMac(uint32_t address, uint32_t value, uint8_t lanes = 0xF, int device = 0)
    {
        sim::IndirectAccess access;
        access.Via = sim::Door::ExtMac;
        access.Write = true;
        access.Address = address & ~3u;
        access.ByteEnables = lanes;
        access.Data = value;
        Dev(device).GetSpace(sim::Space::ExtMac)->Write(access);
    }
};

}  // namespace qxe::test
