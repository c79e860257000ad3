// The ends of an adapter's life that may come while NDIS has it asleep, with the function in
// D3hot as the bus driver leaves it: a halt (the device disabled, or removed while asleep), a
// system shutdown, a crashing system's shutdown, a surprise removal. The chip sits in what its
// sleep armed: rings it may still fetch from, the sleep's wake. A halt and a shutdown bring the
// function back to D0 through its power-state register and stop it as from D0 (the platform
// fails any access before that write or within the function's 10 ms recovery, and any from
// another path); the crashing system and the removed device touch nothing.

#include "life/os_wake_fixture.h"

#include <qxe_spaces.h>

#include "oid_codes.h"
#include "support/build_info.h"

namespace qxe::test {
namespace {

class StopAsleepTest : public OsWakeTest {
protected:
    // The magic-packet switch as the model's wake logic reads it: window 0x54 bit 5 on the chips
    // of the first style, EXT_MAC dword 0xDC bit 16 on the others.
    bool MagicSwitchOn()
    {
        switch (Dev().Config().MagicPacketStyle) {
        case 1: return (Dev().PeekReg(0x54, 1) & 0x20) != 0;
        case 2: return (ExtMac(0xDC) & 0x10000) != 0;
        default: return false;
        }
    }

    size_t ActivePatternSlots()
    {
        size_t n = 0;
        for (const auto& slot : Dev().WakeFrames()) n += slot.Active ? 1 : 0;
        return n;
    }

    // After a system shutdown the system is off with wake possible: the function waits in D3hot
    // with PME enabled.
    void SystemOff() { Dev().CfgWrite(Dev().PmCapOffset() + 4u, 2, 0x0103); }
};

// A halt of a sleeping adapter, armed for its pattern and the magic packet, on a chip of each
// generation and ring form (and 52 with its management firmware): the function is brought back
// to D0 (only then, and 10 ms later, does the halt reach it: the platform's rule), the chip is
// reset (CommandReg 0x37 bit 4), no ring address is left for it to fetch from (transmit 0x20,
// 0x24, 0x28, 0x2C; receive 0xE4, 0xE8) and the sleep's wake is gone: magic-packet switch off,
// no pattern slot in use.
TEST_F(StopAsleepTest, HaltOfASleepingAdapterStopsItAsFromD0)
{
    const struct Row {
        const char* Name;
        int Chip;
    } rows[] = {{"2", 2}, {"7", 7}, {"9", 9}, {"20", 20}, {"33", 33}, {"40", 40}, {"46", 46}, {"52", 52}, {"62", 62}};
    EachRow(rows, [&](const Row& row) {
        LifeOptions options = WakeAllowed(row.Chip);
        options.RecordWrites = true;
        Start(options);
        PartnerSends(4);
        H().ReturnReceived(Device());
        ArmPatternAnd(true, FrameToStation());
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(MagicSwitchOn()) << "the sleep armed the magic packet";
        ASSERT_NE(ActivePatternSlots(), 0u) << "the sleep armed the pattern";
        ASSERT_NE(Dev().PeekReg(0xE4, 4), 0u) << "the receive ring of the sleep";
        ClearWrites();

        Halt();
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
        EXPECT_EQ(Dev().PowerState(), 0u);
        bool reset = false;
        for (const auto& w : Writes()) reset |= w.Offset == 0x37 && (w.Value & 0x10) != 0;
        EXPECT_TRUE(reset) << "the chip was not reset";
        for (uint32_t reg : {0x20u, 0x24u, 0x28u, 0x2Cu, 0xE4u, 0xE8u}) {
            EXPECT_EQ(Dev().PeekReg(reg, 4), 0u) << "ring address at 0x" << std::hex << reg;
        }
        EXPECT_FALSE(MagicSwitchOn());
        EXPECT_EQ(ActivePatternSlots(), 0u);
    });
}

// The ARP offload engine of the sleep (EXT_MAC word 0xDE: bit 1 ARP, bits 2-4 NS, on the chips
// that keep the enables there) stops with the halt: a disabled adapter answers no ARP for the
// host.
TEST_F(StopAsleepTest, HaltTakesTheSleepsOffloadEngineBack)
{
    if (!NdisAtLeast(0x620)) GTEST_SKIP() << "no protocol offload before NDIS 6.20";
    const struct Row {
        const char* Name;
        int Chip;
    } rows[] = {{"40", 40}, {"62", 62}};
    EachRow(rows, [&](const Row& row) {
        Start(WakeAllowed(row.Chip));
        ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 21)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Set(OID_PM_PARAMETERS, PmParameters(0, 1, 0)), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(ExtMac(0xDC) >> 16 & 0x1E, 0x02u) << "the sleep's ARP offload";
        Halt();
        EXPECT_EQ(ExtMac(0xDC) >> 16 & 0x1E, 0u);
    });
}

// A system shutdown of a sleeping adapter follows the shutdown's wake rules, not the sleep's: with
// "S5WakeOnLan" 1 a magic packet wakes the machine although the sleep was armed for a pattern
// only (or was a selective suspend), and the pattern no longer does; with 0 nothing does. The
// function the system leaves in D3hot with PME enabled tells (the sleeping link must come up
// where wake is kept; with S5 wake off the shutdown switches the PHY off).
TEST_F(StopAsleepTest, ShutdownOfASleepingAdapterKeepsTheShutdownsWakeRules)
{
    const struct Row {
        const char* Name;
        int Chip;
        uint32_t S5WakeOnLan;
        bool SelectiveSuspend;  // else a sleep armed for the pattern only
        bool LinkChange = false;  // and for a link change
    } rows[] = {
        {"46, S5 wake, link change", 46, 1, false, true}, {"62, S5 wake, link change", 62, 1, false, true},
        {"30, S5 wake", 30, 1, false},           {"40, S5 wake", 40, 1, false},
        {"62, S5 wake", 62, 1, false},           {"30, no S5 wake", 30, 0, false},
        {"62, no S5 wake", 62, 0, false},        {"46, S5 wake, selective suspend", 46, 1, true},
        {"62, S5 wake, selective suspend", 62, 1, true}, {"62, no S5 wake, selective suspend", 62, 0, true},
    };
    EachRow(rows, [&](const Row& row) {
        // No selective suspend nor link-change wake before NDIS 6.30.
        if ((row.SelectiveSuspend || row.LinkChange) && !NdisAtLeast(0x630)) return;
        LifeOptions options = WakeAllowed(row.Chip);
        options.Registry.push_back({"S5WakeOnLan", row.S5WakeOnLan});
        options.Registry.push_back({"*SelectiveSuspend", 1});
        options.Registry.push_back({"WakeOnLinkChg", 1});
        Start(options);
        const Bytes frame = FrameToStation();
        if (row.SelectiveSuspend || row.LinkChange) {
            SleepArmedFor(0, row.SelectiveSuspend ? 0x10 : 0x1);
        } else {
            ArmPatternAnd(false, frame);
            ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
            // The NDIS 6.0 builds plan every sleep as a shutdown: with S5 wake they arm the magic
            // packet as well.
            ASSERT_EQ(MagicSwitchOn(), !NdisAtLeast(0x620) && row.S5WakeOnLan == 1);
        }

        H().Shutdown(Device(), NdisShutdownPowerOff);
        SystemOff();
        EXPECT_EQ(MagicSwitchOn(), row.S5WakeOnLan == 1);
        EXPECT_EQ(ActivePatternSlots(), 0u);
        if (row.S5WakeOnLan == 1) {
            EXPECT_FALSE(Wakes(frame)) << "the pattern";
            if (row.LinkChange) {
                CableWhileAsleep(false);
                EXPECT_TRUE(Dev().Sleeping()) << "the sleep's link-change wake";
                CableWhileAsleep(true);
            }
            EXPECT_TRUE(Wakes(MagicPacket()));
        }
    });
}

// A crashing system's shutdown (at the highest level), a surprise removal and a device that no
// longer answers (its configuration space reads all ones, no removal told yet) are left as they
// are while the adapter sleeps: nothing reaches the function (the platform fails any access),
// and the halt that follows leaves nothing behind. A removal the driver heard of while the
// function still answers is no different.
TEST_F(StopAsleepTest, CrashRemovalAndLossOfASleepingAdapterTouchNothing)
{
    enum class End { Crash, Removal, RemovalAnswering, Gone };
    const struct Row {
        const char* Name;
        int Chip;
        End How;
    } rows[] = {{"crashing system, 62", 62, End::Crash},
                {"crashing system, 7", 7, End::Crash},
                {"surprise removal, 46", 46, End::Removal},
                {"removal told, the function still answering, 62", 62, End::RemovalAnswering},
                {"gone, 62", 62, End::Gone}};
    EachRow(rows, [&](const Row& row) {
        Start(WakeAllowed(row.Chip));
        ArmPatternAnd(true, FrameToStation());
        ASSERT_EQ(Power(NdisDeviceStateD3), NDIS_STATUS_SUCCESS);
        switch (row.How) {
        case End::Crash:
            H().Shutdown(Device(), NdisShutdownBugCheck, HIGH_LEVEL);
            EXPECT_EQ(Dev().PowerState(), 3u) << "the crash brought the function back";
            EXPECT_TRUE(MagicSwitchOn()) << "the sleep's wake stays";
            Halt();
            break;
        case End::Removal:
            H().SurpriseRemove(Device());
            H().HaltAdapter(Device());  // the halt NDIS makes after the removal, or waits for
            break;
        case End::RemovalAnswering:
            H().PnPEvent(Device(), NdisDevicePnPEventSurpriseRemoved);
            Halt();
            EXPECT_EQ(Dev().PowerState(), 3u);
            break;
        case End::Gone:
            Dev().SetGone(true);
            Halt();
            Dev().SetGone(false);
            EXPECT_EQ(Dev().PowerState(), 3u);
            break;
        }
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
    });
}

}  // namespace
}  // namespace qxe::test
