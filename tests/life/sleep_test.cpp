// A sleep and the return to D0 as the system drives them, through the set-power request, and
// the traffic after them: what the partner sends is what the driver indicates, and an adapter
// whose PCI configuration was lost behind its back before or during the sleep comes back whole.

#include "life/life_fixture.h"

#include <algorithm>

namespace qxe::test {
namespace {

class SleepTest : public LifeTest {
protected:
    NDIS_STATUS SetPower(ULONG state)
    {
        std::vector<uint8_t> data(sizeof(state));
        std::memcpy(data.data(), &state, sizeof(state));
        return H().Set(Device(), OID_PNP_SET_POWER, data).Status;
    }

    // D3 and back to D0; with Paused the adapter is paused first and restarted after, the order
    // NDIS keeps for drivers that do not stay running through a suspend. Between the two,
    // Asleep runs (the device in D3).
    void SleepAndWake(bool paused, const std::function<void()>& asleep = nullptr)
    {
        if (paused) ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        const uint64_t entered = H().Now();
        ASSERT_EQ(SetPower(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        sleepEntryUs = H().Now() - entered;
        H().AdvanceTime(100000);
        if (asleep) asleep();
        ASSERT_EQ(SetPower(NdisDeviceStateD0), NDIS_STATUS_SUCCESS);
        if (paused) ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    }

    uint64_t sleepEntryUs = 0;   // virtual time the last D3 request took

    ULONG64 ReceivedOk()
    {
        const auto r = H().Query(Device(), OID_GEN_RCV_OK, sizeof(ULONG64));
        EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        ULONG64 value = 0;
        std::memcpy(&value, r.Data.data(), std::min<size_t>(r.Data.size(), sizeof(value)));
        return value;
    }

    // The partner sends `count` frames to the adapter: every one must be indicated, byte for
    // byte and in order, and nothing else.
    void ExpectFramesIndicatedIntact(uint32_t count, uint32_t tag)
    {
        const size_t mark = H().Received().size();
        std::vector<std::vector<uint8_t>> sent;
        for (uint32_t i = 0; i < count; i++) {
            sent.push_back(FrameTo(Adapter()->CurrentAddress, 64 + (i * 97) % 1400, tag + i));
            Dev().Partner().Send({sent.back()});
            H().AdvanceTime(200);
        }
        H().AdvanceTime(5000);
        std::vector<std::vector<uint8_t>> got;
        for (size_t i = mark; i < H().Received().size(); i++) {
            if (H().Received()[i].Adapter == Device()) got.push_back(H().Received()[i].Data);
        }
        EXPECT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < std::min(got.size(), sent.size()); i++) {
            EXPECT_TRUE(got[i] == sent[i]) << "frame " << i << " indicated " << got[i].size() << " bytes starting 0x"
                                           << std::hex << int(got[i].empty() ? 0 : got[i][0]) << std::dec
                                           << ", not the partner's " << sent[i].size();
        }
    }
};

// ChipType 7, 8, 10 and 11 keep their first receive descriptor aside over the sleep and write
// it back after the reset at D0. The receive ring is refilled from its head when the sleep
// starts, so the descriptor written back must be the one that points at the buffer the driver
// now records there: otherwise the controller fills a buffer the driver parked and the first
// frame indicated is whatever that slot's buffer held. Both orders a system uses, on the four
// chips and on one that keeps no descriptor.
TEST_F(SleepTest, FramesAfterTheWakeAreThePartnersByteForByte)
{
    struct Row {
        const char* Name;
        int Chip;
        bool Paused;
    };
    const Row rows[] = {
        {"ChipType 7", 7, false},           {"ChipType 7, paused first", 7, true},
        {"ChipType 8", 8, false},           {"ChipType 8, paused first", 8, true},
        {"ChipType 10", 10, false},         {"ChipType 10, paused first", 10, true},
        {"ChipType 11", 11, false},         {"ChipType 11, paused first", 11, true},
        {"ChipType 62", 62, false},         {"ChipType 62, paused first", 62, true},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        ExpectFramesIndicatedIntact(8, 0);
        const ULONG64 before = ReceivedOk();
        SleepAndWake(row.Paused);
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected));
        ExpectFramesIndicatedIntact(6, 100);
        EXPECT_EQ(ReceivedOk() - before, 6u) << "the receive counter counts the partner's frames only";
    });
}

// A configuration space lost behind the driver (the platform powered the device off) before the
// sleep, or while the device sat in D3: D3 entry finds a device that answers all ones and
// latches the I/O block; the return to D0 must see the loss, restore the base addresses and the
// interrupt set-up, lift the block and carry traffic both ways again. Both ends of the PCI
// Express chip range, the two forms of the power-state register, a chip the driver does not know
// and the two chips whose firmware handshake takes the out-of-band semaphore: on a device that
// answers nothing every wait of the sleep ends at its bound, none repeated for each access the
// latch refuses, so the request ends within a second.
TEST_F(SleepTest, ConfigurationLostBehindTheDriverComesBackAfterTheSleep)
{
    struct Row {
        const char* Name;
        int Chip;
        bool LostAsleep;
    };
    const Row rows[] = {
        {"ChipType 0, lost before the sleep", 0, false},   {"ChipType 0, lost in D3", 0, true},
        {"ChipType 7, lost before the sleep", 7, false},   {"ChipType 7, lost in D3", 7, true},
        {"ChipType 12, lost before the sleep", 12, false}, {"ChipType 12, lost in D3", 12, true},
        {"ChipType 13, lost before the sleep", 13, false}, {"ChipType 13, lost in D3", 13, true},
        {"ChipType 62, lost before the sleep", 62, false}, {"ChipType 62, lost in D3", 62, true},
        {"ChipType 51, lost before the sleep", 51, false}, {"ChipType 52, lost before the sleep", 52, false},
    };
    EachRow(rows, [&](const Row& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        Start(options);
        const uint32_t command = Dev().PeekCfg(0x04, 2);
        const uint64_t memoryBar = Dev().MmioBarBase();
        const uint32_t line = Dev().PeekCfg(0x3C, 1);
        ASSERT_NE(memoryBar, 0u);
        const uint64_t first = Send(16);
        H().AdvanceTime(20000);
        ASSERT_EQ(Completed(first), 16u);

        if (!row.LostAsleep) Dev().LoseConfig();
        SleepAndWake(false, [&] {
            if (row.LostAsleep) Dev().LoseConfig();
        });
        EXPECT_LT(sleepEntryUs, 1000000u);

        EXPECT_EQ(Dev().PeekCfg(0x04, 2), command);
        EXPECT_EQ(Dev().MmioBarBase(), memoryBar);
        EXPECT_EQ(Dev().PeekCfg(0x3C, 1), line);
        EXPECT_EQ(Adapter()->HwIoStatusV2 & 0x1, 0x1u) << "the restore is recorded";
        ASSERT_TRUE(WaitMedia(MediaConnectStateConnected)) << "the link is indicated again";
        const uint64_t partnerBefore = Dev().Partner().Counters().Received;
        const uint64_t again = Send(32);
        H().AdvanceTime(50000);
        EXPECT_EQ(Completed(again), 32u);
        EXPECT_EQ(Dev().Partner().Counters().Received - partnerBefore, 32u);
        ExpectFramesIndicatedIntact(16, 300);
    });
}

}  // namespace
}  // namespace qxe::test
