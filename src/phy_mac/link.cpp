// Link programming and detection: what the PHY advertises, forced modes, the PHY reset, the
// watchdog's link detection and the media state.

#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"

namespace {

// PHY register numbers and bits of the standard (page 0) set.
constexpr UCHAR PhyControl = 0;
constexpr UCHAR PhyStatus = 1;
constexpr UCHAR PhyAdvertise = 4;
constexpr UCHAR PhyPartnerAbility = 5;
constexpr UCHAR PhyExpansion = 6;
constexpr UCHAR PhyGigaControl = 9;
constexpr UCHAR PhyGigaStatus = 10;
constexpr UCHAR PhyVendor23 = 23;
constexpr UCHAR PhyVendor27 = 27;

constexpr USHORT ControlReset = 0x8000;
// What a PHY register reads when nothing answers behind the door: a PHY still in its reset or
// power transition, or a function whose configuration was lost.
constexpr USHORT PhyNotAnswering = 0xFFFF;
constexpr USHORT StatusLink = 0x0004;
constexpr USHORT StatusAnComplete = 0x0020;
constexpr USHORT AdvPause = 0x0400;
constexpr USHORT AdvAsymPause = 0x0800;
constexpr USHORT GigaAdvMask = 0x0300;      // 1000 half and full

// LinkStatusReg bits.
constexpr UCHAR LinkFullDuplex = 0x01;
constexpr UCHAR LinkUp = 0x02;
constexpr UCHAR Link10 = 0x04;
constexpr UCHAR Link100 = 0x08;
constexpr UCHAR Link1000 = 0x10;
constexpr UCHAR LinkPause5 = 0x20;
constexpr UCHAR LinkPause6 = 0x40;
constexpr UCHAR LinkSignal = 0x80;

// PHY reset and control-register waits: 5000 polls, 100 us apart.
constexpr ULONG PhyResetPolls = 5000;
constexpr ULONG PhyResetPollUs = 100;

// The watchdog counts link-detection ticks in a byte; the wait ends at the byte's top even
// when "LDWTime" is larger, so detection always finishes.
constexpr UCHAR LinkWaitCountLimit = 0xFF;

BOOLEAN IsChip(PMP_ADAPTER Adapter, ULONG Low, ULONG High)
{
    return Adapter->ChipType >= Low && Adapter->ChipType <= High;
}

// The fixed 10/100 requests of "*SpeedDuplex" that ForceMode writes into the control register.
BOOLEAN ForcedTenHundred(PMP_ADAPTER Adapter)
{
    return Adapter->ForceMode && Adapter->SpeedDuplex >= 1 && Adapter->SpeedDuplex <= 4;
}

USHORT PauseBits(PMP_ADAPTER Adapter)
{
    USHORT bits = 0;
    if (Adapter->FlowControl & 0x1) {
        bits |= AdvAsymPause;
    }
    if (Adapter->FlowControl & 0x2) {
        bits |= AdvPause;
    }
    return bits;
}

VOID SwitchGigaLite(PMP_ADAPTER Adapter, BOOLEAN On)
{
    if (!Adapter->GigaLiteCapable) {
        return;
    }
    if (On) {
        HwEnablePhyPowerSave200(Adapter);
    } else {
        HwDisablePhyPowerSave200(Adapter);
    }
}

// Polls PHY register 0 until the reset bit clears. FALSE when it stayed set, or when the I/O
// error latch became set (*Latched then says so).
BOOLEAN WaitPhyResetDone(PMP_ADAPTER Adapter, BOOLEAN TakeLock, BOOLEAN* Latched)
{
    *Latched = FALSE;
    for (ULONG poll = 0; poll < PhyResetPolls; ++poll) {
        const USHORT control = HwMdioReadEx(Adapter, PhyControl, TakeLock);
        if (HwIsIoErrorActive(Adapter)) {
            *Latched = TRUE;
            return FALSE;
        }
        if ((control & ControlReset) == 0) {
            return TRUE;
        }
        // A PHY in its reset may not answer for a while; only a device that is gone (its
        // registers read all ones too) ends the wait early, which would otherwise spend half a
        // second at DISPATCH_LEVEL for nothing.
        if (control == PhyNotAnswering && HwDeviceReadsAllOnes(Adapter)) {
            return FALSE;
        }
        NICDelayUs(PhyResetPollUs);
    }
    return FALSE;
}

// The one board whose crossover detection must stay off when the registry turns it off.
BOOLEAN CrossoverOffBoard(PMP_ADAPTER Adapter)
{
    return Adapter->VendorID == 0x1D2F && Adapter->DeviceID == 0xC5B1 &&
           Adapter->SubVendorID == 0x1179 && Adapter->SubSystemID == 0xFF10 &&
           Adapter->RevisionID == 1;
}

// Reads PHY register 1 twice, since link-down is latched until read; TRUE when the second read
// shows the link.
BOOLEAN PhyConfirmsLink(PMP_ADAPTER Adapter)
{
    HW_SEQ_LOCK phy;
    HwSeqLockAcquire(&phy, &Adapter->PhyAccessLock, TRUE);
    (void)HwMdioRead(Adapter, PhyStatus);
    const USHORT status = HwMdioRead(Adapter, PhyStatus);
    HwSeqLockRelease(&phy);
    return (status & StatusLink) != 0;
}

}  // namespace

// --- the guard bit ----------------------------------------------------------------------------

VOID HwPhySetPage4Reg25Bit6(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->AnRestartGuard) {
        return;
    }
    HwPhySelectPage(Adapter, 4, TakeLock);
    HwPhyModify(Adapter, 25, 0, 0x0040, TakeLock);
    HwPhySelectPage(Adapter, 0, TakeLock);
}

VOID HwPhyClearPage4Reg25Bit6(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->AnRestartGuard) {
        return;
    }
    HwPhySelectPage(Adapter, 4, TakeLock);
    HwPhyModify(Adapter, 25, 0x0040, 0, TakeLock);
    HwPhySelectPage(Adapter, 0, TakeLock);
}

// --- programming --------------------------------------------------------------------------------

// PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS HwSetupLink(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // A request the PHY cannot do leaves the advertisement alone; the restart still runs.
    (void)HwSetSpeedDuplex(Adapter, NICIsAutoDisableGigabit(Adapter), 0, TakeLock);
    if (!NICIsFeature23Active(Adapter, TakeLock)) {
        HwPhyRestartAutoNeg(Adapter, 0, TakeLock);
    }
    return NDIS_STATUS_SUCCESS;
}

// PASSIVE_LEVEL or DISPATCH_LEVEL; after start-up the caller holds PhyAccessLock. ExtMacLock is
// taken (with TakeLock) only around the sleeping link's speed decision.
NDIS_STATUS HwSetSpeedDuplex(PMP_ADAPTER Adapter, BOOLEAN DisableGigabit, ULONG SleepMode,
                             BOOLEAN TakeLock)
{
    const USHORT speed = Adapter->AiTempSpeed;
    const UCHAR duplex = Adapter->AiForceDpx;
    const BOOLEAN gigabitPhy = Adapter->IsGigabit != 0;
    MpDebugPrint(MP_TRACE, "AiTempSpeed %d SpeedDuplex %d \n", speed, Adapter->SpeedDuplex);
    MpDebugPrint(MP_TRACE, "AiForceDpx %d \n", duplex);
    HwPhySelectPage(Adapter, 0, TakeLock);

    // With management firmware (or an out-of-band channel that limits it) the sleeping link
    // drops gigabit, unless the registry keeps the link unchanged.
    if (Adapter->WolShutdownLinkSpeed != 2) {
        HW_SEQ_LOCK extMac;
        HwSeqLockAcquire(&extMac, &Adapter->ExtMacLock, TakeLock);
        if (Adapter->DashEnabled || (Adapter->OobChannelReady && Adapter->OobKeepsLinkSpeed)) {
            Adapter->WolLinkSpeed = 1;
        }
        HwSeqLockRelease(&extMac);
    }

    USHORT gig = gigabitPhy ? static_cast<USHORT>(HwMdioReadEx(Adapter, PhyGigaControl, TakeLock) & 0xFCFF) : 0;
    USHORT adv = static_cast<USHORT>(HwMdioReadEx(Adapter, PhyAdvertise, TakeLock) & 0xF21F);
    const BOOLEAN lower = Adapter->AdvertiseLowerSpeeds != 0;
    BOOLEAN accepted = TRUE;
    BOOLEAN gigabitRequest = FALSE;

    if (speed == 0 && duplex == 0) {
        adv |= 0x01E0;
        gig |= GigaAdvMask;
    } else if (Adapter->ForceMode) {
        HwForceSpeedDuplex(Adapter);
        return NDIS_STATUS_SUCCESS;
    } else if (speed == 10 && duplex == 1) {
        MpDebugPrint(MP_TRACE, "   Forcing 10mb 1/2 duplex\n");
        adv |= 0x0020;
    } else if (speed == 10 && duplex == 2) {
        MpDebugPrint(MP_TRACE, "   Forcing 10mb full duplex\n");
        adv |= lower ? 0x0060 : 0x0040;
    } else if (speed == 100 && (duplex == 1 || duplex == 2)) {
        if (duplex == 1) {
            MpDebugPrint(MP_TRACE, "   Forcing 100mb half duplex\n");
            adv |= lower ? 0x00E0 : 0x0080;
        } else {
            MpDebugPrint(MP_TRACE, "   Forcing 100mb full duplex\n");
            adv |= lower ? 0x01E0 : 0x0100;
        }
        if (IsChip(Adapter, 2, 3)) {
            HwMdioWriteEx(Adapter, PhyVendor23, 0x0128, TakeLock);
            HwMdioWriteEx(Adapter, PhyVendor23, 0x0138, TakeLock);
        }
    } else if (speed == 1000 && gigabitPhy) {
        MpDebugPrint(MP_TRACE, "   Forcing 1000mb auto duplex\n");
        gig |= GigaAdvMask;
        gigabitRequest = TRUE;
        if (lower || DisableGigabit || SleepMode == 1) {
            adv |= 0x01E0;
        }
    } else {
        accepted = FALSE;
    }

    if (Adapter->ForceSlave && gigabitPhy) {
        gig = static_cast<USHORT>((gig & 0xF7FF) | 0x1000);    // manual master/slave: slave
    }
    if (!accepted) {
        MpDebugPrint(MP_WARN, "   Can't force speed=%d, duplex=%d\n", speed, duplex);
        return NDIS_STATUS_FAILURE;
    }

    if (SleepMode == 0) {
        HwMdioWriteEx(Adapter, PhyAdvertise, static_cast<USHORT>(adv | PauseBits(Adapter)), TakeLock);
        if (gigabitPhy) {
            HwMdioWriteEx(Adapter, PhyGigaControl,
                          DisableGigabit ? static_cast<USHORT>(gig & ~GigaAdvMask) : gig, TakeLock);
        }
        SwitchGigaLite(Adapter, Adapter->GigaLiteActive != 0);
        return NDIS_STATUS_SUCCESS;
    }
    if (SleepMode != 1) {
        MpDebugPrint(MP_WARN, " SleepMode Setting Error %d\n", SleepMode);
        return NDIS_STATUS_FAILURE;
    }

    switch (Adapter->WolLinkSpeed) {
    case 2:     // the sleeping link keeps what the registry asked for
        HwMdioWriteEx(Adapter, PhyAdvertise, static_cast<USHORT>(adv | PauseBits(Adapter)), TakeLock);
        if (gigabitRequest) {
            HwMdioWriteEx(Adapter, PhyGigaControl, gig, TakeLock);
        }
        SwitchGigaLite(Adapter, Adapter->GigaLiteActive != 0);
        return NDIS_STATUS_SUCCESS;
    case 0:     // 10 Mbit only
        adv &= 0xFE7F;
        [[fallthrough]];
    case 1:     // no gigabit
        HwMdioWriteEx(Adapter, PhyAdvertise, adv, TakeLock);
        if (gigabitPhy) {
            HwMdioWriteEx(Adapter, PhyGigaControl, static_cast<USHORT>(gig & 0xFCFF), TakeLock);
        }
        SwitchGigaLite(Adapter, FALSE);
        return NDIS_STATUS_SUCCESS;
    default:
        MpDebugPrint(MP_WARN, " WOL Link Speed Setting Error %d\n", Adapter->WolLinkSpeed);
        return NDIS_STATUS_FAILURE;
    }
}

// PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID HwPhyRestartAutoNeg(PMP_ADAPTER Adapter, ULONG Unused, BOOLEAN TakeLock)
{
    (void)Unused;
    if (NICIsFeature23Active(Adapter, TakeLock)) {
        return;
    }
    HwPhySelectPage(Adapter, 0, TakeLock);
    if (IsChip(Adapter, 2, 3) || IsChip(Adapter, 7, 9)) {
        HwPhySelectPage(Adapter, 1, TakeLock);
        HwMdioWriteEx(Adapter, 16, 0xF41B, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
    }
    if (IsChip(Adapter, 2, 3)) {
        HwMdioWriteEx(Adapter, PhyVendor23, 0x2108, TakeLock);
    }
    if (Adapter->ChipType == 51) {
        HwMdioWriteEx(Adapter, 16, 0x01EE, TakeLock);
    }
    if (IsChip(Adapter, 26, 30) && Adapter->PhyPatchLoaded && Adapter->EEE) {
        HwPhySelectPage(Adapter, 4, TakeLock);
        HwPhyModify(Adapter, 16, 0x0C00, 0, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
    }
    HwPhySetPage4Reg25Bit6(Adapter, TakeLock);
    if (!ForcedTenHundred(Adapter)) {
        HwMdioWriteEx(Adapter, PhyControl, Adapter->PhyResetOnAnRestart ? 0x9200 : 0x1200, TakeLock);
    }
    HwPhyClearPage4Reg25Bit6(Adapter, TakeLock);
}

// PASSIVE_LEVEL or DISPATCH_LEVEL. With TakeLock and serialised access the access lock is held
// over the whole reset and its wait (up to half a second), so every PHY access below uses the
// no-lock accessors; without serialised access each access takes its door's own locks (the
// firmware's share of the PHY, the pin-register bracket) as every other PHY access does.
VOID HwPhyReset(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (HwIsIoErrorActive(Adapter) || NICIsFeature23Active(Adapter, TakeLock)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;     // the device went to D3
    }
    const BOOLEAN inner = TakeLock && !guard.Held;
    HwPhySelectPage(Adapter, 0, inner);
    // Withdraw every speed ability so that the PHY comes out of reset without negotiating
    // something the driver has not yet chosen.
    HwPhyModify(Adapter, PhyAdvertise, 0x01E0, 0, inner);
    if (Adapter->IsGigabit) {
        HwPhyModify(Adapter, PhyGigaControl, GigaAdvMask, 0, inner);
    }
    HwPhySetPage4Reg25Bit6(Adapter, inner);
    HwMdioWriteEx(Adapter, PhyControl, 0x9000, inner);
    HwPhyClearPage4Reg25Bit6(Adapter, inner);

    BOOLEAN latched;
    const BOOLEAN done = WaitPhyResetDone(Adapter, inner, &latched);
    if (!latched) {
        if (!done && Adapter->PhyPowered) {
            SetHwIoErr(Adapter, HwIoReasonPhyReset, 0);
        }
        if (Adapter->AutoCrossoverDetPresent) {
            USHORT mode = 1;
            if (Adapter->AutoCrossoverDet) {
                mode = 3;
            } else if (CrossoverOffBoard(Adapter)) {
                mode = 0;
            }
            HwPhySelectPage(Adapter, 1, inner);
            HwMdioWriteEx(Adapter, 25, mode, inner);
            HwPhySelectPage(Adapter, 0, inner);
        }
    }
    HwAccessEnd(Adapter, &guard);
}

// PASSIVE_LEVEL or DISPATCH_LEVEL. A reset bit that does not clear is not an error here.
VOID HwPhyWriteControlRegAndWait(PMP_ADAPTER Adapter, USHORT Value)
{
    if (NICIsFeature23Active(Adapter, TRUE)) {
        return;
    }
    HwPhySetPage4Reg25Bit6(Adapter, TRUE);
    HwPhySelectPage(Adapter, 0, TRUE);
    HwMdioWrite(Adapter, PhyControl, Value);
    HwPhyClearPage4Reg25Bit6(Adapter, TRUE);
    BOOLEAN latched;
    (void)WaitPhyResetDone(Adapter, TRUE, &latched);
}

// PASSIVE_LEVEL or DISPATCH_LEVEL.
NDIS_STATUS HwForceSpeedDuplex(PMP_ADAPTER Adapter)
{
    HwPhySelectPage(Adapter, 0, TRUE);
    if (Adapter->AiTempSpeed != 0 || Adapter->AiForceDpx != 0) {
        // Speed, duplex, auto-negotiation, restart, power-down and reset bits cleared.
        USHORT control = static_cast<USHORT>(HwMdioRead(Adapter, PhyControl) & 0x44BF);
        const BOOLEAN full = Adapter->AiForceDpx != 1;
        if (Adapter->AiTempSpeed == 10) {
            if (full) {
                MpDebugPrint(MP_TRACE, "   Forcing 10mb full duplex\n");
                control |= 0x0100;
            } else {
                MpDebugPrint(MP_TRACE, "   Forcing 10mb 1/2 duplex\n");
            }
        } else if (Adapter->AiTempSpeed == 100) {
            if (full) {
                MpDebugPrint(MP_TRACE, "   Forcing 100mb full duplex\n");
                control |= 0x2100;
            } else {
                MpDebugPrint(MP_TRACE, "   Forcing 100mb half duplex\n");
                control |= 0x2000;
            }
            if (IsChip(Adapter, 2, 3)) {
                HwMdioWrite(Adapter, PhyVendor23, 0x0128);
                HwMdioWrite(Adapter, PhyVendor23, 0x0138);
            }
        } else {
            MpDebugPrint(MP_TRACE, "   Current Speed=%d, Current Duplex=%d\n", Adapter->CurrentSpeed,
                         Adapter->CurrentDuplex);
            return NDIS_STATUS_SUCCESS;
        }
        HwMdioWrite(Adapter, PhyControl, control);
    }
    MpDebugPrint(MP_TRACE, "   Current Speed=%d, Current Duplex=%d\n", Adapter->CurrentSpeed,
                 Adapter->CurrentDuplex);
    return NDIS_STATUS_SUCCESS;
}

// --- detection ------------------------------------------------------------------------------------

// DISPATCH_LEVEL, under PhyAccessLock.
NDIS_STATUS HwDetectLinkMode(PMP_ADAPTER Adapter)
{
    if (NICIsFeature23Active(Adapter, TRUE)) {
        return NDIS_STATUS_SUCCESS;
    }
    HwPhySelectPage(Adapter, 0, TRUE);

    if (MpAdapterFlags(Adapter) & fMP_ADAPTER_LINK_DETECTION) {
        if (Adapter->LinkWaitCount < LinkWaitCountLimit) {
            Adapter->LinkWaitCount++;
        }
        BOOLEAN waiting = Adapter->LinkWaitCount < Adapter->LDWTime &&
                          Adapter->LinkWaitCount < LinkWaitCountLimit;
        if (waiting && Adapter->SignalSenseOnWait) {
            waiting = HwPhySignalDetected(Adapter);
        }
        if (waiting) {
            if (Adapter->LinkWaitCount == 1) {
                (void)HwMdioRead(Adapter, PhyStatus);   // clears the latched bits
            }
            if ((HwMdioRead(Adapter, PhyStatus) & StatusAnComplete) == 0) {
                return NDIS_STATUS_PENDING;
            }
            if (Adapter->PhyResetOnAnRestart && (HwMdioRead(Adapter, PhyControl) & ControlReset)) {
                return NDIS_STATUS_PENDING;
            }
        }
    }

    const UCHAR status = HwIsIoErrorActive(Adapter) ? 0 : HwReadReg8(Adapter, LinkStatusReg);
    if (status & LinkUp) {
        const USHORT expansion = HwMdioRead(Adapter, PhyExpansion);
        const USHORT phyStatus = HwMdioRead(Adapter, PhyStatus);
        if ((expansion & 0x0001) == 0) {
            MpDebugPrint(MP_TRACE, "   Parallel detection connection\n");
            Adapter->LinkAutoNeg = 0;
            Adapter->LinkParallelDetection = 1;
            if (!(Adapter->AiTempSpeed == 100 && (status & Link10))) {
                HwForceSpeedDuplex(Adapter);
            }
        } else if (phyStatus & StatusAnComplete) {
            MpDebugPrint(MP_TRACE, "   Detecting Speed/Dpx from NWAY connection\n");
            Adapter->LinkAutoNeg = 1;
            Adapter->LinkParallelDetection = 0;
        }
        NICGetLinkSpeedDuplex(Adapter);
        return NDIS_STATUS_SUCCESS;
    }

    Adapter->LinkAutoNeg = 0;
    Adapter->LinkParallelDetection = 0;
    Adapter->CurrentSpeed = 10;
    Adapter->CurrentDuplex = 1;
    MpDebugPrint(MP_TRACE, "No Valid Link\n");
    return NDIS_STATUS_SUCCESS;
}

VOID NICGetLinkSpeedDuplex(PMP_ADAPTER Adapter)
{
    Adapter->CurrentSpeed = Adapter->AiTempSpeed;
    Adapter->CurrentDuplex = Adapter->AiForceDpx;

    if (!Adapter->SinglePhyMode) {
        const UCHAR status = HwReadReg8(Adapter, LinkStatusReg);
        if ((status & Link1000) || ((status & (Link100 | Link10)) == 0 && Adapter->GigaLiteActive)) {
            Adapter->CurrentSpeed = 1000;
        } else if (status & Link100) {
            Adapter->CurrentSpeed = 100;
        } else {
            Adapter->CurrentSpeed = 10;
        }
        Adapter->CurrentDuplex = (status & LinkFullDuplex) ? 2 : 1;
        Adapter->LinkStatusPauseBit6 = (status & LinkPause6) ? 1 : 0;
        Adapter->LinkStatusPauseBit5 = (status & LinkPause5) ? 1 : 0;
    } else {
        // Only page-0 registers 0-10 may be read in this mode.
        Adapter->CurrentSpeed = 10;
        Adapter->CurrentDuplex = 1;
        Adapter->LinkStatusPauseBit6 = 0;
        Adapter->LinkStatusPauseBit5 = 0;
        if (Adapter->LinkAutoNeg) {
            const USHORT gigaStatus = HwMdioRead(Adapter, PhyGigaStatus);
            const USHORT gigaControl = HwMdioRead(Adapter, PhyGigaControl);
            if ((gigaStatus & 0x0800) && (gigaControl & 0x0200)) {
                Adapter->CurrentSpeed = 1000;
                Adapter->CurrentDuplex = 2;
            } else {
                const USHORT common = static_cast<USHORT>(HwMdioRead(Adapter, PhyAdvertise) &
                                                          HwMdioRead(Adapter, PhyPartnerAbility));
                if (common & 0x0100) {
                    Adapter->CurrentSpeed = 100;
                    Adapter->CurrentDuplex = 2;
                } else if (common & 0x0080) {
                    Adapter->CurrentSpeed = 100;
                } else if (common & 0x0040) {
                    Adapter->CurrentDuplex = 2;
                }
            }
        } else if (HwMdioRead(Adapter, PhyControl) & 0x2000) {
            Adapter->CurrentSpeed = 100;
        }
    }

    if (IsChip(Adapter, 5, 6) && Adapter->LinkParallelDetection && Adapter->SpeedDuplex == 4) {
        Adapter->CurrentSpeed = 100;
    }
}

// PASSIVE_LEVEL or DISPATCH_LEVEL; takes HwAccessLock briefly and PhyAccessLock for a PHY
// confirmation, so the caller holds neither.
ULONG HwGetMediaConnectState(PMP_ADAPTER Adapter, BOOLEAN ConfirmWithPhy)
{
    if (!Adapter->WatchdogEnabled) {
        return MediaConnectStateDisconnected;
    }
    if (Adapter->HwTestMode == 1 && (Adapter->HwOptionV2 & 0x20000)) {
        return MediaConnectStateConnected;
    }
    if (HwIsIoErrorActive(Adapter)) {
        return MediaConnectStateDisconnected;
    }
    if (Adapter->HwAccessSerialize) {
        HW_SEQ_LOCK access;
        HwSeqLockAcquire(&access, &Adapter->HwAccessLock, TRUE);
        const BOOLEAN inD3 = Adapter->DevicePowerState == 3;
        HwSeqLockRelease(&access);
        if (inD3) {
            return MediaConnectStateDisconnected;
        }
    }
    if (Adapter->LoopbackTestActive || Adapter->DiagMacLoopback) {
        return MediaConnectStateConnected;
    }

    BOOLEAN connected;
    if (!Adapter->SinglePhyMode) {
        const UCHAR status = HwReadReg8(Adapter, LinkStatusReg);
        if (status == 0xFF && HwReadReg32(Adapter, TCR) == 0xFFFFFFFF) {
            return MediaConnectStateDisconnected;   // the device no longer answers
        }
        if (ConfirmWithPhy && Adapter->MediaState == MediaConnectStateDisconnected) {
            connected = (status & LinkUp) != 0 && PhyConfirmsLink(Adapter);
        } else {
            connected = (status & LinkUp) != 0;
        }
    } else {
        connected = Adapter->SinglePhyDebugMode ? TRUE : PhyConfirmsLink(Adapter);
    }

    if (connected && IsChip(Adapter, 2, 3)) {
        Adapter->PhyNoSignalCount = 0;
    }
    return connected ? MediaConnectStateConnected : MediaConnectStateDisconnected;
}

BOOLEAN HwPhySignalDetected(PMP_ADAPTER Adapter)
{
    if (Adapter->SignalInLinkStatus) {
        return (HwReadReg8(Adapter, LinkStatusReg) & LinkSignal) != 0;
    }
    HwPhySelectPage(Adapter, 0, TRUE);
    return (HwMdioRead(Adapter, PhyVendor27) & 0x0001) == 0;
}
