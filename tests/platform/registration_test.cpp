// Driver registration: characteristics validation and recording, optional handlers, the
// resource-requirements filter, unload checks and loading a driver file.
#include "platform_fixture.h"

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The version data and message table a driver file carries; this test program carries its
// own so the host reads them from the running image.
extern "C" {
// `used` keeps the array in the image although no code refers to it, and the section name is how
// the host finds it. ReadsTheImageSectionsAndRendersTheDriversMessage expects this exact string.
__attribute__((used, section(".qxe_version"))) const char QxePlatformTestVersion[] = "qxetest 1.2";
// An entry is a message id followed by its text. The friendly name of the adapter takes the place
// of %2, so "Ethernet 3" gives "Ethernet 3 is disconnected from network."
__attribute__((used, section(".qxe_msgtab"))) const char QxePlatformTestMessages[] =
    "0x80000001 %2 is disconnected from network.\r\n";
}

using RegistrationTest = PlatformTest;

TEST_F(RegistrationTest, RecordsTheHandlerTableAndCallsSetOptionsInside)
{
    NDIS_HANDLE seenHandle = nullptr;
    int calls = 0;
    Mini().setOptions = [&](NDIS_HANDLE handle) {
        ++calls;
        seenHandle = handle;
        return NDIS_STATUS_SUCCESS;
    };
    // The set-options callback runs inside this call, so the locals it captures by reference are
    // filled by the time the checks below read them.
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    const auto& recorded = host_.Characteristics();
    EXPECT_TRUE(recorded.Registered);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenHandle, host_.DriverHandle());
    EXPECT_EQ(recorded.HandlerCount, 15u);  // every slot but the direct-OID pair
    // The name table and Slots share one index. Checking name and pointer at 10 together catches a
    // slot inserted or moved in only one of them.
    EXPECT_STREQ(qxe::host::kHandlerSlotNames[10], "CheckForHangHandlerEx");
    EXPECT_EQ(recorded.Slots[10], reinterpret_cast<void*>(Mini().chars.CheckForHangHandlerEx));
    EXPECT_EQ(recorded.Slots[15], nullptr);
}

TEST_F(RegistrationTest, RefusesBadCharacteristics)
{
    // Each case applies one change to an otherwise valid table, so the expected status can only
    // come from that change.
    struct Case {
        const char* what;
        std::function<void(NDIS_MINIPORT_DRIVER_CHARACTERISTICS&)> change;
        NDIS_STATUS expected;
    };
    // The last case borrows the ordinary OID handler merely as a non-null pointer. What it tests
    // is the pairing: a direct-OID handler is refused when its cancel handler is null.
    const Case cases[] = {
        {"header type", [](auto& c) { c.Header.Type = NDIS_OBJECT_TYPE_DEFAULT; }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"revision 3", [](auto& c) { c.Header.Revision = 3; }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"revision 2 with the revision 1 size",
         [](auto& c) { c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1; },
         NDIS_STATUS_BAD_CHARACTERISTICS},
        {"NDIS 5", [](auto& c) { c.MajorNdisVersion = 5; }, NDIS_STATUS_BAD_VERSION},
        {"NDIS 6.41", [](auto& c) { c.MinorNdisVersion = 41; }, NDIS_STATUS_BAD_VERSION},
        {"no halt handler", [](auto& c) { c.HaltHandlerEx = nullptr; }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"no cancel-OID handler", [](auto& c) { c.CancelOidRequestHandler = nullptr; },
         NDIS_STATUS_BAD_CHARACTERISTICS},
        {"direct OID without its cancel",
         [](auto& c) { c.DirectOidRequestHandler = c.OidRequestHandler; }, NDIS_STATUS_BAD_CHARACTERISTICS},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Both resets are needed before every case. If the wrong header type of the first case
        // stayed in the table, the "NDIS 5" case could be refused for that instead, with
        // BAD_CHARACTERISTICS rather than BAD_VERSION.
        host_.Reset();
        Mini().Reset();
        int setOptionsCalls = 0;
        Mini().setOptions = [&](NDIS_HANDLE) {
            ++setOptionsCalls;
            return NDIS_STATUS_SUCCESS;
        };
        test.change(Mini().chars);
        EXPECT_EQ(LoadMini(), test.expected);
        EXPECT_FALSE(host_.Characteristics().Registered);
        // Validation comes before the callback, so a refused table must never reach set-options.
        EXPECT_EQ(setOptionsCalls, 0);
        // The driver's failure path has to clean up tracing exactly once. The count is per case
        // because host_.Reset() starts it again.
        EXPECT_EQ(host_.CallCount("QxeTraceCleanup"), 1u);
    }
}

TEST_F(RegistrationTest, RevisionOneCopiesOnlyItsOwnSlots)
{
    // Revision and size have to be lowered together, since a mismatch of the two is refused, as
    // RefusesBadCharacteristics shows. The minor version goes down to 0 with them.
    auto& c = Mini().chars;
    c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    c.MinorNdisVersion = 0;
    // Past the revision 1 size: not part of the record the driver gave.
    c.DirectOidRequestHandler = c.OidRequestHandler;
    // This also proves that the extra pointer is not validated: within a revision 2 table, a
    // direct-OID handler without its cancel handler would make the load fail.
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    EXPECT_EQ(host_.Characteristics().Copy.DirectOidRequestHandler, nullptr);
    EXPECT_EQ(host_.Characteristics().HandlerCount, 15u);
}

// Filter handler that edits the requirements list in place. The list arrives in
// IoStatus.Information, and that field is left alone, so the caller gets the same pointer back.
// The test below registers it and runs it over three alternatives.
NDIS_STATUS PinMessageInterrupts(NDIS_HANDLE, PIRP irp)
{
    auto* list = reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(irp->IoStatus.Information);
    PIO_RESOURCE_LIST alternative = list->List;
    for (ULONG a = 0; a < list->AlternativeLists; ++a) {
        for (ULONG i = 0; i < alternative->Count; ++i) {
            IO_RESOURCE_DESCRIPTOR& d = alternative->Descriptors[i];
            // The type is checked first because the meaning of Flags and of the union u depends on
            // it. Line-based interrupts lack the message flag and keep their old processor mask.
            if (d.Type == CmResourceTypeInterrupt && (d.Flags & CM_RESOURCE_INTERRUPT_MESSAGE)) {
                // The field is an affinity mask with one bit per processor, so 1 selects processor
                // 0 alone.
                d.u.Interrupt.TargetedProcessors = 1;
            }
        }
        // Alternatives have variable length and are packed back to back, so the next begins right
        // after the last descriptor of this one. With a Count of 3 it starts at &Descriptors[3];
        // indexing list->List[1] would land inside the first alternative. After the last one the
        // pointer is past the data, but the loop ends before reading it.
        alternative = reinterpret_cast<PIO_RESOURCE_LIST>(&alternative->Descriptors[alternative->Count]);
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return NDIS_STATUS_SUCCESS;
}

TEST_F(RegistrationTest, OptionalHandlersAndTheFilterOverPackedLists)
{
    // Optional handlers are accepted only while this callback runs, so both registrations, the
    // good one and the refused one, are made here.
    Mini().setOptions = [](NDIS_HANDLE handle) {
        NDIS_MINIPORT_PNP_CHARACTERISTICS pnp{};
        // All optional-handler structures go through one generic pointer type, so the header is
        // what tells the host which structure it was given and how large it is.
        pnp.Header = {NDIS_OBJECT_TYPE_MINIPORT_PNP_CHARACTERISTICS, NDIS_MINIPORT_PNP_CHARACTERISTICS_REVISION_1,
                      static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_PNP_CHARACTERISTICS_REVISION_1)};
        pnp.MiniportFilterResourceRequirementsHandler = PinMessageInterrupts;
        EXPECT_EQ(NdisSetOptionalHandlers(handle, reinterpret_cast<PNDIS_DRIVER_OPTIONAL_HANDLERS>(&pnp)),
                  NDIS_STATUS_SUCCESS);
        // Zero initialisation leaves the handlers null, which is the reason for the refusal. The
        // callback still returns success, so the load goes on and the PnP handlers recorded before
        // stay in force.
        NDIS_MINIPORT_SS_CHARACTERISTICS ss{};
        ss.Header = {NDIS_OBJECT_TYPE_MINIPORT_SS_CHARACTERISTICS, NDIS_MINIPORT_SS_CHARACTERISTICS_REVISION_1,
                     static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_SS_CHARACTERISTICS_REVISION_1)};
        EXPECT_EQ(NdisSetOptionalHandlers(handle, reinterpret_cast<PNDIS_DRIVER_OPTIONAL_HANDLERS>(&ss)),
                  NDIS_STATUS_INVALID_PARAMETER)
            << "selective-suspend characteristics without handlers";
        return NDIS_STATUS_SUCCESS;
    };
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    ASSERT_TRUE(host_.PnpCharacteristics());
    EXPECT_FALSE(host_.SsCharacteristics());

    // The alternatives hold 3, 1 and 3 descriptors. The unequal lengths make a walk with a fixed
    // stride miss the later lists.
    auto list = qxe::host::RequirementsBuilder()
                    .NewList().Interrupt(false).Interrupt(true).Memory(0xF7C00000, 256)
                    .NewList().Interrupt(true)
                    .NewList().Port(0xE000, 256).Interrupt(true).Interrupt(true)
                    .Build();
    auto result = host_.CallFilterResourceRequirements(&list);
    EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(result.IrpStatus, STATUS_SUCCESS);
    EXPECT_EQ(result.IrpInformation, reinterpret_cast<ULONG_PTR>(list.Get()));
    // Descriptor takes the alternative first and then the index within it. (0, 0) is the
    // line-based interrupt and must stay 0, while (0, 1) is message-signalled and becomes 1.
    EXPECT_EQ(list.Descriptor(0, 0).u.Interrupt.TargetedProcessors, 0u);
    EXPECT_EQ(list.Descriptor(0, 1).u.Interrupt.TargetedProcessors, 1u);
    EXPECT_EQ(list.Descriptor(1, 0).u.Interrupt.TargetedProcessors, 1u);
    // Index 0 of the third alternative is the port range, so its two interrupts are at 1 and 2.
    EXPECT_EQ(list.Descriptor(2, 1).u.Interrupt.TargetedProcessors, 1u);
    EXPECT_EQ(list.Descriptor(2, 2).u.Interrupt.TargetedProcessors, 1u);
    EXPECT_EQ(list.Get()->ListSize, list.Size());

    // Outside set-options the call is refused.
    auto checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_MINIPORT_PNP_CHARACTERISTICS pnp{};
            pnp.Header = {NDIS_OBJECT_TYPE_MINIPORT_PNP_CHARACTERISTICS, 1,
                          static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_PNP_CHARACTERISTICS_REVISION_1)};
            EXPECT_EQ(NdisSetOptionalHandlers(host_.DriverHandle(), reinterpret_cast<PNDIS_DRIVER_OPTIONAL_HANDLERS>(&pnp)),
                      NDIS_STATUS_INVALID_PARAMETER);
        });
    });
    // The refused call does two things: it returns an error status to the driver and records a
    // failed check, whose name FailuresOf hands back.
    EXPECT_EQ(checks, std::vector<std::string>{"registration"});
}

TEST_F(RegistrationTest, InjectedRegistrationStatusReachesDriverEntry)
{
    host_.InjectFault({qxe::host::FaultPoint::RegisterMiniport, 1, 1, NDIS_STATUS_FAILURE});
    // The injected status must come out of DriverEntry unchanged, with the trace cleanup done once
    // on this path as well.
    EXPECT_EQ(LoadMini(), NDIS_STATUS_FAILURE);
    EXPECT_FALSE(host_.Characteristics().Registered);
    EXPECT_EQ(host_.CallCount("QxeTraceCleanup"), 1u);
}

TEST_F(RegistrationTest, UnloadReportsLeaksByTagAndAMissingDeregistration)
{
    void* leaked = nullptr;
    Mini().setOptions = [&](NDIS_HANDLE) {
        // Nothing frees this block, so it is still outstanding at unload. The tag is stored low
        // byte first: 0x51, 0x4E, 0x4C, 0x54 reads as 'QNLT', the form the leak message uses.
        leaked = ExAllocatePoolWithTag(NonPagedPool, 24, 0x544C4E51);
        return NDIS_STATUS_SUCCESS;
    };
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    EXPECT_EQ(host_.PoolOutstanding(0x544C4E51).Blocks, 1u);
    std::vector<std::string> messages;
    auto checks = FailuresOf([&] {
        host_.Unload();
        for (const auto& f : host_.Failures()) {
            messages.push_back(f.Message);
        }
    });
    EXPECT_EQ(checks, std::vector<std::string>{"leak"});
    // This stops the test before messages[0] is read from an empty vector.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("'QNLT': 1 block(s), 24 bytes"), std::string::npos) << messages[0];

    // A fresh host drops the leaked block of the first half, so the second unload can report the
    // stale handle alone.
    host_.Reset();
    Mini().Reset();
    Mini().unload = [] { NdisMDeregisterMiniportDriver(Mini().driverHandle); };  // and again by the mini driver
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    checks = FailuresOf([&] { host_.Unload(); });
    EXPECT_EQ(checks, std::vector<std::string>{"handle"}) << "deregistering twice uses a stale handle";
}

TEST_F(RegistrationTest, DeregisterWhileAnAdapterRunsFails)
{
    StartMini();
    // The adapter started above is not halted first, so the deregistration during unload is what
    // the host objects to.
    auto checks = FailuresOf([&] { host_.Unload(); });
    EXPECT_EQ(checks, std::vector<std::string>{"registration"});
}

TEST_F(RegistrationTest, ReadsTheImageSectionsAndRendersTheDriversMessage)
{
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    EXPECT_EQ(host_.Driver().Version, "qxetest 1.2");
    EXPECT_EQ(host_.Driver().MessageId, 0x80000001u);
    AddAdapter();
    host_.DeviceKnobsOf(0).FriendlyName = "Ethernet 3";
    host_.RunAt(DISPATCH_LEVEL, [&] {
        // The third argument counts the values that follow it: 0 here, so Values stays empty, and
        // 1 in the next call, which carries 0x401.
        NdisWriteErrorLogEntry(host_.AdapterHandle(0), 0x80000001, 0);
        NdisWriteErrorLogEntry(host_.AdapterHandle(0), NDIS_ERROR_CODE_OUT_OF_RESOURCES, 1, 0x401);
    });
    ASSERT_EQ(host_.ErrorLog().size(), 2u);
    EXPECT_EQ(host_.ErrorLog()[0].Text, "Ethernet 3 is disconnected from network.\r\n");
    EXPECT_TRUE(host_.ErrorLog()[0].Values.empty());
    EXPECT_EQ(host_.ErrorLog()[1].Code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
    EXPECT_EQ(host_.ErrorLog()[1].Values, std::vector<uint32_t>{0x401});
    // The message table has no entry for this code, so the log keeps the code and its values but
    // has no text to render.
    EXPECT_TRUE(host_.ErrorLog()[1].Text.empty());
}

#ifdef QXE_TEST_DRIVER_FILE
TEST_F(RegistrationTest, LoadsADriverFileAndResolvesItsPlatformCalls)
{
    std::string error;
    ASSERT_TRUE(host_.LoadDeliverable(QXE_TEST_DRIVER_FILE, &error)) << error;
    EXPECT_EQ(host_.Driver().Version, "loadable 3.4");
    // Loading the file does not run its entry point, which leaves room to fill the service key
    // before DriverEntry starts.
    host_.ServiceKey().SetDword("Answer", 42);
    EXPECT_EQ(host_.CallDriverEntry(), STATUS_SUCCESS);
    ASSERT_TRUE(host_.Characteristics().Registered);
    // This driver fills the direct-OID pair too, hence 17 where the mini driver has 15.
    EXPECT_EQ(host_.Characteristics().HandlerCount, 17u);
    host_.Unload();
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}

// The lock order a driver file carries applies to its context's locks, by the file's names:
// a reversal fails although it closes no cycle.
TEST_F(RegistrationTest, ADriverFileCarriesTheLockOrderOfItsContext)
{
    std::string error;
    ASSERT_TRUE(host_.LoadDeliverable(QXE_TEST_DRIVER_FILE, &error)) << error;
    EXPECT_TRUE(host_.Driver().LockOrder);
    NDIS_HANDLE adapter = AddAdapter();
    // The host sees this memory only as a bare pointer, so the locks must lie where the driver
    // file's lock-order record places them. Reordering the fields would attach the names to the
    // wrong locks.
    struct Context {
        NDIS_SPIN_LOCK Outer;
        NDIS_SPIN_LOCK Inner;
    };
    Context* ctx = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        ctx = static_cast<Context*>(NdisAllocateMemoryWithTagPriority(adapter, sizeof(Context), 0x544C4E51,
                                                                      LowPoolPriority));
        NdisAllocateSpinLock(&ctx->Outer);
        NdisAllocateSpinLock(&ctx->Inner);
    });
    // Binding ties the allocated block to adapter 0. Without it the host could not relate the two
    // lock addresses to the context named in the file.
    host_.BindAdapterContext(0, ctx);
    auto nest = [&](NDIS_SPIN_LOCK* first, NDIS_SPIN_LOCK* second) {
        return FailuresOf([&] {
            host_.RunAt(PASSIVE_LEVEL, [&] {
                NdisAcquireSpinLock(first);
                NdisAcquireSpinLock(second);
                NdisReleaseSpinLock(second);
                NdisReleaseSpinLock(first);
            });
        });
    };
    // The locks are nested in this order only, never the other way round, so the failure must come
    // from the declared order and not from two conflicting observations.
    EXPECT_EQ(nest(&ctx->Inner, &ctx->Outer), std::vector<std::string>{"lock-order"});
    EXPECT_NE(host_.Failures().back().Message.find("Ctx->Outer taken while holding Ctx->Inner"), std::string::npos)
        << host_.Failures().back().Message;
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeMemory(ctx, sizeof(Context), 0); });
}

namespace {

// The loadable segments of an ELF file held in memory, as [offset, offset + size in the file).
template <typename Ehdr, typename Phdr>
std::vector<std::pair<uint64_t, uint64_t>> LoadSegmentsOf(const std::string& file)
{
    // A file too short for its header gives an empty result, and a program header past the end
    // stops the walk with the segments found so far.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    Ehdr header;
    if (file.size() < sizeof(header)) return out;
    // Headers are copied out because an offset into a string's bytes need not be aligned for the
    // header types.
    std::memcpy(&header, file.data(), sizeof(header));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr ph;
        // The stride is the entry size the file states, and the product is taken in 64 bits. With
        // e_phoff 64 and e_phentsize 56, entry 2 is at 64 + 2 * 56 = 176.
        const uint64_t at = header.e_phoff + static_cast<uint64_t>(i) * header.e_phentsize;
        if (at + sizeof(ph) > file.size()) break;
        std::memcpy(&ph, file.data() + at, sizeof(ph));
        // p_filesz is used rather than p_memsz, since zero-filled data such as .bss takes up
        // memory but no bytes in the file.
        if (ph.p_type == PT_LOAD) out.emplace_back(ph.p_offset, ph.p_offset + ph.p_filesz);
    }
    return out;
}

std::vector<std::pair<uint64_t, uint64_t>> LoadSegments(const std::string& file)
{
    // The size test guards the index. Anything not marked as 64-bit is read with the 32-bit
    // layout, and an empty file then yields no segments.
    if (file.size() > EI_CLASS && file[EI_CLASS] == ELFCLASS64) return LoadSegmentsOf<Elf64_Ehdr, Elf64_Phdr>(file);
    return LoadSegmentsOf<Elf32_Ehdr, Elf32_Phdr>(file);
}

}  // namespace

// A driver file cut short (a copy broken off, a full disk) or without its version data or lock
// order is refused before the loader maps it, naming what is wrong; the whole file loads after.
// (The loader would map a segment past the end of the file and die of SIGBUS on its first page.)
TEST_F(RegistrationTest, RefusesADriverFileCutShortOrWithoutItsRecords)
{
    std::ifstream in(QXE_TEST_DRIVER_FILE, std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from parsing this as a
    // function declaration.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed cuts at 40, 64 and 800 bytes only mean something if the whole file is longer than
    // that.
    ASSERT_GT(whole.size(), 4096u);
    // Where the second loadable segment lies depends on the linker's layout (a sanitizer build's
    // first segment holds its code): it is read from the file's own program headers.
    const std::vector<std::pair<uint64_t, uint64_t>> segments = LoadSegments(whole);
    ASSERT_GE(segments.size(), 2u);
    const std::pair<uint64_t, uint64_t> second = segments[1];
    // The midpoint leaves the second segment incomplete. For a segment from 4096 to 12288 the cut
    // is at 4096 + 8192 / 2 = 8192.
    const size_t halfOfSecond = static_cast<size_t>(second.first + (second.second - second.first) / 2);
    // A section renamed in the section-name table: the file no longer carries it.
    auto renamed = [&](const std::string& name) {
        std::string copy = whole;
        // The terminating zero makes the match end where the name ends, and rfind takes the last
        // occurrence in case the same text appears earlier in the file.
        const size_t at = copy.rfind(name + '\0');
        // Overwriting one character keeps the length, so no offset in the file moves:
        // ".qxe_version" becomes ".qxe_versioX". If the name is not found the copy stays whole,
        // loads, and fails the case.
        if (at != std::string::npos) copy[at + name.size() - 1] = 'X';
        return copy;
    };
    // `said` holds fragments that must all occur in the error. Splitting the message leaves out
    // numbers that depend on the build, such as the header size.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> said;
    };
    // The cuts grow from case to case, so each gets past the check that stopped the one before:
    // ELF header, program headers, segment 0, segment 1, section headers. The last two keep the
    // full length and lose only a section name.
    const Case cases[] = {
        {"40 bytes", whole.substr(0, 40), {"it is 40 bytes long, but its ELF header takes "}},
        {"the ELF header only", whole.substr(0, 64), {"it is 64 bytes long, but its program headers (", "lie past its end"}},
        {"800 bytes", whole.substr(0, 800), {"it is 800 bytes long, but its segment 0 (bytes 0 to ", "runs past its end"}},
        {"half of segment 1", whole.substr(0, halfOfSecond),
         {"it is " + std::to_string(halfOfSecond) + " bytes long, but its segment 1 (bytes " +
          std::to_string(second.first) + " to " + std::to_string(second.second) + ") runs past its end"}},
        {"one byte short", whole.substr(0, whole.size() - 1), {"its section headers (", "lie past its end: the file is cut short"}},
        {"no lock order", renamed(".qxe_lockorder"), {"it carries no lock order (section .qxe_lockorder)"}},
        {"no version data", renamed(".qxe_version"), {"it carries no version data (section .qxe_version)"}},
    };
    const std::string path = testing::TempDir() + "qxe_cut_driver.so";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        host_.Reset();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the host opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.bytes;
        std::string error;
        EXPECT_FALSE(host_.LoadDeliverable(path, &error));
        for (const std::string& part : test.said) EXPECT_NE(error.find(part), std::string::npos) << error;
        EXPECT_FALSE(host_.Driver().Loaded);
    }
    std::remove(path.c_str());
    std::string error;
    // There is no reset after the last refusal, so this also shows that a refused file leaves
    // nothing behind that blocks a good one.
    ASSERT_TRUE(host_.LoadDeliverable(QXE_TEST_DRIVER_FILE, &error)) << error;
    EXPECT_TRUE(host_.Driver().LockOrder);
    EXPECT_EQ(host_.Driver().Version, "loadable 3.4");
}
#endif
