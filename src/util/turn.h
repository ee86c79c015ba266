#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {

// A lock whose wait can be bounded (Lockable and TimedLockable, for std::unique_lock). Not
// std::timed_mutex: libstdc++ takes that one with pthread_mutex_clocklock, which the
// ThreadSanitizer runtime of this toolchain does not see, so every unlock of it is reported as a
// fault and the race checks of the code around it are lost.
class Turn {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock guard(mutex_);
    if (!free_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace corvane
