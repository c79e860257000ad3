// The management firmware's mailbox. DASH type 1 has one descriptor each way with register
// doorbells; type 2 has two rings of four descriptors that the firmware walks itself. In every
// descriptor the driver fills, the owner bit is the last store, so the firmware never takes a
// descriptor whose address or length is stale.

#include "firmware/fw_mailbox.h"

#include "firmware/mgmt_firmware.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "miniport/data_path_services.h"
#include "miniport/outside_calls.h"
#include "miniport/receive.h"
#include "miniport/scoped_lock.h"
#include "miniport/shared_memory.h"
#include "requests/request_services.h"

namespace {

constexpr ULONG DASH1_STATUS_FW_READY = 0x1000;   // status word: firmware takes a message
constexpr ULONG DASH1_RX_SLOT_HANDED = 0x800005F0; // owned, 1520 bytes, as one store
constexpr UCHAR DASH1_OOB_COMMAND_TAKEN = 7;
constexpr UCHAR TX_POLL_FW_RX_SLOT = 0x20;
constexpr USHORT FW_OWNED = FwDescFlags(DESC_HW_OWNED);
constexpr USHORT FW_RING_END = FwDescFlags(DESC_RING_END);
constexpr USHORT FW_ONE_PIECE = FwDescFlags(DESC_FIRST_FRAG | DESC_LAST_FRAG);

volatile FW_MAILBOX_DESC* Desc(PVOID Va)
{
    return static_cast<volatile FW_MAILBOX_DESC*>(Va);
}

PUCHAR SlotBuffer(PVOID BufferStart, ULONG Index, ULONG BufferSize)
{
    return static_cast<PUCHAR>(BufferStart) + (SIZE_T)Index * BufferSize;
}

// Address, reserved word and length first; the flags (with the owner bit) last.
VOID FillDesc(volatile FW_MAILBOX_DESC* D, NDIS_PHYSICAL_ADDRESS Buffer, USHORT Length, USHORT Flags)
{
    D->BufferLow = Buffer.LowPart;
    D->BufferHigh = (ULONG)Buffer.HighPart;
    D->Reserved = 0;
    D->Length = Length;
    KeMemoryBarrier();
    D->Flags = Flags;
}

// The status word of DASH type 1 (ChipType 54 keeps it elsewhere).
USHORT Dash1StatusWord(PMP_ADAPTER Adapter)
{
    return HwDashOcpReadWord(Adapter, Adapter->ChipType == 54 ? 0xB8 : 0x10, TRUE);
}

VOID SetReg8Bits(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Bits)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>(HwReadReg8(Adapter, Offset) | Bits));
}

BOOLEAN Dash2Ready(PMP_ADAPTER Adapter)
{
    return Adapter->DashEnabled && Adapter->DashType == 2;
}

// The request step of a delivered message (the caller holds FwRecvLock and OobEventLock).
VOID TakeRequest(PMP_ADAPTER Adapter, const UCHAR* Buffer, ULONG Length, BOOLEAN AnyEvent)
{
    if (Length > FW_MAILBOX_MESSAGE_MAX) {
        Adapter->OobRxOversize++;
        Length = FW_MAILBOX_MESSAGE_MAX;
    }
    Adapter->OobRxLength = Length;
    if (Adapter->OobRxBuffer != nullptr) {
        NdisMoveMemory(Adapter->OobRxBuffer, Buffer, Length);
    }
    if (AnyEvent) {
        if (Adapter->OobReqEvent != nullptr) {
            KeSetEvent(static_cast<PRKEVENT>(Adapter->OobReqEvent), 0, FALSE);
        } else {
            Adapter->OobEventMissed++;
        }
    }
    Adapter->OobReqReceived = 1;
}

// The acknowledgement step: only an acknowledgement whose byte 4 is 2 counts.
VOID TakeAck(PMP_ADAPTER Adapter, const UCHAR* Buffer, BOOLEAN AnyEvent)
{
    if (Buffer[4] != 2) {
        return;
    }
    if (AnyEvent) {
        if (Adapter->OobAckEvent != nullptr) {
            KeSetEvent(static_cast<PRKEVENT>(Adapter->OobAckEvent), 0, FALSE);
        } else {
            Adapter->OobEventMissed++;
        }
    }
    Adapter->OobAckReceived = 1;
}

}  // namespace

// ---- register steps --------------------------------------------------------------------------

VOID HwDashEnableFwTx(PMP_ADAPTER Adapter)
{
    if (Dash2Ready(Adapter)) {
        SetReg8Bits(Adapter, DashCtrlRegF8, 0x01);
    }
}

VOID HwDashEnableFwRx(PMP_ADAPTER Adapter)
{
    if (Dash2Ready(Adapter)) {
        SetReg8Bits(Adapter, DashCtrlRegF9, 0x01);
    }
}

VOID HwDashSetFwFlag(PMP_ADAPTER Adapter)
{
    if (Dash2Ready(Adapter)) {
        SetReg8Bits(Adapter, DashCtrlRegF9, 0x02);
    }
}

// The firmware must be idle before its ring is enabled again.
VOID HwDashRestartFwRx(PMP_ADAPTER Adapter)
{
    if (!Dash2Ready(Adapter)) {
        return;
    }
    HwDashWaitFwIdle(Adapter);
    HwDashEnableFwRx(Adapter);
}

VOID HwDashSetOobCommand(PMP_ADAPTER Adapter, UCHAR Command, BOOLEAN TakeLock)
{
    if (Adapter->DashType != 1) {
        return;
    }
    {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xE8, Command, TRUE);
    }
    MP_SEQ_LOCK dash(&Adapter->DashLock, TakeLock);
    HwDashOcpWriteByte(Adapter, 0x30, 1, TRUE);
}

VOID HwDashSetFwRingAddresses(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    MP_SEQ_LOCK dash(&Adapter->DashLock, TakeLock);
    HwDashOcpWrite(Adapter, 0x890, Adapter->FwRecvDescPa.LowPart, TakeLock);
    HwDashOcpWrite(Adapter, 0x894, (ULONG)Adapter->FwRecvDescPa.HighPart, TakeLock);
    HwDashOcpWrite(Adapter, 0x898, Adapter->FwSendDescPa.LowPart, TakeLock);
    HwDashOcpWrite(Adapter, 0x89C, (ULONG)Adapter->FwSendDescPa.HighPart, TakeLock);
}

// Everything in both rings is lost: the firmware asked for a fresh start.
VOID HwDashResetFwRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->DashType != 2 || Adapter->FwSendDescVa == nullptr || Adapter->FwRecvDescVa == nullptr) {
        return;
    }
    NdisZeroMemory(Adapter->FwSendDescVa, Adapter->FwSendRingSize * sizeof(FW_MAILBOX_DESC));
    NdisZeroMemory(Adapter->FwRecvDescVa, Adapter->FwRecvRingSize * sizeof(FW_MAILBOX_DESC));
    NdisZeroMemory(Adapter->FwSendBufVa, (SIZE_T)Adapter->FwSendRingSize * Adapter->FwSendBufSize);
    NdisZeroMemory(Adapter->FwRecvBufVa, (SIZE_T)Adapter->FwRecvRingSize * Adapter->FwRecvBufSize);
    Adapter->FwSendRingIndex = 0;
    Adapter->FwRecvRingIndex = 0;
    NICDashInitTxRing(Adapter);
    NICDashInitRxRing(Adapter);
    HwDashSetFwRingAddresses(Adapter, TakeLock);
    HwWriteReg8(Adapter, DashCtrlRegF8, 0xA8);
    HwWriteReg8(Adapter, DashCtrlRegF9, 0xA8);
    HwDashEnableFwRx(Adapter);
    HwDashEnableFwTx(Adapter);
}

// ---- ring positions ---------------------------------------------------------------------------

PVOID NICDashFwRxDescVa(PMP_ADAPTER Adapter)
{
    return static_cast<PUCHAR>(Adapter->FwRecvDescVa) + (SIZE_T)Adapter->FwRecvRingIndex * sizeof(FW_MAILBOX_DESC);
}

NDIS_PHYSICAL_ADDRESS NICDashFwRxBufPa(PMP_ADAPTER Adapter)
{
    NDIS_PHYSICAL_ADDRESS Pa = Adapter->FwRecvBufPa;
    Pa.QuadPart += (LONGLONG)Adapter->FwRecvRingIndex * Adapter->FwRecvBufSize;
    return Pa;
}

BOOLEAN NICDashFwRxIsLastDesc(PMP_ADAPTER Adapter)
{
    return Adapter->FwRecvRingIndex + 1 == Adapter->FwRecvRingSize;
}

PVOID NICDashFwTxDescVa(PMP_ADAPTER Adapter)
{
    return static_cast<PUCHAR>(Adapter->FwSendDescVa) + (SIZE_T)Adapter->FwSendRingIndex * sizeof(FW_MAILBOX_DESC);
}

NDIS_PHYSICAL_ADDRESS NICDashFwTxBufPa(PMP_ADAPTER Adapter)
{
    NDIS_PHYSICAL_ADDRESS Pa = Adapter->FwSendBufPa;
    Pa.QuadPart += (LONGLONG)Adapter->FwSendRingIndex * Adapter->FwSendBufSize;
    return Pa;
}

BOOLEAN NICDashFwTxIsLastDesc(PMP_ADAPTER Adapter)
{
    return Adapter->FwSendRingIndex + 1 == Adapter->FwSendRingSize;
}

// ---- send and reply ---------------------------------------------------------------------------

// IRQL <= DISPATCH_LEVEL. NDIS_STATUS_SUCCESS when the message was handed over (or, on DASH
// type 2, when one is still pending and nothing was sent).
NDIS_STATUS NICFwMailboxSend(PMP_ADAPTER Adapter, const UCHAR* Message, ULONG Length, USHORT Kind)
{
    if (!Adapter->DashEnabled || Adapter->FwSendDescVa == nullptr) {
        return NDIS_STATUS_FAILURE;
    }
    MP_SEQ_LOCK send(&Adapter->FwSendLock, TRUE);
    if (Adapter->DashType != 2) {
        USHORT status;
        {
            MP_SEQ_LOCK dash(&Adapter->DashLock, TRUE);
            status = Dash1StatusWord(Adapter);
        }
        if (!(status & DASH1_STATUS_FW_READY) || Adapter->FwSendBusy) {
            return NDIS_STATUS_FAILURE;
        }
        if (Length > FW_MAILBOX_MESSAGE_MAX) {
            return NDIS_STATUS_BUFFER_OVERFLOW;
        }
        if (Length == 0) {
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        Adapter->FwSendBusy = 1;
        Adapter->FwSendLength = (USHORT)Length;
        NdisMoveMemory(Adapter->FwSendBufVa, Message, Length);
        FillDesc(Desc(Adapter->FwSendDescVa), Adapter->FwSendBufPa, (USHORT)Length, FW_OWNED);
        Adapter->FwSendKind = Kind;
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, TRUE);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xC0, Kind, TRUE);
        return NDIS_STATUS_SUCCESS;
    }

    // The firmware still has the last message; its reply will free the slot.
    if (Adapter->FwSendBusy) {
        return NDIS_STATUS_SUCCESS;
    }
    if (Length > FW_MAILBOX_MESSAGE_MAX) {
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    if (Length == 0) {
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    volatile FW_MAILBOX_DESC* d = Desc(NICDashFwTxDescVa(Adapter));
    if (d->Flags & FW_OWNED) {
        return NDIS_STATUS_FAILURE;
    }
    Adapter->FwSendBusy = 1;
    Adapter->FwSendLength = (USHORT)Length;
    NdisMoveMemory(SlotBuffer(Adapter->FwSendBufVa, Adapter->FwSendRingIndex, Adapter->FwSendBufSize), Message,
                   Length);
    const USHORT flags = (USHORT)(FW_OWNED | FW_ONE_PIECE | (NICDashFwTxIsLastDesc(Adapter) ? FW_RING_END : 0));
    FillDesc(d, NICDashFwTxBufPa(Adapter), (USHORT)Length, flags);
    HwDashSetFwFlag(Adapter);
    NICDashFwTxAdvanceIndex(Adapter);
    return NDIS_STATUS_SUCCESS;
}

// DISPATCH_LEVEL, from the deferred call on the reply event. On DASH type 2 the firmware
// answers in the slot after the one the message went into, which is where the index now is.
VOID NICFwMailboxFetchReply(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled || Adapter->FwSendDescVa == nullptr) {
        return;
    }
    MP_SEQ_LOCK send(&Adapter->FwSendLock, TRUE);
    if (!Adapter->FwSendBusy) {
        return;
    }
    Adapter->FwSendBusy = 0;
    const ULONG index = Adapter->DashType == 2 ? Adapter->FwSendRingIndex : 0;
    volatile FW_MAILBOX_DESC* d = Desc(static_cast<PUCHAR>(Adapter->FwSendDescVa) + index * sizeof(FW_MAILBOX_DESC));
    const ULONG length = d->Length;
    // A reply must fit the reply buffer; 0 and a full buffer or more are not replies.
    if (length == 0 || length >= FW_MAILBOX_MESSAGE_MAX || Adapter->OobReplyBuffer == nullptr) {
        return;
    }
    Adapter->OobReplyLength = length;
    NdisMoveMemory(Adapter->OobReplyBuffer, SlotBuffer(Adapter->FwSendBufVa, index, Adapter->FwSendBufSize),
                   length);
}

// ---- receive ----------------------------------------------------------------------------------

// DISPATCH_LEVEL, DASH type 1: the firmware names the kind of the message it is about to
// deliver; the receive slot is handed back for it.
VOID NICFwMailboxRxPrepare(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled || Adapter->FwRecvDescVa == nullptr) {
        return;
    }
    MP_SEQ_LOCK recv(&Adapter->FwRecvLock, TRUE);
    if (Adapter->DashType == 2) {
        return;
    }
    {
        MP_SEQ_LOCK dash(&Adapter->DashLock, TRUE);
        Adapter->FwRecvMsgKind = HwDashOcpReadByte(Adapter, 0x35, TRUE);
    }
    volatile FW_MAILBOX_DESC* d = Desc(Adapter->FwRecvDescVa);
    d->Reserved = 0;
    d->BufferLow = Adapter->FwRecvBufPa.LowPart;
    d->BufferHigh = (ULONG)Adapter->FwRecvBufPa.HighPart;
    KeMemoryBarrier();
    *reinterpret_cast<volatile ULONG*>(d) = DASH1_RX_SLOT_HANDED;
    HwWriteReg8(Adapter, TxPollingReg, TX_POLL_FW_RX_SLOT);
}

// DISPATCH_LEVEL: takes what the firmware delivered. Lock order Lock, FwRecvLock,
// OobEventLock; the acknowledgement command goes out after the last two are dropped.
VOID NICFwMailboxHandleRx(PMP_ADAPTER Adapter)
{
    if (!Adapter->DashEnabled || Adapter->FwRecvDescVa == nullptr) {
        return;
    }
    MP_SEQ_LOCK outer(&Adapter->Lock, TRUE);
    BOOLEAN ackCommand = FALSE;
    {
        MP_SEQ_LOCK recv(&Adapter->FwRecvLock, TRUE);
        MP_SEQ_LOCK events(&Adapter->OobEventLock, TRUE);
        const BOOLEAN wantReq = Adapter->OobReqEvent != nullptr || Adapter->OobReqArmed;
        const BOOLEAN wantAck = Adapter->OobAckEvent != nullptr || Adapter->OobAckArmed;
        const BOOLEAN anyEvent = Adapter->OobReqEvent != nullptr || Adapter->OobAckEvent != nullptr;

        if (Adapter->DashType == 2) {
            for (ULONG n = 0; n < Adapter->FwRecvRingSize; n++) {
                volatile FW_MAILBOX_DESC* d = Desc(NICDashFwRxDescVa(Adapter));
                if (d->Flags & FW_OWNED) {
                    break;
                }
                const UCHAR* buffer =
                    SlotBuffer(Adapter->FwRecvBufVa, Adapter->FwRecvRingIndex, Adapter->FwRecvBufSize);
                Adapter->FwRecvMsgKind = buffer[6];
                if (wantReq && buffer[6] == OOB_KIND_REQUEST) {
                    TakeRequest(Adapter, buffer, d->Length, anyEvent);
                }
                if (wantAck && buffer[6] == OOB_KIND_ACK) {
                    TakeAck(Adapter, buffer, anyEvent);
                }
                const USHORT flags =
                    (USHORT)(FW_OWNED | (NICDashFwRxIsLastDesc(Adapter) ? FW_RING_END : 0));
                FillDesc(d, NICDashFwRxBufPa(Adapter), (USHORT)FW_MAILBOX_MESSAGE_MAX, flags);
                NICDashFwRxAdvanceIndex(Adapter);
            }
        } else {
            const UCHAR* buffer = static_cast<const UCHAR*>(Adapter->FwRecvBufVa);
            const ULONG kind = Adapter->FwRecvMsgKind;
            if (wantReq && kind == OOB_KIND_REQUEST) {
                TakeRequest(Adapter, buffer, Desc(Adapter->FwRecvDescVa)->Length, anyEvent);
            }
            if (wantAck && kind == OOB_KIND_ACK) {
                TakeAck(Adapter, buffer, anyEvent);
                ackCommand = TRUE;
            }
        }
    }
    if (ackCommand) {
        HwDashSetOobCommand(Adapter, DASH1_OOB_COMMAND_TAKEN, TRUE);
    }
}
