// Receive-side scaling information of the data path: the hash value and type reported with each
// received frame, the processor topology the queues are sized by, and the clear and restore of
// the hash registers around RSS off, a reset or a return to D0.

#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/outside_calls.h"
#include "hw_access.h"
#include "hw/helpers.h"

// Under the queue's receive lock at DISPATCH_LEVEL.
VOID MpSetRssHashInfo(PMP_ADAPTER Adapter, PMP_RFD Rfd, const RX_DESC* Desc)
{
    PNET_BUFFER_LIST nbl = Rfd->NetBufferList;
    ULONG type = 0;
    ULONG value = 0;
    if (Adapter->RssActive) {
        const USHORT info = Desc->RxDescInfo;
        if (info & RX_INFO_HASH_IPV6) {
            type = (info & RX_INFO_HASH_TCP) ? NDIS_HASH_TCP_IPV6 : NDIS_HASH_IPV6;
        } else if (info & RX_INFO_HASH_IPV4) {
            type = (info & RX_INFO_HASH_TCP) ? NDIS_HASH_TCP_IPV4 : NDIS_HASH_IPV4;
        }
    }
    if (type != 0) {
        if (Adapter->RxDescFormat == 2) {
            value = Desc->RxDescRssHash;
        } else {
            // The controller stores the hash big-endian right behind the frame and its FCS, which
            // is where the descriptor's length ends whatever the pass did to the frame since.
            const ULONG at = Desc->RxDescWord0 & RX_BUFFER_SIZE_MASK;
            if (at + 4 <= MpRfdRoom(Adapter, Rfd)) {
                const auto* p = static_cast<const UCHAR*>(Rfd->BufferVa) + at;
                value = (static_cast<ULONG>(p[0]) << 24) | (static_cast<ULONG>(p[1]) << 16) |
                        (static_cast<ULONG>(p[2]) << 8) | p[3];
            } else {
                type = 0;
            }
        }
    }
    NET_BUFFER_LIST_INFO(nbl, NetBufferListHashInfo) =
        reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(type ? (type | NdisHashFunctionToeplitz) : 0));
    NET_BUFFER_LIST_INFO(nbl, NetBufferListHashValue) = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(value));
}

// Start-up, PASSIVE_LEVEL.
VOID NICGetProcessorInfoForRss(PMP_ADAPTER Adapter)
{
    ULONG Cores = 0;
    ULONG Entries = 0;
    ULONG Vendor = 0;
#if QXE_NDIS_VERSION >= 0x620
    SIZE_T Needed = 0;
    NdisGetProcessorInformationEx(Adapter->AdapterHandle, nullptr, 0, &Needed);
    if (Needed >= sizeof(NDIS_SYSTEM_PROCESSOR_INFO_EX) && Needed <= 0xFFFFFFFF) {
        auto Info = static_cast<PNDIS_SYSTEM_PROCESSOR_INFO_EX>(
            NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, (UINT)Needed, MP_MEMORY_TAG, LowPoolPriority));
        if (Info != nullptr) {
            NdisZeroMemory(Info, Needed);
            Info->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
            Info->Header.Revision = NDIS_SYSTEM_PROCESSOR_INFO_EX_REVISION_1;
            Info->Header.Size = NDIS_SIZEOF_SYSTEM_PROCESSOR_INFO_EX_REVISION_1;
            SIZE_T Size = Needed;
            if (NdisGetProcessorInformationEx(Adapter->AdapterHandle, Info, Needed, &Size) == NDIS_STATUS_SUCCESS &&
                Info->NumSockets <= 1) {
                Cores = Info->NumCores;
                Entries = Info->NumCores * Info->MaxHyperThreadingProcsPerCore;
                Vendor = Info->ProcessorVendor;
            }
            NdisFreeMemory(Info, 0, 0);
        }
    }
#else
    NDIS_SYSTEM_PROCESSOR_INFO Info;
    NdisZeroMemory(&Info, sizeof(Info));
    if (NdisGetProcessorInformation(&Info) == NDIS_STATUS_SUCCESS && Info.NumSockets <= 1) {
        Cores = Info.RssCpuCount;
        Entries = Info.NumCores * Info.MaxHyperThreadingCpusPerCore;
        Vendor = Info.ProcessorVendor;
    }
#endif
    Adapter->ProcessorCount = Cores;
    Adapter->RssCpuTableEntries = Entries;
    Adapter->ProcessorVendor = Vendor;
    if (Cores < 2) {
        Adapter->RSS = 0;
    }
    if (Adapter->RSS) {
        Adapter->RssBaseCpuNumber = 0;
    }
}

namespace {

// The EXT_MAC words of the hash key (ten) and the hash configuration (the eleventh).
constexpr ULONG RSS_KEY_FIRST = 0x90;
constexpr ULONG RSS_KEY_WORDS = 11;

// Both indirection maps and the key area from the words given; the second map only on the
// four-queue chips.
VOID HwWriteRssHashKeyAndTable(PMP_ADAPTER Adapter, const ULONG* Table, const ULONG* Key)
{
    const ULONG TableWords = Adapter->MaxRssQueues == 4 ? 8 : 4;
    for (ULONG w = 0; w < TableWords; w++) {
        HwWriteReg32(Adapter, RssTableReg + 4 * w, Table != nullptr ? Table[w] : 0);
    }
    for (ULONG w = 0; w < RSS_KEY_WORDS; w++) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, RSS_KEY_FIRST + 4 * w, Key != nullptr ? Key[w] : 0, TRUE);
    }
}

}  // namespace

VOID HwClearRssHashKeyAndTable(PMP_ADAPTER Adapter)
{
    HwWriteRssHashKeyAndTable(Adapter, nullptr, nullptr);
}

VOID HwRestoreRssHashKeyAndTable(PMP_ADAPTER Adapter)
{
    HwWriteRssHashKeyAndTable(Adapter, Adapter->RssTableCopy, Adapter->RssKeyCopy);
}

// The receive queue count of the interleaved format, as log2.
VOID NICSetRssQueueCount(PMP_ADAPTER Adapter)
{
    ULONG k = 0;
    for (ULONG count = Adapter->RssQueueCount; count > 1 && k < 3; count >>= 1) {
        ++k;
    }
    const USHORT old = HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0xC0);
    HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0xC0,
                      static_cast<USHORT>((old & ~0x001C) | (k << 2)));
}

// The fifteen queue slots of the interleaved format are reset.
VOID NICInitRssQueueRegisters(PMP_ADAPTER Adapter)
{
    if (Adapter->RssQueueCount == 0) {
        return;
    }
    for (ULONG i = 1; i <= 15; ++i) {
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xF0 + 8 * i, 0xFFFF0000);
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xF4 + 8 * i, 0xFFFFFFFF);
    }
}
