// The watchdog timer: the adapter's one periodic routine. It polls the link and hands changes
// to the link-change handler, completes the work other paths park for it (a deferred reset,
// parked link-state queries, sends left waiting), samples the traffic to hold PCIe power saving
// off under load and to adapt interrupt moderation and combo-chip tuning, and runs the
// link-down power savings and the per-chip PHY watchdogs.

#include "miniport/watchdog.h"
#include "miniport/adapter_life.h"
#include "miniport/dpc.h"
#include "miniport/rx_internal.h"
#include "miniport/send.h"
#include "miniport/outside_calls.h"
#include "miniport/data_path_services.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "requests/packet_filter.h"
#include "requests/oid_request.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// Bits per 600 ms tick expressed in units of 2^20 bit/s (0.6 x 2^20).
constexpr ULONG64 MP_TICK_MEGABIT_DIVISOR = 629145;
constexpr ULONG MP_RESEND_PER_TICK = 128;

// Adapter Lock as the tick holds it: taken by the current IRQL, released in the same form.
struct TICK_LOCK {
    PMP_ADAPTER Adapter;
    BOOLEAN Held = FALSE;
    BOOLEAN AtDispatch = FALSE;
    explicit TICK_LOCK(PMP_ADAPTER adapter) : Adapter(adapter) {}
    VOID Take()
    {
        AtDispatch = MpAcquireSpinLock(&Adapter->Lock);
        Held = TRUE;
    }
    VOID Drop()
    {
        if (Held) {
            Held = FALSE;
            MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
        }
    }
};

template <typename FN>
VOID UnderLock(PNDIS_SPIN_LOCK Lock, FN Fn)
{
    const BOOLEAN atDispatch = MpAcquireSpinLock(Lock);
    Fn();
    MpReleaseSpinLock(Lock, atDispatch);
}

VOID ReturnToD0(PMP_ADAPTER Adapter)
{
    if (Adapter->DevicePowerState == 3) {
        HwSetPciPowerState(Adapter, 0, TRUE);
    }
}

// Powers the PHY up (mode 0 for the link-down wake-up, 1 after a link loss), resets and
// reconfigures it where the chip needs that, programs speed and duplex and restarts
// auto-negotiation, all in one PHY sequence.
VOID WakePhyAndNegotiate(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN DisableGigabit)
{
    UnderLock(&Adapter->PhyAccessLock, [&] {
        HwPhyPowerUp(Adapter, Mode, TRUE);
        if (Adapter->FePowerQuirk) {
            HwPhyReset(Adapter, TRUE);
            HwPhyConfig(Adapter, 0, 0, 0, TRUE);
        }
        (void)HwSetSpeedDuplex(Adapter, DisableGigabit, 0, TRUE);
        HwPhyRestartAutoNeg(Adapter, 0, TRUE);
    });
}

// Average of the three history slots.
ULONG Average3(const ULONG* Slots)
{
    return static_cast<ULONG>((static_cast<ULONG64>(Slots[0]) + Slots[1] + Slots[2]) / 3);
}

// Receive busy bound of one queue (frames per tick); 0: never busy.
ULONG RxBusyBound(PMP_ADAPTER Adapter)
{
    const ULONG threshold = Adapter->RxBusyThreshold;
    const USHORT speed = Adapter->CurrentSpeed;
    if (speed != 1000 && speed != 100) {
        return 0;
    }
    ULONG divisor;
    if (!Adapter->IsPciExpress) {
        divisor = 2;
    } else if (Adapter->RssQueueCount >= 4) {
        divisor = 4;
    } else if (Adapter->RssQueueCount >= 2) {
        divisor = 2;
    } else {
        divisor = 1;
    }
    return speed == 1000 ? threshold / divisor : threshold / divisor / 10;
}

// The traffic-high rule of the ASPM watchdog for a per-tick count against its threshold.
BOOLEAN TrafficHigh(PMP_ADAPTER Adapter, ULONG64 Count, ULONG Threshold)
{
    const USHORT speed = Adapter->CurrentSpeed;
    BOOLEAN high = FALSE;
    if (Adapter->ParentBridgeAspmActive) {
        high = (speed == 1000 && Count > Threshold) || (speed == 100 && Count > Threshold / 10) ||
               (speed == 10 && Count > Threshold / 100);
    }
    if (Adapter->IsGigabit) {
        high = high || (speed == 1000 && Count > Threshold);
    } else {
        high = high || (Count > Threshold &&
                        (speed == 100 || Adapter->ChipType == CHIP_QX3250N_A || Adapter->ChipType == CHIP_QX3250N_B));
    }
    return high;
}

VOID ProgramFilterUnderRxLocks(PMP_ADAPTER Adapter, ULONG ReceiveConfig, UCHAR CtrlReg57Value)
{
    MpAcquireRxQueueLocks(Adapter, TRUE);
    HwWriteReg32(Adapter, ReceiveConfigReg, ReceiveConfig);
    NICSetPacketFilter(Adapter, Adapter->PacketFilter);
    HwWriteReg8(Adapter, CtrlReg57, CtrlReg57Value);
    MpReleaseRxQueueLocks(Adapter, TRUE);
}

VOID RootPortAspmLocked(PMP_ADAPTER Adapter, BOOLEAN Enable)
{
    const BOOLEAN combo = Adapter->ComboActive != 0;
    if (combo) {
        NdisDprAcquireSpinLock(&Adapter->PciConfigLock);
    }
    NdisDprAcquireSpinLock(&Adapter->HwAccessLock);
    if (Enable) {
        HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
    } else {
        HwDisableRootPortAspm(Adapter);
    }
    NdisDprReleaseSpinLock(&Adapter->HwAccessLock);
    if (combo) {
        NdisDprReleaseSpinLock(&Adapter->PciConfigLock);
    }
}

VOID ComboTuning(PMP_ADAPTER Adapter, ULONG RxMbit, ULONG TxMbit)
{
    if (Adapter->ComboType == 0) {
        return;
    }
    if (Adapter->ComboPerfAdjust == 2) {
        const ULONG threshold = Adapter->CRSPDThreshold;
        const ULONG low = threshold - threshold / 10;
        if ((TxMbit > threshold || RxMbit > threshold) && !Adapter->ComboPerfHigh) {
            Adapter->ComboPerfHigh = 1;
            UnderLock(&Adapter->PciConfigLock, [&] {
                HwPcieExtHandshakeStart(Adapter, TRUE);
                HwComboSetFlag1(Adapter, TRUE);
                HwPcieExtHandshakeStop(Adapter, TRUE);
            });
            if (Adapter->ComboType == 2) {
                UnderLock(&Adapter->MacOcpLock, [&] {
                    HwMacOcpWrite(Adapter, 0xE0D0, 0x202, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0D2, 0x202, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0D4, 0x1700, TRUE);
                });
            }
        } else if ((TxMbit < low || RxMbit < low) && Adapter->ComboPerfHigh) {
            Adapter->ComboPerfHigh = 0;
            if (Adapter->ComboType == 2) {
                UnderLock(&Adapter->MacOcpLock, [&] {
                    HwMacOcpWrite(Adapter, 0xE0D0, 0, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0D2, 0, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0D4, 0, TRUE);
                });
            }
            UnderLock(&Adapter->PciConfigLock, [&] { HwComboClearFlag1(Adapter, TRUE); });
        }
    } else if (Adapter->ComboPerfAdjust == 1) {
        BOOLEAN flag = FALSE;
        UnderLock(&Adapter->PciConfigLock, [&] { flag = HwComboGetFlag1Status(Adapter, TRUE); });
        if (flag && !Adapter->ComboFlag1Seen) {
            Adapter->ComboFlag1Seen = 1;
            if (Adapter->ComboType == 1) {
                HwPcieSetMaxReadRequest(Adapter, 2, TRUE);
            } else {
                UnderLock(&Adapter->MacOcpLock, [&] {
                    HwMacOcpWrite(Adapter, 0xE0CA, 0x202, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0CC, 0x4802, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0CE, 0x1313, TRUE);
                });
                UnderLock(&Adapter->ExtMacLock, [&] {
                    HwExtMacWriteByte(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x50);
                    HwExtMacWriteByte(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0xA0);
                });
                HwWriteReg32(Adapter, TCR, (HwReadReg32(Adapter, TCR) & ~0x200u) | 0x500);
            }
        } else if (!flag && Adapter->ComboFlag1Seen) {
            Adapter->ComboFlag1Seen = 0;
            if (Adapter->ComboType == 1) {
                HwPcieSetMaxReadRequest(Adapter, Adapter->MRRSize, TRUE);
            } else {
                UnderLock(&Adapter->MacOcpLock, [&] {
                    HwMacOcpWrite(Adapter, 0xE0CA, 2, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0CC, 2, TRUE);
                    HwMacOcpWrite(Adapter, 0xE0CE, 0, TRUE);
                });
                UnderLock(&Adapter->ExtMacLock, [&] {
                    HwExtMacWriteByte(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x4A);
                    HwExtMacWriteByte(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x5A);
                });
                HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) | 0x700);
            }
        }
    }
}

// Interrupt moderation from the traffic of the last three ticks. The thresholds are written
// here, so the write side of SwIntMitiIntervalLock is held.
VOID AdaptModeration(PMP_ADAPTER Adapter, BOOLEAN RxBusy, ULONG64 RxBytes, ULONG64 TxBytes)
{
#if QXE_NDIS_VERSION >= 0x620
    LOCK_STATE_EX state;
    NdisAcquireRWLockWrite(Adapter->SwIntMitiIntervalLock, &state,
                           KeGetCurrentIrql() >= DISPATCH_LEVEL ? NDIS_RWL_AT_DISPATCH_LEVEL : 0);
#endif
    Adapter->DimTickCount++;
    BOOLEAN third = FALSE;
    ULONG rx = 0;
    ULONG tx = 0;
    if (Adapter->DimTickCount >= 3) {
        third = TRUE;
        rx = static_cast<ULONG>(RxBytes * 8 / MP_TICK_MEGABIT_DIVISOR);
        tx = static_cast<ULONG>(TxBytes * 8 / MP_TICK_MEGABIT_DIVISOR);
        if (Adapter->RssQueueCount < 2 && !Adapter->IsPciExpress) {
            Adapter->BusyThresholdPercent = 100;
        } else if (Adapter->DynamicModerationOn) {
            if (RxBusy && Adapter->DynModerationLevel == 1) {
                if (Adapter->BusyThresholdPercent < 300) {
                    Adapter->BusyThresholdPercent += 100;
                } else {
                    const ULONG total = rx + tx;
                    Adapter->BusyThresholdPercent = total > 1840 ? 700
                                                    : total > 1800 ? 600
                                                    : total > 1700 ? 500
                                                    : total > 1600 ? 400
                                                                   : 300;
                }
            } else {
                Adapter->BusyThresholdPercent = (rx > 940 || tx > 940) ? 400 : (rx > 900 || tx > 900) ? 300 : 200;
            }
        }
        NICComputeBusyThresholds(Adapter);
        Adapter->DimTickCount = 0;
    }
#if QXE_NDIS_VERSION >= 0x620
    NdisReleaseRWLock(Adapter->SwIntMitiIntervalLock, &state);
#endif
    if (third) {
        ComboTuning(Adapter, rx, tx);
    }
}

// Step 13: traffic sampling and the decisions taken from it (Lock held).
VOID SampleTraffic(PMP_ADAPTER Adapter)
{
    if (Adapter->AcceptErrorFramesChip && Adapter->AcceptErrorFrames) {
        MpAcquireRxQueueLocks(Adapter, TRUE);
        if (Adapter->RxDescDoneCount > 10) {
            Adapter->AcceptErrorFrames = 0;
            NICSetPacketFilter(Adapter, Adapter->PacketFilter);
        }
        MpReleaseRxQueueLocks(Adapter, TRUE);
    }

    Adapter->RxRateSlot = (Adapter->RxRateSlot + 1) % MP_TRAFFIC_SLOTS;
    const ULONG slot = Adapter->RxRateSlot;
    const ULONG bound = RxBusyBound(Adapter);
    BOOLEAN rxBusy = FALSE;
    ULONG64 frameSum = 0;
    ULONG64 byteSum = 0;
    for (ULONG q = 0; q < MpRxQueueCount(Adapter); q++) {
        NdisDprAcquireSpinLock(&Adapter->RecvLock[q]);
        Adapter->RxQueueWatchFlag[q] = 0;
        Adapter->RxFramesHistory[q][slot] = Adapter->RecvFramesTotal[q];
        Adapter->RxBytesHistory[q][slot] = Adapter->RecvBytesTotal[q];
        Adapter->RecvFramesTotal[q] = 0;
        Adapter->RecvBytesTotal[q] = 0;
        const ULONG frames = Average3(Adapter->RxFramesHistory[q]);
        const ULONG bytes = Average3(Adapter->RxBytesHistory[q]);
        if (bound != 0 && frames > bound) {
            Adapter->RxQueueWatchFlag[q] = 1;
            rxBusy = TRUE;
        }
        frameSum += frames;
        byteSum += bytes;
        NdisDprReleaseSpinLock(&Adapter->RecvLock[q]);
    }

    if (Adapter->AspmWatchdogActive) {
        Adapter->RxTrafficHigh = TrafficHigh(Adapter, frameSum, Adapter->RxOptimizeThreshold) ? 1 : 0;
    }
    if (Adapter->ENPWMode && byteSum > 0) {
        Adapter->RxTrafficHigh = 1;
    }

    if (Adapter->L0sLatencyModeA) {
        if (frameSum > 0) {
            if (Adapter->L0sLatencyIdle) {
                Adapter->L0sLatencyIdle = 0;
                HwPcieSetL1L0sLatency(Adapter, 0x3F, TRUE);
            }
        } else if (!Adapter->L0sLatencyIdle) {
            Adapter->L0sLatencyIdle = 1;
            HwPcieSetL1L0sLatency(Adapter, Adapter->L1L0sLT, TRUE);
        }
    }

    NdisDprAcquireSpinLock(&Adapter->SendLock);
    const ULONG txSlot = Adapter->TxRateSlot;
    Adapter->TxDescHistory[txSlot] = Adapter->TxDescDoneCount;
    Adapter->TxBytesHistory[txSlot] = Adapter->TxByteCount;
    Adapter->TxDescDoneCount = 0;
    Adapter->TxByteCount = 0;
    Adapter->TxRateSlot = (txSlot + 1) % MP_TRAFFIC_SLOTS;
    const ULONG descriptors = Average3(Adapter->TxDescHistory);
    const ULONG txBytes = Average3(Adapter->TxBytesHistory);
    {
        ULONG busy = Adapter->TxBusyThreshold;
        if (!Adapter->IsPciExpress) {
            busy /= 2;
        }
        const USHORT speed = Adapter->CurrentSpeed;
        Adapter->DynModerationLevel =
            ((speed == 1000 && descriptors > busy) || (speed == 100 && descriptors > busy / 10)) ? 1 : 0;
    }
    if (Adapter->AspmWatchdogActive) {
        Adapter->TxTrafficHigh = TrafficHigh(Adapter, descriptors, Adapter->TxOptimizeThreshold) ? 1 : 0;
    }
    if (Adapter->ENPWMode && txBytes > 0) {
        Adapter->TxTrafficHigh = 1;
    }
    NdisDprReleaseSpinLock(&Adapter->SendLock);

    const BOOLEAN traffic = Adapter->RxTrafficHigh || Adapter->TxTrafficHigh;
    if (Adapter->ParentBridgeAspmActive && !traffic) {
        Adapter->RootPortAspmQuietTicks++;
        if (Adapter->RootPortAspmQuietTicks > 10 && Adapter->RootPortAspmOff) {
            Adapter->RootPortAspmOff = 0;
            RootPortAspmLocked(Adapter, TRUE);
        }
    }

    if (Adapter->AspmTrafficModeA) {
        if (!traffic) {
            Adapter->AspmQuietTicks++;
            if (Adapter->AspmQuietTicks > 10 && Adapter->AspmTrafficOff) {
                ProgramFilterUnderRxLocks(Adapter, Adapter->RDBSize << 8, 1);
                Adapter->AspmTrafficOff = 0;
                UnderLock(&Adapter->HwAccessLock, [&] { HwEnableAspm(Adapter, Adapter->AspmState); });
            }
        } else {
            Adapter->AspmQuietTicks = 0;
            if (!Adapter->AspmTrafficOff) {
                Adapter->AspmTrafficOff = 1;
                UnderLock(&Adapter->HwAccessLock, [&] { HwDisableAspm(Adapter); });
                ProgramFilterUnderRxLocks(Adapter, (Adapter->RDBSize | 0x40) << 8, 8);
            }
        }
    }
    if (Adapter->AspmTrafficModeB) {
        if (!traffic) {
            Adapter->AspmQuietTicks++;
            if (Adapter->AspmQuietTicks > 10 && Adapter->AspmTrafficOff) {
                if (Adapter->EdtAspmActive) {
                    HwClearCsrF2F4Bits(Adapter);
                }
                Adapter->AspmTrafficOff = 0;
                UnderLock(&Adapter->HwAccessLock, [&] {
                    if (Adapter->AspmStartStopStep) {
                        HwEnableAspmClkReq(Adapter);
                        if (Adapter->CsrF1Bit7Wanted) {
                            HwSetCsrF1Bit7(Adapter);
                        }
                    } else {
                        HwEnableAspm(Adapter, Adapter->AspmState);
                        if (Adapter->ClkReqState && !Adapter->ClkReqModeC) {
                            HwSetClkReq(Adapter, TRUE);
                        }
                    }
                });
            }
        } else {
            Adapter->AspmQuietTicks = 0;
            if (!Adapter->AspmTrafficOff) {
                Adapter->AspmTrafficOff = 1;
                UnderLock(&Adapter->HwAccessLock, [&] {
                    if (Adapter->AspmStartStopStep) {
                        HwDisableAspmClkReq(Adapter);
                        HwClearCsrF1Bit7(Adapter);
                    } else {
                        HwDisableAspm(Adapter);
                        HwSetClkReq(Adapter, FALSE);
                    }
                });
                if (Adapter->EdtAspmActive) {
                    HwSetCsrF2F4Bits(Adapter, TRUE);
                }
            }
        }
    }
    if (Adapter->ParentBridgeAspmActive && traffic) {
        Adapter->RootPortAspmQuietTicks = 0;
        if (!Adapter->RootPortAspmOff) {
            Adapter->RootPortAspmOff = 1;
            RootPortAspmLocked(Adapter, FALSE);
        }
    }

    AdaptModeration(Adapter, rxBusy, byteSum, txBytes);
    Adapter->RiacpForce = (Adapter->RIACP && (rxBusy || Adapter->DynModerationLevel == 1)) ? 1 : 0;
}

// Completes the reset NDIS waits for with Status (Lock held on entry and exit, dropped around
// the completion); Counted adds it to ResetCompletedCount. A set-power NDIS has in the driver
// reaches NDIS first: the reset is then held for it, and completed after it.
VOID CompleteResetUnlessHeld(PMP_ADAPTER Adapter, TICK_LOCK* Lock, NDIS_STATUS Status, BOOLEAN Counted)
{
    if (MpHoldResetForPower(Adapter, Status)) {
        return;
    }
    MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_RESET_IN_PROGRESS);
    Lock->Drop();
    if (Counted) {
        Adapter->ResetCompletedCount++;
    }
    MpCompleteReset(Adapter, Status);
    Lock->Take();
}

// After the system shutdown began no tick follows this one: a crashing system's shutdown, which
// calls nothing, leaves the parked link queries and a reset waiting for the watchdog to it (the
// power-off shutdown answered them itself). No lock held.
VOID AnswerWhatWaitsAfterShutdown(PMP_ADAPTER Adapter)
{
    if (!MpShutDown(Adapter)) {
        return;
    }
    NICAbortPendedOidRequests(Adapter, TRUE);
    MpHandResetToShutdown(Adapter);
}

// Step 15: parked link queries and a reset that was waiting (Lock held on entry and exit).
VOID CompleteParkedWork(PMP_ADAPTER Adapter, TICK_LOCK* Lock)
{
    Lock->Drop();
    Lock->Take();
    NICCompletePendedOidRequest(Adapter, Lock->AtDispatch);
    if (Adapter->ResetPending) {
        Adapter->ResetPending = 0;
        // The hardware was not reset (link detection held it back): a recoverable outcome.
        // "Not ready" is no status a reset may finish with.
        CompleteResetUnlessHeld(Adapter, Lock, NDIS_STATUS_SOFT_ERRORS, TRUE);
    }
}

// A reset this driver still holds, on a chip that lost its registers (Lock held on entry and
// exit): whether held back for link detection or waiting for the link after its hardware reset,
// it is completed now, as not repaired, so that NDIS may issue the reset that programs the chip.
VOID CompleteResetOnLostRegisters(PMP_ADAPTER Adapter, TICK_LOCK* Lock)
{
    if (!Adapter->ResetPending && !Adapter->ResetCompletePending) {
        return;
    }
    Adapter->ResetPending = 0;
    Adapter->ResetCompletePending = 0;
    Adapter->ResetAwaitLinkUp = 0;
    CompleteResetUnlessHeld(Adapter, Lock, NDIS_STATUS_SOFT_ERRORS, TRUE);
}

// Sends left on the wait queues, at most 128 lists per queue (Lock not held; SendLock taken
// here).
VOID ResendWaiting(PMP_ADAPTER Adapter)
{
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->SendLock);
    if (Adapter->PriorityVLANTag != 0) {
        for (ULONG n = 0; n < MP_RESEND_PER_TICK && Adapter->SendWaitQueueHPQ.Head != nullptr &&
                          Adapter->nBusySendHPQ < static_cast<LONG>(Adapter->NumTcbHPQ) && Adapter->SendingNblHPQ == nullptr;
             n++) {
            MpDebugPrint(MP_INFO, "MpHandleSendInterrupt - send a queued NetBufferList\n");
            PNET_BUFFER_LIST nbl = Adapter->SendWaitQueueHPQ.Head;
            Adapter->SendingNblHPQ = nbl;
            const NDIS_STATUS status = MiniportSendNetBufferListHPQ(Adapter, nbl, 1, atDispatch);
            if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) {
                break;
            }
        }
        if (Adapter->nBusySendHPQ != 0) {
            MpHandleSendInterruptHPQ(Adapter, atDispatch);
        }
    }
    PNET_BUFFER_LIST earlyHead = nullptr;
    PNET_BUFFER_LIST earlyTail = nullptr;
    for (ULONG n = 0; n < MP_RESEND_PER_TICK && Adapter->SendWaitQueue.Head != nullptr &&
                      Adapter->nBusySend < static_cast<LONG>(Adapter->NumTcb) && Adapter->SendingNbl == nullptr;
         n++) {
        MpDebugPrint(MP_INFO, "MpLinkDetectionDpc - send a queued NetBufferList\n");
        PNET_BUFFER_LIST nbl = Adapter->SendWaitQueue.Head;
        Adapter->SendingNbl = nbl;
        UCHAR completed = 0;
        const NDIS_STATUS status = MiniportSendNetBufferList(Adapter, nbl, 1, &completed, atDispatch);
        if (completed) {
            NET_BUFFER_LIST_NEXT_NBL(nbl) = nullptr;
            if (earlyTail == nullptr) {
                earlyHead = nbl;
            } else {
                NET_BUFFER_LIST_NEXT_NBL(earlyTail) = nbl;
            }
            earlyTail = nbl;
        }
        if (status != NDIS_STATUS_SUCCESS && status != NDIS_STATUS_PENDING) {
            break;
        }
    }
    if (earlyHead != nullptr && Adapter->HwTestMode != 1) {
        InterlockedIncrement(&Adapter->nSendCompleting);  // a pause waits until NDIS has them
        MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
        MpCompleteSendChain(Adapter, earlyHead, KeGetCurrentIrql() >= DISPATCH_LEVEL);
        MpEndSendCompleting(Adapter);
        if (atDispatch) {
            NdisDprAcquireSpinLock(&Adapter->SendLock);
        } else {
            NdisAcquireSpinLock(&Adapter->SendLock);
        }
    }
    if (Adapter->nBusySend != 0) {
        MpHandleSendInterrupt(Adapter, atDispatch);
    }
    MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
}

}  // namespace

VOID MpResetGivesBackWaiting(PMP_ADAPTER Adapter)
{
#if QXE_NDIS_VERSION >= 0x630
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->SendLock);
    if (Adapter->SendWaitQueue.Head != nullptr || Adapter->SendWaitQueueHPQ.Head != nullptr) {
        MpFlushWaitQueues(Adapter, atDispatch, NDIS_STATUS_RESET_IN_PROGRESS);
    }
    MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
#else
    UNREFERENCED_PARAMETER(Adapter);
#endif
}

VOID MpCompleteReset(PMP_ADAPTER Adapter, NDIS_STATUS Status)
{
    MpResetGivesBackWaiting(Adapter);
    // Once NDIS has the answer it may halt the adapter on another processor.
    MpHoldAdapter(Adapter);
    NdisMResetComplete(Adapter->AdapterHandle, Status, TRUE);
    MpResetAnswered(Adapter);
    MpLetGoOfAdapter(Adapter);
}

VOID MpResetAccepted(PMP_ADAPTER Adapter) { InterlockedIncrement(&Adapter->ResetsUnanswered); }

// Counted out only after NdisMResetComplete has returned: a send handed over while the
// completion is on its way is still refused.
VOID MpResetAnswered(PMP_ADAPTER Adapter) { InterlockedDecrement(&Adapter->ResetsUnanswered); }

BOOLEAN MpResetUnanswered(PMP_ADAPTER Adapter)
{
    return InterlockedCompareExchange(&Adapter->ResetsUnanswered, 0, 0) != 0;
}

namespace {
VOID WatchdogTick(PMP_ADAPTER Adapter, BOOLEAN FromTimer);
}  // namespace

VOID MpLinkDetectionTimerThunk(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                               PVOID SystemSpecific3)
{
    FW_ROUTINE fwRoutine(static_cast<PMP_ADAPTER>(FunctionContext));
    MpLinkDetectionDpc(SystemSpecific1, FunctionContext, SystemSpecific2, SystemSpecific3);
}

VOID MpLinkDetectionDpc(PVOID SystemSpecific1, PVOID FunctionContext, PVOID SystemSpecific2,
                        PVOID SystemSpecific3)
{
    UNREFERENCED_PARAMETER(SystemSpecific1);
    UNREFERENCED_PARAMETER(SystemSpecific2);
    UNREFERENCED_PARAMETER(SystemSpecific3);
    WatchdogTick(static_cast<PMP_ADAPTER>(FunctionContext), TRUE);
}

VOID MpLinkDetectionNow(PMP_ADAPTER Adapter) { WatchdogTick(Adapter, FALSE); }

namespace {

// One watchdog tick (MpLinkDetectionDpc). FromTimer: the timer's call, which holds the timer's
// arming reference; else a direct call.
VOID WatchdogTick(PMP_ADAPTER Adapter, BOOLEAN FromTimer)
{
    const MP_TIMER_REFS timer = MpWatchdogTimerRefs(Adapter);
    TICK_LOCK lock(Adapter);
    BOOLEAN detecting = FALSE;
    BOOLEAN holdMediaChange = FALSE;
    lock.Take();
    MpBeginTimerRunLocked(timer, FromTimer);
    // A sleep under way (or a reset, a halt, the system shutdown) has stopped the watchdog: a
    // tick that begins now leaves the controller alone. A set-power waits for a tick already
    // past this point.
    if (!Adapter->WatchdogEnabled || MpTimersStoppedForGood(Adapter)) {
        lock.Drop();
        AnswerWhatWaitsAfterShutdown(Adapter);
        MpEndTimerRun(Adapter, timer, [] {});
        return;
    }
    if (!(Adapter->HwOption & 0x4000)) {
        UnderLock(&Adapter->HwAccessLock, [&] { NICRefreshLinkPowerState(Adapter); });
    }

    do {
        // The chip lost its registers with its configuration: until the reset the hang check
        // asks for programs it again, the link is not looked at (a link-up would start engines
        // whose ring bases are 0) and nothing reaches the chip.
        if (MpRegistersLost(Adapter)) {
            CompleteResetOnLostRegisters(Adapter, &lock);
            break;
        }

        // Gigabit withdrawn after a power-profile change: the link is dropped and programmed
        // again without it.
        if (Adapter->AutoDisableGigabitActive && Adapter->WatchdogEnabled && !Adapter->AutoDisableGigabitLinkSet) {
            if (Adapter->AutoDisableGigabitTicks == 0) {
                Adapter->MediaState = MediaConnectStateDisconnected;
                NICIndicateLinkState(Adapter, lock.AtDispatch);
            }
            Adapter->AutoDisableGigabitTicks++;
            if (Adapter->AutoDisableGigabitTicks > 5) {
                Adapter->AutoDisableGigabitLinkSet = 1;
                Adapter->PowerProfile = 1;
                // Through the link set-up, so that a PHY held by the sleep-time engine is left
                // alone.
                UnderLock(&Adapter->PhyAccessLock, [&] { HwSetupLink(Adapter, TRUE); });
                MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
                Adapter->LinkWaitCount = 0;
            }
            break;
        }

        if ((MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) && Adapter->WatchdogEnabled) {
            MpLinkChangeHandler(Adapter, MP_LINK_POLL, lock.AtDispatch);
            detecting = TRUE;
            break;
        }

        if (Adapter->ResetCompletePending && Adapter->ResetSettleTicks != 0) {
            Adapter->ResetSettleTicks--;
            break;
        }

        const ULONG tick = Adapter->WatchdogTickCount;
        const BOOLEAN linkDownAllowed = !Adapter->ResetAwaitLinkUp && Adapter->WatchdogEnabled;
        if (Adapter->HwAccessSerialize && linkDownAllowed) {
            // The PCIe MAC is woken every 12th tick to look at the link, or on every tick when
            // the feature is off on AC power.
            const BOOLEAN onAc = Adapter->AutoLinkDownPcieMacOff == 1 && Adapter->PowerProfile != 0;
            if ((tick % 12 == 0) ? !onAc : onAc) {
                ReturnToD0(Adapter);
            }
        }

        if (Adapter->LinkDownPhyOffActive && linkDownAllowed) {
            const BOOLEAN active = (Adapter->AutoLinkDownPhyOff == 1 && Adapter->PowerProfile == 0) ||
                                   Adapter->AutoLinkDownPhyOff == 2;
            if (tick % 12 == 0) {
                if ((Adapter->AutoLinkDownPhyOff == 1 || Adapter->AutoLinkDownPhyOff == 2) &&
                    Adapter->LinkDownPhyOffState == 1) {
                    if (Adapter->HwAccessSerialize) {
                        ReturnToD0(Adapter);
                    }
                    MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
                    Adapter->LinkWaitCount = 0;
                    Adapter->LinkDownPhyOffState = 2;
                    WakePhyAndNegotiate(Adapter, 0, TRUE);
                    holdMediaChange = TRUE;
                }
            } else if (tick % 4 == 0 && active && Adapter->LinkDownPhyOffState == 2) {
                if (Adapter->HwAccessSerialize) {
                    ReturnToD0(Adapter);
                }
                Adapter->LinkDownPhyOffState = 3;
            }
        }

        if ((Adapter->ChipType == 2 || Adapter->ChipType == 3) && tick % 3 == 0) {
            NICPhyLinkWatchdogA(Adapter);
            NICPhyLinkWatchdogB(Adapter);
        }

        const ULONG media = HwGetMediaConnectState(Adapter, Adapter->MediaStateFromPhy);
        const BOOLEAN connected = media == MediaConnectStateConnected;
        if (connected) {
            Adapter->DisconnectTicks = 0;
            if (Adapter->L1SettingsDisabled) {
                HwRestoreL1Settings(Adapter, TRUE);
            }
            if (Adapter->LinkDownMacPowerSaveActive) {
                if (!Adapter->LinkDownMacPowerSaveHold) {
                    HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) & ~0x01));
                }
                Adapter->LinkDownMacPowerSaveActive = 0;
            }
            if (Adapter->WakeCaptureSupported && Adapter->WakePacketPending) {
                // An indication: never with Lock held.
                lock.Drop();
                NICIndicateWakePacket(Adapter);
                lock.Take();
            }
        } else {
            Adapter->DisconnectTicks++;
        }
        if (Adapter->Forced100LinkQuirk) {
            if (!connected) {
                UnderLock(&Adapter->PhyAccessLock, [&] { HwPhyPeriodicTune(Adapter); });
            } else {
                Adapter->PhyTuneTick = 0;
            }
        }

        // Completion of a reset that waited for the link (after a set-power NDIS has in the
        // driver, when one came meanwhile).
        if (Adapter->ResetAwaitLinkUp && connected) {
            Adapter->LinkChangeForced = 1;
            Adapter->ResetAwaitLinkUp = 0;
            Adapter->ResetCompletePending = 0;
            CompleteResetUnlessHeld(Adapter, &lock, NDIS_STATUS_SUCCESS, TRUE);
        } else if (Adapter->ResetCompletePending) {
            if (Adapter->ResetWaitLimit != 0) {
                Adapter->ResetWaitLimit--;
            }
            if (Adapter->ResetWaitLimit != 0) {
                holdMediaChange = TRUE;
            } else {
                Adapter->ResetCompletePending = 0;
                if (Adapter->ResetAwaitLinkUp) {
                    Adapter->ResetAwaitLinkUp = 0;
                    // Given up on the link: completed, but not counted as a completion.
                    CompleteResetUnlessHeld(Adapter, &lock, NDIS_STATUS_SUCCESS, FALSE);
                }
            }
        }

        if (MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS) {
            // The removal ended link detection: a reset it held back is answered now, or the
            // halt would wait for it for ever.
            CompleteParkedWork(Adapter, &lock);
            break;
        }

        if (connected && Adapter->WatchdogEnabled) {
            SampleTraffic(Adapter);
        }

        const BOOLEAN changed = (media != Adapter->MediaState && Adapter->WatchdogEnabled && !holdMediaChange) ||
                                Adapter->LinkChangeForced;
        if (changed) {
            if (connected) {
                MpLinkChangeHandler(Adapter, MP_LINK_UP, lock.AtDispatch);
            } else {
                MpLinkChangeHandler(Adapter, MP_LINK_DOWN, lock.AtDispatch);
                MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
                Adapter->LinkWaitCount = 0;
                lock.Drop();
                WakePhyAndNegotiate(Adapter, 1, NICIsAutoDisableGigabit(Adapter));
                lock.Take();
            }
        } else {
            if (Adapter->LinkDownPhyOffActive && linkDownAllowed) {
                // The management firmware needs the PHY: no PHY-off while it runs.
                if (Adapter->DashEnabled || Adapter->OobChannelReady) {
                    UnderLock(&Adapter->ExtMacLock, [&] { Adapter->AutoLinkDownPhyOff = 0; });
                }
                const BOOLEAN phyOffActive = (Adapter->AutoLinkDownPhyOff == 1 && Adapter->PowerProfile == 0) ||
                                             Adapter->AutoLinkDownPhyOff == 2;
                if (phyOffActive) {
                    const UCHAR state = Adapter->LinkDownPhyOffState;
                    BOOLEAN powerDown = FALSE;
                    if (state == 0 || state == 3) {
                        if (!connected) {
                            Adapter->LinkDownPhyOffState = 1;
                            powerDown = TRUE;
                        } else {
                            Adapter->LinkDownPhyOffState = 4;
                        }
                    } else if (state == 4 && !connected) {
                        Adapter->LinkDownPhyOffState = 1;
                        powerDown = TRUE;
                    }
                    if (powerDown) {
                        UnderLock(&Adapter->PhyAccessLock, [&] { HwPhyPowerDown(Adapter, 0, TRUE); });
                    }
                }
            }
            const BOOLEAN macOffActive = (Adapter->AutoLinkDownPcieMacOff == 1 && Adapter->PowerProfile == 0) ||
                                         Adapter->AutoLinkDownPcieMacOff == 2;
            if (Adapter->HwAccessSerialize && linkDownAllowed && macOffActive && Adapter->DevicePowerState == 0 &&
                !connected) {
                HwSetPciPowerState(Adapter, 3, TRUE);
            }
        }

        CompleteParkedWork(Adapter, &lock);

        if (!connected) {
            BOOLEAN noSignal = FALSE;
            UnderLock(&Adapter->PhyAccessLock, [&] { noSignal = !HwPhySignalDetected(Adapter); });
            if (Adapter->L1Style > 0 && Adapter->L1PowerSaveActive == 1 && noSignal) {
                if (Adapter->ChipType != 61 && Adapter->ChipType != 62) {
                    HwEnableL1(Adapter, TRUE);
                }
                Adapter->L1PowerSaveActive = 0;
            }
            const BOOLEAN quiet = Adapter->DisconnectTicks >= 6 && (noSignal || !Adapter->SignalSenseOnWait);
            if (Adapter->LinkDownL1Enabled && !Adapter->L1SettingsDisabled && quiet) {
                HwDisableL1Settings(Adapter, TRUE);
            }
            if (Adapter->LinkDownMacPowerSaveEnabled && !Adapter->LinkDownMacPowerSaveActive && quiet) {
                if (Adapter->LinkDownMacPowerSaveHold) {
                    HwSetChipConfigBits(Adapter, 4, 0x10);
                } else {
                    HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) | 0x01));
                }
                Adapter->LinkDownMacPowerSaveActive = 1;
            }
        }
        if (MpAdapterFlags(Adapter) & fMP_ADAPTER_NOT_READY_MASK) {
            break;
        }
        lock.Drop();
        ResendWaiting(Adapter);
    } while (FALSE);

    // Every path arrives here without Lock; it is taken once more only to read the enable.
    lock.Drop();
    AnswerWhatWaitsAfterShutdown(Adapter);
    Adapter->WatchdogTickCount++;
    MpEndTimerRun(Adapter, timer, [&] {
        // Armed under Lock, where a sleep or the halt clears the enable before it stops the
        // timer.
        lock.Take();
        MpArmTimerLocked(Adapter, timer, detecting ? MP_WATCHDOG_LINK_DETECT_DUE : MP_WATCHDOG_IDLE_DUE);
        lock.Drop();
    });
}

}  // namespace
