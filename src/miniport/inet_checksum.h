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

// An IPv6 fragment header (8 bytes) of an atomic fragment: offset 0 and no more fragments, the
// whole datagram (RFC 6946). The two reserved bits are ignored.
constexpr ULONG MP_IPV6_FRAGMENT_HEADER = 8;
inline BOOLEAN MpIpv6IsAtomicFragment(const UCHAR* Fragment)
{
    return (MpBe16(Fragment + 2) & 0xFFF9) == 0;
}

// The final destination of a routing header that still has segments left, the address an
// IPv6 pseudo-header takes (RFC 8200, 8.1); nullptr for a routing type this driver cannot read
// or a header holding no address. Routing is the header, Bytes long and whole inside the frame;
// Fixed the fixed header's destination. A compressed address is put together in Rebuilt.
inline const UCHAR* MpIpv6FinalDestination(const UCHAR* Routing, ULONG Bytes, const UCHAR* Fixed, UCHAR* Rebuilt)
{
    switch (Routing[2]) {
    case 0:    // source route
    case 2: {  // Mobile IPv6's home address
        // Four reserved bytes, then the 16-byte addresses the length field counts; the last one.
        const ULONG Addresses = Routing[1] / 2;
        return Addresses != 0 ? Routing + 8 + 16 * (Addresses - 1) : nullptr;
    }
    case 3: {  // source route with compressed addresses (RFC 6554)
        // The last address keeps 16 - CmprE bytes and ends where the pad bytes begin; the
        // CmprE bytes left out are the fixed header's destination's.
        const ULONG Elided = Routing[4] & 0x0F;
        const ULONG Pad = Routing[5] >> 4;
        const ULONG Kept = 16 - Elided;
        if (Bytes < 8 + Pad + Kept) {
            return nullptr;
        }
        for (ULONG i = 0; i < Elided; i++) {
            Rebuilt[i] = Fixed[i];
        }
        const UCHAR* Last = Routing + Bytes - Pad - Kept;
        for (ULONG i = 0; i < Kept; i++) {
            Rebuilt[Elided + i] = Last[i];
        }
        return Rebuilt;
    }
    case 4:    // segment routing (RFC 8754): Segment List[0], the last segment, comes first
        return Bytes >= 8 + 16 ? Routing + 8 : nullptr;
    default:
        return nullptr;
    }
}

// Where the IPv6 extension-header walk ended. Destination may point into Rebuilt: the record is
// read where the walk filled it, never copied.
struct MP_IPV6_TRANSPORT {
    UCHAR Protocol;            // 6 TCP or 17 UDP
    ULONG Offset;              // the transport header, from the start of the frame
    ULONG ExtBytes;            // extension-header bytes skipped
    const UCHAR* Destination;  // the pseudo-header's destination: the fixed header's or the final one
    BOOLEAN Routed;            // a routing header with segments left gave the final destination
    BOOLEAN RoutedUnreadable;  // one was met whose final destination cannot be read
    UCHAR Rebuilt[16];         // a compressed final destination, put back together
};

// Walks the IPv6 extension headers both checks understand (hop-by-hop, routing, destination
// options, and on the send side an atomic fragment) from the fixed header of an untagged frame.
// TRUE when the walk ends at a TCP or UDP header that starts inside Length. A routing header with
// segments left moves the pseudo-header's destination to the final one; one whose final
// destination cannot be read (another type, no address, not whole inside Length, a second one)
// ends the walk with FALSE and RoutedUnreadable: no checksum over such a frame is known to be
// right. A fragment header ends the walk too, but for an atomic fragment (offset 0, no more
// fragments: the whole datagram, RFC 6946) when PastAtomicFragment.
inline BOOLEAN MpIpv6FindTransport(const UCHAR* Frame, ULONG Length, BOOLEAN PastAtomicFragment,
                                   MP_IPV6_TRANSPORT* Walk)
{
    constexpr ULONG FixedEnd = 14 + 40;
    Walk->Routed = FALSE;
    Walk->RoutedUnreadable = FALSE;
    if (Length < FixedEnd) {
        return FALSE;
    }
    UCHAR Next = Frame[14 + 6];
    ULONG Position = FixedEnd;
    ULONG Skipped = 0;
    Walk->Destination = Frame + 14 + 24;
    // Each extension header is at least 8 bytes, so the walk ends within the frame.
    for (;;) {
        if (Position >= Length) {
            return FALSE;
        }
        if (Next == 6 || Next == 17) {
            Walk->Protocol = Next;
            Walk->Offset = Position;
            Walk->ExtBytes = Skipped;
            return TRUE;
        }
        ULONG Bytes;
        if (Next == 44 && PastAtomicFragment) {
            if (Position + MP_IPV6_FRAGMENT_HEADER > Length || !MpIpv6IsAtomicFragment(Frame + Position)) {
                return FALSE;
            }
            Bytes = MP_IPV6_FRAGMENT_HEADER;
        } else {
            if ((Next != 0 && Next != 43 && Next != 60) || Position + 2 > Length) {
                return FALSE;
            }
            Bytes = 8 + 8 * static_cast<ULONG>(Frame[Position + 1]);
        }
        if (Next == 43) {
            if (Position + 4 > Length) {
                return FALSE;
            }
            if (Frame[Position + 3] != 0) {
                const UCHAR* Final = nullptr;
                if (!Walk->Routed && Position + Bytes <= Length) {
                    Final = MpIpv6FinalDestination(Frame + Position, Bytes, Frame + 14 + 24, Walk->Rebuilt);
                }
                if (Final == nullptr) {
                    Walk->RoutedUnreadable = TRUE;
                    return FALSE;
                }
                Walk->Destination = Final;
                Walk->Routed = TRUE;
            }
        }
        Next = Frame[Position];
        Position += Bytes;
        Skipped += Bytes;
    }
}
