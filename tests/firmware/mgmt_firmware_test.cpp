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
        // The semaphore: the firmware's flag looked at for about 20 ms, reason 0x20000000
        // recorded without a latch, and the driver proceeds as owner; the release still passes
        // the turn first. With the firmware still holding, the next acquire looks once.
        fw->ClearLog();
        const uint32_t own = chip <= 53 ? 0x17 : chip == 54 ? 0x07 : 0x114;
        const uint32_t peer = chip <= 53 ? 0x16 : chip == 54 ? 0x06 : 0x110;
        const FW_ROUTINE routine(a);
        const uint64_t begun = Host().Now();
        Run([&] { HwAcquireOobSemaphore(a, FALSE); });
        EXPECT_GE(Host().Now() - begun, 20000u);
        EXPECT_LT(Host().Now() - begun, 25000u);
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
        const uint32_t peerReads = fw->Reads(peer);
        const uint64_t again = Host().Now();
        Run([&] { HwAcquireOobSemaphore(a, FALSE); });
        EXPECT_EQ(fw->Reads(peer), peerReads + 1);
        EXPECT_LT(Host().Now() - again, 500u);
        Next();
    }
}

// A firmware that answers is waited for however long its window takes: three looks at its flag
// and two at its turn; on ChipType 51 each of them costs the window's 2 ms kick. And one that
// holds the window 10 ms, on ChipType 51 (five looks or so) and 57 (some hundreds): the turn is
// the firmware's (the driver's last release left it so), so the driver steps back while the
// firmware is in and takes the window once it lets go, with no time-out recorded.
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
        Run([&] {
            HwAcquireOobSemaphore(a, FALSE);
            HwReleaseOobSemaphore(a, FALSE);
        }, DISPATCH_LEVEL);
        fw->ClearLog();
        fw->SetPeerBusy(row.PeerReads, row.TurnReads);
        if (row.HoldUs != 0) fw->HoldSemaphoreFor(row.HoldUs);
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

// The OOB semaphore's window held for ever: one acquire waits about 20 ms, and until the
// firmware is seen to let go the rest of that routine's acquires look once, whatever routine
// begins, runs the wait out itself and ends on another processor meanwhile; the next routine
// waits again (one bounded wait per routine). A firmware that held the window past the bound
// once, then holds it 5 ms as a healthy one may: the next routine's acquire waits that out, and
// so does the one after a firmware that let go meanwhile.
TEST_F(MgmtFirmwareTest, OobSemaphoreLooksOnceForTheRestOfTheRoutine)
{
    StartDash(52);
    const FwLayout f = LayoutOf(52);
    auto acquire = [&](unsigned processor = 0) {
        const uint64_t start = Host().Now();
        Host().RunAt(DISPATCH_LEVEL, [&] { HwAcquireOobSemaphore(a, FALSE); }, processor);
        Host().RunAt(DISPATCH_LEVEL, [&] { HwReleaseOobSemaphore(a, FALSE); }, processor);
        return Host().Now() - start;
    };
    fw->HoldSemaphoreFor(MgmtFirmwareModel::kHoldForever);
    {
        const FW_ROUTINE routine(a);
        const uint64_t first = acquire();
        EXPECT_GE(first, 20000u);
        EXPECT_LT(first, 25000u);
        const uint32_t peerReads = fw->Reads(f.Peer);
        EXPECT_LT(acquire(), 500u);
        EXPECT_EQ(fw->Reads(f.Peer), peerReads + 1);
        Host().RunAt(DISPATCH_LEVEL, [&] {
            const FW_ROUTINE other(a);
            EXPECT_GE(acquire(1), 20000u);
        }, 1);
        EXPECT_LT(acquire(), 500u);
    }
    {
        const FW_ROUTINE routine(a);
        const uint64_t again = acquire();
        EXPECT_GE(again, 20000u);
        EXPECT_LT(again, 25000u);
        EXPECT_LT(acquire(), 500u);
    }

    // Held past the bound once, then 5 ms: no acquire in between saw it let go.
    fw->HoldSemaphoreFor(40000);
    {
        const FW_ROUTINE routine(a);
        EXPECT_GE(acquire(), 20000u);
    }
    Host().AdvanceTime(3000000);
    fw->HoldSemaphoreFor(5000);
    {
        const FW_ROUTINE routine(a);
        EXPECT_GE(acquire(), 5000u);
        EXPECT_FALSE(fw->HoldsWindow());
    }

    fw->HoldSemaphoreFor(0);   // in and out at once
    {
        const FW_ROUTINE routine(a);
        acquire();
        fw->HoldSemaphoreFor(5000);
        EXPECT_GE(acquire(), 5000u);
        EXPECT_FALSE(fw->HoldsWindow());
    }

    // The routine that ran a 40-ms hold out, once one of its acquires found the window free
    // again, waits the next hold out too.
    {
        const FW_ROUTINE routine(a);
        fw->HoldSemaphoreFor(40000);
        EXPECT_GE(acquire(), 20000u);
        Host().AdvanceTime(30000);
        acquire();
        fw->HoldSemaphoreFor(5000);
        EXPECT_GE(acquire(), 5000u);
        EXPECT_FALSE(fw->HoldsWindow());
    }
}

// The model's side of the rule: both parties in the OOB semaphore's window (the driver's flag
// up, the firmware in) is a verifier failure while the firmware holds the window as a healthy
// firmware may (its first 10 ms); past that the driver's bounded wait may have ended. The
// semaphore's own bytes are where the parties meet; the shared EXT_MAC word 0x5F0 of the second
// generation is guarded too. A driver that takes the semaphore waits and reaches nothing.
TEST_F(MgmtFirmwareTest, TheWindowReachedWhileTheFirmwareHoldsItFailsTheRun)
{
    struct Row {
        const char* Name;
        int Chip;
        uint64_t HeldUs;    // how long the firmware has held the window at the access
        bool Acquire;       // the access follows the driver's acquire
        bool ExtMac;        // the access is the EXT_MAC word, not the status word
        bool Fault;
    };
    const Row rows[] = {
        {"52: own flag raised, status word read at once", 52, 0, false, false, true},
        {"52: the same 9 ms into the hold", 52, 9000, false, false, true},
        {"52: the same 10 ms into the hold", 52, 10000, false, false, false},
        {"52: after the acquire", 52, 0, true, false, false},
        {"55: own flag raised, EXT_MAC word written at once", 55, 0, false, true, true},
        {"55: after the acquire", 55, 0, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        const FwLayout f = LayoutOf(row.Chip);
        std::vector<host::VerifierFailure> seen;
        Host().SetFailureHook([&](const host::VerifierFailure& failure) { seen.push_back(failure); });
        fw->HoldSemaphoreFor(20000);
        ASSERT_TRUE(fw->HoldsWindow());
        Host().AdvanceTime(row.HeldUs);
        Run([&] {
            if (row.Acquire) {
                HwAcquireOobSemaphore(a, FALSE);
            } else {
                HwDashOcpWriteByte(a, f.Own, 1, FALSE);
            }
            if (row.ExtMac) {
                HwExtMacWriteWordEx(a, EXT_MAC_SPACE_MAC, 0x5F0, 0x4F87, FALSE);
            } else {
                (void)HwDashOcpReadWord(a, 0x10, FALSE);
            }
            HwReleaseOobSemaphore(a, FALSE);
        }, DISPATCH_LEVEL);
        Host().SetFailureHook([](const host::VerifierFailure& failure) { ADD_FAILURE() << failure.ToString(); });
        ASSERT_EQ(seen.size(), row.Fault ? 1u : 0u) << (seen.empty() ? "" : seen[0].Message);
        if (row.Fault) {
            EXPECT_EQ(seen[0].Check, "firmware");
            EXPECT_NE(seen[0].Message.find(row.ExtMac ? "EXT_MAC write 0x5f0" : "DASH_OCP read 0x10"), std::string::npos)
                << seen[0].Message;
        }
        Host().ClearFailures();
        Next();
    }

    // A firmware that asks for the window while the driver is in it waits for the release: the
    // driver's accesses meanwhile are its own.
    StartDash(52);
    Run([&] {
        HwAcquireOobSemaphore(a, FALSE);
        fw->HoldSemaphoreFor(5000);
        EXPECT_FALSE(fw->HoldsWindow());
        (void)HwDashOcpReadWord(a, 0x10, FALSE);
        HwReleaseOobSemaphore(a, FALSE);
    }, DISPATCH_LEVEL);
    EXPECT_TRUE(fw->HoldsWindow());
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

// A poll whose semaphore runs out (the firmware took its window between the first poll and the
// second, at a scheduling point of the driver's wait, and keeps it) still reads the status word
// as owner, and the handshake ends there: a firmware that holds its window that long is not
// answering either, and each further poll would wait as long again at DISPATCH_LEVEL. The answer
// that would show at the third poll is not looked for. The next handshake, with the firmware
// still holding, costs no second wait: its acquire looks once, and it ends after the doorbell.
TEST_F(MgmtFirmwareTest, AcknowledgeEndsAtTheFirstSemaphoreTimeOut)
{
    StartDash(52);
    const FW_ROUTINE routine(a);
    fw->SetAnswerAfterReads(3);
    const uint32_t statusHigh = 0x11;
    // The first read of the status word is the clear before the doorbell, the second the first
    // poll.
    std::function<void()> arm = [&] {
        if (fw->Reads(statusHigh) >= 2) {
            fw->HoldSemaphoreFor(MgmtFirmwareModel::kHoldForever);
        } else {
            Host().Schedule(Host().Now() + 1, arm);
        }
    };
    Host().Schedule(Host().Now() + 1, arm);
    Host().ClearStalls();
    const uint64_t start = Host().Now();
    Run([&] { HwDashNotifyFirmware(a, FALSE); });
    EXPECT_LT(Host().Now() - start, 30000u);
    EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, 0x20000000u);
    EXPECT_EQ(fw->Reads(statusHigh), 3u);      // the clear and two polls
    EXPECT_EQ(LongStalls(), std::vector<ULONG>(2, 50)) << "the 100 us after the first poll alone";
    EXPECT_EQ(fw->Byte(statusHigh) & 0x40, 0u);

    const uint32_t doorbells = fw->Doorbells();
    const uint64_t again = Host().Now();
    Run([&] { HwDashNotifyFirmware(a, FALSE); });
    EXPECT_LT(Host().Now() - again, 1000u);
    EXPECT_EQ(fw->Doorbells(), doorbells + 1);
    EXPECT_EQ(fw->Reads(statusHigh), 4u);      // the clear alone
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
// step notation), then the release; every DASH_OCP access inside the window's semaphore. A wait
// that runs out ends after about 20 ms of looks (some hundreds on most chips, a few on ChipType
// 51, whose looks cost 2 ms each): the rows give its repeated steps, their count is what the
// time allowed. With the firmware still holding after such a time-out, the next acquire looks
// once. The wait looks as often as its bound lets it, no more and no less: each look is counted
// at the least time a DASH_OCP access takes (the window's 20-us tail and 1 us; on ChipType 51
// also its 2-ms kick) until 20 ms are counted.
TEST_F(MgmtFirmwareTest, OobSemaphoreTurnWaitAndBoundsWhole)
{
    constexpr uint32_t kNever = MgmtFirmwareModel::kNever;
    constexpr uint32_t kBoundUs = 20000;
    constexpr uint32_t kLookUs = 20 + 1;
    constexpr uint32_t kKickedLookUs = 20 + 1 + 2000;
    // The repeats of `cost` us each that fit before the bound once `counted` us are counted,
    // the one that reaches it included.
    auto upTo = [](uint32_t counted, uint32_t cost) { return (kBoundUs - counted + cost - 1) / cost; };
    struct Row {
        const char* Name;
        int Chip;
        uint32_t PeerReads, TurnReads;   // the firmware's flag up, its turn kept, for that many reads
        const char* Acquire;             // the steps before the repeated ones (all of them when none)
        const char* Repeated;            // repeated until about 20 ms have gone
        const char* After;               // the steps after them
        bool Reason;                     // reason 0x20000000 recorded
        const char* Next;                // a second acquire's steps (null: none made)
        uint32_t Times = 0;              // the repeated steps' count
    };
    const Row rows[] = {
        {"55: the firmware's flag down at once", 55, 0, 0, "own:=1 peer=0", "", "", false, nullptr},
        // The firmware's turn: the driver steps back until it is handed over.
        {"55: flag up for three reads, the firmware's turn for two", 55, 3, 2,
         "own:=1 peer=1 turn=1 own:=0 turn=1 turn=0 own:=1 peer=1 turn=0 peer=1 turn=0 peer=0", "", "", false, nullptr},
        {"54: flag up for two reads, the turn the driver's", 54, 2, 0,
         "own:=1 peer=1 turn=0 peer=1 turn=0 peer=0", "", "", false, nullptr},
        {"52: flag up for one read, the firmware's turn for one", 52, 1, 1,
         "own:=1 peer=1 turn=1 own:=0 turn=0 own:=1 peer=0", "", "", false, nullptr},
        // Each end of the two ranges of semaphore bytes: 51-53 and 55-57 (54 between has its own).
        {"51: the firmware's flag down at once", 51, 0, 0, "own:=1 peer=0", "", "", false, nullptr},
        {"53: flag up for one read, the turn the driver's", 53, 1, 0, "own:=1 peer=1 turn=0 peer=0", "", "", false,
         nullptr},
        {"57: flag up for one read, the firmware's turn for one", 57, 1, 1,
         "own:=1 peer=1 turn=1 own:=0 turn=0 own:=1 peer=0", "", "", false, nullptr},
        // A firmware on ChipType 51 that keeps its flag up about 16 ms (five looks at it) is waited for.
        {"51: the firmware's flag up for five looks, then down", 51, 5, 0,
         "own:=1 peer=1 turn=0 peer=1 turn=0 peer=1 turn=0 peer=1 turn=0 peer=1 turn=0 peer=0", "", "", false, nullptr},
        // The turn never comes back: re-reads for about 20 ms, the reason, and on as owner; the
        // flag was down by then.
        {"55: the firmware keeps its turn", 55, 1, kNever, "own:=1 peer=1 turn=1 own:=0", "turn=1", "own:=1 peer=0",
         true, nullptr, upTo(2 * kLookUs, kLookUs)},
        // The flag never drops: looks for about 20 ms, the reason, and on as owner; the next
        // acquire looks once.
        {"55: the firmware's flag never drops", 55, kNever, 0, "own:=1 peer=1", "turn=0 peer=1", "", true,
         "own:=1 peer=1", upTo(0, 2 * kLookUs)},
        {"51: the firmware's flag never drops", 51, kNever, 0, "own:=1 peer=1", "turn=0 peer=1", "", true,
         "own:=1 peer=1", upTo(0, 2 * kKickedLookUs)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        ASSERT_EQ(a->DashUseFwSemaphore, 1);
        const FwLayout f = LayoutOf(row.Chip);
        fw->SetPeerBusy(row.PeerReads, row.TurnReads);
        const FW_ROUTINE routine(a);
        const uint64_t start = Host().Now();
        Run([&] { HwAcquireOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        const uint64_t took = Host().Now() - start;
        // On every return the driver proceeds as owner.
        EXPECT_EQ(fw->Byte(f.Own), 1u);
        Run([&] { HwReleaseOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        if (row.Next != nullptr) Run([&] { HwAcquireOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        const WriteLines actual = Accesses();
        WriteLines tail = Steps(f, row.After);
        Add(tail, Released(f));
        if (row.Next != nullptr) Add(tail, Steps(f, row.Next));
        WriteLines expected = Steps(f, row.Acquire);
        if (*row.Repeated != '\0') {
            const WriteLines once = Steps(f, row.Repeated);
            const size_t fixed = expected.size() + tail.size();
            ASSERT_GT(actual.size(), fixed);
            const size_t times = (actual.size() - fixed) / once.size();
            EXPECT_EQ(times, row.Times);
            for (size_t i = 0; i < times; ++i) Add(expected, once);
            EXPECT_GE(took, 20000u);
            EXPECT_LT(took, 26000u);
        }
        Add(expected, tail);
        EXPECT_TRUE(SameWrites(actual, expected));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, row.Reason ? 0x20000000u : 0u);
        EXPECT_EQ(a->HwIoErrorLatched, 0);   // recorded, never latched
        Next();
    }
}

// The acknowledge handshake of ChipType 51 and 52: bit 14 of the status word cleared inside the
// OOB semaphore, the doorbell, then polls inside the semaphore, 100 us apart, for about 200 ms
// at most in all (on ChipType 51 each window access costs 2 ms of it). A first acquire that runs
// out is recorded, the driver clears the bit and rings as owner, and the handshake ends there.
TEST_F(MgmtFirmwareTest, AcknowledgeHandshakeWholeWithItsTiming)
{
    constexpr uint32_t kNever = MgmtFirmwareModel::kNever;
    struct Row {
        const char* Name;
        int Chip;
        uint32_t AnswerAt;    // the poll at which bit 14 shows; kNever: never
        uint32_t PeerReads;   // the firmware's flag up for that many reads of it
        unsigned Polls;       // polls of the status word after the doorbell (0: as many as the time allows)
        unsigned Answered;    // the poll that finds bit 14 (0: none)
    };
    const Row rows[] = {
        {"52: answered at the first poll", 52, 1, 0, 1, 1},
        {"52: answered at the third poll", 52, 3, 0, 3, 3},
        {"51: answered at the second poll", 51, 2, 0, 2, 2},
        {"52: never answered: polls for about 200 ms", 52, kNever, 0, 0, 0},
        {"51: never answered: polls for about 200 ms", 51, kNever, 0, 0, 0},
        // The firmware keeps its flag up through the first acquire's 20 ms: that time-out is
        // recorded, the driver clears the bit and rings as owner, and polls no more.
        {"52: the firmware's flag up past the first acquire", 52, 1, kNever, 0, 0},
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
        const uint64_t start = Host().Now();
        Run([&] { HwDashNotifyFirmware(a, TRUE); }, DISPATCH_LEVEL);
        const uint64_t took = Host().Now() - start;
        const WriteLines actual = Accesses();

        const bool flagUp = row.PeerReads != 0;
        WriteLines expected = Steps(f, flagUp ? "own:=1 peer=1" : "own:=1 peer=0");
        // Bit 14 cleared, bit 15 kept; the turn passed back; the doorbell.
        WriteLines clear = Window(f, Access('R', 16, 0x10, 0xC000));
        Add(clear, Window(f, Access('W', 16, 0x10, 0x8000)));
        Add(clear, Released(f));
        Add(clear, Window(f, Access('W', 8, 0x30, 0x01)));
        WriteLines poll = Taken(f);
        Add(poll, Window(f, Access('R', 16, 0x10, 0x8000)));
        Add(poll, Released(f, 1));
        unsigned polls = row.Polls;
        if (flagUp) {
            // The first acquire's passes, as many as its 20 ms allowed.
            const WriteLines pass = Steps(f, "turn=0 peer=1");
            ASSERT_GT(actual.size(), expected.size() + clear.size());
            const size_t passes = (actual.size() - expected.size() - clear.size()) / pass.size();
            for (size_t i = 0; i < passes; ++i) Add(expected, pass);
        } else if (polls == 0) {
            const size_t before = expected.size() + clear.size();
            ASSERT_GT(actual.size(), before);
            polls = static_cast<unsigned>((actual.size() - before) / poll.size());
            EXPECT_LT(polls, 2000u);
            EXPECT_GE(took, 195000u);
            EXPECT_LT(took, 235000u);
        }
        Add(expected, clear);
        for (unsigned p = 1; p <= polls; ++p) {
            Add(expected, Taken(f));
            Add(expected, Window(f, Access('R', 16, 0x10, p == row.Answered ? 0xC000 : 0x8000)));
            Add(expected, Released(f, 1));
        }
        EXPECT_TRUE(SameWrites(actual, expected));
        // 100 us (two stalls of 50) after every poll that finds no answer; ChipType 51's window
        // adds its 2 ms after each command, in stalls of 50 as well.
        const unsigned misses = row.Answered != 0 ? polls - 1 : polls;
        size_t windowStalls = 0;
        if (row.Chip == 51) {
            for (const std::string& line : expected) windowStalls += line.rfind("DASH.OCP ", 0) == 0 ? 40 : 0;
        }
        EXPECT_EQ(LongStalls(), std::vector<ULONG>(2 * misses + windowStalls, 50));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, flagUp ? 0x20000000u : 0u);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
