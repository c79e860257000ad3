// Interrupts and deferred calls that reach the adapter after the system shutdown: an interrupt
// the controller raised before the shutdown and taken after it, another device's interrupt on a
// shared line, and deferred calls (the main one and the receive queues') queued before the
// shutdown that run after it. The function stays in D0 (HwOption bit 18: no D3hot at the end of
// the shutdown, which would hide a register write), so every access would reach the chip; after
// the power-off or the crashing system's shutdown none may come, and the interrupt stays closed.
// A deferred call queued before the halt runs in the interrupt's release and opens nothing either.

#include "life/life_fixture.h"

#include <optional>
#include <string_view>

#include <qxe_fw_mailbox.h>
#include <qxe_spaces.h>

#include "support/device_access_count.h"

namespace qxe::test {
namespace {

class InterruptAfterShutdownTest : public LifeTest {
protected:
    // OutOfBand: the out-of-band engine's channel is up at start-up (ChipConfigReg2 bit 6), and
    // knows the peer 10.0.0.99, whose ARP it learns the peer's address from. Moderation: dynamic
    // interrupt moderation on (at the gigabit link), whose deferred calls re-open the interrupt
    // with the timer.
    PMP_ADAPTER Up(int chip, bool message, ULONG queues, bool outOfBand = false, bool moderation = false)
    {
        LifeOptions options;
        options.Chip = chip;
        options.Registry = {{"*RSS", queues > 1 ? 1u : 0u}, {"HwOption", 0x40000}};
        if (moderation) options.Registry.push_back({"*InterruptModeration", 1});
        options.Knobs = [message](host::DeviceKnobs& k) { k.MessageInterrupts = message; };
        if (outOfBand) {
            options.Device = [](sim::DeviceConfig& c) { c.Registers.push_back({0x53, 1, 0x40}); };
            options.BeforeStart = [this](int device) {
                H().SpaceModelsOf(device)->DashOcp->Set(0x14, 0x000A0000);
                H().SpaceModelsOf(device)->DashOcp->Set(0x18, 0x00006300);
            };
        }
        PMP_ADAPTER a = Start(options);
        if (a != nullptr) {
            EXPECT_EQ(a->OobChannelReady != 0, outOfBand);
            EXPECT_EQ(a->DynamicModerationOn != 0, moderation);
            EXPECT_EQ(a->RssQueueCount < 2 ? 1u : a->RssQueueCount, queues);
            EXPECT_EQ(a->InterruptType, message ? NDIS_CONNECT_MESSAGE_BASED : NDIS_CONNECT_LINE_BASED);
        }
        return a;
    }

    // The shutdown, then from its return on the register window and the configuration space
    // watched.
    void ShutDown(const ShutdownKind& kind)
    {
        H().Shutdown(Device(), kind.Action, kind.Irql);
        EXPECT_EQ(Dev().PowerState(), 0u) << "the function left D0: a write would not reach the chip";
        accesses_.emplace(H(), Dev());
    }

    // Nothing reached the device since the shutdown returned, and every interrupt source is closed.
    void ExpectDeviceLeftAlone()
    {
        accesses_->Stop();
        EXPECT_EQ(accesses_->Total(), 0u) << accesses_->Describe();
        EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the interrupt mask";
        EXPECT_EQ(Dev().PeekReg(0x84, 2), 0u) << "the receive queues' masks";
        EXPECT_EQ(Dev().PeekReg(0xC0, 1), 0u) << "the fourth queue's mask";
    }

    // Nothing follows a crash: the fixture's halt finds a device that answers nothing.
    void AfterTheShutdown(const ShutdownKind& kind)
    {
        if (kind.Action != NdisShutdownPowerOff) {
            RemovalSeen();
        }
    }

    uint32_t DpcsQueued() { return H().CallCount("NdisMQueueDpcEx") + H().CallCount("NdisMQueueDpc"); }

private:
    std::optional<DeviceAccessCount> accesses_;
};

// Every service routine (line or message, one queue or receive-side scaling on two or four)
// after each shutdown: the partner's frames made the controller signal before it, every
// processor was busy, and the routine runs only once the shutdown has returned; a shared line's
// call for another device follows. The routine reads nothing, claims no line (a message is
// always the adapter's) and queues no deferred call.
TEST_F(InterruptAfterShutdownTest, AServiceRoutineAfterTheShutdownTouchesNothing)
{
    const struct {
        const char* Name;
        int Chip;
        bool Message;
        ULONG Queues;
    } routines[] = {
        {"line, one queue, ChipType 62", 62, false, 1},   {"message, one queue, ChipType 46", 46, true, 1},
        {"line, two queues, ChipType 20", 20, false, 2},  {"message, two queues, ChipType 48", 48, true, 2},
        {"line, four queues, ChipType 33", 33, false, 4}, {"message, four queues, ChipType 57", 57, true, 4},
    };
    for (const ShutdownKind& kind : kBothKinds) {
        for (const auto& row : routines) {
            SCOPED_TRACE(std::string(row.Name) + ", " + kind.Name);
            PMP_ADAPTER a = Up(row.Chip, row.Message, row.Queues);
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(a->InterruptEnabled, 1);
            H().HoldInterrupts(Device());
            const uint64_t signalled = H().InterruptStatsOf(Device()).Signalled;
            PartnerSends(4);
            ASSERT_GT(H().InterruptStatsOf(Device()).Signalled, signalled);
            ShutDown(kind);

            const uint64_t calls = H().InterruptStatsOf(Device()).ServiceCalls;
            const uint32_t dpcs = DpcsQueued();
            const bool claimed = H().DeliverHeldInterrupts(Device());
            EXPECT_GT(H().InterruptStatsOf(Device()).ServiceCalls, calls);
            // A message is always the adapter's; a line may be another device's.
            EXPECT_EQ(claimed, row.Message);
            if (!row.Message) {
                EXPECT_FALSE(H().SharedLineInterrupt(Device(), 1));
            }
            H().AdvanceTime(100000);
            EXPECT_EQ(DpcsQueued(), dpcs);
            ExpectDeviceLeftAlone();
            AfterTheShutdown(kind);
            TearDown();
            SetUp();
        }
    }
}

// A deferred call queued before the shutdown (its processor busy elsewhere at DISPATCH_LEVEL
// until after it) runs after the shutdown has returned. What the routine left to it: a system
// error's acknowledgement, on ChipType 7 the recovery from a receive overflow, on a chip with
// the management firmware a request of the firmware's, a frame received (the peer's ARP, which
// the out-of-band engine of ChipType 47 learns the peer's address from; the shutdown's stop has
// taken the ring back, so the call's receive pass finds nothing to teach the engine), and the
// re-opening of the interrupt (of the main interrupt and of each receive queue's). It leaves the
// device alone.
TEST_F(InterruptAfterShutdownTest, ADeferredCallQueuedBeforeTheShutdownLeavesTheDeviceAlone)
{
    struct Row {
        const char* Name;
        int Chip;
        bool Message;
        ULONG Queues;
        uint16_t Status;       // main status raised
        uint8_t QueueStatus;   // and on each further queue
        bool PeerArp;          // the partner sends the peer's ARP instead
        bool Moderation = false;
    };
    const Row calls[] = {
        {"line, ChipType 7, overflow", 7, false, 1, 0x0041, 0, false},
        {"line, ChipType 62, system error", 62, false, 1, 0x0101, 0, false},
        {"line, ChipType 46, dynamic moderation", 46, false, 1, 0x0001, 0, false, true},
        {"message, ChipType 46, system error", 46, true, 1, 0x0101, 0, false},
        {"line, ChipType 55, firmware request and system error", 55, false, 1, 0x8101, 0, false},
        {"line, ChipType 47, the peer's ARP", 47, false, 1, 0, 0, true},
        {"line, two queues, ChipType 20", 20, false, 2, 0x0001, 0x01, false},
        {"message, four queues, ChipType 57", 57, true, 4, 0x0001, 0x01, false},
    };
    for (const ShutdownKind& kind : kBothKinds) {
        for (const Row& row : calls) {
            SCOPED_TRACE(std::string(row.Name) + ", " + kind.Name);
            PMP_ADAPTER a = Up(row.Chip, row.Message, row.Queues, row.PeerArp, row.Moderation);
            ASSERT_NE(a, nullptr);
            const bool recovery = row.Status & 0x0040;
            const uint64_t until = H().Now() + 1000000;
            for (unsigned p = 0; p < H().ProcessorCount(); p++) H().HoldDeferredCalls(p, until);
            const uint64_t claimed = H().InterruptStatsOf(Device()).Claimed;
            Dev().SetReceiveOverflow(recovery);
            if (row.PeerArp) {
                Dev().Partner().Send(sim::WireFrame{sim::AsfPeerArp(sim::AsfPeer{}, 1, 0x0A000001), false});
            } else {
                Dev().RaiseInterruptStatus(row.Status);
            }
            for (unsigned q = 1; q < row.Queues; q++) Dev().RaiseQueueInterruptStatus(q, row.QueueStatus);
            H().AdvanceTime(100);
            ASSERT_GT(H().InterruptStatsOf(Device()).Claimed, claimed) << "no call was queued";
            ShutDown(kind);
            Dev().SetReceiveOverflow(false);
            H().AdvanceTime(2000000);
            // The calls ran: the system error still reaches the hang check.
            EXPECT_EQ(a->SysErrInterrupt, 0);
            EXPECT_EQ(a->RxOverflowRecovery, 0);
            ExpectDeviceLeftAlone();
            AfterTheShutdown(kind);
            TearDown();
            SetUp();
        }
    }
}

// The same for the halt of the paused adapter: a deferred call queued before it runs in the
// interrupt's release, after the power-down closed the interrupt for good. It opens nothing,
// with dynamic moderation too (whose re-opening would also start the moderation timer).
TEST_F(InterruptAfterShutdownTest, ADeferredCallRunInTheHaltsReleaseOpensNothing)
{
    const struct {
        const char* Name;
        bool Moderation;
    } rows[] = {{"line, ChipType 46", false}, {"line, ChipType 46, dynamic moderation", true}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Up(46, false, 1, false, row.Moderation);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
        const uint64_t until = H().Now() + 1000000;
        for (unsigned p = 0; p < H().ProcessorCount(); p++) H().HoldDeferredCalls(p, until);
        const uint64_t claimed = H().InterruptStatsOf(Device()).Claimed;
        Dev().RaiseInterruptStatus(0x0001);
        H().AdvanceTime(100);
        ASSERT_GT(H().InterruptStatsOf(Device()).Claimed, claimed) << "no call was queued";
        ASSERT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the routine left the interrupt open";
        Halt();
        EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Halted);
        EXPECT_EQ(Dev().PowerState(), 0u) << "the function left D0: a write would not reach the chip";
        EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the interrupt mask, after the halt";
    });
}

// The management firmware raises its out-of-band event (interrupt status bit 15, which the
// firmware's idle mask leaves open on DASH type 1, 0xA800, and type 2, 0x9000) at every platform
// call of the power-down from its close of the interrupt for good on, with the line interrupt.
// The service routine serves nothing once closed (it neither acknowledges nor masks), so nothing
// may open a source after the close: the stop's idle mask for the firmware would hold the line
// asserted until the soft reset (the platform fails a line still asserted after 100 calls). The
// power-off shutdown, and the halt up to its release of the interrupt; the masks read 0 after
// the shutdown. (A crashing system's shutdown runs above the device's level: no routine runs
// during it, and the soft reset has closed every source by the time one could.)
TEST_F(InterruptAfterShutdownTest, AFirmwareEventDuringThePowerDownLeavesNoLineAsserted)
{
    const struct {
        const char* Name;
        int Chip;
        bool Halt;
    } rows[] = {{"ChipType 52, power-off shutdown", 52, false},
                {"ChipType 52, halt", 52, true},
                {"ChipType 55, power-off shutdown", 55, false},
                {"ChipType 55, halt", 55, true}};
    EachRow(rows, [&](const auto& row) {
        PMP_ADAPTER a = Up(row.Chip, false, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->DashEnabled, 1);
        uint32_t raised = 0;
        H().SetCallHook([&](std::string_view call) {
            // The halt frees the adapter after it has released the interrupt.
            if (call == "NdisMDeregisterInterruptEx") return true;
            if (MpInterruptClosedForGood(a)) {
                Dev().RaiseInterruptStatus(0x8000);
                raised++;
            }
            return false;
        });
        if (row.Halt) {
            Halt();
        } else {
            H().Shutdown(Device(), NdisShutdownPowerOff);
        }
        H().SetCallHook(nullptr);
        EXPECT_GT(raised, 0u) << "the firmware raised no event during the power-down";
        if (!row.Halt) {
            EXPECT_EQ(Dev().PeekReg(0x3C, 2), 0u) << "the interrupt mask";
        }
    });
}

}  // namespace
}  // namespace qxe::test
