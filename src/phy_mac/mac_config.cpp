// MAC configuration: HwConfigure and the small routines only it uses or that mirror it (the
// counters, the jumbo-frame bits, the MAC-OCP register pairs, the advanced-EEE wrapper, the
// header-data-split word and the control bytes around traffic).

#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/chip_control.h"
#include "phy_mac/pcie_link_power.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/power_features.h"
#include "firmware/asf.h"
#include "firmware/mgmt_firmware.h"
#include "hw/platform_pci.h"
#include "miniport/interrupt.h"
#include "power/low_power.h"
#include "power/sleep_offload_exit.h"
#include "power/wake_frames.h"
#include "requests/rss_config.h"

namespace {

// The cast drops the upper 32 bits. An address of 0x123456000 gives 0x23456000 here and 0x1 from
// HighPart; the chip takes every ring and block address as such a pair of 32-bit writes.
inline ULONG LowPart(const NDIS_PHYSICAL_ADDRESS& Pa) { return static_cast<ULONG>(Pa.QuadPart); }
// QuadPart is signed, so it is made unsigned before the shift. The upper half then comes down with
// zeros above it, whatever bit 63 holds.
inline ULONG HighPart(const NDIS_PHYSICAL_ADDRESS& Pa)
{
    return static_cast<ULONG>(static_cast<ULONG64>(Pa.QuadPart) >> 32);
}

// Group is a 64-bit set of chip types. Ranges can therefore be joined with | and tested in a
// single call.
inline BOOLEAN ChipIs(PMP_ADAPTER Adapter, uint64_t Group) { return ChipIn(Group, Adapter->ChipType); }

// A read followed by a write, with no lock of its own. Anything else that changes the same byte
// between the two accesses is overwritten, so the caller has to keep other writers out.
VOID SetReg8Bits(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Bits)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>(HwReadReg8(Adapter, Offset) | Bits));
}

VOID ClearReg8Bits(PMP_ADAPTER Adapter, ULONG Offset, UCHAR Bits)
{
    HwWriteReg8(Adapter, Offset, static_cast<UCHAR>(HwReadReg8(Adapter, Offset) & ~Bits));
}

// EXT_MAC (MAC extension space) dword, word and byte writes with the caller's take-lock.
VOID ExtMacWrite(PMP_ADAPTER Adapter, ULONG Address, ULONG Value, BOOLEAN TakeLock)
{
    HwExtMacWriteEx(Adapter, EXT_MAC_SPACE_MAC, Address, Value, TakeLock);
}

// Clear is applied before Set, so a bit named in both ends up set, and a Clear of 0 only adds
// bits. The read and the write are separate accesses; callers hold ExtMacLock around the call so
// that no other change falls between them.
VOID ExtMacModify(PMP_ADAPTER Adapter, ULONG Address, ULONG Clear, ULONG Set, BOOLEAN TakeLock)
{
    const ULONG old = HwExtMacReadEx(Adapter, EXT_MAC_SPACE_MAC, Address, TakeLock);
    ExtMacWrite(Adapter, Address, (old & ~Clear) | Set, TakeLock);
}

// Unlike ExtMacModify, the first mask names the bits to keep, not those to clear. With Keep 0xF000
// and Set 0x03A9, an old value of 0x5678 becomes 0x5000 | 0x03A9 = 0x53A9. Keep 0xFFFF only adds
// bits. Callers hold MacOcpLock across the read and the write.
VOID MacOcpModify(PMP_ADAPTER Adapter, ULONG Address, USHORT Keep, USHORT Set, BOOLEAN TakeLock)
{
    const USHORT old = HwMacOcpRead(Adapter, Address, TakeLock);
    HwMacOcpWrite(Adapter, Address, static_cast<USHORT>((old & Keep) | Set), TakeLock);
}

// A sequence lock held for one step of the configuration; nothing is taken with TakeLock FALSE.
class StepLock {
public:
    // The lock lasts exactly as long as the object, which is why the steps below open bare brace
    // blocks: the closing brace is the release. Moving a statement out of such a block takes it
    // out of the lock.
    StepLock(PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock) { HwSeqLockAcquire(&held_, Lock, TakeLock); }
    ~StepLock() { HwSeqLockRelease(&held_); }
    // A copy would release the same lock a second time from its own destructor.
    StepLock(const StepLock&) = delete;
    StepLock& operator=(const StepLock&) = delete;

private:
    HW_SEQ_LOCK held_;
};

// --- steps of HwConfigure -------------------------------------------------------------------

VOID WriteTallyAddress(PMP_ADAPTER Adapter, ULONG LowCommand)
{
    // The low half goes last: with a command bit it starts the operation at that address.
    HwWriteReg32(Adapter, TallyDumpAddrHighReg, HighPart(Adapter->TallyPa));
    HwChip5Settle(Adapter);
    // The command shares the register with the address, so the block must be aligned well enough
    // for the command bits to be zero in TallyPa. For a block at 0x123456000, command 1 writes 0x1
    // to the high register and then 0x23456001 here; command 0 only registers the address.
    HwWriteReg32(Adapter, TallyDumpAddrLowReg, LowPart(Adapter->TallyPa) | LowCommand);
    HwChip5Settle(Adapter);
}

VOID RegisterTallyBlock(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // ChipType 51 shares the PHY door with the tally dump, so the PHY lock comes first.
    HW_SEQ_LOCK phy;
    // The acquire is called on every chip, but with FALSE unless the type is 51 and locking is
    // wanted. The release at the end can therefore be unconditional. The tally lock is inside and
    // goes first, so the order stays PHY lock, then tally lock.
    HwSeqLockAcquire(&phy, &Adapter->PhyAccessLock, TakeLock && Adapter->ChipType == 51);
    {
        StepLock tally(&Adapter->TallyLock, TakeLock);
        WriteTallyAddress(Adapter, 0);
    }
    HwSeqLockRelease(&phy);
}

VOID ResetWakeFeatures(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Styles 0 and 1 are left alone; only a style of 2 or more has link-change wake to turn off
    // here.
    if (Adapter->LinkWakeStyle > 1) {
        HwDisableLinkChangeWake(Adapter, TakeLock);
    }
    if (Adapter->OcpD400FeatureCapable) {
        HwDisableMacOcpD400PowerSave(Adapter, TakeLock);
        HwSetMacOcpD408Bit1(Adapter, FALSE, TakeLock);
    }
    // Decide under PmLock, switch after releasing it: the switch may take ExtMacLock, which
    // must never be taken inside PmLock.
    BOOLEAN magicPacket;
    {
        StepLock pm(&Adapter->PmLock, TakeLock);
        // Both conditions are needed: S5 wake must be allowed and S0MgcPkt must be set. If either
        // fails, magic-packet wake is actively disabled instead of being left as it was.
        magicPacket = NICIsS5WolAllowed(Adapter) && Adapter->S0MgcPkt != 0;
    }
    if (magicPacket) {
        HwEnableMagicPacketWake(Adapter, TakeLock);
    } else {
        HwDisableMagicPacketWake(Adapter, TakeLock);
    }
    if (Adapter->ProtocolOffloadStyle != 0) {
        HwClearProtocolOffloadTables(Adapter, TakeLock);
    }
    if (Adapter->ExtMac17ABit3Capable) {
        // HwClearExtMac17ABit3 has no TakeLock parameter, so the lock is taken around it. Helpers
        // that receive TakeLock, such as HwClearProtocolOffloadTables above, are called without a
        // lock held here. The same pattern holds for the other steps of HwConfigure that use
        // ExtMacLock.
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        HwClearExtMac17ABit3(Adapter);
    }
    if (Adapter->WakeCaptureStyle != 0) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        HwClearExtMac17ABit0(Adapter);
    }
}

VOID ConfigureRssAndHds(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Old RSS settings are cleared before the next block sets the queue count and then the queue
    // registers. Swapping the two blocks would wipe what had just been programmed.
    if (Adapter->MaxRssQueues >= 2) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        HwClearRssSettings(Adapter);
    }
    if (Adapter->RxDescFormatSupported == 2) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        NICSetRssQueueCount(Adapter);
        NICInitRssQueueRegisters(Adapter);
    }
    if (Adapter->HdsCapable) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        // Splitting needs both the setting and the active flag. Otherwise the call still runs with
        // FALSE, so an enable bit left from before is cleared.
        HwSetExtMacBEBit0(Adapter, Adapter->HeaderDataSplit && Adapter->HdsActive);
    }
}

VOID ConfigureOobChannel(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AsfRegsPresent) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        // The bit is read and acted on under a single hold of ExtMacLock, so the choice between
        // setting up and disabling ASF cannot go stale halfway. Adapters without the ASF registers
        // take the other branch, which only touches two variants and only when OobRequireReady is
        // off.
        if (HwGetCsr53Bit6(Adapter)) {
            NICSetupAsf(Adapter, TakeLock);
        } else {
            NICDisableAsf(Adapter);
        }
    } else if (Adapter->VariantMarkers[VariantCsrF1Bit0] || Adapter->VariantMarkers[VariantRevision8]) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        if (!Adapter->OobRequireReady) {
            HwClearChipConfigBits(Adapter, 2, 0x40);
        }
    }
}

BOOLEAN ReceiveChecksumWanted(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    BOOLEAN oob;
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        // The two out-of-band flags are read together under the lock so they belong to the same
        // moment. The offload settings below are read without it.
        oob = Adapter->OobChannelReady && Adapter->OobForceRxChecksum;
    }
    // A single control-word bit serves all of these, so one wanted offload is enough to turn it
    // on. Large-send settings count too, even when every receive checksum setting is off.
    return oob || Adapter->RxChecksumIPv4Ip || Adapter->RxChecksumIPv4Tcp ||
           Adapter->RxChecksumIPv4Udp || Adapter->RxChecksumIPv6Tcp ||
           Adapter->RxChecksumIPv6Udp || Adapter->LsoV1IPv4 || Adapter->LsoV2IPv4 ||
           Adapter->LsoV2IPv6;
}

VOID ConfigureControlWord(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The word is built from its current value and written once at the end. The order matters:
    // bits are added per chip and per setting first, and the mask for the newer chips comes last,
    // so it has the final say over everything added before it.
    USHORT cw = HwReadReg16(Adapter, ControlWordReg);
    if (ChipIs(Adapter, ChipRange(2, 3))) {
        cw |= 0x4008;
    } else if (ChipIs(Adapter, ChipRange(4, 6))) {
        cw |= 0x0008;
    }
    if (!Adapter->IsPciExpress && Adapter->DmaAddress64) {
        cw |= 0x0010;   // 64-bit addressing on the PCI bus
    }
    if (Adapter->RxExtra4) {
        cw &= ~0x0040;  // the VLAN tag stays in the frame for the software path
    } else {
        cw |= 0x0040;
    }
    // These chips get bit 0x0010 whatever the bus type or DMA width, in addition to the PCI case
    // above.
    if (ChipIs(Adapter, ChipRange(15, 17) | ChipRange(48, 50))) {
        cw |= 0x0010;
    }
    // Cleared first, so that the bit does not survive from the value read when no receive checksum
    // is wanted any more.
    cw &= ~0x0020;
    if (ReceiveChecksumWanted(Adapter, TakeLock)) {
        cw |= 0x0020;
    }
    if (ChipIs(Adapter, ChipRange(26, 29) | ChipRange(33, 46) | ChipRange(55, 62))) {
        // Only bits 0x2000, 0x0040, 0x0020, 0x0002 and 0x0001 pass; the VLAN and checksum choices
        // made above are among them. If 0x2100 was read and both choices are on, the word grows to
        // 0x2160 and leaves here as 0x2060.
        cw &= 0x2063;
    }
    HwWriteReg16(Adapter, ControlWordReg, cw);
}

VOID RegisterRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    HwWriteReg32(Adapter, TxDescMemAddrLowReg, LowPart(Adapter->TxDescPa));
    HwChip5Settle(Adapter);
    HwWriteReg32(Adapter, TxDescMemAddrHighReg, HighPart(Adapter->TxDescPa));
    HwChip5Settle(Adapter);
    // Without a priority VLAN tag the high-priority ring registers are written as zero instead of
    // being skipped, so no address from an earlier configuration remains in them.
    const BOOLEAN hpq = Adapter->PriorityVLANTag != 0;
    HwWriteReg32(Adapter, TxDescMemHPQAddrLowReg, hpq ? LowPart(Adapter->TxDescPaHPQ) : 0);
    HwChip5Settle(Adapter);
    HwWriteReg32(Adapter, TxDescMemHPQAddrHighReg, hpq ? HighPart(Adapter->TxDescPaHPQ) : 0);
    HwChip5Settle(Adapter);

    if (ChipIs(Adapter, ChipGroupLateGigabit)) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        // Four dwords are zeroed: 0x3A0, 0x3A4, 0x3A8 and 0x3AC.
        for (ULONG address = 0x3A0; address <= 0x3AC; address += 4) {
            ExtMacWrite(Adapter, address, 0, TakeLock);
        }
    }

    HwWriteReg32(Adapter, RxDescMemAddrLowReg, LowPart(Adapter->RxDescPa[0]));
    HwChip5Settle(Adapter);
    HwWriteReg32(Adapter, RxDescMemAddrHighReg, HighPart(Adapter->RxDescPa[0]));
    HwChip5Settle(Adapter);
    // With 16-byte descriptors each further queue has its own ring; the interleaved format
    // keeps all queues in ring 0.
    if (Adapter->RssQueueCount >= 2 && Adapter->RxDescFormatSupported == 1) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        // The count is brought down to 2 or 4, so a count of 3 programs two queues and a count
        // above 4 programs four.
        const ULONG queues = Adapter->RssQueueCount >= 4 ? 4 : 2;
        for (ULONG q = 1; q < queues; ++q) {
            // Ring 0 went through the ordinary registers above, so the table starts with queue 1
            // and has eight bytes per queue, low half first. Queue 1 lands at 0xD0 and 0xD4, queue
            // 2 at 0xD8 and 0xDC, queue 3 at 0xE0 and 0xE4.
            const ULONG address = 0xD0 + (q - 1) * 8;
            ExtMacWrite(Adapter, address, LowPart(Adapter->RxDescPa[q]), TakeLock);
            ExtMacWrite(Adapter, address + 4, HighPart(Adapter->RxDescPa[q]), TakeLock);
        }
    }
}

VOID RegisterFirmwareRings(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (!Adapter->DashEnabled) {
        return;
    }
    const NDIS_PHYSICAL_ADDRESS& rx = Adapter->FwRecvDescPa;
    const NDIS_PHYSICAL_ADDRESS& tx = Adapter->FwSendDescPa;
    // The DASH type decides which register space receives the two ring addresses: type 2 uses the
    // DASH OCP space, type 1 uses EXT_MAC. Other types register nothing.
    if (Adapter->DashType == 2) {
        {
            StepLock dash(&Adapter->DashLock, TakeLock);
            HwDashOcpWrite(Adapter, 0x890, LowPart(rx), TakeLock);
            HwDashOcpWrite(Adapter, 0x894, HighPart(rx), TakeLock);
            HwDashOcpWrite(Adapter, 0x898, LowPart(tx), TakeLock);
            HwDashOcpWrite(Adapter, 0x89C, HighPart(tx), TakeLock);
        }
        HwWriteReg8(Adapter, DashCtrlRegF8, 0xA8);
        HwWriteReg8(Adapter, DashCtrlRegF9, 0xA8);
        // Receive and transmit are enabled only after all four address halves are in place, so
        // neither direction starts on a ring address that is half written.
        HwDashEnableFwRx(Adapter);
        HwDashEnableFwTx(Adapter);
    } else if (Adapter->DashType == 1) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacWrite(Adapter, 0xF8, LowPart(rx), TakeLock);
        ExtMacWrite(Adapter, 0xFC, HighPart(rx), TakeLock);
        ExtMacWrite(Adapter, 0xF0, LowPart(tx), TakeLock);
        ExtMacWrite(Adapter, 0xF4, HighPart(tx), TakeLock);
    }
}

VOID ConfigureFrameSize(PMP_ADAPTER Adapter)
{
    // The register is 16 bits wide, so MaxFrameSize + 9 must stay below 65536 or the limit wraps
    // to a small number. A MaxFrameSize of 1514 gives 1523.
    HwWriteReg16(Adapter, ReceiveSizeLimitReg, static_cast<USHORT>(Adapter->MaxFrameSize + 9));
    UCHAR ec = 0x3F;
    // A JumboPacket of 1514, the standard Ethernet frame without its checksum, means jumbo frames
    // are off, and CtrlRegEC then keeps 0x3F on every chip. With jumbo frames on, the listed chips
    // get a smaller value and the rest still keep 0x3F.
    if (Adapter->JumboPacket != 1514) {
        if (ChipIs(Adapter, ChipRange(7, 11) | ChipRange(39, 46) | ChipRange(55, 62))) {
            ec = 0x27;
        } else if (Adapter->ChipType == 17 || Adapter->ChipType == 50) {
            ec = 0x32;
        } else if (ChipIs(Adapter, ChipRange(36, 38))) {
            ec = 0x24;
        }
    }
    HwWriteReg8(Adapter, CtrlRegEC, ec);
    if (Adapter->JumboPacket == 1514) {
        HwClearJumboConfigBits(Adapter);
    } else {
        HwSetJumboConfigBits(Adapter);
    }
    HwClearChipConfig3Bit1(Adapter);
}

// --- the per-chip block ---------------------------------------------------------------------

VOID PpswRule(PMP_ADAPTER Adapter)
{
    // Only the value 1 sets the bit. Any other setting clears it, so the result does not depend on
    // what the register held before.
    if (Adapter->PPSW == 1) {
        HwSetCsrD0Bit6(Adapter);
    } else {
        HwClearCsrD0Bit6(Adapter);
    }
}

VOID D0Bit7ByPatch(PMP_ADAPTER Adapter)
{
    // Bit 7 follows the patch state in both directions. A configuration without a loaded patch
    // clears the bit even if an earlier one had set it.
    if (Adapter->PhyPatchLoaded) {
        SetReg8Bits(Adapter, CtrlRegD0, 0x80);
    } else {
        ClearReg8Bits(Adapter, CtrlRegD0, 0x80);
    }
}

VOID ExtMac1B0Tail(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Takes ExtMacLock itself, so it must be called after the caller's own ExtMacLock block has
    // closed. ConfigureLateGigabit already holds the lock at that point and makes the same change
    // to 0x1B0 inline.
    StepLock extMac(&Adapter->ExtMacLock, TakeLock);
    ExtMacModify(Adapter, 0x1B0, 0x1000, 0, TakeLock);
}

VOID ExtMac2FCTail(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The low two bits become 01 whatever they were, and the rest is kept. No lock is taken here;
    // the caller must hold ExtMacLock.
    ExtMacModify(Adapter, 0x2FC, 0x2, 0x1, TakeLock);
}

VOID ConfigureChip36To38(PMP_ADAPTER Adapter)
{
    HwClearChipConfigBits(Adapter, 1, 0x10);
    // Bit 0x20 is pulsed: set by one write and cleared by the next. The two accesses must stay
    // separate and in this order, and the bit ends up clear.
    SetReg8Bits(Adapter, CtrlRegF3, 0x20);
    ClearReg8Bits(Adapter, CtrlRegF3, 0x20);
    SetReg8Bits(Adapter, MacStatusCtrlReg, 0x0C);
    // Stricter than PpswRule: the patch must be loaded as well, and when the condition fails the
    // bit is left untouched instead of being cleared.
    if (Adapter->PPSW == 1 && Adapter->PhyPatchLoaded) {
        HwSetCsrD0Bit6(Adapter);
    }
    D0Bit7ByPatch(Adapter);
    if (Adapter->ChipType != 36) {
        SetReg8Bits(Adapter, CtrlRegF1, 0x76);
        HwClearChipConfigBits(Adapter, 5, 0x08);
    }
    if (Adapter->RegD2Bit3Enable) {
        SetReg8Bits(Adapter, I2cEepromReg, 0x08);
    }
    SetReg8Bits(Adapter, CtrlRegD1, 0x0C);
}

VOID ConfigureChip39To42(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        if (chip == 39 || chip == 40) {
            // The station address copy these chips keep in EXT_MAC is write-protected.
            const UCHAR* a = Adapter->CurrentAddress;
            HwConfigWriteUnlock(Adapter);
            // The address is packed in two dwords, with the first two bytes in the upper half of
            // 0xF0. For 02:11:22:33:44:55 this writes 0x11020000 to 0xF0 and 0x55443322 to 0xF4.
            // Both writes must lie between the unlock and the relock.
            ExtMacWrite(Adapter, 0xF0, static_cast<ULONG>(a[1]) << 24 | static_cast<ULONG>(a[0]) << 16,
                        TakeLock);
            ExtMacWrite(Adapter, 0xF4,
                        static_cast<ULONG>(a[2]) | static_cast<ULONG>(a[3]) << 8 |
                            static_cast<ULONG>(a[4]) << 16 | static_cast<ULONG>(a[5]) << 24,
                        TakeLock);
            HwConfigWriteRelock(Adapter);
        }
        ExtMacWrite(Adapter, 0xC8, 0x100002, TakeLock);
        ExtMacWrite(Adapter, 0xE8, 0x100006, TakeLock);
        ExtMacModify(Adapter, 0xD4, 0, 0x0C00, TakeLock);
    }
    PpswRule(Adapter);
    if (chip == 39 || chip == 40) {
        ClearReg8Bits(Adapter, CtrlReg1A, 0x0C);
    }
    ExtMac1B0Tail(Adapter, TakeLock);
}

VOID ConfigureLateGigabit(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    // Types 61 and 62 part from the rest of the group in three places below: the 0xDC and 0xD4
    // bits, the 0x2FC step, which they skip, and the MAC-OCP block at the end.
    const BOOLEAN chipT = chip == 61 || chip == 62;
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacWrite(Adapter, 0xC8, 0x80002, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x38, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x48, TakeLock);
        ExtMacWrite(Adapter, 0xE8, 0x100006, TakeLock);
        // Type 44 keeps 0xD4 as it is. Types 61 and 62 set 0x1F00 there plus a bit in 0xDC, while
        // the others set 0x1F80, which adds bit 0x80.
        if (chip != 44) {
            if (chipT) {
                ExtMacModify(Adapter, 0xDC, 0, 0x10, TakeLock);
                ExtMacModify(Adapter, 0xD4, 0, 0x1F00, TakeLock);
            } else {
                ExtMacModify(Adapter, 0xD4, 0, 0x1F80, TakeLock);
            }
        }
        HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x5F0, 0x4F87, TakeLock);
    }
    PpswRule(Adapter);
    // Set without looking at PhyPatchLoaded, unlike the chips that go through D0Bit7ByPatch.
    SetReg8Bits(Adapter, CtrlRegD0, 0x80);
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x1B0, 0x1000, 0, TakeLock);
        if (!chipT) {
            ExtMac2FCTail(Adapter, TakeLock);
        }
    }
    if (chip == 59) {
        StepLock macOcp(&Adapter->MacOcpLock, TakeLock);
        // Replaces the low twelve bits and keeps the top four. With MacOcpSetMode 2,
        // HwWriteMacOcpSetA or HwWriteMacOcpSetB runs later in HwConfigure and writes 0xD3C0 and
        // 0xD3C2 whole.
        MacOcpModify(Adapter, 0xD3C0, 0xF000, 0x03A9, TakeLock);
        MacOcpModify(Adapter, 0xD3C2, 0xFF00, 0, TakeLock);
        MacOcpModify(Adapter, 0xD3C4, 0xFFFF, 0x0001, TakeLock);
    } else if (chipT) {
        StepLock macOcp(&Adapter->MacOcpLock, TakeLock);
        // The value is written only when it is marked valid. It is ORed in without a mask, so it
        // must fit in the low twelve bits; higher bits would mix with the top four that are kept.
        if (Adapter->MacOcpD412Valid) {
            MacOcpModify(Adapter, 0xD412, 0xF000, Adapter->MacOcpD412Value, TakeLock);
        }
        // Clears bit 7 and sets bits 4 to 6: 0x1285 becomes 0x1205, then 0x1275.
        MacOcpModify(Adapter, 0xE056, 0xFF7F, 0x0070, TakeLock);
        // The top three bits become 100 and bit 3 is set; the remaining bits are kept.
        MacOcpModify(Adapter, 0xE052, 0x1FF7, 0x8008, TakeLock);
        MacOcpModify(Adapter, 0xE0D6, 0xFF7F, 0x017F, TakeLock);
        // The Keep mask lets bits through that Set turns on anyway, so the low twelve bits always
        // end up as 0x47F and only the top four are preserved.
        MacOcpModify(Adapter, 0xD420, 0xF47F, 0x047F, TakeLock);
    }
}

VOID ConfigureChip55To57(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacWrite(Adapter, 0xC8, 0x80002, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xCC, 0x2F, TakeLock);
        HwExtMacWriteByteEx(Adapter, EXT_MAC_SPACE_MAC, 0xD0, 0x5F, TakeLock);
        ExtMacWrite(Adapter, 0xE8, 0x100006, TakeLock);
        ExtMacModify(Adapter, 0xD4, 0, 0x1F80, TakeLock);
    }
    if (Adapter->OobSemaphoreNeeded) {
        // The firmware shares word 0x5F0; the semaphore and the EXT_MAC write each have their
        // own lock, taken one after the other.
        {
            StepLock dash(&Adapter->DashLock, TakeLock);
            HwAcquireOobSemaphore(Adapter, TakeLock);
        }
        {
            StepLock extMac(&Adapter->ExtMacLock, TakeLock);
            HwExtMacWriteWordEx(Adapter, EXT_MAC_SPACE_MAC, 0x5F0, 0x4F87, TakeLock);
        }
        {
            StepLock dash(&Adapter->DashLock, TakeLock);
            HwReleaseOobSemaphore(Adapter, TakeLock);
        }
    }
    // Type 55 skips both rules, so these steps leave its CtrlRegD0 bits and the PPSW bit alone.
    if (chip != 55) {
        PpswRule(Adapter);
        D0Bit7ByPatch(Adapter);
    }
    {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMac2FCTail(Adapter, TakeLock);
    }
    if (chip == 57) {
        StepLock macOcp(&Adapter->MacOcpLock, TakeLock);
        // As on type 59, the low twelve bits are replaced, here with 0x271. The next line clears
        // the low byte of 0xD3E4, and the last one only adds bit 7 to 0xE860.
        MacOcpModify(Adapter, 0xD3E2, 0xF000, 0x0271, TakeLock);
        MacOcpModify(Adapter, 0xD3E4, 0xFF00, 0, TakeLock);
        MacOcpModify(Adapter, 0xE860, 0xFFFF, 0x0080, TakeLock);
    }
}

VOID ConfigurePerChip(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    switch (chip) {
    case 14:
    case 47:
        if (Adapter->EnableAspm) {
            // A plain write of the whole byte, not a change of single bits: whatever CtrlRegD1
            // held is replaced.
            HwWriteReg8(Adapter, CtrlRegD1, 0xF8);
        }
        HwClearChipConfigBits(Adapter, 1, 0x10);
        break;
    case 15: case 16: case 17: case 33: case 35:
    case 48: case 49: case 50: case 51: case 52: case 53: case 54:
        HwClearChipConfigBits(Adapter, 1, 0x10);
        break;
    case 34:
        HwSetChipConfigBits(Adapter, 2, 0x08);
        HwSetChipConfigBits(Adapter, 5, 0x02);
        HwClearChipConfigBits(Adapter, 1, 0x10);
        break;
    case 26: case 27: case 28: case 29: case 30: case 31: case 32:
        SetReg8Bits(Adapter, CtrlRegF1, 0x28);
        SetReg8Bits(Adapter, MacStatusCtrlReg, 0x0C);
        PpswRule(Adapter);
        break;
    case 36: case 37: case 38:
        ConfigureChip36To38(Adapter);
        break;
    // Type 58 shares this routine although its number lies outside the range. Inside, the steps
    // for 39 and 40 are guarded by their own tests, so type 58 gets only the common part, as 41
    // and 42 do.
    case 39: case 40: case 41: case 42: case 58:
        ConfigureChip39To42(Adapter, TakeLock);
        break;
    case 43: case 44: case 45: case 46: case 59: case 61: case 62:
        ConfigureLateGigabit(Adapter, TakeLock);
        break;
    case 55: case 56: case 57:
        ConfigureChip55To57(Adapter, TakeLock);
        break;
    // The braces are needed because the lock object is declared inside a case: without them the
    // jump to default would cross its initialization, which C++ does not allow.
    case 60: {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacWrite(Adapter, 0xC8, 0x2, TakeLock);
        ExtMacWrite(Adapter, 0xE8, 0x6, TakeLock);
        ExtMacModify(Adapter, 0xD4, 0, 0x0C00, TakeLock);
        break;
    }
    default:    // 0-13, 18-25 and unknown values: nothing
        break;
    }
}

// --- after the per-chip block -----------------------------------------------------------------

VOID ConfigureLinkPower(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->L1Style > 0) {
        HwSetupL1Parameters(Adapter, TakeLock);
    }
    if (Adapter->PowerFeature12Style > 0) {
        HwEnablePowerFeature1000IfSet(Adapter, TakeLock);
    }
    if (Adapter->AspmControlEnabled) {
        // The bit is driven both ways, but only when the driver controls ASPM; otherwise it is
        // left as found.
        if (Adapter->CsrF1Bit7Wanted) {
            HwSetCsrF1Bit7(Adapter);
        } else {
            HwClearCsrF1Bit7(Adapter);
        }
    }
    if (Adapter->L1SettingsRestore) {
        HwRestoreL1Settings(Adapter, TakeLock);
    }
    if (Adapter->LinkDownMacPowerSaveCapable) {
        // The hold only protects the register bit. The software flag is reset below in either
        // case.
        if (!Adapter->LinkDownMacPowerSaveHold) {
            HwClearCsr6EBit0(Adapter);
        }
        Adapter->LinkDownMacPowerSaveActive = 0;
    }
}

VOID ConfigureCcTuning(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const ULONG chip = Adapter->ChipType;
    if (chip == 40) {
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x1B0, 0, 0x10, TakeLock);
        // Only type 40 looks at the frame size: jumbo frames lower 0xCC from 0x50 to 0x28 and the
        // low part of 0xD0 from 0x60 to 0x38. Types 41, 42 and 58 use fixed values.
        const BOOLEAN jumbo = Adapter->JumboPacket != 1514;
        ExtMacWrite(Adapter, 0xCC, jumbo ? 0x28 : 0x50, TakeLock);
        ExtMacWrite(Adapter, 0xD0, jumbo ? 0x7FF0038 : 0x7FF0060, TakeLock);
    } else if (chip == 41 || chip == 42 || chip == 58) {
        {
            StepLock extMac(&Adapter->ExtMacLock, TakeLock);
            ExtMacModify(Adapter, 0x1B0, 0, 0x10, TakeLock);
            ExtMacWrite(Adapter, 0xCC, 0x50, TakeLock);
            ExtMacWrite(Adapter, 0xD0, 0x60, TakeLock);
        }
        StepLock extMac(&Adapter->ExtMacLock, TakeLock);
        ExtMacModify(Adapter, 0x1D0, 0, 0x10, TakeLock);
        ExtMacWrite(Adapter, 0xCC, 0x50, TakeLock);
        ExtMacWrite(Adapter, 0xD0, 0x60, TakeLock);
    }
}

VOID SetClkReqLocked(PMP_ADAPTER Adapter, BOOLEAN On, BOOLEAN TakeLock)
{
    // HwAccessLock covers this one call only. A caller that switches the clock request off and on
    // again releases the lock in between.
    StepLock access(&Adapter->HwAccessLock, TakeLock);
    HwSetClkReq(Adapter, On);
}

VOID ConfigureClkReq(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The three modes are tested independently, with B last. If B is set along with another mode,
    // its closing switch to on is what remains.
    if (Adapter->ClkReqModeA) {
        SetClkReqLocked(Adapter, FALSE, TakeLock);
        if (ChipIs(Adapter, ChipRange(47, 50))) {
            // These are the same two bits that mode B sets below, so the two modes leave them in
            // opposite states on types 47 to 50.
            HwClearChipConfigBits(Adapter, 2, 0x80);
            HwClearChipConfigBits(Adapter, 4, 0x04);
        }
    }
    if (Adapter->ClkReqModeC) {
        SetClkReqLocked(Adapter, FALSE, TakeLock);
    }
    if (Adapter->ClkReqModeB) {
        // The clock request is off while CtrlRegD1 and the two configuration bits change, and goes
        // on again only once they are in place. Keep the off and on calls around all three writes.
        SetClkReqLocked(Adapter, FALSE, TakeLock);
        HwWriteReg8(Adapter, CtrlRegD1, 0x98);
        HwSetChipConfigBits(Adapter, 2, 0x80);
        HwSetChipConfigBits(Adapter, 4, 0x04);
        SetClkReqLocked(Adapter, TRUE, TakeLock);
    }
}

VOID ConfigureEeeAndGreen(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Supported means switched off here: this step has no branch that enables the first green
    // Ethernet version. The second version below follows its setting.
    if (Adapter->GreenEthernetSupported) {
        StepLock phy(&Adapter->PhyAccessLock, TakeLock);
        HwDisableGreenEthernet(Adapter);
    }
    if (Adapter->GreenEthernetV2Supported) {
        StepLock phy(&Adapter->PhyAccessLock, TakeLock);
        if (Adapter->GreenEthernetV2On) {
            HwEnableGreenEthernetV2(Adapter);
        } else {
            HwDisableGreenEthernetV2(Adapter);
        }
    }
    // Only the off direction is handled. When the subfeature is wanted, nothing is done at this
    // point.
    if (Adapter->AdvancedEeeSubfeatureCapable && !Adapter->AdvancedEeeSubfeature) {
        HwDisableAdvancedEeeSubfeature(Adapter, TakeLock);
    }
    if (Adapter->EeeCapable) {
        if (Adapter->EEE) {
            HwEnableEee(Adapter, TakeLock);
        } else {
            HwDisableEee(Adapter, TakeLock);
        }
    }
    if (Adapter->EeePlusCapable) {
        // A block overrides the setting: with EeePlusBlocked set, the feature is actively disabled
        // even if EEEPlus asks for it.
        if (Adapter->EEEPlus && !Adapter->EeePlusBlocked) {
            HwEnableEeePlus(Adapter, TakeLock);
        } else {
            HwDisableEeePlus(Adapter, TakeLock);
        }
    }
    if (Adapter->PowerFeature13Style > 0) {
        if (Adapter->PowerFeature13Enabled) {
            HwEnablePowerFeature2000(Adapter, TakeLock);
        } else {
            HwDisablePowerFeature2000(Adapter, TakeLock);
        }
    }
    if (Adapter->PowerFeature14Capable) {
        HwDisableMacTimerPowerSave(Adapter, TakeLock);
    }
}

// Undoes the PHY settings the shutdown path leaves behind for the sleeping link.
VOID UndoShutdownPhyMode(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The selected page is state shared by all PHY accesses, so the lock spans the whole sequence.
    // An access from elsewhere in between would hit the wrong page or change the page under these
    // steps. Each case ends by selecting page 0 again, and a new one must do so too.
    StepLock phy(&Adapter->PhyAccessLock, TakeLock);
    switch (Adapter->ShutdownPhyModeStyle) {
    case 1:
        HwPhySelectPage(Adapter, 5, TakeLock);
        HwPhyModify(Adapter, 26, 0x0101, 0, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
        break;
    case 2:
        HwPhySelectPage(Adapter, 7, TakeLock);
        HwMdioWriteEx(Adapter, 30, 0x2C, TakeLock);
        HwPhyModify(Adapter, 22, 0, 0x0400, TakeLock);
        HwPhySelectPage(Adapter, 5, TakeLock);
        HwMdioWriteEx(Adapter, 5, 0x8B80, TakeLock);
        HwPhyModify(Adapter, 6, 0, 0x0080, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
        break;
    case 3: {
        HwPhySelectPage(Adapter, 6, TakeLock);
        const USHORT saved27 = HwMdioReadEx(Adapter, 27, TakeLock);
        const USHORT saved28 = HwMdioReadEx(Adapter, 28, TakeLock);
        // Registers 27 and 28 hold the values to put back into 19 and 20; 0 and 0xFFFF mean that
        // nothing is saved. After the copy they are set to those markers, so a second run copies
        // nothing. With 0x01E1 and 0x0200 saved, 19 and 20 receive them once, and the next run
        // reads 0 and 0xFFFF and skips the copy.
        if (saved27 != 0 && saved28 != 0xFFFF) {
            HwMdioWriteEx(Adapter, 19, saved27, TakeLock);
            HwMdioWriteEx(Adapter, 20, saved28, TakeLock);
            HwMdioWriteEx(Adapter, 27, 0, TakeLock);
            HwMdioWriteEx(Adapter, 28, 0xFFFF, TakeLock);
        }
        HwPhyModify(Adapter, 17, 0, 0x0200, TakeLock);
        HwPhySelectPage(Adapter, 1, TakeLock);
        HwPhyModify(Adapter, 19, 0, 0x8000, TakeLock);
        HwPhySelectPage(Adapter, 0, TakeLock);
        break;
    }
    default:
        break;
    }
}

VOID ConfigureSiblingFunctions(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    StepLock access(&Adapter->HwAccessLock, TakeLock);
    const ULONG bus = Adapter->NicBusDevFn[0];
    const ULONG device = Adapter->NicBusDevFn[1];
    // Function 0 is left out; functions 1 to 3 of the same bus and device each get the low two
    // bits of configuration byte 0x44 set, so 0x08 becomes 0x0B. One hold of HwAccessLock covers
    // all three read and write pairs.
    for (ULONG function = 1; function <= 3; ++function) {
        const UCHAR value = HwPlatformPciReadByte(Adapter, bus, device, function, 0x44);
        HwPlatformPciWriteByte(Adapter, bus, device, function, 0x44,
                               static_cast<UCHAR>(value | 0x03));
    }
}

}  // namespace

// --- counters ---------------------------------------------------------------------------------

NDIS_STATUS HwClearAllCounters(PMP_ADAPTER Adapter)
{
    // Zeroes the software counters, then derives from the chip type how the chip's own counters
    // are handled. The three mode flags are only ever set here, never cleared, so they must start
    // at zero. No lock is taken, so the caller must keep other users of the tally registers away.
    MpDebugPrint(MP_TRACE, "--> HwClearAllCounters\n");
    Adapter->GoodTransmits = 0;
    Adapter->GoodReceives = 0;
    Adapter->TxAbort = 0;
    Adapter->TxUnderrun = 0;
    Adapter->OneCollisions = 0;
    Adapter->MoreCollisions = 0;
    Adapter->TxDeferred = 0;
    Adapter->LateCollisions = 0;
    Adapter->CarrierSenseLost = 0;
    Adapter->AlignmentErrors = 0;
    Adapter->RcvOverrun = 0;

    const ULONG chip = Adapter->ChipType;
    if (ChipIn(ChipBit(0) | ChipRange(14, 62), chip)) {
        Adapter->TallyResetAtInit = 1;
    }
    // Bit 0x20 of HwOptionV2 turns this on for chips outside the listed ranges as well.
    if (ChipIn(ChipRange(2, 35) | ChipRange(43, 44) | ChipRange(47, 54) | ChipBit(59), chip) ||
        (Adapter->HwOptionV2 & 0x20)) {
        Adapter->TallySoftwareOkCount = 1;
    }
    // These types do not overlap the ones that reset their counters above. Types 1 and 6 are in
    // neither group, so they get neither flag here.
    if (ChipIn(ChipRange(2, 5) | ChipRange(7, 13), chip)) {
        Adapter->TallyBaselineMode = 1;
    }
    // Tests the flag, not the chip type, so a flag set before this call also leads to the reset.
    // The write carries the block's address too, which means TallyPa must be valid by now.
    if (Adapter->TallyResetAtInit) {
        WriteTallyAddress(Adapter, 0x1);    // bit 0: reset the chip's counters
    }
    MpDebugPrint(MP_TRACE, "<-- HwClearAllCounters\n");
    return NDIS_STATUS_SUCCESS;
}

// --- jumbo-frame bits ---------------------------------------------------------------------------

namespace {

// Masks for ChipConfig registers 3 and 4. Zero means the chip has no jumbo bit in that register.
struct JUMBO_BITS {
    UCHAR Config3;
    UCHAR Config4;
};

// The one table behind both the set and the clear routine, so they always touch the same bits. The
// rows do not overlap, so their order is free. Type 9 gives 0x05 for register 4 and nothing for
// register 3; an unlisted type gives two zeros and causes no register access.
constexpr JUMBO_BITS JumboBitsFor(ULONG Chip)
{
    if (Chip == 8 || Chip == 11) return {0x00, 0x01};
    if (Chip == 9) return {0x00, 0x05};
    if (ChipIn(ChipRange(14, 17) | ChipRange(33, 35) | ChipRange(47, 54), Chip)) return {0x04, 0x02};
    if (ChipIn(ChipRange(36, 38), Chip)) return {0x04, 0x01};
    return {0x00, 0x00};
}

}  // namespace

VOID HwSetJumboConfigBits(PMP_ADAPTER Adapter)
{
    const JUMBO_BITS bits = JumboBitsFor(Adapter->ChipType);
    if (bits.Config3 != 0) {
        HwSetChipConfigBits(Adapter, 3, bits.Config3);
    }
    if (bits.Config4 != 0) {
        HwSetChipConfigBits(Adapter, 4, bits.Config4);
    }
}

VOID HwClearJumboConfigBits(PMP_ADAPTER Adapter)
{
    const JUMBO_BITS bits = JumboBitsFor(Adapter->ChipType);
    if (bits.Config3 != 0) {
        HwClearChipConfigBits(Adapter, 3, bits.Config3);
    }
    if (bits.Config4 != 0) {
        HwClearChipConfigBits(Adapter, 4, bits.Config4);
    }
}

VOID HwClearChipConfig3Bit1(PMP_ADAPTER Adapter)
{
    // Depends on the chip alone: ConfigureFrameSize calls this after either jumbo branch, and
    // types outside these ranges are not touched.
    if (ChipIs(Adapter, ChipRange(26, 32) | ChipRange(43, 46) | ChipRange(55, 62))) {
        HwClearChipConfigBits(Adapter, 3, 0x02);
    }
}

// --- MAC-OCP register pairs, advanced EEE, header-data split ----------------------------------

VOID HwWriteMacOcpSetA(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // Mode 0 has nothing to write, so the lock is not taken for it even when TakeLock is set.
    StepLock macOcp(&Adapter->MacOcpLock, TakeLock && Adapter->MacOcpSetMode != 0);
    if (Adapter->MacOcpSetMode == 1) {
        HwMacOcpWrite(Adapter, 0xE098, 0x0002, TakeLock);
    } else if (Adapter->MacOcpSetMode == 2) {
        HwMacOcpWrite(Adapter, 0xD3C0, 0x0000, TakeLock);
        HwMacOcpWrite(Adapter, 0xD3C2, 0x0000, TakeLock);
    }
}

VOID HwWriteMacOcpSetB(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    // The counterpart of set A, writing the same registers in each mode. Mode 1 writes 0x0AA2
    // instead of 0x0002; mode 2 writes 0x03F8 instead of 0 to 0xD3C0, while 0xD3C2 is zero in both
    // sets. HwConfigure picks A when bit 0x400 of HwOptimize is set.
    StepLock macOcp(&Adapter->MacOcpLock, TakeLock && Adapter->MacOcpSetMode != 0);
    if (Adapter->MacOcpSetMode == 1) {
        HwMacOcpWrite(Adapter, 0xE098, 0x0AA2, TakeLock);
    } else if (Adapter->MacOcpSetMode == 2) {
        HwMacOcpWrite(Adapter, 0xD3C0, 0x03F8, TakeLock);
        HwMacOcpWrite(Adapter, 0xD3C2, 0x0000, TakeLock);
    }
}

VOID HwConfigureEee(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->AdvancedEeeStyle == 0) {
        return;
    }
    // The firmware also drives these registers on some chips: hold it off meanwhile.
    const BOOLEAN semaphore = Adapter->OobSemaphoreNeeded != 0;
    if (semaphore) {
        StepLock dash(&Adapter->DashLock, TakeLock);
        HwAcquireOobSemaphore(Adapter, TakeLock);
    }
    if (Adapter->AdvancedEEE) {
        HwEnableAdvancedEee(Adapter, TakeLock);
    } else {
        HwDisableAdvancedEee(Adapter, TakeLock);
    }
    if (semaphore) {
        StepLock dash(&Adapter->DashLock, TakeLock);
        HwReleaseOobSemaphore(Adapter, TakeLock);
    }
}

VOID HwSetExtMacBEBit0(PMP_ADAPTER Adapter, BOOLEAN On)
{
    const USHORT old = HwExtMacReadWord(Adapter, EXT_MAC_SPACE_MAC, 0xBE);
    USHORT value;
    if (On) {
        // Bit 2 is cleared, bit 0 turns the split on, and the header size is placed from bit 5
        // upward. A size of 128 shifts to 0x1000, so an old word of 0x0004 becomes 0x1001. The
        // word accesses here take no TakeLock; ConfigureRssAndHds holds ExtMacLock around the
        // call.
        value = static_cast<USHORT>((old & 0xFFFB) | 0x0001 | ((Adapter->HdsHeaderSize << 5) & 0xFFFF));
    } else {
        // Turning off clears bit 0 alone; the size bits stay in the word.
        value = static_cast<USHORT>(old & 0xFFFE);
    }
    HwExtMacWriteWord(Adapter, EXT_MAC_SPACE_MAC, 0xBE, value);
}

// Capability set-up saved CtrlReg18 and ChipConfigReg4 bit 6 as the platform left them; the
// chip's reset does not keep them.
VOID HwRestoreCtrlReg18(PMP_ADAPTER Adapter)
{
    if (!Adapter->RestoreCtrlReg18) {
        return;
    }
    HwWriteReg16(Adapter, CtrlReg18, Adapter->SavedCtrlReg18);
    // The saved bit is put back in both directions, since a saved zero has to be restored just as
    // a saved one does.
    if (Adapter->SavedChipConfig4Bit6) {
        HwSetChipConfigBits(Adapter, 4, 0x40);
    } else {
        HwClearChipConfigBits(Adapter, 4, 0x40);
    }
}

// --- control bytes around traffic ---------------------------------------------------------------

VOID HwClearCsrF2F4Bits(PMP_ADAPTER Adapter)
{
    if (ChipIs(Adapter, ChipRange(22, 25))) {
        // Clears bits 0 and 1 of CtrlRegF4; the other group clears bits 0 to 2 of CtrlRegF2.
        // HwSetCsrF2F4Bits works on the same two groups.
        HwWriteReg8(Adapter, CtrlRegF4, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF4) & 0xFC));
    } else if (ChipIs(Adapter, ChipRange(26, 32) | ChipRange(36, 42))) {
        HwWriteReg8(Adapter, CtrlRegF2, static_cast<UCHAR>(HwReadReg8(Adapter, CtrlRegF2) & 0xF8));
    }
}

VOID HwSetCsrF2F4Bits(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    const BOOLEAN f4 = ChipIs(Adapter, ChipRange(22, 25));
    const BOOLEAN f2 = ChipIs(Adapter, ChipRange(26, 32) | ChipRange(36, 42));
    if (!f4 && !f2) {
        return;
    }
    {
        // The tally address is registered again before the control bits go on. TallyLock is enough
        // here: type 51, which also needs the PHY lock for this write, is in neither group and has
        // returned above.
        StepLock tally(&Adapter->TallyLock, TakeLock);
        WriteTallyAddress(Adapter, 0);
    }
    if (f4) {
        // Bit 1 ends up clear and bit 0 set. In the CtrlRegF2 case below bit 2 is set as well, so
        // low bits of 111 become 101.
        HwWriteReg8(Adapter, CtrlRegF4,
                    static_cast<UCHAR>((HwReadReg8(Adapter, CtrlRegF4) & 0xFD) | 0x01));
    } else {
        HwWriteReg8(Adapter, CtrlRegF2,
                    static_cast<UCHAR>((HwReadReg8(Adapter, CtrlRegF2) & 0xFD) | 0x05));
    }
}

// --- HwConfigure ----------------------------------------------------------------------------------

NDIS_STATUS HwConfigure(PMP_ADAPTER Adapter, BOOLEAN EnableAspmClkReq, BOOLEAN NoLock)
{
    // NoLock is inverted once and passed to the steps as takeLock. A caller that passes NoLock
    // must already have the adapter to itself, because the step locks are then not taken at all.
    const BOOLEAN takeLock = !NoLock;
    const ULONG chip = Adapter->ChipType;
    MpDebugPrint(MP_TRACE, "--> HwConfigure\n");

    if (chip == 58) {
        // The MAC must see its link list before the reset request is made.
        HwWaitLinkListReady(Adapter);
        {
            StepLock macOcp(&Adapter->MacOcpLock, takeLock);
            // Sets bit 15 and keeps the rest. The lock is released before the second wait, so
            // MacOcpLock is not held while waiting for the link list.
            MacOcpModify(Adapter, 0xD4DE, 0xFFFF, 0x8000, takeLock);
        }
        HwWaitLinkListReady(Adapter);
    }

    // The reset comes before all the programming below, because registers written earlier could be
    // lost to it. Interrupts are disabled next, and the tally address is registered again.
    HwSoftReset(Adapter, takeLock);
    NICDisableInterrupt(Adapter);
    RegisterTallyBlock(Adapter, takeLock);

    HwClearInterruptTimers(Adapter);
    HwClearWakeUpFrames(Adapter, takeLock);
    HwClearChipConfigBits(Adapter, 5, 0x70);
    HwClearChipConfigBits(Adapter, 3, 0x10);

    ResetWakeFeatures(Adapter, takeLock);
    ConfigureRssAndHds(Adapter, takeLock);
    ConfigureOobChannel(Adapter, takeLock);
    ConfigureControlWord(Adapter, takeLock);
    if (chip == 4) {
        HwSetChipConfigBits(Adapter, 4, 0x01);
    }
    RegisterRings(Adapter, takeLock);
    RegisterFirmwareRings(Adapter, takeLock);
    ConfigureFrameSize(Adapter);
    ConfigurePerChip(Adapter, takeLock);

    // Runs after the per-chip block, so in mode 2 these whole-register writes are what finally
    // stands in 0xD3C0 and 0xD3C2.
    if (Adapter->MacOcpSetMode != 0) {
        if (Adapter->HwOptimize & 0x400) {
            HwWriteMacOcpSetA(Adapter, takeLock);
        } else {
            HwWriteMacOcpSetB(Adapter, takeLock);
        }
    }
    ConfigureLinkPower(Adapter, takeLock);
    HwRestoreCtrlReg18(Adapter);
    {
        StepLock extMac(&Adapter->ExtMacLock, takeLock);
        if (Adapter->AsfFlagWasSet) {
            HwEnableAsfFlag(Adapter, FALSE);    // ExtMacLock is held here
        }
    }
    // Bits 0 and 1 are dropped from the word that ConfigureControlWord wrote; the other bits are
    // kept by reading it back. On the chips masked with 0x2063 this leaves at most 0x2060.
    HwWriteReg16(Adapter, ControlWordReg,
                 static_cast<USHORT>(HwReadReg16(Adapter, ControlWordReg) & ~0x0003));
    HwWriteReg16(Adapter, CtrlRegE2, 0);

    if (Adapter->ExtMacCcTuneEnabled) {
        ConfigureCcTuning(Adapter, takeLock);
    }
    if (ChipIs(Adapter, ChipRange(47, 50))) {
        HwSetChipConfigBits(Adapter, 3, 0x80);
    }
    ConfigureClkReq(Adapter, takeLock);
    ConfigureEeeAndGreen(Adapter, takeLock);

    // The firmware's events stay unmasked while the driver is not yet running; at start-up
    // the interrupt does not exist yet. Not while the service routine is gated shut (the
    // return to D0 before it opens the gate, which opens them with it): a firmware event would
    // hold a line interrupt asserted.
    if (!NoLock && Adapter->DashEnabled && MpPowerState(Adapter) == NdisDeviceStateD0 &&
        !MpInterruptClosedForGood(Adapter)) {
        // Type 2 has a mask register of its own for firmware events, which is opened along with
        // the main mask; the other types need only the main one. This has to follow
        // NICDisableInterrupt above, which would undo it.
        if (Adapter->DashType == 2) {
            HwWriteReg8(Adapter, DashInterruptMaskReg, 0x4F);
            HwWriteReg16(Adapter, InterruptMaskReg, 0x9000);
        } else {
            HwWriteReg16(Adapter, InterruptMaskReg, 0xA800);
        }
    }
    if (Adapter->AsfUsesCtrlRegD0) {
        StepLock extMac(&Adapter->ExtMacLock, takeLock);
        // The per-chip block may have set this same bit 0x80, so the clear has to come after it.
        // Done earlier, it would be overwritten on those chips.
        if (Adapter->OobChannelReady == 1) {
            ClearReg8Bits(Adapter, CtrlRegD0, 0x80);
        }
    }
    if (Adapter->ClearChipConfig2Bit5) {
        HwClearChipConfigBits(Adapter, 2, 0x20);
    }
    if (Adapter->ShutdownPhyMode) {
        UndoShutdownPhyMode(Adapter, takeLock);
    }
    if (Adapter->AdvancedEeeStyle > 0 && !Adapter->Diskless) {
        HwConfigureEee(Adapter, takeLock);
    }
    if (Adapter->GigaLiteCapable && Adapter->GigaLiteActive) {
        // Bits 4 and 5 are cleared and bit 6 is set, the rest kept: 0x3C becomes 0x0C, then 0x4C.
        HwWriteReg8(Adapter, CtrlReg1A,
                    static_cast<UCHAR>((HwReadReg8(Adapter, CtrlReg1A) & 0xCF) | 0x40));
    }
    if (Adapter->OcpD400FeatureCapable) {
        HwSetLedEeeOcp(Adapter, takeLock);
    }
    if (ChipIs(Adapter, ChipRange(55, 57))) {
        HwDashSetFnConfig1004(Adapter, 7, takeLock);
        HwDashSetFnConfig3080(Adapter, 3, TRUE, takeLock);
        HwDashSetFnConfig1044(Adapter, 3, takeLock);
    }
    if (Adapter->SetSiblingConfig44Bits) {
        ConfigureSiblingFunctions(Adapter, takeLock);
    }
    // The caller decides whether ASPM and the clock request are switched on here. The step follows
    // all the register programming above, including ConfigureClkReq, which may have switched the
    // clock request off.
    if (EnableAspmClkReq) {
        HwSetChipConfig5Aspm(Adapter);
        HwSetChipConfig2ClkReq(Adapter);
    }
    // The registers a lost configuration took with it are programmed again.
    MP_CLEAR_FLAG(Adapter, fMP_ADAPTER_REGISTERS_LOST);
    MpDebugPrint(MP_TRACE, "CSRAddress_TCR %p \n", Adapter->CSRAddress + TCR);
    return NDIS_STATUS_SUCCESS;
}
