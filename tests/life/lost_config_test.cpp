// A PCI configuration lost behind the driver (a hot reset, a power loss: the chip's registers go
// back to their power-on values with it, ring bases 0) in the orders a real system meets it: the
// hang check finds it whatever the link does, a reset that came first is no repair, nothing
// drives the chip between the restore and the reset, a reset held meanwhile ends so that NDIS
// can send the one that repairs, and a sleep in between is repaired by the return to D0.

#include "life/life_fixture.h"
#include "support/rss_parameters.h"

#include <qxe_spaces.h>

namespace qxe::test {
namespace {

class LostConfigTest : public LifeTest {
protected:
    // The transmitter and receiver bits of the chip's command register, as the chip holds them.
    uint32_t EnginesOn() { return Dev().PeekReg(0x37, 1) & 0x0C; }

    // Starts the chip given, which then loses its configuration.
    PMP_ADAPTER StartAndLoseConfig(int chip)
    {
        LifeOptions options;
        options.Chip = chip;
        PMP_ADAPTER a = Start(options);
        Dev().LoseConfig();
        return a;
    }

    // Frames both ways after the repair.
    void ExpectTraffic()
    {
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        ExpectSent(16, 100000);
        const size_t before = H().Received().size();
        PartnerSends(8);
        H().AdvanceTime(100000);
        EXPECT_EQ(H().Received().size() - before, 8u);
    }
};

struct ChipRow {
    const char* Name;
    int Chip;
};
// Both ends of the PCI Express parts, a chip whose link detection waits out a PHY reset bit that
// a device reading all ones never clears (40), and one that ends it at once (62).
constexpr ChipRow kChips[] = {{"chip 7", 7}, {"chip 40", 40}, {"chip 46", 46}, {"chip 62", 62}};

// The device that lost its configuration reads its link as down, and the link detection that
// follows runs on; the hang check looks for the loss first and finds it there.
TEST_F(LostConfigTest, FoundDuringLinkDetection)
{
    EachRow(kChips, [&](const ChipRow& row) {
        PMP_ADAPTER a = StartAndLoseConfig(row.Chip);
        H().AdvanceTime(700000);   // a watchdog tick reads the link down
        ASSERT_EQ(a->MediaState, ULONG(MediaConnectStateDisconnected));
        ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION) << "link detection runs";
        EXPECT_TRUE(H().CheckForHang(Device()));
        EXPECT_EQ(Dev().CfgRead(0x04, 2) & 0x7, 0x7u) << "the configuration is restored";
        // The reset comes during link detection too: it programs the chip now.
        const auto reset = H().ResetAdapter(Device());
        EXPECT_EQ(reset.Status, NDIS_STATUS_SUCCESS);
        EXPECT_FALSE(reset.Pended);
        EXPECT_FALSE(H().CheckForHang(Device()));
        ExpectTraffic();
    });
}

// Between the hang check's restore and NDIS's reset the chip holds its power-on registers: a
// send is refused at once, the watchdog leaves the chip alone though the link reads up again (a
// link-up would switch on engines whose ring bases are 0: the verifier fails a fetch from there),
// and every hang check asks for the reset again. The reset then brings the adapter back.
TEST_F(LostConfigTest, NothingDrivesTheChipUntilTheReset)
{
    const struct {
        const char* Name;
        int Chip;
        bool LinkSeenDown;   // a watchdog tick read the link down before the hang check
    } rows[] = {{"chip 46, found at once", 46, false}, {"chip 62, found at once", 62, false},
                {"chip 46, link seen down first", 46, true}, {"chip 62, link seen down first", 62, true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        const size_t indications = H().StatusIndications().size();
        Dev().LoseConfig();
        if (row.LinkSeenDown) H().AdvanceTime(700000);
        ASSERT_TRUE(H().CheckForHang(Device()));

        const uint64_t first = Send(16);
        H().AdvanceTime(1000);
        EXPECT_EQ(Completed(first, row.LinkSeenDown ? NDIS_STATUS_MEDIA_DISCONNECTED : NDIS_STATUS_RESET_IN_PROGRESS),
                  16u);
        PartnerSends(4);
        H().AdvanceTime(3000000);   // watchdog ticks; the link reads up in the restored window
        EXPECT_EQ(EnginesOn(), 0u) << "transmitter and receiver stay off";
        EXPECT_EQ(Dev().PeekReg(0x20, 4), 0u) << "the ring base the chip came back with";
        EXPECT_EQ(a->MediaState, ULONG(row.LinkSeenDown ? MediaConnectStateDisconnected : MediaConnectStateConnected));
        size_t connected = 0;
        for (size_t i = indications; i < H().StatusIndications().size(); i++) {
            connected += H().StatusIndications()[i].Code == NDIS_STATUS_LINK_STATE;
        }
        EXPECT_EQ(connected, row.LinkSeenDown ? 1u : 0u) << "only the link's loss is told";
        EXPECT_TRUE(H().CheckForHang(Device()));
        EXPECT_TRUE(H().CheckForHang(Device()));

        H().ResetAdapter(Device());
        EXPECT_FALSE(H().CheckForHang(Device()));
        ExpectTraffic();
    });
}

// The function's reset that took the configuration took the MAC's own registers too (MAC OCP,
// EXT_MAC: the power-saving switches, the sleep engines' exit state, the MAC microcontroller's
// patch): the repair programs again every one the same way without the loss had set. The
// repair by the hang check's reset, and by a sleep and the return to D0; chips with the patch
// in either form, the power-saving switches in EXT_MAC, the wake engine's switch.
TEST_F(LostConfigTest, TheRepairProgramsTheMacRegistersAgain)
{
    const struct {
        const char* Name;
        int Chip;
        bool Sleep;   // repaired by a sleep and the return to D0, else by the reset
    } rows[] = {{"chip 40, reset", 40, false},  {"chip 44, reset", 44, false}, {"chip 46, reset", 46, false},
                {"chip 55, reset", 55, false},  {"chip 57, reset", 57, false}, {"chip 62, reset", 62, false},
                {"chip 46, sleep", 46, true},   {"chip 62, sleep", 62, true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        const auto repair = [&] {
            if (row.Sleep) {
                ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
                ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
            } else {
                H().ResetAdapter(Device());
            }
            ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
            H().AdvanceTime(2000000);
        };
        repair();   // the same programming without the loss: what the repair must leave
        const std::map<uint32_t, uint32_t> expected = MacRegisters();
        ASSERT_FALSE(expected.empty());
        Dev().LoseConfig();
        {
            // The loss takes some of either space (the station address, the chip's own, stays).
            const std::map<uint32_t, uint32_t> lost = MacRegisters();
            bool held[2] = {}, taken[2] = {};   // MAC OCP, EXT_MAC
            for (const auto& [address, value] : expected) {
                const auto it = lost.find(address);
                held[address >= 0x10000] = true;
                taken[address >= 0x10000] |= it == lost.end() || it->second != value;
            }
            ASSERT_EQ(taken[0], held[0]) << "MAC OCP";
            ASSERT_EQ(taken[1], held[1]) << "EXT_MAC";
        }
        ASSERT_TRUE(H().CheckForHang(Device()));
        repair();
        ExpectMacRegistersBack(expected);
        ExpectTraffic();
    });
}

// The repair takes the sleep engines back as the return to D0 does, but no sleep ran: the ZLK
// keep-alive engine the OS asked for before the loss still runs in the next sleep, with the
// DHCP time-out asked for with it.
TEST_F(LostConfigTest, TheRepairKeepsTheSleepEngineTheOsAskedFor)
{
    const struct {
        const char* Name;
        bool Lost;
    } rows[] = {{"configuration lost and repaired", true}, {"a plain reset", false}};
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no PC-maker sleep requests in the NDIS 6.0 builds";
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = 62;   // the boards of ChipType 62 carry the ZLK engine
        Start(options);
        // The PC maker's ZLK requests.
        constexpr NDIS_OID kZlkInfo = 0xFF5200F2, kZlkContent = 0xFF5200F3, kZlkDhcpTimeout = 0xFF5200F6;
        std::vector<uint8_t> info(20, 0), content(16, 0);
        info[14] = 0x34;     // slot 0, the peer's port 0x1234, 16 bytes of content
        info[15] = 0x12;
        info[16] = 16;
        content[4] = 0xE8;   // slot 0, every 1000 ms, 4 bytes
        content[5] = 0x03;
        content[8] = 4;
        ASSERT_EQ(H().Set(Device(), kZlkInfo, info).Status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(H().Set(Device(), kZlkContent, content).Status, NDIS_STATUS_SUCCESS);
        const std::vector<uint8_t> timeout = {0x07, 0x00, 0x03, 0x00};   // 0x30007
        ASSERT_EQ(H().Set(Device(), kZlkDhcpTimeout, timeout).Status, NDIS_STATUS_SUCCESS);
        if (row.Lost) {
            Dev().LoseConfig();
            ASSERT_TRUE(H().CheckForHang(Device()));
        }
        H().ResetAdapter(Device());
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        // The engine's start command: its interval, then 0x0019. The DHCP count, the time-out
        // x 1000 over the interval of 1000, in its low and high halves.
        const auto& ocp = *H().SpaceModelsOf(Device())->MacOcp;
        EXPECT_EQ(ocp.Get(0xE428), 0x0019u);
        EXPECT_EQ(ocp.Get(0xD2C8), 0x0007u);
        EXPECT_EQ(ocp.Get(0xD2CA), 0x0003u);
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    });
}

// A request that rebuilds reception (receive-side scaling) between the restore and the reset
// leaves the receiver off: switched on, it would fetch the partner's frames into descriptors at
// ring base 0.
TEST_F(LostConfigTest, ARequestThatRestartsReceptionLeavesTheReceiverOff)
{
    LifeOptions options;
    options.Chip = 62;
    options.Registry = {{"*RSS", 1}, {"*NumRssQueues", 4}};
    Start(options);
    Dev().LoseConfig();
    ASSERT_TRUE(H().CheckForHang(Device()));
    EXPECT_EQ(H().Set(Device(), OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(2)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(EnginesOn(), 0u);
    PartnerSends(4);
    H().AdvanceTime(10000);
    H().ResetAdapter(Device());
    ExpectTraffic();
}

// A reset NDIS sends after the loss but before a hang check found it meets the device that reads
// all ones in link detection: it is held back and ends with soft errors, the hardware untouched.
// The next hang check still finds the loss, and its reset repairs the chip.
TEST_F(LostConfigTest, AResetBeforeTheHangCheckIsNoRepair)
{
    EachRow(kChips, [&](const ChipRow& row) {
        PMP_ADAPTER a = StartAndLoseConfig(row.Chip);
        H().AdvanceTime(700000);
        ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
        const auto first = H().ResetAdapter(Device());
        EXPECT_TRUE(first.Pended);
        EXPECT_EQ(first.Status, NDIS_STATUS_SOFT_ERRORS);
        EXPECT_TRUE(H().CheckForHang(Device()));
        EXPECT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
        ExpectTraffic();
    });
}

// The driver's own hang timer (NDIS 6.30 and later) finds the loss while a reset of the OS is
// still with the driver, so NDIS drops the timer's request: that reset, held back for link
// detection or waiting for the link after its hardware reset, is completed as not repaired, and
// the timer's next request brings the adapter back.
TEST_F(LostConfigTest, AResetHeldWhenTheLossIsFoundEnds)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no own hang timer before NDIS 6.30";
    const struct {
        const char* Name;
        bool Detecting;   // held back for link detection (else waiting for the link)
    } rows[] = {{"held back for link detection", true}, {"waiting for the link", false}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.DrvOption = 0x02;
        PMP_ADAPTER a = Start(options);
        if (row.Detecting) {
            Dev().Partner().Unplug();
            ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
            ASSERT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
        }
        const size_t completions = H().ResetCompletions(Device()).size();
        ASSERT_EQ(H().StartReset(Device()), NDIS_STATUS_PENDING);
        ASSERT_TRUE(row.Detecting ? a->ResetPending != 0 : a->ResetCompletePending != 0);
        if (!row.Detecting) Dev().Partner().Unplug();   // the link does not come back meanwhile
        Dev().LoseConfig();
        const uint32_t asked = H().CallCount("NdisMResetMiniport");
        H().AdvanceTime(2100000);   // the timer finds the loss; NDIS drops its request
        ASSERT_GE(H().CallCount("NdisMResetMiniport"), asked + 1);
        ASSERT_EQ(H().ResetCompletions(Device()).size(), completions + 1) << "the held reset ended";
        EXPECT_EQ(H().ResetCompletions(Device())[completions].Status, NDIS_STATUS_SOFT_ERRORS);
        Dev().Partner().Plug();
        H().AdvanceTime(2100000);   // the timer asks again: this reset programs the chip
        EXPECT_GE(H().ResetCompletions(Device()).size(), completions + 1);
        EXPECT_FALSE(a->Flags & fMP_ADAPTER_REGISTERS_LOST);
        ExpectTraffic();
    });
}

// A sleep between the hang check's restore and the reset: nothing is started on the chip while
// it goes to sleep, and the return to D0, which programs the chip whole, brings it back.
TEST_F(LostConfigTest, ASleepBeforeTheResetRepairsAtD0)
{
    // ChipType 60 checks its receive engine in loopback on the way to sleep, restarting the data
    // path to do so.
    const ChipRow rows[] = {{"chip 7", 7}, {"chip 40", 40}, {"chip 60", 60}, {"chip 62", 62}};
    EachRow(rows, [&](const ChipRow& row) {
        PMP_ADAPTER a = StartAndLoseConfig(row.Chip);
        ASSERT_TRUE(H().CheckForHang(Device()));
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        EXPECT_FALSE(H().CheckForHang(Device())) << "a sleeping adapter is not reset";
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_FALSE(a->Flags & fMP_ADAPTER_REGISTERS_LOST);
        EXPECT_FALSE(H().CheckForHang(Device()));
        ExpectTraffic();
    });
}

// Halted before any hang check found the loss (the device disabled) and started again: the bus
// driver's start gives the function its resources back and the start-up programs the rest, the
// PCI parts (which keep no copy of their configuration) among them.
TEST_F(LostConfigTest, HaltedAndStartedAgainComesBack)
{
    const ChipRow rows[] = {{"chip 3", 3}, {"chip 46", 46}, {"chip 62", 62}};
    EachRow(rows, [&](const ChipRow& row) {
        StartAndLoseConfig(row.Chip);
        Halt();
        ASSERT_EQ(H().InitializeAdapter(Device()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(H().Set(Device(), OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}).Status, NDIS_STATUS_SUCCESS);
        bool connected = false;
        for (int i = 0; i < 100 && !connected; i++) {
            H().AdvanceTime(100000);
            connected = H().Query(Device(), OID_GEN_MEDIA_CONNECT_STATUS, 4).Data == std::vector<uint8_t>{0, 0, 0, 0};
        }
        ASSERT_TRUE(connected);
        ExpectSent(16, 100000);
        EXPECT_TRUE(H().ErrorLog().empty());
    });
}

}  // namespace
}  // namespace qxe::test
