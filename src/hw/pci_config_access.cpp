// PCI configuration space as the chip sees it (functions 0-7, extended space included) through
// PciConfigCmdReg / PciConfigDataReg, single configuration bytes through that window or the bus
// interface, and the combo-chip partner flag.

#include "hw/channel.h"

namespace {

// The window serves other functions only on chips that coordinate with a partner function.
ULONG EffectiveFunction(PMP_ADAPTER Adapter, ULONG Function)
{
    return Adapter->ComboCfgFunction != 0 ? Function : 0;
}

// The window needs a pause after the previous configuration access before it takes a command.
constexpr ULONG PciWindowSettleUs = 10;

BOOLEAN BusWriteAllowed(PMP_ADAPTER Adapter, ULONG Offset)
{
    // The Command register stays writable: without it the device could not be re-enabled.
    return !(Adapter->HwParaMask & HwParaMaskPciConfigWrite) || Offset == 4;
}

// Read-modify-write of a 1-4 byte configuration field through the bus interface; nothing is
// written unless every byte came back.
VOID BusModify(PMP_ADAPTER Adapter, ULONG Offset, ULONG Clear, ULONG Set, ULONG Length)
{
    if (Length == 0 || Length > sizeof(ULONG)) {
        return;
    }
    ULONG value = 0;
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, Length) !=
        Length) {
        return;
    }
    value = (value & ~Clear) | Set;
    if (BusWriteAllowed(Adapter, Offset)) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, Length);
    }
}

}  // namespace

ULONG HwComboFunction(PMP_ADAPTER Adapter)
{
    switch (Adapter->ComboCfgFunction) {
    case 1: return 2;
    case 3: return 1;
    default: return 0;
    }
}

BOOLEAN HwPciConfigReadChecked(PMP_ADAPTER Adapter, ULONG Function, ULONG Address,
                               BOOLEAN TakeLock, ULONG* Value)
{
    HwTraceEnter("HwPciConfigReadEx", Function << 16 | (Address & 0xFFFF), 0);
    const ULONG function = EffectiveFunction(Adapter, Function);
    if (HwIsIoErrorActive(Adapter) || function > 7) {
        *Value = 0xFFFFFFFF;
        HwTraceExit("HwPciConfigReadEx", *Value);
        return FALSE;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard, TRUE)) {
        *Value = 0;
        HwTraceExit("HwPciConfigReadEx", *Value);
        return FALSE;
    }
    KeStallExecutionProcessor(PciWindowSettleUs);
    HwWriteReg32(Adapter, PciConfigCmdReg, function << PciConfigFunctionShift | (Address & 0xFFFF));
    ULONG last;
    const BOOLEAN ready = HwChannelPoll(Adapter, PciConfigCmdReg, DoorFlag, TRUE, &last);
    if (ready) {
        *Value = HwReadReg32(Adapter, PciConfigDataReg);
    } else {
        *Value = 0xFFFFFFFF;
        SetHwIoErr(Adapter, HwIoReasonPciConfigRead, 0);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwPciConfigReadEx", *Value);
    HwChannelTail();
    return ready;
}

// 0xFFFFFFFF while the latch holds, for a function above 7 and after a time-out; 0 in D3
// (tested whenever access is serialised, with or without the lock).
ULONG HwPciConfigReadEx(PMP_ADAPTER Adapter, ULONG Function, ULONG Address, BOOLEAN TakeLock)
{
    ULONG value;
    HwPciConfigReadChecked(Adapter, Function, Address, TakeLock, &value);
    return value;
}

ULONG HwPciConfigRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock)
{
    return HwPciConfigReadEx(Adapter, HwComboFunction(Adapter), Address, TakeLock);
}

// Like every other body, honours TakeLock FALSE: callers that already hold the access lock
// (or run where no lock may be taken) must not have it taken again.
VOID HwPciConfigWriteEx(PMP_ADAPTER Adapter, ULONG Function, ULONG Address, ULONG Value,
                        BOOLEAN TakeLock)
{
    HwTraceEnter("HwPciConfigWriteEx", Function << 16 | (Address & 0xFFFF), Value);
    const ULONG function = EffectiveFunction(Adapter, Function);
    if ((Adapter->HwParaMask & HwParaMaskPciConfigWrite) || function > 7 ||
        HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard, TRUE)) {
        return;
    }
    KeStallExecutionProcessor(PciWindowSettleUs);
    HwWriteReg32(Adapter, PciConfigDataReg, Value);
    HwWriteReg32(Adapter, PciConfigCmdReg,
                 DoorFlag | function << PciConfigFunctionShift | (Address & 0xFFFF));
    ULONG last;
    if (!HwChannelPoll(Adapter, PciConfigCmdReg, DoorFlag, FALSE, &last)) {
        SetHwIoErr(Adapter, HwIoReasonPciConfigWrite, 0);
    }
    HwAccessEnd(Adapter, &guard);
    HwTraceExit("HwPciConfigWriteEx", 0);
    HwChannelTail();
}

VOID HwPciConfigWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    HwPciConfigWriteEx(Adapter, HwComboFunction(Adapter), Address, Value, TakeLock);
}

UCHAR HwPciConfigReadByte(PMP_ADAPTER Adapter, ULONG Offset, BOOLEAN TakeLock)
{
    if (Adapter->PciConfigViaChip) {
        HW_SEQ_LOCK config;
        HwSeqLockAcquire(&config, &Adapter->PciConfigLock, TakeLock);
        const ULONG dword =
            HwPciConfigReadEx(Adapter, 0, (Offset & 0xFFFC) | DoorByteEnableAll, TakeLock);
        HwSeqLockRelease(&config);
        return static_cast<UCHAR>(dword >> (8 * (Offset & 3)));
    }
    UCHAR value = 0;
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &value, 1) != 1) {
        return 0;
    }
    return value;
}

// Through the chip window the byte is merged into its dword; a dword that could not be read
// is not written back, so a failed read never spreads all ones over its neighbours.
VOID HwPciConfigWriteByte(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Value, BOOLEAN TakeLock)
{
    if (Adapter->PciConfigViaChip) {
        HW_SEQ_LOCK config;
        HwSeqLockAcquire(&config, &Adapter->PciConfigLock, TakeLock);
        const ULONG address = (Offset & 0xFFFC) | DoorByteEnableAll;
        ULONG dword;
        if (HwPciConfigReadChecked(Adapter, 0, address, TakeLock, &dword)) {
            const ULONG shift = 8 * (Offset & 3);
            dword = (dword & ~(0xFFu << shift)) | static_cast<ULONG>(Value) << shift;
            HwPciConfigWriteEx(Adapter, 0, address, dword, TakeLock);
        }
        HwSeqLockRelease(&config);
        return;
    }
    if (BusWriteAllowed(Adapter, Offset)) {
        NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, Offset, &Value, 1);
    }
}

VOID HwPciConfigClearBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Mask, ULONG Length)
{
    BusModify(Adapter, Offset, Mask, 0, Length);
}

VOID HwPciConfigSetBits(PMP_ADAPTER Adapter, ULONG Offset, ULONG Bits, ULONG Length)
{
    BusModify(Adapter, Offset, 0, Bits, Length);
}

VOID HwComboClearFlag1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->ComboType == 0 || !Adapter->ComboActive) {
        return;
    }
    const ULONG address = Adapter->ComboType == 1 ? 0xF744 : 0xF750;
    const ULONG bit = Adapter->ComboType == 1 ? (1u << 16) : (1u << 24);
    ULONG value;
    if (HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), address, TakeLock, &value)) {
        HwPciConfigWrite(Adapter, address, value & ~bit, TakeLock);
    }
}
