// The microcontroller code the sleep engines need, loaded at each low-power entry: the
// base-register code of the chips whose protocol-offload tables live in EXT_MAC, and the
// enable-register code that goes with the Teredo router-solicitation engine. Nothing is read
// back; the driver keeps no record of what was loaded.

#include "firmware/sleep_offloads.h"
#include "firmware/mcu_images.h"
#include "firmware/sleep_engine_io.h"
#include "phy_mac/power_features.h"

using sleep_io::SeqLock;

#if QXE_NDIS_VERSION >= 0x620
namespace {

// Row of the base-register images: code, base and breakpoint stores in the row's order, and
// the EXT_MAC bit cleared before (0xDE bit 5) or after (0xD6 bit 0) the code.
struct SLEEP_BASE_ROW {
    const IMAGE_WORDS* Code;
    const IMAGE_STORES* Stores;
    BOOLEAN ClearDeBit5Before;
    BOOLEAN ClearD6Bit0After;
};

BOOLEAN SleepBaseRow(PMP_ADAPTER Adapter, SLEEP_BASE_ROW* Row)
{
    switch (Adapter->ChipType) {
    case 40:
        if (Adapter->RevisionID == 6) {
            *Row = {&McuSleep40Rev6, &McuSleep40Rev6Stores, TRUE, FALSE};
            return TRUE;
        }
        if (Adapter->RevisionID == 7) {
            *Row = {&McuSleep40Rev7, &McuSleep40Rev7Stores, FALSE, FALSE};
            return TRUE;
        }
        return FALSE;
    case 41: *Row = {&McuSleep41, &McuSleep41Stores, FALSE, TRUE}; return TRUE;
    case 42: *Row = {&McuSleep42, &McuSleep42Stores, FALSE, FALSE}; return TRUE;
    case 58: *Row = {&McuSleep58, &McuSleep58Stores, FALSE, TRUE}; return TRUE;
    case 60: *Row = {&McuSleep60, &McuSleep60Stores, FALSE, TRUE}; return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// PmLock held by the caller with TakeLock; ExtMacLock and MacOcpLock one after the other.
VOID HwLoadSleepMcuPatch(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // On ChipType 42 and 58 the PC-maker engines' code lives in the same area from 0x3000.
    if (Adapter->KeepAliveRequestA || Adapter->KeepAliveRequestB || Adapter->ZlkOffloadActive) {
        return;
    }
    SLEEP_BASE_ROW row;
    if (!SleepBaseRow(Adapter, &row)) {
        return;
    }
    // The EXT_MAC steps always take the register-access lock, whatever TakeLock is.
    if (row.ClearDeBit5Before) {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacWordAnd(Adapter, 0xDE, 0xFFDF, TRUE);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        for (ULONG i = 0; i < row.Code->Count; ++i) {
            MacOcpRawStore(Adapter, row.Code->FirstAddress + 2 * i, row.Code->Words[i]);
        }
        for (ULONG i = 0; i < row.Stores->Count; ++i) {
            MacOcpRawStore(Adapter, row.Stores->Stores[i].Address, row.Stores->Stores[i].Value);
        }
    }
    if (row.ClearD6Bit0After) {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacWordAnd(Adapter, 0xD6, 0xFFFE, TRUE);
    }
}
#endif

// Adapter lock held by the caller with TakeLock. Unlike the run-time patch of the same chips it
// ignores SkipMacMcuPatch and "HwBpMask": the Teredo engine needs every breakpoint.
VOID HwLoadMcuPatchTeredoByChip(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->SleepMcuPatchCapable || Adapter->TeredoRsOffloadStyle == 0) {
        return;
    }
    const IMAGE_WORDS* code;
    const IMAGE_STORES* breakpoints;
    switch (Adapter->ChipType) {
    case 43: code = &McuTeredo43; breakpoints = &McuTeredo43Stores; break;
    case 46: code = &McuTeredo46; breakpoints = &McuTeredo46Stores; break;
    case 59: code = &McuTeredo59; breakpoints = &McuTeredo59Stores; break;
    default: return;
    }
    HwClearMacOcpFC26Block(Adapter, TakeLock);

    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    HwMacOcpWrite(Adapter, 0xE434, 0x0004, TakeLock);
    if (Adapter->ChipType == 43) {
        HwMacOcpWrite(Adapter, 0xE43C, 0x0004, TakeLock);
    }
    for (ULONG i = 0; i < code->Count; ++i) {
        HwMacOcpWrite(Adapter, code->FirstAddress + 2 * i, code->Words[i], TakeLock);
    }
    HwMacOcpWrite(Adapter, 0xFC26, 0x8000, TakeLock);
    for (ULONG i = 0; i < breakpoints->Count; ++i) {
        HwMacOcpWrite(Adapter, breakpoints->Stores[i].Address, breakpoints->Stores[i].Value, TakeLock);
    }
}
