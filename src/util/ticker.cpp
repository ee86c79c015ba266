#include "util/ticker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace corvane {

bool wait_for_tick(Ticker& ticker, const Clock& clock, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  constexpr std::chrono::nanoseconds kMaxSlice = std::chrono::seconds{5};
  while (!stop.stop_requested()) {
    const auto now = clock.monotonic();
    if (ticker.take(now)) return true;
    const auto slice = std::min(ticker.remaining(now), kMaxSlice);
    cv.wait_for(lock, stop, slice, [] { return false; });
  }
  return false;
}

}  // namespace corvane
