// Records the adapter context owns or points at: shared-memory blocks, the transmit control
// block and its coalesce-buffer record, the receive frame descriptor, and the stored wake
// patterns and protocol-offload entries.
#pragma once

#include <ndis.h>

struct MP_ADAPTER;

// One shared-memory allocation as NDIS returned it: the raw addresses and length are what
// NdisMFreeSharedMemory needs, whatever alignment the user applied on top.
struct MP_SHARED_MEMORY {
    PVOID AllocVa;
    NDIS_PHYSICAL_ADDRESS AllocPa;
    ULONG AllocSize;
};

// Coalesce buffer of one transmit control block.
struct MP_TXBUF {
    SINGLE_LIST_ENTRY Next;         // on SendBufferFreeList(HPQ): records owning a buffer/MDL
    PMDL Mdl;                       // over BufferVa, BufferSize bytes
    ULONG AllocSize;                // DMA alignment + buffer size
    PVOID AllocVa;                  // raw shared-memory address (a slice of one block, or its own)
    NDIS_PHYSICAL_ADDRESS AllocPa;
    PVOID BufferVa;                 // raised to a multiple of CacheFillSize
    NDIS_PHYSICAL_ADDRESS BufferPa;
    ULONG BufferSize;
};
typedef MP_TXBUF* PMP_TXBUF;

// Transmit control block: one NET_BUFFER in flight.
struct MP_TCB {
    MP_TCB* Next;
    MP_TCB* Prev;
    ULONG TcbFlags;                 // bit 0 in use, bit 1 ready-made list, bit 28 SG pending
    ULONG HangCheckCount;
    PNET_BUFFER NetBuffer;
    PNET_BUFFER_LIST NetBufferList;
    PMP_TXBUF TxBuf;
    MP_ADAPTER* Adapter;
    PVOID SgListBuffer;
    PSCATTER_GATHER_LIST SgList;
    USHORT FirstDesc;
    USHORT DescCount;
    USHORT VlanTag;
    USHORT ChecksumCmd;
    ULONG Mss;
    ULONG LsoTcpLength;
    ULONG IpVersion;
    ULONG LsoVersion;
    ULONG TcpHeaderOffset;
    UCHAR Kick;
    UCHAR IsHpq;
    UCHAR SendFailed;
    UCHAR SendDone;
    UCHAR SendAborted;
    UCHAR NblCompleted;
    UCHAR CompletedEarly;
    UCHAR UseSgList;
    ULONG DestClass;
    UCHAR SwChecksum;
    UCHAR SwChecksumFlags;
    UCHAR HeaderUnreadable;         // why the send fails: MP_HEADER_UNMAPPED or MP_HEADER_REFUSED
    UCHAR SwLso;
    USHORT SwLsoSegments;
    USHORT SwLsoHeaderLength;
    USHORT SwLsoFrameLength;
    PVOID SwLsoHeaderVa;
    NDIS_PHYSICAL_ADDRESS SwLsoHeaderPa;
    // The NET_BUFFER the last mapping was requested for: a mapping that arrives after its
    // block was released is freed with it.
    PNET_BUFFER MappedNetBuffer;
};
typedef MP_TCB* PMP_TCB;

// TcbFlags bits.
constexpr ULONG TCB_FLAG_IN_USE = 0x00000001;
constexpr ULONG TCB_FLAG_READY_LIST = 0x00000002;   // every list element is programmed unchanged
constexpr ULONG TCB_FLAG_SG_PENDING = 0x10000000;   // mapping requested, not yet delivered

// A scatter-gather list with room for the copy paths and software segmentation: the same
// layout as SCATTER_GATHER_LIST, 64 elements.
constexpr ULONG MP_COPY_SGL_ELEMENTS = 64;
struct MP_COPY_SGL {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[MP_COPY_SGL_ELEMENTS];
};
static_assert(FIELD_OFFSET(MP_COPY_SGL, Elements) == FIELD_OFFSET(SCATTER_GATHER_LIST, Elements),
              "MP_COPY_SGL is read as a SCATTER_GATHER_LIST");

// Entry of a sending list: control blocks in the order their descriptors were written.
struct MP_SENDING_ENTRY {
    MP_SENDING_ENTRY* Next;
    PMP_TCB Tcb;
};

// Wait queue of NET_BUFFER_LISTs linked through their own Next field.
struct MP_NBL_QUEUE {
    PNET_BUFFER_LIST Head;
    PNET_BUFFER_LIST Tail;
};

// RfdFlags bits.
constexpr ULONG RFD_FLAG_LENT = 0x01;           // lent to NDIS
constexpr ULONG RFD_FLAG_ON_LIST = 0x04;        // on RecvList or RecvWaitList
constexpr ULONG RFD_FLAG_RESOURCES = 0x08;      // indicated with the resources flag
constexpr ULONG RFD_FLAG_FROM_BLOCK = 0x10;     // buffer is a slice of the queue's RfdBlock
constexpr ULONG RFD_FLAG_CHECK_FRAME = 0x20;    // holds the receive-engine check's own frame: never indicated

// Receive frame descriptor: owns one receive buffer.
struct MP_RFD {
    LIST_ENTRY Link;
    PNET_BUFFER_LIST NetBufferList;
    PMDL Mdl;
    ULONG RfdFlags;
    ULONG FrameLength;
    USHORT DescIndex;
    PVOID BufferVa;
    PVOID SharedVa;
    NDIS_PHYSICAL_ADDRESS BufferPa;
    NDIS_PHYSICAL_ADDRESS SharedPa;
    USHORT BufferSize;
    USHORT QueueIndex;
    PMDL DataMdl;
    PMDL HeaderMdl;
    PVOID HeaderVa;
    NDIS_PHYSICAL_ADDRESS HeaderPa;
};
typedef MP_RFD* PMP_RFD;

// Stored wake-up pattern: the mask bytes followed by the pattern bytes.
constexpr ULONG WAKE_PATTERN_SLOTS = 32;
constexpr ULONG WAKE_PATTERN_BYTES = 144;

struct WAKE_PATTERN_SLOT {
    LIST_ENTRY Link;
    ULONG SlotIndex;
    ULONG Priority;
    ULONG MaskSize;
    ULONG PatternSize;
    UCHAR MaskAndPattern[WAKE_PATTERN_BYTES];
    ULONG PatternId;
};

struct PM_ARP_OFFLOAD_ENTRY {
    LIST_ENTRY Link;
    ULONG SlotIndex;
    ULONG Flags;
    UCHAR RemoteIPv4Address[4];
    UCHAR HostIPv4Address[4];
    UCHAR MacAddress[6];
    ULONG ProtocolOffloadId;
};

constexpr ULONG NS_OFFLOAD_ENTRIES = 2;

struct PM_NS_OFFLOAD_ENTRY {
    LIST_ENTRY Link;
    ULONG SlotIndex;
    ULONG Flags;
    UCHAR RemoteIPv6Address[16];
    UCHAR SolicitedNodeIPv6Address[16];
    UCHAR MacAddress[6];
    UCHAR TargetIPv6Addresses[2][16];
    ULONG ProtocolOffloadId;
};
