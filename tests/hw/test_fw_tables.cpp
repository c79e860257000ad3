// The platform's firmware tables as the driver finds them at driver entry (the firmware-table
// query, the registry copy of the RSDT, the BIOS-area scan), the configuration space it then
// reaches (the model's ECAM window or the configuration ports), the SMBIOS capability record
// and the helper-library path published with the system drive's letter.
#include "support/driver_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "hw/platform_pci.h"
#include "hw/root_port.h"

namespace qxe::test {
namespace {

using Bytes = std::vector<uint8_t>;
using RegValue = host::RegValue;

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// An ACPI table: 36-byte header with signature and length (the length field may lie).
Bytes Table(const char* signature, size_t size, uint32_t lengthField)
{
    Bytes b(size, 0);
    std::memcpy(b.data(), signature, 4);
    Put32(b, 4, lengthField);
    return b;
}

// An MCFG with one allocation structure (length 60) or two (76).
Bytes Mcfg(uint64_t base, uint8_t startBus, uint8_t endBus, uint32_t length = 60)
{
    Bytes b = Table("MCFG", length, length);
    for (size_t at = 44; at + 16 <= length; at += 16) {
        Put64(b, at, base);
        b[at + 10] = startBus;
        b[at + 11] = endBus;
    }
    return b;
}

Bytes Rsdt(const std::vector<uint32_t>& entries, int64_t lengthField = -1)
{
    size_t size = 36 + 4 * entries.size();
    Bytes b = Table("RSDT", size, lengthField < 0 ? uint32_t(size) : uint32_t(lengthField));
    for (size_t i = 0; i < entries.size(); ++i) Put32(b, 36 + 4 * i, entries[i]);
    return b;
}

Bytes Xsdt(const std::vector<uint64_t>& entries)
{
    size_t size = 36 + 8 * entries.size();
    Bytes b = Table("XSDT", size, uint32_t(size));
    for (size_t i = 0; i < entries.size(); ++i) Put64(b, 36 + 8 * i, entries[i]);
    return b;
}

constexpr uint64_t kAcpiArea = 0x7FFE0000;   // where the tests' ACPI tables live
constexpr uint64_t kHpetAt = kAcpiArea;       // a table that is not the MCFG
constexpr uint64_t kMcfgAt = kAcpiArea + 0x100;
constexpr uint64_t kScanRsdtAt = kAcpiArea + 0x200;
constexpr uint64_t kEcam = 0xE0000000;

constexpr uint32_t Sig(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

class FwTablesTest : public DriverTest {
protected:
    // The ACPI area: an HPET, an MCFG (base, buses 0-7, length as given), and the RSDT the
    // BIOS-area scan finds.
    void AcpiArea(uint64_t mcfgBase, uint32_t mcfgLength = 60)
    {
        Bytes area(0x400, 0);
        Bytes hpet = Table("HPET", 56, 56);
        Bytes mcfg = Mcfg(mcfgBase, 0, 7, mcfgLength);
        Bytes rsdt = Rsdt({uint32_t(kHpetAt), uint32_t(kMcfgAt)});
        std::memcpy(area.data() + (kHpetAt - kAcpiArea), hpet.data(), hpet.size());
        std::memcpy(area.data() + (kMcfgAt - kAcpiArea), mcfg.data(), mcfg.size());
        std::memcpy(area.data() + (kScanRsdtAt - kAcpiArea), rsdt.data(), rsdt.size());
        Host().SetPhysicalMemory(kAcpiArea, area);
    }

    // The BIOS area, with the RSDP at 0xE0000 + offset when given.
    void BiosArea(int rsdpOffset)
    {
        biosSet_ = true;
        Bytes bios(0x20000, 0);
        if (rsdpOffset >= 0) {
            std::memcpy(bios.data() + rsdpOffset, "RSD PTR ", 8);
            Put32(bios, rsdpOffset + 16, uint32_t(kScanRsdtAt));
        }
        Host().SetPhysicalMemory(0xE0000, bios);
    }

    // The registry copy of an RSDT, `depth` keys below "...\ACPI\RSDT".
    void RegistryCopy(const RegValue& value, int depth = 3)
    {
        std::string path = "MACHINE\\HARDWARE\\ACPI\\RSDT";
        for (int i = 0; i < depth; ++i) path += "\\K" + std::to_string(i);
        Host().Registry().SubKey(path).Set("00000000", value);
    }
    void Enter(uint32_t drvOption)
    {
        Host().ServiceKey().SetDword("DrvOption", drvOption);
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    }

    bool biosSet_ = false;
    PMP_ADAPTER a_ = nullptr;
};

// Each row sets up the platform's tables and says where the window is expected, per build:
// the NDIS 6.30 and later builds ask the firmware-table query first (the 32-bit ones for the
// RSDT only); every build then tries the registry copy and the BIOS-area scan.
TEST_F(FwTablesTest, DiscoveryFindsTheWindowOnlyInWellFormedTables)
{
    struct Case {
        const char* name;
        uint32_t drvOption;
        std::function<void()> setUp;
        uint64_t expected630x64, expected630x86, expectedOlder;
    };
    constexpr uint64_t kFw = 0xE0000000, kReg = 0xD0000000, kScan = 0xC0000000;
    auto firmware = [this](uint32_t id, Bytes image) { Host().SetFirmwareTable(Sig("ACPI"), id, std::move(image)); };
    const Case cases[] = {
        {"firmware XSDT", 0, [&] { AcpiArea(kFw); firmware(Sig("TDSX"), Xsdt({kHpetAt, kMcfgAt})); },
         kFw, 0, 0},
        {"firmware RSDT", 0, [&] { AcpiArea(kFw); firmware(Sig("TDSR"), Rsdt({kHpetAt, kMcfgAt})); },
         kFw, kFw, 0},
        {"two allocation structures are refused by every method", 0,
         [&] {
             AcpiArea(kFw, 76);
             firmware(Sig("TDSR"), Rsdt({kMcfgAt}));
             RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})));
             BiosArea(0x100);
         },
         0, 0, 0},
        // A header that claims more entries than the query returned: the walk ends with the
        // buffer (past it lies pool memory, not a table address).
        {"RSDT header longer than the buffer", 0,
         [&] { AcpiArea(kFw); firmware(Sig("TDSR"), Rsdt({kHpetAt}, 0x1000)); }, 0, 0, 0},
        // A header that claims fewer: entries after its own length are not the table's.
        {"RSDT header shorter than the buffer", 0,
         [&] { AcpiArea(kFw); firmware(Sig("TDSR"), Rsdt({kHpetAt, kMcfgAt}, 40)); }, 0, 0, 0},
        {"not an RSDT", 0, [&] { AcpiArea(kFw); firmware(Sig("TDSR"), Table("FACP", 44, 44)); }, 0, 0, 0},
        {"entry that does not map is skipped", 0,
         [&] {
             AcpiArea(kFw);
             Host().HostKnobs().RefuseMapping.push_back(0x9000);
             firmware(Sig("TDSR"), Rsdt({0x9000, kMcfgAt}));
         },
         kFw, kFw, 0},
        {"MCFG that does not map", 0,
         [&] {
             AcpiArea(kFw);
             Host().HostKnobs().RefuseMapping.push_back(kMcfgAt);
             firmware(Sig("TDSR"), Rsdt({kMcfgAt}));
         },
         0, 0, 0},
        {"registry copy", 0, [&] { AcpiArea(kReg); RegistryCopy(RegValue::Binary(Rsdt({kHpetAt, kMcfgAt}))); },
         kReg, kReg, kReg},
        {"registry copy ten keys down", 0,
         [&] { AcpiArea(kReg); RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})), 10); }, kReg, kReg, kReg},
        {"registry copy eleven keys down", 0,
         [&] { AcpiArea(kReg); RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})), 11); }, 0, 0, 0},
        {"registry copy not binary", 0,
         [&] { AcpiArea(kReg); RegistryCopy(RegValue::Raw(REG_SZ, Rsdt({kMcfgAt}))); }, 0, 0, 0},
        {"registry copy of a bare header", 0,
         [&] { AcpiArea(kReg); RegistryCopy(RegValue::Binary(Rsdt({}))); }, 0, 0, 0},
        {"registry copy whose header claims more than the value holds", 0,
         [&] { AcpiArea(kReg); RegistryCopy(RegValue::Binary(Rsdt({kHpetAt}, 0x1000))); }, 0, 0, 0},
        {"BIOS-area scan", 0, [&] { AcpiArea(kScan); BiosArea(0x1F0); }, kScan, kScan, kScan},
        {"RSDP off a 16-byte boundary is not found", 0, [&] { AcpiArea(kScan); BiosArea(0x1F4); },
         0, 0, 0},
        {"no tables anywhere", 0, [&] { BiosArea(-1); }, 0, 0, 0},
        {"DrvOption 0x08 skips the firmware query", 0x08,
         [&] {
             AcpiArea(kReg);
             firmware(Sig("TDSR"), Rsdt({kMcfgAt}));
             RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})));
         },
         kReg, kReg, kReg},
        {"DrvOption 0x18 leaves the scan", 0x18,
         [&] {
             AcpiArea(kScan);
             firmware(Sig("TDSR"), Rsdt({kMcfgAt}));
             RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})));
             BiosArea(0x100);
         },
         kScan, kScan, kScan},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ResetHost();
        biosSet_ = false;
        tc.setUp();
        if (!biosSet_) BiosArea(-1);  // the scan always finds a BIOS area, RSDP or not
        Enter(tc.drvOption);
        const uint64_t expected = !NdisAtLeast(0x630) ? tc.expectedOlder
                                  : Build().X86       ? tc.expected630x86
                                                      : tc.expected630x64;
        EXPECT_EQ(EcamBase.BaseAddress, expected);
        if (expected != 0) {
            EXPECT_EQ(EcamBase.StartBus, 0);
            EXPECT_EQ(EcamBase.EndBus, 7);
        }
        Host().Unload();
    }
}

TEST_F(FwTablesTest, DrvOption0x38RunsNoDiscovery)
{
    AcpiArea(kEcam);
    Host().SetFirmwareTable(Sig("ACPI"), Sig("TDSR"), Rsdt({kMcfgAt}));
    RegistryCopy(RegValue::Binary(Rsdt({kMcfgAt})));
    BiosArea(0x100);
    Run([] { DrvOption = 0x38; EXPECT_FALSE(HwInitEcamBase()); });
    EXPECT_EQ(Host().CallCount("AuxKlibGetSystemFirmwareTable"), 0u);
    EXPECT_EQ(Host().CallCount("ZwOpenKey"), 0u);
    EXPECT_EQ(Host().CallCount("MmMapIoSpace") + Host().CallCount("MmMapIoSpaceEx"), 0u);
    DrvOption = 0;
}

// Configuration space through the model's ECAM window: device 0 at bus 1 below its root port
// at bus 0, device 1; device 1 at bus 2.
class EcamAccessTest : public FwTablesTest {
protected:
    void SetUp() override
    {
        FwTablesTest::SetUp();
        AddDevice();
        AddDevice();
        Host().SetEcam(kEcam, 8);
        a = AllocAdapter(0);
    }
    void TearDown() override
    {
        EcamBase = ECAM_BASE{};
        FwTablesTest::TearDown();
    }
    void Window(uint64_t base, uint8_t startBus, uint8_t endBus)
    {
        EcamBase = ECAM_BASE{};
        EcamBase.BaseAddress = base;
        EcamBase.StartBus = startBus;
        EcamBase.EndBus = endBus;
    }
    ULONG ReadDword(ULONG bus, ULONG device, ULONG function, ULONG reg)
    {
        ULONG value = 0;
        Run([&] { value = HwPlatformPciReadDword(a, bus, device, function, reg); }, DISPATCH_LEVEL);
        return value;
    }
    PMP_ADAPTER a = nullptr;
};

TEST_F(EcamAccessTest, ReadsAndWritesReachTheBusThroughTheWindow)
{
    Window(kEcam, 0, 7);
    const sim::DeviceConfig& config = Host().Device(1).Config();
    EXPECT_EQ(ReadDword(2, 0, 0, 0), uint32_t(config.DeviceId) << 16 | config.VendorId);
    EXPECT_EQ(ReadDword(2, 32 + 0, 8 + 0, 0), uint32_t(config.DeviceId) << 16 | config.VendorId)
        << "device modulo 32, function modulo 8";
    UCHAR secondary = 0;
    Run([&] { secondary = HwPlatformPciReadByte(a, 0, 1, 0, 0x19); }, DISPATCH_LEVEL);
    EXPECT_EQ(secondary, 1) << "the root port's secondary bus: bits 8-15 of the dword at 0x18";

    // The root port's Link Control low byte (PCI Express capability at 0x40, + 0x10).
    Host().Device(0).SetRootPortLinkControl(0x0041);
    Run([&] { HwPlatformPciWriteByte(a, 0, 1, 0, 0x50, 0x42); }, DISPATCH_LEVEL);
    EXPECT_EQ(Host().Device(0).RootPortLinkControl(), 0x0042);
    EXPECT_EQ(Host().UnlockedConfigPortAccesses(), 0u);
    EXPECT_EQ(Host().CallCount("__indword") + Host().CallCount("READ_PORT_ULONG"), 0u) << "no port used";
}

// The window covers the buses the MCFG declares; a bus number outside them (one read from a
// bridge, say) is not mapped at all.
TEST_F(EcamAccessTest, BusesOutsideTheDeclaredRangeAreNeverMapped)
{
    Window(kEcam, 0, 1);
    const uint32_t maps = Host().CallCount("MmMapIoSpace") + Host().CallCount("MmMapIoSpaceEx");
    EXPECT_EQ(ReadDword(2, 0, 0, 0), 0xFFFFFFFFu);
    Run([&] { HwPlatformPciWriteByte(a, 2, 0, 0, 0x44, 0x03); }, DISPATCH_LEVEL);
    EXPECT_EQ(Host().CallCount("MmMapIoSpace") + Host().CallCount("MmMapIoSpaceEx"), maps);
    EXPECT_NE(ReadDword(1, 0, 0, 0), 0xFFFFFFFFu) << "bus 1 is inside";
}

TEST_F(EcamAccessTest, AnAddressThatWrapsReadsAllOnesAndSaysSo)
{
    DrvOption = DRV_OPTION_DEBUG_PRINT;
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    Window(0xFFFFFFFFFFF00000ull, 0, 0xFF);
    EXPECT_EQ(ReadDword(1, 0, 0, 0), 0xFFFFFFFFu);
    Run([&] { HwPlatformPciWriteByte(a, 1, 0, 0, 0x44, 0x03); }, DISPATCH_LEVEL);
    const auto texts = Host().TraceTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Integer overflow while read pci configuration\n"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Integer overflow while write pci configuration\n"), texts.end());
    DrvOption = 0;
}

// Without a window the configuration ports are used, the address and the data access under
// one lock so that no other caller can move the address in between.
TEST_F(EcamAccessTest, ConfigurationPortsAreUsedUnderOneLock)
{
    EcamBase = ECAM_BASE{};
    const sim::DeviceConfig& config = Host().Device(0).Config();
    EXPECT_EQ(ReadDword(1, 0, 0, 0), uint32_t(config.DeviceId) << 16 | config.VendorId);
    Host().Device(0).SetRootPortLinkControl(0x0040);
    Run([&] { HwPlatformPciWriteByte(a, 0, 1, 0, 0x50, 0x43); });
    EXPECT_EQ(Host().Device(0).RootPortLinkControl(), 0x0043);
    EXPECT_EQ(Host().UnlockedConfigPortAccesses(), 0u);
}

// The root port and its Link Control through the window: the mapping is kept for the adapter
// and released with it.
TEST_F(EcamAccessTest, RootPortLinkControlIsMappedInsideTheWindow)
{
    Window(kEcam, 0, 7);
    a->VendorID = Host().Device(0).Config().VendorId;
    a->DeviceID = Host().Device(0).Config().DeviceId;
    a->IoBaseAddress = Host().Device(0).Config().IoBase;
    Host().Device(0).SetRootPortLinkControl(0x0042);
    BOOLEAN found = FALSE;
    Run([&] { found = HwFindRootPort(a) && HwMapRootPortLinkControl(a); });
    ASSERT_TRUE(found);
    EXPECT_EQ(a->PBPFA, 0x100u);
    EXPECT_NE(a->ParentBridgeLinkCtlPtr, nullptr);
    EXPECT_EQ(a->ParentBridgeLinkCtl, 0x42);
    Run([&] { HwClearRootPortAspm(a); }, DISPATCH_LEVEL);
    EXPECT_EQ(Host().Device(0).RootPortLinkControl(), 0x0040);
}

// ---- SMBIOS ---------------------------------------------------------------------------------

// A structure: type, length, handle, the formatted area's remaining bytes, then its strings.
Bytes Structure(uint8_t type, std::vector<uint8_t> formatted, const std::string& strings = "")
{
    Bytes b = {type, uint8_t(4 + formatted.size()), 0x34, 0x12};
    b.insert(b.end(), formatted.begin(), formatted.end());
    b.insert(b.end(), strings.begin(), strings.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST_F(FwTablesTest, SmbiosRecordMarksTheCapablePlatform)
{
    if (!NdisAtLeast(0x620)) {
        GTEST_SKIP() << "the NDIS 6.0 builds have no SMBIOS test";
    }
    const Bytes bios = Structure(0, {1, 2, 3, 4, 5, 6}, "Maker");
    const Bytes end = Structure(127, {});
    struct Case {
        const char* name;
        Bytes table;
        bool capable;
    };
    const Case cases[] = {
        {"entry 4 = 3 after another structure and its strings",
         Join({bios, Structure(172, {0xAA, 0xBB, 4, 3, 0}), end}), true},
        {"second entry", Join({Structure(172, {0, 0, 1, 3, 0, 4, 3, 0}), end}), true},
        {"entry 4 with another value", Join({Structure(172, {0, 0, 4, 2, 0, 1, 3, 0}), end}), false},
        {"value 0x0103 is not 3", Join({Structure(172, {0, 0, 4, 3, 1}), end}), false},
        // Length 8: one entry would need bytes 6-8; byte 8 is the string set's first zero.
        {"length 8 holds no entry", Join({Structure(172, {0, 0, 4, 3}), end}), false},
        {"length 7 holds no entry", Join({Structure(172, {0, 0, 4}, "\x03"), end}), false},
        {"another type", Join({Structure(173, {0, 0, 4, 3, 0}), end}), false},
        {"after the end-of-table structure", Join({end, Structure(172, {0, 0, 4, 3, 0})}), false},
        {"length 0 stops the walk", Join({Bytes{1, 0, 0, 0, 0, 0}, Structure(172, {0, 0, 4, 3, 0})}), false},
        {"a structure running past the table", Bytes{172, 9, 0, 0, 0, 0, 4, 3}, false},
    };
    a_ = AllocAdapter();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Host().SetSmbios(tc.table);
        BOOLEAN capable = !tc.capable;
        Run([&] { capable = HwSmbiosCheckZaonCapable(a_); });
        EXPECT_EQ(capable != FALSE, tc.capable);
    }
}

TEST_F(FwTablesTest, SmbiosWalkStaysInsideTheTableAndTheAnswer)
{
    if (!NdisAtLeast(0x620)) {
        GTEST_SKIP() << "the NDIS 6.0 builds have no SMBIOS test";
    }
    a_ = AllocAdapter();
    const Bytes capable = Structure(172, {0, 0, 4, 3, 0});
    Host().SetSmbios(Join({Structure(1, {0, 0}), capable}));
    BOOLEAN result = FALSE;
    // The table's own size ends the walk before the record.
    Host().HostKnobs().SmbiosTableSize = 10;
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_FALSE(result);
    // A size past the answer: the walk ends with the bytes that were returned.
    Host().HostKnobs().SmbiosTableSize = 0x10000;
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_TRUE(result);
    Host().HostKnobs().SmbiosTableSize.reset();

    // HwOptionV2 bit 10 skips the test; a block that cannot be opened or read is not capable.
    a_->HwOptionV2 |= 1u << 10;
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_FALSE(result);
    EXPECT_EQ(Host().CallCount("IoWMIOpenBlock"), 2u);
    a_->HwOptionV2 = 0;
    Host().InjectFault({host::FaultPoint::WmiOpenBlock});
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_FALSE(result);
    Host().InjectFault({host::FaultPoint::WmiQuery, 2});
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_FALSE(result);
    Host().InjectFault({host::FaultPoint::PoolAllocation, 1, 1, 0, MP_MEMORY_TAG});
    Run([&] { result = HwSmbiosCheckZaonCapable(a_); });
    EXPECT_FALSE(result);
}

// ---- the helper-library path -----------------------------------------------------------------

class HelperPathTest : public FwTablesTest {
protected:
    void SetUp() override
    {
        FwTablesTest::SetUp();
        if (!NdisAtLeast(0x620)) {
            GTEST_SKIP() << "the NDIS 6.0 builds publish no helper path";
        }
        a_ = AllocAdapter();
    }
    std::string Published()
    {
        Run([&] { NICPublishZaonHelperPath(a_); });
        return Host().AdapterKey(0).GetString("ZaonHwCapability").value_or("<none>");
    }
    std::string Expected(char drive)
    {
        return std::string(1, drive) + (Build().X86 ? ":\\Program Files\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL"
                                                    : ":\\Program Files (x86)\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL");
    }
    void SystemOn(const char* systemRoot, const char* device, const char* volume, const char* dos)
    {
        Host().SetSymbolicLink("\\SystemRoot", systemRoot);
        Host().SetSymbolicLink(device, volume);
        Host().AddVolume(volume, dos);
    }
};

TEST_F(HelperPathTest, PathTakesTheSystemDrivesLetter)
{
    SystemOn("\\Device\\BootDevice\\Windows", "\\Device\\BootDevice", "\\Device\\HarddiskVolume3", "D:");
    EXPECT_EQ(Published(), Expected('D'));

    UNICODE_STRING path{};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    Run([&] { status = NICGetSystemRootDosPath(&path); });
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(path.Buffer, path.Length / 2), u"D:\\Windows");
    Run([&] { ExFreePoolWithTag(path.Buffer, MP_MEMORY_TAG); });
}

TEST_F(HelperPathTest, UnresolvedSystemDriveLeavesTheConstantPath)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"no system-root link", [] {}},
        {"target without a backslash", [this] { Host().SetSymbolicLink("\\SystemRoot", "Windows"); }},
        {"device part not a link",
         [this] { Host().SetSymbolicLink("\\SystemRoot", "\\Device\\BootDevice\\Windows"); }},
        {"volume unknown",
         [this] {
             Host().SetSymbolicLink("\\SystemRoot", "\\Device\\BootDevice\\Windows");
             Host().SetSymbolicLink("\\Device\\BootDevice", "\\Device\\HarddiskVolume3");
         }},
        {"no DOS name",
         [this] {
             SystemOn("\\Device\\BootDevice\\Windows", "\\Device\\BootDevice", "\\Device\\HarddiskVolume3", "E:");
             Host().InjectFault({host::FaultPoint::VolumeDosName});
         }},
        // "E:" and a backslash would not fit where "\D" stood.
        {"DOS name longer than the device part",
         [this] { SystemOn("\\D\\Windows", "\\D", "\\Device\\HarddiskVolume3", "E:"); }},
        {"no buffer for the path",
         [this] {
             SystemOn("\\Device\\BootDevice\\Windows", "\\Device\\BootDevice", "\\Device\\HarddiskVolume3", "E:");
             Host().InjectFault({host::FaultPoint::PoolAllocation, 1, 1, 0, MP_MEMORY_TAG, 114});
         }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        FreeAdapter(a_);
        ResetHost();
        a_ = AllocAdapter();
        tc.setUp();
        const size_t blocks = Host().PoolOutstanding(MP_MEMORY_TAG).Blocks;
        const std::string leaks = Host().LeakReport();
        EXPECT_EQ(Published(), Expected('C'));
        EXPECT_EQ(Host().PoolOutstanding(MP_MEMORY_TAG).Blocks, blocks);
        EXPECT_EQ(Host().LeakReport(), leaks) << "every link handle and object reference released";
    }
}

}  // namespace
}  // namespace qxe::test
