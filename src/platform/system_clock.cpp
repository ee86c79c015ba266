#include "platform/system_clock.h"

#include "platform/system_time.h"

namespace corvane::platform {
namespace {

class MachineClock final : public Clock {
 public:
  UtcTime now_utc() const override { return utc_now(); }
  std::chrono::local_seconds local_time(UtcTime t) const override {
    return platform::local_time(t);
  }
  std::chrono::nanoseconds monotonic() const override { return boot_time(); }
  std::chrono::nanoseconds awake() const override { return awake_time(); }
};

}  // namespace

const Clock& system_clock() {
  static const MachineClock clock;
  return clock;
}

}  // namespace corvane::platform
