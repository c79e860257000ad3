// The management firmware's OOB semaphore and acknowledge handshake written whole against the
// firmware model: per chip and firmware behaviour, every access of the routine in order (the
// writes, and the reads whose answer decides the next step), the bounded waits at their bounds,
// the failure reason they record and the time the handshake spends between its polls.

#include <mgmt_firmware_model.h>
#include <phy_patch_model.h>

#include "firmware/mgmt_firmware.h"
#include "firmware/mgmt_firmware_sequences.h"
#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

using namespace mgmt_seq;
using sim::MgmtFirmwareModel;

class MgmtFirmwareSequenceTest : public PhyMacTest {
protected:
    std::shared_ptr<MgmtFirmwareModel> fw;

    void StartDash(int chip)
    {
        Start(chip);
        fw = models.MgmtFirmware;
        ASSERT_NE(fw, nullptr);
        ASSERT_EQ(a->DashEnabled, 1);
        ASSERT_EQ(a->DashUseFwSemaphore, 1);
        Host().ClearStalls();
        AccessLines().clear();
    }

    // Every write of the run so far (door registers left out) and the reads of the firmware's
    // space and of the window's semaphore byte 0xD5: the reads that steer the routine.
    WriteLines Accesses()
    {
        WriteLines out;
        for (const phymac::TraceOp& op : phymac::TraceOps()) {
            if (op.Space == "MMIO" && IsDoorRegister(op.Address, op.Width)) continue;
            const bool gate = op.Space == "DASH.OCP" || (op.Space == "CFG" && op.Address == 0xD5);
            if (!op.Write && !gate) continue;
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

constexpr uint32_t kNever = MgmtFirmwareModel::kNever;

WriteLines Repeat(const WriteLines& block, unsigned times)
{
    WriteLines out;
    for (unsigned i = 0; i < times; ++i) Add(out, block);
    return out;
}

struct SemaphoreRow {
    const char* Name;
    int Chip;
    uint32_t PeerReads, TurnReads;   // the firmware's flag up, its turn kept, for that many reads
    WriteLines (*Expected)(const FwLayout&);
    bool Reason;                     // reason 0x20000000 recorded
};

// The acquire as the firmware's flag and turn steer it, then the release.
TEST_F(MgmtFirmwareSequenceTest, OobSemaphoreTurnWaitAndBoundsWhole)
{
    const SemaphoreRow rows[] = {
        {"55: the firmware's flag down at once", 55, 0, 0, [](const FwLayout& f) { return Taken(f); }, false},
        {"55: flag up for three reads, the firmware's turn for two", 55, 3, 2,
         [](const FwLayout& f) {
             WriteLines w = Write8(f, f.Own, 1);
             Add(w, Read8(f, f.Peer, 1));
             // The firmware's turn: step back until it hands the turn over.
             Add(w, Read8(f, f.Turn, 1));
             Add(w, Write8(f, f.Own, 0));
             Add(w, Read8(f, f.Turn, 1));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Write8(f, f.Own, 1));
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Read8(f, f.Peer, 0));
             return w;
         },
         false},
        {"54: flag up for two reads, the turn the driver's", 54, 2, 0,
         [](const FwLayout& f) {
             WriteLines w = Write8(f, f.Own, 1);
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Read8(f, f.Peer, 0));
             return w;
         },
         false},
        {"52: flag up for one read, the firmware's turn for one", 52, 1, 1,
         [](const FwLayout& f) {
             WriteLines w = Write8(f, f.Own, 1);
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 1));
             Add(w, Write8(f, f.Own, 0));
             Add(w, Read8(f, f.Turn, 0));
             Add(w, Write8(f, f.Own, 1));
             Add(w, Read8(f, f.Peer, 0));
             return w;
         },
         false},
        // The turn never comes back: 2000 re-reads, the reason, and on as owner.
        {"55: the firmware keeps its turn", 55, 1, kNever,
         [](const FwLayout& f) {
             WriteLines w = Write8(f, f.Own, 1);
             Add(w, Read8(f, f.Peer, 1));
             Add(w, Read8(f, f.Turn, 1));
             Add(w, Write8(f, f.Own, 0));
             Add(w, Repeat(Read8(f, f.Turn, 1), 2000));
             Add(w, Write8(f, f.Own, 1));
             Add(w, Read8(f, f.Peer, 0));
             return w;
         },
         true},
        // The flag never drops: 2000 more looks at it, the reason, and on as owner.
        {"55: the firmware's flag never drops", 55, kNever, 0,
         [](const FwLayout& f) {
             WriteLines w = Write8(f, f.Own, 1);
             Add(w, Read8(f, f.Peer, 1));
             WriteLines again = Read8(f, f.Turn, 0);
             Add(again, Read8(f, f.Peer, 1));
             Add(w, Repeat(again, 2000));
             return w;
         },
         true},
    };
    for (const SemaphoreRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        const FwLayout f = LayoutOf(row.Chip);
        fw->SetPeerBusy(row.PeerReads, row.TurnReads);
        Run([&] { HwAcquireOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        // On every return the driver proceeds as owner.
        EXPECT_EQ(fw->Byte(f.Own), 1u);
        Run([&] { HwReleaseOobSemaphore(a, FALSE); }, DISPATCH_LEVEL);
        WriteLines expected = row.Expected(f);
        Add(expected, Released(f));
        EXPECT_TRUE(SameWrites(Accesses(), expected));
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, row.Reason ? 0x20000000u : 0u);
        EXPECT_EQ(a->HwIoErrorLatched, 0);   // recorded, never latched
        Next();
    }
}

struct AckRow {
    const char* Name;
    int Chip;
    uint32_t AnswerAt;    // the poll at which bit 14 shows; kNever: never
    bool Dead;            // the firmware holds the semaphore and answers nothing
    unsigned Polls;       // polls of the status word after the doorbell
    unsigned Answered;    // the poll that finds bit 14 (0: none)
};

// The acknowledge handshake of ChipType 51 and 52: bit 14 of the status word cleared inside the
// OOB semaphore, the doorbell, then polls inside the semaphore, 100 us apart, at most 2000.
TEST_F(MgmtFirmwareSequenceTest, AcknowledgeHandshakeWholeWithItsTiming)
{
    const AckRow rows[] = {
        {"52: answered at the first poll", 52, 1, false, 1, 1},
        {"52: answered at the third poll", 52, 3, false, 3, 3},
        {"51: answered at the second poll", 51, 2, false, 2, 2},
        {"52: never answered: 2000 polls", 52, kNever, false, 2000, 0},
        // The semaphore never comes free: its time-out is the end of the handshake (a poll each
        // inside a semaphore the firmware holds would take minutes).
        {"52: the firmware holds its flag", 52, kNever, true, 0, 0},
    };
    for (const AckRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartDash(row.Chip);
        const FwLayout f = LayoutOf(row.Chip);
        models.DashOcp->Set(0x10, 0x0000C000);   // enabled; the last acknowledge still up
        if (row.Dead) {
            fw->SetDead();
        } else {
            fw->SetAnswerAfterReads(row.AnswerAt);
        }
        Run([&] { HwDashNotifyFirmware(a, TRUE); }, DISPATCH_LEVEL);

        WriteLines expected;
        if (row.Dead) {
            expected = Write8(f, f.Own, 1);
            Add(expected, Read8(f, f.Peer, 1));
            WriteLines again = Read8(f, f.Turn, 0);
            Add(again, Read8(f, f.Peer, 1));
            Add(expected, Repeat(again, 2000));
        } else {
            expected = Taken(f);
        }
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
        EXPECT_EQ(a->HwIoStatusV1 & 0x20000000u, row.Dead ? 0x20000000u : 0u);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
