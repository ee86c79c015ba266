#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane {

// A stop request that threads can sleep on, that can be chained (a signal linked under another is
// requested with it) and that can run a short action when requested (abort a request in
// progress). The loops and the HTTP requests use this rather than std::stop_token, because
// libstdc++'s std::stop_callback may wait on a semaphore in its destructor when the callback is
// running on another thread, and on MinGW's runtime that wait can miss its wake-up and hang for
// good. Here registering and unregistering only take a mutex.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Requests the stop, wakes every sleeper, and runs every callback (linked signals are requested
  // that way). Idempotent.
  void request();
  bool requested() const;

  // Sleeps until the stop is requested or `timeout` has passed; returns whether it was requested.
  bool sleep_for(std::chrono::nanoseconds timeout) const;

  // While it lives, `action` runs once when `signal` is requested, on the requesting thread, or at
  // once on this one if it already is. It runs with the signal's mutex held: it must be short and
  // must not use `signal`. Destruction takes that mutex too, so that once it returns the action is
  // neither running nor still to come.
  class Callback {
   public:
    Callback(const StopSignal& signal, std::function<void()> action);
    ~Callback();
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

   private:
    friend class StopSignal;
    const StopSignal& signal_;
    std::function<void()> action_;
  };

  // While it lives, `child` is requested with `parent` (at once if `parent` already is).
  class Link {
   public:
    Link(const StopSignal& parent, StopSignal& child)
        : on_parent_(parent, [&child] { child.request(); }) {}

   private:
    Callback on_parent_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool requested_ = false;
  // Registering a callback leaves the signal's state as it is: allowed on a const signal.
  mutable std::vector<Callback*> callbacks_;
};

}  // namespace corvane
