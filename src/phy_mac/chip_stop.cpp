// Chip stop, FIFO drain and receive-engine recovery: the chip-specific stop of the receiver and
// transmitter before a reset, reconfiguration or power transition, the two short drain waits,
// and the recovery of the receive engine that stalls on a few chip versions.

#include "phy_mac/chip_stop.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/rx_tuning.h"
#include "miniport/dpc.h"
#include "miniport/interrupt.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/start_stop.h"
#include "hw/helpers.h"
#include "hw_access.h"

namespace {

constexpr UCHAR CommandStopRequest = 0x80;      // CommandReg bit 7: cleared by the chip when done
constexpr ULONG TcrTransmitIdle = 0x800;        // TCR bit 11
constexpr ULONG TcrLoopbackBit17 = 0x20000;     // TCR bits 17-18 = 01b: MAC loopback
constexpr ULONG TcrLoopbackBit18 = 0x40000;
constexpr UCHAR MacLinkListReady = 0x02;        // MacStatusCtrlReg
constexpr UCHAR MacFifosEmpty = 0x30;           // transmit (bit 4) and receive (bit 5) FIFO
constexpr UCHAR PollNpqPending = 0xC0;          // TxPollingReg bits 6-7
constexpr UCHAR RegNotAnswering8 = 0xFF;

// Polls an 8-bit register until (value & Mask) == Want: Count reads with a Stall between.
BOOLEAN PollReg8(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Mask, UCHAR Want, ULONG Count, ULONG Stall)
{
    for (ULONG poll = 0; poll < Count; ++poll) {
        if ((HwReadReg8(Adapter, Offset) & Mask) == Want) {
            return TRUE;
        }
        NdisStallExecution(Stall);
    }
    return FALSE;
}

BOOLEAN PollTcrIdle(PMP_ADAPTER Adapter, ULONG Count, ULONG Stall)
{
    for (ULONG poll = 0; poll < Count; ++poll) {
        if (HwReadReg32(Adapter, TCR) & TcrTransmitIdle) {
            return TRUE;
        }
        NdisStallExecution(Stall);
    }
    return FALSE;
}

// TRUE when every normal-queue descriptor is back from the chip: counted from slot 0 up to the
// first one the chip still owns.
BOOLEAN NormalQueueRingFree(PMP_ADAPTER Adapter)
{
    const volatile UCHAR* ring = static_cast<const volatile UCHAR*>(Adapter->TxDescVa);
    if (ring == nullptr) {
        return TRUE;
    }
    ULONG free = 0;
    while (free < Adapter->NumTxDesc && !(ring[free * TX_DESC_SIZE + 3] & (TX_FLAG_HW_OWNED >> 8))) {
        ++free;
    }
    return free == Adapter->NumTxDesc;
}

}  // namespace

ULONG HwReceiveStopValue(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    ULONG value = Adapter->RDBSize;
    if (ChipIn(ChipRange(2, 13), chip)) {
        value |= 0xE0;
    }
    value <<= 8;
    if (ChipIn(ChipRange(39, 46) | ChipRange(55, 62), chip)) {
        value = HwRxConfigLayoutBits(Adapter, value);
    }
    return value;
}

VOID HwStopRxTx(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    HwWriteReg32(Adapter, ReceiveConfigReg, HwReceiveStopValue(Adapter));
    // Frames already in the ring would otherwise hold descriptors the chip may still want.
    for (ULONG round = 0; round < 100; ++round) {
        NICRecycleFilledRfds(Adapter);
        NdisStallExecution(10);
    }

    if (ChipIn(ChipRange(14, 38) | ChipRange(47, 50) | ChipRange(39, 46) | ChipRange(55, 62), chip)) {
        HwWriteReg8(Adapter, CommandReg,
                    static_cast<UCHAR>(HwReadReg8(Adapter, CommandReg) | CommandStopRequest));
        PollReg8(Adapter, CommandReg, CommandStopRequest, 0, 20, 10);
        if (ChipIn(ChipRange(39, 46) | ChipRange(55, 62), chip)) {
            PollTcrIdle(Adapter, 20, 10);
        }
    } else if (ChipIn(ChipRange(51, 54), chip)) {
        // These chips have no stop request: wait for the transmit ring to come back instead.
        // A poll register that reads all ones is a device that no longer answers: nothing
        // will come back.
        for (ULONG round = 0; round < 2000; ++round) {
            const UCHAR poll = HwReadReg8(Adapter, TxPollingReg);
            if (poll == RegNotAnswering8 || (NormalQueueRingFree(Adapter) && !(poll & PollNpqPending))) {
                break;
            }
            NdisStallExecution(50);
            NdisStallExecution(50);
        }
    }
}

BOOLEAN HwWaitLinkListReady(PMP_ADAPTER Adapter)
{
    return PollReg8(Adapter, MacStatusCtrlReg, MacLinkListReady, MacLinkListReady, 20, 50);
}

BOOLEAN HwWaitTxRxFifoEmpty(PMP_ADAPTER Adapter)
{
    BOOLEAN idle = TRUE;
    if (Adapter->RegF2Bit3Capable) {
        idle = PollTcrIdle(Adapter, 20, 50);
    }
    const BOOLEAN empty = PollReg8(Adapter, MacStatusCtrlReg, MacFifosEmpty, MacFifosEmpty, 20, 50);
    if (Adapter->RegF2Bit3Capable) {
        // The FIFO bits go up before the last bytes have left these chips.
        NICDelayUs(1000);
    }
    return empty && idle;
}

VOID HwHoldTxLoopback(PMP_ADAPTER Adapter)
{
    if (!Adapter->RxRecoveryQuirk) {
        return;
    }
    Adapter->SavedTcrForLoopback = HwReadReg32(Adapter, TCR);
    HwWriteReg32(Adapter, TCR, (Adapter->SavedTcrForLoopback & ~TcrLoopbackBit18) | TcrLoopbackBit17);
    Adapter->TxLoopbackHeld = 1;
}

VOID HwRestoreTCR(PMP_ADAPTER Adapter)
{
    if (!Adapter->RxRecoveryQuirk) {
        return;
    }
    HwWriteReg32(Adapter, TCR, Adapter->SavedTcrForLoopback);
    Adapter->TxLoopbackHeld = 0;
}

BOOLEAN HwRecoverRxEngine(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (!Adapter->RxRecoveryQuirk && !Adapter->PhyLoopbackRecovery) {
        return TRUE;
    }
    for (ULONG attempt = 0; attempt < 10; ++attempt) {
        if (HwRxLoopbackCheck(Adapter)) {
            return TRUE;
        }
        HwStopRxTx(Adapter);
        NICStopSendRecv(Adapter, FALSE, FALSE, TRUE);
        MpReleaseDataPathLocks(Adapter, AtDispatch);
        NICResetAndRestartDma(Adapter, AtDispatch, TRUE);
        MpAcquireDataPathLocks(Adapter, AtDispatch);
        // The rings were rebuilt: a test descriptor the chip never gave back is gone with them.
        if (Adapter->RxCheckTxSlotHeld) {
            Adapter->RxCheckTxSlotHeld = 0;
            if (Adapter->TxDescInUse != 0) {
                --Adapter->TxDescInUse;
            }
        }
    }
    return FALSE;
}

VOID HwPhyLoopbackRecover(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    if (!Adapter->PhyLoopbackRecovery) {
        return;
    }
    {
        const BOOLEAN atDispatch = MpAcquireSpinLock(&Adapter->PhyAccessLock);
        HwPhySelectPage(Adapter, 0, TRUE);
        HwMdioWrite(Adapter, 0, 0x4100);    // loopback, full duplex
        MpReleaseSpinLock(&Adapter->PhyAccessLock, atDispatch);
    }
    for (ULONG poll = 0; poll < 10; ++poll) {
        if (HwGetMediaConnectState(Adapter, FALSE) == MediaConnectStateDisconnected) {
            break;
        }
        NICDelayUs(100);
    }
    MpAcquireDataPathLocks(Adapter, AtDispatch);
    NICDisableInterrupt(Adapter);
    HwStopRxTx(Adapter);
    NICStartSendRecv(Adapter, AtDispatch);
    const BOOLEAN recovered = HwRecoverRxEngine(Adapter, AtDispatch);
    MpReleaseDataPathLocks(Adapter, AtDispatch);
    if (!recovered) {
        NdisWriteErrorLogEntry(Adapter->AdapterHandle, NDIS_ERROR_CODE_HARDWARE_FAILURE, 1, MP_LOG_RX_ENGINE_STALLED);
    }
}
