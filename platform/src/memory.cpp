// Memory: pool with tags, red zones and junk fill; lookaside lists; MDLs; shared memory in
// the simulated DMA space.
#include "world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
// With ThreadSanitizer, PoolFree hands blocks straight back to the C heap. freedBlocks then gets
// no entries from it, so CheckNotFreed and CheckFreedPool have nothing to examine.
#define QXE_FREE_AT_ONCE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QXE_FREE_AT_ONCE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QXE_ASAN_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXE_ASAN_POISON 1
#endif
#endif
#ifdef QXE_ASAN_POISON
#include <sanitizer/asan_interface.h>
#else
// Without AddressSanitizer the macros still evaluate their arguments but do nothing, so the
// callers need no conditional code and no unused-variable warnings appear.
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace qxe::platform {

namespace {

// Adds a red zone on both sides and rounds up to 16, the alignment passed to aligned_alloc, which
// wants a multiple of it. A sum of 84 becomes 96. Allocation, checking and release must all use
// this same formula, as the total itself is not stored.
size_t BlockTotal(size_t size) { return (size + 2 * kRedZone + 15) & ~size_t(15); }

}  // namespace

// Lays out one block as red zone, user bytes, red zone, and returns the address of the user bytes,
// which is also the key in w.pool. There is no fault injection at this level; callers do that
// first.
void* PoolAllocate(size_t size, uint32_t tag, int owner, bool ndis, bool systemOwned)
{
    WorldState& w = World();
    size_t total = BlockTotal(size);
    auto* base = static_cast<uint8_t*>(std::aligned_alloc(16, total));
    if (base == nullptr) {
        return nullptr;
    }
    // The whole block is painted as red zone first and the user part then overwritten with junk.
    // Rounding bytes past the requested size therefore keep the red-zone pattern, and an overrun
    // of a single byte shows up.
    std::memset(base, kRedZoneByte, total);
    uint8_t* user = base + kRedZone;
    std::memset(user, kJunkByte, size);
    PoolBlock block;
    block.size = size;
    block.tag = tag;
    block.owner = owner;
    block.ndis = ndis;
    block.systemOwned = systemOwned;
    block.base = base;
    block.serial = ++w.poolSerial;
    w.pool[user] = block;
    // The C heap may hand out an address that was freed before. Dropping the old mark keeps
    // freedPool to addresses that are not live now.
    w.freedPool.erase(user);
    return user;
}

// Bytes from p to the end of the live block holding it, or 0 if there is none. p may point inside
// the block: at offset 64 of a 256-byte block the answer is 192. It scans the live blocks one by
// one.
size_t PoolBlockRest(const void* p)
{
    auto q = static_cast<const uint8_t*>(p);
    for (const auto& [user, block] : World().pool) {
        auto start = static_cast<const uint8_t*>(user);
        if (q >= start && q < start + block.size) {
            return static_cast<size_t>(start + block.size - q);
        }
    }
    return 0;
}

void BindContext(Adapter* adapter, const void* context, size_t size)
{
    adapter->context = static_cast<const uint8_t*>(context);
    // A size of 0 means the caller does not know it, so the context is taken to reach to the end
    // of its pool block. If the pointer is not in a live block the size stays 0 and no address
    // counts as inside the context.
    adapter->contextSize = size != 0 ? size : PoolBlockRest(context);
}

static std::string TagText(uint32_t tag)
{
    std::string text;
    // The lowest byte comes first, the order in which a tag sits in little-endian memory:
    // 0x64636261 prints as "abcd". Bytes outside printable ASCII become dots.
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

static void CheckFreedBlock(uintptr_t user, FreedBlock& block);

// Checks a block against its record and retires it. A wrong tag or a damaged red zone is reported,
// yet the block is still freed and the result is true; false means the pointer was not a live
// block. A null tag skips the tag comparison.
bool PoolFree(void* p, const char* call, const uint32_t* tag)
{
    WorldState& w = World();
    auto it = w.pool.find(p);
    if (it == w.pool.end()) {
        char text[128];
        // Telling a double free from a foreign pointer relies on freedPool, which remembers
        // addresses even after their memory has gone back to the heap.
        if (w.freedPool.count(p) != 0) {
            std::snprintf(text, sizeof(text), "%s: pool block %p freed twice", call, p);
        } else {
            std::snprintf(text, sizeof(text), "%s: %p is not a pool block", call, p);
        }
        Fail("pool", text);
        return false;
    }
    // This is a reference into w.pool, so the map entry must stay until the last use of block;
    // that is why the erase comes at the very end.
    PoolBlock& block = it->second;
    if (tag != nullptr && *tag != block.tag) {
        Fail("pool", std::string(call) + ": tag '" + TagText(*tag) + "' does not match the block's '" +
                         TagText(block.tag) + "'");
    }
    const uint8_t* user = static_cast<const uint8_t*>(p);
    size_t total = BlockTotal(block.size);
    bool damaged = false;
    for (const uint8_t* q = block.base; q < user; ++q) {
        damaged |= *q != kRedZoneByte;
    }
    // Starts right after the requested size, not after the rounded one, so the padding is
    // inspected along with the trailing zone.
    for (const uint8_t* q = user + block.size; q < block.base + total; ++q) {
        damaged |= *q != kRedZoneByte;
    }
    if (damaged) {
        char text[128];
        std::snprintf(text, sizeof(text), "%s: red zone of the %zu-byte block '%s' at %p overwritten", call,
                      block.size, TagText(block.tag).c_str(), p);
        Fail("pool", text);
    }
    // An adapter context freed by halt is no longer the adapter's: lock classing must not
    // read it.
    for (Adapter* adapter : w.adapters) {
        if (adapter->context != nullptr && adapter->context >= user && adapter->context < user + block.size) {
            adapter->context = nullptr;
            adapter->contextSize = 0;
        }
    }
    w.freedPool[p] = block.serial;
#ifdef QXE_FREE_AT_ONCE
    std::free(block.base);
#else
    // How much freed pool is kept before the oldest goes back to the C heap.
    constexpr size_t kFreedKeepBytes = size_t(64) << 20;
    constexpr size_t kFreedKeepBlocks = 16384;
    FreedBlock freed;
    freed.base = block.base;
    freed.size = block.size;
    freed.tag = block.tag;
    freed.freedUs = w.clock;
    const Processor& cpu = Cpu();
    freed.freedBy = std::string(call) + " in " + (cpu.routines.empty() ? "host code" : cpu.routines.back());
    // The fill must come before the poisoning, since AddressSanitizer would report this write to a
    // poisoned range.
    std::memset(static_cast<uint8_t*>(p), kFreedByte, block.size);
    ASAN_POISON_MEMORY_REGION(p, block.size);
    const auto key = reinterpret_cast<uintptr_t>(p);
    // A kept block has not been returned to the C heap, so its address cannot be handed out again
    // and the key stays unique while the entry lives.
    w.freedBlocks[key] = std::move(freed);
    w.freedOrder.push_back(key);
    w.freedBytes += block.size;
    // Evicts from the oldest end until both limits hold: the 16385th kept block pushes out the
    // first. Only user sizes are counted, not red zones. A single block above 64 MiB evicts
    // everything, itself included, and the loop ends with the queue empty.
    while (w.freedBytes > kFreedKeepBytes || w.freedOrder.size() > kFreedKeepBlocks) {
        auto oldest = w.freedBlocks.find(w.freedOrder.front());
        w.freedOrder.pop_front();
        // Last chance to notice a late write, because the memory is gone after the free below.
        CheckFreedBlock(oldest->first, oldest->second);
        // The C heap must get the memory back unpoisoned, or its next owner would trip over the
        // marks left here.
        ASAN_UNPOISON_MEMORY_REGION(oldest->second.base, BlockTotal(oldest->second.size));
        std::free(oldest->second.base);
        w.freedBytes -= oldest->second.size;
        w.freedBlocks.erase(oldest);
    }
#endif
    w.pool.erase(it);
    return true;
}

static std::string FreedText(uintptr_t user, const FreedBlock& block)
{
    char text[160];
    std::snprintf(text, sizeof(text), "the %zu-byte pool block '%s' at %p freed at t=%lluus by ", block.size,
                  TagText(block.tag).c_str(), reinterpret_cast<void*>(user),
                  static_cast<unsigned long long>(block.freedUs));
    return text + block.freedBy;
}

// Whether a kept block's fill is still whole; a failure names the first and last bytes written.
static void CheckFreedBlock(uintptr_t user, FreedBlock& block)
{
    // A damaged block is reported once; later sweeps and its eviction pass over it.
    if (block.reported) {
        return;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(user);
    // Lifts the poison so that the check's own reads are not flagged; it is put back after the
    // loop to keep catching the driver's accesses.
    ASAN_UNPOISON_MEMORY_REGION(bytes, block.size);
    // first starts at the block size, meaning no change found. If bytes 4 and 9 of a 32-byte block
    // differ, the report says 0x4 to 0x9, although the bytes between them may be untouched.
    size_t first = block.size, last = 0;
    for (size_t i = 0; i < block.size; ++i) {
        if (bytes[i] != kFreedByte) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASAN_POISON_MEMORY_REGION(bytes, block.size);
    if (first == block.size) {
        return;
    }
    block.reported = true;
    char range[64];
    std::snprintf(range, sizeof(range), " (offsets 0x%zx to 0x%zx changed)", first, last);
    Fail("pool", FreedText(user, block) + " was written after it was freed" + range);
}

// Tests whether an address lies in a freed block that is still kept; blocks already evicted can no
// longer be recognised. True means no such block was found, and false comes after a report.
bool CheckNotFreed(const void* p, const char* what)
{
    WorldState& w = World();
    if (w.freedBlocks.empty()) {
        return true;
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    // upper_bound gives the first block starting beyond the address, so the one before it is the
    // sole candidate. With a 0x40-byte block at 0x1000, address 0x1010 is reported at offset 0x10,
    // while 0x1040 is past the end and passes.
    auto it = w.freedBlocks.upper_bound(at);
    if (it == w.freedBlocks.begin()) {
        return true;
    }
    --it;
    if (at >= it->first + it->second.size) {
        return true;
    }
    char offset[48];
    std::snprintf(offset, sizeof(offset), " at offset 0x%zx of ", static_cast<size_t>(at - it->first));
    Fail("pool", std::string(what) + offset + FreedText(it->first, it->second) + ": an access to freed memory");
    return false;
}

// Sweeps the blocks still being kept. Those evicted earlier had the same check in PoolFree.
void CheckFreedPool()
{
    for (auto& [user, block] : World().freedBlocks) {
        CheckFreedBlock(user, block);
    }
}

// Gives all kept blocks back without examining their fill, so CheckFreedPool has to run first if
// late writes are to be found. The map, the queue and the byte count describe the same blocks and
// must be reset together.
void ReleaseFreedPool()
{
    WorldState& w = World();
    for (auto& [user, block] : w.freedBlocks) {
        ASAN_UNPOISON_MEMORY_REGION(block.base, BlockTotal(block.size));
        std::free(block.base);
    }
    w.freedBlocks.clear();
    w.freedOrder.clear();
    w.freedBytes = 0;
}

// Pool entry points for the driver go through here so that a test can make them fail by tag and
// size. Lookaside entries bypass it and use their own fault point.
static PVOID AllocateChecked(size_t size, uint32_t tag, int owner, bool ndis)
{
    if (ShouldFail(FaultPoint::PoolAllocation, nullptr, tag, size)) {
        return nullptr;
    }
    return PoolAllocate(size, tag, owner, ndis, false);
}

// Lists what is still held, as one text line per finding. A negative adapter means everything;
// otherwise only what that adapter owns, so pool from ExAllocatePoolWithTag, whose owner is -1,
// shows up in the full listing alone.
std::vector<std::string> Leaks(int adapter)
{
    WorldState& w = World();
    std::vector<std::string> lines;
    // Blocks are summed per tag to keep the list short: two blocks of 100 and 28 bytes with one
    // tag give "2 block(s), 128 bytes". Lookaside entries still out are pool blocks too and are
    // counted under their list's tag.
    std::map<uint32_t, std::pair<size_t, size_t>> byTag;
    for (const auto& [p, block] : w.pool) {
        if (adapter >= 0 && block.owner != adapter) {
            continue;
        }
        auto& entry = byTag[block.tag];
        entry.first += 1;
        entry.second += block.size;
    }
    for (const auto& [tag, usage] : byTag) {
        lines.push_back("pool tag '" + TagText(tag) + "': " + std::to_string(usage.first) + " block(s), " +
                        std::to_string(usage.second) + " bytes");
    }
    for (const auto& block : w.dmaBlocks) {
        if (block->alive && (adapter < 0 || block->adapter == adapter)) {
            lines.push_back("shared memory: " + std::to_string(block->length) + " bytes");
        }
    }
    for (const auto& [mdl, owner] : w.mdls) {
        if (adapter < 0 || owner == adapter) {
            lines.push_back("MDL not freed");
        }
    }
    for (const auto& mapping : w.mappings) {
        if (mapping->alive && (adapter < 0 || mapping->adapter == adapter)) {
            lines.push_back(mapping->window ? "register window still mapped"
                                            : "physical mapping of " + std::to_string(mapping->length) +
                                                  " bytes not unmapped");
        }
    }
    for (const auto& object : w.objects) {
        // Driver and adapter objects are left out of the listing whatever their state.
        if (!object->Leaked() || object->kind == Kind::Driver || object->kind == Kind::Adapter) {
            continue;
        }
        if (adapter >= 0 && object->owner != adapter) {
            continue;
        }
        lines.push_back(std::string(KindName(object->kind)) + " not released" +
                        (object->label.empty() ? "" : " (" + object->label + ")"));
    }
    // Port ranges are kept per adapter and are listed just for a specific one. The number is used
    // directly as an index, so it must be that of an existing adapter.
    if (adapter >= 0) {
        for (const auto& [first, count] : w.adapters[adapter]->portRanges) {
            lines.push_back("I/O port range " + std::to_string(first) + "+" + std::to_string(count) +
                            " not deregistered");
        }
    }
    return lines;
}

// ---- lookaside lists ---------------------------------------------------------------------------
struct LookasideObject : Object {
    LookasideObject() : Object(Kind::Lookaside) {}
    PNPAGED_LOOKASIDE_LIST list = nullptr;
    size_t entrySize = 0;
    uint32_t tag = 0;
    // Entries handed out and not yet returned; it has to be 0 when the list is deleted.
    size_t outstanding = 0;
};
// Marks an initialised list. Initialisation writes it and deletion zeroes it, so using the list
// after deletion fails in LookupList.
constexpr ULONG kLookasideMagic = 0x4C4B4153;

// Turns the driver's structure into the platform record. A null or unmarked list yields nullptr
// after a report. A list that was moved is reported as well, but its record is still returned, so
// the calling operation goes on.
static LookasideObject* LookupList(PNPAGED_LOOKASIDE_LIST list)
{
    if (list == nullptr || list->Magic != kLookasideMagic) {
        Fail("handle", "lookaside list not initialised");
        return nullptr;
    }
    auto* object = static_cast<LookasideObject*>(LookupObject(list->PlatformState, Kind::Lookaside));
    if (object != nullptr && object->list != list) {
        Fail("handle", "lookaside list record was copied or moved after initialisation");
    }
    return object;
}

}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

PVOID NdisAllocateMemoryWithTagPriority(NDIS_HANDLE NdisHandle, UINT Length, ULONG Tag, EX_POOL_PRIORITY Priority)
{
    ENTER("NdisAllocateMemoryWithTagPriority", LeDispatch);
    (void)Priority;
    // -1 stands for no owning adapter until ValidNdisHandle fills in the real one.
    int owner = -1;
    if (!ValidNdisHandle(NdisHandle, &owner)) {
        return nullptr;
    }
    return AllocateChecked(Length, Tag, owner, true);
}

void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags)
{
    ENTER("NdisFreeMemory", LeDispatch);
    auto it = World().pool.find(VirtualAddress);
    // A length of 0 skips the comparison. This lookup serves the length check alone; an unknown
    // pointer is left for PoolFree to report.
    if (it != World().pool.end() && Length != 0 && Length != it->second.size) {
        Fail("pool", "NdisFreeMemory: length " + std::to_string(Length) + " does not match the block's " +
                         std::to_string(it->second.size));
    }
    if (MemoryFlags != 0) {
        Fail("pool", "NdisFreeMemory: memory flags must be 0");
    }
    PoolFree(VirtualAddress, "NdisFreeMemory", nullptr);
}

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    ENTER("ExAllocatePoolWithTag", LeDispatch);
    // Paged pool is refused above APC_LEVEL with a report, but the allocation itself is still
    // attempted if Fail returns.
    if (PoolType == PagedPool && Cpu().irql > APC_LEVEL) {
        Fail("irql", "paged pool requested at DISPATCH_LEVEL");
    }
    return AllocateChecked(NumberOfBytes, Tag, -1, false);
}

void ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    ENTER("ExFreePoolWithTag", LeDispatch);
    // Passing the tag's address asks PoolFree to compare it with the block's; ExFreePool passes
    // null because its caller supplies no tag.
    PoolFree(P, "ExFreePoolWithTag", &Tag);
}

void ExFreePool(PVOID P)
{
    ENTER("ExFreePool", LeDispatch);
    PoolFree(P, "ExFreePool", nullptr);
}

ULONG NdisGetSharedDataAlignment(void)
{
    ENTER("NdisGetSharedDataAlignment", Any);
    return World().knobs.SharedDataAlignment;
}

ULONG NdisMGetDmaAlignment(NDIS_HANDLE MiniportAdapterHandle)
{
    ENTER("NdisMGetDmaAlignment", LeDispatch);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    // An unknown adapter handle yields 0.
    return adapter != nullptr ? adapter->knobs.DmaAlignment : 0;
}

// Allocates host memory, gives it a simulated physical address and maps the two together for DMA.
// There is no return value, so both outputs are cleared first and a null virtual address is the
// caller's sign of failure.
void NdisMAllocateSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached,
                               PVOID* VirtualAddress, PNDIS_PHYSICAL_ADDRESS PhysicalAddress)
{
    ENTER("NdisMAllocateSharedMemory", Passive);
    WorldState& w = World();
    *VirtualAddress = nullptr;
    PhysicalAddress->QuadPart = 0;
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (adapter->dma == nullptr) {
        Fail("dma", "NdisMAllocateSharedMemory before scatter-gather DMA is registered");
        return;
    }
    if (Length == 0 || ShouldFail(FaultPoint::SharedMemory, nullptr, 0, Length)) {
        return;
    }
    // The offset is kept below one page and added to both addresses. With an offset of 0x40 and a
    // length of 4096, 4160 bytes are needed and the total is rounded up to 8192.
    size_t misalign = w.knobs.SharedMemoryMisalign & 0xFFF;
    size_t total = ((misalign + Length + 4095) & ~size_t(4095));
    auto* raw = static_cast<uint8_t*>(std::aligned_alloc(4096, total));
    if (raw == nullptr) {
        return;
    }
    auto block = std::make_unique<DmaBlock>();
    block->raw = raw;
    block->va = raw + misalign;
    // Must stay a reference: the addition two lines down advances the chosen counter in the world.
    // Because total is a multiple of 4096, each step preserves the counter's page alignment.
    uint64_t& next = w.knobs.SharedMemoryAbove4G ? w.nextPaHigh : w.nextPaLow;
    block->pa = next + misalign;
    next += total + 4096;  // a guard page between blocks
    block->length = Length;
    block->cached = Cached;
    block->adapter = adapter->index;
    std::memset(block->va, kJunkByte, Length);
    *VirtualAddress = block->va;
    PhysicalAddress->QuadPart = static_cast<LONGLONG>(block->pa);
    // Mapped before the record is moved into the list, as block is null after the move.
    MapDma(block->pa, block->va, block->length, block->adapter);
    w.dmaBlocks.push_back(std::move(block));
}

void NdisMFreeSharedMemory(NDIS_HANDLE MiniportAdapterHandle, ULONG Length, BOOLEAN Cached, PVOID VirtualAddress,
                           NDIS_PHYSICAL_ADDRESS PhysicalAddress)
{
    ENTER("NdisMFreeSharedMemory", Passive);
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    for (auto& block : World().dmaBlocks) {
        // Records of freed blocks stay in the list with alive false and are skipped, so a second
        // free of the same address ends in the report at the bottom.
        if (!block->alive || block->va != VirtualAddress) {
            continue;
        }
        // All four details must agree with the allocation. On a mismatch nothing is released: the
        // block stays alive and mapped, and Leaks will still list it.
        if (block->length != Length || block->pa != static_cast<uint64_t>(PhysicalAddress.QuadPart) ||
            block->cached != Cached || block->adapter != adapter->index) {
            Fail("dma", "NdisMFreeSharedMemory: length, physical address, cache flag or adapter differ from "
                        "the allocation");
            return;
        }
        block->alive = false;
        // Taken out of the simulated DMA space before the memory is freed, so that the space does
        // not refer to released memory.
        UnmapDma(block->pa);
        std::free(block->raw);
        block->raw = block->va = nullptr;
        return;
    }
    Fail("dma", "NdisMFreeSharedMemory: not a live shared-memory block (freed twice, or an aligned address "
                "instead of the allocated one)");
}

void NdisInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PALLOCATE_FUNCTION Allocate,
                                       PFREE_FUNCTION Free, ULONG Flags, SIZE_T Size, ULONG Tag, USHORT Depth)
{
    ENTER("NdisInitializeNPagedLookasideList", LeDispatch);
    (void)Depth;
    // The functions are not kept anywhere; entries come from PoolAllocate in every case.
    if (Allocate != nullptr || Free != nullptr) {
        Fail("lookaside", "custom allocate/free functions are not supported by this platform");
    }
    if ((Flags & ~ULONG(POOL_NX_ALLOCATION)) != 0) {
        Fail("lookaside", "unknown lookaside flags");
    }
    // The mark alone could be left over in reused memory, so the list counts as initialised only
    // if its record is also known and alive. Testing count first keeps the [] lookup from
    // inserting an empty entry.
    if (Lookaside->Magic == kLookasideMagic && World().handles.count(Lookaside->PlatformState) != 0 &&
        World().handles[Lookaside->PlatformState]->alive) {
        Fail("lookaside", "lookaside list initialised twice without delete");
    }
    auto object = std::make_unique<LookasideObject>();
    object->list = Lookaside;
    // A list kept inside an adapter context belongs to that adapter (checked at its halt).
    auto at = reinterpret_cast<const uint8_t*>(Lookaside);
    for (Adapter* adapter : World().adapters) {
        if (adapter->context != nullptr && at >= adapter->context && at < adapter->context + adapter->contextSize) {
            // Lists outside every adapter's context keep the default owner. The owner matters
            // later, since each entry allocated from the list inherits it.
            object->owner = adapter->index;
        }
    }
    object->entrySize = Size;
    object->tag = Tag;
    object->label = "lookaside list of " + std::to_string(Size) + "-byte entries";
    Lookaside->Magic = kLookasideMagic;
    Lookaside->EntrySize = static_cast<ULONG>(Size);
    Lookaside->Tag = Tag;
    Lookaside->Flags = Flags;
    Lookaside->PlatformState = Track(std::move(object));
}

PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    ENTER("NdisAllocateFromNPagedLookasideList", LeDispatch);
    LookasideObject* list = LookupList(Lookaside);
    if (list == nullptr || ShouldFail(FaultPoint::Lookaside)) {
        return nullptr;
    }
    void* entry = PoolAllocate(list->entrySize, list->tag, list->owner, false, true);
    // Remembers which list the entry came from, so that the free routine can tell a wrong list
    // from an unknown or already returned entry.
    World().lookasideEntries[entry] = list;
    ++list->outstanding;
    return entry;
}

void NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry)
{
    ENTER("NdisFreeToNPagedLookasideList", LeDispatch);
    LookasideObject* list = LookupList(Lookaside);
    auto it = World().lookasideEntries.find(Entry);
    if (list == nullptr) {
        return;
    }
    if (it == World().lookasideEntries.end()) {
        Fail("lookaside", "entry was not allocated from a lookaside list (or freed twice)");
        return;
    }
    // Returning an entry to the wrong list is refused outright: the entry stays allocated and
    // still counts as outstanding on its own list.
    if (it->second != list) {
        Fail("lookaside", "entry returned to a different lookaside list");
        return;
    }
    World().lookasideEntries.erase(it);
    --list->outstanding;
    // The entry goes back to the pool at once and is not cached for reuse, so red-zone checks and
    // freed-memory tracking apply to lookaside entries as well.
    PoolFree(Entry, "NdisFreeToNPagedLookasideList", nullptr);
}

void NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside)
{
    ENTER("NdisDeleteNPagedLookasideList", LeDispatch);
    LookasideObject* list = LookupList(Lookaside);
    if (list == nullptr) {
        return;
    }
    // Missing entries are reported, not freed. They remain in the pool, and the list is deleted
    // all the same.
    if (list->outstanding != 0) {
        Fail("lookaside", std::to_string(list->outstanding) + " entr(ies) not returned before the list was deleted");
    }
    list->alive = false;
    Lookaside->Magic = 0;
}

PMDL NdisAllocateMdl(NDIS_HANDLE NdisHandle, PVOID VirtualAddress, UINT Length)
{
    ENTER("NdisAllocateMdl", LeDispatch);
    int owner = -1;
    // The handle is tested first, so a call with a bad handle does not reach the fault point.
    if (!ValidNdisHandle(NdisHandle, &owner) || ShouldFail(FaultPoint::Mdl)) {
        return nullptr;
    }
    auto* mdl = new MDL{};
    auto va = reinterpret_cast<uintptr_t>(VirtualAddress);
    mdl->Next = nullptr;
    mdl->Size = static_cast<CSHORT>(sizeof(MDL));
    mdl->MdlFlags = MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = VirtualAddress;
    // Splits the address into page start and offset: 0x12345 gives StartVa 0x12000 and ByteOffset
    // 0x345. The two add up to the original address again.
    mdl->StartVa = reinterpret_cast<PVOID>(va & ~uintptr_t(0xFFF));
    mdl->ByteOffset = static_cast<ULONG>(va & 0xFFF);
    mdl->ByteCount = Length;
    World().mdls[mdl] = owner;
    // new may return the address of an MDL deleted earlier; without this the address would count
    // as both live and freed.
    World().freedMdls.erase(mdl);
    return mdl;
}

void NdisFreeMdl(PMDL Mdl)
{
    ENTER("NdisFreeMdl", LeDispatch);
    // Looked up by pointer value without reading the MDL, so a stale or foreign pointer can be
    // reported without touching its memory.
    auto it = World().mdls.find(Mdl);
    if (it == World().mdls.end()) {
        Fail("mdl", World().freedMdls.count(Mdl) != 0 ? "MDL freed twice"
                                                      : "NdisFreeMdl of an MDL not from NdisAllocateMdl");
        return;
    }
    World().mdls.erase(it);
    // The address is recorded before the delete, while the pointer value is still valid to use; it
    // is what lets a second free be named as such.
    World().freedMdls.insert(Mdl);
    delete Mdl;
}

}  // extern "C"
