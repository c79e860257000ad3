// Sleep-offload exit and the pre-sleep clears. While the host sleeps, engines inside the
// controller may answer ARP and neighbour solicitations, send keep-alives or wait for wake
// traffic; leaving sleep (and every start-up) takes them back and reloads the MAC
// microcontroller patch.

#include "power/sleep_offload_exit.h"
#include "power/power_locks.h"
#include "requests/packet_filter.h"
#include "requests/rss_config.h"
#include "miniport/data_path_services.h"
#include "miniport/receive.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/power_features.h"
#include "phy_mac/rx_tuning.h"
#include "firmware/sleep_offloads.h"
#include "hw_access.h"

namespace {

constexpr ULONG PciConfigB3 = 0xB3;
constexpr UCHAR PhyPage = 31;
constexpr USHORT SleepMcuAwakeValue = 0x1D8F;
constexpr ULONG OldChipRxConfigBits = 0xE00D;
constexpr UCHAR CommandReceiverOnly = 0x08;
constexpr USHORT RxFifoEmptyStatus = 0x0010;
constexpr ULONG OldChipRxPolls = 100;
constexpr ULONG OldChipRxPollUs = 10;

// Clears bit 7 of the byte with a read-modify-write, so the other seven bits survive: 0xC5 becomes
// 0x45. The stalls keep 1 us before and after the bus accesses.
VOID ClearConfigB3Bit7(PMP_ADAPTER Adapter)
{
    UCHAR value = 0;
    NdisStallExecution(1);
    const ULONG got = NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, PciConfigB3, &value, 1);
    NdisStallExecution(1);
    // A read that did not return exactly one byte leaves nothing valid to write back, and the
    // parameter mask can bar configuration writes altogether. Either way the register stays as it
    // was.
    if (got != 1 || (Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        return;
    }
    value = static_cast<UCHAR>(value & ~0x80);
    NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, PciConfigB3, &value, 1);
    NdisStallExecution(1);
}

VOID ExitTeredoRs(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    {
        // The enclosing block ends this lock's life before the MAC OCP write below, so ExtMacLock
        // is not held across that access.
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        switch (Adapter->TeredoRsOffloadStyle) {
        case 3: HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, 0x0000, TakeLock); break;
        case 4: HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, 0x00FF, TakeLock); break;
        case 5: {
            // Style 5 changes two bits and keeps the rest: bit 8 is cleared and bit 15 set, so
            // 0x0123 becomes 0x8023. Styles 3 and 4 overwrite the whole word instead.
            const USHORT old = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, TakeLock);
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, static_cast<USHORT>((old & 0xFEFF) | 0x8000), TakeLock);
            break;
        }
        default: break;
        }
    }
    HwMacOcpWrite(Adapter, 0xE428, 0x0010, TakeLock);
}

VOID ExitKeepAlive(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The FIFO wait comes before the lock is taken, so a spin lock is not held while the hardware
    // drains. The engine registers change only after the wait has ended.
    HwWaitTxRxFifoEmpty(Adapter);
    PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
    switch (Adapter->KeepAliveOffloadStyle) {
    case 1:
    case 2:
        HwMacOcpWriteRaw(Adapter, 0xCB52, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE420, 0x0010, TakeLock);
        break;
    case 3:
        // Style 3 clears bit 0 alone and must read first to keep the other bits; style 4 writes
        // the full word 0x00FF.
        HwMacOcpWrite(Adapter, 0xC0BC, static_cast<USHORT>(HwMacOcpRead(Adapter, 0xC0BC, TakeLock) & 0xFFFE), TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2E4, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE428, 0x0010, TakeLock);
        break;
    case 4:
        HwMacOcpWriteRaw(Adapter, 0xC0BC, 0x00FF, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2E4, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE428, 0x0010, TakeLock);
        break;
    default: break;
    }
}

VOID ExitZlk(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HwWaitTxRxFifoEmpty(Adapter);
    {
        // The ZLK set requests write these under the same two locks.
        PmStepLock lock(&Adapter->Lock, TakeLock);
        // PmLock nests inside Lock, and the destructors release them in reverse order. Other code
        // that needs both must take them in this order or risk a deadlock.
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        Adapter->ZlkOffloadActive = 0;
        Adapter->ZlkDhcpTimeoutSet = 0;
    }
    // The request flags above are cleared whatever the style. A style without a branch below, such
    // as 2, touches no engine register after that.
    const UCHAR style = Adapter->ZlkOffloadStyle;
    if (style == 1) {
        PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xC8C8, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xCB52, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE420, 0x0010, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xCBC8, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xCBCA, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xCBC4, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xCBC6, 0x0000, TakeLock);
    } else if (style == 3 || style == 4) {
        PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2E4, 0x0000, TakeLock);
        const USHORT value = HwMacOcpReadRaw(Adapter, 0xC0BC, TakeLock);
        // Style 3 drops bit 0 and style 4 drops bits 8 and 15. With style 4, 0x81FF & 0x7EFF
        // leaves 0x00FF.
        HwMacOcpWriteRaw(Adapter, 0xC0BC, static_cast<USHORT>(value & (style == 3 ? 0xFFFE : 0x7EFF)), TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xE428, 0x0010, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2CC, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2CE, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2C8, 0x0000, TakeLock);
        HwMacOcpWriteRaw(Adapter, 0xD2CA, 0x0000, TakeLock);
    } else if (style == 5) {
        // The EXT_MAC word sits between two MAC OCP groups; the two locks are never nested.
        {
            PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
            HwMacOcpWrite(Adapter, 0xC0BC, 0x00FF, TakeLock);
            HwMacOcpWrite(Adapter, 0xE428, 0x0010, TakeLock);
            HwMacOcpWrite(Adapter, 0xD2E8, 0x0000, TakeLock);
            HwMacOcpWrite(Adapter, 0xD2CC, 0x0000, TakeLock);
            HwMacOcpWrite(Adapter, 0xD2CE, 0x0000, TakeLock);
        }
        {
            PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, 0x00FF, TakeLock);
        }
        // MacOcpLock is taken afresh here, after the inner block has released ExtMacLock. 0xE428
        // is written a second time because the EXT_MAC write came in between the two groups.
        PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE428, 0x0010, TakeLock);
        HwMacOcpWrite(Adapter, 0xD2C8, 0x0000, TakeLock);
        HwMacOcpWrite(Adapter, 0xD2CA, 0x0000, TakeLock);
    }
}

VOID ExitProtocolOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->ProtocolOffloadStyle;
    if (style == 1 || style == 3) {
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        HwClearCsrD3Bit6(Adapter);
    } else if (style == 2 || style == 4) {
        // The ARP and NS enables the wake arming set; ExtMacLock is never taken inside PmLock.
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        // The mask clears bits 1 to 4 and keeps the others, so 0x001F becomes 0x0001. Read and
        // write share one hold of ExtMacLock, so another holder's change cannot be lost between
        // them.
        const USHORT old = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, static_cast<USHORT>(old & ~0x001E), TakeLock);
    }
}

// Two-stage handshake on capable chips: CSR D3 bit 7 is cleared, then 0xE8DE bit 14 is cleared and
// bit 15 set, with a link-list wait after each 0xE8DE change. Each lock is released before the
// next wait, so polling runs without a spin lock taken here. Chips without the handshake clear
// only the CSR bit, and only if their offloads use it.
VOID StopWakeEngine(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->RegF2Bit3Capable) {
        {
            PmStepLock pm(&Adapter->PmLock, TakeLock);
            HwClearCsrD3Bit7(Adapter);
        }
        {
            PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
            HwMacOcpWrite(Adapter, 0xE8DE, static_cast<USHORT>(HwMacOcpRead(Adapter, 0xE8DE, TakeLock) & ~0x4000), TakeLock);
        }
        HwWaitLinkListReady(Adapter);
        {
            PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
            HwMacOcpWrite(Adapter, 0xE8DE, static_cast<USHORT>(HwMacOcpRead(Adapter, 0xE8DE, TakeLock) | 0x8000), TakeLock);
        }
        HwWaitLinkListReady(Adapter);
    } else if (Adapter->OffloadUsesCsrD3Bit7) {
        PmStepLock pm(&Adapter->PmLock, TakeLock);
        HwClearCsrD3Bit7(Adapter);
    }
}

}  // namespace

// The order matters: the offload engines are taken back first, then the wake engine is stopped,
// and only then is the microcontroller patch loaded, so the patch is not replaced under a running
// engine. The awake value, the receive configuration and the PCI settings follow the load. A style
// of 0 means that kind of engine is absent and its step is skipped.
VOID HwExitSleepOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    HwSetPciTimerReg(Adapter);
    // Chip types 36 to 38 qualify outright, type 35 only as sub-variant 1.
    if ((chip >= 36 && chip <= 38) || (chip == 35 && Adapter->ChipSubVariant == 1)) {
        HwWriteReg8(Adapter, CtrlRegF3, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF3) | 0x04));
    }
    if (chip == 25) {
        ClearConfigB3Bit7(Adapter);
    }
    if (Adapter->ShutdownPhyModeStyle == 4) {
        // One lock hold covers the page select, the read-modify-write of register 27 and the
        // return to page 0. If another PHY access changed the page in between, the bit would land
        // in the wrong register; leaving page 1 selected would misdirect later accesses.
        PmStepLock phy(&Adapter->PhyAccessLock, TakeLock);
        HwMdioWriteEx(Adapter, PhyPage, 1, TakeLock);
        HwMdioWriteEx(Adapter, 27, static_cast<USHORT>(HwMdioReadEx(Adapter, 27, TakeLock) | 0x0004), TakeLock);
        HwMdioWriteEx(Adapter, PhyPage, 0, TakeLock);
    }
    if (Adapter->TeredoRsOffloadStyle != 0) {
        ExitTeredoRs(Adapter, TakeLock);
    }
    if (Adapter->KeepAliveOffloadStyle != 0) {
        ExitKeepAlive(Adapter, TakeLock);
    }
    if (Adapter->ZlkOffloadStyle != 0) {
        ExitZlk(Adapter, TakeLock);
    }
    if (Adapter->ProtocolOffloadStyle != 0) {
        ExitProtocolOffload(Adapter, TakeLock);
    }
    // Runs unconditionally, since StopWakeEngine tests the chip's capabilities itself.
    StopWakeEngine(Adapter, TakeLock);
    HwLoadMacMcuPatch(Adapter, TakeLock);
    if (Adapter->SleepMcuStep) {
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2F8, SleepMcuAwakeValue, TakeLock);
    }
    HwSetReceiveConfigA(Adapter);
    HwPciConfigQuirksAtInit(Adapter, TakeLock);
}

VOID HwClearMulticastHash(PMP_ADAPTER Adapter)
{
    NICWriteMulticastRegisters(Adapter, 0, 0);
}

VOID HwClearProtocolOffloadTables(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->ProtocolOffloadStyle;
    if (style == 1 || style == 3) {
        // CSR D3 bit 6 is set only around the table writes and cleared again after them.
        HwSetCsrD3Bit6(Adapter);
        {
            PmStepLock ocp(&Adapter->MacOcpLock, TakeLock);
            // Both bounds are included, so the loop clears 56 words, or 112 bytes.
            for (ULONG address = 0x8100; address <= 0x816E; address += 2) {
                HwMacOcpWriteRaw(Adapter, address, 0x0000, TakeLock);
            }
        }
        HwClearCsrD3Bit6(Adapter);
    } else if (style == 2 || style == 4) {
        PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1F0, 0, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x258, 0, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x25C, 0, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x260, 0, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x264, 0, TakeLock);
        // Clears 24 dwords, 96 bytes, and ends at 0x254, directly below the 0x258 register cleared
        // above.
        for (ULONG address = 0x1F8; address <= 0x254; address += 4) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, address, 0, TakeLock);
        }
    }
    if (style == 1) {
        // Configuration-write mode is switched on for the two register writes and masked off
        // afterwards, so the registers behind it are not left open to stray writes.
        HwWriteReg8(Adapter, EepromCommandReg,
                    static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) | EepromModeConfigWrite));
        HwWriteReg32(Adapter, 0xB4, 0);
        // ChipType 5 can lose a window write that follows another too closely, so the pair is
        // spaced by 1 us, as WriteWindowMask does for the mask registers.
        if (Adapter->ChipType == 5) {
            NdisStallExecution(1);
        }
        HwWriteReg32(Adapter, 0xB8, 0);
        HwWriteReg8(Adapter, EepromCommandReg,
                    static_cast<UCHAR>(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
    }
}

VOID HwClearRssSettings(PMP_ADAPTER Adapter)
{
    HwClearRssHashKeyAndTable(Adapter);
    if (Adapter->RxDescFormatSupported == 1) {
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0);
        HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, 0xD4, 0);
        // Two dwords make one 64-bit ring address: 0xD0 and 0xD4 serve queue 1, and this loop's
        // four dwords serve queues 2 and 3. With fewer than four queues those registers are left
        // alone.
        if (Adapter->MaxRssQueues >= 4) {
            for (ULONG address = 0xD8; address <= 0xE4; address += 4) {
                HwExtMacWrite(Adapter, EXT_MAC_SPACE_MAC, address, 0);
            }
        }
    }
}

VOID HwClearWakePacketCapture(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->WakeCaptureStyle == 0 || !Adapter->WakeCaptureSupported) {
        return;
    }
    PmStepLock ext(&Adapter->ExtMacLock, TakeLock);
    // Bit 4 is cleared before the capture registers are wiped, and the other bits of the word are
    // kept.
    const USHORT status = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x17A, TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x17A, static_cast<USHORT>(status & ~0x0010), TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x52A, 0, TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x52C, 0, TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x52E, 0, TakeLock);
    // Clears 32 dwords, the 128 bytes from 0x530 to 0x5AF.
    for (ULONG address = 0x530; address <= 0x5AC; address += 4) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, address, 0, TakeLock);
    }
}

VOID HwSetupRxForSleepOldChip(PMP_ADAPTER Adapter)
{
    PUCHAR first = static_cast<PUCHAR>(Adapter->RxDescVa[0]);
    if (first != nullptr) {
        // The first descriptor is copied aside before being zeroed, because its contents are
        // needed to rebuild it and would otherwise be lost. Without a descriptor ring the step is
        // skipped and the registers are still set.
        NdisMoveMemory(Adapter->SavedRxDesc0, first, sizeof(Adapter->SavedRxDesc0));
        NdisZeroMemory(first, sizeof(Adapter->SavedRxDesc0));
    }
    // RDBSize starts at bit 8: a value of 6 gives 0xE60D. Values above 0x1F would run into the
    // fixed bits 13 to 15.
    HwWriteReg32(Adapter, ReceiveConfigReg, (static_cast<ULONG>(Adapter->RDBSize) << 8) | OldChipRxConfigBits);
    HwWriteReg16(Adapter, InterruptMaskReg, 0);
    HwWriteReg8(Adapter, CommandReg, CommandReceiverOnly);
    // Waits at most 100 times 10 us, about 1 ms. A timeout is not reported: the receiver-only
    // command below is written either way.
    for (ULONG poll = 0; poll < OldChipRxPolls; ++poll) {
        if (HwReadReg16(Adapter, InterruptStatusReg) & RxFifoEmptyStatus) {
            break;
        }
        NdisStallExecution(OldChipRxPollUs);
    }
    HwWriteReg8(Adapter, CommandReg, CommandReceiverOnly);
}
