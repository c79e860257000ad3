// Receive indication and return: the receive pass of one queue, which takes the frames the
// controller wrote, puts a spare buffer in each consumed slot, checks and filters the frames,
// fills each list's out-of-band information and indicates the frames to NDIS in batches; and
// the return handler, which takes the lists back and keeps their buffers as spares.

#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/dpc.h"
#include "miniport/data_path_services.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// Shortest completed frame the pass looks at: a MAC header and the FCS. Anything shorter is no
// frame the checks (CRC, address filters, tag strip) could read safely.
constexpr ULONG MP_RX_MIN_FRAME = 14 + 4;
// Frames per indication.
constexpr ULONG MP_RX_MAX_BATCH = 32;

constexpr ULONG FILTER_DIRECTED = NDIS_PACKET_TYPE_DIRECTED;
constexpr ULONG FILTER_MULTICAST = NDIS_PACKET_TYPE_MULTICAST;
constexpr ULONG FILTER_ALL_MULTICAST = NDIS_PACKET_TYPE_ALL_MULTICAST;
constexpr ULONG FILTER_BROADCAST = NDIS_PACKET_TYPE_BROADCAST;
constexpr ULONG FILTER_PROMISCUOUS = NDIS_PACKET_TYPE_PROMISCUOUS;

BOOLEAN IsBroadcast(const UCHAR* Dest)
{
    return Dest[0] == 0xFF && Dest[1] == 0xFF && Dest[2] == 0xFF && Dest[3] == 0xFF && Dest[4] == 0xFF &&
           Dest[5] == 0xFF;
}

BOOLEAN InMulticastList(PMP_ADAPTER Adapter, const UCHAR* Dest)
{
    ULONG count = Adapter->MCAddressCount;
    if (count > MP_MAX_MCAST_LIST) {
        count = MP_MAX_MCAST_LIST;
    }
    for (ULONG i = 0; i < count; i++) {
        if (NdisEqualMemory(Adapter->MCList[i], Dest, 6)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The software address filters for chips whose hardware filter is not enough. TRUE: keep.
BOOLEAN PassesAddressFilters(PMP_ADAPTER Adapter, const UCHAR* Dest)
{
    const ULONG filter = Adapter->PacketFilter;
    if (filter == 0) {
        return FALSE;
    }
    const BOOLEAN group = (Dest[0] & 0x01) != 0;
    const BOOLEAN broadcast = IsBroadcast(Dest);

    if (Adapter->SwUnicastFilter && !group) {
        const BOOLEAN mine = (filter & FILTER_DIRECTED) && NdisEqualMemory(Dest, Adapter->CurrentAddress, 6);
        if (!(filter & FILTER_PROMISCUOUS) && !mine) {
            return FALSE;
        }
    }
    if (Adapter->SwBroadcastFilter && broadcast && !(filter & (FILTER_BROADCAST | FILTER_PROMISCUOUS))) {
        return FALSE;
    }
    if (Adapter->ForceAllMulticast) {
        // The hardware hash is all ones: the multicast list is applied here, and a group frame
        // the controller took under an earlier filter meets the one in force now. Without
        // multicast in it no listed group passes, and without multicast or broadcast no group
        // frame at all.
        if (!(filter & (FILTER_PROMISCUOUS | FILTER_ALL_MULTICAST)) && group) {
            const BOOLEAN keep = (broadcast && (filter & FILTER_BROADCAST)) ||
                                 ((filter & FILTER_MULTICAST) && InMulticastList(Adapter, Dest));
            if (!keep) {
                return FALSE;
            }
        }
        return TRUE;
    }
    if (broadcast && filter >= 4 && filter <= 7) {
        return FALSE;
    }
    if (group && filter == FILTER_MULTICAST && !InMulticastList(Adapter, Dest)) {
        return FALSE;
    }
    if (ChipIn(ChipRange(51, 54), Adapter->ChipType) && broadcast && (filter == 1 || filter == 3)) {
        return FALSE;
    }
    return TRUE;
}

inline ULONG Le32(const UCHAR* p)
{
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

inline PVOID InfoValue(ULONG Value)
{
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Value));
}

// Lists of one cycle: the normal ones and those indicated with the resources flag.
struct RX_CYCLE {
    PNET_BUFFER_LIST NormalHead;
    PNET_BUFFER_LIST NormalTail;
    ULONG NormalCount;
    PNET_BUFFER_LIST ResourcesHead;
    PNET_BUFFER_LIST ResourcesTail;
    ULONG ResourcesCount;
    PMP_RFD ResourcesRfd[MP_RX_MAX_BATCH];
};

VOID Append(PNET_BUFFER_LIST* Head, PNET_BUFFER_LIST* Tail, PNET_BUFFER_LIST Nbl)
{
    NET_BUFFER_LIST_NEXT_NBL(Nbl) = nullptr;
    if (*Tail == nullptr) {
        *Head = Nbl;
    } else {
        NET_BUFFER_LIST_NEXT_NBL(*Tail) = Nbl;
    }
    *Tail = Nbl;
}

// What happens to one completed descriptor.
enum class RX_FRAME { Accepted, Dropped };

// Steps 7-22 of one frame: checks, filters and the list's information. The descriptor copy
// is already validated for its lengths.
RX_FRAME ProcessFrame(PMP_ADAPTER Adapter, PMP_RFD Rfd, RX_DESC* Desc, ULONG Queue, ULONG Room, ULONG* PendingDrop)
{
    const ULONG length = Desc->RxDescWord0 & RX_BUFFER_SIZE_MASK;
    auto* buffer = static_cast<PUCHAR>(Rfd->BufferVa);

    // Software FCS check of the chips that pass frames with a bad FCS.
    BOOLEAN fcs3 = FALSE;
    if (Adapter->AcceptErrorFrames && !(Adapter->PacketFilter & FILTER_PROMISCUOUS)) {
        ULONG covered = length - 4;
        if (Adapter->AcceptErrorFramesChip && (Desc->RxDescStatus & RX_STATUS_FCS_3_BYTES)) {
            covered++;
            fcs3 = TRUE;
        }
        BOOLEAN match = FALSE;
        if (covered + 4 <= Room) {
            ULONG crc = MpFcsCrc32(buffer, covered);
            ULONG stored = Le32(buffer + covered);
            if (Adapter->AcceptErrorFramesChip) {
                crc &= 0x00FFFFFF;
                stored &= 0x00FFFFFF;
            }
            match = crc == stored;
        }
        if (!match) {
            Adapter->RxCrcErrorCount++;
            return RX_FRAME::Dropped;
        }
    }

    const BOOLEAN split = Adapter->HdsActive && (Desc->RxDescStatus & RX_STATUS_HEADER_SPLIT) != 0;

    if (*PendingDrop > 0) {
        (*PendingDrop)--;
        return RX_FRAME::Dropped;
    }
    if (Adapter->LoopbackTestActive) {
        Adapter->LoopbackRxCount++;
    }

    const UCHAR* header = split ? static_cast<const UCHAR*>(Rfd->HeaderVa) : buffer;
    if (!PassesAddressFilters(Adapter, header)) {
        return RX_FRAME::Dropped;
    }
    if (MpPowerState(Adapter) != NdisDeviceStateD0) {
        return RX_FRAME::Dropped;
    }

    Rfd->FrameLength = length - 4 + (fcs3 ? 1 : 0);

    // 802.1Q tag left in the frame: strip it in software.
    if (Adapter->MonitorModeEnabled == 0 && Adapter->RxExtra4 && header[12] == 0x81 && header[13] == 0x00) {
        NICStripRxVlanTag(Rfd, Desc, split);
    }

    if (Rfd->FrameLength > Adapter->MaxFrameSize) {
        return RX_FRAME::Dropped;
    }
    if (Adapter->KeepFrameCrc) {
        Rfd->FrameLength += fcs3 ? 3 : 4;
    }

    // The hardware-test check has work only while a hardware test runs.
    if (Adapter->HwTestMode == 1) {
        HwTestCheckRxPacket(Adapter, Rfd);
    }
    Adapter->RecvPassFrames[Queue]++;

    const BOOLEAN tagged = (Desc->RxDescInfo & RX_INFO_VLAN_PRESENT) != 0;
    const USHORT tag = Desc->RxDescVlanTag;

    if (Adapter->AsfRegsPresent) {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        BOOLEAN firmwares = FALSE;
        if (Adapter->OobChannelReady) {
            if (Adapter->OobRxSniffing) {
                NICDashSniffArp(Adapter, Rfd);
            }
            if (Adapter->AsfRegsB) {
                firmwares = NICDashIsFirmwarePacket(Adapter, Rfd);
            }
        }
        MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
        if (firmwares) {
            return RX_FRAME::Dropped;
        }
    }

    PNET_BUFFER_LIST nbl = Rfd->NetBufferList;
    PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
    Adapter->RecvPassBytes[Queue] += Rfd->FrameLength;
    NET_BUFFER_DATA_LENGTH(nb) = Rfd->FrameLength;
    Rfd->Mdl->ByteCount = Rfd->FrameLength;
#if QXE_NDIS_VERSION >= 0x640
    KeFlushIoBuffers(Rfd->Mdl, TRUE, TRUE);
#endif

    ULONG vlanInfo = 0;
    if (tagged) {
        // The tag control word as stored, bytes in network order.
        const ULONG id = ((tag & 0x0F) << 8) + (tag >> 8);
        const ULONG priority = (tag >> 5) & 7;
        if (Adapter->RegVlanid != 0 && Adapter->RegVlanid != id) {
            return RX_FRAME::Dropped;
        }
        vlanInfo = (id << 4) | priority;
    }
    NET_BUFFER_LIST_INFO(nbl, Ieee8021QNetBufferListInfo) = InfoValue(vlanInfo);

    const BOOLEAN anyCheck = Adapter->RxChecksumIPv4Ip || Adapter->RxChecksumIPv4Tcp || Adapter->RxChecksumIPv4Udp ||
                             Adapter->RxChecksumIPv6Tcp || Adapter->RxChecksumIPv6Udp;
    if (tagged || !anyCheck) {
        NET_BUFFER_LIST_INFO(nbl, TcpIpChecksumNetBufferListInfo) = InfoValue(0);
    } else {
        MpCheckRxChecksum(nbl, Desc, Adapter, Rfd);
    }

    NET_BUFFER_LIST_NBL_FLAGS(nbl) = 0;
    if (Adapter->RssQueueCount >= 2) {
        MpSetRssHashInfo(Adapter, Rfd, Desc);
    }
    if (Adapter->HdsActive) {
        const USHORT info = Desc->RxDescInfo;
        if (info & (RX_INFO_IPV4 | RX_INFO_IPV6)) {
            NdisSetNblFlag(nbl, (info & RX_INFO_IPV4) ? NDIS_NBL_FLAGS_IS_IPV4 : NDIS_NBL_FLAGS_IS_IPV6);
            if (Desc->RxDescStatus & RX_STATUS_TCP) {
                NdisSetNblFlag(nbl, NDIS_NBL_FLAGS_IS_TCP);
            } else if (Desc->RxDescStatus & RX_STATUS_UDP) {
                NdisSetNblFlag(nbl, NDIS_NBL_FLAGS_IS_UDP);
            }
        }
        MpSetupHeaderDataSplitNbl(Adapter, Rfd, Desc, split, Queue);
    }

    const ULONG64 bytes = NET_BUFFER_DATA_LENGTH(nb);
    if (Desc->RxDescStatus & RX_STATUS_MULTICAST) {
        MpCounterAddShared(Adapter->MulticastFramesRcvSw, 1);
        MpCounterAddShared(Adapter->MulticastBytesRcv, bytes);
    } else if (Desc->RxDescStatus & RX_STATUS_BROADCAST) {
        MpCounterAddShared(Adapter->BroadcastFramesRcvSw, 1);
        MpCounterAddShared(Adapter->BroadcastBytesRcv, bytes);
    } else {
        MpCounterAddShared(Adapter->DirectedFramesRcv, 1);
        MpCounterAddShared(Adapter->DirectedBytesRcv, bytes);
    }
    return RX_FRAME::Accepted;
}

// TRUE when the descriptor's lengths keep every read and write of the checks inside the
// buffers: the frame at least a MAC header and FCS and no longer than the buffer, a split
// header no longer than the header buffer or the frame.
BOOLEAN DescriptorLengthsValid(PMP_ADAPTER Adapter, PMP_RFD Rfd, const RX_DESC* Desc, ULONG Room)
{
    const ULONG length = Desc->RxDescWord0 & RX_BUFFER_SIZE_MASK;
    if (length < MP_RX_MIN_FRAME || length > Room) {
        return FALSE;
    }
    if (Adapter->HdsActive && (Desc->RxDescStatus & RX_STATUS_HEADER_SPLIT)) {
        const ULONG header = Desc->RxDescHeaderLength & RX_BUFFER_SIZE_MASK;
        if (Rfd->HeaderVa == nullptr || header < 14 || header > Adapter->HdsHeaderSize || header > length - 4) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

BOOLEAN MpRecvPassAllowed(PMP_ADAPTER Adapter)
{
    return Adapter->AdapterState >= MP_ADAPTER_RUNNING && Adapter->NextPowerState != NdisDeviceStateD1 &&
           Adapter->NextPowerState != NdisDeviceStateD2 && Adapter->NextPowerState != NdisDeviceStateD3;
}

BOOLEAN MpRecvWorkPending(PMP_ADAPTER Adapter, ULONG Queue)
{
    // Frames a pass would not take are no work for it: they wait for the state to change.
    if (!MpRecvPassAllowed(Adapter) || Adapter->MediaState != MediaConnectStateConnected ||
        IsListEmpty(&Adapter->RecvList[Queue])) {
        return FALSE;
    }
    auto rfd = CONTAINING_RECORD(Adapter->RecvList[Queue].Flink, MP_RFD, Link);
    return (NICGetRxDescStatus(Adapter, NICRxDescAt(Adapter, Queue, rfd->DescIndex)) & RX_STATUS_HW_OWNED) == 0;
}

VOID MpHandleRecvInterrupt(PMP_ADAPTER Adapter, BOOLEAN Limited, ULONG Limit, PULONG IndicatedCount, ULONG Queue)
{
    MpDebugPrint(MP_LOUD, "---> MpHandleRecvInterrupt\n");
    *IndicatedCount = 0;
    if (!MpRecvPassAllowed(Adapter)) {
        return;
    }
    const ULONG rmpt = Adapter->RMPT != 0 ? Adapter->RMPT : MP_RX_MAX_BATCH;
    const ULONG batch = rmpt > MP_RX_MAX_BATCH ? MP_RX_MAX_BATCH : rmpt;
    ULONG cycles = (Adapter->NumRxDesc[Queue] + rmpt - 1) / rmpt;
    InterlockedIncrement(&Adapter->RecvRefCount);

    ULONG count = 0;            // lists indicated by this pass
    ULONG accepted = 0;         // frames accepted by this call
    ULONG pendingDrop = 0;      // split-frame pieces still to drop
    BOOLEAN stopped = FALSE;
    RX_CYCLE cycle;

    while (cycles > 0 && !stopped && Adapter->MediaState == MediaConnectStateConnected) {
        cycles--;
        if (Limited && count >= Limit) {
            break;
        }
        cycle.NormalHead = cycle.NormalTail = nullptr;
        cycle.ResourcesHead = cycle.ResourcesTail = nullptr;
        cycle.NormalCount = cycle.ResourcesCount = 0;

        while (cycle.NormalCount + cycle.ResourcesCount < batch) {
            if (Limited && count >= Limit) {
                stopped = TRUE;
                break;
            }
            if (accepted >= Adapter->RecvPassBound[Queue] || IsListEmpty(&Adapter->RecvList[Queue])) {
                stopped = TRUE;
                break;
            }
            PMP_RFD rfd = CONTAINING_RECORD(Adapter->RecvList[Queue].Flink, MP_RFD, Link);
            RX_DESC* desc = NICRxDescAt(Adapter, Queue, rfd->DescIndex);

            // A frame the controller split over two descriptors of the wrong size on these
            // chips: both pieces are dropped.
            if ((Adapter->ChipType == CHIP_QX5100VL_A || Adapter->ChipType == CHIP_QX5100VL_B) &&
                Adapter->RxSplitFrameQuirk) {
                const ULONG nextSlot = (rfd->DescIndex + 1u >= Adapter->NumRxDesc[Queue]) ? 0 : rfd->DescIndex + 1u;
                const RX_DESC* next = NICRxDescAt(Adapter, Queue, nextSlot);
                const UCHAR nextHigh = static_cast<UCHAR>(NICGetRxDescStatus(Adapter, next) >> 8);
                if ((nextHigh & 0xB0) == 0x10 && rfd->Link.Flink != &Adapter->RecvList[Queue]) {
                    PMP_RFD nextRfd = CONTAINING_RECORD(rfd->Link.Flink, MP_RFD, Link);
                    const ULONG nextLength = reinterpret_cast<const volatile RX_DESC*>(next)->RxDescWord0 & RX_BUFFER_SIZE_MASK;
                    if (nextLength < nextRfd->BufferSize) {
                        Adapter->RxSplitFrameCount++;
                        if (pendingDrop == 0) {
                            pendingDrop = 2;
                        }
                    }
                }
            }
            if (pendingDrop == 0 && (NICGetRxDescStatus(Adapter, desc) & RX_STATUS_HW_OWNED)) {
                stopped = TRUE;
                break;
            }
            // The rest of the descriptor is read only after its ownership was seen clear.
            KeMemoryBarrier();
            if (Adapter->RxDescFormat == 2 && Adapter->RssHashWaitQuirk && Adapter->RssActive &&
                (desc->RxDescInfo & (RX_INFO_HASH_IPV4 | RX_INFO_HASH_IPV6)) &&
                reinterpret_cast<volatile RX_DESC*>(desc)->RxDescRssHash == 0) {
                NdisStallExecution(1);
            }
            RX_DESC copy;
            NdisMoveMemory(&copy, desc, RX_DESC_SIZE_SHORT);
            if (Adapter->RxDescFormat == 2) {
                NdisMoveMemory(reinterpret_cast<PUCHAR>(&copy) + RX_DESC_SIZE_SHORT,
                               reinterpret_cast<const UCHAR*>(desc) + RX_DESC_SIZE_SHORT, RX_DESC_SIZE_LONG - RX_DESC_SIZE_SHORT);
            }

            RemoveEntryList(&rfd->Link);
            Adapter->nRecvHw[Queue]--;
            rfd->RfdFlags &= ~RFD_FLAG_ON_LIST;
            Adapter->RxDescDoneCount++;

            BOOLEAN resources = TRUE;
            if (Adapter->nWaitRecv[Queue] > 0) {
                auto spare = CONTAINING_RECORD(RemoveHeadList(&Adapter->RecvWaitList[Queue]), MP_RFD, Link);
                Adapter->nWaitRecv[Queue]--;
                spare->RfdFlags &= ~RFD_FLAG_ON_LIST;
                NICGiveRfdToHardware(Adapter, spare, Queue);
                resources = FALSE;
            }

            RX_FRAME outcome;
            const ULONG room = MpRfdRoom(Adapter, rfd);
            if (rfd->RfdFlags & RFD_FLAG_CHECK_FRAME) {
                // The receive-engine check's own frame, judged where it lay behind other
                // traffic: it is the driver's, not the protocol's.
                outcome = RX_FRAME::Dropped;
            } else if (!DescriptorLengthsValid(Adapter, rfd, &copy, room)) {
                Adapter->RxLengthErrorCount++;
                if (pendingDrop > 0) {
                    pendingDrop--;
                }
                outcome = RX_FRAME::Dropped;
            } else {
                outcome = ProcessFrame(Adapter, rfd, &copy, Queue, room, &pendingDrop);
            }

            if (outcome == RX_FRAME::Dropped) {
                // The buffer goes straight back to the ring (the spare stays posted too).
                NICGiveRfdToHardware(Adapter, rfd, Queue);
                continue;
            }
            accepted++;
            count++;
            PNET_BUFFER_LIST nbl = rfd->NetBufferList;
            NET_BUFFER_LIST_FLAGS(nbl) &= ~NBL_FLAGS_MINIPORT_RESERVED;
            if (!resources) {
                rfd->RfdFlags |= RFD_FLAG_LENT;
                InsertTailList(&Adapter->RecvPendList[Queue], &rfd->Link);
                InterlockedIncrement(&Adapter->RecvRefCount);
                Append(&cycle.NormalHead, &cycle.NormalTail, nbl);
                cycle.NormalCount++;
            } else {
                MpDebugPrint(MP_LOUD, "Resources case\n");
                Adapter->RxResourcesCount++;
                Adapter->RxResourcesQueueCount[Queue]++;
                rfd->RfdFlags |= RFD_FLAG_RESOURCES;
                Append(&cycle.ResourcesHead, &cycle.ResourcesTail, nbl);
                cycle.ResourcesRfd[cycle.ResourcesCount++] = rfd;
            }
        }

        if (cycle.NormalCount + cycle.ResourcesCount == 0) {
            break;
        }
        // No lock is held across the calls into NDIS; returns may run meanwhile.
        Adapter->RecvIndicating[Queue] = 1;
        NdisDprReleaseSpinLock(&Adapter->RecvLock[Queue]);
        if (cycle.NormalCount > 0) {
            NdisMIndicateReceiveNetBufferLists(Adapter->AdapterHandle, cycle.NormalHead, NDIS_DEFAULT_PORT_NUMBER,
                                               cycle.NormalCount, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
        }
        if (cycle.ResourcesCount > 0) {
            NdisMIndicateReceiveNetBufferLists(Adapter->AdapterHandle, cycle.ResourcesHead, NDIS_DEFAULT_PORT_NUMBER,
                                               cycle.ResourcesCount,
                                               NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL | NDIS_RECEIVE_FLAGS_RESOURCES);
        }
        NdisDprAcquireSpinLock(&Adapter->RecvLock[Queue]);
        Adapter->RecvIndicating[Queue] = 0;
        for (ULONG i = 0; i < cycle.ResourcesCount; i++) {
            cycle.ResourcesRfd[i]->RfdFlags &= ~RFD_FLAG_RESOURCES;
            NICGiveRfdToHardware(Adapter, cycle.ResourcesRfd[i], Queue);
        }
    }

    // Every pass reports what it indicated: queues that share one deferred call share its limit.
    *IndicatedCount = count;
    InterlockedDecrement(&Adapter->RecvRefCount);
    MpDebugPrint(MP_LOUD, "<--- MpHandleRecvInterrupt\n");
}

VOID MPReturnNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PNET_BUFFER_LIST NetBufferLists, ULONG ReturnFlags)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    const BOOLEAN atDispatch = (ReturnFlags & NDIS_RETURN_FLAGS_DISPATCH_LEVEL) != 0;
    MpDebugPrint(MP_LOUD, "====> MPReturnNetBufferLists\n");
    MpAcquireRxQueueLocks(Adapter, atDispatch);

    const ULONG queues = MpRxQueueCount(Adapter);
    PNET_BUFFER_LIST next;
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr; nbl = next) {
        next = NET_BUFFER_LIST_NEXT_NBL(nbl);
        const BOOLEAN foreign = nbl->SourceHandle != Adapter->AdapterHandle;
        if (foreign) {
            Adapter->ReturnForeignNbl++;
        }
        PMP_RFD rfd = nullptr;
        const BOOLEAN searchOnly = (Adapter->HwOptionV2 & 0x40000) != 0;
        // The back-pointer of a list from elsewhere is not ours to follow; a list of ours counts
        // only while it is lent, so a second return of it is not taken.
        if (!searchOnly && !foreign) {
            auto candidate = static_cast<PMP_RFD>(NET_BUFFER_LIST_MINIPORT_RESERVED(nbl)[0]);
            if (candidate != nullptr && candidate->NetBufferList == nbl && (candidate->RfdFlags & RFD_FLAG_LENT)) {
                rfd = candidate;
            }
        }
        if (rfd == nullptr) {
            if (!searchOnly) {
                Adapter->ReturnFastPathMiss++;
            }
            for (ULONG q = 0; q < queues && rfd == nullptr; q++) {
                for (PLIST_ENTRY e = Adapter->RecvPendList[q].Flink; e != &Adapter->RecvPendList[q]; e = e->Flink) {
                    auto pending = CONTAINING_RECORD(e, MP_RFD, Link);
                    if (pending->NetBufferList == nbl) {
                        rfd = pending;
                        break;
                    }
                }
            }
        }
        if (rfd == nullptr) {
            Adapter->ReturnUnknownNbl++;
            continue;
        }
        const ULONG queue = rfd->QueueIndex & (MP_MAX_RX_QUEUES - 1);
        rfd->RfdFlags &= ~RFD_FLAG_LENT;
        NET_BUFFER_LIST_NBL_FLAGS(nbl) = 0;
        RemoveEntryList(&rfd->Link);
        rfd->RfdFlags |= RFD_FLAG_ON_LIST;
        InsertTailList(&Adapter->RecvWaitList[queue], &rfd->Link);
        Adapter->nWaitRecv[queue]++;
        InterlockedDecrement(&Adapter->RecvRefCount);
    }

    MpReleaseRxQueueLocks(Adapter, atDispatch);
    MpDebugPrint(MP_LOUD, "<==== MPReturnNetBufferLists\n");
}
