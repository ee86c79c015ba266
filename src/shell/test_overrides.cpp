#include "shell/test_overrides.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace corvane {
namespace {

[[maybe_unused]] std::optional<std::chrono::milliseconds> env_ms(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

void apply_test_overrides([[maybe_unused]] BackendConfig& backend) {
#ifdef CORVANE_TEST_OVERRIDES
  if (auto stall = env_ms("CORVANE_TEST_STALL_MS")) backend.stall_timeout = *stall;
  if (auto connect = env_ms("CORVANE_TEST_CONNECT_MS")) backend.connect_timeout = *connect;
#endif
}

std::optional<std::string> test_backend_origin() {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* origin = std::getenv("CORVANE_TEST_BACKEND_ORIGIN"); origin && *origin) {
    return std::string(origin);
  }
#endif
  return std::nullopt;
}

void apply_test_overrides([[maybe_unused]] MonitorPeriods& periods) {
#ifdef CORVANE_TEST_OVERRIDES
  if (auto heartbeat = env_ms("CORVANE_TEST_HEARTBEAT_MS")) periods.heartbeat = *heartbeat;
  if (auto lock = env_ms("CORVANE_TEST_LOCK_MS")) periods.lock = *lock;
  if (auto threshold = env_ms("CORVANE_TEST_IDLE_THRESHOLD_MS")) {
    // A short threshold is only seen on time if the idle detector looks as often as the lock
    // detector does.
    periods.idle_threshold = *threshold;
    periods.idle = std::min(periods.idle, periods.lock);
  }
#endif
}

void apply_test_overrides([[maybe_unused]] StartupSteps& steps) {
#ifdef CORVANE_TEST_OVERRIDES
  if (auto syncer = env_ms("CORVANE_TEST_SYNCER_MS")) steps.syncer_period = *syncer;
  if (auto privacy = env_ms("CORVANE_TEST_PRIVACY_MS")) steps.privacy_period = *privacy;
  if (auto status = env_ms("CORVANE_TEST_STATUS_MS")) steps.fleet_health.status = *status;
  if (auto alive = env_ms("CORVANE_TEST_HEARTBEAT_MS")) steps.fleet_health.alive = *alive;
#endif
}

}  // namespace corvane
