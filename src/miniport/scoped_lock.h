// A spin lock held for one scope, taken only when the caller's take-lock flag asks for it (the
// convention of the routines that may run with the lock already held or on a crashing system).
#pragma once

#include "miniport/dpc.h"

struct MP_SEQ_LOCK {
    PNDIS_SPIN_LOCK Lock = nullptr;
    BOOLEAN AtDispatch = FALSE;
    MP_SEQ_LOCK(PNDIS_SPIN_LOCK lock, BOOLEAN take)
    {
        if (take) {
            Lock = lock;
            AtDispatch = MpAcquireSpinLock(lock);
        }
    }
    ~MP_SEQ_LOCK()
    {
        if (Lock != nullptr) {
            MpReleaseSpinLock(Lock, AtDispatch);
        }
    }
    MP_SEQ_LOCK(const MP_SEQ_LOCK&) = delete;
    MP_SEQ_LOCK& operator=(const MP_SEQ_LOCK&) = delete;
};
