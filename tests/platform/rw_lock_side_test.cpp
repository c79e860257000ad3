// Which side of a read-write lock the running processor holds, as a test sees it at a moment of
// its choosing (a register write through the write log's context) and at every take and release.
#include "platform_fixture.h"

namespace {

using qxe::host::RwLockSide;

class RwLockSideTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        adapter_ = AddAdapter();
        host_.RunAt(PASSIVE_LEVEL, [&] { lock_ = NdisAllocateRWLock(adapter_); });
    }
    void TearDown() override
    {
        host_.SetRwLockObserver(nullptr);
        host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeRWLock(lock_); });
    }
    NDIS_HANDLE adapter_ = nullptr;
    PNDIS_RW_LOCK_EX lock_ = nullptr;
};

TEST_F(RwLockSideTest, TheHeldSideIsVisibleWhileHeldAndToTheObserver)
{
    std::vector<std::pair<RwLockSide, bool>> events;
    host_.SetRwLockObserver([&](const void* lock, RwLockSide side, bool acquired) {
        EXPECT_EQ(lock, lock_);
        // Right after the take and right before the release the lock is still held.
        EXPECT_EQ(host_.RwLockHeld(lock), side);
        events.emplace_back(side, acquired);
    });
    EXPECT_EQ(host_.RwLockHeld(lock_), RwLockSide::None);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        LOCK_STATE_EX state;
        NdisAcquireRWLockRead(lock_, &state, NDIS_RWL_AT_DISPATCH_LEVEL);
        EXPECT_EQ(host_.RwLockHeld(lock_), RwLockSide::Read);
        NdisReleaseRWLock(lock_, &state);
        EXPECT_EQ(host_.RwLockHeld(lock_), RwLockSide::None);
        NdisAcquireRWLockWrite(lock_, &state, NDIS_RWL_AT_DISPATCH_LEVEL);
        EXPECT_EQ(host_.RwLockHeld(lock_), RwLockSide::Write);
        NdisReleaseRWLock(lock_, &state);
    });
    EXPECT_EQ(events, (std::vector<std::pair<RwLockSide, bool>>{{RwLockSide::Read, true},
                                                                {RwLockSide::Read, false},
                                                                {RwLockSide::Write, true},
                                                                {RwLockSide::Write, false}}));
}

// The write log asks the host at each register write.
TEST_F(RwLockSideTest, ARegisterWriteCarriesTheSideHeldAtThatMoment)
{
    qxe::sim::Trace trace;
    trace.SetWriteContext([&] { return host_.RwLockHeld(lock_) == RwLockSide::Write ? "write" : "-"; });
    trace.Mark("m");
    qxe::sim::Device device(qxe::sim::DeviceConfig{}, host_.ClockPointer(), &trace);
    host_.RunAt(DISPATCH_LEVEL, [&] {
        LOCK_STATE_EX state;
        device.MmioWrite(0x58, 4, 1);
        NdisAcquireRWLockWrite(lock_, &state, NDIS_RWL_AT_DISPATCH_LEVEL);
        device.MmioWrite(0x58, 4, 2);
        NdisReleaseRWLock(lock_, &state);
    });
    const auto writes = trace.WritesSince("m", qxe::sim::LogSpace::Mmio);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].Context, "-");
    EXPECT_EQ(writes[1].Context, "write");
}

}  // namespace
