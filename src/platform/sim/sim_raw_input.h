#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/raw_input.h"

namespace corvane::platform {

// Raw input that the test types: run() blocks until stopped, and key_presses()/mouse_reports()
// call the running listener's callbacks from the test's thread.
class SimRawInput final : public RawInputSource {
 public:
  void run(const StopSignal& stop, const RawInputCallbacks& callbacks) override {
    // The stop is noted under this source's own mutex: the wait below must not take the signal's,
    // which the callback holds while it takes this one.
    bool stopped = false;
    const StopSignal::Callback on_stop(stop, [this, &stopped] {
      std::lock_guard lock(mutex_);
      stopped = true;
      running_.notify_all();
    });
    std::unique_lock lock(mutex_);
    callbacks_ = &callbacks;
    running_.notify_all();
    running_.wait(lock, [&stopped] { return stopped; });
    callbacks_ = nullptr;
  }

  // Waits until a listener runs; returns whether one does.
  bool wait_running() {
    std::unique_lock lock(mutex_);
    return running_.wait_for(lock, std::chrono::seconds(10), [this] { return callbacks_; });
  }
  void key_presses(int n) { emit(n, &RawInputCallbacks::key_press); }
  void mouse_reports(int n) { emit(n, &RawInputCallbacks::mouse_report); }

 private:
  void emit(int n, std::function<void()> RawInputCallbacks::*which) {
    std::lock_guard lock(mutex_);
    if (callbacks_ == nullptr || !(callbacks_->*which)) return;
    for (int i = 0; i < n; ++i)
      (callbacks_->*which)();
  }

  std::mutex mutex_;
  std::condition_variable_any running_;
  const RawInputCallbacks* callbacks_ = nullptr;
};

}  // namespace corvane::platform
