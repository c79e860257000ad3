/*
 * Registers a small NDIS miniport with the simulated host and gives the OID tests their adapter,
 * request helpers and traffic rings. The chip type and Configure hook travel from OidTest::Start
 * through g_driver into Initialize, which runs inside the host's InitializeAdapter; the finished
 * adapter comes back through a map that Adapter(device) searches. SetUp has to load the driver
 * before Start adds a device, and StartTraffic has to run before Transmit or RearmReceive, which
 * write into the rings it allocates. TearDown stops traffic and halts adapters before it resets
 * the shared state.
 */
#include "requests/oid_fixture.h"

#include <cstring>
#include <iterator>
#include <map>

#include <chip_personalities.h>

#include "miniport/miniport.h"
#include "requests/oid_request.h"
#include "requests/offload_config.h"
#include "hw/helpers.h"

namespace qxe::test {

namespace {

// The NDIS entry points are plain functions with no pointer to the fixture, so what Start asks for
// and what Initialize builds pass through one global of this type. ChipType and Configure hold the
// values of the latest Start only, while Adapters gathers an entry for each adapter that came up.
struct TestDriver {
    NDIS_HANDLE DriverHandle = nullptr;
    int ChipType = 46;
    std::function<void(PMP_ADAPTER)> Configure;
    std::map<NDIS_HANDLE, PMP_ADAPTER> Adapters;  // by NDIS adapter handle
};
TestDriver g_driver;

VOID ProcessSgList(PDEVICE_OBJECT, PVOID, PSCATTER_GATHER_LIST, PVOID) {}
// The interrupt is registered only so that the request code can synchronise with it; the
// controller's mask stays closed.
BOOLEAN Isr(NDIS_HANDLE, PBOOLEAN queueDpc, PULONG)
{
    *queueDpc = FALSE;
    // FALSE disclaims the interrupt, and with queueDpc also FALSE no DPC is queued.
    return FALSE;
}
VOID InterruptDpc(NDIS_HANDLE, PVOID, PVOID, PVOID) {}

// Asks for alignment - 1 extra bytes and moves both addresses up by the same delta, so an aligned
// run of size bytes fits wherever the raw block lands. The block keeps the raw address and full
// size, which freeing needs; va and pa give the aligned view. On failure none of the outputs is
// written.
NDIS_STATUS AllocAligned(PMP_ADAPTER a, MP_SHARED_MEMORY* block, ULONG size, ULONG alignment, PVOID* va,
                         NDIS_PHYSICAL_ADDRESS* pa)
{
    const ULONG alloc = size + alignment - 1;
    PVOID raw = nullptr;
    NDIS_PHYSICAL_ADDRESS rawPa{};
    NdisMAllocateSharedMemory(a->AdapterHandle, alloc, TRUE, &raw, &rawPa);
    if (raw == nullptr) {
        return NDIS_STATUS_RESOURCES;
    }
    block->AllocVa = raw;
    block->AllocPa = rawPa;
    block->AllocSize = alloc;
    // Alignment is worked out on the physical address, the one the controller uses. With alignment
    // 64 and a raw address of 0x1010 the remainder is 16 and delta is 48, giving 0x1040; the outer
    // modulo turns 64 into 0 when the address is aligned already.
    const ULONG64 delta = (alignment - (rawPa.QuadPart % alignment)) % alignment;
    *va = static_cast<PUCHAR>(raw) + delta;
    pa->QuadPart = rawPa.QuadPart + delta;
    // A transmit ring therefore starts with DESC_HW_OWNED clear in every slot.
    NdisZeroMemory(*va, size);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetAttributes(NDIS_HANDLE handle, NDIS_MINIPORT_ADAPTER_ATTRIBUTES& attributes)
{
    return NdisMSetMiniportAttributes(handle, &attributes);
}

// Works in stages: registration attributes, hardware resources, adapter fields, then the offload
// and general attributes, which are computed from those fields. Each resource stage runs only
// while status is still success, and a failure frees the adapter before returning. The adapter
// enters the map only at the very end, so Adapter(device) gives null for one that failed.
NDIS_STATUS Initialize(NDIS_HANDLE handle, NDIS_HANDLE, PNDIS_MINIPORT_INIT_PARAMETERS params)
{
    PMP_ADAPTER a = nullptr;
    NDIS_STATUS status = NICAllocAdapter(&a, handle);
    if (status != NDIS_STATUS_SUCCESS) {
        // Covers both ways the allocation can fail: with an adapter already handed back, or with
        // none.
        if (a != nullptr) {
            NICFreeAdapter(a);
        }
        return status;
    }

    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    auto& r = attributes.RegistrationAttributes;
    r.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, 1,
                USHORT(NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1)};
    // NDIS passes this pointer back as the context of later calls, which is how Halt and Send find
    // their adapter.
    r.MiniportAdapterContext = a;
    r.AttributeFlags = NDIS_MINIPORT_ATTRIBUTES_HARDWARE_DEVICE | NDIS_MINIPORT_ATTRIBUTES_BUS_MASTER;
    r.InterfaceType = NdisInterfacePci;
    status = SetAttributes(handle, attributes);

    for (ULONG i = 0; status == NDIS_STATUS_SUCCESS && i < params->AllocatedResources->Count; i++) {
        const auto& d = params->AllocatedResources->PartialDescriptors[i];
        // Only the first memory range is mapped; once CSRAddress is set, later memory descriptors
        // are passed over.
        if (d.Type == CmResourceTypeMemory && a->CSRAddress == nullptr) {
            PVOID va = nullptr;
            status = NdisMMapIoSpace(&va, handle, d.u.Memory.Start, HW_WINDOW_SIZE);
            a->CSRAddress = static_cast<PUCHAR>(va);
        }
    }
    if (status == NDIS_STATUS_SUCCESS) {
        NDIS_SG_DMA_DESCRIPTION dma{};
        dma.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, NDIS_SG_DMA_DESCRIPTION_REVISION_1,
                      USHORT(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
        dma.Flags = NDIS_SG_DMA_64_BIT_ADDRESS;
        dma.MaximumPhysicalMapping = 0x10000;
        dma.ProcessSGListHandler = ProcessSgList;
        status = NdisMRegisterScatterGatherDma(handle, &dma, &a->NdisSgDmaHandle);
    }
    if (status == NDIS_STATUS_SUCCESS) {
        NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS interrupt{};
        interrupt.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, NDIS_MINIPORT_INTERRUPT_REVISION_1,
                            USHORT(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
        interrupt.InterruptHandler = Isr;
        interrupt.InterruptDpcHandler = InterruptDpc;
        status = NdisMRegisterInterruptEx(handle, a, &interrupt, &a->InterruptHandle);
        if (status == NDIS_STATUS_SUCCESS) {
            // Set only after registration succeeded, so the flag tells whether InterruptHandle
            // holds a live registration.
            a->Flags |= fMP_ADAPTER_INTERRUPT_IN_USE;
        }
    }
    if (status == NDIS_STATUS_SUCCESS) {
        status = AllocAligned(a, &a->TallyMem, TALLY_BLOCK_SIZE, TALLY_BLOCK_SIZE, &a->TallyVa, &a->TallyPa);
    }
    // The common exit for the resource stages, so NICFreeAdapter can be given an adapter on which
    // only some of them have run.
    if (status != NDIS_STATUS_SUCCESS) {
        NICFreeAdapter(a);
        return status;
    }

    // Defaults for a connected gigabit adapter in D0 with a single receive queue. They are set
    // before Configure runs, so a test only has to change the fields it cares about.
    a->ChipType = ULONG(g_driver.ChipType);
    // Chip type 0 and types from 7 up count as PCI Express; types 1 to 6 do not.
    a->IsPciExpress = g_driver.ChipType == 0 || g_driver.ChipType >= 7;
    a->CurrentPowerState = NdisDeviceStateD0;
    a->NextPowerState = NdisDeviceStateD0;
    a->MaxFrameSize = 1514;
    a->NumTcb = 16;
    a->nRecvRfd[0] = 64;
    a->RssQueueCount = 1;
    a->MaxRssQueues = 1;
    a->CurrentSpeed = 1000;
    a->MediaState = MediaConnectStateConnected;
    a->RDBSize = 7;
    a->WatchdogEnabled = 1;   // start-up ends with the watchdog running (its timer is not built)
    std::memcpy(a->PermanentAddress, OidTest::kStation, 6);
    std::memcpy(a->CurrentAddress, OidTest::kStation, 6);
    // Start may be called without a hook, and calling an empty std::function would throw.
    if (g_driver.Configure) {
        g_driver.Configure(a);
    }
    NICReadDiagAccessCode(a);   // as the driver's start-up does

    NDIS_STATUS ignored;
    ULONG length = 0;
    // The attributes structure is a union, so anything left from the registration stage would be
    // read as offload fields.
    std::memset(&attributes, 0, sizeof(attributes));
    NICBuildOffloadConfig(a, &attributes.OffloadAttributes, &ignored, &length);
    status = SetAttributes(handle, attributes);

    std::memset(&attributes, 0, sizeof(attributes));
    auto& g = attributes.GeneralAttributes;
    // The general attributes only point to these records, so they have to live until SetAttributes
    // has returned; declared inside the branches below they would be gone by then.
    NDIS_PM_CAPABILITIES pm;
    NDIS_PNP_CAPABILITIES pnp;
    NDIS_STATUS pmStatus = NDIS_STATUS_SUCCESS;
    if (NdisAtLeast(0x620)) {
        g.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, 2,
                    USHORT(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2)};
        NICFillPmCapabilities(a, &pm, &pmStatus, &length);
        // A null pointer reports an adapter without power management, so a failed fill does not
        // stop the initialize.
        g.PowerManagementCapabilitiesEx = pmStatus == NDIS_STATUS_SUCCESS ? &pm : nullptr;
    } else {
        g.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, 1,
                    USHORT(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1)};
        NICFillPmCapabilities(a, &pnp, &pmStatus, &length);
        g.PowerManagementCapabilities = pmStatus == NDIS_STATUS_SUCCESS ? &pnp : nullptr;
    }
    NDIS_RECEIVE_SCALE_CAPABILITIES rss;
    // With one queue the pointer stays null from the memset, which reports no receive-side
    // scaling.
    if (a->RssQueueCount >= 2) {
        NICFillRssCapabilities(a, &rss);
        g.RecvScaleCapabilities = &rss;
    }
    g.MediaType = NdisMedium802_3;
    g.PhysicalMediumType = NdisPhysicalMedium802_3;
    g.MtuSize = 1500;
    g.MaxMulticastListSize = MP_MAX_MCAST_LIST;
    g.MacAddressLength = 6;
    std::memcpy(g.PermanentMacAddress, a->PermanentAddress, 6);
    std::memcpy(g.CurrentMacAddress, a->CurrentAddress, 6);
    // The length is in bytes, not entries: 72 four-byte codes give 288.
    g.SupportedOidList = const_cast<PNDIS_OID>(SupportedOidList);
    g.SupportedOidListLength = SupportedOidCount * sizeof(NDIS_OID);
    if (status == NDIS_STATUS_SUCCESS) {
        status = SetAttributes(handle, attributes);
    }
    if (status != NDIS_STATUS_SUCCESS) {
        NICFreeAdapter(a);
        return status;
    }
    g_driver.Adapters[handle] = a;
    return NDIS_STATUS_SUCCESS;
}

// Pended requests are aborted while the adapter still exists. The map entry goes next, because the
// erase reads AdapterHandle from the adapter, and the memory goes last, so Adapter(device) cannot
// return a freed pointer.
VOID Halt(NDIS_HANDLE context, NDIS_HALT_ACTION)
{
    auto a = static_cast<PMP_ADAPTER>(context);
    NICAbortPendedOidRequests(a, TRUE);
    g_driver.Adapters.erase(a->AdapterHandle);
    NICFreeAdapter(a);
}

// Undoes OidTestDriverEntry in reverse order, so tracing outlives the registration.
VOID Unload(PDRIVER_OBJECT driverObject)
{
    NdisMDeregisterMiniportDriver(g_driver.DriverHandle);
    QxeTraceCleanup(driverObject);
}

NDIS_STATUS Pause(NDIS_HANDLE, PNDIS_MINIPORT_PAUSE_PARAMETERS) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS Restart(NDIS_HANDLE, PNDIS_MINIPORT_RESTART_PARAMETERS) { return NDIS_STATUS_SUCCESS; }
// Nothing is sent from here, but the lists still have to be completed, since their owner waits to
// get them back. Test frames reach the controller through OidTest::Transmit instead.
VOID Send(NDIS_HANDLE context, PNET_BUFFER_LIST lists, NDIS_PORT_NUMBER, ULONG flags)
{
    for (PNET_BUFFER_LIST l = lists; l != nullptr; l = NET_BUFFER_LIST_NEXT_NBL(l)) {
        NET_BUFFER_LIST_STATUS(l) = NDIS_STATUS_FAILURE;
    }
    NdisMSendNetBufferListsComplete(static_cast<PMP_ADAPTER>(context)->AdapterHandle, lists,
                                    (flags & NDIS_SEND_FLAGS_DISPATCH_LEVEL) ? NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL : 0);
}
VOID Return(NDIS_HANDLE, PNET_BUFFER_LIST, ULONG) {}
VOID CancelSend(NDIS_HANDLE, PVOID) {}
BOOLEAN CheckForHang(NDIS_HANDLE) { return FALSE; }
// Finishes at once; FALSE in addressingReset tells NDIS that it need not restore the packet filter
// and multicast list.
NDIS_STATUS Reset(NDIS_HANDLE, PBOOLEAN addressingReset)
{
    *addressingReset = FALSE;
    return NDIS_STATUS_SUCCESS;
}
VOID PnP(NDIS_HANDLE, PNET_DEVICE_PNP_EVENT) {}
VOID ShutdownHandler(NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {}

extern "C" NTSTATUS OidTestDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    QxeTraceInit(driverObject, registryPath);
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS c{};
    c.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
    // The direct OID handlers belong to revision 2 of the structure. The older revision's size
    // ends before them, so they are set in this branch only.
    if (NdisAtLeast(0x620)) {
        c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
        c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
        c.DirectOidRequestHandler = MPDirectOidRequest;
        c.CancelDirectOidRequestHandler = MPCancelDirectOidRequest;
    } else {
        c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    }
    c.MajorNdisVersion = 6;
    c.MinorNdisVersion = Build().MinorNdisVersion();
    c.MajorDriverVersion = 1;
    c.InitializeHandlerEx = Initialize;
    c.HaltHandlerEx = Halt;
    c.UnloadHandler = Unload;
    c.PauseHandler = Pause;
    c.RestartHandler = Restart;
    c.OidRequestHandler = MPOidRequest;
    c.SendNetBufferListsHandler = Send;
    c.ReturnNetBufferListsHandler = Return;
    c.CancelSendHandler = CancelSend;
    c.CheckForHangHandlerEx = CheckForHang;
    c.ResetHandlerEx = Reset;
    c.DevicePnPEventNotifyHandler = PnP;
    c.ShutdownHandlerEx = ShutdownHandler;
    c.CancelOidRequestHandler = MPCancelOidRequest;
    NDIS_STATUS status = NdisMRegisterMiniportDriver(driverObject, registryPath, nullptr, &c, &g_driver.DriverHandle);
    // The unload handler is not called for a driver whose entry failed, so tracing has to be
    // closed here.
    if (status != NDIS_STATUS_SUCCESS) {
        QxeTraceCleanup(driverObject);
    }
    return status;
}

// The 16-byte receive descriptor: the first half of the long form.
struct RxDesc16 {
    USHORT Word0;
    USHORT Status;
    USHORT VlanTag;
    USHORT Info;
    ULONG64 BufferAddress;
};
// StartTraffic sizes the receive ring as kRxSlots * 16, so a larger struct would run past the
// ring's end.
static_assert(sizeof(RxDesc16) == 16);

constexpr ULONG kTxSlots = 16;
constexpr ULONG kRxSlots = 64;
// Buffers lie back to back, slot i at i * 2048. Transmit uses one descriptor per frame, so a frame
// has to fit in one buffer.
constexpr ULONG kBufferSize = 2048;

}  // namespace

// The 14-byte header is written over the filled frame, so the fill pattern begins at byte 14; type
// 0x0800 is IPv4. A length of 20 is raised to 60, the Ethernet minimum without its checksum, while
// 64 stays 64.
std::vector<uint8_t> EthernetFrame(const uint8_t (&destination)[6], size_t length, uint8_t fill)
{
    std::vector<uint8_t> frame(length < 60 ? 60 : length, fill);
    std::memcpy(frame.data(), destination, 6);
    std::memcpy(frame.data() + 6, "\x02\xAA\xBB\xCC\xDD\xEE", 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    return frame;
}

void OidTest::SetUp()
{
    DriverTest::SetUp();
    g_driver = TestDriver();
    Host().LoadLinkedDriver(OidTestDriverEntry);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
}

void OidTest::TearDown()
{
    for (int d = 0; d < Host().DeviceCount(); d++) {
        // Adapters that never started or were halted by the test itself are left alone.
        if (Host().StateOf(d) != host::AdapterState::Created && Host().StateOf(d) != host::AdapterState::Halted) {
            // The test driver's halt only frees: the engines StartTraffic turned on go off the
            // way they came on, before their rings are given back.
            if (d < int(std::size(traffic_)) && traffic_[d]) {
                Dev(d).MmioWrite(0x37, 1, 0);
            }
            Host().HaltAdapter(d);
        }
    }
    DriverTest::TearDown();
    // Drops the Configure hook, whose captures may refer to locals of the finished test. It comes
    // last because Halt and Unload still use this state.
    g_driver = TestDriver();
}

// The hook and chip type have to be stored before InitializeAdapter, which reads them through
// Initialize. A failed initialize is recorded as a test failure but does not end the test; the
// index is returned all the same.
int OidTest::Start(int chipType, const std::function<void(PMP_ADAPTER)>& configure)
{
    const int device = AddDevice(sim::PersonalityFor(chipType));
    g_driver.ChipType = chipType;
    g_driver.Configure = configure;
    EXPECT_EQ(Host().InitializeAdapter(device), NDIS_STATUS_SUCCESS);
    return device;
}

PMP_ADAPTER OidTest::Adapter(int device)
{
    auto it = g_driver.Adapters.find(Host().AdapterHandle(device));
    return it == g_driver.Adapters.end() ? nullptr : it->second;
}

host::OidResult OidTest::Query(NDIS_OID oid, ULONG length, int device, KIRQL irql)
{
    return Host().Query(device, oid, length, irql);
}

host::OidResult OidTest::Set(NDIS_OID oid, const std::vector<uint8_t>& data, int device, KIRQL irql)
{
    return Host().Set(device, oid, data, irql);
}

// Gives 0 when the answer is too short, so a test expecting 0 should check the status as well.
// Only the buffer size is tested, not BytesWritten: bytes the driver left alone are read too.
uint32_t OidTest::U32(const host::OidResult& r, size_t offset)
{
    uint32_t v = 0;
    if (r.Data.size() >= offset + 4) {
        std::memcpy(&v, r.Data.data() + offset, 4);
    }
    return v;
}

uint64_t OidTest::U64(const host::OidResult& r, size_t offset)
{
    uint64_t v = 0;
    if (r.Data.size() >= offset + 8) {
        std::memcpy(&v, r.Data.data() + offset, 8);
    }
    return v;
}

// The order matters: memory, descriptors, ring addresses, and only then the engines, which would
// otherwise fetch from whatever the address registers held. The device index has to be below 4,
// the size of traffic_ and nextTx_.
void OidTest::StartTraffic(int device)
{
    PMP_ADAPTER a = Adapter(device);
    ASSERT_NE(a, nullptr);
    PVOID rxBuffers = nullptr;
    NDIS_PHYSICAL_ADDRESS rxBuffersPa{};
    PVOID txBuffers = nullptr;
    NDIS_PHYSICAL_ADDRESS txBuffersPa{};
    Run([&] {
        ASSERT_EQ(AllocAligned(a, &a->TxDescMem, kTxSlots * TX_DESC_SIZE, 256, &a->TxDescVa, &a->TxDescPa), 0);
        ASSERT_EQ(AllocAligned(a, &a->RxDescMem[0], kRxSlots * 16, 256, &a->RxDescVa[0], &a->RxDescPa[0]), 0);
        // The frame buffers are recorded in the adapter's own memory fields, like the rings, so
        // that they are released with the adapter.
        ASSERT_EQ(AllocAligned(a, &a->TxPatchBuffer, kTxSlots * kBufferSize, 64, &txBuffers, &txBuffersPa), 0);
        ASSERT_EQ(AllocAligned(a, &a->RfdBlock[0], kRxSlots * kBufferSize, 64, &rxBuffers, &rxBuffersPa), 0);
    });
    auto* tx = static_cast<TX_DESC*>(a->TxDescVa);
    for (ULONG i = 0; i < kTxSlots; i++) {
        tx[i].DescBufferAddress = txBuffersPa.QuadPart + i * kBufferSize;
    }
    auto* rx = static_cast<RxDesc16*>(a->RxDescVa[0]);
    for (ULONG i = 0; i < kRxSlots; i++) {
        rx[i].BufferAddress = rxBuffersPa.QuadPart + i * kBufferSize;
    }
    RearmReceive(device);

    sim::Device& d = Dev(device);
    // Each 64-bit ring address is written as two halves: 0x123456700 becomes 0x23456700 and 1.
    d.MmioWrite(0x20, 4, uint32_t(a->TxDescPa.QuadPart));
    d.MmioWrite(0x24, 4, uint32_t(a->TxDescPa.QuadPart >> 32));
    d.MmioWrite(0xE4, 4, uint32_t(a->RxDescPa[0].QuadPart));
    d.MmioWrite(0xE8, 4, uint32_t(a->RxDescPa[0].QuadPart >> 32));
    d.MmioWrite(0xDA, 2, 1536);
    for (unsigned i = 0; i < 6; i++) {
        d.PokeReg(i, 1, kStation[i]);
    }
    d.MmioWrite(0x37, 1, 0x0C);
    traffic_[device] = true;
    d.Partner().LinkUp(1000, true);
    nextTx_[device] = 0;
}

// Takes the slots in turn, 0 to 15 and then 0 again, and relies on a slot's earlier frame being
// gone when its turn returns. It then advances simulated time until the device has no event left,
// for at most 1000 steps, so results can be checked on return.
void OidTest::Transmit(const std::vector<uint8_t>& frame, int device)
{
    PMP_ADAPTER a = Adapter(device);
    auto* tx = static_cast<TX_DESC*>(a->TxDescVa);
    const int slot = nextTx_[device];
    nextTx_[device] = (slot + 1) % kTxSlots;
    uint8_t* buffer = Host().DmaTranslate(tx[slot].DescBufferAddress, frame.size());
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, frame.data(), frame.size());
    tx[slot].DescVlanInfo = 0;
    // Written after the buffer and the VLAN word, because the ownership bit gives the descriptor
    // to the controller. The whole word is rebuilt for each send, so slot 15 has to get
    // DESC_RING_END again every time.
    tx[slot].DescCmdStatus = DESC_HW_OWNED | DESC_FIRST_FRAG | DESC_LAST_FRAG |
                             (slot == int(kTxSlots) - 1 ? DESC_RING_END : 0) | ULONG(frame.size());
    Dev(device).MmioWrite(0x38, 1, TX_POLL_NPQ);
    // The controller fetches and sends at its own time.
    for (int i = 0; i < 1000 && Dev(device).NextEventTime() != UINT64_MAX; i++) Host().AdvanceTime(5);
}

// Buffer addresses stay as StartTraffic set them. Status is written after Word0 because 0x8000
// hands the descriptor over; slot 63 gets 0xC000, the extra bit marking the end of the ring.
void OidTest::RearmReceive(int device)
{
    auto* rx = static_cast<RxDesc16*>(Adapter(device)->RxDescVa[0]);
    for (ULONG i = 0; i < kRxSlots; i++) {
        rx[i].Word0 = USHORT(kBufferSize);
        rx[i].Status = USHORT(0x8000 | (i == kRxSlots - 1 ? 0x4000 : 0));
    }
}

}  // namespace qxe::test
