// Link-change handling: finishing link detection, carrying the adapter from one link state to
// the other (start or stop of transmission and reception, the per-chip PHY and MAC settings
// that depend on the negotiated speed and duplex), and the link-state indication to NDIS.

#include "miniport/watchdog.h"
#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/start_stop.h"
#include "miniport/interrupt.h"
#include "miniport/send.h"
#include "miniport/data_path_services.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "requests/statistics.h"
#include "requests/request_services.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

// The top two bits are 10, which the NT status layout reads as warning severity;
// NICIndicateLinkState writes this entry only when LogDisconnectEvent is set.
constexpr NDIS_ERROR_CODE MP_EVENT_LINK_DISCONNECTED = 0x80000001;

// Lock dropped and taken again in the form the caller took it.
VOID DropLock(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    MpReleaseSpinLock(&Adapter->Lock, AtDispatch);
}
// The Dpr form leaves the IRQL alone and is valid only at DISPATCH_LEVEL; the plain form raises it
// and remembers the old level for the release. State guarded by the lock may have changed since
// DropLock, so values read before it need reading again.
VOID RetakeLock(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (AtDispatch) {
        NdisDprAcquireSpinLock(&Adapter->Lock);
    } else {
        NdisAcquireSpinLock(&Adapter->Lock);
    }
}

// Differs from the AtDispatch parameter, which records how the caller took Adapter->Lock. While
// that lock is held this returns TRUE even when AtDispatch is FALSE, because holding it has raised
// the IRQL.
BOOLEAN AtDispatchNow()
{
    return KeGetCurrentIrql() >= DISPATCH_LEVEL;
}

// The EXT_MAC tuning pair that follows the link speed.
VOID ApplyCcTune(PMP_ADAPTER Adapter, USHORT Speed)
{
    ULONG first;
    ULONG second;
    switch (Adapter->ChipType) {
    case CHIP_QX5200R_B:
        // On this chip 1000 gives 0x11 and 0x05, 100 gives 0x1F and 0x05, and 10 gives 0x1F and
        // 0x3F.
        first = Speed == 1000 ? 0x11 : 0x1F;
        second = Speed == 10 ? 0x3F : 0x05;
        break;
    case CHIP_QX5200RK_A1:
    case CHIP_QX5200RK_A2:
    case CHIP_QX5410:
        // On these three chips 1000 gives 0x11 and 0x1F, 100 gives 0x1F twice, and 10 gives 0x1F
        // and 0x2D.
        first = Speed == 1000 ? 0x11 : 0x1F;
        second = Speed == 10 ? 0x2D : 0x1F;
        break;
    default:
        return;
    }
    // Both registers are written under one hold of the lock, so no other holder sees one new value
    // beside one old one.
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
    HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1BC, first);
    HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1DC, second);
    MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
}

// Runs Fn under PhyAccessLock.
template <typename FN>
VOID UnderPhyLock(PMP_ADAPTER Adapter, FN Fn)
{
    // Fn runs at DISPATCH_LEVEL with the lock held, so it must not wait and must not take
    // PhyAccessLock again: spin locks are not recursive.
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
    Fn();
    MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
}

// Entered and left with Adapter->Lock held in the form AtDispatch names, though the lock is
// dropped on the way. The rings and engines start first, the speed-dependent PHY and MAC settings
// follow, then the interrupt sources open, and NDIS hears of the link last.
VOID LinkUp(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    const ULONG chip = Adapter->ChipType;
    const USHORT speed = Adapter->CurrentSpeed;

    if (Adapter->L1Style > 0 && Adapter->L1PowerSaveCapable) {
        Adapter->L1PowerSaveActive = 1;
    }
#if QXE_NDIS_VERSION >= 0x620
    {
        LOCK_STATE_EX state;
        NdisAcquireRWLockWrite(Adapter->SwIntMitiIntervalLock, &state,
                               AtDispatchNow() ? NDIS_RWL_AT_DISPATCH_LEVEL : 0);
        NICUpdateDynamicThreshold(Adapter);
        NdisReleaseRWLock(Adapter->SwIntMitiIntervalLock, &state);
    }
#else
    NICUpdateDynamicThreshold(Adapter);
#endif

    // Lock is held, so the data-path locks are taken at DISPATCH_LEVEL.
    NdisDprAcquireSpinLock(&Adapter->SendLock);
    // The lock order is Adapter->Lock, SendLock, then the receive-queue locks; LinkDown nests them
    // the same way. Reversing it in one place could deadlock the two paths.
    MpAcquireRxQueueLocks(Adapter, TRUE);
    BOOLEAN rxEngineWorks = TRUE;
    // With the quirk set, transmission is held in loopback before the engines start and TCR is
    // restored only after the recovery attempt. The result is kept in a local so that logging can
    // wait until the data-path locks are released.
    if (Adapter->RxRecoveryQuirk == 1) {
        HwHoldTxLoopback(Adapter);
        NICStartSendRecv(Adapter, TRUE);
        rxEngineWorks = HwRecoverRxEngine(Adapter, TRUE);
        HwRestoreTCR(Adapter);
    } else {
        NICStartSendRecv(Adapter, TRUE);
    }
    MpReleaseRxQueueLocks(Adapter, TRUE);
    NdisDprReleaseSpinLock(&Adapter->SendLock);
    // A stalled engine is logged only; the rest of link-up still runs.
    if (!rxEngineWorks) {
        NdisWriteErrorLogEntry(Adapter->AdapterHandle, NDIS_ERROR_CODE_HARDWARE_FAILURE, 1, MP_LOG_RX_ENGINE_STALLED);
    }

    if (Adapter->TallyBaselineMode && !Adapter->TallyBaselineTaken) {
        HwTallySnapshotBase(Adapter);
    }
    if (Adapter->TallyRecheckPending) {
        Adapter->TallyRecheckPending = 0;
        HwTallyZeroCheck(Adapter);
    }

    UnderPhyLock(Adapter, [&] {
        // Register 5 holds the link partner's abilities, and 0x60 covers 10 Mbit/s half and full
        // duplex. A partner reading 0x01E1 leaves 0x60 and selects 0; one reading 0x0181 leaves
        // nothing and selects 1. A non-zero WolShutdownLinkSpeed leaves the earlier choice alone.
        if (Adapter->WolShutdownLinkSpeed == 0) {
            // Without the partner's 10 Mbit/s abilities a sleeping link cannot drop to 10.
            Adapter->WolLinkSpeed = (HwMdioRead(Adapter, 5) & 0x60) ? 0 : 1;
        }
        if (speed == 1000 && (chip == 2 || chip == 3 || (chip >= 7 && chip <= 9))) {
            // Register 31 is changed for the write to register 16 and put back to 0 before the
            // lock is released, so the next holder of PhyAccessLock does not inherit the changed
            // selection.
            HwMdioWrite(Adapter, 31, 1);
            HwMdioWrite(Adapter, 16, 0xF01B);
            HwMdioWrite(Adapter, 31, 0);
        }
        // Bits 10 and 11 of register 4 advertise pause support, which has no use on a half-duplex
        // link. 0x0DE1, for example, becomes 0x01E1, and the speed abilities stay advertised.
        if (Adapter->LinkUpQuirkA && Adapter->CurrentDuplex == MediaDuplexStateHalf) {
            HwMdioWrite(Adapter, 4, static_cast<USHORT>(HwMdioRead(Adapter, 4) & 0xF3FF));
        }
    });

    if (Adapter->ExtMacCcTuneEnabled) {
        ApplyCcTune(Adapter, speed);
    }
    if (Adapter->PhyReg16Quirk && speed == 10) {
        UnderPhyLock(Adapter, [&] { HwMdioWrite(Adapter, 16, 0x04EE); });
    }
    if (Adapter->EEEPlus && Adapter->EeePlusBlocked) {
        if (speed == 10) {
            HwEnableEeePlus(Adapter, TRUE);
        } else {
            HwDisableEeePlus(Adapter, TRUE);
        }
    }
    if (Adapter->MacTimerLinkUp && speed == 100) {
        HwEnableMacTimerPowerSave(Adapter, TRUE);
    }
    // Chips 37 and 38 are set by duplex alone, chips 26 to 30 by speed and then duplex; other
    // chips need nothing here.
    if (Adapter->PhyPatchLoaded == 1 && Adapter->EEE) {
        if (chip == 37 || chip == 38) {
            UnderPhyLock(Adapter, [&] {
                HwMdioWrite(Adapter, 31, 6);
                HwMdioWrite(Adapter, 0, Adapter->CurrentDuplex == MediaDuplexStateFull ? 0x5A30 : 0x5A00);
                HwMdioWrite(Adapter, 31, 0);
            });
        } else if (chip >= 26 && chip <= 30) {
            if (speed == 10) {
                {
                    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
                    // Clears the low half of the register and keeps the high half, so 0x1234ABCD
                    // becomes 0x12340000. The read and the write share one hold of ExtMacLock, or
                    // another holder's change between them would be lost.
                    HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1B0,
                                  HwExtMacRead(Adapter, EXT_MAC_SPACE_MAC, 0x1B0) & 0xFFFF0000);
                    MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
                }
                UnderPhyLock(Adapter, [&] {
                    HwMdioWrite(Adapter, 31, 4);
                    HwPhySetClearBits(Adapter, 16, 0x800, 0x400);
                    HwMdioWrite(Adapter, 31, 0);
                });
            } else if (speed == 100) {
                const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->ExtMacLock);
                // Same register as in the 10 Mbit/s case, but the low half becomes 0xED03:
                // 0x1234ABCD turns into 0x1234ED03. At 1000 Mbit/s the register is left as it is.
                HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0x1B0,
                              (HwExtMacRead(Adapter, EXT_MAC_SPACE_MAC, 0x1B0) & 0xFFFF0000) | 0xED03);
                MpReleaseSpinLock(&Adapter->ExtMacLock, atDispatch);
            }
            // Energy-efficient Ethernet is defined for full duplex only. LinkDown enables it again
            // for these same chips, so a half-duplex link does not leave it off for the next one.
            if (Adapter->CurrentDuplex != MediaDuplexStateFull) {
                HwDisableEee(Adapter, TRUE);
            }
        }
    }
    if (Adapter->GreenEthernetOn) {
        UnderPhyLock(Adapter, [&] { HwEnableGreenEthernet(Adapter, speed); });
    }
    // Undoes what LinkDown did under the same flag: it zeroed CtrlReg18 and set bit 0x40, so both
    // go back to their saved values here.
    if (Adapter->RestoreCtrlReg18) {
        HwWriteReg16(Adapter, CtrlReg18, Adapter->SavedCtrlReg18);
        if (Adapter->SavedChipConfig4Bit6) {
            HwSetChipConfigBits(Adapter, 4, 0x40);
        } else {
            HwClearChipConfigBits(Adapter, 4, 0x40);
        }
    }

    // The callback runs at device IRQL synchronised with the service routine, and no spin lock may
    // be held across that call. The sources open only now, when the rings run and the link
    // settings are in place.
    DropLock(Adapter, AtDispatch);
    NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncEnableInterrupt, Adapter);
    RetakeLock(Adapter, AtDispatch);

    if (Adapter->LinkChangeForced) {
        // The watchdog completed a reset on this link-up; NDIS saw no link loss.
        Adapter->MediaState = MediaConnectStateConnected;
        Adapter->LinkChangeForced = 0;
    } else if (Adapter->MediaState != MediaConnectStateConnected) {
        // The state is stored before the call because NICIndicateLinkState builds its report from
        // MediaState. A link that was already connected is not indicated again.
        Adapter->MediaState = MediaConnectStateConnected;
        NICIndicateLinkState(Adapter, AtDispatch);
    }
}

// Entered and left with Adapter->Lock held, but dropped several times between. NDIS is told first,
// then the link-dependent settings and traffic counts are reset, the hardware is stopped, and
// finally the rings are rewound.
VOID LinkDown(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    // Only a change of state is indicated; the stop and the ring reset below run even when the
    // adapter already counted as disconnected.
    if (Adapter->MediaState != MediaConnectStateDisconnected) {
        Adapter->MediaState = MediaConnectStateDisconnected;
        NICIndicateLinkState(Adapter, AtDispatch);
    }
    if (Adapter->EEE && Adapter->ChipType >= 26 && Adapter->ChipType <= 30) {
        HwEnableEee(Adapter, TRUE);
    }
    if (Adapter->EEEPlus && Adapter->EeePlusBlocked) {
        HwDisableEeePlus(Adapter, TRUE);
    }
    if (Adapter->ExtMacCcTuneEnabled) {
        // With no link the 10 Mbit/s values are used: 0x1F with 0x3F or 0x2D, depending on the
        // chip.
        ApplyCcTune(Adapter, 10);
    }
    UnderPhyLock(Adapter, [&] {
        // A WolShutdownLinkSpeed of 2 keeps the present WolLinkSpeed; any other value resets it to
        // 1 until a link-up evaluates the partner again.
        if (Adapter->WolShutdownLinkSpeed != 2) {
            Adapter->WolLinkSpeed = 1;
        }
    });
    if (Adapter->RestoreCtrlReg18) {
        HwWriteReg16(Adapter, CtrlReg18, 0);
        HwSetChipConfigBits(Adapter, 4, 0x40);
    }

    // The traffic history starts again with the next link.
    for (ULONG q = 0; q < MP_MAX_RX_QUEUES; q++) {
        // Each queue's counts are cleared under that queue's own lock, so its receive path cannot
        // add to a half-cleared history.
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->RecvLock[q]);
        for (ULONG slot = 0; slot < MP_TRAFFIC_SLOTS; slot++) {
            Adapter->RxFramesHistory[q][slot] = 0;
        }
        Adapter->RecvFramesTotal[q] = 0;
        MpReleaseSpinLock(&Adapter->RecvLock[q], atDispatch);
    }
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->SendLock);
        for (ULONG slot = 0; slot < MP_TRAFFIC_SLOTS; slot++) {
            Adapter->TxDescHistory[slot] = 0;
        }
        Adapter->TxDescDoneCount = 0;
        MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
    }

    DropLock(Adapter, AtDispatch);
    RetakeLock(Adapter, AtDispatch);
    NdisDprAcquireSpinLock(&Adapter->SendLock);
    MpAcquireRxQueueLocks(Adapter, TRUE);
    // The order matters: interrupt sources close first, then the hardware stops, then the software
    // side. Holding the send and receive locks throughout keeps both data paths out of the
    // half-stopped state.
    NICDisableInterrupt(Adapter);
    HwStopRxTx(Adapter);
    NICStopSendRecv(Adapter, TRUE, FALSE, TRUE);
    MpReleaseRxQueueLocks(Adapter, TRUE);
    NdisDprReleaseSpinLock(&Adapter->SendLock);
    DropLock(Adapter, AtDispatch);

    // Both rings start again from slot 0 at the next link-up.
    {
        // Adapter->Lock has just been released, so the IRQL is the caller's again and may be below
        // DISPATCH_LEVEL. It is read afresh to pick the matching form for the locks below.
        const BOOLEAN atDispatch = AtDispatchNow();
        MpAcquireRxQueueLocks(Adapter, atDispatch);
        NICResetRecv(Adapter);
        MpReleaseRxQueueLocks(Adapter, atDispatch);
        if (atDispatch) {
            NdisDprAcquireSpinLock(&Adapter->SendLock);
        } else {
            NdisAcquireSpinLock(&Adapter->SendLock);
        }
        NICResetRings(Adapter, TRUE, atDispatch);
        MpReleaseSpinLock(&Adapter->SendLock, atDispatch);
    }
    RetakeLock(Adapter, AtDispatch);
}

}  // namespace

// Called with Adapter->Lock held in the form AtDispatch names, and returns with it held. Every
// exit clears the link-detection flag except the pending one, which leaves it set so that
// detection carries on.
VOID MpLinkChangeHandler(PMP_ADAPTER Adapter, ULONG State, BOOLEAN AtDispatch)
{
    // An adapter being removed ends detection before the PHY is touched.
    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_REMOVE_IN_PROGRESS) {
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
        return;
    }
    NDIS_STATUS detect;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
        detect = HwDetectLinkMode(Adapter);
        MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
    }
    if (detect == NDIS_STATUS_PENDING) {
        return;     // auto-negotiation still runs; the next tick asks again
    }
    // Detection has finished, but while a reset completion is pending neither LinkUp nor LinkDown
    // runs from here.
    if (Adapter->ResetCompletePending) {
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
        return;
    }

    ULONG media;
    // Only a poll asks the hardware for the state; otherwise the caller's word is taken, and any
    // value other than MP_LINK_UP counts as down.
    if (State == MP_LINK_POLL) {
        media = HwGetMediaConnectState(Adapter, Adapter->MediaStateFromPhy);
    } else {
        media = State == MP_LINK_UP ? MediaConnectStateConnected : MediaConnectStateDisconnected;
    }
    if (media == MediaConnectStateConnected) {
        LinkUp(Adapter, AtDispatch);
    } else {
        LinkDown(Adapter, AtDispatch);
    }

    MpDebugPrint(MP_INFO, "Media state changed to %s\n",
                 media == MediaConnectStateConnected ? "Connected" : "Disconnected");
    MpDebugPrint(MP_INFO, "Adapter->LinkAutoNeg %d \n", Adapter->LinkAutoNeg);
    MpDebugPrint(MP_INFO, "Adapter->LinkParallelDetection %d \n", Adapter->LinkParallelDetection);
    MpDebugPrint(MP_INFO, "MpLinkDetectionDpc - negotiation done\n");
    // Cleared last because LinkUp and LinkDown drop the lock on the way; until here other holders
    // still see detection in progress.
    MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
}

// Builds the report from the adapter's fields under Adapter->Lock, drops the lock for the call
// into NDIS and takes it again. Callers must hold the lock and expect guarded state to have moved
// on return.
VOID NICIndicateLinkState(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    // Kept because MediaState may change while the lock is dropped, and because the branch below
    // turns every state other than connected into disconnected. The event log test needs the state
    // as it was on entry.
    const ULONG entryState = Adapter->MediaState;
    NDIS_LINK_STATE linkState;
    NdisZeroMemory(&linkState, sizeof(linkState));
    linkState.Header.Type = NDIS_OBJECT_TYPE_DEFAULT;
    linkState.Header.Revision = NDIS_LINK_STATE_REVISION_1;
    linkState.Header.Size = NDIS_SIZEOF_LINK_STATE_REVISION_1;

    if (Adapter->MediaState == MediaConnectStateConnected) {
        MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_NO_CABLE);
        Adapter->MediaDuplexState = Adapter->CurrentDuplex == 1   ? MediaDuplexStateHalf
                                    : Adapter->CurrentDuplex == 2 ? MediaDuplexStateFull
                                                                  : MediaDuplexStateUnknown;
        // The cast widens the product to 64 bits: 1000 gives 1,000,000,000, while 10000 would give
        // 10,000,000,000, more than a ULONG holds.
        Adapter->LinkSpeedBps = static_cast<ULONG64>(Adapter->CurrentSpeed) * 1000000;
        switch (Adapter->FlowControl) {
        case 1: linkState.PauseFunctions = NdisPauseFunctionsSendOnly; break;
        case 2:
        case 3: linkState.PauseFunctions = NdisPauseFunctionsSendAndReceive; break;
        default: linkState.PauseFunctions = NdisPauseFunctionsUnsupported; break;
        }
        if (Adapter->LinkAutoNeg) {
            linkState.AutoNegotiationFlags = NDIS_LINK_STATE_XMIT_LINK_SPEED_AUTO_NEGOTIATED |
                                             NDIS_LINK_STATE_RCV_LINK_SPEED_AUTO_NEGOTIATED |
                                             NDIS_LINK_STATE_DUPLEX_AUTO_NEGOTIATED;
        }
        if (Adapter->FlowControl != 0) {
            linkState.AutoNegotiationFlags |= NDIS_LINK_STATE_PAUSE_FUNCTIONS_AUTO_NEGOTIATED;
        }
    } else {
        MP_SET_FLAG(Adapter, fMP_ADAPTER_NO_CABLE);
        linkState.PauseFunctions = NdisPauseFunctionsUnknown;
        Adapter->MediaDuplexState = MediaDuplexStateUnknown;
        Adapter->LinkSpeedBps = NDIS_LINK_SPEED_UNKNOWN;
        Adapter->MediaState = MediaConnectStateDisconnected;
    }
    linkState.MediaConnectState = static_cast<NDIS_MEDIA_CONNECT_STATE>(ULONG(Adapter->MediaState));
    linkState.MediaDuplexState = static_cast<NDIS_MEDIA_DUPLEX_STATE>(Adapter->MediaDuplexState);
    linkState.XmitLinkSpeed = Adapter->LinkSpeedBps;
    linkState.RcvLinkSpeed = Adapter->LinkSpeedBps;

    // NDIS may call back into the miniport during an indication, which would deadlock on a held
    // spin lock. linkState is a local copy, so the reported values stay consistent without the
    // lock.
    DropLock(Adapter, AtDispatch);
    NDIS_STATUS_INDICATION indication;
    NdisZeroMemory(&indication, sizeof(indication));
    indication.Header.Type = NDIS_OBJECT_TYPE_STATUS_INDICATION;
    indication.Header.Revision = NDIS_STATUS_INDICATION_REVISION_1;
    indication.Header.Size = NDIS_SIZEOF_STATUS_INDICATION_REVISION_1;
    indication.SourceHandle = Adapter->AdapterHandle;
    indication.StatusCode = NDIS_STATUS_LINK_STATE;
    indication.StatusBuffer = &linkState;
    indication.StatusBufferSize = sizeof(linkState);
    NdisMIndicateStatusEx(Adapter->AdapterHandle, &indication);
    // Callers store the new state first, so this is every disconnect indication.
    if (Adapter->LogDisconnectEvent && entryState == MediaConnectStateDisconnected) {
        NdisWriteErrorLogEntry(Adapter->AdapterHandle, MP_EVENT_LINK_DISCONNECTED, 0);
    }
    // The trace below reads the adapter's fields again, so it can show a newer state than the one
    // just indicated.
    RetakeLock(Adapter, AtDispatch);
    MpDebugPrint(MP_INFO, "Link state %s, auto-negotiated %d, parallel detection %d, %d Mbit/s duplex %d\n",
                 Adapter->MediaState == MediaConnectStateConnected ? "Connected" : "Disconnected",
                 Adapter->LinkAutoNeg, Adapter->LinkParallelDetection, Adapter->CurrentSpeed, Adapter->CurrentDuplex);
}
