// Wake as the OS arms it through its requests, the partner's frames and cable reaching the
// sleeping chip: what the OS handed over survives a reset, on the NDIS 6.0 builds every sleep is
// planned as a system shutdown, and a link change while asleep reaches the OS.

#include "life/os_wake_fixture.h"

namespace qxe::test {
namespace {

// A reset does not hand the OS's patterns and offloads back: NDIS re-sends only the addressing
// requests after one, so the driver must keep them for the next sleep.

// A function without No_Soft_Reset is reset on its way from D3hot back to D0, the MAC's own
// registers (MAC OCP, EXT_MAC) with its configuration: the return to D0 programs every one of
// them that the start-up had set, the microcontroller patch among them.
TEST_F(OsWakeTest, AFunctionWithoutNoSoftResetComesBackProgrammed)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"chip 44", 44}, {"chip 46", 46}, {"chip 55", 55}, {"chip 62", 62}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        options.Device = [](sim::DeviceConfig& config) { config.PmNoSoftReset = false; };
        Start(options);
        const std::map<uint32_t, uint32_t> expected = MacRegisters();
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x8000);   // the bus's part of D0 comes first
        ASSERT_NE(MacRegisters(), expected) << "the function's reset took none of them";
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ExpectMacRegistersBack(expected);
        ExpectSendsGoOut();
    });
}

TEST_F(OsWakeTest, PatternAndOffloadsAddedBeforeAResetStillWork)
{
    Start(WakeAllowed(62));
    const Bytes frame = FrameToStation();
    const Bytes pattern(frame.begin(), frame.begin() + 40);
    Bytes miss = frame;
    miss[31] ^= 0x01;
    const bool pmRequests = NdisAtLeast(0x620);

    if (pmRequests) {
        ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(5, kMask, pattern)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 21)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(2, 22)), NDIS_STATUS_SUCCESS);
    } else {
        ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(kMask, pattern)), NDIS_STATUS_SUCCESS);
    }

    ASSERT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));

    // What the OS sends before the sleep: the wake kinds and offloads it enables.
    if (pmRequests) {
        // Bitmap patterns; ARP and NS.
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(1, 3, 0)), NDIS_STATUS_SUCCESS);
    } else {
        ASSERT_EQ(SetU32(OID_PNP_ENABLE_WAKE_UP, NDIS_PNP_WAKE_UP_PATTERN_MATCH), NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    if (pmRequests) {
        // The record's parameter bytes are their own offsets: the ARP host address 168-171, the
        // first NS target 202-217 (EXT_MAC 0x1F0 and 0x1F8 on this chip, first byte lowest).
        EXPECT_EQ(ExtMac(0x1F0), 0xABAAA9A8u);
        EXPECT_EQ(ExtMac(0x1F8), 0xCDCCCBCAu);
    }
    EXPECT_FALSE(Wakes(miss));
    EXPECT_TRUE(Wakes(frame));
    ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));

    // The OS takes back what it gave; a second removal finds nothing.
    if (pmRequests) {
        for (uint32_t id : {21u, 22u}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(SetU32(OID_PM_REMOVE_PROTOCOL_OFFLOAD, id), NDIS_STATUS_SUCCESS);
            EXPECT_EQ(SetU32(OID_PM_REMOVE_PROTOCOL_OFFLOAD, id), NDIS_STATUS_FILE_NOT_FOUND);
        }
        EXPECT_EQ(SetU32(OID_PM_REMOVE_WOL_PATTERN, 5), NDIS_STATUS_SUCCESS);
    } else {
        EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(kMask, pattern)), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Set(OID_PNP_REMOVE_WAKE_UP_PATTERN, PacketPattern(kMask, pattern)), NDIS_STATUS_FAILURE);
    }
}

// NDIS 6.0 tells a driver nothing of the system state a sleep serves, and these builds get no
// power-management parameters before a sleep: each sleep is planned as a system shutdown, so
// with S5 wake allowed a magic packet wakes the machine although the OS armed pattern match
// only. The later builds arm what the parameters of the sleep say.
TEST_F(OsWakeTest, MagicPacketWakesAPatternSleepOnlyOnTheNdis60Builds)
{
    struct Row {
        const char* Name;
        int Chip;
        uint32_t S5WakeOnLan;
    };
    const Row rows[] = {{"chip 9", 9, 1}, {"chip 46", 46, 1}, {"chip 62", 62, 1}, {"chip 62 without S5 wake", 62, 0}};
    EachRow(rows, [&](const Row& row) {
        LifeOptions options = WakeAllowed(row.Chip);
        options.Registry.push_back({"S5WakeOnLan", row.S5WakeOnLan});
        Start(options);
        const Bytes frame = FrameToStation();
        ASSERT_NO_FATAL_FAILURE(ArmPatternAnd(false, frame));
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        const bool magicWakes = !NdisAtLeast(0x620) && row.S5WakeOnLan == 1;
        EXPECT_EQ(Wakes(MagicPacket()), magicWakes);
        if (!magicWakes) EXPECT_TRUE(Wakes(frame));  // the sleep was armed all the same
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
    });
}

// ChipType 7, 8, 10 and 11 sleep with their receiver on and no descriptor for it to fill. From the
// completion of the set-power to D3 until the D0 request is handed over the function must read
// no host memory: not for a frame that reaches it before the system moves it to D3hot, nor,
// once the system brings it back to D0, for the receive overflow left by a frame that came
// while the sleep was being set up. The return to D0 then switches bus mastering back on
// without taking the sleep for a lost configuration, and frames are indicated again.
TEST_F(OsWakeTest, ASleepingReceiverReadsNoHostMemory)
{
    struct Row {
        const char* Name;
        int Chip;
    };
    const Row rows[] = {{"chip 7", 7}, {"chip 8", 8}, {"chip 10", 10}, {"chip 11", 11}};
    EachRow(rows, [&](const Row& row) {
        Start(WakeAllowed(row.Chip));
        if (NdisAtLeast(0x620)) {
            Bytes parameters(20);
            parameters[0] = 0x80;
            parameters[1] = 2;
            parameters[2] = 20;
            PutU32(parameters, 4, NDIS_PM_WOL_MAGIC_PACKET_ENABLED);
            ASSERT_EQ(Set(OID_PM_PARAMETERS, parameters), NDIS_STATUS_SUCCESS);
        } else {
            ASSERT_EQ(SetU32(OID_PNP_ENABLE_WAKE_UP, NDIS_PNP_WAKE_UP_MAGIC_PACKET), NDIS_STATUS_SUCCESS);
        }
        const Bytes frame = FrameToStation();

        // A frame while the sleep is being set up, just after the receiver is switched on alone.
        struct ReceiverOnly : sim::RegisterHook {
            std::function<void()> Then;
            void OnWrite(sim::Device&, uint32_t, unsigned, uint32_t written, uint32_t) override
            {
                if ((written & 0xFF) == 0x08 && Then) {
                    std::exchange(Then, nullptr)();
                }
            }
        };
        auto hook = std::make_shared<ReceiverOnly>();
        hook->Then = [&] { Dev().Partner().SendAt(H().Now() + 5, {frame}); };
        Dev().AddRegisterHook(0x37, 0x37, hook);
        Bytes d3(4);
        PutU32(d3, 0, NdisDeviceStateD3);
        ASSERT_EQ(Set(OID_PNP_SET_POWER, d3), NDIS_STATUS_SUCCESS);
        Dev().RemoveRegisterHook(hook.get());
        EXPECT_EQ(hook->Then, nullptr) << "the sleep never switched the receiver on alone";

        // The request has completed; the system has not yet moved the function to D3hot.
        for (int i = 0; i < 100 && !Dev().CurrentLinkState().Up; i++) H().AdvanceTime(100000);
        EXPECT_TRUE(Dev().Partner().Send({frame}));
        H().AdvanceTime(1000);
        command_ = Dev().CfgRead(0x04, 2);
        Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x0103);
        H().AdvanceTime(100000);

        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        for (const auto& failure : H().Failures()) {
            ADD_FAILURE() << failure.Check << ": " << failure.Message;
        }
        H().ClearFailures();
        EXPECT_EQ(Adapter()->HwIoBlockDisabled, 0) << "the return to D0 took the sleep for a lost configuration";
        EXPECT_EQ(Dev().CfgRead(0x04, 2) & 0x0004, 0x0004u) << "bus mastering still off in D0";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const size_t before = H().Received().size();
        EXPECT_TRUE(Dev().Partner().Send({frame}));
        H().AdvanceTime(5000);
        EXPECT_EQ(H().Received().size(), before + 1);
    });
}

// The chips with a link-change wake, at both ends of each of its switch settings.
struct LinkWakeChip {
    const char* Name;
    int Chip;
};
constexpr LinkWakeChip kLinkWakeChips[] = {
    {"chip 46", 46}, {"chip 59", 59}, {"chip 57", 57}, {"chip 61", 61}, {"chip 62", 62}};

LifeOptions LinkWakeAllowed(int chip)
{
    LifeOptions options;
    options.Chip = chip;
    options.Registry = {{"WakeOnLinkChg", 1}, {"*WakeOnMagicPacket", 1}};
    return options;
}

// A sleep armed for link-change wake keeps NDIS's last link state (it indicates no unknown
// state) and the PHY's link. The cable pulled while the chip sleeps wakes it with PME, the
// capture reporting a link change; on the return to D0 NDIS hears the wake reason (media
// disconnect), then that the link went, and then that it came back, whether the cable returned
// before the D0 request or right after it (within link detection, which alone would see no
// change of state to indicate).
TEST_F(OsWakeTest, CablePulledWhileAsleepReachesTheOs)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no link-change wake before NDIS 6.30";
    struct Row {
        const char* Name;
        int Chip;
        bool BackBeforeD0;
    };
    std::vector<Row> rows;
    for (const auto& c : kLinkWakeChips) {
        rows.push_back({c.Name, c.Chip, true});
        rows.push_back({c.Name, c.Chip, false});
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.Name) + (row.BackBeforeD0 ? ", back before D0" : ", back after D0"));
        if (i != 0) {
            TearDown();
            SetUp();
        }
        Start(LinkWakeAllowed(row.Chip));
        const size_t mark = H().StatusIndications().size();
        SleepForLinkChange();
        ASSERT_TRUE(Dev().Sleeping());
        CableWhileAsleep(false);
        EXPECT_FALSE(Dev().Sleeping());
        EXPECT_EQ(Dev().CfgRead(Dev().PmCapOffset() + 4u, 2) & 0x8100, 0x8100u);
        sim::WakeEvent wake;
        ASSERT_TRUE(Dev().LastWake(&wake));
        EXPECT_EQ(wake.Info, 0x0040);
        if (row.BackBeforeD0) CableWhileAsleep(true);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        if (!row.BackBeforeD0) Dev().Partner().Plug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        H().AdvanceTime(1000000);
        EXPECT_EQ(LinkAndWakeIndications(mark), (std::vector<std::string>{"wake 2", "link 2", "link 1"}));
    }
}

// The cable plugged in while a chip sleeps that NDIS was told was disconnected: the chip wakes
// (its link-up wake needs every switch its style's link-change wake sets), the wake reason is a
// media connect, and the link's arrival is indicated once, with no disconnect before it; pulled
// again before D0, the link's loss is not indicated a second time. A sleep the OS did not arm
// for link change sleeps on through a cable pulled.
TEST_F(OsWakeTest, CablePluggedWhileAsleepWakesOnlyWhenArmed)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no link-change wake before NDIS 6.30";
    EachRow(kLinkWakeChips, [&](const LinkWakeChip& row) {
        Start(LinkWakeAllowed(row.Chip));
        Dev().Partner().Unplug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
        const size_t mark = H().StatusIndications().size();
        SleepForLinkChange();
        CableWhileAsleep(true);
        EXPECT_FALSE(Dev().Sleeping());
        sim::WakeEvent wake;
        ASSERT_TRUE(Dev().LastWake(&wake));
        EXPECT_EQ(wake.Info, 0x0040);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        H().AdvanceTime(1000000);
        EXPECT_EQ(LinkAndWakeIndications(mark), (std::vector<std::string>{"wake 3", "link 1"}));

        // Armed for the magic packet only, the sleeping PHY keeps a link: its loss does not
        // wake the chip.
        SleepArmedFor(2, 0);
        CableWhileAsleep(true);
        CableWhileAsleep(false);
        EXPECT_TRUE(Dev().Sleeping());
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);

        // The cable plugged while asleep and pulled again before D0: the link found down at D0
        // is one NDIS already holds, and is not indicated again; its return is.
        ASSERT_TRUE(WaitMedia(MediaConnectStateDisconnected));
        const size_t again = H().StatusIndications().size();
        SleepForLinkChange();
        CableWhileAsleep(true);
        EXPECT_FALSE(Dev().Sleeping());
        CableWhileAsleep(false);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        H().AdvanceTime(1000000);
        EXPECT_EQ(LinkAndWakeIndications(again), (std::vector<std::string>{"wake 3"}));
        Dev().Partner().Plug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        EXPECT_EQ(LinkAndWakeIndications(again), (std::vector<std::string>{"wake 3", "link 1"}));
    });
}

// Selective suspend (without "AIPSMode") keeps the PHY's link as well, and no wake reason is
// reported for it: a cable pulled meanwhile is found in the link itself on the return to D0,
// told NDIS, and its return indicated.
TEST_F(OsWakeTest, CablePulledInSelectiveSuspendReachesTheOs)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no selective suspend before NDIS 6.30";
    const LinkWakeChip rows[] = {{"chip 46", 46}, {"chip 62", 62}};
    EachRow(rows, [&](const LinkWakeChip& row) {
        LifeOptions options = LinkWakeAllowed(row.Chip);
        options.Registry.push_back({"*SelectiveSuspend", 1});
        Start(options);
        const size_t mark = H().StatusIndications().size();
        SleepArmedFor(0, 0x10);
        CableWhileAsleep(false);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        Dev().Partner().Plug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        H().AdvanceTime(1000000);
        EXPECT_EQ(LinkAndWakeIndications(mark), (std::vector<std::string>{"link 2", "link 1"}));
    });
}

// Wake settings the OS changes while the adapter sleeps belong to the next sleep: the return to
// D0 undoes what the sleep armed. A sleep armed for nothing powers the PHY off; a link-change or
// selective-suspend wake asked for meanwhile must not make the return to D0 take that PHY for
// one that kept its link (it would skip its power-up and negotiation: no link, no traffic).
// The request then holds for the next sleep: a pulled cable wakes it when armed for the link
// change, which NDIS hears as the wake reason and the link going and coming back; in a
// selective suspend the link kept tells the loss after D0.
TEST_F(OsWakeTest, WakeSetWhileAsleepIsForTheNextSleep)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no link-change wake or selective suspend before NDIS 6.30";
    struct Row {
        const char* Name;
        int Chip;
        uint32_t WakeUpFlags;  // asked for while asleep: 1 link change, 0x10 selective suspend
    };
    const Row rows[] = {
        {"46, link change", 46, 1},   {"59, link change", 59, 1},   {"61, link change", 61, 1},
        {"62, link change", 62, 1},   {"43, selective suspend", 43, 0x10}, {"44, selective suspend", 44, 0x10},
        {"46, selective suspend", 46, 0x10}, {"59, selective suspend", 59, 0x10},
        {"61, selective suspend", 61, 0x10}, {"62, selective suspend", 62, 0x10},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options = LinkWakeAllowed(row.Chip);
        options.Registry.push_back({"*SelectiveSuspend", 1});
        Start(options);
        SleepArmedFor(0, 0);
        ASSERT_NE(PhyControl() & 0x0800, 0u) << "the sleep powered the PHY down";
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(0, 0, row.WakeUpFlags)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(PhyControl() & 0x0800, 0u) << "the PHY the sleep powered down is still down after D0";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected)) << "the link after D0";
        ExpectSent(16, 20000);

        // The next sleep, with no new parameters, is armed for the link change, or is the
        // selective suspend.
        const size_t mark = H().StatusIndications().size();
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        CableWhileAsleep(false);
        if (row.WakeUpFlags == 1) {
            EXPECT_FALSE(Dev().Sleeping()) << "the request made asleep did not arm the next sleep";
        }
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        Dev().Partner().Plug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        H().AdvanceTime(1000000);
        const std::vector<std::string> expected =
            row.WakeUpFlags == 1 ? std::vector<std::string>{"wake 2", "link 2", "link 1"}
                                 : std::vector<std::string>{"link 2", "link 1"};
        EXPECT_EQ(LinkAndWakeIndications(mark), expected);
    });
}

// The other way: a sleep armed for link change, whose enables the OS clears while it sleeps. The
// return to D0 still disarms the link-change wake that sleep set, so that a later sleep armed
// for the magic packet only sleeps on through a pulled cable; and the wake reason of a sleep is
// reported although a request cleared the enables meanwhile.
TEST_F(OsWakeTest, WakeClearedWhileAsleepStillUndoesTheSleep)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no link-change wake before NDIS 6.30";
    EachRow(kLinkWakeChips, [&](const LinkWakeChip& row) {
        LifeOptions options = LinkWakeAllowed(row.Chip);
        options.Registry.push_back({"*WakeOnPattern", 1});
        options.Registry.push_back({"*SelectiveSuspend", 1});
        Start(options);

        // A selective suspend whose enables the OS clears meanwhile: the return to D0 still
        // clears its wake bits (ChipConfigReg5 bits 4-6).
        SleepArmedFor(0, 0x10);
        ASSERT_EQ(Dev().PeekReg(0x56, 1) & 0x70, 0x70u) << "the selective suspend's wake bits";
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(0, 0, 0)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Dev().PeekReg(0x56, 1) & 0x70, 0u) << "the selective suspend's wake bits after D0";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));

        SleepForLinkChange();
        ASSERT_NE(Dev().PeekReg(0x54, 1) & 0x10, 0u) << "the sleep's link-up wake (ChipConfigReg3 bit 4)";
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(0, 0, 0)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Dev().PeekReg(0x54, 1) & 0x10, 0u) << "the sleep's link-up wake still armed after D0";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));

        SleepArmedFor(2, 0);
        CableWhileAsleep(false);
        EXPECT_TRUE(Dev().Sleeping()) << "the link-change wake of the earlier sleep is still armed";
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        Dev().Partner().Plug();
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));

        // Armed for the magic packet, or a pattern; the OS clears the enables (and removes the
        // pattern) asleep; the frame wakes the chip all the same, and its wake reason, with the
        // id of the pattern that matched, reaches the OS.
        const Bytes frame = FrameToStation();
        for (const bool magic : {true, false}) {
            SCOPED_TRACE(magic ? "magic packet" : "pattern 9");
            const size_t mark = H().StatusIndications().size();
            if (!magic) {
                ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(9, kMask, Bytes(frame.begin(), frame.begin() + 40))),
                          NDIS_STATUS_SUCCESS);
            }
            SleepArmedFor(magic ? 2 : 1, 0);
            ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(0, 0, 0)), NDIS_STATUS_SUCCESS);
            if (!magic) ASSERT_EQ(SetU32(OID_PM_REMOVE_WOL_PATTERN, 9), NDIS_STATUS_SUCCESS);
            EXPECT_TRUE(Wakes(magic ? MagicPacket() : frame));
            ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
            ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
            if (!Adapter()->WakeCaptureSupported) continue;
            EXPECT_EQ(LinkAndWakeIndications(mark), (std::vector<std::string>{"link 0", "wake 1", "link 1"}));
            EXPECT_EQ(WakePatternIds(mark), std::vector<uint32_t>{magic ? 0u : 9u});
        }

        // A sleep the OS gave no parameters since the last resume is planned as a system
        // shutdown (the magic packet armed for S5) and reports no wake reason; parameters set
        // while it lasts do not make it a sleep that does. (The resume before it had none set
        // asleep: the one before kept what the OS set asleep for this sleep.)
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        const size_t mark = H().StatusIndications().size();
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(2, 0, 0)), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(Wakes(MagicPacket()));
        ASSERT_EQ(Power(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        EXPECT_EQ(LinkAndWakeIndications(mark), (std::vector<std::string>{"link 0", "link 1"}));
    });
}

}  // namespace
}  // namespace qxe::test
