// Wake and media-state indications.

#include "power/wake_indications.h"
#include "power/wake_frames.h"
#include "miniport/dpc.h"
#include "requests/oid_request.h"
#include "hw_access.h"
#include "hw/helpers.h"

namespace {

// Wake-capture registers (EXT_MAC words).
constexpr ULONG WakeCaptureStatusReg = 0x17A;
constexpr USHORT WakeCaptureEnabled = 0x0001;
// Both this bit and the enable bit must be set before a capture counts. NICIndicateWakeReason
// clears this one at its end and leaves the enable bit as it was read.
constexpr USHORT WakeCaptureEvent = 0x0010;
constexpr ULONG WakeInfoReg = 0x52A;
constexpr USHORT WakeInfoMagicPacket = 0x0001;
constexpr USHORT WakeInfoLinkChange = 0x0040;
// Any of bits 2, 3, 4, 5 and 7 suppresses the indication. With these and the link-change bit ruled
// out, the low byte that reaches WakePatternId can hold only bits 0 and 1.
constexpr USHORT WakeInfoNotReported = 0x00BC;
constexpr ULONG WakeLengthReg = 0x52C;          // frame length with its 4-byte CRC
constexpr ULONG WakeSavedLengthReg = 0x52E;     // capture style 1
// 32 dword registers, 4 bytes apart, which gives the 128 bytes below.
constexpr ULONG WakeFrameRegs = 0x530;          // capture style 1: 0x530-0x5AC
constexpr ULONG WakeFrameRegBytes = 128;
constexpr ULONG WakeFrameStartReg = 0x5B6;      // capture style 2: start in MAC_OCP memory
constexpr ULONG WakeFrameOcpBase = 0x18;
constexpr ULONG WakeFrameOcpBaseChip57 = 0x28;
constexpr ULONG FrameCrcBytes = 4;

// NDIS_PM_WAKE_REASON and NDIS_PM_WAKE_PACKET as NDIS lays them out in the buffer.
constexpr ULONG WakeReasonSize = 20;
constexpr ULONG WakePacketSize = 156;

// LinkStatusReg: bit 1 link up; all ones from a device that no longer answers.
constexpr UCHAR LinkStatusUp = 0x02;
constexpr UCHAR LinkStatusNotAnswering = 0xFF;

// The re-indicated wake packet: one standard frame.
constexpr ULONG WakePacketFrameBytes = 1514;

ULONG AlignUp8(ULONG Value)
{
    // Rounds up to the next multiple of 8 and leaves a multiple unchanged: 20 becomes 24, 180
    // becomes 184, 24 stays 24.
    return (Value + 7) & ~7u;
}

// Lock held on entry and on return; NDIS is called without it.
VOID IndicateLinkState(PMP_ADAPTER Adapter, BOOLEAN AtDispatch, ULONG MediaState)
{
    // The adapter's own fields change before the lock is let go, so code that takes the lock
    // during the indication already finds the new state.
    MP_SET_FLAG(Adapter, fMP_ADAPTER_NO_CABLE);
    Adapter->MediaState = MediaState;
    Adapter->MediaDuplexState = MediaDuplexStateUnknown;
    Adapter->LinkSpeedBps = NDIS_LINK_SPEED_UNKNOWN;

    NDIS_LINK_STATE linkState;
    NdisZeroMemory(&linkState, sizeof(linkState));
    linkState.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    linkState.Header.Revision = NDIS_LINK_STATE_REVISION_1;
    linkState.Header.Size = NDIS_SIZEOF_LINK_STATE_REVISION_1;
    linkState.MediaConnectState = static_cast<NDIS_MEDIA_CONNECT_STATE>(MediaState);
    linkState.MediaDuplexState = MediaDuplexStateUnknown;
    linkState.XmitLinkSpeed = NDIS_LINK_SPEED_UNKNOWN;
    linkState.RcvLinkSpeed = NDIS_LINK_SPEED_UNKNOWN;
    linkState.PauseFunctions = NdisPauseFunctionsUnknown;

    // AtDispatch must say how the caller took the lock, because both the release and the acquire
    // below depend on it. Other code can change the adapter in this gap, so a caller must not rely
    // on lock-protected values it read before the call.
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
    NICIndicateStatus(Adapter, NDIS_STATUS_LINK_STATE, &linkState, sizeof(linkState));
    if (AtDispatch) {
        NdisDprAcquireSpinLock(&Adapter->Lock);
    } else {
        NdisAcquireSpinLock(&Adapter->Lock);
    }
}

// The pattern id to report for a packet wake, or FALSE when the OS did not enable that kind
// of wake or the reported slot holds no pattern.
BOOLEAN WakePatternId(PMP_ADAPTER Adapter, USHORT Info, PULONG PatternId)
{
    BOOLEAN report = FALSE;
    // PmLock keeps the sleep flags, the slot bitmap and the ids consistent with each other while
    // they are checked. The caller must not already hold it.
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PmLock);
    // What the sleep that ended armed, not what a request asked for since.
    if (Info & WakeInfoMagicPacket) {
        // The magic-packet bit is tested first, so it wins if other low bits are set too. If this
        // kind of wake was not armed, the result is FALSE and the pattern slots are not tried.
        if (Adapter->WakeOnMagicPacket && (Adapter->SleepWakeUpFlags & 0x2)) {
            *PatternId = Adapter->SleepMagicPatternId;
            report = TRUE;
        }
    } else if (Info & 0xFF) {
        *PatternId = 0;
        // From NICIndicateWakeReason only bit 1 can lead here. Such a wake is reported with id 0,
        // without a look at what was armed.
        report = TRUE;
    } else if (Adapter->WakeOnPattern && (Adapter->SleepWakeUpFlags & 0x1)) {
        // The slot is in bits 8-13: info 0x0500 gives slot 5, whose bit in SleepPatternSlots is
        // 0x20. The field can hold up to 63, so the range test has to come before the shift and
        // the array access.
        const ULONG slot = (Info >> 8) & 0x3F;
        if (slot < WAKE_PATTERN_SLOTS && (Adapter->SleepPatternSlots & (1u << slot))) {
            *PatternId = Adapter->SleepPatternIds[slot];
            report = TRUE;
        }
    }
    MpReleaseSpinLock(&Adapter->PmLock, atDispatch);
    return report;
}

// Copies the captured frame into Packet (Room bytes); returns the bytes saved. The chip's
// lengths come from the wire: every copy stops at the room of the buffer it fills.
ULONG CopyCapturedFrame(PMP_ADAPTER Adapter, ULONG Saved, PUCHAR Packet, ULONG Room)
{
    ULONG copied = 0;
    if (Adapter->WakeCaptureStyle == 1) {
        // Style 1 has 128 bytes of registers, so the copy ends at that or at the room in Packet,
        // whichever is smaller.
        const ULONG limit = Room < WakeFrameRegBytes ? Room : WakeFrameRegBytes;
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        // All 32 dwords are read whatever the limit; the inner loop drops the bytes that do not
        // fit.
        for (ULONG k = 0; k < WakeFrameRegBytes; k += 4) {
            const ULONG dword = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_MAC, WakeFrameRegs + k, TRUE);
            for (ULONG b = 0; b < 4 && k + b < limit; b++) {
                // The lowest byte comes first: dword 0x44332211 is stored as 11 22 33 44.
                Packet[k + b] = static_cast<UCHAR>(dword >> (8 * b));
            }
        }
        MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
        // The count can be lower than the bytes written above. With room for 128, a Saved of 60
        // returns 60 and a Saved of 200 returns 128.
        copied = Saved < limit ? Saved : limit;
    } else {
        BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        const ULONG start = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeFrameStartReg, TRUE);
        // ExtMacLock is released before MacOcpLock is taken, so the two are never nested here.
        MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
        // The register holds an offset, not an address: a start of 0x100 is read from 0x118, or
        // from 0x128 on chip type 57.
        const ULONG base = (Adapter->ChipType == 57 ? WakeFrameOcpBaseChip57 : WakeFrameOcpBase) + start;
        copied = Saved < Room ? Saved : Room;
        atDispatch = MpAcquireSpinLock(&Adapter->MacOcpLock);
        for (ULONG k = 0; k < copied; k += 2) {
            const USHORT word = HwMacOcpRead(Adapter, base + k, TRUE);
            Packet[k] = static_cast<UCHAR>(word);
            // The memory is read in 16-bit words, so an odd count uses only half of the last one.
            // For 61 bytes, the word at offset 60 gives its low byte and the high byte is dropped,
            // which keeps the write inside Packet.
            if (k + 1 < copied) {
                Packet[k + 1] = static_cast<UCHAR>(word >> 8);
            }
        }
        MpReleaseSpinLock(&Adapter->MacOcpLock, atDispatch);
    }
    return copied;
}

// The ids the wake reason reports for each wake-frame slot and for the magic packet.
VOID KeepSleepWakeIds(PMP_ADAPTER Adapter)
{
    // No lock is taken here, so the caller has to keep WakePatternList from changing during the
    // walk.
    Adapter->SleepMagicPatternId = Adapter->MagicPacketPatternSet ? Adapter->MagicPacketPatternId : 0;
    // The bitmap decides which entries of SleepPatternIds are valid. Clearing it is enough to
    // retire ids from an earlier sleep, whose array entries stay in place.
    Adapter->SleepPatternSlots = 0;
    for (PLIST_ENTRY e = Adapter->WakePatternList.Flink; e != &Adapter->WakePatternList; e = e->Flink) {
        const auto* record = CONTAINING_RECORD(e, WAKE_PATTERN_SLOT, Link);
        // Keeps both the shift and the array index in range; a record with a slot outside the
        // table is left out.
        if (record->SlotIndex < WAKE_PATTERN_SLOTS) {
            Adapter->SleepPatternSlots |= 1u << record->SlotIndex;
            Adapter->SleepPatternIds[record->SlotIndex] = record->PatternId;
        }
    }
}

}  // namespace

// Called with Adapter->Lock held and returns with it held, but the lock is dropped while NDIS is
// told. AtDispatch must match how it was acquired.
VOID NICIndicateMediaStateUnknown(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    IndicateLinkState(Adapter, AtDispatch, MediaConnectStateUnknown);
    MpDebugPrint(MP_INFO, "Media state changed to MediaConnectStateUnknown\n");
}

VOID NICIndicateMediaDisconnect(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    IndicateLinkState(Adapter, AtDispatch, MediaConnectStateDisconnected);
    // MediaState is read again after the lock was dropped and retaken, so the trace shows the
    // state at this moment.
    MpDebugPrint(MP_INFO, "Media state changed to %s\n",
                 Adapter->MediaState == MediaConnectStateConnected ? "Connected" : "Disconnected");
}

// Copies the current wake settings into the Sleep fields, which WakePatternId consults after the
// wake. It must run once the settings and the pattern list are final for this sleep, since later
// changes do not reach the copies.
VOID NICKeepSleepArming(PMP_ADAPTER Adapter)
{
    Adapter->SleepMediaWakeFlags = Adapter->PmMediaWakeFlags;
    Adapter->SleepWakeUpFlags = Adapter->PmWakeUpFlags;
    Adapter->SleepTargetIsS5 = Adapter->TargetIsS5;
    Adapter->SleepEngineRequested = (Adapter->TeredoOffloadCapable && Adapter->TeredoOffload) ||
                                    Adapter->KeepAliveRequestA || Adapter->KeepAliveRequestB ||
                                    Adapter->ZlkOffloadActive;
    Adapter->PmWakeSetAsleep = 0;
    KeepSleepWakeIds(Adapter);
}

// Reports to NDIS why the system woke and returns TRUE if it did. Reason may be null; otherwise it
// receives the reason, or 0 whenever the result is FALSE. Adapter->Lock, PmLock, ExtMacLock and
// MacOcpLock are taken here or in the helpers, one at a time, so the caller must hold none of
// them.
BOOLEAN NICIndicateWakeReason(PMP_ADAPTER Adapter, PULONG Reason)
{
    ULONG ignored = 0;
    PULONG indicatedReason = Reason != nullptr ? Reason : &ignored;
    *indicatedReason = 0;
    if (!Adapter->WakeCaptureSupported) {
        return FALSE;
    }
    USHORT status;
    USHORT info = 0;
    ULONG length = 0;
    ULONG savedReg = 0;
    // Status, info and lengths are read under one hold of the lock, so no other holder can touch
    // the registers between them.
    BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
    status = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeCaptureStatusReg, TRUE);
    const BOOLEAN captured = (status & (WakeCaptureEnabled | WakeCaptureEvent)) == (WakeCaptureEnabled | WakeCaptureEvent);
    if (captured) {
        info = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeInfoReg, TRUE);
        length = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeLengthReg, TRUE);
        if (Adapter->WakeCaptureStyle == 1) {
            savedReg = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeSavedLengthReg, TRUE);
        }
    }
    MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);

    BOOLEAN indicated = FALSE;
    PUCHAR buffer = Adapter->WpdPacketBuffer;
    const ULONG bufferSize = Adapter->WpdPacketBufferSize;
    const ULONG infoOffset = AlignUp8(WakeReasonSize);
    // Offset of the frame from the wake-packet structure, not from the buffer: 24 + 156 = 180
    // rounds up to 184, less 24 gives 160.
    const ULONG packetOffset = AlignUp8(infoOffset + WakePacketSize) - infoOffset;
    if (captured) {
        MpDebugPrint(MP_INFO, "Wake info 0x%04x, length %u, slot %u\n", info, length, (info >> 8) & 0x3F);
    }
    // The buffer must hold at least 24 + 160 = 184 bytes, the part before the frame. This also
    // keeps the size subtractions below from wrapping; at exactly 184 the frame has no room and
    // its saved size is 0.
    if (captured && (info & WakeInfoNotReported) == 0 && buffer != nullptr &&
        bufferSize >= infoOffset + packetOffset) {
        if (info & WakeInfoLinkChange) {
            atDispatch = MpAcquireSpinLock(&Adapter->Lock);
            // The chip reports only that the link changed, so the direction follows from the state
            // at sleep: connected then means a disconnect woke the system, and any other state
            // means a connect.
            const ULONG reason = Adapter->MediaStateAtSleep == MediaConnectStateConnected
                                     ? NdisWakeReasonMediaDisconnect
                                     : NdisWakeReasonMediaConnect;
            MpReleaseSpinLock(&Adapter->Lock, atDispatch);
            // The whole buffer goes to NDIS, so bytes left from an earlier wake are wiped first.
            NdisZeroMemory(buffer, bufferSize);
            auto* wakeReason = reinterpret_cast<PNDIS_PM_WAKE_REASON>(buffer);
            wakeReason->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
            wakeReason->Header.Revision = NDIS_PM_WAKE_REASON_REVISION_1;
            wakeReason->Header.Size = WakeReasonSize;
            wakeReason->WakeReason = static_cast<NDIS_PM_WAKE_REASON_TYPE>(reason);
            wakeReason->InfoBufferOffset = 0;
            wakeReason->InfoBufferSize = bufferSize;
            NICIndicateStatus(Adapter, NDIS_STATUS_PM_WAKE_REASON, buffer, bufferSize);
            *indicatedReason = reason;
            indicated = TRUE;
        } else {
            ULONG patternId = 0;
            // The length comes from the chip: the CRC is taken off only once it is there.
            if (length >= FrameCrcBytes && WakePatternId(Adapter, info, &patternId)) {
                // A 64-byte frame on the wire is reported as 60 bytes.
                const ULONG original = length - FrameCrcBytes;
                // Style 1 has a separate register for the length it saved; otherwise the whole
                // frame without its CRC is asked for. CopyCapturedFrame cuts either value to the
                // room available.
                const ULONG saved = Adapter->WakeCaptureStyle == 1 ? savedReg : original;
                NdisZeroMemory(buffer, bufferSize);
                auto* wakeReason = reinterpret_cast<PNDIS_PM_WAKE_REASON>(buffer);
                wakeReason->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
                wakeReason->Header.Revision = NDIS_PM_WAKE_REASON_REVISION_1;
                wakeReason->Header.Size = WakeReasonSize;
                wakeReason->WakeReason = NdisWakeReasonPacket;
                wakeReason->InfoBufferOffset = infoOffset;
                wakeReason->InfoBufferSize = bufferSize - infoOffset;
                auto* packet = reinterpret_cast<PNDIS_PM_WAKE_PACKET>(buffer + infoOffset);
                packet->Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
                packet->Header.Revision = NDIS_PM_WAKE_PACKET_REVISION_1;
                packet->Header.Size = WakePacketSize;
                packet->PatternId = patternId;
                packet->OriginalPacketSize = original;
                packet->SavedPacketOffset = packetOffset;
                // Here the offset counts from the start of the buffer, 24 + 160 = 184, as
                // NICIndicateWakePacket needs it later.
                const ULONG frameAt = infoOffset + packetOffset;
                packet->SavedPacketSize = CopyCapturedFrame(Adapter, saved, buffer + frameAt, bufferSize - frameAt);
                NICIndicateStatus(Adapter, NDIS_STATUS_PM_WAKE_REASON, buffer, bufferSize);
                *indicatedReason = NdisWakeReasonPacket;

                // Hands the frame's place and sizes to NICIndicateWakePacket. The frame itself
                // stays in WpdPacketBuffer, so that buffer must not be reused before the packet is
                // re-indicated.
                atDispatch = MpAcquireSpinLock(&Adapter->PmLock);
                Adapter->WakePacketOffset = frameAt;
                Adapter->WakePacketSavedSize = packet->SavedPacketSize;
                Adapter->WakePacketFullSize = original;
                // A style 1 capture holds at most 128 bytes of the frame and is not queued here
                // for re-indication.
                if (Adapter->WakeCaptureStyle > 1) {
                    Adapter->WakePacketPending = 1;
                }
                MpReleaseSpinLock(&Adapter->PmLock, atDispatch);
                indicated = TRUE;
            }
        }
    }

    // The event is cleared even when nothing was indicated, and only after the frame has been
    // copied out. A status of 0x0011 is written back as 0x0001, so capture stays enabled.
    if (status & WakeCaptureEvent) {
        atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, WakeCaptureStatusReg,
                            static_cast<USHORT>(status & ~WakeCaptureEvent), TRUE);
        MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
    }
    return indicated;
}

// The link-up path indicates only a change of MediaState, and a link wake keeps NDIS's last
// state through the sleep: an outage that ends before link detection has run (the cable out
// and back while asleep, or back within detection) would never reach the OS, which then
// renews nothing after being moved to another network.
BOOLEAN NICIndicateLinkLostInSleep(PMP_ADAPTER Adapter, BOOLEAN KeptLink, ULONG WakeReason)
{
    BOOLEAN lost = WakeReason == NdisWakeReasonMediaDisconnect;
    if (!lost && KeptLink) {
        // The MAC shows the PHY's link; all ones is a device that no longer answers.
        const UCHAR link = HwReadReg8(Adapter, LinkStatusReg);
        // With bit 1 clear, as in 0x00, the link counts as lost; 0x02 means it is up, and 0xFF is
        // not taken as a loss.
        lost = link != LinkStatusNotAnswering && !(link & LinkStatusUp);
    }
    if (!lost) {
        return FALSE;
    }
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->Lock);
    // Checked under the lock, so a state that is already disconnected or unknown is not indicated
    // as a new loss.
    const BOOLEAN indicate = Adapter->MediaState == MediaConnectStateConnected;
    if (indicate) {
        // Drops and retakes Adapter->Lock inside, so nothing read before it is used afterwards
        // except the local result.
        NICIndicateMediaDisconnect(Adapter, atDispatch);
    }
    MpReleaseSpinLock(&Adapter->Lock, atDispatch);
    // Tells whether a disconnect was indicated, not whether the link was lost: a loss found while
    // MediaState was not connected returns FALSE.
    return indicate;
}

BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter)
{
    // Returning here leaves WakePacketPending set, so a later call can still deliver the packet
    // once the link and the data path are ready.
    if (!Adapter->WakeCaptureSupported || Adapter->MediaState == MediaConnectStateDisconnected ||
        !Adapter->SendRecvStarted) {
        return FALSE;
    }
    BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PmLock);
    const BOOLEAN pending = Adapter->WakePacketPending != 0;
    // Tested and cleared under one hold of the lock, so two callers cannot both indicate the
    // packet. It is not set again if a step below fails; the packet is then dropped.
    Adapter->WakePacketPending = 0;
    const ULONG offset = Adapter->WakePacketOffset;
    ULONG size = Adapter->WakePacketSavedSize;
    MpReleaseSpinLock(&Adapter->PmLock, atDispatch);
    // An offset past the buffer is refused here, so the subtraction that bounds the size cannot
    // wrap.
    if (!pending || Adapter->WpdPacketBuffer == nullptr || offset > Adapter->WpdPacketBufferSize) {
        return FALSE;
    }
    // Bounded by what the capture buffer holds and by the one frame re-indicated.
    if (size > Adapter->WpdPacketBufferSize - offset) {
        size = Adapter->WpdPacketBufferSize - offset;
    }
    if (size > WakePacketFrameBytes) {
        size = WakePacketFrameBytes;
    }
    const PUCHAR packet = Adapter->WpdPacketBuffer + offset;
    NICTraceBytes(packet, size);

    // The frame gets its own memory, so the list given to NDIS does not point into the capture
    // buffer.
    auto* frame = static_cast<PUCHAR>(
        NdisAllocateMemoryWithTagPriority(Adapter->AdapterHandle, WakePacketFrameBytes, MP_MEMORY_TAG, LowPoolPriority));
    if (frame == nullptr) {
        return FALSE;
    }
    NdisZeroMemory(frame, WakePacketFrameBytes);
    PMDL mdl = NdisAllocateMdl(Adapter->AdapterHandle, frame, WakePacketFrameBytes);
    if (mdl == nullptr) {
        NdisFreeMemory(frame, 0, 0);
        return FALSE;
    }
    PNET_BUFFER_LIST list =
        NdisAllocateNetBufferAndNetBufferList(Adapter->RecvNblPoolHandle, 0, 0, mdl, 0, WakePacketFrameBytes);
    if (list == nullptr) {
        NdisFreeMdl(mdl);
        NdisFreeMemory(frame, 0, 0);
        return FALSE;
    }
    list->SourceHandle = Adapter->AdapterHandle;
    NET_BUFFER_LIST_STATUS(list) = NDIS_STATUS_SUCCESS;
    NdisMoveMemory(frame, packet, size);
    // The buffer and MDL were made for 1514 bytes; both lengths are cut to the bytes really
    // copied, so the stack does not see the zero padding as data.
    NET_BUFFER_DATA_LENGTH(NET_BUFFER_LIST_FIRST_NB(list)) = size;
    mdl->ByteCount = size;

    // The resources flag hands the list back on return, so it is freed at once.
    ULONG flags = NDIS_RECEIVE_FLAGS_RESOURCES;
    // NDIS must be told when the call is made at DISPATCH_LEVEL, and this function can be entered
    // at either level.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        flags |= NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL;
    }
    NdisMIndicateReceiveNetBufferLists(Adapter->AdapterHandle, list, NDIS_DEFAULT_PORT_NUMBER, 1, flags);
    // Freed in reverse order of creation, because the list refers to the MDL and the MDL describes
    // the frame memory.
    NdisFreeNetBufferList(list);
    NdisFreeMdl(mdl);
    NdisFreeMemory(frame, 0, 0);
    return TRUE;
}
