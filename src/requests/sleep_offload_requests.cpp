// The PC-maker sleep-offload requests: the keep-alive / wake-match / timer-wake family, the ZLK
// family and the two Teredo requests. Each record is checked whole before anything is stored,
// so a refused request changes no field; the stores run under the adapter lock (and PmLock),
// which the sleep entry holds while it copies the blocks into the controller.

#include <cstring>

#include "requests/oid_request.h"
#include "requests/request_services.h"
#include "miniport/scoped_lock.h"

namespace {

// Records of the families that carry a packet: selector, interval, length, the bytes.
constexpr ULONG PacketRecordHeader = 12;
constexpr ULONG PacketRecordMax = 112;
constexpr ULONG PacketMax = 100;
constexpr ULONG WakeMatchMax = 120;
constexpr ULONG NetInfoSize = 20;
constexpr ULONG PmOffloadRecordSize = 240;
constexpr ULONG ZlkInfoStore = 64;          // ZlkAckPacketInfo, ZlkWakePacketInfo
constexpr ULONG ZlkAckRecordMin = 68;
constexpr ULONG ZlkWakeRecordMin = 66;
constexpr ULONG TeredoInfoSize = 68;
constexpr ULONG TeredoRsPacketSize = 104;
// The engines start from (interval >> 3) - 10; a smaller interval would start them from a
// negative count, and 0 would also divide the ZLK DHCP count.
constexpr ULONG EngineIntervalMin = 80;

ULONG U32(const UCHAR* b, ULONG o)
{
    return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | static_cast<ULONG>(b[o + 3]) << 24;
}

USHORT U16(const UCHAR* b, ULONG o)
{
    return static_cast<USHORT>(b[o] | b[o + 1] << 8);
}

ULONG Slot(const UCHAR* b)
{
    return U32(b, 0) == 0 ? 0 : 1;
}

// The checks the keep-alive and ZLK content records share. SUCCESS leaves *Count the packet
// length, which then lies inside both the request and the 100-byte slot.
NDIS_STATUS CheckPacketRecord(const UCHAR* b, ULONG Length, PULONG BytesNeeded, PULONG Count)
{
    if (Length < PacketRecordHeader) {
        *BytesNeeded = PacketRecordMax;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if (Length > PacketRecordMax) {
        *BytesNeeded = PacketRecordMax;
        return NDIS_STATUS_BUFFER_OVERFLOW;
    }
    const ULONG count = U32(b, 8);
    if (count > PacketMax) {
        return NDIS_STATUS_INVALID_DATA;
    }
    if (PacketRecordHeader + count > Length) {
        *BytesNeeded = PacketRecordHeader + count;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG interval = U32(b, 4);
    if (interval < EngineIntervalMin) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    *Count = count;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NeedAtLeast(ULONG Length, ULONG Minimum, PULONG BytesNeeded)
{
    if (Length < Minimum) {
        *BytesNeeded = Minimum;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    return NDIS_STATUS_SUCCESS;
}

// The network-information records of both families: byte 16 is the slot's packet length,
// which the engine sends from the slot as it stands, so it may not run past the slot's 100
// bytes into the next slot or beyond the table.
NDIS_STATUS CheckNetInfoRecord(const UCHAR* b, ULONG Length, PULONG BytesNeeded)
{
    const NDIS_STATUS status = NeedAtLeast(Length, NetInfoSize, BytesNeeded);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    return b[16] > PacketMax ? NDIS_STATUS_INVALID_DATA : NDIS_STATUS_SUCCESS;
}

}  // namespace

// PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS NICSetKeepAliveOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead, PULONG BytesNeeded)
{
    if (Adapter->KeepAliveOffloadStyle == 0) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* b = static_cast<const UCHAR*>(Buffer);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG count = 0;
    switch (Oid) {
    case OID_ORLO_KEEP_ALIVE_SET: status = CheckPacketRecord(b, Length, BytesNeeded, &count); break;
    case OID_ORLO_WAKEUP_MATCH_SET:
        if (Length > WakeMatchMax) {
            *BytesNeeded = WakeMatchMax;
            status = NDIS_STATUS_BUFFER_OVERFLOW;
        }
        break;
    case OID_ORLO_TIMERWAKEUP_SET: status = NeedAtLeast(Length, sizeof(ULONG), BytesNeeded); break;
    case OID_ORLO_NETINFO_SET: status = CheckNetInfoRecord(b, Length, BytesNeeded); break;
    case OID_ORLO_NDIS_SET_PM_PROTOCOL_OFFLOAD: status = NeedAtLeast(Length, PmOffloadRecordSize, BytesNeeded); break;
    case OID_ORLO_WAKEUP_DISABLE:
    case OID_ORLO_SET_PM_MODE: break;
    default: return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }

    MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
    MP_SEQ_LOCK pm(&Adapter->PmLock, TRUE);
    switch (Oid) {
    case OID_ORLO_KEEP_ALIVE_SET: {
        const ULONG slot = Slot(b);
        Adapter->KeepAliveInterval = U32(b, 4);
        std::memcpy(Adapter->KeepAlivePacket[slot], b + PacketRecordHeader, count);
        Adapter->KeepAliveLength[slot] = static_cast<UCHAR>(count);
        Adapter->KeepAliveRequestA = 1;
        Adapter->KeepAliveRequestB = 0;
        break;
    }
    case OID_ORLO_WAKEUP_MATCH_SET:
        std::memcpy(Adapter->WakeMatchData, b, Length);
        Adapter->WakeMatchLength = static_cast<UCHAR>(Length);
        Adapter->KeepAliveRequestA = 1;
        Adapter->KeepAliveRequestB = 0;
        break;
    case OID_ORLO_WAKEUP_DISABLE: Adapter->KeepAliveSlotValid = 0; break;
    case OID_ORLO_SET_PM_MODE: Adapter->OrloPmMode = 1; break;
    case OID_ORLO_TIMERWAKEUP_SET:
        Adapter->TimerWakeValue = U32(b, 0);
        Adapter->KeepAliveRequestA = 0;
        Adapter->KeepAliveRequestB = 1;
        break;
    case OID_ORLO_NETINFO_SET: {
        const ULONG slot = Slot(b);
        std::memcpy(Adapter->KeepAliveIpAddress, b + 4, 4);
        std::memcpy(Adapter->KeepAliveMacAddress, b + 8, 6);
        Adapter->KeepAlivePort[slot] = U16(b, 14);
        Adapter->KeepAliveLength[slot] = b[16];
        Adapter->KeepAliveSlotValid |= static_cast<UCHAR>(1u << slot);
        break;
    }
    default:  // the power-management offload record: its host addresses
        if (U32(b, 168) != 0) {
            std::memcpy(Adapter->KeepAliveIpAddress, b + 168, 4);
            std::memcpy(Adapter->KeepAliveMacAddress, b + 172, 6);
        } else {
            std::memset(Adapter->KeepAliveIpAddress, 0, sizeof Adapter->KeepAliveIpAddress);
            std::memset(Adapter->KeepAliveMacAddress, 0, sizeof Adapter->KeepAliveMacAddress);
        }
        break;
    }
    *BytesRead = Length;
    return NDIS_STATUS_SUCCESS;
}

// PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS NICSetZlkOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead, PULONG BytesNeeded)
{
    if (Adapter->ZlkOffloadStyle == 0) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* b = static_cast<const UCHAR*>(Buffer);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG count = 0;
    switch (Oid) {
    case OID_KORVANE_SET_ZLK_DISABLE: break;
    case OID_KORVANE_SET_ZLK_INFO: status = CheckNetInfoRecord(b, Length, BytesNeeded); break;
    case OID_KORVANE_SET_ZLK_CONTENT: status = CheckPacketRecord(b, Length, BytesNeeded, &count); break;
    case OID_KORVANE_SET_ZLK_ACKPKTINFO:
        status = NeedAtLeast(Length, ZlkAckRecordMin, BytesNeeded);
        // The length word is bounded by the 64-byte store (and so by the record).
        if (status == NDIS_STATUS_SUCCESS && U16(b, 2) > ZlkInfoStore) {
            status = NDIS_STATUS_INVALID_DATA;
        }
        break;
    case OID_KORVANE_SET_ZLK_WPINFO:
        status = NeedAtLeast(Length, ZlkWakeRecordMin, BytesNeeded);
        if (status == NDIS_STATUS_SUCCESS && U16(b, 0) > ZlkInfoStore) {
            status = NDIS_STATUS_INVALID_DATA;
        }
        break;
    case OID_KORVANE_SET_ZLK_DHCP_TIMEOUT: status = NeedAtLeast(Length, sizeof(ULONG), BytesNeeded); break;
    default: return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }

    MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
    MP_SEQ_LOCK pm(&Adapter->PmLock, TRUE);
    switch (Oid) {
    case OID_KORVANE_SET_ZLK_DISABLE: Adapter->ZlkOffloadActive = 0; break;
    case OID_KORVANE_SET_ZLK_INFO: {
        const ULONG slot = Slot(b);
        std::memcpy(Adapter->ZlkIpAddress, b + 4, 4);
        std::memcpy(Adapter->ZlkMacAddress, b + 8, 6);
        Adapter->ZlkPort[slot] = U16(b, 14);
        Adapter->ZlkContentLength[slot] = b[16];
        break;
    }
    case OID_KORVANE_SET_ZLK_CONTENT: {
        // The two engines are never armed together; a stored Teredo packet is never dropped.
        if (Adapter->TeredoOffloadCapable) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        const ULONG slot = Slot(b);
        Adapter->ZlkContentInterval = U32(b, 4);
        std::memcpy(Adapter->ZlkContent[slot], b + PacketRecordHeader, count);
        Adapter->ZlkContentLength[slot] = static_cast<UCHAR>(count);
        Adapter->ZlkOffloadActive = 1;
        break;
    }
    case OID_KORVANE_SET_ZLK_ACKPKTINFO: {
        const USHORT n = U16(b, 2);
        Adapter->ZlkAckControl = U16(b, 0);
        std::memcpy(Adapter->ZlkAckPacketInfo, b + 4, n);
        Adapter->ZlkAckPacketInfoLength = static_cast<UCHAR>(n);
        break;
    }
    case OID_KORVANE_SET_ZLK_WPINFO: {
        const USHORT n = U16(b, 0);
        std::memcpy(Adapter->ZlkWakePacketInfo, b + 2, n);
        Adapter->ZlkWakePacketInfoLength = static_cast<UCHAR>(n);
        break;
    }
    default:
        Adapter->ZlkDhcpTimeout = U32(b, 0);
        Adapter->ZlkDhcpTimeoutSet = 1;
        break;
    }
    *BytesRead = Length;
    return NDIS_STATUS_SUCCESS;
}

// PASSIVE_LEVEL or DISPATCH_LEVEL. Stores under the adapter lock.
NDIS_STATUS NICSetTeredoOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                       PULONG BytesRead, PULONG BytesNeeded)
{
    if (Adapter->TeredoRsOffloadStyle == 0 && Adapter->TeredoOffloadType == 0) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG size = Oid == OID_USERDEF_QNL_TEREDO_SET_INFO ? TeredoInfoSize : TeredoRsPacketSize;
    if (Length < size) {
        *BytesNeeded = size;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
    if (Oid == OID_USERDEF_QNL_TEREDO_SET_INFO) {
        std::memcpy(Adapter->TeredoInfo, Buffer, TeredoInfoSize);
    } else {
        if (Adapter->ZlkOffloadActive) {
            return NDIS_STATUS_NOT_ACCEPTED;
        }
        std::memcpy(Adapter->TeredoRsPacket, Buffer, TeredoRsPacketSize);
        Adapter->TeredoOffloadCapable = 1;
    }
    *BytesRead = size;
    return NDIS_STATUS_SUCCESS;
}
