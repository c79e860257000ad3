// Start and stop of transmission and reception: the transmit and receive configuration, the
// engines, the PCI Express power overrides that hold while the data path runs, the chip stop
// and software reset, the receive-only forms used around a change of the receive-side scaling
// layout, and the two interrupt-synchronised power-state callbacks.

#include "miniport/start_stop.h"
#include "miniport/scoped_lock.h"
#include "miniport/dpc.h"
#include "miniport/receive.h"
#include "miniport/rx_internal.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/data_path_services.h"
#include "phy_mac/phy_mac.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/power_features.h"
#include "requests/packet_filter.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"

namespace {

// NICStartSendRecv writes both bits at once. The one-direction forms (NICStartRecv, NICStopRecv,
// NICStartSend, NICStopSend) read CommandReg first and change only their own bit, so the other
// direction keeps its state.
constexpr UCHAR CMD_TX_ON = 0x04;
constexpr UCHAR CMD_RX_ON = 0x08;
constexpr UCHAR CMD_TX_RX_ON = CMD_TX_ON | CMD_RX_ON;
// A transmitter switched off drops its queue requests once the frame on the wire has left.
constexpr ULONG TX_STOP_POLLS = 20;
// With TX_STOP_POLLS this bounds NICStopSend to 20 stalls of 50 us, about 1 ms, and 21 reads of
// the polling register.
constexpr ULONG TX_STOP_POLL_US = 50;
constexpr ULONG TCR_LOOPBACK_BIT17 = 0x20000;
constexpr ULONG TCR_LOOPBACK_BIT18 = 0x40000;

// Receive configuration of the running receiver.
ULONG ReceiveConfigValue(PMP_ADAPTER Adapter)
{
    // The bits chosen by chip are merged before the shift by 8, the others after it. With RDBSize
    // 7 on ChipType 5, 0x07 | 0xE0 gives 0xE7 and then 0xE700; RxDescFormat 2 makes that
    // 0x101E700.
    const ULONG chip = Adapter->ChipType;
    ULONG value = Adapter->RDBSize;
    if (chip >= 2 && chip <= 13) {
        // With AspmTrafficModeA the 0x40 is left out here, because ApplyRunningPowerOverrides adds
        // it once ASPM is off and UndoRunningPowerOverrides drops it again.
        value |= 0xE0;
    } else if (ChipIn(ChipRange(14, 17) | ChipRange(47, 50), chip) && !Adapter->AspmTrafficModeA) {
        value |= 0x40;
    }
    value <<= 8;
    if (Adapter->RxCfgExtraEnable) {
        if (Adapter->RxCfgExtraSelect == 1) {
            value |= 0x3800;
        } else if (Adapter->RxCfgExtraSelect == 2) {
            value |= 0x800;
        }
    }
    if (Adapter->RxDescFormat == 2) {
        value |= 0x1010000;     // the 32-byte interleaved descriptors
    }
    return value;
}

// Transmit configuration; on ChipType 62 at 10 Mbit/s half duplex it also adjusts two EXT_MAC
// words for the wider inter-frame gap.
ULONG TransmitConfigValue(PMP_ADAPTER Adapter)
{
    // TDBSize lands in bits 8 and up, so the two flags below can use the low byte.
    ULONG value = Adapter->TDBSize << 8;
    if (Adapter->TxReverseFill) {
        value |= 0x01;
    }
    if (Adapter->TxCfgBit7Src) {
        value |= 0x80;
    }
    // A forced gap of 1 to 5 returns at once: duplex and link state are then ignored, and the
    // EXT_MAC words for ChipType 62 stay untouched. Other values fall through to the automatic
    // choice.
    switch (Adapter->ForceTxIfg) {
    case 1: return value | 0x3000000;
    case 2: return value | 0x1080000;
    case 3: return value | 0x3080000;
    case 4: return value | 0x1000000;
    case 5: return value | 0x2000000;
    default: break;
    }
    // HwOptimize bit 0x40 turns the half-duplex treatment off; such an adapter gets the same
    // choice as full duplex at the end of the function.
    if (Adapter->CurrentDuplex == MediaDuplexStateHalf && !(Adapter->HwOptimize & 0x40)) {
        if (Adapter->ChipType == CHIP_QX5200T_B && Adapter->CurrentSpeed == 10) {
            MP_SEQ_LOCK lock(&Adapter->ExtMacLock, TRUE);
            const USHORT d4 = HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0xD4);
            // Bits 13 to 15 become binary 101 and bit 0 is cleared, the rest is kept: 0x7FFF turns
            // into 0xBFFE.
            HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0xD4, static_cast<USHORT>((d4 & 0x1FFE) | 0xA000));
            const USHORT f8 = HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0x2F8);
            // The low ten bits become 0x1F4 whatever they were, and the upper six are kept: 0x0600
            // turns into 0x05F4.
            HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0x2F8, static_cast<USHORT>((f8 & 0xFDF4) | 0x1F4));
            return value | 0x80000;
        }
        return value | 0x2000000;
    }
    // The smaller value needs both conditions; if either DmaConfigDone or LinkParallelDetection is
    // clear, 0x3000000 is used.
    return value | ((Adapter->DmaConfigDone && Adapter->LinkParallelDetection) ? 0x2000000 : 0x3000000);
}

// Waits (bounded) for the power feature 0x20000 engine to let go of EXT_MAC word 0x1AE.
VOID WaitPowerFeature20000Idle(PMP_ADAPTER Adapter)
{
    if (!Adapter->PowerFeature20000Capable) {
        return;
    }
    // The lock is held across the whole poll, up to 200 stalls of 50 us or about 10 ms. When the
    // time runs out nothing is reported and the start carries on.
    MP_SEQ_LOCK lock(&Adapter->ExtMacLock, TRUE);
    for (ULONG i = 0; i < 200; i++) {
        if (!(HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0x1AE) & 0x2000)) {
            break;
        }
        NdisStallExecution(50);
    }
}

// The values this code writes to ReceiveConfigReg contain nothing from PacketFilter, so each such
// write is followed by this call. Keep the pair together when adding another write.
VOID ProgramPacketFilter(PMP_ADAPTER Adapter)
{
    NICSetPacketFilter(Adapter, Adapter->PacketFilter);
}

// An operation on the NIC's own link power that runs under HwAccessLock.
template <typename FN>
VOID UnderAccessLock(PMP_ADAPTER Adapter, BOOLEAN Take, FN Fn)
{
    // Take is handed straight to the guard, which covers the whole of Fn. The stop path passes its
    // caller's TakeLock here, the start path passes TRUE.
    MP_SEQ_LOCK lock(&Adapter->HwAccessLock, Take);
    Fn();
}

// The root port's ASPM, under PciConfigLock on a combo chip and HwAccessLock.
template <typename FN>
VOID RootPortAspm(PMP_ADAPTER Adapter, BOOLEAN Take, FN Fn)
{
    // PciConfigLock comes before HwAccessLock, and the guards release in the reverse order. Code
    // that needs both has to keep this order or two threads could deadlock.
    MP_SEQ_LOCK pci(&Adapter->PciConfigLock, Take && Adapter->ComboActive);
    MP_SEQ_LOCK access(&Adapter->HwAccessLock, Take);
    Fn();
}

// Most blocks here have a partner in UndoRunningPowerOverrides that tests the same flag, so those
// flags must stay unchanged between start and stop, and a new override needs both halves. The F2F4
// bits are the exception: NICStopAndResetChip clears them.
VOID ApplyRunningPowerOverrides(PMP_ADAPTER Adapter)
{
    // 0x3F holds only while the data path runs; the undo writes the adapter's own L1L0sLT back.
    if (Adapter->L0sLatencyModeB) {
        HwPcieSetL1L0sLatency(Adapter, 0x3F, TRUE);
    }
    if (Adapter->AspmTrafficModeA) {
        Adapter->AspmTrafficOff = 1;
        UnderAccessLock(Adapter, TRUE, [&] { HwDisableAspm(Adapter); });
        // Same layout as ReceiveConfigValue with the 0x40 now included: RDBSize 7 gives 0x4700
        // here and 0x700 again in the undo.
        HwWriteReg32(Adapter, ReceiveConfigReg, (Adapter->RDBSize | 0x40) << 8);
        ProgramPacketFilter(Adapter);
        HwWriteReg8(Adapter, CtrlReg57, 8);
    }
    if (Adapter->AspmTrafficModeB) {
        Adapter->AspmTrafficOff = 1;
        UnderAccessLock(Adapter, TRUE, [&] {
            // AspmStartStopStep selects the pair of helpers, and the undo tests it again to pick
            // the matching ones.
            if (Adapter->AspmStartStopStep) {
                HwDisableAspmClkReq(Adapter);
                HwClearCsrF1Bit7(Adapter);
            } else {
                HwDisableAspm(Adapter);
                HwSetClkReq(Adapter, FALSE);
            }
        });
        // NICStartSendRecv sets these bits early only when EdtAspmActive is clear. With it set
        // they wait until this point, after ASPM has been switched off.
        if (Adapter->EdtAspmActive) {
            HwSetCsrF2F4Bits(Adapter, TRUE);
        }
    }
    if (Adapter->ClkReqModeA) {
        UnderAccessLock(Adapter, TRUE, [&] { HwSetClkReq(Adapter, FALSE); });
        // On ChipType 47 to 50 these bits are cleared after CLKREQ goes off; the undo sets them
        // before CLKREQ comes back on, so the two sequences mirror each other.
        if (ChipIn(ChipRange(47, 50), Adapter->ChipType)) {
            HwClearChipConfigBits(Adapter, 2, 0x80);
            HwClearChipConfigBits(Adapter, 4, 0x04);
        }
    }
    if (Adapter->ClkReqModeC) {
        UnderAccessLock(Adapter, TRUE, [&] { HwSetClkReq(Adapter, FALSE); });
    }
    if (Adapter->BoardQuirkStartStop) {
        HwDisableAspmClkReq(Adapter);
        HwClearCsrF1Bit7(Adapter);
    }
    if (Adapter->ParentBridgeAspmActive) {
        RootPortAspm(Adapter, TRUE, [&] {
            Adapter->RootPortAspmOff = 1;
            HwDisableRootPortAspm(Adapter);
        });
    }
}

// Runs before the chip reset in NICStopSendRecv. The root port, which the start handles last, is
// handled first here. TakeLock is passed on to the guards and to the helpers that accept it.
VOID UndoRunningPowerOverrides(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->ParentBridgeAspmActive) {
        RootPortAspm(Adapter, TakeLock, [&] {
            const UCHAR haltBits = MpHaltShutdownState(Adapter) & 0x03;
            // A shutdown without halt leaves the root port's ASPM off for the firmware.
            if (haltBits != MP_HALT_STATE_SHUTDOWN) {
                // On a combo chip with both halt bits set, the flag 3 status can also keep the
                // root port's ASPM off. The return leaves only the lambda: RootPortAspmOff stays
                // 1, the locks are released and the remaining overrides are still undone.
                if (haltBits == 0x03 && Adapter->ComboType != 0 && HwComboGetFlag3Status(Adapter, FALSE)) {
                    return;
                }
                Adapter->RootPortAspmOff = 0;
                HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
            }
        });
    }
    if (Adapter->AspmTrafficModeA) {
        HwWriteReg32(Adapter, ReceiveConfigReg, Adapter->RDBSize << 8);
        ProgramPacketFilter(Adapter);
        HwWriteReg8(Adapter, CtrlReg57, 1);
        Adapter->AspmTrafficOff = 0;
        UnderAccessLock(Adapter, TakeLock, [&] { HwEnableAspm(Adapter, Adapter->AspmState); });
    }
    if (Adapter->AspmTrafficModeB) {
        Adapter->AspmTrafficOff = 0;
        UnderAccessLock(Adapter, TakeLock, [&] {
            if (Adapter->AspmStartStopStep) {
                HwEnableAspmClkReq(Adapter);
                // The start clears this bit without a condition, so it returns only where
                // CsrF1Bit7Wanted asks for it.
                if (Adapter->CsrF1Bit7Wanted) {
                    HwSetCsrF1Bit7(Adapter);
                }
            } else {
                HwEnableAspm(Adapter, Adapter->AspmState);
                // CLKREQ was switched off regardless of its earlier state; ClkReqState decides
                // whether it is switched back on.
                if (Adapter->ClkReqState) {
                    HwSetClkReq(Adapter, TRUE);
                }
            }
        });
    }
    if (Adapter->L0sLatencyModeB) {
        HwPcieSetL1L0sLatency(Adapter, Adapter->L1L0sLT, TakeLock);
    }
    if (Adapter->ClkReqModeA) {
        if (ChipIn(ChipRange(47, 50), Adapter->ChipType)) {
            HwSetChipConfigBits(Adapter, 2, 0x80);
            HwSetChipConfigBits(Adapter, 4, 0x04);
        }
        UnderAccessLock(Adapter, TakeLock, [&] { HwSetClkReq(Adapter, TRUE); });
    }
    if (Adapter->ClkReqModeC) {
        UnderAccessLock(Adapter, TakeLock, [&] { HwSetClkReq(Adapter, TRUE); });
    }
    if (Adapter->BoardQuirkStartStop) {
        HwEnableAspmClkReq(Adapter);
        if (Adapter->CsrF1Bit7Wanted) {
            HwSetCsrF1Bit7(Adapter);
        }
    }
    // This block depends on ComboType alone and has no partner in ApplyRunningPowerOverrides, so
    // it runs on each undo of a combo adapter.
    if (Adapter->ComboType != 0) {
        // Back to the values the watchdog's combo tuning starts from.
        Adapter->ComboPerfHigh = 0;
        if (Adapter->ComboType == 2) {
            MP_SEQ_LOCK ocp(&Adapter->MacOcpLock, TakeLock);
            HwMacOcpWrite(Adapter, 0xE0D0, 0, TakeLock);
            HwMacOcpWrite(Adapter, 0xE0D2, 0, TakeLock);
            HwMacOcpWrite(Adapter, 0xE0D4, 0, TakeLock);
        }
        {
            // The clearing of flag 1 has to stay between the handshake's start and stop, with
            // PciConfigLock covering all three calls.
            MP_SEQ_LOCK pci(&Adapter->PciConfigLock, TakeLock);
            HwPcieExtHandshakeStart(Adapter, FALSE);
            HwComboClearFlag1(Adapter, TakeLock);
            HwPcieExtHandshakeStop(Adapter, FALSE);
        }
        Adapter->ComboFlag1Seen = 0;
        // The else branch takes every nonzero type other than 1, while the 0xE0D0 to 0xE0D4 writes
        // above are for type 2 alone.
        if (Adapter->ComboType == 1) {
            HwPcieSetMaxReadRequest(Adapter, Adapter->MRRSize, TakeLock);
        } else {
            {
                MP_SEQ_LOCK ocp(&Adapter->MacOcpLock, TakeLock);
                HwMacOcpWrite(Adapter, 0xE0CA, 2, TakeLock);
                HwMacOcpWrite(Adapter, 0xE0CC, 2, TakeLock);
                HwMacOcpWrite(Adapter, 0xE0CE, 0, TakeLock);
            }
            {
                MP_SEQ_LOCK ext(&Adapter->ExtMacLock, TakeLock);
                HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x4A, TakeLock);
                HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x5A, TakeLock);
            }
            // Sets bits 8 to 10, where TransmitConfigValue places TDBSize. The next
            // NICStartSendRecv writes the whole of TCR again, so this value lasts only until then.
            HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) | 0x700);
        }
    }
}

// The firmware's interrupt sources stay open while the data path is stopped. Not while the
// service routine is gated shut (the power-down's close for good, or a sleep's from its close
// to the return to D0, which opens them again): it then serves nothing, and a firmware event
// would hold a line interrupt asserted. Asleep the function raises no interrupt the host could
// serve; the firmware works on without them.
VOID SetIdleInterruptMask(PMP_ADAPTER Adapter)
{
    // An early return writes nothing, so the mask stays as the caller left it. Both stop functions
    // call NICDisableInterrupt first, which means the sources then remain closed.
    if (!Adapter->DashEnabled || MpInterruptClosedForGood(Adapter) || MpPowerState(Adapter) != NdisDeviceStateD0) {
        return;
    }
    // Type 2 has a mask register of its own that must be opened along with the ordinary one; other
    // types need only the 16-bit mask.
    if (Adapter->DashType == 2) {
        HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
        HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH2);
    } else {
        HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH1);
    }
}

}  // namespace

// Computes both configurations, programs them in the order the chip family needs, recycles filled
// receive buffers, applies the power overrides and only then marks the path as started. A blocked
// start or lost registers also return NDIS_STATUS_SUCCESS, so the result does not show whether
// anything runs; SendRecvStarted does.
NDIS_STATUS NICStartSendRecv(PMP_ADAPTER Adapter, BOOLEAN AtDispatch)
{
    UNREFERENCED_PARAMETER(AtDispatch);
    MpDebugPrint(MP_TRACE, "---> NICStartSendRecv\n");
    if (Adapter->SendRecvStartBlocked || Adapter->SendRecvShutdownBlocked || MpRegistersLost(Adapter)) {
        return NDIS_STATUS_SUCCESS;
    }
    if (Adapter->EnableEDT == 1 && !Adapter->EdtAspmActive) {
        HwSetCsrF2F4Bits(Adapter, TRUE);
    }

    const ULONG chip = Adapter->ChipType;
    // On ChipType 62 this call can write EXT_MAC words as well as compute a value, so it is more
    // than a plain calculation and takes ExtMacLock.
    const ULONG transmit = TransmitConfigValue(Adapter);
    const ULONG receive = ReceiveConfigValue(Adapter);

    // ChipType 2 to 6 get the engines switched on before the configuration is written; the other
    // families are configured first. NICStartRecv keeps the same distinction.
    if (chip >= 2 && chip <= 6) {
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        if (chip == CHIP_QX5100VL_A) {
            NdisStallExecution(1);
        }
        ProgramPacketFilter(Adapter);
        HwWriteReg32(Adapter, TCR, transmit);
    } else if (ChipIn(ChipRange(14, 17) | ChipRange(47, 50), chip)) {
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg32(Adapter, TCR, transmit);
        // The 1 is an interim value: with AspmTrafficModeA, ApplyRunningPowerOverrides writes 8
        // further down, after ASPM is off.
        HwWriteReg8(Adapter, CtrlReg57, Adapter->AspmTrafficModeA ? 1 : 8);
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        ProgramPacketFilter(Adapter);
    } else if (ChipIn(ChipRange(33, 38) | ChipRange(51, 54), chip)) {
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg32(Adapter, TCR, transmit);
        HwWriteReg8(Adapter, CtrlReg57, (Adapter->DashEnabled && (chip == 51 || chip == 52)) ? 1 : 8);
        // The configuration just written is saved, then bit 18 is exchanged for bit 17 before the
        // transmitter is switched on. A TCR of 0x3040700 is saved as such and runs as 0x3020700.
        if (Adapter->TxLoopbackHeld) {
            Adapter->SavedTcrForLoopback = HwReadReg32(Adapter, TCR);
            HwWriteReg32(Adapter, TCR, (Adapter->SavedTcrForLoopback & ~TCR_LOOPBACK_BIT18) | TCR_LOOPBACK_BIT17);
        }
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        ProgramPacketFilter(Adapter);
    } else if (chip == 39 || chip == 40) {
        WaitPowerFeature20000Idle(Adapter);
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg32(Adapter, TCR, transmit);
        // Takes ExtMacLock itself, which works here because the wait above released it on return.
        HwToggleExtMacDcBit0(Adapter, TRUE);
        HwWriteReg8(Adapter, CtrlReg57, 8);
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        ProgramPacketFilter(Adapter);
    } else if (ChipIn(ChipRange(41, 46) | ChipRange(55, 62), chip)) {
        WaitPowerFeature20000Idle(Adapter);
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg32(Adapter, TCR, transmit);
        // Within this branch ChipType 41, 42, 58 and 60 are the ones that get 8.
        const BOOLEAN late = ChipIn(ChipRange(43, 46) | ChipRange(55, 57) | ChipBit(59) | ChipBit(61) | ChipBit(62), chip);
        HwWriteReg8(Adapter, CtrlReg57, late ? 4 : 8);
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        ProgramPacketFilter(Adapter);
    } else {
        // ChipType 0, 7-13 and 18-32 (and anything unknown).
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg32(Adapter, TCR, transmit);
        HwWriteReg8(Adapter, CommandReg, CMD_TX_RX_ON);
        ProgramPacketFilter(Adapter);
    }

    // Takes back the bit that NICStopAndResetChip sets before it waits for the FIFOs to empty.
    if (Adapter->RegF2Bit3Capable) {
        HwClearCsrF2Bit3(Adapter);
    }
    // Must follow the chip branches, since each of them writes TCR whole and would wipe the
    // loopback bit.
    if (Adapter->DiagMacLoopback || Adapter->LoopbackTestActive) {
        HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) | TCR_LOOPBACK_BIT17);
    }
    NICRecycleFilledRfds(Adapter);
    ApplyRunningPowerOverrides(Adapter);

    // Set last here and cleared first in NICStopSendRecv, so a 1 means that configuration and
    // power overrides are both in place.
    Adapter->SendRecvStarted = 1;
    MpDebugPrint(MP_TRACE, "<--- NICStartSendRecv\n");
    return NDIS_STATUS_SUCCESS;
}

// Restarts the receiver alone: TCR, the power overrides and SendRecvStarted are left as they are,
// and so is the interrupt mask, which the caller must open. A blocked start returns
// NDIS_STATUS_SUCCESS here too.
NDIS_STATUS NICStartRecv(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "---> NICStartSendRecv\n");
    if (Adapter->SendRecvStartBlocked || Adapter->SendRecvShutdownBlocked || MpRegistersLost(Adapter)) {
        return NDIS_STATUS_SUCCESS;
    }
    const ULONG receive = ReceiveConfigValue(Adapter);
    const UCHAR command = static_cast<UCHAR>(HwReadReg8(Adapter, CommandReg) | CMD_RX_ON);
    if (Adapter->ChipType >= 2 && Adapter->ChipType <= 6) {
        HwWriteReg8(Adapter, CommandReg, command);
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        if (Adapter->ChipType == CHIP_QX5100VL_A) {
            NdisStallExecution(1);
        }
    } else {
        HwWriteReg32(Adapter, ReceiveConfigReg, receive);
        HwWriteReg8(Adapter, CommandReg, command);
    }
    ProgramPacketFilter(Adapter);
    NICRecycleFilledRfds(Adapter);
    MpDebugPrint(MP_TRACE, "<--- NICStartSendRecv\n");
    return NDIS_STATUS_SUCCESS;
}

// The order matters: the started flag falls first, the overrides are undone while the chip is
// still configured, then the chip is reset, and last the interrupt sources are closed and the
// firmware's own reopened. With UndoPower FALSE the running overrides stay in force.
VOID NICStopSendRecv(PMP_ADAPTER Adapter, BOOLEAN UndoPower, BOOLEAN WaitFifo, BOOLEAN TakeLock)
{
    Adapter->SendRecvStarted = 0;
    if (UndoPower) {
        UndoRunningPowerOverrides(Adapter, TakeLock);
    }
    NICStopAndResetChip(Adapter, WaitFifo, TakeLock);
    NICDisableInterrupt(Adapter);
    SetIdleInterruptMask(Adapter);
    Adapter->RxDescDoneCount = 0;
    if (Adapter->AcceptErrorFramesChip) {
        Adapter->AcceptErrorFrames = 1;
    }
    if (Adapter->DashEnabled && (Adapter->ChipType == 51 || Adapter->ChipType == 52)) {
        HwDashNotifyFirmware(Adapter, TakeLock);
    }
}

// Stops acceptance of frames, optionally drains the FIFOs, lets the management firmware finish and
// then resets. Each wait written out here is bounded, and the reset is issued even when one runs
// out. The interrupt mask is left to the caller.
VOID NICStopAndResetChip(PMP_ADAPTER Adapter, BOOLEAN WaitFifo, BOOLEAN TakeLock)
{
    NICClearRxAcceptBits(Adapter);
    HwClearCsrF2F4Bits(Adapter);
    if (Adapter->PowerFeature14Capable) {
        HwDisableMacTimerPowerSave(Adapter, TakeLock);
    }
    // The drain needs both the chip's capability and the caller's WaitFifo. The bit is set first,
    // followed by 1 ms of settling time before the FIFOs are checked.
    if (Adapter->RegF2Bit3Capable && WaitFifo) {
        HwSetCsrF2Bit3(Adapter);
        NICDelayUs(1000);
        HwWaitTxRxFifoEmpty(Adapter);
    }
    if (Adapter->DashEnabled) {
        const ULONG chip = Adapter->ChipType;
        // With TakeLock the lock is held for one byte at a time, not across a series; without it
        // the variant that takes no lock is used.
        auto writeByte = [&](ULONG address, UCHAR value) {
            if (TakeLock) {
                MP_SEQ_LOCK lock(&Adapter->ExtMacLock, TRUE);
                HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, address, value, TRUE);
            } else {
                HwExtMacWriteByteNoLock(Adapter, EXT_MAC_SPACE_MAC, address, value);
            }
        };
        if (chip == 51 || chip == 52) {
            writeByte(0xE8, 0);
        }
        if (chip == 52) {
            writeByte(0xC0, 0);
            // This guard ends with the ChipType 52 block, so DashLock is free again when the wait
            // below takes it.
            MP_SEQ_LOCK dash(&Adapter->DashLock, TakeLock);
            HwDashSetOcp10Bit8(Adapter, FALSE, FALSE);
            HwDashSetOcp10Bit8(Adapter, TRUE, FALSE);
        }
        if (chip == 51 || chip == 52) {
            // The firmware must finish its own traffic before the chip is reset under it. A
            // byte that reads all ones is a device that no longer answers: no more reads (each
            // costs 2 ms on ChipType 51).
            MP_SEQ_LOCK dash(&Adapter->DashLock, TakeLock);
            // Makes at most ten reads per address with no stall between them, about 20 ms on
            // ChipType 51. A zero ends it with success; 0xFF ends it at once and counts as a
            // failure.
            auto waitIdle = [&](ULONG address) {
                for (ULONG i = 0; i < 10; i++) {
                    const UCHAR busy = HwDashOcpReadByte(Adapter, address, TakeLock);
                    if (busy == 0) {
                        return TRUE;
                    }
                    if (busy == 0xFF) {
                        break;
                    }
                }
                return FALSE;
            };
            // Address 0x35 is asked only after 0x34 went idle, so one stop records at most one of
            // the two errors, and a dead device is not read a second time.
            if (!waitIdle(0x34)) {
                SetHwIoErr(Adapter, 0x80000, 0);
            } else if (!waitIdle(0x35)) {
                SetHwIoErr(Adapter, 0x100000, 0);
            }
        }
    }
    HwWriteReg8(Adapter, CommandReg, CommandSoftReset);
    // Stalls before each read, up to 20 times 20 us or 400 us in total. A reset bit that never
    // clears is not reported.
    for (ULONG i = 0; i < 20; i++) {
        NdisStallExecution(20);
        if (!(HwReadReg8(Adapter, CommandReg) & CommandSoftReset)) {
            break;
        }
    }
}

// Leaves the transmitter running and does not reset the chip, so the transmit configuration
// survives. SendRecvStarted is not changed either.
VOID NICStopRecv(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HwWriteReg8(Adapter, CommandReg, static_cast<UCHAR>(HwReadReg8(Adapter, CommandReg) & ~CMD_RX_ON));
    NICDisableInterrupt(Adapter);
    SetIdleInterruptMask(Adapter);
    if (Adapter->DashEnabled && (Adapter->ChipType == 51 || Adapter->ChipType == 52)) {
        HwDashNotifyFirmware(Adapter, TakeLock);
    }
}

// TRUE means no queue request is pending any more; FALSE means one was still there after about 1
// ms. Either way the transmitter is left off, and WasOn tells the caller whether it was on before
// and may need NICStartSend.
BOOLEAN NICStopSend(PMP_ADAPTER Adapter, PBOOLEAN WasOn)
{
    const UCHAR command = HwReadReg8(Adapter, CommandReg);
    *WasOn = (command & CMD_TX_ON) != 0;
    if (*WasOn) {
        HwWriteReg8(Adapter, CommandReg, static_cast<UCHAR>(command & ~CMD_TX_ON));
    }
    // A queue request still pending means the transmitter still works through its ring.
    for (ULONG poll = 0;; poll++) {
        // The register is read before the first stall, so an idle transmitter costs no waiting.
        if (!(HwReadReg8(Adapter, TxPollingReg) & TX_POLL_BOTH)) {
            return TRUE;
        }
        if (poll == TX_STOP_POLLS) {
            return FALSE;
        }
        NdisStallExecution(TX_STOP_POLL_US);
    }
}

// Sets only the enable bit. It relies on the TCR value from the last full start, which NICStopSend
// leaves alone.
VOID NICStartSend(PMP_ADAPTER Adapter)
{
    HwWriteReg8(Adapter, CommandReg, static_cast<UCHAR>(HwReadReg8(Adapter, CommandReg) | CMD_TX_ON));
}

// Closes the interrupt sources and opens the firmware's idle ones, each in step with the service
// routine. With Restart it then rebuilds the receive side, starts the receiver and enables
// interrupts as the last step.
VOID NICReinitUnderInterruptSync(PMP_ADAPTER Adapter, BOOLEAN Restart, BOOLEAN AtDispatch)
{
    NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncDisableInterrupt, Adapter);
    NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncSetIdleInterruptMask, Adapter);
    // Without Restart the adapter stays on the idle mask and the rings are not touched.
    if (!Restart) {
        return;
    }
    // The receive queue locks are released before the data path locks are taken, so the two sets
    // are never nested here.
    MpAcquireRxQueueLocks(Adapter, AtDispatch);
    NICResetRecv(Adapter);
    MpReleaseRxQueueLocks(Adapter, AtDispatch);

    MpAcquireDataPathLocks(Adapter, AtDispatch);
    NICStartRecv(Adapter);
    MpReleaseDataPathLocks(Adapter, AtDispatch);

    NdisMSynchronizeWithInterruptEx(Adapter->InterruptHandle, 0, MpSyncEnableInterrupt, Adapter);
}

// Writes the permanent address to the chip only if the current one differs. CurrentAddress itself
// is not changed, so it can still be programmed again later.
VOID NICRestoreStationAddress(PMP_ADAPTER Adapter)
{
    if (!NdisEqualMemory(Adapter->PermanentAddress, Adapter->CurrentAddress, 6)) {
        HwWriteMacAddress(Adapter, Adapter->PermanentAddress);
    }
}

VOID HwToggleExtMacDcBit0(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!ChipIn(ChipRange(39, 46) | ChipRange(55, 59) | ChipBit(61) | ChipBit(62), Adapter->ChipType)) {
        return;
    }
    // One hold covers both steps, so no other holder of ExtMacLock sees the feature switched off.
    // The helpers get FALSE because the lock is dealt with here.
    MP_SEQ_LOCK lock(&Adapter->ExtMacLock, TakeLock);
    HwDisablePowerFeature10000(Adapter, FALSE);
    HwEnablePowerFeature10000(Adapter, FALSE);
}

BOOLEAN MpSyncSetPowerStateD0(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    // Must come before SetIdleInterruptMask, which returns without opening anything while the
    // stored state is not D0.
    MpSetPowerState(Adapter, NdisDeviceStateD0);
    // The routine serves the chip again: the firmware's sources, kept shut since the sleep's
    // close, open in the same step while the data path is still stopped.
    if (!Adapter->InterruptEnabled) {
        SetIdleInterruptMask(Adapter);
    }
    return FALSE;
}

BOOLEAN MpSyncSetPowerStateD3(NDIS_HANDLE SynchronizeContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(SynchronizeContext);
    // From here the service routines leave the chip alone and claim nothing on a line: its
    // sources close in the same step, or a line the chip still drives would find no taker
    // until the sleep sequence masks it.
    NICDisableInterrupt(Adapter);
    // Once this is stored, SetIdleInterruptMask refuses to open the firmware's sources until
    // MpSyncSetPowerStateD0 has run.
    MpSetPowerState(Adapter, NdisDeviceStateD3);
    return FALSE;
}
