// What a system shutdown leaves armed for the sleeping system: the OS shuts down with wake from
// S5 allowed (the registry's default), puts the function into D3hot with PME enabled, and the
// partner's magic packet must then wake it; a sleep engine the shutdown armed keeps its set-up
// in the chip.

#include "life/life_fixture.h"

#include <algorithm>

#include <qxe_spaces.h>

#include "oid_codes.h"
#include "support/build_info.h"
#include "support/device_access_count.h"

namespace qxe::test {
namespace {

class ShutdownWakeTest : public LifeTest {
protected:
    uint32_t ExtMac(uint32_t address)
    {
        auto* space = dynamic_cast<sim::PlainSpace*>(Dev().GetSpace(sim::Space::ExtMac));
        return space != nullptr ? space->Get(address) : 0;
    }

    // The system shuts down; the OS then puts the function into D3hot with PME enabled, as it
    // does for a device armed to wake the machine, and the sleeping link comes up again.
    void ShutDown()
    {
        H().Shutdown(Device(), NdisShutdownPowerOff);
        Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x0103);
        for (int i = 0; i < 100 && !Dev().CurrentLinkState().Up; i++) H().AdvanceTime(100000);
        ASSERT_TRUE(Dev().CurrentLinkState().Up) << "no wake link";
        ASSERT_TRUE(Dev().Sleeping());
    }

    // The partner's magic packet for `station`: six 0xFF bytes, then the address sixteen times.
    static std::vector<uint8_t> MagicPacket(const UCHAR* station)
    {
        std::vector<uint8_t> f = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x08, 0x42};
        f.insert(f.end(), 6, 0xFF);
        for (int r = 0; r < 16; r++) f.insert(f.end(), station, station + 6);
        f.resize(std::max<size_t>(f.size(), 60), 0);
        return f;
    }

    // True when the packet woke the function: out of its sleep, PME status set (PME_En kept).
    bool WokenBy(const std::vector<uint8_t>& frame)
    {
        EXPECT_TRUE(Dev().Partner().Send(sim::WireFrame{frame, false}));
        H().AdvanceTime(1000);
        const uint32_t pmcsr = Dev().CfgRead(Dev().PmCapOffset() + 4u, 2);
        return !Dev().Sleeping() && (pmcsr & 0x8100) == 0x8100;
    }
};

// Every chip whose magic-packet switch is EXT_MAC dword 0xDC bit 16 (ChipType 39-46 and 55-62,
// all with four receive queues and 32-byte descriptors), and ChipType 30 (16-byte descriptors,
// the switch in ChipConfigReg3 bit 5). Another station's magic packet leaves it asleep.
TEST_F(ShutdownWakeTest, PartnersMagicPacketWakesTheShutDownMachine)
{
    const struct {
        const char* Name;
        int Chip;
    } rows[] = {{"30", 30}, {"39", 39}, {"40", 40}, {"41", 41}, {"42", 42}, {"43", 43}, {"44", 44},
                {"45", 45}, {"46", 46}, {"55", 55}, {"56", 56}, {"57", 57}, {"58", 58}, {"59", 59},
                {"60", 60}, {"61", 61}, {"62", 62}};
    EachRow(rows, [&](const auto& row) {
        LifeOptions options;
        options.Chip = row.Chip;
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        UCHAR station[6];
        std::memcpy(station, a->CurrentAddress, 6);
        UCHAR other[6];
        std::memcpy(other, station, 6);
        other[5] ^= 0x01;
        ShutDown();
        EXPECT_FALSE(WokenBy(MagicPacket(other)));
        EXPECT_TRUE(WokenBy(MagicPacket(station)));
    });
}

// A system shutdown with the ZLK sleep engine requested (through the maker's requests) arms it:
// the wake engine's set-up (EXT_MAC dword 0xC8, bytes 0xCC and 0xD0) and the engine's enables
// (word 0xDE bits 1 and 10) stay in the chip beside the magic-packet switch (dword 0xDC bit
// 16), and the magic packet still wakes the machine. ChipType 62 runs the engine in its fourth
// form.
TEST_F(ShutdownWakeTest, ZlkEngineArmedByTheShutdownKeepsItsSetUp)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "the maker's sleep-engine requests come with NDIS 6.20";
    LifeOptions options;
    options.Chip = 62;
    PMP_ADAPTER a = Start(options);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->ZlkOffloadStyle, 4);
    std::vector<uint8_t> info(20, 0);
    const uint8_t address[10] = {0xC0, 0xA8, 0x01, 0x14, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(&info[4], address, 10);
    info[14] = 0x34;
    info[15] = 0x12;
    info[16] = 4;
    ASSERT_EQ(H().Set(Device(), OID_KORVANE_SET_ZLK_INFO, info).Status, NDIS_STATUS_SUCCESS);
    // Slot 0, an interval of 800, four packet bytes.
    std::vector<uint8_t> content = {0, 0, 0, 0, 0x20, 0x03, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(H().Set(Device(), OID_KORVANE_SET_ZLK_CONTENT, content).Status, NDIS_STATUS_SUCCESS);
    UCHAR station[6];
    std::memcpy(station, a->CurrentAddress, 6);

    ShutDown();
    // The engine's set-up: dword 0xC8 0x01800003, byte 0xCC 0x4A, byte 0xD0 0x5A; its enables.
    EXPECT_EQ(ExtMac(0xC8), 0x01800003u) << std::hex << ExtMac(0xC8);
    EXPECT_EQ(ExtMac(0xCC) & 0xFF, 0x4Au) << std::hex << ExtMac(0xCC);
    EXPECT_EQ(ExtMac(0xD0) & 0xFF, 0x5Au) << std::hex << ExtMac(0xD0);
    EXPECT_EQ(ExtMac(0xDC) & 0x04020000, 0x04020000u) << std::hex << ExtMac(0xDC);
    EXPECT_EQ(ExtMac(0xDC) & 0x00010000, 0x00010000u) << std::hex << ExtMac(0xDC);
    EXPECT_TRUE(WokenBy(MagicPacket(station)));
}

// From the shutdown handler on no routine of the driver reaches the device: over five seconds
// of what would be watchdog ticks and hang checks (NDIS's, or the driver's own timer; the link
// was up, so the watchdog would have work) no register, port or configuration access is made,
// and the chip still holds the wake the shutdown armed: its MAC registers as the shutdown left
// them, the partner's magic packet wakes the machine. A crashing system's shutdown (at its
// level, no lock, no wait) keeps the routines that come after it off the device too.
TEST_F(ShutdownWakeTest, NothingReachesTheDeviceAfterTheShutdown)
{
    const struct {
        const char* Name;
        NDIS_SHUTDOWN_ACTION Action;
        KIRQL Irql;
        ULONG DrvOption;  // 0x02: the driver's own hang timer instead of NDIS's check
    } rows[] = {{"power off", NdisShutdownPowerOff, PASSIVE_LEVEL, 0},
                {"power off, own hang timer", NdisShutdownPowerOff, PASSIVE_LEVEL, 0x02},
                {"crashing system", NdisShutdownBugCheck, HIGH_LEVEL, 0},
                {"crashing system, own hang timer", NdisShutdownBugCheck, HIGH_LEVEL, 0x02}};
    EachRow(rows, [&](const auto& row) {
        if (row.DrvOption != 0 && !NdisAtLeast(0x630)) return;
        LifeOptions options;
        options.Chip = 62;
        options.DrvOption = row.DrvOption;
        options.Knobs = [](host::DeviceKnobs& k) { k.NdisHangCheck = true; };
        PMP_ADAPTER a = Start(options);
        ASSERT_NE(a, nullptr);
        UCHAR station[6];
        std::memcpy(station, a->CurrentAddress, 6);
        H().Shutdown(Device(), row.Action, row.Irql);
        const auto left = MacRegisters();
        DeviceAccessCount accesses(H(), Dev());
        H().AdvanceTime(5000000);
        accesses.Stop();
        EXPECT_EQ(accesses.Total(), 0u) << accesses.Describe();
        ExpectMacRegistersBack(left);
        if (row.Action == NdisShutdownPowerOff) {
            Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x0103);
            for (int i = 0; i < 100 && !Dev().CurrentLinkState().Up; i++) H().AdvanceTime(100000);
            ASSERT_TRUE(Dev().CurrentLinkState().Up) << "no wake link";
            EXPECT_TRUE(WokenBy(MagicPacket(station)));
        }
    });
}

}  // namespace
}  // namespace qxe::test
