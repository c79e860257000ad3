// Selective suspend and the system power-state callback.
#pragma once

#include "mp_adapter.h"

#if QXE_NDIS_VERSION >= 0x630
// Idle notification: always confirms a transition to D3 and leaves the notification pending.
NDIS_STATUS MPIdleNotification(NDIS_HANDLE MiniportAdapterContext, BOOLEAN ForceIdle);
// Completes the outstanding idle notification.
VOID MPCancelIdleNotification(NDIS_HANDLE MiniportAdapterContext);
#endif

// The published link-power settings back to 0 and the hardware error status written to the
// registry (system leaving the working state, halt). PASSIVE_LEVEL.
VOID NICClearLinkPowerSettings(PMP_ADAPTER Adapter);

// Opens "\Callback\PowerState" and registers NICPowerStateCallback with the adapter. The
// status of ExCreateCallback when that fails, NDIS_STATUS_FAILURE when the registration
// fails (the object is dropped again), else success. PASSIVE_LEVEL.
NDIS_STATUS NICRegisterPowerStateCallback(PMP_ADAPTER Adapter);
// Removes the power-state callback registration and drops the callback object, clearing
// both (PASSIVE_LEVEL; returns only when no call of the callback is running).
VOID NICUnregisterPowerCallback(PMP_ADAPTER Adapter);
// The system's power-state callback (PASSIVE_LEVEL, a system thread).
VOID NICPowerStateCallback(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
// The link-power settings in effect published in the registry / published as 0 with the
// hardware error status (system leaving the working state, halt). PASSIVE_LEVEL.
VOID NICSaveLinkPowerSettings(PMP_ADAPTER Adapter);
