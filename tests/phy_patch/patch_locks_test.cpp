// The register-sequence locks of the patch loads on the return to D0: every write of the MAC
// microcontroller patch of ChipType 43 (its four pre-writes first) under MacOcpLock, and the
// eFuse read that picks ChipType 38's PHY image under EfuseLock inside PhyAccessLock, released
// before the download. At start-up (no lock asked for) none is taken.
#include "firmware/mac_mcu_patch.h"
#include "phy_patch/phy_patch_fixture.h"

namespace qxe::test {
namespace {

class PatchLocksTest : public PhyPatchTest {
protected:
    void SetUp() override
    {
        PhyPatchTest::SetUp();
        AccessTrace().ClearWriteLog();
    }
    void TearDown() override
    {
        AccessTrace().SetWriteContext(nullptr);
        AccessTrace().ClearWriteLog();
        PhyPatchTest::TearDown();
    }
    // Each logged write carries the patch locks the processor held at it.
    void WatchLocks()
    {
        PMP_ADAPTER adapter = a;
        AccessTrace().SetWriteContext([this, adapter] {
            std::string held;
            if (Host().SpinLockHeld(&adapter->PhyAccessLock)) held += "phy ";
            if (Host().SpinLockHeld(&adapter->EfuseLock)) held += "efuse ";
            if (Host().SpinLockHeld(&adapter->MacOcpLock)) held += "ocp ";
            return held;
        });
        AccessTrace().Mark("load");
    }
    std::vector<sim::LoggedWrite> Logged(sim::LogSpace space)
    {
        return AccessTrace().WritesSince("load", space, Dev().Index());
    }
};

TEST_F(PatchLocksTest, Chip43McuPatchWritesUnderMacOcpLock)
{
    struct Case {
        const char* Name;
        BOOLEAN TakeLock;
        KIRQL Irql;
        const char* Held;
    };
    const Case cases[] = {
        {"return to D0", TRUE, PASSIVE_LEVEL, "ocp "},
        {"return to D0 at dispatch level", TRUE, DISPATCH_LEVEL, "ocp "},
        {"start-up", FALSE, PASSIVE_LEVEL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Start(43);
        ASSERT_EQ(a->SkipMacMcuPatch, 0);
        WatchLocks();
        Run([&] { HwLoadMacMcuPatch(a, c.TakeLock); }, c.Irql);
        const auto writes = Logged(sim::LogSpace::MacOcp);
        ASSERT_GT(writes.size(), 4u);
        // The pre-writes of ChipType 43 come first.
        const std::pair<uint32_t, uint32_t> pre[] = {{0xE43C, 0}, {0xE43E, 0}, {0xE434, 0x0004}, {0xE43C, 0x0004}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(writes[i].Address, pre[i].first) << i;
            EXPECT_EQ(writes[i].Value, pre[i].second) << i;
        }
        for (const sim::LoggedWrite& w : writes) EXPECT_EQ(w.Context, c.Held) << w.Line();
        EXPECT_TRUE(Host().Failures().empty());
        AccessTrace().SetWriteContext(nullptr);
        AccessTrace().ClearWriteLog();
        Next();
    }
}

TEST_F(PatchLocksTest, Chip38EfuseReadUnderEfuseLockOnTheD0Path)
{
    struct Case {
        const char* Name;
        bool D0;
        uint8_t Efuse34;
        size_t Table42;   // variant A loads the seven-word table
    };
    const Case cases[] = {
        {"return to D0, variant A", true, 12, 7},
        {"return to D0, variant B", true, 0, 0},
        {"start-up, variant A", false, 12, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartClause22(38);
        Patch().AnswerAsChip(38);
        models.Efuse->SetByte(34, c.Efuse34);
        WatchLocks();
        if (c.D0) {
            Run([&] {
                NdisAcquireSpinLock(&a->PhyAccessLock);
                HwPhyApplyPatch(a, 0, TRUE);
                NdisReleaseSpinLock(&a->PhyAccessLock);
            }, DISPATCH_LEVEL);
        } else {
            Run([&] { HwPhyApplyPatch(a, 0, FALSE); });
        }
        EXPECT_EQ(Patch().Table42().size(), c.Table42);
        EXPECT_EQ(a->PhyPatchLoaded, 1);
        // The eFuse command (its register in the window) under EfuseLock inside PhyAccessLock;
        // every PHY write after it under PhyAccessLock alone.
        size_t efuseCommands = 0;
        size_t phyWrites = 0;
        for (const sim::LoggedWrite& w : Logged(sim::LogSpace::Any)) {
            if (w.Space != sim::LogSpace::Phy && w.Address == 0xDC) {
                ++efuseCommands;
                EXPECT_EQ(w.Context, c.D0 ? "phy efuse " : "") << w.Line();
            } else if (w.Space == sim::LogSpace::Phy) {
                ++phyWrites;
                EXPECT_EQ(w.Context, c.D0 ? "phy " : "") << w.Line();
            }
        }
        EXPECT_EQ(efuseCommands, 1u);
        EXPECT_GT(phyWrites, 1000u);
        EXPECT_TRUE(Host().Failures().empty());
        AccessTrace().SetWriteContext(nullptr);
        AccessTrace().ClearWriteLog();
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
