// Plug-and-Play events through the driver's own handler: surprise removal completes everything
// outstanding and leaves the device alone; a power-profile change follows the profile, and one
// whose buffer cannot hold the profile changes nothing.

#include "life/life_fixture.h"

#include <qxe_spaces.h>

namespace qxe::test {
namespace {

class PnpTest : public LifeTest {
protected:
    // The last link state the driver indicated.
    ULONG LastIndicatedMediaState() const
    {
        for (auto it = host::Get().StatusIndications().rbegin(); it != host::Get().StatusIndications().rend(); ++it) {
            if (it->Code == NDIS_STATUS_LINK_STATE && it->Payload.size() >= sizeof(NDIS_LINK_STATE)) {
                NDIS_LINK_STATE state;
                std::memcpy(&state, it->Payload.data(), sizeof(state));
                return state.MediaConnectState;
            }
        }
        return 0xFFFFFFFF;
    }
};

// Sends in the ring and waiting for a block, and a parked query: all completed by the removal
// itself; the media is indicated disconnected; later sends and resets are refused.
TEST_F(PnpTest, SurpriseRemovalCompletesEverythingOutstanding)
{
    const struct {
        const char* Name;
        bool Parked;   // a link query parked during link detection instead of the sends
    } rows[] = {{"sends", false}, {"parked query", true}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Link = !row.Parked;
        Start(options);
        NDIS_OID_REQUEST request;
        ULONG speed = 0;
        uint64_t id = 0;
        if (row.Parked) {
            host::Host::InitOidRequest(request, NdisRequestQueryInformation, OID_GEN_LINK_SPEED, &speed, sizeof(speed));
            ASSERT_EQ(H().StartOid(Device(), &request), NDIS_STATUS_PENDING);
        } else {
            Dev().SetTransmitHeld(true);
            id = Send(60);
            H().AdvanceTime(1000);
            ASSERT_EQ(H().SendsOutstanding(Device()), 60u);
        }
        const size_t oids = H().OidCompletions(Device()).size();
        RemovalSeen();
        if (row.Parked) {
            ASSERT_EQ(H().OidCompletions(Device()).size(), oids + 1);
            EXPECT_EQ(static_cast<uint32_t>(H().OidCompletions(Device()).back().Status), 0xC001000Cu);
        } else {
            EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
            EXPECT_EQ(Completed(id, 0xFFFFFFFF), 60u);
        }
        EXPECT_EQ(LastIndicatedMediaState(), static_cast<ULONG>(MediaConnectStateDisconnected));

        const uint64_t late = Send(3);
        EXPECT_EQ(Completed(late, 0xFFFFFFFF), 3u);
        EXPECT_EQ(Completed(late), 0u);
        EXPECT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_HARD_ERRORS);
    });
}

// After the removal NDIS itself pauses and halts the adapter (halt action surprise-removed):
// the driver lets the pause complete on a device that answers all ones, with sends the
// controller never finished, and halts; the platform checks each step.
TEST_F(PnpTest, NdisPausesAndHaltsARemovedAdapter)
{
    Start();
    Dev().SetTransmitHeld(true);
    const uint64_t id = Send(60);
    H().AdvanceTime(1000);
    H().SurpriseRemove(Device());
    H().RunToIdle();
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
    EXPECT_EQ(Completed(id, 0xFFFFFFFF), 60u);
}

// The power profile of the event's 32-bit buffer (0 battery, else AC): a board whose wake
// settings follow it loses them on battery and gets them back on AC; ChipType 50 switches PHY
// page 2 register 12 bit 4 with it. A buffer shorter than 4 bytes carries no profile.
TEST_F(PnpTest, PowerProfileFollowsTheEventBuffer)
{
    LifeOptions options;
    options.Chip = 50;
    PMP_ADAPTER a = Start(options);
    Run([&] {
        a->WolFollowsPowerProfile = 1;
        a->WakeOnPatternSaved = 1;
        a->WakeOnMagicPacketSaved = 1;
        a->WolCapSaved = 3;
    });
    auto phyPage2Reg12 = [&] { return H().SpaceModelsOf(Device())->Phy->Get(2, 12); };
    const ULONG battery = 0;
    const ULONG ac = 1;
    H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &ac, sizeof(ac));
    EXPECT_EQ(a->PowerProfile, 1u);
    EXPECT_EQ(a->WakeOnPattern, 1);
    EXPECT_EQ(a->WakeOnMagicPacket, 1);
    EXPECT_EQ(a->WolCap, 3);
    EXPECT_TRUE(phyPage2Reg12() & 0x0010);

    // Two bytes of a zero profile: ignored.
    H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &battery, 2);
    EXPECT_EQ(a->PowerProfile, 1u);
    EXPECT_EQ(a->WakeOnMagicPacket, 1);
    EXPECT_TRUE(phyPage2Reg12() & 0x0010);

    H().PnPEvent(Device(), NdisDevicePnPEventPowerProfileChanged, &battery, sizeof(battery));
    EXPECT_EQ(a->PowerProfile, 0u);
    EXPECT_EQ(a->WakeOnPattern, 0);
    EXPECT_EQ(a->WakeOnMagicPacket, 0);
    EXPECT_EQ(a->WolCap, 0);
    EXPECT_FALSE(phyPage2Reg12() & 0x0010);
    // The PHY is left on page 0.
    EXPECT_EQ(H().SpaceModelsOf(Device())->Phy->Page(), 0);

    // The other events change nothing the data path sees.
    for (NDIS_DEVICE_PNP_EVENT e : {NdisDevicePnPEventQueryRemoved, NdisDevicePnPEventQueryStopped,
                                     NdisDevicePnPEventStopped, static_cast<NDIS_DEVICE_PNP_EVENT>(7)}) {
        H().PnPEvent(Device(), e);
    }
    const uint64_t id = Send(5);
    H().AdvanceTime(2000);
    EXPECT_EQ(Completed(id), 5u);
}

}  // namespace
}  // namespace qxe::test
