#include <gtest/gtest.h>

#include "util/clock.h"

namespace corvane {
namespace {

using namespace std::chrono;

ClockReading at(milliseconds monotonic) {
  return {UtcTime{monotonic}, monotonic, monotonic};
}

TEST(CountedSeconds, WholeSecondsBegunWithinThePeriodSoThatPiecesAddUpToTheirStretch) {
  struct Case {
    milliseconds start, end;
    std::int64_t seconds;
  };
  for (const Case c : {Case{0ms, 999ms, 0}, Case{900ms, 1800ms, 0}, Case{0ms, 1000ms, 1},
                       Case{500ms, 1500ms, 1}, Case{900ms, 2800ms, 2}, Case{100ms, 1950ms, 1}}) {
    EXPECT_EQ(counted_seconds(at(c.start), at(c.end)), c.seconds) << c.start << ".." << c.end;
  }
  // A stretch of 60.5 s cut into ten pieces at fractions of a second: truncating each would count
  // 55 s.
  std::int64_t sum = 0;
  for (int i = 0; i < 10; ++i) {
    sum +=
        counted_seconds(at(milliseconds(300 + 6050 * i)), at(milliseconds(300 + 6050 * (i + 1))));
  }
  EXPECT_EQ(sum, 60);
}

}  // namespace
}  // namespace corvane
