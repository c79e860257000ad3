// A register-sequence lock held for one step of a power sequence; with TakeLock FALSE nothing
// is taken (the crash-time shutdown path).
#pragma once

#include "hw/channel.h"

class PmStepLock {
public:
    PmStepLock(PNDIS_SPIN_LOCK Lock, BOOLEAN TakeLock = TRUE) { HwSeqLockAcquire(&held_, Lock, TakeLock); }
    ~PmStepLock() { HwSeqLockRelease(&held_); }
    PmStepLock(const PmStepLock&) = delete;
    PmStepLock& operator=(const PmStepLock&) = delete;

private:
    HW_SEQ_LOCK held_;
};
