#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"
#include "util/clock.h"

namespace corvane {
namespace {

using namespace std::chrono;

// The midnight rollover compares local dates; a workstation that changes time zone (a laptop
// taken abroad) must not need a restart for them to follow.
TEST(LocalDate, FollowsAChangeOfTimeZoneWithoutARestart) {
#ifdef _WIN32
  GTEST_SKIP() << "the zone comes from the system's settings, not from TZ";
#else
  std::optional<std::string> saved;
  if (const char* tz = std::getenv("TZ")) saved = tz;
  const UtcTime evening{sys_days{2025y / March / 4} + 20h};

  testing::set_env("TZ", "UTC0");
  EXPECT_EQ(system_clock().local_date(evening), year_month_day{2025y / March / 4});
  testing::set_env("TZ", "JST-9");  // 05:00 the next morning
  EXPECT_EQ(system_clock().local_date(evening), year_month_day{2025y / March / 5});
  testing::set_env("TZ", "HST10");
  EXPECT_EQ(system_clock().local_date(evening), year_month_day{2025y / March / 4});

  if (saved) {
    testing::set_env("TZ", *saved);
  } else {
    testing::unset_env("TZ");
  }
#endif
}

}  // namespace
}  // namespace corvane
