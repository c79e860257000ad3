// The receive-scaling processor map: two copies, one published. A rebuild writes the other and
// publishes it with one interlocked step; a reader copies the published one and checks that no
// publication came in between (the copy it read can only be rewritten after a second one).
//
// A sequence lock over two copies: a reader may still be copying a copy that a later rebuild
// rewrites, and then takes it again. So that this is no data race, every entry is stored with
// release and read with acquire (plain moves on x86): a reader that reads any entry of a
// rewrite also sees the publication that came before it, and its second read of the sequence
// tells it to take the map again.

#include "miniport/rss_cpu_map.h"

namespace {

ULONG QueueOfCpuIn(PMP_ADAPTER Adapter, const MP_RSS_CPU_MAP* Map, ULONG Cpu)
{
    if (Map->CpuToQueue != nullptr && Cpu < Adapter->RssCpuTableEntries &&
        Cpu < Adapter->RssCpuToQueueTableSize / sizeof(ULONG)) {
        return ReadULongAcquire(&Map->CpuToQueue[Cpu]);
    }
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        if (ReadUCharAcquire(&Map->QueueValid[q]) && ReadULongAcquire(&Map->QueueCpu[q]) == Cpu) {
            return q;
        }
    }
    return 0;
}

}  // namespace

VOID MpRssReadCpuMap(PMP_ADAPTER Adapter, ULONG Cpu, MP_RSS_CPU_VIEW* View)
{
    for (;;) {
        const LONG Seq = ReadAcquire(&Adapter->RssCpuMapSeq);
        const MP_RSS_CPU_MAP* Map = &Adapter->RssCpuMaps[Seq & 1];
        for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
            View->QueueValid[q] = ReadUCharAcquire(&Map->QueueValid[q]);
            View->QueueCpu[q] = ReadULongAcquire(&Map->QueueCpu[q]);
        }
        View->QueueOfCpu = QueueOfCpuIn(Adapter, Map, Cpu);
        if (ReadNoFence(&Adapter->RssCpuMapSeq) == Seq) {
            return;
        }
    }
}

MP_RSS_CPU_MAP* MpRssNextCpuMap(PMP_ADAPTER Adapter)
{
    // Writers are serialised, so the sequence read needs no order of its own.
    MP_RSS_CPU_MAP* Map = &Adapter->RssCpuMaps[(ReadNoFence(&Adapter->RssCpuMapSeq) + 1) & 1];
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        WriteUCharRelease(&Map->QueueValid[q], 0);
        WriteULongRelease(&Map->QueueCpu[q], 0);
    }
    if (Map->CpuToQueue != nullptr) {
        for (ULONG Cpu = 0; Cpu < Adapter->RssCpuToQueueTableSize / sizeof(ULONG); Cpu++) {
            WriteULongRelease(&Map->CpuToQueue[Cpu], 0);
        }
    }
    return Map;
}

VOID MpRssAssignQueueCpu(PMP_ADAPTER Adapter, MP_RSS_CPU_MAP* Map, ULONG Queue, ULONG Cpu)
{
    WriteULongRelease(&Map->QueueCpu[Queue], Cpu);
    WriteUCharRelease(&Map->QueueValid[Queue], 1);
    if (Map->CpuToQueue != nullptr && Cpu < Adapter->RssCpuTableEntries) {
        WriteULongRelease(&Map->CpuToQueue[Cpu], Queue);
    }
}

VOID MpRssPublishCpuMap(PMP_ADAPTER Adapter)
{
    InterlockedIncrement(&Adapter->RssCpuMapSeq);
}
