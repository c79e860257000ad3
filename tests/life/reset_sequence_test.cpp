// The reset handler at its edges: a reset that arrives while the device is in a low-power
// state touches no register at all (it ends at once, the hardware untouched), and
// the bound on the wait for the link after a reset, at both edges of each range of chips.

#include "life/write_log_fixture.h"
#include "phy_mac/power_feature_sequences.h"
#include "support/sim_seed.h"

#include <qxe_spaces.h>

namespace qxe::test {
namespace {

class ResetSequenceTest : public WriteLogLifeTest {};

std::string Hex32(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string Address(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The locks the reset body and the routines it calls name.
const std::vector<std::string> kResetLocks = {
    "Lock", "SendLock", "RecvLock[0]", "RecvLock[1]", "RecvLock[2]", "RecvLock[3]", "ControlRegLock", "TallyLock",
    "HwAccessLock", "PmLock", "ExtMacLock", "MacOcpLock", "PhyAccessLock", "EphyLock"};

#define DATA_PATH "held Lock SendLock RecvLock[0] RecvLock[1] RecvLock[2] RecvLock[3]"
#define CONFIGURE DATA_PATH " ControlRegLock"

// The reset body on ChipType 46 after D0 (receive burst 7, the chip's extra receive bits
// 0x0800, 32-byte descriptors, four receive queues of which one is in use, PHY behind the OCP
// door), every write with its locks, typed from the steps: the interrupt masked; under the
// adapter, send and receive locks the stop (the receive-stop value and the 1 ms of recycling,
// the stop request on the running 0x0C), the data-path stop without the FIFO wait and, with
// ControlRegLock as well, the reset form of the MAC configuration; then the transmit ring
// registers again under SendLock; then, with the adapter, send and receive locks, the PHY
// powered up under PhyAccessLock and its abilities written and auto-negotiation restarted.
// The ring and tally addresses are the ones start-up allocated.
WriteLines ResetBody46(PMP_ADAPTER a)
{
    const std::string txLow = "MMIO W32 0x20 " + Hex32(a->TxDescPa.LowPart);
    const std::string txHigh = "MMIO W32 0x24 " + Hex32(static_cast<uint32_t>(a->TxDescPa.HighPart));
    const WriteLines interruptsOff = {"MMIO W16 0x3c 0x0000", "MMIO W8 0x84 0x00", "MMIO W8 0x85 0x00", "MMIO W8 0xc0 0x00"};
    const WriteLines ack = {"MMIO W16 0x3e 0x0000", "MMIO W8 0x86 0x00", "MMIO W8 0x87 0x00", "MMIO W8 0xc1 0x00"};
    const WriteLines stop = {DATA_PATH, "MMIO W32 0x44 0x00000f00", "wait 1 ms", "MMIO W8 0x37 0x8c",
                             "MMIO W32 0x44 0x00000f00", "MMIO W8 0x37 0x10"};
    // The MAC configuration, reset form (take-lock, ASPM and CLKREQ back on at the end): the
    // software reset with its acknowledgement, the interrupt masked, the tally block.
    WriteLines c = {CONFIGURE, "MMIO W8 0x37 0x10"};
    c.insert(c.end(), ack.begin(), ack.end());
    c.insert(c.end(), interruptsOff.begin(), interruptsOff.end());
    const WriteLines rest = {
        CONFIGURE " TallyLock",
        "MMIO W32 0x14 " + Hex32(static_cast<uint32_t>(a->TallyPa.HighPart)),
        "MMIO W32 0x10 " + Hex32(a->TallyPa.LowPart),
        // The interrupt timers; the wake frames of the 16-slot layout (no CRC fill asked for)
        // and the capture registers; ChipConfigReg5 bits 4-6 and ChipConfigReg3 bit 4.
        CONFIGURE, "MMIO W32 0x58 0x00000000", "MMIO W32 0x5c 0x00000000", "MMIO W32 0x8c 0x00000000",
        "MMIO W32 0xf4 0x00000000",
        CONFIGURE " ExtMacLock", "EXTMAC W32 0x0..0x8c 0x00000000", "EXTMAC W32 0x310..0x31c 0x00000000",
        "EXTMAC W32 0x480..0x4fc 0x00000000",
        CONFIGURE " MacOcpLock", "OCP.MAC W16 0xc140 0xffff",
        CONFIGURE " ExtMacLock", "EXTMAC W16 0x17a 0x0000", "EXTMAC W16 0x52a..0x52e 0x0000",
        "EXTMAC W32 0x530..0x5ac 0x00000000",
        CONFIGURE, "unlocked MMIO W8 0x56 0x01", "unlocked MMIO W8 0x54 0x00",
        // Wake features: the link-change wake off (MAC OCP 0xE0C6 bit 1), magic packet off
        // (EXT_MAC 0xDC bit 16), the protocol-offload tables of style 2, 0x17A bits 3 and 0.
        CONFIGURE " MacOcpLock", "OCP.MAC W16 0xe0c6 0x0000",
        CONFIGURE " ExtMacLock", "EXTMAC W32 0xdc 0x00000001", "EXTMAC W32 0x1f0 0x00000000", "EXTMAC W32 0x258 0x00000000",
        "EXTMAC W16 0x25c 0x0000", "EXTMAC W32 0x260 0x00000000", "EXTMAC W16 0x264 0x0000",
        "EXTMAC W32 0x1f8..0x254 0x00000000", "EXTMAC W16 0x17a 0x0000", "EXTMAC W16 0x17a 0x0000",
        // Receive-side scaling cleared; one queue (word 0xC0 bits 2-4 := 0); the queue
        // registers 0xF0 + 8i and 0xF4 + 8i for i = 1-15; header-data split off.
        "MMIO W32 0x90..0xac 0x00000000", "EXTMAC W32 0x90..0xb8 0x00000000", "EXTMAC W16 0xc0 0x0000",
    };
    c.insert(c.end(), rest.begin(), rest.end());
    for (uint32_t i = 1; i <= 15; i++) {
        c.push_back("EXTMAC W32 " + Address(0xF0 + 8 * i) + " 0xffff0000");
        c.push_back("EXTMAC W32 " + Address(0xF4 + 8 * i) + " 0xffffffff");
    }
    const WriteLines tail = {
        "EXTMAC W16 0xbe 0x0000",
        // ControlWordReg (bit 6 only), the rings, 0x3A0-0x3AC, the receive ring, the frame
        // size, CtrlRegEC, ChipConfigReg3 bit 1.
        CONFIGURE, "MMIO W16 0xe0 0x0040", txLow, txHigh, "MMIO W32 0x28..0x2c 0x00000000",
        CONFIGURE " ExtMacLock", "EXTMAC W32 0x3a0..0x3ac 0x00000000",
        CONFIGURE, "MMIO W32 0xe4 " + Hex32(a->RxDescPa[0].LowPart),
        "MMIO W32 0xe8 " + Hex32(static_cast<uint32_t>(a->RxDescPa[0].HighPart)), "MMIO W16 0xda 0x05f3",
        "MMIO W8 0xec 0x3f", "unlocked MMIO W8 0x54 0x00",
        // The per-chip block of 43-46 ("PPSW" 0; CtrlRegD0 bit 7 stands from start-up).
        CONFIGURE " ExtMacLock", "EXTMAC W32 0xc8 0x00080002", "EXTMAC W8 0xcc 0x38", "EXTMAC W8 0xd0 0x48",
        "EXTMAC W32 0xe8 0x00100006", "EXTMAC W32 0xd4 0x00001f80", "EXTMAC W16 0x5f0 0x4f87",
        CONFIGURE, "MMIO W8 0xd0 0x80", "MMIO W8 0xf2 0x00", "MMIO W8 0xd0 0x80",
        CONFIGURE " ExtMacLock", "EXTMAC W32 0x1b0 0x00000000", "EXTMAC W32 0x2fc 0x00000001",
        // MAC OCP pair of mode 2, value set B.
        CONFIGURE " MacOcpLock", "OCP.MAC W16 0xd3c0 0x03f8", "OCP.MAC W16 0xd3c2 0x0000",
        // L1 style 4: 0x3F2/0x3F5, the MAC OCP words, the timing words and 0x3FA bit 14, the MAC
        // L1 power save (no LTR or OBFF); CtrlRegF1 bit 7 wanted.
        CONFIGURE " ExtMacLock", "EXTMAC W16 0x3f2 0xe600", "EXTMAC W8 0x3f5 0xc0",
        CONFIGURE " MacOcpLock", "OCP.MAC W16 0xe02c 0x1880", "OCP.MAC W16 0xe02e 0x4880",
        CONFIGURE " ExtMacLock", "EXTMAC W16 0x2e8..0x2ec 0x9003", "EXTMAC W16 0x2e2 0x883c",
        "EXTMAC W16 0x2e4 0x8c12", "EXTMAC W16 0x2e6 0x9003", "EXTMAC W16 0x3fa 0x4000", "EXTMAC W16 0x3f2 0xe600",
        CONFIGURE, "MMIO W8 0xf1 0x80",
        // ControlWordReg bits 0-1, CtrlRegE2.
        "MMIO W16 0xe0 0x0040", "MMIO W16 0xe2 0x0000",
        // The advanced-EEE sub-feature off (PHY RAM word 0x8011, CtrlReg1B bits 0-2), EEE off
        // (EXT_MAC 0x1B0 bits 0-1, PHY 0xA43 register 17 bit 4, 0xA5D register 16, CtrlReg1B
        // last), EEE+ off (word 0x1D0), power feature 0x2000 off (0x2FC bit 2).
        CONFIGURE " PhyAccessLock", "OCP.PHY W16 0xa436 0x8011", "OCP.PHY W16 0xa438 0x0000",
        CONFIGURE, "MMIO W8 0x1b 0x00",
        CONFIGURE " ExtMacLock", "EXTMAC W16 0x1b0 0x0000",
        CONFIGURE " PhyAccessLock", "OCP.PHY W16 0xa432 0x0000", "OCP.PHY W16 0xa5d0 0x0000",
        CONFIGURE, "MMIO W8 0x1b 0x00",
        CONFIGURE " ExtMacLock", "EXTMAC W16 0x1d0 0x0002", "EXTMAC W32 0x2fc 0x00000001",
        // Advanced EEE off inside the PHY's patch request (0xB820 bit 4 on, then off).
        CONFIGURE " PhyAccessLock", "OCP.PHY W16 0xb820 0x0210",
        CONFIGURE " ExtMacLock", "EXTMAC W8 0x1ea 0xfa",
        CONFIGURE " PhyAccessLock", "OCP.PHY W16 0xa42c 0x0002", "OCP.PHY W16 0xb820 0x0200",
        // ASPM (ChipConfigReg5 bit 0) and CLKREQ (ChipConfigReg2 bit 7) back on.
        CONFIGURE, "unlocked MMIO W8 0x56 0x01", "unlocked MMIO W8 0x53 0x80",
        // The transmit rings reset under SendLock: their registers and 0x3A0-0x3AC again.
        "held SendLock", txLow, txHigh, "MMIO W32 0x28..0x2c 0x00000000",
        "held SendLock ExtMacLock", "EXTMAC W32 0x3a0..0x3ac 0x00000000",
        // The PHY powered up (PLL: ControlWordReg bit 2, CtrlReg6F bits 7 and 6), its abilities
        // (10/100 and gigabit, no pause) and auto-negotiation restarted.
        DATA_PATH " PhyAccessLock", "MMIO W16 0xe0 0x0040", "MMIO W8 0x6f 0xc0", "MMIO W8 0x6f 0xc0",
        "OCP.PHY W16 0xa400 0x1000", "OCP.PHY W16 0xa408 0x01e1", "OCP.PHY W16 0xa412 0x0300",
        "OCP.PHY W16 0xa400 0x1200",
    };
    c.insert(c.end(), tail.begin(), tail.end());
    WriteLines out = {"MMIO W16 0x3c 0x0000", "MMIO W8 0x84 0x00", "MMIO W8 0x85 0x00", "MMIO W8 0xc0 0x00"};
    out.insert(out.end(), stop.begin(), stop.end());
    out.insert(out.end(), interruptsOff.begin(), interruptsOff.end());
    out.insert(out.end(), c.begin(), c.end());
    return Expand({&out});
}

// D1 is the first state that is not D0: from there on (the OS's set-power request) the reset is
// answered untouched. D0 is the row that shows the same reset does reach the chip.
TEST_F(ResetSequenceTest, OutsideD0TheResetWritesNothing)
{
    const struct {
        const char* Name;
        NDIS_DEVICE_POWER_STATE State;
        bool Writes;
    } rows[] = {{"D0", NdisDeviceStateD0, true}, {"D1", NdisDeviceStateD1, false}, {"D3", NdisDeviceStateD3, false}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Start();
        ASSERT_NE(a, nullptr);
        const ULONG pended = a->ResetPendedCount;
        if (row.State != NdisDeviceStateD0) {
            ASSERT_EQ(SetPower(row.State), NDIS_STATUS_SUCCESS);
        }
        Log().Mark("reset");
        const auto result = H().ResetAdapter(Device());
        Log().Mark("reset done");
        EXPECT_TRUE(result.Pended);
        EXPECT_TRUE(result.AddressingReset);
        EXPECT_EQ(a->ResetPendedCount, pended + 1);
        // Held back while asleep, the reset ends at once: a recoverable outcome.
        EXPECT_EQ(static_cast<uint32_t>(result.Status),
                  static_cast<uint32_t>(row.Writes ? NDIS_STATUS_SUCCESS : NDIS_STATUS_SOFT_ERRORS));
        const WriteLines written = WritesSince("reset");
        if (row.Writes) {
            // The body, then (after the link came back, whenever the partner's auto-negotiation
            // lets it) the watchdog's completion: the data path started (receive 0xF00, TCR:
            // burst 7 << 8 | 0x80 | 0x2000000 after parallel detection, CtrlReg57 4, both engines,
            // the packet filter, CtrlRegF2 bit 3 off) and the interrupts unmasked (0x0115).
            const WriteLines body = ResetBody46(a);
            WriteLines seen = WritesBetween("reset", "reset done", {{}, 1000, kResetLocks});
            unsigned long ms = 0;
            bool unitMs = false;
            ASSERT_GT(seen.size(), body.size());
            EXPECT_TRUE(ParseWaitLine(seen[body.size()], &ms, &unitMs) && unitMs) << seen[body.size()];
            seen.erase(seen.begin() + static_cast<long>(body.size()));
            WriteLines expected = body;
            const WriteLines completion = {
                DATA_PATH, "MMIO W32 0x44 0x00000f00", "MMIO W32 0x40 0x02000780", "MMIO W8 0x57 0x04",
                "MMIO W8 0x37 0x0c", "MMIO W32 0x8 0x00000000", "MMIO W32 0xc 0x00000000", "MMIO W32 0x44 0x00000f0e",
                "MMIO W8 0xf2 0x00", "held -", "MMIO W16 0x3c 0x0115"};
            expected.insert(expected.end(), completion.begin(), completion.end());
            EXPECT_TRUE(SameWrites(seen, expected));
        } else {
            EXPECT_TRUE(SameWrites(written, {}));
            EXPECT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        }
        EXPECT_FALSE(a->Flags & fMP_ADAPTER_RESET_IN_PROGRESS);
    });
}

// A reset with the link up leaves the watchdog ten ticks to settle and then waits for the link
// at most 40 ticks on ChipType 0, 2-3, 39-46 and 55-62 and 10 on the others: each range with
// the chips on both sides of its ends (ChipType 1 is never started).
TEST_F(ResetSequenceTest, WaitLimitAtTheEdgesOfTheChipRanges)
{
    const struct {
        const char* Name;
        int Chip;
        ULONG Limit;
    } rows[] = {{"0", 0, 40},   {"2", 2, 40},   {"3", 3, 40},   {"4", 4, 10},   {"38", 38, 10}, {"39", 39, 40},
                {"46", 46, 40}, {"47", 47, 10}, {"54", 54, 10}, {"55", 55, 40}, {"62", 62, 40}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        const auto result = H().ResetAdapter(Device());
        ASSERT_TRUE(result.Pended);
        EXPECT_EQ(result.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->ResetWaitLimit, row.Limit);
    });
}

// After a lost configuration the reset programs the MAC's own registers again before the MAC,
// in the order of the return to D0: the power-saving features, then the chip's ASPM and
// CLKREQ enables off and CtrlRegF1 bit 7 cleared, then the sleep-offload exit (here its first
// write: the rest, the MAC microcontroller patch among it, is checked whole by its own tests).
// The window starts once the interrupt is masked. Both steps act on the chips with switchable
// link power management, 26-32, 36-46 and 55-62: each end of each range and the chips just
// outside it. The registers the steps change hold the values the power-feature sequences
// assume (power_feature_sequences.h), set after the loss; the exit's first register as well.
TEST_F(ResetSequenceTest, TheRepairOfALostConfigurationRunsThePowerUpSteps)
{
    using feature_seq::CommonStart;
    using feature_seq::F2Low;
    using feature_seq::Join;
    using feature_seq::Lines;
    const Lines pmLock = {"held PmLock"};
    // EXT_MAC 0xDC bit 0 cleared and set again, the dword's high word (the word 0xDE the exit
    // of 55 changes) kept.
    const Lines toggleDc = {"held ExtMacLock", "EXTMAC W32 0xdc 0xffff0000", "EXTMAC W32 0xdc 0xffff0001"};
    const struct {
        std::vector<int> Chips;
        Lines Features;   // the power-feature application
        Lines Steps;      // ASPM and CLKREQ enables off, CtrlRegF1 bit 7 cleared
        Lines Exit;       // the exit's first write
    } rows[] = {
        // 25: CtrlRegD1 bit 1, CtrlRegF4 bit 3, F4 bits 0-1 off; the exit clears configuration
        // byte 0xB3 bit 7.
        {{25}, {"MMIO W8 0xd1 0x02", "MMIO W8 0xf4 0x0b", "MMIO W8 0xf4 0x08"}, {}, {"CFG W8 0xb3 0x7f"}},
        // 26: CtrlRegD1 bit 1, F2 bits 0-2 off; the exit's protocol offload of style 1 clears
        // MacStatusCtrlReg bit 6.
        {{26}, Join({CommonStart(), {"MMIO W8 0xd1 0x02"}, F2Low()}), CommonStart(),
         Join({pmLock, {"MMIO W8 0xd3 0xbf"}})},
        // 32: CtrlRegF2 bit 7, then F2 bits 0-2 off; protocol offload of style 3.
        {{32}, Join({CommonStart(), {"MMIO W8 0xf2 0x87", "MMIO W8 0xf2 0x80"}}), CommonStart(),
         Join({pmLock, {"MMIO W8 0xd3 0xbf"}})},
        // 33, 35 of variant 0: CtrlRegD1 bits 7 and 1; the exit's first write is the receive
        // configuration (RDBSize 7).
        {{33, 35}, {"MMIO W8 0xd1 0x82"}, {}, {"MMIO W32 0x44 0x00000700"}},
        // 36: F2 bits 0-2 off; the exit sets CtrlRegF3 bit 2 on 36-38.
        {{36}, Join({CommonStart(), F2Low()}), CommonStart(), {"MMIO W8 0xf3 0x04"}},
        // 46: the PHY's 100 Mb/s power save off (PHY OCP 0xC416), the EXT_MAC 0xDC toggle,
        // CtrlRegF2 bit 3; the exit's Teredo engine of style 4 (EXT_MAC word 0x174 := 0x00FF).
        {{46},
         Join({CommonStart(), {"held PhyAccessLock", "OCP.PHY W16 0xc416 0x0000", "OCP.PHY W16 0xc416 0x0500"},
               toggleDc, {"held -", "MMIO W8 0xf2 0x0f"}}),
         CommonStart(), {"held ExtMacLock", "EXTMAC W16 0x174 0x00ff"}},
        // 47: nothing of the features; the receive configuration with the base 0x40 of 47-50.
        {{47}, {}, {}, {"MMIO W32 0x44 0x00004700"}},
        // 54 with ASPM off in Link Control: CLKREQ off.
        {{54}, {"held HwAccessLock", "CFG W8 0x81 0x00"}, {}, {"held -", "MMIO W32 0x44 0x00000700"}},
        // 55: the management firmware's idle handshake (DASH type 2), EXT_MAC 0x1AB high bits,
        // the 0xDC toggle, CtrlRegF2 bit 3; the protocol offload of style 4 clears EXT_MAC word
        // 0xDE bits 1-4. CtrlRegF1 and F2 are the MAC's own bytes on this generation.
        {{55},
         Join({CommonStart(),
               {"held FwSendLock FwRecvLock", "MMIO W8 0xf9 0x00", "MMIO W8 0xfb 0x20", "MMIO W8 0xf8 0x00"},
               {"held ExtMacLock"}, feature_seq::HighBits1Ab(), toggleDc, {"held -", "MMIO W8 0xf2 0x0f"}}),
         CommonStart(), {"held ExtMacLock", "EXTMAC W16 0xde 0xffe1"}},
        // 57: the idle handshake, the PHY's 100 Mb/s power save off, the 0xDC toggle (no 0x1AB
        // step), CtrlRegF2 bit 3; the exit's Teredo engine of style 4.
        {{57},
         Join({CommonStart(),
               {"held FwSendLock FwRecvLock", "MMIO W8 0xf9 0x00", "MMIO W8 0xfb 0x20", "MMIO W8 0xf8 0x00"},
               {"held PhyAccessLock", "OCP.PHY W16 0xc416 0x0000", "OCP.PHY W16 0xc416 0x0500"}, toggleDc,
               {"held -", "MMIO W8 0xf2 0x0f"}}),
         CommonStart(), {"held ExtMacLock", "EXTMAC W16 0x174 0x00ff"}},
        // 62: as 46, power feature 0x20000 on, MAC OCP 0xD400 bit 0 off; the exit's Teredo
        // engine of style 5 (EXT_MAC word 0x174 := (value & 0xFEFF) | 0x8000).
        {{62},
         Join({CommonStart(), {"held PhyAccessLock", "OCP.PHY W16 0xc416 0x0000", "OCP.PHY W16 0xc416 0x0500"},
               toggleDc, {"held -", "MMIO W8 0x6e 0x40", "held ExtMacLock", "EXTMAC W16 0x1ae 0x0403"},
               {"held -", "MMIO W8 0xf2 0x0f", "held MacOcpLock", "OCP.MAC W16 0xd400 0xfffe"}}),
         Join({{"held -"}, CommonStart()}), {"held ExtMacLock", "EXTMAC W16 0x174 0x8000"}},
    };
    const std::vector<std::string> locks = {"HwAccessLock", "PmLock", "ExtMacLock", "MacOcpLock", "PhyAccessLock",
                                            "FwSendLock", "FwRecvLock"};
    bool first = true;
    for (const auto& row : rows) {
        for (int chip : row.Chips) {
            SCOPED_TRACE(testing::Message() << "ChipType " << chip);
            if (!first) {
                TearDown();
                SetUp();
            }
            first = false;
            LifeOptions options;
            options.Chip = chip;
            ASSERT_NE(Start(options), nullptr);
            Dev().LoseConfig();
            ASSERT_TRUE(H().CheckForHang(Device()));
            for (uint32_t reg : {0x56u, 0x53u, 0xF1u, 0xD3u}) Dev().PokeReg(reg, 1, 0xFF);
            for (uint32_t reg : {0xF3u, 0xF5u, 0xD1u, 0x6Eu, 0xD2u}) Dev().PokeReg(reg, 1, 0x00);
            Dev().PokeReg(0xF2, 1, 0x07);
            Dev().PokeReg(0xF4, 1, 0x03);
            Dev().PokeReg(0xF8, 1, 0x01);
            Dev().PokeReg(0xF9, 1, 0x01);
            Dev().PokeCfg(0xB3, 1, 0xFF);
            Dev().PokeCfg(0x80, 1, 0x40);
            Dev().PokeCfg(0x81, 1, 0x01);
            SeedExtMac(Dev(), 0xDC, 4, 0xFFFF0000);
            SeedExtMac(Dev(), 0x1AB, 1, 0x00);
            SeedExtMac(Dev(), 0x174, 2, 0x0100);
            if (auto ocp = H().SpaceModelsOf(Device())->MacOcp) ocp->Set(0xD400, 0xFFFF);
            // The mark once the interrupt is masked: the first call back at dispatch level or
            // below after the synchronised call.
            bool synchronised = false;
            H().SetCallHook([&](std::string_view call) {
                if (call == "NdisMSynchronizeWithInterruptEx") {
                    synchronised = true;
                    return false;
                }
                if (!synchronised || H().CurrentIrql() > DISPATCH_LEVEL) return false;
                Log().Mark("masked");
                return true;
            });
            H().ResetAdapter(Device());
            H().SetCallHook(nullptr);
            ASSERT_TRUE(synchronised);
            const WriteLines expected = Expand({&row.Features, &row.Steps, &row.Exit});
            WriteLines seen = WritesSince("masked", {{}, 0, locks});
            if (seen.size() > expected.size()) seen.resize(expected.size());
            EXPECT_TRUE(SameWrites(seen, expected));
        }
    }
}

}  // namespace
}  // namespace qxe::test
