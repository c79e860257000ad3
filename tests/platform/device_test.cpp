// Control devices as tools use them, and the system name space the firmware-table code
// walks (SMBIOS through WMI, symbolic links, volume names).
#include "platform_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Dispatch is a plain callback with no pointer to the running test, so tests steer it and read its
// record through one global instance.
struct DispatchLog {
    std::vector<UCHAR> majors;
    // Counts completions beyond the first: with 1 the loop runs for i = 0 and i = 1, so the
    // request is completed twice. Has no effect while skipCompletion is set.
    int extraCompletions = 0;
    bool skipCompletion = false;
    // Added to the reported byte count only when the reply fits the output buffer.
    ULONG_PTR overReport = 0;
};
DispatchLog g_dispatch;
// A tool's I/O control that stays inside the dispatch routine until the test lets it go.
std::atomic<bool> g_holdIoctl{false};
// Dispatch sets this and never clears it, so a test that waits on it must clear it before sending
// its request.
std::atomic<bool> g_ioctlInside{false};

// Serves the whole dispatch table. Requests other than device controls succeed with zero bytes.
// The control code is not looked at, so every I/O control gets the same kind of answer.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_dispatch.majors.push_back(stack->MajorFunction);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        g_ioctlInside = true;
        while (g_holdIoctl.load()) {
            std::this_thread::yield();
        }
        // The extension holds a pointer to the context, not the value. It is followed only after
        // the hold ends, so the context must still exist then, even if the device was deregistered
        // meanwhile.
        auto* context = *static_cast<int**>(NdisGetDeviceReservedExtension(device));
        // With buffered I/O the input and the output share this one buffer, so the reply
        // overwrites the request in place.
        auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
        ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
        ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        // Answer: the input reversed, then the context value.
        std::reverse(buffer, buffer + in);
        // The reply needs one byte more than the input. Input {1, 2, 3} with 8 bytes of output
        // room gives 3, 2, 1, 0x5C and Information 4. With less room the request still succeeds
        // but reports zero bytes.
        if (out >= in + 1) {
            buffer[in] = static_cast<uint8_t>(*context);
            irp->IoStatus.Information = in + 1 + g_dispatch.overReport;
        }
    }
    if (!g_dispatch.skipCompletion) {
        for (int i = 0; i <= g_dispatch.extraCompletions; ++i) {
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        }
    }
    return STATUS_SUCCESS;
}

class DeviceTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        // Clears the record and the misbehaviour switches left by an earlier test. The two atomics
        // are not reset here.
        g_dispatch = DispatchLog();
        // Register needs the driver handle that loading provides.
        ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    }

    // A null sddl registers the device without a descriptor. device_ is meaningful only when this
    // returns success.
    NDIS_STATUS Register(const char16_t* sddl)
    {
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        host_.RunAt(PASSIVE_LEVEL, [&] {
            // Static, so the table outlives this call and starts zeroed. Entries past
            // IRP_MJ_SET_QUOTA stay null.
            static PDRIVER_DISPATCH table[IRP_MJ_MAXIMUM_FUNCTION + 1];
            for (int i = 0; i <= IRP_MJ_SET_QUOTA; ++i) {
                table[i] = Dispatch;
            }
            UNICODE_STRING name = RTL_CONSTANT_STRING("\\Device\\QuenlarCard{7}");
            UNICODE_STRING link = RTL_CONSTANT_STRING("\\DosDevices\\QuenlarCard{7}");
            UNICODE_STRING descriptor;
            RtlInitUnicodeString(&descriptor, sddl);
            NDIS_DEVICE_OBJECT_ATTRIBUTES a{};
            a.Header = {NDIS_OBJECT_TYPE_DEFAULT, 1, static_cast<USHORT>(NDIS_SIZEOF_DEVICE_OBJECT_ATTRIBUTES_REVISION_1)};
            a.DeviceName = &name;
            a.SymbolicName = &link;
            a.MajorFunctions = table;
            a.ExtensionSize = sizeof(void*);
            // A null sddl would leave an empty string in descriptor, so the attribute is passed as
            // null instead to mean no descriptor at all.
            a.DefaultSDDLString = sddl != nullptr ? &descriptor : nullptr;
            PDEVICE_OBJECT object = nullptr;
            status = NdisRegisterDeviceEx(Mini().driverHandle, &a, &object, &device_);
            // The object exists only after success. The context pointer must be stored before the
            // first I/O control, because Dispatch dereferences it unconditionally.
            if (status == NDIS_STATUS_SUCCESS) {
                *static_cast<int**>(NdisGetDeviceReservedExtension(object)) = &context_;
            }
        });
        return status;
    }

    NDIS_HANDLE device_ = nullptr;
    // Shows up as the last byte of each reply. As a fixture member it stays valid after the device
    // is deregistered.
    int context_ = 0x5C;
};

}  // namespace

TEST_F(DeviceTest, OpensFollowTheSecurityDescriptorAndIrpsCompleteOnce)
{
    // The descriptor grants full access to the local system account and the built-in
    // administrators, and to nobody else.
    ASSERT_EQ(Register(u"D:P(A;;GA;;;SY)(A;;GA;;;BA)"), NDIS_STATUS_SUCCESS);
    uint64_t handle = 0;
    EXPECT_EQ(host_.OpenDevice("\\DosDevices\\QuenlarCard{7}", qxe::host::Host::Caller::User, &handle),
              STATUS_ACCESS_DENIED);
    EXPECT_TRUE(g_dispatch.majors.empty()) << "refused before the driver sees it";
    // The lower-case spelling also shows that the name lookup ignores case.
    ASSERT_EQ(host_.OpenDevice("\\dosdevices\\quenlarcard{7}", qxe::host::Host::Caller::Administrator, &handle),
              STATUS_SUCCESS);

    auto result = host_.DeviceIoControl(handle, CTL_CODE(FILE_DEVICE_NETWORK, 0xB06, METHOD_BUFFERED,
                                                         FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                                        {1, 2, 3}, 8);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Output, (std::vector<uint8_t>{3, 2, 1, 0x5C}));

    // One input byte gives 1 + 1 + 10 = 12 reported bytes against 4 bytes of output. Each switch
    // is put back before the next is set, so every call breaks a single rule.
    g_dispatch.overReport = 10;
    auto checks = FailuresOf([&] { host_.DeviceIoControl(handle, 0x0012C818, {1}, 4); });
    EXPECT_EQ(checks, std::vector<std::string>{"irp"}) << "Information beyond the output length";
    g_dispatch.overReport = 0;
    g_dispatch.extraCompletions = 1;
    checks = FailuresOf([&] { host_.DeviceIoControl(handle, 0x0012C818, {1}, 4); });
    EXPECT_EQ(checks, std::vector<std::string>{"irp"}) << "completed twice";
    g_dispatch.extraCompletions = 0;
    g_dispatch.skipCompletion = true;
    checks = FailuresOf([&] { host_.DeviceIoControl(handle, 0x0012C818, {1}, 4); });
    EXPECT_EQ(checks, std::vector<std::string>{"irp"}) << "never completed";
    g_dispatch.skipCompletion = false;

    // The refused open left no entry, so the first one belongs to the administrator's open.
    EXPECT_EQ(g_dispatch.majors.front(), IRP_MJ_CREATE);
    EXPECT_EQ(host_.CloseDevice(handle), STATUS_SUCCESS);
}

// As on the real system, the device object outlives its deregistration while a tool holds a
// handle: nothing new opens it, but the handle's I/O controls, its cleanup and its close still
// reach the dispatch routine, and a request already inside the routine on another processor
// is not waited for (the driver must keep its own context alive for it).
TEST_F(DeviceTest, AHandleOpenedBeforeTheDeregistrationStillReachesTheDriver)
{
    ASSERT_EQ(Register(nullptr), NDIS_STATUS_SUCCESS);
    uint64_t handle = 0;
    ASSERT_EQ(host_.OpenDevice("\\Device\\QuenlarCard{7}", qxe::host::Host::Caller::System, &handle), STATUS_SUCCESS);
    host_.SetThreaded(true);
    host_.BindThread(0);
    // Both flags must be set before the tool thread starts; otherwise its request could run
    // through without being held.
    g_holdIoctl = true;
    g_ioctlInside = false;
    NTSTATUS inFlight = STATUS_UNSUCCESSFUL;
    std::thread tool([&] {
        host_.BindThread(1);
        inFlight = host_.DeviceIoControl(handle, 0x0012C818, {7}, 4).Status;
    });
    // Makes sure the request is inside Dispatch before the deregistration begins, so the two
    // really overlap.
    while (!g_ioctlInside.load()) {
        std::this_thread::yield();
    }
    std::atomic<bool> deregistered{false};
    std::thread halt([&] {
        host_.BindThread(2);
        host_.RunAt(PASSIVE_LEVEL, [&] { NdisDeregisterDeviceEx(device_); });
        deregistered = true;
    });
    // Bounded at 2000 sleeps of at least 1 ms, so a deregistration that blocks ends as a failed
    // expectation, not a hang.
    for (int i = 0; i < 2000 && !deregistered.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An expectation, not an assertion: returning early would destroy joinable threads and end the
    // process.
    EXPECT_TRUE(deregistered.load()) << "the deregistration waited for the request inside the driver";
    EXPECT_TRUE(g_holdIoctl.load());
    // Must come before the joins, since the tool thread spins until the hold is dropped. inFlight
    // is a plain variable and is read only after its thread is joined.
    g_holdIoctl = false;
    tool.join();
    halt.join();
    host_.SetThreaded(false);
    EXPECT_EQ(inFlight, STATUS_SUCCESS);

    EXPECT_TRUE(host_.ControlDevices().empty());
    uint64_t again = 0;
    EXPECT_EQ(host_.OpenDevice("\\Device\\QuenlarCard{7}", qxe::host::Host::Caller::System, &again),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Drops the earlier entries so the final comparison covers only what arrives through the old
    // handle after deregistration.
    g_dispatch.majors.clear();
    auto result = host_.DeviceIoControl(handle, 0x0012C818, {1, 2}, 4);
    EXPECT_EQ(result.Status, STATUS_SUCCESS);
    EXPECT_EQ(result.Output, (std::vector<uint8_t>{2, 1, 0x5C}));
    EXPECT_EQ(host_.CloseDevice(handle), STATUS_SUCCESS);
    EXPECT_EQ(g_dispatch.majors, (std::vector<UCHAR>{IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(DeviceTest, UnknownDescriptorsAndFailuresAreReported)
{
    auto checks = FailuresOf([&] { EXPECT_NE(Register(u"O:BAG:SYD:(A;;0x1;;;S-1-5-32-545)"), NDIS_STATUS_SUCCESS); });
    EXPECT_EQ(checks, std::vector<std::string>{"device"});
    // The fault covers the next two registrations and is then used up, so the third succeeds.
    host_.InjectFault({qxe::host::FaultPoint::RegisterDevice, 1, 2, NDIS_STATUS_NOT_SUPPORTED});
    EXPECT_EQ(Register(nullptr), NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Register(nullptr), NDIS_STATUS_NOT_SUPPORTED);
    ASSERT_EQ(Register(nullptr), NDIS_STATUS_SUCCESS);
    uint64_t handle = 0;
    EXPECT_EQ(host_.OpenDevice("\\Device\\QuenlarCard{7}", qxe::host::Host::Caller::User, &handle), STATUS_SUCCESS)
        << "no descriptor: open to all";
    // Closed before the unload so that the device is the only thing left to report.
    host_.CloseDevice(handle);
    checks = FailuresOf([&] { host_.Unload(); });
    EXPECT_EQ(checks, std::vector<std::string>{"leak"}) << "the device was never deregistered";
}

TEST_F(DeviceTest, SmbiosLinksAndVolumeNames)
{
    host_.SetSmbios({0xAC, 9, 0, 0, 1, 2, 3, 4, 5, 0, 0});
    host_.SetSymbolicLink("\\SystemRoot", "\\Device\\BootDevice\\Windows");
    // The two links form a chain. The query below returns just the first link's own target, with
    // BootDevice left unresolved.
    host_.SetSymbolicLink("\\Device\\BootDevice", "\\Device\\HarddiskVolume3");
    host_.AddVolume("\\Device\\HarddiskVolume3", "C:");
    host_.RunAt(PASSIVE_LEVEL, [&] {
        static const GUID smbios = {0x8F680850, 0xA584, 0x11D1, {0xBF, 0x38, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};
        PVOID block = nullptr;
        ASSERT_EQ(IoWMIOpenBlock(&smbios, WMIGUID_QUERY, &block), STATUS_SUCCESS);
        ULONG size = 0;
        // The first call, without a buffer, only obtains the size for the second.
        EXPECT_EQ(IoWMIQueryAllData(block, &size, nullptr), STATUS_BUFFER_TOO_SMALL);
        std::vector<uint8_t> data(size);
        ASSERT_EQ(IoWMIQueryAllData(block, &size, data.data()), STATUS_SUCCESS);
        auto* node = reinterpret_cast<PWNODE_ALL_DATA>(data.data());
        const uint8_t* raw = data.data() + node->DataBlockOffset;
        ULONG tableSize;
        // The table length sits at byte 4 of the block and the table itself starts at byte 8.
        // Copying avoids relying on the alignment of raw.
        std::memcpy(&tableSize, raw + 4, 4);
        EXPECT_EQ(tableSize, 11u);
        EXPECT_EQ(raw[8], 0xAC);
        ObDereferenceObject(block);

        UNICODE_STRING name = RTL_CONSTANT_STRING("\\SystemRoot");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE link = nullptr;
        ASSERT_EQ(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes), STATUS_SUCCESS);
        // An empty target makes the first query report the size needed. That size is in bytes,
        // hence the halving for the WCHAR count, while MaximumLength takes it unchanged.
        UNICODE_STRING target{0, 0, nullptr};
        ULONG needed = 0;
        EXPECT_EQ(ZwQuerySymbolicLinkObject(link, &target, &needed), STATUS_BUFFER_TOO_SMALL);
        std::vector<WCHAR> text(needed / 2);
        target.Buffer = text.data();
        target.MaximumLength = static_cast<USHORT>(needed);
        ASSERT_EQ(ZwQuerySymbolicLinkObject(link, &target, &needed), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(target.Buffer, target.Length / 2), u"\\Device\\BootDevice\\Windows");
        ZwClose(link);

        UNICODE_STRING volume = RTL_CONSTANT_STRING("\\Device\\HarddiskVolume3");
        PFILE_OBJECT file = nullptr;
        PDEVICE_OBJECT device = nullptr;
        // The reference is taken on the file object, which keeps the device usable, so the file is
        // what gets released, after the last use of device.
        ASSERT_EQ(IoGetDeviceObjectPointer(&volume, 0, &file, &device), STATUS_SUCCESS);
        UNICODE_STRING dos{};
        ASSERT_EQ(IoVolumeDeviceToDosName(device, &dos), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(dos.Buffer, dos.Length / 2), u"C:");
        // The routine allocates the name's buffer and the caller has to free it.
        ExFreePool(dos.Buffer);
        ObDereferenceObject(file);
    });
    // Holds only if the WMI block, the link handle, the name buffer and the file reference were
    // all given back.
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}
