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

// Will set DashCtrlRegF9 bit 0 with DASH type 2.
VOID HwDashEnableFwRx(PMP_ADAPTER Adapter) { (void)Adapter; }
// Will set DashCtrlRegF8 bit 0 with DASH type 2.
VOID HwDashEnableFwTx(PMP_ADAPTER Adapter) { (void)Adapter; }
// --- platform configuration access -------------------------------------------------------------

