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

// Removes the power-state callback registration and drops the callback object, clearing
// both (PASSIVE_LEVEL; returns only when no call of the callback is running).
VOID NICUnregisterPowerCallback(PMP_ADAPTER Adapter);
