// The management firmware's control interface against the firmware model: the driver-state
// handshakes of both interface generations, the dead firmware, the OOB semaphore and the
// sibling-function set-up; the OOB semaphore and the acknowledge handshake access by access
// (mgmt_firmware_sequences.h), with their bounded waits at their bounds and the time the
// handshake spends between its polls.
#include <mgmt_firmware_model.h>
#include <phy_patch_model.h>

#include "firmware/mgmt_firmware.h"
#include "firmware/mgmt_firmware_sequences.h"
#include "miniport/data_path_services.h"
#include "miniport/outside_calls.h"
#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

using namespace mgmt_seq;
using sim::MgmtFirmwareModel;
using Log = std::vector<std::string>;

class MgmtFirmwareTest : public PhyMacTest {
protected:
    std::shared_ptr<MgmtFirmwareModel> fw;

    // The chip's firmware is there from power-on; the capability pass finds it enabled.
    void StartDash(int chip)
    {
        Start(chip);
        fw = models.MgmtFirmware;
        ASSERT_NE(fw, nullptr);
        ASSERT_EQ(a->DashEnabled, 1);
        fw->ClearLog();
    }

    // The firmware's log, lifted of the EEPROM pin traffic.
    Log Seen() const
    {
        Log out;
        for (const auto& w : fw->Writes()) out.push_back(MgmtFirmwareModel::Describe(w));
        return out;
    }

    // Every access of the run so far (door registers left out) but the reads other than those of
    // the firmware's space and of the window's semaphore byte 0xD5: the reads that steer.
    WriteLines Accesses()
    {
        WriteLines out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (op.Space == "MMIO" && IsDoorRegister(op.Address, op.Width)) continue;
            const bool steers = op.Space == "DASH.OCP" || (op.Space == "CFG" && op.Address == 0xD5);
            if (!op.Write && !steers) continue;
            char text[64];
            std::snprintf(text, sizeof text, "%s %c%u 0x%x 0x%0*x", op.Space.c_str(), op.Write ? 'W' : 'R', op.Width,
                          op.Address, static_cast<int>(op.Width / 4), op.Value);
            out.push_back(text);
        }
        return out;
    }

    // The driver's stalls of 50 us and more (the window's own stalls are shorter).
    std::vector<ULONG> LongStalls()
    {
        std::vector<ULONG> out;
        for (ULONG s : Host().Stalls()) {
            if (s >= 50) out.push_back(s);
        }
        return out;
    }

    void Next()
    {
        fw.reset();
        FreeAdapter(a);
        a = nullptr;
        ResetHost();
    }
};

TEST_F(MgmtFirmwareTest, DriverStateHandshakeEveryDashChip)
{
    for (int chip = 51; chip <= 57; ++chip) {
        SCOPED_TRACE(chip);
        StartDash(chip);
        Run([&] { HwDashNotifyDriverState(a, TRUE, TRUE); }, DISPATCH_LEVEL);
        Log start, stop;
        if (chip <= 54) {
            // Command 5 in EXT_MAC 0xE8, then the doorbell; the firmware's bit 11 answers.
            start = {"E W1 0xe8 0x5", "O W1 0x30 0x1"};
            stop = {"E W1 0xe8 0x6", "O W1 0x30 0x1"};
            if (chip == 54) {
                start.insert(start.begin(), "R W1 0xd2 0x80");
                stop.push_back("R W1 0xd2 0x0");
            }
        } else {
            start = {"O W1 0x180 0x5", "O W1 0x30 0x1"};
            // Ring towards the firmware stopped, idle acknowledged, ring from it stopped.
            stop = {"R W1 0xf9 0x0", "R W1 0xfb 0x20", "R W1 0xf8 0x0", "O W1 0x180 0x6",
                    "O W1 0x30 0x1"};
        }
        EXPECT_EQ(Seen(), start);
        EXPECT_TRUE(fw->DriverSeen());
        // An acknowledge that is there at the first read ends the wait there.
        const uint32_t answer = chip <= 53 ? 0x11 : chip == 54 ? 0xB9 : 0x124;
        EXPECT_EQ(fw->Reads(answer), 1u);
        fw->ClearLog();
        Run([&] { HwDashNotifyDriverState(a, FALSE, TRUE); }, DISPATCH_LEVEL);
        EXPECT_EQ(Seen(), stop);
        EXPECT_FALSE(fw->DriverSeen());
        EXPECT_EQ(fw->Reads(answer), 1u);
        Next();
    }
}

TEST_F(MgmtFirmwareTest, NothingWithoutEnabledFirmware)
{
    for (int chip : {51, 54, 55}) {
        StartDash(chip);
        a->DashEnabled = 0;
        Run([&] {
            HwDashNotifyDriverState(a, TRUE, TRUE);
            HwDashSetOcp10Bit8(a, TRUE, TRUE);
        });
        EXPECT_TRUE(fw->Writes().empty()) << chip;
        Next();
    }
}

TEST_F(MgmtFirmwareTest, DeadFirmwareBoundedAndDriverGoesOn)
{
    for (int chip : {52, 54, 56}) {
        SCOPED_TRACE(chip);
        StartDash(chip);
        fw->SetDead();
        const uint64_t before = Host().Now();
        Run([&] { HwDashNotifyDriverState(a, TRUE, TRUE); });
        const uint32_t answer = chip <= 53 ? 0x11 : chip == 54 ? 0xB9 : 0x124;
        // Ten reads, 10 ms apart: about 100 ms, then the caller goes on.
        EXPECT_EQ(fw->Reads(answer), 10u);
        const uint64_t spent = Host().Now() - before;
        EXPECT_GE(spent, 100000u);
        EXPECT_LT(spent, 150000u);
        // The semaphore: the firmware's flag looked at once and then in 2000 passes, reason
        // 0x20000000 recorded without a latch, and the driver proceeds as owner; the release
        // still passes the turn first.
        fw->ClearLog();
        const uint32_t own = chip <= 53 ? 0x17 : chip == 54 ? 0x07 : 0x114;
        const uint32_t peer = chip <= 53 ? 0x16 : chip == 54 ? 0x06 : 0x110;
        Run([&] { HwAcquireOobSemaphore(a, FALSE); });
        EXPECT_EQ(fw->Reads(peer), 2001u);
        Run([&] { HwReleaseOobSemaphore(a, FALSE); });
        EXPECT_NE(a->HwIoStatusV1 & 0x20000000u, 0u);
        EXPECT_EQ(a->HwIoErrorLatched, 0);
        const Log log = Seen();
        ASSERT_EQ(log.size(), 3u);
        char ownSet[32];
        std::snprintf(ownSet, sizeof ownSet, "O W1 0x%x 0x1", own);
        EXPECT_EQ(log[0], ownSet);
        EXPECT_NE(log[1].find(chip <= 54 ? "0x9c" : "0x11c"), std::string::npos);  // turn first
        EXPECT_EQ(log[2].substr(0, log[2].size() - 1), std::string(ownSet).substr(0, strlen(ownSet) - 1));
        EXPECT_EQ(log[2].back(), '0');
        Next();
    }
}

// A firmware that answers is waited for however long its window takes: three looks at its flag
// and two at its turn; on ChipType 51 each of them costs the window's 2 ms kick. And one that
// holds the window 10 ms, on ChipType 51 (five looks or so) and 57 (some hundreds): the driver
// steps back while the firmware has the turn and takes the window once it lets go, with no
// time-out recorded.
TEST_F(MgmtFirmwareTest, SemaphoreWaitsForTheFirmwaresTurn)
{
    struct Row {
        int Chip;
        uint32_t PeerReads, TurnReads;   // the firmware's flag up, its turn kept, for that many reads
        uint32_t HoldUs;                 // or the window held for that long
    };
    for (const Row& row : {Row{52, 3, 2, 0}, Row{51, 3, 2, 0}, Row{51, 0, 0, 10000}, Row{57, 0, 0, 10000}}) {
        SCOPED_TRACE(testing::Message() << "chip " << row.Chip << " hold " << row.HoldUs);
        StartDash(row.Chip);
        const FwLayout f = LayoutOf(row.Chip);
        fw->SetPeerBusy(row.PeerReads, row.TurnReads);
        fw->HoldSemaphoreFor(row.HoldUs);
        const uint64_t start = Host().Now();
        Run([&] { HwAcquireOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        EXPECT_GE(Host().Now() - start, uint64_t(row.HoldUs));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, 0u);
        // Own flag raised, lowered while the firmware has its turn, raised again.
        char own[3][32];
        for (unsigned v = 0; v < 3; ++v) std::snprintf(own[v], sizeof own[v], "O W1 0x%x 0x%x", f.Own, v == 1 ? 0 : 1);
        EXPECT_EQ(Seen(), (Log{own[0], own[1], own[2]}));
        EXPECT_EQ(fw->Byte(f.Own), 1u);
        Next();
    }
}

TEST_F(MgmtFirmwareTest, AcknowledgeHandshakeAndBit8)
{
    StartDash(52);
    Run([&] {
        HwDashSetOcp10Bit8(a, TRUE, FALSE);
        HwDashNotifyFirmware(a, FALSE);
    });
    // Bit 8 set, bit 14 cleared by read-modify-write under the semaphore, then the doorbell;
    // the firmware's bit 14 ends the wait.
    const Log log = Seen();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "O W2 0x10 0x8100");  // enabled bit 15 kept, bit 8 set
    EXPECT_EQ(log[1], "O W1 0x17 0x1");
    EXPECT_EQ(log[2], "O W2 0x10 0x8100");
    EXPECT_NE(fw->Byte(0x11) & 0x40, 0u);
    Next();

    // ChipType 51 has a status word but takes no bit 8.
    StartDash(51);
    Run([&] { HwDashSetOcp10Bit8(a, TRUE, FALSE); });
    EXPECT_TRUE(fw->Writes().empty());
}

TEST_F(MgmtFirmwareTest, AcknowledgeClearsTheLastAnswerFirst)
{
    StartDash(51);
    Run([&] { HwDashNotifyFirmware(a, FALSE); });
    ASSERT_NE(fw->Byte(0x11) & 0x40, 0u);  // the firmware's acknowledge, bit 14
    fw->ClearLog();
    Run([&] { HwDashNotifyFirmware(a, FALSE); });
    // Inside the semaphore bit 14 goes (bit 15 stays), the turn passes before the own flag
    // drops (the turn byte lies where the window takes whole dwords), then the doorbell; the
    // first poll finds the new acknowledge.
    const Log log = Seen();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 5),
              (Log{"O W1 0x17 0x1", "O W2 0x10 0x8000", "O W4 0x9c 0x1", "O W1 0x17 0x0", "O W1 0x30 0x1"}));
    EXPECT_EQ(fw->Reads(0x11), 2u);
}

// A poll whose semaphore runs out (the firmware raised its flag again and kept it through the
// 2000 passes) still reads the status word as owner, and the polls go on: the answer that
// shows at the third poll is found. The firmware's flag goes up at a scheduling point of the
// driver's wait between the first poll and the second.
TEST_F(MgmtFirmwareTest, AcknowledgeWaitOutlastsASemaphoreTimeOut)
{
    StartDash(52);
    fw->SetAnswerAfterReads(3);
    const uint32_t statusHigh = 0x11;
    // The first read of the status word is the clear before the doorbell, the second the first
    // poll.
    std::function<void()> arm = [&] {
        if (fw->Reads(statusHigh) >= 2) {
            fw->SetPeerBusy(2001, 0);
        } else {
            Host().Schedule(Host().Now() + 1, arm);
        }
    };
    Host().Schedule(Host().Now() + 1, arm);
    Run([&] { HwDashNotifyFirmware(a, FALSE); });
    EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, 0x20000000u);
    EXPECT_EQ(fw->Reads(statusHigh), 4u);      // the clear and three polls
    EXPECT_NE(fw->Byte(statusHigh) & 0x40, 0u);
}

// A device that reads all ones (its configuration lost a second time: the repair of the first
// loss overrides the I/O block, so no accessor refuses it): the OOB semaphore's flag bytes read
// 0xFF, which no firmware writes. The acquire stops at the first such read and records nothing
// against the firmware, and the acknowledge handshake tells the device nothing more: on
// ChipType 51 every access costs the window's 2 ms kick, at DISPATCH_LEVEL.
TEST_F(MgmtFirmwareTest, DeviceReadingAllOnesEndsTheHandshakeAtOnce)
{
    for (int chip : {51, 52}) {
        SCOPED_TRACE(chip);
        StartDash(chip);
        Dev().LoseConfig();
        ASSERT_TRUE(Call([&] { return HwRecoverLostPciConfig(a, TRUE); }));
        Dev().LoseConfig();
        const uint64_t start = Host().Now();
        Run([&] { HwDashNotifyFirmware(a, TRUE); }, DISPATCH_LEVEL);
        // Two looks: the own flag written, the firmware's read.
        EXPECT_LT(Host().Now() - start, chip == 51 ? 5000u : 500u);
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, 0u);
        Next();
    }
}

// Events the service routine has not read yet (reply ready, bit 2; ring restart, bit 6) stand
// in 0xFB while the stop answer waits for the idle bit and while the reset sets bit 0: each
// write carries its own bit alone, so the events are still there for the service routine.
TEST_F(MgmtFirmwareTest, FirmwareRequestsAnswered)
{
    StartDash(55);
    Dev().PokeReg(0xFB, 1, 0x44);
    Run([&] { HwDashNotifyCode25(a, FALSE); });
    EXPECT_EQ(a->DashFwStopping, 1);
    EXPECT_EQ(Seen(), (Log{"R W1 0xf9 0x0", "R W1 0xfb 0x20", "R W1 0xf8 0x0", "O W4 0x180 0x25",
                           "O W4 0x30 0x1"}));
    EXPECT_EQ(Dev().PeekReg(0xFB, 1), 0x44u);
    fw->ClearLog();
    fw->SetIdleAfterReads(MgmtFirmwareModel::kNever);
    Run([&] {
        HwDashResetFw(a, FALSE);
        HwDashNotifyCode26(a, FALSE);
    });
    EXPECT_EQ(Seen(), (Log{"O W4 0x150 0x20", "O W4 0x150 0x0", "R W1 0xfb 0x1",
                           "O W4 0x80c 0x1000000", "O W4 0x180 0x26", "O W4 0x30 0x1"}));
    EXPECT_EQ(Dev().PeekReg(0xFB, 1), 0x44u);
    EXPECT_EQ(a->DashFwStopping, 1);  // the reset does not resume
}

TEST_F(MgmtFirmwareTest, SiblingFunctionsOfTheSecondGeneration)
{
    StartDash(55);
    auto& fns = OtherFunctions();
    Run([&] {
        HwDashSetFnConfig1004(a, 7, TRUE);
        HwDashSetFnConfig3080(a, 3, TRUE, TRUE);
        HwDashSetFnConfig1044(a, 3, TRUE);
    });
    auto cell = [&](uint8_t f, uint32_t reg) {
        auto it = fns.Cells.find({f, reg});
        return it == fns.Cells.end() ? 0u : it->second;
    };
    for (uint8_t f = 1; f <= 4; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(cell(f, 0x04) & 0x7, 0x7u);
        EXPECT_EQ(cell(f, 0x80) & 0x103, 0x103u);
        // Functions 1-3 to D3hot; function 4 never touched.
        EXPECT_EQ(cell(f, 0x44) & 0x3, f <= 3 ? 0x3u : 0x0u);
    }
    // Function 0 (this one) keeps its power state.
    EXPECT_EQ(Dev().PeekCfg(0x44, 2) & 0x3, 0u);
}

// The acquire as the firmware's flag and turn steer it (mgmt_firmware_sequences.h gives the
// step notation), then the release; every DASH_OCP access inside the window's semaphore.
TEST_F(MgmtFirmwareTest, OobSemaphoreTurnWaitAndBoundsWhole)
{
    constexpr uint32_t kNever = MgmtFirmwareModel::kNever;
    struct Row {
        const char* Name;
        int Chip;
        uint32_t PeerReads, TurnReads;   // the firmware's flag up, its turn kept, for that many reads
        const char* Acquire;
        bool Reason;                     // reason 0x20000000 recorded
    };
    const Row rows[] = {
        {"55: the firmware's flag down at once", 55, 0, 0, "own:=1 peer=0", false},
        // The firmware's turn: the driver steps back until it is handed over.
        {"55: flag up for three reads, the firmware's turn for two", 55, 3, 2,
         "own:=1 peer=1 turn=1 own:=0 turn=1 turn=0 own:=1 peer=1 turn=0 peer=1 turn=0 peer=0", false},
        {"54: flag up for two reads, the turn the driver's", 54, 2, 0,
         "own:=1 peer=1 turn=0 peer=1 turn=0 peer=0", false},
        {"52: flag up for one read, the firmware's turn for one", 52, 1, 1,
         "own:=1 peer=1 turn=1 own:=0 turn=0 own:=1 peer=0", false},
        // Each end of the two ranges of semaphore bytes: 51-53 and 55-57 (54 between has its own).
        {"51: the firmware's flag down at once", 51, 0, 0, "own:=1 peer=0", false},
        {"53: flag up for one read, the turn the driver's", 53, 1, 0, "own:=1 peer=1 turn=0 peer=0", false},
        {"57: flag up for one read, the firmware's turn for one", 57, 1, 1,
         "own:=1 peer=1 turn=1 own:=0 turn=0 own:=1 peer=0", false},
        // The turn never comes back: 2000 re-reads, the reason, and on as owner.
        {"55: the firmware keeps its turn", 55, 1, kNever,
         "own:=1 peer=1 turn=1 own:=0 turn=1x2000 own:=1 peer=0", true},
        // The flag never drops: 2000 more looks at it, the reason, and on as owner.
        {"55: the firmware's flag never drops", 55, kNever, 0, "own:=1 peer=1 [turn=0 peer=1]x2000", true},
        {"51: the firmware's flag up for 2000 looks, then down", 51, 2000, 0,
         "own:=1 peer=1 [turn=0 peer=1]x1999 turn=0 peer=0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        ASSERT_EQ(a->DashUseFwSemaphore, 1);
        const FwLayout f = LayoutOf(row.Chip);
        fw->SetPeerBusy(row.PeerReads, row.TurnReads);
        Run([&] { HwAcquireOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        // On every return the driver proceeds as owner.
        EXPECT_EQ(fw->Byte(f.Own), 1u);
        Run([&] { HwReleaseOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        WriteLines expected = Steps(f, row.Acquire);
        Add(expected, Released(f));
        EXPECT_TRUE(SameWrites(Accesses(), expected));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, row.Reason ? 0x20000000u : 0u);
        EXPECT_EQ(a->HwIoErrorLatched, 0);   // recorded, never latched
        Next();
    }
}

// The acknowledge handshake of ChipType 51 and 52: bit 14 of the status word cleared inside the
// OOB semaphore, the doorbell, then polls inside the semaphore, 100 us apart, at most 2000.
TEST_F(MgmtFirmwareTest, AcknowledgeHandshakeWholeWithItsTiming)
{
    constexpr uint32_t kNever = MgmtFirmwareModel::kNever;
    struct Row {
        const char* Name;
        int Chip;
        uint32_t AnswerAt;    // the poll at which bit 14 shows; kNever: never
        uint32_t PeerReads;   // the firmware's flag up for that many reads of it
        unsigned Polls;       // polls of the status word after the doorbell
        unsigned Answered;    // the poll that finds bit 14 (0: none)
    };
    const Row rows[] = {
        {"52: answered at the first poll", 52, 1, 0, 1, 1},
        {"52: answered at the third poll", 52, 3, 0, 3, 3},
        {"51: answered at the second poll", 51, 2, 0, 2, 2},
        {"52: never answered: 2000 polls", 52, kNever, 0, 2000, 0},
        // The firmware keeps its flag up through the first acquire's 2000 passes: that time-out
        // is recorded, the driver goes on as owner, and the polls that follow find the answer.
        {"52: the firmware's flag up past the first acquire", 52, 1, 2001, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        ASSERT_EQ(a->DashUseFwSemaphore, 1);
        const FwLayout f = LayoutOf(row.Chip);
        models.DashOcp->Set(0x10, 0x0000C000);   // enabled; the last acknowledge still up
        fw->SetAnswerAfterReads(row.AnswerAt);
        fw->SetPeerBusy(row.PeerReads, 0);
        Host().ClearStalls();
        AccessLines().clear();
        Run([&] { HwDashNotifyFirmware(a, TRUE); }, DISPATCH_LEVEL);

        WriteLines expected = Steps(f, row.PeerReads != 0 ? "own:=1 peer=1 [turn=0 peer=1]x2000" : "own:=1 peer=0");
        // Bit 14 cleared, bit 15 kept; the turn passed back; the doorbell.
        Add(expected, Window(f, Access('R', 16, 0x10, 0xC000)));
        Add(expected, Window(f, Access('W', 16, 0x10, 0x8000)));
        Add(expected, Released(f));
        Add(expected, Window(f, Access('W', 8, 0x30, 0x01)));
        for (unsigned poll = 1; poll <= row.Polls; ++poll) {
            Add(expected, Taken(f));
            Add(expected, Window(f, Access('R', 16, 0x10, poll == row.Answered ? 0xC000 : 0x8000)));
            Add(expected, Released(f));
        }
        EXPECT_TRUE(SameWrites(Accesses(), expected));
        // 100 us (two stalls of 50) after every poll that finds no answer; ChipType 51's window
        // adds its 2 ms after each command, in stalls of 50 as well.
        const unsigned misses = row.Answered != 0 ? row.Polls - 1 : row.Polls;
        size_t windowStalls = 0;
        if (row.Chip == 51) {
            for (const std::string& line : expected) windowStalls += line.rfind("DASH.OCP ", 0) == 0 ? 40 : 0;
        }
        EXPECT_EQ(LongStalls(), std::vector<ULONG>(2 * misses + windowStalls, 50));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, row.PeerReads != 0 ? 0x20000000u : 0u);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
