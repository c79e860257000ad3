// Wake and media-state indications: the calls the adapter's life makes.
#pragma once

#include "mp_adapter.h"

// MediaState := disconnected and the link state indicated to NDIS. Called with Lock held
// (taken at DISPATCH_LEVEL when AtDispatch); it is dropped around the indication.
VOID NICIndicateMediaDisconnect(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
