// Registry: the NDIS configuration calls on the adapter's key and the kernel's Zw calls on
// the machine tree (service key, firmware-table copies).
#include "world.h"

#include <cstring>

namespace qxe::platform {
namespace {

// State behind one configuration handle. It lives from NdisOpenConfigurationEx to
// NdisCloseConfiguration and owns the memory whose raw addresses the read calls return.
struct ConfigObject : Object {
    ConfigObject() : Object(Kind::Config) {}
    // Set once at open and not owned. Its key is what the configuration reads and writes act on.
    Adapter* adapter = nullptr;
    // Parameter memory handed to the driver; released at close.
    std::vector<std::unique_ptr<NDIS_CONFIGURATION_PARAMETER>> parameters;
    // One allocation per string, because StringData.Buffer points at the characters. When the
    // outer vector grows it moves the pointers, not the strings, so a short string stored inside
    // its own object keeps its address.
    std::vector<std::unique_ptr<std::u16string>> strings;
    // Decoded network addresses, held through pointers for the same reason: the driver keeps the
    // address of the bytes.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> addresses;
};

// State behind a handle from ZwOpenKey. The query and enumerate calls get from the handle to the
// tree through it.
struct RegKeyObject : Object {
    RegKeyObject() : Object(Kind::RegKey) {}
    // Points into the registry tree and isn't owned, so closing the handle leaves the key itself
    // alone.
    host::RegistryKey* key = nullptr;
    // The name as the caller gave it, so it is relative when a root directory handle was used. It
    // serves the label, not later lookups.
    std::string path;
};

ConfigObject* LookupConfig(NDIS_HANDLE handle) { return Lookup<ConfigObject>(handle, Kind::Config); }

// Notes that the driver looked the value up in the key (a tool asks which of the values it set
// were ever read: a misspelt keyword is not).
void NoteLookup(const host::RegistryKey& key, const std::string& name)
{
    // The key's address identifies it, and lowercasing the name makes "MTU" and "mtu" count as the
    // same value.
    World().registryLookups.emplace(&key, LowerCase(name));
}

// Decimal digits only (what NDIS turns into an integer), fitting 32 bits.
bool ParseDecimal(const std::string& text, ULONG* value)
{
    // Ten digits are enough for 4294967295. The limit also keeps the sum below far inside 64 bits,
    // so the range check after the loop sees the true number. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // "4294967295" passes and "4294967296" is refused. *value is written on success alone, so a
    // caller's default survives a failed parse.
    if (v > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<ULONG>(v);
    return true;
}

// Reads bare hex digits in either case: "1f" and "1F" both give 31. A "0x" prefix is refused at
// the "x", as are signs and spaces.
bool ParseHex(const std::string& text, ULONG* value)
{
    // Eight digits fill exactly 32 bits, so the shift below can't push out a significant bit.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    ULONG v = 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                     : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return false;
        }
        v = (v << 4) | static_cast<ULONG>(digit);
    }
    *value = v;
    return true;
}

// The value's UTF-16 text without its terminator (REG_SZ / REG_EXPAND_SZ).
std::u16string StringOf(const host::RegValue& value)
{
    // Halving the byte count drops an odd last byte, so the copy never reads past the data.
    std::u16string text(value.Data.size() / 2, u'\0');
    if (!text.empty()) {   // an empty value has no data to copy (and may have no buffer)
        std::memcpy(text.data(), value.Data.data(), text.size() * 2);
    }
    // Cuts at the first terminator, not the last: the units "A", "B", 0, "C" give "AB". Data
    // stored with no terminator is used whole.
    size_t end = text.find(u'\0');
    return end == std::u16string::npos ? text : text.substr(0, end);
}

// Turns object attributes into a key in the tree. With a root directory the name is relative to
// that key; without one it must start at \REGISTRY. *status is written on failure only, so the
// caller has to preset it.
host::RegistryKey* ResolveKey(POBJECT_ATTRIBUTES attributes, NTSTATUS* status)
{
    WorldState& w = World();
    std::string path = attributes->ObjectName != nullptr ? Utf8(attributes->ObjectName) : std::string();
    host::RegistryKey* base = nullptr;
    if (attributes->RootDirectory != nullptr) {
        auto* root = Lookup<RegKeyObject>(attributes->RootDirectory, Kind::RegKey);
        if (root == nullptr) {
            *status = STATUS_INVALID_HANDLE;
            return nullptr;
        }
        base = root->key;
    } else {
        static constexpr std::string_view kRoot = "\\REGISTRY";
        // The character after the prefix must be a backslash or the end of the name. Otherwise
        // "\REGISTRYX" would pass as the root. The comparison ignores case.
        if (path.size() < kRoot.size() || !EqualNoCase(path.substr(0, kRoot.size()), kRoot) ||
            (path.size() > kRoot.size() && path[kRoot.size()] != '\\')) {
            *status = STATUS_OBJECT_NAME_NOT_FOUND;
            return nullptr;
        }
        // Removes the prefix and its backslash: "\REGISTRY\MACHINE\X" becomes "MACHINE\X". For
        // "\REGISTRY" alone the start would be 10 in a string of 9, where substr throws, so min
        // holds it at 9 and the path becomes empty.
        path = path.substr(std::min(path.size(), kRoot.size() + 1));
        base = w.registry.get();
    }
    // An empty path names the base itself: the tree's root, or the key behind the root directory
    // handle, which then gets a second handle.
    if (path.empty()) {
        return base;
    }
    const host::RegistryKey* key = base->FindSubKey(path);
    if (key == nullptr) {
        *status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return const_cast<host::RegistryKey*>(key);
}

// Writes a variable-size record: answers BUFFER_TOO_SMALL when not even the fixed part fits,
// BUFFER_OVERFLOW (fixed part written) when the rest does not.
NTSTATUS PutRecord(const std::vector<uint8_t>& record, size_t fixedSize, PVOID buffer, ULONG length, PULONG result)
{
    *result = static_cast<ULONG>(record.size());
    // The full size has been stored by now, so a caller can probe with no buffer, allocate that
    // many bytes and ask again.
    if (length < fixedSize || buffer == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Example: a partial record for a DWORD has 12 fixed bytes and 4 of data. A length of 11 is
    // too small, 12 to 15 gets the first 12 bytes with the overflow status, and 16 gets it all.
    if (length < record.size()) {
        std::memcpy(buffer, record.data(), fixedSize);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, record.data(), record.size());
    return STATUS_SUCCESS;
}

// Builds the complete record in memory, whatever the caller's buffer size, and leaves truncation
// to PutRecord. *fixedSize receives the offset where the variable part starts. Fields not set
// here, such as TitleIndex, stay zero from the assign.
std::vector<uint8_t> ValueRecord(KEY_VALUE_INFORMATION_CLASS cls, const std::string& name,
                                 const host::RegValue& value, size_t* fixedSize)
{
    std::u16string wide = host::ToUtf16(name);
    // Name lengths in these records are in bytes, two per UTF-16 unit, with no terminator counted
    // or stored.
    ULONG nameBytes = static_cast<ULONG>(wide.size() * 2);
    std::vector<uint8_t> record;
    auto put32 = [&record](size_t at, ULONG v) { std::memcpy(record.data() + at, &v, 4); };
    switch (cls) {
    case KeyValueBasicInformation: {
        *fixedSize = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        record.assign(*fixedSize + nameBytes, 0);
        put32(offsetof(KEY_VALUE_BASIC_INFORMATION, Type), value.Type);
        put32(offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength), nameBytes);
        std::memcpy(record.data() + *fixedSize, wide.data(), nameBytes);
        break;
    }
    case KeyValueFullInformation: {
        *fixedSize = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // Rounds the data's start up to a multiple of 8. The name starts at 20, so a three-letter
        // name ends at 26 and the data begins at 32. The gap stays zero, and readers must go by
        // DataOffset rather than the end of the name.
        size_t dataOffset = (*fixedSize + nameBytes + 7) & ~size_t(7);
        record.assign(dataOffset + value.Data.size(), 0);
        put32(offsetof(KEY_VALUE_FULL_INFORMATION, Type), value.Type);
        put32(offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), static_cast<ULONG>(dataOffset));
        put32(offsetof(KEY_VALUE_FULL_INFORMATION, DataLength), static_cast<ULONG>(value.Data.size()));
        put32(offsetof(KEY_VALUE_FULL_INFORMATION, NameLength), nameBytes);
        std::memcpy(record.data() + *fixedSize, wide.data(), nameBytes);
        // An empty value may have no buffer, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (!value.Data.empty()) {
            std::memcpy(record.data() + dataOffset, value.Data.data(), value.Data.size());
        }
        break;
    }
    // The partial layout, which carries no name. Any other class would land here too, so callers
    // check KnownValueClass first.
    default: {
        *fixedSize = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        record.assign(*fixedSize + value.Data.size(), 0);
        put32(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type), value.Type);
        put32(offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), static_cast<ULONG>(value.Data.size()));
        if (!value.Data.empty()) {
            std::memcpy(record.data() + *fixedSize, value.Data.data(), value.Data.size());
        }
        break;
    }
    }
    return record;
}

// Keep this list in step with the cases in ValueRecord: a class added here alone would be answered
// with the partial layout.
bool KnownValueClass(KEY_VALUE_INFORMATION_CLASS cls)
{
    return cls == KeyValueBasicInformation || cls == KeyValueFullInformation || cls == KeyValuePartialInformation;
}

// Copies no characters: the counted string points at the source, which must outlive it. For "ab",
// Length is 4 and MaximumLength is 6, as only the latter counts the terminator. A null source
// gives zero lengths and a null buffer.
void InitCounted(PUNICODE_STRING destination, PCWSTR source)
{
    size_t n = 0;
    if (source != nullptr) {
        while (source[n] != 0) {
            ++n;
        }
    }
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(source != nullptr ? (n + 1) * sizeof(WCHAR) : 0);
    destination->Buffer = const_cast<PWSTR>(source);
}

}  // namespace
}  // namespace qxe::platform

using namespace qxe::platform;

extern "C" {

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    ENTER("RtlInitUnicodeString", Any);
    InitCounted(DestinationString, SourceString);
}

void NdisInitUnicodeString(PNDIS_STRING Destination, PCWSTR Source)
{
    ENTER("NdisInitUnicodeString", Any);
    InitCounted(Destination, Source);
}

// Checks the header, finds the adapter, then gives fault injection its chance before anything is
// created. The output handle is cleared first, so a failed open leaves null in it.
NDIS_STATUS NdisOpenConfigurationEx(PNDIS_CONFIGURATION_OBJECT ConfigObject, PNDIS_HANDLE ConfigurationHandle)
{
    ENTER("NdisOpenConfigurationEx", Passive);
    *ConfigurationHandle = nullptr;
    const NDIS_OBJECT_HEADER& h = ConfigObject->Header;
    if (!HeaderOk(h, NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT, NDIS_CONFIGURATION_OBJECT_REVISION_1,
                  NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1)) {
        Fail("header", "configuration object: bad header (type " + std::to_string(h.Type) + ", revision " +
                           std::to_string(h.Revision) + ", size " + std::to_string(h.Size) + ")");
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    // Reported, but the open carries on; a bad header, in contrast, ends the call.
    if (ConfigObject->Flags != 0) {
        Fail("config", "configuration object flags must be 0");
    }
    Adapter* adapter = LookupAdapter(ConfigObject->NdisHandle);
    if (adapter == nullptr) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    int32_t status = 0;
    if (ShouldFail(FaultPoint::ConfigOpen, &status)) {
        // An injected status of 0 means no particular code was chosen, so the general failure is
        // returned. The other fault points follow the same pattern.
        return status != 0 ? status : NDIS_STATUS_FAILURE;
    }
    // The qualified name is needed because the parameter called ConfigObject hides the type here.
    auto config = std::make_unique<qxe::platform::ConfigObject>();
    config->adapter = adapter;
    config->owner = adapter->index;
    config->label = "configuration handle";
    *ConfigurationHandle = Track(std::move(config));
    return NDIS_STATUS_SUCCESS;
}

// Ends the life of everything read through the handle: parameters, their string buffers and
// network addresses all become invalid. The object itself is marked as not alive rather than
// destroyed here.
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle)
{
    ENTER("NdisCloseConfiguration", Passive);
    auto* config = LookupConfig(ConfigurationHandle);
    if (config == nullptr) {
        return;
    }
    config->alive = false;
    config->parameters.clear();
    config->strings.clear();
    config->addresses.clear();
}

// Status starts as failure and the result as null, so each early return below already reports
// failure. On success the result belongs to the handle and stays valid until it is closed.
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType)
{
    ENTER("NdisReadConfiguration", Passive);
    *Status = NDIS_STATUS_FAILURE;
    *ParameterValue = nullptr;
    auto* config = LookupConfig(ConfigurationHandle);
    if (config == nullptr || Keyword == nullptr) {
        return;
    }
    // Noted before the search, so a keyword the driver asked for counts as looked up even when the
    // key doesn't hold it.
    NoteLookup(config->adapter->key, Utf8(Keyword));
    const host::RegValue* value = config->adapter->key.Find(Utf8(Keyword));
    if (value == nullptr) {
        return;
    }
    auto parameter = std::make_unique<NDIS_CONFIGURATION_PARAMETER>();
    *parameter = NDIS_CONFIGURATION_PARAMETER{};
    // Echoes the type the driver asked for, not the one in the registry: a string "10" read as an
    // integer comes back marked as an integer.
    parameter->ParameterType = ParameterType;
    bool isString = value->Type == REG_SZ || value->Type == REG_EXPAND_SZ;
    switch (ParameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
        ULONG v = 0;
        // A stored DWORD is taken as it is for both integer types. One with fewer than 4 bytes
        // falls to the next branch and fails, since it isn't a string either.
        if (value->Type == REG_DWORD && value->Data.size() >= 4) {
            std::memcpy(&v, value->Data.data(), 4);
        } else if (!isString) {
            return;
        } else {
            std::string text = host::ToUtf8(StringOf(*value));
            // The requested type picks the base: "10" gives 10 as an integer and 16 as a hex
            // integer. "1F" fails as the first and gives 31 as the second.
            bool ok = ParameterType == NdisParameterInteger ? ParseDecimal(text, &v) : ParseHex(text, &v);
            if (!ok) {
                return;
            }
        }
        parameter->ParameterData.IntegerData = v;
        break;
    }
    case NdisParameterString: {
        if (!isString) {
            return;
        }
        auto text = std::make_unique<std::u16string>(StringOf(*value));
        // Counted in bytes without a terminator: "auto" gives 8 for both lengths.
        parameter->ParameterData.StringData.Length = static_cast<USHORT>(text->size() * 2);
        parameter->ParameterData.StringData.MaximumLength = static_cast<USHORT>(text->size() * 2);
        parameter->ParameterData.StringData.Buffer = text->data();
        // Moving the unique_ptr leaves the string where it is, so the Buffer set above stays
        // valid.
        config->strings.push_back(std::move(text));
        break;
    }
    default:
        Fail("config", "NdisReadConfiguration: parameter type " + std::to_string(ParameterType) +
                           " is not supported by this platform");
        return;
    }
    *ParameterValue = parameter.get();
    // The handle takes ownership here. The raw pointer was taken first, because the local one is
    // null after the move.
    config->parameters.push_back(std::move(parameter));
    *Status = NDIS_STATUS_SUCCESS;
}

// Converts the parameter to a registry value, stores it in the adapter's key unless a fault is
// injected, and logs the attempt either way.
void NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue)
{
    ENTER("NdisWriteConfiguration", Passive);
    *Status = NDIS_STATUS_FAILURE;
    auto* config = LookupConfig(ConfigurationHandle);
    if (config == nullptr || Keyword == nullptr || ParameterValue == nullptr) {
        return;
    }
    host::RegValue value;
    switch (ParameterValue->ParameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger:
        // Both integer types are stored as a DWORD, so the hex marking isn't kept.
        value = host::RegValue::Dword(ParameterValue->ParameterData.IntegerData);
        break;
    case NdisParameterString: {
        std::u16string text = U16(&ParameterValue->ParameterData.StringData);
        value.Type = REG_SZ;
        // Adds room for a terminator, which the zero fill supplies: "on" takes 6 bytes.
        value.Data.resize((text.size() + 1) * 2, 0);
        std::memcpy(value.Data.data(), text.data(), text.size() * 2);
        break;
    }
    default:
        Fail("config", "NdisWriteConfiguration: parameter type not supported by this platform");
        return;
    }
    int32_t injected = 0;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (ShouldFail(FaultPoint::ConfigWrite, &injected)) {
        status = injected != 0 ? injected : NDIS_STATUS_FAILURE;
    }
    std::string keyword = Utf8(Keyword);
    // An injected failure leaves the key as it was, so a later read still finds the old value or
    // none.
    if (status == NDIS_STATUS_SUCCESS) {
        config->adapter->key.Set(keyword, value);
    }
    // The log entry carries the status, so refused writes can be told from stored ones. Calls that
    // returned earlier, for a bad argument or an unsupported type, leave no entry.
    World().registryWrites.push_back(host::RegistryWrite{config->adapter->index, keyword, value, status, Now()});
    *Status = status;
}

// Decodes the NetworkAddress string, two hex digits to a byte: "02AABBCCDDEE" gives six bytes
// starting with 0x02. The outputs are filled after the whole string has parsed, so a bad digit
// near the end yields no partial address.
void NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress, PUINT NetworkAddressLength,
                            NDIS_HANDLE ConfigurationHandle)
{
    ENTER("NdisReadNetworkAddress", Passive);
    *Status = NDIS_STATUS_FAILURE;
    *NetworkAddress = nullptr;
    *NetworkAddressLength = 0;
    auto* config = LookupConfig(ConfigurationHandle);
    if (config == nullptr) {
        return;
    }
    NoteLookup(config->adapter->key, "NetworkAddress");
    const host::RegValue* value = config->adapter->key.Find("NetworkAddress");
    if (value == nullptr || (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)) {
        return;
    }
    std::string text = host::ToUtf8(StringOf(*value));
    // Each byte needs two digits, so an odd count is refused. The check also keeps substr from
    // handing a single digit to ParseHex, which would accept it.
    if (text.empty() || text.size() % 2 != 0) {
        return;
    }
    auto bytes = std::make_unique<std::vector<uint8_t>>();
    for (size_t i = 0; i < text.size(); i += 2) {
        ULONG byte = 0;
        // Separators aren't skipped: a pair holding "-" or ":" fails the whole read.
        if (!ParseHex(text.substr(i, 2), &byte)) {
            return;
        }
        bytes->push_back(static_cast<uint8_t>(byte));
    }
    *NetworkAddress = bytes->data();
    *NetworkAddressLength = static_cast<UINT>(bytes->size());
    // The bytes stay in place when their owner moves, so the address given out above holds until
    // the handle is closed.
    config->addresses.push_back(std::move(bytes));
    *Status = NDIS_STATUS_SUCCESS;
}

// Resolves the name against the tree and wraps the key in a new handle. Nothing is created for a
// missing key, and *KeyHandle stays null on failure.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    ENTER("ZwOpenKey", Passive);
    (void)DesiredAccess;
    *KeyHandle = nullptr;
    // The Length test catches a structure that was never set up, before its other fields are used.
    if (ObjectAttributes == nullptr || ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES)) {
        Fail("registry", "ZwOpenKey: object attributes not initialised");
        return STATUS_INVALID_PARAMETER;
    }
    if ((ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) == 0) {
        // Reported without ending the call, so the open can still succeed.
        Fail("registry", "ZwOpenKey without OBJ_KERNEL_HANDLE: the handle would belong to the calling process");
    }
    int32_t injected = 0;
    // Comes before the name is resolved, so an injected failure hides whether the key exists.
    if (ShouldFail(FaultPoint::ZwOpenKey, &injected)) {
        return injected != 0 ? injected : STATUS_ACCESS_DENIED;
    }
    NTSTATUS status = STATUS_SUCCESS;
    host::RegistryKey* key = ResolveKey(ObjectAttributes, &status);
    if (key == nullptr) {
        return status;
    }
    auto object = std::make_unique<RegKeyObject>();
    object->key = key;
    object->path = ObjectAttributes->ObjectName != nullptr ? Utf8(ObjectAttributes->ObjectName) : "";
    object->label = "registry key " + object->path;
    *KeyHandle = Track(std::move(object));
    return STATUS_SUCCESS;
}

// Finds the value, builds its whole record and lets PutRecord fit it to the buffer. *ResultLength
// is 0 unless a record was built.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength)
{
    ENTER("ZwQueryValueKey", Passive);
    *ResultLength = 0;
    auto* key = Lookup<RegKeyObject>(KeyHandle, Kind::RegKey);
    if (key == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (!KnownValueClass(KeyValueInformationClass)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::string name = ValueName != nullptr ? Utf8(ValueName) : std::string();
    NoteLookup(*key->key, name);
    const host::RegValue* value = key->key->Find(name);
    int32_t injected = 0;
    // Asked before the missing value is handled, so the fault point is consulted either way. For a
    // missing value, an injected code other than 0 replaces the not-found status.
    bool fail = ShouldFail(FaultPoint::ZwQueryValueKey, &injected);
    if (value == nullptr) {
        return fail && injected != 0 ? injected : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    size_t fixed = 0;
    std::vector<uint8_t> record = ValueRecord(KeyValueInformationClass, name, *value, &fixed);
    // Reports the size the record needs but leaves the caller's buffer untouched.
    if (fail) {
        *ResultLength = static_cast<ULONG>(record.size());
        return injected != 0 ? injected : STATUS_UNSUCCESSFUL;
    }
    return PutRecord(record, fixed, KeyValueInformation, Length, ResultLength);
}

// Returns the name of one subkey per call. A caller counts Index up from 0 until
// STATUS_NO_MORE_ENTRIES, which an empty key gives at once.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    ENTER("ZwEnumerateKey", Passive);
    *ResultLength = 0;
    auto* key = Lookup<RegKeyObject>(KeyHandle, Kind::RegKey);
    if (key == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (KeyInformationClass != KeyBasicInformation) {
        Fail("registry", "ZwEnumerateKey: only KeyBasicInformation is supported by this platform");
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<std::string> names = key->key->SubKeyNames();
    if (Index >= names.size()) {
        return STATUS_NO_MORE_ENTRIES;
    }
    std::u16string wide = host::ToUtf16(names[Index]);
    size_t fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    // The name starts at offset 16, so a subkey called "eth0" needs 24 bytes. Only NameLength and
    // the name are filled in; the time and title index stay zero.
    std::vector<uint8_t> record(fixed + wide.size() * 2, 0);
    ULONG nameBytes = static_cast<ULONG>(wide.size() * 2);
    std::memcpy(record.data() + offsetof(KEY_BASIC_INFORMATION, NameLength), &nameBytes, 4);
    std::memcpy(record.data() + fixed, wide.data(), nameBytes);
    return PutRecord(record, fixed, KeyInformation, Length, ResultLength);
}

// Works like ZwQueryValueKey but picks the value by position, so an index is tied to the current
// order of the key's values.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    ENTER("ZwEnumerateValueKey", Passive);
    *ResultLength = 0;
    auto* key = Lookup<RegKeyObject>(KeyHandle, Kind::RegKey);
    if (key == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (!KnownValueClass(KeyValueInformationClass)) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto& values = key->key->Values();
    if (Index >= values.size()) {
        return STATUS_NO_MORE_ENTRIES;
    }
    // Enumerating shows the driver the value, so it counts as looked up. It must follow the range
    // check, since it uses the entry at Index.
    NoteLookup(*key->key, values[Index].first);
    size_t fixed = 0;
    std::vector<uint8_t> record = ValueRecord(KeyValueInformationClass, values[Index].first, values[Index].second,
                                              &fixed);
    return PutRecord(record, fixed, KeyValueInformation, Length, ResultLength);
}

// Closes registry key and symbolic link handles. Other kinds, such as a configuration handle, are
// reported and refused.
NTSTATUS ZwClose(HANDLE Handle)
{
    ENTER("ZwClose", Passive);
    auto it = World().handles.find(Handle);
    if (it == World().handles.end() || !it->second->alive ||
        (it->second->kind != Kind::RegKey && it->second->kind != Kind::SymbolicLink)) {
        Fail("handle", "ZwClose of a handle that is not open");
        return STATUS_INVALID_HANDLE;
    }
    // The entry stays in the table marked as closed, so a second close of the same handle is
    // caught by the check above.
    it->second->alive = false;
    return STATUS_SUCCESS;
}

}  // extern "C"
