// The hardware side: PCI configuration through bus data, ECAM and the legacy ports, I/O
// ports, the register window behind a no-access token region, and physical mappings.
#include "world.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace qxe::platform {
namespace {

// Token addresses: a reserved no-access region, so a direct dereference of a register
// address faults at once; only the register calls translate it.
constexpr size_t kTokenSlot = 4096;
constexpr size_t kTokenRegion = 64u << 20;

struct TokenRegion {
    uint8_t* base = nullptr;
    size_t next = 0;
};

TokenRegion& Tokens()
{
    static TokenRegion region = [] {
        TokenRegion r;
        void* p = mmap(nullptr, kTokenRegion, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        r.base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        return r;
    }();
    return region;
}

uint8_t* TokenAddress(size_t length)
{
    TokenRegion& r = Tokens();
    size_t slots = (length + kTokenSlot - 1) / kTokenSlot + 1;  // one guard slot after each mapping
    if ((r.next + slots) * kTokenSlot > kTokenRegion) {
        r.next = 0;  // reuse from the start: mappings of earlier tests are long gone
    }
    uint8_t* va = r.base + r.next * kTokenSlot;
    r.next += slots;
    return va;
}

// Where a device sits on the simulated bus, for ECAM and the legacy configuration ports.
// Device n is bus n+1, device 0, function 0.
Adapter* DeviceAt(unsigned bus, unsigned device, unsigned function)
{
    auto& adapters = World().adapters;
    if (device != 0 || function != 0 || bus == 0 || bus > adapters.size()) {
        return nullptr;
    }
    return adapters[bus - 1];
}

void CheckAfterShutdown(Adapter& adapter, const char* space, bool write, uint32_t offset, unsigned bytes);

uint32_t ConfigAccess(unsigned bus, unsigned device, unsigned function, uint32_t offset, unsigned bytes,
                      bool write, uint32_t value)
{
    // Bus 0, device n, function 0: the root port above device n-1 (bus n).
    auto& adapters = World().adapters;
    if (bus == 0 && function == 0 && device >= 1 && device <= adapters.size() &&
        adapters[device - 1]->device->HasRootPort()) {
        sim::Device& rootOf = *adapters[device - 1]->device;
        if (write) {
            rootOf.RootPortCfgWrite(offset, bytes, value);
            return 0;
        }
        return rootOf.RootPortCfgRead(offset, bytes);
    }
    Adapter* adapter = DeviceAt(bus, device, function);
    if (adapter == nullptr) {
        return write ? 0 : (bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1);
    }
    CheckAfterShutdown(*adapter, "CFG", write, offset, bytes);
    if (write) {
        const uint8_t before = adapter->device->PowerState();
        adapter->device->CfgWrite(offset, bytes, value);
        NoteDriverPowerWrite(*adapter, offset, bytes, before);
        return 0;
    }
    return adapter->device->CfgRead(offset, bytes);
}

// A function NDIS sent to D1-D3 answers configuration space only, from the completion of that
// set-power until the set-power to D0 begins: a memory or I/O-port access to it then fails.
// The device's answer (all ones while the model sits in D3hot) is still what the driver gets.
// Each register is reported once per sleep: a bounded poll against the sleeping function would
// otherwise write a verifier line for every one of its reads.
// Halt and shutdown are the exception: once the driver itself returned the function to D0
// through its power-state register (from one of them) and the recovery time the state it left
// asks for (10 ms from D3hot) has passed, the function answers again, to any routine (an
// interrupt routine or deferred call too).
void CheckDeviceAwake(Adapter& adapter, const char* space, bool write, uint32_t offset, unsigned bytes)
{
    if (!adapter.lowPower || WokenByStopPath(adapter)) {
        return;
    }
    const bool stopping = StopPathReaches(adapter);
    const uint64_t key = uint64_t(space[0] == 'P') << 40 | uint64_t(write) << 39 | uint64_t(bytes) << 32 | offset;
    if (!adapter.sleepAccessesReported.insert(key).second) {
        return;
    }
    char text[192];
    if (stopping) {
        std::snprintf(text, sizeof(text), "%s %s%u at 0x%X %llu us before the function's recovery from D%u ends: "
                      "it answers its registers only after its recovery time", space, write ? "W" : "R", bytes * 8,
                      static_cast<unsigned>(offset),
                      static_cast<unsigned long long>(adapter.stopWakeReadyUs - World().clock),
                      static_cast<unsigned>(adapter.devicePower - 1));
    } else {
        std::snprintf(text, sizeof(text), "%s %s%u at 0x%X while the device is in D%u: a sleeping function answers "
                      "configuration space only", space, write ? "W" : "R", bytes * 8, static_cast<unsigned>(offset),
                      static_cast<unsigned>(adapter.devicePower - 1));
    }
    Fail("power", text);
}

// The time a function needs after it leaves a low-power state for D0 before its registers
// answer (PCI power management): none from D1, 200 us from D2, 10 ms from D3hot.
uint64_t RecoveryUs(uint8_t from)
{
    return from == 3 ? 10000 : from == 2 ? 200 : 0;
}

struct LegacyPorts {
    uint32_t address = 0;
    uint8_t parallel = 0xFF;
    // The address and data halves of a configuration access belong together: a data access
    // counts as unlocked unless a spin lock taken before the address write is still held.
    uint64_t addressLock = 0;  // acquisition of the innermost lock held at the address write
    size_t unlockedPairs = 0;
};

LegacyPorts& Legacy()
{
    static LegacyPorts ports;
    return ports;
}

uint32_t PortAccess(uintptr_t port, unsigned bytes, bool write, uint32_t value)
{
    WorldState& w = World();
    LegacyPorts& legacy = Legacy();
    uint32_t ones = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    if (port == 0xCF8 && bytes == 4) {
        if (write) {
            legacy.address = value;
            legacy.addressLock = Cpu().held.empty() ? 0 : Cpu().held.back().acquisition;
            return 0;
        }
        return legacy.address;
    }
    if (port >= 0xCFC && port + bytes <= 0xD00) {
        bool locked = false;
        for (const HeldLock& held : Cpu().held) {
            locked |= legacy.addressLock != 0 && held.acquisition == legacy.addressLock;
        }
        if (!locked) {
            ++legacy.unlockedPairs;
        }
        if ((legacy.address & 0x80000000u) == 0) {
            return write ? 0 : ones;
        }
        unsigned bus = (legacy.address >> 16) & 0xFF;
        unsigned device = (legacy.address >> 11) & 0x1F;
        unsigned function = (legacy.address >> 8) & 0x7;
        uint32_t offset = (legacy.address & 0xFC) + static_cast<uint32_t>(port - 0xCFC);
        return ConfigAccess(bus, device, function, offset, bytes, write, value);
    }
    if (port == 0x378 && bytes == 1) {
        if (!w.knobs.AllowParallelPort) {
            Fail("port", "parallel port 0x378 used without the test's opt-in");
            return write ? 0 : 0xFF;
        }
        if (write) {
            legacy.parallel = static_cast<uint8_t>(value);
            return 0;
        }
        return legacy.parallel;
    }
    for (Adapter* adapter : w.adapters) {
        const sim::DeviceConfig& config = adapter->device->Config();
        if (config.HasIoPorts && port >= config.IoBase && port + bytes <= uint64_t(config.IoBase) + config.IoLength) {
            auto offset = static_cast<uint32_t>(port - config.IoBase);
            CheckDeviceAwake(*adapter, "PORT", write, offset, bytes);
            CheckAfterShutdown(*adapter, "PORT", write, offset, bytes);
            if (write) {
                adapter->device->PortWrite(offset, bytes, value);
                return 0;
            }
            return adapter->device->PortRead(offset, bytes);
        }
    }
    char text[96];
    std::snprintf(text, sizeof(text), "port 0x%lx is in no device's I/O range", static_cast<unsigned long>(port));
    Fail("port", text);
    return write ? 0 : ones;
}

Mapping* FindMapping(const volatile void* address, unsigned width)
{
    auto p = reinterpret_cast<const uint8_t*>(const_cast<const void*>(address));
    Mapping* dead = nullptr;
    for (auto it = World().mappings.rbegin(); it != World().mappings.rend(); ++it) {
        Mapping& m = **it;
        if (p >= m.va && p < m.va + m.length) {
            if (m.alive) {
                if (p + width > m.va + m.length) {
                    Fail("register", "register access runs past the end of its mapping");
                    return nullptr;
                }
                return &m;
            }
            dead = dead != nullptr ? dead : &m;
        }
    }
    if (dead != nullptr) {
        Fail("register", "register access through a mapping that was unmapped");
    } else {
        char text[96];
        std::snprintf(text, sizeof(text), "register access at %p outside every live mapping",
                      const_cast<const void*>(address));
        Fail("register", text);
    }
    return nullptr;
}

uint32_t RegisterAccess(const volatile void* address, unsigned width, bool write, uint32_t value)
{
    uint32_t ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (reinterpret_cast<uintptr_t>(address) % width != 0) {
        Fail("register", std::to_string(width * 8) + "-bit register access not naturally aligned");
        return ones;
    }
    Mapping* m = FindMapping(address, width);
    if (m == nullptr) {
        return write ? 0 : ones;
    }
    auto offset = static_cast<size_t>(reinterpret_cast<const uint8_t*>(const_cast<const void*>(address)) - m->va);
    if (m->window) {
        sim::Device& device = *World().adapters[m->adapter]->device;
        auto windowOffset = static_cast<uint32_t>(m->pa - device.Config().MmioBase + offset);
        CheckDeviceAwake(*World().adapters[m->adapter], "MMIO", write, windowOffset, width);
        CheckAfterShutdown(*World().adapters[m->adapter], "MMIO", write, windowOffset, width);
        if (write) {
            __atomic_thread_fence(__ATOMIC_SEQ_CST);  // descriptor stores reach the model first
            device.MmioWrite(windowOffset, width, value);
            return 0;
        }
        return device.MmioRead(windowOffset, width);
    }
    if (m->token) {
        // ECAM: bus, device and function from the address.
        uint64_t pa = m->pa + offset;
        uint64_t relative = pa - m->memoryOffset;  // memoryOffset holds the ECAM base here
        unsigned bus = static_cast<unsigned>((relative >> 20) & 0xFF);
        unsigned dev = static_cast<unsigned>((relative >> 15) & 0x1F);
        unsigned fn = static_cast<unsigned>((relative >> 12) & 0x7);
        return ConfigAccess(bus, dev, fn, static_cast<uint32_t>(relative & 0xFFF), width, write, value);
    }
    uint8_t* p = m->va + offset;
    if (write) {
        std::memcpy(p, &value, width);
        return 0;
    }
    uint32_t result = 0;
    std::memcpy(&result, p, width);
    return result;
}

ULONG BusTransfer(NDIS_HANDLE handle, ULONG whichSpace, ULONG offset, PVOID buffer, ULONG length, bool write)
{
    Adapter* adapter = LookupAdapter(handle);
    if (adapter == nullptr) {
        return 0;
    }
    if (whichSpace != PCI_WHICHSPACE_CONFIG) {
        Fail("bus", "bus data of a space other than the PCI configuration");
        return 0;
    }
    sim::Device& device = *adapter->device;
    CheckAfterShutdown(*adapter, "CFG", write, offset, length);
    uint32_t limit = device.CfgSpaceSize();
    if (uint64_t(offset) + length > limit) {
        Fail("bus", "bus data at " + std::to_string(offset) + "+" + std::to_string(length) +
                        " runs past the " + std::to_string(limit) + "-byte configuration space");
        length = offset < limit ? limit - offset : 0;
    }
    const auto& shorts = write ? adapter->knobs.ShortBusWrite : adapter->knobs.ShortBusRead;
    auto it = shorts.find(offset);
    if (it != shorts.end() && it->second < length) {
        length = it->second;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    const uint8_t powerBefore = device.PowerState();
    ULONG done = 0;
    while (done < length) {
        uint32_t at = offset + done;
        unsigned width = (at % 4 == 0 && length - done >= 4) ? 4 : (at % 2 == 0 && length - done >= 2) ? 2 : 1;
        if (write) {
            bool dropped = false;
            for (unsigned k = 0; k < width; ++k) {
                dropped |= adapter->knobs.WriteDoesNotStick.count(at + k) != 0;
            }
            if (dropped) {
                // Write the bytes one by one so only the knobbed ones are lost.
                for (unsigned k = 0; k < width; ++k) {
                    if (adapter->knobs.WriteDoesNotStick.count(at + k) == 0) {
                        device.CfgWrite(at + k, 1, bytes[done + k]);
                    }
                }
            } else {
                uint32_t value = 0;
                std::memcpy(&value, bytes + done, width);
                device.CfgWrite(at, width, value);
            }
        } else {
            uint32_t value = device.CfgRead(at, width);
            std::memcpy(bytes + done, &value, width);
        }
        done += width;
    }
    if (write) {
        NoteDriverPowerWrite(*adapter, offset, done, powerBefore);
    }
    return done;
}

Mapping* AddMapping(uint8_t* va, size_t length, uint64_t pa, int adapter, bool window, bool token)
{
    auto mapping = std::make_unique<Mapping>();
    mapping->va = va;
    mapping->length = length;
    mapping->pa = pa;
    mapping->adapter = adapter;
    mapping->window = window;
    mapping->token = token;
    World().mappings.push_back(std::move(mapping));
    return World().mappings.back().get();
}

PVOID MapPhysical(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes)
{
    WorldState& w = World();
    auto pa = static_cast<uint64_t>(PhysicalAddress.QuadPart);
    if (NumberOfBytes == 0) {
        Fail("mapping", "physical mapping of 0 bytes");
        return nullptr;
    }
    for (uint64_t refused : w.knobs.RefuseMapping) {
        if (refused >= pa && refused < pa + NumberOfBytes) {
            return nullptr;
        }
    }
    if (ShouldFail(FaultPoint::MmMapIoSpace, nullptr, 0, NumberOfBytes)) {
        return nullptr;
    }
    for (auto& [base, bytes] : w.physicalMemory) {
        if (pa >= base && pa + NumberOfBytes <= base + bytes->size()) {
            Mapping* m = AddMapping(bytes->data() + (pa - base), NumberOfBytes, pa, -1, false, false);
            return m->va;
        }
    }
    // Every PC has the BIOS area; without one from the test it holds zeros (no RSDP).
    constexpr uint64_t kBiosArea = 0xE0000, kBiosAreaEnd = 0x100000;
    if (pa >= kBiosArea && pa + NumberOfBytes <= kBiosAreaEnd) {
        static std::vector<uint8_t> emptyBios(kBiosAreaEnd - kBiosArea, 0);
        Mapping* m = AddMapping(emptyBios.data() + (pa - kBiosArea), NumberOfBytes, pa, -1, false, false);
        return m->va;
    }
    if (w.ecamBase != 0 && pa >= w.ecamBase && pa + NumberOfBytes <= w.ecamBase + (uint64_t(w.ecamBuses) << 20)) {
        Mapping* m = AddMapping(TokenAddress(NumberOfBytes), NumberOfBytes, pa, -1, false, true);
        m->memoryOffset = static_cast<size_t>(w.ecamBase);
        return m->va;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "physical mapping of 0x%llx+%zu: nothing the firmware declared is there",
                  static_cast<unsigned long long>(pa), static_cast<size_t>(NumberOfBytes));
    Fail("mapping", text);
    return nullptr;
}

}  // namespace

void ResetMappings() { Legacy() = LegacyPorts(); }

namespace {

// The innermost driver routine of this processor (an interrupt-synchronised callback aside) is
// the adapter's halt or shutdown handler.
bool InStopHandler(const Adapter& adapter)
{
    const auto& routines = Cpu().routines;
    for (auto it = routines.rbegin(); it != routines.rend(); ++it) {
        if (*it == "interrupt-synchronised callback") {
            continue;
        }
        return (adapter.inHalt && *it == "MiniportHaltEx") || (adapter.inShutdown && *it == "MiniportShutdownEx");
    }
    return false;
}

// Once the shutdown handler stopped the device, the system is going down: NDIS calls nothing of
// the adapter but, possibly, its halt, whose own thread brings the function back as any halt
// does (a start-up after that halt is a new life). Everything else that still runs (a work item
// or timer queued before, a deferred call or interrupt routine, a tool's request) must leave the
// device alone: from the handler's last access to the function on (its power-down, or its entry
// when it makes none) until it returns, and after it, also when the halt waits for it after its
// own power-down (a deferred call NdisMDeregisterInterruptEx waits for), since that comes after
// the point at which the device was to stay as the power-down left it. What another routine
// reaches while the handler runs is known to come after the power-down only when the handler
// makes no access after it: it is noted, and reported when the handler returns. Each routine is
// reported once per register.
void CheckAfterShutdown(Adapter& adapter, const char* space, bool write, uint32_t offset, unsigned bytes)
{
    // A crashing system runs nothing of the driver but its shutdown handler: what another
    // routine does from then on (one it found under way, stopped where it was on a real system,
    // or one the platform runs after it) is not the driver's.
    if ((!adapter.shutDown && !adapter.inShutdown) || adapter.crashed) {
        return;
    }
    if (InStopHandler(adapter)) {
        if (!adapter.shutDown) {
            adapter.accessesAfterShutdownStep.clear();  // they came before this step of the handler
        }
        return;
    }
    // A synchronised callback is named by the routine that called it.
    const auto& routines = Cpu().routines;
    auto outer = std::find_if(routines.rbegin(), routines.rend(),
                              [](const std::string& r) { return r != "interrupt-synchronised callback"; });
    const std::string routine = outer == routines.rend() ? std::string("-") : *outer;
    const uint64_t key = uint64_t(uint8_t(space[0])) << 48 | uint64_t(write) << 47 | uint64_t(bytes) << 32 | offset;
    const std::pair<std::string, uint64_t> access{routine, key};
    auto& noted = adapter.accessesAfterShutdownStep;
    if (adapter.shutdownAccessesReported.count(access) != 0 ||
        std::any_of(noted.begin(), noted.end(), [&](const auto& n) { return n.first == access; })) {
        return;
    }
    char text[64];
    if (bytes <= 4) {
        std::snprintf(text, sizeof(text), "%s %s%u at 0x%X", space, write ? "W" : "R", bytes * 8,
                      static_cast<unsigned>(offset));
    } else {
        std::snprintf(text, sizeof(text), "%s %s of %u bytes at 0x%X", space, write ? "write" : "read", bytes,
                      static_cast<unsigned>(offset));
    }
    const std::string by = outer != routines.rbegin() ? " by " + routine + "'s interrupt-synchronised callback" : "";
    if (!adapter.shutDown) {
        noted.emplace_back(access, MakeFailure("shutdown", std::string(text) + by +
                                                               " while the shutdown handler ran, after its last access to "
                                                               "the device: once it stopped the device only a later "
                                                               "halt's own thread or start-up reaches it"));
        return;
    }
    adapter.shutdownAccessesReported.insert(access);
    Fail("shutdown", std::string(text) + by + " after the shutdown handler returned: from then on only a later "
                     "halt's own thread or start-up reaches the device");
}

}  // namespace

bool StopPathReaches(const Adapter& adapter)
{
    return adapter.stopWake && InStopHandler(adapter);
}

bool WokenByStopPath(const Adapter& adapter)
{
    return adapter.stopWake && World().clock >= adapter.stopWakeReadyUs;
}

// Only halt and shutdown may bring a function NDIS put to D1-D3 back to D0 (a write of D0 to
// its power-state field); from then on they may reach it (StopPathReaches). The function
// leaving D0 again ends that.
void NoteDriverPowerWrite(Adapter& adapter, uint32_t offset, uint32_t bytes, uint8_t before)
{
    const uint8_t pm = adapter.device->PmCapOffset();
    if (pm == 0 || offset > pm + 4u || offset + bytes <= pm + 4u) {
        return;
    }
    if (adapter.device->PowerState() != 0) {
        adapter.stopWake = false;
        return;
    }
    if (!adapter.lowPower) {
        return;
    }
    if (!InStopHandler(adapter)) {
        adapter.stopWake = false;
        Fail("power", "the driver wrote D0 to the power state of a function NDIS has in D" +
                          std::to_string(adapter.devicePower - 1) +
                          ": only its halt and shutdown may bring a sleeping function back");
        return;
    }
    if (!adapter.stopWake || before != 0) {
        adapter.stopWakeReadyUs = World().clock + RecoveryUs(before);
    }
    adapter.stopWake = true;
}
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

ULONG NdisMGetBusData(NDIS_HANDLE NdisMiniportHandle, ULONG WhichSpace, ULONG Offset, PVOID Buffer, ULONG Length)
{
    ENTER("NdisMGetBusData", BusData);
    return BusTransfer(NdisMiniportHandle, WhichSpace, Offset, Buffer, Length, false);
}

ULONG NdisMSetBusData(NDIS_HANDLE NdisMiniportHandle, ULONG WhichSpace, ULONG Offset, PVOID Buffer, ULONG Length)
{
    ENTER("NdisMSetBusData", BusData);
    return BusTransfer(NdisMiniportHandle, WhichSpace, Offset, Buffer, Length, true);
}

NDIS_STATUS NdisMRegisterIoPortRange(PVOID* PortOffset, NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort,
                                     UINT NumberOfPorts)
{
    ENTER("NdisMRegisterIoPortRange", Passive);
    *PortOffset = nullptr;
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::RegisterIoPortRange, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    const sim::DeviceConfig& config = adapter->device->Config();
    if (!config.HasIoPorts || NumberOfPorts == 0 || InitialPort < config.IoBase ||
        uint64_t(InitialPort) + NumberOfPorts > uint64_t(config.IoBase) + config.IoLength) {
        Fail("port", "NdisMRegisterIoPortRange outside the device's I/O range");
        return NDIS_STATUS_RESOURCE_CONFLICT;
    }
    adapter->portRanges.emplace_back(InitialPort, NumberOfPorts);
    *PortOffset = reinterpret_cast<PVOID>(static_cast<uintptr_t>(InitialPort));
    return NDIS_STATUS_SUCCESS;
}

void NdisMDeregisterIoPortRange(NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort, UINT NumberOfPorts,
                                PVOID PortOffset)
{
    ENTER("NdisMDeregisterIoPortRange", Passive);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    auto& ranges = adapter->portRanges;
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        if (it->first == InitialPort && it->second == NumberOfPorts &&
            PortOffset == reinterpret_cast<PVOID>(static_cast<uintptr_t>(InitialPort))) {
            ranges.erase(it);
            return;
        }
    }
    Fail("port", "NdisMDeregisterIoPortRange of a range that is not registered with these values");
}

NDIS_STATUS NdisMMapIoSpace(PVOID* VirtualAddress, NDIS_HANDLE MiniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS PhysicalAddress, UINT Length)
{
    ENTER("NdisMMapIoSpace", Passive);
    *VirtualAddress = nullptr;
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t injected = 0;
    if (ShouldFail(FaultPoint::MapIoSpace, &injected)) {
        return injected != 0 ? injected : NDIS_STATUS_RESOURCES;
    }
    uint64_t base = adapter->device->Config().MmioBase;
    auto pa = static_cast<uint64_t>(PhysicalAddress.QuadPart);
    if (Length == 0 || pa < base || pa + Length > base + sim::kWindowSize) {
        Fail("mapping", "NdisMMapIoSpace outside the device's register window");
        return NDIS_STATUS_RESOURCE_CONFLICT;
    }
    Mapping* m = AddMapping(TokenAddress(Length), Length, pa, adapter->index, true, true);
    *VirtualAddress = m->va;
    return NDIS_STATUS_SUCCESS;
}

void NdisMUnmapIoSpace(NDIS_HANDLE MiniportAdapterHandle, PVOID VirtualAddress, UINT Length)
{
    ENTER("NdisMUnmapIoSpace", Passive);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    for (auto& m : World().mappings) {
        if (m->alive && m->window && m->va == VirtualAddress) {
            if (m->length != Length || m->adapter != adapter->index) {
                Fail("mapping", "NdisMUnmapIoSpace with a length or adapter other than the mapping's");
                return;
            }
            m->alive = false;
            return;
        }
    }
    Fail("mapping", "NdisMUnmapIoSpace of an address that is not a live window mapping");
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE CacheType)
{
    ENTER("MmMapIoSpace", LeDispatch);
    (void)CacheType;
    return MapPhysical(PhysicalAddress, NumberOfBytes);
}

PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect)
{
    ENTER("MmMapIoSpaceEx", LeDispatch);
    if ((Protect & (PAGE_READWRITE | PAGE_READONLY)) == 0) {
        Fail("mapping", "MmMapIoSpaceEx without a read or read-write protection");
    }
    return MapPhysical(PhysicalAddress, NumberOfBytes);
}

void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    ENTER("MmUnmapIoSpace", LeDispatch);
    for (auto& m : World().mappings) {
        if (m->alive && !m->window && m->va == BaseAddress) {
            if (m->length != NumberOfBytes) {
                Fail("mapping", "MmUnmapIoSpace with a length other than the mapping's");
                return;
            }
            m->alive = false;
            return;
        }
    }
    Fail("mapping", "MmUnmapIoSpace of an address that is not a live mapping");
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register)
{
    ENTER("READ_REGISTER_UCHAR", Hardware);
    return static_cast<UCHAR>(RegisterAccess(Register, 1, false, 0));
}

USHORT READ_REGISTER_USHORT(volatile USHORT* Register)
{
    ENTER("READ_REGISTER_USHORT", Hardware);
    return static_cast<USHORT>(RegisterAccess(Register, 2, false, 0));
}

ULONG READ_REGISTER_ULONG(volatile ULONG* Register)
{
    ENTER("READ_REGISTER_ULONG", Hardware);
    return RegisterAccess(Register, 4, false, 0);
}

void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value)
{
    ENTER("WRITE_REGISTER_UCHAR", Hardware);
    RegisterAccess(Register, 1, true, Value);
}

void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value)
{
    ENTER("WRITE_REGISTER_USHORT", Hardware);
    RegisterAccess(Register, 2, true, Value);
}

void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value)
{
    ENTER("WRITE_REGISTER_ULONG", Hardware);
    RegisterAccess(Register, 4, true, Value);
}

UCHAR READ_PORT_UCHAR(PUCHAR Port)
{
    ENTER("READ_PORT_UCHAR", Hardware);
    return static_cast<UCHAR>(PortAccess(reinterpret_cast<uintptr_t>(Port), 1, false, 0));
}

ULONG READ_PORT_ULONG(PULONG Port)
{
    ENTER("READ_PORT_ULONG", Hardware);
    return PortAccess(reinterpret_cast<uintptr_t>(Port), 4, false, 0);
}

void WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value)
{
    ENTER("WRITE_PORT_UCHAR", Hardware);
    PortAccess(reinterpret_cast<uintptr_t>(Port), 1, true, Value);
}

void WRITE_PORT_ULONG(PULONG Port, ULONG Value)
{
    ENTER("WRITE_PORT_ULONG", Hardware);
    PortAccess(reinterpret_cast<uintptr_t>(Port), 4, true, Value);
}

UCHAR __inbyte(USHORT Port)
{
    ENTER("__inbyte", Hardware);
    return static_cast<UCHAR>(PortAccess(Port, 1, false, 0));
}

void __outbyte(USHORT Port, UCHAR Data)
{
    ENTER("__outbyte", Hardware);
    PortAccess(Port, 1, true, Data);
}

ULONG __indword(USHORT Port)
{
    ENTER("__indword", Hardware);
    return PortAccess(Port, 4, false, 0);
}

void __outdword(USHORT Port, ULONG Data)
{
    ENTER("__outdword", Hardware);
    PortAccess(Port, 4, true, Data);
}

}  // extern "C"

namespace qxe::host {

void Host::SetPhysicalMemory(uint64_t base, std::vector<uint8_t> bytes)
{
    World().physicalMemory.emplace_back(base, std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
}

size_t Host::UnlockedConfigPortAccesses() const { return Legacy().unlockedPairs; }

void Host::SetEcam(uint64_t base, unsigned buses)
{
    World().ecamBase = base;
    World().ecamBuses = buses;
}

}  // namespace qxe::host
