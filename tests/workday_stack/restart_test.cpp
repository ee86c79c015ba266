// A working day with a break in the middle: the agent is quit, signed out (with and without
// stopping the recording first), or killed, and started again seconds later or the next morning.
// Each run's records stay its own (a session a crash left open is taken up by the next run) and
// nothing stays queued.
#include <memory>

#include "workday_stack/workday_fixture.h"

namespace corvane::testing {
namespace {

enum class Ending {
  Quit,        // end of input, as when the agent is quit from the tray
  SignOut,     // the interface's "Déconnexion": stop_monitoring, then logout
  LogoutOnly,  // logout alone, which must end the recording itself
  Crash,       // kill -9
};

struct RestartCase {
  std::string name;
  Ending ending;
  std::chrono::hours later{0};  // how long before the agent starts again
};

void PrintTo(const RestartCase& c, std::ostream* out) {
  *out << c.name;
}

// Moves everything recorded so far for `who` on the backend, and everything still queued on the
// workstation, `shift` into the past, as if that much time had passed since.
void backdate(StackFixture& stack, const std::string& user_id, const std::filesystem::path& outbox,
              std::chrono::seconds shift) {
  const auto interval = "$$" + std::to_string(shift.count()) + " seconds$$::interval";
  const auto mine = "work_session_id in (select id from work_sessions where user_id = " +
                    StackFixture::quote(user_id) + ")";
  EXPECT_EQ(stack.sql("update activity_heartbeats set recorded_at = recorded_at - " + interval +
                      " where " + mine + "; update activity_events set started_at = started_at - " +
                      interval + ", ended_at = ended_at - " + interval + " where " + mine +
                      "; update work_sessions set started_at = started_at - " + interval +
                      ", ended_at = ended_at - " + interval +
                      " where user_id = " + StackFixture::quote(user_id)),
            "");
  const auto seconds = std::to_string(shift.count());
  EXPECT_EQ(first_value(outbox, "update outbox set created_at = created_at - " + seconds),
            "<none>");
  // The agent writes UTC times as "YYYY-MM-DDTHH:MM:SS", then an optional fraction and "+00:00":
  // the whole seconds move, the rest is kept as written.
  for (const char* key : {"started_at", "ended_at", "recorded_at"}) {
    const std::string value = std::string("json_extract(payload, '$.") + key + "')";
    EXPECT_EQ(
        first_value(outbox, "update outbox set payload = json_set(payload, '$." + std::string(key) +
                                "', strftime('%Y-%m-%dT%H:%M:%S', substr(" + value +
                                ", 1, 19), '-" + seconds + " seconds') || substr(" + value +
                                ", 20)) where " + value + " is not null"),
        "<none>");
  }
}

class AgentRestart : public WorkdayStackFixture,
                     public ::testing::WithParamInterface<RestartCase> {};

TEST_P(AgentRestart, EachRunKeepsItsOwnClosedSessionAndNothingStaysQueued) {
  const auto& c = GetParam();
  const Employee employee = new_employee();
  ASSERT_FALSE(HasFailure());
  TempDir workstation;
  BusyUser user;

  auto agent = std::make_unique<AgentProcess>(workstation.path(), agent_env());
  RecordingRun first = record(*agent, employee);
  ASSERT_FALSE(HasFailure()) << stderr_of(workstation);
  switch (c.ending) {
    case Ending::Quit:
      EXPECT_EQ(agent->quit(), 0);
      agent.reset();
      break;
    case Ending::Crash:
      agent->kill_now();
      agent.reset();
      break;
    case Ending::SignOut:
      EXPECT_TRUE(
          agent->call("stop_monitoring", {{"accessToken", first.access_token}}).contains("ok"));
      [[fallthrough]];
    case Ending::LogoutOnly:
      EXPECT_TRUE(agent->call("logout", {{"accessToken", first.access_token}}).contains("ok"));
      break;
  }
  first.ended = now_seconds();
  // Signed out, the agent keeps running while the user goes on working: nothing is recorded.
  if (agent) std::this_thread::sleep_for(kRecording);

  if (c.later > std::chrono::hours{0}) {
    ASSERT_EQ(agent, nullptr) << "only a new process starts later";
    const std::chrono::seconds shift = c.later;
    backdate(*this, employee.id, outbox_file(workstation), shift);
    first.started -= static_cast<double>(shift.count());
    first.ended -= static_cast<double>(shift.count());
  }

  if (!agent) agent = std::make_unique<AgentProcess>(workstation.path(), agent_env());
  RecordingRun second = record(*agent, employee);
  EXPECT_EQ(agent->quit(), 0);
  second.ended = now_seconds();
  agent.reset();

  sign_in_and_let_it_deliver(workstation, employee);
  expect_outbox_empty(workstation);
  if (c.ending == Ending::Crash && c.later == std::chrono::hours{0}) {
    // A crash leaves no close queued: the session is still open, and the next run takes it up and
    // goes on recording into it. Its end is that run's, its totals both runs'.
    first.ended = second.ended;
    expect_sessions_stay_whole(employee, {first});
  } else {
    expect_sessions_stay_whole(employee, {first, second});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Workday, AgentRestart,
    ::testing::Values(RestartCase{"QuitThenStartAgain", Ending::Quit},
                      RestartCase{"SignOutThenSignInAgain", Ending::SignOut},
                      RestartCase{"LogoutAloneThenSignInAgain", Ending::LogoutOnly},
                      RestartCase{"CrashThenStartAgain", Ending::Crash},
                      RestartCase{"CrashThenStartAgainThirteenHoursLater", Ending::Crash,
                                  std::chrono::hours{13}}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::testing
