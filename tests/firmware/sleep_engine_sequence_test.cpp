// The sleep engines' set-up at low-power entry written whole: per engine type and mode, every
// write in every register space, in order, against the sequence typed from the hardware
// description (sleep_engine_sequences.h), with the registers the set-up reads and writes back
// preset so that each read-modify-write shows its bits.

#include <qxe_spaces.h>

#include "firmware/sleep_engine_sequences.h"
#include "firmware/sleep_offloads.h"
#include "phy_mac/phy_mac_fixture.h"

namespace qxe::test {
namespace {

using namespace sleep_seq;

// Checks, for ZLK, keep-alive and Teredo, that programming a sleep engine produces exactly the
// expected register writes in order. Each table row starts a fresh adapter with preset registers,
// fills the adapter's offload fields, runs one HwProgram routine at DISPATCH_LEVEL and compares
// the logged writes with the sequence built from the same row. The adapter pointer and the access
// trace are shared by the steps, so a row has to collect its log before clearing it and must end
// with Next before another adapter is started.
class SleepEngineSequenceTest : public PhyMacTest {
protected:
    void TearDown() override
    {
        // The keep-alive test installs a lock context on the trace; dropping it here covers a test
        // body that ends before its own reset.
        AccessTrace().SetWriteContext(nullptr);
        AccessTrace().ClearWriteLog();
        PhyMacTest::TearDown();
    }

    void StartEngine(int chip)
    {
        Start(chip);
        a->AspmControlEnabled = 1;
        a->OffloadUsesCsrD3Bit7 = 1;
        a->OffloadCsrD3Bit7Hold = 0;
        // The presets leave bits set beside those the engines change, so a plain overwrite would
        // show up as a mismatch: 0x6E goes from 0xC3 to 0x83, losing bit 6 alone.
        Dev().PokeReg(0xD3, 1, 0x04);
        Dev().PokeReg(0x6E, 1, 0xC3);
        Dev().PokeReg(0xF2, 1, 0xC1);
        Dev().PokeReg(0xE0, 2, 0x0022);
        Dev().PokeReg(0x56, 1, 0xFF);
        Dev().PokeReg(0x53, 1, 0xDF);
        Space(sim::Space::ExtMac).Set(0xDC, 0x8021A501);
        Space(sim::Space::ExtMac).Set(0x5F0, 0x00005A5F);
        Space(sim::Space::ExtMac).Set(0x174, 0x00000042);
        const std::pair<uint32_t, uint16_t> ocp[] = {{0xE8DE, 0x8001}, {0xC0BE, 0x1001}, {0xC0C0, 0x0101},
                                                     {0xC0B6, 0x0003}, {0xE90A, 0xFFFF}, {0xE85A, 0x00C0},
                                                     {0xE0C0, 0x1234}};
        for (const auto& [address, value] : ocp) models.MacOcp->Set(address, value);
    }

    WriteLines Written(const std::function<void()>& program)
    {
        // Marking after StartEngine keeps the writes of adapter start-up out of the compared
        // sequence.
        AccessTrace().Mark("engine");
        Run(program, DISPATCH_LEVEL);
        WriteLines out = LoggedLines(AccessTrace(), "engine", Dev().Index());
        AccessTrace().ClearWriteLog();
        return out;
    }

    void Next()
    {
        FreeAdapter(a);
        // The adapter is already freed, so no stale pointer may remain for the next Start or for
        // TearDown.
        a = nullptr;
        ResetHost();
    }
};

// N comes from the destination array, so the source must hold at least N bytes; extra ones are
// ignored.
template <size_t N>
void Copy(UCHAR (&to)[N], const std::vector<unsigned char>& from)
{
    std::copy(from.begin(), from.begin() + N, to);
}

TEST_F(SleepEngineSequenceTest, ZlkEachTypeWritesItsSetUpWhole)
{
    // Without a DHCP timeout, types 1, 3 and 4 skip the four count writes, while type 5 still
    // makes them with zero. With one, the count 125000 (0x1E848) is split into 0xE848 and 0x0001.
    const ZlkRow rows[] = {
        {"42 type 1, acknowledgement match, DHCP count", 42, 1, 1, true},
        {"42 type 1, no acknowledgement match, no DHCP timeout", 42, 1, 0, false},
        {"43 type 3, DHCP count", 43, 3, 1, true},
        {"61 type 4, no DHCP timeout", 61, 4, 1, false},
        {"62 type 4, no acknowledgement match, DHCP count", 62, 4, 0, true},
        {"59 type 5, no DHCP timeout: the count written 0", 59, 5, 1, false},
        {"59 type 5, no acknowledgement match, DHCP count", 59, 5, 0, true},
    };
    for (const ZlkRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartEngine(row.Chip);
        a->ZlkOffloadStyle = row.Type;
        a->ZlkOffloadActive = 1;
        Copy(a->ZlkMacAddress, {kMac, kMac + 6});
        Copy(a->ZlkIpAddress, {kIp, kIp + 4});
        a->ZlkPort[0] = kPort[0];
        a->ZlkPort[1] = kPort[1];
        // These lengths go into the length word only (0x0204); all 100 bytes of both packets are
        // still expected.
        a->ZlkContentLength[0] = 4;
        a->ZlkContentLength[1] = 2;
        Copy(a->ZlkContent[0], Packet(0));
        Copy(a->ZlkContent[1], Packet(1));
        a->ZlkContentInterval = kZlkInterval;
        a->ZlkAckControl = static_cast<USHORT>(row.AckControl);
        Copy(a->ZlkAckPacketInfo, AckInfo());
        a->ZlkAckPacketInfoLength = 64;
        Copy(a->ZlkWakePacketInfo, WakeInfo());
        a->ZlkWakePacketInfoLength = 10;
        // The value is stored in every row, so ZlkDhcpTimeoutSet alone decides whether a count is
        // programmed.
        a->ZlkDhcpTimeout = kZlkDhcpTimeout;
        a->ZlkDhcpTimeoutSet = row.Dhcp;
        const WriteLines written = Written([&] { HwProgramZlkOffload(a, TRUE); });
        EXPECT_TRUE(SameWrites(written, ForChip(row.Chip, ZlkExpected(row))));
        Next();
    }
}

TEST_F(SleepEngineSequenceTest, KeepAliveEachTypeAndModeWritesItsSetUpWhole)
{
    // The last column is a bit mask of slots: 1 gives the length word 0x0020, 2 gives 0x3000 and 3
    // gives 0x3020.
    const KeepAliveRow rows[] = {
        {"42 type 1, keep-alive", 42, 1, false, 3},
        {"42 type 1, timer request: type 1 has no timer mode", 42, 1, true, 3},
        {"58 type 2, keep-alive", 58, 2, false, 3},
        {"58 type 2, timer, slot 1 without network information", 58, 2, true, 1},
        {"43 type 3, keep-alive", 43, 3, false, 3},
        {"43 type 3, timer, slot 0 without network information", 43, 3, true, 2},
        {"59 type 4, keep-alive, slot 1 without network information", 59, 4, false, 1},
        {"59 type 4, timer", 59, 4, true, 3},
    };
    for (const KeepAliveRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartEngine(row.Chip);
        a->KeepAliveOffloadStyle = row.Type;
        // Exactly one of the two requests is set, which selects between keep-alive and timer mode.
        a->KeepAliveRequestA = !row.TimerMode;
        a->KeepAliveRequestB = row.TimerMode;
        Copy(a->KeepAliveMacAddress, {kMac, kMac + 6});
        Copy(a->KeepAliveIpAddress, {kIp, kIp + 4});
        // Ports and lengths are filled for both slots whatever the mask, so a zero or a missing
        // port write can only come from KeepAliveSlotValid.
        a->KeepAlivePort[0] = kPort[0];
        a->KeepAlivePort[1] = kPort[1];
        a->KeepAliveLength[0] = 0x20;
        a->KeepAliveLength[1] = 0x30;
        a->KeepAliveSlotValid = row.SlotValid;
        Copy(a->KeepAlivePacket[0], Packet(0));
        Copy(a->KeepAlivePacket[1], Packet(1));
        Copy(a->WakeMatchData, Match());
        a->WakeMatchLength = 120;
        a->TimerWakeValue = kTimerWake;
        SequenceOptions options;
        // Written takes no options, so this test logs by hand: the lines also carry which of these
        // two locks was held, and a write under the wrong lock fails the comparison.
        options.Locks = {"ExtMacLock", "MacOcpLock"};
        AccessTrace().SetWriteContext(HeldLockContext);
        AccessTrace().Mark("engine");
        Run([&] { HwProgramKeepAliveOffload(a, TRUE); }, DISPATCH_LEVEL);
        const WriteLines written = LoggedLines(AccessTrace(), "engine", Dev().Index(), options);
        AccessTrace().SetWriteContext(nullptr);
        AccessTrace().ClearWriteLog();
        EXPECT_TRUE(SameWrites(written, ForChip(row.Chip, KeepAliveExpected(row))));
        // Types 3 and 4 are the ones whose sequence clears bit 6 of 0xF2 (0xC1 to 0x81), and the
        // flag must record that.
        if (row.Type >= 3) EXPECT_EQ(a->SleepOffloadUsesCsrF2Bit6, 1);
        Next();
    }
}

TEST_F(SleepEngineSequenceTest, TeredoEachTypeWritesItsSetUpWhole)
{
    // Word 0x174 is preset to 0x0042: types 3 and 4 replace it, while type 5 ORs in 0x8100, giving
    // 0x8142.
    const TeredoRow rows[] = {
        {"43 type 3: word 0x174 := 0x0001", 43, 3, 0x0001},
        {"46 type 4: word 0x174 := 0x0100", 46, 4, 0x0100},
        {"61 type 5: word 0x174 keeps its bits, 8 and 15 set", 61, 5, 0x8142},
    };
    for (const TeredoRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartEngine(row.Chip);
        a->TeredoRsOffloadStyle = row.Type;
        // Bytes 10 and 11 (0x34, 0x12) come out as port word 0x1234, and the 16 bytes from offset
        // 12 as the dwords at 0x2C8 to 0x2D4.
        Copy(a->TeredoInfo, sleep_seq::TeredoInfo());
        Copy(a->TeredoRsPacket, RsPacket());
        const WriteLines written = Written([&] { HwProgramTeredoRsOffload(a, TRUE); });
        EXPECT_TRUE(SameWrites(written, ForChip(row.Chip, TeredoExpected(row))));
        EXPECT_EQ(a->SleepOffloadUsesCsrF2Bit6, 1);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
