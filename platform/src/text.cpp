// Bounded formatting (narrow and wide), the error log and the software-trace provider.
#include "world.h"

#include <cstdarg>
#include <cstring>

namespace qxe::platform {
namespace {

// Appends to a bounded buffer; remembers that something did not fit.
template <class Char>
struct Sink {
    Char* out;
    size_t capacity;  // characters, including room for a terminator when terminate
    size_t used = 0;
    bool truncated = false;

    // One place is always kept back. A capacity of 4 takes three characters and leaves index 3 for
    // the terminator. Once full, used stays put and further characters only set truncated.
    void Put(Char c)
    {
        if (used + 1 < capacity) {
            out[used++] = c;
        } else {
            truncated = true;
        }
    }
};

template <class Char>
void PutPadded(Sink<Char>& sink, const char* digits, size_t n, int width, bool left, char pad)
{
    // The sign counts towards the width, as n still includes it here. A negative width, which '*'
    // can supply, gives no padding.
    int padding = width > static_cast<int>(n) ? width - static_cast<int>(n) : 0;
    // The sign must come before the zeros: "-42" with width 6 becomes "-00042", but "   -42" when
    // padded with spaces.
    if (!left && pad == '0' && n > 0 && digits[0] == '-') {
        sink.Put('-');
        ++digits;
        --n;
    }
    if (!left) {
        for (int i = 0; i < padding; ++i) {
            sink.Put(static_cast<Char>(pad));
        }
    }
    for (size_t i = 0; i < n; ++i) {
        sink.Put(static_cast<Char>(digits[i]));
    }
    // Left alignment fills with spaces whatever pad says, because zeros after a number would
    // change its value.
    if (left) {
        for (int i = 0; i < padding; ++i) {
            sink.Put(' ');
        }
    }
}

// Writes no terminator and returns the length. The callers use base 10, at most 20 digits, or base
// 16, at most 16, which fits the 24 places of reversed. A small base such as 2 would need up to
// 64.
size_t Number(char* buffer, uint64_t value, unsigned base, bool upper, bool negative)
{
    char reversed[24];
    size_t n = 0;
    // The body runs at least once, so zero gives "0" and not an empty string. Digits come out
    // lowest first and are turned round below.
    do {
        unsigned digit = static_cast<unsigned>(value % base);
        reversed[n++] = static_cast<char>(digit < 10 ? '0' + digit : (upper ? 'A' : 'a') + digit - 10);
        value /= base;
    } while (value != 0);
    size_t k = 0;
    if (negative) {
        buffer[k++] = '-';
    }
    while (n > 0) {
        buffer[k++] = reversed[--n];
    }
    return k;
}

// The conversions the driver uses: %d %i %u %x %X %p %s %c %%, with '-' and '0' flags, a
// width (or *), a precision for strings, and the h, l, ll, I64, z size prefixes. %s takes a
// narrow string in narrow output and a wide one in wide output; %S and %ws take the other kind.
template <class Char>
void FormatInto(Sink<Char>& sink, const Char* format, va_list args)
{
    for (const Char* f = format; *f != 0; ++f) {
        if (*f != '%') {
            sink.Put(*f);
            continue;
        }
        ++f;
        bool left = false;
        char pad = ' ';
        // Flags may come in any order and may repeat. This loop also takes leading zeros, so in
        // "%08x" the 0 sets the pad and only the 8 is left for the width.
        for (;; ++f) {
            if (*f == '-') {
                left = true;
            } else if (*f == '0') {
                pad = '0';
            } else {
                break;
            }
        }
        int width = 0;
        if (*f == '*') {
            // The width is an int argument of its own and must be fetched before the value, in the
            // order the caller passed them.
            width = va_arg(args, int);
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                width = width * 10 + (*f++ - '0');
            }
        }
        // The value -1 means that no precision was given, while "%.s" gives 0 and prints nothing.
        // Numbers accept a precision but take no notice of it.
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            while (*f >= '0' && *f <= '9') {
                precision = precision * 10 + (*f++ - '0');
            }
        }
        int size = 0;  // 0 int, 1 long, 2 64-bit, 3 pointer-sized
        bool wideString = false;
        for (;;) {
            // The h prefix needs no size, because a short is promoted to int when passed through
            // the variable arguments.
            if (*f == 'h') {
                ++f;
            } else if (*f == 'l') {
                // One l selects long and a second one 64-bit, so "%lld" ends with size 2.
                size = size == 1 ? 2 : 1;
                ++f;
            } else if (*f == 'z') {
                size = 3;
                ++f;
            } else if (*f == 'I' && f[1] == '6' && f[2] == '4') {
                // The tests stop at the first mismatch, so a format that ends in "I" is not read
                // beyond its terminator.
                size = 2;
                f += 3;
            } else if (*f == 'w') {
                wideString = true;
                ++f;
            } else {
                break;
            }
        }
        char digits[32];
        Char conversion = *f;
        // The format ended inside a conversion. Leaving the outer loop here keeps its ++f from
        // stepping over the terminator.
        if (conversion == 0) {
            break;
        }
        switch (conversion) {
        case 'd':
        case 'i': {
            // Each size must fetch exactly the type the caller passed. A wrong one would misread
            // this argument and possibly those after it.
            int64_t v = size == 2 ? va_arg(args, long long) : size == 3 ? va_arg(args, intptr_t)
                        : size == 1 ? va_arg(args, long) : va_arg(args, int);
            // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose
            // magnitude 9223372036854775808 does not fit in int64_t.
            uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
            PutPadded(sink, digits, Number(digits, magnitude, 10, false, v < 0), width, left, pad);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = size == 2 ? va_arg(args, unsigned long long) : size == 3 ? va_arg(args, uintptr_t)
                         : size == 1 ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
            unsigned base = conversion == 'u' ? 10 : 16;
            PutPadded(sink, digits, Number(digits, v, base, conversion == 'X', false), width, left, pad);
            break;
        }
        case 'p': {
            auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            size_t n = Number(digits, v, 16, true, false);
            // Pointers ignore the flags and width of the format and are always filled with zeros
            // to two digits per byte. With 8-byte pointers 0x1A2B prints as 0000000000001A2B.
            PutPadded(sink, digits, n, static_cast<int>(2 * sizeof(void*)), false, '0');
            break;
        }
        case 'c': {
            int c = va_arg(args, int);
            digits[0] = static_cast<char>(c);
            // The pad is a fixed space, so a '-' passed to %c is not mistaken by PutPadded for the
            // sign of a number.
            PutPadded(sink, digits, 1, width, left, ' ');
            break;
        }
        case 's':
        case 'S': {
            bool wide = sizeof(Char) == 2 ? (conversion == 's' || wideString) : (conversion == 'S' || wideString);
            // Both kinds of string are gathered as UTF-16, so precision and width count UTF-16
            // units for either. The argument is read up to its terminator before the precision
            // shortens it, so "%.4s" needs a terminated string too.
            std::u16string text;
            if (wide) {
                const char16_t* s = va_arg(args, const char16_t*);
                text = s != nullptr ? std::u16string(s) : u"(null)";
            } else {
                const char* s = va_arg(args, const char*);
                text = host::ToUtf16(s != nullptr ? s : "(null)");
            }
            if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
                text.resize(static_cast<size_t>(precision));
            }
            int padding = width > static_cast<int>(text.size()) ? width - static_cast<int>(text.size()) : 0;
            for (int i = 0; !left && i < padding; ++i) {
                sink.Put(' ');
            }
            for (char16_t c : text) {
                // Narrow output is plain ASCII. Any unit above 0x7F becomes '?', and a surrogate
                // pair therefore becomes two.
                sink.Put(static_cast<Char>(sizeof(Char) == 1 && c > 0x7F ? '?' : c));
            }
            for (int i = 0; left && i < padding; ++i) {
                sink.Put(' ');
            }
            break;
        }
        case '%':
            sink.Put('%');
            break;
        // An unknown conversion is copied to the output and fetches no argument, so a later
        // conversion would receive the one meant for it.
        default:
            sink.Put('%');
            sink.Put(conversion);
            break;
        }
    }
}

// Recorded only when the consumer enabled the event's category flags at its level.
void RecordTrace(UCHAR level, ULONG flags, bool isNumber, std::string text, ULONG number)
{
    WorldState& w = World();
    // Higher levels are more detailed and are dropped first. Flags of 0 pass the category test,
    // and otherwise one shared bit is enough: with 0x4 enabled, 0x6 is recorded and 0x2 is not.
    if (level > w.traceLevel || level == TRACE_LEVEL_NONE || (flags != 0 && (flags & w.traceFlags) == 0)) {
        return;
    }
    host::TraceEvent event;
    event.TimeUs = w.clock;
    event.Level = level;
    event.Flags = flags;
    event.IsNumber = isNumber;
    event.Text = std::move(text);
    event.Number = number;
    event.Irql = Cpu().irql;
    w.traces.push_back(std::move(event));
    // The hook runs after the event was stored and is given the stored entry, so it already finds
    // that event in the list.
    if (w.traceHook) {
        w.traceHook(w.traces.back());
    }
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NTSTATUS RtlStringCbVPrintfA(PSTR Dest, SIZE_T DestSize, PCSTR Format, va_list Args)
{
    ENTER("RtlStringCbVPrintfA", Any);
    // These cases leave Dest untouched. A size of 0 has to be refused because the terminator below
    // needs one byte.
    if (Dest == nullptr || DestSize == 0 || DestSize > 0x7FFFFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    Sink<char> sink{Dest, DestSize};
    va_list copy;
    // FormatInto uses up the list it is given, so it works on a copy and the caller's Args stay
    // where they were.
    va_copy(copy, Args);
    FormatInto(sink, Format != nullptr ? Format : "", copy);
    va_end(copy);
    // Put keeps used at DestSize - 1 or less, so this stays inside the buffer. Truncated text is
    // terminated too: "abcdef" in 4 bytes gives "abc" and STATUS_BUFFER_OVERFLOW.
    Dest[sink.used] = 0;
    return sink.truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlStringCbPrintfA(PSTR Dest, SIZE_T DestSize, PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    NTSTATUS status = RtlStringCbVPrintfA(Dest, DestSize, Format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING DestinationString, PCWSTR Format, ...)
{
    ENTER("RtlUnicodeStringPrintf", LeDispatch);
    if (DestinationString == nullptr || DestinationString->Buffer == nullptr || Format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A counted string needs no terminator: every character of the buffer is usable.
    Sink<char16_t> sink{DestinationString->Buffer, DestinationString->MaximumLength / sizeof(WCHAR) + 1u};
    va_list args;
    va_start(args, Format);
    FormatInto(sink, Format, args);
    va_end(args);
    // Length is in bytes. A MaximumLength of 10 gives a sink capacity of 6, so five characters fit
    // and Length becomes 10. It is set on truncation as well, covering the part that was stored.
    DestinationString->Length = static_cast<USHORT>(sink.used * sizeof(WCHAR));
    return sink.truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

void NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode, ULONG NumberOfErrorValues, ...)
{
    ENTER("NdisWriteErrorLogEntry", LeDispatch);
    WorldState& w = World();
    Adapter* adapter = LookupAdapter(NdisAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (NumberOfErrorValues > 16) {
        Fail("errorlog", "NdisWriteErrorLogEntry with " + std::to_string(NumberOfErrorValues) + " values");
        return;
    }
    host::ErrorLogEntry entry;
    entry.Adapter = adapter->index;
    entry.Code = ErrorCode;
    entry.TimeUs = w.clock;
    va_list args;
    va_start(args, NumberOfErrorValues);
    for (ULONG i = 0; i < NumberOfErrorValues; ++i) {
        // The values are fetched blindly as ULONG, so the caller must pass exactly as many as
        // NumberOfErrorValues says.
        entry.Values.push_back(va_arg(args, ULONG));
    }
    va_end(args);
    // Only the message code known from the image gets a text, in which "%2" stands for the
    // adapter's friendly name. Entries with other codes keep their values but have no text.
    if (ErrorCode == w.image.MessageId && !w.image.MessageText.empty()) {
        std::string text = w.image.MessageText;
        for (size_t at; (at = text.find("%2")) != std::string::npos;) {
            text.replace(at, 2, adapter->knobs.FriendlyName);
        }
        entry.Text = text;
    }
    w.errorLog.push_back(std::move(entry));
}

void QxeTraceInit(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    ENTER("QxeTraceInit", Passive);
    (void)RegistryPath;
    if (DriverObject == nullptr) {
        Fail("trace", "trace provider initialised without the driver object");
    }
    // The provider is counted even after the report above, so the matching QxeTraceCleanup finds
    // something to take back.
    ++World().traceProviders;
}

void QxeTraceCleanup(PDRIVER_OBJECT DriverObject)
{
    ENTER("QxeTraceCleanup", Passive);
    (void)DriverObject;
    // Returning here keeps the count from going below zero, which would hide a later provider that
    // was not cleaned up.
    if (World().traceProviders <= 0) {
        Fail("trace", "trace provider cleaned up without being initialised");
        return;
    }
    --World().traceProviders;
}

void QxeTraceText(UCHAR Level, ULONG Flags, PCSTR Text)
{
    ENTER("QxeTraceText", Any);
    // A null text is recorded as an empty one, because building a std::string from a null pointer
    // is undefined.
    RecordTrace(Level, Flags, false, Text != nullptr ? Text : "", 0);
}

void QxeTraceNumber(UCHAR Level, ULONG Flags, ULONG Value)
{
    ENTER("QxeTraceNumber", Any);
    RecordTrace(Level, Flags, true, {}, Value);
}

}  // extern "C"
