// PCI power state and PME: the driver moves its function between D0 and D3hot itself and
// clears the PME status before arming wake.

#include "hw/pci_power_state.h"
#include "hw/channel.h"

namespace {

// Where each chip family keeps its PMCSR. The PCI chips have their capability at 0xDC, the
// early PCI Express chips are written as a whole word, the rest byte by byte.
constexpr ULONG PciPmcsrPci = 0xE0;
constexpr ULONG PciPmcsrHighPci = 0xE1;
constexpr ULONG PciPmcsrExpress = 0x44;
constexpr ULONG PciPmcsrHighExpress = 0x45;
constexpr ULONG PciCommandReg = 0x04;
constexpr UCHAR PciPowerStateBits = 0x03;
constexpr USHORT PciPmcsrD3AndPmeEnable = 0x0103;
constexpr USHORT PciPmcsrPmeEnable = 0x0100;
constexpr UCHAR PciCommandIoMemMaster = 0x07;
constexpr USHORT PciCommandBusMaster = 0x0004;

enum class PmcsrForm { None, PciWord, ExpressWord, ExpressByte };

PmcsrForm FormOf(ULONG Chip)
{
    if (Chip >= 2 && Chip <= 6) return PmcsrForm::PciWord;
    if (Chip == 7 || Chip == 8 || (Chip >= 10 && Chip <= 12)) return PmcsrForm::ExpressWord;
    if (Chip == 0 || Chip == 9 || (Chip >= 13 && Chip <= 62)) return PmcsrForm::ExpressByte;
    return PmcsrForm::None;
}

BOOLEAN CfgRead(PMP_ADAPTER Adapter, ULONG Offset, PVOID Value, ULONG Length)
{
    NdisStallExecution(1);
    const ULONG got = NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, Value, Length);
    NdisStallExecution(1);
    return got == Length;
}

// The power-state writes stop at HwParaMask bit 3; the command register write does not.
VOID CfgWrite(PMP_ADAPTER Adapter, ULONG Offset, PVOID Value, ULONG Length, BOOLEAN Maskable)
{
    if (Maskable && (Adapter->HwParaMask & HwParaMaskPciConfigWrite)) {
        return;
    }
    NdisStallExecution(1);
    NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, Value, Length);
    NdisStallExecution(1);
}

VOID SetDevicePowerState(PMP_ADAPTER Adapter, UCHAR State, BOOLEAN TakeLock)
{
    if (TakeLock) {
        const BOOLEAN raised = HwSpinLockAcquire(&Adapter->HwAccessLock);
        Adapter->DevicePowerState = State;
        HwSpinLockRelease(&Adapter->HwAccessLock, raised);
    } else {
        Adapter->DevicePowerState = State;
    }
}

VOID EnterD0(PMP_ADAPTER Adapter, PmcsrForm Form, BOOLEAN TakeLock)
{
    if (Form == PmcsrForm::ExpressWord) {
        USHORT pmcsr = 0;
        if (CfgRead(Adapter, PciPmcsrExpress, &pmcsr, 2)) {
            pmcsr = static_cast<USHORT>(pmcsr & ~PciPowerStateBits);
            CfgWrite(Adapter, PciPmcsrExpress, &pmcsr, 2, TRUE);
        }
    } else {
        const ULONG offset = Form == PmcsrForm::PciWord ? PciPmcsrPci : PciPmcsrExpress;
        UCHAR state = 0;
        if (CfgRead(Adapter, offset, &state, 1)) {
            state = static_cast<UCHAR>(state & ~PciPowerStateBits);
            // Written twice: some bridges drop the first configuration write after D3hot.
            CfgWrite(Adapter, offset, &state, 1, TRUE);
            CfgWrite(Adapter, offset, &state, 1, TRUE);
        }
    }
    UCHAR command = PciCommandIoMemMaster;
    if (Form == PmcsrForm::ExpressByte && (Adapter->SavedPciCommand & PciCommandIoMemMaster) == PciCommandIoMemMaster) {
        command = static_cast<UCHAR>(Adapter->SavedPciCommand);
    }
    CfgWrite(Adapter, PciCommandReg, &command, 1, FALSE);
    SetDevicePowerState(Adapter, 0, TakeLock);
}

VOID EnterD3Hot(PMP_ADAPTER Adapter, PmcsrForm Form, BOOLEAN TakeLock)
{
    // No register access may start once the function is on its way to D3.
    SetDevicePowerState(Adapter, 3, TakeLock);
    if (Form == PmcsrForm::ExpressByte) {
        UCHAR state = 0;
        if (CfgRead(Adapter, PciPmcsrExpress, &state, 1)) {
            state = static_cast<UCHAR>(state | PciPowerStateBits);
            CfgWrite(Adapter, PciPmcsrExpress, &state, 1, TRUE);
        }
        return;
    }
    const ULONG offset = Form == PmcsrForm::PciWord ? PciPmcsrPci : PciPmcsrExpress;
    USHORT pmcsr = 0;
    if (CfgRead(Adapter, offset, &pmcsr, 2)) {
        // The PCI chips arm PME together with D3hot; the others keep PME_En as it is.
        pmcsr = static_cast<USHORT>(pmcsr | (Form == PmcsrForm::PciWord ? PciPmcsrD3AndPmeEnable : PciPowerStateBits));
        CfgWrite(Adapter, offset, &pmcsr, 2, TRUE);
    }
}

}  // namespace

VOID HwSetPciPowerState(PMP_ADAPTER Adapter, ULONG State, BOOLEAN TakeLock)
{
    const PmcsrForm form = FormOf(Adapter->ChipType);
    if (form == PmcsrForm::None) {
        return;
    }
    if (State == 0) {
        EnterD0(Adapter, form, TakeLock);
    } else if (State == 3) {
        EnterD3Hot(Adapter, form, TakeLock);
    }
}

BOOLEAN HwPciConfigReachesPmcsr(PMP_ADAPTER Adapter, ULONG Offset, ULONG Width)
{
    const PmcsrForm form = FormOf(Adapter->ChipType);
    if (form == PmcsrForm::None) {
        return FALSE;
    }
    // The state bits and PME_En in the low byte, the PME status in the high one.
    const ULONG pmcsr = form == PmcsrForm::PciWord ? PciPmcsrPci : PciPmcsrExpress;
    return Offset < pmcsr + 2 && Offset + Width > pmcsr;
}

BOOLEAN HwPciFunctionSleeps(PMP_ADAPTER Adapter)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        return FALSE;
    }
    const UCHAR state = HwReadPciPowerState(Adapter);
    return state != HW_PCI_FUNCTION_GONE && state != 0;
}

UCHAR HwReadPciPowerState(PMP_ADAPTER Adapter)
{
    const PmcsrForm form = FormOf(Adapter->ChipType);
    if (form == PmcsrForm::None) {
        return 0;
    }
    USHORT pmcsr = 0;
    const ULONG offset = form == PmcsrForm::PciWord ? PciPmcsrPci : PciPmcsrExpress;
    // A plain read: it changes nothing, so it needs none of the pauses around the power-state
    // writes. All ones is no power state: the device is gone.
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, offset, &pmcsr, 2) != 2 || pmcsr == 0xFFFF) {
        return HW_PCI_FUNCTION_GONE;
    }
    return static_cast<UCHAR>(pmcsr & PciPowerStateBits);
}

VOID HwClearPmeStatus(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    const BOOLEAN wordForm = chip == 7 || chip == 8 || (chip >= 10 && chip <= 12);
    for (int pass = 0; pass < 2; ++pass) {
        // PME status is write-one-to-clear: writing back what was read clears it.
        if (wordForm) {
            USHORT pmcsr = 0;
            if (CfgRead(Adapter, PciPmcsrExpress, &pmcsr, 2)) {
                CfgWrite(Adapter, PciPmcsrExpress, &pmcsr, 2, TRUE);
            }
        } else {
            const ULONG offset = Adapter->IsPciExpress ? PciPmcsrHighExpress : PciPmcsrHighPci;
            UCHAR high = 0;
            if (CfgRead(Adapter, offset, &high, 1)) {
                CfgWrite(Adapter, offset, &high, 1, TRUE);
            }
        }
    }
}

VOID HwSavePciPmeEnable(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (chip == 7 || chip == 8 || (chip >= 10 && chip <= 12)) {
        USHORT pmcsr = 0;
        if (CfgRead(Adapter, PciPmcsrExpress, &pmcsr, 2)) {
            Adapter->SavedPciPmeEnable = (pmcsr & PciPmcsrPmeEnable) ? 1 : 0;
        }
    } else if (chip == 9 || chip == 13) {
        UCHAR high = 0;
        if (CfgRead(Adapter, PciPmcsrHighExpress, &high, 1)) {
            Adapter->SavedPciPmeEnable = high & 0x01;
        }
    }
}

BOOLEAN HwSleepStopsBusMaster(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    return chip == 7 || chip == 8 || chip == 10 || chip == 11;
}

VOID HwStopBusMasterForSleep(PMP_ADAPTER Adapter)
{
    USHORT command = 0;
    if (!CfgRead(Adapter, PciCommandReg, &command, 2) || !(command & PciCommandBusMaster)) {
        return;
    }
    command = static_cast<USHORT>(command & ~PciCommandBusMaster);
    CfgWrite(Adapter, PciCommandReg, &command, 2, FALSE);
}
