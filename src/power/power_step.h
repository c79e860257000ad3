// The progress marker of a device power transition. It is kept in the adapter, so that a hang
// during a transition can be located from a memory dump, and sent as a number event to the
// software trace, so that a transition can be followed while it runs.
#pragma once

#include "mp_adapter.h"

// Trace category of the power-transition steps.
constexpr ULONG MP_TRACE_FLAG_POWER_STEP = 0x1000;

inline VOID NICSetPowerTransitionStep(PMP_ADAPTER Adapter, ULONG Step)
{
    Adapter->PowerTransitionStep = Step;
    QxeTraceNumber(TRACE_LEVEL_INFORMATION, MP_TRACE_FLAG_POWER_STEP, Step);
}
