// Platform firmware tables: the PCI Express configuration window (ECAM) from the ACPI MCFG
// table, found through the firmware-table query, the registry copy of the RSDT or a scan of
// the BIOS area. Every table comes from outside the driver: lengths are checked against the
// buffer that holds the table before anything past its header is read.

#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "miniport/miniport.h"

ECAM_BASE EcamBase;
NDIS_SPIN_LOCK PlatformPciPortLock;

namespace {

constexpr ULONG AcpiHeaderLength = 36;      // signature, length, ..., creator revision
constexpr ULONG McfgAllocationOffset = 44;  // header and 8 reserved bytes
constexpr ULONG McfgOneAllocationLength = 60;
constexpr ULONG RsdpScanBase = 0xE0000;
constexpr ULONG RsdpScanLength = 0x20000;
constexpr ULONG RsdpRsdtAddressOffset = 16;
constexpr ULONG MaxRegistryDepth = 10;

// Table names for HwAcpiFindTableByScan, by index.
constexpr char ScanTableNames[4][5] = {"SSDT", "SPMI", "HPET", "MCFG"};

ULONG ReadU32(const UCHAR* Bytes)
{
    ULONG value;
    NdisMoveMemory(&value, Bytes, sizeof(value));
    return value;
}

ULONG64 ReadU64(const UCHAR* Bytes)
{
    ULONG64 value;
    NdisMoveMemory(&value, Bytes, sizeof(value));
    return value;
}

BOOLEAN SignatureIs(const UCHAR* Bytes, const char* Name)
{
    return NdisEqualMemory(Bytes, Name, 4) ? TRUE : FALSE;
}

// The length field of the ACPI table header at Address, or 0 when the header cannot be mapped.
// Entry addresses come from outside the driver: one that does not map is skipped.
ULONG MappedTableLength(ULONG64 Address, UCHAR Signature[4])
{
    const auto* header = static_cast<const UCHAR*>(HwMapPhysical(Address, AcpiHeaderLength));
    if (header == nullptr) {
        return 0;
    }
    NdisMoveMemory(Signature, header, 4);
    const ULONG length = ReadU32(header + 4);
    MmUnmapIoSpace(const_cast<UCHAR*>(header), AcpiHeaderLength);
    return length;
}

// Copies the allocation structure of the one-structure MCFG at Address.
BOOLEAN CopyMcfgAllocation(ULONG64 Address, ECAM_BASE* Out)
{
    const auto* table = static_cast<const UCHAR*>(HwMapPhysical(Address, McfgOneAllocationLength));
    if (table == nullptr) {
        return FALSE;
    }
    NdisMoveMemory(Out, table + McfgAllocationOffset, sizeof(ECAM_BASE));
    MmUnmapIoSpace(const_cast<UCHAR*>(table), McfgOneAllocationLength);
    return TRUE;
}

// Opens Name (relative to Root when given) for reading.
HANDLE OpenKey(HANDLE Root, PUNICODE_STRING Name)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Root, nullptr);
    HANDLE key = nullptr;
    return NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)) ? key : nullptr;
}

// Record Index of the key (KeyBasicInformation through ZwEnumerateKey, or the partial value
// record through ZwEnumerateValueKey) in a pool block the caller frees; NULL when there is none
// or it cannot be read. *Length: the bytes the block holds.
PVOID EnumerateFirst(HANDLE Key, BOOLEAN Values, ULONG* Length, NTSTATUS* Status)
{
    ULONG needed = 0;
    *Status = Values ? ZwEnumerateValueKey(Key, 0, KeyValuePartialInformation, nullptr, 0, &needed)
                     : ZwEnumerateKey(Key, 0, KeyBasicInformation, nullptr, 0, &needed);
    if ((*Status != STATUS_BUFFER_TOO_SMALL && *Status != STATUS_BUFFER_OVERFLOW) || needed == 0) {
        return nullptr;
    }
    PVOID record = ExAllocatePoolWithTag(NonPagedPool, needed, MP_MEMORY_TAG);
    if (record == nullptr) {
        return nullptr;
    }
    ULONG returned = 0;
    *Status = Values ? ZwEnumerateValueKey(Key, 0, KeyValuePartialInformation, record, needed, &returned)
                     : ZwEnumerateKey(Key, 0, KeyBasicInformation, record, needed, &returned);
    if (!NT_SUCCESS(*Status)) {
        ExFreePoolWithTag(record, MP_MEMORY_TAG);
        return nullptr;
    }
    *Length = needed;
    return record;
}

// Descends from the open Key through first subkeys to a key without subkeys; returns that key
// (Key itself or a descendant, Key closed then) or NULL after closing everything.
HANDLE DescendToLeaf(HANDLE Key)
{
    for (ULONG depth = 0;; ++depth) {
        ULONG length = 0;
        NTSTATUS status;
        auto* info = static_cast<PKEY_BASIC_INFORMATION>(EnumerateFirst(Key, FALSE, &length, &status));
        if (info == nullptr) {
            if (status == STATUS_NO_MORE_ENTRIES) {
                return Key;
            }
            ZwClose(Key);
            return nullptr;
        }
        HANDLE child = nullptr;
        const ULONG nameStart = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
        // The name's length comes with the record; it must lie inside what was returned.
        if (depth < MaxRegistryDepth && length >= nameStart && info->NameLength <= length - nameStart &&
            info->NameLength <= 0xFFFE) {
            UNICODE_STRING name;
            name.Length = name.MaximumLength = static_cast<USHORT>(info->NameLength);
            name.Buffer = info->Name;
            child = OpenKey(Key, &name);
        }
        ExFreePoolWithTag(info, MP_MEMORY_TAG);
        ZwClose(Key);
        if (child == nullptr) {
            return nullptr;
        }
        Key = child;
    }
}

}  // namespace

PVOID HwMapPhysical(ULONG64 Address, ULONG Length)
{
    PHYSICAL_ADDRESS pa;
    pa.QuadPart = static_cast<LONGLONG>(Address);
#if QXE_NDIS_VERSION >= 0x640
    return MmMapIoSpaceEx(pa, Length, PAGE_READWRITE);
#else
    return MmMapIoSpace(pa, Length, MmNonCached);
#endif
}

BOOLEAN HwAcpiParseMcfg(const UCHAR* Image, ULONG Length, ECAM_BASE* Out)
{
    if (Image == nullptr || Length < AcpiHeaderLength) {
        return FALSE;
    }
    ULONG entrySize;
    ULONG minimum;
    if (SignatureIs(Image, "XSDT")) {
        entrySize = 8;
        minimum = 44;
    } else if (SignatureIs(Image, "RSDT")) {
        entrySize = 4;
        minimum = 40;
    } else {
        return FALSE;
    }
    if (Length < minimum) {
        return FALSE;
    }
    // The table's own length may claim less than the buffer (padding after it) or more (a
    // lying header): the entries end at whichever comes first.
    const ULONG tableLength = ReadU32(Image + 4);
    const ULONG limit = tableLength < Length ? tableLength : Length;
    for (ULONG offset = AcpiHeaderLength; offset <= limit && limit - offset >= entrySize; offset += entrySize) {
        const ULONG64 address = entrySize == 8 ? ReadU64(Image + offset) : ReadU32(Image + offset);
        UCHAR signature[4];
        const ULONG length = MappedTableLength(address, signature);
        if (length == 0 || !SignatureIs(signature, "MCFG")) {
            continue;
        }
        // Only the first MCFG counts; one with more than one allocation structure is refused.
        return length == McfgOneAllocationLength && CopyMcfgAllocation(address, Out);
    }
    return FALSE;
}

BOOLEAN HwAcpiFindTableByScan(ULONG Index, ULONG64* Address)
{
    if (Index >= 4) {
        return FALSE;
    }
    const auto* bios = static_cast<const UCHAR*>(HwMapPhysical(RsdpScanBase, RsdpScanLength));
    if (bios == nullptr) {
        return FALSE;
    }
    ULONG rsdt = 0;
    for (ULONG offset = 0; offset + RsdpRsdtAddressOffset + 4 <= RsdpScanLength; offset += 16) {
        if (NdisEqualMemory(bios + offset, "RSD PTR", 7)) {
            rsdt = ReadU32(bios + offset + RsdpRsdtAddressOffset);
            break;
        }
    }
    MmUnmapIoSpace(const_cast<UCHAR*>(bios), RsdpScanLength);
    if (rsdt == 0) {
        return FALSE;
    }
    UCHAR signature[4];
    const ULONG length = MappedTableLength(rsdt, signature);
    if (length < AcpiHeaderLength) {
        return FALSE;
    }
    const auto* table = static_cast<const UCHAR*>(HwMapPhysical(rsdt, length));
    if (table == nullptr) {
        return FALSE;
    }
    BOOLEAN found = FALSE;
    if (length >= 40) {
        for (ULONG offset = AcpiHeaderLength; length - offset >= 4; offset += 4) {
            const ULONG entry = ReadU32(table + offset);
            UCHAR entrySignature[4];
            if (MappedTableLength(entry, entrySignature) == 0) {
                continue;
            }
            if (SignatureIs(entrySignature, ScanTableNames[Index])) {
                *Address = entry;
                found = TRUE;
                break;
            }
        }
    }
    MmUnmapIoSpace(const_cast<UCHAR*>(table), length);
    return found;
}

#if QXE_NDIS_VERSION >= 0x630
BOOLEAN HwAcpiReadTableFromFirmware(ULONG Signature)
{
    constexpr ULONG ProviderAcpi = 0x41435049;  // 'ACPI'
    ULONG needed = 0;
    NTSTATUS status = AuxKlibGetSystemFirmwareTable(ProviderAcpi, Signature, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL || needed == 0) {
        return FALSE;
    }
    auto* image = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, needed, MP_MEMORY_TAG));
    if (image == nullptr) {
        return FALSE;
    }
    ULONG returned = 0;
    status = AuxKlibGetSystemFirmwareTable(ProviderAcpi, Signature, image, needed, &returned);
    BOOLEAN found = FALSE;
    if (NT_SUCCESS(status)) {
        // Only the bytes the query wrote are the table.
        found = HwAcpiParseMcfg(image, returned < needed ? returned : needed, &EcamBase);
    }
    ExFreePoolWithTag(image, MP_MEMORY_TAG);
    return found;
}

BOOLEAN HwEcamFromFirmwareTable(VOID)
{
    constexpr ULONG TableRsdt = 0x54445352;  // 'TDSR': "RSDT" in memory
#if QXE_X86
    return HwAcpiReadTableFromFirmware(TableRsdt);
#else
    constexpr ULONG TableXsdt = 0x54445358;  // 'TDSX': "XSDT" in memory
    return HwAcpiReadTableFromFirmware(TableXsdt) || HwAcpiReadTableFromFirmware(TableRsdt);
#endif
}
#endif

BOOLEAN HwEcamFromRegistry(VOID)
{
    UNICODE_STRING path = RTL_CONSTANT_STRING("\\REGISTRY\\MACHINE\\HARDWARE\\ACPI\\RSDT");
    HANDLE key = OpenKey(nullptr, &path);
    if (key == nullptr) {
        return FALSE;
    }
    key = DescendToLeaf(key);
    if (key == nullptr) {
        return FALSE;
    }
    BOOLEAN found = FALSE;
    ULONG length = 0;
    NTSTATUS status;
    auto* value = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(EnumerateFirst(key, TRUE, &length, &status));
    if (value != nullptr) {
        const ULONG dataStart = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        // The data length comes with the record; only what the record holds is the table.
        if (length > dataStart && value->Type == REG_BINARY && value->DataLength > AcpiHeaderLength &&
            value->DataLength <= length - dataStart) {
            found = HwAcpiParseMcfg(value->Data, value->DataLength, &EcamBase);
        }
        ExFreePoolWithTag(value, MP_MEMORY_TAG);
    }
    ZwClose(key);
    return found;
}

BOOLEAN HwEcamFromMemoryScan(VOID)
{
    ULONG64 address = 0;
    if (!HwAcpiFindTableByScan(3, &address)) {
        return FALSE;
    }
    UCHAR signature[4];
    const ULONG length = MappedTableLength(address, signature);
    if (length < AcpiHeaderLength || length != McfgOneAllocationLength) {
        return FALSE;
    }
    return CopyMcfgAllocation(address, &EcamBase);
}

BOOLEAN HwInitEcamBase(VOID)
{
    BOOLEAN found = FALSE;
#if QXE_NDIS_VERSION >= 0x630
    if (!(DrvOption & DRV_OPTION_ECAM_SKIP_FIRMWARE)) {
        found = HwEcamFromFirmwareTable();
    }
#endif
    if (!found && !(DrvOption & DRV_OPTION_ECAM_SKIP_REGISTRY)) {
        found = HwEcamFromRegistry();
    }
    if (!found && !(DrvOption & DRV_OPTION_ECAM_SKIP_SCAN)) {
        found = HwEcamFromMemoryScan();
    }
    if (found) {
        MpDebugPrint(MP_INFO, "PCI Express configuration window at 0x%x%08x, buses %u-%u\n",
                     static_cast<ULONG>(EcamBase.BaseAddress >> 32), static_cast<ULONG>(EcamBase.BaseAddress),
                     EcamBase.StartBus, EcamBase.EndBus);
    } else {
        MpDebugPrint(MP_INFO, "No PCI Express configuration window: configuration ports used\n");
    }
    return found;
}

VOID HwUnmapRootPortLinkControl(PVOID Mapping, ULONG Length)
{
    if (Mapping != nullptr) {
        MmUnmapIoSpace(Mapping, Length);
    }
}
