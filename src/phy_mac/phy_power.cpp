// PHY and PLL power by chip group, the PHY's state machine and reachability after a power
// transition, and the PHY watchdogs the link timer runs on every tick.

#include "phy_mac/phy_power.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/chip_config_bits.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_features.h"
#include "miniport/dpc.h"
#include "miniport/outside_calls.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"

namespace {

constexpr uint64_t PhyGroupA = ChipRange(7, 9) | ChipRange(14, 17) | ChipRange(33, 35) | ChipRange(47, 54);
constexpr uint64_t PhyGroupB = ChipRange(2, 6) | ChipRange(10, 13) | ChipRange(26, 32) | ChipRange(36, 46) |
                               ChipRange(55, 62);
constexpr uint64_t PhyGroupC = ChipRange(18, 25);

constexpr USHORT PhyControlPowerDown = 0x1800;  // auto-negotiation on, power down
constexpr USHORT PhyControlPowerUp = 0x1000;    // auto-negotiation on
constexpr UCHAR PllDownD1Bit = 0x08;            // CtrlRegD1 bit 3
constexpr USHORT ControlWordPllDown = 0x0004;   // ControlWordReg bit 2
constexpr USHORT PhyNotAnswering = 0xFFFF;

// The shortest pause the PHY routines wait between steps (the control-register poll).
constexpr ULONG PhySettleUs = 100;

}  // namespace

VOID HwPhySetBits(PMP_ADAPTER Adapter, UCHAR Register, USHORT Bits)
{
    HwPhySetClearBits(Adapter, Register, 0, Bits);
}

VOID HwPowerDownPll(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->PllPowerDownSupported) {
        return;
    }
    if (Adapter->CheckClkReqBeforePllDown) {
        // With clock power management on, the link owns the reference clock.
        UCHAR linkControlHigh = 0;
        if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, 0x81, &linkControlHigh, 1) == 1 &&
            (linkControlHigh & 0x01)) {
            return;
        }
    }
    if (!Adapter->PowerDownPll) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    if (Adapter->PllDownDc18Write) {
        HW_SEQ_LOCK macOcp;
        HwSeqLockAcquire(&macOcp, &Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xDC18, 0x03EE, TakeLock);
        HwSeqLockRelease(&macOcp);
    }
    if (ChipIn(ChipRange(18, 21), chip)) {
        HwSetChipConfigBits(Adapter, 4, 0x10);
    }
    if (ChipIn(ChipRange(18, 22), chip)) {
        HwWriteReg8(Adapter, CtrlRegD1, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegD1) | PllDownD1Bit));
    }
    HwClearCsr6FBit7(Adapter);
}

VOID HwPowerUpPll(PMP_ADAPTER Adapter)
{
    if (!Adapter->PllPowerDownSupported) {
        return;
    }
    HwWriteReg16(Adapter, ControlWordReg,
                 static_cast<USHORT>(HwReadReg16(Adapter, ControlWordReg) & ~ControlWordPllDown));
    HwSetCsr6FBit7(Adapter);
    if (ChipIn(ChipRange(18, 22), Adapter->ChipType)) {
        HwWriteReg8(Adapter, CtrlRegD1, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegD1) & ~PllDownD1Bit));
    }
}

VOID HwPhyPowerDown(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (ChipIn(PhyGroupA | PhyGroupB | PhyGroupC, chip)) {
        HwPhySelectPage(Adapter, 0, TakeLock);
        if (ChipIn(PhyGroupA, chip)) {
            HwMdioWriteEx(Adapter, 14, 0x0200, TakeLock);
        } else if (ChipIn(PhyGroupC, chip) && Mode == 0) {
            // Mode 0 is the link timer's, which always takes its locks.
            HwDisablePhyPowerSave80Legacy(Adapter);
            HwPhySetClearBits(Adapter, 17, 0x1000, 0);
        }
        HwMdioWriteEx(Adapter, 0, PhyControlPowerDown, TakeLock);
    }
    // The link timer and the halt keep the PLL: the link timer powers the PHY up again soon,
    // and the halt leaves the chip for the next start.
    if (Mode != 0 && Mode != 2) {
        HwPowerDownPll(Adapter, TakeLock);
    }
    if (Adapter->PhyDownClearD0Bit6) {
        HwClearCsrD0Bit6(Adapter);
    }
    Adapter->PhyPowered = 0;
}

VOID HwPhyPowerUp(PMP_ADAPTER Adapter, ULONG Mode, BOOLEAN TakeLock)
{
    // The sleep-time engine still drives the PHY.
    if (NICIsFeature23Active(Adapter, TakeLock)) {
        return;
    }
    const ULONG chip = Adapter->ChipType;
    HwPowerUpPll(Adapter);
    HwSetCsr6FBit6(Adapter);
    if (ChipIn(PhyGroupA | PhyGroupB | PhyGroupC, chip)) {
        HwPhySelectPage(Adapter, 0, TakeLock);
        if (ChipIn(PhyGroupA, chip)) {
            HwMdioWriteEx(Adapter, 14, 0, TakeLock);
        }
        HwMdioWriteEx(Adapter, 0, PhyControlPowerUp, TakeLock);
        if (ChipIn(PhyGroupC, chip) && Mode == 0) {
            HwEnablePhyPowerSave80Legacy(Adapter);
        }
    }
    HwPhySettleDelay(Adapter);
    if (Adapter->OcpD400FeatureCapable) {
        HwWaitPhyState(Adapter, 3, TakeLock);
    }
    Adapter->PhyPowered = 1;
}

VOID HwPhySettleDelay(PMP_ADAPTER Adapter)
{
    if (Adapter->PhySettleDelayFlag) {
        NICDelayUs(PhySettleUs);
    }
}

VOID HwWaitPhyState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock)
{
    if (!Adapter->OcpD400FeatureCapable) {
        return;
    }
    for (ULONG poll = 0; poll < 100; ++poll) {
        const USHORT word = HwPhyOcpReadPaged(Adapter, 0xA42, 16, TakeLock);
        // A PHY starting up answers all ones for a while; only a device that is gone (a lost
        // configuration: its registers read all ones too) never reaches the state, and the
        // wait may be at DISPATCH_LEVEL.
        if (word == PhyNotAnswering && HwDeviceReadsAllOnes(Adapter)) {
            break;
        }
        NICDelayUs(1000);
        if ((word & 0x7) == State) {
            break;
        }
    }
}

VOID HwCheckPhyReachable(PMP_ADAPTER Adapter)
{
    // A PHY waking from a power transition answers only once the link is out of its power state.
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->HwAccessLock);
        HwDisableAspmClkReq(Adapter);
        MpReleaseSpinLock(&Adapter->HwAccessLock, atDispatch);
    }
    USHORT value = 0xFFFF;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
        HwPhySelectPage(Adapter, 0, TRUE);
        for (ULONG poll = 0; poll < 21 && value == 0xFFFF; ++poll) {
            NICDelayUs(1000);
            value = HwMdioRead(Adapter, 0);
        }
        MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
    }
    if (value == 0xFFFF) {
        SetHwIoErr(Adapter, HwIoReasonV2PhyUnreachable, 1);
    }
}

VOID HwPhyPeriodicTune(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (ChipIn(ChipRange(18, 20), chip)) {
        const ULONG phase = Adapter->PhyTuneTick % 12;
        if (phase == 0 || phase == 4 || phase == 8) {
            HwMdioWrite(Adapter, 31, 1);
            HwMdioWrite(Adapter, 25, static_cast<USHORT>(0x1F00 + phase / 4));
            HwMdioWrite(Adapter, 31, 0);
        }
    } else if (chip == 21) {
        HwMdioWrite(Adapter, 31, 1);
        HwMdioWrite(Adapter, 25, 0x1702);
        HwMdioWrite(Adapter, 31, 0);
    }
    Adapter->PhyTuneTick++;
}

VOID NICPhyLinkWatchdogA(PMP_ADAPTER Adapter)
{
    if (HwGetMediaConnectState(Adapter, Adapter->MediaStateFromPhy) != MediaConnectStateDisconnected) {
        Adapter->GigaAdvertNoLinkCount = 0;
        return;
    }
    const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
    if (HwMdioRead(Adapter, 9) & 0x0200) {
        // Gigabit advertised and still no link after seven ticks: the PHY is reset.
        if (++Adapter->GigaAdvertNoLinkCount > 6) {
            Adapter->GigaAdvertNoLinkCount = 0;
            HwPhyWriteControlRegAndWait(Adapter, static_cast<USHORT>(HwMdioRead(Adapter, 0) | 0x8000));
        }
    }
    MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
}

VOID NICPhyLinkWatchdogB(PMP_ADAPTER Adapter)
{
    if (HwGetMediaConnectState(Adapter, Adapter->MediaStateFromPhy) != MediaConnectStateDisconnected ||
        (Adapter->SpeedDuplex != 0 && Adapter->SpeedDuplex != 6)) {
        return;
    }
    BOOLEAN renegotiate = FALSE;
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
        if (HwMdioRead(Adapter, 23) & 0x8000) {
            Adapter->PhyNoSignalCount = 0;
        } else if (++Adapter->PhyNoSignalCount >= 10) {
            MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
            Adapter->PhyNoSignalCount = 0;
            Adapter->LinkWaitCount = 0;
            renegotiate = TRUE;
        }
        MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
    }
    if (renegotiate) {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
        (void)HwSetSpeedDuplex(Adapter, TRUE, 0, TRUE);
        HwPhyRestartAutoNeg(Adapter, 0, TRUE);
        MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
    }
}

BOOLEAN NICIsAutoDisableGigabit(PMP_ADAPTER Adapter)
{
    if (!Adapter->IsGigabit || !Adapter->AutoDisableGigabitActive) {
        return FALSE;
    }
    const BOOLEAN wanted = Adapter->AutoDisableGigabit == 2 ||
                           (Adapter->AutoDisableGigabit == 1 && Adapter->PowerProfile == 0);
    return wanted && (Adapter->SpeedDuplex == 0 || Adapter->SpeedDuplex == 6);
}
