// The request-side bookkeeping of a power transition: the wake enables adjusted before a sleep
// (an enable without its list dropped, the shutdown wake added) and the PHY code patch re-armed
// for the configuration that follows a return to D0.

#include "power/sleep_sequence_fixture.h"
#include "wake/wake_fixture.h"

namespace qxe::test {
namespace {

// Checks the flags a power transition settles before the hardware is programmed: which wake and
// offload enables remain, and how the PHY patch is to be treated. Both tests are tables that force
// adapter fields to chosen values, run the driver and compare the fields afterwards. The first
// calls the adjusting function directly under its lock. The second makes a full D3 and D0 round
// trip and samples the fields part-way through the return.
class WakeFlagsTest : public WakeTest {};

TEST_F(WakeFlagsTest, EnablesWithoutTheirListsAreDroppedAndTheShutdownWakeAdded)
{
    if (NICAdjustWakeFlags == nullptr) GTEST_SKIP() << "no power-management parameters in this build";
    struct Case {
        const char* Name;
        bool Pattern, Arp, Ns;       // the lists hold an entry
        UCHAR Locked;                // PmParametersLocked (fixed by the PC-maker request)
        UCHAR TargetIsS5, S5WakeOnLan, S5ArpOffload;
        ULONG Wake, Offloads;        // PmWakeUpFlags, PmProtocolOffloads before
        ULONG WakeAfter, OffloadsAfter;
    };
    // In the wake flags bit 0 is the bitmap pattern and bit 1 the magic packet; in the offloads
    // bit 0 is ARP and bit 1 NS. With empty lists, wake 3 therefore becomes 2 and offloads 3
    // becomes 0.
    const Case cases[] = {
        {"empty lists drop the bitmap, ARP and NS enables", false, false, false, 0, 0, 0, 0, 3, 3, 2, 0},
        {"entries keep them", true, true, true, 0, 0, 0, 0, 3, 3, 3, 3},
        {"an ARP entry alone keeps ARP only", false, true, false, 0, 0, 0, 0, 1, 3, 0, 1},
        {"an NS entry alone keeps NS only", false, false, true, 0, 0, 0, 0, 0, 3, 0, 2},
        {"fixed parameters are kept without lists", false, false, false, 1, 0, 0, 0, 3, 3, 3, 3},
        {"shutdown allowed to wake: magic packet and ARP added", false, false, false, 0, 1, 1, 1, 0, 0, 2, 1},
        {"shutdown wake without the ARP switch: magic packet only", false, false, false, 0, 1, 1, 0, 0, 0, 2, 0},
        {"shutdown not allowed to wake: nothing added", false, false, false, 0, 1, 0, 1, 0, 0, 0, 0},
        {"not a shutdown: nothing added", false, false, false, 0, 0, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StartWake(kLayouts[8]);
        PMP_ADAPTER a = Adapter();
        // The lists are filled through the OS requests before the fields are forced below, so
        // nothing a request does to the flags carries into the case.
        if (c.Pattern) ASSERT_EQ(Set(OID_PM_ADD_WOL_PATTERN, WolPattern(1, Abc().Mask, Abc().Pattern)).Status, NDIS_STATUS_SUCCESS);
        if (c.Arp) ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(1, 2)).Status, NDIS_STATUS_SUCCESS);
        if (c.Ns) ASSERT_EQ(Set(OID_PM_ADD_PROTOCOL_OFFLOAD, ProtocolOffload(2, 3)).Status, NDIS_STATUS_SUCCESS);
        a->PmParametersLocked = c.Locked;
        a->TargetIsS5 = c.TargetIsS5;
        a->S5WakeOnLan = c.S5WakeOnLan;
        a->S5ARPOffload = c.S5ArpOffload;
        // Held at zero so that the shutdown rows depend on S5WakeOnLan and S5ARPOffload alone.
        a->PnPCapabilities = 0;
        a->PmWakeUpFlags = c.Wake;
        a->PmProtocolOffloads = c.Offloads;
        Run([a] {
            // The caller holds PmLock around the adjustment. NDIS spin locks are not recursive, so
            // the function must not acquire it again.
            NdisAcquireSpinLock(&a->PmLock);
            NICAdjustWakeFlags(a);
            NdisReleaseSpinLock(&a->PmLock);
        });
        EXPECT_EQ(a->PmWakeUpFlags, c.WakeAfter);
        EXPECT_EQ(a->PmProtocolOffloads, c.OffloadsAfter);
        Fresh();
    }
}

// What the return to D0 prepares for its PHY configuration, as the first step of the register
// sequence finds it.
TEST_F(SleepSequenceTest, PhyPatchIsReArmedForTheConfigurationAfterSleep)
{
    struct Case {
        const char* Name;
        UCHAR Enabled, BiosOverride, UnknownRevision, Diskless, DisklessOption;
        UCHAR Skip, Reconfig, Loaded, DisklessBoot;   // what step 102 finds
    };
    // Before the return: PhyPatchSkip 1, ShutdownPhyReconfig 1, PhyPatchLoaded 1, DisklessBootActive 1.
    const Case cases[] = {
        {"no patch for this chip: skipped, the rest left", 0, 0, 0, 0, 0, 1, 1, 1, 0},
        {"patch wanted", 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"the board's override (bit 0)", 1, 1, 0, 0, 0, 1, 0, 0, 0},
        {"override bit 1 only, unknown revision", 1, 2, 1, 0, 0, 1, 0, 0, 0},
        {"override bit 1 only: it forces nothing on the return", 1, 2, 0, 0, 0, 0, 0, 0, 0},
        {"diskless boot", 1, 0, 0, 1, 0, 1, 0, 0, 1},
        {"diskless boot with its option: the shutdown reconfigures the PHY", 1, 0, 0, 1, 1, 1, 1, 0, 1},
        {"the option alone does nothing", 1, 0, 0, 0, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PMP_ADAPTER a = Up(46);
        // The sleep comes before the assignments, so its own handling of these fields cannot
        // disturb the values the return starts from.
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD3).Status, NDIS_STATUS_SUCCESS);
        a->PhyPatchEnabled = c.Enabled;
        a->BiosPhyPatchOverride = c.BiosOverride;
        a->UnknownRevision = c.UnknownRevision;
        a->Diskless = c.Diskless;
        a->DisklessOption = c.DisklessOption;
        // All four results start at 1, so an expected 0 proves that the return cleared the field.
        // With no patch for the chip, ShutdownPhyReconfig and PhyPatchLoaded keep their 1 while
        // DisklessBootActive still drops to 0.
        a->PhyPatchSkip = 1;
        a->ShutdownPhyReconfig = 1;
        a->PhyPatchLoaded = 1;
        a->DisklessBootActive = 1;
        // 0xFF is neither expected value, so a return that never reaches step 102 fails all four
        // comparisons.
        UCHAR skip = 0xFF, reconfig = 0xFF, loaded = 0xFF, disklessBoot = 0xFF;
        // The hook has to be in place before the D0 request. It copies the fields at step 102
        // because later steps may change them, and it writes to locals of this iteration, so it
        // must not run after the iteration ends.
        AtStep(102, [&] {
            skip = a->PhyPatchSkip;
            reconfig = a->ShutdownPhyReconfig;
            loaded = a->PhyPatchLoaded;
            disklessBoot = a->DisklessBootActive;
        });
        EXPECT_EQ(SetPower(Device(), NdisDeviceStateD0).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(skip, c.Skip);
        EXPECT_EQ(reconfig, c.Reconfig);
        EXPECT_EQ(loaded, c.Loaded);
        EXPECT_EQ(disklessBoot, c.DisklessBoot);
        Next();
    }
}

}  // namespace
}  // namespace qxe::test
