// The hardware side: PCI configuration, the register window behind its token, ports,
// physical mappings and the resources handed to start-up.
#include "platform_fixture.h"

#include <cstring>

namespace {

// Keeps the configuration the adapter was built from, so the tests can compare what the calls
// return with known values. adapter_ is the handle the NDIS calls take; host_ names the same
// adapter by index 0.
class BusTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        adapter_ = AddAdapter(config_);
    }

    qxe::sim::DeviceConfig config_;
    NDIS_HANDLE adapter_ = nullptr;
};

}  // namespace

TEST_F(BusTest, BusDataReachesTheDeviceWithShortTransfersOnRequest)
{
    host_.RunAt(DISPATCH_LEVEL, [&] {
        uint8_t header[64] = {};
        EXPECT_EQ(NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 0, header, 64), 64u);
        uint16_t vendor;
        // The vendor ID is the first two bytes of configuration space. Copying them out avoids
        // reading a uint16_t through a cast byte pointer.
        std::memcpy(&vendor, header, 2);
        EXPECT_EQ(vendor, config_.VendorId);
        uint32_t extended = 0;
        EXPECT_EQ(NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 0x164, &extended, 4), 4u) << "PCI Express: 4 KiB";
    });
    // Both knobs are keyed by configuration offset, and they are set after the first block so that
    // it sees a device without them. Offset 0x40 delivers one byte of the four asked for; a write
    // to byte 0x04 is counted but not kept.
    host_.DeviceKnobsOf(0).ShortBusRead[0x40] = 1;
    host_.DeviceKnobsOf(0).WriteDoesNotStick.insert(0x04);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        uint32_t value = 0;
        EXPECT_EQ(NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 0x40, &value, 4), 1u);
        uint16_t command = 0;
        NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 4, &command, 2);
        // Bit 2 sits in byte 4, the one that does not stick, and byte 5 is written back unchanged.
        // A command of 0x0007 would be written as 0x0003 and still read as 0x0007. The comparison
        // needs that bit to be set at the start.
        uint16_t changed = static_cast<uint16_t>(command & ~0x0004);  // bus master off, in the low byte
        EXPECT_EQ(NdisMSetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 4, &changed, 2), 2u);
        uint16_t after = 0;
        NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 4, &after, 2);
        EXPECT_EQ(after, command) << "the low byte's write did not stick";
        // FailuresOf returns the categories of the platform checks tripped inside its body, in
        // order, so a deliberate violation can be compared with a list.
        auto checks = FailuresOf([&] {
            uint8_t bytes[8];
            // 4092 + 8 runs 4 bytes past the 4096-byte space: the count stops at 4 and the overrun
            // is reported once.
            EXPECT_EQ(NdisMGetBusData(adapter_, PCI_WHICHSPACE_CONFIG, 4092, bytes, 8), 4u);
        });
        EXPECT_EQ(checks, std::vector<std::string>{"bus"});
    });
}

TEST_F(BusTest, RegisterWindowIsReachedOnlyThroughTheRegisterCalls)
{
    PVOID window = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_PHYSICAL_ADDRESS pa;
        pa.QuadPart = static_cast<LONGLONG>(config_.MmioBase);
        // Inside a lambda a failed ASSERT leaves the lambda only; the test body after RunAt still
        // runs.
        ASSERT_EQ(NdisMMapIoSpace(&window, adapter_, pa, 256), NDIS_STATUS_SUCCESS);
        auto* regs = static_cast<volatile uint8_t*>(window);
        EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + qxe::sim::win::Tcr)) &
                      qxe::sim::kTcrVersionBits,
                  config_.Tcr & qxe::sim::kTcrVersionBits);
        // Two bad accesses give two entries: 0x41 is odd for a 2-byte read, and 0x100 is the first
        // offset after the 256 mapped bytes.
        auto checks = FailuresOf([&] {
            READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(regs + 0x41));  // unaligned
            READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 0x100));   // past the window
        });
        EXPECT_EQ(checks, (std::vector<std::string>{"register", "register"}));
        NdisMUnmapIoSpace(adapter_, window, 256);
        // The stale token is used on purpose. The read yields all ones, as from a device that does
        // not answer.
        checks = FailuresOf([&] { EXPECT_EQ(READ_REGISTER_UCHAR(regs), 0xFF); });
        EXPECT_EQ(checks, std::vector<std::string>{"register"}) << "access after unmapping";
        pa.QuadPart += 0x1000;
        checks = FailuresOf([&] { EXPECT_NE(NdisMMapIoSpace(&window, adapter_, pa, 256), NDIS_STATUS_SUCCESS); });
        EXPECT_EQ(checks, std::vector<std::string>{"mapping"});
        // The address goes back to the valid base, so the injected fault alone explains the
        // failure.
        host_.InjectFault({qxe::host::FaultPoint::MapIoSpace});
        pa.QuadPart = static_cast<LONGLONG>(config_.MmioBase);
        EXPECT_EQ(NdisMMapIoSpace(&window, adapter_, pa, 256), NDIS_STATUS_RESOURCES);
    });
}

TEST_F(BusTest, WindowTokenFaultsWhenDereferenced)
{
    PVOID window = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_PHYSICAL_ADDRESS pa;
        pa.QuadPart = static_cast<LONGLONG>(config_.MmioBase);
        ASSERT_EQ(NdisMMapIoSpace(&window, adapter_, pa, 256), NDIS_STATUS_SUCCESS);
    });
    // The threadsafe style starts the test again in a new process, so set-up and mapping are
    // repeated there and the token dereferenced is that process's own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)*static_cast<volatile uint32_t*>(window), "");
}

TEST_F(BusTest, PortsRouteToTheDeviceAndTheLegacyConfigurationMechanism)
{
    host_.RunAt(PASSIVE_LEVEL, [&] {
        PVOID offset = nullptr;
        ASSERT_EQ(NdisMRegisterIoPortRange(&offset, adapter_, config_.IoBase, config_.IoLength), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), config_.IoBase) << "identity mapping";
        // Since the mapping is the identity, the raw port number serves the intrinsics and
        // READ_PORT_UCHAR alike.
        auto port = static_cast<USHORT>(config_.IoBase + qxe::sim::kPortEepromCommand);
        __outbyte(port, 0x80);
        EXPECT_EQ(__inbyte(port) & 0xC0, 0x80);
        EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(port))) & 0xC0, 0x80);

        // Bus 1, device 0, function 0 is device 0; its vendor and device ID.
        __outdword(0xCF8, 0x80000000u | (1u << 16));
        // The address written was 0x80010000: bit 31 enables the access, bits 16 to 23 hold the
        // bus, and register 0 is selected. That dword has the device ID in its upper half and the
        // vendor ID in the lower.
        EXPECT_EQ(__indword(0xCFC), (uint32_t(config_.DeviceId) << 16) | config_.VendorId);
        __outdword(0xCF8, 0x80000000u | (9u << 16));
        EXPECT_EQ(__indword(0xCFC), 0xFFFFFFFFu) << "no device there";

        auto checks = FailuresOf([&] {
            __inbyte(0x80);
            __outbyte(0x378, 1);
        });
        EXPECT_EQ(checks, (std::vector<std::string>{"port", "port"}));
        // The knob takes effect at once: the port refused just above now accepts a byte and gives
        // it back.
        host_.HostKnobs().AllowParallelPort = true;
        __outbyte(0x378, 0x5A);
        EXPECT_EQ(__inbyte(0x378), 0x5A);
        // Takes the same base, length and offset as the registration; the leak report below must
        // then be empty.
        NdisMDeregisterIoPortRange(adapter_, config_.IoBase, config_.IoLength, offset);
    });
    EXPECT_TRUE(host_.LeakReport().empty()) << host_.LeakReport();
}

TEST_F(BusTest, PhysicalMappingsOfFirmwareMemoryAndEcam)
{
    std::vector<uint8_t> bios(0x20000, 0);
    // The signature lies at physical address 0xE0010, which the refusal at the end of the test
    // uses again.
    std::memcpy(bios.data() + 0x10, "RSD PTR ", 8);
    host_.SetPhysicalMemory(0xE0000, bios);
    host_.SetEcam(0xE0000000, 4);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        PHYSICAL_ADDRESS pa;
        pa.QuadPart = 0xE0000;
        auto* p = static_cast<const char*>(MmMapIoSpace(pa, 0x20000, MmNonCached));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::memcmp(p + 0x10, "RSD PTR ", 8), 0) << "plain memory reads";
        MmUnmapIoSpace(const_cast<char*>(p), 0x20000);

        // ECAM gives each bus 1 MiB, so base + (1 << 20) is the start of bus 1, device 0, function
        // 0.
        pa.QuadPart = 0xE0000000 + (1 << 20);  // bus 1
        auto* ecam = static_cast<volatile ULONG*>(MmMapIoSpaceEx(pa, 4096, PAGE_READWRITE | PAGE_NOCACHE));
        ASSERT_NE(ecam, nullptr);
        EXPECT_EQ(READ_REGISTER_ULONG(ecam) & 0xFFFF, config_.VendorId);
        auto checks = FailuresOf([&] { MmUnmapIoSpace(const_cast<ULONG*>(ecam), 8); });
        EXPECT_EQ(checks, std::vector<std::string>{"mapping"}) << "unmapped with its own length only";
        MmUnmapIoSpace(const_cast<ULONG*>(ecam), 4096);

        pa.QuadPart = 0x12345000;
        checks = FailuresOf([&] { EXPECT_EQ(MmMapIoSpace(pa, 16, MmNonCached), nullptr); });
        EXPECT_EQ(checks, std::vector<std::string>{"mapping"});
        // The refused address lies inside the range 0xE0000 to 0xE00FF, not at its start: a
        // mapping is refused when it covers the address, although memory is present there.
        host_.HostKnobs().RefuseMapping.push_back(0xE0010);
        pa.QuadPart = 0xE0000;
        EXPECT_EQ(MmMapIoSpace(pa, 0x100, MmNonCached), nullptr) << "refused by the test";
    });
}

TEST_F(BusTest, ResourcesFollowTheDeviceAndTheKnobs)
{
    PCM_PARTIAL_RESOURCE_LIST list = host_.ResourcesOf(0);
    ASSERT_EQ(list->Count, 3u);
    EXPECT_EQ(list->PartialDescriptors[0].Type, CmResourceTypePort);
    EXPECT_EQ(list->PartialDescriptors[0].u.Port.Start.QuadPart, config_.IoBase);
    EXPECT_EQ(list->PartialDescriptors[1].Type, CmResourceTypeMemory);
    EXPECT_EQ(static_cast<uint64_t>(list->PartialDescriptors[1].u.Memory.Start.QuadPart), config_.MmioBase);
    EXPECT_EQ(list->PartialDescriptors[1].u.Memory.Length, 256u);
    EXPECT_EQ(list->PartialDescriptors[2].Type, CmResourceTypeInterrupt);
    EXPECT_EQ(list->PartialDescriptors[2].u.Interrupt.Vector, config_.InterruptVector);

    AddAdapter();
    // A reference, so the change to NullResourceList further down reaches the host as well.
    auto& knobs = host_.DeviceKnobsOf(1);
    knobs.OmitInterrupt = true;
    knobs.ExtraMemory = true;
    knobs.ZeroLengthPort = true;
    ASSERT_EQ(LoadMini(), STATUS_SUCCESS);
    PCM_PARTIAL_RESOURCE_LIST given = nullptr;
    // Failing on purpose leaves the adapter uninitialized, so the same handler can run again with
    // other knobs. The list is read after the failed call, so it has to outlive that call.
    Mini().initialize = [&](NDIS_HANDLE, PNDIS_MINIPORT_INIT_PARAMETERS params) {
        given = params->AllocatedResources;
        return NDIS_STATUS_FAILURE;
    };
    EXPECT_EQ(host_.InitializeAdapter(1), NDIS_STATUS_FAILURE);
    ASSERT_NE(given, nullptr);
    ASSERT_EQ(given->Count, 3u);
    EXPECT_EQ(given->PartialDescriptors[0].u.Port.Length, 0u);
    // With the interrupt left out, the extra memory range takes the third place, and the count
    // stays 3.
    EXPECT_EQ(given->PartialDescriptors[2].Type, CmResourceTypeMemory);
    knobs.NullResourceList = true;
    EXPECT_EQ(host_.InitializeAdapter(1), NDIS_STATUS_FAILURE);
    // The pointer was not null before, so null here also shows that the handler ran a second time.
    EXPECT_EQ(given, nullptr);
}
