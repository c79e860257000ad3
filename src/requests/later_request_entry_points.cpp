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

// Will store the keep-alive and wake-match parameters; until then refused as on a chip
// without that engine.
NDIS_STATUS NICSetKeepAliveOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

// Will store the ZLK parameters; until then refused as on a chip without that engine.
NDIS_STATUS NICSetZlkOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

// Will store the Teredo parameters; until then refused as on a chip without that engine.
NDIS_STATUS NICSetTeredoOffloadRequest(PMP_ADAPTER Adapter, NDIS_OID Oid, PVOID Buffer, ULONG Length,
                                       PULONG BytesRead, PULONG BytesNeeded)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Oid);
    UNREFERENCED_PARAMETER(Buffer);
    UNREFERENCED_PARAMETER(Length);
    UNREFERENCED_PARAMETER(BytesRead);
    UNREFERENCED_PARAMETER(BytesNeeded);
    return NDIS_STATUS_NOT_ACCEPTED;
}

