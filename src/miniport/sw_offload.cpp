// Transmit offloads: per-list requests to control-block fields and descriptor command words,
// the header inspections behind the software fallbacks, software checksums in a copied frame
// and TCP segmentation of a copied large send into header and payload descriptor pairs.
//
// Everything runs under SendLock at DISPATCH_LEVEL (NICVerifyIpv4HeaderChecksum also under a
// receive lock) and allocates nothing. Frames come from the protocols, so every length and
// offset read from one is bounded by the bytes actually there before it is used.

#include "miniport/miniport.h"
#include "miniport/send.h"
#include "miniport/sw_offload.h"
#include "miniport/inet_checksum.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

constexpr ULONG ETH_HEADER = 14;
constexpr ULONG IPV4_MIN_HEADER = 20;
constexpr ULONG IPV6_HEADER_END = ETH_HEADER + 40;
constexpr ULONG TCP_MIN_HEADER = 20;
constexpr ULONG UDP_HEADER = 8;
constexpr UCHAR PROTO_TCP = 6;
constexpr UCHAR PROTO_UDP = 17;

// TCP flag bits of byte 13 of the header.
constexpr UCHAR TCP_FIN = 0x01;
constexpr UCHAR TCP_PSH = 0x08;
constexpr UCHAR TCP_ACK = 0x10;
constexpr UCHAR TCP_ECE = 0x40;
constexpr UCHAR TCP_CWR = 0x80;

// Checksum commands: the new layout's options half, and the old layout's flags half.
constexpr USHORT CMD_NEW_IP = 0x2000;
constexpr USHORT CMD_NEW_TCP = 0x6000;
constexpr USHORT CMD_NEW_UDP = 0xA000;
constexpr USHORT CMD_NEW_TCP_V6 = 0x5000;
constexpr USHORT CMD_NEW_UDP_V6 = 0x9000;
constexpr USHORT CMD_NEW_IPV6 = 0x1000;    // in both IPv6 commands
constexpr USHORT CMD_OLD_IP = 0x4;
constexpr USHORT CMD_OLD_TCP = 0x5;
constexpr USHORT CMD_OLD_UDP = 0x6;
// The IPv6 transport offset field of the command (bits 2-11): 10 bits.
constexpr ULONG CMD_V6_OFFSET_MAX = 0x3FF;

// The old layout (and unknown later parts) takes no IPv6 offload and no version-2 large send.
inline BOOLEAN MpOldLayout(PMP_ADAPTER Adapter)
{
    return ChipUsesOldDescriptor(Adapter->ChipType);
}

// A registry checksum switch (0 off, 1 transmit, 2 receive, 3 both) with its transmit half.
inline BOOLEAN MpTxOn(UCHAR Switch)
{
    return Switch == 1 || Switch == 3;
}

inline BOOLEAN MpIsIpv6ExtensionSkipped(UCHAR Next)
{
    return Next == 0 || Next == 43 || Next == 60;
}

NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO MpChecksumRequest(ULONG Request)
{
    NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info;
    Info.Value = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Request));
    return Info;
}

// Copies the first Wanted bytes of a NET_BUFFER into the block's coalesce buffer. Returns the
// bytes there, or 0 for a send longer than the buffer, without MDLs, or with an MDL that cannot
// be mapped (which also sets *Unreadable).
ULONG MpCopyHeaders(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER Nb, ULONG Wanted, PUCHAR Unreadable, PUCHAR* Frame)
{
    PMP_TXBUF TxBuf = Tcb->TxBuf;
    if (TxBuf == nullptr || NET_BUFFER_DATA_LENGTH(Nb) > Adapter->TxCopyBufSize || NET_BUFFER_FIRST_MDL(Nb) == nullptr) {
        return 0;
    }
    const ULONG Limit = Wanted < TxBuf->BufferSize ? Wanted : TxBuf->BufferSize;
    BOOLEAN MapFailed = FALSE;
    const ULONG Copied = MpCopyLoop(Nb, static_cast<PUCHAR>(TxBuf->BufferVa), Limit, &MapFailed);
    if (MapFailed) {
        *Unreadable = 1;
        return 0;
    }
    *Frame = static_cast<PUCHAR>(TxBuf->BufferVa);
    return Copied;
}

inline ULONG MpIpv4HeaderLength(const UCHAR* Frame)
{
    return static_cast<ULONG>(Frame[ETH_HEADER] & 0x0F) * 4;
}

inline ULONG MpTcpHeaderLengthAt(const UCHAR* Frame, ULONG TcpOffset)
{
    return static_cast<ULONG>(Frame[TcpOffset + 12] >> 4) * 4;
}

// Fills a TCP or UDP checksum over Covered bytes at Transport with the pseudo-header sum given.
// The field is zeroed first so that whatever it held does not enter the sum; a UDP result of 0
// goes out as 0xFFFF, since 0 would mean "no checksum".
VOID MpFillTransportChecksum(PUCHAR Frame, ULONG Transport, ULONG Covered, UCHAR Protocol, ULONG PseudoSum)
{
    PUCHAR Field = Frame + Transport + (Protocol == PROTO_TCP ? 16 : 6);
    MpPutBe16(Field, 0);
    USHORT Sum = static_cast<USHORT>(~MpFoldSum(MpOnesSum(Frame + Transport, Covered, PseudoSum)));
    if (Protocol == PROTO_UDP && Sum == 0) {
        Sum = 0xFFFF;
    }
    MpPutBe16(Field, Sum);
}

VOID MpFillIpv4HeaderChecksum(PUCHAR Ip, ULONG HeaderLength)
{
    MpPutBe16(Ip + 10, 0);
    MpPutBe16(Ip + 10, static_cast<USHORT>(~MpFoldSum(MpOnesSum(Ip, HeaderLength, 0))));
}

inline ULONG MpPseudoLength(ULONG Sum, ULONG Length)
{
    return Sum + (Length >> 16) + (Length & 0xFFFF);
}

// What the segmentation of one large send needs from its headers.
struct MP_SEGMENT_PLAN {
    BOOLEAN Ipv6;
    ULONG L3;           // IPv4 header length (IPv4 only)
    ULONG TcpOffset;    // TCP header from the start of the frame
    ULONG HeaderLength; // everything up to the payload
};

// Builds the header slots of a planned large send. 0 when it needs more than MaxSegments
// segments: a send cut short would lose its tail without anyone knowing.
ULONG MpSegment(const MP_SEGMENT_PLAN& Plan, PUCHAR HeaderBuffer, ULONG MaxSegments, ULONG SlotSize,
                PUSHORT HeaderLength, PUSHORT SegmentCount, const UCHAR* Frame, ULONG FrameLength, ULONG Mss)
{
    const ULONG H = Plan.HeaderLength;
    const ULONG L4 = H - Plan.TcpOffset;
    const ULONG Payload = FrameLength - H;
    const ULONG Needed = Payload == 0 ? 1 : (Payload + Mss - 1) / Mss;
    if (Needed > MaxSegments) {
        return 0;
    }
    USHORT Id = MpBe16(Frame + ETH_HEADER + 4);
    ULONG Sequence = MpBe32(Frame + Plan.TcpOffset + 4);
    const UCHAR Flags = Frame[Plan.TcpOffset + 13];
    ULONG Remaining = Payload;
    const UCHAR* Data = Frame + H;
    ULONG Count = 0;
    do {
        const ULONG Chunk = Remaining < Mss ? Remaining : Mss;
        const BOOLEAN Last = Chunk == Remaining;
        PUCHAR Slot = HeaderBuffer + Count * SlotSize;
        NdisMoveMemory(Slot, Frame, H);
        PUCHAR Tcp = Slot + Plan.TcpOffset;
        ULONG Pseudo;
        if (Plan.Ipv6) {
            MpPutBe16(Slot + ETH_HEADER + 4, static_cast<USHORT>(H - IPV6_HEADER_END + Chunk));
            Pseudo = MpOnesSum(Slot + ETH_HEADER + 8, 32, 0);
        } else {
            PUCHAR Ip = Slot + ETH_HEADER;
            MpPutBe16(Ip + 2, static_cast<USHORT>(Plan.L3 + L4 + Chunk));
            MpPutBe16(Ip + 4, Id);
            // The identification keeps 15 bits, as the chip's own segmentation of these parts.
            Id = static_cast<USHORT>(Id + 1);
            if (Id == 0x8000) {
                Id = 0;
            }
            MpFillIpv4HeaderChecksum(Ip, Plan.L3);
            Pseudo = MpOnesSum(Ip + 12, 8, 0);
        }
        MpPutBe32(Tcp + 4, Sequence);
        Sequence += Chunk;
        // Congestion-window-reduced belongs to the first segment only; the echo to every one.
        UCHAR SegmentFlags = static_cast<UCHAR>(Flags & (TCP_ACK | TCP_ECE));
        if (Count == 0) {
            SegmentFlags |= Flags & TCP_CWR;
        }
        if (Last) {
            SegmentFlags |= Flags & (TCP_FIN | TCP_PSH);
        }
        Tcp[13] = SegmentFlags;
        MpPutBe16(Tcp + 16, 0);
        ULONG Sum = MpOnesSum(Tcp, L4, MpPseudoLength(Pseudo + PROTO_TCP, L4 + Chunk));
        Sum = MpOnesSum(Data, Chunk, Sum);
        MpPutBe16(Tcp + 16, static_cast<USHORT>(~MpFoldSum(Sum)));
        Data += Chunk;
        Remaining -= Chunk;
        Count++;
    } while (Remaining != 0);
    *HeaderLength = static_cast<USHORT>(H);
    *SegmentCount = static_cast<USHORT>(Count);
    return Count;
}

inline VOID MpStoreTxDesc(PMP_ADAPTER Adapter, ULONG Slot, ULONG64 Address, ULONG Length)
{
    auto Desc = reinterpret_cast<volatile TX_DESC*>(static_cast<PUCHAR>(Adapter->TxDescVa) + Slot * TX_DESC_SIZE);
    Desc->DescCmdStatus = Length & TX_DESC_LENGTH_MASK;
    Desc->DescBufferAddress = Address;
}

}  // namespace

// ---- requests to control-block fields and command words ---------------------------------------

ULONG MpGetTxOffloadInfo(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, PULONG TcpHeaderOffset,
                         PULONG IpVersion, PULONG LsoVersion)
{
    NDIS_TCP_LARGE_SEND_OFFLOAD_NET_BUFFER_LIST_INFO Info;
    Info.Value = NET_BUFFER_LIST_INFO(NetBufferList, TcpLargeSendNetBufferListInfo);
    *TcpHeaderOffset = 0;
    *IpVersion = 4;
    *LsoVersion = 1;
    const ULONG Mss = Info.LsoV1Transmit.MSS;
    const ULONG Offset = Info.LsoV1Transmit.TcpHeaderOffset;
    if (Mss == 0) {
        return 0;
    }
    if (Info.LsoV2Transmit.Type == NDIS_TCP_LARGE_SEND_OFFLOAD_V2_TYPE) {
        if (MpOldLayout(Adapter)) {
            return 0;
        }
        *LsoVersion = 2;
        *TcpHeaderOffset = Offset;
        *IpVersion = Info.LsoV2Transmit.IPVersion == NDIS_TCP_LARGE_SEND_OFFLOAD_IPv6 ? 6 : 4;
        return Mss;
    }
    // Version 1 counts from the end of a TCP header without options.
    *TcpHeaderOffset = Offset + TCP_MIN_HEADER;
    return Mss;
}

USHORT MpGetTxChecksumCmd(PMP_ADAPTER Adapter, ULONG ChecksumRequest)
{
    const NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info = MpChecksumRequest(ChecksumRequest);
    const BOOLEAN Old = MpOldLayout(Adapter);
    USHORT Command = 0;
    if (Info.Transmit.IsIPv4) {
        if (Info.Transmit.IpHeaderChecksum) {
            Command = Old ? CMD_OLD_IP : CMD_NEW_IP;
        }
        if (Info.Transmit.TcpChecksum) {
            Command = Old ? CMD_OLD_TCP : CMD_NEW_TCP;
        }
        if (Info.Transmit.UdpChecksum) {
            Command = Old ? CMD_OLD_UDP : CMD_NEW_UDP;
        }
        return Command;
    }
    if (!Info.Transmit.IsIPv6 || Old) {
        return 0;
    }
    const ULONG RequestOffset = Info.Transmit.TcpHeaderOffset;
    if (Info.Transmit.TcpChecksum) {
        Command = static_cast<USHORT>(CMD_NEW_TCP_V6 | (RequestOffset << 2));
    }
    if (Info.Transmit.UdpChecksum) {
        Command = static_cast<USHORT>(CMD_NEW_UDP_V6 | (RequestOffset << 2));
    }
    return Command;
}

USHORT MpGetTxChecksumCmdOfFrame(PMP_ADAPTER Adapter, USHORT Command, PNET_BUFFER NetBuffer, PUCHAR Unreadable)
{
    if (Command != CMD_NEW_UDP_V6 || Adapter->Ipv6UdpParseBuffer == nullptr) {
        return Command;
    }
    auto Buffer = static_cast<PUCHAR>(Adapter->Ipv6UdpParseBuffer);
    BOOLEAN MapFailed = FALSE;
    const ULONG Copied = MpCopyNetBufferToParseBuffer(Adapter, NetBuffer, Buffer, &MapFailed);
    if (MapFailed && Unreadable != nullptr) {
        *Unreadable = 1;
    }
    ULONG Offset = Copied != 0 ? MpFindUdpHeaderIPv6(Copied, Buffer) : 0;
    // A header the 10-bit field cannot point at must not spill into the command bits.
    if (Offset > CMD_V6_OFFSET_MAX) {
        Offset = 0;
    }
    return static_cast<USHORT>(Command | (Offset << 2));
}

VOID MpSetTcbChecksumFlags(PMP_ADAPTER Adapter, ULONG ChecksumRequest, PMP_TCB Tcb)
{
    UNREFERENCED_PARAMETER(Adapter);
    const NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info = MpChecksumRequest(ChecksumRequest);
    Tcb->SwChecksumFlags = static_cast<UCHAR>((Info.Transmit.TcpChecksum ? 0x1 : 0) | (Info.Transmit.UdpChecksum ? 0x2 : 0) |
                                              (Info.Transmit.IpHeaderChecksum ? 0x4 : 0));
}

BOOLEAN MpNeedSoftwareChecksum(PNET_BUFFER_LIST NetBufferList, PMP_ADAPTER Adapter)
{
    NDIS_TCP_IP_CHECKSUM_NET_BUFFER_LIST_INFO Info;
    Info.Value = NET_BUFFER_LIST_INFO(NetBufferList, TcpIpChecksumNetBufferListInfo);
    if (Info.Transmit.IsIPv4) {
        return (Info.Transmit.IpHeaderChecksum && !MpTxOn(Adapter->IPChecksumOffloadIPv4)) ||
               (Info.Transmit.TcpChecksum && !MpTxOn(Adapter->TCPChecksumOffloadIPv4)) ||
               (Info.Transmit.UdpChecksum && !MpTxOn(Adapter->UDPChecksumOffloadIPv4));
    }
    if (Info.Transmit.IsIPv6) {
        return (Info.Transmit.TcpChecksum && !MpTxOn(Adapter->TCPChecksumOffloadIPv6)) ||
               (Info.Transmit.UdpChecksum && !MpTxOn(Adapter->UDPChecksumOffloadIPv6));
    }
    if (MpOldLayout(Adapter)) {
        return FALSE;
    }
    NDIS_TCP_LARGE_SEND_OFFLOAD_NET_BUFFER_LIST_INFO LargeSend;
    LargeSend.Value = NET_BUFFER_LIST_INFO(NetBufferList, TcpLargeSendNetBufferListInfo);
    return LargeSend.LsoV2Transmit.MSS != 0 && LargeSend.LsoV2Transmit.Type == NDIS_TCP_LARGE_SEND_OFFLOAD_V2_TYPE &&
           LargeSend.LsoV2Transmit.IPVersion == NDIS_TCP_LARGE_SEND_OFFLOAD_IPv6 &&
           LargeSend.LsoV2Transmit.TcpHeaderOffset > 128;
}

// ---- header inspections ---------------------------------------------------------------------

BOOLEAN MpPktHasIpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable)
{
    PUCHAR Frame = nullptr;
    if (MpCopyHeaders(Adapter, Tcb, NetBuffer, 15, Unreadable, &Frame) < 15) {
        return FALSE;
    }
    return MpIpv4HeaderLength(Frame) > IPV4_MIN_HEADER;
}

BOOLEAN MpPktHasIpOptionsUdp(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable)
{
    PUCHAR Frame = nullptr;
    if (MpCopyHeaders(Adapter, Tcb, NetBuffer, 82, Unreadable, &Frame) < 42) {
        return FALSE;
    }
    return MpIpv4HeaderLength(Frame) > IPV4_MIN_HEADER;
}

BOOLEAN MpPktHasIpOrTcpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable)
{
    PUCHAR Frame = nullptr;
    const ULONG Copied = MpCopyHeaders(Adapter, Tcb, NetBuffer, 134, Unreadable, &Frame);
    if (Copied < 54) {
        return FALSE;
    }
    const ULONG L3 = MpIpv4HeaderLength(Frame);
    if (L3 > IPV4_MIN_HEADER) {
        return TRUE;
    }
    return MpTcpHeaderLengthAt(Frame, ETH_HEADER + L3) > TCP_MIN_HEADER;
}

BOOLEAN MpPktHasTcpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable)
{
    PUCHAR Frame = nullptr;
    const ULONG Offset = Tcb->TcpHeaderOffset;
    // Nothing copied leaves Frame null.
    if (MpCopyHeaders(Adapter, Tcb, NetBuffer, Offset + 60, Unreadable, &Frame) < Offset + TCP_MIN_HEADER ||
        Frame == nullptr) {
        return FALSE;
    }
    return MpTcpHeaderLengthAt(Frame, Offset) > TCP_MIN_HEADER;
}

VOID MpChooseIpv6SwChecksum(PMP_ADAPTER Adapter, ULONG ChecksumRequest, PMP_TCB Tcb, PNET_BUFFER NetBuffer)
{
    USHORT Command = Tcb->ChecksumCmd;
    if ((Command & CMD_NEW_IPV6) == 0 || MpOldLayout(Adapter)) {
        return;
    }
    // Without extension headers the transport header sits right behind the fixed header: no
    // routing header, nothing to read.
    ULONG Transport = (Command >> 2) & CMD_V6_OFFSET_MAX;
    if (Transport <= IPV6_HEADER_END) {
        if (Transport != 0) {
            return;
        }
        // No offset in the request: the frames of one list may carry different extension
        // headers, so each UDP header is looked for in its own frame. One that cannot be read
        // would go out with no checksum at all: it fails, and may go on another try.
        UCHAR Unmapped = 0;
        Command = MpGetTxChecksumCmdOfFrame(Adapter, Command, NetBuffer, &Unmapped);
        if (Unmapped) {
            Tcb->HeaderUnreadable = MP_HEADER_UNMAPPED;
            return;
        }
        Tcb->ChecksumCmd = Command;
        Transport = (Command >> 2) & CMD_V6_OFFSET_MAX;
        if (Transport <= IPV6_HEADER_END) {
            return;
        }
    }
    // The headers and the start of the transport header, so that the walk ends inside the copy.
    PUCHAR Frame = nullptr;
    UCHAR Unreadable = 0;
    const ULONG Copied = MpCopyHeaders(Adapter, Tcb, NetBuffer, Transport + UDP_HEADER, &Unreadable, &Frame);
    if (Unreadable) {
        Tcb->HeaderUnreadable = MP_HEADER_UNMAPPED;
        return;
    }
    if (Copied < IPV6_HEADER_END || Frame == nullptr || MpBe16(Frame + 12) != 0x86DD) {
        return;
    }
    MP_IPV6_TRANSPORT Walk;
    MpIpv6FindTransport(Frame, Copied, TRUE, &Walk);
    if (Walk.RoutedUnreadable) {
        // Neither the chip nor the driver knows the right checksum: the frame is not sent, and
        // never will be.
        Tcb->HeaderUnreadable = MP_HEADER_REFUSED;
    } else if (Walk.Routed) {
        Tcb->SwChecksum = 1;
        MpSetTcbChecksumFlags(Adapter, ChecksumRequest, Tcb);
        Tcb->ChecksumCmd = 0;
    }
}

VOID MpSetLsoV1Payload(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer)
{
    if (Tcb->Mss == 0 || Tcb->LsoVersion != 1 || Tcb->TcpHeaderOffset < TCP_MIN_HEADER) {
        return;
    }
    // The completion reports the payload NDIS handed over; TCP options are header, not payload.
    const ULONG TcpOffset = Tcb->TcpHeaderOffset - TCP_MIN_HEADER;
    PMP_TXBUF TxBuf = Tcb->TxBuf;
    if (TxBuf == nullptr || TcpOffset + 13 > TxBuf->BufferSize) {
        return;
    }
    // Only the headers are read, into the coalesce buffer. Hardware segmentation needs no
    // mapping of the data: a header that cannot be read keeps the estimate rather than failing
    // the send.
    auto Frame = static_cast<PUCHAR>(TxBuf->BufferVa);
    BOOLEAN MapFailed = FALSE;
    if (MpCopyLoop(NetBuffer, Frame, TcpOffset + 13, &MapFailed) < TcpOffset + 13 || MapFailed) {
        return;
    }
    const ULONG HeaderEnd = TcpOffset + MpTcpHeaderLengthAt(Frame, TcpOffset);
    const ULONG Length = NET_BUFFER_DATA_LENGTH(NetBuffer);
    Tcb->LsoTcpLength = Length > HeaderEnd ? Length - HeaderEnd : 0;
}

ULONG MpFindUdpHeaderIPv6(ULONG Length, const UCHAR* Frame)
{
    if (Length <= ETH_HEADER + 6 || MpBe16(Frame + 12) != 0x86DD || (Frame[ETH_HEADER] >> 4) != 6) {
        return 0;
    }
    UCHAR Next = Frame[ETH_HEADER + 6];
    ULONG Position = IPV6_HEADER_END;
    for (;;) {
        if (Position >= Length) {
            return 0;
        }
        if (MpIsIpv6ExtensionSkipped(Next)) {
            if (Position + 2 > Length) {
                return 0;
            }
            const ULONG Bytes = 8 + 8 * static_cast<ULONG>(Frame[Position + 1]);
            Next = Frame[Position];
            Position += Bytes;
            continue;
        }
        if (Next == 44) {
            // An atomic fragment holds the whole datagram; a real one has no UDP header to sum.
            if (Position + MP_IPV6_FRAGMENT_HEADER > Length || !MpIpv6IsAtomicFragment(Frame + Position)) {
                return 0;
            }
            Next = Frame[Position];
            Position += MP_IPV6_FRAGMENT_HEADER;
            continue;
        }
        if (Next == 50 || Next == 51) {
            return 0;
        }
        return Next == PROTO_UDP ? Position : 0;
    }
}

// ---- software checksums ---------------------------------------------------------------------

VOID NICFillChecksums(PMP_ADAPTER Adapter, PUCHAR Frame, USHORT Length, UCHAR Flags)
{
    const ULONG FrameLength = Length;
    if (FrameLength < ETH_HEADER + IPV4_MIN_HEADER) {
        return;
    }
    const USHORT Type = MpBe16(Frame + 12);
    const UCHAR Version = Frame[ETH_HEADER] >> 4;
    if (Type == 0x0800 && Version == 4) {
        PUCHAR Ip = Frame + ETH_HEADER;
        ULONG L3 = MpIpv4HeaderLength(Frame);
        if (L3 < IPV4_MIN_HEADER) {
            L3 = IPV4_MIN_HEADER;
        }
        if (ETH_HEADER + L3 > FrameLength) {
            return;
        }
        if (Flags & 0x4) {
            MpFillIpv4HeaderChecksum(Ip, L3);
        }
        const UCHAR Protocol = Ip[9];
        const ULONG Total = MpBe16(Ip + 2);
        // A fragment holds part of a datagram: no checksum over it would be right.
        const BOOLEAN Fragment = (MpBe16(Ip + 6) & 0x3FFF) != 0;
        if (!(Flags & 0x3) || (Protocol != PROTO_TCP && Protocol != PROTO_UDP) || Fragment || Total < L3 ||
            ETH_HEADER + Total > FrameLength) {
            return;
        }
        const ULONG Transport = ETH_HEADER + L3;
        const ULONG TransportLength = Total - L3;
        const ULONG Addresses = MpOnesSum(Ip + 12, 8, 0) + Protocol;
        if (Protocol == PROTO_TCP) {
            if (Adapter->TCPChecksumOffloadIPv4 != 0 && TransportLength >= TCP_MIN_HEADER) {
                MpFillTransportChecksum(Frame, Transport, TransportLength, PROTO_TCP,
                                        MpPseudoLength(Addresses, TransportLength));
            }
            return;
        }
        if (Adapter->UDPChecksumOffloadIPv4 == 0 || TransportLength < UDP_HEADER ||
            MpBe16(Frame + Transport + 6) == 0xFFFF) {
            return;
        }
        const ULONG UdpLength = MpBe16(Frame + Transport + 4);
        if (UdpLength >= UDP_HEADER && UdpLength <= TransportLength) {
            MpFillTransportChecksum(Frame, Transport, UdpLength, PROTO_UDP, MpPseudoLength(Addresses, UdpLength));
        }
        return;
    }
    if (Type != 0x86DD || Version != 6 || !(Flags & 0x3)) {
        return;
    }
    MP_IPV6_TRANSPORT Walk;
    if (!MpIpv6FindTransport(Frame, FrameLength, TRUE, &Walk)) {
        return;
    }
    const UCHAR Protocol = Walk.Protocol;
    const ULONG Transport = Walk.Offset;
    const ULONG Payload = MpBe16(Frame + ETH_HEADER + 4);
    if (Payload < Walk.ExtBytes || Transport + (Payload - Walk.ExtBytes) > FrameLength) {
        return;
    }
    const ULONG TransportLength = Payload - Walk.ExtBytes;
    // The source, and the final destination (behind a routing header with segments left).
    const ULONG Addresses = MpOnesSum(Walk.Destination, 16, MpOnesSum(Frame + ETH_HEADER + 8, 16, 0)) + Protocol;
    if (Protocol == PROTO_TCP) {
        if (Adapter->TCPChecksumOffloadIPv6 != 0 && TransportLength >= TCP_MIN_HEADER) {
            MpFillTransportChecksum(Frame, Transport, TransportLength, PROTO_TCP,
                                    MpPseudoLength(Addresses, TransportLength));
        }
        return;
    }
    if (Adapter->UDPChecksumOffloadIPv6 == 0 || TransportLength < UDP_HEADER) {
        return;
    }
    const ULONG UdpLength = MpBe16(Frame + Transport + 4);
    if (UdpLength >= UDP_HEADER && UdpLength <= TransportLength) {
        MpFillTransportChecksum(Frame, Transport, UdpLength, PROTO_UDP, MpPseudoLength(Addresses, UdpLength));
    }
}

BOOLEAN NICVerifyIpv4HeaderChecksum(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length)
{
    UNREFERENCED_PARAMETER(Adapter);
    if (Length < ETH_HEADER + IPV4_MIN_HEADER || MpBe16(Frame + 12) != 0x0800 || (Frame[ETH_HEADER] >> 4) != 4) {
        return FALSE;
    }
    // The header length comes from the wire: up to 60 bytes, which a short frame does not hold.
    const ULONG L3 = MpIpv4HeaderLength(Frame);
    if (L3 < IPV4_MIN_HEADER || L3 > Length - ETH_HEADER) {
        return FALSE;
    }
    const USHORT Stored = MpBe16(Frame + ETH_HEADER + 10);
    // The stored checksum taken back out of the sum of the whole header.
    const ULONG Sum = MpOnesSum(Frame + ETH_HEADER, L3, 0) + (0xFFFF - Stored);
    return static_cast<USHORT>(~MpFoldSum(Sum)) == Stored;
}

// ---- software segmentation ---------------------------------------------------------------------

ULONG MpSegmentTcpIpv4(PUCHAR HeaderBuffer, ULONG MaxSegments, ULONG SlotSize, PUSHORT HeaderLength,
                       PUSHORT SegmentCount, PUCHAR Frame, ULONG FrameLength, ULONG TcpHeaderOffset, ULONG Mss)
{
    UNREFERENCED_PARAMETER(TcpHeaderOffset);    // the frame's own header lengths place the TCP header
    *HeaderLength = 0;
    *SegmentCount = 0;
    if (Mss == 0 || FrameLength < ETH_HEADER + IPV4_MIN_HEADER) {
        return 0;
    }
    MP_SEGMENT_PLAN Plan;
    Plan.Ipv6 = FALSE;
    Plan.L3 = MpIpv4HeaderLength(Frame);
    Plan.TcpOffset = ETH_HEADER + Plan.L3;
    if (Plan.L3 < IPV4_MIN_HEADER || Plan.TcpOffset + TCP_MIN_HEADER > FrameLength) {
        return 0;
    }
    const ULONG L4 = MpTcpHeaderLengthAt(Frame, Plan.TcpOffset);
    Plan.HeaderLength = Plan.TcpOffset + L4;
    if (L4 < TCP_MIN_HEADER || Plan.HeaderLength > FrameLength || Plan.HeaderLength > SlotSize) {
        return 0;
    }
    return MpSegment(Plan, HeaderBuffer, MaxSegments, SlotSize, HeaderLength, SegmentCount, Frame, FrameLength, Mss);
}

ULONG MpSegmentTcpIpv6(PUCHAR HeaderBuffer, ULONG MaxSegments, ULONG SlotSize, PUSHORT HeaderLength,
                       PUSHORT SegmentCount, PUCHAR Frame, ULONG FrameLength, ULONG TcpHeaderOffset, ULONG Mss)
{
    *HeaderLength = 0;
    *SegmentCount = 0;
    if (Mss == 0 || TcpHeaderOffset < IPV6_HEADER_END || TcpHeaderOffset + TCP_MIN_HEADER > FrameLength) {
        return 0;
    }
    MP_SEGMENT_PLAN Plan;
    Plan.Ipv6 = TRUE;
    Plan.L3 = 0;
    Plan.TcpOffset = TcpHeaderOffset;
    const ULONG L4 = MpTcpHeaderLengthAt(Frame, TcpHeaderOffset);
    Plan.HeaderLength = TcpHeaderOffset + L4;
    if (L4 < TCP_MIN_HEADER || Plan.HeaderLength > FrameLength || Plan.HeaderLength > SlotSize) {
        return 0;
    }
    return MpSegment(Plan, HeaderBuffer, MaxSegments, SlotSize, HeaderLength, SegmentCount, Frame, FrameLength, Mss);
}

NDIS_STATUS NICSendSwLsoSegments(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List)
{
    const ULONG Elements = List->NumberOfElements;
    if (Elements < 2 || (Elements & 1) || Adapter->NumTxDesc == 0) {
        return NDIS_STATUS_RESOURCES;
    }
    const ULONG Pairs = Elements / 2;
    // Every segment is a frame the MAC sends as it is: on the chips whose MAC does not pad, one
    // shorter than 60 bytes (with a segment size of 5 or less, every one) is completed from the
    // pad buffer. The pair length is taken in 16 bits, as the descriptors carry it.
    auto PairLength = [&](ULONG Pair) -> ULONG {
        return (List->Elements[2 * Pair].Length + List->Elements[2 * Pair + 1].Length) & 0xFFFF;
    };
    auto Padded = [&](ULONG Pair) -> BOOLEAN {
        return Adapter->NeedPadBuffer && PairLength(Pair) < MP_MIN_FRAME_SIZE;
    };
    ULONG Count = Elements;
    for (ULONG p = 0; p < Pairs; p++) {
        Count += Padded(p) ? 1 : 0;
    }
    if (!MpTxRingHasRoom(Adapter, Count)) {
        return NDIS_STATUS_RESOURCES;
    }

    Tcb->FirstDesc = Adapter->NextTxDesc;
    ULONG Slot = Tcb->FirstDesc;
    for (ULONG p = 0; p < Pairs; p++) {
        for (ULONG i = 2 * p; i < 2 * p + 2; i++) {
            MpStoreTxDesc(Adapter, Slot, (ULONG64)List->Elements[i].Address.QuadPart, List->Elements[i].Length);
            Adapter->TxByteCount += List->Elements[i].Length & TX_DESC_LENGTH_MASK;
            Slot = NICNextTxDescIndex(Adapter, (USHORT)Slot);
        }
        if (Padded(p)) {
            MpStoreTxDesc(Adapter, Slot, (ULONG64)Adapter->PadBufferPa.QuadPart, MP_MIN_FRAME_SIZE - PairLength(p));
            Slot = NICNextTxDescIndex(Adapter, (USHORT)Slot);
        }
    }
    Tcb->DescCount = (USHORT)Count;

    // Each frame: the header first, the payload last or followed by the pad, which is last.
    const BOOLEAN Tag = Adapter->PriorityVLANTag != 0 && Tcb->VlanTag != 0;
    const ULONG VlanInfo = Tag ? (((ULONG)TX_OPT_INSERT_TAG << 16) | Tcb->VlanTag) : 0;
    Slot = Tcb->FirstDesc;
    for (ULONG p = 0; p < Pairs; p++) {
        const BOOLEAN Pad = Padded(p);
        const USHORT Roles[3] = {TX_FLAG_FIRST_FRAG, (USHORT)(Pad ? 0 : TX_FLAG_LAST_FRAG), TX_FLAG_LAST_FRAG};
        for (ULONG k = 0; k < (Pad ? 3U : 2U); k++) {
            USHORT Flags = (USHORT)(TX_FLAG_HW_OWNED | Roles[k]);
            if (Slot == (ULONG)Adapter->NumTxDesc - 1) {
                Flags |= TX_FLAG_RING_END;
            }
            volatile UCHAR* Desc = static_cast<volatile UCHAR*>(Adapter->TxDescVa) + Slot * TX_DESC_SIZE;
            *reinterpret_cast<volatile ULONG*>(Desc + 4) = VlanInfo;
            Desc[2] = (UCHAR)(Flags & 0xFF);
            // The controller may take the descriptor once it owns it: everything else goes first.
            KeMemoryBarrier();
            Desc[3] = (UCHAR)(Flags >> 8);
            Slot = NICNextTxDescIndex(Adapter, (USHORT)Slot);
        }
    }

    MpAdvanceTxIndex(Adapter, Count);
    MpRecordSendingTcb(Adapter, Tcb);
    if (Adapter->SendRecvStarted) {
        KeMemoryBarrier();
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);
        HwWriteReg8(Adapter, TxPollingReg, TX_POLL_NPQ);
    }
    return NDIS_STATUS_SUCCESS;
}
