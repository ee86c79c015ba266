#include "platform/capture_session_poller.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOwnProcess = 4242;

// The session list as the test sets it.
class FakeLister final : public CaptureSessionLister {
 public:
  std::expected<std::vector<CaptureSession>, std::string> list() override { return next; }
  std::expected<std::vector<CaptureSession>, std::string> next = std::vector<CaptureSession>{};
};

TEST(CaptureSessionPollerTest, CapturingWhileAnotherProcessHasAnActiveSession) {
  struct Case {
    const char* name;
    std::vector<CaptureSession> sessions;
    bool capturing;
  };
  const Case cases[] = {
      {"no session", {}, false},
      {"open but silent", {{false, 100}}, false},
      {"another process streams", {{false, 100}, {true, 200}}, true},
      {"only this process streams", {{true, kOwnProcess}}, false},
  };
  for (const Case& c : cases) {
    FakeLister lister;
    CaptureSessionPoller poller(lister, kOwnProcess);
    lister.next = c.sessions;
    poller.poll(10s);
    auto activity = poller.latest();
    ASSERT_TRUE(activity.has_value()) << c.name;
    EXPECT_EQ(activity->capturing, c.capturing) << c.name;
  }
}

TEST(CaptureSessionPollerTest, SinceIsTheMomentTheStateChanged) {
  FakeLister lister;
  CaptureSessionPoller poller(lister, kOwnProcess);
  poller.poll(1s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{false, 0s}));

  lister.next = std::vector<CaptureSession>{{true, 7}};
  poller.poll(5s);
  poller.poll(10s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{true, 5s}));

  lister.next = std::vector<CaptureSession>{{false, 7}};
  poller.poll(15s);
  poller.poll(20s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{false, 15s}));
}

TEST(CaptureSessionPollerTest, NotAvailableUntilAListIsReadAndWhileItCannotBe) {
  FakeLister lister;
  CaptureSessionPoller poller(lister, kOwnProcess);
  EXPECT_FALSE(poller.latest().has_value());

  lister.next = std::vector<CaptureSession>{{true, 7}};
  poller.poll(5s);
  lister.next = std::unexpected(std::string("Core Audio: no capture endpoint"));
  poller.poll(10s);
  EXPECT_EQ(poller.latest(), std::unexpected(std::string("Core Audio: no capture endpoint")));

  // The capture that was under way when the list went away is the same one, still since 5 s.
  lister.next = std::vector<CaptureSession>{{true, 7}};
  poller.poll(15s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{true, 5s}));
}

}  // namespace
}  // namespace corvane::platform
