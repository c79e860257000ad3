// Platform quirks: the PC-maker board table keyed by the PCI subsystem IDs, the option overrides
// of BiosSettingReg, the saved configuration header, the MSI-X capability walk and the
// adapter description.
#include "chip_fixture.h"
#include "miniport/miniport.h"

namespace qxe::test {
namespace {

// Board makes an adapter with chosen subsystem IDs and takes it through the early steps.
// ResetHostWithSockets swaps the simulated machine underneath for one with another processor
// layout. Tests that build several adapters in a row free one before making the next, and the
// socket test also frees its adapter before it changes the machine.
class PlatformQuirksTest : public ChipTest {
protected:
    // The IDs go into the device configuration before the adapter exists, and the registry pairs
    // are handed to Make with them. The adapter comes back already past RunEarlySteps, so callers
    // can look at the results of the quirk table straight away. A test that has to step in between
    // making and applying calls Make itself.
    PMP_ADAPTER Board(int chip, uint16_t subVendor, uint16_t subDevice,
                      const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        PMP_ADAPTER a = Make(chip, [=](sim::DeviceConfig& c) {
            c.SubVendorId = subVendor;
            c.SubSystemId = subDevice;
        }, registry);
        RunEarlySteps(a);
        return a;
    }

    void ResetHostWithSockets(unsigned sockets, unsigned coresPerSocket)
    {
        // ResetHost comes first, then a second reset carries the wanted layout. The failure hook
        // and the driver are set up after that second reset, so that they belong to the host the
        // test goes on to use. Two sockets of four cores give 8 processors.
        ResetHost();
        host::HostConfig config;
        config.Sockets = sockets;
        config.CoresPerSocket = coresPerSocket;
        config.Processors = sockets * coresPerSocket;
        Host().Reset(config);
        // Turns a verifier failure into a non-fatal test failure: the test is marked failed but
        // runs on.
        Host().SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
        Host().LoadLinkedDriver(DriverEntry);
    }
};

// One board of the table: what to build, which registry values to start from, and how to tell that
// its row took effect. RegistryValue and Published belong together; when RegistryValue is null,
// the test does not look at registry writes for that board.
struct QuirkCase {
    const char* Name;
    int Chip;
    uint16_t SubVendor, SubDevice;
    std::vector<std::pair<std::string, uint32_t>> Registry;
    std::function<bool(PMP_ADAPTER)> Applied;
    const char* RegistryValue;  // string value the row publishes, or null
    const char* Published;
};

TEST_F(PlatformQuirksTest, EachBoardRowMatchesItsSubsystemIds)
{
    // Where a row switches something off or depends on another option, the registry sets that up
    // first. PowerDownPll starts at 1 so that the expected 0 is a visible change, and the 907B row
    // starts with HwOptimize 2, which is the bit 1 its name asks for.
    const std::vector<QuirkCase> cases = {
        {"144D any: PLL power-down off", 46, 0x144D, 0x1234, {{"PowerDownPll", 1}},
         [](PMP_ADAPTER a) { return a->PowerDownPll == 0; }, "PowerDownPll", "0"},
        {"144D any on 36-40: HwOptimize bit 0", 38, 0x144D, 0x1234, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x1) != 0; }, nullptr, nullptr},
        {"144D C0A6: HwOptimize bit 3", 46, 0x144D, 0xC0A6, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x8) != 0; }, nullptr, nullptr},
        {"144D C098: HwOptimize bit 2", 46, 0x144D, 0xC098, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x4) != 0; }, nullptr, nullptr},
        {"144D C0B1: HwOptimize bit 2", 46, 0x144D, 0xC0B1, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x4) != 0; }, nullptr, nullptr},
        {"144D C0B8: HwOptimize bit 2", 46, 0x144D, 0xC0B8, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x4) != 0; }, nullptr, nullptr},
        {"1028 any: log disconnects", 20, 0x1028, 0x0777, {},
         [](PMP_ADAPTER a) { return a->LogDisconnectEvent == 1; }, "LogDisconnectEvent", "1"},
        {"104D 9077: wake follows power profile", 46, 0x104D, 0x9077, {},
         [](PMP_ADAPTER a) { return a->WolFollowsPowerProfile == 1; }, nullptr, nullptr},
        {"104D 907B on 38 with HwOptimize bit 1", 38, 0x104D, 0x907B, {{"HwOptimize", 2}},
         [](PMP_ADAPTER a) { return a->PhyBoardQuirkA == 1 && a->EphyBoardQuirkA == 1; },
         nullptr, nullptr},
        {"104D 9083: removable", 46, 0x104D, 0x9083, {},
         [](PMP_ADAPTER a) { return a->DeviceRemovable == 1; }, "DeviceRemovable", "1"},
        {"103C 143B on 23", 23, 0x103C, 0x143B, {},
         [](PMP_ADAPTER a) { return a->EphyBoardQuirkB == 1 && a->EphyBoardQuirkC == 0; },
         nullptr, nullptr},
        {"103C 1439 on 24", 24, 0x103C, 0x1439, {},
         [](PMP_ADAPTER a) { return a->EphyBoardQuirkB == 1 && a->EphyBoardQuirkC == 1; },
         nullptr, nullptr},
        {"103C 1992 on 43", 43, 0x103C, 0x1992, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x100) != 0; }, nullptr, nullptr},
        {"103C 2155 on 43", 43, 0x103C, 0x2155, {},
         [](PMP_ADAPTER a) { return (a->HwOptimize & 0x100) != 0; }, nullptr, nullptr},
        {"1D2F C5D2 on 39", 39, 0x1D2F, 0xC5D2, {},
         [](PMP_ADAPTER a) { return a->ForceSlave == 1; }, nullptr, nullptr},
        {"1043 849B: no LSO v2", 46, 0x1043, 0x849B, {},
         [](PMP_ADAPTER a) { return a->BoardQuirkNoLsoV2 == 1; }, nullptr, nullptr},
        {"1043 102B: slow channel", 46, 0x1043, 0x102B, {{"L1L0sLT", 10}},
         [](PMP_ADAPTER a) {
             // The latency of 10 comes from the registry and has to survive: this board gets the
             // two channel values while L1L0sLT stays as configured. The 17AA 3975 board below
             // seeds no latency and ends at 23.
             return a->CHNLWTime == 1 && a->CHNLWCnt == 1000 && a->L1L0sLT == 10;
         }, nullptr, nullptr},
        {"1043 13F7 on 40", 40, 0x1043, 0x13F7, {},
         [](PMP_ADAPTER a) { return a->PhyBoardQuirkB == 1; }, nullptr, nullptr},
        {"1043 8505 on 41", 41, 0x1043, 0x8505, {},
         [](PMP_ADAPTER a) {
             // The value has to reach SwIML and both entries of SwIMLCopy; a row that set the
             // first field alone would fail here.
             return a->SwIML == 5376 && a->SwIMLCopy[0] == 5376 && a->SwIMLCopy[1] == 5376;
         }, nullptr, nullptr},
        {"1179 FD3C on 27", 27, 0x1179, 0xFD3C, {},
         [](PMP_ADAPTER a) { return a->BoardQuirkStartStop == 1; }, nullptr, nullptr},
        {"1462 7680 on 39", 39, 0x1462, 0x7680, {},
         [](PMP_ADAPTER a) { return a->SwIML == 6144; }, nullptr, nullptr},
        {"1462 A623 on 43", 43, 0x1462, 0xA623, {},
         [](PMP_ADAPTER a) { return a->KeepPmeOnSleep == 1; }, nullptr, nullptr},
        {"1462 AA8B on 43", 43, 0x1462, 0xAA8B, {},
         [](PMP_ADAPTER a) { return a->KeepPmeOnSleep == 1; }, nullptr, nullptr},
        {"17AA 2131 on 35, one socket, four cores", 35, 0x17AA, 0x2131, {},
         [](PMP_ADAPTER a) { return a->SwIML == 768; }, nullptr, nullptr},
        {"17AA 3975: slow channel, latency 23", 20, 0x17AA, 0x3975, {},
         [](PMP_ADAPTER a) {
             return a->CHNLWTime == 1 && a->CHNLWCnt == 1000 && a->L1L0sLT == 23;
         }, nullptr, nullptr},
        {"10CF any on 44", 44, 0x10CF, 0x0001, {},
         [](PMP_ADAPTER a) { return (a->HwOptionV2 & 0x1) != 0; }, nullptr, nullptr},
        {"1170 0612 on 62: fibre mode", 62, 0x1170, 0x0612, {},
         [](PMP_ADAPTER a) { return a->HwFiberModeVer == 1 && a->PhyPatchTailQuirk == 1; },
         nullptr, nullptr},
    };
    for (const QuirkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row gets an adapter of its own, so a flag set for one board cannot satisfy the
        // check of the next.
        PMP_ADAPTER a = Board(c.Chip, c.SubVendor, c.SubDevice, c.Registry);
        EXPECT_TRUE(c.Applied(a));
        if (c.RegistryValue != nullptr) {
            auto writes = Writes(c.RegistryValue);
            // The size is asserted before writes[0] is touched. A second write of the same value
            // fails as well, so the row must publish exactly once. A failed assertion leaves the
            // whole test, not just this row.
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0].Value.AsString(), c.Published);
        }
        FreeAdapter(a);
    }
}

// The same boards with the wrong chip or a neighbouring device ID change nothing.
TEST_F(PlatformQuirksTest, RowsNeedTheirChipAndDevice)
{
    struct Case {
        int Chip;
        uint16_t SubVendor, SubDevice;
    };
    // Several entries take a board from the table above and change the chip: 103C 143B on 21
    // instead of 23, 1D2F C5D2 on 42 instead of 39, 10CF on 45 instead of 44, 1170 0612 on 36
    // instead of 62. AA8C is the device ID next to AA8B.
    const Case cases[] = {
        {46, 0x104D, 0x907B}, {21, 0x103C, 0x143B}, {42, 0x1D2F, 0xC5D2},
        {45, 0x10CF, 0x0001}, {46, 0x1462, 0xAA8C}, {36, 0x1170, 0x0612},
        {22, 0x1D2F, 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Board(c.Chip, c.SubVendor, c.SubDevice);
        // All six results are checked for each board, not just the one its own row would set, so a
        // match on the wrong row shows up too.
        EXPECT_EQ(a->PhyBoardQuirkA, 0);
        EXPECT_EQ(a->EphyBoardQuirkB, 0);
        EXPECT_EQ(a->ForceSlave, 0);
        EXPECT_EQ(a->HwOptionV2 & 0x1, 0u);
        EXPECT_EQ(a->KeepPmeOnSleep, 0);
        EXPECT_EQ(a->HwFiberModeVer, 0u);
        FreeAdapter(a);
    }
}

TEST_F(PlatformQuirksTest, SocketCountGatesTheInterruptModerationQuirk)
{
    // Two sockets of four cores: enough cores, but more than one socket, so the value stays 0.
    ResetHostWithSockets(2, 4);
    PMP_ADAPTER a = Board(34, 0x17AA, 0x2131);
    EXPECT_EQ(a->SwIML, 0u);
    FreeAdapter(a);

    // One socket with a single core: the socket count alone does not earn the quirk, the number of
    // cores matters as well.
    ResetHostWithSockets(1, 1);
    a = Board(34, 0x17AA, 0x2131);
    EXPECT_EQ(a->SwIML, 0u);
    FreeAdapter(a);

    // A failing topology query, or its buffer allocation, counts as no topology.
    for (host::FaultPoint point : {host::FaultPoint::ProcessorInformation,
                                   host::FaultPoint::PoolAllocation}) {
        // NDIS 6.0: the record is on the stack
        if (point == host::FaultPoint::PoolAllocation && !NdisAtLeast(0x620)) continue;
        // One socket with four cores is the layout the board table names for this quirk, so the
        // layout is not what keeps SwIML at 0 here; the injected fault is.
        ResetHostWithSockets(1, 4);
        // Make is used instead of Board because the fault must be armed between identification and
        // the quirk pass. Armed earlier, a pool allocation fault could also hit the making of the
        // adapter.
        a = Make(34, [](sim::DeviceConfig& c) {
            c.SubVendorId = 0x17AA;
            c.SubSystemId = 0x2131;
        });
        ASSERT_TRUE(Identify(a));
        host::FaultRule rule;
        rule.Point = point;
        rule.Count = 0;
        Host().InjectFault(rule);
        // The steps are run by hand in the order they depend on each other: the quirk table is
        // matched against the subsystem IDs, so NICReadPciIds has to come before
        // NICApplyPlatformQuirks.
        Run([&] {
            NICSetChipCapFlag(a);
            NICReadPciIds(a);
            NICApplyPlatformQuirks(a);
        });
        // Cleared before the adapter is freed, so that teardown and the next pass run without the
        // fault.
        Host().ClearFaults();
        EXPECT_EQ(a->SwIML, 0u);
        FreeAdapter(a);
    }
}

TEST_F(PlatformQuirksTest, WakeSettingsAreSavedAfterTheEarlyRowsOnly)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "the wake keywords arrived with NDIS 6.20";
    // No row in the board table above has these IDs, so the saved copies should simply equal the
    // registry values: 1, 1 and 2.
    PMP_ADAPTER a = Board(46, 0x1D2F, 0x0001,
                          {{"*WakeOnPattern", 1}, {"*WakeOnMagicPacket", 1}, {"WolCap", 2}});
    EXPECT_EQ(a->WakeOnPatternSaved, 1);
    EXPECT_EQ(a->WakeOnMagicPacketSaved, 1);
    EXPECT_EQ(a->WolCapSaved, 2);
}

// One value of BiosSettingReg and the adapter state it must lead to, starting from the registry
// values shared by all rows.
struct BiosCase {
    uint32_t Reg;
    std::function<bool(PMP_ADAPTER)> Check;
    // Rows that leave this out get 0 and so run on every build.
    unsigned MinNdis = 0;     // rows that need a keyword of a later build
};

TEST_F(PlatformQuirksTest, BiosSettingDecoding)
{
    // Starting values are the opposite of what the override bits produce: options that a bit
    // switches off start at 1, while DeviceRemovable, S0MgcPkt and PPSW start at 0. Without that,
    // a bit that did nothing could still pass.
    const std::vector<std::pair<std::string, uint32_t>> registry = {
        {"*WakeOnPattern", 1}, {"*WakeOnMagicPacket", 1}, {"LogDisconnectEvent", 1},
        {"S5NicKeepOverrideMacAddr", 1}, {"PowerDownPll", 1}, {"EnableEDT", 1},
        {"DeviceRemovable", 0}, {"S0MgcPkt", 0}, {"PPSW", 0},
    };
    // With bit 2 set, bits 0 and 1 carry the pattern and magic packet wakes: 0x5 is bits 2 and 0,
    // so pattern stays on and magic packet goes off. 0x3 lacks bit 2, so both keep their registry
    // value of 1. In the pair at bits 9 and 10, 1 << 9 clears LogDisconnectEvent and 3 << 9 leaves
    // the configured 1.
    const std::vector<BiosCase> cases = {
        {0x00000000, [](PMP_ADAPTER a) { return a->LogDisconnectEvent == 1 && a->Diskless == 0; }},
        // Bit 2: wake options present; both clear switches both wakes off.
        {0x00000004, [](PMP_ADAPTER a) { return a->WakeOnPattern == 0 && a->WakeOnMagicPacket == 0; }},
        {0x00000005, [](PMP_ADAPTER a) { return a->WakeOnPattern == 1 && a->WakeOnMagicPacket == 0; }, 0x620},
        {0x00000003, [](PMP_ADAPTER a) { return a->WakeOnPattern == 1 && a->WakeOnMagicPacket == 1; }, 0x620},
        {0x00000008, [](PMP_ADAPTER a) { return a->Diskless == 1; }},
        // Pairs: lower bit off, higher on, both left alone.
        {1u << 9, [](PMP_ADAPTER a) { return a->LogDisconnectEvent == 0; }},
        {3u << 9, [](PMP_ADAPTER a) { return a->LogDisconnectEvent == 1; }},
        {1u << 11, [](PMP_ADAPTER a) {
             // This one pair governs two fields, and both must be cleared.
             return a->S5NicKeepOverrideMacAddr == 0 && a->S5NicKeepOverrideMacAddrV2 == 0;
         }},
        {1u << 13, [](PMP_ADAPTER a) { return a->PowerDownPll == 0; }},
        {1u << 16, [](PMP_ADAPTER a) { return a->S0MgcPkt == 1; }},
        {1u << 17, [](PMP_ADAPTER a) { return a->EnableEDT == 0; }},
        {1u << 20, [](PMP_ADAPTER a) { return a->PPSW == 1; }},
        {1u << 22, [](PMP_ADAPTER a) { return a->DeviceRemovable == 1; }},
        {1u << 23, [](PMP_ADAPTER a) { return a->PhyPowerSaveDisallowed == 1; }},
        {1u << 24, [](PMP_ADAPTER a) { return a->BiosPhyPatchOverride == 1; }},
        {1u << 25, [](PMP_ADAPTER a) { return a->BiosPhyPatchOverride == 2; }},
        {3u << 24, [](PMP_ADAPTER a) { return a->BiosPhyPatchOverride == 0; }},
        {1u << 27, [](PMP_ADAPTER a) { return a->AdvancedEeeSubfeature == 1; }},
        {1u << 28, [](PMP_ADAPTER a) { return a->ShutdownPhyMode == 1; }},
    };
    for (const BiosCase& c : cases) {
        // The rows passed over on older builds expect WakeOnPattern to be 1, which has to come
        // from a keyword those builds lack. The 0x4 row expects both wakes at 0 and holds either
        // way.
        if (!NdisAtLeast(c.MinNdis)) continue;
        SCOPED_TRACE(::testing::Message() << "BiosSettingReg 0x" << std::hex << c.Reg);
        PMP_ADAPTER a = Make(46, [&](sim::DeviceConfig& d) {
            // Preloads the four-byte register at 0x8C before the driver first sees the device.
            d.Registers.push_back({0x8C, 4, c.Reg});
        }, registry);
        ASSERT_TRUE(Identify(a));
        // The capability pass goes first because whether this register is honoured depends on the
        // chip, as the test with chip 13 below shows.
        Run([&] {
            NICSetChipCapFlag(a);
            HwApplyBiosSetting(a);
        });
        EXPECT_TRUE(c.Check(a));
        // The raw register value is kept and published once, undecoded, even when it is 0 as in
        // the first row. The host is not reset between rows, so a count of one also means that
        // writes of earlier adapters are not counted.
        EXPECT_EQ(a->BiosSetting, c.Reg);
        auto writes = Writes("BiosSetting");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].Value.AsDword(), c.Reg);
        FreeAdapter(a);
    }
}

TEST_F(PlatformQuirksTest, BiosSettingProgramsAspmAndClkReq)
{
    struct Case {
        uint32_t Reg;
        uint16_t LinkControlBefore;
        uint16_t LinkControlAfter;
    };
    // Bit 6 makes the override count, and bits 4 and 5 become the two ASPM bits of Link Control:
    // 0x70 gives 3, while 0x40 alone clears an existing 3. Bits 7 and 8 are an off/on pair for
    // CLKREQ, which is bit 8 of Link Control.
    const Case cases[] = {
        {0x00000070, 0x0000, 0x0003},   // ASPM override with L0s and L1
        {0x00000040, 0x0003, 0x0000},   // ASPM override with neither
        {0x00000100, 0x0000, 0x0100},   // CLKREQ on
        {0x00000080, 0x0100, 0x0000},   // CLKREQ off
        {0x00000180, 0x0100, 0x0100},   // both: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "BiosSettingReg 0x" << std::hex << c.Reg);
        PMP_ADAPTER a = Make(46, [&](sim::DeviceConfig& d) {
            d.Registers.push_back({0x8C, 4, c.Reg});
            // The starting value differs from the expected one wherever a change is due, so a
            // setting that is ignored fails. The row with both CLKREQ bits starts at 0x0100 and
            // must keep it.
            d.PcieLinkControl = c.LinkControlBefore;
        });
        ASSERT_TRUE(Identify(a));
        Run([&] {
            NICSetChipCapFlag(a);
            HwApplyBiosSetting(a);
        });
        // Link Control lies 0x10 into the PCI Express capability. The mask 0x0103 keeps the two
        // ASPM bits and the clock request bit; the rest of the register is not compared.
        EXPECT_EQ(Dev().CfgRead(Dev().PcieCapOffset() + 0x10, 2) & 0x0103, c.LinkControlAfter);
        FreeAdapter(a);
    }
}

TEST_F(PlatformQuirksTest, BiosSettingOnlyOnFamilyChips)
{
    // The value 0x8 sets Diskless on chip 46 in the decoding test. On chip 13 the same value must
    // leave no trace: no flag, no stored copy and no registry write.
    PMP_ADAPTER a = Make(13, [](sim::DeviceConfig& d) { d.Registers.push_back({0x8C, 4, 0x8}); });
    ASSERT_TRUE(Identify(a));
    Run([&] {
        NICSetChipCapFlag(a);
        HwApplyBiosSetting(a);
    });
    EXPECT_EQ(a->Diskless, 0);
    EXPECT_EQ(a->BiosSetting, 0u);
    EXPECT_TRUE(Writes("BiosSetting").empty());
}

TEST_F(PlatformQuirksTest, PciIdentityAndSavedHeader)
{
    PMP_ADAPTER a = Make(46, [](sim::DeviceConfig& c) {
        c.SubVendorId = 0x1234;
        c.SubSystemId = 0xABCD;
    });
    RunEarlySteps(a);
    // Both identities are kept as the configuration dwords read: vendor in the low half, device in
    // the high half. The subsystem IDs set above therefore give 0xABCD1234.
    EXPECT_EQ(a->PciVendorDevice, (uint32_t(0xC5A8) << 16) | 0x1D2F);
    EXPECT_EQ(a->PciSubsystem, (uint32_t(0xABCD) << 16) | 0x1234);
    Run([&] { NICSavePciConfigHeader(a); });
    // Saving the header also switches the later check on; the flag tells whether there is a
    // complete copy to compare with.
    EXPECT_EQ(a->PciConfigCheckEnabled, 1);
    EXPECT_EQ(a->SavedPciCommand, Dev().CfgRead(0x04, 2));
    // The expected values are read back from the simulated configuration space at the width of
    // each field: two bytes for Bar0Low, one for the interrupt line. Bar[0] is the register at
    // 0x18, not the first base address register at 0x10, so its index does not follow the PCI
    // numbering.
    EXPECT_EQ(a->SavedPciConfig.Bar0Low, Dev().CfgRead(0x10, 2));
    EXPECT_EQ(a->SavedPciConfig.Bar[0], Dev().CfgRead(0x18, 4));
    EXPECT_EQ(a->SavedPciConfig.InterruptLine, Dev().CfgRead(0x3C, 1));
    EXPECT_EQ(a->SavedPciConfig.Subsystem, Dev().CfgRead(0x2C, 4));
    FreeAdapter(a);

    // A short read anywhere leaves the recovery without a copy to compare against.
    a = Make(46);
    // Makes the read at 0x168 return 2 bytes. That offset lies far beyond the standard header, so
    // the saved copy covers extended configuration space too, and one short read there is enough
    // to keep the check off.
    Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[0x168] = 2;
    Run([&] { NICSavePciConfigHeader(a); });
    EXPECT_EQ(a->PciConfigCheckEnabled, 0);
    FreeAdapter(a);

    // Identity reads that come back short leave the fields alone.
    a = Make(46);
    // Three bytes of the four-byte subsystem dword arrive. The adapter has not been through
    // RunEarlySteps, so PciSubsystem still holds 0, and a partial value stored there would show.
    // The vendor and device read is separate and still succeeds.
    Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[0x2C] = 3;
    Run([&] { NICReadPciIds(a); });
    EXPECT_NE(a->PciVendorDevice, 0u);
    EXPECT_EQ(a->PciSubsystem, 0u);
}

TEST_F(PlatformQuirksTest, MsixCapabilityWalk)
{
    PMP_ADAPTER a = Make(46);
    UCHAR offset = 0;
    Run([&] { offset = NICFindMsixCapability(a); });
    // Checked first so that the comparison below cannot pass with 0 on both sides; 0 is also what
    // the walk returns when it finds nothing.
    EXPECT_NE(Dev().MsixCapOffset(), 0);
    EXPECT_EQ(offset, Dev().MsixCapOffset());
    FreeAdapter(a);

    // No MSI-X capability.
    a = Make(5);
    Run([&] { offset = NICFindMsixCapability(a); });
    EXPECT_EQ(offset, 0);
    FreeAdapter(a);

    // A list that points back ends the walk.
    a = Make(46);
    // The byte after a capability's ID is the pointer to the next one. Sending the MSI entry back
    // to the power management entry makes a loop that never reaches MSI-X, so a walk that merely
    // followed pointers would not end.
    Dev().PokeCfg(Dev().MsiCapOffset() + 1u, 1, Dev().PmCapOffset());
    Run([&] { offset = NICFindMsixCapability(a); });
    EXPECT_EQ(offset, 0);
    FreeAdapter(a);

    // A failed read ends it too.
    a = Make(46);
    // Offset 0x34 holds the pointer to the first capability. With no bytes returned there, the
    // walk has nowhere to start.
    Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[0x34] = 0;
    Run([&] { offset = NICFindMsixCapability(a); });
    EXPECT_EQ(offset, 0);
}

TEST_F(PlatformQuirksTest, VendorDescription)
{
    struct Case {
        int Chip;
        uint8_t Revision, E6;
        const char* Text;
    };
    // The description depends on more than the chip number: chip 61 is given revision 22 and a 2
    // in the byte at 0xE6, and expects a different maker's name from the other rows, which use
    // revision 1 and 0.
    const Case cases[] = {
        {0, 1, 0, "Quenlar Ethernet Controller"},
        {3, 1, 0, "Quenlar PCI GBE Family Controller"},
        {61, 22, 2, "Morvik Gigabit Ethernet Controller"},
        {46, 1, 0, "Quenlar PCIe GBE Family Controller"},
        {24, 1, 0, "Quenlar PCIe FE Family Controller"},
        {34, 1, 0, "Quenlar PCIe GBE Family Controller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        PMP_ADAPTER a = Make(c.Chip, [&](sim::DeviceConfig& d) { d.RevisionId = c.Revision; });
        // Set after the adapter is made but before the capability pass, so that the pass already
        // finds the byte in place.
        SetSpaceByte(sim::Space::ExtMac, 0xE6, c.E6);
        RunCapabilities(a);
        ULONG size = 0;
        const char* text = nullptr;
        // Run at DISPATCH_LEVEL, so the lookup must not do anything that needs a lower IRQL.
        Run([&] { text = NICGetVendorDescription(a, &size); }, DISPATCH_LEVEL);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.Text);
        // The reported size includes the terminating null: the text for chip 0 has 27 characters
        // and gives 28.
        EXPECT_EQ(size, std::string(c.Text).size() + 1);
        FreeAdapter(a);
    }
}

}  // namespace
}  // namespace qxe::test
