// Receive configuration values written when the receiver is stopped or armed for sleep, the
// maximum frame size, and the tuning values derived from the chip and the registry: the
// interrupt-moderation thresholds, the low-power flag, the DMA bursts and the optimisation
// thresholds.

#include "phy_mac/rx_tuning.h"
#include "power/low_power.h"
#include "requests/packet_filter.h"
#include "hw_access.h"

namespace {

// Builds the words for ReceiveConfigReg and fills tuning fields in the adapter. Each receive
// configuration starts from RDBSize, ORs in chip bits, shifts the result left by 8 and passes it
// through the layout helper; the accept bits go into the low byte left free. RDBSize is not masked
// on the way, so it must be clamped before any of them runs. The tuning functions touch no
// register: they turn chip type, link speed and configured overrides into thresholds and flags.
constexpr ULONG AcceptMatchMulticastBroadcast = 0x0E;
// One of the three bits in the mask above; removing it turns 0x0E into 0x0A.
constexpr ULONG AcceptMulticast = 0x04;

// Base value of the shutdown and low-power configurations (B and C).
ULONG BaseValueBC(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    ULONG value = Adapter->RDBSize;
    // Chip 30 with RDBSize 7 gives 0x247, so 0x24700 after the shift. Chips in neither group, such
    // as 14-25, contribute RDBSize alone.
    if (ChipIn(ChipBit(0) | ChipRange(26, 46) | ChipRange(51, 62), chip)) {
        value |= 0x240;
    } else if (ChipIn(ChipRange(2, 13), chip)) {
        value |= 0xE0;
    }
    return HwRxConfigLayoutBits(Adapter, value << 8);
}

// Multicast stays accepted for sleep only on the chips that ask for it.
BOOLEAN KeepMulticast(PMP_ADAPTER Adapter)
{
    // The HwOption bit forces multicast on and beats the HwOptionV2 bit, which only vetoes the
    // LateGenRxConfig default.
    return (Adapter->HwOption & 0x2000000) || (!(Adapter->HwOptionV2 & 0x8000) && Adapter->LateGenRxConfig);
}

}  // namespace

// Expects a value already shifted into register position and only ever adds bits; a
// RxCfgExtraSelect other than 1 or 2 adds none.
ULONG HwRxConfigLayoutBits(PMP_ADAPTER Adapter, ULONG Value)
{
    if (Adapter->RxCfgExtraEnable) {
        if (Adapter->RxCfgExtraSelect == 1) {
            Value |= 0x3800;
        } else if (Adapter->RxCfgExtraSelect == 2) {
            Value |= 0x0800;
        }
    }
    if (Adapter->RxDescFormat == 2) {
        Value |= 0x01010000;
    }
    return Value;
}

VOID HwSetReceiveConfigA(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    ULONG value = Adapter->RDBSize;
    if (ChipIn(ChipRange(2, 13), chip)) {
        value |= 0xE0;
    } else if (ChipIn(ChipRange(14, 17) | ChipRange(47, 50), chip) && !Adapter->AspmTrafficModeA) {
        // Chip 15 with RDBSize 7 writes 0x4700 before layout bits, or 0x0700 with
        // AspmTrafficModeA. The low byte stays zero, so no accept bit is set.
        value |= 0x40;
    }
    HwWriteReg32(Adapter, ReceiveConfigReg, HwRxConfigLayoutBits(Adapter, value << 8));
}

VOID HwSetReceiveConfigB(PMP_ADAPTER Adapter)
{
    ULONG value = BaseValueBC(Adapter);
    // A system shutdown (not a halt) keeps the wake filters of the sleeping machine.
    if (MpInSystemShutdown(Adapter)) {
        // Outside a system shutdown this is skipped and the value is written without accept bits.
        value |= AcceptMatchMulticastBroadcast;
        if (!KeepMulticast(Adapter)) {
            value &= ~AcceptMulticast;
        }
    }
    HwWriteReg32(Adapter, ReceiveConfigReg, value);
}

VOID HwSetReceiveConfigC(PMP_ADAPTER Adapter)
{
    ULONG value = BaseValueBC(Adapter) | AcceptMatchMulticastBroadcast;
    // Multicast is dropped only when all three conditions hold; for any other sleep target it
    // stays accepted.
    if (Adapter->TargetIsS5 && NICIsS5WolAllowed(Adapter) && !KeepMulticast(Adapter)) {
        value &= ~AcceptMulticast;
    }
    HwWriteReg32(Adapter, ReceiveConfigReg, value);
}

VOID HwSetMulticastAll(PMP_ADAPTER Adapter)
{
    NICWriteMulticastRegisters(Adapter, 0xFFFFFFFF, 0xFFFFFFFF);
}

VOID NICSetMaxFrameSize(PMP_ADAPTER Adapter)
{
    // 1514 is kept as it is; every other size loses 4, so 9014 becomes 9010.
    Adapter->MaxFrameSize = Adapter->JumboPacket == 1514 ? 1514 : static_cast<ULONG>(Adapter->JumboPacket) - 4;
}

VOID NICComputeBusyThresholds(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    // Only exactly 1000 counts; every other speed takes the non-gigabit values.
    const BOOLEAN gigabit = Adapter->CurrentSpeed == 1000;
    ULONG t1;
    ULONG t2;
    ULONG t3;
    if (!Adapter->IsPciExpress) {
        t1 = 5120, t2 = 4608, t3 = 4096;
    } else if (ChipIn(ChipRange(15, 17) | ChipRange(48, 50), chip)) {
        t1 = t2 = t3 = gigabit ? 10240 : 15360;
    } else if (ChipIn(ChipBit(0) | ChipRange(33, 46) | ChipRange(51, 62), chip)) {
        if (!gigabit) {
            // These rise from t1 to t3, while the gigabit sets below fall, so code using the
            // thresholds cannot assume one ordering.
            t1 = 12288, t2 = 24576, t3 = 36864;
        } else if (Adapter->UdpChecksumCopyCapable) {
            t1 = 24576, t2 = 16384, t3 = 8192;
        } else {
            t1 = 29952, t2 = 20480, t3 = 10240;
        }
    } else {
        t1 = t2 = t3 = gigabit ? 9216 : 13824;
    }
    // A non-zero SwIML replaces all three chip defaults, not just t3.
    if (Adapter->SwIML != 0) {
        t1 = Adapter->SwIMLCopy[1], t2 = Adapter->SwIMLCopy[0], t3 = Adapter->SwIML;
    }
    // Checked second so that it beats SwIML at 100 and below, including a CurrentSpeed of 0.
    if (Adapter->CurrentSpeed <= 100 && Adapter->SwIML100 != 0) {
        t1 = Adapter->SwIML100Copy[1], t2 = Adapter->SwIML100Copy[0], t3 = Adapter->SwIML100;
    }
    const ULONG percent = Adapter->BusyThresholdPercent;
    // The product is formed in 64 bits so a large percentage cannot overflow it before the
    // division. 29952 at 50 percent gives 14976; fractions are cut off.
    Adapter->BusyThreshold1 = static_cast<ULONG>(static_cast<ULONG64>(t1) * percent / 100);
    Adapter->BusyThreshold2 = static_cast<ULONG>(static_cast<ULONG64>(t2) * percent / 100);
    Adapter->IntrTimerValue = static_cast<ULONG>(static_cast<ULONG64>(t3) * percent / 100);
}

VOID NICUpdateDynamicThreshold(PMP_ADAPTER Adapter)
{
    // Stored once: a deferred call reading it meanwhile must not see moderation off for a
    // moment while it stays on.
    const USHORT speed = Adapter->CurrentSpeed;
    const BOOLEAN on =
        Adapter->InterruptModeration == 1 && (speed == 100 || speed == 1000) && !Adapter->NoDynamicThreshold;
    // While moderation is off the thresholds keep their last values; when on, they are computed
    // before the flag is stored.
    if (on) {
        NICComputeBusyThresholds(Adapter);
    }
    Adapter->DynamicModerationOn = on ? 1 : 0;
}

VOID NICSetLowPowerFlag(PMP_ADAPTER Adapter)
{
    // Bit 0 is tested first, so with both option bits set the flag ends 0.
    if (Adapter->HwOption & 0x1) {
        Adapter->LowPowerFlag = 0;
    } else if (Adapter->HwOption & 0x2) {
        Adapter->LowPowerFlag = 1;
    } else {
        // Other chips keep the value already in the field, unless one of the two conditions below
        // clears it.
        if (ChipIn(ChipBit(0) | ChipRange(33, 46) | ChipRange(51, 62), Adapter->ChipType)) {
            Adapter->LowPowerFlag = 1;
        }
        if (Adapter->BoardQuirkNoLsoV2 || Adapter->UdpChecksumCopyCapable) {
            Adapter->LowPowerFlag = 0;
        }
    }
}

VOID NICClampTdbRdbSize(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    if (Adapter->TDBSize > 7) {
        // Only values above 7 are replaced: chip 25 turns 8 into 1 but keeps a 6.
        Adapter->TDBSize = (chip == 7 || chip == 10) ? 5 : chip == 25 ? 1 : 7;
    }
    // Keeps the size within three bits; an 8 shifted left by 8 would be 0x0800, a bit
    // HwRxConfigLayoutBits uses.
    if (Adapter->RDBSize > 7) {
        Adapter->RDBSize = 7;
    }
}

VOID NICDefaultOptimizeThresholds(PMP_ADAPTER Adapter)
{
    const ULONG chip = Adapter->ChipType;
    ULONG threshold = 100;
    if (ChipIn(ChipRange(26, 27), chip)) {
        threshold = 1;
    } else if (ChipIn(ChipRange(28, 32) | ChipRange(36, 46) | ChipRange(55, 62), chip)) {
        threshold = 10;
    }
    // Zero means not configured, so any other value survives. Each direction is tested separately
    // and may keep its own setting while the other gets the default.
    if (Adapter->TxOptimizeThreshold == 0) {
        Adapter->TxOptimizeThreshold = threshold;
    }
    if (Adapter->RxOptimizeThreshold == 0) {
        Adapter->RxOptimizeThreshold = threshold;
    }
}
