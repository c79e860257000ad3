// Driver entry, the miniport handler table, the optional handlers and the driver-wide state.

#include "miniport/miniport.h"
#include "requests/power_requests.h"
#include "miniport/adapter_life.h"
#include "hw/helpers.h"
#include "hw/fw_tables.h"
#include "power/selective_suspend.h"

// Loads and registers the driver with NDIS, and holds the state shared by all its adapters.
// DriverEntry reads the registry option word first, because the platform query, the choice of hang
// check and the optional handlers all depend on it. It then prepares the locks and the ECAM
// description and hands NDIS the handler table. NDIS calls MPSetOptions from inside that
// registration, and MPUnload later undoes the set-up. The hang-check and shutdown handlers here
// are thin wrappers that put the entry and exit bookkeeping around the routines doing the hardware
// work.
ULONG DrvOption;
ULONG AoacPlatformFlag;
// Filled in by the registration in DriverEntry; MPUnload needs it to deregister.
NDIS_HANDLE NdisMiniportDriverHandle;
PMP_ADAPTER GlobalAdapterSlots[MP_MAX_ADAPTER_SLOTS];
#if QXE_NDIS_VERSION >= 0x620
NDIS_SPIN_LOCK ControlDeviceBindingLock;
#endif

// NDIS version in the characteristics: 0x640 is 6.40.
constexpr UCHAR MP_NDIS_MAJOR_VERSION = (QXE_NDIS_VERSION >> 8) & 0xF;
// NDIS wants the minor version as a decimal number, while the build constant holds one decimal
// digit per nibble: 0x630 gives 3 * 10 + 0 = 30, not 0x30.
constexpr UCHAR MP_NDIS_MINOR_VERSION = ((QXE_NDIS_VERSION >> 4) & 0xF) * 10 + (QXE_NDIS_VERSION & 0xF);

// Every failure returns 0, so a missing key, a missing value and a stored 0 all mean that no
// option is set. Runs at PASSIVE_LEVEL, as the registry calls require.
ULONG NICReadDrvOption(PUNICODE_STRING RegistryPath)
{
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, RegistryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE Key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&Key, KEY_READ, &Attributes))) {
        return 0;
    }

    UNICODE_STRING ValueName = RTL_CONSTANT_STRING("DrvOption");
    ULONG Needed = 0;
    // The call without a buffer only asks for the size. Either of the two statuses below means
    // that the value exists and Needed is filled in; a missing value gives another status and
    // leaves through the early return.
    NTSTATUS Status = ZwQueryValueKey(Key, &ValueName, KeyValuePartialInformation, nullptr, 0, &Needed);
    if (Status != STATUS_BUFFER_TOO_SMALL && Status != STATUS_BUFFER_OVERFLOW) {
        ZwClose(Key);
        return 0;
    }

    ULONG Result = 0;
    auto Info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
        Needed != 0 ? ExAllocatePoolWithTag(NonPagedPool, Needed, MP_MEMORY_TAG) : nullptr);
    if (Info != nullptr) {
        ULONG Returned = 0;
        // The value may change between the two queries. If it grew, this call fails and the result
        // stays 0; if it shrank, the DataLength test below catches it.
        Status = ZwQueryValueKey(Key, &ValueName, KeyValuePartialInformation, Info, Needed, &Returned);
        // A DWORD stored with fewer than four bytes counts as absent: reading it whole would
        // run past the value.
        const ULONG DataStart = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        // Data starts 12 bytes into the structure, after three ULONG fields, so the buffer must
        // have at least 16 bytes before four bytes of data may be copied.
        if (NT_SUCCESS(Status) && Info->Type == REG_DWORD && Info->DataLength >= sizeof(ULONG) &&
            Needed >= DataStart + sizeof(ULONG)) {
            NdisMoveMemory(&Result, Info->Data, sizeof(ULONG));
        }
        ExFreePoolWithTag(Info, MP_MEMORY_TAG);
    }
    ZwClose(Key);
    return Result;
}

// Asked only by the NDIS 6.30 and later builds; the older ones keep the flag 0.
BOOLEAN NICQueryAoacPlatform(VOID)
{
    if (DrvOption & DRV_OPTION_NO_AOAC_QUERY) {
        return FALSE;
    }
    POWER_PLATFORM_INFORMATION Info;
    NdisZeroMemory(&Info, sizeof(Info));
    // A failed query counts as a platform without the feature, so start-up never depends on it.
    if (!NT_SUCCESS(ZwPowerInformation(PlatformInformation, nullptr, 0, &Info, sizeof(Info)))) {
        return FALSE;
    }
    return Info.AoAc ? TRUE : FALSE;
}

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    QxeTraceInit(DriverObject, RegistryPath);

    // Must come before NICQueryAoacPlatform, the choice of the hang-check handler and the
    // registration, which all test bits of it directly or through MPSetOptions.
    DrvOption = NICReadDrvOption(RegistryPath);

#if QXE_NDIS_VERSION >= 0x630
    AuxKlibInitialize();    // its result does not matter: the table query copes without it
#endif

    // The locks are initialised before the registration, since NDIS may call the handlers once
    // that has succeeded.
    NdisAllocateSpinLock(&PlatformPciPortLock);
#if QXE_NDIS_VERSION >= 0x620
    NdisAllocateSpinLock(&ControlDeviceBindingLock);
#endif
    // A failed lookup leaves the whole description zero, so no partly filled range remains for
    // later readers.
    if (!HwInitEcamBase()) {
        EcamBase.BaseAddress = 0;
        EcamBase.SegmentGroup = 0;
        EcamBase.StartBus = 0;
        EcamBase.EndBus = 0;
        EcamBase.Reserved = 0;
    }

#if QXE_NDIS_VERSION >= 0x630
    if (NICQueryAoacPlatform()) {
        AoacPlatformFlag |= 0x1;
    }
#endif

    NDIS_MINIPORT_DRIVER_CHARACTERISTICS Chars;
    NdisZeroMemory(&Chars, sizeof(Chars));
    Chars.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS;
#if QXE_NDIS_VERSION >= 0x620
    // Revision and size must belong together, as NDIS judges by them which fields are present.
    // Revision 2 has room for the direct OID handlers set further down.
    Chars.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
    Chars.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_2;
#else
    Chars.Header.Revision = NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
    Chars.Header.Size = NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1;
#endif
    Chars.MajorNdisVersion = MP_NDIS_MAJOR_VERSION;
    Chars.MinorNdisVersion = MP_NDIS_MINOR_VERSION;
    Chars.MajorDriverVersion = QXE_DRIVER_VERSION_MAJOR;
    Chars.MinorDriverVersion = QXE_DRIVER_VERSION_MINOR;
    Chars.Flags = 0;

    Chars.SetOptionsHandler = MPSetOptions;
    Chars.InitializeHandlerEx = MPInitializeEx;
    Chars.HaltHandlerEx = MPHalt;
    Chars.UnloadHandler = MPUnload;
    Chars.PauseHandler = MPPause;
    Chars.RestartHandler = MPRestart;
    Chars.OidRequestHandler = MPOidRequest;
    Chars.SendNetBufferListsHandler = MPSendNetBufferListsDispatch;
    Chars.ReturnNetBufferListsHandler = MPReturnNetBufferLists;
    Chars.CancelSendHandler = MPCancelSendNetBufferLists;
#if QXE_NDIS_VERSION >= 0x630
    // With its own hang timer the driver checks itself; NDIS's check would only duplicate it.
    Chars.CheckForHangHandlerEx = (DrvOption & DRV_OPTION_OWN_HANG_TIMER) ? nullptr : MPCheckForHang;
#else
    Chars.CheckForHangHandlerEx = MPCheckForHang;
#endif
    Chars.ResetHandlerEx = MPReset;
    Chars.DevicePnPEventNotifyHandler = MPPnPEventNotify;
    Chars.ShutdownHandlerEx = MPShutdownHandler;
    Chars.CancelOidRequestHandler = MPCancelOidRequest;
#if QXE_NDIS_VERSION >= 0x620
    Chars.DirectOidRequestHandler = MPDirectOidRequest;
    Chars.CancelDirectOidRequestHandler = MPCancelDirectOidRequest;
#endif

    MpDebugPrint(MP_TRACE, "Calling NdisMRegisterMiniportDriver...\n");
    // MPSetOptions runs before this call returns, so it uses the handle NDIS passes to it and not
    // the global one.
    NDIS_STATUS Status = NdisMRegisterMiniportDriver(DriverObject, RegistryPath, nullptr, &Chars,
                                                     &NdisMiniportDriverHandle);
    if (Status != NDIS_STATUS_SUCCESS) {
        // The system does not call the unload routine of a driver whose entry failed, so tracing
        // has to be closed here.
        QxeTraceCleanup(DriverObject);
    }
    return Status;
}

NDIS_STATUS MPSetOptions(NDIS_HANDLE NdisDriverHandle, NDIS_HANDLE DriverContext)
{
    UNREFERENCED_PARAMETER(DriverContext);
    MpDebugPrint(MP_TRACE, "====> MPSetOptions\n");

    NDIS_MINIPORT_PNP_CHARACTERISTICS PnpChars;
    NdisZeroMemory(&PnpChars, sizeof(PnpChars));
    PnpChars.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_PNP_CHARACTERISTICS;
    PnpChars.Header.Revision = NDIS_MINIPORT_PNP_CHARACTERISTICS_REVISION_1;
    PnpChars.Header.Size = NDIS_SIZEOF_MINIPORT_PNP_CHARACTERISTICS_REVISION_1;
    PnpChars.MiniportFilterResourceRequirementsHandler = MPFilterResourceRequirements;
    // NDIS tells the optional tables apart by the type in their header, which is why this call and
    // the one below can pass different structures through the same cast.
    NdisSetOptionalHandlers(NdisDriverHandle, reinterpret_cast<PNDIS_DRIVER_OPTIONAL_HANDLERS>(&PnpChars));

#if QXE_NDIS_VERSION >= 0x630
    // Without the option bit the idle handlers are not registered, and NDIS does not use selective
    // suspend with this driver.
    if (DrvOption & DRV_OPTION_SELECTIVE_SUSPEND) {
        NDIS_MINIPORT_SS_CHARACTERISTICS SsChars;
        NdisZeroMemory(&SsChars, sizeof(SsChars));
        SsChars.Header.Type = NDIS_OBJECT_TYPE_MINIPORT_SS_CHARACTERISTICS;
        SsChars.Header.Revision = NDIS_MINIPORT_SS_CHARACTERISTICS_REVISION_1;
        SsChars.Header.Size = NDIS_SIZEOF_MINIPORT_SS_CHARACTERISTICS_REVISION_1;
        SsChars.Flags = 0;
        SsChars.IdleNotificationHandler = MPIdleNotification;
        SsChars.CancelIdleNotificationHandler = MPCancelIdleNotification;
        NdisSetOptionalHandlers(NdisDriverHandle, reinterpret_cast<PNDIS_DRIVER_OPTIONAL_HANDLERS>(&SsChars));
    }
#endif

    MpDebugPrint(MP_TRACE, "<==== MPSetOptions\n");
    return NDIS_STATUS_SUCCESS;
}

// Pins every message-signalled interrupt the device may be given to processor 0; line-based
// interrupts keep the system's choice. PASSIVE_LEVEL, before start-up; always succeeds.
NDIS_STATUS MPFilterResourceRequirements(NDIS_HANDLE MiniportAddDeviceContext, PIRP Irp)
{
    UNREFERENCED_PARAMETER(MiniportAddDeviceContext);
    MpDebugPrint(MP_TRACE, "====> MPFilterResourceRequirements\n");

    // No list means nothing to filter.
    auto Requirements = reinterpret_cast<PIO_RESOURCE_REQUIREMENTS_LIST>(Irp->IoStatus.Information);
    if (Requirements != nullptr) {
        // The alternative lists vary in length and lie back to back, so List is advanced by hand:
        // with a Count of 3, the next one begins where Descriptors[3] would be.
        PIO_RESOURCE_LIST List = Requirements->List;
        for (ULONG Alternative = 0; Alternative < Requirements->AlternativeLists; Alternative++) {
            for (ULONG i = 0; i < List->Count; i++) {
                PIO_RESOURCE_DESCRIPTOR Descriptor = &List->Descriptors[i];
                if (Descriptor->Type == CmResourceTypeInterrupt &&
                    (Descriptor->Flags & CM_RESOURCE_INTERRUPT_MESSAGE)) {
                    // Without this flag the policy, group and processor mask set below would not
                    // be taken into account.
                    Descriptor->Flags |= CM_RESOURCE_INTERRUPT_POLICY_INCLUDED;
                    Descriptor->u.Interrupt.AffinityPolicy = IrqPolicySpecifiedProcessors;
                    Descriptor->u.Interrupt.Group = 0;
                    // This is a bit mask, not a processor number: bit 0 stands for processor 0 of
                    // the group, while 4 would stand for processor 2.
                    Descriptor->u.Interrupt.TargetedProcessors = 1;
                }
            }
            // The next alternative list starts right after this one's last descriptor.
            List = reinterpret_cast<PIO_RESOURCE_LIST>(&List->Descriptors[List->Count]);
        }
    }

    // The request is only given its status; it is not completed here.
    Irp->IoStatus.Status = STATUS_SUCCESS;
    MpDebugPrint(MP_TRACE, "<==== MPFilterResourceRequirements\n");
    return NDIS_STATUS_SUCCESS;
}

VOID MPUnload(PDRIVER_OBJECT DriverObject)
{
    QxeTraceCleanup(DriverObject);
    // The locks are freed only after this call, when NDIS no longer calls the handlers that could
    // take them.
    NdisMDeregisterMiniportDriver(NdisMiniportDriverHandle);
    NdisFreeSpinLock(&PlatformPciPortLock);
#if QXE_NDIS_VERSION >= 0x620
    NdisFreeSpinLock(&ControlDeviceBindingLock);
#endif
}

// TRUE makes NDIS call the reset handler. A refused check answers FALSE, so an adapter that sleeps
// or is shutting down is not reported as hung.
BOOLEAN MPCheckForHang(NDIS_HANDLE MiniportAdapterContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    FW_ROUTINE fwRoutine(Adapter);
    // Counted in: the system shutdown and a set-power wait for a check already reaching the
    // controller, and none reaches it after the shutdown began or while a set-power is under
    // way or the adapter sleeps.
    if (!MpEnterHangCheck(Adapter)) {
        return FALSE;
    }
    const BOOLEAN hung = NICCheckForHang(Adapter);
    // Pairs with the successful entry above. The power-off shutdown and a set-power wait for this
    // count, so a path that skipped the call would keep them waiting.
    MpLeaveChipWork(Adapter);
    return hung;
}

// Only a power-off shutdown may wait and take locks. Any other action is treated as a crashing
// system, where the holder of a lock may never run again.
VOID MPShutdownHandler(NDIS_HANDLE MiniportAdapterContext, NDIS_SHUTDOWN_ACTION ShutdownAction)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    FW_ROUTINE fwRoutine(Adapter);
    // What the shutdown leaves in the chip (the wake it arms, the power-down) stays: no routine
    // reaches the device after it.
    const BOOLEAN crashing = ShutdownAction != NdisShutdownPowerOff;
    // For a power-off this marks the shutdown under the adapter's Lock, stops the timers and waits
    // until no routine reaches the chip, so it must precede the power-down. When crashing it only
    // sets the marks.
    NICBeginShutdown(Adapter, crashing);
    MPShutdown(Adapter, ShutdownAction);
    // Gives back the remaining sends and then answers a waiting reset, which is possible only once
    // MPShutdown has stopped the chip. A crashing system skips it.
    if (!crashing) {
        NICEndShutdown(Adapter);
    }
}
