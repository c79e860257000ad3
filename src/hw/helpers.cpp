// The bounded microsecond delay, the debug print and the single-value registry routines.

#include "hw/helpers.h"
#include "miniport/miniport.h"

// Trace category of the debug print.
constexpr ULONG MP_TRACE_FLAG_DEBUG_PRINT = 0x1;

// Longest single stall: a longer one would hold the processor with interrupts unserviced.
constexpr ULONG MP_MAX_STALL_US = 50;

// Splits the wait into stalls of at most 50 us. It is a busy wait, so the calling processor does
// no other work for the whole time.
VOID NICDelayUs(ULONG Microseconds)
{
    if (Microseconds == 0) {
#if !QXE_X86 && QXE_NDIS_VERSION <= 0x620
        return;
#else
        // In these builds a delay of 0 is not free: it costs one full 50 us stall.
        KeStallExecutionProcessor(MP_MAX_STALL_US);
        return;
#endif
    }
    if (Microseconds > MP_MAX_STALL_US) {
        // Rounds up the part above 50, so that 1 to 50 us are always left for the final stall. For
        // 120 this gives 69 / 50 + 1 = 2 pieces and leaves 20; for 100 it gives 1 piece and leaves
        // 50. The test above keeps the unsigned subtraction from wrapping.
        ULONG Pieces = (Microseconds - MP_MAX_STALL_US - 1) / MP_MAX_STALL_US + 1;
        while (Pieces-- != 0) {
            KeStallExecutionProcessor(MP_MAX_STALL_US);
            Microseconds -= MP_MAX_STALL_US;
        }
    }
    if (Microseconds != 0) {
        KeStallExecutionProcessor(Microseconds);
    }
}

VOID MpDebugPrintOut(ULONG Level, const char* Format, ...)
{
    UNREFERENCED_PARAMETER(Level);
    char Buffer[256];
    NdisZeroMemory(Buffer, sizeof(Buffer));
    if (Format == nullptr) {
        return;
    }

    va_list Args;
    va_start(Args, Format);
    // Holds at most 255 characters and the terminator; a longer text returns a failure status and
    // takes the else branch.
    NTSTATUS Status = RtlStringCbVPrintfA(Buffer, sizeof(Buffer), Format, Args);
    va_end(Args);

    if (NT_SUCCESS(Status)) {
        Buffer[sizeof(Buffer) - 1] = 0;
        QxeTraceText(TRACE_LEVEL_VERBOSE, MP_TRACE_FLAG_DEBUG_PRINT, Buffer);
    } else {
        // A text cut short is not emitted; the event says that it overflowed.
        Buffer[sizeof(Buffer) - 1] = 0;
        // The traced number is this fixed code, not Status.
        QxeTraceNumber(TRACE_LEVEL_VERBOSE, MP_TRACE_FLAG_DEBUG_PRINT, (ULONG)STATUS_BUFFER_OVERFLOW);
    }
}

// Makes a counted string over a NUL-terminated wide string. FALSE when there is none or it
// is too long for a counted string's 16-bit byte length.
static BOOLEAN MpInitCountedString(PNDIS_STRING String, PCWSTR Source)
{
    if (Source == nullptr) {
        return FALSE;
    }
    SIZE_T Chars = 0;
    while (Source[Chars] != 0) {
        // The limit is 0xFFFE / 2 - 1 = 32766 characters. Length is then at most 65532 and
        // MaximumLength, which counts the terminator, 65534, so both casts to USHORT keep the
        // value. An empty string passes with Length 0.
        if (++Chars > (0xFFFE / sizeof(WCHAR)) - 1) {
            return FALSE;
        }
    }
    String->Length = (USHORT)(Chars * sizeof(WCHAR));
    String->MaximumLength = (USHORT)(String->Length + sizeof(WCHAR));
    // The text is not copied: Source must stay valid and unchanged for as long as String is used.
    String->Buffer = const_cast<PWSTR>(Source);
    return TRUE;
}

// On success the caller owns the handle and must release it with NdisCloseConfiguration; on
// failure there is nothing to close.
NDIS_STATUS NICOpenAdapterConfiguration(NDIS_HANDLE AdapterHandle, PNDIS_HANDLE ConfigurationHandle)
{
    NDIS_CONFIGURATION_OBJECT ConfigObject;
    NdisZeroMemory(&ConfigObject, sizeof(ConfigObject));
    ConfigObject.Header.Type = NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT;
    ConfigObject.Header.Revision = NDIS_CONFIGURATION_OBJECT_REVISION_1;
    ConfigObject.Header.Size = NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1;
    ConfigObject.NdisHandle = AdapterHandle;
    ConfigObject.Flags = 0;

    NDIS_STATUS Status = NdisOpenConfigurationEx(&ConfigObject, ConfigurationHandle);
    if (Status != NDIS_STATUS_SUCCESS) {
        MpDebugPrint(MP_ERROR, "NdisOpenConfiguration failed\n");
    }
    return Status;
}

// Common front of the four routines: passive level, a counted keyword, an open key.
static NDIS_STATUS MpRegOpen(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PNDIS_STRING Name,
                             PNDIS_HANDLE ConfigurationHandle)
{
    // The level is tested first, so the keyword's text is not even read above PASSIVE_LEVEL. Any
    // failure from here means that no key is open, which is why callers return without closing.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL || !MpInitCountedString(Name, Keyword)) {
        return NDIS_STATUS_FAILURE;
    }
    return NICOpenAdapterConfiguration(AdapterHandle, ConfigurationHandle);
}

// Reads the keyword as the given type; an integer goes to *IntegerValue when asked for.
static NDIS_STATUS MpRegRead(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, NDIS_PARAMETER_TYPE Type,
                             PULONG IntegerValue)
{
    NDIS_STRING Name;
    NDIS_HANDLE Config;
    NDIS_STATUS Status = MpRegOpen(AdapterHandle, Keyword, &Name, &Config);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    PNDIS_CONFIGURATION_PARAMETER Parameter = nullptr;
    NdisReadConfiguration(&Status, &Parameter, Config, &Name, Type);
    // Parameter belongs to the open configuration, so the integer has to be copied out before the
    // close below. A null IntegerValue asks for the status alone, as NICRegStringExists does.
    if (Status == NDIS_STATUS_SUCCESS && IntegerValue != nullptr) {
        *IntegerValue = Parameter->ParameterData.IntegerData;
    }
    NdisCloseConfiguration(Config);
    return Status;
}

NDIS_STATUS NICReadRegDword(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PULONG Value)
{
    return MpRegRead(AdapterHandle, Keyword, NdisParameterInteger, Value);
}

// Writes one parameter (integer or string) under the keyword.
static NDIS_STATUS MpRegWrite(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, NDIS_CONFIGURATION_PARAMETER* Parameter)
{
    NDIS_STRING Name;
    NDIS_HANDLE Config;
    NDIS_STATUS Status = MpRegOpen(AdapterHandle, Keyword, &Name, &Config);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // The outcome of the write arrives in Status; the close does not alter it.
    NdisWriteConfiguration(&Status, Config, &Name, Parameter);
    NdisCloseConfiguration(Config);
    return Status;
}

NDIS_STATUS NICWriteRegDword(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, ULONG Value)
{
    NDIS_CONFIGURATION_PARAMETER Parameter;
    NdisZeroMemory(&Parameter, sizeof(Parameter));
    Parameter.ParameterType = NdisParameterInteger;
    Parameter.ParameterData.IntegerData = Value;
    return MpRegWrite(AdapterHandle, Keyword, &Parameter);
}

NDIS_STATUS NICWriteRegString(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PCWSTR Value)
{
    NDIS_CONFIGURATION_PARAMETER Parameter;
    NdisZeroMemory(&Parameter, sizeof(Parameter));
    Parameter.ParameterType = NdisParameterString;
    // The level is tested here as well because Value is walked before MpRegOpen makes its own
    // test. The parameter only points at Value, which is in use until MpRegWrite returns.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL || !MpInitCountedString(&Parameter.ParameterData.StringData, Value)) {
        return NDIS_STATUS_FAILURE;
    }
    return MpRegWrite(AdapterHandle, Keyword, &Parameter);
}

NDIS_STATUS NICReadRegString(NDIS_HANDLE AdapterHandle, PCWSTR Keyword, PVOID Buffer, ULONG BufferSize)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        return NDIS_STATUS_FAILURE;
    }
    NDIS_STRING Name;
    NdisInitUnicodeString(&Name, Keyword);
    // A null keyword also ends up with Length 0, so null and empty are both refused before the key
    // is opened.
    if (Name.Length == 0) {
        return NDIS_STATUS_FAILURE;
    }
    NDIS_HANDLE Config;
    NDIS_STATUS Status = NICOpenAdapterConfiguration(AdapterHandle, &Config);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    PNDIS_CONFIGURATION_PARAMETER Parameter = nullptr;
    NdisReadConfiguration(&Status, &Parameter, Config, &Name, NdisParameterString);
    if (Status == NDIS_STATUS_SUCCESS) {
        // No terminator is added: the callers zero the buffer first.
        const NDIS_STRING& Value = Parameter->ParameterData.StringData;
        // Both sizes are in bytes: a 10-character value has 20, and with a BufferSize of 16 only
        // its first 8 characters are copied, still with a success status.
        ULONG Bytes = Value.Length < BufferSize ? Value.Length : BufferSize;
        NdisMoveMemory(Buffer, Value.Buffer, Bytes);
    }
    // Closing comes after the copy because it releases the memory that Value refers to.
    NdisCloseConfiguration(Config);
    return Status;
}

// FALSE covers each failure alike: a missing value, a key that did not open or a wrong IRQL.
BOOLEAN NICRegStringExists(NDIS_HANDLE AdapterHandle, PCWSTR Keyword)
{
    return MpRegRead(AdapterHandle, Keyword, NdisParameterString, nullptr) == NDIS_STATUS_SUCCESS;
}
