// The registry parameter table and its reader: 110 integer keywords of the adapter's key with
// their defaults and bounds, the network-address override and the values derived from them.

#include "miniport/miniport.h"
#include "hw/helpers.h"
#include "hw/chip.h"

// Fills fields of MP_ADAPTER from the adapter's registry key. One keyword list is expanded twice,
// into a table of field offsets, sizes, defaults and bounds and into a parallel array of names for
// the trace. The reader walks the table with the key open, stores each value or its default by
// offset, and takes the network address before closing the key. Speed decoding and the derived
// values come last because they read, and partly overwrite, the fields the walk has stored.
#define QXE_REG_TABLE_ROW(Keyword, Field, Bits, Default, Min, Max, Builds)                       \
    QXE_REG_IF_##Builds({RTL_CONSTANT_STRING(Keyword), 0, (ULONG)offsetof(MP_ADAPTER, Field),    \
                         (ULONG)sizeof(MP_ADAPTER::Field), (ULONG)(Default), (ULONG)(Min),       \
                         (ULONG)(Max)}, )

// The comma after a row is part of the argument of the build condition, so a row left out of a
// build takes its comma with it.
const MP_REG_ENTRY NICRegTable[] = {QXE_REG_PARAMETERS(QXE_REG_TABLE_ROW)};
const ULONG NICRegTableSize = sizeof(NICRegTable) / sizeof(NICRegTable[0]);

// A keyword added to the list must be counted here too, in the builds that take it.
static_assert(sizeof(NICRegTable) / sizeof(NICRegTable[0]) ==
                  (QXE_NDIS_VERSION >= 0x630 ? 110 : QXE_NDIS_VERSION >= 0x620 ? 106 : 100),
              "registry table rows per build");

// The keywords as narrow text, for the trace of each value read.
#define QXE_REG_NAME_ROW(Keyword, Field, Bits, Default, Min, Max, Builds) QXE_REG_IF_##Builds(Keyword, )
// Expanded from the same list under the same build conditions, so index i names the keyword of
// NICRegTable[i]; the reader relies on that.
static const char* const NICRegNames[] = {QXE_REG_PARAMETERS(QXE_REG_NAME_ROW)};
static_assert(sizeof(NICRegNames) / sizeof(NICRegNames[0]) == sizeof(NICRegTable) / sizeof(NICRegTable[0]),
              "one name per row");

// Engineering-mode values forced when "EnableEngMode" is off.
constexpr ULONG MP_RX_BUSY_THRESHOLD_DEFAULT = 20480;
constexpr ULONG MP_TX_BUSY_THRESHOLD_DEFAULT = 9472;
constexpr ULONG MP_MIN_NUM_TCB = 32;
constexpr ULONG MP_NUM_TCB_HPQ = 8;

// HwOption and HwOptionV2 bits read here.
constexpr ULONG HW_OPTION_NO_BLOCK_NEW_CHIP = 0x20;
constexpr ULONG HW_OPTION_RX_EXTRA4 = 0x200;
constexpr ULONG HW_OPTION_ACCEPT_ERROR_FRAMES = 0x400;
constexpr ULONG HW_OPTION_HW_TEST_MODE = 0x20000000;
constexpr ULONG HW_OPTION_V2_HW_TEST_MODE = 0x20000;
constexpr ULONG HW_OPTION_V2_S5_ARP_OFFLOAD = 0x1;

// A station address from the registry is usable only as an individual, assigned address.
static BOOLEAN MpIsValidOverrideAddress(const UCHAR* Address)
{
    // Bit 0 of the first byte marks a group address: 01-00-5E-00-00-01 is refused, while
    // 02-00-00-00-00-01 passes this test and the next.
    if (Address[0] & 0x01) {
        return FALSE;   // group address, broadcast included
    }
    for (ULONG i = 0; i < 6; i++) {
        if (Address[i] != 0) {
            return TRUE;
        }
    }
    return FALSE;       // all zero
}

// On a missing, wrongly sized or unusable address it returns with CurrentAddress and
// NetworkAddressOverride untouched, and the failure is not passed on to the caller.
static VOID MpReadNetworkAddressOverride(PMP_ADAPTER Adapter, NDIS_HANDLE Config)
{
    NDIS_STATUS Status;
    PVOID Address = nullptr;
    UINT Length = 0;
    NdisReadNetworkAddress(&Status, &Address, &Length, Config);
    if (Status != NDIS_STATUS_SUCCESS || Length != 6 || Address == nullptr) {
        return;     // missing: the permanent address will be used
    }
    const UCHAR* Bytes = static_cast<const UCHAR*>(Address);
    if (!MpIsValidOverrideAddress(Bytes)) {
        MpDebugPrint(MP_WARN, "Overriding NetworkAddress is invalid - %02x-%02x-%02x-%02x-%02x-%02x\n",
                     Bytes[0], Bytes[1], Bytes[2], Bytes[3], Bytes[4], Bytes[5]);
        return;
    }
    // The bytes belong to the open configuration handle, so they are copied before the caller
    // closes it.
    NdisMoveMemory(Adapter->CurrentAddress, Bytes, 6);
    Adapter->NetworkAddressOverride = 1;
}

// Speed and duplex forced by "*SpeedDuplex" (0 and 5 leave auto-negotiation).
static VOID MpDecodeSpeedDuplex(PMP_ADAPTER Adapter)
{
    // Odd values give AiForceDpx 1 and even ones 2, so 3 means speed 100 with 1. Value 0 reaches
    // the default case and leaves both fields as they were.
    switch (Adapter->SpeedDuplex) {
    case 1: Adapter->AiTempSpeed = 10;   Adapter->AiForceDpx = 1; break;
    case 2: Adapter->AiTempSpeed = 10;   Adapter->AiForceDpx = 2; break;
    case 3: Adapter->AiTempSpeed = 100;  Adapter->AiForceDpx = 1; break;
    case 4: Adapter->AiTempSpeed = 100;  Adapter->AiForceDpx = 2; break;
    case 5:
        Adapter->AiTempSpeed = 0;
        Adapter->AiForceDpx = 0;
        // Folded into 0, so that later readers of SpeedDuplex have a single value for
        // auto-negotiation.
        Adapter->SpeedDuplex = 0;
        break;
    case 6: Adapter->AiTempSpeed = 1000; Adapter->AiForceDpx = 2; break;
    default: break;
    }
}

// Works on fields the table walk has already stored. Several steps replace the registry value in
// place, so the value read from the key can no longer be told afterwards.
static VOID MpApplyDerivedValues(PMP_ADAPTER Adapter)
{
    // Zero counts as not given, here and for SwIML100: the copies keep what they held.
    if (Adapter->SwIML != 0) {
        Adapter->SwIMLCopy[0] = Adapter->SwIMLCopy[1] = Adapter->SwIML;
    }
    if (Adapter->SwIML100 != 0) {
        Adapter->SwIML100Copy[0] = Adapter->SwIML100Copy[1] = Adapter->SwIML100;
    }
    Adapter->AdvertiseLowerSpeeds = 1;

    // The engineering keywords only count in engineering mode.
    if (Adapter->EnableEngMode == 0) {
        // These overwrite whatever the key supplied, so setting one of the keywords without
        // EnableEngMode has no effect.
        Adapter->RxDpcMaxPktInd = 0;
        Adapter->PerformanceSetting = 2;
        Adapter->UseStatPkts = 0;
        Adapter->RunAsCardbusMode = 0;
        Adapter->RxBusyThreshold = MP_RX_BUSY_THRESHOLD_DEFAULT;
        Adapter->TxBusyThreshold = MP_TX_BUSY_THRESHOLD_DEFAULT;
    }

    NICSetRxThresholdDefaults(Adapter);

    // A floor, not a default: TransmitBuffers 16 gives 32 blocks, 128 gives 128. TransmitBuffers
    // itself keeps its value.
    Adapter->NumTcb = Adapter->TransmitBuffers < MP_MIN_NUM_TCB ? MP_MIN_NUM_TCB : Adapter->TransmitBuffers;
    if (Adapter->PriorityVLANTag != 0) {
        Adapter->NumTcbHPQ = MP_NUM_TCB_HPQ;
    }
    // Pause frames go both ways or not at all.
    if (Adapter->FlowControl != 0) {
        // A setting of 1 or 2 becomes 3 as well; only 0 leaves pause frames off.
        Adapter->FlowControl = 3;
    }
    Adapter->WolLinkSpeed = Adapter->WolShutdownLinkSpeed;

    // The option bits only switch flags on; a clear bit leaves its flag as it was. HwOption 0x220,
    // for example, sets NoBlockNewChipType and RxExtra4 but not AcceptErrorFrames.
    if (Adapter->HwOption & HW_OPTION_NO_BLOCK_NEW_CHIP) {
        Adapter->NoBlockNewChipType = 1;
    }
    if (Adapter->HwOption & HW_OPTION_RX_EXTRA4) {
        Adapter->RxExtra4 = 1;
    }
    if (Adapter->HwOption & HW_OPTION_ACCEPT_ERROR_FRAMES) {
        Adapter->AcceptErrorFrames = 1;
    }
    if ((Adapter->HwOption & HW_OPTION_HW_TEST_MODE) || (Adapter->HwOptionV2 & HW_OPTION_V2_HW_TEST_MODE)) {
        Adapter->HwTestMode = 1;
    }

    // From here to the queue size, zero means not configured and is replaced, so a zero in the
    // registry cannot be used to switch one of these limits off.
    if (Adapter->CFHTime == 0) {
        Adapter->CFHTime = 2;
    }
    if (Adapter->LDWTime == 0) {
        Adapter->LDWTime = 30;
    }
    if (Adapter->CHNLWTime == 0) {
        Adapter->CHNLWTime = 1;
    }
    if (Adapter->CHNLWCnt == 0) {
        Adapter->CHNLWCnt = 20000;
    }
    if (Adapter->MaxWaitSendQueueSize == 0) {
        Adapter->MaxWaitSendQueueSize = 32000;
    }

    if (Adapter->S5ARPOffload != 0) {
        // Other bits of HwOptionV2 are kept, and a zero S5ARPOffload does not clear this one if
        // the registry set it.
        Adapter->HwOptionV2 |= HW_OPTION_V2_S5_ARP_OFFLOAD;
    }
}

// Writes through the byte offset in the table, since the fields differ in width. The value is cut
// to the field's size, so 0x102 in a one-byte field would become 2; a row's bounds and default
// must therefore fit its field.
static VOID MpStoreRegValue(PMP_ADAPTER Adapter, const MP_REG_ENTRY* Entry, ULONG Value)
{
    PUCHAR Field = reinterpret_cast<PUCHAR>(Adapter) + Entry->FieldOffset;
    switch (Entry->FieldSize) {
    case 1: {
        UCHAR v = (UCHAR)Value;
        NdisMoveMemory(Field, &v, 1);
        break;
    }
    case 2: {
        USHORT v = (USHORT)Value;
        NdisMoveMemory(Field, &v, 2);
        break;
    }
    case 4:
        NdisMoveMemory(Field, &Value, 4);
        break;
    default:
        // Reached for a field that is not 1, 2 or 4 bytes wide; it is left unwritten.
        MpDebugPrint(MP_ERROR, "Bogus field size %d\n", (int)Entry->FieldSize);
        break;
    }
}

NDIS_STATUS NICReadRegParameters(PMP_ADAPTER Adapter)
{
    MpDebugPrint(MP_TRACE, "--> NICReadRegParameters\n");

    NDIS_HANDLE Config = nullptr;
    NDIS_STATUS Status = NICOpenAdapterConfiguration(Adapter->AdapterHandle, &Config);
    if (Status != NDIS_STATUS_SUCCESS) {
        return Status;
    }

    for (ULONG i = 0; i < NICRegTableSize; i++) {
        const MP_REG_ENTRY* Entry = &NICRegTable[i];
        NDIS_STATUS ReadStatus;
        PNDIS_CONFIGURATION_PARAMETER Parameter = nullptr;
        // A local copy of the string descriptor, because the table is const and the call takes a
        // pointer to a modifiable string.
        NDIS_STRING Keyword = Entry->RegName;
        NdisReadConfiguration(&ReadStatus, &Parameter, Config, &Keyword, NdisParameterInteger);

        ULONG Value;
        if (ReadStatus != NDIS_STATUS_SUCCESS) {
            if (Entry->bRequired) {
                MpDebugPrint(MP_ERROR, "%s -- failed\n", NICRegNames[i]);
                Status = NDIS_STATUS_FAILURE;
                break;
            }
            Value = Entry->Default;
            MpDebugPrint(MP_LOUD, "%s = 0x%x (default)\n", NICRegNames[i], Value);
        } else {
            if (Entry->FieldOffset == offsetof(MP_ADAPTER, AutoCrossoverDet)) {
                // Records that the keyword exists, even when its value is then refused as out of
                // range; a stored default alone could not show the difference.
                Adapter->AutoCrossoverDetPresent = 1;
            }
            Value = Parameter->ParameterData.IntegerData;
            // Out of range means the default, not the nearest bound: with bounds 0 to 4 and
            // default 1, a 9 becomes 1. The comparison is unsigned, so -1 reads as 0xFFFFFFFF and
            // exceeds any smaller maximum.
            if (Value < Entry->Min || Value > Entry->Max) {
                Value = Entry->Default;
            }
            MpDebugPrint(MP_LOUD, "%s = 0x%x\n", NICRegNames[i], Value);
        }
        MpStoreRegValue(Adapter, Entry, Value);
    }

    if (Status == NDIS_STATUS_SUCCESS) {
        MpReadNetworkAddressOverride(Adapter, Config);
    }

    // Reached from the failed loop too, so the handle is released on every path that opened it.
    NdisCloseConfiguration(Config);

    if (Status == NDIS_STATUS_SUCCESS) {
        MpDecodeSpeedDuplex(Adapter);
    }
    MpApplyDerivedValues(Adapter);
    return Status;
}
