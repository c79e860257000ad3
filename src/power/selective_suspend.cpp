// Selective suspend and the system power-state callback: the adapter follows the machine's
// power state beyond NDIS's set-power requests, publishing its link-power settings while the
// system runs and clearing them while it sleeps.

#include "power/selective_suspend.h"
#include "hw/helpers.h"

namespace {

// Argument2 of PO_CB_SYSTEM_STATE_LOCK.
constexpr ULONG_PTR SystemLeavingWorkingState = 0;
constexpr ULONG_PTR SystemBackInWorkingState = 1;

}  // namespace

#if QXE_NDIS_VERSION >= 0x630
// The pending status keeps this request open until MPCancelIdleNotification completes it, so the
// two must stay paired. ForceIdle is ignored because no path here refuses the idle request.
NDIS_STATUS MPIdleNotification(NDIS_HANDLE MiniportAdapterContext, BOOLEAN ForceIdle)
{
    UNREFERENCED_PARAMETER(ForceIdle);
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    NdisMIdleNotificationConfirm(Adapter->AdapterHandle, NdisDeviceStateD3);
    return NDIS_STATUS_PENDING;
}

VOID MPCancelIdleNotification(NDIS_HANDLE MiniportAdapterContext)
{
    auto Adapter = static_cast<PMP_ADAPTER>(MiniportAdapterContext);
    NdisMIdleNotificationComplete(Adapter->AdapterHandle);
}
#endif

NDIS_STATUS NICRegisterPowerStateCallback(PMP_ADAPTER Adapter)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT object = nullptr;
    // With Create FALSE this opens an existing object only; if the system callback object is
    // absent, the call fails instead of making one that nobody signals. Success returns a
    // referenced object, which this module must dereference.
    const NTSTATUS status = ExCreateCallback(&object, &attributes, FALSE, TRUE);
    if (!NT_SUCCESS(status)) {
        MpDebugPrint(MP_WARN, "ExCreateCallback failed 0x%x\n", status);
        return status;
    }
    Adapter->PowerStateCallbackObject = object;
    // The callback can run as soon as this call registers it, and it receives the raw adapter
    // pointer. The adapter must therefore stay allocated until NICUnregisterPowerCallback has
    // returned.
    Adapter->PowerStateCallbackHandle = ExRegisterCallback(object, NICPowerStateCallback, Adapter);
    if (Adapter->PowerStateCallbackHandle == nullptr) {
        // A failed registration gives back the reference from ExCreateCallback and clears the
        // field, so a later NICUnregisterPowerCallback finds nothing to release.
        ObDereferenceObject(object);
        Adapter->PowerStateCallbackObject = nullptr;
        return NDIS_STATUS_FAILURE;
    }
    return NDIS_STATUS_SUCCESS;
}

VOID NICUnregisterPowerCallback(PMP_ADAPTER Adapter)
{
    // The registration goes before the object reference it depends on. Both fields are tested and
    // then cleared, so a second call, or one after a failed registration, does nothing.
    if (Adapter->PowerStateCallbackHandle != nullptr) {
        ExUnregisterCallback(Adapter->PowerStateCallbackHandle);
        Adapter->PowerStateCallbackHandle = nullptr;
    }
    if (Adapter->PowerStateCallbackObject != nullptr) {
        ObDereferenceObject(Adapter->PowerStateCallbackObject);
        Adapter->PowerStateCallbackObject = nullptr;
    }
}

VOID NICPowerStateCallback(PVOID CallbackContext, PVOID Argument1, PVOID Argument2)
{
    MpDebugPrint(MP_TRACE, "PowerStateCallback %p %p\n", Argument1, Argument2);
    auto Adapter = static_cast<PMP_ADAPTER>(CallbackContext);
    // Both arguments carry integers in pointer form and must not be dereferenced. Notifications
    // other than the system state lock are ignored.
    if (Adapter == nullptr || reinterpret_cast<ULONG_PTR>(Argument1) != PO_CB_SYSTEM_STATE_LOCK) {
        return;
    }
    switch (reinterpret_cast<ULONG_PTR>(Argument2)) {
    case SystemLeavingWorkingState:
        // After a system sleep an always-on platform is treated as an ordinary one until the
        // next return to D0 says otherwise.
        Adapter->AoacPlatform = 0;
        NICClearLinkPowerSettings(Adapter);
        break;
    case SystemBackInWorkingState:
        NICSaveLinkPowerSettings(Adapter);
        break;
    default:
        break;
    }
}

VOID NICSaveLinkPowerSettings(PMP_ADAPTER Adapter)
{
    if (Adapter->IsPciExpress) {
        NICWriteRegDword(Adapter->AdapterHandle, u"ASPM", Adapter->AspmState);
        // A zero ClkReqState writes nothing, so the registry keeps its earlier value; a nonzero
        // one is published as 1 whatever its size.
        if (Adapter->ClkReqState) {
            NICWriteRegDword(Adapter->AdapterHandle, u"CLKREQ", 1);
        }
    }
    if (Adapter->LtrObffPresent) {
        NICWriteRegDword(Adapter->AdapterHandle, u"LTROBFF", Adapter->LtrObffState);
    }
}

VOID NICClearLinkPowerSettings(PMP_ADAPTER Adapter)
{
    if (Adapter->IsPciExpress) {
        NICWriteRegDword(Adapter->AdapterHandle, u"ASPM", 0);
        NICWriteRegDword(Adapter->AdapterHandle, u"CLKREQ", 0);
    }
    if (Adapter->LtrObffPresent) {
        NICWriteRegDword(Adapter->AdapterHandle, u"LTROBFF", 0);
    }
    // The error status is written only when nonzero, so a value recorded earlier is not
    // overwritten by a clean run.
    if (Adapter->HwIoStatusV1 != 0) {
        NICWriteRegDword(Adapter->AdapterHandle, u"HwIoStatusV1", Adapter->HwIoStatusV1);
    }
    if (Adapter->HwIoStatusV2 != 0) {
        NICWriteRegDword(Adapter->AdapterHandle, u"HwIoStatusV2", Adapter->HwIoStatusV2);
    }
}
