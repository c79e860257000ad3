// PHY parameter set-up: the per-chip PHY set run from its table, the common tail, and the
// external fiber PHY of the boards that carry one.

#include "phy_mac/phy_mac_internal.h"
#include "phy_mac/phy_power_save.h"
#include "phy_mac/phy_sets.h"
#include "phy_mac/power_features.h"

namespace {

// One PHY RAM word through an address/data register pair of the selected page.
USHORT PhyRamRead(PMP_ADAPTER Adapter, UCHAR AddressReg, UCHAR DataReg, USHORT Address)
{
    HwMdioWrite(Adapter, AddressReg, Address);
    return HwMdioRead(Adapter, DataReg);
}

VOID PhyRamModify(PMP_ADAPTER Adapter, UCHAR AddressReg, UCHAR DataReg, USHORT Address,
                  USHORT Clear, USHORT Set)
{
    const USHORT value = PhyRamRead(Adapter, AddressReg, DataReg, Address);
    // The address is written again: the data register may have moved it on.
    HwMdioWrite(Adapter, AddressReg, Address);
    HwMdioWrite(Adapter, DataReg, static_cast<USHORT>((value & ~Clear) | Set));
}

// ChipType 61 with its code patch: four RAM words take a 4-bit trim built from fuse bits the
// PHY exposes on page 0xA46 (register 19 bits 0-1 as bits 2-3, register 18 bits 14-15 as bits
// 0-1), with bit 3 inverted.
VOID Chip61PatchNibble(PMP_ADAPTER Adapter)
{
    HwMdioWrite(Adapter, 31, 0x0A46);
    const USHORT reg19 = HwMdioRead(Adapter, 19);
    const USHORT reg18 = HwMdioRead(Adapter, 18);
    const USHORT trim = static_cast<USHORT>(((reg19 & 0x3) << 2) | ((reg18 >> 14) & 0x3));
    HwMdioWrite(Adapter, 31, 0x0A43);
    for (USHORT address = 0x827A; address <= 0x827D; ++address) {
        PhyRamModify(Adapter, 19, 20, address, 0xF000, static_cast<USHORT>((trim ^ 0x8) << 12));
    }
}

// ChipType 62: page 0xBCD register 23 gets (register 22 & 0xF) - 3, floored at 0, in each of its
// four nibbles.
VOID Chip62Nibbles(PMP_ADAPTER Adapter)
{
    HwMdioWrite(Adapter, 31, 0x0BCD);
    const USHORT n = HwMdioRead(Adapter, 22) & 0xF;
    const USHORT m = n > 3 ? static_cast<USHORT>(n - 3) : 0;
    HwMdioWrite(Adapter, 23, static_cast<USHORT>(m | m << 4 | m << 8 | m << 12));
}

VOID RunAction(PMP_ADAPTER Adapter, UCHAR Action)
{
    switch (Action) {
    case PhyActPowerSave80Legacy:
        HwEnablePhyPowerSave80Legacy(Adapter);
        break;
    case PhyActPowerSave80:
        HwEnablePhyPowerSave80(Adapter);
        break;
    case PhyActChip61PatchNibble:
        Chip61PatchNibble(Adapter);
        break;
    case PhyActChip62Tune:
        HwMdioWrite(Adapter, 31, 0x0BCF);
        HwMdioWrite(Adapter, 22, Adapter->PhyTuneValue);
        break;
    case PhyActChip62Nibbles:
        Chip62Nibbles(Adapter);
        break;
    default:
        break;
    }
}

// Maker blocks do not nest.
VOID RunPhyOps(PMP_ADAPTER Adapter, PHY_OP_LIST List, BOOLEAN TakeLock, BOOLEAN InMakerBlock)
{
    for (ULONG i = 0; i < List.Count; ++i) {
        const PHY_OP& op = List.Ops[i];
        BOOLEAN skip = FALSE;
        switch (op.Kind) {
        case PhyOpPage:
            HwMdioWrite(Adapter, 31, op.A);
            break;
        case PhyOpWrite:
            HwMdioWrite(Adapter, op.Reg, op.A);
            break;
        case PhyOpModify:
            HwPhySetClearBits(Adapter, op.Reg, op.A, op.B);
            break;
        case PhyOpExtPage:
            HwMdioWrite(Adapter, 31, 7);
            HwMdioWrite(Adapter, 30, op.A);
            break;
        case PhyOpRamWrite:
            HwMdioWrite(Adapter, op.Reg, op.A);
            HwMdioWrite(Adapter, op.Reg2, op.B);
            break;
        case PhyOpRamModify:
            PhyRamModify(Adapter, op.Reg, op.Reg2, op.A, op.B, op.C);
            break;
        case PhyOpIf:
            skip = !PhyConditionHolds(Adapter, static_cast<PHY_COND>(op.Reg2));
            break;
        case PhyOpIfRamWord:
            skip = PhyRamRead(Adapter, 5, 6, op.A) != op.B;
            break;
        case PhyOpIfEfuse: {
            HW_SEQ_LOCK efuse;
            HwSeqLockAcquire(&efuse, &Adapter->EfuseLock, TakeLock);
            skip = HwEfuseReadByte(Adapter, op.A) != op.B;
            HwSeqLockRelease(&efuse);
            break;
        }
        case PhyOpMacOr8:
            HwWriteReg8(Adapter, op.A, static_cast<UCHAR>(HwReadReg8(Adapter, op.A) | op.B));
            break;
        case PhyOpF8Write:
            HwF8WindowWriteChecked(Adapter, op.A, op.B, TRUE);
            break;
        case PhyOpCopyBit: {
            HwMdioWrite(Adapter, 31, op.A);
            const USHORT from = HwMdioRead(Adapter, op.Reg);
            const USHORT toBit = static_cast<USHORT>(1u << (op.B >> 8));
            const BOOLEAN on = (from >> (op.B & 0xFF)) & 1;
            HwMdioWrite(Adapter, 31, op.C);
            HwPhySetClearBits(Adapter, op.Reg2, on ? 0 : toBit, on ? toBit : 0);
            break;
        }
        case PhyOpAction:
            RunAction(Adapter, op.Reg);
            break;
        case PhyOpMaker:
            if (!InMakerBlock && op.Reg < PhyMakerSlotCount) {
                RunPhyOps(Adapter, PhyMakerBlocks[op.Reg], TakeLock, TRUE);
            }
            break;
        default:
            break;
        }
        if (skip) {
            i += op.Reg;
        }
    }
}

}  // namespace

VOID HwRunPhyOps(PMP_ADAPTER Adapter, PHY_OP_LIST List, BOOLEAN TakeLock)
{
    RunPhyOps(Adapter, List, TakeLock, FALSE);
}

// PASSIVE_LEVEL or DISPATCH_LEVEL. Callers keep other PHY users away by their own context.
VOID HwPhyConfig(PMP_ADAPTER Adapter, ULONG Unused, UCHAR LoadPatch, UCHAR PatchArg,
                 BOOLEAN TakeLock)
{
    (void)Unused;
    // A chip the driver does not know gets no PHY parameters at all.
    if (Adapter->ChipType == CHIP_UNKNOWN) {
        return;
    }
    if (LoadPatch == 1 && !Adapter->PhyPatchSkip && !Adapter->PhyPatchLoaded) {
        HwPhyApplyPatch(Adapter, Adapter->OcpD400FeatureCapable ? PatchArg : 0, TakeLock);
    }
    HwMdioWrite(Adapter, 31, 0);
    HwRunPhyOps(Adapter, PhySetForChip(Adapter->ChipType), TakeLock);

    if (Adapter->HwFiberModeVer != 0) {
        HwFiberModePhyConfig(Adapter, TakeLock);
    }
    if (Adapter->GppswStyle != 0) {
        if (Adapter->GPPSW == 1) {
            HwEnableGPPSW(Adapter);
        } else {
            HwDisableGPPSW(Adapter);
        }
    }
    if (Adapter->PhyPowerSave100Capable && Adapter->LedEeeViaPhyOcp && Adapter->PhyPatchLoaded) {
        HwEnablePhyPowerSave100(Adapter, TakeLock);
    }
    HwMdioWrite(Adapter, 31, 0);
}

VOID HwFiberModePhyConfig(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (Adapter->HwFiberModeVer == 1) {
        HwFiberPhyInit(Adapter, TakeLock);
    }
}

// The fiber PHY sits on the bit-banged management interface. A PHY that stays in reset for
// 20 ms is left so; the remaining writes still go out.
VOID HwFiberPhyInit(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    auto read = [&](UCHAR reg) { return HwBitBangMdioRead(Adapter, reg, TRUE, TakeLock); };
    auto write = [&](UCHAR reg, USHORT value) {
        HwBitBangMdioWrite(Adapter, reg, value, TRUE, TakeLock);
    };
    write(31, 0x0A43);
    write(25, static_cast<USHORT>(read(25) & ~0x0040));
    write(31, 0);
    write(0, static_cast<USHORT>(read(0) | 0x8000));
    for (ULONG step = 0; step < 20; ++step) {
        NICDelayUs(1000);
        if ((read(0) & 0x8000) == 0) {
            break;
        }
    }
    write(31, 0x0DCC);
    write(20, static_cast<USHORT>(read(20) | 0x001C));
    write(31, 0);
    write(31, 0x0D40);
    write(22, static_cast<USHORT>(read(22) | 0x0020));
    write(31, 0);
}
