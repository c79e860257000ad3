// Wake and media-state indications of the power paths: the link state on the way to low power
// and after a surprise removal, the wake reason read from the wake-capture registers on return
// to D0, and the captured wake packet handed to the protocols as a received frame.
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

// The wake packet kept by NICIndicateWakeReason, indicated once as a received frame while the
// receive path runs and the media is not disconnected. TRUE when indicated. No lock held.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter);
