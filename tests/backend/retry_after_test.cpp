#include <gtest/gtest.h>

#include "backend/retry_after.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(RetryAfter, SecondsAndTheThreeDateForms) {
  // 2026-10-21 07:28:00 UTC.
  const UtcTime now{std::chrono::sys_days{std::chrono::year{2026} / 10 / 21} + 7h + 28min};
  const std::vector<std::pair<std::string, std::optional<std::chrono::seconds>>> cases = {
      {"120", 120s},
      {"0", 0s},
      {" 7 ", 7s},
      {"Wed, 21 Oct 2026 07:29:30 GMT", 90s},
      {"Wednesday, 21-Oct-26 07:29:30 GMT", 90s},
      {"Wed Oct 21 07:29:30 2026", 90s},
      {"Wed, 21 Oct 2026 07:27:00 GMT", 0s},
      {"Thu, 22 Oct 2026 07:28:00 GMT", 86400s},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 32 Oct 2026 07:29:30 GMT", std::nullopt},
      {"Wed, 21 Foo 2026 07:29:30 GMT", std::nullopt},
      {"Wed, 21 Oct 2026 25:29:30 GMT", std::nullopt},
      {"Wed, 21 Oct 2026 07:29:30 CET", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      // Past the end of a nanosecond clock (2262): a long wait, never an overflow.
      {"Fri, 31 Dec 9999 23:59:59 GMT", kLongestRetryAfter},
      {"Sat, 01 Jan 2300 00:00:00 GMT", kLongestRetryAfter},
      {"9999999999999", kLongestRetryAfter},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(parse_retry_after(header, now), expected) << header;
  }
}

}  // namespace
}  // namespace corvane
