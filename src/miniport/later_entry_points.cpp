// Handlers and routines whose full bodies are built with their own subsystems. Until then
// each does the least its contract allows: nothing that could send a wrong frame, touch the
// hardware in a way its own code would not, or leave anything allocated behind.

#include "miniport/miniport.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/send.h"
#include "miniport/start_stop.h"
#include "hw/helpers.h"

// ---- routines the data path, the watchdog and the link-change handler call ----------------
// (contracts in miniport/data_path_services.h)

#include "miniport/data_path_services.h"
#include "hw/combo_chip.h"
#include "firmware/mac_mcu_patch.h"
#include "firmware/sleep_offloads.h"
#include "power/wake_frames.h"
#include "power/wake_indications.h"
#include "miniport/dpc.h"
#include "requests/oid_request.h"

// Will handle the management firmware's out-of-band requests.
VOID HwDashNotifyCode25(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(TakeLock);
    Adapter->DashFwStopping = 1;
}
VOID HwDashResetFw(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwDashNotifyCode26(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}

// ---- routines start-up, the interrupt service and the send path call ------------------------
// (contracts in miniport/outside_calls.h)

// Will tell the management firmware that the driver starts or stops; a firmware that does not
// answer is given up silently, which is what happens until then.
VOID HwDashNotifyDriverState(PMP_ADAPTER Adapter, BOOLEAN Starting, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Starting);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will set or clear bit 8 of the firmware's control word (ChipType 52-54).
VOID HwDashSetOcp10Bit8(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(On);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will ring the firmware's doorbell and wait for its acknowledge.
VOID HwDashNotifyFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}

#if QXE_NDIS_VERSION >= 0x620
#endif

VOID HwWriteOffloadMacAddress(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwLoadOffloadFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwProgramArpOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwProgramNsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
