// Descriptor formats the controller reads and writes in host memory: the 16-byte transmit
// descriptor of both queues and the receive descriptor in its 16- and 32-byte forms.
// Little-endian, as the controller sees them.
#pragma once

#include <ndis.h>

// Ownership and framing bits shared by the transmit and receive descriptors (bits of the
// transmit descriptor's DescCmdStatus; the receive status word holds the top half).
constexpr ULONG DESC_HW_OWNED = 0x80000000;     // the controller owns the descriptor
constexpr ULONG DESC_RING_END = 0x40000000;     // last slot of the ring
constexpr ULONG DESC_FIRST_FRAG = 0x20000000;   // first descriptor of a frame
constexpr ULONG DESC_LAST_FRAG = 0x10000000;    // last descriptor of a frame

// ---- transmit ------------------------------------------------------------------------------

struct TX_DESC {
    ULONG DescCmdStatus;        // bits 0-15 buffer length, bits 16-31 flags
    ULONG DescVlanInfo;         // bits 0-15 tag control (network order), bits 16-31 options
    ULONG64 DescBufferAddress;
};
static_assert(sizeof(TX_DESC) == 16, "the controller fetches 16-byte transmit descriptors");
typedef TX_DESC* PTX_DESC;

constexpr ULONG TX_DESC_SIZE = 16;
constexpr ULONG TX_DESC_LENGTH_MASK = 0xFFFF;

// Flags half of DescCmdStatus (bits 16-31 shifted down), both layouts.
constexpr USHORT TX_FLAG_HW_OWNED = 0x8000;
constexpr USHORT TX_FLAG_RING_END = 0x4000;
constexpr USHORT TX_FLAG_FIRST_FRAG = 0x2000;
constexpr USHORT TX_FLAG_LAST_FRAG = 0x1000;
// Large send (old layout; version 1 of the new layout).
constexpr USHORT TX_FLAG_LARGE_SEND = 0x0800;
// Old layout: the segment size of a large send fills bits 0-10 of the flags half.
constexpr USHORT TX_OLD_MSS_MASK = 0x07FF;
// New layout, large send version 2: the flags half holds (offset | kind) << 2, the TCP
// header offset in bits 2-8, so offsets of 128 and more do not fit.
constexpr USHORT TX_LSO2_IPV4 = 0x0100;
constexpr USHORT TX_LSO2_IPV6 = 0x0080;
constexpr ULONG TX_LSO2_MAX_TCP_OFFSET = 0x7F;
// New layout: the segment size sits in bits 2-15 of the options half.
constexpr ULONG TX_NEW_MSS_MASK = 0x3FFF;
// Options half: insert the VLAN tag of the low half.
constexpr USHORT TX_OPT_INSERT_TAG = 0x0002;

// Doorbell values of TxPollingReg.
constexpr UCHAR TX_POLL_NPQ = 0x40;
constexpr UCHAR TX_POLL_HPQ = 0x80;
constexpr UCHAR TX_POLL_BOTH = 0xC0;

// ---- receive -------------------------------------------------------------------------------

// The 32-byte form; the 16-byte form is its first half.
struct RX_DESC {
    USHORT RxDescWord0;         // posting: buffer size; completion: length, checksum failures
    USHORT RxDescStatus;        // bit 15 owned, bit 14 ring end, ...
    USHORT RxDescVlanTag;
    USHORT RxDescInfo;
    ULONG64 RxDescBufferAddress;
    // 32-byte form only.
    USHORT RxDescHeaderLength;
    USHORT RxDescSplitInfo;
    ULONG RxDescRssHash;
    ULONG64 RxDescHeaderAddress;
};
static_assert(sizeof(RX_DESC) == 32, "the long receive descriptor is 32 bytes");
typedef RX_DESC* PRX_DESC;

constexpr USHORT RX_DESC_SIZE_SHORT = 16;
constexpr USHORT RX_DESC_SIZE_LONG = 32;
constexpr USHORT RX_BUFFER_SIZE_MASK = 0x3FFF;
// Byte 3 of a posted descriptor: owned, and owned with the ring end.
constexpr UCHAR RX_STATUS_BYTE_OWNED = 0x80;
constexpr UCHAR RX_STATUS_BYTE_OWNED_END = 0xC0;
constexpr UCHAR RX_STATUS_BYTE_RING_END = 0x40;

// Completed receive descriptor. RxDescWord0: frame length with FCS in the low 14 bits
// (RX_BUFFER_SIZE_MASK), TCP and UDP checksum failures above it.
constexpr USHORT RX_WORD0_TCP_FAIL = 0x4000;
constexpr USHORT RX_WORD0_UDP_FAIL = 0x8000;
// RxDescStatus.
constexpr USHORT RX_STATUS_HW_OWNED = 0x8000;
constexpr USHORT RX_STATUS_RING_END = 0x4000;
constexpr USHORT RX_STATUS_FIRST_FRAG = 0x2000;
constexpr USHORT RX_STATUS_LAST_FRAG = 0x1000;
constexpr USHORT RX_STATUS_MULTICAST = 0x0800;
constexpr USHORT RX_STATUS_BROADCAST = 0x0200;
constexpr USHORT RX_STATUS_HEADER_SPLIT = 0x0080;
constexpr USHORT RX_STATUS_FCS_3_BYTES = 0x0008;    // only 3 FCS bytes follow the frame
constexpr USHORT RX_STATUS_UDP = 0x0004;
constexpr USHORT RX_STATUS_TCP = 0x0002;
constexpr USHORT RX_STATUS_IP_FAIL = 0x0001;
// RxDescInfo.
constexpr USHORT RX_INFO_VLAN_PRESENT = 0x0001;     // tag stripped into RxDescVlanTag
constexpr USHORT RX_INFO_HASH_IPV4 = 0x0002;
constexpr USHORT RX_INFO_HASH_IPV6 = 0x0004;
constexpr USHORT RX_INFO_HASH_TCP = 0x0008;
constexpr USHORT RX_INFO_TCP_FAIL_ALT = 0x0200;     // checksum failures of the one chip that
constexpr USHORT RX_INFO_UDP_FAIL_ALT = 0x0400;     // reports them in the info word
constexpr USHORT RX_INFO_IP_FAIL_ALT = 0x0800;
constexpr USHORT RX_INFO_IPV4 = 0x4000;
constexpr USHORT RX_INFO_IPV6 = 0x8000;
// RxDescSplitInfo: the header buffer ends at the transport payload.
constexpr USHORT RX_SPLIT_AT_PAYLOAD = 0x8000;
