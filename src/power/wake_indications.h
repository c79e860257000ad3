// Wake and media-state indications: the calls the adapter's life makes.
// Wake and media-state indications: the calls the power sequences make.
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
// The captured wake packet as one received frame; TRUE when indicated. No lock held.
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
