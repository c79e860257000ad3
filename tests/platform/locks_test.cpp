// IRQL rules, spin locks with the saved IRQL, lock order by rank, cycle detection and the
// read-write lock.
#include "platform_fixture.h"

#include <sys/mman.h>

namespace {

// Stand-in for an adapter context with locks at fixed offsets.
struct Context {
    NDIS_SPIN_LOCK Lock;
    NDIS_SPIN_LOCK SendLock;
    NDIS_SPIN_LOCK PhyAccessLock;
    NDIS_SPIN_LOCK TallyLock;
    NDIS_SPIN_LOCK ControlDeviceLock;
    PNDIS_RW_LOCK_EX RwLock;
};

// Gives each test one adapter whose context holds initialised locks and is bound to the host, so
// that reports can place a lock by its offset in Context.
class LocksTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        adapter_ = AddAdapter();
        host_.RunAt(PASSIVE_LEVEL, [&] {
            ctx_ = static_cast<Context*>(NdisAllocateMemoryWithTagPriority(adapter_, sizeof(Context), 0x544C4E51,
                                                                           LowPoolPriority));
            // Pool memory arrives filled with junk, so every spin lock has to be initialised
            // before a test may take it.
            for (NDIS_SPIN_LOCK* lock : {&ctx_->Lock, &ctx_->SendLock, &ctx_->PhyAccessLock, &ctx_->TallyLock,
                                         &ctx_->ControlDeviceLock}) {
                NdisAllocateSpinLock(lock);
            }
            ctx_->RwLock = NdisAllocateRWLock(adapter_);
        });
        // Index 0 is the adapter added above. The binding comes last, when the context is complete
        // and its lock fields can be looked up.
        host_.BindAdapterContext(0, ctx_);
    }

    // Loads the rank table: a lock may be taken only while the held ones have lower ranks, for
    // example SendLock (20) under Lock (10). The second list allows one pair of equal rank,
    // PhyAccessLock then TallyLock, in that direction only. Tests that don't call this run without
    // ranks.
    void Rank()
    {
        host_.SetLockRanks({{offsetof(Context, Lock), 10, "Lock"},
                            {offsetof(Context, SendLock), 20, "SendLock"},
                            {offsetof(Context, PhyAccessLock), 50, "PhyAccessLock"},
                            {offsetof(Context, TallyLock), 50, "TallyLock"},
                            {offsetof(Context, ControlDeviceLock), 90, "ControlDeviceLock", true}},
                           {{"PhyAccessLock", "TallyLock"}});
    }

    NDIS_HANDLE adapter_ = nullptr;
    Context* ctx_ = nullptr;
};

}  // namespace

TEST_F(LocksTest, RaiseFormSavesAndRestoresTheIrql)
{
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisAcquireSpinLock(&ctx_->Lock);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        // The previous level is kept in the lock itself, which is why the release needs no IRQL
        // argument.
        EXPECT_EQ(ctx_->Lock.OldIrql, PASSIVE_LEVEL);
        // The DPC form neither raises nor saves the IRQL. It is legal here only because the
        // acquisition of Lock has already raised to DISPATCH_LEVEL.
        NdisDprAcquireSpinLock(&ctx_->SendLock);
        NdisDprReleaseSpinLock(&ctx_->SendLock);
        NdisReleaseSpinLock(&ctx_->Lock);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    });
}

// Runs each body from its starting IRQL and compares the reports as an exact list, so order and
// repeats count: two "irql" entries mean two separate reports.
TEST_F(LocksTest, MisuseIsReported)
{
    struct Case {
        const char* what;
        KIRQL irql;
        std::function<void(Context*)> body;
        std::vector<std::string> checks;
    };
    const Case cases[] = {
        {"DPC form below dispatch", PASSIVE_LEVEL,
         [](Context* c) {
             // Acquire and release are each called at PASSIVE_LEVEL, and each gives its own "irql"
             // report.
             NdisDprAcquireSpinLock(&c->Lock);
             NdisDprReleaseSpinLock(&c->Lock);
         },
         {"irql", "irql"}},
        {"taken twice", DISPATCH_LEVEL,
         [](Context* c) {
             NdisDprAcquireSpinLock(&c->Lock);
             // The second acquisition is reported rather than left spinning on a lock its own
             // processor holds. One release is then enough, as the expected list has no
             // "lock-held".
             NdisDprAcquireSpinLock(&c->Lock);
             NdisDprReleaseSpinLock(&c->Lock);
         },
         {"lock"}},
        {"released unheld", DISPATCH_LEVEL, [](Context* c) { NdisDprReleaseSpinLock(&c->Lock); }, {"lock"}},
        {"raise form released out of order", PASSIVE_LEVEL,
         [](Context* c) {
             NdisAcquireSpinLock(&c->Lock);
             NdisAcquireSpinLock(&c->SendLock);
             // Lock saved PASSIVE_LEVEL and SendLock saved DISPATCH_LEVEL. Releasing Lock first
             // therefore lowers the IRQL while SendLock is still held, and the second release puts
             // DISPATCH_LEVEL back.
             NdisReleaseSpinLock(&c->Lock);
             NdisReleaseSpinLock(&c->SendLock);
         },
         {"lock", "irql"}},
        // Dropped and taken again with the DPC forms inside a raise: the level saved at the raise
        // may be another processor's by the time the lock goes.
        {"raise form dropped with the DPC form", PASSIVE_LEVEL,
         [](Context* c) {
             NdisAcquireSpinLock(&c->SendLock);
             // Both pairings mix the forms: a raising acquire with a DPC release, then a DPC
             // acquire with a restoring release. Each mix is one "lock" report.
             NdisDprReleaseSpinLock(&c->SendLock);
             NdisDprAcquireSpinLock(&c->SendLock);
             NdisReleaseSpinLock(&c->SendLock);
         },
         {"lock", "lock"}},
        {"returned holding a lock", DISPATCH_LEVEL, [](Context* c) { NdisDprAcquireSpinLock(&c->SendLock); },
         {"lock-held"}},
        {"freed while held", DISPATCH_LEVEL,
         [](Context* c) {
             NdisDprAcquireSpinLock(&c->TallyLock);
             // Freeing the held lock is the first report. The body then returns without a release,
             // which gives "lock-held"; allocating again leaves the lock initialised for whoever
             // uses the context next.
             NdisFreeSpinLock(&c->TallyLock);
             NdisAllocateSpinLock(&c->TallyLock);
         },
         {"lock", "lock-held"}},
        {"lock held across a wait", PASSIVE_LEVEL,
         [](Context* c) {
             NDIS_EVENT event;
             NdisInitializeEvent(&event);
             // Set beforehand so that the wait ends at once; the case is about the state in which
             // the wait is called.
             NdisSetEvent(&event);
             NdisAcquireSpinLock(&c->Lock);
             // Taking Lock raised the IRQL to DISPATCH_LEVEL, so this one call breaks two rules:
             // it waits above PASSIVE_LEVEL and it waits with a lock held.
             NdisWaitEvent(&event, 1);
             NdisReleaseSpinLock(&c->Lock);
         },
         {"irql", "lock-held"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto checks = FailuresOf([&] { host_.RunAt(test.irql, [&] { test.body(ctx_); }); });
        EXPECT_EQ(checks, test.checks);
        // Even a body that leaves the IRQL raised or a lock held must not affect the level at
        // which the next case starts.
        EXPECT_EQ(host_.CurrentIrql(), PASSIVE_LEVEL);
    }
}

TEST_F(LocksTest, RanksFollowTheDocumentedOrder)
{
    Rank();
    // Ranks rise 10, 20, 50, 50 without a report. The run also records the orders Lock before
    // SendLock and PhyAccessLock before TallyLock, which the reversed runs below then contradict.
    auto good = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisDprAcquireSpinLock(&ctx_->Lock);
            NdisDprAcquireSpinLock(&ctx_->SendLock);
            NdisDprAcquireSpinLock(&ctx_->PhyAccessLock);
            NdisDprAcquireSpinLock(&ctx_->TallyLock);  // the one allowed same-rank pair
            NdisDprReleaseSpinLock(&ctx_->TallyLock);
            NdisDprReleaseSpinLock(&ctx_->PhyAccessLock);
            NdisDprReleaseSpinLock(&ctx_->SendLock);
            NdisDprReleaseSpinLock(&ctx_->Lock);
        });
    });
    EXPECT_TRUE(good.empty());
    // Rank 10 under rank 20 gives "lock-order"; the opposite order seen in the good run closes a
    // loop and gives "lock-cycle".
    auto inverted = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisDprAcquireSpinLock(&ctx_->SendLock);
            NdisDprAcquireSpinLock(&ctx_->Lock);
            NdisDprReleaseSpinLock(&ctx_->Lock);
            NdisDprReleaseSpinLock(&ctx_->SendLock);
        });
    });
    EXPECT_EQ(inverted, (std::vector<std::string>{"lock-order", "lock-cycle"}));
    // The exception for equal ranks has a direction, so TallyLock before PhyAccessLock breaks the
    // rank rule as well as the recorded order.
    auto samerank = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisDprAcquireSpinLock(&ctx_->TallyLock);
            NdisDprAcquireSpinLock(&ctx_->PhyAccessLock);
            NdisDprReleaseSpinLock(&ctx_->PhyAccessLock);
            NdisDprReleaseSpinLock(&ctx_->TallyLock);
        });
    });
    EXPECT_EQ(samerank, (std::vector<std::string>{"lock-order", "lock-cycle"}));
    auto leaf = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisDprAcquireSpinLock(&ctx_->ControlDeviceLock);
            NdisDprAcquireSpinLock(&ctx_->TallyLock);
            NdisDprReleaseSpinLock(&ctx_->TallyLock);
            NdisDprReleaseSpinLock(&ctx_->ControlDeviceLock);
        });
    });
    // Rank 50 under rank 90 breaks the order, but no earlier run took ControlDeviceLock while
    // holding TallyLock, so there is no cycle to report.
    EXPECT_EQ(leaf, std::vector<std::string>{"lock-order"});
    auto message = host_.Failures().back().HeldLocks;
    EXPECT_EQ(message, std::vector<std::string>{"ControlDeviceLock"});
}

TEST_F(LocksTest, CyclesAreFoundWithoutRanksEvenAcrossProcessors)
{
    // Processor 0 takes and drops the pair in one order. The order outlives the locks, so the
    // later run can conflict with it without overlapping it.
    host_.RunAt(DISPATCH_LEVEL, [&] {
        NdisDprAcquireSpinLock(&ctx_->PhyAccessLock);
        NdisDprAcquireSpinLock(&ctx_->TallyLock);
        NdisDprReleaseSpinLock(&ctx_->TallyLock);
        NdisDprReleaseSpinLock(&ctx_->PhyAccessLock);
    }, 0);
    // Processor 1 takes the same pair the other way round. Nothing deadlocks here; the report
    // comes from the two orders together.
    auto checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NdisDprAcquireSpinLock(&ctx_->TallyLock);
            NdisDprAcquireSpinLock(&ctx_->PhyAccessLock);
            NdisDprReleaseSpinLock(&ctx_->PhyAccessLock);
            NdisDprReleaseSpinLock(&ctx_->TallyLock);
        }, 1);
    });
    // Rank() was not called, so there is no "lock-order" entry beside the cycle.
    EXPECT_EQ(checks, std::vector<std::string>{"lock-cycle"});
    EXPECT_NE(host_.Failures().back().Message.find("adapter+0x"), std::string::npos)
        << "unranked locks are named by their offset: " << host_.Failures().back().Message;
}

// The context holds only a pointer to a read-write lock, not the lock itself, so the checker has
// to match the pointer stored in the ranked field instead of an address inside the context.
TEST_F(LocksTest, ReadWriteLockIsTrackedByItsField)
{
    Rank();
    host_.SetLockRanks({{offsetof(Context, Lock), 10, "Lock"}, {offsetof(Context, RwLock), 5, "RwLock"}});
    auto checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            LOCK_STATE_EX state;
            // With flag 0 the call raises to DISPATCH_LEVEL itself and keeps the old level in
            // state, so the same state must go to the release.
            NdisAcquireRWLockRead(ctx_->RwLock, &state, 0);
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            NdisReleaseRWLock(ctx_->RwLock, &state);
            EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
            NdisAcquireRWLockWrite(ctx_->RwLock, &state, NDIS_RWL_AT_DISPATCH_LEVEL);  // flag below dispatch
            NdisReleaseRWLock(ctx_->RwLock, &state);
            NdisAcquireSpinLock(&ctx_->Lock);
            // The flag is true this time, since the spin lock has raised the IRQL. That leaves the
            // rank as the only thing to report.
            NdisAcquireRWLockRead(ctx_->RwLock, &state, NDIS_RWL_AT_DISPATCH_LEVEL);  // rank 5 inside rank 10
            NdisReleaseRWLock(ctx_->RwLock, &state);
            NdisReleaseSpinLock(&ctx_->Lock);
        });
    });
    EXPECT_EQ(checks, (std::vector<std::string>{"irql", "lock-order"}));
    EXPECT_NE(host_.Failures().back().Message.find("RwLock"), std::string::npos);
    host_.RunAt(PASSIVE_LEVEL, [&] { NdisFreeRWLock(ctx_->RwLock); });
}

// With several adapters the checker finds a read-write lock's class in the context of the
// adapter that allocated it, reading only the table's fields there: the other adapters'
// contexts change under their own processors at any time. Adapter 0's context here is memory
// nobody may read, so a checker that looked at it would fault.
TEST_F(LocksTest, AReadWriteLockIsClassedFromItsOwnAdaptersFieldsOnly)
{
    // Page protection works on whole pages, so a full page is mapped although Context is smaller.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* unreadable = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    // The pointer is untyped, so the size of the context has to be passed along with it.
    host_.BindAdapterContext(0, unreadable, sizeof(Context));
    NDIS_HANDLE second = AddAdapter();
    Context* other = nullptr;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        other = static_cast<Context*>(
            NdisAllocateMemoryWithTagPriority(second, sizeof(Context), 0x544C4E51, LowPoolPriority));
        NdisAllocateSpinLock(&other->Lock);
        other->RwLock = NdisAllocateRWLock(second);
    });
    host_.BindAdapterContext(1, other);
    // One table serves both adapters: the offsets are the same in each context, and only the
    // context to look in differs.
    host_.SetLockRanks({{offsetof(Context, Lock), 10, "Lock"}, {offsetof(Context, RwLock), 5, "RwLock"}});
    auto checks = FailuresOf([&] {
        host_.RunAt(PASSIVE_LEVEL, [&] {
            LOCK_STATE_EX state;
            NdisAcquireSpinLock(&other->Lock);
            // Rank 5 is taken under rank 10. To see that, the checker must find this lock in
            // adapter 1's context without reading adapter 0's.
            NdisAcquireRWLockRead(other->RwLock, &state, NDIS_RWL_AT_DISPATCH_LEVEL);
            NdisReleaseRWLock(other->RwLock, &state);
            NdisReleaseSpinLock(&other->Lock);
        });
    });
    EXPECT_EQ(checks, std::vector<std::string>{"lock-order"});
    // Both names in the message show that the lock was matched to its field and not merely
    // reported as some unnamed lock.
    EXPECT_NE(host_.Failures().back().Message.find("RwLock taken while holding Lock"), std::string::npos)
        << host_.Failures().back().Message;
    host_.RunAt(PASSIVE_LEVEL, [&] {
        NdisFreeRWLock(other->RwLock);
        NdisFreeSpinLock(&other->Lock);
        NdisFreeMemory(other, 0, 0);
    });
    // Binds the readable context again before the page goes away, so the host is not left pointing
    // at unmapped memory.
    host_.BindAdapterContext(0, ctx_);
    munmap(unreadable, page);
}

TEST_F(LocksTest, CallsAtTheWrongIrqlAreReported)
{
    auto checks = FailuresOf([&] {
        host_.RunAt(DISPATCH_LEVEL, [&] {
            NDIS_HANDLE timer = nullptr;
            NDIS_TIMER_CHARACTERISTICS c{};
            EXPECT_NE(NdisAllocateTimerObject(adapter_, &c, &timer), NDIS_STATUS_SUCCESS);
        });
    });
    // The characteristics are all zero, so further reports may follow the first. Only the first is
    // compared.
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0], "irql");
    // Failures() also keeps earlier reports. Stepping back by the size of this batch finds its
    // first entry: with 3 in total and 2 new ones, index 1.
    EXPECT_EQ(host_.Failures()[host_.Failures().size() - checks.size()].Call, "NdisAllocateTimerObject");
}
