// Chip software reset through CommandReg.

#include "hw/channel.h"

namespace {

constexpr ULONG SoftResetPolls = 20;
constexpr ULONG SoftResetPollUs = 20;
// TCR bits one fast-Ethernet chip needs set while its MAC resets.
constexpr ULONG SoftResetTcrBits = 0x60000;

}  // namespace

// PASSIVE or DISPATCH_LEVEL. With TakeLock (and serialised access) the access lock is held
// across the whole reset so no other indirect access interleaves; in D3 nothing is written
// then. A reset that does not finish within 20 x 20 us is recorded as an I/O error.
VOID HwSoftReset(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    if (HwIsIoErrorActive(Adapter)) {
        return;
    }
    HW_ACCESS_GUARD guard;
    if (!HwAccessBegin(Adapter, TakeLock, &guard)) {
        return;
    }
    const BOOLEAN tcrBracket = Adapter->ChipType == 12;
    if (tcrBracket) {
        HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) | SoftResetTcrBits);
    }
    HwWriteReg8(Adapter, CommandReg, CommandSoftReset);
    BOOLEAN done = FALSE;
    for (ULONG poll = 0; poll < SoftResetPolls && !done; ++poll) {
        KeStallExecutionProcessor(SoftResetPollUs);
        done = (HwReadReg8(Adapter, CommandReg) & CommandSoftReset) == 0;
    }
    if (!done) {
        SetHwIoErr(Adapter, HwIoReasonSoftReset, 0);
    }
    if (tcrBracket) {
        HwWriteReg32(Adapter, TCR, HwReadReg32(Adapter, TCR) & ~SoftResetTcrBits);
    }
    NICAckInterruptStatus(Adapter);
    HwAccessEnd(Adapter, &guard);
}
