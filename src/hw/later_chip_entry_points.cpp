// Entry points that chip identification and the capability passes call in code that belongs to
// other subsystems (platform firmware tables). Each definition here is
// the smallest sound form of its routine; the owning subsystem replaces it.
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw/platform_tables.h"
#include "hw_access.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "hw/combo_chip.h"
#include "phy_mac/rx_tuning.h"

// --- platform firmware tables -----------------------------------------------------------------

#if QXE_NDIS_VERSION >= 0x620
// Will read the SMBIOS tables through WMI and look for type-172 entry 4 with value 3; until
// then no platform is reported capable, so the helper path is never published.
BOOLEAN HwSmbiosCheckZaonCapable(PMP_ADAPTER Adapter)
{
    (void)Adapter;
    return FALSE;
}

// Will put the system drive's letter in place of "C"; until then the path is published as it
// stands, which is what the routine does when it cannot resolve the drive.
VOID NICPublishZaonHelperPath(PMP_ADAPTER Adapter)
{
#if QXE_X86
    NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability",
                      u"C:\\Program Files\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL");
#else
    NICWriteRegString(Adapter->AdapterHandle, u"ZaonHwCapability",
                      u"C:\\Program Files (x86)\\Quenlar\\NICDRV_5100\\QNLCUSWOW.DLL");
#endif
}
#endif
