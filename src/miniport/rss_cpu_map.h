// The receive-scaling processor map as its readers take it (the interrupt routine and the
// deferred calls, at any IRQL, without a lock) and as the receive-scaling request rebuilds it.
#pragma once

#include "miniport/miniport.h"

// What a reader takes of the published map, whole: every queue's processor and the queue of
// one processor.
struct MP_RSS_CPU_VIEW {
    UCHAR QueueValid[MP_MAX_RX_QUEUES];
    ULONG QueueCpu[MP_MAX_RX_QUEUES];
    ULONG QueueOfCpu;
};

// Any IRQL. Copies the published map and Cpu's queue (its processor-table entry, else the queue
// assigned to it, else 0); taken again when a rebuild published meanwhile.
VOID MpRssReadCpuMap(PMP_ADAPTER Adapter, ULONG Cpu, MP_RSS_CPU_VIEW* View);
// Any IRQL. The processor of one queue (below MP_MAX_RX_QUEUES) in the published map, the same
// way: FALSE when the map assigns the queue none. Inline: the interrupt routine asks it for every
// deferred call it queues.
inline BOOLEAN MpRssReadQueueCpu(PMP_ADAPTER Adapter, ULONG Queue, PULONG Cpu)
{
    for (;;) {
        const LONG Seq = ReadAcquire(&Adapter->RssCpuMapSeq);
        const MP_RSS_CPU_MAP* Map = &Adapter->RssCpuMaps[Seq & 1];
        const BOOLEAN Valid = ReadUCharAcquire(&Map->QueueValid[Queue]) != 0;
        *Cpu = ReadULongAcquire(&Map->QueueCpu[Queue]);
        if (ReadNoFence(&Adapter->RssCpuMapSeq) == Seq) {
            return Valid;
        }
    }
}

// Writers, serialised by the adapter's locks: the copy readers are not using, emptied; a queue's
// processor entered in it (Queue below MP_MAX_RX_QUEUES); then its publication, after which
// readers take it. Entries are written only through these (see rss_cpu_map.cpp).
MP_RSS_CPU_MAP* MpRssNextCpuMap(PMP_ADAPTER Adapter);
VOID MpRssAssignQueueCpu(PMP_ADAPTER Adapter, MP_RSS_CPU_MAP* Map, ULONG Queue, ULONG Cpu);
VOID MpRssPublishCpuMap(PMP_ADAPTER Adapter);
