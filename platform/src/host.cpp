// The host API: reset, processors and time, registry stores, devices, recorders, verifier
// access and fault rules.
#include "world.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qxe::platform {

// A null string and a null buffer both give "", so the caller cannot tell them from an empty
// string.
std::string Utf8(const UNICODE_STRING* s)
{
    if (s == nullptr || s->Buffer == nullptr) {
        return {};
    }
    // Length counts bytes, not characters, and the buffer need not end in a NUL: a Length of 6 is
    // three characters.
    return host::ToUtf8(std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}

std::u16string U16(const UNICODE_STRING* s)
{
    if (s == nullptr || s->Buffer == nullptr) {
        return {};
    }
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Folds ASCII letters only and ignores the locale. Bytes of 0x80 and above stay as they are, so
// UTF-8 sequences are not broken up, but accented letters do not match across case.
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Folds as EqualNoCase does, so two names that compare equal there give the same key in a lookup
// set.
std::string LowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = Lower(c);
    }
    return lower;
}

// May be called again for the same adapter: once spaceModels is set, the call does nothing.
void PlugSpaceModels(Adapter* adapter)
{
    WorldState& w = World();
    sim::Device& device = *adapter->device;
    if (!w.config.InstallSpaceModels || adapter->spaceModels != nullptr ||
        dynamic_cast<sim::PhySpace*>(device.GetSpace(sim::Space::Phy)) == nullptr) {
        return;  // switched off, done, or the test plugged in models of its own
    }
    sim::SpaceModelOptions options;
    // The PHY model has to be of the same kind as the device was configured with.
    options.Phy.Gigabit = device.Config().GigabitPhy;
    adapter->spaceModels = std::make_unique<sim::SpaceModels>(sim::InstallSpaceModels(device, options, w.accessTrace));
}

}  // namespace qxe::platform

using namespace qxe::platform;

namespace qxe::host {

// Joins surrogate pairs before encoding. A surrogate without its partner is encoded alone in three
// bytes, which ToUtf16 turns back into the same unit.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment inside
            // the expression consumes the second unit, so the loop does not see it again.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the bits above the low six: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte alone decides how long a sequence is; the bytes after it are not checked to be
// continuation bytes.
std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        if (extra != 0) {
            // Drops the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one,
            // two or three further bytes.
            c = b & (0x3F >> extra);
        }
        // A sequence cut off by the end of the text is decoded from the bytes there are. The step
        // below then passes the end, which finishes the outer loop.
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
            // give D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// ---- registry values and keys ----------------------------------------------------------------

RegValue RegValue::Dword(uint32_t value)
{
    RegValue v;
    v.Type = REG_DWORD;
    // The four bytes are in the host's own order, which AsDword reads back the same way.
    v.Data.resize(4);
    std::memcpy(v.Data.data(), &value, 4);
    return v;
}

RegValue RegValue::String(std::string_view utf8, uint32_t type)
{
    std::u16string wide = ToUtf16(utf8);
    RegValue v;
    v.Type = type;
    // Leaves room for the terminating NUL, which the zero fill supplies: "ab" takes 6 bytes.
    v.Data.resize((wide.size() + 1) * 2, 0);
    std::memcpy(v.Data.data(), wide.data(), wide.size() * 2);
    return v;
}

RegValue RegValue::Binary(std::vector<uint8_t> bytes) { return Raw(REG_BINARY, std::move(bytes)); }

RegValue RegValue::Raw(uint32_t type, std::vector<uint8_t> bytes)
{
    RegValue v;
    v.Type = type;
    v.Data = std::move(bytes);
    return v;
}

// The type must match exactly, so four bytes of binary data are no number. Data longer than four
// bytes is accepted and its first four are read.
std::optional<uint32_t> RegValue::AsDword() const
{
    if (Type != REG_DWORD || Data.size() < 4) {
        return std::nullopt;
    }
    uint32_t value;
    std::memcpy(&value, Data.data(), 4);
    return value;
}

std::optional<std::string> RegValue::AsString() const
{
    if (Type != REG_SZ && Type != REG_EXPAND_SZ) {
        return std::nullopt;
    }
    // An odd last byte is dropped: 7 bytes make three units. The copy also avoids reading 16-bit
    // units from a byte buffer directly.
    std::u16string wide(Data.size() / 2, u'\0');
    if (!wide.empty()) {
        std::memcpy(wide.data(), Data.data(), wide.size() * 2);
    }
    // The text ends at the first NUL, so the stored terminator is not part of it; data without a
    // NUL is taken whole.
    size_t end = wide.find(u'\0');
    return ToUtf8(end == std::u16string::npos ? wide : wide.substr(0, end));
}

// Names match without regard to ASCII case. Replacing a value keeps its place in the list and the
// spelling it was first set with.
void RegistryKey::Set(std::string_view name, RegValue value)
{
    for (auto& entry : values_) {
        if (EqualNoCase(entry.first, name)) {
            entry.second = std::move(value);
            return;
        }
    }
    values_.emplace_back(std::string(name), std::move(value));
}

// Returns false when no value has the name. Set keeps names unique, so erasing the first match is
// enough.
bool RegistryKey::Remove(std::string_view name)
{
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        if (EqualNoCase(it->first, name)) {
            values_.erase(it);
            return true;
        }
    }
    return false;
}

// Destroys the whole tree below this key, so references that SubKey gave out for keys under it are
// no longer valid.
void RegistryKey::Clear()
{
    values_.clear();
    subkeys_.clear();
}

// The pointer leads into the key's own list; do not keep it across a Set, Remove or Clear.
const RegValue* RegistryKey::Find(std::string_view name) const
{
    for (const auto& entry : values_) {
        if (EqualNoCase(entry.first, name)) {
            return &entry.second;
        }
    }
    return nullptr;
}

// A missing value and one of another type both give nullopt; use Find to tell them apart.
std::optional<uint32_t> RegistryKey::GetDword(std::string_view name) const
{
    const RegValue* value = Find(name);
    return value != nullptr ? value->AsDword() : std::nullopt;
}

std::optional<std::string> RegistryKey::GetString(std::string_view name) const
{
    const RegValue* value = Find(name);
    return value != nullptr ? value->AsString() : std::nullopt;
}

std::vector<std::string> RegistryKey::ValueNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : values_) {
        names.push_back(entry.first);
    }
    return names;
}

// Empty components are dropped, so "\A\\B\" gives A and B. The parts are views into `path`, whose
// text must outlive them.
static std::vector<std::string_view> Components(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t slash = path.find('\\');
        // Without a further backslash `slash` is npos, and substr then takes all that is left.
        std::string_view part = path.substr(0, slash);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Creates each missing key on the way, so a lookup through it changes the tree; FindSubKey does
// not. An empty path gives this key itself.
RegistryKey& RegistryKey::SubKey(std::string_view path)
{
    RegistryKey* key = this;
    for (std::string_view part : Components(path)) {
        RegistryKey* next = nullptr;
        for (auto& entry : key->subkeys_) {
            if (EqualNoCase(entry.first, part)) {
                next = entry.second.get();
                break;
            }
        }
        if (next == nullptr) {
            key->subkeys_.emplace_back(std::string(part), std::make_unique<RegistryKey>());
            // Each key is allocated on its own, so a reference handed out earlier stays valid when
            // its parent's list grows.
            next = key->subkeys_.back().second.get();
        }
        key = next;
    }
    return *key;
}

// Stops with null at the first component that does not exist.
const RegistryKey* RegistryKey::FindSubKey(std::string_view path) const
{
    const RegistryKey* key = this;
    for (std::string_view part : Components(path)) {
        const RegistryKey* next = nullptr;
        for (const auto& entry : key->subkeys_) {
            if (EqualNoCase(entry.first, part)) {
                next = entry.second.get();
                break;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        key = next;
    }
    return key;
}

std::vector<std::string> RegistryKey::SubKeyNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : subkeys_) {
        names.push_back(entry.first);
    }
    return names;
}

// ---- the host ----------------------------------------------------------------------------------

using Guard = std::lock_guard<std::recursive_mutex>;

// Built on the first call and shared by all callers after that; Reset, not a new object, gives a
// test its fresh start.
Host& Get()
{
    static Host host;
    return host;
}

// Tears the old world down before building the new one. Memory that the state only points to is
// freed first, while its lists still exist, because the assignment of a new WorldState forgets the
// pointers.
void Host::Reset(const HostConfig& config)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    for (auto& [p, block] : w.pool) {
        std::free(block.base);
    }
    ReleaseFreedPool();
    for (auto& block : w.dmaBlocks) {
        std::free(block->raw);
    }
    for (auto& [mdl, owner] : w.mdls) {
        delete static_cast<const MDL*>(mdl);
    }
    // The handle is saved before the state is overwritten and closed only after the resets, so
    // what the old state still holds of the library's code or data is dropped while the library is
    // mapped.
    void* library = w.dlHandle;
    w = WorldState();
    CurrentCpu() = 0;
    CurrentCall() = "";
    ResetMappings();
    ResetDevices();
    if (library != nullptr) {
        dlclose(library);
    }
    w.config = config;
    // At least one processor has to exist, since the current processor number, just set to 0, is
    // used as an index into cpus.
    if (w.config.Processors == 0) {
        w.config.Processors = 1;
    }
    w.cpus.assign(w.config.Processors, Processor());
    w.registry = std::make_unique<RegistryKey>();
    // This is a global that belongs to the kernel interface and not to WorldState, so it has to be
    // set anew on each reset.
    Mm64BitPhysicalAddress = config.MemoryAbove4G ? TRUE : FALSE;
}

const HostConfig& Host::Config() const { return World().config; }
unsigned Host::ProcessorCount() const { return static_cast<unsigned>(World().cpus.size()); }
uint64_t Host::Now() const { return World().clock; }
// Gives the live clock, so the holder sees later changes of time without asking again.
const uint64_t* Host::ClockPointer() const { return &World().clock; }

// With a timer thread the call waits for that thread to reach the target; otherwise it steps the
// clock itself from event to event, running the work that is ready at each stop.
void Host::AdvanceTime(uint64_t microseconds)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    uint64_t target = w.clock + microseconds;
    // The devices' scheduled work is in the event list; models that act on their own without
    // scheduling (link controllers) are still looked at at least this often.
    constexpr uint64_t kDeviceStepUs = 1000;
    // Limits the wait in real time, so a timer thread that makes no progress ends in a reported
    // failure and not in a hang.
    const RealTimeBound bound;
    while (g_threaded && w.clock < target) {
        if (bound.Expired()) {
            Fail("host", "AdvanceTime waited " + bound.Text() + " for the timer thread to move the clock " +
                             std::to_string(target - w.clock) + " us on");
            break;
        }
        WaitWorld();  // the timer thread moves the clock
        RunReady();
    }
    // Ready work runs before the next event is looked up, because it may schedule an earlier one.
    // With a device and no events, an advance of 2500 us from 0 stops at 1000 and 2000; 3000 lies
    // past the target and ends the loop.
    for (;;) {
        RunReady();
        uint64_t next = NextEventTime();
        if (!w.adapters.empty()) {
            next = std::min(next, w.clock + kDeviceStepUs);
        }
        if (next > target) {
            break;
        }
        SetClock(next);
    }
    // The last event may lie before the target, so the remaining time is added here, and what
    // became due with it runs before the call returns.
    SetClock(target);
    RunReady();
}

// Runs what is ready now and, unlike AdvanceTime, does not set the clock itself, so work due later
// stays queued.
void Host::RunToIdle()
{
    Guard guard(WorldMutex());
    RunReady();
}

// The time is stored as given, as a point on the world clock and not a delay: for 500 us from now
// pass Now() + 500.
void Host::Schedule(uint64_t atUs, std::function<void()> action)
{
    Guard guard(WorldMutex());
    World().worldActions.emplace(atUs, std::move(action));
}

const std::vector<ULONG>& Host::Stalls() const { return World().stalls; }
void Host::ClearStalls() { World().stalls.clear(); }

void Host::HoldWorkItems(bool hold)
{
    Guard guard(WorldMutex());
    World().workItemsHeld = hold;
    // Letting go is also a scheduling point: the items that piled up can run before this call
    // returns.
    if (!hold) {
        RunReady();
    }
}

// Borrows a processor for one driver call: it switches to the processor, sets the level, runs fn,
// and then restores both the processor's level and the caller's processor.
void Host::RunAt(KIRQL irql, const std::function<void()>& fn, unsigned processor, const char* routine)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    // Checked before the number is used as an index; fn does not run when it is out of range.
    if (processor >= w.cpus.size()) {
        Fail("host", "RunAt on processor " + std::to_string(processor) + " of " + std::to_string(w.cpus.size()));
        return;
    }
    unsigned self = CurrentCpu();
    if (g_threaded) {
        processor = self;  // each thread is its own processor
    }
    CurrentCpu() = processor;
    KIRQL entry = w.cpus[processor].irql;
    w.cpus[processor].irql = irql;
    // Counts nested calls, as fn may come back into RunAt; the count has to be back at its old
    // value before the test at the end.
    ++w.hostDepth;
    InvokeDriver(routine, fn);
    --w.hostDepth;
    // The saved level belongs to this processor, so it is made current again before the level is
    // lowered, whatever the call left behind.
    CurrentCpu() = processor;
    LowerTo(entry);
    CurrentCpu() = self;
    // Only the outermost call runs the ready work; a nested one is still inside a driver routine.
    if (w.hostDepth == 0) {
        RunReady();  // back with the host: a scheduling point
    }
}

// An unknown processor number reads as level 0 and is not reported, unlike in RunAt.
KIRQL Host::CurrentIrql(unsigned processor) const
{
    return processor < World().cpus.size() ? World().cpus[processor].irql : 0;
}

RegistryKey& Host::Registry() { return *World().registry; }

// The configured path may be a full kernel path. Its root is cut off because Registry() stands for
// that root: "\Registry\Machine\X" looks up "Machine\X". The key is created if it does not exist.
RegistryKey& Host::ServiceKey()
{
    std::string path = ToUtf8(World().config.ServiceKeyPath);
    static constexpr std::string_view kRoot = "\\REGISTRY\\";
    if (path.size() >= kRoot.size() && EqualNoCase(std::string_view(path).substr(0, kRoot.size()), kRoot)) {
        path = path.substr(kRoot.size());
    }
    return Registry().SubKey(path);
}

// As in the other accessors by device number, at() throws std::out_of_range for a number that
// AddDevice has not given out.
RegistryKey& Host::AdapterKey(int device) { return World().adapters.at(device)->key; }
const std::vector<RegistryWrite>& Host::RegistryWrites() const { return World().registryWrites; }

bool Host::DriverLookedUp(const RegistryKey& key, std::string_view name) const
{
    Guard guard(WorldMutex());
    // Lookups are recorded by the address of the key object, so pass the key the driver used, not
    // a copy. The name is folded because registry names ignore case.
    return World().registryLookups.count({&key, LowerCase(name)}) != 0;
}

namespace {

// Resources as the platform firmware assigns them: each device gets ranges of its own, 256 I/O
// ports and a 1 MiB memory window (the bridge window of its root port), downwards from the
// first device's. A device whose addresses the test chose keeps them.
qxe::sim::DeviceConfig Placed(const qxe::sim::DeviceConfig& config, int index)
{
    const qxe::sim::DeviceConfig defaults;
    qxe::sim::DeviceConfig placed = config;
    // All three bases must still have their defaults; changing one is enough for the whole set to
    // count as chosen. The first device stays at the defaults.
    if (index > 0 && config.IoBase == defaults.IoBase && config.MmioBase == defaults.MmioBase &&
        config.MsixBarBase == defaults.MsixBarBase) {
        constexpr uint32_t kIoRange = 0x100;
        constexpr uint64_t kMemoryWindow = 0x100000;
        // The device with index 2 gets ports 0x200 below the default and both memory bases
        // 0x200000 below theirs.
        placed.IoBase -= kIoRange * static_cast<uint32_t>(index);
        placed.MmioBase -= kMemoryWindow * static_cast<uint64_t>(index);
        placed.MsixBarBase -= kMemoryWindow * static_cast<uint64_t>(index);
    }
    return placed;
}

}  // namespace

// Builds the adapter completely, with its memory view and sinks, before it joins the world's list.
// The index is the list's size at the start, so it equals the position the adapter gets at the
// end.
qxe::sim::Device& Host::AddDevice(const qxe::sim::DeviceConfig& config)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    auto adapter = std::make_unique<Adapter>();
    int index = static_cast<int>(w.adapters.size());
    adapter->index = index;
    adapter->owner = index;
    adapter->dmaMemory = MakeDmaMemory(index);
    // Every board of the run has a station address of its own.
    qxe::sim::DeviceConfig board = Placed(config, index);
    board.BoardNumber = static_cast<uint8_t>(index);
    // The device gets the address of the world's clock, so it follows simulated time without being
    // told, and the access trace that is set at this point.
    adapter->device = std::make_unique<qxe::sim::Device>(board, &w.clock, w.accessTrace);
    adapter->knobs.FriendlyName = "qxe adapter " + std::to_string(index);
    qxe::sim::Device& device = *adapter->device;
    // The data path reaches host memory through the adapter's live mappings only; a DMA
    // outside them fails the test, and interrupts wait for the host's next delivery point.
    device.SetDmaMemory(adapter->dmaMemory.get());
    device.SetDmaFaultSink([](const qxe::sim::DmaFault& f) {
        // The mutex is recursive, so the sink can take it whether or not the thread that drives
        // the device already holds it.
        std::lock_guard<std::recursive_mutex> lock(WorldMutex());
        char text[96];
        std::snprintf(text, sizeof(text), "controller DMA %s 0x%llx+%zu", f.Write ? "write to" : "read from",
                      static_cast<unsigned long long>(f.Address), f.Length);
        Fail("dma", std::string(text) + " (" + f.What +
                        "): not live shared memory or a live scatter-gather element of this adapter");
    });
    // A door command the chip cannot carry out would land somewhere on hardware: a failure.
    // The first one of the device is reported: a slip in an accessor repeats on every access,
    // and a failure for each (polls included) grows without bound.
    device.SetDoorFaultSink([reported = false](const qxe::sim::DoorFault& f) mutable {
        if (reported) {
            return;
        }
        // The flag lives in this device's own sink, so another device still reports its first
        // fault, and ClearFailures does not make this one report again.
        reported = true;
        std::lock_guard<std::recursive_mutex> lock(WorldMutex());
        char text[32];
        std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(f.Command));
        Fail("door", std::string("EXT_MAC command ") + text + ": " + f.Why);
    });
    // A block model (the management firmware) saw the driver break the hardware's protocol.
    device.SetProtocolFaultSink([](const std::string& what) {
        std::lock_guard<std::recursive_mutex> lock(WorldMutex());
        Fail("firmware", what);
    });
    // Captures only the index; the interrupt is noted here, and no driver routine is called from
    // the sink itself.
    device.SetInterruptSink([index](unsigned message) { NoteInterrupt(index, message); });
    // Hands over ownership and keeps a plain pointer. The adapter object itself does not move, so
    // the device set up above is the one returned.
    Adapter* raw = Track(std::move(adapter));
    w.adapters.push_back(raw);
    // Runs after the push, so the first device gets bus 1, the second bus 2.
    raw->device->SetRootPortBus(static_cast<uint8_t>(w.adapters.size()));
    return *raw->device;
}

// Plugs the models in on demand, so a test can reach them early. The result is null when they are
// switched off or the test put its own PHY model in place.
qxe::sim::SpaceModels* Host::SpaceModelsOf(int index)
{
    Guard guard(WorldMutex());
    Adapter* adapter = World().adapters.at(index);
    PlugSpaceModels(adapter);
    return adapter->spaceModels.get();
}

int Host::DeviceCount() const { return static_cast<int>(World().adapters.size()); }
qxe::sim::Device& Host::Device(int index) { return *World().adapters.at(index)->device; }
// The handle is the pointer to the Adapter itself.
NDIS_HANDLE Host::AdapterHandle(int index) { return World().adapters.at(index); }
DeviceKnobs& Host::DeviceKnobsOf(int index) { return World().adapters.at(index)->knobs; }
void Host::SetAccessTrace(qxe::sim::Trace* trace) { World().accessTrace = trace; }

void Host::BindAdapterContext(int device, const void* context, size_t size)
{
    Guard guard(WorldMutex());
    // A size of 0 means up to the end of the pool block that holds the context, so it works only
    // for a context allocated from the pool.
    if (size == 0 && PoolBlockRest(context) == 0) {
        Fail("host", "BindAdapterContext: the context is not inside a pool block; give its size");
    }
    BindContext(World().adapters.at(device), context, size);
}

// Tests name locks, while the checker works with their offsets in the context, so the names are
// translated here. A nesting with an unknown name is reported and left out; the others still
// apply.
void Host::SetLockRanks(std::vector<LockRank> table, std::vector<std::pair<std::string, std::string>> allowedNesting)
{
    Guard guard(WorldMutex());
    std::vector<std::pair<size_t, size_t>> allowed;
    auto offsetOf = [&table](const std::string& name) -> std::optional<size_t> {
        for (const LockRank& rank : table) {
            if (rank.Name == name) return rank.Offset;
        }
        return std::nullopt;
    };
    for (const auto& [outer, inner] : allowedNesting) {
        auto o = offsetOf(outer), i = offsetOf(inner);
        if (!o || !i) {
            Fail("host", "SetLockRanks: nesting " + outer + " -> " + inner + " names a lock not in the table");
            continue;
        }
        allowed.emplace_back(*o, *i);
    }
    // The table is moved only now, because offsetOf looks into it by reference throughout the loop
    // above.
    SetLockTable(std::move(table), allowed);
}

std::vector<LockRank> Host::LockRanks() const
{
    Guard guard(WorldMutex());
    return World().ranks;
}

// Turns the stored offsets back into names, the reverse of SetLockRanks. An offset that is not in
// the table gives an empty name.
std::vector<std::pair<std::string, std::string>> Host::AllowedNestings() const
{
    Guard guard(WorldMutex());
    auto nameAt = [](size_t offset) {
        for (const LockRank& rank : World().ranks) {
            if (rank.Offset == offset) return rank.Name;
        }
        return std::string();
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [outer, inner] : World().allowedNesting) {
        pairs.emplace_back(nameAt(outer), nameAt(inner));
    }
    return pairs;
}

void Host::EnableTrace(uint8_t level, uint32_t flags)
{
    World().traceLevel = level;
    World().traceFlags = flags;
}

void Host::SetTraceHook(TraceHook hook) { World().traceHook = std::move(hook); }

const std::vector<TraceEvent>& Host::Traces() const { return World().traces; }

// Events that carry a number are left out, so positions here do not match those in Traces().
std::vector<std::string> Host::TraceTexts() const
{
    std::vector<std::string> texts;
    for (const TraceEvent& event : World().traces) {
        if (!event.IsNumber) {
            texts.push_back(event.Text);
        }
    }
    return texts;
}

const std::vector<ErrorLogEntry>& Host::ErrorLog() const { return World().errorLog; }
const std::vector<StatusIndication>& Host::StatusIndications() const { return World().indications; }

// Failures, call counts and the record of registry lookups stay: clearing the recorders between
// two steps of a test does not hide a failure.
void Host::ClearRecorders()
{
    WorldState& w = World();
    w.traces.clear();
    w.errorLog.clear();
    w.registryWrites.clear();
    w.indications.clear();
    w.stalls.clear();
}

const std::vector<VerifierFailure>& Host::Failures() const { return World().failures; }
void Host::ClearFailures() { World().failures.clear(); }
void Host::SetFailureHook(FailureHook hook) { World().hook = std::move(hook); }

void Host::SetCallHook(CallHook hook)
{
    Guard guard(WorldMutex());
    World().callHook = std::move(hook);
}

void Host::SetCallReturnHook(CallHook hook)
{
    Guard guard(WorldMutex());
    World().callReturnHook = std::move(hook);
}

void Host::SetRoutineEndHook(RoutineEndHook hook)
{
    Guard guard(WorldMutex());
    // An empty hook is stored as a null pointer, so one pointer test tells whether there is a
    // hook. Shared ownership lets a copy of the pointer keep a hook alive while another replaces
    // it.
    World().routineEndHook = hook ? std::make_shared<const RoutineEndHook>(std::move(hook)) : nullptr;
}

// Looks only at the locks held on Cpu(), so a lock held by another processor gives None.
RwLockSide Host::RwLockHeld(const void* lock) const
{
    for (const HeldLock& held : Cpu().held) {
        if (held.lock == lock && held.form == LockForm::RwWrite) {
            return RwLockSide::Write;
        }
        if (held.lock == lock && held.form == LockForm::RwRead) {
            return RwLockSide::Read;
        }
    }
    return RwLockSide::None;
}

bool Host::SpinLockHeld(const void* lock) const
{
    for (const HeldLock& held : Cpu().held) {
        // Both ways of taking a spin lock count; a reader-writer lock at the same address does
        // not.
        if (held.lock == lock && (held.form == LockForm::Raise || held.form == LockForm::Dpr)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Host::LocksHeld() const { return HeldLockNames(); }

void Host::SetRwLockObserver(RwLockObserver observer) { World().rwObserver = std::move(observer); }

// Tag 0 stands for all tags, so blocks allocated with a tag of 0 cannot be counted on their own.
Host::PoolUsage Host::PoolOutstanding(uint32_t tag) const
{
    PoolUsage usage;
    for (const auto& [p, block] : World().pool) {
        if (tag == 0 || block.tag == tag) {
            ++usage.Blocks;
            usage.Bytes += block.size;
        }
    }
    return usage;
}

// One line for each leak, each ending in a newline; the report is empty when nothing leaked, so a
// test can compare it with "".
std::string Host::LeakReport() const
{
    Guard guard(WorldMutex());
    std::string report;
    for (const std::string& line : Leaks(-1)) {
        report += line + "\n";
    }
    return report;
}

// Rules add up: each is stored with a state of its own that starts at 0, and a rule given twice is
// kept twice until ClearFaults.
void Host::InjectFault(const FaultRule& rule) { World().faults.push_back(FaultState{rule, 0}); }
void Host::ClearFaults() { World().faults.clear(); }
Knobs& Host::HostKnobs() { return World().knobs; }

// Returns a copy made under the lock, so it stays as it is when later runs replace the record.
DeferredRun Host::LongestDeferredRun() const
{
    Guard guard(WorldMutex());
    return World().longestDeferred;
}

void Host::ClearLongestDeferredRun()
{
    Guard guard(WorldMutex());
    World().longestDeferred = DeferredRun{};
}

uint32_t Host::CallCount(std::string_view call) const
{
    // Uses find so that asking about a call that was not made gives 0 without adding an entry.
    auto it = World().callCounts.find(call);
    return it == World().callCounts.end() ? 0 : it->second;
}

}  // namespace qxe::host
