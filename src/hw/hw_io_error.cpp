// Hardware I/O error latch, and recovery of a PCI configuration or MSI-X table that the
// platform lost behind the driver's back (a device powered off without telling the driver).

#include "hw/hw_io_error.h"
#include "hw/channel.h"
#include "hw/pci_power_state.h"
#include "hw_access.h"

namespace {
constexpr USHORT PciCommandBusMaster = 0x0004;
}  // namespace

VOID SetHwIoErr(PMP_ADAPTER Adapter, ULONG Reason, ULONG Version)
{
    MpDebugPrint(MP_TRACE, "====> SetHwIoErr\n");

    // A function in D1-D3 answers its registers with all ones: an access that ran out then was
    // refused because the function sleeps, and says nothing about the device. Latched, it
    // would block the hardware for good after the return to D0; the reason is still recorded
    // for the diagnostic queries. (A restore is no failure.)
    const BOOLEAN RestoreOnly =
        Version == 1 && (Reason & ~(HwIoReasonV2PciConfigRestored | HwIoReasonV2MsixRestored)) == 0;
    const BOOLEAN Asleep = !RestoreOnly && HwPciFunctionSleeps(Adapter);
    if (Asleep) {
        MpDebugPrint(MP_ERROR, "HwIoReason 0x%x not latched: the function is in a low-power state\n", Reason);
    }

    if (!Asleep && !(Adapter->HwParaMask & HwParaMaskNoLatch)) {
        // A firmware that is merely slow, or a restore that worked, must not block the hardware.
        if (Version == 0 && !(Reason & HwIoReasonFwHandshake)) {
            Adapter->HwIoErrorLatched = 1;
        } else if (Version == 1 && !(Reason & (HwIoReasonV2PciConfigRestored | HwIoReasonV2MsixRestored))) {
            Adapter->HwIoErrorLatched = 1;
        }
    }

    // Reasons come from any accessor on any processor: an atomic OR loses none of them.
    if (Version == 0) {
        InterlockedOr(reinterpret_cast<volatile LONG*>(&Adapter->HwIoStatusV1), (LONG)Reason);
        for (ULONG n = 0; n < 32; n++) {
            if (Reason & (1u << n)) {
                Adapter->HwIoErrV1Flags[n] = 1;
            }
        }
        MpDebugPrint(MP_ERROR, "HwIoErrV1 Occur, HwIoReason =0x%x\n", Reason);
    } else if (Version == 1) {
        ULONG Known = Reason & 0x7;
        InterlockedOr(reinterpret_cast<volatile LONG*>(&Adapter->HwIoStatusV2), (LONG)Known);
        for (ULONG n = 0; n < 3; n++) {
            if (Known & (1u << n)) {
                Adapter->HwIoErrV2Flags[n] = 1;
            }
        }
        MpDebugPrint(MP_ERROR, "HwIoErrV2 Occur, HwIoReason =0x%x\n", Reason);
    }

    MpDebugPrint(MP_TRACE, "<==== SetHwIoErr\n");
}

BOOLEAN HwIsIoErrorActive(PMP_ADAPTER Adapter)
{
    return Adapter->HwIoBlockDisabled == 0 && Adapter->HwIoErrorLatched == 1;
}

// One configuration write through the bus interface, each after a 1 us stall.
static VOID MpRestoreConfig(PMP_ADAPTER Adapter, ULONG Offset, const void* Value, ULONG Length)
{
    NICDelayUs(1);
    NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, const_cast<void*>(Value), Length);
}

BOOLEAN HwRestoreLostPciConfigSpace(PMP_ADAPTER Adapter)
{
    if (!Adapter->IsPciExpress || !Adapter->PciConfigCheckEnabled) {
        return FALSE;
    }

    // The command word is the canary: a device that lost its configuration reads it as reset.
    // Until the D0 entry puts it back, a sleep that switched bus mastering off leaves the saved
    // word without that bit.
    const BOOLEAN SleepStoppedBusMaster =
        (MpAdapterFlags(Adapter) & fMP_ADAPTER_LOW_POWER) && HwSleepStopsBusMaster(Adapter);
    const USHORT Intact = SleepStoppedBusMaster ? static_cast<USHORT>(Adapter->SavedPciCommand & ~PciCommandBusMaster)
                                                : Adapter->SavedPciCommand;
    USHORT Command = 0;
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, 0x04, &Command, 2) != 2 ||
        Command == Intact) {
        return FALSE;
    }

    // The function was reset with its configuration: its registers are at their power-on values
    // too, ring bases 0. Marked before the window opens again, so that no engine is started on
    // that state (it would read and write host memory from address 0) until the chip is
    // programmed again.
    MP_SET_FLAG(Adapter, fMP_ADAPTER_REGISTERS_LOST);
    const auto& Saved = Adapter->SavedPciConfig;
    MpRestoreConfig(Adapter, 0x04, &Adapter->SavedPciCommand, 2);
    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        MpRestoreConfig(Adapter, 0x10, &Saved.Bar0Low, 2);
        for (ULONG i = 0; i < 4; i++) {
            MpRestoreConfig(Adapter, 0x18 + 4 * i, &Saved.Bar[i], 4);
        }
        MpRestoreConfig(Adapter, 0x3C, &Saved.InterruptLine, 1);
        MpRestoreConfig(Adapter, 0x2C, &Saved.Subsystem, 4);
        MpRestoreConfig(Adapter, 0x164, &Saved.Ext164, 4);
        MpRestoreConfig(Adapter, 0x168, &Saved.Ext168, 4);
    }

    NICDelayUs(1);
    // The device answers again: lift the I/O block for good.
    Adapter->HwIoBlockDisabled = 1;
    SetHwIoErr(Adapter, HwIoReasonV2PciConfigRestored, 1);

    if (!Adapter->MsiInUse) {
        return TRUE;
    }

    if (!(Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        for (ULONG i = 0; i < 3; i++) {
            MpRestoreConfig(Adapter, Adapter->MsixCapOffset + 4 * i, &Adapter->MsixCapDwords[i], 4);
        }
    }
    return TRUE;
}

BOOLEAN HwRecoverLostPciConfig(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!HwRestoreLostPciConfigSpace(Adapter)) {
        return FALSE;
    }
    if (Adapter->MsiInUse) {
        NICDelayUs(1);
        HwRestoreMsixTable(Adapter, TakeLock);
    }
    return TRUE;
}

// Entries of the MSI-X table that have a saved copy.
static ULONG MpSavedMsixEntries(PMP_ADAPTER Adapter)
{
    return Adapter->MsixTableSize < MP_MSIX_SAVED_ENTRIES ? Adapter->MsixTableSize : MP_MSIX_SAVED_ENTRIES;
}

// MSI-X table entry layout, 16 bytes each: address low, address high, data, vector control.
constexpr ULONG MSIX_ENTRY_SIZE = 16;

VOID HwSaveMsixTable(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    NdisZeroMemory(Adapter->MsixSavedTable, sizeof(Adapter->MsixSavedTable));
    Adapter->MsixSavedTable[0][0] = Adapter->MsiMessageAddress[0];
    Adapter->MsixSavedTable[0][1] = Adapter->MsiMessageAddress[1];
    Adapter->MsixSavedTable[0][2] = Adapter->MsiMessageData;
    Adapter->MsixSavedTable[0][3] = 0;  // unmasked

    // The other entries were never granted; what they hold now (masked, unused) is what a
    // restore must put back, not a copy of the granted message.
    for (ULONG e = 1; e < MpSavedMsixEntries(Adapter); e++) {
        for (ULONG w = 0; w < 4; w++) {
            HW_SEQ_LOCK Held;
            HwSeqLockAcquire(&Held, &Adapter->ExtMacLock, TakeLock);
            Adapter->MsixSavedTable[e][w] =
                HwExtMacReadEx(Adapter, EXT_MAC_SPACE_MSIX, e * MSIX_ENTRY_SIZE + w * 4, TakeLock);
            HwSeqLockRelease(&Held);
        }
    }
}

BOOLEAN HwRestoreMsixTable(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->InterruptType != 2 || !Adapter->MsiInUse) {
        return FALSE;
    }
    if (Adapter->MsiMessageAddress[0] == 0 && Adapter->MsiMessageAddress[1] == 0 &&
        Adapter->MsiMessageData == 0) {
        return FALSE;   // no granted message was recorded
    }
    // Start-up arms the check with the grant and restores right away: the first restore takes
    // the copies, while the table still holds what the system programmed.
    const ULONG* Saved = Adapter->MsixSavedTable[0];
    if (Saved[0] == 0 && Saved[1] == 0 && Saved[2] == 0 && Saved[3] == 0) {
        HwSaveMsixTable(Adapter, TakeLock);
    }

    BOOLEAN Changed = FALSE;
    for (ULONG e = 0; e < MpSavedMsixEntries(Adapter); e++) {
        for (ULONG w = 0; w < 4; w++) {
            const ULONG Address = e * MSIX_ENTRY_SIZE + w * 4;
            HW_SEQ_LOCK Held;
            HwSeqLockAcquire(&Held, &Adapter->ExtMacLock, TakeLock);
            if (HwExtMacReadEx(Adapter, EXT_MAC_SPACE_MSIX, Address, TakeLock) != Adapter->MsixSavedTable[e][w]) {
                HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MSIX, Address, Adapter->MsixSavedTable[e][w], TakeLock);
                Changed = TRUE;
            }
            HwSeqLockRelease(&Held);
        }
    }

    if (Changed) {
        SetHwIoErr(Adapter, HwIoReasonV2MsixRestored, 1);
    }
    return Changed;
}
