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

TEST(CaptureSessionPollerTest, CapturingWhileSomebodysProgramThatCountsHasAnActiveSession) {
  struct Case {
    const char* name;
    std::vector<CaptureSession> sessions;
    bool capturing;
    std::vector<CapturingProgram> programs;
  };
  const std::string teams = R"(C:\Program Files\Teams\ms-teams.exe)";
  const Case cases[] = {
      {"no session", {}, false, {}},
      {"open but silent", {{false, 100, teams}}, false, {}},
      {"another process streams",
       {{false, 100, "a.exe"}, {true, 200, teams}},
       true,
       {{teams, true}}},
      {"only this process streams", {{true, kOwnProcess, "agent.exe"}}, false, {}},
      {"the system's own session", {{true, 0, ""}}, false, {}},
      {"a built-in always-on filter",
       {{true, 300, R"(C:\Krisp\Krisp.EXE)"}},
       false,
       {{R"(C:\Krisp\Krisp.EXE)", false}}},
      {"a program the company ignores",
       {{true, 400, R"(D:\Tools\VoiceGate.exe)"}},
       false,
       {{R"(D:\Tools\VoiceGate.exe)", false}}},
      {"a filter and a call",
       {{true, 300, "audiodg.exe"}, {true, 200, teams}},
       true,
       {{"audiodg.exe", false}, {teams, true}}},
  };
  for (const Case& c : cases) {
    FakeLister lister;
    CaptureSessionPoller poller(lister, kOwnProcess);
    poller.set_call_policy({true, {"voicegate"}});
    lister.next = c.sessions;
    poller.poll(10s);
    auto activity = poller.latest();
    ASSERT_TRUE(activity.has_value()) << c.name;
    EXPECT_EQ(activity->capturing, c.capturing) << c.name;
    EXPECT_EQ(activity->programs, c.programs) << c.name;
  }
}

TEST(CaptureSessionPollerTest, SinceIsTheMomentTheStateChanged) {
  FakeLister lister;
  CaptureSessionPoller poller(lister, kOwnProcess);
  poller.poll(1s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{false, 0s, {}}));

  lister.next = std::vector<CaptureSession>{{true, 7, "call.exe"}};
  poller.poll(5s);
  poller.poll(10s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{true, 5s, {{"call.exe", true}}}));

  // A filter that starts during the call changes nothing of it.
  lister.next = std::vector<CaptureSession>{{true, 7, "call.exe"}, {true, 8, "krisp.exe"}};
  poller.poll(12s);
  EXPECT_EQ(poller.latest(),
            (CaptureActivity{true, 5s, {{"call.exe", true}, {"krisp.exe", false}}}));

  lister.next = std::vector<CaptureSession>{{false, 7, "call.exe"}, {true, 8, "krisp.exe"}};
  poller.poll(15s);
  poller.poll(20s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{false, 15s, {{"krisp.exe", false}}}));
}

TEST(CaptureSessionPollerTest, NotAvailableUntilAListIsReadAndWhileItCannotBe) {
  FakeLister lister;
  CaptureSessionPoller poller(lister, kOwnProcess);
  EXPECT_FALSE(poller.latest().has_value());

  lister.next = std::vector<CaptureSession>{{true, 7, "call.exe"}};
  poller.poll(5s);
  lister.next = std::unexpected(std::string("Core Audio: no capture endpoint"));
  poller.poll(10s);
  EXPECT_EQ(poller.latest(), std::unexpected(std::string("Core Audio: no capture endpoint")));

  // The capture that was under way when the list went away is the same one, still since 5 s.
  lister.next = std::vector<CaptureSession>{{true, 7, "call.exe"}};
  poller.poll(15s);
  EXPECT_EQ(poller.latest(), (CaptureActivity{true, 5s, {{"call.exe", true}}}));
}

}  // namespace
}  // namespace corvane::platform
