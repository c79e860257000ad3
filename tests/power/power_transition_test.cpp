// Device power transitions on a started adapter: the progress markers of each transition, what
// the controller is left with in sleep and after the return to D0, and the power-management
// parameters that steer them.

#include "startup/startup_fixture.h"

#include <algorithm>
#include <cstring>

#include "oid_codes.h"
#include "qxe_spaces.h"
#include "hw/pci_power_state.h"
#include "hw/hw_io_error.h"
#include "power/sleep_offload_exit.h"
#include "hw_access.h"

namespace qxe::test {
namespace {

constexpr uint32_t kPowerStepFlag = 0x1000;

class PowerTest : public StartupTest {
protected:
    int Up(int chip = 46, std::function<void(sim::DeviceConfig&)> adjust = nullptr)
    {
        const int d = AddChip(chip, adjust);
        EXPECT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        return d;
    }

    sim::Device& Dev(int d) { return Host().Device(d); }

    // The write log of devices added from now on; it outlives the halts of teardown.
    sim::Trace& Traced()
    {
        Host().SetAccessTrace(&trace_);
        return trace_;
    }

    // The power-step numbers the driver traced from now on.
    void Follow()
    {
        Host().EnableTrace(TRACE_LEVEL_INFORMATION, kPowerStepFlag);
        from_ = Host().Traces().size();
    }
    std::vector<uint32_t> Steps() const
    {
        std::vector<uint32_t> steps;
        const auto& all = host::Get().Traces();
        for (size_t i = from_; i < all.size(); ++i) {
            if (all[i].IsNumber && all[i].Flags == kPowerStepFlag) steps.push_back(all[i].Number);
        }
        return steps;
    }

private:
    size_t from_ = 0;
    sim::Trace trace_;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> r;
    for (uint32_t v = first; v <= last; ++v) r.push_back(v);
    return r;
}

TEST_F(PowerTest, EachTransitionRunsItsStepsInOrder)
{
    const int d = Up();
    ASSERT_EQ(Host().RestartAdapter(d), NDIS_STATUS_SUCCESS);
    Dev(d).Partner().LinkUp(1000, true);
    for (int i = 0; i < 30; ++i) Host().AdvanceTime(100000);
    Follow();
    EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    std::vector<uint32_t> down = {2};
    for (uint32_t s : Range(201, 213)) down.push_back(s);
    down.push_back(200);
    EXPECT_EQ(Steps(), down);
    EXPECT_EQ(AdapterOf(d)->PowerTransitionStep, 200u);

    Follow();
    const size_t mark = Host().StatusIndications().size();
    EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    std::vector<uint32_t> up = {1, 101};
    for (uint32_t s : Range(102, 115)) up.push_back(s);
    up.push_back(100);
    EXPECT_EQ(Steps(), up);

    // The re-armed watchdog finds the link again and reports it.
    for (int i = 0; i < 30; ++i) Host().AdvanceTime(100000);
    bool connected = false;
    for (size_t i = mark; i < Host().StatusIndications().size(); ++i) {
        const auto& s = Host().StatusIndications()[i];
        if (s.Code != NDIS_STATUS_LINK_STATE || s.Payload.size() < sizeof(NDIS_LINK_STATE)) continue;
        NDIS_LINK_STATE state;
        std::memcpy(&state, s.Payload.data(), sizeof(state));
        connected = connected || state.MediaConnectState == MediaConnectStateConnected;
    }
    EXPECT_TRUE(connected);
}


TEST_F(PowerTest, SetPowerRefusesAStateOutsideD0ToD3)
{
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    for (ULONG state : {0u, 5u, 0xFFFFFFFFu}) {
        Follow();
        EXPECT_EQ(SetPower(d, state).Status, NDIS_STATUS_INVALID_DATA) << state;
        EXPECT_TRUE(Steps().empty()) << state;
        EXPECT_EQ(a->NextPowerState, ULONG(NdisDeviceStateD0));
    }
}

TEST_F(PowerTest, PmParametersAreCheckedAndMaskedBeforeTheyAreStored)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no power-management parameters in this build";
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    struct Case {
        const char* Name;
        uint8_t Type, Revision;
        ULONG Patterns, Offloads, WakeUp;
        UCHAR Magic, SelectiveSuspend, LinkChange;
        NDIS_STATUS Status;
        ULONG StoredPatterns, StoredWake;
    };
    const Case cases[] = {
        {"revision 3", 0x80, 3, 1, 0, 0, 1, 1, 1, NDIS_STATUS_INVALID_PARAMETER, 0xAA, 0xBB},
        {"wrong type", 0x81, 1, 1, 0, 0, 1, 1, 1, NDIS_STATUS_INVALID_PARAMETER, 0xAA, 0xBB},
        {"patterns 4", 0x80, 2, 4, 0, 0, 1, 1, 1, NDIS_STATUS_INVALID_PARAMETER, 0xAA, 0xBB},
        {"offloads 4", 0x80, 2, 1, 4, 0, 1, 1, 1, NDIS_STATUS_INVALID_PARAMETER, 0xAA, 0xBB},
        {"magic off", 0x80, 1, 3, 0, 0, 0, 1, 1, NDIS_STATUS_SUCCESS, 1, 0},
        {"no suspend, link change on", 0x80, 2, 0, 0, 0x13, 1, 0, 1, NDIS_STATUS_SUCCESS, 0, 0x03},
        {"no suspend, link change off", 0x80, 2, 0, 0, 0x13, 1, 0, 0, NDIS_STATUS_SUCCESS, 0, 0},
        {"everything on", 0x80, 2, 3, 0, 0x13, 1, 1, 1, NDIS_STATUS_SUCCESS, 3, 0x13},
        // Wake events no sleep sequence knows are not kept.
        {"unknown wake bits", 0x80, 2, 0, 0, 0x80000021, 1, 1, 1, NDIS_STATUS_SUCCESS, 0, 0x01},
    };
    a->PmeD3ColdCapable = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        a->WakeOnPattern = 1;
        a->WakeOnMagicPacket = c.Magic;
        a->SelectiveSuspend = c.SelectiveSuspend;
        a->WakeOnLinkChg = c.LinkChange;
        a->PmWakeUpFlags = 0xAA;
        a->PmMediaWakeFlags = 0xBB;
        std::vector<uint8_t> p(20, 0);
        p[0] = c.Type;
        p[1] = c.Revision;
        p[2] = 20;
        std::memcpy(&p[4], &c.Patterns, 4);
        std::memcpy(&p[8], &c.Offloads, 4);
        std::memcpy(&p[12], &c.WakeUp, 4);
        EXPECT_EQ(Host().Set(d, OID_PM_PARAMETERS, p).Status, c.Status);
        EXPECT_EQ(a->PmWakeUpFlags, c.StoredPatterns);
        EXPECT_EQ(a->PmMediaWakeFlags, c.StoredWake);
    }
    auto shortSet = Host().Set(d, OID_PM_PARAMETERS, std::vector<uint8_t>(19));
    EXPECT_EQ(shortSet.Status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortSet.BytesNeeded, 20u);
}

TEST_F(PowerTest, WakeEnablesSurviveAResumeOnlyWithAKeepAliveEngine)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no power-management parameters in this build";
    for (UCHAR keepAlive : {0, 1}) {
        SCOPED_TRACE(int(keepAlive));
        FreshHost();
        const int d = Up();
        PMP_ADAPTER a = AdapterOf(d);
        a->KeepAliveOffloadStyle = keepAlive;
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        a->PmWakeUpFlags = 2;
        a->PmProtocolOffloads = 1;
        a->PmMediaWakeFlags = 1;
        a->PnpWakeUpEnable = 3;
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->PmWakeUpFlags, keepAlive ? 2u : 0u);
        EXPECT_EQ(a->PmProtocolOffloads, keepAlive ? 1u : 0u);
        EXPECT_EQ(a->PmMediaWakeFlags, 0u);
        EXPECT_EQ(a->PnpWakeUpEnable, 0u);
        a->KeepAliveOffloadStyle = 0;
    }
}


// Magic packet wake on chips that switch it in ChipConfigReg3 (0x54) bit 5; link-up wake in
// bit 4 of the same register.
constexpr int kConfig3Chip = 20;
constexpr uint32_t kConfig3 = 0x54;

TEST_F(PowerTest, S5MagicPacketFollowsThePnPCapabilitiesRule)
{
    struct Case {
        UCHAR S5WakeOnLan;
        ULONG PnPCapabilities;
        bool Armed;
    };
    const Case cases[] = {{2, 0x120, true}, {2, 0x121, false}, {1, 0x121, true}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.S5WakeOnLan) << " 0x" << std::hex << c.PnPCapabilities);
        FreshHost();
        const int d = Up(kConfig3Chip);
        PMP_ADAPTER a = AdapterOf(d);
        a->PmeD3ColdCapable = 1;
        a->WakeOnMagicPacket = 0;   // the OS did not ask for it
        a->TargetIsS5 = 1;
        a->S5WakeOnLan = c.S5WakeOnLan;
        a->PnPCapabilities = c.PnPCapabilities;
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ((Dev(d).PeekReg(kConfig3, 1) & 0x20) != 0, c.Armed);
        SetPower(d, NdisDeviceStateD0);
    }
}

// The NDIS 6.0 builds have no registry switches for packet wakes: the wake-up enable flags of
// the OS alone arm the magic packet and the patterns.
TEST_F(PowerTest, WakeUpEnableFlagsAloneArmThePacketWakesOfTheOldBuilds)
{
    if (NdisAtLeast(0x620)) GTEST_SKIP() << "the power-management parameters steer packet wakes here";
    struct Case {
        ULONG Enable;
        bool Magic, Pattern;
    };
    const Case cases[] = {{NDIS_PNP_WAKE_UP_MAGIC_PACKET, true, false}, {NDIS_PNP_WAKE_UP_PATTERN_MATCH, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Enable);
        FreshHost();
        const int d = Up(kConfig3Chip);
        PMP_ADAPTER a = AdapterOf(d);
        a->TargetIsS5 = 0;  // not the shutdown rule, which arms the magic packet by itself
        // NDIS_PM_PACKET_PATTERN: the mask (bytes 0-2) right after the record, then "abc".
        std::vector<uint8_t> pattern(24, 0);
        pattern[8] = 1;    // MaskSize
        pattern[12] = 25;  // PatternOffset
        pattern[16] = 3;   // PatternSize
        for (uint8_t b : {uint8_t(0x07), uint8_t('a'), uint8_t('b'), uint8_t('c')}) pattern.push_back(b);
        ASSERT_EQ(Host().Set(d, OID_PNP_ADD_WAKE_UP_PATTERN, pattern).Status, NDIS_STATUS_SUCCESS);
        std::vector<uint8_t> enable(4, 0);
        std::memcpy(enable.data(), &c.Enable, 4);
        ASSERT_EQ(Host().Set(d, OID_PNP_ENABLE_WAKE_UP, enable).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ((Dev(d).PeekReg(kConfig3, 1) & 0x20) != 0, c.Magic);
        bool active = false;
        for (const auto& slot : Dev(d).WakeFrames()) active = active || slot.Active;
        EXPECT_EQ(active, c.Pattern);
        SetPower(d, NdisDeviceStateD0);
    }
}

TEST_F(PowerTest, LinkUpWakeIsArmedOnlyWithTheCableOut)
{
    for (bool plugged : {false, true}) {
        SCOPED_TRACE(plugged ? "cable in" : "cable out");
        FreshHost();
        const int d = Up(kConfig3Chip);
        PMP_ADAPTER a = AdapterOf(d);
        if (plugged) {
            Dev(d).Partner().LinkUp(1000, true);
        } else {
            Dev(d).Partner().Unplug();
        }
        Host().RunToIdle();
        a->TargetIsS5 = 0;
        a->WakeOnLinkUp = 1;
        a->WakeOnMagicPacket = 1;
        a->PmWakeUpFlags = 2;
        a->PnpWakeUpEnable = NDIS_PNP_WAKE_UP_MAGIC_PACKET;
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->WakeOnLinkUpArmed, plugged ? 0 : 1);
        EXPECT_EQ((Dev(d).PeekReg(kConfig3, 1) & 0x10) != 0, !plugged);
        EXPECT_NE(Dev(d).PeekReg(kConfig3, 1) & 0x20, 0u);  // the magic packet itself
        SetPower(d, NdisDeviceStateD0);
        EXPECT_EQ(a->WakeOnLinkUpArmed, 0);
    }
}


TEST_F(PowerTest, ShutdownTypeSleepLeavesTheFunctionInD3hotUntilD0)
{
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    const uint32_t pmcsr = Dev(d).PmCapOffset() + 4u;
    a->TargetIsS5 = 1;
    a->SleepPcieStep = 1;
    // A PME left pending from before is cleared by writing its status bit back.
    Dev(d).PokeCfg(pmcsr, 2, Dev(d).PeekCfg(pmcsr, 2) | 0x8000);
    EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev(d).PowerState(), 3);
    EXPECT_EQ(Dev(d).PeekCfg(pmcsr, 2) & 0x8000, 0u);
    EXPECT_EQ(a->DevicePowerState, 3);

    Dev(d).PokeCfg(0x04, 2, 0);  // the command register as a lost configuration leaves it
    EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Dev(d).PowerState(), 0);
    EXPECT_EQ(a->DevicePowerState, 0);
    EXPECT_EQ(Dev(d).PeekCfg(0x04, 1) & 0x07, 0x07u);
}

// A function the driver itself left in D3hot (a sleep the system treats as a shutdown) answers
// its configuration space only until the D0 entry writes its power state. A configuration found
// lost then (the command register reset, the MSI-X table's message data gone) is restored in
// two halves: the configuration space before the power-state write, the MSI-X table, which lies
// in memory space, after it, like every other register access of the request.
TEST_F(PowerTest, D0EntryReachesMemorySpaceOnlyOnceTheFunctionIsInD0)
{
    sim::Trace& log = Traced();
    const int d = AddChip(62);
    Host().DeviceKnobsOf(d).MessageInterrupts = true;   // one message: the table is watched
    ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(AdapterOf(d)->MsiInUse, 1);
    auto* table = static_cast<sim::MsixTableSpace*>(Dev(d).GetSpace(sim::Space::MsixTable));
    const uint32_t data = table->Get(0, 2);
    ASSERT_NE(data, 0u);
    const uint32_t pmcsr = Dev(d).PmCapOffset() + 4u;

    ASSERT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Dev(d).PowerState(), 3);
    Dev(d).PokeCfg(0x04, 2, 0);
    table->Set(0, 2, 0);
    log.Mark("d0");
    ASSERT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(table->Get(0, 2), data) << "the table restored";
    EXPECT_EQ(AdapterOf(d)->HwIoStatusV2 & 0x3, 0x3u) << "both restores recorded, the first while in D3hot";
    EXPECT_FALSE(HwIsIoErrorActive(AdapterOf(d)));

    const auto writes = log.WritesSince("d0", sim::LogSpace::Any, Dev(d).Index());
    size_t awake = writes.size();
    for (size_t i = 0; i < writes.size() && awake == writes.size(); i++) {
        if (writes[i].Space == sim::LogSpace::Cfg && writes[i].Address == pmcsr && (writes[i].Value & 3) == 0) awake = i;
    }
    ASSERT_LT(awake, writes.size()) << "the power-state write to D0";
    bool commandFirst = false;
    for (size_t i = 0; i < awake; i++) {
        EXPECT_EQ(writes[i].Space, sim::LogSpace::Cfg) << "before D0: " << writes[i].Line();
        commandFirst |= writes[i].Space == sim::LogSpace::Cfg && writes[i].Address == 0x04;
    }
    EXPECT_TRUE(commandFirst) << "the command register restored before the power-state write";
    bool tableAfter = false;
    for (size_t i = awake; i < writes.size(); i++) tableAfter |= writes[i].Space == sim::LogSpace::MsixTable;
    EXPECT_TRUE(tableAfter);
}

// Power management is offered only by a function whose PMC says it can signal PME from D3cold
// (bit 15; the high byte at 0x43 on PCI Express, 0xDF on the PCI chips).
TEST_F(PowerTest, StartUpTakesPmeFromD3coldFromThePmc)
{
    struct Case {
        int Chip;
        uint16_t Pmc;
        UCHAR Capable;
    };
    const Case cases[] = {{46, 0xC803, 1}, {46, 0x4803, 0}, {3, 0xC803, 1}, {3, 0x4803, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Chip << " PMC 0x" << std::hex << c.Pmc);
        FreshHost();
        const int d = Up(c.Chip, [&](sim::DeviceConfig& config) { config.PmCapabilities = c.Pmc; });
        EXPECT_EQ(AdapterOf(d)->PmeD3ColdCapable, c.Capable);
        std::vector<uint8_t> magic(4, 0);
        magic[0] = NDIS_PNP_WAKE_UP_MAGIC_PACKET;
        EXPECT_EQ(Host().Set(d, OID_PNP_ENABLE_WAKE_UP, magic).Status,
                  c.Capable ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_SUPPORTED);
    }
}

TEST_F(PowerTest, PciPowerStateByChipFamily)
{
    struct Case {
        int Chip;
        bool Moves;
        uint16_t D3Bits;     // what D3hot leaves in the PMCSR
    };
    const Case cases[] = {
        {3, true, 0x0103},   // PCI: PME_En together with D3hot
        {7, true, 0x0003},   // word form
        {46, true, 0x0003},  // byte form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        FreshHost();
        const int d = Up(c.Chip);
        PMP_ADAPTER a = AdapterOf(d);
        const uint32_t pmcsr = Dev(d).PmCapOffset() + 4u;
        ASSERT_EQ(pmcsr, c.Chip == 3 ? 0xE0u : 0x44u);
        Dev(d).PokeCfg(pmcsr, 2, 0);
        Run([&] { HwSetPciPowerState(a, 3, TRUE); });
        EXPECT_EQ(Dev(d).PeekCfg(pmcsr, 2) & 0x0103, c.D3Bits);
        EXPECT_EQ(a->DevicePowerState, 3);
        Run([&] { HwSetPciPowerState(a, 0, TRUE); });
        EXPECT_EQ(Dev(d).PowerState(), 0);
        EXPECT_EQ(a->DevicePowerState, 0);
    }

    FreshHost();
    const int d = Up(46);
    PMP_ADAPTER a = AdapterOf(d);
    // A chip without a PMCSR the driver knows is never moved.
    a->ChipType = 1;
    Run([&] { HwSetPciPowerState(a, 3, TRUE); });
    EXPECT_EQ(Dev(d).PowerState(), 0);
    EXPECT_EQ(a->DevicePowerState, 0);
    a->ChipType = 46;

    // With configuration writes blocked the PMCSR is left alone; the command register is not.
    Dev(d).PokeCfg(0x44, 2, 0x0003);
    Dev(d).PokeCfg(0x04, 2, 0);
    a->HwParaMask |= 0x08;
    Run([&] { HwSetPciPowerState(a, 0, TRUE); });
    EXPECT_EQ(Dev(d).PeekCfg(0x44, 2) & 3, 3u);
    EXPECT_EQ(Dev(d).PeekCfg(0x04, 1) & 0x07, 0x07u);
    Dev(d).PokeCfg(0x44, 2, 0);
    a->HwParaMask &= ~0x08u;
}

TEST_F(PowerTest, SystemSleepClearsAndWakePublishesTheLinkPowerSettings)
{
    struct Case {
        int Chip;
        ULONG IoStatusV1;
        std::vector<std::string> Sleep;   // keywords written when the system leaves S0
    };
    const Case cases[] = {
        {46, 0, {"ASPM", "CLKREQ"}},
        {46, 0x20, {"ASPM", "CLKREQ", "HwIoStatusV1"}},
        {3, 0, {}},   // PCI, no LTR/OBFF: nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        FreshHost();
        const int d = Up(c.Chip);
        PMP_ADAPTER a = AdapterOf(d);
        a->LtrObffPresent = 0;
        a->HwIoStatusV1 = c.IoStatusV1;
        a->HwIoStatusV2 = 0;
        a->AoacPlatform = 1;
        const size_t before = Host().RegistryWrites().size();
        Host().FirePowerStateCallback(reinterpret_cast<PVOID>(3), reinterpret_cast<PVOID>(0));
        std::vector<std::string> written;
        for (size_t i = before; i < Host().RegistryWrites().size(); ++i) {
            const auto& w = Host().RegistryWrites()[i];
            written.push_back(w.Keyword);
            if (w.Keyword == "HwIoStatusV1") EXPECT_EQ(w.Value.AsDword(), std::optional<uint32_t>(0x20));
            else EXPECT_EQ(w.Value.AsDword(), std::optional<uint32_t>(0)) << w.Keyword;
        }
        EXPECT_EQ(written, c.Sleep);
        EXPECT_EQ(a->AoacPlatform, 0);

        // Other callback reasons change nothing.
        const size_t mid = Host().RegistryWrites().size();
        Host().FirePowerStateCallback(reinterpret_cast<PVOID>(2), reinterpret_cast<PVOID>(0));
        Host().FirePowerStateCallback(reinterpret_cast<PVOID>(3), reinterpret_cast<PVOID>(7));
        EXPECT_EQ(Host().RegistryWrites().size(), mid);

        a->AspmState = 3;
        a->ClkReqState = 0;
        Host().FirePowerStateCallback(reinterpret_cast<PVOID>(3), reinterpret_cast<PVOID>(1));
        if (c.Chip == 3) {
            EXPECT_EQ(Host().RegistryWrites().size(), mid);
        } else {
            ASSERT_EQ(Host().RegistryWrites().size(), mid + 1);  // no CLKREQ while it is off
            EXPECT_EQ(Host().RegistryWrites().back().Keyword, "ASPM");
            EXPECT_EQ(Host().RegistryWrites().back().Value.AsDword(), std::optional<uint32_t>(3));
        }
    }
}

TEST_F(PowerTest, IdleNotificationIsConfirmedForD3AndTheSleepFollows)
{
    if (!NdisAtLeast(0x630)) GTEST_SKIP() << "no selective suspend in this build";
    // The idle handlers are registered when the driver option asks for selective suspend.
    Host().Unload();
    ResetHost();
    Host().ServiceKey().SetDword("DrvOption", 1);
    ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    for (BOOLEAN force : {FALSE, TRUE}) {
        EXPECT_EQ(Host().IdleNotification(d, force), NDIS_STATUS_PENDING);
        EXPECT_TRUE(Host().IdleConfirmed(d));
        Host().RunToIdle();
        EXPECT_EQ(a->PowerTransitionStep, 200u);
        EXPECT_EQ(a->NextPowerState, ULONG(NdisDeviceStateD3));
        Host().CancelIdleNotification(d);
        EXPECT_FALSE(Host().IdleConfirmed(d));
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    }
}


// MAC OCP writes (address, value) as the controller saw them since the mark.
std::vector<std::pair<uint32_t, uint32_t>> OcpWrites(const sim::Trace& trace, const char* mark)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : trace.WritesSince(mark, sim::LogSpace::MacOcp)) out.emplace_back(w.Address, w.Value);
    return out;
}

TEST_F(PowerTest, ZlkEngineIsStoppedWithItsSevenWritesInOrder)
{
    sim::Trace& trace = Traced();
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    a->TeredoRsOffloadStyle = 0;
    a->KeepAliveOffloadStyle = 0;
    a->ProtocolOffloadStyle = 0;
    a->RegF2Bit3Capable = 0;
    a->OffloadUsesCsrD3Bit7 = 0;
    a->ZlkOffloadStyle = 1;
    a->ZlkOffloadActive = 1;
    a->ZlkDhcpTimeoutSet = 1;
    trace.Mark("exit");
    Run([&] { HwExitSleepOffload(a, TRUE); });
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0xC8C8, 0}, {0xCB52, 0}, {0xE420, 0x0010}, {0xCBC8, 0}, {0xCBCA, 0}, {0xCBC4, 0}, {0xCBC6, 0}};
    // The MAC microcontroller's patch reload follows the engine's stop.
    auto seen = OcpWrites(trace, "exit");
    if (seen.size() > expected.size()) seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a->ZlkOffloadActive, 0);
    EXPECT_EQ(a->ZlkDhcpTimeoutSet, 0);
}

TEST_F(PowerTest, ExtMacOffloadEnablesAreClearedAloneOnExit)
{
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    a->TeredoRsOffloadStyle = 0;
    a->KeepAliveOffloadStyle = 0;
    a->ZlkOffloadStyle = 0;
    a->ProtocolOffloadStyle = 2;
    USHORT after = 0;
    Run([&] {
        HwExtMacWriteWord(a, EXT_MAC_SPACE_MAC, 0xDE, 0xFFFF);
        HwExitSleepOffload(a, TRUE);
        after = HwExtMacReadWord(a, EXT_MAC_SPACE_MAC, 0xDE);
    });
    EXPECT_EQ(after, 0xFFE1);  // bits 1-4 (ARP and NS) off, bit 0 and bits 5-15 kept
}

TEST_F(PowerTest, KeepAliveIntervalNeverReachesTheCommandAddress)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no keep-alive requests in this build";
    sim::Trace& trace = Traced();
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    a->TeredoOffloadCapable = 0;
    a->KeepAliveOffloadStyle = 1;
    a->KeepAliveRequestA = 1;
    // (0x7FFFF8 >> 3) - 10 = 0xFFFF5: wider than the command's 16-bit data field.
    a->KeepAliveInterval = 0x7FFFF8;
    trace.Mark("sleep");
    EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    const auto writes = OcpWrites(trace, "sleep");
    const auto interval = std::find(writes.begin(), writes.end(), std::make_pair(0xE422u, 0xFFF5u));
    ASSERT_NE(interval, writes.end());
    ASSERT_NE(interval + 1, writes.end());
    EXPECT_EQ(*(interval + 1), std::make_pair(0xE420u, 0x0019u));
    for (const auto& w : writes) EXPECT_NE(w.first, 0xE43Eu);
    a->KeepAliveRequestA = 0;
    a->KeepAliveOffloadStyle = 0;
    SetPower(d, NdisDeviceStateD0);
}

// ChipType 7 sleeps with its first receive descriptor blank (its receiver stays on and must
// find nothing to fill) and gets it back byte for byte after the reset at D0, as the sleep's
// refill of the ring posted it: owned by the controller and pointing at the buffer the driver
// records in that slot.
TEST_F(PowerTest, EarlyChipGetsItsFirstReceiveDescriptorBackAfterTheReset)
{
    const int d = Up(7);
    PMP_ADAPTER a = AdapterOf(d);
    ASSERT_NE(a->RxDescVa[0], nullptr);
    const auto* slot0 = static_cast<const uint8_t*>(a->RxDescVa[0]);
    const uint8_t blank[16] = {};
    EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(slot0, blank, 16), 0);
    uint8_t kept[16];
    std::memcpy(kept, a->SavedRxDesc0, 16);
    EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(slot0, kept, 16), 0);
    EXPECT_EQ(slot0[3] & 0x80, 0x80) << "owned by the controller";
    const MP_RFD* recorded = nullptr;
    for (LIST_ENTRY* e = a->RecvList[0].Flink; e != &a->RecvList[0]; e = e->Flink) {
        const MP_RFD* rfd = CONTAINING_RECORD(e, MP_RFD, Link);
        if (rfd->DescIndex == 0) recorded = rfd;
    }
    ASSERT_NE(recorded, nullptr);
    uint64_t address = 0;
    std::memcpy(&address, slot0 + 8, 8);
    EXPECT_EQ(address, static_cast<uint64_t>(recorded->BufferPa.QuadPart));
}

// Writes that power the PHY up or down, reset it or change what it advertises: registers 0, 4
// and 9 of page 0 (register 31 selects the page).
bool RenegotiationWrites(const std::vector<sim::LoggedWrite>& writes)
{
    uint32_t page = 0;
    for (const auto& w : writes) {
        if (w.Address == 31) {
            page = w.Value;
        } else if (page == 0 && (w.Address == 0 || w.Address == 4 || w.Address == 9)) {
            return true;
        }
    }
    return false;
}

// A link-change wake needs the link the PHY holds: neither the sleep nor the return to D0 powers
// the PHY, resets it or reprograms its speed (the return only selects page 0 to check that the
// PHY answers). A magic-packet sleep renegotiates at the wake link speed both ways.
TEST_F(PowerTest, LinkChangeWakeLeavesThePhyAndItsLinkAlone)
{
    sim::Trace& trace = Traced();
    const int d = Up(kConfig3Chip);
    ASSERT_EQ(Host().RestartAdapter(d), NDIS_STATUS_SUCCESS);
    Dev(d).Partner().LinkUp(100, true);
    for (int i = 0; i < 30; ++i) Host().AdvanceTime(100000);
    PMP_ADAPTER a = AdapterOf(d);
    ASSERT_EQ(a->MediaState, ULONG(MediaConnectStateConnected));
    a->DashEnabled = 0;
    a->OobChannelReady = 0;
    struct Case {
        const char* Name;
        ULONG MediaWake;
        ULONG Patterns;
        bool PhyWritten;
    };
    const Case cases[] = {{"link change only", 1, 0, false}, {"magic packet only", 0, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        a->LinkDownPhyOffState = 0;
        a->TargetIsS5 = 0;
        a->WakeOnMagicPacket = 1;
        a->WolLinkSpeed = 1;
        a->PmMediaWakeFlags = c.MediaWake;
        a->PmWakeUpFlags = c.Patterns;
        a->PnpWakeUpEnable = c.Patterns ? NDIS_PNP_WAKE_UP_MAGIC_PACKET : 0;
        trace.Mark("sleep");
        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        trace.Mark("asleep");
        EXPECT_EQ(RenegotiationWrites(trace.WritesSince("sleep", sim::LogSpace::Phy)), c.PhyWritten);
        a->PmMediaWakeFlags = c.MediaWake;  // as the sleep left it
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        trace.Mark("awake");
        const auto back = trace.WritesBetween("asleep", "awake", sim::LogSpace::Phy);
        EXPECT_EQ(RenegotiationWrites(back), c.PhyWritten);
        EXPECT_FALSE(back.empty()) << "the PHY's answer is checked on page 0";
        EXPECT_EQ(a->LinkDownPhyOffState == 2, c.PhyWritten);
        // The link found up again by the watchdog.
        for (int i = 0; i < 30; ++i) Host().AdvanceTime(100000);
        EXPECT_EQ(a->MediaState, ULONG(MediaConnectStateConnected));
    }
}


// Behind the bridge that marks configuration word 0x42 with 0xFE02, the EEPROM ID word holds
// 0xC5C9 while the adapter sleeps and 0xC5C8 otherwise; a power loss during sleep leaves the
// sleep value, which the next start-up repairs.
TEST_F(PowerTest, BridgeBoardEepromIdGoesBackAfterSleepAndAfterAPowerLoss)
{
    for (uint16_t atStart : {uint16_t(0xC5C8), uint16_t(0xC5C9)}) {
        SCOPED_TRACE(testing::Message() << std::hex << atStart);
        FreshHost();
        const int d = AddChip(9, [](sim::DeviceConfig& config) { config.ConfigPowerOn.push_back({0x42, 2, 0xFE02}); });
        sim::SpaceModels* models = Host().SpaceModelsOf(d);
        ASSERT_NE(models, nullptr);
        ASSERT_NE(models->Eeprom, nullptr);
        models->Eeprom->SetWord(0, atStart);
        models->Eeprom->SetWord(1, 0x1D2F);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        EXPECT_EQ(a->BridgeQuirk, 1);
        EXPECT_EQ(models->Eeprom->Word(0), 0xC5C8);

        EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(models->Eeprom->Word(0), 0xC5C9);
        EXPECT_EQ(models->Eeprom->Word(1), 0x1D2F);
        EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(models->Eeprom->Word(0), 0xC5C8);
        EXPECT_EQ(a->EepromIdRewritten, 0);
    }
}


// A receive queue that keeps indicating is waited for 200 polls of 1 ms, then left behind.
TEST_F(PowerTest, SleepWaitsBoundedlyForAQueueThatKeepsIndicating)
{
    const int d = Up();
    PMP_ADAPTER a = AdapterOf(d);
    a->RecvIndicating[1] = 1;
    const uint64_t before = Host().Now();
    EXPECT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
    const uint64_t waited = Host().Now() - before;
    EXPECT_GE(waited, 200000u);
    EXPECT_LT(waited, 300000u);
    EXPECT_EQ(a->PowerTransitionStep, 200u);
    a->RecvIndicating[1] = 0;
    EXPECT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
}

}  // namespace
}  // namespace qxe::test
