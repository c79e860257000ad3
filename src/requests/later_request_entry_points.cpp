// Routines the request handlers call whose own code is built with their subsystems (the
// control device, the private diagnostic queries, the power-management requests, the wake
// patterns and protocol offloads, the PC-maker sleep offloads and the receive checks). Each
// definition is the least its contract allows; a body marked "stays" is already the full
// routine and moves with its subsystem.

#include "requests/oid_request.h"
#include "requests/control_device.h"
#include "requests/later_requests.h"
#include "hw_access.h"

#if QXE_NDIS_VERSION >= 0x620
#endif

#if QXE_NDIS_VERSION >= 0x620
#endif

// Will hand a message to the management firmware; until then nothing is sent.
NDIS_STATUS NICFwMailboxSend(PMP_ADAPTER Adapter, const UCHAR* Message, ULONG Length, USHORT Kind)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Message);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(Kind);
    return NDIS_STATUS_NOT_SUPPORTED;
}
