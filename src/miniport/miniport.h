// Miniport core: driver-wide state, the NDIS handlers and the adapter-level routines of the
// miniport subsystem that other subsystems call.
#pragma once

#include "mp_adapter.h"
#include "hw/helpers.h"

// ---- driver-wide state (zero at load; written only by DriverEntry and the adapter slots) --

// DrvOption bits, from the driver's service key.
constexpr ULONG DRV_OPTION_SELECTIVE_SUSPEND = 0x01;   // register the idle handlers
constexpr ULONG DRV_OPTION_OWN_HANG_TIMER = 0x02;      // own 2 s hang timer, no NDIS hang check
// 0x04: DRV_OPTION_DEBUG_PRINT, debug traces and OID names (hw/helpers.h)
constexpr ULONG DRV_OPTION_ECAM_SKIP_FIRMWARE = 0x08;  // window discovery: skip the firmware table
constexpr ULONG DRV_OPTION_ECAM_SKIP_REGISTRY = 0x10;  // ... skip the registry copy
constexpr ULONG DRV_OPTION_ECAM_SKIP_SCAN = 0x20;      // ... skip the memory scan
constexpr ULONG DRV_OPTION_NO_AOAC_QUERY = 0x40;       // never ask the always-on question

constexpr ULONG MP_MAX_ADAPTER_SLOTS = 4;

extern ULONG AoacPlatformFlag;              // bit 0: always-on-always-connected platform
extern NDIS_HANDLE NdisMiniportDriverHandle;
extern PMP_ADAPTER GlobalAdapterSlots[MP_MAX_ADAPTER_SLOTS];
#if QXE_NDIS_VERSION >= 0x620
// Guards the adapter pointer in every control device's extension: a request finds its adapter
// and references it under it, and the deregistration clears the pointer under it. It lives
// from driver entry to unload, longer than any adapter and any device object.
extern NDIS_SPIN_LOCK ControlDeviceBindingLock;
#endif

// ---- driver entry and registration --------------------------------------------------------

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// "DrvOption" of the service key, or 0 when missing, unreadable or not a full REG_DWORD.
ULONG NICReadDrvOption(PUNICODE_STRING RegistryPath);
// TRUE when the system reports an always-on-always-connected platform.
BOOLEAN NICQueryAoacPlatform(VOID);

NDIS_STATUS MPSetOptions(NDIS_HANDLE NdisDriverHandle, NDIS_HANDLE DriverContext);
NDIS_STATUS MPFilterResourceRequirements(NDIS_HANDLE MiniportAddDeviceContext, PIRP Irp);
VOID MPUnload(PDRIVER_OBJECT DriverObject);
BOOLEAN MPCheckForHang(NDIS_HANDLE MiniportAdapterContext);
VOID MPShutdownHandler(NDIS_HANDLE MiniportAdapterContext, NDIS_SHUTDOWN_ACTION ShutdownAction);

// ---- adapter context ---------------------------------------------------------------------

// Allocates and initialises the adapter context (PASSIVE_LEVEL). NDIS_STATUS_RESOURCES on any
// failure; once the record exists it is returned through *Adapter even on failure, for
// NICFreeAdapter to release.
NDIS_STATUS NICAllocAdapter(PMP_ADAPTER* Adapter, NDIS_HANDLE AdapterHandle);
// Releases everything the adapter owns, then the record (PASSIVE_LEVEL). Safe on a partly
// built adapter.
VOID NICFreeAdapter(PMP_ADAPTER Adapter);
// Empties the wake-pattern list and, on chips with protocol offload, the ARP and NS offload
// lists, when the adapter is freed; they outlive a reset, being the OS's.
VOID NICEmptyWakeLists(PMP_ADAPTER Adapter);

// ---- registry parameters -----------------------------------------------------------------

// One row of the registry parameter table.
struct MP_REG_ENTRY {
    NDIS_STRING RegName;
    ULONG bRequired;
    ULONG FieldOffset;
    ULONG FieldSize;
    ULONG Default;
    ULONG Min;
    ULONG Max;
};

extern const MP_REG_ENTRY NICRegTable[];
extern const ULONG NICRegTableSize;

// Reads the parameter table, the network-address override and the derived values into the
// adapter (PASSIVE_LEVEL, AdapterHandle set). NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE when
// a required keyword is missing, or the status of opening the configuration.
NDIS_STATUS NICReadRegParameters(PMP_ADAPTER Adapter);

// ---- NDIS handlers and adapter-level routines (start-up, the adapter's life, data path, OIDs) ----

NDIS_STATUS MPInitializeEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportDriverContext,
                           PNDIS_MINIPORT_INIT_PARAMETERS MiniportInitParameters);
VOID MPHalt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction);
NDIS_STATUS MPPause(NDIS_HANDLE MiniportAdapterContext,
                    PNDIS_MINIPORT_PAUSE_PARAMETERS MiniportPauseParameters);
NDIS_STATUS MPRestart(NDIS_HANDLE MiniportAdapterContext,
                      PNDIS_MINIPORT_RESTART_PARAMETERS MiniportRestartParameters);
NDIS_STATUS MPOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest);
VOID MPSendNetBufferListsDispatch(NDIS_HANDLE MiniportAdapterContext,
                                  PNET_BUFFER_LIST NetBufferLists, NDIS_PORT_NUMBER PortNumber,
                                  ULONG SendFlags);
VOID MPReturnNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PNET_BUFFER_LIST NetBufferLists,
                            ULONG ReturnFlags);
VOID MPCancelSendNetBufferLists(NDIS_HANDLE MiniportAdapterContext, PVOID CancelId);
NDIS_STATUS MPReset(NDIS_HANDLE MiniportAdapterContext, PBOOLEAN AddressingReset);
VOID MPPnPEventNotify(NDIS_HANDLE MiniportAdapterContext, PNET_DEVICE_PNP_EVENT NetDevicePnPEvent);
VOID MPCancelOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId);
#if QXE_NDIS_VERSION >= 0x620
NDIS_STATUS MPDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PNDIS_OID_REQUEST NdisRequest);
VOID MPCancelDirectOidRequest(NDIS_HANDLE MiniportAdapterContext, PVOID RequestId);
#endif

// Hang check: TRUE when the adapter needs a reset. PASSIVE_LEVEL or DISPATCH_LEVEL.
BOOLEAN NICCheckForHang(PMP_ADAPTER Adapter);
// Hardware power-down; a non-zero shutdown action (crashing system) takes no lock.
VOID MPShutdown(PMP_ADAPTER Adapter, NDIS_SHUTDOWN_ACTION ShutdownAction);

// ---- shared memory and descriptor rings (shared_memory.cpp) -------------------------------

// Frees one shared-memory block when it exists and clears its record. PASSIVE_LEVEL.
VOID NICFreeSharedMemoryBlock(PMP_ADAPTER Adapter, MP_SHARED_MEMORY* Block);
// Frees a pool block when there is one and clears the pointer. PASSIVE_LEVEL or DISPATCH_LEVEL.
template <typename T>
inline VOID NICFreePool(T*& Block)
{
    if (Block != nullptr) {
        NdisFreeMemory(Block, 0, 0);
        Block = nullptr;
    }
}

// Frees one receive frame descriptor's MDLs, list and own buffer; the record itself goes back
// to the lookaside list at the caller. PASSIVE_LEVEL.
VOID NICFreeRfd(PMP_ADAPTER Adapter, PMP_RFD Rfd);
