// Adapter start-up on the simulated controller: every chip version comes up paused with its
// attributes registered, its rings built and its interrupt masked, and goes away again without
// a trace; the attributes follow the configuration; the link step follows the PHY.

#include "startup/startup_fixture.h"

#include <memory>

#include "descriptors.h"
#include "qxe_spaces.h"
#include "hw_access.h"
#include "miniport/interrupt.h"

namespace qxe::test {
namespace {

TEST_F(StartupTest, EveryChipVersionStartsPausedAndHaltsClean)
{
    for (int chip = sim::kFirstPersonality; chip <= sim::kLastPersonality; chip++) {
        SCOPED_TRACE("chip " + std::to_string(chip));
        FreshHost();
        const int d = AddChip(chip);
        const NDIS_STATUS status = Start(d);
        if (chip == 1) {
            // The MAC-only part is not supported: refused with its log entry, nothing kept.
            EXPECT_EQ(status, NDIS_STATUS_ADAPTER_NOT_FOUND);
            EXPECT_EQ(LogEntries(), (std::vector<std::pair<uint32_t, int64_t>>{{0xC000138B, -1}}));
            continue;
        }
        ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(Host().ErrorLog().empty());
        EXPECT_EQ(Host().StateOf(d), host::AdapterState::Paused);
        PMP_ADAPTER a = AdapterOf(d);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->ChipType, ULONG(chip));
        EXPECT_EQ(a->AdapterState, MP_ADAPTER_PAUSED);
        EXPECT_EQ(a->Flags & 0x0000000Du, 0x0000000Du);
        EXPECT_TRUE(a->Flags & fMP_ADAPTER_LINK_DETECTION);
        EXPECT_EQ(a->WatchdogEnabled, 1);
        EXPECT_EQ(a->RefCount, 1);
        for (LONG count : a->DpcRefCount) EXPECT_EQ(count, 1);
        EXPECT_EQ(a->CurrentPowerState, 1u);
        EXPECT_EQ(a->MediaState, 0u);

        // Rings where the controller can use them.
        EXPECT_EQ(a->TxDescPa.QuadPart % 256, 0);
        EXPECT_EQ(a->TallyPa.QuadPart % 64, 0);
        for (ULONG q = 0; q < a->RssQueueCount; q++) {
            if (a->RxDescFormat != 2 || q == 0) EXPECT_EQ(a->RxDescPa[q].QuadPart % 256, 0);
            EXPECT_GE(a->nRecvRfd[q], 18u);
            EXPECT_EQ(a->nRecvHw[q], a->nRecvRfd[q]);
            EXPECT_EQ(a->nWaitRecv[q], a->nRecvRfd[q]);
        }
        EXPECT_EQ(a->NextTxDesc, 0);
        EXPECT_EQ(a->TxDescInUse, 0u);

        // Interrupts stay closed until the first link-up, also the firmware's own sources on
        // the DASH chips: start-up opens them before the MAC configuration, whose chip reset
        // masks everything, and the start-up form of that configuration does not reopen them.
        USHORT mask = 0xFFFF;
        Run([&] { mask = HwReadReg16(a, InterruptMaskReg); });
        EXPECT_EQ(mask, 0);

        // Attributes.
        auto registration = Host().RegistrationAttributes(d);
        ASSERT_TRUE(registration.has_value());
        EXPECT_EQ(registration->MiniportAdapterContext, a);
        EXPECT_EQ(registration->AttributeFlags, 0x141u);
        EXPECT_EQ(registration->CheckForHangTimeInSeconds, 2u);
        EXPECT_EQ(registration->InterfaceType, NdisInterfacePci);
        auto general = Host().GeneralAttributesOf(d);
        ASSERT_TRUE(general.has_value());
        const auto& g = general->Record;
        EXPECT_EQ(g.MtuSize, a->MaxFrameSize - 14);
        EXPECT_EQ(g.LookaheadSize, a->MaxFrameSize - 14);
        EXPECT_EQ(g.MaxXmitLinkSpeed, a->IsGigabit ? 1000000000ull : 100000000ull);
        EXPECT_EQ(g.XmitLinkSpeed, NDIS_LINK_SPEED_UNKNOWN);
        EXPECT_EQ(g.MacOptions, 0x0Du);
        EXPECT_EQ(g.SupportedPacketFilters, 0x2Fu);
        EXPECT_EQ(g.MaxMulticastListSize, 32u);
        EXPECT_EQ(g.SupportedStatistics, 0x0046001Fu);
        EXPECT_EQ(g.AutoNegotiationFlags, 7u);
        EXPECT_EQ(0, memcmp(g.CurrentMacAddress, a->CurrentAddress, 6));
        EXPECT_EQ(0, memcmp(g.PermanentMacAddress, a->PermanentAddress, 6));
        EXPECT_EQ(Host().OffloadAttributesOf(d).has_value(), a->OffloadAttrSupported != 0);
        Halt(d);
    }
}

struct AttributeCase {
    const char* Name;
    std::vector<std::pair<const char*, uint32_t>> Registry;
    int Chip;
    ULONG Flags;            // registration attribute flags
    ULONG MacOptions;
    ULONG PauseFunctions;
    ULONG AutoNegotiation;
    ULONG64 Speed;
};

TEST_F(StartupTest, AttributesFollowTheConfiguration)
{
    const AttributeCase cases[] = {
        {"removable", {{"DeviceRemovable", 1}}, 62, 0x145, 0x0D, 0, 7, 1000000000},
        {"priority tags", {{"*PriorityVLANTag", 1}}, 62, 0x141, 0x24D, 0, 7, 1000000000},
        {"pause frames", {{"*FlowControl", 1}}, 62, 0x141, 0x0D, NdisPauseFunctionsSendAndReceive, 15, 1000000000},
        {"forced mode", {{"ForceMode", 1}, {"*SpeedDuplex", 4}}, 62, 0x141, 0x0D, 0, 0, 1000000000},
        {"forced mode with pause", {{"ForceMode", 1}, {"*SpeedDuplex", 4}, {"*FlowControl", 3}}, 62, 0x141, 0x0D,
         NdisPauseFunctionsSendAndReceive, 8, 1000000000},
        {"fast Ethernet", {}, 10, 0x141, 0x0D, 0, 7, 100000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        const int d = AddChip(c.Chip);
        for (const auto& [k, v] : c.Registry) Host().AdapterKey(d).SetDword(k, v);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Host().RegistrationAttributes(d)->AttributeFlags, c.Flags);
        const auto g = Host().GeneralAttributesOf(d)->Record;  // a copy: the optional is a temporary
        EXPECT_EQ(g.MacOptions, c.MacOptions);
        EXPECT_EQ(g.SupportedPauseFunctions, c.PauseFunctions);
        EXPECT_EQ(g.AutoNegotiationFlags, c.AutoNegotiation);
        EXPECT_EQ(g.MaxRcvLinkSpeed, c.Speed);
    }
}

TEST_F(StartupTest, ReceiveScalingCapabilitiesOnlyWithSeveralQueues)
{
    for (uint32_t rss : {0u, 1u}) {
        FreshHost();
        const int d = AddChip(62);
        Host().AdapterKey(d).SetDword("*RSS", rss);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        auto general = Host().GeneralAttributesOf(d);
        EXPECT_EQ(general->RssCapabilities.has_value(), a->RssQueueCount >= 2) << rss;
        EXPECT_EQ(a->RssQueueCount >= 2, rss == 1);
        if (general->RssCapabilities) {
            EXPECT_EQ(general->RssCapabilities->Header.Type, NDIS_OBJECT_TYPE_RSS_CAPABILITIES);
        }
    }
}

// PHY register accesses seen on the access trace during start-up.
struct PhyAccesses {
    std::vector<std::string> Lines;
    static bool Is(const std::string& line, char kind, unsigned reg)
    {
        char token[32];
        std::snprintf(token, sizeof token, " %c16 0x%x ", kind, reg);
        return line.find(" PHY.0000 ") != std::string::npos && line.find(token) != std::string::npos;
    }
    // A write of the register after start-up read the PHY identification (the link step
    // follows that read).
    bool WroteAfterIdentification(unsigned reg) const
    {
        size_t last = Lines.size();
        for (size_t i = 0; i < Lines.size(); i++) {
            if (Is(Lines[i], 'R', 3)) last = i;
        }
        for (size_t i = last; i < Lines.size(); i++) {
            if (Is(Lines[i], 'W', reg)) return true;
        }
        return false;
    }
};

TEST_F(StartupTest, LinkStepFollowsThePhyAndTheRegistry)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<const char*, uint32_t>> Registry;
        bool Programmed;        // the advertisement was written
        bool Detecting;         // link detection flagged
    } cases[] = {
        // A PHY that auto-negotiates every speed is left as it is.
        {"auto", {}, false, true},
        // One that does not advertise half duplex is programmed.
        {"auto, half duplex not advertised", {{"Diskless", 1}}, true, true},
        {"forced speed", {{"Diskless", 1}, {"*SpeedDuplex", 4}}, true, true},
        {"gigabit off automatically", {{"AutoDisableGigabit", 1}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshHost();
        auto writes = std::make_shared<PhyAccesses>();
        bool recording = false;
        sim::Trace trace([&](std::string_view line) {
            if (recording) writes->Lines.emplace_back(line);
        });
        Host().SetAccessTrace(&trace);
        // A chip whose PHY is reached through the classic PHY door.
        const int d = AddChip(40);
        for (const auto& [k, v] : c.Registry) Host().AdapterKey(d).SetDword(k, v);
        if (c.Registry.size() == 1 && c.Programmed) {
            // Without the PHY reset of start-up the advertisement stays as the board left it.
            ASSERT_NE(Host().SpaceModelsOf(d), nullptr);
            auto* phy = dynamic_cast<sim::PhyModel*>(Host().Device(d).GetSpace(sim::Space::Phy));
            ASSERT_NE(phy, nullptr);
            phy->Set(0, 4, 0x0141);
        }
        recording = true;
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        EXPECT_EQ((a->Flags & fMP_ADAPTER_LINK_DETECTION) != 0, c.Detecting);
        recording = false;
        EXPECT_EQ(writes->WroteAfterIdentification(4), c.Programmed);
        Halt(d);
        Host().SetAccessTrace(nullptr);
    }
}

TEST_F(StartupTest, OwnHangTimerOnlyWhenAskedFor)
{
    for (uint32_t option : {0u, 2u}) {
        FreshHost();
        Host().ServiceKey().SetDword("DrvOption", option);
        DrvOption = 0;
        Host().Unload();
        ResetHost();
        Host().ServiceKey().SetDword("DrvOption", option);
        ASSERT_EQ(EnterDriver(), STATUS_SUCCESS);
        const int d = AddChip(62);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        const bool expected = option == 2 && NdisAtLeast(0x630);
        EXPECT_EQ(a->CheckForHangTimerActive != 0, expected) << option;
        EXPECT_EQ(a->CheckForHangTimer != nullptr, expected);
        EXPECT_NE(a->WatchdogTimer, nullptr);
    }
}

TEST_F(StartupTest, BusMasteringLeftOffIsSwitchedOn)
{
    const int d = AddChip(62, [](sim::DeviceConfig& c) { c.Command = 0x0003; });
    ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Host().Device(d).CfgRead(0x04, 2) & 0x4);
    EXPECT_TRUE(Host().ErrorLog().empty());
}

TEST_F(StartupTest, MessageGrantOfOneMessageIsKeptForRecovery)
{
    for (ULONG messages : {1u, 2u}) {
        FreshHost();
        const int d = AddChip(62);
        Host().DeviceKnobsOf(d).MessageInterrupts = true;
        Host().DeviceKnobsOf(d).MessageCount = messages;
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        PMP_ADAPTER a = AdapterOf(d);
        ASSERT_TRUE(a->MsiSupported);
        EXPECT_EQ(a->InterruptType, ULONG(NDIS_CONNECT_MESSAGE_BASED));
        EXPECT_NE(a->MsixCapOffset, 0);
        EXPECT_EQ(a->MsixTableSize, 4);
        EXPECT_EQ(a->MsiInUse, messages == 1 ? 1 : 0) << messages;
        if (messages == 1) {
            EXPECT_EQ(a->MsiMessageData, a->MessageInfoTable->MessageInfo[0].MessageData);
            EXPECT_EQ(a->MsiMessageAddress[0], a->MessageInfoTable->MessageInfo[0].MessageAddress.LowPart);
        }
    }
}

// Boards behind the bridge that marks configuration word 0x42 with 0xFE02 have the chip reload
// its settings under a temporary EEPROM ID; the ID words are written back afterwards. When
// that write-back fails the device would carry the temporary ID from the next power-up on:
// start-up goes on, and the failure is in the event log.
TEST_F(StartupTest, EepromReloadRestoresTheIdOrLogsWhyNot)
{
    struct Case {
        int Chip;
        bool NeverReady;
        std::vector<std::pair<uint32_t, int64_t>> Log;
    } cases[] = {
        {9, false, {}},
        {12, true, {{0xC000138A, 0x504}}},
        {13, true, {{0xC000138A, 0x504}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Chip);
        FreshHost();
        const int d = AddChip(c.Chip, [](sim::DeviceConfig& config) { config.ConfigPowerOn.push_back({0x42, 2, 0xFE02}); });
        sim::SpaceModels* models = Host().SpaceModelsOf(d);
        ASSERT_NE(models, nullptr);
        ASSERT_NE(models->Eeprom, nullptr);
        models->Eeprom->SetWord(0, 0xC5C8);
        models->Eeprom->SetWord(1, 0x1D2F);
        models->Eeprom->SetNeverReady(c.NeverReady);
        ASSERT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(AdapterOf(d)->BridgeQuirk, 1);
        EXPECT_GE(models->Eeprom->Writes(), 4u);   // both ID words, twice
        EXPECT_EQ(LogEntries(), c.Log);
        if (!c.NeverReady) {
            EXPECT_EQ(models->Eeprom->Word(0), 0xC5C8);
            EXPECT_EQ(models->Eeprom->Word(1), 0x1D2F);
        }
        Halt(d);
    }
}

}  // namespace
}  // namespace qxe::test

namespace qxe::test {

// A version register that reads all ones is a device that stopped answering: start-up fails
// as a hardware failure and keeps nothing, instead of programming a missing chip.
TEST_F(StartupTest, VersionRegisterOfAllOnesIsAHardwareFailure)
{
    const int d = AddChip(46);
    Host().Device(d).PokeReg(0x40, 4, 0xFFFFFFFF);
    EXPECT_EQ(Start(d), NDIS_STATUS_HARD_ERRORS);
    EXPECT_EQ(LogEntries(), (std::vector<std::pair<uint32_t, int64_t>>{{0xC000138A, -1}}));
}

}  // namespace qxe::test
