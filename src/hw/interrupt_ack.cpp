// Acknowledgement of every pending interrupt status, shared by the chip reset and the
// interrupt paths.

#include "hw/channel.h"

// Any IRQL up to device level: registers only, no lock. The status registers clear the bits
// written as 1, so writing back what was read acknowledges exactly what was pending.
VOID NICAckInterruptStatus(PMP_ADAPTER Adapter)
{
    HwWriteReg16(Adapter, InterruptStatusReg, HwReadReg16(Adapter, InterruptStatusReg));
    if (Adapter->MaxRssQueues >= 4) {
        HwWriteReg8(Adapter, RssInterruptStatusReg0, HwReadReg8(Adapter, RssInterruptStatusReg0));
        HwWriteReg8(Adapter, RssInterruptStatusReg1, HwReadReg8(Adapter, RssInterruptStatusReg1));
        HwWriteReg8(Adapter, RssInterruptStatusReg2, HwReadReg8(Adapter, RssInterruptStatusReg2));
    } else if (Adapter->MaxRssQueues >= 2) {
        HwWriteReg16(Adapter, RssInterruptStatusReg0, HwReadReg16(Adapter, RssInterruptStatusReg0));
    }
    if (Adapter->DashType == 2) {
        HwWriteReg8(Adapter, DashInterruptStatusReg, HwReadReg8(Adapter, DashInterruptStatusReg));
    }
}
