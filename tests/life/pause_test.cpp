// Pause and restart through the driver's own handlers: a pause completes only when NDIS has
// every receive list back and no send is outstanding; a restart carries traffic again.

#include "life/life_fixture.h"

namespace qxe::test {
namespace {

class PauseTest : public LifeTest {};

// Lists held by the protocol for 25 s: the pause waits for them (virtual time), says after
// 20 s that it still waits, and completes when they are back, never with lists outstanding.
TEST_F(PauseTest, CompletesOnlyWhenEveryLentListIsBack)
{
    LifeOptions options;
    options.DrvOption = 0x04;   // debug output, for the warning
    options.Knobs = [](host::DeviceKnobs& k) { k.Returns = host::DeviceKnobs::ReturnMode::Manual; };
    Start(options);
    PartnerSends(5);
    ASSERT_EQ(H().ReceivesHeld(Device()), 5u);

    const uint64_t t0 = H().Now();
    H().Schedule(t0 + 25000000, [&] { H().ReturnReceived(Device()); });
    EXPECT_EQ(H().PauseAdapter(Device()), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().StateOf(Device()), host::AdapterState::Paused);
    EXPECT_GE(H().Now() - t0, 25000000u);
    EXPECT_LE(H().Now() - t0, 25000000u + 20000u);
    EXPECT_EQ(H().ReceivesHeld(Device()), 0u);
    EXPECT_TRUE(Traced("receive lists still with NDIS after 20 s"));

    // While paused nothing is indicated; after the restart frames flow both ways again.
    const size_t received = H().Received().size();
    Dev().Partner().Send({FrameTo(Adapter()->CurrentAddress, 100, 1)});
    H().AdvanceTime(10000);
    EXPECT_EQ(H().Received().size(), received);
    ASSERT_EQ(H().RestartAdapter(Device()), NDIS_STATUS_SUCCESS);
    H().DeviceKnobsOf(Device()).Returns = host::DeviceKnobs::ReturnMode::AtSchedulingPoint;
    PartnerSends(4);
    EXPECT_GE(H().Received().size(), received + 4);
    const uint64_t id = Send(6);
    H().AdvanceTime(2000);
    EXPECT_EQ(Completed(id), 6u);
}

// Sends handed to the controller just before the pause: it fetches them after the pause has
// begun. Each is sent and completed with success; none goes back to the protocol while the
// controller may still read its data (the platform fails DMA from a completed list's memory).
TEST_F(PauseTest, SendsTheControllerOwnsAreSentBeforeThePauseCompletes)
{
    EachRow(kBothQueues, [&](const QueueRow& row) {
        const LifeOptions options = WithHighPriorityQueue();
        Start(options);
        const size_t wire = Dev().Partner().Frames().size();
        const uint64_t id = Send(8, DISPATCH_LEVEL, row.HighPriority);
        EXPECT_EQ(H().PauseAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
        EXPECT_EQ(Completed(id), 8u);
        EXPECT_EQ(Dev().Partner().Frames().size(), wire + 8);
    });
}

// Sends the controller never finishes and sends still waiting for a control block: the pause
// completes every one of them before it completes.
TEST_F(PauseTest, CompletesEverySendFirst)
{
    Start();
    Dev().SetTransmitHeld(true);
    const uint64_t id = Send(60);
    H().AdvanceTime(1000);
    ASSERT_EQ(H().SendsOutstanding(Device()), 60u);
    EXPECT_EQ(H().PauseAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(H().SendsOutstanding(Device()), 0u);
    EXPECT_EQ(Completed(id, 0xFFFFFFFF), 60u);
    EXPECT_EQ(Completed(id), 0u);
    // The controller still holds the aborted descriptors: NDIS resets a stuck adapter before
    // it carries frames again.
    ASSERT_EQ(H().RestartAdapter(Device(), DISPATCH_LEVEL), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(H().ResetAdapter(Device()).Status, NDIS_STATUS_SUCCESS);
    Dev().SetTransmitHeld(false);
    const uint64_t again = Send(10);
    H().AdvanceTime(2000);
    EXPECT_EQ(Completed(again), 10u);
}

}  // namespace
}  // namespace qxe::test
