#include "util/clock.h"

#include "platform/system_time.h"

namespace corvane {
namespace {

class SystemClock final : public Clock {
 public:
  UtcTime now_utc() const override { return platform::utc_now(); }
  std::chrono::year_month_day local_date(UtcTime t) const override {
    return platform::local_date(t);
  }
  std::chrono::nanoseconds monotonic() const override { return platform::boot_time(); }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t unix_seconds(UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

}  // namespace corvane
