// Offload, receive-side scaling and header-data-split configuration.

#include "requests/offload_config.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "requests/request_services.h"
#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "miniport/rss_cpu_map.h"
#include "miniport/start_stop.h"
#include "hw_access.h"
#include "hw/helpers.h"

// Encapsulation of every offload: 802.3, with the 802.1p/Q tag carried out of band when
// priority tagging is on.
static ULONG MpOffloadEncapsulation(PMP_ADAPTER Adapter)
{
    // The tag flag is added to plain 802.3 rather than replacing it. NICBuildOffloadConfig takes
    // this value once and puts it in every entry it fills, so the capabilities and the current
    // configuration agree on it.
    return Adapter->PriorityVLANTag != 0
               ? NDIS_ENCAPSULATION_IEEE_802_3 | NDIS_ENCAPSULATION_IEEE_802_3_P_AND_Q_IN_OOB
               : NDIS_ENCAPSULATION_IEEE_802_3;
}

// A checksum switch (0 off, 1 transmit, 2 receive, 3 both) asks for the direction.
static ULONG MpSwitchTx(UCHAR Switch) { return (Switch == 1 || Switch == 3) ? 1u : 0u; }
// Switch 3 gives 1 here and in MpSwitchTx; switch 2 gives 1 here and 0 there. A value above 3
// gives 0 in both, so it counts as off.
static ULONG MpSwitchRx(UCHAR Switch) { return (Switch == 2 || Switch == 3) ? 1u : 0u; }

// One IPv4 checksum entry (transmit or receive).
template <typename Entry>
static VOID MpSetIpv4Checksum(Entry& E, ULONG Encap, ULONG Options, ULONG Ip, ULONG Tcp, ULONG Udp)
{
    // One Options value serves the IP and the TCP option flags, because the caller passes 1 just
    // when the adapter handles both kinds.
    E.Encapsulation = Encap;
    E.IpOptionsSupported = Options;
    E.TcpOptionsSupported = Options;
    E.IpChecksum = Ip;
    E.TcpChecksum = Tcp;
    E.UdpChecksum = Udp;
}

// One IPv6 checksum entry: the option flags come with the checksums they apply to
// (extension headers with either, TCP options with TCP).
template <typename Entry>
static VOID MpSetIpv6Checksum(Entry& E, ULONG Encap, ULONG Tcp, ULONG Udp, ULONG TcpOptions)
{
    E.Encapsulation = Encap;
    E.TcpChecksum = Tcp;
    E.UdpChecksum = Udp;
    // With UDP on and TCP off, extension headers follow TcpOptions while the TCP option flag below
    // is 0. With both checksums off both flags are 0.
    E.IpExtensionHeadersSupported = (Tcp || Udp) ? TcpOptions : 0u;
    E.TcpOptionsSupported = Tcp ? TcpOptions : 0u;
}

// NDIS reads an offload record by its header, so the revision and the size must be changed
// together. The caller zeroes the record first; this fills in nothing but the header.
static VOID MpOffloadHeader(PNDIS_OFFLOAD Offload)
{
    Offload->Header.Type = NDIS_OBJECT_TYPE_OFFLOAD;
#if QXE_NDIS_VERSION >= 0x620
    Offload->Header.Revision = NDIS_OFFLOAD_REVISION_3;
    Offload->Header.Size = NDIS_SIZEOF_NDIS_OFFLOAD_REVISION_3;
#else
    Offload->Header.Revision = NDIS_OFFLOAD_REVISION_1;
    Offload->Header.Size = NDIS_SIZEOF_NDIS_OFFLOAD_REVISION_1;
#endif
}

// Rebuilds both offload records of the adapter from zero, from its capability fields and switches.
// The records don't follow a switch by themselves: after a switch changes this has to run again,
// as NICSetOffloadParameters does.
VOID NICBuildOffloadConfig(PMP_ADAPTER Adapter, PNDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES Attributes,
                           PNDIS_STATUS Status, PULONG Length)
{
    PNDIS_OFFLOAD Caps = &Adapter->OffloadHardwareCapabilities;
    PNDIS_OFFLOAD Cur = &Adapter->OffloadCurrentConfig;
    // Everything is zeroed first because a feature left out below must read as not supported.
    // Without this a rebuild would keep entries of the previous configuration.
    NdisZeroMemory(Attributes, sizeof(*Attributes));
    NdisZeroMemory(Caps, sizeof(*Caps));
    NdisZeroMemory(Cur, sizeof(*Cur));
    Attributes->Header.Type = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES;
    Attributes->Header.Revision = NDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES_REVISION_1;
    Attributes->Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES_REVISION_1;  // NOLINT(bugprone-sizeof-expression): size through a pointer field
    // Attributes gets pointers to the adapter's own records, not copies. What is filled in further
    // down is seen through them, and so is any later rebuild.
    Attributes->DefaultOffloadConfiguration = Cur;
    Attributes->HardwareOffloadCapabilities = Caps;
    MpOffloadHeader(Caps);
    MpOffloadHeader(Cur);

    const ULONG Encap = MpOffloadEncapsulation(Adapter);
    // IP options and TCP options are offered together or not at all in the IPv4 entries; the IPv6
    // entries depend on the TCP capability alone.
    const ULONG Options = (Adapter->IpOptionsCapable && Adapter->TcpOptionsCapable) ? 1u : 0u;
    const ULONG TcpOptions = Adapter->TcpOptionsCapable ? 1u : 0u;

    // Checksum capabilities.
    MpSetIpv4Checksum(Caps->Checksum.IPv4Transmit, Encap, Options, 1, 1, 1);
    MpSetIpv4Checksum(Caps->Checksum.IPv4Receive, Encap, Options, 1, 1, 1);
    // Without IPv6 checksum support these entries keep their zeroes, and both version 2 large-send
    // blocks below are skipped too.
    if (Adapter->Ipv6ChecksumCapable) {
        MpSetIpv6Checksum(Caps->Checksum.IPv6Transmit, Encap, 1, 1, TcpOptions);
        MpSetIpv6Checksum(Caps->Checksum.IPv6Receive, Encap, 1, 1, TcpOptions);
    }

    // Checksum configuration in use, and the receive switches the receive path reads.
    Adapter->RxChecksumIPv4Ip = UCHAR(MpSwitchRx(Adapter->IPChecksumOffloadIPv4));
    // These fields are set before the current receive entry, which is filled from them, so what
    // NDIS is told matches what the receive path reads.
    Adapter->RxChecksumIPv4Tcp = UCHAR(MpSwitchRx(Adapter->TCPChecksumOffloadIPv4));
    Adapter->RxChecksumIPv4Udp = UCHAR(MpSwitchRx(Adapter->UDPChecksumOffloadIPv4));
    MpSetIpv4Checksum(Cur->Checksum.IPv4Transmit, Encap, Options, MpSwitchTx(Adapter->IPChecksumOffloadIPv4),
                      MpSwitchTx(Adapter->TCPChecksumOffloadIPv4), MpSwitchTx(Adapter->UDPChecksumOffloadIPv4));
    MpSetIpv4Checksum(Cur->Checksum.IPv4Receive, Encap, Options, Adapter->RxChecksumIPv4Ip,
                      Adapter->RxChecksumIPv4Tcp, Adapter->RxChecksumIPv4Udp);
    // Cleared first so that an adapter without IPv6 checksum support doesn't keep a set flag from
    // its switches.
    Adapter->RxChecksumIPv6Tcp = 0;
    Adapter->RxChecksumIPv6Udp = 0;
    if (Adapter->Ipv6ChecksumCapable) {
        Adapter->RxChecksumIPv6Tcp = UCHAR(MpSwitchRx(Adapter->TCPChecksumOffloadIPv6));
        Adapter->RxChecksumIPv6Udp = UCHAR(MpSwitchRx(Adapter->UDPChecksumOffloadIPv6));
        MpSetIpv6Checksum(Cur->Checksum.IPv6Transmit, Encap, MpSwitchTx(Adapter->TCPChecksumOffloadIPv6),
                          MpSwitchTx(Adapter->UDPChecksumOffloadIPv6), TcpOptions);
        MpSetIpv6Checksum(Cur->Checksum.IPv6Receive, Encap, Adapter->RxChecksumIPv6Tcp, Adapter->RxChecksumIPv6Udp,
                          TcpOptions);
    }

    // Large send, version 1: the same in both records.
    if (Adapter->LsoV1Capable) {
        Caps->LsoV1.IPv4.Encapsulation = Encap;
        Caps->LsoV1.IPv4.MaxOffLoadSize = Adapter->LsoV1MaxSize;
        // A send has to make at least two segments before the stack hands it over as a large send.
        Caps->LsoV1.IPv4.MinSegmentCount = 2;
        Cur->LsoV1 = Caps->LsoV1;
    }

    // Large send, version 2: only where IPv6 checksums are offered.
    if (Adapter->Ipv6ChecksumCapable) {
        // IPv4 large send is possible either with the TCP option capability or with SwLsoV1 at 1;
        // one of the two is enough.
        const BOOLEAN V4Possible = Adapter->TcpOptionsCapable || Adapter->SwLsoV1 == 1;
        if (V4Possible) {
            Caps->LsoV2.IPv4.Encapsulation = Encap;
            Caps->LsoV2.IPv4.MaxOffLoadSize = Adapter->LsoV2Ipv4MaxSize;
            Caps->LsoV2.IPv4.MinSegmentCount = 2;
            // The switch affects the current configuration alone. The capability stays listed
            // while the switch is off, so the stack can see that it may be turned on.
            if (Adapter->LsoV2IPv4) {
                Cur->LsoV2.IPv4 = Caps->LsoV2.IPv4;
            }
        }
        // IPv6 large sends come without extension headers: behind a routing header that still
        // has segments left each segment's TCP checksum takes the final destination, which the
        // chip is not known to use, and most chips have no software segmentation to fall back
        // on. The stack segments those sends itself.
        if (Adapter->TcpOptionsCapable) {
            // The extension header flag of this entry is not set, so it stays 0 from the zeroing
            // at the top.
            Caps->LsoV2.IPv6.Encapsulation = Encap;
            Caps->LsoV2.IPv6.MaxOffLoadSize = Adapter->LsoV2Ipv6MaxSize;
            Caps->LsoV2.IPv6.MinSegmentCount = 2;
            Caps->LsoV2.IPv6.TcpOptionsSupported = 1;
        }
        if (Adapter->LsoV2IPv6) {
            Cur->LsoV2.IPv6.Encapsulation = Encap;
            Cur->LsoV2.IPv6.MaxOffLoadSize = Adapter->LsoV2Ipv6MaxSize;
            Cur->LsoV2.IPv6.MinSegmentCount = 2;
            Cur->LsoV2.IPv6.TcpOptionsSupported = V4Possible ? 1u : 0u;
        }
    }

    *Status = NDIS_STATUS_SUCCESS;
    *Length = NDIS_SIZEOF_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES_REVISION_1;  // NOLINT(bugprone-sizeof-expression): size through a pointer field
}

// NDIS offload parameter (1 off, 2 transmit, 3 receive, 4 both; 0 no change) to the registry
// switch (0 off, 1 transmit, 2 receive, 3 both).
static VOID MpApplyChecksumParameter(UCHAR Parameter, UCHAR* Switch)
{
    // Parameter 3 (receive) becomes switch 2, and 1 (off) becomes 0. Both 0 and values above 4
    // fail the range test and leave the switch as it was.
    if (Parameter >= NDIS_OFFLOAD_PARAMETERS_TX_RX_DISABLED && Parameter <= NDIS_OFFLOAD_PARAMETERS_TX_RX_ENABLED) {
        *Switch = UCHAR(Parameter - 1);
    }
}

// Large-send parameter (1 off, 2 on; 0 no change) to its switch.
static VOID MpApplyLsoParameter(UCHAR Parameter, UCHAR* Switch)
{
    // The LSOv1 names are used for the version 2 parameters as well, whose off and on values are
    // the same. Any other value leaves the switch alone.
    if (Parameter == NDIS_OFFLOAD_PARAMETERS_LSOV1_DISABLED) {
        *Switch = 0;
    } else if (Parameter == NDIS_OFFLOAD_PARAMETERS_LSOV1_ENABLED) {
        *Switch = 1;
    }
}

// Takes the request into the adapter's switches, rebuilds the offload records from them, returns
// the resulting configuration in Current and last brings the chip's receive checksum bit into
// line. The caller holds Lock.
VOID NICSetOffloadParameters(PMP_ADAPTER Adapter, const NDIS_OFFLOAD_PARAMETERS* Parameters,
                             PNDIS_OFFLOAD Current)
{
    // With a revision outside 1 to 3 no switch changes, but the rest still runs, so Current is
    // filled with the configuration in force.
    const UCHAR Revision = Parameters->Header.Revision;
    if (Revision >= NDIS_OFFLOAD_PARAMETERS_REVISION_1 && Revision <= NDIS_OFFLOAD_PARAMETERS_REVISION_3) {
        MpApplyChecksumParameter(Parameters->IPv4Checksum, &Adapter->IPChecksumOffloadIPv4);
        MpApplyChecksumParameter(Parameters->TCPIPv4Checksum, &Adapter->TCPChecksumOffloadIPv4);
        MpApplyChecksumParameter(Parameters->UDPIPv4Checksum, &Adapter->UDPChecksumOffloadIPv4);
        MpApplyChecksumParameter(Parameters->TCPIPv6Checksum, &Adapter->TCPChecksumOffloadIPv6);
        MpApplyChecksumParameter(Parameters->UDPIPv6Checksum, &Adapter->UDPChecksumOffloadIPv6);
        MpApplyLsoParameter(Parameters->LsoV1, &Adapter->LsoV1IPv4);
        MpApplyLsoParameter(Parameters->LsoV2IPv4, &Adapter->LsoV2IPv4);
        MpApplyLsoParameter(Parameters->LsoV2IPv6, &Adapter->LsoV2IPv6);
    }

    // These three locals are just what the builder's signature asks for and are dropped
    // afterwards. The call is made for its effect on the adapter's records and receive flags.
    NDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES Attributes;
    NDIS_STATUS Status;
    ULONG Length;
    NICBuildOffloadConfig(Adapter, &Attributes, &Status, &Length);
    // Copied before the chip is looked at, so the caller gets the new configuration even when the
    // early return below is taken.
    NdisMoveMemory(Current, &Adapter->OffloadCurrentConfig, sizeof(*Current));
    // Looked at under Lock, which the caller holds: asleep, or while a set-power is under way
    // (the tool's, on its own thread), the MAC configuration at D0 sets the bit from the
    // switches stored above.
    if (!MpEnterChipRequestLocked(Adapter)) {
        // Nothing was entered, so there is no MpLeaveChipRequestLocked on this path; the call
        // pairs with a successful enter.
        return;
    }

    // Receive checksums are checked by the chip whenever any receive check or large send is
    // on, or the management firmware forces them.
    BOOLEAN RegAtDispatch = MpAcquireSpinLock(&Adapter->ControlRegLock);
    // ExtMacLock is taken inside ControlRegLock and held just for reading the two firmware fields.
    // Other code that needs both locks must take them in this same order, or the two can deadlock.
    BOOLEAN ExtAtDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
    const BOOLEAN FirmwareForces = Adapter->OobChannelReady && Adapter->OobForceRxChecksum;
    MpReleaseSpinLock(&Adapter->ExtMacLock, ExtAtDispatch);
    // Large send counts here too: with every receive switch off and LsoV2IPv4 at 1, Check is still
    // true and the bit is set.
    const BOOLEAN Check = FirmwareForces || Adapter->RxChecksumIPv4Ip || Adapter->RxChecksumIPv4Tcp ||
                          Adapter->RxChecksumIPv4Udp || Adapter->RxChecksumIPv6Tcp || Adapter->RxChecksumIPv6Udp ||
                          Adapter->LsoV1IPv4 || Adapter->LsoV2IPv4 || Adapter->LsoV2IPv6;
    // ControlRegLock covers the read, the change and the write. Without it another holder's change
    // to the same register could be lost between them.
    USHORT Word = HwReadReg16(Adapter, ControlWordReg);
    // Just bit 5 changes: 0x0041 becomes 0x0061 when checking is on, and 0x0061 goes back to
    // 0x0041 when it is off.
    Word = Check ? USHORT(Word | 0x0020) : USHORT(Word & ~0x0020);
    HwWriteReg16(Adapter, ControlWordReg, Word);
    MpReleaseSpinLock(&Adapter->ControlRegLock, RegAtDispatch);
    MpLeaveChipRequestLocked(Adapter);
}

BOOLEAN NICPmUsable(PMP_ADAPTER Adapter)
{
    // All three conditions must hold. Both forms of NICFillPmCapabilities depend on this and
    // report not supported, with a length of 0, when it fails.
    return !Adapter->IsCardbus && Adapter->PmeD3ColdCapable && Adapter->ChipType != CHIP_UNKNOWN;
}

#if QXE_NDIS_VERSION >= 0x620
// Builds the power-management record for NDIS 6.20 and later. It is zeroed first, so a feature
// whose adapter field is off stays unadvertised.
VOID NICFillPmCapabilities(PMP_ADAPTER Adapter, PNDIS_PM_CAPABILITIES Capabilities, PNDIS_STATUS Status,
                           PULONG Length)
{
    NdisZeroMemory(Capabilities, sizeof(*Capabilities));
    if (!NICPmUsable(Adapter)) {
        *Status = NDIS_STATUS_NOT_SUPPORTED;
        *Length = 0;
        return;
    }
    Capabilities->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    Capabilities->Header.Revision = NDIS_PM_CAPABILITIES_REVISION_2;
    Capabilities->Header.Size = NDIS_SIZEOF_NDIS_PM_CAPABILITIES_REVISION_2;
    if (Adapter->WakeCaptureSupported) {
        Capabilities->Flags |= NDIS_PM_WAKE_PACKET_INDICATION_SUPPORTED;
    }
    if (Adapter->SelectiveSuspend) {
        Capabilities->Flags |= NDIS_PM_SELECTIVE_SUSPEND_SUPPORTED;
    }
    Capabilities->SupportedWoLPacketPatterns = NDIS_PM_WOL_BITMAP_PATTERN_SUPPORTED | NDIS_PM_WOL_MAGIC_PACKET_SUPPORTED;
    // Patterns can sit in either kind of slot, so the total is the sum: 8 pattern slots and 4 CRC
    // slots would be reported as 12.
    Capabilities->NumTotalWoLPatterns = Adapter->WakePatternSlotCount + Adapter->WakeCrcSlotCount;
    Capabilities->MaxWoLPatternSize = 128;
    Capabilities->MaxWoLPatternOffset = 128;
    // Depends on the same field as the wake packet indication flag above, so a save buffer is
    // offered exactly when the indication is.
    Capabilities->MaxWoLPacketSaveBuffer = Adapter->WakeCaptureSupported ? 1514 : 0;
    // Any style other than 0 advertises ARP and neighbor solicitation together, with one IPv4 and
    // two IPv6 addresses. With style 0 the protocols and both counts stay 0.
    if (Adapter->ProtocolOffloadStyle != 0) {
        Capabilities->SupportedProtocolOffloads =
            NDIS_PM_PROTOCOL_OFFLOAD_ARP_SUPPORTED | NDIS_PM_PROTOCOL_OFFLOAD_NS_SUPPORTED;
        Capabilities->NumArpOffloadIPv4Addresses = 1;
        Capabilities->NumNSOffloadIPv6Addresses = 2;
    }
    Capabilities->MinMagicPacketWakeUp = NdisDeviceStateD3;
    Capabilities->MinPatternWakeUp = NdisDeviceStateD3;
    // When this is off, the link-change state stays at the zeroed value, which is
    // NdisDeviceStateUnspecified, and no media event is listed.
    if (Adapter->WakeOnLinkChg) {
        Capabilities->MinLinkChangeWakeUp = NdisDeviceStateD3;
        Capabilities->SupportedWakeUpEvents =
            NDIS_PM_WAKE_ON_MEDIA_CONNECT_SUPPORTED | NDIS_PM_WAKE_ON_MEDIA_DISCONNECT_SUPPORTED;
    }
    *Length = sizeof(*Capabilities);
}
#else
// The form for NDIS before 6.20, with the older and smaller record. It has no per-feature tests:
// once NICPmUsable passes, each adapter gets the same answer.
VOID NICFillPmCapabilities(PMP_ADAPTER Adapter, PNDIS_PNP_CAPABILITIES Capabilities, PNDIS_STATUS Status,
                           PULONG Length)
{
    NdisZeroMemory(Capabilities, sizeof(*Capabilities));
    if (!NICPmUsable(Adapter)) {
        *Status = NDIS_STATUS_NOT_SUPPORTED;
        *Length = 0;
        return;
    }
    Capabilities->Flags = 7;
    Capabilities->WakeUpCapabilities.MinMagicPacketWakeUp = NdisDeviceStateD3;
    Capabilities->WakeUpCapabilities.MinPatternWakeUp = NdisDeviceStateD3;
    // Waking on a link change is not offered in this form, whatever WakeOnLinkChg says.
    Capabilities->WakeUpCapabilities.MinLinkChangeWakeUp = NdisDeviceStateUnspecified;
    *Status = NDIS_STATUS_SUCCESS;
    *Length = sizeof(*Capabilities);
}
#endif

VOID NICFillRssCapabilities(PMP_ADAPTER Adapter, PNDIS_RECEIVE_SCALE_CAPABILITIES Capabilities)
{
    NdisZeroMemory(Capabilities, sizeof(*Capabilities));
    Capabilities->Header.Type = NDIS_OBJECT_TYPE_RSS_CAPABILITIES;
    Capabilities->Header.Revision = NDIS_RECEIVE_SCALE_CAPABILITIES_REVISION_2;
    Capabilities->Header.Size = NDIS_SIZEOF_RECEIVE_SCALE_CAPABILITIES_REVISION_2;
    // The hash function bit shares this word with the capability flags, so it is combined with
    // them rather than stored in a field of its own.
    Capabilities->CapabilitiesFlags = NDIS_RSS_CAPS_CLASSIFICATION_AT_ISR | NDIS_RSS_CAPS_HASH_TYPE_TCP_IPV6 |
                                      NDIS_RSS_CAPS_HASH_TYPE_TCP_IPV4 | NdisHashFunctionToeplitz;
    // All receive queues share one interrupt message, however many NumRssQueues gives.
    Capabilities->NumberOfInterruptMessages = 1;
    Capabilities->NumberOfReceiveQueues = Adapter->NumRssQueues;
    Capabilities->NumberOfIndirectionTableEntries = MP_RSS_TABLE_ENTRIES;
}

VOID NICQueryInterruptModeration(PMP_ADAPTER Adapter, PNDIS_INTERRUPT_MODERATION_PARAMETERS Parameters)
{
    NdisZeroMemory(Parameters, sizeof(*Parameters));
    Parameters->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    Parameters->Header.Revision = NDIS_INTERRUPT_MODERATION_PARAMETERS_REVISION_1;
    Parameters->Header.Size = NDIS_SIZEOF_INTERRUPT_MODERATION_PARAMETERS_REVISION_1;
#if QXE_NDIS_VERSION >= 0x620
    LOCK_STATE_EX LockState;
    // Flags of 0 make no claim that the caller is already at DISPATCH_LEVEL. The write side shuts
    // out readers and other writers while the mode is read.
    NdisAcquireRWLockWrite(Adapter->SwIntMitiIntervalLock, &LockState, 0);
#endif
    // Any value of InterruptModeration other than 1 is reported as disabled.
    Parameters->InterruptModeration =
        Adapter->InterruptModeration == 1 ? NdisInterruptModerationEnabled : NdisInterruptModerationDisabled;
#if QXE_NDIS_VERSION >= 0x620
    NdisReleaseRWLock(Adapter->SwIntMitiIntervalLock, &LockState);
#endif
}

VOID NICFillHdSplitCurrentConfig(PMP_ADAPTER Adapter, PNDIS_HD_SPLIT_CURRENT_CONFIG Config)
{
    NdisZeroMemory(Config, sizeof(*Config));
    Config->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    Config->Header.Revision = NDIS_HD_SPLIT_CURRENT_CONFIG_REVISION_1;
    Config->Header.Size = NDIS_SIZEOF_HD_SPLIT_CURRENT_CONFIG_REVISION_1;
    // These are copies of the adapter's stored values; the chip isn't read. HdsCombineFlags is the
    // one NICSetHdSplitParameters changes, so a set shows up in the next fill.
    Config->HardwareCapabilities = Adapter->HdsHardwareCapabilities;
    Config->CurrentCapabilities = Adapter->HdsCurrentCapabilities;
    Config->HDSplitFlags = Adapter->HdsFlags;
    Config->HDSplitCombineFlags = Adapter->HdsCombineFlags;
    Config->BackfillSize = Adapter->HdsHeaderOffset;
    Config->MaxHeaderSize = Adapter->HdsHeaderSize;
}

NDIS_STATUS NICSetHdSplitParameters(PMP_ADAPTER Adapter, PVOID Record, ULONG Length, PULONG BytesNeeded)
{
    // The length test comes before the copy, which would otherwise read past a short buffer.
    // BytesNeeded is written just in this failure case.
    if (Length < sizeof(NDIS_HD_SPLIT_PARAMETERS)) {
        *BytesNeeded = sizeof(NDIS_HD_SPLIT_PARAMETERS);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    NDIS_HD_SPLIT_PARAMETERS Parameters;
    // The checks and the store below work on a local copy, which also removes any need for Record
    // to be aligned.
    NdisMoveMemory(&Parameters, Record, sizeof(Parameters));
    if (Parameters.Header.Type != NDIS_OBJECT_TYPE_DEFAULT ||
        Parameters.Header.Revision != NDIS_HD_SPLIT_PARAMETERS_REVISION_1 ||
        Parameters.Header.Size != NDIS_SIZEOF_HD_SPLIT_PARAMETERS_REVISION_1) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // The combine flags are the one value kept from the record. Nothing is written to the chip
    // here.
    Adapter->HdsCombineFlags = Parameters.HDSplitCombineFlags;
    return NDIS_STATUS_SUCCESS;
}

// ---- receive-side scaling -------------------------------------------------------------------

NDIS_STATUS NICBuildRssCpuMap(PMP_ADAPTER Adapter)
{
    // MpRssApplyParameters points this at the adapter's own entries before calling. NICDisableRss
    // leaves the pointer and sets the size to 0, so a build after it would assign no queue.
    if (Adapter->RssIndirectionTable == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    // The map is filled in first and published at the end, so the assignments below must all come
    // before MpRssPublishCpuMap.
    MP_RSS_CPU_MAP* Map = MpRssNextCpuMap(Adapter);
    const ULONG Entries = Adapter->RssIndirectionTableSize / sizeof(PROCESSOR_NUMBER);
    ULONG Queue = 0;
    // Queues are handed out in the order processors first appear: a table naming processors 2, 4,
    // 2, 6 gives queue 0 to 2, queue 1 to 4 and queue 2 to 6. The loop ends early once
    // MP_MAX_RX_QUEUES queues are assigned; processors found after that get none here.
    for (ULONG i = 0; i < Entries && Queue < MP_MAX_RX_QUEUES; i++) {
        const ULONG Cpu = Adapter->RssIndirectionTable[i].Number;
        BOOLEAN Known = FALSE;
        // Looks through the queues assigned so far, so that a processor listed many times takes a
        // single queue.
        for (ULONG q = 0; q < Queue; q++) {
            if (Map->QueueValid[q] && Map->QueueCpu[q] == Cpu) {
                Known = TRUE;
                break;
            }
        }
        if (Known) {
            continue;
        }
        MpRssAssignQueueCpu(Adapter, Map, Queue, Cpu);
        Queue++;
    }
    MpRssPublishCpuMap(Adapter);
    return NDIS_STATUS_SUCCESS;
}

// Queue of a processor: the processor table, else the queue assigned to it, else queue 0.
static ULONG MpRssQueueOfCpu(PMP_ADAPTER Adapter, ULONG Cpu)
{
    MP_RSS_CPU_VIEW View;
    // Reads the published map, so the answer reflects a new table just after NICBuildRssCpuMap has
    // run.
    MpRssReadCpuMap(Adapter, Cpu, &View);
    return View.QueueOfCpu;
}

// Rebuilds reception for the new queue layout: accept nothing, drop what was filled, stop the
// receiver, then (with the adapter locks dropped) restart it synchronised with the interrupt.
static VOID MpRssReinitReceive(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, UCHAR WasStarted)
{
    // The register value is built afresh from the adapter's settings instead of being read back.
    // That drops the accept bits while keeping the settings added below.
    ULONG Rcr = Adapter->RDBSize << 8;
    if (Adapter->RxCfgExtraEnable && Adapter->RxCfgExtraSelect == 1) {
        Rcr |= 0x3800;
    } else if (Adapter->RxCfgExtraEnable && Adapter->RxCfgExtraSelect == 2) {
        Rcr |= 0x800;
    }
    if (Adapter->RxDescFormat == 2) {
        Rcr |= 0x01010000;
    }
    HwWriteReg32(Adapter, ReceiveConfigReg, Rcr);
    // The 100 passes of 10 microseconds take at least 1 ms, in which frames already on their way
    // can land and be recycled before the receiver is stopped.
    for (ULONG i = 0; i < 100; i++) {
        NICRecycleFilledRfds(Adapter);
        NICDelayUs(10);
    }
    NICStopRecv(Adapter, TRUE);

    // Other code can run and change adapter state while the locks are dropped. Callers must have
    // entered a chip request first, which holds off a set-power, and must not rely on values read
    // under the locks before the call.
    NICReleaseAdapterLocks(Adapter, AtDispatch);
    NICReinitUnderInterruptSync(Adapter, WasStarted != 0, AtDispatch);
    // The locks are taken again because the callers were entered with them held and their own
    // callers expect them still held.
    NICAcquireAdapterLocks(Adapter);
}

// Turns receive-side scaling off: it clears the software state, then the chip's key and table, and
// rebuilds reception. Returns 0 on both paths. The adapter locks are held on entry and on return,
// but are dropped in between when the chip is reached.
ULONG NICDisableRss(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    // Taken at entry, before anything is torn down, so the rebuild knows whether send and receive
    // were running.
    const UCHAR WasStarted = Adapter->SendRecvStarted;
    Adapter->RssActive = 0;
    Adapter->RssIndirectionTableSize = 0;
    NdisZeroMemory(Adapter->RssIndirectionEntries, sizeof(Adapter->RssIndirectionEntries));
    (void)MpRssNextCpuMap(Adapter);
    // Published without any queue having been assigned, so the processors of the old table no
    // longer have their queues.
    MpRssPublishCpuMap(Adapter);
    NdisZeroMemory(Adapter->RssHashKey, sizeof(Adapter->RssHashKey));
    Adapter->RssHashKeySize = 0;
    Adapter->RssHashInformation = 0;
    // These copies are what gets written to the chip on the return to D0. Left uncleared, they
    // would bring the old table, key and hash configuration back after a sleep.
    NdisZeroMemory(Adapter->RssTableCopy, sizeof(Adapter->RssTableCopy));
    NdisZeroMemory(Adapter->RssKeyCopy, sizeof(Adapter->RssKeyCopy));

    // Asleep, or while a set-power is under way, the return to D0 writes the cleared copies and
    // rebuilds reception itself. Otherwise the request counts itself in (Lock held): the
    // rebuild drops the adapter locks, and a set-power meanwhile waits for it.
    if (!MpEnterChipRequestLocked(Adapter)) {
        return 0;
    }
    BOOLEAN ExtAtDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
    HwClearRssHashKeyAndTable(Adapter);
    // ExtMacLock is released before the rebuild, which drops the adapter locks and must not run
    // with this one still held.
    MpReleaseSpinLock(&Adapter->ExtMacLock, ExtAtDispatch);

    MpRssReinitReceive(Adapter, AtDispatch, WasStarted);
    MpLeaveChipRequestLocked(Adapter);
    return 0;
}

// Number of halvings of the entry count down to 1 (the table-size exponent the hash uses),
// at most 7; a table of one entry gives 0, so every hash selects that entry.
static ULONG MpRssTableExponent(ULONG Entries)
{
    ULONG n = 0;
    // 128 entries give 7 and 64 give 6. A count that is not a power of two rounds down, so 100
    // gives 6. A count of 0 gives 0, as 1 does.
    while (n < 7 && (Entries >> (n + 1)) != 0) {
        n++;
    }
    return n;
}

static ULONG MpLoadLe32(const UCHAR* Bytes)
{
    // Putting the word together byte by byte works at any alignment: bytes 01 02 03 04 give
    // 0x04030201.
    return Bytes[0] | (ULONG(Bytes[1]) << 8) | (ULONG(Bytes[2]) << 16) | (ULONG(Bytes[3]) << 24);
}

// The validated parameters taken into the copies, and into the controller when Program.
static NDIS_STATUS MpRssApplyParameters(PMP_ADAPTER Adapter, const NDIS_RECEIVE_SCALE_PARAMETERS& Parameters,
                                        const UCHAR* Base, BOOLEAN AtDispatch, BOOLEAN Program)
{
    const ULONG HashInfo = Parameters.HashInformation;
    // The three unchanged flags are independent: each skips its own part and leaves the stored
    // table, key or hash information in force. The hash configuration further down is worked out
    // on every call.
    if (!(Parameters.Flags & NDIS_RSS_PARAM_FLAG_ITABLE_UNCHANGED)) {
        // Checked before anything is stored, so a table that is too large leaves the previous one
        // in place.
        if (Parameters.IndirectionTableSize > sizeof(Adapter->RssIndirectionEntries)) {
            return NDIS_STATUS_RESOURCES;
        }
        NdisMoveMemory(Adapter->RssIndirectionEntries, Base + Parameters.IndirectionTableOffset,
                       Parameters.IndirectionTableSize);
        Adapter->RssIndirectionTable = Adapter->RssIndirectionEntries;
        Adapter->RssIndirectionTableSize = Parameters.IndirectionTableSize;
        // Has to come before the loop below, which asks the published map for the queue of each
        // processor.
        NDIS_STATUS Status = NICBuildRssCpuMap(Adapter);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
        // The queue number is split into two bit planes: words 0 to 3 hold its low bit and words 4
        // to 7 its second bit, one bit per table entry. Entry 37 on queue 3 sets bit 5 of word 1
        // and bit 5 of word 5.
        ULONG Map[8] = {};
        const ULONG Entries = Adapter->RssIndirectionTableSize / sizeof(PROCESSOR_NUMBER);
        for (ULONG i = 0; i < Entries; i++) {
            const ULONG Queue = MpRssQueueOfCpu(Adapter, Adapter->RssIndirectionEntries[i].Number);
            if (Queue & 1) {
                Map[i / 32] |= 1u << (i % 32);
            }
            // With fewer than four queues in use the second plane stays 0, so entries select
            // between queues 0 and 1.
            if (Adapter->RssQueueCount >= 4 && (Queue & 2)) {
                Map[4 + i / 32] |= 1u << (i % 32);
            }
        }
        // Stored even when the chip isn't programmed now, because the return to D0 writes the
        // table from this copy.
        NdisMoveMemory(Adapter->RssTableCopy, Map, sizeof(Map));
        // No words when the chip can't be reached, both planes when it has more than three queues,
        // and otherwise just the four words of the first plane.
        const ULONG TableWords = !Program ? 0 : Adapter->MaxRssQueues > 3 ? 8 : 4;
        for (ULONG w = 0; w < TableWords; w++) {
            HwWriteReg32(Adapter, RssTableReg + 4 * w, Map[w]);
        }
    }

    if (!(Parameters.Flags & NDIS_RSS_PARAM_FLAG_HASH_KEY_UNCHANGED)) {
        const ULONG KeySize = Parameters.HashSecretKeySize;
        // Cleared first so that a key shorter than the previous one leaves none of the old bytes
        // behind it.
        NdisZeroMemory(Adapter->RssHashKey, sizeof(Adapter->RssHashKey));
        // NICSetReceiveScaleParameters has already checked that KeySize fits RssHashKey and that
        // the key lies inside the buffer; this copy relies on both checks.
        NdisMoveMemory(Adapter->RssHashKey, Base + Parameters.HashSecretKeyOffset, KeySize);
        Adapter->RssHashKeySize = KeySize;
        // Held over the copies as well as the chip writes, so that the two change together for
        // anyone else who takes this lock.
        BOOLEAN ExtAtDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        if (KeySize == 16 || KeySize == MP_RSS_KEY_SIZE) {
            for (ULONG w = 0; w < 4; w++) {
                Adapter->RssKeyCopy[w] = MpLoadLe32(&Adapter->RssHashKey[4 * w]);
                if (Program) {
                    HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x90 + 4 * w, Adapter->RssKeyCopy[w]);
                }
            }
        }
        // A 16-byte key ends at word 3, so these six words are written as 0 and no part of a
        // longer earlier key stays in use. The words run from 0xA0 to 0xB4, just below the
        // configuration at 0xB8.
        for (ULONG w = 4; w < 10; w++) {
            Adapter->RssKeyCopy[w] = KeySize == MP_RSS_KEY_SIZE ? MpLoadLe32(&Adapter->RssHashKey[4 * w]) : 0;
            if (Program) {
                HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x90 + 4 * w, Adapter->RssKeyCopy[w]);
            }
        }
        MpReleaseSpinLock(&Adapter->ExtMacLock, ExtAtDispatch);
    }

    if (!(Parameters.Flags & NDIS_RSS_PARAM_FLAG_HASH_INFO_UNCHANGED)) {
        Adapter->RssHashInformation = HashInfo;
    }

    // Uses the stored value, not the request's. A request that changes just the table therefore
    // keeps the earlier hash types and still gets a new size exponent.
    const ULONG Info = Adapter->RssHashInformation;
    ULONG Config = 0;
    if (Info & NDIS_HASH_TCP_IPV4) Config |= RSS_HASH_CFG_TCP_IPV4;
    if (Info & NDIS_HASH_IPV4) Config |= RSS_HASH_CFG_IPV4;
    if (Info & NDIS_HASH_TCP_IPV6) Config |= RSS_HASH_CFG_TCP_IPV6;
    if (Info & NDIS_HASH_IPV6) Config |= RSS_HASH_CFG_IPV6;
    // The exponent goes in from bit 8 up: a table of 64 entries adds 0x600 and one of 128 adds
    // 0x700.
    Config |= MpRssTableExponent(Adapter->RssIndirectionTableSize / sizeof(PROCESSOR_NUMBER)) << 8;
    if (Adapter->RssQueueCount >= 4) {
        Config |= RSS_HASH_CFG_FOUR_QUEUES;
    }
    BOOLEAN ExtAtDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
    // Slot 10 follows the ten key words and keeps the configuration for the return to D0, so it is
    // stored whether or not the chip is written now.
    Adapter->RssKeyCopy[10] = Config;
    if (Program) {
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xB8, Config);
    }
    MpReleaseSpinLock(&Adapter->ExtMacLock, ExtAtDispatch);

    // Reception is rebuilt just when scaling goes from off to on. While it is already active, a
    // new table or key takes effect through the register writes above, without stopping the
    // receiver.
    if (!Adapter->RssActive) {
        Adapter->RssActive = 1;
        if (Program) {
            // Kept as the last step because it drops the adapter locks for a while; nothing after
            // it depends on state read earlier.
            MpRssReinitReceive(Adapter, AtDispatch, Adapter->SendRecvStarted);
        }
    }
    return NDIS_STATUS_SUCCESS;
}

// Checks the whole request before changing anything, then either turns scaling off or hands the
// parameters to MpRssApplyParameters. The caller holds the adapter locks, which may be dropped and
// taken again before this returns.
NDIS_STATUS NICSetReceiveScaleParameters(PMP_ADAPTER Adapter, PVOID Record, ULONG Length,
                                         PULONG BytesNeeded, BOOLEAN AtDispatch)
{
    NDIS_RECEIVE_SCALE_PARAMETERS Parameters;
    if (Length < sizeof(Parameters)) {
        *BytesNeeded = sizeof(Parameters);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // The header fields are checked and used from this copy. The table and the key stay in Record
    // and are read from there by their offsets.
    NdisMoveMemory(&Parameters, Record, sizeof(Parameters));
    if (Parameters.Header.Revision != NDIS_RECEIVE_SCALE_PARAMETERS_REVISION_2) {
        return NDIS_STATUS_INVALID_DATA;
    }

    // Every part must lie inside the buffer; the sums are taken in 64 bits so that an
    // offset near the top of the range cannot wrap around to a small value.
    const ULONGLONG TableEnd = ULONGLONG(Parameters.IndirectionTableOffset) + Parameters.IndirectionTableSize;
    // An offset of 0xFFFFFFF0 with a size of 0x20 gives 0x100000010 here, which fails the length
    // test; in 32 bits it would wrap to 0x10 and pass.
    const ULONGLONG KeyEnd = ULONGLONG(Parameters.HashSecretKeyOffset) + Parameters.HashSecretKeySize;
    const ULONGLONG MasksEnd = ULONGLONG(Parameters.ProcessorMasksOffset) + Parameters.ProcessorMasksEntrySize;
    ULONGLONG Needed = TableEnd > KeyEnd ? TableEnd : KeyEnd;
    Needed = MasksEnd > Needed ? MasksEnd : Needed;
    // BytesNeeded has 32 bits, so a larger need is reported as 0xFFFFFFFF instead of being cut
    // down to a small number.
    if (Needed > Length) {
        *BytesNeeded = Needed > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(Needed);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }

    const ULONG HashInfo = Parameters.HashInformation;
    // Comes before the hash type checks, so a request to turn scaling off isn't refused for the
    // types it carries. Its length, revision and offsets must still pass.
    if (NDIS_RSS_HASH_FUNC_FROM_HASH_INFO(HashInfo) == 0 || (Parameters.Flags & NDIS_RSS_PARAM_FLAG_DISABLE_RSS)) {
        NICDisableRss(Adapter, AtDispatch);
        return NDIS_STATUS_SUCCESS;
    }
    const ULONG HashTypes = NDIS_HASH_IPV4 | NDIS_HASH_TCP_IPV4 | NDIS_HASH_IPV6 | NDIS_HASH_IPV6_EX |
                            NDIS_HASH_TCP_IPV6 | NDIS_HASH_TCP_IPV6_EX;
    // Any bit outside the Toeplitz function and the six known types makes the request invalid.
    if (HashInfo & ~(ULONG(NdisHashFunctionToeplitz) | HashTypes)) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // The types that hash IPv6 extension headers are recognised but not offered, so they get their
    // own status rather than the one for bad data.
    if (HashInfo & (NDIS_HASH_IPV6_EX | NDIS_HASH_TCP_IPV6_EX)) {
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    // A hash function with no type to apply it to would select no traffic.
    if ((HashInfo & HashTypes) == 0) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // This protects the key copy in MpRssApplyParameters, which doesn't check the size itself.
    if (Parameters.HashSecretKeySize > MP_RSS_KEY_SIZE) {
        return NDIS_STATUS_RESOURCES;
    }

    // Asleep, or while a set-power is under way, only the copies change: the return to D0 writes
    // them to the chip (the table, the key and the hash configuration) and rebuilds reception
    // for the queues. Otherwise the request counts itself in (Lock held): the rebuild drops the
    // adapter locks, and a set-power meanwhile waits for it.
    const BOOLEAN Program = MpEnterChipRequestLocked(Adapter);
    const NDIS_STATUS Status =
        MpRssApplyParameters(Adapter, Parameters, static_cast<const UCHAR*>(Record), AtDispatch, Program);
    // Leaves the chip request on failure too. An early return for a bad Status ahead of this would
    // leave the request counted in, and a set-power would go on waiting for it.
    if (Program) {
        MpLeaveChipRequestLocked(Adapter);
    }
    return Status;
}

// Both records get valid headers and otherwise zeroes, which tells NDIS that no offload is offered
// or in use. The switches and the receive checksum flags are left as they are.
VOID NICBuildNoOffloadConfig(PMP_ADAPTER Adapter)
{
    NdisZeroMemory(&Adapter->OffloadHardwareCapabilities, sizeof(Adapter->OffloadHardwareCapabilities));
    NdisZeroMemory(&Adapter->OffloadCurrentConfig, sizeof(Adapter->OffloadCurrentConfig));
    MpOffloadHeader(&Adapter->OffloadHardwareCapabilities);
    MpOffloadHeader(&Adapter->OffloadCurrentConfig);
}
