#include "platform/windows/capture_watch_win.h"

#include <gtest/gtest.h>
#include <objbase.h>

namespace corvane::platform {
namespace {

// Wine cannot capture sound, and on these machines has no capture endpoint at all: the real Core
// Audio calls must then answer "not available" with their reason, not fail or hang.
TEST(WindowsCaptureWatchTest, StartsAndAnswersOnWhateverEndpointsThereAre) {
  WindowsCaptureWatch watch;
  auto activity = watch.capture_activity();
  if (activity) {
    EXPECT_FALSE(activity->capturing) << "nothing captures during the test";
  } else {
    EXPECT_TRUE(activity.error().starts_with("Core Audio: ")) << activity.error();
  }
  // Asked again, it answers from the same watch.
  EXPECT_EQ(watch.capture_activity().has_value(), activity.has_value());
}

// Where there is something to list, each session and endpoint is asked for its notices, and
// they are withdrawn before the thread leaves COM; where there is nothing, nothing is promised.
TEST(WindowsCaptureWatchTest, TheSessionListerAnswersAndAsksForNoticesWhereThereAreEndpoints) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CoreAudioSessionLister lister([] {});
    auto sessions = lister.list();
    if (!sessions) {
      EXPECT_TRUE(sessions.error().starts_with("Core Audio: ")) << sessions.error();
      EXPECT_FALSE(lister.notifies());
    }
    // Asked again, endpoints already known keep their request.
    EXPECT_EQ(lister.list().has_value(), sessions.has_value());
    lister.release();
    EXPECT_FALSE(lister.notifies());
  }
  CoUninitialize();
}

}  // namespace
}  // namespace corvane::platform
