#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system_clock.h"
#include "support/environment.h"
#include "util/clock.h"

namespace corvane {
namespace {

using namespace std::chrono;

#ifndef _WIN32
// TZ for the duration of a test, put back as it was afterwards.
class TimeZone {
 public:
  TimeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TimeZone() {
    if (saved_) {
      testing::set_env("TZ", *saved_);
    } else {
      testing::unset_env("TZ");
    }
  }
  void set(const std::string& zone) { testing::set_env("TZ", zone); }

 private:
  std::optional<std::string> saved_;
};
#endif

// The midnight rollover compares local dates; a workstation that changes time zone (a laptop
// taken abroad) must not need a restart for them to follow.
TEST(LocalDate, FollowsAChangeOfTimeZoneWithoutARestart) {
#ifdef _WIN32
  GTEST_SKIP() << "the zone comes from the system's settings, not from TZ";
#else
  TimeZone zone;
  const UtcTime evening{sys_days{2025y / March / 4} + 20h};

  zone.set("UTC0");
  EXPECT_EQ(platform::system_clock().local_date(evening), year_month_day{2025y / March / 4});
  zone.set("JST-9");  // 05:00 the next morning
  EXPECT_EQ(platform::system_clock().local_date(evening), year_month_day{2025y / March / 5});
  zone.set("HST10");
  EXPECT_EQ(platform::system_clock().local_date(evening), year_month_day{2025y / March / 4});
#endif
}

// The local clock's reading follows the zone's changes of hour: two instants an hour apart read
// the same when it goes back, and one hour is never read when it goes forward.
TEST(LocalTime, ReadsTheClockAcrossBothChangesOfHour) {
#ifdef _WIN32
  GTEST_SKIP() << "the zone comes from the system's settings, not from TZ";
#else
  TimeZone zone;
  zone.set("EST5EDT,M3.2.0,M11.1.0");  // North American Eastern time, as a rule
  const auto local = [](sys_days day, seconds utc) {
    return platform::system_clock().local_time(UtcTime{day + utc});
  };
  constexpr sys_days back{2026y / November / 1};
  constexpr local_days back_local{2026y / November / 1};
  EXPECT_EQ(local(back, 5h + 30min), back_local + 1h + 30min);  // EDT
  EXPECT_EQ(local(back, 6h + 30min), back_local + 1h + 30min);  // EST
  EXPECT_EQ(local(back, 19h + 15min), back_local + 14h + 15min);
  constexpr sys_days forward{2026y / March / 8};
  constexpr local_days forward_local{2026y / March / 8};
  EXPECT_EQ(local(forward, 6h + 59min + 59s), forward_local + 1h + 59min + 59s);  // EST
  EXPECT_EQ(local(forward, 7h), forward_local + 3h);                              // EDT
#endif
}

}  // namespace
}  // namespace corvane
