// Packet filter and multicast: the NDIS filter as the receive configuration's accept bits and
// the multicast list as the 64-bit hash. The callers hold Lock and the receive locks, or run
// with reception stopped; nothing here takes a lock.
#pragma once

#include "mp_adapter.h"

// Programs the accept bits (and the hash unless MulticastHold) for the filter. Does not store
// the filter. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS NICSetPacketFilter(PMP_ADAPTER Adapter, ULONG PacketFilter);
// Programs the hash from MCList, or all ones for the all-multicast and promiscuous filters.
VOID NICSetMulticastList(PMP_ADAPTER Adapter, ULONG PacketFilter);
// Writes the two hash words to MulticastReg in the order the chip takes them.
VOID NICWriteMulticastRegisters(PMP_ADAPTER Adapter, ULONG First, ULONG Second);
// Clears the accept bits 0-5 of the receive configuration.
VOID NICClearRxAcceptBits(PMP_ADAPTER Adapter);

// Receive configuration accept bits.
constexpr ULONG RCR_ACCEPT_ALL_PHYS = 0x01;
constexpr ULONG RCR_ACCEPT_MY_PHYS = 0x02;
constexpr ULONG RCR_ACCEPT_MULTICAST = 0x04;
constexpr ULONG RCR_ACCEPT_BROADCAST = 0x08;
constexpr ULONG RCR_ACCEPT_RUNT = 0x10;
constexpr ULONG RCR_ACCEPT_ERROR = 0x20;
constexpr ULONG RCR_ACCEPT_MASK = 0x3F;

// NDIS packet filter bits the adapter accepts.
constexpr ULONG MP_SUPPORTED_FILTERS = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST |
                                       NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_BROADCAST |
                                       NDIS_PACKET_TYPE_PROMISCUOUS;
