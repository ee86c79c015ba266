#include <windows.h>

#include "platform/system_time.h"

namespace corvane::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 UTC.
constexpr std::int64_t kFiletimeToUnixEpoch = 116'444'736'000'000'000LL;

}  // namespace

UtcTime utc_now() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const std::int64_t ticks =
      (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return UtcTime{std::chrono::nanoseconds{(ticks - kFiletimeToUnixEpoch) * 100}};
}

std::chrono::local_seconds local_time(UtcTime t) {
  using namespace std::chrono;
  const sys_seconds whole = floor<seconds>(t);
  const std::int64_t ticks =
      duration_cast<nanoseconds>(whole.time_since_epoch()).count() / 100 + kFiletimeToUnixEpoch;
  FILETIME utc{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc_st{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utc, &utc_st) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc_st, &local)) {
    return local_seconds{whole.time_since_epoch()};
  }
  const local_days date{year{local.wYear} / month{local.wMonth} / day{local.wDay}};
  return date + hours{local.wHour} + minutes{local.wMinute} + seconds{local.wSecond};
}

std::chrono::nanoseconds boot_time() {
  // Counts on through sleep and hibernation, unlike QueryUnbiasedInterruptTime.
  return std::chrono::milliseconds{GetTickCount64()};
}

std::chrono::nanoseconds awake_time() {
  // The interrupt time without the time spent in sleep and hibernation, in 100 ns units.
  ULONGLONG unbiased = 0;
  QueryUnbiasedInterruptTime(&unbiased);
  return std::chrono::nanoseconds{static_cast<std::int64_t>(unbiased) * 100};
}

}  // namespace corvane::platform
