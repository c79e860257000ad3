// A small miniport for the platform suite: each handler calls a replaceable function, so a
// test gives the platform exactly the driver behaviour it wants to check.
#pragma once

#include <ndis.h>

#include <functional>

struct MiniDriver {
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS chars{};  // what DriverEntry registers
    NDIS_HANDLE driverHandle = nullptr;
    bool traceInit = true;                         // DriverEntry sets up the trace provider
    NDIS_HALT_ACTION haltAction = NdisHaltDeviceDisabled;  // what the last halt was told
    ULONG attributeFlags = 0;                      // registration attribute flags besides the basic two
    UINT checkForHangSeconds = 0;                  // the registration's CheckForHangTimeInSeconds

    std::function<NDIS_STATUS(NDIS_HANDLE driverHandle)> setOptions;
    std::function<NDIS_STATUS(NDIS_HANDLE adapterHandle, PNDIS_MINIPORT_INIT_PARAMETERS)> initialize;
    std::function<void(NDIS_HANDLE context)> halt;
    std::function<void(NDIS_HANDLE context, NDIS_SHUTDOWN_ACTION)> shutdown;
    std::function<void()> unload;
    std::function<NDIS_STATUS(NDIS_HANDLE context)> pause;
    std::function<NDIS_STATUS(NDIS_HANDLE context)> restart;
    std::function<NDIS_STATUS(NDIS_HANDLE context, PNDIS_OID_REQUEST)> oid;
    std::function<void(NDIS_HANDLE context, PNET_BUFFER_LIST, ULONG flags)> send;
    std::function<void(NDIS_HANDLE context, PNET_BUFFER_LIST, ULONG flags)> returnLists;
    std::function<NDIS_STATUS(NDIS_HANDLE context, PBOOLEAN)> reset;
    std::function<BOOLEAN(NDIS_HANDLE context)> checkForHang;

    // Everything back to a driver whose initialize sets the registration and general
    // attributes with `context` as adapter context, and whose other handlers succeed.
    void Reset();
};

MiniDriver& Mini();
// Registration attributes and general attributes, as a well-behaved initialize sets them.
NDIS_STATUS SetBasicAttributes(NDIS_HANDLE adapterHandle, NDIS_HANDLE context);

extern "C" NTSTATUS MiniDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
