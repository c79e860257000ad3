// Halt and shutdown: the halt handler that undoes start-up, the hardware power-down sequence
// that a system shutdown, a crashing system and the halt itself run, and the timer stops.

#include "miniport/miniport.h"
#include "miniport/adapter_life.h"
#include "miniport/data_path_services.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/rx_internal.h"
#include "miniport/scoped_lock.h"
#include "miniport/start_stop.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "phy_mac/rx_tuning.h"
#include "power/d0_entry.h"
#include "power/low_power.h"
#include "power/selective_suspend.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/oid_request.h"
#include "requests/power_requests.h"
#include "hw/combo_chip.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

constexpr ULONG MP_HALT_WAIT_MS = 2000;
constexpr ULONG MP_HALT_WAIT_TRIES = 10;
// A stop that keeps the timer (a reset, a sleep) waits for a run under way in rounds of 10 ms
// and warns after 2 s.
constexpr UINT MP_TIMER_STOP_WAIT_MS = 10;
constexpr ULONG MP_TIMER_STOP_WAIT_ROUNDS = 200;
// The shutdown waits for a routine still reaching the controller in rounds of 10 ms, and warns
// after 2 s (a tool's EEPROM dump, bit by bit, takes the longest: a few hundred milliseconds).
constexpr UINT MP_SHUTDOWN_RUN_WAIT_MS = 10;
constexpr ULONG MP_SHUTDOWN_RUN_WAIT_ROUNDS = 200;
// The device ID words a bridge needs, written back for the next boot.
constexpr USHORT MP_BRIDGE_ID_WORD0 = 0xC5C8;
constexpr USHORT MP_BRIDGE_ID_WORD1 = 0x1D2F;

// The locks a shutdown step runs under, taken only with the take-lock flag: the four receive
// locks, or with Full the adapter, send and receive locks and ControlRegLock.
struct SHUTDOWN_LOCKS {
    PMP_ADAPTER Adapter;
    BOOLEAN Take;
    BOOLEAN Full;
    BOOLEAN AtDispatch;
    SHUTDOWN_LOCKS(PMP_ADAPTER adapter, BOOLEAN take, BOOLEAN full)
        : Adapter(adapter), Take(take), Full(full), AtDispatch(KeGetCurrentIrql() >= DISPATCH_LEVEL)
    {
        if (!Take) {
            return;
        }
        if (!Full) {
            MpAcquireRxQueueLocks(Adapter, AtDispatch);
            return;
        }
        MpAcquireDataPathLocks(Adapter, AtDispatch);
        if (AtDispatch) {
            NdisDprAcquireSpinLock(&Adapter->ControlRegLock);
        } else {
            NdisAcquireSpinLock(&Adapter->ControlRegLock);
        }
    }
    ~SHUTDOWN_LOCKS()
    {
        if (Take && Full) {
            MpReleaseSpinLock(&Adapter->ControlRegLock, AtDispatch);
            MpReleaseDataPathLocks(Adapter, AtDispatch);
        } else if (Take) {
            MpReleaseRxQueueLocks(Adapter, AtDispatch);
        }
    }
};

// Step 31 without the PHY powered off: the PHY stays up for the wake link or the firmware.
VOID ShutdownKeepPhy(PMP_ADAPTER Adapter, BOOLEAN T)
{
    MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, T);
    HwPhyPowerUp(Adapter, 1, T);
    if (Adapter->ShutdownPhyMode && Adapter->ShutdownPhyModeStyle == 1) {
        HwPhySelectPage(Adapter, 0, T);
        HwMdioWriteEx(Adapter, 4, 0x0061, T);
        HwMdioWriteEx(Adapter, 0, 0x1200, T);
        HwMdioWriteEx(Adapter, 24, 0x0310, T);
        NICDelayUs(20000);
        HwPhySelectPage(Adapter, 5, T);
        HwPhyModify(Adapter, 26, 0, 0x0101, T);
        NICDelayUs(30000);
        HwPhySelectPage(Adapter, 0, T);
        HwMdioWriteEx(Adapter, 24, 0x8310, T);
    } else if (Adapter->ShutdownPhyMode && Adapter->ShutdownPhyModeStyle == 2) {
        HwPhySelectPage(Adapter, 0, T);
        HwMdioWriteEx(Adapter, 4, 0x0061, T);
        HwMdioWriteEx(Adapter, 9, 0, T);
        HwMdioWriteEx(Adapter, 0, 0x9200, T);
        HwPhySelectPage(Adapter, 5, T);
        HwMdioWriteEx(Adapter, 5, 0x8B80, T);
        HwPhyModify(Adapter, 6, 0x0080, 0, T);
        NICDelayUs(1000);
        HwPhySelectPage(Adapter, 7, T);
        HwMdioWriteEx(Adapter, 30, 0x002C, T);
        HwPhyModify(Adapter, 22, 0x0400, 0, T);
        HwPhySelectPage(Adapter, 0, T);
    } else if (!Adapter->ShutdownPhyMode && Adapter->WolLinkSpeed != 2) {
        HwPhyReset(Adapter, T);
        if (Adapter->FePowerQuirk) {
            HwPhyConfig(Adapter, 0, 0, 0, T);
        }
        // The advertisement decides the sleeping link's speed under ExtMacLock.
        (void)HwSetSpeedDuplex(Adapter, TRUE, 1, T);
        HwPhyRestartAutoNeg(Adapter, 0, T);
    }
}

// Step 22: receive-side scaling and every ring address, so that nothing the chip could still
// fetch points into memory that is about to be freed. The further queues' ring addresses in
// EXT_MAC 0xD0-0xE4 exist only with the 16-byte descriptors (the scaling clear takes them);
// on a chip with 32-byte descriptors those dwords are no ring addresses: they hold the sleep
// engine's set-up (0xD0/0xD4), the magic-packet switch and the engines' enables (0xDC) and,
// on the chips that keep it there, the permanent address the next start-up reads (0xE0/0xE4):
// the sequence has armed them or the next driver needs them, so they stay as they are.
VOID ShutdownClearRingAddresses(PMP_ADAPTER Adapter, BOOLEAN T)
{
    const BOOLEAN chip5 = Adapter->ChipType == 5;
    if (Adapter->MaxRssQueues >= 2) {
        {
            MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
            HwClearRssSettings(Adapter);
        }
        HwWriteReg32(Adapter, RxDescMemAddrLowReg, 0);
        HwWriteReg32(Adapter, RxDescMemAddrHighReg, 0);
    } else {
        HwWriteReg32(Adapter, RxDescMemAddrLowReg, 0);
        if (chip5) {
            NdisStallExecution(1);
        }
        HwWriteReg32(Adapter, RxDescMemAddrHighReg, 0);
    }
    static constexpr ULONG TxRingRegs[] = {TxDescMemAddrLowReg, TxDescMemAddrHighReg, TxDescMemHPQAddrLowReg,
                                           TxDescMemHPQAddrHighReg};
    for (ULONG reg : TxRingRegs) {
        HwWriteReg32(Adapter, reg, 0);
        if (chip5) {
            NdisStallExecution(1);
        }
    }
}

// Disables and cancels a timer. Final: marks the timers stopped for good, drops the creation
// reference and waits until no run of the routine, nor a call still to come, holds one.
// Otherwise (a reset's hardware work, a sleep) waits for a run under way, however long its
// processor keeps it: the caller goes on to reprogram or power down the chip the routine
// reaches. PASSIVE_LEVEL, no lock held; sleeps, woken by the run's end.
VOID StopTimer(PMP_ADAPTER Adapter, const MP_TIMER_REFS& Timer, BOOLEAN Final, const char* What)
{
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        if (Final) {
            WriteULongNoFence(&Adapter->TimersStopped, 1);
        }
        *Timer.Enabled = 0;
        MpCancelTimerLocked(Timer);
    }
    if (Timer.Timer == nullptr) {
        return;
    }
    if (Final) {
        if (InterlockedDecrement(Timer.RefCount) != 0) {
            MpWaitForReferenceRelease(Timer.DoneEvent, What);
        }
        return;
    }
    // The timer's routine changes the count on another processor: read it as it writes it.
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_TIMER_STOP_WAIT_MS,
                     MP_TIMER_STOP_WAIT_ROUNDS, What,
                     [&Timer] { return InterlockedCompareExchange(Timer.Runs, 0, 0) == 0; });
}

}  // namespace

VOID MpWaitForReferenceRelease(PNDIS_EVENT Event, const char* What)
{
    for (ULONG i = 0; i < MP_HALT_WAIT_TRIES; i++) {
        if (NdisWaitEvent(Event, MP_HALT_WAIT_MS)) {
            return;
        }
    }
    // Freeing now would pull the adapter from under a routine that still runs.
    MpDebugPrint(MP_WARN, "%s still running after 20 s; waiting on\n", What);
    while (!NdisWaitEvent(Event, MP_HALT_WAIT_MS)) {
    }
}

VOID MpReleaseAdapterReference(PMP_ADAPTER Adapter)
{
    if (InterlockedDecrement(&Adapter->RefCount) != 0) {
        MpWaitForReferenceRelease(&Adapter->RefDoneEvent, "control-device request");
    }
}

// Routines that may still run beside the halt, the system shutdown or a power-down: the last
// thing each touches, what lets the adapter (the halt's free) or the device (the shutdown, a
// sleep) go while it may still run, and what holds or stops it. "Counted in": ChipWorkInside or
// ChipRequestsInside, taken under Lock only before the shutdown's mark (MpShutDown), which the
// power-off shutdown sets under Lock and then waits for; a crashing shutdown marks
// without a lock and the routines that start afterwards leave the device alone. A set-power
// (sleep, the return to D0) looks at both counts too, at its start under Lock, where it marks
// itself under way, and waits for them for as long as they take (WaitForQuietChip).
//
//  routine                      last access                     let go by                       held or stopped by
//  watchdog tick, own hang      the run's reference drop, then  halt's last stop; shutdown;     timer RefCount/Runs (the halt waits,
//    timer                        its return to the system        sleep                           then KeFlushQueuedDpcs before the
//                                                                                                 timer's free); TimersStopped and
//                                                                                                 the enable, under Lock; the
//                                                                                                 shutdown, a sleep and a reset's
//                                                                                                 hardware work wait for a run, for
//                                                                                                 as long as it takes
//  NDIS's hang check            NICCheckForHang's last read     shutdown, sleep                 counted in; refused while a
//                                                                                                 set-power is under way and
//                                                                                                 asleep
//  reset handler (MPReset)      the data-path locks' release    the watchdog or a set-power     the hang timer armed before the
//                                 (it pends for the link or       answering it, then the halt     release; nothing after it
//                                 a set-power)
//  reset work item              MpLetGoOfAdapter                the same; the hardware work:    MpHoldAdapter from its start;
//    (NICResetHardware)                                           shutdown, sleep                 counted in; a shutdown met
//                                                                                                 answers it without the chip
//  reset after the shutdown     MpCompleteReset's let-go        the completion                  MpShutDownResetWorkItem: sends
//                                                                                                 back once the chip stopped
//  held and removed reset       MpCompleteReset's let-go        the completion                  the hold around the completion;
//    items                                                                                        they reach no device
//  pause work item              NdisMPauseComplete              the completion; the take-back:  stalled-ring take-back counted in,
//                                                                 shutdown, sleep, a reset        refused in a set-power (the
//                                                                                                 tool's) and asleep, and it leaves
//                                                                                                 the chip to a reset's hardware
//                                                                                                 work under way; that waits for its
//                                                                                                 chip reset; after the shutdown the
//                                                                                                 sends go back without the chip
//  set-power work item          MpLetGoOfAdapter                the request's completion        MpHoldAdapter before it; the
//                                                                                                 transition counted in; after the
//                                                                                                 shutdown only the sends go back
//  set-power handler            the transition                  shutdown                        counted in, else pended to the item
//  tool and NDIS requests that  the controller access           shutdown, set-power; the halt   MpEnterChipRequest (refused in
//    reach the chip                                               frees after RefCount drains    D1-D3, in a power change, after
//                                                                                                 the shutdown); the control
//                                                                                                 device's RefCount
//  packet filter, multicast     the receive registers           shutdown, sleep                 look at the mark and the sleep
//    list                                                                                         (NextPowerState, MulticastHold)
//                                                                                                 under the receive locks or Lock
//  loopback end (handle close)  TCR                             shutdown, set-power             MpChipOpenLocked under Lock; one
//                                                                                                 in a set-power is applied by its
//                                                                                                 end, asleep by the return to D0
//  firmware mailbox rows        the mailbox doorbell            shutdown, set-power             MpChipOpenLocked under Lock
//                                                                                                 (refused in D1-D3, in a power
//                                                                                                 change, after the shutdown)
//  power-profile event          the PHY                         shutdown, sleep                 MpEnterChipRequest; one refused
//                                                                                                 in a set-power is written by its
//                                                                                                 end, asleep by the return to D0
//  parked link queries          the completion                  the watchdog stopped for good   answered at the shutdown's start,
//                                                                                                 at the halt's and sleep's stop;
//                                                                                                 none parks once stopped for good
//  reset waiting for the link   the watchdog's completion       the watchdog stopped            answered at the power-off
//                                                                                                 shutdown's end, by the sleep, or
//                                                                                                 by its own work item
//  send path, mapping callback  the doorbell                    the shutdown's stop; sleep      SendRecvStarted under SendLock
//                                                                                                 (a sleep: NextPowerState, under
//                                                                                                 it too); the completion's count
//                                                                                                 and hold; a sleep, a reset and the
//                                                                                                 shutdown's give-back wait for a
//                                                                                                 mapping or hand-over under way,
//                                                                                                 for as long as it takes
//  service routines             the status and mask writes      the power-down's close; the     InterruptClosedForGood, set with
//                                                                 interrupt's release; sleep      the masks under the interrupt's
//                                                                                                 lock (a sleep: the power state,
//                                                                                                 likewise; no firmware source
//                                                                                                 opens until the return to D0);
//                                                                                                 the release waits
//  deferred calls, main and     the re-opening callback, then   the same; a reset's hardware    the mark or the power state at
//    per queue                    LeaveDeferredCall                 work; the pause's chip reset  entry; the power-down and the
//                                                                                                 sleep wait for one under way, for
//                                                                                                 as long as it takes (DpcRefCount,
//                                                                                                 at PASSIVE_LEVEL); none asks for
//                                                                                                 another run after the close; the
//                                                                                                 release runs and waits for queued
//                                                                                                 calls; the reset and the pause's
//                                                                                                 chip reset wait likewise before
//                                                                                                 their close, and one that sees
//                                                                                                 ResetHardwareRunning or
//                                                                                                 TakeBackResetRunning (under Lock)
//                                                                                                 neither recovers nor reopens
//  re-opening callbacks         the mask writes                 the close; a sleep              MpReopenRefused under the lock
//  system power-state callback  registry writes                 the halt                        ExUnregisterCallback waits; the
//                                                                                                 halt unregisters it before it
//                                                                                                 clears the link-power values
VOID MPHalt(NDIS_HANDLE MiniportAdapterContext, NDIS_HALT_ACTION HaltAction)
{
    UNREFERENCED_PARAMETER(HaltAction);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    MpDebugPrint(MP_TRACE, "====> MPHalt\n");
    FW_ROUTINE fwRoutine(Adapter);
    MpMarkHaltShutdown(Adapter, MP_HALT_STATE_HALT);
    MP_SET_FLAG(Adapter, fMP_ADAPTER_HALT_IN_PROGRESS);

#if QXE_NDIS_VERSION >= 0x620
    MPDeregisterDevice(Adapter);
#endif
    NICCancelTimers(Adapter, TRUE);
    // A tool's request that entered before the device went away (a dump in progress, or the
    // parked query the timer stop has just released) still holds the adapter: the chip is
    // powered down and the adapter freed only once it is out.
    MpReleaseAdapterReference(Adapter);

    MP_SET_FLAG(Adapter, fMP_ADAPTER_NO_CABLE);
    Adapter->MediaState = MediaConnectStateDisconnected;

    MPShutdown(Adapter, NdisShutdownPowerOff);

    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_INTERRUPT_IN_USE) {
        NdisMDeregisterInterruptEx(Adapter->InterruptHandle);
        Adapter->InterruptHandle = nullptr;
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_INTERRUPT_IN_USE);
    }

    for (ULONG Queue = 0; Queue < MP_MAX_RX_QUEUES; Queue++) {
        if (InterlockedDecrement(&Adapter->DpcRefCount[Queue]) != 0) {
            MpWaitForReferenceRelease(&Adapter->DpcDoneEvent[Queue], "deferred call");
        }
    }

    // The system's power-state callback goes first: one under way ends in the unregistration,
    // and a return to the working state after it would publish the link-power values again.
    NICUnregisterPowerCallback(Adapter);
    if (!(MpHaltShutdownState(Adapter) & MP_HALT_STATE_SURPRISE_REMOVED)) {
        NICClearLinkPowerSettings(Adapter);
        // Asleep, the firmware heard that the driver stops when the adapter went to sleep.
        if (Adapter->DashEnabled && !MpInLowPower(Adapter)) {
            HwDashNotifyDriverState(Adapter, FALSE, TRUE);
        }
    }

    NICFreeAdapter(Adapter);
    MpDebugPrint(MP_TRACE, "<==== MPHalt\n");
}

VOID MPShutdown(PMP_ADAPTER Adapter, NDIS_SHUTDOWN_ACTION ShutdownAction)
{
    // A crashing system: no lock anywhere, no wait on an event. The crash bit keeps the
    // accessors' own locks off too, for the routines that have no take-lock to pass.
    const BOOLEAN T = ShutdownAction == NdisShutdownPowerOff;
    MpDebugPrint(MP_TRACE, "====> MPShutdown\n");
    const BOOLEAN halt = (MpHaltShutdownState(Adapter) & MP_HALT_STATE_HALT) != 0;
    MpMarkHaltShutdown(Adapter, MP_HALT_STATE_SHUTDOWN);
    if (!T) {
        MpMarkHaltShutdown(Adapter, MP_HALT_STATE_CRASH);
    }
    Adapter->TargetIsS5 = 0;
    Adapter->AoacPlatform = 0;
    // A function NDIS put to sleep answers configuration space only, with the chip in what its
    // sleep armed: rings it may still fetch from, the wake of that sleep. A halt frees those
    // rings and a shutdown has wake rules of its own, so the function is brought back to D0
    // and stopped as from D0. A crashing system and a removed device leave it as it is.
    const BOOLEAN asleep = MpInLowPower(Adapter);
    if (asleep && (!T || (MpHaltShutdownState(Adapter) & MP_HALT_STATE_SURPRISE_REMOVED) ||
                   !HwLeaveSleepForStop(Adapter))) {
        // Its sleep gave every send back and stopped the engines.
        WriteUCharNoFence(&Adapter->SendRecvShutdownBlocked, 1);
        WriteUCharNoFence(&Adapter->ShutdownPoweredDown, 1);
        if (T) {
            MpWakeChipQuietWaiter(Adapter);
        }
        MpClearHaltShutdown(Adapter, MP_HALT_STATE_CRASH);
        MpDebugPrint(MP_TRACE, "<==== MPShutdown: the device sleeps\n");
        return;
    }

    if (!asleep && Adapter->HwAccessSerialize && Adapter->DevicePowerState == 3) {
        HwSetPciPowerState(Adapter, 0, T);
    }
    {
        MP_SEQ_LOCK access(&Adapter->HwAccessLock, T);
        HwDisableAspmClkReq(Adapter);
    }

    BOOLEAN magicPacketWake = FALSE;
    BOOLEAN armWakeOnLan = FALSE;
    if (!halt) {
        MP_SEQ_LOCK pm(&Adapter->PmLock, T);
        if (NICIsS5WolAllowed(Adapter)) {
            magicPacketWake = TRUE;
            if (Adapter->S5ARPOffload) {
                Adapter->PmProtocolOffloads |= 0x1;
                Adapter->PmWakeUpFlags |= 0x2;
                armWakeOnLan = TRUE;
            }
        }
    }
    const BOOLEAN phyOff = NICCanPowerOffPhy(Adapter, T);

    if (Adapter->DashEnabled) {
        MP_SEQ_LOCK dash(&Adapter->DashLock, T);
        HwDashSetOcp10Bit8(Adapter, TRUE, FALSE);
    }
    // For good: no deferred call opens it again, nor does a service routine or deferred call
    // touch the device from here on; one under way ends first. Nothing opens a source again
    // either, the stop's idle mask for the firmware included: the routine, closed, would leave
    // a firmware event asserted on the line.
    NICCloseInterruptForGood(Adapter, !T);
    {
        SHUTDOWN_LOCKS locks(Adapter, T, TRUE);
        HwStopRxTx(Adapter);
        NICStopSendRecv(Adapter, TRUE, TRUE, T);
        HwSoftReset(Adapter, T);
        // From here the chip reads no buffer: a routine waiting to give sends back may.
        WriteUCharNoFence(&Adapter->SendRecvShutdownBlocked, 1);
    }
    if (T) {
        MpWakeChipQuietWaiter(Adapter);
    }
    NICAckInterruptStatus(Adapter);
    HwClearWakeUpFrames(Adapter, T);
    HwClearChipConfigBits(Adapter, 5, 0x10);
    HwClearChipConfigBits(Adapter, 3, 0x10);

    if (magicPacketWake) {
        HwEnableMagicPacketWake(Adapter, T);
    } else {
        HwDisableMagicPacketWake(Adapter, T);
    }
    if (Adapter->L1SettingsRestore) {
        HwRestoreL1Settings(Adapter, T);
    }
    HwRestoreCtrlReg18(Adapter);
    if (!halt && Adapter->ZlkOffloadActive) {
        armWakeOnLan = TRUE;
    }
    if (armWakeOnLan) {
        HwEnableWakeOnLan(Adapter, T);
    }

    if (Adapter->RxDescFormatSupported == 2) {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xC0, 0, T);
    }
    if (Adapter->HdsCapable) {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
        HwSetExtMacBEBit0(Adapter, FALSE);
    }

    const BOOLEAN keepOverride =
        Adapter->S5KeepOverrideMacAddrActive && (Adapter->PermAddrInExtMac || (Adapter->NetworkAddressOverride && !halt));
    if (!keepOverride) {
        NICRestoreStationAddress(Adapter);
    }
    HwClearJumboConfigBits(Adapter);
    HwClearInterruptTimers(Adapter);
    if (halt && Adapter->ChipFamilyFlag) {
        HwWriteReg32(Adapter, BiosSettingReg, Adapter->BiosSetting);
    }
    if (Adapter->BridgeQuirk) {
        HwEepromWriteIdWords(Adapter, MP_BRIDGE_ID_WORD0, MP_BRIDGE_ID_WORD1);
        for (ULONG i = 0; i < 1000; i++) {
            NdisStallExecution(10);
        }
    }

    if (Adapter->SleepPhyStepA == 1) {
        MP_SEQ_LOCK access(&Adapter->HwAccessLock, T);
        HwClearCsrF1Bit7(Adapter);
    }
    {
        MP_SEQ_LOCK access(&Adapter->HwAccessLock, T);
        if (Adapter->HwOptionV2 & 0x400000) {
            HwDisableAspmClkReq(Adapter);
        } else if (Adapter->HwOptionV2 & 0x200000) {
            HwEnableAspmClkReq(Adapter);
        } else if (Adapter->SleepAspmStep) {
            HwDisableAspmClkReq(Adapter);
        } else {
            HwEnableAspmClkReq(Adapter);
        }
    }

    if (Adapter->ShutdownPhyReconfig == 1) {
        {
            MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, T);
            HwPhyPowerUp(Adapter, 1, T);
            Adapter->PhyPatchSkip = 0;
            HwPhyConfig(Adapter, 0, 1, 0, T);
        }
        if (Adapter->PhyPatchLoaded == 1) {
            if (Adapter->EeeCapable) {
                if (Adapter->EEE) {
                    HwEnableEee(Adapter, T);
                } else {
                    HwDisableEee(Adapter, T);
                }
            }
            if (ChipIn(ChipRange(36, 38), Adapter->ChipType)) {
                if (Adapter->PPSW == 1) {
                    HwSetCsrD0Bit6(Adapter);
                } else {
                    HwClearCsrD0Bit6(Adapter);
                }
                HwWriteReg8(Adapter, CtrlRegD0, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegD0) | 0x80));
            }
        }
    }
    if (Adapter->AdvancedEeeStyle != 0 && Adapter->Diskless) {
        HwConfigureEee(Adapter, T);
    }

    ShutdownClearRingAddresses(Adapter, T);
    if (ChipIn(ChipRange(43, 46) | ChipBit(59) | ChipBit(61) | ChipBit(62), Adapter->ChipType)) {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
        for (ULONG address = 0x3A0; address <= 0x3AC; address += 4) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, address, 0, T);
        }
    }

    if (Adapter->LinkDownMacPowerSaveEnabled) {
        if (!Adapter->LinkDownMacPowerSaveHold) {
            HwClearCsr6EBit0(Adapter);
        }
        Adapter->LinkDownMacPowerSaveActive = 0;
    }
    if (Adapter->GreenEthernetOn) {
        MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, T);
        HwEnableGreenEthernet(Adapter, 100);
    }
    if (Adapter->ExtMacCcTuneEnabled) {
        // Whole dwords, as link-up and the sleep entry write them: a word write would keep
        // the upper half the last link left there.
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
        if (Adapter->ChipType == 40) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1BC, 0x1F, T);
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1DC, 0x3F, T);
        } else if (ChipIn(ChipRange(41, 42) | ChipBit(58), Adapter->ChipType)) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1BC, 0x1F, T);
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1DC, 0x2D, T);
        }
    }
    if (Adapter->EEEPlus && Adapter->EeePlusBlocked) {
        HwEnableEeePlus(Adapter, T);
    }
    if (Adapter->ShutdownEeeOff) {
        HwDisableEee(Adapter, T);
    }
    if (ChipIn(ChipRange(37, 38), Adapter->ChipType)) {
        MP_SEQ_LOCK ephy(&Adapter->EphyLock, T);
        HwEphyWriteEx(Adapter, 0x19, 0xFF64, T);
    } else if (Adapter->ChipType == 24) {
        MP_SEQ_LOCK ephy(&Adapter->EphyLock, T);
        const USHORT value = HwEphyRead(Adapter, 0x10, T);
        if (value != 0xFFFF) {
            HwEphyWriteEx(Adapter, 0x10, static_cast<USHORT>(value & ~0x0004), T);
        }
    }

    if (Adapter->ClearChipConfig2Bit5) {
        HwSetChipConfigBits(Adapter, 2, 0x20);
    }
    if (Adapter->SleepPllStep) {
        MP_SEQ_LOCK pm(&Adapter->PmLock, T);
        if (magicPacketWake) {
            HwSetChipConfigBits(Adapter, 2, 0x20);
        }
    }
    if (Adapter->KeepPmeOnSleep) {
        HwSetPmeByState(Adapter);
        HwClearChipConfigBits(Adapter, 2, 0x20);
    }

    if (Adapter->L1Style != 0) {
        if (Adapter->L1PowerSaveCapable) {
            HwEnableL1(Adapter, T);
        }
        HwDisableMacL1PowerSave(Adapter, T);
    }
    if (Adapter->PowerFeature12Style) {
        HwDisablePowerFeature1000(Adapter, T);
    }
    if (Adapter->OcpD400FeatureCapable) {
        HwDisableMacOcpD400PowerSave(Adapter, T);
    }
    if (Adapter->SleepMcuStep) {
        MP_SEQ_LOCK extMac(&Adapter->ExtMacLock, T);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2F8, 0x64, T);
    }
    if (Adapter->PhyPowerSave100Capable) {
        MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, T);
        HwDisablePhyPowerSave100(Adapter, T);
    }

    if (phyOff) {
        if (Adapter->SleepPhyStepB) {
            HwKeepExtMac1ABLowBits(Adapter, T);
        }
        if (Adapter->SleepPhyStepC) {
            HwWriteReg8(Adapter, CtrlRegD0, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegD0) & ~0x40));
        }
        if (!halt && Adapter->CheckClkReqBeforePllDown) {
            MP_SEQ_LOCK access(&Adapter->HwAccessLock, T);
            HwSetClkReq(Adapter, FALSE);
        }
        MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, T);
        HwDisablePhyPowerSave80Legacy(Adapter);
        HwPhyPowerDown(Adapter, halt ? 2 : 1, T);
    } else {
        ShutdownKeepPhy(Adapter, T);
    }
    if (Adapter->PowerFeature13Style) {
        HwDisablePowerFeature2000(Adapter, T);
    }
    if (Adapter->ClkReqModeA) {
        if (ChipIn(ChipRange(47, 50), Adapter->ChipType)) {
            HwSetChipConfigBits(Adapter, 2, 0x80);
            HwSetChipConfigBits(Adapter, 4, 0x04);
        }
        if (!halt) {
            MP_SEQ_LOCK access(&Adapter->HwAccessLock, T);
            HwSetClkReq(Adapter, FALSE);
        }
    }
    {
        SHUTDOWN_LOCKS rx(Adapter, T, FALSE);
        if ((Adapter->HwOption & 0x2000000) || (!(Adapter->HwOptionV2 & 0x8000) && Adapter->LateGenRxConfig)) {
            HwSetMulticastAll(Adapter);
        } else {
            HwClearMulticastHash(Adapter);
        }
        HwSetReceiveConfigB(Adapter);
    }
    HwClearPmeStatus(Adapter);
    if (ChipIn(ChipRange(7, 8) | ChipRange(10, 11), Adapter->ChipType)) {
        SHUTDOWN_LOCKS rx(Adapter, T, FALSE);
        HwSetupRxForSleepOldChip(Adapter);
    }
    if (Adapter->ComboActive) {
        if (halt) {
            HwComboSyncOnShutdown(Adapter, T);
        } else {
            HwComboSyncOnStop(Adapter, T);
        }
    }
    if (Adapter->HwOptionV2 & 0x1) {
        HwClearMacOcpFC26Block(Adapter, T);
    }
    if (Adapter->RegF2Bit3Capable) {
        HwClearCsrF2Bit3(Adapter);
    }
    if (!halt) {
        // Asleep, the firmware heard that the driver stops when the adapter went to sleep.
        if (Adapter->DashEnabled && !asleep) {
            HwDashNotifyDriverState(Adapter, FALSE, T);
        }
        if (Adapter->SleepPcieStep) {
            HwSetPciPowerState(Adapter, 3, T);
        }
    }
    MpClearHaltShutdown(Adapter, MP_HALT_STATE_CRASH);
    // A request for sleep that met the shutdown is answered only now: once NDIS has the answer
    // the bus powers the function down, under a power-down still under way.
    WriteUCharNoFence(&Adapter->ShutdownPoweredDown, 1);
    if (T) {
        MpWakeChipQuietWaiter(Adapter);
    }
    MpDebugPrint(MP_TRACE, "<==== MPShutdown\n");
}

VOID MpCancelTimerLocked(const MP_TIMER_REFS& Timer)
{
    if (Timer.Timer != nullptr && NdisCancelTimerObject(Timer.Timer) && *Timer.Armed) {
        *Timer.Armed = 0;
        InterlockedDecrement(Timer.RefCount);
    }
}

VOID MpArmTimerLocked(PMP_ADAPTER Adapter, const MP_TIMER_REFS& Timer, LONGLONG Due)
{
    if (Timer.Timer == nullptr || !*Timer.Enabled || MpTimersStoppedForGood(Adapter)) {
        return;
    }
    if (*Timer.Armed) {
        // Still queued: it moves to the new time. Else its call is queued already, and the
        // routine arms the timer itself when it runs; queued again now, the timer could come
        // due before that call ran, and the system would run the routine once for both.
        if (!NdisCancelTimerObject(Timer.Timer)) {
            return;
        }
    } else {
        *Timer.Armed = 1;
        InterlockedIncrement(Timer.RefCount);
    }
    LARGE_INTEGER due;
    due.QuadPart = Due;
    NdisSetTimerObject(Timer.Timer, due, 0, Adapter);
}

VOID NICCancelLinkDetectTimer(PMP_ADAPTER Adapter, BOOLEAN Final)
{
    StopTimer(Adapter, MpWatchdogTimerRefs(Adapter), Final, "watchdog");
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
    }
    // Nothing answers a parked link query once the watchdog is stopped. At halt the control
    // device's slot goes too: NDIS fails a halt that returns with a request outstanding, and
    // the control device's caller would wait for ever.
    NICAbortPendedOidRequests(Adapter, Final);
}

VOID NICCancelCheckForHangTimer(PMP_ADAPTER Adapter, BOOLEAN Final)
{
    StopTimer(Adapter, MpHangTimerRefs(Adapter), Final, "hang-check timer");
}

VOID NICCancelTimers(PMP_ADAPTER Adapter, BOOLEAN Final)
{
    NICCancelLinkDetectTimer(Adapter, Final);
    NICCancelCheckForHangTimer(Adapter, Final);
}

VOID NICBeginShutdown(PMP_ADAPTER Adapter, BOOLEAN Crashing)
{
    if (Crashing) {
        MpMarkHaltShutdown(Adapter, MP_HALT_STATE_SHUTDOWN);
        WriteULongNoFence(&Adapter->TimersStopped, 1);
        return;
    }
    const MP_TIMER_REFS timers[] = {MpWatchdogTimerRefs(Adapter), MpHangTimerRefs(Adapter)};
    {
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        MpMarkHaltShutdown(Adapter, MP_HALT_STATE_SHUTDOWN);
        WriteULongNoFence(&Adapter->TimersStopped, 1);
        for (const MP_TIMER_REFS& timer : timers) {
            *timer.Enabled = 0;
            MpCancelTimerLocked(timer);
        }
    }
    // Nothing answers a parked query once the watchdog is stopped for good, and none parks now.
    NICAbortPendedOidRequests(Adapter, TRUE);
    // A timer routine, a request or a reset already reaching the controller ends before the
    // power-down begins; the end of each wakes this wait.
    MpSleepUntilDone(&Adapter->ChipQuietWaiters, &Adapter->ChipQuietEvent, MP_SHUTDOWN_RUN_WAIT_MS,
                     MP_SHUTDOWN_RUN_WAIT_ROUNDS, "shutdown: a routine still reaches the controller",
                     [Adapter] { return MpNothingReachesChip(Adapter); });
}

VOID NICEndShutdown(PMP_ADAPTER Adapter)
{
    // The chip is stopped for good: what it held never finishes. NDIS takes a reset's answer for
    // the end of every send, so they go back first.
    MpGiveBackSendsAfterShutdown(Adapter);
    MpTakeResetFromWatchdog(Adapter);
}
