// The Teredo sleep engine: the tunnel information and the stored router-solicitation packet go
// into the controller at low-power entry, and the engine is started. The code it runs on
// ChipType 43, 46 and 59 was loaded just before by HwLoadMcuPatchTeredoByChip.

#include "firmware/sleep_offloads.h"
#include "firmware/mcu_images.h"
#include "firmware/sleep_engine_io.h"
#include "miniport/data_path_services.h"

using sleep_io::SeqLock;

// DISPATCH_LEVEL inside the caller's adapter lock, or with no lock at all when TakeLock is
// clear. Holds one of ExtMacLock and MacOcpLock at a time.
VOID HwProgramTeredoRsOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->TeredoRsOffloadStyle;
    if (style == 0) {
        return;
    }
    const UCHAR* info = Adapter->TeredoInfo;

    HwDisablePowerFeature10000(Adapter, TakeLock);
    // The engine needs the clock requests of bit 6 off; the return to D0 must not put them back.
    HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) & ~0x40));
    Adapter->SleepOffloadUsesCsrF2Bit6 = 1;
    HwWriteReg8(Adapter, CtrlRegF2, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF2) & ~0x40));
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacWordAnd(Adapter, 0x5F0, 0xFFF0, TakeLock);
    }
    HwWriteReg8(Adapter, MacStatusCtrlReg, static_cast<UCHAR>(HwReadReg8(Adapter, MacStatusCtrlReg) | 0x01));
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacStationAddress(Adapter, info + 4, TakeLock);
        sleep_io::ExtMacFillF8(Adapter, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1F0, sleep_io::Le32(info), TakeLock);
        sleep_io::ExtMacWordOr(Adapter, 0xDE, 0x021E, TakeLock);
        if (style == 3) {
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, 0x0001, TakeLock);
        } else if (style == 4) {
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x174, 0x0100, TakeLock);
        } else {
            sleep_io::ExtMacWordOr(Adapter, 0x174, 0x8100, TakeLock);
        }
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x274, sleep_io::Le16(info + 10), TakeLock);
        for (ULONG i = 0; i < 4; ++i) {
            HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x2C8 + 4 * i, sleep_io::Le32(info + 12 + 4 * i), TakeLock);
        }
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        sleep_io::RawBytes(Adapter, 0xD1C0, Adapter->TeredoRsPacket, sizeof Adapter->TeredoRsPacket);
        MacOcpRawStore(Adapter, 0xE42A, 0x0700);
        MacOcpRawStore(Adapter, 0xE428, 0x0019);
    }
    HwEnablePowerFeature10000(Adapter, TakeLock);
}

// The second Teredo engine form. No chip sets TeredoOffloadType, and no step list of that
// engine is known, so there is nothing to program.
VOID HwProgramTeredoOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(TakeLock);
    if (Adapter->TeredoOffloadType == 0) {
        return;
    }
}

// The code of the second engine form writes only for TeredoOffloadType 1, which no chip sets;
// its words are not part of this tree, so nothing is written.
VOID HwLoadMcuPatchTeredoV1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(TakeLock);
}
