#include "util/ticker.h"

#include <algorithm>

namespace corvane {

namespace {
constexpr std::chrono::nanoseconds kMaxSlice = std::chrono::seconds{5};
}  // namespace

bool wait_until(std::chrono::nanoseconds due, const Clock& clock, const StopSignal& stop) {
  while (!stop.requested()) {
    const auto now = clock.monotonic();
    if (now >= due) return true;
    stop.sleep_for(std::min(due - now, kMaxSlice));
  }
  return false;
}

bool wait_for_tick(Ticker& ticker, const Clock& clock, const StopSignal& stop) {
  while (!stop.requested()) {
    const auto now = clock.monotonic();
    if (ticker.take(now)) return true;
    stop.sleep_for(std::min(ticker.remaining(now), kMaxSlice));
  }
  return false;
}

}  // namespace corvane
