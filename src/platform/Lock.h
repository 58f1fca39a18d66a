#pragma once
// A mutex and a condition variable for threads handing work to each other.
//
// On Windows they are the system's slim lock and condition variable: the C++
// library's there (winpthreads) wait on kernel objects, so every contended
// lock, wait and wake-up is a system call, and under Wine a round trip to
// wineserver. Elsewhere they are the C++ library's.

#include <mutex>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace platform {

// BasicLockable, for std::unique_lock and std::lock_guard.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

#ifdef _WIN32
  void lock();
  void unlock();
#else
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
#endif

 private:
  friend class Condition;
#ifdef _WIN32
  void* lock_ = nullptr;  // an SRWLOCK, one pointer, zero when free
#else
  std::mutex mutex_;
#endif
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Waits until `ready()` holds, `lock` (which holds the mutex) released
  // meanwhile.
  template <class Ready>
  void Wait(std::unique_lock<Mutex>& lock, Ready ready) {
    while (!ready()) {
      WaitOnce(lock);
    }
  }
  void NotifyAll();

 private:
  // One wait, which may also end without a notification.
  void WaitOnce(std::unique_lock<Mutex>& lock);

#ifdef _WIN32
  void* condition_ = nullptr;  // a CONDITION_VARIABLE, one pointer
#else
  std::condition_variable condition_;
#endif
};

#ifndef _WIN32
inline void Condition::WaitOnce(std::unique_lock<Mutex>& lock) {
  std::unique_lock<std::mutex> held(lock.mutex()->mutex_, std::adopt_lock);
  condition_.wait(held);
  held.release();  // still held, by `lock`
}

inline void Condition::NotifyAll() { condition_.notify_all(); }
#endif

}  // namespace platform
