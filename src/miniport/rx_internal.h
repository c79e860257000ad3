// Small helpers shared by the receive-side files.
#pragma once

#include "mp_adapter.h"

// Receive queues in use (1 when the count was never set).
inline ULONG MpRxQueueCount(PMP_ADAPTER Adapter)
{
    const ULONG count = Adapter->RssQueueCount;
    return count == 0 ? 1 : (count > MP_MAX_RX_QUEUES ? MP_MAX_RX_QUEUES : count);
}

// Bytes the controller may write from BufferVa: the buffer size it was told, and never past the
// end of the buffer's allocation (header-data split keeps room in front of BufferVa).
inline ULONG MpRfdRoom(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    ULONG room = Rfd->BufferSize & RX_BUFFER_SIZE_MASK;
    if (Rfd->SharedVa != nullptr && Adapter->RecvBufAllocSize != 0) {
        const ULONG_PTR used = reinterpret_cast<ULONG_PTR>(Rfd->BufferVa) - reinterpret_cast<ULONG_PTR>(Rfd->SharedVa);
        const ULONG allocRoom = used < Adapter->RecvBufAllocSize ? Adapter->RecvBufAllocSize - static_cast<ULONG>(used) : 0;
        if (allocRoom < room) {
            room = allocRoom;
        }
    }
    return room;
}

// Copies Length bytes between ranges that may overlap.
inline VOID MpMoveBytes(PUCHAR Destination, const UCHAR* Source, ULONG Length)
{
    if (Destination < Source) {
        for (ULONG i = 0; i < Length; i++) {
            Destination[i] = Source[i];
        }
    } else if (Destination > Source) {
        for (ULONG i = Length; i > 0; i--) {
            Destination[i - 1] = Source[i - 1];
        }
    }
}

// Takes Lock, SendLock and the four receive locks in this order (and releases them in the
// reverse order), at dispatch level or with a raise.
VOID MpAcquireDataPathLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
VOID MpReleaseDataPathLocks(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
