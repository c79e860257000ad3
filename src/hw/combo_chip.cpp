// Combo-chip coordination. The network function shares its package and its PCI Express link
// with a second function that has its own driver, so neither may change ASPM of the link or of
// the root port while the other relies on it. Shared dwords in the chip-side configuration
// space of the combo function carry each driver's presence, the root port's ASPM setting and a
// request/grant handshake that serialises the two drivers' changes.

#include "hw/combo_chip.h"
#include "hw/channel.h"
#include "miniport/outside_calls.h"
#include "phy_mac/pcie_link_power.h"

namespace {

// Byte-enable field of the chip-side configuration command: one lane, or all four.
constexpr ULONG Lane(ULONG Byte) { return 1u << (DoorByteEnableShift + Byte); }

struct COMBO_HANDSHAKE {
    ULONG Dword;
    ULONG Request;          // this driver's request
    ULONG RequestLane;
    ULONG PartnerPresent;   // the partner's request is up
    ULONG Busy;             // the partner is inside; written 1 at the end of this driver's turn
    ULONG BusyLane;
};
constexpr COMBO_HANDSHAKE HandshakeStyle1 = {0x740, 1u << 8, 1, 1u << 16, 1u << 24, 3};
constexpr COMBO_HANDSHAKE HandshakeStyle2 = {0x818, 1u << 7, 0, 1u << 15, 1u << 23, 2};

const COMBO_HANDSHAKE& Handshake(PMP_ADAPTER Adapter)
{
    return Adapter->ComboPciConfigStyle == 1 ? HandshakeStyle1 : HandshakeStyle2;
}

BOOLEAN ReadDword(PMP_ADAPTER Adapter, ULONG Dword, BOOLEAN TakeLock, ULONG* Value)
{
    return HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), DoorByteEnableAll | Dword, TakeLock, Value);
}

ULONG ReadDword(PMP_ADAPTER Adapter, ULONG Dword, BOOLEAN TakeLock)
{
    return HwPciConfigReadEx(Adapter, HwComboFunction(Adapter), DoorByteEnableAll | Dword, TakeLock);
}

// Writes one byte lane of the dword (Value holds the byte in its lane); the partner's bytes are
// not touched.
VOID WriteLane(PMP_ADAPTER Adapter, ULONG Dword, ULONG Byte, ULONG Value, BOOLEAN TakeLock)
{
    HwPciConfigWriteEx(Adapter, HwComboFunction(Adapter), Lane(Byte) | Dword, Value, TakeLock);
}

// Sets or clears this driver's request. Nothing is written from a read that failed: its all
// ones would raise the partner's bits of the same byte.
VOID WriteRequest(PMP_ADAPTER Adapter, const COMBO_HANDSHAKE& H, BOOLEAN ReadOk, ULONG Value, BOOLEAN On,
                  BOOLEAN TakeLock)
{
    if (ReadOk) {
        WriteLane(Adapter, H.Dword, H.RequestLane, On ? (Value | H.Request) : (Value & ~H.Request), TakeLock);
    }
}

// The registers of the root-port ASPM copy and the two drivers' active flags.
ULONG AspmCopyDword(PMP_ADAPTER Adapter) { return Adapter->ComboPciConfigStyle == 1 ? 0x744 : 0x818; }
ULONG AspmCopyShift(PMP_ADAPTER Adapter) { return Adapter->ComboPciConfigStyle == 1 ? 0 : 24; }
ULONG CopyValidBit(PMP_ADAPTER Adapter) { return Adapter->ComboPciConfigStyle == 1 ? (1u << 2) : (1u << 26); }

// Runs Body holding PciConfigLock when Take, the accessors told the same.
template <typename BODY>
VOID UnderPciConfigLock(PMP_ADAPTER Adapter, BOOLEAN Take, BODY Body)
{
    HW_SEQ_LOCK config;
    HwSeqLockAcquire(&config, &Adapter->PciConfigLock, Take);
    Body(Take);
    HwSeqLockRelease(&config);
}

}  // namespace

namespace {

// The root port's own ASPM setting back, and the partner's record of it no longer valid.
VOID PutBackRootPortAspm(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->ParentBridgeFound) {
        HwSetRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
    }
    HwComboClearFlag2(Adapter, TakeLock);
}

}  // namespace

VOID HwPcieExtHandshakeStart(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const COMBO_HANDSHAKE& h = Handshake(Adapter);
    // Here "CHNLWTime" counts passes, with no pause between them.
    const ULONG passes = Adapter->CHNLWTime != 0 ? Adapter->CHNLWTime : 1000000;

    ULONG value;
    BOOLEAN ok = ReadDword(Adapter, h.Dword, TakeLock, &value);
    WriteRequest(Adapter, h, ok, value, TRUE, TakeLock);
    ok = ReadDword(Adapter, h.Dword, TakeLock, &value);
    for (ULONG pass = 0; pass <= passes; ++pass) {
        if (!(value & h.PartnerPresent)) {
            return;
        }
        if (value & h.Busy) {
            // The partner is inside: step back until it leaves, then ask again.
            WriteRequest(Adapter, h, ok, value, FALSE, TakeLock);
            BOOLEAN left = FALSE;
            for (ULONG read = 0; read <= passes && !left; ++read) {
                ok = ReadDword(Adapter, h.Dword, TakeLock, &value);
                left = !(value & h.Busy);
            }
            if (!left) {
                SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
            }
            WriteRequest(Adapter, h, ok, value, TRUE, TakeLock);
        }
        ok = ReadDword(Adapter, h.Dword, TakeLock, &value);
    }
    SetHwIoErr(Adapter, HwIoReasonFwHandshake, 0);
}

VOID HwPcieExtHandshakeStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const COMBO_HANDSHAKE& h = Handshake(Adapter);
    ULONG value;
    if (!ReadDword(Adapter, h.Dword, TakeLock, &value)) {
        return;
    }
    WriteLane(Adapter, h.Dword, h.BusyLane, value | h.Busy, TakeLock);
    WriteRequest(Adapter, h, TRUE, value, FALSE, TakeLock);
}

UCHAR HwComboGetMode(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return 0;
    }
    return static_cast<UCHAR>((ReadDword(Adapter, AspmCopyDword(Adapter), TakeLock) >> AspmCopyShift(Adapter)) & 3);
}

BOOLEAN HwComboGetFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return FALSE;
    }
    return (ReadDword(Adapter, AspmCopyDword(Adapter), TakeLock) & CopyValidBit(Adapter)) != 0;
}

VOID HwComboClearFlag2(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const ULONG dword = AspmCopyDword(Adapter);
    ULONG value;
    if (ReadDword(Adapter, dword, TakeLock, &value)) {
        HwPciConfigWriteEx(Adapter, HwComboFunction(Adapter), DoorByteEnableAll | dword,
                           value & ~CopyValidBit(Adapter), TakeLock);
    }
}

BOOLEAN HwComboGetFlag3Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return FALSE;
    }
    if (Adapter->ComboPciConfigStyle == 1) {
        return (ReadDword(Adapter, 0x744, TakeLock) & (1u << 9)) != 0;
    }
    return (ReadDword(Adapter, 0x74C, TakeLock) & (1u << 25)) != 0;
}

BOOLEAN HwComboGetFlag1Status(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive || Adapter->ComboType == 0) {
        return FALSE;
    }
    if (Adapter->ComboType == 1) {
        return (ReadDword(Adapter, 0x744, TakeLock) & (1u << 17)) != 0;
    }
    return (ReadDword(Adapter, 0x750, TakeLock) & (1u << 25)) != 0;
}

VOID HwComboSetMode2(PMP_ADAPTER Adapter, ULONG Value, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    const BOOLEAN style1 = Adapter->ComboPciConfigStyle == 1;
    const ULONG dword = style1 ? 0x744 : 0x818;
    ULONG value;
    if (!ReadDword(Adapter, dword, TakeLock, &value)) {
        return;
    }
    if (style1) {
        value = (value & ~0x30u) | ((Value & 3) << 4) | 0x40;
    } else {
        // The value has no field on these chips; bits 26-27 (the copy-valid flag among them)
        // are cleared.
        value = (value & ~(3u << 26)) | (1u << 28);
    }
    HwPciConfigWriteEx(Adapter, HwComboFunction(Adapter), DoorByteEnableAll | dword, value, TakeLock);
}

VOID HwComboSyncPerfAdjust(PMP_ADAPTER Adapter)
{
    if (!Adapter->ComboActive || Adapter->ComboType == 0) {
        return;
    }
    const ULONG address = Adapter->ComboType == 1 ? 0xF744 : 0xF750;
    const ULONG shift = Adapter->ComboType == 1 ? 20 : 28;
    const ULONG valid = Adapter->ComboType == 1 ? (1u << 23) : (1u << 31);

    ULONG value;
    // A failed read gives all ones; writing that back would clobber the partner's flags.
    if (!HwPciConfigReadChecked(Adapter, HwComboFunction(Adapter), address, TRUE, &value)) {
        return;
    }
    if (value & valid) {
        const ULONG field = (value >> shift) & 3;
        Adapter->ComboPerfAdjust = (field == 1 || field == 2) ? static_cast<UCHAR>(field) : 0;
    }
    value = (value & ~(3u << shift)) | (static_cast<ULONG>(Adapter->ComboPerfAdjust & 3) << shift);
    HwPciConfigWrite(Adapter, address, value, TRUE);
}

VOID HwComboSyncOnStart(PMP_ADAPTER Adapter, BOOLEAN CallerHoldsLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    UnderPciConfigLock(Adapter, !CallerHoldsLock, [&](BOOLEAN takeLock) {
        HwPcieExtHandshakeStart(Adapter, takeLock);
        HwComboWriteFlag3(Adapter, TRUE, takeLock);
        HwDisableAspmClkReq(Adapter);
        HwClearCsrF1Bit7(Adapter);
        if (HwComboGetFlag3Status(Adapter, takeLock) && Adapter->ParentBridgeFound &&
            HwComboGetFlag2(Adapter, takeLock)) {
            // The partner recorded the root port's setting before either driver changed it.
            Adapter->ParentBridgeLinkCtl =
                static_cast<UCHAR>((Adapter->ParentBridgeLinkCtl & ~3) | HwComboGetMode(Adapter, takeLock));
        } else if (Adapter->ParentBridgeFound) {
            HwComboSetMode(Adapter, Adapter->ParentBridgeLinkCtl, takeLock);
            HwComboSetFlag2(Adapter, takeLock);
        }
        HwPcieExtHandshakeStop(Adapter, takeLock);
    });
}

VOID HwComboSyncOnShutdown(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    UnderPciConfigLock(Adapter, TakeLock, [&](BOOLEAN takeLock) {
        HwPcieExtHandshakeStart(Adapter, takeLock);
        if (HwComboGetFlag3Status(Adapter, takeLock)) {
            // The partner stays: the link's power saving is handed back to it.
            HwEnableAspmClkReq(Adapter);
            HwSetCsrF1Bit7(Adapter);
            if (Adapter->PowerFeature1000Wanted) {
                // PciConfigLock is held: the feature's own register lock is not taken inside it.
                HwEnablePowerFeature1000(Adapter, FALSE);
            }
        } else {
            PutBackRootPortAspm(Adapter, takeLock);
        }
        HwComboWriteFlag3(Adapter, FALSE, takeLock);
        HwPcieExtHandshakeStop(Adapter, takeLock);
    });
}

VOID HwComboSyncOnStop(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->ComboActive) {
        return;
    }
    UnderPciConfigLock(Adapter, TakeLock, [&](BOOLEAN takeLock) {
        HwPcieExtHandshakeStart(Adapter, takeLock);
        PutBackRootPortAspm(Adapter, takeLock);
        HwComboWriteFlag3(Adapter, FALSE, takeLock);
        HwPcieExtHandshakeStop(Adapter, takeLock);
    });
}
