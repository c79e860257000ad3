// The adapter's configuration through NDIS and the service key through the kernel calls.
#include "platform_fixture.h"

#include <cstring>

namespace {

// Offers two routes to the registry: Open and Read go through an NDIS configuration handle for the
// adapter, while ServiceKeyAttributes prepares the name that ZwOpenKey needs. Tests plant values
// through the host's key objects and then look at what these calls make of them.
class ConfigTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        adapter_ = AddAdapter();
    }

    // Fills in the type, revision and size that the call checks. The caller must pass the handle
    // to NdisCloseConfiguration, and both calls belong at PASSIVE_LEVEL. An EXPECT is used because
    // a function that returns a value cannot use ASSERT.
    NDIS_HANDLE Open()
    {
        NDIS_CONFIGURATION_OBJECT object{};
        object.Header = {NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT, NDIS_CONFIGURATION_OBJECT_REVISION_1,
                         static_cast<USHORT>(NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1)};
        object.NdisHandle = adapter_;
        NDIS_HANDLE handle = nullptr;
        EXPECT_EQ(NdisOpenConfigurationEx(&object, &handle), NDIS_STATUS_SUCCESS);
        return handle;
    }

    // Reads keyword as the type given; returns the status and fills value/text.
    NDIS_STATUS Read(NDIS_HANDLE config, const char16_t* keyword, NDIS_PARAMETER_TYPE type, ULONG* value,
                     std::u16string* text = nullptr)
    {
        NDIS_STRING name;
        NdisInitUnicodeString(&name, keyword);
        PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
        NDIS_STATUS status;
        NdisReadConfiguration(&status, &parameter, config, &name, type);
        // The value is written on success only, so a caller can preset it and see that a refused
        // read left it alone.
        if (status == NDIS_STATUS_SUCCESS && type == NdisParameterInteger) {
            *value = parameter->ParameterData.IntegerData;
        }
        if (status == NDIS_STATUS_SUCCESS && type == NdisParameterString && text != nullptr) {
            // Length counts bytes, so half of it is the number of UTF-16 units: the stored "0x10"
            // has a Length of 8 and gives 4 characters. The copy stays valid after the
            // configuration is closed, when the parameter block may not be used any more.
            const NDIS_STRING& s = parameter->ParameterData.StringData;
            *text = std::u16string(s.Buffer, s.Length / 2);
        }
        return status;
    }

    // The service key named for ZwOpenKey as a kernel-mode caller names it (call at PASSIVE_LEVEL);
    // the name lives until the next call.
    OBJECT_ATTRIBUTES& ServiceKeyAttributes()
    {
        // The attributes point to the UNICODE_STRING, which in turn points to this text. All three
        // are members because locals would leave the returned attributes pointing at dead storage.
        serviceKeyText_ = host_.Config().ServiceKeyPath;
        RtlInitUnicodeString(&serviceKeyPath_, serviceKeyText_.c_str());
        InitializeObjectAttributes(&serviceKeyAttributes_, &serviceKeyPath_, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   nullptr, nullptr);
        return serviceKeyAttributes_;
    }

    NDIS_HANDLE adapter_ = nullptr;

private:
    std::u16string serviceKeyText_;
    UNICODE_STRING serviceKeyPath_{};
    OBJECT_ATTRIBUTES serviceKeyAttributes_{};
};

}  // namespace

TEST_F(ConfigTest, IntegersFromDwordsAndDecimalStrings)
{
    auto& key = host_.AdapterKey(0);
    key.SetDword("*JumboPacket", 9014);
    key.SetString("*SpeedDuplex", "6");
    key.SetString("NotANumber", "0x10");
    key.SetBinary("Binary", {1, 2, 3, 4});
    // Two bytes under a type that needs four: the type matches but the data is too short to be an
    // integer.
    key.Set("ShortDword", qxe::host::RegValue::Raw(REG_DWORD, {1, 2}));
    key.Set("EmptyString", qxe::host::RegValue::Raw(REG_SZ, {}));   // no data at all
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_HANDLE config = Open();
        ULONG value = 77;
        // The stored name is "*JumboPacket"; the lookup differs from it in case.
        EXPECT_EQ(Read(config, u"*jumbopacket", NdisParameterInteger, &value), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(value, 9014u) << "keywords match case-insensitively";
        EXPECT_EQ(Read(config, u"*SpeedDuplex", NdisParameterInteger, &value), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(value, 6u);
        // The successful read left 6 here, so the marker is put back before the refused reads.
        // They fail for different reasons (not decimal, wrong type, short data, no data, no
        // value), and none may change it.
        value = 77;
        for (const char16_t* refused : {u"NotANumber", u"Binary", u"ShortDword", u"EmptyString", u"Missing"}) {
            EXPECT_EQ(Read(config, refused, NdisParameterInteger, &value), NDIS_STATUS_FAILURE);
        }
        EXPECT_EQ(value, 77u);
        std::u16string text;
        // The same value that was refused as an integer can be read as a string, so the earlier
        // failure came from the conversion and not from the lookup.
        EXPECT_EQ(Read(config, u"NotANumber", NdisParameterString, &value, &text), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(text, u"0x10") << "counted, without the terminator";
        // The conversion goes one way: a decimal string reads as an integer, but a DWORD does not
        // read as a string.
        EXPECT_EQ(Read(config, u"*JumboPacket", NdisParameterString, &value, &text), NDIS_STATUS_FAILURE);
        NdisCloseConfiguration(config);
    });
}

TEST_F(ConfigTest, WritesAreRecordedStoredAndInjectable)
{
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_HANDLE config = Open();
        NDIS_STRING keyword;
        NdisInitUnicodeString(&keyword, u"ASPM");
        NDIS_CONFIGURATION_PARAMETER parameter{};
        // ParameterType tells which member of the ParameterData union is in use, so it is changed
        // together with the data for the second write.
        parameter.ParameterType = NdisParameterInteger;
        parameter.ParameterData.IntegerData = 3;
        NDIS_STATUS status;
        NdisWriteConfiguration(&status, config, &keyword, &parameter);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        parameter.ParameterType = NdisParameterString;
        NdisInitUnicodeString(&parameter.ParameterData.StringData, u"on");
        NdisInitUnicodeString(&keyword, u"Mode");
        // Set between the two writes, so the first is stored and the second fails.
        host_.InjectFault({qxe::host::FaultPoint::ConfigWrite});
        NdisWriteConfiguration(&status, config, &keyword, &parameter);
        EXPECT_EQ(status, NDIS_STATUS_FAILURE);
        NdisCloseConfiguration(config);
    });
    EXPECT_EQ(host_.AdapterKey(0).GetDword("ASPM"), 3u);
    // A failed write leaves the key unchanged, yet the log below still has it, with its value and
    // status. A test can therefore see what the driver tried to write.
    EXPECT_FALSE(host_.AdapterKey(0).Find("Mode"));
    ASSERT_EQ(host_.RegistryWrites().size(), 2u);
    EXPECT_EQ(host_.RegistryWrites()[0].Keyword, "ASPM");
    EXPECT_EQ(host_.RegistryWrites()[1].Value.AsString(), "on");
    EXPECT_EQ(host_.RegistryWrites()[1].Status, NDIS_STATUS_FAILURE);
}

TEST_F(ConfigTest, NetworkAddressVariants)
{
    // A null stored text stands for a value that is absent from the key.
    struct Case {
        const char* stored;
        NDIS_STATUS status;
        std::vector<uint8_t> bytes;
    };
    // Digits are taken in pairs: twelve give six bytes, and ten give five and still succeed, so a
    // driver has to check the length itself. Thirteen leave half a byte over and fail, as do the
    // dashes.
    const Case cases[] = {
        {"001122AABBCC", NDIS_STATUS_SUCCESS, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {"01005e000001", NDIS_STATUS_SUCCESS, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},  // group: the driver decides
        {"0011223344", NDIS_STATUS_SUCCESS, {0x00, 0x11, 0x22, 0x33, 0x44}},          // wrong length: as parsed
        {"00-11-22-33-44-55", NDIS_STATUS_FAILURE, {}},
        {"0011223344556", NDIS_STATUS_FAILURE, {}},
        {nullptr, NDIS_STATUS_FAILURE, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stored != nullptr ? test.stored : "(missing)");
        // Removed first, or the last case would find the address stored by the case before it.
        host_.AdapterKey(0).Remove("NetworkAddress");
        if (test.stored != nullptr) {
            host_.AdapterKey(0).SetString("NetworkAddress", test.stored);
        }
        host_.RunAt(PASSIVE_LEVEL, [&] {
            NDIS_HANDLE config = Open();
            NDIS_STATUS status;
            PVOID address = nullptr;
            UINT length = 0;
            NdisReadNetworkAddress(&status, &address, &length, config);
            EXPECT_EQ(status, test.status);
            if (status == NDIS_STATUS_SUCCESS) {
                auto* p = static_cast<uint8_t*>(address);
                // The address is compared before the configuration is closed, because it points
                // into storage tied to that handle.
                EXPECT_EQ(std::vector<uint8_t>(p, p + length), test.bytes);
            }
            NdisCloseConfiguration(config);
        });
    }
}

TEST_F(ConfigTest, OpenChecksTheHeaderAndCanFail)
{
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_CONFIGURATION_OBJECT object{};
        object.Header = {NDIS_OBJECT_TYPE_CONFIGURATION_OBJECT, 1, 20 + 4};  // the x86-64 size on every build
        object.NdisHandle = adapter_;
        NDIS_HANDLE handle = nullptr;
        // Replaces the size set above with one byte less than the revision 1 structure, which is
        // enough to trip the header check and fail the open.
        object.Header.Size = static_cast<USHORT>(NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1 - 1);
        auto checks = FailuresOf([&] { EXPECT_NE(NdisOpenConfigurationEx(&object, &handle), NDIS_STATUS_SUCCESS); });
        EXPECT_EQ(checks, std::vector<std::string>{"header"});
        // The last field names the status to return. The size is corrected on the next line, so
        // this fault and not the header decides the result.
        host_.InjectFault({qxe::host::FaultPoint::ConfigOpen, 1, 1, NDIS_STATUS_RESOURCES});
        object.Header.Size = static_cast<USHORT>(NDIS_SIZEOF_CONFIGURATION_OBJECT_REVISION_1);
        EXPECT_EQ(NdisOpenConfigurationEx(&object, &handle), NDIS_STATUS_RESOURCES);
        EXPECT_EQ(handle, nullptr);
    });
    // Open and close each report the wrong IRQL, hence two entries. The open still succeeds, as
    // the EXPECT inside Open requires.
    auto checks = FailuresOf([&] { host_.RunAt(DISPATCH_LEVEL, [&] { NdisCloseConfiguration(Open()); }); });
    EXPECT_EQ(checks, (std::vector<std::string>{"irql", "irql"}));
}

TEST_F(ConfigTest, ServiceKeyQueriesFollowTheSizeProbe)
{
    host_.ServiceKey().SetDword("DrvOption", 0x46);
    host_.ServiceKey().SetString("Text", "abc");
    host_.RunAt(PASSIVE_LEVEL, [&] {
        OBJECT_ATTRIBUTES& attributes = ServiceKeyAttributes();
        HANDLE key = nullptr;
        ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"DrvOption");
        ULONG needed = 0;
        // A null buffer of length 0 asks for the size. Not even the fixed part fits, so the status
        // is BUFFER_TOO_SMALL; a buffer one byte short further down holds the fixed part but not
        // all the data and gets BUFFER_OVERFLOW.
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed),
                  STATUS_BUFFER_TOO_SMALL);
        // Three ULONG fields come before Data, so 12 + 4 = 16 bytes are needed for a DWORD.
        EXPECT_EQ(needed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 4);
        std::vector<uint8_t> buffer(needed);
        ULONG got = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed - 1, &got),
                  STATUS_BUFFER_OVERFLOW);
        ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer.data(), needed, &got), STATUS_SUCCESS);
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        EXPECT_EQ(info->Type, static_cast<ULONG>(REG_DWORD));
        EXPECT_EQ(info->DataLength, 4u);
        ULONG value;
        std::memcpy(&value, info->Data, 4);
        EXPECT_EQ(value, 0x46u);

        RtlInitUnicodeString(&name, u"Missing");
        // A missing name is reported as such even with no buffer, so a size probe also tells
        // whether the value exists.
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed),
                  STATUS_OBJECT_NAME_NOT_FOUND);
        std::vector<uint8_t> enumBuffer(128);
        // Values are enumerated in the order they were set: index 0 is DrvOption, 1 is Text, and 2
        // is past the end.
        EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValuePartialInformation, enumBuffer.data(), 128, &got),
                  STATUS_SUCCESS);
        EXPECT_EQ(reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(enumBuffer.data())->Type, static_cast<ULONG>(REG_SZ));
        EXPECT_EQ(ZwEnumerateValueKey(key, 2, KeyValuePartialInformation, enumBuffer.data(), 128, &got),
                  STATUS_NO_MORE_ENTRIES);
        EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

        // The fault names the query alone, so the open that follows still succeeds. The attributes
        // from the first open can be used again because the fixture holds what they point to.
        host_.InjectFault({qxe::host::FaultPoint::ZwQueryValueKey, 1, 1, STATUS_INVALID_PARAMETER});
        ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
        RtlInitUnicodeString(&name, u"DrvOption");
        // Without the fault this probe would return STATUS_BUFFER_TOO_SMALL, as it did above.
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed),
                  STATUS_INVALID_PARAMETER);
        ZwClose(key);
        // With no status given, a failed open reports access denied. There is then no new handle
        // to close.
        host_.InjectFault({qxe::host::FaultPoint::ZwOpenKey});
        EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_ACCESS_DENIED);
    });
}

TEST_F(ConfigTest, MachineTreeEnumerationAndRelativeOpens)
{
    // The host's tree begins below \Registry, so this key is opened as
    // \Registry\Machine\HARDWARE\ACPI\RSDT, with case ignored.
    auto& rsdt = host_.Registry().SubKey("MACHINE\\HARDWARE\\ACPI\\RSDT");
    rsdt.SubKey("VENDOR").SubKey("TABLE1").SetBinary("00000000", {1, 2, 3});
    host_.RunAt(PASSIVE_LEVEL, [&] {
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, u"\\Registry\\Machine\\HARDWARE\\ACPI\\RSDT");
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE root = nullptr;
        ASSERT_EQ(ZwOpenKey(&root, KEY_READ, &attributes), STATUS_SUCCESS);
        std::vector<uint8_t> buffer(64);
        ULONG got = 0;
        ASSERT_EQ(ZwEnumerateKey(root, 0, KeyBasicInformation, buffer.data(), 64, &got), STATUS_SUCCESS);
        auto* basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer.data());
        // The name is counted in bytes and is not to be read as a terminated string: VENDOR has a
        // NameLength of 12.
        EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"VENDOR");
        EXPECT_EQ(ZwEnumerateKey(root, 1, KeyBasicInformation, buffer.data(), 64, &got), STATUS_NO_MORE_ENTRIES);
        UNICODE_STRING relative;
        // No leading backslash: the path is resolved from the root handle in the attributes. It
        // goes down two levels in one open, again in another case.
        RtlInitUnicodeString(&relative, u"vendor\\table1");
        OBJECT_ATTRIBUTES child;
        InitializeObjectAttributes(&child, &relative, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        HANDLE table = nullptr;
        ASSERT_EQ(ZwOpenKey(&table, KEY_READ, &child), STATUS_SUCCESS);
        ASSERT_EQ(ZwEnumerateValueKey(table, 0, KeyValueFullInformation, buffer.data(), 64, &got), STATUS_SUCCESS);
        auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer.data());
        EXPECT_EQ(full->Type, static_cast<ULONG>(REG_BINARY));
        // DataOffset counts from the start of the structure, which is the start of the buffer, so
        // adding 2 reaches the third data byte.
        EXPECT_EQ(buffer[full->DataOffset + 2], 3);
        ZwClose(table);
        // The child attributes hold a pointer to this string, so changing the string redirects the
        // next open without rebuilding them. The root handle must stay open until then.
        RtlInitUnicodeString(&relative, u"nothing");
        EXPECT_EQ(ZwOpenKey(&table, KEY_READ, &child), STATUS_OBJECT_NAME_NOT_FOUND);
        ZwClose(root);
    });
}

// Which values the driver looked up, by any of the registry calls, found or not: a tool names the
// values it set that the driver never read (a misspelt keyword).
TEST_F(ConfigTest, LookupsAreRecordedPerKey)
{
    auto& adapterKey = host_.AdapterKey(0);
    adapterKey.SetDword("*JumboPacket", 9014);
    // The spelling is deliberate: this value is present, but the lookups below never name it.
    adapterKey.SetDword("*JumboPaket", 9014);
    adapterKey.SetString("NetworkAddress", "02AABBCCDDEE");
    host_.ServiceKey().SetDword("DrvOption", 2);
    // Second in the service key after DrvOption, so the enumeration of index 1 below meets this
    // value and not Unread.
    host_.ServiceKey().SetDword("Listed", 1);
    host_.ServiceKey().SetDword("Unread", 1);
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NDIS_HANDLE config = Open();
        ULONG value = 0;
        EXPECT_EQ(Read(config, u"*jumbopacket", NdisParameterInteger, &value), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Read(config, u"*FlowControl", NdisParameterInteger, &value), NDIS_STATUS_FAILURE);
        PVOID address = nullptr;
        UINT length = 0;
        NDIS_STATUS status;
        NdisReadNetworkAddress(&status, &address, &length, config);
        NdisCloseConfiguration(config);

        HANDLE key = nullptr;
        ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &ServiceKeyAttributes()), STATUS_SUCCESS);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"DRVOPTION");
        ULONG needed = 0;
        // The result is ignored: a size probe that copies no data already counts as a lookup, and
        // so does one whose name differs in case.
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
        std::vector<uint8_t> buffer(128);
        EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValuePartialInformation, buffer.data(), 128, &needed), STATUS_SUCCESS);
        ZwClose(key);
    });
    EXPECT_TRUE(host_.DriverLookedUp(adapterKey, "*JumboPacket"));
    EXPECT_FALSE(host_.DriverLookedUp(adapterKey, "*JumboPaket"));
    EXPECT_TRUE(host_.DriverLookedUp(adapterKey, "*flowcontrol")) << "looked up, though absent";
    EXPECT_TRUE(host_.DriverLookedUp(adapterKey, "NetworkAddress"));
    EXPECT_TRUE(host_.DriverLookedUp(host_.ServiceKey(), "DrvOption"));
    EXPECT_TRUE(host_.DriverLookedUp(host_.ServiceKey(), "Listed")) << "enumerated";
    // Enumerating index 1 marked the value it returned and not the rest of the key.
    EXPECT_FALSE(host_.DriverLookedUp(host_.ServiceKey(), "Unread"));
    EXPECT_FALSE(host_.DriverLookedUp(host_.ServiceKey(), "*JumboPacket")) << "another key's";
}
