// Statistics and tally counters: the dump command, folding of the dumped block into the
// adapter's counters (directly or against a baseline), and the statistics answers.

#include "requests/statistics.h"
#include "requests/power_requests.h"
#include "miniport/dpc.h"
#include "hw_access.h"
#include "hw/helpers.h"
#include "phy_mac/phy_mac_internal.h"

// The dump finishes within 21 polls of 10 us (210 us); longer is a time-out.
constexpr ULONG TALLY_DUMP_POLLS = 21;
constexpr ULONG TALLY_DUMP_POLL_US = 10;

// Supported-statistics words of the statistics record: all counters, or the six frame
// counters only while the per-class byte counters are not kept.
constexpr ULONG MP_STATISTICS_ALL = 0x003F87FF;
constexpr ULONG MP_STATISTICS_FRAMES_ONLY = 0x000001C7;

// Runs the dump command and copies the block and the baseline, both under TallyLock. FALSE
// when the counters are not dumped or the dump did not finish in time (nothing copied).
static BOOLEAN MpTallyDump(PMP_ADAPTER Adapter, TALLY_COUNTERS* Block, TALLY_COUNTERS* Baseline)
{
    // Both tests come before the first lock and register write, so with the tally switched off or
    // no block allocated the controller is not touched and Block and Baseline stay unwritten.
    // Callers must look at the result before using either.
    if (Adapter->TallyDisabled || Adapter->TallyVa == nullptr) {
        return FALSE;
    }
    // ChipType 51 shares a door with the dump, so the PHY lock is held around it.
    const BOOLEAN PhyLock = Adapter->ChipType == 51;
    BOOLEAN PhyAtDispatch = FALSE;
    if (PhyLock) {
        // PhyAccessLock is taken before TallyLock and released after it. Code that needs both must
        // keep that order or two processors can deadlock, and a caller of this function may hold
        // neither.
        PhyAtDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
    }
    // TallyLock stays held from the address write to the copy, because all dumps land in the one
    // block at TallyVa: a second dump started meanwhile would rewrite it under the reader.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->TallyLock);

    // The low half goes last: with the command bit it starts the dump at that address.
    HwWriteReg32(Adapter, TallyDumpAddrHighReg, Adapter->TallyPa.HighPart);
    HwChip5Settle(Adapter);
    // The command bit is ORed into the address, so the block has to be aligned well enough for
    // that bit of TallyPa.LowPart to be zero.
    HwWriteReg32(Adapter, TallyDumpAddrLowReg, Adapter->TallyPa.LowPart | TALLY_CMD_DUMP);
    HwChip5Settle(Adapter);
    BOOLEAN Done = FALSE;
    for (ULONG Poll = 0; Poll < TALLY_DUMP_POLLS; Poll++) {
        // The command bit doubles as the busy flag: it reads back as set while the dump runs and
        // clear once the block is in memory.
        if ((HwReadReg32(Adapter, TallyDumpAddrLowReg) & TALLY_CMD_DUMP) == 0) {
            Done = TRUE;
            break;
        }
        NICDelayUs(TALLY_DUMP_POLL_US);
    }
    if (!Done) {
        // The loop ends on a delay, not on a read, so a dump that finishes during the last 10 us
        // shows only here. The register is read at most 22 times over 210 us of waiting.
        Done = (HwReadReg32(Adapter, TallyDumpAddrLowReg) & TALLY_CMD_DUMP) == 0;
    }
    if (Done) {
        // The controller wrote the block by DMA; read it once, as it stands now.
        NdisMoveMemory(Block, Adapter->TallyVa, sizeof(*Block));
        // The baseline is copied under the same hold as the block, so a snapshot on another
        // processor cannot replace it between the two copies. Callers that are about to replace or
        // clear the baseline pass nullptr.
        if (Baseline != nullptr) {
            *Baseline = Adapter->TallyBaseline;
        }
    }

    MpReleaseSpinLock(&Adapter->TallyLock, AtDispatch);
    if (PhyLock) {
        MpReleaseSpinLock(&Adapter->PhyAccessLock, PhyAtDispatch);
    }
    return Done;
}

// Frames sent and received summed from the software per-class counters.
static VOID MpTallySoftwareSums(PMP_ADAPTER Adapter)
{
    Adapter->GoodTransmits = MpCounter(Adapter->BroadcastFramesXmit) + MpCounter(Adapter->MulticastFramesXmit) + MpCounter(Adapter->DirectedFramesXmit);
    Adapter->RcvDirectedReported = MpCounter(Adapter->DirectedFramesRcv);
    Adapter->RcvBroadcastReported = MpCounter(Adapter->BroadcastFramesRcvSw);
    Adapter->RcvMulticastReported = MpCounter(Adapter->MulticastFramesRcvSw);
    // Adds up the three fields stored just above, so it has to come after them.
    Adapter->GoodReceives =
        Adapter->RcvDirectedReported + Adapter->RcvBroadcastReported + Adapter->RcvMulticastReported;
}

// OIDs the software counters answer alone, with no dump.
static BOOLEAN MpOidAnsweredBySoftware(NDIS_OID Oid)
{
    // The range tests rely on the consecutive numbering of the NDIS codes.
    // OID_802_3_XMIT_MAX_COLLISIONS lies just below the second range, so it still gets a dump.
    return Oid == OID_GEN_XMIT_OK || Oid == OID_GEN_RCV_OK ||
           (Oid >= OID_GEN_DIRECTED_BYTES_XMIT && Oid <= OID_GEN_BROADCAST_FRAMES_RCV) ||
           Oid == OID_GEN_TRANSMIT_QUEUE_LENGTH || Oid == OID_802_3_RCV_ERROR_ALIGNMENT ||
           Oid == OID_802_3_XMIT_DEFERRED ||
           (Oid >= OID_802_3_RCV_OVERRUN && Oid <= OID_802_3_XMIT_LATE_COLLISIONS);
}

// The dump and what it updates, in D0 (counted in as a request that reaches the controller).
static VOID MpReadTallyCountersInD0(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // With the tally disabled the software sums are all there is to refresh; the error and
    // collision fields keep the values they had.
    if (Adapter->TallyDisabled) {
        MpTallySoftwareSums(Adapter);
        return;
    }
    if (Adapter->TallySoftwareOkCount) {
        // The sums are refreshed before the code is examined, so they are current even when a dump
        // follows and fails. Only codes that need hardware counts go on to the dump.
        MpTallySoftwareSums(Adapter);
        if (MpOidAnsweredBySoftware(Oid)) {
            return;
        }
    }

    // Counts attempts: a dump that then times out is included.
    Adapter->TallyDumpCount++;
    TALLY_COUNTERS Block;
    TALLY_COUNTERS Base;
    // On failure no field below is touched, so the query is answered from the last successful
    // dump.
    if (!MpTallyDump(Adapter, &Block, &Base)) {
        return;
    }

    // MpTallyDump has released its locks by now, so Lock is never nested inside TallyLock or
    // PhyAccessLock here. It makes the whole set of counters change together for others that hold
    // Lock.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    if (Adapter->TallyBaselineMode) {
        // Differences in each field's own width, so a counter that wrapped past its
        // baseline still gives the forward distance.
        if (!Adapter->TallySoftwareOkCount) {
            Adapter->GoodTransmits = Block.XmitOk - Base.XmitOk;
            Adapter->GoodReceives = Block.RcvOk - Base.RcvOk;
        }
        Adapter->RcvDirectedReported = Block.RcvDirected - Base.RcvDirected;
        Adapter->RcvBroadcastReported = Block.BroadcastFramesRcv - Base.BroadcastFramesRcv;
        Adapter->RcvMulticastReported = ULONG(Block.MulticastFramesRcv - Base.MulticastFramesRcv);
        Adapter->XmitErrors = Block.XmitError - Base.XmitError;
        Adapter->RcvErrors = Block.RcvError - Base.RcvError;
        // The subtraction is done in int, and the cast brings it back to 16 bits. With a baseline
        // of 65534 and a counter that wrapped to 3, the difference is -65531, which the cast turns
        // into 5, the true distance.
        Adapter->RcvNoBuffers = USHORT(Block.RcvNoBuffer - Base.RcvNoBuffer);
        Adapter->OneCollisions = Block.XmitOneCollision - Base.XmitOneCollision;
        Adapter->MoreCollisions = Block.XmitMoreCollisions - Base.XmitMoreCollisions;
        Adapter->TxAbort = USHORT(Block.XmitMaxCollisions - Base.XmitMaxCollisions);
        Adapter->TxUnderrun = USHORT(Block.XmitUnderrun - Base.XmitUnderrun);
    } else {
        if (Adapter->TallySoftwareOkCount) {
            // The software sums own the reported totals in this mode, so the hardware's frame
            // counts are put aside in the shadow instead of overwriting them.
            Adapter->TallyShadow[0] = Block.XmitOk;
            Adapter->TallyShadow[1] = Block.RcvOk;
            Adapter->TallyShadow[2] = Block.RcvDirected;
            Adapter->TallyShadow[3] = Block.BroadcastFramesRcv;
            Adapter->TallyShadow[4] = Block.MulticastFramesRcv;
        } else {
            Adapter->GoodTransmits = Block.XmitOk;
            Adapter->GoodReceives = Block.RcvOk;
            Adapter->RcvDirectedReported = Block.RcvDirected;
            Adapter->RcvBroadcastReported = Block.BroadcastFramesRcv;
            Adapter->RcvMulticastReported = Block.MulticastFramesRcv;
        }
        // Errors, collisions, aborts and underruns are taken from the hardware whichever side
        // supplies the frame counts.
        Adapter->XmitErrors = Block.XmitError;
        Adapter->RcvErrors = Block.RcvError;
        Adapter->RcvNoBuffers = Block.RcvNoBuffer;
        Adapter->OneCollisions = Block.XmitOneCollision;
        Adapter->MoreCollisions = Block.XmitMoreCollisions;
        Adapter->TxAbort = Block.XmitMaxCollisions;
        Adapter->TxUnderrun = Block.XmitUnderrun;
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}

// Refreshes the counters that the statistics answers read. It returns nothing, so a caller cannot
// tell fresh values from old ones. MpEnterChipRequest takes Lock, so the caller must not hold it.
VOID HwReadTallyCounters(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // The dump reaches the controller: counted in, so that a set-power from another processor
    // waits for it (a sleeping function keeps the counts of the last dump).
    if (!MpEnterChipRequest(Adapter)) {
        // The software sums are skipped here as well, so every reported field stays as it was.
        return;
    }
    MpReadTallyCountersInD0(Adapter, Oid);
    // Has to run on every path once the request is counted in, or a set-power would wait for the
    // count without end. Keeping the early returns inside the helper ensures that.
    MpLeaveChipRequest(Adapter);
}

VOID HwTallySnapshotBase(PMP_ADAPTER Adapter)
{
    Adapter->TallyBaselineTaken = 1;
    TALLY_COUNTERS Block;
    // A failed dump leaves the previous baseline in place.
    if (!MpTallyDump(Adapter, &Block, nullptr)) {
        return;
    }
    // MpTallyDump takes and releases TallyLock itself, so the lock is taken afresh here and must
    // not be held across that call.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->TallyLock);
    // The structure assignment would overwrite Reserved with the dumped value, so it is saved
    // first and put back.
    const USHORT Reserved = Adapter->TallyBaseline.Reserved;
    Adapter->TallyBaseline = Block;
    Adapter->TallyBaseline.Reserved = Reserved;
    MpReleaseSpinLock(&Adapter->TallyLock, AtDispatch);
}

// Detects hardware counters that have restarted from zero and clears the baseline to match.
// Otherwise a counter at 0 against a baseline of 500 would be reported as a huge wrapped
// difference.
VOID HwTallyZeroCheck(PMP_ADAPTER Adapter)
{
    TALLY_COUNTERS Block;
    if (!MpTallyDump(Adapter, &Block, nullptr)) {
        return;
    }
    static const TALLY_COUNTERS Zero = {};
    // The whole block is compared, Reserved included, so a single non-zero byte keeps the
    // baseline.
    if (NdisEqualMemory(&Block, &Zero, sizeof(Block))) {
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->TallyLock);
        NdisZeroMemory(&Adapter->TallyBaseline, sizeof(Adapter->TallyBaseline));
        MpReleaseSpinLock(&Adapter->TallyLock, AtDispatch);
    }
}

// The 152-byte statistics record.
static VOID MpFillStatisticsInfo(PMP_ADAPTER Adapter, PVOID Output)
{
    NDIS_STATISTICS_INFO Info;
    NdisZeroMemory(&Info, sizeof(Info));
    Info.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    Info.Header.Revision = NDIS_STATISTICS_INFO_REVISION_1;
    Info.Header.Size = NDIS_SIZEOF_STATISTICS_INFO_REVISION_1;
    // The byte counters are filled in below either way; this word tells NDIS whether to believe
    // them.
    Info.SupportedStatistics = Adapter->UseStatPkts ? MP_STATISTICS_FRAMES_ONLY : MP_STATISTICS_ALL;
    // Receive errors count as discards too: 3 frames without a buffer and 2 errors give 5 here and
    // 2 in ifInErrors.
    Info.ifInDiscards = ULONG(Adapter->RcvNoBuffers + Adapter->RcvErrors);
    Info.ifInErrors = Adapter->RcvErrors;
    Info.ifHCInOctets = MpCounter(Adapter->DirectedBytesRcv) + MpCounter(Adapter->MulticastBytesRcv) + MpCounter(Adapter->BroadcastBytesRcv);
    Info.ifHCInUcastPkts = Adapter->RcvDirectedReported;
    Info.ifHCInMulticastPkts = Adapter->RcvMulticastReported;
    Info.ifHCInBroadcastPkts = Adapter->RcvBroadcastReported;
    Info.ifHCOutOctets = MpCounter(Adapter->MulticastBytesXmit) + MpCounter(Adapter->DirectedBytesXmit) + MpCounter(Adapter->BroadcastBytesXmit);
    // The transmit classes come straight from the software counters, as the dump's folding stores
    // only a transmit total.
    Info.ifHCOutUcastPkts = MpCounter(Adapter->DirectedFramesXmit);
    Info.ifHCOutMulticastPkts = MpCounter(Adapter->MulticastFramesXmit);
    Info.ifHCOutBroadcastPkts = MpCounter(Adapter->BroadcastFramesXmit);
    Info.ifOutErrors = Adapter->XmitErrors;
    Info.ifOutDiscards = Adapter->TxAbort;
    Info.ifHCInUcastOctets = MpCounter(Adapter->DirectedBytesRcv);
    Info.ifHCInMulticastOctets = MpCounter(Adapter->MulticastBytesRcv);
    Info.ifHCInBroadcastOctets = MpCounter(Adapter->BroadcastBytesRcv);
    Info.ifHCOutUcastOctets = MpCounter(Adapter->DirectedBytesXmit);
    Info.ifHCOutMulticastOctets = MpCounter(Adapter->MulticastBytesXmit);
    Info.ifHCOutBroadcastOctets = MpCounter(Adapter->BroadcastBytesXmit);
    // The record is built locally and copied in one go. No length is checked here, so the caller
    // must have made sure that Output holds the whole record.
    NdisMoveMemory(Output, &Info, sizeof(Info));
}

// Output must have room for 8 bytes, or for the whole record with OID_GEN_STATISTICS. A dump that
// fails or is refused still gives NDIS_STATUS_SUCCESS with the last known values.
NDIS_STATUS NICGetStatsCounters(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Output)
{
    MpDebugPrint(MP_TRACE, "--> NICGetStatsCounters\n");
    ULONG64 Value = 0;
    if (Oid != OID_GEN_STATISTICS) {
        // Writes the zero in advance, so an unsupported code leaves 8 zero bytes in Output and not
        // stale data.
        NdisMoveMemory(Output, &Value, sizeof(Value));
    }
    HwReadTallyCounters(Adapter, Oid);

    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    switch (Oid) {
    case OID_GEN_STATISTICS:
        MpFillStatisticsInfo(Adapter, Output);
        break;
    case OID_GEN_XMIT_OK: Value = Adapter->GoodTransmits; break;
    case OID_GEN_RCV_OK: Value = Adapter->GoodReceives; break;
    case OID_GEN_XMIT_ERROR: Value = Adapter->XmitErrors; break;
    case OID_GEN_RCV_ERROR:
    case OID_GEN_RCV_CRC_ERROR:
    case OID_GEN_RCV_DISCARDS: Value = Adapter->RcvErrors; break;
    case OID_GEN_RCV_NO_BUFFER: Value = Adapter->RcvNoBuffers; break;
    case OID_GEN_DIRECTED_FRAMES_XMIT: Value = MpCounter(Adapter->DirectedFramesXmit); break;
    case OID_GEN_DIRECTED_BYTES_XMIT: Value = MpCounter(Adapter->DirectedBytesXmit); break;
    case OID_GEN_MULTICAST_FRAMES_XMIT: Value = MpCounter(Adapter->MulticastFramesXmit); break;
    case OID_GEN_MULTICAST_BYTES_XMIT: Value = MpCounter(Adapter->MulticastBytesXmit); break;
    case OID_GEN_BROADCAST_FRAMES_XMIT: Value = MpCounter(Adapter->BroadcastFramesXmit); break;
    case OID_GEN_BROADCAST_BYTES_XMIT: Value = MpCounter(Adapter->BroadcastBytesXmit); break;
    case OID_GEN_DIRECTED_FRAMES_RCV: Value = MpCounter(Adapter->DirectedFramesRcv); break;
    case OID_GEN_DIRECTED_BYTES_RCV: Value = MpCounter(Adapter->DirectedBytesRcv); break;
    case OID_GEN_MULTICAST_FRAMES_RCV: Value = MpCounter(Adapter->MulticastFramesRcvSw); break;
    case OID_GEN_MULTICAST_BYTES_RCV: Value = MpCounter(Adapter->MulticastBytesRcv); break;
    case OID_GEN_BROADCAST_FRAMES_RCV: Value = MpCounter(Adapter->BroadcastFramesRcvSw); break;
    case OID_GEN_BROADCAST_BYTES_RCV: Value = MpCounter(Adapter->BroadcastBytesRcv); break;
    // Going through LONG and LONGLONG extends the sign: a count of -1 is answered as 64 one bits,
    // not as 4294967295.
    case OID_GEN_TRANSMIT_QUEUE_LENGTH: Value = ULONG64(LONGLONG(LONG(Adapter->nWaitSend))); break;
    case OID_802_3_RCV_ERROR_ALIGNMENT: Value = Adapter->AlignmentErrors; break;
    case OID_802_3_XMIT_ONE_COLLISION: Value = Adapter->OneCollisions; break;
    case OID_802_3_XMIT_MORE_COLLISIONS: Value = Adapter->MoreCollisions; break;
    case OID_802_3_XMIT_DEFERRED: Value = Adapter->TxDeferred; break;
    case OID_802_3_XMIT_MAX_COLLISIONS: Value = Adapter->TxAbort; break;
    case OID_802_3_RCV_OVERRUN: Value = Adapter->RcvOverrun; break;
    case OID_802_3_XMIT_UNDERRUN: Value = Adapter->TxUnderrun; break;
    case OID_802_3_XMIT_HEARTBEAT_FAILURE:
    case OID_802_3_XMIT_TIMES_CRS_LOST: Value = Adapter->CarrierSenseLost; break;
    case OID_802_3_XMIT_LATE_COLLISIONS: Value = Adapter->LateCollisions; break;
    default: Status = NDIS_STATUS_NOT_SUPPORTED; break;
    }
    // The record was already written by MpFillStatisticsInfo. Copying Value, still 0 for that
    // code, would wipe its header and SupportedStatistics.
    if (Status == NDIS_STATUS_SUCCESS && Oid != OID_GEN_STATISTICS) {
        NdisMoveMemory(Output, &Value, sizeof(Value));
    }
    MpDebugPrint(MP_TRACE, "<-- NICGetStatsCounters\n");
    return Status;
}
