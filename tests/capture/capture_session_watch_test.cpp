#include "platform/capture_session_watch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "capture/sound_server.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

constexpr std::uint32_t kThisProcess = 4242;

// A session list that may promise change notices; counts how often it is read.
class NoticingLister final : public CaptureSessionLister {
 public:
  std::expected<std::vector<CaptureSession>, std::string> list() override {
    ++lists;
    std::lock_guard lock(mutex);
    return next;
  }
  bool notifies() const override { return notifying.load(); }
  void set(std::expected<std::vector<CaptureSession>, std::string> sessions) {
    std::lock_guard lock(mutex);
    next = std::move(sessions);
  }

  std::atomic<int> lists{0};
  std::atomic<bool> notifying{false};
  std::mutex mutex;
  std::expected<std::vector<CaptureSession>, std::string> next = std::vector<CaptureSession>{};
};

constexpr CaptureSessionWatch::Periods kPeriods{5s, 60s};

TEST(CaptureSessionWatchTest, PollsAtTheLockPeriodUnlessTheSystemPromisesToTell) {
  struct Case {
    const char* name;
    bool notifying;
    bool readable;
    std::chrono::milliseconds next_read;
  };
  const Case cases[] = {
      {"no notices: polled", false, true, 5s},
      {"notices: only a slow resync", true, true, 60s},
      // Nothing was registered on a list that could not be read, whatever the lister says.
      {"unreadable: polled", true, false, 5s},
  };
  for (const Case& c : cases) {
    NoticingLister lister;
    lister.notifying = c.notifying;
    if (!c.readable) lister.set(std::unexpected(std::string("Core Audio: no capture endpoint")));
    CaptureSessionWatch watch(lister, kThisProcess, kPeriods);
    EXPECT_EQ(watch.read(1s), c.next_read) << c.name;
  }
}

// The thread reads the list, joins and leaves its apartment around its work, and reads again at
// once on a change notice, though its next reading is an hour away.
TEST(CaptureSessionWatchTest, AChangeNoticeIsReadAtOnceByTheWatchsThread) {
  NoticingLister lister;
  lister.notifying = true;
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  {
    CaptureSessionWatch watch(lister, kThisProcess, {5s, 1h},
                              {[&] { begun += lister.lists == 0 ? 1 : 100; }, [&] { ++ended; }});
    auto first = watch.capture_activity();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->capturing);
    EXPECT_EQ(begun.load(), 1) << "the hook runs before the first reading";

    lister.set(std::vector<CaptureSession>{{true, 7, "call.exe"}});
    watch.changed();
    ASSERT_TRUE(wait_until([&] {
      auto now = watch.capture_activity();
      return now && now->capturing;
    }));
    EXPECT_EQ(ended.load(), 0);
  }
  EXPECT_EQ(ended.load(), 1) << "the watch's end joins its thread after the end hook";
  EXPECT_EQ(lister.lists.load(), 2);
}

TEST(CaptureSessionWatchTest, AnUnreadableListAnswersItsReasonWithoutWaitingLonger) {
  NoticingLister lister;
  lister.set(std::unexpected(std::string("Core Audio: no capture endpoint")));
  CaptureSessionWatch watch(lister, kThisProcess, kPeriods);
  EXPECT_EQ(watch.capture_activity(),
            std::unexpected(std::string("Core Audio: no capture endpoint")));
}

}  // namespace
}  // namespace corvane::platform
