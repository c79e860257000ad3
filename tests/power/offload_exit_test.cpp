// The sleep-offload exit and the pre-sleep clears checked whole: every write of the routine, per
// chip and engine style, against a sequence typed from the controller's documentation
// (offload_exit_sequences.h).

#include "phy_mac/phy_mac_fixture.h"

#include <phy_patch_model.h>

#include "power/offload_exit_sequences.h"
#include "power/sleep_offload_exit.h"
#include "support/access_sequence.h"
#include "support/sim_seed.h"

namespace qxe::test {
namespace {

// Runs the routines that stop the sleep engines and clear offload, RSS and wake-capture state on a
// modelled chip, then compares the accesses they made with an expected sequence. A case starts a
// chip through Quiet, enables the engines or options under test, empties the access log, calls one
// routine and reads the log back through Seen. That order matters: Quiet resets many of the fields
// a case sets, and the log must be emptied last so that start-up stays out of the comparison.
// ExpectAroundPatch handles sequences with a microcontroller patch in the middle, whose individual
// writes are not listed.
class OffloadExitTest : public PhyMacSeriesTest {
protected:
    // A chip with every sleep engine and optional step switched off.
    void Quiet(int chip)
    {
        // Starting comes first so that the assignments below replace whatever start-up chose for
        // this chip. A row that then sets one style gets that engine alone.
        Start(chip);
        a->TeredoRsOffloadStyle = 0;
        a->TeredoOffloadType = 0;
        a->KeepAliveOffloadStyle = 0;
        a->ZlkOffloadStyle = 0;
        a->ProtocolOffloadStyle = 0;
        a->RegF2Bit3Capable = 0;
        a->OffloadUsesCsrD3Bit7 = 0;
        a->OffloadCsrD3Bit7Hold = 0;
        a->ShutdownPhyModeStyle = 0;
        a->SleepMcuStep = 0;
        a->SkipMacMcuPatch = 0;
        a->RDBSize = 6;
        a->RxCfgExtraEnable = 0;
        a->RxDescFormat = 1;
        a->AspmTrafficModeA = 0;
        a->ParentBridgeL0sRemoved = 0;
        a->HwOptimize = 0;
        a->MRRSize = 0;
        a->L1L0sLT = 0;
        a->ComboCfgFunction = 0;
    }

    std::vector<std::string> Seen(const std::vector<std::string>& gates = {})
    {
        // Takes the log as it stands at the call, so nothing may touch the chip between the
        // routine and this line.
        return AccessSequence(AccessLines(), Dev(), gates, 1000);
    }
};

// `expected` with kMcuPatch in it matches when `seen` starts with what comes before the marker,
// ends with what follows it, and has only MAC OCP writes between.
void ExpectAroundPatch(const std::vector<std::string>& expected, const std::vector<std::string>& seen)
{
    // Without a marker the whole sequence must match. With one, only the first marker splits the
    // list.
    const auto marker = std::find(expected.begin(), expected.end(), exit_seq::kMcuPatch);
    if (marker == expected.end()) {
        EXPECT_ACCESS_SEQUENCE(expected, seen);
        return;
    }
    const std::vector<std::string> head(expected.begin(), marker);
    const std::vector<std::string> tail(marker + 1, expected.end());
    // Guards the iterator arithmetic below, and the unsigned subtraction in the loop, which would
    // wrap on a short log. With 5 lines before the marker, 3 after it and 12 seen, indices 5 to 8
    // are the patch; with 8 seen the patch is empty, which is accepted.
    ASSERT_GE(seen.size(), head.size() + tail.size()) << SequenceDiff(expected, seen);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + head.size()), head) << SequenceDiff(expected, seen);
    EXPECT_EQ(std::vector<std::string>(seen.end() - tail.size(), seen.end()), tail) << SequenceDiff(expected, seen);
    for (size_t i = head.size(); i < seen.size() - tail.size(); ++i) {
        // A search limited to position 0 is a prefix test: it gives 0 on a match and npos
        // otherwise.
        EXPECT_EQ(seen[i].rfind("OCP.MAC W16 ", 0), 0u) << "in the patch: " << seen[i];
    }
}

TEST_F(OffloadExitTest, ExitStopsEachEngineAndEndsWithTheReceiveAndConfigurationSteps)
{
    for (const exit_seq::ExitRow& row : exit_seq::ExitRows()) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << row.Name << " (ChipType " << chip << ")");
            Quiet(chip);
            a->TeredoRsOffloadStyle = row.TeredoRsStyle;
            a->KeepAliveOffloadStyle = row.KeepAliveStyle;
            a->ZlkOffloadStyle = row.ZlkStyle;
            // Both flags start set only where the row has a ZLK style, so the checks after the
            // exit prove that they were cleared there and not raised elsewhere.
            a->ZlkOffloadActive = row.ZlkStyle != 0;
            a->ZlkDhcpTimeoutSet = row.ZlkStyle != 0;
            a->ProtocolOffloadStyle = row.ProtocolStyle;
            a->RegF2Bit3Capable = row.RegF2Bit3;
            a->OffloadUsesCsrD3Bit7 = row.CsrD3Bit7;
            a->ShutdownPhyModeStyle = row.PhyModeStyle;
            a->SleepMcuStep = row.SleepMcuStep;
            a->ChipSubVariant = row.SubVariant;
            a->AspmTrafficModeA = row.AspmTrafficA;
            // Known starting values make read-modify-write steps visible: a bit cleared from 0xFF,
            // or set in 0x00, shows in the value written back.
            Dev().PokeReg(0xD3, 1, 0xFF);
            Dev().PokeReg(0xF3, 1, 0x00);
            Dev().PokeReg(0x53, 1, 0x01);
            Dev().PokeCfg(0xB3, 1, 0xFF);
            Dev().PokeCfg(0x0C, 1, 0x04);
            models.MacOcp->Set(0xC0BC, 0xFFFF);
            models.MacOcp->Set(0xE8DE, 0x7FFF);
            // EXT_MAC dwords through whatever model holds the space (51-57 keep it beside the
            // management firmware's).
            SeedExtMac(Dev(), 0x174, 4, 0x00000100);
            // Sets the upper word, at 0xDE, to all ones and the lower word to zero. Clearing bits
            // 1 to 4 of the upper word, for example, leaves 0xFFE1 there.
            SeedExtMac(Dev(), 0xDC, 4, 0xFFFF0000);
            models.Phy->Set(1, 27, 0x1230);
            AccessLines().clear();
            Run([&] { HwExitSleepOffload(a, TRUE); }, DISPATCH_LEVEL);
            ExpectAroundPatch(row.Sequence, Seen({"CFG R8 0xb3"}));
            EXPECT_EQ(a->ZlkOffloadActive, 0);
            EXPECT_EQ(a->ZlkDhcpTimeoutSet, 0);
            Next();
        }
    }
}

TEST_F(OffloadExitTest, ProtocolOffloadTablesAreClearedWhole)
{
    for (const exit_seq::TableRow& row : exit_seq::OffloadTableRows()) {
        SCOPED_TRACE(row.Name);
        Quiet(row.Chip);
        a->ProtocolOffloadStyle = row.Style;
        Dev().PokeReg(0xD3, 1, 0x00);
        Dev().PokeReg(0x50, 1, 0x00);
        AccessLines().clear();
        Run([&] { HwClearProtocolOffloadTables(a, TRUE); }, DISPATCH_LEVEL);
        const auto seen = Seen();
        EXPECT_ACCESS_SEQUENCE(row.Sequence, seen);
        Next();
    }
}

TEST_F(OffloadExitTest, RssRegistersAreClearedPerQueueCountAndDescriptorFormat)
{
    for (const exit_seq::RssRow& row : exit_seq::RssRows()) {
        SCOPED_TRACE(row.Name);
        Quiet(46);
        a->RxDescFormatSupported = row.DescFormatSupported;
        a->MaxRssQueues = row.MaxQueues;
        AccessLines().clear();
        Run([&] { HwClearRssSettings(a); });
        const auto seen = Seen();
        EXPECT_ACCESS_SEQUENCE(row.Sequence, seen);
        Next();
    }
}

TEST_F(OffloadExitTest, WakeCaptureIsClearedOnlyWhereTheChipCapturesWakePackets)
{
    for (UCHAR supported : {1, 0}) {
        SCOPED_TRACE(int(supported));
        // Quiet does not touch the two wake-capture fields, so both are set explicitly below.
        Quiet(62);
        a->WakeCaptureStyle = 1;
        a->WakeCaptureSupported = supported;
        Space(sim::Space::ExtMac).Set(0x178, 0xFFFF0000);
        AccessLines().clear();
        Run([&] { HwClearWakePacketCapture(a, TRUE); }, DISPATCH_LEVEL);
        // The style stays 1 in both passes, so the support flag alone decides; without support the
        // log must be empty.
        const auto expected = supported ? exit_seq::CaptureClear() : std::vector<std::string>{};
        const auto seen = Seen();
        EXPECT_ACCESS_SEQUENCE(expected, seen);
        Next();
    }
}

TEST_F(OffloadExitTest, EarlyChipReceiverIsPreparedForSleepWithABoundedPoll)
{
    for (bool fifoBit : {false, true}) {
        SCOPED_TRACE(fifoBit ? "the receiver reports bit 4" : "bit 4 never comes");
        Quiet(7);
        // Raised before the call, because the routine polls for it. In the other pass the bit
        // stays clear and the routine has to give up by itself.
        if (fifoBit) Dev().RaiseInterruptStatus(0x0010);
        AccessLines().clear();
        Run([&] { HwSetupRxForSleepOldChip(a); }, DISPATCH_LEVEL);
        const auto expected = exit_seq::OldChipRxSetup(fifoBit);
        const auto seen = Seen({"MMIO R16 0x3e"});
        EXPECT_ACCESS_SEQUENCE(expected, seen);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
