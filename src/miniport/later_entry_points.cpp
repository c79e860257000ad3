// Handlers and routines whose full bodies are built with their own subsystems. Until then
// each does the least its contract allows: nothing that could send a wrong frame, touch the
// hardware in a way its own code would not, or leave anything allocated behind.

#include "miniport/miniport.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/send.h"
#include "miniport/start_stop.h"
#include "hw/helpers.h"
#include "hw/fw_tables.h"

// Configuration-window discovery: will read the MCFG table from the firmware tables, the
// registry copy or a memory scan. Finds nothing, so the legacy configuration ports are used.
BOOLEAN HwInitEcamBase(VOID)
{
    return FALSE;
}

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

// Will handle the management firmware's mailbox and out-of-band requests; until then no
// firmware event changes anything and no frame is taken for the firmware.
VOID NICFwMailboxHandleRx(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID NICFwMailboxRxPrepare(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID NICFwMailboxFetchReply(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID HwDashRestartFwRx(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID HwDashSetFwRingAddresses(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwDashResetFwRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID NICDashSniffArp(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Rfd);
}
BOOLEAN NICDashIsFirmwarePacket(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Rfd);
    return FALSE;
}

// ---- routines start-up, the interrupt service and the send path call ------------------------
// (contracts in miniport/outside_calls.h)

// Will stay as is: the firmware rings' current entries.
PVOID NICDashFwRxDescVa(PMP_ADAPTER Adapter)
{
    return static_cast<PUCHAR>(Adapter->FwRecvDescVa) + Adapter->FwRecvRingIndex * 16;
}
NDIS_PHYSICAL_ADDRESS NICDashFwRxBufPa(PMP_ADAPTER Adapter)
{
    NDIS_PHYSICAL_ADDRESS Pa = Adapter->FwRecvBufPa;
    Pa.QuadPart += (LONGLONG)Adapter->FwRecvRingIndex * Adapter->FwRecvBufSize;
    return Pa;
}
BOOLEAN NICDashFwRxIsLastDesc(PMP_ADAPTER Adapter)
{
    return Adapter->FwRecvRingIndex + 1 == Adapter->FwRecvRingSize;
}
PVOID NICDashFwTxDescVa(PMP_ADAPTER Adapter)
{
    return static_cast<PUCHAR>(Adapter->FwSendDescVa) + Adapter->FwSendRingIndex * 16;
}
NDIS_PHYSICAL_ADDRESS NICDashFwTxBufPa(PMP_ADAPTER Adapter)
{
    NDIS_PHYSICAL_ADDRESS Pa = Adapter->FwSendBufPa;
    Pa.QuadPart += (LONGLONG)Adapter->FwSendRingIndex * Adapter->FwSendBufSize;
    return Pa;
}
BOOLEAN NICDashFwTxIsLastDesc(PMP_ADAPTER Adapter)
{
    return Adapter->FwSendRingIndex + 1 == Adapter->FwSendRingSize;
}

#if QXE_NDIS_VERSION >= 0x620
#endif

VOID HwLoadSleepMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwLoadMcuPatchTeredoByChip(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwProgramTeredoRsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwProgramKeepAliveOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }

VOID HwProgramZlkOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock) { (void)Adapter, (void)TakeLock; }
