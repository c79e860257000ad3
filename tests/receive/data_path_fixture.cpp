/*
 * Runs the driver's data path inside a small test miniport and drives it from a gtest fixture.
 * SetUp loads DataPathHarnessEntry as the driver entry. Start copies the test's options into
 * g_options and adds a simulated device, and initializing that device calls HarnessInitialize,
 * which reads the options while it builds the adapter. The options must therefore be stored before
 * the adapter is initialized. Afterwards pause, restart, OID, reset and halt calls go to the
 * Harness handlers, while sends, returns and interrupts go straight to the driver's handlers.
 * TearDown halts, unloads and then checks for leaked pool and verifier failures.
 */
#include "receive/data_path_fixture.h"

#include <cstring>

#include <qxe_spaces.h>
#include "chip_personalities.h"

#include "hw/chip.h"
#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "hw_access.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/rx_internal.h"
#include "miniport/send.h"
#include "miniport/shared_memory.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/rx_tuning.h"
#include "support/driver_fixture.h"

namespace qxe::test {

namespace {

// The miniport handlers have no parameter for test options, so they read this shared copy. Start
// replaces it whole, so no setting carries over from an earlier Start.
DataPathOptions g_options;
// Filled in by the registration in DataPathHarnessEntry and needed again by HarnessUnload to
// deregister.
NDIS_HANDLE g_driverHandle = nullptr;

// The RSS key the tests program (the well-known verification key of the Toeplitz hash).
constexpr uint8_t kRssKey[40] = {0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
                                 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
                                 0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa};

// Must run before the register window is mapped and the interrupt registered, because NDIS wants
// the registration attributes before a miniport claims hardware resources. The context stored here
// is the pointer that halt, pause, restart, OID and reset receive and cast back to PMP_ADAPTER.
NDIS_STATUS SetAttributes(NDIS_HANDLE handle, PMP_ADAPTER a)
{
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    auto& r = attributes.RegistrationAttributes;
    r.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, 2,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_2)};
    r.MiniportAdapterContext = a;
    r.AttributeFlags = NDIS_MINIPORT_ATTRIBUTES_HARDWARE_DEVICE | NDIS_MINIPORT_ATTRIBUTES_BUS_MASTER;
    r.InterfaceType = NdisInterfacePci;
    return NdisMSetMiniportAttributes(handle, &attributes);
}

// Copies both MAC addresses out of the adapter, so they have to be filled in before this call.
NDIS_STATUS SetGeneralAttributes(NDIS_HANDLE handle, PMP_ADAPTER a)
{
    // Static, so the pointer placed in SupportedOidList stays valid after the function returns.
    // The length passed with it is in bytes, not entries.
    static NDIS_OID oids[] = {OID_GEN_SUPPORTED_LIST, OID_GEN_LINK_SPEED};
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof(attributes));
    auto& g = attributes.GeneralAttributes;
    g.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, 2,
                static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2)};
    g.MacAddressLength = 6;
    std::memcpy(g.PermanentMacAddress, a->PermanentAddress, 6);
    std::memcpy(g.CurrentMacAddress, a->CurrentAddress, 6);
    g.SupportedOidList = oids;
    g.SupportedOidListLength = sizeof(oids);
    return NdisMSetMiniportAttributes(handle, &attributes);
}

// Maps the first memory resource and ignores later ones. A missing list, a list without a memory
// entry and a failed mapping all give FALSE, and CSRAddress is then left unset.
BOOLEAN MapWindow(PMP_ADAPTER a, PNDIS_MINIPORT_INIT_PARAMETERS params)
{
    PNDIS_RESOURCE_LIST list = params->AllocatedResources;
    if (list == nullptr) {
        return FALSE;
    }
    for (ULONG i = 0; i < list->Count; i++) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list->PartialDescriptors[i];
        if (d.Type == CmResourceTypeMemory) {
            PVOID va = nullptr;
            if (NdisMMapIoSpace(&va, a->AdapterHandle, d.u.Memory.Start, HW_WINDOW_SIZE) != NDIS_STATUS_SUCCESS) {
                return FALSE;
            }
            a->CSRAddress = static_cast<PUCHAR>(va);
            return TRUE;
        }
    }
    return FALSE;
}

// Receive-side scaling as the RSS request leaves it: key, hash types, the indirection maps
// and the processor of each queue.
void ProgramRss(PMP_ADAPTER a)
{
    // With fewer than two queues there is nothing to spread, so RssActive and the registers stay
    // as they were.
    const ULONG queues = a->RssQueueCount;
    if (queues < 2) {
        return;
    }
    a->RssActive = 1;
    for (ULONG word = 0; word < 10; word++) {
        ULONG value = 0;
        // Ten words cover the 40 key bytes at offsets 0x90 to 0xB4, just below the configuration
        // at 0xB8. Copying the bytes keeps their memory order, so on a little-endian machine the
        // first key byte of each word becomes its low byte.
        std::memcpy(&value, kRssKey + word * 4, 4);
        HwExtMacWrite(a, EXT_MAC_SPACE_MAC, 0x90 + word * 4, value);
    }
    // TCP/IPv4 and IPv4 hashing, a table of 128 entries, four queues when there are four.
    const ULONG config = 0x3 | (7u << 8) | (queues == 4 ? 0x10000u : 0);
    // Four queues give 0x10703, two queues 0x703.
    HwExtMacWrite(a, EXT_MAC_SPACE_MAC, 0xB8, config);
    // Entry i goes to queue i mod queues: bit 0 of the queue in the map at 0x90, bit 1 at 0xA0.
    for (ULONG word = 0; word < 4; word++) {
        ULONG low = 0;
        ULONG high = 0;
        for (ULONG bit = 0; bit < 32; bit++) {
            // Counting with word * 32 keeps the rotation going across words, which matters when
            // the queue count does not divide 32. With four queues the entries run 0, 1, 2, 3, so
            // each low word is 0xAAAAAAAA and each high word 0xCCCCCCCC. With two queues the high
            // words are 0.
            const ULONG queue = (word * 32 + bit) % queues;
            low |= (queue & 1) << bit;
            high |= ((queue >> 1) & 1) << bit;
        }
        HwWriteReg32(a, RssTableReg + word * 4, low);
        HwWriteReg32(a, RssTableReg + 0x10 + word * 4, high);
    }
    // Covers all possible queues, so those beyond the queue count are marked invalid. The low bit
    // of RssCpuMapSeq selects which of the maps is written, and queue q is assigned to processor
    // q.
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        a->RssCpuMaps[a->RssCpuMapSeq & 1].QueueValid[q] = q < queues;
        a->RssCpuMaps[a->RssCpuMapSeq & 1].QueueCpu[q] = q;
    }
}

// Builds the adapter in dependency order: attributes, register window, chip identity,
// capabilities, DMA, rings, interrupt, MAC configuration and finally the watchdog timer. The
// adapter is left paused, and HarnessRestart sets it running.
NDIS_STATUS HarnessInitialize(NDIS_HANDLE handle, NDIS_HANDLE, PNDIS_MINIPORT_INIT_PARAMETERS params)
{
    PMP_ADAPTER a = nullptr;
    NDIS_STATUS status = NICAllocAdapter(&a, handle);
    // Failure returns go through this lambda. It captures the pointer by reference, so it sees
    // what NICAllocAdapter stored and frees nothing if that is still null.
    auto fail = [&](NDIS_STATUS s) {
        if (a != nullptr) {
            NICFreeAdapter(a);
        }
        return s;
    };
    if (status != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    a->AdapterHandle = handle;
    if ((status = NICReadRegParameters(a)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    if ((status = SetAttributes(handle, a)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    if (!MapWindow(a, params)) {
        return fail(NDIS_STATUS_RESOURCES);
    }
    UCHAR config[64] = {};
    NdisMGetBusData(handle, PCI_WHICHSPACE_CONFIG, 0, config, sizeof(config));
    // PCI configuration space is little-endian, so the byte at the lower offset is the low half:
    // 0x34 followed by 0x12 gives 0x1234. The shift binds tighter than the OR.
    a->VendorID = static_cast<USHORT>(config[0] | config[1] << 8);
    a->DeviceID = static_cast<USHORT>(config[2] | config[3] << 8);
    a->RevisionID = config[8];
    a->SubVendorID = static_cast<USHORT>(config[0x2C] | config[0x2D] << 8);
    a->SubSystemID = static_cast<USHORT>(config[0x2E] | config[0x2F] << 8);

    if (!NICIdentifyChip(a)) {
        return fail(NDIS_STATUS_ADAPTER_NOT_FOUND);
    }
    NICSetChipCapFlag(a);
    HwApplyBiosSetting(a);
    NICReadPciIds(a);
    NICApplyPlatformQuirks(a);
    NICSetHwCapabilities2(a);
    NICSetRssQueueCapability(a);
    // Constants rather than the host's real processor count, so later steps that use them do not
    // vary with the machine running the tests.
    a->ProcessorCount = 4;
    a->RssCpuTableEntries = 4;
    NICSetHwCapabilities(a);
    // The hook's changes are in place for the DMA, FIFO, jumbo and ring calls below, which may in
    // turn adjust the same fields.
    if (g_options.BeforeRings) {
        g_options.BeforeRings(a);
    }
    NICSet64BitDma(a);
    NICSetChipFifoDefaults(a);
    NICClampJumboSize(a);
    // Derived after NICClampJumboSize because it reads the resulting JumboPacket. 1514 is kept as
    // it is, while 9014 would give 9010.
    a->MaxFrameSize = a->JumboPacket == 1514 ? 1514 : a->JumboPacket - 4u;
    NICAdjustOffloadForChip(a);
    NICAdjustSendResources(a);

    // Set before SetGeneralAttributes reports the addresses and HwSetupIAAddress runs. UdpFrame
    // later uses CurrentAddress as the destination of its frames.
    static const UCHAR address[6] = {0x00, 0x1D, 0x2F, 0x12, 0x34, 0x56};
    std::memcpy(a->PermanentAddress, address, 6);
    std::memcpy(a->CurrentAddress, address, 6);
    if ((status = SetGeneralAttributes(handle, a)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }

    NDIS_SG_DMA_DESCRIPTION dma;
    std::memset(&dma, 0, sizeof(dma));
    dma.Header = {NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION, NDIS_SG_DMA_DESCRIPTION_REVISION_1,
                  static_cast<USHORT>(NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1)};
    dma.Flags = a->DmaAddress64 ? NDIS_SG_DMA_64_BIT_ADDRESS : 0;
    dma.MaximumPhysicalMapping = 1514;
    dma.ProcessSGListHandler = MpProcessSGList;
    if ((status = NdisMRegisterScatterGatherDma(handle, &dma, &a->NdisSgDmaHandle)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    a->Flags |= fMP_ADAPTER_SG_DMA_REGISTERED;
    // NDIS fills in this size during the registration, so it can be read only after the call
    // succeeds.
    a->ScatterGatherListSize = dma.ScatterGatherListSize;

    if ((status = NICAllocMemory(a)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    NICInitSend(a);
    // The second send queue is allocated and initialized only when priority or VLAN tagging is
    // configured.
    if (a->PriorityVLANTag != 0) {
        if ((status = NICAllocMemoryHPQ(a)) != NDIS_STATUS_SUCCESS) {
            return fail(status);
        }
        NICInitSendHPQ(a);
    }
    for (ULONG q = 0; q < a->RssQueueCount; q++) {
        if ((status = NICInitRecv(a, q)) != NDIS_STATUS_SUCCESS) {
            return fail(status);
        }
    }
    // The table is optional and its size is given in bytes. With 16 bytes and two queues,
    // processors 0 to 3 map to queues 0, 1, 0, 1.
    if (PULONG table = a->RssCpuMaps[a->RssCpuMapSeq & 1].CpuToQueue) {
        for (ULONG cpu = 0; cpu < a->RssCpuToQueueTableSize / sizeof(ULONG); cpu++) {
            table[cpu] = cpu % a->RssQueueCount;
        }
    }

    // The handlers can be called as soon as they are registered, so the device's interrupts are
    // turned off first.
    NICDisableInterrupt(a);
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS chars;
    std::memset(&chars, 0, sizeof(chars));
    chars.Header = {NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT, NDIS_MINIPORT_INTERRUPT_REVISION_1,
                    static_cast<USHORT>(NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1)};
    const ULONG queues = a->RssQueueCount;
    // One queue uses the plain handler, two or three the two-processor one, four or more the
    // four-processor one. The message handler below must follow the same split.
    chars.InterruptHandler = queues < 2 ? MPIsr : queues < 4 ? MPIsr_RSS_2_CPUs : MPIsr_RSS_4_CPUs;
    chars.InterruptDpcHandler = MPInterruptDpc;
    chars.MsiSupported = a->MsiSupported;
    chars.MessageInterruptHandler =
        queues < 2 ? MPMessageIsr : queues < 4 ? MPMessageIsr_RSS_2_CPUs : MPMessageIsr_RSS_4_CPUs;
    chars.MessageInterruptDpcHandler = MPMessageInterruptDpc;
    if ((status = NdisMRegisterInterruptEx(handle, a, &chars, &a->InterruptHandle)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    // NDIS writes the interrupt type and the message table into the characteristics when
    // registration succeeds, so both are copied back afterwards.
    a->InterruptType = chars.InterruptType;
    a->MessageInfoTable = chars.MessageInfoTable;
    a->Flags |= fMP_ADAPTER_INTERRUPT_IN_USE;

    a->MediaState = MediaConnectStateUnknown;
    a->MediaDuplexState = MediaDuplexStateUnknown;
    a->LinkSpeedBps = NDIS_LINK_SPEED_UNKNOWN;
    a->CurrentPowerState = NdisDeviceStateD0;
    a->NextPowerState = NdisDeviceStateD0;
    HwConfigure(a, FALSE, TRUE);
    HwSetupIAAddress(a);
    HwClearAllCounters(a);
    // Done after HwConfigure, so the RSS registers are written on top of the general
    // configuration.
    if (g_options.ProgramRss) {
        ProgramRss(a);
    }
    a->PacketFilter = g_options.PacketFilter;

    a->AdapterState = MP_ADAPTER_PAUSED;
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        InterlockedIncrement(&a->DpcRefCount[q]);
    }
    a->LinkWaitCount = 0;
    a->Flags |= fMP_ADAPTER_LINK_DETECTION;

    // The reference is taken before the timer exists, so the count already covers it when it is
    // armed below.
    InterlockedIncrement(&a->WatchdogTimerRefCount);
    NDIS_TIMER_CHARACTERISTICS timer;
    std::memset(&timer, 0, sizeof(timer));
    timer.Header = {NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS, NDIS_TIMER_CHARACTERISTICS_REVISION_1,
                    static_cast<USHORT>(NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1)};
    timer.AllocationTag = MP_MEMORY_TAG;
    timer.TimerFunction = MpLinkDetectionTimerThunk;
    timer.FunctionContext = a;
    if ((status = NdisAllocateTimerObject(handle, &timer, &a->WatchdogTimer)) != NDIS_STATUS_SUCCESS) {
        return fail(status);
    }
    a->WatchdogEnabled = 1;
    NdisAcquireSpinLock(&a->Lock);
    // Arming is the last step, so the link detection callback finds a completely built adapter.
    // The call is made with Lock held.
    MpArmTimerLocked(a, MpWatchdogTimerRefs(a), MP_WATCHDOG_LINK_DETECT_DUE);
    NdisReleaseSpinLock(&a->Lock);
    return NDIS_STATUS_SUCCESS;
}

// Tears down in the order that keeps users of the adapter ahead of its release: timer, data path,
// queued sends, interrupt, then the memory.
VOID HarnessHalt(NDIS_HANDLE context, NDIS_HALT_ACTION)
{
    auto a = static_cast<PMP_ADAPTER>(context);
    NICCancelLinkDetectTimer(a, TRUE);
    // Reception and transmission stop before the memory goes.
    MpAcquireDataPathLocks(a, FALSE);
    NICStopSendRecv(a, FALSE, FALSE, TRUE);
    MpReleaseDataPathLocks(a, FALSE);
    // The data path locks include SendLock and spin locks are not recursive, so it is taken again
    // only after those have been released.
    NdisAcquireSpinLock(&a->SendLock);
    MpFreeSendNetBufferLists(a, FALSE);
    NdisReleaseSpinLock(&a->SendLock);
    // Deregistration waits for running interrupt handlers and DPCs to finish, so it has to come
    // before the adapter they use is freed.
    NdisMDeregisterInterruptEx(a->InterruptHandle);
    a->InterruptHandle = nullptr;
    a->Flags &= ~fMP_ADAPTER_INTERRUPT_IN_USE;
    NICFreeAdapter(a);
}

// Changes only the state and returns success instead of pending, so NDIS takes the pause as
// complete at once.
NDIS_STATUS HarnessPause(NDIS_HANDLE context, PNDIS_MINIPORT_PAUSE_PARAMETERS)
{
    static_cast<PMP_ADAPTER>(context)->AdapterState = MP_ADAPTER_PAUSED;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS HarnessRestart(NDIS_HANDLE context, PNDIS_MINIPORT_RESTART_PARAMETERS)
{
    static_cast<PMP_ADAPTER>(context)->AdapterState = MP_ADAPTER_RUNNING;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS HarnessOid(NDIS_HANDLE context, PNDIS_OID_REQUEST request)
{
    return g_options.Oid ? g_options.Oid(static_cast<PMP_ADAPTER>(context), request) : NDIS_STATUS_NOT_SUPPORTED;
}
NDIS_STATUS HarnessSetOptions(NDIS_HANDLE, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
// FALSE reports no hang, so NDIS does not start a reset on account of this handler.
BOOLEAN HarnessCheckForHang(NDIS_HANDLE) { return FALSE; }
NDIS_STATUS HarnessReset(NDIS_HANDLE context, PBOOLEAN addressing)
{
    *addressing = FALSE;
    // FALSE is already stored in addressing, so a callback writes it only when it wants NDIS to
    // set the packet filter and other addressing information again.
    return g_options.Reset ? g_options.Reset(static_cast<PMP_ADAPTER>(context), addressing) : NDIS_STATUS_SUCCESS;
}
VOID HarnessPnP(NDIS_HANDLE, PNET_DEVICE_PNP_EVENT) {}
VOID HarnessShutdown(NDIS_HANDLE, NDIS_SHUTDOWN_ACTION) {}
VOID HarnessCancelOid(NDIS_HANDLE, PVOID) {}

VOID HarnessUnload(PDRIVER_OBJECT driverObject)
{
    // Deregisters while tracing is still up, the reverse of the order in DataPathHarnessEntry.
    NdisMDeregisterMiniportDriver(g_driverHandle);
    g_driverHandle = nullptr;
    QxeTraceCleanup(driverObject);
}

// Internet checksum over big-endian 16-bit words, with sum as a starting value for a
// pseudo-header. The bytes 12 34 56 (hex) add up as 0x1234 + 0x5600 = 0x6834, and the result is
// 0x97CB.
uint16_t Checksum16(const uint8_t* data, size_t length, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    // An odd last byte counts as the high half of a word padded with zero.
    if (length & 1) {
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    }
    // Folds the carries back in until the sum fits 16 bits: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

}  // namespace

// Returns the live object, not a copy. Changing Oid or Reset after Start affects the next such
// request, but BeforeRings, ProgramRss and PacketFilter are read only during initialization, and
// another Start overwrites everything.
DataPathOptions& HarnessOptions() { return g_options; }

extern "C" NTSTATUS DataPathHarnessEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    QxeTraceInit(DriverObject, RegistryPath);
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS c;
    std::memset(&c, 0, sizeof(c));
    c.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
    // The revision and size in the header have to suit the NDIS version being registered: revision
    // 2 from 6.20 on, revision 1 before.
    if (NdisAtLeast(0x620)) {
        c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
        c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    } else {
        c.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
        c.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    }
    c.MajorNdisVersion = 6;
    c.MinorNdisVersion = Build().MinorNdisVersion();
    c.MajorDriverVersion = 1;
    c.SetOptionsHandler = HarnessSetOptions;
    c.InitializeHandlerEx = HarnessInitialize;
    c.HaltHandlerEx = HarnessHalt;
    c.UnloadHandler = HarnessUnload;
    c.PauseHandler = HarnessPause;
    c.RestartHandler = HarnessRestart;
    c.OidRequestHandler = HarnessOid;
    c.SendNetBufferListsHandler = MPSendNetBufferListsDispatch;
    c.ReturnNetBufferListsHandler = MPReturnNetBufferLists;
    c.CancelSendHandler = MPCancelSendNetBufferLists;
    c.CheckForHangHandlerEx = HarnessCheckForHang;
    c.ResetHandlerEx = HarnessReset;
    c.DevicePnPEventNotifyHandler = HarnessPnP;
    c.ShutdownHandlerEx = HarnessShutdown;
    c.CancelOidRequestHandler = HarnessCancelOid;
    return NdisMRegisterMiniportDriver(DriverObject, RegistryPath, nullptr, &c, &g_driverHandle);
}

void DataPathTest::SetUp()
{
    auto& h = Host();
    h.Reset();
    h.SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
    // These driver globals outlive a single test within the process, so they are cleared before
    // the driver entry runs again.
    DrvOption = 0;
    AoacPlatformFlag = 0;
    NdisMiniportDriverHandle = nullptr;
    for (auto& slot : GlobalAdapterSlots) slot = nullptr;
    EcamBase = ECAM_BASE{};
    h.LoadLinkedDriver(DataPathHarnessEntry);
    ASSERT_EQ(h.CallDriverEntry(), STATUS_SUCCESS);
}

void DataPathTest::TearDown()
{
    auto& h = Host();
    if (started_) {
        // Received buffers still held by the host go back to the driver first, because halting
        // frees the adapter memory behind them.
        h.ReturnReceived(device_);
        h.HaltAdapter(device_);
        started_ = false;
    }
    // The handle is null when the driver entry failed or never ran, and then there is nothing to
    // unload.
    if (h.DriverHandle() != nullptr) {
        h.Unload();
    }
    // Checked after halt and unload, so whatever the driver should have released by then counts as
    // a leak. The failure hook stays in place until the end to report failures raised during
    // teardown.
    EXPECT_EQ(h.PoolOutstanding().Blocks, 0u) << h.LeakReport();
    EXPECT_TRUE(h.Failures().empty()) << h.Failures().size() << " verifier failure(s)";
    h.SetFailureHook(nullptr);
}

PMP_ADAPTER DataPathTest::Start(const DataPathOptions& options)
{
    g_options = options;
    receivedMark_ = 0;
    sim::DeviceConfig config = sim::PersonalityFor(options.Chip);
    // The callback edits the configuration before AddDevice receives it.
    if (options.Device) {
        options.Device(config);
    }
    Host().AddDevice(config);
    device_ = Host().DeviceCount() - 1;
    sim::SeedPersonalitySpaces(Dev(), options.Chip);
    // Registry values and knobs must be in place before InitializeAdapter, since HarnessInitialize
    // reads its parameters during that call.
    for (const auto& [name, value] : options.Registry) {
        Host().AdapterKey(device_).SetDword(name, value);
    }
    if (options.Knobs) {
        options.Knobs(Host().DeviceKnobsOf(device_));
    }
    // EXPECT is used because ASSERT cannot return from a function with a non-void result. Callers
    // should check for the null returned below.
    EXPECT_EQ(Host().InitializeAdapter(device_), NDIS_STATUS_SUCCESS);
    adapter_ = static_cast<PMP_ADAPTER>(Host().AdapterContext(device_));
    if (adapter_ == nullptr) {
        return nullptr;
    }
    // Set before the restart, so TearDown halts the adapter even if the restart fails. It stays
    // false when there is no adapter.
    started_ = true;
    EXPECT_EQ(Host().RestartAdapter(device_), NDIS_STATUS_SUCCESS);
    return adapter_;
}

void DataPathTest::LinkUp(uint16_t speed, bool full)
{
    Partner().LinkUp(speed, full);
    // Waits up to 100 steps of 100,000 microseconds, 10 seconds of simulated time, and stops as
    // soon as the driver reports the link. Start must have succeeded, since adapter_ is
    // dereferenced.
    for (int tick = 0; tick < 100 && adapter_->MediaState != MediaConnectStateConnected; tick++) {
        Advance(100000);
    }
    ASSERT_EQ(adapter_->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
}

void DataPathTest::UnderDataPathLocks(const std::function<void()>& fn)
{
    // TRUE goes with the DISPATCH_LEVEL requested here, whereas HarnessHalt passes FALSE. The
    // function passed in must not take any of these locks itself.
    Run(
        [&] {
            MpAcquireDataPathLocks(adapter_, TRUE);
            fn();
            MpReleaseDataPathLocks(adapter_, TRUE);
        },
        DISPATCH_LEVEL);
}

std::vector<std::vector<uint8_t>> DataPathTest::ReceivedData() const
{
    std::vector<std::vector<uint8_t>> out;
    const auto& all = host::Get().Received();
    // A mark at or beyond the end gives an empty result. The frames are copied, so the result does
    // not change when more arrive.
    for (size_t i = receivedMark_; i < all.size(); i++) {
        out.push_back(all[i].Data);
    }
    return out;
}

std::vector<uint8_t> DataPathTest::UdpFrame(size_t totalLength, uint32_t sequence, uint16_t sourcePort,
                                            uint16_t destPort, uint32_t sourceIp) const
{
    // Shorter requests are raised to 46 bytes, the three headers plus the sequence number. A
    // length of 60 gives an IP length of 46 and a UDP length of 26.
    if (totalLength < 14 + 20 + 8 + 4) {
        totalLength = 14 + 20 + 8 + 4;
    }
    std::vector<uint8_t> f(totalLength, 0);
    std::memcpy(f.data(), adapter_->CurrentAddress, 6);
    const uint8_t source[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(f.data() + 6, source, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    uint8_t* ip = f.data() + 14;
    const size_t ipLength = totalLength - 14;
    ip[0] = 0x45;
    // The length fields hold 16 bits, so totalLength must not exceed 65,549 (65,535 plus the
    // 14-byte Ethernet header).
    ip[2] = static_cast<uint8_t>(ipLength >> 8);
    ip[3] = static_cast<uint8_t>(ipLength);
    ip[8] = 64;
    ip[9] = 17;
    ip[12] = static_cast<uint8_t>(sourceIp >> 24);
    ip[13] = static_cast<uint8_t>(sourceIp >> 16);
    ip[14] = static_cast<uint8_t>(sourceIp >> 8);
    ip[15] = static_cast<uint8_t>(sourceIp);
    ip[16] = 10;
    ip[19] = 2;
    // The checksum bytes are still zero from the fill, as the calculation requires, and are stored
    // only afterwards.
    const uint16_t ipSum = Checksum16(ip, 20);
    ip[10] = static_cast<uint8_t>(ipSum >> 8);
    ip[11] = static_cast<uint8_t>(ipSum);
    uint8_t* udp = ip + 20;
    const size_t udpLength = ipLength - 20;
    udp[0] = static_cast<uint8_t>(sourcePort >> 8);
    udp[1] = static_cast<uint8_t>(sourcePort);
    udp[2] = static_cast<uint8_t>(destPort >> 8);
    udp[3] = static_cast<uint8_t>(destPort);
    udp[4] = static_cast<uint8_t>(udpLength >> 8);
    udp[5] = static_cast<uint8_t>(udpLength);
    udp[8] = static_cast<uint8_t>(sequence >> 24);
    udp[9] = static_cast<uint8_t>(sequence >> 16);
    udp[10] = static_cast<uint8_t>(sequence >> 8);
    udp[11] = static_cast<uint8_t>(sequence);
    // Starts after the 8 header bytes and the 4 sequence bytes. Mixing in the sequence makes
    // neighbouring frames differ: byte 12 is 84 for sequence 0 and 85 for sequence 1.
    for (size_t i = 12; i < udpLength; i++) {
        udp[i] = static_cast<uint8_t>(i * 7 + sequence);
    }
    // Pseudo-header sum for the UDP checksum.
    uint32_t pseudo = (static_cast<uint32_t>(ip[12]) << 8 | ip[13]) + (static_cast<uint32_t>(ip[14]) << 8 | ip[15]) +
                      (static_cast<uint32_t>(ip[16]) << 8 | ip[17]) + (static_cast<uint32_t>(ip[18]) << 8 | ip[19]) +
                      17 + static_cast<uint32_t>(udpLength);
    uint16_t udpSum = Checksum16(udp, udpLength, pseudo);
    // In UDP over IPv4 a zero checksum means that none was computed, so a result of zero is sent
    // as 0xFFFF, its equal in ones' complement.
    if (udpSum == 0) {
        udpSum = 0xFFFF;
    }
    udp[6] = static_cast<uint8_t>(udpSum >> 8);
    udp[7] = static_cast<uint8_t>(udpSum);
    return f;
}

}  // namespace qxe::test
