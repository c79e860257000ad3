// The controller's tally block: the hardware statistics it writes by DMA, on command, into a
// 64-byte host buffer (little-endian, 64-byte aligned).
#pragma once

#include <ndis.h>

#pragma pack(push, 1)
struct TALLY_COUNTERS {
    ULONG64 XmitOk;
    ULONG64 RcvOk;
    ULONG64 XmitError;
    ULONG RcvError;
    USHORT RcvNoBuffer;
    USHORT Reserved;            // read only by the zero check
    ULONG XmitOneCollision;
    ULONG XmitMoreCollisions;
    ULONG64 RcvDirected;
    ULONG64 BroadcastFramesRcv;
    ULONG MulticastFramesRcv;
    USHORT XmitMaxCollisions;
    USHORT XmitUnderrun;
};
#pragma pack(pop)
static_assert(sizeof(TALLY_COUNTERS) == 64);

// Block size and alignment; the allocation is one block plus the alignment slack.
constexpr ULONG TALLY_BLOCK_SIZE = 64;
constexpr ULONG TALLY_BLOCK_ALLOC_SIZE = 127;

// TallyDumpAddrLowReg command bits, ORed into the low address word.
constexpr ULONG TALLY_CMD_DUMP = 0x08;      // reads back 1 until the block has been written
constexpr ULONG TALLY_CMD_RESET = 0x01;
