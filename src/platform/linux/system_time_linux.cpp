#include <time.h>

#include "platform/system_time.h"

namespace corvane::platform {

UtcTime utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec}};
}

std::chrono::local_seconds local_time(UtcTime t) {
  using namespace std::chrono;
  const sys_seconds whole = floor<seconds>(t);
  const time_t secs = whole.time_since_epoch().count();
  // localtime_r reads the zone once per process; tzset reads it again when TZ or the
  // system's zone file changed.
  tzset();
  tm local{};
  if (localtime_r(&secs, &local) == nullptr) return local_seconds{whole.time_since_epoch()};
  const local_days date{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} /
                        day{unsigned(local.tm_mday)}};
  return date + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace

std::chrono::nanoseconds boot_time() {
  return read_clock(CLOCK_BOOTTIME);
}

std::chrono::nanoseconds awake_time() {
  return read_clock(CLOCK_MONOTONIC);
}

}  // namespace corvane::platform
