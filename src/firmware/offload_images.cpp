// The protocol-offload programs of the offload microcontroller (ProtocolOffloadStyle 1 and 3):
// one image per chip group and offload set, code from MAC OCP 0x0000 and constants from 0x8000.
// The entry table the program reads is written afterwards (arp_ns_offload.cpp).

#include "firmware/mac_mcu_patch.h"
#include "firmware/mcu_images.h"
#include "firmware/sleep_offloads.h"
#include "hw/channel.h"
#include "phy_mac/power_features.h"
#include "power/low_power.h"

#if QXE_NDIS_VERSION >= 0x620

namespace {

struct PM_OFFLOAD_IMAGE {
    const IMAGE_WORDS& Code;
    const IMAGE_WORDS& Data;
};

// Posted raw stores, no read-back: the program addresses its constants absolutely, so each
// image goes with its own data segment.
VOID WriteImage(PMP_ADAPTER Adapter, const PM_OFFLOAD_IMAGE& Image, BOOLEAN TakeLock)
{
    HW_SEQ_LOCK ocp;
    HwSeqLockAcquire(&ocp, &Adapter->MacOcpLock, TakeLock);
    for (ULONG i = 0; i < Image.Code.Count; ++i) {
        MacOcpRawStore(Adapter, Image.Code.FirstAddress + 2 * i, Image.Code.Words[i]);
    }
    for (ULONG j = 0; j < Image.Data.Count; ++j) {
        MacOcpRawStore(Adapter, Image.Data.FirstAddress + 2 * j, Image.Data.Words[j]);
    }
    HwSeqLockRelease(&ocp);
}

}  // namespace

VOID HwLoadOffloadFwArp(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArp, OffloadData}, TakeLock);
}
VOID HwLoadOffloadFwArpNs(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArpNs, OffloadData}, TakeLock);
}
VOID HwLoadOffloadFwNs(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeNs, OffloadData}, TakeLock);
}
VOID HwLoadOffloadFwArpT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArpT29, OffloadDataT29}, TakeLock);
}
VOID HwLoadOffloadFwArpNsT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArpNsT29, OffloadDataT29}, TakeLock);
}
VOID HwLoadOffloadFwNsT29(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeNsT29, OffloadDataT29}, TakeLock);
}
VOID HwLoadOffloadFwArpT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArpT30, OffloadDataT30}, TakeLock);
}
VOID HwLoadOffloadFwArpNsT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeArpNsT30, OffloadDataT30}, TakeLock);
}
VOID HwLoadOffloadFwNsT30(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    WriteImage(Adapter, {OffloadCodeNsT30, OffloadDataT30}, TakeLock);
}

// Caller holds PmLock when TakeLock; MacOcpLock is taken inside the D3 bit-6 bracket.
VOID HwLoadOffloadFirmware(PMP_ADAPTER Adapter, BOOLEAN TakeLock)
{
    using LOADER = VOID (*)(PMP_ADAPTER, BOOLEAN);
    // [group][set]: set 0 ARP and NS, 1 ARP, 2 NS.
    static const LOADER Loaders[3][3] = {
        {HwLoadOffloadFwArpNs, HwLoadOffloadFwArp, HwLoadOffloadFwNs},
        {HwLoadOffloadFwArpNsT29, HwLoadOffloadFwArpT29, HwLoadOffloadFwNsT29},
        {HwLoadOffloadFwArpNsT30, HwLoadOffloadFwArpT30, HwLoadOffloadFwNsT30},
    };
    HwSetCsrD3Bit6(Adapter);
    const ULONG chip = Adapter->ChipType;
    const ULONG group = chip == 29 ? 1 : (chip >= 30 && chip <= 32) ? 2 : 0;
    const BOOLEAN arp = NICIsArpOffloadActive(Adapter);
    const BOOLEAN ns = NICIsNsOffloadActive(Adapter);
    if (arp && ns) {
        Loaders[group][0](Adapter, TakeLock);
    } else if (arp) {
        Loaders[group][1](Adapter, TakeLock);
    } else if (ns) {
        Loaders[group][2](Adapter, TakeLock);
    }
    HwClearCsrD3Bit6(Adapter);
}

#endif
