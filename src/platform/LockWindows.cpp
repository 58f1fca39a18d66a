// The hand-over lock on Windows: SRWLOCK and CONDITION_VARIABLE, which wait
// in user space until they must sleep.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/Lock.h"

namespace platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK Srw(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(Srw(lock_)); }

void Mutex::unlock() { ReleaseSRWLockExclusive(Srw(lock_)); }

void Condition::WaitOnce(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&condition_),
                            Srw(lock.mutex()->lock_), INFINITE, 0);
}

void Condition::NotifyAll() {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&condition_));
}

}  // namespace platform
