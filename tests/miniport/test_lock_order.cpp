// The order in which the adapter's locks nest, as the driver image hands it to the platform:
// every documented nesting passes, every other one fails the run naming both locks, even when
// the reversed pair closes no cycle.

#include "support/driver_fixture.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace qxe::test {
namespace {

// The spin locks of MP_ADAPTER by the names the reports use.
NDIS_SPIN_LOCK* LockNamed(PMP_ADAPTER a, const std::string& name)
{
    const std::pair<const char*, NDIS_SPIN_LOCK*> fields[] = {
        {"Lock", &a->Lock},
        {"SendLock", &a->SendLock},
        {"RecvLock[0]", &a->RecvLock[0]},
        {"RecvLock[1]", &a->RecvLock[1]},
        {"RecvLock[2]", &a->RecvLock[2]},
        {"RecvLock[3]", &a->RecvLock[3]},
        {"ControlRegLock", &a->ControlRegLock},
        {"PhyAccessLock", &a->PhyAccessLock},
        {"ExtMacLock", &a->ExtMacLock},
        {"MacOcpLock", &a->MacOcpLock},
        {"PmLock", &a->PmLock},
        {"PciConfigLock", &a->PciConfigLock},
        {"DashLock", &a->DashLock},
        {"OobEventLock", &a->OobEventLock},
        {"FwSendLock", &a->FwSendLock},
        {"FwRecvLock", &a->FwRecvLock},
        {"TallyLock", &a->TallyLock},
        {"HwAccessLock", &a->HwAccessLock},
        {"I2cEepromRegLock", &a->I2cEepromRegLock},
        {"ControlDeviceLock", &a->ControlDeviceLock},
    };
    for (const auto& [field, lock] : fields) {
        if (name == field) return lock;
    }
    ADD_FAILURE() << "no lock " << name;
    return nullptr;
}

struct NestingCase {
    const char* Outer;
    const char* Inner;
    bool Allowed;
};

class LockOrderTest : public DriverTest {};

TEST_F(LockOrderTest, OnlyTheDocumentedNestingsPass)
{
    const NestingCase cases[] = {
        // adapter → send → receive 0 to 3 → control registers → a sequence lock → register
        // access → EEPROM-pin window
        {"Lock", "SendLock", true},
        {"SendLock", "RecvLock[0]", true},
        {"RecvLock[0]", "RecvLock[3]", true},
        {"RecvLock[3]", "ControlRegLock", true},
        {"ControlRegLock", "PhyAccessLock", true},
        {"Lock", "PmLock", true},
        {"ExtMacLock", "HwAccessLock", true},
        {"PciConfigLock", "HwAccessLock", true},
        {"HwAccessLock", "I2cEepromRegLock", true},
        // the sequence-lock pairs, the PHY sequences around the PHY accessors' locks and the
        // MAC-side doors they reach, the DASH window reached through EXT_MAC, and the mirrored
        // PHY door's exception
        {"PhyAccessLock", "TallyLock", true},
        {"PmLock", "MacOcpLock", true},
        {"FwSendLock", "FwRecvLock", true},
        {"FwSendLock", "DashLock", true},
        {"PhyAccessLock", "DashLock", true},
        {"PhyAccessLock", "MacOcpLock", true},
        {"PhyAccessLock", "ExtMacLock", true},
        {"DashLock", "ExtMacLock", true},
        // reversals, each the first nesting of its pair (no cycle to find)
        {"SendLock", "Lock", false},
        {"RecvLock[2]", "RecvLock[1]", false},
        {"PhyAccessLock", "ControlRegLock", false},
        {"TallyLock", "PhyAccessLock", false},
        {"MacOcpLock", "PmLock", false},
        {"FwRecvLock", "FwSendLock", false},
        {"DashLock", "FwSendLock", false},
        {"ExtMacLock", "DashLock", false},
        {"ExtMacLock", "PhyAccessLock", false},
        {"HwAccessLock", "ExtMacLock", false},
        {"I2cEepromRegLock", "HwAccessLock", false},
        // the PHY door takes DashLock first: the reverse would close ExtMacLock → HwAccessLock
        // → DashLock → ExtMacLock
        {"HwAccessLock", "DashLock", false},
        // sequence locks outside the pairs never nest
        {"ExtMacLock", "TallyLock", false},
        {"OobEventLock", "FwSendLock", false},
        // the control device's lock is a leaf
        {"ControlDeviceLock", "I2cEepromRegLock", false},
    };
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(std::string(c.Outer) + " then " + c.Inner);
        ResetHost();
        std::vector<host::VerifierFailure> failures;
        Host().SetFailureHook([&](const host::VerifierFailure& f) { failures.push_back(f); });
        PMP_ADAPTER a = AllocAdapter();
        NDIS_SPIN_LOCK* outer = LockNamed(a, c.Outer);
        NDIS_SPIN_LOCK* inner = LockNamed(a, c.Inner);
        ASSERT_TRUE(outer != nullptr && inner != nullptr);
        Run([&] {
            NdisAcquireSpinLock(outer);
            NdisAcquireSpinLock(inner);
            NdisReleaseSpinLock(inner);
            NdisReleaseSpinLock(outer);
        });
        if (c.Allowed) {
            for (const auto& f : failures) ADD_FAILURE() << f.ToString();
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].Check, "lock-order");
            const std::string message = failures[0].Message;
            EXPECT_NE(message.find(std::string("Adapter->") + c.Inner + " taken while holding Adapter->" + c.Outer),
                      std::string::npos)
                << message;
            EXPECT_EQ(failures[0].HeldLocks, std::vector<std::string>{std::string("Adapter->") + c.Outer});
        }
        FreeAdapter(a);
        Host().ClearFailures();
        Host().SetFailureHook([](const host::VerifierFailure& f) { ADD_FAILURE() << f.ToString(); });
    }
}

// Every nesting the table the driver carries admits (a lower rank before a higher one, or a
// listed pair of the same or a reversed rank; nothing inside a leaf) taken together: no chain
// of admitted nestings leads from a lock back to itself, or two processors could each hold
// one end and wait for the other with the verifier's order check satisfied at every step.
TEST_F(LockOrderTest, TheAdmittedNestingsFormNoCycle)
{
    const std::vector<host::LockRank> ranks = Host().LockRanks();
    ASSERT_GT(ranks.size(), 20u) << "the driver image's table was not read";
    const auto pairs = Host().AllowedNestings();
    const std::set<std::pair<std::string, std::string>> listed(pairs.begin(), pairs.end());
    auto admitted = [&](const host::LockRank& outer, const host::LockRank& inner) {
        if (outer.Name == inner.Name || outer.Leaf || outer.Rank == 0 || inner.Rank == 0) return false;
        return outer.Rank < inner.Rank || listed.count({outer.Name, inner.Name}) != 0;
    };
    // Depth-first search; a lock met again while it is still on the path closes a cycle.
    enum class Mark { New, OnPath, Done };
    std::vector<Mark> mark(ranks.size(), Mark::New);
    std::vector<size_t> path;
    std::string cycle;
    std::function<void(size_t)> visit = [&](size_t at) {
        mark[at] = Mark::OnPath;
        path.push_back(at);
        for (size_t next = 0; next < ranks.size() && cycle.empty(); ++next) {
            if (!admitted(ranks[at], ranks[next])) continue;
            if (mark[next] == Mark::OnPath) {
                auto from = std::find(path.begin(), path.end(), next);
                for (auto it = from; it != path.end(); ++it) cycle += ranks[*it].Name + " -> ";
                cycle += ranks[next].Name;
            } else if (mark[next] == Mark::New) {
                visit(next);
            }
        }
        path.pop_back();
        mark[at] = Mark::Done;
    };
    for (size_t i = 0; i < ranks.size() && cycle.empty(); ++i) {
        if (mark[i] == Mark::New) visit(i);
    }
    EXPECT_EQ(cycle, "") << "the table admits a cycle";
    // Every listed pair names two locks of the table.
    for (const auto& [outer, inner] : pairs) {
        EXPECT_FALSE(outer.empty() || inner.empty()) << outer << " -> " << inner;
    }
}

}  // namespace
}  // namespace qxe::test
