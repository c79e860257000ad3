// The SMBIOS OEM record that marks a platform able to use the maker's helper library, and the
// publication of that library's path with the system drive's letter (NDIS 6.20 and later).

#include "hw/platform_tables.h"
#include "hw/helpers.h"

#if QXE_NDIS_VERSION >= 0x620

namespace {

// Raw SMBIOS tables as a WMI data block.
constexpr GUID SmbiosDataGuid = {0x8F680850, 0xA584, 0x11D1, {0xBF, 0x38, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};

constexpr UCHAR SmbiosOemCapabilityType = 172;
constexpr UCHAR SmbiosEndOfTable = 127;
constexpr ULONG OemEntriesOffset = 6;  // after the 4-byte header and a 16-bit field
constexpr UCHAR ZaonEntryId = 4;
constexpr USHORT ZaonCapableValue = 3;
constexpr ULONG HwOptionV2NoSmbiosCheck = 1u << 10;

constexpr USHORT HelperPathBufferBytes = 114;  // 56 characters and the terminator

// TRUE when the type-172 structure at Record (Length bytes of formatted area) has entry 4
// with value 3.
BOOLEAN OemRecordSaysCapable(const UCHAR* Record, ULONG Length)
{
    // Each entry is three bytes, an id and a little-endian 16-bit value, and a partial entry at
    // the end is dropped: a Length of 12 gives (12 - 6) / 3 = 2 entries, at offsets 6 and 9.
    // Length must be at least 6, or the unsigned subtraction wraps and the loop runs far past the
    // record; the caller's test for 7 ensures this.
    const ULONG entries = (Length - OemEntriesOffset) / 3;
    for (ULONG i = 0; i < entries; ++i) {
        const UCHAR* entry = Record + OemEntriesOffset + 3 * i;
        const USHORT value = static_cast<USHORT>(entry[1] | entry[2] << 8);
        // The bytes 04 03 00 match. An entry 4 with another value does not end the search, so a
        // later entry 4 can still match.
        if (entry[0] == ZaonEntryId && value == ZaonCapableValue) {
            return TRUE;
        }
    }
    return FALSE;
}

// Walks the SMBIOS structures of the WMI block (Size bytes). The block, its data offset and
// the table size inside it come from the firmware: each is checked against what was returned.
BOOLEAN SmbiosBlockSaysCapable(const UCHAR* Block, ULONG Size)
{
    if (Size < sizeof(WNODE_ALL_DATA)) {
        return FALSE;
    }
    ULONG dataOffset;
    NdisMoveMemory(&dataOffset, Block + FIELD_OFFSET(WNODE_ALL_DATA, DataBlockOffset), sizeof(ULONG));
    // The first test keeps the subtraction in the second from wrapping. The 8 bytes are the header
    // in front of the table, whose second ULONG is the table size.
    if (dataOffset > Size || Size - dataOffset < 8) {
        return FALSE;
    }
    ULONG tableSize;
    NdisMoveMemory(&tableSize, Block + dataOffset + 4, sizeof(ULONG));
    const ULONG available = Size - dataOffset - 8;
    // A declared size beyond the returned data is cut down rather than rejected, so the structures
    // that did arrive are still walked.
    if (tableSize > available) {
        tableSize = available;
    }
    const UCHAR* table = Block + dataOffset + 8;
    ULONG pos = 0;
    // pos does not pass tableSize, so the unsigned difference cannot wrap, and two bytes must
    // remain for the type and the length.
    while (tableSize - pos >= 2) {
        const UCHAR type = table[pos];
        const UCHAR length = table[pos + 1];
        // A zero length would start the string search on the structure's own header, and a length
        // past the end would make the reads below leave the table. Either one ends the walk like
        // the end marker does, with FALSE.
        if (length == 0 || length > tableSize - pos || type == SmbiosEndOfTable) {
            break;
        }
        // A type-172 structure without the wanted entry does not end the walk, since another one
        // may follow.
        if (type == SmbiosOemCapabilityType && length >= 7 && OemRecordSaysCapable(table + pos, length)) {
            return TRUE;
        }
        // The string set after the formatted area ends with two zero bytes.
        ULONG next = pos + length;
        // With a structure of 8 bytes at 0 and the single string "AB", the search starts at 8,
        // stops at the zero pair at 10 and puts the next structure at 12. A structure without
        // strings has the pair directly after its formatted area.
        while (tableSize - next >= 2 && !(table[next] == 0 && table[next + 1] == 0)) {
            ++next;
        }
        if (tableSize - next < 2) {
            break;
        }
        pos = next + 2;
    }
    return FALSE;
}

}  // namespace

// Every failure here, from the WMI open to the allocation, reads as "not capable", so the caller
// cannot tell it from a platform without the record.
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER Adapter)
{
    if (Adapter->HwOptionV2 & HwOptionV2NoSmbiosCheck) {
        return FALSE;
    }
    PVOID block = nullptr;
    if (!NT_SUCCESS(IoWMIOpenBlock(&SmbiosDataGuid, WMIGUID_QUERY, &block))) {
        return FALSE;
    }
    BOOLEAN capable = FALSE;
    ULONG size = 0;
    // The first query passes no buffer and is expected to fail with the needed size; any other
    // status leaves the answer FALSE.
    if (IoWMIQueryAllData(block, &size, nullptr) == STATUS_BUFFER_TOO_SMALL && size != 0) {
        auto* data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, MP_MEMORY_TAG));
        if (data != nullptr) {
            ULONG returned = size;
            if (NT_SUCCESS(IoWMIQueryAllData(block, &returned, data))) {
                // The parser gets the smaller of the two sizes, so it stays inside the allocation
                // whatever length the second query reports.
                capable = SmbiosBlockSaysCapable(data, returned < size ? returned : size);
            }
            ExFreePoolWithTag(data, MP_MEMORY_TAG);
        }
    }
    // The open returned a referenced object, which is released here on each path that follows a
    // successful open.
    ObDereferenceObject(block);
    return capable;
}

NDIS_STATUS NICQuerySymbolicLink(PUNICODE_STRING LinkName, PUNICODE_STRING Target, PHANDLE LinkHandle)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, LinkName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE link = nullptr;
    if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&link, GENERIC_READ, &attributes))) {
        return NDIS_STATUS_FAILURE;
    }
    UNICODE_STRING target = {0, 0, nullptr};
    ULONG length = 0;
    // An empty target makes the first query report the needed bytes. They must fit the USHORT
    // MaximumLength, and 0xFFFE is the largest even value that does.
    if (ZwQuerySymbolicLinkObject(link, &target, &length) != STATUS_BUFFER_TOO_SMALL || length == 0 ||
        length > 0xFFFE) {
        ZwClose(link);
        return NDIS_STATUS_FAILURE;
    }
    target.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, length, MP_MEMORY_TAG));
    if (target.Buffer == nullptr) {
        ZwClose(link);
        return NDIS_STATUS_FAILURE;
    }
    target.MaximumLength = static_cast<USHORT>(length);
    if (!NT_SUCCESS(ZwQuerySymbolicLinkObject(link, &target, &length))) {
        ExFreePoolWithTag(target.Buffer, MP_MEMORY_TAG);
        ZwClose(link);
        return NDIS_STATUS_FAILURE;
    }
    *Target = target;
    *LinkHandle = link;
    return NDIS_STATUS_SUCCESS;
}

NTSTATUS NICGetSystemRootDosPath(PUNICODE_STRING DosPath)
{
    UNICODE_STRING systemRoot = RTL_CONSTANT_STRING("\\SystemRoot");
    UNICODE_STRING target;
    HANDLE link;
    if (NICQuerySymbolicLink(&systemRoot, &target, &link) != NDIS_STATUS_SUCCESS) {
        return STATUS_UNSUCCESSFUL;
    }
    ZwClose(link);

    // "\Device\BootDevice\Windows": the device part and the directory after it.
    USHORT cut = target.Length / sizeof(WCHAR);
    // Scans back for the last backslash and leaves cut one past it: 19 for the 26 characters of
    // the example.
    while (cut > 0 && target.Buffer[cut - 1] != u'\\') {
        --cut;
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // A cut of 0 means no backslash, and 1 means that the sole one is the first character, which
    // leaves no device name to open.
    if (cut > 1) {
        --cut;  // at the backslash
        UNICODE_STRING device;
        // The device string borrows the front of the target's buffer, so target must stay
        // allocated until the path is built. In the example it covers 18 characters, 36 bytes.
        device.Length = device.MaximumLength = static_cast<USHORT>(cut * sizeof(WCHAR));
        device.Buffer = target.Buffer;
        UNICODE_STRING volume;
        if (NICQuerySymbolicLink(&device, &volume, &link) == NDIS_STATUS_SUCCESS) {
            ZwClose(link);
            PFILE_OBJECT file = nullptr;
            PDEVICE_OBJECT volumeDevice = nullptr;
            if (NT_SUCCESS(IoGetDeviceObjectPointer(&volume, FILE_READ_ATTRIBUTES, &file, &volumeDevice))) {
                UNICODE_STRING dosName = {0, 0, nullptr};
                const NTSTATUS named = IoVolumeDeviceToDosName(volumeDevice, &dosName);
                // The file object's reference keeps the volume device in place, so it is dropped
                // after the DOS name has been read.
                ObDereferenceObject(file);
                // The result replaces the device part in a buffer of the target's size.
                if (NT_SUCCESS(named) && dosName.Length + sizeof(WCHAR) <= device.Length) {
                    auto* path = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, target.MaximumLength,
                                                                          MP_MEMORY_TAG));
                    if (path != nullptr) {
                        // In the example rest is 52 - 36 - 2 = 14 bytes, "Windows". With "C:" (4
                        // bytes) and a backslash the result is 20 bytes, "C:\Windows". DosPath
                        // counts by Length; no terminator is added.
                        const USHORT rest = static_cast<USHORT>(target.Length - device.Length - sizeof(WCHAR));
                        NdisMoveMemory(path, dosName.Buffer, dosName.Length);
                        path[dosName.Length / sizeof(WCHAR)] = u'\\';
                        NdisMoveMemory(path + dosName.Length / sizeof(WCHAR) + 1, target.Buffer + cut + 1, rest);
                        DosPath->Buffer = path;
                        DosPath->Length = static_cast<USHORT>(dosName.Length + sizeof(WCHAR) + rest);
                        DosPath->MaximumLength = target.MaximumLength;
                        status = STATUS_SUCCESS;
                    }
                }
                if (dosName.Buffer != nullptr) {
                    ExFreePool(dosName.Buffer);
                }
            }
            ExFreePoolWithTag(volume.Buffer, MP_MEMORY_TAG);
        }
    }
    ExFreePoolWithTag(target.Buffer, MP_MEMORY_TAG);
    return status;
}

VOID NICPublishZaonHelperPath(PMP_ADAPTER Adapter)
{
#if QXE_X86
    static const WCHAR HelperPath[] = u"C:\\Program Files\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL";
#else
    static const WCHAR HelperPath[] = u"C:\\Program Files (x86)\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL";
#endif
    // The "(x86)" path fills the 114 bytes exactly and the other takes 102, so a longer path needs
    // a larger HelperPathBufferBytes.
    static_assert(sizeof(HelperPath) <= HelperPathBufferBytes, "the path fits its buffer");
    auto* path = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, HelperPathBufferBytes, MP_MEMORY_TAG));
    if (path == nullptr) {
        // Without memory for an editable copy the constant is published as it stands, with drive
        // C.
        NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability", HelperPath);
        return;
    }
    NdisZeroMemory(path, HelperPathBufferBytes);
    NdisMoveMemory(path, HelperPath, sizeof(HelperPath));
    UNICODE_STRING dosPath;
    if (NICGetSystemRootDosPath(&dosPath) == STATUS_SUCCESS) {
        if (dosPath.Length >= sizeof(WCHAR)) {
            // Replaces just the drive letter. If the system path cannot be found, the copy keeps
            // its C.
            path[0] = dosPath.Buffer[0];
        }
        ExFreePoolWithTag(dosPath.Buffer, MP_MEMORY_TAG);
    }
    NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability", path);
    ExFreePoolWithTag(path, MP_MEMORY_TAG);
}

#endif
