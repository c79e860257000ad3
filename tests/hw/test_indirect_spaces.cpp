// MAC OCP, EXT_MAC, EPHY, the chip-side PCI configuration window with the single
// configuration bytes, the combo partner flag and the 0xF8 window, against the models.

#include "hw_access_fixture.h"

namespace qxe::test {
namespace {

// Tests here call Start first, then drive the driver through Run or Call and compare the access
// lines of one space, picked by its tag in Ops. Lines pile up across calls, so AccessLines is
// cleared wherever front(), an index or an exact list must refer to the latest call alone.
class IndirectSpaceTest : public HwAccessTest {};

// The register number is halved and placed above the data, with bit 31 marking a write: 0xE860 / 2
// = 0x7430, which gives 0xf4300a5b. One register write and an empty stall list together prove that
// nothing is polled afterwards.
TEST_F(IndirectSpaceTest, MacOcpWriteHasNoHandshake)
{
    Start();
    Host().ClearStalls();
    Run([&] { HwMacOcpWrite(a, 0xE860, 0x0A5B, TRUE); });
    EXPECT_EQ(Ops("MMIO"), (std::vector<std::string>{"W32 0xb0 0xf4300a5b"}));
    EXPECT_EQ(Ops("OCP.MAC"), (std::vector<std::string>{"W16 0xe860 0x0a5b"}));
    EXPECT_TRUE(Host().Stalls().empty());
    EXPECT_EQ(models.MacOcp->Get(0xE860), 0x0A5B);
}

// An odd address straddles two words. The read at 0xE001 joins the high byte of 0x1122 with the
// low byte of 0x3344, giving 0x4411. The write of 0xBBAA puts 0xAA in the high half of the first
// word and 0xBB in the low half of the second, so both neighbouring bytes must survive through
// read-modify-write.
TEST_F(IndirectSpaceTest, MacOcpOddAddressesAreComposed)
{
    Start();
    models.MacOcp->Set(0xE000, 0x1122);
    models.MacOcp->Set(0xE002, 0x3344);
    EXPECT_EQ(Call([&] { return HwMacOcpRead(a, 0xE001, TRUE); }), 0x4411);
    EXPECT_EQ(Ops("OCP.MAC").size(), 2u);

    AccessLines().clear();
    Run([&] { HwMacOcpWrite(a, 0xE001, 0xBBAA, TRUE); });
    EXPECT_EQ(Ops("OCP.MAC"), (std::vector<std::string>{
                                  "R16 0xe000 0x1122", "W16 0xe000 0xaa22",
                                  "R16 0xe002 0x3344", "W16 0xe002 0x33bb",
                              }));
}

TEST_F(IndirectSpaceTest, ExtMacByteLanes)
{
    Start();
    auto* store = static_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
    store->Set(0x1234, 0xDDCCBBAA);
    store->Set(0x0040, 0x44332211);
    store->Set(0x0FFC, 0x88776655);
    store->Set(0x1000, 0xCCBBAA99);
    store->Set(0xFFFC, 0x13579BDF);
    struct Case {
        ULONG size, address;
        const char* command;    // ExtMacCmdReg as written
        ULONG result;
    };
    // The command holds the dword offset in bits 2-11, the byte lanes in bits 12-15 and address
    // bits 12-15 moved up to bits 20-23. For one byte at 0x1235 that is offset 0x234, lane mask
    // 0x2000 and 0x00100000, so 0x00102234. A word at 0x0043 would cross the dword, so the mask is
    // cut to lane 3 and the result has a single byte.
    const Case cases[] = {
        {1, 0x1235, "W32 0x74 0x00102234", 0xBB},       // byte lane 1, address bits 12-15 moved
        {2, 0x0042, "W32 0x74 0x0000c040", 0x4433},
        {2, 0x0043, "W32 0x74 0x00008040", 0x0044},     // lane 3: only one byte
        {1, 0x0040, "W32 0x74 0x00001040", 0x11},
        {4, 0x0040, "W32 0x74 0x0000f040", 0x44332211},
        {4, 0x1234, "W32 0x74 0x0010f234", 0xDDCCBBAA},
        // Both sides of 0x1000, where the address bits 12-15 start to move, and the top.
        {4, 0x0FFC, "W32 0x74 0x0000fffc", 0x88776655},
        {1, 0x0FFF, "W32 0x74 0x00008ffc", 0x88},
        {4, 0x1000, "W32 0x74 0x0010f000", 0xCCBBAA99},
        {1, 0x1000, "W32 0x74 0x00101000", 0x99},
        {4, 0xFFFC, "W32 0x74 0x00f0fffc", 0x13579BDF},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "size " << tc.size << " address " << Hex(tc.address));
        AccessLines().clear();
        const ULONG value = Call([&]() -> ULONG {
            switch (tc.size) {
            case 1: return HwExtMacReadByte(a, EXT_MAC_SPACE_MAC, tc.address, TRUE);
            case 2: return HwExtMacReadWord(a, EXT_MAC_SPACE_MAC, tc.address);
            default: return HwExtMacRead(a, EXT_MAC_SPACE_MAC, tc.address);
            }
        });
        EXPECT_EQ(value, tc.result);
        EXPECT_EQ(Ops("MMIO").front(), tc.command);
    }

    // Partial writes must leave the other lanes alone. Byte 0x5A lands in lane 2 of 0xDDCCBBAA. At
    // 0x0040 the word 0xBEEF first gives 0x4433BEEF, then the clipped word at 0x0043 replaces only
    // the top byte with 0x34, giving 0x3433BEEF.
    Run([&] {
        HwExtMacWriteByte(a, EXT_MAC_SPACE_MAC, 0x1236, 0x5A);
        HwExtMacWriteWord(a, EXT_MAC_SPACE_MAC, 0x0040, 0xBEEF);
        HwExtMacWriteWord(a, EXT_MAC_SPACE_MAC, 0x0043, 0x1234);   // lane 3: the low byte only
    });
    EXPECT_EQ(store->Get(0x1234), 0xDD5ABBAAu);
    EXPECT_EQ(store->Get(0x0040), 0x3433BEEFu);
}

TEST_F(IndirectSpaceTest, ExtMacSpaceTypesAndTheirTimeOutReasons)
{
    Start();
    // The override keeps the error latch from blocking the hardware. Without it the first time-out
    // would latch, and the later cases would no longer reach the door.
    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::ExtMac, true);
    struct Case {
        ULONG space;
        bool write;
        ULONG reason;
    };
    const Case cases[] = {
        {EXT_MAC_SPACE_MAC, false, HwIoReasonExtMacRead},
        {EXT_MAC_SPACE_MAC, true, HwIoReasonExtMacWrite},
        {EXT_MAC_SPACE_OOB, false, HwIoReasonOobRead},
        {EXT_MAC_SPACE_OOB, true, HwIoReasonOobWrite},
        {EXT_MAC_SPACE_MSIX, false, 0},     // the MSI-X table records nothing
        {EXT_MAC_SPACE_MSIX, true, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "space " << tc.space << " write " << tc.write);
        // Reasons are ORed into the status, so it is reset before each case to show that case's
        // reason alone.
        a->HwIoStatusV1 = 0;
        AccessLines().clear();
        if (tc.write) {
            Run([&] { HwExtMacWrite(a, tc.space, 0x8, 1); });
        } else {
            // A timed-out read returns all ones for the MSI-X space too, although that space
            // records no reason, so the status alone does not reveal every failed access.
            EXPECT_EQ(Call([&] { return HwExtMacRead(a, tc.space, 0x8); }), 0xFFFFFFFFu);
        }
        EXPECT_EQ(a->HwIoStatusV1, tc.reason);
        const std::string command = Ops("MMIO")[tc.write ? 1 : 0];   // after the data on a write
        // "W32 0x74 " is nine characters long, so the substring starts at the command value. Bits
        // 16-19 of it carry the space number.
        EXPECT_EQ((std::stoul(command.substr(9), nullptr, 16) >> 16) & 0xF, tc.space) << command;
    }
}

TEST_F(IndirectSpaceTest, OutOfBandReadsWaitForTheChannel)
{
    Start();
    models.DashOcp->Set(0x18, 0xC0A80001);
    a->OobRequireReady = 1;
    // While readiness is required and the channel is not ready, reads return all ones in the width
    // asked for and touch no register. A caller cannot tell this from a real value of all ones.
    EXPECT_EQ(Call([&] { return HwExtMacRead(a, EXT_MAC_SPACE_OOB, 0x18); }), 0xFFFFFFFFu);
    EXPECT_EQ(Call([&] { return HwExtMacReadWord(a, EXT_MAC_SPACE_OOB, 0x18); }), 0xFFFF);
    EXPECT_TRUE(AccessLines().empty());
    Run([&] { HwExtMacWrite(a, EXT_MAC_SPACE_OOB, 0x1C, 7); });   // writes are not held back
    EXPECT_EQ(models.DashOcp->Get(0x1C), 7u);
    a->OobChannelReady = 1;
    EXPECT_EQ(Call([&] { return HwExtMacRead(a, EXT_MAC_SPACE_OOB, 0x18); }), 0xC0A80001u);
}

TEST_F(IndirectSpaceTest, ExtMacWriteUnderTheConfigurationUnlock)
{
    sim::DeviceConfig config;
    config.ExtMacWriteNeedsUnlock = true;
    Start(config);
    // Starting from 0x40 shows how both mode bits are treated: unlocking ORs in 0x80 and keeps bit
    // 6 (0xC0), while locking again clears bits 6 and 7 together (0x00).
    Dev().PokeReg(0x50, 1, 0x40);
    Run([&] { HwExtMacWrite(a, EXT_MAC_SPACE_MAC, 0x20, 0x11); });
    auto* store = static_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
    EXPECT_EQ(store->Get(0x20), 0u);    // the chip dropped it: not unlocked

    a->ExtMacWriteUnlock = 1;
    AccessLines().clear();
    Run([&] { HwExtMacWrite(a, EXT_MAC_SPACE_MAC, 0x20, 0x11); });
    EXPECT_EQ(store->Get(0x20), 0x11u);
    const auto ops = Ops("MMIO");
    EXPECT_EQ(ops[0], "R8 0x50 0x40");
    EXPECT_EQ(ops[1], "W8 0x50 0xc0");
    // The closing pair is indexed from the end because the door's own accesses lie between the two
    // brackets.
    EXPECT_EQ(ops[ops.size() - 2], "R8 0x50 0xc0");
    EXPECT_EQ(ops.back(), "W8 0x50 0x00");   // mode 00 afterwards, whatever it was before
}

TEST_F(IndirectSpaceTest, EphyReadWriteAndSetClear)
{
    Start();
    Run([&] { HwEphyWrite(a, 0x19, 0x6C01); });
    EXPECT_EQ(Ops("MMIO").front(), "W32 0x80 0x80196c01");
    // The clear mask comes before the set mask: 0x6C01 loses bit 0 and gains 0x0200, giving
    // 0x6E00.
    Run([&] { HwEphySetClearBits(a, 0x19, 0x0001, 0x0200); });
    EXPECT_EQ(Call([&] { return HwEphyRead(a, 0x19, TRUE); }), 0x6E00);
    EXPECT_EQ(Ops("EPHY").back(), "R16 0x19 0x6e00");

    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::Ephy, true);
    Run([&] { HwEphyWrite(a, 1, 1); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonEphyWrite);
}

TEST_F(IndirectSpaceTest, PciWindowFunctionsAndD3)
{
    Start();
    // Function 0 is the device's own configuration.
    EXPECT_EQ(Call([&] { return HwPciConfigReadEx(a, 5, 0xF000, TRUE); }), 0xC5A81D2Fu);
    EXPECT_EQ(Ops("MMIO").front(), "W32 0x68 0x0000f000");   // function 5 ignored: no combo

    // From here the function number matters: 9 is refused with all ones before any register
    // access, whereas without a combo 5 was simply treated as function 0. The value 1 selects
    // function 2 for the calls that take no function argument.
    a->ComboCfgFunction = 1;
    AccessLines().clear();
    EXPECT_EQ(Call([&] { return HwPciConfigReadEx(a, 9, 0xF000, TRUE); }), 0xFFFFFFFFu);
    EXPECT_TRUE(AccessLines().empty());
    Run([&] { HwPciConfigWrite(a, 0xF744, 0x00010000); });   // combo function 2
    EXPECT_EQ(Ops("CFG.F2"), (std::vector<std::string>{"W32 0x744 0x00010000"}));
    EXPECT_EQ(Call([&] { return HwPciConfigRead(a, 0xF744, TRUE); }), 0x00010000u);

    // With serialised access the read refuses in D3 even without the lock.
    a->HwAccessSerialize = 1;
    a->DevicePowerState = 3;
    AccessLines().clear();
    // The refusal in D3 returns 0, unlike the all ones of a bad function number or a time-out, so
    // callers cannot use one failure value for every case.
    EXPECT_EQ(Call([&] { return HwPciConfigReadEx(a, 0, 0xF000, FALSE); }), 0u);
    Run([&] { HwPciConfigWriteEx(a, 0, 0xF00C, 0, FALSE); });
    EXPECT_TRUE(AccessLines().empty());

    a->DevicePowerState = 0;
    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::PciConfig, true);
    EXPECT_EQ(Call([&] { return HwPciConfigReadEx(a, 0, 0xF000, TRUE); }), 0xFFFFFFFFu);
    Run([&] { HwPciConfigWriteEx(a, 0, 0xF00C, 0, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonPciConfigRead | HwIoReasonPciConfigWrite);
}

// A caller that already holds the access lock passes FALSE; the write must not take it again.
TEST_F(IndirectSpaceTest, PciWindowWriteHonoursTakeLockFalse)
{
    Start();
    a->HwAccessSerialize = 1;
    Run([&] {
        NdisAcquireSpinLock(&a->HwAccessLock);
        // The top digit of the address is the lane mask and the lower twelve bits are the
        // register: 0x100C writes only byte 0 of dword 0x0C, where 0xF00C would write all four
        // bytes.
        HwPciConfigWriteEx(a, 0, 0x100C, 0x40, FALSE);   // cache line size, one lane
        NdisReleaseSpinLock(&a->HwAccessLock);
    });
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x40u);
}

TEST_F(IndirectSpaceTest, SingleConfigurationBytes)
{
    Start();
    // Through the bus interface.
    Run([&] { HwPciConfigWriteByte(a, 0x0C, 0x10, TRUE); });
    EXPECT_EQ(Call([&] { return HwPciConfigReadByte(a, 0x0C, TRUE); }), 0x10);
    // With this mask bit set, an ordinary byte write is dropped silently, so the register keeps
    // 0x10.
    a->HwParaMask = HwParaMaskPciConfigWrite;
    Run([&] { HwPciConfigWriteByte(a, 0x0C, 0x20, TRUE); });
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x10u);
    Run([&] { HwPciConfigWriteByte(a, 0x04, 0x06, TRUE); });   // the Command register still is
    EXPECT_EQ(Dev().PeekCfg(0x04, 1), 0x06u);
    Run([&] { HwPciConfigWriteByte(a, 0x04, 0x07, TRUE); });
    a->HwParaMask = 0;
    // The bus now returns no bytes for this register, and the read must yield 0 instead of stale
    // buffer contents.
    Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[0x0D] = 0;
    EXPECT_EQ(Call([&] { return HwPciConfigReadByte(a, 0x0D, TRUE); }), 0);

    // Through the chip window: a read-modify-write of the aligned dword of function 0.
    a->PciConfigViaChip = 1;
    AccessLines().clear();
    Run([&] { HwPciConfigWriteByte(a, 0x3C, 0x0A, TRUE); });
    EXPECT_EQ(Ops("CFG.F0"), (std::vector<std::string>{"R32 0x3c 0x0000010b",
                                                        "W32 0x3c 0x0000010a"}));
    EXPECT_EQ(Call([&] { return HwPciConfigReadByte(a, 0x3D, TRUE); }), 0x01);

    // A dword that could not be read is not written back.
    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::PciConfig, true);
    AccessLines().clear();
    Run([&] { HwPciConfigWriteByte(a, 0x3C, 0x0B, TRUE); });
    for (const auto& op : Ops("MMIO")) {
        // rfind with position 0 is a prefix test. Writes to the command register 0x68 are still
        // expected, since the failed read itself starts with one.
        EXPECT_NE(op.rfind("W32 0x64 ", 0), 0u) << op;   // no data written for a write command
    }
}

TEST_F(IndirectSpaceTest, ConfigurationBitsThroughTheBus)
{
    Start();
    Run([&] { HwPciConfigSetBits(a, 0x0C, 0x0101, 2); });
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x01u);
    Run([&] { HwPciConfigClearBits(a, 0x0C, 0x01, 1); });
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x00u);

    // A short read leaves the old value incomplete, so the change must be abandoned. Just reads
    // may appear in the trace, since merging into a partial value could corrupt the second byte.
    Host().DeviceKnobsOf(DeviceIndex()).ShortBusRead[0x0C] = 1;   // one byte of two comes back
    AccessLines().clear();
    Run([&] { HwPciConfigSetBits(a, 0x0C, 0x0001, 2); });
    EXPECT_EQ(Dev().PeekCfg(0x0C, 1), 0x00u);
    for (const auto& op : Ops("CFG")) {
        EXPECT_EQ(op[0], 'R') << op;
    }
}

TEST_F(IndirectSpaceTest, ComboPartnerFlagClear)
{
    Start();
    a->ComboType = 2;
    a->ComboActive = 1;
    a->ComboCfgFunction = 3;   // function 1
    auto* config = Dev().GetSpace(sim::Space::PciConfig);
    sim::IndirectAccess seed;
    seed.Via = sim::Door::PciConfig;
    seed.Write = true;
    seed.Function = 1;
    seed.Address = 0x750;
    seed.Data = 0x03000001;
    // The register is seeded directly in the model, so this write does not show up in the trace
    // compared below. Clearing the flag removes bit 24 only: 0x03000001 becomes 0x02000001, with
    // bits 25 and 0 kept.
    config->Write(seed);
    Run([&] { HwComboClearFlag1(a, TRUE); });
    EXPECT_EQ(Ops("CFG.F1"), (std::vector<std::string>{"R32 0x750 0x03000001",
                                                        "W32 0x750 0x02000001"}));

    // A flag register that cannot be read is left alone.
    a->HwIoBlockDisabled = 1;
    Dev().SetDoorNeverCompletes(sim::Door::PciConfig, true);
    AccessLines().clear();
    Run([&] { HwComboClearFlag1(a, TRUE); });
    // The count is exact on purpose: a write-back after the failed read would add accesses and
    // break it.
    EXPECT_EQ(Ops("MMIO").size(), 1u + a->CHNLWCnt);   // the read command and its polls

    a->ComboActive = 0;
    AccessLines().clear();
    Run([&] { HwComboClearFlag1(a, TRUE); });
    EXPECT_TRUE(AccessLines().empty());
}

TEST_F(IndirectSpaceTest, F8Window)
{
    Start();
    a->HasF8Window = 1;
    // The checked variant goes ahead only when the window exists and no diagnostic tool holds the
    // PHY; each condition is switched off in turn below. The command is bit 31, the register in
    // the upper half and the data below it: 0x80120300.
    Run([&] { HwF8WindowWriteChecked(a, 0x12, 0x0300, TRUE); });
    EXPECT_EQ(Ops("MMIO").front(), "W32 0xf8 0x80120300");
    EXPECT_EQ(Ops("DASH.F8"), (std::vector<std::string>{"W16 0x12 0x0300"}));

    a->PhyLockedByDiag = 1;
    AccessLines().clear();
    Run([&] { HwF8WindowWriteChecked(a, 0x12, 0x0300, TRUE); });
    EXPECT_TRUE(AccessLines().empty());
    a->PhyLockedByDiag = 0;
    a->HasF8Window = 0;
    Run([&] { HwF8WindowWriteChecked(a, 0x12, 0x0300, TRUE); });
    EXPECT_TRUE(AccessLines().empty());

    Dev().SetDoorNeverCompletes(sim::Door::F8Window, true);
    a->HwIoBlockDisabled = 1;
    // The unchecked variant still reaches the door with HasF8Window at 0. Whether its time-out is
    // recorded depends on PhyPowered alone, as the second call shows.
    Run([&] { HwF8WindowWrite(a, 1, 1, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, 0u);           // nothing recorded while the PHY is off
    a->PhyPowered = 1;
    Run([&] { HwF8WindowWrite(a, 1, 1, TRUE); });
    EXPECT_EQ(a->HwIoStatusV1, HwIoReasonF8Write);
}

}  // namespace
}  // namespace qxe::test
