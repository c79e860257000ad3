// The OS's wake as its requests arm it, with the PCI bus driver's part of each power request
// (the function in D3hot with PME enabled while the adapter sleeps), and the partner's frames
// and cable reaching the sleeping chip.
#pragma once

#include "life/life_fixture.h"

#include <qxe_spaces.h>

#include "support/build_info.h"
#include "wake/wake_fixture.h"

namespace qxe::test {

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

    // The wake pattern's mask: bytes 12-13 and 30-33 of the frame.
    inline static const Bytes kMask = {0x00, 0x30, 0x00, 0xC0, 0x03};

    // A frame to the station; the pattern's mask selects its bytes 12-13 and 30-33.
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

    // The OS arms the sleep for its pattern (id 5, the frame below) and, when asked, the magic
    // packet, in its build's requests.
    void ArmPatternAnd(bool magic, const Bytes& frame)
    {
        const Bytes pattern(frame.begin(), frame.begin() + 40);
        if (NdisAtLeast(0x620)) {
            ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(5, kMask, pattern)), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(magic ? 3 : 1, 0, 0)), NDIS_STATUS_SUCCESS);
        } else {
            ASSERT_EQ(Set(OID_PNP_ADD_WAKE_UP_PATTERN, PacketPattern(kMask, pattern)), NDIS_STATUS_SUCCESS);
            ASSERT_EQ(SetU32(OID_PNP_ENABLE_WAKE_UP, NDIS_PNP_WAKE_UP_PATTERN_MATCH |
                                                         (magic ? NDIS_PNP_WAKE_UP_MAGIC_PACKET : 0)),
                      NDIS_STATUS_SUCCESS);
        }
    }

    // The PHY's control register (page 0, register 0) as the PHY model holds it: bit 11 power down.
    uint32_t PhyControl() { return H().SpaceModelsOf(Device())->Phy->Get(0, 0); }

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

    // The pattern ids of the packet wake reasons indicated from the one given on.
    std::vector<uint32_t> WakePatternIds(size_t from)
    {
        std::vector<uint32_t> ids;
        const auto& all = H().StatusIndications();
        for (size_t i = from; i < all.size(); i++) {
            NDIS_PM_WAKE_REASON reason;
            NDIS_PM_WAKE_PACKET packet;
            if (all[i].Code != NDIS_STATUS_PM_WAKE_REASON || all[i].Payload.size() < sizeof(reason)) continue;
            std::memcpy(&reason, all[i].Payload.data(), sizeof(reason));
            if (reason.WakeReason != NdisWakeReasonPacket ||
                size_t(reason.InfoBufferOffset) + sizeof(packet) > all[i].Payload.size()) {
                continue;
            }
            std::memcpy(&packet, all[i].Payload.data() + reason.InfoBufferOffset, sizeof(packet));
            ids.push_back(packet.PatternId);
        }
        return ids;
    }

    uint32_t command_ = 0;
};

// Wake on patterns and magic packets and the ARP and NS offloads allowed, as the installation
// sets them.
inline LifeOptions WakeAllowed(int chip)
{
    LifeOptions options;
    options.Chip = chip;
    options.Registry = {{"*WakeOnPattern", 1}, {"*WakeOnMagicPacket", 1}, {"*PMARPOffload", 1}, {"*PMNSOffload", 1}};
    return options;
}

}  // namespace qxe::test
