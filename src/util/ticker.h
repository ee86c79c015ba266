#pragma once

#include <chrono>

#include "util/clock.h"
#include "util/stop_signal.h"

namespace corvane {

// A fixed-period schedule on the monotonic clock: the first tick is due at once. After a gap of a
// whole period or more (a suspended machine, a stalled thread) one tick fires and the schedule
// starts again from it: the missed ticks are not replayed, since each would only repeat the same
// poll and its log lines.
class Ticker {
 public:
  Ticker(std::chrono::nanoseconds period, std::chrono::nanoseconds start)
      : period_(period), next_(start) {}

  // How long until the next tick is due; zero when it is due or overdue.
  std::chrono::nanoseconds remaining(std::chrono::nanoseconds now) const {
    return now >= next_ ? std::chrono::nanoseconds{0} : next_ - now;
  }

  // Consumes the tick that is due at `now`; false when none is.
  bool take(std::chrono::nanoseconds now) {
    if (now < next_) return false;
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
    return true;
  }

  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::nanoseconds next_;
};

// Blocks until `ticker` has a tick due on `clock` and consumes it. Returns false as soon as a stop
// is requested. Sleeps in slices of at most 5 s so that time spent suspended (which the monotonic
// clock counts) is noticed within 5 s of the resume; the loops tick every 5 s at the most, and
// shorter slices cost the idle agent most of its CPU time in wake-ups.
bool wait_for_tick(Ticker& ticker, const Clock& clock, const StopSignal& stop);

// Blocks until `clock`'s monotonic time reaches `due`, in the same slices; false as soon as a stop
// is requested.
bool wait_until(std::chrono::nanoseconds due, const Clock& clock, const StopSignal& stop);

}  // namespace corvane
