#include "util/ticker.h"

#include <algorithm>

namespace corvane {

bool wait_for_tick(Ticker& ticker, const Clock& clock, const StopSignal& stop) {
  constexpr std::chrono::nanoseconds kMaxSlice = std::chrono::seconds{5};
  while (!stop.requested()) {
    const auto now = clock.monotonic();
    if (ticker.take(now)) return true;
    stop.sleep_for(std::min(ticker.remaining(now), kMaxSlice));
  }
  return false;
}

}  // namespace corvane
