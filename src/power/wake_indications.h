// Wake and media-state indications: the calls the adapter's life makes.
// Wake and media-state indications: the calls the power sequences make.
#pragma once

#include "mp_adapter.h"

// MediaState := disconnected and the link state indicated to NDIS. Called with Lock held
// (taken at DISPATCH_LEVEL when AtDispatch); it is dropped around the indication.
VOID NICIndicateMediaDisconnect(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// MediaState := unknown and the link state indicated. Called with Lock held (taken at
// DISPATCH_LEVEL when AtDispatch); it is dropped around the indication.
VOID NICIndicateMediaStateUnknown(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
// The wake reason from the chip's capture registers; TRUE when it was indicated. No lock held.
BOOLEAN NICIndicateWakeReason(PMP_ADAPTER Adapter);
// The captured wake packet as one received frame; TRUE when indicated. No lock held.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter);
