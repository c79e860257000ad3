// Wake-up patterns and protocol-offload bookkeeping. The OS's records arrive in OID buffers:
// every offset and size in them is checked against the buffer before a byte is read, and a
// record is validated whole before anything is stored, so a refused request leaves every slot
// as it was.

#include "requests/wake_patterns.h"
#include "power/wake_frames.h"
#include "hw/helpers.h"

namespace {

// NDIS_PM_PACKET_PATTERN: six ULONGs, the mask follows.
constexpr ULONG PacketPatternSize = 24;
// Byte offsets into the packet pattern record. ReadU32 uses them only after Length has been found
// to cover all 24 fixed bytes.
constexpr ULONG PpPriority = 0;
constexpr ULONG PpMaskSize = 8;
constexpr ULONG PpPatternOffset = 12;
constexpr ULONG PpPatternSize = 16;

// The pools: patterns of up to 64 bytes fit the first, longer ones the second. A pattern
// longer than the 128 bytes a wake frame covers is still taken when its mask and bytes fit the
// slot's record: the frame counts its first 128 bytes.
constexpr ULONG SmallPatternBytes = 64;

// Copies the four bytes rather than casting the pointer, so Offset need not leave the value
// aligned. There is no bounds check here: the caller must already know that Offset + 4 lies within
// the buffer.
ULONG ReadU32(const UCHAR* Buffer, ULONG Offset)
{
    ULONG value;
    NdisMoveMemory(&value, Buffer + Offset, sizeof(value));
    return value;
}

// RangeShort and RangePast4G are kept apart because callers answer them differently. A short
// buffer can be cured by a larger one, so it becomes INVALID_LENGTH with the needed size; an end
// past 32 bits cannot be expressed as a buffer length, so it becomes RESOURCES.
enum RANGE_CHECK { RangeInside, RangeShort, RangePast4G };

// [Offset, Offset + Size) against a buffer of Length bytes, summed in 64 bits so that no pair
// of 32-bit fields can wrap round the check. *End is the sum when it fits 32 bits.
RANGE_CHECK CheckRange(ULONG Offset, ULONG Size, ULONG Length, PULONG End)
{
    // For example, Offset 0xFFFFFFF0 with Size 0x20 gives 0x100000010 and is refused below, where
    // a 32-bit sum would wrap to 0x10 and look valid. On that path *End is left unwritten.
    const ULONG64 end = static_cast<ULONG64>(Offset) + Size;
    if (end > 0xFFFFFFFFull) {
        return RangePast4G;
    }
    *End = static_cast<ULONG>(end);
    // A range may end exactly at the buffer's end. With Length 200, offset 180 and size 20 is
    // inside; size 30 is short and *End tells the caller that 210 bytes are needed.
    return end > Length ? RangeShort : RangeInside;
}

// The result of ChooseSlot. It is a choice and not a reservation: the slot stays free until
// StorePattern marks it used, so both must happen without another add in between.
struct SLOT_CHOICE {
    ULONG Slot;
    // TRUE when Slot belongs to the second pool. It follows the slot and not the pattern's size,
    // so a 40-byte pattern that spilled into a large slot also has it set.
    BOOLEAN Use128;
};

// The lowest free slot of the pool the pattern's size prefers, else of the other pool (a
// longer pattern in a small slot counts with its first 64 bytes only).
BOOLEAN ChooseSlot(PMP_ADAPTER Adapter, ULONG PatternSize, SLOT_CHOICE* Choice)
{
    // Slots are numbered through both pools: the first pool takes 0 to smallEnd - 1, the second
    // smallEnd to largeEnd - 1. With counts of 4 and 4 and an array of at least 8, that is 0-3 and
    // 4-7. Both ends are clamped to WAKE_PATTERN_SLOTS so that the adapter's counts can never
    // index past the slot arrays.
    const ULONG smallEnd = Adapter->WakeCrcSlotCount < WAKE_PATTERN_SLOTS ? Adapter->WakeCrcSlotCount
                                                                        : WAKE_PATTERN_SLOTS;
    // Added in 64 bits so that two large counts cannot wrap to a small total before the clamp.
    const ULONG64 total = static_cast<ULONG64>(Adapter->WakeCrcSlotCount) + Adapter->WakePatternSlotCount;
    const ULONG largeEnd = total < WAKE_PATTERN_SLOTS ? static_cast<ULONG>(total) : WAKE_PATTERN_SLOTS;
    // WAKE_PATTERN_SLOTS is one past the last valid index, so it serves as the mark for "no free
    // slot" in each pool.
    ULONG smallFree = WAKE_PATTERN_SLOTS;
    ULONG largeFree = WAKE_PATTERN_SLOTS;
    for (ULONG s = 0; s < smallEnd; s++) {
        if (!Adapter->WakePatternSlotUsed[s]) {
            smallFree = s;
            break;
        }
    }
    for (ULONG s = smallEnd; s < largeEnd; s++) {
        if (!Adapter->WakePatternSlotUsed[s]) {
            largeFree = s;
            break;
        }
    }
    const BOOLEAN haveSmall = smallFree < WAKE_PATTERN_SLOTS;
    const BOOLEAN haveLarge = largeFree < WAKE_PATTERN_SLOTS;
    if (!haveSmall && !haveLarge) {
        return FALSE;
    }
    // A 100-byte pattern takes a large slot if one is free, else a small one; a 40-byte pattern
    // takes a large slot only when no small one is free. The early return above guarantees that
    // the pool picked here has a free slot in either case.
    const BOOLEAN large = PatternSize > SmallPatternBytes ? haveLarge : !haveSmall;
    Choice->Slot = large ? largeFree : smallFree;
    Choice->Use128 = large;
    return TRUE;
}

VOID TraceBytes(const char* What, const UCHAR* Bytes, ULONG Size)
{
    MpDebugPrint(MP_TRACE, "%s (%u bytes)\n", What, Size);
    NICTraceBytes(Bytes, Size);
}

// Stores a validated pattern (MaskSize + PatternSize within the record) in the chosen slot,
// with its wake-frame entry.
VOID StorePattern(PMP_ADAPTER Adapter, const SLOT_CHOICE& Choice, ULONG Priority, const UCHAR* Mask,
                  ULONG MaskSize, const UCHAR* Pattern, ULONG PatternSize, ULONG PatternId)
{
    // The CRC and mask words are worked out from the caller's bytes for the width of the chosen
    // slot, so the same pattern may be packed differently in a small slot than in a large one.
    USHORT crc = 0;
    ULONG words[4] = {};
    NICPackWakePattern(Pattern, PatternSize, Mask, MaskSize, Choice.Use128, &crc, words);

    WAKE_PATTERN_SLOT* slot = &Adapter->WakePatternSlots[Choice.Slot];
    // Zeroing comes before any field is set, since the slot may still hold the record of a removed
    // pattern. The slot must not be on WakePatternList at this point, because its Link is wiped as
    // well.
    NdisZeroMemory(slot, sizeof(*slot));
    slot->SlotIndex = Choice.Slot;
    Adapter->WakePatternSlotUsed[Choice.Slot] = 1;
    NICStoreWakePatternSlot(Adapter, Choice.Slot, crc, words);
    slot->Priority = Priority;
    slot->MaskSize = MaskSize;
    slot->PatternSize = PatternSize;
    slot->PatternId = PatternId;
    // The pattern follows the mask with no gap: a 16-byte mask fills bytes 0-15 and a 100-byte
    // pattern bytes 16-115. NICPmPatternEquals depends on this layout. The copies have no bounds
    // of their own and rely on the caller having passed RecordFits.
    NdisMoveMemory(slot->MaskAndPattern, Mask, MaskSize);
    NdisMoveMemory(slot->MaskAndPattern + MaskSize, Pattern, PatternSize);
    // Linked last, when the record is complete. Adding at the tail keeps the list in order of
    // arrival, so a removal that finds duplicates takes the oldest.
    InsertTailList(&Adapter->WakePatternList, &slot->Link);
}

// The ranges of an NDIS_PM_PACKET_PATTERN: the mask at byte 24, the pattern at its offset.
NDIS_STATUS CheckPacketPattern(const UCHAR* Buffer, ULONG Length, PULONG BytesRead, PULONG BytesNeeded)
{
    // Must come first: the reads of the offset and size fields below are within the buffer only
    // once the fixed part is known to be there.
    if (Length < PacketPatternSize) {
        *BytesNeeded = PacketPatternSize;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    ULONG end = 0;
    // The pattern range is judged before the mask range, so when both run past the buffer
    // *BytesNeeded reports the end of the pattern.
    switch (CheckRange(ReadU32(Buffer, PpPatternOffset), ReadU32(Buffer, PpPatternSize), Length, &end)) {
    case RangePast4G:
        *BytesNeeded = PacketPatternSize;
        return NDIS_STATUS_RESOURCES;
    case RangeShort:
        *BytesNeeded = end;
        return NDIS_STATUS_INVALID_LENGTH;
    default:
        break;
    }
    ULONG maskEnd = 0;
    switch (CheckRange(PacketPatternSize, ReadU32(Buffer, PpMaskSize), Length, &maskEnd)) {
    case RangePast4G:
        *BytesNeeded = PacketPatternSize;
        return NDIS_STATUS_RESOURCES;
    case RangeShort:
        *BytesNeeded = maskEnd;
        return NDIS_STATUS_INVALID_LENGTH;
    default:
        break;
    }
    *BytesRead = end;
    return NDIS_STATUS_SUCCESS;
}

// Tells whether mask and pattern together fit MaskAndPattern. With its 144 bytes, a 16-byte mask
// and a 128-byte pattern just fit, and one more byte is refused. The sum is 64-bit because both
// sizes come from the caller's record and could wrap.
BOOLEAN RecordFits(ULONG MaskSize, ULONG PatternSize)
{
    return static_cast<ULONG64>(MaskSize) + PatternSize <= WAKE_PATTERN_BYTES;
}

#if QXE_NDIS_VERSION >= 0x620
// NDIS_PM_WOL_PATTERN as the OS lays it out.
constexpr ULONG WolPatternSize = 196;
constexpr ULONG WolPriority = 8;
constexpr ULONG WolPacketType = 12;
constexpr ULONG WolPatternId = 148;
constexpr ULONG WolNextOffset = 152;
constexpr ULONG WolMaskOffset = 160;
constexpr ULONG WolMaskSize = 164;
constexpr ULONG WolPatternOffset = 168;
// The trailing underscore tells the offset of the record's pattern-size field from WolPatternSize,
// which is the size of the fixed record itself. Mixing them up would read the wrong field or
// weaken the length check.
constexpr ULONG WolPatternSize_ = 172;
constexpr ULONG WolTypeBitmap = 1;
constexpr ULONG WolTypeMagicPacket = 2;

// NDIS_PM_PROTOCOL_OFFLOAD as the OS lays it out.
constexpr ULONG OffloadSize = 240;
constexpr ULONG OffloadType = 12;
constexpr ULONG OffloadId = 148;
constexpr ULONG OffloadNextOffset = 152;
constexpr ULONG OffloadFlags = 160;
// The ARP and NS parameters start at the same byte, 164, because they share one area of the
// record; the type field says how to read it. ARP has two 4-byte addresses and then the MAC
// address: 164, 168, 172.
constexpr ULONG ArpRemote = 164;
constexpr ULONG ArpHost = 168;
constexpr ULONG ArpMac = 172;
// Two 16-byte addresses and a 6-byte MAC address lead up to the targets: 164 + 16 = 180, 180 + 16
// = 196, 196 + 6 = 202. These fields lie in the fixed record, so the OffloadSize check covers
// them.
constexpr ULONG NsRemote = 164;
constexpr ULONG NsSolicited = 180;
constexpr ULONG NsMac = 196;
constexpr ULONG NsTargets = 202;

// What CheckWolPattern read from the record, handed on so that the add uses the very values that
// were checked.
struct WOL_PATTERN_FIELDS {
    ULONG Type;
    ULONG MaskOffset;
    ULONG MaskSize;
    ULONG PatternOffset;
    ULONG PatternSize;
    // Set for bitmap patterns only. A magic-packet pattern takes no slot and leaves this
    // uninitialized, so test Type before using it.
    SLOT_CHOICE Choice;
};

// Everything NICAllocWolPatternSlot checks except the chaining; fills Fields on success.
NDIS_STATUS CheckWolPattern(PMP_ADAPTER Adapter, const UCHAR* Buffer, ULONG Length, WOL_PATTERN_FIELDS* Fields)
{
    if (Length < WolPatternSize) {
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const auto* header = reinterpret_cast<const NDIS_OBJECT_HEADER*>(Buffer);
    // The header is read only after the length check. Both revisions are accepted because the
    // fields used here are read at the same offsets for either.
    if (header->Type != NDIS_OBJECT_TYPE_DEFAULT ||
        (header->Revision != NDIS_PM_WOL_PATTERN_REVISION_1 && header->Revision != NDIS_PM_WOL_PATTERN_REVISION_2)) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    Fields->Type = ReadU32(Buffer, WolPacketType);
    if (Fields->Type != WolTypeBitmap && Fields->Type != WolTypeMagicPacket) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // The adapter has room for one magic-packet pattern, kept as a flag and an id, so a second is
    // refused until the first is removed.
    if (Fields->Type == WolTypeMagicPacket && Adapter->MagicPacketPatternSet) {
        return NDIS_STATUS_RESOURCES;
    }
    Fields->MaskOffset = ReadU32(Buffer, WolMaskOffset);
    Fields->MaskSize = ReadU32(Buffer, WolMaskSize);
    Fields->PatternOffset = ReadU32(Buffer, WolPatternOffset);
    Fields->PatternSize = ReadU32(Buffer, WolPatternSize_);
    ULONG end = 0;
    // Checked for magic-packet records too, although their pattern bytes are never stored: a
    // record with a bad range is refused whatever its type.
    switch (CheckRange(Fields->PatternOffset, Fields->PatternSize, Length, &end)) {
    case RangePast4G: return NDIS_STATUS_RESOURCES;
    case RangeShort: return NDIS_STATUS_INVALID_LENGTH;
    default: break;
    }
    // The mask, slot and record-size checks below concern stored bitmaps only, so a magic-packet
    // pattern is accepted even when every slot is taken.
    if (Fields->Type != WolTypeBitmap) {
        return NDIS_STATUS_SUCCESS;
    }
    switch (CheckRange(Fields->MaskOffset, Fields->MaskSize, Length, &end)) {
    case RangePast4G: return NDIS_STATUS_RESOURCES;
    case RangeShort: return NDIS_STATUS_INVALID_LENGTH;
    default: break;
    }
    // Asked before RecordFits, so with no free slot even an oversized pattern is answered with the
    // list-full status.
    if (!ChooseSlot(Adapter, Fields->PatternSize, &Fields->Choice)) {
        return NDIS_STATUS_PM_WOL_PATTERN_LIST_FULL;
    }
    if (!RecordFits(Fields->MaskSize, Fields->PatternSize)) {
        return NDIS_STATUS_RESOURCES;
    }
    MpDebugPrint(MP_TRACE, "WoL pattern id %u\n", ReadU32(Buffer, WolPatternId));
    return NDIS_STATUS_SUCCESS;
}

// Walks either offload list; ENTRY needs a Link and a ProtocolOffloadId member. Returns the first
// entry with the id, or null when there is none, which includes an empty list.
template <typename ENTRY>
ENTRY* FindOffload(PLIST_ENTRY List, ULONG Id)
{
    for (PLIST_ENTRY e = List->Flink; e != List; e = e->Flink) {
        auto* entry = CONTAINING_RECORD(e, ENTRY, Link);
        if (entry->ProtocolOffloadId == Id) {
            return entry;
        }
    }
    return nullptr;
}
#endif

}  // namespace

NDIS_STATUS NICPmAddWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                  PULONG BytesNeeded)
{
    const auto* buffer = static_cast<const UCHAR*>(Pattern);
    NDIS_STATUS status = CheckPacketPattern(buffer, Length, BytesRead, BytesNeeded);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    const ULONG maskSize = ReadU32(buffer, PpMaskSize);
    const ULONG patternSize = ReadU32(buffer, PpPatternSize);
    const UCHAR* mask = buffer + PacketPatternSize;
    const UCHAR* pattern = buffer + ReadU32(buffer, PpPatternOffset);
    SLOT_CHOICE choice;
    // Choosing changes nothing in the adapter, so the RecordFits refusal below has nothing to
    // undo.
    if (!ChooseSlot(Adapter, patternSize, &choice)) {
        return NDIS_STATUS_RESOURCES;
    }
    if (!RecordFits(maskSize, patternSize)) {
        return NDIS_STATUS_RESOURCES;
    }
    TraceBytes("Wake-up pattern", pattern, patternSize);
    TraceBytes("Wake-up pattern mask", mask, maskSize);
    // The final 0 is the pattern id: this record type carries none, and such patterns are removed
    // by comparing their contents.
    StorePattern(Adapter, choice, ReadU32(buffer, PpPriority), mask, maskSize, pattern, patternSize, 0);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICRemoveWakeUpPattern(PMP_ADAPTER Adapter, PVOID Pattern, ULONG Length, PULONG BytesRead,
                                   PULONG BytesNeeded)
{
    const auto* buffer = static_cast<const UCHAR*>(Pattern);
    // The same check as for an add. NICPmPatternEquals reads the mask and pattern through the
    // record's own offsets and sizes and relies on their ranges having been verified here.
    NDIS_STATUS status = CheckPacketPattern(buffer, Length, BytesRead, BytesNeeded);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    for (PLIST_ENTRY e = Adapter->WakePatternList.Flink; e != &Adapter->WakePatternList; e = e->Flink) {
        auto* slot = CONTAINING_RECORD(e, WAKE_PATTERN_SLOT, Link);
        // Stops at the first match, so a pattern that was added twice needs two removals.
        if (NICPmPatternEquals(slot, buffer)) {
            RemoveEntryList(&slot->Link);
            if (slot->SlotIndex < WAKE_PATTERN_SLOTS) {
                Adapter->WakePatternSlotUsed[slot->SlotIndex] = 0;
            }
            return NDIS_STATUS_SUCCESS;
        }
    }
    return NDIS_STATUS_FAILURE;
}

BOOLEAN NICPmPatternEquals(const WAKE_PATTERN_SLOT* Slot, const UCHAR* Pattern)
{
    const ULONG maskSize = ReadU32(Pattern, PpMaskSize);
    const ULONG patternSize = ReadU32(Pattern, PpPatternSize);
    // The order of these tests matters. The sizes are compared before the bytes they govern, and
    // RecordFits keeps both comparisons within MaskAndPattern. The pattern's offset is not
    // compared, so the same bytes placed elsewhere in the buffer still match.
    return Slot->Priority == ReadU32(Pattern, PpPriority) && Slot->MaskSize == maskSize &&
           RecordFits(maskSize, Slot->PatternSize) &&
           NdisEqualMemory(Slot->MaskAndPattern, Pattern + PacketPatternSize, maskSize) &&
           Slot->PatternSize == patternSize &&
           NdisEqualMemory(Slot->MaskAndPattern + maskSize, Pattern + ReadU32(Pattern, PpPatternOffset), patternSize);
}

#if QXE_NDIS_VERSION >= 0x620
NDIS_STATUS NICAllocWolPatternSlot(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length)
{
    const auto* buffer = static_cast<const UCHAR*>(WolPattern);
    WOL_PATTERN_FIELDS fields;
    // The fields and the slot choice are dropped afterwards. NICPmAddWolPattern works them out
    // again, and gets the same answer only while PmLock stays held between the two calls.
    NDIS_STATUS status = CheckWolPattern(Adapter, buffer, Length, &fields);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    // Only single patterns are taken.
    return ReadU32(buffer, WolNextOffset) != 0 ? NDIS_STATUS_FAILURE : NDIS_STATUS_SUCCESS;
}

ULONG NICWolPatternBytesNeeded(PVOID WolPattern, ULONG Length)
{
    if (Length < WolPatternSize) {
        return WolPatternSize;
    }
    const auto* buffer = static_cast<const UCHAR*>(WolPattern);
    // Starts from the present length and only grows, so a range that is inside, or that passes 4
    // GiB, leaves it alone.
    ULONG needed = Length;
    ULONG end = 0;
    if (CheckRange(ReadU32(buffer, WolPatternOffset), ReadU32(buffer, WolPatternSize_), Length, &end) == RangeShort) {
        needed = end;
    }
    // Taking the larger end lets one retry satisfy both ranges. With Length 200, a pattern at 196
    // of 20 bytes ends at 216 and a mask at 216 of 10 bytes at 226, so 226 is returned. The mask
    // counts for bitmaps only, as in CheckWolPattern.
    if (ReadU32(buffer, WolPacketType) == WolTypeBitmap &&
        CheckRange(ReadU32(buffer, WolMaskOffset), ReadU32(buffer, WolMaskSize), Length, &end) == RangeShort &&
        end > needed) {
        needed = end;
    }
    return needed;
}

NDIS_STATUS NICPmAddWolPattern(PMP_ADAPTER Adapter, PVOID WolPattern, ULONG Length)
{
    const auto* buffer = static_cast<const UCHAR*>(WolPattern);
    WOL_PATTERN_FIELDS fields;
    // Checked again here: nothing is stored from a record that has not passed every check.
    NDIS_STATUS status = CheckWolPattern(Adapter, buffer, Length, &fields);
    if (status != NDIS_STATUS_SUCCESS) {
        return status;
    }
    const ULONG patternId = ReadU32(buffer, WolPatternId);
    // A magic-packet pattern is just this flag and id: it uses no slot and is not on
    // WakePatternList, which is why removing and freeing handle it separately.
    if (fields.Type == WolTypeMagicPacket) {
        Adapter->MagicPacketPatternSet = 1;
        Adapter->MagicPacketPatternId = patternId;
    } else {
        const UCHAR* mask = buffer + fields.MaskOffset;
        const UCHAR* pattern = buffer + fields.PatternOffset;
        StorePattern(Adapter, fields.Choice, ReadU32(buffer, WolPriority), mask, fields.MaskSize, pattern,
                     fields.PatternSize, patternId);
        MpDebugPrint(MP_TRACE, "WoL pattern: mask %u bytes, pattern %u bytes\n", fields.MaskSize, fields.PatternSize);
        TraceBytes("WoL pattern mask", mask, fields.MaskSize);
        TraceBytes("WoL pattern", pattern, fields.PatternSize);
    }
    return ReadU32(buffer, WolNextOffset) != 0 ? NDIS_STATUS_FAILURE : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICRemoveWolPattern(PMP_ADAPTER Adapter, ULONG PatternId)
{
    // The flag is tested along with the id because a cleared id is 0, which would otherwise match
    // a request for id 0 with no magic-packet pattern set.
    if (Adapter->MagicPacketPatternSet && Adapter->MagicPacketPatternId == PatternId) {
        Adapter->MagicPacketPatternSet = 0;
        Adapter->MagicPacketPatternId = 0;
        return NDIS_STATUS_SUCCESS;
    }
    for (PLIST_ENTRY e = Adapter->WakePatternList.Flink; e != &Adapter->WakePatternList; e = e->Flink) {
        auto* slot = CONTAINING_RECORD(e, WAKE_PATTERN_SLOT, Link);
        if (slot->PatternId == PatternId) {
            RemoveEntryList(&slot->Link);
            // SlotIndex is checked before it is used as an index, so a bad value cannot write
            // outside WakePatternSlotUsed.
            if (slot->SlotIndex < WAKE_PATTERN_SLOTS) {
                Adapter->WakePatternSlotUsed[slot->SlotIndex] = 0;
            }
            break;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICPmAddProtocolOffload(PMP_ADAPTER Adapter, PVOID Offload, ULONG Length, PULONG BytesNeeded)
{
    if (Length < OffloadSize) {
        *BytesNeeded = OffloadSize;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const auto* buffer = static_cast<const UCHAR*>(Offload);
    const ULONG type = ReadU32(buffer, OffloadType);
    // The two bits are tested independently, so a single record can create an ARP entry and an NS
    // entry that share one id.
    const BOOLEAN arp = (type & 0x1) != 0;
    const BOOLEAN ns = (type & 0x2) != 0;
    // Stays at NS_OFFLOAD_ENTRIES when every NS slot is taken. That refuses the request only if it
    // asks for NS; an ARP-only request goes on.
    ULONG nsSlot = NS_OFFLOAD_ENTRIES;
    for (ULONG i = 0; i < NS_OFFLOAD_ENTRIES; i++) {
        if (!Adapter->NsOffloadSlotUsed[i]) {
            nsSlot = i;
            break;
        }
    }
    // Both entries of a combined request are checked before either is stored.
    if ((arp && Adapter->ArpOffloadSlotUsed) || (ns && nsSlot == NS_OFFLOAD_ENTRIES)) {
        return NDIS_STATUS_PM_PROTOCOL_OFFLOAD_LIST_FULL;
    }
    // Only single records are taken. NDIS counts a refused add as never made and sends no
    // removal for it: an entry kept from it would hold its slot, and the chip would answer for
    // the address while asleep, until the adapter is reset.
    if (ReadU32(buffer, OffloadNextOffset) != 0) {
        return NDIS_STATUS_FAILURE;
    }
    const ULONG id = ReadU32(buffer, OffloadId);
    if (arp) {
        PM_ARP_OFFLOAD_ENTRY* entry = &Adapter->ArpOffloadEntries;
        // Clears what a removed entry left behind, Link included. The checks above ensure that the
        // entry is not in use and so not on the list.
        NdisZeroMemory(entry, sizeof(*entry));
        entry->Flags = ReadU32(buffer, OffloadFlags);
        NdisMoveMemory(entry->RemoteIPv4Address, buffer + ArpRemote, sizeof(entry->RemoteIPv4Address));
        NdisMoveMemory(entry->HostIPv4Address, buffer + ArpHost, sizeof(entry->HostIPv4Address));
        NdisMoveMemory(entry->MacAddress, buffer + ArpMac, sizeof(entry->MacAddress));
        entry->ProtocolOffloadId = id;
        entry->SlotIndex = 0;
        Adapter->ArpOffloadSlotUsed = 1;
        // With S5ARPOffload on, the entry is also flagged for S5. The NS branch does the same and
        // marks its slot in a second array under the same index.
        if (Adapter->S5ARPOffload) {
            Adapter->ArpSlotForS5 = 1;
        }
        InsertTailList(&Adapter->ArpOffloadList, &entry->Link);
    }
    if (ns) {
        PM_NS_OFFLOAD_ENTRY* entry = &Adapter->NsOffloadEntries[nsSlot];
        NdisZeroMemory(entry, sizeof(*entry));
        entry->Flags = ReadU32(buffer, OffloadFlags);
        NdisMoveMemory(entry->RemoteIPv6Address, buffer + NsRemote, sizeof(entry->RemoteIPv6Address));
        NdisMoveMemory(entry->SolicitedNodeIPv6Address, buffer + NsSolicited, sizeof(entry->SolicitedNodeIPv6Address));
        NdisMoveMemory(entry->MacAddress, buffer + NsMac, sizeof(entry->MacAddress));
        NdisMoveMemory(entry->TargetIPv6Addresses, buffer + NsTargets, sizeof(entry->TargetIPv6Addresses));
        entry->ProtocolOffloadId = id;
        entry->SlotIndex = nsSlot;
        Adapter->NsOffloadSlotUsed[nsSlot] = 1;
        if (Adapter->S5ARPOffload) {
            Adapter->NsSlotForS5 = 1;
            Adapter->S5NsOffloadSlotUsed[nsSlot] = 1;
        }
        InsertTailList(&Adapter->NsOffloadList, &entry->Link);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NICRemoveProtocolOffload(PMP_ADAPTER Adapter, ULONG ProtocolOffloadId, ULONG Length,
                                     PULONG BytesNeeded)
{
    // The request's buffer holds just the id, so one ULONG is all that is required.
    if (Length < sizeof(ULONG)) {
        *BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    BOOLEAN found = FALSE;
    // Both lists are searched even after a hit, since a combined add leaves an entry with the same
    // id on each. Finding either one is enough for success.
    if (auto* arp = FindOffload<PM_ARP_OFFLOAD_ENTRY>(&Adapter->ArpOffloadList, ProtocolOffloadId)) {
        RemoveEntryList(&arp->Link);
        Adapter->ArpOffloadSlotUsed = 0;
        found = TRUE;
    }
    if (auto* ns = FindOffload<PM_NS_OFFLOAD_ENTRY>(&Adapter->NsOffloadList, ProtocolOffloadId)) {
        RemoveEntryList(&ns->Link);
        if (ns->SlotIndex < NS_OFFLOAD_ENTRIES) {
            Adapter->NsOffloadSlotUsed[ns->SlotIndex] = 0;
        }
        found = TRUE;
    }
    return found ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FILE_NOT_FOUND;
}
#endif

VOID NICFreeWakeUpPatternList(PMP_ADAPTER Adapter)
{
    // Takes entries from the head until none is left, so an empty list is fine and a second call
    // does no harm. The records are part of the adapter context, so unlinking and clearing the
    // used mark is all that makes them reusable.
    while (!IsListEmpty(&Adapter->WakePatternList)) {
        auto Slot = CONTAINING_RECORD(RemoveHeadList(&Adapter->WakePatternList), WAKE_PATTERN_SLOT, Link);
        if (Slot->SlotIndex < WAKE_PATTERN_SLOTS) {
            Adapter->WakePatternSlotUsed[Slot->SlotIndex] = 0;
        }
    }
    // The magic-packet pattern is not on the list, so the loop above cannot clear it.
    Adapter->MagicPacketPatternSet = 0;
    Adapter->MagicPacketPatternId = 0;
}

#if QXE_NDIS_VERSION >= 0x620
VOID NICFreeArpOffloadList(PMP_ADAPTER Adapter)
{
    while (!IsListEmpty(&Adapter->ArpOffloadList)) {
        RemoveHeadList(&Adapter->ArpOffloadList);
        Adapter->ArpOffloadSlotUsed = 0;    // there is a single ARP entry
    }
}

VOID NICFreeNsOffloadList(PMP_ADAPTER Adapter)
{
    while (!IsListEmpty(&Adapter->NsOffloadList)) {
        auto Entry = CONTAINING_RECORD(RemoveHeadList(&Adapter->NsOffloadList), PM_NS_OFFLOAD_ENTRY, Link);
        // Each NS entry frees the slot it recorded when it was added, so the list's order need not
        // match the slot order.
        if (Entry->SlotIndex < NS_OFFLOAD_ENTRIES) {
            Adapter->NsOffloadSlotUsed[Entry->SlotIndex] = 0;
        }
    }
}
#endif
