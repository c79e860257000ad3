// The host API: how tests, benchmarks and qxe-sim drive the platform and the driver on it.
// Never included by the driver.
//
// One process-wide host (qxe::host::Get()). Deterministic: one thread, a virtual clock in
// microseconds, processors 0..N-1 whose IRQL and held locks the platform tracks. The host
// owns the registry stores, the simulated devices, the recorders, the verifier and the
// fault-injection rules; Reset() returns all of it to a clean state.
#pragma once

#include <ndis.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxe::sim {
struct DeviceConfig;
class Device;
class Trace;
struct SpaceModels;
}  // namespace qxe::sim

namespace qxe::host {

// ---- registry -----------------------------------------------------------------------------

// One typed registry value; the bytes are exactly what a reader gets.
struct RegValue {
    uint32_t Type = REG_NONE;
    std::vector<uint8_t> Data;

    static RegValue Dword(uint32_t value);
    // UTF-8 in, stored as UTF-16 with its terminator (REG_SZ or REG_EXPAND_SZ).
    static RegValue String(std::string_view utf8, uint32_t type = REG_SZ);
    static RegValue Binary(std::vector<uint8_t> bytes);
    // Any type with any bytes: wrong types, short DWORDs, unterminated strings.
    static RegValue Raw(uint32_t type, std::vector<uint8_t> bytes);

    std::optional<uint32_t> AsDword() const;      // REG_DWORD with at least 4 bytes
    std::optional<std::string> AsString() const;  // REG_SZ / REG_EXPAND_SZ as UTF-8
    bool operator==(const RegValue&) const = default;
};

// A registry key: named values (names compared case-insensitively) and subkeys.
class RegistryKey {
public:
    void Set(std::string_view name, RegValue value);
    void SetDword(std::string_view name, uint32_t value) { Set(name, RegValue::Dword(value)); }
    void SetString(std::string_view name, std::string_view value) { Set(name, RegValue::String(value)); }
    void SetBinary(std::string_view name, std::vector<uint8_t> value) { Set(name, RegValue::Binary(std::move(value))); }
    bool Remove(std::string_view name);
    void Clear();  // values and subkeys

    const RegValue* Find(std::string_view name) const;
    std::optional<uint32_t> GetDword(std::string_view name) const;
    std::optional<std::string> GetString(std::string_view name) const;
    std::vector<std::string> ValueNames() const;  // in insertion order

    // Subkeys, created on demand; a path may hold several components split by '\'.
    RegistryKey& SubKey(std::string_view path);
    const RegistryKey* FindSubKey(std::string_view path) const;
    std::vector<std::string> SubKeyNames() const;  // in insertion order

    const std::vector<std::pair<std::string, RegValue>>& Values() const { return values_; }

private:
    std::vector<std::pair<std::string, RegValue>> values_;
    std::vector<std::pair<std::string, std::unique_ptr<RegistryKey>>> subkeys_;
};

// ---- recorders ----------------------------------------------------------------------------

struct RegistryWrite {
    int Adapter = -1;       // device index
    std::string Keyword;    // as the driver spelled it
    RegValue Value;
    NDIS_STATUS Status = 0; // what the call answered (failures are injectable)
    uint64_t TimeUs = 0;
};

struct ErrorLogEntry {
    int Adapter = -1;
    uint32_t Code = 0;
    std::vector<uint32_t> Values;
    uint64_t TimeUs = 0;
    std::string Text;  // the driver's own message rendered from its message table, else empty
};

struct TraceEvent {
    uint64_t TimeUs = 0;
    uint8_t Level = 0;
    uint32_t Flags = 0;
    bool IsNumber = false;
    std::string Text;     // text events
    uint32_t Number = 0;  // number events
    KIRQL Irql = 0;
};

struct StatusIndication {
    int Adapter = -1;
    NDIS_STATUS Code = 0;
    std::vector<uint8_t> Payload;  // copied during the call
    uint64_t TimeUs = 0;
};

// ---- verifier ----------------------------------------------------------------------------

struct VerifierFailure {
    std::string Check;                 // short class: "irql", "lock-order", "leak", ...
    std::string Message;               // what went wrong
    std::string Call;                  // the platform call that noticed it
    KIRQL Irql = 0;
    unsigned Processor = 0;
    std::vector<std::string> HeldLocks;  // outermost first
    std::string Routine;               // driver routine the host was running
    uint64_t TimeUs = 0;
    std::string ToString() const;
};
using FailureHook = std::function<void(const VerifierFailure&)>;
using TraceHook = std::function<void(const TraceEvent&)>;
// A scheduling point a test chooses inside a driver routine (Host::SetCallHook): called with
// the name of each platform call the driver makes, at its entry; true once it has acted.
using CallHook = std::function<bool(std::string_view call)>;
// The threaded mode's point right after a driver routine returned, on its way out to the
// platform (Host::SetRoutineEndHook): called with the routine's name ("timer routine", …).
using RoutineEndHook = std::function<void(std::string_view routine)>;

// Which side of a read-write lock a processor holds.
enum class RwLockSide { None, Read, Write };
// Called right after a read-write lock is taken and right before it is released.
using RwLockObserver = std::function<void(const void* lock, RwLockSide side, bool acquired)>;

// A lock class by its offset in the adapter context; lower ranks are taken first, rank 0
// names a lock without placing it in the order. Locks in no bound adapter context, or at
// offsets not in the table, are still checked for cycles (every observed "held A, took B"
// pair per class). A driver image that carries a lock-order record (qxe_lock_order.h) sets
// the table when it is loaded.
struct LockRank {
    size_t Offset = 0;
    int Rank = 0;
    std::string Name;
    bool Leaf = false;  // nothing may be taken while it is held
};

// ---- fault injection ---------------------------------------------------------------------

enum class FaultPoint {
    PoolAllocation,          // NdisAllocateMemoryWithTagPriority, ExAllocatePoolWithTag (Tag, MinSize)
    SharedMemory,            // NdisMAllocateSharedMemory (MinSize)
    Mdl,                     // NdisAllocateMdl
    NblPool,                 // NdisAllocateNetBufferListPool
    Nbl,                     // NdisAllocateNetBufferAndNetBufferList, NdisAllocateNetBufferList
    NbPool,                  // NdisAllocateNetBufferPool
    NetBuffer,               // NdisAllocateNetBuffer
    Lookaside,               // NdisAllocateFromNPagedLookasideList
    RwLock,                  // NdisAllocateRWLock
    WorkItem,                // NdisAllocateIoWorkItem
    Timer,                   // NdisAllocateTimerObject (Status)
    RegisterMiniport,        // NdisMRegisterMiniportDriver (Status)
    ConfigOpen,              // NdisOpenConfigurationEx (Status)
    ConfigWrite,             // NdisWriteConfiguration (Status)
    ZwOpenKey,               // ZwOpenKey (Status)
    ZwQueryValueKey,         // ZwQueryValueKey (Status): call 1 is the size probe, 2 the read
    MapIoSpace,              // NdisMMapIoSpace (Status)
    MmMapIoSpace,            // MmMapIoSpace / MmMapIoSpaceEx (MinSize = physical address filter)
    RegisterIoPortRange,     // NdisMRegisterIoPortRange (Status)
    RegisterScatterGatherDma,// NdisMRegisterScatterGatherDma (Status)
    RegisterInterrupt,       // NdisMRegisterInterruptEx (Status)
    SetAttributes,           // NdisMSetMiniportAttributes (Status; Kind = header type, 0 = any)
    ExCreateCallback,        // ExCreateCallback (Status)
    ExRegisterCallback,      // ExRegisterCallback (answers NULL)
    RegisterDevice,          // NdisRegisterDeviceEx (Status)
    ProcessorInformation,    // NdisGetProcessorInformation(Ex) (Status)
    FirmwareTable,           // AuxKlibGetSystemFirmwareTable (Status)
    WmiOpenBlock,            // IoWMIOpenBlock (Status)
    WmiQuery,                // IoWMIQueryAllData (Status)
    VolumeDosName,           // IoVolumeDeviceToDosName (Status)
};

// Fails matching calls number Nth .. Nth+Count-1 counted from when the rule was added
// (Count 0: every call from the Nth on). Status 0 picks the call's usual failure.
struct FaultRule {
    FaultPoint Point = FaultPoint::PoolAllocation;
    uint32_t Nth = 1;
    uint32_t Count = 1;
    int32_t Status = 0;
    uint32_t Tag = 0;      // pool tag filter (0 = any)
    uint64_t MinSize = 0;  // only calls asking for at least this many bytes
    uint32_t Kind = 0;     // attribute header type for SetAttributes
};

enum class AoacAnswer { False, True, Fail };

// Host-wide knobs; change them between Reset() and the calls they affect.
struct Knobs {
    AoacAnswer Aoac = AoacAnswer::False;
    bool AllowParallelPort = false;        // port 0x378 usable
    std::vector<uint64_t> RefuseMapping;   // MmMapIoSpace of a range holding one of these: NULL
    ULONG SharedDataAlignment = 64;        // NdisGetSharedDataAlignment
    // Shared memory: offset of every block's VA and PA from a 4 KiB boundary (the default is
    // not 256-aligned, so alignment arithmetic always runs), and PAs above 4 GiB.
    ULONG SharedMemoryMisalign = 0x40;
    bool SharedMemoryAbove4G = false;
    // The table-size field of the SMBIOS WMI answer, when the firmware misstates it.
    std::optional<uint32_t> SmbiosTableSize;
    // Threaded mode: the real time a host wait (a completion NDIS waits for, a send call the
    // halt waits for, the clock AdvanceTime waits for, a driver's timed wait) may last besides
    // its bound in virtual time. A healthy wait takes seconds at most; a clock that stands still
    // or a processor that never lets go then fails the run, saying what was waited for.
    uint32_t ThreadedWaitBoundMs = 120000;
    // Threaded mode: how long a queued work item is left to a processor free of the driver
    // before a driver routine's wait at passive level takes it all the same (the system
    // shutdown handler's wait never does while there is such a processor).
    uint32_t WorkItemLeftToFreeThreadMs = 1000;
};

// Per-device knobs: resources handed to start-up and bus-data behaviour.
struct DeviceKnobs {
    bool NullResourceList = false;
    bool OmitInterrupt = false;
    bool OmitMemory = false;
    bool ExtraMemory = false;       // a second memory range after the window
    bool ZeroLengthPort = false;
    ULONG DmaAlignment = 64;        // NdisMGetDmaAlignment
    std::map<uint32_t, uint32_t> ShortBusRead;   // offset → bytes a read starting there returns
    std::map<uint32_t, uint32_t> ShortBusWrite;  // offset → bytes a write starting there takes
    std::set<uint32_t> WriteDoesNotStick;        // byte offsets whose writes are dropped
    std::string FriendlyName;                    // %2 in the driver's event-log text

    // Interrupt grant: line-based, or message-based with MessageCount messages (needs the
    // driver's MsiSupported). The host enables the device's MSI or MSI-X capability to match,
    // as the system does when it grants messages: Auto takes MSI-X when the device has it and
    // its table holds the messages, else MSI.
    bool MessageInterrupts = false;
    ULONG MessageCount = 1;
    enum class MessageCapability { Auto, Msi, Msix } MessageVia = MessageCapability::Auto;
    // Header-data split grant written back into the hardware-assist attributes.
    bool HdsGranted = true;
    ULONG HdsBackfillSize = 0;
    ULONG HdsMaxHeaderSize = 0;
    // Scatter-gather: the per-list buffer size reported at registration (0: room for 32
    // elements), how lists are delivered, and where elements split.
    ULONG ScatterGatherListSize = 0;
    enum class SgDelivery { Immediate, Deferred, Fail } SgMode = SgDelivery::Immediate;
    int32_t SgFailStatus = 0;         // 0: NDIS_STATUS_RESOURCES
    unsigned SgDeferredProcessor = 1; // processor whose DPC delivers a deferred list
    uint64_t SgDeferredDelayUs = 0;   // a deferred list's DPC is queued this long after the request
    ULONG SgElementSplit = 4096;      // an element never crosses a multiple of this
    // Called first in each NdisMAllocateNetBufferSGList (the driver holds no lock then): a test
    // may choose this request's delivery above, or act as another processor would meanwhile.
    std::function<void(PNET_BUFFER)> SgRequested;
    // Called first in each NdisMFreeNetBufferSGList (no driver lock held then): a test may look
    // at the adapter as another processor would meanwhile.
    std::function<void(PNET_BUFFER)> SgFreed;
    // Called last in each NdisMOidRequestComplete, once NDIS has the answer (the driver holds no
    // lock then): a test may act as NDIS does on another processor right after it, say hand the
    // next request over.
    std::function<void(PNDIS_OID_REQUEST, NDIS_STATUS)> OidCompleted;
    // Called last in each NdisMResetComplete, once NDIS has the answer (the driver holds no lock
    // then): a test may act as NDIS does on another processor right after it, say halt.
    std::function<void(NDIS_STATUS)> ResetCompleted;
    // Receive lists indicated without the resources flag go back to the driver: at the next
    // scheduling point, inside the indication, or only when the test returns them.
    enum class ReturnMode { AtSchedulingPoint, InsideIndication, Manual } Returns = ReturnMode::AtSchedulingPoint;
    uint64_t ReturnDelayUs = 0;       // AtSchedulingPoint: not before this long after the indication
    bool ReturnNewestFirst = false;   // AtSchedulingPoint: held lists come back in reverse order
    bool WithholdReceives = false;    // lists still held at pause completion are expected
    bool WaiveReceiveWhilePaused = false;  // indications while paused (or pausing) are expected
    ULONG ReceiveThrottle = NDIS_INDICATE_ALL_NBLS;  // MaxNblsToIndicate given to interrupt DPCs
    // NDIS's own hang check, as a real system runs it: from a successful initialize on, every
    // CheckForHangTimeInSeconds of the registration (2 s when it gives 0) NDIS calls the driver's
    // hang-check handler at passive level and, when it answers TRUE, resets the adapter (also at
    // passive level; a pended reset completes when the driver says). No check while the adapter
    // is pausing or restarting, a reset is pending, a set-power is under way or the device is in
    // D1-D3, or a removal is under way, nor inside a driver routine: one falling due there runs
    // once the thread is out of the driver. While that reset is pending, a reset, pause, restart
    // or OID request the host is asked for waits for it first, as NDIS serialises them. Off by
    // default: tests call CheckForHang themselves.
    bool NdisHangCheck = false;
};

enum class AdapterState { Created, Initializing, Paused, Restarting, Running, Pausing, Halted };

// The general attributes as registered; the record's pointers are cleared, the records they
// pointed at are copied beside it.
struct GeneralAttributes {
    NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES Record{};
    std::optional<NDIS_PNP_CAPABILITIES> PnpCapabilities;
    std::optional<NDIS_PM_CAPABILITIES> PmCapabilities;
    std::optional<NDIS_RECEIVE_SCALE_CAPABILITIES> RssCapabilities;
    std::vector<NDIS_OID> SupportedOids;
};

struct OffloadAttributes {
    NDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES Record{};
    std::optional<NDIS_OFFLOAD> DefaultConfiguration;
    std::optional<NDIS_OFFLOAD> HardwareCapabilities;
};

struct DeferredRun {
    uint64_t Microseconds = 0;
    std::string Routine;     // the name the platform gives it ("timer routine", "interrupt DPC", ...)
    uint64_t StartUs = 0;    // when it began
};

// Sequence: the completion's place among the host's OID and reset completions, from 1.
struct OidCompletion {
    PNDIS_OID_REQUEST Request = nullptr;
    NDIS_STATUS Status = 0;
    uint64_t TimeUs = 0;
    uint64_t Sequence = 0;
};

struct ResetCompletion {
    NDIS_STATUS Status = 0;
    BOOLEAN AddressingReset = FALSE;
    uint64_t TimeUs = 0;
    uint64_t Sequence = 0;
};

struct OidResult {
    NDIS_STATUS Status = 0;
    bool Pended = false;        // the handler answered PENDING (Status is the completion's)
    ULONG BytesWritten = 0;     // also BytesRead for sets
    ULONG BytesNeeded = 0;
    std::vector<uint8_t> Data;  // the information buffer afterwards
    bool Issued = false;        // the handler was called (NDIS issues nothing once a halt began)
};

// A NET_BUFFER of a send: Data are the frame bytes; DataOffset junk bytes precede them in
// the first MDL(s); MdlSizes split DataOffset + Data.size() into MDLs (empty: one MDL).
struct NetBufferSpec {
    std::vector<uint8_t> Data;
    ULONG DataOffset = 0;
    std::vector<ULONG> MdlSizes;
    bool Unmapped = false;      // MDLs without a system mapping (MmMapLockedPagesSpecifyCache maps)
    bool FailMapping = false;   // and mapping them fails
};

struct SendSpec {
    std::vector<NetBufferSpec> NetBuffers;
    std::vector<std::pair<NDIS_NET_BUFFER_LIST_INFO, ULONG_PTR>> Info;
    std::array<ULONG_PTR, 4> ProtocolReserved{};
};

struct SendCompletion {
    int Adapter = -1;
    uint64_t Id = 0;            // the list's number in sending order, from 1
    NDIS_STATUS Status = 0;
    ULONG_PTR LsoInfo = 0;      // the large-send word at completion
    uint64_t TimeUs = 0;
};

struct ReceivedFrame {
    int Adapter = -1;
    std::vector<uint8_t> Data;
    ULONG Flags = 0;            // indication flags
    ULONG NblFlags = 0;
    std::array<ULONG_PTR, MaxNetBufferListInfo> Info{};
    NDIS_PHYSICAL_ADDRESS DataPhysicalAddress{};
    bool Resources = false;
    bool Returned = false;
    uint64_t TimeUs = 0;
    PNET_BUFFER_LIST List = nullptr;  // valid while the host holds it
};

// ---- driver characteristics as registered --------------------------------------------------

constexpr unsigned kHandlerSlots = 17;
extern const std::array<const char*, kHandlerSlots> kHandlerSlotNames;  // declaration order

struct RecordedCharacteristics {
    bool Registered = false;
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS Copy{};  // what the driver gave, zero past its revision
    std::array<void*, kHandlerSlots> Slots{};     // in declaration order
    unsigned HandlerCount = 0;                    // non-null slots
};

// ---- resource requirements lists ---------------------------------------------------------

// An IO_RESOURCE_REQUIREMENTS_LIST in packed form, with accessors for checking it afterwards.
class RequirementsList {
public:
    PIO_RESOURCE_REQUIREMENTS_LIST Get();
    size_t Size() const { return bytes_; }
    unsigned ListCount() const;
    unsigned DescriptorCount(unsigned list) const;
    IO_RESOURCE_DESCRIPTOR& Descriptor(unsigned list, unsigned index);

private:
    friend class RequirementsBuilder;
    std::vector<uint64_t> storage_;  // 8-aligned backing
    size_t bytes_ = 0;
    PIO_RESOURCE_LIST ListAt(unsigned list) const;
};

class RequirementsBuilder {
public:
    RequirementsBuilder& NewList();  // starts an alternative list
    RequirementsBuilder& Interrupt(bool message, IRQ_DEVICE_POLICY policy = IrqPolicyMachineDefault,
                                   KAFFINITY targeted = 0, USHORT extraFlags = 0);
    RequirementsBuilder& Memory(uint64_t minimum, ULONG length);
    RequirementsBuilder& Port(uint64_t minimum, ULONG length);
    RequirementsBuilder& Descriptor(const IO_RESOURCE_DESCRIPTOR& descriptor);
    RequirementsList Build() const;

private:
    std::vector<std::vector<IO_RESOURCE_DESCRIPTOR>> lists_;
};

struct FilterResult {
    NDIS_STATUS Status = 0;     // handler result
    NTSTATUS IrpStatus = 0;     // IRP status after the call
    ULONG_PTR IrpInformation = 0;
};

// ---- the host ------------------------------------------------------------------------------

struct HostConfig {
    unsigned Processors = 4;
    unsigned Sockets = 1;
    unsigned CoresPerSocket = 4;
    unsigned ThreadsPerCore = 1;
    bool MemoryAbove4G = true;  // Mm64BitPhysicalAddress
    // The indirect-space models (PHY, MAC OCP, EEPROM, eFuse, soft reset, ...) are plugged into
    // a device when the host first starts it (InitializeAdapter) or a test asks for them
    // (SpaceModelsOf), unless the device no longer has the core's plain PHY space: a test that
    // installs its own models, or seeds the plain spaces without starting the adapter, keeps them.
    bool InstallSpaceModels = true;
    std::u16string ServiceKeyPath = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qxe";
};

struct DriverImage {
    bool Loaded = false;
    bool Linked = false;      // entry point linked into this process
    std::string Path;         // deliverable file
    std::string Version;      // ".qxe_version" text, e.g. "qxe640x64 10.12"
    uint32_t MessageId = 0;   // ".qxe_msgtab" entry
    std::string MessageText;
    bool LockOrder = false;   // ".qxe_lockorder" record found and applied to the verifier
};

class Host {
public:
    // Everything back to a clean state: unloads a loaded deliverable, drops devices,
    // registry, recorders, failures, rules, knobs, lock tables; clock 0; all IRQL passive.
    void Reset(const HostConfig& config = HostConfig());
    const HostConfig& Config() const;

    // -- processors and time --
    unsigned ProcessorCount() const;
    uint64_t Now() const;                    // microseconds
    const uint64_t* ClockPointer() const;    // for sim::Trace and sim::Device
    // Moves the clock forward, running every timer, DPC, work item and world action at
    // its time, in order.
    void AdvanceTime(uint64_t microseconds);
    // Runs what is ready now (queued DPCs, work items, due timers) until nothing is.
    void RunToIdle();
    // A world action (the host's own doing: returning lists, changing the link, setting an
    // event) at a time; it runs when time is advanced past it, inside NdisWaitEvent, or at a
    // stall made at passive level with no spin lock held.
    void Schedule(uint64_t atUs, std::function<void()> action);
    // The system's worker threads are busy: queued work items wait (in order) until released.
    // A scheduling point a test chooses, say to place a request before a driver's work item.
    void HoldWorkItems(bool hold);
    // Every stall the driver made, in order (microseconds each).
    const std::vector<ULONG>& Stalls() const;
    void ClearStalls();

    // Runs fn on a processor at the IRQL given, as a driver routine the host calls: after it
    // returns, no lock may be held and the IRQL must be unchanged; then the processor
    // drops to passive (running its DPCs).
    void RunAt(KIRQL irql, const std::function<void()>& fn, unsigned processor = 0,
               const char* routine = "test");
    KIRQL CurrentIrql(unsigned processor = 0) const;
    // Runs fn at passive level as the adapter's halt handler (calls that belong to initialize
    // or halt are allowed): for tests that release a driver-built adapter without NDIS's halt.
    void RunAsHalt(int device, const std::function<void()>& fn);

    // -- registry --
    RegistryKey& Registry();      // the machine tree ("\REGISTRY\...")
    RegistryKey& ServiceKey();    // the driver's service key (HostConfig::ServiceKeyPath)
    RegistryKey& AdapterKey(int device);
    const std::vector<RegistryWrite>& RegistryWrites() const;
    // Whether the driver looked the value up in the key since the host was reset (through
    // NdisReadConfiguration, NdisReadNetworkAddress, ZwQueryValueKey or ZwEnumerateValueKey),
    // found or not; names compare ignoring case, as the registry compares them.
    bool DriverLookedUp(const RegistryKey& key, std::string_view name) const;

    // -- devices --
    // The device is reached by the driver through the adapter handle AdapterHandle(index). Its
    // board number is its index, so each adapter has a factory station address of its own.
    qxe::sim::Device& AddDevice(const qxe::sim::DeviceConfig& config);
    int DeviceCount() const;
    qxe::sim::Device& Device(int index);
    NDIS_HANDLE AdapterHandle(int index);
    DeviceKnobs& DeviceKnobsOf(int index);
    void SetAccessTrace(qxe::sim::Trace* trace);  // for devices added afterwards
    // The space models the host plugged into a device (plugging them in now if not yet); null
    // when HostConfig::InstallSpaceModels is off or the test installed its own.
    qxe::sim::SpaceModels* SpaceModelsOf(int index);

    // -- the driver --
    void LoadLinkedDriver(PDRIVER_INITIALIZE entry);
    bool LoadDeliverable(const std::string& path, std::string* error = nullptr);
    const DriverImage& Driver() const;
    PDRIVER_OBJECT DriverObject();
    // Calls the entry point at passive level with the registry path (default: the service key).
    NTSTATUS CallDriverEntry();
    NTSTATUS CallDriverEntry(std::u16string_view registryPath);
    NDIS_HANDLE DriverHandle() const;  // from the registration, or NULL
    const RecordedCharacteristics& Characteristics() const;
    std::optional<NDIS_MINIPORT_PNP_CHARACTERISTICS> PnpCharacteristics() const;
    std::optional<NDIS_MINIPORT_SS_CHARACTERISTICS> SsCharacteristics() const;
    // Calls the registered resource-requirements filter at passive level with an IRP whose
    // Information is the list (NULL when list is NULL). Verifier failure when none is registered.
    FilterResult CallFilterResourceRequirements(RequirementsList* list);
    // Calls the unload handler at passive level, then checks for leaks (pool by tag, open
    // handles, mappings) and reports each as a verifier failure.
    void Unload();

    // -- adapter life (the driver registered first) --
    // Initialize with the resources built from the device; Paused on success. A failed
    // start-up must have released everything (leaks are verifier failures). Before it the PCI
    // bus driver writes the resources into the function's configuration, as at every start
    // (sim::Device::AssignResources).
    NDIS_STATUS InitializeAdapter(int device);
    // NDIS halts only a paused adapter with nothing outstanding: a running adapter is paused
    // first; from then on NDIS starts nothing more (no reset, OID request, pause, restart or hang
    // check: the host's calls for them do nothing), and a reset or OID request under way (in the
    // threaded mode a send call too) finishes first (the world runs); when one never finishes
    // the halt is held back (a failure).
    // Afterwards nothing of the adapter may remain. A removal under way that halts the adapter
    // meanwhile ends the call.
    void HaltAdapter(int device, NDIS_HALT_ACTION action = NdisHaltDeviceDisabled);
    // Pause and reset wait (running the world) for a pending completion, up to a bound. A pausing
    // adapter may finish the receive indications under way when its pause handler returns but
    // start none afterwards; its pause completes only after every indication call has returned.
    NDIS_STATUS PauseAdapter(int device, KIRQL irql = PASSIVE_LEVEL);
    NDIS_STATUS RestartAdapter(int device, KIRQL irql = PASSIVE_LEVEL);
    // A reset: the handler's answer, or for a PENDING one the completion that answers it (the
    // next one after the call, whatever resets follow). NDIS issues none once a halt has begun:
    // Issued is false then, and the driver is not called.
    struct ResetResult {
        NDIS_STATUS Status = 0;
        bool Pended = false;
        BOOLEAN AddressingReset = FALSE;
        bool Issued = true;
    };
    ResetResult ResetAdapter(int device, KIRQL irql = PASSIVE_LEVEL);
    // A reset as another processor issues it, say from a world action at a scheduling point
    // inside a driver routine: the handler runs now on that processor and its answer is
    // returned; a PENDING one is not waited for (ResetCompletions records it). NDIS_STATUS_FAILURE
    // when none is issued (a halt has begun).
    NDIS_STATUS StartReset(int device, KIRQL irql = PASSIVE_LEVEL, unsigned processor = 0);
    // Every NdisMResetComplete of the adapter's current life, in order.
    const std::vector<ResetCompletion>& ResetCompletions(int device) const;
    // Whether a reset the handler answered PENDING is still waiting for its completion, and how
    // many resets the adapter was handed in its current life (each call of the reset handler).
    bool ResetPending(int device) const;
    uint64_t ResetCount(int device) const;
    BOOLEAN CheckForHang(int device, KIRQL irql = DISPATCH_LEVEL);
    // When NDIS's own hang check (DeviceKnobs::NdisHangCheck) answered TRUE and reset the
    // adapter, in the adapter's current life: the time of each.
    std::vector<uint64_t> NdisHangResets(int device) const;
    void PnPEvent(int device, NDIS_DEVICE_PNP_EVENT event, const void* buffer = nullptr, ULONG length = 0);
    // Surprise removal: the device stops answering (every read gives all ones from now on) and
    // the driver gets the PnP event; then, at the next scheduling point, NDIS pauses and halts
    // the adapter (halt action surprise-removed). A driver's NdisMRemoveMiniport starts the same
    // with the action device-failed. From the surprise-removal event (PnPEvent alone opens it
    // too) or the driver's request until the halt, OID requests and sends still reach the
    // driver: each request must be answered NOT_ACCEPTED, each send completed inside the call
    // with a failure status.
    void SurpriseRemove(int device);
    // Action 0 at passive level; a crash shutdown may come at any IRQL.
    void Shutdown(int device, NDIS_SHUTDOWN_ACTION action, KIRQL irql = PASSIVE_LEVEL);
    NDIS_STATUS IdleNotification(int device, BOOLEAN forceIdle, KIRQL irql = PASSIVE_LEVEL);
    void CancelIdleNotification(int device, KIRQL irql = PASSIVE_LEVEL);
    bool IdleConfirmed(int device) const;
    AdapterState StateOf(int device) const;
    NDIS_HANDLE AdapterContext(int device) const;  // from the registration attributes
    std::optional<NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES> RegistrationAttributes(int device) const;
    std::optional<GeneralAttributes> GeneralAttributesOf(int device) const;
    std::optional<OffloadAttributes> OffloadAttributesOf(int device) const;
    std::optional<NDIS_HD_SPLIT_ATTRIBUTES> HdSplitAttributesOf(int device) const;  // after the grant
    PCM_PARTIAL_RESOURCE_LIST ResourcesOf(int device);  // what initialize was given

    // -- OID requests (one at a time per adapter) --
    // NDIS hands the miniport no OID request while a reset is in progress: in the threaded
    // mode a request made meanwhile waits for the reset's completion (the deterministic host
    // hands it over at once, so that a test may place it inside a pended reset on purpose).
    // OID_PNP_SET_POWER sets the device power as NDIS does: before NDIS 6.30, or for a driver
    // without NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND, a running adapter is paused before a
    // set-power to D1-D3 and restarted after the set-power to D0 (no reset is pending when the
    // request is handed over, after that pause too). A set-power to D1-D3 must leave no send with
    // the driver (those it held went out, completed with success, or came back with a failure
    // status: never another success code, which a protocol takes for a sent frame); from
    // its completion until a set-power to D0 is handed over, sends must be completed inside the
    // call with LOW_POWER_STATE, and a receive indication, an interrupt the controller signals, a
    // DMA it makes or a memory or I/O-port access to it (a function in D1-D3 answers configuration
    // space only) is a verifier failure ("power").
    OidResult Query(int device, NDIS_OID oid, ULONG bufferLength, KIRQL irql = PASSIVE_LEVEL,
                    NDIS_REQUEST_TYPE type = NdisRequestQueryInformation);
    OidResult Set(int device, NDIS_OID oid, std::vector<uint8_t> data, KIRQL irql = PASSIVE_LEVEL);
    // A query whose buffer starts as given (the private diagnostic queries read their record
    // from it); the answer comes back in the same buffer.
    OidResult QueryWithInput(int device, NDIS_OID oid, std::vector<uint8_t> buffer, KIRQL irql = PASSIVE_LEVEL);
    // A request the test owns: returns the handler's status; a PENDING one completes later
    // (OidCompletions). Direct requests go to the direct handler. The handler runs on the
    // processor given (the deterministic host; a thread is its own processor). *Issued, when
    // given, tells whether the handler was called: a request NDIS would not issue (the adapter
    // not running, a halt begun) returns NDIS_STATUS_FAILURE without it.
    NDIS_STATUS StartOid(int device, PNDIS_OID_REQUEST request, KIRQL irql = PASSIVE_LEVEL, bool direct = false,
                         unsigned processor = 0, bool* Issued = nullptr);
    void CancelOid(int device, PVOID requestId, KIRQL irql = PASSIVE_LEVEL, bool direct = false);
    const std::vector<OidCompletion>& OidCompletions(int device) const;
    static void InitOidRequest(NDIS_OID_REQUEST& request, NDIS_REQUEST_TYPE type, NDIS_OID oid, PVOID buffer,
                               ULONG length);

    // -- interrupts --
    // The device signals an interrupt (message id for message grants). The service routine
    // runs at DIRQL on the processor, or as soon as the processor can take it (after a
    // synchronised callback); DPCs follow as requested. Returns whether a routine ran and
    // claimed it.
    bool RaiseInterrupt(int device, ULONG messageId = 0, unsigned processor = 0);
    // Late delivery, as a machine makes it: from HoldInterrupts on, what the device signals is
    // noted but reaches no routine (every processor it targets is busy above the device's
    // level) until DeliverHeldInterrupts hands it over, say after a set-power completed. Each
    // held interrupt then reaches its routine once on its processor (or the processor given),
    // a line too that the device no longer drives (the processor latched it), and delivery is
    // as usual again. Returns whether a routine claimed one.
    void HoldInterrupts(int device);
    bool DeliverHeldInterrupts(int device, int processor = -1);
    // Another device on the adapter's interrupt line asserts it: the line-based routine is
    // called at DIRQL on the processor (again while the adapter's own device drives the line
    // too). Returns whether it claimed the interrupt.
    bool SharedLineInterrupt(int device, unsigned processor = 0);
    // Interrupts the device signalled (line assertions and messages) that the host noted, and
    // service-routine calls made for them (line re-checks included).
    struct InterruptStats {
        uint64_t Signalled = 0;
        uint64_t ServiceCalls = 0;
        uint64_t Claimed = 0;
        uint64_t Dropped = 0;  // signalled in a mode other than the grant, or with none connected
        uint64_t MostIndicatedInOneDpc = 0;  // receive lists one interrupt DPC run indicated, at most
    };
    InterruptStats InterruptStatsOf(int device) const;
    // The longest single run of a deferred call (an interrupt DPC or a timer routine) in
    // virtual time since the host was reset or the record cleared: a routine that stalls or
    // polls long at DISPATCH_LEVEL shows here.
    DeferredRun LongestDeferredRun() const;
    void ClearLongestDeferredRun();

    // -- data path --
    // Builds a chain of send lists in host memory (freed when the driver completes them).
    PNET_BUFFER_LIST BuildSendChain(const std::vector<SendSpec>& lists);
    void Send(int device, PNET_BUFFER_LIST chain, KIRQL irql = PASSIVE_LEVEL, ULONG extraFlags = 0,
              unsigned processor = 0);
    void CancelSends(int device, PVOID cancelId, KIRQL irql = PASSIVE_LEVEL);
    const std::vector<SendCompletion>& SendCompletions() const;
    size_t SendsOutstanding(int device) const;
    // The number of the last list handed to the driver (lists are numbered from 1 in sending
    // order, across adapters, as SendCompletion::Id gives them); 0 before the first.
    uint64_t LastSendId() const;
    const std::vector<ReceivedFrame>& Received() const;
    // Drops the records of send lists completed and of received lists already returned (or
    // indicated with the resources flag), so that a long run's memory stays flat; the lists the
    // host holds keep theirs, and so do the completions a send call still inside the driver or a
    // set-power request under way checks when it ends (those made since its start). Indices into
    // SendCompletions() and Received() taken before are void.
    void ForgetFinishedTraffic();
    size_t ReceivesHeld(int device) const;
    // Returns up to count held lists (oldest first, or newest first) in one chain.
    void ReturnReceived(int device, size_t count = SIZE_MAX, KIRQL irql = PASSIVE_LEVEL, bool newestFirst = false);
    // The controller's view of DMA memory: the host bytes behind [pa, pa+length) when they lie
    // in live shared memory or a live scatter-gather element; else NULL and a verifier failure.
    // Every device reaches host memory this way (its own adapter's mappings only); a DMA the
    // model makes outside them is a verifier failure ("dma").
    uint8_t* DmaTranslate(uint64_t pa, size_t length);

    // -- adapters (lock ranking without a full start-up) --
    // Binds the driver's adapter context to an adapter so that locks inside it get their
    // class (offset) and rank. Size 0: up to the end of the pool block holding it.
    void BindAdapterContext(int device, const void* context, size_t size = 0);
    // Replaces the lock table (the one a loaded driver image carries, if any); the nesting
    // pairs name locks of the table, outer first.
    void SetLockRanks(std::vector<LockRank> table,
                      std::vector<std::pair<std::string, std::string>> allowedNesting = {});
    // The lock table in force and its nesting pairs by name, outer first.
    std::vector<LockRank> LockRanks() const;
    std::vector<std::pair<std::string, std::string>> AllowedNestings() const;

    // -- system objects --
    // Calls every registration of the "\Callback\PowerState" object at passive level.
    void FirePowerStateCallback(PVOID argument1, PVOID argument2);
    // What the firmware-table query answers for (provider, table id); empty bytes remove it.
    void SetFirmwareTable(ULONG provider, ULONG tableId, std::vector<uint8_t> bytes);
    // Simulated physical memory that MmMapIoSpace maps (BIOS area, ACPI tables).
    void SetPhysicalMemory(uint64_t base, std::vector<uint8_t> bytes);
    // The PCI Express configuration window: mappings inside it are register-call only and
    // reach the simulated bus, as do the legacy ports 0xCF8/0xCFC. Device n sits at bus n+1,
    // device 0, function 0, below its root port at bus 0, device n+1, function 0 (a PCI Express
    // device with DeviceConfig::RootPort); every other location reads all ones.
    void SetEcam(uint64_t base, unsigned buses);
    // Data accesses at 0xCFC-0xCFF made without holding the spin lock that was held when the
    // configuration address was written to 0xCF8 (another processor could have moved it).
    size_t UnlockedConfigPortAccesses() const;
    // An event in the calling tool's handle table (the 64-bit handle an OID buffer carries),
    // for ObReferenceObjectByHandle and KeSetEvent.
    uint64_t CreateUserEvent(ACCESS_MASK granted = GENERIC_ALL);
    bool UserEventSignalled(uint64_t handle) const;

    // The system's name space for the helper-path discovery: symbolic links ("\SystemRoot"
    // → "\Device\BootDevice\Windows"), and volumes (device name → DOS name "C:").
    void SetSymbolicLink(std::string_view name, std::string_view target);
    void AddVolume(std::string_view deviceName, std::string_view dosName);
    // The raw SMBIOS data the WMI block answers: version bytes, then the structures.
    void SetSmbios(std::vector<uint8_t> structures, std::array<uint8_t, 4> version = {0, 3, 0, 0});

    // -- control devices, as a tool opens them --
    enum class Caller { User, Administrator, System };
    // Opens by device name or link name; the device's security descriptor decides. A handle
    // opened before the driver deregistered the device still sends its I/O controls, and its
    // cleanup and close, to the dispatch routine (the device object lives until the last
    // close); unloading the driver with a handle open is a failure ("host").
    NTSTATUS OpenDevice(std::string_view name, Caller caller, uint64_t* handle);
    NTSTATUS CloseDevice(uint64_t handle);
    struct IoctlResult {
        NTSTATUS Status = 0;
        ULONG_PTR Information = 0;
        std::vector<uint8_t> Output;  // the first Information bytes of the system buffer
    };
    IoctlResult DeviceIoControl(uint64_t handle, ULONG code, const std::vector<uint8_t>& input, ULONG outputLength);
    std::vector<std::string> ControlDevices() const;  // "<device name> <link name>" of live devices

    // -- recorders --
    void EnableTrace(uint8_t level, uint32_t flags);  // consumer session; off after Reset
    void SetTraceHook(TraceHook hook);  // called for each event the session records, as it happens
    const std::vector<TraceEvent>& Traces() const;
    std::vector<std::string> TraceTexts() const;      // texts of the text events, in order
    const std::vector<ErrorLogEntry>& ErrorLog() const;
    const std::vector<StatusIndication>& StatusIndications() const;
    const std::vector<std::string>& Warnings() const;  // allowed but doubtful driver behaviour
    void ClearRecorders();

    // -- verifier --
    const std::vector<VerifierFailure>& Failures() const;
    void ClearFailures();
    void SetFailureHook(FailureHook hook);  // called for each failure as it happens
    // A scheduling point inside a driver routine, chosen by the test: from now on the hook is
    // called at the entry of every platform call the driver makes (on the calling thread, the
    // world lock held, before the call does anything), with the call's name. It may act as
    // another processor would at that moment (a send, a request, a PnP event: the driver's
    // locks the interrupted processor holds are its business) and answers true once it has,
    // which removes it. Null removes it too.
    void SetCallHook(CallHook hook);
    // The same at the exit of each platform call the driver makes, once the call has done its
    // work (a lock released, an event set): the scheduling point right after it.
    void SetCallReturnHook(CallHook hook);
    // Threaded mode: from now on the hook is called on a processor's thread each time a driver
    // routine returns there, before the platform notes its end (the world not held: the other
    // threads go on, as while a real processor is interrupted on the routine's way out). It may
    // hold the thread, and must not call the host. Null removes it.
    void SetRoutineEndHook(RoutineEndHook hook);
    // The side of the read-write lock that the processor running driver code holds now (a
    // register-write context, for example), and every take and release of one.
    RwLockSide RwLockHeld(const void* lock) const;
    // Whether that processor holds the spin lock now (taken by either acquire form).
    bool SpinLockHeld(const void* lock) const;
    // The spin and read-write locks that processor holds, outermost first, named as the
    // verifier's reports name them ("Adapter->PmLock").
    std::vector<std::string> LocksHeld() const;
    void SetRwLockObserver(RwLockObserver observer);
    struct PoolUsage {
        size_t Blocks = 0;
        size_t Bytes = 0;
    };
    PoolUsage PoolOutstanding(uint32_t tag = 0) const;  // tag 0: every tag
    std::string LeakReport() const;                      // one line per outstanding resource

    // -- fault injection and knobs --
    void InjectFault(const FaultRule& rule);
    void ClearFaults();
    Knobs& HostKnobs();

    // Counters of calls that tests assert on.
    uint32_t CallCount(std::string_view call) const;

    // -- threaded mode (opt-in; every test and bench runs the deterministic single thread) --
    // Each real thread is one processor (BindThread). Exported calls still take the world lock,
    // but driver routines run without it, so the driver runs on several processors at once; a
    // spin lock another processor holds is waited for, not reported as a deadlock; interrupts
    // and DPCs run on the thread of their target processor. The verifier's checks stay on.
    // The clock (stalls, ticks) runs at most about a millisecond ahead of a processor inside a
    // routine at DISPATCH_LEVEL or above whose thread the machine does not run meanwhile.
    // Switch on after Reset and before the threads start, off after they have all stopped.
    void SetThreaded(bool on);
    bool Threaded() const;
    // The calling thread is this processor from now on.
    void BindThread(unsigned processor);
    // A processor thread's scheduling point at passive level: interrupts aimed at it, its DPCs,
    // due timers and world actions, work items; then other threads get the world.
    void Idle();
    // The timer thread's tick: the clock moves on (the controllers progress) and due timers
    // queue their DPCs (on processor 0). It runs no driver code itself. While the machine is idle
    // (no processor runs driver code: each is outside the driver or waits in NdisWaitEvent, and
    // no DPC, work item, interrupt or host action waits to be taken) the tick moves the clock up
    // to idleMicroseconds instead, as AdvanceTime does: in steps to what is scheduled next (at
    // most 1 ms, the controllers' own step), as long as the machine stays idle.
    void Tick(uint64_t microseconds, uint64_t idleMicroseconds = 0);
    // Runs fn holding the world lock: reading recorders while the threads run.
    void Locked(const std::function<void()>& fn);
    // From a call hook on a processor thread: the machine does not run that thread while fn
    // runs (the world lock given up, the other threads go on). fn must not call the host.
    void Descheduled(const std::function<void()>& fn);
    // Whether a move of the clock (a stall, a tick) waits now for that processor: it is inside a
    // driver routine at DISPATCH_LEVEL or above, where a real processor is not preempted, and
    // its thread has not run since the clock passed the time it last saw by the allowed lag.
    bool ClockWaitsFor(unsigned processor) const;
    // The processor is busy elsewhere at DISPATCH_LEVEL (another driver's long deferred call, say)
    // until the clock reaches untilUs, or longer when an earlier hold lasts longer: it takes its
    // interrupts, but none of its queued DPCs (a timer's routine among them) runs meanwhile, and
    // Idle on it takes nothing else. It is inside no routine of the driver, so the clock does not
    // wait for it. 0 ends the hold at once. The release of the interrupt waits for the
    // interrupt's DPCs there, in the threaded mode until the hold ends (the deterministic host
    // runs them at once); AdvanceTime runs the others when it ends.
    void HoldDeferredCalls(unsigned processor, uint64_t untilUs);
    bool DeferredCallsHeld(unsigned processor) const;
};

Host& Get();

// Converts between the driver's UTF-16 and UTF-8.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

}  // namespace qxe::host
