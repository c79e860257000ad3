// Interrupt masking: the call the chip bring-up and the MAC configuration make.
#pragma once

#include "mp_adapter.h"

// Closes every interrupt source of the chip and forgets timer mode (outside interrupt
// context). PASSIVE_LEVEL or DISPATCH_LEVEL.
VOID NICDisableInterrupt(PMP_ADAPTER Adapter);
