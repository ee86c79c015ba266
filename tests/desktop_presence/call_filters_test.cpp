// Captures that are nobody's call, on the real agent with a sound server of its own: the server's
// loopback reading the microphone, a program on the company's ignore list, any capture while the
// company has call presence off. The employee is away: each is idle, and a person's program
// capturing afterwards is a call with no idle inside it.
#include <gmock/gmock.h>

#include "call_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono;
using nlohmann::json;

constexpr const char* kMicCapture = "parecord --raw -d mic";

// The idle events' intervals that overlap [from, to] by more than a second (idle ends where the
// capture begins and starts again where it ends: the boundaries are shared).
int idle_overlapping(const json& idle, UtcTime from, UtcTime to) {
  int overlapping = 0;
  for (const auto& period : idle) {
    const auto start = parse_rfc3339(period["started_at"].get<std::string>()).value().instant;
    const auto end = parse_rfc3339(period["ended_at"].get<std::string>()).value().instant;
    if (start < to - 1s && end > from + 1s) ++overlapping;
  }
  return overlapping;
}

TEST_F(CallOnDesktop, TheServersLoopbackWhileAwayIsIdleAndThenAPersonsCaptureIsACall) {
  start_agent();
  ASSERT_NE(sound.client("pactl load-module module-loopback source=mic sink=speakers"), "");
  ASSERT_TRUE(awaits("the loopback's stream", [&] {
    return sound.client("pactl list short source-outputs | wc -l") == "1";
  }));
  ASSERT_TRUE(
      awaits("idle with the loopback running", [&] { return logged("User went idle") == 1; }));
  EXPECT_FALSE(in_call());
  EXPECT_EQ(status()["capturing_programs"], json::array()) << "a module is no program";
  scenario_lasts(1500ms);

  const auto capture_start = system_clock::now();
  SoundClient mic(sound, kMicCapture, "source-outputs");
  ASSERT_TRUE(awaits("the call", [&] { return in_call(); }));
  EXPECT_EQ(status()["capturing_programs"], json::parse(R"([{"program":"pacat","counts":true}])"));
  scenario_lasts(2s);
  mic.stop();
  const auto capture_end = system_clock::now();
  ASSERT_TRUE(awaits("idle after the call", [&] { return logged("User went idle") == 2; }));
  scenario_lasts(1500ms);
  ASSERT_EQ(agent->quit(), 0);

  const auto calls = events("call");
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  const auto call_start = at(calls[0]["started_at"]);
  const auto call_end = at(calls[0]["ended_at"]);
  EXPECT_LE(abs(call_start - capture_start), 1s);
  EXPECT_LE(abs(call_end - capture_end), 1s);
  const auto idle = events("idle");
  EXPECT_EQ(idle.size(), 2u) << idle.dump();
  EXPECT_EQ(idle_overlapping(idle, call_start, call_end), 0) << idle.dump() << calls.dump();
}

// A capture that the company's policy says is no call, started before the employee leaves.
TEST_F(CallOnDesktop, AnIgnoredProgramOrCallPresenceSwitchedOffLeavesTheEmployeeIdle) {
  struct Case {
    const char* name;
    const char* policy;
    json programs;  // what the status lists once the capture is seen
    const char* detection;
  };
  const Case cases[] = {
      {"ignored by the name it gives itself", R"({"call_ignored_programs": ["parecord"]})",
       json::parse(R"([{"program":"pacat","counts":false}])"), "measured"},
      {"call presence off", R"({"call_presence": false})", json::array(), "switched off by policy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_agent(c.policy, c.name);
    SoundClient mic(sound, kMicCapture, "source-outputs");
    ASSERT_TRUE(awaits("the capture in the status", [&] {
      const auto now = status();
      return now["capturing_programs"] == c.programs && now["call_detection"] == c.detection;
    })) << status().dump();
    ASSERT_TRUE(
        awaits("idle while the capture runs", [&] { return logged("User went idle") == 1; }));
    EXPECT_FALSE(in_call());
    scenario_lasts(1500ms);
    mic.stop();
    ASSERT_EQ(agent->quit(), 0);
    EXPECT_EQ(events("call"), json::array());
    EXPECT_EQ(events("idle").size(), 1u);
    EXPECT_EQ(logged("Microphone in use"), 0u);
  }
}

}  // namespace
}  // namespace corvane::testing
