// The receive-scaling processor map: two copies, one published. A rebuild writes the other and
// publishes it with one interlocked step; a reader copies the published one and checks that no
// publication came in between (the copy it read can only be rewritten after a second one).

#include "miniport/rss_cpu_map.h"

namespace {

ULONG QueueOfCpuIn(PMP_ADAPTER Adapter, const MP_RSS_CPU_MAP* Map, ULONG Cpu)
{
    if (Map->CpuToQueue != nullptr && Cpu < Adapter->RssCpuTableEntries &&
        Cpu < Adapter->RssCpuToQueueTableSize / sizeof(ULONG)) {
        return Map->CpuToQueue[Cpu];
    }
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        if (Map->QueueValid[q] && Map->QueueCpu[q] == Cpu) {
            return q;
        }
    }
    return 0;
}

}  // namespace

VOID MpRssReadCpuMap(PMP_ADAPTER Adapter, ULONG Cpu, MP_RSS_CPU_VIEW* View)
{
    for (;;) {
        const LONG Seq = InterlockedCompareExchange(&Adapter->RssCpuMapSeq, 0, 0);
        const MP_RSS_CPU_MAP* Map = &Adapter->RssCpuMaps[Seq & 1];
        NdisMoveMemory(View->QueueValid, Map->QueueValid, sizeof(View->QueueValid));
        NdisMoveMemory(View->QueueCpu, Map->QueueCpu, sizeof(View->QueueCpu));
        View->QueueOfCpu = QueueOfCpuIn(Adapter, Map, Cpu);
        if (InterlockedCompareExchange(&Adapter->RssCpuMapSeq, 0, 0) == Seq) {
            return;
        }
    }
}

MP_RSS_CPU_MAP* MpRssNextCpuMap(PMP_ADAPTER Adapter)
{
    MP_RSS_CPU_MAP* Map = &Adapter->RssCpuMaps[(Adapter->RssCpuMapSeq + 1) & 1];
    NdisZeroMemory(Map->QueueValid, sizeof(Map->QueueValid));
    NdisZeroMemory(Map->QueueCpu, sizeof(Map->QueueCpu));
    if (Map->CpuToQueue != nullptr) {
        NdisZeroMemory(Map->CpuToQueue, Adapter->RssCpuToQueueTableSize);
    }
    return Map;
}

VOID MpRssPublishCpuMap(PMP_ADAPTER Adapter)
{
    InterlockedIncrement(&Adapter->RssCpuMapSeq);
}
