#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvane::testing {

// std::latch and std::binary_semaphore, on a mutex and a condition variable: libstdc++ 12 builds
// the standard ones on atomic waits, which on mingw-w64 can miss a wake-up and hang a test.

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::ptrdiff_t count_;
};

class BinarySemaphore {
 public:
  explicit BinarySemaphore(bool available) : available_(available) {}

  void release() {
    std::lock_guard lock(mutex_);
    available_ = true;
    changed_.notify_one();
  }
  void acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return available_; });
    available_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool available_;
};

}  // namespace corvane::testing
