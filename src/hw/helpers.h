// Helpers every part of the driver uses: the bounded microsecond delay, the debug print and
// the registry routines for single values of the adapter's key.
#pragma once

#include <ndis.h>

// Pool tag of every allocation the driver makes; reads "QNLT" in a memory dump.
constexpr ULONG MP_MEMORY_TAG = 0x544C4E51;

// Debug-print levels. The level has no effect on what is printed; it documents intent.
constexpr ULONG MP_LOUD = 0;
constexpr ULONG MP_TRACE = 1;
constexpr ULONG MP_INFO = 2;
constexpr ULONG MP_WARN = 3;
constexpr ULONG MP_ERROR = 4;

// Stalls the processor for the given microseconds, never more than 50 at a time. Any IRQL.
VOID NICDelayUs(ULONG Microseconds);

// The driver-wide options of the service key (DriverEntry reads them; the bits are listed with
// the driver-wide state in miniport/miniport.h), and the one that asks for debug output. Hidden
// like every symbol of the deliverable but DriverEntry, so that each print's test of the option
// reads it directly.
extern __attribute__((visibility("hidden"))) ULONG DrvOption;
constexpr ULONG DRV_OPTION_DEBUG_PRINT = 0x04;         // debug traces and OID names

// Formats into a 256-byte buffer and emits it as one verbose trace event. Any IRQL up to
// DISPATCH_LEVEL. Only MpDebugPrint calls it, once the option asked for output.
VOID MpDebugPrintOut(ULONG Level, const char* Format, ...);

// The debug print: silent unless the driver option asks for debug output. The option is tested
// here, before the call, so that a silent print costs that test only, not a variadic call with
// its arguments saved (the data path prints on every frame). The arguments are evaluated
// either way.
template <typename... ARGS>
inline VOID MpDebugPrint(ULONG Level, const char* Format, ARGS... Args)
{
    if ((DrvOption & DRV_OPTION_DEBUG_PRINT) != 0) {
        MpDebugPrintOut(Level, Format, Args...);
    }
}

// Single values of the adapter's registry key. PASSIVE_LEVEL only: at a higher level they
// return NDIS_STATUS_FAILURE (FALSE for the existence test) without touching the registry.
// A failed read leaves *Value unchanged.
NDIS_STATUS NICReadRegDword(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PULONG Value);
NDIS_STATUS NICWriteRegDword(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, ULONG Value);
NDIS_STATUS NICWriteRegString(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PCWSTR Value);
BOOLEAN NICRegStringExists(NDIS_HANDLE AdapterHandle, PCWSTR Keyword);
// Copies min(the string's length, BufferSize) bytes of a string value, without terminator.
NDIS_STATUS NICReadRegString(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PVOID Buffer, ULONG BufferSize);

// Opens the adapter's configuration (PASSIVE_LEVEL). Shared by the registry routines and the
// start-up parameter read.
NDIS_STATUS NICOpenAdapterConfiguration(NDIS_HANDLE AdapterHandle, PNDIS_HANDLE ConfigurationHandle);
