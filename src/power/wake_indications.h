// Wake and media-state indications of the power paths: the link state on the way to low power
// and after a surprise removal, the wake reason read from the wake-capture registers on return
// to D0, and the captured wake packet handed to the protocols as a received frame.
#pragma once

#include "mp_adapter.h"

// Link state "unknown" (low-power entry) or "disconnected" (surprise removal), with the
// adapter's media fields set to match. Called with Lock held (AtDispatch: taken without a
// raise); Lock is dropped around the indication.
VOID NICIndicateMediaStateUnknown(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);
VOID NICIndicateMediaDisconnect(PMP_ADAPTER Adapter, BOOLEAN AtDispatch);

// NDIS_STATUS_PM_WAKE_REASON from the wake-capture registers; acknowledges the capture. TRUE
// when an indication was made. No lock held; PASSIVE_LEVEL or DISPATCH_LEVEL.
BOOLEAN NICIndicateWakeReason(PMP_ADAPTER Adapter);

// The wake packet kept by NICIndicateWakeReason, indicated once as a received frame while the
// receive path runs and the media is not disconnected. TRUE when indicated. No lock held.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter);
