// The keep-alive, wake-match and timer-wake sleep engine: its parameters go into the
// controller at low-power entry. Types 1 and 2 run code loaded at start-up and are started by
// the caller; types 3 and 4 receive their code here and are started at the end.

#include "firmware/sleep_offloads.h"
#include "firmware/mcu_images.h"
#include "firmware/sleep_engine_io.h"
#include "miniport/data_path_services.h"
#include "phy_mac/power_features.h"

using sleep_io::SeqLock;

namespace {

// A slot's length and port reach the engine only once its network information was given.
UCHAR SlotLength(PMP_ADAPTER Adapter, ULONG Slot)
{
    return (Adapter->KeepAliveSlotValid & (1u << Slot)) ? Adapter->KeepAliveLength[Slot] : 0;
}

USHORT SlotPort(PMP_ADAPTER Adapter, ULONG Slot)
{
    return (Adapter->KeepAliveSlotValid & (1u << Slot)) ? Adapter->KeepAlivePort[Slot] : 0;
}

USHORT SlotLengths(PMP_ADAPTER Adapter)
{
    return static_cast<USHORT>(SlotLength(Adapter, 1) << 8 | SlotLength(Adapter, 0));
}

VOID RawCode(PMP_ADAPTER Adapter, const IMAGE_WORDS& Code)
{
    for (ULONG i = 0; i < Code.Count; ++i) {
        MacOcpRawStore(Adapter, Code.FirstAddress + 2 * i, Code.Words[i]);
    }
}

// Types 1 and 2, after the common address block.
VOID ProgramOlderEngine(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x274,
                        static_cast<ULONG>(SlotPort(Adapter, 1)) << 16 | SlotPort(Adapter, 0), TakeLock);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xCB48, SlotLengths(Adapter));
        MacOcpRawStore(Adapter, 0xCB4A, Adapter->WakeMatchLength);
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        const USHORT de = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, static_cast<USHORT>((de & 0x0001) | 0x315E), TakeLock);
    }
    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    const BOOLEAN type1 = Adapter->KeepAliveOffloadStyle == 1;
    if (type1) {
        // Type 1 has no timer mode.
        MacOcpRawStore(Adapter, 0xCB52, 0x0001);
    }
    sleep_io::RawBytes(Adapter, 0xCB54, Adapter->WakeMatchData, 120);
    sleep_io::RawBytes(Adapter, 0xCA80, Adapter->KeepAlivePacket[0], 100);
    sleep_io::RawBytes(Adapter, 0xCAE4, Adapter->KeepAlivePacket[1], 100);
    if (!type1) {
        // The caller's adapter lock keeps the timer request out while this is read.
        MacOcpRawStore(Adapter, 0xC8CA, static_cast<USHORT>(Adapter->TimerWakeValue / 1000));
        if (Adapter->KeepAliveRequestB) {
            MacOcpRawStore(Adapter, 0xC8C8, 0x0001);
        } else if (Adapter->KeepAliveRequestA) {
            MacOcpRawStore(Adapter, 0xCB52, 0x0001);
        }
    }
    MacOcpRawStore(Adapter, 0xCB50, 0x0000);
    if (!type1) {
        MacOcpRawStore(Adapter, 0xC8CC, 0x0000);
    }
}

// Types 3 and 4, after the common address block.
VOID ProgramNewerEngine(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const BOOLEAN type3 = Adapter->KeepAliveOffloadStyle == 3;
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xD2E8, 0x0000);
        MacOcpRawStore(Adapter, 0xD2F0, 0x0000);
        if (type3) {
            MacOcpRawStore(Adapter, 0xC0BC, 0x0000);
        } else {
            MacOcpRawStore(Adapter, 0xC0C4, 0x00FF);
        }
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        if (Adapter->KeepAliveSlotValid & 0x01) {
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2C2, Adapter->KeepAlivePort[0], TakeLock);
        }
        if (Adapter->KeepAliveSlotValid & 0x02) {
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2C4, Adapter->KeepAlivePort[1], TakeLock);
        }
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x176, 0x0860, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x178, 0x0060, TakeLock);
        sleep_io::ExtMacWordOr(Adapter, 0xDE, 0x0400, TakeLock);
    }
    ULONG timer;
    {
        // The timer request writes the value under PmLock.
        SeqLock pm(&Adapter->PmLock, TakeLock);
        timer = Adapter->TimerWakeValue / 1000;
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xD2E6, static_cast<USHORT>(timer));
        MacOcpRawStore(Adapter, 0xD2EA, 0x0029);
        MacOcpRawStore(Adapter, 0xD2EC, 0x0005);
        MacOcpRawStore(Adapter, 0xD2EE, 0x0002);
    }
    HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) & ~0x40));
    Adapter->SleepOffloadUsesCsrF2Bit6 = 1;
    HwWriteReg8(Adapter, CtrlRegF2, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF2) & ~0x40));
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacWordAnd(Adapter, 0x5F0, 0xFFF0, TakeLock);
    }
    HwSetControlWordBit6(Adapter);
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE8DE, static_cast<USHORT>(HwMacOcpRead(Adapter, 0xE8DE, TakeLock) | 0x4000), TakeLock);
    }
    HwClearMacOcpFC26Block(Adapter, TakeLock);
    HwLoadMcuPatchKeepAliveV3(Adapter, TakeLock);

    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    MacOcpRawStore(Adapter, 0x6802, SlotLengths(Adapter));
    MacOcpRawStore(Adapter, 0x6800, Adapter->WakeMatchLength);
    // The newer engines take 108 bytes of match data, not 120.
    sleep_io::RawBytes(Adapter, 0x6808, Adapter->WakeMatchData, 108);
    sleep_io::RawBytes(Adapter, 0x6880, Adapter->KeepAlivePacket[0], 100);
    sleep_io::RawBytes(Adapter, 0x68E4, Adapter->KeepAlivePacket[1], 100);
    const IMAGE_STORES& hooks = type3 ? McuKeepAliveV3Type3PatchStores : McuKeepAliveV3Type4PatchStores;
    for (ULONG i = 0; i < hooks.Count; ++i) {
        USHORT value = hooks.Stores[i].Value;
        // In the timer mode type 3 leaves the keep-alive send hook off.
        if (type3 && hooks.Stores[i].Address == 0xFC2C && Adapter->KeepAliveRequestB) {
            value = 0;
        }
        MacOcpRawStore(Adapter, hooks.Stores[i].Address, value);
    }
    if (Adapter->KeepAliveRequestB) {
        MacOcpRawStore(Adapter, 0xD2E4, 0x0001);
    } else if (Adapter->KeepAliveRequestA) {
        MacOcpRawStore(Adapter, 0xC0BC, type3 ? 0x0001 : 0x0100);
    }
    MacOcpRawStore(Adapter, 0xE42A, 0x0002);
    MacOcpRawStore(Adapter, 0xE428, 0x0019);
}

}  // namespace

// DISPATCH_LEVEL inside the caller's adapter lock, or with no lock at all when TakeLock is
// clear. Holds one of MacOcpLock, ExtMacLock and PmLock at a time.
VOID HwProgramKeepAliveOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->KeepAliveOffloadStyle;
    if (style == 0) {
        return;
    }
    if (style == 3 || style == 4) {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0xC8, 0x01800003, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x4A, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x5A, TakeLock);
    }
    HwWriteReg8(Adapter, MacStatusCtrlReg, static_cast<UCHAR>(HwReadReg8(Adapter, MacStatusCtrlReg) | 0x01));
    HwDisablePowerFeature10000(Adapter, TakeLock);

    // Every type fills the older engines' address block; types 3 and 4 read 0x6800 instead.
    sleep_io::OlderEngineAddressBlock(Adapter, Adapter->KeepAliveMacAddress, Adapter->KeepAliveIpAddress, TakeLock);
    if (style == 1 || style == 2) {
        ProgramOlderEngine(Adapter, TakeLock);
    } else {
        ProgramNewerEngine(Adapter, TakeLock);
    }
    HwEnablePowerFeature10000(Adapter, TakeLock);
}

// Types 3 and 4: a block at 0x6400 and an enable-register patch at 0xF800, in the type's order.
VOID HwLoadMcuPatchKeepAliveV3(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->KeepAliveOffloadStyle;
    if (style != 3 && style != 4) {
        return;
    }
    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    if (style == 3) {
        RawCode(Adapter, McuKeepAliveV3Type3Block);
        RawCode(Adapter, McuKeepAliveV3Type3Patch);
    } else {
        RawCode(Adapter, McuKeepAliveV3Type4Patch);
        RawCode(Adapter, McuKeepAliveV3Type4Block);
    }
}
