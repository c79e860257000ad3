// Wake as the OS arms it through its requests, the partner's frames and cable reaching the
// sleeping chip: what the OS handed over survives a reset, on the NDIS 6.0 builds every sleep is
// planned as a system shutdown, and a link change while asleep reaches the OS.

#include "life/life_fixture.h"

#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

class OsWakeTest : public LifeTest {
protected:
    // The OS's power request with the PCI bus driver's part: the function sleeps in D3hot with
    // PME enabled and comes back to D0 (PME status cleared, command register restored) before
    // the D0 request.
    NDIS_STATUS Power(ULONG state)
    {
        const uint32_t pmcsr = Dev().PmCapOffset() + 4u;
        if (state == NdisDeviceStateD0) {
            Dev().CfgWrite(pmcsr, 2, 0x8000);
            Dev().CfgWrite(0x04, 2, command_);
        }
        Bytes data(4);
        std::memcpy(data.data(), &state, 4);
        const NDIS_STATUS status = H().Set(Device(), OID_PNP_SET_POWER, data).Status;
        if (state != NdisDeviceStateD0) {
            command_ = Dev().CfgRead(0x04, 2);
            Dev().CfgWrite(pmcsr, 2, 0x0103);
        }
        return status;
    }

    NDIS_STATUS Set(NDIS_OID oid, const Bytes& data) { return H().Set(Device(), oid, data).Status; }
    NDIS_STATUS SetU32(NDIS_OID oid, uint32_t value)
    {
        Bytes data(4);
        PutU32(data, 0, value);
        return Set(oid, data);
    }

    Bytes Station()
    {
        const auto address = H().Query(Device(), OID_802_3_CURRENT_ADDRESS, 6);
        EXPECT_EQ(address.Status, NDIS_STATUS_SUCCESS);
        Bytes station = address.Data;
        station.resize(6);
        return station;
    }

    // A frame to the station; the pattern below selects its bytes 12-13 and 30-33.
    Bytes FrameToStation()
    {
        const Bytes station = Station();
        Bytes f = Ramp(60, 5, 0x21);
        std::copy(station.begin(), station.end(), f.begin());
        f[12] = 0x08;
        f[13] = 0x00;
        return f;
    }

    // A broadcast whose payload is six 0xFF bytes and the station address sixteen times.
    Bytes MagicPacket()
    {
        const Bytes station = Station();
        Bytes f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x42};
        f.insert(f.end(), 6, 0xFF);
        for (int r = 0; r < 16; r++) f.insert(f.end(), station.begin(), station.end());
        return f;
    }

    // Whether the frame from the partner woke the sleeping chip (waiting for the sleeping link
    // first); a wake must also have signalled PME.
    bool Wakes(const Bytes& frame)
    {
        EXPECT_TRUE(Dev().Sleeping());
        for (int i = 0; i < 100 && !Dev().CurrentLinkState().Up; i++) H().AdvanceTime(100000);
        EXPECT_TRUE(Dev().Partner().Send({frame}));
        H().AdvanceTime(1000);
        const bool woken = !Dev().Sleeping();
        if (woken) EXPECT_EQ(Dev().CfgRead(Dev().PmCapOffset() + 4u, 2) & 0x8100, 0x8100u);
        return woken;
    }

    uint32_t ExtMac(uint32_t address)
    {
        sim::IndirectAccess access;
        access.Via = sim::Door::ExtMac;
        access.Address = address;
        access.ByteEnables = 0xF;
        return Dev().GetSpace(sim::Space::ExtMac)->Read(access);
    }

    // The OS arms the sleep with the NDIS_PM_PARAMETERS given (WoL packet patterns and wake-up
    // flags: 1 link change, 0x10 selective suspend) and puts the adapter to sleep.
    void SleepArmedFor(uint32_t patterns, uint32_t wakeUpFlags)
    {
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(patterns, 0, wakeUpFlags)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
    }
    void SleepForLinkChange() { SleepArmedFor(0, 1); }

    // The link moved the way the partner's cable says: the model's link, then a while more.
    void CableWhileAsleep(bool plugged)
    {
        if (plugged && !Dev().Partner().Plugged()) {
            Dev().Partner().Plug();
        } else if (!plugged) {
            Dev().Partner().Unplug();
        }
        for (int i = 0; i < 100 && Dev().CurrentLinkState().Up != plugged; i++) H().AdvanceTime(100000);
        ASSERT_EQ(Dev().CurrentLinkState().Up, plugged);
        H().AdvanceTime(1000);
    }

    // The link-state and wake-reason indications from the one given on: "link <MediaConnectState>"
    // and "wake <WakeReason>".
    std::vector<std::string> LinkAndWakeIndications(size_t from)
    {
        std::vector<std::string> seen;
        const auto& all = H().StatusIndications();
        for (size_t i = from; i < all.size(); i++) {
            uint32_t value = 0;
            if (all[i].Code == NDIS_STATUS(0x40010017) && all[i].Payload.size() >= 8) {
                std::memcpy(&value, all[i].Payload.data() + 4, 4);
                seen.push_back("link " + std::to_string(value));
            } else if (all[i].Code == NDIS_STATUS(0x40030055) && all[i].Payload.size() >= 12) {
                std::memcpy(&value, all[i].Payload.data() + 8, 4);
                seen.push_back("wake " + std::to_string(value));
            }
        }
        return seen;
    }

    uint32_t command_ = 0;
};

const Bytes kMask = {0x00, 0x30, 0x00, 0xC0, 0x03};

// Wake on patterns and magic packets and the ARP and NS offloads allowed, as the installation
// sets them.
LifeOptions WakeAllowed(int chip)
{
    LifeOptions options;
    options.Chip = chip;
    options.Registry = {{"*WakeOnPattern", 1}, {"*WakeOnMagicPacket", 1}, {"*PMARPOffload", 1}, {"*PMNSOffload", 1}};
    return options;
}

// A reset does not hand the OS's patterns and offloads back: NDIS re-sends only the addressing
// requests after one, so the driver must keep them for the next sleep.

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
        const Bytes pattern(frame.begin(), frame.begin() + 40);
        if (NdisAtLeast(0x620)) {
            ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(5, kMask, pattern)), NDIS_STATUS_SUCCESS);
            // Bitmap patterns only.
            ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(1, 0, 0)), NDIS_STATUS_SUCCESS);
        } else {
            ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(kMask, pattern)), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(SetU32(OID_PNP_ENABLE_WAKE_UP, NDIS_PNP_WAKE_UP_PATTERN_MATCH), NDIS_STATUS_SUCCESS);
        }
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
// media connect, and the link's arrival is indicated once, with no disconnect before it. A
// sleep the OS did not arm for link change sleeps on through a cable pulled.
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

}  // namespace
}  // namespace qxe::test
