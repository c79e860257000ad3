// The Internet checksum (one's-complement sum of big-endian 16-bit words), the big-endian field
// accessors and the IPv6 extension-header walk the send and receive checks share. Callers bound
// every range by the frame.
#pragma once

#include <ndis.h>

inline USHORT MpBe16(const UCHAR* p)
{
    return static_cast<USHORT>((p[0] << 8) | p[1]);
}

inline ULONG MpBe32(const UCHAR* p)
{
    return (static_cast<ULONG>(p[0]) << 24) | (static_cast<ULONG>(p[1]) << 16) | (static_cast<ULONG>(p[2]) << 8) |
           p[3];
}

inline VOID MpPutBe16(PUCHAR p, USHORT v)
{
    p[0] = static_cast<UCHAR>(v >> 8);
    p[1] = static_cast<UCHAR>(v);
}

inline VOID MpPutBe32(PUCHAR p, ULONG v)
{
    MpPutBe16(p, static_cast<USHORT>(v >> 16));
    MpPutBe16(p + 2, static_cast<USHORT>(v));
}

// Adds a byte range to a running sum; an odd last byte is padded with zero. The carries are
// folded as they come, so any frame length fits.
inline ULONG MpOnesSum(const UCHAR* Data, ULONG Length, ULONG Sum)
{
    ULONG i = 0;
    for (; i + 1 < Length; i += 2) {
        Sum += MpBe16(Data + i);
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    if (i < Length) {
        Sum += static_cast<ULONG>(Data[i]) << 8;
    }
    return Sum;
}

inline USHORT MpFoldSum(ULONG Sum)
{
    while (Sum >> 16) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<USHORT>(Sum);
}

// Walks the IPv6 extension headers both checks understand (hop-by-hop, routing, destination
// options) from the fixed header of an untagged frame. TRUE when the walk ends at a TCP or UDP
// header that starts inside Length, with its protocol, offset, the extension bytes skipped and
// the offset of the destination address its pseudo-header takes: the fixed header's, or, while a
// routing header still has segments left, the final destination, the last address of its list
// (types 0 and 2; RFC 8200, 8.1). A routing header with segments left whose final destination
// cannot be read (another type, no address, its list not whole inside Length, a second one)
// ends the walk with FALSE: no checksum over such a frame is known to be right.
inline BOOLEAN MpIpv6FindTransport(const UCHAR* Frame, ULONG Length, UCHAR* Protocol, ULONG* Offset, ULONG* ExtBytes,
                                   ULONG* Destination)
{
    constexpr ULONG FixedEnd = 14 + 40;
    if (Length < FixedEnd) {
        return FALSE;
    }
    UCHAR Next = Frame[14 + 6];
    ULONG Position = FixedEnd;
    ULONG Skipped = 0;
    ULONG Final = 14 + 24;
    BOOLEAN Routed = FALSE;
    // Each extension header is at least 8 bytes, so the walk ends within the frame.
    for (;;) {
        if (Position >= Length) {
            return FALSE;
        }
        if (Next == 6 || Next == 17) {
            *Protocol = Next;
            *Offset = Position;
            *ExtBytes = Skipped;
            *Destination = Final;
            return TRUE;
        }
        if ((Next != 0 && Next != 43 && Next != 60) || Position + 2 > Length) {
            return FALSE;
        }
        const ULONG Bytes = 8 + 8 * static_cast<ULONG>(Frame[Position + 1]);
        if (Next == 43) {
            if (Position + 4 > Length) {
                return FALSE;
            }
            if (Frame[Position + 3] != 0) {
                // Four reserved bytes, then the 16-byte addresses the length field counts.
                const ULONG Addresses = Frame[Position + 1] / 2;
                const UCHAR Type = Frame[Position + 2];
                if ((Type != 0 && Type != 2) || Addresses == 0 || Routed || Position + Bytes > Length) {
                    return FALSE;
                }
                Final = Position + 8 + 16 * (Addresses - 1);
                Routed = TRUE;
            }
        }
        Next = Frame[Position];
        Position += Bytes;
        Skipped += Bytes;
    }
}
