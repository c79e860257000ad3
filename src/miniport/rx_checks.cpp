// Per-frame work of the receive pass on a completed descriptor: the checksum information
// reported to NDIS (by descriptor generation, with a software second opinion on some chips),
// the frame classifiers, the Ethernet CRC, the software removal of an 802.1Q tag, the hash of
// receive-side scaling and the header-data-split description. Everything runs under the
// queue's receive lock at DISPATCH_LEVEL and allocates nothing.

#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/data_path_services.h"
#include "miniport/inet_checksum.h"
#include "miniport/sw_offload.h"

namespace {

constexpr ULONG ETH_HEADER = 14;
constexpr UCHAR IPPROTO_TCP_ = 6;
constexpr UCHAR IPPROTO_UDP_ = 17;

// Checksum information values (receive form).
constexpr ULONG CSUM_TCP_FAILED = 0x01;
constexpr ULONG CSUM_UDP_FAILED = 0x02;
constexpr ULONG CSUM_IP_FAILED = 0x04;
constexpr ULONG CSUM_TCP_OK = 0x08;
constexpr ULONG CSUM_UDP_OK = 0x10;
constexpr ULONG CSUM_IP_OK = 0x20;
constexpr ULONG CSUM_FAILED_MASK = CSUM_TCP_FAILED | CSUM_UDP_FAILED | CSUM_IP_FAILED;
constexpr ULONG CSUM_TRANSPORT_MASK = CSUM_TCP_FAILED | CSUM_UDP_FAILED | CSUM_TCP_OK | CSUM_UDP_OK;

// RxChecksumErrorCount slots.
enum { ErrIpv4Header = 0, ErrTcpV6 = 1, ErrTcpV4 = 2, ErrUdpV6 = 3, ErrUdpV4 = 4 };

inline USHORT Be16(const UCHAR* p) { return MpBe16(p); }

// Reflected CRC-32 table of IEEE 802.3 (polynomial 0xEDB88320).
struct CRC_TABLE {
    ULONG Entry[256];
};
constexpr CRC_TABLE BuildCrcTable()
{
    CRC_TABLE table{};
    for (ULONG i = 0; i < 256; i++) {
        ULONG c = i;
        for (int bit = 0; bit < 8; bit++) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table.Entry[i] = c;
    }
    return table;
}
constexpr CRC_TABLE CrcTable = BuildCrcTable();

VOID CountChecksumFailures(PMP_ADAPTER Adapter, ULONG Result, BOOLEAN Ipv6)
{
    if (Result & CSUM_IP_FAILED) {
        Adapter->RxChecksumErrorCount[ErrIpv4Header]++;
    }
    if (Result & CSUM_TCP_FAILED) {
        Adapter->RxChecksumErrorCount[Ipv6 ? ErrTcpV6 : ErrTcpV4]++;
    }
    if (Result & CSUM_UDP_FAILED) {
        Adapter->RxChecksumErrorCount[Ipv6 ? ErrUdpV6 : ErrUdpV4]++;
    }
}

// Whether the checksum field Field bytes into the transport header of an IPv4 frame holds 0 or
// all ones. The transport header starts behind the IP header's own length, options included;
// FALSE when the field lies past the frame.
BOOLEAN ChecksumFieldIsZeroForm(const UCHAR* Frame, ULONG Length, ULONG Field)
{
    if (Length < ETH_HEADER + 20) {
        return FALSE;
    }
    const ULONG ihl = static_cast<ULONG>(Frame[ETH_HEADER] & 0x0F) * 4;
    const ULONG at = ETH_HEADER + ihl + Field;
    if (ihl < 20 || at + 2 > Length) {
        return FALSE;
    }
    const USHORT field = Be16(Frame + at);
    return field == 0 || field == 0xFFFF;
}

// Generation A (the oldest descriptors): TCP and UDP bits form one field; IPv6 is never
// reported.
ULONG ChecksumGenerationA(PMP_ADAPTER Adapter, const RX_DESC* Desc, const UCHAR* Frame, ULONG Length)
{
    const USHORT status = Desc->RxDescStatus;
    const BOOLEAN ipBad = (status & RX_STATUS_IP_FAIL) != 0;
    const ULONG ipBits = Adapter->RxChecksumIPv4Ip ? (ipBad ? CSUM_IP_FAILED : CSUM_IP_OK) : 0;
    ULONG result = 0;
    switch (status & (RX_STATUS_TCP | RX_STATUS_UDP)) {
    case RX_STATUS_TCP | RX_STATUS_UDP:
        return ipBits;
    case RX_STATUS_TCP:
        if (Adapter->RxChecksumIPv4Tcp && !MpRxIsIpv4Fragment(Adapter, Frame, Length)) {
            BOOLEAN bad = (Desc->RxDescWord0 & RX_WORD0_TCP_FAIL) != 0;
            // This chip flags a TCP checksum of 0 or all ones as failed; it is not.
            if (bad && Adapter->ChipType == CHIP_QX5100VM) {
                bad = !ChecksumFieldIsZeroForm(Frame, Length, 16);
            }
            result = bad ? CSUM_TCP_FAILED : CSUM_TCP_OK;
        }
        return result | ipBits;
    case RX_STATUS_UDP:
        if (Adapter->RxChecksumIPv4Udp && !MpRxIsIpv4Fragment(Adapter, Frame, Length)) {
            BOOLEAN bad = (Desc->RxDescWord0 & RX_WORD0_UDP_FAIL) != 0;
            if (bad && Adapter->ChipType == CHIP_QX5100VM) {
                bad = !ChecksumFieldIsZeroForm(Frame, Length, 6);
            }
            result = bad ? CSUM_UDP_FAILED : CSUM_UDP_OK;
        }
        return result | ipBits;
    default:
        return 0;
    }
}

// Generation C (and ChipType 33 with its failure bits in the info word).
ULONG ChecksumGenerationC(PMP_ADAPTER Adapter, const RX_DESC* Desc)
{
    const USHORT status = Desc->RxDescStatus;
    const USHORT info = Desc->RxDescInfo;
    BOOLEAN ipBad;
    BOOLEAN tcpBad;
    BOOLEAN udpBad;
    if (Adapter->ChipType == CHIP_QX5200M_A) {
        ipBad = (info & RX_INFO_IP_FAIL_ALT) != 0;
        tcpBad = (info & RX_INFO_TCP_FAIL_ALT) != 0;
        udpBad = (info & RX_INFO_UDP_FAIL_ALT) != 0;
    } else {
        ipBad = (status & RX_STATUS_IP_FAIL) != 0;
        tcpBad = (Desc->RxDescWord0 & RX_WORD0_TCP_FAIL) != 0;
        udpBad = (Desc->RxDescWord0 & RX_WORD0_UDP_FAIL) != 0;
    }
    const BOOLEAN v4 = (info & RX_INFO_IPV4) != 0;
    const BOOLEAN v6 = (info & RX_INFO_IPV6) != 0;
    const BOOLEAN tcp = (status & RX_STATUS_TCP) != 0;
    const BOOLEAN udp = (status & RX_STATUS_UDP) != 0;
    const ULONG ipBits = Adapter->RxChecksumIPv4Ip ? (ipBad ? CSUM_IP_FAILED : CSUM_IP_OK) : 0;

    if (!tcp && !udp) {
        return v4 ? ipBits : 0;
    }
    if (tcp) {
        if (v4) {
            const ULONG l4 = Adapter->RxChecksumIPv4Tcp ? (tcpBad ? CSUM_TCP_FAILED : CSUM_TCP_OK) : 0;
            return l4 | ipBits;
        }
        if (v6) {
            return Adapter->RxChecksumIPv6Tcp ? (tcpBad ? CSUM_TCP_FAILED : CSUM_TCP_OK) : 0;
        }
        return 0;
    }
    if (v4) {
        const ULONG l4 = Adapter->RxChecksumIPv4Udp ? (udpBad ? CSUM_UDP_FAILED : CSUM_UDP_OK) : 0;
        return l4 | ipBits;
    }
    if (v6) {
        return Adapter->RxChecksumIPv6Udp ? (udpBad ? CSUM_UDP_FAILED : CSUM_UDP_OK) : 0;
    }
    return 0;
}

// The software verification of generation B over a contiguous frame.
ULONG ChecksumInSoftware(PMP_ADAPTER Adapter, const RX_DESC* Desc, const UCHAR* Frame, ULONG Length)
{
    const BOOLEAN tcp = MpRxIsTcp(Adapter, Frame, Length);
    const BOOLEAN udp = !tcp && MpRxIsUdp(Adapter, Frame, Length);
    const BOOLEAN v4 = MpRxIsIpv4(Adapter, Frame, Length);
    const BOOLEAN v6 = !v4 && MpRxIsIpv6(Adapter, Frame, Length);
    auto ipHeader = [&]() -> ULONG {
        return NICVerifyIpv4HeaderChecksum(Adapter, Frame, Length) ? CSUM_IP_OK : CSUM_IP_FAILED;
    };

    if (!tcp && !udp) {
        if (v4 && Adapter->RxChecksumIPv4Ip) {
            // The hardware's silence vouches for the header only where it took the frame for
            // IPv4; a header too long for the frame, for one, it does not.
            const BOOLEAN hardwarePassed =
                (Desc->RxDescInfo & RX_INFO_IPV4) != 0 && (Desc->RxDescStatus & RX_STATUS_IP_FAIL) == 0;
            return hardwarePassed ? CSUM_IP_OK : ipHeader();
        }
        return 0;
    }
    const UCHAR v6Switch = tcp ? Adapter->RxChecksumIPv6Tcp : Adapter->RxChecksumIPv6Udp;
    const UCHAR v4Switch = tcp ? Adapter->RxChecksumIPv4Tcp : Adapter->RxChecksumIPv4Udp;
    const ULONG ok = tcp ? CSUM_TCP_OK : CSUM_UDP_OK;
    const ULONG failed = tcp ? CSUM_TCP_FAILED : CSUM_UDP_FAILED;
    if (v6) {
        return v6Switch ? (NICVerifyRxChecksum(Adapter, Frame, Length) ? ok : failed) : 0;
    }
    if (!v4) {
        return 0;
    }
    ULONG result = 0;
    if (v4Switch && !MpRxIsIpv4Fragment(Adapter, Frame, Length)) {
        result = NICVerifyRxChecksum(Adapter, Frame, Length) ? ok : failed;
    }
    if (Adapter->RxChecksumIPv4Ip) {
        result |= ipHeader();
    }
    return result;
}

// A header the controller split off goes into the free space kept in front of the data, so that
// the frame is contiguous for a software check; nullptr when it does not fit there.
const UCHAR* ContiguousFrame(PMP_ADAPTER Adapter, const RX_DESC* Desc, PMP_RFD Rfd)
{
    auto* data = static_cast<PUCHAR>(Rfd->BufferVa);
    if (!Adapter->HdsActive || !(Desc->RxDescStatus & RX_STATUS_HEADER_SPLIT)) {
        return data;
    }
    const ULONG header = Desc->RxDescHeaderLength & RX_BUFFER_SIZE_MASK;
    if (header > Adapter->HdsHeaderOffset || header > Rfd->FrameLength || Rfd->HeaderVa == nullptr) {
        return nullptr;
    }
    NdisMoveMemory(data - header, Rfd->HeaderVa, header);
    return data - header;
}

// Whether a frame the chip took for IPv6 TCP or UDP may have a routing header with segments left
// in front of its transport header: FALSE only when the walk over the header bytes at hand (the
// split header, or the frame) reaches the transport header without one. The common frame, its
// transport header right behind the fixed one, is told by one byte.
BOOLEAN MayBeRouted(PMP_ADAPTER Adapter, const RX_DESC* Desc, PMP_RFD Rfd)
{
    const BOOLEAN split = Adapter->HdsActive && (Desc->RxDescStatus & RX_STATUS_HEADER_SPLIT);
    const auto* bytes = static_cast<const UCHAR*>(split ? Rfd->HeaderVa : Rfd->BufferVa);
    const ULONG length = split ? (Desc->RxDescHeaderLength & RX_BUFFER_SIZE_MASK) : Rfd->FrameLength;
    if (bytes == nullptr) {
        return TRUE;
    }
    if (length > ETH_HEADER + 6 && (bytes[ETH_HEADER + 6] == IPPROTO_TCP_ || bytes[ETH_HEADER + 6] == IPPROTO_UDP_)) {
        return FALSE;
    }
    MP_IPV6_TRANSPORT walk;
    return !MpIpv6FindTransport(bytes, length, FALSE, &walk) || walk.Routed;
}

}  // namespace

// ---- checksum information ------------------------------------------------------------------

VOID MpCheckRxChecksum(PNET_BUFFER_LIST Nbl, RX_DESC* Desc, PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    const ULONG chip = Adapter->ChipType;
    ULONG result;
    BOOLEAN ipv6 = (Desc->RxDescInfo & RX_INFO_IPV6) != 0;

    if ((chip >= 1 && chip <= 13) || chip > 62) {
        result = ChecksumGenerationA(Adapter, Desc, static_cast<const UCHAR*>(Rfd->BufferVa), Rfd->FrameLength);
        ipv6 = FALSE;
    } else {
        result = ChecksumGenerationC(Adapter, Desc);
        // Generation B: the hardware's failures (all results on ChipType 39) get a second
        // opinion in software. On every chip a routed IPv6 frame's verdict is the software's
        // alone: the chip sums it over the fixed header's destination, not the final one.
        const BOOLEAN generationB = (chip >= 39 && chip <= 42) || chip == 58;
        const BOOLEAN routed = ipv6 && (result & CSUM_TRANSPORT_MASK) != 0 && MayBeRouted(Adapter, Desc, Rfd);
        if (routed || (generationB && (chip == CHIP_QX5200R_A || (result & CSUM_FAILED_MASK)))) {
            const ULONG trusted = (chip == CHIP_QX5200R_A || routed) ? 0 : (result & ~CSUM_FAILED_MASK);
            // A frame that cannot be checked again gets no result at all: keeping the hardware's
            // success bits without its failure bits would pass a frame it flagged bad.
            const UCHAR* whole = ContiguousFrame(Adapter, Desc, Rfd);
            const ULONG length = whole != nullptr ? Rfd->FrameLength : 0;
            result = whole != nullptr ? (trusted | ChecksumInSoftware(Adapter, Desc, whole, length)) : 0;
            ipv6 = MpRxIsIpv6(Adapter, whole, length) || (Desc->RxDescInfo & RX_INFO_IPV6);
        }
    }
    CountChecksumFailures(Adapter, result, ipv6);
    NET_BUFFER_LIST_INFO(Nbl, TcpIpChecksumNetBufferListInfo) = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(result));
}

BOOLEAN NICVerifyRxChecksum(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    ULONG sum = 0;
    ULONG offset;
    ULONG transportLength;
    UCHAR protocol;
    const BOOLEAN ipv4 = MpRxIsIpv4(Adapter, Frame, Length);

    if (ipv4) {
        if (Length < ETH_HEADER + 20) {
            return FALSE;
        }
        const UCHAR* ip = Frame + ETH_HEADER;
        const ULONG ihl = static_cast<ULONG>(ip[0] & 0x0F) * 4;
        protocol = ip[9];
        offset = ETH_HEADER + (ihl > 20 ? ihl : 20);
        const ULONG total = Be16(ip + 2);
        if (total < ihl) {
            return FALSE;
        }
        if (protocol == IPPROTO_TCP_) {
            transportLength = total - ihl;
        } else if (protocol == IPPROTO_UDP_) {
            if (offset + 8 > Length) {
                return FALSE;
            }
            // A datagram longer than its IP packet reaches into the bytes behind it (the
            // Ethernet padding, say): whatever its checksum over them, it is not good.
            transportLength = Be16(Frame + offset + 4);
            if (transportLength > total - ihl) {
                return FALSE;
            }
        } else {
            return FALSE;
        }
        sum = MpOnesSum(ip + 12, 8, 0);
        sum += protocol;
        sum += transportLength;
    } else if (MpRxIsIpv6(Adapter, Frame, Length)) {
        MP_IPV6_TRANSPORT walk;
        if (!MpIpv6FindTransport(Frame, Length, FALSE, &walk)) {
            return FALSE;
        }
        protocol = walk.Protocol;
        offset = walk.Offset;
        const ULONG extBytes = walk.ExtBytes;
        const ULONG payload = Be16(Frame + ETH_HEADER + 4);
        if (payload < extBytes) {
            return FALSE;
        }
        if (protocol == IPPROTO_TCP_) {
            transportLength = payload - extBytes;
        } else {
            if (offset + 8 > Length) {
                return FALSE;
            }
            transportLength = Be16(Frame + offset + 4);
            if (transportLength > payload - extBytes) {
                return FALSE;
            }
        }
        sum = MpOnesSum(Frame + ETH_HEADER + 8, 16, 0);
        sum = MpOnesSum(walk.Destination, 16, sum);
        sum += transportLength >> 16;
        sum += transportLength & 0xFFFF;
        sum += protocol;
    } else {
        return FALSE;
    }

    const ULONG minimum = protocol == IPPROTO_TCP_ ? 20 : 8;
    if (transportLength < minimum || transportLength > Length || offset > Length - transportLength) {
        return FALSE;
    }
    // A UDP checksum of 0 means the sender computed none: accepted over IPv4 once the lengths
    // hold, never over IPv6, where the checksum is mandatory. All ones is a computed 0 and is
    // checked.
    if (protocol == IPPROTO_UDP_ && Be16(Frame + offset + 6) == 0) {
        return ipv4;
    }
    // Summed with the stored checksum in, a right frame gives all ones; both forms of a zero
    // checksum (0 and 0xFFFF) pass.
    return MpFoldSum(MpOnesSum(Frame + offset, transportLength, sum)) == 0xFFFF;
}

// ---- classifiers ---------------------------------------------------------------------------

BOOLEAN MpRxIsIpv4(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    UNREFERENCED_PARAMETER(Adapter);
    return Length > ETH_HEADER && Be16(Frame + 12) == 0x0800 && (Frame[ETH_HEADER] >> 4) == 4;
}

BOOLEAN MpRxIsIpv6(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    UNREFERENCED_PARAMETER(Adapter);
    return Length > ETH_HEADER && Be16(Frame + 12) == 0x86DD && (Frame[ETH_HEADER] >> 4) == 6;
}

BOOLEAN MpRxIsIpv4Fragment(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    if (!MpRxIsIpv4(Adapter, Frame, Length) || Length < 22) {
        return FALSE;
    }
    const USHORT word = Be16(Frame + 20);
    return (word & 0x2000) != 0 || (word & 0x1FFF) != 0;
}

static BOOLEAN MpRxIsTransport(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length, UCHAR Wanted)
{
    if (MpRxIsIpv4(Adapter, Frame, Length)) {
        return Length > 23 && Frame[23] == Wanted;
    }
    if (MpRxIsIpv6(Adapter, Frame, Length)) {
        MP_IPV6_TRANSPORT walk;
        return MpIpv6FindTransport(Frame, Length, FALSE, &walk) && walk.Protocol == Wanted;
    }
    return FALSE;
}

BOOLEAN MpRxIsTcp(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    return MpRxIsTransport(Adapter, Frame, Length, IPPROTO_TCP_);
}

BOOLEAN MpRxIsUdp(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    return MpRxIsTransport(Adapter, Frame, Length, IPPROTO_UDP_);
}

// ---- CRCs and tag strip ------------------------------------------------------------------

ULONG MpFcsCrc32(const UCHAR* Data, ULONG Length)
{
    if (Data == nullptr) {
        return 0;
    }
    ULONG crc = 0xFFFFFFFF;
    ULONG i = 0;
    for (; i + 8 <= Length; i += 8) {
        crc = CrcTable.Entry[(crc ^ Data[i]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 1]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 2]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 3]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 4]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 5]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 6]) & 0xFF] ^ (crc >> 8);
        crc = CrcTable.Entry[(crc ^ Data[i + 7]) & 0xFF] ^ (crc >> 8);
    }
    for (; i < Length; i++) {
        crc = CrcTable.Entry[(crc ^ Data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

ULONG MpMulticastCrc32(const UCHAR* Data, ULONG Length)
{
    ULONG crc = 0xFFFFFFFF;
    for (ULONG i = 0; i < Length; i++) {
        UCHAR byte = Data[i];
        for (ULONG bit = 0; bit < 8; bit++, byte >>= 1) {
            const ULONG differs = ((crc >> 31) ^ byte) & 1;
            crc <<= 1;
            if (differs) {
                crc = (crc ^ 0x04C11DB6) | 1;
            }
        }
    }
    return crc;
}

VOID NICGetMulticastHashBit(const UCHAR* Address, PULONG ByteIndex, PUCHAR BitMask)
{
    const ULONG bit = MpMulticastCrc32(Address, 6) >> 26;
    *ByteIndex = bit >> 3;
    *BitMask = static_cast<UCHAR>(1u << (bit & 7));
}

VOID NICStripRxVlanTag(PMP_RFD Rfd, RX_DESC* Desc, BOOLEAN HeaderSplit)
{
    PUCHAR frame;
    ULONG after;    // bytes behind the tag that move down over it
    if (HeaderSplit) {
        const ULONG header = Desc->RxDescHeaderLength & RX_BUFFER_SIZE_MASK;
        if (header < 18 || Rfd->HeaderVa == nullptr) {
            return;
        }
        frame = static_cast<PUCHAR>(Rfd->HeaderVa);
        after = header - 16;
        Desc->RxDescHeaderLength = static_cast<USHORT>((Desc->RxDescHeaderLength & ~RX_BUFFER_SIZE_MASK) | (header - 4));
    } else {
        if (Rfd->FrameLength < 18) {
            return;
        }
        frame = static_cast<PUCHAR>(Rfd->BufferVa);
        after = Rfd->FrameLength - 16;
    }
    // The tag's two bytes as they stand (network order), as the controller reports a stripped tag.
    const USHORT tag = static_cast<USHORT>(frame[14] | (frame[15] << 8));
    Rfd->FrameLength -= 4;
    MpMoveBytes(frame + 12, frame + 16, after);
    Desc->RxDescInfo |= RX_INFO_VLAN_PRESENT;
    Desc->RxDescVlanTag = tag;
}
