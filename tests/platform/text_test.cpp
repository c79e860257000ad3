// Bounded formatting, tracing, power information and the kernel's callback objects.
#include "platform_fixture.h"

#include <cstring>

using TextTest = PlatformTest;

namespace {

// A four-character firmware signature as the driver writes it, first character highest.
constexpr ULONG Sig(const char (&s)[5])
{
    // Each character goes through uint8_t first, so one above 0x7F can't sign-extend into the
    // higher bytes. "ACPI" gives 0x41435049.
    return ULONG(uint8_t(s[0])) << 24 | ULONG(uint8_t(s[1])) << 16 | ULONG(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Returns the text with "|overflow" appended when the status was STATUS_BUFFER_OVERFLOW, so one
// comparison checks both the output and the truncation.
std::string Format(size_t size, const char* format, ...)
{
    // The fill leaves no zero byte in the buffer: the string built below ends where the formatter
    // put its terminator.
    std::vector<char> buffer(size, 'X');
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCbVPrintfA(buffer.data(), size, format, args);
    va_end(args);
    return std::string(buffer.data()) + (status == STATUS_BUFFER_OVERFLOW ? "|overflow" : "");
}

}  // namespace

TEST_F(TextTest, ConversionsTheDriverUses)
{
    host_.RunAt(DISPATCH_LEVEL, [&] {
        // 4000000000 lies above the signed range; read as signed it would print as -294967296.
        EXPECT_EQ(Format(256, "%d %u %x %X", -5, 4000000000u, 0xBEEFu, 0xBEEFu), "-5 4000000000 beef BEEF");
        // A zero flag without a width pads nothing, so the last value prints as a single 0.
        EXPECT_EQ(Format(256, "%02x-%08x-%0x", 7, 0x1234, 0), "07-00001234-0");
        EXPECT_EQ(Format(256, "%s:%c:%%", "name", 'k'), "name:k:%");
        EXPECT_EQ(Format(256, "%s", static_cast<const char*>(nullptr)), "(null)");
        EXPECT_EQ(Format(256, "%ws", u"wide"), "wide");
        std::string pointer = Format(256, "%p", reinterpret_cast<void*>(0x1234));
        // A pointer prints at full width, two hex digits per byte and no prefix: 16 characters
        // where pointers have 8 bytes.
        EXPECT_EQ(pointer.size(), 2 * sizeof(void*));
        EXPECT_EQ(pointer.substr(pointer.size() - 4), "1234");
        // 256-byte buffer: 255 characters fit, one more overflows and is cut there.
        EXPECT_EQ(Format(256, "%s", std::string(255, 'a').c_str()), std::string(255, 'a'));
        EXPECT_EQ(Format(256, "%s", std::string(256, 'a').c_str()), std::string(255, 'a') + "|overflow");
    });
}

TEST_F(TextTest, UnicodePrintfIsBoundedByTheCountedString)
{
    host_.RunAt(PASSIVE_LEVEL, [&] {
        WCHAR buffer[8];
        // Both lengths of a UNICODE_STRING count bytes: none used yet, 16 available for 8
        // characters.
        UNICODE_STRING s{0, sizeof(buffer), buffer};
        EXPECT_EQ(RtlUnicodeStringPrintf(&s, u"%s%s", u"\\Dev", u"ice"), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(s.Buffer, s.Length / 2), u"\\Device");
        EXPECT_EQ(RtlUnicodeStringPrintf(&s, u"%s%s", u"\\Device", u"XY"), STATUS_BUFFER_OVERFLOW);
        // Nine characters meet room for eight. The text fills all 16 bytes, which leaves no place
        // for a terminator; only Length tells where it ends.
        EXPECT_EQ(s.Length, sizeof(buffer));
    });
}

TEST_F(TextTest, TraceEventsNeedTheConsumersLevelAndFlags)
{
    host_.RunAt(HIGH_LEVEL, [&] {
        // Sent before any consumer is enabled. Were it kept, the count checked below would be 3.
        QxeTraceText(TRACE_LEVEL_VERBOSE, 0x1, "before\n");
    });
    host_.EnableTrace(TRACE_LEVEL_INFORMATION, 0x800);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        // This event matches the flag but not the level, and the next one the level but not the
        // flag; each must be dropped for its one mismatch.
        QxeTraceText(TRACE_LEVEL_VERBOSE, 0x800, "too verbose\n");
        QxeTraceText(TRACE_LEVEL_INFORMATION, 0x1, "other category\n");
        QxeTraceText(TRACE_LEVEL_INFORMATION, 0x800, "OID_GEN_LINK_SPEED\n");
        QxeTraceNumber(TRACE_LEVEL_INFORMATION, 0x800, 0xFF439001);
    });
    ASSERT_EQ(host_.Traces().size(), 2u);
    // The number event is counted among the traces but adds no entry to the texts.
    EXPECT_EQ(host_.TraceTexts(), std::vector<std::string>{"OID_GEN_LINK_SPEED\n"});
    EXPECT_TRUE(host_.Traces()[1].IsNumber);
    EXPECT_EQ(host_.Traces()[1].Number, 0xFF439001u);
}

TEST_F(TextTest, AlwaysOnAnswerAndAuxiliaryLibrary)
{
    struct Case {
        qxe::host::AoacAnswer knob;
        NTSTATUS status;
        BOOLEAN aoac;
    };
    for (Case test : {Case{qxe::host::AoacAnswer::True, STATUS_SUCCESS, TRUE},
                      Case{qxe::host::AoacAnswer::False, STATUS_SUCCESS, FALSE},
                      Case{qxe::host::AoacAnswer::Fail, STATUS_UNSUCCESSFUL, FALSE}}) {
        host_.HostKnobs().Aoac = test.knob;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            // Starting from FALSE, the TRUE row passes only if the call really wrote the answer.
            POWER_PLATFORM_INFORMATION info{FALSE};
            EXPECT_EQ(ZwPowerInformation(PlatformInformation, nullptr, 0, &info, sizeof(info)), test.status);
            if (test.status == STATUS_SUCCESS) {
                EXPECT_EQ(info.AoAc, test.aoac);
            }
        });
    }
    // The table's name is given reversed: as a little-endian ULONG, "TDSR" lies in memory as the
    // bytes "RSDT".
    host_.SetFirmwareTable(Sig("ACPI"), Sig("TDSR"), std::vector<uint8_t>(44, 0x11));
    host_.RunAt(PASSIVE_LEVEL, [&] {
        EXPECT_EQ(AuxKlibInitialize(), STATUS_SUCCESS);
        ULONG needed = 0;
        // The first call, without a buffer, only learns the size; the second passes a buffer of
        // exactly that many bytes.
        EXPECT_EQ(AuxKlibGetSystemFirmwareTable(Sig("ACPI"), Sig("TDSR"), nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(needed, 44u);
        std::vector<uint8_t> table(needed);
        EXPECT_EQ(AuxKlibGetSystemFirmwareTable(Sig("ACPI"), Sig("TDSR"), table.data(), needed, &needed), STATUS_SUCCESS);
        // Index 43 is the last of the 44 bytes, so the copy reached the end.
        EXPECT_EQ(table[43], 0x11);
        EXPECT_EQ(AuxKlibGetSystemFirmwareTable(Sig("ACPI"), Sig("TDSX"), nullptr, 0, &needed), STATUS_NOT_FOUND);
    });
}

TEST_F(TextTest, PowerStateCallbackAndObjectReferences)
{
    // The callback is a plain function pointer and can capture nothing, so it records into a
    // static, emptied first in case the test runs more than once in a process.
    static std::vector<std::pair<PVOID, PVOID>> calls;
    calls.clear();
    PCALLBACK_OBJECT object = nullptr;
    PVOID registration = nullptr;
    auto open = [&] {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        // FALSE opens the existing object without creating one. Success leaves a reference in
        // `object` that the caller must drop.
        return ExCreateCallback(&object, &attributes, FALSE, TRUE);
    };
    host_.RunAt(PASSIVE_LEVEL, [&] {
        ASSERT_EQ(open(), STATUS_SUCCESS);
        registration = ExRegisterCallback(object, [](PVOID, PVOID a, PVOID b) { calls.emplace_back(a, b); }, nullptr);
        ASSERT_NE(registration, nullptr);
    });
    // The first argument is a small constant carried in a pointer, not an address to follow.
    host_.FirePowerStateCallback(reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK), nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK));
    // The driver is unloaded while the registration and the object reference are both held, which
    // gives one "leak" each. FailuresOf collects these expected failures for comparison.
    auto leaks = FailuresOf([&] {
        ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
        host_.Unload();
    });
    EXPECT_EQ(leaks, (std::vector<std::string>{"leak", "leak"})) << "registration and reference still held";
    host_.RunAt(PASSIVE_LEVEL, [&] {
        // Unregister first: the registration belongs to the object, whose reference is dropped
        // next.
        ExUnregisterCallback(registration);
        ObDereferenceObject(object);
        // The reference from `open` is already gone, so this one has nothing to release and must
        // be reported.
        auto twice = FailuresOf([&] { ObDereferenceObject(object); });
        EXPECT_EQ(twice, std::vector<std::string>{"object"});
        host_.InjectFault({qxe::host::FaultPoint::ExCreateCallback});
        EXPECT_EQ(open(), STATUS_UNSUCCESSFUL);
    });
    // Also shows that the open that failed by injection left no reference behind.
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();

    uint64_t tool = host_.CreateUserEvent();
    host_.RunAt(PASSIVE_LEVEL, [&] {
        PVOID event = nullptr;
        auto handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tool));
        // A user-mode handle needs an expected object type; with none given, even a valid handle
        // is refused.
        EXPECT_EQ(ObReferenceObjectByHandle(handle, GENERIC_ALL, nullptr, UserMode, &event, nullptr),
                  STATUS_OBJECT_TYPE_MISMATCH);
        EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t(0x7777)), GENERIC_ALL,
                                            *ExEventObjectType, UserMode, &event, nullptr),
                  STATUS_INVALID_HANDLE);
        ASSERT_EQ(ObReferenceObjectByHandle(handle, GENERIC_ALL, *ExEventObjectType, UserMode, &event, nullptr),
                  STATUS_SUCCESS);
        KeSetEvent(static_cast<PRKEVENT>(event), 0, FALSE);
        ObDereferenceObjectDeferDelete(event);
    });
    // The kernel side has dropped its reference by now, yet the signal set through it is still
    // seen on the user's event.
    EXPECT_TRUE(host_.UserEventSignalled(tool));
}
