// Selective suspend and the system power-state callback.

#include "power/selective_suspend.h"

#if QXE_NDIS_VERSION >= 0x630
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

VOID NICUnregisterPowerCallback(PMP_ADAPTER Adapter)
{
    if (Adapter->PowerStateCallbackHandle != nullptr) {
        ExUnregisterCallback(Adapter->PowerStateCallbackHandle);
        Adapter->PowerStateCallbackHandle = nullptr;
    }
    if (Adapter->PowerStateCallbackObject != nullptr) {
        ObDereferenceObject(Adapter->PowerStateCallbackObject);
        Adapter->PowerStateCallbackObject = nullptr;
    }
}
