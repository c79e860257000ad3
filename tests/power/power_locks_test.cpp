// What the power transitions hold while they write to the chip, seen at each write the model
// takes: the wake frames are written from the stored patterns under PmLock; every PHY register
// is written inside a PHY sequence (PhyAccessLock), and the MAC-side doors the sequence reaches
// take their own locks inside it.

#include "startup/startup_fixture.h"

#include "oid_codes.h"
#include "qxe_spaces.h"
#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

constexpr const char* kPmLock = "Adapter->PmLock";
constexpr const char* kPhyAccessLock = "Adapter->PhyAccessLock";
constexpr const char* kHwAccessLock = "Adapter->HwAccessLock";
constexpr const char* kDashLock = "Adapter->DashLock";

class PowerLocksTest : public StartupTest {
protected:
    void TearDown() override
    {
        adapter_ = nullptr;  // the halt frees it
        StartupTest::TearDown();
        Host().SetAccessTrace(nullptr);
    }

    void Fresh()
    {
        adapter_ = nullptr;
        FreshHost();
    }

    // A started adapter whose every write from now on is logged with the locks the processor
    // holds at it (outermost first, as the verifier names them), and "serialised" while the
    // adapter serialises its register accesses.
    int Up(int chip, const std::vector<std::pair<std::string, uint32_t>>& registry = {})
    {
        adapter_ = nullptr;
        trace_.SetWriteContext([this] {
            std::string held;
            for (const auto& name : host::Get().LocksHeld()) held += name + " ";
            // From here on the service routine (and a tool, through the control device) may
            // run beside the writer.
            if (host::Get().CallCount("NdisMRegisterInterruptEx") != 0) held += "interrupt ";
            if (adapter_ != nullptr ? adapter_->HwAccessSerialize != 0 : haltSerialised_) held += "serialised ";
            return held;
        });
        Host().SetAccessTrace(&trace_);
        const int d = AddChip(chip);
        for (const auto& [name, value] : registry) Host().AdapterKey(d).SetDword(name, value);
        EXPECT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        adapter_ = AdapterOf(d);
        EXPECT_EQ(Host().RestartAdapter(d), NDIS_STATUS_SUCCESS);
        return d;
    }

    void LinkUp(int d)
    {
        Host().Device(d).Partner().LinkUp(1000, true);
        for (int i = 0; i < 100 && AdapterOf(d)->MediaState != MediaConnectStateConnected; ++i) {
            Host().AdvanceTime(100000);
        }
        ASSERT_EQ(AdapterOf(d)->MediaState, MediaConnectStateConnected);
    }

    std::vector<sim::LoggedWrite> Since(const char* mark, sim::LogSpace space, int d)
    {
        return trace_.WritesSince(mark, space, Host().Device(d).Index());
    }

    static bool Holds(const sim::LoggedWrite& w, const char* lock)
    {
        return w.Context.find(std::string(lock) + " ") != std::string::npos;
    }

    sim::Trace trace_;
    PMP_ADAPTER adapter_ = nullptr;
    bool haltSerialised_ = false;  // the adapter's setting while its halt runs
};

// The OS's way to arm pattern wake for the pattern "abc" (mask byte 0x07: every byte counts).
void ArmPatternWake(host::Host& host, int d)
{
    const KnownPattern abc = Abc();
    if (NdisAtLeast(0x620)) {
        ASSERT_EQ(host.Set(d, OID_PM_ADD_WOL_PATTERN, WolPattern(1, abc.Mask, abc.Pattern)).Status,
                  NDIS_STATUS_SUCCESS);
        // NDIS_PM_PARAMETERS: bitmap patterns enabled.
        Bytes parameters(20, 0);
        parameters[0] = 0x80;
        parameters[1] = 1;
        parameters[2] = 20;
        parameters[4] = 0x01;
        ASSERT_EQ(host.Set(d, OID_PM_PARAMETERS, parameters).Status, NDIS_STATUS_SUCCESS);
    } else {
        ASSERT_EQ(host.Set(d, OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(abc.Mask, abc.Pattern)).Status,
                  NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host.Set(d, OID_PNP_ENABLE_WAKE_UP, {NDIS_PNP_WAKE_UP_PATTERN_MATCH, 0, 0, 0}).Status,
                  NDIS_STATUS_SUCCESS);
    }
}

// The sleep writes the wake frames from the stored pattern records, which the OS's pattern
// requests and the diagnostic test-write change under PmLock: each register of the pattern's
// slot (mask, CRC 0x5B86 of "abc", and the raw bytes of the chips whose sleep engine matches
// them itself) must reach the chip with PmLock held, on every kind of wake-frame register.
TEST_F(PowerLocksTest, WakeFramesAreWrittenFromThePatternsUnderPmLock)
{
    using sim::LogSpace;
    struct Write {
        LogSpace Space;
        uint32_t Address;
        uint32_t Value;
    };
    const struct {
        const char* Name;
        int Chip;
        UCHAR Style;
        std::vector<Write> Writes;
    } rows[] = {
        // Slot 0: mask word 0 at window 0x84, its 16-bit CRC at 0xC4.
        {"window registers", 9, 2, {{LogSpace::Mmio, 0x84, 0x07}, {LogSpace::Mmio, 0xC4, 0x5B86}}},
        // Slot 0: mask words from EXT_MAC 0x00, CRC in the low half of EXT_MAC 0x80.
        {"EXT_MAC rows", 14, 3, {{LogSpace::ExtMac, 0x00, 0x07}, {LogSpace::ExtMac, 0x80, 0x5B86}}},
        // Mask byte 0 of slots 0-3 in EXT_MAC 0x00 and in MAC OCP 0x7C00; the CRC pair at
        // EXT_MAC 0x80; the raw bytes from MAC OCP 0x6A02, two to a word, low byte first.
        {"transposed with raw bytes",
         57,
         8,
         {{LogSpace::ExtMac, 0x00, 0x07},
          {LogSpace::ExtMac, 0x80, 0x5B86},
          {LogSpace::MacOcp, 0x7C00, 0x0007},
          {LogSpace::MacOcp, 0x6A02, 0x6261},
          {LogSpace::MacOcp, 0x6A04, 0x0063}}},
    };
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (!first) Fresh();
        first = false;
        const int d = Up(row.Chip, {{"*WakeOnPattern", 1}});
        ASSERT_EQ(AdapterOf(d)->WakeFrameStyle, row.Style);
        ArmPatternWake(Host(), d);
        trace_.Mark("sleep");
        ASSERT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        for (const Write& want : row.Writes) {
            SCOPED_TRACE(testing::Message() << std::hex << "0x" << want.Address << " := 0x" << want.Value);
            bool seen = false;
            for (const auto& w : Since("sleep", want.Space, d)) {
                if (w.Address != want.Address || w.Value != want.Value) continue;
                seen = true;
                EXPECT_TRUE(Holds(w, kPmLock)) << "held: " << w.Context;
            }
            EXPECT_TRUE(seen);
        }
        ASSERT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    }
}

// The PHY steps of a sleep, of the return to D0, of a reset, of the watchdog after a link loss
// and of the halt are PHY sequences: every PHY register they write is written under PhyAccessLock, the
// speed and duplex programming included. The doors the PHY set-up and the speed programming
// reach inside a sequence take their own locks: with serialised register access every door
// command holds HwAccessLock, and on ChipType 52 the firmware's PHY share word (DASH_OCP 0x10)
// is written under DashLock. The rows cover the MDIO door, the PHY's OCP door with the halt's
// code download, the share word and a fast-Ethernet chip whose PHY is reset and set up again in
// each of these paths; with the automatic gigabit limit the link is first programmed by the
// watchdog, or by a power-profile change that comes before it.
TEST_F(PowerLocksTest, PhySequencesHoldTheirLocksFromSleepToHalt)
{
    using sim::LogSpace;
    using Registry = std::vector<std::pair<std::string, uint32_t>>;
    const Registry serialised = {{"AutoLinkDownPcieMacOff", 1}};
    const Registry gigabitLimit = {{"AutoLinkDownPcieMacOff", 1}, {"AutoDisableGigabit", 1}};
    // A diskless boot leaves the PHY code download to the halt.
    const Registry diskless = {{"AutoLinkDownPcieMacOff", 1}, {"Diskless", 1}, {"DisklessOption", 1}};
    const struct {
        const char* Name;
        int Chip;
        bool Serialised;
        Registry Values;
        bool ProfileEvent;
    } rows[] = {
        {"40 MDIO door, link set by the watchdog", 40, true, gigabitLimit, false},
        {"61 PHY OCP door, link set by a profile change", 61, true, gigabitLimit, true},
        {"61 PHY OCP door, download at halt", 61, true, diskless, false},
        {"52 firmware share word", 52, false, {}, false},
        {"25 PHY set up again each time", 25, true, serialised, false},
    };
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (!first) Fresh();
        first = false;
        const int d = Up(row.Chip, row.Values);
        PMP_ADAPTER a = AdapterOf(d);
        ASSERT_EQ(a->HwAccessSerialize != 0, row.Serialised);
        trace_.Mark("events");
        if (row.ProfileEvent) {
            const ULONG ac = 1;
            Host().PnPEvent(d, NdisDevicePnPEventPowerProfileChanged, &ac, sizeof(ac));
        }
        LinkUp(d);
        ASSERT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        LinkUp(d);
        ASSERT_EQ(Host().ResetAdapter(d).Status, NDIS_STATUS_SUCCESS);
        LinkUp(d);
        Host().Device(d).Partner().Unplug();
        for (int i = 0; i < 20; ++i) Host().AdvanceTime(100000);
        ASSERT_EQ(a->MediaState, MediaConnectStateDisconnected);
        LinkUp(d);
        haltSerialised_ = a->HwAccessSerialize != 0;
        adapter_ = nullptr;  // the halt frees it
        Halt(d);
        haltSerialised_ = false;

        size_t phyWrites = 0;
        for (LogSpace space : {LogSpace::Phy, LogSpace::PhyOcp}) {
            for (const auto& w : Since("events", space, d)) {
                ++phyWrites;
                EXPECT_TRUE(Holds(w, kPhyAccessLock)) << w.Line() << " held: " << w.Context;
            }
        }
        EXPECT_GT(phyWrites, 0u);
        for (const auto& w : Since("events", LogSpace::Door, d)) {
            if (Holds(w, kPhyAccessLock) && Holds(w, "serialised")) {
                EXPECT_TRUE(Holds(w, kHwAccessLock)) << w.Line() << " held: " << w.Context;
            }
        }
        for (const auto& w : Since("events", LogSpace::DashOcp, d)) {
            if (w.Address == 0x10) EXPECT_TRUE(Holds(w, kDashLock)) << w.Line() << " held: " << w.Context;
        }
    }
}

// Start-up's link step comes after the interrupt (and the control device) are registered: the
// advertisement it programs and the restart of auto-negotiation are one PHY sequence under
// PhyAccessLock, as they are in the watchdog, reset and power paths. The link registers are
// the control (0), advertisement (4) and gigabit control (9) registers, on page 0 of the MDIO
// door or at 0xA400 + 2 x register through the PHY's OCP door; the rows force a speed, so that
// the step always programs them.
TEST_F(PowerLocksTest, StartupLinkStepIsAPhySequence)
{
    using sim::LogSpace;
    const struct {
        const char* Name;
        int Chip;
        uint32_t SpeedDuplex;
    } rows[] = {
        {"40 MDIO door, 100 full", 40, 4},
        {"61 PHY OCP door, 100 full", 61, 4},
        {"25 fast Ethernet, 10 half", 25, 1},
    };
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        if (!first) Fresh();
        first = false;
        trace_.Mark("startup");
        const int d = Up(row.Chip, {{"*SpeedDuplex", row.SpeedDuplex}});
        size_t linkWrites = 0;
        for (const auto& w : Since("startup", LogSpace::Phy, d)) {
            const bool link = w.Token == "PHY.0000" && (w.Address == 0 || w.Address == 4 || w.Address == 9);
            if (!link || !Holds(w, "interrupt")) continue;
            ++linkWrites;
            EXPECT_TRUE(Holds(w, kPhyAccessLock)) << w.Line() << " held: " << w.Context;
        }
        for (const auto& w : Since("startup", LogSpace::PhyOcp, d)) {
            const bool link = w.Address == 0xA400 || w.Address == 0xA408 || w.Address == 0xA412;
            if (!link || !Holds(w, "interrupt")) continue;
            ++linkWrites;
            EXPECT_TRUE(Holds(w, kPhyAccessLock)) << w.Line() << " held: " << w.Context;
        }
        EXPECT_GE(linkWrites, 2u) << "the advertisement and the restart";
    }
}

}  // namespace
}  // namespace qxe::test
