// Register helpers the sleep-time engine loaders share: scoped sequence locks and the raw MAC OCP
// runs that copy a parameter block into the microcontroller's memory. DISPATCH_LEVEL or, on a
// crashing system, whatever the caller runs at with no lock taken.
#pragma once

#include "mp_adapter.h"
#include "firmware/mac_mcu_patch.h"
#include "hw/channel.h"

namespace sleep_io {

// MacOcpLock or ExtMacLock for one run of writes; nothing when the caller's flag is clear.
class SeqLock {
public:
    SeqLock(PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock) { HwSeqLockAcquire(&held_, Lock, TakeLock); }
    ~SeqLock() { HwSeqLockRelease(&held_); }
    SeqLock(const SeqLock&) = delete;
    SeqLock& operator=(const SeqLock&) = delete;

private:
    HW_SEQ_LOCK held_{};
};

// Count bytes as consecutive words from First, the first byte in the low half of each word.
// Count is even for every block the engines take.
inline VOID RawBytes(PMP_ADAPTER Adapter, ULONG First, const UCHAR* Bytes, ULONG Count)
{
    for (ULONG i = 0; i + 1 < Count; i += 2) {
        MacOcpRawStore(Adapter, First + i, static_cast<USHORT>(Bytes[i] | Bytes[i + 1] << 8));
    }
}

inline VOID RawFill(PMP_ADAPTER Adapter, ULONG First, ULONG Last, USHORT Value)
{
    for (ULONG address = First; address <= Last; address += 2) {
        MacOcpRawStore(Adapter, address, Value);
    }
}

// A raw read: the address without bit 31, the word back from bits 15-0 of the same register.
inline USHORT RawRead(PMP_ADAPTER Adapter, ULONG Address)
{
    HwWriteReg32(Adapter, MacOcpAccessReg, ((Address >> 1) & 0x7FFF) << 16);
    return static_cast<USHORT>(HwReadReg32(Adapter, MacOcpAccessReg) & 0xFFFF);
}

inline VOID RawOr(PMP_ADAPTER Adapter, ULONG Address, USHORT Bits)
{
    MacOcpRawStore(Adapter, Address, static_cast<USHORT>(RawRead(Adapter, Address) | Bits));
}

inline USHORT Le16(const UCHAR* Bytes)
{
    return static_cast<USHORT>(Bytes[0] | Bytes[1] << 8);
}

inline ULONG Le32(const UCHAR* Bytes)
{
    return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<ULONG>(Bytes[3]) << 24;
}

// The address block the Teredo, keep-alive (types 3 and 4) and ZLK engines share in EXT_MAC:
// the station address into 0xF0-0xF7 and 0x258-0x25D. Caller holds ExtMacLock.
inline VOID ExtMacStationAddress(PMP_ADAPTER Adapter, const UCHAR* Mac, BOOLEAN TakeLock)
{
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xF0, 0xFFFF, TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xF2, Le16(Mac), TakeLock);
    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0xF4, Le32(Mac + 2), TakeLock);
    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x258, Le32(Mac), TakeLock);
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x25C, Le16(Mac + 4), TakeLock);
}

// The 30 dwords 0xF8-0x16C all ones, in ascending order.
inline VOID ExtMacFillF8(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    for (ULONG address = 0xF8; address <= 0x16C; address += 4) {
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, address, 0xFFFFFFFF, TakeLock);
    }
}

inline VOID ExtMacWordAnd(PMP_ADAPTER Adapter, ULONG Address, USHORT Keep, BOOLEAN TakeLock)
{
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, Address,
                        static_cast<USHORT>(HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, Address, TakeLock) & Keep),
                        TakeLock);
}

inline VOID ExtMacWordOr(PMP_ADAPTER Adapter, ULONG Address, USHORT Bits, BOOLEAN TakeLock)
{
    HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, Address,
                        static_cast<USHORT>(HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, Address, TakeLock) | Bits),
                        TakeLock);
}


// The older engines' address block: the station address at MAC OCP 0xC700 (marker word first)
// and in EXT_MAC 0x258, the rest of the block filled with ones, the IPv4 address at EXT_MAC 0x1F0.
inline VOID OlderEngineAddressBlock(PMP_ADAPTER Adapter, const UCHAR* Mac, const UCHAR* Ip, BOOLEAN TakeLock)
{
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        MacOcpRawStore(Adapter, 0xC700, 0xFFFF);
        RawBytes(Adapter, 0xC702, Mac, 6);
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x258, Le32(Mac), TakeLock);
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x25C, Le16(Mac + 4), TakeLock);
    }
    {
        SeqLock ocp(&Adapter->MacOcpLock, TakeLock);
        RawFill(Adapter, 0xC708, 0xC77E, 0xFFFF);
    }
    {
        SeqLock ext(&Adapter->ExtMacLock, TakeLock);
        HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, 0x1F0, Le32(Ip), TakeLock);
    }
}

}  // namespace sleep_io
