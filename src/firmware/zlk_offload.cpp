// The ZLK sleep engine: two stored packets sent at a fixed interval, an acknowledgement and a
// wake-up packet recognised from stored descriptions, and a DHCP count. Its parameters go into
// the controller at low-power entry; types 3 and 5 receive their code here as well.

#include "firmware/sleep_offloads.h"
#include "firmware/mcu_images.h"
#include "firmware/sleep_engine_io.h"
#include "miniport/data_path_services.h"
#include "phy_mac/power_features.h"

using sleep_io::SeqLock;

namespace {

// Content 0's length goes in the low byte and content 1's in the high byte: lengths of 60 and 84
// give 0x543C.
USHORT ContentLengths(PMP_ADAPTER Adapter)
{
    return static_cast<USHORT>(Adapter->ZlkContentLength[1] << 8 | Adapter->ZlkContentLength[0]);
}

// The wake-up description's length takes the low byte and the acknowledgement's the high byte, so
// 64 and 48 give 0x3040.
USHORT InfoLengths(PMP_ADAPTER Adapter)
{
    return static_cast<USHORT>(Adapter->ZlkAckPacketInfoLength << 8 | Adapter->ZlkWakePacketInfoLength);
}

// The timeout in thousandths over the interval. The requests refuse an interval of 0, but the
// block may predate a request (all zero after allocation), so the division is guarded here too.
ULONG DhcpCount(PMP_ADAPTER Adapter)
{
    const ULONG interval = Adapter->ZlkContentInterval;
    // Whole intervals only, the remainder is dropped: a timeout of 60 with an interval of 5000
    // gives 60000 / 5000 = 12, and a timeout shorter than one interval gives 0.
    return interval == 0 ? 0 : (Adapter->ZlkDhcpTimeout * 1000u) / interval;
}

// The content block of types 3, 4 and 5 at 0x6800-0x6947, by the given writer.
template <typename Write>
VOID ContentBlock(PMP_ADAPTER Adapter, Write write)
{
    // Same packing as RawBytes, but through the caller's writer, so types 3 and 4 use raw stores
    // and type 5 the MAC OCP accessor. An odd last byte would be dropped; the counts below are all
    // even.
    auto bytes = [&](ULONG first, const UCHAR* data, ULONG count) {
        for (ULONG i = 0; i + 1 < count; i += 2) {
            write(first + i, static_cast<USHORT>(data[i] | data[i + 1] << 8));
        }
    };
    write(0x6802, ContentLengths(Adapter));
    write(0x6800, InfoLengths(Adapter));
    // The two packets lie back to back: 100 bytes from 0x6880 end at 0x68E3, and the second starts
    // at 0x68E4. The full 100 bytes are copied whatever the stored length says.
    bytes(0x6880, Adapter->ZlkContent[0], 100);
    bytes(0x68E4, Adapter->ZlkContent[1], 100);
    bytes(0x6808, Adapter->ZlkWakePacketInfo, 64);
    // The engine takes the first 48 bytes of the acknowledgement description.
    bytes(0x6848, Adapter->ZlkAckPacketInfo, 48);
}

// Type 1 keeps its parameters at 0xCA80-0xCBCB instead of 0x6800 and loads no code. It alternates
// between the two register locks, releasing one before taking the other.
VOID ProgramType1(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Takes and releases both locks itself, so it must be called with neither held.
    sleep_io::OlderEngineAddressBlock(Adapter, Adapter->ZlkMacAddress, Adapter->ZlkIpAddress, TakeLock);
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xCB50, 0x0000);
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        // One dword carries both ports: the first lands in the word at 0x274, the second in the
        // word at 0x276.
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x274,
                        static_cast<ULONG>(Adapter->ZlkPort[1]) << 16 | Adapter->ZlkPort[0], TakeLock);
        const USHORT de = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, TakeLock);
        // Only bit 0 survives from the old word, everything else is forced: 0x0A01 becomes 0x315F.
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xDE, static_cast<USHORT>((de & 0x0001) | 0x315E), TakeLock);
    }
    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    MacOcpRawStore(Adapter, 0xCB4C, Adapter->ZlkAckControl);
    MacOcpRawStore(Adapter, 0xCB4E, 0x0000);
    MacOcpRawStore(Adapter, 0xCB48, ContentLengths(Adapter));
    MacOcpRawStore(Adapter, 0xCB4A, InfoLengths(Adapter));
    sleep_io::RawBytes(Adapter, 0xCA80, Adapter->ZlkContent[0], 100);
    sleep_io::RawBytes(Adapter, 0xCAE4, Adapter->ZlkContent[1], 100);
    sleep_io::RawBytes(Adapter, 0xCB54, Adapter->ZlkWakePacketInfo, 64);
    sleep_io::RawBytes(Adapter, 0xCB94, Adapter->ZlkAckPacketInfo, 48);
    // With no acknowledgement control, 0xC8C8 is not written and keeps its earlier value.
    if (Adapter->ZlkAckControl != 0) {
        MacOcpRawStore(Adapter, 0xC8C8, 0x0001);
    }
    MacOcpRawStore(Adapter, 0xCB52, 0x0001);
    // Without a timeout the four count words stay as they were.
    if (Adapter->ZlkDhcpTimeoutSet) {
        const ULONG count = DhcpCount(Adapter);
        MacOcpRawStore(Adapter, 0xCBC8, 0x0000);
        MacOcpRawStore(Adapter, 0xCBCA, 0x0000);
        // The 32-bit count is split low word first: 70000 (0x11170) is stored as 0x1170 and then
        // 0x0001.
        MacOcpRawStore(Adapter, 0xCBC4, static_cast<USHORT>(count));
        MacOcpRawStore(Adapter, 0xCBC6, static_cast<USHORT>(count >> 16));
    }
}

// Types 3 and 4 share one sequence and differ in the first store, the clearing of CtrlRegF2 bit 6
// and of the 0x5F0 bits, the code with its stores, and the final value at 0xC0BC.
VOID ProgramType3Or4(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const BOOLEAN type3 = Adapter->ZlkOffloadStyle == 3;
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacStationAddress(Adapter, Adapter->ZlkMacAddress, TakeLock);
        sleep_io::ExtMacFillF8(Adapter, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1F0, sleep_io::Le32(Adapter->ZlkIpAddress), TakeLock);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        if (type3) {
            MacOcpRawStore(Adapter, 0xC0BC, 0x0000);
        } else {
            MacOcpRawStore(Adapter, 0xC0C4, 0x00FF);
        }
        // Cleared for every request; it becomes 1 near the end only if an acknowledgement control
        // is set, so a value from an earlier entry cannot remain.
        MacOcpRawStore(Adapter, 0xD2E4, 0x0000);
        MacOcpRawStore(Adapter, 0xD2E8, 0x0000);
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2C2, Adapter->ZlkPort[0], TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x2C4, Adapter->ZlkPort[1], TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x176, 0x0860, TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x178, 0x0060, TakeLock);
        // Adds bits 1 and 10 and keeps the rest of the word, where type 1 replaces nearly all of
        // it.
        sleep_io::ExtMacWordOr(Adapter, 0xDE, 0x0402, TakeLock);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xD2E6, Adapter->ZlkAckControl);
        HwWriteReg8(Adapter, CtrlReg6E, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlReg6E) & ~0x40));
        if (type3) {
            HwWriteReg8(Adapter, CtrlRegF2, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF2) & ~0x40));
        }
    }
    if (type3) {
        // MacOcpLock and ExtMacLock never nest; the EXT_MAC word goes between the two runs.
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        sleep_io::ExtMacWordAnd(Adapter, 0x5F0, 0xF0F0, TakeLock);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        // RawOr selects the address and reads the word back through the same register, so the lock
        // has to cover the read and the store together.
        sleep_io::RawOr(Adapter, 0xE8DE, 0x4000);
    }
    // The clear step comes before the code load, and no lock may be held here: the loader takes
    // MacOcpLock itself, and a spin lock cannot be acquired twice by its holder. For type 4 the
    // loader returns without writing.
    HwClearMacOcpFC26Block(Adapter, TakeLock);
    HwLoadMcuPatchZlkV3(Adapter, TakeLock);

    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    ContentBlock(Adapter, [&](ULONG address, USHORT value) { MacOcpRawStore(Adapter, address, value); });
    if (type3) {
        // Type 4 runs no driver code: its patch stays switched off.
        for (ULONG i = 0; i < McuZlkV3Type3Stores.Count; ++i) {
            MacOcpRawStore(Adapter, McuZlkV3Type3Stores.Stores[i].Address, McuZlkV3Type3Stores.Stores[i].Value);
        }
    }
    if (Adapter->ZlkAckControl != 0) {
        MacOcpRawStore(Adapter, 0xD2E4, 0x0001);
    }
    // Stored after the code, the content block and the acknowledgement word, so those are in place
    // first. Type 3 had set this register to 0 at the start.
    MacOcpRawStore(Adapter, 0xC0BC, type3 ? 0x0001 : 0x0100);
    if (Adapter->ZlkDhcpTimeoutSet) {
        const ULONG count = DhcpCount(Adapter);
        MacOcpRawStore(Adapter, 0xD2CC, 0x0000);
        MacOcpRawStore(Adapter, 0xD2CE, 0x0000);
        MacOcpRawStore(Adapter, 0xD2C8, static_cast<USHORT>(count));
        MacOcpRawStore(Adapter, 0xD2CA, static_cast<USHORT>(count >> 16));
    }
}

// Type 5 goes through HwMacOcpWrite and HwMacOcpRead instead of raw stores, keeps its ports in MAC
// OCP rather than EXT_MAC, and does not fill 0xF8-0x16C with ones.
VOID ProgramType5(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        const UCHAR* mac = Adapter->ZlkMacAddress;
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xF0, 0xFFFF, TakeLock);
        // The address is stored twice with different splits: bytes 0-1 and 2-5 at 0xF2 and 0xF4,
        // then bytes 0-3 and 4-5 at 0x258 and 0x25C.
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xF2, sleep_io::Le16(mac), TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0xF4, sleep_io::Le32(mac + 2), TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1F0, sleep_io::Le32(Adapter->ZlkIpAddress), TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x258, sleep_io::Le32(mac), TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x25C, sleep_io::Le16(mac + 4), TakeLock);
    }
    HwClearMacOcpFC26Block(Adapter, TakeLock);
    {
        // The braces end this hold before the loader below takes the same lock.
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        HwMacOcpWrite(Adapter, 0xE434, 0x0004, TakeLock);
    }
    HwLoadMcuPatchZlkV3(Adapter, TakeLock);

    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    auto write = [&](ULONG address, USHORT value) { HwMacOcpWrite(Adapter, address, value, TakeLock); };
    // Read and write are two separate accesses; the MacOcpLock held to the end of the function
    // keeps other holders of that lock from changing the word in between.
    auto orBits = [&](ULONG address, USHORT bits) {
        write(address, static_cast<USHORT>(HwMacOcpRead(Adapter, address, TakeLock) | bits));
    };
    auto andBits = [&](ULONG address, USHORT keep) {
        write(address, static_cast<USHORT>(HwMacOcpRead(Adapter, address, TakeLock) & keep));
    };
    // These stores follow the code they belong to, but precede the content block, the reverse of
    // type 3.
    for (ULONG i = 0; i < McuZlkV3Type5Stores.Count; ++i) {
        write(McuZlkV3Type5Stores.Stores[i].Address, McuZlkV3Type5Stores.Stores[i].Value);
    }
    write(0xC0C4, 0x00FF);
    write(0xD2E4, 0x0000);
    write(0xD2E8, 0x0000);
    write(0xCDB2, Adapter->ZlkPort[0]);
    write(0xCDB4, Adapter->ZlkPort[1]);
    // Under MacOcpLock alone on this type.
    sleep_io::ExtMacWordOr(Adapter, 0xDE, 0x0402, TakeLock);
    orBits(0xC0BE, 0x0820);
    orBits(0xC0C0, 0x0020);
    orBits(0xC0B6, 0x0400);
    write(0xD2E6, Adapter->ZlkAckControl);
    andBits(0xE90A, 0xFFBF);
    andBits(0xE85A, 0xFFBF);
    // Clears bits 0-3 and 8-11 and keeps the others.
    andBits(0xE0C0, 0xF0F0);
    HwSetCsrD3Bit7(Adapter);
    HwWriteReg8(Adapter, MacStatusCtrlReg, static_cast<UCHAR>(HwReadReg8(Adapter, MacStatusCtrlReg) | 0x01));
    orBits(0xE8DE, 0x4000);
    ContentBlock(Adapter, write);
    write(0xD2E4, Adapter->ZlkAckControl != 0 ? 0x0001 : 0x0000);
    write(0xC0BC, 0x8100);
    // Unlike types 1, 3 and 4, type 5 clears the count when no timeout was given.
    const ULONG count = Adapter->ZlkDhcpTimeoutSet ? DhcpCount(Adapter) : 0;
    write(0xD2CC, 0x0000);
    write(0xD2CE, 0x0000);
    write(0xD2C8, static_cast<USHORT>(count));
    write(0xD2CA, static_cast<USHORT>(count >> 16));
}

}  // namespace

// DISPATCH_LEVEL inside the caller's adapter lock, or with no lock at all when TakeLock is
// clear. Holds one of MacOcpLock and ExtMacLock at a time, none around the clear step and the
// code load.
VOID HwProgramZlkOffload(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const UCHAR style = Adapter->ZlkOffloadStyle;
    // Style 0 leaves before any register is touched. A style without a case below still gets the
    // status bit and the power feature calls, but no engine parameters.
    if (style == 0) {
        return;
    }
    HwWriteReg8(Adapter, MacStatusCtrlReg, static_cast<UCHAR>(HwReadReg8(Adapter, MacStatusCtrlReg) | 0x01));
    HwDisablePowerFeature10000(Adapter, TakeLock);
    switch (style) {
    case 1: ProgramType1(Adapter, TakeLock); break;
    case 3:
    case 4: ProgramType3Or4(Adapter, TakeLock); break;
    case 5: ProgramType5(Adapter, TakeLock); break;
    default: break;
    }
    // Reached from every case, so the disable above is always paired.
    HwEnablePowerFeature10000(Adapter, TakeLock);
}

// Type 3 by raw stores, type 5 through the MAC OCP accessor; nothing for the other types.
VOID HwLoadMcuPatchZlkV3(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The style is tested here as well, which lets types 3 and 4 share a caller that does not
    // check before loading.
    const UCHAR style = Adapter->ZlkOffloadStyle;
    if (style != 3 && style != 5) {
        return;
    }
    SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
    if (style == 3) {
        for (ULONG i = 0; i < McuZlkV3Type3.Count; ++i) {
            // Words go to consecutive even addresses: word 3 lands at FirstAddress + 6.
            MacOcpRawStore(Adapter, McuZlkV3Type3.FirstAddress + 2 * i, McuZlkV3Type3.Words[i]);
        }
    } else {
        for (ULONG i = 0; i < McuZlkV3Type5.Count; ++i) {
            HwMacOcpWrite(Adapter, McuZlkV3Type5.FirstAddress + 2 * i, McuZlkV3Type5.Words[i], TakeLock);
        }
    }
}
