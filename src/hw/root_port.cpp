// The root port above the NIC and the platform configuration space it is reached through: the
// PCI Express configuration window when the firmware tables gave one, else the configuration
// ports 0xCF8/0xCFC.

#include "hw/fw_tables.h"
#include "hw/helpers.h"
#include "hw/platform_pci.h"
#include "hw/root_port.h"

namespace {

constexpr ULONG ConfigAddressPort = 0xCF8;
constexpr ULONG ConfigDataPort = 0xCFC;
constexpr ULONG PcieCapabilityId = 0x10;
constexpr ULONG LinkControlOffset = 0x10;       // from the PCI Express capability
constexpr ULONG MaxCapabilityLinks = 25;

// Builds the value for the address port: bit 31 enables the access, and the low two register bits
// are dropped because the port selects whole dwords. Bus 0, device 0x1C, function 0, register 0x34
// gives 0x8000E034. Registers from 0x100 up cannot be reached this way.
ULONG PortAddress(ULONG Bus, ULONG Device, ULONG Function, ULONG Register)
{
    return 0x80000000u | (Bus & 0xFF) << 16 | (Device & 0x1F) << 11 | (Function & 0x7) << 8 |
           (Register & 0xFC);
}

// The x86 build calls the HAL routines, which take the port number as a pointer; the other build
// uses intrinsics with a 16-bit port number. The two helpers below split the same way.
VOID PortWriteDword(ULONG Port, ULONG Value)
{
#if QXE_X86
    WRITE_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(Port)), Value);
#else
    __outdword(static_cast<USHORT>(Port), Value);
#endif
}

ULONG PortReadDword(ULONG Port)
{
#if QXE_X86
    return READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(Port)));
#else
    return __indword(static_cast<USHORT>(Port));
#endif
}

VOID PortWriteByte(ULONG Port, UCHAR Value)
{
#if QXE_X86
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(Port)), Value);
#else
    __outbyte(static_cast<USHORT>(Port), Value);
#endif
}

// Physical address of a configuration register in the window; FALSE when the sum wraps.
BOOLEAN EcamAddress(ULONG Bus, ULONG Device, ULONG Function, ULONG Register, ULONG64* Address)
{
    const ULONG64 base = EcamBase.BaseAddress;
    // Each function has 4 KB of the window: bus 2, device 3, function 1, register 0x10 lies at
    // offset 0x219010. The bus number is not reduced by StartBus, so the base is taken as the
    // address of bus 0.
    const ULONG64 offset = static_cast<ULONG64>((Bus & 0xFF) << 20 | (Device % 32) << 15 |
                                                (Function % 8) << 12) + Register;
    *Address = base + offset;
    return *Address >= base;
}

// The MCFG declares which buses its window decodes; an address outside them (a bus number
// read from a bridge, say) is not configuration space, so it is never mapped.
BOOLEAN BusInWindow(ULONG Bus)
{
    return (Bus & 0xFF) >= EcamBase.StartBus && (Bus & 0xFF) <= EcamBase.EndBus;
}

// The mapping covers four bytes and may be null. The accessors below unmap it with the same
// length, while the link control mapping is kept.
PVOID MapConfig(ULONG64 Address)
{
    return HwMapPhysical(Address, 4);
}

// The root port's configuration byte through the platform access (no mapping).
UCHAR RootPortByte(PMP_ADAPTER Adapter, ULONG Register)
{
    // The location must have been recorded by RecordRootPort first; the three bytes are bus,
    // device and function.
    const UCHAR* bdf = Adapter->ParentBridgeBusDevFn;
    return HwPlatformPciReadByte(Adapter, bdf[0], bdf[1], bdf[2], Register);
}

// A function whose identity and resources are the adapter's own.
BOOLEAN IsOurNic(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function)
{
    // Class 2 with subclass 0 is an Ethernet controller. An empty slot reads as all ones and fails
    // here, before the further reads.
    if (HwPlatformPciReadByte(Adapter, Bus, Device, Function, 0x0B) != 2 ||
        HwPlatformPciReadByte(Adapter, Bus, Device, Function, 0x0A) != 0) {
        return FALSE;
    }
    const ULONG ids = HwPlatformPciReadDword(Adapter, Bus, Device, Function, 0x00);
    if ((ids & 0xFFFF) != Adapter->VendorID || (ids >> 16) != Adapter->DeviceID) {
        return FALSE;
    }
    // Two equal cards share their IDs, so the address given to this adapter decides. When it has
    // an I/O base, the BAR at 0x10 is compared without its low flag bits and the memory BARs are
    // not looked at.
    if (Adapter->IoBaseAddress != 0) {
        return (HwPlatformPciReadDword(Adapter, Bus, Device, Function, 0x10) & 0xFFF0) ==
               Adapter->IoBaseAddress;
    }
    // The memory window is the first memory BAR of the three the chips use.
    for (ULONG bar = 0x10; bar <= 0x20; bar += 8) {
        const ULONG low = HwPlatformPciReadDword(Adapter, Bus, Device, Function, bar);
        // Bit 0 marks an I/O BAR, which is passed over. With 0xE001 at 0x10, 0xF7C00004 at 0x18
        // and 0 at 0x1C, the address compared is 0xF7C00000.
        if (low & 0x1) {
            continue;
        }
        const ULONG high = HwPlatformPciReadDword(Adapter, Bus, Device, Function, bar + 4);
        const ULONG64 address = static_cast<ULONG64>(high) << 32 | (low & ~0xFu);
        return address == static_cast<ULONG64>(Adapter->MemPhysAddress.QuadPart);
    }
    return FALSE;
}

VOID RecordNic(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function)
{
    Adapter->NicBusDevFn[0] = static_cast<UCHAR>(Bus);
    Adapter->NicBusDevFn[1] = static_cast<UCHAR>(Device);
    Adapter->NicBusDevFn[2] = static_cast<UCHAR>(Function);
    // The packed form is what HwFindNicOnBus tries first next time: bus 2, device 0, function 0
    // gives 0x20000.
    Adapter->HwPFA = Bus << 16 | Device << 8 | Function;
}

// A PCI-to-PCI bridge of bus 0 with the NIC behind it.
BOOLEAN IsRootPortAbove(PMP_ADAPTER Adapter, ULONG Device, ULONG Function)
{
    if (HwPlatformPciReadByte(Adapter, 0, Device, Function, 0x0B) != 6 ||
        HwPlatformPciReadByte(Adapter, 0, Device, Function, 0x0A) != 4) {
        return FALSE;
    }
    // Register 0x19 is the bridge's secondary bus. Just that bus is searched, not those behind
    // further bridges, and a match also records the NIC's location as a side effect.
    return HwFindNicOnBus(Adapter, HwPlatformPciReadByte(Adapter, 0, Device, Function, 0x19));
}

VOID RecordRootPort(PMP_ADAPTER Adapter, ULONG Device, ULONG Function)
{
    Adapter->ParentBridgeBusDevFn[0] = 0;
    Adapter->ParentBridgeBusDevFn[1] = static_cast<UCHAR>(Device);
    Adapter->ParentBridgeBusDevFn[2] = static_cast<UCHAR>(Function);
    // The bus is left out because the root port is looked for on bus 0 alone.
    Adapter->PBPFA = Device << 8 | Function;
}

}  // namespace

// --- platform configuration access --------------------------------------------------------------

ULONG HwPlatformPciReadDword(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                             ULONG Register)
{
    (void)Adapter;
    if (EcamBase.BaseAddress == 0) {
        // The address and data ports work as a pair, so the lock must span both accesses; another
        // thread's address written in between would redirect this read.
        NdisAcquireSpinLock(&PlatformPciPortLock);
        PortWriteDword(ConfigAddressPort, PortAddress(Bus, Device, Function, Register));
        const ULONG value = PortReadDword(ConfigDataPort);
        NdisReleaseSpinLock(&PlatformPciPortLock);
        return value;
    }
    ULONG64 address;
    if (!EcamAddress(Bus, Device, Function, Register & ~3u, &address)) {
        MpDebugPrint(MP_ERROR, "Integer overflow while read pci configuration\n");
        return 0xFFFFFFFF;
    }
    if (!BusInWindow(Bus)) {
        // All ones is also what an absent device returns, so callers treat a failed access as an
        // empty slot.
        return 0xFFFFFFFF;
    }
    PVOID mapping = MapConfig(address);
    if (mapping == nullptr) {
        return 0xFFFFFFFF;
    }
    const ULONG value = READ_REGISTER_ULONG(static_cast<PULONG>(mapping));
    MmUnmapIoSpace(mapping, 4);
    return value;
}

UCHAR HwPlatformPciReadByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register)
{
    // Register 0x19 reads the dword at 0x18 and shifts it right by 8. The mask limits byte reads
    // to the first 256 bytes even when the window is in use.
    const ULONG dword = HwPlatformPciReadDword(Adapter, Bus, Device, Function, Register & 0xFC);
    return static_cast<UCHAR>(dword >> (8 * (Register & 3)));
}

VOID HwPlatformPciWriteByte(PMP_ADAPTER Adapter, ULONG Bus, ULONG Device, ULONG Function,
                            ULONG Register, UCHAR Value)
{
    (void)Adapter;
    if (EcamBase.BaseAddress == 0) {
        NdisAcquireSpinLock(&PlatformPciPortLock);
        PortWriteDword(ConfigAddressPort, PortAddress(Bus, Device, Function, Register));
        // The low register bits choose the byte lane, so register 0x51 goes to port 0xCFD. Writing
        // a single byte leaves its neighbours alone, which matters for link control: the link
        // status register in the same dword has bits that are cleared by writing ones.
        PortWriteByte(ConfigDataPort + (Register & 3), Value);
        NdisReleaseSpinLock(&PlatformPciPortLock);
        return;
    }
    ULONG64 address;
    if (!EcamAddress(Bus, Device, Function, Register, &address)) {
        MpDebugPrint(MP_ERROR, "Integer overflow while write pci configuration\n");
        return;
    }
    // A write that cannot be carried out is dropped without a result, so a caller that must know
    // has to read back.
    if (!BusInWindow(Bus)) {
        return;
    }
    PVOID mapping = MapConfig(address);
    if (mapping == nullptr) {
        return;
    }
    WRITE_REGISTER_UCHAR(static_cast<PUCHAR>(mapping), Value);
    MmUnmapIoSpace(mapping, 4);
}

// --- the NIC and the root port ----------------------------------------------------------------------

BOOLEAN HwFindNicOnBus(PMP_ADAPTER Adapter, ULONG Bus)
{
    const ULONG recordedBus = Adapter->HwPFA >> 16;
    const ULONG recordedDevice = (Adapter->HwPFA >> 8) & 0xFF;
    const ULONG recordedFunction = Adapter->HwPFA & 0xFF;
    if (recordedBus == Bus && recordedDevice < 32 && recordedFunction < 8 &&
        IsOurNic(Adapter, Bus, recordedDevice, recordedFunction)) {
        RecordNic(Adapter, Bus, recordedDevice, recordedFunction);
        return TRUE;
    }
    for (ULONG device = 0; device < 32; ++device) {
        // Functions 1 to 7 are probed just when PciConfigViaChip is set and function 0 exists with
        // bit 7 of its header type, the multifunction flag. Otherwise a NIC at a higher function
        // is found through its recorded location alone.
        ULONG functions = 1;
        if (Adapter->PciConfigViaChip) {
            const UCHAR header = HwPlatformPciReadByte(Adapter, Bus, device, 0, 0x0E);
            if (header != 0xFF && (header & 0x80)) {
                functions = 8;
            }
        }
        for (ULONG function = 0; function < functions; ++function) {
            if (IsOurNic(Adapter, Bus, device, function)) {
                RecordNic(Adapter, Bus, device, function);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// A stale recorded location falls back to the scan.
BOOLEAN HwFindRootPort(PMP_ADAPTER Adapter)
{
    const ULONG recordedDevice = Adapter->PBPFA >> 8;
    const ULONG recordedFunction = Adapter->PBPFA & 0xFF;
    // A PBPFA of 0 counts as nothing recorded; a port at device 0, function 0 packs to the same
    // value and is found by the scan.
    if (Adapter->PBPFA != 0 && recordedDevice < 32 && recordedFunction < 8 &&
        IsRootPortAbove(Adapter, recordedDevice, recordedFunction)) {
        RecordRootPort(Adapter, recordedDevice, recordedFunction);
        return TRUE;
    }
    for (ULONG device = 0; device < 32; ++device) {
        // Each function is tried without reading the header type, as absent ones fail the class
        // test.
        for (ULONG function = 0; function < 8; ++function) {
            if (IsRootPortAbove(Adapter, device, function)) {
                RecordRootPort(Adapter, device, function);
                return TRUE;
            }
        }
    }
    return FALSE;
}

// Needs the location from HwFindRootPort. It finds the PCI Express capability, records its offset,
// maps the link control byte when the window allows it and saves the register's present value.
BOOLEAN HwMapRootPortLinkControl(PMP_ADAPTER Adapter)
{
    // Bit 4 of the status register says that the capability list exists; without it the pointer at
    // 0x34 has no meaning.
    if (!(RootPortByte(Adapter, 0x06) & 0x10)) {
        return FALSE;
    }
    ULONG pointer = RootPortByte(Adapter, 0x34) & 0xFC;
    ULONG found = 0;
    // The bound ends a list that loops. If the port stops answering, each byte reads 0xFF, the
    // pointer stays at 0xFC and the walk gives up after 25 steps.
    for (ULONG link = 0; link < MaxCapabilityLinks && pointer != 0; ++link) {
        if (RootPortByte(Adapter, pointer) == PcieCapabilityId) {
            found = pointer;
            break;
        }
        pointer = RootPortByte(Adapter, pointer + 1) & 0xFC;
    }
    if (found == 0) {
        return FALSE;
    }
    Adapter->ParentBridgePcieCapOffset = static_cast<UCHAR>(found);
    // An existing mapping is kept, so a repeated call does not leak one. A failed mapping is no
    // error: the pointer stays null and the accessors below use the platform access instead.
    if (EcamBase.BaseAddress != 0 && Adapter->ParentBridgeLinkCtlMapping == nullptr) {
        const UCHAR* bdf = Adapter->ParentBridgeBusDevFn;
        ULONG64 address;
        if (!EcamAddress(bdf[0], bdf[1], bdf[2], found + LinkControlOffset, &address)) {
            MpDebugPrint(MP_ERROR, "Integer overflow while read pci configuration\n");
        } else if (BusInWindow(bdf[0])) {
            Adapter->ParentBridgeLinkCtlMapping = MapConfig(address);
            Adapter->ParentBridgeLinkCtlPtr = static_cast<PUCHAR>(Adapter->ParentBridgeLinkCtlMapping);
        }
    }
    // This must follow the offset and the mapping, which the read relies on. The saved copy is not
    // updated by the ASPM functions below.
    Adapter->ParentBridgeLinkCtl = HwReadRootPortLinkControl(Adapter);
    return TRUE;
}

UCHAR HwReadRootPortLinkControl(PMP_ADAPTER Adapter)
{
    if (Adapter->ParentBridgeLinkCtlPtr != nullptr) {
        return READ_REGISTER_UCHAR(Adapter->ParentBridgeLinkCtlPtr);
    }
    // An offset of 0 means that no capability was found. The write below makes the same test, so a
    // read-modify-write on such a port changes nothing.
    if (Adapter->ParentBridgePcieCapOffset == 0) {
        return 0;
    }
    return RootPortByte(Adapter, Adapter->ParentBridgePcieCapOffset + LinkControlOffset);
}

VOID HwWriteRootPortLinkControl(PMP_ADAPTER Adapter, UCHAR Value)
{
    if (Adapter->ParentBridgeLinkCtlPtr != nullptr) {
        WRITE_REGISTER_UCHAR(Adapter->ParentBridgeLinkCtlPtr, Value);
        return;
    }
    if (Adapter->ParentBridgePcieCapOffset == 0) {
        return;
    }
    const UCHAR* bdf = Adapter->ParentBridgeBusDevFn;
    HwPlatformPciWriteByte(Adapter, bdf[0], bdf[1], bdf[2],
                           Adapter->ParentBridgePcieCapOffset + LinkControlOffset, Value);
}

// Bits 0 and 1 of link control enable L0s and L1; the others are kept, so 0x43 becomes 0x40.
VOID HwClearRootPortAspm(PMP_ADAPTER Adapter)
{
    HwWriteRootPortLinkControl(Adapter, static_cast<UCHAR>(HwReadRootPortLinkControl(Adapter) & ~0x03));
}

// Value supplies just the two ASPM bits: with 0x41 in the register, a Value of 0x02 writes 0x42.
// The read and the write are separate accesses with no lock across them, so callers must not run
// this alongside another change of the register.
VOID HwSetRootPortAspm(PMP_ADAPTER Adapter, UCHAR Value)
{
    HwWriteRootPortLinkControl(Adapter,
                               static_cast<UCHAR>((HwReadRootPortLinkControl(Adapter) & ~0x03) | (Value & 0x03)));
}
