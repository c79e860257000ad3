// Entry points that the MAC configuration, the PHY set-up and the link programming call in code
// that is built with its own subsystem (power-feature switches, EEE and PHY power saving, PCI
// Express link power, chip control, the management firmware, interrupt masking, receive-side
// scaling, wake frames, the low-power predicates, the sleep-offload clears and the platform's
// configuration access). Each definition here is the least its contract allows: a switch that
// is not built leaves the chip as it is; the owning subsystem replaces it.

#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "firmware/mgmt_firmware.h"
#include "hw/platform_pci.h"
#include "hw_access.h"
#include "miniport/interrupt.h"
#include "power/low_power.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/rss_config.h"
#include "requests/packet_filter.h"
#include "phy_mac/rx_tuning.h"
#include "power/selective_suspend.h"
#include "power/wake_indications.h"
#include "miniport/dpc.h"
#include "miniport/watchdog.h"
#include "hw/channel.h"

// --- power-saving feature switches --------------------------------------------------------

// --- EEE and PHY power saving -----------------------------------------------------------------

// --- PCI Express link power ---------------------------------------------------------------------

// --- chip control -------------------------------------------------------------------------------

// --- management firmware -----------------------------------------------------------------------

// Will write register 0x1004 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig1004(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)TakeLock;
}
// Will write register 0x3080 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig3080(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN Flag, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)Flag, (void)TakeLock;
}
// Will write register 0x1044 of the sibling functions of ChipType 55-57.
VOID HwDashSetFnConfig1044(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    (void)Adapter, (void)Value, (void)TakeLock;
}
// Will take the driver/firmware semaphore of the out-of-band window.
VOID HwAcquireOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
// Will hand the out-of-band window back to the firmware.
VOID HwReleaseOobSemaphore(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

// --- platform configuration access -------------------------------------------------------------

// Will stop the ring towards the firmware and wait for its idle acknowledge (DASH type 2);
// until then the power-feature application goes on at once, as after the wait's time-out.
VOID HwDashWaitFwIdle(PMP_ADAPTER Adapter) { (void)Adapter; }
