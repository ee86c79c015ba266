#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace corvane {

// A stop request that threads can sleep on, and that can be chained: a signal linked under
// another is requested with it. The loops wait on this rather than on std::stop_token, because
// libstdc++'s std::stop_callback may wait on a semaphore in its destructor when the callback is
// running on another thread, and on MinGW's runtime that wait can miss its wake-up and hang the
// loop for good. Here linking and unlinking only take a mutex.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Requests the stop, wakes every sleeper, and requests every linked signal. Idempotent.
  void request();
  bool requested() const;

  // Sleeps until the stop is requested or `timeout` has passed; returns whether it was requested.
  bool sleep_for(std::chrono::nanoseconds timeout) const;

  // While it lives, `child` is requested with `parent` (at once if `parent` already is).
  class Link {
   public:
    Link(StopSignal& parent, StopSignal& child);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

   private:
    StopSignal& parent_;
    StopSignal& child_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool requested_ = false;
  std::vector<StopSignal*> children_;
};

}  // namespace corvane
