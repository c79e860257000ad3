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

// Halt: will power the controller down into its wake state, drain the deferred calls and
// publish the final registry values. For now it stops what start-up started and frees the
// adapter: control device, timers, interrupt sources, the chip's DMA, then everything else.
VOID MPHalt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction)
{
    UNREFERENCED_PARAMETER(HaltAction);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    Adapter->HaltShutdownState |= MP_HALT_STATE_HALT;
    Adapter->Flags |= fMP_ADAPTER_HALT_IN_PROGRESS;
#if QXE_NDIS_VERSION >= 0x620
    MPDeregisterDevice(Adapter);
#endif
    Adapter->WatchdogEnabled = 0;
    if (Adapter->WatchdogTimer != nullptr) {
        NdisCancelTimerObject(Adapter->WatchdogTimer);
    }
    if (Adapter->CheckForHangTimer != nullptr) {
        NdisCancelTimerObject(Adapter->CheckForHangTimer);
    }
    Adapter->Flags |= fMP_ADAPTER_NO_CABLE;
    Adapter->MediaState = MediaConnectStateDisconnected;
    if (Adapter->Flags & fMP_ADAPTER_INTERRUPT_IN_USE) {
        NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncDisableInterrupt, Adapter);
    }
    // No DMA may reach the rings once they are freed.
    NICStopAndResetChip(Adapter, FALSE, TRUE);
    for (ULONG Queue = 0; Queue < MP_MAX_RX_QUEUES; Queue++) {
        InterlockedDecrement(&Adapter->DpcRefCount[Queue]);
    }
    InterlockedDecrement(&Adapter->RefCount);
    NICFreeAdapter(Adapter);
}

// Pause: will complete once the receive buffers lent to NDIS are back (a work item waits for
// them). For now: paused, queued sends completed, sends in flight aborted and released.
NDIS_STATUS MPPause(NDIS_HANDLE MiniportAdapterContext, PNDIS_MINIPORT_PAUSE_PARAMETERS MiniportPauseParameters)
{
    UNREFERENCED_PARAMETER(MiniportPauseParameters);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    const BOOLEAN AtDispatch = KeGetCurrentIrql() == DISPATCH_LEVEL;
    MpAcquireSendLock(Adapter, AtDispatch);
    Adapter->AdapterState = MP_ADAPTER_PAUSING;
    MpFreeSendNetBufferLists(Adapter, AtDispatch);
    if (Adapter->PriorityVLANTag) {
        MpHandleSendInterruptHPQ(Adapter, AtDispatch);
    }
    MpHandleSendInterrupt(Adapter, AtDispatch);
    Adapter->AdapterState = MP_ADAPTER_PAUSED;
    MpReleaseSendLock(Adapter, AtDispatch);
    return NDIS_STATUS_SUCCESS;
}

// Restart: will also bring the receive side back; marks the adapter running.
NDIS_STATUS MPRestart(NDIS_HANDLE MiniportAdapterContext,
                      PNDIS_MINIPORT_RESTART_PARAMETERS MiniportRestartParameters)
{
    UNREFERENCED_PARAMETER(MiniportRestartParameters);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    Adapter->AdapterState = MP_ADAPTER_RUNNING;
    return NDIS_STATUS_SUCCESS;
}

// Reset: will reset the hardware, completing at once or from the watchdog.
NDIS_STATUS MPReset(NDIS_HANDLE MiniportAdapterContext, PBOOLEAN AddressingReset)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    *AddressingReset = TRUE;
    return NDIS_STATUS_SUCCESS;
}

// PnP events: will handle surprise removal and power-profile changes.
VOID MPPnPEventNotify(NDIS_HANDLE MiniportAdapterContext, PNET_DEVICE_PNP_EVENT NetDevicePnPEvent)
{
    UNREFERENCED_PARAMETER(MiniportAdapterContext);
    UNREFERENCED_PARAMETER(NetDevicePnPEvent);
}

// Hang check: will look at stuck sends, lost configuration and the receive engine.
BOOLEAN NICCheckForHang(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
}

// Shutdown: will power the controller down into its wake state.
VOID MPShutdown(PMP_ADAPTER Adapter, NDIS_SHUTDOWN_ACTION ShutdownAction)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(ShutdownAction);
}

// Configuration-window discovery: will read the MCFG table from the firmware tables, the
// registry copy or a memory scan. Finds nothing, so the legacy configuration ports are used.
BOOLEAN HwInitEcamBase(VOID)
{
    return FALSE;
}

// ---- routines the data path, the watchdog and the link-change handler call ----------------
// (contracts in miniport/data_path_services.h)

#include "miniport/data_path_services.h"

// Will stop the receiver and transmitter; the chip reset that follows every call stops them.
VOID HwStopRxTx(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will wait for the FIFOs to drain; the simulated FIFOs are always empty.
BOOLEAN HwWaitTxRxFifoEmpty(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return TRUE;
}
// Will hold the transmitter in loopback around a receive-engine recovery.
VOID HwHoldTxLoopback(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will put TCR back after a receive-engine recovery.
VOID HwRestoreTCR(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will recover a stuck receive engine on the chips that need it.
BOOLEAN HwRecoverRxEngine(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(AtDispatch);
    return TRUE;
}

// Will refresh the link-power state each watchdog tick.
VOID NICRefreshLinkPowerState(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will clear the ASPM bits of the NIC's link; until then ASPM stays as configured.
VOID HwDisableAspm(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will clear the root port's ASPM field.
VOID HwDisableRootPortAspm(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will write the L1/L0s entry latency.
VOID HwPcieSetL1L0sLatency(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Value);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will write the PCI Express maximum read request.
VOID HwPcieSetMaxReadRequest(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Value);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will enable the MAC L1 power save.
VOID HwEnableL1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will apply the link-down L1 settings.
VOID HwDisableL1Settings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}

// Will switch the MAC timer power save on.
VOID HwEnableMacTimerPowerSave(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will set and clear EXT_MAC dword 0xDC bit 0.
VOID HwEnablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwDisablePowerFeature10000(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will set and clear CtrlRegF2 bit 3.
VOID HwSetCsrF2Bit3(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID HwClearCsrF2Bit3(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }

// Will power the PHY down while the link is down; until then the PHY stays powered.
VOID HwPhyPowerDown(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Mode);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will run the per-chip PHY watchdogs and the periodic PHY tune.
VOID NICPhyLinkWatchdogA(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID NICPhyLinkWatchdogB(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID HwPhyPeriodicTune(PMP_ADAPTER Adapter) { Adapter->PhyTuneTick++; }

// Will compute the moderation thresholds from BusyThresholdPercent.
VOID NICComputeBusyThresholds(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }

// Will run the PCIe handshake and the partner flags of combo chips; no partner is seen.
VOID HwPcieExtHandshakeStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwPcieExtHandshakeStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwComboSetFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
BOOLEAN HwComboGetFlag1Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
    return FALSE;
}
BOOLEAN HwComboGetFlag3Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
    return FALSE;
}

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
VOID HwDashResetFwRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
VOID HwDashNotifyCode26(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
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

// Will compare received frames with the queued test frames (HwTestMode 1 only).
VOID HwTestCheckRxPacket(PMP_ADAPTER Adapter, PMP_RFD Rfd)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Rfd);
}
// Will indicate the captured wake packet; none is captured yet.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return FALSE;
}
// Will switch the PCI power state; until then the device stays in D0.
VOID HwSetPciPowerState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(State);
    UNREFERENCED_PARAMETER(TakeLock);
}

// ---- routines start-up, the interrupt service and the send path call ------------------------
// (contracts in miniport/outside_calls.h)

// Will look for the root port through the configuration window; for now none is found, so
// the switches that would act on one are cleared, as when the bridge is missing.
BOOLEAN NICFindParentBridge(PMP_ADAPTER Adapter)
{
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        return FALSE;
    }
    Adapter->HwFPSM &= ~0x1u;
    Adapter->DisablePBA = 0;
    Adapter->RootPortL0sOffChip = 0;
    Adapter->SetSiblingConfig44Bits = 0;
    return FALSE;
}

// Will switch the power-saving features into their configured state; the chip keeps its own.
VOID HwApplyPowerFeatures(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}

// Will derive the link-down power options; until then none is active.
VOID HwInitLinkDownPowerOptions(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will take ASPM and CLKREQ from the link and the registry; the link keeps what it has.
VOID HwInitAspmClkReq(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }

// Will stay as is: "PnPCapabilities" of the adapter key, 0 when absent.
VOID NICReadPnPCapabilities(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    ULONG Value = 0;
    if (NICReadRegDword(Adapter->AdapterHandle, u"PnPCapabilities", &Value) != NDIS_STATUS_SUCCESS) {
        Value = 0;
    }
    if (TakeLock) {
        NdisAcquireSpinLock(&Adapter->PmLock);
        Adapter->PnPCapabilities = Value;
        NdisReleaseSpinLock(&Adapter->PmLock);
    } else {
        Adapter->PnPCapabilities = Value;
    }
}

// Will stay as is: the largest frame including its 14-byte header.
VOID NICSetMaxFrameSize(PMP_ADAPTER Adapter)
{
    Adapter->MaxFrameSize = Adapter->JumboPacket == 1514 ? 1514 : (ULONG)Adapter->JumboPacket - 4;
}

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

// Will read MAC OCP 0xD408 bit 0 (the sleep engine still holds the PHY); reported clear.
BOOLEAN HwGetMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
    return FALSE;
}
// Will clear MAC OCP 0xD408 bit 0.
VOID HwClearMacOcpD408Bit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will wait (bounded) for the PHY to report the state.
VOID HwWaitPhyState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(State);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will take the chip back from the sleep offload engines and reload the MAC patch.
VOID HwExitSleepOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
// Will power the PLL and the PHY up; until then the PHY is taken as powered, as it comes out
// of reset.
VOID HwPhyPowerUp(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Mode);
    UNREFERENCED_PARAMETER(TakeLock);
    Adapter->PhyPowered = 1;
}
// Will switch ASPM and CLKREQ of the link off / on; the link keeps what it has.
VOID HwDisableAspmClkReq(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
VOID HwEnableAspmClkReq(PMP_ADAPTER Adapter) { UNREFERENCED_PARAMETER(Adapter); }
// Will write the root port's ASPM field.
VOID HwEnableRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(Value);
}

#if QXE_NDIS_VERSION >= 0x620
// Will create the adapter's control device; start-up goes on without one.
NDIS_STATUS MPRegisterDevice(NDIS_HANDLE NdisDriverHandle, PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(NdisDriverHandle);
    UNREFERENCED_PARAMETER(Adapter);
    return NDIS_STATUS_NOT_SUPPORTED;
}
// Will remove the control device; there is none.
NDIS_STATUS MPDeregisterDevice(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return NDIS_STATUS_SUCCESS;
}
#endif

// Will allocate the hardware-test frames and pools; until then the test mode cannot run, so
// asking for it fails (and start-up turns the mode off).
NDIS_STATUS HwTestAllocResources(PMP_ADAPTER Adapter, PULONG ErrorValue)
{
    *ErrorValue = 0;
    return Adapter->HwTestMode == 1 ? NDIS_STATUS_NOT_SUPPORTED : NDIS_STATUS_SUCCESS;
}
// Will stay as is: bit 15 of the send flags marks a hardware-test send.
BOOLEAN HwTestIsTestSend(ULONG SendFlags)
{
    return (SendFlags & 0x8000) != 0;
}

// Will register the system power-state callback; none is registered yet.
NDIS_STATUS NICRegisterPowerStateCallback(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Will check for a hang every 2 seconds and re-arm; fires once and does nothing.
VOID MpCheckForHangTimerDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                            PVOID SystemSpecific3)
{
    UNREFERENCED_PARAMETER(SystemSpecific1);
    UNREFERENCED_PARAMETER(FunctionContext);
    UNREFERENCED_PARAMETER(SystemSpecific2);
    UNREFERENCED_PARAMETER(SystemSpecific3);
}
