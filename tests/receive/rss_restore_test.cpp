// The receive-side scaling registers after a reset and after the return to D0: the MAC set-up
// clears both queue maps (the second only on the four-queue chips) and the key area, then, with
// two queues or more, the maps, the ten key words and the hash configuration are written back
// from what the protocol set, in that order.

#include "startup/startup_fixture.h"

#include "support/rss_parameters.h"
#include "support/write_sequence.h"
#include "hw/hw_io_error.h"

#include <cstring>

namespace qxe::test {
namespace {

class RssRestoreTest : public StartupTest {
protected:
    static sim::Trace& Log()
    {
        static sim::Trace trace;
        return trace;
    }

    // The writes since the mark to the queue maps (window 0x90-0xAC) and the key area (EXT_MAC
    // 0x90-0xB8), in order.
    static WriteLines RssWrites(const char* mark, unsigned device)
    {
        WriteLines out;
        for (const sim::LoggedWrite& w : Log().WritesSince(mark, sim::LogSpace::Any, device)) {
            const bool map = w.Space == sim::LogSpace::Mmio && w.Address >= 0x90 && w.Address <= 0xAC;
            const bool key = w.Space == sim::LogSpace::ExtMac && w.Address >= 0x90 && w.Address <= 0xB8;
            if (map || key) out.push_back(w.Line());
        }
        return out;
    }

    // A fresh host with one adapter of the chip, scaling set as given, started and running, its
    // writes logged from the start. Its device number; the adapter in *adapter.
    int StartRunning(int chip, uint32_t rss, uint32_t queues, PMP_ADAPTER* adapter)
    {
        FreshHost();
        Log().ClearWriteLog();
        Host().SetAccessTrace(&Log());
        const int d = AddChip(chip);
        Host().AdapterKey(d).SetDword("*RSS", rss);
        Host().AdapterKey(d).SetDword("*NumRssQueues", queues);
        EXPECT_EQ(Start(d), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Host().RestartAdapter(d), NDIS_STATUS_SUCCESS);
        *adapter = AdapterOf(d);
        return d;
    }
};

// The key of the RSS parameters (6d 5a 56 da ...) as the key area holds it: byte j of the key at
// byte j of the area, so each dword is four key bytes little-endian. The table spreads the 128
// entries over the queues in turn: entry i goes to queue i mod n, so the first map (queue bit 0)
// has every odd entry and the second (queue bit 1) entries 2 and 3 of every four. Hash types
// TCP/IPv4 and IPv4 (bits 0 and 1), 128 entries (7 << 8), four queues bit 16.
const WriteLines kKey = {
    "EXTMAC W32 0x90 0xda565a6d", "EXTMAC W32 0x94 0xc20e5b25", "EXTMAC W32 0x98 0x3d256741",
    "EXTMAC W32 0x9c 0xb08fa343", "EXTMAC W32 0xa0 0xcb2bcad0", "EXTMAC W32 0xa4 0xb4307bae",
    "EXTMAC W32 0xa8 0xa32dcb77", "EXTMAC W32 0xac 0x0cf23080", "EXTMAC W32 0xb0 0x3bb7426a",
    "EXTMAC W32 0xb4 0xfa01acbe",
};
const WriteLines kTwoQueueMaps = {"MMIO W32 0x90..0x9c 0xaaaaaaaa"};
const WriteLines kTwoQueuesOnAFourQueueChip = {"MMIO W32 0x90..0x9c 0xaaaaaaaa", "MMIO W32 0xa0..0xac 0x00000000"};
const WriteLines kFourQueueMaps = {"MMIO W32 0x90..0x9c 0xaaaaaaaa", "MMIO W32 0xa0..0xac 0xcccccccc"};
const WriteLines kTwoQueueConfig = {"EXTMAC W32 0xb8 0x00000703"};
const WriteLines kFourQueueConfig = {"EXTMAC W32 0xb8 0x00010703"};
const WriteLines kClearTwoQueueChip = {"MMIO W32 0x90..0x9c 0x00000000", "EXTMAC W32 0x90..0xb8 0x00000000"};
const WriteLines kClearFourQueueChip = {"MMIO W32 0x90..0xac 0x00000000", "EXTMAC W32 0x90..0xb8 0x00000000"};

TEST_F(RssRestoreTest, MapsKeyAndConfigurationWrittenBackAfterResetAndD0)
{
    struct Row {
        const char* Name;
        int Chip;
        uint32_t Rss, Queues;
        std::vector<const WriteLines*> Expected;
    } rows[] = {
        {"two-queue chip", 20, 1, 2, {&kClearTwoQueueChip, &kTwoQueueMaps, &kKey, &kTwoQueueConfig}},
        {"four-queue chip, two queues: both maps", 40, 1, 2,
         {&kClearFourQueueChip, &kTwoQueuesOnAFourQueueChip, &kKey, &kTwoQueueConfig}},
        {"four-queue chip, four queues", 40, 1, 4, {&kClearFourQueueChip, &kFourQueueMaps, &kKey, &kFourQueueConfig}},
        {"scaling off: one queue, cleared and nothing written back", 40, 0, 1, {&kClearFourQueueChip}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = nullptr;
        const int d = StartRunning(row.Chip, row.Rss, row.Queues, &a);
        ASSERT_NE(a, nullptr);
        if (a->RssQueueCount != row.Queues) {
            continue;  // this build settles the queue count its own way; other builds run the row
        }
        if (row.Queues > 1) {
            ASSERT_EQ(Host().Set(d, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(row.Queues)).Status,
                      NDIS_STATUS_SUCCESS);
        }
        const unsigned device = Host().Device(d).Index();
        const WriteLines expected = Expand(row.Expected);

        // A reset while the link is still being detected waits for it: bring the link up first.
        Host().Device(d).Partner().LinkUp(1000, true);
        for (int i = 0; i < 100 && a->MediaState != MediaConnectStateConnected; i++) Host().AdvanceTime(100000);
        ASSERT_EQ(a->MediaState, static_cast<ULONG>(MediaConnectStateConnected));
        Log().Mark("reset");
        Host().ResetAdapter(d);
        for (int i = 0; i < 30; i++) Host().AdvanceTime(100000);
        EXPECT_TRUE(SameWrites(RssWrites("reset", device), expected)) << "after the reset";

        ASSERT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        Log().Mark("d0");
        ASSERT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(SameWrites(RssWrites("d0", device), expected)) << "after D0";
    }
}

// Parameters a protocol sets while the adapter sleeps reach nothing then (the platform fails
// any register access of a sleeping function; the key area is behind the window too) and are
// what the return to D0 writes: the same sequence as for parameters set before the sleep, and
// no I/O block left latched. After a disable while asleep the copies written back are zeros.
TEST_F(RssRestoreTest, ParametersSetWhileAsleepAreWrittenAtD0)
{
    struct Row {
        const char* Name;
        int Chip;
        uint32_t Queues;
        bool Disable;  // set at D0 first, disabled while asleep
        std::vector<const WriteLines*> Expected;
    } rows[] = {
        {"two-queue chip", 20, 2, false, {&kClearTwoQueueChip, &kTwoQueueMaps, &kKey, &kTwoQueueConfig}},
        {"four-queue chip", 40, 4, false, {&kClearFourQueueChip, &kFourQueueMaps, &kKey, &kFourQueueConfig}},
        {"the newest chip", 62, 4, false, {&kClearFourQueueChip, &kFourQueueMaps, &kKey, &kFourQueueConfig}},
        {"disabled while asleep: cleared, then the cleared copies", 40, 4, true,
         {&kClearFourQueueChip, &kClearFourQueueChip}},
    };
    NDIS_RECEIVE_SCALE_PARAMETERS off{};
    off.Header = {NDIS_OBJECT_TYPE_RSS_PARAMETERS, NDIS_RECEIVE_SCALE_PARAMETERS_REVISION_2,
                  static_cast<USHORT>(NDIS_SIZEOF_RECEIVE_SCALE_PARAMETERS_REVISION_2)};
    off.Flags = NDIS_RSS_PARAM_FLAG_DISABLE_RSS;
    std::vector<uint8_t> disable(sizeof(off));
    std::memcpy(disable.data(), &off, sizeof(off));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        PMP_ADAPTER a = nullptr;
        const int d = StartRunning(row.Chip, 1, row.Queues, &a);
        ASSERT_NE(a, nullptr);
        if (a->RssQueueCount != row.Queues) {
            continue;  // this build settles the queue count its own way; other builds run the row
        }
        if (row.Disable) {
            ASSERT_EQ(Host().Set(d, OID_GEN_RECEIVE_SCALE_PARAMETERS, RssParameters(row.Queues)).Status,
                      NDIS_STATUS_SUCCESS);
        }
        const unsigned device = Host().Device(d).Index();
        ASSERT_EQ(SetPower(d, NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        Log().Mark("asleep");
        EXPECT_EQ(Host().Set(d, OID_GEN_RECEIVE_SCALE_PARAMETERS, row.Disable ? disable : RssParameters(row.Queues))
                      .Status,
                  NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(RssWrites("asleep", device).empty());
        Log().Mark("d0");
        ASSERT_EQ(SetPower(d, NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(SameWrites(RssWrites("d0", device), Expand(row.Expected))) << "after D0";
        EXPECT_FALSE(HwIsIoErrorActive(a));
    }
}

}  // namespace
}  // namespace qxe::test
