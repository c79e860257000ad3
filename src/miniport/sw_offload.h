// Transmit offloads: the per-list checksum and large-send requests turned into control-block
// fields and descriptor command words, the header inspections that decide what the chip cannot
// do, and the software that does it instead (checksums in a copied frame, TCP segmentation of a
// copied large send). Everything runs under SendLock at DISPATCH_LEVEL unless said otherwise.
#pragma once

#include "mp_adapter.h"

// Segment size of a large send (0: not one), with its TCP header offset, IP version (4, 6)
// and large-send version (1, 2).
ULONG MpGetTxOffloadInfo(PMP_ADAPTER Adapter, PNET_BUFFER_LIST NetBufferList, PULONG TcpHeaderOffset,
                         PULONG IpVersion, PULONG LsoVersion);
// The descriptor checksum command of a list's checksum request (0: none). An IPv6 UDP request
// that names no transport offset gives the command without one.
USHORT MpGetTxChecksumCmd(PMP_ADAPTER Adapter, ULONG ChecksumRequest);
// A list's command made one frame's: an IPv6 UDP command without a transport offset takes the
// offset of the frame's own UDP header (none when there is none, the frame cannot be read or
// the 10-bit field cannot hold it), read through the adapter's parse buffer; *Unreadable, when
// given, is set when the frame's data cannot be mapped. Any other command is returned as it is.
USHORT MpGetTxChecksumCmdOfFrame(PMP_ADAPTER Adapter, USHORT Command, PNET_BUFFER NetBuffer,
                                 PUCHAR Unreadable = nullptr);
// SwChecksumFlags of the block from the request: bit 0 TCP, bit 1 UDP, bit 2 IPv4 header.
VOID MpSetTcbChecksumFlags(PMP_ADAPTER Adapter, ULONG ChecksumRequest, PMP_TCB Tcb);
// TRUE when the list asks for an offload that is switched off; the send is refused.
BOOLEAN MpNeedSoftwareChecksum(PNET_BUFFER_LIST NetBufferList, PMP_ADAPTER Adapter);
// Header inspections: TRUE when options are present; *Unreadable when the data cannot be mapped.
// Each uses the block's coalesce buffer as scratch.
BOOLEAN MpPktHasIpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable);
BOOLEAN MpPktHasIpOptionsUdp(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable);
BOOLEAN MpPktHasIpOrTcpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable);
BOOLEAN MpPktHasTcpOptions(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer, PUCHAR Unreadable);
// An IPv6 checksum request whose transport header lies behind a routing header that still has
// segments left is filled in software (SwChecksum, SwChecksumFlags, ChecksumCmd 0): its
// pseudo-header takes the final destination, which the chip is not known to use. A UDP command
// without a transport offset first gets the frame's own (MpGetTxChecksumCmdOfFrame). Reads the
// headers up to the transport header the block's command points at into the coalesce buffer;
// HeaderUnreadable, which fails the NET_BUFFER: MP_HEADER_UNMAPPED when they cannot be mapped,
// MP_HEADER_REFUSED when the final destination cannot be read.
VOID MpChooseIpv6SwChecksum(PMP_ADAPTER Adapter, ULONG ChecksumRequest, PMP_TCB Tcb, PNET_BUFFER NetBuffer);
// A version-1 large send's LsoTcpLength made its TCP payload: the data behind the TCP header
// and its options. A header that cannot be read keeps the value the send path set.
VOID MpSetLsoV1Payload(PMP_ADAPTER Adapter, PMP_TCB Tcb, PNET_BUFFER NetBuffer);
// Offset of the UDP header of an IPv6 frame behind the extension headers the walk knows and an
// atomic fragment; 0 when there is none (or a real fragment, ESP or AH header comes first).
ULONG MpFindUdpHeaderIPv6(ULONG Length, const UCHAR* Frame);
// Fills the requested checksums of a copied frame in place; frames it does not recognise, or
// whose length fields do not fit the frame, are left as they are.
VOID NICFillChecksums(PMP_ADAPTER Adapter, PUCHAR Frame, USHORT Length, UCHAR Flags);
// TRUE for an IPv4 frame whose header checksum is correct; FALSE also when the header its
// length field claims does not lie inside the Length bytes of the frame. Also called by the
// receive path under its receive lock.
BOOLEAN NICVerifyIpv4HeaderChecksum(PMP_ADAPTER Adapter, const UCHAR* Frame, ULONG Length);
// Build the segment headers of a copied large send, one per SlotSize slot of HeaderBuffer, and
// return the segment count (also in *SegmentCount) with the header length. 0 segments when the
// headers do not fit the frame or a slot, or the send needs more than MaxSegments segments.
ULONG MpSegmentTcpIpv4(PUCHAR HeaderBuffer, ULONG MaxSegments, ULONG SlotSize, PUSHORT HeaderLength,
                       PUSHORT SegmentCount, PUCHAR Frame, ULONG FrameLength, ULONG TcpHeaderOffset,
                       ULONG Mss);
ULONG MpSegmentTcpIpv6(PUCHAR HeaderBuffer, ULONG MaxSegments, ULONG SlotSize, PUSHORT HeaderLength,
                       PUSHORT SegmentCount, PUCHAR Frame, ULONG FrameLength, ULONG TcpHeaderOffset,
                       ULONG Mss);
// Writes the NPQ descriptors of the segments (header and payload pairs in the list) and rings
// the doorbell. NDIS_STATUS_RESOURCES, with nothing written, when the ring lacks the room.
NDIS_STATUS NICSendSwLsoSegments(PMP_ADAPTER Adapter, PMP_TCB Tcb, PSCATTER_GATHER_LIST List);
