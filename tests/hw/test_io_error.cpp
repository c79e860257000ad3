// The hardware I/O error latch, its override, and the recovery of a lost PCI configuration
// and MSI-X table against the simulated controller.

#include "support/driver_fixture.h"

#include <cstring>

#include "hw/helpers.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"

namespace qxe::test {
namespace {

class IoErrorTest : public DriverTest {};

TEST_F(IoErrorTest, WhichReasonsLatchAndWhatIsRecorded)
{
    struct Case {
        ULONG reason, version, paraMask;
        bool latched;
        ULONG v1, v2;
    };
    const Case cases[] = {
        {0x8, 0, 0, true, 0x8, 0},
        {0x80000000, 0, 0, true, 0x80000000, 0},
        {0x20000000, 0, 0, false, 0x20000000, 0},   // a slow firmware only
        {0x20000008, 0, 0, false, 0x20000008, 0},   // ... even with a latching reason
        {0x1, 1, 0, false, 0, 0x1},                 // configuration restored
        {0x2, 1, 0, false, 0, 0x2},                 // MSI-X table rewritten
        {0x5, 1, 0, false, 0, 0x5},
        {0x4, 1, 0, true, 0, 0x4},                  // PHY unreachable
        {0x8, 1, 0, true, 0, 0},                    // unknown bit: latches, records nothing
        {0x8, 0, 0x400, false, 0x8, 0},             // HwParaMask bit 10: never latch
        {0x4, 1, 0x400, false, 0, 0x4},
        {0x8, 2, 0, false, 0, 0},                   // no such version
    };
    for (const auto& tc : cases) {
        PMP_ADAPTER a = AllocAdapter();
        a->HwParaMask = tc.paraMask;
        Run([&] { SetHwIoErr(a, tc.reason, tc.version); });
        SCOPED_TRACE(testing::Message() << "reason " << std::hex << tc.reason << " version " << tc.version);
        EXPECT_EQ(a->HwIoErrorLatched, tc.latched ? 1 : 0);
        EXPECT_EQ(HwIsIoErrorActive(a), tc.latched ? TRUE : FALSE);
        EXPECT_EQ(a->HwIoStatusV1, tc.v1);
        EXPECT_EQ(a->HwIoStatusV2, tc.v2);
        for (unsigned n = 0; n < 32; n++) EXPECT_EQ(a->HwIoErrV1Flags[n], (tc.v1 >> n) & 1) << n;
        for (unsigned n = 0; n < 3; n++) EXPECT_EQ(a->HwIoErrV2Flags[n], (tc.v2 >> n) & 1) << n;
        FreeAdapter(a);
    }
}

TEST_F(IoErrorTest, ReasonsAccumulateOnTheRegistryValueAndTheOverrideHolds)
{
    PMP_ADAPTER a = AllocAdapter();
    a->HwIoStatusV1 = 0x100;   // as read from "HwIoStatusV1"
    Run([&] {
        SetHwIoErr(a, 0x20000000, 0);
        SetHwIoErr(a, 0x10, 0);
        SetHwIoErr(a, 0x10, 0);
    });
    EXPECT_EQ(a->HwIoStatusV1, 0x20000110u);
    EXPECT_TRUE(HwIsIoErrorActive(a));

    a->HwIoBlockDisabled = 1;   // the diagnostic override
    EXPECT_FALSE(HwIsIoErrorActive(a));
    Run([&] { SetHwIoErr(a, 0x4, 1); });
    EXPECT_FALSE(HwIsIoErrorActive(a));
    EXPECT_EQ(a->HwIoErrorLatched, 1);
}

TEST_F(IoErrorTest, TracesTheReason)
{
    DrvOption = DRV_OPTION_DEBUG_PRINT;
    Host().EnableTrace(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    PMP_ADAPTER a = AllocAdapter();
    Run([&] {
        SetHwIoErr(a, 0x200, 0);
        SetHwIoErr(a, 0xC, 1);
    });
    const std::vector<std::string> expected = {
        "====> SetHwIoErr\n", "HwIoErrV1 Occur, HwIoReason =0x200\n", "<==== SetHwIoErr\n",
        "====> SetHwIoErr\n", "HwIoErrV2 Occur, HwIoReason =0xc\n",   "<==== SetHwIoErr\n",
    };
    auto texts = Host().TraceTexts();
    std::vector<std::string> mine;
    for (const auto& t : texts) {
        if (t.find("SetHwIoErr") != std::string::npos || t.find("HwIoErrV") != std::string::npos) mine.push_back(t);
    }
    EXPECT_EQ(mine, expected);
}

// ---- PCI configuration and MSI-X table recovery -------------------------------------------

class RecoveryTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        device = AddDevice();
        a = AllocAdapter(device);
        MapRegisters(a, device);
        Dev().PokeCfg(0x3C, 1, 11);  // interrupt line as the firmware assigned it
        SaveHeader();
    }
    sim::Device& Dev() { return Host().Device(device); }

    // The copy start-up keeps of the header the recovery restores.
    void SaveHeader()
    {
        a->IsPciExpress = 1;
        a->SavedPciCommand = USHORT(Dev().PeekCfg(0x04, 2));
        a->SavedPciConfig.Bar0Low = USHORT(Dev().PeekCfg(0x10, 2));
        for (unsigned i = 0; i < 4; i++) a->SavedPciConfig.Bar[i] = Dev().PeekCfg(0x18 + 4 * i, 4);
        a->SavedPciConfig.InterruptLine = UCHAR(Dev().PeekCfg(0x3C, 1));
        a->SavedPciConfig.Subsystem = Dev().PeekCfg(0x2C, 4);
        a->SavedPciConfig.Ext164 = Dev().PeekCfg(0x164, 4);
        a->SavedPciConfig.Ext168 = Dev().PeekCfg(0x168, 4);
        a->PciConfigCheckEnabled = 1;
    }

    // A message grant of one message on a four-entry MSI-X table, as start-up records it.
    void GrantOneMessage()
    {
        auto* table = static_cast<sim::MsixTableSpace*>(Dev().GetSpace(sim::Space::MsixTable));
        ASSERT_NE(table, nullptr);
        table->Set(0, 0, 0xFEE00000);
        table->Set(0, 1, 0);
        table->Set(0, 2, 0x4041);
        table->Set(0, 3, 0);
        a->InterruptType = 2;
        a->MsixCapOffset = Dev().MsixCapOffset();
        for (unsigned i = 0; i < 3; i++) a->MsixCapDwords[i] = Dev().PeekCfg(a->MsixCapOffset + 4 * i, 4);
        a->MsixTableSize = USHORT((a->MsixCapDwords[0] >> 16 & 0x7FF) + 1);
        a->MsiMessageAddress[0] = 0xFEE00000;
        a->MsiMessageAddress[1] = 0;
        a->MsiMessageData = 0x4041;
        Run([&] { HwSaveMsixTable(a, TRUE); });
        a->MsiInUse = 1;
    }
    sim::MsixTableSpace* Table() { return static_cast<sim::MsixTableSpace*>(Dev().GetSpace(sim::Space::MsixTable)); }

    int device = -1;
    PMP_ADAPTER a = nullptr;
};

TEST_F(RecoveryTest, LostConfigurationIsRestoredAndLiftsTheBlock)
{
    const uint32_t bar2 = Dev().PeekCfg(0x18, 4);
    ASSERT_NE(a->SavedPciCommand, 0);
    a->HwIoErrorLatched = 1;   // a door timed out while the device was gone
    Dev().LoseConfig();
    ASSERT_NE(Dev().PeekCfg(0x04, 2), a->SavedPciCommand);

    BOOLEAN recovered = FALSE;
    Run([&] { recovered = HwRecoverLostPciConfig(a, TRUE); });
    EXPECT_TRUE(recovered);
    EXPECT_EQ(Dev().PeekCfg(0x04, 2), a->SavedPciCommand);
    EXPECT_EQ(Dev().PeekCfg(0x18, 4), bar2);
    EXPECT_EQ(Dev().PeekCfg(0x10, 2), a->SavedPciConfig.Bar0Low);
    EXPECT_EQ(Dev().PeekCfg(0x3C, 1), 11u);
    EXPECT_EQ(a->HwIoBlockDisabled, 1);
    EXPECT_FALSE(HwIsIoErrorActive(a));
    EXPECT_EQ(a->HwIoStatusV2, 0x1u);
    // Every write waits a microsecond first.
    for (ULONG s : Host().Stalls()) EXPECT_LE(s, 50u);
}

// A function in D1-D3 answers its window with all ones, so a write door polled then runs out
// (its busy flag never clears). That
// access was refused because the function sleeps, not because the device failed: nothing is
// latched (a latch would block the hardware for good after the return to D0), but the door's
// reason is still recorded for the diagnostic queries. The same time-out on a function in D0
// that answers all ones (its memory decoding lost) records the reason and latches, as before,
// and so does a device that is gone (its configuration space answers all ones too, which is no
// power state).
TEST_F(RecoveryTest, ADoorThatRunsOutOnASleepingFunctionMarksNoFailure)
{
    const uint32_t pmcsr = Dev().PmCapOffset() + 4u;
    const uint32_t command = Dev().PeekCfg(0x04, 2);
    enum class Why { Asleep, NoDecoding, Gone };
    const struct {
        const char* Name;
        Why How;
    } rows[] = {{"function in D3hot", Why::Asleep},
                {"function in D0, memory decoding off", Why::NoDecoding},
                {"device gone", Why::Gone}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const bool asleep = row.How == Why::Asleep;
        a->HwIoErrorLatched = 0;
        a->HwIoStatusV1 = 0;
        a->HwIoErrV1Flags[8] = 0;
        if (row.How == Why::Asleep) {
            Dev().CfgWrite(pmcsr, 2, 0x0003);
        } else if (row.How == Why::NoDecoding) {
            Dev().PokeCfg(0x04, 2, command & ~0x2u);
        } else {
            Dev().SetGone(true);
        }
        Run([&] { HwExtMacWrite(a, EXT_MAC_SPACE_MAC, 0x90, 0x12345678); });
        EXPECT_EQ(a->HwIoErrorLatched, asleep ? 0 : 1);
        EXPECT_EQ(a->HwIoStatusV1, 0x100u) << "EXT_MAC write time-out";
        EXPECT_EQ(a->HwIoErrV1Flags[8], 1);
        Dev().SetGone(false);
        Dev().CfgWrite(pmcsr, 2, 0x0000);
        Dev().PokeCfg(0x04, 2, command);
    }
}

TEST_F(RecoveryTest, ParaMaskBit3RestoresOnlyTheCommandWord)
{
    a->HwParaMask = HwParaMaskPciConfigWrite;
    Dev().LoseConfig();
    const uint32_t lostBar = Dev().PeekCfg(0x18, 4);
    BOOLEAN recovered = FALSE;
    Run([&] { recovered = HwRecoverLostPciConfig(a, TRUE); });
    EXPECT_TRUE(recovered);
    EXPECT_EQ(Dev().PeekCfg(0x04, 2), a->SavedPciCommand);
    EXPECT_EQ(Dev().PeekCfg(0x18, 4), lostBar);
    EXPECT_EQ(a->HwIoBlockDisabled, 1);
    EXPECT_EQ(a->HwIoStatusV2, 0x1u);
}

TEST_F(RecoveryTest, NothingToRecover)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"command intact, other words lost", [&] {
             const uint32_t command = Dev().PeekCfg(0x04, 2);
             Dev().LoseConfig();
             Dev().PokeCfg(0x04, 2, command);
         }},
        {"not PCI Express", [&] { a->IsPciExpress = 0; Dev().LoseConfig(); }},
        {"header never saved", [&] { a->PciConfigCheckEnabled = 0; Dev().LoseConfig(); }},
        {"command unreadable", [&] { Host().DeviceKnobsOf(device).ShortBusRead[0x04] = 1; Dev().LoseConfig(); }},
    };
    for (const auto& tc : cases) {
        SaveHeader();
        tc.arrange();
        const uint32_t writesBefore = Host().CallCount("NdisMSetBusData");
        BOOLEAN recovered = TRUE;
        Run([&] { recovered = HwRecoverLostPciConfig(a, TRUE); });
        EXPECT_FALSE(recovered) << tc.what;
        EXPECT_EQ(Host().CallCount("NdisMSetBusData"), writesBefore) << tc.what;
        EXPECT_EQ(a->HwIoBlockDisabled, 0) << tc.what;
        Host().DeviceKnobsOf(device).ShortBusRead.clear();
        Dev().PokeCfg(0x04, 2, a->SavedPciCommand);
    }
}

// Each table entry is compared with its own saved copy: the granted message comes back in
// entry 0, and the unused entries return to what they held, still masked, instead of
// receiving copies of the granted message.
TEST_F(RecoveryTest, MsixTableEntriesAreRestoredFromTheirOwnCopies)
{
    GrantOneMessage();
    ASSERT_EQ(a->MsixTableSize, 4);
    const uint32_t unusedControl = Table()->Get(2, 3);
    ASSERT_EQ(unusedControl & 1, 1u) << "an unused entry is masked";

    Dev().LoseConfig();   // the table resets with the configuration
    BOOLEAN recovered = FALSE;
    Run([&] { recovered = HwRecoverLostPciConfig(a, TRUE); });
    EXPECT_TRUE(recovered);

    EXPECT_EQ(Table()->Get(0, 0), 0xFEE00000u);
    EXPECT_EQ(Table()->Get(0, 2), 0x4041u);
    EXPECT_EQ(Table()->Get(0, 3), 0u);
    for (uint16_t e = 1; e < 4; e++) {
        EXPECT_EQ(Table()->Get(e, 0), 0u) << e;
        EXPECT_EQ(Table()->Get(e, 2), 0u) << e;
        EXPECT_EQ(Table()->Get(e, 3), unusedControl) << e;
    }
    for (unsigned i = 0; i < 3; i++) EXPECT_EQ(Dev().PeekCfg(a->MsixCapOffset + 4 * i, 4), a->MsixCapDwords[i]) << i;
    EXPECT_EQ(a->HwIoStatusV2, 0x3u);
    EXPECT_EQ(a->HwIoErrorLatched, 0);

    // Intact now: nothing to rewrite, nothing recorded.
    a->HwIoStatusV2 = 0;
    BOOLEAN changed = TRUE;
    Run([&] { changed = HwRestoreMsixTable(a, TRUE); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(a->HwIoStatusV2, 0u);
}

TEST_F(RecoveryTest, MsixRestoreRewritesOnlyTheWordsThatDiffer)
{
    GrantOneMessage();
    Table()->Set(0, 2, 0x9999);     // data of the granted message corrupted
    Table()->Set(3, 3, 0);          // an unused entry unmasked
    BOOLEAN changed = FALSE;
    Run([&] { changed = HwRestoreMsixTable(a, FALSE); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(Table()->Get(0, 2), 0x4041u);
    EXPECT_EQ(Table()->Get(3, 3) & 1, 1u);
    EXPECT_EQ(a->HwIoStatusV2, 0x2u);
}

TEST_F(RecoveryTest, MsixRestoreNeedsAMessageGrantAndASavedEntry)
{
    GrantOneMessage();
    Table()->Set(0, 2, 0x9999);
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"line-based interrupt", [&] { a->InterruptType = 1; }},
        {"not armed", [&] { a->MsiInUse = 0; }},
        {"no message recorded", [&] {
             a->MsiMessageAddress[0] = 0;
             a->MsiMessageData = 0;
         }},
    };
    for (const auto& tc : cases) {
        tc.arrange();
        BOOLEAN changed = TRUE;
        Run([&] { changed = HwRestoreMsixTable(a, TRUE); });
        EXPECT_FALSE(changed) << tc.what;
        EXPECT_EQ(Table()->Get(0, 2), 0x9999u) << tc.what;
        a->InterruptType = 2;
        a->MsiInUse = 1;
        a->MsiMessageAddress[0] = 0xFEE00000;
        a->MsiMessageData = 0x4041;
    }
}

// Start-up records the grant and restores at once, without saving the table itself: that
// first restore takes each entry's own copy, so a later restore still puts every entry back.
TEST_F(RecoveryTest, FirstRestoreTakesTheCopiesOfTheUnusedEntries)
{
    GrantOneMessage();
    std::memset(a->MsixSavedTable, 0, sizeof(a->MsixSavedTable));
    const uint32_t unusedControl = Table()->Get(1, 3);
    Table()->Set(0, 2, 0x9999);     // the grant is what entry 0 must hold
    BOOLEAN changed = FALSE;
    Run([&] { changed = HwRestoreMsixTable(a, TRUE); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(Table()->Get(0, 2), 0x4041u);

    Table()->Set(1, 3, 0);          // an unused entry unmasked behind the driver's back
    Run([&] { changed = HwRestoreMsixTable(a, TRUE); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(Table()->Get(1, 3), unusedControl);
    EXPECT_EQ(Table()->Get(0, 2), 0x4041u);
}

}  // namespace
}  // namespace qxe::test
