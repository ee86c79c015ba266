#include <gmock/gmock.h>

#include "monitoring/alive_marker.h"
#include "monitoring/clock_jump.h"
#include "platform/sim/manual_clock.h"
#include "platform/small_files.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(ClockJumpWatch, OnlyTheWallClockMovingAloneByMoreThanTwoMinutesIsAJump) {
  struct Case {
    const char* what;
    void (*move)(platform::ManualClock&);
    std::optional<std::chrono::nanoseconds> jump;
  };
  const Case cases[] = {
      {"time passing", [](platform::ManualClock& c) { c.advance(10min); }, std::nullopt},
      {"a night of sleep", [](platform::ManualClock& c) { c.suspend(8h); }, std::nullopt},
      {"a drift corrected", [](platform::ManualClock& c) { c.step_wall(-90s); }, std::nullopt},
      {"set an hour ahead", [](platform::ManualClock& c) { c.step_wall(1h); }, 1h},
      {"set back three minutes",
       [](platform::ManualClock& c) {
         c.advance(5s);
         c.step_wall(-3min);
       },
       -3min},
  };
  for (const auto& c : cases) {
    platform::ManualClock clock(UtcTime{std::chrono::seconds{1'765'800'000}});
    ClockJumpWatch watch;
    EXPECT_EQ(watch.look(clock.now()), std::nullopt) << c.what << ": the first look";
    c.move(clock);
    EXPECT_EQ(watch.look(clock.now()), c.jump) << c.what;
    clock.advance(5s);
    EXPECT_EQ(watch.look(clock.now()), std::nullopt) << c.what << ": told once";
  }
}

TEST(AliveMarker, TellsTheLastAliveMomentOfARunThatDidNotEndCleanly) {
  TempDir dir;
  AliveMarker marker(dir.path());
  EXPECT_EQ(marker.left_behind(), std::nullopt) << "no run before";

  const UtcTime alive{std::chrono::seconds{1'765'800'000} + 250ms};
  ASSERT_TRUE(marker.touch({alive, "user-1", true}));
  auto left = marker.left_behind();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->last_alive_at, alive);
  EXPECT_EQ(left->user_id, "user-1");
  EXPECT_TRUE(left->recording);

  ASSERT_TRUE(marker.touch({alive + 1min, std::nullopt, false}));
  left = marker.left_behind();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->last_alive_at, alive + 1min);
  EXPECT_EQ(left->user_id, std::nullopt);

  ASSERT_TRUE(marker.remove());
  EXPECT_EQ(marker.left_behind(), std::nullopt) << "a clean end";
}

TEST(AliveMarker, AnUnreadableMarkerStillTellsOfAnUncleanEnd) {
  TempDir dir;
  AliveMarker marker(dir.path());
  ASSERT_TRUE(platform::write_small_file(marker.file(), "{\"last_alive_at\":"));
  const auto left = marker.left_behind();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->last_alive_at, UtcTime{});
  EXPECT_EQ(left->user_id, std::nullopt);
}

}  // namespace
}  // namespace corvane::testing
