// Set information: the packet filter, multicast list and lookahead, the offload, receive-side
// scaling, header-data-split and moderation settings, the power-management requests, the
// private diagnostic and firmware sets, and the PC-maker sets.

#include "requests/oid_request.h"
#include "requests/packet_filter.h"
#include "requests/offload_config.h"
#include "requests/request_services.h"
#include "requests/wake_patterns.h"
#include "requests/power_requests.h"
#include "power/low_power.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/watchdog.h"
#include "hw/helpers.h"

namespace {

// Destination address, source address and type field. The lookahead case subtracts it from
// MaxFrameSize, because lookahead counts the bytes after the header.
constexpr ULONG MP_ETHERNET_HEADER = 14;
constexpr ULONG MP_MAC_ADDRESS_LENGTH = 6;
// Send-queue limit that goes back into force when the queue-size request passes 0.
constexpr ULONG MP_MAX_WAIT_SEND_QUEUE_DEFAULT = 32000;

// Copies the value out instead of casting the pointer, so the caller's buffer needs no alignment.
// The caller must already have checked that Offset + 4 bytes are present.
ULONG MpReadU32(const void* Buffer, ULONG Offset = 0)
{
    ULONG Value;
    NdisMoveMemory(&Value, static_cast<const UCHAR*>(Buffer) + Offset, sizeof(Value));
    return Value;
}

// Lock and the four receive locks: what the filter and multicast programming need.
BOOLEAN MpAcquireFilterLocks(PMP_ADAPTER Adapter)
{
    // Lock comes before the receive locks, the same relative order as in NICAcquireAdapterLocks.
    // Turning it round could deadlock against a thread that takes the full set.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
    MpAcquireRxQueueLocks(Adapter, TRUE);
    return AtDispatch;
}

// Releases in reverse order. Lock goes last because AtDispatch describes the level at which Lock
// was taken; the same value must come back here.
VOID MpReleaseFilterLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpReleaseRxQueueLocks(Adapter, TRUE);
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}

// Length an NDIS_OFFLOAD_PARAMETERS record of its header's revision must have; only the
// fields of that revision are read.
ULONG MpOffloadParametersSize(UCHAR Revision)
{
    // Any revision other than 2 or 3 is measured as revision 1, so the caller copies just the
    // revision 1 fields of such a record.
    switch (Revision) {
    case NDIS_OFFLOAD_PARAMETERS_REVISION_2: return NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_2;
    case NDIS_OFFLOAD_PARAMETERS_REVISION_3: return NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_3;
    default: return NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1;
    }
}

// A request the power-management sets share: the PnP registry copy is read again first when
// wake from S5 follows it.
VOID MpRefreshPnPCapabilities(PMP_ADAPTER Adapter)
{
    if (Adapter->S5WakeOnLan == 2) {
        NICReadPnPCapabilities(Adapter, TRUE);
    }
}

// Claims, references and stores a firmware request event (0xFF520041 / 0xFF520042).
NDIS_STATUS MpSetOobEvent(PMP_ADAPTER Adapter, const void* Buffer, PVOID* Event, PUCHAR Claimed)
{
    // ObReferenceObjectByHandle below may run at PASSIVE_LEVEL only, so a request at a raised
    // level is refused before anything is claimed.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // Without DashEnabled the request succeeds but stores nothing, and the handle is not even
    // looked at.
    if (!Adapter->DashEnabled) {
        return NDIS_STATUS_SUCCESS;
    }
    // The slot is claimed under the lock and filled later, because the handle cannot be resolved
    // while a spin lock is held. If two registrations race, the first sets the claim and the
    // second finds it and gets NDIS_STATUS_NOT_ACCEPTED, even though the event pointer is still
    // null.
    NdisAcquireSpinLock(&Adapter->OobEventLock);
    const BOOLEAN Busy = *Event != nullptr || *Claimed;
    if (!Busy) {
        *Claimed = 1;
    }
    NdisReleaseSpinLock(&Adapter->OobEventLock);
    if (Busy) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }

    // The handle always travels as 64 bits, whatever the caller's own pointer size, and is
    // narrowed to the kernel's width below.
    ULONG64 Handle;
    NdisMoveMemory(&Handle, Buffer, sizeof(Handle));
    PVOID Object = nullptr;
    // The handle is looked up in the current process, so this must run in the context of the
    // caller that owns it. An object that is not an event is refused by the type argument. The
    // reference gained keeps the event alive after the caller closes its handle, until
    // MpDetachOobEvent gives it up.
    NTSTATUS Status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(Handle)), GENERIC_ALL,
                                                *ExEventObjectType, UserMode, &Object, nullptr);
    NdisAcquireSpinLock(&Adapter->OobEventLock);
    if (NT_SUCCESS(Status)) {
        *Event = Object;
    } else {
        // A claim left behind would refuse every later registration.
        *Claimed = 0;
    }
    NdisReleaseSpinLock(&Adapter->OobEventLock);
    return NT_SUCCESS(Status) ? NDIS_STATUS_SUCCESS : NDIS_STATUS(Status);
}

// Dereferences and forgets a firmware request event, then ends a pending mailbox send.
VOID MpDetachOobEvent(PMP_ADAPTER Adapter, PVOID* Event, PUCHAR Claimed)
{
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->OobEventLock);
    // A null event leaves the claim alone: it may belong to a registration that is still resolving
    // its handle and will store or drop the claim itself.
    if (*Event != nullptr) {
        // The last reference may go away here with a spin lock held, at DISPATCH_LEVEL. The
        // deferred form leaves the deletion to a worker thread, where it may run at a lower level.
        ObDereferenceObjectDeferDelete(*Event);
        *Event = nullptr;
        *Claimed = 0;
    }
    MpReleaseSpinLock(&Adapter->OobEventLock, AtDispatch);
    // Taken only after OobEventLock is released, so the two locks never nest here. The busy flag
    // is cleared even when no event was registered.
    AtDispatch = MpAcquireSpinLock(&Adapter->FwSendLock);
    Adapter->FwSendBusy = 0;
    MpReleaseSpinLock(&Adapter->FwSendLock, AtDispatch);
}

#if QXE_NDIS_VERSION >= 0x620
// Stores a wake-on-LAN pattern when a slot is free, counting a refusal. The PC maker's pattern
// replaces every stored one and locks the list against the NDIS requests.
NDIS_STATUS MpStoreWolPattern(PMP_ADAPTER Adapter, PVOID Buffer, ULONG Length, BOOLEAN PcMaker,
                              PULONG BytesNeeded)
{
    // PmLock is held from the slot check to the store, so no other holder can change the list in
    // between.
    BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
    NDIS_STATUS Status = NICAllocWolPatternSlot(Adapter, Buffer, Length);
    if (Status == NDIS_STATUS_SUCCESS) {
        // The list is freed only after the slot check has passed. A PC-maker pattern that is
        // refused therefore does not cost the patterns already stored.
        if (PcMaker) {
            NICFreeWakeUpPatternList(Adapter);
        }
        Status = NICPmAddWolPattern(Adapter, Buffer, Length);
        if (PcMaker) {
            Adapter->OrloPatternsLocked = 1;
        }
    } else {
        Adapter->RefusedWolPatternCount++;
        // Only a wrong length gives the caller a size to retry with; for other refusals
        // BytesNeeded stays as it was.
        if (Status == NDIS_STATUS_INVALID_LENGTH) {
            *BytesNeeded = NICWolPatternBytesNeeded(Buffer, Length);
        }
    }
    MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
    return Status;
}

// The PC-maker families are refused outright on a chip without their sleep engine.
NDIS_STATUS MpPcMakerGate(PMP_ADAPTER Adapter, NDIS_OID Oid)
{
    // MPSetInformation calls this before its switch, so the PC-maker cases there need no
    // capability test of their own. A new OID of either family must be added here as well, or it
    // falls to the default and passes on every chip.
    switch (Oid) {
    case OID_ORLO_KEEP_ALIVE_SET:
    case OID_ORLO_WAKEUP_MATCH_SET:
    case OID_ORLO_WAKEUP_DISABLE:
    case OID_ORLO_SET_PM_MODE:
    case OID_ORLO_NDIS_SET_PM_PARAMETERS:
    case OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD:
    case OID_ORLO_NDIS_SET_PM_WOL_PATTERN:
    case OID_ORLO_TIMERWAKEUP_SET:
    case OID_ORLO_NETINFO_SET:
        return Adapter->KeepAliveOffloadStyle ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_ACCEPTED;
    case OID_KORVANE_SET_ZLK_DISABLE:
    case OID_KORVANE_SET_ZLK_INFO:
    case OID_KORVANE_SET_ZLK_CONTENT:
    case OID_KORVANE_SET_ZLK_ACKPKTINFO:
    case OID_KORVANE_SET_ZLK_WPINFO:
    case OID_KORVANE_SET_ZLK_DHCP_TIMEOUT:
        return Adapter->ZlkOffloadStyle ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_ACCEPTED;
    default:
        return NDIS_STATUS_SUCCESS;
    }
}
#endif

}  // namespace

VOID NICIndicateStatus(PMP_ADAPTER Adapter, NDIS_STATUS Code, PVOID Payload, ULONG Size)
{
    NDIS_STATUS_INDICATION Indication;
    // Fields not set below stay zero. A null DestinationHandle and RequestId mark the status as
    // unsolicited and meant for all bound drivers, not as an answer to one request.
    NdisZeroMemory(&Indication, sizeof(Indication));
    Indication.Header.Type = NDIS_OBJECT_TYPE_STATUS_INDICATION;
    Indication.Header.Revision = NDIS_STATUS_INDICATION_REVISION_1;
    Indication.Header.Size = NDIS_SIZEOF_STATUS_INDICATION_REVISION_1;
    Indication.SourceHandle = Adapter->AdapterHandle;
    Indication.StatusCode = Code;
    Indication.StatusBuffer = Payload;
    Indication.StatusBufferSize = Size;
    NdisMIndicateStatusEx(Adapter->AdapterHandle, &Indication);
}

// Most cases fill the local Status, BytesRead and BytesNeeded and break to the common tail, which
// copies them into the request. A case that returns directly skips that tail, so it must write any
// Set field the requester needs by itself, as the packet filter and power cases do.
NDIS_STATUS MPSetInformation(PMP_ADAPTER Adapter, PNDIS_OID_REQUEST Request)
{
    auto& Set = Request->DATA.SET_INFORMATION;
    const NDIS_OID Oid = Set.Oid;
    const PVOID Buffer = Set.InformationBuffer;
    const ULONG Length = Set.InformationBufferLength;
    MpDebugTraceOidName(Oid);

    // Success is the starting value, so a case that only stores something can break without
    // setting Status.
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    ULONG BytesRead = 0;
    ULONG BytesNeeded = 0;
#if QXE_NDIS_VERSION >= 0x620
    // Checked before any buffer is read. A refusal leaves the request's byte counts untouched.
    Status = MpPcMakerGate(Adapter, Oid);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
#endif

    switch (Oid) {
    // ---- general and 802.3 ----
    case OID_GEN_CURRENT_PACKET_FILTER: {
        // Exactly four bytes are accepted. A length of 2 gives BUFFER_TOO_SHORT and a length of 8
        // gives INVALID_LENGTH, both with BytesNeeded 4.
        if (Length != sizeof(ULONG)) {
            Set.BytesNeeded = sizeof(ULONG);
            return Length < sizeof(ULONG) ? NDIS_STATUS_BUFFER_TOO_SHORT : NDIS_STATUS_INVALID_LENGTH;
        }
        const ULONG Filter = MpReadU32(Buffer);
        // One unsupported bit refuses the whole filter before any lock is taken, so the stored
        // filter and the chip keep the old one.
        if (Filter & ~MP_SUPPORTED_FILTERS) {
            return NDIS_STATUS_NOT_SUPPORTED;
        }
        BOOLEAN AtDispatch = MpAcquireFilterLocks(Adapter);
        // A sleeping chip is left alone: the first link-up after D0 programs the stored filter.
        // After the system shutdown began the chip keeps the filter the shutdown sets for the
        // wake (under the receive locks, as here).
        Status = MpInLowPower(Adapter) || MpShutDown(Adapter) ? NDIS_STATUS_SUCCESS
                                                               : NICSetPacketFilter(Adapter, Filter);
        // The filter is also stored when the chip was left alone, since Status is success then. If
        // the programming itself fails, the old value stays.
        if (Status == NDIS_STATUS_SUCCESS) {
            Adapter->PacketFilter = Filter;
        }
        MpReleaseFilterLocks(Adapter, AtDispatch);
        BytesRead = sizeof(ULONG);
        break;
    }
    case OID_802_3_MULTICAST_LIST: {
        // For example, 20 bytes hold three addresses and two spare bytes, so BytesNeeded is 18.
        // With 4 bytes the whole part is 0 and BytesNeeded becomes 6.
        if (Length % MP_MAC_ADDRESS_LENGTH != 0) {
            // The nearest whole list shorter than the buffer (at least one address).
            const ULONG Whole = (Length / MP_MAC_ADDRESS_LENGTH) * MP_MAC_ADDRESS_LENGTH;
            Set.BytesNeeded = Whole != 0 ? Whole : MP_MAC_ADDRESS_LENGTH;
            return NDIS_STATUS_INVALID_LENGTH;
        }
        const ULONG Count = Length / MP_MAC_ADDRESS_LENGTH;
        // This limit also bounds the copy into MCList below.
        if (Count > MP_MAX_MCAST_LIST) {
            return NDIS_STATUS_INVALID_DATA;
        }
        // Count and list change under the same locks, so a holder of any one of them never sees
        // the new count with the old addresses.
        BOOLEAN AtDispatch = MpAcquireFilterLocks(Adapter);
        Adapter->MCAddressCount = Count;
        // A length of 0 is a valid request that empties the list: the count becomes 0 and the
        // buffer is not read.
        if (Length != 0) {
            NdisMoveMemory(Adapter->MCList, Buffer, Length);
        }
        // The list is stored in either case; only the programming of the chip is held back. The
        // current packet filter goes along because the list is applied together with it.
        if (!Adapter->MulticastHold && !MpShutDown(Adapter)) {
            NICSetMulticastList(Adapter, Adapter->PacketFilter);
        }
        MpReleaseFilterLocks(Adapter, AtDispatch);
        BytesRead = Length;
        break;
    }
    case OID_GEN_CURRENT_LOOKAHEAD: {
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        const ULONG Lookahead = MpReadU32(Buffer);
        // With a MaxFrameSize of 1514 the limit is 1500: 1500 is stored and 1501 is refused.
        if (Lookahead > Adapter->MaxFrameSize - MP_ETHERNET_HEADER) {
            Status = NDIS_STATUS_INVALID_DATA;
            break;
        }
        Adapter->CurrentLookahead = Lookahead;
        BytesRead = sizeof(ULONG);
        break;
    }
    // Accepted without any effect; the whole buffer is reported as read.
    case OID_USERDEF_QNL_TEAMING_SETTING:
        BytesRead = Length;
        break;

    // ---- offload, scaling and moderation ----
    case OID_TCP_OFFLOAD_PARAMETERS: {
        if (!Adapter->OffloadAttrSupported) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        NDIS_OFFLOAD_PARAMETERS Parameters;
        // Fields that an older revision lacks stay 0, which is NDIS_OFFLOAD_PARAMETERS_NO_CHANGE,
        // so a short record leaves those settings as they are.
        NdisZeroMemory(&Parameters, sizeof(Parameters));
        // The revision is read only when a whole header is present. A shorter buffer is told the
        // revision 1 size.
        const ULONG Needed = Length >= sizeof(NDIS_OBJECT_HEADER)
                                 ? MpOffloadParametersSize(static_cast<const NDIS_OBJECT_HEADER*>(Buffer)->Revision)
                                 : NDIS_SIZEOF_OFFLOAD_PARAMETERS_REVISION_1;
        if (Length < Needed) {
            BytesNeeded = Needed;
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        NdisMoveMemory(&Parameters, Buffer, Needed);
        NDIS_OFFLOAD Current;
        BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
        // Current is filled under the locks as a snapshot on the stack. It is indicated only after
        // the release, because NICIndicateStatus must be called with no driver lock held.
        NICSetOffloadParameters(Adapter, &Parameters, &Current);
        NICReleaseAdapterLocks(Adapter, AtDispatch);
        NICIndicateStatus(Adapter, NDIS_STATUS_TASK_OFFLOAD_CURRENT_CONFIG, &Current, Current.Header.Size);
        BytesRead = Length;
        break;
    }
    case OID_OFFLOAD_ENCAPSULATION: {
        if (!Adapter->OffloadAttrSupported) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        if (Length < sizeof(NDIS_OFFLOAD_ENCAPSULATION)) {
            BytesNeeded = sizeof(NDIS_OFFLOAD_ENCAPSULATION);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        // Offset 16 is the Enabled field of the IPv6 part: 4 bytes of header, then the IPv4 part
        // of three ULONGs, 12 bytes. The length check above guarantees that it is present.
        if (MpReadU32(Buffer, 16) == NDIS_OFFLOAD_SET_ON && !Adapter->Ipv6ChecksumCapable) {
            Status = NDIS_STATUS_INVALID_PARAMETER;
            break;
        }
        // The object header is skipped and only the IPv4 and IPv6 parts are kept. The
        // destination's size sets the copy length, so a longer buffer cannot overrun it.
        NdisMoveMemory(Adapter->OffloadEncapsulation, static_cast<PUCHAR>(Buffer) + sizeof(NDIS_OBJECT_HEADER),
                       sizeof(Adapter->OffloadEncapsulation));
        BytesRead = Length;
        break;
    }
    case OID_GEN_RECEIVE_SCALE_PARAMETERS: {
        // Spreading reception needs at least two queues.
        if (Adapter->RssQueueCount < 2) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        // AtDispatch is handed on to NICSetReceiveScaleParameters because that call may drop these
        // locks and take them again. State read before it may have changed when it returns.
        BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
        // The watchdog must not run the link and moderation code while reception is rebuilt.
        const UCHAR WatchdogWasEnabled = Adapter->WatchdogEnabled;
        Adapter->WatchdogEnabled = 0;
        Status = NICSetReceiveScaleParameters(Adapter, Buffer, Length, &BytesNeeded, AtDispatch);
        // A sleep or the system shutdown that began while the rebuild dropped the locks has
        // stopped the watchdog meanwhile: it stays stopped.
        if (!Adapter->SleepBegun && !MpTimersStoppedForGood(Adapter)) {
            Adapter->WatchdogEnabled = WatchdogWasEnabled;
        }
        // Still under Lock: a tool's request may end beside the halt, whose last stop refuses it.
        MpArmTimerLocked(Adapter, MpWatchdogTimerRefs(Adapter), MP_WATCHDOG_IDLE_DUE);
        NICReleaseAdapterLocks(Adapter, AtDispatch);
        BytesRead = Length;
        break;
    }
#if QXE_NDIS_VERSION >= 0x620
    case OID_GEN_HD_SPLIT_PARAMETERS: {
        if (Adapter->HeaderDataSplit == 0) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        // Filled only on success and left uninitialised otherwise, so the indication below has to
        // test Status again after the locks are released.
        NDIS_HD_SPLIT_CURRENT_CONFIG Config;
        BOOLEAN AtDispatch = NICAcquireAdapterLocks(Adapter);
        Status = NICSetHdSplitParameters(Adapter, Buffer, Length, &BytesNeeded);
        if (Status == NDIS_STATUS_SUCCESS) {
            NICFillHdSplitCurrentConfig(Adapter, &Config);
        }
        NICReleaseAdapterLocks(Adapter, AtDispatch);
        if (Status == NDIS_STATUS_SUCCESS) {
            NICIndicateStatus(Adapter, NDIS_STATUS_HD_SPLIT_CURRENT_CONFIG, &Config, sizeof(Config));
        }
        BytesRead = Length;
        break;
    }
#endif
    case OID_GEN_INTERRUPT_MODERATION: {
        if (Length < sizeof(NDIS_INTERRUPT_MODERATION_PARAMETERS)) {
            BytesNeeded = sizeof(NDIS_INTERRUPT_MODERATION_PARAMETERS);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        NDIS_INTERRUPT_MODERATION_PARAMETERS Parameters;
        NdisMoveMemory(&Parameters, Buffer, sizeof(Parameters));
        // The caller's value may be outside the enumeration: compare its raw bits.
        ULONG Moderation;
        static_assert(sizeof(Moderation) == sizeof(Parameters.InterruptModeration));
        NdisMoveMemory(&Moderation, &Parameters.InterruptModeration, sizeof(Moderation));
        // Another revision or another value changes nothing, and the request still succeeds.
        if (Parameters.Header.Revision == NDIS_INTERRUPT_MODERATION_PARAMETERS_REVISION_1 &&
            (Moderation == ULONG(NdisInterruptModerationEnabled) ||
             Moderation == ULONG(NdisInterruptModerationDisabled))) {
#if QXE_NDIS_VERSION >= 0x620
            LOCK_STATE_EX LockState;
            // The flag and the thresholds computed from it change under one write lock, so readers
            // that take this lock see both from the same setting. The flags argument is 0 because
            // the caller may be below DISPATCH_LEVEL.
            NdisAcquireRWLockWrite(Adapter->SwIntMitiIntervalLock, &LockState, 0);
#endif
            // Disabling keeps moderation on where the board needs it for its interrupt rate.
            if (Moderation == ULONG(NdisInterruptModerationEnabled)) {
                Adapter->InterruptModeration = 1;
            } else {
                Adapter->InterruptModeration = Adapter->RIACP ? 1 : 0;
            }
            // Must follow the change of the flag and stay inside the lock.
            NICUpdateDynamicThreshold(Adapter);
#if QXE_NDIS_VERSION >= 0x620
            NdisReleaseRWLock(Adapter->SwIntMitiIntervalLock, &LockState);
#endif
        }
        BytesRead = Length;
        break;
    }

    // ---- power management ----
    case OID_PNP_SET_POWER:
        MpDebugPrint(MP_TRACE, "SET: Power State change, %p!!!\n", Buffer);
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        {
            // Only D0-D3 name a transition; anything else would reach the sleep sequence as an
            // unknown state.
            const ULONG DeviceState = MpReadU32(Buffer);
            // NDIS numbers D0 to D3 as 1 to 4, so 0 (unspecified) and 5 are both refused.
            if (DeviceState < NdisDeviceStateD0 || DeviceState > NdisDeviceStateD3) {
                Status = NDIS_STATUS_INVALID_DATA;
                break;
            }
            // A pended request is the work item's to complete: nothing here touches it after.
            Set.BytesRead = sizeof(ULONG);
            Set.BytesNeeded = 0;
            return NICSetPowerRequest(Adapter, Request, DeviceState);
        }
    case OID_PNP_ADD_WAKE_UP_PATTERN:
    case OID_PNP_REMOVE_WAKE_UP_PATTERN: {
        // Adding and removing share the checks and the lock; only the call under PmLock differs.
        const BOOLEAN Add = Oid == OID_PNP_ADD_WAKE_UP_PATTERN;
        MpDebugPrint(MP_TRACE, Add ? "SET: Add Wake Up Pattern, !!!\n" : "SET: Got a WakeUpPattern REMOVE Call\n");
        MpRefreshPnPCapabilities(Adapter);
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        Status = Add ? NICPmAddWakeUpPattern(Adapter, Buffer, Length, &BytesRead, &BytesNeeded)
                     : NICRemoveWakeUpPattern(Adapter, Buffer, Length, &BytesRead, &BytesNeeded);
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        break;
    }
    case OID_PNP_ENABLE_WAKE_UP: {
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        ULONG Enable = MpReadU32(Buffer);
        // WolCap 1 allows pattern wake, 2 allows magic-packet wake and 3 allows both. With both
        // bits requested and WolCap 1, only the pattern bit is left; with 0, neither is.
        // Unsupported bits are dropped silently instead of failing the request, and other bits
        // pass through.
        if (Adapter->WolCap != 1 && Adapter->WolCap != 3) {
            Enable &= ~NDIS_PNP_WAKE_UP_PATTERN_MATCH;
        }
        if (Adapter->WolCap != 2 && Adapter->WolCap != 3) {
            Enable &= ~NDIS_PNP_WAKE_UP_MAGIC_PACKET;
        }
        Adapter->PnpWakeUpEnable = Enable;
        // With no wake pattern slot in use the whole mask is cleared, whatever was requested.
        if (NICWakePatternSlotsEmpty(Adapter)) {
            Adapter->PnpWakeUpEnable = 0;
        }
        // Called once the mask is final and still under PmLock, so it never runs against a
        // half-updated mask.
        NICNoteWakeRequest(Adapter);
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        BytesRead = sizeof(ULONG);
        break;
    }
#if QXE_NDIS_VERSION >= 0x620
    case OID_PM_PARAMETERS: {
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_INVALID_PARAMETER;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        // While the parameters are locked, the caller's buffer is neither read nor checked. The
        // values saved by OID_ORLO_NDIS_SET_PM_PARAMETERS are put back and the request reports
        // success.
        if (Adapter->PmParametersLocked) {
            // The PC maker's own parameters stay in force.
            Adapter->PmProtocolOffloads = Adapter->OrloSavedProtocolOffloads;
            Adapter->PmWakeUpFlags = Adapter->OrloSavedWakeUpFlags;
        } else {
            Status = NICSetPmParameters(Adapter, Buffer, Length, &BytesNeeded);
        }
        Adapter->TargetIsS5 = 0;
        NICNoteWakeRequest(Adapter);
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        BytesRead = Length;
        break;
    }
    case OID_PM_ADD_WOL_PATTERN: {
        MpRefreshPnPCapabilities(Adapter);
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        // Once the PC maker's pattern has locked the list, the NDIS pattern is dropped but success
        // is still reported.
        if (!Adapter->OrloPatternsLocked) {
            Status = MpStoreWolPattern(Adapter, Buffer, Length, FALSE, &BytesNeeded);
        }
        BytesRead = Length;
        break;
    }
    case OID_PM_REMOVE_WOL_PATTERN: {
        MpRefreshPnPCapabilities(Adapter);
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        if (!Adapter->OrloPatternsLocked) {
            BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
            // The first four bytes are the pattern's identifier. No result is taken, so the
            // request succeeds whatever the removal finds.
            NICRemoveWolPattern(Adapter, MpReadU32(Buffer));
            MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        }
        BytesRead = sizeof(ULONG);
        break;
    }
    case OID_PM_ADD_PROTOCOL_OFFLOAD: {
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        Status = NICPmAddProtocolOffload(Adapter, Buffer, Length, &BytesNeeded);
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        BytesRead = Length;
        break;
    }
    case OID_PM_REMOVE_PROTOCOL_OFFLOAD: {
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        // As with patterns, the buffer starts with the identifier, but here the outcome of the
        // removal becomes the request's status.
        Status = NICRemoveProtocolOffload(Adapter, MpReadU32(Buffer), Length, &BytesNeeded);
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        BytesRead = Length;
        break;
    }
#endif

    // ---- private diagnostic and firmware sets ----
    case OID_USERDEF_QNL_DISABLE_BLOCK_HW_IO:
        // These private requests need the diagnostic lock to be open. The direct return leaves the
        // byte counts untouched.
        if (!Adapter->DiagEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        // Any nonzero value is stored as 1.
        Adapter->HwIoBlockDisabled = MpReadU32(Buffer) != 0 ? 1 : 0;
        BytesRead = sizeof(ULONG);
        break;
    case OID_USERDEF_QNL_SET_OOB_REQ_EVENT:
    case OID_USERDEF_QNL_SET_OOB_ACK_EVENT: {
        if (!Adapter->DiagEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < sizeof(ULONG64)) {
            BytesNeeded = sizeof(ULONG64);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        // Picks the event slot and its claim flag. The two must come from the same pair, or a
        // claim would guard the wrong slot.
        const BOOLEAN IsReq = Oid == OID_USERDEF_QNL_SET_OOB_REQ_EVENT;
        Status = MpSetOobEvent(Adapter, Buffer, IsReq ? &Adapter->OobReqEvent : &Adapter->OobAckEvent,
                               IsReq ? &Adapter->OobReqEventClaimed : &Adapter->OobAckEventClaimed);
        BytesRead = sizeof(ULONG64);
        break;
    }
    case OID_USERDEF_QNL_DETACH_OOB_REQ_EVENT:
    case OID_USERDEF_QNL_DETACH_OOB_ACK_EVENT: {
        // Unlike registration, which succeeds quietly without DashEnabled, detaching is refused
        // then.
        if (!Adapter->DiagEnabled || !Adapter->DashEnabled) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        const BOOLEAN IsReq = Oid == OID_USERDEF_QNL_DETACH_OOB_REQ_EVENT;
        MpDetachOobEvent(Adapter, IsReq ? &Adapter->OobReqEvent : &Adapter->OobAckEvent,
                         IsReq ? &Adapter->OobReqEventClaimed : &Adapter->OobAckEventClaimed);
        BytesRead = Length;
        break;
    }
    case OID_USERDEF_QNL_CHG_MAX_WAIT_SEND_QUEUE_SIZE: {
        if (!Adapter->UdpChecksumCopyCapable) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        if (Length < sizeof(ULONG)) {
            BytesNeeded = sizeof(ULONG);
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        // The top bit is ignored: 0x80000100 sets a size of 256, and 0x80000000 counts as 0.
        const ULONG Size = MpReadU32(Buffer) & 0x7FFFFFFF;
        // The queue limit and the UDP fields below belong together, so they change under one hold
        // of SendLock.
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->SendLock);
        Adapter->MaxWaitSendQueueSize = Size;
        // Zero restores the default limit and turns matching off. Early completion comes back only
        // when QuenUdp is 1; otherwise the flag keeps its present value. A nonzero size becomes
        // both the limit and the value to match, and turns early completion off.
        if (Size == 0) {
            Adapter->MaxWaitSendQueueSize = MP_MAX_WAIT_SEND_QUEUE_DEFAULT;
            if (Adapter->QuenUdp == 1) {
                Adapter->UdpCopyEarlyComplete = 1;
            }
            Adapter->UdpMatchValue = 0xFFFFFFFF;
            Adapter->UdpMatchEnable = 0;
        } else {
            Adapter->UdpCopyEarlyComplete = 0;
            Adapter->UdpMatchEnable = 1;
            Adapter->UdpMatchValue = Size;
        }
        MpReleaseSpinLock(&Adapter->SendLock, AtDispatch);
        BytesRead = sizeof(ULONG);
        break;
    }
    case OID_USERDEF_QNL_TEREDO_SET_INFO:
    case OID_USERDEF_QNL_TEREDO_SET_RS_PACKET:
        if (!Adapter->TeredoRsOffloadStyle) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        Status = NICSetTeredoOffloadRequest(Adapter, Oid, Buffer, Length, &BytesRead, &BytesNeeded);
        break;

#if QXE_NDIS_VERSION >= 0x620
    // ---- PC-maker sets ----
    case OID_ORLO_KEEP_ALIVE_SET:
    case OID_ORLO_WAKEUP_MATCH_SET:
    case OID_ORLO_WAKEUP_DISABLE:
    case OID_ORLO_SET_PM_MODE:
    case OID_ORLO_TIMERWAKEUP_SET:
    case OID_ORLO_NETINFO_SET:
        Status = NICSetKeepAliveOffloadRequest(Adapter, Oid, Buffer, Length, &BytesRead, &BytesNeeded);
        break;
    case OID_ORLO_NDIS_SET_PM_PARAMETERS: {
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->PmLock);
        Status = NICSetPmParameters(Adapter, Buffer, Length, &BytesNeeded);
        Adapter->TargetIsS5 = 0;
        NICNoteWakeRequest(Adapter);
        // The values are saved only after NICSetPmParameters has accepted them, because they are
        // read back from the adapter. From then on OID_PM_PARAMETERS reapplies them instead of its
        // own. This request does not test the lock, so a later one can replace the saved values.
        if (Status == NDIS_STATUS_SUCCESS) {
            Adapter->OrloSavedProtocolOffloads = Adapter->PmProtocolOffloads;
            Adapter->OrloSavedWakeUpFlags = Adapter->PmWakeUpFlags;
            Adapter->PmParametersLocked = 1;
        }
        MpReleaseSpinLock(&Adapter->PmLock, AtDispatch);
        BytesRead = Length;
        break;
    }
    case OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD: {
        // A longer buffer is accepted, but only this many bytes are used.
        if (Length < MP_PM_PROTOCOL_OFFLOAD_SIZE) {
            BytesNeeded = MP_PM_PROTOCOL_OFFLOAD_SIZE;
            Status = NDIS_STATUS_BUFFER_TOO_SHORT;
            break;
        }
        // Both locks are held for the copy, so a reader with either one sees a whole record. Lock
        // is outermost and has already raised the level to DISPATCH_LEVEL, which the Dpr calls for
        // PmLock rely on.
        BOOLEAN AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
        NdisDprAcquireSpinLock(&Adapter->PmLock);
        NdisMoveMemory(Adapter->OrloPmOffloadRecord, Buffer, MP_PM_PROTOCOL_OFFLOAD_SIZE);
        NdisDprReleaseSpinLock(&Adapter->PmLock);
        MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
        // The host address in the record also becomes the keep-alive engine's.
        ULONG Ignored = 0;
        // The record is already stored, so the engine's result does not decide this request. Its
        // byte counts are discarded too: one goes to Ignored, and BytesNeeded is reset below so
        // that a successful request does not report a missing length.
        NICSetKeepAliveOffloadRequest(Adapter, Oid, Buffer, MP_PM_PROTOCOL_OFFLOAD_SIZE, &Ignored, &BytesNeeded);
        BytesNeeded = 0;
        BytesRead = MP_PM_PROTOCOL_OFFLOAD_SIZE;
        break;
    }
    case OID_ORLO_NDIS_SET_PM_WOL_PATTERN: {
        if (!NICPmUsable(Adapter)) {
            Status = NDIS_STATUS_NOT_SUPPORTED;
            break;
        }
        // TRUE makes this pattern replace the stored ones and lock the list.
        // OID_PM_ADD_WOL_PATTERN and OID_PM_REMOVE_WOL_PATTERN then leave it alone.
        Status = MpStoreWolPattern(Adapter, Buffer, Length, TRUE, &BytesNeeded);
        BytesRead = Length;
        break;
    }
    case OID_KORVANE_SET_ZLK_DISABLE:
    case OID_KORVANE_SET_ZLK_INFO:
    case OID_KORVANE_SET_ZLK_CONTENT:
    case OID_KORVANE_SET_ZLK_ACKPKTINFO:
    case OID_KORVANE_SET_ZLK_WPINFO:
    case OID_KORVANE_SET_ZLK_DHCP_TIMEOUT:
        Status = NICSetZlkOffloadRequest(Adapter, Oid, Buffer, Length, &BytesRead, &BytesNeeded);
        break;
#endif

    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }

    // BytesNeeded is written for success and failure alike; it is 0 unless a case or its helper
    // asked for a larger buffer.
    Set.BytesNeeded = BytesNeeded;
    // Several cases set BytesRead before knowing whether their helper succeeded, so it is passed
    // on only for a successful request.
    if (Status == NDIS_STATUS_SUCCESS) {
        Set.BytesRead = BytesRead;
    }
    return Status;
}
