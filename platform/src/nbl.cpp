// NET_BUFFER_LIST pools and lists, MDL mapping, the host's send builder, send completion
// and receive indication with the ownership rules.
#include "world.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qxe::platform {

// Handle target for a pool of NET_BUFFER_LISTs. outstanding rises in NewPoolList and falls in
// NdisFreeNetBufferList, so a value other than zero when the pool is freed means lists are still
// out.
struct NblPoolObject : Object {
    NblPoolObject() : Object(Kind::NblPool) {}
    NET_BUFFER_LIST_POOL_PARAMETERS params{};
    size_t outstanding = 0;
};

// The same bookkeeping for NET_BUFFERs allocated on their own. A NET_BUFFER that NewPoolList
// attaches to a list is not counted here; it lives and dies with its list.
struct NbPoolObject : Object {
    NbPoolObject() : Object(Kind::NbPool) {}
    NET_BUFFER_POOL_PARAMETERS params{};
    size_t outstanding = 0;
};

// Finds the bytes behind an MDL without mapping it. hostMdls is asked first, so a host MDL that
// the driver has not mapped yet can still be read and its flags stay as they are. Null means that
// no bytes can be reached, and Snapshot then leaves them out.
uint8_t* MdlBytes(const MDL* mdl)
{
    auto it = World().hostMdls.find(mdl);
    if (it != World().hostMdls.end()) {
        return it->second.backing;
    }
    if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) != 0) {
        return static_cast<uint8_t*>(mdl->MappedSystemVa);
    }
    return nullptr;
}

// Position counted from the first completion recorded, including those ForgetFinishedTraffic has
// dropped. With 100 forgotten and 5 still recorded it gives 105. Trimming moves entries from one
// term to the other, so a saved position keeps its meaning.
uint64_t SendCompletionsSoFar()
{
    const WorldState& w = World();
    return w.forgottenSendCompletions + w.sendCompletions.size();
}

// Turns a position from SendCompletionsSoFar into a range of the vector. With 100 forgotten and 5
// recorded, from = 103 skips 3 and yields the last two. A position before 100 starts at the oldest
// record kept, and one past the end gives an empty range. The iterators do not survive a change to
// sendCompletions.
std::pair<std::vector<host::SendCompletion>::const_iterator, std::vector<host::SendCompletion>::const_iterator>
SendCompletionsFrom(uint64_t from)
{
    const WorldState& w = World();
    const uint64_t skip = from > w.forgottenSendCompletions ? from - w.forgottenSendCompletions : 0;
    const auto first = skip < w.sendCompletions.size() ? w.sendCompletions.begin() + static_cast<long>(skip)
                                                        : w.sendCompletions.end();
    return {first, w.sendCompletions.end()};
}

size_t SendsOutstandingOf(int adapter)
{
    // builtLists also holds lists that were built but not yet sent, so the sent flag has to be
    // tested. The condition adds 0 or 1.
    size_t n = 0;
    for (const auto& [p, list] : World().builtLists) {
        n += list->sent && list->adapter == adapter;
    }
    return n;
}

// Returns ids and not list pointers, because a list built later can be given the address of a
// completed one.
std::set<uint64_t> SendIdsOutstandingOf(int adapter)
{
    std::set<uint64_t> ids;
    for (const auto& [p, list] : World().builtLists) {
        if (list->sent && list->adapter == adapter) {
            ids.insert(list->id);
        }
    }
    return ids;
}

namespace {
// Counts send handler calls that have returned. Host::Send stores the value reached by its own
// call in returnedAt, which lets SendsKeptOf order lists by when their calls ended.
std::atomic<uint64_t> g_sendCallsReturned{0};
}  // namespace

uint64_t SendCallsReturned() { return g_sendCallsReturned.load(); }

// Counts the lists an adapter still keeps although their send call returned no later than
// returnedBy. A list still inside its call is left out, since the driver may yet complete it
// before returning. With returnedBy = 7, a list with returnedAt 7 counts and one with 8 does not.
size_t SendsKeptOf(int adapter, uint64_t returnedBy)
{
    size_t n = 0;
    for (const auto& [p, list] : World().builtLists) {
        n += list->sent && !list->inCall && list->adapter == adapter && list->returnedAt <= returnedBy;
    }
    return n;
}

size_t ReceivesHeldOf(int adapter)
{
    // Uses find because indexing the map would create an empty queue for an adapter that was
    // merely asked about.
    auto it = World().held.find(adapter);
    return it == World().held.end() ? 0 : it->second.size();
}

namespace {

// Points a NET_BUFFER at its data: the current MDL is the one holding byte DataOffset.
void PlaceData(PNET_BUFFER nb, PMDL chain, ULONG offset, ULONG length)
{
    nb->MdlChain = chain;
    nb->DataOffset = offset;
    nb->DataLength = length;
    PMDL mdl = chain;
    ULONG skip = offset;
    // For MDLs of 14 and 100 bytes and an offset of 14, the walk leaves the first MDL and ends at
    // the second with offset 0. The last MDL is not left even if the offset reaches its end, so
    // CurrentMdl is null just when the chain itself is null.
    while (mdl != nullptr && skip >= mdl->ByteCount && mdl->Next != nullptr) {
        skip -= mdl->ByteCount;
        mdl = mdl->Next;
    }
    nb->CurrentMdl = mdl;
    nb->CurrentMdlOffset = skip;
}

// Copies the object representation of a value. Pointers go in as addresses, so replacing a buffer
// by an equal one still shows as a change, and an array member such as ProtocolReserved is copied
// whole.
template <class T>
void Append(std::vector<uint8_t>& out, const T& value)
{
    auto p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// What the driver may not change in a sent list: protocol fields, the NET_BUFFER chain and
// its MDLs, the data bytes, and the per-list information other than the large-send word.
std::vector<uint8_t> Snapshot(const NET_BUFFER_LIST* nbl)
{
    std::vector<uint8_t> s;
    Append(s, nbl->ProtocolReserved);
    Append(s, nbl->FirstNetBuffer);
    Append(s, nbl->SourceHandle);
    // The large-send word is skipped because the driver reports its result there, and the
    // completion path reads it into LsoInfo.
    for (int i = 0; i < MaxNetBufferListInfo; ++i) {
        if (i != TcpLargeSendNetBufferListInfo) {
            Append(s, nbl->NetBufferListInfo[i]);
        }
    }
    for (const NET_BUFFER* nb = nbl->FirstNetBuffer; nb != nullptr; nb = nb->Next) {
        Append(s, nb->Next);
        Append(s, nb->MdlChain);
        Append(s, nb->CurrentMdl);
        Append(s, nb->CurrentMdlOffset);
        Append(s, nb->DataOffset);
        Append(s, nb->DataLength);
        Append(s, nb->ProtocolReserved);
        // MdlFlags and MappedSystemVa are left out on purpose: MmMapLockedPagesSpecifyCache
        // changes both when the driver maps a host MDL, and that must not look like tampering.
        for (const MDL* mdl = nb->MdlChain; mdl != nullptr; mdl = mdl->Next) {
            Append(s, mdl->Next);
            Append(s, mdl->ByteCount);
            Append(s, mdl->StartVa);
            Append(s, mdl->ByteOffset);
            if (const uint8_t* bytes = MdlBytes(mdl)) {
                s.insert(s.end(), bytes, bytes + mdl->ByteCount);
            }
        }
    }
    return s;
}

// Appends the DataLength bytes of an indicated NET_BUFFER to out, starting at CurrentMdl and
// CurrentMdlOffset rather than at the head of the chain. On failure it returns false, and the
// bytes copied so far stay in out. A length of zero succeeds without looking at an MDL.
bool ReadFrame(const NET_BUFFER* nb, std::vector<uint8_t>& out)
{
    ULONG remaining = nb->DataLength;
    ULONG offset = nb->CurrentMdlOffset;
    // The starting offset applies to the first MDL and is cleared for the following ones. For 150
    // bytes at offset 20 of a 100-byte MDL, the first pass takes 80 and the next takes 70 from the
    // start of its MDL.
    for (const MDL* mdl = nb->CurrentMdl; remaining > 0; mdl = mdl->Next, offset = 0) {
        if (mdl == nullptr) {
            Fail("receive", "indicated NET_BUFFER data runs past its MDL chain");
            return false;
        }
        if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) == 0 ||
            mdl->MappedSystemVa == nullptr) {
            Fail("receive", "indicated MDL has no system mapping");
            return false;
        }
        // This must come before the subtraction below, which is unsigned and would wrap to a huge
        // length. An offset equal to ByteCount is allowed and takes nothing from this MDL.
        if (offset > mdl->ByteCount) {
            Fail("receive", "current MDL offset beyond the MDL");
            return false;
        }
        ULONG take = std::min(remaining, mdl->ByteCount - offset);
        auto* bytes = static_cast<const uint8_t*>(mdl->MappedSystemVa) + offset;
        out.insert(out.end(), bytes, bytes + take);
        remaining -= take;
    }
    return true;
}

// Searches the queues of all adapters, so a list held on behalf of one adapter is found even when
// another one indicates or frees it.
bool IsHeld(const NET_BUFFER_LIST* nbl)
{
    for (const auto& [adapter, queue] : World().held) {
        for (const HeldReceive& h : queue) {
            if (h.nbl == nbl) {
                return true;
            }
        }
    }
    return false;
}

// Bit 0 is the dispatch-level flag in both the send-complete and the receive flags, so one test
// serves both. It works one way: claiming DISPATCH_LEVEL at another IRQL is reported, while
// leaving the flag out at DISPATCH_LEVEL is not.
void CheckDispatchFlag(ULONG flags, const char* what)
{
    if ((flags & 1) != 0 && Cpu().irql != DISPATCH_LEVEL) {
        Fail("irql", std::string(what) + ": dispatch-level flag passed at IRQL " + std::to_string(Cpu().irql));
    }
}

// Gives up to count held lists back to the driver as one chain in one handler call, taken from the
// old or the new end of the queue. A count above the queue length, such as SIZE_MAX, returns
// everything. With nothing held the driver is not called.
void ReturnLists(Adapter* adapter, size_t count, KIRQL irql, bool newestFirst)
{
    WorldState& w = World();
    auto& queue = w.held[adapter->index];
    PNET_BUFFER_LIST head = nullptr;
    PNET_BUFFER_LIST* tail = &head;
    for (size_t n = 0; n < count && !queue.empty(); ++n) {
        HeldReceive h = newestFirst ? queue.back() : queue.front();
        if (newestFirst) {
            queue.pop_back();
        } else {
            queue.pop_front();
        }
        // The hold ends before the driver is called, because inside the handler it may free the
        // list or indicate it again, and IsHeld must then say no. Clearing List keeps the frame
        // record from pointing at a list the host no longer owns.
        w.received[h.frame].Returned = true;
        w.received[h.frame].List = nullptr;
        *tail = h.nbl;
        tail = &h.nbl->Next;
    }
    *tail = nullptr;
    if (head == nullptr) {
        return;
    }
    auto handler = w.characteristics.Copy.ReturnNetBufferListsHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    ULONG flags = irql == DISPATCH_LEVEL ? NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0;
    // The handler runs at the IRQL the caller asked for. The processor number is put back before
    // LowerTo, so the old level is restored on the processor where it was changed.
    unsigned self = CurrentCpu();
    KIRQL entry = w.cpus[self].irql;
    w.cpus[self].irql = irql;
    InvokeDriver("MiniportReturnNetBufferLists", [&] { handler(context, head, flags); });
    CurrentCpu() = self;
    LowerTo(entry);
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE NdisHandle, PNET_BUFFER_LIST_POOL_PARAMETERS Parameters)
{
    ENTER("NdisAllocateNetBufferListPool", LeDispatch);
    int owner = -1;
    if (!ValidNdisHandle(NdisHandle, &owner) || Parameters == nullptr) {
        return nullptr;
    }
    const NDIS_OBJECT_HEADER& h = Parameters->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1,
                  NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1)) {
        Fail("header", "NET_BUFFER_LIST pool parameters: bad header");
        return nullptr;
    }
    // Injected failures come after the argument checks, so a bad header is reported even in a run
    // where the allocation would be made to fail.
    if (ShouldFail(FaultPoint::NblPool)) {
        return nullptr;
    }
    auto pool = std::make_unique<NblPoolObject>();
    pool->owner = owner;
    pool->params = *Parameters;
    pool->label = "NET_BUFFER_LIST pool";
    return Track(std::move(pool));
}

void NdisFreeNetBufferListPool(NDIS_HANDLE PoolHandle)
{
    ENTER("NdisFreeNetBufferListPool", LeDispatch);
    auto* pool = Lookup<NblPoolObject>(PoolHandle, Kind::NblPool);
    if (pool == nullptr) {
        return;
    }
    // Lists still out are reported, but the pool is marked dead all the same. The object is not
    // destroyed here, and its items keep their pointers to it.
    if (pool->outstanding != 0) {
        Fail("nbl", std::to_string(pool->outstanding) + " list(s) not returned before their pool was freed");
    }
    pool->alive = false;
}

// Creates a zeroed list, with a zeroed NET_BUFFER attached if asked, and files it in poolItems
// under the list's address. The item owns both objects, so erasing it in NdisFreeNetBufferList
// frees the pair. Callers do their checks and fault injection first; from here on nothing is
// refused.
static PNET_BUFFER_LIST NewPoolList(NblPoolObject* pool, bool withBuffer)
{
    PoolItem item;
    item.pool = pool;
    item.nbl = std::make_unique<NET_BUFFER_LIST>();
    *item.nbl = NET_BUFFER_LIST{};
    item.nbl->NdisPoolHandle = pool;
    if (withBuffer) {
        item.nb = std::make_unique<NET_BUFFER>();
        *item.nb = NET_BUFFER{};
        item.nb->NdisPoolHandle = pool;
        item.nbl->FirstNetBuffer = item.nb.get();
    }
    // Taken before the move, which leaves item.nbl empty. The list itself stays at the same
    // address.
    PNET_BUFFER_LIST nbl = item.nbl.get();
    World().poolItems[nbl] = std::move(item);
    ++pool->outstanding;
    return nbl;
}

PNET_BUFFER_LIST NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE PoolHandle, USHORT ContextSize,
                                                       USHORT ContextBackFill, PMDL MdlChain, ULONG DataOffset,
                                                       SIZE_T DataLength)
{
    ENTER("NdisAllocateNetBufferAndNetBufferList", LeDispatch);
    auto* pool = Lookup<NblPoolObject>(PoolHandle, Kind::NblPool);
    if (pool == nullptr) {
        return nullptr;
    }
    // The pool's parameters decide which allocator fits: this call needs a pool made with
    // fAllocateNetBuffer. The opposite mismatch in NdisAllocateNetBufferList gives a warning and
    // still allocates.
    if (!pool->params.fAllocateNetBuffer) {
        Fail("nbl", "NdisAllocateNetBufferAndNetBufferList from a pool made without NET_BUFFERs");
        return nullptr;
    }
    if (ContextSize != 0 || ContextBackFill != 0) {
        Fail("nbl", "list context space is not supported by this platform");
        return nullptr;
    }
    if (ShouldFail(FaultPoint::Nbl)) {
        return nullptr;
    }
    PNET_BUFFER_LIST nbl = NewPoolList(pool, true);
    PlaceData(nbl->FirstNetBuffer, MdlChain, DataOffset, static_cast<ULONG>(DataLength));
    return nbl;
}

PNET_BUFFER_LIST NdisAllocateNetBufferList(NDIS_HANDLE PoolHandle, USHORT ContextSize, USHORT ContextBackFill)
{
    ENTER("NdisAllocateNetBufferList", LeDispatch);
    auto* pool = Lookup<NblPoolObject>(PoolHandle, Kind::NblPool);
    if (pool == nullptr) {
        return nullptr;
    }
    if (ContextSize != 0 || ContextBackFill != 0) {
        Fail("nbl", "list context space is not supported by this platform");
        return nullptr;
    }
    if (pool->params.fAllocateNetBuffer) {
        World().warnings.push_back("a list without a NET_BUFFER was allocated from a pool made to attach one");
    }
    if (ShouldFail(FaultPoint::Nbl)) {
        return nullptr;
    }
    return NewPoolList(pool, false);
}

void NdisFreeNetBufferList(PNET_BUFFER_LIST NetBufferList)
{
    ENTER("NdisFreeNetBufferList", LeDispatch);
    auto it = World().poolItems.find(NetBufferList);
    // poolItems also holds lone NET_BUFFERs, whose items have no nbl. Testing for it keeps such an
    // entry from being freed as a list and its pool from being cast to the wrong type.
    if (it == World().poolItems.end() || it->second.nbl == nullptr) {
        Fail("nbl", "NdisFreeNetBufferList of a list that did not come from a pool (or was freed already)");
        return;
    }
    if (IsHeld(NetBufferList)) {
        Fail("nbl", "the driver freed a list the host still holds");
    }
    // The count is lowered while the item still exists, since the pool pointer is read from it.
    // Erasing then destroys the list and any NET_BUFFER attached at allocation.
    static_cast<NblPoolObject*>(it->second.pool)->outstanding -= 1;
    World().poolItems.erase(it);
}

NDIS_HANDLE NdisAllocateNetBufferPool(NDIS_HANDLE NdisHandle, PNET_BUFFER_POOL_PARAMETERS Parameters)
{
    ENTER("NdisAllocateNetBufferPool", LeDispatch);
    int owner = -1;
    if (!ValidNdisHandle(NdisHandle, &owner) || Parameters == nullptr) {
        return nullptr;
    }
    const NDIS_OBJECT_HEADER& h = Parameters->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_DEFAULT, NET_BUFFER_POOL_PARAMETERS_REVISION_1,
                  NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1)) {
        Fail("header", "NET_BUFFER pool parameters: bad header");
        return nullptr;
    }
    if (ShouldFail(FaultPoint::NbPool)) {
        return nullptr;
    }
    auto pool = std::make_unique<NbPoolObject>();
    pool->owner = owner;
    pool->params = *Parameters;
    pool->label = "NET_BUFFER pool";
    return Track(std::move(pool));
}

void NdisFreeNetBufferPool(NDIS_HANDLE PoolHandle)
{
    ENTER("NdisFreeNetBufferPool", LeDispatch);
    auto* pool = Lookup<NbPoolObject>(PoolHandle, Kind::NbPool);
    if (pool == nullptr) {
        return;
    }
    if (pool->outstanding != 0) {
        Fail("nbl", std::to_string(pool->outstanding) + " NET_BUFFER(s) not freed before their pool");
    }
    pool->alive = false;
}

PNET_BUFFER NdisAllocateNetBuffer(NDIS_HANDLE PoolHandle, PMDL MdlChain, ULONG DataOffset, SIZE_T DataLength)
{
    ENTER("NdisAllocateNetBuffer", LeDispatch);
    auto* pool = Lookup<NbPoolObject>(PoolHandle, Kind::NbPool);
    // An invalid pool handle ends the test early, so ShouldFail is not consulted for a call that
    // fails anyway.
    if (pool == nullptr || ShouldFail(FaultPoint::NetBuffer)) {
        return nullptr;
    }
    PoolItem item;
    item.pool = pool;
    item.nb = std::make_unique<NET_BUFFER>();
    *item.nb = NET_BUFFER{};
    item.nb->NdisPoolHandle = pool;
    PlaceData(item.nb.get(), MdlChain, DataOffset, static_cast<ULONG>(DataLength));
    // The item is filed under the NET_BUFFER's own address and its nbl stays null, which is how
    // NdisFreeNetBuffer tells it from a list. The MDL chain is referenced but not owned by the
    // item.
    PNET_BUFFER nb = item.nb.get();
    World().poolItems[nb] = std::move(item);
    ++pool->outstanding;
    return nb;
}

void NdisFreeNetBuffer(PNET_BUFFER NetBuffer)
{
    ENTER("NdisFreeNetBuffer", LeDispatch);
    auto it = World().poolItems.find(NetBuffer);
    // A NET_BUFFER attached to a pool list is refused here too: its address is not a key of the
    // map, because the item is filed under its list.
    if (it == World().poolItems.end() || it->second.nbl != nullptr) {
        Fail("nbl", "NdisFreeNetBuffer of a NET_BUFFER that did not come from a NET_BUFFER pool");
        return;
    }
    static_cast<NbPoolObject*>(it->second.pool)->outstanding -= 1;
    World().poolItems.erase(it);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority)
{
    ENTER("MmMapLockedPagesSpecifyCache", LeDispatch);
    (void)CacheType;
    (void)Priority;
    if (AccessMode != KernelMode || RequestedAddress != nullptr || BugCheckOnFailure) {
        Fail("mdl", "MmMapLockedPagesSpecifyCache: a system mapping is asked in kernel mode, anywhere, without "
                    "bug check");
    }
    PMDL mdl = MemoryDescriptorList;
    // An MDL that already has a system address gets the same one back, so mapping twice is
    // harmless and needs no second lookup.
    if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) != 0) {
        return mdl->MappedSystemVa;
    }
    auto it = World().hostMdls.find(mdl);
    if (it == World().hostMdls.end()) {
        Fail("mdl", "MmMapLockedPagesSpecifyCache of an MDL the platform does not know");
        return nullptr;
    }
    // A host MDL built with FailMapping fails each time, and its flags and address are left
    // untouched. The driver thus sees an ordinary mapping failure it has to handle.
    if (it->second.failMapping) {
        return nullptr;
    }
    mdl->MappedSystemVa = it->second.backing;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

// Checks the arguments and does nothing else; no cache is modelled here.
void KeFlushIoBuffers(PMDL Mdl, BOOLEAN ReadOperation, BOOLEAN DmaOperation)
{
    ENTER("KeFlushIoBuffers", Any);
    (void)ReadOperation;
    if (Mdl == nullptr || !DmaOperation) {
        Fail("mdl", "KeFlushIoBuffers without an MDL or outside a DMA operation");
    }
}

// Takes a chain of sent lists back from the driver. Each list is matched to its send, compared
// with the snapshot taken then, recorded as a completion and destroyed. An unknown list ends the
// walk, and the lists before it stay completed.
void NdisMSendNetBufferListsComplete(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                     ULONG SendCompleteFlags)
{
    ENTER("NdisMSendNetBufferListsComplete", LeDispatch);
    CheckNoLockHeld("NdisMSendNetBufferListsComplete");
    CheckDispatchFlag(SendCompleteFlags, "NdisMSendNetBufferListsComplete");
    WorldState& w = World();
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr;) {
        auto it = w.builtLists.find(nbl);
        if (it == w.builtLists.end() || !it->second->sent) {
            // Its memory may be gone already: the rest of the chain cannot be trusted.
            Fail("send", w.completedLists.count(nbl) != 0 ? "a sent list completed twice"
                                                          : "completion of a list the host did not send");
            return;
        }
        // The link is read now because erasing the entry below destroys the list that holds it.
        PNET_BUFFER_LIST next = nbl->Next;
        BuiltList& list = *it->second;
        if (list.adapter != adapter->index) {
            Fail("send", "list completed by another adapter than the one it was sent to");
        }
        // The completion's chain link is the driver's; compare the rest with the send.
        nbl->Next = nullptr;
        // This has to run before the hostMdls entries are erased. Without them MdlBytes could not
        // find the data of an MDL the driver left unmapped, and the snapshots would differ for no
        // fault of the driver.
        if (Snapshot(nbl) != list.snapshot) {
            Fail("send", "protocol-owned fields, buffers or data of a sent list changed by completion");
        }
        // A scatter-gather list still recorded for one of these NET_BUFFERs would describe memory
        // that is freed a few lines below.
        for (const NET_BUFFER* nb = nbl->FirstNetBuffer; nb != nullptr; nb = nb->Next) {
            for (const auto& [sgl, record] : w.sgLists) {
                if (record->nb == nb) {
                    Fail("send", "list completed while a scatter-gather list of its NET_BUFFER is outstanding");
                }
            }
        }
        host::SendCompletion done;
        done.Adapter = adapter->index;
        done.Id = list.id;
        done.Status = nbl->Status;
        done.LsoInfo = reinterpret_cast<ULONG_PTR>(nbl->NetBufferListInfo[TcpLargeSendNetBufferListInfo]);
        done.TimeUs = w.clock;
        w.sendCompletions.push_back(done);
        // hostMdls is keyed by MDL address and does not own the MDLs. The entries go before the
        // MDLs do, or a later MDL at the same address could be taken for a host MDL with a dead
        // backing buffer.
        for (const auto& mdl : list.mdls) {
            w.hostMdls.erase(mdl.get());
        }
        w.builtLists.erase(it);  // the host owns it again and frees it
        // Only the address is kept, and the pointer is not followed again. It lets a repeated
        // completion be told from a list the host never sent; BuildSendChain removes the address
        // when a new list gets it.
        w.completedLists.insert(nbl);
        nbl = next;
    }
}

// Copies each indicated frame into a host record, then applies the ownership rule. With the
// resources flag the driver has its lists back when the call returns; without it they are held
// until ReturnLists hands them over, at a moment chosen by the adapter's Returns knob.
void NdisMIndicateReceiveNetBufferLists(NDIS_HANDLE MiniportAdapterHandle, PNET_BUFFER_LIST NetBufferLists,
                                        NDIS_PORT_NUMBER PortNumber, ULONG NumberOfNetBufferLists, ULONG ReceiveFlags)
{
    ENTER("NdisMIndicateReceiveNetBufferLists", LeDispatch);
    CheckNoLockHeld("NdisMIndicateReceiveNetBufferLists");
    CheckDispatchFlag(ReceiveFlags, "NdisMIndicateReceiveNetBufferLists");
    WorldState& w = World();
    Adapter* adapter = LookupAdapter(MiniportAdapterHandle);
    if (adapter == nullptr) {
        return;
    }
    if (PortNumber != NDIS_DEFAULT_PORT_NUMBER) {
        Fail("receive", "indication on a port other than the default");
    }
    if (adapter->state == AdapterState::Halted || adapter->state == AdapterState::Created) {
        Fail("receive", std::string("indication on an adapter that is ") + StateName(adapter->state));
        return;
    }
    if (adapter->state == AdapterState::Paused && !adapter->knobs.WaiveReceiveWhilePaused) {
        Fail("receive", "indication while the adapter is paused");
    }
    // A pausing adapter finishes the indications under way when its pause handler returned (the
    // pause waits for them to return) but starts none: an indication from driver work entered
    // since is refused as in Paused.
    const Processor& cpu = Cpu();
    // For a pauseSerial of 40, a routine entered as 38 may still indicate and one entered as 41
    // may not. With no routine on the stack, the indication counts as newly begun.
    if (adapter->state == AdapterState::Pausing && !adapter->knobs.WaiveReceiveWhilePaused &&
        (cpu.routineSerials.empty() || cpu.routineSerials.back() > adapter->pauseSerial)) {
        Fail("receive", "indication begun while the adapter is pausing");
    }
    if (adapter->lowPower) {
        Fail("power", "receive indication while the device is in D" + std::to_string(adapter->devicePower - 1));
    }
    // Keeps adapter->indicating raised for the rest of this call, including returns made inside
    // it. The destructor lowers it on each way out, and copying is disabled because a copy would
    // lower it twice.
    struct Indicating {
        explicit Indicating(Adapter* a) : adapter(a) { ++adapter->indicating; }
        ~Indicating() { --adapter->indicating; }
        Indicating(const Indicating&) = delete;
        Indicating& operator=(const Indicating&) = delete;
        Adapter* adapter;
    } indicating(adapter);
    bool resources = (ReceiveFlags & NDIS_RECEIVE_FLAGS_RESOURCES) != 0;
    ULONG count = 0;
    std::vector<PNET_BUFFER_LIST> lists;
    for (PNET_BUFFER_LIST nbl = NetBufferLists; nbl != nullptr; nbl = nbl->Next) {
        ++count;
        lists.push_back(nbl);
    }
    if (count != NumberOfNetBufferLists) {
        Fail("receive", "indication counts " + std::to_string(NumberOfNetBufferLists) + " lists, the chain has " +
                            std::to_string(count));
    }
    // A negative dpcIndicated means that no DPC count is running on this processor, so the
    // indication is not added.
    if (Cpu().dpcIndicated >= 0) {
        Cpu().dpcIndicated += count;  // the throttle counts every list an interrupt DPC indicates
    }
    for (PNET_BUFFER_LIST nbl : lists) {
        // A list that breaks the rules is skipped and gets no record, while the rest of the chain
        // is still processed.
        if (IsHeld(nbl)) {
            Fail("receive", "the driver indicated a list the host still holds");
            continue;
        }
        if (nbl->FirstNetBuffer == nullptr || nbl->FirstNetBuffer->Next != nullptr) {
            Fail("receive", "an indicated list must carry exactly one NET_BUFFER");
            continue;
        }
        if (nbl->SourceHandle != MiniportAdapterHandle) {
            Fail("receive", "indicated list whose SourceHandle is not the adapter handle");
        }
        host::ReceivedFrame frame;
        frame.Adapter = adapter->index;
        // The bytes are copied, so the record stays valid after the driver reuses its buffer. If
        // the chain is malformed, the failure is reported there and the record keeps what was
        // read.
        ReadFrame(nbl->FirstNetBuffer, frame.Data);
        frame.Flags = ReceiveFlags;
        frame.NblFlags = nbl->NblFlags;
        for (int i = 0; i < MaxNetBufferListInfo; ++i) {
            frame.Info[i] = reinterpret_cast<ULONG_PTR>(nbl->NetBufferListInfo[i]);
        }
        frame.DataPhysicalAddress = nbl->FirstNetBuffer->DataPhysicalAddress;
        frame.Resources = resources;
        frame.TimeUs = w.clock;
        frame.List = resources ? nullptr : nbl;
        w.received.push_back(std::move(frame));
        if (!resources) {
            // The hold entry stores an index, because a pointer into received would break when the
            // vector grows. ForgetFinishedTraffic rewrites these indices when it compacts the
            // vector.
            w.held[adapter->index].push_back(HeldReceive{nbl, w.received.size() - 1});
        }
    }
    if (resources) {
        return;
    }
    int device = adapter->index;
    switch (adapter->knobs.Returns) {
    case host::DeviceKnobs::ReturnMode::InsideIndication:
        // Returns everything the adapter's queue holds, including lists from earlier indications,
        // before the indicate call itself returns. The driver must therefore cope with its return
        // handler being entered from within its own indication.
        ReturnLists(adapter, SIZE_MAX, Cpu().irql, false);
        break;
    case host::DeviceKnobs::ReturnMode::AtSchedulingPoint: {
        bool newestFirst = adapter->knobs.ReturnNewestFirst;
        // The count is fixed now, as an upper limit. If 3 lists are held and a fourth arrives
        // before the action runs, oldest-first returns the first three, while newest-first starts
        // with the newcomer and leaves the oldest.
        size_t count = w.held[device].size();
        w.worldActions.emplace(w.clock + adapter->knobs.ReturnDelayUs, [device, count, newestFirst] {
            // The adapter is looked up by index when the action runs, and its state is tested
            // then, since it may have halted during the delay. A halted adapter gets no return
            // call.
            Adapter* a = World().adapters[device];
            if (a->state != AdapterState::Halted) {
                ReturnLists(a, count, PASSIVE_LEVEL, newestFirst);
            }
        });
        break;
    }
    // Lists stay held until Host::ReturnReceived asks for them.
    case host::DeviceKnobs::ReturnMode::Manual:
        break;
    }
}

}  // extern "C"

namespace qxe::platform {
namespace {

// Sends an adapter must refuse, each completed inside the send call: with NDIS_STATUS_PAUSED
// while it pauses or is paused, NDIS_STATUS_LOW_POWER_STATE while the device is in a low-power
// state, any failure status after the removal.
struct Refusal {
    const char* why = nullptr;  // null: the sends may be taken
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;  // SUCCESS: any status but success
    NDIS_STATUS also = NDIS_STATUS_SUCCESS;    // another status the refusal may carry
};

// The order sets which rule wins. An adapter that is both paused and in low power is expected to
// answer NDIS_STATUS_PAUSED, and a removed one is not held to the low-power status. The empty
// result has a null why, which makes Host::Send skip the refusal check.
Refusal RefusalOf(const Adapter* adapter, bool paused)
{
    if (paused) {
        return {"while the adapter pauses", NDIS_STATUS_PAUSED};
    }
    if (adapter->lowPower && !adapter->removed) {
        return {"while the device is in a low-power state", NDIS_STATUS_LOW_POWER_STATE};
    }
    if (adapter->removed) {
        return {"after the removal", NDIS_STATUS_SUCCESS};
    }
    return {};
}

// Verifies that each list handed over was completed inside the send call and with an accepted
// status. completedBefore is the position taken just before the call, so older completions are not
// searched.
void CheckRefused(const std::vector<std::pair<PNET_BUFFER_LIST, uint64_t>>& handed, uint64_t completedBefore,
                  const Refusal& refusal)
{
    WorldState& w = World();
    for (const auto& [nbl, id] : handed) {
        auto it = w.builtLists.find(nbl);
        // The id is compared as well as the address, because the list may have been completed and
        // a new one built at the same place.
        if (it != w.builtLists.end() && it->second->sent && it->second->id == id) {
            Fail("send", std::string("a list sent ") + refusal.why + " was not completed at once");
            continue;
        }
        for (auto [at, end] = SendCompletionsFrom(completedBefore); at != end; ++at) {
            const host::SendCompletion& done = *at;
            // A refusal status of SUCCESS stands for any failure, so just a successful completion
            // is wrong. Otherwise the status must equal one of the two accepted ones: with
            // LOW_POWER_STATE and also set to PAUSED, either passes and a general failure is
            // reported.
            const bool wrong = refusal.status == NDIS_STATUS_SUCCESS
                                   ? done.Status == NDIS_STATUS_SUCCESS
                                   : done.Status != refusal.status &&
                                         (refusal.also == NDIS_STATUS_SUCCESS || done.Status != refusal.also);
            if (done.Id == id && wrong) {
                char text[128];
                std::snprintf(text, sizeof(text), "a list sent %s completed with 0x%08X", refusal.why,
                              static_cast<unsigned>(done.Status));
                Fail("send", text);
            }
        }
    }
}

}  // namespace
}  // namespace qxe::platform

namespace qxe::host {

using Guard = std::lock_guard<std::recursive_mutex>;

// Builds one list per spec and links them into a chain ready for Send. builtLists owns the lists,
// NET_BUFFERs, MDLs and data; the returned pointer owns nothing. An entry lives until its
// completion. An empty input gives a null chain.
PNET_BUFFER_LIST Host::BuildSendChain(const std::vector<SendSpec>& lists)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    PNET_BUFFER_LIST head = nullptr;
    PNET_BUFFER_LIST* tail = &head;
    for (const SendSpec& spec : lists) {
        auto built = std::make_unique<BuiltList>();
        built->nbl = std::make_unique<NET_BUFFER_LIST>();
        *built->nbl = NET_BUFFER_LIST{};
        PNET_BUFFER* nbTail = &built->nbl->FirstNetBuffer;
        for (const NetBufferSpec& nbSpec : spec.NetBuffers) {
            // Filler of DataOffset bytes goes ahead of the frame. It is part of the MDLs but not
            // of DataLength, so a driver that ignores the offset picks up 0xEE bytes.
            std::vector<uint8_t> bytes(nbSpec.DataOffset, 0xEE);
            bytes.insert(bytes.end(), nbSpec.Data.begin(), nbSpec.Data.end());
            std::vector<ULONG> sizes = nbSpec.MdlSizes;
            if (sizes.empty()) {
                sizes.push_back(static_cast<ULONG>(bytes.size()));
            }
            PMDL chain = nullptr;
            PMDL* mdlTail = &chain;
            size_t at = 0;
            for (size_t i = 0; i < sizes.size(); ++i) {
                // The last MDL takes whatever is left, whatever size it was given, and no MDL runs
                // past the data. For 100 bytes, sizes 14 and 50 become 14 and 86, while sizes 200
                // and 10 become 100 and 0.
                size_t size = i + 1 == sizes.size() ? bytes.size() - std::min(at, bytes.size()) : sizes[i];
                size = std::min(size, bytes.size() - std::min(at, bytes.size()));
                // Each MDL has its own buffer, so a split is a real discontinuity.
                auto buffer = std::make_unique<std::vector<uint8_t>>(bytes.begin() + at, bytes.begin() + at + size);
                // An empty vector may have a null data pointer. Reserving one byte gives a
                // zero-length MDL a real address.
                if (buffer->empty()) {
                    buffer->reserve(1);
                }
                auto mdl = std::make_unique<MDL>();
                *mdl = MDL{};
                uint8_t* data = buffer->data();
                auto va = reinterpret_cast<uintptr_t>(data);
                mdl->Size = static_cast<CSHORT>(sizeof(MDL));
                // Splits the address into a 4 KB page base and an offset within the page, as MDLs
                // store it: 0x12345 becomes StartVa 0x12000 and ByteOffset 0x345.
                mdl->StartVa = reinterpret_cast<PVOID>(va & ~uintptr_t(0xFFF));
                mdl->ByteOffset = static_cast<ULONG>(va & 0xFFF);
                mdl->ByteCount = static_cast<ULONG>(size);
                // An unmapped MDL has neither flag nor system address, so the driver has to call
                // MmMapLockedPagesSpecifyCache, which finds the buffer through this entry. A
                // mapped one needs no entry.
                if (nbSpec.Unmapped) {
                    w.hostMdls[mdl.get()] = HostMdl{data, nbSpec.FailMapping};
                } else {
                    mdl->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
                    mdl->MappedSystemVa = data;
                }
                *mdlTail = mdl.get();
                // The tail pointer stays good after the moves below, because they transfer
                // ownership and leave the MDL where it is on the heap.
                mdlTail = &mdl->Next;
                at += size;
                built->mdls.push_back(std::move(mdl));
                built->buffers.push_back(std::move(buffer));
            }
            auto nb = std::make_unique<NET_BUFFER>();
            *nb = NET_BUFFER{};
            PlaceData(nb.get(), chain, nbSpec.DataOffset, static_cast<ULONG>(nbSpec.Data.size()));
            *nbTail = nb.get();
            nbTail = &nb->Next;
            built->nbs.push_back(std::move(nb));
        }
        for (const auto& [id, value] : spec.Info) {
            built->nbl->NetBufferListInfo[id] = reinterpret_cast<PVOID>(value);
        }
        for (size_t i = 0; i < spec.ProtocolReserved.size(); ++i) {
            built->nbl->ProtocolReserved[i] = reinterpret_cast<PVOID>(spec.ProtocolReserved[i]);
        }
        PNET_BUFFER_LIST nbl = built->nbl.get();
        // The allocator may reuse the address of a completed list. Its old mark has to go, or the
        // new list would count as already completed.
        w.completedLists.erase(nbl);
        w.builtLists[nbl] = std::move(built);
        *tail = nbl;
        tail = &nbl->Next;
    }
    return head;
}

// Hands a built chain to the driver's send handler on the given processor and IRQL, then judges
// what came back. Each list is marked and snapshotted before the call; afterwards the code checks
// for lists kept across a pause or power change and for sends that had to be refused.
void Host::Send(int device, PNET_BUFFER_LIST chain, KIRQL irql, ULONG extraFlags, unsigned processor)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = w.adapters.at(device);
    // A pausing or paused adapter, one in a low-power state, and one being removed are still
    // handed sends: each must refuse them at once.
    const bool paused = adapter->state == AdapterState::Pausing || adapter->state == AdapterState::Paused;
    if (!w.characteristics.Registered || (adapter->state != AdapterState::Running && !paused)) {
        Fail("host", std::string("send to an adapter that is ") + StateName(adapter->state));
        return;
    }
    // The whole chain is checked before any list is marked, so a rejected call leaves no list half
    // sent.
    for (PNET_BUFFER_LIST nbl = chain; nbl != nullptr; nbl = nbl->Next) {
        auto it = w.builtLists.find(nbl);
        if (it == w.builtLists.end() || it->second->sent) {
            Fail("host", "Send of a list not built by BuildSendChain, or sent twice");
            return;
        }
    }
    std::vector<std::pair<PNET_BUFFER_LIST, uint64_t>> handed;
    for (PNET_BUFFER_LIST nbl = chain; nbl != nullptr; nbl = nbl->Next) {
        BuiltList& list = *w.builtLists[nbl];
        list.sent = true;
        list.adapter = device;
        // Ids start at 1 and are not reused, unlike list addresses. The snapshot below is the
        // reference that the completion is compared with.
        list.id = ++w.nextSendId;
        PNET_BUFFER_LIST next = nbl->Next;
        nbl->Next = nullptr;
        list.snapshot = Snapshot(nbl);
        nbl->Next = next;
        handed.emplace_back(nbl, list.id);
    }
    // The expected refusal is fixed from the state before the call, since another processor may
    // change it while the driver runs. The three counters below reveal such changes: a different
    // value afterwards means the event happened during the call.
    Refusal refusal = RefusalOf(adapter, paused);
    const uint64_t pausesBefore = adapter->pauseCompletions;
    const uint64_t pauseStartsBefore = adapter->pauseStarts;
    const uint64_t lowPowerBefore = adapter->lowPowerEntries;
    for (const auto& [nbl, id] : handed) {
        w.builtLists[nbl]->inCall = true;
    }
    auto send = w.characteristics.Copy.SendNetBufferListsHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    ULONG flags = (irql == DISPATCH_LEVEL ? NDIS_SEND_FLAGS_DISPATCH_LEVEL : 0) | extraFlags;
    unsigned self = CurrentCpu();
    // With threads, the processor argument is ignored and the call stays on the caller's own
    // processor.
    if (g_threaded) {
        processor = self;  // each thread is its own processor
    }
    CurrentCpu() = processor;
    KIRQL entry = w.cpus[processor].irql;
    w.cpus[processor].irql = irql;
    // The completions this call checks when it returns stay recorded until then.
    const uint64_t completedBefore = SendCompletionsSoFar();
    // Registers the position so that ForgetFinishedTraffic keeps the completions from here on. It
    // is withdrawn after CheckRefused has read them.
    const auto from = w.sendCallsFrom.insert(completedBefore);
    // Adds 1 for a send to a pausing or paused adapter and 0 otherwise. The same value is
    // subtracted after the call, even if the state has changed by then.
    adapter->pausedSends += paused;
    ++adapter->sendCalls;
    uint64_t returned = 0;
    InvokeDriver("MiniportSendNetBufferLists", [&] {
        send(context, chain, NDIS_DEFAULT_PORT_NUMBER, flags);
        // Counted inside the invoked function, directly after the handler returns, so the number
        // reflects the return itself and not the later bookkeeping.
        returned = ++g_sendCallsReturned;
    });
    --adapter->sendCalls;
    adapter->pausedSends -= paused;
    CurrentCpu() = processor;
    for (const auto& [nbl, id] : handed) {
        // The driver may have completed and so destroyed the list, which is why the saved pointer
        // serves as a lookup key and is not followed. The id check skips a new list at the same
        // address.
        auto it = w.builtLists.find(nbl);
        if (it == w.builtLists.end() || !it->second->sent || it->second->id != id) {
            continue;
        }
        it->second->inCall = false;
        it->second->returnedAt = returned;
        // Another processor finished a pause, or a set-power to a low-power state, meanwhile.
        if (adapter->pauseCompletions != pausesBefore) {
            Fail("completion", "a pause completed with a list of a send call then running not completed");
        }
        if (adapter->lowPowerEntries != lowPowerBefore) {
            Fail("power", "a set-power to a low-power state completed with a list of a send call then running kept");
        }
    }
    if (refusal.why != nullptr) {
        // A pause another processor began during the call (a removal's, say) may have reached
        // the driver before it looked at the device's power.
        if (refusal.status == NDIS_STATUS_LOW_POWER_STATE && adapter->pauseStarts != pauseStartsBefore) {
            refusal.also = NDIS_STATUS_PAUSED;
        }
        CheckRefused(handed, completedBefore, refusal);
    }
    w.sendCallsFrom.erase(from);
    LowerTo(entry);
    CurrentCpu() = self;
    RunReady();
}

// Runs the driver's cancel handler for one cancel id and reports nothing itself. Lists the driver
// gives up show up as ordinary completions.
void Host::CancelSends(int device, PVOID cancelId, KIRQL irql)
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    Adapter* adapter = w.adapters.at(device);
    auto cancel = w.characteristics.Copy.CancelSendHandler;
    NDIS_HANDLE context = adapter->miniportContext;
    unsigned self = CurrentCpu();
    KIRQL entry = w.cpus[self].irql;
    w.cpus[self].irql = irql;
    InvokeDriver("MiniportCancelSend", [&] { cancel(context, cancelId); });
    CurrentCpu() = self;
    LowerTo(entry);
    RunReady();
}

// A reference to the live records, not a copy. Its elements move or vanish when sends complete or
// ForgetFinishedTraffic trims them.
const std::vector<SendCompletion>& Host::SendCompletions() const { return World().sendCompletions; }
size_t Host::SendsOutstanding(int device) const { return SendsOutstandingOf(device); }
// Zero until the first send, then the id given to the latest list of the latest chain.
uint64_t Host::LastSendId() const
{
    Guard guard(WorldMutex());
    return World().nextSendId;
}
const std::vector<ReceivedFrame>& Host::Received() const { return World().received; }

// Drops traffic records nobody needs any more, so long runs do not pile them up. Positions stay
// comparable because the dropped completions are added to forgottenSendCompletions.
void Host::ForgetFinishedTraffic()
{
    Guard guard(WorldMutex());
    WorldState& w = World();
    // A send call still inside the driver and a set-power request under way check the
    // completions made since their start when they end: those stay.
    uint64_t keepFrom = SendCompletionsSoFar();
    // begin() is the lowest start position, that of the send call that needs the most history.
    // With 100 forgotten, 10 recorded and a call begun at 106, 6 records go, 4 stay and the
    // forgotten count becomes 106.
    if (!w.sendCallsFrom.empty()) {
        keepFrom = std::min(keepFrom, *w.sendCallsFrom.begin());
    }
    for (const Adapter* adapter : w.adapters) {
        if (adapter != nullptr && adapter->powerRequest != nullptr) {
            keepFrom = std::min(keepFrom, adapter->powerCompletionsAtStart);
        }
    }
    // Keeps the unsigned subtraction below from wrapping if a saved position is older than what
    // has already been dropped.
    keepFrom = std::max(keepFrom, w.forgottenSendCompletions);
    const uint64_t drop = keepFrom - w.forgottenSendCompletions;
    w.sendCompletions.erase(w.sendCompletions.begin(), w.sendCompletions.begin() + static_cast<long>(drop));
    w.forgottenSendCompletions = keepFrom;
    // Received lists the host still holds stay, with their places in the hold queues.
    std::vector<ReceivedFrame> kept;
    // Maps old indices to new ones, with SIZE_MAX for dropped records. If records 0 and 2 are
    // finished and 1 and 3 are held, 1 maps to 0 and 3 to 1.
    std::vector<size_t> place(w.received.size(), SIZE_MAX);
    for (size_t i = 0; i < w.received.size(); ++i) {
        if (w.received[i].Returned || w.received[i].Resources) {
            continue;
        }
        place[i] = kept.size();
        kept.push_back(std::move(w.received[i]));
    }
    // Each queued entry has a new place, since ReturnLists marks a record Returned as it dequeues
    // it and lists indicated with the resources flag are not queued.
    for (auto& [adapter, queue] : w.held) {
        for (HeldReceive& h : queue) {
            h.frame = place[h.frame];
        }
    }
    w.received = std::move(kept);
}
size_t Host::ReceivesHeld(int device) const { return ReceivesHeldOf(device); }
const std::vector<std::string>& Host::Warnings() const { return World().warnings; }

// The manual way to return held lists, also usable alongside the other return modes. RunReady is
// called here and not in ReturnLists, which may itself be running inside a driver's indication.
void Host::ReturnReceived(int device, size_t count, KIRQL irql, bool newestFirst)
{
    Guard guard(WorldMutex());
    ReturnLists(World().adapters.at(device), count, irql, newestFirst);
    RunReady();
}

}  // namespace qxe::host
