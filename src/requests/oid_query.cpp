// Query information: the common answer frame (length rule, statuses) and the answers of the
// standard OIDs, the parked link-state queries, the diagnostic lock and the PC-maker
// power-management queries. The private diagnostic queries are answered by their own code.

#include "requests/oid_request.h"
#include "requests/control_device.h"
#include "requests/statistics.h"
#include "requests/offload_config.h"
#include "requests/request_services.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "hw/chip.h"
#include "hw/helpers.h"

namespace {

// The answer a handler chooses: L bytes from Source, copied by the frame unless the handler
// wrote the buffer itself. Needed differs from L only where a shorter answer is allowed.
struct MP_QUERY_ANSWER {
    // Not read when Copy is FALSE. It may point into the adapter, at a constant list or at a local
    // of MPQueryInformation, so it is valid only until that function returns.
    const void* Source;
    // Both the smallest buffer accepted and the number of bytes reported as written.
    ULONG Length;
    // Zero means "same as Length"; the end of MPQueryInformation fills it in.
    ULONG Needed;
    // FALSE when the case has already written the caller's buffer, as the statistics record and
    // the RSS parameters do.
    BOOLEAN Copy;
};

constexpr ULONG MP_MAC_OPTIONS = NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_TRANSFERS_NOT_PEND |
                                 NDIS_MAC_OPTION_NO_LOOPBACK;
constexpr ULONG MP_MAC_OPTIONS_VLAN = MP_MAC_OPTIONS | NDIS_MAC_OPTION_8021P_PRIORITY | NDIS_MAC_OPTION_8021Q_VLAN;
// Major version in the high byte, minor in the low one. The answer is two bytes long, unlike the
// four-byte default.
constexpr USHORT MP_NDIS_DRIVER_VERSION = 0x0600;
constexpr ULONG MP_MAXIMUM_SEND_PACKETS = 10;
// Two 6-byte addresses and the 2-byte type. MaxFrameSize includes it while the frame-size and
// lookahead answers do not: 1514 is reported as 1500.
constexpr ULONG MP_ETHERNET_HEADER = 14;
// Also sets the size of Record.Zeros, so the answer and its source always agree.
constexpr ULONG MP_ORLO_WOL_PATTERN_ANSWER = 196;

BOOLEAN MpIsStatisticsOid(NDIS_OID Oid)
{
    // Some counters accepted here, such as OID_GEN_BYTES_RCV and OID_GEN_RCV_DISCARDS, are not in
    // SupportedOidList but are still passed on to NICGetStatsCounters.
    switch (Oid) {
    case OID_GEN_XMIT_OK:
    case OID_GEN_RCV_OK:
    case OID_GEN_XMIT_ERROR:
    case OID_GEN_RCV_ERROR:
    case OID_GEN_RCV_NO_BUFFER:
    case OID_GEN_RCV_CRC_ERROR:
    case OID_GEN_TRANSMIT_QUEUE_LENGTH:
    case OID_GEN_BYTES_RCV:
    case OID_GEN_BYTES_XMIT:
    case OID_GEN_RCV_DISCARDS:
        return TRUE;
    default:
        // The ranges rely on the consecutive numbering of these OIDs. The 802.3 counters need two
        // of them because the mandatory and the optional codes are numbered in separate blocks.
        return (Oid >= OID_GEN_DIRECTED_BYTES_XMIT && Oid <= OID_GEN_BROADCAST_FRAMES_RCV) ||
               (Oid >= OID_802_3_RCV_ERROR_ALIGNMENT && Oid <= OID_802_3_XMIT_MORE_COLLISIONS) ||
               (Oid >= OID_802_3_XMIT_DEFERRED && Oid <= OID_802_3_XMIT_LATE_COLLISIONS);
    }
}

// The per-class byte counters, not kept while the frame counters are used alone.
BOOLEAN MpIsClassByteCounter(NDIS_OID Oid)
{
    // When UseStatPkts is set MPQueryInformation refuses these six; the matching frame counters
    // are still answered.
    return Oid == OID_GEN_DIRECTED_BYTES_XMIT || Oid == OID_GEN_MULTICAST_BYTES_XMIT ||
           Oid == OID_GEN_BROADCAST_BYTES_XMIT || Oid == OID_GEN_DIRECTED_BYTES_RCV ||
           Oid == OID_GEN_MULTICAST_BYTES_RCV || Oid == OID_GEN_BROADCAST_BYTES_RCV;
}

// Private queries this handler answers itself; the other private codes are diagnostics.
BOOLEAN MpIsOwnPrivateQuery(NDIS_OID Oid)
{
#if QXE_NDIS_VERSION >= 0x620
    if (Oid == OID_ORLO_NDIS_QUERY_PM_CAPABILITIES || Oid == OID_ORLO_NDIS_QUERY_PM_PARAMETERS ||
        Oid == OID_ORLO_NDIS_QUERY_PM_PROTOCOL_OFFLOAD || Oid == OID_ORLO_NDIS_QUERY_PM_WOL_PATTERN) {
        return TRUE;
    }
#endif
    // This request operates the diagnostic lock, so it is handled here and not passed on to
    // NICQueryPrivateInformation with the diagnostics.
    return Oid == OID_USERDEF_QNL_ENABLE_DIAG;
}

// Parks a link-state query while link detection runs and the watchdog is there to answer it
// (in D3, or for good after the halt's stop or the system shutdown, it is stopped: a query
// parked then would never end). NDIS_STATUS_PENDING when parked,
// NDIS_STATUS_SUCCESS when the query is answered at once, NDIS_STATUS_RESOURCES when the
// request's slot is still taken (a parked request is never overwritten: its owner would wait
// for ever).
NDIS_STATUS MpParkLinkStateQuery(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    // The conditions are tested and the slot is filled under one hold of Lock.
    // NICCompletePendedOidRequest looks at the flag and the slots under the same lock, so it sees
    // a query either fully parked or not at all.
    if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) && Adapter->WatchdogEnabled &&
        !MpTimersStoppedForGood(Adapter)) {
        // NDIS and the control device have a slot each, so a parked request from one never makes
        // the other fail with NDIS_STATUS_RESOURCES.
        PNDIS_OID_REQUEST* Slot = &Adapter->PendedOidRequest;
#if QXE_NDIS_VERSION >= 0x620
        if (MpIsControlDeviceRequest(Request)) {
            Slot = &Adapter->PendedInternalRequest;
        }
#endif
        if (*Slot == nullptr) {
            *Slot = Request;
            Status = NDIS_STATUS_PENDING;
        } else {
            Status = NDIS_STATUS_RESOURCES;
        }
    }
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
    if (Status == NDIS_STATUS_PENDING) {
        MpDebugPrint(MP_TRACE, "MPQueryInformation: OID 0x%08x is pended\n", Request->DATA.QUERY_INFORMATION.Oid);
    }
    return Status;
}

// The diagnostic lock: the right access code opens it for the requester (NDIS, or the
// control-device handle the request came through), anything else closes it for everyone. The
// answer overwrites the caller's code with zeros.
VOID MpSetDiagLock(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    // The caller has checked that the buffer holds at least four bytes. The code is copied out
    // bytewise, so the buffer needs no particular alignment.
    auto& Query = Request->DATA.QUERY_INFORMATION;
    ULONG Code = 0;
    NdisMoveMemory(&Code, Query.InformationBuffer, sizeof(Code));
    // Until NICReadDiagAccessCode has run, no code opens the lock, and every attempt counts as a
    // wrong one and closes it.
    const BOOLEAN Open = Adapter->DiagAccessCodeRead && Code == Adapter->DiagAccessCode;
    PFILE_OBJECT Handle = nullptr;
#if QXE_NDIS_VERSION >= 0x620
    // CONTAINING_RECORD is valid only for a request embedded in an MP_CONTROL_REQUEST, which this
    // test establishes. For other requests, and in builds before 0x620, Handle stays null and the
    // requester counts as NDIS.
    if (MpIsControlDeviceRequest(Request)) {
        Handle = CONTAINING_RECORD(Request, MP_CONTROL_REQUEST, Request)->FileObject;
    }
#endif
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    if (!Open) {
        // Both ways of opening are cleared, so a wrong code from one requester also ends the
        // access of the other.
        Adapter->DiagOpenedByNdis = 0;
        Adapter->DiagOpenHandle = nullptr;
    } else if (Handle != nullptr) {
        // One handle is remembered at a time. A second handle with the right code replaces the
        // first, and closing the first then no longer affects the lock.
        Adapter->DiagOpenHandle = Handle;
    } else {
        Adapter->DiagOpenedByNdis = 1;
    }
    // DiagEnabled is derived from the two openers and recomputed under Lock, so it stays 1 as long
    // as either of them remains. NICDiagLockHandleClosed keeps the same rule.
    Adapter->DiagEnabled = (Adapter->DiagOpenedByNdis || Adapter->DiagOpenHandle != nullptr) ? 1 : 0;
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}

}  // namespace

// Each case only describes its answer in Answer; the length check, the copy and the byte counts
// follow once at the end. Cases that return early bypass that frame: refusals, parked queries and
// the private diagnostics. A case that breaks with a failing Status is caught right after the
// switch.
NDIS_STATUS MPQueryInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    auto& Query = Request->DATA.QUERY_INFORMATION;
    const NDIS_OID Oid = Query.Oid;
    const ULONG BufferLength = Query.InformationBufferLength;
    const PUCHAR Buffer = static_cast<PUCHAR>(Query.InformationBuffer);
    MpDebugTraceOidName(Oid);

    // Scratch answers; the largest record answered through the frame is 156 bytes.
    ULONG Value = 0;
    USHORT Value16 = 0;
    ULONG64 Value64 = 0;
    // One request uses at most one of these records, so they share storage and keep the kernel
    // stack frame small.
    union {
        NDIS_OFFLOAD_ENCAPSULATION Encapsulation;
        NDIS_INTERRUPT_MODERATION_PARAMETERS Moderation;
        NDIS_RECEIVE_SCALE_CAPABILITIES RssCapabilities;
        NDIS_HD_SPLIT_PARAMETERS HdsParameters;
        NDIS_HD_SPLIT_CURRENT_CONFIG HdsConfig;
        NDIS_PM_PARAMETERS PmParameters;
#if QXE_NDIS_VERSION >= 0x620
        NDIS_PM_CAPABILITIES PmCapabilities;
#else
        NDIS_PNP_CAPABILITIES PnpCapabilities;
#endif
        UCHAR Zeros[MP_ORLO_WOL_PATTERN_ANSWER];
    } Record;
    // Fields a case does not set, and any padding, reach the caller as zeros and not as leftover
    // stack contents. OID_ORLO_NDIS_QUERY_PM_WOL_PATTERN depends on this for its whole answer.
    NdisZeroMemory(&Record, sizeof(Record));

    // The default answer is the four bytes of Value, so a case with a plain ULONG answer has
    // nothing but Value to set.
    MP_QUERY_ANSWER Answer = {&Value, sizeof(ULONG), 0, TRUE};
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    // Cleared before the first return, so a refused or parked query does not show stale counts.
    Query.BytesWritten = 0;
    Query.BytesNeeded = 0;

    // Comes before everything else, so a private diagnostic code never reaches the statistics test
    // or the switch. NICQueryPrivateInformation supplies the final status itself.
    if (MpIsPrivateOid(Oid) && !MpIsOwnPrivateQuery(Oid)) {
        return NICQueryPrivateInformation(Adapter, Request);
    }
    if (MpIsStatisticsOid(Oid)) {
        if (Adapter->UseStatPkts && MpIsClassByteCounter(Oid)) {
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        // Single counters are fetched as 64 bits whatever the buffer size; how many of those bytes
        // are returned is decided afterwards. A failure is passed on with both byte counts still
        // zero.
        Status = NICGetStatsCounters(Adapter, Oid, &Value64);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
        // Four bytes are enough for the low half of the counter.
        Answer = {&Value64, BufferLength >= sizeof(ULONG) ? (BufferLength < 8 ? BufferLength : 8u) : 8u, 8, TRUE};
    } else {
        switch (Oid) {
        case OID_GEN_SUPPORTED_LIST:
            Answer.Source = SupportedOidList;
            Answer.Length = SupportedOidCount * sizeof(NDIS_OID);
            break;
        case OID_GEN_HARDWARE_STATUS:
            Value = NdisHardwareStatusReady;
            break;
        case OID_GEN_MEDIA_SUPPORTED:
        case OID_GEN_MEDIA_IN_USE:
            Value = NdisMedium802_3;
            break;
        case OID_GEN_MAXIMUM_LOOKAHEAD:
        case OID_GEN_CURRENT_LOOKAHEAD:
            // Zero means no lookahead has been set yet. The first query stores the largest
            // payload, 1500 for a MaxFrameSize of 1514, and later queries return the stored value.
            if (Adapter->CurrentLookahead == 0) {
                Adapter->CurrentLookahead = Adapter->MaxFrameSize - MP_ETHERNET_HEADER;
            }
            Value = Adapter->CurrentLookahead;
            break;
        case OID_GEN_MAXIMUM_FRAME_SIZE:
            Value = Adapter->MaxFrameSize - MP_ETHERNET_HEADER;
            break;
        case OID_GEN_LINK_SPEED:
        case OID_GEN_MEDIA_CONNECT_STATUS:
            // A buffer under four bytes is not parked. It falls through to the length check and
            // fails at once, which is what lets NICCompletePendedOidRequest write four bytes
            // unchecked.
            if (BufferLength >= sizeof(ULONG)) {
                Status = MpParkLinkStateQuery(Adapter, Request);
                // Covers both NDIS_STATUS_PENDING, after which the request belongs to whoever
                // empties the slot, and NDIS_STATUS_RESOURCES, where it was not taken.
                if (Status != NDIS_STATUS_SUCCESS) {
                    return Status;
                }
            }
            // Has to give the same values as MpLinkStateAnswer, so that a query gets the same
            // answer whether or not it was parked.
            if (Oid == OID_GEN_LINK_SPEED) {
                Value = ULONG(Adapter->CurrentSpeed) * 10000;
            } else {
                Value = Adapter->MediaState == MediaConnectStateConnected ? ULONG(NdisMediaStateConnected)
                                                                          : ULONG(NdisMediaStateDisconnected);
            }
            break;
        case OID_GEN_TRANSMIT_BUFFER_SPACE:
            Value = Adapter->NumTcb * Adapter->MaxFrameSize;
            break;
        case OID_GEN_RECEIVE_BUFFER_SPACE:
            // Counts the receive descriptors of queue 0 alone, even when several queues are in
            // use.
            Value = Adapter->nRecvRfd[0] * Adapter->MaxFrameSize;
            break;
        case OID_GEN_TRANSMIT_BLOCK_SIZE:
        case OID_GEN_RECEIVE_BLOCK_SIZE:
        case OID_GEN_MAXIMUM_TOTAL_SIZE:
            Value = Adapter->MaxFrameSize;
            break;
        case OID_GEN_VENDOR_ID:
            // The first four bytes of the permanent address, which start with the three-byte IEEE
            // vendor code. On a little-endian machine the address 00-11-22-33-44-55 gives
            // 0x33221100.
            NdisMoveMemory(&Value, Adapter->PermanentAddress, sizeof(Value));
            break;
        case OID_GEN_VENDOR_DESCRIPTION: {
            ULONG Size = 0;
            // The length comes back through Size. Should it be zero, the frame copies nothing and
            // reports zero bytes.
            Answer.Source = NICGetVendorDescription(Adapter, &Size);
            Answer.Length = Size;
            break;
        }
        case OID_GEN_DRIVER_VERSION:
            Value16 = MP_NDIS_DRIVER_VERSION;
            Answer.Source = &Value16;
            Answer.Length = sizeof(Value16);
            break;
        case OID_GEN_MAC_OPTIONS:
            Value = Adapter->PriorityVLANTag != 0 ? MP_MAC_OPTIONS_VLAN : MP_MAC_OPTIONS;
            break;
        case OID_GEN_MAXIMUM_SEND_PACKETS:
            Value = MP_MAXIMUM_SEND_PACKETS;
            break;
        case OID_GEN_VENDOR_DRIVER_VERSION:
            // The registered driver version, major in the high 16 bits.
            Value = (ULONG(QXE_DRIVER_VERSION_MAJOR) << 16) | QXE_DRIVER_VERSION_MINOR;
            break;
#if QXE_NDIS_VERSION >= 0x620
        case OID_GEN_PHYSICAL_MEDIUM_EX:
#else
        case OID_GEN_PHYSICAL_MEDIUM:
#endif
            Value = NdisPhysicalMedium802_3;
            break;
        case OID_802_3_PERMANENT_ADDRESS:
            Answer.Source = Adapter->PermanentAddress;
            Answer.Length = sizeof(Adapter->PermanentAddress);
            break;
        case OID_802_3_CURRENT_ADDRESS:
            Answer.Source = Adapter->CurrentAddress;
            Answer.Length = sizeof(Adapter->CurrentAddress);
            break;
        case OID_802_3_MAXIMUM_LIST_SIZE:
            Value = MP_MAX_MCAST_LIST;
            break;
        case OID_GEN_STATISTICS:
            Answer.Length = sizeof(NDIS_STATISTICS_INFO);
            // NICGetStatsCounters writes straight into the caller's buffer, so it is called only
            // when the whole record fits. With a shorter buffer the frame refuses the query and
            // reports the size needed.
            Answer.Copy = FALSE;
            if (BufferLength >= sizeof(NDIS_STATISTICS_INFO)) {
                Status = NICGetStatsCounters(Adapter, Oid, Buffer);
            }
            break;
        case OID_TCP_OFFLOAD_CURRENT_CONFIG:
            Answer.Source = &Adapter->OffloadCurrentConfig;
            // The length is taken from the record's own header, as the offload configuration code
            // filled it in, so it follows the revision in use and not the size of the structure.
            Answer.Length = Adapter->OffloadCurrentConfig.Header.Size;
            break;
        case OID_TCP_OFFLOAD_HARDWARE_CAPABILITIES:
            Answer.Source = &Adapter->OffloadHardwareCapabilities;
            Answer.Length = Adapter->OffloadHardwareCapabilities.Header.Size;
            break;
        case OID_OFFLOAD_ENCAPSULATION:
            Answer.Source = &Record.Encapsulation;
            Answer.Length = sizeof(Record.Encapsulation);
            // The length is judged before support: a short buffer gets
            // NDIS_STATUS_BUFFER_TOO_SHORT even on an adapter without offload attributes.
            if (BufferLength >= Answer.Length) {
                if (!Adapter->OffloadAttrSupported) {
                    return NDIS_STATUS_NOT_SUPPORTED;
                }
                Record.Encapsulation.Header.Type = NDIS_OBJECT_TYPE_OFFLOAD_ENCAPSULATION;
                Record.Encapsulation.Header.Revision = NDIS_OFFLOAD_ENCAPSULATION_REVISION_1;
                Record.Encapsulation.Header.Size = NDIS_SIZEOF_OFFLOAD_ENCAPSULATION_REVISION_1;
                NdisMoveMemory(&Record.Encapsulation.IPv4, Adapter->OffloadEncapsulation,
                               sizeof(Adapter->OffloadEncapsulation));
            }
            break;
        case OID_GEN_INTERRUPT_MODERATION:
            NICQueryInterruptModeration(Adapter, &Record.Moderation);
            Answer.Source = &Record.Moderation;
            Answer.Length = sizeof(Record.Moderation);
            break;
        case OID_GEN_RECEIVE_SCALE_CAPABILITIES:
            // With fewer than two queues there is nothing to spread, so receive-side scaling is
            // reported as unsupported. The parameters query applies the same test.
            if (Adapter->RssQueueCount < 2) {
                return NDIS_STATUS_NOT_SUPPORTED;
            }
            NICFillRssCapabilities(Adapter, &Record.RssCapabilities);
            Answer.Source = &Record.RssCapabilities;
            Answer.Length = sizeof(Record.RssCapabilities);
            break;
        case OID_GEN_RECEIVE_SCALE_PARAMETERS: {
            if (Adapter->RssQueueCount < 2) {
                return NDIS_STATUS_NOT_SUPPORTED;
            }
            // The setter of these parameters runs under the same locks, so the sizes, the table
            // and the key copied below all belong to one setting.
            BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
            const ULONG TableSize = Adapter->RssIndirectionTableSize;
            const ULONG KeySize = Adapter->RssHashKeySize;
            // The answer is the fixed record, then the indirection table, then the key, with no
            // gaps. A 128-byte table and a 40-byte key need 168 bytes on top of the record.
            Answer.Length = sizeof(NDIS_RECEIVE_SCALE_PARAMETERS) + TableSize + KeySize;
            Answer.Copy = FALSE;
            if (BufferLength >= Answer.Length) {
                // Built in a local and then moved, so the caller's buffer needs no alignment.
                NDIS_RECEIVE_SCALE_PARAMETERS Parameters;
                NdisZeroMemory(&Parameters, sizeof(Parameters));
                Parameters.Header.Type = NDIS_OBJECT_TYPE_RSS_PARAMETERS;
                Parameters.Header.Revision = NDIS_RECEIVE_SCALE_PARAMETERS_REVISION_2;
                Parameters.Header.Size = sizeof(Parameters);
                Parameters.BaseCpuNumber = USHORT(Adapter->RssBaseCpuNumber);
                Parameters.HashInformation = Adapter->RssHashInformation;
                Parameters.IndirectionTableSize = USHORT(TableSize);
                // Offsets count from the start of the record: the table begins right after it and
                // the key TableSize bytes later. The two moves below use the same positions and
                // must change together with these fields.
                Parameters.IndirectionTableOffset = sizeof(Parameters);
                Parameters.HashSecretKeySize = USHORT(KeySize);
                Parameters.HashSecretKeyOffset = sizeof(Parameters) + TableSize;
                NdisMoveMemory(Buffer, &Parameters, sizeof(Parameters));
                NdisMoveMemory(Buffer + sizeof(Parameters), Adapter->RssIndirectionEntries, TableSize);
                NdisMoveMemory(Buffer + sizeof(Parameters) + TableSize, Adapter->RssHashKey, KeySize);
            }
            // Reached for a short buffer as well; the refusal itself happens in the frame, after
            // the locks are gone.
            NICReleaseAdapterLocks(Adapter, AtDispatch);
            break;
        }
#if QXE_NDIS_VERSION >= 0x620
        case OID_GEN_HD_SPLIT_PARAMETERS:
        case OID_GEN_HD_SPLIT_CURRENT_CONFIG: {
            // Tested before the locks are taken, so this return has nothing to release.
            if (Adapter->HeaderDataSplit == 0) {
                return NDIS_STATUS_NOT_SUPPORTED;
            }
            // Record is filled under the locks that NICSetHdSplitParameters also requires, and the
            // frame copies it to the caller after they are released.
            BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
            if (Oid == OID_GEN_HD_SPLIT_PARAMETERS) {
                Record.HdsParameters.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_HD_SPLIT_PARAMETERS_REVISION_1,
                                               NDIS_SIZEOF_HD_SPLIT_PARAMETERS_REVISION_1};
                Record.HdsParameters.HDSplitCombineFlags = Adapter->HdsCombineFlags;
                Answer.Source = &Record.HdsParameters;
                Answer.Length = sizeof(Record.HdsParameters);
            } else {
                NICFillHdSplitCurrentConfig(Adapter, &Record.HdsConfig);
                Answer.Source = &Record.HdsConfig;
                Answer.Length = sizeof(Record.HdsConfig);
            }
            NICReleaseAdapterLocks(Adapter, AtDispatch);
            break;
        }
#endif
        case OID_PNP_QUERY_POWER:
            // The power manager asks before each transition; the always-on answer is read
            // again on the way back.
            Adapter->AoacPlatform = 0;
            // What counts for this query is the success status; the value itself carries nothing.
            Value = 0;
            break;
#if QXE_NDIS_VERSION >= 0x620
        case OID_PM_PARAMETERS:
        case OID_ORLO_NDIS_QUERY_PM_PARAMETERS: {
            if (!NICPmUsable(Adapter)) {
                return NDIS_STATUS_INVALID_PARAMETER;
            }
            // The three fields are read under one hold of PmLock so that they belong together. The
            // record is local, so the later copy needs no lock.
            BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
            Record.PmParameters.Header = {NDIS_OBJECT_TYPE_DEFAULT, NDIS_PM_PARAMETERS_REVISION_2,
                                          NDIS_SIZEOF_NDIS_PM_PARAMETERS_REVISION_2};
            Record.PmParameters.EnabledWoLPacketPatterns = Adapter->PmWakeUpFlags;
            Record.PmParameters.EnabledProtocolOffloads = Adapter->PmProtocolOffloads;
            Record.PmParameters.WakeUpFlags = Adapter->PmMediaWakeFlags;
            MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
            Answer.Source = &Record.PmParameters;
            Answer.Length = sizeof(Record.PmParameters);
            break;
        }
        case OID_ORLO_NDIS_QUERY_PM_CAPABILITIES: {
            ULONG Length = 0;
            // On success NICFillPmCapabilities leaves Status untouched, so this relies on Status
            // having been initialised to NDIS_STATUS_SUCCESS above. Length comes from the call too
            // and not from sizeof.
            NICFillPmCapabilities(Adapter, &Record.PmCapabilities, &Status, &Length);
            if (Status != NDIS_STATUS_SUCCESS) {
                return Status;
            }
            Answer.Source = &Record.PmCapabilities;
            Answer.Length = Length;
            break;
        }
        case OID_ORLO_NDIS_QUERY_PM_PROTOCOL_OFFLOAD:
            Answer.Source = Adapter->OrloPmOffloadRecord;
            Answer.Length = sizeof(Adapter->OrloPmOffloadRecord);
            break;
        case OID_ORLO_NDIS_QUERY_PM_WOL_PATTERN:
            // Always zeros: no case writes this member, and the union was cleared on entry.
            Answer.Source = Record.Zeros;
            Answer.Length = sizeof(Record.Zeros);
            break;
#else
        case OID_PNP_CAPABILITIES: {
            ULONG Length = 0;
            // Same contract as the newer builds' capability query: Status changes only on failure,
            // and the record is the shorter PnP one.
            NICFillPmCapabilities(Adapter, &Record.PnpCapabilities, &Status, &Length);
            if (Status != NDIS_STATUS_SUCCESS) {
                return Status;
            }
            Answer.Source = &Record.PnpCapabilities;
            Answer.Length = Length;
            break;
        }
#endif
        case OID_USERDEF_QNL_ENABLE_DIAG:
            // A buffer too small to hold a code leaves the lock as it is and is refused by the
            // length check.
            if (BufferLength >= sizeof(ULONG)) {
                MpSetDiagLock(Adapter, Request);
            }
            // Right and wrong codes get the same answer, zero with success, so the reply does not
            // tell the caller whether the lock opened.
            Value = 0;
            break;
        default:
            // The filter, the multicast list and the protocol options are sets only.
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        // Catches a case that left the switch with a failure in Status, as OID_GEN_STATISTICS can.
        // No bytes are reported for it.
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
    }

    // Only the 64-bit counters set Needed themselves. A 4-byte buffer has Length 4 and Needed 8:
    // the low half is copied, BytesWritten is 4, BytesNeeded 8 and the query succeeds. A 2-byte
    // buffer has Length 8 and fails the check below.
    if (Answer.Needed == 0) {
        Answer.Needed = Answer.Length;
    }
    // Nothing is copied on this path, and BytesWritten is still the zero set on entry. BytesNeeded
    // tells the caller what size to retry with.
    if (BufferLength < Answer.Length) {
        Query.BytesNeeded = Answer.Needed;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Skipped when the case wrote the buffer itself or when there is nothing to copy; the byte
    // counts below are set in either case.
    if (Answer.Copy && Answer.Length != 0) {
        NdisMoveMemory(Buffer, Answer.Source, Answer.Length);
    }
    Query.BytesWritten = Answer.Length;
    Query.BytesNeeded = Answer.Needed;
    return NDIS_STATUS_SUCCESS;
}
