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
// What the sleep now beginning arms, kept for its end (the return to D0, or a halt or shutdown
// meanwhile), whatever a request made asleep asks for the next sleep: the media wake and
// wake-up enables, the S5 target, whether a sleep engine was asked for, and the ids the wake
// reason reports for each wake-frame slot and for the magic packet. PmLock held.
VOID NICKeepSleepArming(PMP_ADAPTER Adapter);
// The wake reason from the chip's capture registers; TRUE when it was indicated, with the
// NDIS wake reason in *Reason when asked for (0 when none was indicated). No lock held.
BOOLEAN NICIndicateWakeReason(PMP_ADAPTER Adapter, PULONG Reason = nullptr);
// On return to D0, after the wake reason: indicates the link disconnected when NDIS was last
// told connected and the wake reason names a media disconnect or, with a PHY that kept its
// link through the sleep (KeptLink), the link reads down. Link detection then indicates the
// link's return as a change. PASSIVE or DISPATCH level, no lock held; TRUE when indicated.
BOOLEAN NICIndicateLinkLostInSleep(PMP_ADAPTER Adapter, BOOLEAN KeptLink, ULONG WakeReason);

// The wake packet kept by NICIndicateWakeReason, indicated once as a received frame while the
// receive path runs and the media is not disconnected. TRUE when indicated. No lock held.
BOOLEAN NICIndicateWakePacket(PMP_ADAPTER Adapter);
