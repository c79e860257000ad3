// Adapter start-up: the NDIS initialize handler and its roll-back, the PCI device and its
// resources, the station address, scatter-gather DMA and the MAC configuration step.
//
// Everything here runs at PASSIVE_LEVEL before any other handler of the adapter can run.

#include "miniport/miniport.h"
#include "miniport/initialize.h"
#include "miniport/adapter_life.h"
#include "miniport/interrupt.h"
#include "miniport/outside_calls.h"
#include "miniport/dpc.h"
#include "miniport/start_stop.h"
#include "miniport/watchdog.h"
#include "miniport/scoped_lock.h"
#include "requests/offload_config.h"
#include "requests/oid_request.h"
#include "oid_codes.h"
#include "miniport/send.h"
#include "miniport/shared_memory.h"
#include "hw/chip.h"
#include "hw/helpers.h"
#include "hw/hw_io_error.h"
#include "hw_access.h"
#include "phy_mac/phy_mac.h"

namespace {

// PCI configuration: the header read at start-up and the command register's bits.
constexpr ULONG MP_PCI_HEADER_BYTES = 64;
// Offset of the 16-bit command word. It lies inside the 64-byte header, so MpFindAdapter first
// takes it from the header buffer and goes back to the bus for these two bytes only when the
// bus-master bit has to be changed.
constexpr ULONG MP_PCI_COMMAND = 0x04;
constexpr USHORT MP_PCI_COMMAND_MWI = 0x0010;
constexpr USHORT MP_PCI_COMMAND_BUS_MASTER = 0x0004;
// The bridge word that marks boards needing the EEPROM reload, and the IDs involved.
constexpr ULONG MP_PCI_BRIDGE_WORD = 0x42;
constexpr USHORT MP_BRIDGE_WORD_VALUE = 0xFE02;
constexpr USHORT MP_EEPROM_ID = 0xC5C8;
constexpr USHORT MP_EEPROM_ID_TEMPORARY = 0xC5C9;
constexpr USHORT MP_EEPROM_VENDOR = 0x1D2F;
// PHY registers of the link step.
constexpr UCHAR MP_PHY_PAGE = 31;
constexpr UCHAR MP_PHY_CONTROL = 0;
constexpr UCHAR MP_PHY_ID1 = 2;
constexpr UCHAR MP_PHY_ID2 = 3;
constexpr UCHAR MP_PHY_ADVERTISE = 4;
constexpr UCHAR MP_PHY_GIGA_CONTROL = 9;
constexpr USHORT MP_PHY_AUTONEG_ENABLE = 0x1000;
// Bits 5 to 8 of the advertisement register: 10 and 100 Mb/s, each in half and full duplex. All
// four have to be set, so MpStartLink compares the masked value with the whole mask instead of
// testing it for nonzero.
constexpr USHORT MP_PHY_ADVERTISE_ALL_10_100 = 0x01E0;
constexpr USHORT MP_PHY_ADVERTISE_1000_FULL = 0x0200;
// HwOptionV2 bits read here.
constexpr ULONG MP_HWOPTV2_NOT_S5 = 0x2;
// Counts only together with HwTestMode == 1; outside test mode MpStartLink ignores this bit.
constexpr ULONG MP_HWOPTV2_TEST_FORCES_LINK = 0x20000;
// Timer due times (relative, 100-ns units).
constexpr LONGLONG MP_WATCHDOG_FIRST_DUE = -1000000LL;     // 100 ms
// Attribute values.
constexpr ULONG MP_ATTRIBUTE_FLAGS = NDIS_MINIPORT_ATTRIBUTES_HARDWARE_DEVICE | NDIS_MINIPORT_ATTRIBUTES_BUS_MASTER |
                                     NDIS_MINIPORT_ATTRIBUTES_NO_PAUSE_ON_SUSPEND;
constexpr ULONG MP_MAC_OPTIONS = NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA | NDIS_MAC_OPTION_TRANSFERS_NOT_PEND |
                                 NDIS_MAC_OPTION_NO_LOOPBACK;
// The tagged set is the plain set plus the two 802.1p/802.1Q bits, so a change to MP_MAC_OPTIONS
// reaches both kinds of adapter.
constexpr ULONG MP_MAC_OPTIONS_TAGGED = MP_MAC_OPTIONS | NDIS_MAC_OPTION_8021P_PRIORITY | NDIS_MAC_OPTION_8021Q_VLAN;
constexpr ULONG MP_PACKET_FILTERS = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST |
                                    NDIS_PACKET_TYPE_ALL_MULTICAST | NDIS_PACKET_TYPE_BROADCAST |
                                    NDIS_PACKET_TYPE_PROMISCUOUS;
constexpr ULONG MP_MULTICAST_LIST_SIZE = 32;
constexpr ULONG MP_SUPPORTED_STATISTICS = 0x0046001F;
constexpr ULONG64 MP_SPEED_GIGABIT = 1000000000ull;
constexpr ULONG64 MP_SPEED_FAST = 100000000ull;
constexpr ULONG MP_SG_MAXIMUM_MAPPING = 1514;

// The literal 1 is the number of ULONGs that follow in the variable argument list and must stay in
// step with them. Value tells apart failures that share an NDIS code: MpFindAdapter logs
// NDIS_ERROR_CODE_ADAPTER_NOT_FOUND both for a failed write and for a failed read of the command
// register, and only Value says which.
inline VOID MpLog(PMP_ADAPTER Adapter, NDIS_ERROR_CODE Code, ULONG Value)
{
    NdisWriteErrorLogEntry(Adapter->AdapterHandle, Code, 1, Value);
}

// A count of 0 tells NDIS that no values follow, for failures where the error code alone says
// enough.
inline VOID MpLogNoValue(PMP_ADAPTER Adapter, NDIS_ERROR_CODE Code)
{
    NdisWriteErrorLogEntry(Adapter->AdapterHandle, Code, 0);
}

// Format has to hold exactly six integer conversions, one for each address byte, since the bytes
// are passed as separate variable arguments.
VOID MpTraceAddress(const char* Format, const UCHAR* A)
{
    MpDebugPrint(MP_INFO, Format, A[0], A[1], A[2], A[3], A[4], A[5]);
}

// Recognises the blank patterns of an unprogrammed address, all 0x00 or all 0xFF. It reads exactly
// six bytes, so the buffer must hold a full station address.
BOOLEAN MpAllBytes(const UCHAR* Address, UCHAR Value)
{
    for (ULONG i = 0; i < 6; i++) {
        if (Address[i] != Value) {
            return FALSE;
        }
    }
    return TRUE;
}

// The first of the attribute calls. It gives NDIS the adapter pointer that the other miniport
// handlers receive as their context, and NDIS wants it made before the driver claims hardware
// resources such as the register window or the interrupt.
NDIS_STATUS MpSetRegistrationAttributes(PMP_ADAPTER Adapter)
{
    NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES Attributes;
    NdisZeroMemory(&Attributes, sizeof(Attributes));
    // Type, Revision and Size describe the layout NDIS may read and have to name the same
    // revision. Moving to a newer revision means changing both Revision and Size, and filling the
    // fields it adds.
    Attributes.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES;
    Attributes.Header.Revision = NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_2;
    Attributes.Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_2;
    Attributes.MiniportAdapterContext = Adapter;
    // DeviceRemovable and CFHTime are taken as they stand at this moment; a later change to either
    // does not reach NDIS through this call.
    Attributes.AttributeFlags = MP_ATTRIBUTE_FLAGS | (Adapter->DeviceRemovable ? NDIS_MINIPORT_ATTRIBUTES_SURPRISE_REMOVE_OK : 0);
    Attributes.CheckForHangTimeInSeconds = Adapter->CFHTime;
    Attributes.InterfaceType = NdisInterfacePci;
    return NdisMSetMiniportAttributes(Adapter->AdapterHandle, reinterpret_cast<PNDIS_MINIPORT_ADAPTER_ATTRIBUTES>(&Attributes));
}

// Copies its answers out of the adapter record, so it must run after the chip is identified, the
// frame size is settled and NICReadAdapterInfo has filled both addresses. Called earlier, it would
// report values that later steps still change.
NDIS_STATUS MpSetGeneralAttributes(PMP_ADAPTER Adapter)
{
    NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES General;
    NdisZeroMemory(&General, sizeof(General));
    General.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES;
#if QXE_NDIS_VERSION >= 0x620
    General.Header.Revision = NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2;
    General.Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_2;  // NOLINT(bugprone-sizeof-expression): size through a pointer field
#else
    General.Header.Revision = NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1;
    General.Header.Size = NDIS_SIZEOF_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES_REVISION_1;
#endif
    General.MediaType = NdisMedium802_3;
    General.PhysicalMediumType = NdisPhysicalMedium802_3;
    // NDIS counts the MTU without the Ethernet header, while MaxFrameSize includes it. With a
    // 14-byte header, a frame limit of 1514 is reported as 1500.
    General.MtuSize = Adapter->MaxFrameSize - MP_ETH_HEADER_SIZE;
    General.MaxXmitLinkSpeed = Adapter->IsGigabit ? MP_SPEED_GIGABIT : MP_SPEED_FAST;
    General.MaxRcvLinkSpeed = General.MaxXmitLinkSpeed;
    // Link detection has not started yet, so speed, connection and duplex are all reported as
    // unknown here. The maximum speeds above come from the chip's capability, not from the present
    // link.
    General.XmitLinkSpeed = NDIS_LINK_SPEED_UNKNOWN;
    General.RcvLinkSpeed = NDIS_LINK_SPEED_UNKNOWN;
    General.MediaConnectState = MediaConnectStateUnknown;
    General.MediaDuplexState = MediaDuplexStateUnknown;
    General.LookaheadSize = Adapter->MaxFrameSize - MP_ETH_HEADER_SIZE;
    General.MacOptions = Adapter->PriorityVLANTag ? MP_MAC_OPTIONS_TAGGED : MP_MAC_OPTIONS;
    General.SupportedPacketFilters = MP_PACKET_FILTERS;
    General.MaxMulticastListSize = MP_MULTICAST_LIST_SIZE;
    General.MacAddressLength = 6;
    NdisMoveMemory(General.PermanentMacAddress, Adapter->PermanentAddress, 6);
    NdisMoveMemory(General.CurrentMacAddress, Adapter->CurrentAddress, 6);

    // Declared outside the if because General stores a pointer to it: the record has to stay alive
    // until the NdisMSetMiniportAttributes call at the end. The power-management record below
    // follows the same rule.
    NDIS_RECEIVE_SCALE_CAPABILITIES Rss;
    NdisZeroMemory(&Rss, sizeof(Rss));
    // With fewer than two queues there is nothing to spread, so the pointer stays null from the
    // zeroing above and NDIS sees an adapter without receive-side scaling.
    if (Adapter->RssQueueCount >= 2) {
        NICFillRssCapabilities(Adapter, &Rss);
        General.RecvScaleCapabilities = &Rss;
    }
    General.AccessType = NET_IF_ACCESS_BROADCAST;
    General.DirectionType = NET_IF_DIRECTION_SENDRECEIVE;
    General.ConnectionType = NET_IF_CONNECTION_DEDICATED;
    General.IfType = IF_TYPE_ETHERNET_CSMACD;
    General.IfConnectorPresent = TRUE;
    General.SupportedStatistics = MP_SUPPORTED_STATISTICS;
    // FlowControl 0 reports no pause support and 1 reports sending only; every other value counts
    // as both directions.
    General.SupportedPauseFunctions = Adapter->FlowControl == 0   ? NdisPauseFunctionsUnsupported
                                      : Adapter->FlowControl == 1 ? NdisPauseFunctionsSendOnly
                                                                  : NdisPauseFunctionsSendAndReceive;
    General.SupportedOidList = const_cast<PNDIS_OID>(SupportedOidList);
    // A length in bytes, not a count: 50 OIDs of 4 bytes each are reported as 200.
    General.SupportedOidListLength = SupportedOidCount * sizeof(NDIS_OID);
    // The two settings act independently. ForceMode drops the speed and duplex flags but leaves
    // the pause flag to FlowControl, so a forced link with flow control on reports pause as the
    // one negotiated item.
    General.AutoNegotiationFlags =
        (Adapter->ForceMode ? 0 : (NDIS_LINK_STATE_XMIT_LINK_SPEED_AUTO_NEGOTIATED |
                                   NDIS_LINK_STATE_RCV_LINK_SPEED_AUTO_NEGOTIATED | NDIS_LINK_STATE_DUPLEX_AUTO_NEGOTIATED)) |
        (Adapter->FlowControl ? NDIS_LINK_STATE_PAUSE_FUNCTIONS_AUTO_NEGOTIATED : 0);

    NDIS_STATUS PmStatus = NDIS_STATUS_SUCCESS;
    ULONG PmLength = 0;
#if QXE_NDIS_VERSION >= 0x620
    NDIS_PM_CAPABILITIES Pm;
    NdisZeroMemory(&Pm, sizeof(Pm));
    NICFillPmCapabilities(Adapter, &Pm, &PmStatus, &PmLength);
    // A failed or empty capability record becomes a null pointer, which NDIS takes as no
    // power-management support. Start-up goes on, as PmStatus is not what this function returns.
    General.PowerManagementCapabilitiesEx = (PmStatus == NDIS_STATUS_SUCCESS && PmLength != 0) ? &Pm : nullptr;
#else
    NDIS_PNP_CAPABILITIES Pnp;
    NdisZeroMemory(&Pnp, sizeof(Pnp));
    NICFillPmCapabilities(Adapter, &Pnp, &PmStatus, &PmLength);
    General.PowerManagementCapabilities = (PmStatus == NDIS_STATUS_SUCCESS && PmLength != 0) ? &Pnp : nullptr;
#endif
    return NdisMSetMiniportAttributes(Adapter->AdapterHandle, reinterpret_cast<PNDIS_MINIPORT_ADAPTER_ATTRIBUTES>(&General));
}

// Boards behind a particular bridge need the chip to reload its settings with a temporary ID;
// the ID words are written back afterwards.
VOID MpEepromReloadQuirk(PMP_ADAPTER Adapter)
{
    const ULONG Chip = Adapter->ChipType;
    // Chip types 9 and 12 go on to the bridge test unconditionally, type 13 only while
    // SkipEepromIdQuirk is clear. Every other type leaves before any configuration or EEPROM
    // access.
    if (!(Chip == 9 || Chip == 12 || (Chip == 13 && !Adapter->SkipEepromIdQuirk))) {
        return;
    }
    USHORT BridgeWord = 0;
    // NdisMGetBusData returns the number of bytes read, so a short read is treated like a word
    // that does not match and the EEPROM stays untouched.
    if (NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, MP_PCI_BRIDGE_WORD, &BridgeWord, 2) != 2 ||
        BridgeWord != MP_BRIDGE_WORD_VALUE) {
        return;
    }
    USHORT Id = 0;
    USHORT Vendor = 0;
    // The sleep value is still there when power was lost while the adapter slept: the board
    // is ours all the same, and the sequence below writes the usual ID back.
    if (!HwEepromReadIdWords(Adapter, &Id, &Vendor) || (Id != MP_EEPROM_ID && Id != MP_EEPROM_ID_TEMPORARY) ||
        Vendor != MP_EEPROM_VENDOR) {
        return;
    }
    // Set once the board is recognised and before the sequence starts, so the mark stays even when
    // writing the usual ID back fails.
    Adapter->BridgeQuirk = 1;
    HwClearChipConfigBits(Adapter, 5, 0x10);
    // The temporary ID has to be in the EEPROM before the reload command below, because the reload
    // is what makes the chip pick it up. The three pauses of 10000 microseconds add about 30 ms to
    // the start of such a board.
    HwEepromWriteIdWords(Adapter, MP_EEPROM_ID_TEMPORARY, MP_EEPROM_VENDOR);
    NICDelayUs(10000);
    const UCHAR Command = HwReadReg8(Adapter, EepromCommandReg);
    // EepromModeKeepMask preserves the bits outside the mode field, so just the mode changes. The
    // second write, after the pause, clears the field again and so ends reload mode before the ID
    // words are written back.
    HwWriteReg8(Adapter, EepromCommandReg, (UCHAR)((Command & EepromModeKeepMask) | EepromModeReload));
    NICDelayUs(10000);
    HwWriteReg8(Adapter, EepromCommandReg, (UCHAR)(HwReadReg8(Adapter, EepromCommandReg) & EepromModeKeepMask));
    NICDelayUs(10000);
    // Left undone, the temporary ID would name the device from the next power-up on: the
    // failure is logged for whoever repairs it.
    if (!HwEepromWriteIdWords(Adapter, MP_EEPROM_ID, MP_EEPROM_VENDOR)) {
        MpDebugPrint(MP_ERROR, "EEPROM ID words not restored\n");
        MpLog(Adapter, NDIS_ERROR_CODE_HARDWARE_FAILURE, MP_LOG_EEPROM_ID_RESTORE);
    }
}

NDIS_STATUS MpRegisterInterrupt(PMP_ADAPTER Adapter)
{
    NDIS_MINIPORT_INTERRUPT_CHARACTERISTICS Chars;
    NdisZeroMemory(&Chars, sizeof(Chars));
    Chars.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_INTERRUPT;
    Chars.Header.Revision = NDIS_MINIPORT_INTERRUPT_REVISION_1;
    Chars.Header.Size = NDIS_SIZEOF_MINIPORT_INTERRUPT_CHARACTERISTICS_REVISION_1;  // NOLINT(bugprone-sizeof-expression): size through a pointer field
    // The handlers follow the queue count in steps: 0 or 1 takes the plain pair, 2 or 3 the
    // two-CPU pair, 4 and up the four-CPU pair. RssQueueCount therefore has to be final before the
    // interrupt is registered.
    if (Adapter->RssQueueCount < 2) {
        Chars.InterruptHandler = MPIsr;
        Chars.MessageInterruptHandler = MPMessageIsr;
    } else if (Adapter->RssQueueCount < 4) {
        Chars.InterruptHandler = MPIsr_RSS_2_CPUs;
        Chars.MessageInterruptHandler = MPMessageIsr_RSS_2_CPUs;
    } else {
        Chars.InterruptHandler = MPIsr_RSS_4_CPUs;
        Chars.MessageInterruptHandler = MPMessageIsr_RSS_4_CPUs;
    }
    Chars.InterruptDpcHandler = MPInterruptDpc;
    if (Adapter->MsiSupported) {
        Chars.MsiSupported = TRUE;
        // NDIS then does not serialise the messages against each other, so handlers for different
        // messages can run at the same time on different processors.
        Chars.MsiSyncWithAllMessages = FALSE;
        Chars.MessageInterruptDpcHandler = MPMessageInterruptDpc;
    } else {
        // The branches above fill in a message handler in every case. It is taken out again here,
        // so that without MSI support NDIS sees a line-interrupt handler only.
        Chars.MessageInterruptHandler = nullptr;
    }

    // The ISR can be called as soon as this succeeds, even before the call returns, for instance
    // by another device on a shared line. The caller has therefore built the rings and masked the
    // chip's interrupts beforehand.
    NDIS_STATUS Status = NdisMRegisterInterruptEx(Adapter->AdapterHandle, Adapter, &Chars, &Adapter->InterruptHandle);
    if (Status != NDIS_STATUS_SUCCESS) {
        Adapter->InterruptHandle = nullptr;
        MpDebugPrint(MP_ERROR, "NdisMRegisterInterrupt failed\n");
        MpLogNoValue(Adapter, NDIS_ERROR_CODE_INTERRUPT_CONNECT);
        return Status;
    }

    // NDIS writes the kind of interrupt it granted, and the message table, back into Chars.
    // MsiSupported was just an offer: the adapter may still have been given a line interrupt, and
    // later steps go by this field.
    Adapter->InterruptType = Chars.InterruptType;
    if (Chars.InterruptType == NDIS_CONNECT_MESSAGE_BASED) {
        Adapter->MessageInfoTable = Chars.MessageInfoTable;
        Adapter->MsixCapOffset = NICFindMsixCapability(Adapter);
        if (Adapter->MsixCapOffset != 0) {
            // Read counts the capability dwords fetched in full, at most three, and the loop ends
            // at the first short read. The table size needs just the first dword, so one good read
            // is enough for it.
            ULONG Read = 0;
            for (; Read < 3; Read++) {
                ULONG Dword = 0;
                const ULONG Got = NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG,
                                                  Adapter->MsixCapOffset + Read * 4, &Dword, 4);
                NdisStallExecution(1);
                if (Got != 4) {
                    break;
                }
                Adapter->MsixCapDwords[Read] = Dword;
            }
            if (Read != 0) {
                // MSI-X stores the table size as one less than the number of entries, in the low
                // 11 bits of the upper word. A first dword of 0x00030011 gives 0x0003 after the
                // shift, and so 4 entries.
                Adapter->MsixTableSize = (USHORT)(((Adapter->MsixCapDwords[0] >> 16) & 0x7FF) + 1);
            }
            // A single granted message of a small table is what the lost-configuration
            // recovery can put back.
            PIO_INTERRUPT_MESSAGE_INFO Info = Adapter->MessageInfoTable;
            if (Read != 0 && Adapter->MsixTableSize <= MP_MSIX_SAVED_ENTRIES && Info != nullptr &&
                Info->MessageCount == 1) {
                // The 64-bit message address is kept as two 32-bit halves, low half first, next to
                // the data word. Together these are what a device writes to raise its message.
                Adapter->MsiMessageAddress[0] = Info->MessageInfo[0].MessageAddress.LowPart;
                Adapter->MsiMessageAddress[1] = (ULONG)Info->MessageInfo[0].MessageAddress.HighPart;
                Adapter->MsiMessageData = Info->MessageInfo[0].MessageData;
                HwSaveMsixTable(Adapter, FALSE);
                Adapter->MsiInUse = 1;
            }
        }
        if (Adapter->MsiInUse) {
            HwRestoreMsixTable(Adapter, FALSE);
        }
    }
    // Set on the success path only, after the handle is stored, so a failed registration leaves
    // both the flag and the handle clear.
    MP_SET_FLAG(Adapter, fMP_ADAPTER_INTERRUPT_IN_USE);
    return NDIS_STATUS_SUCCESS;
}

// Creates the timer without starting it; MpStartAdapter arms it later. Function gets the adapter
// as its context. On failure the handle is set to null, so the roll-back does not meet a stale
// one.
NDIS_STATUS MpAllocTimer(PMP_ADAPTER Adapter, PNDIS_TIMER_FUNCTION Function, PNDIS_HANDLE Timer)
{
    NDIS_TIMER_CHARACTERISTICS Chars;
    NdisZeroMemory(&Chars, sizeof(Chars));
    Chars.Header.Type = NDIS_OBJECT_TYPE_TIMER_CHARACTERISTICS;
    Chars.Header.Revision = NDIS_TIMER_CHARACTERISTICS_REVISION_1;
    Chars.Header.Size = NDIS_SIZEOF_TIMER_CHARACTERISTICS_REVISION_1;
    Chars.AllocationTag = MP_MEMORY_TAG;
    Chars.TimerFunction = Function;
    Chars.FunctionContext = Adapter;
    NDIS_STATUS Status = NdisAllocateTimerObject(Adapter->AdapterHandle, &Chars, Timer);
    if (Status != NDIS_STATUS_SUCCESS) {
        *Timer = nullptr;
    }
    return Status;
}

// The link step: left as the PHY has it when it already auto-negotiates every speed,
// programmed otherwise; link detection runs afterwards. The interrupt and the control device
// are live by now, so the page selection, the reads and the programming are one PHY sequence
// under PhyAccessLock, as everywhere else.
VOID MpStartLink(PMP_ADAPTER Adapter)
{
    // Both cases return before fMP_ADAPTER_LINK_DETECTION is set, so they switch off link
    // detection from here as well as the programming of the PHY.
    if (Adapter->AutoDisableGigabit == 1 ||
        (Adapter->HwTestMode == 1 && (Adapter->HwOptionV2 & MP_HWOPTV2_TEST_FORCES_LINK))) {
        return;
    }
    {
        MP_SEQ_LOCK phy(&Adapter->PhyAccessLock, TRUE);
        BOOLEAN Program = TRUE;
        // Only SpeedDuplex 0 gives the PHY's present settings a chance to stay. Any other value
        // goes straight to HwSetupLink.
        if (Adapter->SpeedDuplex == 0) {
            // Register numbers mean different things on different PHY pages, so page 0 has to be
            // selected before registers 0, 4 and 9 are read.
            HwMdioWrite(Adapter, MP_PHY_PAGE, 0);
            const USHORT Control = HwMdioRead(Adapter, MP_PHY_CONTROL);
            const USHORT Advertise = HwMdioRead(Adapter, MP_PHY_ADVERTISE);
            const USHORT Giga = HwMdioRead(Adapter, MP_PHY_GIGA_CONTROL);
            // Control 0x1140, Advertise 0x01E1 and Giga 0x0200 pass all three tests, so Program
            // becomes FALSE and a link that is already up is not disturbed. An Advertise of 0x0061
            // leaves 0x0060 under the mask, which is not 0x01E0, so the PHY is programmed. The
            // gigabit register counts only on gigabit chips.
            Program = !((Control & MP_PHY_AUTONEG_ENABLE) &&
                        (Advertise & MP_PHY_ADVERTISE_ALL_10_100) == MP_PHY_ADVERTISE_ALL_10_100 &&
                        (!Adapter->IsGigabit || (Giga & MP_PHY_ADVERTISE_1000_FULL)));
        }
        if (Program) {
            HwSetupLink(Adapter, TRUE);     // its result does not matter: detection follows the PHY
        }
    }
    Adapter->LinkWaitCount = 0;
    MP_SET_FLAG(Adapter, fMP_ADAPTER_LINK_DETECTION);
}

// The start-up steps after the adapter context exists. Any failure returns at once; the
// caller rolls back.
NDIS_STATUS MpStartAdapter(PMP_ADAPTER Adapter, PNDIS_MINIPORT_INIT_PARAMETERS Parameters)
{
    // Comes first because the settings steer what follows, beginning with the registration
    // attributes. A failure here has touched no hardware yet.
    NDIS_STATUS Status = NICReadRegParameters(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        MpDebugPrint(MP_ERROR, "NICReadRegParameters error\n");
        MpLogNoValue(Adapter, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
        return Status;
    }
    // Read here, at passive level: an unlock request may come at dispatch level.
    NICReadDiagAccessCode(Adapter);
    Status = MpSetRegistrationAttributes(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    Status = MpFindAdapter(Adapter, Parameters->AllocatedResources);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // The port range is optional: it is registered only when MpFindAdapter found both a base and a
    // length, and a board without one starts just the same.
    if (Adapter->IoBaseAddress != 0 && Adapter->IoRange != 0 &&
        NdisMRegisterIoPortRange(&Adapter->PortOffset, Adapter->AdapterHandle, Adapter->IoBaseAddress,
                                 Adapter->IoRange) != NDIS_STATUS_SUCCESS) {
        Adapter->PortOffset = nullptr;   // not fatal: the EEPROM pins are reached through the window
    }
    PVOID Window = nullptr;
    Status = NdisMMapIoSpace(&Window, Adapter->AdapterHandle, Adapter->MemPhysAddress, HW_WINDOW_SIZE);
    if (Status != NDIS_STATUS_SUCCESS) {
        MpDebugPrint(MP_ERROR, "NdisMMapIoSpace failed\n");
        MpLog(Adapter, NDIS_ERROR_CODE_RESOURCE_CONFLICT, MP_LOG_WINDOW_MAP);
        return Status;
    }
    // Register access works from here on, and not before the mapping has succeeded. Identifying
    // the chip is the first step that depends on it.
    Adapter->CSRAddress = static_cast<PUCHAR>(Window);
    MpDebugPrint(MP_TRACE, "CSRAddress=%p\n", Window);

    // The steps below branch on what is found here, ChipType above all, so nothing chip-specific
    // may move above this call.
    if (!NICIdentifyChip(Adapter)) {
        // A version register that reads all ones is a device that stopped answering, not an
        // unknown part: report it as the hardware failure it is.
        if (Adapter->DeviceGoneAtIdentify) {
            MpLogNoValue(Adapter, NDIS_ERROR_CODE_HARDWARE_FAILURE);
            return NDIS_STATUS_HARD_ERRORS;
        }
        MpLogNoValue(Adapter, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND);
        return NDIS_STATUS_ADAPTER_NOT_FOUND;
    }

    // Capabilities, platform quirks and the power and link-power starting state.
    NICSetChipCapFlag(Adapter);
    HwApplyBiosSetting(Adapter);
    NICReadPciIds(Adapter);
    NICApplyPlatformQuirks(Adapter);
    NICSetHwCapabilities2(Adapter);
    NICFindParentBridge(Adapter);
    HwApplyPowerFeatures(Adapter, FALSE);
    NICSetRssQueueCapability(Adapter);
    NICGetProcessorInfoForRss(Adapter);
    HwInitLinkDownPowerOptions(Adapter);
    HwInitAspmClkReq(Adapter);
    NICReadPnPCapabilities(Adapter, FALSE);
#if QXE_NDIS_VERSION >= 0x620
    if (Adapter->HeaderDataSplit) {
        Status = InitializeHDSplitMPConfig(Adapter);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
    }
#endif
    NICSetHwCapabilities(Adapter);

    if (Adapter->DashEnabled) {
        HwDashNotifyDriverState(Adapter, TRUE, FALSE);
        HwDashSetOcp10Bit8(Adapter, TRUE, FALSE);
        if (Adapter->ChipType == 51 || Adapter->ChipType == 52) {
            HwDashNotifyFirmware(Adapter, FALSE);
        }
    }

    // Chip bring-up: stopped and reset, taken back from the sleep engines, PHY and PCIe PHY up.
    NICStopAndResetChip(Adapter, FALSE, FALSE);
    NICDisableInterrupt(Adapter);
    if (Adapter->OcpD400FeatureCapable && HwGetMacOcpD408Bit0(Adapter, FALSE)) {
        HwWaitPhyState(Adapter, 2, FALSE);
        HwClearMacOcpD408Bit0(Adapter, FALSE);
    }
    HwExitSleepOffload(Adapter, FALSE);
    HwPhyPowerUp(Adapter, 1, FALSE);
    // A PHY reset drops the link, and a machine booting without a local disk may be reaching its
    // system volume over that link.
    if (!Adapter->DisklessBootActive) {
        HwPhyReset(Adapter, FALSE);
    }
    HwPhyConfig(Adapter, 0, 1, 0, FALSE);
    HwEphyConfig(Adapter);
    HwSoftReset(Adapter, FALSE);
    NICSet64BitDma(Adapter);
    MpEepromReloadQuirk(Adapter);

    // The order matters: the jumbo size is clamped before the maximum frame size is set, and both
    // are settled before offloads, send resources, the reported MTU and the data-path memory are
    // worked out.
    NICSetChipFifoDefaults(Adapter);
    NICClampJumboSize(Adapter);
    NICSetMaxFrameSize(Adapter);
    NICAdjustOffloadForChip(Adapter);
    NICAdjustSendResources(Adapter);

    // Runs after the EEPROM reload sequence, so the address is read once the chip's settings have
    // settled, and before the general attributes, which report both addresses to NDIS.
    Status = NICReadAdapterInfo(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    Status = MpSetGeneralAttributes(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
#if QXE_NDIS_VERSION >= 0x620
    MPRegisterDevice(NdisMiniportDriverHandle, Adapter);   // start-up goes on without it
#endif
    if (Adapter->OffloadAttrSupported) {
        NDIS_MINIPORT_ADAPTER_OFFLOAD_ATTRIBUTES Offload;
        NdisZeroMemory(&Offload, sizeof(Offload));
        NDIS_STATUS BuildStatus = NDIS_STATUS_SUCCESS;
        ULONG Length = 0;
        NICBuildOffloadConfig(Adapter, &Offload, &BuildStatus, &Length);
        Status = NdisMSetMiniportAttributes(Adapter->AdapterHandle,
                                            reinterpret_cast<PNDIS_MINIPORT_ADAPTER_ATTRIBUTES>(&Offload));
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
    } else {
        // The offload queries still answer a full record, one that offers nothing.
        NICBuildNoOffloadConfig(Adapter);
    }

    // Data-path memory.
    Status = NICInitScatterGatherDma(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // NDIS provides shared DMA memory only to an adapter that has registered its DMA, so the
    // scatter-gather step has to come first.
    Status = NICAllocMemory(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    NICInitSend(Adapter);
    // The second send queue has its own memory and is set up only when priority tagging is on;
    // code that uses it has to check the same setting.
    if (Adapter->PriorityVLANTag) {
        Status = NICAllocMemoryHPQ(Adapter);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
        NICInitSendHPQ(Adapter);
    }
    // The second bound keeps the index inside the per-queue arrays whatever RssQueueCount says. If
    // queue 2 fails, queues 0 and 1 are already built and are left to the caller's roll-back.
    for (ULONG Queue = 0; Queue < Adapter->RssQueueCount && Queue < MP_MAX_RX_QUEUES; Queue++) {
        Status = NICInitRecv(Adapter, Queue);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
    }

    // Masked again just before the interrupt is connected, so that the steps since the reset
    // cannot have left a source open while the adapter is not ready to serve it.
    NICDisableInterrupt(Adapter);
    Status = MpRegisterInterrupt(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // The firmware's own interrupt sources stay open while the data path is stopped.
    if (Adapter->DashEnabled) {
        if (Adapter->DashType == 2) {
            HwWriteReg8(Adapter, DashInterruptMaskReg, DASH_ISR_MASK);
            HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH2);
        } else {
            HwWriteReg16(Adapter, InterruptMaskReg, IDLE_MASK_DASH1);
        }
    }
    // Has to follow MpRegisterInterrupt, because InterruptType is known only once NDIS has granted
    // the interrupt. On a line interrupt the gate is closed and its flags start from zero.
    if (Adapter->RiacpGate && Adapter->InterruptType == NDIS_CONNECT_LINE_BASED) {
        Adapter->RiacpGate = 0;
        NdisZeroMemory(Adapter->LineIntClearedFlags, sizeof(Adapter->LineIntClearedFlags));
    }

    NICSelfTest(Adapter);
    Status = NICInitializeAdapter(Adapter);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
    // Link power saving stays off while the PHY is identified, the link started and the timers
    // created; HwEnableAspmClkReq near the end turns it back on.
    HwDisableAspmClkReq(Adapter);
    // NDIS expects an initialised miniport to be paused; traffic begins only when it calls the
    // restart handler. The state is set before the timers are armed, so their first run already
    // finds it.
    Adapter->AdapterState = MP_ADAPTER_PAUSED;

    HwMdioWrite(Adapter, MP_PHY_PAGE, 0);
    Adapter->PhyIdentifier1 = HwMdioRead(Adapter, MP_PHY_ID1);
    Adapter->PhyIdentifier2 = HwMdioRead(Adapter, MP_PHY_ID2);

    // Every queue slot gets its reference, not just the RssQueueCount slots in use, so teardown
    // can treat all the slots alike.
    for (ULONG Queue = 0; Queue < MP_MAX_RX_QUEUES; Queue++) {
        InterlockedIncrement(&Adapter->DpcRefCount[Queue]);
    }
    MpStartLink(Adapter);

    // The count is raised before the timer object exists. If the allocation fails, the roll-back
    // therefore finds the reference taken and a null handle, and has to cope with that pair.
    InterlockedIncrement(&Adapter->WatchdogTimerRefCount);
    Status = MpAllocTimer(Adapter, MpLinkDetectionTimerThunk, &Adapter->WatchdogTimer);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }
#if QXE_NDIS_VERSION >= 0x630
    // With this option set, the driver runs a hang check on a timer of its own.
    // CheckForHangTimerActive is set only after the timer object exists, so it cannot announce a
    // timer that failed to allocate.
    if (DrvOption & DRV_OPTION_OWN_HANG_TIMER) {
        InterlockedIncrement(&Adapter->CheckForHangTimerRefCount);
        Status = MpAllocTimer(Adapter, MpCheckForHangTimerDpc, &Adapter->CheckForHangTimer);
        if (Status != NDIS_STATUS_SUCCESS) {
            return Status;
        }
        Adapter->CheckForHangTimerActive = 1;
    }
#endif
    NICRegisterPowerStateCallback(Adapter);   // start-up goes on without it

    // The bit is inverted: a HwOptionV2 of 0x2 gives TargetIsS5 = 0, and a value with that bit
    // clear gives 1.
    Adapter->TargetIsS5 = (Adapter->HwOptionV2 & MP_HWOPTV2_NOT_S5) ? 0 : 1;
    Adapter->AoacPlatform = (AoacPlatformFlag & 0x1) ? 1 : 0;
    Adapter->WatchdogEnabled = 1;
    // The bridge gets its setting back before the adapter's own ASPM is enabled below; PCI Express
    // asks for L1 to be enabled on the upstream side of a link first.
    if (Adapter->ParentBridgeL0sRemoved) {
        HwEnableRootPortAspm(Adapter, Adapter->ParentBridgeLinkCtl);
    }
    HwEnableAspmClkReq(Adapter);

    {
        // Arming comes last, with no failure return after it, so a start that fails cannot leave a
        // timer running on an adapter about to be freed. Both timers are armed under one hold of
        // Adapter->Lock, which MpArmTimerLocked expects its caller to own.
        MP_SEQ_LOCK lock(&Adapter->Lock, TRUE);
        MpArmTimerLocked(Adapter, MpWatchdogTimerRefs(Adapter), MP_WATCHDOG_FIRST_DUE);
        MpArmTimerLocked(Adapter, MpHangTimerRefs(Adapter), MP_HANG_TIMER_DUE);
    }
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Allocates the adapter, runs MpStartAdapter and undoes everything in one place if either fails.
// NDIS does not call the halt handler after a failed initialize, so whatever is not released here
// would leak.
NDIS_STATUS MPInitializeEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportDriverContext,
                           PNDIS_MINIPORT_INIT_PARAMETERS MiniportInitParameters)
{
    UNREFERENCED_PARAMETER(MiniportDriverContext);
    MpDebugPrint(MP_TRACE, "====> MPInitializeEx\n");

    PMP_ADAPTER Adapter = nullptr;
    NDIS_STATUS Status = NICAllocAdapter(&Adapter, MiniportAdapterHandle);
    FW_ROUTINE fwRoutine(Adapter);
    if (Status == NDIS_STATUS_SUCCESS) {
        // Needed before MpStartAdapter, whose error log entries and NDIS calls all go through
        // Adapter->AdapterHandle.
        Adapter->AdapterHandle = MiniportAdapterHandle;
        Status = MpStartAdapter(Adapter, MiniportInitParameters);
    }
    if (Status != NDIS_STATUS_SUCCESS && Adapter != nullptr) {
        // Roll back: the control device first, so that nothing outside keeps a pointer to the
        // adapter, then everything the adapter owns (a partly built record included).
#if QXE_NDIS_VERSION >= 0x620
        MPDeregisterDevice(Adapter);
#endif
        // The reference is given up before the memory goes. After NICFreeAdapter the pointer is
        // dead, which is why the trace below prints the status alone.
        MpReleaseAdapterReference(Adapter);
        NICFreeAdapter(Adapter);
    }
    MpDebugPrint(MP_TRACE, "<==== MPInitializeEx Status=0x%08x\n", Status);
    return Status;
}

// Reads the IDs from the PCI header, makes sure the device may master the bus, then picks the
// register window, port range and interrupt out of the assigned resources. It only records them in
// the adapter; mapping and registering are left to MpStartAdapter.
NDIS_STATUS MpFindAdapter(PMP_ADAPTER Adapter, PNDIS_RESOURCE_LIST AllocatedResources)
{
    MpDebugPrint(MP_TRACE, "---> MpFindAdapter\n");
    UCHAR Header[MP_PCI_HEADER_BYTES];
    // Cleared first, so that bytes a short read does not deliver are zero rather than leftovers
    // from the stack.
    NdisZeroMemory(Header, sizeof(Header));
    NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, 0, Header, sizeof(Header));
    // PCI configuration space is little-endian: bytes 0x34 and 0x12 at an offset make 0x1234.
    // Building the word from bytes also avoids an unaligned access to the buffer.
    auto Word = [&](ULONG Offset) { return (USHORT)(Header[Offset] | (Header[Offset + 1] << 8)); };
    Adapter->VendorID = Word(0x00);
    Adapter->DeviceID = Word(0x02);
    Adapter->RevisionID = Header[0x08];
    Adapter->SubVendorID = Word(0x2C);
    Adapter->SubSystemID = Word(0x2E);
    MpDebugPrint(MP_INFO, "Adapter is found - VendorID/DeviceID=%x/%x\n", Adapter->VendorID, Adapter->DeviceID);

    USHORT Command = Word(MP_PCI_COMMAND);
    // MWIEnable can only be narrowed here: it stays on if it was already on and the platform has
    // set the command bit too. The driver does not set that bit itself.
    Adapter->MWIEnable = (Adapter->MWIEnable && (Command & MP_PCI_COMMAND_MWI)) ? 1 : 0;

    // Without bus mastering the device cannot do DMA, so rings and packets would not move. The bit
    // is added to the value already read, which keeps the other command bits, and the register is
    // then read back.
    if (!(Command & MP_PCI_COMMAND_BUS_MASTER)) {
        MpDebugPrint(MP_WARN, "Bus master is not enabled by BIOS! usPciCommand=%x\n", Command);
        NdisStallExecution(1);
        Command |= MP_PCI_COMMAND_BUS_MASTER;
        const ULONG Written = NdisMSetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, MP_PCI_COMMAND, &Command, 2);
        NdisStallExecution(1);
        if (Written != 2) {
            MpDebugPrint(MP_ERROR, "NdisMSetBusData (Command) ulResult=%d\n", Written);
            MpLog(Adapter, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, MP_LOG_BUS_MASTER_WRITE);
            return NDIS_STATUS_ADAPTER_NOT_FOUND;
        }
        USHORT ReadBack = 0;
        const ULONG Read = NdisMGetBusData(Adapter->AdapterHandle, PCI_WHICHSPACE_CONFIG, MP_PCI_COMMAND, &ReadBack, 2);
        if (Read != 2) {
            MpDebugPrint(MP_ERROR, "MP_GET_BUS_DATA (Command) ulResult=%d\n", Read);
            MpLog(Adapter, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, MP_LOG_BUS_MASTER_READ);
            return NDIS_STATUS_ADAPTER_NOT_FOUND;
        }
        // A write that went through does not prove the bit is held. This case returns the same
        // status as the two above, so the log entry is what distinguishes it.
        if (!(ReadBack & MP_PCI_COMMAND_BUS_MASTER)) {
            MpDebugPrint(MP_ERROR, "Failed to enable bus master! usPciCommand=%x\n", ReadBack);
            MpLog(Adapter, NDIS_ERROR_CODE_ADAPTER_DISABLED, MP_LOG_BUS_MASTER_STUCK);
            return NDIS_STATUS_ADAPTER_NOT_FOUND;
        }
        Command = ReadBack;
    }
    MpDebugPrint(MP_INFO, "Bus master is enabled. usPciCommand=%x\n", Command);

    if (AllocatedResources == nullptr) {
        MpLog(Adapter, NDIS_ERROR_CODE_RESOURCE_CONFLICT, MP_LOG_NO_RESOURCES);
        return NDIS_STATUS_ADAPTER_NOT_FOUND;
    }
    BOOLEAN HaveInterrupt = FALSE;
    BOOLEAN HaveMemory = FALSE;
    // For ports and interrupts the last descriptor wins, as each one overwrites the one before;
    // for memory the first wins. An interrupt and a memory range are both required, a port range
    // is not.
    for (ULONG i = 0; i < AllocatedResources->Count; i++) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& Descriptor = AllocatedResources->PartialDescriptors[i];
        switch (Descriptor.Type) {
        case CmResourceTypePort:
            Adapter->IoBaseAddress = Descriptor.u.Port.Start.LowPart;
            Adapter->IoRange = Descriptor.u.Port.Length;
            MpDebugPrint(MP_INFO, "IoBaseAddress = 0x%x\n", Adapter->IoBaseAddress);
            MpDebugPrint(MP_INFO, "IoRange = x%x\n", Adapter->IoRange);
            break;
        case CmResourceTypeInterrupt:
            HaveInterrupt = TRUE;
            Adapter->InterruptLevel = Descriptor.u.Interrupt.Level;
            Adapter->InterruptVector = Descriptor.u.Interrupt.Vector;
            MpDebugPrint(MP_INFO, "InterruptLevel = x%x\n", Adapter->InterruptLevel);
            break;
        case CmResourceTypeMemory:
            // The register window is the first memory range; later ones are not the driver's.
            if (!HaveMemory) {
                HaveMemory = TRUE;
                Adapter->MemPhysAddress = Descriptor.u.Memory.Start;
                Adapter->MemLength = Descriptor.u.Memory.Length;
                MpDebugPrint(MP_INFO, "MemPhysAddress(Low) = 0x%0x\n", Adapter->MemPhysAddress.LowPart);
                MpDebugPrint(MP_INFO, "MemPhysAddress(High) = 0x%0x\n", Adapter->MemPhysAddress.HighPart);
            }
            break;
        default:
            break;
        }
    }
    if (HaveInterrupt && HaveMemory) {
        return NDIS_STATUS_SUCCESS;
    }
    // One entry is logged even when both are absent: the missing interrupt is named first, and the
    // missing memory only when an interrupt was found.
    MpLog(Adapter, NDIS_ERROR_CODE_RESOURCE_CONFLICT, HaveInterrupt ? MP_LOG_NO_MEMORY : MP_LOG_NO_INTERRUPT);
    return NDIS_STATUS_RESOURCE_CONFLICT;
}

// Settles the permanent address from one of three sources, the extended MAC space, the EEPROM or
// the ID registers, checks it, and derives the current address from it. It touches the chip, so
// the register window has to be mapped.
NDIS_STATUS NICReadAdapterInfo(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICReadAdapterInfo\n");
    // Read in every case, since these bytes are the fallback for both of the other sources.
    UCHAR IdRegisters[6];
    for (ULONG i = 0; i < 6; i++) {
        IdRegisters[i] = HwReadReg8(Adapter, IAAddressReg + i);
    }
    MpTraceAddress("HW Permanent Address = %02x-%02x-%02x-%02x-%02x-%02x\n", IdRegisters);

    if (Adapter->PermAddrInExtMac) {
        const ULONG Low = HwExtMacReadNoLock(Adapter, EXT_MAC_SPACE_MAC, 0xE0);
        const USHORT High = HwExtMacReadWordEx(Adapter, EXT_MAC_SPACE_MAC, 0xE4, FALSE);
        for (ULONG i = 0; i < 4; i++) {
            // The lowest byte comes first: a Low of 0x44332211 gives 11-22-33-44, and a High of
            // 0x6655 adds 55-66.
            Adapter->PermanentAddress[i] = (UCHAR)(Low >> (8 * i));
        }
        Adapter->PermanentAddress[4] = (UCHAR)High;
        Adapter->PermanentAddress[5] = (UCHAR)(High >> 8);
    } else if (!(Adapter->EepromPresent == 1 && HwEepromReadMacAddress(Adapter))) {
        // Reached when there is no EEPROM or reading it failed. On success HwEepromReadMacAddress
        // has to leave the address in PermanentAddress itself, as nothing is copied here.
        Adapter->PermAddrFromIdRegs = 1;
    }
    // A source that answered but holds a blank address is treated like one that failed, and the ID
    // registers take its place.
    if (Adapter->PermAddrFromIdRegs || MpAllBytes(Adapter->PermanentAddress, 0x00) ||
        MpAllBytes(Adapter->PermanentAddress, 0xFF)) {
        NdisMoveMemory(Adapter->PermanentAddress, IdRegisters, 6);
    }
    MpTraceAddress("Permanent Address = %02x-%02x-%02x-%02x-%02x-%02x\n", Adapter->PermanentAddress);

    // Bit 0 of the first byte marks a group address, which a station cannot have: 01-... is
    // refused, while 02-..., a locally administered address, passes. The test runs after the
    // fallback, so it also covers what the ID registers gave.
    if ((Adapter->PermanentAddress[0] & 0x01) || MpAllBytes(Adapter->PermanentAddress, 0xFF)) {
        MpDebugPrint(MP_ERROR, "Permanent address is invalid\n");
        MpLogNoValue(Adapter, NDIS_ERROR_CODE_NETWORK_ADDRESS);
        return NDIS_STATUS_INVALID_ADDRESS;
    }
    // With an override in force CurrentAddress already holds the configured value and is left
    // alone, while PermanentAddress still reports the hardware's own.
    if (!Adapter->NetworkAddressOverride) {
        NdisMoveMemory(Adapter->CurrentAddress, Adapter->PermanentAddress, 6);
    }
    MpTraceAddress("Current Address = %02x-%02x-%02x-%02x-%02x-%02x\n", Adapter->CurrentAddress);
    return NDIS_STATUS_SUCCESS;
}

// Registers the adapter for bus-master DMA, with MpProcessSGList as the callback that receives
// each finished scatter-gather list. DmaAddress64 has to be decided by now, because the address
// width is fixed by this registration.
NDIS_STATUS NICInitScatterGatherDma(PMP_ADAPTER Adapter)
{
    NDIS_SG_DMA_DESCRIPTION Description;
    NdisZeroMemory(&Description, sizeof(Description));
    Description.Header.Type = NDIS_OBJECT_TYPE_SG_DMA_DESCRIPTION;
    Description.Header.Revision = NDIS_SG_DMA_DESCRIPTION_REVISION_1;
    Description.Header.Size = NDIS_SIZEOF_SG_DMA_DESCRIPTION_REVISION_1;
    Description.Flags = Adapter->DmaAddress64 ? NDIS_SG_DMA_64_BIT_ADDRESS : 0;
    Description.MaximumPhysicalMapping = MP_SG_MAXIMUM_MAPPING;
    Description.ProcessSGListHandler = MpProcessSGList;
    NDIS_STATUS Status = NdisMRegisterScatterGatherDma(Adapter->AdapterHandle, &Description, &Adapter->NdisSgDmaHandle);
    if (Status == NDIS_STATUS_SUCCESS) {
        MP_SET_FLAG(Adapter, fMP_ADAPTER_SG_DMA_REGISTERED);
        // NDIS fills this in during the call: it is the buffer size one scatter-gather list needs,
        // and it is valid only after success.
        Adapter->ScatterGatherListSize = Description.ScatterGatherListSize;
    } else {
        Adapter->NdisSgDmaHandle = nullptr;
        MpDebugPrint(MP_ERROR, "Failed to init ScatterGather DMA\n");
        MpLog(Adapter, NDIS_ERROR_CODE_OUT_OF_RESOURCES, MP_LOG_SG_DMA);
    }
    return Status;
}

// Resets the link and power state kept in software, then configures the MAC, writes the station
// address and clears the counters. Each hardware step runs only if the one before succeeded, so
// the status returned is that of the first failure.
NDIS_STATUS NICInitializeAdapter(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICInitializeAdapter\n");
    Adapter->MediaState = 0;
    Adapter->MediaDuplexState = 0;
    // No speed is claimed until link detection has seen the PHY.
    Adapter->LinkSpeedBps = NDIS_LINK_SPEED_UNKNOWN;
    MpSetPowerState(Adapter, NdisDeviceStateD0);
    Adapter->NextPowerState = NdisDeviceStateD0;
    NDIS_STATUS Status = HwConfigure(Adapter, FALSE, TRUE);
    if (Status == NDIS_STATUS_SUCCESS) {
        Status = HwSetupIAAddress(Adapter);
    }
    if (Status == NDIS_STATUS_SUCCESS) {
        Status = HwClearAllCounters(Adapter);
    }
    if (Status != NDIS_STATUS_SUCCESS) {
        // The three hardware steps share this one entry; which of them failed shows only in the
        // status returned.
        MpLog(Adapter, NDIS_ERROR_CODE_HARDWARE_FAILURE, MP_LOG_MAC_CONFIGURATION);
    }
    return Status;
}

NDIS_STATUS NICSelfTest(PMP_ADAPTER Adapter)
{
    UNREFERENCED_PARAMETER(Adapter);
    MpDebugPrint(MP_TRACE, "--> NICSelfTest\n");
    return NDIS_STATUS_SUCCESS;
}
