// Header-data split: the registration of the split with NDIS at start-up and the description
// of a received frame whose header the controller put in a buffer of its own.

#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/outside_calls.h"
#include "hw/helpers.h"

// Under the queue's receive lock at DISPATCH_LEVEL; the descriptor's header length was checked
// against the header buffer and the frame when the descriptor was taken.
VOID MpSetupHeaderDataSplitNbl(PMP_ADAPTER Adapter, PMP_RFD Rfd, const RX_DESC* Desc, BOOLEAN HeaderSplit,
                               ULONG Queue)
{
    PNET_BUFFER_LIST nbl = Rfd->NetBufferList;
    PNET_BUFFER nb = NET_BUFFER_LIST_FIRST_NB(nbl);
    const ULONG frameLength = Rfd->FrameLength;
    PMDL first;

    if (!HeaderSplit) {
        // The split path leaves this MDL's byte count at the payload length, so a frame that
        // arrives whole sets both the link and the count again.
        first = Rfd->DataMdl;
        first->Next = nullptr;
        first->ByteCount = frameLength;
    } else {
        const ULONG header = Desc->RxDescHeaderLength & RX_BUFFER_SIZE_MASK;
        // A frame is joined again when bit 0 of the combine flags is set, and also, whatever that
        // bit says, when it is exactly 86 bytes long and already flagged as IPv6.
        const BOOLEAN combine = (Adapter->HdsCombineFlags & 1) != 0 ||
                                (frameLength == 86 && NdisTestNblFlag(nbl, NDIS_NBL_FLAGS_IS_IPV6));
        if (combine) {
            // The whole frame goes back together in front of the data, in the buffer's own MDL.
            auto* start = static_cast<PUCHAR>(Rfd->BufferVa) - Adapter->HdsHeaderOffset;
            // The payload moves before the header is copied, because the header's new place can
            // reach into the payload. With a header offset of 64 and an 80-byte header, the header
            // ends 16 bytes past BufferVa, so copying it first would overwrite the first 16
            // payload bytes. Source and destination of this move can overlap too.
            MpMoveBytes(start + header, static_cast<PUCHAR>(Rfd->BufferVa), frameLength - header);
            NdisMoveMemory(start, Rfd->HeaderVa, header);
            first = Rfd->Mdl;
            first->Next = nullptr;
            first->ByteCount = frameLength;
        } else {
            // Set only for a frame handed up in two pieces; a joined frame goes up without any
            // split flag.
            NdisSetNblFlag(nbl, NDIS_NBL_FLAGS_HD_SPLIT);
            const BOOLEAN transport = NdisTestNblFlag(nbl, NDIS_NBL_FLAGS_IS_TCP) ||
                                      NdisTestNblFlag(nbl, NDIS_NBL_FLAGS_IS_UDP);
            // The payload flag needs both a TCP or UDP flag, set on the list before this call, and
            // the descriptor's payload bit; any other split is reported as one at the upper-layer
            // header.
            NdisSetNblFlag(nbl, (transport && (Desc->RxDescSplitInfo & RX_SPLIT_AT_PAYLOAD))
                                    ? NDIS_NBL_FLAGS_SPLIT_AT_UPPER_LAYER_PROTOCOL_PAYLOAD
                                    : NDIS_NBL_FLAGS_SPLIT_AT_UPPER_LAYER_PROTOCOL_HEADER);
            // The chain is header first, then data: a 1514-byte frame with a 54-byte header
            // becomes MDLs of 54 and 1460 bytes.
            first = Rfd->HeaderMdl;
            first->ByteCount = header;
            first->Next = Rfd->DataMdl;
            Rfd->DataMdl->ByteCount = frameLength - header;
            Rfd->DataMdl->Next = nullptr;
            NET_BUFFER_DATA_PHYSICAL_ADDRESS(nb) = Rfd->BufferPa;
        }
        // Joined frames count here as well, since the controller did split them. The mask keeps
        // the index inside the array as long as the queue maximum is a power of two.
        Adapter->HdsSplitCount[Queue & (MP_MAX_RX_QUEUES - 1)]++;
    }
    // The data starts at offset 0 of the first MDL in all three cases, and the length covers the
    // whole chain, header included.
    NET_BUFFER_FIRST_MDL(nb) = first;
    NET_BUFFER_CURRENT_MDL(nb) = first;
    NET_BUFFER_CURRENT_MDL_OFFSET(nb) = 0;
    NET_BUFFER_DATA_OFFSET(nb) = 0;
    NET_BUFFER_DATA_LENGTH(nb) = frameLength;
}

#if QXE_NDIS_VERSION >= 0x620
// Start-up, PASSIVE_LEVEL. NDIS answers in the record how much it grants.
NDIS_STATUS InitializeHDSplitMPConfig(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, " ---> InitializeHDSplitMPConfig\n");
    constexpr ULONG Capabilities = NDIS_HD_SPLIT_CAPS_SUPPORTS_HEADER_DATA_SPLIT | NDIS_HD_SPLIT_CAPS_SUPPORTS_IPV4_OPTIONS |
                                   NDIS_HD_SPLIT_CAPS_SUPPORTS_TCP_OPTIONS |
                                   NDIS_HD_SPLIT_CAPS_SUPPORTS_IPV6_EXTENSION_HEADERS;
    NDIS_HD_SPLIT_ATTRIBUTES Split;
    NdisZeroMemory(&Split, sizeof(Split));
    Split.Header.Type = NDIS_OBJECT_TYPE_HD_SPLIT_ATTRIBUTES;
    Split.Header.Revision = NDIS_HD_SPLIT_ATTRIBUTES_REVISION_1;
    Split.Header.Size = NDIS_SIZEOF_HD_SPLIT_ATTRIBUTES_REVISION_1;
    Split.HardwareCapabilities = Capabilities;
    Split.CurrentCapabilities = Capabilities;

    NDIS_MINIPORT_ADAPTER_ATTRIBUTES Attributes;
    NdisZeroMemory(&Attributes, sizeof(Attributes));
    auto& Assist = Attributes.HardwareAssistAttributes;
    Assist.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES;
    Assist.Header.Revision = NDIS_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES_REVISION_3;
    Assist.Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_HARDWARE_ASSIST_ATTRIBUTES_REVISION_3;
    // NDIS writes its answer through this pointer into the local record, so the granted values are
    // read only after the call has succeeded.
    Assist.HDSplitAttributes = &Split;
    const NDIS_STATUS Status = NdisMSetMiniportAttributes(Adapter->AdapterHandle, &Attributes);
    if (Status == NDIS_STATUS_SUCCESS) {
        Adapter->HdsHardwareCapabilities = Split.HardwareCapabilities;
        Adapter->HdsCurrentCapabilities = Split.CurrentCapabilities;
        Adapter->HdsFlags = Split.HDSplitFlags;
        // The granted backfill is the distance by which the receive path steps back from BufferVa
        // when it joins a frame.
        Adapter->HdsHeaderOffset = Split.BackfillSize;
        Adapter->HdsHeaderSize = Split.MaxHeaderSize;
        // Success alone does not turn the split on; NDIS must also have set the enable flag in its
        // answer.
        Adapter->HdsActive = (Split.HDSplitFlags & NDIS_HD_SPLIT_ENABLE_HEADER_DATA_SPLIT) ? 1 : 0;
    } else {
        Adapter->HdsActive = 0;
        MpDebugPrint(MP_ERROR, "InitializeHDSplitMPConfig Status 0x%08x\n", Status);
    }
    MpDebugPrint(MP_TRACE, "<--- InitializeHDSplitMPConfig Status 0x%08x\n", Status);
    return Status;
}
#endif
