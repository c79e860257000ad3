// Receive rings and receive frame descriptors: posting buffers to the controller, recycling
// filled descriptors, restarting the rings, the transmit-ring reset after a stop and the full
// DMA restart, and the index steps of the management-firmware rings.

#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/dpc.h"
#include "miniport/start_stop.h"
#include "miniport/interrupt.h"
#include "miniport/send.h"
#include "phy_mac/phy_mac.h"
#include "hw/helpers.h"
#include "hw_access.h"

// Moves receive buffers between the descriptor rings and the spare lists, and rebuilds both
// directions of DMA after a stop. Each queue keeps posted buffers on RecvList, oldest first, and
// spares on RecvWaitList; nRecvHw and nWaitRecv must change together with those lists. The fill
// index names the next slot to post. A full restart closes the interrupt, optionally reconfigures
// the MAC, empties the transmit rings, reposts the receive rings and only then starts the engines.
BOOLEAN NICGetRxDescVlanPresent(PMP_ADAPTER Adapter, const RX_DESC* Desc)
{
    UNREFERENCED_PARAMETER(Adapter);
    return (reinterpret_cast<const volatile UCHAR*>(Desc)[6] & 0x01) != 0;
}

USHORT NICGetRxDescVlanTag(PMP_ADAPTER Adapter, const RX_DESC* Desc)
{
    UNREFERENCED_PARAMETER(Adapter);
    return reinterpret_cast<const volatile RX_DESC*>(Desc)->RxDescVlanTag;
}

// The buffer must be on no list. Slots have to be given in ascending order, because the tail
// insertion makes list order stand for ring order, which recycling depends on. No limit is checked
// here, unlike in NICGiveRfdToHardware.
VOID NICInitRfdDescriptor(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Slot, ULONG Queue)
{
    NICWriteRxDesc(Adapter, Rfd, Slot, Queue, TRUE);
    Rfd->QueueIndex = static_cast<USHORT>(Queue);
    Rfd->RfdFlags |= RFD_FLAG_ON_LIST;
    InsertTailList(&Adapter->RecvList[Queue], &Rfd->Link);
    Adapter->nRecvHw[Queue]++;
}

// Also binds the buffer to its queue, which NICGiveRfdToHardware does not do when it parks one.
VOID NICParkRfd(PMP_ADAPTER Adapter, PMP_RFD Rfd, ULONG Queue)
{
    Rfd->RfdFlags |= RFD_FLAG_ON_LIST;
    Rfd->QueueIndex = static_cast<USHORT>(Queue);
    InsertTailList(&Adapter->RecvWaitList[Queue], &Rfd->Link);
    Adapter->nWaitRecv[Queue]++;
}

VOID NICRecycleFilledRfds(PMP_ADAPTER Adapter)
{
    const ULONG queues = MpRxQueueCount(Adapter);
    for (ULONG q = 0; q < queues; q++) {
        // Bounded by the ring size: reposted buffers join the tail, and a controller still
        // receiving could fill them again and keep the loop going.
        for (ULONG n = 0; n < Adapter->NumRxDesc[q]; n++) {
            if (IsListEmpty(&Adapter->RecvList[q])) {
                break;
            }
            auto rfd = CONTAINING_RECORD(Adapter->RecvList[q].Flink, MP_RFD, Link);
            // The head is the oldest post, so once it is still owned by the controller, the later
            // ones are taken as unfilled too.
            if (NICGetRxDescStatus(Adapter, NICRxDescAt(Adapter, q, rfd->DescIndex)) & RX_STATUS_HW_OWNED) {
                break;
            }
            RemoveEntryList(&rfd->Link);
            // Must come before the repost, which compares the count with nRecvRfd. With 256 of 256
            // posted, a count left at 256 would park the buffer as a spare; at 255 it is posted
            // again.
            Adapter->nRecvHw[q]--;
            rfd->RfdFlags &= ~RFD_FLAG_ON_LIST;
            NICGiveRfdToHardware(Adapter, rfd, q);
        }
    }
}

VOID NICResetRecv(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICResetRecv\n");
    const ULONG queues = MpRxQueueCount(Adapter);
    for (ULONG q = 0; q < queues; q++) {
        // Posted buffers go behind the existing spares, so the former spares are posted first
        // below. The loop leaves nRecvHw at 0, which the repost needs to accept buffers.
        while (!IsListEmpty(&Adapter->RecvList[q])) {
            auto rfd = CONTAINING_RECORD(RemoveHeadList(&Adapter->RecvList[q]), MP_RFD, Link);
            Adapter->nRecvHw[q]--;
            rfd->RfdFlags |= RFD_FLAG_ON_LIST;
            InsertTailList(&Adapter->RecvWaitList[q], &rfd->Link);
            Adapter->nWaitRecv[q]++;
        }
        Adapter->RxDescFillIdx[q] = 0;
        ULONG posted = 0;
        // Ends early when buffers are short, for instance while some are lent to NDIS. As filling
        // starts at slot 0, posted is then also the first slot without a buffer: 250 buffers in a
        // ring of 256 leave slots 250 to 255.
        for (; posted < Adapter->nRecvRfd[q] && !IsListEmpty(&Adapter->RecvWaitList[q]); posted++) {
            auto rfd = CONTAINING_RECORD(RemoveHeadList(&Adapter->RecvWaitList[q]), MP_RFD, Link);
            Adapter->nWaitRecv[q]--;
            rfd->RfdFlags &= ~RFD_FLAG_ON_LIST;
            NICGiveRfdToHardware(Adapter, rfd, q);
        }
        // A slot left owned from before the reset would still point at a buffer that is now
        // posted elsewhere or lent to NDIS; the controller must stop at the first slot not
        // posted again.
        for (ULONG slot = posted; slot < Adapter->NumRxDesc[q]; slot++) {
            volatile UCHAR* bytes = reinterpret_cast<volatile UCHAR*>(NICRxDescAt(Adapter, q, slot));
            // Drops ownership but keeps the ring-end mark, which the last slot needs even while it
            // has no buffer.
            bytes[3] = static_cast<UCHAR>(bytes[3] & RX_STATUS_BYTE_RING_END);
        }
    }
    MpDebugPrint(MP_TRACE, "<-- NICResetRecv\n");
}

VOID NICResetRings(PMP_ADAPTER Adapter, BOOLEAN ClearRings, BOOLEAN AtDispatch)
{
    MpFreeSendNetBufferLists(Adapter, AtDispatch);

    // Whatever the controller finished before the stop is completed now.
    if (Adapter->PriorityVLANTag != 0) {
        // The pass count is limited because a descriptor the controller did not finish may leave
        // the busy count above zero for good.
        for (ULONG n = 0; Adapter->nBusySendHPQ > 0 && n <= Adapter->NumTxDescHPQ; n++) {
            MpHandleSendInterruptHPQ(Adapter, AtDispatch);
        }
    }
    for (ULONG n = 0; Adapter->nBusySend > 0 && n <= Adapter->NumTxDesc; n++) {
        MpHandleSendInterrupt(Adapter, AtDispatch);
    }

    // Without ClearRings the ring memory, the next-descriptor indexes and the base registers stay
    // as they are.
    if (!ClearRings) {
        return;
    }
    const BOOLEAN chip5 = Adapter->ChipType == CHIP_QX5100VL_A;
    // One microsecond after each base register write, on this one chip type; the others are
    // written back to back.
    auto settle = [&] {
        if (chip5) {
            NdisStallExecution(1);
        }
    };
    if (Adapter->TxDescMem.AllocVa != nullptr) {
        NdisZeroMemory(Adapter->TxDescMem.AllocVa, Adapter->TxDescMem.AllocSize);
    }
    // Returns to 0 together with the zeroed ring, so that software and controller begin at the
    // same slot.
    Adapter->NextTxDesc = 0;
    // Stays zero without the priority queue, so its base registers are then written 0 rather than
    // left with an earlier address.
    NDIS_PHYSICAL_ADDRESS hpqPa{};
    if (Adapter->PriorityVLANTag != 0) {
        if (Adapter->TxDescMemHPQ.AllocVa != nullptr) {
            NdisZeroMemory(Adapter->TxDescMemHPQ.AllocVa, Adapter->TxDescMemHPQ.AllocSize);
        }
        Adapter->NextTxDescHPQ = 0;
        hpqPa = Adapter->TxDescPaHPQ;
    }
    HwWriteReg32(Adapter, TxDescMemAddrLowReg, Adapter->TxDescPa.LowPart);
    settle();
    HwWriteReg32(Adapter, TxDescMemAddrHighReg, static_cast<ULONG>(Adapter->TxDescPa.HighPart));
    settle();
    HwWriteReg32(Adapter, TxDescMemHPQAddrLowReg, hpqPa.LowPart);
    settle();
    HwWriteReg32(Adapter, TxDescMemHPQAddrHighReg, static_cast<ULONG>(hpqPa.HighPart));
    settle();
    if (ChipIn(ChipRange(43, 46) | ChipBit(59) | ChipBit(61) | ChipBit(62), Adapter->ChipType)) {
        // Nested inside SendLock, which the caller holds; code holding ExtMacLock must therefore
        // not wait for SendLock.
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        for (ULONG address = 0x3A0; address <= 0x3AC; address += 4) {
            HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, address, 0);
        }
        MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
    }
}

// Takes (or releases) a spin lock the way the caller's AtDispatch says.
static VOID MpLockAs(PNDIS_SPIN_LOCK Lock, BOOLEAN AtDispatch)
{
    // This form leaves the IRQL alone and is valid only at DISPATCH_LEVEL; the other raises it and
    // relies on the matching release to restore it. Acquire and release must be given the same
    // AtDispatch.
    if (AtDispatch) {
        NdisDprAcquireSpinLock(Lock);
    } else {
        NdisAcquireSpinLock(Lock);
    }
}

// Each phase takes and drops its own locks, so other lock holders can run between phases.
VOID NICResetAndRestartDma(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, BOOLEAN Reconfigure)
{
    NICDisableInterrupt(Adapter);

    if (Reconfigure) {
        MpAcquireDataPathLocks(Adapter, AtDispatch);
        MpLockAs(&Adapter->ControlRegLock, AtDispatch);
        HwConfigure(Adapter, TRUE, FALSE);
        MpReleaseSpinLock(&Adapter->ControlRegLock, AtDispatch);
        MpReleaseDataPathLocks(Adapter, AtDispatch);
    }

    MpLockAs(&Adapter->SendLock, AtDispatch);
    NICResetRings(Adapter, TRUE, AtDispatch);
    MpReleaseSpinLock(&Adapter->SendLock, AtDispatch);

    MpAcquireDataPathLocks(Adapter, AtDispatch);
    // Buffers are posted before the engines start, and under one hold of the locks, so the
    // controller finds a complete ring.
    NICResetRecv(Adapter);
    NICStartSendRecv(Adapter, AtDispatch);
    MpReleaseDataPathLocks(Adapter, AtDispatch);
}

VOID NICDashFwRxAdvanceIndex(PMP_ADAPTER Adapter)
{
    // With a ring size of 8, index 7 goes to 0. The comparison also brings an index beyond the
    // size back to 0.
    Adapter->FwRecvRingIndex = (Adapter->FwRecvRingIndex + 1 >= Adapter->FwRecvRingSize) ? 0 : Adapter->FwRecvRingIndex + 1;
}

VOID NICDashFwTxAdvanceIndex(PMP_ADAPTER Adapter)
{
    Adapter->FwSendRingIndex = (Adapter->FwSendRingIndex + 1 >= Adapter->FwSendRingSize) ? 0 : Adapter->FwSendRingIndex + 1;
}
