// The management firmware's mailbox: one message at a time towards the firmware (its reply is
// collected on the reply event) and the messages the firmware sends on its own. The routines
// the interrupt path and the requests call are declared in miniport/data_path_services.h and
// requests/request_services.h; these are the mailbox's own register steps.
#pragma once

#include "descriptors.h"
#include "mp_adapter.h"

// One mailbox descriptor as the firmware reads it (little-endian, 16 bytes).
struct FW_MAILBOX_DESC {
    USHORT Length;
    USHORT Flags;
    ULONG Reserved;
    ULONG BufferLow;
    ULONG BufferHigh;
};
static_assert(sizeof(FW_MAILBOX_DESC) == 16);

// The flags half-word carries the bits of the descriptor word (DESC_HW_OWNED ...) shifted down.
constexpr USHORT FwDescFlags(ULONG DescWordBits)
{
    return static_cast<USHORT>(DescWordBits >> 16);
}
constexpr ULONG FW_MAILBOX_MESSAGE_MAX = 1520;

// Kinds of the messages the firmware sends.
constexpr UCHAR OOB_KIND_REQUEST = 0x91;
constexpr UCHAR OOB_KIND_ACK = 0x92;

// DASH type 1: command byte to the firmware and its doorbell (ExtMacLock, then DashLock, when
// TakeLock). Nothing on other types.
VOID HwDashSetOobCommand(PMP_ADAPTER Adapter, UCHAR Command, BOOLEAN TakeLock);
// DASH type 2 with DashEnabled: DashCtrlRegF9 bit 1, a send descriptor was filled.
VOID HwDashSetFwFlag(PMP_ADAPTER Adapter);
