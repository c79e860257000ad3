// The indirect-access channel: locks and gates every door applies, the shared poll, byte lanes,
// odd-address composition, the accessor trace, and the port path to EepromCommandReg.

#include "hw/channel.h"

// --- spin locks ----------------------------------------------------------------------------

BOOLEAN HwSpinLockAcquire(PNDIS_SPIN_LOCK Lock)
{
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        NdisDprAcquireSpinLock(Lock);
        return FALSE;
    }
    NdisAcquireSpinLock(Lock);
    return TRUE;
}

VOID HwSpinLockRelease(PNDIS_SPIN_LOCK Lock, BOOLEAN Raised)
{
    if (Raised) {
        NdisReleaseSpinLock(Lock);
    } else {
        NdisDprReleaseSpinLock(Lock);
    }
}

VOID HwSeqLockAcquire(HW_SEQ_LOCK* Held, PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock)
{
    Held->Lock = nullptr;
    Held->Raised = FALSE;
    if (TakeLock) {
        Held->Raised = HwSpinLockAcquire(Lock);
        Held->Lock = Lock;
    }
}

VOID HwSeqLockRelease(HW_SEQ_LOCK* Held)
{
    if (Held->Lock != nullptr) {
        HwSpinLockRelease(Held->Lock, Held->Raised);
        Held->Lock = nullptr;
    }
}

// --- the access lock and the D3 refusal ----------------------------------------------------

BOOLEAN HwAccessLocksAllowed(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    return TakeLock && !(MpHaltShutdownState(Adapter) & MP_HALT_STATE_CRASH);
}

BOOLEAN HwAccessBegin(PMP_ADAPTER Adapter, BOOLEAN TakeLock, HW_ACCESS_GUARD* Guard,
                      BOOLEAN AlwaysTestD3)
{
    Guard->Held = FALSE;
    Guard->Raised = FALSE;
    if (!Adapter->HwAccessSerialize) {
        return TRUE;
    }
    if (HwAccessLocksAllowed(Adapter, TakeLock)) {
        Guard->Raised = HwSpinLockAcquire(&Adapter->HwAccessLock);
        Guard->Held = TRUE;
    }
    // The device may have gone to D3 while we waited for the lock: touching the window then
    // would reach a powered-down function.
    if ((Guard->Held || AlwaysTestD3) && Adapter->DevicePowerState == 3) {
        HwAccessEnd(Adapter, Guard);
        return FALSE;
    }
    return TRUE;
}

VOID HwAccessEnd(PMP_ADAPTER Adapter, HW_ACCESS_GUARD* Guard)
{
    if (Guard->Held) {
        HwSpinLockRelease(&Adapter->HwAccessLock, Guard->Raised);
        Guard->Held = FALSE;
    }
}

VOID HwI2cBracketEnter(PMP_ADAPTER Adapter, BOOLEAN TakeLock, HW_I2C_BRACKET* Bracket)
{
    Bracket->Active = (Adapter->ChipType == 53 || Adapter->ChipType == 54);
    Bracket->Lock.Lock = nullptr;
    if (!Bracket->Active) {
        return;
    }
    // On these chips the two-wire pin register shares logic with the PHY-side doors; bit 1
    // must be low while such a door is in use.
    HwSeqLockAcquire(&Bracket->Lock, &Adapter->I2cEepromRegLock,
                     HwAccessLocksAllowed(Adapter, TakeLock));
    HwWriteReg8(Adapter, I2cEepromReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, I2cEepromReg) & ~I2cBracketBit));
}

VOID HwI2cBracketLeave(PMP_ADAPTER Adapter, HW_I2C_BRACKET* Bracket)
{
    if (!Bracket->Active) {
        return;
    }
    HwWriteReg8(Adapter, I2cEepromReg,
                static_cast<UCHAR>(HwReadReg8(Adapter, I2cEepromReg) | I2cBracketBit));
    HwSeqLockRelease(&Bracket->Lock);
    Bracket->Active = FALSE;
}

// --- the polled channel --------------------------------------------------------------------

BOOLEAN HwChannelPoll(PMP_ADAPTER Adapter, ULONG Register, ULONG FlagMask, BOOLEAN WantSet,
                      ULONG* LastValue, HW_DOOR_READER Reader)
{
    const ULONG bound = Adapter->CHNLWCnt != 0 ? Adapter->CHNLWCnt : 20000;
    const ULONG waitUs = Adapter->CHNLWTime;
    ULONG value = 0;

    for (ULONG count = 0; count < bound; ++count) {
        if (waitUs != 0) {
            NICDelayUs(waitUs);
        } else {
            KeStallExecutionProcessor(1);
        }
        value = Reader != nullptr ? Reader(Adapter, Register) : HwReadReg32(Adapter, Register);
        const BOOLEAN flagSet = (value & FlagMask) != 0;
        if (flagSet == WantSet) {
            *LastValue = value;
            return TRUE;
        }
        // A door that reads all ones is a device that no longer answers (its configuration
        // lost, or gone): the flag can never clear, and the caller may be at DISPATCH_LEVEL.
        if (value == DoorNotAnswering) {
            break;
        }
    }
    *LastValue = value;
    return FALSE;
}

VOID HwChannelTail()
{
    KeStallExecutionProcessor(HwChannelTailUs);
}

ULONG HwByteEnables(ULONG Size, ULONG Lane)
{
    // A word at lane 3 has only its low byte inside the dword: the door carries one byte.
    static constexpr UCHAR WordEnables[4] = {0x3, 0x6, 0xC, 0x8};
    Lane &= 3;
    if (Size == 1) {
        return 1u << Lane;
    }
    if (Size == 2) {
        return WordEnables[Lane];
    }
    return 0xF;
}

// --- composed OCP accesses -----------------------------------------------------------------

USHORT HwOcpComposedRead(PMP_ADAPTER Adapter, ULONG Address, BOOLEAN TakeLock, HW_OCP_READ Read)
{
    if ((Address & 1) == 0) {
        return Read(Adapter, Address, TakeLock);
    }
    const USHORT low = Read(Adapter, Address, TakeLock);
    const USHORT high = Read(Adapter, Address + 1, TakeLock);
    return static_cast<USHORT>((low >> 8) | ((high & 0xFF) << 8));
}

VOID HwOcpComposedWrite(PMP_ADAPTER Adapter, ULONG Address, USHORT Value, BOOLEAN TakeLock,
                        HW_OCP_READ Read, HW_OCP_WRITE Write)
{
    if ((Address & 1) == 0) {
        Write(Adapter, Address, Value, TakeLock);
        return;
    }
    const USHORT first = Read(Adapter, Address, TakeLock);
    Write(Adapter, Address, static_cast<USHORT>((first & 0x00FF) | ((Value & 0xFF) << 8)),
          TakeLock);
    const USHORT second = Read(Adapter, Address + 1, TakeLock);
    Write(Adapter, Address + 1, static_cast<USHORT>((second & 0xFF00) | (Value >> 8)), TakeLock);
}

// --- accessor trace ------------------------------------------------------------------------

VOID HwTraceEnter(const char* Accessor, ULONG Address, ULONG Value)
{
    MpDebugPrint(5, "====> %s 0x%x 0x%x\n", Accessor, Address, Value);
}

VOID HwTraceExit(const char* Accessor, ULONG Result)
{
    MpDebugPrint(5, "<==== %s 0x%x\n", Accessor, Result);
}

// --- the port path to EepromCommandReg -----------------------------------------------------

UCHAR HwEepromCmdRead(PMP_ADAPTER Adapter)
{
    UCHAR value;
    if (Adapter->PortOffset != nullptr) {
        const ULONG port = Adapter->IoBaseAddress + EepromCommandPortOffset;
#if QXE_X86
        value = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(port)));
#else
        value = __inbyte(static_cast<USHORT>(port));
#endif
    } else {
        value = HwReadReg8(Adapter, EepromCommandReg);
    }
    // The pins are sampled and driven in program order; nothing may be reordered around them.
    KeMemoryBarrier();
    return value;
}

VOID HwEepromCmdWrite(PMP_ADAPTER Adapter, UCHAR Value)
{
    if (Adapter->PortOffset != nullptr) {
        const ULONG port = Adapter->IoBaseAddress + EepromCommandPortOffset;
#if QXE_X86
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(port)), Value);
#else
        __outbyte(static_cast<USHORT>(port), Value);
#endif
    } else {
        HwWriteReg8(Adapter, EepromCommandReg, Value);
    }
    KeMemoryBarrier();
}
